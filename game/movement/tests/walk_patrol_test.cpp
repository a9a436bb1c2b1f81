// Walking patrols: the patrol between limits left and right of its start X,
// the walk that turns after a wall, and the walk that hops on the take-off
// signal. One frame at a time against the stated steps (with logging stubs
// for the physics chain), frame deadlines at the entries, and runs of 300
// frames with the real physics chain in a walled level, through the bodies
// against the interpreter, checked frame by frame against the stated turns
// and hops.
#include "game/movement/tests/movement_fixture.h"

namespace {

using namespace movement_test;

constexpr uint32_t kPatrol = 0xBFF263, kPatrolSetUp = 0xBFF26F, kPatrolStep = 0xBFF280;
constexpr uint32_t kWalk = 0xBFF2C5, kHopWalk = 0xBFF3ED;
const std::vector<uint16_t> kChain = {kGravity, kSpeedStep, kAgeing, kCollision};

using WalkPatrolTest = StubbedTest;

// The set-up frame records the start X and the speed and raises the phase;
// nothing moves, falls or collides; X = the slot.
TEST_F(WalkPatrolTest, PatrolSetUpRecordsTheStartOnly) {
  Actor a;
  a.x = 0x0456;
  a.target = 0xFF40;
  a.flags = 0x0101;
  a.w1375 = 0x1111;
  expect_set_up(kPatrol, a, [](Actor& want) {
    want.w1375 = 0x0456;
    want.w145d = 0xFF40;
    want.phase = 1;
  });
}

// The patrol step negates the target speed when the actor is past the limit
// on its heading side (bit 15 of the 16-bit difference); position and
// actual speed stay; the chain follows and the collision's X is returned.
TEST_F(WalkPatrolTest, PatrolStepReversesPastTheLimitOfItsHeading) {
  struct Case {
    uint16_t target, x, start, range;
    bool reverses;
  };
  const Case cases[] = {
      {0x0100, 0x0120, 0x0100, 0x2030, false},  // right limit $130, inside
      {0x0100, 0x0130, 0x0100, 0x2030, false},  // on the right limit
      {0x0100, 0x0131, 0x0100, 0x2030, true},   // past it
      {0xFF00, 0x00E0, 0x0100, 0x2030, false},  // on the left limit $E0
      {0xFF00, 0x00DF, 0x0100, 0x2030, true},   // past it
      {0xFF00, 0x0131, 0x0100, 0x2030, false},  // heading left, only the left limit counts
      {0x0000, 0x0131, 0x0100, 0x2030, true},   // a speed of 0 heads right: 0 stays 0
      {0x0100, 0x0101, 0x0100, 0x0000, true},   // both ranges 0: the limits are the start
      {0xFF00, 0x0100, 0x0100, 0x0000, false},
      {0x0100, 0x8011, 0x7FF0, 0x0020, true},   // right limit $8010
      {0x0100, 0x9000, 0x0000, 0x0010, false},  // $10 - $9000 has bit 15 clear
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.target << " x " << c.x << " start " << c.start << " range "
                                    << c.range);
    Actor a;
    a.phase = 1;
    a.target = c.target;
    a.x = c.x;
    a.w1375 = c.start;
    a.w13e9 = c.range;
    a.xspeed = 0x0055;
    a.w145d = 0x0777;
    const MachineOutcome o = frame(kPatrol, a);
    Actor want = a;
    if (c.reverses) want.target = neg16(c.target);
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), kChain);
    EXPECT_EQ(o.y, 0x5151);  // the collision's Y: it was the last routine
    EXPECT_EQ(word(o, wram::Patrol_LowerLimit),
              minus(c.target) ? static_cast<uint16_t>(c.start - (c.range >> 8)) : kUntouched76);
    expect_frame_from_pattern(kPatrol, a, want, {qel_test::dp_cells(0x76)});  // "scratch in the patrol step"
  }
}

