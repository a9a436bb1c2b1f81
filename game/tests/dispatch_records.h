// Checks that routines are in the game's generated dispatch table: each at
// its guest address with the one body the game's routines are written for
// (16-bit accumulator and index).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "game/routines.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"

namespace qel_test {

// The record at a guest address in the game's table, or null.
inline const RecompDispatchEntry* game_dispatch_record(uint32_t address) {
  for (size_t i = 0; i < g_dispatch_table_count; ++i) {
    if (g_dispatch_table[i].pc24 == address) return &g_dispatch_table[i];
  }
  return nullptr;
}

// Every row has its record, holding the row's M0X0 body and no other.
template <size_t N>
void expect_m0x0_records(const RoutineRow (&rows)[N]) {
  for (const RoutineRow& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << r.address);
    const RecompDispatchEntry* e = game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(r.bodies[0], nullptr);
    EXPECT_EQ(e->body[0], r.bodies[0]);
    for (int mode = 1; mode < 4; ++mode) EXPECT_EQ(e->body[mode], nullptr);
  }
}

// On the booted CPU, with the registers as the caller set them: the
// plain-named dispatcher of the routine at `address`, entered by a JSL from
// the routine's own bank, runs the body, returning 0 with no instruction
// interpreted, and its RTL takes the return address off again.
inline void expect_far_call_runs_the_body(RecompBody dispatcher, uint32_t address) {
  const uint16_t s = g_cpu.s;
  const uint64_t interpreted = g_interp816_insns_total;
  EXPECT_EQ(call_native(dispatcher, address, kCallKindJsl), 0u);
  EXPECT_EQ(g_interp816_insns_total, interpreted);
  EXPECT_EQ(g_cpu.s, s);
}

// With an 8-bit accumulator or 8-bit index registers the plain-named
// dispatcher of the routine at `address` runs it from its entry in the
// interpreter: the image's code there (a counting stand-in the body knows
// nothing of) runs once, returns 0 and leaves the stacks as it found them.
// `caller_bank` moves the harness's caller out of the routine's bytes.
inline void expect_dispatcher_interprets_narrow_widths(RecompBody dispatcher, uint32_t address,
                                                        int caller_bank = -1) {
  DiffHarness h;
  char text[64];
  std::snprintf(text, sizeof text, "org $%02X:%04X\nINC $1F00\nRTL\n", static_cast<unsigned>(address >> 16),
                static_cast<unsigned>(address & 0xFFFF));
  h.place(text);
  if (caller_bank >= 0) h.set_caller_bank(static_cast<uint8_t>(caller_bank));
  const struct Widths {
    uint8_t m, x;
  } widths[] = {{1, 0}, {0, 1}, {1, 1}};
  for (const Widths& w : widths) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << address << " m " << int(w.m) << " x " << int(w.x));
    h.boot(address, kCallKindJsl);
    g_ram[0x1F00] = 0;
    g_cpu.flag_m = w.m;
    g_cpu.flag_x = w.x;
    const uint16_t s = g_cpu.s;
    const uint64_t before = g_interp816_insns_total;
    EXPECT_EQ(call_native(dispatcher, address, kCallKindJsl), 0u);
    EXPECT_EQ(g_interp816_insns_total - before, 2u);  // INC, RTL
    EXPECT_EQ(g_ram[0x1F00], 1);
    EXPECT_EQ(g_cpu.s, s);
    EXPECT_EQ(g_recomp_stack_top, 0);
  }
}

// A yield reaching the plain-named dispatcher (the deadline already passed,
// so the body yields at its entry) ends the process with the message naming
// the routine `name` and the 32-bit code.
inline void expect_leaked_yield_ends_the_process(RecompBody dispatcher, uint32_t address, const std::string& name) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  const std::string message =
      std::string("\\[recomp\\] non-local-return SKIP_1073741824 leaked past void alias ") + name + "\n";
  EXPECT_DEATH(
      {
        DiffHarness h;
        h.boot(address, kCallKindJsl);
        g_cpu.master_clock = 5000;
        lle_scheduler_count = 1;
        lle_bounce_depth = 1;
        interp_bridge_set_master_deadline(4000);
        call_native(dispatcher, address, kCallKindJsl);
      },
      message);
}

}  // namespace qel_test
