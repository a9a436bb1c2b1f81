// Every routine of the level-loading listings is in the game's dispatch
// table with its M0X0 body, and its plain-named dispatcher runs that body
// when m = x = 0.
#include "game/level_load/tests/level_load_fixture.h"
#include "game/routines.h"
#include "game/wram.h"

namespace {

using namespace level_load_test;

TEST(LevelLoadRoutines, EveryRoutineHasItsRecordAndBody) {
  EXPECT_EQ(std::size(kRoutines), 56u);  // 3 + 26 + 4 + 2 + 2 + 7 + 2 + 7 + 3 by family
  for (const qel_test::RoutineRow& r : kRoutines) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address);
    const RecompDispatchEntry* found = nullptr;
    for (size_t i = 0; i < g_dispatch_table_count; ++i) {
      if (g_dispatch_table[i].pc24 == r.address) found = &g_dispatch_table[i];
    }
    ASSERT_NE(found, nullptr);
    EXPECT_NE(r.bodies[0], nullptr);
    EXPECT_EQ(found->body[0], r.bodies[0]);
    for (int mode = 1; mode < 4; ++mode) EXPECT_EQ(found->body[mode], nullptr);
  }
}

// The dispatcher under the plain name: the body for m = x = 0 (here the NMI
// switch-off of the song start), returning 0.
TEST(LevelLoadRoutines, PlainDispatcherRunsTheBody) {
  DiffHarness h;
  place_level_load(h);
  h.boot(0xB99061, kCallKindJsr);
  const uint16_t s = g_cpu.s;
  g_ram[g_cpu.s--] = 0xB9;  // a JSR's return address, $B9:FF02
  g_ram[g_cpu.s--] = 0x02;
  g_cpu.pb = 0xB9;
  g_cpu.call_kind = kCallKindJsr;
  cpu_write8(&g_cpu, 0x80, 0x4200, 0x81);
  EXPECT_EQ(CODE_B99061(&g_cpu), 0u);
  EXPECT_EQ(g_vexa->timing.nmi_enable, 0);
  EXPECT_EQ(g_cpu.s, s);
}

}  // namespace
