// Terrain calibration and shadow set-up on synthetic levels: hypotheses and
// grids, acceptance, the tile offset, grace, shadow origins and rebase.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/terrain_calibration.h"
#include "host/tests/terrain_scene.h"

namespace {

using terrain_test::Kind;
using terrain_test::Level;
using terrain_test::TerrainScene;

TEST(CalibrationMathTest, Q8RoundsSmallDifferencesTowardZero) {
  const int32_t cases[][2] = {{0, 0}, {1, 0}, {4, 0}, {5, 1}, {12, 1}, {13, 2},
                              {-1, 0}, {-4, 0}, {-5, -1}, {-12, -1}, {-13, -2}, {-1021, -128}};
  for (const auto& c : cases) EXPECT_EQ(Qel1TerrainQ8(c[0]), c[1]) << c[0];
}

TEST(CalibrationMathTest, Acceptance) {
  struct Case {
    int32_t matches, decoded, dx, dy;
    bool accepted;
  } cases[] = {
      {45, 64, 0, 0, true},     {44, 64, 0, 0, false},   {63, 63, 0, 0, false},  {224, 224, 127, -128, true},
      {224, 224, 128, 0, false}, {224, 224, 0, -129, false}, {157, 224, 0, 0, true}, {156, 224, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qel1TerrainCalibrationAcceptable(c.matches, c.decoded, c.dx, c.dy), c.accepted)
        << c.matches << "/" << c.decoded << " " << c.dx << "," << c.dy;
  }
}

// The first origin of a terrain layer at xb = x = 1000 spans the level from
// Camera_MinX 600 to Camera_MaxX 3000 with 43 extra pixels.
TEST(CalibrationMathTest, ShadowOrigin) {
  Qel1ShadowOrigin o{};
  ASSERT_TRUE(Qel1TerrainShadowOrigin(1000, 1000, 300, true, 600, 3000, 43, &o));
  EXPECT_EQ(o.left, 549);
  EXPECT_EQ(o.x, 512);
  EXPECT_EQ(o.end, 3307);
  EXPECT_EQ(o.y, 256);
  // Another layer ignores the limits.
  ASSERT_TRUE(Qel1TerrainShadowOrigin(1000, 1010, 5, false, 600, 3000, 43, &o));
  EXPECT_EQ(o.left, 949);
  EXPECT_EQ(o.x, 512);
  EXPECT_EQ(o.end, 1317);
  EXPECT_EQ(o.y, 0);
  // Spans the window cannot hold: wider than 32768 pixels, or reaching
  // beyond it from the rounded-down origin (here 0 for left = 509).
  EXPECT_FALSE(Qel1TerrainShadowOrigin(1000, 1000, 0, true, 0, 32600, 43, &o));
  EXPECT_FALSE(Qel1TerrainShadowOrigin(1000, 1000, 0, true, 560, 32700, 43, &o));
  ASSERT_TRUE(Qel1TerrainShadowOrigin(1000, 1000, 0, true, 600, 32700, 43, &o));
  EXPECT_EQ(o.x, 512);
  EXPECT_EQ(o.end - o.x, 32495);
}

// ---- calibration on VRAM ----

class CalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  void use(const Level& level) {
    level.place(rom);
    bytes = rom.bytes();
    Qel1VideoSetRom(bytes.data(), bytes.size());
    in.vram = vram.data();
    in.map_bank = level.map_bank();
    in.map_offset = level.map_offset();
    in.definition_offset = level.definition_offset();
  }

  qel_test::RomImage rom;
  std::vector<uint8_t> bytes;
  std::vector<uint16_t> vram = std::vector<uint16_t>(kQel1VramWords, 0);
  Qel1CalibrationInput in{};
};

// A vertical level whose definitions lie at $81:7000: metatile numbers below
// 128 cannot be read, so only the 16 metatiles of the first two rows of the
// 8 x 7 view decode: 64 sample points of the scroll grid. VRAM matches all
// but `wrong` of them.
struct Fixture {
  static Level level() {
    Level l(kQel1LayoutVertical, 0xE9, 0x0000, 0x81, 0x7000, 64, 7);
    l.fill([](int c, int r) { return static_cast<uint16_t>(r < 2 && c < 8 ? 200 + 8 * r + c : 1 + c + 8 * r); });
    return l;
  }
};

