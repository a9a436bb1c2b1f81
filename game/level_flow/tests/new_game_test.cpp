// The new-game reset, the map-progress reset and the game restart: bodies
// against the interpreter, whole and cut by frame deadlines, and the cells
// they write against the starting state listed here.
#include "game/end_credits/end_credits_map_markers.bodies.h"
#include "game/end_credits/end_credits_map_markers.image.h"
#include "game/level_flow/tests/save_fixture.h"
#include "runtime/cpu_memory.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace save_fixture;

constexpr uint32_t kRestartLevels = wram::Level_RestartLevels;  // $7E:F9FC + i
constexpr uint32_t kClearMarks = wram::Level_ProgressMarks;     // $7E:FAFC + i
constexpr uint32_t kNewLinks = wram::Level_ProgressLinks;       // $7E:FBFC-$7E:FC03
constexpr uint32_t kLevelLinks = wram::Map_OpenPaths;           // $7E:FC00 + 4i

// The map progress of a new game.
std::vector<uint8_t> fresh_map_progress() {
  std::vector<uint8_t> m(0x7E0000 + 0x10000 - kRestartLevels, 0);  // $7E:F9FC-$7E:FFFF
  auto at = [&m](uint32_t address) -> uint8_t& { return m[address - kRestartLevels]; };
  for (uint32_t i = 0; i < 256; ++i) at(kRestartLevels + i) = static_cast<uint8_t>(i);
  at(kClearMarks + 0xEB) = 1;
  for (uint32_t i = 0xEE; i <= 0xF3; ++i) at(kClearMarks + i) = 3;
  for (uint32_t i = 0xF4; i <= 0xF9; ++i) at(kClearMarks + i) = 5;
  for (uint32_t i = 0xFA; i <= 0xFF; ++i) at(kClearMarks + i) = 4;
  at(kLevelLinks + 4 * 0xEB) = 0xEC;
  at(kLevelLinks + 4 * 0xF0) = 0x14;
  at(kLevelLinks + 4 * 0x14) = 0xF0;
  at(kLevelLinks + 4 * 0xF5) = 0x42;
  at(kLevelLinks + 4 * 0x42) = 0xF5;
  return m;
}

void dirty_map_progress() {
  for (uint32_t a = kRestartLevels; a <= 0x7EFFFF; ++a) set8(a, static_cast<uint8_t>(a * 13 + 7));
}

void expect_fresh_map_progress(const MachineOutcome& o) {
  const std::vector<uint8_t> m = fresh_map_progress();
  for (size_t k = 0; k < m.size(); ++k) ASSERT_EQ(long_byte(o, kRestartLevels + static_cast<uint32_t>(k)), m[k]) << k;
  // The stated figures.
  EXPECT_EQ(long_byte(o, kRestartLevels + 7), 7);
  EXPECT_EQ(long_byte(o, kClearMarks + 0xEB), 1);
  EXPECT_EQ(long_byte(o, kClearMarks + 0xEC), 0);
  EXPECT_EQ(long_byte(o, kClearMarks + 0xF0), 3);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(long_byte(o, kNewLinks + k), 0);
  int links = 0;
  for (uint32_t a = kLevelLinks; a < kLevelLinks + 0x400; ++a) links += long_byte(o, a) != 0;
  EXPECT_EQ(links, 5);
}

class NewGameTest : public SaveFixture {};

// What the tests put into the cells a new game keeps.
constexpr uint8_t noise8(uint16_t a) { return static_cast<uint8_t>(a + 0x41); }
constexpr uint16_t noise(uint16_t a) { return static_cast<uint16_t>(noise8(a) | noise8(a + 1) << 8); }
constexpr uint8_t dp_noise8(uint16_t a) { return static_cast<uint8_t>(a + 0x90); }
constexpr uint16_t dp_noise(uint16_t a) { return static_cast<uint16_t>(dp_noise8(a) | dp_noise8(a + 1) << 8); }

