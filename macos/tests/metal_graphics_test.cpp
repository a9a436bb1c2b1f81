// The graphics passes' chains: which passes run with which parameter words,
// the input slots, the one-picture cache and the HD finish, and whole chains
// run on the software GPU.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "macos/graphics_settings.h"
#include "macos/metal_graphics.h"
#include "platform/soft_gpu.h"

namespace {

// Each test gets a fresh software device, a graphics object built with the default shader library,
// the default settings and a 1920x1080 drawable. Tests change single settings from there, so an
// expectation with no setting written before it rests on the values Qel1GraphicsDefault gives.
class Graphics : public testing::Test {
 protected:
  // initWithDevice hands back a raw pointer that the fixture owns from then on, or null with the
  // reason in the error string. The ASSERT leaves SetUp at once on null, and the test body is then
  // not run.
  void SetUp() override {
    device_ = soft_gpu_device_create(0);
    std::string error;
    graphics_.reset(Qel1MetalGraphics::initWithDevice(device_, nullptr, &error));
    ASSERT_NE(graphics_, nullptr) << error;
    Qel1GraphicsDefault(&settings_);
    drawable_ = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 1920, 1080, false, true);
  }
  // The graphics object and the drawable were made from the device, so both are let go before it
  // is destroyed. Command buffers and textures local to a test body are already gone when this
  // runs.
  void TearDown() override {
    graphics_.reset();
    drawable_.reset();
    soft_gpu_device_destroy(device_);
  }

  // Colours are 0xAARRGGBB, so the default is opaque with red 0x40, green 0x60 and blue 0x80. The
  // width is widened to size_t before the multiplication, which keeps the product out of int
  // arithmetic.
  std::vector<uint32_t> frame(int w, int h, uint32_t colour = 0xFF406080u) {
    return std::vector<uint32_t>(static_cast<size_t>(w) * h, colour);
  }
  // The pipeline names of the recorded passes.
  static std::vector<std::string> names(const SoftGpuCommandBuffer& b) {
    // Call this before the buffer is committed: a committed buffer keeps no passes, and the list
    // would come back empty.
    std::vector<std::string> out;
    for (const SoftGpuRenderPass& p : b.passes()) out.push_back(p.pipeline->name);
    return out;
  }

  SoftGpuDevice* device_ = nullptr;
  std::unique_ptr<Qel1MetalGraphics> graphics_;
  Qel1GraphicsSettings settings_{};
  SoftGpuTextureRef drawable_;
  // A picture area centred across the drawable: 239 + 1442 + 239 = 1920, at the full height of
  // 1080. The nonzero x tells passes drawn straight into the drawable (x 239) from those drawn
  // into an offscreen target (x 0).
  const SoftGpuViewport viewport_{239, 0, 1442, 1080, 0, 1};
};

TEST_F(Graphics, NearestFlatIsOnePassWithoutTheCache) {
  const std::vector<uint32_t> pixels = frame(256, 224);
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 256, 224, drawable_, viewport_, settings_, &b));
  ASSERT_EQ(names(b), std::vector<std::string>{"qel1_flat"});
  // The reference points into the buffer's own pass list, so it may be used only while the buffer
  // is uncommitted.
  const SoftGpuRenderPass& p = b.passes()[0];
  EXPECT_EQ(p.target, drawable_);
  EXPECT_EQ(p.viewport.x, 239);
  EXPECT_EQ(p.params[kPassMode], 0.0f);
  EXPECT_EQ(p.params[kPassSourceWidth], 256.0f);
  EXPECT_EQ(p.params[kPassOutputWidth], 1442.0f);
  // A pass that draws straight into the drawable carries its place in the viewport and leaves the
  // origin words at 0. Compare the reconstruct pass, which draws at 0 and carries 239 here.
  EXPECT_EQ(p.params[kPassOriginX], 0.0f);
  EXPECT_FALSE(graphics_->cacheValid());
}

