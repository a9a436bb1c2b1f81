// The play stretches of the road: the lead character put into each state of
// the player state table ($BF:84C5, one handler per state number), one state
// a stretch (two at once, one in each character, part the consoles where
// neither does alone), with the pads of the level's play.

#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {

constexpr uint16_t kPlayerStates = 87;
constexpr uint32_t kStateFrames = 120;

// The rope poses: frame ids from $2670 on, 4 apart (the reach test reads
// its shape row (pose - $2670) x 8 bytes in, the rope hang its hand tables
// at (pose - $2670) >> 2).
constexpr int kRopePoses = 16;
uint16_t rope_pose(int k) { return static_cast<uint16_t>(0x2670 + 4 * k); }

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

void place_play_data(Cartridge& cart) {
  // The swing pose table of the ropes ($BE:D826): 64 entries of the sway
  // word and the rope's pose, the 16 rope poses out and back, the sway -1,
  // 0 or 1.
  std::vector<uint8_t> swing;
  for (int k = 0; k < 64; ++k) {
    const int t = k & 31;
    const uint16_t offset = static_cast<uint16_t>(t < 16 ? t : 31 - t);
    const uint16_t sway = static_cast<uint16_t>((k % 3) - 1);
    const uint16_t pose = rope_pose(offset);
    swing.insert(swing.end(), {static_cast<uint8_t>(sway), static_cast<uint8_t>(sway >> 8), static_cast<uint8_t>(pose),
                               static_cast<uint8_t>(pose >> 8)});
  }
  cart.put(0xBED826, swing, "rope swing pose table");
  // The hand tables of the rope hang ($BF:958A), one byte per rope pose
  // offset (d >> 2, 0 to 30): X offsets (signed) and Y offsets for slot 2,
  // then for the other slot.
  std::vector<uint8_t> hands;
  for (int table = 0; table < 4; ++table)
    for (int d = 0; d < 31; ++d)
      hands.push_back(static_cast<uint8_t>(table % 2 == 0 ? (d - 15) / 3 : 0x20 + d / 4));
  cart.put(0xBF958A, hands, "rope hand tables");
  // The rope's shape table of the reach test ($B6:80B5): per rope pose a row
  // of 13 signed offsets from the rope's X, one per 16 pixels of height,
  // the rope leaning further the later its pose, 0 past its end.
  std::vector<uint8_t> shape;
  for (int pose = 0; pose < kRopePoses; ++pose)
    for (int word = 0; word < 16; ++word) {
      const uint16_t v = static_cast<uint16_t>(word < 12 ? 4 + word * pose / 4 : 0);
      shape.insert(shape.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
  cart.put(0xB680B5, shape, "rope shape table");
}

std::vector<Road> player_state_stretches(const Road& level, const std::vector<uint8_t>& state) {
  std::vector<Road> roads;
  for (uint16_t s = 0; s < kPlayerStates; ++s) {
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

std::vector<Road> rope_stretches(const Road& level, const std::vector<uint8_t>& state) {
  // Swinging ropes (type 0x31) in their two set-up states, swinging and
  // waiting, each in a pose of its own. (With the lead character put on the
  // first in the swinging-rope state, both consoles run at once into code
  // of no listing from the state's input mode.)
  Road r = level;
  r.name = "ropes";
  r.frames = kStateFrames * 2;
  r.prepare = [state] {
    load_start_state(state);
    place_actors({0x31, 0x31, 0x31, 0x31}, 0);
    for (int slot = 20; slot <= 26; slot += 2) {
      const uint16_t pose = rope_pose(slot - 20);
      g_ram[0x0D11 + slot] = static_cast<uint8_t>(pose);
      g_ram[0x0D11 + slot + 1] = static_cast<uint8_t>(pose >> 8);
    }
    put_state(22, 2);
    put_state(26, 2);
  };
  r.pads = play_pads;
  return {r};
}

}  // namespace qel_lockstep
