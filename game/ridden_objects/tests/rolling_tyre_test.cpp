// The rolling tyre (types 0x1D, 0x1E): its main's dispatch, the contact
// routine's push and landing tests, the standing, countdown and pushed
// states, the common step with the rolling animation's speed, and the
// movement state with its own landing. Every call runs through the bodies
// and the interpreter on the same machine (which must agree); the effects
// are worked out here from the stated rules and the fixture's boxes.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/tyre_fixture.h"
#include "game/tests/speed_ramp.h"
#include "testsupport/declared_changes.h"

namespace tyre_tests {
namespace {

using namespace wram;

constexpr uint16_t kTop = 0x0120;  // the tyre's top at Y $0100
const std::vector<uint16_t> kCommonCalls = {kTagGravity, kTagSpeedStep, kTagAgeing, kTagTerrain, kTagSpeedCheck};

std::vector<uint16_t> join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RollingTyre : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    scene();
  }
  // A resting tyre (state 0, animation $0118) and both players, the lead
  // under control and out of reach. `patterned`: from work RAM filled with
  // the pattern, with the stubs' answer cells 0 too.
  void scene(uint16_t type = 0x1D, uint16_t state = 0, bool patterned = false) {
    m = Machine{};
    if (patterned) {
      m.fill_with_pattern();
      for (uint32_t cell = 0x7F7FE0; cell <= 0x7F7FE6; cell += 2) m.set(cell, 0);
    }
    tyre(type, state);
    m.set_field(Sprite_Animation, kTyre, 0x0118);
    m.set_field(Sprite_AnimSpeed, kTyre, 0x0100);
    players();
    m.set(Level_StatusFlags, 0x1000);
  }
  // 1.5 v rounded toward minus infinity, 16-bit.
  static uint16_t push_speed(uint16_t v) {
    const int s = static_cast<int16_t>(v);
    return static_cast<uint16_t>(s + (s >> 1));
  }
  // The rolling animation's speed for an X speed: at least $0080 either
  // way, 0 for a stopped tyre.
  static uint16_t rolling_speed(uint16_t v) {
    const int s = static_cast<int16_t>(v);
    if (s == 0) return 0;
    return static_cast<uint16_t>(s > 0 ? std::max(s, 0x0080) : std::min(s, -0x0080));
  }
  // Frames of a rolling tyre with nobody in reach, under the real speed
  // step, until its X speed is `goal`: each frame moves the speed one step
  // of the ramp at `rate` toward the goal, keeps the state and sets the
  // rolling animation's speed from it; a stopped tyre skips the animation
  // step. Returns the frames run.
  int roll_until(uint16_t goal, int rate) {
    int frames = 0;
    while (m.f(Sprite_XSpeed) != goal) {
      if (++frames > 400) {
        ADD_FAILURE() << "the tyre never reached its goal speed";
        break;
      }
      SCOPED_TRACE(testing::Message() << "frame " << frames);
      const uint16_t state = m.f(Sprite_State);
      const uint16_t want = qel_test::ramped(m.f(Sprite_XSpeed), goal, rate);
      frame(kRollMain);
      EXPECT_EQ(m.f(Sprite_XSpeed), want);
      EXPECT_EQ(m.f(Sprite_State), state);
      EXPECT_EQ(m.f(Sprite_AnimSpeed), rolling_speed(want));
      EXPECT_EQ(m.calls(kTagRollStep).size(), want == 0 ? 0u : 1u);
      if (m.f(Sprite_XSpeed) != want) break;
    }
    return frames;
  }
};

struct PushCase {
  const char* what;
  int dx;  // the player's X minus the tyre's
  uint16_t player_speed, tyre_speed;
  bool pushes;
};

