/*
 * Runs the presenter's fragment passes in software, one span of one row per call. Each pass takes
 * the context, a row y and the half-open range x0..x1, maps pixel centres through the viewport to
 * texture coordinates, and writes four floats per pixel to out, starting at out[0] for x0. Source
 * gives most passes clamped texel reads in either format, while the beam, down and compose passes
 * read float texels directly and so check the format first. A missing main texture gives opaque
 * black. Passes keep nothing between calls, and callers reach them by name through the constant
 * table near the end.
 */
#include "macos/graphics_passes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "macos/graphics_settings.h"

namespace {

struct Rgb {
  float r, g, b;
};

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator-(Rgb a, Rgb b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb mix(Rgb a, Rgb b, float t) { return a + (b - a) * t; }

constexpr float kInv255 = 1.0f / 255.0f;

// Expects blue in the low byte and red in bits 16 to 23; the top byte is dropped because put
// writes alpha as 1.
Rgb unpack(uint32_t p) {
  return {static_cast<float>((p >> 16) & 0xFF) * kInv255, static_cast<float>((p >> 8) & 0xFF) * kInv255,
          static_cast<float>(p & 0xFF) * kInv255};
}

Rgb rgb(SoftGpuColor c) { return {c.r, c.g, c.b}; }

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The index i counts pixels from the start of the span, not from the viewport, so callers pass x -
// x0.
void put(float* out, int i, Rgb c) {
  out[4 * i] = c.r;
  out[4 * i + 1] = c.g;
  out[4 * i + 2] = c.b;
  out[4 * i + 3] = 1.0f;
}

void fill_black(float* out, int n) {
  for (int i = 0; i < n; ++i) put(out, i, {0, 0, 0});
}

// Normalised coordinates of pixel x / row y in the viewport.
float coord_u(const SoftGpuFragmentContext* c, int x) {
  // The 0.5 literal makes the arithmetic double until the final cast. With a viewport at 0 and
  // width 4, pixels 0 and 1 map to 0.125 and 0.375.
  return static_cast<float>((x + 0.5 - c->viewport.x) / c->viewport.width);
}
float coord_v(const SoftGpuFragmentContext* c, int y) {
  return static_cast<float>((y + 0.5 - c->viewport.y) / c->viewport.height);
}

// Texel access with clamping at the edges, for either texture format.
struct Source {
  // Borrowed, not owned: the texture must outlive this object, which each pass builds on its stack
  // for one call.
  const SoftGpuTexture* t;
  int w;
  int h;
  bool bgra;

  explicit Source(const SoftGpuTexture* texture)
      : t(texture), w(texture->width), h(texture->height),
        bgra(texture->format == SoftGpuPixelFormat::kBGRA8Unorm) {}

  Rgb at(int x, int y) const {
    // Clamping here lets callers ask for neighbours outside the picture, such as x = -1, and get
    // the border texel instead.
    x = clampi(x, 0, w - 1);
    y = clampi(y, 0, h - 1);
    const size_t i = static_cast<size_t>(y) * w + x;
    if (bgra) return unpack(t->bgra[i]);
    const float* p = t->rgba + 4 * i;
    return {p[0], p[1], p[2]};
  }
  // The 8-bit RGB value, for colour equality.
  uint32_t key(int x, int y) const {
    x = clampi(x, 0, w - 1);
    y = clampi(y, 0, h - 1);
    const size_t i = static_cast<size_t>(y) * w + x;
    if (bgra) return t->bgra[i] & 0xFFFFFFu;
    const float* p = t->rgba + 4 * i;
    // Float texels are packed to 8 bits first, so tiny numeric differences do not break the
    // equality tests in analyse_cell. The mask removes alpha from the comparison.
    return soft_gpu_pack_bgra(p[0], p[1], p[2], 1.0f) & 0xFFFFFFu;
  }
  // Bilinear sample at texel-space position (px, py), texel centres at i + 0.5.
  Rgb linear(float px, float py) const {
    const SoftGpuBilinear b = soft_gpu_bilinear(px, py);
    const Rgb top = mix(at(b.x0, b.y0), at(b.x0 + 1, b.y0), b.fx);
    const Rgb bottom = mix(at(b.x0, b.y0 + 1), at(b.x0 + 1, b.y0 + 1), b.fx);
    return mix(top, bottom, b.fy);
  }
};

// ---------------------------------------------------------------------------
// qel1_flat

// Sharp bilinear along one axis: normalised coordinate to sample bilinearly.
float sharp_coordinate(float coord, int size, float k) {
  const float t = coord * static_cast<float>(size);
  const float cell = std::floor(t);
  const float d = t - cell - 0.5f;
  const float region = 0.5f - 0.5f / k;
  const float f = (d - clampf(d, -region, region)) * k + 0.5f;
  return (cell + f) / static_cast<float>(size);
}

void shade_flat(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr) return fill_black(out, x1 - x0);
  const Source s(t);
  const int mode = static_cast<int>(std::lround(c->params[kPassMode]));
  const float v = coord_v(c, y);
  if (mode == 1) {
    for (int x = x0; x < x1; ++x) put(out, x - x0, rgb(soft_gpu_sample_linear(t, coord_u(c, x), v)));
  } else if (mode == 3) {
    // Rounding down keeps whole-number scales: 1000 pixels from 320 texels gives 3. The lower
    // limit of 1 covers shrinking and an unset output size, and keeps the division by k in
    // sharp_coordinate valid.
    auto scale = [](float output, int source) {
      return std::max(std::floor(output / static_cast<float>(source)), 1.0f);
    };
    const float kx = scale(c->params[kPassOutputWidth], s.w);
    const float ky = scale(c->params[kPassOutputHeight], s.h);
    const float sv = sharp_coordinate(v, s.h, ky);
    for (int x = x0; x < x1; ++x) {
      const float su = sharp_coordinate(coord_u(c, x), s.w, kx);
      put(out, x - x0, rgb(soft_gpu_sample_linear(t, su, sv)));
    }
  } else {
    // The row is the same for the whole span, so it is found once; the column is clamped inside
    // Source::at.
    const int sy = clampi(static_cast<int>(std::floor(v * s.h)), 0, s.h - 1);
    for (int x = x0; x < x1; ++x) {
      const int sx = static_cast<int>(std::floor(coord_u(c, x) * s.w));
      put(out, x - x0, s.at(sx, sy));
    }
  }
}

// ---------------------------------------------------------------------------
// qel1_reconstruct

float luma(Rgb c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// What the reconstruction decides once per source cell.
struct CellCorner {
  int sx, sy;  // corner direction
  int kh, kv;  // slopes of the shallow and steep cut lines
  Rgb colour;  // the colour the cut takes
};
struct CellInfo {
  // No clamped column equals -1, so the first pixel of a span is certain to trigger analyse_cell.
  int cx = -1;
  int cy = -1;
  bool dither = false;
  // Meaningful only while dither is true; analyse_cell leaves the previous cell's value here
  // otherwise.
  Rgb dither_colour{};
  int corners = 0;
  CellCorner corner[4];
  float flat = 0;  // 1 for a shading neighbourhood, 0 at an edge
};

// Refills every decision for one cell, so a CellInfo can be reused along a row. Tests for equal
// colours use key, while the colours that get blended come from at with full precision.
void analyse_cell(const Source& s, int cx, int cy, int level, CellInfo* cell) {
  cell->cx = cx;
  cell->cy = cy;
  const uint32_t C = s.key(cx, cy);
  const Rgb centre = s.at(cx, cy);
  cell->dither = false;
  if (level >= 1) {
    const uint32_t left = s.key(cx - 1, cy);
    // In a border column one neighbour clamps to the cell itself, so equal neighbours would also
    // equal C and the test fails: dithering is not detected there. Requiring C again two cells
    // away on at least one side separates an alternating pattern from a single thin line.
    if (left == s.key(cx + 1, cy) && left != C && (s.key(cx - 2, cy) == C || s.key(cx + 2, cy) == C)) {
      cell->dither = true;
      cell->dither_colour = (centre + s.at(cx - 1, cy)) * 0.5f;
    }
  }
  cell->corners = 0;
  if (level >= 2) {
    // Level 2 allows only the 45 degree cut, level 3 slopes up to 2 and level 4 slopes up to 3.
    const int max_k = level - 1;
    static const int kDirs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto& dir : kDirs) {
      const int sx = dir[0];
      const int sy = dir[1];
      const uint32_t A = s.key(cx + sx, cy);
      const uint32_t B = s.key(cx, cy + sy);
      const uint32_t D = s.key(cx + sx, cy + sy);
      // For a corner pointing out of the picture, at least one of A and B clamps to the cell
      // itself and equals C, so the corner is rejected here without a separate bounds check.
      if (A != B || A == C || D != A) continue;
      // If C continues on neither side, the cell is a lone pixel or the tip of a shape at this
      // corner, and it keeps its square corner.
      if (s.key(cx - sx, cy + sy) != C && s.key(cx + sx, cy - sy) != C) continue;
      int kh = 1;
      // A longer step in the pixel staircase means a shallower line. The slope 3 test is nested
      // because it only makes sense when the run already reaches one cell further.
      if (max_k >= 2 && s.key(cx - sx, cy + sy) == B && s.key(cx - sx, cy) == C) {
        kh = 2;
        if (max_k >= 3 && s.key(cx - 2 * sx, cy + sy) == B && s.key(cx - 2 * sx, cy) == C) kh = 3;
      }
      int kv = 1;
      if (max_k >= 2 && s.key(cx + sx, cy - sy) == A && s.key(cx, cy - sy) == C) {
        kv = 2;
        if (max_k >= 3 && s.key(cx + sx, cy - 2 * sy) == A && s.key(cx, cy - 2 * sy) == C) kv = 3;
      }
      // The loop visits four directions and adds at most one entry for each, which is why corner
      // has room for four.
      cell->corner[cell->corners++] = CellCorner{sx, sy, kh, kv, s.at(cx + sx, cy)};
    }
  }
  const float y = luma(centre);
  float contrast = 0;
  contrast = std::max(contrast, std::fabs(luma(s.at(cx - 1, cy)) - y));
  contrast = std::max(contrast, std::fabs(luma(s.at(cx + 1, cy)) - y));
  contrast = std::max(contrast, std::fabs(luma(s.at(cx, cy - 1)) - y));
  contrast = std::max(contrast, std::fabs(luma(s.at(cx, cy + 1)) - y));
  // A luma step of 0.0625 to the strongest neighbour gives 0.5, and a step of 0.125 or more gives
  // 0, which switches smooth shading off for the cell.
  cell->flat = clampf(1.0f - 8.0f * contrast, 0.0f, 1.0f);
}

// Signed distance (positive inside the cut) from the line b = h - a / k.
float cut_distance(int k, float along, float across) {
  const float kf = static_cast<float>(k);
  // The smaller h for slope 3 makes the line reach zero exactly at the far side of the cell: 1/3 -
  // 1/3 = 0, as 0.5 - 1/2 does for slope 2. The line therefore never leaves a step inside the
  // cell.
  const float h = k >= 3 ? 1.0f / 3.0f : 0.5f;
  // Dividing by the length of the line's normal turns the offset into a true distance in texels.
  // For k = 1 the corner itself lies 0.5 / 1.414, about 0.354, inside the cut.
  return (h - along / kf - across) / std::sqrt(1.0f + 1.0f / (kf * kf));
}

// The sharp-pixel offset: flat inside the cell, a ramp of width 2e at its edges.
float edge_offset(float d, float e) {
  const float region = 0.5f - e;
  return (d - clampf(d, -region, region)) * 0.5f / e;
}

void shade_reconstruct(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr) return fill_black(out, x1 - x0);
  const Source s(t);
  const float* p = c->params;
  const int level = clampi(static_cast<int>(std::lround(p[kPassMode])), 0, 4);
  const float strength = clampf(p[kPassStrength], 0.0f, 1.0f);
  const float softness = clampf(p[kPassSoftness], 0.0f, 1.0f);
  const float shading = clampf(p[kPassShading], 0.0f, 1.0f);
  const float out_w = p[kPassOutputWidth] > 0 ? p[kPassOutputWidth] : static_cast<float>(c->viewport.width);
  const float out_h = p[kPassOutputHeight] > 0 ? p[kPassOutputHeight] : static_cast<float>(c->viewport.height);
  // Half an output pixel measured in texels, plus the softness. From 320 to 1280 pixels it is
  // 0.125, or 0.375 at full softness. At the cap of 0.5 the flat region vanishes and edge_offset
  // returns d unchanged, which is plain bilinear.
  const float ex = std::min(0.5f, 0.5f * s.w / out_w + 0.25f * softness);
  const float ey = std::min(0.5f, 0.5f * s.h / out_h + 0.25f * softness);
  const float ramp = ex + ey;  // twice the mean half-width

