// A behaviour type's main entry as the actor loop reaches it: the type
// main's long jump (game/actors/actors_main_trampolines.lst), then the
// type's body, which selects the handler by the actor's state through its
// table, all native; only the handler's stand-in runs in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/actors/actors_main_trampolines.image.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

// The type mains' listing in the image and its routines' bodies in the
// harness's table.
inline void place_type_mains(DiffHarness& h) {
  h.place(qel_listing::actors_main_trampolines);
  const RoutineRow rows[] = {
#include "game/actors/actors_main_trampolines.routine_rows.inc"
  };
  add_routines(h, rows);
}

// For each state: `start(state)` readies the harness (the actor in DP $82
// with that state, the registers as the actor loop leaves them); the run
// from `type_main`, entered by JSL, ends as the interpreted one, the stand-in
// at `handler(state)` logged its address, A = X = twice the state and
// Y = `slot`, and the interpreter ran six instructions fewer than in the
// interpreted run (the long jump and the body's five), with the stack back
// where it began.
inline void expect_type_main_reaches_handlers_natively(DiffHarness& h, uint32_t type_main,
                                                       std::initializer_list<uint16_t> states,
                                                       const std::function<void(uint16_t)>& start,
                                                       const std::function<uint16_t(uint16_t)>& handler,
                                                       uint16_t slot) {
  place_type_mains(h);
  for (const uint16_t state : states) {
    SCOPED_TRACE(testing::Message() << "state " << state);
    start(state);
    const MachineOutcome interpreted = h.run(type_main, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl});
    const MachineOutcome native = h.run(type_main, {.call_kind = kCallKindJsl});
    EXPECT_EQ(outcome_diff(interpreted, native), "");
    const uint16_t x = static_cast<uint16_t>(2 * state);
    EXPECT_EQ(read_log_words(native.wram), (std::vector<uint16_t>{handler(state), x, x, slot}));
    EXPECT_EQ(interpreted.interpreted_instructions - native.interpreted_instructions, 6u);
    EXPECT_EQ(native.s, 0x01FF);
  }
}


// For each state from 0 below `states`: `start(state)` readies the harness;
// the run from the type's `body`, entered by JSL, finishes and ends as the
// interpreted one; `check(state, interpreted, native)` checks what the
// state's handler did; the stack is back where it began.
inline void expect_body_runs_each_state(
    DiffHarness& h, uint32_t body, uint16_t states, const std::function<void(uint16_t)>& start,
    const std::function<void(uint16_t, const MachineOutcome&, const MachineOutcome&)>& check) {
  for (uint16_t state = 0; state < states; ++state) {
    SCOPED_TRACE(state);
    start(state);
    const MachineOutcome interpreted = h.run(body, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl});
    const MachineOutcome native = h.run(body, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(interpreted.finished);
    ASSERT_TRUE(native.finished);
    EXPECT_EQ(outcome_diff(interpreted, native), "");
    check(state, interpreted, native);
    EXPECT_EQ(native.s, 0x01FF);
  }
}

}  // namespace qel_test
