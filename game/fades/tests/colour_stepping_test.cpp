// Level type 4's colour stepping and packing: a fade of a synthetic palette to
// black and back, frame by frame as the vertical blank would send it to
// CGRAM, against colours computed from the component formula; and the step's
// and the packing's edge cases.
#include "game/fades/tests/fades_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace fades_test;

constexpr uint32_t kStep = 0x81927E, kPack = 0x819326;

// Frames of level type 4 from frame counter 1 on: the vertical blank's upload
// (a copy of the packed colours to the "CGRAM" image at $7F:3000 when bit 15
// of $1E01 is set, which then clears $1E01), a snapshot of that image at
// $7F:4000 + 256 f, the step, the next frame counter. $00 = frame at which
// $1DF5 becomes $20 (fade back), $02 = frames to run; $06 counts.
const char* const kLevelFrames = R"(
  org $81:F000
  frame: LDA $1E01
  BPL no_upload
  PHB
  LDA #$00FF
  LDX #$0000
  LDY #$3000
  MVN $7F,$7F
  PLB
  STZ $1E01
  no_upload: LDA $06
  XBA
  CLC
  ADC #$4000
  TAY
  PHB
  LDA #$00FF
  LDX #$3000
  MVN $7F,$7F
  PLB
  JSR $927E
  INC $28
  INC $06
  LDA $06
  CMP $00
  BNE no_back
  LDA #$0020
  STA $1DF5
  no_back: LDA $06
  CMP $02
  BNE frame
  RTS
)";

// The synthetic palette: colour n of 128, components chosen so that the
// truncation shows (odd values, 31s, 1s).
uint16_t palette(int n) {
  const unsigned r = (n * 7 + 31) % 32, g = (n * 13 + 1) % 32, b = n % 3 == 0 ? 31 : (n * 5 + 3) % 32;
  return bgr(r, g, b);
}

// The component words of a colour (fractions 0) and the deltas toward black.
void put_palette_and_deltas_to_black() {
  for (int n = 0; n < 128; ++n) {
    const uint16_t c = palette(n);
    const uint16_t words[3] = {static_cast<uint16_t>((c & 0x1F) << 8), static_cast<uint16_t>(c & 0x03E0),
                               static_cast<uint16_t>(c & 0x7C00)};
    for (int i = 0; i < 3; ++i) {
      put_word(kCurrent + 6 * n + 2 * i, words[i]);
      put_word(kDelta + 6 * n + 2 * i, static_cast<uint16_t>(-(words[i] / 32)));
    }
  }
}

// Colour n after k steps toward black: each component word is P - k P / 32,
// its 5-bit field truncated.
uint16_t faded(int n, int k) {
  const uint16_t c = palette(n);
  const unsigned r = (c & 0x1F), g = (c >> 5 & 0x1F), b = (c >> 10 & 0x1F);
  auto part = [k](unsigned v) { return v * 32 * static_cast<unsigned>(32 - k) / 1024; };
  return bgr(part(r), part(g), part(b));
}

struct FadeRun {
  uint16_t state;
  int records;  // records that step
};

