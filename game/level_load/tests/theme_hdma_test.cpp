// The theme HDMA programmes: each builder's channel registers and line
// tables against the stated bytes and values, and then the
// tables fed through the picture unit's per-line HDMA replay, which must
// write the stated register values on the stated lines.
#include "game/fades/fades_fade_tables.bodies.h"
#include "game/fades/fades_fade_tables.image.h"
#include "game/fades/fades_fade_targets.bodies.h"
#include "game/fades/fades_fade_targets.image.h"
#include "game/level_load/tests/theme_fixture.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace theme_test;

// A channel's registers as the outcome holds them: $43n0-$43nB.
std::vector<uint8_t> channel(const MachineOutcome& o, int ch, int count = 5) {
  return std::vector<uint8_t>(o.dma_registers.begin() + 12 * ch, o.dma_registers.begin() + 12 * ch + count);
}

std::vector<uint8_t> bytes(const MachineOutcome& o, uint32_t address, size_t n) {
  const uint32_t at = address >= 0x7E0000 ? address - 0x7E0000 : address;
  return std::vector<uint8_t>(o.wram.begin() + at, o.wram.begin() + at + n);
}

using qel_test::DeclaredChanges;
using qel_test::dp_cells;
using qel_test::wram_cells;

// A channel's programmed registers: $43n0-$43n4 and $43n7.
std::vector<uint16_t> channel_registers(std::initializer_list<int> channels, std::vector<uint16_t> more = {}) {
  for (const int ch : channels) {
    for (const uint16_t r : {0, 1, 2, 3, 4, 7}) more.push_back(static_cast<uint16_t>(0x4300 + 0x10 * ch + r));
  }
  return more;
}
// What the colour-math set-up they end with changes: DP $4C ("left holding
// the fixed colour shifted right by 5"), CGADSUB and COLDATA.
DeclaredChanges with_colour_math(DeclaredChanges d) {
  d.scratch.push_back(dp_cells(0x4C));
  d.io.insert(d.io.end(), {0x2131, 0x2132});
  return d;
}

uint8_t b9_pattern(uint32_t a) { return static_cast<uint8_t>(a * 23 + (a >> 8) + 3); }

class ThemeHdmaTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_themes(h);
    qel_test::place_stubs(h, {note(0x80AA42, 0xAA42)});
    h.set_caller_bank(0x80);
  }

  // WRAM that the tables leave alone holds $5A (bank $7F below the log) and $A5
  // (low WRAM).
  void start() {
    h.on_start([](CpuState& c) {
      for (uint32_t i = 0x0600; i < 0x1F00; ++i) g_ram[i] = 0xA5;
      for (uint32_t i = 0x10000; i < 0x17FFE; ++i) g_ram[i] = 0x5A;  // the log from $7F:7FFE on stays clear
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, 0);
      qel_test::set_wram16(0x7E0000 + wram::Level_RasterWorldX, 0x1234);
      c.db = 0x80;  // "data bank $80 (the level-start steps ... set DB = PB = $80)"
    });
  }
};

// ---- the gradient set-up -----------------------------------------------------

