// The HD scene's pixel compositor and line records, on hand-made module
// state: colour math with the fixed colour, palette correction, the hoard
// scene's mirrored margins, object order and blending, brightness, blocks
// without material, the line capture's colour-math guard and the backdrop
// smoothing.
#include "host/tests/hd_fixture.h"

namespace {

using namespace qel1hd;

// Checks exact pixel values and record bytes by writing the renderer's module-level state directly
// and calling its functions. The first fixture fills one background, its palette rows and one
// shared material, then asks Pixel, Shade or HdOver for single results. The second drives a Ppu
// through Qel1HdSceneCaptureLine for each picture line, then Qel1HdSceneFinish, and in one test
// Qel1HdScenePresent. Since that state is global, both fixtures run the base SetUp first and their
// own assignments after it, and the base TearDown last.
class HdCompose : public hd_test::HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    s_width = 256;
    s_brightness = 15;
    s_fixed_plate = 0;
    s_hoard_scene = false;
    HdBackgroundLayer& bg1 = backgrounds[0];
    bg1.width = bg1.height = 256;
    for (int i = 0; i < 256 * 256; ++i) {
      bg1.color[i] = kNative;
      // The low part, 5, is the palette entry that native mode looks up, so SetUp also fills
      // palette[row][5] for each line.
      bg1.source[i] = static_cast<uint16_t>(0x8000 | 5);
    }
    material.width = material.height = 32;
    material.native = native_pixels;
    material.hd = art;
    for (uint32_t& p : native_pixels) p = kNative;
    // There are 16384 art pixels, so the index fits the low 16 bits and every art pixel has its
    // own colour; a wrong sample address shows up as a wrong value.
    for (int i = 0; i < 128 * 128; ++i) art[i] = 0xFF000000u | static_cast<uint32_t>(i & 0xFFFF);
    // The block table has 16 entries per row, but a 256-pixel layer fills only 8 x 8 blocks of 32:
    // block 9 goes to entry 1 * 16 + 1 = 17.
    for (int b = 0; b < 64; ++b) bg1.block_material[(b / 8) * 16 + b % 8] = &material;
    for (int row = 0; row < kLines; ++row) {
      s_line_main[row] = 0x01;
      s_line_math[row] = 0;
      s_line_fixed[row] = 0;
      s_line_backdrop[row] = 0xFF000000u;
      palette[row][5] = kNative;
    }
    for (uint32_t& b : high_backdrop) b = 0xFF000000u;
  }
  void TearDown() override {
    for (HdBackgroundLayer& layer : backgrounds) {
      // These pointers refer to the fixture's own material, which dies with the fixture, while the
      // layers outlive it.
      for (auto& m : layer.block_material) m = nullptr;
    }
    // The objects point at materials local to a test body, so none may stay counted after the
    // test.
    s_object_count = 0;
    HdTest::TearDown();
  }
  static constexpr uint32_t kNative = 0xFFF84020u;
  HdMaterial material = {};
  uint32_t native_pixels[32 * 32];
  uint32_t art[128 * 128];
};

TEST_F(HdCompose, NativeModeRebuildsTheLinePaletteColour) {
  palette[10][5] = 0xFF123456u;
  EXPECT_EQ(Pixel(7, 10, 0, 0, false, nullptr, nullptr), 0xFF123456u);
  EXPECT_EQ(Pixel(7, 11, 0, 0, false, nullptr, nullptr), kNative);
}

