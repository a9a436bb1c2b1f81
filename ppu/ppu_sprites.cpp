// Sprite evaluation and rasterisation into the sprite line, with limits that
// may grow with the margins, the HUD push, the right-margin rule and the
// sprite overlay copy; then the copy or merge into a screen.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ppu/ppu_pixels.h"
#include "ppu/ppu_render.h"

namespace {

// (small, large) sprite sizes per OBSEL bits 5-7.
constexpr uint8_t kSpriteSizes[16] = {8, 16, 8, 32, 8, 64, 16, 32, 16, 64, 32, 64, 16, 32, 16, 32};

inline int sprite_size(const Ppu* ppu, int n) {
  const int size_bit = (ppu->mem.oam_high[n >> 2] >> (2 * (n & 3) + 1)) & 1;
  return kSpriteSizes[2 * (ppu->regs.obsel >> 5) + size_bit];
}

inline bool in_shift_range(const Ppu* ppu, int n) {
  return (n >= ppu->oam_shift_first && n < ppu->oam_shift_first + ppu->oam_shift_count) ||
         (n >= ppu->oam_shift_first2 && n < ppu->oam_shift_first2 + ppu->oam_shift_count2);
}

}  // namespace

int PpuSpriteX(const Ppu* ppu, int n, int* out_l, int* out_r) {
  const int x_high = (ppu->mem.oam_high[n >> 2] >> (2 * (n & 3))) & 1;
  int x = x_high * 256 + (ppu->mem.oam[2 * n] & 0xFF);
  if (x >= 256 + ppu->extra_right) {
    x -= 512;
  } else if (x_high && ppu->oam_right_hints_on && ((ppu->oam_right_hints[n >> 3] >> (n & 7)) & 1) == 0) {
    x -= 512;
  }
  bool pushed = false;
  if (ppu->hud_band_line != 0) {
    const int sprite_y = ppu->mem.oam[2 * n] >> 8;
    if ((sprite_y >= 0xE0 || sprite_y < ppu->hud_band_line) && in_shift_range(ppu, n)) {
      // Every HUD sprite of the shift ranges counts as pushed, also one that
      // lies in neither group and is not moved: on HUD lines drawn over the
      // whole width it takes the whole width's limits like its group, instead
      // of being cut at the margins the level uses on that line.
      pushed = true;
      const bool full = (ppu->hud_split & 0x80) != 0;
      const int g = full ? ppu->extra_total : ppu->extra_left;
      const int h = full ? ppu->extra_total : ppu->extra_right;
      if (x >= 0 && x < ppu->hud_left_edge) {
        x -= g;
      } else if (x >= ppu->hud_right_edge && x <= 255) {
        x += h;
      }
    }
  }
  x -= ppu->presentation_bias;
  const bool wide = pushed && (ppu->hud_split & 0x80);
  *out_l = wide ? ppu->extra_total : ppu->extra_left;
  *out_r = wide ? ppu->extra_total : ppu->extra_right;
  return x;
}

namespace {

// Rebuilds the sprites-by-line table: sprite n covers line y when
// ((y - 1 - Y) & 255) < height, that is on lines 1 + ((Y + k) & 255) for k
// below its height.
void build_sprite_rows(Ppu* ppu) {
  memset(ppu->sprite_rows, 0, sizeof(ppu->sprite_rows));
  const bool interlace = (ppu->regs.setini & 2) != 0;
  for (int n = 0; n < 128; ++n) {
    const int size = sprite_size(ppu, n);
    const int height = interlace ? size / 2 : size;
    const int top = ppu->mem.oam[2 * n] >> 8;
    for (int k = 0; k < height; ++k) ppu->sprite_rows[(top + k) & 255][n >> 6] |= uint64_t{1} << (n & 63);
  }
  ppu->sprite_rows_generation = ppu->oam_generation;
  ppu->sprite_rows_valid = 1;
}

}  // namespace

