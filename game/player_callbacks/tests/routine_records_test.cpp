// Every routine of the player animation callbacks: its record in the game's
// dispatch table holds the one body for 16-bit registers; its plain-named
// dispatcher hands the other widths wholly to the interpreter, and ends the
// process, naming the routine, when a non-zero result would leak past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/bodies.h"
#include "game/tests/dispatch_records.h"
#include "runtime/body_kit.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

struct CallbackRoutine {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
  qel_test::RoutineRow row;
};

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  CallbackRoutine{#name, address, name, QEL_TEST_ROUTINE_ROW(name, address, m0x0, m0x1, m1x0, m1x1)},
const CallbackRoutine kListed[] = {
#include "game/player_callbacks/folder_routines.inc"
};
#undef QEL_ROUTINE

class CallbackRoutineRecords : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(CallbackRoutineRecords, EveryRoutineHasItsRecordWithOnlyItsWideBody) {
  for (const CallbackRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    const RecompDispatchEntry* e = qel_test::game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(r.row.bodies[0], nullptr);
    EXPECT_EQ(e->body[0], r.row.bodies[0]);
    for (int mode = 1; mode < 4; ++mode) {
      EXPECT_EQ(r.row.bodies[mode], nullptr) << "mode " << mode;
      EXPECT_EQ(e->body[mode], nullptr) << "mode " << mode;
    }
    EXPECT_EQ(e->inline_arg_bytes, 0);
  }
}

// With a narrow accumulator or index the dispatcher runs the image's code at
// the entry (a counting stand-in the body knows nothing of) in the
// interpreter, once, and returns its result (0).
TEST_F(CallbackRoutineRecords, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  struct Widths {
    uint8_t m, x;
  };
  for (const CallbackRoutine& r : kListed) {
    qel_test::DiffHarness h;
    char text[64];
    std::snprintf(text, sizeof text, "org $%02X:%04X\nINC $1F00\nRTL\n", r.address >> 16, r.address & 0xFFFF);
    h.place(text);
    for (const Widths w : {Widths{1, 0}, Widths{0, 1}, Widths{1, 1}}) {
      SCOPED_TRACE(testing::Message() << r.name << " m " << int(w.m) << " x " << int(w.x));
      g_ram[0x1F00] = 0;
      h.boot(r.address, kCallKindJsl);
      g_cpu.flag_m = w.m;
      g_cpu.flag_x = w.x;
      const uint16_t s = g_cpu.s;
      const uint64_t before = g_interp816_insns_total;
      EXPECT_EQ(qel_test::call_native(r.dispatcher, r.address, kCallKindJsl), 0u);
      EXPECT_EQ(g_interp816_insns_total - before, 2u);
      EXPECT_EQ(g_ram[0x1F00], 1);
      EXPECT_EQ(g_cpu.s, s);
      EXPECT_EQ(g_recomp_stack_top, 0);
    }
  }
}

// A yield reaching a plain-named dispatcher (the deadline already passed, so
// the body yields at its entry) ends the process with the message naming
// the routine and the 32-bit code.
TEST_F(CallbackRoutineRecords, LeakedResultEndsTheProcessNamingTheRoutine) {
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  for (const CallbackRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    const std::string message =
        std::string("\\[recomp\\] non-local-return SKIP_1073741824 leaked past void alias ") + r.name + "\n";
    EXPECT_DEATH(
        {
          qel_test::DiffHarness h;
          h.boot(r.address, kCallKindJsl);
          g_cpu.master_clock = 5000;
          lle_scheduler_count = 1;
          lle_bounce_depth = 1;
          interp_bridge_set_master_deadline(4000);
          qel_test::call_native(r.dispatcher, r.address, kCallKindJsl);
        },
        message);
  }
}

}  // namespace
