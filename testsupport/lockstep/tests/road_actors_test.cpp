// Actors of the road whose state routines read data that the game's spawn
// templates give and the road's placement has to give in their place, run in
// lock-step: their frames end at rest in both consoles, so that every frame
// is compared, and the routines that data leads to run natively.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

#include "game/wram.h"
#include "runtime/cpu_state.h"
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

// The spawn barrel in its script step, standing pads (the lead character
// stays out of the spawn check's 48 pixels): each time its
// delay runs out it releases an enemy through the release routine of the
// road's script record it stands at, then goes on to the next record, and
// from the last back to the first. A record pointer of 0 reads the record
// from work RAM and calls through the word at $B6:0000, into code of no
// listing.
TEST(RoadActors, SpawnBarrelReleasesEnemiesByTheRoadsScriptWithEveryFrameCompared) {
  const Road boot = qel_lockstep::boot_stretch(qel_lockstep::Program::Game);
  const std::vector<uint8_t> level = qel_lockstep::state_after(boot, kLevelFrames);
  ASSERT_FALSE(level.empty());
  Road road = boot;
  road.name = "spawn-barrel";
  road.frames = 300;
  road.pads = nullptr;
  road.prepare = [level] {
    qel_lockstep::load_start_state(level);
    qel_lockstep::place_actors({qel_lockstep::kSpawnBarrelType}, 1);
  };
  const Outcome o = qel_lockstep::run_lockstep(road);
  EXPECT_TRUE(o.completed) << o.report << o.failure;
  EXPECT_EQ(o.compared, o.frames);
  // The four release routines, the enemy's placement and its set-up.
  for (const uint32_t routine : {0xB6986Bu, 0xB6987Bu, 0xB6988Bu, 0xB6989Bu, 0xB698DBu, 0xB698ABu}) {
    char text[16];
    std::snprintf(text, sizeof text, "$%06X", routine);
    EXPECT_TRUE(entered(o, routine)) << "the release step at " << text << " never ran natively";
  }
}

// The sprite layer draws every pose from the road's pose graphics table,
// one 16x16 tile a pose. Eight actors of type 0x08 (whose main only steps
// the animation) around the lead character, standing pads: at the end of
// every frame the OAM buffer shows a tile for each of the eight and for the
// two player characters, and not many more (the level's objects near them
// and the HUD's icons and digits). A pose whose table entry is empty reads
// its record at $00:0000: as many tiles as the direct-page scratch there
// happens to count, which changes with every sound command (its token is
// the byte at DP $00, the record's count of large tiles).
TEST(RoadActors, EveryPoseDrawsOneTileOfTheRoadsRecord) {
  const Road boot = qel_lockstep::boot_stretch(qel_lockstep::Program::Game);
  const std::vector<uint8_t> level = qel_lockstep::state_after(boot, kLevelFrames);
  ASSERT_FALSE(level.empty());
  // The fewest and the most entries shown at a frame's end, kept where
  // console A's process writes them and this one reads them.
  struct Shown {
    uint32_t fewest, most;
  };
  void* shared = mmap(nullptr, sizeof(Shown), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Shown* shown = static_cast<Shown*>(shared);
  *shown = {128, 0};
  Road road = boot;
  road.name = "poses";
  road.frames = 120;
  road.pads = nullptr;
  road.prepare = [level] {
    qel_lockstep::load_start_state(level);
    qel_lockstep::place_actors(std::vector<uint16_t>(8, 0x08), 0);
  };
  road.after_native_frame = [shown](uint32_t) {
    // CODE_80A203 hides the entries past the last one drawn at Y $F0.
    uint32_t count = 0;
    for (uint32_t entry = 0; entry < 128; ++entry)
      if (g_ram[wram::OAM_Buffer + 4 * entry + 1] != 0xF0) ++count;
    shown->fewest = std::min(shown->fewest, count);
    shown->most = std::max(shown->most, count);
  };
  const Outcome o = qel_lockstep::run_lockstep(road);
  EXPECT_TRUE(o.completed) << o.report << o.failure;
  EXPECT_EQ(o.compared, o.frames);
  EXPECT_GE(shown->fewest, 10u);
  EXPECT_LE(shown->most, 32u);
  munmap(shared, sizeof(Shown));
}

}  // namespace
