// Margin prefill and boundary repair on synthetic levels: the margin tiles
// forced from the map, the blank tile where decoding fails, wall
// continuation, the adjacency walk and the wall seams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "host/tests/terrain_scene.h"

namespace {

using terrain_test::Kind;
using terrain_test::Level;
using terrain_test::TerrainScene;

constexpr int kExtra = 43;

// The margin columns of a view at x with no bias: 7 on each side at 16:9.
int west_first(int x) { return (x - kExtra - 8) / 8; }
int east_last(int x) { return (x + kExtra + 263) / 8; }

class PrefillTest : public TerrainScene {
 protected:
  // Every forced margin cell of the frame, with what it holds.
  void for_each_margin_cell(const Qel1TerrainFrame& f, const std::function<void(int lc, int lr, int word)>& fn) {
    const int x0 = f.layer_x / 8, y0 = f.layer_y / 8;
    for (int lr = y0 - 1; lr <= y0 + 29; ++lr) {
      for (int lc = west_first(f.layer_x); lc < x0; ++lc) fn(lc, lr, shadow_word(f, lc, lr));
      for (int lc = (f.layer_x + 255) / 8 + 1; lc <= east_last(f.layer_x); ++lc) fn(lc, lr, shadow_word(f, lc, lr));
    }
  }
};

// ---- plain prefill ----

class PlainPrefillTest : public PrefillTest {
 protected:
  void SetUp() override {
    PrefillTest::SetUp();
    load(level, 0xD0);
  }
  const Level level = terrain_test::seam_level();
};

TEST_F(PlainPrefillTest, MarginTilesComeFromTheMap) {
  view(1000, 300, 600, 1700);
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.decision.prefill, 1);
  EXPECT_EQ(trace.margin_tiles, 7);
  EXPECT_EQ(trace.boundary_continuation_tiles, 0);
  int cells = 0;
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    ++cells;
    ASSERT_EQ(word, level.tile(lc, lr)) << lc << "," << lr;
  });
  EXPECT_EQ(cells, 14 * 31);
  // Nothing beyond the margins.
  EXPECT_EQ(shadow_word(f, west_first(1000) - 1, 40), -1);
  EXPECT_EQ(shadow_word(f, east_last(1000) + 1, 40), -1);
}

// A bias widens one side's margin and narrows the other's.
TEST_F(PlainPrefillTest, BiasShiftsTheMargins) {
  view(1000, 300, 600, 1700);
  const Qel1TerrainFrame f = run_frame(kExtra, 24);
  ASSERT_TRUE(f.terrain_provided);
  // West: from (1024 - 51) / 8 = 121 to 124; east: from 157 to (1024 + 306) / 8 = 166.
  EXPECT_EQ(trace.margin_tiles, 10);
  EXPECT_EQ(shadow_word(f, 121, 40), level.tile(121, 40));
  EXPECT_EQ(shadow_word(f, 120, 40), -1);
  EXPECT_EQ(shadow_word(f, 166, 40), level.tile(166, 40));
}

// A camera-grid calibration moves the map under the layer: margin cell
// (lc, lr) shows map tile (lc + dx, lr + dy).
TEST_F(PlainPrefillTest, TileOffsetFromTheCameraGrid) {
  // The camera lies 5 pixels left of the scroll, in an even tile column
  // where the scroll's is odd, and the tilemap shows the map only in even
  // columns: only the camera grid matches, and q8(-5) = -1.
  view(1000, 304, 600, 1700);
  set_camera(995, 304, 600, 1700);
  for (int l = 1000 / 8 - 16; l < 1000 / 8 + 48; l += 2) {
    for (int m = 0; m < 32; ++m) g_ppu->mem.vram[terrain_test::tilemap_entry(0, l, m)] = 0x1FFF;
  }
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(state.decode_tile_offset_x, -1);
  EXPECT_EQ(state.decode_tile_offset_y, 0);
  for_each_margin_cell(f, [&](int lc, int lr, int word) { ASSERT_EQ(word, level.tile(lc - 1, lr)) << lc << "," << lr; });
}

