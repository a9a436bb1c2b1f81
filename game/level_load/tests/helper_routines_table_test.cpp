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
  qel_test::set_wram16(0x7E003E, 0x47);
  qel_test::set_wram16(0x7E05EB, 0x0001);
  qel_test::expect_far_call_runs_the_body(CODE_B98766, 0xB98766);
  EXPECT_EQ(qel_test::wram16(0x7E003E), 0x4C);
}

}  // namespace
