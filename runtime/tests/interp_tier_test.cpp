// The interpreter fallbacks: stack repair, result mapping, yields and the
// tier-2 records they leave.
#include "runtime/interp_tier.h"

#include <gtest/gtest.h>

#include "runtime/recomp_stack.h"
#include "runtime/tests/sched_fixture.h"

namespace {

using qel_test::SchedTest;

class InterpTierTest : public SchedTest {};

// run_call_frame with call kind 3: the callee's RTL takes S from $01F0 to
// $01F3 (a normal return, 0); a callee that also pulled two bytes leaves
// $01F5, and with no recompiled level to unwind to the caller gets 1.
TEST_F(InterpTierTest, CallFrameChecksWhereTheCalleeLeftTheStack) {
  h.place(R"(org $80:9000
             RTL
             org $80:9100
             PLA
             RTL)");
  struct Case {
    uint32_t callee;
    uint16_t s_after;
    uint32_t result;
  };
  for (const Case& c : {Case{0x809000, 0x01F3, 0}, Case{0x809100, 0x01F5, 1}}) {
    boot();
    g_cpu.s = 0x01F3;
    push_return(0x80AFFF, kCallKindJsl);
    ASSERT_EQ(g_cpu.s, 0x01F0);
    uint32_t exit_pc = 0;
    EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, c.callee, 0x808000, kCallKindJsl, &exit_pc), c.result);
    EXPECT_EQ(g_cpu.s, c.s_after);
    EXPECT_EQ(interp_tier_hit_count(), 1u);
    if (c.result == 0) {
      EXPECT_EQ(exit_pc, 0x80B000u);
    }
  }
}

TEST_F(InterpTierTest, AbandonedCallFrameRestoresTheStackAndReportsOnce) {
  setenv("VEXARECOMP_INTERP_STEP_CAP", "1000", 1);
  h.place(R"(org $80:9000
             PHA
             loop: BRA loop)");
  boot();
  g_cpu.s = 0x01F2;
  push_return(0x80AFFF, kCallKindJsr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, 0x809000, 0x808000, kCallKindJsr, nullptr), 0u);
  EXPECT_EQ(g_cpu.s, 0x01F2);
  interp_tier_run_call_frame(&g_cpu, 0x809000, 0x808000, kCallKindJsr, nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  // The skipped work is counted and said once.
  EXPECT_EQ(interp_bridge_step_cap_bails(), 2u);
  const std::string note = "[interp_tier] step cap: the interpreted routine $809000";
  ASSERT_NE(log.find(note), std::string::npos) << log;
  EXPECT_EQ(log.find(note, log.find(note) + 1), std::string::npos);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);  // one pending record; the bail only counts
  unsetenv("VEXARECOMP_INTERP_STEP_CAP");
}

// Bodies that the interpreted routine calls and that ask to unwind.
uint32_t Unwinds5_M0X0(CpuState* st) {
  BODY("Unwinds5_M0X0", 0x809100);
  return b.leave(5);
}
uint32_t YieldsOutward_M0X0(CpuState* st) {
  BODY("YieldsOutward_M0X0", 0x809200);
  RecompStackPop();
  lle_yield_pending = 1;
  lle_yield_depth = 1;  // an outer run's yield
  lle_yield_resume_pc = 0x809200;
  return kYieldUnwind;
}

// A body's unwind count comes out of the fallback unchanged (run result
// r + 2, fallback r); a yield in flight wins over the count.
TEST_F(InterpTierTest, UnwindCountsAndYieldsPassThrough) {
  h.place(R"(org $80:9000
             JSR $9100
             RTS
             org $80:9010
             JSR $9200
             RTS)");
  h.add_routine(0x809100, Unwinds5_M0X0);
  h.add_routine(0x809200, YieldsOutward_M0X0);
  boot();
  lle_run_depth = 1;  // as inside an outer run
  EXPECT_EQ(interp_tier_dispatch(&g_cpu, 0x809000), 5u);
  EXPECT_EQ(interp_tier_dispatch(&g_cpu, 0x809010), kYieldUnwind);
  EXPECT_EQ(lle_yield_pending, 1);
  lle_yield_pending = 0;
  lle_run_depth = 0;
}

TEST_F(InterpTierTest, TailJumpDuringABounceYieldsWithoutInterpreting) {
  boot();
  lle_scheduler_count = 1;
  lle_bounce_depth = 1;
  EXPECT_EQ(interp_tier_dispatch_tail(&g_cpu, 0x80A000, 0x809000, 0x01FD, kCallKindJsr), kYieldUnwind);
  EXPECT_EQ(lle_yield_resume_pc, 0x80A000u);
  EXPECT_EQ(lle_yield_depth, 1);
  EXPECT_EQ(interp_tier_hit_count(), 0u);
  EXPECT_EQ(g_interp816_insns_total, 0u);
}

