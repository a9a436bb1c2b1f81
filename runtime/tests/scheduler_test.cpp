// The bridge's run loop and the scheduler: idle spins, the deadline, WAI,
// bounces into bodies, the yield protocol, returns of run-to-return runs and
// the step cap.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "runtime/vexa.h"
#include "runtime/watchdog.h"
#include "runtime/tests/sched_fixture.h"

namespace {

using qel_test::SchedTest;

class SchedulerTest : public SchedTest {
 protected:
  // A fresh start for the next case of a table.
  void reset_runtime_for_case() {
    h = qel_test::DiffHarness();
    qel_test::reset_runtime();
    std::remove(journal_path().c_str());
  }
};

TEST_F(SchedulerTest, TightLoopStopsAsIdleAtTheSixtySixthStep) {
  h.place(R"(org $80:9000
             loop: LDA $10
             BEQ loop)");
  boot();
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809000u);
  EXPECT_EQ(g_interp816_insns_total, 66u);
  EXPECT_EQ(lle_scheduler_count, 0);
  EXPECT_EQ(lle_run_depth, 0);
}

// Every read of $4212 advances the I/O read count, so the loop is never idle
// and runs into the deadline.
TEST_F(SchedulerTest, PollingHardwareNeverCountsAsIdle) {
  h.place(R"(org $80:9000
             loop: LDA $4212
             BRA loop)");
  boot();
  g_cpu.db = 0x00;
  interp_bridge_set_master_deadline(20000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_GE(g_cpu.master_clock, 20000u);
  EXPECT_GT(g_interp816_insns_total, 500u);
  const uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_TRUE(resume == 0x809000 || resume == 0x809003) << std::hex << resume;
}

// A pending interrupt source stops the scheduler (so that the frame runner
// can take the interrupt) once the run has made a step, and only while the
// interrupt flag lets it in.
TEST_F(SchedulerTest, APendingInterruptStopsTheSchedulerWhenInterruptsAreOpen) {
  struct Case {
    const char* first;  // the first instruction
    bool pending;
    bool stops;
  } const cases[] = {{"CLI", true, true}, {"SEI", true, false}, {"CLI", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + (c.pending ? " pending" : " quiet"));
    reset_runtime_for_case();
    h.place(std::string("org $80:9000\n") + c.first + "\nloop: INX\nBRA loop");
    boot();
    g_vexa->timing.irq_flag = c.pending ? 1 : 0;
    interp_bridge_set_master_deadline(20000);
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
    if (c.stops) {
      EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809001u);  // after the one step
      EXPECT_EQ(g_interp816_insns_total, 1u);
    } else {
      EXPECT_GE(g_cpu.master_clock, 20000u);  // ran into the deadline
      EXPECT_GT(g_interp816_insns_total, 100u);
    }
  }
}

TEST_F(SchedulerTest, RunStartingPastTheDeadlineExecutesNothing) {
  h.place("org $80:9000\nNOP");
  boot();
  g_cpu.master_clock = 1000;
  interp_bridge_set_master_deadline(500);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809000u);
  EXPECT_EQ(g_interp816_insns_total, 0u);
  EXPECT_EQ(g_cpu.master_clock, 1000u);
}

TEST_F(SchedulerTest, WaiIsSteppedOverToReturnButEndsTheScheduler) {
  h.place(R"(org $80:9000
             WAI
             LDA #$4444
             RTS)");
  boot();
  push_return(0x80AFFF, kCallKindJsr);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(g_cpu.a, 0x4444);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);

  boot();
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809001u);
  EXPECT_EQ(g_cpu.a, 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);  // reading clears it
}