  const float ty = coord_v(c, y) * s.h;
  const int cy = clampi(static_cast<int>(std::floor(ty)), 0, s.h - 1);
  const float fy = ty - std::floor(ty);
  const float oy = edge_offset(fy - 0.5f, ey);
  CellInfo cell;
  for (int x = x0; x < x1; ++x) {
    const float u = coord_u(c, x);
    const float tx = u * s.w;
    const int cx = clampi(static_cast<int>(std::floor(tx)), 0, s.w - 1);
    const float fx = tx - std::floor(tx);
    // Pixels run left to right, so when enlarging, many neighbours share one cell and the analysis
    // runs once for them. Only cx is compared because cy is fixed for the call.
    if (cx != cell.cx) analyse_cell(s, cx, cy, level, &cell);

    // The order of the blends matters: sharp pixels form the base, the dither mix changes it,
    // corner cuts go over both, and the shading blend comes last.
    Rgb colour = s.linear(cx + 0.5f + edge_offset(fx - 0.5f, ex), cy + 0.5f + oy);
    if (cell.dither) colour = mix(colour, cell.dither_colour, strength);
    for (int i = 0; i < cell.corners; ++i) {
      const CellCorner& k = cell.corner[i];
      // Mirrors the position so that a and b are measured from the corner being tested, which lets
      // one pair of formulas serve all four corners.
      const float a = k.sx < 0 ? fx : 1.0f - fx;
      const float b = k.sy < 0 ? fy : 1.0f - fy;
      // Taking the larger distance joins the shallow and the steep cut: a pixel inside either one
      // counts as cut.
      const float d = std::max(cut_distance(k.kh, a, b), cut_distance(k.kv, b, a));
      // A pixel exactly on the line gets half the cut colour, and the blend completes half a ramp
      // to either side.
      const float alpha = clampf(d / ramp + 0.5f, 0.0f, 1.0f);
      colour = mix(colour, k.colour, alpha * strength);
    }
    if (shading > 0 && cell.flat > 0) colour = mix(colour, s.linear(tx, ty), shading * cell.flat);
    put(out, x - x0, colour);
  }
}

