// The sprite-palette fade delta tables: records of the slots in use from the
// WRAM palette copy, deltas that carry them to the ROM palettes in exactly 32
// steps, the mask, the references and the records' places.
#include "game/fades/tests/fades_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace fades_test;

constexpr uint32_t kBuild = 0xB6B324, kLine = 0xB6B37D;

uint16_t current(const MachineOutcome& o, int r, int i) { return word_at(o, kCurrent + 6 * r + 2 * i); }
uint16_t delta(const MachineOutcome& o, int r, int i) { return word_at(o, kDelta + 6 * r + 2 * i); }

// Palette p: id $81CC + $40 p. Its ROM colours in bank $BC, its present
// colours in the WRAM copy at the same offset (bit 15 set on some, which
// changes nothing).
uint16_t rom_colour(int p, int i) { return bgr((p * 7 + i * 5) % 32, (p * 3 + i * 11 + 4) % 32, (p * 13 + i) % 32); }
uint16_t present_colour(int p, int i) {
  return static_cast<uint16_t>(bgr((p * 5 + i * 9 + 3) % 32, (p + i * 7) % 32, (p * 17 + i * 3 + 30) % 32) |
                               (i % 4 == 0 ? 0x8000 : 0));
}
uint16_t id_of(int p) { return static_cast<uint16_t>(0x81CC + 0x40 * p); }

void place_rom_palettes(DiffHarness& h) {
  std::vector<uint16_t> words;
  for (int p = 0; p < 8; ++p) {
    for (int i = 0; i < 32; ++i) words.push_back(i < 15 ? rom_colour(p, i) : 0xDEAD);
  }
  h.place(qel_test::words_source(0xBC81CC, words));
}

void put_present_palettes() {
  for (int p = 0; p < 8; ++p) {
    for (int i = 0; i < 15; ++i) put_word(kWorkCopy + 0x40 * p + 2 * i, present_colour(p, i));
  }
}

// Colours 1-15 of slot `slot`: its current and its delta records.
void add_line_records(std::vector<qel_test::Cells>& cells, int slot) {
  cells.push_back(qel_test::wram_cells(kCurrent + 6u * (113 + 16 * slot), 90));
  cells.push_back(qel_test::wram_cells(kDelta + 6u * (113 + 16 * slot), 90));
}

struct SpriteFadeDeltas : ::testing::Test {
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_fades(h);
    place_rom_palettes(h);
  }
};