// STP stops the CPU for good: the frame it runs in stops after it, and every
// later frame (run as the frame function does, to a deadline) and every
// run-to-return run executes nothing and leaves the clock and the resume
// address as they are.
TEST_F(SchedulerTest, StpKeepsTheCpuStoppedInEveryLaterRun) {
  h.place(R"(org $80:9000
             LDA #$0042
             STA $10
             STP
             INC $12
             idle: BRA idle)");
  boot();
  g_cpu.d = 0;
  uint64_t deadline = g_cpu.master_clock + kMasterCyclesPerFrame;
  interp_bridge_set_master_deadline(deadline);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809005u);  // the STP itself
  EXPECT_TRUE(interp_bridge_cpu_stopped());
  EXPECT_EQ(g_ram[0x10], 0x42);
  EXPECT_EQ(g_interp816_insns_total, 3u);
  for (int frame = 2; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    if (g_cpu.master_clock < deadline) g_cpu.master_clock = deadline;
    deadline += kMasterCyclesPerFrame;
    interp_bridge_set_master_deadline(deadline);
    const uint64_t clock = g_cpu.master_clock;
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, interp_bridge_lle_resume_pc()), kInterpRunEnded);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809005u);
    EXPECT_EQ(g_cpu.master_clock, clock);
    EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  }
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x809006), kInterpRunEnded);
  EXPECT_EQ(lle_yield_pending, 0);  // outside a bounce there are no bodies to unwind
  EXPECT_EQ(g_ram[0x12], 0);
  EXPECT_EQ(g_interp816_insns_total, 3u);
  EXPECT_TRUE(interp_bridge_cpu_stopped());
}

// Only a reset of the console, a new console or a loaded state ends the STP;
// a load that is refused leaves the console as it was, stopped.
TEST_F(SchedulerTest, OnlyAResetANewConsoleOrALoadedStateEndsAnStp) {
  enum class End { Reset, NewConsole, LoadedState, RefusedLoad };
  struct Case {
    const char* name;
    End end;
    bool runs;
  } const cases[] = {{"reset", End::Reset, true},
                     {"new console", End::NewConsole, true},
                     {"loaded state", End::LoadedState, true},
                     {"refused load", End::RefusedLoad, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_runtime_for_case();
    h.place(R"(org $80:9000
               STP
               INC $12
               idle: BRA idle)");
    boot();
    g_cpu.d = 0;
    std::vector<uint8_t> state(RtlSaveSnapshotToMemory(nullptr, 0));
    ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), state.size());
    interp_bridge_run_until_quiescent(&g_cpu, 0x809000);
    ASSERT_TRUE(interp_bridge_cpu_stopped());
    switch (c.end) {
      case End::Reset: vexa_reset(g_vexa, false); break;
      case End::NewConsole: VexaInit(h.rom().raw().data(), h.rom().size()); break;
      case End::LoadedState: ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1); break;
      case End::RefusedLoad: EXPECT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size() / 2), 0); break;
    }
    g_cpu.d = 0;
    EXPECT_EQ(interp_bridge_cpu_stopped(), !c.runs);
    interp_bridge_run_until_quiescent(&g_cpu, 0x809001);
    EXPECT_EQ(g_ram[0x12], c.runs ? 1 : 0);
  }
}

// The routine at $80:9100 calls $80:9200, which has no body: a nested
// run-to-return run interprets it and meets an STP. The body must not go on
// after the call (it would store $0BAD), nor the scheduler after its own.
uint32_t CallsAStoppingRoutine_M0X0(CpuState* st) {
  BODY("CallsAStoppingRoutine_M0X0", 0x809100);
  RUN(0x809100, 6);
  CALL_JSR(0x809100, 0x9200);
  RUN(0x809103, 5);
  b.lda_imm(0x0BAD);
  b.sta(b.dp(0x20));
  return b.rts(0x809108);
}

TEST_F(SchedulerTest, StpInARunABodyMadeUnwindsTheBodiesAndStopsTheScheduler) {
  h.place(R"(org $80:9000
             JSR $9100
             INC $22
             idle: BRA idle
             org $80:9100
             JSR $9200
             LDA #$0BAD
             STA $20
             RTS
             org $80:9200
             STP
             INC $24
             RTS)");
  h.add_routine(0x809100, CallsAStoppingRoutine_M0X0);
  boot();
  g_cpu.d = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(interp_bridge_cpu_stopped());
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809200u);
  EXPECT_EQ(g_ram[0x20], 0);
  EXPECT_EQ(g_ram[0x22], 0);
  EXPECT_EQ(g_ram[0x24], 0);
  EXPECT_EQ(interp_bridge_step_cap_bails(), 0u);
  EXPECT_EQ(said, "");
  EXPECT_EQ(lle_yield_pending, 0);
  EXPECT_EQ(lle_run_depth, 0);
  EXPECT_EQ(lle_bounce_depth, 0);
  EXPECT_EQ(g_recomp_stack_top, 0);
  // The next frame runs nothing either.
  interp_bridge_run_until_quiescent(&g_cpu, interp_bridge_lle_resume_pc());
  EXPECT_EQ(g_ram[0x24], 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809200u);
}

