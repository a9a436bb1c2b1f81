// The routines of the level start, init finish and player spawn as bodies:
// each has its record in the game's dispatch table with its M0X0 body and no
// other; the plain-named dispatcher runs that body with 16-bit registers and
// hands every other register width wholly to the interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/level_flow/tests/level_start_fixture.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace level_start_fixture {
namespace {

TEST(LevelStartRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kLevelStartRoutines);
  qel_test::expect_m0x0_records(kInitFinishRoutines);
  qel_test::expect_m0x0_records(kPlayerSpawnRoutines);
}

struct Dispatcher {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
};
const Dispatcher kDispatchers[] = {
    {"CODE_80822E", 0x80822E, CODE_80822E}, {"CODE_80827B", 0x80827B, CODE_80827B},
    {"CODE_8082CF", 0x8082CF, CODE_8082CF}, {"CODE_8082E8", 0x8082E8, CODE_8082E8},
    {"CODE_8082FE", 0x8082FE, CODE_8082FE}, {"CODE_808341", 0x808341, CODE_808341},
    {"CODE_808364", 0x808364, CODE_808364}, {"CODE_80892F", 0x80892F, CODE_80892F},
    {"CODE_80838C", 0x80838C, CODE_80838C}, {"CODE_8083BF", 0x8083BF, CODE_8083BF},
    {"CODE_808447", 0x808447, CODE_808447}, {"CODE_8084BC", 0x8084BC, CODE_8084BC},
    {"CODE_808503", 0x808503, CODE_808503}, {"CODE_808521", 0x808521, CODE_808521},
    {"CODE_B882F2", 0xB882F2, CODE_B882F2},
};

// With an 8-bit accumulator or 8-bit index registers the dispatcher runs the
// routine from its entry in the interpreter: the image's code there (a
// counting stand-in the body knows nothing of) runs once and returns.
TEST(LevelStartRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  for (const Dispatcher& r : kDispatchers) qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
}

// With 16-bit registers the dispatcher runs the body: the queue step back
// interprets nothing.
TEST(LevelStartRoutines, PlainNamedDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_start_chain(h);
  h.boot(kQueueBack, kCallKindJsr);
  set16(wram::Palette_QueueWrite, 0);
  const uint16_t s = g_cpu.s;
  const uint64_t before = g_interp816_insns_total;
  EXPECT_EQ(qel_test::call_native(CODE_808521, kQueueBack, kCallKindJsr), 0u);
  EXPECT_EQ(g_interp816_insns_total, before);
  EXPECT_EQ(qel_test::wram16(0x7E0000u + wram::Palette_QueueWrite), 15);
  EXPECT_EQ(g_cpu.s, s);
}

}  // namespace
}  // namespace level_start_fixture
