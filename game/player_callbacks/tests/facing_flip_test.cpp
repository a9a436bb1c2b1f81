// The facing and flip callbacks: the two toggles change exactly their bit
// and hand back the new word with its flags, also when the turn is reached
// through the enemy callback that jumps to it; the stop faces the middle
// of the view by bit 7 of the column. Body against the interpreter with
// deadline cuts, effects checked against the stated values.
#include "game/anim_callbacks/anim_callbacks_linked_boss.bodies.h"
#include "game/anim_callbacks/anim_callbacks_linked_boss.image.h"
#include "game/player_callbacks/player_callbacks_facing_flip.bodies.h"
#include "game/player_callbacks/player_callbacks_facing_flip.image.h"
#include "game/player_callbacks/tests/choice_fixture.h"

namespace {

using namespace choice_fixture;

// Takes the two toggles, the stop and an enemy callback through tables of starting words and
// expected results. Each case resets the runtime before it builds a fresh machine, sets up work
// RAM, runs one callback and compares registers and sprite fields with the row. The toggle cases
// run again from patterned memory, where only declared fields may change. The other tests reach
// the callbacks indirectly, through a small assembled caller or through the animation stepper.
const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_facing_flip.routine_rows.inc"
};
// The enemy turn's body belongs to the boss listing and jumps into the facing listing, so a
// machine that runs it needs the rows and images of both.
const RoutineRow kWithEnemyRows[] = {
#include "game/anim_callbacks/anim_callbacks_linked_boss.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_facing_flip.routine_rows.inc"
};

constexpr uint32_t kTurn = 0xBEA8CF, kVerticalFlip = 0xBEA8D9, kFaceMiddle = 0xBEAEA5, kEnemyTurn = 0xBEEE58;
// State, speed and target speed differ from the $21, 0 and 0 the stop writes, so a missing write
// and an unwanted one both show.
constexpr uint16_t kState = 0x0077, kXSpeed = 0x0123, kTarget = 0x0456, kCameraX = 0x0400;

// `result` is `attr` with bit 14 inverted for the turns and bit 15 for the vertical flip: $3123 ^
// $4000 = $7123, $7123 ^ $8000 = $F123.
struct ToggleCase {
  const char* name;
  uint32_t entry;
  uint16_t slot, attr, result;
};

// Zero results exercise the Z flag, and results with bit 15 set, such as $C000 turned to $8000,
// exercise N. Slots $14 and $16 lie beyond the two player slots.
const ToggleCase kToggleCases[] = {
    {"turn $3123", kTurn, 2, 0x3123, 0x7123},
    {"turn $C000", kTurn, 4, 0xC000, 0x8000},
    {"turn $4000 to zero", kTurn, 2, 0x4000, 0x0000},
    {"turn an enemy's slot", kTurn, 0x0014, 0x0FFF, 0x4FFF},
    {"vertical flip $8000 to zero", kVerticalFlip, 2, 0x8000, 0x0000},
    {"vertical flip $4000", kVerticalFlip, 4, 0x4000, 0xC000},
    {"vertical flip $7123", kVerticalFlip, 0x0014, 0x7123, 0xF123},
    {"enemy turn through the jump", kEnemyTurn, 0x0014, 0x3123, 0x7123},
    {"enemy turn to zero", kEnemyTurn, 0x0016, 0x4000, 0x0000},
};

