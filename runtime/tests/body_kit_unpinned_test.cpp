// Runs whose start address is not known for certain: charged like any run,
// but the body never yields at them; the next known run takes the yield.
#include <gtest/gtest.h>

#include "runtime/body_kit.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunWay;

const char* const kSource = R"(
    org $80:9000
    LDA #$0001
    STA $10
    $80:9005 LDA #$0002
    STA $12
    $80:900A LDA #$0003
    STA $14
    RTS
)";

// The same three runs; the second's address unpinned or known.
template <bool kSecondKnown>
uint32_t ThreeRuns_M0X0(CpuState* st) {
  BODY("ThreeRuns_M0X0", 0x809000);
  RUN(0x809000, 7);
  b.lda_imm(0x0001);
  b.sta(b.dp(0x10));
  if (kSecondKnown) {
    RUN(0x809005, 7);
  } else {
    RUN_UNPINNED(0x809005, 7);
  }
  b.lda_imm(0x0002);
  b.sta(b.dp(0x12));
  RUN(0x80900A, 13);
  b.lda_imm(0x0003);
  b.sta(b.dp(0x14));
  return b.rts(0x80900E);
}

TEST(BodyKitUnpinned, ChargesLikeARunButYieldsOnlyAtKnownRuns) {
  qel_test::reset_runtime();
  DiffHarness h;
  h.place(kSource);
  h.add_routine(0x809000, ThreeRuns_M0X0<false>);
  const MachineOutcome whole = h.run(0x809000, {.way = RunWay::Interpreted});
  const MachineOutcome body = h.run(0x809000);
  EXPECT_EQ(qel_test::outcome_diff(whole, body), "");
  h.add_routine(0x809000, ThreeRuns_M0X0<true>);
  const MachineOutcome known = h.run(0x809000);
  EXPECT_EQ(qel_test::outcome_diff(known, body, true), "");  // the same cycles and clocks as RUN
  h.add_routine(0x809000, ThreeRuns_M0X0<false>);

  const uint64_t entry = h.entry_clock(0x809000);
  for (const uint64_t offset : {uint64_t{7 * 8}, uint64_t{7 * 8 + 4}, uint64_t{14 * 8}}) {
    SCOPED_TRACE(offset);
    const MachineOutcome cut = h.run(0x809000, {.deadline = entry + offset});
    ASSERT_FALSE(cut.yields.empty());
    EXPECT_EQ(cut.yields.front(), 0x80900Au);  // not $80:9005
    EXPECT_TRUE(cut.finished);
    EXPECT_EQ(qel_test::outcome_diff(whole, cut), "");
  }
}

}  // namespace
