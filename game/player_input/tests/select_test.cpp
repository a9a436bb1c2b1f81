// The Select handler and the character switch. Every run is the body
// against the interpreter on the same image; the effects are checked
// against a model written from the stated rules: which situations refuse
// the switch (and whether they use up the press), the standing exchange
// (states, counters, speeds, the switch animations per slot), the gliding
// exchange of level type 3 (states, speeds toward each other's place, sound,
// palettes) and the swap targets. The switch is also driven through the
// input dispatch, by Select and by an A step, over several frames.
#include <algorithm>

#include "game/level_flow/level_flow_progress_swap.bodies.h"
#include "game/level_flow/level_flow_progress_swap.image.h"
#include "game/level_load/level_load_palette_refresh.bodies.h"
#include "game/level_load/level_load_palette_refresh.image.h"
#include "game/player_input/tests/select_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"
#include "testsupport/log_rows.h"

namespace {

using namespace select_test;

constexpr uint16_t kHandler = 0xBF86, kSwitch = 0xBF8E, kSlotsSetUp = 0xC03A, kSwapTargets = 0xC0D0;
constexpr uint16_t kGlide = 0xC102, kEmpty = 0xBA39;
constexpr uint32_t kDispatch = 0xBFB27C;
constexpr uint16_t kLatch = 0x0040;
constexpr uint16_t kSpeed = 0x1111, kTarget = 0x2222, kYSpeed = 0x3333, kCounter = 0x4444, kClass = 0x5555;
constexpr uint16_t kOldTarget = 0xAAAA;

struct Scene {
  uint16_t current = 1, state = 0x0001, partner_state = 0x0003, status = 0x0001;
  uint16_t riding = 0, holding = 0, latch_word = 0x8001, type = 0x0001, contact = 0x0101;
  uint16_t active_x = 0x0300, active_y = 0x0100, partner_x = 0x0280, partner_y = 0x0100;
  uint16_t held = 0x2000, pressed = 0x2000;
};

uint16_t active_slot(const Scene& s) { return static_cast<uint16_t>(s.current * 2); }
uint16_t partner_slot(const Scene& s) { return static_cast<uint16_t>(active_slot(s) ^ 6); }
uint16_t at(uint16_t base, uint16_t index) { return static_cast<uint16_t>(base + index); }

void apply(const Scene& s) {
  const uint16_t a = active_slot(s), p = partner_slot(s);
  set16(wram::Game_CurrentPlayer, s.current);
  set16(wram::Sprite_CurrentSlot, a);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(a - 2));
  set16(at(wram::Sprite_State, a), s.state);
  set16(at(wram::Sprite_State, p), s.partner_state);
  set16(wram::Level_StatusFlags, s.status);
  set16(at(wram::Player_RiddenBuddySlot, static_cast<uint16_t>(a - 2)), s.riding);
  set16(at(wram::Player_HeldActorSlot, static_cast<uint16_t>(a - 2)), s.holding);
  set16(wram::Player_SelectLatchWord, s.latch_word);
  set16(wram::Level_Type, s.type);
  set16(at(wram::Sprite_ContactFlags, a), s.contact);
  set16(at(wram::Sprite_XPos, a), s.active_x);
  set16(at(wram::Sprite_YPos, a), s.active_y);
  set16(at(wram::Sprite_XPos, p), s.partner_x);
  set16(at(wram::Sprite_YPos, p), s.partner_y);
  for (const uint16_t slot : {a, p}) {
    set16(at(wram::Sprite_XSpeed, slot), kSpeed);
    set16(at(wram::Sprite_TargetXSpeed, slot), kTarget);
    set16(at(wram::Sprite_YSpeed, slot), kYSpeed);
    set16(at(wram::Sprite_Var1375, slot), kCounter);
    set16(at(wram::Sprite_Var11A1, slot), kClass);
  }
  for (uint16_t i = 0; i < 4; i += 2) {
    set16(at(wram::Player_SwapTargetX, i), kOldTarget);
    set16(at(wram::Player_SwapTargetY, i), kOldTarget);
  }
  set16(wram::Player_PadHeld, s.held);
  set16(wram::Player_PadPressed, s.pressed);
  set16(wram::Sprite_FreezeMode, 0);
  set16(wram::Player_InputResult, 0);
}