// Run to return: a return to the exit stack value does not end the run, one
// that goes 2 above it does and reports where it returned to.
TEST_F(SchedulerTest, ReturnEndsTheRunOnlyAboveTheExitStackValue) {
  h.place(R"(org $80:9000
             JSR $9010
             RTS
             org $80:9010
             RTS)");
  boot();
  push_return(0x80A0FF, kCallKindJsr);
  const uint16_t exit_s = g_cpu.s;
  uint32_t returned_to = 0;
  const uint32_t r =
      interp_bridge_run_ex2(&g_cpu, 0x809000, exit_s, nullptr, &returned_to, kInterpModeReturn, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(r, kInterpRunEnded);
  EXPECT_EQ(returned_to, 0x80A100u);
  EXPECT_EQ(g_cpu.s, exit_s + 2);
  EXPECT_EQ(g_interp816_insns_total, 3u);  // JSR, the inner RTS, the outer RTS
}

// The routine at $80:9100: it loads $0B0D, which tells a run that the body ran,
// and returns by RTL.
uint32_t ReturnsAtOnce_M0X0(CpuState* st) {
  BODY("ReturnsAtOnce_M0X0", 0x809100);
  RUN(0x809100, 8);
  b.lda_imm(0x0B0D);
  return b.rtl(0x809103);
}

TEST_F(SchedulerTest, BouncedBodyContinuesAfterTheCall) {
  h.place(R"(org $80:9000
             JSL $80:9100
             LDA.w $20
             WAI
             org $80:9100
             LDA #$DEAD
             RTL)");
  h.add_routine(0x809100, ReturnsAtOnce_M0X0);
  boot();
  g_ram[0x20] = 0x34;
  g_ram[0x21] = 0x12;
  g_cpu.d = 0;
  g_cpu.db = 0x7E;
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(g_cpu.a, 0x1234);  // $80:9004 ran after the body returned
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809008u);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_interp816_insns_total, 3u);  // the body's code was not interpreted
  EXPECT_EQ(lle_bounce_depth, 0);
  EXPECT_EQ(lle_bounce_base, -1);
}

// A body that runs past the deadline yields at its next run; the scheduler
// continues there and stops at once.
uint32_t LongBody_M0X0(CpuState* st) {
  BODY("LongBody_M0X0", 0x80A100);
  RUN(0x80A100, 100000);
  b.lda_imm(0x1111);
  RUN(0x80A123, 2);
  b.lda_imm(0x2222);
  return b.rts(0x80A126);
}

// A resumed task runs until it reaches an address of its stop list; when a
// body is listed there, the body takes over (it runs before the run reports
// its end); at a stop without a body the run just ends.
TEST_F(SchedulerTest, AStopListAddressHandsOverToItsBody) {
  for (const bool with_body : {true, false}) {
    SCOPED_TRACE(with_body ? "body at the stop" : "no body at the stop");
    reset_runtime_for_case();
    h.place(R"(org $80:9000
               INX
               INX
               JMP $9100
               org $80:9100
               LDA #$DEAD
               RTL)");
    if (with_body) h.add_routine(0x809100, ReturnsAtOnce_M0X0);
    boot();
    push_return(0x80A0FF, kCallKindJsl);
    g_cpu.x = 0;
    const uint32_t stops[] = {0x009100};  // the bank's mirror names the same address
    EXPECT_EQ(interp_bridge_resume_task(&g_cpu, 0x809000, g_cpu.s, stops, 1), kInterpRunEnded);
    EXPECT_EQ(g_cpu.x, 2);
    EXPECT_EQ(g_interp816_insns_total, 3u);  // the stop's own code was not interpreted
    EXPECT_EQ(g_cpu.a, with_body ? 0x0B0D : 0);
  }
}

