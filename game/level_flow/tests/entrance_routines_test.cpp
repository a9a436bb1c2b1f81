// The routines of the level entrance as bodies: each has its record in the
// game's dispatch table with its M0X0 body and no other, and its
// plain-named dispatcher hands every narrower register width wholly to the
// interpreter.
#include <iterator>

#include "game/level_flow/tests/entrance_fixture.h"
#include "game/tests/dispatch_records.h"

namespace entrance_fixture {
namespace {

TEST(EntranceRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kEntranceRoutines); }

// With an 8-bit accumulator or 8-bit index registers the dispatcher runs the
// routine from its entry in the interpreter: the image's code there (a
// counting stand-in the body knows nothing of) runs once and returns.
TEST(EntranceRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  const struct Dispatcher {
    uint32_t address;
    RecompBody dispatcher;
  } dispatchers[] = {
      {kSpecialActive, CODE_80852C}, {kSpecialPartnerNear, CODE_808558}, {kPartner, CODE_80855D},
      {kActive, CODE_8085B7},        {kMount, CODE_80862B},              {kTemplate, CODE_808686},
      {kDispatch, CODE_8086B1},      {kSpecialPartner, CODE_B8822B},     {kLaunch, CODE_8086CF},
      {kFromRight, CODE_808725},     {kRide9, CODE_808733},              {kRide11, CODE_80873F},
      {kRide10, CODE_80874B},        {kRide12, CODE_808757},             {kBuddyState, CODE_808761},
      {kRideSetUp, CODE_80876D},     {kFromLeft, CODE_80877B},           {kSlow2, CODE_808810},
      {kSlow1, CODE_808818},         {kStand, CODE_8088E2},              {kSpecial, CODE_808915},
      {kFastWalkIn, CODE_808787},    {kSlowWalkIn, CODE_80881E},         {kCount, CODE_808894},
      {kExtraActor, CODE_8088F8},
  };
  ASSERT_EQ(std::size(dispatchers), std::size(kEntranceRoutines));
  for (const Dispatcher& r : dispatchers) qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
}

}  // namespace
}  // namespace entrance_fixture
