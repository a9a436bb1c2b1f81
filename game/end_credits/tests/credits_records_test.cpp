// The end-credits controller, the credits script reader and the bank-$B8
// marker drawers as bodies: each has its record in the game's dispatch table
// with its M0X0 body and no other, its plain-named dispatcher hands every
// narrower register width wholly to the interpreter, and a yield that leaks
// to a dispatcher ends the process naming the routine.
#include <iterator>

#include "game/end_credits/end_credits_controller.bodies.h"
#include "game/end_credits/end_credits_map_markers.bodies.h"
#include "game/end_credits/end_credits_sprite_script.bodies.h"
#include "game/tests/listed_routines.h"

namespace {

const qel_test::RoutineRow kRows[] = {
#include "game/end_credits/end_credits_controller.routine_rows.inc"
#include "game/end_credits/end_credits_map_markers.routine_rows.inc"
#include "game/end_credits/end_credits_sprite_script.routine_rows.inc"
};

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kDispatchers[] = {
#include "game/end_credits/end_credits_controller.routines.inc"
#include "game/end_credits/end_credits_map_markers.routines.inc"
#include "game/end_credits/end_credits_sprite_script.routines.inc"
};
#undef QEL_ROUTINE

TEST(CreditsRoutineRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kRows); }

TEST(CreditsRoutineRecords, DispatchersHandNarrowWidthsWhollyToTheInterpreter) {
  ASSERT_EQ(std::size(kDispatchers), std::size(kRows));
  for (const qel_test::ListedRoutine& d : kDispatchers) {
    qel_test::expect_dispatcher_interprets_narrow_widths(d.dispatcher, d.address, 0xC3);
  }
}

TEST(CreditsRoutineRecords, LeakedYieldEndsTheProcessNamingTheRoutine) {
  for (const qel_test::ListedRoutine& d : kDispatchers) {
    if (d.address != 0x81D307 && d.address != 0x81D8E4 && d.address != 0xB8A049) continue;
    SCOPED_TRACE(d.name);
    qel_test::expect_leaked_yield_ends_the_process(d.dispatcher, d.address, d.name);
  }
}

}  // namespace
