// The horizontal camera target and its follow filter: the look-ahead by the
// actor's speed, the whole-pixel target with the carry of its subtraction
// and its sign byte, the 32-bit filter with its shift counts (0 included),
// the step limit of the low word, and values across the sign boundary.
// Every case is also held to the reference model.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kTarget = 0x809CD0;
constexpr uint16_t kSlot = 6;

class HorizontalTargetTest : public ListingTest {
 protected:
  void SetUp() override { load(qel_listing::camera_horizontal_target, kHorizontalTarget); }
  MachineOutcome run(const std::function<void()>& prepare, RunOptions options = {}, uint16_t slot = kSlot) {
    m.on_start([prepare, slot](CpuState& c) {
      c.y = slot;
      c.x = 0x4444;
      prepare();
    });
    return run_against_model(
        m, kTarget, [slot](camera_model::Ram& r) { camera_model::horizontal(r, slot); }, options);
  }
};

void actor(uint16_t x, uint16_t sub, uint16_t speed, uint16_t offset, uint16_t slot = kSlot) {
  set16(static_cast<uint16_t>(wram::Sprite_XPos + slot), x);
  set16(static_cast<uint16_t>(wram::Sprite_XSub + slot), sub);
  set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), speed);
  set16(wram::Camera_OffsetX, offset);
}

// ---- the target ----------------------------------------------------------------------

struct TargetCase {
  const char* what;
  uint16_t x, sub, speed, offset;
  uint32_t target;  // Camera_TargetX afterwards, all four bytes
};
const TargetCase kTargetCases[] = {
    {"at rest: x - 128 + offset + the carry", 0x0200, 0x8012, 0x0000, 0x0030, 0x0001B180},
    {"at rest, the subtraction borrows: no carry", 0x0050, 0x0000, 0x0000, 0x0030, 0x00000000},
    {"left of 0 by up to 6,144 pixels: sign byte $FF", 0x0010, 0x4000, 0x0000, 0x0000, 0xFFFF9040},
    {"3 pixels a frame right: 56 ahead", 0x0200, 0x0000, 0x0300, 0x0000, 0x0001C900},
    {"3 pixels a frame left: 200 ahead", 0x0200, 0x0000, 0xFD00, 0x0000, 0x00013900},
    {"speed 1: -1 stays -1 when shifted", 0x0200, 0x0000, 0x0001, 0x0000, 0x00018300},
    {"speed $8000: its negation keeps the sign through the shifts", 0x0200, 0x0000, 0x8000, 0x0000, 0x000D8000},
    {"whole $E7FF: sign byte 0", 0xE87E, 0x0000, 0x0000, 0x0000, 0x00E7FF00},
    {"whole $E800: sign byte $FF", 0xE87F, 0x0000, 0x0000, 0x0000, 0xFFE80000},
    {"a negative offset", 0x0200, 0x0000, 0x0000, 0xFFF0, 0x00017100},
};

TEST_F(HorizontalTargetTest, TargetAheadOfTheActorBySpeed) {
  for (const TargetCase& c : kTargetCases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run([c] {
      set32(wram::Camera_TargetXValue, 0x89ABCDEF);
      set16(wram::Camera_AccelShiftX, 3);
      set16(wram::Camera_StepShiftX, 5);
      actor(c.x, c.sub, c.speed, c.offset);
    });
    EXPECT_EQ(d(o, wram::Camera_TargetXValue), c.target);
    EXPECT_EQ(d(o, wram::Camera_PrevTargetX), 0x89ABCDEFu);  // the previous target
    EXPECT_EQ(o.y, kSlot);
  }
}

// The followed slot comes back in Y whole, high byte and all, whichever way
// the sign byte goes (the store of X's low byte lies on both paths).
TEST_F(HorizontalTargetTest, TheFollowedSlotInYIsKeptWhole) {
  constexpr uint16_t kWideSlot = 0x0152;
  for (const uint16_t x : {uint16_t{0x0200}, uint16_t{0x0010}}) {
    SCOPED_TRACE(x);
    const MachineOutcome o = run(
        [x] {
          set16(wram::Camera_AccelShiftX, 3);
          set16(wram::Camera_StepShiftX, 5);
          set32(wram::Camera_FollowX, fixed(0x0180));
          actor(x, 0x0000, 0x0000, 0x0000, kWideSlot);
        },
        {}, kWideSlot);
    EXPECT_EQ(o.y, kWideSlot);
    EXPECT_EQ(o.wram[wram::Camera_TargetXValue + 3], x == 0x0010 ? 0xFF : 0x00);
  }
}

// ---- the filter ------------------------------------------------------------------------

// The target as a 24.8 value T: with the actor at $0100 and at rest the
// whole pixels are $81 + Camera_OffsetX and the fraction is Sprite_XSub's
// high byte.
void target(uint32_t t) {
  actor(0x0100, static_cast<uint16_t>((t & 0xFF) << 8), 0x0000, static_cast<uint16_t>((t >> 8) - 0x81));
}

