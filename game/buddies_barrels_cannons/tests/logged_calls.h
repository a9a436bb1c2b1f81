// The call rows the buddy, keg and barrel fixtures read from their stubs'
// log, with what the stubs log after the tag to fill them.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace buddy_calls
