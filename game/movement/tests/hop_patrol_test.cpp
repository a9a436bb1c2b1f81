// The short movement entries, the falling steps and the hop that turns at
// every landing: each against the interpreter on the listing's bytes (one
// frame, frame deadlines, 300 frames of a synthetic actor), and the stated
// effects against a model of the stated steps.
#include "game/movement/tests/motion_fixture.h"

namespace {

using namespace motion_test;

constexpr uint32_t kEmpty[] = {0xBFF65D, 0xBFF65E, 0xBFF65F, 0xBFF660};
constexpr uint32_t kFall = 0xBFF661, kFallTerrain = 0xBFF66C, kHop = 0xBFF78C, kHopSetUp = 0xBFF798,
                   kHopStep = 0xBFF7A9;

void fall_frame(Actor& a) {
  gravity(a, 0xFF90);
  ease_x(a);
  move(a);
}
void fall_terrain_frame(Actor& a) {
  gravity(a, 0xFF90);
  ease_x(a);
  age_contacts(a);
  terrain(a);
}
void hop_frame(Actor& a) {
  if (a.phase == 0) {
    a.w145d = a.target;
    a.phase = u16(a.phase + 1);
    a.w14f9 = a.y;
    return;
  }
  const bool rising = !neg(u16(a.yspeed - 1));
  const bool above = neg(u16(a.w14f9 - a.y));
  if (!rising && !above) {
    a.y = a.w14f9;
    a.w145d = u16(-a.w145d);
    a.target = a.xspeed = a.w145d;
    a.yspeed = a.w1375;
  }
  gravity(a, 0xFFD0);
  move(a);
}

Actor some_actor() {
  Actor a;
  a.x = 0x0240;
  a.y = 0x0180;
  a.xsub = 0x1200;
  a.ysub = 0x3400;
  a.xspeed = 0x0123;
  a.yspeed = 0xFE80;
  a.target = 0x0300;
  a.contact = 0x0105;
  a.w1375 = 0x0500;
  a.w145d = 0xABCD;
  a.w14f9 = 0x0190;
  a.rate = 2;
  a.extra = 0x0010;
  return a;
}

class HopPatrolTest : public MotionTest {
 protected:
  static void expect_actor(const MachineOutcome& o, const Actor& a) {
    motion_test::expect_fields(
        o, a, {kXPos, kYPos, kXSub, kYSub, kXSpeed, kYSpeed, kTarget, kPhase, kContact, kW145D, kW14F9, kW1375});
  }
};

// The four empty entries return at once: no field of the actor changes,
// and X and Y come back as the dispatch gave them.
TEST_F(HopPatrolTest, EmptyEntriesChangeNothing) {
  const Actor a = some_actor();
  for (uint32_t entry : kEmpty) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const MachineOutcome o = run(entry, [a] { put(a); }, 7);
    expect_actor(o, a);
    EXPECT_EQ(o.x, 14);
    EXPECT_EQ(o.y, kSlot);
    expect_from_pattern(entry, a, a, {}, {}, 7);  // "return at once"
    cuts(entry, [a] { put(a); }, 200);
  }
}

// The falling steps: gravity -$70 held at -$800, the speed eased toward the
// target plus the offset at the actor's rate, then the move; the terrain
// form ages the contacts and lands the actor or stops it at a wall.
TEST_F(HopPatrolTest, FallingStepsAsStated) {
  struct Case {
    uint16_t yspeed, xspeed, target, rate;
    int16_t floor, wall_right;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0x0200, 0, -0x7000, 0x7000}, {0xF820, 0x0100, 0xFF00, 3, -0x7000, 0x7000},
      {0xF800, 0x0400, 0x0400, 8, -0x7000, 0x7000}, {0xFF00, 0x0080, 0x0300, 7, 0x0180, 0x7000},  // lands
      {0x0300, 0x0300, 0x0300, 6, -0x7000, 0x0242},                                                // wall
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "y speed " << k.yspeed << " rate " << k.rate);
    Actor a = some_actor();
    a.yspeed = k.yspeed;
    a.xspeed = k.xspeed;
    a.target = k.target;
    a.rate = k.rate;
    a.floor = k.floor;
    a.wall_right = k.wall_right;
    const MachineOutcome plain = run(kFall, [a] { put(a); });
    Actor m = a;
    fall_frame(m);
    expect_actor(plain, m);
    EXPECT_EQ(field(plain, kContact), a.contact);  // no terrain: the contacts stay
    expect_from_pattern(kFall, a, m, {kVelocityScratch, kEasingScratch});

    const MachineOutcome terrain_form = run(kFallTerrain, [a] { put(a); });
    Actor t = a;
    fall_terrain_frame(t);
    expect_actor(terrain_form, t);
    EXPECT_EQ(terrain_form.x, kSlot);
    expect_from_pattern(kFallTerrain, a, t, {kVelocityScratch, kEasingScratch, kAgeingScratch});
  }
}

