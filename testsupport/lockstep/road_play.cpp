// The play stretches of the road: the lead character put into each state of
// the player state table ($BF:84C5, one handler per state number), one state
// a stretch (two at once, one in each character, part the consoles where
// neither does alone), with the pads of the level's play.
#include <algorithm>
#include <iterator>

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint16_t kPlayerStates = 87;
constexpr uint32_t kStateFrames = 120;
// Left out: states whose handlers, entered from the road's walking state
// without the set-up that leads to them, run at once into code of no
// listing (through work RAM their set-up would fill) in both consoles, where
// the level's frame never ends and the interrupts nest until the two part.
constexpr uint16_t kLeftOut[] = {7, 8, 15, 16, 18, 19, 24, 25, 26, 34, 39, 41, 43, 46, 48, 72, 82, 83, 86};

// The slot of the actor of this type among the full slots, or -1.
int slot_of_type(uint16_t type) {
  for (int slot = 0; slot < 0x34; slot += 2)
    if ((g_ram[0x0D45 + slot] | g_ram[0x0D45 + slot + 1] << 8) == type) return slot;
  return -1;
}

void put_state(int slot, uint16_t state) {
  if (slot < 0) return;
  g_ram[0x1029 + slot] = static_cast<uint8_t>(state);
  g_ram[0x1029 + slot + 1] = static_cast<uint8_t>(state >> 8);
}

// Right with jumps, then left with the other buttons.
uint32_t play_pads(uint32_t frame, const uint8_t*) {
  uint32_t pads = frame % 100 < 50 ? kPadRight : kPadLeft;
  if (frame % 30 < 5) pads |= kPadB;
  if (frame % 45 < 15) pads |= kPadY;
  if (frame % 70 == 35) pads |= kPadDown;
  if (frame % 80 == 40) pads |= kPadUp;
  return pads;
}

}  // namespace

std::vector<Road> player_state_stretches(const Road& level, const std::vector<uint8_t>& state) {
  std::vector<Road> roads;
  for (uint16_t s = 0; s < kPlayerStates; ++s) {
    if (std::find(std::begin(kLeftOut), std::end(kLeftOut), s) != std::end(kLeftOut)) continue;
    Road r = level;
    r.name = "player-state" + std::to_string(s);
    r.frames = kStateFrames;
    r.prepare = [state, s] {
      load_start_state(state);
      put_state(slot_of_type(1), s);
    };
    r.pads = play_pads;
    roads.push_back(r);
  }
  return roads;
}

}  // namespace qel_lockstep
