// Small pixel helpers shared by the drawers: character row decoding, tilemap
// addressing and the widened-margin questions every drawer asks.
#pragma once

#include <array>
#include <cstdint>

#include "ppu/ppu.h"

namespace ppu_detail {

constexpr std::array<uint64_t, 256> make_expand(bool flipped) {
  std::array<uint64_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    uint64_t r = 0;
    for (int j = 0; j < 8; ++j) {
      const int bit = flipped ? j : 7 - j;
      if ((v >> bit) & 1) r |= uint64_t{1} << (8 * j);
    }
    t[v] = r;
  }
  return t;
}
inline constexpr std::array<uint64_t, 256> kExpand = make_expand(false);
inline constexpr std::array<uint64_t, 256> kExpandFlip = make_expand(true);

}  // namespace ppu_detail

// The 8 pixel values of one character row, byte j = screen column j of the
// row as drawn (horizontal flip applied). Bit-plane pairs sit 8 words apart.
inline uint64_t ppu_char_row(const uint16_t* vram, uint32_t addr, int bpp, bool hflip) {
  const auto& t = hflip ? ppu_detail::kExpandFlip : ppu_detail::kExpand;
  uint64_t r = 0;
  for (int pair = 0; pair < bpp / 2; ++pair) {
    const uint16_t w = vram[(addr + 8u * pair) & 0x7FFF];
    r |= t[w & 0xFF] << (2 * pair);
    r |= t[w >> 8] << (2 * pair + 1);
  }
  return r;
}

inline uint8_t ppu_row_pixel(uint64_t row, int column) { return static_cast<uint8_t>(row >> (8 * column)); }

// VRAM word index of the tilemap entry of a layer at tile column/row 0-63
// (bit 5 selects the second screen where BGnSC has one).
inline uint32_t ppu_tilemap_entry(const Ppu* ppu, int layer, int col, int row) {
  const uint8_t sc = ppu->regs.bgsc[layer];
  uint32_t addr = ((sc & 0xFCu) << 8) + static_cast<uint32_t>(row & 31) * 32 + static_cast<uint32_t>(col & 31);
  if ((sc & 1) && (col & 32)) addr += 1024;
  if ((sc & 2) && (row & 32)) addr += (sc & 1) ? 2048 : 1024;
  return addr & 0x7FFF;
}

// Character base (words) of a background layer.
inline uint32_t ppu_char_base(const Ppu* ppu, int layer) {
  return ((ppu->regs.bgnba[layer >> 1] >> ((layer & 1) * 4)) & 15u) * 4096u;
}

inline bool ppu_in_band(uint8_t first, uint8_t end, int y) { return first < end && y >= first && y < end; }

inline bool ppu_layer_enabled(const Ppu* ppu, int layer, int screen) {
  const uint8_t on = screen ? ppu->regs.ts : ppu->regs.tm;
  return ((on & g_vexa_ppu_dbg_layer_mask) >> layer) & 1;
}

inline bool ppu_layer_windowed(const Ppu* ppu, int layer, int screen) {
  return (((screen ? ppu->regs.tsw : ppu->regs.tmw) >> layer) & 1) != 0;
}

// Floor division helpers for screen x in the margins.
inline int ppu_floor_mod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

// Whether a background pixel at screen x (source shift s) may be written while
// a line enhancer is installed.
inline bool ppu_enhancer_allows(const Ppu* ppu, int layer, int x, int s) {
  if (ppu->line_enhancer == nullptr) return true;
  if (ppu->inset_left[layer] != 0 || ppu->inset_right[layer] != 0) {
    const int xs = x + s;
    return xs >= ppu->inset_left[layer] && xs < 256 - ppu->inset_right[layer];
  }
  return layer != 0 || (x >= 0 && x <= 255);
}
