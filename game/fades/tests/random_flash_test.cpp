// The random flash palette ramp: a random countdown, four pulses of a
// 16-colour bluish-white ramp scaled through the hardware multiplier in its
// last 32 frames, and a new random BG3 offset every 8 frames of the flash.
// The body runs against the interpreter on the same bytes, whole and cut by
// frame deadlines; its results are checked against a model of the stated
// steps (the signed product computed here, blue as min(31, 3c/2)) and
// against the colours the steps give for known intensities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "game/fades/fades_random_flash.bodies.h"
#include "game/fades/fades_random_flash.image.h"
#include "game/movement/movement_random.bodies.h"
#include "game/movement/movement_random.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/fades/fades_random_flash.routine_rows.inc"
};

constexpr uint32_t kFlash = 0x81CDED;
constexpr uint32_t kFrames = 0x81F000;  // calls the flash kFrameCount times
constexpr uint32_t kColours = wram::RasterTable_7F0000;
constexpr uint16_t kCountdown = wram::Screen_EffectParamFD, kVBase = wram::Screen_EffectTable5,
                   kHBase = wram::Screen_EffectParam7, kBg3X = wram::Screen_EffectBg3X,
                   kBg3Y = wram::Screen_EffectBg3Y;

// The generator stand-in hands out the words of a list in order: the next
// byte offset at kRngIndex, the words from kRngWords.
constexpr uint16_t kRngIndex = 0x1C00, kRngWords = 0x1C02, kFrameCount = 0x1BFE;

// The ramp curve: 0 gives black; with the first pulse's multiplicand 62,
// 83 gives c = 20, 87 gives c = 21 and -1 gives c = 31.
constexpr int8_t kCurve[16] = {0, 83, 87, -1, 127, -128, 1, 50, 100, 20, -20, 64, 3, 7, 90, 110};

std::string image() {
  std::ostringstream s;
  s << qel_test::bytes_source(0x81CEA5, std::vector<uint8_t>(std::begin(kCurve), std::end(kCurve)));
  // It keeps nothing its text names: Y and the carry come back spoiled, and
  // DP $4C and $4E ("callers must not keep values in direct page $4C and
  // $4E across a call") overwritten.
  s << "org $BF:FA4D\nLDX $1C00; LDY #$8C29; STY $4C; STY $4E; LDA $1C02,X; INX; INX; STX $1C00; SEC; RTL\n";
  s << "org $81:F000\nframe: JSL $81:CDED; DEC $1BFE; BNE frame; RTS\n";
  return s.str();
}

void place_all(DiffHarness& h) {
  h.place(qel_listing::fades_random_flash);
  h.place(image());
}

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
uint16_t colour(const MachineOutcome& o, int i) { return word(o, static_cast<uint32_t>(kColours - 0x7E0000 + 2 * i)); }

struct State {
  uint16_t countdown = 0, vbase = 0, hbase = 0, bg3x = 0, bg3y = 0;
  uint16_t colours[16] = {};
  uint16_t dp4c = 0, dp4e = 0, dp50 = 0;
  int calls = 0;
};

// One frame as the steps state it.
void model_frame(State& s, const std::vector<uint16_t>& rng) {
  const auto next = [&] { return rng[static_cast<size_t>(s.calls++)]; };
  s.countdown = static_cast<uint16_t>(s.countdown - 1);
  if (s.countdown & 0x8000) {
    s.vbase = next() & 0x0060;
    s.hbase = static_cast<uint16_t>((next() & 0x0060) - 0x0040);
    s.countdown = static_cast<uint16_t>((next() & 0x007F) + 0x0028);
  }
  if (s.countdown >= 0x0020) return;
  if ((s.countdown & 7) == 0) {
    const uint16_t k = next() & 0x003F;
    s.bg3x = static_cast<uint16_t>(k + s.hbase);
    s.bg3y = static_cast<uint16_t>(0x00EF - k + s.vbase);
  }
  const int n = s.countdown & 7;
  int e = (n * 32) & 0xFF;
  if (s.countdown & 4) e ^= 0xFF;
  const int m = (e * 2) & 0xFF;
  for (int i = 0; i < 16; ++i) {
    const int product = m * kCurve[i];  // signed, 24 bits in the hardware
    const int c = ((static_cast<unsigned>(product) & 0xFFFFFF) >> 8) & 0x1F;
    const int blue = std::min(31, 3 * c / 2);
    s.colours[i] = static_cast<uint16_t>(blue << 10 | c << 5 | c);
    s.dp4c = static_cast<uint16_t>(c);
    s.dp4e = static_cast<uint16_t>(c << 5);
    s.dp50 = static_cast<uint16_t>(c << 9);
  }
}

