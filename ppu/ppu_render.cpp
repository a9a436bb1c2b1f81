// Line driver of the widened path: frame start, brightness, window spans,
// per-mode layer composition, colour math and the host row.
#include <algorithm>
#include <cstring>

#include "ppu/ppu_pixels.h"
#include "ppu/ppu_render.h"

namespace {

// Clip-to-black / prevent-math table, indexed by the two CGWSEL bits.
constexpr uint8_t kCwBitsMod[8] = {0, 255, 255, 0, 255, 0, 255, 0};

inline uint32_t window_bits_word(const Ppu* ppu) {
  const uint8_t* w = ppu->regs.wsel;
  return static_cast<uint32_t>(w[0]) | (static_cast<uint32_t>(w[1]) << 8) | (static_cast<uint32_t>(w[2]) << 16) |
         (static_cast<uint32_t>(w[3]) << 24);
}

bool overlay_capture_active(const Ppu* ppu, int slot, int y) {
  const PpuOverlaySurface& s = ppu->overlay_surfaces[slot];
  const PpuOverlayCapture& c = ppu->overlay_captures[slot];
  return s.pixels != nullptr && s.pitch != 0 && c.x0 < c.x1 && c.y0 < y && y <= c.y1;
}

// Fills a whole line buffer with one entry value, eight entries a store.
void fill_line(uint16_t* line, uint16_t value) {
  static_assert(kPpuLineEntries % 8 == 0);
  const PpuEntries8 v = PpuEntries8{} + value;
  for (int i = 0; i < kPpuLineEntries; i += 8) ppu_store8(line + i, v);
}

// Clears a screen's line buffer before its layers are drawn. Every span a
// layer, the sprites or the composition uses lies in screen x [-T, 256 + T)
// (T = extra_total), so only those entries (in whole groups of eight) are
// cleared; what lies beyond is never read. A line enhancer is handed the
// whole buffer, so with one installed the whole buffer is cleared.
void clear_screen_line(Ppu* ppu, int slot) {
  uint16_t* line = ppu_line(ppu, slot);
  if (ppu->line_enhancer != nullptr) {
    fill_line(line, kLineClear);
    return;
  }
  const PpuEntries8 cleared = PpuEntries8{} + kLineClear;
  const int first = (kPpuLineOrigin - ppu->extra_total) & ~7, end = kPpuLineOrigin + 256 + ppu->extra_total;
  for (int i = first; i < end; i += 8) ppu_store8(line + i, cleared);
}

// Clears the sprite line: only the entries the sprites wrote since the last
// clear, when those are known.
void clear_sprite_line(Ppu* ppu) {
  uint16_t* line = ppu_line(ppu, kPpuLineSprites);
  if (!ppu->sprite_line_known) {
    fill_line(line, kLineClear);
  } else if (ppu->sprite_line_lo < ppu->sprite_line_hi) {
    // Eight entries at a time from the group of the first written one; the
    // entries around the written ones hold the cleared value already.
    const PpuEntries8 cleared = PpuEntries8{} + kLineClear;
    for (int i = ppu->sprite_line_lo & ~7; i < ppu->sprite_line_hi; i += 8) ppu_store8(line + i, cleared);
  }
  ppu->sprite_line_known = 1;
  ppu->sprite_line_lo = kPpuLineEntries;
  ppu->sprite_line_hi = 0;
}

// Draws one layer, routing it through its capture scratch line when the
// overlay slot captures this line.
template <typename Draw>
void draw_layer_with_capture(Ppu* ppu, uint16_t* target, int y, int screen, int slot, Draw draw) {
  if (!overlay_capture_active(ppu, slot, y)) {
    draw(target);
    return;
  }
  uint16_t* scratch = ppu_line(ppu, kPpuLineCapture0 + slot);
  fill_line(scratch, 0);
  draw(scratch);
  if (screen == 0) PpuWriteOverlayRenderLine(ppu, slot, y);
  // Merged by depth over the whole line, or with the clean flag only outside
  // the rectangle's columns.
  const PpuOverlayCapture& c = ppu->overlay_captures[slot];
  if (!c.clean) {
    ppu_merge_run(target, scratch, kPpuLineEntries);
    return;
  }
  const int x0 = std::clamp(c.x0 + kPpuLineOrigin, 0, kPpuLineEntries);
  const int x1 = std::clamp(c.x1 + kPpuLineOrigin, x0, kPpuLineEntries);
  ppu_merge_run(target, scratch, x0);
  ppu_merge_run(target + x1, scratch + x1, kPpuLineEntries - x1);
}

bool layer_in_repeat_or_stretch_band(const Ppu* ppu, int y) {
  for (int l = 0; l < 4; ++l) {
    if (ppu_in_band(ppu->repeat_band_first[l], ppu->repeat_band_end[l], y)) return true;
    if (ppu_in_band(ppu->stretch_band_first[l], ppu->stretch_band_end[l], y)) return true;
  }
  return false;
}

// The first layer whose anchor band holds y (slot 0 before slot 1), or -1.
int anchor_rule_layer(const Ppu* ppu, int y) {
  for (int l = 0; l < 4; ++l) {
    for (int slot = 0; slot < 2; ++slot) {
      const int i = slot * 4 + l;
      if (ppu_in_band(ppu->anchor_first[i], ppu->anchor_end[i], y) && 0 < ppu->anchor_left[i] &&
          ppu->anchor_left[i] < ppu->anchor_right[i]) {
        return l;
      }
    }
  }
  return -1;
}

inline void rgb_of(uint16_t c, int* r, int* g, int* b) {
  *r = c & 31;
  *g = (c >> 5) & 31;
  *b = (c >> 10) & 31;
}

}  // namespace

