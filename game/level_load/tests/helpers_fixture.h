// The listings of the save-record, progress, gameplay-helper, attack-contact,
// level-substitution and palette-refresh routines and their bodies.
#pragma once

#include "game/level_load/level_load_attack_contact.bodies.h"
#include "game/level_load/level_load_attack_contact.image.h"
#include "game/level_load/level_load_gameplay_helpers.bodies.h"
#include "game/level_load/level_load_gameplay_helpers.image.h"
#include "game/level_load/level_load_level_substitution.bodies.h"
#include "game/level_load/level_load_level_substitution.image.h"
#include "game/level_load/level_load_palette_refresh.bodies.h"
#include "game/level_load/level_load_palette_refresh.image.h"
#include "game/level_load/level_load_progress.bodies.h"
#include "game/level_load/level_load_progress.image.h"
#include "game/level_load/level_load_save_records.bodies.h"
#include "game/level_load/level_load_save_records.image.h"
#include "game/level_load/tests/level_load_fixture.h"
#include "game/wram.h"
#include "testsupport/game_fixture.h"

namespace helpers_test {

using namespace level_load_test;

// Each include expands to the rows of one routine group inside this initializer, so whatever the
// rows name must be declared by the headers above. The dispatch-table test walks this same array,
// so a row added here is both registered with the harness and checked for its M0X0 record.
inline const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/level_load/level_load_attack_contact.routine_rows.inc"
#include "game/level_load/level_load_gameplay_helpers.routine_rows.inc"
#include "game/level_load/level_load_level_substitution.routine_rows.inc"
#include "game/level_load/level_load_palette_refresh.routine_rows.inc"
#include "game/level_load/level_load_progress.routine_rows.inc"
#include "game/level_load/level_load_save_records.routine_rows.inc"
};

// Nothing pairs these images with the rows above by index, so order is free, but a new group needs
// an entry in both arrays and the compiler won't notice if one is missing.
inline const ListingImage* const kHelperListings[] = {
    &qel_listing::level_load_attack_contact,      &qel_listing::level_load_gameplay_helpers,
    &qel_listing::level_load_level_substitution, &qel_listing::level_load_palette_refresh,
    &qel_listing::level_load_progress,            &qel_listing::level_load_save_records,
};

// Every listing's bytes and every routine's bodies.
inline void place_helpers(DiffHarness& h) {
  // Tests that write their own ROM words, such as the letter masks at $B8:8197, do so after this
  // call, so a listing can't overwrite them.
  for (const ListingImage* l : kHelperListings) h.place(*l);
  // The wider kRoutines table, visible here through the using-directive, is not added; a test that
  // needs those bodies must also call place_level_load.
  qel_test::add_routines(h, kHelperRoutines);
}

}  // namespace helpers_test
