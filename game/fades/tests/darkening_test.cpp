// The sprite-palette darkening set-up: the copy of the ROM colours of the
// slots in use, the per-step deltas (checked by what 32 steps make of each
// colour), and the fixed deltas of the player characters' colour 15.
#include "game/fades/tests/fades_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace fades_test;

constexpr uint32_t kSetUp = 0x81D06A, kCopy = 0xB6B10D;

// Record r's current and delta words.
uint16_t current(const MachineOutcome& o, int r, int i) { return word_at(o, kCurrent + 6 * r + 2 * i); }
uint16_t delta(const MachineOutcome& o, int r, int i) { return word_at(o, kDelta + 6 * r + 2 * i); }

// Fifteen colours per palette in bank $BC: palette p at $BC:9000 + $20 p.
uint16_t rom_colour(int p, int i) {
  static const uint16_t fixed[] = {0x7FFF, 0x7C00, 0x0000, 0x001F, 0x03E0};
  if (p == 0 && i < 5) return fixed[i];
  return bgr((p * 5 + i * 3 + 1) % 32, (p * 11 + i * 7) % 32, (p * 3 + i * 13 + 5) % 32);
}

void place_palettes(DiffHarness& h) {
  std::vector<uint16_t> words;
  for (int p = 0; p < 8; ++p) {
    for (int i = 0; i < 16; ++i) words.push_back(i < 15 ? rom_colour(p, i) : 0xBEEF);
  }
  h.place(qel_test::words_source(0xBC9000, words));
}

struct Darkening : ::testing::Test {
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_fades(h);
    place_palettes(h);
  }
};

// Every slot free (id 0) with a count of 0.
void free_slots() {
  for (int k = 0; k < 8; ++k) {
    put_word(0x7E0000 + wram::Sprite_PaletteIds + 2 * k, 0);
    put_word(0x7E0000 + wram::Sprite_PaletteCounts + 2 * k, 0);
  }
}

// What the set-up and the copy write: the current records of the sprite
// palettes (112-239; colour 0 of each is never written), the reference
// counts and $1E1F; the copy's DP $76 ("the mask being built") and $8C
// ("record offset"), and in the delta loop DP $4C.
const qel_test::DeclaredChanges kCopyWrites{
    .results = {qel_test::wram_cells(kCurrent + 6 * 112, 6 * 128), qel_test::wram_cells(wram::Sprite_PaletteCounts, 16),
                qel_test::wram_cells(wram::Fade_SpritePaletteMask)},
    .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x8C)}};

// Slots in use (palette p in slot k: id $9000 + $20 p), the rest free.
void put_slot(int k, int p, uint16_t count) {
  put_word(0x7E0000 + wram::Sprite_PaletteIds + 2 * k, static_cast<uint16_t>(0x9000 + 0x20 * p));
  put_word(0x7E0000 + wram::Sprite_PaletteCounts + 2 * k, count);
}

