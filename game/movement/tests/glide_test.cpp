// The glide, the falls, the plain move and the waiting walker: each against
// the interpreter on the listing's bytes (one frame, frame deadlines, 300
// frames of a synthetic actor), and the stated effects against a model of
// the stated steps: the medium gravity's limit, the glide's first frame,
// the walker's wait and its turns after a wall.
#include "game/movement/tests/motion_fixture.h"

namespace {

using namespace motion_test;

constexpr uint32_t kGlide = 0xBFF900, kMediumFall = 0xBFF919, kMove = 0xBFF964, kWalk = 0xBFF967,
                   kFallTerrain = 0xBFFA20;

void glide_frame(Actor& a) {
  if (a.phase == 0) {
    a.xspeed = a.target;
    a.w145d = a.target;
    a.phase = u16(a.phase + 1);
  }
  move(a);
}
void medium_fall_frame(Actor& a) {
  uint16_t v = u16(a.yspeed + 0xFFB0);
  if (neg(v) && v < 0xF800) v = 0xF800;
  a.yspeed = v;
  ease_x(a);
  move(a);
}
void fall_terrain_frame(Actor& a) {
  gravity(a, 0xFF90);
  age_contacts(a);
  terrain(a);
}
void walk_frame(Actor& a) {
  if (a.phase == 0) {
    a.w145d = a.target;
    a.phase = u16(a.phase + 1);
  }
  if (a.w1491 != 0) {
    a.w1491 = u16(a.w1491 - 1);
    return;
  }
  if (a.contact & 0x0002) {
    a.w145d = u16(-a.w145d);
    a.target = a.w145d;
  }
  gravity(a, 0xFF90);
  ease_x(a);
  age_contacts(a);
  terrain(a);
}
void frame(uint32_t entry, Actor& a) {
  switch (entry) {
    case kGlide: glide_frame(a); break;
    case kMediumFall: medium_fall_frame(a); break;
    case kMove: move(a); break;
    case kWalk: walk_frame(a); break;
    default: fall_terrain_frame(a); break;
  }
}

Actor walker() {
  Actor a;
  a.x = 0x0200;
  a.y = 0x0100;
  a.xsub = 0x2200;
  a.ysub = 0x4400;
  a.xspeed = 0x0040;
  a.yspeed = 0x0000;
  a.target = 0x0180;
  a.rate = 1;
  a.floor = 0x0100;
  a.wall_left = 0x01C0;
  a.wall_right = 0x0280;
  return a;
}

class GlideTest : public MotionTest {
 protected:
  static void expect_actor(const MachineOutcome& o, const Actor& a) {
    expect_fields(o, a, {kXPos, kYPos, kXSub, kYSub, kXSpeed, kYSpeed, kTarget, kPhase, kContact, kW145D, kW1491});
  }
};

// The medium fall's vertical speed: the stated values, and the horizontal
// easing and the move after it.
TEST_F(GlideTest, MediumFallLimit) {
  struct Case {
    uint16_t before, after;
  };
  const Case cases[] = {{0xF830, 0xF800}, {0xF850, 0xF800}, {0xF800, 0xF800}, {0x0000, 0xFFB0},
                        {0x0030, 0xFFE0}, {0x7FFF, 0x7FAF}, {0xF851, 0xF801},
                        {0x8000, 0x7FB0}};  // the sum wraps to a positive speed: no limit
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.before);
    Actor a = walker();
    a.yspeed = k.before;
    const Actor start = a;
    const MachineOutcome o = run(kMediumFall, [a] { put(a); });
    EXPECT_EQ(field(o, kYSpeed), k.after);
    medium_fall_frame(a);
    expect_actor(o, a);
    EXPECT_EQ(o.x, kSlot);
    expect_from_pattern(kMediumFall, start, a, {kVelocityScratch, kEasingScratch});
  }
}

// The glide's first frame copies the target into the speed and the copy,
// and already moves by it; later frames only move; the vertical speed is
// the actor's own.
TEST_F(GlideTest, GlideFirstAndLaterFrames) {
  for (uint16_t phase : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "phase " << phase);
    Actor a = walker();
    a.phase = phase;
    a.yspeed = 0x0120;
    const Actor start = a;
    const MachineOutcome o = run(kGlide, [a] { put(a); });
    EXPECT_EQ(field(o, kXSpeed), phase == 0 ? 0x0180 : 0x0040);
    EXPECT_EQ(field(o, kXPos), phase == 0 ? 0x0201 : 0x0200);
    EXPECT_EQ(field(o, kYSpeed), 0x0120);
    glide_frame(a);
    expect_actor(o, a);
    EXPECT_EQ(o.x, kSlot);
    expect_from_pattern(kGlide, start, a, {kVelocityScratch});
  }
  // The plain move: only the speeds, nothing else.
  Actor a = walker();
  const Actor start = a;
  const MachineOutcome o = run(kMove, [a] { put(a); });
  move(a);
  expect_actor(o, a);
  expect_from_pattern(kMove, start, a, {kVelocityScratch});
}

