// End to end: a small routine (two runs, a JSR to a stub and a computed
// jump) placed in a synthetic image, run interpreted by the scheduler and
// through hand-written bodies, must leave the same machine behind; a frame
// deadline inside the routine yields at the right run address and the next
// frames finish it with the same end state.
#include <gtest/gtest.h>

#include "runtime/body_kit.h"
#include "runtime/interp_bridge.h"
#include "testsupport/diff_harness.h"

namespace {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;

constexpr uint32_t kRoutine = 0x809000;
constexpr uint32_t kStub = 0x809100;
constexpr uint32_t kTargetA = 0x809040;  // has a body
constexpr uint32_t kTargetB = 0x809060;  // interpreted in both ways
constexpr uint32_t kRun0Cycles = 34;
constexpr uint32_t kRun1Cycles = 21;
constexpr uint32_t kStubCycles = 13;

const char* const kSource = R"(
    org $80:9000
    LDA #$1234          // run 0
    STA $10
    LDA #$0400
    STA $2116           // VRAM word address
    LDA $10
    STA $2118           // VRAM data, one word
    LDX $12             // the jump index, 0 or 2
    JSR $9100
    assert $80:9015
    LDA $14             // run 1
    CLC
    ADC #$0001
    STA $7E:2000
    JMP ($9080,X)

    org $80:9040        // target A
    LDA #$00AA
    STA $16
    SEP #$20
    LDA #$55
    STA $2140           // audio port
    STA $2122           // CGRAM data, twice
    STA $2122
    REP #$20
    RTS

    org $80:9060        // target B: no body anywhere
    LDA #$00BB
    STA $16
    RTS

    org $80:9080
    dw $9040, $9060

    org $80:9100        // the stub
    INC $14
    RTS
)";

uint32_t Stub_M0X0(CpuState* st) {
  BODY("Stub_M0X0", kStub);
  RUN(kStub, kStubCycles);
  b.inc(b.dp(0x14));
  return b.rts(0x809102);
}

uint32_t TargetA_M0X0(CpuState* st) {
  BODY("TargetA_M0X0", kTargetA);
  RUN(kTargetA, 33);
  b.lda_imm(0x00AA);
  b.sta(b.dp(0x16));
  b.sep(0x20);
  b.lda_imm(0x55);
  b.sta(b.abs(0x2140));
  b.sta(b.abs(0x2122));
  b.sta(b.abs(0x2122));
  b.rep(0x20);
  return b.rts(0x809054);
}

uint32_t Routine_M0X0(CpuState* st) {
  BODY("Routine_M0X0", kRoutine);
  RUN(kRoutine, kRun0Cycles);
  b.lda_imm(0x1234);
  b.sta(b.dp(0x10));
  b.lda_imm(0x0400);
  b.sta(b.abs(0x2116));
  b.lda(b.dp(0x10));
  b.sta(b.abs(0x2118));
  b.ldx(b.dp(0x12));
  CALL_JSR(0x809012, 0x9100);
  RUN(0x809015, kRun1Cycles);
  b.lda(b.dp(0x14));
  b.clc();
  b.adc_imm(0x0001);
  b.sta(b.lng(0x7E2000));
  JUMP_COMPUTED(0x80901F, b.table_target(0x9080), kTargetA);  // only A was known
}

class SchedDiffTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  DiffHarness h;

  void SetUp() override {
    h.place(kSource);
    h.add_routine(kRoutine, Routine_M0X0);
    h.add_routine(kStub, Stub_M0X0);
    h.add_routine(kTargetA, TargetA_M0X0);
    const uint16_t index = GetParam();
    h.on_start([index](CpuState& c) {
      c.x = 0x5A5A;
      c.y = 0x0101;
      g_ram[0x12] = static_cast<uint8_t>(index);
      g_ram[0x14] = 0x41;
    });
  }
};

TEST_P(SchedDiffTest, BodyAndInterpreterLeaveTheSameMachine) {
  const MachineOutcome interpreted = h.run(kRoutine, {.way = RunWay::Interpreted});
  const MachineOutcome compiled = h.run(kRoutine, {.way = RunWay::Body});
  ASSERT_TRUE(interpreted.finished);
  ASSERT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");

  // The routine did its work: stack balanced, WRAM, VRAM, CGRAM and the port.
  EXPECT_EQ(compiled.s, 0x01FF);
  EXPECT_EQ(compiled.wram[0x14], 0x42);  // the stub ran once
  EXPECT_EQ(compiled.wram[0x2000], 0x43);
  EXPECT_EQ(compiled.wram[0x16], GetParam() == 0 ? 0xAA : 0xBB);
  EXPECT_EQ(compiled.vram[0x0400], 0x1234);
  EXPECT_FALSE(compiled.bbus_writes.empty());
  // Both ways went through the caller's JSR and WAI (6 + 3 cycles).
  const uint64_t target_cycles = GetParam() == 0 ? 33 : 13;
  EXPECT_EQ(compiled.cycles, 9 + kRun0Cycles + kStubCycles + kRun1Cycles + target_cycles);
  // The body way ran the routine's body: the interpreter stepped only the
  // caller (JSR, WAI) and, for index 2, target B (three instructions).
  EXPECT_EQ(compiled.interpreted_instructions, GetParam() == 0 ? 2u : 5u);
  EXPECT_GT(interpreted.interpreted_instructions, compiled.interpreted_instructions + 10);
}

// A deadline placed inside the routine: the frame yields at the address where
// the body stopped, and the following frame finishes the routine in the
// interpreter with the same end state.
TEST_P(SchedDiffTest, DeadlineInsideTheRoutineYieldsAndTheNextFrameFinishesIt) {
  const MachineOutcome whole = h.run(kRoutine, {.way = RunWay::Interpreted});
  const uint64_t entry = h.entry_clock(kRoutine);
  ASSERT_GT(entry, 0u);
  struct Case {
    uint64_t deadline;
    uint32_t yield_at;
  };
  const Case cases[] = {
      {entry, kRoutine},                         // reached at the routine's own entry
      {entry + kRun0Cycles * 8, kStub},          // reached when the stub starts
      {entry + kRun0Cycles * 8 + 1, 0x809015},   // reached at the routine's second run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deadline - entry);
    const MachineOutcome sliced = h.run(kRoutine, {.way = RunWay::Body, .deadline = c.deadline});
    ASSERT_FALSE(sliced.yields.empty());
    EXPECT_EQ(sliced.yields.front(), c.yield_at);
    EXPECT_TRUE(sliced.finished);
    EXPECT_GE(sliced.frames, 2);
    EXPECT_EQ(qel_test::outcome_diff(whole, sliced), "");
  }
}

INSTANTIATE_TEST_SUITE_P(JumpIndex, SchedDiffTest, ::testing::Values(0, 2));

}  // namespace
