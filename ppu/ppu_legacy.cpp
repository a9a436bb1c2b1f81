// Per-pixel line path: for every x the layers are visited front to back in
// the console's order for the current mode until one has an opaque pixel.
// Covers every background mode; knows no margin policy beyond anchor bands.
//
// A line is resolved a layer at a time: each background layer's pixels of
// the line (character rows decoded once per eight pixels), the sprite line
// and the window tests become entries ranked by the mode's front-to-back
// order, and the front-most opaque entry of a pixel is the largest one.
// ppu_resolve_pixel is the same resolution over a one-pixel span.
#include <algorithm>
#include <array>
#include <climits>

#include "ppu/ppu_pixels.h"
#include "ppu/ppu_render.h"

namespace {

constexpr int kObj = 4;
constexpr int kAny = -1;
constexpr int kBackdrop = 5;

struct LayerRef {
  int8_t layer;  // 0-3 BG1-BG4, 4 sprites
  int8_t priority;
};

// Rows 0-7: BGMODE 0-7; row 8: mode 1 with BG3 priority; row 9: mode 7 EXTBG.
constexpr uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};
constexpr LayerRef layers_per_mode[10][12] = {
    {{kObj, 3}, {0, 1}, {1, 1}, {kObj, 2}, {0, 0}, {1, 0}, {kObj, 1}, {2, 1}, {3, 1}, {kObj, 0}, {2, 0}, {3, 0}},
    {{kObj, 3}, {0, 1}, {1, 1}, {kObj, 2}, {0, 0}, {1, 0}, {kObj, 1}, {2, 1}, {kObj, 0}, {2, 0}},
    {{kObj, 3}, {0, 1}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, 0}, {kObj, 0}, {1, 0}},
    {{kObj, 3}, {0, 1}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, 0}, {kObj, 0}, {1, 0}},
    {{kObj, 3}, {0, 1}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, 0}, {kObj, 0}, {1, 0}},
    {{kObj, 3}, {0, 1}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, 0}, {kObj, 0}, {1, 0}},
    {{kObj, 3}, {0, 1}, {kObj, 2}, {kObj, 1}, {0, 0}, {kObj, 0}},
    {{kObj, 3}, {kObj, 2}, {kObj, 1}, {0, kAny}, {kObj, 0}},
    {{2, 1}, {kObj, 3}, {0, 1}, {1, 1}, {kObj, 2}, {0, 0}, {1, 0}, {kObj, 1}, {kObj, 0}, {2, 0}},
    {{kObj, 3}, {kObj, 2}, {1, 1}, {kObj, 1}, {0, kAny}, {kObj, 0}, {1, 0}},
};
// Bit depth of BG1-BG4 per row: 5 no layer, 7 mode-7 EXTBG layer, 8 eight bits or mode 7.
constexpr uint8_t bit_depths_per_mode[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 5}, {4, 4, 5, 5}, {8, 4, 5, 5}, {8, 2, 5, 5},
    {4, 2, 5, 5}, {4, 5, 5, 5}, {8, 5, 5, 5}, {4, 4, 2, 5}, {8, 7, 5, 5},
};

// Rank of each entry of a row: its count from the back (1 the rearmost, 0
// the backdrop), by background layer and tile priority bit and by sprite
// priority.
struct RowRanks {
  uint8_t bg[4][2];
  uint8_t obj[4];
};
constexpr std::array<RowRanks, 10> make_ranks() {
  std::array<RowRanks, 10> ranks{};
  for (int row = 0; row < 10; ++row) {
    const int n = layer_count_per_mode[row];
    for (int i = 0; i < n; ++i) {
      const LayerRef e = layers_per_mode[row][i];
      const auto rank = static_cast<uint8_t>(n - i);
      if (e.layer == kObj) {
        ranks[row].obj[e.priority] = rank;
      } else if (e.priority == kAny) {
        ranks[row].bg[e.layer][0] = ranks[row].bg[e.layer][1] = rank;
      } else {
        ranks[row].bg[e.layer][e.priority] = rank;
      }
    }
  }
  return ranks;
}
constexpr std::array<RowRanks, 10> kRanks = make_ranks();

int mode_row(const PpuRegisters& r) {
  const int mode = r.bgmode & 7;
  if (mode == 1 && (r.bgmode & 8)) return 8;
  if (mode == 7 && (r.setini & 0x40)) return 9;
  return mode;
}

int floor_div(int a, int b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }

// An entry of a resolved line: the rank of its layer and priority (bits
// 11-14, 0 the backdrop), and its colour: a CGRAM index in bits 0-7, or
// for a direct-colour layer the pixel in bits 0-7 and the palette in bits
// 8-10. 0 is a transparent pixel. Entries stay below $8000, so that they
// compare as signed 16-bit lanes.
constexpr int kRankShift = 11;

constexpr uint16_t rank_key(int rank) { return static_cast<uint16_t>(rank << kRankShift); }

uint32_t direct_colour(uint32_t p, uint32_t q) {
  const uint32_t r = ((p & 7) << 2) | ((q & 1) << 1), g = (((p >> 3) & 7) << 2) | (q & 2);
  const uint32_t b = (((p >> 6) & 3) << 3) | (q & 4);
  return r | (g << 5) | (b << 10);
}

// Window result by inside window 1 (bit 0 of the index) and inside window 2
// (bit 1), before the invert bits: bit i of the returned table.
uint8_t window_table(const PpuRegisters& r, int layer) {
  const int bits = (r.wsel[layer >> 1] >> (4 * (layer & 1))) & 15;
  const int logic = (layer < 4 ? (r.wbglog >> (2 * layer)) : (r.wobjlog >> (2 * (layer - 4)))) & 3;
  const bool en1 = bits & 2, en2 = bits & 8;
  uint8_t table = 0;
  for (int i = 0; i < 4; ++i) {
    const bool in1 = ((i & 1) != 0) != ((bits & 1) != 0);
    const bool in2 = ((i & 2) != 0) != ((bits & 4) != 0);
    bool in = false;
    if (en1 && !en2) {
      in = in1;
    } else if (en2 && !en1) {
      in = in2;
    } else if (en1) {
      static constexpr bool kLogic[4][4] = {{0, 1, 1, 1}, {0, 0, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}};
      in = kLogic[logic][(in1 ? 1 : 0) | (in2 ? 2 : 0)];
    }
    table = static_cast<uint8_t>(table | (in ? 1 << i : 0));
  }
  return table;
}

int window_index(const PpuRegisters& r, int x) {
  return ((x >= r.wh[0] && x <= r.wh[1]) ? 1 : 0) | ((x >= r.wh[2] && x <= r.wh[3]) ? 2 : 0);
}

// Splits [x0, x1) where the window test can change (at WH0, WH1 + 1, WH2
// and WH3 + 1): edges[0] = x0 < edges[1] < ... < edges[n] = x1; returns n.
int window_edges(const PpuRegisters& r, int x0, int x1, int edges[6]) {
  int at[4] = {r.wh[0], r.wh[1] + 1, r.wh[2], r.wh[3] + 1};
  std::sort(at, at + 4);
  int n = 0;
  edges[0] = x0;
  for (const int x : at) {
    if (x > edges[n] && x < x1) edges[++n] = x;
  }
  edges[++n] = x1;
  return n;
}

// The first anchor band slot of layer l holding line y, or -1.
int anchor_slot(const Ppu* ppu, int l, int y) {
  for (int slot = 0; slot < 2; ++slot) {
    const int i = slot * 4 + l;
    if (ppu_in_band(ppu->anchor_first[i], ppu->anchor_end[i], y) && ppu->anchor_left[i] < ppu->anchor_right[i]) {
      return slot;
    }
  }
  return -1;
}

// What one line shares between its layers, its screens and its pixels.
struct LineSetup {
  const Ppu* ppu;
  int y;
  int mode;
  int row;
  uint8_t enabled[2];   // TM, TS and the debug layer mask
  uint8_t windowed[2];  // TMW, TSW
  int anchor[4];        // anchor slot of each background layer on this line, -1 none
  uint8_t window[6];    // window_table of each layer
  // By rank * 2 + (colour index below 192): the entry's source (0-3 BG1-BG4,
  // 4 sprite with palette 4-7, 5 backdrop, 6 sprite with palette 0-3).
  uint8_t source[32];
  uint16_t direct_ranks;  // bit per rank whose colour is direct
};