constexpr uint16_t kBlack = 0x1234;  // a colour no frame writes, to see what is left alone

void prepare(const State& s, const std::vector<uint16_t>& rng, uint16_t frames) {
  set16(kCountdown, s.countdown);
  set16(kVBase, s.vbase);
  set16(kHBase, s.hbase);
  set16(kBg3X, s.bg3x);
  set16(kBg3Y, s.bg3y);
  for (int i = 0; i < 16; ++i) qel_test::set_wram16(kColours + 2u * i, kBlack);
  set16(0x004C, 0x4C4C);
  set16(0x004E, 0x4E4E);
  set16(0x0050, 0x5050);
  set16(kRngIndex, 0);
  for (size_t i = 0; i < rng.size(); ++i) set16(static_cast<uint16_t>(kRngWords + 2 * i), rng[i]);
  set16(kFrameCount, frames);
}

void expect_state(const MachineOutcome& o, const State& want, bool built) {
  EXPECT_EQ(word(o, kCountdown), want.countdown);
  EXPECT_EQ(word(o, kVBase), want.vbase);
  EXPECT_EQ(word(o, kHBase), want.hbase);
  EXPECT_EQ(word(o, kBg3X), want.bg3x);
  EXPECT_EQ(word(o, kBg3Y), want.bg3y);
  EXPECT_EQ(word(o, kRngIndex), 2 * want.calls);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(colour(o, i), built ? want.colours[i] : kBlack) << "colour " << i;
  if (built) {
    EXPECT_EQ(word(o, 0x004C), want.dp4c);
    EXPECT_EQ(word(o, 0x004E), want.dp4e);
    EXPECT_EQ(word(o, 0x0050), want.dp50);
  }
}

qel_test::RunOptions longcall_options() { return {.call_kind = kCallKindJsl}; }

// What a frame may change: the countdown, both BG3 bases and scroll words,
// the 16 ramp colours, the multiplier's two registers and "c, c << 5 and
// c << 9 of the last colour built" at DP $4C-$51; `generator` is what the
// pseudo-random word's callee changes.
qel_test::DeclaredChanges frame_changes(std::vector<qel_test::Cells> generator) {
  qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(kCountdown), qel_test::wram_cells(kVBase),
                                          qel_test::wram_cells(kHBase), qel_test::wram_cells(kBg3X),
                                          qel_test::wram_cells(kBg3Y), qel_test::wram_cells(kColours, 32)},
                              .scratch = {qel_test::dp_cells(0x4C, 6)},
                              .io = {0x211B, 0x211C}};
  d.results.insert(d.results.end(), generator.begin(), generator.end());
  return d;
}

class RandomFlashTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRoutines);
    place_all(h);
  }
  static qel_test::RunOptions longcall() { return longcall_options(); }
};