struct FilterCase {
  const char* what;
  uint32_t target, position, velocity;
  uint16_t accel, step;
  uint32_t velocity_after, position_after;
  uint16_t scroll;  // Camera_ScrollDirX
};
constexpr uint32_t kP = fixed(0x0200, 0x01);
const FilterCase kFilterCases[] = {
    {"at rest on the target", fixed(0x200, 0x40), fixed(0x200, 0x40), 0, 3, 5, 0, fixed(0x200, 0x40), 0x0000},
    {"256 pixels from rest", fixed(0x300), fixed(0x200), 0, 3, 5, 0x2000, fixed(0x201), 0x0001},
    {"velocity -$40 at step shift 5: a borrow of the fraction", kP - 0x40, kP, 0xFFFFFFC0, 3, 5, 0xFFFFFFC0,
     kP - 2, 0xFFFF},
    {"velocity -$40, no borrow", fixed(0x200, 0x10) - 0x40, fixed(0x200, 0x10), 0xFFFFFFC0, 3, 5, 0xFFFFFFC0,
     fixed(0x200, 0x0E), 0xFFFF},
    {"low word $0801 limited to 8 pixels", kP + 0x1002, kP, 0x1002, 3, 1, 0x1002, kP + 0x0800, 0x0008},
    {"low word $8800 limited", kP + 0x11000, kP, 0x11000, 3, 1, 0x11000, kP + 0x0800, 0x0008},
    {"low word $8801 passes", kP + 0x11002, kP, 0x11002, 3, 1, 0x11002, kP + 0x8801, 0x0088},
    {"high word not limited", kP + 0x20000, kP, 0x20000, 3, 1, 0x20000, kP + 0x10000, 0x0100},
    {"negative step limited to -8 pixels", kP - 0x1002, kP, 0xFFFFEFFE, 3, 1, 0xFFFFEFFE, kP - 0x0800, 0xFFF8},
    {"accel shift 0: a positive distance adds nothing", kP + 0x10000, kP, 0, 0, 5, 0, kP, 0x0000},
    {"accel shift 0: a negative distance adds -1", kP - 0x10000, kP, 0, 0, 5, 0xFFFFFFFF, kP, 0x0000},
    {"step shift 0: a positive velocity steps 0", kP + 0x10000, kP, 0x10000, 3, 0, 0x10000, kP, 0x0000},
    {"step shift 0: a negative velocity steps 0", kP - 0x10000, kP, 0xFFFF0000, 3, 0, 0xFFFF0000, kP, 0x0000},
    {"both shift counts 0", kP - 0x10000, kP, 0x12345678, 0, 0, 0x12345677, kP, 0x0000},
    {"a distance of -$80000000 keeps its sign", 0, 0x80000000, 0, 1, 16, 0xC0000000, 0x7FFFF800, 0xFFF8},
    // Across the sign boundary: the borrow and carry between the words.
    {"from -16 pixels toward +16", fixed(16), fixed(-16), 0, 1, 4, 0x1000, fixed(-16) + 0x100, 0x0001},
    {"from +16 pixels toward -16", fixed(-16), fixed(16), 0, 1, 4, 0xFFFFF000, fixed(16) - 0x100, 0xFFFF},
    {"a step that carries the position over 0", fixed(1, 0xF0), fixed(-1, 0xF0), 0x200, 3, 1, 0x200, fixed(0, 0xF0),
     0x0001},
    {"a step that borrows the position under 0", fixed(-2, 0x10), fixed(0, 0x10), 0xFFFFFE00, 3, 1, 0xFFFFFE00,
     fixed(-1, 0x10), 0xFFFF},
    {"velocity from negative to positive", fixed(0x104), fixed(0x100), 0xFFFFFF00, 1, 3, 0x180, fixed(0x100, 0x30),
     0x0000},
};

TEST_F(HorizontalTargetTest, FollowFilterSteps) {
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o = run([c] {
      target(c.target);
      set32(wram::Camera_FollowX, c.position);
      set32(wram::Camera_FollowVelX, c.velocity);
      set16(wram::Camera_AccelShiftX, c.accel);
      set16(wram::Camera_StepShiftX, c.step);
      set16(wram::Camera_X, 0x5555);
      set16(0x088D, 0x6666);
    });
    ASSERT_EQ(d(o, wram::Camera_TargetXValue), c.target);
    EXPECT_EQ(d(o, wram::Camera_FollowVelX), c.velocity_after);
    EXPECT_EQ(d(o, wram::Camera_FollowX), c.position_after);
    EXPECT_EQ(w(o, wram::Camera_ScrollDirX), c.scroll);
    // Camera_X and its fraction are bytes 1-2 and 0 of the position.
    EXPECT_EQ(w(o, wram::Camera_X), static_cast<uint16_t>(c.position_after >> 8));
    EXPECT_EQ(o.wram[wram::Camera_XFraction], static_cast<uint8_t>(c.position_after));
    EXPECT_EQ(w(o, 0x088D), 0x6666);
    EXPECT_EQ(o.y, kSlot);
  }
}

// ---- deadlines ---------------------------------------------------------------------------

TEST_F(HorizontalTargetTest, DeadlinesYieldAtTheStepsAndResume) {
  struct CutCase {
    void (*place)();  // the target or the actor it follows
    uint32_t follow;
    uint16_t accel, step;
    std::vector<uint32_t> steps;
  };
  const CutCase cases[] = {
      {[] { target(fixed(0x300)); }, fixed(0x200), 3, 1,
       {kTarget, 0x809D1C, 0x809D69, 0x809D7B, 0x809D84, 0x809DD2, 0x809DD5, 0x809DDB, 0x809DE4, 0x809DE6}},
      {[] { actor(0x0010, 0, 0, 0); },  // a target left of 0
       fixed(0x100), 1, 2, {0x809D1B, 0x809D1C, 0x809D9B, 0x809DAD, 0x809DB3, 0x809DBF, 0x809DC1}},
      {[] { target(fixed(0x1FF)); }, fixed(0x200), 1, 2, {0x809D9B, 0x809DB3, 0x809DC1, 0x809DE6}},
  };
  for (const CutCase& k : cases) {
    m.on_start([&k](CpuState& c) {
      c.y = kSlot;
      k.place();
      set32(wram::Camera_FollowX, k.follow);
      set16(wram::Camera_AccelShiftX, k.accel);
      set16(wram::Camera_StepShiftX, k.step);
    });
    expect_yields_at(cut_everywhere(m.h, kTarget), k.steps);
  }
}

}  // namespace
