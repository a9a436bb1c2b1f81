// Hand-written bodies run through the kit: prologue, runs and clocks, calls,
// returns with the resolution cascade, tail transfers and deadline yields.
#include "runtime/body_kit.h"

#include <gtest/gtest.h>

#include "runtime/rtl.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::wram16;

// A few instructions in bank $80:
//   $80:9000  LDA #$1234 ; STA $10 ; LDX #$0002 ; INX ; STX $7E:2000   (one run)
//   $80:900E  SEP #$20 ; LDA #$FF ; CLC ; ADC #$02 ; REP #$20 ; RTS    (second run)
uint32_t Tiny_M0X0(CpuState* st) {
  BODY("Tiny_M0X0", 0x809000);
  RUN(0x809000, 16);
  b.lda_imm(0x1234);
  b.sta(b.dp(0x10));
  b.ldx_imm(0x0002);
  b.inx();
  b.stx(b.lng(0x7E2000));
  RUN(0x80900E, 17);
  b.sep(0x20);
  b.lda_imm(0xFF);
  b.clc();
  b.adc_imm(0x02);
  b.rep(0x20);
  return b.rts(0x809019);
}

class BodyKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::native_cpu();
    g_cpu.pb = 0x80;
  }

  // Calls a body as a JSR from $80:8000 would: return address pushed, kind 2.
  uint32_t call_as_jsr(RecompBody body) {
    g_cpu.s = 0x01FF;
    g_ram[0x01FF] = 0x80;
    g_ram[0x01FE] = 0x02;
    g_cpu.s = 0x01FD;
    g_cpu.call_kind = kCallKindJsr;
    return body(&g_cpu);
  }
};

TEST_F(BodyKitTest, TinyBodyRunsWithItsClocks) {
  g_memsel = 1;
  EXPECT_EQ(call_as_jsr(Tiny_M0X0), 0u);
  EXPECT_EQ(wram16(0x7E0010), 0x1234);
  EXPECT_EQ(wram16(0x7E2000), 0x0003);
  EXPECT_EQ(g_cpu.a, 0x1201);  // 8-bit add kept the high byte
  EXPECT_EQ(g_cpu.flag_c, 1);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_cpu.cycles, 33u);
  EXPECT_EQ(g_cpu.master_clock, 33u * 6);  // fast ROM in bank $80
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(BodyKitTest, SlowRateWithoutMemselAndDirectPagePenalty) {
  g_memsel = 0;
  g_cpu.d = 0x0001;  // low byte not zero: +1 cycle for the dp store
  EXPECT_EQ(call_as_jsr(Tiny_M0X0), 0u);
  EXPECT_EQ(wram16(0x7E0011), 0x1234);
  EXPECT_EQ(g_cpu.cycles, 34u);
  EXPECT_EQ(g_cpu.master_clock, 34u * 8);
}

// A child that drops its own return address (PLA) and returns with RTS:
// the RTS lands on the parent's return address, so the parent returns too.
uint32_t DropsReturn_M0X0(CpuState* st) {
  BODY("DropsReturn_M0X0", 0x80A000);
  RUN(0x80A000, 5);
  b.pla();
  return b.rts(0x80A001);
}
uint32_t Parent_M0X0(CpuState* st) {
  BODY("Parent_M0X0", 0x80B000);
  RUN(0x80B000, 6);
  CALL_JSR(0x80B000, 0xA000);
  // Never reached: the child's return unwound this level.
  RUN(0x80B003, 2);
  b.lda_imm(0xBAD0);
  return b.rts(0x80B006);
}

// A child that asks to unwind three levels.
uint32_t Unwinds3_M0X0(CpuState* st) {
  BODY("Unwinds3_M0X0", 0x80C000);
  return b.leave(3);
}
uint32_t CallsUnwinder_M0X0(CpuState* st) {
  BODY("CallsUnwinder_M0X0", 0x80C100);
  RUN(0x80C100, 6);
  CALL_JSR(0x80C100, 0xC000);
  return b.rts(0x80C103);
}

// Falls into another routine by JMP: the target returns to our caller.
uint32_t TailTarget_M0X0(CpuState* st) {
  BODY("TailTarget_M0X0", 0x80D100);
  RUN(0x80D100, 8);
  b.lda_imm(0x5555);
  return b.rts(0x80D103);
}
uint32_t TailSource_M0X0(CpuState* st) {
  BODY("TailSource_M0X0", 0x80D000);
  RUN(0x80D000, 3);
  TAIL(0x80D100);
}