enum class Outcome { Nothing, PressUsedUp, Standing, Gliding };

// What the switch step does with a scene, from the stated steps.
Outcome expected(const Scene& s) {
  if (s.state == 0x53 || !(s.status & 1) || s.state == 0x19 || s.riding || s.holding || (s.latch_word & kLatch)) {
    return Outcome::Nothing;
  }
  if (s.type == 3) return Outcome::Gliding;
  if ((s.contact & 0x1101) != 0x0101) return Outcome::PressUsedUp;
  uint16_t d = static_cast<uint16_t>(s.active_y - s.partner_y);
  if (d & 0x8000) d = static_cast<uint16_t>(-d);
  if (!(static_cast<uint16_t>(d - 8) & 0x8000)) return Outcome::PressUsedUp;
  return Outcome::Standing;
}

// The machine after the switch step against the stated effects of each
// outcome.
void expect_switch(const MachineOutcome& o, const Scene& s, Outcome what) {
  const uint16_t a = active_slot(s), p = partner_slot(s);
  const bool switched = what == Outcome::Standing || what == Outcome::Gliding;
  const uint16_t now = switched ? static_cast<uint16_t>(3 - s.current) : s.current;
  EXPECT_EQ(word(o, wram::Game_CurrentPlayer), now);
  EXPECT_EQ(word(o, wram::Player_SelectLatchWord), what == Outcome::Nothing ? s.latch_word : (s.latch_word | kLatch));
  EXPECT_EQ(word(o, wram::Player_PadHeld), switched ? 0 : s.held);
  EXPECT_EQ(word(o, wram::Player_PadPressed), switched ? 0 : s.pressed);
  EXPECT_EQ(word(o, wram::Sprite_FreezeMode), switched ? 3 : 0);
  EXPECT_EQ(word(o, wram::Player_InputResult), switched ? 1 : 0);
  EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), a);
  EXPECT_EQ(word(o, wram::Player_CharIndex), a - 2);

  std::vector<uint16_t> log;
  if (what == Outcome::Standing) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot);
      EXPECT_EQ(field(o, wram::Sprite_State, slot), 0x0011);
      EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0xFFFF);
      EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), 0);
      EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), 0);
      EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), 0);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, slot), kClass);
      // $4F for the character that has just become active, $50 for the other,
      // each started as its own slot and index.
      log.insert(log.end(), {kTagAnim, static_cast<uint16_t>(slot == now * 2 ? 0x4F : 0x50), slot,
                             static_cast<uint16_t>(slot - 2)});
    }
  } else if (what == Outcome::Gliding) {
    const uint16_t v = static_cast<uint16_t>((s.active_x - s.partner_x) * 8);
    const uint16_t w = static_cast<uint16_t>((s.active_y - s.partner_y) * 8);
    EXPECT_EQ(field(o, wram::Sprite_State, a), 0x0038);
    EXPECT_EQ(field(o, wram::Sprite_State, p), 0x0037);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, a), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, p), 0);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, a), kCounter);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, p), 0x0020);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, p), v);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, a), static_cast<uint16_t>(-v));
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, p), w);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, a), static_cast<uint16_t>(-w));
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, a), kTarget);
    log = {kTagSound, 0x003E, kTagPalette, now};
  } else {
    EXPECT_EQ(field(o, wram::Sprite_State, a), s.state);
    EXPECT_EQ(field(o, wram::Sprite_State, p), s.partner_state);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, a), kSpeed);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, p), kCounter);
  }
  EXPECT_EQ(call_log(o), log);
  // Swap targets: written by the gliding exchange only, each the other
  // character's position.
  const uint16_t x2 = a == 2 ? s.active_x : s.partner_x, y2 = a == 2 ? s.active_y : s.partner_y;
  const uint16_t x4 = a == 4 ? s.active_x : s.partner_x, y4 = a == 4 ? s.active_y : s.partner_y;
  const bool targets = what == Outcome::Gliding;
  EXPECT_EQ(word(o, wram::Player_SwapTargetX), targets ? x4 : kOldTarget);
  EXPECT_EQ(word(o, wram::Player_SwapTargetY), targets ? y4 : kOldTarget);
  EXPECT_EQ(word(o, at(wram::Player_SwapTargetX, 2)), targets ? x2 : kOldTarget);
  EXPECT_EQ(word(o, at(wram::Player_SwapTargetY, 2)), targets ? y2 : kOldTarget);
}

