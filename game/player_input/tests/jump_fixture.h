// Shared pieces of the jump-button and common-step tests: every input
// listing with its bodies, stubs for the callees of other families that log
// each call with the A it got and the current slot and character index, and
// a run through the bodies against the same image run wholly in the
// interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/player_input/player_input_common_steps.bodies.h"
#include "game/player_input/player_input_common_steps.image.h"
#include "game/player_input/player_input_jump_buttons.bodies.h"
#include "game/player_input/player_input_jump_buttons.image.h"
#include "game/player_input/tests/player_input_fixture.h"
#include "game/player_main/tests/states_fixture.h"

namespace jump_buttons_test {

// The shared input pieces (field, get16, hex4, mode_row, set16, bf, the
// harness types) by their plain names.
using namespace player_input_test;

inline const qel_test::RoutineRow kJumpRoutines[] = {
#include "game/player_input/player_input_common_steps.routine_rows.inc"
#include "game/player_input/player_input_horizontal.routine_rows.inc"
#include "game/player_input/player_input_input_dispatch.routine_rows.inc"
#include "game/player_input/player_input_jump_buttons.routine_rows.inc"
#include "game/player_input/player_input_vertical.routine_rows.inc"
};

// The callees of other families.
constexpr uint32_t kSetAnimation = 0xBE80A4, kSetRidingAnimation = 0xBE8092, kTrailReset = 0xBCB872;
constexpr uint16_t kSituationState = 0xA13B, kLevelSound = 0xFB2B, kSwitchStep = 0xBF8E, kAttachedUp = 0xB3C4;

// The call log of the player-state tests: each call's id (the callee's
// address, low word, or the id given), A, DP $82 and DP $84 as the call
// found them.
using states_fixture::Call;
using states_fixture::calls;
using states_fixture::kLog;
using states_fixture::kLogIndex;

// A stub at `address` (24 bits) that logs its call (as `id`, else its
// address), runs `extra` (assembler statements) and returns by RTL (`far`)
// or RTS (states_fixture::stub).
inline std::string logging_stub(uint32_t address, bool far, const std::string& extra = "", uint16_t id = 0) {
  return states_fixture::stub(address, far, extra, id);
}

// The animation start as a stub that returns as the starts do
// (states_fixture::anim_start_stub: X = the actor's slot offset, data bank
// $BE, A, Y and the carry spoiled).
inline std::string set_animation_stub() { return states_fixture::anim_start_stub(kSetAnimation); }

// The riding form's entry lies 18 bytes before the plain one: it jumps to
// its stub elsewhere in the bank, which returns as the starts do.
inline std::string riding_animation_stub() {
  return "org $BE:8092\nJMP $9000\n" +
         states_fixture::anim_start_stub(0xBE9000, "", static_cast<uint16_t>(kSetRidingAnimation));
}

// Stubs for every callee of the jump buttons and the common steps. The
// trail reset leaves X = $20 and Y = the leader's slot
// (states_fixture::trail_reset_stub); the state by what the character
// carries, `CODE_BFA13B`, "returns with carry set" and keeps no register,
// as the spoiling stubs leave it.
inline std::string callee_stubs() {
  std::string s;
  s += set_animation_stub() + riding_animation_stub() + states_fixture::trail_reset_stub(kTrailReset);
  for (const uint16_t a : {kSituationState, kSwitchStep, kAttachedUp}) s += logging_stub(bf(a), false);
  s += states_fixture::sound_stub(bf(kLevelSound), false);
  return s;
}

// A test with the input listings, the stubs it chooses and the bodies of
// every input routine it does not replace by a stub.
class JumpTest : public player_input_test::InputCodeTest {
 protected:
  bool all_input_code = false;  // also the dispatch, vertical and horizontal listings

  void SetUp() override {
    InputCodeTest::SetUp();
    stubs = callee_stubs();
    add_unstubbed(kJumpRoutines);
  }
  // By default the attached Up step, which the callee stubs replace.
  std::vector<uint32_t> stubbed() const override { return {0xBF0000u | kAttachedUp}; }

  qel_test::StubPlaces log_places() const override { return states_fixture::kPlaces; }

  void place_all(DiffHarness& d) const override {
    d.place(qel_listing::player_input_common_steps);
    d.place(qel_listing::player_input_jump_buttons);
    if (all_input_code) player_input_test::place_input_code(d);
    d.place(states_fixture::logger() + stubs);
  }
};

}  // namespace jump_buttons_test
