/*
 * Loads a ROM image from disk, drops a copier header if the size shows one, and hands the image
 * out only when its SHA-256 digest equals the one the caller supplies or the one pinned in the
 * environment. The checks run from cheap to costly: path, opening, size, then the full read and
 * hash. A failure leaves a reason text and a refusal kind, and that kind later selects the advice
 * in the message text. That text reads the environment variable again, so it describes the setting
 * at that moment.
 */
#include "host/rom_verify.h"

#include <sys/types.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/message_text.h"
#include "runtime/hash.h"
#include "runtime/util.h"

#ifndef QEL1_SUPPORTED_ROM_SHA256
#define QEL1_SUPPORTED_ROM_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace {

// Gives -1 for any other character, so callers can test a digit with >= 0; 'b' and 'B' both give
// 11.
constexpr int hex_value(char c) {
  return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

struct Digest {
  uint8_t bytes[32];
};

// The high digit comes first: "3f" becomes 3 * 16 + 15 = 63. Being constexpr, it lets the digest
// be fixed at compile time.
constexpr Digest parse_build_digest(const char* text) {
  Digest d{};
  for (int i = 0; i < 32; ++i) {
    d.bytes[i] = static_cast<uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  }
  return d;
}

// sizeof counts the terminating NUL, so 64 digits make 65.
static_assert(sizeof(QEL1_SUPPORTED_ROM_SHA256) == 65, "QEL1_SUPPORTED_ROM_SHA256 must be 64 hex digits");
constexpr Digest kSupportedSha256 = parse_build_digest(QEL1_SUPPORTED_ROM_SHA256);

std::string qel1_hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A null or empty buffer is skipped here, so callers need no check of their own; longer text is
// cut and still terminated.
void set_reason(char* reason, size_t reason_size, const char* text) {
  if (reason != nullptr && reason_size > 0) snprintf(reason, reason_size, "%s", text);
}

}  // namespace

const uint8_t* Qel1SupportedRomSha256() { return kSupportedSha256.bytes; }

// digest_out may be null. It is filled at the first matching word, before later words are seen, so
// its content counts only when the result is kPinned.
Qel1PinnedDigest Qel1ReadPinnedDigest(uint8_t digest_out[32]) {
  const char* text = getenv(kQel1AllowRomShaEnv);
  if (text == nullptr) return Qel1PinnedDigest::kUnset;
  int found = 0;
  bool any_word = false;
  for (const char* p = text; *p != '\0';) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    const char* word = p;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) ++p;
    const size_t length = static_cast<size_t>(p - word);
    // An empty word arises only when white space runs up to the end of the text.
    if (length == 0) continue;
    any_word = true;
    // A word of another length, such as a file name after the digest, is passed over but still
    // marks the text as not blank.
    if (length != 64) continue;
    bool hex = true;
    for (size_t i = 0; i < 64 && hex; ++i) hex = hex_value(word[i]) >= 0;
    if (!hex) continue;
    // Further matches are counted but not copied; even the same digest given twice makes found 2
    // and pins nothing.
    if (++found == 1 && digest_out != nullptr) {
      for (int i = 0; i < 32; ++i) {
        digest_out[i] = static_cast<uint8_t>(hex_value(word[2 * i]) * 16 + hex_value(word[2 * i + 1]));
      }
    }
  }
  // Blank text counts as unset; other text without exactly one digest is unusable.
  if (found == 1) return Qel1PinnedDigest::kPinned;
  return any_word ? Qel1PinnedDigest::kUnusable : Qel1PinnedDigest::kUnset;
}

bool MatchesExplicitDevelopmentHash(const uint8_t digest[32]) {
  uint8_t pinned[32];
  // The order matters: pinned is compared only once the call has reported that it was filled.
  return digest != nullptr && Qel1ReadPinnedDigest(pinned) == Qel1PinnedDigest::kPinned &&
         memcmp(pinned, digest, sizeof(pinned)) == 0;
}