// A new game: every listed cell, lives 5 or 50 by bit 2 of the code flags,
// the level $EB with $EC entered next, the progress bytes cleared, the map
// progress as a new game has it; play mode, selector, file, signature index,
// code flags, letters and event bits kept.
TEST_F(NewGameTest, NewGameVariablesAndMapProgressAreSetUp) {
  struct Case {
    uint16_t code_flags;
    uint16_t lives;
  };
  for (const Case& c : {Case{0x0000, 5}, Case{0x0004, 50}, Case{0xFFFB, 5}, Case{0x0007, 50}}) {
    SCOPED_TRACE(c.code_flags);
    h.on_start([c](CpuState& cpu) {
      for (uint16_t a = 0x0512; a < 0x0690; ++a) g_ram[a] = noise8(a);
      for (uint16_t a = 0x003E; a < 0x004A; ++a) g_ram[a] = dp_noise8(a);
      set_low16(wram::Game_CodeFlags, c.code_flags);
      dirty_map_progress();
      cpu.db = 0x80;
    });
    const MachineOutcome o = qel_test::run_both(h, kNewGame, {.call_kind = kCallKindJsl});
    struct Cell {
      uint16_t address, value;
    };
    const std::vector<Cell> cells = {
        {0x0512, 0}, {0x0514, 0}, {0x0516, 0}, {0x0518, 0}, {0x056F, 1}, {0x057B, 0}, {0x0529, 0},
        {0x052B, 0}, {0x052D, 0}, {0x0571, 0}, {0x0046, 0}, {0x0048, 0}, {0x0579, 0}, {0x0575, c.lives},
        {0x0577, c.lives}, {0x0683, 0}, {0x003E, 0x00EB}, {0x0040, 0x00EC},
        // kept
        {0x0042, dp_noise(0x42)}, {0x0044, dp_noise(0x44)}, {0x0581, noise(0x0581)}, {0x0567, noise(0x0567)},
        {0x056B, c.code_flags}, {0x057F, noise(0x057F)}, {0x057D, noise(0x057D)}, {0x0573, noise(0x0573)},
        {0x0685, noise(0x0685)},
    };
    for (const Cell& cell : cells) EXPECT_EQ(word(o, cell.address), cell.value) << std::hex << cell.address;
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(o.wram[kFlags + i], 0) << i;
    expect_fresh_map_progress(o);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);
    // From the pattern: the cells a new game sets, the progress bytes and
    // the map progress from $7E:F9FC on; nothing it keeps.
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(kFlags, 256), qel_test::wram_cells(0xF9FC, 0x604)}};
    for (const Cell& cell : cells) {
      const bool kept = cell.address == 0x0042 || cell.address == 0x0044 || cell.address == 0x0581 ||
                        cell.address == 0x0567 || cell.address == 0x056B || cell.address == 0x057F ||
                        cell.address == 0x057D || cell.address == 0x0573 || cell.address == 0x0685;
      if (!kept) d.results.push_back(qel_test::wram_cells(cell.address));
    }
    qel_test::expect_declared_changes(h, kNewGame, d, {.call_kind = kCallKindJsl});
  }
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kNewGame, spread(120000, 9000),
                                                                      {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kNewGame);
}

// The map-progress reset alone, from any data bank: the same arrays, the
// data bank given back, nothing outside $7E:F9FC-$7E:FFFF changed.
TEST_F(NewGameTest, MapProgressResetAloneGivesTheFreshArrays) {
  for (uint8_t bank : {uint8_t{0x80}, uint8_t{0xB8}, uint8_t{0x7E}}) {
    SCOPED_TRACE(bank);
    h.on_start([bank](CpuState& cpu) {
      dirty_map_progress();
      for (uint32_t i = 0; i < 256; ++i) g_ram[kFlags + i] = static_cast<uint8_t>(i);
      cpu.db = bank;
    });
    const MachineOutcome o = qel_test::run_both(h, kMapReset, {.call_kind = kCallKindJsl});
    expect_fresh_map_progress(o);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(o.wram[kFlags + i], i);
    EXPECT_EQ(long_byte(o, kRestartLevels - 1), 0);
    EXPECT_EQ(o.db, bank);
    qel_test::expect_declared_changes(h, kMapReset, {.results = {qel_test::wram_cells(0xF9FC, 0x604)}},
                                      {.call_kind = kCallKindJsl});
  }
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kMapReset, spread(90000, 6000),
                                                                      {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kMapReset);
}

