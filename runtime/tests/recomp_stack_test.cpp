#include "runtime/recomp_stack.h"

#include <gtest/gtest.h>

#include "runtime/rtl.h"
#include "testsupport/test_env.h"

namespace {

class RecompStackTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  // A level entered with the stack pointer at entry_s.
  static void enter(const char* name, uint16_t entry_s) {
    RecompStackPush(name);
    recomp_stack_set_entry_s(entry_s);
  }
  // The same for a level a call of the given kind entered.
  static void enter(const char* name, uint8_t call_kind, uint16_t entry_s) {
    g_cpu.call_kind = call_kind;
    enter(name, entry_s);
  }
};

TEST_F(RecompStackTest, PushAndPopNameTheTopLevel) {
  g_cpu.call_kind = kCallKindJsl;
  RecompStackPush("outer");
  g_cpu.call_kind = 7;  // not a call: recorded as 0
  RecompStackPush("inner");
  EXPECT_EQ(g_recomp_stack_top, 2);
  EXPECT_EQ(g_recomp_stack[0].kind, kCallKindJsl);
  EXPECT_EQ(g_recomp_stack[1].kind, 0);
  EXPECT_STREQ(g_last_recomp_func, "inner");
  EXPECT_EQ(RecompStackPop(42u), 42u);
  EXPECT_STREQ(g_last_recomp_func, "outer");
  RecompStackPop();
  EXPECT_STREQ(g_last_recomp_func, "(none)");
  RecompStackPop();  // popping an empty stack does nothing
  EXPECT_EQ(g_recomp_stack_top, 0);
}

// Levels beyond 64 are not recorded, but their pops must not remove real levels.
TEST_F(RecompStackTest, LevelsBeyondTheCapKeepPushAndPopBalanced) {
  for (int i = 0; i < 64; ++i) enter("level", static_cast<uint16_t>(0x1000 + i));
  enter("deep1", 0xDEAD);  // must not overwrite level 63
  RecompStackPush("deep2");
  EXPECT_EQ(g_recomp_stack_top, 64);
  EXPECT_EQ(g_cpu_entry_s[63], 0x1000 + 63);
  EXPECT_STREQ(g_last_recomp_func, "deep2");
  RecompStackPop();
  RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 64);
  RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 63);
}

// A push past the cap aborts only with VEXARECOMP_STACK_CAP_ABORT on, read as
// every switch is: unset, empty or beginning with "0" leaves it off.
TEST_F(RecompStackTest, TheCapAbortsOnlyWithItsSwitchOn) {
  const auto past_the_cap = [] {
    for (int i = 0; i < 64; ++i) RecompStackPush("level");
    RecompStackPush("deep");
  };
  for (const char* value : {"", "0", "00"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    qel_test::reset_runtime();
    setenv("VEXARECOMP_STACK_CAP_ABORT", value, 1);
    past_the_cap();
    EXPECT_EQ(g_recomp_stack_top, 64);
    EXPECT_STREQ(g_last_recomp_func, "deep");
  }
  qel_test::reset_runtime();
  setenv("VEXARECOMP_STACK_CAP_ABORT", "1", 1);
  EXPECT_DEATH(past_the_cap(), "\\[recomp-stack-cap\\] next=deep depth=64");
  unsetenv("VEXARECOMP_STACK_CAP_ABORT");
}

TEST_F(RecompStackTest, ResolversNeedTwoLevels) {
  enter("only", 0x1F0);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F0), -1);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1F2), -1);
}

TEST_F(RecompStackTest, ResolversFindTheNearestEnclosingLevel) {
  enter("a", kCallKindJsl, 0x1F0);
  enter("b", kCallKindJsr, 0x1E0);
  enter("c", 0x1D0);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1E0), 1);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F0), 2);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1D0), -1);  // the top level itself is not an ancestor
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1E2), 1);  // entry S + JSR's 2
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1F3), 2);  // entry S + JSL's 3
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1F2), -1);
}

