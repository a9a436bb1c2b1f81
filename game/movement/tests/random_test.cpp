// The byte and word random generators: against the interpreter on the
// listing's bytes (near and far entries, cut by deadlines), and their values
// against an implementation of the stated formulas: the stated sequences
// from the boot seeds, the registers and scratch words they leave, and the
// first 1,000 values from a table of seeds.
#include <array>

#include "game/movement/tests/motion_fixture.h"
#include "game/world_map/world_map_random.bodies.h"
#include "game/world_map/world_map_random.image.h"
#include "testsupport/declared_changes.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/near_call_dispatch.h"
#include "runtime/interp816.h"

namespace {

using namespace motion_test;

constexpr uint32_t kByteFar = 0xBFFA29, kByte = 0xBFFA2D, kWordFar = 0xBFFA4D, kWord = 0xBFFA51;
constexpr uint32_t kBankEightyStep = 0x80C219;  // the byte generator's copy in bank $80

const qel_test::RoutineRow kBankEightyRows[] = {
#include "game/world_map/world_map_random.routine_rows.inc"
};

// The byte generator as the formula states it, on bytes $38-$3B.
struct ByteState {
  std::array<uint8_t, 4> b;
  uint8_t carry = 0;
  uint8_t next() {
    const uint8_t r1 = static_cast<uint8_t>((b[2] << 1) | (b[1] >> 7));
    const uint8_t r2 = static_cast<uint8_t>((r1 << 1) | (b[2] >> 7));
    carry = (b[2] >> 6) & 1;
    b = {static_cast<uint8_t>(b[1] ^ r2), static_cast<uint8_t>(b[2] ^ b[3]), b[0], b[1]};
    return b[0];
  }
};

// The word generator as the formula states it, on words $34 and $36.
struct WordState {
  uint16_t w4, w6;
  uint16_t t = 0, old4 = 0;
  uint8_t carry = 0;
  uint16_t next() {
    old4 = w4;
    t = static_cast<uint16_t>((w6 << 1) | (w4 >> 15));
    carry = static_cast<uint8_t>(w6 >> 15);
    const uint16_t m = static_cast<uint16_t>((w4 >> 8) | ((w6 & 0xFF) << 8));
    w6 = w4;
    w4 = static_cast<uint16_t>(m ^ t);
    return w4;
  }
};

void set_byte_state(const std::array<uint8_t, 4>& b) {
  for (int i = 0; i < 4; ++i) qel_test::set_wram8(0x7E0038u + i, b[i]);
}
void set_word_state(uint16_t w4, uint16_t w6) {
  set16(wram::Boot_Word34, w4);
  set16(wram::Boot_Word36, w6);
}

// A start state of both generators: the bytes at $38-$3B, the words at $34
// and $36.
struct Seed {
  std::array<uint8_t, 4> bytes;
  uint16_t w4, w6;
};

class RandomTest : public MotionTest {
 protected:
  // A driver at $BF:E000 that calls `entry` (near) 1,000 times and stores
  // each A at $7F:0000 + 2 x call.
  MachineOutcome thousand(uint32_t entry, const Fields& seeds) {
    std::ostringstream s;
    s << std::hex << "org $BF:E000\n LDX #$0000\nloop: PHX; LDA #$5A00; JSR $" << (entry & 0xFFFF)
      << "\n PLX; STA $7F:0000,X; INX; INX; CPX #$07D0; BNE loop\n RTS\n";
    const std::string driver = s.str();
    h.place(driver);
    return qel_test::run_against_plain_image(
        h,
        [&driver](DiffHarness& d) {
          place_code(d);
          d.place(driver);
        },
        start(seeds), kDriver);
  }
};

// From the boot seeds: the six stated bytes, the state after the first call
// and its carry; A's high byte comes back as it went in.
TEST_F(RandomTest, ByteGeneratorFromTheBootSeeds) {
  const auto boot = [] {
    set16(wram::Boot_Word38, 0xAA55);
    set16(wram::Boot_Word3A, 0x3765);
  };
  h.on_start([&boot](CpuState& c) {
    boot();
    c.a = 0x12FF;
  });
  const MachineOutcome first = qel_test::run_both(h, kByte);
  EXPECT_EQ(first.a, 0x123C);
  EXPECT_EQ(first.wram[0x38], 0x3C);
  EXPECT_EQ(first.wram[0x39], 0x52);
  EXPECT_EQ(first.wram[0x3A], 0x55);
  EXPECT_EQ(first.wram[0x3B], 0xAA);
  EXPECT_EQ(first.flag_c, 1);
  EXPECT_EQ(first.flag_n, 0);
  EXPECT_EQ(first.flag_z, 0);
  EXPECT_EQ(first.flag_m, 0);
  // From the pattern: only its state bytes change ("$38 is also its result").
  qel_test::expect_declared_changes(h, kByte, {.results = {qel_test::dp_cells(0x38, 4)}});

  const MachineOutcome many = thousand(kByte, boot);
  const uint8_t stated[] = {0x3C, 0x06, 0x0D, 0x76, 0xCF, 0xBB};
  for (size_t i = 0; i < std::size(stated); ++i) {
    EXPECT_EQ(long16(many, kLog + 2 * i), 0x5A00 | stated[i]) << "call " << i + 1;
  }
}

// From the boot seeds: the five stated words, the state and the scratch
// words after the first call and its carry.
TEST_F(RandomTest, WordGeneratorFromTheBootSeeds) {
  const auto boot = [] { set_word_state(0x1234, 0x1234); };
  h.on_start([&boot](CpuState&) { boot(); });
  const MachineOutcome first = qel_test::run_both(h, kWord);
  EXPECT_EQ(first.a, 0x107A);
  EXPECT_EQ(word(first, 0x34), 0x107A);
  EXPECT_EQ(word(first, 0x36), 0x1234);
  EXPECT_EQ(word(first, 0x4C), 0x2468);
  EXPECT_EQ(word(first, 0x4E), 0x1234);
  EXPECT_EQ(first.flag_c, 0);
  // From the pattern: its state words, and "scratch words that the word
  // generator overwrites on every call".
  qel_test::expect_declared_changes(
      h, kWord, {.results = {qel_test::dp_cells(0x34, 4)}, .scratch = {qel_test::dp_cells(0x4C, 4)}});

  const MachineOutcome many = thousand(kWord, boot);
  const uint16_t stated[] = {0x107A, 0x1078, 0x5AE4, 0x58AA, 0x5190};
  for (size_t i = 0; i < std::size(stated); ++i) {
    EXPECT_EQ(long16(many, kLog + 2 * i), stated[i]) << "call " << i + 1;
  }
}

// The flags and registers each generator leaves, over start states that
// make each flag both ways: N and Z of the result, the carry out, V and X/Y
// untouched; the byte generator leaves the scratch words alone.
TEST_F(RandomTest, FlagsRegistersAndScratchWords) {
  const Seed cases[] = {
      {{0x55, 0xAA, 0x65, 0x37}, 0x1234, 0x1234}, {{0x00, 0x00, 0x00, 0x00}, 0x0000, 0x0000},
      {{0x80, 0xFF, 0xC0, 0x01}, 0x8001, 0x8000}, {{0x12, 0x34, 0x40, 0x40}, 0xFFFF, 0xFFFF},
      {{0x01, 0x80, 0xBF, 0x7F}, 0x00FF, 0xFF00},
  };
  for (const Seed& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "w4 " << k.w4 << " w6 " << k.w6);
    const auto prepare = [&k](CpuState& c) {
      set_byte_state(k.bytes);
      set_word_state(k.w4, k.w6);
      set16(0x004C, 0xC0DE);
      set16(0x004E, 0xBEEF);
      c.x = 0x1357;
      c.y = 0x2468;
      c.a = 0xA500;
      c.flag_v = 1;
    };
    ByteState bm{k.bytes};
    const uint8_t byte = bm.next();
    h.on_start(prepare);
    const MachineOutcome b = qel_test::run_both(h, kByte);
    EXPECT_EQ(b.a, 0xA500 | byte);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.wram[0x38 + i], bm.b[i]);
    EXPECT_EQ(b.flag_n, byte >> 7);
    EXPECT_EQ(b.flag_z, byte == 0 ? 1 : 0);
    EXPECT_EQ(b.flag_c, bm.carry);
    EXPECT_EQ(b.flag_v, 1);
    EXPECT_EQ(b.x, 0x1357);
    EXPECT_EQ(b.y, 0x2468);
    EXPECT_EQ(word(b, 0x4C), 0xC0DE);
    EXPECT_EQ(word(b, 0x4E), 0xBEEF);
    EXPECT_EQ(word(b, 0x34), k.w4);

