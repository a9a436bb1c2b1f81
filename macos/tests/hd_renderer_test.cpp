// The HD renderer on the GPU device: its composed picture equals the
// processor's fourfold frame pixel for pixel (native pixels kept where the
// scene model does not explain the frame), its eight slots, one encoding per
// frame, the polish pass and its strengths.
#include <gtest/gtest.h>

#include "host/tests/hd_fixture.h"
#include "macos/hd_gpu.h"

namespace {

using hd_test::PackWriter;
using hd_test::Scene;

// Each test takes the same path: a pack is written and enabled, the scene is drawn into native
// pixels, the renderer is created on the software device, and captureNative then claims a slot for
// that picture. encodeFrame records the passes and commit runs them, after which the texture can
// be compared with what Qel1HdScenePresent computes for the same pixels. The frame references are
// locals of the tests, so they are gone before TearDown deletes the renderer and then its device.
class HdRenderer : public hd_test::HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    device = soft_gpu_device_create(2);
    ASSERT_NE(device, nullptr);
    // The strengths are set by free functions, not on the renderer, so they are put to zero before
    // each test. With both at zero a frame has no separate polished texture.
    Qel1HdMetalSetPolish(0);
    Qel1HdMetalSetFinish(0);
  }
  void TearDown() override {
    delete renderer;
    soft_gpu_device_destroy(device);
    HdTest::TearDown();
  }

  // A scene with BG1 art, 34 separate sprites on one line (the picture unit
  // draws 32 of them, so some pixels keep their native colour) and colour math.
  void prepare_scene() {
    PackWriter pack{dir.path()};
    std::vector<uint32_t> art(128 * 128);
    // The product wraps at 32 bits and the shift leaves 24, so the opaque alpha is untouched: i =
    // 1 gives 0xFF9E3779. Neighbouring pixels differ widely, so art sampled one pixel off would
    // show in the comparison.
    for (int i = 0; i < 128 * 128; ++i) art[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    // 128 is not a multiple of 7, so these pixels shift from row to row (x = 0, 7 in the first, x
    // = 5, 12 in the second) and form no columns.
    for (int i = 0; i < 128 * 128; i += 7) art[i] = (art[i] & 0xFFFFFF) | 0x80000000u;  // some half-transparent art
    pack.raster(scene.bg_key(), 128, 128, art);
    pack.solid(hd_test::fake_key('f'), 8, 8, 0xFF00FF00u);
    pack.preload({scene.bg_key(), hd_test::fake_key('f')});
    uint8_t tile[8][8];
    for (auto& row : tile) {
      for (uint8_t& v : row) v = 3;
    }
    scene.set_tile(2 * 16, tile);
    // The left edges run from 2 to 2 + 7 * 33 = 233, all inside the 256 pixels, so it is the limit
    // per line that drops sprites, not the screen edge.
    for (int n = 0; n < 34; ++n) scene.set_sprite(n, 2 + 7 * n, 60, 2, 0x3A);
    scene.ppu->regs.cgadsub = 0x41;
    // Three five-bit channels with different values, so channels swapped in the colour math would
    // not go unnoticed.
    scene.ppu->regs.coldata = 4 | 2 << 5 | 9 << 10;
    scene.ppu->regs.inidisp = 0x0E;
    hd_test::enable_preloaded_pack(dir.path());
    setenv("QEL1_HD_SPRITES", "1", 1);
    testing::internal::CaptureStderr();
    scene.draw();
    log = testing::internal::GetCapturedStderr();
    std::string error;
    // Creation needs the enabled pack; without one it returns null, as
    // EmptyPackIsRefusedWithItsMessage shows.
    renderer = Qel1HdMetalRendererCreate(device, nullptr, &error);
    ASSERT_NE(renderer, nullptr) << error;
  }

  SoftGpuDevice* device = nullptr;
  Qel1HdMetalRenderer* renderer = nullptr;
  Scene scene;
  qel_test::TempDir dir;
  std::string log;
};

