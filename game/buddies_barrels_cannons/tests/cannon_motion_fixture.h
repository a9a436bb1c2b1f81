// What the tests of the barrel cannon's set-up, pause and turn states, its
// state helpers, motion, turning and entry test share: the type main's
// listing and the four cannon listings with their bodies, a synthetic image
// with the cannon's state table, two pose tables and logging stubs at every
// other callee (the cannon states and steps built elsewhere, the fire
// test, velocity and speed easing, hitbox, overlap test, spawn), and runs
// of one entry interpreted and as bodies from the same machine, whole and
// cut by frame deadlines.
//
// `place_cannon_c1` puts the listings, stubs and tables into any harness,
// so that a wider test can reuse them (and replace single stubs by placing
// real code over them afterwards).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_entry.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_helpers.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_motion.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_states.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_entry.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_helpers.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_motion.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_states.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/slot_call.h"
#include "game/tests/speed_ramp.h"
#include "testsupport/game_fixture.h"
#include "testsupport/axy_call.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace cannon_motion_test {

using qel_test::DiffHarness;
using LoggedCall = qel_test::AxyCall;
using qel_test::MachineOutcome;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_entry.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_helpers.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_motion.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_cannon_states.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routine_rows.inc"
};

// Entries.
constexpr uint32_t kMain = 0xBFE342;
constexpr uint32_t kSetUp = 0xBFE365, kPause = 0xBFE48E, kTurn = 0xBFE4D1;
constexpr uint32_t kCompanion = 0xBFE634, kFireRequest = 0xBFE6B0, kTurnEnd = 0xBFE73A, kCarry = 0xBFE75B,
                   kPose = 0xBFE770;
constexpr uint32_t kToRest = 0xBFE7CE, kToFiring = 0xBFE7D6, kTurnStep = 0xBFE7DB, kMotion = 0xBFE8F1;
constexpr uint32_t kEntryTest = 0xBFE9BC;

// The state routines built elsewhere (state 7, one byte before state 8, is
// a lone RTL).
constexpr uint16_t kOtherStates[] = {0xE3DA, 0xE541, 0xE667, 0xE67C, 0xE695, 0xE6C5, 0xE6DE, 0xE712};
constexpr uint16_t kStateTable[12] = {0xE365, 0xE3DA, 0xE48E, 0xE4D1, 0xE541, 0xE667,
                                      0xE67C, 0xE694, 0xE695, 0xE6C5, 0xE6DE, 0xE712};

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagFireTest = 0xE818, kTagVelocity = 0xB075, kTagEaseX = 0xB21F, kTagEaseY = 0xB1E5,
                   kTagHitbox = 0xA4D5, kTagOverlap = 0xA574, kTagSpawn = 0x802F;

// Test cells (bank $7F): the fire test's answer; the slot the spawn hands
// out (0 = none free).
constexpr uint32_t kFireAnswer = 0x7F7FE0, kFreeHigh = 0x7F7FE2;

// The pose tables: word d of the bit-2 table is $0100 + d, of the other
// $0200 + d.
constexpr uint32_t kPoseTableBit2 = 0xBED9AE, kPoseTablePlain = 0xBED9CE;
inline uint16_t table_pose(bool bit2, int d) { return static_cast<uint16_t>((bit2 ? 0x0100 : 0x0200) + d); }

// The cannon's turning step lives in the animation-speed word.
constexpr uint16_t kAngleStep = wram::Sprite_AnimSpeed;

// Slots: the two player characters and the cannon.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kCannon = 0x10;

// The type spawned by the spawn stub.
constexpr uint16_t kSpawnedType = 0x0099;

// The stubs' arithmetic, for the tests' own models: whole pixels of a
// speed (its high byte, signed) and the speed easing at rate 2.
inline uint16_t whole_pixels(uint16_t speed) { return static_cast<uint16_t>(static_cast<int8_t>(speed >> 8)); }
constexpr int kEaseRate = 2;

