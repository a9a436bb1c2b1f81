// Shared pieces of the tests of the enemy and object animation callbacks
// that set speeds, turn the actor, switch animations and play sounds: the
// animation engine's machines (game/animation) with these callbacks' bodies
// added, stubs for the callees outside them, scripts for the animations the
// callbacks start, and an entry state as the script engine leaves it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "game/anim_callbacks/anim_callbacks_speed_facing.bodies.h"
#include "game/anim_callbacks/anim_callbacks_speed_facing.image.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"

namespace conventions_fixture {

using anim_test::field;
using anim_test::Machines;
using anim_test::Script;
using anim_test::set16;
using anim_test::set_field;
using anim_test::w;
using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kSpeedFacingRoutines[] = {
#include "game/anim_callbacks/anim_callbacks_speed_facing.routine_rows.inc"
};

// The callbacks.
constexpr uint32_t kSpeed400 = 0xBEC85D, kRiderOnContact = 0xBECAA9, kListSwitch18D = 0xBECC43,
                   kListSwitch18C = 0xBECC8A, kFaceTargetSpeed = 0xBECD72, kStartE9 = 0xBECD9B,
                   kResumeWalk = 0xBECE2C, kStartED = 0xBECE49, kResetFB = 0xBECEA7, kSound6 = 0xBECFC5,
                   kStart109 = 0xBECFE3, kTurnCheck = 0xBED37C, kTurnEnd = 0xBED3B0, kCharSound = 0xBED455;

// Callees outside these routines, as stubs.
//   the rider's routine: logs its X and its stack pointer at kRiderLog (a
//     jump into it leaves the caller's return address on top), A, X, Y and
//     the carry spoiled;
//   the timed list step: as its service says (X := DP $82; count $145D,X
//     down; on reaching 0 the next word of the bank-$B6 list at $13E9,X,
//     carry set; DB restored), A and Y spoiled;
//   the camera-window test: carry = bit 0 of kOutside, X := DP $82, A and
//     DP $76 spoiled, Y kept ("It returns with X = dp $82; A and dp $76
//     are changed");
//   the controlled character's slot offset: Y := kControlled, X kept (as
//     the text says), A and the carry spoiled.
constexpr uint16_t kRiderLog = 0x1F50, kOutside = 0x1F54, kControlled = 0x1F56;
constexpr uint8_t kWindowScratch = 0x76;
inline std::string callee_stubs() {
  return R"(
    org $BE:BE4F
    STX $1F50; TSC; STA $1F52; LDA #$A5A5; LDX #$5A5A; LDY #$3C3C; SEC; RTL

    org $B6:C395
    LDX $82; LDA $145D,X; BEQ no
    DEC A; STA $145D,X; BNE no
    PHB; PEA $B6B6; PLB; PLB
    LDY $13E9,X; LDA $0000,Y; BPL have
    LDA $0002,Y; TAY; LDA $0000,Y
    have: STA $145D,X; INY; INY; TYA; STA $13E9,X
    PLB; LDA #$A5A5; LDY #$3C3C; SEC; RTL
    no: LDA #$A5A5; LDY #$3C3C; CLC; RTL

    org $BD:F7D0
    LDX $82; LDA $1F54; LSR A; LDA #$C3C3; STA $76; LDA #$A5A5; RTL

    org $80:9B9C
    LDY $1F56; LDA #$A5A5; SEC; RTL
  )";
}

// The animation numbers the callbacks start, each with a one-frame script
// whose pose is the number + $4000, so that a start shows itself.
inline const uint16_t kStartedAnimations[] = {0x00E9, 0x00ED, 0x00FB, 0x0109, 0x011F, 0x0120, 0x018C, 0x018D};
inline uint16_t pose_of(uint16_t animation) { return static_cast<uint16_t>(0x4000 + animation); }

// The machines of the animation engine with these callbacks and their stubs.
struct CallbackMachines : Machines {
  CallbackMachines() {
    for (qel_test::DiffHarness* d : {&h, &plain}) {
      d->place(qel_listing::anim_callbacks_speed_facing);
      d->place(callee_stubs());
      d->note_stub_scratch(kWindowScratch);
    }
    qel_test::add_routines(h, kSpeedFacingRoutines);
    uint16_t at = 0xA000;
    for (const uint16_t n : kStartedAnimations) {
      Script s(at);
      s.frame(4, pose_of(n));
      put(s);
      animation(n, at);
      at = static_cast<uint16_t>(at + 0x10);
    }
  }
};

// The actor, its fields before a run (besides what a case sets).
constexpr uint16_t kActor = 6;
constexpr uint16_t kSentinelAnimation = 0x0077, kSentinelPose = 0x0777, kScriptPos = 0x9E00;
inline void actor_at_rest() {
  set16(wram::Sprite_CurrentSlot, kActor);
  set_field(wram::Sprite_Animation, kActor, kSentinelAnimation);
  set_field(wram::Sprite_Pose, kActor, kSentinelPose);
  set_field(wram::Sprite_AnimScript, kActor, kScriptPos);
  set_field(wram::Sprite_AnimTimer, kActor, 0);
  set_field(wram::Sprite_AnimSpeed, kActor, 0x0100);
  set_field(wram::Sprite_State, kActor, 0x0005);
  set16(anim_test::kSoundCount, 0);
  set16(kRiderLog, 0);
  set16(kRiderLog + 2, 0);
}

// The entry state the call-routine command leaves: X = the slot, A = Y = the
// script position after the command, data bank $BE, D = 0, 16-bit registers;
// the carry and overflow set.
inline void script_entry(CpuState& c) {
  c.x = kActor;
  c.a = c.y = kScriptPos;
  c.db = 0xBE;
  c.d = 0;
  c.flag_c = c.flag_v = 1;  // whatever the engine left: no callback may rely on them
}

// The sounds the stubs logged: $100 | effect for $BF:FAF6, $200 for
// $BF:FB09, $300 for $BF:FB27.
inline std::vector<uint16_t> sounds(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < w(o, anim_test::kSoundCount); i += 2) out.push_back(w(o, anim_test::kSoundLog + i));
  return out;
}

// Deadlines every 16 master cycles from the routine's entry to its end: each
// cut ends as the whole run. A body yields only where the guest address is
// known: within these callbacks, at their entries (the steps between are
// reconstructed); a cut at once yields at the entry itself.
inline void expect_cuts_end_alike(qel_test::DiffHarness& h, uint32_t entry) {
  const std::vector<uint32_t> yields =
      qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = 1u << 20, .dense_step = 16}, anim_test::long_call());
  ASSERT_FALSE(yields.empty());
  EXPECT_EQ(yields.front(), entry);
  for (const uint32_t a : yields) {
    if (a < 0xBEC85D || a >= 0xBED480) continue;  // outside these callbacks
    bool is_entry = false;
    for (const qel_test::RoutineRow& r : kSpeedFacingRoutines) is_entry = is_entry || r.address == a;
    EXPECT_TRUE(is_entry) << std::hex << "yield at $" << a;
  }
}

}  // namespace conventions_fixture
