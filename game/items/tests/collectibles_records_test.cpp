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
#include "game/tests/dispatch_records.h"
#include "testsupport/body_checks.h"
#include "testsupport/test_env.h"

namespace {

struct ItemRoutine {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
  qel_test::RoutineRow row;
};

#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  ItemRoutine{#name, address, name, QEL_TEST_ROUTINE_ROW(name, address, m0x0, m0x1, m1x0, m1x1)},
const ItemRoutine kListed[] = {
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
  for (const ItemRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    const RecompDispatchEntry* e = qel_test::game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(r.row.bodies[0], nullptr);
    EXPECT_EQ(e->body[0], r.row.bodies[0]);
    for (int mode = 1; mode < 4; ++mode) {
      EXPECT_EQ(r.row.bodies[mode], nullptr) << "mode " << mode;
      EXPECT_EQ(e->body[mode], nullptr) << "mode " << mode;
    }
  }
}

TEST_F(CollectibleRoutineRecords, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  for (const ItemRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC1);
  }
}

TEST_F(CollectibleRoutineRecords, LeakedResultEndsTheProcessNamingTheRoutine) {
  for (const ItemRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  }
}

}  // namespace