TEST_F(Graphics, UpscalerNumbersAndTheReconstructWords) {
  const std::vector<uint32_t> pixels = frame(256, 224);
  // Smooth and sharp bilinear need no pass of their own: the upscaler number itself becomes the
  // mode word of the single flat pass.
  for (int upscaler : {1, 3}) {
    settings_.upscaler = upscaler;
    SoftGpuCommandBuffer b(device_);
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 256, 224, drawable_, viewport_, settings_, &b));
    ASSERT_EQ(b.passes().size(), 1u);
    EXPECT_EQ(b.passes()[0].params[kPassMode], static_cast<float>(upscaler));
    b.commit();
  }
  settings_.upscaler = 2;
  // For reconstruct the mode word holds the detail level, here 4, and not the upscaler number 2.
  // The three percentages are divided by 100, so a shading of 5 arrives as 0.05.
  settings_.reconstruct_mode = 4;
  settings_.strength = 70;
  settings_.softness = 20;
  settings_.shading = 5;
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 256, 224, drawable_, viewport_, settings_, &b));
  // Reconstruct renders into the cached output at the origin, then a flat copy.
  ASSERT_EQ(names(b), (std::vector<std::string>{"qel1_reconstruct", "qel1_flat"}));
  const SoftGpuRenderPass& r = b.passes()[0];
  EXPECT_EQ(r.params[kPassMode], 4.0f);
  EXPECT_FLOAT_EQ(r.params[kPassStrength], 0.70f);
  EXPECT_FLOAT_EQ(r.params[kPassSoftness], 0.20f);
  EXPECT_FLOAT_EQ(r.params[kPassShading], 0.05f);
  // The offscreen target is as large as the viewport (1442 wide), not the drawable (1920), so
  // drawing starts at its corner. The origin word still holds 239, the place the picture will have
  // on the drawable.
  EXPECT_EQ(r.viewport.x, 0);
  EXPECT_EQ(r.viewport.width, 1442);
  EXPECT_EQ(r.params[kPassOriginX], 239.0f);
  EXPECT_EQ(r.target->width, 1442);
  const SoftGpuRenderPass& copy = b.passes()[1];
  EXPECT_EQ(copy.target, drawable_);
  EXPECT_EQ(copy.viewport.x, 239);
  // The copy reads the finished 1442-wide output at its own size, so source and output widths
  // agree and mode 0 (nearest) takes the pixels over unscaled.
  EXPECT_EQ(copy.params[kPassSourceWidth], 1442.0f);
  EXPECT_EQ(copy.params[kPassOutputWidth], 1442.0f);
  EXPECT_EQ(copy.params[kPassMode], 0.0f);
  EXPECT_EQ(copy.params[kPassOriginX], 0.0f);
}