// What the switch may write: `Game_CurrentPlayer`, the latch word $1917,
// both pad words, `Sprite_FreezeMode`, `Player_InputResult`; both player
// slots' states, counters $1375, speeds and collision classes; the four
// swap targets.
qel_test::DeclaredChanges switch_changes() {
  std::vector<qel_test::Cells> results = {
      qel_test::wram_cells(wram::Game_CurrentPlayer), qel_test::wram_cells(wram::Player_SelectLatchWord),
      qel_test::wram_cells(wram::Player_PadHeld),     qel_test::wram_cells(wram::Player_PadPressed),
      qel_test::wram_cells(wram::Sprite_FreezeMode),  qel_test::wram_cells(wram::Player_InputResult),
      qel_test::wram_cells(wram::Player_SwapTargetX, 8)};
  for (const uint16_t slot : {2, 4}) {
    for (const uint16_t base : {wram::Sprite_State, wram::Sprite_Var1375, wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed,
                                wram::Sprite_YSpeed, wram::Sprite_Var11A1}) {
      results.push_back(qel_test::field_cells(base, slot));
    }
  }
  return {.results = results};
}

class SelectTest : public StartSelectTest {};

// The switch step in every stated situation, with either character under
// control.
TEST_F(SelectTest, SwitchStepRefusesOrExchanges) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
    Outcome outcome;
  };
  const Case cases[] = {
      {"standing", [](Scene&) {}, Outcome::Standing},
      {"state $53", [](Scene& s) { s.state = 0x53; }, Outcome::Nothing},
      {"state $19", [](Scene& s) { s.state = 0x19; }, Outcome::Nothing},
      {"no partner", [](Scene& s) { s.status = 0xFFFE; }, Outcome::Nothing},
      {"riding", [](Scene& s) { s.riding = 0x0010; }, Outcome::Nothing},
      {"holding", [](Scene& s) { s.holding = 0x0012; }, Outcome::Nothing},
      {"latch set", [](Scene& s) { s.latch_word = 0x0040; }, Outcome::Nothing},
      {"latch set, gliding", [](Scene& s) { s.latch_word = 0xFFFF; s.type = 3; }, Outcome::Nothing},
      {"other latch bits", [](Scene& s) { s.latch_word = 0xFFBF; }, Outcome::Standing},
      {"contact $0111", [](Scene& s) { s.contact = 0x0111; }, Outcome::Standing},
      {"contact $0FFF", [](Scene& s) { s.contact = 0x0FFF; }, Outcome::Standing},
      {"contact $1101", [](Scene& s) { s.contact = 0x1101; }, Outcome::PressUsedUp},
      {"contact $0001", [](Scene& s) { s.contact = 0x0001; }, Outcome::PressUsedUp},
      {"contact $0100", [](Scene& s) { s.contact = 0x0100; }, Outcome::PressUsedUp},
      {"height +7", [](Scene& s) { s.partner_y = static_cast<uint16_t>(s.active_y - 7); }, Outcome::Standing},
      {"height -7", [](Scene& s) { s.partner_y = static_cast<uint16_t>(s.active_y + 7); }, Outcome::Standing},
      {"height +8", [](Scene& s) { s.partner_y = static_cast<uint16_t>(s.active_y - 8); }, Outcome::PressUsedUp},
      {"height -8", [](Scene& s) { s.partner_y = static_cast<uint16_t>(s.active_y + 8); }, Outcome::PressUsedUp},
      {"height $8000", [](Scene& s) { s.partner_y = static_cast<uint16_t>(s.active_y + 0x8000); },
       Outcome::PressUsedUp},
      {"far apart sideways", [](Scene& s) { s.partner_x = 0x7000; }, Outcome::Standing},
      {"gliding", [](Scene& s) { s.type = 3; s.contact = 0; s.partner_y = 0x0500; }, Outcome::Gliding},
      {"gliding, same spot", [](Scene& s) { s.type = 3; s.partner_x = s.active_x; }, Outcome::Gliding},
      {"gliding, wide", [](Scene& s) { s.type = 3; s.partner_x = 0x0F00; s.partner_y = 0x0010; }, Outcome::Gliding},
      {"gliding, state $53", [](Scene& s) { s.type = 3; s.state = 0x53; }, Outcome::Nothing},
      {"gliding, riding", [](Scene& s) { s.type = 3; s.riding = 2; }, Outcome::Nothing},
  };
  for (const Case& c : cases) {
    for (const uint16_t current : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.what << ", character " << current);
      Scene s;
      s.current = current;
      c.change(s);
      ASSERT_EQ(expected(s), c.outcome);
      expect_switch(run_scene(kSwitch, s, 0), s, c.outcome);
      run_scene_declared(kSwitch, s, switch_changes(), 0);
    }
  }
}