LineSetup line_setup(const Ppu* ppu, int y) {
  const PpuRegisters& r = ppu->regs;
  LineSetup s;
  s.ppu = ppu;
  s.y = y;
  s.mode = r.bgmode & 7;
  s.row = mode_row(r);
  s.enabled[0] = r.tm & g_vexa_ppu_dbg_layer_mask;
  s.enabled[1] = r.ts & g_vexa_ppu_dbg_layer_mask;
  s.windowed[0] = r.tmw;
  s.windowed[1] = r.tsw;
  // Anchor bands apply outside mode 7 while a margin is drawn.
  const bool anchors = s.mode != 7 && (ppu->extra_left != 0 || ppu->extra_right != 0);
  for (int l = 0; l < 4; ++l) s.anchor[l] = anchors ? anchor_slot(ppu, l, y) : -1;
  for (int l = 0; l < 6; ++l) s.window[l] = window_table(r, l);
  const RowRanks& ranks = kRanks[s.row];
  std::fill(s.source, s.source + 32, static_cast<uint8_t>(kBackdrop));
  s.direct_ranks = 0;
  for (int l = 0; l < 4; ++l) {
    // Direct colour: an 8-bit layer with CGWSEL bit 0.
    const bool direct = (r.cgwsel & 1) != 0 && bit_depths_per_mode[s.row][l] == 8;
    for (const int rank : ranks.bg[l]) {
      if (rank == 0) continue;
      s.source[2 * rank] = s.source[2 * rank + 1] = static_cast<uint8_t>(l);
      if (direct) s.direct_ranks = static_cast<uint16_t>(s.direct_ranks | 1 << rank);
    }
  }
  for (const int rank : ranks.obj) {
    s.source[2 * rank] = 4;
    s.source[2 * rank + 1] = 6;
  }
  return s;
}

int entry_source(const LineSetup& s, uint32_t e) {
  return s.source[((e >> kRankShift) << 1) | ((e & 0xFF) < 192 ? 1 : 0)];
}

// The BGR555 colour of an entry.
uint32_t entry_colour(const LineSetup& s, uint32_t e) {
  if ((s.direct_ranks >> (e >> kRankShift)) & 1) return direct_colour(e & 0xFF, (e >> 8) & 7);
  return s.ppu->mem.cgram[e & 0xFF] & 0x7FFFu;
}

// Anchor bands only apply to a layer whose window is off on the screen.
int anchor_on_screen(const LineSetup& s, int l, int screen) {
  return ((s.windowed[screen] >> l) & 1) ? -1 : s.anchor[l];
}

// Whether background layer l draws the same pixels on both screens.
bool same_on_both_screens(const LineSetup& s, int l) {
  if (s.mode == 5 || s.mode == 6) return false;  // hi-res: the screens take alternate columns
  return anchor_on_screen(s, l, 0) == anchor_on_screen(s, l, 1);
}

// Anchor bands: which source column screen x reads, or false for a gap.
bool anchor_column(const Ppu* ppu, int i, int x, int* u) {
  const int left = ppu->anchor_left[i], right = ppu->anchor_right[i];
  const int el = ppu->extra_left, er = ppu->extra_right;
  if (x < left - el) {
    *u = x + el;
  } else if (x < left) {
    return false;
  } else if (x >= right && x < right + er) {
    return false;
  } else if (x >= right + er) {
    *u = x - er;
  }
  return true;
}

// The tile column of layer l (0 or 1) that screen x lies in for
// offset-per-tile, INT_MIN left of the first whole column.
int offset_column(const PpuRegisters& r, int l, int x) {
  const int tw = ((r.bgmode >> (4 + l)) & 1) ? 16 : 8;
  const int hofs = r.hofs[l];
  if (x < 8 - (hofs & 7)) return INT_MIN;
  return x - ((x + hofs) & (tw - 1));
}

// Offset-per-tile scrolls of layer l (0 or 1) for the tile column starting
// at column_start (screen x), from the BG3 tilemap.
void offset_per_tile(const Ppu* ppu, int l, int column_start, int* h, int* v) {
  const PpuRegisters& r = ppu->regs;
  *h = r.hofs[l];
  *v = r.vofs[l];
  if (column_start == INT_MIN) return;
  const int mode = r.bgmode & 7;
  const bool big = (r.bgmode >> (4 + l)) & 1;
  const int mask = big ? 1023 : 511, shift = big ? 4 : 3;
  const int hofs = r.hofs[l];
  const int col = ((column_start + r.hofs[2] - 1) & mask) >> shift;
  const uint16_t valid = static_cast<uint16_t>(0x2000 << l);
  auto bg3_entry = [&](int sy) { return ppu->mem.vram[ppu_tilemap_entry(ppu, 2, col, (sy & mask) >> shift)]; };
  const uint16_t hent = bg3_entry(r.vofs[2] - 1);
  if (mode == 4) {
    if ((hent & valid) == 0) return;
    if (hent & 0x8000) {
      *v = hent + 1;
    } else {
      *h = (hent & 0xFFF8) | (hofs & 7);
    }
    return;
  }
  const uint16_t vent = bg3_entry(r.vofs[2] + 7);
  if (vent & valid) *v = vent + 1;
  if (hent & valid) *h = (hent & 0xFFF8) | (hofs & 7);
}

