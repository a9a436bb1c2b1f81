// What a stub logs after its tag when only some of A, X and Y are inputs
// of its callee: the caller may leave in the others what it was entered
// with, which the varied second run changes, so the stub logs 0 in their
// place. The rows keep their words (qel_test::AxyCall and the like: the
// tag, then A, X and Y), and the log tells only what the text names.
#pragma once

#include <vector>

#include "testsupport/game_fixture.h"

namespace qel_test {

// In place of a register that is not an input of the callee.
inline const Logged kNotAnInput{"LDA #$0000"};

// For rows of the tag, A, X and Y: the inputs the text names, 0 for the rest.
inline const std::vector<Logged> kLogsA = {kLogA, kNotAnInput, kNotAnInput};
inline const std::vector<Logged> kLogsX = {kNotAnInput, kLogX, kNotAnInput};
inline const std::vector<Logged> kLogsY = {kNotAnInput, kNotAnInput, kLogY};
inline const std::vector<Logged> kLogsAX = {kLogA, kLogX, kNotAnInput};
inline const std::vector<Logged> kLogsAY = {kLogA, kNotAnInput, kLogY};
inline const std::vector<Logged> kLogsXY = {kNotAnInput, kLogX, kLogY};
inline const std::vector<Logged> kLogsNone = {kNotAnInput, kNotAnInput, kNotAnInput};

// For a callee that acts on the actor in Sprite_CurrentSlot: the slot at
// DP $82 in X's word, with A where the text hands it over.
inline const std::vector<Logged> kLogsSlot = {kNotAnInput, log_dp(0x82), kNotAnInput};
inline const std::vector<Logged> kLogsASlot = {kLogA, log_dp(0x82), kNotAnInput};

}  // namespace qel_test
