// The routines of the collected-item screen helpers, the animal and large
// tokens, the revealed item, the banana digits, the giant banana, the state
// triggers and the parrot buddy as bodies: each has its record in the
// game's dispatch table with its M0X0 body and no other, its plain-named
// dispatcher hands every narrower register width wholly to the interpreter,
// and a yield that leaks to a dispatcher ends the process naming it.
#include <iterator>

#include "game/items/tests/tokens_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using items_b_test::kRoutines;

TEST(TokenRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kRoutines); }

TEST(TokenRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  const struct Dispatcher {
    uint32_t address;
    RecompBody dispatcher;
  } dispatchers[] = {
      {0xB6C0F8, CODE_B6C0F8},
      {0xB68599, CODE_B68599},
      {0xB685AB, CODE_B685AB},
      {0xB6836E, CODE_B6836E},
      {0xB68384, CODE_B68384},
      {0xB683D2, CODE_B683D2},
      {0xB6846C, CODE_B6846C},
      {0xB684E6, CODE_B684E6},
      {0xB6851C, CODE_B6851C},
      {0xB6856D, CODE_B6856D},
      {0xB68574, CODE_B68574},
      {0xB6BC48, CODE_B6BC48},
      {0xB6BC58, CODE_B6BC58},
      {0xB6BC67, CODE_B6BC67},
      {0xB6BC84, CODE_B6BC84},
      {0xB6BCD4, CODE_B6BCD4},
      {0xB6F9E9, CODE_B6F9E9},
      {0xB6FA16, CODE_B6FA16},
      {0xB6FA24, CODE_B6FA24},
      {0xB6FA36, CODE_B6FA36},
      {0xB6FA7D, CODE_B6FA7D},
      {0xB6FAC7, CODE_B6FAC7},
      {0xB6FAEC, CODE_B6FAEC},
      {0xB6FB3B, CODE_B6FB3B},
      {0xB6FBA6, CODE_B6FBA6},
      {0xB6FBB8, CODE_B6FBB8},
      {0xB6FBC7, CODE_B6FBC7},
      {0xB6FBE7, CODE_B6FBE7},
      {0xB6FBF2, CODE_B6FBF2},
      {0xB6FBF3, CODE_B6FBF3},
      {0xB6FC0A, CODE_B6FC0A},
      {0xB6FC37, CODE_B6FC37},
      {0xBFD8EE, QEL1_NorSpr11_UnknownSprite_Main},
      {0xBFD91A, QEL1_NorSpr12_UnknownSprite_Main},
      {0xBFD970, QEL1_NorSpr13_UnknownSprite_Main},
      {0xB6F581, CODE_B6F581},
      {0xB6F591, CODE_B6F591},
      {0xB6F5B1, CODE_B6F5B1},
      {0xB6F5B2, CODE_B6F5B2},
      {0xB6F5C2, CODE_B6F5C2},
      {0xB6F5EF, CODE_B6F5EF},
      {0xB6F632, CODE_B6F632},
      {0xB6F664, CODE_B6F664},
  };
  ASSERT_EQ(std::size(dispatchers), std::size(kRoutines));
  for (const Dispatcher& r : dispatchers) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC3);
  }
}

TEST(TokenRoutinesDeathTest, LeakedYieldEndsTheProcessNamingTheRoutine) {
  qel_test::expect_leaked_yield_ends_the_process(CODE_B6836E, 0xB6836E, "CODE_B6836E");
  qel_test::expect_leaked_yield_ends_the_process(QEL1_NorSpr13_UnknownSprite_Main, 0xBFD970,
                                                 "QEL1_NorSpr13_UnknownSprite_Main");
}

}  // namespace
