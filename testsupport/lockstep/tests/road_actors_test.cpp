// Actors of the road whose state routines read data that the game's spawn
// templates give and the road's placement has to give in their place, run in
// lock-step: their frames end at rest in both consoles, so that every frame
// is compared, and the routines that data leads to run natively. And the
// pose records the road's actors are drawn from.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>

#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/lockstep/lockstep.h"
#include "testsupport/lockstep/road.h"
#include "testsupport/rom_image.h"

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

// The work-RAM word at `offset` at the end of each of a stretch's frames,
// read in console A's process and kept where this one reads it; every frame
// is compared, and `outcome` gets the run's outcome.
std::vector<uint16_t> word_each_frame(Road road, uint32_t offset, Outcome* outcome) {
  constexpr uint32_t kMost = 1024;
  struct Words {
    uint32_t count;
    uint16_t word[kMost];
  };
  void* shared = mmap(nullptr, sizeof(Words), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  EXPECT_NE(shared, MAP_FAILED);
  if (shared == MAP_FAILED) return {};
  Words* words = static_cast<Words*>(shared);
  words->count = 0;
  road.frames = std::min(road.frames, kMost);
  road.after_native_frame = [words, offset](uint32_t) {
    words->word[words->count++] = static_cast<uint16_t>(g_ram[offset] | g_ram[offset + 1] << 8);
  };
  *outcome = qel_lockstep::run_lockstep(road);
  expect_every_frame_compared(*outcome);
  std::vector<uint16_t> out(words->word, words->word + words->count);
  munmap(shared, sizeof(Words));
  return out;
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
// through the release routine of the road's script record it stands at and
// goes on to the next record, from the last (followed by the jump record)
// back to the first. Its record pointer takes no other value. A pointer of
// 0 reads the record from work RAM and calls through the word at $B6:0000,
// into code of no listing.
TEST(RoadActors, SpawnBarrelStepsThroughTheRoadsScriptWithEveryFrameCompared) {
  constexpr uint16_t kSlot = 20;
  constexpr uint16_t kFirst = qel_lockstep::kRoadBarrelScript & 0xFFFF;
  constexpr uint16_t kRecords = 4;
  Road road = level_road("spawn-barrel", 300, [] { qel_lockstep::place_actors({qel_lockstep::kSpawnBarrelType}, 1); });
  Outcome o;
  const std::vector<uint16_t> records = word_each_frame(road, 0x1375 + kSlot, &o);
  ASSERT_EQ(records.size(), 300u);
  uint16_t at = kFirst;
  uint32_t steps = 0;
  for (size_t f = 0; f < records.size(); ++f) {
    if (records[f] == at) continue;
    const uint16_t next = at == kFirst + 6 * (kRecords - 1) ? kFirst : static_cast<uint16_t>(at + 6);
    EXPECT_EQ(records[f], next) << "frame " << f;
    at = records[f];
    ++steps;
  }
  // Round the script and on to its second record.
  EXPECT_GE(steps, kRecords + 1);
  // The four release routines, the enemy's placement and its set-up.
  expect_entered(o, {0xB6986B, 0xB6987B, 0xB6988B, 0xB6989B, 0xB698DB, 0xB698AB}, "the release step");
}

// Every pose id, an odd one too, reads its entry of the pose graphics table
// (the record's address and bank) at $BB:CC9C + the id, and the record it
// names in the road's cartridge is one that draws a single tile: one large
// tile and no small ones, an upload of one tile pattern and no second run
// (a count of 0 would queue a transfer of 64 KiB), with the window shape
// that the light wedge reads 6 bytes in front of it in ROM as well. An
// empty entry names $00:0000, work RAM, whose bytes count the tiles.
TEST(RoadActors, EveryPoseIdNamesARecordOfOneTile) {
  qel_test::RomImage rom;
  rom.raw() = qel_lockstep::road_cartridge(qel_lockstep::Program::Game);
  auto word = [&rom](uint32_t a) { return static_cast<uint16_t>(rom.get8(a) | rom.get8(a + 1) << 8); };
  constexpr uint32_t kTable = 0xBBCC9C;
  for (uint32_t pose = 1; (kTable & 0xFFFF) + pose + 3 <= 0xFFFF; ++pose) {
    const uint32_t entry = kTable + pose;
    const uint32_t record = static_cast<uint32_t>(rom.get8(entry + 2)) << 16 | word(entry);
    const uint32_t shape = (static_cast<uint32_t>(rom.get8(entry + 2) & 0x7F) | 0x80) << 16 | ((record - 6) & 0xFFFF);
    ASSERT_GE(rom.offset_of(record), 0) << "pose " << pose;
    ASSERT_GE(rom.offset_of(shape), 0) << "pose " << pose;
    ASSERT_EQ(rom.get8(record + 0), 1) << "pose " << pose;  // large tiles
    ASSERT_EQ(rom.get8(record + 1), 0) << "pose " << pose;  // small tiles of group 2
    ASSERT_EQ(rom.get8(record + 3), 0) << "pose " << pose;  // of group 3
    ASSERT_GE(rom.get8(record + 5), 1) << "pose " << pose;  // the first upload's patterns
    ASSERT_EQ(rom.get8(record + 7) & 0x0F, 0) << "pose " << pose;  // no second upload
  }
}

// The state tables of the group types that hold fewer states than the groups
// start in (three), by the target lists of their listings' state jumps; the
// moving solid's jump names its one target in place.
struct ShortTable {
  uint16_t type;
  const char* listing;
  const char* list;  // null: one state
};
constexpr ShortTable kShortTables[] = {
    {0x19, "game/enemies/jawlet_buzzor.lst", "BUZZOR_STATES"},
    {0x1A, "game/enemies/jawlet_buzzor.lst", "JAWLET_STATES"},
    {0x20, "game/enemies/spindor.lst", "SPINDOR_STATES"},
    {0x21, "game/ridden_objects/moving_solid.lst", nullptr},
    {0x25, "game/enemies_hazards_objects/oil_drum.lst", "DRUM_STATES"},
    {0x28, "game/enemies_hazards_objects/oil_drum.lst", "FIRE_STATES"},
    {0x4D, "game/enemies_hazards_objects/nibbot.lst", "NIBBOT_STATES"},
    {0x4F, "game/enemies_hazards_objects/vultra_flyer.lst", "VULTRA_FLYER_STATES"},
    {0x53, "game/lives_and_assorted/water_enemies.lst", "FISH_STATES"},
    {0x54, "game/lives_and_assorted/water_enemies.lst", "FISH_STATES"},
    {0x55, "game/lives_and_assorted/water_enemies.lst", "FISH_STATES"},
    {0x68, "game/enemies_hazards_objects/stonegat.lst", "STATES"},
};

// A group's stretch in a state places, in the group's order, the group's
// types whose state tables hold the state: all of them in state 0, none of
// the short tables' types in a state past their tables.
TEST(RoadActorGroups, PlaceTheTypesWhoseStateTablesHoldTheState) {
  std::map<uint16_t, size_t> states;
  for (const ShortTable& t : kShortTables)
    states[t.type] = t.list != nullptr ? qel_lockstep::listing_targets(t.listing, t.list).size() : 1;
  const std::vector<std::vector<uint16_t>>& groups = qel_lockstep::actor_groups();
  ASSERT_FALSE(groups.empty());
  size_t left_out = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (uint16_t state = 0; state < 3; ++state) {
      std::vector<uint16_t> held;
      for (const uint16_t t : groups[g])
        if (states.count(t) == 0 || state < states[t]) held.push_back(t);
      left_out += groups[g].size() - held.size();
      EXPECT_EQ(qel_lockstep::types_with_state(groups[g], state), held) << "group " << g + 1 << ", state " << state;
    }
  }
  // Each short table's type in the groups once, out of one state or two.
  EXPECT_EQ(left_out, 13u);
}

}  // namespace
