// The fall-out check: an actor below the level, or below the screen row in
// levels that ask for that test, goes to the exit form or loses a life
// (dropping a ridden buddy); otherwise nothing changes. Each case runs
// through the body against the interpreter, and its effects are checked
// from the stated rules.

#include <gtest/gtest.h>

#include "game/actors/actors_eviction.bodies.h"
#include "game/actors/actors_eviction.image.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.image.h"
#include "game/player_main/tests/physics_chain_fixture.h"
#include "game/tests/real_spawns.h"

namespace physics_chain_fixture {
namespace {

constexpr uint32_t kFallOut = 0xBFA697;
// The freeze mode before the check holds bits in both bytes, so that both
// forms must store their 1 rather than add it to what was there.
constexpr uint16_t kStateBefore = 0x0011, kBrightBefore = 0x000F, kWordBefore = 0x1234, kFreezeBefore = 0xFF06;

enum class Form { None, Exit, LifeLoss };

struct Case {
  const char* name;
  uint16_t level_flags;
  bool carry;
  uint16_t y, camera_y;
  uint16_t char_index;
  uint16_t buddy;  // the character's ridden-buddy word
  Form form;
  uint16_t y_base = 0x0200;  // `Level_YBase`
};

// The row value is `Level_YBase` - Y - camera Y (one less with the carry
// clear); the level base is $0200 but where a case names another.
const Case kCases[] = {
    {"no row test, Y -48 stays", 0x0000, true, 0xFFD0, 0, 0, 0, Form::None},
    {"no row test, Y -49 falls out", 0x0000, true, 0xFFCF, 0, 0, 0, Form::LifeLoss},
    {"no row test, Y 0 whatever the camera", 0x0000, true, 0x0000, 0x8000, 0, 0, Form::None},
    {"no row test, high up", 0x0000, false, 0x0100, 0x0000, 0, 0, Form::None},
    {"row $011F with carry set", 0x0200, true, 0x0010, 0x00D1, 0, 0, Form::None},
    {"row $0120 with carry set", 0x0200, true, 0x0010, 0x00D0, 0, 0, Form::LifeLoss},
    {"row $011F from another level base", 0x0200, true, 0x0010, 0x0231, 0, 0, Form::None, 0x0360},
    {"row $0120 from another level base", 0x0200, true, 0x0010, 0x0230, 2, 0, Form::LifeLoss, 0x0360},
    {"true row $0120 with carry clear", 0x0200, false, 0x0010, 0x00D0, 0, 0, Form::None},
    {"true row $0121 with carry clear", 0x0200, false, 0x0010, 0x00CF, 0, 0, Form::LifeLoss},
    {"row test negative, still below the level", 0x0200, true, 0xFF00, 0x0400, 0, 0, Form::LifeLoss},
    {"exit form while riding", 0x0020, true, 0xFF00, 0, 0, 0x0010, Form::Exit},
    {"exit form by the row test", 0x0220, true, 0x0010, 0x0000, 2, 0, Form::Exit},
    {"life loss while riding", 0x0000, true, 0xFF00, 0, 0, 0x0010, Form::LifeLoss},
    {"life loss of the second character while riding", 0x0000, true, 0xFF00, 0, 2, 0x0012, Form::LifeLoss},
    {"life loss of the second character on foot", 0x0000, true, 0xFF00, 0, 2, 0, Form::LifeLoss},
};

class FallOutTest : public ChainTest {
 protected:
  static void place(DiffHarness& d) {
    d.place(qel_listing::player_main_fall_out);
    d.place(logger() + take_life_stub());
  }
  static std::function<void(CpuState&)> start(const Case& c) {
    return [c](CpuState& s) {
      const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(wram::Level_Flags, c.level_flags);
      set16(wram::Level_YBase, c.y_base);
      set16(wram::Camera_Y, c.camera_y);
      set_field(wram::Sprite_YPos, slot, c.y);
      set_field(wram::Sprite_State, slot, kStateBefore);
      set_field(wram::Sprite_Var1375, slot, kWordBefore);
      set16(wram::Sprite_FreezeMode, kFreezeBefore);
      set16(wram::Screen_Brightness, kBrightBefore);
      set16(wram::Buddy_Slot1, 0);
      set16(wram::Buddy_Slot2, 0);
      set16(static_cast<uint16_t>(wram::Buddy_Slot1 + c.char_index), c.buddy);
      set16(wram::LevelExit_Word0516, 0x5516);
      set16(wram::LevelExit_Word0518, 0x5518);
      set16(kLives, 5);
      set16(kLogCount, 0);
      s.x = slot;
      s.flag_c = c.carry ? 1 : 0;
    };
  }
};

TEST_F(FallOutTest, FormsByLevelFlagsHeightAndScreenRow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    place(h);
    const MachineOutcome o = run(h, place, start(c), kFallOut, kCallKindJsr);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const uint16_t other_buddy = w(o, static_cast<uint16_t>(wram::Buddy_Slot1 + (c.char_index ^ 2)));
    EXPECT_EQ(other_buddy, 0);
    switch (c.form) {
      case Form::None:
        EXPECT_EQ(field(o, wram::Sprite_State, slot), kStateBefore);
        EXPECT_EQ(w(o, wram::Sprite_FreezeMode), kFreezeBefore);
        EXPECT_EQ(w(o, wram::Screen_Brightness), kBrightBefore);
        EXPECT_EQ(w(o, kLives), 5);
        EXPECT_TRUE(calls(o).empty());
        break;
      case Form::Exit:
        EXPECT_EQ(field(o, wram::Sprite_State, slot), 0x3F);
        EXPECT_EQ(w(o, wram::Sprite_FreezeMode), 1);
        EXPECT_EQ(w(o, wram::Screen_Brightness), 0x820F);
        EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), kWordBefore);
        EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Buddy_Slot1 + c.char_index)), c.buddy);
        EXPECT_EQ(w(o, wram::LevelExit_Word0516), 0x5516);
        EXPECT_EQ(w(o, kLives), 5);
        EXPECT_TRUE(calls(o).empty());
        break;
      case Form::LifeLoss:
        EXPECT_EQ(field(o, wram::Sprite_State, slot), 0x3B);
        EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0x60);
        EXPECT_EQ(w(o, wram::Sprite_FreezeMode), 1);
        EXPECT_EQ(w(o, wram::Screen_Brightness), kBrightBefore);
        EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Buddy_Slot1 + c.char_index)), 0);
        EXPECT_EQ(w(o, wram::LevelExit_Word0516), c.buddy ? 0 : 0x5516);
        EXPECT_EQ(w(o, wram::LevelExit_Word0518), c.buddy ? 0 : 0x5518);
        EXPECT_EQ(w(o, kLives), 4);
        EXPECT_EQ(calls(o), std::vector<uint16_t>{0xA856});
        break;
    }
    // From the pattern: the state, the life-loss word $1375, the freeze
    // mode, the brightness word, the buddy words and the lives the stub
    // takes.
    run_declared(h, place, start(c), kFallOut, kCallKindJsr,
                 {.results = {qel_test::field_cells(wram::Sprite_State, slot), qel_test::field_cells(wram::Sprite_Var1375, slot),
                              qel_test::wram_cells(wram::Sprite_FreezeMode), qel_test::wram_cells(wram::Screen_Brightness),
                              qel_test::wram_cells(wram::Buddy_Slot1 + c.char_index),
                              qel_test::wram_cells(wram::LevelExit_Word0516), qel_test::wram_cells(wram::LevelExit_Word0518),
                              qel_test::wram_cells(kLives)}});
  }
}