TEST_F(HdCompose, SubtractHalfWithAZeroFixedColourKeepsTheArtsDetailHalved) {
  s_line_math[0] = 0xC1;  // subtract, half, BG1; fixed colour 0
  // A native red of 0xF8 becomes expand(31 >> 1) = 0x7B.
  EXPECT_EQ((Shade(0xFFF80000u, 0xFFF80000u, 0, 0) >> 16) & 0xFF, 0x7Bu);
  // An HD red 8 brighter than its native 0xF0 keeps half its detail: 0x7B + 4.
  EXPECT_EQ((Shade(0xFFF80000u, 0xFFF00000u, 0, 0) >> 16) & 0xFF, 0x7Bu + 4);
  // Through the compositor: the art pixel of layer pixel (0, 1) with the native green and blue.
  art[(4 * 1) * 128] = 0xFFF84020u;
  // Screen row 0 shows layer row 1, hence the art row 4 * 1 written above.
  EXPECT_EQ(Pixel(0, 0, 0, 0, true, nullptr, nullptr), Shade(0xFFF84020u, kNative, 0, 0));
  EXPECT_EQ((Pixel(0, 0, 0, 0, true, nullptr, nullptr) >> 16) & 0xFF, 0x7Bu);
  // A code above 5 (low sprite palettes) never takes the math.
  EXPECT_EQ(Shade(0xFFF84020u, kNative, 6, 0), 0xFFF84020u);
}

TEST_F(HdCompose, ALinePaletteSixteenDarkerDarkensEverySubPixelClampedAtZero) {
  palette[3][5] = 0xFFE83010u;  // 16 darker per channel
  // The address is art row 16, column 38: sub-column 2 and sub-row 0 of the layer pixel, matching
  // the arguments 2, 0 below. The other channels go 0x80 to 0x70 and 0x90 to 0x80.
  art[(4 * 4 + 0) * 128 + 4 * 9 + 2] = 0xFF0A8090u;  // layer pixel u = 9, v = 4 (row 3 + 1)
  const uint32_t out = Pixel(9, 3, 2, 0, true, nullptr, nullptr);
  EXPECT_EQ(out, 0xFF007080u);  // 0x0A - 16 clamps at 0
}

TEST_F(HdCompose, BlocksWithoutMaterialGiveNoSampleInEitherMode) {
  backgrounds[0].block_material[0] = nullptr;
  s_line_backdrop[0] = 0xFF010203u;
  // The HD backdrop has four entries per native row, so row 0 with sub-row 1 reads entry 1, while
  // native mode reads the per-line record.
  high_backdrop[1] = 0xFF040506u;
  EXPECT_EQ(Pixel(3, 0, 0, 0, false, nullptr, nullptr), 0xFF010203u);
  EXPECT_EQ(Pixel(3, 0, 0, 1, true, nullptr, nullptr), 0xFF040506u);
}

TEST_F(HdCompose, HitsAndMissesAreCountedOncePerNativePixel) {
  uint32_t hits = 0, misses = 0;
  for (int sy = 0; sy < 4; ++sy) {
    // Sixteen sub-pixels of one native pixel are composed with the same counters, yet hits may
    // rise by one only.
    for (int sx = 0; sx < 4; ++sx) Pixel(1, 1, sx, sy, true, &hits, &misses);
  }
  EXPECT_EQ(hits, 1u);
  // A material without HD art counts as a miss instead of a hit.
  material.hd = nullptr;
  Pixel(1, 1, 0, 0, true, &hits, &misses);
  EXPECT_EQ(misses, 1u);
}

TEST_F(HdCompose, HoardMarginsMirrorOnTheLeftAndRepeatOnTheRight) {
  s_width = 342;
  s_hoard_scene = true;
  for (int c = 0; c < 256; ++c) palette[0][5] = kNative;
  // Sub-column 1 holds u and sub-column 2 holds 100 + u, so the low byte of a result tells both
  // the column and the sub-column sampled.
  for (int u = 0; u < 32; ++u) art[(4 * 1) * 128 + 4 * u + 1] = 0xFF000000u | static_cast<uint32_t>(u);
  for (int u = 0; u < 32; ++u) art[(4 * 1) * 128 + 4 * u + 2] = 0xFF000000u | static_cast<uint32_t>(100 + u);
  // Frame column 42 is margin column -1: native column 16, sub-column 3 - 1 = 2.
  EXPECT_EQ(Pixel(42, 0, 1, 0, true, nullptr, nullptr) & 0xFF, 116u);
  // Column 300 repeats native column 255 (u = 255 & 31 = 31).
  EXPECT_EQ(Pixel(300, 0, 1, 0, true, nullptr, nullptr) & 0xFF, 31u);
}

