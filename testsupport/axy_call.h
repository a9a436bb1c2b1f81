// The call row most stubs of the game tests log: the tag, then A, X and Y at
// the call (kLogAXY), read with GameMachine::rows<AxyCall>().
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/game_fixture.h"

namespace qel_test {

struct AxyCall {
  uint16_t tag, a, x, y;
  bool operator==(const AxyCall&) const = default;
};
QEL_TEST_PRINTABLE_ROW(AxyCall)

inline const std::vector<Logged> kLogAXY = {kLogA, kLogX, kLogY};

}  // namespace qel_test
