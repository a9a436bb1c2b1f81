// Reading and verifying the player's ROM image.
//
// The program plays one cartridge image only: a file whose size is 512 more
// than a multiple of 1,024 carries a copier header, which is dropped; what
// remains must be exactly 4 MiB and have the supported image's SHA-256 digest,
// or the digest pinned in QEL1_ALLOW_ROM_SHA256 for a modified image (accepted
// with a warning on standard error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/message_box.h"

constexpr size_t kQel1RomSize = 4194304;
constexpr size_t kQel1CopierHeaderSize = 512;
constexpr const char* kQel1AllowRomShaEnv = "QEL1_ALLOW_ROM_SHA256";
// Lines of the refusal text are broken at spaces to this many characters,
// the width of every message box's lines.
constexpr size_t kQel1RefusalTextWidth = kPlatformMessageBoxTextWidth;

// The supported image's digest (32 bytes), fixed by the build setting
// QEL1_SUPPORTED_ROM_SHA256. All zero unless the build names it.
const uint8_t* Qel1SupportedRomSha256();

// Why an image was refused, for the advice that goes with the reason.
enum class Qel1RomRefusal {
  kNone,           // accepted
  kMissing,        // no file at the path ("the ROM file does not exist")
  kUnreadable,     // no path, or it cannot be opened or read
  kWrongSize,      // not 4 MiB after the header rule: not the game's image at all
  kUnknownDigest,  // 4 MiB, with neither the supported nor a pinned digest
};

// Reads and verifies the image at path. Returns the 4 MiB image in a block
// from malloc (the caller frees it with free) or null. *size_out is set to 0
// first and to 4,194,304 on success. On success the reason buffer (when given)
// becomes empty; on failure it holds the reason, cut to fit, and *refusal
// (when given) says which kind of refusal it is. Never exits.
uint8_t* Qel1ReadVerifiedRom(const char* path, size_t* size_out, char* reason, size_t reason_size,
                             Qel1RomRefusal* refusal = nullptr);

// The same check against another digest in place of the supported one (the
// variant program and tests).
uint8_t* Qel1ReadRomAgainstDigest(const char* path, size_t* size_out, char* reason, size_t reason_size,
                                  const uint8_t supported_sha256[32], Qel1RomRefusal* refusal = nullptr);

// What QEL1_ALLOW_ROM_SHA256 holds. The digest is taken from the text as the
// player pastes it: surrounding white space is ignored, and so is the rest of
// a line as sha256sum prints it ("<digest>  <file>"): the one word of exactly
// 64 hexadecimal digits (either case) is the digest. Text with no such word,
// or with more than one, pins nothing.
enum class Qel1PinnedDigest { kUnset, kPinned, kUnusable };
Qel1PinnedDigest Qel1ReadPinnedDigest(uint8_t digest_out[32]);

// True when QEL1_ALLOW_ROM_SHA256 pins a digest (as above) equal to digest.
bool MatchesExplicitDevelopmentHash(const uint8_t digest[32]);

// The text of the refusal message box: the reason, the path and the advice
// that fits the kind of refusal (how to pin the digest only for a 4 MiB image
// with another digest; a note when QEL1_ALLOW_ROM_SHA256 is set but pinned
// nothing or another digest), wrapped for the screen.
std::string Qel1RomRefusalText(const char* reason, const char* path, Qel1RomRefusal refusal);

// Writes "unsupported ROM (size=<length> sha256=<64 hex digits>)" into the
// buffer, keeping only whole hex pairs and the closing parenthesis when they
// fit with the terminator. Nothing for a null buffer or a zero size.
void SetUnsupportedError(char* buffer, size_t size, size_t rom_length, const uint8_t digest[32]);