void ppu_evaluateSprites(Ppu* ppu, int y) {
  const bool no_limits = (ppu->render_flags & kPpuRenderNoSpriteLimits) != 0;
  const int grow =
      (ppu->render_flags & kPpuRenderSpriteLimitsGrow) ? (ppu->extra_left + ppu->extra_right + 7) >> 3 : 0;
  const int sprite_limit = 32 + grow, column_limit = 34 + grow;
  const bool interlace = (ppu->regs.setini & 2) != 0;

  if (!ppu->sprite_rows_valid || ppu->sprite_rows_generation != ppu->oam_generation) build_sprite_rows(ppu);
  const uint64_t* on_line = ppu->sprite_rows[(y - 1) & 255];
  if ((on_line[0] | on_line[1]) == 0) {  // no sprite on the line
    ppu->sprites_on_line = 0;
    return;
  }

  // Evaluation order: from the start sprite up to 127, then from 0 up to the
  // start; only the sprites whose rows cover the line are visited.
  // The sprites found, in evaluation order, with what evaluation learnt of
  // their position and size.
  struct Found {
    uint8_t n;
    uint8_t size;
    int16_t x;
    int16_t l, r;  // margin limits (PpuSpriteX)
  };
  Found list[128];
  int count = 0;
  const int start = (ppu->regs.oamaddh & 0x80) ? (ppu->regs.oamaddl & 0xFE) / 2 : 0;
  bool full = false;
  for (int pass = 0; pass < 2 && !full; ++pass) {
    for (int word = 0; word < 2 && !full; ++word) {
      const int base = 64 * word;
      // Bits of the sprites numbered start or above in this word.
      const uint64_t from_start = start <= base ? ~uint64_t{0} : start >= base + 64 ? 0 : ~uint64_t{0} << (start - base);
      uint64_t bits = on_line[word] & (pass == 0 ? from_start : ~from_start);
      while (bits != 0) {
        const int n = base + std::countr_zero(bits);
        bits &= bits - 1;
        const int size = sprite_size(ppu, n);
        int l, r;
        const int x = PpuSpriteX(ppu, n, &l, &r);
        if (x + size <= -l) continue;
        if (!no_limits && count == sprite_limit) {
          ppu->range_over = 1;
          full = true;
          break;
        }
        list[count++] = Found{static_cast<uint8_t>(n), static_cast<uint8_t>(size), static_cast<int16_t>(x),
                              static_cast<int16_t>(l), static_cast<int16_t>(r)};
      }
    }
  }

  uint16_t* line = ppu_line(ppu, kPpuLineSprites);
  uint16_t* overlay = ppu_line(ppu, kPpuLineCapture0 + 4);
  const PpuOverlaySurface& surface = ppu->overlay_surfaces[4];
  const PpuOverlayCapture& cap = ppu->overlay_captures[4];
  const bool overlay_line = surface.pixels != nullptr && surface.pitch != 0 && cap.x0 < cap.x1 && cap.y0 < y &&
                            y <= cap.y1 && cap.oam_count != 0;
  const uint16_t* vram = ppu->mem.vram;
  const uint8_t obsel = ppu->regs.obsel;
  int columns = 0;
  // Screen x range of the columns drawn, for the next clear of the line.
  int written_lo = kPpuLineEntries, written_hi = -kPpuLineOrigin;
  auto note_written = [&] {
    if (written_lo >= written_hi) return;
    ppu->sprite_line_lo = static_cast<uint16_t>(
        std::min<int>(ppu->sprite_line_lo, std::clamp(written_lo + kPpuLineOrigin, 0, kPpuLineEntries)));
    ppu->sprite_line_hi = static_cast<uint16_t>(
        std::max<int>(ppu->sprite_line_hi, std::clamp(written_hi + kPpuLineOrigin, 0, kPpuLineEntries)));
  };
  for (int j = count - 1; j >= 0; --j) {
    const int n = list[j].n, size = list[j].size, x = list[j].x, l = list[j].l, r = list[j].r;
    const uint16_t attr = ppu->mem.oam[2 * n + 1];
    const bool hflip = attr & 0x4000, vflip = attr & 0x8000;
    int row = (y - 1 - (ppu->mem.oam[2 * n] >> 8)) & 255;
    if (interlace) row = (2 * row + ppu->frame_field) ^ 1;
    if (vflip) row = size - 1 - row;
    uint32_t base = (obsel & 3u) * 8192u;
    if (attr & 0x100) base += ((obsel >> 3) & 3u) * 4096u + 4096u;
    const int palette = (attr >> 9) & 7;
    const uint16_t entry_base = static_cast<uint16_t>((((attr >> 12) & 3) * 4 + 2) << 12 |
                                                      (palette >= 4 ? 4 : 6) << 8 | (128 + palette * 16));
    const PpuEntries8 entry_bases = PpuEntries8{} + entry_base;
    const bool to_overlay = overlay_line && n >= cap.oam_first && n < cap.oam_first + cap.oam_count;
    const int char_byte = attr & 0xFF;
    const int ncols = size / 8;
    for (int c = 0; c < ncols; ++c) {
      const int cx = x + 8 * c;
      if (!(-l - 8 < cx && cx < 256 + r)) continue;
      if (!no_limits && columns == column_limit) {
        ppu->time_over = 1;
        ppu->sprites_on_line = columns != 0;
        note_written();
        return;
      }
      ++columns;
      written_lo = std::min(written_lo, cx);
      written_hi = std::max(written_hi, cx + 8);
      const int k = hflip ? ncols - 1 - c : c;
      // The character number stays within its table of 256: a large sprite
      // whose rows or columns run past the table's end wraps to its start, as
      // on the console, instead of reading the next table.
      const uint32_t chr = static_cast<uint32_t>(((char_byte & 0xF0) + ((row >> 3) << 4)) | ((char_byte + k) & 15)) & 0xFF;
      const uint32_t addr = base + chr * 16 + (row & 7);
      if (!to_overlay && cx >= -kPpuLineOrigin && cx + 8 <= kPpuLineEntries - kPpuLineOrigin) {
        ppu_put_row8(line + cx + kPpuLineOrigin, ppu_char_row8(vram, addr, 4, hflip), entry_bases);
        continue;
      }
      const uint64_t px = ppu_char_row(vram, addr, 4, hflip);
      if (px == 0) continue;
      for (int i = 0; i < 8; ++i) {
        const uint8_t p = ppu_row_pixel(px, i);
        const int xx = cx + i;
        if (p == 0 || xx < -kPpuLineOrigin || xx >= kPpuLineEntries - kPpuLineOrigin) continue;
        const uint16_t e = static_cast<uint16_t>(entry_base + p);
        if (to_overlay && xx >= cap.x0 && xx < cap.x1) {
          overlay[xx + kPpuLineOrigin] = e;
          if (cap.clean) continue;
        }
        line[xx + kPpuLineOrigin] = e;
      }
    }
  }
  ppu->sprites_on_line = columns != 0;
  note_written();
}

