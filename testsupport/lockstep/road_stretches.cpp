// The stretches of the main road: the boot and the level start from the
// reset vector, then stretches that start from a save state taken inside the
// level, each with its own pad script and, for the actor stretches, actors
// of a group of types put into their slots.
#include <algorithm>
#include <iterator>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint32_t kStretchFrames = 600;
// The state the level stretches start from: this far into the boot stretch
// the level has loaded and the lead character has walked a little.
constexpr uint32_t kLevelStateFrames = 200;
// The actor stretches place their actors in each of the states below this.
constexpr uint16_t kActorStates = 3;

void put16(uint32_t address, uint16_t value) {
  g_ram[address] = static_cast<uint8_t>(value);
  g_ram[address + 1] = static_cast<uint8_t>(value >> 8);
}
uint16_t get16(uint32_t address) { return static_cast<uint16_t>(g_ram[address] | g_ram[address + 1] << 8); }

// Walking right with jumps and runs, as the level's first stretch plays.
uint32_t walk_right(uint32_t frame, const uint8_t*) {
  if (frame < 60) return 0;
  uint32_t pads = kPadRight;
  if (frame % 40 < 8) pads |= kPadB;
  if (frame % 90 < 30) pads |= kPadY;
  return pads;
}

// Back and forth, crouching, the other buttons and the pause.
uint32_t wander(uint32_t frame, const uint8_t*) {
  const uint32_t phase = frame % 240;
  uint32_t pads = phase < 100 ? kPadLeft : phase < 200 ? kPadRight : kPadDown;
  if (frame % 50 < 6) pads |= kPadB;
  if (frame % 70 < 20) pads |= kPadY;
  if (frame % 130 == 64) pads |= kPadA;
  if (frame % 110 == 30) pads |= kPadX;
  if (frame % 150 == 75) pads |= kPadUp;
  if (frame % 300 == 150 || frame % 300 == 210) pads |= kPadStart;  // paused for a while, then on
  return pads;
}

// Types whose state tables hold fewer states than the groups start in, left
// out of the groups' stretches in the states they do not have: their state
// jump would read its handler from the bytes of the first handler's code.
// One state: the moving solid (0x21, its table at $BF:DDC4). Two: the Buzzor
// (0x19), the Jawlet (0x1A) and the Spindor (0x20), active and defeated
// (tables at $BF:E0D7, $BF:E065 and $BF:D9DD); the oil drum (0x25),
// standing and knocked away, and its fire (0x28), spawning the drum and
// burning ($B6:C2A4, $B6:C2DF); the Nibbot (0x4D) and the flying Vultra
// (0x4F), walking or flying and knocked out ($B6:8742, $B6:86D8); the
// swimming fish (Maulsy, MaulsyJr and Nipsy, 0x53-0x55), swimming and
// knocked out ($B6:A946); the Stonegat (0x68), running and halted
// ($B6:C23E).
struct ShortStateTable {
  uint16_t type;
  uint16_t states;
};
constexpr ShortStateTable kShortStateTables[] = {{0x19, 2}, {0x1A, 2}, {0x20, 2}, {0x21, 1}, {0x25, 2}, {0x28, 2},
                                                 {0x4D, 2}, {0x4F, 2}, {0x53, 2}, {0x54, 2}, {0x55, 2}, {0x68, 2}};

}  // namespace

const std::vector<std::vector<uint16_t>>& actor_groups() {
  static const std::vector<std::vector<uint16_t>> groups = [] {
    std::vector<uint16_t> types;
    // Left out: the credits controller (0x77) ends the level; the others
    // differ between the consoles on the road's data, not yet put right:
    // the swinging rope (0x31) and the elevator lift spawner (0x48) read
    // their rope shape by a pose the road does not give them, past the
    // table; the shellor (0x61) steps its command script from a pointer the
    // road leaves 0, into jumps past its command table.
    constexpr uint16_t kLeftOut[] = {0x31, 0x48, 0x61, 0x77};
    for (uint16_t t = 0x03; t <= 0x78; ++t)
      if (std::find(std::begin(kLeftOut), std::end(kLeftOut), t) == std::end(kLeftOut)) types.push_back(t);
    std::vector<std::vector<uint16_t>> g;
    for (size_t i = 0; i < types.size(); i += 16)
      g.emplace_back(types.begin() + static_cast<std::ptrdiff_t>(i),
                     types.begin() + static_cast<std::ptrdiff_t>(std::min(i + 16, types.size())));
    return g;
  }();
  return groups;
}

