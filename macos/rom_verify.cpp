/*
 * Loads a game image from disk and hands it out only when its size and SHA-256 digest are
 * accepted. The size decides the path: a payload of the accepted length is read into one malloc
 * block, stripped of its copier header and hashed there, while other sizes are hashed in pieces
 * and refused with the digest in the reason. A digest passes when it equals the caller's reference
 * or the one pinned in the environment. Failures release what was opened or allocated and return
 * null.
 */
#include "macos/rom_verify.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/hash.h"

#ifndef QEL1_SUPPORTED_ROM_SHA256
#define QEL1_SUPPORTED_ROM_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace {

constexpr int hex_value(char c) {
  return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

struct Digest {
  uint8_t bytes[32];
};

// Joins two characters into a byte: "a7" gives 10 * 16 + 7 = 167.
constexpr Digest parse_build_digest(const char* text) {
  Digest d{};
  for (int i = 0; i < 32; ++i) {
    d.bytes[i] = static_cast<uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  }
  return d;
}

// 65 is 64 characters and the terminator; the parser reads text[0] to text[63] without looking for
// an end.
static_assert(sizeof(QEL1_SUPPORTED_ROM_SHA256) == 65, "QEL1_SUPPORTED_ROM_SHA256 must be 64 hex digits");
constexpr Digest kSupportedSha256 = parse_build_digest(QEL1_SUPPORTED_ROM_SHA256);

void set_reason(char* reason, size_t reason_size, const char* text) {
  if (reason != nullptr && reason_size > 0) snprintf(reason, reason_size, "%s", text);
}

// SHA-256 over data that arrives in pieces, for images too large to accept:
// their digest still goes into the refusal reason, but they are never held in
// memory whole.
class Sha256Stream {
 public:
  // Takes pieces of any length. A block is compressed as soon as its 64 bytes are filled, so used_
  // is below 64 whenever update returns and take is never 0.
  void update(const uint8_t* data, size_t length) {
    total_ += length;
    while (length > 0) {
      const size_t take = std::min(length, sizeof(block_) - used_);
      memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      length -= take;
      if (used_ == sizeof(block_)) {
        sha256_block(state_, block_);
        used_ = 0;
      }
    }
  }

  void finish(uint8_t out[32]) {
    // Taken before the padding, because update counts the padding bytes in total_ too.
    const uint64_t bits = total_ * 8;
    const uint8_t one = 0x80;
    // The padding is 0x80, zeros up to byte 56 of a block, then the bit count, highest byte first,
    // which fills the block and so compresses it. After 3 bytes of data that takes 52 zeros; with
    // 60 bytes in the block the zeros run on into another block.
    update(&one, 1);
    const uint8_t zero = 0;
    while (used_ != 56) update(&zero, 1);
    uint8_t length_bytes[8];
    for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length_bytes, 8);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }

 private:
  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// Hashes the rest of the file from its current position; false on a short read.
bool hash_rest(FILE* file, uint64_t length, uint8_t digest[32]) {
  Sha256Stream sha;
  std::vector<uint8_t> chunk(1u << 16);
  while (length > 0) {
    // The last piece is cut to what remains: 100,000 bytes are read as 65,536 and 34,464.
    const size_t want = length < chunk.size() ? static_cast<size_t>(length) : chunk.size();
    if (fread(chunk.data(), 1, want, file) != want) return false;
    sha.update(chunk.data(), want);
    length -= want;
  }
  sha.finish(digest);
  return true;
}

}  // namespace

const uint8_t* Qel1SupportedRomSha256() { return kSupportedSha256.bytes; }

bool MatchesExplicitDevelopmentHash(const uint8_t digest[32]) {
  const char* text = getenv(kQel1AllowRomShaEnv);
  if (text == nullptr || digest == nullptr || strlen(text) != 64) return false;
  for (int i = 0; i < 32; ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    // Tested before the digits are joined, since a -1 cast into a byte would pass for an ordinary
    // value.
    if (hi < 0 || lo < 0) return false;
    if (static_cast<uint8_t>(hi * 16 + lo) != digest[i]) return false;
  }
  return true;
}