TEST_F(Graphics, CrtChainRunsItsPassesInOrderWithTheDerivedWords) {
  settings_.display = 1;
  const std::vector<uint32_t> pixels = frame(342, 224);
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 342, 224, drawable_, viewport_, settings_, &b));
  ASSERT_EQ(names(b), (std::vector<std::string>{"qel1_lines", "qel1_beam", "qel1_down", "qel1_blur", "qel1_blur",
                                                "qel1_down", "qel1_blur", "qel1_blur", "qel1_compose", "qel1_flat"}));
  const auto& passes = b.passes();
  // The expected words come from the same derivation with the same sizes, output 1442x1080 and
  // source 342x224, so they can be compared exactly. Passing other sizes here would compare
  // against the wrong scale.
  Qel1CrtDerived d;
  ASSERT_TRUE(Qel1CrtDerive(&settings_.crt, 1442, 1080, 342, 224, &d));
  const SoftGpuRenderPass& lines = passes[0];
  // The picture is enlarged in two steps: the lines pass widens 342 to 1442 and keeps the 224
  // source rows, then the beam pass spreads those rows over 1080.
  EXPECT_EQ(lines.target->width, 1442);
  EXPECT_EQ(lines.target->height, 224);
  EXPECT_EQ(lines.params[kPassSourceWidth], 342.0f);
  EXPECT_EQ(lines.params[kPassMode], 3.0f);  // the reconstruct detail level
  EXPECT_EQ(lines.params[kPassBeamSharpness], d.beam_sharpness);
  EXPECT_EQ(lines.params[kPassBeamMinWidth], d.beam_min_width);
  EXPECT_EQ(lines.params[kPassScanlineVisibility], d.scanline_visibility);
  EXPECT_EQ(lines.params[kPassGlow], d.glow);
  EXPECT_EQ(lines.params[kPassCurvatureY], d.curvature_y);
  EXPECT_EQ(lines.params[kPassCornerY], d.corner_y);
  EXPECT_EQ(lines.params[kPassMaskFamily], 0.0f);  // 1442 / 342 = 4.2x: the mask is faded out
  EXPECT_EQ(lines.params[kPassMaskGain], 1.0f);
  EXPECT_EQ(lines.params[kPassBeamConstant], 0.9f);
  EXPECT_EQ(lines.params[kPassOriginX], 239.0f);
  EXPECT_EQ(passes[1].params[kPassSourceHeight], 224.0f);  // beam reads the lines
  EXPECT_EQ(passes[1].target->height, 1080);
  // Glow is made at a quarter of the output and halo at a sixteenth, with integer division: 1442 /
  // 4 = 360 and 1442 / 16 = 90. Each is one down pass followed by a blur along x and a blur along
  // y.
  EXPECT_EQ(passes[2].target->width, 1442 / 4);
  EXPECT_EQ(passes[2].target->height, 1080 / 4);
  EXPECT_EQ(passes[3].params[kPassBlurX], 1.0f);
  EXPECT_EQ(passes[3].params[kPassBlurY], 0.0f);
  EXPECT_EQ(passes[4].params[kPassBlurX], 0.0f);
  EXPECT_EQ(passes[4].params[kPassBlurY], 1.0f);
  EXPECT_EQ(passes[5].target->width, 1442 / 16);
  EXPECT_EQ(passes[5].target->height, 1080 / 16);
  const SoftGpuRenderPass& compose = passes[8];
  // The compose pass keeps words left by the last halo blur: a source width of 90 and a y blur of
  // 1. The parameter words carry over from pass to pass, so a change in what an earlier pass sets
  // can show up here.
  EXPECT_EQ(compose.params[kPassSourceWidth], static_cast<float>(1442 / 16));  // still the halo size
  EXPECT_EQ(compose.params[kPassBlurY], 1.0f);
  EXPECT_EQ(compose.textures[1], graphics_->glowTexture(0));
  EXPECT_EQ(compose.textures[2], graphics_->haloTexture(0));
  EXPECT_EQ(compose.viewport.x, 0);
  EXPECT_EQ(compose.target->width, 1442);
  EXPECT_EQ(passes[9].target, drawable_);
  EXPECT_EQ(passes[9].viewport.x, 239);

  // A slot mask at 7x width is fully on: family 2, pitch 6.
  settings_.crt.mask = 3;
  // 2394 / 342 and 1568 / 224 are both exactly 7. The mask setting and the family word are
  // numbered differently: setting 3 arrives as family 2.
  const SoftGpuViewport wide{0, 0, 2394, 1568, 0, 1};
  SoftGpuTextureRef big = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 2394, 1568, false, true);
  SoftGpuCommandBuffer m(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 342, 224, big, wide, settings_, &m));
  EXPECT_EQ(m.passes()[0].params[kPassMaskFamily], 2.0f);
  EXPECT_EQ(m.passes()[0].params[kPassMaskPitch], 6.0f);
  EXPECT_FLOAT_EQ(m.passes()[0].params[kPassMaskAmount], 0.30f);
}

TEST_F(Graphics, UnchangedPictureIsServedFromTheCache) {
  settings_.display = 1;
  std::vector<uint32_t> pixels = frame(64, 32);
  // The passes are counted after the commit, so this returns 0 whatever was encoded. Use count for
  // the real number.
  auto encode = [&](const SoftGpuViewport& v) {
    SoftGpuCommandBuffer b(device_);
    EXPECT_TRUE(graphics_->encodePixels(pixels.data(), 64, 32, drawable_, v, settings_, &b));
    b.commit();
    return b.passes().size();  // committed buffers keep no passes
  };
  // The number is read before the commit, while the passes still exist. The commit then completes
  // the picture and gives its input slot back; this test encodes seven pictures, while no more
  // than three may be pending at once.
  auto count = [&](const SoftGpuViewport& v) {
    SoftGpuCommandBuffer b(device_);
    EXPECT_TRUE(graphics_->encodePixels(pixels.data(), 64, 32, drawable_, v, settings_, &b));
    const size_t n = b.passes().size();
    b.commit();
    return n;
  };
  const SoftGpuViewport v{10, 20, 320, 160, 0, 1};
  // Ten passes are the full CRT chain: lines, beam, three for the glow, three for the halo,
  // compose and the flat copy. A count of 10 therefore means the cache was missed, and 1 means it
  // was used.
  EXPECT_EQ(count(v), 10u);
  EXPECT_TRUE(graphics_->cacheValid());
  EXPECT_EQ(count(v), 1u);  // the flat copy only
  settings_.hd_polish = 1;  // any setting counts
  EXPECT_EQ(count(v), 10u);
  EXPECT_EQ(count(SoftGpuViewport{11, 20, 320, 160, 0, 1}), 10u);  // moved viewport
  // Index 100 is row 1, column 36 of the 64-wide picture, and the lowest bit of blue flips. The
  // buffer's address stays the same, so a cache that compared pointers alone would miss the
  // change.
  pixels[100] ^= 1;  // one changed pixel
  EXPECT_EQ(count(SoftGpuViewport{11, 20, 320, 160, 0, 1}), 10u);
  EXPECT_EQ(count(SoftGpuViewport{11, 20, 320, 160, 0, 1}), 1u);
  EXPECT_EQ(encode(v), 0u);
}