// Levels entered by a tail transfer pass a result on unchanged, so a return
// through them counts only the called levels: a called header entry that
// transfers to a drawer that transfers to the exit, which returns from the
// frame of the routine that called the header entry, gives 1 (the caller's
// call site unwinds once, and its own caller goes on).
TEST_F(RecompStackTest, TailLevelsAreNotCountedOnTheWayUp) {
  enter("layer", kCallKindJsl, 0x1F0);
  enter("header", kCallKindJsr, 0x1EE);
  enter("drawer", 0x1EE);
  recomp_stack_mark_tail();
  enter("exit", 0x1EE);
  recomp_stack_mark_tail();
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F0), 1);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1F3), 1);
  // A called level above the tail chain counts again.
  enter("called", 0x1E0);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F0), 2);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1EE), 1);  // the nearest level with that S: the exit's
}

TEST_F(RecompStackTest, TailContextIsConsumedOnce) {
  uint16_t s = 0;
  uint8_t kind = 0;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, &kind), 0);
  cpu_tailcall_inherit_return_context(0x1F9, 3);
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, &kind), 1);
  EXPECT_EQ(s, 0x1F9);
  EXPECT_EQ(kind, 3);
  s = 0;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, &kind), 0);
  EXPECT_EQ(s, 0);
}

TEST_F(RecompStackTest, InterruptContextCountsNesting) {
  EXPECT_FALSE(cpu_interrupt_context_active());
  cpu_interrupt_context_enter();
  cpu_interrupt_context_enter();
  cpu_interrupt_context_leave();
  EXPECT_TRUE(cpu_interrupt_context_active());
  cpu_interrupt_context_leave();
  cpu_interrupt_context_leave();
  EXPECT_FALSE(cpu_interrupt_context_active());
}

TEST_F(RecompStackTest, AbandonLogCountsLostHitsOnceFullAndStillRestoresS) {
  testing::internal::CaptureStderr();
  for (uint32_t i = 0; i < 256; ++i) cpu_unresolved_abandon_balanced(&g_cpu, 0x808000 + i, 0x1F0, 3);
  cpu_unresolved_abandon_balanced(&g_cpu, 0x808000, 0x1F0, 3);  // a known site still counts
  g_cpu.s = 0;
  EXPECT_EQ(cpu_unresolved_abandon_balanced(&g_cpu, 0x80FFFF, 0x1E0, 4), 0u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.s, 0x1E4);
  EXPECT_EQ(g_unresolved_abandons.distinct, 256);
  EXPECT_EQ(g_unresolved_abandons.total_hits, 258u);
  EXPECT_EQ(g_unresolved_abandons.overflowed_hits, 1u);
  EXPECT_EQ(g_unresolved_abandons.sites[0].hits, 2u);
}

TEST_F(RecompStackTest, AbandonWithLegacyFrameSizeRestoresTheEntryS) {
  testing::internal::CaptureStderr();
  cpu_unresolved_abandon_balanced(&g_cpu, 0x80A000, 0x1F0, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.s, 0x1F0);
  EXPECT_NE(err.find("[abandon_balanced] LEGACY hrv==1"), std::string::npos);
  EXPECT_NE(err.find("[unresolved-abandon] first hit site=$80A000"), std::string::npos);
}

TEST_F(RecompStackTest, AbandonDumpIsJsonShaped) {
  testing::internal::CaptureStderr();
  cpu_unresolved_abandon_balanced(&g_cpu, 0x80A000, 0x1F0, 2);
  cpu_unresolved_abandon_balanced(&g_cpu, 0x80B000, 0x1F0, 2);
  testing::internal::GetCapturedStderr();
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  CpuUnresolvedAbandonDumpJson(f);
  fclose(f);
  const std::string text(buf, len);
  free(buf);
  EXPECT_EQ(text,
            "  \"unresolved_abandons\": {\n    \"total_hits\": 2,\n    \"distinct_sites\": 2,\n    \"overflowed_hits\": 0,\n"
            "    \"sites\": [\n      {\"site\": \"0x80A000\", \"hits\": 1, \"first_frame\": 0, \"last_frame\": 0, "
            "\"last_hrv\": 2},\n      {\"site\": \"0x80B000\", \"hits\": 1, \"first_frame\": 0, \"last_frame\": 0, "
            "\"last_hrv\": 2}\n    ]\n  },\n");
}

}  // namespace
