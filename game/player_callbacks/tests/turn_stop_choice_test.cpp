// The turn, stop and move animation choices: a table of speeds, facings,
// partner marks and replayed animations against the animation each must
// request (or none), from the stated tests and thresholds; body against
// the interpreter with deadline cuts; and the choices run from the
// animation stepper, as a call command and as installed per-frame hooks.
#include "game/player_callbacks/player_callbacks_turn_stop_choice.bodies.h"
#include "game/player_callbacks/player_callbacks_turn_stop_choice.image.h"
#include "game/player_callbacks/tests/choice_fixture.h"

namespace {

using namespace choice_fixture;

const RoutineRow kRows[] = {
#include "game/player_callbacks/player_callbacks_turn_stop_choice.routine_rows.inc"
};

const qel_test::ListingImage* const kListing = &qel_listing::player_callbacks_turn_stop_choice;

// Entry addresses handed to run_callback and, in the stepper test, to run_stepped. The three
// groups of kCases follow the same split, and a case's expectation holds only for its own entry.
constexpr uint32_t kStopOrTurn = 0xBEAC78, kMoveOrTurn = 0xBEACB3, kTurnOrTrail = 0xBEAC39;
// Facing is bit 14 of the attribute word: clear is right, set is left. The partner mark is bit 15
// of a different word, the state flags, so kPartner belongs in the state_flags column and the
// other two in attr.
constexpr uint16_t kRight = 0x0000, kLeft = 0x4000, kPartner = 0x8000;
// Lies outside the uint16_t range, so it cannot collide with an animation number; Case::anim is a
// signed int for this reason.
constexpr int kNone = -1;

// One scene and its expected outcome. The speeds are signed 16-bit values written as raw words, so
// 0xFFD1 is -$2F. The replay value ends up in Player_FollowAnim, and anim is the requested number
// before any offset for the second character.
struct Case {
  const char* name;
  uint32_t entry;
  uint16_t state_flags, attr, target, x_speed, replay;
  int anim;
};

// Rows sit on both sides of each threshold. A stop needs a speed magnitude below $30: 0xFFD1
// (-$2F) stops, 0xFFD0 (-$30) does not. A move or turn needs a target magnitude of at least $60,
// tested before the facing, so $5F against the facing still gives nothing. $8000, whose negation
// is again $8000, must count as large. Replay $0157 shows that the whole word is compared, since
// $57 alone would refuse.
const Case kCases[] = {
    // Stop or turn.
    {"partner: nothing at rest", kStopOrTurn, kPartner, kRight, 0x0000, 0x0000, 0, kNone},
    {"partner: nothing facing against the target", kStopOrTurn, 0xFFFF, kLeft, 0x0100, 0x0000, 0, kNone},
    {"target 0, speed $2F stops", kStopOrTurn, 0, kRight, 0x0000, 0x002F, 0, 0x57},
    {"target 0, speed $30 does nothing", kStopOrTurn, 0, kRight, 0x0000, 0x0030, 0, kNone},
    {"target 0, speed -$30 does nothing", kStopOrTurn, 0, kRight, 0x0000, 0xFFD0, 0, kNone},
    {"target 0, speed -$2F stops", kStopOrTurn, 0, kLeft, 0x0000, 0xFFD1, 0, 0x57},
    {"target 0, speed $8000 does nothing", kStopOrTurn, 0, kRight, 0x0000, 0x8000, 0, kNone},
    {"facing left, target +$100 turns, not stops", kStopOrTurn, 0, kLeft, 0x0100, 0x0000, 0, 0x58},
    {"facing right, target -$100 turns", kStopOrTurn, 0, kRight, 0xFF00, 0x0200, 0, 0x58},
    {"facing left, target -$100, speed $10 stops", kStopOrTurn, 0, kLeft, 0xFF00, 0x0010, 0, 0x57},
    {"facing right, target +$100, speed $100: nothing", kStopOrTurn, 0, kRight, 0x0100, 0x0100, 0, kNone},
    {"other attribute bits do not turn", kStopOrTurn, 0, 0xBFFF, 0x0100, 0x0100, 0, kNone},
    // Move or turn.
    {"partner: nothing", kMoveOrTurn, kPartner, kLeft, 0x0200, 0x0000, 0, kNone},
    {"target 0: nothing", kMoveOrTurn, 0, kLeft, 0x0000, 0x0000, 0, kNone},
    {"target $5F: nothing", kMoveOrTurn, 0, kRight, 0x005F, 0x0000, 0, kNone},
    {"target $5F facing against it: nothing", kMoveOrTurn, 0, kLeft, 0x005F, 0x0000, 0, kNone},
    {"target $60 moves", kMoveOrTurn, 0, kRight, 0x0060, 0x0000, 0, 0x5A},
    {"target -$60 facing right turns", kMoveOrTurn, 0, kRight, 0xFFA0, 0x0000, 0, 0x58},
    {"target -$60 facing left moves", kMoveOrTurn, 0, kLeft, 0xFFA0, 0x0000, 0, 0x5A},
    {"target -$5F: nothing", kMoveOrTurn, 0, kRight, 0xFFA1, 0x0000, 0, kNone},
    {"target $8000 facing right turns", kMoveOrTurn, 0, kRight, 0x8000, 0x0000, 0, 0x58},
    {"target $8000 facing left moves", kMoveOrTurn, 0, kLeft, 0x8000, 0x0000, 0, 0x5A},
    {"target $7FFF facing left turns", kMoveOrTurn, 0, kLeft, 0x7FFF, 0x0000, 0, 0x58},
    // Turn, or the partner's fallback.
    {"facing right, target +$200: nothing", kTurnOrTrail, 0, kRight, 0x0200, 0x0000, 0, kNone},
    {"facing right, target -$200 turns", kTurnOrTrail, 0, kRight, 0xFE00, 0x0000, 0, 0x58},
    {"facing left, target +$200 turns", kTurnOrTrail, 0, kLeft, 0x0200, 0x0000, 0, 0x58},
    {"target 0: nothing", kTurnOrTrail, 0, kLeft, 0x0000, 0x0000, 0x59, kNone},
    {"partner, replay $57: nothing", kTurnOrTrail, kPartner, kRight, 0xFE00, 0x0000, 0x57, kNone},
    {"partner, replay $5A: nothing", kTurnOrTrail, kPartner, kRight, 0x0000, 0x0000, 0x5A, kNone},
    {"partner, replay $56: nothing", kTurnOrTrail, kPartner, kRight, 0x0000, 0x0000, 0x56, kNone},
    {"partner, replay $58: nothing", kTurnOrTrail, kPartner, kRight, 0x0000, 0x0000, 0x58, kNone},
    {"partner, replay $59: animation 1", kTurnOrTrail, kPartner, kRight, 0x0000, 0x0000, 0x59, 0x01},
    {"partner, replay 0: animation 1", kTurnOrTrail, kPartner, kLeft, 0x0200, 0x0000, 0x00, 0x01},
    {"partner, replay $0157: animation 1", kTurnOrTrail, kPartner, kRight, 0x0000, 0x0000, 0x0157, 0x01},
};

// One test per case and character, so that the runner spreads them (each
// with its cuts every 16 master cycles) over the cores.
class TurnStopChoiceCase : public ::testing::TestWithParam<std::tuple<Case, uint16_t>> {};

// Runs one case for one character twice over: once for the concrete outcome, and once through
// expect_choice_declared with an empty list of declared changes.
TEST_P(TurnStopChoiceCase, RequestsTheStatedAnimationOrNone) {
  const Case& c = std::get<0>(GetParam());
  const uint16_t slot = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(c.name) + (slot == 2 ? " (lead)" : " (second)"));
  qel_test::reset_runtime();
  DiffHarness h;
  make_machine(h, {kListing}, kRows);
  // Kept as a lambda because both run_callback and expect_choice_declared need the same starting
  // state. It writes each input it depends on, so it can be applied repeatedly.
  const auto scene = [&c, slot] {
    set16(wram::Sprite_CurrentSlot, slot);
    // The per-character words are indexed by 0 or 2 and the sprite fields by slot 2 or 4, so the
    // index is the slot minus 2.
    set16(wram::Player_CharIndex, static_cast<uint16_t>(slot - 2));
    set_field(wram::Sprite_StateFlags, slot, c.state_flags);
    set_field(wram::Sprite_OamAttr, slot, c.attr);
    set_field(wram::Sprite_TargetXSpeed, slot, c.target);
    set_field(wram::Sprite_XSpeed, slot, c.x_speed);
    // An arbitrary marker: it must show up as the last element of the expected call and still be
    // in the field afterwards.
    set_field(wram::Sprite_State, slot, 0x0077);
    // A single word not indexed by slot, so unlike the fields below it cannot be given a
    // contrasting value for the other character.
    set16(wram::Player_FollowAnim, c.replay);
    // The other character wants the opposite and must not matter.
    const uint16_t other = static_cast<uint16_t>(slot ^ 6);
    // The exclusive-or with 6 swaps slots 2 and 4. Flipping bit 15 here and bit 14 below gives the
    // other slot the opposite partner mark and facing, so a body that indexed by the wrong slot
    // would choose differently in many rows.
    set_field(wram::Sprite_StateFlags, other, static_cast<uint16_t>(c.state_flags ^ 0x8000));
    set_field(wram::Sprite_OamAttr, other, static_cast<uint16_t>(c.attr ^ 0x4000));
    set_field(wram::Sprite_XSpeed, other, 0x0000);
  };
  const MachineOutcome o = run_callback(h, c.entry, slot, scene);
  std::vector<Call> want;
  // At most one request is expected. With kNone the vector stays empty, so an unwanted call fails
  // the comparison just as a missing one does.
  if (c.anim != kNone) want.push_back({id(kSetAnimation), static_cast<uint16_t>(c.anim), slot, 0, 0x0077});
  EXPECT_EQ(calls_without_y(o), want);
  // None of them writes memory itself.
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), c.attr);
  EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, slot), c.target);
  EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), c.x_speed);
  EXPECT_EQ(field(o, wram::Sprite_State, slot), 0x0077);
  // X and Y are checked only when nothing was requested; after a request this test makes no claim
  // about them.
  if (c.anim == kNone) {
    EXPECT_EQ(o.x, slot);
    // The scene does not set Y, so this is the value the run started with.
    EXPECT_EQ(o.y, 0x9123);
  }
  // From the pattern nothing changes.
  expect_choice_declared(h, c.entry, slot, scene, {});
}
// Each case runs for slot 2 and for slot 4, so a new row in kCases must hold for both characters.
INSTANTIATE_TEST_SUITE_P(Cases, TurnStopChoiceCase,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(uint16_t{2}, uint16_t{4})));