TEST_F(Darkening, CopyPutsTheRomColoursOfTheSlotsInUseIntoTheirRecords) {
  using Case = SlotsCase;
  const Case cases[] = {
      {"none in use", {}, 0x0000},
      {"slot 3 only", {{3, 2}}, 0x0800},
      {"slots 0, 4, 5, 7", {{0, 0}, {4, 1}, {5, 5}, {7, 7}}, 0xB100},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      for (int r = 112; r < 240; ++r) {
        for (int i = 0; i < 3; ++i) put_word(kCurrent + 6 * r + 2 * i, 0xAAAA);
      }
      free_slots();
      for (const auto& [k, p] : c.slots) put_slot(k, p, static_cast<uint16_t>(k + 1));
      put_word(0x7E0000 + wram::Fade_SpritePaletteMask, 0x00FF);
    }));
    const MachineOutcome o = run_both(h, kCopy, {.call_kind = kCallKindJsl});
    EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), c.mask);
    EXPECT_EQ(word(o, 0x8C), 0x0306);
    EXPECT_EQ(o.db, 0xBC);
    for (int k = 0; k < 8; ++k) {
      const int p = c.palette_in(k);
      EXPECT_EQ(word(o, wram::Sprite_PaletteCounts + 2 * k), p < 0 ? 0 : k + 2);
      for (int colour = 0; colour < 16; ++colour) {
        const int r = 112 + 16 * k + colour;
        for (int i = 0; i < 3; ++i) {
          uint16_t expected = 0xAAAA;
          if (p >= 0 && colour > 0) {
            const uint16_t rgb = rom_colour(p, colour - 1);
            expected = i == 0 ? static_cast<uint16_t>((rgb & 0x1F) << 8) : i == 1 ? rgb & 0x03E0 : rgb & 0x7C00;
          }
          EXPECT_EQ(current(o, r, i), expected) << "record " << r << " word " << i;
        }
      }
    }
    // From the pattern only the copy's results and scratch change.
    if (&e == &qel_test::kEntryStates[0]) qel_test::expect_declared_changes(h, kCopy, kCopyWrites, {.call_kind = kCallKindJsl});
  });
}

// Step 2's word arithmetic, written from the stated steps.
uint16_t red_delta(uint16_t w) {
  const uint16_t t = static_cast<uint16_t>(w << 2);
  return static_cast<uint16_t>(-static_cast<uint16_t>(t >> 8 | t << 8));
}
uint16_t green_delta(uint16_t w) {
  const uint16_t t = static_cast<uint16_t>(w << 2);
  return static_cast<uint16_t>(-((t >> 8) & 0x000F));
}
uint16_t blue_delta(uint16_t green, uint16_t blue) {
  const uint16_t g16 = static_cast<uint16_t>(green << 4);
  const uint16_t v = static_cast<uint16_t>((blue >> 1) + g16 - blue);
  if (v & 0x8000) return static_cast<uint16_t>(-(static_cast<uint16_t>(-v) >> 5));
  return static_cast<uint16_t>(v >> 5);
}

