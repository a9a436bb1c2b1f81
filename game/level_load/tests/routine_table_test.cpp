// Every routine of the level-loading listings is in the game's dispatch
// table with its M0X0 body, and its plain-named dispatcher runs that body
// when m = x = 0.
#include "game/level_load/tests/level_load_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/near_call_dispatch.h"
#include "game/wram.h"

namespace {

using namespace level_load_test;

TEST(LevelLoadRoutines, EveryRoutineHasItsRecordAndBody) {
  EXPECT_EQ(std::size(kRoutines), 56u);  // 3 + 26 + 4 + 2 + 2 + 7 + 2 + 7 + 3 by family
  qel_test::expect_m0x0_records(kRoutines);
}

// The dispatcher under the plain name: the body for m = x = 0 (here the NMI
// switch-off of the song start), returning 0.
TEST(LevelLoadRoutines, PlainDispatcherRunsTheBody) {
  DiffHarness h;
  place_level_load(h);
  h.boot(0xB99061, kCallKindJsr);
  cpu_write8(&g_cpu, 0x80, 0x4200, 0x81);
  qel_test::expect_near_call_runs_the_body(CODE_B99061, 0xB9);
  EXPECT_EQ(g_vexa->timing.nmi_enable, 0);
}

}  // namespace