std::vector<uint16_t> types_with_state(const std::vector<uint16_t>& types, uint16_t state) {
  std::vector<uint16_t> kept;
  for (const uint16_t t : types) {
    const auto short_table = std::find_if(std::begin(kShortStateTables), std::end(kShortStateTables),
                                          [t](const ShortStateTable& s) { return s.type == t; });
    if (short_table == std::end(kShortStateTables) || state < short_table->states) kept.push_back(t);
  }
  return kept;
}

void place_actors(const std::vector<uint16_t>& types, uint16_t state, const std::vector<uint16_t>& scripts) {
  const uint16_t x0 = get16(0x0B19 + 2), y0 = get16(0x0BC1 + 2);
  uint16_t slot = 20;
  for (size_t i = 0; i < types.size() && slot <= 50; ++i, slot = static_cast<uint16_t>(slot + 2)) {
    const uint16_t dx = static_cast<uint16_t>(((i % 8) * 40) - 140);
    put16(0x0D45 + slot, types[i]);                                  // type
    put16(0x1029 + slot, state);                                     // state
    put16(0x0B19 + slot, static_cast<uint16_t>(x0 + dx));            // X
    put16(0x0BC1 + slot, static_cast<uint16_t>(y0 + (i / 8) * 24));  // Y
    put16(0x10D1 + slot, 1);                                         // animation
    put16(0x1105 + slot, 0);                                         // its timer
    put16(0x1139 + slot, 0x0100);                                    // its speed
    put16(0x116D + slot, i < scripts.size() ? scripts[i] : kRoadAnimationScript & 0xFFFF);  // its script
    put16(0x130D + slot, 0);                                         // no frame hook
    put16(0x0D11 + slot, 1);                                         // pose
    // What the types' spawn templates give and their state routines read: a
    // pointer of 0 would read the MiniVultra's flight script from work RAM,
    // into jumps past the runner's command table, and the spawn barrel's
    // script record too, into a call through the word at $0000.
    if (types[i] == kMiniVultraType) put16(0x13E9 + slot, kRoadFlightScript & 0xFFFF);  // its flight script
    if (types[i] == kRevealedItemType) put16(0x1375 + slot, 0);  // its kind
    if (types[i] == kSpawnBarrelType) put16(0x1375 + slot, kRoadBarrelScript & 0xFFFF);  // its script record
  }
}

void place_actors_in_states(uint16_t type, uint16_t first_state, uint16_t count) {
  place_actors(std::vector<uint16_t>(count, type), 0);
  for (uint16_t k = 0; k < count; ++k) put16(0x1029 + 20 + 2 * k, static_cast<uint16_t>(first_state + k));
}

Road boot_stretch(Program program) {
  Road road;
  road.name = "boot";
  road.image = road_image(program);
  road.frames = kStretchFrames;
  road.pads = walk_right;
  return road;
}

std::vector<Road> main_road(Program program) {
  const Road boot = boot_stretch(program);
  const std::vector<uint8_t> state = state_after(boot, kLevelStateFrames);
  std::vector<Road> roads = {boot};

  Road walk = boot;
  walk.name = "walk";
  walk.prepare = [state] { load_start_state(state); };
  walk.pads = wander;
  roads.push_back(walk);

  // Each group from its first state, and from the states its set-up would
  // lead to, so that the states that the road's play does not reach run too.
  const std::vector<std::vector<uint16_t>>& groups = actor_groups();
  for (uint16_t actor_state = 0; actor_state < kActorStates; ++actor_state) {
    for (size_t g = 0; g < groups.size(); ++g) {
      Road actors = boot;
      actors.name = "actors" + std::to_string(g + 1);
      if (actor_state != 0) actors.name += "-state" + std::to_string(actor_state);
      const std::vector<uint16_t> types = types_with_state(groups[g], actor_state);
      actors.prepare = [state, types, actor_state] {
        load_start_state(state);
        place_actors(types, actor_state);
      };
      actors.pads = (g + actor_state) % 2 == 0 ? walk_right : wander;
      roads.push_back(actors);
    }
  }
  for (Road& r : world_map_stretches(program, boot, state)) roads.push_back(std::move(r));
  for (Road& r : screen_stretches(program, boot)) roads.push_back(std::move(r));
  for (Road& r : level_start_stretches(program, boot)) roads.push_back(std::move(r));
  for (Road& r : end_credits_stretches(program, boot)) roads.push_back(std::move(r));
  for (const Road& r : animation_stretches(boot, state)) roads.push_back(r);
  for (const Road& r : player_state_stretches(boot, state)) roads.push_back(r);
  for (const Road& r : rope_stretches(boot, state)) roads.push_back(r);
  for (const Road& r : boss_stretches(boot, state)) roads.push_back(r);
  for (const Road& r : minigame_stretches(boot, state)) roads.push_back(r);
  for (const Road& r : later_state_stretches(boot, state)) roads.push_back(r);
  return roads;
}

}  // namespace qel_lockstep