// The hop set-up records the speed and the start height and moves nothing.
TEST_F(HopPatrolTest, SetUpRecordsWithoutMoving) {
  Actor a = some_actor();
  const MachineOutcome o = run(kHop, [a] { put(a); });
  EXPECT_EQ(field(o, kW145D), 0x0300);
  EXPECT_EQ(field(o, kW14F9), 0x0180);
  EXPECT_EQ(field(o, kPhase), 1);
  EXPECT_EQ(field(o, kXPos), a.x);
  EXPECT_EQ(field(o, kYPos), a.y);
  EXPECT_EQ(field(o, kXSpeed), a.xspeed);
  EXPECT_EQ(field(o, kYSpeed), a.yspeed);
  EXPECT_EQ(o.x, kSlot);
  EXPECT_EQ(o.y, kSlot);
  Actor want = a;
  hop_frame(want);
  expect_from_pattern(kHop, a, want);
}

// The hop step: landings on and below the start height (snapped up, the
// speed negated, launched again), no landing while rising or above, and
// light gravity with the move in every case.
TEST_F(HopPatrolTest, HopStepLandsAndTurns) {
  struct Case {
    uint16_t y, yspeed, xspeed;
    bool lands;
  };
  const Case cases[] = {
      {0x0190, 0x0000, 0x0000, true},   // resting on the start height: lands at once
      {0x0185, 0xFC00, 0x0200, true},   // below it while falling: snapped up
      {0x0190, 0xFFFF, 0x0200, true},   // on it, moving down
      {0x0191, 0xFC00, 0x0200, false},  // above it
      {0x0100, 0x0001, 0x0200, false},  // rising, even below the start height
      {0x0190, 0x8000, 0x0200, false},  // Y speed $8000: less 1 it is $7FFF, taken as rising
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "y " << k.y << " speed " << k.yspeed);
    Actor a = some_actor();
    a.phase = 1;
    a.y = k.y;
    a.yspeed = k.yspeed;
    a.xspeed = k.xspeed;
    a.w145d = 0x0180;
    a.ysub = 0;
    const MachineOutcome o = run(kHop, [a] { put(a); });
    Actor m = a;
    hop_frame(m);
    expect_actor(o, m);
    if (k.lands) {
      // Stated directly: the negated speed everywhere, the launch speed
      // less light gravity, the start height plus that speed's move.
      EXPECT_EQ(field(o, kW145D), 0xFE80);
      EXPECT_EQ(field(o, kTarget), 0xFE80);
      EXPECT_EQ(field(o, kXSpeed), 0xFE80);
      EXPECT_EQ(field(o, kYSpeed), 0x0500 - 0x30);
      EXPECT_EQ(field(o, kYPos), 0x0190 + 0x04);
    } else {
      EXPECT_EQ(field(o, kW145D), 0x0180);
    }
    expect_from_pattern(kHop, a, m, {kVelocityScratch});
  }
}

// 300 frames of the hop (starting on the ground and in the air), of both
// falling steps (the terrain form landing and meeting a wall) and of two
// empty entries (the actor stays as it was), through the
// bodies and the interpreter alike, every frame as stated.
TEST_F(HopPatrolTest, ThreeHundredFramesAsStated) {
  struct Case {
    uint32_t entry;
    uint16_t yspeed, xspeed;
    int16_t floor;
  };
  const Case cases[] = {
      {kHop, 0x0000, 0x0000, -0x7000},  {kHop, 0x0380, 0xFF40, -0x7000},    {kFall, 0x0400, 0x0000, -0x7000},
      {kFallTerrain, 0x0400, 0x0000, 0x0100}, {kEmpty[0], 0x0400, 0x0100, 0x0100},
      {kEmpty[3], 0x0400, 0x0100, 0x0100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "entry " << k.entry);
    Actor a = some_actor();
    a.phase = 0;
    a.yspeed = k.yspeed;
    a.xspeed = k.xspeed;
    a.target = 0x0140;
    a.w1375 = 0x0480;
    a.floor = k.floor;
    a.wall_right = 0x0400;
    a.rate = 1;
    a.extra = 0;
    const MachineOutcome o = drive(k.entry, 3, 300, [a] { put(a); });
    for (int f = 0; f < 300; ++f) {
      if (k.entry == kHop) {
        hop_frame(a);
      } else if (k.entry == kFall) {
        fall_frame(a);
      } else if (k.entry == kFallTerrain) {
        fall_terrain_frame(a);
      }  // an empty entry changes nothing
      expect_logged(o, f, a);
      if (HasFailure()) return;
    }
  }
}

// Frame deadlines anywhere in the falling steps and the hop end as the
// whole call does.
TEST_F(HopPatrolTest, DeadlineCutsEndAsTheWholeCall) {
  Actor a = some_actor();
  a.floor = 0x0170;
  for (uint32_t entry : {kFall, kFallTerrain, kHop, kHopSetUp}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] { put(a); }, 1600, 32);
  }
  a.phase = 1;
  a.y = 0x0185;
  for (uint32_t entry : {kHop, kHopStep}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] { put(a); }, 1600, 32);
  }
}

}  // namespace
