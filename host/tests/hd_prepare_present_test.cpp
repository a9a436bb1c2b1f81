// The HD scene's eligibility and preparation, its present and GPU frame
// record, and the HD sprite textures of the lead character.
#include <unistd.h>

#include <cinttypes>
#include <filesystem>

#include "host/tests/hd_fixture.h"

namespace {

using namespace hd_test;
using namespace qel1hd;

class HdPrepare : public HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    setenv("QEL1_HD_SCENE", "1", 1);
    coverage = dir.file("coverage.jsonl");
    setenv("QEL1_HD_COVERAGE_TRACE", coverage.c_str(), 1);
  }
  void cave() {
    put16(&scene.wram, 0x3E, 6);
    put16(&scene.wram, 0x30, 0x0009);
    put16(&scene.wram, 0x32, 1);
    scene.wram[0xD5] = 0xDA;
    put16(&scene.wram, 0x1B11, 0xBF00);
    put16(&scene.wram, 0x1B23, 0x6900);
    put16(&scene.wram, 0x1B25, 0x6C00);
  }
  std::string coverage_text() {
    hd_scene_reset_process_state_for_tests();  // closes the file
    return qel_test::read_text(coverage);
  }
  qel_test::TempDir dir;
  std::string coverage;
  Scene scene;
};

TEST_F(HdPrepare, Entrance22IsSupportedWhateverItsLayoutWords) {
  for (uint32_t a : {0x30u, 0x32u, 0x1B11u, 0x1B23u, 0x1B25u}) put16(&scene.wram, a, 0x5A5A);
  scene.wram[0xD5] = 0x77;
  EXPECT_TRUE(HdSceneEligible(scene.wram.data()));
  EXPECT_TRUE(Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0));
  EXPECT_TRUE(s_scene_active);
  EXPECT_EQ(s_scene_frames, 1u);
  scene.wram[0x3E] = 23;
  EXPECT_FALSE(HdSceneEligible(scene.wram.data()));
}

TEST_F(HdPrepare, ColourMathOutsideAnEmptyWindowPassesInTheCaveButNotInEntrance22) {
  scene.ppu->regs.cgwsel = 0x10;
  scene.ppu->regs.cgadsub = 0x01;
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  EXPECT_FALSE(s_scene_active);
  cave();
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  EXPECT_TRUE(s_scene_active);
  EXPECT_EQ(s_cave_offset_x, 0x6900);
  EXPECT_EQ(s_active_world, &s_cave);
  scene.ppu->regs.cgwsel = 0x12;  // math against the sub screen: never
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  EXPECT_FALSE(s_scene_active);
}

TEST_F(HdPrepare, UnsupportedFramesWriteOneCoverageLine) {
  scene.ppu->regs.inidisp = 0x00;  // brightness 0
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  EXPECT_FALSE(s_scene_active);
  EXPECT_EQ(coverage_text(),
            "{\"frame\":1,\"supported\":false,\"entrance\":22,\"camera\":[0,0],\"reason\":\"scene_guard\","
            "\"eligible_scene\":true,\"bgmode\":1,\"inidisp\":0,\"mosaic\":0,\"window_main\":0,\"cgwsel\":0,"
            "\"cgadsub\":0}\n");
}

// The trace is written at its name a line at a time; on a full disk (here a
// link to the always full device, written in place and left a link) it goes
// off with one line.
TEST_F(HdPrepare, ACoverageTraceOnAFullDiskGoesOffWithOneLine) {
  ASSERT_EQ(symlink("/dev/full", coverage.c_str()), 0);
  scene.ppu->regs.inidisp = 0x00;
  testing::internal::CaptureStderr();
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  hd_scene_reset_process_state_for_tests();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[hd-scene] could not write " + coverage + ": No space left on device; this output is off\n");
  EXPECT_TRUE(std::filesystem::is_symlink(coverage));
}

TEST_F(HdPrepare, APitchOf1372BytesReturnsWithoutPreparingOrACoverageLine) {
  Scene wide(343);
  Qel1HdScenePrepare(wide.ppu, wide.wram.data(), 0);
  EXPECT_FALSE(s_scene_active);
  EXPECT_EQ(coverage_text(), "");
}

