// The routines of the game-select menu and the save-file summaries as
// bodies: each has its record in the game's dispatch table with its M0X0
// body and no other, its plain-named dispatcher hands every narrower
// register width wholly to the interpreter, and the summary's inner
// routines entered on their own leave the machine the interpreter leaves.
#include <iterator>

#include "game/level_flow/tests/menu_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace menu_fixture;

const qel_test::RoutineRow kMenuRoutines[] = {
#include "game/level_flow/level_flow_file_summary.routine_rows.inc"
#include "game/level_flow/level_flow_game_select.routine_rows.inc"
};

TEST(MenuRoutines, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kMenuRoutines); }

TEST(MenuRoutines, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  const struct Dispatcher {
    uint32_t address;
    RecompBody dispatcher;
  } dispatchers[] = {
      {0x80FCBD, CODE_80FCBD}, {0x80FDA1, CODE_80FDA1}, {0x80FE3C, CODE_80FE3C}, {0x80FE49, CODE_80FE49},
      {0x80FE83, CODE_80FE83}, {0x80FED9, CODE_80FED9}, {0x80FEE6, CODE_80FEE6}, {0x80FF1F, CODE_80FF1F},
      {0x80FF4D, CODE_80FF4D}, {0x80F70E, CODE_80F70E}, {0x80F894, CODE_80F894},
  };
  ASSERT_EQ(std::size(dispatchers), std::size(kMenuRoutines));
  for (const Dispatcher& r : dispatchers) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, 0xC3);
  }
}

// The numbers line, a division and a glyph, each entered by the test's
// near call: the same machine both ways, and the stated results.
TEST(MenuRoutines, SummaryInnerRoutinesAsEntriesMatchTheInterpreter) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_menu(h);
  // A numbers line for T = 3725, P = 150 at $7600.
  h.on_start([](CpuState& c) {
    prefill_tilemap(c);
    cpu_write8(&c, 0, 0x2115, 0x00);
    qel_test::set_wram16(0x7F2094, 3725);
    qel_test::set_wram16(0x7F2097, 150);
    qel_test::set_wram16(0x7E0000 + kErase, 0x7600);
  });
  MachineOutcome o = qel_test::run_both(h, 0x80FDA1);
  const Tiles t = numbers_line(3725, 150);
  for (const auto& [column, tile] : final_tiles(t.upper)) EXPECT_EQ(vram_word(o, uint16_t(0x7600 + column)) & 0xFF, tile);
  for (const auto& [column, tile] : final_tiles(t.lower)) EXPECT_EQ(vram_word(o, uint16_t(0x7620 + column)) & 0xFF, tile);
  EXPECT_EQ(wram_word(o, kErase), 0x7600 + 18);
  // Both division copies: 3725 / 60 = 62 remainder 5.
  for (const uint32_t division : {0x80FE3Cu, 0x80FED9u}) {
    h.on_start([](CpuState& c) {
      c.a = 3725;
      c.x = 60;
    });
    o = qel_test::run_both(h, division);
    // The outcome's divider state: quotient at 14-15, remainder (the
    // product register) at 10-11.
    ASSERT_GE(o.cpu_registers.size(), 16u);
    EXPECT_EQ(o.cpu_registers[14] | o.cpu_registers[15] << 8, 62);
    EXPECT_EQ(o.cpu_registers[10] | o.cpu_registers[11] << 8, 5);
  }
  // The first glyph copy: glyph 7 at $7700.
  h.on_start([](CpuState& c) {
    prefill_tilemap(c);
    cpu_write8(&c, 0, 0x2115, 0x00);
    qel_test::set_wram16(0x7E0000 + kErase, 0x7700);
    c.y = 7;
  });
  o = qel_test::run_both(h, 0x80FE49);
  EXPECT_EQ(vram_word(o, 0x7700) & 0xFF, 0x50 + 28);
  EXPECT_EQ(vram_word(o, 0x7721) & 0xFF, 0x53 + 28);
  EXPECT_EQ(vram_word(o, 0x7700) >> 8, prefill(0x7700) >> 8);
}

}  // namespace