// The walk: a first frame copies the target speed into the walking speed
// before the wall test; a wall of the previous frame negates the walking
// speed into the target; the chain follows; X = the slot.
TEST_F(WalkPatrolTest, WalkCopiesOnItsFirstFrameAndTurnsAfterAWall) {
  struct Case {
    uint16_t phase, flags, target, w145d;
    uint16_t want_phase, want_target, want_145d;
  };
  const Case cases[] = {
      {0, 0x0000, 0x0180, 0x0000, 1, 0x0180, 0x0180},
      {0, 0x0002, 0x0180, 0x0000, 1, 0xFE80, 0xFE80},  // a wall bit left from earlier: turns at once
      {1, 0x0002, 0x0000, 0x0200, 1, 0xFE00, 0xFE00},
      {1, 0x0101, 0x0200, 0x0200, 1, 0x0200, 0x0200},
      {1, 0x0200, 0x0000, 0x0200, 1, 0x0000, 0x0200},  // the previous frame's wall (bit 9) is not tested
      {5, 0x0000, 0x0040, 0x0080, 5, 0x0040, 0x0080},  // a phase other than 0 is no first frame
  };
  for (const uint32_t entry : {kWalk, kHopWalk}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << entry << " phase " << c.phase << " flags " << c.flags);
      Actor a;
      a.phase = c.phase;
      a.flags = c.flags;
      a.target = c.target;
      a.w145d = c.w145d;
      a.xspeed = 0x0012;
      const MachineOutcome o = frame(entry, a);
      Actor want = a;
      want.phase = c.want_phase;
      want.target = c.want_target;
      want.w145d = c.want_145d;
      EXPECT_EQ(got(o), want);
      EXPECT_EQ(calls(o), kChain);
      EXPECT_EQ(o.x, kSlot);
      expect_frame_from_pattern(entry, a, want);
    }
  }
}

// The walk with hop: the previous frame's contacts AND $0457 not 0 and the
// take-off signal raised replace the Y speed with the hop speed, before the
// chain (whose gravity then applies to it); a wall turn and a hop can both
// happen in one frame.
TEST_F(WalkPatrolTest, HopWalkTakesOffOnTheSignalWhileTouching) {
  struct Case {
    uint16_t flags, signal;
    bool hops;
  };
  const Case cases[] = {
      {0x0001, 0x1000, true},  {0x0004, 0x1000, true},  {0x0010, 0x1000, true},  {0x0040, 0x1000, true},
      {0x0400, 0x1000, true},  {0x0002, 0x1000, true},  {0x0008, 0x1000, false}, {0x0100, 0x1000, false},
      {0x0000, 0xFFFF, false}, {0x0001, 0xEFFF, false}, {0x0001, 0x0000, false}, {0x0457, 0x1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags " << c.flags << " signal " << c.signal);
    Actor a;
    a.phase = 1;
    a.flags = c.flags;
    a.target = 0x0100;
    a.w145d = 0x0100;
    a.yspeed = 0xFD00;
    a.w14c5 = 0x0480;
    const MachineOutcome o = frame(kHopWalk, a, 0, c.signal);
    Actor want = a;
    if (c.hops) want.yspeed = 0x0480;
    if (c.flags & 0x0002) want.target = want.w145d = 0xFF00;
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), kChain);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), c.signal);
    expect_frame_from_pattern(kHopWalk, a, want, {}, 0, c.signal);
  }
}

// A deadline at an entry yields there; every cut ends as the whole frame.
TEST_F(WalkPatrolTest, DeadlinesAtTheEntries) {
  Actor a;
  a.phase = 1;
  a.target = 0x0100;
  a.x = 0x0140;
  a.w1375 = 0x0100;
  a.w13e9 = 0x1010;
  a.flags = 0x0003;
  for (const uint32_t entry : {kPatrol, kPatrolStep, kWalk, kHopWalk}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(cut(entry, a, {0, 40, 80, 160, 240, 400}, 0, 0x1000).front(), entry);
  }
  a.phase = 0;
  EXPECT_EQ(cut(kPatrolSetUp, a, {0, 24, 48}).front(), kPatrolSetUp);
  EXPECT_EQ(cut(kPatrol, a, {0, 24, 48, 96}).front(), kPatrol);
}

// ---- 300 frames with the real physics chain ----

class WalkPatrolFrames : public FramesTest {};

