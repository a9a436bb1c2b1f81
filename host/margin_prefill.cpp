// Margin prefill and boundary repair.
//
// Two passes, west then east, over the margin columns of the terrain layer
// (31 rows each, one above the view). Each cell gets the decoded map tile,
// or the blank tile where the map has none; beyond the native edge's group
// of four columns, vertical levels may replace it by a wall continuation or
// an adjacency walk, and the known seams by their donor cells. The tile is
// then forced into the terrain layer's shadow.
#include "host/margin_prefill.h"

#include <algorithm>

#include "host/env_switch.h"
#include "host/frame_composer.h"
#include "host/terrain_calibration.h"
#include "host/terrain_decode.h"
#include "host/terrain_wram.h"
#include "host/ws_trace.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"

using namespace qel1_terrain;

namespace {

constexpr int kMaxPairs = 512;
constexpr int64_t kMapWidthPixels = 2048;  // 64 metatile columns of 32 pixels

// Counted pairs of horizontally neighbouring solid metatiles (words & 0xC7FF).
struct PairTable {
  bool built = false;
  int count = 0;
  uint16_t left[kMaxPairs];
  uint16_t right[kMaxPairs];
  uint16_t hits[kMaxPairs];
};

struct Prefill {
  Qel1TerrainSource source;
  int32_t layout;
  int64_t dx, dy;
  uint16_t blank;
  int64_t top;  // map y of the view's top
  int64_t map_x_lo, map_x_hi;
  int64_t first_visible_row, last_visible_row;
  bool adjacency;
  bool west_seam, east_seam;
  PairTable pairs;
  int32_t continuation_tiles = 0;
  int32_t adjacency_tiles = 0;
  int32_t seam_tiles = 0;
};

// One pass over a side of the view.
struct Pass {
  bool west;
  int64_t edge;  // the native edge column (layer tiles)
  int step;      // toward the view: +1 in the west pass, -1 in the east pass
};

// A cell of the margin in map coordinates.
struct Cell {
  int64_t mc, mr;      // map tile
  int64_t mcol, mrow;  // metatile
  int64_t emcol;       // the native edge's metatile column
};

uint8_t cls(Prefill& p, int64_t column, int64_t row) {
  if (column < 0 || column > 63 || row < 0 || row > 511) return kQel1ClassUnknown;
  return Qel1TerrainMetatileClass(&p.source, static_cast<int32_t>(column), static_cast<int32_t>(row));
}

bool map_word(const Prefill& p, int64_t column, int64_t row, uint16_t* out) {
  return Qel1VideoReadVerticalMetatile(p.source.map_bank, p.source.map_offset, static_cast<int32_t>(column),
                                       static_cast<int32_t>(row), out);
}

bool decode(const Prefill& p, int64_t tile_x, int64_t tile_y, uint16_t* out) {
  return Qel1VideoDecodeLevelTile(p.layout, p.source.map_bank, p.source.definition_bank, p.source.map_offset,
                                  p.source.definition_offset, static_cast<int32_t>(tile_x),
                                  static_cast<int32_t>(tile_y), out);
}

bool decode_cell(const Prefill& p, uint16_t word, const Cell& c, uint16_t* out) {
  return Qel1VideoDecodeMetatileCell(p.source.definition_bank, p.source.definition_offset, word,
                                     static_cast<int32_t>(c.mc & 3), static_cast<int32_t>(c.mr & 3), out);
}

// From the cell's metatile toward the view along `row`, over empty
// metatiles: the column of the first non-empty one, or -1 when the native
// edge's metatile is passed or a metatile cannot be classified.
int64_t first_inward_wall(Prefill& p, const Pass& pass, const Cell& c, int64_t row, uint8_t* out_class) {
  for (int64_t col = c.mcol + pass.step; pass.west ? col <= c.emcol : col >= c.emcol; col += pass.step) {
    const uint8_t k = cls(p, col, row);
    if (k == kQel1ClassUnknown) return -1;
    if (k != kQel1ClassEmpty) {
      *out_class = k;
      return col;
    }
  }
  return -1;
}

// Continuation: an empty cell beyond a solid wall that the rows above or
// below confirm takes the wall column's tile of the same row.
bool continue_wall(Prefill& p, const Pass& pass, const Cell& c, uint16_t* tile) {
  if (cls(p, c.mcol, c.mrow) != kQel1ClassEmpty) return false;
  int64_t wc = -1;
  if (pass.west) {
    if (cls(p, c.emcol, c.mrow) == kQel1ClassSolid) wc = c.emcol;
  } else {
    for (int64_t col = c.mcol - 1; col >= c.emcol; --col) {
      const uint8_t k = cls(p, col, c.mrow);
      if (k == kQel1ClassEmpty) continue;
      if (k == kQel1ClassSolid) wc = col;
      break;
    }
  }
  if (wc < 0) return false;
  auto shows_wall = [&](int64_t row) {
    return cls(p, c.mcol, row) == kQel1ClassEmpty && cls(p, wc, row) == kQel1ClassSolid;
  };
  if (c.mr > 3) {
    const int support = 1 + (shows_wall(c.mrow - 1) ? 1 : 0) + (shows_wall(c.mrow + 1) ? 1 : 0);
    if (support <= 1) return false;
  } else if (!shows_wall(1)) {
    return false;
  }
  return decode(p, 4 * wc + (c.mc & 3), c.mr, tile);
}

void build_pairs(Prefill& p) {
  PairTable& t = p.pairs;
  t.built = true;
  t.count = 0;
  if (p.top < 0 || p.map_x_lo < 0 || p.map_x_hi >= kMapWidthPixels) return;
  const int64_t first = p.map_x_lo / 32, last = p.map_x_hi / 32;
  if (last <= first || p.last_visible_row - p.first_visible_row + 1 > 8) return;
  for (int64_t row = p.first_visible_row; row <= p.last_visible_row; ++row) {
    for (int64_t col = first; col < last; ++col) {
      uint16_t a, b;
      if (!map_word(p, col, row, &a) || !map_word(p, col + 1, row, &b)) return;
      const uint8_t ka = cls(p, col, row), kb = cls(p, col + 1, row);
      if (ka == kQel1ClassUnknown || kb == kQel1ClassUnknown) return;
      if (ka != kQel1ClassSolid || kb != kQel1ClassSolid) continue;
      a &= 0xC7FF;
      b &= 0xC7FF;
      int i = 0;
      while (i < t.count && !(t.left[i] == a && t.right[i] == b)) ++i;
      if (i == t.count) {
        if (t.count == kMaxPairs) return;
        t.left[i] = a;
        t.right[i] = b;
        t.hits[i] = 0;
        ++t.count;
      }
      ++t.hits[i];
    }
  }
}

// The most frequent partner of `word` on the side away from the wall, or
// false when there is none or two share the highest count.
bool best_partner(const PairTable& t, bool west, uint16_t word, uint16_t* out) {
  int best = -1;
  bool tie = false;
  for (int i = 0; i < t.count; ++i) {
    if ((west ? t.right[i] : t.left[i]) != word) continue;
    if (best < 0 || t.hits[i] > t.hits[best]) {
      best = i;
      tie = false;
    } else if (t.hits[i] == t.hits[best]) {
      tie = true;
    }
  }
  if (best < 0 || tie) return false;
  *out = west ? t.left[best] : t.right[best];
  return true;
}

// A tall run of rows whose wall lies further inward than the native edge:
// at least four rows (the cell's and its neighbours above and below) where
// the cell is empty and a non-empty metatile follows inward.
bool tall_boundary(Prefill& p, const Pass& pass, const Cell& c) {
  if (cls(p, c.mcol, c.mrow) != kQel1ClassEmpty) return false;
  uint8_t k;
  if (first_inward_wall(p, pass, c, c.mrow, &k) < 0) return false;
  auto qualifies = [&](int64_t row) {
    uint8_t ignored;
    return cls(p, c.mcol, row) == kQel1ClassEmpty && first_inward_wall(p, pass, c, row, &ignored) >= 0;
  };
  int rows = 1;
  if (c.mr > 3) {
    const int64_t span = c.mrow - 1 < 15 ? c.mrow + 1 : 17;
    for (int64_t row = c.mrow - 1; row >= c.mrow - span + 1 && qualifies(row); --row) ++rows;
  }
  if (c.mr <= 2043) {
    const int64_t below = std::min<int64_t>(16, 511 - c.mrow);
    for (int64_t n = 1; n <= below && qualifies(c.mrow + n); ++n) ++rows;
  }
  return rows > 3;
}

// Adjacency: continues the wall outward by the neighbour pairs seen in the
// view, one metatile per step from the wall to the cell.
bool walk_adjacency(Prefill& p, const Pass& pass, const Cell& c, uint16_t* tile) {
  if (p.top < 0 || p.top >= 16384 || c.mcol > 63 || c.emcol > 63 || c.mr > 2047) return false;
  bool open = true;
  for (int64_t row = p.top / 32; row <= c.mrow && open; ++row) open = cls(p, c.mcol, row) == kQel1ClassEmpty;
  if (!open && !tall_boundary(p, pass, c)) return false;

  if (cls(p, c.mcol, c.mrow) != kQel1ClassEmpty) return false;
  uint8_t k = kQel1ClassUnknown;
  const int64_t wc = first_inward_wall(p, pass, c, c.mrow, &k);
  if (wc < 0 || k != kQel1ClassSolid) return false;
  if ((pass.west && wc == 63) || (!pass.west && wc == 0)) return false;
  auto wall_row = [&](int64_t row) {
    return Qel1TerrainWallRow(&p.source, static_cast<int32_t>(c.mcol), static_cast<int32_t>(wc),
                              static_cast<int32_t>(wc + pass.step), static_cast<int32_t>(row));
  };
  if (!wall_row(c.mrow)) return false;
  if (!((c.mr > 3 && wall_row(c.mrow - 1)) || (c.mr <= 2043 && wall_row(c.mrow + 1)))) return false;

  if (!p.pairs.built) build_pairs(p);
  uint16_t word;
  if (!map_word(p, wc, c.mrow, &word)) return false;
  word &= 0xC7FF;
  const int64_t distance = pass.west ? wc - c.mcol : c.mcol - wc;
  if (distance < 1 || distance > 64) return false;
  for (int64_t step = 0; step < distance; ++step) {
    if (!best_partner(p.pairs, pass.west, word, &word)) return false;
  }
  return decode_cell(p, word, c, tile);
}

// The two known seams: cells beside the wall take their metatile from a
// donor cell of the same level.
bool repair_seam(Prefill& p, const Pass& pass, const Cell& c, uint16_t* tile) {
  uint16_t word;
  if (pass.west) {
    if (!p.west_seam || c.mcol != 28 || c.emcol != 29 || c.mrow < 316 || c.mrow > 322) return false;
    if (!map_word(p, 28, 325 + (c.mrow - 316) % 3, &word)) return false;
  } else {
    if (!p.east_seam || c.emcol != 28 || (c.mcol != 29 && c.mcol != 30) || c.mrow < 313 || c.mrow > 322) {
      return false;
    }
    const Qel1EastWallDonor& donor = Qel1EastWallDonors()[c.mrow - 313];
    if (!map_word(p, donor.column + (c.mcol - 28), donor.row, &word)) return false;
  }
  return decode_cell(p, word, c, tile);
}

void fill_pass(Prefill& p, const Pass& pass, int64_t count, const Qel1TerrainFrame& f) {
  const int layer = f.terrain_layer;
  const int64_t ocol = f.origin_x / 8, orow = f.origin_y / 8;
  const int64_t x0 = f.layer_x / 8, y0 = f.layer_y / 8;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t lc = pass.west ? x0 - 1 - i : (f.layer_x + 255) / 8 + 1 + i;
    if (lc < 0) continue;
    Cell c;
    c.mc = lc + p.dx;
    c.mcol = c.mc >> 2;
    c.emcol = (pass.edge + p.dx) >> 2;
    // Repairs stay out of the native edge's group of four columns.
    const bool beyond_group = pass.west ? (lc >> 2) < (pass.edge >> 2) : (lc >> 2) > (pass.edge >> 2);
    for (int64_t k = -1; k <= 29; ++k) {
      const int64_t lr = y0 + k;
      if (lr < 0) continue;
      c.mr = lr + p.dy;
      c.mrow = c.mr >> 2;
      uint16_t tile = p.blank;
      if (c.mc >= 0 && c.mr >= 0 && !decode(p, c.mc, c.mr, &tile)) tile = p.blank;
      if (pass.edge + p.dx >= 0 && c.mc >= 0 && c.mr >= 0 && beyond_group) {
        const bool beyond_edge_metatile = pass.west ? c.mcol < c.emcol : c.mcol > c.emcol;
        if (p.layout == kQel1LayoutVertical && beyond_edge_metatile) {
          if (p.adjacency) {
            if (walk_adjacency(p, pass, c, &tile)) ++p.adjacency_tiles;
          } else if (continue_wall(p, pass, c, &tile)) {
            ++p.continuation_tiles;
          }
        }
        if (repair_seam(p, pass, c, &tile)) ++p.seam_tiles;
      }
      if (lc >= ocol && lr >= orow) {
        WsShadowForceTile(layer, static_cast<uint32_t>(lc - ocol), static_cast<uint32_t>(lr - orow), tile);
      }
    }
  }
}

}  // namespace