// A second call while still below the limit repeats the form: the routine
// does not look at the state.
TEST_F(FallOutTest, RepeatsWhileStillBelow) {
  place(h);
  const Case c = kCases[1];
  h.on_start([c](CpuState& s) {
    start(c)(s);
    set_field(wram::Sprite_State, 2, 0x3B);
  });
  const MachineOutcome o = qel_test::run_both(h, kFallOut);
  EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x3B);
  EXPECT_EQ(w(o, kLives), 4);
}

TEST_F(FallOutTest, DeadlineCutsEndAsTheWholeRun) {
  place(h);
  for (const Case& c : {kCases[5], kCases[10], kCases[12], kCases[0]}) {
    SCOPED_TRACE(c.name);
    h.on_start(start(c));
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kFallOut, {0, 8, 24, 64, 160, 400});
    EXPECT_EQ(yields.front() & 0xFFFFFF, kFallOut);
  }
}

// The life-loss form with the real taking of a life: the lives-counter
// display made when there is none (the real free-block test, the spawn with
// its slot and graphics block and a template of the display's type), the
// count lowered once, the display's loss flag raised; a display whose loss
// flag is up already refuses the loss. The lives shown are those of before
// the loss when the display is new, and left to the display otherwise.
const qel_test::RoutineRow kRealLivesRoutines[] = {
#include "game/actors/actors_eviction.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_lives.routine_rows.inc"
};

