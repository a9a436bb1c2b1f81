// Bounded patrols: vertical, and vertical and horizontal at once (two
// entries), between limits around the start point. One frame at a time
// against the stated steps (logging stubs for the moves and easings),
// frame deadlines at the entries, and runs of 300 frames with the real move
// and easing routines through the bodies against the interpreter and
// against a model of the stated steps written here.
#include <set>

#include "game/movement/tests/movement_fixture.h"

namespace {

using namespace movement_test;

constexpr uint32_t kVertical = 0xBFF521, kVerticalSetUp = 0xBFF52D, kVerticalPhase1 = 0xBFF541;
constexpr uint32_t kBoth = 0xBFF544, kBothSetUp = 0xBFF550, kBothPhase1 = 0xBFF570;
constexpr uint32_t kBoth2 = 0xBFF67A, kBoth2SetUp = 0xBFF686, kBoth2Phase1 = 0xBFF6A6;
constexpr uint32_t kYStep = 0xBFF577, kXStep = 0xBFF5CF;

// The frame is open to the axis check below.
class BoundedPatrolTest : public StubbedTest {
 public:
  using StubbedTest::expect_frame_from_pattern;
  using StubbedTest::frame;
};

// The set-ups record the start and copy the target speeds into the speeds;
// nothing moves; X = Y = the slot.
TEST_F(BoundedPatrolTest, SetUpsRecordTheStartOnly) {
  Actor a;
  a.x = 0x0345;
  a.y = 0x0123;
  a.target = 0xFF80;
  a.ytarget = 0x0060;
  a.xspeed = 0x0011;
  a.yspeed = 0x0022;
  const MachineOutcome o = expect_set_up(kVertical, a, [](Actor& want) {
    want.w14f9 = 0x0123;
    want.phase = 1;
    want.yspeed = want.w145d = 0x0060;
  });
  EXPECT_EQ(o.y, kSlot);
  for (const uint32_t entry : {kBoth, kBoth2}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const MachineOutcome both = expect_set_up(entry, a, [](Actor& want) {
      want.w14f9 = 0x0123;
      want.w1375 = 0x0345;
      want.phase = 1;
      want.xspeed = want.w145d = 0xFF80;
      want.yspeed = 0x0060;
    });
    EXPECT_EQ(both.y, kSlot);
  }
}

// One axis' limit test: heading toward smaller values (target negative) the
// lower limit start - high byte, passed when pos - limit is negative;
// otherwise the upper limit low byte + start, passed when limit - pos is
// negative; each on bit 15 of the difference. Past it: the position on the
// limit, the fraction $8000, the target negated.
struct AxisCase {
  uint16_t target, pos, start, range;
  bool clamps;
  uint16_t limit;
};
const AxisCase kAxisCases[] = {
    {0x0100, 0x0120, 0x0100, 0x2030, false, 0},       // upper limit $130, inside
    {0x0100, 0x0130, 0x0100, 0x2030, false, 0},       // on it
    {0x0100, 0x0131, 0x0100, 0x2030, true, 0x0130},   // past it
    {0xFF00, 0x00E0, 0x0100, 0x2030, false, 0},       // on the lower limit $E0
    {0xFF00, 0x00D0, 0x0100, 0x2030, true, 0x00E0},   // past it
    {0xFF00, 0x0140, 0x0100, 0x2030, false, 0},       // heading down: the upper limit is not tested
    {0x0000, 0x0200, 0x0100, 0x2030, true, 0x0130},   // a target of 0 heads up and stays 0
    {0x0040, 0x0101, 0x0100, 0x0000, true, 0x0100},   // a range of 0: the limit is the start
    {0x0100, 0x9000, 0x0000, 0x0010, false, 0},       // $10 - $9000 has bit 15 clear
    {0xFFC0, 0x7FF0, 0x8010, 0x1000, true, 0x8000},   // lower limit $8000
};

// One axis of the steps: the actor's words of that axis, the fraction and
// speed it starts with, the chain of calls and where the easing's rate is
// logged, and X as it ends.
struct Axis {
  uint16_t Actor::*target;
  uint16_t Actor::*pos;
  uint16_t Actor::*sub;
  uint16_t Actor::*start;
  uint16_t Actor::*range;
  uint16_t Actor::*speed;
  uint16_t sub_value, speed_value;
  std::vector<uint32_t> entries;
  std::vector<uint16_t> chain;
  bool rate_logged_last, vertical;
  uint16_t x_after;
};

void expect_axis_steps(BoundedPatrolTest& t, const Axis& axis) {
  for (const AxisCase& c : kAxisCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.target << (axis.vertical ? " y " : " x ") << c.pos << " start "
                                    << c.start << " range " << c.range);
    Actor a;
    a.phase = 1;
    a.*axis.target = c.target;
    a.*axis.pos = c.pos;
    a.*axis.sub = axis.sub_value;
    a.*axis.start = c.start;
    a.*axis.range = c.range;
    a.*axis.speed = axis.speed_value;
    for (const uint32_t entry : axis.entries) {
      const MachineOutcome o = t.frame(entry, a);
      Actor want = a;
      if (c.clamps) {
        want.*axis.pos = c.limit;
        want.*axis.sub = 0x8000;
        want.*axis.target = neg16(c.target);
      }
      EXPECT_EQ(got(o), want);
      EXPECT_EQ(calls(o), axis.chain);
      const Logged easing = axis.rate_logged_last ? logged(o).back() : logged(o).front();
      EXPECT_EQ(easing.a, 2);  // the easing's rate
      if (easing.call == kEaseX) {
        EXPECT_EQ(easing.y, kSlot);  // the slot the horizontal easing takes in Y
      }
      EXPECT_EQ(o.x, axis.x_after);
      // "Both steps use direct-page word $76 as scratch for the lower (left) limit."
      t.expect_frame_from_pattern(entry, a, want, {qel_test::dp_cells(0x76)});
      if (!axis.vertical) continue;
      EXPECT_EQ(o.y, kSlot);
      if (minus(c.target)) {
        EXPECT_EQ(word(o, wram::Patrol_LowerLimit), static_cast<uint16_t>(c.start - (c.range >> 8)));
      } else {
        EXPECT_EQ(word(o, wram::Patrol_LowerLimit), kUntouched76);
      }
    }
  }
}

