// What the steel keg's carrying, event and contact tests share: their two
// listings with their bodies, a synthetic image with stubs for every callee
// of other families (each appends {tag, A, DP $82} to a call log and does
// the little work the keg's routines rely on), a runner that enters a
// routine interpreted and as a body from the same machine (which must
// agree), and deadline cuts spread over a run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/buddies_barrels_cannons/tests/player_characters.h"
#include "game/tests/callee_stubs.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace keg_carry {

using namespace qel_test::fixture_names;
using qel_test::get;
using qel_test::put;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.routine_rows.inc"
};

// The routines under test.
constexpr uint32_t kRelease = 0xBFC9CA, kApproach = 0xBFCA46, kFollow = 0xBFCCDB, kLooseEvents = 0xBFCD16,
                   kHeldEvents = 0xBFCD72;
constexpr uint32_t kRiderStep = 0xBFD195, kWallTurn = 0xBFD1C3, kRollStep = 0xBFD1EA, kNoBounce = 0xBFD210,
                   kKegSound = 0xBFD212, kStoodStep = 0xBFD221, kTouch = 0xBFD30D, kNewWall = 0xBFD33F,
                   kNewFloor = 0xBFD357;

// Log tags: the low word of the callee's address.
constexpr uint16_t kTagBarrelAnim = 0x8044, kTagSetAnim = 0x80A4, kTagSurface = 0x8000,
                   kTagSoundB = 0xFB2B, kTagSound = 0xFB0D, kTagLooseMotion = 0xCF1D, kTagRamp = 0xB191,
                   kTagCycle = 0xA89A, kTagTerrainB = 0xFB7F, kTagSlope = 0xA575, kTagAnim = 0x80E1,
                   kTagBoxRecord = 0xA4C8, kTagOverlap = 0xA574, kTagEffect = 0x802F;

// Test cells (bank $7F): the surface height the probe answers; while kFloor
// is not 0 the terrain steps find a floor (bit 0, the fall stopped), while
// kWall is not 0 a wall (bit 1, the X speeds zeroed); while kNoSlot is not 0
// the effect spawn answers "no slot free"; kTemplate and kRampSlot keep the
// Y of the effect spawn and of the speed ramp.
constexpr uint32_t kSurface = 0x7F7FF0, kFloor = 0x7F7FF2, kWall = 0x7F7FF4, kNoSlot = 0x7F7FF6,
                   kTemplate = 0x7F7FF8, kRampSlot = 0x7F7FFA;

// Slots: the two player characters, the keg, an actor that holds kegs.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kKeg = 0x0A, kCarrier = 0x0C;

// A call as the stubs log it: the tag, A and DP $82.
using Call = buddy_calls::SlotCall;

