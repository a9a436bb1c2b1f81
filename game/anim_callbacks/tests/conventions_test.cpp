// How the level animation engine enters the enemy and object callbacks: by
// the call-routine command (the script goes on after the command unless the
// callback started an animation), by the jump command (the script holds at
// the command while the callback returns, with a growing timer deficit) and
// as the per-frame hook (after every shown frame and on every call that
// shows none, until another animation starts). The engine and the callbacks
// run as bodies and against the interpreter on the same image.
#include <gtest/gtest.h>

#include <vector>

#include "game/anim_callbacks/tests/conventions_fixture.h"

namespace {

using namespace conventions_fixture;

constexpr uint16_t kScript = 0x9800, kNextPose = 0x0202;

// The actor about to step its script at `position` on the next advance.
void due_at(uint16_t position) {
  actor_at_rest();
  set_field(wram::Sprite_AnimScript, kActor, position);
  set_field(wram::Sprite_AnimTimer, kActor, 0x0100);
  set_field(wram::Sprite_Var130D, kActor, 0);
  set_field(wram::Sprite_OamAttr, kActor, 0x4E21);
  set_field(wram::Sprite_TargetXSpeed, kActor, 0x0100);
  set_field(wram::Sprite_Var1491, kActor, 0x0280);
  set16(wram::Level_StatusFlags, 0);
  set16(kOutside, 0);
  set16(kControlled, 4);
}

// The instructions the harness's own caller interprets around a routine
// that runs entirely as bodies: one advance that only counts the timer down.
uint64_t caller_instructions() {
  CallbackMachines m;
  m.on_start([](CpuState&) {
    due_at(kScript);
    set_field(wram::Sprite_AnimTimer, kActor, 0x0300);
  });
  const MachineOutcome o = anim_test::run_all_ways(m, anim_test::kAdvance);
  EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kActor), 0x0200);
  return o.interpreted_instructions;
}

// Every call-routine callback of the family, named by a script's
// call-routine command and reached by one advance of the engine.
TEST(CallbackConventions, TheCallRoutineCommandEntersEachCallbackAndGoesOnUnlessItStartedAnAnimation) {
  struct Case {
    uint32_t routine;
    uint16_t animation;  // started, 0 = none
    bool stubs;          // calls a callee outside the bodies
  };
  const Case cases[] = {
      {kSpeed400, 0, false},      {kFaceTargetSpeed, 0, false}, {kStartE9, 0x00E9, false},
      {kResumeWalk, 0x00ED, false}, {kStartED, 0x00ED, false},     {kResetFB, 0x00FB, false},
      {kSound6, 0, true},          {kStart109, 0x0109, false},   {kTurnEnd, 0x011F, false},
      {kCharSound, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "callback $" << c.routine);
    qel_test::reset_runtime();
    CallbackMachines m;
    Script s(kScript);
    s.op(anim_test::kCall).l(c.routine).frame(2, kNextPose).frame(2, 0x0203);
    m.put(s);
    m.on_start([](CpuState& cpu) {
      due_at(kScript);
      cpu.x = 0x5555;
      cpu.db = 0x80;
    });
    const MachineOutcome o = anim_test::run_all_ways(m, anim_test::kAdvance);
    if (!c.stubs) { EXPECT_EQ(o.interpreted_instructions, caller_instructions()); }  // engine and callback natively
    if (c.animation != 0) {
      // The new animation's first frame in the same call; the old script's
      // entries after the command never ran.
      EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), c.animation);
      EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), pose_of(c.animation));
      EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kActor), 0x0400);
    } else {
      // The entry after the command ran in the same call.
      EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), kSentinelAnimation);
      EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), kNextPose);
      EXPECT_EQ(field(o, wram::Sprite_AnimScript, kActor), kScript + 4 + 3);
      EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kActor), 0x0200);
    }
    // What the callback itself did, seen through the engine.
    if (c.routine == kSpeed400) { EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kActor), 0xFC00); }
    if (c.routine == kFaceTargetSpeed) { EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), 0x0E21); }
    if (c.routine == kResumeWalk) { EXPECT_EQ(field(o, wram::Sprite_TargetXSpeed, kActor), 0x0280); }
    if (c.routine == kTurnEnd) { EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), 0x0E21); }
    if (c.routine == kSound6) { EXPECT_EQ(sounds(o), std::vector<uint16_t>{0x0206}); }
    if (c.routine == kCharSound) { EXPECT_EQ(sounds(o), std::vector<uint16_t>{0x035E}); }
    expect_cuts_end_alike(m.h, anim_test::kAdvance);
  }
}

