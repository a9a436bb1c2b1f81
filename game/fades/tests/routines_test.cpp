// Every routine of the fade listings is in the game's dispatch table with its
// M0X0 body, and its plain-named dispatcher runs that body when m = x = 0.
#include "game/fades/tests/fades_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace fades_test;

TEST(FadeRoutines, EveryRoutineHasItsRecordAndBody) { qel_test::expect_m0x0_records(kRoutines); }

// The plain-named dispatcher of the brightness step: the body for m = x = 0,
// returning 0 with the step made.
TEST(FadeRoutines, PlainDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_fades(h);
  h.boot(0x80AF77, kCallKindJsr);
  const uint16_t s = g_cpu.s;
  g_ram[g_cpu.s--] = 0x80;  // a JSR's return address, $80:FF02
  g_ram[g_cpu.s--] = 0x02;
  g_cpu.pb = 0x80;
  g_cpu.call_kind = kCallKindJsr;
  put_word(0x7E0000 + wram::Screen_Brightness, 0x8101);
  EXPECT_EQ(CODE_80AF77(&g_cpu), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E0000 + wram::Screen_Brightness), 0x0000);
  EXPECT_EQ(g_cpu.s, s);
}

}  // namespace
