// Every routine of the contact, Skarn, debug-object, Sizzik/Bulgo, direction
// and solid-block listings has its record in the game's dispatch table with
// its M0X0 body alone; the plain-named dispatchers run the body when m = x = 0
// and interpret the routine otherwise.
#include "game/enemies/tests/enemy_contact_fixture.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace enemy_contact_test;

TEST(EnemyDispatch, EveryEnemyRoutineHasItsRecordAndM0X0Body) { qel_test::expect_m0x0_records(kRows); }

TEST(EnemyDispatch, PlainDispatchersInterpretNarrowWidths) {
  qel_test::reset_runtime();
  const struct {
    RecompBody dispatcher;
    uint32_t address;
  } dispatchers[] = {
      {CODE_BFC6C9, 0xBFC6C9}, {CODE_BFC703, 0xBFC703},
      {QEL1_NorSpr05_Skarn_Main, 0xBFF0E3}, {QEL1_NorSpr03_FreeMovementDebugEnemy_Main, 0xBFC63E},
      {QEL1_NorSpr29_Sizzik_Main, 0xBFC792}, {QEL1_NorSpr06_Bulgo_Main, 0xBFC810},
      {CODE_BFDAE8, 0xBFDAE8}, {CODE_B696D2, 0xB696D2},
  };
  for (const auto& r : dispatchers) qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC3);
}

// The long hit-consume entry through its plain name with m = x = 0: the
// body runs and takes event 1.
TEST_F(EnemyContactFixtureTest, PlainHitConsumeDispatcherRunsTheBody) {
  h.boot(0xBFC6C9, kCallKindJsl);
  g_ram[wram::Sprite_CurrentSlot] = 0x0A;
  g_ram[wram::Sprite_HitEvent + 0x0A] = 1;
  g_cpu.flag_m = 0;
  g_cpu.flag_x = 0;
  const uint16_t s = g_cpu.s;
  EXPECT_EQ(qel_test::call_native(CODE_BFC6C9, 0xBFC6C9, kCallKindJsl), 0u);
  EXPECT_EQ(g_ram[wram::Sprite_HitEvent + 0x0A], 0);
  EXPECT_EQ(g_cpu.flag_c, 1);
  EXPECT_EQ(g_cpu.s, s);
}

}  // namespace
