// The freeze, fade, launch, run-latch, shake and strike callbacks: each
// case checks every word the callbacks may write and the services called,
// in order, against the stated values; body against the interpreter with
// deadline cuts; and the callbacks entered from a script through the
// animation stepper (the launches end the step with their animation).
#include "game/player_callbacks/player_callbacks_freeze_launch.bodies.h"
#include "game/player_callbacks/player_callbacks_freeze_launch.image.h"
#include "game/player_callbacks/tests/choice_fixture.h"

namespace {

using namespace choice_fixture;

// Gives both player slots and the shared words known values, runs one callback and checks what it
// changed and which stubs it called. `apply` writes a `Scene` to work RAM, and a `Case` joins that
// scene to the expected words, whose defaults are the starting values, so an omitted field means
// no change. The main test runs each case twice, once for the results and once from patterned
// memory to catch unwanted writes. The others check the counter at the moment the hitbox is
// requested, and the poses the stepper shows after each callback.
const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_freeze_launch.routine_rows.inc"
};

const qel_test::ListingImage* const kListing = &qel_listing::player_callbacks_freeze_launch;

constexpr uint32_t kFade = 0xBE9CEA, kFreezeByLevel = 0xBE9D08, kHold = 0xBE9DAE, kLaunch9 = 0xBE9DB5,
                   kLaunch39 = 0xBE9DCE, kRunLatch = 0xBE9E5F, kShake = 0xBEA0E4, kStrikeFirst = 0xBEA0EB,
                   kStrikeLater = 0xBEA100;
// None of these starting values is also a result, so a skipped write and a stray one both show.
constexpr uint16_t kState = 0x0077, kXSpeed = 0xFE80, kYSpeed = 0x0345, kTarget = 0xFE00, kFreeze = 0xFFFE;
// The run latch takes the flags from $0204 to $0004: bit 9 goes and bit 2 has to survive.
constexpr uint16_t kBrightness = 0x000C, kFlags = 0x0204, kCounter = 0x0005;
// This word lies in bank $7F (the hitbox stub below reads it at $7F:3775), beyond the 16-bit
// addresses `set16` and `at` take, so it is set by its full address and read by its offset from
// $7E0000.
constexpr uint32_t kSpawnCounter = wram::Player_AttackSpawnCount;

// `slot` goes into X and `current_slot` into direct-page word $82. They are separate because the
// fade takes its actor from the latter, and one case makes them differ.
struct Scene {
  uint16_t slot = 2, current_slot = 2, level_number = 0x0010, level_flags = 0x0000;
};

void apply(const Scene& s) {
  set16(wram::Sprite_CurrentSlot, s.current_slot);
  // Index 0 goes with slot 2 and index 2 with slot 4. The run latch's word in `Player_CharFlags`
  // follows the same pairing, so both words are filled below.
  set16(wram::Player_CharIndex, static_cast<uint16_t>(s.current_slot - 2));
  for (const uint16_t slot : {2, 4}) {
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_XSpeed, slot, kXSpeed);
    set_field(wram::Sprite_YSpeed, slot, kYSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, kTarget);
    set_field(wram::Sprite_OamAttr, slot, 0x4000);  // both face left
  }
  set16(wram::Player_CharFlags, kFlags);
  set16(wram::Player_CharFlags + 2, kFlags);
  set16(wram::Sprite_FreezeMode, kFreeze);
  set16(wram::Screen_Brightness, kBrightness);
  set16(wram::Level_Number, s.level_number);
  set16(wram::Level_Flags, s.level_flags);
  qel_test::set_wram16(kSpawnCounter, kCounter);
}

// What the two player slots hold afterwards (slot 2, then slot 4).
struct Slot {
  // The defaults are what `apply` stores, so `kFading{0x0050}` expects a new state and unchanged
  // speeds.
  uint16_t state = kState, x_speed = kXSpeed, target = kTarget, y_speed = kYSpeed;
};
constexpr Slot kUntouched{};
// The launches expect +$0400 for speed and target speed even though both slots start with the
// left-facing bit set.
constexpr Slot kLaunched9{0x0009, 0x0400, 0x0400, 0x0000};
constexpr Slot kLaunched39{0x0039, 0x0400, 0x0400, 0x0000};
constexpr Slot kFading{0x0050};

// `calls` lists the expected stub calls in order; left empty, it demands that none is made.
struct Case {
  const char* name;
  uint32_t entry;
  Scene scene;
  Slot lead, second;
  uint16_t freeze = kFreeze, brightness = kBrightness, flags_lead = kFlags, flags_second = kFlags;
  uint16_t counter = kCounter;
  std::vector<std::pair<uint32_t, uint16_t>> calls = {};  // callee and the A it got
};

