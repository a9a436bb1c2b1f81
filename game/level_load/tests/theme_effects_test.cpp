// The theme effects: a model of the effect table (calls in order, the DMA
// enable word and the register writes of each routine) against the bodies,
// with stubs for the screen-effect code and, in the order test, for the
// colour-math set-up; then the colour-math set-up itself on a table of
// levels and colours.
#include <array>

#include "game/fades/fades_fade_packing.bodies.h"
#include "game/fades/fades_fade_packing.image.h"
#include "game/fades/fades_fade_tables.bodies.h"
#include "game/fades/fades_fade_tables.image.h"
#include "game/fades/fades_flash_sequencer.bodies.h"
#include "game/fades/fades_flash_sequencer.image.h"
#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/fades/fades_palette_holds.bodies.h"
#include "game/fades/fades_palette_holds.image.h"
#include "game/fades/fades_rom_setups.bodies.h"
#include "game/fades/fades_rom_setups.image.h"
#include "game/level_load/level_load_theme_effects.bodies.h"
#include "game/level_load/level_load_theme_hdma.bodies.h"
#include "game/level_load/level_load_theme_init.bodies.h"
#include "game/level_load/tests/theme_fixture.h"
#include "game/wram.h"
#include "runtime/cpu_memory.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace theme_test;
using qel_test::RegisterWrite;

constexpr uint16_t kAd17 = 0xAD17;
constexpr uint16_t kEnablesBefore = 0xABCD;

struct Effect {
  const char* name;
  uint32_t entry;
  std::vector<uint16_t> calls;  // callee ids in order; kAd17 logs the enable word it finds
  uint16_t enables;             // Screen_DmaEnables afterwards
  bool enables_before_colour_math;
  std::vector<RegisterWrite> writes;  // the routine's own B-bus writes
};

const Effect kEffects[] = {
    {"CODE_B985F0", 0xB985F0, {0xADA2, kAd17, 0xAF2F, 0xCF9F, 0xCFDF}, 0x0E01, true},
    {"CODE_B98608", 0xB98608, {0xADA2, kAd17, 0xCF9F, 0xCFDF}, 0x0E01, true},
    {"CODE_B9861B", 0xB9861B, {0xAC8B, kAd17, 0xCF9F, 0xCFDF}, 0x0E01, true},
    {"CODE_B9862E", 0xB9862E, {0xAC8B, kAd17, 0xAF53, 0xCF9F, 0xCFDF}, 0x0E01, true},
    {"CODE_B9887B", 0xB9887B, {kAd17}, 0x0401, true},
    {"CODE_B989D7", 0xB989D7, {0xCBE1, kAd17}, 0x0201, true},
    {"CODE_B989E6", 0xB989E6, {kAd17}, 0x0E01, true},
    {"CODE_B98A5B", 0xB98A5B, {0x97DD, kAd17}, 0x6401, false, {{0x212C, 0x04}, {0x212D, 0x13}, {0x2130, 0x02}, {0x2131, 0x64}}},
    {"CODE_B98A76", 0xB98A76, {0x97DD, kAd17}, 0x2401, true},
    {"CODE_B98AD4", 0xB98AD4, {0xAA42, kAd17}, 0x0001, true},
    {"CODE_B98AE2", 0xB98AE2, {0xAA42, 0xA992, kAd17}, 0x0001, true},
    {"CODE_B98BB6", 0xB98BB6, {kAd17}, 0x0001, true},
    {"CODE_B98C0B", 0xB98C0B, {kAd17}, 0x0E01, true},
    {"CODE_B98C4E", 0xB98C4E, {kAd17}, 0x0001, true},
    {"CODE_B98CDD", 0xB98CDD, {kAd17}, 0x0001, true},
    {"CODE_B98D2A", 0xB98D2A, {kAd17}, 0x0201, true},
    {"CODE_B98D9A", 0xB98D9A, {kAd17}, 0x0801, true},
    {"CODE_B98E10", 0xB98E10, {kAd17}, 0x0001, true},
    {"CODE_B98E56", 0xB98E56, {kAd17}, 0x0001, true},
    {"CODE_B98E9C", 0xB98E9C, {kAd17}, 0x0201, true, {{0x2110, 0xEC}, {0x2110, 0x00}}},
    {"CODE_B98EAA", 0xB98EAA, {kAd17}, 0x0201, true, {{0x2110, 0xFF}, {0x2110, 0xFF}}},
    {"CODE_B98F29", 0xB98F29, {kAd17}, 0x0601, true},
    {"CODE_B9900B", 0xB9900B, {kAd17}, 0x0001, true},
};

// The log of a run: each stub's id; the colour-math stub adds the enable
// word it found, the late flash stub the effect state and $1DF5.
std::vector<uint16_t> expected_log(const Effect& e) {
  std::vector<uint16_t> out;
  for (const uint16_t id : e.calls) {
    out.push_back(id);
    if (id == kAd17) out.push_back(e.enables_before_colour_math ? e.enables : kEnablesBefore);
    if (id == 0xAF53) out.insert(out.end(), {0x0001, 0x0100});  // $B9:8649 ran just before
  }
  return out;
}