class FallOutWithRealLivesTest : public FallOutTest {};

TEST_F(FallOutWithRealLivesTest, LifeLossTakesOneLifeThroughTheDisplay) {
  struct Row {
    const char* name;
    uint16_t char_index, display, loss_flag;
  };
  constexpr uint16_t kDisplayType = 0x0050, kOldDisplay = 0x001C, kNewDisplay = 0x0006;
  const Row rows[] = {
      {"a display, no loss yet", 0, kOldDisplay, 0},
      {"a display that took a loss already", 2, kOldDisplay, 1},
      {"no display: one is made", 2, 0, 0},
  };
  h.place(qel_listing::player_main_fall_out);
  qel_test::place_listings(h, {&qel_listing::actors_eviction, &qel_listing::lives_and_assorted_lives},
                           kRealLivesRoutines);
  qel_test::place_real_spawns(h);
  qel_test::put_spawn_template(h.rom(), 0xE62B, {{wram::Sprite_Type, kDisplayType}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Case c = kCases[1];  // Y -49: the life-loss form
    c.char_index = r.char_index;
    h.on_start([c, r](CpuState& st) {
      qel_test::free_actor_slots();
      start(c)(st);
      set16(wram::Sprite_Type + 2, 1);
      set16(wram::Sprite_Type + 4, 1);
      set16(wram::HUD_LivesCounterSlot, r.display);
      set16(wram::HUD_LivesShown, 0x0009);
      if (r.display != 0) {
        set_field(wram::Sprite_Type, r.display, kDisplayType);
        set_field(wram::Sprite_Var13E9, r.display, r.loss_flag);
      }
    });
    const MachineOutcome o = qel_test::run_both(h, kFallOut, {.call_kind = kCallKindJsr});
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 0x3B);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, slot), 0x60);
    EXPECT_EQ(w(o, wram::Sprite_FreezeMode), 1);
    const uint16_t display = r.display != 0 ? r.display : kNewDisplay;
    EXPECT_EQ(w(o, wram::HUD_LivesCounterSlot), display);
    EXPECT_EQ(field(o, wram::Sprite_Type, display), kDisplayType);
    EXPECT_EQ(w(o, wram::Player_LivesCount), r.loss_flag ? 5 : 4);
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, display), 1);
    EXPECT_EQ(w(o, wram::HUD_LivesShown), r.display != 0 ? 0x0009 : 5);
    if (r.display == 0) {
      EXPECT_EQ(field(o, wram::Sprite_Var1375, display), 0) << "no gains pending";
    }
  }
}

}  // namespace
}  // namespace physics_chain_fixture
