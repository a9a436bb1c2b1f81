// The interrupt entries and the bank-$00 boot routines, each against the
// interpreter running its listing, with the edge cases of their
// interfaces.
#include <gtest/gtest.h>

#include "game/boot/boot_interrupts.bodies.h"
#include "game/boot/boot_interrupts.image.h"
#include "game/boot/boot_nmi_entry.bodies.h"
#include "game/boot/boot_nmi_entry.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/boot_image.h"
#include "game/tests/fixture_names.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/declared_changes.h"
#include "testsupport/test_env.h"
#include "testsupport/varied_entry.h"

namespace {

using namespace qel_test::fixture_names;

constexpr RecompBody kNmiBodies[4] = {I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1};
constexpr RecompBody kIrqBodies[4] = {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1};

void set_mode(CpuState& c, int mode) {
  c.flag_m = (mode >> 1) & 1;
  c.flag_x = mode & 1;
  if (c.flag_x) {
    c.x &= 0xFF;
    c.y &= 0xFF;
  }
  cpu_mirrors_to_p(&c);
}

// ---- NMI -------------------------------------------------------------------

int s_continuation_mode = -1;
uint8_t s_continuation_pb = 0;
uint32_t fake_continuation(CpuState* st, int mode) {
  s_continuation_mode = mode;
  s_continuation_pb = st->pb;
  return 0;
}
uint32_t Continuation_M0X0(CpuState* st) { return fake_continuation(st, 0); }
uint32_t Continuation_M0X1(CpuState* st) { return fake_continuation(st, 1); }
uint32_t Continuation_M1X0(CpuState* st) { return fake_continuation(st, 2); }
uint32_t Continuation_M1X1(CpuState* st) { return fake_continuation(st, 3); }

TEST(InterruptEntries, NmiContinuesInTheMatchingContinuationWithBank80) {
  DiffHarness h;
  h.add_routine(0x00A968, I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1);
  h.add_routine(0x80A96C, Continuation_M0X0, Continuation_M0X1, Continuation_M1X0, Continuation_M1X1);
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    h.on_start([mode](CpuState& c) { set_mode(c, mode); });
    h.boot(0x00A968, kCallKindOther);
    g_cpu.pb = 0x00;
    s_continuation_mode = -1;
    const uint16_t s = g_cpu.s;
    EXPECT_EQ(kNmiBodies[mode](&g_cpu), 0u);
    EXPECT_EQ(s_continuation_mode, mode);
    EXPECT_EQ(s_continuation_pb, 0x80);
    EXPECT_EQ(g_cpu.s, s);  // the entry itself pushes nothing
    EXPECT_EQ(g_cpu.cycles, 4u);
  }
}

// JML $80:A96C into a continuation without a body, in every mode: the same
// machine as the interpreter running the jump.
TEST(InterruptEntries, NmiEntryMatchesTheInterpreterInEveryMode) {
  DiffHarness h;
  h.place(qel_listing::boot_interrupts);
  h.place(R"(org $80:A96C      // the bank-$80 entry, as far as the test needs it
             PHP; SEP #$30; LDA #$5A; STA $7E:0100; PHB; PLA; STA $7E:0101; PLP; RTL)");
  h.add_routine(0x00A968, I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1);
  h.set_caller_bank(0x00);
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    h.on_start([mode](CpuState& c) { set_mode(c, mode); });
    const MachineOutcome interpreted = h.run(0x00A968, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl});
    const MachineOutcome compiled = h.run(0x00A968, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    // The interrupted code's data bank goes on unchanged, and the stand-in
    // notes it: an input of the case.
    qel_test::expect_same_when_entry_varied(h, 0x00A968, compiled,
                                            {.call_kind = kCallKindJsl, .entry_inputs = qel_test::kVaryDataBank});
    EXPECT_EQ(compiled.wram[0x0100], 0x5A);
    // The jump itself changes nothing: only the stand-in's two notes.
    qel_test::expect_declared_changes(h, 0x00A968, {.results = {qel_test::wram_cells(0x0100)}},
                                      {.call_kind = kCallKindJsl, .entry_inputs = qel_test::kVaryDataBank});
  }
}

