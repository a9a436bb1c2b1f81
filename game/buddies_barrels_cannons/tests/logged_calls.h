// The call rows the buddy, keg, barrel and cannon fixtures read from their
// stubs' log, with what the stubs log after the tag to fill them.
#pragma once

#include <cstdint>
#include <vector>

#include "game/tests/logged_inputs.h"
#include "testsupport/game_fixture.h"

namespace buddy_calls {

// The tag, A and DP $82 (the current actor) at the call.
struct SlotCall {
  uint16_t tag, value, extra;
  bool operator==(const SlotCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(SlotCall)
inline const std::vector<qel_test::Logged> kLogASlot = {qel_test::kLogA, qel_test::log_dp(0x82)};

// The tag, A and Y at the call.
struct AyCall {
  uint16_t tag, a, y;
  bool operator==(const AyCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(AyCall)
inline const std::vector<qel_test::Logged> kLogAY = {qel_test::kLogA, qel_test::kLogY};

// In place of a register that is not an input of the callee (where the
// caller may leave what it was entered with), a stub logs 0, so that the
// row keeps its words and the log tells only what the text names.
using qel_test::kNotAnInput;
inline const std::vector<qel_test::Logged> kLogAOnly = {qel_test::kLogA, kNotAnInput};  // A the input
inline const std::vector<qel_test::Logged> kLogYOnly = {kNotAnInput, qel_test::kLogY};  // Y the input
inline const std::vector<qel_test::Logged> kLogNeither = {kNotAnInput, kNotAnInput};

// For rows of the tag, A, X and Y: game/tests/logged_inputs.h.
using qel_test::kLogsA;
using qel_test::kLogsNone;
using qel_test::kLogsX;
using qel_test::kLogsY;

}  // namespace buddy_calls
