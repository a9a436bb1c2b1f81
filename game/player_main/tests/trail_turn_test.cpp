// Turning toward the partner: the test raises bit 4 of the follower flags
// when the horizontal flip does not match the partner's side; the turn
// consumes it with an immediate flip (level type 3, animations 7, $56,
// $5A) or asks for animation 6. Bodies against the interpreter, the watched
// words against the model of the stated steps, and the stated outcomes as
// literals.
#include "game/player_main/tests/trail_fixture.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/tests/real_animation.h"
#include "testsupport/entry_states.h"

namespace {

using namespace trail_fixture;

Scene turn_scene(uint16_t slot, uint16_t own_x, uint16_t partner_x, uint16_t oam, uint16_t flags) {
  Scene s;
  s.set(kSlot, slot).set(kCharIndex, u16(slot - 2));
  s.set(u16(kXPos + slot), own_x).set(u16(kXPos + (slot ^ 6)), partner_x);
  s.set(u16(kOam + slot), oam).set(kFollowFlags, flags);
  return s;
}

TEST_F(PartnerTrailTest, TurnTestRaisesTheRequestOnAMismatch) {
  struct Row {
    const char* name;
    uint16_t slot, own_x, partner_x, oam, flags;
    bool raised;  // stated: partner to the left (d negative) and not flipped, or the reverse
  };
  for (const Row& r : {
           Row{"same X, not flipped", 2, 300, 300, 0x0000, 0x0000, false},
           Row{"same X, flipped", 2, 300, 300, 0x4000, 0x0000, true},
           Row{"one pixel left, not flipped", 4, 300, 299, 0x0000, 0x0000, true},
           Row{"one pixel left, flipped", 4, 300, 299, 0x4000, 0x0000, false},
           Row{"far right, flipped with other bits", 2, 0x0100, 0x0900, 0xCE00, 0x0029, true},
           Row{"far right, not flipped, vertical flip set", 4, 0x0100, 0x0900, 0x8E00, 0x0029, false},
           Row{"pending request stays, nothing else changes", 2, 0x0500, 0x0100, 0x0000, 0x0010, true},
           Row{"difference past $8000 counts as left", 2, 0x0000, 0x8000, 0x4000, 0x0000, false},
       }) {
    SCOPED_TRACE(r.name);
    const Scene s = turn_scene(r.slot, r.own_x, r.partner_x, r.oam, r.flags);
    const MachineOutcome o = run_as_model(kTurnTest, s, turn_test);
    EXPECT_EQ(qel_test::word(o, kFollowFlags), r.raised ? (r.flags | 0x0010) : r.flags);
    EXPECT_EQ(o.x, r.slot);
    EXPECT_EQ(o.y, r.slot ^ 6);
  }
}

TEST_F(PartnerTrailTest, TurnFlipsOrAsksForTheTurnAnimation) {
  enum Outcome { kNothing, kFlip, kAnimation6, kConsumedOnly };
  struct Row {
    const char* name;
    uint16_t flags, level_type, anim;
    Outcome outcome;
  };
  for (const Row& r : {
           Row{"no request, animation 0", 0x002B, 1, 0x0000, kNothing},
           Row{"no request, level type 3, animation 7", 0x0000, 3, 0x0007, kNothing},
           Row{"level type 3 flips at once", 0x0010, 3, 0x0000, kFlip},
           Row{"animation 7 flips", 0x0018, 1, 0x0007, kFlip},
           Row{"animation $56 flips", 0x0010, 0, 0x0056, kFlip},
           Row{"animation $5A flips", 0x0030, 2, 0x005A, kFlip},
           Row{"animation 0 asks for 6", 0x0010, 1, 0x0000, kAnimation6},
           Row{"animation 8 asks for 6", 0x0013, 4, 0x0008, kAnimation6},
           Row{"animation 6 already: the request only goes", 0x0010, 1, 0x0006, kConsumedOnly},
       }) {
    for (const uint16_t slot : {2, 4}) {
      SCOPED_TRACE(testing::Message() << r.name << " slot " << slot);
      Scene s = turn_scene(slot, 0x0200, 0x0100, 0x4A00, r.flags);
      s.set(kLevelType, r.level_type).set(u16(kRequestedAnim + slot - 2), r.anim);
      const MachineOutcome o = run_as_model(kTurn, s, turn);
      const uint16_t oam = qel_test::word(o, u16(kOam + slot));
      const uint16_t flags = qel_test::word(o, kFollowFlags);
      EXPECT_EQ(flags, r.flags & ~0x0010);
      EXPECT_EQ(oam, r.outcome == kFlip ? 0x0A00 : 0x4A00);
      EXPECT_EQ(qel_test::word(o, kAnimAskedCount), r.outcome == kAnimation6 ? 1 : 0);
      if (r.outcome == kAnimation6) {
        EXPECT_EQ(qel_test::word(o, kAnimAsked), 6);
      }
    }
  }
}

// A request raised by the test is carried out once by the turn: one flip,
// and a second turn changes nothing.
TEST_F(PartnerTrailTest, OneRequestMakesOneTurn) {
  const std::string twice = R"(
org $BF:F000
JSR $8C8E; JSR $8CB0; JSR $8CB0; RTS
)";
  Scene s = turn_scene(2, 0x0300, 0x0100, 0x0000, 0x0000);
  s.set(kLevelType, 3);
  const MachineOutcome o = run(0xBFF000, s, kCallKindJsr, {}, twice);
  EXPECT_EQ(qel_test::word(o, u16(kOam + 2)), 0x4000);
  EXPECT_EQ(qel_test::word(o, kFollowFlags), 0x0000);
}