TEST_F(RandomFlashTest, OneFrameFollowsTheCountdown) {
  struct Case {
    const char* name;
    uint16_t countdown;
    bool built;  // a ramp is written
  };
  const std::vector<uint16_t> rng = {0xFFE7, 0x1234, 0xBEEF, 0x0F3C, 0x5A5A};
  const Case cases[] = {
      {"0: a new countdown, nothing else", 0x0000, false},
      {"$20: first flash frame, no new offsets", 0x0020, true},
      {"$18: n = 7 again, no new offsets", 0x0018, true},
      {"$19: offsets when it reaches $18", 0x0019, true},
      {"$1: offsets at 0, the pulse is black", 0x0001, true},
      {"$5: mirrored half of a pulse", 0x0005, true},
      {"$0C: rising half", 0x000C, true},
      {"$50: quiet", 0x0050, false},
      {"$8000: counts down, quiet", 0x8000, false},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    State in;
    in.countdown = c.countdown;
    in.vbase = 0x0040;
    in.hbase = 0xFFE0;
    in.bg3x = 0x0101;
    in.bg3y = 0x0202;
    h.on_start(qel_test::entered(e, [&](CpuState& st) {
      prepare(in, rng, 1);
      st.db = 0x7E;
    }));
    const MachineOutcome o = qel_test::run_both(h, kFlash, longcall());
    State want = in;
    model_frame(want, rng);
    expect_state(o, want, c.built);
    EXPECT_EQ(o.db, 0x7E);  // the caller's data bank comes back
    // From the pattern; the list stand-in moves its read offset.
    if (&e == &qel_test::kEntryStates[0])
      qel_test::expect_declared_changes(h, kFlash, frame_changes({qel_test::wram_cells(kRngIndex)}), longcall());

    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, kFlash, {0, 12, 60, 200, 500, 900, 1500}, longcall());
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kFlash);
  });
}

// The colours the steps give for known intensities, on the first flash
// frame (multiplicand 62): a zero curve byte is black, c = 20 keeps blue 30,
// c = 21 clamps blue to 31, c = 31 is white.
TEST_F(RandomFlashTest, RampColoursOfKnownIntensities) {
  h.on_start([](CpuState&) {
    State in;
    in.countdown = 0x0020;
    prepare(in, {}, 1);
  });
  const MachineOutcome o = qel_test::run_both(h, kFlash, longcall());
  EXPECT_EQ(word(o, kCountdown), 0x001F);
  EXPECT_EQ(colour(o, 0), 0x0000);
  EXPECT_EQ(colour(o, 1), 0x7A94);
  EXPECT_EQ(colour(o, 2), 0x7EB5);
  EXPECT_EQ(colour(o, 3), 0x7FFF);
  EXPECT_EQ(word(o, kRngIndex), 0);
}

// From the level start's countdown of 1 over 300 frames: the frames through
// the bodies against the same image wholly interpreted, and the end state
// equal to the stated steps; the generator runs 3 times per countdown and
// once per offset frame.
TEST_F(RandomFlashTest, ThreeHundredFramesFromTheLevelStart) {
  std::vector<uint16_t> rng;
  uint32_t x = 0x2545F491u;
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245u + 12345u;
    rng.push_back(static_cast<uint16_t>(x >> 12));
  }
  State in;
  in.countdown = 1;
  const auto start = [&](CpuState&) { prepare(in, rng, 300); };
  const MachineOutcome o = boot_test::run_against_code(h, place_all, start, kFrames);

  State want = in;
  int countdowns = 0, offset_frames = 0;
  for (int f = 0; f < 300; ++f) {
    const int before = want.calls;
    model_frame(want, rng);
    countdowns += (want.calls - before) == 3;
    offset_frames += (want.calls - before) == 1;
  }
  ASSERT_GE(countdowns, 2);
  EXPECT_EQ(want.calls, 3 * countdowns + offset_frames);
  expect_state(o, want, true);
}

// The same frames with the game's random word generator itself in place of
// the list: it steps the state words DP $34/$36 and leaves DP $4C and $4E
// changed, which the new countdown's frame leaves as they are and a flash
// frame overwrites with its last colour. Started with the carry set, X and Y
// other than zero and another data bank.
const qel_test::RoutineRow kGeneratorRoutines[] = {
#include "game/movement/movement_random.routine_rows.inc"
};

