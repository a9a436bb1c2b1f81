// The end of a barrel-game turn: the blink of the fifth child's item and
// the clean-up after it, the turn resolution with its item swap rule and
// its two ways of paying out (the item's actor for items 5 to 7, the
// display thrown up for any other), and the removal routines. Bodies
// against the interpreter, runs through the controller's body and the
// barrel game's dispatch without an interpreted instruction of the
// listings, the stated effects worked out here, and deadline cuts.
#include "game/minigame/tests/phases_fixture.h"
#include "testsupport/declared_changes.h"

namespace minigame_phases {
namespace {

// The scene: the barrel in focus and three others, each with a display
// child, and the fifth child with its saved pose.
constexpr uint16_t kFocus = 0x06, kBarrelB = 0x08, kBarrelC = 0x0A, kBarrelD = 0x0E;
constexpr uint16_t kFifth = 0x1C, kFifthPose = 0x0055;
constexpr uint16_t display_of(uint16_t barrel) { return static_cast<uint16_t>(barrel + 0x0C); }
constexpr uint16_t kLinkFocus = wram::Sprite_Var1375, kLinkB = wram::Sprite_Var13E9, kLinkC = wram::Sprite_Var145D,
                   kLinkD = wram::Sprite_Var1491, kLinkFifth = wram::Sprite_Var14C5;

class TurnEndTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    scene();
  }
  void barrel(uint16_t slot, uint16_t link, uint16_t item) {
    actor(m, slot, 0x6D);
    actor(m, display_of(slot), 0x6E);
    m.set_field(wram::Sprite_Var13E9, slot, display_of(slot));
    m.set_field(wram::Minigame_ItemIndex, slot, item);
    m.set_field(wram::Minigame_ItemIndex, display_of(slot), item);
    m.set_field(wram::Sprite_Var1375, slot, kCtl);
    m.set_field(link, kCtl, slot);
  }
  void scene(uint16_t focus_item = 3) {
    base_world(m);
    m.set_field(wram::Minigame_Phase, kCtl, kPhaseBarrel);
    barrel(kFocus, kLinkFocus, focus_item);
    barrel(kBarrelB, kLinkB, 1);
    barrel(kBarrelC, kLinkC, 2);
    barrel(kBarrelD, kLinkD, 4);
    actor(m, kFifth, 0x6E);
    m.set_field(kLinkFifth, kCtl, kFifth);
    m.set_field(wram::Sprite_Var14F9, kFifth, kFifthPose);
    m.set_field(wram::Sprite_Pose, kFifth, kFifthPose);
  }
  uint16_t f(uint16_t base, uint16_t slot = kCtl) const { return m.field(base, slot); }
};

// Done when: the controller ends a turn of the barrel game natively: the
// blink step through the controller's body for 64 frames, then the clean-up.
TEST_F(TurnEndTest, BlinkForSixtyFourFramesThenCleanUp) {
  m.set_field(wram::Minigame_Step, kCtl, 3);
  m.set_field(wram::Sprite_AnimTimer, kCtl, 64);
  for (int n = 1; n <= 64; ++n) {
    SCOPED_TRACE(n);
    m.clear_log();
    run_native(h, blank, m, kBody, {});
    const int t = 64 - n;
    const bool shown = (t & 8) == 0;
    EXPECT_EQ(f(wram::Sprite_AnimTimer), t);
    EXPECT_EQ(f(wram::Sprite_Pose, kFifth), shown ? kFifthPose : 0);
    const bool sound = shown && (t & 7) == 0;
    // The blink holds the item's slot in X and the controller's in Y.
    EXPECT_EQ(m.log(), sound ? std::vector<LoggedCall>{call(kSound, 0x21, kFifth, kCtl)} : std::vector<LoggedCall>{});
    EXPECT_EQ(f(wram::Sprite_State), 0);
  }
  // The 65th: the four linked barrels vanish with their displays, each
  // leaving the effect where it stood; the fifth child stays as it is.
  m.clear_log();
  run_native(h, blank, m, kBody, {});
  std::vector<std::pair<uint16_t, uint16_t>> want;
  uint16_t effect = 30;
  for (const uint16_t b : {kBarrelD, kBarrelC, kBarrelB, kFocus}) {
    want.push_back({tag(kDespawn), display_of(b)});
    want.push_back({tag(kDespawn), b});
    want.push_back({tag(kSpawnHigh), effect});
    EXPECT_EQ(f(wram::Sprite_Var15C9, effect), kEffectTemplate);
    EXPECT_EQ(f(wram::Sprite_XPos, effect), 0x1000 + b);
    EXPECT_EQ(f(wram::Sprite_YPos, effect), 0x2000 + b);
    EXPECT_EQ(f(wram::Sprite_Type, b), 0);
    EXPECT_EQ(f(wram::Sprite_Type, display_of(b)), 0);
    effect += 2;
  }
  EXPECT_EQ(tags_and_a(m), want);
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(f(kLinkFocus), 0);
  EXPECT_EQ(f(kLinkB), 0);
  EXPECT_EQ(f(kLinkC), kBarrelC);
  EXPECT_EQ(f(kLinkD), kBarrelD);
  EXPECT_EQ(f(wram::Sprite_Type, kFifth), 0x6E);
  EXPECT_EQ(f(wram::Sprite_Pose, kFifth), kFifthPose);
  EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCtl);
}

