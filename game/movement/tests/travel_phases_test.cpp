// The nine-phase travel, shake and fall machine: each phase routine and
// helper against the interpreter on the listing's bytes (one frame, frame
// deadlines, 300 frames through the phase jump), and the stated effects
// (set-ups, start, distance test, bob list, 56-frame shake, fall) against a
// model of the stated steps, with a bob list of the test's own.
#include <vector>

#include "game/movement/tests/motion_fixture.h"

namespace {

using namespace motion_test;

constexpr uint32_t kMachine = 0xBFF7D8, kBob = 0xBFF814, kWait = 0xBFF846, kReverseY = 0xBFF847,
                   kVertical = 0xBFF851, kReverseX = 0xBFF862, kHorizontal = 0xBFF86C, kStart = 0xBFF87D,
                   kTravel = 0xBFF88E, kDistance = 0xBFF8A3, kShake = 0xBFF8C5, kFall = 0xBFF8F9;
// The phase table the tests place (the listing's order): phase p runs kPhases[p].
constexpr uint32_t kPhases[] = {kWait, kReverseY, kVertical, kReverseX, kHorizontal, kStart, kTravel, kShake, kFall};

// The tests' bob list: offsets, then the end word.
const std::vector<uint16_t> kBobList = {0x0002, 0xFFFF, 0x0003, 0x0000, 0xFFFE, 0x0001, 0x8000};

std::string bob_list_source() { return qel_test::words_source(0xBFF7F2, kBobList); }

struct Machine {
  Actor a;
  uint16_t frame_counter = 0;
};

bool reached(const Actor& a) {
  uint16_t d = u16((a.xspeed != 0 ? a.x : a.y) - a.w1375);
  if (neg(d)) d = u16(-d);
  return !neg(u16(d - a.w13e9));
}
void bob(Actor& a) {
  if (neg(a.yspeed)) return;
  const uint16_t w = kBobList.at(a.w145d / 2);
  if (w != 0x8000) {
    a.y = u16(a.y + w);
    a.w145d = u16(a.w145d + 2);
  } else if ((a.flags & 0x6000) == 0x4000) {
    a.w145d = 0;
  }
}
void vertical_set_up(Actor& a) {
  a.target = 0;
  a.w1375 = a.y;
  a.phase = 0;
  a.w145d = 0;
}
void horizontal_set_up(Actor& a) {
  a.targety = 0;
  a.w1375 = a.x;
  a.phase = 0;
  a.w145d = 0;
}
// One frame through the phase jump, as stated.
void frame(Machine& m) {
  Actor& a = m.a;
  switch (kPhases[a.phase]) {
    case kWait:
      break;
    case kReverseY:
      a.targety = u16(-a.targety);
      vertical_set_up(a);
      break;
    case kVertical:
      vertical_set_up(a);
      break;
    case kReverseX:
      a.target = u16(-a.target);
      horizontal_set_up(a);
      break;
    case kHorizontal:
      horizontal_set_up(a);
      break;
    case kStart:
      a.xspeed = a.target;
      a.yspeed = a.targety;
      a.phase = u16(a.phase + 1);
      break;
    case kTravel:
      if (reached(a)) {
        a.phase = u16(a.phase + 1);
        a.w1491 = 0x0100;
      }
      move(a);
      bob(a);
      break;
    case kShake: {
      uint16_t amplitude = a.w1491 >> 8;
      if (m.frame_counter & 2) amplitude = u16(-amplitude);
      a.x = u16(a.x + amplitude);
      move(a);
      const uint16_t n = u16(a.w1491 + 0x10);
      if (neg(u16(n - 0x0480))) {
        a.w1491 = n;
      } else {
        a.phase = u16(a.phase + 1);
      }
      break;
    }
    case kFall:
      gravity(a, 0xFFD0);
      move(a);
      break;
  }
}

class TravelTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    use_extra(bob_list_source());
  }
  MachineOutcome one(uint32_t entry, const Machine& m) {
    return run(entry, [m] {
      put(m.a);
      set16(wram::FrameCounter, m.frame_counter);
    });
  }
};

Actor traveller() {
  Actor a;
  a.x = 0x0200;
  a.y = 0x0100;
  a.xsub = 0x4000;
  a.ysub = 0x8000;
  a.target = 0x0180;
  a.targety = 0xFF00;
  a.w13e9 = 0x0030;
  a.w1375 = 0x01F0;
  a.w145d = 0x0004;
  a.w1491 = 0x0250;
  a.phase = 0;
  return a;
}