// A player that is not falling pushes when its speed and the difference
// to the tyre's both point from it to the tyre (zero counts as rightward).
TEST_F(RollingTyre, PushGivesOneAndAHalfTimesThePlayersSpeed) {
  const PushCase cases[] = {
      {"from the left at $0100", -10, 0x0100, 0x0000, true},
      {"from the right at -3", 10, 0xFFFD, 0x0000, true},
      {"standing at the same X", 0, 0x0000, 0x0000, true},
      {"standing one pixel right of the tyre", 1, 0x0000, 0x0000, false},
      {"from the left, slower than the tyre", -10, 0x0100, 0x0200, false},
      {"from the left, faster than the tyre", -10, 0x0200, 0x0100, true},
      {"from the right, faster leftward", 10, 0xFF00, 0xFF80, true},
      {"from the right moving right", 10, 0x0100, 0x0000, false},
      {"from the left moving left", -10, 0xFF00, 0xF000, false},
      {"$0101 rounds down", -20, 0x0101, 0x0000, true},
      {"-1 rounds down", 24, 0xFFFF, 0x0000, true},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.what);
    scene();
    m.set_field(Sprite_XSpeed, kTyre, c.tyre_speed);
    m.set_field(Sprite_TargetXSpeed, kTyre, 0x0040);
    player_at(kLead, 20, 0x0000, c.dx);
    m.set_field(Sprite_XSpeed, kLead, c.player_speed);
    frame(kRollMain);
    const uint16_t speed = c.pushes ? push_speed(c.player_speed) : c.tyre_speed;
    EXPECT_EQ(m.f(Sprite_XSpeed), speed);
    EXPECT_EQ(m.f(Sprite_TargetXSpeed), c.pushes ? 0 : 0x0040);
    EXPECT_EQ(m.f(Sprite_State), c.pushes ? 3 : 0);
    EXPECT_EQ(m.f(Sprite_Animation), c.pushes ? 0x011A : 0x0118);
    std::vector<uint16_t> want = {kTagHitbox, kTagPlayerTest};
    if (c.pushes) want.push_back(kTagRollStart);
    want = join(want, kCommonCalls);
    // A pushed tyre at speed 0 stops before its animation step.
    if (!(c.pushes && speed == 0)) {
      want.push_back(c.pushes ? kTagRollStep : kTagAnimAdvance);
      want.push_back(kTagWindow);
    }
    EXPECT_EQ(m.tags(), want);
    if (c.pushes) {
      EXPECT_EQ(m.calls(kTagRollStart)[0].a, 0x011A);
    }
  }
  // From the pattern: a push changes only its stated writes.
  scene(0x1D, 0, true);
  m.set_field(Sprite_XSpeed, kTyre, 0x0000);
  m.set_field(Sprite_TargetXSpeed, kTyre, 0x0040);
  m.set_field(Sprite_ContactFlags, kTyre, 0x0000);
  player_at(kLead, 20, 0x0000, -10);
  m.set_field(Sprite_XSpeed, kLead, 0x0100);
  const MachineOutcome p = frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_State), 3);
  // The contact test's: "dp $88 = the player's slot and the two boxes in
  // Hitbox_Current and Hitbox_ScanState".
  qel_test::DeclaredChanges declared{.results = {qel_test::dp_cells(0x88), qel_test::dp_cells(0xA6, 0x14)}};
  // "tyre Sprite_XSpeed := ...; tyre Sprite_TargetXSpeed := 0; Sprite_State := 3",
  // the rolling animation started ($011A) and "$1139,X := the speed".
  for (const uint16_t f : {Sprite_XSpeed, Sprite_TargetXSpeed, Sprite_State, Sprite_Animation, Sprite_AnimSpeed}) {
    declared.results.push_back(qel_test::field_cells(f, kTyre));
  }
  qel_test::expect_declared_changes(h, p, declared);
}

// A push of a tyre already rolling does not restart its animation.
TEST_F(RollingTyre, PushKeepsARunningRollingAnimation) {
  scene(0x1D, 3);
  m.set_field(Sprite_Animation, kTyre, 0x011A);
  player_at(kLead, 20, 0x0000, -12);
  m.set_field(Sprite_XSpeed, kLead, 0x0300);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_XSpeed), 0x0480);
  EXPECT_FALSE(m.called(kTagRollStart));
  EXPECT_EQ(m.f(Sprite_AnimSpeed), 0x0480);
}