TEST_F(ThemeHdmaTest, GradientSetUpCopiesProgramsAndBands) {
  for (uint32_t a = 0xB996E6; a < 0xB99906; ++a) h.rom().put8(a, b9_pattern(a));
  // The second table as well-formed 5-byte entries {7 lines, colour k twice, colour word}.
  for (uint32_t k = 0; k < 32; ++k) {
    h.rom().put(0xB998EA + 5 * k, {0x07, static_cast<uint8_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(0x10 + k),
                                   static_cast<uint8_t>(0x40 + k)});
  }
  h.set_caller_bank(0xB9);
  start();
  const MachineOutcome o = run_both(h, 0xB98659);
  // The first copy up to $1D50; the second copy wins from $1D51 on. (The
  // second ROM table begins inside the first one's last 28 bytes here.)
  for (uint32_t i = 0; i < 0x210; ++i) ASSERT_EQ(o.wram[0x1B41 + i], h.rom().get8(0xB996E6 + i)) << i;
  for (uint32_t i = 0; i < 160; ++i) ASSERT_EQ(o.wram[0x1D51 + i], h.rom().get8(0xB998EA + i)) << i;
  EXPECT_EQ(channel(o, 1), (std::vector<uint8_t>{0x03, 0x21, 0x51, 0x1D, 0x00}));
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x03, 0x21, 0x41, 0x1B, 0x00}));
  EXPECT_EQ(channel(o, 3), (std::vector<uint8_t>{0x02, 0x11, 0x97, 0x06, 0x00}));
  for (const int ch : {1, 2, 3}) EXPECT_EQ(o.dma_registers[12 * ch + 7], 0x00);
  EXPECT_EQ(bytes(o, wram::LineTable_0697, 14),
            (std::vector<uint8_t>{0x48, 0x00, 0x00, 0x08, 0x00, 0x00, 0x08, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(o.wram[0x0697 + 14], 0xA5);
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0E01);
  EXPECT_EQ(word(o, wram::Screen_EffectBg3X), 0x0024);
  EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x0000);
  EXPECT_EQ(word(o, wram::Screen_EffectRequested), 0x0000);
  EXPECT_EQ(word(o, wram::Screen_EffectState), 0x0000);
  EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0xFFFF);
  qel_test::expect_declared_changes(
      h, 0xB98659,
      {.results = {wram_cells(0x1B41, 0x0220), wram_cells(0x1D51, 0x00A0), wram_cells(0x0697, 14),
                   wram_cells(wram::Screen_DmaEnables), wram_cells(0x1DF1, 10)},
       .io = channel_registers({1, 2, 3})});

  // BG3HOFS 0 in bands of 72, 8, 8 and 16 lines; the second gradient's
  // colour writes every 7 lines (its 32 entries run into $1DF1 = 0, the end).
  const std::vector<LineWrite> frame = replay_frame(0x0E);
  std::vector<LineWrite> bands;
  for (const int line : {0, 72, 80, 88}) bands.insert(bands.end(), {{line, 0x11, 0x00}, {line, 0x11, 0x00}});
  EXPECT_EQ(qel_test::to_register(frame, 0x11), bands);
  std::vector<LineWrite> colours;
  for (int k = 0; k < 32; ++k) {
    colours.insert(colours.end(), {{7 * k, 0x22, static_cast<uint8_t>(0x10 + k)}, {7 * k, 0x22, static_cast<uint8_t>(0x40 + k)}});
  }
  // Channel 1 runs before channel 2 on each line; its writes are the pairs above.
  std::vector<LineWrite> first_pairs;
  for (int k = 0; k < 32; ++k) {
    std::vector<LineWrite> line;
    for (const LineWrite& w : frame) {
      if (w.line == 7 * k && w.reg == 0x22) line.push_back(w);
    }
    ASSERT_GE(line.size(), 2u) << k;
    first_pairs.insert(first_pairs.end(), line.begin(), line.begin() + 2);
  }
  EXPECT_EQ(first_pairs, colours);
}

TEST_F(ThemeHdmaTest, EffectStateOne) {
  start();
  const MachineOutcome o = run_both(h, 0xB98649, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x0100);
  EXPECT_EQ(word(o, wram::Screen_EffectState), 0x0001);
  EXPECT_EQ(word(o, wram::Screen_EffectRequested), 0x0001);
}

// ---- the wave ------------------------------------------------------------------

// The wave value of line n for table bytes `b`, from the stated formula.
int16_t wave(const std::vector<uint8_t>& b, int line) {
  const int phase = 8 * line;
  int t = phase & 0x7F;
  if (t & 0x40) t ^= 0x7F;
  const int v = (b[t] * 144) >> 13;
  return static_cast<int16_t>((phase & 0x80) ? -v : v);
}

