// A plain-named dispatcher entered as a JSR from a routine's own bank enters
// it: the check that such a call runs the body natively.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "runtime/dispatch.h"

namespace qel_test {

// On the booted CPU, with the registers as the caller set them: a return
// address on the stack, the program bank `bank` and the near call kind, as a
// JSR leaves them; the dispatcher then runs the body, returning 0 with no
// instruction interpreted, and its RTS takes the return address off again.
inline void expect_near_call_runs_the_body(RecompBody dispatcher, uint8_t bank = 0xBF) {
  const uint16_t s = g_cpu.s;
  g_ram[g_cpu.s--] = 0xFF;
  g_ram[g_cpu.s--] = 0x02;
  g_cpu.pb = bank;
  g_cpu.call_kind = kCallKindJsr;
  const uint64_t interpreted = g_interp816_insns_total;
  EXPECT_EQ(dispatcher(&g_cpu), 0u);
  EXPECT_EQ(g_interp816_insns_total, interpreted);
  EXPECT_EQ(g_cpu.s, s);
}

}  // namespace qel_test
