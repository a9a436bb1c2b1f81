// What the tests of the line-guide platform's body and states share: the
// platform's listing with the rider, fuel and path-follower listings in a
// synthetic image, the state table and a dip table of the test's own,
// logging stubs at the guest addresses of the callees of other subsystems,
// and a driver that runs one call interpreted and through the bodies from
// the same machine, which must agree.
//
// Two kinds of image. With the stepped platform step (StepRig) the step at
// $BF:EAA8 is a stub: it logs A = movement routine, X = its parameter,
// Y = the platform's X speed, moves the platform by the whole pixels of its
// speeds and sets bit 15 of the rider history while kRiderOn is not 0. With
// the real platform step (the journey rig) the shared platform listing runs,
// and only its movement routine (both speeds' whole pixels), the hitbox and
// the overlap scans are stubs.
//
// The other stubs: the active player's slot (2 x Game_CurrentPlayer when 1
// or 2, else 2); the despawn (logs A = DP $82, frees that slot); the
// keep-alive check (frees the current actor while kOutside is not 0); the
// animation step (adds 1 to the pose); two sound starts and the palette
// switch (log only); the fuel can's contact test (carry set while the
// player's X lies inside the can's box).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_rider.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.image.h"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.image.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.image.h"
#include "game/lives_and_assorted/lives_and_assorted_platform_rider.image.h"
#include "game/lives_and_assorted/tests/assorted_callee_stubs.h"
#include "game/lives_and_assorted/tests/platform_rig.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/slot_call.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"

namespace line_guide {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kPlatformRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_platform_fuel.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_platform_rider.routine_rows.inc"
};

constexpr uint32_t kBody = 0xB6AC0F, kResting = 0xB6AC23, kWaiting = 0xB6AC8D, kRiding = 0xB6ACBC,
                   kShaking = 0xB6AD8B, kReleased = 0xB6ADEB;
constexpr uint32_t kHandlers[5] = {kResting, kWaiting, kRiding, kShaking, kReleased};
constexpr uint32_t kStateTable = 0xB6AC19;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagPlayer = 0x9B9C, kTagDespawn = 0xF476, kTagAlive = 0xF4EE, kTagStep = 0xEAA8,
                   kTagAnim = 0x80E1, kTagSfx7 = 0xFB3A, kTagSfx = 0xFB27, kTagPalette = 0xF254, kTagMove = 0xF179,
                   kTagContact = 0xA574;

// Test cells (bank $7F).
constexpr uint32_t kRiderOn = 0x7F7FE0, kOutside = 0x7F7FE2;

constexpr uint16_t kPlatform = 0x0C;  // the platform's slot
constexpr uint16_t kLead = 0x02;      // the player character under control
constexpr uint16_t kType = 0x0058;

inline uint16_t palette_id(int level) { return static_cast<uint16_t>(0x0140 + 5 * level); }

// The dip table: no offset at rest or on the first dip frame, so the route
// height stays; one pixel up for two frames, then the end mark.
inline const std::vector<uint16_t> kDipTable = {0x0000, 0x0000, 0x0001, 0x0001, 0x8000};

inline std::string table_source(const uint32_t (&handlers)[5]) {
  std::vector<uint16_t> words;
  for (uint32_t a : handlers) words.push_back(static_cast<uint16_t>(a & 0xFFFF));
  return qel_test::words_source(0xB6AC19, words);
}

// A call as the stubs log it: the tag, A, X and Y.
using LoggedCall = qel_test::AxyCall;
using qel_test::kLogAXY;

// Each stub spoils A, X, Y and the carry except what its work returns or
// the callee is said to keep: the keep-alive check clears the carry for an
// actor that stays; the player's slot lookup keeps X (the riders' range
// tests rely on it) and answers in Y; the sound starts keep X and Y (their
// common tail saves X and never writes Y); the palette switch also spoils
// its DP $76 and $8C. The despawn logs DP $82 in place of A.
inline std::vector<qel_test::Stub> common_stubs() {
  using qel_test::Stub;
  return {
      assorted_stubs::active_player_slot(),
      assorted_stubs::despawn({qel_test::log_dp(0x82), qel_test::kLogX, qel_test::kLogY}),
      assorted_stubs::keep_alive(),
      Stub{.at = 0xBE80E1, .logs = kLogAXY, .work = " LDX $82; INC $0D11,X", .spoils = qel_test::kSpoilAll},
      assorted_stubs::sound_start(0xBFFB3A),
      assorted_stubs::sound_start(0xBFFB27),
      assorted_stubs::palette_switch(),
  };
}