// Where decoding fails the margin shows the first transparent tile.
TEST_F(PrefillTest, FailedDecodingGivesTheBlankTile) {
  // A horizontal level whose definitions lie at $81:7000: metatile numbers
  // below 128 cannot be read. Metatile column 29 (layer columns 116-119) uses
  // one of them.
  Level level(kQel1LayoutHorizontal, 0xC8, 0x0000, 0x81, 0x7000, 64, 16);
  level.fill([](int c, int r) { return static_cast<uint16_t>(c == 29 ? 5 : 128 + (c * 16 + r) % 1000); });
  load(level, 0x81);
  view(1000, 0, 600, 1700);
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(state.source_layout, kQel1LayoutHorizontal);
  EXPECT_EQ(state.definition_bank, 0x81);
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    if (lr < 0) return;
    const int expected = (lc >> 2) == 29 ? terrain_test::kFirstBlankCharacter : level.tile(lc, lr);
    ASSERT_EQ(word, expected) << lc << "," << lr;
  });
}

// ---- walls of vertical levels ----

// Solid metatiles everywhere but where a test opens space; empty metatiles
// have numbers from 1000 on.
class WallTest : public PrefillTest {
 protected:
  void SetUp() override {
    PrefillTest::SetUp();
    for (uint16_t n = 1000; n < 1400; ++n) level.define(n, Kind::Empty);
    level.fill([](int c, int r) { return static_cast<uint16_t>(1 + (c * 37 + r * 11) % 900); });
  }
  void open(int column, int row) { level.word(column, row) = static_cast<uint16_t>(1000 + (column * 7 + row) % 400); }
  void start() {
    load(level, 0xD0);
    view(512, 0, 0, 1024);
  }

  Level level{kQel1LayoutVertical, 0xE9, 0x0000, 0xD0, 0x0000, 64, 16};
};

// The view at x = 512 shows metatile columns 16-23. Beyond it the map is
// open (columns 14, 15 and 24, 25) and the wall columns 16 and 23 are solid
// only in rows `first` to `last`: the margin continues the wall where a
// neighbouring row shows the same wall.
struct ContinuationCase {
  int first, last;
  int continued;  // tiles
};

class ContinuationTest : public WallTest, public ::testing::WithParamInterface<ContinuationCase> {};

TEST_P(ContinuationTest, NeedsSupportRows) {
  const ContinuationCase c = GetParam();
  for (int row = 0; row < 16; ++row) {
    for (int column : {14, 15, 24, 25}) open(column, row);
    if (row < c.first || row > c.last) {
      open(16, row);
      open(23, row);
    }
  }
  start();
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.boundary_continuation_tiles, c.continued);
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    if (lr < 0) return;
    const int mrow = lr >> 2;
    const bool continued = c.last > c.first && mrow >= c.first && mrow <= c.last;
    const int wall = lc < 64 ? 16 : 23;
    const int expected = continued ? level.tile(4 * wall + (lc & 3), lr) : level.tile(lc, lr);
    ASSERT_EQ(word, expected) << lc << "," << lr;
  });
}

// Both sides, 7 columns each, 4 tile rows per metatile row; a single-row
// wall has no support.
INSTANTIATE_TEST_SUITE_P(Walls, ContinuationTest,
                         ::testing::Values(ContinuationCase{2, 6, 2 * 7 * 20}, ContinuationCase{4, 4, 0},
                                           ContinuationCase{4, 5, 2 * 7 * 8},
                                           // At the map's top the one row below is the support.
                                           ContinuationCase{0, 1, 2 * 7 * 8}, ContinuationCase{0, 0, 0}));

