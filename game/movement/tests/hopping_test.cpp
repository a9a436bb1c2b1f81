// Hopping routines: the hop that turns and takes off at every landing, and
// the walk that counts its frames, hops, lands and walks again. One frame at
// a time against the stated steps (logging stubs for the physics chain and
// Anim_Start), frame deadlines at the entries, and runs of 300 frames with
// the real physics chain through the bodies against the interpreter,
// checked frame by frame against the stated take-offs, turns and counts.
#include "game/movement/tests/movement_fixture.h"

namespace {

using namespace movement_test;

constexpr uint32_t kHop = 0xBFF2FC, kHopSetUp = 0xBFF308, kHopStep = 0xBFF313;
constexpr uint32_t kWalkHop = 0xBFF353, kWalkHopSetUp = 0xBFF361, kWalkStep = 0xBFF36B, kAirStep = 0xBFF3B2;
const std::vector<uint16_t> kChain = {kLightGravity, kSpeedStep, kAgeing, kCollision};
const std::vector<uint16_t> kTakeOffChain = {kAnimStart, kLightGravity, kSpeedStep, kAgeing, kCollision};

using HoppingTest = StubbedTest;

TEST_F(HoppingTest, HopSetUpRecordsTheSpeedOnly) {
  Actor a;
  a.target = 0x00C0;
  a.flags = 0x0001;
  expect_set_up(kHop, a, [](Actor& want) {
    want.w145d = 0x00C0;
    want.phase = 1;
  });
}

// A landing of the previous frame (bit 0) with a Y speed of 0 or downward
// (Y speed - 1 has bit 15 set) negates the speed into both horizontal
// speeds, takes off at the hop speed and starts animation $EC with the data
// bank back at $BF; the slot survives Anim_Start.
TEST_F(HoppingTest, HopStepTakesOffAtEveryLanding) {
  struct Case {
    uint16_t yspeed, flags;
    bool takes_off;
  };
  const Case cases[] = {
      {0x0000, 0x0001, true},  {0xFD00, 0x0101, true},  {0xF800, 0x0001, true},  {0x0001, 0x0001, false},
      {0x8000, 0x0001, false},  // $8000 - 1 has bit 15 clear
      {0xFD00, 0x0100, false},  {0xFD00, 0x0002, false}, {0x0000, 0x0000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.yspeed << " flags " << c.flags);
    Actor a;
    a.phase = 1;
    a.yspeed = c.yspeed;
    a.flags = c.flags;
    a.w145d = 0x0140;
    a.target = 0x0000;
    a.xspeed = 0x0011;
    a.w1375 = 0x0380;
    const MachineOutcome o = frame(kHop, a);
    Actor want = a;
    if (c.takes_off) {
      want.w145d = want.target = want.xspeed = 0xFEC0;
      want.yspeed = 0x0380;
      want.anim = 0x00EC;
    }
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), c.takes_off ? kTakeOffChain : kChain);
    if (c.takes_off) {
      EXPECT_EQ(logged(o).front(), (Logged{kAnimStart, 0x00EC, 0}));
      EXPECT_EQ(o.db, 0xBF);
    } else {
      EXPECT_EQ(o.db, 0x80);
    }
    EXPECT_EQ(o.x, kSlot);
    expect_frame_from_pattern(kHop, a, want);
  }
}

// The walk and hop: the set-up records the speed and goes on into the walk
// step; the walk step counts the high byte down, turns when a wall zeroed
// the target, and takes off (phase 2, animation $EC) when the count has run
// out (bit 15 of the counts - $0100), leaving the counts as they were.
TEST_F(HoppingTest, WalkStepCountsTurnsAndTakesOff) {
  struct Case {
    uint16_t phase, counts, target, w145d;
    uint16_t want_phase, want_counts, want_target, want_145d;
    bool takes_off;
  };
  const Case cases[] = {
      {0, 0x0305, 0x0100, 0x0000, 1, 0x0205, 0x0100, 0x0100, false},
      {0, 0x0005, 0x0100, 0x0000, 2, 0x0005, 0x0100, 0x0100, true},  // a first walk of 0: off at once
      {1, 0x0105, 0x0000, 0x0100, 1, 0x0005, 0xFF00, 0xFF00, false},
      {1, 0x0105, 0x0020, 0x0100, 1, 0x0005, 0x0020, 0x0100, false},
      {1, 0x8105, 0x0100, 0x0100, 2, 0x8105, 0x0100, 0x0100, true},  // $81-$FF: off at once
      {1, 0xFF05, 0x0100, 0x0100, 2, 0xFF05, 0x0100, 0x0100, true},
      {1, 0x8005, 0x0100, 0x0100, 1, 0x7F05, 0x0100, 0x0100, false},  // $80 counts down
      {1, 0x0000, 0x0000, 0x0100, 2, 0x0000, 0x0000, 0x0100, true},   // no turn at a take-off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "phase " << c.phase << " counts " << c.counts);
    Actor a;
    a.phase = c.phase;
    a.w13e9 = c.counts;
    a.target = c.target;
    a.w145d = c.w145d;
    a.w1375 = 0x0300;
    a.yspeed = 0xFD00;
    const MachineOutcome o = frame(kWalkHop, a);
    Actor want = a;
    want.phase = c.want_phase;
    want.w13e9 = c.want_counts;
    want.target = c.want_target;
    want.w145d = c.want_145d;
    if (c.takes_off) {
      want.yspeed = 0x0300;
      want.anim = 0x00EC;
    }
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), c.takes_off ? kTakeOffChain : kChain);
    EXPECT_EQ(o.db, c.takes_off ? 0xBF : 0x80);
    EXPECT_EQ(o.x, kSlot);
    expect_frame_from_pattern(kWalkHop, a, want);
  }
}