    WordState wm{k.w4, k.w6};
    const uint16_t w = wm.next();
    const MachineOutcome r = qel_test::run_both(h, kWord);
    EXPECT_EQ(r.a, w);
    EXPECT_EQ(word(r, 0x34), wm.w4);
    EXPECT_EQ(word(r, 0x36), wm.w6);
    EXPECT_EQ(word(r, 0x4C), wm.t);
    EXPECT_EQ(word(r, 0x4E), wm.old4);
    EXPECT_EQ(r.flag_n, w >> 15);
    EXPECT_EQ(r.flag_z, w == 0 ? 1 : 0);
    EXPECT_EQ(r.flag_c, wm.carry);
    EXPECT_EQ(r.flag_v, 1);
    EXPECT_EQ(r.x, 0x1357);
    EXPECT_EQ(r.y, 0x2468);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.wram[0x38 + i], k.bytes[i]);
  }
}

// The byte generator is the second copy of the bank-$80 step with the same
// steps: from every seed the two leave the same state bytes, A and flags,
// and take the same cycles (the same instructions; a reading that keeps r in
// A or stores $3B before $39 gives the same values in fewer cycles).
TEST_F(RandomTest, ByteGeneratorTakesTheStepsOfTheBankEightyCopy) {
  h.place(qel_listing::world_map_random);
  qel_test::add_routines(h, kBankEightyRows);
  const std::array<uint8_t, 4> seeds[] = {
      {0x55, 0xAA, 0x65, 0x37}, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x80, 0x00, 0x00},
      {0x01, 0x02, 0x03, 0x04}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0x40, 0xC0, 0x01},
  };
  for (const auto& seed : seeds) {
    SCOPED_TRACE(testing::Message() << std::hex << int(seed[0]) << "," << int(seed[1]) << "," << int(seed[2])
                                    << "," << int(seed[3]));
    h.on_start([&seed](CpuState& c) {
      set_byte_state(seed);
      c.a = 0x6C00;
      c.flag_v = 1;
    });
    const MachineOutcome bf = qel_test::run_both(h, kByte);
    const MachineOutcome copy = qel_test::run_both(h, kBankEightyStep);
    EXPECT_EQ(bf.cycles, copy.cycles);
    EXPECT_EQ(bf.a, copy.a);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bf.wram[0x38 + i], copy.wram[0x38 + i]) << "byte $" << std::hex << 0x38 + i;
    EXPECT_EQ(bf.flag_n, copy.flag_n);
    EXPECT_EQ(bf.flag_z, copy.flag_z);
    EXPECT_EQ(bf.flag_c, copy.flag_c);
    EXPECT_EQ(bf.flag_v, copy.flag_v);
    EXPECT_EQ(bf.flag_m, copy.flag_m);
    EXPECT_EQ(bf.s, copy.s);
  }
}