TEST_F(HdRenderer, ComposedPictureEqualsTheProcessorsFrame) {
  prepare_scene();
  Qel1HdMetalFrameRef frame = renderer->captureNative(scene.pixels.data(), 256, 224);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 1024u);
  EXPECT_EQ(frame->height, 896u);
  EXPECT_EQ(frame->texture, frame->rawTexture);  // no polish
  SoftGpuCommandBuffer buffer(device);
  ASSERT_TRUE(renderer->encodeFrame(frame.get(), &buffer));
  EXPECT_EQ(buffer.compute_passes().size(), 2u);  // oracle and compose
  buffer.commit();
  ASSERT_EQ(buffer.status(), SoftGpuStatus::kCompleted);
  const uint32_t* cpu = Qel1HdScenePresent(scene.pixels.data(), 256, 224);
  ASSERT_NE(cpu, nullptr);
  const SoftGpuTexture* gpu = frame->rawTexture.get();
  size_t native_kept = 0;
  for (int Y = 0; Y < 896; ++Y) {
    for (int X = 0; X < 1024; ++X) {
      ASSERT_EQ(gpu->bgra[Y * 1024 + X], cpu[Y * 1024 + X]) << X << "," << Y;
      // Each native pixel covers 4 x 4 output pixels: (1023, 895) maps to (255, 223). The count
      // goes by colour, so art that happens to equal the native colour is counted too.
      if (cpu[Y * 1024 + X] == scene.pixels[(Y / 4) * 256 + X / 4]) ++native_kept;
    }
  }
  EXPECT_GT(native_kept, 0u);               // the sprites the picture unit left out
  EXPECT_LT(native_kept, 1024u * 896u / 8);  // elsewhere the art shows
  EXPECT_TRUE(Qel1HdMetalValidateFrame(scene.pixels.data(), 256, 224));
}