void PpuRebuildBrightness(Ppu* ppu, int brightness) {
  auto bright = [brightness](int c) { return static_cast<uint8_t>(((c << 3) | (c >> 2)) * brightness / 15); };
  for (int i = 0; i < 63; ++i) ppu->bright_add[i] = bright(std::min(i, 31));
  for (int i = 0; i < 64; ++i) ppu->bright_half[i] = bright(i >> 1);
  for (int c = 0; c < 3; ++c) {
    const int shift = 16 - 8 * c;
    for (int i = 0; i < 64; ++i) {
      ppu->bright_parts[c][i] = i < 63 ? static_cast<uint32_t>(ppu->bright_add[i]) << shift : 0;
      ppu->bright_parts[c][64 + i] = static_cast<uint32_t>(ppu->bright_half[i]) << shift;
    }
  }
  ppu->cached_brightness = static_cast<uint8_t>(brightness);
}

// ---- Window spans ----

void PpuLayerExtents(const Ppu* ppu, int layer, int y, int left, int right, int* out_left, int* out_right) {
  *out_left = left;
  *out_right = right;
  if (layer >= 4) return;
  const unsigned bit = 1u << layer;
  bool widen = (ppu->layer_mask == 0 || (ppu->layer_mask & bit)) &&
               ((ppu->clamp_mask | ppu->mirror_mask | ppu->repeat_mask) & bit) == 0 &&
               !ppu_in_band(ppu->clamp_band_first[layer], ppu->clamp_band_end[layer], y) &&
               !ppu_in_band(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], y) &&
               !ppu_in_band(ppu->stretch_band_first[layer], ppu->stretch_band_end[layer], y);
  if (layer == 2) widen = widen && ppu->bg3_widen_line != 0 && y >= ppu->bg3_widen_line;
  if (!widen) *out_left = *out_right = 0;
}

void PpuWindows_Clear(PpuWindowSpans* spans, const Ppu* ppu, int layer, int y) {
  int l, r;
  PpuLayerExtents(ppu, layer, y, ppu->extra_left, ppu->extra_right, &l, &r);
  spans->edges[0] = static_cast<int16_t>(-l);
  spans->edges[1] = static_cast<int16_t>(256 + r);
  spans->shift[0] = 0;
  spans->count = 1;
  spans->mask = 0;
}