// A falling player goes to the push test when its contact bits under the
// type's mask read $0101, else to the landing test.
TEST_F(RollingTyre, FallingPlayerIsPushedOrLandedByItsContactBits) {
  struct Case {
    uint16_t type, flags;
    bool pushes;
  };
  const Case cases[] = {{0x1D, 0x0101, true},  {0x1D, 0x1101, false}, {0x1D, 0x0000, false}, {0x1D, 0x0105, true},
                        {0x1E, 0x0101, true},  {0x1E, 0x1101, true},  {0x1E, 0x0100, false}, {0x1E, 0x3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.flags);
    scene(c.type, 0);
    player_at(kLead, 5, 0xFE00, -10);
    m.set_field(Sprite_XSpeed, kLead, 0x0100);
    m.set_field(Sprite_ContactFlags, kLead, c.flags);
    m.set_field(Sprite_XSpeed, kTyre, 0x0020);
    frame(kRollMain);
    EXPECT_EQ(m.f(Sprite_State), c.pushes ? 3 : 1);
    EXPECT_EQ(m.f(Sprite_XSpeed), c.pushes ? 0x0180 : 0x0000);
    EXPECT_EQ(m.f(Sprite_YPos, kLead), c.pushes ? kTop - 5 : kTop);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), c.pushes ? 0xFE00 : 0xF800);
  }
}

// The landing test: a falling player less than 18 pixels below the top is
// stood on it; the tyre stops and squashes even where the no-landing zones
// keep the player where it is.
TEST_F(RollingTyre, LandingTestTakesLessThanEighteenPixels) {
  struct Case {
    int depth;
    bool zone, lands;
  };
  const Case cases[] = {{17, false, true}, {18, false, false}, {0, false, true}, {9, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << (c.zone ? " in a zone" : ""));
    scene();
    if (c.zone) {
      zones({{0x0000, 0x0300, 0x0500}});
      m.set(Level_Type, 1);
      m.set(Level_Number, kZoneLevel);
    }
    player_at(kLead, c.depth, 0xFC00, 3);
    m.set_field(Sprite_XSpeed, kTyre, 0x0200);
    frame(kRollMain);
    EXPECT_EQ(m.f(Sprite_State), c.lands ? 1 : 0);
    EXPECT_EQ(m.f(Sprite_XSpeed), c.lands ? 0 : 0x0200);
    EXPECT_EQ(m.f(Sprite_Animation), 0x0118);
    const bool stood = c.lands && !c.zone;
    EXPECT_EQ(m.f(Sprite_YPos, kLead), stood ? kTop : 0x0100 + kBoxHeight - c.depth);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), stood ? 0xF800 : 0xFC00);
    EXPECT_EQ(m.calls(kTagAnimStart).size(), c.lands ? 1u : 0u);
  }
}

// The common step: the speed step's selector (0 with all of the tyre's
// bits $1101), then the rolling animation's speed from the X speed: at
// least $0080 either way, 0 stops it before the animation step and the
// window check. Other animations keep their speed.
TEST_F(RollingTyre, CommonStepSetsTheRollingSpeedFromTheXSpeed) {
  struct Case {
    uint16_t anim, xspeed, flags, selector, anim_speed;
  };
  const Case cases[] = {
      {0x011A, 0x0040, 0x1101, 0, 0x0080}, {0x011A, 0x0200, 0x3101, 0, 0x0200}, {0x011A, 0xFFF0, 0x1100, 2, 0xFF80},
      {0x011A, 0xFD00, 0x0101, 2, 0xFD00}, {0x011A, 0x0080, 0x0000, 2, 0x0080}, {0x011A, 0xFF80, 0x1001, 2, 0xFF80},
      {0x011A, 0xFF7F, 0x1101, 0, 0xFF7F}, {0x011A, 0x0000, 0x1101, 0, 0x0000}, {0x0118, 0x0040, 0x1101, 0, 0x0123},
      {0x0119, 0x0000, 0x0000, 2, 0x0123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anim << " " << c.xspeed);
    scene(0x1D, 3);
    m.set_field(Sprite_Animation, kTyre, c.anim);
    m.set_field(Sprite_AnimSpeed, kTyre, 0x0123);
    m.set_field(Sprite_XSpeed, kTyre, c.xspeed);
    m.set_field(Sprite_ContactFlags, kTyre, c.flags);
    call(kRollCommon, {.call_kind = kCallKindJsl});
    EXPECT_EQ(m.f(Sprite_AnimSpeed), c.anim_speed);
    ASSERT_EQ(m.calls(kTagSpeedStep).size(), 1u);
    EXPECT_EQ(m.calls(kTagSpeedStep)[0].a, c.selector);
    EXPECT_EQ(m.calls(kTagSpeedStep)[0].y, kTyre);
    std::vector<uint16_t> want = kCommonCalls;
    if (!(c.anim == 0x011A && c.xspeed == 0)) {
      want.push_back(c.anim == 0x011A ? kTagRollStep : kTagAnimAdvance);
      want.push_back(kTagWindow);
    }
    EXPECT_EQ(m.tags(), want);
  }
}