// From the pattern, a blink frame changes only the count and the item's
// pose (hidden at 63, shown at 48 with the sound).
TEST_F(TurnEndTest, BlinkChangesOnlyTheCountAndThePose) {
  for (const uint16_t count : {uint16_t{64}, uint16_t{49}}) {
    SCOPED_TRACE(count);
    base_world(m, true);
    m.set_field(wram::Sprite_AnimTimer, kCtl, count);
    m.set_field(kLinkFifth, kCtl, kFifth);
    m.set_field(wram::Sprite_Var14F9, kFifth, kFifthPose);
    // "entered by jump with Y = the controller's slot offset"
    const MachineOutcome o = run_frame(h, m, kBlink, {.y = kCtl});
    EXPECT_EQ(f(wram::Sprite_Pose, kFifth), count == 64 ? 0 : kFifthPose);
    using Calls = std::vector<std::pair<uint16_t, uint16_t>>;
    const Calls sound = {{tag(kSound), 0x21}};
    EXPECT_EQ(tags_and_a(m), count == 64 ? Calls{} : sound);
    qel_test::DeclaredChanges d{.results = {qel_test::field_cells(wram::Sprite_AnimTimer, kCtl),
                                            qel_test::field_cells(wram::Sprite_Pose, kFifth)}};
    // The sound start, where it runs, leaves its effect number in DP $F5.
    if (count != 64) d.results.push_back(qel_test::dp_cells(wram::Sound_EffectNumber));
    qel_test::expect_declared_changes(h, o, d);
  }
}

// The clean-up alone with a link of 0: three barrels, three effects; X and
// DP $82 the controller on return.
TEST_F(TurnEndTest, CleanUpSkipsEmptyLinks) {
  m.set_field(kLinkD, kCtl, 0);
  const MachineOutcome o = run_native(h, blank, m, kCleanUp, {.x = kCtl}, kCallKindJsr);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{tag(kDespawn), tag(kDespawn), tag(kSpawnHigh), tag(kDespawn),
                                             tag(kDespawn), tag(kSpawnHigh), tag(kDespawn), tag(kDespawn),
                                             tag(kSpawnHigh)}));
  EXPECT_EQ(o.x, kCtl);
  EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCtl);
  EXPECT_EQ(f(kLinkC), kBarrelC);
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(f(wram::Sprite_Type, 36), 0);  // no fourth effect
}