// What an effect routine may change, by its row of the family's table (the
// colour-math set-up and the subsystem-22 callees are stubs here): the
// enable word, and the line tables, state words and channels of the table
// builders it runs.
qel_test::DeclaredChanges effect_changes(uint32_t entry) {
  using qel_test::dp_cells;
  using qel_test::wram_cells;
  qel_test::DeclaredChanges d{.results = {wram_cells(wram::Screen_DmaEnables)}};
  auto channels = [&d](std::initializer_list<int> list) {
    for (const int ch : list) {
      for (const uint16_t r : {0, 1, 2, 3, 4, 7}) d.io.push_back(static_cast<uint16_t>(0x4300 + 0x10 * ch + r));
    }
  };
  auto results = [&d](std::initializer_list<qel_test::Cells> cells) { d.results.insert(d.results.end(), cells); };
  switch (entry) {
    case 0xB985F0:
    case 0xB98608:
    case 0xB9861B:
    case 0xB9862E:  // the gradient set-up (and $B9:8649, the late flash stub's state)
      results({wram_cells(0x1B41, 0x0220), wram_cells(0x1D51, 0x00A0), wram_cells(0x0697, 14), wram_cells(0x1DF1, 10)});
      channels({1, 2, 3});
      break;
    case 0xB9887B:  // the window table and the table at $0687
      results({wram_cells(wram::LineTable_7F1C28, 0x02A2), wram_cells(wram::LineTable_0687, 17)});
      channels({2, 4});
      break;
    case 0xB98A5B: d.io.insert(d.io.end(), {0x212C, 0x212D, 0x2130, 0x2131}); break;
    case 0xB98AD4:
    case 0xB98AE2:  // the wave
      results({wram_cells(wram::LineTable_7F1C28, 3 * 288), wram_cells(0x1DF1), wram_cells(0x1DF3)});
      d.scratch = {dp_cells(0x4C), dp_cells(0x4E)};
      channels({2});
      break;
    case 0xB98D2A:
      results({wram_cells(wram::LineTable_0687, 6), dp_cells(0xDD)});
      channels({1});
      break;
    case 0xB98D9A:
      results({wram_cells(wram::Screen_EffectParamFD)});
      channels({3});
      d.io.insert(d.io.end(), {0x4335, 0x4338});
      break;
    case 0xB98E9C:
    case 0xB98EAA:
      results({wram_cells(wram::LineTable_0687, 8)});
      channels({1});
      d.io.push_back(0x2110);
      break;
    case 0xB98F29:
      results({wram_cells(0x7F0380, 2), wram_cells(wram::LineTable_7F0400, 0x33)});
      for (int k = 0; k < 128; ++k) results({wram_cells(wram::LineTable_7F0200 + 3 * k, 2)});
      channels({1, 2});
      break;
    default: break;
  }
  return d;
}

class ThemeEffectsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_themes(h, false);
    for (const qel_test::RoutineRow& r : kThemeRoutines) {
      if (r.address != 0xB9AD17) h.add_routine(r.address, r.bodies[0]);
    }
    // The colour-math set-up returns "X = Level_Number * 4, Y unchanged".
    qel_test::Stub colour_math = note(0xB9AD17, kAd17, "", {0x7E0000 + wram::Screen_DmaEnables});
    colour_math.work = qel_test::wide_work(" LDA $3E; ASL A; ASL A; TAX");
    colour_math.spoils = qel_test::kSpoilA | qel_test::kSetCarry;
    std::vector<qel_test::Stub> stubs = {colour_math};
    for (const uint32_t callee : {0x80ADA2u, 0x80AC8Bu, 0x80A992u, 0x80AA42u, 0x80AF2Fu, 0x81CF9Fu, 0x81CFDFu,
                                  0x81CBE1u, 0x8197DDu}) {
      stubs.push_back(note(callee, static_cast<uint16_t>(callee)));
      // The palette sequence "returns with A = $0002 and DB = $80".
      if (callee == 0x80AF2Fu) {
        stubs.back().work = qel_test::wide_work(" LDA #$0002; PEA $8080; PLB; PLB");
        stubs.back().spoils = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry;
      }
    }
    // The late flash leaves effect state 7, as the screen-effect code does
    // (and A with it).
    stubs.push_back(note(0x80AF53, 0xAF53, "", {0x7E1DF1, 0x7E1DF5}));
    stubs.back().work = qel_test::wide_work(" LDA #$0007; STA $7E:1DF1; STA $7E:1DF3");
    qel_test::place_stubs(h, stubs);
    h.set_caller_bank(0x80);
  }

  void start() {
    h.on_start([](CpuState& c) {
      qel_test::set_wram16(0x7E0000 + wram::Screen_DmaEnables, kEnablesBefore);
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, 0x0021);
      c.a = 0x0042;
      c.x = 0x0042;
      c.y = 0x5555;
      c.db = 0x80;  // "data bank $80 (the level-start steps ... set DB = PB = $80)"
    });
  }
};