void PpuWindows_CalcWithExtra(PpuWindowSpans* spans, const Ppu* ppu, int layer, int y, int left, int right) {
  int l, r;
  PpuLayerExtents(ppu, layer, y, left, right, &l, &r);
  const int lo = -l, hi = 256 + r;
  const unsigned bits = (window_bits_word(ppu) >> (4 * layer)) & 15;
  if ((bits & 0xA) == 0) {  // neither window enabled: one unmasked span
    spans->edges[0] = static_cast<int16_t>(lo);
    spans->edges[1] = static_cast<int16_t>(hi);
    spans->shift[0] = 0;
    spans->count = 1;
    spans->mask = 0;
    return;
  }
  int le[2], re[2];
  bool enabled[2], inverted[2], nonempty[2];
  for (int w = 0; w < 2; ++w) {
    int a = ppu->regs.wh[2 * w], b = ppu->regs.wh[2 * w + 1];
    nonempty[w] = a <= b;
    if (a == 0) a = -l;
    if (b == 255) b = 255 + r;
    if (nonempty[w] && ((ppu->window_expand_mask >> layer) & 1) && ((ppu->window_expand_mode >> w) & 1)) {
      a = std::max(a - l, -l);
      b = std::min(b + r, 255 + r);
    }
    le[w] = a;
    re[w] = b;
    inverted[w] = (bits >> (2 * w)) & 1;
    enabled[w] = (bits >> (2 * w + 1)) & 1;
  }
  int edges[6];
  int n = 0;
  edges[n++] = lo;
  for (int w = 0; w < 2; ++w) {
    if (!enabled[w] || !nonempty[w]) continue;
    for (int e : {le[w], re[w] + 1}) {
      if (e > lo && e < hi) edges[n++] = e;
    }
  }
  edges[n++] = hi;
  // Insertion sort, dropping duplicates (at most six boundaries).
  int sorted = 0;
  for (int i = 0; i < n; ++i) {
    const int e = edges[i];
    int j = sorted;
    while (j > 0 && edges[j - 1] > e) --j;
    if (j > 0 && edges[j - 1] == e) continue;
    for (int k = sorted; k > j; --k) edges[k] = edges[k - 1];
    edges[j] = e;
    ++sorted;
  }
  n = sorted;
  spans->count = static_cast<uint8_t>(n - 1);
  spans->mask = 0;
  for (int i = 0; i < n; ++i) spans->edges[i] = static_cast<int16_t>(edges[i]);
  for (int i = 0; i + 1 < n; ++i) {
    spans->shift[i] = 0;
    const int x = edges[i];
    bool masked = false;
    for (int w = 0; w < 2; ++w) {
      if (!enabled[w]) continue;
      const bool inside = nonempty[w] && x >= le[w] && x <= re[w];
      masked = masked || (inside != inverted[w]);
    }
    if (masked) spans->mask = static_cast<uint8_t>(spans->mask | (1u << i));
  }
}

void PpuSpansSplitAt(PpuWindowSpans* spans, int x) {
  if (spans->count >= 7) return;
  for (int i = 0; i < spans->count; ++i) {
    if (spans->edges[i] < x && x < spans->edges[i + 1]) {
      for (int j = spans->count; j > i; --j) spans->edges[j + 1] = spans->edges[j];
      for (int j = spans->count - 1; j > i; --j) spans->shift[j + 1] = spans->shift[j];
      spans->edges[i + 1] = static_cast<int16_t>(x);
      spans->shift[i + 1] = spans->shift[i];
      const unsigned low = spans->mask & ((1u << (i + 1)) - 1);
      const unsigned high = (spans->mask >> i) << (i + 1);  // span i's bit copied to i + 1
      spans->mask = static_cast<uint8_t>(low | high);
      ++spans->count;
      return;
    }
  }
}

bool PpuSpansSingleUnmasked(const PpuWindowSpans* spans) { return spans->count == 1 && (spans->mask & 1) == 0; }

// ---- Host output ----

void PpuEmitRow(Ppu* ppu, int y, const uint32_t* row, int first_col, int end_col) {
  if (ppu->pixels == nullptr || y < 1 || y > kPpuVisibleLines) return;
  const int width = 256 + 2 * ppu->extra_total;
  const int limit = std::min(width, static_cast<int>(ppu->pitch / 4));
  first_col = std::max(first_col, 0);
  end_col = std::min(end_col, limit);
  if (first_col >= end_col) return;
  uint8_t* dst = ppu->pixels + static_cast<size_t>(y - 1) * ppu->pitch + static_cast<size_t>(first_col) * 4;
  memcpy(dst, row + first_col, static_cast<size_t>(end_col - first_col) * 4);
}

void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int y) {
  if (slot < 0 || slot > 4 || !overlay_capture_active(ppu, slot, y) || y < 1 || y > kPpuVisibleLines) return;
  const PpuOverlaySurface& s = ppu->overlay_surfaces[slot];
  const PpuOverlayCapture& c = ppu->overlay_captures[slot];
  const int w = static_cast<int>(s.pitch / 4);
  const int m = std::max((w - 256) / 2, 0);
  const int start = std::max<int>(c.x0, -m);
  const int end = std::min<int>(c.x1, w - m);
  if (end > 352 || start < -96 || start >= end) return;
  const uint16_t* scratch = ppu_line(ppu, kPpuLineCapture0 + slot);
  uint32_t* row = reinterpret_cast<uint32_t*>(s.pixels + static_cast<size_t>(y - 1) * s.pitch);
  for (int x = start; x < end; ++x) {
    const uint8_t idx = static_cast<uint8_t>(scratch[x + kPpuLineOrigin]);
    if (idx == 0) {
      row[x + m] = 0;
      continue;
    }
    int r, g, b;
    rgb_of(ppu->mem.cgram[idx], &r, &g, &b);
    row[x + m] = 0xFF000000u | (static_cast<uint32_t>(ppu->bright_add[r]) << 16) |
                 (static_cast<uint32_t>(ppu->bright_add[g]) << 8) | ppu->bright_add[b];
  }
}

