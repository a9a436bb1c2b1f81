// The real Sprite_Despawn ($BD:F476) in place of its stub: the release with
// its palette-slot and graphics-block releases (actors_release,
// actors_palette_slots, actors_gfx_blocks).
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

inline const RoutineRow kDespawnRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
};

inline void place_real_despawn(DiffHarness& h) {
  place_listings(h, {&qel_listing::actors_release, &qel_listing::actors_palette_slots, &qel_listing::actors_gfx_blocks},
                 kDespawnRoutines);
}

}  // namespace qel_test
