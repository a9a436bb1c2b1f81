// The opaque box of a drawn image: the smallest rectangle holding every
// non-zero pixel, which is what sprite textures are trimmed to before they
// are keyed.
#pragma once

#include <cstdint>

namespace qel1hd {

struct HdOpaqueBox {
  int x;
  int y;
  int width;
  int height;
};

// Finds the opaque box of a width x height image stored row by row; false
// (and the box untouched) when every pixel is zero.
inline bool HdFindOpaqueBox(const uint32_t* pixels, int width, int height, HdOpaqueBox* box) {
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (pixels[y * width + x] == 0) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  if (x1 < 0) return false;
  *box = HdOpaqueBox{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return true;
}

}  // namespace qel1hd
