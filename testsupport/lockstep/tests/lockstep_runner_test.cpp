// The lock-step runner itself: two consoles that stay equal run to the end;
// a difference planted in the native console stops the run at that frame
// with the address, both values and the routines entered natively last; a
// stretch whose consoles never come to rest, and so are never compared,
// fails.
#include <gtest/gtest.h>

#include <string>

#include "host/qel1_game.h"
#include "runtime/cpu_state.h"
#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"

namespace {

using qel_lockstep::Outcome;
using qel_lockstep::Road;

Road boot_road(uint32_t frames) {
  Road road;
  road.name = "runner";
  road.image = std::make_shared<const std::vector<uint8_t>>(qel_lockstep::road_cartridge(qel_lockstep::Program::Game));
  road.frames = frames;
  return road;
}

TEST(LockstepRunnerTest, EqualConsolesRunToTheEnd) {
  const Outcome o = qel_lockstep::run_lockstep(boot_road(60));
  EXPECT_TRUE(o.completed) << o.report;
  EXPECT_EQ(o.frames, 60u);
  EXPECT_GT(o.compared, 20u);
  EXPECT_GT(o.routines_entered, 10u);
  EXPECT_EQ(o.records, o.record_addresses.size());
  EXPECT_EQ(qel_lockstep::summary_line(o).rfind("lock-step: 60 frames, ", 0), 0u);
}

TEST(LockstepRunnerTest, APlantedDifferenceStopsTheRunAtItsFrame) {
  Road road = boot_road(45);
  road.after_native_frame = [](uint32_t frame) {
    if (frame == 30) g_ram[0x1234] ^= 0x5A;
  };
  const Outcome o = qel_lockstep::run_lockstep(road);
  EXPECT_FALSE(o.completed);
  ASSERT_EQ(o.differences.size(), 1u) << o.report;
  EXPECT_EQ(o.differences[0].frame, 30u);
  EXPECT_EQ(o.differences[0].region, "WRAM");
  EXPECT_EQ(o.differences[0].where.rfind("$7E:1234 (1 differ", 0), 0u) << o.differences[0].where;
  EXPECT_NE(o.differences[0].a_value, o.differences[0].b_value);
  EXPECT_NE(o.report.find("routines entered natively, oldest first"), std::string::npos) << o.report;
  EXPECT_NE(o.report.find("DMA_UploadToVRAM_Far $B9:99AD M0X0"), std::string::npos) << o.report;
}

// Both consoles start in a loop that branches to itself (in low work RAM,
// which neither has a body for): every frame ends at work, none is compared.
Road spinning_road(uint32_t frames) {
  Road road = boot_road(frames);
  road.name = "spinning";
  road.prepare = [] {
    constexpr uint16_t kLoop = 0x1F00;
    g_ram[kLoop] = 0x80;      // BRA
    g_ram[kLoop + 1] = 0xFE;  // to itself
    Qel1SetFrameRunnerState({0, 0, kLoop, 1});
  };
  return road;
}

struct UncomparedCase {
  uint32_t frames;       // the stretch's length
  uint32_t frames_run;   // where the run stops
  const char* failure;   // what the failure says
};

class UncomparedStretchTest : public ::testing::TestWithParam<UncomparedCase> {};

// Shorter than the limit, the stretch fails at its end for comparing
// nothing; longer, the run stops one frame past the limit.
TEST_P(UncomparedStretchTest, FailsNamingTheStretchAndTheFramesCompared) {
  const UncomparedCase c = GetParam();
  const Outcome o = qel_lockstep::run_lockstep(spinning_road(c.frames));
  EXPECT_FALSE(o.completed);
  EXPECT_TRUE(o.differences.empty()) << o.report;
  EXPECT_EQ(o.compared, 0u);
  EXPECT_EQ(o.frames, c.frames_run);
  EXPECT_EQ(o.failure, c.failure);
  // Where the work began: A at the end of the stretch's first frame.
  EXPECT_NE(o.report.find("A at the end of frame 0, its first at work since the last comparison: "), std::string::npos)
      << o.report;
}

INSTANTIATE_TEST_SUITE_P(
    LockstepRunner, UncomparedStretchTest,
    ::testing::Values(UncomparedCase{30, 30, "stretch spinning compared none of its 30 frames: the consoles never came to rest"},
                      UncomparedCase{qel_lockstep::kUncomparedLimit, qel_lockstep::kUncomparedLimit,
                                     "stretch spinning compared none of its 60 frames: the consoles never came to rest"},
                      UncomparedCase{200, qel_lockstep::kUncomparedLimit + 1,
                                     "stretch spinning compared 0 of its first 61 frames: both consoles were still at "
                                     "work 61 frames in a row (at most 60 may pass without a comparison)"}),
    [](const ::testing::TestParamInfo<UncomparedCase>& c) { return "Of" + std::to_string(c.param.frames) + "Frames"; });

// Console A leaves the loop for a wait for the interrupt after its first
// frame and rests from then on, while B goes on at work: past the limit the
// two took different ways, a difference of their settling.
TEST(LockstepRunnerTest, OneConsoleAtWorkPastTheLimitWhileTheOtherRestsIsADifference) {
  Road road = spinning_road(200);
  road.after_native_frame = [](uint32_t frame) {
    if (frame == 0) g_ram[0x1F00] = 0xCB;  // WAI
  };
  const Outcome o = qel_lockstep::run_lockstep(road);
  EXPECT_FALSE(o.completed);
  EXPECT_TRUE(o.failure.empty()) << o.failure;
  EXPECT_EQ(o.compared, 0u);
  ASSERT_EQ(o.differences.size(), 1u) << o.report;
  EXPECT_EQ(o.differences[0].region, "settling");
  EXPECT_EQ(o.differences[0].where, "console A at rest, the other still at work");
  // A's one frame at work and the one that ended at rest; B ran on alone
  // until it had been at work one frame more than the limit allows.
  EXPECT_EQ(o.frames, 2u);
  EXPECT_NE(o.report.find("difference at frame 1 of A, 60 of B"), std::string::npos) << o.report;
}

}  // namespace