TEST_F(BoundedPatrolTest, VerticalStepClampsMovesThenEases) {
  expect_axis_steps(*this, {&Actor::ytarget, &Actor::y, &Actor::ysub, &Actor::w14f9, &Actor::w14c5, &Actor::yspeed,
                            0x1200, 0x0033, {kVertical, kYStep}, {kMoveY, kEaseY}, true, true, 4});
}

TEST_F(BoundedPatrolTest, HorizontalStepClampsEasesThenMoves) {
  expect_axis_steps(*this, {&Actor::target, &Actor::x, &Actor::xsub, &Actor::w1375, &Actor::w13e9, &Actor::xspeed,
                            0x3400, 0x0044, {kXStep}, {kEaseX, kMoveX}, false, false, kSlot});
}

// The two-axis entries: the horizontal step, then the vertical one, each
// axis turning on its own; X = 4 and Y = the slot on return.
TEST_F(BoundedPatrolTest, TwoAxisStepsRunHorizontalThenVertical) {
  for (const uint32_t entry : {kBoth, kBoth2, kBothPhase1, kBoth2Phase1}) {
    for (const bool x_past : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " x past " << x_past);
      Actor a;
      a.phase = 1;
      a.target = 0x0100;
      a.x = x_past ? 0x0140 : 0x0110;
      a.w1375 = 0x0100;
      a.w13e9 = 0x2020;
      a.ytarget = 0xFF00;
      a.y = 0x0050;
      a.w14f9 = 0x0080;
      a.w14c5 = 0x2020;
      const MachineOutcome o = frame(entry, a);
      Actor want = a;
      if (x_past) {
        want.x = 0x0120;
        want.xsub = 0x8000;
        want.target = 0xFF00;
      }
      want.y = 0x0060;
      want.ysub = 0x8000;
      want.ytarget = 0x0100;
      EXPECT_EQ(got(o), want);
      EXPECT_EQ(calls(o), (std::vector<uint16_t>{kEaseX, kMoveX, kMoveY, kEaseY}));
      EXPECT_EQ(o.x, 4);
      EXPECT_EQ(o.y, kSlot);
      expect_frame_from_pattern(entry, a, want, {qel_test::dp_cells(0x76)});  // the limits' scratch
    }
  }
}

TEST_F(BoundedPatrolTest, DeadlinesAtTheEntries) {
  Actor a;
  a.phase = 1;
  a.target = 0x0100;
  a.x = 0x0140;
  a.w1375 = 0x0100;
  a.w13e9 = 0x2020;
  a.ytarget = 0x0100;
  a.y = 0x0090;
  a.w14f9 = 0x0080;
  a.w14c5 = 0x0808;
  for (const uint32_t entry : {kVertical, kVerticalPhase1, kBoth, kBothPhase1, kBoth2, kBoth2Phase1, kYStep, kXStep}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(cut(entry, a, {0, 40, 80, 160, 240, 320, 480}).front(), entry);
  }
  a.phase = 0;
  for (const uint32_t entry : {kVerticalSetUp, kBothSetUp, kBoth2SetUp}) {
    EXPECT_EQ(cut(entry, a, {0, 24, 48}).front(), entry);
  }
}

