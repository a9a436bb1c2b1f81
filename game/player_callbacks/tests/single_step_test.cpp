// The one-change callbacks: each writes its one word (or requests its one
// animation, or calls its one service) and nothing else of the character,
// body against the interpreter with deadline cuts, effects checked against
// the values stated for each routine; and the same callbacks entered from
// a script through the animation stepper.
#include "game/player_callbacks/player_callbacks_single_step.bodies.h"
#include "game/player_callbacks/player_callbacks_single_step.image.h"
#include "game/player_callbacks/tests/choice_fixture.h"

namespace {

using namespace choice_fixture;

const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_single_step.routine_rows.inc"
};

const qel_test::ListingImage* const kListing = &qel_listing::player_callbacks_single_step;

// The start of every run: distinct values in every word a callback may
// touch, for the character in the slot under test and the other one.
constexpr uint16_t kState = 0x0077, kXSpeed = 0x0123, kYSpeed = 0x0345, kTarget = 0x0456, kExtra = 0x0089;
constexpr uint16_t kFlags = 0x00FF, kFreeze = 0xFFFE;

struct Scene {
  uint16_t slot = 2, state_flags = 0x0000, level_type = 0x0004, level_number = 0x0010, level_flags = 0x0000;
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.slot);
  set16(wram::Player_CharIndex, static_cast<uint16_t>(s.slot - 2));
  for (const uint16_t slot : {2, 4}) {
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_XSpeed, slot, kXSpeed);
    set_field(wram::Sprite_YSpeed, slot, kYSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, kTarget);
    set_field(wram::Sprite_ExtraXSpeed, slot, kExtra);
    set_field(wram::Sprite_StateFlags, slot, slot == s.slot ? s.state_flags : 0x0000);
  }
  set16(wram::Player_CharFlags, kFlags);
  set16(wram::Player_CharFlags + 2, kFlags);
  set16(wram::Sprite_FreezeMode, kFreeze);
  set16(wram::Level_Type, s.level_type);
  set16(wram::Level_Number, s.level_number);
  set16(wram::Level_Flags, s.level_flags);
}

struct Case {
  const char* name;
  uint32_t entry;
  Scene scene;
  // The services called, in order, with the A each got (the state at that
  // moment is the state below), and the Y of the first (-1: not checked).
  std::vector<std::pair<uint32_t, uint16_t>> calls = {};
  int y_of_first_call = -1;
  // What the slot under test holds afterwards.
  uint16_t state = kState, x_speed = kXSpeed, y_speed = kYSpeed, target = kTarget, extra = kExtra;
  uint16_t flags = kFlags, freeze = kFreeze;
};

const Case kCases[] = {
    {"Y speed $FA00", 0xBE96F3, {}, {}, -1, kState, kXSpeed, 0xFA00},
    {"Y speed $0200", 0xBE993E, {.slot = 4}, {}, -1, kState, kXSpeed, 0x0200},
    {"Y speed $0500", 0xBE9945, {}, {}, -1, kState, kXSpeed, 0x0500},
    {"state $0B", 0xBE9937, {.slot = 4}, {}, -1, 0x000B},
    {"motion stopped", 0xBE994C, {}, {}, -1, kState, 0, kYSpeed, 0, 0},
    {"freeze released", 0xBE9956, {.slot = 4}, {}, -1, kState, kXSpeed, kYSpeed, kTarget, kExtra, kFlags, 0},
    {"animation $12 by a jump", 0xBE97C9, {}, {{kSetAnimation, 0x12}}},
    {"animation $12 for the second character", 0xBE97C9, {.slot = 4}, {{kSetAnimation, 0x12}}},
    {"animation $0B", 0xBE9987, {.slot = 4}, {{kSetAnimation, 0x0B}}},
    {"animation $13 with bit 0 clear", 0xBE9809, {.state_flags = 0x8000}, {{kSetAnimation, 0x13}}},
    {"nothing with bit 0 set", 0xBE9809, {.state_flags = 0x0001}},
    {"nothing with every flag bit set", 0xBE9809, {.slot = 4, .state_flags = 0xFFFF}},
    {"bounce of the lead character", 0xBE96D2, {}, {{kShakeNear, 0x0400}}, -1, 0x0007, kXSpeed, 0x0600, 0, kExtra,
     0x00EF},
    {"bounce of the second character", 0xBE96D2, {.slot = 4}, {{kShakeNear, 0x0400}}, -1, 0x0007, kXSpeed, 0x0600, 0,
     kExtra, 0x00EF},
    {"song $11", 0xBE9835, {.level_flags = 0xFFDF}, {{kSongStart, 0x11}}},
    {"no song with level flag bit 5", 0xBE9835, {.level_flags = 0x0020}},
    {"the life-lost flow", 0xBE9932, {.slot = 4}, {{kLifeLost, 0}}},
    {"overlay objects in a type-3 level", 0xBE9594, {.level_type = 3, .level_number = 0x0010}, {{kOverlay, 0}},
     0xDE04},
    {"overlay objects in level $A7 of type 3", 0xBE9594, {.slot = 4, .level_type = 3, .level_number = 0x00A7},
     {{kOverlay, 0}}, 0xDE04},
    {"no overlay in level $A6 of type 3", 0xBE9594, {.level_type = 3, .level_number = 0x00A6}},
    {"no overlay in a type-4 level", 0xBE9594, {.level_type = 4, .level_number = 0x0010}},
    {"no overlay in level $A6 of type 2", 0xBE9594, {.level_type = 2, .level_number = 0x00A6}},
};