// The Select handler follows its row by the input mode: to the switch step
// or to the empty step, where Select does nothing.
TEST_F(SelectTest, HandlerJumpsThroughTheSelectRow) {
  stubs += mode_row(0xC2CF, {kSwitch, kEmpty, kEmpty});
  for (uint16_t mode = 0; mode < 19; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Scene s;
    s.current = mode & 1 ? 2 : 1;
    const bool to_switch = mode % 3 == 0;
    const MachineOutcome o = run_scene(kHandler, s, mode);
    if (to_switch) {
      expect_switch(o, s, Outcome::Standing);
    } else {
      EXPECT_EQ(call_log(o), std::vector<uint16_t>{kTagEmpty});
      EXPECT_EQ(word(o, wram::Game_CurrentPlayer), s.current);
      EXPECT_EQ(word(o, wram::Player_SelectLatchWord), s.latch_word);
    }
  }
}

// The swap targets whichever slot is active, as the hurt reactions use them:
// all four words, each the other character's position; X = 2 and Y = 4.
TEST_F(SelectTest, SwapTargetsAreTheOtherCharactersPlace) {
  for (const uint16_t active : {2, 4, 0}) {
    SCOPED_TRACE(testing::Message() << "DP $82 " << active);
    const MachineOutcome o = run(bf(kSwapTargets), [active](CpuState& st) {
      set16(wram::Sprite_CurrentSlot, active);
      set16(wram::Sprite_XPos + 2, 0x1234);
      set16(wram::Sprite_YPos + 2, 0x0567);
      set16(wram::Sprite_XPos + 4, 0x89AB);
      set16(wram::Sprite_YPos + 4, 0xFEDC);
      for (uint16_t i = 0; i < 4; i += 2) {
        set16(at(wram::Player_SwapTargetX, i), kOldTarget);
        set16(at(wram::Player_SwapTargetY, i), kOldTarget);
      }
      st.x = 0x7777;
      st.y = 0x7777;
    });
    EXPECT_EQ(word(o, wram::Player_SwapTargetX), 0x89AB);      // the lead character goes where the second is
    EXPECT_EQ(word(o, wram::Player_SwapTargetY), 0xFEDC);
    EXPECT_EQ(word(o, wram::Player_SwapTargetX + 2), 0x1234);  // and the second where the lead is
    EXPECT_EQ(word(o, wram::Player_SwapTargetY + 2), 0x0567);
    EXPECT_EQ(o.x, 2);
    EXPECT_EQ(o.y, 4);
  }
}

