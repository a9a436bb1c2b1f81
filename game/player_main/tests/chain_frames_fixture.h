// Shared pieces of the tests that run a physics chain for 300 recorded
// frames on a synthetic level: the driver that feeds the recording in and
// logs the character after every frame, the recording's target speeds, the
// walking character's start, and the run of the chain and all its callees
// as bodies against the same image wholly interpreted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "game/animation/tests/animation_fixture.h"
#include "game/physics/tests/terrain_collision_fixture.h"
#include "game/player_main/tests/physics_chain_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"

namespace chain_frames {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kHitboxRoutines[] = {
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/tests/fixture_names.h"
};

constexpr int kFrames = 300;
constexpr uint32_t kDriver = 0xC02000;

// The driver at kDriver, entered by JSL: it starts animation 1 for the
// slot in DP $82, then for each of the kFrames frames runs `frame` (X the
// frame's offset into the recording's word tables, Y the slot; it ends by
// going on at `log`) and records the words `logged` (LDA operands, `,Y`
// for the slot's fields), one record a frame from $7F:0000.
inline std::string frames_driver(const std::string& frame, const std::vector<std::string>& logged) {
  std::string s =
      "org $C0:2000\n"
      "  LDX $82; LDA #$0001; JSL $BE:80AF\n"
      "  STZ $1C80; STZ $1C82\n"
      "loop:\n"
      "  LDX $1C80; LDY $82\n" +
      frame +
      "log: LDY $82; LDX $1C82\n";
  for (size_t i = 0; i < logged.size(); ++i) {
    s += "  LDA " + logged[i] + "; STA $7F:" + qel_test::hex_word(static_cast<uint32_t>(2 * i)) + ",X\n";
  }
  return s + "  TXA; CLC; ADC #$" + qel_test::hex_word(static_cast<uint32_t>(2 * logged.size())) +
         "; STA $1C82\n"
         "  LDA $1C80; INC A; INC A; STA $1C80\n"
         "  CMP #$" + qel_test::hex_word(2 * kFrames) + "; BEQ done\n"
         "  JMP loop\n"
         "done: RTL\n";
}

// The recording's target X speed on frame `f`: $0300 for 60 frames, none,
// $FD00 from frame 100 to 179, `last` to frame 239, none after.
inline uint16_t recorded_target(int f, uint16_t last) {
  if (f < 60) return 0x0300;
  if (f >= 100 && f < 180) return 0xFD00;
  if (f >= 180 && f < 240) return last;
  return 0;
}

// The walking character in `slot` as the frames start: the lead character
// in a level of type 0 with the vertical reference $0200 and the camera
// limits 0 and $0100, at X $0080 and `y`, with `contact` flags, facing
// right at priority 2.
inline void set_walking_start(uint16_t slot, uint16_t y, uint16_t contact) {
  using physics_chain_fixture::set16;
  using physics_chain_fixture::set_field;
  physics_test::set_reset_addends();
  set16(wram::Sprite_CurrentSlot, slot);
  set16(wram::Player_CharIndex, 0);
  set16(wram::Level_Type, 0);
  set16(wram::Level_YBase, 0x0200);
  set16(wram::Camera_MinX, 0x0000);
  set16(wram::Camera_MaxX, 0x0100);
  set_field(wram::Sprite_XPos, slot, 0x0080);
  set_field(wram::Sprite_YPos, slot, y);
  set_field(wram::Sprite_ContactFlags, slot, contact);
  set_field(wram::Sprite_OamAttr, slot, 0x0200);
}

// The level the recordings are walked on: a floor at Y $0040 with a raised
// block over columns 12-14.
inline terrain_collision_test::Level raised_block_level() {
  terrain_collision_test::Level l = terrain_collision_test::flat(0x0040);
  for (int c = 12; c <= 14; ++c) {
    l[c].bottom = 0x0041;
    l[c].top = 0x0058;
  }
  return l;
}

// What a chain's frames run in, in `d`: the common chain with the chain's
// own `listings`, the physics, terrain collision A and hitbox code, the
// walking character, the terrain probe's stand-in and the raised-block
// level.
inline void place_chain_world(DiffHarness& d, std::initializer_list<const qel_test::ListingImage*> listings) {
  d.place(qel_listing::player_main_physics_chain);
  for (const qel_test::ListingImage* l : listings) d.place(*l);
  physics_test::place_physics_code(d);
  d.place(qel_listing::physics_terrain_collision_a);
  d.place(qel_listing::sprites_hitboxes);
  physics_chain_fixture::place_walking_character(d);
  d.place(terrain_collision_test::kProbeStub);
  d.place(terrain_collision_test::level_data(raised_block_level()));
}

// The frames placed by `place` with the bodies of the chain's `own`
// routines and of all its callees (the physics, the terrain collision, the
// hitboxes and the animation), against the same image wholly interpreted
// (expect_frames_like_interpreter, records of `record_bytes`); `got` is
// the run with the bodies.
inline void expect_chain_frames_like_interpreter(void (*place)(DiffHarness&),
                                                 const std::vector<std::span<const qel_test::RoutineRow>>& own,
                                                 void (*start)(CpuState&), uint16_t record_bytes,
                                                 MachineOutcome& got) {
  qel_test::reset_runtime();
  DiffHarness bodies, plain;
  place(bodies);
  place(plain);
  for (const std::span<const qel_test::RoutineRow> rows : own) {
    for (const qel_test::RoutineRow& r : rows) {
      bodies.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
    }
  }
  qel_test::add_routines(bodies, physics_test::kPhysicsRoutines);
  qel_test::add_routines(bodies, terrain_collision_test::kTerrainRoutines);
  qel_test::add_routines(bodies, kHitboxRoutines);
  qel_test::add_routines(bodies, anim_test::kAllRoutines);
  physics_chain_fixture::expect_frames_like_interpreter(bodies, plain, kDriver, start, kFrames, record_bytes, got);
}

}  // namespace chain_frames