TEST_F(HdCompose, TheFirstObjectIsOnTopAndHalfTransparentArtBlends) {
  HdMaterial front = {}, back = {};
  uint32_t front_native[4] = {0xFF000001u, 0xFF000001u, 0xFF000001u, 0xFF000001u};
  uint32_t back_native[4] = {0xFF000002u, 0xFF000002u, 0xFF000002u, 0xFF000002u};
  // A 2 x 2 material at four sub-pixels per side needs 8 x 8 = 64 art pixels.
  uint32_t front_art[64], back_art[64];
  for (uint32_t& p : front_art) p = 0x80FF0000u;  // half-transparent red
  for (uint32_t& p : back_art) p = 0xFF0000FFu;   // blue
  front = {"", 2, 2, front_native, front_art, nullptr, 0, 1, 0, 0};
  back = {"", 2, 2, back_native, back_art, nullptr, 0, 1, 0, 0};
  // Both objects cover the same pixels, so only their index in the list decides which is in front.
  objects[0] = {10, 10, 2, 2, 0, 14, 1, &front};
  objects[1] = {10, 10, 2, 2, 1, 14, 1, &back};
  s_object_count = 2;
  const uint32_t out = Pixel(10, 10, 0, 0, true, nullptr, nullptr);
  EXPECT_EQ(out, HdOver(0x80FF0000u, 0xFF0000FFu));
  EXPECT_EQ(out, 0xFF80007Fu);
  objects[0].material = &back;  // both blue: opaque front wins
  objects[1].material = &front;
  EXPECT_EQ(Pixel(10, 10, 0, 0, true, nullptr, nullptr), 0xFF0000FFu);
}

TEST_F(HdCompose, BrightnessZeroIsBlackWithTheComposedAlpha) {
  s_brightness = 0;
  EXPECT_EQ(Pixel(0, 0, 0, 0, true, nullptr, nullptr), 0xFF000000u);
  s_brightness = 7;
  // Each channel is scaled by 7 / 15 with the remainder dropped: 248 gives 115, 64 gives 29 and 32
  // gives 14.
  EXPECT_EQ(Pixel(0, 0, 0, 0, false, nullptr, nullptr), 0xFF000000u | (0xF8u * 7 / 15) << 16 | (0x40u * 7 / 15) << 8 |
                                                          (0x20u * 7 / 15));
}

TEST_F(HdCompose, OverFollowsItsIntegerFormula) {
  // e = 255 x 64, f = 191 x 255, g = e + f: channel = (e t + f b + g / 2) / g.
  const uint32_t e = 255 * 64, f = 191 * 255, g = e + f;
  // With g = 65025 the alpha is 255, red is 3783562 / 65025 = 58, green 0 and blue 191.
  const uint32_t want = ((g + 127) / 255) << 24 | ((e * 200 + f * 10 + g / 2) / g) << 16 | ((e * 0 + f * 255 + g / 2) / g);
  EXPECT_EQ(HdOver(0x40C80000u, 0xFF0A00FFu), want);
}

// ---- line capture and finish ----

class HdCapture : public hd_test::HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    ppu = ppu_init();
    pixels.assign(256 * 224, 0xFF000000u);
    // The pitch is in bytes: 256 pixels of 4 bytes make 1024. The Ppu draws into the fixture's
    // vector, so the vector must not be resized to another place while drawing goes on.
    PpuBeginDrawing(ppu, pixels.data(), 1024, 0);
    s_scene_active = true;
    s_width = 256;
  }
  void TearDown() override {
    ppu_free(ppu);
    HdTest::TearDown();
  }
  Ppu* ppu = nullptr;
  std::vector<uint32_t> pixels;
};

