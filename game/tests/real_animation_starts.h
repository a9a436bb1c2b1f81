// The real animation engine with the start wrappers of bank $BE
// (animation_start_variants) in place of their stubs, and scripts of
// frames placed under an animation number: the start table at $BE:8572
// names each number's script in bank $BE.
#pragma once

#include <cstdint>
#include <vector>

#include "game/animation/animation_engine.bodies.h"
#include "game/animation/animation_engine.image.h"
#include "game/animation/animation_start_variants.bodies.h"
#include "game/animation/animation_start_variants.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

inline const RoutineRow kAnimationStartRoutines[] = {
#include "game/animation/animation_engine.routine_rows.inc"
#include "game/animation/animation_start_variants.routine_rows.inc"
};

inline void place_real_animation_starts(DiffHarness& h) {
  place_listings(h, {&qel_listing::animation_engine, &qel_listing::animation_start_variants},
                 kAnimationStartRoutines);
}

constexpr uint32_t kAnimationStartTable = 0xBE8572;

// Animation `number` starts the frames at $BE:`at`.
inline void put_animation_script(DiffHarness& h, uint16_t number, uint16_t at, const std::vector<AnimFrame>& frames) {
  h.rom().put16(kAnimationStartTable + 2u * number, at);
  h.place(frame_script_source(0xBE0000u | at, frames));
}

}  // namespace qel_test