// The fade needs level flag bit 5: $FFDF has every other bit set and still changes nothing. Levels
// $2F, $30, $39 and $3A give freeze mode 3, while their neighbours $2E, $31 and $3B give 1. Level
// $0130 also gives 1, so a match on the low byte $30 is not enough. The second character's launch
// requests plain $0E, without an offset.
const Case kCases[] = {
    {"fade with level flag bit 5", kFade, {.level_flags = 0x0020}, kFading, kUntouched, 3, 0x820F},
    {"fade on the actor in DP $82, not X", kFade, {.slot = 2, .current_slot = 4, .level_flags = 0xFFFF}, kUntouched,
     kFading, 3, 0x820F},
    {"no fade with bit 5 clear", kFade, {.level_flags = 0xFFDF}, kUntouched, kUntouched},
    {"level $30 restricts", kFreezeByLevel, {.level_number = 0x30}, kUntouched, kUntouched, 3},
    {"level $3A restricts", kFreezeByLevel, {.level_number = 0x3A}, kUntouched, kUntouched, 3},
    {"level $2F restricts", kFreezeByLevel, {.level_number = 0x2F}, kUntouched, kUntouched, 3},
    {"level $39 restricts", kFreezeByLevel, {.level_number = 0x39}, kUntouched, kUntouched, 3},
    {"level $31 holds the camera", kFreezeByLevel, {.level_number = 0x31}, kUntouched, kUntouched, 1},
    {"level $2E holds the camera", kFreezeByLevel, {.level_number = 0x2E}, kUntouched, kUntouched, 1},
    {"level $3B holds the camera", kFreezeByLevel, {.level_number = 0x3B}, kUntouched, kUntouched, 1},
    {"level $130 holds the camera", kFreezeByLevel, {.level_number = 0x130}, kUntouched, kUntouched, 1},
    {"camera held", kHold, {}, kUntouched, kUntouched, 1},
    {"launch into state 9 facing left", kLaunch9, {}, kLaunched9, kUntouched, kFreeze, kBrightness, kFlags, kFlags,
     kCounter, {{kSetAnimation, 0x0E}}},
    {"launch of the second character", kLaunch9, {.slot = 4, .current_slot = 4}, kUntouched, kLaunched9, kFreeze,
     kBrightness, kFlags, kFlags, kCounter, {{kSetAnimation, 0x0E}}},
    {"launch into state $39", kLaunch39, {}, kLaunched39, kUntouched, kFreeze, kBrightness, kFlags, kFlags, kCounter,
     {{kSetAnimation, 0x0F}}},
    {"run latch of the lead character", kRunLatch, {}, kUntouched, kUntouched, kFreeze, kBrightness, 0x0004},
    {"run latch of the second character", kRunLatch, {.slot = 4, .current_slot = 4}, kUntouched, kUntouched, kFreeze,
     kBrightness, kFlags, 0x0004},
    {"shake of $0400", kShake, {}, kUntouched, kUntouched, kFreeze, kBrightness, kFlags, kFlags, kCounter,
     {{kShakeNear, 0x0400}}},
    {"first-frame strike", kStrikeFirst, {}, kUntouched, kUntouched, kFreeze, kBrightness, kFlags, kFlags, 0,
     {{kHitbox, 0x13}, {kStrike, 0x02}}},
    {"later-frame strike", kStrikeLater, {.slot = 4, .current_slot = 4}, kUntouched, kUntouched, kFreeze,
     kBrightness, kFlags, kFlags, kCounter, {{kHitbox, 0x13}, {kStrike, 0x01}}},
};

void expect_slot(const MachineOutcome& o, uint16_t slot, const Slot& want) {
  EXPECT_EQ(field(o, wram::Sprite_State, slot), want.state) << "slot " << slot;
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), want.x_speed) << "slot " << slot;
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), want.target) << "slot " << slot;
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), want.y_speed) << "slot " << slot;
}

TEST(FreezeLaunchCallbacks, WriteTheirWordsAndCallTheirServicesInOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    const MachineOutcome o = run_callback(h, c.entry, c.scene.slot, [&c] { apply(c.scene); });
    // From the pattern only the words the case's change names may change
    // (the services' own effects are their logs).
    std::vector<qel_test::Cells> results;
    // Only words expected to differ from their start are declared, so a change to any other word
    // fails. For the lead character's run latch that leaves just the first word of
    // `Player_CharFlags`.
    const auto changes = [&](uint32_t address, uint16_t after, uint16_t before) {
      if (after != before) results.push_back(qel_test::wram_cells(address));
    };
    for (const auto& [slot, want] : {std::pair<uint16_t, Slot>{2, c.lead}, std::pair<uint16_t, Slot>{4, c.second}}) {
      changes(wram::Sprite_State + slot, want.state, kUntouched.state);
      changes(wram::Sprite_XSpeed + slot, want.x_speed, kUntouched.x_speed);
      changes(wram::Sprite_TargetXSpeed + slot, want.target, kUntouched.target);
      changes(wram::Sprite_YSpeed + slot, want.y_speed, kUntouched.y_speed);
    }
    changes(wram::Sprite_FreezeMode, c.freeze, kFreeze);
    changes(wram::Screen_Brightness, c.brightness, kBrightness);
    changes(wram::Player_CharFlags, c.flags_lead, kFlags);
    changes(wram::Player_CharFlags + 2, c.flags_second, kFlags);
    changes(kSpawnCounter, c.counter, kCounter);
    // The scene is applied again because this run refills work RAM with the pattern first.
    entry_fixture::expect_callback_declared(h, c.entry, c.scene.slot, [&c] { apply(c.scene); }, {.results = results});
    expect_slot(o, 2, c.lead);
    expect_slot(o, 4, c.second);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), c.freeze);
    EXPECT_EQ(at(o, wram::Screen_Brightness), c.brightness);
    EXPECT_EQ(at(o, wram::Player_CharFlags), c.flags_lead);
    EXPECT_EQ(at(o, wram::Player_CharFlags + 2), c.flags_second);
    EXPECT_EQ(qel_test::word(o, kSpawnCounter - 0x7E0000u), c.counter);
    std::vector<Call> want;
    // Every service gets the slot in X, but for the strike, which takes
    // only A and is reached with the X the hitbox left; the launch's
    // request comes after the state is stored.
    const Slot& mine = c.scene.slot == 2 ? c.lead : c.second;
    // The expected state comes from the slot in X, not from `current_slot`; the one case where
    // they differ makes no calls.
    for (const auto& [callee, a] : c.calls) {
      if (callee == kStrike) {
        // The stub logs the state word through the spoiled X too, so 0 is expected here and not
        // the slot's state.
        want.push_back({id(callee), a, qel_test::kSpoiledX, 0, 0});
      } else {
        want.push_back({id(callee), a, c.scene.slot, 0, mine.state});
      }
    }
    EXPECT_EQ(calls_without_y(o), want);
    // M and X clear mean 16-bit registers, the widths the callback was entered with.
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
  }
}

