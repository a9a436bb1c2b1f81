// Stubs that stand in for the callees of a routine under test: each logs the
// low word of its own address (the kit's call log) and returns as it was
// called, with A, X, Y and the carry spoiled, as a callee that keeps nothing
// may leave them.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/game_fixture.h"

namespace stub_test {

// A logging stub at `target`: a near callee when it lies in bank $80, else a
// far one.
inline qel_test::Stub recording_stub(uint32_t target, std::string work = {}) {
  return {.at = target, .near = (target >> 16) == 0x80, .work = std::move(work), .spoils = qel_test::kSpoilAll};
}

// The joypad read at $80:A257: logged, then A = $0579 AND $0040 (the zero
// flag as the AND leaves it); X, Y and the carry spoiled (the read's mode
// compares leave the carry as they find the mode).
inline qel_test::Stub joypad_stub() {
  return {.at = 0x80A257,
          .near = true,
          .work = " LDA $0579; AND #$0040",
          .spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry};
}

// The calls the stubs logged, in order.
inline std::vector<uint16_t> logged_calls(const qel_test::MachineOutcome& o) { return qel_test::read_tags(o.wram); }

}  // namespace stub_test
