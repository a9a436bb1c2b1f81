// The path dots against the interpreter on their listing, and the dots
// drawn checked against a model of the stated steps written here: the list
// walk and open test, the long paths' segments, the dot count by the
// Manhattan length, the screen correction and edge stop, the reveal of new
// paths by the frame counter, the 8-bit Y wrap and the end of the table.
#include "game/world_map/tests/map_frame_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace map_frame_fixture;

class PathDotsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::world_map_path_dots}, kDotRoutines);
    h.set_caller_bank(0xBC);
  }
  // Runs the list walk both ways on the map and checks the dots against the
  // model; returns the entries written.
  std::vector<Dot> run(const DotMap& map, uint16_t counter, uint16_t oam = 0x0210) {
    h.place(map.image());
    h.on_start([&map, counter, oam](CpuState&) {
      map.prepare();
      set_wram16(kCounter, counter);
      set_wram16(wram::OAM_WritePointer, oam);
      for (uint16_t a = 0x0200; a < 0x0400; a += 2) set_wram16(a, 0xF0FF);
    });
    const MachineOutcome o = qel_test::run_both(h, 0xBCF12C, {.call_kind = kCallKindJsl});
    const std::vector<Dot> expected = map.dots(counter, oam);
    const uint16_t end = word(o, wram::OAM_WritePointer);
    EXPECT_EQ(end, oam + 4 * expected.size());
    std::vector<Dot> drawn;
    for (uint16_t a = oam; a < end && a < 0x0400; a += 4) {
      drawn.push_back({o.wram[a], o.wram[a + 1]});
      EXPECT_EQ(o.wram[a + 2], 0x60);
      EXPECT_EQ(o.wram[a + 3], 0x2C);
    }
    EXPECT_EQ(drawn, expected);
    // Nothing after the dots was touched.
    if (end < 0x0400) {
      EXPECT_EQ(word(o, end), 0xF0FF);
    }
    EXPECT_EQ(o.db, 0x80);
    // From the pattern: the dots' entries from the write pointer on and the
    // pointer itself; the scratch words DP $4C-$5D ("the X and Y differences
    // and steps", the locations, the start time, the dots allowed, the dot
    // X and Y, the X difference) and DP $6C, the offset of the next entry.
    qel_test::expect_declared_changes(h, 0xBCF12C,
                                      {.results = {qel_test::wram_cells(oam, 0x0400u - oam),
                                                   qel_test::wram_cells(wram::OAM_WritePointer)},
                                       .scratch = {qel_test::dp_cells(0x4C, 0x12), qel_test::dp_cells(0x6C)}},
                                      {.call_kind = kCallKindJsl});
    return drawn;
  }
};

TEST_F(PathDotsTest, EmptyListDrawsNothing) {
  DotMap map;
  map.screen = 3;
  EXPECT_TRUE(run(map, 0x0200).empty());
}

TEST_F(PathDotsTest, OnlyPathsOpenFromTheirFromLocationAreDrawn) {
  DotMap map;
  map.locations = {{0x01, 1, 0x20, 0x40}, {0x02, 1, 0x60, 0x40}, {0x03, 1, 0x20, 0x90}, {0x04, 1, 0x90, 0xA0}};
  map.list = {{0x01, 0x02}, {0x03, 0x04}, {0x02, 0x03}};
  map.open = {{0x01, {0x07, 0x08, 0x09, 0x02}}, {0x04, {0x03}}, {0x02, {0x03}}};
  const std::vector<Dot> drawn = run(map, 0x0200);
  EXPECT_FALSE(drawn.empty());
}

TEST_F(PathDotsTest, DotCountFollowsTheManhattanLength) {
  struct Case {
    uint8_t dx, dy;
    size_t dots;
  };
  const Case cases[] = {{31, 0, 2},  {32, 0, 4},  {20, 11, 2}, {20, 12, 4},  {87, 0, 4},  {88, 0, 8},
                        {0, 87, 4},  {40, 48, 8}, {159, 0, 8}, {160, 0, 16}, {100, 60, 16}, {1, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dx) << "," << int(c.dy));
    DotMap map;
    map.locations = {{0x21, 1, 0x08, 0x10}, {0x22, 1, static_cast<uint8_t>(0x08 + c.dx), static_cast<uint8_t>(0x10 + c.dy)}};
    map.list = {{0x21, 0x22}};
    map.open = {{0x21, {0x22}}};
    EXPECT_EQ(run(map, 0x0200).size(), c.dots);
  }
}