TEST_F(SpriteFadeDeltas, SlotsInUseGetRecordsThatReachTheRomColoursInThirtyTwoSteps) {
  using Case = SlotsCase;
  const Case cases[] = {
      {"none in use", {}, 0x0000},
      {"all in use", {{0, 7}, {1, 6}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}, {7, 0}}, 0xFF00},
      {"slots 0, 4, 5 and 7", {{0, 1}, {4, 2}, {5, 3}, {7, 4}}, 0xB100},
      {"slot 3 alone", {{3, 5}}, 0x0800},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      put_present_palettes();
      for (int r = 0; r < 372; ++r) {
        for (int i = 0; i < 3; ++i) {
          put_word(kCurrent + 6 * r + 2 * i, 0xC0DE);
          put_word(kDelta + 6 * r + 2 * i, 0xC0DE);
          put_word(0x7F1370 + 6 * r + 2 * i, 0xC0DE);
        }
      }
      for (int k = 0; k < 8; ++k) put_word(0x7E0000 + wram::Sprite_PaletteIds + 2 * k, 0);  // free unless in use
      for (const auto& [k, p] : c.slots) {
        put_word(0x7E0000 + wram::Sprite_PaletteIds + 2 * k, id_of(p));
        put_word(0x7E0000 + wram::Sprite_PaletteCounts + 2 * k, static_cast<uint16_t>(k));
      }
      put_word(0x7E0000 + wram::Fade_SpritePaletteMask, 0x00FF);
    }));
    const MachineOutcome o = run_both(h, kBuild, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), c.mask);
    EXPECT_EQ(o.a, c.mask);
    EXPECT_EQ(o.y, 0x0010);
    EXPECT_EQ(o.db, 0xBC);
    EXPECT_EQ(word(o, 0x8C), 0x0306);
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      const int p = c.palette_in(k);
      EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 2 * k), p < 0 ? 0 : k + 1);
      for (int colour = 0; colour < 16; ++colour) {
        const int r = 112 + 16 * k + colour;
        for (int i = 0; i < 3; ++i) {
          if (p < 0 || colour == 0) {
            EXPECT_EQ(current(o, r, i), 0xC0DE);
            EXPECT_EQ(delta(o, r, i), 0xC0DE);
            continue;
          }
          // Fields: red x 256, green x 32, blue x 1024; P - 32 D = R exactly.
          const uint16_t masks[3] = {0x001F, 0x03E0, 0x7C00};
          auto field = [&](uint16_t rgb) {
            const uint16_t m = rgb & masks[i];
            return i == 0 ? static_cast<uint16_t>(m << 8) : m;
          };
          const uint16_t pw = field(present_colour(p, colour - 1)), rw = field(rom_colour(p, colour - 1));
          EXPECT_EQ(current(o, r, i), pw);
          // The delta itself: (p - r) x 8, x 1, x 32, signed.
          const int scale[3] = {8, 1, 32};
          const int pv = (present_colour(p, colour - 1) >> (5 * i)) & 31, rv = (rom_colour(p, colour - 1) >> (5 * i)) & 31;
          EXPECT_EQ(delta(o, r, i), static_cast<uint16_t>((pv - rv) * scale[i]));
          EXPECT_EQ(static_cast<uint16_t>(pw - 32 * delta(o, r, i)), rw);
          EXPECT_EQ(static_cast<uint16_t>(rw + 32 * delta(o, r, i)), pw);
        }
      }
    }
    // The rest of the tables is untouched.
    for (int r = 0; r < 112; ++r) EXPECT_EQ(current(o, r, 0), 0xC0DE);
    for (int r = 0; r < 372; ++r) EXPECT_EQ(word_at(o, 0x7F1370 + 6 * r), 0xC0DE);
    // From the pattern: the records and the count of each slot in use, the
    // mask, and the direct-page working cells ($4C-$55 the two pointers and
    // the present component, $76 the mask being built, $8C the offset).
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(wram::Fade_SpritePaletteMask)},
                                  .scratch = {qel_test::dp_cells(0x4C, 10), qel_test::dp_cells(0x76),
                                              qel_test::dp_cells(0x8C)}};
      for (const auto& [k, p] : c.slots) {
        add_line_records(d.results, k);
        d.results.push_back(qel_test::wram_cells(0x7E0000 + wram::Sprite_PaletteCounts + 2u * k));
      }
      qel_test::expect_declared_changes(h, kBuild, d, {.call_kind = kCallKindJsl});
    }
  });
}

TEST_F(SpriteFadeDeltas, ComponentWordsAndDeltasOfTheTextsTable) {
  struct Case {
    const char* name;
    int component;  // 0 red, 1 green, 2 blue
    unsigned present, rom;
    uint16_t current_word, delta_word;
  };
  const Case cases[] = {
      {"red 5 against 2", 0, 5, 2, 0x0500, 0x0018},  {"red 2 against 5", 0, 2, 5, 0x0200, 0xFFE8},
      {"green 9 against 3", 1, 9, 3, 0x0120, 0x0006}, {"green 3 against 9", 1, 3, 9, 0x0060, 0xFFFA},
      {"blue 31 against 7", 2, 31, 7, 0x7C00, 0x0300}, {"blue 7 against 31", 2, 7, 31, 0x1C00, 0xFD00},
      {"equal", 1, 17, 17, 0x0220, 0x0000},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    // Slot 4 alone; its colour 8 carries the case's component, the other
    // components 0.
    auto colour = [&c](unsigned v) { return static_cast<uint16_t>(v << (5 * c.component)); };
    h.place(qel_test::words_source(0xBC9000, {colour(c.rom)}));
    h.on_start(qel_test::entered(e, [&c, colour](CpuState&) {
      put_word(0x7E0000 + wram::Sprite_PaletteIds + 8, static_cast<uint16_t>(0x9000 - 14));
      put_word(kWorkCopy + (0x9000 - 0x81CC), colour(c.present));
    }));
    const MachineOutcome o = run_both(h, kBuild, {.call_kind = kCallKindJsl});
    // Colour 8 of slot 4: record 184, 42 bytes past the colour-1 record $7F:0626 (delta $7F:0EDE).
    EXPECT_EQ(word_at(o, 0x7F0650 + 2 * c.component), c.current_word);
    EXPECT_EQ(word_at(o, 0x7F0F08 + 2 * c.component), c.delta_word);
    EXPECT_EQ(current(o, 184, c.component), c.current_word);
  });
}