TEST_F(HdRenderer, EightSlotsThenNoneUntilAFrameIsReleased) {
  prepare_scene();
  std::vector<Qel1HdMetalFrameRef> frames;
  for (int i = 0; i < 8; ++i) {
    frames.push_back(renderer->captureNative(scene.pixels.data(), 256, 224));
    ASSERT_NE(frames.back(), nullptr) << i;
    EXPECT_EQ(frames.back()->slot, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(renderer->captureNative(scene.pixels.data(), 256, 224), nullptr);
  // Slot 3 is now the only free one, so the next capture must get it whatever the order of the
  // search. A captured frame holds its slot even if it is never encoded.
  frames[3].reset();
  Qel1HdMetalFrameRef again = renderer->captureNative(scene.pixels.data(), 256, 224);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->slot, 3u);
}

TEST_F(HdRenderer, AFrameIsEncodedOnce) {
  prepare_scene();
  Qel1HdMetalFrameRef frame = renderer->captureNative(scene.pixels.data(), 256, 224);
  ASSERT_NE(frame, nullptr);
  SoftGpuCommandBuffer first(device);
  SoftGpuCommandBuffer second(device);
  EXPECT_TRUE(renderer->encodeFrame(frame.get(), &first));
  // A repeated call still reports success but adds no passes, so true does not mean that this
  // buffer holds the work.
  EXPECT_TRUE(renderer->encodeFrame(frame.get(), &second));
  EXPECT_EQ(second.compute_passes().size(), 0u);
  first.commit();
  second.commit();
}

TEST_F(HdRenderer, OtherPicturesAndStatesAreNotCaptured) {
  prepare_scene();
  std::vector<uint32_t> other = scene.pixels;
  other[5] ^= 1;
  EXPECT_EQ(renderer->captureNative(other.data(), 256, 224), nullptr);
  EXPECT_EQ(renderer->captureNative(scene.pixels.data(), 256, 200), nullptr);
  // This comes last because it would make the two captures above fail for another reason.
  Qel1HdToggle();  // HD textures off: no fourfold presentation at all
  EXPECT_EQ(renderer->captureNative(scene.pixels.data(), 256, 224), nullptr);
}

TEST_F(HdRenderer, PolishRunsOnlyWithAStrengthAndLeavesKeptNativePixels) {
  prepare_scene();
  // Strengths go in as percentages and come out as fractions held between 0 and 1: 150 becomes
  // 1.0, -5 becomes 0.0 and 40 becomes 0.4.
  Qel1HdMetalSetPolish(150);
  Qel1HdMetalSetFinish(-5);
  EXPECT_EQ(Qel1HdMetalPolish(), 1.0f);
  EXPECT_EQ(Qel1HdMetalFinish(), 0.0f);
  // The renderer already exists here, so the strength is read at capture, not at creation. Finish
  // stays 0: polish alone is enough for a second texture and a third pass.
  Qel1HdMetalSetPolish(40);
  Qel1HdMetalFrameRef frame = renderer->captureNative(scene.pixels.data(), 256, 224);
  ASSERT_NE(frame, nullptr);
  EXPECT_NE(frame->texture, frame->rawTexture);
  EXPECT_FLOAT_EQ(frame->polish, 0.4f);
  SoftGpuCommandBuffer buffer(device);
  ASSERT_TRUE(renderer->encodeFrame(frame.get(), &buffer));
  EXPECT_EQ(buffer.compute_passes().size(), 3u);
  buffer.commit();
  const uint32_t* cpu = Qel1HdScenePresent(scene.pixels.data(), 256, 224);
  size_t changed = 0;
  for (int i = 0; i < 1024 * 896; ++i) {
    ASSERT_EQ(frame->rawTexture->bgra[i], cpu[i]);
    // i = 5130 is output row 5, column 10, hence native row 1, column 2, index 258.
    const uint32_t native = scene.pixels[(i / 1024 / 4) * 256 + (i % 1024) / 4];
    if (cpu[i] == native) {
      EXPECT_EQ(frame->texture->bgra[i], native);
    }
    if (frame->texture->bgra[i] != cpu[i]) ++changed;
  }
  EXPECT_GT(changed, 0u);
}

TEST_F(HdRenderer, EmptyPackIsRefusedWithItsMessage) {
  testing::internal::CaptureStderr();
  std::string error;
  EXPECT_EQ(Qel1HdMetalRendererCreate(device, nullptr, &error), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[hd-metal] resident pack unavailable or exceeds device buffer capacity\n");
}

TEST_F(HdRenderer, PackOfOneSmallEntryUploads4096Bytes) {
  PackWriter pack{dir.path()};
  pack.solid(hd_test::fake_key('1'), 8, 8, 0xFF123456u);
  pack.preload({hd_test::fake_key('1')});
  hd_test::enable_preloaded_pack(dir.path());
  testing::internal::CaptureStderr();
  scene.draw();
  std::string error;
  renderer = Qel1HdMetalRendererCreate(device, nullptr, &error);
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_NE(renderer, nullptr) << error;
  // The capture also spans the draw, so the line is searched for and not compared with the whole
  // output. The 8 x 8 entry is held fourfold: 32 * 32 pixels of 4 bytes are 4096.
  EXPECT_NE(out.find("[hd-metal] uploaded 1 resident materials (4096 bytes); device=software; frame_header=5282732\n"),
            std::string::npos)
      << out;
  int w = 0, h = 0;
  EXPECT_NE(Qel1HdSceneResidentPixels(0, &w, &h), nullptr);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // Indices start at 0, and one past the last material gives null.
  EXPECT_EQ(Qel1HdSceneResidentPixels(1, &w, &h), nullptr);
}

}  // namespace

namespace {

TEST_F(HdRenderer, WidestFrameComposesAsTheProcessorDoes) {
  hd_test::Scene wide(342);
  // 43 extra columns on each side: 256 + 2 * 43 = 342. The key below must come from this scene,
  // not from the fixture's own.
  PpuSetExtraSpace(wide.ppu, 43);
  PackWriter pack{dir.path()};
  pack.raster(wide.bg_key(), 128, 128, std::vector<uint32_t>(128 * 128, 0xFFFF8000u));
  pack.preload({wide.bg_key()});
  hd_test::enable_preloaded_pack(dir.path());
  setenv("QEL1_HD_SPRITES", "1", 1);
  wide.draw();
  std::string error;
  renderer = Qel1HdMetalRendererCreate(device, nullptr, &error);
  ASSERT_NE(renderer, nullptr) << error;
  Qel1HdMetalFrameRef frame = renderer->captureNative(wide.pixels.data(), 342, 224);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 1368u);
  SoftGpuCommandBuffer buffer(device);
  ASSERT_TRUE(renderer->encodeFrame(frame.get(), &buffer));
  buffer.commit();
  const uint32_t* cpu = Qel1HdScenePresent(wide.pixels.data(), 342, 224);
  ASSERT_NE(cpu, nullptr);
  size_t art = 0;
  for (int i = 0; i < 1368 * 896; ++i) {
    ASSERT_EQ(frame->rawTexture->bgra[i], cpu[i]) << i % 1368 << "," << i / 1368;
    // The mask drops the top byte, and each match adds 1. The sum shows that the art really fills
    // most of the picture; two frames without art would also be equal.
    art += (cpu[i] & 0xFFFFFF) == 0xFF8000;
  }
  EXPECT_GT(art, 1368u * 896u / 2);
}

}  // namespace