// The two-axis steps: only their entries are given, so a deadline sweep
// yields at the entry and in the two steps they call (at the steps' own
// entries), never at the reconstructed return points between the calls.
TEST_F(BoundedPatrolTest, TwoAxisStepsYieldOnlyAtKnownAddresses) {
  Actor a;
  a.phase = 1;
  a.target = 0x0100;
  a.ytarget = 0x0100;
  const std::vector<uint64_t> offsets = qel_test::offsets_every(8, 4000);
  const uint32_t points[][3] = {{kBothPhase1, 0xBFF573, 0xBFF576}, {kBoth2Phase1, 0xBFF6A9, 0xBFF6AC}};
  for (const auto& p : points) {
    SCOPED_TRACE(testing::Message() << std::hex << p[0]);
    h.on_start([a](CpuState& c) {
      put(a);
      c.y = kSlot;
    });
    const std::vector<uint32_t> yields = expect_same_when_cut(h, p[0], offsets);
    const std::set<uint32_t> seen(yields.begin(), yields.end());
    EXPECT_TRUE(seen.count(p[0]));
    EXPECT_TRUE(seen.count(kXStep));
    EXPECT_TRUE(seen.count(kYStep));
    EXPECT_FALSE(seen.count(p[1]));
    EXPECT_FALSE(seen.count(p[2]));
  }
}

// ---- 300 frames with the real moves and easings, against a model ----

class BoundedPatrolFrames : public FramesTest {};

// The stated steps: the easing by 1/32 of the difference (or to the target
// when that rounds to 0), the 16.16 move by the 8.8 speed.
void ease(uint16_t& speed, uint16_t target) {
  const uint16_t d = static_cast<uint16_t>(target - speed);
  const uint16_t step = static_cast<uint16_t>((minus(d) ? neg16(d) : d) >> 5);
  if (step == 0) {
    speed = target;
  } else {
    speed = static_cast<uint16_t>(minus(d) ? speed - step : speed + step);
  }
}
void move(uint16_t& pos, uint16_t& sub, uint16_t speed) { qel_test::add_velocity(pos, sub, speed); }
void limit(uint16_t& pos, uint16_t& sub, uint16_t& target, uint16_t start, uint16_t range) {
  if (minus(target)) {
    const uint16_t low = static_cast<uint16_t>(start - (range >> 8));
    if (!minus(static_cast<uint16_t>(pos - low))) return;
    pos = low;
  } else {
    const uint16_t high = static_cast<uint16_t>(start + (range & 0xFF));
    if (!minus(static_cast<uint16_t>(high - pos))) return;
    pos = high;
  }
  sub = 0x8000;
  target = neg16(target);
}
void model_frame(Actor& a, bool horizontal) {
  if (a.phase == 0) {
    a.w14f9 = a.y;
    a.phase = 1;
    if (horizontal) {
      a.w1375 = a.x;
      a.xspeed = a.w145d = a.target;
      a.yspeed = a.ytarget;
    } else {
      a.yspeed = a.w145d = a.ytarget;
    }
    return;
  }
  if (horizontal) {
    limit(a.x, a.xsub, a.target, a.w1375, a.w13e9);
    ease(a.xspeed, static_cast<uint16_t>(a.target + a.offset));
    move(a.x, a.xsub, a.xspeed);
  }
  limit(a.y, a.ysub, a.ytarget, a.w14f9, a.w14c5);
  move(a.y, a.ysub, a.yspeed);
  ease(a.yspeed, a.ytarget);
}

TEST_F(BoundedPatrolFrames, ActorsGlideBetweenTheirLimitsNatively) {
  struct Case {
    uint32_t routine;
    bool horizontal;
    uint16_t range_x, range_y, target, ytarget, offset;
  };
  const Case cases[] = {
      {kVertical, false, 0x0000, 0x1020, 0x0000, 0x0180, 0},
      {kVertical, false, 0x0000, 0x0000, 0x0000, 0xFF00, 0},
      {kBoth, true, 0x3018, 0x1008, 0x0200, 0xFF40, 0},
      {kBoth2, true, 0x0840, 0x2000, 0xFE80, 0x0100, 0x0020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.routine << " ranges " << c.range_x << "/" << c.range_y);
    Actor a;
    a.x = 0x0100;
    a.xsub = 0x1234;
    a.y = 0x0200;
    a.target = c.target;
    a.ytarget = c.ytarget;
    a.w13e9 = c.range_x;
    a.w14c5 = c.range_y;
    a.offset = c.offset;
    const MachineOutcome o = drive(20, c.routine, a, 300);
    const std::vector<TraceRow> t = trace(o, 300);
    Actor m = a;
    m.move = 20;
    int turns = 0;
    for (size_t f = 0; f < t.size(); ++f) {
      SCOPED_TRACE(f);
      const uint16_t before = m.ytarget;
      model_frame(m, c.horizontal);
      turns += before != m.ytarget;
      EXPECT_EQ(t[f].x, m.x);
      EXPECT_EQ(t[f].y, m.y);
      EXPECT_EQ(t[f].xspeed, m.xspeed);
      EXPECT_EQ(t[f].yspeed, m.yspeed);
      EXPECT_EQ(t[f].target, m.target);
      EXPECT_EQ(t[f].phase, m.phase);
    }
    EXPECT_EQ(got(o), m);
    EXPECT_GE(turns, 2);
  }
}

}  // namespace
