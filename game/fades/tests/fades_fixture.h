// Shared helpers of the fade tests: every listing's bytes and bodies, a log
// in bank $7F that stubs append to, and the colour-table addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/fades/fades_brightness.bodies.h"
#include "game/fades/fades_colour_stepping.bodies.h"
#include "game/fades/fades_darkening.bodies.h"
#include "game/fades/fades_palette_holds.bodies.h"
#include "game/fades/fades_screen_effects.bodies.h"
#include "game/fades/fades_sprite_fade_deltas.bodies.h"
#include "game/fades/fades_brightness.image.h"
#include "game/fades/fades_colour_stepping.image.h"
#include "game/fades/fades_darkening.image.h"
#include "game/fades/fades_palette_holds.image.h"
#include "game/fades/fades_screen_effects.image.h"
#include "game/fades/fades_sprite_fade_deltas.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "game/tests/fixture_names.h"
#include "testsupport/entry_states.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace fades_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/fades/fades_brightness.routine_rows.inc"
#include "game/fades/fades_colour_stepping.routine_rows.inc"
#include "game/fades/fades_darkening.routine_rows.inc"
#include "game/fades/fades_palette_holds.routine_rows.inc"
#include "game/fades/fades_screen_effects.routine_rows.inc"
#include "game/fades/fades_sprite_fade_deltas.routine_rows.inc"
};

inline const ListingImage* const kListings[] = {
    &qel_listing::fades_brightness,      &qel_listing::fades_colour_stepping, &qel_listing::fades_darkening,
    &qel_listing::fades_palette_holds,   &qel_listing::fades_screen_effects,  &qel_listing::fades_sprite_fade_deltas,
};

// Fade_ColourTables and Fade_PackedColours (bank $7F), the WRAM palette copy.
constexpr uint32_t kPacked = 0x7F0000;
constexpr uint32_t kCurrent = 0x7F0200;
constexpr uint32_t kDelta = 0x7F0AB8;
constexpr uint32_t kWorkCopy = 0x7F2779;

// A stub at `at` that logs `id` (and Y when `with_y`), runs `extra`
// (assembler text, 16-bit registers) and returns by RTL (or RTS), with the
// caller's flags as they were and A, X, Y and the carry spoiled (a callee of
// another family keeps none of them; `spoils` says otherwise).
inline qel_test::Stub log_stub(uint32_t at, uint16_t id, bool with_y = false, const std::string& extra = "",
                               bool near = false, unsigned spoils = qel_test::kSpoilAll) {
  return {.at = at, .near = near, .logs = with_y ? std::vector{qel_test::kLogY} : std::vector<qel_test::Logged>{},
          .work = qel_test::wide_work(extra), .spoils = spoils, .tag = id};
}

// Every listing's bytes, and (with_bodies) every routine's bodies; the logger.
inline void place_fades(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  qel_test::place_stubs(h, {});
}

// A frame driver at `driver` (code without bodies of its own) run by the
// interpreter from `start` over two images that `place` fills: one without
// the routines' bodies and one with them, where the driver's calls enter the
// bodies. The two runs end alike and the second interprets fewer
// instructions; returns the second.
inline MachineOutcome drive_with_and_without_bodies(const std::function<void(DiffHarness&, bool with_bodies)>& place,
                                                    const std::function<void(CpuState&)>& start, uint32_t driver) {
  qel_test::reset_runtime();
  DiffHarness plain, bodies;
  place(plain, false);
  place(bodies, true);
  plain.on_start(start);
  bodies.on_start(start);
  const MachineOutcome interpreted = plain.run(driver, {.way = RunWay::Interpreted});
  const MachineOutcome compiled = bodies.run(driver, {.way = RunWay::Interpreted});
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  return compiled;
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_word(o, address); }
inline uint8_t byte_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_byte(o, address); }
inline void put_word(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }

// The stubs' log: each call's tag, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// A frame driver at `at` (a bank $81 address): `frames` calls of `call`
// (a JSR or JSL instruction), the frame counter DP $28 counted up after each.
inline std::string frames_source(uint32_t at, uint16_t frames, const std::string& call) {
  return "org " + qel_test::long_address(at) + "\n LDX #$" + qel_test::hex_word(frames) + "\n loop: PHX\n " + call +
         "\n INC $28\n PLX\n DEX\n BNE loop\n RTS\n";
}

// A case of the sprite-palette slots in use: (slot, palette) pairs and the
// Fade_SpritePaletteMask they give.
struct SlotsCase {
  const char* name;
  std::vector<std::pair<int, int>> slots;
  uint16_t mask;
  // The palette in slot `k`, or -1 for a free slot.
  int palette_in(int k) const {
    for (const auto& [slot, palette] : slots) {
      if (slot == k) return palette;
    }
    return -1;
  }
};

// A colour word from its 5-bit components.
constexpr uint16_t bgr(unsigned r, unsigned g, unsigned b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

}  // namespace fades_test