TEST_F(CalibrationTest, FortyFiveOfSixtyFourAcceptedFortyFourRefused) {
  const Level level = Fixture::level();
  use(level);
  for (int wrong : {19, 20}) {
    SCOPED_TRACE(wrong);
    for (int l = 0; l < 64; ++l) {
      for (int m = 0; m < 32; ++m) vram[terrain_test::tilemap_entry(0, l, m)] = m < 28 ? level.tile(l, m) : 0x1FFF;
    }
    int spoiled = 0;
    for (int row = 0; row < 8 && spoiled < wrong; row += 2) {
      for (int col = 0; col < 32 && spoiled < wrong; col += 2, ++spoiled) {
        vram[terrain_test::tilemap_entry(0, col, row)] ^= 0x0800;
      }
    }
    Qel1CalibrationResult r;
    Qel1VideoCalibrateTerrain(in, &r);
    EXPECT_EQ(r.layout, kQel1LayoutVertical);
    EXPECT_EQ(r.definition_bank, 0x81);
    EXPECT_EQ(r.decoded, 64);
    EXPECT_EQ(r.matches, 64 - wrong);
    EXPECT_EQ(r.vertical[0], 64 - wrong);
    EXPECT_EQ(r.vertical[1], 64);
    EXPECT_EQ(r.horizontal[0], 0);  // the horizontal reading decodes zeros
    EXPECT_EQ(r.horizontal[1], 224);
    EXPECT_FALSE(r.camera_grid);  // the same points: the scroll grid keeps the tie
    EXPECT_EQ(r.accepted, wrong == 19);
  }
}

// The trace's count per layout keeps the first grid of equal match counts
// with its own decoded count: here no grid matches, and the camera grid (two
// metatile rows down) decodes half as much as the scroll grid.
TEST_F(CalibrationTest, TraceKeepsTheFirstOfEqualMatchCounts) {
  use(Fixture::level());
  std::fill(vram.begin(), vram.end(), 0x1FFF);
  in.x = 0;
  in.y = 0;
  in.camera_x = 0;
  in.camera_y = 32;
  Qel1CalibrationResult r;
  Qel1VideoCalibrateTerrain(in, &r);
  EXPECT_EQ(r.layout, kQel1LayoutNone);
  EXPECT_EQ(r.vertical[0], 0);
  EXPECT_EQ(r.vertical[1], 64);  // the scroll grid's; the camera grid decodes 32
}

// A level readable everywhere; VRAM shows it only in even tile columns, so
// only a grid on even columns matches.
class GridTest : public CalibrationTest {
 protected:
  void SetUp() override {
    CalibrationTest::SetUp();
    level.fill([](int c, int r) { return static_cast<uint16_t>(1 + (c * 5 + r * 3) % 400); });
    use(level);
    in.alt_bank = 0xD0;
  }
  void show(int x0, bool even_only) {
    for (int l = x0 - 16; l < x0 + 48; ++l) {
      for (int m = 0; m < 32; ++m) {
        const bool shown = l >= 0 && (!even_only || (l % 2) == 0);
        vram[terrain_test::tilemap_entry(0, l, m)] = shown ? level.tile(l, m) : 0x1FFF;
      }
    }
  }
  Level level{kQel1LayoutVertical, 0xE9, 0x0000, 0xD0, 0x0000, 64, 8};
};

TEST_F(GridTest, CameraGridGivesTheTileOffset) {
  struct Case {
    int camera_x;
    int offset_x;
  } cases[] = {{995, -1}, {996, 0}, {1011, 1}};  // X = 1000: X/8 = 125 is odd
  show(125, true);
  in.x = 1000;
  for (const Case& c : cases) {
    in.camera_x = c.camera_x;
    Qel1CalibrationResult r;
    Qel1VideoCalibrateTerrain(in, &r);
    EXPECT_TRUE(r.camera_grid) << c.camera_x;
    EXPECT_EQ(r.matches, 224) << c.camera_x;
    EXPECT_EQ(r.definition_bank, 0xD0);
    EXPECT_EQ(r.offset_x, c.offset_x) << c.camera_x;
    EXPECT_EQ(r.offset_y, 0);
    EXPECT_TRUE(r.accepted);
  }
}

