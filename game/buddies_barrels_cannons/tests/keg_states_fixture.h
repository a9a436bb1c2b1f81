// What the barrel-step and keg-state tests share: the barrel break and hit
// listing, the keg's state and tail listing and the keg's type main with
// their bodies; a synthetic image with the keg's state table and logging
// stubs at every callee of other families (the spawn, the box, the overlap
// scan, the event and follow steps, physics, animation, the window test,
// the keg states built elsewhere); and runs of an entry interpreted and as
// bodies from one machine, whole and cut by frame deadlines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "game/tests/callee_stubs.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/call_log.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace keg_states {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_break_hit.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_states.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routine_rows.inc"
};

// Entries.
constexpr uint32_t kKegMain = 0xBFCE93;
constexpr uint32_t kBreakFar = 0xBFD27F, kBreak = 0xBFD283, kBreakLastTwo = 0xBFD298, kHitFar = 0xBFD2A7,
                   kHitRecordD = 0xBFD2AB, kHitRecord3 = 0xBFD2B0, kHit = 0xBFD2B3;
constexpr uint32_t kArm = 0xBFCEB2, kRest = 0xBFCEBF, kCarried = 0xBFCEC6, kHop = 0xBFCEDD, kToAnim = 0xBFCF08,
                   kLetGoAndBreak = 0xBFCF0A, kAnimOnly = 0xBFCF19, kPhysicsSub = 0xBFCF1D, kPhysicsChain = 0xBFCF32,
                   kContactChain = 0xBFCF39, kAnimAndWindow = 0xBFCF42;

// The debris templates in the order the break uses them, and the hit's
// effect template (bank $B5).
constexpr uint16_t kDebris[5] = {0x8985, 0x8A53, 0x8A67, 0x8A7B, 0x8A8F};
constexpr uint16_t kEffect = 0x884B;

// Log tags: the low word of the callee's address. Each entry holds the
// tag, A and Y at the call.
constexpr uint16_t kTagSpawn = 0x802F, kTagBox = 0xA4C8, kTagScan = 0xA58D, kTagFollow = 0xCCDB,
                   kTagLooseEvents = 0xCD16, kTagHeldEvents = 0xCD72, kTagBreak = 0xD04A, kTagGravity = 0xB12B,
                   kTagSpeedStep = 0xB18C, kTagCycle = 0xA89A, kTagTerrainB = 0xFB7F, kTagSpeedCheck = 0xA575,
                   kTagAnim = 0x80E1, kTagWindow = 0xF4EE, kTagDespawn = 0xF476, kTagSound = 0xFB0D;

// Test cells (bank $7F): while kOutside is not 0 the window test finds the
// actor outside and frees it.
constexpr uint32_t kOutside = 0x7F7FF2;

// The keg's state table as the routines expect it bound (the states built
// elsewhere are logging stand-ins).
constexpr uint16_t kStateTable[10] = {0xCEB2, 0xCEC6, 0xCF53, 0xD09E, 0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164, 0xCEBF};
constexpr uint16_t kOtherStates[7] = {0xCF53, 0xD09E, 0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164};

// Slots: the two player characters; the spawn's range 30-50.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kFirstHigh = 30, kLastHigh = 50;

// A call as the stubs log it: the tag, A and Y.
using Call = buddy_calls::AyCall;
using qel_test::tags;

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }

// The stubs log the tag, A and Y where the text names them as the
// callee's input (0 in place of the others), do the work stated for the
// callee that the tested routines rely on, and keep what the callee is
// stated to keep or return: the box X = the slot, the scan X = the slot it
// found, the following step X = the keg and A = Y = the holder, the
// physics steps, the slope adjustment and the animation step X = the slot
// (gravity A = the speed and Y unchanged, the speed step Y = the slot, X =
// the rate x 2 and A = the speed, the flags' ageing Y = the old flags), the
// sound entries X and Y, the window test X = the slot while the keg stays
// (DP $76 left spoiled); everything else is spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  using buddy_calls::kLogAOnly;
  using buddy_calls::kLogNeither;
  using buddy_calls::kLogYOnly;
  constexpr unsigned kAll = qel_test::kSpoilAll, kSpoilAXY = qel_test::kSpoilAXY;
  std::vector<Stub> s = {
      // The spawn (Y = the template): the first free slot of offsets 30-50
      // gets the template as its type and the reference actor's (DP $82)
      // position; DP $86 := it, carry clear. None free: carry set, nothing
      // spawned, DP $86 "0 when no slot was free". "Y is not preserved";
      // both ways "A = 0", and a spawn leaves "the data bank ... $B5".
      Stub{.at = 0xB5802F, .logs = kLogYOnly,
           .work = " PHY; LDX #$001E\n"
                   "next: LDA $0D45,X; BEQ free; INX; INX; CPX #$0034; BNE next\n"
                   " PLY; STZ $86; LDA #$0000; SEC; BRA done\n"
                   "free: PLA; STA $0D45,X; STX $86; STZ $1595,X\n"
                   " LDY $82; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; STA $0BC1,X\n"
                   " PEA $B5B5; PLB; PLB; LDA #$0000; CLC",
           .spoils = qel_test::kSpoilX | qel_test::kSpoilY},
      // The box of record A: 8 pixels to either side of the actor in DP $82,
      // its owner in DP $B6, "returns with X = the slot".
      Stub{.at = 0xBBA4C8, .logs = kLogAOnly, .work = qel_test::kBoxWork, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The scan with mask A: slots 28 down to 2, skipping free slots, the
      // owner and classes without a bit of the mask; the first whose X lies
      // in the box (edges inclusive) goes to DP $88 with carry set.
      // A hit returns "dp $88 = X = the candidate's slot" (Y its record);
      // none leaves "dp $88 = 0, X = 2".
      Stub{.at = 0xBBA58D, .logs = kLogAOnly,
           .work = " STA $B8; LDY #$001C\n"
                   "next: LDA $0D45,Y; BEQ skip; CPY $B6; BEQ skip; LDA $11A1,Y; AND $B8; BEQ skip\n"
                   " LDA $0B19,Y; CMP $A6; BCC skip; CMP $AA; BEQ hit; BCS skip\n"
                   "hit: STY $88; TYX; LDY #$A534; SEC; RTL\n"
                   "skip: DEY; DEY; BNE next\n"
                   " STZ $88; LDX #$0002; CLC",
           .spoils = kSpoilA | kSpoilY},
      // The event steps: a pending event is taken (cleared) and answered with
      // carry set, the loose keg going to state 1 and the carried one to 0.
      Stub{.at = 0xBFCD16, .near = true, .logs = kLogNeither,
           .work = " LDX $82; LDA $1595,X; BEQ none; STZ $1595,X; LDA #$0001; STA $1029,X; SEC; BRA done\nnone: CLC",
           .spoils = kSpoilAXY},
      Stub{.at = 0xBFCD72, .near = true, .logs = kLogNeither,
           .work = " LDX $82; LDA $1595,X; BEQ none; STZ $1595,X; STZ $1029,X; SEC; BRA done\nnone: CLC",
           .spoils = kSpoilAXY},
      // Following: the holder's X, $10 above its Y; "sets X := dp $82 and
      // leaves A and Y holding the holder's slot offset".
      Stub{.at = 0xBFCCDB, .near = true, .logs = kLogNeither,
           .work = " LDX $82; LDY $1375,X; LDA $0B19,Y; STA $0B19,X; LDA $0BC1,Y; CLC; ADC #$0010; STA $0BC1,X; TYA",
           .spoils = kSetCarry},
      Stub{.at = 0xBFD04A, .logs = kLogNeither, .spoils = kAll},
      Stub{.at = 0xBFB12B, .near = true, .logs = kLogNeither, .work = qel_test::kGravityWork, .spoils = qel_test::kSetCarry},
      // The speed step: "Y := the slot, A := the actor's step setting
      // $11D5, then `CODE_BFB191`", which returns "X = rate times two; A =
      // new `Sprite_XSpeed`; Y unchanged".
      Stub{.at = 0xBFB18C, .logs = kLogNeither, .work = qel_test::kOwnRateSpeedStepReturn,
           .spoils = qel_test::kSetCarry},
      // The flags' ageing returns "X = slot offset; Y = old word; DP $76
      // written".
      Stub{.at = 0xBFA89A, .near = true, .logs = kLogNeither, .work = " LDX $82; LDA $12A5,X; TAY",
           .spoils = qel_test::kSpoilA | qel_test::kSetCarry, .scratch = {0x76}},
      Stub{.at = 0xBFFB7F, .near = true, .logs = kLogNeither, .work = qel_test::kWholePixelsWork, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      // The slope adjustment answers in the carry with "X = slot"; the
      // animation step leaves "X = the actor's slot offset" and the script's
      // data bank.
      Stub{.at = 0xBFA575, .near = true, .logs = kLogNeither, .work = " LDX $82",
           .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      Stub{.at = 0xBE80E1, .logs = kLogNeither, .work = qel_test::kAnimAdvanceReturn, .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry},
      qel_test::keep_alive_stub(0xBDF4EE, kLogNeither, " CLC; LDA $7F:7FF2; BEQ ka_in; STZ $0D45,X; SEC\nka_in:"),
      Stub{.at = 0xBDF476, .logs = kLogNeither, .work = " LDX $82; STZ $0D45,X", .spoils = kAll},
      // The sound effect A, as the callers in bank $B6 reach it (long).
      Stub{.at = 0xBFFB0D, .logs = kLogAOnly, .spoils = qel_test::kSpoilA | qel_test::kSetCarry},
  };
  // The states built elsewhere, entered with "Y = the actor's slot offset
  // and X = state x 2" (A the same).
  const std::vector<qel_test::Logged>& logs = buddy_calls::kLogAY;
  for (const uint16_t at : kOtherStates) s.push_back({.at = 0xBF0000u | at, .logs = logs, .spoils = kAll});
  return s;
}

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
};

// Entry registers as the text gives them: the type main "starts with X =
// type x 4"; a state routine (reached through the state table) "starts
// with Y = the actor's slot offset and X = state x 2"; the barrel steps
// take "dp $82 = the barrel", the hit also "A = hitbox record number" (`a`
// where a case gives it). What the text does not give, the flags and the
// data bank among it, is the caller's, which the harness varies.
inline void prepare(DiffHarness& h, const Machine& m, uint32_t entry, uint16_t slot, std::optional<uint16_t> a) {
  const bool main = (entry & 0xFFFFFF) == kKegMain;
  const bool state = std::find(std::begin(kStateTable), std::end(kStateTable), entry & 0xFFFF) != std::end(kStateTable) &&
                     (entry >> 16 & 0xFF) == 0xBF;
  const uint16_t x = static_cast<uint16_t>(main ? m.field(wram::Sprite_Type, slot) * 4 : m.field(wram::Sprite_State, slot) * 2);
  qel_test::start_from(h, m, [slot, a, x, main, state](CpuState& c) {
    if (a) c.a = *a;
    if (main || state) c.x = x;
    if (state) c.y = slot;
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  });
}

// One run, interpreted and as bodies, which must agree; the machine takes
// the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint8_t kind,
                                std::optional<uint16_t> a = std::nullopt, bool body_runs = true) {
  m.clear_log();
  prepare(h, m, entry, slot, a);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind}, body_runs);
  m.ram = o.wram;
  return o;
}

