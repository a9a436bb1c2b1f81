// Shared helpers of the marker, map-sprite behaviour and intro-screen tests:
// the listings' bytes and bodies, a call log in bank $7F that stubs append
// to, and word access to an outcome's work RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/world_map/world_map_intro_screen.bodies.h"
#include "game/world_map/world_map_markers.bodies.h"
#include "game/world_map/world_map_sprite_behaviours.bodies.h"
#include "game/wram.h"
#include "game/world_map/world_map_intro_screen.image.h"
#include "game/world_map/world_map_markers.image.h"
#include "game/world_map/world_map_sprite_behaviours.image.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "game/tests/fixture_names.h"
#include "testsupport/entry_states.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace intro_markers_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/world_map/world_map_intro_screen.routine_rows.inc"
#include "game/world_map/world_map_markers.routine_rows.inc"
#include "game/world_map/world_map_sprite_behaviours.routine_rows.inc"
};

inline const ListingImage* const kListings[] = {
    &qel_listing::world_map_intro_screen,
    &qel_listing::world_map_markers,
    &qel_listing::world_map_sprite_behaviours,
};

// A stub at `at` that logs `id` and then `logs`, runs `extra` (assembler
// text, 16-bit registers, A as on entry) and returns by RTL (or RTS when
// `near`), with the caller's flags as they were and A, X, Y and the carry
// spoiled (a callee of another family keeps none of them; `spoils` says
// otherwise).
inline qel_test::Stub log_stub(uint32_t at, uint16_t id, const std::string& extra = "", bool near = false,
                               std::vector<qel_test::Logged> logs = {}, unsigned spoils = qel_test::kSpoilAll) {
  return {.at = at, .near = near, .logs = std::move(logs), .work = qel_test::wide_work(extra), .spoils = spoils,
          .tag = id};
}
inline void place_stub(DiffHarness& h, const qel_test::Stub& stub) { qel_test::place_stubs(h, {stub}); }

// Every listing's bytes, (with_bodies) every routine's bodies, the logger.
inline void place_all(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  qel_test::place_stubs(h, {});
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_word(o, address); }
inline uint8_t byte_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_byte(o, address); }
inline void put_word(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }
inline void put_byte(uint32_t address, uint8_t value) { qel_test::set_wram8(address, value); }
// A low work-RAM word (bank $7E offset).
inline void put(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000 + address, value); }

// The stubs' log: each call's tag, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

}  // namespace intro_markers_fixture
