// The per-frame services the common player states call, as listed, for the
// tests that run a state with its real callees: the hit events, the in-air
// class switch and the rope requests, the actor contact with the real
// numbered boxes (record 9 for the lead, $12 for the second character, $10
// to each side) and pose-box scan, the ground push and the state requests,
// over the real animation start and engine (qel_test::RealAnimationScene).
// The input step (every button handler behind it) and the common physics
// chain (a collision map and its own callees) stay stubs that spoil A, X, Y
// and the carry; the input step logs its mode, the chain what `chain_logs`
// names.
//
// A character entered by enter_frame is in the air, rising at $0100 (below
// the contact's $0140), with flag bit 4 and animation $26 requested, so the
// class switch gives it class $C1 and animation $16; the other character
// stands on its box, so the contact's scan (mask 3) finds it and nothing
// else. What the services do in that frame: expect_air_services. One on
// the ground (contact bit 0, no Y speed) is seen by neither.
#pragma once

#include <cstdint>
#include <vector>

#include "game/player_main/player_main_contact.bodies.h"
#include "game/player_main/player_main_contact.image.h"
#include "game/player_main/player_main_ground_push.bodies.h"
#include "game/player_main/player_main_ground_push.image.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_hit_events.image.h"
#include "game/player_main/player_main_shared_states.bodies.h"
#include "game/player_main/player_main_shared_states.image.h"
#include "game/player_main/player_main_state_requests.bodies.h"
#include "game/player_main/player_main_state_requests.image.h"
#include "game/player_states/tests/contact_boxes.h"
#include "game/tests/real_animation.h"

namespace frame_services {

using qel_test::MachineOutcome;
using states_fixture::at;
using states_fixture::set16;
using states_fixture::set_field;

inline const qel_test::RoutineRow kServiceRoutines[] = {
#include "game/player_main/player_main_contact.routine_rows.inc"
#include "game/player_main/player_main_ground_push.routine_rows.inc"
#include "game/player_main/player_main_hit_events.routine_rows.inc"
#include "game/player_main/player_main_shared_states.routine_rows.inc"
#include "game/player_main/player_main_state_requests.routine_rows.inc"
};

constexpr uint32_t kProcessInput = 0xBFB27C, kChain = 0xBF8584;
// The actor whose rope request is posted, and the one taken last (no rope).
constexpr uint16_t kRopeSlot = 0x000A, kTakenSlot = 0x000C;

// The services' listings and the boxes in both harnesses of `r`, their
// bodies in its body harness; the input and chain stubs.
inline void place_services(qel_test::RealAnimationScene& r, const std::vector<qel_test::Logged>& chain_logs) {
  r.place({&qel_listing::player_main_contact, &qel_listing::player_main_ground_push,
           &qel_listing::player_main_hit_events, &qel_listing::player_main_shared_states,
           &qel_listing::player_main_state_requests},
          kServiceRoutines);
  r.place({&qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap}, qel_test::kBoxRoutines);
  for (qel_test::DiffHarness* d : {&r.m.h, &r.m.plain}) {
    contact_boxes::place_box_data(*d, 0x09, 0x10);
    contact_boxes::place_box_data(*d, 0x12, 0x10);
  }
  r.place_stubs({
      qel_test::Stub{.at = kProcessInput, .near = true, .logs = {qel_test::kLogA}, .spoils = qel_test::kSpoilAll},
      states_fixture::chain_stub_at(kChain, chain_logs),
  });
}

// The character in `slot` as the frame starts (see above), with `event`
// posted, the rope request `rope` (0 none) and the state request
// `request`; every other actor slot free but the other character's.
struct FrameCharacter {
  uint16_t slot = 2, event = 0, rope = 0, request = 0;
  bool ground = false;
};
inline void enter_frame(const FrameCharacter& c) {
  const uint16_t ci = static_cast<uint16_t>(c.slot - 2), other = static_cast<uint16_t>(c.slot ^ 6);
  for (uint16_t slot = 6; slot < 0x74; slot += 2) set_field(wram::Sprite_Type, slot, 0);
  contact_boxes::box_actor(c.slot, c.slot == 2 ? 1 : 2, contact_boxes::kBoxX, 0x0001);
  contact_boxes::box_actor(other, other == 2 ? 1 : 2, contact_boxes::kBoxX, 0x0003);
  set16(wram::Sprite_CurrentSlot, c.slot);
  set16(wram::Player_CharIndex, ci);
  set_field(wram::Sprite_HitEvent, c.slot, c.event);
  set_field(wram::Sprite_YSpeed, c.slot, c.ground ? 0 : 0x0100);
  set_field(wram::Sprite_ContactFlags, c.slot, c.ground ? 0x0001 : 0x0000);
  set_field(wram::Sprite_Animation, c.slot, 0);
  set_field(wram::Player_CharFlags, ci, 0x0010);
  set_field(wram::Player_RequestedAnimation, ci, 0x0026);
  set_field(wram::Player_HeldActorSlot, ci, 0);
  set16(0x1271, 0);
  set_field(0x1271, c.slot, 0);
  set16(0x1AFD, c.rope);
  set16(0x1AFF, 0);
  set16(0x1B01, kTakenSlot);
  set_field(wram::Sprite_Type, kTakenSlot, 0x0007);
  set16(0x1E2B, c.request);
}

// Event $40 taken: state $19, class $C0, animation $4E, and nothing else
// called.
inline void expect_event_40_taken(const MachineOutcome& o, const FrameCharacter& c) {
  const uint16_t ci = static_cast<uint16_t>(c.slot - 2);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, c.slot), 0);
  EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
  EXPECT_EQ(at(o, wram::Sprite_State, c.slot), 0x19);
  EXPECT_EQ(at(o, wram::Sprite_Var11A1, c.slot), 0x00C0);
  EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(0x4E, ci));
  EXPECT_EQ(at(o, 0x1AFD), c.rope);
  EXPECT_EQ(at(o, 0x1271), 0) << "no contact step";
}

// The class switch, and the contact step's approach flag and box, with the
// other character found and left alone; `animation` the one the frame ends
// with.
inline void expect_air_services(const MachineOutcome& o, const FrameCharacter& c, uint16_t animation) {
  const uint16_t ci = static_cast<uint16_t>(c.slot - 2);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, c.slot), 0);
  EXPECT_EQ(at(o, 0x1271), 1) << "the approach flag";
  EXPECT_EQ(at(o, 0x00B6), c.slot) << "the box's owner";
  EXPECT_EQ(at(o, 0x00A6), contact_boxes::kBoxX - 0x10);
  EXPECT_EQ(at(o, wram::Sprite_HitEvent, static_cast<uint16_t>(c.slot ^ 6)), 0);
  EXPECT_EQ(qel_test::actor_animation(o, c.slot), qel_test::started_player_animation(animation, ci));
  EXPECT_EQ(at(o, wram::Player_RequestedAnimation, ci), animation);
}

// The vertical rope's request taken after the state's own steps: state
// $25, every speed 0, animation $5E.
inline void expect_rope_taken(const MachineOutcome& o, const FrameCharacter& c) {
  EXPECT_EQ(at(o, wram::Sprite_State, c.slot), 0x25);
  for (const uint16_t base :
       {wram::Sprite_XSpeed, wram::Sprite_TargetXSpeed, wram::Sprite_YSpeed, wram::Sprite_Var0F8D}) {
    EXPECT_EQ(at(o, base, c.slot), 0) << base;
  }
  EXPECT_EQ(at(o, 0x1B01), kRopeSlot);
  EXPECT_EQ(at(o, 0x1AFD), 0);
}

}  // namespace frame_services
