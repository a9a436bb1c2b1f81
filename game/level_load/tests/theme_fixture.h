// Shared helpers of the theme tests: the theme listings' code and bodies,
// ROM filler and the picture unit's per-line HDMA replay.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "game/level_load/level_load_theme_effects.bodies.h"
#include "game/level_load/level_load_theme_effects.image.h"
#include "game/level_load/level_load_theme_hdma.bodies.h"
#include "game/level_load/level_load_theme_hdma.image.h"
#include "game/level_load/level_load_theme_init.bodies.h"
#include "game/level_load/level_load_theme_init.image.h"
#include "game/level_load/tests/level_load_fixture.h"
#include "game/tests/hdma_frame.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"

namespace theme_test {

using namespace level_load_test;

inline const qel_test::RoutineRow kThemeRoutines[] = {
#include "game/level_load/level_load_theme_effects.routine_rows.inc"
#include "game/level_load/level_load_theme_hdma.routine_rows.inc"
#include "game/level_load/level_load_theme_init.routine_rows.inc"
};

// The three theme listings' bytes, and (with_bodies) their bodies.
inline void place_themes(DiffHarness& h, bool with_bodies = true) {
  h.place(qel_listing::level_load_theme_init);
  h.place(qel_listing::level_load_theme_effects);
  h.place(qel_listing::level_load_theme_hdma);
  if (with_bodies) qel_test::add_routines(h, kThemeRoutines);
}

// The same 8-bit value written to every byte from `from` to `to` - 1 of ROM.
inline void fill_rom(qel_test::RomImage& rom, uint32_t from, uint32_t to, uint8_t (*pattern)(uint32_t)) {
  for (uint32_t a = from; a < to; ++a) rom.put8(a, pattern(a));
}

// The picture unit's per-line HDMA replay of one frame.
using qel_test::LineWrite;
using qel_test::replay_frame;

}  // namespace theme_test
