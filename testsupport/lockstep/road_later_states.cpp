// The later-state stretches of the road: the actor types whose state tables
// hold more than the three states the actor groups start in, each with one
// actor in every later state beside the lead character, a type a stretch.
// The counts are the sizes of the types' state tables in the image.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint16_t kFirstLaterState = 3;
constexpr uint32_t kLaterFrames = 150;

struct TypeStates {
  uint16_t type;
  uint16_t states;
  // The barrel cannon and type 0x6F run one state a stretch: their later
  // states all at once outlast the frame.
  bool alone = false;
  // The first later state run (type 0x6F's state 3 runs at once into code
  // of no listing in both consoles, whose frames then never end).
  uint16_t first = kFirstLaterState;
};

constexpr TypeStates kTypes[] = {
    {0x05, 4},  {0x09, 8},  {0x14, 9},  {0x15, 9},  {0x18, 4}, {0x1D, 5}, {0x22, 10}, {0x2F, 5},
    {0x30, 6},  {0x34, 10}, {0x38, 12, true}, {0x39, 5},  {0x41, 9}, {0x45, 6}, {0x4B, 6},  {0x51, 18},
    {0x58, 5},  {0x64, 6},  {0x6F, 7, true, 4},  {0x71, 5},  {0x72, 6}, {0x74, 4}, {0x76, 4},
};

uint32_t later_pads(uint32_t frame, const uint8_t*) {
  uint32_t pads = frame % 100 < 50 ? kPadRight : kPadLeft;
  if (frame % 35 < 5) pads |= kPadB;
  if (frame % 60 < 20) pads |= kPadY;
  return pads;
}

}  // namespace

std::vector<Road> type_state_stretches(const Road& level, const std::vector<uint8_t>& state, const TypeStretches& t) {
  std::vector<Road> roads;
  for (uint16_t first = t.first; first < t.states; first = static_cast<uint16_t>(first + t.per_stretch)) {
    const uint16_t count = std::min<uint16_t>(t.per_stretch, static_cast<uint16_t>(t.states - first));
    Road r = level;
    char name[48];
    std::snprintf(name, sizeof name, "%s-%02x-%u", t.name, t.type, first);
    r.name = name;
    r.frames = t.frames;
    const uint16_t type = t.type;
    const std::function<void()> after = t.after;
    r.prepare = [state, type, first, count, after] {
      load_start_state(state);
      place_actors_in_states(type, first, count);
      if (after) after();
    };
    r.pads = t.pads;
    roads.push_back(r);
  }
  return roads;
}

std::vector<Road> later_state_stretches(const Road& level, const std::vector<uint8_t>& state) {
  std::vector<Road> roads;
  for (const TypeStates& t : kTypes) {
    TypeStretches s;
    s.name = "later-states";
    s.type = t.type;
    s.first = t.first;
    s.states = t.states;
    s.per_stretch = t.alone ? 1 : t.states;
    s.frames = kLaterFrames;
    s.pads = later_pads;
    for (Road& r : type_state_stretches(level, state, s)) roads.push_back(std::move(r));
  }
  return roads;
}

}  // namespace qel_lockstep