// Repairs stay out of the native edge's group of four layer columns, also
// when a tile offset moves the map's metatile boundaries: with the view at
// x = 528 (edge columns 66 and 97) and the map two columns left of the layer
// (dx = -2), layer columns 64-65 and 98-99 show open metatiles beyond the
// wall's but keep the decoded map.
TEST_F(WallTest, RepairsSkipTheEdgeGroupUnderATileOffset) {
  for (int row = 0; row < 16; ++row) {
    for (int column : {14, 15, 24, 25}) open(column, row);
    if (row < 2 || row > 6) {
      open(16, row);
      open(23, row);
    }
  }
  load(level, 0xD0);
  view(528, 0, 0, 1024);
  Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  state.decode_tile_offset_x = -2;
  Qel1VideoPrefillMargins(&state, &f);
  EXPECT_EQ(trace.boundary_continuation_tiles, 2 * 5 * 20);
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    if (lr < 0) return;
    const int mc = lc - 2, mrow = lr >> 2;
    const bool west = lc < 66;
    const bool repaired = (west ? (lc >> 2) < 16 : (lc >> 2) > 24) && mrow >= 2 && mrow <= 6;
    const int wall = west ? 16 : 23;
    const int expected = repaired ? level.tile(4 * wall + (mc & 3), lr) : level.tile(mc, lr);
    ASSERT_EQ(word, expected) << lc << "," << lr;
  });
}

// A partial metatile between the cell and the east wall: no wall.
TEST_F(WallTest, PartialMetatileStopsTheEastWalk) {
  level.define(1500, Kind::Partial);
  for (int row = 0; row < 16; ++row) {
    for (int column : {14, 15, 25}) open(column, row);
    level.word(24, row) = 1500;
  }
  start();
  run_frame();
  EXPECT_EQ(trace.boundary_continuation_tiles, 7 * 30);  // the west side only
}

// With QEL1_WS_WALL_ADJACENCY=1 a wall (columns 16-17, rows 3-5) is
// continued outward by the metatile seen most often on its west side in the
// view; two partners seen equally often leave the margin alone.
class AdjacencyTest : public WallTest {
 protected:
  void SetUp() override {
    WallTest::SetUp();
    setenv("QEL1_WS_WALL_ADJACENCY", "1", 1);
    for (int row = 0; row < 16; ++row) {
      for (int column = 0; column < 64; ++column) open(column, row);
    }
    for (int row = 3; row <= 5; ++row) {
      level.word(16, row) = kWall;
      level.word(17, row) = 301;
    }
    // Pairs whose right-hand metatile is the wall's.
    level.word(20, 0) = kPartnerA;
    level.word(21, 0) = kWall;
    level.word(20, 1) = kPartnerB;
    level.word(21, 1) = kWall;
  }
  static constexpr uint16_t kWall = 300;
  static constexpr uint16_t kPartnerA = 310;
  static constexpr uint16_t kPartnerB = 311;
};

TEST_F(AdjacencyTest, TheMostFrequentPartnerContinuesTheWall) {
  level.word(20, 6) = kPartnerA;
  level.word(21, 6) = kWall;
  start();
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.boundary_continuation_tiles, 0);
  EXPECT_EQ(trace.boundary_adjacency_tiles, 4 * 12);  // metatile column 15, rows 3-5
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    if (lr < 0) return;
    const bool repaired = (lc >> 2) == 15 && (lr >> 2) >= 3 && (lr >> 2) <= 5;
    const int expected = repaired ? level.cell(kPartnerA, lc & 3, lr & 3) : level.tile(lc, lr);
    ASSERT_EQ(word, expected) << lc << "," << lr;
  });
}

TEST_F(AdjacencyTest, TiedPartnersGiveNoRepair) {
  start();
  const Qel1TerrainFrame f = run_frame();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.boundary_adjacency_tiles, 0);
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    if (lr < 0) return;
    ASSERT_EQ(word, level.tile(lc, lr)) << lc << "," << lr;
  });
}