void SetUnsupportedError(char* buffer, size_t size, size_t rom_length, const uint8_t digest[32]) {
  if (buffer == nullptr || size == 0) return;
  const int n = snprintf(buffer, size, "unsupported ROM (size=%zu sha256=", rom_length);
  if (n < 0) {
    buffer[0] = '\0';
    return;
  }
  size_t pos = static_cast<size_t>(n);
  // snprintf gives the length it wanted; at or past size the prefix was cut and no room is left
  // for the digest.
  if (pos >= size) return;
  // A pair needs two characters and a terminator, which the next pair overwrites. For a 4 MiB
  // image the whole text takes 103 bytes.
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
                                  const uint8_t supported_sha256[32]) {
  if (size_out != nullptr) *size_out = 0;
  if (path == nullptr || path[0] == '\0' || size_out == nullptr) {
    set_reason(reason, reason_size, "invalid ROM path or output pointer");
    return nullptr;
  }

  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    set_reason(reason, reason_size, "unable to open ROM");
    return nullptr;
  }
  if (fseeko(file, 0, SEEK_END) != 0) {
    fclose(file);
    set_reason(reason, reason_size, "unable to seek ROM");
    return nullptr;
  }
  const off_t end = ftello(file);
  if (end <= 0 || fseeko(file, 0, SEEK_SET) != 0) {
    fclose(file);
    set_reason(reason, reason_size, "ROM is empty or unreadable");
    return nullptr;
  }
  const uint64_t file_size = static_cast<uint64_t>(end);
  // 4,194,816 % 1024 is 512, so the header comes off and 4,194,304 bytes remain.
  const bool has_header = file_size % 1024 == kQel1CopierHeaderSize;
  const uint64_t length = has_header ? file_size - kQel1CopierHeaderSize : file_size;

  uint8_t digest[32];
  if (length != kQel1RomSize) {
    // A size that can never be accepted: the file is not loaded whole, only
    // hashed in pieces so that the reason can name its digest.
    bool ok = true;
    if (has_header) {
      uint8_t header[kQel1CopierHeaderSize];
      // Moves the file position past the header, so the digest covers the payload alone.
      ok = fread(header, 1, sizeof(header), file) == sizeof(header);
    }
    ok = ok && hash_rest(file, length, digest);
    if (!ok) {
      fclose(file);
      set_reason(reason, reason_size, "unable to read complete ROM");
      return nullptr;
    }
    if (fclose(file) != 0) {
      set_reason(reason, reason_size, "unable to close ROM after reading");
      return nullptr;
    }
    SetUnsupportedError(reason, reason_size, static_cast<size_t>(length), digest);
    return nullptr;
  }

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
  // The ranges overlap, hence memmove. The payload goes to the start of the block because the
  // caller frees the returned pointer; the last 512 bytes stay allocated.
  if (has_header) memmove(image, image + kQel1CopierHeaderSize, kQel1RomSize);

  sha256_compute(image, kQel1RomSize, digest);
  const bool supported = memcmp(digest, supported_sha256, 32) == 0;
  // The size was settled above, so a pin can admit other contents but not another length.
  const bool pinned = MatchesExplicitDevelopmentHash(digest);
  if (supported || pinned) {
    if (!supported) {
      fputs("warning: loading an explicitly hash-pinned modified QEL1 ROM; generated code compatibility is the "
            "caller's responsibility\n",
            stderr);
    }
    if (reason != nullptr && reason_size > 0) reason[0] = '\0';
    *size_out = kQel1RomSize;
    return image;
  }
  SetUnsupportedError(reason, reason_size, kQel1RomSize, digest);
  free(image);
  return nullptr;
}

uint8_t* Qel1ReadVerifiedRom(const char* path, size_t* size_out, char* reason, size_t reason_size) {
  return Qel1ReadRomAgainstDigest(path, size_out, reason, reason_size, kSupportedSha256.bytes);
}