// Done when: the turn resolution with the item swap rule and the payout runs
// natively. Table of cases; what each pays out follows from the rules.
TEST_F(TurnEndTest, ResolutionSwapsAndPaysOut) {
  struct Case {
    uint16_t item, swap;
    bool links_bcd;  // the three other barrels linked
    bool low_free;
  };
  const Case cases[] = {
      {3, 0x0000, true, true},  {4, 0x0000, true, true},  {8, 0x0000, true, true},  {0, 0x0000, true, true},
      {5, 0x0000, true, true},  {6, 0x0000, true, true},  {7, 0x0000, true, true},  {3, 0x0006, true, true},
      {4, 0x0402, true, true},  {3, 0x0402, true, true},  {7, 0x0709, true, true},  {6, 0x0003, false, true},
      {5, 0x0000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << c.item << " swap " << std::hex << c.swap << " links " << c.links_bcd
                                    << " low free " << c.low_free);
    scene(c.item);
    m.set_field(wram::Minigame_ItemSwap, kCtl, c.swap);
    if (!c.links_bcd) {
      for (const uint16_t l : {kLinkB, kLinkC, kLinkD}) m.set_field(l, kCtl, 0);
    }
    if (!c.low_free) {
      // The barrel in focus stands in a high slot, so the low slots it
      // frees do not make room.
      m.set_field(wram::Sprite_Type, kFocus, 0);
      m.set_field(wram::Sprite_Type, display_of(kFocus), 0);
      barrel(0x20, kLinkFocus, c.item);
      fill_slots(m, 2, 30);
    }
    const uint16_t focus = m.field(kLinkFocus, kCtl);
    const uint16_t shown = display_of(focus);
    run_native(h, blank, m, kResolve, {.a = 0x1111, .x = 0x2222, .y = 0x3333}, kCallKindJsr);

    // The expected log, worked out from the rules.
    std::vector<std::pair<uint16_t, uint16_t>> want;
    uint16_t last = kCtl;
    if (c.links_bcd) {
      for (const uint16_t b : {kBarrelD, kBarrelC, kBarrelB}) {
        want.push_back({tag(kDespawn), display_of(b)});
        want.push_back({tag(kDespawn), b});
        last = b;
      }
    }
    uint16_t item = c.item;
    const uint16_t k = c.swap >> 8;
    if (c.swap != 0 && (k == 0 || k == c.item)) {
      item = c.swap & 0xFF;
      want.push_back({tag(kPlace), item});
      const std::vector<LoggedCall> log = m.log();
      ASSERT_GE(log.size(), want.size());
      EXPECT_EQ(log[want.size() - 1].x, shown);
      EXPECT_EQ(log[want.size() - 1].y, last);  // the height's reference actor
    }
    EXPECT_EQ(f(wram::Minigame_ItemIndex, focus), item);
    EXPECT_EQ(f(wram::Minigame_ItemIndex, shown), item);
    const bool actor_item = item >= 5 && item <= 7;
    uint16_t carrier;
    if (actor_item) {
      want.push_back({tag(kDespawn), shown});
      want.push_back({tag(kDespawn), focus});
      carrier = c.low_free ? kFocus : 0;  // the first free low slot is the barrel's own
      want.push_back({tag(kSpawnLow), carrier});
      EXPECT_EQ(f(wram::Sprite_Type, shown), 0);
      if (carrier) {
        EXPECT_EQ(f(wram::Sprite_Var15C9, carrier), kItemTemplates[item - 5]);
        EXPECT_EQ(f(wram::Sprite_XPos, carrier), 0x1000 + focus);  // at the freed barrel
      }
    } else {
      want.push_back({tag(kDespawn), focus});
      carrier = shown;
      EXPECT_EQ(f(wram::Sprite_Type, shown), 0x6E);
      EXPECT_EQ(f(wram::Sprite_State, shown), 1);
      EXPECT_EQ(f(wram::Sprite_YSpeed, shown), 0x0500);
      EXPECT_EQ(f(wram::Sprite_XSpeed, shown), 0);
    }
    want.push_back({tag(kDebris), focus});
    want.push_back({tag(kSound), 0x14});
    EXPECT_EQ(tags_and_a(m), want);
    EXPECT_EQ(f(wram::Sprite_Type, focus), carrier == kFocus ? kSpawnedType : 0);
    EXPECT_EQ(f(kLinkFocus), carrier);
    EXPECT_EQ(f(kLinkB), 0);
    EXPECT_EQ(f(wram::Sprite_State), 1);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), focus);
    EXPECT_EQ(f(kLinkC), c.links_bcd ? kBarrelC : 0);
    EXPECT_EQ(f(kLinkD), c.links_bcd ? kBarrelD : 0);
  }
}