// ---- Mode 7 ----

void PpuMode7Origin(const Ppu* ppu, int v, int32_t* x0, int32_t* y0) {
  auto sext13 = [](uint16_t value) { return static_cast<int32_t>(static_cast<int16_t>(value << 3)) >> 3; };
  auto clip = [](int32_t n) { return n >= 0 ? (n & 0x3FF) : (n | ~0x3FF); };
  const PpuRegisters& r = ppu->regs;
  const int32_t X = sext13(r.m7x), Y = sext13(r.m7y), H = sext13(r.m7hofs), V = sext13(r.m7vofs);
  const int32_t A = r.m7[0], B = r.m7[1], C = r.m7[2], D = r.m7[3];
  const int32_t cv = clip(V - Y), ch = clip(H - X);
  *x0 = ((cv * B) & ~63) + (X * 256) + ((v * B) & ~63) + ((ch * A) & ~63);
  *y0 = ((cv * D) & ~63) + (Y * 256) + ((v * D) & ~63) + ((ch * C) & ~63);
}

uint8_t PpuMode7Pixel(const Ppu* ppu, int32_t tx, int32_t ty) {
  const uint8_t m7sel = ppu->regs.m7sel;
  uint32_t chr;
  if ((m7sel & 0x80) && (static_cast<uint32_t>(tx) > 0x3FFFF || static_cast<uint32_t>(ty) > 0x3FFFF)) {
    if ((m7sel & 0x40) == 0) return 0;
    chr = 0;
  } else {
    chr = ppu->mem.vram[((tx >> 11) & 0x7F) | ((ty >> 4) & 0x3F80)] & 0xFF;
  }
  return static_cast<uint8_t>(ppu->mem.vram[(chr << 6) | ((ty >> 5) & 0x38) | ((tx >> 8) & 7)] >> 8);
}

void PpuDrawMode7(Ppu* ppu, uint16_t* target, int y, int screen) {
  if (!ppu_layer_enabled(ppu, 0, screen)) return;
  PpuWindowSpans spans;
  if (ppu_layer_windowed(ppu, 0, screen)) {
    PpuWindows_CalcWithExtra(&spans, ppu, 0, y, ppu->extra_left, ppu->extra_right);
  } else {
    PpuWindows_Clear(&spans, ppu, 0, y);
  }
  const bool mosaic = (ppu->regs.mosaic & 1) && ppu->mosaic_size > 1;
  int v = mosaic ? ppu->mosaic_table[y & 255] : y;
  if (ppu->regs.m7sel & 2) v = 255 - v;
  int32_t x0, y0;
  PpuMode7Origin(ppu, v, &x0, &y0);
  const int32_t A = ppu->regs.m7[0], C = ppu->regs.m7[2];
  const bool flip = ppu->regs.m7sel & 1;
  // Texture steps per screen pixel (backwards with horizontal flip).
  const int32_t step_x = flip ? -A : A, step_y = flip ? -C : C;
  // Outside the 1024 x 1024 plane (M7SEL bit 7): character 0 (bit 6) or
  // nothing; else the plane repeats.
  const bool clip = (ppu->regs.m7sel & 0x80) != 0, char0 = (ppu->regs.m7sel & 0x40) != 0;
  const uint16_t* vram = ppu->mem.vram;
  auto texel = [=](int32_t tx, int32_t ty) -> uint16_t {
    const bool outside = clip && (static_cast<uint32_t>(tx) | static_cast<uint32_t>(ty)) > 0x3FFFF;
    const uint32_t chr = outside ? 0u : vram[((tx >> 11) & 0x7F) | ((ty >> 4) & 0x3F80)] & 0xFFu;
    const uint16_t px = vram[(chr << 6) | ((ty >> 5) & 0x38) | ((tx >> 8) & 7)] >> 8;
    return outside && !char0 ? 0 : px;
  };
  const int size = mosaic ? ppu->mosaic_size : 1;
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int first = spans.edges[i], end = spans.edges[i + 1];
    uint16_t* out = target + kPpuLineOrigin;
    if (size == 1) {
      const int u = flip ? 255 - first : first;
      int32_t tx = x0 + u * A, ty = y0 + u * C;
      for (int x = first; x < end; ++x, tx += step_x, ty += step_y) {
        const uint16_t px = texel(tx, ty);
        out[x] = px != 0 ? static_cast<uint16_t>(kDepthMode7 | px) : out[x];
      }
      continue;
    }
    // Mosaic: blocks aligned to the mosaic size, each filled with its first pixel.
    for (int x = first, block_end = first - ppu_floor_mod(first, size) + size; x < end; block_end += size) {
      const int u = flip ? 255 - x : x;
      const uint16_t px = texel(x0 + u * A, y0 + u * C);
      const int stop = std::min(block_end, end);
      if (px != 0) std::fill(out + x, out + stop, static_cast<uint16_t>(kDepthMode7 | px));
      x = stop;
    }
  }
}

