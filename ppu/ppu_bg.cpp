// Background layer drawers of the widened path: one member per bit depth,
// tile size, mosaic and offset-per-tile, plus the mode-2 layer capture.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "ppu/ppu_pixels.h"
#include "ppu/ppu_render.h"
#include "ppu/ws_shadow.h"

namespace {

void layer_spans(const Ppu* ppu, PpuWindowSpans* spans, int layer, int y, int screen) {
  if (ppu_layer_windowed(ppu, layer, screen)) {
    PpuWindows_CalcWithExtra(spans, ppu, layer, y, ppu->extra_left, ppu->extra_right);
  } else {
    PpuWindows_Clear(spans, ppu, layer, y);
  }
}

// Five spans that move the outer parts of the native picture into the
// margins: [-n, left - n) shift +n, [left - n, left) masked, [left, right),
// [right, right + o) masked, [right + o, 256 + o) shift -o.
void edge_split_spans(PpuWindowSpans* spans, int left, int right, int n, int o) {
  const int edges[6] = {-n, left - n, left, right, right + o, 256 + o};
  const int16_t shifts[5] = {static_cast<int16_t>(n), 0, 0, 0, static_cast<int16_t>(-o)};
  for (int i = 0; i < 6; ++i) spans->edges[i] = static_cast<int16_t>(edges[i]);
  for (int i = 0; i < 5; ++i) spans->shift[i] = shifts[i];
  spans->count = 5;
  spans->mask = 0b01010;
}

// Anchor band of a layer: slot 0, else slot 1, whose band holds y.
bool apply_anchor_band(const Ppu* ppu, PpuWindowSpans* spans, int layer, int y) {
  if (!PpuSpansSingleUnmasked(spans)) return false;
  for (int slot = 0; slot < 2; ++slot) {
    const int i = slot * 4 + layer;
    const int left = ppu->anchor_left[i], right = ppu->anchor_right[i];
    if (!ppu_in_band(ppu->anchor_first[i], ppu->anchor_end[i], y) || !(0 < left && left < right)) continue;
    const bool full = (ppu->hud_split & 0x80) && ppu->extra_total != 0;
    const int n = full ? ppu->extra_total : ppu->extra_left;
    const int o = full ? ppu->extra_total : ppu->extra_right;
    if (n != 0 || o != 0) edge_split_spans(spans, left, right, n, o);
    return true;
  }
  return false;
}

// Source row of an 8x8 layer: the tilemap word index of column 0 of each of
// the two horizontal screens.
struct TileRow {
  uint32_t screen_base[2];
  uint32_t char_base;
  int sy;
  int fine_y;
};

TileRow tile_row(const Ppu* ppu, int layer, int sy) {
  TileRow t;
  t.sy = sy;
  t.fine_y = sy & 7;
  t.screen_base[0] = ppu_tilemap_entry(ppu, layer, 0, sy >> 3);
  t.screen_base[1] = ppu_tilemap_entry(ppu, layer, 32, sy >> 3);
  t.char_base = ppu_char_base(ppu, layer);
  return t;
}

inline uint32_t entry_index(const TileRow& t, int sx) {
  return (t.screen_base[(sx >> 8) & 1] + ((sx >> 3) & 31)) & 0x7FFF;
}

template <int kBpp>
inline uint64_t tile_pixels(const Ppu* ppu, const TileRow& t, uint16_t tile) {
  const int row = (tile & 0x8000) ? 7 - t.fine_y : t.fine_y;
  const uint32_t addr = t.char_base + (tile & 0x3FFu) * (kBpp * 4) + row;
  return ppu_char_row(ppu->mem.vram, addr, kBpp, (tile & 0x4000) != 0);
}

// The same row as eight line-buffer lanes.
template <int kBpp>
inline PpuEntries8 tile_pixels8(const Ppu* ppu, const TileRow& t, uint16_t tile) {
  const int row = (tile & 0x8000) ? 7 - t.fine_y : t.fine_y;
  const uint32_t addr = t.char_base + (tile & 0x3FFu) * (kBpp * 4) + row;
  return ppu_char_row8(ppu->mem.vram, addr, kBpp, (tile & 0x4000) != 0);
}

template <int kBpp>
inline uint16_t tile_compare(uint16_t tile, uint16_t high, uint16_t low) {
  return static_cast<uint16_t>(((tile & 0x2000) ? high : low) + ((tile >> 10) & 7) * (kBpp == 4 ? 16 : 4));
}

// Pixels [first, first + count) of a tile row drawn from screen x onwards,
// as far as the layer may write there (allowed).
template <int kBpp>
void draw_run(const Ppu* ppu, uint16_t* target, const TileRow& t, uint16_t tile, int x, int first, int count,
              PpuWriteRange allowed, uint16_t high, uint16_t low) {
  const int a = std::max(x, allowed.lo), b = std::min(x + count, allowed.hi);
  if (a >= b) return;
  const uint64_t px = tile_pixels<kBpp>(ppu, t, tile);
  if (px == 0) return;
  ppu_write_row(target + a + kPpuLineOrigin, px >> (8 * (first + a - x)), b - a, tile_compare<kBpp>(tile, high, low));
}

// Every column of the line buffer: the write range of a layer that no line
// enhancer viewport limits.
constexpr PpuWriteRange kWholeLine = {-kPpuLineOrigin, kPpuLineEntries - kPpuLineOrigin};

struct ShadowUse {
  bool consult;
  bool boundaries;
  int native_left;
  int native_right;
};

ShadowUse shadow_use(int layer, const Ppu* ppu, int y) {
  ShadowUse s{};
  const bool active = WsShadowLayerActive(layer);
  s.boundaries = active && WsShadowPixelBoundariesEnabled();
  s.consult = active && !(s.boundaries && ppu_in_band(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], y));
  s.native_left = s.consult ? WsShadowNativeLeft(layer) : 0;
  s.native_right = s.consult ? WsShadowNativeRight(layer) : 256;
  return s;
}