// The far entries return by RTL with the near entries' results.
TEST_F(RandomTest, FarEntriesReturnTheSameResults) {
  h.set_caller_bank(0x80);
  h.on_start([](CpuState& c) {
    set16(wram::Boot_Word38, 0xAA55);
    set16(wram::Boot_Word3A, 0x3765);
    set_word_state(0x05BB, 0x0D11);
    c.a = 0x7700;
  });
  const MachineOutcome b = qel_test::run_both(h, kByteFar, {.call_kind = kCallKindJsl});
  EXPECT_EQ(b.a, 0x773C);
  EXPECT_EQ(b.flag_c, 1);
  WordState wm{0x05BB, 0x0D11};
  const MachineOutcome w = qel_test::run_both(h, kWordFar, {.call_kind = kCallKindJsl});
  EXPECT_EQ(w.a, wm.next());
}

// The first 1,000 values of each generator from a table of seeds (the boot
// seeds, the boss's reseed, all zero, and others) equal the formula's.
TEST_F(RandomTest, ThousandValuesFromATableOfSeeds) {
  const Seed seeds[] = {
      {{0x55, 0xAA, 0x65, 0x37}, 0x1234, 0x1234}, {{0x00, 0x00, 0x00, 0x00}, 0x05BB, 0x0D11},
      {{0x01, 0x00, 0x00, 0x00}, 0x0000, 0x0000}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF},
      {{0x80, 0x40, 0x20, 0x10}, 0x8000, 0x0001}, {{0xDE, 0xAD, 0xBE, 0xEF}, 0xCAFE, 0xF00D},
  };
  for (const Seed& seed : seeds) {
    SCOPED_TRACE(testing::Message() << std::hex << "w4 " << seed.w4 << " w6 " << seed.w6);
    const MachineOutcome bytes = thousand(kByte, [&seed] { set_byte_state(seed.bytes); });
    ByteState bm{seed.bytes};
    int byte_mismatches = 0;
    for (int i = 0; i < 1000; ++i) {
      const uint16_t want = 0x5A00 | bm.next();
      if (long16(bytes, kLog + 2 * i) != want && byte_mismatches++ < 3) {
        ADD_FAILURE() << "byte call " << i + 1 << ": " << long16(bytes, kLog + 2 * i) << " != " << want;
      }
    }
    EXPECT_EQ(byte_mismatches, 0);

    const MachineOutcome words = thousand(kWord, [&seed] { set_word_state(seed.w4, seed.w6); });
    WordState wm{seed.w4, seed.w6};
    int word_mismatches = 0;
    for (int i = 0; i < 1000; ++i) {
      const uint16_t want = wm.next();
      if (long16(words, kLog + 2 * i) != want && word_mismatches++ < 3) {
        ADD_FAILURE() << "word call " << i + 1 << ": " << long16(words, kLog + 2 * i) << " != " << want;
      }
    }
    EXPECT_EQ(word_mismatches, 0);
  }
}