TEST_F(ThemeEffectsTest, EachRunsItsStepsInOrderAndStoresItsEnables) {
  for (const Effect& e : kEffects) {
    SCOPED_TRACE(e.name);
    start();
    const MachineOutcome o = run_both(h, e.entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(logged(o), expected_log(e));
    EXPECT_EQ(word(o, wram::Screen_DmaEnables), e.enables);
    EXPECT_EQ(e.enables & 0x00FF, 0x01);  // general DMA channel 0 in every one
    EXPECT_EQ(o.bbus_writes, e.writes);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.pb, 0x80);
    EXPECT_EQ(o.db, 0x80);
    qel_test::expect_declared_changes(h, e.entry, effect_changes(e.entry), {.call_kind = kCallKindJsl});
  }
}

// The gradient theme with the late flash ends with effect state 7: the
// flash replaces the 1 that $B9:8649 stored just before it.
TEST_F(ThemeEffectsTest, LateFlashStateWins) {
  start();
  const MachineOutcome o = run_both(h, 0xB9862E, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, wram::Screen_EffectState), 7);
  EXPECT_EQ(word(o, wram::Screen_EffectRequested), 7);
  EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x0100);
}

// Channels 1-3 of the initialiser: the two routines that rely on them
// write no channel register.
TEST_F(ThemeEffectsTest, InitialiserChannelsAreOnlyEnabled) {
  h.place("org $B9:E000\nRTL\n");
  start();
  const MachineOutcome baseline = h.run(0xB9E000, {.call_kind = kCallKindJsl});
  for (const uint32_t entry : {0xB989E6u, 0xB98C0Bu}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    start();
    const MachineOutcome o = run_both(h, entry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.dma_registers, baseline.dma_registers);
    EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0E01);
  }
}

TEST_F(ThemeEffectsTest, DeadlinesResumeExactly) {
  for (const Effect& e : kEffects) {
    SCOPED_TRACE(e.name);
    start();
    const std::vector<uint32_t> yields =
        expect_same_when_cut(h, e.entry, {0, 20, 60, 150, 400, 1000, 3000, 9000}, {.call_kind = kCallKindJsl});
    EXPECT_EQ(yields.front(), e.entry);
  }
}

// ---- the colour-math set-up -----------------------------------------------

struct ColourCase {
  uint16_t level;
  uint8_t cgadsub;
  uint16_t colour;
};
const ColourCase kColours[] = {
    {0, 0x00, 0x0000}, {1, 0x3F, 0x7FFF}, {5, 0xA4, 0xFFFF}, {17, 0x64, 0x001F},
    {100, 0x81, 0x03E0}, {229, 0x12, 0x7C00}, {44, 0x55, 0x5294},
};

class ColourMathTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_themes(h);
    qel_test::place_stubs(h, {note(0x8197DD, 0x97DD)});
    h.set_caller_bank(0x80);
  }
  void start(const ColourCase& c) {
    const uint32_t entry = 0xB9D7AE + 4u * c.level;
    h.rom().put(entry, {c.cgadsub, static_cast<uint8_t>(c.colour), static_cast<uint8_t>(c.colour >> 8), 0xEE});
    h.on_start([c](CpuState& st) {
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, c.level);
      st.y = 0x7777;
    });
  }
};

// CGADSUB from the table; COLDATA red, green, blue with their select bits;
// bit 15 of the colour dropped; DP $4C = colour >> 5, X = 4 x level, A the
// blue write; Y kept.
TEST_F(ColourMathTest, TableEntryReachesCgadsubAndColdata) {
  for (const ColourCase& c : kColours) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " colour " << std::hex << c.colour);
    start(c);
    const MachineOutcome o = run_both(h, 0xB9AD17, {.call_kind = kCallKindJsl});
    const uint8_t r = c.colour & 0x1F, g = c.colour >> 5 & 0x1F, b = c.colour >> 10 & 0x1F;
    EXPECT_EQ(writes_to(o, 0x2131), std::vector<uint8_t>{c.cgadsub});
    EXPECT_EQ(writes_to(o, 0x2132),
              (std::vector<uint8_t>{static_cast<uint8_t>(0x20 | r), static_cast<uint8_t>(0x40 | g),
                                    static_cast<uint8_t>(0x80 | b)}));
    EXPECT_EQ(o.bbus_writes.size(), 4u);
    EXPECT_EQ(word(o, wram::Scratch4C), static_cast<uint16_t>(c.colour >> 5));
    EXPECT_EQ(o.x, static_cast<uint16_t>(4 * c.level));
    EXPECT_EQ(o.a, 0x80 | b);
    EXPECT_EQ(o.y, 0x7777);
    EXPECT_EQ(o.flag_m, 0);
    // DP $4C and the two registers, nothing else.
    qel_test::expect_declared_changes(h, 0xB9AD17, {.scratch = {qel_test::dp_cells(0x4C)}, .io = {0x2131, 0x2132}},
                                      {.call_kind = kCallKindJsl});
  }
  // $7FFF gives the writes $3F, $5F, $9F.
  start(kColours[1]);
  EXPECT_EQ(writes_to(run_both(h, 0xB9AD17, {.call_kind = kCallKindJsl}), 0x2132),
            (std::vector<uint8_t>{0x3F, 0x5F, 0x9F}));
}