// The camera grid samples from the camera's row too: a tilemap that shows
// the map only in even rows matches the camera grid of an even camera row.
TEST_F(GridTest, CameraGridSamplesTheCamerasRows) {
  for (int l = -16; l < 48; ++l) {
    for (int m = 0; m < 32; ++m) {
      vram[terrain_test::tilemap_entry(0, l, m)] = l >= 0 && m % 2 == 0 ? level.tile(l, m) : 0x1FFF;
    }
  }
  in.x = 0;
  in.camera_x = 0;
  in.y = 27;         // scroll row 3: the odd rows
  in.camera_y = 35;  // camera row 4
  Qel1CalibrationResult r;
  Qel1VideoCalibrateTerrain(in, &r);
  EXPECT_TRUE(r.camera_grid);
  EXPECT_EQ(r.matches, 224);
  EXPECT_EQ(r.offset_x, 0);
  EXPECT_EQ(r.offset_y, 1);  // q8(35 - 27)
  EXPECT_TRUE(r.accepted);
}

TEST_F(GridTest, TiesKeepTheScrollGrid) {
  show(125, false);
  in.x = 1000;
  in.camera_x = 995;
  Qel1CalibrationResult r;
  Qel1VideoCalibrateTerrain(in, &r);
  EXPECT_FALSE(r.camera_grid);
  EXPECT_EQ(r.matches, 224);
  EXPECT_EQ(r.offset_x, 0);
  EXPECT_TRUE(r.accepted);
}

// The alternative bank is tried only when it differs from the others.
TEST_F(GridTest, HypothesesInOrder) {
  show(0, false);
  Qel1CalibrationResult r;
  in.alt_bank = 0;  // only $81 for vertical maps, which holds nothing here
  Qel1VideoCalibrateTerrain(in, &r);
  EXPECT_EQ(r.layout, kQel1LayoutNone);
  EXPECT_FALSE(r.accepted);
  in.alt_bank = 0x81;
  Qel1VideoCalibrateTerrain(in, &r);
  EXPECT_EQ(r.layout, kQel1LayoutNone);
  in.alt_bank = 0xD0;
  Qel1VideoCalibrateTerrain(in, &r);
  EXPECT_EQ(r.layout, kQel1LayoutVertical);
  EXPECT_EQ(r.definition_bank, 0xD0);
}

// ---- the terrain step over frames ----

class AlignTest : public TerrainScene {
 protected:
  void SetUp() override {
    TerrainScene::SetUp();
    load(level, 0xD0);
  }
  const Level level = terrain_test::seam_level();
};

TEST_F(AlignTest, AcceptedCalibrationSetsUpTheShadow) {
  view(1000, 300, 600, 1700);
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_FALSE(f.rebase);
  EXPECT_TRUE(f.needs_prefill);
  EXPECT_EQ(trace.decision.calibration_accepted, 1);
  EXPECT_EQ(trace.decision.cold_start, 1);
  EXPECT_EQ(trace.calibration.vertical[0], 224);
  EXPECT_EQ(state.source_layout, kQel1LayoutVertical);
  EXPECT_EQ(state.definition_bank, 0xD0);
  EXPECT_EQ(state.grace, 2);
  EXPECT_EQ(state.shadow_live, 1);
  EXPECT_EQ(state.origin_valid[0], 1);
  EXPECT_EQ(state.shadow_origin_x[0], 512);  // left = 600 - 51 = 549
  EXPECT_EQ(state.shadow_origin_y[0], 256);
  EXPECT_EQ(state.world_valid[0], 1);
  EXPECT_EQ(state.world_x[0], 1000);
  EXPECT_EQ(state.world_y[0], 300);
  EXPECT_EQ(state.world_valid[1], 0);
  EXPECT_EQ(f.layer_x, 1000);
  EXPECT_EQ(f.layer_y, 300);
  EXPECT_EQ(f.origin_x, 512);
  EXPECT_TRUE(WsShadowLayerActive(0));
  EXPECT_EQ(WsShadowWorldX(0), 1000u - 512u);
  EXPECT_EQ(WsShadowWorldY(0), 300u - 256u);
  // The view itself was captured from VRAM.
  EXPECT_EQ(shadow_word(f, 1000 / 8 + 3, 300 / 8 + 2), level.tile(1000 / 8 + 3, 300 / 8 + 2));

  const Qel1TerrainFrame again = run_frame();
  EXPECT_TRUE(again.terrain_provided);
  EXPECT_EQ(trace.decision.cold_start, 0);
}