// Every phase value reaches its routine through the jump, and each routine
// leaves what its steps state (the actor and the registers).
TEST_F(TravelTest, EachPhaseThroughTheJumpAsStated) {
  for (uint16_t phase = 0; phase < 9; ++phase) {
    for (uint16_t counter : {0x0000, 0x0002}) {
      SCOPED_TRACE(testing::Message() << "phase " << phase << " counter " << counter);
      Machine m;
      m.a = traveller();
      m.a.phase = phase;
      m.frame_counter = counter;
      const Actor start = m.a;
      const MachineOutcome o = one(kMachine, m);
      frame(m);
      // The travel and the shake move the actor ("direct-page bytes $20-$27"
      // the velocity step's); the phases write nothing else.
      expect_from_pattern(kMachine, start, m.a, {kVelocityScratch}, {}, 0,
                          [counter] { set16(wram::FrameCounter, counter); });
      EXPECT_EQ(field(o, kXPos), m.a.x);
      EXPECT_EQ(field(o, kYPos), m.a.y);
      EXPECT_EQ(field(o, kXSub), m.a.xsub);
      EXPECT_EQ(field(o, kYSub), m.a.ysub);
      EXPECT_EQ(field(o, kXSpeed), m.a.xspeed);
      EXPECT_EQ(field(o, kYSpeed), m.a.yspeed);
      EXPECT_EQ(field(o, kTarget), m.a.target);
      EXPECT_EQ(field(o, kTargetY), m.a.targety);
      EXPECT_EQ(field(o, kPhase), m.a.phase);
      EXPECT_EQ(field(o, kW1375), m.a.w1375);
      EXPECT_EQ(field(o, kW145D), m.a.w145d);
      EXPECT_EQ(field(o, kW1491), m.a.w1491);
      const uint32_t routine = kPhases[phase];
      if (routine == kWait) {
        EXPECT_EQ(o.x, phase * 2);
        EXPECT_EQ(o.y, kSlot);
      } else {
        EXPECT_EQ(o.x, kSlot);
      }
      if (routine == kTravel) {
        EXPECT_EQ(o.db, 0xBF);
      }
      if (routine != kWait && routine != kTravel && routine != kShake && routine != kFall) {
        EXPECT_EQ(o.y, kSlot);
      }
    }
  }
}

// The stated edge cases of the set-ups and the start: each reversal turns
// only its own axis, the set-up clears the other; the start does not move.
TEST_F(TravelTest, SetUpsAndStart) {
  Machine m;
  m.a = traveller();
  const MachineOutcome y = one(kReverseY, m);
  EXPECT_EQ(field(y, kTargetY), 0x0100);
  EXPECT_EQ(field(y, kTarget), 0);
  EXPECT_EQ(field(y, kW1375), 0x0100);
  EXPECT_EQ(field(y, kPhase), 0);
  EXPECT_EQ(field(y, kW145D), 0);
  const MachineOutcome x = one(kReverseX, m);
  EXPECT_EQ(field(x, kTarget), 0xFE80);
  EXPECT_EQ(field(x, kTargetY), 0);
  EXPECT_EQ(field(x, kW1375), 0x0200);
  const MachineOutcome s = one(kStart, m);
  EXPECT_EQ(field(s, kXSpeed), 0x0180);
  EXPECT_EQ(field(s, kYSpeed), 0xFF00);
  EXPECT_EQ(field(s, kXPos), 0x0200);
  EXPECT_EQ(field(s, kYPos), 0x0100);
  EXPECT_EQ(field(s, kPhase), 1);
}

// The distance test: the X axis whenever the X speed is not 0, the Y axis
// otherwise, the magnitude of the distance, reached at equality.
TEST_F(TravelTest, DistanceTest) {
  struct Case {
    uint16_t x, y, xspeed, start, distance;
    bool reached;
    uint16_t magnitude;
  };
  const Case cases[] = {
      {0x0230, 0x0900, 0x0100, 0x0200, 0x0030, true, 0x0030},   // exactly the distance
      {0x022F, 0x0900, 0x0100, 0x0200, 0x0030, false, 0x002F},
      {0x01D0, 0x0900, 0xFF00, 0x0200, 0x0030, true, 0x0030},   // to the left
      {0x0900, 0x0150, 0x0000, 0x0100, 0x0060, false, 0x0050},  // vertical
      {0x0900, 0x00A0, 0x0000, 0x0100, 0x0060, true, 0x0060},   // vertical, downward
      {0x0231, 0x0100, 0x0001, 0x0200, 0x0030, true, 0x0031},   // diagonal: X counts
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "x " << k.x << " y " << k.y);
    Machine m;
    m.a.x = k.x;
    m.a.y = k.y;
    m.a.xspeed = k.xspeed;
    m.a.w1375 = k.start;
    m.a.w13e9 = k.distance;
    const MachineOutcome o = one(kDistance, m);
    EXPECT_EQ(o.flag_c, k.reached ? 1 : 0);
    EXPECT_EQ(o.a, k.magnitude);
    EXPECT_EQ(o.x, kSlot);
    expect_from_pattern(kDistance, m.a, m.a);  // the answer is in the carry and A only
  }
}

