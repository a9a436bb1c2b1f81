// What the tests of the type mains, the barrel letters and the buddy crate
// share: their listings' rows, a synthetic image with stubs at the guest
// addresses of every callee of other subsystems (animation start and step,
// sound, contact-flag ageing, both terrain collisions, hitbox, overlap test,
// keep-alive check, despawns, the active player's slot), a call log the
// stubs append to, logging stand-ins for state routines that are not built
// here, and a frame driver that runs one frame of an actor interpreted and
// through the bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_letters.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_crate.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_letters.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_crate.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/callee_stubs.h"
#include "testsupport/game_fixture.h"
#include "testsupport/axy_call.h"
#include "testsupport/diff_harness.h"
#include "testsupport/wram_machine.h"
#include "testsupport/test_env.h"

namespace buddy_dispatch_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kDispatchRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.routine_rows.inc"
};
inline const qel_test::RoutineRow kLetterRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_letters.routine_rows.inc"
};
inline const qel_test::RoutineRow kCrateRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_crate.routine_rows.inc"
};

// Entries.
constexpr uint32_t kType08Main = 0xBFC8C7, kLettersMain = 0xBFC9A2, kBuddyMain = 0xBFCABF, kKegMain = 0xBFCE93,
                   kCannonMain = 0xBFE342, kCrateMain = 0xBFD368;
constexpr uint32_t kCrateHit = 0xBFD37B, kCrateResting = 0xBFD39F, kCrateAnimOnly = 0xBFD3B0,
                   kCrateAnimGone = 0xBFD3B5, kCrateMoving = 0xBFD3BE, kCrateWindow = 0xBFD3F3,
                   kCrateLanding = 0xBFD42B;

// Log tags: the low word of the callee's address. Each entry is four words:
// the tag, then A, X and Y at the call.
constexpr uint16_t kTagAnimStart = 0x80AF, kTagAnim = 0x80E1, kTagSfx = 0xFB0D, kTagAgeFlags = 0xA89A,
                   kTagTerrainB = 0xFB7F, kTagTerrainA = 0xACDA, kTagHitbox = 0xA4D5, kTagOverlap = 0xA574,
                   kTagKeepAlive = 0xF4DF, kTagGone = 0xF427, kTagDespawn = 0xF476;

// Test cells (bank $7F): the overlap stub returns carry set while kTouch is
// not 0; the keep-alive and gone stubs free the actor while kOutside is not
// 0.
constexpr uint32_t kTouch = 0x7F7FF0, kOutside = 0x7F7FF2;

// The animation stubs: Anim_Start stores A as Sprite_Animation; Anim_Advance
// adds 1 to the pose word. For the crate's break animation $0112 the test's
// script releases the buddy on its first step: a type-9 actor in the slot
// kReleasedSlot at the crate's position, when that slot is free.
constexpr uint16_t kBreakAnimation = 0x0112, kReleasedSlot = 0x1C;

// A call as the stubs log it: the tag, A, X and Y.
struct Call {
  uint16_t tag, a, x, y;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }
inline const std::vector<qel_test::Logged>& kLogged = qel_test::kLogAXY;

// What the callees of other subsystems take: A for the animation start,
// the overlap test and the sound; nothing for the rest (the stubs log 0
// in place of the others).
using buddy_calls::kLogsA;
using buddy_calls::kLogsNone;