std::string Qel1RomRefusalText(const char* reason, const char* path, Qel1RomRefusal refusal) {
  // The reason and the path stay whole lines (the digest in the reason is
  // copied from there); the advice is wrapped.
  std::string text;
  switch (refusal) {
    case Qel1RomRefusal::kMissing:
      text += "Start QEL1Recomp with the path of your 4 MiB image of the game as its first argument, or set "
              "QEL1_ROM to it.";
      break;
    case Qel1RomRefusal::kWrongSize:
      text += "QEL1Recomp plays one 4 MiB image of the game (a file with a 512-byte copier header in front is "
              "fine). This file has another size, so it is not that image; choose the image of the game itself.";
      break;
    case Qel1RomRefusal::kUnknownDigest: {
      text += "QEL1Recomp plays one 4 MiB image of the game, recognised by its SHA-256 digest. To play your own "
              "copy, set QEL1_ALLOW_ROM_SHA256 to its digest (the 64 hexadecimal digits after \"sha256=\" above), "
              "or build with -DQEL1_SUPPORTED_ROM_SHA256=<digest>.";
      uint8_t pinned[32];
      switch (Qel1ReadPinnedDigest(pinned)) {
        case Qel1PinnedDigest::kUnusable:
          text += "\n\nQEL1_ALLOW_ROM_SHA256 is set, but it holds no single 64-digit hexadecimal digest, so it "
                  "was not taken.";
          break;
        case Qel1PinnedDigest::kPinned:
          text += "\n\nQEL1_ALLOW_ROM_SHA256 pins another digest:\n" + qel1_hex(pinned, 32);
          break;
        case Qel1PinnedDigest::kUnset:
          break;
      }
      break;
    }
    case Qel1RomRefusal::kUnreadable:
    case Qel1RomRefusal::kNone:
      text += "Check that the file is your image of the game and that it can be read.";
      break;
  }
  return std::string(reason != nullptr ? reason : "") + "\n\n" + (path != nullptr ? path : "") + "\n\n" +
         Qel1WrapText(text, kQel1RefusalTextWidth);
}

void SetUnsupportedError(char* buffer, size_t size, size_t rom_length, const uint8_t digest[32]) {
  if (buffer == nullptr || size == 0) return;
  // snprintf returns the length the whole prefix needs, even when it was cut. A result of size or
  // more therefore means the buffer is already full and terminated.
  const int n = snprintf(buffer, size, "unsupported ROM (size=%zu sha256=", rom_length);
  if (n < 0) {
    buffer[0] = '\0';
    return;
  }
  size_t pos = static_cast<size_t>(n);
  if (pos >= size) return;
  // Each pass needs room for two digits and a NUL, and the next pair overwrites that NUL. For a 4
  // MiB image the prefix takes 37 characters, so the full text with ")" and NUL needs 103 bytes.
  for (int i = 0; i < 32 && pos + 3 <= size; ++i) {
    snprintf(buffer + pos, 3, "%02x", digest[i]);
    pos += 2;
  }
  if (pos + 2 <= size) {
    buffer[pos] = ')';
    buffer[pos + 1] = '\0';
  }
}