// ---- Layer composition ----

void PpuDrawBackgrounds(Ppu* ppu, int y, int screen) {
  uint16_t* target = ppu_line(ppu, screen ? kPpuLineSub : kPpuLineMain);
  const uint8_t bgmode = ppu->regs.bgmode;
  const int mode = bgmode & 7;
  const bool mosaic_on = ppu->mosaic_size > 1;
  switch (mode) {
    case 1: {
      if (ppu->sprites_on_line) PpuDrawSprites(ppu, y, screen, 1);
      if (ppu->mode2_capture) {
        PpuCaptureBackground_4bpp(ppu, y, screen, 0);
        PpuCaptureBackground_4bpp(ppu, y, screen, 1);
      }
      if (ppu_layer_enabled(ppu, 0, screen)) {
        draw_layer_with_capture(ppu, target, y, screen, 0, [&](uint16_t* t) {
          PpuDrawBackground_4bpp_policy(ppu, t, y, screen, 0, kDepthBg1High, kDepthBg1Low,
                                        mosaic_on && (ppu->regs.mosaic & 1));
        });
      }
      if (ppu_layer_enabled(ppu, 1, screen)) {
        draw_layer_with_capture(ppu, target, y, screen, 1, [&](uint16_t* t) {
          PpuDrawBackground_4bpp_policy(ppu, t, y, screen, 1, kDepthBg2High, kDepthBg2Low,
                                        mosaic_on && (ppu->regs.mosaic & 2));
        });
      }
      if (ppu_layer_enabled(ppu, 2, screen)) {
        const uint16_t high = (bgmode & 8) ? kDepthBg3HighFront : kDepthBg3High;
        draw_layer_with_capture(ppu, target, y, screen, 2, [&](uint16_t* t) {
          PpuDrawBackground_2bpp_policy(ppu, t, y, screen, high, mosaic_on && (ppu->regs.mosaic & 4));
        });
      }
      break;
    }
    case 2:
      if (ppu->sprites_on_line) PpuDrawSprites(ppu, y, screen, 1);
      PpuDrawBackground_4bpp_opt(ppu, y, screen, 0, kDepthM23Bg1High, kDepthM23Bg1Low);
      PpuDrawBackground_4bpp_opt(ppu, y, screen, 1, kDepthM23Bg2High, kDepthM23Bg2Low);
      break;
    case 3:
      if (ppu->sprites_on_line) PpuDrawSprites(ppu, y, screen, 1);
      PpuDrawMode3Bg1(ppu, target, y, screen, kDepthM23Bg1High, kDepthM23Bg1Low);
      if (bgmode & 0x20) {
        PpuDrawBackgroundBig(ppu, target, y, screen, 1, 4, kDepthM23Bg2High, kDepthM23Bg2Low, false);
      } else {
        PpuDrawBackground_4bpp(ppu, target, y, screen, 1, kDepthM23Bg2High, kDepthM23Bg2Low);
      }
      break;
    default:
      // Modes 0, 4, 5 and 6 have no layer drawing of their own here: BG1 as mode 7.
      if (mode != 7) {
        PpuDrawMode7(ppu, target, y, screen);
      } else if (ppu_layer_enabled(ppu, 0, screen)) {
        draw_layer_with_capture(ppu, target, y, screen, 0, [&](uint16_t* t) { PpuDrawMode7(ppu, t, y, screen); });
      }
      if (ppu->sprites_on_line) PpuDrawSprites(ppu, y, screen, 0);
      break;
  }
}

