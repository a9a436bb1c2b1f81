// Sorvo: every frame runs through the bodies and the interpreter from the
// same machine (they must agree); the effects are checked against the
// values and call orders the behaviour states.
#include "game/enemies/tests/jawlet_plodrin_fixture.h"

namespace {

using namespace jawlet_plodrin_test;

constexpr uint32_t kBody = 0xB69B3E, kListStep = 0xB69BDB;
constexpr uint16_t kSlot = 0x0012, kHeld = 0x0020;
constexpr uint16_t kWaiting = 0, kDefeated = 1, kThrowing = 2;
constexpr uint32_t kList = 0xB6E000;

class SorvoTest : public JawletPlodrinFixtureTest {
 protected:
  void SetUp() override {
    JawletPlodrinFixtureTest::SetUp();
    table(0xB69B49, {0x9B4F, 0x9B79, 0x9B89});
  }
  void sorvo(uint16_t state, uint16_t wait) {
    put_actor({kSlot, 0x50, state, 0x0200, 0x0100, 0x0001});
    m.set_field(wram::Sprite_Var14C5, kSlot, wait);
    m.set_field(wram::Sprite_CurrentOamZ, kSlot, 0x0030);
    m.set_field(wram::Sprite_YSpeed, kSlot, 0);
  }
  void held(uint16_t attr) {
    m.set_field(wram::Sprite_Var1375, kSlot, kHeld);
    m.set_field(wram::Sprite_Type, kHeld, 0x0E);
    m.set_field(wram::Sprite_OamAttr, kHeld, attr);
  }
};

// Waiting: the countdown goes down by one; the throw starts when it goes
// below 0 (state 2, animation $0167, no animation step or touch that
// frame), else the animation step and the touch test with the stomp check.
TEST_F(SorvoTest, WaitingSorvoCountsDownAndStartsItsThrowBelowZero) {
  for (const uint16_t wait : {0x0000, 0x0001, 0x0028, 0x8000, 0xFFFF, 0x8001}) {
    SCOPED_TRACE(hex4(wait));
    SetUp();
    patterned();
    sorvo(kWaiting, wait);
    m.set_field(wram::Sprite_HitEvent, kSlot, 0);
    player_at(0x0204, 0x0100);
    // Nothing changes but the countdown, the state, the animation the start
    // stand-in stores and what the touch stand-in writes.
    qel_test::expect_declared_changes(
        h, run_frame(h, m, kBody, kSlot),
        {.results = joined(touched(), {qel_test::field_cells(wram::Sprite_Var14C5, kSlot),
                                       qel_test::field_cells(wram::Sprite_State, kSlot),
                                       qel_test::field_cells(wram::Sprite_Animation, kSlot)})});
    const uint16_t left = static_cast<uint16_t>(wait - 1);
    const bool throws = (left & 0x8000) != 0;
    EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), left);
    if (throws) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagAnimStart}));
      EXPECT_EQ(m.value_of(kTagAnimStart), 0x0167);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), kThrowing);
      EXPECT_EQ(player_hit(), 0);
    } else {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagAnim, kTagStompTouch, kTagOutcome}));
      EXPECT_EQ(f(wram::Sprite_State, kSlot), kWaiting);
      EXPECT_EQ(player_hit(), 1);
    }
  }
}

// A defeating hit in the waiting or throwing state: no countdown, the held
// actor let go, state 1, mask 0, Y speed $0600, depth $00F4, animation
// $0168. Other events are dropped and the frame goes on.
TEST_F(SorvoTest, HitSorvoLetsGoOfItsHeldActorAndIsDefeated) {
  struct Case {
    uint16_t state, event, attr;
    bool holding;
  };
  const Case cases[] = {{kWaiting, 0x0001, 0x0000, true}, {kWaiting, 0x0020, 0x4000, true},
                        {kThrowing, 0x0001, 0xFFFF, true}, {kThrowing, 0x0020, 0x0000, false},
                        {kWaiting, 0x0001, 0x0000, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.state) + " " + hex4(k.event) + " " + hex4(k.attr));
    SetUp();
    sorvo(k.state, 5);
    m.set_field(wram::Sprite_HitEvent, kSlot, k.event);
    if (k.holding) held(k.attr);
    m.set_field(wram::Sprite_XSpeed, kHeld, 0x1234);
    player_at(0x0200, 0x0100);
    run_frame(h, m, kBody, kSlot);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagDefeatSfx, kTagAnimStart}));
    EXPECT_EQ(m.value_of(kTagAnimStart), 0x0168);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), kDefeated);
    EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0600);
    EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kSlot), 0x00F4);
    EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), 5);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
    EXPECT_EQ(player_hit(), 0);
    if (k.holding) {
      const uint16_t speed = (k.attr & 0x4000) ? 0xFE00 : 0x0200;
      EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), 0x0080);
      EXPECT_EQ(f(wram::Sprite_XSpeed, kHeld), speed);
      EXPECT_EQ(f(wram::Sprite_TargetXSpeed, kHeld), speed);
      EXPECT_EQ(f(wram::Sprite_YSpeed, kHeld), 0xFF00);
      EXPECT_EQ(f(wram::Sprite_Var1375, kSlot), kHeld);
    } else {
      EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), 0);
      EXPECT_EQ(f(wram::Sprite_XSpeed, kHeld), 0x1234);
      EXPECT_EQ(f(wram::Sprite_Var1375, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_HitEvent, 0), 0);
    }
  }
  // An event other than 1 and $0020 is dropped: the wait goes on.
  SetUp();
  sorvo(kWaiting, 5);
  m.set_field(wram::Sprite_HitEvent, kSlot, 0x0004);
  run_frame(h, m, kBody, kSlot);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagAnim, kTagStompTouch}));
  EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
  EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), 4);
  EXPECT_EQ(f(wram::Sprite_State, kSlot), kWaiting);
}

