// The Plodrin and the hat's terrain step: every frame runs through the
// bodies and the interpreter from the same machine (they must agree); the
// effects are checked against the values and call orders the behaviour
// states.
#include "game/enemies/tests/jawlet_plodrin_fixture.h"

namespace {

using namespace jawlet_plodrin_test;

constexpr uint32_t kMain = 0xBFEFBE, kHatStep = 0xBFEFB5;
constexpr uint16_t kSlot = 0x0014, kHitter = 0x0006;
// States by the table the tests place: 0 walking, 1 defeated, 2 stop,
// 3 light gravity, 4 braking (a defeat writes 1, a knock 4, the stop
// routine adds one).
constexpr uint16_t kWalking = 0, kDefeated = 1, kStop = 2, kLight = 3, kBraking = 4;

class PlodrinTest : public JawletPlodrinFixtureTest {
 protected:
  void SetUp() override {
    JawletPlodrinFixtureTest::SetUp();
    table(0xBFEFC9, {0xEFD3, 0xEFE7, 0xEFF6, 0xF005, 0xF01F});
  }
  void plodrin(uint16_t state) {
    put_actor({kSlot, 0x2F, state, 0x0200, 0x0100, 0x0003});
    m.set_field(wram::Sprite_XSpeed, kSlot, 0x0080);
    m.set_field(wram::Sprite_TargetXSpeed, kSlot, 0x0180);
    m.set_field(wram::Sprite_Var145D, kSlot, 0x0180);
    m.set_field(wram::Sprite_YSpeed, kSlot, 0x0000);
    m.set_field(wram::Sprite_Var109D, kSlot, 0x00F7);
    m.set_field(wram::Sprite_Var1491, kSlot, 0x1111);
    m.set_field(wram::Sprite_CurrentOamZ, kSlot, 0x0050);
    m.set_field(wram::Sprite_Type, kHitter, 0x0001);
  }
};

// A hit is taken after moving and animating when walking, first in the
// light-gravity and braking states; nothing runs after it (no touch, no
// keep-alive). 4 knocks it, any other non-zero event defeats it; the
// defeat sound by type is asked for in both outcomes, effect 71 only on a
// defeat.
TEST_F(PlodrinTest, HitOutcomeKnocksOnFourAndDefeatsOnAnyOtherEvent) {
  struct Case {
    uint16_t event, hitter_attr;
  };
  const Case cases[] = {{0x0004, 0x0000}, {0x0004, 0x4000}, {0x0004, 0xBFFF}, {0x0001, 0x4000},
                        {0x0020, 0x0000}, {0x0002, 0x0000}, {0x8000, 0x0000}};
  for (const uint16_t state : {kWalking, kLight, kBraking}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(hex4(state) + " " + hex4(k.event) + " " + hex4(k.hitter_attr));
      SetUp();
      plodrin(state);
      m.set_field(wram::Sprite_HitEvent, kSlot, k.event);
      m.set_field(wram::Sprite_Var15C9, kSlot, kHitter);
      m.set_field(wram::Sprite_OamAttr, kHitter, k.hitter_attr);
      player_at(0x0200, 0x0100);  // overlapping: not hurt on a hit frame
      run_frame(h, m, kMain, kSlot);
      std::vector<uint16_t> want;
      if (state == kWalking) want = {kTagGravity, kTagSpeedStep, kTagCycleFlags, kTagTerrain, kTagAnim};
      const bool knock = k.event == 4;
      want.push_back(kTagAnimStart);
      if (!knock) want.push_back(kTagSfx);
      want.push_back(kTagDefeatSfx);
      EXPECT_EQ(m.tags(), want);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
      EXPECT_EQ(player_hit(), 0);
      const uint16_t target_before = state == kWalking ? 0x0180 : 0x0180;
      if (knock) {
        EXPECT_EQ(m.value_of(kTagAnimStart), 0x013C);
        EXPECT_EQ(f(wram::Sprite_State, kSlot), 4);
        EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0400);
        EXPECT_EQ(f(wram::Sprite_XSpeed, kSlot), (k.hitter_attr & 0x4000) ? 0xFC00 : 0x0400);
        EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kSlot), 0);
        EXPECT_EQ(f(wram::Sprite_Var1491, kSlot), target_before);
        EXPECT_EQ(f(wram::Sprite_Var109D, kSlot), 0x00F4);
        EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0x0003);
        EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kSlot), 0x0050);
      } else {
        EXPECT_EQ(m.value_of(kTagAnimStart), 0x013A);
        EXPECT_EQ(m.value_of(kTagSfx), 71);
        EXPECT_EQ(f(wram::Sprite_State, kSlot), 1);
        EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0);
        EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0600);
        EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kSlot), 0x00F4);
        EXPECT_EQ(f(wram::Sprite_Var1491, kSlot), 0x1111);
        EXPECT_EQ(f(wram::Sprite_Var109D, kSlot), 0x00F7);
      }
    }
  }
}