// A background layer's character rows on one line: the row at a source
// position, and the entries of its pixels.
struct CharRows {
  const Ppu* ppu;
  int l;
  int depth;
  int wshift, hshift, wmask, hmask;
  uint32_t char_base;
  uint16_t keys[2];    // rank key by tile priority bit
  uint32_t mult, add;  // colour index = pixel + palette * mult + add
  bool direct;
  // The row last fetched (tile, column within the tile and row), and what
  // turns its pixels into entries: ((pixel + base) & 0xFF) | bits.
  bool hflip = false;
  uint32_t addr = 0;
  uint16_t base = 0, bits = 0;

  template <int kDepth>
  [[gnu::always_inline]] void fetch(int sx, int sy) {
    const uint16_t tile = ppu->mem.vram[ppu_tilemap_entry(ppu, l, sx >> wshift, sy >> hshift)];
    int cx = sx & wmask, cy = sy & hmask;
    hflip = (tile & 0x4000) != 0;
    if (hflip) cx = wmask - cx;
    if (tile & 0x8000) cy = hmask - cy;
    const uint32_t chr = ((tile & 0x3FFu) + (cx >> 3) + 16u * (cy >> 3)) & 0x3FF;
    addr = char_base + chr * ((kDepth != 0 ? kDepth : depth) * 4u) + (cy & 7);
    const uint32_t palette = (tile >> 10) & 7;
    bits = keys[(tile >> 13) & 1];
    if (direct) {
      base = 0;
      bits = static_cast<uint16_t>(bits | (palette << 8));
    } else {
      base = static_cast<uint16_t>(palette * mult + add);
    }
  }

  // Entries of the whole row: lane j for source column j.
  template <int kDepth>
  PpuEntries8 entries8() const {
    const PpuEntries8 p = ppu_char_row8(ppu->mem.vram, addr, kDepth, hflip);
    return (((p + base) & 0xFF) | bits) & (p != 0);
  }
};

// Source columns that follow screen x (no anchor band, mosaic, hi-res or
// offset-per-tile): one character row per eight columns, written whole from
// the row's first column, so that out[] needs seven entries of room on
// either side of [x0, x1).
template <int kDepth>
void plain_span(CharRows& rows, int h, int sy, int x0, int x1, uint16_t* __restrict out) {
  for (int x = x0 - ((x0 + h) & 7); x < x1; x += 8) {
    rows.fetch<kDepth>(x + h, sy);
    ppu_store8(out + x, rows.entries8<kDepth>());
  }
}