// The 8x8 tile walk shared by the 4-bit and 2-bit drawers. Each span is
// drawn as tile runs: a first partial tile, whole tiles, a last partial
// tile. Whole tiles that need no pixel-boundary split and lie where the layer
// may write go eight entries at a time; every other run goes through
// draw_run (or the mixed tile writer for split tiles).
template <int kBpp>
void draw_tiles(Ppu* ppu, uint16_t* target, int y, int layer, const PpuWindowSpans& spans, uint16_t high,
                uint16_t low, bool with_shadow, bool enhancer_rule) {
  const int hofs = ppu->regs.hofs[layer];
  const TileRow t = tile_row(ppu, layer, y + ppu->regs.vofs[layer]);
  const ShadowUse sh = with_shadow ? shadow_use(layer, ppu, y) : ShadowUse{false, false, 0, 256};
  const uint16_t* vram = ppu->mem.vram;
  // Compare values of whole tiles in every lane, by tilemap word bits
  // 10-13 (palette and priority).
  PpuEntries8 compare[16];
  for (int i = 0; i < 16; ++i) compare[i] = PpuEntries8{} + tile_compare<kBpp>(static_cast<uint16_t>(i << 10), high, low);
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int s = spans.shift[i];
    const int end = spans.edges[i + 1];
    const PpuWriteRange allowed = enhancer_rule ? ppu_enhancer_range(ppu, layer, s) : kWholeLine;
    const bool whole_tiles = !sh.boundaries && allowed.lo <= spans.edges[i] && end <= allowed.hi;
    for (int x = spans.edges[i]; x < end;) {
      const int sx = hofs + x + s;
      const int first = sx & 7;
      if (whole_tiles && first == 0 && x + 8 <= end) {
        // The tilemap entry steps to the next word, and at the end of a
        // 32-entry row to the start of the row of the other screen. The
        // walk is made once with and once without the shadow, so that the
        // loop without it keeps everything in registers.
        auto walk = [&](auto consult) {
          uint32_t idx = entry_index(t, sx);
          for (; x + 8 <= end; x += 8) {
            uint16_t tile = vram[idx];
            if constexpr (decltype(consult)::value) tile = WsShadowTileDebug(layer, x, y, 8, t.sy, hofs, idx, tile);
            // Transparent rows are written too (as no change): a test per
            // tile would cost more in mispredictions than it saves.
            ppu_write_row8(target + x + kPpuLineOrigin, tile_pixels8<kBpp>(ppu, t, tile), compare[(tile >> 10) & 15]);
            idx = (idx & 31) == 31 ? entry_index(t, hofs + x + 8 + s) : idx + 1;
          }
        };
        if (sh.consult) {
          walk(std::true_type{});
        } else {
          walk(std::false_type{});
        }
        continue;
      }
      const int len = std::min(8 - first, end - x);
      const uint32_t idx = entry_index(t, sx);
      const uint16_t live = vram[idx];
      uint16_t tile = live;
      if (sh.consult) tile = WsShadowTileDebug(layer, x, y, len, t.sy, hofs, idx, live);
      const bool straddles = (x < sh.native_left && sh.native_left < x + len) ||
                             (x < sh.native_right && sh.native_right < x + len);
      if (kBpp == 4 && sh.boundaries && tile != live && straddles) {
        PpuDrawMixed4bppTile(ppu, target, layer, s, x, first, len, live, tile, high, low, t.sy);
      } else {
        draw_run<kBpp>(ppu, target, t, tile, x, first, len, allowed, high, low);
      }
      x += len;
    }
  }
}