TEST_F(ThemeHdmaTest, WaveTableFollowsTheFormula) {
  std::vector<uint8_t> table(64);
  for (int i = 0; i < 64; ++i) table[i] = static_cast<uint8_t>(i * 4 + 3);
  table[0] = 0;
  table[8] = 227;
  table[16] = 255;
  table[63] = 255;
  h.rom().put(0x808BA8, table);
  h.set_caller_bank(0xB9);
  start();
  const MachineOutcome o = run_both(h, 0xB98AF4);
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x02, 0x12, 0x28, 0x1C, 0x7F}));
  EXPECT_EQ(o.dma_registers[12 * 2 + 7], 0x00);
  for (int line = 0; line < 288; ++line) {
    const uint32_t at = wram::LineTable_7F1C28 + 3 * line;
    const uint16_t v = static_cast<uint16_t>(wave(table, line));
    ASSERT_EQ(bytes(o, at, 3), (std::vector<uint8_t>{0x01, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}))
        << "line " << line;
  }
  // The stated values: b = 0, 227, 255 give 0, 3, 4; lines 17-32 negated.
  EXPECT_EQ(wave(table, 0), 0);
  EXPECT_EQ(wave(table, 1), 3);
  EXPECT_EQ(wave(table, 2), 4);
  EXPECT_EQ(bytes(o, wram::LineTable_7F1C28 + 3 * 18, 3), (std::vector<uint8_t>{0x01, 0xFC, 0xFF}));
  EXPECT_EQ(o.wram[wram::LineTable_7F1C28 + 3 * 288 - 0x7E0000], 0x5A);  // no end byte after $7F:1F87
  EXPECT_EQ(word(o, wram::Screen_EffectState), 0);
  EXPECT_EQ(word(o, wram::Screen_EffectRequested), 0);
  EXPECT_EQ(word(o, 0x004E), 0x0360);
  EXPECT_EQ(logged(o), std::vector<uint16_t>{0xAA42});
  // The table, the two state words and DP $4C/$4E ("the wave value" and
  // "the table offset"), channel 2.
  qel_test::expect_declared_changes(h, 0xB98AF4,
                                    {.results = {wram_cells(wram::LineTable_7F1C28, 3 * 288), wram_cells(0x1DF1),
                                                 wram_cells(0x1DF3)},
                                     .scratch = {dp_cells(0x4C), dp_cells(0x4E)},
                                     .io = channel_registers({2})});
  // Channel 2 on: BG3VOFS written twice on every line with the wave value.
  const std::vector<LineWrite> frame = replay_frame(0x04);
  std::vector<LineWrite> expected;
  for (int line = 0; line <= 224; ++line) {
    const uint16_t v = static_cast<uint16_t>(wave(table, line));
    expected.insert(expected.end(), {{line, 0x12, static_cast<uint8_t>(v)}, {line, 0x12, static_cast<uint8_t>(v >> 8)}});
  }
  EXPECT_EQ(frame, expected);
}

// The wave with the real fade set-up it ends with: the 128 colours at
// $B9:9B1C (read through the set-up's own data bank) become the current
// records 0-127 of the fade tables, their targets the halves (records 0-31)
// or the halves raised by 5 (records 32-127), the deltas (target - current)
// / 32 truncated toward zero, both words of the position pair 32; the wave
// table behind the target table stays as the wave built it, and the set-up
// leaves the data bank at $80.
const qel_test::RoutineRow kFadeRoutines[] = {
#include "game/fades/fades_fade_tables.routine_rows.inc"
#include "game/fades/fades_fade_targets.routine_rows.inc"
};