// A pushed tyre brakes over the frames: the speed step of the common step
// moves its X speed toward the target (0 after a push) plus its extra
// speed $123D by the distance shifted right five times (three with all of
// its contact bits $1101), and takes the goal once that share is 0. The
// pushed state comes through the contact test, which leaves Y on its
// hitbox record; the step works on the tyre all the same.
TEST_F(RollingTyre, PushedTyreBrakesToItsGoalOverFrames) {
  struct Case {
    uint16_t speed, extra, flags;
    int rate;
  };
  const Case cases[] = {
      {0x0300, 0x0000, 0x0000, 2}, {0xFD00, 0x0000, 0x0101, 2}, {0x0300, 0x0000, 0x1101, 0},
      {0xFA00, 0x0000, 0x3101, 0}, {0xFE00, 0x0180, 0x1001, 2}, {0x0400, 0xFE80, 0x1101, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.extra << " " << c.flags);
    scene(0x1D, 3);
    real_speed_step();
    m.set_field(Sprite_Animation, kTyre, 0x011A);
    m.set_field(Sprite_XSpeed, kTyre, c.speed);
    m.set_field(Sprite_ExtraXSpeed, kTyre, c.extra);
    m.set_field(Sprite_ContactFlags, kTyre, c.flags);
    EXPECT_GT(roll_until(c.extra, c.rate), 10);
    EXPECT_EQ(m.f(Sprite_TargetXSpeed), 0);
    EXPECT_EQ(m.f(Sprite_ExtraXSpeed), c.extra);
  }
}

// A stopped tyre in the rolling animation is never removed; once it moves
// the window check runs again.
TEST_F(RollingTyre, StoppedRollingTyreSkipsTheWindowCheck) {
  scene(0x1D, 3);
  m.set_field(Sprite_Animation, kTyre, 0x011A);
  m.set(kOutside, 1);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_Type), 0x1D);
  m.set_field(Sprite_XSpeed, kTyre, 0x0010);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_Type), 0);
}

// The standing state lands a falling player on the tyre without a height
// test and leaves the tyre's own fields; no push.
TEST_F(RollingTyre, StandingStateLandsAFallingPlayerOnly) {
  struct Case {
    int depth;
    uint16_t yspeed;
    bool lands;
  };
  const Case cases[] = {{30, 0xFF00, true}, {2, 0x0000, false}, {2, 0x0100, false}, {-3, 0xFF00, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    scene(0x1D, 1);
    m.set_field(Sprite_XSpeed, kTyre, 0x0030);
    player_at(kLead, c.depth, c.yspeed, -10);
    m.set_field(Sprite_XSpeed, kLead, 0x0400);
    frame(kRollMain);
    EXPECT_EQ(m.f(Sprite_State), 1);
    EXPECT_EQ(m.f(Sprite_XSpeed), 0x0030);
    EXPECT_EQ(m.f(Sprite_Animation), 0x0118);
    EXPECT_EQ(m.f(Sprite_YPos, kLead), c.lands ? kTop : 0x0100 + kBoxHeight - c.depth);
    EXPECT_FALSE(m.called(kTagAnimStart));
    EXPECT_EQ(m.calls(kTagGravity).size(), 1u);
  }
}

// The countdown state: a plain 16-bit decrement, state 3 at 0.
TEST_F(RollingTyre, CountdownStateEndsInThePushedState) {
  scene(0x1D, 2);
  m.set_field(Sprite_Var1375, kTyre, 2);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_Var1375), 1);
  EXPECT_EQ(m.f(Sprite_State), 2);
  EXPECT_EQ(m.tags(), join(kCommonCalls, {kTagAnimAdvance, kTagWindow}));
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_Var1375), 0);
  EXPECT_EQ(m.f(Sprite_State), 3);
  scene(0x1D, 2);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_Var1375), 0xFFFF);
  EXPECT_EQ(m.f(Sprite_State), 2);
}