// Entries of background layer l (not mode 7) on a screen for x in [x0, x1);
// out[x] is screen x.
void background_span(const LineSetup& s, int l, int screen, int x0, int x1, uint16_t* out) {
  const Ppu* ppu = s.ppu;
  const PpuRegisters& r = ppu->regs;
  const int mode = s.mode;
  const RowRanks& ranks = kRanks[s.row];
  CharRows rows{ppu, l, bit_depths_per_mode[s.row][l]};
  const int depth = rows.depth;
  rows.keys[0] = rank_key(ranks.bg[l][0]);
  rows.keys[1] = rank_key(ranks.bg[l][1]);
  rows.direct = depth == 8 && (r.cgwsel & 1);
  rows.mult = depth == 2 ? 4 : depth == 4 ? 16 : 0;
  rows.add = depth == 2 && mode == 0 ? 32u * l : 0u;
  rows.char_base = ppu_char_base(ppu, l);
  const int anchor = anchor_on_screen(s, l, screen);
  const bool mos = ((r.mosaic >> l) & 1) != 0;
  const int size = mos && (r.mosaic >> 4) != 0 ? (r.mosaic >> 4) + 1 : 0;
  int line = s.y;
  if (size != 0) line = s.y - ppu_floor_mod(s.y - ppu->mosaic_start_line, size);
  const bool opt = (mode == 2 || mode == 4 || mode == 6) && l < 2;
  const bool hires = mode == 5 || mode == 6;
  int column_add = 0;
  if (hires) {
    column_add = (screen == 0 && !mos) ? 1 : 0;
    if (r.setini & 1) line = 2 * line + ((ppu->frame_field == 0 && !mos) ? 1 : 0);
  }
  const bool big = (r.bgmode >> (4 + l)) & 1;
  // In modes 5 and 6 a tile is 16 pixels wide whatever its size bit, as the
  // console draws them; the size bit then sets only the tile's height.
  rows.wshift = (big || hires) ? 4 : 3;
  rows.hshift = big ? 4 : 3;
  rows.wmask = (1 << rows.wshift) - 1;
  rows.hmask = (1 << rows.hshift) - 1;

  if (anchor < 0 && size == 0 && !opt && !hires) {
    const int h = r.hofs[l], sy = line + r.vofs[l];
    if (depth == 2) {
      plain_span<2>(rows, h, sy, x0, x1, out);
    } else if (depth == 4) {
      plain_span<4>(rows, h, sy, x0, x1, out);
    } else {
      plain_span<8>(rows, h, sy, x0, x1, out);
    }
    return;
  }

  int fetched_block = INT_MIN, fetched_sy = INT_MIN, opt_column = INT_MIN + 1;
  uint64_t pixels = 0;  // the fetched row, byte j for source column j
  int h = r.hofs[l], v = r.vofs[l];
  for (int x = x0; x < x1; ++x) {
    int u = x;
    if (anchor >= 0 && !anchor_column(ppu, anchor * 4 + l, x, &u)) {
      out[x] = 0;
      continue;
    }
    if (size != 0) u = size * floor_div(u, size);
    if (opt) {
      // The scrolls of the tile column x lies in (screen x, not the source).
      const int column = offset_column(r, l, x);
      if (column != opt_column) {
        opt_column = column;
        offset_per_tile(ppu, l, column, &h, &v);
      }
    }
    const int sx = hires ? 2 * (u + h) + column_add : u + h;
    const int sy = line + v;
    if ((sx >> 3) != fetched_block || sy != fetched_sy) {
      rows.fetch<0>(sx, sy);
      pixels = ppu_char_row(ppu->mem.vram, rows.addr, depth, rows.hflip);
      fetched_block = sx >> 3;
      fetched_sy = sy;
    }
    const uint32_t p = static_cast<uint8_t>(pixels >> (8 * (sx & 7)));
    out[x] = p == 0 ? 0 : static_cast<uint16_t>(((p + rows.base) & 0xFF) | rows.bits);
  }
}

// Entries of the mode-7 layers: BG1, and BG2 of EXTBG whose pixel bit 7 is
// its priority.
void mode7_span(const LineSetup& s, int l, int x0, int x1, uint16_t* out) {
  const Ppu* ppu = s.ppu;
  const PpuRegisters& r = ppu->regs;
  const bool extbg = bit_depths_per_mode[s.row][l] == 7;
  const RowRanks& ranks = kRanks[s.row];
  const uint16_t keys[2] = {rank_key(ranks.bg[l][0]), rank_key(ranks.bg[l][1])};
  const bool mos = ((r.mosaic >> l) & 1) != 0;
  const int size = mos && (r.mosaic >> 4) != 0 ? (r.mosaic >> 4) + 1 : 0;
  const bool flip = (r.m7sel & 1) != 0;
  const int32_t a = r.m7[0], c = r.m7[2];
  for (int x = x0; x < x1; ++x) {
    int u = x;
    if (size != 0) u = size * floor_div(u, size);
    const int uu = flip ? 255 - u : u;
    uint32_t p = PpuMode7Pixel(ppu, ppu->mode7_origin_x + uu * a, ppu->mode7_origin_y + uu * c);
    uint16_t key = keys[0];
    if (extbg) {
      key = keys[p >> 7];
      p &= 0x7F;
    }
    out[x] = p == 0 ? 0 : static_cast<uint16_t>(key | p);
  }
}

// Working lines of one line's resolution, each indexed by screen x (the
// pointers sit at kPpuLineOrigin, with room for whole character rows on
// either side). Filled on first use.
constexpr int kRoom = 8;
constexpr int kWorkEntries = kPpuLineEntries + 2 * kRoom;
struct LineScratch {
  uint16_t bg_lines[4][2][kWorkEntries];  // by layer and screen (0 for both)
  uint16_t obj_line[kWorkEntries];
  uint16_t keep_lines[5][kWorkEntries];  // $FFFF outside the layer's window, 0 inside
  uint8_t bg_ready[4] = {};              // bit per screen slot
  bool obj_ready = false;
  uint8_t keep_ready = 0;
};

