// The HD renderer's passes on OpenGL (Mesa's software driver under a private
// Xvfb): the composed picture equals the processor's fourfold frame pixel
// for pixel, kept native pixels included, at both widths; the polish pass
// changes only art pixels.
#include <gtest/gtest.h>

#include "host/tests/hd_fixture.h"
#include "macos/gl_context.h"
#include "macos/hd_gl_renderer.h"
#include "macos/tests/gl_window.h"

namespace {

using hd_test::PackWriter;
using hd_test::Scene;

class HdGlRenderer : public hd_test::HdTest {
 protected:
  static void SetUpTestSuite() {
    window_ = new gl_test::GlWindow();
    window_->open(64, 64, &why_);
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void SetUp() override {
    if (window_->no_server()) GTEST_SKIP() << "no X server could be started: " << why_;
    ASSERT_NE(window_->context(), nullptr) << why_;
    HdTest::SetUp();
    device = soft_gpu_device_create(2);
    Qel1HdMetalSetPolish(0);
    Qel1HdMetalSetFinish(0);
  }
  void TearDown() override {
    delete gl;
    delete soft;
    soft_gpu_device_destroy(device);
    HdTest::TearDown();
  }

  // A scene (native width or the widest) with BG1 art, half-transparent
  // pixels, colour math, a row of 34 touching sprites (one group too wide to
  // be an object, so the picture keeps their native pixels), six separate
  // sprite objects with half-transparent art, and brightness 14; captured by
  // the software renderer for its record.
  Qel1HdMetalFrameRef prepare(int width) {
    scene = std::make_unique<Scene>(width);
    if (width > 256) PpuSetExtraSpace(scene->ppu, static_cast<unsigned>((width - 256) / 2));
    PackWriter pack{dir.path()};
    std::vector<uint32_t> art(128 * 128);
    for (int i = 0; i < 128 * 128; ++i) art[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    for (int i = 0; i < 128 * 128; i += 5) art[i] = (art[i] & 0xFFFFFF) | 0x60000000u;
    pack.raster(scene->bg_key(), 128, 128, art);
    std::vector<uint32_t> sprite_art(32 * 32, 0xC08040FFu);
    pack.raster(sprite_key(), 32, 32, sprite_art);
    pack.preload({scene->bg_key(), sprite_key()});
    uint8_t tile[8][8];
    for (auto& row : tile) for (uint8_t& v : row) v = 3;
    scene->set_tile(2 * 16, tile);
    for (int n = 0; n < 34; ++n) scene->set_sprite(n, 2 + 7 * n, 60, 2, 0x3A);
    for (int n = 34; n < 40; ++n) scene->set_sprite(n, 20 * (n - 33), 120, 2, 0x3A);  // separate objects with art
    scene->ppu->regs.cgadsub = 0x51;
    scene->ppu->regs.coldata = 4 | 2 << 5 | 9 << 10;
    scene->ppu->regs.inidisp = 0x0E;
    hd_test::enable_preloaded_pack(dir.path());
    setenv("QEL1_HD_SPRITES", "1", 1);
    testing::internal::CaptureStderr();
    scene->draw();
    std::string error;
    soft = Qel1HdMetalRendererCreate(device, nullptr, &error);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(soft, nullptr) << error;
    if (soft == nullptr) return nullptr;
    gl = Qel1HdGlRenderer::create(window_->context(), nullptr, &error);
    EXPECT_NE(gl, nullptr) << error;
    return soft->captureNative(scene->pixels.data(), width, 224);
  }
  // The key of one 8 x 8 sprite of colour 3 in palette 5.
  std::string sprite_key() const {
    const std::vector<uint32_t> px(64, hd_test::native_colour(scene->ppu->mem.cgram[128 + 5 * 16 + 3]));
    return hd_test::hex_key(px.data(), px.size() * 4);
  }

  static gl_test::GlWindow* window_;
  static std::string why_;
  SoftGpuDevice* device = nullptr;
  Qel1HdMetalRenderer* soft = nullptr;
  Qel1HdGlRenderer* gl = nullptr;
  std::unique_ptr<Scene> scene;
  qel_test::TempDir dir;
};

gl_test::GlWindow* HdGlRenderer::window_ = nullptr;
std::string HdGlRenderer::why_;

TEST_F(HdGlRenderer, ComposedPictureEqualsTheProcessorsAtBothWidths) {
  for (int width : {256, 342}) {
    SCOPED_TRACE(width);
    hd_scene_reset_process_state_for_tests();
    delete gl;
    delete soft;
    gl = nullptr;
    soft = nullptr;
    Qel1HdMetalFrameRef frame = prepare(width);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(gl, nullptr);
    ASSERT_EQ(qel1hd::s_object_count, 6u);
    ASSERT_NE(qel1hd::objects[0].material, nullptr);
    EXPECT_NE(qel1hd::objects[0].material->hd, nullptr);
    Qel1GlTextureRef picture = gl->compose(frame.get());
    ASSERT_NE(picture, nullptr);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(Qel1GlGraphics::readPixels(picture, &pixels));
    const uint32_t* cpu = Qel1HdScenePresent(scene->pixels.data(), width, 224);
    ASSERT_NE(cpu, nullptr);
    const int W = 4 * width;
    ASSERT_EQ(pixels.size(), static_cast<size_t>(W) * 896);
    size_t native = 0;
    for (int Y = 0; Y < 896; ++Y) {
      for (int X = 0; X < W; ++X) {
        ASSERT_EQ(pixels[Y * W + X], cpu[Y * W + X]) << X << "," << Y;
        if (cpu[Y * W + X] == scene->pixels[(Y / 4) * width + X / 4]) ++native;
      }
    }
    EXPECT_GT(native, 0u);
    EXPECT_LT(native, static_cast<size_t>(W) * 896 / 8);
  }
}

TEST_F(HdGlRenderer, PolishChangesOnlyTheArt) {
  Qel1HdMetalSetPolish(50);
  Qel1HdMetalSetFinish(33);
  Qel1HdMetalFrameRef frame = prepare(256);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(gl, nullptr);
  Qel1GlTextureRef polished = gl->compose(frame.get());
  ASSERT_NE(polished, nullptr);
  EXPECT_NE(polished, gl->rawPicture());
  std::vector<uint32_t> out, raw;
  ASSERT_TRUE(Qel1GlGraphics::readPixels(polished, &out));
  ASSERT_TRUE(Qel1GlGraphics::readPixels(gl->rawPicture(), &raw));
  const uint32_t* cpu = Qel1HdScenePresent(scene->pixels.data(), 256, 224);
  size_t changed = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(raw[i], cpu[i]);
    const uint32_t native = scene->pixels[(i / 1024 / 4) * 256 + (i % 1024) / 4];
    if (cpu[i] == native) {
      EXPECT_EQ(out[i], native);
    }
    changed += out[i] != raw[i];
  }
  EXPECT_GT(changed, out.size() / 2);
}

TEST_F(HdGlRenderer, AMissingShaderFileOrPackFailsCreation) {
  std::string error;
  EXPECT_EQ(Qel1HdGlRenderer::create(window_->context(), nullptr, &error), nullptr);
  EXPECT_EQ(error, "resident pack unavailable");
  prepare(256);
  delete gl;
  gl = Qel1HdGlRenderer::create(window_->context(), "/nonexistent/macos_hd_scene.glsl", &error);
  EXPECT_EQ(gl, nullptr);
  EXPECT_EQ(error, "cannot read the shader library /nonexistent/macos_hd_scene.glsl");

  // Without a path from the caller, QEL1_HD_METAL_SHADER names the file; an
  // empty value means the default file, which composes.
  setenv("QEL1_HD_METAL_SHADER", "/nonexistent/from-the-environment.glsl", 1);
  gl = Qel1HdGlRenderer::create(window_->context(), nullptr, &error);
  EXPECT_EQ(gl, nullptr);
  EXPECT_EQ(error, "cannot read the shader library /nonexistent/from-the-environment.glsl");
  setenv("QEL1_HD_METAL_SHADER", "", 1);
  gl = Qel1HdGlRenderer::create(window_->context(), nullptr, &error);
  EXPECT_NE(gl, nullptr) << error;
  unsetenv("QEL1_HD_METAL_SHADER");
}

}  // namespace
