// What a stub logs after its tag where a fixture's row holds A, X and Y
// (qel_test::AxyCall and the like): the registers the text names as the
// callee's input, and 0 in place of the others, where the caller may leave
// what it was entered with (which the varied second run varies).
#pragma once

#include <vector>

#include "testsupport/game_fixture.h"

namespace qel_test {

inline const Logged kNotAnInput{"LDA #$0000"};
inline const std::vector<Logged> kLogsA = {kLogA, kNotAnInput, kNotAnInput};
inline const std::vector<Logged> kLogsX = {kNotAnInput, kLogX, kNotAnInput};
inline const std::vector<Logged> kLogsY = {kNotAnInput, kNotAnInput, kLogY};
inline const std::vector<Logged> kLogsAX = {kLogA, kLogX, kNotAnInput};
inline const std::vector<Logged> kLogsAY = {kLogA, kNotAnInput, kLogY};
inline const std::vector<Logged> kLogsXY = {kNotAnInput, kLogX, kLogY};
inline const std::vector<Logged> kLogsNone = {kNotAnInput, kNotAnInput, kNotAnInput};

}  // namespace qel_test