TEST(SingleStepCallbacks, MakeTheirOneChange) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    const uint16_t slot = c.scene.slot, other = static_cast<uint16_t>(slot ^ 6);
    const MachineOutcome o = run_callback(h, c.entry, slot, [&c] { apply(c.scene); });
    // From the pattern only the words the case's one change names may
    // change (the services' own effects are their logs).
    std::vector<qel_test::Cells> results;
    const auto changes = [&](uint16_t address, uint16_t after, uint16_t before) {
      if (after != before) results.push_back(qel_test::wram_cells(address));
    };
    changes(static_cast<uint16_t>(wram::Sprite_State + slot), c.state, kState);
    changes(static_cast<uint16_t>(wram::Sprite_XSpeed + slot), c.x_speed, kXSpeed);
    changes(static_cast<uint16_t>(wram::Sprite_YSpeed + slot), c.y_speed, kYSpeed);
    changes(static_cast<uint16_t>(wram::Sprite_TargetXSpeed + slot), c.target, kTarget);
    changes(static_cast<uint16_t>(wram::Sprite_ExtraXSpeed + slot), c.extra, kExtra);
    changes(static_cast<uint16_t>(wram::Player_CharFlags + slot - 2), c.flags, kFlags);
    changes(wram::Sprite_FreezeMode, c.freeze, kFreeze);
    // The song callback writes $4200 (the interrupt enable) after the song
    // start, which also writes it.
    std::vector<uint16_t> io;
    if (c.entry == 0xBE9835) io = {0x4200};
    entry_fixture::expect_callback_declared(h, c.entry, slot, [&c] { apply(c.scene); },
                                            {.results = results, .io = io});
    EXPECT_EQ(field(o, wram::Sprite_State, slot), c.state);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), c.x_speed);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), c.y_speed);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), c.target);
    EXPECT_EQ(field(o, wram::Sprite_ExtraXSpeed, slot), c.extra);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_CharFlags + slot - 2)), c.flags);
    EXPECT_EQ(at(o, static_cast<uint16_t>(wram::Player_CharFlags + (other - 2))), kFlags);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), c.freeze);
    // The other character is untouched.
    EXPECT_EQ(field(o, wram::Sprite_State, other), kState);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, other), kXSpeed);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, other), kYSpeed);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, other), kTarget);
    std::vector<Call> want;
    for (const auto& [callee, a] : c.calls) want.push_back({id(callee), a, slot, 0, c.state});
    std::vector<Call> got = calls_without_y(o);
    for (size_t i = 0; i < got.size() && i < c.calls.size(); ++i) {
      if (c.calls[i].first == kLifeLost || c.calls[i].first == kOverlay) got[i].a = 0;  // they read no A
    }
    EXPECT_EQ(got, want);
    if (c.y_of_first_call >= 0 && !calls(o).empty()) {
      EXPECT_EQ(calls(o)[0].y, c.y_of_first_call);
    }
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
  }
}

