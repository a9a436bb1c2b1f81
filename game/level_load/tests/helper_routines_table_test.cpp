// The save-record, progress, gameplay-helper, attack-contact, substitution
// and palette-refresh routines are in the game's dispatch table with their
// M0X0 bodies only, and their plain-named dispatchers run those bodies.
#include "game/level_load/level_load_level_substitution.bodies.h"
#include "game/level_load/tests/helpers_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace helpers_test;

TEST(HelperRoutines, EveryRoutineHasItsRecordAndBody) {
  qel_test::expect_m0x0_records(kHelperRoutines);
}

// The plain-named dispatcher of the substitution with m = x = 0 runs its body.
TEST(HelperRoutines, PlainDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_helpers(h);
  h.boot(0xB98766, kCallKindJsl);
  const uint16_t s = g_cpu.s;
  g_ram[g_cpu.s--] = 0xB9;  // a JSL's return address, $B9:FF03
  g_ram[g_cpu.s--] = 0xFF;
  g_ram[g_cpu.s--] = 0x03;
  g_cpu.pb = 0xB9;
  g_cpu.call_kind = kCallKindJsl;
  qel_test::set_wram16(0x7E003E, 0x47);
  qel_test::set_wram16(0x7E05EB, 0x0001);
  EXPECT_EQ(CODE_B98766(&g_cpu), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E003E), 0x4C);
  EXPECT_EQ(g_cpu.s, s);
}

}  // namespace