TEST_F(Darkening, DeltasTakeRedAndGreenToHalfAndBlueHalfwayToGreen) {
  // Slots 0 and 2 in use; the player characters (actor slots 2 and 4) use
  // palettes 5 and 6; records of the free slots hold leftovers.
  h.on_start([](CpuState&) {
    free_slots();
    put_slot(0, 0, 1);
    put_slot(2, 3, 1);
    for (int r = 112; r < 240; ++r) {
      for (int i = 0; i < 3; ++i) {
        put_word(kCurrent + 6 * r + 2 * i, static_cast<uint16_t>(0x1357 * (r + i)));
        put_word(kDelta + 6 * r + 2 * i, 0x5A5A);
      }
    }
    put_word(0x7E0000 + wram::Sprite_OamAttr + 2, 0x5A00 | 5 << 9);
    put_word(0x7E0000 + wram::Sprite_OamAttr + 4, 0x8000 | 6 << 9);
  });
  const MachineOutcome o = run_both(h, kSetUp, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.db, 0xBC);
  // Record 112 gets nothing; every other sprite record its deltas.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(delta(o, 112, i), 0x5A5A);
  for (int r = 113; r < 240; ++r) {
    SCOPED_TRACE(r);
    if (r == 127 + 16 * 5 || r == 127 + 16 * 6) {
      EXPECT_EQ(delta(o, r, 0), 0xFFC0);
      EXPECT_EQ(delta(o, r, 1), 0xFFFC);
      EXPECT_EQ(delta(o, r, 2), 0xFF80);
      continue;
    }
    EXPECT_EQ(delta(o, r, 0), red_delta(current(o, r, 0)));
    EXPECT_EQ(delta(o, r, 1), green_delta(current(o, r, 1)));
    EXPECT_EQ(delta(o, r, 2), blue_delta(current(o, r, 1), current(o, r, 2)));
  }
  // The copied colours: 32 steps take (R, G, B) to (R / 2, G - G / 2, (B + G) / 2).
  for (const auto& [slot, p] : {std::pair{0, 0}, std::pair{2, 3}}) {
    for (int colour = 1; colour < 16; ++colour) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " colour " << colour);
      const int r = 112 + 16 * slot + colour;
      const uint16_t rgb = rom_colour(p, colour - 1);
      const unsigned R = rgb & 0x1F, G = rgb >> 5 & 0x1F, B = rgb >> 10 & 0x1F;
      const uint16_t red = static_cast<uint16_t>(current(o, r, 0) + 32 * delta(o, r, 0));
      const uint16_t green = static_cast<uint16_t>(current(o, r, 1) + 32 * delta(o, r, 1));
      const uint16_t blue = static_cast<uint16_t>(current(o, r, 2) + 32 * delta(o, r, 2));
      EXPECT_EQ(red >> 8 & 0x1F, R / 2);
      EXPECT_EQ(green >> 5 & 0x1F, G - G / 2);
      EXPECT_EQ(blue >> 10 & 0x1F, (B + G) / 2);
    }
  }
  // The stated examples: white and pure blue (slot 0, colours 1 and 2).
  EXPECT_EQ(delta(o, 113, 0), 0xFF84);
  EXPECT_EQ(delta(o, 113, 1), 0xFFF1);
  EXPECT_EQ(delta(o, 113, 2), 0x0000);
  EXPECT_EQ(delta(o, 114, 0), 0x0000);
  EXPECT_EQ(delta(o, 114, 1), 0x0000);
  EXPECT_EQ(delta(o, 114, 2), 0xFE10);
  // Over 32 steps the fixed deltas lower red by 8, green by 4, blue by 4.
  EXPECT_EQ(static_cast<uint16_t>(32 * 0xFFC0) >> 8, 0xF8);
  // From the pattern: the copy's writes, the delta records 113-239 (and
  // the fixed deltas of colour 15), and DP $4C ("green word times 16";
  // "palette offset").
  qel_test::DeclaredChanges set_up = kCopyWrites;
  set_up.results.push_back(qel_test::wram_cells(kDelta + 6 * 113, 6 * 127));
  set_up.scratch.push_back(qel_test::dp_cells(0x4C));
  qel_test::expect_declared_changes(h, kSetUp, set_up, {.call_kind = kCallKindJsl});
}

TEST_F(Darkening, BothPlayersOnOnePaletteWriteTheSameRecord) {
  h.on_start([](CpuState&) {
    put_word(0x7E0000 + wram::Sprite_OamAttr + 2, 5 << 9);
    put_word(0x7E0000 + wram::Sprite_OamAttr + 4, 5 << 9);
  });
  const MachineOutcome o = run_both(h, kSetUp, {.call_kind = kCallKindJsl});
  EXPECT_EQ(delta(o, 207, 0), 0xFFC0);
  EXPECT_EQ(delta(o, 207, 1), 0xFFFC);
  EXPECT_EQ(delta(o, 207, 2), 0xFF80);
  EXPECT_EQ(word(o, 0x4C), 5 * 32);
  EXPECT_EQ(word(o, wram::Fade_SpritePaletteMask), 0);
}

TEST_F(Darkening, DeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState&) {
    put_slot(1, 1, 1);
    put_slot(6, 6, 2);
    put_word(0x7E0000 + wram::Sprite_OamAttr + 2, 3 << 9);
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(1000, 40000);
  EXPECT_EQ(expect_same_when_cut(h, kSetUp, offsets, {.call_kind = kCallKindJsl}).front(), kSetUp);
  EXPECT_EQ(expect_same_when_cut(h, kCopy, {0, 100, 900, 3000}, {.call_kind = kCallKindJsl}).front(), kCopy);
}

}  // namespace