// Deadline cuts at about 30 points over the run and every 8 master clocks
// over its first 160, where the entry hands over to the next runs; each
// ends as the uncut run. Returns the distinct addresses the body first
// yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint8_t kind,
                                       std::optional<uint16_t> a = std::nullopt) {
  m.clear_log();
  prepare(h, m, entry, slot, a);
  return qel_test::cut_all_through(h, entry, {.cuts = 30, .dense = 20}, {.call_kind = kind});
}
using qel_test::has;

class BarrelKegTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_state_dispatch,
                                 &qel_listing::buddies_barrels_cannons_barrel_break_hit,
                                 &qel_listing::buddies_barrels_cannons_keg_states}, kRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(qel_test::words_source(0xBFCE9E, std::vector<uint16_t>(std::begin(kStateTable), std::end(kStateTable))));
  }
  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { m.set_field(base, slot, v); }
  // An actor of `type` at X position `x` with collision class `cls`.
  void actor(uint16_t slot, uint16_t type, uint16_t x, uint16_t cls = 0) {
    set(wram::Sprite_Type, slot, type);
    set(wram::Sprite_XPos, slot, x);
    set(wram::Sprite_YPos, slot, 0x0080);
    set(wram::Sprite_Var11A1, slot, cls);
  }
  // Every slot of the spawn's range taken but the first `free` ones.
  void fill_high_slots(int free) {
    int k = 0;
    for (uint16_t s = kFirstHigh; s <= kLastHigh; s += 2, ++k) set(wram::Sprite_Type, s, k < free ? 0 : 0x0077);
  }
};

}  // namespace keg_states