// ---------------------------------------------------------------------------
// qel1_lines

Rgb linear_light(Rgb c) { return {c.r * c.r, c.g * c.g, c.b * c.b}; }

void shade_lines(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr) return fill_black(out, x1 - x0);
  const Source s(t);
  const int sy = clampi(static_cast<int>(std::floor(coord_v(c, y) * s.h)), 0, s.h - 1);
  // The second term makes the blend zone, 2h wide, at least one output pixel wide in texels, so
  // edges do not alias. It also keeps h above zero for the division below.
  const float h = std::max(c->params[kPassBeamSharpness], 0.5f * s.w / static_cast<float>(c->viewport.width));
  for (int x = x0; x < x1; ++x) {
    const float pos = coord_u(c, x) * s.w;
    const float cell = std::floor(pos);
    const float d = pos - cell - 0.5f;
    const int i = static_cast<int>(cell);
    // The weight stops at 0.5 because the neighbouring cell supplies the other half from its side,
    // making the two meet evenly at the boundary. With h = 0.1 and |d| = 0.45 it is 0.05 / 0.2 =
    // 0.25.
    const float w = clampf((std::fabs(d) - (0.5f - h)) / (2.0f * h), 0.0f, 0.5f);
    const Rgb centre = linear_light(s.at(i, sy));
    const Rgb other = linear_light(s.at(d < 0 ? i - 1 : i + 1, sy));
    put(out, x - x0, mix(centre, other, w));
  }
}