// The NMI vector routine with the game's bank-$80 entry itself behind it:
// in every mode of the interrupted code, A, X and Y go on the stack as 16-bit
// words (six bytes), the NMI flag is read away, the screen is forced blank,
// and the rest of the handler at $80:A97D (a stand-in here that records the
// stack and the three words, then pulls them and returns) starts with a
// 16-bit accumulator, in bank $80.
TEST(InterruptEntries, NmiRunsTheRealEntryIntoTheHandlerInEveryMode) {
  static const qel_test::RoutineRow kNmiEntryRows[] = {
#include "game/boot/boot_nmi_entry.routine_rows.inc"
  };
  DiffHarness h;
  h.place(qel_listing::boot_interrupts);
  qel_test::place_listings(h, {&qel_listing::boot_nmi_entry}, kNmiEntryRows);
  h.place(R"(org $80:A97D
             TSC; STA $7E:0100; PHB; SEP #$20; PLA; STA $7E:0108; REP #$20
             PLA; STA $7E:0102; PLA; STA $7E:0104; PLA; STA $7E:0106; RTL)");
  h.add_routine(0x00A968, I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1);
  h.set_caller_bank(0x00);
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    uint16_t s_at_entry = 0;
    h.on_start([mode, &s_at_entry](CpuState& c) {
      c.a = 0xA1B2;
      c.x = 0x00C3;
      c.y = 0x00D4;
      set_mode(c, mode);
      s_at_entry = c.s;
    });
    const MachineOutcome interpreted = h.run(0x00A968, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl});
    const MachineOutcome compiled = h.run(0x00A968, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    qel_test::expect_same_when_entry_varied(h, 0x00A968, compiled, {.call_kind = kCallKindJsl});
    const auto w = [&](uint32_t a) { return static_cast<uint16_t>(compiled.wram[a] | compiled.wram[a + 1] << 8); };
    EXPECT_EQ(w(0x0106), 0xA1B2);  // the whole accumulator, B too
    EXPECT_EQ(w(0x0104), 0x00C3);
    EXPECT_EQ(w(0x0102), 0x00D4);
    EXPECT_EQ(w(0x0100), static_cast<uint16_t>(s_at_entry - 3 - 6));  // the call's return address, then six bytes
    EXPECT_EQ(compiled.wram[0x0108], 0x80);
    EXPECT_EQ(qel_test::writes_to(compiled, 0x2100), (std::vector<uint8_t>{0x8F}));
    // Only the three words pushed (stack), the forced blank in INIDISP and
    // the stand-in's notes.
    qel_test::expect_declared_changes(h, 0x00A968, {.results = {qel_test::wram_cells(0x0100, 9)}, .io = {0x2100}},
                                      {.call_kind = kCallKindJsl});
  }
}

// ---- IRQ -------------------------------------------------------------------

struct IrqResult {
  uint16_t s;
  uint8_t p;
  uint8_t e;
  uint64_t cycles;
};

// Pushes an interrupt frame as the console does (program bank only in native
// mode), then runs the IRQ entry through its body or the interpreter.
IrqResult take_irq(DiffHarness& h, int mode, bool emulation, uint8_t pulled_p, bool interpreted) {
  h.on_start([](CpuState& c) { c.flag_i = 1; });
  h.boot(0x00A990, kCallKindOther);
  g_cpu.flag_e = emulation ? 1 : 0;
  set_mode(g_cpu, emulation ? 3 : mode);
  g_cpu.s = 0x01F0;
  if (!emulation) cpu_write8(&g_cpu, 0, g_cpu.s--, 0x80);
  cpu_write8(&g_cpu, 0, g_cpu.s--, 0xC1);
  cpu_write8(&g_cpu, 0, g_cpu.s--, 0xE2);
  cpu_write8(&g_cpu, 0, g_cpu.s--, pulled_p);
  g_cpu.cycles = 0;
  if (interpreted) {
    interp_bridge_run_interrupt(&g_cpu, 0x00A990);
  } else {
    g_cpu.pb = 0x00;
    EXPECT_EQ(kIrqBodies[emulation ? 3 : mode](&g_cpu), 0u);
  }
  cpu_mirrors_to_p(&g_cpu);
  return {g_cpu.s, g_cpu.p, g_cpu.flag_e, g_cpu.cycles};
}

TEST(InterruptEntries, IrqReturnsWithTheStackedStatusAndDropsFourBytesInNativeMode) {
  DiffHarness h;
  h.place(qel_listing::boot_interrupts);
  for (int mode = 0; mode < 4; ++mode) {
    for (uint8_t p : {uint8_t{0x00}, uint8_t{0x30}, uint8_t{0xC3}}) {
      SCOPED_TRACE(testing::Message() << mode << " " << int(p));
      const IrqResult body = take_irq(h, mode, false, p, false);
      const IrqResult interp = take_irq(h, mode, false, p, true);
      EXPECT_EQ(body.s, 0x01EC + 4);  // four bytes were pushed below $01F0
      EXPECT_EQ(body.p, p);           // all flags from the stack, m and x included
      EXPECT_EQ(body.cycles, 9u);
      EXPECT_EQ(body.s, interp.s);
      EXPECT_EQ(body.p, interp.p);
      EXPECT_EQ(body.cycles, interp.cycles);
    }
  }
}

// In emulation mode the body pulls only P and the two return bytes; the
// interpreter's RTI always pulls a program bank too, so this case is checked
// on the body alone.
TEST(InterruptEntries, IrqDropsThreeBytesInEmulationMode) {
  DiffHarness h;
  h.place(qel_listing::boot_interrupts);
  const IrqResult r = take_irq(h, 3, true, 0x00, false);
  EXPECT_EQ(r.s, 0x01ED + 3);  // three bytes were pushed below $01F0
  EXPECT_EQ(r.e, 1);
  EXPECT_EQ(r.p & 0x30, 0x30);  // emulation keeps 8-bit registers
  EXPECT_EQ(r.cycles, 9u);
}

