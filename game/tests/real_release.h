// The real actor release in place of release stubs: Sprite_Despawn
// ($BD:F476) and its tail entries with the palette reference drop
// (palette_slots.lst) and the graphics block release (gfx_blocks.lst) under
// them. A released actor's type word and source are cleared, the palette
// named by bits 11-9 of its Sprite_OamAttr loses a reference (freed at 0 or
// below) and the graphics block of bits 8-5 is freed; X ends as DP $82 and
// Y is spoiled. The conditional members' window tests are not placed: a
// test reaches only the unconditional ones.
#pragma once

#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

inline const RoutineRow kReleaseRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
};

inline void place_real_release(DiffHarness& h) {
  place_listings(h, {&qel_listing::actors_release, &qel_listing::actors_palette_slots, &qel_listing::actors_gfx_blocks},
                 kReleaseRoutines);
}

}  // namespace qel_test
