// The routines of the collected-item screen helpers, the animal and large
// tokens, the revealed item, the banana digits, the giant banana, the state
// triggers and the parrot buddy as bodies: each has its record in the
// game's dispatch table with its M0X0 body and no other, its plain-named
// dispatcher hands every narrower register width wholly to the interpreter,
// and a yield that leaks to a dispatcher ends the process naming it.
#include <iterator>

#include "game/items/tests/tokens_fixture.h"
#include "game/tests/listed_routines.h"

namespace {

using tokens_test::kRoutines;

TEST(TokenRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kRoutines); }

// The same listings' routines with their plain-named dispatchers.
#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/items/items_animal_token.routines.inc"
#include "game/items/items_banana_digits.routines.inc"
#include "game/items/items_giant_banana.routines.inc"
#include "game/items/items_large_token.routines.inc"
#include "game/items/items_parrot.routines.inc"
#include "game/items/items_revealed_item.routines.inc"
#include "game/items/items_screen_helpers.routines.inc"
#include "game/items/items_state_triggers.routines.inc"
};
#undef QEL_ROUTINE

TEST(TokenRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  ASSERT_EQ(std::size(kListed), std::size(kRoutines));
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC3);
  });
}

TEST(TokenRoutinesDeathTest, LeakedYieldEndsTheProcessNamingTheRoutine) {
  qel_test::expect_leaked_yield_ends_the_process(CODE_B6836E, 0xB6836E, "CODE_B6836E");
  qel_test::expect_leaked_yield_ends_the_process(QEL1_NorSpr13_UnknownSprite_Main, 0xBFD970,
                                                 "QEL1_NorSpr13_UnknownSprite_Main");
}

}  // namespace
