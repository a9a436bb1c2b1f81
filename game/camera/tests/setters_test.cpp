// The camera setters of bank $BC: the move by Camera_MoveStep, the cut at 0
// of the up and left moves (each by its own rule), the direction words, and
// what they leave alone.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kUp = 0xBCAF39;
constexpr uint32_t kDown = 0xBCAF50;
constexpr uint32_t kLeft = 0xBCAF61;
constexpr uint32_t kRight = 0xBCAF7B;

struct Case {
  const char* what;
  uint32_t entry;
  uint16_t position, step;  // Camera_Y for up and down, Camera_X for left and right
  uint16_t position_after, direction_after;  // direction $1111: unchanged
};
const Case kCases[] = {
    {"up", kUp, 0x0100, 8, 0x00F8, 0xFFFF},
    {"up to exactly 0", kUp, 0x0008, 8, 0x0000, 0xFFFF},
    {"up past 0: cut, direction kept", kUp, 0x0005, 8, 0x0000, 0x1111},
    {"up from $9000: negative, cut", kUp, 0x9000, 1, 0x0000, 0x1111},
    {"down", kDown, 0x0100, 8, 0x0108, 0x0001},
    {"down past $FFFF: no cut", kDown, 0xFFFF, 1, 0x0000, 0x0001},
    {"left", kLeft, 0x0100, 1, 0x00FF, 0xFFFF},
    {"left to exactly 0", kLeft, 0x0020, 0x20, 0x0000, 0xFFFF},
    {"left into $FFE0-$FFFF: cut, direction kept", kLeft, 0x0005, 8, 0x0000, 0x1111},
    {"left to $FFE0: cut", kLeft, 0x0000, 0x20, 0x0000, 0x1111},
    {"left to $FFD0: below the cut, stored", kLeft, 0x0010, 0x40, 0xFFD0, 0xFFFF},
    {"left from $9000: no cut", kLeft, 0x9000, 1, 0x8FFF, 0xFFFF},
    {"right", kRight, 0x0100, 8, 0x0108, 0x0001},
    {"right past $FFFF: no cut", kRight, 0xFFFF, 1, 0x0000, 0x0001},
};

class SettersTest : public ListingTest {
 protected:
  void SetUp() override { load(qel_listing::camera_setters, kSetters); }
  void start(const Case& c) {
    m.on_start([c](CpuState& cpu) {
      cpu.x = 0x1234;
      cpu.y = 0x5678;
      const bool vertical = c.entry == kUp || c.entry == kDown;
      set16(wram::Camera_X, vertical ? 0x0333 : c.position);
      set16(wram::Camera_Y, vertical ? c.position : 0x0444);
      set16(wram::Camera_MoveStep, c.step);
      set16(wram::Camera_ScrollDirX, 0x1111);
      set16(wram::Camera_ScrollDirY, 0x1111);
      set16(wram::Camera_XFractionWord, 0x2222);
      set16(wram::Camera_Y2, 0x3333);
    });
  }
};

TEST_F(SettersTest, MovesByTheStep) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start(c);
    const MachineOutcome o = run_all_ways(m, c.entry);
    const bool vertical = c.entry == kUp || c.entry == kDown;
    EXPECT_EQ(w(o, vertical ? wram::Camera_Y : wram::Camera_X), c.position_after);
    EXPECT_EQ(w(o, vertical ? wram::Camera_ScrollDirY : wram::Camera_ScrollDirX), c.direction_after);
    // The other axis, its direction word and the companion words stay.
    EXPECT_EQ(w(o, vertical ? wram::Camera_X : wram::Camera_Y), vertical ? 0x0333 : 0x0444);
    EXPECT_EQ(w(o, vertical ? wram::Camera_ScrollDirX : wram::Camera_ScrollDirY), 0x1111);
    EXPECT_EQ(w(o, wram::Camera_XFractionWord), 0x2222);
    EXPECT_EQ(w(o, wram::Camera_Y2), 0x3333);
    EXPECT_EQ(w(o, wram::Camera_MoveStep), c.step);
    EXPECT_EQ(o.x, 0x1234);
    EXPECT_EQ(o.y, 0x5678);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);

    // From the pattern: the axis's position and its direction word only
    // ("Their companion words ($0897, $0889 with the fraction byte $088A)
    // are not touched").
    const MachineOutcome p = run_all_ways(m, c.entry, {.patterned = true});
    qel_test::expect_declared_changes(
        m.h, p,
        {.results = {qel_test::wram_cells(vertical ? wram::Camera_Y : wram::Camera_X),
                     qel_test::wram_cells(vertical ? wram::Camera_ScrollDirY : wram::Camera_ScrollDirX)}});
    EXPECT_EQ(w(p, vertical ? wram::Camera_Y : wram::Camera_X), c.position_after);
  }
}

TEST_F(SettersTest, DeadlinesYieldAtTheStepsAndResume) {
  const std::pair<size_t, std::vector<uint32_t>> paths[] = {
      {0, {kUp, 0xBCAF42}},  {2, {kUp, 0xBCAF4C}},  {4, {kDown}},
      {6, {kLeft, 0xBCAF6D}}, {8, {kLeft, 0xBCAF77}}, {12, {kRight}},
  };
  for (const auto& [index, steps] : paths) {
    SCOPED_TRACE(kCases[index].what);
    start(kCases[index]);
    expect_yields_at(cut_everywhere(m.h, kCases[index].entry), steps);
  }
}

}  // namespace
