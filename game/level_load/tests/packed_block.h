// Packed graphics blocks for tests and benchmarks: a builder of the format
// (64 dictionary words, then the command stream) and a decoder of it written
// from the format's rules alone, independent of the guest decoder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace packed_block {

struct Block {
  std::array<uint16_t, 64> dictionary{};
  std::vector<uint8_t> stream;

  Block& literal(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > 63) throw std::invalid_argument("a literal run holds 1 to 63 bytes");
    stream.push_back(static_cast<uint8_t>(bytes.size()));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // n copies of v; n = 0 writes the command byte $40.
  Block& fill(uint8_t n, uint8_t v) {
    stream.insert(stream.end(), {static_cast<uint8_t>(0x40 | (n & 0x3F)), v});
    return *this;
  }
  // n bytes from output offset `from` on (n = 0: 256).
  Block& copy(uint8_t n, uint16_t from) {
    stream.insert(stream.end(), {static_cast<uint8_t>(0x80 | (n & 0x3F)), static_cast<uint8_t>(from),
                                 static_cast<uint8_t>(from >> 8)});
    return *this;
  }
  Block& word(uint8_t n) {
    stream.push_back(static_cast<uint8_t>(0xC0 | (n & 0x3F)));
    return *this;
  }
  // The block's bytes: the dictionary, the stream and (with `end`) the end byte.
  std::vector<uint8_t> bytes(bool end = true) const {
    std::vector<uint8_t> out;
    for (const uint16_t w : dictionary) out.insert(out.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
    out.insert(out.end(), stream.begin(), stream.end());
    if (end) out.push_back(0x00);
    return out;
  }
};

// What a decode leaves: the 64 KiB that offsets 0-$FFFF address, the output
// cursor, the stream cursor and the two counts.
struct Unpacked {
  std::vector<uint8_t> buffer;
  uint16_t x = 0, y = 0, fill_count = 0;
  uint8_t copy_count = 0;
  uint32_t written = 0;  // bytes written in all (beyond 65,536 when the output wrapped)
};

// Decodes the block at the 24-bit address `block` from `read`; `buffer` is
// the output area before the decode (copies may read bytes not yet written)
// and `copy_count` DP $F9 before it. Offsets and cursors are 16-bit. The
// stream is read at block + $80 + position as a 24-bit sum (it may run into
// the next bank); a dictionary word at the block's bank, (address + 2n)
// modulo $10000.
inline Unpacked unpack(const std::function<uint8_t(uint32_t)>& read, uint32_t block, std::vector<uint8_t> buffer,
                       uint8_t copy_count = 0) {
  Unpacked u;
  u.buffer = std::move(buffer);
  u.buffer.resize(0x10000);
  u.copy_count = copy_count;
  const uint32_t bank = block & 0xFF0000;
  const uint16_t base = static_cast<uint16_t>(block);
  u.y = base;
  auto stream = [&](uint16_t y) { return read((bank + y + 0x80u) & 0xFFFFFF); };
  auto put = [&](uint8_t v) {
    u.buffer[u.x] = v;
    u.x = static_cast<uint16_t>(u.x + 1);
    ++u.written;
  };
  for (;;) {
    const uint8_t c = stream(u.y);
    if (c == 0) break;
    u.y = static_cast<uint16_t>(u.y + 1);
    const uint8_t n = c & 0x3F;
    switch (c & 0xC0) {
      case 0x00:
        for (int i = 0; i < n; ++i) {
          put(stream(u.y));
          u.y = static_cast<uint16_t>(u.y + 1);
        }
        break;
      case 0x40: {
        u.fill_count = n;
        const uint8_t v = stream(u.y);
        u.y = static_cast<uint16_t>(u.y + 1);
        for (uint32_t i = 0; i < (n == 0 ? 0x10000u : n); ++i) put(v);
        break;
      }
      case 0x80: {
        u.copy_count = n;
        uint16_t from = static_cast<uint16_t>(stream(u.y) | stream(static_cast<uint16_t>(u.y + 1)) << 8);
        u.y = static_cast<uint16_t>(u.y + 2);
        for (int i = 0; i < (n == 0 ? 256 : n); ++i) {
          put(u.buffer[from]);
          from = static_cast<uint16_t>(from + 1);
        }
        break;
      }
      default: {
        const uint32_t at = bank | static_cast<uint16_t>(base + 2 * n);
        put(read(at));
        put(read(at + 1));
        break;
      }
    }
  }
  return u;
}

}  // namespace packed_block