// The theme that overrides the table: CGADSUB ends at $64 and CGWSEL at $02
// whatever the table holds; COLDATA still comes from it.
TEST_F(ColourMathTest, OverridingThemeEndsWithItsOwnCgadsub) {
  for (const uint8_t table : {0x00, 0x1F, 0xFF}) {
    ColourCase c{9, table, 0x1234};
    start(c);
    const MachineOutcome o = run_both(h, 0xB98A5B, {.call_kind = kCallKindJsl});
    EXPECT_EQ(writes_to(o, 0x2131), (std::vector<uint8_t>{table, 0x64}));
    EXPECT_EQ(writes_to(o, 0x2130), std::vector<uint8_t>{0x02});
    EXPECT_EQ(writes_to(o, 0x2132), (std::vector<uint8_t>{0x20 | 0x14, 0x40 | 0x11, 0x80 | 0x04}));
    EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x6401);
  }
}

TEST_F(ColourMathTest, DeadlinesResumeExactly) {
  start(kColours[6]);
  const std::vector<uint32_t> yields =
      expect_same_when_cut(h, 0xB9AD17, {0, 16, 48, 96, 160, 240, 320}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), 0xB9AD17u);
}

// ---- with the real HDMA programmes -----------------------------------------

// The wave-band and parallax effects with the real programmes of the
// screen-effect code and the real colour-math set-up: the channels and line
// tables the programmes are stated to write, the effect words the wave band
// sets, the enable word, and the colour math from the level's table entry
// (the overriding theme's own writes after it). Bytes of the tables the
// programmes do not write keep their $5A, the end word of the wave band's
// second half among them.
const qel_test::RoutineRow kProgrammeRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
};

class ThemeEffectsWithProgrammesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  static constexpr uint16_t kLevel = 12;

  void SetUp() override {
    qel_test::reset_runtime();
    place_themes(h);
    qel_test::place_listings(h, {&qel_listing::fades_hdma_programs}, kProgrammeRoutines);
    for (uint32_t i = 0; i < 100; ++i) h.rom().put8(0x819855 + i, static_cast<uint8_t>(0x30 + 7 * i));
    h.rom().put(0xB9D7AE + 4 * kLevel, {0x41, 0x34, 0x12, 0xEE});  // CGADSUB $41, colour $1234
    h.set_caller_bank(0x80);
    h.on_start([](CpuState& c) {
      for (uint32_t i = 0x10000; i < 0x10800; ++i) g_ram[i] = 0x5A;
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, kLevel);
      for (const uint16_t w : {0x1DF1, 0x1DF3, 0x1DF5, 0x1DF7}) qel_test::set_wram16(0x7E0000u + w, 0x7777);
      qel_test::set_wram16(0x7E0000 + wram::Screen_DmaEnables, kEnablesBefore);
      c.a = c.x = c.y = 0x8181;
      c.flag_c = c.flag_v = 1;
    });
  }
  static std::vector<uint8_t> channel(const MachineOutcome& o, int ch) {
    return {o.dma_registers.begin() + 12 * ch, o.dma_registers.begin() + 12 * ch + 8};
  }
  static const std::vector<RegisterWrite>& colour_math() {
    static const std::vector<RegisterWrite> w = {{0x2131, 0x41}, {0x2132, 0x20 | 0x14}, {0x2132, 0x40 | 0x11},
                                                 {0x2132, 0x80 | 0x04}};
    return w;
  }
};

