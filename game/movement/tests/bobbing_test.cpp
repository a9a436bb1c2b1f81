// The drift and the hopping patrol: each against the interpreter on the
// listing's bytes (one frame, frame deadlines, 300 frames of a synthetic
// actor), and the stated effects against a model of the stated steps: the
// set-ups, the patrol's turns at its limits, the hop on the take-off signal
// after a terrain contact, and the drift's unchanging horizontal speed.
#include "game/movement/tests/motion_fixture.h"

namespace {

using namespace motion_test;

constexpr uint32_t kDrift = 0xBFF937, kDriftSetUp = 0xBFF943, kDriftStep = 0xBFF95D, kPatrol = 0xBFF9A8,
                   kPatrolSetUp = 0xBFF9B4, kPatrolStep = 0xBFF9C5;

// The drift: the vertical patrol step's stand-in moves by the Y speed; the
// horizontal move adds the X speed.
void drift_frame(Actor& a) {
  if (a.phase == 0) {
    a.w14f9 = a.y;
    a.phase = u16(a.phase + 1);
    a.xspeed = a.target;
    a.w145d = a.target;
    a.yspeed = a.targety;
    return;
  }
  add_velocity(a.y, a.ysub, a.yspeed);
  add_velocity(a.x, a.xsub, a.xspeed);
}
void patrol_frame(Actor& a, bool takeoff) {
  if (a.phase == 0) {
    a.w1375 = a.x;
    a.phase = u16(a.phase + 1);
    a.w145d = a.target;
    return;
  }
  bool turn;
  if (neg(a.target)) {
    const uint16_t left = u16(a.w1375 - (a.w13e9 >> 8));
    turn = neg(u16(a.x - left));
  } else {
    const uint16_t right = u16((a.w13e9 & 0xFF) + a.w1375);
    turn = neg(u16(right - a.x));
  }
  if (turn) a.target = u16(-a.target);
  if ((a.contact & 0x0457) != 0 && takeoff) a.yspeed = a.w14c5;
  gravity(a, 0xFF90);
  ease_x(a);
  age_contacts(a);
  terrain(a);
}

// "Direct-page word $76: scratch for the left limit", and the services'
// scratch of the patrol step's chain.
const std::vector<qel_test::Cells> kPatrolScratch = {qel_test::dp_cells(0x76), kVelocityScratch, kEasingScratch};

Actor patroller() {
  Actor a;
  a.x = 0x0300;
  a.y = 0x0100;
  a.xsub = 0x1100;
  a.target = 0x0200;
  a.w13e9 = 0x2030;  // 32 pixels left, 48 right
  a.w14c5 = 0x0600;
  a.rate = 2;
  a.floor = 0x0100;
  return a;
}

class BobbingTest : public MotionTest {
 protected:
  static void expect_actor(const MachineOutcome& o, const Actor& a) {
    expect_fields(o, a,
                  {kXPos, kYPos, kXSub, kYSub, kXSpeed, kYSpeed, kTarget, kPhase, kContact, kW1375, kW145D, kW14F9});
  }
};

// Both set-ups record the start and copy the speeds without moving; the
// drift step calls the vertical patrol step once and moves by the X speed
// it was given, whatever the target does later.
TEST_F(BobbingTest, DriftSetUpAndStep) {
  Actor a = patroller();
  a.targety = 0xFF80;
  const MachineOutcome s = run(kDrift, [a] { put(a); });
  Actor m = a;
  drift_frame(m);
  expect_actor(s, m);
  EXPECT_EQ(field(s, kXPos), 0x0300);
  EXPECT_EQ(field(s, kXSpeed), 0x0200);
  EXPECT_EQ(field(s, kYSpeed), 0xFF80);
  EXPECT_EQ(field(s, kW14F9), 0x0100);
  EXPECT_EQ(s.x, kSlot);
  EXPECT_EQ(s.y, kSlot);

  expect_from_pattern(kDrift, a, m);

  m.target = 0xF000;  // changed by the actor's code: the drift keeps its speed
  const Actor before = m;
  const MachineOutcome t = run(kDrift, [m] { put(m); });
  EXPECT_EQ(long16(t, kPatrolCalls), 1);
  EXPECT_EQ(field(t, kXSpeed), 0x0200);
  EXPECT_EQ(field(t, kXPos), 0x0302);
  drift_frame(m);
  expect_actor(t, m);
  EXPECT_EQ(t.x, kSlot);
  // The vertical step's stand-in counts its call; the move's own scratch.
  std::vector<qel_test::Cells> scratch = kMoveScratch;
  scratch.push_back(kVelocityScratch);
  scratch.push_back(qel_test::wram_cells(kPatrolCalls));
  expect_from_pattern(kDrift, before, m, scratch);
}

// The patrol's turns: beyond the limit it heads for, not on it; target 0
// tests the right limit; range bytes of 0 put the limit on the start.
TEST_F(BobbingTest, PatrolTurnsBeyondItsLimits) {
  struct Case {
    uint16_t x, target, range;
    bool turns;
  };
  const Case cases[] = {
      {0x0330, 0x0200, 0x2030, false},  // on the right limit
      {0x0331, 0x0200, 0x2030, true},   // beyond it
      {0x02E0, 0xFE00, 0x2030, false},  // on the left limit
      {0x02DF, 0xFE00, 0x2030, true},   // beyond it
      {0x02DF, 0x0200, 0x2030, false},  // heading right: the left limit is not tested
      {0x0331, 0xFE00, 0x2030, false},  // heading left: the right limit is not tested
      {0x0340, 0x0000, 0x2030, true},   // target 0: right limit; negating 0 leaves 0
      {0x0301, 0x0200, 0x0000, true},   // range 0: the limit is the start
      {0x0300, 0x0200, 0x0000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "x " << k.x << " target " << k.target);
    Actor a = patroller();
    a.phase = 1;
    a.w1375 = 0x0300;
    a.x = k.x;
    a.target = k.target;
    a.w13e9 = k.range;
    const MachineOutcome o = run(kPatrol, [a] { put(a); });
    Actor m = a;
    patrol_frame(m, false);
    EXPECT_EQ(m.target, k.turns ? u16(-k.target) : k.target);
    expect_actor(o, m);
    expect_from_pattern(kPatrol, a, m, kPatrolScratch, {}, 0, [] { set16(kEventBits, 0x0000); });
  }
}

// The hop: the hop speed before gravity when the previous frame's contacts
// (mask $0457) meet the take-off signal; neither alone hops.
TEST_F(BobbingTest, PatrolHopsOnTheTakeOffSignal) {
  struct Case {
    uint16_t contact;
    bool takeoff, hops;
  };
  const Case cases[] = {
      {0x0001, true, true},   {0x0002, true, true},   {0x0004, true, true},  {0x0400, true, true},
      {0x0010, true, true},   {0x0040, true, true},   {0x0100, true, false}, {0x0008, true, false},
      {0x0001, false, false}, {0x0000, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "contact " << k.contact << " take-off " << k.takeoff);
    Actor a = patroller();
    a.phase = 1;
    a.w1375 = 0x0300;
    a.y = 0x0100;
    a.contact = k.contact;
    const MachineOutcome o = run(kPatrol, [a, k] {
      put(a);
      set16(kEventBits, k.takeoff ? 0x9000 : 0x8000);
    });
    EXPECT_EQ(field(o, kYSpeed), k.hops ? 0x0600 - 0x70 : 0x0000);
    Actor m = a;
    patrol_frame(m, k.takeoff);
    expect_actor(o, m);
    expect_from_pattern(kPatrol, a, m, kPatrolScratch, {}, 0,
                        [k] { set16(kEventBits, k.takeoff ? 0x9000 : 0x8000); });
  }
}

// 300 frames of the drift and of patrols (with the take-off signal every
// 32 frames, on the ground and with walls) through the bodies and the
// interpreter alike, every frame as stated.
TEST_F(BobbingTest, ThreeHundredFramesAsStated) {
  struct Case {
    uint32_t entry;
    uint16_t target, range, mask;
    int16_t wall_right;
  };
  const Case cases[] = {
      {kDrift, 0x0140, 0x2030, 0x0000, 0x7000},
      {kPatrol, 0x0200, 0x2030, 0x001F, 0x7000},
      {kPatrol, 0xFD00, 0x1008, 0x000F, 0x7000},
      {kPatrol, 0x0300, 0x4080, 0x003F, 0x0320},  // a wall inside the range stops the patrol
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry " << k.entry << " target " << k.target);
    Actor a = patroller();
    a.target = k.target;
    a.targety = 0x0080;
    a.w13e9 = k.range;
    a.wall_right = k.wall_right;
    const MachineOutcome o = drive(k.entry, 0x17, 300, [a] {
      put(a);
      set16(wram::FrameCounter, 0);
    }, k.mask, 1);
    for (int f = 0; f < 300; ++f) {
      const uint16_t counter = u16(f + 1);
      if (k.entry == kDrift) {
        drift_frame(a);
      } else {
        patrol_frame(a, k.mask != 0 && (counter & k.mask) == 1);
      }
      expect_logged(o, f, a);
      if (HasFailure()) return;
    }
  }
}

// Frame deadlines anywhere in the entries, the set-ups and the steps end
// as the whole call does.
TEST_F(BobbingTest, DeadlineCutsEndAsTheWholeCall) {
  Actor a = patroller();
  a.contact = 0x0001;
  for (uint32_t entry : {kDrift, kDriftSetUp, kPatrol, kPatrolSetUp}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] { put(a); }, 800, 32);
  }
  a.phase = 1;
  a.w1375 = 0x02F0;
  for (uint32_t entry : {kDrift, kDriftStep, kPatrol, kPatrolStep}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] {
      put(a);
      set16(kEventBits, 0x1000);
    }, 1600, 32);
  }
}

}  // namespace