void PpuDrawSprites(Ppu* ppu, int y, int screen, int copy) {
  const uint8_t on = screen ? ppu->regs.ts : ppu->regs.tm;
  if (((on & g_vexa_ppu_dbg_layer_mask) & 0x10) == 0) return;
  PpuWindowSpans spans;
  if (ppu_layer_windowed(ppu, 4, screen)) {
    PpuWindows_CalcWithExtra(&spans, ppu, 4, y, ppu->extra_left, ppu->extra_right);
  } else {
    spans.edges[0] = static_cast<int16_t>(-ppu->extra_left);
    spans.edges[1] = static_cast<int16_t>(256 + ppu->extra_right);
    spans.shift[0] = 0;
    spans.count = 1;
    spans.mask = 0;
  }
  const int T = ppu->extra_total;
  if ((ppu->hud_split & 0x80) && ppu->hud_band_line != 0 && (y >= 224 || y < ppu->hud_band_line) &&
      (ppu->oam_shift_count != 0 || ppu->oam_shift_count2 != 0) && T != 0 && PpuSpansSingleUnmasked(&spans)) {
    spans.edges[0] = static_cast<int16_t>(-T);
    spans.edges[1] = static_cast<int16_t>(256 + T);
  }
  uint16_t* target = ppu_line(ppu, screen ? kPpuLineSub : kPpuLineMain);
  const uint16_t* sprites = ppu_line(ppu, kPpuLineSprites);
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int first = spans.edges[i] + kPpuLineOrigin, end = spans.edges[i + 1] + kPpuLineOrigin;
    if (first >= end) continue;
    if (copy) {
      memcpy(target + first, sprites + first, static_cast<size_t>(end - first) * sizeof(uint16_t));
    } else {
      ppu_merge_run(target + first, sprites + first, end - first);
    }
  }
}