TEST(RandomFlashGeneratorTest, FramesDrawOnTheRealGenerator) {
  struct Case {
    const char* name;
    uint16_t countdown;
    int draws;  // generator calls the frame makes
  };
  const Case cases[] = {
      {"0: a new countdown from three words", 0x0000, 3},
      {"$19: new offsets from one word, then a ramp", 0x0019, 1},
      {"$1C: a ramp, no word", 0x001C, 0},
  };
  // s0 with bit 15 set and s1 with a non-zero high byte, so that a step that
  // drops the carry-in or the word at DP $35 gives other words.
  constexpr uint16_t kSeed0 = 0x9ABC, kSeed1 = 0xF00D;
  qel_test::reset_runtime();
  DiffHarness h;
  qel_test::add_routines(h, kRoutines);
  h.place(qel_listing::fades_random_flash);
  h.place(qel_test::bytes_source(0x81CEA5, std::vector<uint8_t>(std::begin(kCurve), std::end(kCurve))));
  qel_test::place_listings(h, {&qel_listing::movement_random}, kGeneratorRoutines);
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    uint16_t s0 = kSeed0, s1 = kSeed1, last_s0 = 0, last_t = 0;
    std::vector<uint16_t> words;
    for (int i = 0; i < 3; ++i) {
      last_s0 = s0;
      last_t = static_cast<uint16_t>(s1 << 1 | s0 >> 15);
      words.push_back(qel_test::next_random(s0, s1));
    }
    State in;
    in.countdown = c.countdown;
    in.vbase = 0x0020;
    in.hbase = 0x0000;
    in.bg3x = 0x0101;
    in.bg3y = 0x0202;
    h.on_start(qel_test::entered(e, [&](CpuState& st) {
      prepare(in, {}, 1);
      set16(0x0034, kSeed0);
      set16(0x0036, kSeed1);
      st.db = 0xB6;
    }));
    const MachineOutcome o = qel_test::run_both(h, kFlash, longcall_options());
    State want = in;
    model_frame(want, words);
    ASSERT_EQ(want.calls, c.draws);
    EXPECT_EQ(word(o, kCountdown), want.countdown);
    EXPECT_EQ(word(o, kVBase), want.vbase);
    EXPECT_EQ(word(o, kHBase), want.hbase);
    EXPECT_EQ(word(o, kBg3X), want.bg3x);
    EXPECT_EQ(word(o, kBg3Y), want.bg3y);
    // The state words after as many steps as the frame drew.
    uint16_t w0 = kSeed0, w1 = kSeed1;
    for (int i = 0; i < c.draws; ++i) qel_test::next_random(w0, w1);
    EXPECT_EQ(word(o, 0x0034), w0);
    EXPECT_EQ(word(o, 0x0036), w1);
    if (c.draws == 3) {
      // No ramp: the words the generator's last step left in DP $4C/$4E.
      EXPECT_EQ(word(o, 0x004C), last_t);
      EXPECT_EQ(word(o, 0x004E), last_s0);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(colour(o, i), kBlack) << "colour " << i;
    } else {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(colour(o, i), want.colours[i]) << "colour " << i;
      EXPECT_EQ(word(o, 0x004C), want.dp4c);
      EXPECT_EQ(word(o, 0x004E), want.dp4e);
      EXPECT_EQ(word(o, 0x0050), want.dp50);
    }
    EXPECT_EQ(o.db, 0xB6);
    // From the pattern; the generator steps its state words DP $34/$36.
    if (&e == &qel_test::kEntryStates[0])
      qel_test::expect_declared_changes(h, kFlash, frame_changes({qel_test::dp_cells(0x34, 4)}), longcall_options());
    qel_test::expect_same_when_cut(h, kFlash, {0, 9, 40, 150, 700}, longcall_options());
  });
}

}  // namespace