uint16_t* at_origin(uint16_t* line) { return line + kRoom + kPpuLineOrigin; }

// out[x] := value for x in [x0, x1).
void fill_span(uint16_t* out, int x0, int x1, uint16_t value) {
  int x = x0;
  for (; x + 8 <= x1; x += 8) ppu_store8(out + x, PpuEntries8{} + value);
  for (; x < x1; ++x) out[x] = value;
}

const uint16_t* background_entries(const LineSetup& s, LineScratch& scratch, int l, int screen, int x0, int x1) {
  const int slot = same_on_both_screens(s, l) ? 0 : screen;
  uint16_t* out = at_origin(scratch.bg_lines[l][slot]);
  if ((scratch.bg_ready[l] >> slot) & 1) return out;
  scratch.bg_ready[l] = static_cast<uint8_t>(scratch.bg_ready[l] | (1 << slot));
  if (s.mode == 7) {
    mode7_span(s, l, x0, x1, out);
  } else {
    background_span(s, l, screen, x0, x1, out);
  }
  return out;
}

const uint16_t* sprite_entries(const LineSetup& s, LineScratch& scratch, int x0, int x1) {
  uint16_t* out = at_origin(scratch.obj_line);
  if (scratch.obj_ready) return out;
  scratch.obj_ready = true;
  // The sprite line entry counts when its depth nibble is priority * 4 + 2.
  uint16_t keys[4];
  for (int p = 0; p < 4; ++p) keys[p] = rank_key(kRanks[s.row].obj[p]);
  const uint16_t* sprites = s.ppu->lines[kPpuLineSprites] + kPpuLineOrigin;
  int x = x0;
  for (; x + 8 <= x1; x += 8) {
    const PpuEntries8 e = ppu_load8(sprites + x);
    const PpuEntries8 depth = e >> 12;
    PpuEntries8 key = {};
    for (int p = 0; p < 4; ++p) key |= (PpuEntries8)(depth == static_cast<uint16_t>(p * 4 + 2)) & keys[p];
    ppu_store8(out + x, (key | (e & 0xFF)) & (key != 0));
  }
  for (; x < x1; ++x) {
    const int depth = sprites[x] >> 12;
    out[x] = (depth & 3) == 2 ? static_cast<uint16_t>(keys[depth >> 2] | (sprites[x] & 0xFF)) : 0;
  }
  return out;
}

const uint16_t* keep_entries(const LineSetup& s, LineScratch& scratch, int l, int x0, int x1) {
  uint16_t* out = at_origin(scratch.keep_lines[l]);
  if ((scratch.keep_ready >> l) & 1) return out;
  scratch.keep_ready = static_cast<uint8_t>(scratch.keep_ready | (1 << l));
  int edges[6];
  const int spans = window_edges(s.ppu->regs, x0, x1, edges);
  for (int i = 0; i < spans; ++i) {
    const bool inside = ((s.window[l] >> window_index(s.ppu->regs, edges[i])) & 1) != 0;
    fill_span(out, edges[i], edges[i + 1], inside ? 0 : 0xFFFF);
  }
  return out;
}

// out[x] := max(out[x], in[x] & keep[x]) for x in [x0, x1).
template <bool kKeep>
void merge_span(uint16_t* __restrict out, const uint16_t* in, const uint16_t* keep, int x0, int x1) {
  typedef int16_t Signed8 __attribute__((vector_size(16)));
  int x = x0;
  for (; x + 8 <= x1; x += 8) {
    PpuEntries8 e = ppu_load8(in + x);
    if constexpr (kKeep) e &= ppu_load8(keep + x);
    const PpuEntries8 cur = ppu_load8(out + x);
    const auto take = reinterpret_cast<PpuEntries8>(reinterpret_cast<Signed8>(e) > reinterpret_cast<Signed8>(cur));
    ppu_store8(out + x, (e & take) | (cur & ~take));
  }
  for (; x < x1; ++x) out[x] = std::max(out[x], kKeep ? static_cast<uint16_t>(in[x] & keep[x]) : in[x]);
}