TEST_F(ThemeHdmaTest, WaveWithTheRealFadeSetUpKeepsItsTableAndFillsTheFadeRecords) {
  qel_test::place_listings(h, {&qel_listing::fades_fade_tables, &qel_listing::fades_fade_targets}, kFadeRoutines);
  std::vector<uint8_t> table(64);
  for (int i = 0; i < 64; ++i) table[i] = static_cast<uint8_t>(i * 4 + 3);
  h.rom().put(0x808BA8, table);
  const auto colour = [](uint32_t r) { return static_cast<uint16_t>(r * 0x1357 + 0x0842); };
  for (uint32_t r = 0; r < 128; ++r) h.rom().put16(0xB99B1C + 2 * r, colour(r));
  h.rom().put16(0x809B1C, 0x0000);  // not the colours' bank
  h.set_caller_bank(0xB9);
  start();
  const MachineOutcome o = run_both(h, 0xB98AF4);
  for (int line = 0; line < 288; ++line) {
    const uint16_t v = static_cast<uint16_t>(wave(table, line));
    ASSERT_EQ(bytes(o, wram::LineTable_7F1C28 + 3 * line, 3),
              (std::vector<uint8_t>{0x01, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}))
        << "line " << line;
  }
  constexpr uint32_t kCurrent = 0x7F0200, kDelta = 0x7F0AB8, kTarget = 0x7F1370;
  for (uint32_t r = 0; r < 128; ++r) {
    const uint16_t c = colour(r);
    const uint16_t current[3] = {static_cast<uint16_t>((c & 0x001F) << 8), static_cast<uint16_t>(c & 0x03E0),
                                 static_cast<uint16_t>(c & 0x7C00)};
    const uint16_t mask[3] = {0x1F00, 0x03E0, 0x7C00}, raise[3] = {0x0500, 0x00A0, 0x1400};
    for (uint32_t w = 0; w < 3; ++w) {
      const uint16_t target =
          static_cast<uint16_t>(((current[w] >> 1) + (r < 32 ? 0 : raise[w])) & mask[w]);
      const int diff = static_cast<int16_t>(static_cast<uint16_t>(target - current[w]));
      const uint16_t delta = static_cast<uint16_t>(diff / 32);
      const uint32_t at = 6 * r + 2 * w;
      ASSERT_EQ(qel_test::wram_word(o, kCurrent + at), current[w]) << r << " " << w;
      ASSERT_EQ(qel_test::wram_word(o, kTarget + at), target) << r << " " << w;
      ASSERT_EQ(qel_test::wram_word(o, kDelta + at), delta) << r << " " << w;
    }
  }
  EXPECT_EQ(bytes(o, kCurrent + 6 * 128, 2), (std::vector<uint8_t>{0x5A, 0x5A}));
  EXPECT_EQ(bytes(o, kTarget + 6 * 128, 2), (std::vector<uint8_t>{0x5A, 0x5A}));
  EXPECT_EQ(bytes(o, kDelta + 6 * 128, 2), (std::vector<uint8_t>{0x5A, 0x5A}));
  EXPECT_EQ(word(o, 0x1DF5), 0x0020);
  EXPECT_EQ(word(o, 0x1DF7), 0x0020);
  EXPECT_EQ(word(o, wram::Screen_EffectState), 0);
  EXPECT_EQ(word(o, wram::Screen_EffectRequested), 0);
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x02, 0x12, 0x28, 0x1C, 0x7F}));
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
}

// ---- the BG2 split, window, offsets, TM split, ROM colours -------------------

