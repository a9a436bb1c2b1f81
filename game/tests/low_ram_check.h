// The check that a run changed nothing else: every byte of work RAM below
// an end address, outside the stack page (where a call leaves its return
// address), is as in the machine before the run with its expected writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "testsupport/game_fixture.h"

namespace qel_test {

// Fails once, at the first byte below `end` (the stack page aside) where
// `after` differs from `expected`.
inline void expect_low_ram_as(const WramMachine& after, const WramMachine& expected, uint32_t end) {
  for (uint32_t a = 0; a < end; ++a) {
    if (a >= 0x0100 && a < 0x0200) continue;
    if (after.ram[a] != expected.ram[a]) {
      EXPECT_EQ(after.ram[a], expected.ram[a]) << "first difference at $" << hex_word(static_cast<uint16_t>(a));
      return;
    }
  }
}

}  // namespace qel_test
