// A level map for the camera's real column routines, and the tilemap they
// build from it: a column-major map of metatiles (below $3C0, some flipped)
// at $8000 of a ROM bank, the metatiles' tile words from $0000 of the same
// bank ($1B11 = 0), the map and tiles read from the bank in DP $D5's low
// byte. A metatile is 4 rows of 4 tile words (row r at +8r, column c at
// +2c); bit 14 of the map word mirrors the columns, bit 15 the rows, and
// each toggles that bit of the tile word.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/diff_harness.h"

namespace level_tilemap {

constexpr uint16_t kMap = 0x8000;

// The map's words and the tile words, by their address in the bank.
inline uint16_t map_word(uint16_t a) {
  const uint16_t n = static_cast<uint16_t>(a >> 1);
  const uint16_t flips = static_cast<uint16_t>((n % 5 == 0 ? 0x4000 : 0) | (n % 7 == 0 ? 0x8000 : 0));
  return static_cast<uint16_t>(((n * 7u + 3u) % 0x3C0u) | flips);
}
inline uint16_t tile_word(uint16_t a) { return static_cast<uint16_t>((a * 2654435761u) >> 13); }

// The map (for Camera_X from $FEF8 up to the column at $1800) and the tiles
// in `bank`.
inline void put_level_map(qel_test::RomImage& rom, uint8_t bank) {
  const uint32_t at = static_cast<uint32_t>(bank) << 16;
  for (uint32_t a = 0x7F00; a < 0x9800; a += 2) rom.put16(at + a, map_word(static_cast<uint16_t>(a)));
  for (uint32_t a = 0; a < 0x7800; a += 2) rom.put16(at + a, tile_word(static_cast<uint16_t>(a)));
}

// The tile word the map gives for level pixel column xp, pixel row yp.
inline uint16_t level_tile(uint16_t xp, uint16_t yp) {
  const uint16_t w = map_word(static_cast<uint16_t>(kMap + (xp & 0xFFE0) + 2 * (yp >> 5)));
  const uint16_t m = w & 0x07FF;
  uint16_t c = (xp >> 3) & 3, r = (yp >> 3) & 3;
  if (w & 0x4000) c = static_cast<uint16_t>(3 - c);
  if (w & 0x8000) r = static_cast<uint16_t>(3 - r);
  return static_cast<uint16_t>(tile_word(static_cast<uint16_t>(m * 32 + 8 * r + 2 * c)) ^ (w & 0xC000));
}

// The columns a sweep of Camera_X from `from` in steps of 8 while not `to`
// uploads to the tilemap at `base` (the view moving right: the column at
// Camera_X + 256; picture column c at base + c, or base + $400 + c - 32;
// view row k at + 32k, the view's top at `camera_y`, a multiple of 8).
// Returns the last Camera_X swept.
inline uint16_t sweep_columns(std::vector<uint16_t>& vram, uint16_t base, uint16_t from, uint16_t to,
                              uint16_t camera_y) {
  uint16_t last = from;
  for (uint16_t x = from; x != to; x = static_cast<uint16_t>(x + 8)) {
    const uint16_t xp = static_cast<uint16_t>(x + 0x0100);
    const uint16_t column = (xp >> 3) & 63;
    const uint16_t at = static_cast<uint16_t>(base + (column < 32 ? column : 0x0400 + column - 32));
    for (uint16_t k = 0; k < 32; ++k) {
      vram[(at + 32 * k) & 0x7FFF] = level_tile(xp, static_cast<uint16_t>(camera_y + 8 * k));
    }
    last = x;
  }
  return last;
}

}  // namespace level_tilemap