// Mosaic: each span is cut into blocks aligned to the mosaic size, and each
// block is filled with the pixel at its first column.
template <int kBpp>
void draw_tiles_mosaic(Ppu* ppu, uint16_t* target, int y, int layer, const PpuWindowSpans& spans, uint16_t high,
                       uint16_t low, bool with_shadow, bool enhancer_rule) {
  const int size = std::max<int>(ppu->mosaic_size, 1);
  const int hofs = ppu->regs.hofs[layer];
  const TileRow t = tile_row(ppu, layer, ppu->mosaic_table[y & 255] + ppu->regs.vofs[layer]);
  const bool consult = with_shadow && WsShadowLayerActive(layer);
  const uint16_t* vram = ppu->mem.vram;
  const PpuWriteRange allowed = enhancer_rule ? ppu_enhancer_range(ppu, layer, 0) : kWholeLine;
  // The last tile word decoded and its row: neighbouring blocks often share a tile.
  uint16_t decoded_tile = 0;
  uint64_t decoded = tile_pixels<kBpp>(ppu, t, 0);
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int first = spans.edges[i], end = spans.edges[i + 1];
    for (int x = first, block_end = first - ppu_floor_mod(first, size) + size; x < end; block_end += size) {
      const int stop = std::min(block_end, end);
      const int sx = hofs + x;
      const uint32_t idx = entry_index(t, sx);
      uint16_t tile = vram[idx];
      if (consult) tile = WsShadowTileDebug(layer, x, y, stop - x, t.sy, hofs, idx, tile);
      const int a = std::max(x, allowed.lo), b = std::min(stop, allowed.hi);
      if (a < b) {
        if (tile != decoded_tile) {
          decoded_tile = tile;
          decoded = tile_pixels<kBpp>(ppu, t, tile);
        }
        ppu_fill_run(target + a + kPpuLineOrigin, ppu_row_pixel(decoded, sx & 7), b - a,
                     tile_compare<kBpp>(tile, high, low));
      }
      x = stop;
    }
  }
}

// Mode-2 capture rows of line y (main screen, lines 1-224).
struct CaptureRows {
  uint8_t* pixels;    // null unless this layer is captured
  uint8_t* palettes;  // null unless BG1 with capture on
};

CaptureRows capture_rows(Ppu* ppu, int y, int screen, int layer) {
  CaptureRows c{nullptr, nullptr};
  if (screen != 0 || y < 1 || y > kPpuVisibleLines || ppu->mode2_capture == 0) return c;
  if (ppu->mode2_capture == layer + 1) {
    c.pixels = ppu->mode2_capture_pixels + (y - 1) * 256;
    memset(c.pixels, 0, 256);
  }
  if (layer == 0) {
    c.palettes = ppu->mode2_capture_palettes + (y - 1) * 256;
    memset(c.palettes, 0, 256);
  }
  return c;
}

inline void capture_pixel(const CaptureRows& c, int x, uint16_t tile, uint8_t p) {
  if (x < 0 || x > 255) return;
  const uint8_t pal = static_cast<uint8_t>(((tile >> 10) & 7) * 16);
  if (c.pixels != nullptr && p != 0) c.pixels[x] = static_cast<uint8_t>(pal + p);
  if (c.palettes != nullptr) c.palettes[x] = pal;
}

// One character row of a layer with 8 x 8 or 16 x 16 tiles: the tilemap
// word and the row's pixel bytes, byte j for source x = sx + j (sx at the
// run's first pixel; the run ends at the character's right edge).
struct CharacterRun {
  uint16_t tile;
  uint64_t pixels;
};