// The set-up of both slots, lead character first, keeps DP $82 and $84.
TEST_F(SelectTest, SlotSetUpRunsLeadFirstAndKeepsTheActiveSlot) {
  for (const uint16_t current : {1, 2}) {
    Scene s;
    s.current = current;
    const MachineOutcome o = run_scene(kSlotsSetUp, s, 0);
    const uint16_t first = current == 1 ? 0x4F : 0x50;
    EXPECT_EQ(call_log(o), (std::vector<uint16_t>{kTagAnim, first, 2, 0, kTagAnim,
                                                  static_cast<uint16_t>(0x4F + 0x50 - first), 4, 2}));
    EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), current * 2);
    EXPECT_EQ(word(o, wram::Player_CharIndex), current * 2 - 2);
  }
}

// One frame of the input dispatch with its stubs and a scene.
struct Frame {
  Scene scene;
  uint16_t mode = 2;
};

class SelectDispatchTest : public SelectTest {
 protected:
  MachineOutcome dispatch(const Frame& f) {
    return run(kDispatch, [f](CpuState& st) {
      apply(f.scene);
      st.a = f.mode;
      set16(wram::Joypad1Held, f.scene.held);
      set16(wram::Joypad1New, f.scene.pressed);
      set16(wram::Game_TurnPlayer, 0);
      set16(wram::Screen_Brightness, 0x000F);
    });
  }
  static std::vector<uint16_t> handlers_seen(const MachineOutcome& o) {
    std::vector<uint16_t> seen;
    for (const uint16_t v : call_log(o)) {
      if (std::find(std::begin(kForeignHandlers), std::end(kForeignHandlers), v) != std::end(kForeignHandlers)) {
        seen.push_back(v);
      }
    }
    return seen;
  }
};

// Select and Start held in the frame of a switch: the switch clears the
// held word, so the Start handler does not run (no pause, no sound); the
// latch stays set while Select is held; the dispatch returns the result 1
// (carry set).
TEST_F(SelectDispatchTest, SwitchHidesStartAndReturnsTheResult) {
  stubs += dispatch_stubs("", {kSwitch});
  for (const uint16_t type : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "level type " << type);
    Frame f;
    f.scene.type = type;
    f.scene.held = f.scene.pressed = 0x3000;
    const MachineOutcome o = dispatch(f);
    EXPECT_EQ(word(o, wram::Game_CurrentPlayer), 2);
    EXPECT_EQ(word(o, wram::Level_StatusFlags) & 0x0040, 0);
    const std::vector<uint16_t> log = call_log(o);
    EXPECT_EQ(std::count(log.begin(), log.end(), 0x0052), 0);
    EXPECT_NE(word(o, wram::Player_SelectLatchWord) & kLatch, 0);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(o.a, 0);
  }
}

// An A step that goes on into the switch step (no buddy ridden): the
// characters switch; the held word is cleared, so B, Y and Select are not
// seen: the B-not-held and Y-not-held handlers run and the latch is cleared
// again in the same call.
TEST_F(SelectDispatchTest, AStepSwitchesAndTheLatchIsClearedAgain) {
  stubs += dispatch_stubs("JMP $BF8E");
  Frame f;
  f.scene.held = f.scene.pressed = 0xE080;  // A, B, Y and Select
  const MachineOutcome o = dispatch(f);
  EXPECT_EQ(word(o, wram::Game_CurrentPlayer), 2);
  EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x0011);
  EXPECT_EQ(word(o, wram::Player_SelectLatchWord), f.scene.latch_word & ~kLatch);
  EXPECT_EQ(handlers_seen(o), (std::vector<uint16_t>{0xB830, 0xC1B9, 0xBC06}));
  EXPECT_EQ(o.flag_c, 1);
}

