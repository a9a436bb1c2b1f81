// The minigame controller's reveal phase: the trigger (bit 15 of $14F9)
// removes the four linked actors, each leaving an effect; 46 frames later
// the controller moves to its reveal point and reveals its prize there, as
// the item's actor for items 5 to 7 or as an item display thrown up. Frames
// through the controller's body without an interpreted instruction of the
// listings, the stated effects worked out here, and deadline cuts.
#include "game/minigame/tests/phases_fixture.h"
#include "testsupport/declared_changes.h"

namespace minigame_phases {
namespace {

constexpr uint16_t kLinks[4] = {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                                wram::Sprite_Var1491};
constexpr uint16_t kLinked[4] = {0x06, 0x08, 0x0A, 0x0E};
constexpr uint16_t kPrize = wram::Sprite_Animation;  // $10D1: the prize's item index

class RevealPhaseTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    scene();
  }
  void scene(bool pattern = false) {
    base_world(m, pattern);
    m.set_field(wram::Minigame_Phase, kCtl, kPhaseReveal);
    for (int i = 0; i < 4; ++i) {
      actor(m, kLinked[i], 0x6D);
      m.set_field(kLinks[i], kCtl, kLinked[i]);
      // Each has a display child of its own, which stays.
      actor(m, static_cast<uint16_t>(kLinked[i] + 0x0C), 0x6E);
      m.set_field(wram::Sprite_Var13E9, kLinked[i], static_cast<uint16_t>(kLinked[i] + 0x0C));
    }
  }
  uint16_t f(uint16_t base, uint16_t slot = kCtl) const { return m.field(base, slot); }
  // A frame of the controller: the actor loop makes it the current actor.
  void frame() {
    m.set(wram::Sprite_CurrentSlot, kCtl);
    run_native(h, blank, m, kBody, {});
  }
};

// From the pattern, the trigger with two links changes only its sub-state
// and count, the two removed actors' type and source (the release), the
// two effects (what the spawn gives them), DP $86 and DP $82 (the actor
// removed last).
TEST_F(RevealPhaseTest, TriggerChangesNothingElse) {
  using qel_test::field_cells;
  scene(true);
  m.set_field(wram::Sprite_Var14F9, kCtl, 0x8000);
  m.set_field(kLinks[2], kCtl, 0);
  m.set_field(kLinks[3], kCtl, 0);
  m.set_field(wram::Minigame_Step, kCtl, 0);
  m.set_field(wram::Sprite_Type, 30, 0);  // the high slots the effects take
  m.set_field(wram::Sprite_Type, 32, 0);
  // "entered ... with Y = the controller's slot offset"
  const MachineOutcome o = run_frame(h, m, kTrigger, {.y = kCtl});
  EXPECT_EQ(f(wram::Minigame_Step), 1);
  EXPECT_EQ(f(wram::Sprite_AnimTimer), 45);
  qel_test::DeclaredChanges d{.results = {field_cells(wram::Minigame_Step, kCtl),
                                          field_cells(wram::Sprite_AnimTimer, kCtl), qel_test::dp_cells(0x82),
                                          qel_test::dp_cells(0x86)}};
  for (const uint16_t removed : {kLinked[0], kLinked[1]}) {
    d.results.push_back(field_cells(wram::Sprite_Type, removed));
    d.results.push_back(field_cells(wram::Sprite_Source, removed));
  }
  for (const uint16_t effect : {uint16_t{30}, uint16_t{32}}) {
    for (const uint16_t w : {wram::Sprite_Type, wram::Sprite_Var15C9, wram::Sprite_XPos, wram::Sprite_YPos}) {
      d.results.push_back(field_cells(w, effect));
    }
  }
  qel_test::expect_declared_changes(h, o, d);
}

TEST_F(RevealPhaseTest, TriggerIsBitFifteen) {
  for (const uint16_t trigger : {uint16_t{0x7FFF}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(trigger);
    scene();
    m.set_field(wram::Sprite_Var14F9, kCtl, trigger);
    m.set_field(kLinks[2], kCtl, 0);  // two links of 0
    m.set_field(kLinks[3], kCtl, 0);
    frame();
    if (trigger < 0x8000) {
      EXPECT_TRUE(m.log().empty());
      EXPECT_EQ(f(wram::Minigame_Step), 0);
      continue;
    }
    EXPECT_EQ(f(wram::Minigame_Step), 1);
    EXPECT_EQ(f(wram::Sprite_AnimTimer), 45);
    EXPECT_EQ(tags_and_a(m), (std::vector<std::pair<uint16_t, uint16_t>>{{tag(kDespawn), kLinked[0]},
                                                                         {tag(kSpawnHigh), 30},
                                                                         {tag(kDespawn), kLinked[1]},
                                                                         {tag(kSpawnHigh), 32}}));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(f(wram::Sprite_Type, kLinked[i]), 0);
      EXPECT_EQ(f(wram::Sprite_Type, static_cast<uint16_t>(kLinked[i] + 0x0C)), 0x6E);  // the display stays
      EXPECT_EQ(f(wram::Sprite_XPos, static_cast<uint16_t>(30 + 2 * i)), 0x1000 + kLinked[i]);
    }
    EXPECT_EQ(f(kLinks[0]), kLinked[0]);  // the links keep their values
    EXPECT_EQ(f(wram::Sprite_Var14F9), trigger);
  }
}