// A jump whose target is its own site is reported under "indirect_goto" with
// the address the first interpreted instruction reached.
TEST_F(InterpTierTest, BalancedJumpToItsOwnSiteReportsWhereTheFirstStepWent) {
  h.place(R"(org $80:9000
             BRA $9010
             org $80:9010
             RTS)");
  boot();
  push_return(0x80AFFF, kCallKindJsr);
  const uint16_t entry_s = g_cpu.s;
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, 0x809000, 0x809000, entry_s, kCallKindJsr), 0u);
  EXPECT_EQ(g_cpu.s, entry_s + 2);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text(lines[0], "site_kind"), "indirect_goto");
  EXPECT_EQ(text(lines[0], "site_pc24"), "0x009000");
  EXPECT_EQ(text(lines[0], "target_pc24"), "0x009010");
  EXPECT_EQ(lines[0].get("outcome_pending")->boolean, false);
}

// A tail jump whose target runs on a stack the jumping body moved up (a
// stack reset before leaving for another screen): a call the target makes
// and its return stay inside the run; only a return above the body's entry
// S leaves it.
TEST_F(InterpTierTest, TailTargetOnAMovedStackGoesOnAfterItsOwnCalls) {
  h.place(R"(org $80:9000
             REP #$30
             JSL $80:9100
             LDA #$1234
             STA $0100
             JSR $9110
             LDA #$5678
             STA $0102
             LDX #$01F0
             TXS
             RTS
             org $80:9100
             RTL
             org $80:9110
             RTS)");
  boot();
  const uint16_t entry_s = 0x01F0;
  g_cpu.s = 0x02FE;
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, 0x809000, 0x808000, entry_s, kCallKindJsr), 0u);
  EXPECT_EQ(g_ram[0x0100] | g_ram[0x0101] << 8, 0x1234);
  EXPECT_EQ(g_ram[0x0102] | g_ram[0x0103] << 8, 0x5678);
  EXPECT_EQ(g_cpu.s, entry_s + 2);
}

// An interrupt handler without a body runs until its RTI.
TEST_F(InterpTierTest, InterruptDispatchRunsToRti) {
  h.place(R"(org $80:9000
             LDA #$00AB
             RTI)");
  boot();
  g_ram[0x01FF] = 0x80;  // PB
  g_ram[0x01FE] = 0xB0;  // PC
  g_ram[0x01FD] = 0x00;
  g_ram[0x01FC] = 0x30;  // P: m = x = 1
  g_cpu.s = 0x01FB;
  EXPECT_EQ(interp_tier_dispatch_interrupt(&g_cpu, 0x809000), 0u);
  EXPECT_EQ(g_cpu.a & 0xFF, 0xAB);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_cpu.flag_m, 1);
  EXPECT_FALSE(cpu_interrupt_context_active());
}

// Every fallback that interprets counts one tier hit; the yielding paths none.
TEST_F(InterpTierTest, EveryInterpretingFallbackCountsOneHit) {
  h.place(R"(org $80:9000
             RTS)");
  using Call = uint32_t (*)(CpuState*);
  const Call calls[] = {
      [](CpuState* st) { return interp_tier_dispatch(st, 0x809000); },
      [](CpuState* st) { return interp_tier_run_call(st, 0x809000, 0x808000); },
      [](CpuState* st) { return interp_tier_run_call_frame(st, 0x809000, 0x808000, kCallKindJsr, nullptr); },
      [](CpuState* st) { return interp_tier_dispatch_balanced(st, 0x809000, 0x808000, st->s, kCallKindJsr); },
      [](CpuState* st) { return interp_tier_dispatch_tail(st, 0x809000, 0x808000, st->s, kCallKindJsr); },
      [](CpuState* st) { return interp_tier_dispatch_rewritten_return(st, 0x809000, 0x808000); },
      [](CpuState* st) { return interp_tier_dispatch_popped_return(st, 0x809000, 0x808000, st->s); },
      [](CpuState* st) { return interp_tier_dispatch_bank_miss(st, 0x809000, st->s, kCallKindJsr); },
  };
  for (Call call : calls) {
    boot();
    push_return(0x80AFFF, kCallKindJsr);
    call(&g_cpu);
    EXPECT_EQ(interp_tier_hit_count(), 1u);
  }
  // During a direct paired bounce a rewritten return yields instead.
  boot();
  lle_scheduler_count = 1;
  lle_bounce_depth = 1;
  lle_bounce_base = 0;
  EXPECT_EQ(interp_tier_dispatch_rewritten_return(&g_cpu, 0x809000, 0x808000), kYieldUnwind);
  EXPECT_EQ(interp_tier_hit_count(), 0u);
  EXPECT_EQ(lle_yield_resume_pc, 0x809000u);
}

}  // namespace