// With a presentation bias the shadow's world follows the biased scroll and
// the native viewport is inset by the bias.
TEST_F(AlignTest, BiasedWorld) {
  view(1000, 300, 600, 1700);
  const Qel1TerrainFrame f = run_frame(43, 20);
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(f.layer_xb, 1020);
  EXPECT_EQ(f.layer_x, 1000);
  EXPECT_EQ(state.world_x[0], 1020);
  EXPECT_EQ(WsShadowWorldX(0), 1020u - 512u);
  EXPECT_EQ(WsShadowNativeLeft(0), 0);
  EXPECT_EQ(WsShadowNativeRight(0), 256 - 20);
  // The view is captured where the unbiased scroll shows it.
  EXPECT_EQ(shadow_word(f, 1000 / 8, 300 / 8 + 1), level.tile(1000 / 8, 300 / 8 + 1));
  // A bias the other way insets the left edge.
  run_frame(43, -20);
  EXPECT_EQ(state.world_x[0], 980);
  EXPECT_EQ(WsShadowNativeLeft(0), 20);
  EXPECT_EQ(WsShadowNativeRight(0), 256);
}

TEST_F(AlignTest, TwoGraceFramesThenNoTerrain) {
  view(1000, 300, 600, 1700);
  ASSERT_TRUE(run_frame().terrain_provided);
  for (int i = 0; i < 0x800; ++i) g_ppu->mem.vram[i] ^= 0x0800;  // the tilemap no longer matches
  for (int expected_grace : {1, 0}) {
    const Qel1TerrainFrame f = run_frame();
    EXPECT_TRUE(f.terrain_provided);
    EXPECT_EQ(trace.decision.calibration_accepted, 0);
    EXPECT_EQ(trace.decision.grace_accepted, 1);
    EXPECT_EQ(state.grace, expected_grace);
    EXPECT_EQ(state.source_layout, kQel1LayoutVertical);
  }
  const Qel1TerrainFrame f = run_frame();
  EXPECT_FALSE(f.terrain_provided);
  EXPECT_FALSE(f.stream_invalidated);
}

// While the game's own streaming covers the view, a held source stays in use
// (grace 0) and the view is copied from VRAM instead of prefilled; without a
// held source the coverage is dropped.
TEST_F(AlignTest, CartridgeStream) {
  view(1000, 300, 600, 1700);
  ASSERT_TRUE(run_frame().terrain_provided);
  for (int i = 0; i < 0x800; ++i) g_ppu->mem.vram[i] ^= 0x0800;
  Qel1TerrainFrame f = frame_inputs();
  f.cartridge_ready = true;
  trace = Qel1WsTraceRecord{};
  Qel1VideoAlignTerrain(&state, &f);
  EXPECT_TRUE(f.terrain_provided);
  EXPECT_FALSE(f.needs_prefill);
  EXPECT_EQ(trace.decision.stream_revalidated, 1);
  EXPECT_EQ(state.grace, 0);
  // The columns beyond the native view came from VRAM.
  const int west = (1000 - 43 - 8) / 8;
  EXPECT_EQ(shadow_word(f, west, 300 / 8), g_ppu->mem.vram[terrain_test::tilemap_entry(0, west, 300 / 8)]);

  Qel1FrameComposerState fresh{};
  g_qel1_stream_coverage.ready = 1;
  f = frame_inputs();
  f.cartridge_ready = true;
  Qel1VideoAlignTerrain(&fresh, &f);
  EXPECT_FALSE(f.terrain_provided);
  EXPECT_TRUE(f.stream_invalidated);
  EXPECT_EQ(g_qel1_stream_coverage.ready, 0);
}