TEST(FacingFlipCallbacks, TogglesChangeExactlyTheirBitAndHandBackTheWord) {
  for (const ToggleCase& c : kToggleCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {&qel_listing::anim_callbacks_linked_boss, &qel_listing::player_callbacks_facing_flip},
                 kWithEnemyRows);
    const auto scene = [&c] {
      for (const uint16_t s : {2, 4, 0x14, 0x16}) {
        // The other three slots hold $1234, so a toggle that used a wrong slot would change a word
        // checked below.
        set_field(wram::Sprite_OamAttr, s, s == c.slot ? c.attr : 0x1234);
        set_field(wram::Sprite_XSub, s, 0x00C0);
      }
    };
    const MachineOutcome o = run_callback(h, c.entry, c.slot, scene);
    // From the pattern only the slot's `Sprite_OamAttr` changes, and for
    // the enemy turn the word it clears first.
    std::vector<qel_test::Cells> results = {qel_test::field_cells(wram::Sprite_OamAttr, c.slot)};
    if (c.entry == kEnemyTurn) results.push_back(qel_test::field_cells(wram::Sprite_XSub, c.slot));
    // This run replaces the machine's start hook; the checks below still read `o`, the outcome of
    // the first run.
    entry_fixture::expect_callback_declared(h, c.entry, c.slot, scene, {.results = results});
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, c.slot), c.result);
    EXPECT_EQ(o.a, c.result);
    EXPECT_EQ(o.flag_z, c.result == 0 ? 1 : 0);
    EXPECT_EQ(o.flag_n, c.result >> 15);
    EXPECT_EQ(o.x, c.slot);
    // The fixture enters with A = Y = $9123, so Y must be kept while A is replaced by the result.
    EXPECT_EQ(o.y, 0x9123);
    for (const uint16_t s : {2, 4, 0x14, 0x16}) {
      if (s != c.slot) {
        EXPECT_EQ(field(o, wram::Sprite_OamAttr, s), 0x1234);
      }
    }
    // The enemy callback clears its word before the turn; the toggles
    // themselves touch nothing else.
    EXPECT_EQ(field(o, wram::Sprite_XSub, c.slot), c.entry == kEnemyTurn ? 0 : 0x00C0);
    EXPECT_TRUE(calls(o).empty());
  }
}

// Applying a toggle twice restores the word, whatever it was.
TEST(FacingFlipCallbacks, ToggleTwiceRestoresTheWord) {
  // The assembled caller spells the entries out as $BE:A8CF and $BE:A8D9, so its text must change
  // together with these constants.
  for (const uint32_t entry : {kTurn, kVerticalFlip}) {
    for (const uint16_t attr : {0x0000, 0x4000, 0x8000, 0xFFFF, 0x3A5C}) {
      SCOPED_TRACE(attr);
      qel_test::reset_runtime();
      DiffHarness h;
      make_machine(h, {&qel_listing::player_callbacks_facing_flip}, kRows);
      // A caller that toggles twice.
      h.place("org $C0:2000\nJSL $" + std::string(entry == kTurn ? "BE:A8CF" : "BE:A8D9") + "; JSL $" +
              std::string(entry == kTurn ? "BE:A8CF" : "BE:A8D9") + "; RTL");
      // X is set once, before the first JSL, so the second toggle finds slot 4 only if the first
      // kept X. The turn takes $3A5C to $7A5C and back.
      h.on_start([attr](CpuState& c) {
        set_field(wram::Sprite_OamAttr, 4, attr);
        c.x = 4;
        c.db = 0xBE;
      });
      const MachineOutcome o = qel_test::run_both(h, 0xC02000, long_call(), false);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, 4), attr);
    }
  }
}

// `column` is the X position relative to the camera. Bit 15 of `state_flags` makes the callback do
// nothing; otherwise `result` is `attr` with bit 14 set for left and clear for right.
struct FaceCase {
  const char* name;
  uint16_t slot, state_flags, column, attr;
  bool acts;
  uint16_t result;
};

// The side changes every $80 columns: $0100 has bit 7 clear and faces right, $FFF0 has it set and
// faces left. Flags $7FFF still act because bit 15 is clear.
const FaceCase kFaceCases[] = {
    {"column $7F faces right", 2, 0x0000, 0x007F, 0x4000, true, 0x0000},
    {"column $80 faces left", 4, 0x0000, 0x0080, 0x0000, true, 0x4000},
    {"column $FF faces left", 2, 0x0000, 0x00FF, 0x0000, true, 0x4000},
    {"column $100 faces right", 4, 0x0000, 0x0100, 0x4000, true, 0x0000},
    {"left of the view ($FFF0) faces left", 2, 0x0000, 0xFFF0, 0x0000, true, 0x4000},
    {"other attribute bits kept, already facing right", 2, 0x0000, 0x0020, 0xB1FF, true, 0xB1FF},
    {"other attribute bits kept, turned left", 4, 0x0000, 0x00A0, 0xB1FF, true, 0xF1FF},
    {"other attribute bits kept, turned right", 2, 0x7FFF, 0x0010, 0xFFFF, true, 0xBFFF},
    {"the partner: nothing", 2, 0x8000, 0x00A0, 0x0000, false, 0x0000},
    {"the partner with every flag: nothing", 4, 0xFFFF, 0x0020, 0x4000, false, 0x4000},
};