inline CharacterRun character_run(const Ppu* ppu, int layer, int bpp, bool big, uint32_t char_base, int sx, int sy) {
  const int ts = big ? 4 : 3, tw = 1 << ts;
  const uint16_t tile = ppu->mem.vram[ppu_tilemap_entry(ppu, layer, sx >> ts, sy >> ts)];
  const bool hflip = (tile & 0x4000) != 0;
  int col = sx & (tw - 1), row = sy & (tw - 1);
  if (hflip) col = tw - 1 - col;
  if (tile & 0x8000) row = tw - 1 - row;
  const uint32_t chr = ((tile & 0x3FFu) + (col >> 3) + ((row >> 3) << 4)) & 0x3FF;
  // With the flipped decoding byte (sx & 7) is the flipped column's pixel.
  const uint64_t row_px = ppu_char_row(ppu->mem.vram, char_base + chr * (bpp * 4) + (row & 7), bpp, hflip);
  return {tile, row_px >> (8 * (sx & 7))};
}

// Draws screen x [x, end) of a layer whose source x is screen x + dx and
// source row sy, one character row at a time: each row is decoded once and
// written over the pixels it covers where the layer may write (allowed).
// compare(tile) is the tile's compare value; capture, when set, is told of
// every pixel of every run (x, tile, pixel).
template <typename Compare, typename Capture>
void draw_character_runs(const Ppu* ppu, uint16_t* target, int layer, int bpp, bool big, int x, int end, int dx,
                         int sy, PpuWriteRange allowed, Compare compare, Capture capture) {
  const uint32_t char_base = ppu_char_base(ppu, layer);
  while (x < end) {
    const int sx = x + dx;
    const int count = std::min(8 - (sx & 7), end - x);
    const CharacterRun run = character_run(ppu, layer, bpp, big, char_base, sx, sy);
    capture(x, count, run);
    const int a = std::max(x, allowed.lo), b = std::min(x + count, allowed.hi);
    if (target != nullptr && a < b) {
      ppu_write_row(target + a + kPpuLineOrigin, run.pixels >> (8 * (a - x)), b - a, compare(run.tile));
    }
    x += count;
  }
}

// For drawers without a capture.
constexpr auto kNoCapture = [](int, int, const CharacterRun&) {};

}  // namespace

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high, uint16_t low) {
  if (!ppu_layer_enabled(ppu, layer, screen)) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, layer, y, screen);
  if (!apply_anchor_band(ppu, &spans, layer, y)) PpuApplyMarginGap(ppu, layer, &spans);
  draw_tiles<4>(ppu, target, y, layer, spans, high, low, true, true);
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high,
                                   uint16_t low) {
  if (!ppu_layer_enabled(ppu, layer, screen)) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, layer, y, screen);
  draw_tiles_mosaic<4>(ppu, target, y, layer, spans, high, low, true, true);
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high) {
  constexpr int kLayer = 2;
  if (!ppu_layer_enabled(ppu, kLayer, screen)) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, kLayer, y, screen);
  const int T = ppu->extra_total;
  const bool own_line = target == ppu_line(ppu, screen ? kPpuLineSub : kPpuLineMain);
  const int split = ppu->hud_split & 0x7F;
  if (own_line && y < split && T != 0 && ((ppu->hud_split & 0x80) || PpuSpansSingleUnmasked(&spans))) {
    edge_split_spans(&spans, ppu->hud_left_edge, ppu->hud_right_edge, T, T);
  } else {
    PpuApplyMarginGap(ppu, kLayer, &spans);
  }
  draw_tiles<2>(ppu, target, y, kLayer, spans, high, kDepthBg3Low, false, false);
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high) {
  constexpr int kLayer = 2;
  if (!ppu_layer_enabled(ppu, kLayer, screen)) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, kLayer, y, screen);
  draw_tiles_mosaic<2>(ppu, target, y, kLayer, spans, high, kDepthBg3Low, false, false);
}