// The stubs log the tag, then A, X and Y where the text names them as the
// callee's input (0 in place of the others), do the work the cannon's
// routines rely on, and keep what the callee is stated to keep (the fire
// test X = the cannon, the easings Y = the slot; the services of other
// subsystems "return nothing that the callers read"), spoiling the rest.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  using buddy_calls::kLogsA;
  using buddy_calls::kLogsNone;
  using buddy_calls::kLogsY;
  constexpr unsigned kAll = qel_test::kSpoilAll;
  std::vector<Stub> s;
  // The cannon states built elsewhere, entered with "Y = the actor's slot
  // offset and X = state x 2" (A the same): log and return to the actor loop.
  for (const uint16_t at : kOtherStates) s.push_back({.at = 0xBF0000u | at, .logs = qel_test::kLogAXY, .spoils = kAll});
  // The fire test: the test's answer (zero flag from it), "X = the
  // cannon's slot offset".
  s.push_back({.at = 0xBFE818, .near = true, .logs = kLogsNone, .work = " LDX $82; LDA $7F:7FE0",
               .spoils = kSpoilY | kSetCarry});
  // The velocity: whole pixels of each speed onto the position of the
  // actor in DP $82.
  // It returns "X = slot offset; A = new `Sprite_YPos`; ...; Y unchanged",
  // its speed words at DP $21 or $25.
  s.push_back({.at = 0xBFB075, .near = true, .logs = kLogsNone, .work = qel_test::kWholePixelsWork, .spoils = qel_test::kSetCarry,
               .scratch = {0x21, 0x25}});
  // The easings at rate 2 (the rate in A is not looked at): the speed moves
  // toward the target by the difference's magnitude / 32, or takes it when
  // that is 0; they return "Y = slot offset; X = rate times two; A = new"
  // speed.
  const auto ease = [&](uint32_t address, const std::string& speed, const std::string& target) {
    s.push_back({.at = address, .near = true, .logs = kLogsA,
                 .work = " PHA; LDY $82; LDA " + target + ",Y; SEC; SBC " + speed + ",Y; BMI neg\n"
                         " LSR A; LSR A; LSR A; LSR A; LSR A; BEQ take\n"
                         " CLC; ADC " + speed + ",Y; STA " + speed + ",Y; BRA out\n"
                         "neg: EOR #$FFFF; INC A; LSR A; LSR A; LSR A; LSR A; LSR A; BEQ take\n"
                         " EOR #$FFFF; SEC; ADC " + speed + ",Y; STA " + speed + ",Y; BRA out\n"
                         "take: LDA " + target + ",Y; STA " + speed + ",Y\n"
                         "out: PLA; ASL A; TAX; LDA " + speed + ",Y",
                 .spoils = kSetCarry});
  };
  ease(0xBFB21F, "$0E89", "$0F25");
  ease(0xBFB1E5, "$0EF1", "$0F8D");
  // The box: 16 pixels to either side and above and below the actor in DP
  // $82 (Y grows upward: top = Y + 16), its owner in DP $B6.
  s.push_back({.at = 0xBBA4D5, .logs = kLogsNone,
               .work = " PHA; LDX $82; STX $B6\n"
                       " LDA $0B19,X; SEC; SBC #$0010; STA $A6; CLC; ADC #$0020; STA $AA\n"
                       " LDA $0BC1,X; CLC; ADC #$0010; STA $A8; SEC; SBC #$0020; STA $AC; PLA",
               .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry});
  // The overlap test: the active player s (2, or 4 while $056F = 2), then
  // s - 2 ... 2, skipping free slots, the owner and classes without a bit
  // of the mask; the first whose position lies in the box (edges
  // inclusive) goes to DP $88; carry set only when that is s. It returns
  // "A = P", with carry set also "X = P, ..., Y = P's record address".
  s.push_back({.at = 0xBBA574, .logs = kLogsA,
               .work = " STA $B8; LDY #$0002; LDA $056F; CMP #$0002; BNE first; LDY #$0004\n"
                       "first: PHY\n"
                       "next: LDA $0D45,Y; BEQ skip; CPY $B6; BEQ skip; LDA $11A1,Y; AND $B8; BEQ skip\n"
                       " LDA $0B19,Y; CMP $A6; BCC skip; CMP $AA; BEQ in_x; BCS skip\n"
                       "in_x: LDA $0BC1,Y; CMP $AC; BCC skip; CMP $A8; BEQ hit; BCS skip\n"
                       "hit: STY $88; PLA; CMP $88; BEQ yes; CLC; BRA done\n"
                       "yes: TAX; LDY #$A534; SEC; RTL\n"
                       "skip: DEY; DEY; BNE next; PLA; CLC",
               .spoils = qel_test::kSpoilX | qel_test::kSpoilY});
  // The spawn: the slot in the test cell gets the spawned type, DP $86 :=
  // it, carry clear, "the data bank is $B5"; 0 in the cell: carry set,
  // nothing spawned, DP $86 0. Y is not kept (as the real spawn leaves it);
  // both ways "A = 0".
  s.push_back({.at = 0xB5802F, .logs = kLogsY,
               .work = " LDA $7F:7FE2; BEQ none; STA $86; TAX; LDA #$" + qel_test::hex_word(kSpawnedType) +
                       "; STA $0D45,X; LDY #$BEEF; PEA $B5B5; PLB; PLB; LDA #$0000; CLC; BRA done\n"
                       "none: STZ $86; LDY #$BEEF; LDA #$0000; SEC",
               .spoils = kSpoilX});
  return s;
}

