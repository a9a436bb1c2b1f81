// Every actor routine has its record in the game's dispatch table, with its
// M0X0 body and no other, and its plain-named dispatcher runs that body.
#include "game/actors/tests/actors_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace actors_test;

TEST(ActorDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::reset_runtime();
  qel1_install_dispatch_table();
  for (const qel_test::RoutineRow& r : kActorRoutines) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address);
    const RecompDispatchEntry* e = recomp_dispatch_search(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->body[0], r.bodies[0]);
    EXPECT_NE(e->body[0], nullptr);
    for (int m = 1; m < 4; ++m) EXPECT_EQ(e->body[m], nullptr) << m;
  }
}

// The dispatcher of the block counter, called with 16-bit registers, runs
// the body: three free blocks among 4-14.
TEST(ActorDispatchRecords, PlainNamedDispatcherRunsTheBody) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_actor_code(h);
  add_actor_routines(h);
  h.boot(0xBDF36E, kCallKindJsl);
  for (int b = 0; b < 16; ++b) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), (b == 5 || b == 9 || b == 13) ? 0 : 1);
  qel_test::expect_far_call_runs_the_body(CODE_BDF36E, 0xBDF36E);
  EXPECT_EQ(g_cpu.a, 3);
  EXPECT_EQ(g_cpu.flag_c, 0);
}

}  // namespace