TEST_F(HdPrepare, LayersAreDecodedWithSourceTagsAndBlocksByTheirSize) {
  // BG3 (2 bits per pixel, palette 3, priority, BGMODE bit 3): colour 0 keeps tag $F20C.
  scene.ppu->regs.bgsc[2] = 0x78;
  scene.ppu->regs.bgnba[1] = 0x02;  // BG3 tiles at $2000
  for (int i = 0; i < 32 * 32; ++i) scene.ppu->mem.vram[0x7800 + i] = static_cast<uint16_t>(3 << 10);
  scene.ppu->regs.bgmode = 0x09;
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  ASSERT_TRUE(s_scene_active);
  EXPECT_EQ(backgrounds[2].source[0], 0x120C);
  EXPECT_EQ(backgrounds[2].color[0], 0u);
  for (int i = 0; i < 32 * 32; ++i) scene.ppu->mem.vram[0x7800 + i] = static_cast<uint16_t>(3 << 10 | 0x2000);
  Qel1HdScenePrepare(scene.ppu, scene.wram.data(), 0);
  EXPECT_EQ(backgrounds[2].source[5], 0xF20C);
  // BG1 (256 x 256): an 8 x 8 grid of blocks at row x 16 + column.
  EXPECT_EQ(backgrounds[0].width, 256);
  EXPECT_NE(backgrounds[0].block_material[7 * 16 + 7], nullptr);
  EXPECT_EQ(backgrounds[0].block_material[8], nullptr);
  EXPECT_EQ(backgrounds[0].source[0] & 0xFF00, 0x8000);
  EXPECT_EQ(backgrounds[0].color[0], hd_test::native_colour(scene.ppu->mem.cgram[scene.pattern[0][0]]));
}

// ---- present and the GPU record ----

class HdPresent : public HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    PackWriter pack{dir.path()};
    pack.raster(scene.bg_key(), 128, 128, std::vector<uint32_t>(128 * 128, 0xFF204060u));
    pack.preload({scene.bg_key()});
    hd_test::enable_preloaded_pack(dir.path());
    setenv("QEL1_HD_SPRITES", "1", 1);
    trace = dir.file("trace.jsonl");
    setenv("QEL1_HD_SCENE_TRACE", trace.c_str(), 1);
    testing::internal::CaptureStderr();
    scene.draw();
    testing::internal::GetCapturedStderr();
  }
  // The lines so far, in the file while it is still open.
  std::string trace_text() { return qel_test::read_text(trace); }
  qel_test::TempDir dir;
  std::string trace;
  Scene scene;
};

TEST_F(HdPresent, AFrameDifferingInOneByteIsNotPresented) {
  std::vector<uint32_t> other = scene.pixels;
  other[777] ^= 0x00010000u;
  EXPECT_EQ(Qel1HdScenePresent(other.data(), 256, 224), nullptr);
  EXPECT_EQ(Qel1HdScenePresent(scene.pixels.data(), 256, 223), nullptr);
  EXPECT_NE(Qel1HdScenePresent(scene.pixels.data(), 256, 224), nullptr);
}

TEST_F(HdPresent, AMismatchedPixelKeepsItsNativeColourAndBoxesTheTrace) {
  original[40 * 256 + 30] ^= 0x000101u;  // the model no longer explains this pixel
  scene.pixels[40 * 256 + 30] ^= 0x000101u;
  const uint32_t* out = Qel1HdScenePresent(scene.pixels.data(), 256, 224);
  ASSERT_NE(out, nullptr);
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) EXPECT_EQ(out[(160 + sy) * 1024 + 120 + sx], scene.pixels[40 * 256 + 30]);
  }
  EXPECT_EQ(out[(160) * 1024 + 124], 0xFF204060u);  // the next pixel shows the art (no math, full brightness)
  const std::string line = trace_text();
  EXPECT_NE(line.find("\"frame\":1,\"fixed_plate\":\"none\",\"mismatch_pixels\":1,\"mismatch_bbox\":[30,40,30,40],"),
            std::string::npos)
      << line;
  // A second present of the same frame composes nothing and writes no line.
  EXPECT_EQ(Qel1HdScenePresent(scene.pixels.data(), 256, 224), out);
  EXPECT_EQ(trace_text(), line);
}