// Walking: the walking speed is negated and made the target in every frame
// that starts with contact bit 1 set; with it clear the target stays.
TEST_F(PlodrinTest, WalkingPlodrinTurnsAtWallsAndTouchesWithTheStompCheck) {
  struct Case {
    uint16_t flags, walk, target;
    bool turns;
  };
  const Case cases[] = {{0x0002, 0x0180, 0x0180, true},  {0x0103, 0xFE80, 0x0000, true},
                        {0x0001, 0x0180, 0x0080, false}, {0x0200, 0x0180, 0x0080, false},
                        {0x0002, 0x0000, 0x0040, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.flags) + " " + hex4(k.walk));
    SetUp();
    patterned();
    plodrin(kWalking);
    m.set_field(wram::Sprite_ContactFlags, kSlot, k.flags);
    m.set_field(wram::Sprite_Var145D, kSlot, k.walk);
    m.set_field(wram::Sprite_TargetXSpeed, kSlot, k.target);
    m.set_field(wram::Sprite_HitEvent, kSlot, 0);
    player_at(0x0208, 0x0100);
    // Nothing changes but the walking and target speeds, and what the
    // gravity, speed step, contact ageing, terrain and touch stand-ins write.
    std::vector<qel_test::Cells> walked = joined(moved(kSlot), touched());
    for (const uint16_t base : {wram::Sprite_Var145D, wram::Sprite_TargetXSpeed, wram::Sprite_XSpeed,
                                wram::Sprite_ContactFlags}) {
      walked.push_back(qel_test::field_cells(base, kSlot));
    }
    qel_test::expect_declared_changes(h, run_frame(h, m, kMain, kSlot), {.results = walked});
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagGravity, kTagSpeedStep, kTagCycleFlags, kTagTerrain, kTagAnim,
                                               kTagStompTouch, kTagOutcome, kTagKeepAliveNarrow}));
    EXPECT_EQ(m.value_of(kTagSpeedStep), 1);
    const uint16_t walk = k.turns ? static_cast<uint16_t>(-k.walk) : k.walk;
    EXPECT_EQ(f(wram::Sprite_Var145D, kSlot), walk);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kSlot), k.turns ? walk : k.target);
    EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0xFF90);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), kWalking);
    EXPECT_EQ(player_hit(), 1);
  }
}

TEST_F(PlodrinTest, OtherStatesRunTheirStatedSteps) {
  struct Case {
    uint16_t state;
    std::vector<uint16_t> tags;
    uint16_t yspeed, xspeed;
  };
  const std::vector<Case> cases = {
      // Light gravity: no speed step; the touch test with the stomp check.
      {kLight,
       {kTagLightGravity, kTagCycleFlags, kTagTerrain, kTagAnim, kTagStompTouch, kTagOutcome, kTagKeepAlive},
       0xFFD0, 0x0080},
      // Braking: the speed step, no touch test even when overlapping.
      {kBraking, {kTagGravity, kTagSpeedStep, kTagCycleFlags, kTagTerrain, kTagAnim, kTagKeepAlive}, 0xFF90, 0x0180},
      // Defeated: movement routine 100, no hit and no touch.
      {kDefeated, {kTagMove, kTagAnim, kTagWindow}, 0xFF90, 0x0080},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    SetUp();
    plodrin(k.state);
    player_at(0x0200, 0x0100);
    run_frame(h, m, kMain, kSlot);
    EXPECT_EQ(m.tags(), k.tags);
    if (k.state == kDefeated) {
      EXPECT_EQ(m.value_of(kTagMove), 0x0064);
    }
    if (k.state == kBraking) {
      EXPECT_EQ(m.value_of(kTagSpeedStep), 1);
    }
    EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), k.yspeed);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kSlot), k.xspeed);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), k.state);
    EXPECT_EQ(player_hit(), k.state == kLight ? 1 : 0);
  }
}