// The three ways in, each from one advance with nothing interpreted but the
// harness's caller: the engine's bodies enter the callback's body. The turn
// check starts the turn animation from the jump command and from the hook
// alike.
TEST(CallbackConventions, EachWayInEntersTheCallbackBody) {
  enum class Way { Call, Jump, Hook };
  const Way ways[] = {Way::Call, Way::Jump, Way::Hook};
  for (const Way way : ways) {
    SCOPED_TRACE(static_cast<int>(way));
    qel_test::reset_runtime();
    CallbackMachines m;
    Script s(kScript);
    if (way == Way::Call) s.op(anim_test::kCall).l(kTurnEnd);
    if (way == Way::Jump) s.op(anim_test::kCode).w(static_cast<uint16_t>(kTurnCheck));
    s.frame(2, kNextPose);
    m.put(s);
    m.on_start([way](CpuState&) {
      due_at(kScript);
      set_field(wram::Sprite_TargetXSpeed, kActor, 0x0100);  // against the left facing
      if (way == Way::Hook) {
        set_field(wram::Sprite_AnimTimer, kActor, 0x0300);  // stays above 0: only the hook runs
        set_field(wram::Sprite_Var130D, kActor, 0x00BE);
        set_field(wram::Sprite_Var1341, kActor, static_cast<uint16_t>(kTurnCheck));
      }
    });
    const MachineOutcome o = anim_test::run_all_ways(m, anim_test::kAdvance);
    EXPECT_EQ(o.interpreted_instructions, caller_instructions());
    const uint16_t started = way == Way::Call ? 0x011F : 0x0120;
    EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), started);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kActor), pose_of(started));
    EXPECT_EQ(field(o, wram::Sprite_Var130D, kActor), 0);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), way == Way::Call ? 0x0E21 : 0x4E21);
    expect_cuts_end_alike(m.h, anim_test::kAdvance);
  }
}

// The driver of the animation fixture starts an animation and advances it
// n times; the log row i holds pose, timer and script position after call i.
struct Row {
  uint16_t pose, timer, ptr;
};
Row row(const MachineOutcome& o, int i) {
  const uint32_t a = 0x10000u + 6u * static_cast<uint32_t>(i);
  return {w(o, a), w(o, a + 2), w(o, a + 4)};
}
void drive(uint16_t animation, uint16_t advances) {
  set16(anim_test::kDriverAnim, animation);
  set16(anim_test::kDriverFrames, advances);
  set16(anim_test::kDriverLogFill, 0);
}