// After the end credits: a credits step clears the level words and jumps
// to the restart, which leaves HDMA off, NMI off with the joypad reading
// on, forced blank at brightness 15, $2101 and $2133 cleared, and enters
// the boot path with 16-bit registers.
TEST_F(NewGameTest, GameRestartsAfterTheEndCredits) {
  h.place(R"(org $81:D5EA
             STZ $40; STZ $3E; STZ $0565; LDA #$0016; STA $0563; JML $B8:9618)");
  h.on_start([](CpuState&) {
    g_vexarecomp_last_hdmaen = 0xFF;
    set_low16(0x003E, 0x0021);
    set_low16(0x0040, 0x0022);
  });
  RunOptions options{.call_kind = kCallKindJsl, .stop_at = kBoot};
  options.way = qel_test::RunWay::Interpreted;
  const MachineOutcome interpreted = h.run(0x81D5EA, options);
  options.way = qel_test::RunWay::Body;
  const MachineOutcome o = h.run(0x81D5EA, options);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, o), "");
  EXPECT_TRUE(o.finished);
  qel_test::expect_same_when_entry_varied(h, 0x81D5EA, o, options);
  EXPECT_EQ(qel_test::writes_to(o, 0x2100), std::vector<uint8_t>{0x8F});
  EXPECT_EQ(qel_test::writes_to(o, 0x2101), std::vector<uint8_t>{0x00});
  EXPECT_EQ(qel_test::writes_to(o, 0x2133), std::vector<uint8_t>{0x00});
  // $4200 := $01: no timer interrupts, NMI off, joypad reading on.
  ASSERT_GE(o.cpu_registers.size(), 8u);
  EXPECT_EQ(o.cpu_registers[0], 0);
  EXPECT_EQ(o.cpu_registers[1], 0);
  EXPECT_EQ(o.cpu_registers[2], 0);
  EXPECT_EQ(o.cpu_registers[7], 1);
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0) << "HDMA enable";
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  EXPECT_EQ(word(o, 0x003E), 0);
  EXPECT_EQ(word(o, 0x0040), 0);
  // Cut at the restart's entry: it yields there and ends as the whole run.
  const std::vector<uint32_t> yields =
      qel_test::expect_same_when_cut(h, kRestart, {0, 20}, {.call_kind = kCallKindJsl, .stop_at = kBoot});
  EXPECT_EQ(yields.front(), kRestart);
}

// The new-game reset with the progress clear itself in place of its
// stand-in (its listing over the stand-in's bytes): the 128 progress words
// $0583-$0682 cleared and the clear running on into the map-progress reset,
// whose arrays come out as a new game has them; the words around the
// progress array keep or get what the new game states.
const qel_test::RoutineRow kProgressClearRows[] = {
#include "game/end_credits/end_credits_map_markers.routine_rows.inc"
};

TEST_F(NewGameTest, NewGameWithTheRealProgressClear) {
  qel_test::place_listings(h, {&qel_listing::end_credits_map_markers}, kProgressClearRows);
  h.on_start([](CpuState& cpu) {
    for (uint16_t a = 0x0512; a < 0x0690; ++a) g_ram[a] = noise8(a);
    dirty_map_progress();
    cpu.db = 0x80;
    cpu.x = 0x8181;
    cpu.y = 0x8181;
    cpu.flag_c = 1;
  });
  const MachineOutcome o = qel_test::run_both(h, kNewGame, {.call_kind = kCallKindJsl});
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(o.wram[kFlags + i], 0) << i;
  EXPECT_EQ(word(o, 0x0581), noise(0x0581));
  EXPECT_EQ(word(o, 0x0683), 0);
  EXPECT_EQ(word(o, 0x0685), noise(0x0685));
  expect_fresh_map_progress(o);
  EXPECT_EQ(o.db, 0x80);
}

}  // namespace