// An all-zero state stays zero, and every call returns 0.
TEST_F(RandomTest, AllZeroStaysZero) {
  const MachineOutcome bytes = thousand(kByte, [] { set_byte_state({0, 0, 0, 0}); });
  const MachineOutcome words = thousand(kWord, [] { set_word_state(0, 0); });
  for (int i = 0; i < 1000; i += 37) {
    EXPECT_EQ(long16(bytes, kLog + 2 * i), 0x5A00);
    EXPECT_EQ(long16(words, kLog + 2 * i), 0);
  }
  EXPECT_EQ(word(bytes, 0x38), 0);
  EXPECT_EQ(word(bytes, 0x3A), 0);
  EXPECT_EQ(word(words, 0x34), 0);
  EXPECT_EQ(word(words, 0x36), 0);
}

// Frame deadlines anywhere in either generator, near and far, end as the
// whole call does.
TEST_F(RandomTest, DeadlineCutsEndAsTheWholeCall) {
  const Fields seeds = [] {
    set16(wram::Boot_Word38, 0xAA55);
    set16(wram::Boot_Word3A, 0x3765);
    set_word_state(0x1234, 0x1234);
  };
  for (uint32_t entry : {kByte, kWord}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    cuts(entry, seeds, 900);
  }
  h.set_caller_bank(0x80);
  for (uint32_t entry : {kByteFar, kWordFar}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    h.on_start(start(seeds));
    expect_same_when_cut(h, entry, qel_test::offsets_every(24, 900), {.call_kind = kCallKindJsl});
  }
}

// Every routine of the random, orbit, hop, travel, glide and drift
// listings has its record in the game's dispatch table with its M0X0 body
// and no other.
TEST(MotionDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kMotionRoutines);
}

// The plain-named dispatcher of the word generator, called with 16-bit
// registers as a JSR from bank $BF would, runs the body: no instruction is
// interpreted, and the state steps once.
TEST_F(RandomTest, PlainNamedDispatcherRunsTheBody) {
  h.boot(kWord, kCallKindJsr);
  set_word_state(0x1234, 0x1234);
  qel_test::expect_near_call_runs_the_body(CODE_BFFA51);
  EXPECT_EQ(g_cpu.a, 0x107A);
  EXPECT_EQ(get16(wram::Boot_Word34), 0x107A);
}

}  // namespace