// Throwing: the hit test, then the animation step and the touch test; the
// countdown untouched. Defeated: movement routine $6B, the animation step,
// the window check; a pending hit is not taken.
TEST_F(SorvoTest, ThrowingAndDefeatedSorvoRunTheirStatedSteps) {
  sorvo(kThrowing, 0xFFFF);
  player_at(0x0200, 0x0100);
  run_frame(h, m, kBody, kSlot);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagAnim, kTagStompTouch, kTagOutcome}));
  EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), 0xFFFF);
  EXPECT_EQ(f(wram::Sprite_State, kSlot), kThrowing);
  for (const uint16_t outside : {0, 1}) {
    SCOPED_TRACE(outside);
    SetUp();
    sorvo(kDefeated, 7);
    m.set_field(wram::Sprite_HitEvent, kSlot, 0x0001);
    m.set(kOutside, outside);
    player_at(0x0200, 0x0100);
    run_frame(h, m, kBody, kSlot);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnim, kTagWindow}));
    EXPECT_EQ(m.value_of(kTagMove), 0x006B);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0x0001);
    EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), 7);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), outside ? 0 : 0x50);
    EXPECT_EQ(player_hit(), 0);
  }
}

// The list step over {($0300, 40), ($0400, 20), link to the first}: the
// link is followed once and the step goes on behind the entry it names;
// the step leaves DB = $B6, X = the slot, Y = A = the new offset, carry
// clear. A link to a link takes the second link's words as a throw entry.
TEST_F(SorvoTest, ThrowListStepFollowsLinksOnce) {
  table(kList, {0x0300, 40, 0x0400, 20, 0x8000, 0xE000, 0, 0, 0xFFFF, 0xE014, 0x8123, 0xE000});
  struct Step {
    uint16_t from, value, wait, next;
  };
  const Step steps[] = {{0xE000, 0x0300, 40, 0xE004}, {0xE004, 0x0400, 20, 0xE008}, {0xE008, 0x0300, 40, 0xE004},
                        {0xE010, 0x8123, 0xE000, 0xE018}};
  for (const Step& s : steps) {
    SCOPED_TRACE(hex4(s.from));
    put_actor({kSlot, 0x50, kWaiting, 0x0200, 0x0100});
    m.set_field(wram::Sprite_Var13E9, kSlot, s.from);
    const MachineOutcome o = run_frame(h, m, kListStep, kSlot);
    EXPECT_EQ(f(wram::Sprite_Var1491, kSlot), s.value);
    EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), s.wait);
    EXPECT_EQ(f(wram::Sprite_Var13E9, kSlot), s.next);
    EXPECT_EQ(o.db, 0xB6);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, s.next);
    EXPECT_EQ(o.a, s.next);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_TRUE(m.log().empty());
  }
}

TEST_F(SorvoTest, BodyJumpsThroughItsTableAsRead) {
  table(0xB69B49, {0x9B4F, 0x9B79, 0x9B89, 0xE100});
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xB6E100, .logs = {qel_test::kLogY, qel_test::kLogX}}});
  sorvo(3, 0);
  run_frame(h, m, kBody, kSlot);
  // Y = the slot, X = the state doubled.
  EXPECT_EQ(m.calls(), (std::vector<qel_test::Call>{{0xE100, {kSlot, 6}}}));
}

