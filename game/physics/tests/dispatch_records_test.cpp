// Every physics routine has its record in the game's dispatch table, with
// its M0X0 body and no other, and a plain-named dispatcher runs that body.
#include "game/physics/tests/physics_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/near_call_dispatch.h"
#include "runtime/interp816.h"

namespace {

using namespace physics_test;

TEST(PhysicsDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kPhysicsRoutines);
}

// The gravity dispatcher, called with 16-bit registers as a JSR from bank
// $BF would, runs the body: no instruction is interpreted.
TEST_F(PhysicsTest, PlainNamedDispatcherRunsTheBody) {
  h.boot(0xBFB12B, kCallKindJsr);
  set16(wram::Sprite_CurrentSlot, 8);
  set_field(wram::Sprite_YSpeed, 8, 0x0050);
  qel_test::expect_near_call_runs_the_body(CODE_BFB12B);
  EXPECT_EQ(get_field(wram::Sprite_YSpeed, 8), 0xFFE0);
}

}  // namespace