// The movement state: the numbered routine, the animation speed from the
// Y speed's size (at least $00A0) with animation $0119, the animation
// step, then the landing on contact or else the window check.
TEST_F(RollingTyre, MovementStateRunsItsRoutineAndAnimationSpeed) {
  struct Case {
    uint16_t anim, yspeed, anim_speed;
  };
  const Case cases[] = {{0x0119, 0xFF00, 0x0100}, {0x0119, 0x0050, 0x00A0}, {0x0119, 0xFF90, 0x00A0},
                        {0x0119, 0x00A0, 0x00A0}, {0x0119, 0x0400, 0x0400}, {0x0119, 0x8000, 0x8000},
                        {0x0118, 0xFF00, 0x0123}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.anim << " " << c.yspeed);
    scene(0x1D, 4);
    m.set_field(Sprite_Animation, kTyre, c.anim);
    m.set_field(Sprite_AnimSpeed, kTyre, 0x0123);
    m.set_field(Sprite_YSpeed, kTyre, c.yspeed);
    m.set_field(Sprite_Var152D, kTyre, 0x0042);
    frame(kRollMain);
    EXPECT_EQ(m.f(Sprite_AnimSpeed), c.anim_speed);
    EXPECT_EQ(m.tags(),
              (std::vector<uint16_t>{kTagMovement, kTagAnimAdvance, kTagHitbox, kTagPlayerTest, kTagWindow}));
    EXPECT_EQ(m.calls(kTagMovement)[0].a, 0x0042);
    EXPECT_EQ(m.f(Sprite_State), 4);
  }
}

struct MoveLandCase {
  const char* what;
  uint16_t midpoint;
  int depth;
  uint16_t yspeed, surface;
  bool lands, lifted;
};

// The movement state's landing needs the overlap above the box's centre
// ($0110 here), a falling player and less than 16 pixels below the top;
// a lift that would put the player below the ground under it is undone,
// while the speed $FA00 and contact bit $0010 stay.
TEST_F(RollingTyre, MovementLandingNeedsAllThreeConditions) {
  const MoveLandCase cases[] = {
      {"all three", 0x0118, 6, 0xFE00, 0x0000, true, true},
      {"overlap at the centre", 0x0110, 6, 0xFE00, 0x0000, false, false},
      {"rising", 0x0118, 6, 0x0100, 0x0000, false, false},
      {"standing", 0x0118, 6, 0x0000, 0x0000, false, false},
      {"16 below the top", 0x0118, 16, 0xFE00, 0x0000, false, false},
      {"15 below the top", 0x0118, 15, 0xFE00, 0x0000, true, true},
      {"ground just under the lifted player", 0x0118, 6, 0xFE00, 0x0120, true, true},
      {"ground at the lifted player", 0x0118, 6, 0xFE00, 0x0121, true, false},
      {"ground far above", 0x0118, 6, 0xFE00, 0x0800, true, false},
      {"no ground", 0x0118, 6, 0xFE00, 0xFFFF, true, true},
  };
  for (const MoveLandCase& c : cases) {
    SCOPED_TRACE(c.what);
    scene(0x1D, 4);
    m.set(kMidpoint, c.midpoint);
    m.set(kSurface, c.surface);
    player_at(kLead, c.depth, c.yspeed, 4);
    m.set_field(Sprite_ContactFlags, kLead, 0x0100);
    m.set(0x78, 0x7777);
    const uint16_t y0 = m.f(Sprite_YPos, kLead);
    frame(kRollMain);
    EXPECT_EQ(m.f(Sprite_YPos, kLead), c.lifted ? kTop : y0);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), c.lands ? 0xFA00 : c.yspeed);
    EXPECT_EQ(m.f(Sprite_ContactFlags, kLead), c.lands ? 0x0110 : 0x0100);
    EXPECT_EQ(m(Level_StatusFlags), c.lands ? 0x1008 : 0x1000);
    EXPECT_EQ(m(Sprite_CurrentSlot), kTyre);
    EXPECT_EQ(m.f(Sprite_State), 4);
    EXPECT_EQ(m.f(Sprite_Animation), 0x0118);
    EXPECT_FALSE(m.called(kTagAnimStart));
    EXPECT_FALSE(m.called(kTagWindow));
    const std::vector<LoggedCall> probe = m.calls(kTagSurface);
    ASSERT_EQ(probe.size(), c.lands ? 1u : 0u);
    if (c.lands) {
      EXPECT_EQ(probe[0].x, kLead);
      EXPECT_EQ(m(0x76), y0);
      EXPECT_EQ(m(0x78), static_cast<uint16_t>(c.surface - kTop - 1));
    }
  }
  // Another animation is replaced by $0118.
  scene(0x1D, 4);
  m.set_field(Sprite_Animation, kTyre, 0x0119);
  m.set(kMidpoint, 0x0118);
  player_at(kLead, 6, 0xFE00);
  frame(kRollMain);
  ASSERT_EQ(m.calls(kTagAnimStart).size(), 1u);
  EXPECT_EQ(m.calls(kTagAnimStart)[0].a, 0x0118);
}

