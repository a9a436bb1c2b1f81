// A reference model of the normal camera, written from the camera's stated
// behaviour in plain C++ (32-bit values as integers, no guest instructions):
// what one call of each routine leaves in work RAM. The tests hold the
// generated bodies and the interpreter to it, so that a misread step of a
// listing shows up even where body and interpreter agree.
//
// The model reads the image's tables through `rom` and works on a copy of
// work RAM (bank $7E offsets). It keeps no state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "game/wram.h"

namespace camera_model {

using Rom = std::function<uint8_t(uint32_t)>;

struct Ram {
  std::vector<uint8_t>& m;
  uint16_t w(uint32_t a) const { return static_cast<uint16_t>(m[a] | m[a + 1] << 8); }
  void sw(uint32_t a, uint16_t v) {
    m[a] = static_cast<uint8_t>(v);
    m[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t d(uint32_t a) const { return w(a) | static_cast<uint32_t>(w(a + 2)) << 16; }
  void sd(uint32_t a, uint32_t v) {
    sw(a, static_cast<uint16_t>(v));
    sw(a + 2, static_cast<uint16_t>(v >> 16));
  }
};

inline uint16_t rom16(const Rom& rom, uint32_t a) { return static_cast<uint16_t>(rom(a) | rom(a + 1) << 8); }
inline bool negative(uint16_t v) { return (v & 0x8000) != 0; }
inline uint16_t u16(int v) { return static_cast<uint16_t>(v); }

// Shifts counted down before the test: a count of 0 is 65,536 shifts, which
// leaves only the sign (arithmetic) or nothing (logical).
inline uint32_t asr32(uint32_t v, uint16_t count) {
  const uint32_t n = count == 0 ? 65536u : count;
  if (n >= 32) return (v & 0x80000000u) ? 0xFFFFFFFFu : 0;
  return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
}
inline uint32_t lsr32(uint32_t v, uint16_t count) {
  const uint32_t n = count == 0 ? 65536u : count;
  return n >= 32 ? 0 : v >> n;
}
inline uint16_t asr16(uint16_t v, int n) { return static_cast<uint16_t>(static_cast<int16_t>(v) >> n); }

// The slot offset of the character under control (Y).
inline uint16_t player_slot(const Ram& r) {
  const uint16_t p = r.w(wram::Game_CurrentPlayer);
  return (p != 0 && negative(u16(p - 3))) ? u16(p << 1) : 2;
}

// The screen shake offsets, every fourth frame.
inline void shake(Ram& r) {
  if (r.w(wram::FrameCounter) & 3) return;
  const uint16_t amp = r.w(wram::ScreenShake_Amplitude);
  const uint16_t off = negative(r.w(wram::ScreenShake_Phase)) ? u16(-amp) : amp;
  r.sw(wram::Camera_ShakeOffsetY, off);
  r.sw(wram::ScreenShake_Y, off);
  const uint16_t phase = r.w(wram::ScreenShake_Phase) ^ 0xFFFF;
  r.sw(wram::ScreenShake_Phase, phase);
  if (phase != 0) return;
  const uint16_t half = amp >> 1;
  r.sw(wram::ScreenShake_Amplitude, half == 0 ? 0 : u16(amp - half));
}

// The horizontal target and follow filter for the actor at slot offset y.
inline void horizontal(Ram& r, uint16_t y) {
  r.sw(wram::Camera_PrevTargetX, r.w(0x1A5D));
  r.sw(wram::Camera_PrevTargetX + 2, r.w(0x1A5F));
  const uint16_t t = asr16(u16(-r.w(wram::Sprite_XSpeed + y)), 4);
  const uint16_t look = u16(asr16(t, 1) + t + 0x80);
  const uint16_t sub = r.w(wram::Sprite_XSub + y);
  r.sw(wram::Camera_TargetXValue, u16(sub >> 8 | sub << 8));
  const uint16_t x = r.w(wram::Sprite_XPos + y);
  const uint16_t whole = u16(x - look + r.w(wram::Camera_OffsetX) + (x >= look ? 1 : 0));
  r.sw(wram::Camera_TargetX, whole);
  r.m[0x1A60] = whole >= 0xE800 ? 0xFF : 0x00;

  const uint32_t target = r.d(wram::Camera_TargetXValue);
  uint32_t pos = r.d(wram::Camera_FollowX);
  uint32_t vel = r.d(wram::Camera_FollowVelX);
  vel += asr32(target - pos - vel, r.w(wram::Camera_AccelShiftX));
  r.sd(wram::Camera_FollowVelX, vel);
  auto limit = [](uint32_t magnitude) {
    const uint16_t low = static_cast<uint16_t>(magnitude);
    return negative(u16(0x0800 - low)) ? (magnitude & 0xFFFF0000u) | 0x0800 : magnitude;
  };
  const uint16_t shift = r.w(wram::Camera_StepShiftX);
  const uint32_t step = (vel & 0x80000000u) ? 0u - limit(lsr32(0u - vel, shift)) : limit(lsr32(vel, shift));
  r.sd(wram::Camera_Work, step);
  r.sw(wram::Camera_ScrollDirX, static_cast<uint16_t>(step >> 8));
  pos += step;
  r.sd(wram::Camera_FollowX, pos);
  r.m[0x088A] = r.m[0x1A61];
  r.m[0x088B] = r.m[0x1A62];
  r.m[0x088C] = r.m[0x1A63];
}

// The region list of the level: record i at list + 8i.
inline uint16_t region_list(const Ram& r, const Rom& rom) {
  return rom16(rom, 0xBC8000 + 2u * r.w(wram::Level_Number));
}

// The region walk: the last record whose X start the followed actor has
// reached, from the current one, never the end mark, never before record 0.
inline uint16_t walk_regions(Ram& r, const Rom& rom) {
  const uint16_t list = region_list(r, rom);
  uint16_t index = r.w(wram::Camera_RegionIndex);
  const uint16_t x = r.w(wram::Sprite_XPos + r.w(wram::Sprite_CurrentSlot));
  auto start = [&](uint16_t i) { return rom16(rom, 0xBC0000 | u16(list + 8 * i)); };
  if (negative(u16(x - start(index)))) {
    do {
      --index;
      if (negative(index)) {
        ++index;
        break;
      }
    } while (negative(u16(x - start(index))));
  } else {
    for (;;) {
      ++index;
      if (start(index) == 0xFFFF || negative(u16(x - start(index)))) break;
    }
    --index;
  }
  r.sw(wram::Camera_RegionIndex, index);
  return u16(list + 8 * index);
}

// The region clamp of a vertical target.
inline uint16_t region_clamp(Ram& r, const Rom& rom, uint16_t v) {
  if (r.w(wram::Level_StatusFlags) & wram::kCameraCapOnly) {
    if (negative(u16(0x011F - v))) v = 0x011F;
    r.sw(wram::Camera_Work, v);
    return v;
  }
  const uint16_t record = walk_regions(r, rom);
  const uint16_t low = rom16(rom, 0xBC0000 | u16(record + 2)), high = rom16(rom, 0xBC0000 | u16(record + 4));
  if (!negative(u16(low - v))) v = low;
  if (negative(u16(high - v))) v = high;
  const uint32_t entry = 0xBCB0B1 + 4u * (rom16(rom, 0xBC0000 | u16(record + 6)) & 1);
  r.sw(wram::Camera_AccelShiftY, rom16(rom, entry));
  r.sw(wram::Camera_StepShiftY, rom16(rom, entry + 2));
  r.sw(wram::Camera_Work, v);
  return v;
}

// The vertical target for the actor at slot offset y.
inline void vertical_target(Ram& r, const Rom& rom, uint16_t y) {
  r.sw(wram::Sprite_CurrentSlot, y);
  const uint16_t down = u16(r.w(wram::Level_YBase) - r.w(wram::Sprite_YPos + y));
  r.sw(wram::Camera_ActorDownY, down);
  uint16_t reference = down;
  if (!(r.w(wram::Level_StatusFlags) & wram::kCameraFollowActor) && !negative(r.w(wram::Sprite_GroundY + y))) {
    const uint16_t camera_y = r.w(wram::Camera_Y);
    if (u16(down - camera_y) < 0x30) {
      r.sw(wram::Camera_ActorDownY, camera_y);
      reference = camera_y;
    } else {
      reference = u16(down - r.w(wram::Sprite_SurfaceGap + y));
    }
  }
  const uint16_t v = region_clamp(r, rom, u16(reference - 0xA0));
  r.sd(wram::Camera_TargetY, (negative(v) ? 0xFF000000u : 0u) | static_cast<uint32_t>(v) << 8 | 0x80);
}

// The vertical follow filter, its rates chosen from the actor's place.
inline void vertical_follow(Ram& r) {
  uint16_t a = r.w(wram::Camera_AccelShiftY), s = r.w(wram::Camera_StepShiftY);
  const bool type9 = r.w(wram::Level_Type) == 9;
  const uint16_t d = u16(r.w(wram::Camera_ActorDownY) - r.w(wram::Camera_Y));
  if (r.w(wram::Level_StatusFlags) & wram::kCameraFollowActor) {
    a = 1;
    s = 2;
  } else if (!negative(u16(d - 0x40)) &&
             (!negative(u16(d - 0xD0)) ||
              negative(u16(r.w(wram::Sprite_YSpeed + r.w(wram::Sprite_CurrentSlot)) - 0xFA00)))) {
    a = type9 ? 2 : 3;
    s = type9 ? 3 : 4;
  }
  const uint32_t target = r.d(wram::Camera_TargetY);
  uint32_t pos = r.d(wram::Camera_FollowY);
  uint32_t vel = r.d(wram::Camera_FollowVelY);
  uint32_t error = target - pos;
  if (error <= 0x1F) error = 0;
  r.sd(wram::Camera_ErrorY, error);
  vel += asr32(error - vel, a);
  r.sd(wram::Camera_FollowVelY, vel);
  const uint16_t shake_y = r.w(wram::Camera_ShakeOffsetY);
  uint32_t step = asr32(vel, s) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(shake_y)));
  r.sw(wram::Camera_ShakeOffsetY, 0);
  uint16_t low = static_cast<uint16_t>(step);
  if (negative(low)) {
    if (negative(u16(low - 0xF800))) low = 0xF800;
  } else if (!negative(u16(low - 0x0801))) {
    low = 0x0800;
  }
  step = (step & 0xFFFF0000u) | low;
  r.sd(wram::Camera_Work, step);
  pos += step;
  r.sd(wram::Camera_FollowY, pos);
  r.sw(wram::Camera_Y, r.w(0x1A4C));
  r.sw(wram::Camera_ScrollDirY, static_cast<uint16_t>(step >> 8));
}

// The clamp and commit of Camera_X and Camera_Y.
inline void clamp(Ram& r) {
  const uint16_t x = r.w(wram::Camera_X);
  if (!negative(u16(r.w(wram::Camera_MinX) - x))) {
    r.sw(wram::Camera_X, r.w(wram::Camera_MinX));
    r.sw(wram::Camera_XFractionWord, 0);
  } else if (negative(u16(r.w(wram::Camera_MaxX) - x))) {
    r.sw(wram::Camera_X, r.w(wram::Camera_MaxX));
    r.sw(wram::Camera_XFractionWord, 0);
  }
  const uint16_t y = r.w(wram::Camera_Y);
  if (negative(y)) {
    r.sw(wram::Camera_Y, 0);
    r.sw(wram::Camera_Y2, 0);
  } else if (r.w(wram::Level_Type) != 9 && negative(u16(0x0200 - y))) {
    r.sw(wram::Camera_Y, 0x0200);
    r.sw(wram::Camera_Y2, 0);
  }
}

// One frame of the normal camera.
inline void frame(Ram& r, const Rom& rom) {
  shake(r);
  const uint16_t freeze = r.w(wram::Sprite_FreezeMode);
  if (negative(freeze) || (freeze & 1)) return;
  uint16_t y = player_slot(r);
  const uint16_t override_slot = r.w(wram::Camera_FollowSlotOverride);
  const uint16_t flags = r.w(wram::Level_StatusFlags);
  if (override_slot == 0 && (flags & wram::kCameraRampRequest)) {
    r.sw(wram::Level_StatusFlags, flags & ~wram::kCameraRampRequest);
    uint16_t step = r.w(wram::Camera_RampStep);
    if (step != 15) r.sw(wram::Camera_RampStep, ++step);
    r.sw(wram::Camera_AccelShiftX, rom16(rom, 0x809C4F + u16(4 * step)));
    r.sw(wram::Camera_StepShiftX, rom16(rom, 0x809C51 + u16(4 * step)));
  } else {
    if (override_slot != 0) {
      r.sw(wram::Camera_FollowSlotOverride, 0);
      y = override_slot;
    }
    r.sw(wram::Camera_RampStep, 0);
    r.sw(wram::Camera_AccelShiftX, 3);
    r.sw(wram::Camera_StepShiftX, 5);
  }
  horizontal(r, y);
  vertical_target(r, rom, y);
  vertical_follow(r);
  clamp(r);
}

}  // namespace camera_model