// Select over several frames: one switch per press; a refusal that keeps the
// latch clear lets Select held switch as soon as it ends; a failed ground
// test uses the press up until Select is released for a frame.
TEST_F(SelectDispatchTest, OneSwitchPerPressOverFrames) {
  stubs += dispatch_stubs("", {kSwitch});
  struct Step {
    bool select_held;
    std::function<void(Scene&)> change;
    bool switches;
  };
  const Step steps[] = {
      {true, [](Scene&) {}, true},                          // press: switch
      {true, [](Scene&) {}, false},                         // still held
      {true, [](Scene&) {}, false},
      {false, [](Scene&) {}, false},                        // released: latch cleared
      {true, [](Scene& s) { s.riding = 0x10; }, false},     // press while riding: refused, latch kept clear
      {true, [](Scene&) {}, true},                          // held, riding over: switch
      {false, [](Scene&) {}, false},
      {true, [](Scene& s) { s.contact = 0x0001; }, false},  // in the air: the press is used up
      {true, [](Scene&) {}, false},                         // back on the ground, still held
      {false, [](Scene&) {}, false},
      {true, [](Scene&) {}, true},                          // new press
  };
  uint16_t current = 1, latch_word = 0x8001;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    Frame f;
    f.scene.current = current;
    f.scene.latch_word = latch_word;
    f.scene.held = f.scene.pressed = steps[i].select_held ? 0x2000 : 0x0000;
    steps[i].change(f.scene);
    const MachineOutcome o = dispatch(f);
    const uint16_t now = word(o, wram::Game_CurrentPlayer);
    EXPECT_EQ(now != current, steps[i].switches);
    if (!steps[i].select_held) {
      EXPECT_EQ(word(o, wram::Player_SelectLatchWord) & kLatch, 0);
    }
    current = now;
    latch_word = word(o, wram::Player_SelectLatchWord);
  }
}

// Frame deadlines anywhere in the standing and the gliding exchange end as
// the whole run; the bodies yield only at known entries.
TEST_F(SelectTest, SameWhenCutByDeadlines) {
  stubs += mode_row(0xC2CF, {kSwitch});
  const std::vector<uint32_t> given = {bf(kHandler), bf(kSwitch), bf(kSlotsSetUp), 0xBFC04F, 0xBFC075,
                                       bf(kSwapTargets), 0xBFC0FB,  bf(kGlide),  0xBFC13F, 0xBFC16E};
  for (const uint16_t type : {1, 3}) {
    for (const uint16_t current : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "type " << type << " character " << current);
      Scene s;
      s.type = type;
      s.current = current;
      const std::vector<uint32_t> yields =
          cut(bf(kHandler), [s](CpuState&) { apply(s); }, {0, 1, 20, 60, 100, 160, 240, 320, 480, 640, 900, 1300});
      EXPECT_EQ(yields.front(), bf(kHandler));
      for (const uint32_t y : yields) {
        if (y != 0 && (y & 0xFF00) != 0xFF00) {
          EXPECT_NE(std::find(given.begin(), given.end(), y), given.end()) << std::hex << y;
        }
      }
    }
  }
}

// The switch step with the real animation request and engine, the real
// palette choice for the character under control and its ridden-buddy
// look-up in place of their stand-ins; the sound start and the palette
// slots stay logging stubs (the sound driver and the reference-counted
// palette slots are beyond these cases: the palette stub logs the palette
// address in A and the slot in X). Both characters get the switch set-up,
// the one that has just become active animation $4F and the other $50,
// each in its own numbering, with DP $82/$84 back as they were. The gliding
// exchange of level type 3 swaps the characters' states ($38 / $37) and
// then gives the palettes of the new character under control: slot 4 $8422
// and slot 2 $84B8 after a switch to player 2, slot 2 $849A and slot 4
// $8440 after one to player 1, each $3C further in a two-player game with
// separate progress and the second pad.
const qel_test::RoutineRow kRealSwitchRoutines[] = {
#include "game/level_flow/level_flow_progress_swap.routine_rows.inc"
#include "game/level_load/level_load_palette_refresh.routine_rows.inc"
#include "game/player_input/player_input_select.routine_rows.inc"
};

