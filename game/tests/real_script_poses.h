// The real animation engine with all its opcodes and script routines (the
// bank-$BE listings and their bodies), scripts placed in the image, and
// pose boxes that tell which pose the engine showed when a contact test
// ran: a narrow box and a wide one, and the player's box, such that a
// player placed by `wide_edge_player_x` / `_y` shares the wide box's right
// edge and misses the narrow one. For the tests of a family whose actor
// runs real scripts and the real contact tests.
#pragma once

#include <cstdint>

#include "game/animation/tests/animation_fixture.h"
#include "game/tests/real_animation_starts.h"
#include "game/tests/real_callees.h"
#include "testsupport/diff_harness.h"

namespace qel_test {

inline void place_real_script_engine(DiffHarness& h) {
  anim_test::place_engine(h);
  add_routines(h, anim_test::kAllRoutines);
}

// A script in the image; animation `number` (when given) starts on it.
inline void put_animation_script(DiffHarness& h, const anim_test::Script& s, int number = -1) {
  for (size_t b = 0; b < s.bytes().size(); ++b) {
    h.rom().put8(0xBE0000u + s.start() + static_cast<uint32_t>(b), s.bytes()[b]);
  }
  if (number >= 0) h.rom().put16(kAnimationStartTable + 2u * static_cast<uint32_t>(number), s.start());
}

// The poses of the three boxes (the pose table at $BB:8000, read at pose / 2).
constexpr uint16_t kNarrowPose = 0x0040, kWidePose = 0x0044, kTouchPlayerPose = 0x0048;

// Narrow: X - 4 .. X + 4; wide: X - 16 .. X + 16; both from 8 above Y
// down 16. The player: X - 4 .. X + 4 from its Y down 16.
inline void place_touch_boxes(DiffHarness& h) {
  place_real_box_routines(h);
  place_pose_boxes(h, {kNarrowPose, kWidePose, kTouchPlayerPose},
                   {0xFFFC, 0x0008, 0x0008, 0x0010,
                    0xFFF0, 0x0008, 0x0020, 0x0010,
                    0xFFFC, 0x0000, 0x0008, 0x0010});
}

// Where the player stands for an actor at (x, y): its left edge on the
// wide box's right edge, its top on the boxes' top.
constexpr uint16_t wide_edge_player_x(uint16_t x) { return static_cast<uint16_t>(x + 0x14); }
constexpr uint16_t wide_edge_player_y(uint16_t y) { return static_cast<uint16_t>(y - 8); }

}  // namespace qel_test