TEST(ColourStepping, FadeToBlackAndBackReachesCgramFrameByFrame) {
  constexpr int kBackAt = 70, kFrames = 140;
  for (const FadeRun run : {FadeRun{5, 128}, FadeRun{0, 32}}) {
    SCOPED_TRACE(run.state);
    auto start = [run](CpuState&) {
      put_palette_and_deltas_to_black();
      put_word(0x7E0000 + wram::FrameCounter, 1);
      put_word(0x7E0000 + wram::Screen_EffectState, run.state);
      put_word(0x7E0000 + wram::Screen_EffectTable5, 0);
      put_word(0x7E0000 + wram::Screen_EffectParam7, 0x20);
      put_word(0x7E0000, kBackAt);
      put_word(0x7E0002, kFrames);
    };
    auto image = [](DiffHarness& h, bool with_bodies) {
      place_fades(h, with_bodies);
      h.place(kLevelFrames);
    };
    const MachineOutcome compiled = drive_with_and_without_bodies(image, start, 0x81F000);
    ASSERT_TRUE(compiled.finished);

    // Frame f runs with counter f + 1: odd counters step (frames 0, 2, ...),
    // even ones pack, and the next frame's vertical blank shows the packing.
    // So the image of frame f (taken at its vertical blank) shows the steps
    // made up to frame f - 2. The fade out makes 32 steps (frames 0-62); from
    // frame kBackAt on the fade back makes 32 more.
    int shown_steps = 0;  // steps toward black that the image shows
    bool any_upload = false;
    for (int f = 0; f < kFrames; ++f) {
      SCOPED_TRACE(f);
      // Steps made by frames 0 .. f - 2 (even frames), packed on f - 1.
      int made = 0;
      for (int g = 0; g <= f - 2; g += 2) {
        if (g < kBackAt) {
          made = std::min(32, made + 1);
        } else if (made > 0) {
          --made;
        }
      }
      shown_steps = made;
      if (f < 2) {
        // Nothing was packed yet: the image is still clear.
        EXPECT_EQ(word_at(compiled, 0x7F4000 + 256 * f), 0);
        continue;
      }
      any_upload = true;
      for (int n = 0; n < 128; ++n) {
        const int k = n < run.records ? shown_steps : 0;
        const uint16_t expected = n == 38 ? faded(16, shown_steps) : faded(n, k);
        const uint16_t got = word_at(compiled, 0x7F4000 + 256 * f + 2 * n);
        if (got != expected) {
          ADD_FAILURE() << "colour " << n << " after " << k << " steps: " << std::hex << got << " expected "
                        << expected;
          break;
        }
      }
    }
    EXPECT_TRUE(any_upload);
    // Black at the bottom of the fade, the palette again at the end.
    EXPECT_EQ(word_at(compiled, 0x7F4000 + 256 * 66 + 2 * 5), 0);
    EXPECT_EQ(word_at(compiled, 0x7F4000 + 256 * (kFrames - 1) + 2 * 5), palette(5));
    EXPECT_EQ(word(compiled, wram::Screen_EffectParam7), 0x20);
  }
}

// One odd frame's step: which records move, in which direction, and the
// words it leaves.
TEST(ColourStepping, OddFrameStepsTheRecordsOfTheState) {
  struct Case {
    const char* name;
    uint16_t state, target, position;
    int moved;         // records changed
    int direction;     // +1 add, -1 subtract, 0 none
    uint16_t position_after, pending_after;
  };
  const Case cases[] = {
      {"at the target: nothing", 5, 0x20, 0x20, 0, 0, 0x20, 0x0007},
      {"toward the targets, state 0", 0, 0x00, 0x20, 32, +1, 0x1F, 0x0008},
      {"toward the targets, state 5", 5, 0x00, 0x20, 128, +1, 0x1F, 0x0008},
      {"back, state 4", 4, 0x20, 0x1C, 32, -1, 0x1D, 0x0008},
      {"state 6 steps 32 records", 6, 0x00, 0x10, 32, +1, 0x0F, 0x0008},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    place_fades(h);
    h.on_start(qel_test::entered(e, [&c](CpuState&) {
      for (int n = 0; n < 128; ++n) {
        for (int i = 0; i < 3; ++i) {
          put_word(kCurrent + 6 * n + 2 * i, static_cast<uint16_t>(0x1000 + 16 * n + i));
          put_word(kDelta + 6 * n + 2 * i, static_cast<uint16_t>(3 + i));
        }
      }
      put_word(0x7E0000 + wram::FrameCounter, 0x0101);
      put_word(0x7E0000 + wram::Screen_EffectState, c.state);
      put_word(0x7E0000 + wram::Screen_EffectTable5, c.target);
      put_word(0x7E0000 + wram::Screen_EffectParam7, c.position);
      put_word(0x7E0000 + wram::Screen_PalettePending, 7);
    }));
    const MachineOutcome o = run_both(h, kStep);
    for (int n = 0; n < 128; ++n) {
      for (int i = 0; i < 3; ++i) {
        const int change = n < c.moved ? c.direction * (3 + i) : 0;
        EXPECT_EQ(word_at(o, kCurrent + 6 * n + 2 * i), static_cast<uint16_t>(0x1000 + 16 * n + i + change))
            << "record " << n << " word " << i;
      }
    }
    EXPECT_EQ(word(o, wram::Screen_EffectParam7), c.position_after);
    EXPECT_EQ(word(o, wram::Screen_PalettePending), c.pending_after);
    EXPECT_EQ(word_at(o, kPacked), 0);  // an odd frame packs nothing
    // From the pattern: the current components, the fade position $1DF7,
    // the colour-update word $1E01 and DP $4C, the loop's end offset.
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::expect_declared_changes(
          h, kStep,
          {.results = {qel_test::wram_cells(kCurrent, 0x300), qel_test::wram_cells(wram::Screen_EffectParam7),
                       qel_test::wram_cells(wram::Screen_PalettePending)},
           .scratch = {qel_test::dp_cells(0x4C)}});
    }
  });
}