// The palette identifiers and the dip table.
inline std::string common_tables(const std::vector<uint16_t>& dip_table) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(palette_id(i));
  return qel_test::words_source(0xB6B048, ids) + qel_test::words_source(0xB6AEFC, dip_table);
}

// The platform step stub (the image without the shared platform listing):
// it logs the path word ($152D), the step table index ($1561) and the X
// speed ($0E89) of the platform, moves it by the high bytes of its speeds
// and, while $7F:7FE0 is not 0, marks it stood on. It leaves X = DP $82.
inline qel_test::Stub step_stub() {
  return {.at = 0xBFEAA8,
          .logs = {qel_test::log_field(0x152D), qel_test::log_field(0x1561), qel_test::log_field(0x0E89)},
          .work = qel_test::kWholePixelsWork + R"(
    LDA $7F:7FE0; BEQ st_off; LDA $1271,X; ORA #$8000; STA $1271,X
st_off: LDX $82)",
          .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
          .tag = kTagStep};
}

struct Machine : qel_test::RowMachine<LoggedCall> {
  uint16_t f(uint16_t base) const { return field(base, kPlatform); }
  void setf(uint16_t base, uint16_t v) { set_field(base, kPlatform, v); }
  void player(uint16_t x, uint16_t y = 0x0100) {
    set(wram::Game_CurrentPlayer, kLead / 2);
    set_field(wram::Sprite_XPos, kLead, x);
    set_field(wram::Sprite_YPos, kLead, y);
  }
};

// A handler is entered by the body's table jump: X = state x 2, Y = the slot.
// Data bank $80, the carry and the overflow set (no routine here may take
// them as clear).
struct Entry {
  uint16_t a = 0x5A5A, x = 0x0000, y = kPlatform;
  uint8_t call_kind = kCallKindJsl;
  uint16_t slot = kPlatform;  // the current slot (DP $82)
  bool carry = true, overflow = true;
};

class Rig : public lives_and_assorted_tests::PlatformRig<Machine, Entry> {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_line_guide_platform);
    h.place(qel_listing::lives_and_assorted_path_follower);
    h.place(qel_listing::lives_and_assorted_platform_fuel);
    h.place(qel_listing::lives_and_assorted_platform_rider);
    place_more();
    qel_test::place_stubs(h, common_stubs());
    h.place(common_tables(dip_table()));
    h.place(table_source(kHandlers));
    qel_test::add_routines(h, kPlatformRoutines);
    add_more();
    m.set_field(wram::Sprite_Type, kPlatform, kType);
  }
  virtual std::vector<uint16_t> dip_table() const { return kDipTable; }
  // One call both ways, which must agree; the machine goes on from it.
  MachineOutcome call(uint32_t entry, const Entry& e = {}) { return call_for(e.slot, entry, e); }
  // A handler entered as the body's jump enters it: A = X = state x 2.
  MachineOutcome handler(int state) {
    const auto doubled = static_cast<uint16_t>(2 * state);
    return call(kHandlers[state], {.a = doubled, .x = doubled});
  }
  // One frame of the platform: the body with its state in the slot.
  MachineOutcome frame() { return call(kBody, {.x = 0x7777, .y = 0x3333}); }
  // Deadline cuts spread over a call: each ends as the uncut run. Returns
  // the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, const Entry& e = {}, uint64_t cuts = 24) {
    return cuts_for(e.slot, entry, e, cuts);
  }
};

// The image with the platform step stubbed.
class StepRig : public Rig {
 protected:
  void place_more() override { qel_test::place_stubs(h, {step_stub()}); }
};

}  // namespace line_guide
