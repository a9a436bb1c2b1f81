// Stubs of callees that the tests of the lives, platforms and water enemies
// stand in for alike. Each logs the tag and then A, X and Y where the text
// hands them to the callee (X's word the slot at DP $82 for a callee that
// acts on the current actor), else 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/tests/callee_stubs.h"
#include "game/tests/logged_inputs.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"

namespace assorted_stubs {

// A sound start (A = the effect number). The starts' own text: "X and Y
// hold their values from entry; DP $F5-$F6 hold the effect number; the
// accumulator does not keep the effect number ...; the condition flags are
// not preserved" (the lives' pieces name only the fixed-channel start's X
// as kept; the starts' own text holds).
inline qel_test::Stub sound_start(uint32_t at) {
  return {.at = at, .logs = qel_test::kLogsA, .work = qel_test::kSoundStartWork,
          .spoils = qel_test::kSpoilA | qel_test::kSetCarry};
}

// The despawn ($BD:F476): the actor of DP $82 freed (type 0).
inline qel_test::Stub despawn(const std::vector<qel_test::Logged>& logs = qel_test::kLogsSlot) {
  return {.at = 0xBDF476, .logs = logs, .work = " LDX $82; STZ $0D45,X", .spoils = qel_test::kSpoilAll};
}

// The overlap test ($BB:A574): it answers in the carry, set where `test`
// (run on the mask the caller hands over in A, against a test cell) leaves A
// not 0.
inline qel_test::Stub overlap(const std::string& test) {
  return {.at = 0xBBA574, .logs = qel_test::kLogsA, .work = test + "; BEQ ov_no; SEC; BRA done\nov_no: CLC",
          .spoils = qel_test::kSpoilAXY};
}

// The keep-alive check ($BD:F4EE): while the test cell $7F:7FE2 is not 0 the
// actor of DP $82 is freed; the carry is clear, X = DP $82 for an actor that
// stays, and DP $76 is left spoiled (callee_stubs.h).
inline qel_test::Stub keep_alive() {
  return qel_test::keep_alive_stub(0xBDF4EE, qel_test::kLogsSlot,
                                   " LDA $7F:7FE2; CMP #$0001; BCC ka_in; STZ $0D45,X\nka_in:");
}

// The active player's slot ($80:9B9C): "No input. Returns in Y ... A is
// changed; X is unchanged".
inline qel_test::Stub active_player_slot() {
  return {.at = 0x809B9C, .logs = qel_test::kLogsNone, .work = qel_test::kActivePlayerSlotWork,
          .spoils = qel_test::kSpoilA | qel_test::kSetCarry};
}

// The palette switch ($BD:F254), A = the palette id for the current
// actor's palette slot: "Callers save and restore A and X around it"; it
// also spoils its DP $76 and $8C.
inline qel_test::Stub palette_switch() {
  return {.at = 0xBDF254, .logs = qel_test::kLogsASlot, .spoils = qel_test::kSpoilAll, .scratch = {0x76, 0x8C}};
}

}  // namespace assorted_stubs
