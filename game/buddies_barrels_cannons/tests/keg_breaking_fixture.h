// What the keg's rolling, riding, fuse, carried, falling and breaking tests
// share: the two listings with their bodies and the type main, a synthetic
// image with the keg's state table and a stub at every callee of other
// families (each appends its tag, A and Y to a call log; the stubs that
// answer with the carry read it from a test cell), and a frame driver that
// runs a routine interpreted and as bodies from the same machine, which must
// agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/buddies_barrels_cannons/tests/logged_calls.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace keg_breaking {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_breaking.routine_rows.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_rolling.routine_rows.inc"
};
inline const qel_test::RoutineRow kMainRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routine_rows.inc"
};

// The routines of the two listings.
constexpr uint32_t kRolling = 0xBFCF53, kWindowJump = 0xBFD08B, kLandSound = 0xBFD08F, kHitBreak = 0xBFD044,
                   kBreak = 0xBFD04A, kExplode = 0xBFD06E, kRiding = 0xBFD09E, kFuse = 0xBFD0DD,
                   kTouch = 0xBFD10C, kCarried = 0xBFD11F, kFalling = 0xBFD14E, kToAnim = 0xBFD161,
                   kHeld = 0xBFD164;
constexpr uint32_t kTypeMain = 0xBFCE93;
// The state table behind the type main: 2 rolls, 3 carries a standing
// character; the other numbers are this image's choice.
constexpr uint16_t kStateTable[10] = {0xCEB2, 0xCEBF, 0xCF53, 0xD09E, 0xCEC6,
                                      0xD0DD, 0xD10C, 0xD11F, 0xD14E, 0xD164};

// Log tags: the low word of the callee's address.
enum Tag : uint16_t {
  kEvent = 0xCD16, kCarryEvent = 0xCD72, kPlace = 0xCCDB, kAnimKeep = 0xCF42, kAgeMove = 0xCF39,
  kAnim = 0xCF19, kKnockOut = 0xCEDD, kMotion = 0xD1EA, kWall = 0xD1C3, kHurt = 0xD30D, kHitD = 0xD2AB,
  kHit3 = 0xD2B0, kHitA = 0xD2B3, kDebris = 0xD283, kDebrisTwo = 0xD298, kRelease = 0xC9CA,
  kRiderCopy = 0xD195, kFullMotion = 0xD221, kSfx = 0xFB0D, kSfx2 = 0xFB2B, kGravity = 0xB12B,
  kVelocity = 0xB075, kContact = 0xC745, kDespawn = 0xF476, kPersist = 0xBC37, kShake = 0x96FA,
  kSpawn = 0x8000, kNumberedBox = 0xA4C8, kPoseBox = 0xA4D5, kOverlap = 0xA574, kOutside = 0xF7D0,
  kWindowF435 = 0xF435, kWindowF421 = 0xF421, kWindowF415 = 0xF415, kSpeedStep = 0xB18C,
  kAnimAdvance = 0x80E1,
};

// The calls of a barrel's break: debris with sound $14; a type-$26 barrel
// is first marked as gone and releases the other character; a type-$27
// barrel explodes instead, without the sound.
inline const std::vector<uint16_t> kBreakCalls = {kDespawn, kDebris, kSfx};
inline const std::vector<uint16_t> kGoneBreakCalls = {kPersist, kRelease, kDespawn, kDebris, kSfx};
inline const std::vector<uint16_t> kExplodeCalls = {kDespawn, kShake, kDebrisTwo, kSpawn, kSpawn};
inline const std::vector<uint16_t>& break_calls(uint16_t type) {
  return type == 0x27 ? kExplodeCalls : type == 0x26 ? kGoneBreakCalls : kBreakCalls;
}

// Answer cells (bank $7F): a stub with a carry answer sets it when its cell
// is not 0; the overlap stub's cell holds the slot it reports in DP $88.
constexpr uint32_t kCellBase = 0x7F7F00;
inline uint32_t cell(Tag t) {
  switch (t) {
    case kEvent: return kCellBase + 0x00;
    case kCarryEvent: return kCellBase + 0x02;
    case kMotion: return kCellBase + 0x04;
    case kWall: return kCellBase + 0x06;
    case kHurt: return kCellBase + 0x08;
    case kHitD: return kCellBase + 0x0A;
    case kHit3: return kCellBase + 0x0C;
    case kHitA: return kCellBase + 0x0E;
    case kOverlap: return kCellBase + 0x10;
    case kOutside: return kCellBase + 0x12;
    case kSpawn: return kCellBase + 0x14;
    default: return 0;
  }
}

// Slots: the two player characters, the keg, its holder.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kKeg = 0x0C, kHolder = 0x10;

// A call as the stubs log it: the tag, A and Y.
using Call = buddy_calls::AyCall;
using qel_test::tags;

