// The minigame controller's pick phase: the choice step checks each chosen
// display's position against the count of right choices, a wrong choice or
// the last right one sends command 1 to every display, positions of $80 and
// above run the special routines; the closing steps wait for a frame
// without busy reports, spawn the closing actor and end the phase, with or
// without the prize display, or replace the controller. Bodies against the
// interpreter, the stated effects worked out here, runs through the
// controller's body without an interpreted instruction of the listings,
// and deadline cuts.
#include "game/minigame/tests/phases_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/tests/dispatch_records.h"

namespace minigame_phases {
namespace {

constexpr uint16_t kDisplay = 0x0C;  // the chosen display
constexpr uint16_t kItemPosition = wram::Sprite_Var1209, kSparkle = wram::Sprite_Var0DED;
constexpr uint16_t kCount = wram::Sprite_Var1375, kTarget = wram::Sprite_Var145D;
constexpr uint16_t kPrizeWord = wram::Sprite_Var130D, kShownFirst = wram::Sprite_Var1341;

class PickPhaseTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    base_world(m, pattern);
    m.set_field(wram::Minigame_Phase, kCtl, kPhasePick);
    m.set_field(wram::Sprite_State, kCtl, 0);
    actor(m, kDisplay, 0x6E);
  }
  bool pattern = false;  // the scene on work RAM filled with the pattern
  uint16_t f(uint16_t base, uint16_t slot = kCtl) const { return m.field(base, slot); }
  // A frame of the phase: the actor loop makes the controller current.
  MachineOutcome frame() {
    m.set(wram::Sprite_CurrentSlot, kCtl);
    return run_frame(h, m, kPick, {.x = 0x0018, .y = kCtl});
  }
};

// What the choice step does, from its description.
struct ChoiceScene {
  uint16_t chosen, count, target, position, sparkle;
  bool contact;
};
struct ChoiceResult {
  uint16_t chosen, count, step, command, busy;
};
ChoiceResult expected_choice(const ChoiceScene& s) {
  ChoiceResult r{s.chosen, s.count, 0, 0, 0x0BAD};
  if (s.contact) r.chosen &= 0x7FFF;
  if ((r.chosen & 0x001F) == 0) return r;
  if (r.chosen & 0x4000) {
    if (s.sparkle == 0) r.chosen &= 0x8000;
    return r;
  }
  r.chosen |= 0x4000;
  if (s.position >= 0x80) {
    switch (kSpecialWords[s.position & 0x7F]) {
      case 0xCF3A: r.command = 0xFF03, r.busy = 0x0040; break;
      case 0xCF49: r.command = 0xFF04; break;
      case 0xCF52: r.command = 0xFF05; break;
      default: break;
    }
    return r;
  }
  if (s.position != s.count) {
    r.command = 0xFF01, r.busy = 6, r.step = 1;
    return r;
  }
  ++r.count;
  if (r.count >= s.target) r.command = 0xFF01, r.busy = 8, r.step = 2;
  return r;
}

