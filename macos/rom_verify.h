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

constexpr size_t kQel1RomSize = 4194304;
constexpr size_t kQel1CopierHeaderSize = 512;
constexpr const char* kQel1AllowRomShaEnv = "QEL1_ALLOW_ROM_SHA256";

// The supported image's digest (32 bytes), fixed by the build setting
// QEL1_SUPPORTED_ROM_SHA256. All zero unless the build names it.
const uint8_t* Qel1SupportedRomSha256();

// Reads and verifies the image at path. Returns the 4 MiB image in a block
// from malloc (the caller frees it with free) or null. *size_out is set to 0
// first and to 4,194,304 on success. On success the reason buffer (when given)
// becomes empty; on failure it holds the reason, cut to fit. Never exits.
uint8_t* Qel1ReadVerifiedRom(const char* path, size_t* size_out, char* reason, size_t reason_size);

// The same check against another digest in place of the supported one (the
// variant program and tests).
uint8_t* Qel1ReadRomAgainstDigest(const char* path, size_t* size_out, char* reason, size_t reason_size,
                                  const uint8_t supported_sha256[32]);

// True when QEL1_ALLOW_ROM_SHA256 holds exactly 64 hexadecimal digits (either
// case) whose 32 bytes equal the digest.
bool MatchesExplicitDevelopmentHash(const uint8_t digest[32]);

// Writes "unsupported ROM (size=<length> sha256=<64 hex digits>)" into the
// buffer, keeping only whole hex pairs and the closing parenthesis when they
// fit with the terminator. Nothing for a null buffer or a zero size.
void SetUnsupportedError(char* buffer, size_t size, size_t rom_length, const uint8_t digest[32]);