TEST_F(HdPresent, TheGpuRecordIsSizedAndFilledAsLaidOut) {
  const size_t size = Qel1HdSceneGpuFrameSize(scene.pixels.data(), 256, 224);
  EXPECT_EQ(size, 5282736u);  // no objects: one art pixel
  std::vector<uint8_t> record(size, 0xCD);
  EXPECT_FALSE(Qel1HdSceneCopyGpuFrame(record.data(), size - 1));
  s_scene_frames = (1ull << 32) + 5;
  ASSERT_TRUE(Qel1HdSceneCopyGpuFrame(record.data(), size));
  uint32_t word;
  memcpy(&word, &record[8], 4);
  EXPECT_EQ(word, 5u);
  memcpy(&word, &record[0], 4);
  EXPECT_EQ(word, 256u);
  memcpy(&word, &record[4971176 + 4 * (10 * 256 + 3)], 4);
  EXPECT_EQ(word, scene.pixels[10 * 256 + 3]);
  memcpy(&word, &record[40 + 4 * 0], 4);
  EXPECT_EQ(word, 0u);  // BG1 block 0: pack entry 0
  memcpy(&word, &record[40 + 4 * 8], 4);
  EXPECT_EQ(word, 0xCDCDCDCDu);  // block 8 lies outside a 256-wide layer: left as it was
  memcpy(&word, &record[5282728], 4);
  EXPECT_EQ(word, 15u);
  // Another picture, a plate, or HD textures off: no record.
  std::vector<uint32_t> other = scene.pixels;
  other[0] ^= 1;
  EXPECT_EQ(Qel1HdSceneGpuFrameSize(other.data(), 256, 224), 0u);
  s_fixed_plate = 1;
  EXPECT_EQ(Qel1HdSceneGpuFrameSize(scene.pixels.data(), 256, 224), 0u);
  s_fixed_plate = 0;
  testing::internal::CaptureStderr();
  Qel1HdToggle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[hd-sprites] off\n");
  EXPECT_EQ(Qel1HdSceneGpuFrameSize(scene.pixels.data(), 256, 224), 0u);
}

// ---- sprite textures ----

class HdSprites : public HdTest {
 protected:
  // The lead character: actor slot 2, type 1, at x 100 with the camera at 0;
  // OAM entries 0 and 1 (two 8 x 8 sprites side by side, palette 0,
  // priority 3) form its run. BG1 is off so the clean picture is the backdrop.
  void SetUp() override {
    HdTest::SetUp();
    put16(&scene.wram, 0x056F, 1);
    put16(&scene.wram, 0x0D45 + 2, 1);
    put16(&scene.wram, 0x0B19 + 2, 100);
    put16(&scene.wram, 0x0C69 + 2, 0x3000);
    uint8_t left[8][8], right[8][8];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        left[r][c] = static_cast<uint8_t>(c < 2 ? 0 : 1 + (r + c) % 15);
        right[r][c] = static_cast<uint8_t>(c > 5 ? 0 : 1 + (2 * r + c) % 15);
      }
    }
    scene.set_tile(0x10, left);
    scene.set_tile(0x20, right);
    for (int i = 128; i < 144; ++i) scene.ppu->mem.cgram[i] = static_cast<uint16_t>(i * 301);
    scene.ppu->regs.tm = 0x10;
    scene.set_sprite(0, 100, 60, 1, 0x30);
    scene.set_sprite(1, 108, 60, 2, 0x30);
    setenv("QEL1_HD_PACK", dir.path().c_str(), 1);
    setenv("QEL1_HD_SPRITES", "1", 1);
  }
  // The key of the trimmed character image (columns 2..13 of the 16 x 8 box).
  std::string key() const {
    std::vector<uint32_t> img(12 * 8);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 12; ++c) {
        const int x = c + 2;
        const int idx = x < 8 ? 1 + (r + x) % 15 : 1 + (2 * r + (x - 8)) % 15;
        img[r * 12 + c] = hd_test::native_colour(scene.ppu->mem.cgram[128 + idx]);
      }
    }
    return hd_test::hex_key(img.data(), img.size() * 4);
  }
  qel_test::TempDir dir;
  Scene scene;
};

