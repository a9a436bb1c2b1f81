// Actors of the road whose state routines read data that the game's spawn
// templates give and the road's placement has to give in their place, run in
// lock-step: their frames end at rest in both consoles, so that every frame
// is compared, and the routines that data leads to run natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"

namespace {

using qel_lockstep::Outcome;
using qel_lockstep::Road;

// Into the boot stretch this far the level has loaded (the level state of
// the road's actor stretches).
constexpr uint32_t kLevelFrames = 200;

bool entered(const Outcome& o, uint32_t address) {
  for (size_t k = 0; k < o.record_addresses.size() && k < o.entered.size(); ++k)
    if (o.record_addresses[k] == address && o.entered[k] != 0) return true;
  return false;
}

// The MiniVultra in its spawn state, standing pads: its script runner reads
// the command bytes of the road's flight script, each through the runner's
// command table (a pointer of 0 reads work RAM there, a command past the
// table, and both consoles run into code of no listing from the first frame
// on, never at rest).
TEST(RoadActors, MiniVultraFliesByTheRoadsScriptWithEveryFrameCompared) {
  const Road boot = qel_lockstep::boot_stretch(qel_lockstep::Program::Game);
  const std::vector<uint8_t> level = qel_lockstep::state_after(boot, kLevelFrames);
  ASSERT_FALSE(level.empty());
  Road road = boot;
  road.name = "minivultra";
  road.frames = 120;
  road.pads = nullptr;
  road.prepare = [level] {
    qel_lockstep::load_start_state(level);
    qel_lockstep::place_actors({qel_lockstep::kMiniVultraType}, 0);
  };
  const Outcome o = qel_lockstep::run_lockstep(road);
  EXPECT_TRUE(o.completed) << o.report << o.failure;
  EXPECT_EQ(o.compared, o.frames);
  // The commands: set speed, move, wait, jump.
  for (const uint32_t command : {0xB695BEu, 0xB69574u, 0xB695AAu, 0xB69559u}) {
    char text[16];
    std::snprintf(text, sizeof text, "$%06X", command);
    EXPECT_TRUE(entered(o, command)) << "the flight command at " << text << " never ran natively";
  }
}

}  // namespace