// Done when: the controller's pick game and its checks of the player's
// choices run natively (through the controller's body and the phase), with
// the stated outcomes.
TEST_F(PickPhaseTest, ChoiceStepChecksEachChoiceAgainstTheCount) {
  const uint16_t s = kDisplay;
  const ChoiceScene scenes[] = {
      {0x0000, 0, 3, 0, 0, false},         // no choice
      {0x0000, 0, 3, 0, 0, true},          // no choice, on the floor
      {0x8000 | s, 0, 3, 0, 60, false},    // first right choice of three
      {0x8000 | s, 0, 3, 0, 60, true},     // the same standing on the floor
      {0x8000 | s, 0, 1, 0, 60, false},    // one right choice reaches the target
      {0x8000 | s, 0, 0, 0, 60, false},    // target 0: 1 >= 0
      {0x8000 | s, 2, 3, 2, 60, false},    // the last of three
      {0x8000 | s, 1, 3, 2, 60, false},    // wrong: position 2 at count 1
      {0x8000 | s, 0, 3, 0x7F, 60, false}, // wrong: the highest ordinary position
      {0x8000 | s, 0, 3, 0x80, 60, false}, // special word 0: nothing
      {0x8000 | s, 0, 3, 0x81, 60, false}, // special word 1: push
      {0x8000 | s, 0, 3, 0x82, 60, false}, // special word 2: turn
      {0x8000 | s, 0, 3, 0x83, 60, false}, // special word 3: sink
      {0x8000 | s, 0, 3, 0x84, 60, false}, // special word 4: turn again
      {0xC000 | s, 1, 3, 0, 30, false},    // evaluated, sparkle running: held
      {0xC000 | s, 1, 3, 0, 30, true},     // held; only bit 15 goes
      {0x4000 | s, 1, 3, 0, 0, false},     // evaluated, sparkle out: released
      {0xC000 | s, 1, 3, 0, 0, false},     // released, pending bit kept
      {0xC000 | s, 1, 3, 0, 0, true},      // released on the floor: 0
  };
  for (const ChoiceScene& c : scenes) {
    SCOPED_TRACE(testing::Message() << std::hex << "chosen " << c.chosen << " count " << c.count << " target "
                                    << c.target << " position " << c.position << " contact " << c.contact);
    const auto scene = [&] {
      SetUp();
      m.set_field(wram::Minigame_ChosenItem, kCtl, c.chosen);
      m.set_field(kCount, kCtl, c.count);
      m.set_field(kTarget, kCtl, c.target);
      m.set_field(wram::Minigame_DisplayCommand, kCtl, 0x1234);
      m.set_field(wram::Minigame_BusyCount, kCtl, 0x0BAD);
      m.set_field(kItemPosition, kDisplay, c.position);
      m.set_field(kSparkle, kDisplay, c.sparkle);
      m.set_field(wram::Sprite_ContactFlags, kLead, c.contact ? 0x0101 : 0x0100);
    };
    // From the pattern: the choice step (sub-state 0, the first character
    // under control) changes only the controller's choice word, count,
    // sub-state, display command and busy count.
    pattern = true;
    scene();
    pattern = false;
    m.set_field(wram::Minigame_Step, kCtl, 0);
    m.set(wram::Game_CurrentPlayer, 1);
    {
      using qel_test::field_cells;
      const MachineOutcome o = frame();
      qel_test::expect_declared_changes(
          h, o,
          {.results = {field_cells(wram::Minigame_ChosenItem, kCtl), field_cells(kCount, kCtl),
                       field_cells(wram::Minigame_Step, kCtl), field_cells(wram::Minigame_DisplayCommand, kCtl),
                       field_cells(wram::Minigame_BusyCount, kCtl)}});
    }
    scene();
    const ChoiceResult want = expected_choice(c);
    // Through the controller's body, the playing state and the phase, all
    // as bodies (checked against the interpreter on the intact image).
    run_native(h, blank, m, kBody, {.y = 0x7777});
    EXPECT_EQ(f(wram::Minigame_ChosenItem), want.chosen);
    EXPECT_EQ(f(kCount), want.count);
    EXPECT_EQ(f(wram::Minigame_Step), want.step);
    EXPECT_EQ(f(wram::Minigame_DisplayCommand), want.command);
    EXPECT_EQ(f(wram::Minigame_BusyCount), want.busy);
    EXPECT_EQ(f(wram::Sprite_State), 0);
    EXPECT_TRUE(m.log().empty());
  }
}

// The player's slot comes from the player-slot call: with the second
// character under control its floor contact releases the pending bit.
TEST_F(PickPhaseTest, FloorContactIsTheControlledPlayers) {
  m.set(wram::Game_CurrentPlayer, 2);
  m.set_field(wram::Minigame_ChosenItem, kCtl, 0xC000 | kDisplay);
  m.set_field(kSparkle, kDisplay, 5);
  m.set_field(wram::Sprite_ContactFlags, kLead, 1);
  frame();
  EXPECT_EQ(f(wram::Minigame_ChosenItem), 0xC000 | kDisplay);
  m.set_field(wram::Sprite_ContactFlags, kSecond, 1);
  frame();
  EXPECT_EQ(f(wram::Minigame_ChosenItem), 0x4000 | kDisplay);
}

