// The minigame stretches of the road: the minigame controller (type 0x6C),
// its barrel (0x6D) and its item display (0x6E) beside the lead character,
// each type in every state of its state table.
#include <utility>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint32_t kMinigameFrames = 150;

struct StateTable {
  uint16_t type;
  const char* listing;
  const char* targets;
  // The states a stretch: the controller's set-ups spawn their children
  // all in one frame, and several at once outlast it.
  uint16_t per_stretch;
};

constexpr StateTable kTables[] = {
    {0x6C, "game/minigame/controller.lst", "HANDLERS", 1},
    {0x6D, "game/minigame/minigame_barrel.lst", "BARREL_STATES", 16},
    {0x6E, "game/minigame/item_display.lst", "DISPLAY_STATES", 16},
};

uint32_t minigame_pads(uint32_t frame, const uint8_t*) {
  uint32_t pads = frame % 80 < 40 ? kPadRight : kPadLeft;
  if (frame % 30 < 5) pads |= kPadB;
  return pads;
}

// The controller's template link for its set-ups: a template the listings
// spawn from (the road gives it an end command).
constexpr uint16_t kChildTemplate = 0xF463;

}  // namespace

void place_minigame_data(Cartridge& cart) {
  // The item lists of the item-list set-up ($B6:F276, a word per animation
  // number of the controller): every number names one list of three items
  // (a count byte, then words of the item index and, high, its value).
  constexpr uint32_t kItemLists = 0xB6F276;
  constexpr uint16_t kAnimations = 4;
  constexpr uint16_t kList = (kItemLists & 0xFFFF) + 2 * kAnimations;
  std::vector<uint8_t> table;
  for (uint16_t n = 0; n < kAnimations; ++n) table.insert(table.end(), {static_cast<uint8_t>(kList), kList >> 8});
  cart.put(kItemLists, table, "minigame item list table");
  cart.put(0xB60000 | kList, {0x03, 0x00, 0x05, 0x01, 0x20, 0x02, 0x90}, "minigame item list");
}

std::vector<Road> minigame_stretches(const Road& level, const std::vector<uint8_t>& state) {
  std::vector<Road> roads;
  for (const StateTable& t : kTables) {
    TypeStretches s;
    s.name = "minigame";
    s.type = t.type;
    s.states = static_cast<uint16_t>(listing_targets(t.listing, t.targets).size());
    s.per_stretch = t.per_stretch;
    s.frames = kMinigameFrames;
    s.pads = minigame_pads;
    if (t.type == 0x6C)
      s.after = [] {
        for (int slot = 20; slot < 20 + 2 * 16; slot += 2) {
          g_ram[0x1375 + slot] = static_cast<uint8_t>(kChildTemplate);
          g_ram[0x1375 + slot + 1] = static_cast<uint8_t>(kChildTemplate >> 8);
        }
      };
    for (Road& r : type_state_stretches(level, state, s)) roads.push_back(std::move(r));
  }
  return roads;
}

}  // namespace qel_lockstep
