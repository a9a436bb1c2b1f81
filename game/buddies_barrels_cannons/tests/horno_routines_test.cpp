// The animal buddy's state, helper and mount routines in the game's
// dispatch table: each at its guest address with its M0X0 body and no
// other; each plain-named dispatcher hands every narrower register width
// wholly to the interpreter, and a yield that reaches one ends the process
// naming the routine.
#include <iterator>
#include <string>

#include "game/buddies_barrels_cannons/tests/horno_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace horno;

struct Dispatcher {
  uint32_t address;
  RecompBody dispatcher;
  const char* name;
};
const Dispatcher kDispatchers[] = {
    {0xBFC8CB, CODE_BFC8CB, "CODE_BFC8CB"}, {0xBFC906, CODE_BFC906, "CODE_BFC906"},
    {0xBFC927, CODE_BFC927, "CODE_BFC927"}, {0xBFCAA0, CODE_BFCAA0, "CODE_BFCAA0"},
    {0xBFCADA, CODE_BFCADA, "CODE_BFCADA"}, {0xBFCAFA, CODE_BFCAFA, "CODE_BFCAFA"},
    {0xBFCB07, CODE_BFCB07, "CODE_BFCB07"}, {0xBFCB0B, CODE_BFCB0B, "CODE_BFCB0B"},
    {0xBFCB0C, CODE_BFCB0C, "CODE_BFCB0C"}, {0xBFCB18, CODE_BFCB18, "CODE_BFCB18"},
    {0xBFCB2A, CODE_BFCB2A, "CODE_BFCB2A"}, {0xBFCB88, CODE_BFCB88, "CODE_BFCB88"},
    {0xBFCB9A, CODE_BFCB9A, "CODE_BFCB9A"}, {0xBFCBDC, CODE_BFCBDC, "CODE_BFCBDC"},
    {0xBFCB5D, CODE_BFCB5D, "CODE_BFCB5D"}, {0xBFCB9B, CODE_BFCB9B, "CODE_BFCB9B"},
    {0xBFCBF9, CODE_BFCBF9, "CODE_BFCBF9"}, {0xBFCC24, CODE_BFCC24, "CODE_BFCC24"},
};

TEST(HornoRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  ASSERT_EQ(std::size(kDispatchers), std::size(kRoutines));
  qel_test::expect_m0x0_records(kRoutines);
}

TEST(HornoRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  for (const Dispatcher& r : kDispatchers) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC3);
  }
}

TEST(HornoRoutines, YieldReachingADispatcherEndsTheProcessNamingTheRoutine) {
  for (const Dispatcher& r : {kDispatchers[0], kDispatchers[8], kDispatchers[14], kDispatchers[17]}) {
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  }
}

}  // namespace
