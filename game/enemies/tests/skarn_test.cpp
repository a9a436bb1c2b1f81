// The Skarn (type 0x05): waiting until it is in view, walking by its
// movement routine, hurting or stomped by the player, the fall after its
// defeat until it leaves the camera window, and the linked state. Every
// frame runs through the bodies against the interpreter on the same image;
// the effects are checked against the stated values and call order.
#include <sstream>

#include "game/enemies/tests/enemy_contact_fixture.h"

namespace {

using namespace enemy_contact_test;

constexpr uint32_t kMain = 0xBFF0E3, kActive = 0xBFF0F6, kDefeat = 0xBFF10D, kFall = 0xBFF12C, kWaiting = 0xBFF13B,
                   kLinked = 0xBFF150;
// The synthetic state table at $BF:F0EE: 0 active and 1 the fall (the
// numbers the code writes), then the waiting and the linked state.
enum : uint16_t { kStateActive = 0, kStateFall = 1, kStateWaiting = 2, kStateLinked = 3 };
constexpr uint16_t kSkarn = 0x0C, kCarrier = 0x10, kWalk = 0x0021;

class SkarnTest : public EnemyContactFixtureTest {
 protected:
  void SetUp() override {
    EnemyContactFixtureTest::SetUp();
    h.place("org $BF:F0EE\ndw $F0F6, $F12C, $F13B, $F150\n");
  }
  void world() override {
    m.set_field(wram::Sprite_Type, kSkarn, 0x05);
    m.set_field(wram::Sprite_XPos, kSkarn, 0x0380);
    m.set_field(wram::Sprite_YPos, kSkarn, 0x0100);
    m.set_field(wram::Sprite_Var152D, kSkarn, kWalk);
    m.set_field(wram::Sprite_Var11A1, kSkarn, 0x0007);
    m.set_field(wram::Sprite_CurrentOamZ, kSkarn, 0x00D0);
    m.set_field(wram::Sprite_Animation, kSkarn, 0x00E9);
    m.set(wram::Camera_X, 0x0300);
    m.set(wram::Game_CurrentPlayer, 1);
    m.set_field(wram::Sprite_XPos, 2, 0x0200);
    m.set_field(wram::Sprite_YPos, 2, 0x0100);
  }
  void state(uint16_t s) { m.set_field(wram::Sprite_State, kSkarn, s); }
  uint16_t sk(uint16_t base) const { return f(base, kSkarn); }
  MachineOutcome frame() { return run(kMain, kSkarn); }
  void expect_defeated() {
    EXPECT_EQ(sk(wram::Sprite_State), kStateFall);
    EXPECT_EQ(sk(wram::Sprite_Var11A1), 0);
    EXPECT_EQ(sk(wram::Sprite_YSpeed), 0x0600);
    EXPECT_EQ(sk(wram::Sprite_CurrentOamZ), 0x00F4);
    EXPECT_EQ(sk(wram::Sprite_Animation), 234);
  }
};

TEST_F(SkarnTest, SkarnWaitsUntilItsXInTheViewIsBelowTheWakeDistance) {
  constexpr uint16_t kWake = 0x0040;
  for (const int d : {-1, 0, 1, 0x3F, 0x40, 0x41, 0x7FFF, -0x8000}) {
    SCOPED_TRACE(d);
    fresh();
    state(kStateWaiting);
    m.set_field(wram::Sprite_Var14C5, kSkarn, kWake);
    m.set_field(wram::Sprite_XPos, kSkarn, static_cast<uint16_t>(0x0300 + d));
    frame();
    const uint16_t dd = static_cast<uint16_t>(d);
    const bool wakes = (dd & 0x8000) == 0 && ((dd - kWake) & 0x8000) != 0;
    EXPECT_EQ(sk(wram::Sprite_State), wakes ? kStateActive : kStateWaiting);
    EXPECT_TRUE(m.log().empty()) << "nothing else runs while waiting";
  }
}

TEST_F(SkarnTest, SkarnWalksByItsMovementRoutineTouchTestsAndIsKeptAlive) {
  fresh_patterned();
  state(kStateActive);
  m.set_field(wram::Sprite_XSpeed, kSkarn, 0xFF00);
  m.set_field(wram::Sprite_YSpeed, kSkarn, 0);
  m.set_field(wram::Sprite_HitEvent, kSkarn, 0);
  // Nothing changes but what the movement, box and overlap stand-ins write.
  qel_test::expect_declared_changes(h, frame(), {.results = joined(moved(kSkarn), box_and_overlap())});
  ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance, kHitbox, kOverlap, kKeepAlive}));
  EXPECT_EQ(m.log()[0].a, kWalk);
  EXPECT_EQ(m.log()[3].a, 1);
  EXPECT_EQ(sk(wram::Sprite_XPos), 0x037F);
  EXPECT_EQ(sk(wram::Sprite_State), kStateActive);
}