TEST_F(ThemeEffectsWithProgrammesTest, WaveBandProgramsChannelOneInBandsOfFourLines) {
  const MachineOutcome o = run_both(h, 0xB989D7, {.call_kind = kCallKindJsl});
  const std::vector<uint8_t> ch1 = channel(o, 1);
  EXPECT_EQ(std::vector<uint8_t>(ch1.begin(), ch1.begin() + 5), (std::vector<uint8_t>{0x03, 0x0F, 0x00, 0x02, 0x7F}));
  EXPECT_EQ(ch1[7], 0x00);
  for (uint32_t k = 0; k < 56; ++k) {
    for (const uint32_t half : {0x10200u, 0x10320u}) {
      // The word $0004: count 4 and the first data byte 0.
      ASSERT_EQ(o.wram[half + 5 * k], 0x04) << std::hex << half << " " << k;
      ASSERT_EQ(o.wram[half + 5 * k + 1], 0x00) << std::hex << half << " " << k;
      for (uint32_t b = 2; b < 5; ++b) ASSERT_EQ(o.wram[half + 5 * k + b], 0x5A) << std::hex << half << " " << k;
    }
  }
  EXPECT_EQ(qel_test::wram_word(o, 0x7F0318), 0x0000);
  EXPECT_EQ(o.wram[0x10438], 0x5A);
  for (uint32_t i = 0; i < 0x20; ++i) ASSERT_EQ(o.wram[0x10000 + i], 0x00) << i;
  EXPECT_EQ(o.wram[0x10020], 0x5A);
  EXPECT_EQ(word(o, 0x1DF1), 0x0038);
  EXPECT_EQ(word(o, 0x1DF3), 0x7777) << "the wave band sets the current state alone";
  EXPECT_EQ(word(o, 0x1DF5), 0x0000);
  EXPECT_EQ(word(o, 0x1DF7), 0x0000);
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0201);
  EXPECT_EQ(o.bbus_writes, colour_math());
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
}

TEST_F(ThemeEffectsWithProgrammesTest, ParallaxProgramsChannelsTwoFiveAndSix) {
  const MachineOutcome o = run_both(h, 0xB98A5B, {.call_kind = kCallKindJsl});
  EXPECT_EQ(channel(o, 2)[7], 0x00);
  const std::vector<uint8_t> ch2 = channel(o, 2), ch5 = channel(o, 5), ch6 = channel(o, 6);
  EXPECT_EQ(std::vector<uint8_t>(ch2.begin(), ch2.begin() + 5), (std::vector<uint8_t>{0x02, 0x0F, 0x90, 0x03, 0x7F}));
  EXPECT_EQ(std::vector<uint8_t>(ch5.begin(), ch5.begin() + 5), (std::vector<uint8_t>{0x03, 0x0D, 0x00, 0x02, 0x7F}));
  EXPECT_EQ(std::vector<uint8_t>(ch6.begin(), ch6.begin() + 5), (std::vector<uint8_t>{0x03, 0x11, 0xC8, 0x02, 0x7F}));
  EXPECT_EQ(ch5[7], 0x00);
  EXPECT_EQ(ch6[7], 0x00);
  for (const uint32_t copy : {0x10200u, 0x10264u, 0x102C8u, 0x1032Cu}) {
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(o.wram[copy + i], static_cast<uint8_t>(0x30 + 7 * i)) << std::hex << copy;
  }
  for (uint32_t k = 0; k < 224; ++k) {
    ASSERT_EQ(o.wram[0x10390 + 3 * k], 0x01) << k;
    ASSERT_EQ(o.wram[0x10391 + 3 * k], 0x00) << k;
    ASSERT_EQ(o.wram[0x10392 + 3 * k], 0x5A) << k;
  }
  EXPECT_EQ(qel_test::wram_word(o, 0x7F0630), 0x0000);
  EXPECT_EQ(o.wram[0x10632], 0x5A);
  std::vector<RegisterWrite> writes = colour_math();
  writes.insert(writes.end(), {{0x212C, 0x04}, {0x212D, 0x13}, {0x2130, 0x02}, {0x2131, 0x64}});
  EXPECT_EQ(o.bbus_writes, writes);
  EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x6401);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
}

// ---- the gradient themes with the real fade set-ups ------------------------

// Two gradient themes with the real fade colour set-up from ROM (either
// source), the real deltas and the real packing steps: the current records
// are the colours as loaded, so the packed image at $7F:0000 holds ROM
// colours 1-111 of $B9:A1FC (bit 15 dropped) and records 112-239 as they
// were, and the colour words of the two HDMA tables the shared set-up copied
// from ROM are packed back from the same ROM words: bit 15 dropped, every
// other byte as copied. The flash fade position starts at its target, so no
// step is made and the palette holds are not released (a stub notes it).
const qel_test::RoutineRow kFadeSetUpRoutines[] = {
#include "game/fades/fades_fade_packing.routine_rows.inc"
#include "game/fades/fades_fade_tables.routine_rows.inc"
#include "game/fades/fades_rom_setups.routine_rows.inc"
};

// The themes with the real fade set-ups, packing and tables.
void place_themes_with_fade_setups(DiffHarness& h) {
  place_themes(h);
  qel_test::place_listings(
      h, {&qel_listing::fades_fade_packing, &qel_listing::fades_fade_tables, &qel_listing::fades_rom_setups},
      kFadeSetUpRoutines);
}

