// The boss stretches of the road: the boss (actor type 0x70) beside the lead
// character in each state of its handler table ($B6:D92C, the handlers in
// the order its listing names them) and, for the states whose handler
// dispatches again on the sub-state word $152D, in each sub-state of that
// handler's table, one a stretch.
#include <algorithm>
#include <iterator>
#include <utility>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint16_t kBossType = 0x70;
constexpr uint32_t kBossFrames = 150;

// Left out: sub-state 9 of state 11 (CODE_B6E932), which reads the boss's
// move list through a pointer in its partner actor's slot ($0DED names the
// slot, $145D/$1491 hold the pointer): the road places the boss without a
// partner, so the list is read from work RAM at $00:0000, and the animation
// it names leads the engine's call-routine opcode to $6B:6B6B (bytes of the
// work-RAM fill value), code of no listing that the native console's
// interpreter abandons at its step cap.
constexpr std::pair<uint16_t, uint16_t> kLeftOut[] = {{11, 9}};

// Per boss state, the number of sub-states its handler dispatches on (0:
// none), from the handlers' listings.
std::vector<std::pair<uint16_t, uint16_t>> boss_cases() {
  struct Group {
    uint16_t state;
    const char* listing;
    const char* targets;
  };
  static const Group kGroups[] = {
      {7, "game/boss/group3.lst", "GROUP3_SUBSTATES"},      {8, "game/boss/group4_entry.lst", "group4_handlers"},
      {9, "game/boss/group5_place.lst", "GROUP5_SUBSTATES"}, {10, "game/boss/group6.lst", "GROUP6_SUBSTATES"},
      {11, "game/boss/group7_entry.lst", "group7_steps"},    {12, "game/boss/group8.lst", "GROUP8_SUBSTATES"},
      {14, "game/boss/group10.lst", "GROUP10_SUBSTATES"},
  };
  const size_t states = listing_targets("game/boss/body.lst", "HANDLERS").size();
  std::vector<std::pair<uint16_t, uint16_t>> cases;
  for (uint16_t s = 0; s < states; ++s) {
    size_t subs = 1;
    for (const Group& g : kGroups)
      if (g.state == s) subs = listing_targets(g.listing, g.targets).size();
    for (uint16_t m = 0; m < subs; ++m)
      if (std::find(std::begin(kLeftOut), std::end(kLeftOut), std::pair<uint16_t, uint16_t>(s, m)) == std::end(kLeftOut))
        cases.emplace_back(s, m);
  }
  return cases;
}

uint32_t boss_pads(uint32_t frame, const uint8_t*) {
  uint32_t pads = frame % 120 < 60 ? kPadRight : kPadLeft;
  if (frame % 40 < 6) pads |= kPadB;
  if (frame % 50 < 20) pads |= kPadY;
  return pads;
}

}  // namespace

std::vector<Road> boss_stretches(const Road& level, const std::vector<uint8_t>& state) {
  std::vector<Road> roads;
  for (const auto& [boss_state, sub_state] : boss_cases()) {
    Road r = level;
    r.name = "boss" + std::to_string(boss_state) + "-" + std::to_string(sub_state);
    r.frames = kBossFrames;
    r.prepare = [state, boss_state, sub_state] {
      load_start_state(state);
      place_actors({kBossType}, boss_state);
      g_ram[0x152D + 20] = static_cast<uint8_t>(sub_state);
      g_ram[0x152D + 21] = 0;
    };
    r.pads = boss_pads;
    roads.push_back(r);
  }
  return roads;
}

}  // namespace qel_lockstep