TEST(FacingFlipCallbacks, StopFacesTheMiddleOfTheView) {
  for (const FaceCase& c : kFaceCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {&qel_listing::player_callbacks_facing_flip}, kRows);
    const MachineOutcome o = run_callback(h, kFaceMiddle, c.slot, [&c] {
      set16(wram::Camera_X, kCameraX);
      for (const uint16_t s : {2, 4}) {
        set_field(wram::Sprite_State, s, kState);
        set_field(wram::Sprite_XSpeed, s, kXSpeed);
        set_field(wram::Sprite_TargetXSpeed, s, kTarget);
        // The sum wraps at 16 bits: column $FFF0 gives $0400 + $FFF0 = $03F0, which is $10 left of
        // the camera.
        set_field(wram::Sprite_XPos, s, static_cast<uint16_t>(kCameraX + c.column));
        set_field(wram::Sprite_OamAttr, s, c.attr);
        // The other slot keeps clear flags, so a callback that tested the wrong slot would act in
        // the partner cases and fail.
        set_field(wram::Sprite_StateFlags, s, s == c.slot ? c.state_flags : 0x0000);
      }
    });
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, c.slot), c.result);
    EXPECT_EQ(field(o, wram::Sprite_State, c.slot), c.acts ? 0x21 : kState);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, c.slot), c.acts ? 0 : kXSpeed);
    EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, c.slot), c.acts ? 0 : kTarget);
    // 2 ^ 6 = 4 and 4 ^ 6 = 2: the other player slot.
    const uint16_t other = static_cast<uint16_t>(c.slot ^ 6);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, other), c.attr);
    EXPECT_EQ(field(o, wram::Sprite_State, other), kState);
    EXPECT_EQ(o.x, c.slot);
    EXPECT_EQ(o.y, 0x9123);
    EXPECT_TRUE(calls(o).empty());
  }
}

// From the stepper: none of the three starts an animation, so the step
// goes on in the same frame; the enemy callback's jump into the turn
// returns to the stepper the same way.
TEST(FacingFlipCallbacks, StepperEntersThemNativelyAndGoesOn) {
  const struct {
    const char* name;
    uint32_t callback;
    uint16_t attr, result;
  } cases[] = {
      {"turn", kTurn, 0x3123, 0x7123},
      {"vertical flip", kVerticalFlip, 0x4000, 0xC000},
      {"face the middle", kFaceMiddle, 0x0000, 0x4000},
      {"the enemy turn", kEnemyTurn, 0x4000, 0x0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const Stepped r = run_stepped({&qel_listing::anim_callbacks_linked_boss, &qel_listing::player_callbacks_facing_flip},
                                  kWithEnemyRows, c.callback, false, [&c] {
                                    set16(wram::Sprite_CurrentSlot, 2);
                                    set16(wram::Player_CharIndex, 0);
                                    set16(wram::Camera_X, 0);
                                    // With the camera at 0 this is column $C0, whose bit 7 is set,
                                    // so the stop turns $0000 into $4000.
                                    set_field(wram::Sprite_XPos, 2, 0x00C0);
                                    set_field(wram::Sprite_StateFlags, 2, 0);
                                    set_field(wram::Sprite_OamAttr, 2, c.attr);
                                  });
    // The poses follow each other call by call; a callback that ended the step would break the
    // sequence.
    EXPECT_EQ(r.pose(0), 0x0501);
    EXPECT_EQ(r.pose(1), 0x0502);
    EXPECT_EQ(r.pose(2), 0x0503);
    EXPECT_EQ(field(r.native, wram::Sprite_OamAttr, 2), c.result);
  }
}

}  // namespace