// The front-most opaque entry of a screen for x in [x0, x1), the backdrop
// (0) where there is none.
void resolve_span(const LineSetup& s, LineScratch& scratch, int screen, int x0, int x1, uint16_t* __restrict out) {
  fill_span(out, x0, x1, 0);
  const uint8_t enabled = s.enabled[screen];
  for (int l = 0; l <= kObj; ++l) {
    if (((enabled >> l) & 1) == 0 || (l < kObj && bit_depths_per_mode[s.row][l] == 5)) continue;
    const uint16_t* in =
        l == kObj ? sprite_entries(s, scratch, x0, x1) : background_entries(s, scratch, l, screen, x0, x1);
    if ((s.windowed[screen] >> l) & 1) {
      merge_span<true>(out, in, keep_entries(s, scratch, l, x0, x1), x0, x1);
    } else {
      merge_span<false>(out, in, nullptr, x0, x1);
    }
  }
}

// What the colour math of a line needs, fixed for the whole line.
struct LineMath {
  const LineSetup* setup;
  const uint32_t* colour;        // host pixel of each CGRAM colour without math (Ppu::host_colour)
  const uint32_t* spread;        // each CGRAM colour, spread (Ppu::host_spread)
  const uint32_t (*parts)[128];  // brightness tables as host pixel parts (Ppu::bright_parts)
  uint32_t fixed;                // fixed colour, spread
  uint32_t table;                // 64 when the math halves (the half tables), else 0
  uint32_t takes[32];            // by rank * 2 + (index below 192): all ones where CGADSUB takes the source
};

// Host pixels of screen x in [x0, x1), a span of one colour window state,
// from the resolved main (and sub) screen. keep_mask is 0 where the span
// clips the main colour to black, math_mask 0 where it prevents math. Every
// other choice is a mask, so that no pixel waits on a mispredicted branch:
// main + other or main - other (clamped) where the source takes part. The
// other operand is the fixed colour, or with kUseSub the sub screen's
// colour, where its backdrop means the fixed colour without halving.
// kDirect: the line has direct-colour entries.
template <bool kMath, bool kSubtract, bool kUseSub, bool kDirect>
void compose_span(const LineMath& m, const uint16_t* main, const uint16_t* sub, int x0, int x1, uint32_t keep_mask,
                  uint32_t math_mask, uint32_t* __restrict dst) {
  const uint32_t* red = m.parts[0];
  const uint32_t* green = m.parts[1];
  const uint32_t* blue = m.parts[2];
  const uint16_t direct_ranks = m.setup->direct_ranks;
  auto spread_of = [&](uint16_t e) {
    if constexpr (kDirect) {
      if ((direct_ranks >> (e >> kRankShift)) & 1) return ppu_spread_rgb(direct_colour(e & 0xFF, (e >> 8) & 7));
    }
    return m.spread[e & 0xFF];
  };
  for (int x = x0; x < x1; ++x) {
    const uint16_t e = main[x];
    const uint32_t a = spread_of(e) & keep_mask;
    uint32_t plain;
    if constexpr (kDirect) {
      plain = red[a & 63] | green[(a >> 10) & 63] | blue[(a >> 20) & 63];
    } else {
      plain = m.colour[e & 0xFF] & keep_mask;
    }
    if constexpr (!kMath) {
      dst[x] = plain;
    } else {
      uint32_t other = m.fixed, table = m.table;
      if constexpr (kUseSub) {
        const uint16_t o = sub[x];
        const uint32_t shows = 0u - static_cast<uint32_t>(o >= rank_key(1));  // all ones unless the backdrop
        other = (spread_of(o) & shows) | (m.fixed & ~shows);
        table &= shows;
      }
      const uint32_t sum = kSubtract ? ppu_subtract_clamped(a, other) : a + other;
      const uint32_t mixed =
          red[table + (sum & 63)] | green[table + ((sum >> 10) & 63)] | blue[table + ((sum >> 20) & 63)];
      const uint32_t takes = m.takes[((e >> kRankShift) << 1) | ((e & 0xFF) < 192 ? 1 : 0)] & math_mask;
      dst[x] = (mixed & takes) | (plain & ~takes);
    }
  }
}

using ComposeSpan = void (*)(const LineMath&, const uint16_t*, const uint16_t*, int, int, uint32_t, uint32_t,
                             uint32_t*);

template <bool kDirect>
ComposeSpan compose_span_for(bool math, bool subtract, bool use_sub) {
  if (!math) return compose_span<false, false, false, kDirect>;
  if (subtract) return use_sub ? compose_span<true, true, true, kDirect> : compose_span<true, true, false, kDirect>;
  return use_sub ? compose_span<true, false, true, kDirect> : compose_span<true, false, false, kDirect>;
}

}  // namespace

