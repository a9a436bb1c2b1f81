// Actors of the road whose state routines read data that the game's spawn
// templates give and the road's placement has to give in their place, and
// the poses the road's actors are drawn in, run in lock-step: their frames
// end at rest in both consoles, so that every frame is compared, and the
// routines that data leads to run natively.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>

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

// A stretch from that level state with standing pads, `place` putting its
// actors into their slots.
Road level_road(const char* name, uint32_t frames, std::function<void()> place) {
  const Road boot = qel_lockstep::boot_stretch(qel_lockstep::Program::Game);
  const std::vector<uint8_t> level = qel_lockstep::state_after(boot, kLevelFrames);
  EXPECT_FALSE(level.empty()) << "no state of the level";
  Road road = boot;
  road.name = name;
  road.frames = frames;
  road.pads = nullptr;
  road.prepare = [level, place] {
    qel_lockstep::load_start_state(level);
    place();
  };
  return road;
}

void expect_every_frame_compared(const Outcome& o) {
  EXPECT_TRUE(o.completed) << o.report << o.failure;
  EXPECT_EQ(o.compared, o.frames);
}

// Each of the routines was entered natively.
void expect_entered(const Outcome& o, std::initializer_list<uint32_t> routines, const char* what) {
  for (const uint32_t routine : routines) {
    bool entered = false;
    for (size_t k = 0; k < o.record_addresses.size() && k < o.entered.size(); ++k)
      entered = entered || (o.record_addresses[k] == routine && o.entered[k] != 0);
    char text[16];
    std::snprintf(text, sizeof text, "$%06X", routine);
    EXPECT_TRUE(entered) << what << " at " << text << " never ran natively";
  }
}

// The MiniVultra in its spawn state: its script runner reads the command
// bytes of the road's flight script, each through the runner's command table
// (a pointer of 0 reads work RAM there, a command past the table, and both
// consoles run into code of no listing from the first frame on, never at
// rest).
TEST(RoadActors, MiniVultraFliesByTheRoadsScriptWithEveryFrameCompared) {
  const Outcome o = qel_lockstep::run_lockstep(
      level_road("minivultra", 120, [] { qel_lockstep::place_actors({qel_lockstep::kMiniVultraType}, 0); }));
  expect_every_frame_compared(o);
  // The commands: set speed, move, wait, jump.
  expect_entered(o, {0xB695BE, 0xB69574, 0xB695AA, 0xB69559}, "the flight command");
}

// The spawn barrel in its script step, the lead character out of the spawn
// check's 48 pixels: each time its delay runs out it releases an enemy
// through the release routine of the road's script record it stands at,
// then goes on to the next record, and from the last back to the first. A
// record pointer of 0 reads the record from work RAM and calls through the
// word at $B6:0000, into code of no listing.
TEST(RoadActors, SpawnBarrelReleasesEnemiesByTheRoadsScriptWithEveryFrameCompared) {
  const Outcome o = qel_lockstep::run_lockstep(
      level_road("spawn-barrel", 300, [] { qel_lockstep::place_actors({qel_lockstep::kSpawnBarrelType}, 1); }));
  expect_every_frame_compared(o);
  // The four release routines, the enemy's placement and its set-up.
  expect_entered(o, {0xB6986B, 0xB6987B, 0xB6988B, 0xB6989B, 0xB698DB, 0xB698AB}, "the release step");
}

// The sprite layer draws every pose from the road's pose graphics table,
// one 16x16 tile a pose. Eight actors of type 0x08 (whose main only steps
// the animation) around the lead character: at the end of every frame the
// OAM buffer shows a tile for each of the eight and for the two player
// characters, and not many more (the level's objects near them and the
// HUD's icons and digits). A pose whose table entry is empty reads its
// record at $00:0000: as many tiles as the direct-page scratch there happens
// to count, which changes with every sound command (its token is the byte at
// DP $00, the record's count of large tiles).
TEST(RoadActors, EveryPoseDrawsOneTileOfTheRoadsRecord) {
  // The fewest and the most entries shown at a frame's end, kept where
  // console A's process writes them and this one reads them.
  struct Shown {
    uint32_t fewest, most;
  };
  void* shared = mmap(nullptr, sizeof(Shown), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Shown* shown = static_cast<Shown*>(shared);
  *shown = {128, 0};
  Road road = level_road("poses", 120, [] { qel_lockstep::place_actors(std::vector<uint16_t>(8, 0x08), 0); });
  road.after_native_frame = [shown](uint32_t) {
    // CODE_80A203 hides the entries past the last one drawn at Y $F0.
    uint32_t count = 0;
    for (uint32_t entry = 0; entry < 128; ++entry)
      if (g_ram[wram::OAM_Buffer + 4 * entry + 1] != 0xF0) ++count;
    shown->fewest = std::min(shown->fewest, count);
    shown->most = std::max(shown->most, count);
  };
  expect_every_frame_compared(qel_lockstep::run_lockstep(road));
  EXPECT_GE(shown->fewest, 10u);
  EXPECT_LE(shown->most, 32u);
  munmap(shared, sizeof(Shown));
}

}  // namespace