TEST_F(SkarnTest, SkarnDefeatedByEvent1Or20EvenWhileTouchedSkipsTouchAndKeepAlive) {
  for (const uint16_t event : {uint16_t{0x0001}, uint16_t{0x0020}}) {
    SCOPED_TRACE(hex4(event));
    fresh_patterned();
    state(kStateActive);
    m.set_field(wram::Sprite_XPos, 2, 0x0384);  // touching
    m.set_field(wram::Sprite_HitEvent, kSkarn, event);
    m.set_field(wram::Sprite_HitEvent, 2, 0);
    m.set_field(wram::Sprite_XSpeed, kSkarn, 0);
    m.set_field(wram::Sprite_YSpeed, kSkarn, 0);
    // Nothing changes but the event, the defeat step's four words, the
    // animation the start stand-in stores and the moved position.
    std::vector<qel_test::Cells> defeat = moved(kSkarn);
    for (const uint16_t base : {wram::Sprite_HitEvent, wram::Sprite_State, wram::Sprite_Var11A1,
                                wram::Sprite_CurrentOamZ, wram::Sprite_Animation}) {
      defeat.push_back(qel_test::field_cells(base, kSkarn));
    }
    qel_test::expect_declared_changes(h, frame(), {.results = defeat});
    ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance, kDefeatSound, kAnimStart}));
    EXPECT_EQ(m.log()[3].a, 0x00EA);
    EXPECT_EQ(m.log()[3].state, kStateFall);
    expect_defeated();
    EXPECT_EQ(sk(wram::Sprite_HitEvent), 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, 2), 0) << "the player is not hurt in that frame";
  }
}

TEST_F(SkarnTest, SkarnIgnoresOtherEventsAndHurtsTheTouchingPlayer) {
  state(kStateActive);
  m.set_field(wram::Sprite_XPos, 2, 0x0384);
  m.set_field(wram::Sprite_HitEvent, kSkarn, 0x0004);
  frame();
  EXPECT_EQ(m.ids(), ids({kMove, kAnimAdvance, kHitbox, kOverlap, kSpawnHigh, kKeepAlive}));
  EXPECT_EQ(sk(wram::Sprite_State), kStateActive);
  EXPECT_EQ(sk(wram::Sprite_HitEvent), 0);
  EXPECT_EQ(f(wram::Sprite_HitEvent, 2), 1);
}

TEST_F(SkarnTest, SkarnFallsByRoutine100AndIsFreedOutsideTheCameraWindow) {
  state(kStateFall);
  m.set_field(wram::Sprite_YSpeed, kSkarn, 0x0600);
  m.set(kWindowBottom, 0x0100);
  frame();
  ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance, kCameraWindow}));
  EXPECT_EQ(m.log()[0].a, 100);
  EXPECT_EQ(sk(wram::Sprite_YPos), 0x0106);
  EXPECT_EQ(sk(wram::Sprite_Type), 0x05);
  m.set_field(wram::Sprite_YPos, kSkarn, 0x0080);
  m.set_field(wram::Sprite_HitEvent, kSkarn, 1);
  frame();
  EXPECT_EQ(m.ids(), ids({kMove, kAnimAdvance, kCameraWindow})) << "no hit is consumed while falling";
  EXPECT_EQ(sk(wram::Sprite_Type), 0);
}

TEST_F(SkarnTest, LinkedSkarnIsDefeatedByAHitOrLetGoWhenReleased) {
  struct Case {
    uint16_t event, release;
    bool far;
  };
  for (const Case k : {Case{1, 0, false}, Case{0x20, 0x8000, false}, Case{0, 0x8000, false}, Case{0, 0x7FFF, true},
                       Case{4, 0, true}}) {
    SCOPED_TRACE(hex4(k.event) + " release " + hex4(k.release));
    fresh();
    state(kStateLinked);
    m.set_field(wram::Sprite_Var1375, kSkarn, kCarrier);
    m.set_field(wram::Sprite_Var1375, kCarrier, kSkarn);
    m.set_field(wram::Sprite_Var14F9, kSkarn, k.release);
    m.set_field(wram::Sprite_Var11D5, kSkarn, 0x1234);
    m.set_field(wram::Sprite_HitEvent, kSkarn, k.event);
    m.set(kGone, 1);  // any freeing check that runs frees it
    if (k.far) m.set_field(wram::Sprite_XPos, kSkarn, 0x7000);
    frame();
    const bool defeated = k.event == 1 || k.event == 0x20;
    const bool released = !defeated && (k.release & 0x8000);
    EXPECT_EQ(sk(wram::Sprite_Var1375), kCarrier) << "its own link stays";
    EXPECT_EQ(f(wram::Sprite_Var1375, kCarrier), defeated || released ? 0xFFFF : kSkarn);
    if (defeated) {
      EXPECT_EQ(m.ids(), ids({kDefeatSound, kAnimStart}));
      EXPECT_EQ(sk(wram::Sprite_Var11D5), 0);
      expect_defeated();
    } else if (released) {
      EXPECT_EQ(m.ids(), ids({kOffScreen}));
      EXPECT_EQ(sk(wram::Sprite_Type), 0);
    } else {
      EXPECT_TRUE(m.log().empty());
      EXPECT_EQ(sk(wram::Sprite_Type), 0x05) << "never freed while held";
      EXPECT_EQ(sk(wram::Sprite_State), kStateLinked);
    }
  }
}