void PpuDrawMixed4bppTile(Ppu* ppu, uint16_t* target, int layer, int shift, int x, int first_pixel, int count,
                          uint16_t live, uint16_t shadow, uint16_t high, uint16_t low, int sy) {
  const TileRow t = tile_row(ppu, layer, sy);
  const int native_left = WsShadowNativeLeft(layer), native_right = WsShadowNativeRight(layer);
  const uint64_t live_px = tile_pixels<4>(ppu, t, live), shadow_px = tile_pixels<4>(ppu, t, shadow);
  const uint16_t live_cmp = tile_compare<4>(live, high, low), shadow_cmp = tile_compare<4>(shadow, high, low);
  const PpuWriteRange allowed = ppu_enhancer_range(ppu, layer, shift);
  for (int j = 0; j < count; ++j) {
    const int xx = x + j;
    const bool native = xx >= native_left && xx < native_right;
    const uint8_t p = ppu_row_pixel(native ? live_px : shadow_px, first_pixel + j);
    const uint16_t cmp = native ? live_cmp : shadow_cmp;
    uint16_t& e = target[xx + kPpuLineOrigin];
    if (p == 0 || e >= cmp || xx < allowed.lo || xx >= allowed.hi) continue;
    e = static_cast<uint16_t>(cmp + p);
  }
}

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* target, int y, int screen, int layer, int bpp, uint16_t high,
                          uint16_t low, bool mosaic) {
  if (!ppu_layer_enabled(ppu, layer, screen)) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, layer, y, screen);
  const int hofs = ppu->regs.hofs[layer];
  const int sy = (mosaic ? ppu->mosaic_table[y & 255] : y) + ppu->regs.vofs[layer];
  const bool active = WsShadowLayerActive(layer);
  const uint32_t char_base = ppu_char_base(ppu, layer);
  const int pal_scale = bpp == 2 ? 4 : 16;
  const uint16_t* vram = ppu->mem.vram;
  auto compare = [=](uint16_t tile) {
    return static_cast<uint16_t>(((tile & 0x2000) ? high : low) + ((tile >> 10) & 7) * pal_scale);
  };
  PpuRowMemo memo;
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int end = spans.edges[i + 1];
    for (int x = spans.edges[i]; x < end;) {
      // Without mosaic and outside the shadow's margins: character rows.
      if (!mosaic && !(active && (x < 0 || x > 255))) {
        const int run_end = active ? std::min(end, 256) : end;
        draw_character_runs(ppu, target, layer, bpp, true, x, run_end, hofs, sy, kWholeLine, compare, kNoCapture);
        x = run_end;
        continue;
      }
      // Mosaic columns and shadow tiles: pixel by pixel.
      const int sx = (mosaic ? ppu->mosaic_table[std::clamp(x, 0, 255)] : x) + hofs;
      const uint32_t idx = ppu_tilemap_entry(ppu, layer, sx >> 4, sy >> 4);
      uint16_t tile = vram[idx];
      int col = sx & 15, row = sy & 15;
      if (active && (x < 0 || x > 255)) {
        tile = WsShadowTileDebug(layer, x, y, 1, sy, hofs, idx, tile);
        const int64_t cx = static_cast<int64_t>(x) + WsShadowWorldX(layer);
        if (cx >= 0) col = static_cast<int>(cx & 15);
        const int64_t cy = static_cast<int64_t>((sy - static_cast<int64_t>(WsShadowScrollY(layer))) & 1023) +
                           WsShadowPresentWorldY(layer);
        if (cy >= 0) row = static_cast<int>(cy & 15);
      }
      if (tile & 0x4000) col = 15 - col;
      if (tile & 0x8000) row = 15 - row;
      const uint32_t chr = ((tile & 0x3FFu) + (col >> 3) + ((row >> 3) << 4)) & 0x3FF;
      const uint8_t p = ppu_row_pixel(memo.get(vram, (char_base + chr * (bpp * 4) + (row & 7)) & 0x7FFF, bpp), col & 7);
      const uint16_t cmp = compare(tile);
      uint16_t& e = target[x + kPpuLineOrigin];
      if (p != 0 && e < cmp) e = static_cast<uint16_t>(cmp + p);
      ++x;
    }
  }
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int screen, int layer, uint16_t high, uint16_t low) {
  if (!ppu_layer_enabled(ppu, layer, screen)) return;
  uint16_t* target = ppu_line(ppu, screen ? kPpuLineSub : kPpuLineMain);
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, layer, y, screen);
  apply_anchor_band(ppu, &spans, layer, y);
  const bool big = (ppu->regs.bgmode >> (4 + layer)) & 1;
  const int mask = big ? 1023 : 511, shift = big ? 4 : 3, tw = big ? 16 : 8;
  const int hofs = ppu->regs.hofs[layer], vofs = ppu->regs.vofs[layer];
  const int hofs3 = ppu->regs.hofs[2], vofs3 = ppu->regs.vofs[2];
  const uint16_t valid_bit = static_cast<uint16_t>(0x2000 << layer);
  const CaptureRows cap = capture_rows(ppu, y, screen, layer);
  const bool capturing = cap.pixels != nullptr || cap.palettes != nullptr;
  auto capture = [&](int x, int count, const CharacterRun& run) {
    if (!capturing) return;
    for (int j = 0; j < count; ++j) capture_pixel(cap, x + j, run.tile, ppu_row_pixel(run.pixels, j));
  };
  auto compare = [=](uint16_t tile) { return tile_compare<4>(tile, high, low); };
  // Screen x below this reads the scroll registers: the first partial
  // column, which has no offset entries.
  const int first_column_end = 8 - (hofs & 7);
  const uint16_t* vram = ppu->mem.vram;
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int s = spans.shift[i];
    const int end = spans.edges[i + 1];
    const PpuWriteRange allowed = ppu_enhancer_range(ppu, layer, s);
    for (int x = spans.edges[i]; x < end;) {
      int h = hofs, v = vofs;
      int column_end = std::min(end, first_column_end);
      if (x >= first_column_end) {
        // One offset column: the pixels whose x + s + BGnHOFS share a tile
        // column of width tw take their scrolls from the same BG3 entries.
        const int xs = x + s;
        const int into_column = (xs + hofs) & (tw - 1);
        const int col = ((xs - into_column + hofs3 - 1) & mask) >> shift;
        const uint16_t hent = vram[ppu_tilemap_entry(ppu, 2, col, ((vofs3 - 1) & mask) >> shift)];
        const uint16_t vent = vram[ppu_tilemap_entry(ppu, 2, col, ((vofs3 + 7) & mask) >> shift)];
        if (vent & valid_bit) v = vent + 1;
        if (hent & valid_bit) h = (hent & 0xFFF8) | (hofs & 7);
        column_end = std::min(end, x + tw - into_column);
      }
      // h keeps BGnHOFS's low three bits, so character edges of the layer
      // fall on the offset columns' 8-pixel edges.
      draw_character_runs(ppu, target, layer, 4, big, x, column_end, s + h, y + v, allowed, compare, capture);
      x = column_end;
    }
  }
}