TEST_F(HdCapture, LinesOutsideThePictureLeaveTheRecordsAlone) {
  ppu->regs.tm = 0x13;
  Qel1HdSceneCaptureLine(ppu, 0);
  // Picture lines run from 1 to 224 and line n is stored in row n - 1, so 0 and 225 have no row
  // and 224 fills row 223.
  Qel1HdSceneCaptureLine(ppu, 225);
  for (int row = 0; row < kLines; ++row) EXPECT_EQ(s_line_main[row], 0);
  Qel1HdSceneCaptureLine(ppu, 224);
  EXPECT_EQ(s_line_main[223], 0x13);
}

struct MathCase {
  const char* name;
  uint8_t cgwsel, cgadsub, wobjsel, wh0, wh1, wh2, wh3;
  bool active;    // the scene stays active
  // Compared only when the scene stays active; otherwise the row must keep its earlier value.
  uint8_t stored; // s_line_math
};

TEST_F(HdCapture, ColourMathGuardAndStoredMath) {
  // One byte per line can record math across the whole line or nowhere. An enabled window with
  // left above right is empty: inverted, it covers the whole line and the full value is stored;
  // not inverted, it covers nothing and 0 is stored. Window 10 to 20 would give math on part of
  // the line, so the scene is given up. Prevent inside is given up even without a window, unless
  // no layer takes math.
  const MathCase cases[] = {
      {"math always", 0x00, 0x21, 0x00, 0, 0, 0, 0, true, 0x21},
      {"prevent outside, no window", 0x10, 0x21, 0x00, 0, 0, 0, 0, true, 0x00},
      {"prevent inside", 0x20, 0x21, 0x00, 0, 0, 0, 0, false, 0},
      {"prevent outside, window 1 covering", 0x10, 0x21, 0x20, 10, 20, 0, 0, false, 0},
      {"window 1 inverted and empty", 0x10, 0x21, 0x30, 20, 10, 0, 0, true, 0x21},
      {"window 2 enabled and empty", 0x10, 0x21, 0x80, 0, 0, 9, 3, true, 0x00},
      {"no layer takes math", 0x20, 0x00, 0x00, 0, 0, 0, 0, true, 0x00},
  };
  for (const MathCase& c : cases) {
    SCOPED_TRACE(c.name);
    s_scene_active = true;
    ppu->regs.cgwsel = c.cgwsel;
    ppu->regs.cgadsub = c.cgadsub;
    ppu->regs.wsel[2] = c.wobjsel;
    ppu->regs.wh[0] = c.wh0;
    ppu->regs.wh[1] = c.wh1;
    ppu->regs.wh[2] = c.wh2;
    ppu->regs.wh[3] = c.wh3;
    // 0xEE is a marker that no case stores, so an untouched row can be told from one written with
    // 0.
    s_line_math[50] = 0xEE;
    Qel1HdSceneCaptureLine(ppu, 51);
    EXPECT_EQ(s_scene_active, c.active);
    EXPECT_EQ(s_line_math[50], c.active ? c.stored : 0xEE);
  }
}

TEST_F(HdCapture, MathPreventedInsideTheWindowFromLine100TurnsTheFrameNative) {
  for (int line = 1; line <= 224; ++line) {
    if (line == 101) ppu->regs.cgwsel = 0x20, ppu->regs.cgadsub = 0x01;
    Qel1HdSceneCaptureLine(ppu, line);
  }
  EXPECT_FALSE(s_scene_active);
  Qel1HdSceneFinish(ppu);
  EXPECT_FALSE(s_frame_finished);
  // Enabling the scene makes sure the null result comes from the unfinished frame and not from a
  // disabled scene.
  s_scene_enabled = true;
  EXPECT_EQ(Qel1HdScenePresent(pixels.data(), 256, 224), nullptr);
}

