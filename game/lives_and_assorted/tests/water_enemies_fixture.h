// What the tests of the fuel can, the pearl, the swimming fish, the Inklet
// and the Octorak share: the routines' listing in a synthetic image beside
// the real velocity step and speed ramps (so that motion and easing run
// natively too), and stubs at the guest addresses of every other callee
// (hitbox, overlap test, touch and hit tests, keep-alive checks and
// despawns, sound, movement routines, animation, the active player's slot,
// the point-list path follower) that log their calls. A driver runs one
// call interpreted and through the bodies from the same machine; both must
// agree, and the machine goes on from the outcome.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/actors/actors_velocity_b6.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/lives_and_assorted/tests/assorted_callee_stubs.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/real_physics.h"
#include "game/tests/slot_call.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/declared_changes.h"
#include "testsupport/axy_call.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace water_enemies {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kHelperRoutines[] = {
#include "game/actors/actors_velocity_b6.routine_rows.inc"
#include "game/physics/physics_speed_ramps.routine_rows.inc"
};

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagHitbox = 0xA4D5, kTagOverlap = 0xA574, kTagKeepAlive = 0xF4EE, kTagOffscreenFree = 0xF421,
                   kTagDespawn = 0xF476, kTagSfxAlt2 = 0xFB27, kTagTouch = 0xC6EE, kTagHitTest = 0xC6C9,
                   kTagMove = 0xF175, kTagAnimAdvance = 0x80E1, kTagAnimStart = 0x80AF, kTagPlayer = 0x9B9C,
                   kTagFollower = 0xAAB7;

// Test cells (bank $7F). The overlap test finds the player when its mask
// in A shares a bit with kPlayerMask; the keep-alive and off-screen stubs
// free the actor while kOutside is not 0; the touch test reports contact
// (and hurts the player in slot 2) while kTouching is not 0; the path
// follower stub writes kPathSpeed into the speed word and, while kPathEnds
// is not 0, ends the path as the end entry does (pointer and both speeds 0).
constexpr uint32_t kPlayerMask = 0x7F7FE0, kOutside = 0x7F7FE2, kTouching = 0x7F7FE4, kPathSpeed = 0x7F7FE6,
                   kPathEnds = 0x7F7FE8;

constexpr uint16_t kPlayer = 2;  // the player under control (Game_CurrentPlayer 0)

// A call as the stubs log it: the tag, A, X and Y.
using LoggedCall = qel_test::AxyCall;

// Each stub spoils A, X, Y and the carry except what its work returns or the
// callee is said to keep: the overlap, touch and hit tests answer in the
// carry, the keep-alive check clears it for an actor that stays (X = DP $82
// then), the release after the window test returns X = DP $82 (and the
// caller's Y while the actor stays), both leave DP $76 spoiled; the hitbox
// and the animation steps return X = DP $82; the sound start keeps X and Y
// (its common tail saves X and never writes Y); the player's slot lookup
// keeps X and answers in Y; the path follower keeps X (the route state goes
// on using it) and leaves the data bank at $B6.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged>& axy = qel_test::kLogAXY;
  const unsigned all = qel_test::kSpoilAll, xa = qel_test::kSpoilAYCarry;
  return {
      qel_test::slot_in_x_stub(0xBBA4D5),
      assorted_stubs::overlap(" AND $7F:7FE0"),
      assorted_stubs::keep_alive(),
      qel_test::window_release_stub(0xBDF421, " LDA $7F:7FE2; CMP #$0001", " STZ $0D45,X", axy),
      assorted_stubs::despawn(),
      assorted_stubs::sound_start(0xBFFB27),
      // The touch test logs with Y = the actor's X position at the time.
      Stub{.at = 0xBFC6EE, .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_field(0x0B19)},
           .work = " LDA $7F:7FE4; BEQ tt_no; LDA #$0001; STA $1597; SEC; BRA done\ntt_no: CLC",
           .spoils = qel_test::kSpoilAXY},
      // The hit test: a pending event is consumed; 1 and $20 count as a hit.
      Stub{.at = 0xBFC6C9, .logs = axy,
           .work = " LDX $82; LDA $1595,X; BEQ ht_no; STZ $1595,X; CMP #$0001; BEQ ht_yes; CMP #$0020; BEQ ht_yes\n"
                   "ht_no: CLC; BRA done\nht_yes: SEC",
           .spoils = qel_test::kSpoilAXY},
      Stub{.at = 0xBFF175, .logs = axy, .spoils = all},
      qel_test::slot_in_x_stub(0xBE80E1),
      qel_test::slot_in_x_stub(0xBE80AF, "; STA $10D1,X"),
      assorted_stubs::active_player_slot(),
      Stub{.at = 0xB6AAB7, .logs = axy,
           .work = " LDA $7F:7FE6; STA $13E9,X; LDA $7F:7FE8; BEQ pf_on; STZ $1375,X; STZ $0E89,X; STZ $0EF1,X\n"
                   "pf_on: PEA $B6B6; PLB; PLB",
           .spoils = xa},
  };
}

