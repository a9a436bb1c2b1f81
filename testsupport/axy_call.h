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

namespace qel_test {

// What the hitbox record and the animation steps leave as the tests rely
// on them: X = the slot at DP $82 (after `work`, which runs with X so set),
// A and Y spoiled, the carry set; the stub logs the tag, A, X and Y.
constexpr unsigned kSpoilAYCarry = kSpoilA | kSpoilY | kSetCarry;
inline Stub slot_in_x_stub(uint32_t at, const std::string& work = "") {
  return Stub{.at = at, .logs = kLogAXY, .work = " LDX $82" + work, .spoils = kSpoilAYCarry};
}

}  // namespace qel_test
