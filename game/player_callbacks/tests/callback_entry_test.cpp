// The setter callbacks of the player animations: each stores its state,
// speed or flag and requests its animation (the state before the request),
// body against the interpreter with deadline cuts, effects checked against
// the values stated for each routine.
#include "game/player_callbacks/player_callbacks_callback_entry.bodies.h"
#include "game/player_callbacks/player_callbacks_callback_entry.image.h"
#include "game/player_callbacks/player_callbacks_death_song.bodies.h"
#include "game/player_callbacks/player_callbacks_held_actor.bodies.h"
#include "game/player_callbacks/player_callbacks_speed_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_standing.bodies.h"
#include "game/player_callbacks/tests/entry_fixture.h"
#include "game/player_callbacks/tests/stepper_entry_fixture.h"

namespace {

using namespace entry_fixture;

const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_callback_entry.routine_rows.inc"
};

constexpr uint16_t kState = 0x0077, kXSpeed = 0x0123, kTarget = 0x0456, kFlags = 0x00FF;
constexpr int kSame = -1;

struct Case {
  const char* name;
  uint32_t entry;
  uint16_t slot, oam;
  int state;      // the state left in the slot, or kSame
  int anim;       // the animation requested, or -1
  uint16_t x_speed = kXSpeed, target = kTarget, flags_lead = kFlags, flags_second = kFlags;
};

const Case kCases[] = {
    {"state $2B, animation $60", 0xBE88FA, 2, 0, 0x2B, 0x60},
    {"state $17, animation $48", 0xBE90BD, 2, 0, 0x17, 0x48},
    {"state 0, animation 1", 0xBE8FA5, 2, 0, 0x00, 0x01},
    {"state 0, animation 1 on the second character", 0xBE8FA5, 4, 0, 0x00, 0x01},
    {"animation $5E by a jump", 0xBE8DEF, 4, 0, kSame, 0x5E},
    {"state $13", 0xBE92AD, 2, 0, 0x13, -1},
    {"state $18", 0xBE8E8A, 4, 0, 0x18, -1},
    {"state $17", 0xBE8E91, 2, 0, 0x17, -1},
    {"X speed 0", 0xBE924D, 2, 0x4000, kSame, -1, 0x0000},
    {"target $0200 facing right", 0xBE8E7A, 2, 0x0000, kSame, -1, kXSpeed, 0x0200},
    {"target $FE00 facing left", 0xBE8E7A, 4, 0x4000, kSame, -1, kXSpeed, 0xFE00},
    {"target $0200 with other attribute bits", 0xBE8E7A, 2, 0xBFFF, kSame, -1, kXSpeed, 0x0200},
    {"flag bit 7 of the lead character from slot 2", 0xBE9241, 2, 0, kSame, -1, kXSpeed, kTarget, 0x007F},
    {"flag bit 7 of the second character from slot 4", 0xBE9241, 4, 0, kSame, -1, kXSpeed, kTarget, kFlags, 0x007F},
};

TEST(PlayerCallbackSetters, StoreTheirWordAndRequestTheirAnimation) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, qel_listing::player_callbacks_callback_entry, kRows);
    const uint16_t other = static_cast<uint16_t>(c.slot ^ 6);
    const auto scene = [&] {
      // The character index never follows the slot here: the callbacks
      // must take what they use from X (or the request from DP $84).
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, static_cast<uint16_t>(c.slot - 2));
      for (const uint16_t s : {c.slot, other}) {
        set16(wram::Sprite_State + s, kState);
        set16(wram::Sprite_XSpeed + s, kXSpeed);
        set16(wram::Sprite_TargetXSpeed + s, kTarget);
        set16(wram::Sprite_OamAttr + s, s == c.slot ? c.oam : 0x4000);
      }
      set16(wram::Player_CharFlags, kFlags);
      set16(wram::Player_CharFlags + 2, kFlags);
    };
    const MachineOutcome o = run_callback(h, c.entry, c.slot, scene);
    EXPECT_EQ(at(o, wram::Sprite_State + c.slot), c.state == kSame ? kState : c.state);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed + c.slot), c.x_speed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed + c.slot), c.target);
    EXPECT_EQ(at(o, wram::Player_CharFlags), c.flags_lead);
    EXPECT_EQ(at(o, wram::Player_CharFlags + 2), c.flags_second);
    // The other player actor is untouched.
    EXPECT_EQ(at(o, wram::Sprite_State + other), kState);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed + other), kXSpeed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed + other), kTarget);
    std::vector<Call> want;
    if (c.anim >= 0) {
      // The state is already stored when the request comes.
      want.push_back({static_cast<uint16_t>(kSetAnimation), static_cast<uint16_t>(c.anim), c.slot, 0,
                      static_cast<uint16_t>(c.state == kSame ? kState : c.state)});
    }
    EXPECT_EQ(calls_without_y(o), want);
    // The callback returns to the call command's return point with 16-bit
    // registers.
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern only the one word the case stores may change.
    std::vector<qel_test::Cells> results;
    const auto changes = [&](uint16_t address, int after, uint16_t before) {
      if (after != before) results.push_back(qel_test::wram_cells(address));
    };
    changes(static_cast<uint16_t>(wram::Sprite_State + c.slot), c.state == kSame ? kState : c.state, kState);
    changes(static_cast<uint16_t>(wram::Sprite_XSpeed + c.slot), c.x_speed, kXSpeed);
    changes(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + c.slot), c.target, kTarget);
    changes(wram::Player_CharFlags, c.flags_lead, kFlags);
    changes(wram::Player_CharFlags + 2, c.flags_second, kFlags);
    expect_callback_declared(h, c.entry, c.slot, scene, {.results = results});
  }
}

}  // namespace

