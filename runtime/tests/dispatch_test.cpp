// Dispatch look-ups: mirror banks, the $00:8000 pair, computed returns between
// records, the table call, the work-RAM guard and the counters.
#include "runtime/dispatch.h"

#include <gtest/gtest.h>

#include "runtime/cpu_memory.h"
#include "runtime/tests/sched_fixture.h"

namespace {

using qel_test::SchedTest;

// Bodies that note which of them ran and return at once.
uint32_t g_ran = 0;
template <uint32_t kId>
uint32_t Mark(CpuState*) {
  g_ran = kId;
  return 0;
}

class DispatchTest : public SchedTest {
 protected:
  void SetUp() override {
    SchedTest::SetUp();
    g_ran = 0;
  }
  uint64_t misses() const {
    uint64_t m = 0;
    cpu_dispatch_found_totals(nullptr, &m);
    return m;
  }
  uint64_t hits() const {
    uint64_t n = 0;
    cpu_dispatch_found_totals(&n, nullptr);
    return n;
  }
};

TEST_F(DispatchTest, MirrorBankLookupSetsTheBankThatWasLookedUp) {
  h.add_routine(0x80A8AD, Mark<1>);
  boot();
  g_cpu.pb = 0x80;
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0x00A8AD, 0x01F0, 0x809000), 0u);
  EXPECT_EQ(g_ran, 1u);
  EXPECT_EQ(g_cpu.pb, 0x00);  // not $80, where the record lives
  EXPECT_EQ(g_cpu.call_kind, 0);
  EXPECT_EQ(hits(), 1u);
  EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, 0x00A8AD));
  // Banks whose bit 6 is set are never retried under a mirror.
  h.add_routine(0x40B000, Mark<2>);
  boot();
  EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0xC0B000));
  EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, 0x40B000));
}

TEST_F(DispatchTest, ResetAddressPairChoosesByFlagsAcrossBanks) {
  // As in the game: $00:8000 only has an M1X1 body, $80:8000 only M0X0.
  h.add_routine(0x008000, nullptr, nullptr, nullptr, Mark<11>);
  h.add_routine(0x808000, Mark<80>);
  boot();
  g_cpu.flag_m = g_cpu.flag_x = 0;
  EXPECT_EQ(recomp_dispatch_find_body(&g_cpu, 0x008000), &Mark<80>);
  cpu_dispatch_pc_from(&g_cpu, 0x008000, 0x01F0, 0xFFFFFF);
  EXPECT_EQ(g_ran, 80u);
  EXPECT_EQ(g_cpu.pb, 0x00);
  g_cpu.flag_m = g_cpu.flag_x = 1;
  cpu_dispatch_pc_from(&g_cpu, 0x008000, 0x01F0, 0xFFFFFF);
  EXPECT_EQ(g_ran, 11u);
}

TEST_F(DispatchTest, AddressBetweenRecordsIsAPlainReturnAndOneMiss) {
  h.add_routine(0x809000, Mark<1>);
  h.add_routine(0x80A000, Mark<2>);
  boot();
  g_cpu.s = 0x01E0;
  g_cpu.pb = 0x80;
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0x819500, 0x01F3, 0x809100), 0u);
  EXPECT_EQ(g_ran, 0u);
  EXPECT_EQ(g_cpu.s, 0x01F3);
  EXPECT_EQ(g_cpu.pb, 0x81);
  EXPECT_EQ(misses(), 1u);
  EXPECT_EQ(hits(), 0u);
  EXPECT_EQ(interp_tier_hit_count(), 0u);
}

TEST_F(DispatchTest, RecordWithoutABodyForTheFlagsEntersThePoppedReturnWithItsSite) {
  h.place(R"(org $80:9000
             LDA #$7777
             RTS)");
  h.add_routine(0x809000, nullptr, nullptr, nullptr, Mark<1>);
  boot();
  push_return(0x80AFFF, kCallKindJsr);
  const uint16_t s = g_cpu.s;
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0x809000, 0x01F0, 0x80C123), 0u);
  EXPECT_EQ(g_ran, 0u);
  EXPECT_EQ(g_cpu.a, 0x7777);  // interpreted
  EXPECT_EQ(g_cpu.s, s + 2);
  EXPECT_EQ(misses(), 1u);
  EXPECT_EQ(interp_tier_hit_count(), 1u);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text(lines[0], "site_pc24"), "0x00C123");
  EXPECT_EQ(text(lines[0], "target_pc24"), "0x009000");
}