TEST_F(HdSprites, AnAcceptedCharacterIsPresentedWithItsTextureOverTheCleanPicture) {
  std::vector<uint32_t> texture(48 * 32, 0xFF00FF00u);
  texture[0] = 0x00FFFFFFu;  // alpha 0: the clean picture
  PackWriter{dir.path()}.raster(key(), 48, 32, texture);
  const std::string trace = dir.file("sprites.jsonl");
  setenv("QEL1_HD_TRACE", trace.c_str(), 1);
  scene.draw();
  int scale = 0;
  const uint32_t* out = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  ASSERT_EQ(scale, 4);
  const int bx = 102, by = 60;
  EXPECT_EQ(out[(4 * by) * 1024 + 4 * bx], 0xFF000000u | (scene.pixels[0] & 0xFFFFFF));  // alpha 0 shows the backdrop
  EXPECT_EQ(out[(4 * by + 5) * 1024 + 4 * bx + 7], 0xFF00FF00u);
  // Another picture (one pixel changed) gets the plain fourfold picture.
  std::vector<uint32_t> other = scene.pixels;
  other[0] ^= 1;
  out = Qel1HdPresent(other.data(), 256, 224, &scale);
  EXPECT_EQ(out[(4 * by + 5) * 1024 + 4 * bx + 7], scene.pixels[(by + 1) * 256 + bx + 1]);
  hd_scene_reset_process_state_for_tests();
  EXPECT_EQ(qel_test::read_text(trace), "{\"frame\":0,\"candidate\":1,\"replaced\":1,\"key\":\"" + key() +
                                            "\",\"box\":[102,60,12,8],\"flip\":0}\n");
}

TEST_F(HdSprites, FacingTheOtherWayGivesTheSameKey) {
  scene.draw();
  const std::string right = key();
  hd_scene_reset_process_state_for_tests();
  setenv("QEL1_HD_PACK", dir.path().c_str(), 1);
  setenv("QEL1_HD_SPRITES", "1", 1);
  const std::string trace = dir.file("flip.jsonl");
  setenv("QEL1_HD_TRACE", trace.c_str(), 1);
  // Mirrored: entries swap places and flip.
  scene.set_sprite(0, 100, 60, 2, 0x70);
  scene.set_sprite(1, 108, 60, 1, 0x70);
  put16(&scene.wram, 0x0C69 + 2, 0x7000);
  scene.draw();
  hd_scene_reset_process_state_for_tests();
  const std::string line = qel_test::read_text(trace);
  EXPECT_NE(line.find("\"key\":\"" + right + "\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"flip\":1"), std::string::npos) << line;
}

