// The camera-limit script, window shape and parallax routines in the game's
// dispatch table: each has its record at its guest address with its one body
// (16-bit accumulator and index), and the plain-named dispatchers run the
// bodies.
#include "game/camera/tests/camera_fixture.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace {

using namespace camera_test;

TEST(LimitTablesDispatch, EveryRoutineHasItsRecordWithItsBody) {
  qel_test::expect_m0x0_records(kLimitScript);
  qel_test::expect_m0x0_records(kWindowShapes);
  qel_test::expect_m0x0_records(kParallax);
  // The routines the original game has: the interpreter's 2 and the commands' 25, 2, 1.
  EXPECT_EQ(std::size(kLimitScript), 27u);
  EXPECT_EQ(std::size(kWindowShapes), 2u);
  EXPECT_EQ(std::size(kParallax), 1u);
}

TEST(LimitTablesDispatch, ThePlainNamedDispatchersRunTheBodies) {
  qel_test::reset_runtime();
  DiffHarness h;
  h.place(qel_listing::camera_limit_script);
  h.place(qel_listing::camera_window_shapes);
  h.boot(0xB8A9F9, kCallKindJsr);
  qel1_install_dispatch_table();
  const uint64_t interpreted = g_interp816_insns_total;
  g_cpu.flag_c = 0;
  EXPECT_EQ(qel_test::call_native(CODE_B8A9F9, 0xB8A9F9), 0u);  // the applied exit sets the carry
  EXPECT_EQ(g_cpu.flag_c, 1);
  EXPECT_EQ(qel_test::call_native(CODE_B8A9FB, 0xB8A9FB), 0u);  // the other clears it
  EXPECT_EQ(g_cpu.flag_c, 0);
  set16(wram::Window_CasterSlot, 0);
  EXPECT_EQ(qel_test::call_native(CODE_819374, 0x819374), 0u);  // no caster: X = 2, Y = 0
  EXPECT_EQ(g_cpu.x, 0x0002);
  EXPECT_EQ(g_cpu.y, 0x0000);
  EXPECT_EQ(g_interp816_insns_total, interpreted);
  EXPECT_EQ(g_cpu.s, 0x01FF);
}

}  // namespace
