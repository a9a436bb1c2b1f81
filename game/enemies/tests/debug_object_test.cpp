// The free-movement debug object (type 0x03), freed as soon as the debug
// switch is off and blinking while it is the picked slot, and type 0x04,
// which runs the movement routine its state word numbers and vanishes at
// once under a defeating hit. Bodies against the interpreter on the same
// image; the effects against the stated steps.
#include "game/enemies/tests/enemy_contact_fixture.h"

namespace {

using namespace enemy_contact_test;

constexpr uint32_t kDebugMain = 0xBFC63E, kType4Main = 0xBFC6AE;
constexpr uint16_t kObject = 0x14, kShownPose = 0x0155;

class DebugObjectTest : public EnemyContactFixtureTest {
 protected:
  void world() override {
    m.set_field(wram::Sprite_Type, kObject, 0x03);
    m.set_field(wram::Sprite_XPos, kObject, 0x0080);
    m.set_field(wram::Sprite_Var1375, kObject, kShownPose);
    m.set_field(wram::Sprite_Pose, kObject, 0x0999);
    m.set_field(wram::Sprite_DisplayedPose, kObject, 0x0888);
  }
};

TEST_F(DebugObjectTest, DebugObjectBlinksWhenPickedAndIsFreedWithTheDebugSwitch) {
  struct Case {
    uint16_t mode, picked, frame;
  };
  const Case cases[] = {{0, kObject, 2}, {0, 0x02, 0}, {1, kObject, 2}, {1, kObject, 3}, {1, kObject, 0},
                        {1, kObject, 0xFFFD}, {1, 0x16, 2}, {2, 0x16, 0}, {2, kObject, 2}, {0x8000, kObject, 1}};
  for (const Case k : cases) {
    SCOPED_TRACE("mode " + hex4(k.mode) + " picked " + hex4(k.picked) + " frame " + hex4(k.frame));
    fresh_patterned();
    m.set(wram::Debug_Mode, k.mode);
    m.set(wram::Debug_SelectedSlot, k.picked);
    m.set(wram::FrameCounter, k.frame);
    // Nothing changes but the two pose words and the type the freeing
    // stand-ins clear.
    qel_test::expect_declared_changes(h, run(kDebugMain, kObject),
                                      {.results = {qel_test::field_cells(wram::Sprite_Pose, kObject),
                                                   qel_test::field_cells(wram::Sprite_DisplayedPose, kObject),
                                                   qel_test::field_cells(wram::Sprite_Type, kObject)}});
    if (k.mode == 0) {
      EXPECT_EQ(m.ids(), ids({kDebugFree}));
      EXPECT_EQ(f(wram::Sprite_Type, kObject), 0);
      EXPECT_EQ(f(wram::Sprite_Pose, kObject), 0x0999);
      continue;
    }
    const bool hidden = k.picked == kObject && (k.frame & 2);
    if (hidden) {
      EXPECT_TRUE(m.log().empty()) << "no keep-alive check while hidden";
      EXPECT_EQ(f(wram::Sprite_Pose, kObject), 0);
      EXPECT_EQ(f(wram::Sprite_DisplayedPose, kObject), 0);
      EXPECT_EQ(f(wram::Sprite_Type, kObject), 0x03);
    } else {
      EXPECT_EQ(m.ids(), ids({kKeepAlive}));
      EXPECT_EQ(f(wram::Sprite_Pose, kObject), kShownPose);
      EXPECT_EQ(f(wram::Sprite_DisplayedPose, kObject), 0x0888);
      // The stub's keep-alive frees at once with the switch at 2.
      EXPECT_EQ(f(wram::Sprite_Type, kObject), k.mode == 2 ? 0 : 0x03);
    }
  }
}

TEST_F(DebugObjectTest, DebugObjectBlinksTwoFramesOnTwoOffWhilePicked) {
  m.set(wram::Debug_Mode, 1);
  m.set(wram::Debug_SelectedSlot, kObject);
  std::string seen;
  for (uint16_t frame = 0; frame < 8; ++frame) {
    m.set(wram::FrameCounter, frame);
    run(kDebugMain, kObject);
    seen += f(wram::Sprite_Pose, kObject) == kShownPose ? 'S' : '-';
  }
  EXPECT_EQ(seen, "SS--SS--");
}

TEST_F(DebugObjectTest, Type04MovesByItsStateNumberAndVanishesUnderADefeatingHit) {
  struct Case {
    uint16_t event;
    bool removed;
  };
  for (const Case k : {Case{0, false}, Case{1, true}, Case{0x20, true}, Case{4, false}, Case{0x0101, false}}) {
    SCOPED_TRACE(hex4(k.event));
    fresh_patterned();
    m.set_field(wram::Sprite_Type, kObject, 0x04);
    m.set_field(wram::Sprite_State, kObject, 0x0037);
    m.set_field(wram::Sprite_HitEvent, kObject, k.event);
    // Nothing changes but the event, the position the movement stand-in
    // moves, and the type the despawn clears.
    qel_test::expect_declared_changes(
        h, run(kType4Main, kObject),
        {.results = joined(moved(kObject), {qel_test::field_cells(wram::Sprite_HitEvent, kObject),
                                            qel_test::field_cells(wram::Sprite_Type, kObject)})});
    const std::vector<Call> log = m.log();
    ASSERT_EQ(m.ids(), k.removed ? ids({kMove, kAnimAdvance, kDefeatSound, kDespawn})
                                 : ids({kMove, kAnimAdvance, kKeepAlive}));
    EXPECT_EQ(log[0].a, 0x0037);
    EXPECT_EQ(f(wram::Sprite_State, kObject), 0x0037) << "never written here";
    EXPECT_EQ(f(wram::Sprite_HitEvent, kObject), 0);
    EXPECT_EQ(f(wram::Sprite_Type, kObject), k.removed ? 0 : 0x04);
  }
}

// Type 0x04 in a level against a scripted player: the touch is not its own
// (it has no touch test), a hit while the event is not a defeating one
// leaves it, and the stomp removes it at once.
TEST_F(DebugObjectTest, Type04InALevelAgainstAScriptedPlayerFrameByFrame) {
  m.set_field(wram::Sprite_Type, kObject, 0x04);
  m.set_field(wram::Sprite_State, kObject, 0x0012);
  m.set_field(wram::Sprite_XSpeed, kObject, 0x0100);
  m.set_field(wram::Sprite_XPos, 2, 0x0070);
  const uint16_t events[] = {0, 0, 0x0004, 0, 0x0001, 0};
  const bool alive[] = {true, true, true, true, false, false};
  for (size_t i = 0; i < std::size(events); ++i) {
    SCOPED_TRACE(i);
    if (f(wram::Sprite_Type, kObject) == 0) break;
    m.set_field(wram::Sprite_XPos, 2, static_cast<uint16_t>(0x0070 + 4 * i));
    m.set_field(wram::Sprite_HitEvent, kObject, events[i]);
    run(kType4Main, kObject);
    EXPECT_EQ(f(wram::Sprite_Type, kObject) != 0, alive[i]);
    EXPECT_EQ(f(wram::Sprite_XPos, kObject), 0x0081 + i);
    EXPECT_EQ(f(wram::Sprite_HitEvent, 2), 0);
  }
  EXPECT_EQ(f(wram::Sprite_Type, kObject), 0);
}

TEST_F(DebugObjectTest, DebugMainsCutAtTheFrameDeadlineEndAsWhole) {
  m.set(wram::Debug_Mode, 1);
  m.set(wram::Debug_SelectedSlot, kObject);
  std::vector<uint32_t> y = cuts(kDebugMain, kObject);
  EXPECT_NE(std::find(y.begin(), y.end(), kDebugMain), y.end());
  m.set_field(wram::Sprite_HitEvent, kObject, 1);
  y = cuts(kType4Main, kObject);
  EXPECT_NE(std::find(y.begin(), y.end(), kType4Main), y.end());
  EXPECT_NE(std::find(y.begin(), y.end(), 0xBFC6CD), y.end());
}

}  // namespace