// Two 16 x 16 sprites from characters $F0 and $F2: their lower rows run past
// character $FF, and the picture unit takes them from $00 to $03 of the same
// table, not from the next table ($100 to $103). The key is that of what the
// frame shows, so the texture made for it is accepted; upside down too.
TEST_F(HdSprites, ALargeSpriteWhoseRowsRunPastTheLastCharacterIsKeyedAsDrawn) {
  const auto tile = [&](int number, int seed) {
    uint8_t idx[8][8];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) idx[r][c] = static_cast<uint8_t>(1 + (r * 7 + c * 3 + seed) % 15);
    }
    scene.set_tile(static_cast<uint32_t>(number) * 16, idx);
  };
  for (int k = 0; k < 4; ++k) {
    tile(0xF0 + k, k);
    tile(0x00 + k, 4 + k);
    tile(0x100 + k, 9 + k);
  }
  const struct {
    const char* name;
    uint8_t attributes;
  } cases[] = {{"upright", 0x30}, {"upside down", 0xB0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hd_scene_reset_process_state_for_tests();
    unsetenv("QEL1_HD_TRACE");
    setenv("QEL1_HD_PACK", dir.path().c_str(), 1);
    setenv("QEL1_HD_SPRITES", "1", 1);
    scene.set_sprite(0, 100, 60, 0xF0, c.attributes, true);
    scene.set_sprite(1, 116, 60, 0xF2, c.attributes, true);
    // What the picture unit draws, found by a first frame without a texture.
    scene.draw();
    std::vector<uint32_t> drawn(32 * 16);
    for (int r = 0; r < 16; ++r) {
      for (int x = 0; x < 32; ++x) drawn[r * 32 + x] = 0xFF000000u | (scene.pixels[(60 + r) * 256 + 100 + x] & 0xFFFFFF);
    }
    // Where the rows past $FF are drawn the frame shows character $00 (seed 4).
    const bool upside_down = c.attributes & 0x80;
    const int frame_row = upside_down ? 0 : 8;
    const int character_row = upside_down ? 7 : 0;
    EXPECT_EQ(drawn[frame_row * 32], native_colour(scene.ppu->mem.cgram[128 + 1 + (character_row * 7 + 4) % 15]));
    const std::string key = hex_key(drawn.data(), drawn.size() * 4);
    PackWriter{dir.path()}.raster(key, 128, 64, std::vector<uint32_t>(128 * 64, 0xFF00FF00u));
    hd_scene_reset_process_state_for_tests();
    setenv("QEL1_HD_PACK", dir.path().c_str(), 1);
    setenv("QEL1_HD_SPRITES", "1", 1);
    const std::string trace = dir.file(std::string("large-") + c.name + ".jsonl");
    setenv("QEL1_HD_TRACE", trace.c_str(), 1);
    scene.draw();
    int scale = 0;
    const uint32_t* out = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
    ASSERT_EQ(scale, 4);
    EXPECT_EQ(out[(4 * 70) * 1024 + 4 * 110], 0xFF00FF00u);
    hd_scene_reset_process_state_for_tests();
    EXPECT_EQ(qel_test::read_text(trace), "{\"frame\":0,\"candidate\":1,\"replaced\":1,\"key\":\"" + key +
                                              "\",\"box\":[100,60,32,16],\"flip\":0}\n");
  }
}

TEST_F(HdSprites, RunsOfOneOrThirtyThreeEntriesArmNothing) {
  const std::string trace = dir.file("runs.jsonl");
  setenv("QEL1_HD_TRACE", trace.c_str(), 1);
  scene.set_sprite(1, 108, 0xF0, 2, 0x30);  // a run of one
  scene.draw();
  for (int n = 0; n < 33; ++n) scene.set_sprite(n, 90 + (n % 4) * 8, 40 + (n / 4) * 8, 1, 0x30);
  scene.draw();
  hd_scene_reset_process_state_for_tests();
  const std::string text = qel_test::read_text(trace);
  EXPECT_EQ(text,
            "{\"frame\":0,\"candidate\":0,\"replaced\":0,\"key\":\"\",\"box\":[0,0,0,0],\"flip\":0}\n"
            "{\"frame\":1,\"candidate\":0,\"replaced\":0,\"key\":\"\",\"box\":[0,0,0,0],\"flip\":0}\n");
}

TEST_F(HdSprites, ATraceOnAFullDiskGoesOffWithOneLine) {
  const std::string trace = dir.file("sprites.jsonl");
  ASSERT_EQ(symlink("/dev/full", trace.c_str()), 0);
  setenv("QEL1_HD_TRACE", trace.c_str(), 1);
  testing::internal::CaptureStderr();
  scene.draw();
  scene.draw();
  hd_scene_reset_process_state_for_tests();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[hd-sprites] could not write " + trace + ": No space left on device; this output is off\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("could not write", err.find("could not write") + 1), std::string::npos) << "one line: " << err;
  EXPECT_TRUE(std::filesystem::is_symlink(trace));
}

TEST_F(HdSprites, WholeSceneModeLeavesTheSpritesAlone) {
  setenv("QEL1_HD_SCENE", "1", 1);
  scene.ppu->regs.inidisp = 0x80;  // forced blank: not a supported scene frame
  EXPECT_TRUE(Qel1HdPrepare(scene.ppu, scene.wram.data(), 0));
}

}  // namespace