// The copy of the game's streamed view starts one row above the view.
TEST_F(AlignTest, StreamCaptureStartsOneRowAboveTheView) {
  view(1000, 304, 600, 1700);
  ASSERT_TRUE(run_frame().terrain_provided);
  Qel1TerrainFrame f = frame_inputs();
  f.cartridge_ready = true;
  Qel1VideoAlignTerrain(&state, &f);
  ASSERT_TRUE(f.terrain_provided);
  const int col = 1000 / 8 + 4;  // a column of the native view: no prefill there
  EXPECT_EQ(shadow_word(f, col, 37), g_ppu->mem.vram[terrain_test::tilemap_entry(0, col, 37)]);
  EXPECT_EQ(shadow_word(f, col, 36), -1);
  EXPECT_EQ(shadow_word(f, col, (304 + 232) / 8), g_ppu->mem.vram[terrain_test::tilemap_entry(0, col, 67)]);
}

// No terrain without the terrain layer, with 16x16 tiles, or when the layer
// is not wide.
TEST_F(AlignTest, TerrainLayerRequirements) {
  view(1000, 300, 600, 1700);
  Qel1TerrainFrame f = frame_inputs();
  f.terrain_layer = -1;
  Qel1VideoAlignTerrain(&state, &f);
  EXPECT_FALSE(f.terrain_provided);
  f = frame_inputs();
  f.wide_mask = 2;
  Qel1VideoAlignTerrain(&state, &f);
  EXPECT_FALSE(f.terrain_provided);
  ppu_write(g_ppu, 0x05, 0x11);  // BG1 with 16x16 tiles
  f = frame_inputs();
  Qel1VideoAlignTerrain(&state, &f);
  EXPECT_FALSE(f.terrain_provided);
  EXPECT_EQ(state.source_layout, 0);
  ppu_write(g_ppu, 0x05, 0x01);
  f = frame_inputs();
  Qel1VideoAlignTerrain(&state, &f);
  EXPECT_TRUE(f.terrain_provided);
}

// A vertical level scrolled more than 3863 pixels below its shadow origin
// falls back; with QEL1_WS_SCROLL_REBASE=1 and an accepted calibration the
// shadow is rebased in the same frame instead.
TEST_F(AlignTest, ScrollingFarDownFallsBackOrRebases) {
  view(1000, 300, 600, 1700);
  ASSERT_TRUE(run_frame().terrain_provided);
  ASSERT_EQ(state.shadow_origin_y[0], 256);
  view(1000, 256 + 3864, 600, 1700);
  EXPECT_FALSE(run_frame().terrain_provided);
  EXPECT_EQ(state.shadow_origin_y[0], 256);  // kept: the composer's reset drops it

  setenv("QEL1_WS_SCROLL_REBASE", "1", 1);
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_TRUE(f.rebase);
  EXPECT_EQ(trace.decision.cache_rebase, 1);
  EXPECT_EQ(trace.decision.cold_start, 0);
  EXPECT_EQ(state.shadow_origin_y[0], (256 + 3864 - 8) / 256 * 256);
  // The row the game streams next was captured.
  const int row = (256 + 3864) / 8 + 29;
  const int col = 1000 / 8 + 4;
  EXPECT_EQ(shadow_word(f, col, row), g_ppu->mem.vram[terrain_test::tilemap_entry(0, col, row)]);

  // Within the window nothing rebases.
  EXPECT_FALSE(run_frame().rebase);
}

// The edges of the window are inside it: a view at the origin's column, at
// its row, or 3,863 rows below it is held (and, with QEL1_WS_SCROLL_REBASE,
// not rebased).
TEST_F(AlignTest, WindowEdgesAreInside) {
  struct Case {
    int x, y;
  } cases[] = {{512, 300}, {1000, 256}, {1000, 256 + 3863}};
  for (const bool rebase_on : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (rebase_on ? " rebase on" : ""));
      if (rebase_on) {
        setenv("QEL1_WS_SCROLL_REBASE", "1", 1);
      } else {
        unsetenv("QEL1_WS_SCROLL_REBASE");
      }
      state = Qel1FrameComposerState{};
      view(1000, 300, 600, 1700);
      ASSERT_TRUE(run_frame().terrain_provided);
      ASSERT_EQ(state.shadow_origin_x[0], 512);
      ASSERT_EQ(state.shadow_origin_y[0], 256);
      view(c.x, c.y, 600, 1700);
      const Qel1TerrainFrame f = run_frame();
      EXPECT_TRUE(f.terrain_provided);
      EXPECT_FALSE(f.rebase);
      EXPECT_EQ(state.shadow_origin_x[0], 512);
    }
  }
}