// The bob step: no offset while moving down; the list's words in order;
// at the end word nothing is added, and the list starts again only with
// bits 14/13 = 1/0.
TEST_F(TravelTest, BobStep) {
  struct Case {
    uint16_t yspeed, offset, flags, y_after, offset_after;
  };
  const uint16_t end = static_cast<uint16_t>(2 * (kBobList.size() - 1));
  const Case cases[] = {
      {0x0000, 0x0000, 0x0000, 0x0102, 0x0002}, {0x0100, 0x0002, 0x0000, 0x00FF, 0x0004},
      {0xFFFF, 0x0000, 0x0000, 0x0100, 0x0000}, {0x0000, end, 0x4000, 0x0100, 0x0000},
      {0x0000, end, 0x6000, 0x0100, end},       {0x0000, end, 0x2000, 0x0100, end},
      {0x0000, end, 0x0000, 0x0100, end},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "offset " << k.offset << " flags " << k.flags);
    Machine m;
    m.a.y = 0x0100;
    m.a.yspeed = k.yspeed;
    m.a.w145d = k.offset;
    m.a.flags = k.flags;
    const MachineOutcome o = one(kBob, m);
    EXPECT_EQ(field(o, kYPos), k.y_after);
    EXPECT_EQ(field(o, kW145D), k.offset_after);
    EXPECT_EQ(field(o, kYSub), 0);
    EXPECT_EQ(o.db, 0xBF);
    Actor want = m.a;
    bob(want);
    expect_from_pattern(kBob, m.a, want);
  }
}

// The shake from its start: 56 frames (16 each at 1, 2 and 3 pixels, 8 at
// 4), the sign by bit 1 of the frame counter, then the fall phase with the
// counter at $0470.
TEST_F(TravelTest, ShakeLastsFiftySixFrames) {
  Machine m;
  m.a.x = 0x0400;
  m.a.y = 0x0300;
  m.a.phase = 7;
  m.a.w1491 = 0x0100;
  const MachineOutcome o = drive(kMachine, 6, 60, [m] {
    put(m.a);
    set16(wram::FrameCounter, 0);
  });
  int shake_frames = 0;
  uint16_t x = 0x0400;
  for (int f = 0; f < 60; ++f) {
    const uint16_t now = logged(o, f, 0);
    const int amplitude = f < 16 ? 1 : f < 32 ? 2 : f < 48 ? 3 : f < 56 ? 4 : 0;
    const uint16_t counter = u16(f + 1);
    EXPECT_EQ(now, u16(x + ((counter & 2) ? -amplitude : amplitude))) << "frame " << f;
    x = now;
    if (logged(o, f, 7) == 7) ++shake_frames;
  }
  EXPECT_EQ(shake_frames, 55);  // the 56th shake frame advances the phase
  EXPECT_EQ(logged(o, 55, 7), 8);
  EXPECT_EQ(logged(o, 55, 12), 0x0470);
}

// 300 frames from the start phase, horizontal and vertical, with the bob
// list stopping or repeating: travel, shake and fall, through the bodies and
// the interpreter alike, every frame as stated.
TEST_F(TravelTest, ThreeHundredFramesAsStated) {
  struct Case {
    uint16_t target, targety, distance, flags;
  };
  const Case cases[] = {
      {0x0180, 0x0000, 0x0040, 0x4000},
      {0x0000, 0x0200, 0x0050, 0x0000},
      {0xFF00, 0x0080, 0x0060, 0x6000},
      {0x0000, 0xFE80, 0x0020, 0x4000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "target " << k.target << " target Y " << k.targety);
    Machine m;
    m.a.x = 0x0300;
    m.a.y = 0x0200;
    m.a.target = k.target;
    m.a.targety = k.targety;
    m.a.w13e9 = k.distance;
    m.a.flags = k.flags;
    m.a.w1375 = k.target != 0 ? m.a.x : m.a.y;
    m.a.phase = 5;
    const MachineOutcome o = drive(kMachine, 6, 300, [m] {
      put(m.a);
      set16(wram::FrameCounter, 0);
    });
    bool fell = false;
    for (int f = 0; f < 300; ++f) {
      m.frame_counter = u16(f + 1);
      frame(m);
      expect_logged(o, f, m.a);
      fell = fell || m.a.phase == 8;
      if (HasFailure()) return;
    }
    EXPECT_TRUE(fell);
  }
}

// Frame deadlines anywhere in the phase jump and each phase end as the
// whole call does.
TEST_F(TravelTest, DeadlineCutsEndAsTheWholeCall) {
  Actor a = traveller();
  a.xspeed = 0x0100;
  for (uint16_t phase = 0; phase < 9; ++phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase);
    a.phase = phase;
    const std::vector<uint32_t> y = cuts(kMachine, [a] { put(a); }, 1200, 40);
    EXPECT_TRUE(qel_test::has(y, kPhases[phase]));  // the phase routine's own entry
  }
  for (uint32_t entry : {kBob, kDistance, kTravel, kShake, kFall, kStart}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] { put(a); }, 1200, 40);
  }
}

}  // namespace
