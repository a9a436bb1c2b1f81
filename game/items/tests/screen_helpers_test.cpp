// The collected-item screen helpers: the step size of the eased approach
// for unsigned distances, the signed step that decides on the caller's
// flags, and the level-to-screen conversion in 1/16 pixel with its wraps.
// Each run is the body against the interpreter on the same image; the
// expected values are worked out here from the stated rules.
#include "game/items/tests/tokens_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/tests/eased_approach.h"

namespace tokens_test {
namespace {

constexpr uint32_t kStepSize = 0xB685AB, kSignedStep = 0xB68599, kToScreen = 0xB6C0F8;

using qel_test::signed_step;
using qel_test::step_size;

class CollectedItemScreenTest : public TokensTest {
 protected:
  MachineOutcome near_call(uint32_t entry, uint16_t a, uint16_t y, bool n, bool z) {
    h.on_start([=](CpuState& c) {
      c.a = a;
      c.y = y;
      c.x = 0x1234;
      c.flag_n = n;
      c.flag_z = z;
    });
    return qel_test::run_both(h, entry);
  }
};

TEST_F(CollectedItemScreenTest, StepSizeLandsBelowSixteenElseAnEighthAtLeastEight) {
  struct Row {
    uint16_t d, step;
  };
  const Row rows[] = {{0x0000, 0x0000}, {0x000F, 0x000F}, {0x0010, 0x0008}, {0x003F, 0x0008}, {0x0040, 0x0008},
                      {0x0048, 0x0009}, {0x7FFF, 0x0FFF}, {0x8000, 0x1000}, {0xFFFF, 0x1FFF}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.d);
    const MachineOutcome o = near_call(kStepSize, r.d, 7, r.d & 0x8000, r.d == 0);
    EXPECT_EQ(o.a, r.step);
    EXPECT_EQ(o.a, step_size(r.d));
    EXPECT_EQ(o.y, 7);
    EXPECT_EQ(o.x, 0x1234);
    // The step answers in A alone: from the pattern nothing changes.
    qel_test::expect_declared_changes(h, kStepSize, {});
  }
}

TEST_F(CollectedItemScreenTest, SignedStepFollowsTheSubtractionsFlagsAndCountsArrivals) {
  struct Row {
    uint16_t d, step;
  };
  const Row rows[] = {{0x0000, 0x0000}, {0xFFFF, 0xFFFF}, {0xFFF0, 0xFFF8}, {0xFFC0, 0xFFF8},
                      {0x8000, 0xF000}, {0x0300, 0x0060}, {0x0005, 0x0005}, {0xFF00, 0xFFE0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.d);
    const MachineOutcome o = near_call(kSignedStep, r.d, 4, r.d & 0x8000, r.d == 0);
    EXPECT_EQ(o.a, r.step);
    int arrivals_left = 4;
    EXPECT_EQ(o.a, signed_step(r.d, arrivals_left));
    EXPECT_EQ(o.y, r.d == 0 ? 3 : 4) << "Y counts a coordinate that has arrived";
  }
}

TEST_F(CollectedItemScreenTest, SignedStepDecidesOnTheFlagsNotOnA) {
  // Z set with A = $0020: the arrival way, A as it came, Y lowered.
  MachineOutcome o = near_call(kSignedStep, 0x0020, 4, false, true);
  EXPECT_EQ(o.a, 0x0020);
  EXPECT_EQ(o.y, 3);
  // N set with A = $0020 (positive): the negated way: -(step of $FFE0).
  o = near_call(kSignedStep, 0x0020, 4, true, false);
  EXPECT_EQ(o.a, static_cast<uint16_t>(-step_size(0xFFE0)));
  EXPECT_EQ(o.y, 4);
  // N and Z clear with A = $FFF0: the positive way on $FFF0.
  o = near_call(kSignedStep, 0xFFF0, 4, false, false);
  EXPECT_EQ(o.a, step_size(0xFFF0));
}

TEST_F(CollectedItemScreenTest, ToScreenConvertsToSixteenthsAndMovesTheLevelPositionAway) {
  struct Row {
    const char* what;
    uint16_t x, y, cam_x, cam_y, y_offset, y_base;
  };
  const Row rows[] = {
      {"the worked example", 0x0500, 0x0100, 0x0480, 0x0050, 0x0000, 0x0200},
      {"with the vertical offset", 0x0500, 0x0100, 0x0480, 0x0050, 0x0010, 0x0200},
      {"far left of the camera: wraps", 0x0010, 0x7100, 0x2000, 0x0000, 0x0000, 0x7000},
      {"bit 15 of Y set before", 0x0100, 0x8123, 0x0000, 0x0000, 0x0000, 0x0200},
  };
  constexpr uint16_t kSlot = 0x0C;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    m = Machine{};
    m.fill_with_pattern();
    m.set_field(wram::Sprite_XPos, kSlot, r.x);
    m.set_field(wram::Sprite_YPos, kSlot, r.y);
    m.set(wram::Camera_X, r.cam_x);
    m.set(wram::Camera_Y, r.cam_y);
    m.set(wram::Camera_YOrigin, r.y_offset);
    m.set(wram::Level_YBase, r.y_base);
    const std::vector<uint8_t> start = m.ram;
    h.on_start([start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.x = kSlot;
      c.y = 0x4321;
      c.db = 0xB6;
    });
    const MachineOutcome o = qel_test::run_both(h, kToScreen);
    const auto f = [&](uint16_t base) { return qel_test::word(o, static_cast<uint16_t>(base + kSlot)); };
    const uint16_t sx = static_cast<uint16_t>((r.x + 0x7F - r.cam_x) << 4);
    const uint16_t sy = static_cast<uint16_t>((r.y_base - r.y + 0x90 - r.cam_y + r.y_offset) << 4);
    EXPECT_EQ(f(wram::Sprite_XPos), sx);
    EXPECT_EQ(f(wram::Sprite_CurrentOamZ), sy);
    EXPECT_EQ(f(wram::Sprite_YPos), r.y ^ 0x8000);
    EXPECT_EQ(o.a, r.y ^ 0x8000);
    EXPECT_EQ(o.flag_n, (r.y ^ 0x8000) >> 15);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, 0x4321);
    // From the pattern only the slot's screen X, screen Y and Y words change.
    qel_test::expect_declared_changes(h, o,
                                      {.results = {qel_test::field_cells(wram::Sprite_XPos, kSlot),
                                                   qel_test::field_cells(wram::Sprite_CurrentOamZ, kSlot),
                                                   qel_test::field_cells(wram::Sprite_YPos, kSlot)}});
  }
  // The stated example in figures.
  EXPECT_EQ(static_cast<uint16_t>((0x0500 + 0x7F - 0x0480) << 4), 0x0FF0);
}

