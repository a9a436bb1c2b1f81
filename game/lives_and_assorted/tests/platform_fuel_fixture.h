// What the tests of the line-guide platform's fuel, gauge and rider helpers
// share: their listings in a synthetic image, logging stubs at the guest
// addresses of the callees of other subsystems (animation step, sound on
// channel 7, palette switch, platform step, despawn, the active player's
// slot), a palette table and a dip table of the test's own, and a driver
// that runs one call interpreted and through the bodies from the same
// machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.image.h"
#include "game/lives_and_assorted/tests/assorted_callee_stubs.h"
#include "game/lives_and_assorted/tests/platform_rig.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/tests/slot_call.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/axy_call.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"

namespace platform_fuel {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kFuelRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.routine_rows.inc"
};

constexpr uint32_t kAnimWhileMoving = 0xB6AF8C, kFuelStep = 0xB6AF9C, kGaugePalette = 0xB6B035;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagAnim = 0x80E1, kTagSfx7 = 0xFB3A, kTagPalette = 0xF254, kTagPlatformStep = 0xEAA8,
                   kTagDespawn = 0xF476, kTagPlayer = 0x9B9C;

// Test cell (bank $7F): while it is not 0 the platform-step stub reports a
// player character standing on the platform (bit 15 of field $1271).
constexpr uint32_t kRiderOn = 0x7F7FE0;

constexpr uint16_t kPlatform = 0x0C;       // the platform's slot
constexpr uint16_t kPaletteTable = 0xB048;  // six palette ids at $B6:B048
inline uint16_t palette_id(int level) { return static_cast<uint16_t>(0x0130 + 7 * level); }

// A call as the stubs log it: the tag, then A, X and Y where the text
// hands them to the callee (X's word the slot at DP $82 for a callee that
// acts on the current actor), else 0.
using LoggedCall = qel_test::AxyCall;

// Each stub spoils A, X, Y and the carry except what its work returns or the
// callee is said to keep: the animation step returns X = the slot; the
// sound start on channel 7 keeps X; the palette switch also spoils its DP
// $76 and $8C; the player's slot lookup keeps X and answers in Y. The
// platform step is said to keep nothing.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  return {
      // The animation step adds 1 to the pose word; "returns with X still
      // that slot offset".
      Stub{.at = 0xBE80E1, .logs = qel_test::kLogsSlot, .work = " LDX $82; INC $0D11,X", .spoils = qel_test::kSpoilAYCarry},
      assorted_stubs::sound_start(0xBFFB3A),
      assorted_stubs::palette_switch(),
      // The platform step: the rider cell decides bit 15 of field $1271;
      // then a second entry ($EAA9) logs the speeds it saw (A = the X
      // speed, X = DP $82, Y = the Y speed).
      Stub{.at = 0xBFEAA8, .logs = qel_test::kLogsSlot,
           .work = " LDX $82; LDA $7F:7FE0; BEQ ps_off; LDA $1271,X; ORA #$8000; STA $1271,X\n"
                   "ps_off: JML $C4:F000"},
      Stub{.at = 0xC4F000, .logs = {qel_test::log_field(0x0E89), qel_test::log_dp(0x82), qel_test::log_field(0x0EF1)},
           .spoils = qel_test::kSpoilAll, .tag = 0xEAA9, .in_place = true},
      assorted_stubs::despawn(),
      // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
      assorted_stubs::active_player_slot(),
  };
}

// The six palette ids at $B6:B048.
inline std::string palette_table_source() {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(palette_id(i));
  return qel_test::words_source(0xB6B048, ids);
}

struct Machine : qel_test::RowMachine<LoggedCall> {
  uint16_t f(uint16_t base) const { return field(base, kPlatform); }
  void setf(uint16_t base, uint16_t v) { set_field(base, kPlatform, v); }
};

// Entry registers: X where the text hands it over, A, Y, the flags and
// the data bank as the harness boots them unless a case gives them (the
// varied second run varies them).
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsr;
  std::optional<bool> carry, overflow;
};

// The helpers that are handed "X = slot offset": the animation while
// moving, the fuel step, the gauge palette, the walk-off push, the dip's
// three steps and the platform step in place.
inline bool takes_the_slot_in_x(uint32_t entry) {
  for (const uint32_t e : {0xB6AF8Cu, 0xB6AF9Cu, 0xB6B035u, 0xB6AE72u, 0xB6AEAEu, 0xB6AEBEu, 0xB6AEDFu, 0xB6AF71u}) {
    if (entry == e) return true;
  }
  return false;
}
inline Entry given(uint32_t entry, Entry e) {
  if (!e.x && takes_the_slot_in_x(entry)) e.x = kPlatform;
  return e;
}

class Rig : public lives_and_assorted_tests::PlatformRig<Machine, Entry> {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_platform_fuel);
    place_more();
    qel_test::place_stubs(h, stubs());
    h.place(palette_table_source());
    qel_test::add_routines(h, kFuelRoutines);
    add_more();
  }
  // One call both ways, which must agree; the machine goes on from it.
  // `body_runs` false for a synthetic caller without a body of its own.
  MachineOutcome call(uint32_t entry, const Entry& e = {}, bool body_runs = true) {
    return call_for(kPlatform, entry, given(entry, e), body_runs);
  }
  // Deadline cuts spread over a call: each ends as the uncut run. Returns
  // the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, const Entry& e = {}, uint64_t cuts = 30) {
    return cuts_for(kPlatform, entry, given(entry, e), cuts);
  }
};

}  // namespace platform_fuel
