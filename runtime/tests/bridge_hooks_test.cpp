// Pre-opcode hooks with redirect, the bounce switch and exclusions, the
// interpreted-target file and a wait-loop pattern.
#include <gtest/gtest.h>

#include "runtime/tests/sched_fixture.h"

namespace {

using qel_test::SchedTest;

class BridgeHooksTest : public SchedTest {};

int g_first_calls = 0;
int g_second_calls = 0;
uint32_t g_hook_pc = 0;
uint32_t first_hook(CpuState*, uint32_t) { return static_cast<uint32_t>(++g_first_calls); }
uint32_t second_hook(CpuState* st, uint32_t pc) {
  ++g_second_calls;
  g_hook_pc = pc;
  st->y = 0x0777;  // registers changed by a hook reach the interpreter
  return 0;
}
// Loads the accumulator itself and skips the 3-byte instruction it replaces.
uint32_t skip_hook(CpuState* st, uint32_t pc) {
  st->a = 0x0042;
  return interp_bridge_pre_opcode_redirect(pc + 3);
}

TEST_F(BridgeHooksTest, RegistrationAtBankZeroReplacesTheOneAtEighty) {
  h.place(R"(org $80:9EC4
             RTS)");
  boot();
  g_first_calls = g_second_calls = 0;
  interp_bridge_set_pre_opcode_hook(0x809EC4, first_hook);
  interp_bridge_set_pre_opcode_hook(0x009EC4, second_hook);
  push_return(0x80AFFF, kCallKindJsr);
  interp_bridge_run(&g_cpu, 0x809EC4);
  EXPECT_EQ(g_first_calls, 0);
  EXPECT_EQ(g_second_calls, 1);
  EXPECT_EQ(g_hook_pc, 0x809EC4u);
  EXPECT_EQ(g_cpu.y, 0x0777);
  interp_bridge_set_pre_opcode_hook(0, nullptr);  // empties the table
  push_return(0x80AFFF, kCallKindJsr);
  interp_bridge_run(&g_cpu, 0x809EC4);
  EXPECT_EQ(g_second_calls, 1);
}

TEST_F(BridgeHooksTest, RedirectByThreeSkipsTheInstructionInTheSameStep) {
  h.place(R"(org $80:9000
             LDA #$1111
             LDX #$2222
             RTS)");
  boot();
  interp_bridge_set_pre_opcode_hook(0x809000, skip_hook);
  push_return(0x80AFFF, kCallKindJsr);
  interp_bridge_run(&g_cpu, 0x809000);
  EXPECT_EQ(g_cpu.a, 0x0042);
  EXPECT_EQ(g_cpu.x, 0x2222);
  EXPECT_EQ(g_interp816_insns_total, 2u);  // LDX and RTS
}

// With VEXARECOMP_WLOG_STATE on, every step hands its address to the write
// log; the switch is read as every switch is: unset, empty or beginning with
// "0" is off.
TEST_F(BridgeHooksTest, TheWriteLogStateSwitchIsOffWhenEmptyOrZero) {
  const struct {
    const char* value;  // null: unset
    uint32_t last_step;
  } cases[] = {{"1", 0x809003}, {"on", 0x809003}, {"", 0}, {"0", 0}, {nullptr, 0}};
  h.place(R"(org $80:9000
             LDA #$1111
             RTS)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
    qel_test::reset_runtime();
    if (c.value != nullptr) {
      setenv("VEXARECOMP_WLOG_STATE", c.value, 1);
    } else {
      unsetenv("VEXARECOMP_WLOG_STATE");
    }
    boot();
    push_return(0x80AFFF, kCallKindJsr);
    interp_bridge_run(&g_cpu, 0x809000);
    EXPECT_EQ(g_cpu.a, 0x1111);
    EXPECT_EQ(g_interp_wlog_pc24, c.last_step);
  }
  unsetenv("VEXARECOMP_WLOG_STATE");
}

TEST_F(BridgeHooksTest, FullTableIgnoresFurtherRegistrationsWithOneMessage) {
  for (uint32_t i = 0; i < 192; ++i) interp_bridge_set_pre_opcode_hook(0x808000 + i, first_hook);
  interp_bridge_set_pre_opcode_hook(0x808000, second_hook);  // an existing address is still replaced
  testing::internal::CaptureStderr();
  interp_bridge_set_pre_opcode_hook(0x80A000, first_hook);
  interp_bridge_set_pre_opcode_hook(0x80A001, first_hook);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[interp_bridge] pre-opcode hook table full (192); pc=$80A000 ignored\n");
}