// Through the controller's body: the barrel game's result step hands the
// holder's display to the barrel in focus and calls the resolution.
TEST_F(TurnEndTest, ResolutionThroughTheBarrelGame) {
  scene(9);
  m.set_field(wram::Minigame_Step, kCtl, 2);
  m.set_field(wram::Minigame_BarrelSignal, kCtl, 1);
  m.set_field(wram::Minigame_BusyCount, kCtl, 4);
  m.set_field(wram::Sprite_Var0FC1, kCtl, kBarrelB);
  m.set_field(wram::Minigame_ItemIndex, display_of(kBarrelB), 6);
  run_native(h, blank, m, kBody, {});
  // The focus barrel now shows item 6: the actor path.
  EXPECT_EQ(f(wram::Minigame_ItemIndex, kFocus), 6);
  EXPECT_EQ(f(wram::Sprite_Var15C9, kFocus), kItemTemplates[1]);
  EXPECT_EQ(f(kLinkFocus), kFocus);
  EXPECT_EQ(f(wram::Sprite_State), 1);
}

// The actor of items 5 to 7 alone: the template from the table behind the
// routine, X the controller from DP $4C and the data bank $B6 on return.
TEST_F(TurnEndTest, ItemActorTakesItsTemplateFromTheTable) {
  for (const uint16_t item : {uint16_t{5}, uint16_t{6}, uint16_t{7}}) {
    SCOPED_TRACE(item);
    scene();
    m.set(wram::Scratch4C, kCtl);
    m.set(wram::Sprite_CurrentSlot, kFocus);
    const MachineOutcome o = run_native(h, blank, m, kItemActor, {.a = item}, kCallKindJsr);
    EXPECT_EQ(m.log(), (std::vector<LoggedCall>{call(kSpawnLow, 0x0C, kFocus, kItemTemplates[item - 5])}));
    EXPECT_EQ(f(kLinkFocus), 0x0C);
    EXPECT_EQ(f(kLinkB), 0);
    EXPECT_EQ(o.x, kCtl);
    EXPECT_EQ(o.db, 0xB6);
  }
}

// The removal routines return at once on the zero flag.
TEST_F(TurnEndTest, RemovalsReturnOnTheZeroFlag) {
  for (const uint32_t r : {kRemove, kRemoveWithEffect}) {
    SCOPED_TRACE(r);
    scene();
    run_native(h, blank, m, r, {.x = kCtl, .y = kFocus, .z = true}, kCallKindJsr);
    EXPECT_TRUE(m.log().empty());
    const MachineOutcome o = run_native(h, blank, m, r, {.x = kCtl, .y = kFocus}, kCallKindJsr);
    EXPECT_EQ(m.log().size(), r == kRemove ? 2u : 3u);
    EXPECT_EQ(o.x, kCtl);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kFocus);
  }
}

TEST_F(TurnEndTest, DeadlineCuts) {
  // The blink at a sounding frame, the 65th frame, and the resolution's two
  // paths with a swap.
  struct Case {
    uint32_t entry;
    uint16_t timer, item, swap;
    uint8_t kind;
  };
  for (const Case c : {Case{kBody, 49, 3, 0, kCallKindJsl}, Case{kBody, 0, 3, 0, kCallKindJsl},
                       Case{kResolve, 0, 4, 0x0006, kCallKindJsr}, Case{kResolve, 0, 4, 0x0402, kCallKindJsr}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " " << c.timer);
    scene(c.item);
    m.set_field(wram::Minigame_Step, kCtl, 3);
    m.set_field(wram::Sprite_AnimTimer, kCtl, c.timer);
    m.set_field(wram::Minigame_ItemSwap, kCtl, c.swap);
    const std::vector<uint32_t> yields = cut_everywhere(h, m, c.entry, {}, 2400, 80, c.kind);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front(), c.entry);
  }
}

}  // namespace
}  // namespace minigame_phases