// Done when: the controller's reveal of the prize runs natively: a trigger
// in frame T, the count-down, the reveal in frame T+46; the offset, the
// paths and the sound per case.
TEST_F(RevealPhaseTest, RevealFortySixFramesAfterTheTrigger) {
  struct Case {
    uint8_t a, b;
    uint16_t item;
    uint16_t dx;
  };
  const Case cases[] = {{0x30, 0x10, 8, 16}, {0x10, 0x30, 0, 112}, {0x44, 0x44, 5, 0}, {0x30, 0x10, 6, 16},
                        {0x00, 0x01, 3, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a " << int{c.a} << " b " << int{c.b} << " item " << c.item);
    scene();
    m.set_field(wram::Sprite_XSub, kCtl, static_cast<uint16_t>(c.a | c.b << 8));
    m.set_field(kPrize, kCtl, c.item);
    m.set_field(wram::Sprite_Var14F9, kCtl, 0x8000);
    frame();  // T
    ASSERT_EQ(f(wram::Minigame_Step), 1);
    ASSERT_EQ(f(wram::Sprite_AnimTimer), 45);
    for (int n = 1; n <= 45; ++n) {
      SCOPED_TRACE(n);
      m.clear_log();
      frame();
      ASSERT_EQ(f(wram::Sprite_AnimTimer), 45 - n);
      ASSERT_TRUE(m.log().empty());
      ASSERT_EQ(f(wram::Sprite_State), 0);
    }
    m.clear_log();
    frame();  // T+46
    const uint16_t x = static_cast<uint16_t>(0x0400 + c.dx), y = 0x0180 + 0x60;
    EXPECT_EQ(f(wram::Sprite_XPos), x);
    EXPECT_EQ(f(wram::Sprite_YPos), y);
    EXPECT_EQ(f(wram::Sprite_State), 1);
    EXPECT_EQ(f(kLinks[1]), 0);
    EXPECT_EQ(f(kLinks[2]), kLinked[2]);
    // The effect at the reveal point: the next free high slot after the
    // four removal effects.
    EXPECT_EQ(f(wram::Sprite_Var15C9, 38), kEffectTemplate);
    EXPECT_EQ(f(wram::Sprite_XPos, 38), x);
    EXPECT_EQ(f(wram::Sprite_YPos, 38), y);
    const uint16_t carrier = 0x06;  // the first free low slot
    EXPECT_EQ(f(kLinks[0]), carrier);
    EXPECT_EQ(f(wram::Sprite_XPos, carrier), x);
    if (c.item >= 5 && c.item <= 7) {
      EXPECT_EQ(tags_and_a(m), (std::vector<std::pair<uint16_t, uint16_t>>{
                                   {tag(kSpawnHigh), 38}, {tag(kSpawnLow), carrier}, {tag(kSoundAlt), 0x31}}));
      EXPECT_EQ(f(wram::Sprite_Var15C9, carrier), kItemTemplates[c.item - 5]);
      EXPECT_EQ(f(wram::Sprite_State, carrier), 0);
    } else {
      EXPECT_EQ(m.log(), (std::vector<LoggedCall>{call(kSpawnHigh, 38, kCtl, kEffectTemplate),
                                                  call(kSpawnLow, carrier, kCtl, kDisplayTemplate),
                                                  call(kPlace, c.item, carrier, kCtl)}));
      EXPECT_EQ(f(wram::Minigame_ItemIndex, carrier), c.item);
      EXPECT_EQ(f(wram::Sprite_Pose, carrier), kPlacedPose + c.item);
      EXPECT_EQ(f(wram::Sprite_State, carrier), 1);
      EXPECT_EQ(f(wram::Sprite_YSpeed, carrier), 0x0500);
      EXPECT_EQ(f(wram::Sprite_XSpeed, carrier), 0);
    }
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCtl);
  }
}

// The actor path without a free low slot: the controller's $1375 is 0.
TEST_F(RevealPhaseTest, ActorPathWithoutFreeSlot) {
  m.set_field(wram::Minigame_Step, kCtl, 1);
  m.set_field(wram::Sprite_AnimTimer, kCtl, 0);
  m.set_field(kPrize, kCtl, 7);
  fill_slots(m, 2, 30);
  frame();
  EXPECT_EQ(f(kLinks[0]), 0);
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{tag(kSpawnHigh), tag(kSpawnLow), tag(kSoundAlt)}));
}

TEST_F(RevealPhaseTest, DeadlineCuts) {
  for (const uint16_t step : {uint16_t{0}, uint16_t{1}}) {
    for (const uint16_t item : {uint16_t{4}, uint16_t{6}}) {
      SCOPED_TRACE(testing::Message() << step << " " << item);
      scene();
      m.set_field(wram::Minigame_Step, kCtl, step);
      m.set_field(wram::Sprite_Var14F9, kCtl, 0x8000);
      m.set_field(kPrize, kCtl, item);
      const std::vector<uint32_t> yields = cut_everywhere(h, m, kBody, {}, 1800, 60);
      ASSERT_FALSE(yields.empty());
      EXPECT_EQ(yields.front(), kBody);
    }
  }
}

}  // namespace
}  // namespace minigame_phases
