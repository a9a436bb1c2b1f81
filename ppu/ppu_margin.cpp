// Margin filling of the widened background layers. Each of BG1-BG3 fills the
// columns beyond the native 256 by one policy per line: drawn straight from
// VRAM and the tile shadow (direct), wrapped, reflected, stretched, or
// reflected about a pair of axes. The non-direct policies draw the layer into
// a scratch line first and then merge it into the target by depth.
#include <algorithm>

#include "ppu/ppu_pixels.h"
#include "ppu/ppu_render.h"

namespace {

enum class MarginPolicy { kDirect, kWrapOrReflect, kStretch, kAxis };

MarginPolicy choose_policy(const Ppu* ppu, int layer, int y) {
  const unsigned bit = 1u << layer;
  if (ppu_in_band(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], y) ||
      ((ppu->mirror_mask | ppu->repeat_mask) & bit)) {
    return MarginPolicy::kWrapOrReflect;
  }
  if (ppu_in_band(ppu->stretch_band_first[layer], ppu->stretch_band_end[layer], y)) return MarginPolicy::kStretch;
  if (ppu->axis_mask & bit) return MarginPolicy::kAxis;
  return MarginPolicy::kDirect;
}

inline void merge_entry(uint16_t* target, int x, uint16_t entry) {
  uint16_t& e = target[x + kPpuLineOrigin];
  e = std::max(e, entry);
}

// Merges entries [first, end) of a line into the same entries of the target.
inline void merge_range(uint16_t* target, const uint16_t* line, int first, int end) {
  if (first < end) ppu_merge_run(target + first + kPpuLineOrigin, line + first + kPpuLineOrigin, end - first);
}

inline uint16_t native_entry(const uint16_t* line, int column) { return line[column + kPpuLineOrigin]; }

void fill_wrap_or_reflect(const Ppu* ppu, uint16_t* target, const uint16_t* line, int layer, int y) {
  merge_range(target, line, 0, 256);
  const bool band = ppu_in_band(ppu->repeat_band_first[layer], ppu->repeat_band_end[layer], y);
  const int u = band ? ppu->extra_total : ppu->extra_left;
  const int v = band ? ppu->extra_total : ppu->extra_right;
  const bool wrap = band || ((ppu->repeat_mask >> layer) & 1);
  if (wrap) {
    // The margins take the native columns 256 to the left and right.
    if (u > 0) ppu_merge_run(target - u + kPpuLineOrigin, line + 256 - u + kPpuLineOrigin, u);
    if (v > 0) ppu_merge_run(target + 256 + kPpuLineOrigin, line + kPpuLineOrigin, v);
    return;
  }
  for (int x = -u; x < 0; ++x) merge_entry(target, x, native_entry(line, -x));
  for (int x = 256; x < 256 + v; ++x) merge_entry(target, x, native_entry(line, 510 - x));
}

void fill_stretch(const Ppu* ppu, uint16_t* target, const uint16_t* line) {
  const int T = ppu->extra_total, W = 256 + 2 * T;
  for (int x = -T; x < 256 + T; ++x) merge_entry(target, x, native_entry(line, std::min((x + T) * 256 / W, 255)));
}

void fill_axis(const Ppu* ppu, uint16_t* target, uint16_t* line, int layer, int y) {
  int left, right;
  PpuLayerExtents(ppu, layer, y, ppu->extra_left, ppu->extra_right, &left, &right);
  const int d = -left, h = 256 + right;
  const int a = ppu->axis_left[layer], b = ppu->axis_right[layer];
  auto in_line = [d, h](int x) { return x >= d && x < h; };
  // Reads never meet writes: the sources lie right of the left axis and
  // left of the right axis respectively.
  const int left_end = std::min(a, h) < 0 ? std::min(a, h) : 0;
  for (int x = d; x < left_end; ++x) {
    const int src = 2 * a - 1 - x;
    if (in_line(src)) line[x + kPpuLineOrigin] = line[src + kPpuLineOrigin];
  }
  if (((ppu->right_edge_clamp >> layer) & 1) == 0) {
    for (int x = std::max({d, b, 256}); x < h; ++x) {
      const int src = 2 * b - 1 - x;
      if (in_line(src)) line[x + kPpuLineOrigin] = line[src + kPpuLineOrigin];
    }
  } else if (right != 0) {
    for (int x = 256; x < 256 + right; ++x) line[x + kPpuLineOrigin] = line[255 + kPpuLineOrigin];
  }
  merge_range(target, line, d, h);
}

// Draws into a scratch line with the layer's ordinary drawer, then fills the
// target's margins by the chosen policy.
template <typename Draw>
void draw_with_policy(Ppu* ppu, uint16_t* target, int y, int layer, Draw draw) {
  const MarginPolicy policy = choose_policy(ppu, layer, y);
  if (policy == MarginPolicy::kDirect) {
    draw(target);
    return;
  }
  uint16_t line[kPpuLineEntries];
  std::fill(line, line + kPpuLineEntries, kLineClear);
  draw(line);
  switch (policy) {
    case MarginPolicy::kWrapOrReflect: fill_wrap_or_reflect(ppu, target, line, layer, y); break;
    case MarginPolicy::kStretch: fill_stretch(ppu, target, line); break;
    case MarginPolicy::kAxis: fill_axis(ppu, target, line, layer, y); break;
    case MarginPolicy::kDirect: break;
  }
}

}  // namespace

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high,
                                   uint16_t low, bool mosaic) {
  draw_with_policy(ppu, target, y, layer, [&](uint16_t* t) {
    if ((ppu->regs.bgmode >> (4 + layer)) & 1) {
      PpuDrawBackgroundBig(ppu, t, y, screen, layer, 4, high, low, mosaic);
    } else if (mosaic) {
      PpuDrawBackground_4bpp_mosaic(ppu, t, y, screen, layer, high, low);
    } else {
      PpuDrawBackground_4bpp(ppu, t, y, screen, layer, high, low);
    }
  });
}

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high, bool mosaic) {
  draw_with_policy(ppu, target, y, 2, [&](uint16_t* t) {
    if (ppu->regs.bgmode & 0x40) {
      PpuDrawBackgroundBig(ppu, t, y, screen, 2, 2, high, kDepthBg3Low, mosaic);
    } else if (mosaic) {
      PpuDrawBackground_2bpp_mosaic(ppu, t, y, screen, high);
    } else {
      PpuDrawBackground_2bpp(ppu, t, y, screen, high);
    }
  });
}

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindowSpans* spans) {
  if (layer < 0 || layer > 3) return;
  const int gl = ppu->gap_left[layer], gr = ppu->gap_right[layer];
  if ((gl == 0 && gr == 0) || (ppu->extra_left == 0 && ppu->extra_right == 0)) return;
  PpuSpansSplitAt(spans, 0);
  PpuSpansSplitAt(spans, 256);
  for (int i = 0; i < spans->count; ++i) {
    if (spans->edges[i + 1] <= 0) {
      spans->shift[i] = static_cast<int16_t>(-gl);
    } else if (spans->edges[i] >= 256) {
      spans->shift[i] = static_cast<int16_t>(gr);
    }
  }
}
