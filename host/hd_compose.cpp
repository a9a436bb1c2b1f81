// HD scene pixel compositor: one pixel of a prepared frame rebuilt the way the
// picture unit composed it (the three background layers of the line, the
// sprite objects, the backdrop, colour math with the fixed colour and the
// screen brightness), either natively from the prepared images and the line
// palette, or as one of the 16 sub-pixels of the fourfold art. Reads only
// state written before the present begins; allocates nothing.
#include "host/hd_scene_model.h"

namespace qel1hd {

namespace {

// Rebuilds a pixel by collecting samples, sorting them by rank and laying them over the backdrop.
// Pixel takes at most one sample from each background layer and one merged sample from the
// objects, moves art colours by the live palette's change, and passes each sample through Shade
// before it is put down. HdOver does the blending wherever alpha is partial. Plates and some
// objects bypass the sort and go on afterwards, and brightness comes last, over the finished
// colour.
struct HdSample {
  uint32_t colour;
  // Colour of the same pixel in native form; Shade does its arithmetic on this and carries the
  // art's difference over.
  uint32_t native;
  int32_t rank;
  // Bit of the row's math value that enables colour math for this sample; 6 means it is not
  // shaded.
  int32_t code;
};

inline uint32_t alpha_of(uint32_t c) { return c >> 24; }

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Every RGB channel of c moved by (plus - minus), clamped; alpha kept.
inline uint32_t shift_channels(uint32_t c, uint32_t plus, uint32_t minus) {
  uint32_t out = c & 0xFF000000u;
  for (int s = 0; s <= 16; s += 8) {
    const int v = static_cast<int>((c >> s) & 0xFF) + static_cast<int>((plus >> s) & 0xFF) -
                  static_cast<int>((minus >> s) & 0xFF);
    out |= static_cast<uint32_t>(clamp255(v)) << s;
  }
  return out;
}

// Puts s on u.
inline void put(uint32_t s, uint32_t* u) {
  const uint32_t a = alpha_of(s);
  if (a == 255) {
    *u = s;
  } else if (a != 0) {
    *u = alpha_of(*u) != 0 ? HdOver(s, *u) : s;
  }
}

// Spreads 0..31 over 0..255: 16 gives 132 and 31 gives 255.
inline uint32_t expand5(int x) { return static_cast<uint32_t>((x << 3) + (x >> 2)); }

}  // namespace

uint32_t HdOver(uint32_t top, uint32_t bottom) {
  const uint32_t A = alpha_of(top);
  const uint32_t B = alpha_of(bottom);
  // Weights are scaled by 255 so nothing is rounded before the final divisions: white at alpha 128
  // over opaque black gives e = 32640, g = 65025, alpha 255 and channel 128.
  const uint32_t e = 255 * A;
  const uint32_t f = (255 - A) * B;
  const uint32_t g = e + f;
  // Both colours are fully transparent; leaving here also keeps g from being a zero divisor.
  if (g == 0) return 0;
  uint32_t out = ((g + 127) / 255) << 24;
  for (int s = 0; s <= 16; s += 8) {
    const uint32_t t = (top >> s) & 0xFF;
    const uint32_t b = (bottom >> s) & 0xFF;
    out |= ((e * t + f * b + g / 2) / g) << s;
  }
  return out;
}

uint32_t Shade(uint32_t a, uint32_t b, int code, int row) {
  const uint8_t math = s_line_math[row];
  // Bits 6 and 7 are the half and subtract flags, so code 6 must leave before the bit test.
  if (code > 5 || !((math >> code) & 1)) return a;
  const bool subtract = (math & 0x80) != 0;
  const bool half = (math & 0x40) != 0;
  const uint16_t fixed = s_line_fixed[row];
  uint32_t out = a & 0xFF000000u;
  // Red is bits 16-23 of the colour and bits 0-4 of the fixed colour.
  static const int kShift[3] = {16, 8, 0};
  for (int c = 0; c < 3; ++c) {
    const int s = kShift[c];
    const int bc = static_cast<int>((b >> s) & 0xFF);
    const int ac = static_cast<int>((a >> s) & 0xFF);
    const int m5 = bc >> 3;
    const int f5 = (fixed >> (5 * c)) & 31;
    // The art's distance from the native colour is added back after the 5-bit math, which keeps
    // its detail. Adding 4 to a = 140, b = 132 gives 16 + 4 = 20, expanded 165, plus 8 = 173;
    // halved it is 82 + 4 = 86.
    const int delta = ac - bc;
    int r5 = subtract ? m5 - f5 : m5 + f5;
    if (r5 < 0) r5 = 0;
    int value;
    if (half) {
      // No upper cap is needed here: the largest sum is 62, which halves to 31.
      value = static_cast<int>(expand5(r5 >> 1)) + delta / 2;
    } else {
      value = static_cast<int>(expand5(r5 < 31 ? r5 : 31)) + delta;
    }
    out |= static_cast<uint32_t>(clamp255(value)) << s;
  }
  return out;
}

uint32_t Pixel(int x, int row, int sx, int sy, bool hd, uint32_t* hits, uint32_t* misses) {
  const int W = s_width;
  const int base = (W - 256) / 2;
  const int plate = s_fixed_plate;
  if (!hd && plate == 2) return original[row * W + x];
  // Counters move on the first of the 16 sub-pixels alone, so a native pixel is not counted 16
  // times.
  const bool counting = hd && sx == 0 && sy == 0;

  uint32_t P = 0;
  if (hd && (plate == 1 || plate == 2)) {
    const uint32_t* pixels = plate == 1 ? s_hoard_plate : s_treehouse_plate;
    if (pixels != nullptr) P = pixels[(4 * row + sy) * kHdMaxWidth + 4 * x + sx + (kHdMaxWidth - 4 * W) / 2];
  }
  const bool plate_present = alpha_of(P) != 0;

  int xl = x;
  int q = sx;
  if (s_hoard_scene) {
    const int d = x - base;
    if (d < 0) {
      xl = base + 15 - d;
      // The mirrored margin reverses the sub-pixels as well; otherwise each mirrored pixel would
      // hold its art the wrong way round.
      q = 3 - sx;
    } else if (d >= 255) {
      xl = base + 255;
    }
  }
  const int n = xl - base;

  HdSample samples[4];
  int count = 0;
  if (plate != 2) {
    for (int L = 0; L < 3; ++L) {
      if (!((s_line_main[row] >> L) & 1)) continue;
      const HdBackgroundLayer& layer = backgrounds[L];
      const int w = layer.width;
      const int h = layer.height;
      if (w == 0 || h == 0) continue;
      // Masking wraps the scroll around the layer and needs its width and height to be powers of
      // two.
      const int u = (s_line_hofs[L][row] + n) & (w - 1);
      const int v = (s_line_vofs[L][row] + row + 1) & (h - 1);
      const int b = (v >> 5) * 16 + (u >> 5);
      const int i = u + w * v;
      const uint32_t wcolour = layer.color[i];
      uint32_t colour = 0;
      bool hd_sample = false;
      if (hd) {
        const HdMaterial* m = layer.block_material[b];
        if (layer.block_world[b] == 1 && !((layer.block_mask[b] >> (((v & 31) >> 3) * 4 + ((u & 31) >> 3))) & 1)) {
          m = layer.block_alternate[b];
        }
        if (m != nullptr && m->hd != nullptr) {
          hd_sample = true;
          const int cu = u & 31;
          const int cv = v & 31;
          colour = (cu < m->width && cv < m->height) ? m->hd[(4 * cv + sy) * (4 * m->width) + 4 * cu + q] : 0u;
        }
      }
      // A block without a material contributes nothing, even natively; one whose material lacks HD
      // art falls back to the prepared colour.
      if (!hd_sample) colour = layer.block_material[b] != nullptr ? wcolour : 0u;
      uint32_t M = 0;
      if (wcolour != 0) {
        const int k = layer.source[i] & 0xFF;
        uint32_t wref = wcolour;
        // World-aligned art is measured against the active colour map, other art against the
        // prepared layer colour. The live palette colour minus this reference is then added, so
        // fades and palette changes carry over to the art.
        if (hd_sample && layer.block_world[b] == 1) wref = s_active_color_map != nullptr ? s_active_color_map[k] : 0u;
        M = palette[row][k];
        colour = shift_channels(colour, M, wref);
        if (counting) {
          if (hd_sample) {
            if (hits != nullptr) ++*hits;
          } else if (misses != nullptr) {
            ++*misses;
          }
        }
      }
      if (alpha_of(colour) != 0) samples[count++] = {colour, M, static_cast<int32_t>(layer.source[i] >> 12), L};
    }
  }

  uint32_t Bc = 0, Bn = 0, Fc = 0, Fn = 0;
  int32_t Br = 0, Bo = 4, Fo = 6;
  // Runs back to front, so the object at index 0 ends on top.
  for (int k = static_cast<int>(s_object_count) - 1; k >= 0; --k) {
    const HdObject& o = objects[k];
    const int dx = x - o.x;
    const int dy = row - o.y;
    if (dx < 0 || dy < 0 || dx >= o.width || dy >= o.height) continue;
    // HD frames with plate 1 leave out an object of exactly this size in the lower left; the
    // native path still draws it.
    if (o.width == 53 && o.height == 60 && plate == 1 && hd && o.y >= 128 && o.x < W / 2) continue;
    const HdMaterial* m = o.material;
    if (m == nullptr || dx >= m->width) continue;
    uint32_t nat = 0;
    uint32_t a = 0;
    if (dy < m->height) {
      nat = m->native[dy * m->width + dx];
      a = (hd && m->hd != nullptr) ? m->hd[(4 * dy + sy) * (4 * m->width) + 4 * dx + sx] : nat;
      if (hd && nat != 0 && m->reference != nullptr) a = shift_channels(a, nat, m->reference[dx + dy * o.width]);
    }
    if (counting && nat != 0) {
      if (m->hd != nullptr) {
        if (hits != nullptr) ++*hits;
      } else if (misses != nullptr) {
        ++*misses;
      }
    }
    if (alpha_of(a) == 0) continue;
    // Over plate 1, objects starting in rows up to 63 are gathered separately and drawn after the
    // plate and all other samples, whatever their rank.
    if (plate == 1 && hd && o.y <= 63) {
      if (alpha_of(a) < 255 && alpha_of(Fc) != 0) a = HdOver(a, Fc);
      Fc = a;
      Fn = nat;
      Fo = o.low_palette ? 6 : 4;
    } else {
      if (alpha_of(a) != 255 && alpha_of(Bc) != 0) a = HdOver(a, Bc);
      Bc = a;
      Bn = nat;
      // The frontmost visible object sets rank and math code for the whole merged sample.
      Br = o.layer;
      Bo = plate == 2 ? 6 : (o.low_palette ? 6 : 4);
    }
  }
  // Where the plate has a pixel, the objects must wait until after it, or an opaque plate would
  // cover them.
  const bool defer_back = plate != 0 && plate_present;
  if (!defer_back && alpha_of(Bc) != 0) samples[count++] = {Bc, Bn, Br, Bo};

  for (int i = 1; i < count; ++i) {
    const HdSample s = samples[i];
    int j = i;
    // The strict comparison keeps ties in order of insertion, so later layers cover earlier ones
    // and objects cover backgrounds of equal rank.
    while (j > 0 && samples[j - 1].rank > s.rank) {
      samples[j] = samples[j - 1];
      --j;
    }
    samples[j] = s;
  }

  uint32_t U;
  if (plate == 2 && hd) {
    U = plate_present ? P : original[row * W + x];
  } else {
    U = hd ? high_backdrop[4 * row + sy] : s_line_backdrop[row];
  }
  for (int i = 0; i < count; ++i) put(Shade(samples[i].colour, samples[i].native, samples[i].code, row), &U);
  if (plate == 1 && plate_present) U = (alpha_of(P) == 255 || alpha_of(U) == 0) ? P : HdOver(P, U);
  if (defer_back && alpha_of(Bc) != 0) put(Shade(Bc, Bn, Bo, row), &U);
  if (alpha_of(Fc) != 0) put(Shade(Fc, Fn, Fo, row), &U);
  if (s_brightness <= 14) {
    uint32_t out = U & 0xFF000000u;
    // Level 15 is full brightness and skips this; at level 7 a channel of 200 becomes 93.
    for (int s = 0; s <= 16; s += 8) out |= (((U >> s) & 0xFF) * s_brightness / 15) << s;
    U = out;
  }
  return U;
}

}  // namespace qel1hd