// Three right choices in a row, each released after the sparkle, end the
// attempt with step 2; the closing step waits for a frame without reports.
TEST_F(PickPhaseTest, AttemptOfThreeThenClosingWithoutPrize) {
  m.set_field(kTarget, kCtl, 3);
  for (uint16_t pos = 0; pos < 3; ++pos) {
    SCOPED_TRACE(pos);
    m.set_field(kItemPosition, kDisplay, pos);
    m.set_field(kSparkle, kDisplay, 2);
    m.set_field(wram::Minigame_ChosenItem, kCtl, 0x8000 | kDisplay);  // the touch
    frame();
    EXPECT_EQ(f(kCount), pos + 1);
    if (pos < 2) {
      EXPECT_EQ(f(wram::Minigame_Step), 0);
      // The sparkle counts down (the display's work); the choice is held
      // until it is out.
      frame();
      EXPECT_EQ(f(wram::Minigame_ChosenItem), 0xC000 | kDisplay);
      m.set_field(kSparkle, kDisplay, 0);
      frame();
      EXPECT_EQ(f(wram::Minigame_ChosenItem), 0x8000);
      m.set_field(wram::Minigame_ChosenItem, kCtl, 0);
    }
  }
  EXPECT_EQ(f(wram::Minigame_Step), 2);
  EXPECT_EQ(f(wram::Minigame_DisplayCommand), 0xFF01);
  EXPECT_EQ(f(wram::Minigame_BusyCount), 8);
  // Step 2 is the closing with prize in this image's table; no prize word.
  m.set_field(wram::Minigame_Step, kCtl, 1);  // the closing without prize instead
  frame();                                    // the argument makes it wait
  EXPECT_EQ(f(wram::Minigame_BusyCount), 0);
  EXPECT_EQ(f(wram::Minigame_DisplayCommand), 0);
  EXPECT_TRUE(m.log().empty());
  m.set_field(wram::Minigame_BusyCount, kCtl, 3);  // three displays still leaving
  frame();
  EXPECT_TRUE(m.log().empty());
  frame();  // a frame without reports
  ASSERT_EQ(m.log().size(), 1u);
  EXPECT_EQ(m.log()[0], call(kSpawnHigh, 30, kCtl, kClosingTemplate));
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(f(kCount), 0);
  EXPECT_EQ(f(wram::Minigame_ChosenItem), 0);
  EXPECT_EQ(f(wram::Sprite_Type, 30), kSpawnedType);
}

// The prize paths of the closing with prize, and the prize display's state
// 11 for items 5 to 7 (table of cases; expected effects from the rules).
TEST_F(PickPhaseTest, ClosingWithPrizeShowsThePrize) {
  struct Case {
    uint16_t prize;
    bool high_free, low_free;
  };
  const Case cases[] = {{0x0004, true, true}, {0x0005, true, true}, {0x0006, true, true}, {0x0007, true, true},
                        {0x0008, true, true}, {0x0000, true, true}, {0x0006, true, false}, {0x0004, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "prize " << c.prize << " high " << c.high_free << " low " << c.low_free);
    SetUp();
    m.set_field(wram::Minigame_Step, kCtl, 2);
    m.set_field(kPrizeWord, kCtl, c.prize);
    m.set_field(wram::Sprite_YSpeed, kCtl, 0x0123);
    m.set_field(wram::Sprite_Var0F8D, kCtl, 0x0456);
    m.set_field(wram::Sprite_AnimTimer, kCtl, 0x0789);
    m.set_field(wram::Minigame_ChosenItem, kCtl, 0x4000 | kDisplay);
    if (!c.high_free) fill_slots(m, 30, 52);
    if (!c.low_free) fill_slots(m, 2, 30);
    run_native(h, blank, m, kBody, {});
    const uint16_t closing = c.high_free ? 30 : 0;
    const uint16_t display = c.low_free ? 6 : 0;  // the first free low slot
    std::vector<LoggedCall> want = {call(kSpawnHigh, closing, kCtl, kClosingTemplate)};
    uint16_t carrier = closing;
    if (c.prize != 0) {
      want.push_back(call(kSpawnLow, display, kCtl, kPrizeTemplate));
      carrier = display;
      if (c.low_free) {
        want.push_back(call(kSound, 0x31, kSpoilX, kSpoilY));
        want.push_back(call(kPlace, c.prize, display, kCtl));
      }
    }
    EXPECT_EQ(m.log(), want);
    EXPECT_EQ(f(wram::Sprite_State), 1);
    EXPECT_EQ(f(kCount), carrier);
    EXPECT_EQ(f(wram::Minigame_ChosenItem), 0);
    if (c.prize != 0 && c.low_free) {
      EXPECT_EQ(f(wram::Minigame_ItemIndex, display), c.prize);
      EXPECT_EQ(f(wram::Sprite_Pose, display), kPlacedPose + c.prize);
      const bool actor_item = c.prize >= 5 && c.prize <= 7;
      EXPECT_EQ(f(wram::Sprite_State, display), actor_item ? 11 : 0);
      EXPECT_EQ(f(wram::Sprite_YSpeed, display), actor_item ? 0x0123 : 0);
      EXPECT_EQ(f(wram::Sprite_Var0F8D, display), actor_item ? 0x0456 : 0);
      EXPECT_EQ(f(wram::Sprite_Var14F9, display), actor_item ? 0x0789 : 0);
    }
  }
}

