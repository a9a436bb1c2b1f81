// The kit's transfers that may leave compiled code: computed calls and jumps
// over known targets, the interpreter for everything else, and RTI.
#include <gtest/gtest.h>

#include "runtime/recomp_stack.h"
#include "runtime/tests/sched_fixture.h"

namespace {

using qel_test::SchedTest;

uint32_t Known_M0X0(CpuState* st) {
  BODY("Known_M0X0", 0x809200);
  RUN(0x809200, 9);
  b.lda_imm(0x00C0);
  b.sta(b.dp(0x30));
  return b.rts(0x809205);
}

// JSR ($9100,X) with $9200 known; then RTS.
uint32_t CallsThroughTable_M0X0(CpuState* st) {
  BODY("CallsThroughTable_M0X0", 0x809000);
  RUN(0x809000, 8);
  CALL_JSR_COMPUTED(0x809000, b.table_target(0x9100), 0x809200);
  RUN(0x809003, 6);
  return b.rts(0x809003);
}

// JMP ($9100,X) with $9200 known.
uint32_t JumpsThroughTable_M0X0(CpuState* st) {
  BODY("JumpsThroughTable_M0X0", 0x809010);
  RUN(0x809010, 6);
  JUMP_COMPUTED(0x809010, b.table_target(0x9100), 0x809200);
}

// JML [$0040].
uint32_t JumpsThroughPointer_M0X0(CpuState* st) {
  BODY("JumpsThroughPointer_M0X0", 0x809020);
  RUN(0x809020, 6);
  JUMP_COMPUTED(0x809020, b.indirect_long_target(0x0040), 0x809200);
}

class BodyKitTransferTest : public SchedTest {
 protected:
  void SetUp() override {
    SchedTest::SetUp();
    h.place(R"(org $80:9100
               dw $9200, $9300
               org $80:9200
               LDA #$00C0
               STA $30
               RTS
               org $80:9300
               LDA #$00D0
               STA $30
               RTS)");
    h.add_routine(0x809000, CallsThroughTable_M0X0);
    h.add_routine(0x809010, JumpsThroughTable_M0X0);
    h.add_routine(0x809020, JumpsThroughPointer_M0X0);
    h.add_routine(0x809200, Known_M0X0);
  }
  // Calls a body as a JSR from $80:8000 would.
  uint32_t call(RecompBody body) {
    push_return(0x808002, kCallKindJsr);
    g_cpu.call_kind = kCallKindJsr;
    g_cpu.pb = 0x80;
    return body(&g_cpu);
  }
};

TEST_F(BodyKitTransferTest, ComputedCallsAndJumpsRunKnownBodiesAndInterpretTheRest) {
  struct Case {
    RecompBody body;
    uint16_t x;           // table index
    uint32_t pointer;     // for JML [$0040]
    uint64_t tier_hits;   // 1 when the target was interpreted
  };
  const Case cases[] = {
      {CallsThroughTable_M0X0, 0, 0, 0},        {CallsThroughTable_M0X0, 2, 0, 1},
      {JumpsThroughTable_M0X0, 0, 0, 0},        {JumpsThroughTable_M0X0, 2, 0, 1},
      {JumpsThroughPointer_M0X0, 0, 0x809200, 0}, {JumpsThroughPointer_M0X0, 0, 0x809300, 1},
  };
  for (const Case& c : cases) {
    boot();
    g_cpu.x = c.x;
    g_ram[0x40] = static_cast<uint8_t>(c.pointer);
    g_ram[0x41] = static_cast<uint8_t>(c.pointer >> 8);
    g_ram[0x42] = static_cast<uint8_t>(c.pointer >> 16);
    const bool second = c.x == 2 || c.pointer == 0x809300;
    SCOPED_TRACE(testing::Message() << "x=" << c.x << " pointer=" << std::hex << c.pointer);
    EXPECT_EQ(call(c.body), 0u);
    EXPECT_EQ(g_ram[0x30], second ? 0xD0 : 0xC0);
    EXPECT_EQ(g_cpu.s, 0x01FF);  // back at the caller's stack
    EXPECT_EQ(interp_tier_hit_count(), c.tier_hits);
    EXPECT_EQ(g_recomp_stack_top, 0);
  }
}

uint32_t Irq_M1X1(CpuState* st) {
  BODY("Irq_M1X1", 0x00A990);
  RUN(0x00A990, 9);
  b.sei();
  return b.rti();
}

// RTI takes P (m and x too) and drops the return address: 3 bytes in
// emulation mode, 4 with the program bank in native mode.
TEST_F(BodyKitTransferTest, RtiPullsStatusAndDropsTheReturnAddress) {
  for (const bool emulation : {true, false}) {
    SCOPED_TRACE(emulation);
    boot();
    g_cpu.flag_e = emulation ? 1 : 0;
    g_cpu.flag_m = g_cpu.flag_x = 1;
    g_cpu.s = 0x01F0;
    g_ram[0x01F1] = emulation ? 0x30 : 0x01;  // P: in native mode m = x = 0 and C
    g_cpu.call_kind = 0;
    EXPECT_EQ(Irq_M1X1(&g_cpu), 0u);
    EXPECT_EQ(g_cpu.s, emulation ? 0x01F3 : 0x01F4);
    EXPECT_EQ(g_cpu.flag_m, emulation ? 1 : 0);
    EXPECT_EQ(g_cpu.flag_c, emulation ? 0 : 1);
    EXPECT_EQ(g_cpu.flag_i, 0);  // from the pulled P, not the SEI
  }
}

}  // namespace