// The bounce starts the shake before it sets the Y speed, with the slot
// still in X; the shake leaves X and Y alone, so the Y speed lands on the
// character's own slot. A shake stub that records the Y speed it sees and
// scrambles A shows the order.
TEST(SingleStepCallbacks, BounceShakesBeforeItSetsTheYSpeed) {
  for (const uint16_t slot : {2, 4}) {
    SCOPED_TRACE(slot);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    h.place("org $BE:96FE\nSTA $7E:1EE0; LDA $7E:0EF1,X; STA $7E:1EE2; LDA #$5555; RTS");
    const Scene s{.slot = slot};
    const MachineOutcome o = run_callback(h, 0xBE96D2, slot, [&s] { apply(s); });
    EXPECT_EQ(at(o, 0x1EE0), 0x0400);
    EXPECT_EQ(at(o, 0x1EE2), kYSpeed);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), 0x0600);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), kXSpeed);
  }
}

// The song start leaves the interrupt off; the callback turns the
// vertical-blank interrupt and the joypad read back on ($81) with an 8-bit
// store, and returns with a 16-bit accumulator.
TEST(SingleStepCallbacks, SongTurnsTheInterruptBackOnOnlyWhenItStartsTheSong) {
  for (const uint16_t flags : {0x0000, 0x0020}) {
    SCOPED_TRACE(flags);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    const Scene s{.level_flags = flags};
    const MachineOutcome o = run_callback(h, 0xBE9835, 2, [&s] {
      apply(s);
      qel_test::set_wram16(0x7E1EE0, 0);
    });
    if (flags == 0) {
      EXPECT_EQ(o.cpu_registers[2], 1);  // vertical-blank interrupt on
      EXPECT_EQ(o.cpu_registers[7], 1);  // automatic joypad read on
    } else {
      EXPECT_TRUE(calls(o).empty());
    }
    EXPECT_EQ(o.flag_m, 0);
  }
}

// ---- entered from the animation stepper -----------------------------------

struct StepCase {
  const char* name;
  uint32_t callback;
  uint16_t slot, state_flags;
  uint16_t pose_after_advance, animation;
};

const StepCase kStepCases[] = {
    {"a one-word callback goes on in the same frame", 0xBE9937, 2, 0, 0x0502, 0x05},
    {"the freeze release goes on", 0xBE9956, 4, 0, 0x0502, 0x05},
    {"a request by a jump ends the step", 0xBE97C9, 2, 0, 0x1201, 0x12},
    {"the second character's request starts its own number", 0xBE9987, 4, 0, 0x0B01, 0x0B + 0x68},
    {"the conditional request ends the step", 0xBE9809, 2, 0x8000, 0x1301, 0x13},
    {"the conditional request held back goes on", 0xBE9809, 4, 0x0001, 0x0502, 0x05},
    {"the bounce goes on", 0xBE96D2, 2, 0, 0x0502, 0x05},
    {"the downward speed goes on", 0xBE96F3, 2, 0, 0x0502, 0x05},
    {"the speed of $0200 goes on", 0xBE993E, 4, 0, 0x0502, 0x05},
    {"the speed of $0500 goes on", 0xBE9945, 2, 0, 0x0502, 0x05},
    {"the stop of the motion goes on", 0xBE994C, 4, 0, 0x0502, 0x05},
    {"the song goes on", 0xBE9835, 2, 0, 0x0502, 0x05},
    {"the life-lost flow goes on", 0xBE9932, 4, 0, 0x0502, 0x05},
    {"the overlay callback goes on", 0xBE9594, 2, 0, 0x0502, 0x05},
};

TEST(SingleStepCallbacks, StepperEntersThemNativelyAndEndsOrGoesOn) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const Stepped r = run_stepped({kListing}, kRows, c.callback, false, [&c] {
      apply({.slot = c.slot, .state_flags = c.state_flags});
    });
    EXPECT_EQ(r.pose(0), 0x0501);
    EXPECT_EQ(r.pose(1), c.pose_after_advance);
    EXPECT_EQ(anim_test::field(r.native, wram::Sprite_Animation, c.slot), c.animation);
    if (c.animation != 0x05) {
      for (int call = 0; call < 3; ++call) EXPECT_NE(r.pose(call), 0x0502) << "the old script ran on";
    }
  }
}

}  // namespace