TEST_F(DispatchTest, TableCallPushesTheReturnAddressAlsoWhenInterpreting) {
  h.place(R"(org $80:9400
             RTS)");
  h.add_routine(0x809500, Mark<5>);
  boot();
  for (const bool with_body : {true, false}) {
    SCOPED_TRACE(with_body);
    g_cpu.s = 0x01F0;
    g_ran = 0;
    const uint32_t r = cpu_dispatch_call_pc(&g_cpu, with_body ? 0x809500 : 0x809400, 0x808123);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(g_ram[0x01F0], 0x81);
    EXPECT_EQ(g_ram[0x01EF], 0x25);
    if (with_body) {
      EXPECT_EQ(g_ran, 5u);
      EXPECT_EQ(g_cpu.call_kind, kCallKindJsr);
      EXPECT_EQ(g_cpu.s, 0x01EE);  // the marker body returned without its RTS
    } else {
      EXPECT_EQ(g_cpu.s, 0x01F0);  // the interpreted RTS took the address back
    }
  }
}

// A caller that pushed its own return address: without a body the call is
// interpreted and reported under the call instruction's address.
TEST_F(DispatchTest, PushedCallWithoutABodyReportsTheCallInstruction) {
  h.place(R"(org $80:9400
             RTL)");
  boot();
  push_return(0x808126, kCallKindJsl);  // a JSL at $80:8123
  uint32_t exit_pc = 0;
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(&g_cpu, 0x809400, 0x808126, kCallKindJsl, &exit_pc), 0u);
  EXPECT_EQ(exit_pc, 0x808127u);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  const auto lines = journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text(lines[0], "site_pc24"), "0x008123");
}

TEST_F(DispatchTest, PairedDispatchAndInlineArguments) {
  h.add_routine(0x809000, Mark<1>);
  boot();
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x809000, kCallKindJsl), 0u);
  EXPECT_EQ(g_cpu.call_kind, kCallKindJsl);
  EXPECT_EQ(g_ran, 1u);
  g_cpu.call_kind = 0;
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x809001, kCallKindJsl), 0u);
  EXPECT_EQ(g_cpu.call_kind, 0);  // nothing found: nothing changed
  EXPECT_EQ(hits(), 1u);
  EXPECT_EQ(misses(), 1u);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x812345), 0);
}

// The guard of a routine in work RAM: refused when its bytes changed, with a
// message at the first, second and fourth refusal only.
TEST_F(DispatchTest, WorkRamGuardRefusesChangedBytesWithThrottledMessages) {
  h.add_routine(0x7E3000, Mark<1>);
  h.add_routine(0x7E4000, Mark<2>);
  boot();
  const uint8_t code[4] = {0xA9, 0x01, 0x00, 0x60};
  for (int i = 0; i < 4; ++i) g_ram[0x3000 + i] = code[i];
  uint32_t fnv = 0x811C9DC5u;
  for (uint8_t byte : code) fnv = (fnv ^ byte) * 0x01000193u;
  const RamRoutineGuard guards[] = {{0x7E3000, 4, fnv}};
  recomp_dispatch_set_guards(guards, 1);

  EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, 0x7E3000));
  g_ram[0x3001] = 0x02;  // the routine was rewritten
  testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x7E3000));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[x1]"), std::string::npos);
  EXPECT_NE(log.find("[x2]"), std::string::npos);
  EXPECT_EQ(log.find("[x3]"), std::string::npos);
  EXPECT_NE(log.find("[x4]"), std::string::npos);
  EXPECT_NE(log.find("[ram-guard] $7E3000 live WRAM bytes no longer match the recompiled snapshot (expected FNV"),
            std::string::npos);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, 0x7E4000));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[ram-guard] $7E4000 has an AOT body but no guard record; refusing to bounce, running interpreter "
                "floor [x1]"),
            std::string::npos);
}

}  // namespace