// ---------------------------------------------------------------------------
// qel1_beam

// e^x for x <= 0 without a library call, so that the beam's loops vectorise:
// 2^t with t = x log2(e) split into its integer part (the exponent) and a
// fraction in (-1, 0], whose power comes from the Taylor series of e^(f ln 2)
// to degree 7 (relative error below 1.5e-6).
inline float exp_nonpositive(float x) {
  // At -87, t is about -125.5 and i is -125, so the exponent field below is 2. Much lower inputs
  // would push i + 127 below zero and produce meaningless bits.
  x = x < -87.0f ? -87.0f : x;
  const float t = x * 1.44269504f;
  // The cast truncates toward zero, which for t <= 0 leaves f in (-1, 0], the range the polynomial
  // expects.
  const int i = static_cast<int>(t);
  const float f = t - static_cast<float>(i);
  float p = 1.5252734e-5f;
  p = p * f + 1.5403530e-4f;
  p = p * f + 1.3333558e-3f;
  p = p * f + 9.6181291e-3f;
  p = p * f + 5.5504109e-2f;
  p = p * f + 2.4022651e-1f;
  p = p * f + 6.9314718e-1f;
  p = p * f + 1.0f;
  // Builds the float 2^i directly: i + 127 is the biased exponent, placed above the 23 mantissa
  // bits.
  const uint32_t bits = static_cast<uint32_t>(i + 127) << 23;
  float scale;
  memcpy(&scale, &bits, sizeof(scale));
  return p * scale;
}