// A rebase needs an accepted calibration: a held source on grace that left
// its window ends the frame's terrain instead.
TEST_F(AlignTest, NoRebaseOnGrace) {
  setenv("QEL1_WS_SCROLL_REBASE", "1", 1);
  view(1000, 300, 600, 1700);
  ASSERT_TRUE(run_frame().terrain_provided);
  // Far down, with the tilemap left as it was: calibration fails.
  set_camera(1000, 256 + 3864, 600, 1700);
  g_ppu->regs.vofs[0] = static_cast<uint16_t>((256 + 3864) & 0x3FF);
  const Qel1TerrainFrame f = run_frame();
  EXPECT_EQ(trace.decision.calibration_accepted, 0);
  EXPECT_EQ(trace.decision.grace_accepted, 1);
  EXPECT_FALSE(f.terrain_provided);
  EXPECT_FALSE(f.rebase);
  EXPECT_EQ(state.shadow_origin_y[0], 256);
}

// The shadow window holds the biased view and its margins up to 32,768
// pixels from the origin, and the unbiased scroll up to 32,503 pixels: one
// pixel more ends the frame's terrain (a held source on grace, which cannot
// rebase).
TEST_F(AlignTest, HeldOriginLimits) {
  struct Case {
    int camera_x;
    int bias;
    bool provided;
  } cases[] = {{32972, 0, true}, {32973, 0, false}, {33015, -50, true}, {33016, -50, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera_x << " bias " << c.bias);
    state = Qel1FrameComposerState{};
    view(1000, 300, 600, 1700);
    ASSERT_TRUE(run_frame().terrain_provided);
    ASSERT_EQ(state.shadow_origin_x[0], 512);
    set_camera(c.camera_x, 300, 600, 1700);
    g_ppu->regs.hofs[0] = static_cast<uint16_t>(c.camera_x & 0x3FF);
    const Qel1TerrainFrame f = run_frame(43, c.bias);
    EXPECT_EQ(trace.decision.grace_accepted, 1);
    EXPECT_EQ(f.terrain_provided, c.provided);
    if (c.provided) {
      EXPECT_EQ(f.layer_x, c.camera_x);
    }
  }
}

// A horizontal level 35,200 pixels wide: far right of its first origin the
// view still lies in the window up to the same limits; beyond them, with
// QEL1_WS_SCROLL_REBASE=1 and a calibration that holds, the shadow rebases.
TEST_F(TerrainScene, RebaseLimits) {
  Level wide(kQel1LayoutHorizontal, 0xC8, 0x0000, 0xC8, 0xA000, 1100, 16);
  wide.fill([](int c, int r) { return static_cast<uint16_t>(1 + (c * 7 + r * 3) % 400); });
  load(wide, 0);
  setenv("QEL1_WS_SCROLL_REBASE", "1", 1);
  struct Case {
    int x;
    int bias;
    bool rebase;
  } cases[] = {{32972, 0, false}, {32973, 0, true}, {33015, -50, false}, {33016, -50, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " bias " << c.bias);
    state = Qel1FrameComposerState{};
    view(1000, 0, 600, 1700);
    ASSERT_TRUE(run_frame().terrain_provided);
    ASSERT_EQ(state.shadow_origin_x[0], 512);
    view(c.x, 0, 32900, 33100);
    const Qel1TerrainFrame f = run_frame(43, c.bias);
    EXPECT_EQ(trace.decision.calibration_accepted, 1);
    EXPECT_TRUE(f.terrain_provided);
    EXPECT_EQ(f.rebase, c.rebase);
    EXPECT_EQ(state.shadow_origin_x[0], c.rebase ? 32768 : 512);
  }
}