// ---- the bank-$00 boot routines --------------------------------------------

class BootRoutinesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    boot_test::place_boot_image(h);
    boot_test::add_bank00_bodies(h);
    h.set_caller_bank(0x00);
  }
};

TEST_F(BootRoutinesTest, RegisterInitialisationCallsTheLongRoutine) {
  const MachineOutcome o = boot_test::run_both(h, 0x00A8AD, {}, false);
  EXPECT_EQ(o.bbus_writes.front(), (qel_test::RegisterWrite{0x2100, 0x8F}));
}

TEST_F(BootRoutinesTest, VideoMemoryClearFillsEveryWordWithTheFillByte) {
  const MachineOutcome o = boot_test::run_both(h, 0x00A8B4, {}, false);
  for (uint32_t w = 0; w < 0x8000; w += 0x0FFF) EXPECT_EQ(o.vram[w], boot_test::kVramFill * 0x0101) << w;
  EXPECT_EQ(o.vram[0x7FFF], boot_test::kVramFill * 0x0101);
  EXPECT_EQ(o.a, 0x1801);
  EXPECT_EQ(o.flag_m, 0);
}

TEST_F(BootRoutinesTest, Bank7FFillLeavesBank7EAlone) {
  h.on_start([](CpuState&) {
    for (uint32_t a = 0; a < 0x20000; ++a) g_ram[a] = 0x66;
  });
  const MachineOutcome o = boot_test::run_both(h, 0x00A912, {}, false);
  EXPECT_EQ(o.wram[0x10000], boot_test::kWramFill);
  EXPECT_EQ(o.wram[0x1FFFF], boot_test::kWramFill);
  EXPECT_EQ(o.wram[0x3000], 0x66);
  EXPECT_EQ(o.a, 0x0001);
}

// A map of one row of one byte; a map of 3 bytes x 2 rows.
TEST_F(BootRoutinesTest, ByteMapGoesToTheLowBytesRowsApart) {
  h.place(R"(org $C3:0000
             db $01, $01, $77
             org $C3:0100
             db $03, $02, $01, $02, $03, $04, $05, $06)");
  struct Case {
    uint16_t source;
    uint16_t first_word;
    uint16_t rows;
    uint16_t y;
  };
  for (const Case& c : {Case{0x0000, 0x1234, 1, 3}, Case{0x0100, 0x1000, 2, 8}}) {
    SCOPED_TRACE(c.source);
    h.on_start([c](CpuState& st) {
      st.a = c.source;
      st.x = 0x00C3;
      qel_test::set_wram16(0x7E004C, c.first_word);
      g_vexa->ppu->mem.vram[c.first_word] = 0xAB00;
    });
    const MachineOutcome o = boot_test::run_both(h, 0x00C0B4, {}, false);
    EXPECT_EQ(o.wram[0x4C] | o.wram[0x4D] << 8, c.first_word + 0x80 * c.rows);
    EXPECT_EQ(o.y, c.y);
    EXPECT_EQ(o.x, 0);
    EXPECT_EQ(o.bbus_writes.back(), (qel_test::RegisterWrite{0x2115, 0x80}));
    if (c.rows == 1) {
      EXPECT_EQ(o.vram[0x1234], 0xAB77);  // the high byte is kept
    } else {
      const uint16_t expected[2][3] = {{1, 2, 3}, {4, 5, 6}};
      for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(o.vram[0x1000 + 0x80 * r + i] & 0xFF, expected[r][i]);
      }
    }
  }
}

TEST_F(BootRoutinesTest, VideoMemoryFillCoversTheThousandWordsFromA) {
  h.on_start([](CpuState& c) {
    c.a = 0x7C00;
    for (uint32_t w = 0x7800; w < 0x8000; ++w) g_vexa->ppu->mem.vram[w] = 0xFFFF;
    cpu_write8(&c, 0, 0x2115, 0x80);  // as the register initialisation leaves it
  });
  const MachineOutcome o = boot_test::run_both(h, 0x00C1E4, {}, false);
  EXPECT_EQ(o.vram[0x7BFF], 0xFFFF);
  for (uint32_t w = 0x7C00; w < 0x8000; ++w) ASSERT_EQ(o.vram[w], 0x0000) << w;
  EXPECT_EQ(o.a, 0x1801);
}

// A deadline inside a routine yields at one of its run addresses and the
// interpreter finishes it the same way.
TEST_F(BootRoutinesTest, DeadlinesInsideTheByteMapLoopResumeExactly) {
  h.place("org $C3:0100\ndb $03, $02, $01, $02, $03, $04, $05, $06");
  h.on_start([](CpuState& c) {
    c.a = 0x0100;
    c.x = 0x00C3;
    qel_test::set_wram16(0x7E004C, 0x1000);
  });
  boot_test::expect_each_cut_yields(h, 0x00C0B4, {0u, 40u * 8, 58u * 8, 80u * 8, 102u * 8, 160u * 8, 200u * 8});
}

}  // namespace