// From the stepper: the stop-or-turn choice as a call command, the other
// two installed as the hook before the first frame (so they run after
// every frame entry). A request ends the step with the new animation's
// first frame; for the second character it starts number + $68.
TEST(TurnStopChoice, StepperRunsThemNativelyAsCallAndAsHooks) {
  // A pose word carries the animation number in its high byte and the frame in its low byte:
  // 0x0502 is the second frame of animation $05, the script the run starts in. The pose uses the
  // plain number even for the second character, whereas the animation column includes the offset:
  // pose 0x5801 goes with $58 + $68 = $C0.
  const struct {
    const char* name;
    uint32_t callback;
    // Decides when the first request can show. A hook already replaces the pose at the start
    // (0x5A01), while a call command leaves 0x0501 there and acts on the advance.
    bool as_hook;
    uint16_t slot, state_flags, attr, target, x_speed;
    uint16_t pose_after_start, pose_after_advance, animation;
  } cases[] = {
      {"stop from the script", kStopOrTurn, false, 2, 0, kRight, 0x0000, 0x0010, 0x0501, 0x5701, 0x57},
      {"turn from the script, second character", kStopOrTurn, false, 4, 0, kLeft, 0x0100, 0x0000, 0x0501, 0x5801,
       0x58 + 0x68},
      {"nothing from the script goes on", kStopOrTurn, false, 2, 0, kRight, 0x0100, 0x0200, 0x0501, 0x0502, 0x05},
      {"move hook requests at the first frame", kMoveOrTurn, true, 2, 0, kRight, 0x0200, 0x0000, 0x5A01, 0x5A01,
       0x5A},
      {"move hook turns the second character", kMoveOrTurn, true, 4, 0, kRight, 0xFE00, 0x0000, 0x5801, 0x5801,
       0x58 + 0x68},
      {"move hook with a slow target leaves the script", kMoveOrTurn, true, 2, 0, kRight, 0x0020, 0x0000, 0x0501,
       0x0502, 0x05},
      {"turn hook turns", kTurnOrTrail, true, 4, 0, kLeft, 0x0200, 0x0000, 0x5801, 0x5801, 0x58 + 0x68},
      {"turn hook of the partner stands it", kTurnOrTrail, true, 2, kPartner, kRight, 0x0000, 0x0000, 0x0101, 0x0101,
       0x01},
      {"turn hook agreeing leaves the script", kTurnOrTrail, true, 2, 0, kLeft, 0xFE00, 0x0000, 0x0501, 0x0502,
       0x05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    const Stepped r = run_stepped({kListing}, kRows, c.callback, c.as_hook, [&c] {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, static_cast<uint16_t>(c.slot - 2));
      set_field(wram::Sprite_StateFlags, c.slot, c.state_flags);
      set_field(wram::Sprite_OamAttr, c.slot, c.attr);
      set_field(wram::Sprite_TargetXSpeed, c.slot, c.target);
      set_field(wram::Sprite_XSpeed, c.slot, c.x_speed);
      // Not one of the replay numbers that make the partner's fallback do nothing ($56, $57, $58,
      // $5A), so the partner row must request animation 1.
      set16(wram::Player_FollowAnim, 0x0003);
    });
    EXPECT_EQ(r.pose(0), c.pose_after_start);
    EXPECT_EQ(r.pose(1), c.pose_after_advance);
    EXPECT_EQ(field(r.native, wram::Sprite_Animation, c.slot), c.animation);
    // $05 is expected only in the rows where the choice requests nothing; there the old script has
    // to continue, so the checks below do not apply.
    if (c.animation != 0x05) {
      // The request word holds the number without the second character's offset: $C0 - $68 = $58.
      // Comparing with $68 is enough to tell the characters apart because the lead's numbers in
      // this table are all below it.
      EXPECT_EQ(field(r.native, wram::Player_RequestedAnimation, static_cast<uint16_t>(c.slot - 2)),
                c.animation >= 0x68 ? c.animation - 0x68 : c.animation);
      // Covers one call beyond the two poses checked above, so a late return to the old script's
      // second frame is caught too.
      for (int call = 0; call < 3; ++call) EXPECT_NE(r.pose(call), 0x0502) << "the old script ran on";
    }
  }
}

}  // namespace
