// Small pixel helpers shared by the drawers: character row decoding (as
// bytes, or straight into eight line-buffer entries), the writers that put a
// decoded row into a line buffer eight entries at a time, tilemap addressing
// and the widened-margin questions every drawer asks.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ppu/ppu.h"

// Decoded character rows hold pixel j in byte j counted from the low end;
// the writers below read them as byte arrays.
static_assert(std::endian::native == std::endian::little);

namespace ppu_detail {

// Byte j of entry v: bit (7 - j) of v (bit j when flipped), so that one
// bit plane byte of a character row becomes eight pixel bytes.
constexpr std::array<uint64_t, 512> make_expand() {
  std::array<uint64_t, 512> t{};
  for (int flipped = 0; flipped < 2; ++flipped) {
    for (int v = 0; v < 256; ++v) {
      uint64_t r = 0;
      for (int j = 0; j < 8; ++j) {
        const int bit = flipped ? j : 7 - j;
        if ((v >> bit) & 1) r |= uint64_t{1} << (8 * j);
      }
      t[flipped * 256 + v] = r;
    }
  }
  return t;
}
// Entries 0-255 plain, 256-511 horizontally flipped.
inline constexpr std::array<uint64_t, 512> kExpand = make_expand();

}  // namespace ppu_detail

// The 8 pixel values of one character row, byte j = screen column j of the
// row as drawn (horizontal flip applied). Bit-plane pairs sit 8 words apart.
inline uint64_t ppu_char_row(const uint16_t* vram, uint32_t addr, int bpp, bool hflip) {
  const uint64_t* t = ppu_detail::kExpand.data() + (hflip ? 256 : 0);
  uint64_t r = 0;
  for (int pair = 0; pair < bpp / 2; ++pair) {
    const uint16_t w = vram[(addr + 8u * pair) & 0x7FFF];
    r |= t[w & 0xFF] << (2 * pair);
    r |= t[w >> 8] << (2 * pair + 1);
  }
  return r;
}

inline uint8_t ppu_row_pixel(uint64_t row, int column) { return static_cast<uint8_t>(row >> (8 * column)); }

// The last character row decoded by a per-pixel drawer, so that the pixels
// of one character row are decoded once, not once per pixel.
struct PpuRowMemo {
  uint32_t addr = UINT32_MAX;
  uint64_t px = 0;

  // Pixel bytes of the row at VRAM word addr (unflipped: byte j = column j).
  uint64_t get(const uint16_t* vram, uint32_t row_addr, int bpp) {
    if (row_addr != addr) {
      addr = row_addr;
      px = ppu_char_row(vram, row_addr, bpp, false);
    }
    return px;
  }
};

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

// A 15-bit colour with its components spread to bits 0-4, 10-14 and 20-24,
// so that three components are added or subtracted in one operation and
// their sums (up to 62) stay in their own field.
inline uint32_t ppu_spread_rgb(uint32_t c) {
  return (c & 0x1Fu) | ((c & 0x3E0u) << 5) | ((c & 0x7C00u) << 10);
}

constexpr uint32_t kPpuFieldLow5 = 0x00100401;  // bit 0 of each spread field

// Spread main - other per component, negative components clamped to 0: a
// guard bit 5 is set in each field before the subtraction, and a field whose
// guard was borrowed is cleared.
inline uint32_t ppu_subtract_clamped(uint32_t main, uint32_t other) {
  const uint32_t d = (main | (kPpuFieldLow5 << 5)) - other;
  return d & (((d >> 5) & kPpuFieldLow5) * 0x1F);
}

// Floor division helpers for screen x in the margins.
inline int ppu_floor_mod(int a, int m) {
  const int r = a % m;
  return r < 0 ? r + m : r;
}

// The screen x range [lo, hi) in which a background layer may write while a
// line enhancer is installed, for a span with source shift s: with insets,
// the source column x + s must lie in [inset_left, 256 - inset_right);
// without, BG1 stays in the native columns and the other layers are free.
struct PpuWriteRange {
  int lo, hi;
};

inline PpuWriteRange ppu_enhancer_range(const Ppu* ppu, int layer, int s) {
  constexpr PpuWriteRange kAll = {-kPpuLineOrigin, kPpuLineEntries - kPpuLineOrigin};
  if (ppu->line_enhancer == nullptr) return kAll;
  if (ppu->inset_left[layer] != 0 || ppu->inset_right[layer] != 0) {
    return {ppu->inset_left[layer] - s, 256 - ppu->inset_right[layer] - s};
  }
  return layer == 0 ? PpuWriteRange{0, 256} : kAll;
}

// Eight line-buffer entries, and the eight pixel bytes of a decoded
// character row widened to entries (vector extensions of GCC and Clang: one
// SIMD register on x86-64 and Arm).
typedef uint16_t PpuEntries8 __attribute__((vector_size(16)));
typedef uint8_t PpuPixels8 __attribute__((vector_size(8)));