// The program names the verified image before the console starts, and the
// terrain readers then read that image; without one they read the running
// console's.
TEST_F(AlignTest, ReadersUseTheImageTheProgramNames) {
  std::vector<uint8_t> named = bytes;
  Qel1VideoSetRom(named.data(), named.size());
  view(1000, 300, 600, 1700);
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.decision.calibration_accepted, 1);
  const int west = (1000 - 43 - 8) / 8;
  EXPECT_EQ(shadow_word(f, west, 300 / 8), level.tile(west, 300 / 8));  // prefilled from the named image

  const uint32_t address = level.map_address(30, 9);
  uint32_t offset = 0;
  ASSERT_TRUE(Qel1VideoRomOffset(static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address), &offset));
  named[offset] ^= 0xFF;
  uint16_t word = 0;
  ASSERT_TRUE(Qel1VideoReadRomWord(static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address), &word));
  EXPECT_EQ(word, level.word(30, 9) ^ 0x00FF);
  Qel1VideoSetRom(nullptr, 0);
  ASSERT_TRUE(Qel1VideoReadRomWord(static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address), &word));
  EXPECT_EQ(word, level.word(30, 9));
}

// ---- both background layers ----

// BG1 and a wide BG2 (tilemap at $0800), one of them the terrain layer. The
// camera's row lies off the scroll's.
class TwoLayerTest : public AlignTest {
 protected:
  static constexpr uint16_t kBg2Base = 0x0800;
  void SetUp() override {
    AlignTest::SetUp();
    ppu_write(g_ppu, 0x08, (kBg2Base >> 8) | 1);  // BG2 tilemap at $0800, 64 wide
    ppu_write(g_ppu, 0x0B, 0x22);                 // BG1 and BG2 characters at $2000
    ppu_write(g_ppu, 0x2C, 0x03);                 // main screen: BG1 and BG2
    vexa_frame_counter = 10;
  }
  // BG2 as scenery at scroll (x, y): every tilemap row repeats every four
  // columns.
  static void scenery(int x, int y) {
    g_ppu->regs.hofs[1] = static_cast<uint16_t>(x & 0x3FF);
    g_ppu->regs.vofs[1] = static_cast<uint16_t>(y & 0x3FF);
    for (int l = 0; l < 64; ++l) {
      for (int m = 0; m < 32; ++m) {
        g_ppu->mem.vram[terrain_test::tilemap_entry(kBg2Base, l, m)] = static_cast<uint16_t>(0x0040 + m * 4 + l % 4);
      }
    }
  }
  Qel1TerrainFrame both(int terrain = 0) {
    trace = Qel1WsTraceRecord{};
    Qel1TerrainFrame f = frame_inputs();
    f.wide_mask = 3;
    f.terrain_layer = terrain;
    Qel1VideoAlignTerrain(&state, &f);
    return f;
  }
  static WsShadowMarginStats stats(int layer) {
    WsShadowMarginStats s;
    WsShadowGetMarginStats(layer, &s);
    return s;
  }
  // A game write to a shadow cell in this frame, then a forced word for it:
  // true when the game's word stayed.
  static bool game_write_is_respected(int layer, uint16_t base, int col, int row, uint32_t tx, uint32_t ty) {
    WsShadowOnVramWrite(static_cast<uint16_t>(terrain_test::tilemap_entry(base, col, row)), 0x1111);
    uint16_t word = 0;
    EXPECT_EQ(WsShadowDebugCell(layer, tx, ty, &word), 1);
    EXPECT_EQ(word, 0x1111);
    WsShadowForceTile(layer, tx, ty, 0x2222);
    WsShadowDebugCell(layer, tx, ty, &word);
    return word == 0x1111;
  }
};