TEST_F(ThemeHdmaTest, TwoBandSplitAfterEitherVerticalOffset) {
  struct Case {
    uint32_t entry;
    std::vector<uint8_t> vofs;
  };
  for (const Case& c : {Case{0xB98E9C, {0xEC, 0x00}}, Case{0xB98EAA, {0xFF, 0xFF}}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    start();
    const MachineOutcome o = run_both(h, c.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(writes_to(o, 0x2110), c.vofs);
    EXPECT_EQ(channel(o, 1), (std::vector<uint8_t>{0x02, 0x0F, 0x87, 0x06, 0x00}));
    EXPECT_EQ(o.dma_registers[12 + 7], 0x00);
    EXPECT_EQ(bytes(o, wram::LineTable_0687, 8), (std::vector<uint8_t>{0x7F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0201);
    qel_test::expect_declared_changes(
        h, c.entry,
        with_colour_math({.results = {wram_cells(wram::LineTable_0687, 8), wram_cells(wram::Screen_DmaEnables)},
                          .io = channel_registers({1}, {0x2110})}),
        {.call_kind = kCallKindJsl});
    const std::vector<LineWrite> frame = replay_frame(0x02);
    EXPECT_EQ(frame, (std::vector<LineWrite>{{0, 0x0F, 0}, {0, 0x0F, 0}, {127, 0x0F, 0}, {127, 0x0F, 0}}));
  }
}

TEST_F(ThemeHdmaTest, EmptyWindowOnEveryLine) {
  start();
  const MachineOutcome o = run_both(h, 0xB9887B, {.call_kind = kCallKindJsl});
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x01, 0x26, 0x28, 0x1C, 0x7F}));
  EXPECT_EQ(channel(o, 4), (std::vector<uint8_t>{0x00, 0x08, 0x01, 0x89, 0xB9}));
  EXPECT_EQ(o.dma_registers[12 * 2 + 7], 0x00);
  EXPECT_EQ(o.dma_registers[12 * 4 + 7], 0x00);
  for (int line = 0; line < 224; ++line) {
    ASSERT_EQ(bytes(o, wram::LineTable_7F1C28 + 3 * line, 3), (std::vector<uint8_t>{0x01, 0xFF, 0xFE})) << line;
  }
  EXPECT_EQ(o.wram[0x11EC8], 0x00);  // the end byte at $7F:1EC8
  EXPECT_EQ(bytes(o, wram::LineTable_0687, 16),
            (std::vector<uint8_t>{0x7F, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xF0,
                                  0xFF, 0x00}));
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0401);
  qel_test::expect_declared_changes(
      h, 0xB9887B,
      with_colour_math({.results = {wram_cells(wram::LineTable_7F1C28, 0x02A2), wram_cells(wram::LineTable_0687, 17),
                                    wram_cells(wram::Screen_DmaEnables)},
                        .io = channel_registers({2, 4})}),
      {.call_kind = kCallKindJsl});
  // With the enables of the word: channel 2 alone, WH0 = 255 and WH1 = 254 on
  // lines 0-223; channel 4 stays off.
  const std::vector<LineWrite> frame = replay_frame(static_cast<uint8_t>(word(o, wram::Screen_DmaEnables) >> 8));
  std::vector<LineWrite> expected;
  for (int line = 0; line < 224; ++line) expected.insert(expected.end(), {{line, 0x26, 0xFF}, {line, 0x27, 0xFE}});
  EXPECT_EQ(frame, expected);
}

TEST_F(ThemeHdmaTest, Bg2OffsetsPerLineAndPerBand) {
  start();
  const MachineOutcome o = run_both(h, 0xB98F29, {.call_kind = kCallKindJsl});
  for (int k = 0; k < 128; ++k) {
    ASSERT_EQ(bytes(o, wram::LineTable_7F0200 + 3 * k, 3), (std::vector<uint8_t>{0x01, 0x00, 0x5A})) << k;
  }
  EXPECT_EQ(bytes(o, 0x7F0380, 2), (std::vector<uint8_t>{0x00, 0x00}));
  std::vector<uint8_t> bands = {0x60, 0x00, 0x00};
  for (int k = 0; k < 8; ++k) bands.insert(bands.end(), {0x04, 0x00, 0x00, 0x04, 0x01, 0x00});
  EXPECT_EQ(bytes(o, wram::LineTable_7F0400, bands.size()), bands);
  EXPECT_EQ(o.wram[0x10433], 0x5A);  // no end byte
  EXPECT_EQ(channel(o, 1), (std::vector<uint8_t>{0x02, 0x0F, 0x00, 0x02, 0x7F}));
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x02, 0x10, 0x00, 0x04, 0x7F}));
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0601);
  {
    // The two low bytes of each per-line entry (its high byte is not
    // written), the end byte, the band table.
    DeclaredChanges d{.results = {wram_cells(0x7F0380, 2), wram_cells(wram::LineTable_7F0400, 0x33),
                                  wram_cells(wram::Screen_DmaEnables)},
                      .io = channel_registers({1, 2})};
    for (int k = 0; k < 128; ++k) d.results.push_back(wram_cells(wram::LineTable_7F0200 + 3 * k, 2));
    qel_test::expect_declared_changes(h, 0xB98F29, with_colour_math(d), {.call_kind = kCallKindJsl});
  }
  // The replay, with a zero after the band table: BG2HOFS per line for 128
  // lines (high byte as WRAM held it), BG2VOFS 0 from line 0 and then 0 or 1
  // every 4 lines from line 96.
  g_ram[0x10433] = 0x00;
  const std::vector<LineWrite> frame = replay_frame(0x06);
  std::vector<LineWrite> hofs, vofs = {{0, 0x10, 0x00}, {0, 0x10, 0x00}};
  for (int line = 0; line < 128; ++line) hofs.insert(hofs.end(), {{line, 0x0F, 0x00}, {line, 0x0F, 0x5A}});
  for (int k = 0; k < 16; ++k) {
    const int line = 96 + 4 * k;
    vofs.insert(vofs.end(), {{line, 0x10, static_cast<uint8_t>(k & 1)}, {line, 0x10, 0x00}});
  }
  EXPECT_EQ(qel_test::to_register(frame, 0x0F), hofs);
  EXPECT_EQ(qel_test::to_register(frame, 0x10), vofs);
}