// Pixel byte j of a decoded row becomes entry j.
inline PpuEntries8 ppu_widen_row(uint64_t row) {
  PpuPixels8 bytes;
  memcpy(&bytes, &row, sizeof(bytes));  // byte j is pixel j (little-endian, asserted above)
  return __builtin_convertvector(bytes, PpuEntries8);
}

namespace ppu_detail {

// kExpand as 16-bit lanes: lane j of entry v is bit (7 - j) of v (bit j
// when flipped), 0 or 1; entries 0-255 plain, 256-511 flipped.
struct alignas(16) Lanes8 {
  uint16_t lane[8];
};
constexpr std::array<Lanes8, 512> make_expand_lanes() {
  std::array<Lanes8, 512> t{};
  for (int i = 0; i < 512; ++i) {
    for (int j = 0; j < 8; ++j) t[i].lane[j] = static_cast<uint16_t>((kExpand[i] >> (8 * j)) & 1);
  }
  return t;
}
inline constexpr std::array<Lanes8, 512> kExpandLanes = make_expand_lanes();

inline PpuEntries8 lanes(const Lanes8& l) {
  PpuEntries8 v;
  memcpy(&v, &l, sizeof(v));
  return v;
}

}  // namespace ppu_detail

// ppu_char_row decoded straight into eight line-buffer lanes (lane j =
// pixel j of the row as drawn), for the writers that take whole rows.
inline PpuEntries8 ppu_char_row8(const uint16_t* vram, uint32_t addr, int bpp, bool hflip) {
  const ppu_detail::Lanes8* t = ppu_detail::kExpandLanes.data() + (hflip ? 256 : 0);
  PpuEntries8 r = {};
  for (int pair = 0; pair < bpp / 2; ++pair) {
    const uint16_t w = vram[(addr + 8u * pair) & 0x7FFF];
    r |= ppu_detail::lanes(t[w & 0xFF]) << (2 * pair);
    r |= ppu_detail::lanes(t[w >> 8]) << (2 * pair + 1);
  }
  return r;
}

inline PpuEntries8 ppu_load8(const uint16_t* p) {
  PpuEntries8 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline void ppu_store8(uint16_t* p, PpuEntries8 v) { memcpy(p, &v, sizeof(v)); }

// Eight pixels (lanes of a decoded row) to out[0 .. 8): an opaque pixel p
// becomes cmp + p where the stored entry is below cmp, every other entry
// stays. No branch per pixel.
inline void ppu_write_row8(uint16_t* out, PpuEntries8 px, PpuEntries8 cmp) {
  const PpuEntries8 cur = ppu_load8(out);
  const PpuEntries8 take = (px != 0) & (cur < cmp);
  ppu_store8(out, (take & (px + cmp)) | (~take & cur));
}

inline void ppu_write_row8(uint16_t* out, PpuEntries8 px, uint16_t cmp) {
  ppu_write_row8(out, px, PpuEntries8{} + cmp);
}

// The same for `count` pixels of a decoded character row in byte form
// (byte j = pixel j, the first one in the low byte).
inline void ppu_write_row(uint16_t* out, uint64_t row, int count, uint16_t cmp) {
  if (count == 8) {
    ppu_write_row8(out, ppu_widen_row(row), cmp);
    return;
  }
  for (int j = 0; j < count; ++j) {
    const uint16_t p = static_cast<uint8_t>(row >> (8 * j));
    if (p != 0 && out[j] < cmp) out[j] = static_cast<uint16_t>(cmp + p);
  }
}

// The sprite form: every opaque pixel p of a decoded row replaces out[j]
// with base + p (base: the sprite's entry bits in every lane).
inline void ppu_put_row8(uint16_t* out, PpuEntries8 px, PpuEntries8 base) {
  const PpuEntries8 cur = ppu_load8(out);
  const PpuEntries8 take = px != 0;
  ppu_store8(out, (take & (px + base)) | (~take & cur));
}

// Merges by depth: out[j] := max(out[j], in[j]) for j < count, eight
// entries at a time.
inline void ppu_merge_run(uint16_t* out, const uint16_t* in, int count) {
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const PpuEntries8 a = ppu_load8(out + j), b = ppu_load8(in + j);
    const PpuEntries8 b_larger = b > a;
    ppu_store8(out + j, (b_larger & b) | (~b_larger & a));
  }
  for (; j < count; ++j) out[j] = std::max(out[j], in[j]);
}

// Fills out[0 .. count) with cmp + p (p opaque) where the stored entry is
// below cmp: one pixel repeated, as mosaic blocks draw.
inline void ppu_fill_run(uint16_t* out, uint8_t p, int count, uint16_t cmp) {
  // A transparent pixel compares against 0, which no entry is below.
  const uint16_t below = p != 0 ? cmp : 0;
  const uint16_t value = static_cast<uint16_t>(cmp + p);
  for (int j = 0; j < count; ++j) out[j] = out[j] < below ? value : out[j];
}