Actor walker(uint16_t x, uint16_t speed) {
  Actor a;
  a.x = x;
  a.y = 0x0040;
  a.target = speed;
  a.rate = 2;
  a.yspeed = 0xFD00;
  return a;
}

// The walker turns at both walls: after every frame whose collision met a
// wall, the next frame's walking speed is the negated one and becomes the
// target; in between the walking speed does not change. The actor stays
// between the walls.
TEST_F(WalkPatrolFrames, WalkersTurnAtWallsNatively) {
  for (const uint32_t routine : {kWalk, kHopWalk}) {
    SCOPED_TRACE(testing::Message() << std::hex << routine);
    const MachineOutcome o = drive(9, routine, walker(0x0080, 0x0180), 300);
    const std::vector<TraceRow> t = trace(o, 300);
    int turns_left = 0, turns_right = 0;
    for (size_t f = 1; f < t.size(); ++f) {
      SCOPED_TRACE(f);
      const bool wall = (t[f - 1].flags & 0x0002) != 0;
      EXPECT_EQ(t[f].w145d, wall ? neg16(t[f - 1].w145d) : t[f - 1].w145d);
      if (wall) {
        EXPECT_EQ(t[f].target, t[f].w145d);
        (minus(t[f].w145d) ? turns_left : turns_right) += 1;
      }
      EXPECT_GE(t[f].x, 0x0060);  // right of the wall in column 5
      EXPECT_LT(t[f].x, 0x00A0);  // left of the one in column 10
    }
    EXPECT_GE(turns_left, 2);
    EXPECT_GE(turns_right, 2);
  }
}

// The patrol turns its target exactly when the position at the start of the
// frame is past the limit on its heading side; it overshoots and comes back.
TEST_F(WalkPatrolFrames, PatrolTurnsPastItsLimitsNatively) {
  use(walled(0x0040, {}));
  Actor a = walker(0x0100, 0x0200);
  a.rate = 0;        // eases by 1/8 of the difference
  a.w13e9 = 0x2818;  // 40 pixels left, 24 right
  const MachineOutcome o = drive(4, kPatrol, a, 300);
  const std::vector<TraceRow> t = trace(o, 300);
  EXPECT_EQ(t[0].phase, 1);
  EXPECT_EQ(t[0].x, 0x0100);
  const uint16_t left = 0x0100 - 0x28, right = 0x0100 + 0x18;
  int turns = 0;
  for (size_t f = 1; f < t.size(); ++f) {
    SCOPED_TRACE(f);
    const uint16_t x = t[f - 1].x, target = t[f - 1].target;
    const bool past = minus(target) ? minus(static_cast<uint16_t>(x - left)) : minus(static_cast<uint16_t>(right - x));
    EXPECT_EQ(t[f].target, past ? neg16(target) : target);
    turns += past;
    EXPECT_GT(t[f].x, left - 0x40);
    EXPECT_LT(t[f].x, right + 0x40);
  }
  EXPECT_GE(turns, 4);
}

// The hopping walker leaves the ground on each frame with the signal up
// after a frame that touched: the frame's Y speed is the hop speed plus one
// gravity step; without the signal it stays on the floor.
TEST_F(WalkPatrolFrames, WalkerHopsOnTheTakeOffSignalNatively) {
  Actor a = walker(0x0080, 0x0100);
  a.w14c5 = 0x0400;
  const MachineOutcome o = drive(9, kHopWalk, a, 300, 0x003F);
  const std::vector<TraceRow> t = trace(o, 300);
  int hops = 0;
  for (size_t f = 1; f < t.size(); ++f) {
    SCOPED_TRACE(f);
    const bool signal = (f & 0x3F) == 0;
    const bool touching = (t[f - 1].flags & 0x0457) != 0;
    if (signal && touching) {
      EXPECT_EQ(t[f].yspeed, 0x0400 - 0x70);
      EXPECT_GT(t[f].y, t[f - 1].y);
      ++hops;
    } else if (touching && (t[f - 1].flags & 0x0001)) {
      EXPECT_EQ(t[f].y, 0x0040);  // standing: the landing keeps it on the floor
    }
  }
  EXPECT_GE(hops, 4);
}

}  // namespace