// A jump-command callback that returns holds the script at the command and
// the timer deficit grows by the speed on every call; one that starts an
// animation replaces the script; the engine's wait end keeps the timer at 0.
TEST(CallbackConventions, TheJumpCommandHoldsTheScriptWhileTheCallbackReturns) {
  constexpr uint16_t kAnim = 0x0030, kAdvances = 5;
  struct Case {
    const char* what;
    uint32_t routine;
    uint16_t target_speed;
    bool turns;    // the turn check starts animation $0120 at once
    bool deficit;  // the timer falls by the speed on every call
  };
  const Case cases[] = {
      {"turn check agrees: returns", kTurnCheck, 0xFF00, false, true},
      {"turn check without a target speed: returns", kTurnCheck, 0, false, true},
      {"turn check disagrees: starts the turn", kTurnCheck, 0x0100, true, false},
      {"the engine's wait end", anim_test::kWhileFalling, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    CallbackMachines m;
    Script s(kScript);
    s.op(anim_test::kCode).w(static_cast<uint16_t>(c.routine)).frame(1, kNextPose);
    m.put(s);
    m.animation(kAnim, kScript);
    m.on_start([&c](CpuState&) {
      actor_at_rest();
      set_field(wram::Sprite_OamAttr, kActor, 0x4E21);
      set_field(wram::Sprite_TargetXSpeed, kActor, c.target_speed);
      set_field(wram::Sprite_YSpeed, kActor, 0x0100);  // the wait end's condition: not falling
      drive(kAnim, kAdvances);
    });
    const MachineOutcome o = anim_test::run_driver(m, anim_test::kDriver);
    for (int i = 0; i <= kAdvances; ++i) {
      SCOPED_TRACE(testing::Message() << "call " << i);
      const Row r = row(o, i);
      if (c.turns) {
        if (i == 0) { EXPECT_EQ(r.pose, pose_of(0x0120)); }  // shown by the start itself
        continue;
      }
      EXPECT_EQ(r.ptr, kScript);  // held at the jump command
      EXPECT_EQ(r.pose, kSentinelPose);
      EXPECT_EQ(r.timer, c.deficit ? static_cast<uint16_t>(-0x0100 * i) : 0);
    }
    if (c.turns) {
      EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), 0x0120);
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, kActor), 0x4E21);  // the facing is not changed
    }
  }
}

// A per-frame hook (the timed list switch) runs after the frame the start
// shows, on every advance that shows none and after every shown frame; its
// switch to animation $018D ends it.
TEST(CallbackConventions, APerFrameHookRunsOnEveryAdvanceUntilAnotherAnimationStarts) {
  constexpr uint16_t kAnim = 0x0031, kList = 0x9000;
  struct Step {
    uint16_t count, animation, pose;
  };
  // After the start and after each advance: the count the hook left, the
  // animation and the pose (frames of three units; the switch on the call
  // on which the count reaches 0).
  const Step steps[] = {
      {4, kAnim, 0x0301}, {3, kAnim, 0x0301}, {2, kAnim, 0x0301}, {1, kAnim, 0x0302},
      {7, 0x018D, pose_of(0x018D)}, {7, 0x018D, pose_of(0x018D)}, {7, 0x018D, pose_of(0x018D)},
  };
  for (uint16_t advances = 1; advances < 7; ++advances) {
    SCOPED_TRACE(testing::Message() << advances << " advances");
    qel_test::reset_runtime();
    CallbackMachines m;
    Script s(kScript);
    s.op(anim_test::kSetHook).l(kListSwitch18D).frame(3, 0x0301).frame(3, 0x0302).frame(3, 0x0303);
    m.put(s);
    m.animation(kAnim, kScript);
    m.put16(0xB60000u + kList, 7);
    m.on_start([advances](CpuState&) {
      actor_at_rest();
      set_field(wram::Sprite_Var145D, kActor, 5);
      set_field(wram::Sprite_Var13E9, kActor, kList);
      drive(kAnim, advances);
    });
    const MachineOutcome o = anim_test::run_driver(m, anim_test::kDriver);
    const Step& e = steps[advances];
    EXPECT_EQ(field(o, wram::Sprite_Var145D, kActor), e.count);
    EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), e.animation);
    EXPECT_EQ(field(o, wram::Sprite_Var130D, kActor), e.animation == kAnim ? 0xBE : 0);
    for (int i = 0; i <= advances; ++i) EXPECT_EQ(row(o, i).pose, steps[i].pose) << "call " << i;
  }
}

}  // namespace