const RecompDispatchEntry kTable[] = {
    {0x809000, {Tiny_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80A000, {DropsReturn_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80B000, {Parent_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80C000, {Unwinds3_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80C100, {CallsUnwinder_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80D000, {TailSource_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x80D100, {TailTarget_M0X0, nullptr, nullptr, nullptr}, 0},
};

TEST_F(BodyKitTest, DroppedReturnAddressMakesTheParentReturn) {
  recomp_dispatch_set_view({kTable, std::size(kTable)});
  EXPECT_EQ(call_as_jsr(Parent_M0X0), 0u);
  EXPECT_NE(g_cpu.a, 0xBAD0);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(BodyKitTest, CallResultThreeMakesTheCallerReturnTwo) {
  recomp_dispatch_set_view({kTable, std::size(kTable)});
  EXPECT_EQ(call_as_jsr(CallsUnwinder_M0X0), 2u);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(BodyKitTest, TailTransferReturnsToTheOriginalCaller) {
  recomp_dispatch_set_view({kTable, std::size(kTable)});
  EXPECT_EQ(call_as_jsr(TailSource_M0X0), 0u);
  EXPECT_EQ(g_cpu.a, 0x5555);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_cpu.cycles, 11u);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(BodyKitTest, CallPushesTheReturnAddressAndFindsTheCalleeThroughTheTable) {
  recomp_dispatch_set_view({kTable, std::size(kTable)});
  // A JSL from $80:8000 to the tail source lands with bank $80 and the RTS
  // inside the tail target pulls the JSR-sized frame: use JSR callers only.
  g_cpu.s = 0x01FF;
  g_cpu.call_kind = 0;
  ::kit::Body b(&g_cpu, "Harness", 0x80F000);
  ASSERT_EQ(b.enter(), 0u);
  ::kit::SiteCache cache;
  EXPECT_EQ(b.jsr(0x80F000, 0xD100, &cache), 0u);
  EXPECT_EQ(g_cpu.a, 0x5555);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_ram[0x01FF], 0xF0);  // return address $F002 pushed high byte first
  EXPECT_EQ(g_ram[0x01FE], 0x02);
  b.leave(0);
}

TEST_F(BodyKitTest, DeadlineInsideTheBodyYieldsAtTheRunAddress) {
  lle_scheduler_count = 1;
  lle_bounce_depth = 1;
  g_memsel = 1;
  interp_bridge_set_master_deadline(16 * 6);  // the first run ends exactly at the deadline
  EXPECT_EQ(call_as_jsr(Tiny_M0X0), kYieldUnwind);
  EXPECT_EQ(lle_yield_pending, 1);
  EXPECT_EQ(lle_yield_resume_pc, 0x80900Eu);
  EXPECT_EQ(g_cpu.cycles, 16u);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(wram16(0x7E2000), 0x0003);  // the first run completed
}

TEST_F(BodyKitTest, DeadlineAlreadyPassedYieldsAtTheRoutineEntry) {
  lle_scheduler_count = 1;
  lle_bounce_depth = 1;
  g_cpu.master_clock = 1000;
  interp_bridge_set_master_deadline(500);
  EXPECT_EQ(call_as_jsr(Tiny_M0X0), kYieldUnwind);
  EXPECT_EQ(lle_yield_resume_pc, 0x809000u);
  EXPECT_EQ(g_cpu.cycles, 0u);
}

TEST_F(BodyKitTest, StackWidthTransfersAndFlagMirrors) {
  ::kit::Body b(&g_cpu, "Ops", 0x808000);
  g_cpu.s = 0x01FF;
  b.lda_imm(0xA1B2);
  b.pha();
  b.sep(0x30);
  EXPECT_EQ(g_cpu.flag_m, 1);
  EXPECT_EQ(g_cpu.flag_x, 1);
  b.ldx_imm(0x1234);
  EXPECT_EQ(g_cpu.x, 0x34);
  b.pla();  // 8-bit: pulls $B2
  EXPECT_EQ(g_cpu.a, 0xA1B2);
  b.xba();
  EXPECT_EQ(g_cpu.a, 0xB2A1);
  EXPECT_EQ(g_cpu.flag_n, 1);  // N from the new low byte $A1
  b.php();
  b.rep(0x30);
  b.plp();
  EXPECT_EQ(g_cpu.flag_m, 1);
  EXPECT_EQ(g_cpu.s, 0x01FE);
  b.sec();
  b.xce();  // into emulation mode
  EXPECT_EQ(g_cpu.flag_e, 1);
  EXPECT_EQ(g_cpu.flag_c, 0);
  b.ldy_imm(0x12);
  b.clc();
  b.xce();
  b.rep(0x10);
  b.ldy_imm(0xBEEF);
  b.sep(0x10);
  EXPECT_EQ(g_cpu.y, 0x00EF);  // index high bytes clear with x set
}

// REP and SEP change the flags they name and no other; PHP packs what they
// left; in emulation mode m and x stay set.
TEST_F(BodyKitTest, RepAndSepChangeOnlyTheFlagsTheyName) {
  ::kit::Body b(&g_cpu, "Flags", 0x808000);
  g_cpu.s = 0x01FF;
  auto pushed_p = [&b] {
    b.php();
    return g_ram[++g_cpu.s];
  };
  for (int i = 0; i < 8; ++i) {
    const uint8_t bit = static_cast<uint8_t>(1 << i);
    SCOPED_TRACE(bit);
    b.sep(0xFF);
    b.rep(bit);
    EXPECT_EQ(pushed_p(), static_cast<uint8_t>(~bit));
    b.rep(0xFF);
    b.sep(bit);
    EXPECT_EQ(pushed_p(), bit);
  }
  b.sep(0x10);
  b.rep(0x10);
  b.ldx_imm(0xBEEF);
  b.sep(0x10);
  EXPECT_EQ(g_cpu.x, 0x00EF);
  b.sec();
  b.xce();
  b.rep(0x31);
  EXPECT_EQ(g_cpu.flag_m, 1);
  EXPECT_EQ(g_cpu.flag_x, 1);
  EXPECT_EQ(g_cpu.flag_c, 0);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(pushed_p() & 0x31, 0x30);
}

TEST_F(BodyKitTest, IndexedAddressesCarryIntoTheBank) {
  ::kit::Body b(&g_cpu, "Ea", 0x808000);
  g_cpu.db = 0x7E;
  g_cpu.x = 1;
  const ::kit::Ea e = b.absx(0xFFFF);
  EXPECT_EQ(e.bank, 0x7F);
  EXPECT_EQ(e.addr, 0x0000);
  g_cpu.d = 0xFFF0;
  const ::kit::Bank0Ea d = b.dpx(0x20);
  EXPECT_EQ(d.bank, 0);
  EXPECT_EQ(d.addr, 0x0011);
  g_cpu.d = 0;
  g_ram[0x40] = 0x00;
  g_ram[0x41] = 0x80;
  g_ram[0x42] = 0x7F;
  g_cpu.y = 0x8000;
  const ::kit::Ea l = b.indly(0x40);
  EXPECT_EQ(l.bank, 0x80);
  EXPECT_EQ(l.addr, 0x0000);
}

// A word whose low byte is the last of a bank: its high byte is the first
// byte of the next bank for every data address (24 bits, as the interpreter
// addresses it).
TEST_F(BodyKitTest, WordsAtTheEndOfABankReachIntoTheNextBank) {
  ::kit::Body b(&g_cpu, "Ea", 0x808000);
  g_ram[0xFFFF] = 0x34;
  g_ram[0x10000] = 0x12;
  g_ram[0x0000] = 0x56;
  g_cpu.db = 0x7E;
  g_cpu.y = 0xFFFF;
  b.lda(b.absy(0x0000));
  EXPECT_EQ(g_cpu.a, 0x1234);
  b.lda(b.lng(0x7EFFFF));
  EXPECT_EQ(g_cpu.a, 0x1234);
  b.lda_imm(0xBEEF);
  b.sta(b.abs(0xFFFF));
  EXPECT_EQ(g_ram[0xFFFF], 0xEF);
  EXPECT_EQ(g_ram[0x10000], 0xBE);
  EXPECT_EQ(g_ram[0x0000], 0x56);
}

TEST_F(BodyKitTest, BlockMoveStepsUntilTheCountRunsOut) {
  ::kit::Body b(&g_cpu, "Mvn", 0x808000);
  for (int i = 0; i < 4; ++i) g_ram[0x1000 + i] = static_cast<uint8_t>(0xA0 + i);
  g_cpu.a = 3;  // four bytes
  g_cpu.x = 0x1000;
  g_cpu.y = 0x1800;
  int steps = 0;
  while (b.mvn_step(0x7E, 0x7E)) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(g_cpu.a, 0xFFFF);
  EXPECT_EQ(g_cpu.db, 0x7E);
  EXPECT_EQ(g_ram[0x1803], 0xA3);
  EXPECT_EQ(g_cpu.x, 0x1004);
}

}  // namespace

namespace {

// One call site (a helper shared by several bodies) reaching two targets must
// call each target's own body, not the first one it looked up.
uint32_t shared_call(::kit::Body& b, uint16_t target) {
  CALL_JSR(0x80F100, target);
  return 0;
}

uint32_t CallsTwoTargetsFromOneSite_M0X0(CpuState* st) {
  BODY("CallsTwoTargetsFromOneSite_M0X0", 0x80F000);
  RUN(0x80F000, 2);
  if (const uint32_t r = shared_call(b, 0xD100)) return r;
  b.lda_imm(0x0000);
  if (const uint32_t r = shared_call(b, 0x9000)) return r;
  return b.leave(0);
}

TEST_F(BodyKitTest, ASharedCallSiteCallsEachTargetsOwnBody) {
  recomp_dispatch_set_view({kTable, std::size(kTable)});
  g_cpu.s = 0x01FF;
  g_cpu.call_kind = 0;
  EXPECT_EQ(CallsTwoTargetsFromOneSite_M0X0(&g_cpu), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E0010), 0x1234);  // Tiny ran for the second target
  EXPECT_EQ(g_cpu.a, 0x1201);
}

}  // namespace