// The stubs keep nothing their callees are not stated to keep ("none
// returns a value that the callers read"; the overlap test and the
// keep-alive check answer in the carry). The keep-alive check and the gone
// release leave X = DP $82 while the actor stays (the release Y as well)
// and DP $76 spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  constexpr unsigned kAll = qel_test::kSpoilAll;
  const auto released = [](uint16_t base) { return "$" + hex4(base + kReleasedSlot); };
  return {
      // The animation start and step leave "X = the actor's slot offset" and
      // the script's data bank.
      Stub{.at = 0xBE80AF, .logs = kLogsA, .work = " PHX; LDX $82; STA $10D1,X; PLX\n" + qel_test::kAnimStartReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBE80E1, .logs = kLogsNone,
           .work = " PHA; PHX; LDX $82; INC $0D11,X\n"
                   " LDA $10D1,X; CMP #$" + hex4(kBreakAnimation) + "; BNE an_done\n"
                   " LDA " + released(0x0D45) + "; BNE an_done\n"
                   " LDA #$0009; STA " + released(0x0D45) + "\n"
                   " LDA $0B19,X; STA " + released(0x0B19) + "\n"
                   " LDA $0BC1,X; STA " + released(0x0BC1) + "\n"
                   "an_done: PLX; PLA\n" + qel_test::kAnimAdvanceReturn,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBBA4D5, .logs = kLogsNone, .work = qel_test::kHitboxReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The overlap test answers the test cell; it returns "A = P" (2, or 4
      // while Game_CurrentPlayer is 2), on an overlap "dp $88 = P, X = P,
      // ..., Y = P's record address".
      Stub{.at = 0xBBA574, .logs = kLogsA,
           .work = " LDA $056F; CMP #$0002; BEQ p4; LDA #$0002; BRA p\np4: LDA #$0004\n"
                   "p: PHA; LDA $7F:7FF0; BEQ none; PLA; STA $88; TAX; LDY #$A534; SEC; RTL\nnone: PLA; CLC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      qel_test::keep_alive_stub(0xBDF4DF, kLogsNone, " CLC; LDA $7F:7FF2; BEQ ka_in; STZ $0D45,X; SEC\nka_in:"),
      qel_test::window_release_stub(0xBDF427, " CLC; LDA $7F:7FF2; BEQ wr_in; SEC\nwr_in:", " STZ $0D45,X", kLogsNone),
      Stub{.at = 0xBDF476, .logs = kLogsNone, .work = " PHX; LDX $82; STZ $0D45,X; STZ $15FD,X; PLX", .spoils = kAll},
      Stub{.at = 0xBFFB0D, .near = true, .logs = kLogsA, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      // The flags' ageing returns "X = slot offset; Y = old word; DP $76
      // written".
      Stub{.at = 0xBFA89A, .near = true, .logs = kLogsNone, .work = " LDX $82; LDA $12A5,X; TAY",
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry, .scratch = {0x76}},
      Stub{.at = 0xBFFB7F, .near = true, .logs = kLogsNone, .work = " LDX $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBFACDA, .near = true, .logs = kLogsNone, .work = " LDX $82", .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
  };
}

// The callees' stubs and the active player's slot.
inline void place_callees(DiffHarness& h) {
  qel_test::place_stubs(h, stubs());
  h.place(qel_test::kActivePlayerSlotSource);
}

// A stand-in for a state routine that is not built here: logs (at, A, X, Y)
// and returns by RTL as a state routine does.
inline qel_test::Stub state_stub(uint16_t at) { return {.at = 0xBF0000u | at, .logs = kLogged}; }

inline std::string table_source(uint16_t at, const std::vector<uint16_t>& words) {
  return qel_test::words_source(0xBF0000u | at, words);
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
};

// The actor loop's view at a type main's entry: DP $82 = the slot, "the
// main therefore starts with X = type x 4" (the type jump's index). A, Y,
// the flags and the data bank are the caller's, which the harness varies.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) {
  std::vector<uint8_t> start = m.ram;
  put(start, wram::Sprite_CurrentSlot, slot);
  h.on_start([start, slot](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.x = static_cast<uint16_t>(get(start, wram::Sprite_Type + slot) << 2);
  });
}

// One frame of the actor in `slot` from the main (or routine) at `entry`,
// entered by a long call: interpreted and through the bodies from the same
// machine, which must agree; the machine goes on from the bodies' outcome.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, bool body_runs = true) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl}, body_runs);
  m.ram = o.wram;
  return o;
}

// Deadline cuts all through a frame (dense over its first 400 master clocks,
// where the main hands over to its state routine and that one's first call
// begins, then about 120 more): each cut ends as the uncut run; returns the
// distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  m.clear_log();
  prepare(h, m, slot);
  return qel_test::cut_all_through(h, entry, {.cuts = 120, .dense = 67, .dense_step = 6}, {.call_kind = kCallKindJsl});
}
using qel_test::has;

}  // namespace buddy_dispatch_test
