/*
 * Checks the arithmetic that fits a widened picture into an output area, then the SDL drawing
 * built on it. The geometry tests are plain calls with worked rectangles and need no window. The
 * SDL tests share a fixture that creates a 1920 x 1080 window and a software renderer for each
 * test, then read back the renderer's state, the texture's properties or single pixels. Geometry
 * is applied first where a test depends on the window or full-screen state, because drawing reuses
 * the renderer and texture kept in the same presentation struct.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "game/wram.h"
#include "macos/presentation.h"
#include "testsupport/test_env.h"

namespace {

// The expected widths are 7/6 of the picture width, rounded to nearest: 256 gives 298.67, so 299;
// 308 gives 359.33, so 359; 342 gives exactly 399.
TEST(PresentationGeometry, PresentationWidths) {
  EXPECT_EQ(Qel1PresentationWidth(256), 299);
  EXPECT_EQ(Qel1PresentationWidth(308), 359);
  EXPECT_EQ(Qel1PresentationWidth(342), 399);
}

TEST(PresentationGeometry, FullscreenFitRectangles) {
  struct Case {
    int picture_width;
    int output_w;
    int output_h;
    Qel1Rect expected;
  };
  // The first case widens 342 to 399. Full width needs (2560 x 224 + 199) / 399 = 1437 rows, and
  // the 163 left over put the top at 81, the odd row going below. The second is limited by height:
  // (1080 x 299 + 112) / 224 = 1442 columns, leaving 239 on each side.
  const Case cases[] = {
      {342, 2560, 1600, {0, 81, 2560, 1437}},   // bars above and below
      {256, 1920, 1080, {239, 0, 1442, 1080}},  // bars left and right
      {256, 299, 224, {0, 0, 299, 224}},        // exactly the picture's shape
      {308, 1920, 1200, {0, 1, 1920, 1198}},    // (1920 x 224 + 179) / 359, rounded to nearest
      {342, 1, 1, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    // No expected rectangle holds -1, so a field the call leaves unwritten fails the comparison.
    Qel1Rect r{-1, -1, -1, -1};
    ASSERT_TRUE(Qel1FitPresentationRect(c.picture_width, c.output_w, c.output_h, &r));
    EXPECT_EQ(r.x, c.expected.x) << c.output_w << "x" << c.output_h;
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
  }
  Qel1Rect r;
  EXPECT_FALSE(Qel1FitPresentationRect(256, 0, 1080, &r));
  EXPECT_FALSE(Qel1FitPresentationRect(256, 1920, 0, &r));
  EXPECT_FALSE(Qel1FitPresentationRect(256, 1920, 1080, nullptr));
}

TEST(PresentationGeometry, FitOfAnyPictureHeight) {
  struct Case {
    int presentation_width;
    int picture_height;
    int output_w;
    int output_h;
    Qel1Rect expected;
  };
  // Unlike the cases above, these pass the already widened width and a free height. Multiplying
  // both by four keeps the ratio, so 1596 x 896 must land on the same rectangle as 399 x 224.
  const Case cases[] = {
      // A four-times HD picture fits like its native picture.
      {1596, 896, 2560, 1600, {0, 81, 2560, 1437}},
      {1196, 896, 1920, 1080, {239, 0, 1442, 1080}},
      // (240 x 299 + 112) / 224 = 320: bars left and right.
      {299, 224, 640, 240, {160, 0, 320, 240}},
      // (1000 x 224 + 199) / 399 = 561: bars above and below.
      {399, 224, 1000, 1000, {0, 219, 1000, 561}},
      // W x h equal to H x P: the full-width branch, exact.
      {299, 224, 299, 224, {0, 0, 299, 224}},
  };
  for (const Case& c : cases) {
    Qel1Rect r{-1, -1, -1, -1};
    ASSERT_TRUE(Qel1FitPicture(c.presentation_width, c.picture_height, c.output_w, c.output_h, &r));
    EXPECT_EQ(r.x, c.expected.x) << c.presentation_width << " in " << c.output_w << "x" << c.output_h;
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.w, c.expected.w);
    EXPECT_EQ(r.h, c.expected.h);
  }
  Qel1Rect r;
  EXPECT_FALSE(Qel1FitPicture(0, 224, 100, 100, &r));
  EXPECT_FALSE(Qel1FitPicture(299, 0, 100, 100, &r));
}

TEST(PresentationGeometry, SamplingAndFrameInfo) {
  EXPECT_TRUE(Qel1PresentationLinearFilter(true, kQel1ScalingSmooth));
  EXPECT_TRUE(Qel1PresentationLinearFilter(true, kQel1ScalingSharpBilinear));
  EXPECT_FALSE(Qel1PresentationLinearFilter(true, kQel1ScalingPixelSharp));
  // A false first argument outranks the scaling mode: even smooth scaling then gets no linear
  // filter.
  EXPECT_FALSE(Qel1PresentationLinearFilter(false, kQel1ScalingSmooth));

  std::vector<uint8_t> wram(0x20000, 0);
  // The camera words are stored low byte first, so 0x34 followed by 0x12 must read back as 0x1234.
  wram[wram::Camera_X] = 0x34;
  wram[wram::Camera_X + 1] = 0x12;
  wram[wram::Camera_Y] = 0x78;
  wram[wram::Camera_Y + 1] = 0x06;
  const uint16_t h[4] = {1, 2, 3, 4};
  const uint16_t v[4] = {5, 6, 7, 8};
  Qel1MacPresentationFrameInfo info;
  Qel1FillPresentationFrameInfo(&info, 99, wram.data(), h, v);
  EXPECT_EQ(info.host_frame, 99);
  EXPECT_EQ(info.camera_x, 0x1234);
  EXPECT_EQ(info.camera_y, 0x0678);
  EXPECT_EQ(info.bg_hscroll[3], 4);
  EXPECT_EQ(info.bg_vscroll[0], 5);
  // The same struct is filled again without clearing it. Null scroll arrays must therefore write
  // zeros over the 1 and 8 left by the first call, not just skip the fields.
  Qel1FillPresentationFrameInfo(&info, 5, wram.data(), nullptr, nullptr);
  EXPECT_EQ(info.bg_hscroll[0], 0);
  EXPECT_EQ(info.bg_vscroll[3], 0);
}

// The SDL renderer under SDL's dummy video driver, with the software renderer.
class SdlPresentation : public testing::Test {
 protected:
  void SetUp() override {
    // Must precede SDL_Init, which picks the video driver; this lets the tests run without a
    // display.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("test", 0, 0, 1920, 1080, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    sdl_.renderer = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(sdl_.renderer, nullptr) << SDL_GetError();
  }
  // Runs even when an assertion in SetUp stopped early, hence the null checks. The presentation
  // goes first because its texture belongs to the renderer, and destroying a renderer frees its
  // textures.
  void TearDown() override {
    Qel1SdlPresentationDestroy(&sdl_);
    if (sdl_.renderer) SDL_DestroyRenderer(sdl_.renderer);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  SDL_ScaleMode texture_scale() {
    // Starts from a mode no test expects, so a failed query cannot pass for nearest or linear.
    SDL_ScaleMode mode = SDL_ScaleModeBest;
    SDL_GetTextureScaleMode(sdl_.texture, &mode);
    return mode;
  }

  // Reads one pixel back from the renderer and drops its alpha, so callers compare plain RGB
  // values. It uses EXPECT because a fatal assertion cannot be used in a function that returns a
  // value.
  uint32_t pixel_at(int x, int y) {
    uint32_t value = 0;
    const SDL_Rect rect = {x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(sdl_.renderer, &rect, SDL_PIXELFORMAT_ARGB8888, &value, 4), 0);
    return value & 0x00FFFFFFu;
  }

  SDL_Window* window_ = nullptr;
  Qel1SdlPresentation sdl_ = {};
};

TEST_F(SdlPresentation, WindowedUsesAnIntegerScaledLogicalSize) {
  Qel1SdlApplyGeometry(&sdl_, 342, false, kQel1ScalingSmooth);
  int w = 0, h = 0;
  SDL_RenderGetLogicalSize(sdl_.renderer, &w, &h);
  EXPECT_EQ(w, 399);
  EXPECT_EQ(h, 224);
  EXPECT_TRUE(SDL_RenderGetIntegerScale(sdl_.renderer));
  // The field starts at zero in the fixture, so this shows that windowed geometry does not record
  // an output size.
  EXPECT_EQ(sdl_.output_width, 0);

  // Full screen: no logical size, the output size remembered; leaving it restores the logical size.
  Qel1SdlApplyGeometry(&sdl_, 342, true, kQel1ScalingSmooth);
  SDL_RenderGetLogicalSize(sdl_.renderer, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_FALSE(SDL_RenderGetIntegerScale(sdl_.renderer));
  EXPECT_EQ(sdl_.output_width, 1920);
  EXPECT_EQ(sdl_.output_height, 1080);
  // Changes the picture width while leaving full screen, so the restored logical size must be
  // computed afresh (299) and not be the earlier 399.
  Qel1SdlApplyGeometry(&sdl_, 256, false, kQel1ScalingSmooth);
  SDL_RenderGetLogicalSize(sdl_.renderer, &w, &h);
  EXPECT_EQ(w, 299);
  EXPECT_EQ(h, 224);
  EXPECT_TRUE(SDL_RenderGetIntegerScale(sdl_.renderer));
}

TEST_F(SdlPresentation, TextureFollowsThePictureSizeAndScalingMode) {
  // Four times 342 x 224. The draw call is still given the native width, 342, with 4 as the scale,
  // and the texture takes the product.
  std::vector<uint32_t> hd(1368 * 896, 0xFF204060u);
  std::vector<uint32_t> native(342 * 224, 0xFF204060u);
  ASSERT_TRUE(Qel1SdlDrawPicture(&sdl_, native.data(), 342, 1, false, kQel1ScalingSmooth));
  EXPECT_EQ(sdl_.texture_width, 342);
  EXPECT_EQ(texture_scale(), SDL_ScaleModeNearest);  // always nearest in a window

  // A four-times picture recreates the texture, and the native one brings it back.
  ASSERT_TRUE(Qel1SdlDrawPicture(&sdl_, hd.data(), 342, 4, false, kQel1ScalingSmooth));
  int w = 0, h = 0;
  SDL_QueryTexture(sdl_.texture, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 1368);
  EXPECT_EQ(h, 896);
  ASSERT_TRUE(Qel1SdlDrawPicture(&sdl_, native.data(), 342, 1, false, kQel1ScalingSmooth));
  SDL_QueryTexture(sdl_.texture, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 342);
  EXPECT_EQ(h, 224);

  // Nothing is drawn in this loop: applying the geometry alone must change the sampling of the
  // texture that already exists.
  for (int mode : {kQel1ScalingSmooth, kQel1ScalingSharpBilinear, kQel1ScalingPixelSharp}) {
    Qel1SdlApplyGeometry(&sdl_, 342, true, mode);
    EXPECT_EQ(texture_scale(), mode == kQel1ScalingPixelSharp ? SDL_ScaleModeNearest : SDL_ScaleModeLinear) << mode;
  }
  // A texture made in full screen samples like the one it replaces.
  ASSERT_TRUE(Qel1SdlDrawPicture(&sdl_, hd.data(), 342, 4, true, kQel1ScalingSmooth));
  // The loop ended on pixel-sharp, which left nearest sampling, so linear here comes from the mode
  // passed to the draw.
  EXPECT_EQ(texture_scale(), SDL_ScaleModeLinear);
}

TEST_F(SdlPresentation, FullscreenLetterboxPlacesThePictureInTheFitRectangle) {
  std::vector<uint32_t> picture(256 * 224, 0xFF3366CCu);
  Qel1SdlApplyGeometry(&sdl_, 256, true, kQel1ScalingPixelSharp);
  SDL_SetRenderDrawColor(sdl_.renderer, 0, 0, 0, 255);
  ASSERT_TRUE(Qel1SdlDrawPicture(&sdl_, picture.data(), 256, 1, true, kQel1ScalingPixelSharp));
  // 1442 x 1080 at (239, 0).
  EXPECT_EQ(pixel_at(238, 540), 0u);
  // The picture covers columns 239 to 239 + 1442 - 1 = 1680. The probes sit on both sides of each
  // edge, so a shift of one column fails.
  EXPECT_EQ(pixel_at(239, 540), 0x3366CCu);
  EXPECT_EQ(pixel_at(1680, 540), 0x3366CCu);
  EXPECT_EQ(pixel_at(1681, 540), 0u);
  EXPECT_EQ(pixel_at(960, 0), 0x3366CCu);
  EXPECT_EQ(pixel_at(960, 1079), 0x3366CCu);

  // A changed output size is noticed and remembered before drawing.
  SDL_SetWindowSize(window_, 1280, 1024);
  // No geometry call follows the resize, so the draw itself has to pick up the new size.
  ASSERT_TRUE(Qel1SdlDrawPicture(&sdl_, picture.data(), 256, 1, true, kQel1ScalingPixelSharp));
  EXPECT_EQ(sdl_.output_width, 1280);
  EXPECT_EQ(sdl_.output_height, 1024);
}

TEST_F(SdlPresentation, NothingToDrawWithoutRendererOrPixels) {
  std::vector<uint32_t> picture(256 * 224, 0);
  // Each call lacks one thing only: this one has pixels but a null renderer, the next a working
  // renderer but null pixels.
  Qel1SdlPresentation none = {};
  EXPECT_FALSE(Qel1SdlDrawPicture(&none, picture.data(), 256, 1, false, 0));
  EXPECT_FALSE(Qel1SdlDrawPicture(&sdl_, nullptr, 256, 1, false, 0));
}

}  // namespace
