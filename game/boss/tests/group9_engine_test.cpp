// Boss group 9's handler with its real callees: the animation engine's
// advance and group 1's flash step, both as their bodies, on a script of
// two one-frame poses; against the same image without any bodies.
#include "game/animation/tests/animation_fixture.h"
#include "game/boss/boss_group1.bodies.h"
#include "game/boss/boss_group1.image.h"
#include "game/boss/boss_group9.bodies.h"
#include "game/boss/boss_group9.image.h"

namespace {

using namespace anim_test;

const RoutineRow kBossRows[] = {
#include "game/boss/boss_group1.routine_rows.inc"
#include "game/boss/boss_group9.routine_rows.inc"
};

constexpr uint32_t kGroup9 = 0xB6F02C;
constexpr uint16_t kB = 0x0C;                 // the boss's slot
constexpr uint16_t kFirst = 0x0E01, kSecond = 0x0E02;  // the script's poses
constexpr uint16_t kSaved = 0x0111;

// The boss on the last frame of its script's first pose: the advance moves
// it on to the second pose this frame, and only then does the flash step
// see the pose. Stepping the flash first would save or keep the first.
TEST(Group9WithTheEngine, TheFlashStepActsOnThePoseTheAnimationSetThisFrame) {
  struct Case {
    const char* what;
    uint16_t timer, pose;
    uint16_t want_timer, want_pose, want_saved;
  };
  const Case cases[] = {
      {"no flash: the second pose shown", 0, kFirst, 0, kSecond, kSaved},
      {"a hiding frame saves the second pose", 8, kFirst, 7, 0, kSecond},
      {"a showing frame: the new pose stays, not the saved one", 7, 0, 6, kSecond, kSaved},
      {"the flash runs out: the new pose", 1, kFirst, 0, kSecond, kSaved},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qel_test::reset_runtime();
    Machines m;
    for (DiffHarness* d : {&m.h, &m.plain}) {
      d->place(qel_listing::boss_group1);
      d->place(qel_listing::boss_group9);
    }
    qel_test::add_routines(m.h, kBossRows);
    Script s(0x9400);
    s.frame(1, kFirst).frame(1, kSecond).op(kJump).w(0x9400);
    m.put(s);
    m.animation(0x50, 0x9400);
    const Case* kp = &k;
    m.on_start([kp](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kB);
      set_field(wram::Sprite_Type, kB, 0x0070);
      set_field(wram::Sprite_State, kB, 9);
      set_field(wram::Sprite_Animation, kB, 0x50);
      set_field(wram::Sprite_AnimSpeed, kB, 0x0100);
      set_field(wram::Sprite_AnimTimer, kB, 0x0100);  // runs out this frame
      set_field(wram::Sprite_AnimScript, kB, 0x9403);  // past the first frame entry
      set_field(wram::Sprite_Pose, kB, kp->pose);
      set_field(wram::Sprite_Var0EBD, kB, kp->timer);
      set_field(wram::Sprite_Var0F59, kB, kSaved);
      c.y = kB;
      c.x = c.a = 18;
    });
    const MachineOutcome o = run_all_ways(m, kGroup9);
    EXPECT_EQ(field(o, wram::Sprite_Var0EBD, kB), k.want_timer);
    EXPECT_EQ(field(o, wram::Sprite_Pose, kB), k.want_pose);
    EXPECT_EQ(field(o, wram::Sprite_Var0F59, kB), k.want_saved);
    EXPECT_EQ(field(o, wram::Sprite_AnimScript, kB), 0x9406);
    EXPECT_EQ(field(o, wram::Sprite_AnimTimer, kB), 0x0100);
    EXPECT_EQ(field(o, wram::Sprite_State, kB), 9);
    // From the pattern (no hook: "the hook word $130D,X"): only the
    // animation fields the advance steps, the pose and the flash timer and
    // saved pose of the flash step.
    m.h.on_start([kp](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kB);
      set_field(wram::Sprite_Type, kB, 0x0070);
      set_field(wram::Sprite_State, kB, 9);
      set_field(wram::Sprite_Animation, kB, 0x50);
      set_field(wram::Sprite_AnimSpeed, kB, 0x0100);
      set_field(wram::Sprite_AnimTimer, kB, 0x0100);
      set_field(wram::Sprite_AnimScript, kB, 0x9403);
      set_field(wram::Sprite_Var130D, kB, 0);
      set_field(wram::Sprite_Pose, kB, kp->pose);
      set_field(wram::Sprite_Var0EBD, kB, kp->timer);
      set_field(wram::Sprite_Var0F59, kB, kSaved);
      c.y = kB;
      c.x = c.a = 18;
    });
    qel_test::DeclaredChanges d;
    for (const uint16_t f : {wram::Sprite_AnimTimer, wram::Sprite_AnimScript, wram::Sprite_Pose, wram::Sprite_Var0EBD,
                             wram::Sprite_Var0F59}) {
      d.results.push_back(qel_test::field_cells(f, kB));
    }
    qel_test::expect_declared_changes(m.h, kGroup9, d, long_call());
  }
}

}  // namespace