TEST_F(SorvoTest, SorvoCutsAtTheDeadlineEndAsTheWholeRun) {
  struct Case {
    uint16_t state, wait, event;
    bool holding;
    std::vector<uint32_t> points;
  };
  const std::vector<Case> cases = {
      {kWaiting, 5, 0, false, {kBody, 0xB69B4F, 0xB69B5C}},
      {kWaiting, 0, 0, false, {kBody, 0xB69B4F, 0xB69B65}},
      {kWaiting, 5, 1, true, {kBody, 0xB69B4F, 0xB69B91, 0xB69BB3}},
      {kThrowing, 5, 0, false, {kBody, 0xB69B89, 0xB69B5C}},
      {kThrowing, 5, 0x20, false, {kBody, 0xB69B89, 0xB69B91, 0xB69BB3}},
      {kDefeated, 5, 0, false, {kBody, 0xB69B79}},
  };
  const std::vector<uint32_t> known = {kBody,    0xB69B4F, 0xB69B5C, 0xB69B65, 0xB69B79,
                                       0xB69B89, 0xB69B91, 0xB69BB3, kListStep};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.state) + " " + hex4(k.wait) + " " + hex4(k.event));
    SetUp();
    sorvo(k.state, k.wait);
    m.set_field(wram::Sprite_HitEvent, kSlot, k.event);
    if (k.holding) held(0x4000);
    player_at(0x0200, 0x0100);
    const std::vector<uint32_t> yields = cut_frame(h, m, kBody, kSlot);
    for (const uint32_t p : k.points) EXPECT_TRUE(has(yields, p)) << hex4(p);
    for (const uint32_t y : yields) {
      if (y >= kBody && y < 0xB69C10) {
        EXPECT_TRUE(has(known, y)) << hex4(y);
      }
    }
  }
  SetUp();
  table(kList, {0x8000, 0xE004, 0x0300, 40});
  put_actor({kSlot, 0x50, kWaiting, 0x0200, 0x0100});
  m.set_field(wram::Sprite_Var13E9, kSlot, 0xE000);
  EXPECT_TRUE(has(cut_frame(h, m, kListStep, kSlot), kListStep));
}

// In a level against a scripted player, with the list {($0300, 2),
// ($0400, 0), link to the first}: Sorvo waits 2 frames (touch hurts, an
// immune player is spared), throws for as long as its animation runs (here
// two frames, then the end-of-throw callback: state 0 and the list step),
// waits 2 frames again, and when it is stomped while holding an actor it
// lets go of it, is defeated and falls until the camera window loses it.
TEST_F(SorvoTest, SorvoInALevelAgainstAScriptedPlayer) {
  table(kList, {0x0300, 2, 0x0400, 0, 0x8000, 0xE000});
  sorvo(kWaiting, 2);
  m.set_field(wram::Sprite_Var13E9, kSlot, 0xE000);
  struct Step {
    uint16_t px, py, flags;
    bool end_throw, hold, stomp, outside;
    bool hurt;
    uint16_t state;
  };
  const Step script[] = {
      {0x0100, 0x0100, 0, false, false, false, false, false, kWaiting},     // far
      {0x0200, 0x0100, 0, false, false, false, false, true, kWaiting},      // touch
      {0x0200, 0x0100, 0x0080, false, false, false, false, false, kThrowing},  // the throw starts
      {0x0200, 0x0100, 0x0080, false, true, false, false, false, kThrowing},   // immune: spared
      {0x0200, 0x0100, 0, true, false, false, false, true, kWaiting},       // thrown: wait 2
      {0x0200, 0x0100, 0, false, false, false, false, true, kWaiting},
      {0x0200, 0x0100, 0, false, false, false, false, false, kThrowing},
      {0x0200, 0x0110, 0, false, true, true, false, false, kDefeated},      // stomped while holding
      {0x0200, 0x0110, 0, false, false, true, false, false, kDefeated},     // not found again
      {0x0200, 0x0100, 0, false, false, false, true, false, kDefeated},     // freed
  };
  for (size_t i = 0; i < std::size(script); ++i) {
    SCOPED_TRACE(i);
    const Step& s = script[i];
    player_frame(s.px, s.py, s.flags);
    if (s.end_throw) {  // what the throw animation's callback does
      m.set_field(wram::Sprite_State, kSlot, kWaiting);
      run_frame(h, m, kListStep, kSlot);
      m.set_field(wram::Sprite_Var1375, kSlot, 0);
    }
    if (s.hold) held(0x0000);
    if (s.stomp) stomp(kSlot);
    m.set(kOutside, s.outside);
    run_frame(h, m, kBody, kSlot);
    EXPECT_EQ(player_hit(), s.hurt ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), s.state);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), s.outside ? 0 : 0x50);
    if (i == 2 || i == 6) {
      EXPECT_EQ(m.value_of(kTagAnimStart), 0x0167);
    }
    if (i == 4) {
      EXPECT_EQ(f(wram::Sprite_Var1491, kSlot), 0x0300);
      EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), 1);  // 2, counted down once
    }
    if (i == 7) {
      EXPECT_EQ(m.value_of(kTagAnimStart), 0x0168);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kHeld), 0x0080);
      EXPECT_EQ(f(wram::Sprite_XSpeed, kHeld), 0x0200);
      EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0);
    }
    if (i == 8) {
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
    }
  }
}

}  // namespace