void Qel1VideoPrefillMargins(const Qel1FrameComposerState* s, Qel1TerrainFrame* f) {
  const int t = f->terrain_layer;
  if (f->ppu == nullptr || f->wram == nullptr || (t != 0 && t != 1) || s->source_layout == kQel1LayoutNone) return;
  const PpuRegisters& regs = f->ppu->regs;
  const uint8_t* wram = f->wram;

  static Prefill p;  // large (the pair table); main thread only
  p = Prefill{};
  p.source.map_bank = wram[wram::Level_MapBank];
  p.source.definition_bank = s->definition_bank;
  p.source.map_offset = wram16(wram, wram::Level_MapPointers);
  p.source.definition_offset = wram16(wram, wram::Level_MetatileDefinitions);
  p.source.character_base = character_base(regs.bgnba[0], t);
  p.source.vram = f->ppu->mem.vram;
  p.layout = s->source_layout;
  p.dx = s->decode_tile_offset_x;
  p.dy = s->decode_tile_offset_y;
  uint32_t blank = 0;
  if (!Qel1VideoFindTransparent4bppTile(p.source.vram, kQel1VramWords, p.source.character_base, &blank)) blank = 0;
  p.blank = static_cast<uint16_t>(blank);

  const int64_t x = f->layer_x, y = f->layer_y, xb = f->layer_xb, e = f->extra;
  const int64_t first = xb > e + 8 ? (xb - e - 8) / 8 : 0;
  const int64_t west_cols = std::max<int64_t>(x / 8 - first, 0);
  const int64_t east_cols = std::max<int64_t>((xb + e + 263) / 8 - (x + 255) / 8, 0);

  const bool vertical = p.layout == kQel1LayoutVertical;
  p.adjacency = vertical && qel1_env_is_one("QEL1_WS_WALL_ADJACENCY");
  const bool seam_level = vertical && p.source.map_bank == 0xE9 && p.source.definition_bank == 0xD0 &&
                          p.source.map_offset == 0 && p.source.definition_offset == 0;
  if (seam_level && qel1_env_is_one("QEL1_WS_WALL_SEAMS")) {
    p.west_seam = Qel1WallSeamSourceMatches(&p.source);
    p.east_seam = Qel1EastWallSeamSourceMatches(&p.source);
  }
  p.top = y + 8 * p.dy;
  p.map_x_lo = 8 * p.dx + wram16(wram, wram::Camera_MinX);
  p.map_x_hi = 8 * p.dx + wram16(wram, wram::Camera_MaxX) + 255;
  p.first_visible_row = (p.top + 31) / 32;
  p.last_visible_row = (p.top + 224) / 32 - 1;

  if (west_cols > 0) fill_pass(p, Pass{true, x / 8, +1}, west_cols, *f);
  if (east_cols > 0) fill_pass(p, Pass{false, (x + 255) / 8, -1}, east_cols, *f);

  if (Qel1WsTraceRecord* trace = f->trace) {
    trace->decision.prefill = 1;
    trace->margin_tiles = static_cast<int32_t>(std::max(west_cols, east_cols));
    trace->boundary_continuation_tiles = p.continuation_tiles;
    trace->boundary_adjacency_tiles = p.adjacency_tiles;
    trace->wall_seam_tiles = p.seam_tiles;
  }
}