TEST_F(PathDotsTest, RowsInEveryDirectionAndAcrossScreens) {
  struct Case {
    const char* what;
    Location from, to;
  };
  const Case cases[] = {
      {"right and up", {0x31, 2, 0x20, 0x20}, {0x32, 2, 0xB0, 0x70}},
      {"left and down", {0x31, 2, 0xB0, 0x70}, {0x32, 2, 0x20, 0x20}},
      {"to the next screen", {0x31, 2, 0xD0, 0x40}, {0x32, 3, 0x30, 0x40}},
      {"to the previous screen", {0x31, 2, 0x20, 0x40}, {0x32, 1, 0xE0, 0x40}},
      {"next screen, short", {0x31, 2, 0xF0, 0x40}, {0x32, 3, 0x08, 0x48}},
      {"Y wraps", {0x31, 2, 0x40, 0xF8}, {0x32, 2, 0x50, 0x08}},
      {"from the left edge", {0x31, 2, 0x02, 0x40}, {0x32, 2, 0x40, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DotMap map;
    map.screen = 2;
    map.locations = {c.from, c.to};
    map.list = {{0x31, 0x32}};
    map.open = {{0x31, {0x32}}};
    run(map, 0x0200);
  }
}

TEST_F(PathDotsTest, NewPathsAreRevealedOneDotEveryEightFrames) {
  DotMap map;
  map.locations = {{0x41, 1, 0x10, 0x20}, {0x42, 1, 0xC0, 0x20}, {0x43, 1, 0x10, 0x80}};
  map.list = {{0x41, 0x42}};
  map.open = {{0x41, {0x43, 0x42}}};
  map.fresh = {{0x55, 0x66}, {0x41, 0x42}};
  // The 16-dot row shows its first dot at counter 24 and all of it at 144.
  for (auto [counter, shown] : std::vector<std::pair<uint16_t, size_t>>{
           {0, 0}, {23, 0}, {24, 1}, {31, 1}, {32, 2}, {136, 15}, {143, 15}, {144, 16}, {0x0300, 16}, {0xFFF8, 16}}) {
    SCOPED_TRACE(counter);
    EXPECT_EQ(run(map, counter).size(), shown);
  }
  // The same row as an old path, and a new pair whose from differs, are
  // drawn complete at once.
  map.fresh = {{0x43, 0x42}};
  EXPECT_EQ(run(map, 0).size(), 16u);
  map.fresh = {};
  EXPECT_EQ(run(map, 0).size(), 16u);
}

TEST_F(PathDotsTest, LongPathsAreDrawnThroughTheirWaypoints) {
  DotMap map;
  map.locations = {{0xEE, 1, 0x20, 0x30}, {0x70, 1, 0x60, 0x30}, {0x71, 1, 0x60, 0x90}, {0xEA, 1, 0xC0, 0x90},
                   {0x16, 1, 0x20, 0xC0}, {0x72, 1, 0x40, 0xD0}, {0x0C, 1, 0x80, 0xD0},
                   {0xBF, 1, 0xA0, 0x10}, {0x73, 1, 0xD0, 0x10}, {0xF4, 2, 0x10, 0x10}};
  map.list = {{0xEE, 0xEA}, {0x16, 0x0C}, {0xBF, 0xF4}};
  map.open = {{0xEE, {0xEA}}, {0x16, {0x0C}}, {0xBF, {0xF4}}};
  const size_t complete = run(map, 0x0200).size();
  // New: the ($EE, $EA) path shows its first dot at counter 88 and its third
  // segment comes last.
  map.fresh = {{0xEE, 0xEA}};
  for (uint16_t counter : {87, 88, 100, 120, 150, 160, 200, 300}) {
    SCOPED_TRACE(counter);
    run(map, counter);
  }
  // At 87 only the other two paths show; at 88 the first dot of the new one.
  const size_t others = run(map, 87).size();
  EXPECT_EQ(run(map, 88).size(), others + 1);
  EXPECT_LT(others, complete);
  EXPECT_EQ(run(map, 0x0400).size(), complete);
}

TEST_F(PathDotsTest, NoDotPastTheEndOfTheTable) {
  DotMap map;
  map.locations = {{0x41, 1, 0x10, 0x20}, {0x42, 1, 0xC0, 0x20}};
  map.list = {{0x41, 0x42}};
  map.open = {{0x41, {0x42}}};
  EXPECT_EQ(run(map, 0x0200, 0x03F8).size(), 2u);
  EXPECT_EQ(run(map, 0x0200, 0x0400).size(), 0u);
}

TEST_F(PathDotsTest, SameEndWhenCutByTheFrameDeadline) {
  DotMap map;
  map.locations = {{0x41, 1, 0x10, 0x20}, {0x42, 1, 0xC0, 0x20}, {0x43, 1, 0x10, 0x80}};
  map.list = {{0x41, 0x42}, {0x41, 0x43}};
  map.open = {{0x41, {0x42, 0x43}}};
  map.fresh = {{0x41, 0x42}};
  h.place(map.image());
  h.on_start([&map](CpuState&) {
    map.prepare();
    set_wram16(kCounter, 0x0050);
    set_wram16(wram::OAM_WritePointer, 0x0210);
  });
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(
      h, 0xBCF12C, {0, 100 * 8, 300 * 8, 700 * 8, 1500 * 8}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), 0xBCF12C);
}

}  // namespace