TEST_F(Graphics, HdFinishRunsOnlyForFourTimesPicturesWithAStrength) {
  // 1368x896 is four times 342x224 in both directions.
  const std::vector<uint32_t> pixels = frame(1368, 896);
  {
    SoftGpuCommandBuffer b(device_);
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 1368, 896, drawable_, viewport_, settings_, &b));
    EXPECT_EQ(names(b), std::vector<std::string>{"qel1_flat"});
    b.commit();
  }
  settings_.hd_finish = 33;
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 1368, 896, drawable_, viewport_, settings_, &b));
  ASSERT_EQ(names(b), (std::vector<std::string>{"qel1_finish", "qel1_flat"}));
  const SoftGpuRenderPass& finish = b.passes()[0];
  EXPECT_FLOAT_EQ(finish.params[kPassStrength], 0.33f);
  // The finish runs at the picture's own size, 1368x896 in and out. Scaling to the viewport is
  // left to the flat pass behind it.
  EXPECT_EQ(finish.params[kPassSourceWidth], 1368.0f);
  EXPECT_EQ(finish.params[kPassOutputHeight], 896.0f);
  EXPECT_EQ(finish.viewport.height, 896);
  EXPECT_EQ(b.passes()[1].textures[0], finish.target);  // the chain reads the finished picture
}

TEST_F(Graphics, TinyViewportStillGetsOnePixelGlowAndHalo) {
  settings_.display = 1;
  const std::vector<uint32_t> pixels = frame(16, 16);
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 16, 16, drawable_, SoftGpuViewport{0, 0, 20, 6, 0, 1}, settings_,
                                      &b));
  // The glow is 20 / 4 = 5 by 6 / 4 = 1. For the halo 20 / 16 = 1, but 6 / 16 = 0, so the height
  // is held to 1; a target without rows could not be drawn into.
  EXPECT_EQ(graphics_->glowTexture(0)->width, 5);
  EXPECT_EQ(graphics_->glowTexture(0)->height, 1);
  EXPECT_EQ(graphics_->haloTexture(1)->width, 1);
  EXPECT_EQ(graphics_->haloTexture(1)->height, 1);
  b.commit();
  EXPECT_EQ(b.status(), SoftGpuStatus::kCompleted);
}

TEST_F(Graphics, FourthPendingPictureIsRefused) {
  const std::vector<uint32_t> pixels = frame(32, 32);
  // Each uncommitted buffer holds one of the three input slots, because its picture has still to
  // be read. The buffers must outlive the checks below.
  std::unique_ptr<SoftGpuCommandBuffer> pending[3];
  for (auto& b : pending) {
    b = std::make_unique<SoftGpuCommandBuffer>(device_);
    ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 32, 32, drawable_, viewport_, settings_, b.get()));
  }
  SoftGpuCommandBuffer fourth(device_);
  EXPECT_FALSE(graphics_->encodePixels(pixels.data(), 32, 32, drawable_, viewport_, settings_, &fourth));
  // The refusal comes before any pass is recorded, so the same buffer can be used again once a
  // slot is free.
  EXPECT_TRUE(fourth.passes().empty());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(graphics_->slotBusy(i));
  pending[1]->commit();  // its completion frees slot 1
  EXPECT_FALSE(graphics_->slotBusy(1));
  EXPECT_TRUE(graphics_->encodePixels(pixels.data(), 32, 32, drawable_, viewport_, settings_, &fourth));
  EXPECT_TRUE(graphics_->slotBusy(1));
}