// The state table and the pose tables.
inline std::string rom_source() {
  std::vector<uint16_t> poses;
  for (int d = 0; d < 16; ++d) poses.push_back(table_pose(true, d));
  for (int d = 0; d < 16; ++d) poses.push_back(table_pose(false, d));
  return "org $BF:E694\n RTL\n" +
         qel_test::words_source(0xBFE34D, std::vector<uint16_t>(std::begin(kStateTable), std::end(kStateTable))) +
         qel_test::words_source(kPoseTableBit2, poses);
}

// The listings with their bodies and the stubs, in one harness.
inline void place_cannon_c1(DiffHarness& h) {
  qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_state_dispatch,
                               &qel_listing::buddies_barrels_cannons_cannon_states,
                               &qel_listing::buddies_barrels_cannons_cannon_helpers,
                               &qel_listing::buddies_barrels_cannons_cannon_motion,
                               &qel_listing::buddies_barrels_cannons_cannon_entry}, kRoutines);
  qel_test::place_stubs(h, stubs());
  h.place(rom_source());
}

struct Machine : qel_test::RowMachine<LoggedCall> {};

// How a routine is entered: a state routine through the type main or its
// table (X = state x 2, Y = the cannon, a long return to the actor loop),
// a helper by JSR with the registers given. What an entry leaves empty
// (the data bank, the carry and the overflow among it) is the caller's,
// which the harness varies.
struct Entry {
  std::optional<uint16_t> a, x, y;
  uint8_t call_kind = kCallKindJsr;
  std::optional<uint8_t> db;
  std::optional<bool> carry, overflow;
};

class CannonRig : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    place_cannon_c1(h);
  }
  uint16_t f(uint16_t base, uint16_t slot = kCannon) const { return m.field(base, slot); }
  void set(uint16_t base, uint16_t v, uint16_t slot = kCannon) { m.set_field(base, slot, v); }
  // One call both ways, which must agree; the machine goes on from the
  // body run's outcome.
  MachineOutcome call(uint32_t entry, const Entry& e = {}, uint16_t slot = kCannon) {
    return qel_test::slot_call(h, m, entry, slot, e);
  }
  // One frame of the cannon through its type main ("the main therefore
  // starts with X = type x 4", A the same as the type jump leaves it).
  MachineOutcome frame(uint16_t slot = kCannon) {
    return call(kMain, {.a = 0x00E0, .x = 0x00E0, .call_kind = kCallKindJsl}, slot);
  }
  // A state routine entered as the main's table jump leaves it.
  Entry state_entry(uint16_t slot = kCannon) const {
    return {.a = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2),
            .x = static_cast<uint16_t>(m.field(wram::Sprite_State, slot) * 2),
            .y = slot,
            .call_kind = kCallKindJsl};
  }
  // Deadline cuts all through a call (about 40): each ends as the uncut
  // run. Returns the distinct addresses the body first yielded at.
  std::vector<uint32_t> cut(uint32_t entry, const Entry& e = {}, uint16_t slot = kCannon) {
    return qel_test::slot_call_cuts(h, m, entry, slot, e, {.cuts = 40});
  }
  std::vector<uint16_t> tags() const { return m.tags(); }
};

using qel_test::has;

}  // namespace cannon_motion_test