// The first-frame strike clears the counter before the box is built; the
// later frames keep whatever the strike service left there, so a strike
// that spawned its extra actor stops the later ones.
TEST(FreezeLaunchCallbacks, FirstFrameStrikeClearsTheCounterBeforeTheBox) {
  for (const uint32_t entry : {kStrikeFirst, kStrikeLater}) {
    SCOPED_TRACE(entry == kStrikeFirst ? "first frame" : "later frame");
    qel_test::reset_runtime();
    DiffHarness h;
    make_machine(h, {kListing}, kRows);
    // Stands in for the fixture's hitbox stub and copies the counter to $7E:1EE0, since the log
    // keeps only registers and the state word. The copy shows 0 for the first frame and the
    // starting 5 for a later one.
    h.place(logging_stub(kHitbox, "LDA $7F:3775; STA $7E:1EE0", "RTL"));
    const Scene s;
    const MachineOutcome o = run_callback(h, entry, s.slot, [&s] { apply(s); });
    EXPECT_EQ(at(o, 0x1EE0), entry == kStrikeFirst ? 0 : kCounter);
  }
}

// From the stepper: the launches start their animation (ending the step,
// the second character's number offset by $68); the others go on.
TEST(FreezeLaunchCallbacks, StepperEntersThemNativelyAndEndsOrGoesOn) {
  // The high byte of a pose word follows the script's animation: $0501 comes from the old script,
  // $0E01 from animation $0E. The second character shows $0E01 too, although its stored animation
  // is $0E + $68 = $76.
  const struct {
    const char* name;
    uint32_t callback;
    uint16_t slot, pose_after_advance, animation;
  } cases[] = {
      {"launch into state 9", kLaunch9, 2, 0x0E01, 0x0E},
      {"launch of the second character", kLaunch9, 4, 0x0E01, 0x0E + 0x68},
      {"launch into state $39", kLaunch39, 4, 0x0F01, 0x0F + 0x68},
      {"fade goes on", kFade, 2, 0x0502, 0x05},
      {"freeze by level goes on", kFreezeByLevel, 4, 0x0502, 0x05},
      {"run latch goes on", kRunLatch, 2, 0x0502, 0x05},
      {"shake goes on", kShake, 2, 0x0502, 0x05},
      {"strike goes on", kStrikeFirst, 4, 0x0502, 0x05},
      {"camera hold goes on", kHold, 2, 0x0502, 0x05},
      {"later strike goes on", kStrikeLater, 2, 0x0502, 0x05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const Stepped r = run_stepped({kListing}, kRows, c.callback, false, [&c] {
      // Bit 5 is set so that the fade acts; with it clear the fade would change nothing.
      apply({.slot = c.slot, .current_slot = c.slot, .level_flags = 0x0020});
    });
    EXPECT_EQ(r.pose(0), 0x0501);
    EXPECT_EQ(r.pose(1), c.pose_after_advance);
    EXPECT_EQ(field(r.native, wram::Sprite_Animation, c.slot), c.animation);
    if (c.animation != 0x05) {
      // $0502 is the pose after the callback in the old script, so it must not appear in any of
      // the three calls once a launch has switched scripts.
      for (int call = 0; call < 3; ++call) EXPECT_NE(r.pose(call), 0x0502) << "the old script ran on";
      // The requested number is kept without the offset and by character index: for slot 4, $76 -
      // $68 = $0E at index 2.
      EXPECT_EQ(field(r.native, wram::Player_RequestedAnimation, static_cast<uint16_t>(c.slot - 2)),
                c.animation < 0x68 ? c.animation : c.animation - 0x68);
    }
  }
}

}  // namespace