// A template prize: the display of $1341 first (or the closing actor), then
// the replace step waits for it to leave, clears the controller's slot and
// spawns the template's actor with pose 0.
TEST_F(PickPhaseTest, TemplatePrizeReplacesTheController) {
  for (const uint16_t shown : {uint16_t{3}, uint16_t{0}}) {
    SCOPED_TRACE(shown);
    SetUp();
    m.set_field(wram::Minigame_Step, kCtl, 2);
    m.set_field(kPrizeWord, kCtl, 0x8000 | 0x1234);
    m.set_field(kShownFirst, kCtl, shown);
    run_native(h, blank, m, kBody, {});
    const uint16_t awaited = shown ? 6 : 30;
    EXPECT_EQ(f(wram::Sprite_State), 0);
    EXPECT_EQ(f(wram::Minigame_Step), 3);
    EXPECT_EQ(f(kCount), awaited);
    EXPECT_EQ(f(kTarget), 0x9234);
    m.clear_log();
    m.set_field(wram::Sprite_Pose, 8, 0x4444);
    run_native(h, blank, m, kBody, {});  // the awaited actor is still there
    EXPECT_TRUE(m.log().empty());
    m.set_field(wram::Sprite_Type, awaited, 0);
    run_native(h, blank, m, kBody, {});
    // The new actor takes the first free low slot, 6.
    ASSERT_EQ(m.log().size(), 2u);
    EXPECT_EQ(m.log()[0].tag, tag(kClearSlot));
    EXPECT_EQ(m.log()[0].a, kCtl);
    EXPECT_EQ(m.log()[1], call(kSpawnFirst, 6, kCtl, 0x9234));
    EXPECT_EQ(f(wram::Sprite_Type, kCtl), 0);
    EXPECT_EQ(f(wram::Sprite_Type, 6), kSpawnedType);
    EXPECT_EQ(f(wram::Sprite_Var15C9, 6), 0x9234);
    EXPECT_EQ(f(wram::Sprite_Pose, 6), 0);
  }
}

// The prize display's routine alone: A = 0 with the zero flag returns at
// once; a full low range returns without sound or placement.
TEST_F(PickPhaseTest, PrizeDisplayRoutine) {
  run_frame(h, m, kPrizeDisplay, {.a = 0, .z = true}, kCallKindJsr);
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(wram::Sprite_NewSlot), 0);
  m.set(wram::Sprite_NewSlot, 0x0022);
  run_frame(h, m, kPrizeDisplay, {.a = 0, .z = true}, kCallKindJsr);
  EXPECT_EQ(m(wram::Sprite_NewSlot), 0x0022);  // unchanged when A = 0
  fill_slots(m, 2, 30);
  const MachineOutcome o = run_frame(h, m, kPrizeDisplay, {.a = 6}, kCallKindJsr);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{tag(kSpawnLow)}));
  EXPECT_EQ(m(wram::Sprite_NewSlot), 0);
  EXPECT_EQ(o.s, 0x01FF);
}

// Deadline cuts through the body, the phase and each step.
TEST_F(PickPhaseTest, DeadlineCuts) {
  struct Case {
    uint16_t step, chosen, position, prize;
  };
  for (const Case c : {Case{0, 0x8000 | kDisplay, 1, 0}, Case{0, 0x8000 | kDisplay, 0x81, 0},
                       Case{2, 0, 0, 6}, Case{2, 0, 0, 0x9234}, Case{3, 0, 0, 0}}) {
    SCOPED_TRACE(c.step);
    SetUp();
    m.set_field(wram::Minigame_Step, kCtl, c.step);
    m.set_field(wram::Minigame_ChosenItem, kCtl, c.chosen);
    m.set_field(kItemPosition, kDisplay, c.position);
    m.set_field(kPrizeWord, kCtl, c.prize);
    m.set_field(kTarget, kCtl, 0x9234);
    const std::vector<uint32_t> yields = cut_everywhere(h, m, kBody, {}, 1400, 40);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front(), kBody);
  }
}

}  // namespace
}  // namespace minigame_phases

namespace minigame_phases {
namespace {

// Every routine built here has its record in the game's dispatch table,
// with its M0X0 body and no other.
TEST(MinigamePhaseRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kPhaseRoutines); }

}  // namespace
}  // namespace minigame_phases
