// The slow level-exit walk with the real shared helpers (the priorities,
// the empty routine), the real slot of the character under control, the
// real animation guard, move by the speeds, animation step and start in
// place of their stand-ins (no stub is left). Every run is the bodies
// against the whole image interpreted; the effects are the stated ones.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/physics/tests/physics_fixture.h"
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/player_states/player_states_helpers.bodies.h"
#include "game/player_states/player_states_helpers.image.h"
#include "game/player_states/player_states_slow_exit.bodies.h"
#include "game/player_states/player_states_slow_exit.image.h"
#include "game/tests/real_animation.h"
#include "game/wram.h"
#include "testsupport/entry_states.h"

namespace {

using qel_test::MachineOutcome;

const qel_test::RoutineRow kRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
#include "game/player_states/player_states_helpers.routine_rows.inc"
#include "game/player_states/player_states_slow_exit.routine_rows.inc"
};

constexpr uint32_t kStart = 0xBF9B9A, kWalk = 0xBF9BCF;
constexpr uint16_t kCameraX = 0x0500, kBuddySlot = 0x0E;

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return qel_test::word(o, static_cast<uint16_t>(base + index));
}

void place(qel_test::RealAnimationScene& r) {
  r.place({&qel_listing::camera_player_slot, &qel_listing::physics_velocity, &qel_listing::player_states_anim_guard,
           &qel_listing::player_states_helpers, &qel_listing::player_states_slow_exit},
          kRoutines);
}

// The start: the camera held (freeze mode 1), priority 2 for both player
// slots, both X speeds $0100 through the slot the priorities hand back in
// X, the walk animation $60 (on a buddy of type t the riding form $26 + t -
// 9) in the character's numbering, state $3D.
TEST(SlowExitWithRealCalleesTest, StartSetsTheWalkThroughTheSlotTheHelpersHandBack) {
  struct Case {
    const char* name;
    uint16_t char_index, buddy_type, animation;
  };
  const Case cases[] = {
      {"lead on foot", 0, 0, 0x60},
      {"second character on foot", 2, 0, 0x60},
      {"second character on a type $0A buddy", 2, 0x0A, 0x27},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x60, 0xC8, 0x27, 0x8F});
    place(r);
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(kStart, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(wram::Game_CurrentPlayer, static_cast<uint16_t>(c.char_index / 2 + 1));
      set16(static_cast<uint16_t>(wram::Player_RiddenBuddySlot + c.char_index), c.buddy_type ? kBuddySlot : 0);
      set16(static_cast<uint16_t>(wram::Sprite_Type + kBuddySlot), c.buddy_type);
      for (const uint16_t s : {uint16_t{2}, uint16_t{4}, kBuddySlot}) set16(static_cast<uint16_t>(wram::Sprite_OamAttr + s), 0x3000);
      set16(static_cast<uint16_t>(wram::Sprite_State + slot), 0x0031);
    }), {.call_kind = kCallKindJsl});
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 1);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, 2), 0x2000);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, 4), 0x2000);
    EXPECT_EQ(at(o, wram::Sprite_OamAttr, kBuddySlot), c.buddy_type ? 0x2000 : 0x3000);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), 0x0100);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), 0x0100);
    EXPECT_EQ(at(o, wram::Sprite_State, slot), 0x003D);
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, c.char_index), c.animation);
    EXPECT_EQ(qel_test::actor_animation(o, slot), qel_test::started_player_animation(c.animation, c.char_index));
  });
}

// The walk: $0200 to the right and $0020 upward through the move by the
// speeds, one animation step that keeps the state; at 256 or more pixels
// right of the camera, through the X the step leaves, state $3E and the
// fade-out request $820F.
TEST(SlowExitWithRealCalleesTest, WalkReachesTheEdgeThroughTheSlotTheStepLeaves) {
  struct Case {
    const char* name;
    uint16_t slot, screen_x;
    bool reached;
  };
  const Case cases[] = {
      {"three short of 256", 2, 0x00FD, false},
      {"reaches 256", 4, 0x00FE, true},
      {"left of the camera", 2, 0xFFF0, false},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x60});
    place(r);
    const MachineOutcome o = r.run(kWalk, qel_test::entered(e, [&c](CpuState&) {
      set16(wram::Sprite_CurrentSlot, c.slot);
      set16(wram::Player_CharIndex, static_cast<uint16_t>(c.slot - 2));
      physics_test::set_reset_addends();
      set16(wram::Camera_X, kCameraX);
      set16(wram::Screen_Brightness, 0x000F);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + c.slot), static_cast<uint16_t>(kCameraX + c.screen_x));
      set16(static_cast<uint16_t>(wram::Sprite_YPos + c.slot), 0x0100);
      set16(static_cast<uint16_t>(wram::Sprite_State + c.slot), 0x003D);
      set16(static_cast<uint16_t>(wram::Sprite_AnimTimer + c.slot), 0x7F00);
      set16(static_cast<uint16_t>(wram::Sprite_AnimSpeed + c.slot), 0x0100);
    }), {.call_kind = kCallKindJsl});
    EXPECT_EQ(at(o, wram::Sprite_XPos, c.slot), static_cast<uint16_t>(kCameraX + c.screen_x + 2));
    EXPECT_EQ(at(o, wram::Sprite_YPos, c.slot), 0x0100);
    EXPECT_EQ(at(o, wram::Sprite_YSub, c.slot), 0x2000);
    EXPECT_EQ(at(o, wram::Sprite_AnimTimer, c.slot), 0x7E00);
    EXPECT_EQ(at(o, wram::Sprite_State, c.slot), c.reached ? 0x003E : 0x003D);
    EXPECT_EQ(qel_test::word(o, wram::Screen_Brightness), c.reached ? 0x820F : 0x000F);
  });
}

}  // namespace
