// The game program's main road in lock-step beside the interpreter, one
// stretch per test so that the stretches run in parallel.
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/rtl.h"
#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"

namespace {

using qel_lockstep::Outcome;
using qel_lockstep::Program;

void expect_no_difference(const Outcome& o) {
  std::printf("%s\n", qel_lockstep::summary_line(o).c_str());
  EXPECT_TRUE(o.completed) << o.report;
}

TEST(GameRoadLockstep, Boot) {
  qel_lockstep::Road road;
  road.name = "boot";
  road.image = qel_lockstep::road_cartridge(Program::Game);
  road.frames = 600;
  road.pads = [](uint32_t frame, const uint8_t*) -> uint32_t {
    if (frame < 60) return 0;
    uint32_t pads = kPadRight;
    if (frame % 40 < 8) pads |= kPadB;
    if (frame % 90 < 30) pads |= kPadY;
    return pads;
  };
  expect_no_difference(qel_lockstep::run_lockstep(road));
}

}  // namespace