TEST_F(SpriteFadeDeltas, FullRangeDifferencesOnEveryColour) {
  // Slot 2 (palette at $BC:A000) goes from all 31 to all 0 on the odd
  // colours and from 0 to 31 on the even ones, slot 6 (at $BC:A020) the
  // other way round; bit 15 is set on every "31" word.
  auto high = [](int slot, int colour) { return (colour % 2 == 1) == (slot == 2); };
  std::vector<uint16_t> rom;
  for (int slot : {2, 6}) {
    for (int colour = 1; colour <= 16; ++colour) rom.push_back(high(slot, colour) ? 0x0000 : 0xFFFF);
  }
  h.place(qel_test::words_source(0xBCA000, rom));
  h.on_start([&high](CpuState&) {
    for (int slot : {2, 6}) {
      const uint16_t id = slot == 2 ? 0xA000 : 0xA020;
      put_word(0x7E0000 + wram::Sprite_PaletteIds + 2 * slot, id);
      for (int colour = 1; colour <= 15; ++colour) {
        put_word(kWorkCopy + (id - 0x81CC) + 2 * (colour - 1), high(slot, colour) ? 0xFFFF : 0x0000);
      }
    }
  });
  const MachineOutcome o = run_both(h, kBuild, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), 0x4400);
  const uint16_t down[3] = {0x00F8, 0x001F, 0x03E0}, up[3] = {0xFF08, 0xFFE1, 0xFC20};
  const uint16_t full[3] = {0x1F00, 0x03E0, 0x7C00};
  for (int slot : {2, 6}) {
    for (int colour = 1; colour <= 15; ++colour) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " colour " << colour);
      const int r = 112 + 16 * slot + colour;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(current(o, r, i), high(slot, colour) ? full[i] : 0);
        EXPECT_EQ(delta(o, r, i), high(slot, colour) ? down[i] : up[i]);
      }
    }
  }
}

TEST_F(SpriteFadeDeltas, LineBuildKeepsXAndMovesTheRecordOffsetOn) {
  h.on_start([](CpuState& cpu) {
    put_present_palettes();
    put_word(0x7E004C, 0x04A0);
    put_word(0x7E004E, 0x007F);
    put_word(0x7E0050, 0x0D58);
    put_word(0x7E0052, 0x007F);
    put_word(0x7E008C, 0x0006 + 0x60 * 2);
    cpu.x = 0x40 * 3;  // palette 3
    cpu.db = 0x12;     // the build uses long and direct-page addressing only
  });
  const MachineOutcome o = run_both(h, kLine);
  EXPECT_EQ(o.x, 0x40 * 3);
  EXPECT_EQ(word(o, 0x8C), 0x0006 + 0x60 * 3);
  EXPECT_EQ(word(o, 0x54), present_colour(3, 14) & 0x7C00);  // the last present component
  EXPECT_EQ(current(o, 113 + 32, 0), static_cast<uint16_t>((present_colour(3, 0) & 0x1F) << 8));
  EXPECT_EQ(current(o, 127 + 32, 2), present_colour(3, 14) & 0x7C00);
  // From the pattern: slot 2's records, its offset DP $8C moved on, and DP
  // $54, "the present component word".
  qel_test::DeclaredChanges d{.results = {qel_test::dp_cells(0x8C)}, .scratch = {qel_test::dp_cells(0x54)}};
  add_line_records(d.results, 2);
  qel_test::expect_declared_changes(h, kLine, d);
}

TEST_F(SpriteFadeDeltas, DeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState&) {
    put_present_palettes();
    put_word(0x7E0000 + wram::Sprite_PaletteIds + 2, id_of(2));
    put_word(0x7E0000 + wram::Sprite_PaletteIds + 10, id_of(6));
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(1300, 60000);
  EXPECT_EQ(expect_same_when_cut(h, kBuild, offsets, {.call_kind = kCallKindJsl}).front(), kBuild);
}

}  // namespace
