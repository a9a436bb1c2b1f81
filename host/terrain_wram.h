// Helpers of the terrain steps, which read the level's terrain source, the
// camera and its limits (named in game/wram.h) straight from the WRAM array.
#pragma once

#include <cstdint>

#include "game/wram.h"

namespace qel1_terrain {

inline uint16_t wram16(const uint8_t* wram, uint32_t offset) {
  return static_cast<uint16_t>(wram[offset] | wram[offset + 1] << 8);
}

// Word address of a tilemap entry of a 64-wide layer: the second 32-column
// screen follows the first by $400 words.
inline uint32_t tilemap_entry(uint32_t base, int64_t column, int64_t row) {
  const uint32_t c = static_cast<uint32_t>(column), r = static_cast<uint32_t>(row);
  return ((base | ((r & 31) << 5) | (c & 31)) + ((c & 32) ? 0x400u : 0u)) & 0x7FFFu;
}

// The character base of BG1 (layer 0) or BG2 (layer 1): its 4-bit field of
// BG12NBA in units of 4096 words.
inline uint16_t character_base(uint8_t bg12nba, int layer) {
  return static_cast<uint16_t>(((layer == 0 ? bg12nba : bg12nba >> 4) & 15) * 4096);
}

}  // namespace qel1_terrain