TEST(ThemeGradientWithFades, ChannelColoursAndThePackedImageComeFromRom) {
  const uint8_t record_fill = 0x5A;
  const auto rom_byte = [](uint32_t a) { return static_cast<uint8_t>(a * 29 + (a >> 8) * 7 + 5); };
  for (const uint32_t entry : {0xB98608u, 0xB9861Bu}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    qel_test::reset_runtime();
    DiffHarness h;
    place_themes_with_fade_setups(h);
    qel_test::place_stubs(h, {note(0xB6B0D0, 0xB0D0)});
    for (uint32_t a = 0xB99600; a < 0xB99A00; ++a) h.rom().put8(a, rom_byte(a));
    for (uint32_t a = 0xB9A1FC; a < 0xB9A2DC; ++a) h.rom().put8(a, rom_byte(a));
    h.rom().put(0xB9D7AE + 4 * 7, {0x41, 0x34, 0x12, 0xEE});
    h.set_caller_bank(0x80);
    h.on_start([record_fill](CpuState& c) {
      for (uint32_t i = 0x10000; i < 0x12000; ++i) g_ram[i] = record_fill;  // bank $7F: image and fade tables
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, 7);
      qel_test::set_wram16(0x7E1E01, 0x0003);
      c.a = c.x = c.y = 0x8181;
      c.flag_c = 1;
    });
    const MachineOutcome o = run_both(h, entry, {.call_kind = kCallKindJsl});
    std::vector<uint8_t> tables(0x1DF1 - 0x1B41);
    for (uint32_t i = 0; i < 0x220 && 0x1B41 + i < 0x1DF1; ++i) tables[i] = rom_byte(0xB996E6 + i);
    for (uint32_t i = 0; i < 0xA0; ++i) tables[0x1D51 - 0x1B41 + i] = rom_byte(0xB998EA + i);
    const auto pack_back = [&tables](uint32_t at, uint32_t count) {
      for (uint32_t k = 0; k < count; ++k) tables[at - 0x1B41 + 5 * k + 1] &= 0x7F;
    };
    pack_back(0x1B44, 102);
    pack_back(0x1D54, 30);
    for (uint32_t i = 0; i < tables.size(); ++i) ASSERT_EQ(o.wram[0x1B41 + i], tables[i]) << std::hex << 0x1B41 + i;
    const uint16_t fill = static_cast<uint16_t>(record_fill * 0x0101);
    const uint16_t packed_fill = static_cast<uint16_t>(((fill >> 8) & 0x1F) | (fill & 0x03E0) | (fill & 0x7C00));
    EXPECT_EQ(qel_test::wram_word(o, 0x7F0000), fill) << "word 0 is not packed";
    for (uint32_t n = 1; n < 240; ++n) {
      const uint16_t rom = static_cast<uint16_t>(rom_byte(0xB9A1FC + 2 * n) | rom_byte(0xB9A1FD + 2 * n) << 8);
      const uint16_t colour = n < 112 ? static_cast<uint16_t>(rom & 0x7FFF) : packed_fill;
      ASSERT_EQ(qel_test::wram_word(o, 0x7F0000 + 2 * n), colour) << n;
    }
    EXPECT_EQ(word(o, 0x00CF), 0x05A0) << "the pack cursor at record 240";
    EXPECT_EQ(word(o, 0x1E01), 0x0004);
    EXPECT_EQ(word(o, 0x1DFD), 0x0020);
    EXPECT_EQ(word(o, 0x1DFF), 0x0020);
    EXPECT_TRUE(logged(o).empty()) << "the holds are not released";
    EXPECT_EQ(word(o, wram::Screen_DmaEnables), 0x0E01);
    EXPECT_EQ(writes_to(o, 0x2131), std::vector<uint8_t>{0x41});
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// The gradient theme with the pre-run flash, everything real: the 256
// sequencer frames of the pre-run (level type 0, effect state 1 from the
// step before it, the flash fade aimed at 0 from the 32 the deltas left) are
// 32 fade steps, each adding every record's delta once (the target lies below
// the position) and packing the records; so every current record ends as
// the loaded colour plus 32 deltas, the delta (target - loaded) / 32
// truncated toward zero, and the packed image and the two channel tables
// hold those records packed. The palette slots in use were held for the
// fade and are released on its arrival: their counts come back, a count
// that reaches 0 frees its slot, the hold mask stays. The frame counter
// ends at 0 and the effect state at 7.
const qel_test::RoutineRow kPreRunRoutines[] = {
#include "game/fades/fades_flash_sequencer.routine_rows.inc"
#include "game/fades/fades_palette_holds.routine_rows.inc"
};

TEST(ThemeGradientWithFades, PreRunFlashFadesEveryRecordToItsTarget) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_themes_with_fade_setups(h);
  qel_test::place_listings(h, {&qel_listing::fades_flash_sequencer, &qel_listing::fades_palette_holds},
                           kPreRunRoutines);
  const auto rom_byte = [](uint32_t a) { return static_cast<uint8_t>(a * 29 + (a >> 8) * 7 + 5); };
  for (uint32_t a = 0xB99600; a < 0xB99A00; ++a) h.rom().put8(a, rom_byte(a));
  for (uint32_t a = 0xB9A1FC; a < 0xB9A2DC; ++a) h.rom().put8(a, rom_byte(a));
  h.rom().put(0xB9D7AE + 4 * 7, {0x41, 0x34, 0x12, 0xEE});
  h.set_caller_bank(0x80);
  h.on_start([](CpuState& c) {
    for (uint32_t i = 0x10000; i < 0x12000; ++i) g_ram[i] = 0x5A;
    qel_test::set_wram16(0x7E0000 + wram::Level_Number, 7);
    qel_test::set_wram16(0x7E0032, 0);
    qel_test::set_wram16(0x7E0028, 0x0055);
    for (uint16_t k = 0; k < 8; ++k) {
      qel_test::set_wram16(0x7E1AD3u + 2 * k, 0);
      qel_test::set_wram16(0x7E1AE3u + 2 * k, 0);
    }
    qel_test::set_wram16(0x7E1AD3 + 2 * 0, 0x1234);  // in use, two references
    qel_test::set_wram16(0x7E1AE3 + 2 * 0, 2);
    qel_test::set_wram16(0x7E1AD3 + 2 * 3, 0x5678);  // in use, no reference left
    c.a = c.x = c.y = 0x8181;
    c.flag_c = 1;
  });
  const MachineOutcome o = run_both(h, 0xB9862E, {.call_kind = kCallKindJsl});
  // The loaded colours of the records the set-up fills from ROM.
  // Records 112-239 keep their words.
  const auto rom16 = [&rom_byte](uint32_t a) { return static_cast<uint16_t>(rom_byte(a) | rom_byte(a + 1) << 8); };
  std::vector<std::array<uint16_t, 3>> loaded(372, {0x5A5A, 0x5A5A, 0x5A5A});
  const auto load = [&loaded](uint32_t r, uint16_t c) {
    loaded[r] = {static_cast<uint16_t>((c & 0x001F) << 8), static_cast<uint16_t>(c & 0x03E0),
                 static_cast<uint16_t>(c & 0x7C00)};
  };
  for (uint32_t r = 0; r < 112; ++r) load(r, rom16(0xB9A1FC + 2 * r));
  for (uint32_t k = 0; k < 102; ++k) load(240 + k, rom16(0xB996E9 + 5 * k));
  for (uint32_t k = 0; k < 30; ++k) load(342 + k, rom16(0xB998ED + 5 * k));
  std::vector<uint16_t> packed(372);
  for (uint32_t r = 0; r < 372; ++r) {
    uint16_t words[3];
    for (uint32_t w = 0; w < 3; ++w) {
      const uint16_t start = loaded[r][w];
      const uint16_t target = qel_test::wram_word(o, 0x7F1370 + 6 * r + 2 * w);
      const uint16_t delta = static_cast<uint16_t>(static_cast<int16_t>(static_cast<uint16_t>(target - start)) / 32);
      words[w] = static_cast<uint16_t>(start + 32 * delta);
      ASSERT_EQ(qel_test::wram_word(o, 0x7F0AB8 + 6 * r + 2 * w), delta) << r << " " << w;
      ASSERT_EQ(qel_test::wram_word(o, 0x7F0200 + 6 * r + 2 * w), words[w]) << r << " " << w;
    }
    packed[r] = static_cast<uint16_t>(((words[0] >> 8) & 0x1F) | (words[1] & 0x03E0) | (words[2] & 0x7C00));
  }
  for (uint32_t n = 1; n < 240; ++n) ASSERT_EQ(qel_test::wram_word(o, 0x7F0000 + 2 * n), packed[n]) << n;
  for (uint32_t k = 0; k < 102; ++k) ASSERT_EQ(word(o, 0x1B44 + 5 * k), packed[240 + k]) << k;
  for (uint32_t k = 0; k < 30; ++k) ASSERT_EQ(word(o, 0x1D54 + 5 * k), packed[342 + k]) << k;
  EXPECT_EQ(word(o, 0x1DFD), 0);
  EXPECT_EQ(word(o, 0x1DFF), 0);
  EXPECT_EQ(word(o, 0x0028), 0);
  EXPECT_EQ(word(o, wram::Screen_EffectState), 7);
  EXPECT_EQ(word(o, wram::Screen_EffectRequested), 7);
  EXPECT_EQ(word(o, 0x1E1F), 0x0900) << "slots 0 and 3 held";
  EXPECT_EQ(word(o, 0x1AD3), 0x1234);
  EXPECT_EQ(word(o, 0x1AE3), 2);
  EXPECT_EQ(word(o, 0x1AD3 + 6), 0) << "its count reached 0 again";
  EXPECT_EQ(word(o, 0x1AE3 + 6), 0);
  EXPECT_EQ(o.s, 0x01FF);
}

}  // namespace

