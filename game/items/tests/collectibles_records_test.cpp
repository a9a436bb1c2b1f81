// Every routine of the banana, bunch, cache, stars, letter and letter-display
// listings: its record in the game's dispatch table holds the one body for
// 16-bit registers; its plain-named dispatcher hands the other widths wholly
// to the interpreter, and ends the process, naming the routine, when a
// non-zero result would leak past it.
#include <gtest/gtest.h>

#include "game/items/items_banana_bunch.bodies.h"
#include "game/items/items_banana_count.bodies.h"
#include "game/items/items_checkpoint_stars.bodies.h"
#include "game/items/items_item_cache.bodies.h"
#include "game/items/items_item_physics.bodies.h"
#include "game/items/items_letter_display.bodies.h"
#include "game/items/items_letters.bodies.h"
#include "game/items/items_single_banana.bodies.h"
#include "game/items/items_stars.bodies.h"
#include "game/tests/listed_routines.h"
#include "testsupport/body_checks.h"
#include "testsupport/test_env.h"

namespace {

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/items/items_banana_bunch.routines.inc"
#include "game/items/items_banana_count.routines.inc"
#include "game/items/items_checkpoint_stars.routines.inc"
#include "game/items/items_item_cache.routines.inc"
#include "game/items/items_item_physics.routines.inc"
#include "game/items/items_letter_display.routines.inc"
#include "game/items/items_letters.routines.inc"
#include "game/items/items_single_banana.routines.inc"
#include "game/items/items_stars.routines.inc"
};
#undef QEL_ROUTINE

class CollectibleRoutineRecords : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(CollectibleRoutineRecords, EveryRoutineHasItsRecordWithOnlyItsWideBody) {
  qel_test::for_each_listed(kListed, qel_test::expect_only_wide_body_record);
}

TEST_F(CollectibleRoutineRecords, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC1);
  });
}

TEST_F(CollectibleRoutineRecords, LeakedResultEndsTheProcessNamingTheRoutine) {
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  });
}

}  // namespace