// One tap of the beam over n floats (pixels times RGBA): adds each value's
// Gaussian at the squared distance dd, its width growing with the value.
void beam_tap(const float* row, int n, float dd, float minimum, float spread, float* sum) {
  const float half_dd = -0.5f * dd;
  for (int i = 0; i < n; ++i) {
    // Written as selections to suit vectorising. Clamping also keeps the square root below valid
    // and limits the width to minimum + spread.
    const float v = row[i] < 0.0f ? 0.0f : (row[i] > 1.0f ? 1.0f : row[i]);
    const float width = minimum + spread * std::sqrt(v);
    const float inverse = 1.0f / width;
    const float term = v * exp_nonpositive(half_dd * inverse * inverse) * inverse;
    // A term whose width is not positive counts as zero. The sum is not yet divided by the square
    // root of 2 pi; shade_beam does that once per value.
    sum[i] += width > 0.0f ? term : 0.0f;
  }
}

void shade_beam(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr || t->format != SoftGpuPixelFormat::kRGBA16Float) return fill_black(out, x1 - x0);
  const float* p = c->params;
  const float minimum = p[kPassBeamMinWidth];
  const float spread = p[kPassBeamMaxWidth] - minimum;
  const float visibility = p[kPassScanlineVisibility];
  const int rows = t->height;
  const float pos = coord_v(c, y) * rows;
  // The base is the last row whose centre is at or above this position, so base - 1 to base + 2
  // are the two nearest rows on each side. For pos = 5.2 the base is 4, and rows 3 to 6 lie 1.7,
  // 0.7, 0.3 and 1.3 away.
  const int base = static_cast<int>(std::floor(pos - 0.5f));
  const size_t stride = static_cast<size_t>(t->width) * 4;
  const float* plain_row = t->rgba + clampi(static_cast<int>(std::floor(pos)), 0, rows - 1) * stride;
  const int n = x1 - x0;
  // The lines texture is as wide as the viewport: pixel x reads column x - viewport x.
  const bool aligned = t->width == static_cast<int>(c->viewport.width) && c->viewport.x == 0.0 && x0 >= 0 &&
                       x1 <= t->width;
  // With matching columns, beam_tap can handle the whole span as one run of floats. The slower
  // loop further down computes the same blend, so the two must change together.
  if (aligned) {
    const float* plain = plain_row + 4 * x0;
    // out serves as the accumulator for the taps, so it has to be cleared first.
    for (int i = 0; i < 4 * n; ++i) out[i] = 0.0f;
    if (visibility != 0.0f) {
      for (int r = base - 1; r <= base + 2; ++r) {
        if (r < 0 || r >= rows) continue;
        const float d = pos - (static_cast<float>(r) + 0.5f);
        beam_tap(t->rgba + r * stride + 4 * x0, 4 * n, d * d, minimum, spread, out);
      }
    }
    const float norm = 1.0f / 2.5066283f;
    for (int i = 0; i < 4 * n; ++i) out[i] = plain[i] + (out[i] * norm - plain[i]) * visibility;
    // The taps and the blend treat alpha like a colour, so it is set back to 1 afterwards.
    for (int i = 0; i < n; ++i) out[4 * i + 3] = 1.0f;
    return;
  }
  // Any other geometry: column by column.
  for (int x = x0; x < x1; ++x) {
    const int sx = clampi(static_cast<int>(std::floor(coord_u(c, x) * t->width)), 0, t->width - 1);
    float sum[4] = {0, 0, 0, 0};
    if (visibility != 0.0f) {
      for (int r = base - 1; r <= base + 2; ++r) {
        if (r < 0 || r >= rows) continue;
        const float d = pos - (static_cast<float>(r) + 0.5f);
        beam_tap(t->rgba + r * stride + 4 * sx, 4, d * d, minimum, spread, sum);
      }
    }
    const float* plain = plain_row + 4 * sx;
    put(out, x - x0,
        {plain[0] + (sum[0] / 2.5066283f - plain[0]) * visibility,
         plain[1] + (sum[1] / 2.5066283f - plain[1]) * visibility,
         plain[2] + (sum[2] / 2.5066283f - plain[2]) * visibility});
  }
}

// ---------------------------------------------------------------------------
// qel1_down

// Area weights of source texels over [from, to), written to weights from
// index first; returns the count (at most max).
int area_weights(float from, float to, int size, int* first, float* weights, int max) {
  // Dividing each overlap by the span makes the weights of a fully covered footprint add up to 1.
  // From 1.5 to 3.25 the overlaps are 0.5, 1 and 0.25 over 1.75. A footprint inside a single texel
  // gives one weight of 1.
  const float span = to - from;
  int i0 = static_cast<int>(std::floor(from));
  int count = 0;
  for (int i = i0; i < size && static_cast<float>(i) < to && count < max; ++i) {
    const float lo = std::max(from, static_cast<float>(i));
    const float hi = std::min(to, static_cast<float>(i + 1));
    weights[count++] = span > 0 ? (hi - lo) / span : 1.0f;
  }
  *first = i0;
  return count;
}

