// Machines on which the callbacks of this folder run with the real callees
// of other families registered in place of their stubs: the animation
// engine (its start and its two script exits), the slot offset of the
// character under control, the camera-window test, the screen shake, the
// turn, and the sound-effect starts (their port command logged by a stub,
// game/animation/tests/real_sound.h). The spawns stay stand-ins (a real
// spawn needs the slot allocators, the template interpreter and templates,
// which the spawning tests set up): $B5:801C and $B5:804C make the slot
// held at kChildCell, with the data bank $B5, A = 0 and the carry clear, X and
// Y spoiled. Each started animation has a
// one-frame script whose pose is $4000 + its number, so that a start shows
// itself in the pose word. A callback is entered as the call-routine
// command enters it, with the carry and overflow set and Y not the slot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/anim_callbacks/tests/child_fixture.h"
#include "game/anim_callbacks/tests/conventions_fixture.h"
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"
#include "game/animation/tests/real_sound.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/player_callbacks/player_callbacks_facing_flip.bodies.h"
#include "game/player_callbacks/player_callbacks_facing_flip.image.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.image.h"

namespace real_callees_fixture {

using anim_test::field;
using anim_test::set16;
using anim_test::set_field;
using anim_test::w;
using qel_test::MachineOutcome;

inline const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_facing_flip.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_screen_shake.routine_rows.inc"
};

constexpr uint16_t kSlot = 0x000C, kScriptPos = 0x9123, kChildCell = 0x1F60;
constexpr uint16_t kSentinelAnimation = 0x0077, kSentinelPose = 0x0777;
inline uint16_t pose_of(uint16_t animation) { return static_cast<uint16_t>(0x4000 + animation); }

struct RealCalleeMachines : anim_test::Machines {
  explicit RealCalleeMachines(std::initializer_list<uint16_t> started) {
    for (qel_test::DiffHarness* d : {&h, &plain}) {
      for (const qel_test::ListingImage* l : enemy_motion_fixture::kMotionListings) d->place(*l);
      for (const qel_test::ListingImage* l : child_fixture::kListings) d->place(*l);
      for (const qel_test::ListingImage* l :
           {&qel_listing::actors_keep_alive, &qel_listing::camera_player_slot, &qel_listing::player_callbacks_facing_flip,
            &qel_listing::player_callbacks_screen_shake}) {
        d->place(*l);
      }
      d->place(qel_listing::anim_callbacks_speed_facing);
      for (const char* entry : {"$B5:801C", "$B5:804C"}) {
        d->place(std::string("org ") + entry +
                 "\n LDA $1F60; STA $86; PHK; PLB; LDA #$0000; LDX #$8181; LDY #$8181; CLC; RTL\n");
      }
    }
    anim_test::use_real_sound_starts(*this);
    qel_test::add_routines(h, enemy_motion_fixture::kMotionRoutines);
    qel_test::add_routines(h, child_fixture::kRows);
    qel_test::add_routines(h, conventions_fixture::kSpeedFacingRoutines);
    qel_test::add_routines(h, kRealCalleeRoutines);
    uint16_t at = 0xA000;
    for (const uint16_t n : started) {
      anim_test::Script s(at);
      s.frame(4, pose_of(n));
      put(s);
      animation(n, at);
      at = static_cast<uint16_t>(at + 0x10);
    }
  }

  // The callback at `entry` for the actor in kSlot after `scene`, through
  // its bodies and the real callees' against the interpreter alone.
  MachineOutcome call(uint32_t entry, const std::function<void()>& scene) {
    on_start([scene](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_Animation, kSlot, kSentinelAnimation);
      set_field(wram::Sprite_Pose, kSlot, kSentinelPose);
      set_field(wram::Sprite_AnimScript, kSlot, kScriptPos);
      set16(anim_test::kSoundCount, 0);
      if (scene) scene();
      c.x = kSlot;
      c.a = c.y = kScriptPos;
      c.db = 0xBE;
      c.flag_c = c.flag_v = 1;
    });
    return qel_test::run_both(plain, h, entry, anim_test::long_call());
  }
};

// The sound commands the starts sent, in order.
inline std::vector<uint16_t> sound_commands(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (uint16_t i = 0; i < w(o, anim_test::kSoundCount) && i < 0x40; i = static_cast<uint16_t>(i + 2)) {
    v.push_back(w(o, static_cast<uint16_t>(anim_test::kSoundLog + i)));
  }
  return v;
}

// Whether animation `n` was started for the actor by the real start: its
// number, speed $0100, its first frame shown (pose and a 4-unit account),
// the script offset past that frame.
inline bool started(const MachineOutcome& o, uint16_t n) {
  return field(o, wram::Sprite_Animation, kSlot) == n && field(o, wram::Sprite_Pose, kSlot) == pose_of(n) &&
         field(o, wram::Sprite_AnimSpeed, kSlot) == 0x0100 && field(o, wram::Sprite_AnimTimer, kSlot) == 0x0400;
}
inline bool nothing_started(const MachineOutcome& o) {
  return field(o, wram::Sprite_Animation, kSlot) == kSentinelAnimation &&
         field(o, wram::Sprite_Pose, kSlot) == kSentinelPose;
}

}  // namespace real_callees_fixture
