// The take-off, conditional, spawn, state word, actor motion and riding
// callbacks entered from the animation stepper: a script's call entry (or
// its per-frame hook) reaches the callback with the entry context the call
// command sets up; a callback that starts an animation on the running
// actor ends the step with the new animation's first frame, one that does
// not lets the old script go on in the same frame with X restored. Every
// run goes through the engine's bodies and the callbacks' bodies and is
// compared with the same image run wholly by the interpreter.
#include <functional>

#include "game/animation/tests/animation_fixture.h"
#include "game/player_callbacks/tests/pcb_motion_test.h"

namespace {

using pcb_motion_test::kMotionListings;
using pcb_motion_test::kMotionRoutines;
using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;

constexpr uint16_t kBuddy = 0x0010;

struct StepCase {
  const char* name;
  uint16_t slot;
  uint32_t callback;
  bool as_hook;
  uint16_t buddy_type, target, oam, pad;
  // Poses after the start and the first advance; the animation at the end.
  uint16_t pose_after_start, pose_after_advance, animation;
  std::function<void(const MachineOutcome&)> check;
};

uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) { return anim_test::field(o, base, slot); }

const StepCase kStepCases[] = {
    {"a take-off speed with the signal goes on", 2, 0xBEA7C1, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x085A);
       EXPECT_EQ(anim_test::w(o, wram::Level_StatusFlags), 0x1000);
     }},
    {"the launch of both characters goes on with X restored", 2, 0xBEA788, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0x0A00);
       EXPECT_EQ(field(o, wram::Sprite_YSpeed, 4), 0x0A00);
       EXPECT_EQ(field(o, wram::Sprite_State, 2), 3);
       EXPECT_EQ(field(o, wram::Sprite_State, 4), 4);
     }},
    {"the touch-down sound of slot 2 goes on", 2, 0xBEA737, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(anim_test::w(o, anim_test::kSoundCount), 2);
       EXPECT_EQ(anim_test::w(o, anim_test::kSoundLog), 0x0264);
     }},
    {"the second character's request records $57 and starts $BF", 4, 0xBEACE5, false, 9, 0, 0, 0, 0x0501, 0xBF01,
     0xBF,
     [](const MachineOutcome& o) { EXPECT_EQ(anim_test::w(o, wram::Player_RequestedAnimation + 2), 0x57); }},
    {"the Down hook requests $55 at the start", 2, 0xBEABCE, true, 9, 0, 0, 0x0000, 0x5501, 0x5501, 0x55, nullptr},
    {"the Down hook with Down pressed leaves the animation", 2, 0xBEABCE, true, 9, 0, 0, 0x0400, 0x0501, 0x0502,
     0x05, nullptr},
    {"two spawns go on", 2, 0xBEAEEF, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_Type, 30), 0x868B);
       EXPECT_EQ(field(o, wram::Sprite_Type, 32), 0x869F);
     }},
    {"the stop in the air ends the step with $60", 2, 0xBEBA14, false, 9, 0, 0, 0, 0x0501, 0x6001, 0x60,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_YSpeed, 2), 0); }},
    {"the camera hold goes on", 4, 0xBEBEEB, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) {
       EXPECT_EQ(field(o, wram::Sprite_State, 4), 0x16);
       EXPECT_EQ(anim_test::w(o, wram::Sprite_FreezeMode), 1);
     }},
    {"the plain start of $F6 ends the step, also for the second character", 4, 0xBEB978, false, 9, 0, 0, 0, 0x0501,
     0xF601, 0xF6, nullptr},
    {"the sound inside the camera window goes on", 2, 0xBEB911, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(anim_test::w(o, anim_test::kSoundLog), 0x0310); }},
    {"the rider's animation by the buddy's type ends the step", 2, 0xBEBB5F, false, 0x0A, 0, 0, 0, 0x0501, 0x4001,
     0x40, nullptr},
    {"the buddy's animation leaves the rider's step going", 2, 0xBEBC97, false, 9, 0, 0, 0, 0x0501, 0x0502, 0x05,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_Animation, kBuddy), 0x5B); }},
    {"the riding state by type $0C ends the step with $21", 2, 0xBEBE4F, false, 0x0C, 0, 0, 0, 0x0501, 0x2101, 0x21,
     [](const MachineOutcome& o) { EXPECT_EQ(field(o, wram::Sprite_State, 2), 0x30); }},
    {"the run check turns a rider facing away from its target", 2, 0xBEBD93, true, 0x0B, 0x0400, 0x4000, 0, 0x2C01,
     0x2C01, 0x2C, nullptr},
    {"the run check with facing and target agreeing goes on", 2, 0xBEBD93, true, 0x0B, 0x0400, 0x0000, 0, 0x0501,
     0x0502, 0x05, nullptr},
};