// A run that asks for it starts counting its steps without progress afresh
// after each bounced call (the body did the work): a loop around a call runs
// past the step cap; without the reset the same loop is abandoned there.
TEST_F(SchedulerTest, BouncesResetTheIdleStepsWhenTheRunAsksForIt) {
  for (const int reset_idle : {1, 0}) {
    SCOPED_TRACE(reset_idle);
    reset_runtime_for_case();
    setenv("VEXARECOMP_INTERP_STEP_CAP", "1000", 1);
    h.place(R"(org $80:9000
               LDX #$0800
               loop: JSL $80:9100
               DEX
               BNE loop
               RTS
               org $80:9100
               RTL)");
    h.add_routine(0x809100, ReturnsAtOnce_M0X0);
    boot();
    push_return(0x80A0FF, kCallKindJsr);
    testing::internal::CaptureStderr();
    const uint32_t r = interp_bridge_run_ex2(&g_cpu, 0x809000, g_cpu.s, nullptr, nullptr, kInterpModeReturn, 0, 0,
                                             reset_idle, nullptr, 0);
    testing::internal::GetCapturedStderr();
    if (reset_idle) {
      EXPECT_EQ(r, kInterpRunEnded);
      EXPECT_EQ(g_cpu.x, 0);  // 2,048 rounds of 3 steps each, far past the cap
    } else {
      EXPECT_EQ(r, kInterpRunAbandoned);
      EXPECT_EQ(interp_bridge_step_cap_bails(), 1u);
    }
    unsetenv("VEXARECOMP_INTERP_STEP_CAP");
  }
}

TEST_F(SchedulerTest, BodyYieldLeavesTheResumeAddressWhereItStopped) {
  h.place(R"(org $80:9000
             JSR $A100
             WAI)");
  h.add_routine(0x80A100, LongBody_M0X0);
  boot();
  interp_bridge_set_master_deadline(100000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x80A123u);
  EXPECT_EQ(lle_yield_pending, 0);
  EXPECT_EQ(g_cpu.a, 0x1111);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
}

// A yield raised in a body bounced from a nested run-to-return run is caught
// by that run, which interprets the rest of its routine; the body that
// started the nested run then yields to the scheduler at its next run.
uint32_t Inner_M0X0(CpuState* st) {
  BODY("Inner_M0X0", 0x809300);
  RUN(0x809300, 50000);
  b.lda_imm(0x0001);
  RUN(0x809303, 5);
  b.lda_imm(0x0BAD);
  b.sta(b.dp(0x20));
  return b.rts(0x809308);
}
uint32_t Outer_M0X0(CpuState* st) {
  BODY("Outer_M0X0", 0x809100);
  RUN(0x809100, 6);
  CALL_JSR(0x809100, 0x9200);  // no body: a nested run interprets it
  RUN(0x809103, 2);
  b.lda_imm(0x0BAD);
  return b.rts(0x809106);
}

TEST_F(SchedulerTest, YieldInANestedRunIsCaughtByThatRun) {
  h.place(R"(org $80:9000
             JSR $9100
             WAI
             org $80:9100
             JSR $9200
             LDA #$0BAD
             RTS
             org $80:9200
             JSR $9300
             RTS
             org $80:9300
             LDA #$0001
             LDA #$5555
             STA $20
             RTS)");
  h.add_routine(0x809100, Outer_M0X0);
  h.add_routine(0x809300, Inner_M0X0);
  boot();
  interp_bridge_set_master_deadline(100000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x809000), kInterpRunEnded);
  EXPECT_EQ(g_ram[0x20], 0x55);                          // the nested run finished the inner routine
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809103u);   // the outer body's next run
  EXPECT_EQ(g_cpu.a, 0x5555);
  EXPECT_EQ(g_cpu.s, 0x01FD);  // the scheduler's JSR frame is still there
  EXPECT_EQ(lle_yield_pending, 0);
  EXPECT_EQ(lle_run_depth, 0);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(SchedulerTest, CallIntoAVariantThatDoesNotExistIsInterpretedAndJournalledOnce) {
  h.place(R"(org $80:9000
             LDX #$0002
             loop: JSR $9100
             DEX
             BNE loop
             WAI
             org $80:9100
             INY
             RTS)");
  h.add_routine(0x809100, nullptr, nullptr, nullptr, ReturnsAtOnce_M0X0);  // M1X1 only
  boot();
  g_cpu.y = 0;
  interp_bridge_run_until_quiescent(&g_cpu, 0x809000);
  EXPECT_EQ(g_cpu.y, 2);  // both calls interpreted
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text(lines[0], "site_kind"), "call_gap");
  EXPECT_EQ(text(lines[0], "site_pc24"), "0x009003");
  EXPECT_EQ(text(lines[0], "target_pc24"), "0x009100");
  EXPECT_EQ(text(lines[0], "entry_mx"), "M0X0");
}