TEST_F(TwoLayerTest, BG1TerrainAndBG2Scenery) {
  view(1000, 300, 600, 1700);
  set_camera(1000, 292, 600, 1700);
  scenery(200, 40);
  const Qel1TerrainFrame f = both();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(f.layer_y, 300);
  // BG2's scroll unwrapped near the camera: 200 + 1024.
  EXPECT_EQ(state.world_valid[1], 1);
  EXPECT_EQ(state.world_x[1], 1224);
  EXPECT_EQ(state.world_y[1], 40);
  EXPECT_EQ(state.shadow_origin_x[1], 1024);
  EXPECT_EQ(state.shadow_origin_y[1], 0);
  ASSERT_TRUE(WsShadowLayerActive(1));

  // Game writes protect the terrain layer's cells for a frame, not the scenery's.
  EXPECT_TRUE(game_write_is_respected(0, 0x0000, 130, 40, 130 - 64, 40 - 32));
  EXPECT_FALSE(game_write_is_respected(1, kBg2Base, 5, 2, 5, 34));

  // A missing scenery cell: its row repeats every four columns, so it is
  // folded from the columns at the left edge (c0 = 25; the native entry 40
  // columns on, at map column 1, is served from column 25 + 40 mod 4).
  const uint32_t entry = terrain_test::tilemap_entry(kBg2Base, 1, 5);
  EXPECT_EQ(WsShadowTile(1, 300, 40, 200, entry, 0xEEEE), 0x0040 + 5 * 4 + 25 % 4);
  EXPECT_EQ(stats(1).east_fold, 1u);
  // A row without a period continues the native tilemap: no blank tile.
  for (int l = 0; l < 64; ++l) {
    g_ppu->mem.vram[terrain_test::tilemap_entry(kBg2Base, l, 6)] = static_cast<uint16_t>(0x0100 + l);
  }
  EXPECT_EQ(WsShadowTile(1, 300, 48, 200, terrain_test::tilemap_entry(kBg2Base, 1, 6), 0xEEEE), 0xEEEE);
  EXPECT_EQ(stats(1).east_continuation, 1u);
  EXPECT_EQ(stats(1).east_blank, 0u);
  // The terrain layer's missing cells show the first transparent tile.
  EXPECT_EQ(WsShadowTile(0, 320, 300, 1000, 0, 0xEEEE), terrain_test::kFirstBlankCharacter);
  EXPECT_EQ(stats(0).east_blank, 1u);

  // Next frame, the camera far on: the scenery layer keeps unwrapping its
  // scroll near its own last position, the terrain layer near the camera.
  view(3000, 300, 600, 3700);
  const Qel1TerrainFrame next = both();
  ASSERT_TRUE(next.terrain_provided);
  EXPECT_EQ(next.layer_x, 3000);
  EXPECT_EQ(state.world_x[0], 3000);
  EXPECT_EQ(state.world_x[1], 1224);
}

TEST_F(TwoLayerTest, BG2Terrain) {
  // BG1 as scenery (its tilemap at word 0 holds nothing), BG2 shows the level.
  g_ppu->regs.hofs[0] = 100;
  g_ppu->regs.vofs[0] = 0;
  set_camera(1000, 297, 600, 1700);
  g_ppu->regs.hofs[1] = 1000 & 0x3FF;
  g_ppu->regs.vofs[1] = 300;
  terrain_test::fill_tilemap(g_ppu, kBg2Base, level, 1000 / 8, 300 / 8);
  const Qel1TerrainFrame f = both(1);
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.decision.calibration_accepted, 1);
  EXPECT_EQ(f.layer_x, 1000);
  EXPECT_EQ(f.layer_y, 300);
  EXPECT_EQ(f.origin_x, 512);
  EXPECT_EQ(state.shadow_origin_x[1], 512);
  EXPECT_EQ(state.world_x[1], 1000);
  EXPECT_EQ(state.world_x[0], 1124);
  // The terrain is BG2's: its cells hold the level, and game writes to them
  // are respected; BG1's are not.
  uint16_t word = 0;
  ASSERT_EQ(WsShadowDebugCell(1, 1000 / 8 + 3 - 64, 300 / 8 + 2 - 32, &word), 1);
  EXPECT_EQ(word, level.tile(1000 / 8 + 3, 300 / 8 + 2));
  EXPECT_TRUE(game_write_is_respected(1, kBg2Base, 130, 40, 130 - 64, 40 - 32));
  // Both layers blank their missing cells; neither folds nor continues.
  EXPECT_EQ(WsShadowTile(1, 320, 300, 1000, kBg2Base, 0xEEEE), terrain_test::kFirstBlankCharacter);
  EXPECT_EQ(stats(1).east_blank, 1u);
  EXPECT_EQ(WsShadowTile(0, 320, 0, 100, 0, 0xEEEE), terrain_test::kFirstBlankCharacter);
  EXPECT_EQ(stats(0).east_blank, 1u);
  EXPECT_EQ(stats(0).east_fold + stats(0).east_continuation + stats(1).east_fold + stats(1).east_continuation, 0u);
}

}  // namespace
