/*
 * Checks the search for the opaque rectangle of a small image, with pixels built by image_with and
 * a result box preset to -7. The table cases compare all four fields with a known box, and the
 * empty image must give false and leave the -7s in place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "host/hd_opaque_box.h"

namespace {

using qel1hd::HdFindOpaqueBox;
using qel1hd::HdOpaqueBox;

constexpr int kWidth = 4, kHeight = 3;

// A 4 x 3 image with the given pixels opaque, followed by a row that is
// opaque throughout: the search must stop at the image's last row.
std::vector<uint32_t> image_with(std::initializer_list<std::pair<int, int>> opaque) {
  // One row more than the height passed to the search, so reading it stays inside the vector and
  // shows up as a box that is too tall.
  std::vector<uint32_t> pixels((kHeight + 1) * kWidth, 0);
  for (int x = 0; x < kWidth; ++x) pixels[kHeight * kWidth + x] = 0xFFFFFFFFu;
  for (const auto& [x, y] : opaque) pixels[y * kWidth + x] = 0xFF000001u;
  return pixels;
}

TEST(HdOpaqueBox, TheBoxIsTheSmallestRectangleHoldingEveryOpaquePixel) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<int, int>> opaque;
    HdOpaqueBox box;
  };
  // Boxes are x, y, width, height: pixels (1,0) and (2,2) span columns 1 to 2 and rows 0 to 2,
  // giving {1, 0, 2, 3}.
  const Case cases[] = {
      {"one pixel in the first column and row", {{0, 0}}, {0, 0, 1, 1}},
      {"one pixel in the last column and row", {{3, 2}}, {3, 2, 1, 1}},
      {"two pixels span the box between them", {{1, 0}, {2, 2}}, {1, 0, 2, 3}},
      {"a column in the middle", {{2, 0}, {2, 1}, {2, 2}}, {2, 0, 1, 3}},
      {"the four corners: the whole image", {{0, 0}, {3, 0}, {0, 2}, {3, 2}}, {0, 0, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> pixels = image_with(c.opaque);
    HdOpaqueBox box{-7, -7, -7, -7};
    ASSERT_TRUE(HdFindOpaqueBox(pixels.data(), kWidth, kHeight, &box));
    EXPECT_EQ(box.x, c.box.x);
    EXPECT_EQ(box.y, c.box.y);
    EXPECT_EQ(box.width, c.box.width);
    EXPECT_EQ(box.height, c.box.height);
  }
}

TEST(HdOpaqueBox, AnImageWithNothingOpaqueHasNoBoxAndLeavesItUntouched) {
  const std::vector<uint32_t> pixels = image_with({});
  HdOpaqueBox box{-7, -7, -7, -7};
  EXPECT_FALSE(HdFindOpaqueBox(pixels.data(), kWidth, kHeight, &box));
  EXPECT_EQ(box.x, -7);
  EXPECT_EQ(box.y, -7);
  EXPECT_EQ(box.width, -7);
  EXPECT_EQ(box.height, -7);
}

}  // namespace