TEST_F(PartnerTrailTest, TurnDeadlineCutsEndAsTheWholeRun) {
  Scene raise = turn_scene(4, 0x0300, 0x0100, 0x0000, 0x0000);
  expect_cuts(kTurnTest, raise, kCallKindJsr, {0, 1, 20, 60, 200});
  Scene ask = turn_scene(2, 0x0300, 0x0100, 0x0000, 0x0010);
  expect_cuts(kTurn, ask, kCallKindJsr, {0, 1, 20, 60, 120, 300});
}

// The turn with the real animation guard, request and engine in place of
// the guard's stand-in (no stub is left): a raised request is consumed; the
// turn animation 6 starts on the slot in DP $82 in the character's own
// numbering unless 6 is already its requested animation (then the running
// animation is left alone); animations 7, $56 and $5A and level type 3
// flip at once and start nothing; no request, nothing at all.
const qel_test::RoutineRow kRealTurnRoutines[] = {
#include "game/player_main/player_main_trail_turn.routine_rows.inc"
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
};

TEST(TurnWithRealAnimationTest, RaisedRequestTurnsByAnimationSixOrAFlip) {
  struct Case {
    const char* name;
    uint16_t char_index, requested, level_type, follow_flags;
    bool animates, flips;
  };
  const Case cases[] = {
      {"lead, requested 1", 0, 0x0001, 0, 0x0011, true, false},
      {"second character, requested 1", 2, 0x0001, 0, 0x0010, true, false},
      {"already requested 6", 2, 0x0006, 0, 0x0010, false, false},
      {"requested $5A flips", 0, 0x005A, 0, 0x0010, false, true},
      {"level type 3 flips", 2, 0x0001, 3, 0x0010, false, true},
      {"no request", 0, 0x0001, 0, 0x0001, false, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x06, 0x6E});
    r.place({&qel_listing::player_main_trail_turn, &qel_listing::player_states_anim_guard}, kRealTurnRoutines);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kTurn, qel_test::entered(e, [&c, slot](CpuState&) {
      qel_test::set_wram16(0x7E0000u + kSlot, slot);
      qel_test::set_wram16(0x7E0000u + kCharIndex, c.char_index);
      qel_test::set_wram16(0x7E0000u + kLevelType, c.level_type);
      qel_test::set_wram16(0x7E0000u + kFollowFlags, c.follow_flags);
      qel_test::set_wram16(0x7E0000u + kRequestedAnim + c.char_index, c.requested);
      qel_test::set_wram16(0x7E0000u + kOam + slot, 0x4123);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_Animation + slot, 0x0033);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_Pose + slot, 0x0133);
    }), {.call_kind = kCallKindJsr});
    const auto f = [&o](uint16_t a) { return qel_test::word(o, a); };
    EXPECT_EQ(f(kFollowFlags), c.follow_flags & ~0x0010);
    EXPECT_EQ(f(u16(kOam + slot)), c.flips ? 0x0123 : 0x4123);
    EXPECT_EQ(f(u16(kRequestedAnim + c.char_index)), c.animates ? 0x0006 : c.requested);
    const qel_test::ActorAnimation kept{0x0033, 0x0133};
    EXPECT_EQ(qel_test::actor_animation(o, slot),
              c.animates ? qel_test::started_player_animation(0x06, c.char_index) : kept);
  });
}

}  // namespace