namespace {

using namespace theme_test;

// A level start: the level-load sequence's initialiser and effect dispatches
// by JSL, every routine of this subsystem with its body, the screen-effect
// and camera code as stubs. The same image without bodies is the reference.
// Then the level's vertical blank stores the enable word to $420B/$420C and
// the frame's HDMA replay writes the effect's registers line by line.
struct LevelStart {
  const char* name;
  uint32_t init, effect;
  uint16_t enables;
  std::vector<std::pair<int, uint8_t>> tm;  // (line, TM) writes of the replay, or none
};

const LevelStart kStarts[] = {
    {"split", 0xB98C6D, 0xB98D2A, 0x0201, {{0, 0x17}, {112, 0x15}}},
    {"gradient", 0xB98590, 0xB985F0, 0x0E01, {}},
    {"wave", 0xB98CEF, 0xB98AD4, 0x0001, {}},
    {"colour math", 0xB98C1D, 0xB98C4E, 0x0001, {}},
};

// The level-start pairs' routines, noted as they are entered.
const std::vector<std::pair<uint32_t, RecompBody>> kNoted = {
    {0xB98C6D, Logged<0xB98C6D, CODE_B98C6D_M0X0>}, {0xB98D2A, Logged<0xB98D2A, CODE_B98D2A_M0X0>},
    {0xB98590, Logged<0xB98590, CODE_B98590_M0X0>}, {0xB985F0, Logged<0xB985F0, CODE_B985F0_M0X0>},
    {0xB98CEF, Logged<0xB98CEF, CODE_B98CEF_M0X0>}, {0xB98AD4, Logged<0xB98AD4, CODE_B98AD4_M0X0>},
    {0xB98C1D, Logged<0xB98C1D, CODE_B98C1D_M0X0>}, {0xB98C4E, Logged<0xB98C4E, CODE_B98C4E_M0X0>},
};

TEST(ThemeLevelStart, InitialiserAndEffectRunNativelyAndTheVerticalBlankAppliesTheEnables) {
  static constexpr uint16_t kLevel = 40;
  for (const LevelStart& s : kStarts) {
    SCOPED_TRACE(s.name);
    qel_test::reset_runtime();
    auto image = [&](DiffHarness& h) {
      place_level_load(h, false);
      place_themes(h, false);
      h.place("org $80:8300\nJSL $B9:8000\nJSL $B9:8010\nRTS\n");
      h.rom().put16(0xB9801E + 2 * kLevel, static_cast<uint16_t>(s.init));
      h.rom().put16(0xB981EA + 2 * kLevel, static_cast<uint16_t>(s.effect));
      h.place("org $81:8705\nRTL\norg $81:883F\nRTL\norg $81:88FA\nRTL\norg $81:8C66\nRTL\n");
      std::vector<qel_test::Stub> stubs;
      for (const uint32_t callee : {0x80ADA2u, 0x80AC8Bu, 0x80A992u, 0x80AA42u, 0x80AF2Fu, 0x81CF9Fu, 0x81CFDFu,
                                    0x81992Fu, 0x8198D8u, 0x819A07u, 0x819AF2u}) {
        stubs.push_back(note(callee, static_cast<uint16_t>(callee)));
      }
      qel_test::place_stubs(h, stubs);
      h.on_start([](CpuState& c) {
        qel_test::set_wram16(0x7E0000 + wram::Level_Number, kLevel);
        cpu_write8(&c, 0x80, 0x2115, 0x80);
      });
    };
    DiffHarness reference;
    image(reference);
    DiffHarness h;
    image(h);
    qel_test::add_routines(h, kRoutines);
    qel_test::add_routines(h, kThemeRoutines);
    h.add_routine(0xB98000, Logged<0xB98000, CODE_B98000_M0X0>);
    h.add_routine(0xB98010, Logged<0xB98010, CODE_B98010_M0X0>);
    for (const auto& [address, body] : kNoted) h.add_routine(address, body);
    const MachineOutcome interpreted = reference.run(0x808300, {.way = RunWay::Interpreted});
    entered().clear();
    const MachineOutcome compiled = h.run(0x808300, {.way = RunWay::Interpreted});
    ASSERT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    EXPECT_EQ(word(compiled, wram::Screen_DmaEnables), s.enables);
    EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);  // still off until the first vertical blank
    EXPECT_EQ(entered(), (std::vector<uint32_t>{0xB98000, s.init, 0xB98010, s.effect}));
    // The vertical blank's store of the word's HDMA byte (its general DMA on
    // channel 0 is the vertical blank's own business); the frame's HDMA.
    cpu_write8(&g_cpu, 0x80, 0x420C, static_cast<uint8_t>(word(compiled, wram::Screen_DmaEnables) >> 8));
    EXPECT_EQ(g_vexarecomp_last_hdmaen, s.enables >> 8);
    const std::vector<LineWrite> frame = replay_frame(static_cast<uint8_t>(s.enables >> 8));
    std::vector<std::pair<int, uint8_t>> tm;
    for (const LineWrite& w : frame) {
      if (w.reg == 0x2C) tm.emplace_back(w.line, w.value);
    }
    EXPECT_EQ(tm, s.tm);
    if ((s.enables >> 8) == 0) { EXPECT_TRUE(frame.empty()); }
  }
}

}  // namespace