// The scripted player walks right into the view of a waiting Skarn that
// walks left toward it: the Skarn wakes, hurts the player on touch, spares
// it while it is immune (flag bit 7), is stomped (the player's own contact
// code posts event 1), falls and is freed below the camera window.
TEST_F(SkarnTest, SkarnInALevelAgainstAScriptedPlayerFrameByFrame) {
  state(kStateWaiting);
  m.set_field(wram::Sprite_Var14C5, kSkarn, 0x0100);
  m.set_field(wram::Sprite_XPos, kSkarn, 0x0420);
  m.set_field(wram::Sprite_XSpeed, kSkarn, 0xFE00);  // two pixels left per frame
  m.set(wram::Camera_X, 0x0300);
  m.set(kWindowBottom, 0x00F0);
  m.set_field(wram::Sprite_XPos, 2, 0x0380);
  struct Step {
    uint16_t camera_x, player_x, player_flags;
    bool stomp;
    uint16_t state;
    bool hurt, freed;
  };
  // Frame by frame: camera, player, the posted stomp; then the expected
  // state after the frame, the hurt on the player and the release.
  const Step steps[] = {
      {0x0300, 0x0380, 0, false, kStateWaiting, false, false},  // $120 in the view: waits
      {0x0321, 0x0390, 0, false, kStateActive, false, false},   // $FF: wakes
      {0x0321, 0x0390, 0, false, kStateActive, false, false},   // walks to $41E
      {0x0321, 0x0400, 0, false, kStateActive, false, false},   // approaches
      {0x0321, 0x0410, 0, false, kStateActive, true, false},    // touches: hurt
      {0x0321, 0x0410, 0x0080, false, kStateActive, false, false},  // immune: spared
      {0x0321, 0x0410, 0x0080, true, kStateFall, false, false},     // stomped
      {0x0321, 0x0410, 0, false, kStateFall, false, false},         // falls, not touchable
      {0x0321, 0x0410, 0, false, kStateFall, false, false},
  };
  uint16_t x = 0x0420;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("frame " + std::to_string(i));
    m.set(wram::Camera_X, s.camera_x);
    m.set_field(wram::Sprite_XPos, 2, s.player_x);
    m.set(wram::Player_CharFlags, s.player_flags);
    m.set_field(wram::Sprite_HitEvent, 2, 0);  // the player's state machine took last frame's hurt
    if (s.stomp) m.set_field(wram::Sprite_HitEvent, kSkarn, 1);
    const uint16_t before = sk(wram::Sprite_State);
    frame();
    if (before == kStateActive) x = static_cast<uint16_t>(x - 2);
    EXPECT_EQ(sk(wram::Sprite_State), s.state);
    EXPECT_EQ(f(wram::Sprite_HitEvent, 2), s.hurt ? 1 : 0);
    EXPECT_EQ(sk(wram::Sprite_Type), s.freed ? 0 : 0x05);
    if (before != kStateFall) {
      EXPECT_EQ(sk(wram::Sprite_XPos), x);
    }
    if (s.stomp) expect_defeated();
  }
  // The fall: 6, 5, 4, ... pixels up, then down, until below the window.
  int frames = 0;
  while (sk(wram::Sprite_Type) != 0 && frames < 200) {
    m.set_field(wram::Sprite_XPos, 2, sk(wram::Sprite_XPos));  // the player stands in it: no effect
    frame();
    ++frames;
    EXPECT_EQ(f(wram::Sprite_HitEvent, 2), 0);
  }
  EXPECT_EQ(sk(wram::Sprite_Type), 0);
  EXPECT_LT(static_cast<int16_t>(sk(wram::Sprite_YPos)), 0x00F0);
}

TEST_F(SkarnTest, SkarnStatesCutAtTheFrameDeadlineEndAsWhole) {
  struct Case {
    uint16_t state, event;
    std::vector<uint32_t> at;
  };
  const Case cases[] = {{kStateActive, 0, {kMain, kActive, 0xBFC6CD, 0xBFC70F, 0xBFC713}},
                        {kStateActive, 1, {kActive, 0xBFC6CD, kDefeat}},
                        {kStateFall, 0, {kFall}},
                        {kStateWaiting, 0, {kWaiting}},
                        {kStateLinked, 1, {kLinked, kDefeat}},
                        {kStateLinked, 0, {kLinked}}};
  for (const Case& k : cases) {
    SCOPED_TRACE("state " + std::to_string(k.state) + " event " + std::to_string(k.event));
    fresh();
    state(k.state);
    m.set_field(wram::Sprite_XPos, 2, 0x0384);
    m.set_field(wram::Sprite_HitEvent, kSkarn, k.event);
    m.set_field(wram::Sprite_Var1375, kSkarn, kCarrier);
    m.set_field(wram::Sprite_Var14F9, kSkarn, 0x8000);
    const std::vector<uint32_t> yields = cuts(kMain, kSkarn);
    for (const uint32_t a : k.at) EXPECT_NE(std::find(yields.begin(), yields.end(), a), yields.end()) << hex4(a);
  }
}

}  // namespace