// The air step lands when the Y speed is 0 or downward and the surface gap
// is exactly 0: phase 1, the walk count reloaded from the low byte, and the
// turn only then when a wall zeroed the target.
TEST_F(HoppingTest, AirStepLandsOnlyOnTheSurface) {
  struct Case {
    uint16_t yspeed, gap, counts, target;
    bool lands;
  };
  const Case cases[] = {
      {0xFD00, 0x0000, 0x0007, 0x0100, true},  {0xFD00, 0x0000, 0x0007, 0x0000, true},
      {0x0000, 0x0000, 0x1234, 0x0100, true},  {0x0100, 0x0000, 0x0007, 0x0000, false},
      {0xFD00, 0xFFF0, 0x0007, 0x0000, false}, {0xFD00, 0x0001, 0x0007, 0x0100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.yspeed << " gap " << c.gap << " counts " << c.counts);
    Actor a;
    a.phase = 2;
    a.yspeed = c.yspeed;
    a.gap = c.gap;
    a.w13e9 = c.counts;
    a.target = c.target;
    a.w145d = 0x0100;
    const MachineOutcome o = frame(kWalkHop, a);
    Actor want = a;
    if (c.lands) {
      want.phase = 1;
      want.w13e9 = static_cast<uint16_t>((c.counts & 0xFF) << 8 | (c.counts & 0xFF));
      if (c.target == 0) want.target = want.w145d = 0xFF00;
    }
    EXPECT_EQ(got(o), want);
    EXPECT_EQ(calls(o), kChain);
    expect_frame_from_pattern(kWalkHop, a, want);
  }
}

TEST_F(HoppingTest, DeadlinesAtTheEntries) {
  Actor a;
  a.phase = 1;
  a.flags = 0x0001;
  a.w145d = 0x0100;
  a.w1375 = 0x0300;
  a.w13e9 = 0x0004;
  for (const uint32_t entry : {kHop, kHopStep, kWalkHop, kWalkStep}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(cut(entry, a, {0, 40, 80, 160, 240, 400}).front(), entry);
  }
  a.phase = 2;
  EXPECT_EQ(cut(kAirStep, a, {0, 40, 120, 240}).front(), kAirStep);
  EXPECT_EQ(cut(kWalkHop, a, {0, 40, 120, 240}).front(), kWalkHop);
  a.phase = 0;
  EXPECT_EQ(cut(kHopSetUp, a, {0, 24}).front(), kHopSetUp);
  EXPECT_EQ(cut(kWalkHopSetUp, a, {0, 40, 120, 240}).front(), kWalkHopSetUp);
}

// ---- 300 frames with the real physics chain ----

class HoppingFrames : public FramesTest {};

Actor hopper(uint16_t x, uint16_t speed, uint16_t hop) {
  Actor a;
  a.x = x;
  a.y = 0x0040;
  a.target = speed;
  a.rate = 2;
  a.w1375 = hop;
  return a;
}

// The hopper takes off on each frame after a landing and then only, turning
// each time: the directions alternate from take-off to take-off.
TEST_F(HoppingFrames, HopperTurnsAtEveryLandingNatively) {
  const MachineOutcome o = drive(11, kHop, hopper(0x0080, 0x0100, 0x0300), 300);
  const std::vector<TraceRow> t = trace(o, 300);
  int take_offs = 0;
  for (size_t f = 1; f < t.size(); ++f) {
    SCOPED_TRACE(f);
    const bool off = minus(static_cast<uint16_t>(t[f - 1].yspeed - 1)) && (t[f - 1].flags & 0x0001);
    EXPECT_EQ(t[f].w145d, off ? neg16(t[f - 1].w145d) : t[f - 1].w145d);
    if (off) {
      ++take_offs;
      EXPECT_EQ(t[f].anim, 0x00EC);
      EXPECT_GT(t[f].y, t[f - 1].y);
    }
  }
  EXPECT_GE(take_offs, 4);
}

// The walker-hopper walks n frames after each landing (n the low byte of
// its counts), takes off on the next frame and lands again.
TEST_F(HoppingFrames, WalkerHopperAlternatesWalkingAndHoppingNatively) {
  Actor a = hopper(0x0080, 0x0100, 0x0300);
  a.w13e9 = 0x0C10;  // 12 frames the first time, 16 after each landing
  const MachineOutcome o = drive(12, kWalkHop, a, 300);
  const std::vector<TraceRow> t = trace(o, 300);
  // The first frame sets up and walks: the first take-off after 12 walking frames.
  EXPECT_EQ(t[11].phase, 1);
  EXPECT_EQ(t[12].phase, 2);
  int landings = 0;
  for (size_t f = 13; f < t.size(); ++f) {
    if (t[f - 1].phase == 2 && t[f].phase == 1) {
      SCOPED_TRACE(f);
      ++landings;
      EXPECT_EQ(t[f].w13e9, 0x1010);
      for (size_t w = f + 1; w <= f + 16 && w < t.size(); ++w) {
        EXPECT_EQ(t[w].phase, 1);
      }
      if (f + 17 < t.size()) {
        EXPECT_EQ(t[f + 17].phase, 2);
      }
    }
  }
  EXPECT_GE(landings, 3);
}

}  // namespace