void place_scripts(anim_test::Machines& m, const StepCase& c) {
  using anim_test::Script;
  Script a(0xA000);
  if (c.as_hook) a.op(anim_test::kSetHook).l(c.callback);
  a.frame(1, 0x0501);
  if (!c.as_hook) a.op(anim_test::kCall).l(c.callback);
  a.frame(1, 0x0502).frame(1, 0x0503).op(anim_test::kRestart);
  m.put(a);
  m.animation(5, a.start());
  uint16_t at = 0xA100;
  for (const uint16_t n : {0x60, 0xBF, 0x55, 0xF6, 0x40, 0x5B, 0x21, 0x2C}) {
    Script s(at);
    s.frame(4, static_cast<uint16_t>((n & 0xFF) << 8 | 0x01)).op(anim_test::kRestart);
    m.put(s);
    m.animation(n, s.start());
    at = static_cast<uint16_t>(at + 0x10);
  }
}

void place_callbacks(DiffHarness& h) {
  for (const qel_test::ListingImage* l : kMotionListings) h.place(*l);
  h.place(pcb_motion_test::stub_source(false));
}

TEST(MotionCallbackEntry, StepperEntersCallbacksNativelyAndEndsOrGoesOnByTheScriptPosition) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    anim_test::Machines full, engine_only;
    for (anim_test::Machines* m : {&full, &engine_only}) {
      place_scripts(*m, c);
      place_callbacks(m->h);
      place_callbacks(m->plain);
    }
    qel_test::add_routines(full.h, kMotionRoutines);
    const auto prepare = [&c](CpuState&) {
      const uint16_t ci = static_cast<uint16_t>(c.slot - 2);
      anim_test::set16(wram::Sprite_CurrentSlot, c.slot);
      anim_test::set16(wram::Player_CharIndex, ci);
      anim_test::set16(wram::Game_CurrentPlayer, 1);
      anim_test::set16(static_cast<uint16_t>(wram::Buddy_Slot1 + ci), kBuddy);
      anim_test::set_field(wram::Sprite_Type, kBuddy, c.buddy_type);
      anim_test::set16(static_cast<uint16_t>(wram::Player_HeldButtons + ci), c.pad);
      anim_test::set_field(wram::Sprite_OamAttr, c.slot, c.oam);
      anim_test::set_field(wram::Sprite_TargetXSpeed, c.slot, c.target);
      anim_test::set_field(wram::Sprite_XSpeed, c.slot, c.target);
      anim_test::set_field(wram::Sprite_ContactFlags, c.slot, 0x0001);
      anim_test::set16(pcb_motion_test::kWindowCarry, 0);
      anim_test::set16(anim_test::kDriverAnim, 5);
      anim_test::set16(anim_test::kDriverFrames, 2);
      for (uint16_t s = 6; s <= 50; s = static_cast<uint16_t>(s + 2)) {
        if (s != kBuddy) anim_test::set_field(wram::Sprite_Type, s, s < 30 ? 0x0055 : 0);
      }
    };
    for (anim_test::Machines* m : {&full, &engine_only}) m->on_start(prepare);
    RunOptions o = anim_test::long_call();
    o.way = qel_test::RunWay::Interpreted;
    const MachineOutcome interpreted = full.plain.run(anim_test::kDriver, o);
    const MachineOutcome native = full.h.run(anim_test::kDriver, o);
    const MachineOutcome engine_bodies = engine_only.h.run(anim_test::kDriver, o);
    ASSERT_TRUE(native.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
    EXPECT_EQ(qel_test::outcome_diff(interpreted, engine_bodies), "");
    // The callback itself ran as a body.
    EXPECT_LT(native.interpreted_instructions, engine_bodies.interpreted_instructions);

    const auto pose = [&](int call) { return anim_test::w(native, 0x10000u + 6u * call); };
    EXPECT_EQ(pose(0), c.pose_after_start);
    EXPECT_EQ(pose(1), c.pose_after_advance);
    EXPECT_EQ(field(native, wram::Sprite_Animation, c.slot), c.animation);
    if (c.animation != 0x05) {
      for (int call = 0; call < 3; ++call) EXPECT_NE(pose(call), 0x0502) << "the old script ran on";
    }
    if (c.check) c.check(native);
  }
}

}  // namespace