TEST_F(HdCapture, BackdropSmoothingKeepsAConstantAndSpreadsOneLine1_2_3_2_1) {
  ppu->mem.cgram[0] = 0x7FFF;
  for (int line = 1; line <= 224; ++line) Qel1HdSceneCaptureLine(ppu, line);
  Qel1HdSceneFinish(ppu);
  for (uint32_t b : high_backdrop) ASSERT_EQ(b, 0xFFFFFFFFu);
  // One line (row 100) white over black: smoothed rows 98..102 take 1, 2, 3,
  // 2, 1 ninths; HD line 4n + 2 samples at p = 256 n + 32 (f = 32).
  for (int row = 0; row < kLines; ++row) s_line_backdrop[row] = row == 100 ? 0xFFFFFFFFu : 0xFF000000u;
  // Finish needs an active scene to build the backdrop; the records were rewritten by hand, so no
  // capture runs in between.
  s_scene_active = true;
  Qel1HdSceneFinish(ppu);
  auto smoothed = [](int n) -> uint32_t {
    static const int kWeights[5] = {1, 2, 3, 2, 1};
    // Adding 4 before dividing by 9 rounds to nearest, so rows 98 to 102 become 28, 57, 85, 57 and
    // 28.
    return (n < 98 || n > 102) ? 0u : static_cast<uint32_t>((255 * kWeights[n - 98] + 4) / 9);
  };
  for (int n = 96; n <= 104; ++n) {
    // The sample lies 32 / 256 of the way from row n to row n + 1. For n = 100 that is (57 * 32 +
    // 85 * 224 + 128) >> 8 = 82, and for n = 97 it is 4, taken from row 98 alone.
    const uint32_t want = (smoothed(n + 1) * 32 + smoothed(n) * 224 + 128) >> 8;
    EXPECT_EQ(high_backdrop[4 * n + 2] & 0xFF, want) << n;
    EXPECT_EQ(high_backdrop[4 * n + 2] >> 24, 0xFFu);
  }
  EXPECT_EQ(high_backdrop[0], high_backdrop[1]);  // lines 0 and 1 are s[0]
}

// The debug switch is read as the other switches are: unset, empty or
// beginning with "0" is off.
TEST_F(HdCapture, AuditDebugPrintsTheFirstEightOfTwentyDifferences) {
  const struct {
    const char* value;  // null: unset
    size_t lines;
  } cases[] = {{"1", 8}, {"yes", 8}, {"", 0}, {"0", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
    hd_scene_reset_process_state_for_tests();
    s_scene_active = true;
    s_width = 256;
    pixels.assign(256 * 224, 0xFF000000u);
    // Each case gets its own directory, so the audit file holds just that case's single record.
    qel_test::TempDir dir;
    const std::string audit = dir.file("audit.jsonl");
    setenv("QEL1_HD_SCENE_AUDIT", audit.c_str(), 1);
    if (c.value != nullptr) {
      setenv("QEL1_HD_SCENE_DEBUG", c.value, 1);
    } else {
      // The environment outlives a loop turn, so the unset case has to remove the value left by
      // the one before.
      unsetenv("QEL1_HD_SCENE_DEBUG");
    }
    // The switches are read here, so both variables must be set before this call.
    HdReadConfiguration();
    // Nothing on screen: the native reconstruction is the backdrop, black.
    for (int line = 1; line <= 224; ++line) Qel1HdSceneCaptureLine(ppu, line);
    // Twenty separate pixels differ. The first, index 1000 = 3 * 256 + 232, is the x=232 y=3
    // looked for in the output.
    for (int i = 0; i < 20; ++i) pixels[1000 + 7 * i] = 0xFF0000FFu;
    s_scene_frames = 3;
    testing::internal::CaptureStderr();
    Qel1HdSceneFinish(ppu);
    const std::string out = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = out.find("hd-audit"); at != std::string::npos; at = out.find("hd-audit", at + 1)) ++lines;
    EXPECT_EQ(lines, c.lines) << out;
    if (c.lines != 0) {
      EXPECT_NE(out.find("hd-audit frame=3 x=232 y=3 native=0000ff decoded=000000 z="), std::string::npos) << out;
    }
    hd_scene_reset_process_state_for_tests();
    // The audit counts all 20 differences whatever the debug switch says; the limit of eight
    // applies to the printed lines only.
    EXPECT_EQ(qel_test::read_text(audit), "{\"frame\":3,\"mismatch_pixels\":20}\n");
  }
}

}  // namespace