TEST(ColourStepping, FourStepsBackThenNothing) {
  qel_test::reset_runtime();
  DiffHarness h;
  place_fades(h);
  // Four odd frames and four even ones, then four more of each: the position
  // climbs from $1C to $20 and stays.
  h.place(frames_source(0x81F100, 0x0010, "JSR $927E"));
  h.on_start([](CpuState&) {
    put_word(0x7E0000 + wram::FrameCounter, 1);
    put_word(0x7E0000 + wram::Screen_EffectTable5, 0x20);
    put_word(0x7E0000 + wram::Screen_EffectParam7, 0x1C);
    put_word(kCurrent, 0x1000);
    put_word(kDelta, 0x0100);
  });
  const MachineOutcome o = run_both(h, 0x81F100, {}, false);
  EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0x20);
  EXPECT_EQ(word_at(o, kCurrent), 0x0C00);  // four subtractions of $100
  EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x8004);  // four steps counted, packed
}

TEST(ColourStepping, EvenFramePacksAllColoursMaskingTheFields) {
  struct Case {
    const char* name;
    uint16_t pending_before, pending_after;
    bool packs;
  };
  const Case cases[] = {
      {"nothing pending: no packing", 0x0000, 0x0000, false},
      {"a step pending", 0x0001, 0x8001, true},
      {"upload not yet made: packs again", 0x8003, 0x8003, true},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    place_fades(h);
    h.on_start(qel_test::entered(e, [&c](CpuState& cpu) {
      // Record n: fields with fraction bits and bits above the 5-bit fields.
      for (int n = 0; n < 128; ++n) {
        put_word(kCurrent + 6 * n, static_cast<uint16_t>(0xE0FF | (n % 32) << 8));          // red, bits 13-15 set
        put_word(kCurrent + 6 * n + 2, static_cast<uint16_t>(0xFC1F | ((n + 5) % 32) << 5));  // green
        put_word(kCurrent + 6 * n + 4, static_cast<uint16_t>(0x83FF | ((n + 9) % 32) << 10)); // blue
      }
      put_word(kPacked + 2 * 127, 0x5555);
      put_word(0x7E0000 + wram::FrameCounter, 0x0040);
      put_word(0x7E0000 + wram::Screen_EffectState, 0);
      put_word(0x7E0000 + wram::Screen_PalettePending, c.pending_before);
      cpu.db = 0x80;
    }));
    const MachineOutcome o = run_both(h, kStep);
    EXPECT_EQ(word(o, wram::Screen_PalettePending), c.pending_after);
    if (c.packs) {
      for (int n = 0; n < 128; ++n) {
        const int m = n == 38 ? 16 : n;
        EXPECT_EQ(word_at(o, kPacked + 2 * n), bgr(m % 32, (m + 5) % 32, (m + 9) % 32)) << "colour " << n;
      }
      EXPECT_EQ(o.db, 0x80);
    } else {
      EXPECT_EQ(word_at(o, kPacked + 2 * 127), 0x5555);
    }
    // From the pattern: the 128 packed colours, $1E01 and DP $4C, the
    // colour being assembled.
    if (&e == &qel_test::kEntryStates[0]) {
      qel_test::expect_declared_changes(h, kStep,
                                        {.results = {qel_test::wram_cells(kPacked, 0x100),
                                                     qel_test::wram_cells(wram::Screen_PalettePending)},
                                         .scratch = {qel_test::dp_cells(0x4C)}});
    }
  });
}

TEST(ColourStepping, DeadlinesEndAsTheWholeRun) {
  for (const uint16_t counter : {0x0001, 0x0002}) {
    SCOPED_TRACE(counter);
    qel_test::reset_runtime();
    DiffHarness h;
    place_fades(h);
    h.on_start([counter](CpuState&) {
      put_word(0x7E0000 + wram::FrameCounter, counter);
      put_word(0x7E0000 + wram::Screen_EffectState, 5);
      put_word(0x7E0000 + wram::Screen_EffectParam7, 0x20);
      put_word(0x7E0000 + wram::Screen_PalettePending, 1);
    });
    std::vector<uint64_t> offsets = qel_test::offsets_every(1500, 60000);
    EXPECT_EQ(expect_same_when_cut(h, kStep, offsets).front(), kStep);
  }
  qel_test::reset_runtime();
  DiffHarness h;
  place_fades(h);
  h.on_start([](CpuState&) { put_word(0x7E0000 + wram::Screen_PalettePending, 1); });
  EXPECT_EQ(expect_same_when_cut(h, kPack, {0, 50, 5000, 20000}).front(), kPack);
}

}  // namespace