// ---- entered from the animation stepper ----------------------------------

#include "game/animation/tests/animation_fixture.h"
#include "game/player_callbacks/player_callbacks_death_song.image.h"
#include "game/player_callbacks/player_callbacks_held_actor.image.h"
#include "game/player_callbacks/player_callbacks_speed_choice.image.h"
#include "game/player_callbacks/player_callbacks_standing.image.h"

namespace {

const RoutineRow kAllCallbackRows[] = {
#include "game/player_callbacks/player_callbacks_callback_entry.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_death_song.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_held_actor.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_speed_choice.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_standing.routine_rows.inc"
};

constexpr uint16_t kPlayerSlot = 2, kSecondSlot = 4;

struct StepCase {
  const char* name;
  uint16_t slot;
  uint32_t callback;
  bool as_hook;
  uint16_t oam;
  // What the log shows after the start and the first advance (poses), and
  // the animation running at the end.
  uint16_t pose_after_start, pose_after_advance, animation;
  uint16_t state, target;
};

// Animation 5: a frame, the entry under test, two more frames (or the hook
// under test installed first). Animations $60, $69 (1 for the second
// character), $5E, $C6 ($5E for the second character), $19 and $62 are
// one-frame loops of their own poses.
const StepCase kStepCases[] = {
    {"a request ends the step: the new first frame shows", kPlayerSlot, 0xBE88FA, false, 0, 0x0501, 0x6001, 0x60,
     0x2B, 0x0000},
    {"a request by a jump ends the step", kPlayerSlot, 0xBE8DEF, false, 0, 0x0501, 0x5E01, 0x5E, 0x0077, 0x0000},
    {"the second character's request starts its own number", kSecondSlot, 0xBE8FA5, false, 0, 0x0501, 0x6901, 0x69,
     0x00, 0x0000},
    {"a callback that leaves the script goes on in the same frame", kPlayerSlot, 0xBE8E8A, false, 0, 0x0501, 0x0502,
     0x05, 0x18, 0x0000},
    {"the same for the second character", kSecondSlot, 0xBE92AD, false, 0, 0x0501, 0x0502, 0x05, 0x13, 0x0000},
    {"a hook runs after each frame entry", kPlayerSlot, 0xBE8E7A, true, 0x4000, 0x0501, 0x0502, 0x05, 0x0077,
     0xFE00},
    {"the throw with nothing held goes on", kPlayerSlot, 0xBE8EA7, false, 0, 0x0501, 0x0502, 0x05, 0x00, 0x0000},
    {"the landing's request ends the step", kPlayerSlot, 0xBE92B4, false, 0, 0x0501, 0x1901, 0x19, 0x0077,
     0x0000},
    {"the direction choice's request ends the step", kSecondSlot, 0xBE8D40, false, 0, 0x0501, 0xC601, 0xC6,
     0x0077, 0x0000},
    {"the death without a request goes on", kPlayerSlot, 0xBE8B31, false, 0, 0x0501, 0x0502, 0x05, 0x45, 0x0000},
    {"the standing choice that starts nothing goes on", kSecondSlot, 0xBE8CAA, false, 0, 0x0501, 0x0502, 0x05,
     0x33, 0x0000},
    {"a hook that answers a hit starts its animation", kPlayerSlot, 0xBE8C82, true, 0, 0x6201, 0x6201, 0x62, 0x0077,
     0x0000},
};

void place_scripts(anim_test::Machines& m, const StepCase& c) {
  stepper_entry::place_scripts(m, c.callback, c.as_hook, {0x60, 0x69, 0x5E, 0x5E + 0x68, 0x19, 0x62});
}

void place_callbacks(DiffHarness& h) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::player_callbacks_callback_entry, &qel_listing::player_callbacks_death_song,
        &qel_listing::player_callbacks_held_actor, &qel_listing::player_callbacks_speed_choice,
        &qel_listing::player_callbacks_standing}) {
    h.place(*l);
  }
  h.place(entry_fixture::stub_source(false));
}

TEST(PlayerCallbackEntry, StepperEntersCallbacksNativelyAndEndsOrGoesOnByTheScriptPosition) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&c](CpuState&) {
      anim_test::set16(wram::Sprite_CurrentSlot, c.slot);
      anim_test::set16(wram::Player_CharIndex, static_cast<uint16_t>(c.slot - 2));
      anim_test::set_field(wram::Sprite_State, c.slot, 0x0077);
      anim_test::set_field(wram::Sprite_OamAttr, c.slot, c.oam);
      anim_test::set_field(wram::Sprite_TargetXSpeed, c.slot, 0x0000);
      // On the ground outside any zone, an ordinary level, a hit pending.
      anim_test::set_field(wram::Sprite_ContactFlags, c.slot, 0x0001);
      anim_test::set16(entry_fixture::kZoneCarry, 0);
      anim_test::set16(wram::Level_Type, 0x0003);
      anim_test::set_field(wram::Sprite_HitEvent, c.slot, 0x0008);
      anim_test::set16(anim_test::kDriverAnim, 5);
      anim_test::set16(anim_test::kDriverFrames, 2);
    };
    MachineOutcome native;
    ASSERT_NO_FATAL_FAILURE(stepper_entry::run_driver_three_ways(
        [&c](anim_test::Machines& m) { place_scripts(m, c); }, place_callbacks, kAllCallbackRows, prepare, native));
    stepper_entry::expect_poses(native, c.slot, c.pose_after_start, c.pose_after_advance, c.animation);
    EXPECT_EQ(anim_test::field(native, wram::Sprite_State, c.slot), c.state);
    EXPECT_EQ(anim_test::field(native, wram::Sprite_TargetXSpeed, c.slot), c.target);
  }
}

}  // namespace