// An interpreted indirect jump (JMP (abs), JMP (abs,X), JML [abs]) into code
// without a body is a gap in the recompiled coverage: journalled once as
// "goto_gap" with its site and target; one into a body is not.
TEST_F(SchedulerTest, IndirectJumpsIntoCodeWithoutABodyAreJournalledAsGotoGaps) {
  struct Case {
    const char* jump;
    uint32_t site;
  } const cases[] = {{"JMP ($0030)", 0x009000}, {"JMP ($0030,X)", 0x009000}, {"JML [$0030]", 0x009000}};
  for (const Case& c : cases) {
    for (const bool body : {false, true}) {
      SCOPED_TRACE(std::string(c.jump) + (body ? " into a body" : " into plain code"));
      reset_runtime_for_case();
      h.place(std::string("org $80:9000\n") + c.jump +
              "\norg $80:9200\nINY\nINY\nWAI");
      if (body) h.add_routine(0x809200, ReturnsAtOnce_M0X0);
      boot();
      g_cpu.db = 0x80;
      g_cpu.x = 0;
      // The pointer: $80:0030 in the jump's bank (a WRAM mirror), and a
      // bank byte for JML.
      g_ram[0x30] = 0x00;
      g_ram[0x31] = 0x92;
      g_ram[0x32] = 0x80;
      interp_bridge_run_until_quiescent(&g_cpu, 0x809000);
      const auto lines = journal();
      if (body) {
        EXPECT_TRUE(lines.empty());
        continue;
      }
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(text(lines[0], "site_kind"), "goto_gap");
      EXPECT_EQ(text(lines[0], "site_pc24"), "0x009000");
      EXPECT_EQ(text(lines[0], "target_pc24"), "0x009200");
      EXPECT_EQ(g_cpu.y, 2);  // the target ran in the interpreter
    }
  }
}

// The bounce bookkeeping that returning bodies consult: which recomp level
// bounced, the entry stack values of the levels above it, and the scheduler's
// exit stack value.
struct BounceState {
  int32_t depth;                  // lle_bounce_depth
  int32_t base;                   // lle_bounce_base
  std::vector<uint16_t> entry_s;  // g_cpu_entry_s of the recomp levels, level 0 first
  bool exit_valid;
  uint16_t exit_s;
};

void set_bounce_state(const BounceState& b) {
  lle_bounce_depth = b.depth;
  lle_bounce_base = b.base;
  g_recomp_stack_top = static_cast<int>(b.entry_s.size());
  for (size_t i = 0; i < b.entry_s.size(); ++i) g_cpu_entry_s[i] = b.entry_s[i];
  lle_exit_s_valid = b.exit_valid ? 1 : 0;
  lle_exit_s = b.exit_s;
}

// A bounce is "direct and paired" while every recomp level above the bounced
// body entered with the body's own stack value (the levels were reached by
// jumps, not by calls that moved the stack).
TEST_F(SchedulerTest, ADirectPairedBounceNeedsEveryLevelAboveToShareTheEntryStack) {
  struct Case {
    const char* name;
    BounceState state;
    bool direct;
  } const cases[] = {
      {"no bounce", {0, 1, {0x1F0, 0x1E0}, true, 0x1F0}, false},
      {"bounce level unknown", {1, -1, {0x1F0, 0x1E0}, true, 0x1F0}, true},
      {"nothing above the bounced body", {1, 1, {0x1F0, 0x1E0}, true, 0x1F0}, true},
      {"levels above with the same entry stack", {1, 1, {0x1F0, 0x1E0, 0x1E0, 0x1E0}, true, 0x1F0}, true},
      {"a level above entered lower", {1, 1, {0x1F0, 0x1E0, 0x1E0, 0x1DD}, true, 0x1F0}, false},
      {"a level above entered higher", {1, 1, {0x1F0, 0x1E0, 0x1E2, 0x1E0}, true, 0x1F0}, false},
      {"levels below the bounce do not count", {1, 2, {0x1F0, 0x1E0, 0x1D0, 0x1D0}, true, 0x1F0}, true},
  };
  for (const Case& c : cases) {
    set_bounce_state(c.state);
    EXPECT_EQ(interp_bridge_has_direct_paired_bounce(), c.direct) << c.name;
  }
  set_bounce_state({0, -1, {}, false, 0});
}

