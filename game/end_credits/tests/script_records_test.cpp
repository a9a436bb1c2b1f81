// The credits sprite states, the script commands and text roll, and the
// debug overlays as bodies: each routine has its record in the game's
// dispatch table with its M0X0 body and no other, its plain-named
// dispatcher hands every narrower register width wholly to the
// interpreter, and a yield that reaches a dispatcher ends the process.
#include "game/end_credits/tests/script_fixture.h"
#include "game/tests/listed_routines.h"

namespace {

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kDispatchers[] = {
#include "game/end_credits/end_credits_debug_overlays.routines.inc"
#include "game/end_credits/end_credits_script_commands.routines.inc"
#include "game/end_credits/end_credits_sprite_states.routines.inc"
};
#undef QEL_ROUTINE

TEST(CreditsStatesAndOverlaysRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(credits_script::kRoutines);
}

TEST(CreditsStatesAndOverlaysRecords, DispatchersHandNarrowWidthsWhollyToTheInterpreter) {
  for (const qel_test::ListedRoutine& d : kDispatchers) {
    qel_test::reset_runtime();
    qel_test::expect_dispatcher_interprets_narrow_widths(d.dispatcher, d.address, 0xC3);
  }
}

TEST(CreditsStatesAndOverlaysRecords, LeakedYieldEndsTheProcessNamingTheRoutine) {
  for (const qel_test::ListedRoutine& d : {kDispatchers[0], kDispatchers[std::size(kDispatchers) / 2],
                                           kDispatchers[std::size(kDispatchers) - 1]}) {
    qel_test::expect_leaked_yield_ends_the_process(d.dispatcher, d.address, d.name);
  }
}

}  // namespace