TEST_F(Graphics, CrtFallsBackToTheFlatFrameWhenItsTargetsCannotBeMade) {
  settings_.display = 1;
  // The big drawable goes before the budget is measured. Released afterwards, its memory would
  // count as free room and the CRT targets could fit after all.
  drawable_.reset();
  SoftGpuTextureRef target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 64, 64, false, true);
  // Room for the upload (1 KiB) and the cached output (16 KiB), not for the lines.
  soft_gpu_device_set_memory_budget(device_, soft_gpu_device_memory_in_use(device_) + 1024 + 16384 + 8192);
  // The sizes in the budget: 16 x 16 x 4 = 1024 bytes for the upload and 64 x 64 x 4 = 16384 for
  // the output.
  const std::vector<uint32_t> pixels = frame(16, 16);
  SoftGpuCommandBuffer b(device_);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 16, 16, target, SoftGpuViewport{0, 0, 64, 64, 0, 1}, settings_,
                                      &b));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[graphics] CRT target allocation failed; using flat frame"), std::string::npos);
  // encodePixels still succeeds: the first flat pass draws the picture into the cached output in
  // place of the CRT chain, the second copies it to the target.
  EXPECT_EQ(names(b), (std::vector<std::string>{"qel1_flat", "qel1_flat"}));
  EXPECT_EQ(b.passes()[0].params[kPassMode], 0.0f);  // the nearest upscaler
  b.commit();
  EXPECT_EQ(b.status(), SoftGpuStatus::kCompleted);
  // A picture too large for the budget is not drawn at all.
  soft_gpu_device_set_memory_budget(device_, soft_gpu_device_memory_in_use(device_));
  // The budget now equals the memory in use, so nothing more can be allocated. The 128x128 picture
  // needs 65536 bytes for its upload, and for that there is no fallback as there is for the CRT
  // targets.
  SoftGpuCommandBuffer c(device_);
  const std::vector<uint32_t> big = frame(128, 128);
  EXPECT_FALSE(graphics_->encodePixels(big.data(), 128, 128, target, SoftGpuViewport{0, 0, 64, 64, 0, 1}, settings_,
                                       &c));
}

TEST_F(Graphics, TexturePicturesRunWithoutTheCache) {
  SoftGpuTextureRef source = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 1368, 896, false, true);
  {
    SoftGpuCommandBuffer b(device_);
    ASSERT_TRUE(graphics_->encodeTexture(source, drawable_, viewport_, settings_, &b));
    EXPECT_EQ(names(b), std::vector<std::string>{"qel1_flat"});
    EXPECT_EQ(b.passes()[0].target, drawable_);
  }
  // Prime the cache with a picture, then a texture picture with the CRT: the
  // chain always runs and the cache is no longer valid.
  settings_.display = 1;
  const std::vector<uint32_t> pixels = frame(64, 32);
  SoftGpuCommandBuffer a(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 64, 32, drawable_, viewport_, settings_, &a));
  ASSERT_TRUE(graphics_->cacheValid());
  // The second round repeats the same texture, viewport and settings and still records all ten
  // passes, where encodePixels would have recorded one.
  for (int i = 0; i < 2; ++i) {
    SoftGpuCommandBuffer b(device_);
    ASSERT_TRUE(graphics_->encodeTexture(source, drawable_, viewport_, settings_, &b));
    EXPECT_EQ(b.passes().size(), 10u);
    EXPECT_EQ(b.passes()[8].params[kPassOriginX], 239.0f);
    EXPECT_FALSE(graphics_->cacheValid());
  }
  EXPECT_FALSE(graphics_->encodeTexture(nullptr, drawable_, viewport_, settings_, &a));
}

TEST_F(Graphics, CreationFailsWithoutAFragmentFunction) {
  // The table names the flat function but gives no code for it. Creation must return null and name
  // the function in the error, instead of failing later when a pass is drawn.
  static const Qel1ShaderFunction kPartial[] = {{"qel1_flat", nullptr}};
  const Qel1ShaderLibrary partial = {kPartial, 1};
  std::string error;
  EXPECT_EQ(Qel1MetalGraphics::initWithDevice(device_, &partial, &error), nullptr);
  EXPECT_NE(error.find("qel1_flat"), std::string::npos);
  EXPECT_EQ(Qel1MetalGraphics::initWithDevice(nullptr, nullptr, &error), nullptr);
}