// The stubs log the tag, A and Y. The callees keep no register the text
// names: a stub spoils A, X and Y and the carry, apart from the carry of
// those that answer in it (set while their cell is not 0). The overlap test
// reports the cell's slot in DP $88 and X; the despawn frees the current
// actor.
// The rolling state relies on X holding the keg's slot throughout: the event
// step sets X := DP $82, and the motion and wall steps end in the floor and
// wall tests, which leave X = DP $82; those three stubs leave X at the keg.
// The near callees stand too close for a jump to the stub's code: their
// entries jump to trampolines in bank $BF.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged>& logs = buddy_calls::kLogAY;
  std::vector<Stub> out;
  uint16_t trampoline = 0xF000;
  const auto stub = [&](uint32_t address, bool near_call) {
    const uint16_t t = static_cast<uint16_t>(address & 0xFFFF);
    const uint32_t c = cell(static_cast<Tag>(t));
    Stub s{.at = address, .near = near_call, .logs = logs, .spoils = qel_test::kSpoilAll};
    if (t == kOverlap) {
      // On a touch "dp $88 = P, X = P, ..., Y = P's record address" (and A
      // = P), as the overlap test's own text has it; without one still "A =
      // P" (2, or 4 while Game_CurrentPlayer is 2).
      s.work = " LDA " + qel_test::long_address(c) + "; BEQ miss; STA $88; TAX; LDY #$A534; SEC; RTL\n"
               "miss: LDA $056F; CMP #$0002; BEQ p4; LDA #$0002; CLC; BRA done\np4: LDA #$0004; CLC";
      s.spoils = qel_test::kSpoilX | qel_test::kSpoilY;
    } else if (c != 0) {
      s.work = " LDA " + qel_test::long_address(c) + "; CMP #$0001";
      s.spoils = qel_test::kSpoilAXY;
    } else if (t == kDespawn) {
      s.work = " LDX $82; STZ $0D45,X";
    }
    if (t == kEvent || t == kMotion || t == kWall) {
      s.work += "\n LDX $82";
      s.spoils &= ~static_cast<unsigned>(qel_test::kSpoilX);
    }
    // The rider copy sets X := DP $82 and only loads and stores through X
    // and Y: the landing's sound follows "with Y still the player's slot".
    if (t == kRiderCopy) {
      s.work = " LDX $82";
      s.spoils = qel_test::kSpoilA | qel_test::kSetCarry;
    }
    // What the services' own texts say they keep or return: the sound
    // entries X and Y; gravity "X = slot offset; A = new `Sprite_YSpeed`; Y
    // unchanged" and the velocity the same with "A = new `Sprite_YPos`"
    // (its speed words at DP $21 or $25); the speed step Y = the slot, "X =
    // rate times two; A = new `Sprite_XSpeed`"; the boxes "X = dp $82" and
    // the animation step X = the slot with the script's data bank; the
    // screen shake "X and Y unchanged".
    const unsigned a_carry = qel_test::kSpoilA | qel_test::kSetCarry;
    if (t == kSfx || t == kSfx2 || t == kShake) s.spoils = a_carry;
    if (t == kGravity) {
      s.work = " LDX $82; LDA $0EF1,X";
      s.spoils = qel_test::kSetCarry;
    }
    if (t == kVelocity) {
      s.work = " LDX $82; LDA $0BC1,X";
      s.spoils = qel_test::kSetCarry;
      s.scratch = {0x21, 0x25};
    }
    if (t == kSpeedStep) {
      s.work = qel_test::kOwnRateSpeedStepReturn;
      s.spoils = qel_test::kSetCarry;
    }
    if (t == kNumberedBox || t == kPoseBox) {
      s.work = qel_test::kHitboxReturn;
      s.spoils = a_carry | qel_test::kSpoilY;
    }
    if (t == kAnimAdvance) {
      s.work = qel_test::kAnimAdvanceReturn;
      s.spoils = a_carry | qel_test::kSpoilY;
    }
    // The camera-window test answers from its cell and returns "X = dp $82;
    // A and dp $76 are changed".
    if (t == kOutside) s = qel_test::camera_window_stub(" LDA " + qel_test::long_address(c) + "; CMP #$0001", logs);
    // The releases after a window test keep the keg here (carry clear);
    // each "changes A and leaves X holding the current actor's slot offset
    // (dp $82)", keeps Y while it releases nothing, and its window test
    // leaves DP $76 changed.
    if (t == kWindowF435 || t == kWindowF421 || t == kWindowF415) {
      s = qel_test::window_release_stub(address, " CLC", "", logs);
    }
    if (near_call) s.trampoline = trampoline += 8;
    out.push_back(s);
  };
  for (const uint32_t a : {0xBFCD16u, 0xBFCD72u, 0xBFCCDBu, 0xBFD1EAu, 0xBFD1C3u, 0xBFD30Du, 0xBFD2ABu, 0xBFD2B0u,
                           0xBFD2B3u, 0xBFD283u, 0xBFD298u, 0xBFC9CAu, 0xBFD195u, 0xBFD221u, 0xBFFB0Du, 0xBFFB2Bu,
                           0xBFB12Bu, 0xBFB075u, 0xBFC745u}) {
    stub(a, true);
  }
  for (const uint32_t a : {0xBFCF42u, 0xBFCF39u, 0xBFCF19u, 0xBFCEDDu, 0xBDF476u, 0xBCBC37u, 0xBE96FAu, 0xB58000u,
                           0xBBA4C8u, 0xBBA4D5u, 0xBBA574u, 0xBDF7D0u, 0xBDF435u, 0xBDF421u, 0xBDF415u, 0xBFB18Cu,
                           0xBE80E1u, 0xBFCEB2u, 0xBFCEBFu, 0xBFCEC6u}) {
    stub(a, false);
  }
  return out;
}

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
  void answer(uint16_t t, uint16_t v) { set(cell(static_cast<Tag>(t)), v); }
  uint16_t keg(uint16_t base) const { return field(base, kKeg); }
  void set_keg(uint16_t base, uint16_t v) { set_field(base, kKeg, v); }
};