void shade_down(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr || t->format != SoftGpuPixelFormat::kRGBA16Float) return fill_black(out, x1 - x0);
  const SoftGpuViewport& vp = c->viewport;
  constexpr int kMaxTaps = 64;
  float wy[kMaxTaps];
  float wx[kMaxTaps];
  int fy = 0;
  const float ya = static_cast<float>((y - vp.y) / vp.height) * t->height;
  // The end of this row's footprint is computed like the start of the next one's, so neighbouring
  // footprints meet without gaps or overlap.
  const float yb = static_cast<float>((y + 1 - vp.y) / vp.height) * t->height;
  const int ny = area_weights(ya, yb, t->height, &fy, wy, kMaxTaps);
  for (int x = x0; x < x1; ++x) {
    int fx = 0;
    const float xa = static_cast<float>((x - vp.x) / vp.width) * t->width;
    const float xb = static_cast<float>((x + 1 - vp.x) / vp.width) * t->width;
    // Column weights are needed per pixel, while the row weights above hold for the whole span.
    // The box is separable, so each source row is summed with wx before wy is applied.
    const int nx = area_weights(xa, xb, t->width, &fx, wx, kMaxTaps);
    Rgb sum{0, 0, 0};
    for (int j = 0; j < ny; ++j) {
      const float* row = t->rgba + static_cast<size_t>(clampi(fy + j, 0, t->height - 1)) * t->width * 4;
      Rgb line{0, 0, 0};
      for (int i = 0; i < nx; ++i) {
        const float* q = row + 4 * clampi(fx + i, 0, t->width - 1);
        line = line + Rgb{q[0], q[1], q[2]} * wx[i];
      }
      sum = sum + line * wy[j];
    }
    put(out, x - x0, sum);
  }
}

// ---------------------------------------------------------------------------
// qel1_blur

struct BlurKernel {
  float w[9];
  BlurKernel() {
    float total = 0;
    for (int i = -4; i <= 4; ++i) total += w[i + 4] = std::exp(-static_cast<float>(i * i) / 8.0f);
    // Dividing by the total keeps flat areas at their brightness.
    for (float& v : w) v /= total;
  }
};
const BlurKernel kBlur;

void shade_blur(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr) return fill_black(out, x1 - x0);
  const Source s(t);
  // Whole-texel steps mean the taps land on texels and need no interpolation. A step of (1, 0)
  // blurs along rows and (0, 1) along columns.
  const int dx = static_cast<int>(std::lround(c->params[kPassBlurX]));
  const int dy = static_cast<int>(std::lround(c->params[kPassBlurY]));
  const int sy = static_cast<int>(std::floor(coord_v(c, y) * s.h));
  for (int x = x0; x < x1; ++x) {
    const int sx = static_cast<int>(std::floor(coord_u(c, x) * s.w));
    Rgb sum{0, 0, 0};
    // Taps past the border repeat the edge texel through the clamp in Source::at, so the weights
    // still add up to 1 there.
    for (int i = -4; i <= 4; ++i) sum = sum + s.at(sx + i * dx, sy + i * dy) * kBlur.w[i + 4];
    put(out, x - x0, sum);
  }
}

// ---------------------------------------------------------------------------
// qel1_compose

// Four floats processed together (GCC and Clang lower this to one vector
// register on processors that have them).
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
  Float4 v;
  // Copying the bytes puts no alignment demand on p beyond that of a float.
  memcpy(&v, p, sizeof(v));
  return v;
}

// Bilinear sample of a float texture at normalised (u, v), all four channels.
inline Float4 sample4(const SoftGpuTexture* t, float u, float v) {
  // Reads t->rgba without a check, so callers must have confirmed the float format, as
  // shade_compose does for all three textures.
  const SoftGpuBilinear b = soft_gpu_bilinear(u * static_cast<float>(t->width), v * static_cast<float>(t->height));
  const int xa = clampi(b.x0, 0, t->width - 1);
  const int xb = clampi(b.x0 + 1, 0, t->width - 1);
  const size_t stride = static_cast<size_t>(t->width) * 4;
  const float* ra = t->rgba + clampi(b.y0, 0, t->height - 1) * stride;
  const float* rb = t->rgba + clampi(b.y0 + 1, 0, t->height - 1) * stride;
  const Float4 top = load4(ra + 4 * xa) * (1.0f - b.fx) + load4(ra + 4 * xb) * b.fx;
  const Float4 bottom = load4(rb + 4 * xa) * (1.0f - b.fx) + load4(rb + 4 * xb) * b.fx;
  return top * (1.0f - b.fy) + bottom * b.fy;
}