// The stop routine: $145D := target, the state one higher, the target 0;
// nothing moves, animates or is called, and a pending event stays.
TEST_F(PlodrinTest, StopStateSavesTheTargetSpeedAndAdvancesTheState) {
  plodrin(kStop);
  m.set_field(wram::Sprite_TargetXSpeed, kSlot, 0xFE40);
  m.set_field(wram::Sprite_HitEvent, kSlot, 0x0001);
  run_frame(h, m, kMain, kSlot);
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(f(wram::Sprite_Var145D, kSlot), 0xFE40);
  EXPECT_EQ(f(wram::Sprite_State, kSlot), kStop + 1);
  EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kSlot), 0);
  EXPECT_EQ(f(wram::Sprite_XSpeed, kSlot), 0x0080);
  EXPECT_EQ(f(wram::Sprite_XPos, kSlot), 0x0200);
  EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0x0001);
}

// The hat's step moves the hat in the slot its main left in Y: the terrain
// routine is reached with X = that slot, then the animation step.
TEST_F(PlodrinTest, HatStepTakesTheSlotFromY) {
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBFFB7F, .near = true, .logs = {qel_test::kLogA, qel_test::kLogX}}});
  put_actor({kSlot, 0x07, 2, 0x0200, 0x0100});
  run_frame(h, m, kHatStep, kSlot, kSlot);
  const std::vector<qel_test::Call> calls = m.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tag, kTagTerrain);
  EXPECT_EQ(calls[0].words.at(1), kSlot);  // X at the terrain routine
  EXPECT_EQ(calls[1].tag, kTagAnim);
  EXPECT_EQ(f(wram::Sprite_State, kSlot), 2);
}

TEST_F(PlodrinTest, MainJumpsThroughItsTableAsRead) {
  table(0xBFEFC9, {0xEFD3, 0xEFE7, 0xFE80, 0xF005, 0xF01F});
  plodrin(kStop);
  run_frame(h, m, kMain, kSlot);
  EXPECT_EQ(m.log(), (std::vector<Call>{{kTagStray, kSlot, kSlot}}));
  EXPECT_EQ(f(wram::Sprite_State, kSlot), kStop);
}

TEST_F(PlodrinTest, PlodrinAndHatCutsAtTheDeadlineEndAsTheWholeRun) {
  struct Case {
    uint16_t state, event;
    std::vector<uint32_t> points;
  };
  const std::vector<Case> cases = {
      {kWalking, 0, {kMain, 0xBFEFD3, 0xBFF0BA, 0xBFF03C}},
      {kWalking, 4, {kMain, 0xBFEFD3, 0xBFF0BA, 0xBFF03C, 0xBFEFE6}},
      {kDefeated, 0, {kMain, 0xBFEFE7}},
      {kStop, 0, {kMain, 0xBFEFF6}},
      {kLight, 0, {kMain, 0xBFF005, 0xBFF03C}},
      {kLight, 1, {kMain, 0xBFF005, 0xBFF03C, 0xBFEFE6}},
      {kBraking, 0, {kMain, 0xBFF01F, 0xBFF03C}},
      {kBraking, 0x20, {kMain, 0xBFF01F, 0xBFF03C, 0xBFEFE6}},
  };
  const std::vector<uint32_t> known = {kHatStep, kMain,    0xBFEFD3, 0xBFEFE6, 0xBFEFE7,
                                       0xBFEFF6, 0xBFF005, 0xBFF01F, 0xBFF03C, 0xBFF0BA};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.state) + " " + hex4(k.event));
    SetUp();
    plodrin(k.state);
    m.set_field(wram::Sprite_HitEvent, kSlot, k.event);
    m.set_field(wram::Sprite_Var15C9, kSlot, kHitter);
    m.set_field(wram::Sprite_ContactFlags, kSlot, 0x0002);
    player_at(0x0200, 0x0100);
    const std::vector<uint32_t> yields = cut_frame(h, m, kMain, kSlot);
    for (const uint32_t p : k.points) EXPECT_TRUE(has(yields, p)) << hex4(p);
    for (const uint32_t y : yields) {
      if (y >= kHatStep && y < 0xBFF0E3) {
        EXPECT_TRUE(has(known, y)) << hex4(y);
      }
    }
  }
  SetUp();
  put_actor({kSlot, 0x07, 2, 0x0200, 0x0100});
  EXPECT_TRUE(has(cut_frame(h, m, kHatStep, kSlot, kSlot), kHatStep));
}

