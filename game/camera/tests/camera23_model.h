// A reference model of the second and third camera types, written from their
// stated effects in plain C++ (32-bit values as integers, signed comparisons
// where they are stated signed): the target rules, the bounds, the
// raise-or-lower tables of the two speed controllers with their caps, the
// speed limits, the motions and the frames. The camera-limit script step is
// the clamp of the test's one zone (the same clamp the stub in the image
// makes), so that the model covers everything the frame does.
#pragma once

#include <cstdint>

#include "game/camera/tests/camera_model.h"

namespace camera23_model {

using camera_model::negative;
using camera_model::Ram;
using camera_model::u16;

// The test's camera-limit zone: limits in WRAM, and a count of the steps.
constexpr uint16_t kZoneLeft = 0x1F40, kZoneRight = 0x1F42, kZoneTop = 0x1F44, kZoneBottom = 0x1F46;
constexpr uint16_t kZoneSteps = 0x1F48;

inline int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }
inline int16_t s16(uint16_t v) { return static_cast<int16_t>(v); }

// The speed limits: the speed pushed away from zero by 7/8 pixel, rounded
// down to a half pixel, kept within 1 to 4 pixels a frame; a speed of the
// other sign gives 1 pixel a frame. The arithmetic wraps at 16 bits.
inline uint16_t negative_limit(uint16_t speed) {
  if (!negative(speed)) return 0xFF00;
  const uint16_t v = u16(speed - 0x00E0) & 0xFF80;
  return v >= 0xFF00 ? 0xFF00 : v >= 0xFC00 ? v : 0xFC00;
}
inline uint16_t positive_limit(uint16_t speed) {
  if (negative(speed)) return 0x0100;
  const uint16_t v = u16(speed + 0x00E0) & 0xFF80;
  return v < 0x0100 ? 0x0100 : v < 0x0400 ? v : 0x0400;
}

// The whole pixels of a 24.8 value, and its sign byte set from bit 15 of
// the whole pixels (the high byte of the whole pixels kept).
inline void set_whole(Ram& r, uint16_t value_at, uint16_t whole) {
  r.sw(value_at + 1, whole);
  r.m[value_at + 3] = negative(whole) ? 0xFF : 0x00;
}

// Targets of the second type: the actor 128 pixels from the view's left
// edge (plus the carry at entry) and 120 lines below its top (one less when
// the actor is above the level's base line).
inline void target_x_type2(Ram& r, uint16_t slot, bool carry) {
  set_whole(r, wram::Camera_TargetXValue, u16(r.w(wram::Sprite_XPos + slot) - 128 + (carry ? 1 : 0)));
}
inline void target_y_type2(Ram& r, uint16_t slot) {
  const uint16_t base = r.w(wram::Level_YBase), y = r.w(wram::Sprite_YPos + slot);
  const uint16_t down = u16(base - y);
  r.sw(wram::Camera_ActorDownY, down);
  set_whole(r, wram::Camera_TargetY, u16(down - 120 - (y > base ? 1 : 0)));
}
inline void targets_type2(Ram& r, uint16_t slot, bool carry) {
  target_x_type2(r, slot, carry);
  target_y_type2(r, slot);
}

// Targets of the third type: 88 pixels from the left edge (168 when the
// sprite is flipped), and 176 lines above the surface under the actor while
// the gap is -256 or nearer, else above the actor.
inline void targets_type3(Ram& r, uint16_t slot) {
  const bool flipped = r.w(wram::Sprite_OamAttr + slot) & 0x4000;
  set_whole(r, wram::Camera_TargetXValue, u16(r.w(wram::Sprite_XPos + slot) - (flipped ? 168 : 88)));
  const uint16_t down = u16(r.w(wram::Level_YBase) - r.w(wram::Sprite_YPos + slot));
  r.sw(wram::Camera_ActorDownY, down);
  const uint16_t gap = r.w(wram::Sprite_SurfaceGap + slot);
  const uint16_t reference = gap >= 0xFF00 ? u16(down - gap) : down;
  set_whole(r, wram::Camera_TargetY, u16(reference - 176));
}

// The bounds of the shared step and the zone's clamp (the lower limit
// written when at or above the target, the upper when below, unsigned).
inline void bounds(Ram& r) {
  const uint16_t min_x = r.w(wram::Camera_MinX), tx = r.w(wram::Camera_TargetX);
  if (min_x >= tx || negative(tx)) r.sw(wram::Camera_TargetX, min_x);
  if (negative(r.w(wram::Camera_TargetYWhole))) r.sw(wram::Camera_TargetYWhole, 0);
  auto clamp = [&](uint16_t at, uint16_t low, uint16_t high) {
    const uint16_t v = r.w(at);
    if (r.w(low) >= v) {
      r.sw(at, r.w(low));
    } else if (r.w(high) < v) {
      r.sw(at, r.w(high));
    }
  };
  r.sw(kZoneSteps, u16(r.w(kZoneSteps) + 1));
  clamp(wram::Camera_TargetX, kZoneLeft, kZoneRight);
  clamp(wram::Camera_TargetYWhole, kZoneTop, kZoneBottom);
}

