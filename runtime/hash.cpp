/*
 * Computes three digests of a memory buffer: a table-driven CRC-32, SHA-256, and a 32-bit checksum
 * run over eight interleaved lanes. Each takes the whole buffer in one call, and the only state
 * kept between calls is the CRC table, filled by the first CRC of a non-empty buffer. Words are
 * put together from single bytes by shifts, so results do not depend on the host's byte order or
 * on the buffer's alignment.
 */
#include "runtime/hash.h"

#include <bit>
#include <cstring>

namespace {

uint32_t s_crc_table[256];
bool s_crc_ready = false;

// Entry i is the remainder of byte value i after eight shifts, low bit first, which lets the main
// loop take a byte per lookup.
void crc_build() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[i] = c;
  }
  s_crc_ready = true;
}

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31, since 0 would shift by the full 32 bits; the callers use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

uint32_t crc32_compute(const void* data, size_t length) {
  // The loop would give 0 here too (0xFFFFFFFF ^ 0xFFFFFFFF); returning early also leaves the
  // table unbuilt.
  if (length == 0) return 0;
  if (!s_crc_ready) crc_build();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = s_crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Folds one block into state, which the caller must have seeded; blocks have to come in message
// order because each starts from the last one's result.
void sha256_block(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<uint32_t>(block[i * 4]) << 24 | static_cast<uint32_t>(block[i * 4 + 1]) << 16 |
           static_cast<uint32_t>(block[i * 4 + 2]) << 8 | block[i * 4 + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's old value, so e reads d before d is
    // overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t full = length / 64;
  for (size_t i = 0; i < full; ++i) sha256_block(state, p + i * 64);
  uint8_t tail[128] = {};
  const size_t rest = length % 64;
  // With no remainder the copy is skipped, so a null pointer with length 0 never reaches memcpy.
  if (rest) memcpy(tail, p + full * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte bit count need 9 bytes: a rest of 55 just fits one block, 56
  // takes two.
  const size_t tail_len = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  // Stored big-endian at the very end: 3 bytes are 24 bits, so tail[63] is 0x18.
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  sha256_block(state, tail);
  if (tail_len == 128) sha256_block(state, tail + 64);
  for (int i = 0; i < 8; ++i) {
    out[i * 4] = static_cast<uint8_t>(state[i] >> 24);
    out[i * 4 + 1] = static_cast<uint8_t>(state[i] >> 16);
    out[i * 4 + 2] = static_cast<uint8_t>(state[i] >> 8);
    out[i * 4 + 3] = static_cast<uint8_t>(state[i]);
  }
}

uint32_t lane_checksum32(const void* data, size_t length) {
  constexpr uint32_t kPrime = 0x01000193u;
  constexpr int kLanes = 8;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const auto word_at = [p](size_t i) {
    const uint8_t* b = p + 4 * i;
    return static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<uint32_t>(b[3]) << 24;
  };
  uint32_t lane[kLanes];
  for (int l = 0; l < kLanes; ++l) lane[l] = 0x811C9DC5u + static_cast<uint32_t>(l);
  const size_t words = length / 4;
  size_t i = 0;
  // The lanes do not wait on each other: eight multiplications in flight.
  for (; i + kLanes <= words; i += kLanes) {
    for (int l = 0; l < kLanes; ++l) lane[l] = (lane[l] ^ word_at(i + static_cast<size_t>(l))) * kPrime;
  }
  // i is a multiple of 8 here, so the lanes carry on from lane 0: of 11 words, words 8 to 10 go to
  // lanes 0 to 2.
  for (; i < words; ++i) lane[i % kLanes] = (lane[i % kLanes] ^ word_at(i)) * kPrime;
  // One to three leftover bytes form a zero-filled little-endian word for the next lane: 46 bytes
  // are 11 words, and bytes 44 and 45 go to lane 3.
  if (length % 4 != 0) {
    uint32_t last = 0;
    for (size_t k = 0; k < length % 4; ++k) last |= static_cast<uint32_t>(p[4 * words + k]) << (8 * k);
    lane[words % kLanes] = (lane[words % kLanes] ^ last) * kPrime;
  }
  uint32_t out = 0;
  // Each lane is rotated by its own amount, 0 to 28 bits, so that the XOR depends on which lane
  // held which value.
  for (int l = 0; l < kLanes; ++l) out ^= std::rotl(lane[l], 4 * l);
  return out;
}