// In a level against a scripted player: it walks on the floor toward the
// player and turns at a wall, hurts the player on touch, spares an immune
// player, is knocked away (braking, no touch), walks again when its
// animation puts it back, is stomped and defeated, falls with no touch and
// is freed when the camera window loses it.
TEST_F(PlodrinTest, PlodrinInALevelAgainstAScriptedPlayer) {
  plodrin(kWalking);
  m.set_field(wram::Sprite_Var145D, kSlot, 0xFF00);
  m.set_field(wram::Sprite_TargetXSpeed, kSlot, 0xFF00);
  m.set(kFloorOn, 1);
  m.set(kFloorY, 0x0100);
  m.set_field(wram::Sprite_OamAttr, kPlayer, 0x4000);  // the player faces left
  struct Step {
    uint16_t px, py, flags;
    bool wall, knock, stomp, outside;
    bool hurt;
    uint16_t state;
  };
  const Step script[] = {
      {0x0100, 0x0100, 0, false, false, false, false, false, kWalking},   // far
      {0x0100, 0x0100, 0, true, false, false, false, false, kWalking},    // a wall: it stops
      {0x0100, 0x0100, 0, false, false, false, false, false, kWalking},   // and turns
      {0x0206, 0x0100, 0, false, false, false, false, true, kWalking},    // touch
      {0x0208, 0x0100, 0x0080, false, false, false, false, false, kWalking},  // immune
      {0x0208, 0x0100, 0, false, true, false, false, false, kBraking},    // knocked
      {0x01FE, 0x0100, 0, false, false, false, false, false, kBraking},   // braking: no touch
      {0x0208, 0x0110, 0, false, false, true, false, false, kDefeated},   // stomped
      {0x0208, 0x0100, 0, false, false, true, false, false, kDefeated},   // falls, not found again
      {0x0208, 0x0100, 0, false, false, false, true, false, kDefeated},   // freed
  };
  for (size_t i = 0; i < std::size(script); ++i) {
    SCOPED_TRACE(i);
    const Step& s = script[i];
    if (i == 7) m.set_field(wram::Sprite_State, kSlot, kWalking);  // its animation ended the knock
    player_at(s.px, s.py);
    m.set(wram::Player_CharFlags, s.flags);
    m.set(kWall, s.wall);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    if (s.knock) {
      m.set_field(wram::Sprite_HitEvent, kSlot, 0x0004);
      m.set_field(wram::Sprite_Var15C9, kSlot, kPlayer);
    }
    if (s.stomp) stomp(kSlot);
    m.set(kOutside, s.outside);
    const uint16_t walk = f(wram::Sprite_Var145D, kSlot);
    run_frame(h, m, kMain, kSlot);
    EXPECT_EQ(player_hit(), s.hurt ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), s.state);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), s.outside ? 0 : 0x2F);
    if (i == 2) {
      EXPECT_EQ(f(wram::Sprite_Var145D, kSlot), static_cast<uint16_t>(-walk));
      EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kSlot), 0x0100);
    }
    if (i == 5) {
      EXPECT_EQ(f(wram::Sprite_XSpeed, kSlot), 0xFC00);  // away from the left-facing player
      EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0400);
      EXPECT_EQ(f(wram::Sprite_Var1491, kSlot), 0x0100);
      EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0x0003);
    }
    if (i == 7) {
      EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0600);
      EXPECT_EQ(m.value_of(kTagSfx), 71);
    }
    if (i == 8) {
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
    }
  }
}

}  // namespace