int ppu_window_contains(const Ppu* ppu, int layer, int x) {
  return (window_table(ppu->regs, layer) >> window_index(ppu->regs, x)) & 1;
}

int ppu_resolve_pixel(Ppu* ppu, int x, int y, int screen, int* r, int* g, int* b) {
  const LineSetup s = line_setup(ppu, y);
  LineScratch scratch;
  uint16_t line[kWorkEntries];
  uint16_t* out = at_origin(line);
  resolve_span(s, scratch, screen, x, x + 1, out);
  const uint32_t c = entry_colour(s, out[x]);
  *r = static_cast<int>(c & 31);
  *g = static_cast<int>((c >> 5) & 31);
  *b = static_cast<int>((c >> 10) & 31);
  return entry_source(s, out[x]);
}

void ppu_legacy_mode7_origin(Ppu* ppu, int y) {
  const PpuRegisters& regs = ppu->regs;
  if ((regs.bgmode & 7) != 7) return;
  int v = y;
  if ((regs.mosaic & 1) && (regs.mosaic >> 4) != 0) {
    const int size = (regs.mosaic >> 4) + 1;
    v = y - ppu_floor_mod(y - ppu->mosaic_start_line, size);
  }
  if (regs.m7sel & 2) v = 255 - v;
  PpuMode7Origin(ppu, v, &ppu->mode7_origin_x, &ppu->mode7_origin_y);
}

void ppu_draw_whole_line_legacy(Ppu* ppu, int y) {
  const PpuRegisters& regs = ppu->regs;
  ppu_legacy_mode7_origin(ppu, y);
  const int T = ppu->extra_total;
  const int x_first = -ppu->extra_left, x_end = 256 + ppu->extra_right;
  uint32_t row[kPpuLineEntries];
  if (regs.inidisp & 0x80) {  // forced blank
    std::fill(row + x_first + T, row + x_end + T, 0u);
    PpuEmitRow(ppu, y, row, x_first + T, x_end + T);
    return;
  }

  const int clip = regs.cgwsel >> 6, prevent = (regs.cgwsel >> 4) & 3;
  const uint32_t takes_math = regs.cgadsub & 0x3F;  // by source 0-5
  const bool math = takes_math != 0 && prevent != 3;
  const bool use_sub = math && (regs.cgwsel & 2) != 0;
  const LineSetup s = line_setup(ppu, y);
  LineScratch scratch;
  uint16_t main_line[kWorkEntries], sub_line[kWorkEntries];
  uint16_t* main = at_origin(main_line);
  uint16_t* sub = at_origin(sub_line);
  resolve_span(s, scratch, 0, x_first, x_end, main);
  if (use_sub) resolve_span(s, scratch, 1, x_first, x_end, sub);

  PpuRefreshHostColours(ppu);
  LineMath m;
  m.setup = &s;
  m.colour = ppu->host_colour;
  m.spread = ppu->host_spread;
  m.parts = ppu->bright_parts;
  m.fixed = ppu_spread_rgb(regs.coldata & 0x7FFF);
  m.table = (regs.cgadsub & 0x40) ? 64 : 0;
  for (int slot = 0; slot < 32; ++slot) m.takes[slot] = ((takes_math >> s.source[slot]) & 1) ? ~0u : 0u;
  const bool subtract = (regs.cgadsub & 0x80) != 0;
  const ComposeSpan span = s.direct_ranks != 0 ? compose_span_for<true>(math, subtract, use_sub)
                                               : compose_span_for<false>(math, subtract, use_sub);
  int edges[6];
  const int spans = window_edges(regs, x_first, x_end, edges);
  for (int i = 0; i < spans; ++i) {
    // Clip to black, and prevent math: 3 always, 2 inside the colour window, 1 outside.
    const bool w = ((s.window[5] >> window_index(regs, edges[i])) & 1) != 0;
    const uint32_t keep = (clip == 3 || (clip == 2 && w) || (clip == 1 && !w)) ? 0u : ~0u;
    const uint32_t math_mask = (prevent == 3 || (prevent == 2 && w) || (prevent == 1 && !w)) ? 0u : ~0u;
    span(m, main, sub, edges[i], edges[i + 1], keep, math_mask, row + T);
  }
  PpuEmitRow(ppu, y, row, x_first + T, x_end + T);
}