// Done when: rolling tyres roll when pushed and let a falling player land
// on them natively. A player walking into a resting tyre pushes it (state
// 3, rolling animation); the tyre rolls on while the player walks off,
// braked by the real speed step until it stops; a player then falls onto it and stands on it (state 1, X speed
// 0, animation $0118), and a tyre in the movement state lets a falling
// player land. Every frame runs through the main's body and the handlers'
// bodies and agrees with the interpreter.
TEST_F(RollingTyre, PushRollAndLandRunNatively) {
  real_speed_step();
  player_at(kLead, 20, 0x0000, -20);
  m.set_field(Sprite_XSpeed, kLead, 0x0200);
  frame(kRollMain);
  // The push gives $0300, which the frame's speed step already brakes.
  const uint16_t pushed = qel_test::ramped(0x0300, 0, 2);
  EXPECT_EQ(m.f(Sprite_State), 3);
  EXPECT_EQ(m.f(Sprite_XSpeed), pushed);
  EXPECT_EQ(m.f(Sprite_Animation), 0x011A);
  EXPECT_EQ(m.f(Sprite_AnimSpeed), pushed);
  m.set_field(Sprite_XPos, kLead, 0x0100);
  roll_until(0, 2);
  player_at(kLead, 4, 0xFC00, 6);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_State), 1);
  EXPECT_EQ(m.f(Sprite_XSpeed), 0);
  EXPECT_EQ(m.f(Sprite_Animation), 0x0118);
  EXPECT_EQ(m.f(Sprite_YPos, kLead), kTop);
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0xF800);

  scene(0x1D, 4);
  m.set(kMidpoint, 0x011C);
  player_at(kLead, 8, 0xFC00);
  frame(kRollMain);
  EXPECT_EQ(m.f(Sprite_YPos, kLead), kTop);
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0xFA00);
}

// A state table word that names none of the five handlers is run by the
// interpreter, with X = state x 2 and Y = the slot.
TEST_F(RollingTyre, UnknownHandlerRunsInTheInterpreter) {
  h.place(qel_test::words_source(kRollStates, {0xDE5E, 0xDF04, 0xDF1A, 0xF800, 0xDFAB}));
  place_logging_handler(h);
  scene(0x1D, 3);
  frame(kRollMain);
  expect_only_the_logging_handler(3);
}

TEST_F(RollingTyre, DeadlineCutsEndAsTheWholeRun) {
  player_at(kLead, 20, 0x0000, -20);
  m.set_field(Sprite_XSpeed, kLead, 0x0200);
  EXPECT_TRUE(has(cut(kRollMain, {.x = 0x1D, .call_kind = kCallKindJsl}), kRollMain));
  player_at(kLead, 4, 0xFC00, 6);
  cut(kRollMain, {.x = 0x1D, .call_kind = kCallKindJsl});
  scene(0x1D, 4);
  m.set(kMidpoint, 0x011C);
  player_at(kLead, 8, 0xFC00);
  cut_handler(kRollMoving);
  scene(0x1D, 2);
  m.set_field(Sprite_Var1375, kTyre, 1);
  cut_handler(kRollCount);
  scene(0x1D, 3);
  m.set_field(Sprite_Animation, kTyre, 0x011A);
  m.set_field(Sprite_XSpeed, kTyre, 0xFF00);
  cut_handler(kRollPushed);
}

}  // namespace
}  // namespace tyre_tests
