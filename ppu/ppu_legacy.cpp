// Per-pixel line path: for every x the layers are visited front to back in
// the console's order for the current mode until one has an opaque pixel.
// Covers every background mode; knows no margin policy beyond anchor bands.
#include <algorithm>

#include "ppu/ppu_render.h"

namespace {

constexpr int kObj = 4;
constexpr int kAny = -1;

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

int mode_row(const PpuRegisters& r) {
  const int mode = r.bgmode & 7;
  if (mode == 1 && (r.bgmode & 8)) return 8;
  if (mode == 7 && (r.setini & 0x40)) return 9;
  return mode;
}

int floor_div(int a, int b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }

struct Rgb {
  int r, g, b;
};

Rgb rgb15(uint16_t c) { return Rgb{c & 31, (c >> 5) & 31, (c >> 10) & 31}; }

Rgb direct_colour(int p, int q) {
  return Rgb{((p & 7) << 2) | ((q & 1) << 1), (((p >> 3) & 7) << 2) | (q & 2), (((p >> 6) & 3) << 3) | (q & 4)};
}

uint16_t vram_word(const Ppu* ppu, uint32_t index) { return ppu->mem.vram[index & 0x7FFF]; }

// Tilemap word of layer l at source position (sx, sy) with the given tile
// width and height shifts.
uint16_t tilemap_word(const Ppu* ppu, int l, int sx, int sy, int wshift, int hshift, uint32_t* index_out = nullptr) {
  const uint8_t sc = ppu->regs.bgsc[l];
  const int col = sx >> wshift, row = sy >> hshift;
  uint32_t addr = ((sc & 0xFCu) << 8) + static_cast<uint32_t>((row & 31) * 32 + (col & 31));
  if ((sc & 1) && (col & 32)) addr += 0x400;
  if ((sc & 2) && (row & 32)) addr += (sc & 1) ? 0x800 : 0x400;
  if (index_out != nullptr) *index_out = addr & 0x7FFF;
  return vram_word(ppu, addr);
}

// Offset-per-tile scrolls of layer l (0 or 1) for screen x.
void offset_per_tile(const Ppu* ppu, int l, int x, int* h, int* v) {
  const PpuRegisters& r = ppu->regs;
  const int mode = r.bgmode & 7;
  const bool big = (r.bgmode >> (4 + l)) & 1;
  const int tw = big ? 16 : 8, mask = big ? 1023 : 511, shift = big ? 4 : 3;
  const int hofs = r.hofs[l];
  if (x < 8 - (hofs & 7)) return;
  const int column_start = x - ((x + hofs) & (tw - 1));
  const int col = ((column_start + r.hofs[2] - 1) & mask) >> shift;
  const uint16_t valid = static_cast<uint16_t>(0x2000 << l);
  const uint16_t hent = tilemap_word(ppu, 2, col << shift, ((r.vofs[2] - 1) & mask), shift, shift);
  if (mode == 4) {
    if ((hent & valid) == 0) return;
    if (hent & 0x8000) {
      *v = hent + 1;
    } else {
      *h = (hent & 0xFFF8) | (hofs & 7);
    }
    return;
  }
  const uint16_t vent = tilemap_word(ppu, 2, col << shift, ((r.vofs[2] + 7) & mask), shift, shift);
  if (vent & valid) *v = vent + 1;
  if (hent & valid) *h = (hent & 0xFFF8) | (hofs & 7);
}

// Anchor bands: which source column screen x reads, or false for a gap.
bool anchor_column(const Ppu* ppu, int l, int x, int y, int* u) {
  for (int slot = 0; slot < 2; ++slot) {
    const int i = slot * 4 + l;
    const int first = ppu->anchor_first[i], end = ppu->anchor_end[i];
    const int left = ppu->anchor_left[i], right = ppu->anchor_right[i];
    if (!(first < end && y >= first && y < end) || !(left < right)) continue;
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
  return true;
}

// The colour of background layer l with priority p at screen x, if opaque.
bool bg_pixel(Ppu* ppu, int row, int l, int p, int x, int y, int screen, Rgb* out) {
  const PpuRegisters& r = ppu->regs;
  const int depth = bit_depths_per_mode[row][l];
  if (depth == 5) return false;
  const int mode = r.bgmode & 7;
  int u = x;
  const bool windowed = (((screen ? r.tsw : r.tmw) >> l) & 1) != 0;
  if (mode != 7 && !windowed && (ppu->extra_left != 0 || ppu->extra_right != 0)) {
    if (!anchor_column(ppu, l, x, y, &u)) return false;
  }
  int line = y;
  const bool mos = ((r.mosaic >> l) & 1) != 0;
  if (mos && (r.mosaic >> 4) != 0) {
    const int size = (r.mosaic >> 4) + 1;
    line = y - ((((y - ppu->mosaic_start_line) % size) + size) % size);
    u = size * floor_div(u, size);
  }
  const bool direct = depth == 8 && (r.cgwsel & 1);
  if (mode == 7) {
    const int uu = (r.m7sel & 1) ? 255 - u : u;
    int px = PpuMode7Pixel(ppu, ppu->mode7_origin_x + uu * r.m7[0], ppu->mode7_origin_y + uu * r.m7[2]);
    if (depth == 7) {
      if ((px >> 7) != p) return false;
      px &= 0x7F;
    }
    if (px == 0) return false;
    *out = direct ? direct_colour(px, 0) : rgb15(ppu->mem.cgram[px]);
    return true;
  }
  int h = r.hofs[l], v = r.vofs[l];
  if ((mode == 2 || mode == 4 || mode == 6) && l < 2) offset_per_tile(ppu, l, x, &h, &v);
  const bool hires = mode == 5 || mode == 6;
  int sx = u + h;
  if (hires) {
    sx = 2 * (u + h) + ((screen == 0 && !mos) ? 1 : 0);
    if (r.setini & 1) line = 2 * line + ((ppu->frame_field == 0 && !mos) ? 1 : 0);
  }
  const int sy = line + v;
  const bool big = (r.bgmode >> (4 + l)) & 1;
  const int wshift = (big || hires) ? 4 : 3, hshift = big ? 4 : 3;
  const uint16_t tile = tilemap_word(ppu, l, sx, sy, wshift, hshift);
  if (((tile >> 13) & 1) != p) return false;
  int cx = sx & ((1 << wshift) - 1), cy = sy & ((1 << hshift) - 1);
  if (tile & 0x4000) cx = (1 << wshift) - 1 - cx;
  if (tile & 0x8000) cy = (1 << hshift) - 1 - cy;
  const uint32_t chr = ((tile & 0x3FFu) + (cx >> 3) + 16u * (cy >> 3)) & 0x3FF;
  const uint32_t char_base = ((r.bgnba[l >> 1] >> (4 * (l & 1))) & 15u) * 0x1000u;
  const uint32_t addr = char_base + chr * (depth * 4u) + (cy & 7);
  int px = 0;
  for (int plane = 0; plane < depth; ++plane) {
    const uint16_t w = vram_word(ppu, addr + 8u * (plane >> 1));
    px |= ((w >> ((plane & 1) * 8 + (7 - (cx & 7)))) & 1) << plane;
  }
  if (px == 0) return false;
  const int palette = (tile >> 10) & 7;
  if (direct) {
    *out = direct_colour(px, palette);
    return true;
  }
  int index = px;
  if (depth == 2) index = px + palette * 4 + (mode == 0 ? l * 32 : 0);
  if (depth == 4) index = px + palette * 16;
  *out = rgb15(ppu->mem.cgram[index & 0xFF]);
  return true;
}

}  // namespace

int ppu_window_contains(const Ppu* ppu, int layer, int x) {
  const PpuRegisters& r = ppu->regs;
  const int bits = (r.wsel[layer >> 1] >> (4 * (layer & 1))) & 15;
  const int logic = (layer < 4 ? (r.wbglog >> (2 * layer)) : (r.wobjlog >> (2 * (layer - 4)))) & 3;
  const bool en1 = bits & 2, en2 = bits & 8;
  const bool in1 = (x >= r.wh[0] && x <= r.wh[1]) != ((bits & 1) != 0);
  const bool in2 = (x >= r.wh[2] && x <= r.wh[3]) != ((bits & 4) != 0);
  if (en1 && !en2) return in1;
  if (en2 && !en1) return in2;
  if (!en1) return 0;
  switch (logic) {
    case 0: return in1 || in2;
    case 1: return in1 && in2;
    case 2: return in1 != in2;
    default: return in1 == in2;
  }
}

int ppu_resolve_pixel(Ppu* ppu, int x, int y, int screen, int* r, int* g, int* b) {
  const PpuRegisters& regs = ppu->regs;
  const int row = mode_row(regs);
  const uint8_t enabled = (screen ? regs.ts : regs.tm) & g_vexa_ppu_dbg_layer_mask;
  const uint8_t windowed = screen ? regs.tsw : regs.tmw;
  for (int i = 0; i < layer_count_per_mode[row]; ++i) {
    const int l = layers_per_mode[row][i].layer;
    const int p = layers_per_mode[row][i].priority;
    if (((enabled >> l) & 1) == 0) continue;
    if (((windowed >> l) & 1) && ppu_window_contains(ppu, l, x)) continue;
    Rgb c;
    if (l == kObj) {
      const uint16_t e = ppu->lines[kPpuLineSprites][x + kPpuLineOrigin];
      if ((e >> 12) != p * 4 + 2) continue;
      c = rgb15(ppu->mem.cgram[e & 0xFF]);
      *r = c.r, *g = c.g, *b = c.b;
      return (e & 0xFF) < 192 ? 6 : 4;
    }
    if (bg_pixel(ppu, row, l, p, x, y, screen, &c)) {
      *r = c.r, *g = c.g, *b = c.b;
      return l;
    }
  }
  const Rgb c = rgb15(ppu->mem.cgram[0]);
  *r = c.r, *g = c.g, *b = c.b;
  return 5;
}

void ppu_legacy_mode7_origin(Ppu* ppu, int y) {
  const PpuRegisters& regs = ppu->regs;
  if ((regs.bgmode & 7) != 7) return;
  int v = y;
  if ((regs.mosaic & 1) && (regs.mosaic >> 4) != 0) {
    const int size = (regs.mosaic >> 4) + 1;
    v = y - ((((y - ppu->mosaic_start_line) % size) + size) % size);
  }
  if (regs.m7sel & 2) v = 255 - v;
  PpuMode7Origin(ppu, v, &ppu->mode7_origin_x, &ppu->mode7_origin_y);
}

void ppu_draw_whole_line_legacy(Ppu* ppu, int y) {
  const PpuRegisters& regs = ppu->regs;
  ppu_legacy_mode7_origin(ppu, y);
  const int T = ppu->extra_total;
  const int brightness = regs.inidisp & 15;
  const bool forced_blank = (regs.inidisp & 0x80) != 0;
  const Rgb fixed = rgb15(regs.coldata);
  const int clip = regs.cgwsel >> 6, prevent = (regs.cgwsel >> 4) & 3;
  auto channel = [brightness](int c) { return static_cast<uint32_t>(((c << 3) | (c >> 2)) * brightness / 15); };
  uint32_t row[kPpuLineEntries];
  const int x_first = -ppu->extra_left, x_end = 256 + ppu->extra_right;
  for (int x = x_first; x < x_end; ++x) {
    if (forced_blank) {
      row[x + T] = 0;
      continue;
    }
    int r, g, b;
    const int src = ppu_resolve_pixel(ppu, x, y, 0, &r, &g, &b);
    const bool w = ppu_window_contains(ppu, 5, x) != 0;
    if (clip == 3 || (clip == 2 && w) || (clip == 1 && !w)) r = g = b = 0;
    const bool prevented = prevent == 3 || (prevent == 2 && w) || (prevent == 1 && !w);
    if (src <= 5 && ((regs.cgadsub >> src) & 1) && !prevented) {
      Rgb other = fixed;
      bool halve = (regs.cgadsub & 0x40) != 0;
      if (regs.cgwsel & 2) {
        Rgb s;
        if (ppu_resolve_pixel(ppu, x, y, 1, &s.r, &s.g, &s.b) == 5) {
          halve = false;
        } else {
          other = s;
        }
      }
      const int sign = (regs.cgadsub & 0x80) ? -1 : 1;
      r += sign * other.r;
      g += sign * other.g;
      b += sign * other.b;
      if (halve) {
        r >>= 1;
        g >>= 1;
        b >>= 1;
      }
      r = std::clamp(r, 0, 31);
      g = std::clamp(g, 0, 31);
      b = std::clamp(b, 0, 31);
    }
    row[x + T] = (channel(r) << 16) | (channel(g) << 8) | channel(b);
  }
  PpuEmitRow(ppu, y, row, x_first + T, x_end + T);
}