// A metatile above the cell in its own column (here row 0) closes the way
// from the top: the wall then needs a tall run of at least four rows where
// the cell is open and a wall follows inward.
TEST_F(AdjacencyTest, ABlockedColumnNeedsATallBoundary) {
  struct Case {
    int last_wall_row;
    int repaired;  // tiles
  } cases[] = {{5, 0}, {6, 4 * 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_wall_row);
    level.word(15, 0) = 400;  // solid
    for (int row = 3; row <= c.last_wall_row; ++row) {
      level.word(16, row) = kWall;
      level.word(17, row) = 301;
    }
    level.word(20, 6) = kPartnerA;  // two A pairs, one B pair
    level.word(21, 6) = kWall;
    start();
    run_frame();
    EXPECT_EQ(trace.boundary_adjacency_tiles, c.repaired);
  }
}

// A wall of a single metatile row is no wall to continue.
TEST_F(AdjacencyTest, ASingleWallRowIsNotContinued) {
  for (int row : {3, 5}) {
    open(16, row);
    open(17, row);
  }
  level.word(20, 6) = kPartnerA;
  level.word(21, 6) = kWall;
  start();
  run_frame();
  EXPECT_EQ(trace.boundary_adjacency_tiles, 0);
}

// The pair table counts the rows the view shows in full, from the map row of
// the view's top (with the tile offset), and the level's span of map columns
// (Camera_MinX to Camera_MaxX + 255); a span past the map's 2,048 pixels
// counts nothing. Besides the fixture's A pair in row 0 and B pair in row 1,
// each case places pairs so that a row or column too many or too few changes
// the winner.
TEST_F(AdjacencyTest, PairTableRowsAndColumns) {
  constexpr uint16_t kPartnerC = 312;
  struct Pair {
    int column, row;
    uint16_t partner;
  };
  struct Case {
    const char* what;
    int y, dy, min_x, max_x;
    std::vector<Pair> pairs;
    uint16_t expected;  // the partner the wall is continued with, 0 for none
  };
  const Case cases[] = {
      {"top 0: rows 0-6", 0, 0, 0, 1024, {{24, 0, kPartnerA}, {20, 7, kPartnerC}, {24, 7, kPartnerC}}, kPartnerA},
      {"top 31: rows 1-6", 31, 0, 0, 1024, {{24, 1, kPartnerB}, {20, 7, kPartnerC}, {24, 7, kPartnerC}}, kPartnerB},
      {"offset 4 tiles: rows 1-7", 0, 4, 0, 1024,
       {{24, 0, kPartnerA}, {28, 0, kPartnerA}, {24, 1, kPartnerB}, {28, 1, kPartnerB}, {20, 7, kPartnerC},
        {28, 3, kPartnerC}},
       kPartnerB},
      {"columns 10-39", 0, 0, 320, 1024,
       {{38, 2, kPartnerA}, {9, 2, kPartnerC}, {9, 3, kPartnerC}, {39, 4, kPartnerC}, {39, 5, kPartnerC}}, kPartnerA},
      {"span to 2,047", 0, 0, 0, 1792, {{24, 0, kPartnerA}}, kPartnerA},
      {"span to 2,048", 0, 0, 0, 1793, {{24, 0, kPartnerA}}, 0},
  };
  const Level base = level;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level = base;
    for (const Pair& p : c.pairs) {
      level.word(p.column, p.row) = p.partner;
      level.word(p.column + 1, p.row) = kWall;
    }
    load(level, 0xD0);
    view(512, c.y, c.min_x, c.max_x);
    Qel1TerrainFrame f = run_frame();
    ASSERT_TRUE(f.terrain_provided);
    state.decode_tile_offset_y = static_cast<int8_t>(c.dy);
    Qel1VideoPrefillMargins(&state, &f);
    int repaired = 0;
    for_each_margin_cell(f, [&](int lc, int lr, int word) {
      const int mr = lr + c.dy;
      if (lr < 0 || (lc >> 2) != 15 || mr < 12 || mr > 23) return;
      ++repaired;
      const int expected = c.expected != 0 ? level.cell(c.expected, lc & 3, mr & 3) : level.tile(lc, mr);
      ASSERT_EQ(word, expected) << lc << "," << lr;
    });
    EXPECT_GT(repaired, 0);
    EXPECT_EQ(trace.boundary_adjacency_tiles, c.expected != 0 ? repaired : 0);
  }
}