// Host pixel of spread components (each 0-63) through a brightness table.
static uint32_t host_pixel(const uint8_t* table, uint32_t s) {
  return (static_cast<uint32_t>(table[s & 63]) << 16) | (static_cast<uint32_t>(table[(s >> 10) & 63]) << 8) |
         table[(s >> 20) & 63];
}

void PpuRefreshHostColours(Ppu* ppu) {
  const uint8_t key = static_cast<uint8_t>(ppu->cached_brightness + 1);
  if (ppu->host_colour_key == key && memcmp(ppu->host_colour_cgram, ppu->mem.cgram, sizeof(ppu->mem.cgram)) == 0) {
    return;
  }
  for (int i = 0; i < 256; ++i) {
    const uint16_t c = ppu->mem.cgram[i];
    ppu->host_colour_cgram[i] = c;
    ppu->host_spread[i] = ppu_spread_rgb(c);
    ppu->host_colour[i] = host_pixel(ppu->bright_add, ppu->host_spread[i]);
  }
  ppu->host_colour_key = key;
}

// ---- The line driver ----

namespace {

void frame_start(Ppu* ppu) {
  const int size = (ppu->regs.mosaic >> 4) + 1;
  if (size != ppu->mosaic_size) {
    for (int x = 0; x < 256; ++x) ppu->mosaic_table[x] = static_cast<uint8_t>(x - x % size);
    ppu->mosaic_size = static_cast<uint8_t>(size);
  }
  ppu->mosaic_start_line = 1;
  ppu->sprite_rows_valid = 0;  // OAM may have changed in any way since the last frame
  ppu->time_over = 0;
  ppu->range_over = 0;
  ppu->frame_field ^= 1;
}

// What the composition of a line needs, fixed for the whole line.
struct LineMath {
  const uint16_t* main;     // main screen line buffer, index x + 96
  const uint16_t* sub;      // sub screen line buffer, index x + 96
  const uint32_t* colour;   // host pixel of each CGRAM colour without math
  const uint32_t* spread;   // each CGRAM colour, spread
  const uint32_t (*parts)[128];  // brightness tables as host pixel parts (Ppu::bright_parts)
  uint32_t fixed;           // fixed colour, spread
  uint32_t math_table;      // 64 when the math halves (CGADSUB bit 6: half table), else 0 (add table)
  uint32_t takes[16];       // all ones for the sources whose CGADSUB bit (0-5) is set, else 0
};

// Pixels [x0, x1) of one colour-window span into dst (dst[x] is screen x).
// keep_mask is 0 where the span clips the main colour to black, else all
// ones. With math, an entry whose source takes part gets main + other or
// main - other (clamped) through the line's math table; the other operand is
// the fixed colour, or with kUseSub the sub screen's colour, where its
// backdrop (colour 0) means the fixed colour through the add table (no
// halving). Every choice inside the loop is a mask, so that no pixel waits on
// a mispredicted branch.
template <bool kMath, bool kSubtract, bool kUseSub>
void compose_span(const LineMath& m, uint32_t* dst, int x0, int x1, uint32_t keep_mask) {
  const uint16_t* main = m.main + kPpuLineOrigin;
  const uint16_t* sub = m.sub + kPpuLineOrigin;
  const uint32_t* colour = m.colour;
  const uint32_t* spread = m.spread;
  const uint32_t* red = m.parts[0];
  const uint32_t* green = m.parts[1];
  const uint32_t* blue = m.parts[2];
  const uint32_t fixed = m.fixed, math_table = m.math_table;
  if constexpr (!kMath) {
    if (keep_mask == 0) {
      std::fill(dst + x0, dst + x1, 0u);  // clipped to black
    } else {
      for (int x = x0; x < x1; ++x) dst[x] = colour[main[x] & 0xFF];
    }
    return;
  }
  for (int x = x0; x < x1; ++x) {
    const uint16_t e = main[x];
    const uint32_t plain = colour[e & 0xFF] & keep_mask;
    {
      uint32_t other = fixed, table = math_table;
      if constexpr (kUseSub) {
        const uint32_t s = sub[x] & 0xFF;
        const uint32_t shows = 0u - static_cast<uint32_t>(s != 0);  // all ones unless the backdrop
        other = (spread[s] & shows) | (fixed & ~shows);
        table &= shows;
      }
      const uint32_t a = spread[e & 0xFF] & keep_mask;
      const uint32_t sum = kSubtract ? ppu_subtract_clamped(a, other) : a + other;
      const uint32_t mixed =
          red[table + (sum & 63)] | green[table + ((sum >> 10) & 63)] | blue[table + ((sum >> 20) & 63)];
      const uint32_t takes = m.takes[(e >> 8) & 15];
      dst[x] = (mixed & takes) | (plain & ~takes);
    }
  }
}

using ComposeSpan = void (*)(const LineMath&, uint32_t*, int, int, uint32_t);

// The span writer of a line: without math, or with math of the line's kind.
ComposeSpan compose_span_for(bool math, bool subtract, bool use_sub) {
  if (!math) return compose_span<false, false, false>;
  if (subtract) return use_sub ? compose_span<true, true, true> : compose_span<true, true, false>;
  return use_sub ? compose_span<true, false, true> : compose_span<true, false, false>;
}

void compose_row(Ppu* ppu, int y, bool sub_drawn) {
  const PpuRegisters& regs = ppu->regs;
  const int T = ppu->extra_total;
  const bool hud_on = (ppu->hud_split & 0x80) != 0;
  const int split = ppu->hud_split & 0x7F;
  const bool hud_layer_rule = hud_on && split != 0 && y < split && T != 0;
  const bool hud_sprite_rule = hud_on && ppu->hud_band_line != 0 && (y > 223 || y < ppu->hud_band_line) &&
                               (ppu->oam_shift_count != 0 || ppu->oam_shift_count2 != 0) && T != 0;
  const int anchor_layer = (hud_on && T != 0) ? anchor_rule_layer(ppu, y) : -1;
  const bool any_rule = hud_layer_rule || hud_sprite_rule || anchor_layer >= 0;

  PpuWindowSpans cw;
  PpuWindows_CalcWithExtra(&cw, ppu, 5, y, ppu->extra_left, ppu->extra_right);
  if (any_rule) {
    PpuWindows_CalcWithExtra(&cw, ppu, 5, y, T, T);
  } else if (T != 0 && PpuSpansSingleUnmasked(&cw) &&
             ((split != 0 && y < split) || layer_in_repeat_or_stretch_band(ppu, y))) {
    cw.edges[0] = static_cast<int16_t>(-T);
    cw.edges[1] = static_cast<int16_t>(256 + T);
  }

  // The host row and the columns it may take: the row's width, never past
  // what its pitch allows.
  uint32_t* out = reinterpret_cast<uint32_t*>(ppu->pixels + static_cast<size_t>(y - 1) * ppu->pitch);
  const int columns = std::min(256 + 2 * T, static_cast<int>(ppu->pitch / 4));
  const int x_min = -T, x_max = columns - T;  // screen x range of those columns

  PpuRefreshHostColours(ppu);
  const uint8_t cgadsub = regs.cgadsub;
  const bool halve = (cgadsub & 0x40) != 0;
  LineMath m;
  m.main = ppu_line(ppu, kPpuLineMain);
  m.sub = ppu_line(ppu, kPpuLineSub);
  m.colour = ppu->host_colour;
  m.spread = ppu->host_spread;
  m.parts = ppu->bright_parts;
  m.fixed = ppu_spread_rgb(regs.coldata & 0x7FFF);
  m.math_table = halve ? 64 : 0;
  // Math is skipped entirely when no operand can change a pixel.
  const bool math_possible = (cgadsub & 0x3F) != 0 && ((regs.coldata & 0x7FFF) != 0 || sub_drawn || halve);
  if (math_possible) {
    for (int src = 0; src < 16; ++src) m.takes[src] = src < 6 && ((cgadsub >> src) & 1) ? ~0u : 0u;
  }
  const ComposeSpan plain_span = compose_span_for(false, false, false);
  const ComposeSpan math_span = compose_span_for(true, (cgadsub & 0x80) != 0, (regs.cgwsel & 2) != 0);
  const int clip_mode = regs.cgwsel >> 6, prevent_mode = (regs.cgwsel >> 4) & 3;
  const int vis_lo = -ppu->extra_left, vis_hi = 256 + ppu->extra_right;
  uint32_t* dst = out + T;  // dst[x]: screen x

  for (int i = 0; i < cw.count; ++i) {
    const uint8_t w = ((cw.mask >> i) & 1) ? 255 : 0;
    const bool keep = (kCwBitsMod[clip_mode + 4] ^ (w & kCwBitsMod[clip_mode])) != 0;
    const bool math = math_possible && (kCwBitsMod[prevent_mode + 4] ^ (w & kCwBitsMod[prevent_mode])) != 0;
    const ComposeSpan span = math ? math_span : plain_span;
    const uint32_t keep_mask = keep ? ~0u : 0u;
    const int x0 = std::max<int>(cw.edges[i], x_min), x1 = std::min<int>(cw.edges[i + 1], x_max);
    if (x0 >= x1) continue;
    // Inside [vis_lo, vis_hi) every pixel shows; beyond it only the entries
    // a visibility rule lets through, the rest are written as 0.
    const int a = std::clamp(vis_lo, x0, x1), b = std::clamp(vis_hi, x0, x1);
    span(m, dst, a, b, keep_mask);
    // The pixels beyond it go in runs of equal visibility.
    auto visible = [&](int x) {
      const int src = (m.main[x + kPpuLineOrigin] >> 8) & 15;
      return (hud_layer_rule && src == 2) || (hud_sprite_rule && (src == 4 || src == 6)) ||
             (anchor_layer >= 0 && src == anchor_layer);
    };
    for (int x = x0; x < x1;) {
      if (x == a && a < b) {
        x = b;
        continue;
      }
      const bool shows = visible(x);
      int run_end = x + 1;
      while (run_end < x1 && !(run_end == a && a < b) && visible(run_end) == shows) ++run_end;
      if (shows) {
        span(m, dst, x, run_end, keep_mask);
      } else {
        std::fill(dst + x, dst + run_end, 0u);
      }
      x = run_end;
    }
  }
}

}  // namespace

