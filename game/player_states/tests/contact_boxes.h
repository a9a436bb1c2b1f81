// Actors as the real numbered box ($BB:A4C8) and the real pose-box scan
// ($BB:A58D) see them, for the contact tests of the player states that run
// with those routines in place of their stubs. Every actor stands at one
// height with pose kBoxPose, whose record is a 16 x 16 box from its
// position (the pose word itself, what an unhalved pose would read, names a
// point); the character's numbered record reaches `half` to each side of
// its position and $10 up. An actor placed at kBoxX - half - 8 overlaps the
// character's box through its pose box only (at kBoxX - 8, the character's
// own pose box).
#pragma once

#include <cstdint>

#include "game/player_main/tests/states_fixture.h"
#include "game/tests/real_callees.h"

namespace contact_boxes {

constexpr uint16_t kBoxPose = 0x0008, kBoxX = 0x0200, kBoxY = 0x0300;

// The pose table in `d`'s image.
inline void place_pose_box_table(qel_test::DiffHarness& d) {
  qel_test::place_pose_boxes(d, {kBoxPose}, {0x0000, 0x0000, 0x0010, 0x0010});
}

// The pose table and the numbered record `record` in `d`'s image.
inline void place_box_data(qel_test::DiffHarness& d, uint16_t record, uint16_t half) {
  place_pose_box_table(d);
  d.place(qel_test::words_source(0xBBA428 + 8u * record,
                                 {static_cast<uint16_t>(-half), 0x0000, static_cast<uint16_t>(2 * half), 0x0010}));
}

// An actor of `type` and class bits `cls` at `x`, unflipped, with no hit
// event and X speeds `speed`.
inline void box_actor(uint16_t slot, uint16_t type, uint16_t x, uint16_t cls, uint16_t speed = 0x0999) {
  using states_fixture::set_field;
  set_field(wram::Sprite_Type, slot, type);
  set_field(wram::Sprite_XPos, slot, x);
  set_field(wram::Sprite_YPos, slot, kBoxY);
  set_field(wram::Sprite_Pose, slot, kBoxPose);
  set_field(wram::Sprite_OamAttr, slot, 0x0000);
  set_field(wram::Sprite_Var11A1, slot, cls);
  set_field(wram::Sprite_HitEvent, slot, 0);
  set_field(wram::Sprite_XSpeed, slot, speed);
  set_field(wram::Sprite_TargetXSpeed, slot, speed);
}

}  // namespace contact_boxes