// The same routine at $80:9100 in ROM (stores $AA) and as a body (stores $BB).
uint32_t StoresBB_M0X0(CpuState* st) {
  BODY("StoresBB_M0X0", 0x809100);
  RUN(0x809100, 9);
  b.lda_imm(0x00BB);
  b.sta(b.dp(0x30));
  return b.rts(0x809105);
}

class BounceControlTest : public BridgeHooksTest {
 protected:
  void SetUp() override {
    BridgeHooksTest::SetUp();
    h.place(R"(org $80:9000
               JSR $9100
               RTS
               org $80:9100
               LDA #$00AA
               STA $30
               RTS)");
    h.add_routine(0x809100, StoresBB_M0X0);
  }
  // What ran for the call at $80:9000: $AA interpreted, $BB the body.
  uint8_t run(bool scheduler) {
    boot();
    g_ram[0x30] = 0;
    push_return(0x80AFFF, kCallKindJsr);
    if (scheduler) {
      interp_bridge_set_master_deadline(5000);
      interp_bridge_run_until_quiescent(&g_cpu, 0x809000);
      interp_bridge_set_master_deadline(0);
    } else {
      interp_bridge_run(&g_cpu, 0x809000);
    }
    return g_ram[0x30];
  }
};

TEST_F(BounceControlTest, BounceSwitchOffKeepsTheSchedulerInTheInterpreterOnly) {
  EXPECT_EQ(run(true), 0xBB);
  setenv("VEXARECOMP_LLE_BOUNCE", "0", 1);
  EXPECT_EQ(run(true), 0xAA);
  EXPECT_EQ(run(false), 0xBB);  // fallback runs still bounce
  unsetenv("VEXARECOMP_LLE_BOUNCE");
}

TEST_F(BounceControlTest, ExclusionsAndTheSingleTargetKeepCallsInterpreted) {
  const uint32_t excluded = 0x009100;  // compared in the low 23 bits
  EXPECT_EQ(run(false), 0xBB);
  boot();
  interp_bridge_set_lle_bounce_exclusions(&excluded, 1);
  push_return(0x80AFFF, kCallKindJsr);
  interp_bridge_run(&g_cpu, 0x809000);
  EXPECT_EQ(g_ram[0x30], 0xAA);
  setenv("VEXARECOMP_LLE_INTERP_TARGET", "809100", 1);
  EXPECT_EQ(run(false), 0xAA);
  unsetenv("VEXARECOMP_LLE_INTERP_TARGET");
}

TEST_F(BounceControlTest, TargetFileIsParsedSortedAndConsulted) {
  qel_test::write_text(tmp.file("targets.txt"), "80A968\n   0x00A8AD\nnot a number\n809100\n");
  setenv("VEXARECOMP_LLE_INTERP_TARGET_FILE", tmp.file("targets.txt").c_str(), 1);
  EXPECT_EQ(run(false), 0xAA);
  EXPECT_TRUE(rtl_aot_node_denied(0x80A968));
  EXPECT_TRUE(rtl_aot_node_denied(0x00A8AD));
  EXPECT_FALSE(rtl_aot_node_denied(0x80A8AD));  // the file list compares all 24 bits
  unsetenv("VEXARECOMP_LLE_INTERP_TARGET_FILE");
}

// A wait-loop mode stops where the flag it waits for has the wanted value.
TEST_F(BridgeHooksTest, WaitLoopModeStopsWhenTheFlagIsSet) {
  h.place(R"(org $80:9000
             SEP #$20
             wait: LDA $0040
             BNE wait
             WAI)");
  boot();
  g_ram[0x40] = 1;
  g_cpu.db = 0x00;
  interp_bridge_set_master_deadline(100000);
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x809000, 0x809002, 0x000040, 0), kInterpRunEnded);
  // The pattern is complete and the flag differs: the run ends after 17 idle steps.
  EXPECT_LT(g_cpu.master_clock, 100000u);
  EXPECT_EQ(g_cpu.db, 0x80);  // the pattern reads its flag in the program bank
  g_ram[0x40] = 0;
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x809002, 0x809002, 0x000040, 0), kInterpRunEnded);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x809002u);
}

}  // namespace