struct Machine : qel_test::RowMachine<LoggedCall> {
  uint16_t f(uint16_t base, uint16_t slot) const { return field(base, slot); }
};

// Entry registers: data bank $80, the carry and the overflow set (no
// routine here may take them as clear).
struct Entry {
  uint16_t a = 0x5A5A, x = 0x1111, y = 0x2222;
  uint8_t call_kind = kCallKindJsl;
  bool carry = true, overflow = true;
};

class Rig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  template <size_t N>
  void load(const qel_test::ListingImage& listing, const qel_test::RoutineRow (&rows)[N]) {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_velocity_b6);
    h.place(qel_listing::physics_speed_ramps);
    h.place(listing);
    qel_test::place_stubs(h, stubs());
    qel_test::add_routines(h, kHelperRoutines);
    qel_test::add_routines(h, rows);
    fresh();
  }
  // A clean machine with the velocity step's two 32-bit frames as the boot
  // leaves them.
  // With `from_pattern`, the machine's work RAM is the pattern instead (a
  // run to see that nothing else changes), the stubs' cells cleared.
  void fresh(bool from_pattern = false) {
    m = Machine{};
    if (from_pattern) {
      m.fill_with_pattern();
      for (uint32_t at = kPlayerMask; at <= kPathEnds; at += 2) m.set(at, 0);
    }
    qel_test::put_velocity_addends(m);
  }
  void actor(uint16_t slot, uint16_t type, uint16_t x = 0x0400, uint16_t y = 0x0200) {
    m.set_field(wram::Sprite_Type, slot, type);
    m.set_field(wram::Sprite_XPos, slot, x);
    m.set_field(wram::Sprite_YPos, slot, y);
  }
  void prepare(uint16_t slot, const Entry& e) {
    m.clear_log();
    qel_test::start_slot_call(h, m, slot, e);
  }
  // One long call of `entry` for the actor in `slot`, both ways, which must
  // agree; the machine goes on from the outcome.
  MachineOutcome call(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    return qel_test::slot_call(h, m, entry, slot, e);
  }
  // A state handler, entered as the body's table jump leaves it.
  MachineOutcome handler(uint32_t entry, uint16_t slot) {
    return call(entry, slot, {.x = static_cast<uint16_t>(m.f(wram::Sprite_State, slot) * 2), .y = slot});
  }
  // Deadline cuts all through a call: each ends as the uncut run. Returns
  // the distinct yield addresses.
  std::vector<uint32_t> cut(uint32_t entry, uint16_t slot, const Entry& e = {}) {
    return qel_test::slot_call_cuts(h, m, entry, slot, e, {.cuts = 30});
  }
};

inline std::vector<uint16_t> tags_of(const std::vector<LoggedCall>& log) { return qel_test::tags(log); }

}  // namespace water_enemies