// One change of a velocity by `step` toward the side `raise`, its low word
// capped afterwards when the velocity ends on that side.
inline uint32_t change(uint32_t v, bool raise, uint16_t step, uint16_t actor_speed) {
  if (raise) {
    v += step;
    if (s32(v) >= 0) {
      const uint16_t limit = positive_limit(actor_speed);
      if (limit < static_cast<uint16_t>(v)) v = (v & 0xFFFF0000u) | limit;
    }
  } else {
    v -= step;
    if (s32(v) < 0) {
      const uint16_t limit = negative_limit(actor_speed);
      if (limit >= static_cast<uint16_t>(v)) v = (v & 0xFFFF0000u) | limit;
    }
  }
  return v;
}

// The horizontal controller: raised while four times the speed is below the
// whole-pixel distance (signed), else lowered; stopped on the target's pixel.
inline void controller_x(Ram& r) {
  if (r.w(wram::Camera_TargetX) == r.w(wram::Camera_FollowXWhole)) {
    r.sd(wram::Camera_FollowVelX, 0);
    return;
  }
  const uint32_t distance = r.d(wram::Camera_TargetXValue) - r.d(wram::Camera_FollowX);
  r.sd(wram::Camera_PrevTargetX, distance);  // DP $4C-$4F
  const int d = s16(static_cast<uint16_t>(distance >> 8));
  const uint32_t v = r.d(wram::Camera_FollowVelX);
  const int s = s16(static_cast<uint16_t>(v)) >> 6;
  const uint16_t speed = r.w(wram::Sprite_XSpeed + r.w(wram::Sprite_CurrentSlot));
  r.sd(wram::Camera_FollowVelX, change(v, s < d, 0x0080, speed));
}

// The horizontal motion and the commit of Camera_X (left limit only) and of
// a non-negative Camera_Y.
inline void motion_x(Ram& r) {
  controller_x(r);
  const uint32_t v = r.d(wram::Camera_FollowVelX);
  r.sw(wram::Camera_ScrollDirX, static_cast<uint16_t>(v));
  r.sd(wram::Camera_FollowX, r.d(wram::Camera_FollowX) + v);
  const uint16_t x = r.w(wram::Camera_FollowXWhole), min_x = r.w(wram::Camera_MinX);
  r.sw(wram::Camera_X, (min_x >= x || negative(x)) ? min_x : x);
  if (negative(r.w(wram::Camera_Y))) r.sw(wram::Camera_Y, 0);
}

// The second type's vertical controller: by the table of its raise and
// lower cases (the comparison of 16 times the speed with the distance word
// unsigned), steps of 1/8 pixel, the caps from the actor's Y speed negated.
inline void controller_y(Ram& r) {
  if (r.w(wram::Camera_TargetYWhole) == r.w(wram::Camera_FollowYWhole)) {
    r.sd(wram::Camera_FollowVelY, 0);
    return;
  }
  const uint32_t distance = r.d(wram::Camera_TargetY) - r.d(wram::Camera_FollowY);
  r.sd(wram::Camera_PrevTargetX, distance);  // DP $4C-$4F
  const uint16_t d = static_cast<uint16_t>(distance >> 8);
  const uint32_t v = r.d(wram::Camera_FollowVelY);
  const uint16_t low = static_cast<uint16_t>(v);
  const uint16_t s = u16(s16(low) >> 4);
  bool raise;
  if (s32(distance) >= 0) {
    raise = negative(low) || low == 0 || s < d;
  } else {
    raise = negative(low) && s < d;
  }
  const uint16_t speed = u16(-r.w(wram::Sprite_YSpeed + r.w(wram::Sprite_CurrentSlot)));
  r.sd(wram::Camera_FollowVelY, change(v, raise, 0x0020, speed));
}

// The player slot's carry as the slot routine leaves it: set for player 3 or
// more (and the negative values), clear for 1 and 2, the entry's for 0.
inline bool slot_carry(const Ram& r, bool entry_carry) {
  const uint16_t p = r.w(wram::Game_CurrentPlayer);
  return p == 0 ? entry_carry : p >= 3;
}

// One frame of the second type.
inline void frame_type2(Ram& r, bool entry_carry) {
  if (r.w(wram::Sprite_FreezeMode) & 1) return;
  const uint16_t slot = camera_model::player_slot(r);
  r.sw(wram::Sprite_CurrentSlot, slot);
  targets_type2(r, slot, slot_carry(r, entry_carry));
  bounds(r);
  controller_y(r);
  const uint32_t v = r.d(wram::Camera_FollowVelY);
  r.sw(wram::Camera_ScrollDirY, static_cast<uint16_t>(v));
  r.sd(wram::Camera_FollowY, r.d(wram::Camera_FollowY) + v);
  r.sw(wram::Camera_Y, r.w(wram::Camera_FollowYWhole));
  motion_x(r);
}

// One frame of the third type (the vertical follow is the normal camera's).
inline void frame_type3(Ram& r) {
  if (r.w(wram::Sprite_FreezeMode) & 1) return;
  const uint16_t slot = camera_model::player_slot(r);
  r.sw(wram::Sprite_CurrentSlot, slot);
  targets_type3(r, slot);
  bounds(r);
  r.sw(wram::Camera_AccelShiftY, 3);
  r.sw(wram::Camera_StepShiftY, 4);
  camera_model::vertical_follow(r);
  motion_x(r);
}

}  // namespace camera23_model
