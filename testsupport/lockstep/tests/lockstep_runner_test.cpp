// The lock-step runner itself: two consoles that stay equal run to the end;
// a difference planted in the native console stops the run at that frame
// with the address, both values and the routines entered natively last.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