TEST_F(Graphics, MissingArgumentsDrawNothing) {
  const std::vector<uint32_t> pixels = frame(8, 8);
  // Each call spoils one argument and leaves the rest good, so each check is tested alone. The
  // buffer is shared, and its empty list at the end covers the calls that were given it.
  SoftGpuCommandBuffer b(device_);
  EXPECT_FALSE(graphics_->encodePixels(nullptr, 8, 8, drawable_, viewport_, settings_, &b));
  EXPECT_FALSE(graphics_->encodePixels(pixels.data(), 0, 8, drawable_, viewport_, settings_, &b));
  EXPECT_FALSE(graphics_->encodePixels(pixels.data(), 8, 8, nullptr, viewport_, settings_, &b));
  EXPECT_FALSE(graphics_->encodePixels(pixels.data(), 8, 8, drawable_, viewport_, settings_, nullptr));
  EXPECT_TRUE(b.passes().empty());
}

// Whole chains executed: a uniform picture through the CRT with glow, halation
// and curvature off, at a size where scanlines and mask are faded out, comes
// back unchanged; the bars around the viewport are black.
TEST_F(Graphics, UniformPictureSurvivesTheCrtChain) {
  settings_.display = 1;
  settings_.crt.glow = settings_.crt.halation = settings_.crt.curvature = 0;
  // 32x16 goes into a 64x32 viewport, a scale of 2. The viewport leaves 8 pixels at the sides and
  // 4 above and below in the 80x40 target.
  const std::vector<uint32_t> pixels = frame(32, 16, 0xFF4080C0u);
  SoftGpuTextureRef target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 80, 40, false, true);
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 32, 16, target, SoftGpuViewport{8, 4, 64, 32, 0, 1}, settings_,
                                      &b));
  // The passes are only recorded until the commit, so the target's pixels may be read only after
  // it has completed.
  b.commit();
  ASSERT_EQ(b.status(), SoftGpuStatus::kCompleted);
  for (int y = 4; y < 36; ++y) {
    for (int x = 8; x < 72; ++x) {
      const uint32_t p = target->bgra[y * 80 + x];
      // One level of difference is allowed for rounding on the way through the chain.
      ASSERT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x40, 1) << x << "," << y;
      ASSERT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x80, 1) << x << "," << y;
      ASSERT_NEAR(static_cast<int>(p & 0xFF), 0xC0, 1) << x << "," << y;
    }
  }
  EXPECT_EQ(target->bgra[0], 0xFF000000u);
  EXPECT_EQ(target->bgra[39 * 80 + 79], 0xFF000000u);
}

// At 10x height the scanlines are fully visible: a grey picture darkens
// between the beams (white beams are wide enough to close the gaps).
TEST_F(Graphics, ScanlinesShowAtLargeScales) {
  settings_.display = 1;
  // Curvature has to be off here: it would bend the rows, and a fixed output row would no longer
  // stand for a known source row.
  settings_.crt.glow = settings_.crt.halation = settings_.crt.curvature = 0;
  settings_.crt.scanlines = 100;
  const std::vector<uint32_t> pixels = frame(8, 4, 0xFF808080u);
  SoftGpuTextureRef target = soft_gpu_new_texture(device_, SoftGpuPixelFormat::kBGRA8Unorm, 40, 40, false, true);
  SoftGpuCommandBuffer b(device_);
  ASSERT_TRUE(graphics_->encodePixels(pixels.data(), 8, 4, target, SoftGpuViewport{0, 0, 40, 40, 0, 1}, settings_, &b));
  b.commit();
  // Reads the green byte in the middle column; the picture is grey, so one channel is enough.
  // Output rows map to source rows by their centres, (row + 0.5) / 10, so row 14 gives 14.5 / 10 =
  // 1.45.
  auto level = [&](int row) { return static_cast<int>((target->bgra[row * 40 + 20] >> 8) & 0xFF); };
  // Row 14 samples source row 1.45 (a beam centre), row 20 samples 2.05 (the gap).
  EXPECT_GE(level(14) - level(20), 15) << level(14) << " " << level(20);
  EXPECT_GT(level(14), 128);  // the beam's centre is brighter than the flat grey
}

}  // namespace
