// The frame the lights' bank-$B6 bodies share: each routine has its record
// with the one body for 16-bit registers; its plain-named dispatcher hands
// other widths wholly to the interpreter and ends the process when a
// non-zero result would leak past it; and the type mains' long jumps reach
// the bodies natively with the actor loop's return context.
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/actors/actors_main_trampolines.image.h"
#include "game/enemies_hazards_objects/tests/lights_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/listed_routines.h"

namespace {

using namespace lights_test;

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_ceiling_light.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_controller.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_light_switch_barrel.routines.inc"
};
#undef QEL_ROUTINE

class LightFrameTest : public LightsTest {};

TEST(LightRecords, EveryRoutineHasItsRecordWithOnlyItsWideBody) { qel_test::expect_m0x0_records(kLightRoutines); }

TEST(LightRecords, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  for (const qel_test::ListedRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::reset_runtime();
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
  }
}

TEST(LightRecords, LeakedResultEndsTheProcessNamingTheRoutine) {
  for (const qel_test::ListedRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::reset_runtime();
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  }
}

// As the actor loop reaches them: the type mains' four-byte long jumps, then
// the bodies, all native in one frame; the stack is back at its start, and
// the only interpreted code is the driver and the stubs.
TEST_F(LightFrameTest, TypeMainsReachTheLightBodiesNatively) {
  place_both(qel_listing::actors_main_trampolines);
  const qel_test::RoutineRow rows[] = {
#include "game/actors/actors_main_trampolines.routine_rows.inc"
  };
  qel_test::add_routines(h, rows);
  set_actors({{kControllerSlot, 0xBF83B7, 0x64}, {kBarrelSlot, 0xBF83BB, 0x63}, {kLampSlot, 0xBF83E3, 0x5A}});
  Machine m;
  m.set_field(wram::Sprite_Type, kControllerSlot, 0x64);
  m.set_field(kOnTime, kControllerSlot, 5);
  m.set_field(wram::Sprite_Type, kBarrelSlot, 0x63);
  m.set_field(wram::Sprite_Type, kLampSlot, 0x5A);
  m.set_field(wram::Sprite_XPos, kLampSlot, 0x0321);
  const MachineOutcome o = run_frame(m, kFrameDriver);
  EXPECT_EQ(word(o, kFlags), kRequest | kLightsOn);
  EXPECT_EQ(word(o, kTimeLeft), 4);
  EXPECT_EQ(word(o, kLightX), 0x0321);
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(o.db, 0xB6);
}

}  // namespace