// The stubs log {tag, A, DP $82} (the surface probe X in A's place), do
// their work and return.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  constexpr unsigned kAll = qel_test::kSpoilAll;
  const std::vector<qel_test::Logged>& logs = buddy_calls::kLogASlot;
  // The terrain finding of the test cells, on the current actor.
  const std::string terrain =
      " LDX $82; LDA $7F:7FF2; BEQ nf; STZ $0EF1,X; LDA $12A5,X; ORA #$0001; STA $12A5,X\n"
      "nf: LDA $7F:7FF4; BEQ done; STZ $0E89,X; STZ $0F25,X; LDA $12A5,X; ORA #$0002; STA $12A5,X";
  return {
      // Animation A + type - $22 on the current actor; A "kept in direct
      // page $7A"; it returns as the start does (X = the slot, data bank $BE).
      Stub{.at = 0xBE8044, .logs = logs,
           .work = " STA $7A; LDX $82; CLC; ADC $0D45,X; SEC; SBC #$0022; STA $10D1,X\n" + qel_test::kAnimStartReturn,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // Player_SetAnimation: A into the character's requested animation, $68
      // more for the second character, started on the current actor; it
      // returns as the start does.
      Stub{.at = 0xBE80A4, .logs = logs,
           .work = " LDY $84; STA $16AD,Y; CPY #$0000; BEQ lead; CLC; ADC #$0068\n"
                   "lead: LDX $82; STA $10D1,X\n" + qel_test::kAnimStartReturn,
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The surface probe answers the test cell, and leaves what it leaves
      // besides (X the slot again, data bank $81). It takes the actor's slot
      // in X, which it logs in A's place.
      Stub{.at = 0x818000, .logs = {qel_test::kLogX, qel_test::log_dp(0x82)}, .work = qel_test::kSurfaceProbeReturn + "\n LDA $7F:7FF0",
           .spoils = kSpoilY | kSetCarry, .scratch = {0x4C}},
      Stub{.at = 0xBFFB2B, .near = true, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      Stub{.at = 0xBFFB0D, .near = true, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
      // The loose keg's motion: gravity, the ageing of the contact flags, the
      // terrain finding.
      Stub{.at = 0xBFCF1D, .logs = logs,
           .work = qel_test::kGravityWork + "\n" + qel_test::kCycleContactFlagsWork + "\n" + terrain,
           .spoils = kAll},
      // The speed ramp: Y kept in kRampSlot; it returns "X = rate times two;
      // A = new `Sprite_XSpeed`; Y unchanged".
      Stub{.at = 0xBFB191, .logs = logs, .work = " PHA; TYA; STA $7F:7FFA; PLA;" + qel_test::kSpeedStepReturn,
           .spoils = qel_test::kSetCarry},
      Stub{.at = 0xBFA89A, .near = true, .logs = logs, .work = " LDX $82; LDY $12A5,X\n" + qel_test::kCycleContactFlagsWork, .spoils = qel_test::kSetCarry},
      Stub{.at = 0xBFFB7F, .near = true, .logs = logs, .work = terrain, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The slope adjustment answers in the carry with "X = slot"; the
      // animation step leaves "X = the actor's slot offset" and the script's
      // data bank.
      Stub{.at = 0xBFA575, .near = true, .logs = logs, .work = " LDX $82",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBE80E1, .logs = logs, .work = qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The numbered box: it "returns with X = the slot".
      Stub{.at = 0xBBA4C8, .logs = logs, .work = qel_test::kBoxWork, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The overlap test: "A = P"; on an overlap DP $88 = X = P, Y its record.
      Stub{.at = 0xBBA574, .logs = logs, .work = qel_test::kActivePlayerOverlapWork, .spoils = kSpoilX | kSpoilY},
      // The effect spawn: Y kept in kTemplate; carry set while kNoSlot says so.
      // It returns "A = 0" and, with an actor spawned, "the data bank is $B5".
      Stub{.at = 0xB5802F, .logs = logs,
           .work = " TYA; STA $7F:7FF8; LDA $7F:7FF6; BNE full; PEA $B5B5; PLB; PLB; LDA #$0000; CLC; BRA done\n"
                   "full: LDA #$0000; SEC",
           .spoils = kSpoilX | kSpoilY},
  };
}

// Work RAM carried from run to run.
struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
};

// The routines' callers enter them with DP $82 = the actor; the barrel
// break's release (CODE_BFC9CA) gets "its slot offset also in X", the keg's
// sound step (CODE_BFD212) "X = keg", the rider step "Y = slot offset of
// the rider" (`rider`). A, the rest, the flags and the data bank are the
// caller's, which the harness varies.
inline std::function<void(CpuState&)> entry_state(uint32_t entry, uint16_t slot,
                                                  std::optional<uint16_t> rider = std::nullopt) {
  return [entry, slot, rider](CpuState& c) {
    if (entry == 0xBFC9CA || entry == 0xBFD212) c.x = slot;
    if (rider) c.y = *rider;
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  };
}

// One run of `entry` by JSR, with a fresh log: interpreted and as a body,
// which must agree; the machine takes the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot,
                                std::optional<uint16_t> rider = std::nullopt) {
  return qel_test::run_from(h, m, entry, entry_state(entry, slot, rider), {.call_kind = kCallKindJsr});
}

// Deadline cuts spread over a run: every 8 master clocks over the first 64
// (the entry) and some sixty more over the rest; each cut ends as the
// uncut run. Returns the distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot,
                                       std::optional<uint16_t> rider = std::nullopt) {
  m.clear_log();
  qel_test::start_from(h, m, entry_state(entry, slot, rider));
  return qel_test::cut_all_through(h, entry, {.cuts = 60, .dense = 8});
}
using qel_test::has;

class KegTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_keg_carry,
                                 &qel_listing::buddies_barrels_cannons_keg_contacts}, kRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(qel_test::kActivePlayerSlotSource);
  }
  // Both player characters, the lead under control; a keg of `type` in
  // kKeg in `state`.
  void keg(uint16_t state, uint16_t type = 0x0022) {
    m.set(wram::Game_CurrentPlayer, 1);
    bbc_players::put_player_characters(m);
    m.set_field(wram::Sprite_ContactFlags, kLead, 0x0101);
    m.set_field(wram::Sprite_YPos, kSecond, 0x0060);
    m.set_field(wram::Sprite_Type, kCarrier, 0x0040);
    m.set_field(wram::Sprite_XPos, kCarrier, 0x0500);
    m.set_field(wram::Sprite_YPos, kCarrier, 0x00A0);
    m.set_field(wram::Sprite_ContactFlags, kCarrier, 0x0003);
    m.set_field(wram::Sprite_Type, kKeg, type);
    m.set_field(wram::Sprite_State, kKeg, state);
    m.set_field(wram::Sprite_XPos, kKeg, 0x0310);
    m.set_field(wram::Sprite_YPos, kKeg, 0x0090);
    m.set_field(wram::Sprite_OamAttr, kKeg, 0x3A05);
    m.set_field(wram::Sprite_XSpeed, kKeg, 0x0200);
    m.set_field(wram::Sprite_TargetXSpeed, kKeg, 0x0180);
    m.set_field(wram::Sprite_YSpeed, kKeg, 0x0300);
    m.set_field(wram::Sprite_CurrentOamZ, kKeg, 0x00D0);
    m.set_field(wram::Sprite_Var11A1, kKeg, 0x0050);
    m.set_field(wram::Sprite_Var1491, kKeg, 0x1234);
    m.set_field(wram::Sprite_Var14C5, kKeg, 0x0077);
    m.set_field(wram::Sprite_Var1271, kKeg, 0x0011);
  }
  // The keg held by `holder` at the offsets.
  void held(uint16_t state, uint16_t holder, uint16_t off_x, uint16_t off_y, uint16_t type = 0x0022) {
    keg(state, type);
    m.set_field(wram::Sprite_Var1375, kKeg, holder);
    m.set_field(wram::Sprite_Var13E9, kKeg, off_x);
    m.set_field(wram::Sprite_Var145D, kKeg, off_y);
  }
  MachineOutcome call(uint32_t entry, uint16_t slot = kKeg, std::optional<uint16_t> rider = std::nullopt) {
    return run_entry(h, m, entry, slot, rider);
  }
};

}  // namespace keg_carry