// Without the switch the same level is left to continuation, which repeats
// the wall's own column 16 in rows 3-5.
TEST_F(AdjacencyTest, OffWithoutTheSwitch) {
  setenv("QEL1_WS_WALL_ADJACENCY", "0", 1);
  start();
  run_frame();
  EXPECT_EQ(trace.boundary_adjacency_tiles, 0);
  EXPECT_EQ(trace.boundary_continuation_tiles, 7 * 12);
}

// ---- wall seams ----

class WallSeamTest : public PrefillTest {
 protected:
  void SetUp() override {
    PrefillTest::SetUp();
    load(level, 0xD0);
    setenv("QEL1_WS_WALL_SEAMS", "1", 1);
  }
  // The view whose west edge is metatile column 29 (west seam) or whose east
  // edge is metatile column 28 (east seam), at metatile row 316.
  Qel1TerrainFrame west_view() {
    view(936, 316 * 32, 600, 1700);
    return run_frame();
  }
  Qel1TerrainFrame east_view() {
    view(656, 316 * 32, 600, 1700);
    return run_frame();
  }

  const Level level = terrain_test::seam_level();
};

TEST_F(WallSeamTest, OffWithTheBuildDefaults) {
  for (bool west : {true, false}) {
    const Qel1TerrainFrame f = west ? west_view() : east_view();
    ASSERT_TRUE(f.terrain_provided);
    EXPECT_EQ(trace.wall_seam_tiles, 0);
    for_each_margin_cell(f, [&](int lc, int lr, int word) { ASSERT_EQ(word, level.tile(lc, lr)) << lc << "," << lr; });
  }
}

TEST_F(WallSeamTest, OnWithSyntheticData) {
  const Qel1TerrainSeamData data = terrain_test::seam_data_of(level);
  Qel1TerrainSetSeamData(&data);

  // West: metatile column 28, rows 316-322, from rows 325-327 of column 28.
  Qel1TerrainFrame f = west_view();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.wall_seam_tiles, 4 * 28);
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    const int mcol = lc >> 2, mrow = lr >> 2;
    int expected = level.tile(lc, lr);
    if (mcol == 28 && mrow >= 316 && mrow <= 322) {
      expected = level.cell(level.word(28, 325 + (mrow - 316) % 3), lc & 3, lr & 3);
    }
    ASSERT_EQ(word, expected) << lc << "," << lr;
  });

  // East: metatile columns 29 and 30, rows 313-322, from the donors (the
  // view reaches from row 315 on).
  f = east_view();
  ASSERT_TRUE(f.terrain_provided);
  EXPECT_EQ(trace.wall_seam_tiles, 5 * 29);
  const Qel1EastWallDonor* donors = Qel1EastWallDonors();
  for_each_margin_cell(f, [&](int lc, int lr, int word) {
    const int mcol = lc >> 2, mrow = lr >> 2;
    int expected = level.tile(lc, lr);
    if ((mcol == 29 || mcol == 30) && mrow >= 313 && mrow <= 322) {
      const Qel1EastWallDonor& d = donors[mrow - 313];
      expected = level.cell(level.word(d.column + mcol - 28, d.row), lc & 3, lr & 3);
    }
    ASSERT_EQ(word, expected) << lc << "," << lr;
  });

  // The switch, and the level's source, are both needed.
  setenv("QEL1_WS_WALL_SEAMS", "true", 1);
  west_view();
  EXPECT_EQ(trace.wall_seam_tiles, 0);
}

}  // namespace
