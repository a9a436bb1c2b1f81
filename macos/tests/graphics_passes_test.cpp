// Each fragment function of the presenter's shader library on small synthetic
// images, against values worked out by hand from the pass maths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "macos/graphics_passes.h"
#include "macos/graphics_settings.h"
#include "platform/soft_gpu.h"

namespace {

constexpr SoftGpuPixelFormat kBgra = SoftGpuPixelFormat::kBGRA8Unorm;
constexpr SoftGpuPixelFormat kFloat = SoftGpuPixelFormat::kRGBA16Float;

uint32_t grey(int v) { return 0xFF000000u | static_cast<uint32_t>(v) * 0x010101u; }
int red(uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int green(uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int blue(uint32_t p) { return static_cast<int>(p & 0xFF); }

class Passes : public testing::Test {
 protected:
  void SetUp() override { device_ = soft_gpu_device_create(0); }
  void TearDown() override { soft_gpu_device_destroy(device_); }

  SoftGpuTextureRef picture(int w, int h, const std::vector<uint32_t>& pixels) {
    SoftGpuTextureRef t = soft_gpu_new_texture(device_, kBgra, w, h, true, false);
    EXPECT_TRUE(soft_gpu_texture_replace(t.get(), pixels.data(), static_cast<size_t>(w) * 4));
    return t;
  }
  // A float texture with the same value in R, G and B.
  SoftGpuTextureRef plane(int w, int h, const std::vector<float>& values) {
    SoftGpuTextureRef t = soft_gpu_new_texture(device_, kFloat, w, h, false, true);
    for (int i = 0; i < w * h; ++i) {
      t->rgba[4 * i] = t->rgba[4 * i + 1] = t->rgba[4 * i + 2] = values[i];
      t->rgba[4 * i + 3] = 1.0f;
    }
    return t;
  }
  SoftGpuTextureRef run(const char* function, SoftGpuPixelFormat format, int w, int h, Qel1PassParameters params,
                        SoftGpuTextureRef source, SoftGpuTextureRef t1 = nullptr, SoftGpuTextureRef t2 = nullptr,
                        SoftGpuViewport viewport = {0, 0, 0, 0, 0, 1}) {
    pipeline_ = SoftGpuPipeline{function, Qel1ShaderLibraryFind(Qel1GraphicsShaderLibrary(), function), format};
    EXPECT_NE(pipeline_.shader, nullptr) << function;
    SoftGpuRenderPass pass{};
    pass.pipeline = &pipeline_;
    pass.target = soft_gpu_new_texture(device_, format, w, h, false, true);
    pass.viewport = viewport.width > 0 ? viewport : SoftGpuViewport{0, 0, double(w), double(h), 0, 1};
    pass.textures[0] = source;
    pass.textures[1] = t1;
    pass.textures[2] = t2;
    memcpy(pass.params, params.words, sizeof(params.words));
    pass.param_words = kPassWordCount;
    EXPECT_TRUE(soft_gpu_run_pass(device_, pass));
    return pass.target;
  }
  static Qel1PassParameters sized(float out_w, float out_h) {
    Qel1PassParameters p{};
    p.words[kPassOutputWidth] = out_w;
    p.words[kPassOutputHeight] = out_h;
    return p;
  }
  static std::vector<int> reds(const SoftGpuTextureRef& t, int row) {
    std::vector<int> out;
    for (int x = 0; x < t->width; ++x) out.push_back(red(t->bgra[row * t->width + x]));
    return out;
  }
  static std::vector<int> column_reds(const SoftGpuTextureRef& t, int column) {
    std::vector<int> out;
    for (int y = 0; y < t->height; ++y) out.push_back(red(t->bgra[y * t->width + column]));
    return out;
  }
  static float value(const SoftGpuTextureRef& t, int x, int y, int channel = 0) {
    return t->rgba[4 * (y * t->width + x) + channel];
  }
  static void expect_near_each(const std::vector<int>& got, const std::vector<int>& want, int tolerance = 1) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "pixel " << i;
  }

  SoftGpuDevice* device_ = nullptr;
  SoftGpuPipeline pipeline_{};
};

const uint32_t kBlack = grey(0);
const uint32_t kWhite = grey(255);

TEST_F(Passes, FlatSamplesNearestBilinearAndSharpBilinear) {
  const SoftGpuTextureRef edge = picture(2, 1, {kBlack, kWhite});
  // Nearest: texel floor(u * 2).
  Qel1PassParameters p = sized(4, 1);
  expect_near_each(reds(run("qel1_flat", kBgra, 4, 1, p, edge), 0), {0, 0, 255, 255}, 0);
  // Bilinear: positions -0.25, 0.25, 0.75, 1.25 between the texel centres.
  p.words[kPassMode] = 1;
  expect_near_each(reds(run("qel1_flat", kBgra, 4, 1, p, edge), 0), {0, 64, 191, 255});
  // Sharp bilinear at 5 / 2: k = 2, r = 0.25; only the pixel on the edge blends.
  p = sized(5, 1);
  p.words[kPassMode] = 3;
  expect_near_each(reds(run("qel1_flat", kBgra, 5, 1, p, edge), 0), {0, 0, 128, 255, 255});
  p.words[kPassMode] = 1;
  expect_near_each(reds(run("qel1_flat", kBgra, 5, 1, p, edge), 0), {0, 26, 128, 230, 255});
}

TEST_F(Passes, FlatFillsOnlyTheViewportAndClearsTheRestToBlack) {
  const SoftGpuTextureRef two = picture(2, 2, {grey(10), grey(20), grey(30), grey(40)});
  const SoftGpuTextureRef out = run("qel1_flat", kBgra, 6, 4, sized(4, 4), two, nullptr, nullptr, {1, 0, 4, 4, 0, 1});
  expect_near_each(reds(out, 0), {0, 10, 10, 20, 20, 0}, 0);
  expect_near_each(reds(out, 3), {0, 30, 30, 40, 40, 0}, 0);
  EXPECT_EQ(out->bgra[0] >> 24, 0xFFu);  // cleared to opaque black
}

TEST_F(Passes, ReconstructSharpPixelsRampOverTheSoftenedEdge) {
  const SoftGpuTextureRef edge = picture(2, 1, {kBlack, kWhite});
  Qel1PassParameters p = sized(8, 1);
  // Softness 0: e = 0.5 * 2 / 8 = 0.125, so every pixel centre sits on flat colour.
  expect_near_each(reds(run("qel1_reconstruct", kBgra, 8, 1, p, edge), 0), {0, 0, 0, 0, 255, 255, 255, 255}, 0);
  // Softness 1: e = 0.375; pixel 3 at d = 0.375 samples 1/3 of the way over.
  p.words[kPassSoftness] = 1.0f;
  expect_near_each(reds(run("qel1_reconstruct", kBgra, 8, 1, p, edge), 0), {0, 0, 0, 85, 170, 255, 255, 255});
}

TEST_F(Passes, ReconstructDecodesHorizontalDither) {
  const SoftGpuTextureRef dither = picture(5, 1, {kWhite, kBlack, kWhite, kBlack, kWhite});
  const SoftGpuTextureRef lone = picture(5, 1, {kWhite, kBlack, kWhite, kWhite, kWhite});
  struct Case {
    const SoftGpuTextureRef* source;
    int level;
    float strength;
    int centre;  // pixel 2, a white cell
  };
  const Case cases[] = {
      {&dither, 0, 1.0f, 255},  // level 0 keeps pixels
      {&dither, 1, 1.0f, 128},  // (white + black) / 2
      {&dither, 1, 0.5f, 191},  // halfway there
      {&lone, 1, 1.0f, 255},    // neighbours differ: no dither
  };
  for (const Case& c : cases) {
    Qel1PassParameters p = sized(5, 1);
    p.words[kPassMode] = static_cast<float>(c.level);
    p.words[kPassStrength] = c.strength;
    EXPECT_NEAR(reds(run("qel1_reconstruct", kBgra, 5, 1, p, *c.source), 0)[2], c.centre, 1)
        << "level " << c.level << " strength " << c.strength;
  }
}

TEST_F(Passes, ReconstructCutsDiagonalCornersFromLevelTwo) {
  // X = black, Y = white, a 45 degree staircase.
  const uint32_t X = kBlack;
  const uint32_t Y = kWhite;
  const SoftGpuTextureRef stairs = picture(4, 4, {X, X, X, X,  //
                                                  X, X, X, Y,  //
                                                  X, X, Y, Y,  //
                                                  X, Y, Y, Y});
  Qel1PassParameters p = sized(16, 16);  // 4x: e = 0.125, ramp 0.25
  p.words[kPassStrength] = 1.0f;
  p.words[kPassMode] = 2;
  const SoftGpuTextureRef out = run("qel1_reconstruct", kBgra, 16, 16, p, stairs);
  // Cell (2, 2) is Y with its top-left corner cut by a + b = 0.5.
  EXPECT_NEAR(red(out->bgra[8 * 16 + 8]), 0, 1);    // (0.125, 0.125): inside the cut
  EXPECT_NEAR(red(out->bgra[8 * 16 + 9]), 128, 1);  // (0.375, 0.125): on the line
  EXPECT_NEAR(red(out->bgra[9 * 16 + 9]), 255, 1);  // (0.375, 0.375): outside
  // Cell (1, 2) is X with its bottom-right corner cut toward Y.
  EXPECT_NEAR(red(out->bgra[11 * 16 + 7]), 255, 1);
  // Level 1 leaves the staircase square.
  p.words[kPassMode] = 1;
  const SoftGpuTextureRef square = run("qel1_reconstruct", kBgra, 16, 16, p, stairs);
  EXPECT_NEAR(red(square->bgra[8 * 16 + 8]), 255, 1);
}

TEST_F(Passes, ReconstructFollowsTwoToOneSlopesFromLevelThree) {
  const uint32_t X = kBlack;
  const uint32_t Y = kWhite;
  const SoftGpuTextureRef shallow = picture(6, 4, {X, X, X, X, X, X,  //
                                                   X, X, X, X, Y, Y,  //
                                                   X, X, Y, Y, Y, Y,  //
                                                   Y, Y, Y, Y, Y, Y});
  Qel1PassParameters p = sized(48, 32);  // 8x: e = 0.0625, ramp 0.125
  p.words[kPassStrength] = 1.0f;
  // Cell (2, 2) at local (0.5625, 0.0625): outside the 45 degree cut, deep
  // inside the 2:1 cut b = 0.5 - a / 2.
  const int x = 2 * 8 + 4;
  const int y = 2 * 8;
  p.words[kPassMode] = 2;
  EXPECT_NEAR(red(run("qel1_reconstruct", kBgra, 48, 32, p, shallow)->bgra[y * 48 + x]), 255, 1);
  p.words[kPassMode] = 3;
  EXPECT_NEAR(red(run("qel1_reconstruct", kBgra, 48, 32, p, shallow)->bgra[y * 48 + x]), 0, 1);
}

TEST_F(Passes, ReconstructShadesLowContrastTowardBilinear) {
  const SoftGpuTextureRef ramp = picture(2, 1, {grey(100), grey(110)});
  Qel1PassParameters p = sized(8, 1);
  // Pixel 3: flat colour 100; bilinear 103.75; contrast 10/255 gives weight
  // 1 - 80/255 = 0.686: 100 + 3.75 * 0.686 = 102.57.
  EXPECT_NEAR(reds(run("qel1_reconstruct", kBgra, 8, 1, p, ramp), 0)[3], 100, 0);
  p.words[kPassShading] = 1.0f;
  EXPECT_NEAR(reds(run("qel1_reconstruct", kBgra, 8, 1, p, ramp), 0)[3], 103, 0);
}

TEST_F(Passes, LinesResampleEachRowInLinearLight) {
  const SoftGpuTextureRef edge = picture(2, 2, {kBlack, kWhite, kWhite, kBlack});
  Qel1PassParameters p = sized(4, 2);
  p.words[kPassBeamSharpness] = 0.6f;  // sharpness 0: h = 0.6, weights 0.35 / 1.2
  const SoftGpuTextureRef out = run("qel1_lines", kFloat, 4, 2, p, edge);
  const float w = 0.35f / 1.2f;
  const float row0[4] = {0.0f, w, 1.0f - w, 1.0f};
  for (int x = 0; x < 4; ++x) {
    EXPECT_NEAR(value(out, x, 0), row0[x], 1e-5) << x;
    EXPECT_NEAR(value(out, x, 1), 1.0f - row0[x], 1e-5) << x;
  }
  p.words[kPassBeamSharpness] = 0.25f;  // sharpness 100: no blend at the pixel centres
  EXPECT_NEAR(value(run("qel1_lines", kFloat, 4, 2, p, edge), 1, 0), 0.0f, 1e-6);
  // Grey 128 is (128/255)^2 in linear light.
  EXPECT_NEAR(value(run("qel1_lines", kFloat, 1, 1, sized(1, 1), picture(1, 1, {grey(128)})), 0, 0),
              (128.0f / 255.0f) * (128.0f / 255.0f), 1e-6);
}

TEST_F(Passes, BeamFollowsTheReferenceProfile) {
  const SoftGpuTextureRef rows = plane(1, 2, {1.0f, 0.0f});
  Qel1PassParameters p = sized(1, 8);
  p.words[kPassBeamMinWidth] = 0.18f;  // scanlines 100
  p.words[kPassBeamMaxWidth] = 0.5f;
  p.words[kPassScanlineVisibility] = 1.0f;
  const SoftGpuTextureRef out = run("qel1_beam", kFloat, 1, 8, p, rows);
  // Output row 0 sits at source position 0.125: white row 0 at distance 0.375
  // with width 0.5: exp(-0.28125) / (0.5 * 2.5066283) = 0.60227.
  EXPECT_NEAR(value(out, 0, 0), 0.60227f, 1e-4);
  // Row 2 at 0.625: exp(-0.03125) / 1.2533141 = 0.77333.
  EXPECT_NEAR(value(out, 0, 2), 0.77333f, 1e-4);
  const float reference[2] = {1.0f, 0.0f};
  for (int y = 0; y < 8; ++y) {
    EXPECT_NEAR(value(out, 0, y), Qel1CrtBeamSample(reference, 2, (y + 0.5f) / 4.0f, 0.18f, 0.5f), 1e-5) << y;
  }
  // A dim row makes a narrower beam: width 0.18 + 0.32 * sqrt(0.25) = 0.34.
  const SoftGpuTextureRef dim = run("qel1_beam", kFloat, 1, 8, p, plane(1, 2, {0.25f, 0.0f}));
  EXPECT_NEAR(value(dim, 0, 0), 0.25f * std::exp(-0.140625f / (2 * 0.34f * 0.34f)) / (0.34f * 2.5066283f), 1e-5);
  // Visibility mixes with the plain row: (1 + 0.77333) / 2 at half.
  p.words[kPassScanlineVisibility] = 0.5f;
  EXPECT_NEAR(value(run("qel1_beam", kFloat, 1, 8, p, rows), 0, 2), 0.886665f, 1e-4);
  p.words[kPassScanlineVisibility] = 0.0f;
  EXPECT_NEAR(value(run("qel1_beam", kFloat, 1, 8, p, rows), 0, 3), 1.0f, 1e-6);
}

TEST_F(Passes, DownAveragesTheFootprint) {
  std::vector<float> ramp(16);
  for (int i = 0; i < 16; ++i) ramp[i] = i / 16.0f;
  const SoftGpuTextureRef src = plane(4, 4, ramp);
  EXPECT_NEAR(value(run("qel1_down", kFloat, 1, 1, {}, src), 0, 0), 7.5f / 16.0f, 1e-6);
  EXPECT_NEAR(value(run("qel1_down", kFloat, 2, 2, {}, src), 0, 0), 2.5f / 16.0f, 1e-6);  // (0 + 1 + 4 + 5) / 4
  // Three texels into two pixels: each covers one and a half.
  const SoftGpuTextureRef three = plane(3, 1, {0.0f, 0.3f, 0.9f});
  const SoftGpuTextureRef out = run("qel1_down", kFloat, 2, 1, {}, three);
  EXPECT_NEAR(value(out, 0, 0), 0.1f, 1e-6);
  EXPECT_NEAR(value(out, 1, 0), 0.7f, 1e-6);
}

TEST_F(Passes, BlurSpreadsAnImpulseByTheGaussianWeights) {
  std::vector<float> impulse(9, 0.0f);
  impulse[4] = 1.0f;
  const SoftGpuTextureRef src = plane(9, 1, impulse);
  Qel1PassParameters p{};
  p.words[kPassBlurX] = 1.0f;
  const SoftGpuTextureRef out = run("qel1_blur", kFloat, 9, 1, p, src);
  const float total = 1 + 2 * (std::exp(-1 / 8.0f) + std::exp(-4 / 8.0f) + std::exp(-9 / 8.0f) + std::exp(-2.0f));
  EXPECT_NEAR(value(out, 4, 0), 1 / total, 1e-6);  // 0.204164
  EXPECT_NEAR(value(out, 3, 0), std::exp(-1 / 8.0f) / total, 1e-6);
  EXPECT_NEAR(value(out, 0, 0), std::exp(-2.0f) / total, 1e-6);
  // Vertically a single row clamps onto itself: nothing changes.
  p.words[kPassBlurX] = 0.0f;
  p.words[kPassBlurY] = 1.0f;
  EXPECT_NEAR(value(run("qel1_blur", kFloat, 9, 1, p, src), 4, 0), 1.0f, 1e-6);
  // At the edge the clamped taps add up: (1 + e^-1/8 + e^-1/2 + e^-9/8 + e^-2) / total.
  std::vector<float> left(9, 0.0f);
  left[0] = 1.0f;
  p.words[kPassBlurX] = 1.0f;
  p.words[kPassBlurY] = 0.0f;
  EXPECT_NEAR(value(run("qel1_blur", kFloat, 9, 1, p, plane(9, 1, left)), 0, 0), 2.949015f / 4.898030f, 1e-5);
}

class Compose : public Passes {
 protected:
  Qel1PassParameters neutral(float w, float h) {
    Qel1PassParameters p = sized(w, h);
    p.words[kPassMaskGain] = 1.0f;
    p.words[kPassBeamConstant] = 0.9f;
    return p;
  }
  SoftGpuTextureRef compose(int w, int h, const Qel1PassParameters& p, float beam, SoftGpuTextureRef glow = nullptr,
                            SoftGpuTextureRef halo = nullptr) {
    return run("qel1_compose", kBgra, w, h, p, plane(w, h, std::vector<float>(w * h, beam)), glow, halo);
  }
};

TEST_F(Compose, AddsGlowAndHaloAndReturnsFromLinearLight) {
  EXPECT_NEAR(red(compose(2, 2, neutral(2, 2), 0.25f)->bgra[0]), 128, 1);  // sqrt(0.25)
  Qel1PassParameters p = neutral(2, 2);
  p.words[kPassGlow] = 0.08f;
  p.words[kPassHalation] = 0.05f;
  // 0.25 + 0.5 * 0.08 + 1.0 * 0.05 = 0.34; sqrt = 0.5831.
  EXPECT_NEAR(red(compose(2, 2, p, 0.25f, plane(1, 1, {0.5f}), plane(1, 1, {1.0f}))->bgra[3]), 149, 1);
  // Highlights pass the soft knee: 0.9 + 0.1 * tanh(1) = 0.97616; sqrt = 0.98801.
  EXPECT_NEAR(red(compose(2, 2, neutral(2, 2), 1.0f)->bgra[0]), 252, 1);
}

TEST_F(Compose, MasksOnDrawablePixels) {
  Qel1PassParameters p = neutral(6, 4);
  p.words[kPassMaskFamily] = kQel1MaskFamilyGrille;
  p.words[kPassMaskPitch] = 3;
  p.words[kPassMaskAmount] = 0.6f;
  SoftGpuTextureRef out = compose(6, 4, p, 0.25f);
  // Pixel 0 lights red: red sqrt(0.25), the others sqrt(0.1).
  EXPECT_NEAR(red(out->bgra[0]), 128, 1);
  EXPECT_NEAR(green(out->bgra[0]), 81, 1);
  EXPECT_NEAR(green(out->bgra[1]), 128, 1);
  EXPECT_NEAR(blue(out->bgra[2]), 128, 1);
  EXPECT_NEAR(red(out->bgra[3]), 128, 1);
  // The origin moves the pattern with the picture's place in the drawable.
  p.words[kPassOriginX] = 1;
  out = compose(6, 4, p, 0.25f);
  EXPECT_NEAR(green(out->bgra[0]), 128, 1);
  EXPECT_NEAR(red(out->bgra[0]), 81, 1);

  // Slot mask, pitch 6: every fourth row dims by 1 - 0.4, odd triad columns two rows lower.
  p = neutral(12, 4);
  p.words[kPassMaskFamily] = kQel1MaskFamilySlot;
  p.words[kPassMaskPitch] = 6;
  p.words[kPassMaskAmount] = 0.6f;
  out = compose(12, 4, p, 0.25f);
  EXPECT_NEAR(red(out->bgra[0 * 12 + 0]), 128, 1);
  EXPECT_NEAR(red(out->bgra[3 * 12 + 0]), 99, 1);  // sqrt(0.25 * 0.6)
  EXPECT_NEAR(red(out->bgra[1 * 12 + 6]), 99, 1);
  EXPECT_NEAR(red(out->bgra[3 * 12 + 6]), 128, 1);
  EXPECT_NEAR(green(out->bgra[0 * 12 + 2]), 128, 1);  // 2 * 3 / 6 = channel 1
}

TEST_F(Compose, CurvesThePictureAndRoundsTheCorners) {
  Qel1PassParameters p = neutral(4, 4);
  p.words[kPassCurvatureX] = p.words[kPassCurvatureY] = 0.3f;
  // Corner pixel: c = -0.75, r2 = 1.125, c' = -0.75 * 1.3375 < -1: outside the tube.
  SoftGpuTextureRef out = compose(4, 4, p, 0.25f);
  EXPECT_EQ(red(out->bgra[0]), 0);
  EXPECT_NEAR(red(out->bgra[1 * 4 + 1]), 128, 1);
  p.words[kPassCurvatureX] = p.words[kPassCurvatureY] = 0.2f;  // c' = -0.919: inside
  EXPECT_NEAR(red(compose(4, 4, p, 0.25f)->bgra[0]), 128, 1);

  p = neutral(100, 100);
  p.words[kPassCornerX] = p.words[kPassCornerY] = 0.1f;  // radii of 10 pixels
  out = compose(100, 100, p, 0.25f);
  EXPECT_EQ(red(out->bgra[0]), 0);
  EXPECT_EQ(red(out->bgra[2 * 100 + 2]), 0);               // |e| = 1.061
  EXPECT_NEAR(red(out->bgra[3 * 100 + 2]), 73, 1);         // |e| = 0.9925: coverage 0.575
  EXPECT_NEAR(red(out->bgra[3 * 100 + 3]), 128, 1);        // |e| = 0.919: full
  EXPECT_NEAR(red(out->bgra[50 * 100 + 0]), 128, 1);       // an edge away from the corners
}

TEST_F(Passes, FinishAddsAFilmicCurveAndStableGrain) {
  const std::vector<uint32_t> flat(64, grey(128));
  Qel1PassParameters p = sized(8, 8);
  const SoftGpuTextureRef src = picture(8, 8, flat);
  const SoftGpuTextureRef same = run("qel1_finish", kBgra, 8, 8, p, src);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(red(same->bgra[i]), 128);

  p.words[kPassStrength] = 1.0f;  // k = 3
  auto curve = [](float c) { return c + 0.6f * (c * c * (3 - 2 * c) - c); };
  for (int level : {64, 128, 192}) {
    const SoftGpuTextureRef out = run("qel1_finish", kBgra, 8, 8, p, picture(8, 8, std::vector<uint32_t>(64, grey(level))));
    const float c = level / 255.0f;
    double sum = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const float expected = curve(c) + 0.045f * (Qel1FinishGrain(x, y) - 0.5f);
        EXPECT_NEAR(red(out->bgra[y * 8 + x]) / 255.0f, expected, 0.6f / 255.0f) << level;
        EXPECT_EQ(red(out->bgra[y * 8 + x]), blue(out->bgra[y * 8 + x]));  // luminance grain
        sum += red(out->bgra[y * 8 + x]) / 255.0;
      }
    }
    EXPECT_NEAR(sum / 64, curve(c), 0.006) << level;  // the grain averages out
  }
  // The curve darkens shadows and lifts highlights.
  EXPECT_LT(curve(0.25f), 0.25f);
  EXPECT_GT(curve(0.75f), 0.75f);
  // The same pixel always gets the same grain.
  EXPECT_EQ(Qel1FinishGrain(5, 9), Qel1FinishGrain(5, 9));
  EXPECT_NE(Qel1FinishGrain(5, 9), Qel1FinishGrain(6, 9));
}

TEST(ShaderLibrary, HasTheEightFunctions) {
  for (const char* name : {"qel1_flat", "qel1_reconstruct", "qel1_lines", "qel1_beam", "qel1_down", "qel1_blur",
                           "qel1_compose", "qel1_finish"}) {
    EXPECT_NE(Qel1ShaderLibraryFind(Qel1GraphicsShaderLibrary(), name), nullptr) << name;
  }
  EXPECT_EQ(Qel1ShaderLibraryFind(Qel1GraphicsShaderLibrary(), "qel1_missing"), nullptr);
  EXPECT_EQ(Qel1ShaderLibraryFind(nullptr, "qel1_flat"), nullptr);
}

}  // namespace