TEST_F(ThemeHdmaTest, MainScreenSplit) {
  start();
  const MachineOutcome o = run_both(h, 0xB98D2A, {.call_kind = kCallKindJsl});
  EXPECT_EQ(channel(o, 1), (std::vector<uint8_t>{0x00, 0x2C, 0x87, 0x06, 0x00}));
  EXPECT_EQ(bytes(o, wram::LineTable_0687, 6), (std::vector<uint8_t>{0x70, 0x17, 0x01, 0x15, 0x00, 0x00}));
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0201);
  EXPECT_EQ(word(o, wram::Level_RasterWorldX), 0xFE00);
  qel_test::expect_declared_changes(
      h, 0xB98D2A,
      with_colour_math({.results = {wram_cells(wram::LineTable_0687, 6), wram_cells(wram::Screen_DmaEnables),
                                    wram_cells(wram::Level_RasterWorldX)},
                        .io = channel_registers({1})}),
      {.call_kind = kCallKindJsl});
  EXPECT_EQ(replay_frame(0x02), (std::vector<LineWrite>{{0, 0x2C, 0x17}, {112, 0x2C, 0x15}}));
}

TEST_F(ThemeHdmaTest, ColoursPerLineFromRom) {
  h.rom().put(0xB9C823, {0x03, 0x10, 0x10, 0x34, 0x12, 0x02, 0x20, 0x20, 0x78, 0x56, 0x00});
  start();
  const MachineOutcome o = run_both(h, 0xB98D9A, {.call_kind = kCallKindJsl});
  EXPECT_EQ(channel(o, 3, 9), (std::vector<uint8_t>{0x03, 0x21, 0x23, 0xC8, 0xB9, 0x00, o.dma_registers[36 + 6], 0x00, 0x00}));
  EXPECT_EQ(word(o, wram::Screen_EffectParamFD), 0x0001);
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0801);
  qel_test::expect_declared_changes(
      h, 0xB98D9A,
      with_colour_math({.results = {wram_cells(wram::Screen_EffectParamFD), wram_cells(wram::Screen_DmaEnables)},
                        .io = channel_registers({3}, {0x4335, 0x4338})}),
      {.call_kind = kCallKindJsl});
  EXPECT_EQ(replay_frame(0x08), (std::vector<LineWrite>{{0, 0x21, 0x10},
                                                        {0, 0x21, 0x10},
                                                        {0, 0x22, 0x34},
                                                        {0, 0x22, 0x12},
                                                        {3, 0x21, 0x20},
                                                        {3, 0x21, 0x20},
                                                        {3, 0x22, 0x78},
                                                        {3, 0x22, 0x56}}));
}

// Deadlines: the builders are reconstructed between their given call sites,
// so a cut yields at the entry or at a given site and the rest finishes the same.
TEST_F(ThemeHdmaTest, DeadlinesResumeExactly) {
  struct Case {
    uint32_t entry;
    bool near;
  };
  for (const Case c : {Case{0xB98649, false}, Case{0xB98659, true}, Case{0xB98AF4, true}, Case{0xB98E9C, false},
                       Case{0xB98EAA, false}, Case{0xB98EB6, false}, Case{0xB9887B, false}, Case{0xB98F29, false},
                       Case{0xB98D2A, false}, Case{0xB98D9A, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    h.set_caller_bank(c.near ? 0xB9 : 0x80);
    start();
    const std::vector<uint32_t> yields = expect_same_when_cut(
        h, c.entry, {0, 40, 400, 4000, 20000, 60000, 200000}, {.call_kind = c.near ? kCallKindJsr : kCallKindJsl});
    EXPECT_EQ(yields.front(), c.entry);
  }
}

}  // namespace