void shade_compose(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* beam = c->textures[0];
  const SoftGpuTexture* glow = c->textures[1];
  const SoftGpuTexture* halo = c->textures[2];
  if (beam == nullptr || beam->format != SoftGpuPixelFormat::kRGBA16Float) return fill_black(out, x1 - x0);
  const float* p = c->params;
  const float glow_weight = p[kPassGlow];
  const float halo_weight = p[kPassHalation];
  // Glow and halo are optional: a missing texture, another format or a zero weight skips the
  // sampling, whereas a missing beam blackens the span.
  const bool use_glow = glow != nullptr && glow->format == SoftGpuPixelFormat::kRGBA16Float && glow_weight != 0;
  const bool use_halo = halo != nullptr && halo->format == SoftGpuPixelFormat::kRGBA16Float && halo_weight != 0;
  const float curve_x = p[kPassCurvatureX];
  const float curve_y = p[kPassCurvatureY];
  const int family = static_cast<int>(std::lround(p[kPassMaskFamily]));
  const int pitch = static_cast<int>(std::lround(p[kPassMaskPitch]));
  const float amount = p[kPassMaskAmount];
  const float gain = p[kPassMaskGain];
  const float knee = p[kPassBeamConstant];
  const int origin_x = static_cast<int>(std::lround(p[kPassOriginX]));
  const int origin_y = static_cast<int>(std::lround(p[kPassOriginY]));
  const float out_w = p[kPassOutputWidth] > 0 ? p[kPassOutputWidth] : static_cast<float>(c->viewport.width);
  const float out_h = p[kPassOutputHeight] > 0 ? p[kPassOutputHeight] : static_cast<float>(c->viewport.height);
  const float rx = p[kPassCornerX] * out_w;
  const float ry = p[kPassCornerY] * out_h;
  const bool corners = rx > 0 && ry > 0;
  const bool masked = family >= kQel1MaskFamilyGrille && pitch >= 1 && amount > 0;

  const float cy = 2.0f * coord_v(c, y) - 1.0f;
  const float cy2 = cy * cy;
  const int py = y + origin_y;
  const float dim = 1.0f - amount;
  const float slot_dim = 1.0f - 2.0f * amount / 3.0f;
  // The mask's place along the row, stepped per pixel (no division per pixel).
  int phase = 0;
  int column = 0;
  if (masked) {
    const int px0 = x0 + origin_x;
    phase = px0 % pitch;
    column = px0 / pitch;
  }
  const double du = 1.0 / c->viewport.width;
  const double u0 = (0.5 - c->viewport.x) * du;
  for (int x = x0; x < x1; ++x) {
    Float4 m = {1.0f, 1.0f, 1.0f, 1.0f};
    if (masked) {
      // Integer division splits the triad among red, green and blue. With pitch 4, phases 0 to 3
      // light channels 0, 0, 1 and 2, so red takes the extra pixel.
      const int lit = phase * 3 / pitch;
      m[0] = lit == 0 ? 1.0f : dim;
      m[1] = lit == 1 ? 1.0f : dim;
      m[2] = lit == 2 ? 1.0f : dim;
      // Even columns are dimmed on rows 3, 7 and so on, odd columns on rows 1, 5 and so on, which
      // staggers the slots like bricks.
      if (family == kQel1MaskFamilySlot && (py + ((column & 1) ? 2 : 0)) % 4 == 3) m *= slot_dim;
      // The phase must advance before the early exit for pixels outside the tube; otherwise the
      // mask would slip sideways after each black pixel.
      if (++phase == pitch) {
        phase = 0;
        ++column;
      }
    }
    const float cx = 2.0f * static_cast<float>(u0 + x * du) - 1.0f;
    const float r2 = cx * cx + cy2;
    // Positive curvature pushes samples outward, so the picture shrinks away from the viewport
    // border. At cx = 1, cy = 0 and curve_x = 0.03, u2 is 1.015 and the pixel turns black.
    const float u2 = (cx * (1.0f + curve_x * r2) + 1.0f) * 0.5f;
    const float v2 = (cy * (1.0f + curve_y * r2) + 1.0f) * 0.5f;
    float* o = out + 4 * (x - x0);
    if (u2 < 0.0f || u2 > 1.0f || v2 < 0.0f || v2 > 1.0f) {
      o[0] = o[1] = o[2] = 0.0f;
      o[3] = 1.0f;
      continue;
    }
    // The mask and gain apply to the beam alone; glow and halo are added afterwards, so they also
    // light the dimmed stripes.
    Float4 light = sample4(beam, u2, v2) * m * gain;
    if (use_glow) light += sample4(glow, u2, v2) * glow_weight;
    if (use_halo) light += sample4(halo, u2, v2) * halo_weight;
    float coverage = 1.0f;
    if (corners) {
      // Uses the curved coordinates, so the rounded corners bend with the picture.
      const float qx = u2 * out_w;
      const float qy = v2 * out_h;
      const float ex = (qx - clampf(qx, rx, out_w - rx)) / rx;
      const float ey = (qy - clampf(qy, ry, out_h - ry)) / ry;
      if (ex != 0.0f || ey != 0.0f) {
        // The smaller radius turns the distance from radii back into pixels, giving an edge about
        // one pixel wide. With both radii 10, a point 0.95 radii out gets 0.05 * 10 + 0.5 = 1,
        // full coverage.
        coverage = clampf((1.0f - std::sqrt(ex * ex + ey * ey)) * std::min(rx, ry) + 0.5f, 0.0f, 1.0f);
      }
    }
    for (int ch = 0; ch < 3; ++ch) {
      // Negative light would make the square root below invalid.
      float v = light[ch] > 0.0f ? light[ch] : 0.0f;
      if (v > knee) v = Qel1CrtSoftKnee(v, knee);
      o[ch] = std::sqrt(v) * coverage;
    }
    o[3] = 1.0f;
  }
}

