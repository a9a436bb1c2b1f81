// The animation stepper entering player callbacks from a script: a driver
// starts an animation and advances it, logging the pose after each call;
// run with the callbacks' bodies, with the engine's bodies alone and wholly
// interpreted, on the same scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "game/animation/tests/animation_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"

namespace stepper_entry {

using namespace qel_test::fixture_names;

// Animation 5's script: the callback at `callback` set as the hook before
// its first frame ($0501) or called after it, then frames $0502 and $0503
// and a restart; and a one-frame script for each animation of `others`,
// its frame's id the animation number in the high byte and 1 in the low.
inline void place_scripts(anim_test::Machines& m, uint32_t callback, bool as_hook,
                          std::initializer_list<uint16_t> others) {
  using anim_test::Script;
  Script a(0xA000);
  if (as_hook) a.op(anim_test::kSetHook).l(callback);
  a.frame(1, 0x0501);
  if (!as_hook) a.op(anim_test::kCall).l(callback);
  a.frame(1, 0x0502).frame(1, 0x0503).op(anim_test::kRestart);
  m.put(a);
  m.animation(5, a.start());
  uint16_t at = 0xA100;
  for (const uint16_t n : others) {
    Script s(at);
    s.frame(4, static_cast<uint16_t>((n & 0xFF) << 8 | 0x01)).op(anim_test::kRestart);
    m.put(s);
    m.animation(n, s.start());
    at = static_cast<uint16_t>(at + 0x10);
  }
}

// Two machines, each with the scripts `scripts` puts and the callbacks
// `place_callbacks` places, the callbacks' bodies `rows` in the first only;
// the driver run from `prepare` in both and wholly interpreted. All three
// end alike, and the callbacks ran as bodies: fewer guest instructions were
// interpreted than with the engine's bodies alone. `native` is the run with
// the callbacks' bodies.
template <size_t N>
void run_driver_three_ways(const std::function<void(anim_test::Machines&)>& scripts,
                           void (*place_callbacks)(DiffHarness&), const qel_test::RoutineRow (&rows)[N],
                           const std::function<void(CpuState&)>& prepare, MachineOutcome& native) {
  qel_test::reset_runtime();
  anim_test::Machines full, engine_only;
  for (anim_test::Machines* m : {&full, &engine_only}) {
    scripts(*m);
    place_callbacks(m->h);
    place_callbacks(m->plain);
  }
  qel_test::add_routines(full.h, rows);
  for (anim_test::Machines* m : {&full, &engine_only}) m->on_start(prepare);
  qel_test::RunOptions o = anim_test::long_call();
  o.way = qel_test::RunWay::Interpreted;
  const MachineOutcome interpreted = full.plain.run(anim_test::kDriver, o);
  native = full.h.run(anim_test::kDriver, o);
  const MachineOutcome engine_bodies = engine_only.h.run(anim_test::kDriver, o);
  ASSERT_TRUE(native.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
  EXPECT_EQ(qel_test::outcome_diff(interpreted, engine_bodies), "");
  EXPECT_LT(native.interpreted_instructions, engine_bodies.interpreted_instructions);
}

// The pose the driver logged after its call `call` (its log at $7F:0000:
// pose, timer, script position per call).
inline uint16_t logged_pose(const MachineOutcome& o, int call) { return anim_test::w(o, 0x10000u + 6u * call); }

// The poses after the start and after the advance, the slot's animation at
// the end, and, where the callback switched animations, no call showing a
// frame of animation 5's old script ($0502) any more.
inline void expect_poses(const MachineOutcome& o, uint16_t slot, uint16_t after_start, uint16_t after_advance,
                         uint16_t animation) {
  EXPECT_EQ(logged_pose(o, 0), after_start);
  EXPECT_EQ(logged_pose(o, 1), after_advance);
  EXPECT_EQ(anim_test::field(o, wram::Sprite_Animation, slot), animation);
  if (animation != 0x05) {
    for (int call = 0; call < 3; ++call) EXPECT_NE(logged_pose(o, call), 0x0502) << "the old script ran on";
  }
}

}  // namespace stepper_entry