void ppu_runLine(Ppu* ppu, int y) {
  if (y == 0) {
    frame_start(ppu);
    return;
  }
  if (y < 1 || y > kPpuVisibleLines) return;
  const PpuRegisters& regs = ppu->regs;
  if ((regs.inidisp & 15) != ppu->cached_brightness) PpuRebuildBrightness(ppu, regs.inidisp & 15);
  clear_sprite_line(ppu);
  if (ppu->overlay_surfaces[4].pixels != nullptr) fill_line(ppu_line(ppu, kPpuLineCapture0 + 4), 0);

  const bool forced_blank = (regs.inidisp & 0x80) != 0;
  if (forced_blank) {
    ppu->sprites_on_line = 0;
  } else {
    ppu_evaluateSprites(ppu, y);
  }
  if ((ppu->render_flags & kPpuRenderWidened) == 0) {
    // The per-pixel path writes the host row and nothing else (apart from
    // the mode-7 line origin and the host colour tables it keeps in the
    // record), so without a host target only that origin is brought up to
    // date.
    if (ppu->pixels != nullptr) {
      ppu_draw_whole_line_legacy(ppu, y);
    } else {
      ppu_legacy_mode7_origin(ppu, y);
    }
    return;
  }

  for (int slot = 0; slot < 5; ++slot) {
    const PpuOverlaySurface& s = ppu->overlay_surfaces[slot];
    if (s.pixels != nullptr && s.pitch != 0) memset(s.pixels + static_cast<size_t>(y - 1) * s.pitch, 0, s.pitch);
  }

  if (forced_blank) {
    uint32_t zeros[kPpuLineEntries] = {};
    PpuEmitRow(ppu, y, zeros, 0, 256 + 2 * ppu->extra_total);
    return;
  }

  clear_screen_line(ppu, kPpuLineMain);
  PpuDrawBackgrounds(ppu, y, 0);
  const bool enhance = ppu->line_enhancer != nullptr && (ppu->extra_left != 0 || ppu->extra_right != 0);
  if (enhance) {
    ppu->line_enhancer(ppu, y, 0, ppu->line_enhancer_context);
    ppu->sprite_line_known = 0;  // the enhancer may have written any line
  }

  bool sub_drawn = false;
  if ((regs.cgwsel & 0x30) != 0x30 && (regs.cgwsel & 2) && (regs.cgadsub & 0x3F) != 0) {
    clear_screen_line(ppu, kPpuLineSub);
    if (regs.ts != 0) {
      PpuDrawBackgrounds(ppu, y, 1);
      if (enhance) ppu->line_enhancer(ppu, y, 1, ppu->line_enhancer_context);
      sub_drawn = true;
    }
  }

  // The composition only writes the host row.
  if (ppu->pixels != nullptr) compose_row(ppu, y, sub_drawn);
  PpuWriteOverlayRenderLine(ppu, 4, y);
}