struct PaletteCall {
  uint16_t tag, palette, slot;
  bool operator==(const PaletteCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(PaletteCall)

TEST(SelectSwitchWithRealCalleesTest, BothCharactersTakeTheSwitchAnimationAndPalettes) {
  struct Case {
    const char* name;
    uint16_t slot, player, level_type, play_mode, pad;
    std::vector<PaletteCall> palettes;
  };
  constexpr uint16_t kPal = 0xF254;
  const Case cases[] = {
      {"standing, player 1 to 2", 2, 1, 0, 0, 0, {}},
      {"standing, player 2 to 1", 4, 2, 0, 0, 0, {}},
      {"gliding, player 1 to 2", 2, 1, 3, 0, 0, {{kPal, 0x8422, 4}, {kPal, 0x84B8, 2}}},
      {"gliding, player 2 to 1, second pad", 4, 2, 3, 2, 1, {{kPal, 0x849A + 0x3C, 2}, {kPal, 0x8440 + 0x3C, 4}}},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x4F, 0x50, 0xB7, 0xB8});
    r.place({&qel_listing::player_input_select, &qel_listing::level_load_palette_refresh,
             &qel_listing::level_flow_progress_swap},
            kRealSwitchRoutines);
    r.place_stubs({
        // The sound start keeps X and Y ("X and Y hold their values from
        // entry"); A and the flags it does not keep.
        qel_test::Stub{.at = 0xBFFB2B, .near = true, .logs = {qel_test::kLogA},
                       .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
        qel_test::Stub{.at = 0xBDF254, .logs = {qel_test::kLogA, qel_test::kLogX}, .spoils = qel_test::kSpoilAll},
    });
    const MachineOutcome o = r.run(0xBF0000u | kSwitch, qel_test::entered(e, [&c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, static_cast<uint16_t>(c.slot - 2));
      set16(wram::Game_CurrentPlayer, c.player);
      set16(wram::Level_Type, c.level_type);
      set16(wram::Game_PlayMode, c.play_mode);
      set16(0x0044, c.pad);
      set16(wram::Level_StatusFlags, 0x0001);
      for (const uint16_t slot : {2, 4}) {
        set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0001);
        set16(static_cast<uint16_t>(wram::Sprite_ContactFlags + slot), 0x0101);
        set16(static_cast<uint16_t>(wram::Sprite_YPos + slot), 0x0100);
        set16(static_cast<uint16_t>(wram::Sprite_XPos + slot), static_cast<uint16_t>(0x0100 + 8 * slot));
        set16(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), 0x0123);
      }
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t base, uint16_t at) { return qel_test::word(o, static_cast<uint16_t>(base + at)); };
    const uint16_t now = c.player == 1 ? 2 : 1;
    EXPECT_EQ(qel_test::word(o, wram::Game_CurrentPlayer), now);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_CurrentSlot), c.slot);
    EXPECT_EQ(qel_test::word(o, wram::Player_CharIndex), c.slot - 2);
    EXPECT_EQ(qel_test::word(o, wram::Player_InputResult), 1);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 3);
    EXPECT_EQ(qel_test::word(o, wram::Player_SelectLatchWord), 0x0040);
    const std::vector<PaletteCall> palettes = qel_test::with_tag(qel_test::read_rows<PaletteCall>(o.wram), kPal);
    EXPECT_EQ(palettes, c.palettes);
    if (c.level_type == 3) {
      EXPECT_EQ(f(wram::Sprite_State, c.slot), 0x0038);
      EXPECT_EQ(f(wram::Sprite_State, c.slot ^ 6), 0x0037);
      EXPECT_EQ(qel_test::with_tag(qel_test::read_calls(o.wram), 0xFB2B),
                (std::vector<qel_test::Call>{{0xFB2B, {0x003E}}}));
      return;
    }
    const uint16_t active = static_cast<uint16_t>(2 * now);
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(slot);
      const uint16_t ci = static_cast<uint16_t>(slot - 2);
      const uint16_t n = slot == active ? 0x4F : 0x50;
      EXPECT_EQ(f(wram::Sprite_State, slot), 0x0011);
      EXPECT_EQ(f(wram::Sprite_Var1375, slot), 0xFFFF);
      EXPECT_EQ(f(wram::Sprite_XSpeed, slot), 0);
      EXPECT_EQ(f(wram::Player_RequestedAnimation, ci), n);
      EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(n, ci));
    }
  });
}

}  // namespace