// ---------------------------------------------------------------------------
// qel1_finish

void shade_finish(const SoftGpuFragmentContext* c, int y, int x0, int x1, float* out) {
  const SoftGpuTexture* t = c->textures[0];
  if (t == nullptr) return fill_black(out, x1 - x0);
  const Source s(t);
  const float k = 3.0f * c->params[kPassStrength];
  const int sy = static_cast<int>(std::floor(coord_v(c, y) * s.h));
  for (int x = x0; x < x1; ++x) {
    const Rgb src = s.at(static_cast<int>(std::floor(coord_u(c, x) * s.w)), sy);
    // Centred on zero so the grain does not shift average brightness; at k = 3 it stays within
    // 0.0225 either way. One value serves all three channels, so it changes lightness without
    // adding coloured specks.
    const float grain = 0.015f * k * (Qel1FinishGrain(x, y) - 0.5f);
    float o[3] = {src.r, src.g, src.b};
    // The curve leaves 0, 0.5 and 1 in place, darkens values below the middle and lifts those
    // above. At k = 3, without grain, 0.25 becomes 0.25 + 0.6 * (0.15625 - 0.25) = 0.19375.
    for (float& v : o) v = clampf(v + 0.2f * k * (v * v * (3.0f - 2.0f * v) - v) + grain, 0.0f, 1.0f);
    put(out, x - x0, {o[0], o[1], o[2]});
  }
}

const Qel1ShaderFunction kFunctions[] = {
    {"qel1_flat", shade_flat},   {"qel1_reconstruct", shade_reconstruct}, {"qel1_lines", shade_lines},
    {"qel1_beam", shade_beam},   {"qel1_down", shade_down},               {"qel1_blur", shade_blur},
    {"qel1_compose", shade_compose}, {"qel1_finish", shade_finish},
};
// The count comes from the array itself, so a new entry in kFunctions is found without another
// edit.
const Qel1ShaderLibrary kLibrary = {kFunctions, static_cast<int>(sizeof(kFunctions) / sizeof(kFunctions[0]))};

}  // namespace

const Qel1ShaderLibrary* Qel1GraphicsShaderLibrary() { return &kLibrary; }

// Matches the exact, case-sensitive name by linear search. A null argument or unknown name returns
// null, which the caller must check before calling the shader.
SoftGpuRowShader Qel1ShaderLibraryFind(const Qel1ShaderLibrary* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < library->count; ++i) {
    if (strcmp(library->functions[i].name, name) == 0) return library->functions[i].shader;
  }
  return nullptr;
}

float Qel1FinishGrain(int x, int y) {
  // Unsigned arithmetic makes the overflow wrap in a defined way, so a pixel gets the same grain
  // in every frame.
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  // A float holds 24 bits exactly, so the result can reach 0 but stays below 1.
  return static_cast<float>(h & 0xFFFFFFu) / 16777216.0f;
}