// The walker waits while its counter is not 0 (no move, no gravity, even
// in the air), then walks; a wall contact of the previous frame negates
// the walking speed into the target, on every such frame; a target of 0
// stays 0.
TEST_F(GlideTest, WalkWaitsThenTurnsAfterWalls) {
  struct Case {
    uint16_t phase, wait, contact, target, w145d;
  };
  const Case cases[] = {
      {0, 3, 0x0000, 0x0180, 0x0000}, {1, 1, 0x0002, 0x0180, 0x0100}, {1, 0, 0x0002, 0x0000, 0x0100},
      {1, 0, 0x0102, 0x0000, 0xFF00}, {1, 0, 0x0100, 0x0180, 0x0180}, {0, 0, 0x0000, 0x0000, 0x1234},
      {1, 0, 0x0002, 0x0000, 0x0000},  // a walking speed of 0 stays 0 after a turn
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "wait " << k.wait << " contact " << k.contact);
    Actor a = walker();
    a.y = 0x0180;  // in the air
    a.phase = k.phase;
    a.w1491 = k.wait;
    a.contact = k.contact;
    a.target = k.target;
    a.w145d = k.w145d;
    const Actor start = a;
    const MachineOutcome o = run(kWalk, [a] { put(a); });
    if (k.wait != 0) {
      EXPECT_EQ(field(o, kW1491), k.wait - 1);
      EXPECT_EQ(field(o, kYPos), 0x0180);
      EXPECT_EQ(field(o, kYSpeed), 0);
      EXPECT_EQ(field(o, kXPos), 0x0200);
    } else if (k.contact & 2) {
      EXPECT_EQ(field(o, kW145D), u16(-k.w145d));
      EXPECT_EQ(field(o, kTarget), u16(-k.w145d));
    }
    walk_frame(a);
    expect_actor(o, a);
    EXPECT_EQ(o.x, kSlot);
    expect_from_pattern(kWalk, start, a, {kVelocityScratch, kEasingScratch, kAgeingScratch});
  }
}

// A walker with a wait of 3 stands three frames (2, 1, 0 left) and walks
// from the fourth; it turns at both walls and keeps walking.
TEST_F(GlideTest, WalkerWaitsThreeFramesThenPatrolsBetweenWalls) {
  Actor a = walker();
  a.w1491 = 3;
  const MachineOutcome o = drive(kWalk, 0x1D, 300, [a] { put(a); });
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(logged(o, f, 12), 2 - f);
    EXPECT_EQ(logged(o, f, 0), 0x0200);
  }
  EXPECT_NE(logged(o, 3, 4), 0x0040);  // the fourth frame eases the speed
  int turns = 0;
  for (int f = 1; f < 300; ++f) {
    if (logged(o, f, 11) != logged(o, f - 1, 11)) ++turns;
  }
  EXPECT_GE(turns, 2);
}

// 300 frames of each routine through the bodies and the interpreter alike,
// every frame as stated.
TEST_F(GlideTest, ThreeHundredFramesAsStated) {
  for (uint32_t entry : {kGlide, kMediumFall, kMove, kWalk, kFallTerrain}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    Actor a = walker();
    a.y = 0x0180;
    a.yspeed = 0x0200;
    a.w1491 = entry == kWalk ? 5 : 0;
    a.rate = 3;
    a.extra = entry == kMediumFall ? 0xFFC0 : 0;
    const MachineOutcome o = drive(entry, 0x20, 300, [a] { put(a); });
    for (int f = 0; f < 300; ++f) {
      frame(entry, a);
      expect_logged(o, f, a);
      if (HasFailure()) return;
    }
  }
}

// Frame deadlines anywhere in the five routines end as the whole call does.
TEST_F(GlideTest, DeadlineCutsEndAsTheWholeCall) {
  Actor a = walker();
  a.contact = 0x0002;
  for (uint32_t entry : {kGlide, kMediumFall, kMove, kWalk, kFallTerrain}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, [a] { put(a); }, 1600, 32);
  }
  a.w1491 = 2;
  cuts(kWalk, [a] { put(a); }, 400, 16);
}

}  // namespace