// The state the type main hands a state routine: "Y = the actor's slot
// offset and X = state x 2" (A = X after its shift), DP $82 = the slot.
// The flags and the data bank are the caller's, which the harness varies.
inline std::function<void(CpuState&)> entry_state(const Machine& m, uint16_t slot) {
  const uint16_t state = m.field(wram::Sprite_State, slot);
  return [slot, state](CpuState& c) {
    c.y = slot;
    c.x = c.a = static_cast<uint16_t>(state * 2);
    qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
  };
}

// One run of `entry` for the keg, with a fresh log: interpreted and as
// bodies, which must agree; the machine takes the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint8_t kind = kCallKindJsl,
                                uint16_t slot = kKeg) {
  return qel_test::run_from(h, m, entry, entry_state(m, slot), {.call_kind = kind});
}

// Deadline cuts over a run: every 8 master clocks over the first 64, where
// the entry's run hands over to the first callee, then `points` spread over
// the rest. Each cut ends as the uncut run; returns the distinct
// addresses the body yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint8_t kind = kCallKindJsl,
                                       uint64_t points = 30) {
  m.clear_log();
  qel_test::start_from(h, m, entry_state(m, kKeg));
  return qel_test::cut_all_through(h, entry, {.cuts = points, .dense = 8, .dense_step = 8}, {.call_kind = kind});
}
using qel_test::has;

class KegTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_keg_breaking,
                                 &qel_listing::buddies_barrels_cannons_keg_rolling}, kRoutines);
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_state_dispatch}, kMainRoutines);
    qel_test::place_stubs(h, stubs());
    h.place(qel_test::words_source(0xBFCE9E, std::vector<uint16_t>(kStateTable, kStateTable + 10)));
  }
  // A keg of `type` in state `state` at (0x0400, 0x0060) facing right, the
  // lead character standing 0x20 higher to its left, the second one far off.
  void keg(uint16_t type, uint16_t state) {
    m.set_field(wram::Sprite_Type, kLead, 1);
    m.set_field(wram::Sprite_XPos, kLead, 0x03F8);
    m.set_field(wram::Sprite_YPos, kLead, 0x0080);
    m.set_field(wram::Sprite_Type, kSecond, 2);
    m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
    m.set_field(wram::Sprite_YPos, kSecond, 0x0080);
    m.set_keg(wram::Sprite_Type, type);
    m.set_keg(wram::Sprite_State, state);
    m.set_keg(wram::Sprite_XPos, 0x0400);
    m.set_keg(wram::Sprite_YPos, 0x0060);
    m.set_keg(wram::Sprite_OamAttr, 0x3000);
    m.set_keg(wram::Sprite_XSpeed, 0x0380);
    m.set_keg(wram::Sprite_Var14C5, 0xFFFF);
    m.set_keg(wram::Sprite_Var11A1, 0x0030);
  }
  // Work RAM filled with the pattern (before a scene's fields): every
  // answer cell 0 and the keg's $1271 0, as a scene leaves them on a
  // zeroed machine.
  void from_pattern() {
    m.fill_with_pattern();
    for (uint32_t a = kCellBase; a <= kCellBase + 0x14; a += 2) m.set(a, 0);
    m.set_keg(wram::Sprite_Var1271, 0);
  }
  std::vector<uint16_t> run_tags(uint32_t entry) {
    run_entry(h, m, entry);
    return tags(m.log());
  }
};

}  // namespace keg_breaking