void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int screen, int layer) {
  if (!ppu_layer_enabled(ppu, layer, screen)) return;
  const CaptureRows cap = capture_rows(ppu, y, screen, layer);
  if (cap.pixels == nullptr && cap.palettes == nullptr) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, layer, y, screen);
  const bool big = (ppu->regs.bgmode >> (4 + layer)) & 1;
  const int hofs = ppu->regs.hofs[layer], sy = y + ppu->regs.vofs[layer];
  auto capture = [&](int x, int count, const CharacterRun& run) {
    for (int j = 0; j < count; ++j) capture_pixel(cap, x + j, run.tile, ppu_row_pixel(run.pixels, j));
  };
  auto no_compare = [](uint16_t) { return uint16_t{0}; };
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    const int end = std::min<int>(spans.edges[i + 1], 256);
    const int x = std::max<int>(spans.edges[i], 0);
    draw_character_runs(ppu, nullptr, layer, 4, big, x, end, hofs, sy, kWholeLine, no_compare, capture);
  }
}

// ---- Mode 3 BG1, 8-bit colour ----

void PpuDrawMode3Bg1(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high, uint16_t low) {
  if (!ppu_layer_enabled(ppu, 0, screen)) return;
  PpuWindowSpans spans;
  layer_spans(ppu, &spans, 0, y, screen);
  const bool big = (ppu->regs.bgmode & 0x10) != 0;
  const int sy = y + ppu->regs.vofs[0];
  const int hofs = ppu->regs.hofs[0];
  // The colour is the 8-bit pixel itself: no palette in the compare value.
  auto compare = [=](uint16_t tile) { return (tile & 0x2000) ? high : low; };
  for (int i = 0; i < spans.count; ++i) {
    if ((spans.mask >> i) & 1) continue;
    draw_character_runs(ppu, target, 0, 8, big, spans.edges[i], spans.edges[i + 1], hofs + spans.shift[i], sy,
                        kWholeLine, compare, kNoCapture);
  }
}