uint8_t* Qel1ReadRomAgainstDigest(const char* path, size_t* size_out, char* reason, size_t reason_size,
                                  const uint8_t supported_sha256[32], Qel1RomRefusal* refusal) {
  // Stands in for a null refusal, so the code below can write the kind without checking.
  // kUnreadable is set up front, and only paths with another outcome change it.
  Qel1RomRefusal ignored = Qel1RomRefusal::kNone;
  if (refusal == nullptr) refusal = &ignored;
  *refusal = Qel1RomRefusal::kUnreadable;
  if (size_out != nullptr) *size_out = 0;
  if (path == nullptr || path[0] == '\0' || size_out == nullptr) {
    set_reason(reason, reason_size, "invalid ROM path or output pointer");
    return nullptr;
  }

  // Only a regular file, opened without waiting on a pipe.
  uint64_t end = 0;
  char why[128] = "";
  FILE* file = OpenRegularFileForReading(path, &end, why, sizeof(why));
  if (file == nullptr) {
    // errno is examined right after the failed open, before another call could change it.
    if (errno == ENOENT) {
      *refusal = Qel1RomRefusal::kMissing;
      set_reason(reason, reason_size, "the ROM file does not exist");
    } else {
      char text[192];
      snprintf(text, sizeof(text), "%s%s", errno == 0 ? "the ROM path is not a file: " : "unable to open ROM: ", why);
      set_reason(reason, reason_size, text);
    }
    return nullptr;
  }
  if (end == 0) {
    fclose(file);
    set_reason(reason, reason_size, "ROM is empty or unreadable");
    return nullptr;
  }
  const uint64_t file_size = static_cast<uint64_t>(end);
  // A 4 MiB image with a header has 4,194,816 bytes, which leaves 512 modulo 1024; without one the
  // remainder is 0.
  const bool has_header = file_size % 1024 == kQel1CopierHeaderSize;
  const uint64_t length = has_header ? file_size - kQel1CopierHeaderSize : file_size;

  if (length != kQel1RomSize) {
    // A size that can never be accepted is refused by the size alone, before
    // a byte is read: a file of many gigabytes would otherwise keep the
    // player waiting, with nothing on the screen, for a digest that helps
    // nobody (no digest makes such a file the game's image).
    fclose(file);
    char text[160];
    snprintf(text, sizeof(text), "unsupported ROM (size=%llu; the game's image has %zu bytes)",
             static_cast<unsigned long long>(length), kQel1RomSize);
    set_reason(reason, reason_size, text);
    *refusal = Qel1RomRefusal::kWrongSize;
    return nullptr;
  }

  // The block has room for the header too, so one read fetches the whole file. The size check
  // above bounds it to 4,194,816 bytes.
  uint8_t* image = static_cast<uint8_t*>(malloc(static_cast<size_t>(file_size)));
  if (image == nullptr) {
    fclose(file);
    set_reason(reason, reason_size, "not enough memory to load ROM");
    return nullptr;
  }
  if (fread(image, 1, static_cast<size_t>(file_size), file) != file_size) {
    free(image);
    fclose(file);
    set_reason(reason, reason_size, "unable to read complete ROM");
    return nullptr;
  }
  if (fclose(file) != 0) {
    free(image);
    set_reason(reason, reason_size, "unable to close ROM after reading");
    return nullptr;
  }
  // The ranges overlap, so memcpy would not do. Moving the image before hashing gives the same
  // digest with or without a header.
  if (has_header) memmove(image, image + kQel1CopierHeaderSize, kQel1RomSize);

  uint8_t digest[32];
  sha256_compute(image, kQel1RomSize, digest);
  const bool supported = memcmp(digest, supported_sha256, 32) == 0;
  const bool pinned = MatchesExplicitDevelopmentHash(digest);
  if (supported || pinned) {
    // The warning appears only when the pin alone admitted the image.
    if (!supported) {
      fputs("warning: loading an explicitly hash-pinned modified QEL1 ROM; generated code compatibility is the "
            "caller's responsibility\n",
            stderr);
    }
    if (reason != nullptr && reason_size > 0) reason[0] = '\0';
    *size_out = kQel1RomSize;
    *refusal = Qel1RomRefusal::kNone;
    return image;
  }
  // The advice for kUnknownDigest tells the player to copy the digits after "sha256=" from this
  // reason, so the two wordings must stay in step.
  SetUnsupportedError(reason, reason_size, kQel1RomSize, digest);
  *refusal = Qel1RomRefusal::kUnknownDigest;
  free(image);
  return nullptr;
}

uint8_t* Qel1ReadVerifiedRom(const char* path, size_t* size_out, char* reason, size_t reason_size,
                             Qel1RomRefusal* refusal) {
  return Qel1ReadRomAgainstDigest(path, size_out, reason, reason_size, kSupportedSha256.bytes, refusal);
}
