// The game program's main road in lock-step beside the interpreter: its
// stretches run at once, each in processes of its own, and the road is
// reported as one.
#include <gtest/gtest.h>

#include <cstdio>

#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"

namespace {

TEST(GameLockstep, MainRoad) {
  const std::vector<qel_lockstep::Outcome> stretches =
      qel_lockstep::run_lockstep_all(qel_lockstep::main_road(qel_lockstep::Program::Game));
  const qel_lockstep::Outcome road = qel_lockstep::combined(stretches);
  std::printf("%s\n", qel_lockstep::summary_line(road).c_str());
  for (const qel_lockstep::Outcome& s : stretches) EXPECT_TRUE(s.completed) << s.report;
  EXPECT_GE(road.frames, 3000u);
}

}  // namespace
