// The minecart's body, state, tilt, picture and rider-pose routines in the
// game's dispatch table: each at its guest address with its M0X0 body and
// no other; each plain-named dispatcher hands every narrower register width
// wholly to the interpreter, and a yield that reaches one ends the process
// naming the routine.
#include <iterator>
#include <string>

#include "game/ridden_objects/tests/minecart_machine_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace minecart_machine;

struct Dispatcher {
  uint32_t address;
  RecompBody dispatcher;
  const char* name;
};
const Dispatcher kDispatchers[] = {
    {0xB69C02, CODE_B69C02, "CODE_B69C02"}, {0xB69C3C, CODE_B69C3C, "CODE_B69C3C"},
    {0xB69C4E, CODE_B69C4E, "CODE_B69C4E"}, {0xB69C62, CODE_B69C62, "CODE_B69C62"},
    {0xB69C7B, CODE_B69C7B, "CODE_B69C7B"}, {0xB69CB0, CODE_B69CB0, "CODE_B69CB0"},
    {0xB69CD6, CODE_B69CD6, "CODE_B69CD6"}, {0xB69CFC, CODE_B69CFC, "CODE_B69CFC"},
    {0xB6A249, CODE_B6A249, "CODE_B6A249"}, {0xB6A2B8, CODE_B6A2B8, "CODE_B6A2B8"},
    {0xB6A2C7, CODE_B6A2C7, "CODE_B6A2C7"}, {0xB6A2D5, CODE_B6A2D5, "CODE_B6A2D5"},
    {0xB6A2D8, CODE_B6A2D8, "CODE_B6A2D8"}, {0xB6A2ED, CODE_B6A2ED, "CODE_B6A2ED"},
    {0xB6A2FC, CODE_B6A2FC, "CODE_B6A2FC"}, {0xB6A0CB, CODE_B6A0CB, "CODE_B6A0CB"},
    {0xB6A0E4, CODE_B6A0E4, "CODE_B6A0E4"}, {0xB6A126, CODE_B6A126, "CODE_B6A126"},
};

TEST(MinecartRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) {
  ASSERT_EQ(std::size(kDispatchers),
            std::size(kMachineRoutines) + std::size(kTiltRoutines) + std::size(kRiderRoutines));
  qel_test::expect_m0x0_records(kMachineRoutines);
  qel_test::expect_m0x0_records(kTiltRoutines);
  qel_test::expect_m0x0_records(kRiderRoutines);
}

TEST(MinecartRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  for (const Dispatcher& r : kDispatchers) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC3);
  }
}

TEST(MinecartRoutines, YieldReachingADispatcherEndsTheProcessNamingTheRoutine) {
  for (const Dispatcher& r : {kDispatchers[0], kDispatchers[4], kDispatchers[8], kDispatchers[14], kDispatchers[17]}) {
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  }
}

}  // namespace