// A return whose stack value lies above the bounced body's entry stack value
// (it pulls the interpreter frame's return address) and leaves the stack at or
// below the scheduler's exit value returns into the frame that owns the
// bounce: the body yields there.
TEST_F(SchedulerTest, AReturnTargetsTheBounceOwnerOnlyAboveTheBouncedBodysEntry) {
  const BounceState bounce = {1, 1, {0x1F0, 0x1E0, 0x1D8}, true, 0x1F0};
  struct Case {
    const char* name;
    BounceState state;
    uint16_t at_return;
    uint16_t after;
    bool owner;
  } const cases[] = {
      {"above the entry, after at the exit", bounce, 0x1E2, 0x1F0, true},
      {"above the entry, after below the exit", bounce, 0x1E2, 0x1E5, true},
      {"at the bounced body's entry", bounce, 0x1E0, 0x1E3, false},
      {"below the bounced body's entry", bounce, 0x1DA, 0x1DD, false},
      {"after above the exit", bounce, 0x1E2, 0x1F3, false},
      {"no bounce", {0, 1, {0x1F0, 0x1E0, 0x1D8}, true, 0x1F0}, 0x1E2, 0x1E5, false},
      {"exit value not kept", {1, 1, {0x1F0, 0x1E0, 0x1D8}, false, 0x1F0}, 0x1E2, 0x1E5, false},
      {"bounce level not on the stack", {1, 3, {0x1F0, 0x1E0, 0x1D8}, true, 0x1F0}, 0x1E2, 0x1E5, false},
      {"bounce level unknown", {1, -1, {0x1F0, 0x1E0, 0x1D8}, true, 0x1F0}, 0x1E2, 0x1E5, false},
      {"stack wrapped: above by a signed difference", {1, 1, {0x1F0, 0xFFF0, 0x1D8}, true, 0x0010}, 0x0002, 0x0008,
       true},
  };
  for (const Case& c : cases) {
    set_bounce_state(c.state);
    EXPECT_EQ(interp_bridge_return_targets_owner(c.at_return, c.after), c.owner) << c.name;
  }
  set_bounce_state({0, -1, {}, false, 0});
}

TEST_F(SchedulerTest, StepCapAbandonsTheRunCountsAndReports) {
  setenv("VEXARECOMP_INTERP_STEP_CAP", "5", 1);  // below the floor: 1,000
  h.place(R"(org $80:9000
             loop: BRA loop)");
  boot();
  EXPECT_EQ(interp_bridge_step_cap(), 1000u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x809000), kInterpRunAbandoned);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[interp_cap] entry=$809000 last=$809000 op=$80 m=0 x=0 db=$80 sp=$01FF a=$0000 flag=$00\n"
                     "[interp_cap] head: $809000/80 $809000/80"),
            std::string::npos)
      << log;
  EXPECT_EQ(interp_bridge_step_cap_bails(), 1u);
  EXPECT_EQ(g_interp816_insns_total, 1000u);
  unsetenv("VEXARECOMP_INTERP_STEP_CAP");
}

// A frame that the watchdog abandons inside a bounced body crosses the
// scheduler's run without its exit: the next frame starts from idle runs.
uint64_t g_fake_us = 0;
uint64_t fake_clock() { return g_fake_us; }
uint32_t Runaway_M0X0(CpuState* st) {
  BODY("Runaway_M0X0", 0x809100);
  for (;;) {
    g_fake_us += 1000;
    LOOP_HEAD();
  }
}
void scheduler_frame() { interp_bridge_run_until_quiescent(&g_cpu, 0x809000); }
const RtlGameInfo kSchedulerGame = {"sched", nullptr, scheduler_frame, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(SchedulerTest, WatchdogAbandonLeavesTheBridgeIdle) {
  h.place(R"(org $80:9000
             JSR $9100
             WAI)");
  h.add_routine(0x809100, Runaway_M0X0);
  boot();
  watchdog_set_clock(fake_clock);
  RtlRegisterGame(&kSchedulerGame);
  vexa_frame_counter = 1;  // past the boot frame, whose watchdog only reports
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  testing::internal::GetCapturedStderr();
  watchdog_set_clock(nullptr);
  EXPECT_EQ(g_watchdog_tripped, 1);
  EXPECT_EQ(lle_run_depth, 0);
  EXPECT_EQ(lle_scheduler_count, 0);
  EXPECT_EQ(lle_bounce_depth, 0);
  EXPECT_FALSE(interp_bridge_in_lle_scheduler());
  EXPECT_EQ(g_interp_apu_driving, 0);
}

}  // namespace