TEST_F(CollectedItemScreenTest, ToScreenTwiceInvertsBitFifteenBack) {
  constexpr uint16_t kSlot = 0x0C;
  m.set_field(wram::Sprite_YPos, kSlot, 0x0100);
  for (const uint16_t expected : {0x8100, 0x0100}) {
    const std::vector<uint8_t> start = m.ram;
    h.on_start([start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.x = kSlot;
    });
    const MachineOutcome o = qel_test::run_both(h, kToScreen);
    m.ram = o.wram;
    EXPECT_EQ(m.field(wram::Sprite_YPos, kSlot), expected);
  }
}

// Done when (the screen helpers' share of the collected items' flight): an
// item taken out of the level gets its screen place in 1/16 pixel and its
// coordinates reach their targets exactly, an eighth of the way while 4
// pixels or more away, half a pixel a frame from there, landing once within
// a pixel, the arrivals counted in Y.
TEST_F(CollectedItemScreenTest, CollectedItemLeavesTheLevelAndItsScreenCoordinatesArriveExactly) {
  constexpr uint16_t kSlot = 0x0C;
  m.set_field(wram::Sprite_XPos, kSlot, 0x0600);
  m.set_field(wram::Sprite_YPos, kSlot, 0x0180);
  m.set(wram::Camera_X, 0x0500);
  m.set(wram::Camera_Y, 0x0020);
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.x = kSlot;
  });
  m.ram = qel_test::run_both(h, kToScreen).wram;
  uint16_t pos[2] = {m.field(wram::Sprite_XPos, kSlot), m.field(wram::Sprite_CurrentOamZ, kSlot)};
  EXPECT_EQ(pos[0], static_cast<uint16_t>((0x0600 + 0x7F - 0x0500) << 4));
  EXPECT_EQ(pos[1], static_cast<uint16_t>((0x0200 - 0x0180 + 0x90 - 0x0020) << 4));
  const uint16_t target[2] = {0x0A00, 0x0B00};
  int frames = 0;
  for (;;) {
    uint16_t y = 2;
    for (int c = 0; c < 2; ++c) {
      const uint16_t d = static_cast<uint16_t>(target[c] - pos[c]);
      const MachineOutcome o = near_call(kSignedStep, d, y, d & 0x8000, d == 0);
      const uint16_t dist = (d & 0x8000) ? static_cast<uint16_t>(-d) : d;
      const uint16_t mag = (o.a & 0x8000) ? static_cast<uint16_t>(-o.a) : o.a;
      const uint16_t stated = dist >= 0x40 ? dist >> 3 : dist >= 0x10 ? 8 : dist;
      EXPECT_EQ(mag, stated) << "an eighth from 4 pixels on, half a pixel, then the landing";
      pos[c] = static_cast<uint16_t>(pos[c] + o.a);
      y = o.y;
    }
    ++frames;
    if (y == 0) break;
    ASSERT_LT(frames, 200);
  }
  EXPECT_EQ(pos[0], target[0]);
  EXPECT_EQ(pos[1], target[1]);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kSlot), 0x8180) << "the level position is $8000 pixels away";
}

TEST_F(CollectedItemScreenTest, DeadlineCutsEndAsTheWholeRun) {
  m.set_field(wram::Sprite_XPos, 0x0C, 0x0500);
  EXPECT_FALSE(cut_frame(h, m, kToScreen, 0x0C, kCallKindJsr).empty());
  h.on_start([](CpuState& c) {
    c.a = 0xFF00;
    c.flag_n = 1;
  });
  qel_test::expect_same_when_cut(h, kSignedStep, {0, 10, 20, 40, 60, 80, 120});
}

}  // namespace
}  // namespace tokens_test
