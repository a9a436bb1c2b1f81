// What the boss group 4 tests share: the group's listings with their
// bodies, stubs at the addresses of every callee of other families (camera
// lean, animation engine, hit and touch tests, sound, generator, speed
// steps, velocity and terrain steps, player slot, palette swap), scripted
// through a few work-RAM cells, a call log, the sub-state table, and the
// stated arithmetic of the neighbouring steps for expectations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/boss/boss_group4_charged.bodies.h"
#include "game/boss/boss_group4_entry.bodies.h"
#include "game/boss/boss_group4_hits.bodies.h"
#include "game/boss/boss_group4_moves.bodies.h"
#include "game/boss/boss_group4_patrol.bodies.h"
#include "game/boss/boss_group4_charged.image.h"
#include "game/boss/boss_group4_entry.image.h"
#include "game/boss/boss_group4_hits.image.h"
#include "game/boss/boss_group4_moves.image.h"
#include "game/boss/boss_group4_patrol.image.h"
#include "game/boss/tests/boss_fixture.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/speed_ramp.h"
#include "game/tests/velocity_add.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"
#include "testsupport/entry_flags.h"

namespace boss4_test {

using boss_test::Machine;
using boss_test::run_frame;
using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/boss/boss_group4_charged.routine_rows.inc"
#include "game/boss/boss_group4_entry.routine_rows.inc"
#include "game/boss/boss_group4_hits.routine_rows.inc"
#include "game/boss/boss_group4_moves.routine_rows.inc"
#include "game/boss/boss_group4_patrol.routine_rows.inc"
};

// The group's entry, its seven handlers and its helpers.
constexpr uint32_t kEntry = 0xB6DE5A, kClamp = 0xB6E15F, kLock = 0xB6FC74;
constexpr uint32_t kCycleStart = 0xB6DE73, kClimb = 0xB6DEB2, kBob = 0xB6DEDC, kKnockBack = 0xB6DFAB,
                   kRecovery = 0xB6DFF7, kPause = 0xB6E01D, kCharged = 0xB6E057;
constexpr uint32_t kHitTest = 0xB6DF05, kDirection = 0xB6E1BF, kFlash = 0xB6E2A7;
constexpr uint32_t kTurn = 0xB6E109, kCountdown = 0xB6E133, kSteps0 = 0xB6E151, kSteps = 0xB6E154,
                   kBobbing = 0xB6E1A3, kEndX = 0xB6E1D5, kStartX = 0xB6E202, kEndY = 0xB6E241, kStartY = 0xB6E265;
// The table in the order the fight tests give it (sub-state n is word n).
inline const uint32_t kHandlers[7] = {kCycleStart, kClimb, kBob, kKnockBack, kRecovery, kPause, kCharged};

// The marks the stubs log (the callee's low word).
constexpr uint16_t kLean = 0xFB74, kAdvance = 0x80E1, kStart = 0x80AF, kConsume = 0xC6C9, kTouch = 0xC6EE,
                   kSound = 0xFAF6, kRandom = 0xFA4D, kStepY = 0xB1CD, kStepX = 0xB21B, kTerrain = 0xFB78,
                   kVelocity = 0x9390, kPlayerSlot = 0x9B9C, kPalette = 0xD1FA;

constexpr uint16_t kBoss = boss_test::kBoss;  // $0C
constexpr uint16_t kPartner = 0x0010;
constexpr uint16_t kPlayer = 0x0002;
constexpr uint16_t kFacingLeft = 0x4000;

// The boss's words.
constexpr uint16_t kSub = wram::Sprite_Var152D, kTargetY = wram::Sprite_Var0F8D, kEndXWord = wram::Sprite_Var0FC1,
                   kEndYWord = wram::Sprite_Var0FF5, kRunFlags = wram::Sprite_Var14F9, kSoundTimer = wram::Sprite_Var1375,
                   kClass = wram::Sprite_Var11A1, kGravity = wram::Sprite_Var145D, kChargeLeft = wram::Sprite_Var14C5,
                   kFlashLeft = wram::Sprite_Var0EBD, kPrevY = wram::Sprite_Var1491, kStriker = wram::Sprite_Var15C9,
                   kLink = wram::Sprite_Var0DED, kSavedPose = wram::Sprite_Var0F59;
// The partner's parameter words.
constexpr uint16_t kBaseSpeed = wram::Sprite_Var0EBD, kHitXSpeed = wram::Sprite_TargetXSpeed,
                   kHitYSpeed = wram::Sprite_Var0F8D, kChargeLen = wram::Sprite_AnimTimer,
                   kPauseLen = wram::Sprite_Var0FF5, kHitsLeft = wram::Sprite_AnimScript,
                   kGrowBase = wram::Sprite_Var0F59, kGrowX = wram::Sprite_Var1341, kGrowY = wram::Sprite_Var130D,
                   kGrowCharge = wram::Sprite_AnimSpeed;

// Cells that script the stubs (above the call log at $1F00):
// - kRandWord / kRandCarry: the generator's word and carry;
// - kTouchOn: not 0 = the touch test finds the player (event 1, X := 0,
//   carry set); else X := $7777 and carry clear;
// - kFloor: the terrain step lands the actor at this Y;
// - kKnockLen: frames after which the knock-back animation $019A moves the
//   sub-state to 4 (the script's end); kKnockCount counts them;
// - kLastPalette: the palette id last asked for.
constexpr uint16_t kRandWord = 0x1FA0, kRandCarry = 0x1FA2, kTouchOn = 0x1FA4, kFloor = 0x1FA6, kKnockLen = 0x1FA8,
                   kKnockCount = 0x1FAA, kLastPalette = 0x1FAC;

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v & 0xFFFF); }

// The speed step of both step stubs: the target word minus the speed word
// (bank $7E, Y = the actor), stepped by the setting A (0-5: 3-8 places),
// signed; exactly the target where the step is 0.
inline std::string speed_step_work(const std::string& target, const std::string& speed) {
  return " ASL A; TAX; LDY $82\n LDA " + target + ",Y; SEC; SBC " + speed + R"(,Y
     PHX; PHA
     TXA; LSR A; CLC; ADC #$0003; TAX
     PLA; BPL st_pos
     EOR #$FFFF; INC A
st_neg: LSR A; DEX; BNE st_neg
     PLX; CMP #$0000; BEQ st_exact; EOR #$FFFF; INC A; BRA st_add
st_pos: LSR A; DEX; BNE st_pos
     PLX; CMP #$0000; BEQ st_exact
st_add: CLC; ADC )" + speed + ",Y; STA " + speed + ",Y; BRA done\nst_exact: LDA " + target + ",Y; STA " + speed + ",Y";
}

// The stubs, as the neighbouring code behaves for these callers. Every stub
// logs its mark; the ones that take a value in A log it too. What a stub
// neither returns nor is said to keep is left spoiled.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using qel_test::kSpoilA, qel_test::kSpoilX, qel_test::kSpoilY, qel_test::kSetCarry;
  const qel_test::Logged kA = qel_test::kLogA;
  return {
      // The camera lean "saves X and Y on entry and restores them before it
      // returns; A is changed and DP $76 holds the distance".
      Stub{.at = 0xB6FB74, .near = true, .spoils = kSpoilA | kSetCarry, .scratch = {0x76}},
      Stub{.at = 0xBE80E1,
           .work = R"( LDX $82
     LDA $7E:10D1,X; CMP #$019A; BNE adv_done
     LDA $7E:1FAA; INC A; STA $7E:1FAA; CMP $7E:1FA8; BNE adv_done
     LDA #$0004; STA $7E:152D,X; LDA #$0000; STA $7E:10D1,X
adv_done: PEA $BEBE; PLB; PLB; LDX $82)",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      Stub{.at = 0xBE80AF, .logs = {kA},
           .work = " LDX $82; STA $7E:10D1,X\n LDA #$0000; STA $7E:1FAA\n PEA $BEBE; PLB; PLB",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      // The test answers in the carry.
      Stub{.at = 0xBFC6C9, .logs = {qel_test::log_field(wram::Sprite_HitEvent)},
           .work = R"( LDX $82; LDA $7E:1595,X; BEQ ht_no
     PHA; LDA #$0000; STA $7E:1595,X; PLA
     CMP #$0001; BEQ ht_yes
     CMP #$0020; BEQ ht_yes
ht_no: CLC; BRA done
ht_yes: SEC)",
           .spoils = kSpoilA | kSpoilY},
      Stub{.at = 0xBFC6EE,
           .work = R"( LDA $7E:1FA4; BEQ tc_no
     LDA #$0002; STA $88
     LDA #$0001; STA $7E:1597
     LDX #$0000; SEC; BRA done
tc_no: LDX #$7777; CLC)",
           .spoils = kSpoilA | kSpoilY},
      // The sound entries keep X and Y ("X and Y hold their values from
      // entry"); "DP $F5-$F6 hold the effect number".
      Stub{.at = 0xBFFAF6, .logs = {kA}, .work = qel_test::kSoundStartWork, .spoils = kSpoilA | kSetCarry},
      // The generator answers in A and the carry; "X and Y are preserved" and
      // "DP $4C and DP $4E are left holding those scratch values".
      Stub{.at = 0xBFFA4D, .work = " LDA $7E:1FA2; CMP #$0001\n LDA $7E:1FA0", .scratch = {0x4C, 0x4E}},
      // Vertical step: Sprite_YSpeed toward $0F8D; horizontal: Sprite_XSpeed toward $0F25.
      // Both return "with X = the setting times 2 and Y = the slot offset; A
      // and the carry are no results".
      Stub{.at = 0xBFB1CD, .logs = {kA}, .work = speed_step_work("$0F8D", "$0EF1"), .spoils = kSpoilA | kSetCarry},
      Stub{.at = 0xBFB21B, .logs = {kA}, .work = speed_step_work("$0F25", "$0E89"), .spoils = kSpoilA | kSetCarry},
      // The velocity step: 8.8 speeds on 16.16 positions. "Returns with X =
      // the actor's slot offset; Y is not changed"; "the direct-page bytes
      // $20-$27 serve as the sign-extension scratch".
      Stub{.at = 0xB69390, .near = true,
           .work = R"( LDX $82
     LDA $7E:0E89,X; XBA; AND #$00FF; CMP #$0080; BCC vx_pos; ORA #$FF00
vx_pos: STA $20
     LDA $7E:0E89,X; AND #$00FF; XBA; CLC; ADC $7E:0DB9,X; STA $7E:0DB9,X
     LDA $20; ADC $7E:0B19,X; STA $7E:0B19,X
     LDA $7E:0EF1,X; XBA; AND #$00FF; CMP #$0080; BCC vy_pos; ORA #$FF00
vy_pos: STA $20
     LDA $7E:0EF1,X; AND #$00FF; XBA; CLC; ADC $7E:0E21,X; STA $7E:0E21,X
     LDA $20; ADC $7E:0BC1,X; STA $7E:0BC1,X)",
           .spoils = kSpoilA | kSetCarry, .scratch = {0x20, 0x22, 0x24, 0x26}},
      // Terrain: whole pixels of both speeds, then a floor at kFloor. "No
      // register or carry result; the callers reload X from DP $82".
      Stub{.at = 0xBFFB78,
           .work = R"( LDX $82
     LDA $7E:0E89,X; XBA; AND #$00FF; CMP #$0080; BCC tx_pos; ORA #$FF00
tx_pos: CLC; ADC $7E:0B19,X; STA $7E:0B19,X
     LDA $7E:0EF1,X; XBA; AND #$00FF; CMP #$0080; BCC ty_pos; ORA #$FF00
ty_pos: CLC; ADC $7E:0BC1,X; STA $7E:0BC1,X
     LDA $7E:0BC1,X; CMP $7E:1FA6; BCS tr_done
     LDA $7E:1FA6; STA $7E:0BC1,X; LDA #$0000; STA $7E:0EF1,X
tr_done:)",
           .spoils = qel_test::kSpoilAll},
      // The player's slot touches only A and Y (camera/player_slot.lst): X kept.
      Stub{.at = 0x809B9C, .work = " LDY #$0002", .spoils = kSpoilA | kSetCarry},
      // The palette swap "keeps X in Y and A in DP $8C" and returns "with X
      // and Y = the actor's slot offset and A = the new attribute word"; the
      // carry is no result.
      Stub{.at = 0xB6D1FA, .near = true, .logs = {kA}, .work = " STA $7E:1FAC; TXY; LDA $7E:0C69,X",
           .spoils = kSetCarry, .scratch = {0x8C}},
  };
}

// The sub-state table at $B6:DE65.
inline std::string table_source(const uint32_t (&words)[7] = kHandlers) {
  std::string s = "org $B6:DE65\n";
  for (const uint32_t w : words) s += "dw $" + hex4(w) + "\n";
  return s;
}

inline void place_group(DiffHarness& h) {
  h.place(qel_listing::boss_group4_entry);
  h.place(qel_listing::boss_group4_moves);
  h.place(qel_listing::boss_group4_hits);
  h.place(qel_listing::boss_group4_patrol);
  h.place(qel_listing::boss_group4_charged);
  qel_test::place_stubs(h, stubs());
}

// ---- the stated arithmetic of the neighbouring steps -------------------------------

// The camera-range clamp as stated: X outside [min, max + $0100) goes to
// the nearer end, to min on a tie; X at least min but below $0100 stays.
inline uint16_t clamp_x(uint16_t x, uint16_t min, uint16_t max) {
  if (x >= min) {
    if (x < 0x0100) return x;
    if (static_cast<uint16_t>(x - 0x0100) < max) return x;
  }
  const auto mag = [](uint16_t v) { return (v & 0x8000) ? static_cast<uint16_t>(-v) : v; };
  const uint16_t hi = static_cast<uint16_t>(max + 0x0100);
  const uint16_t to_min = mag(static_cast<uint16_t>(min - x)), to_max = mag(static_cast<uint16_t>(hi - x));
  return to_max >= to_min ? min : hi;
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot = kBoss) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return boss_test::logged(o); }
inline uint16_t lo(uint32_t address) { return static_cast<uint16_t>(address); }

// The marks alone (the values logged after the stubs that log A dropped).
inline std::vector<uint16_t> marks(const std::vector<uint16_t>& log) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < log.size(); ++i) {
    out.push_back(log[i]);
    const uint16_t m = log[i];
    if (m == kStart || m == kConsume || m == kSound || m == kStepY || m == kStepX || m == kPalette) ++i;
  }
  return out;
}
// The value logged with the n-th call of `mark`.
inline uint16_t value_of(const std::vector<uint16_t>& log, uint16_t mark, int n = 0) {
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i] == mark && n-- == 0) return log[i + 1];
    const uint16_t m = log[i];
    if (m == kStart || m == kConsume || m == kSound || m == kStepY || m == kStepX || m == kPalette) ++i;
  }
  return 0xDEAD;
}

// A test with the group's listings, the stubs and the table, every body of
// the group listed. `run` enters a routine as the handlers are entered (JSL
// from the entry's jump, Y = DP $82 = the boss) or as a helper (JSR), the
// world set up by the test, body against the interpreter; neither takes
// anything in the carry or the overflow flag, so each run is made with
// both clear and set, which must end alike.
class Boss4Test : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_group(h);
    h.place(table_source());
    qel_test::add_routines(h, kRows);
  }
  // The world every run starts from: the boss in DP $82 with its partner
  // link, types, the player in slot 2, the collision class set.
  static void base_world() {
    for (uint16_t at = kRandWord; at <= kLastPalette; at += 2) set16(at, 0);  // the stubs' script
    set16(wram::Sprite_CurrentSlot, kBoss);
    set16(wram::Sprite_Type + kBoss, 0x0070);
    set16(wram::Sprite_Type + kPartner, 0x0070);
    set16(wram::Sprite_Type + kPlayer, 0x0001);
    set16(kLink + kBoss, kPartner);
    set16(kClass + kBoss, 0x0007);
    set16(kSoundTimer + kBoss, 0x0040);
  }
  std::function<void(CpuState&)> start(std::function<void()> world, uint16_t xa, uint16_t x) {
    return [world, xa, x](CpuState& c) {
      base_world();
      if (world) world();
      c.y = kBoss;
      c.a = xa;
      c.x = x;
    };
  }
  // A handler: JSL, Y = the boss, X = A = twice its number in kHandlers.
  MachineOutcome handler(uint32_t entry, std::function<void()> world = {}) {
    uint16_t twice = 0x0010;
    for (int n = 0; n < 7; ++n) {
      if (kHandlers[n] == entry) twice = static_cast<uint16_t>(2 * n);
    }
    return qel_test::expect_same_whatever_the_entry_flags(h, entry, start(std::move(world), twice, twice),
                                                          {.call_kind = kCallKindJsl});
  }
  // A helper: JSR from the bank's caller, X = the boss, A as given.
  MachineOutcome helper(uint32_t entry, std::function<void()> world = {}, uint16_t a = 0, uint16_t y = kBoss,
                        uint8_t kind = kCallKindJsr) {
    return qel_test::expect_same_whatever_the_entry_flags(
        h, entry,
        [world, a, y](CpuState& c) {
          base_world();
          if (world) world();
          c.a = a;
          c.x = kBoss;
          c.y = y;
        },
        {.call_kind = kind});
  }
  // The handler's run once more from the pattern (the same world and entry
  // registers): only what `d` declares may change.
  MachineOutcome handler_declared(uint32_t entry, std::function<void()> world, const qel_test::DeclaredChanges& d) {
    uint16_t twice = 0x0010;
    for (int n = 0; n < 7; ++n) {
      if (kHandlers[n] == entry) twice = static_cast<uint16_t>(2 * n);
    }
    h.on_start(start(std::move(world), twice, twice));
    return qel_test::expect_declared_changes(h, entry, d, {.call_kind = kCallKindJsl});
  }
  // The helper's run once more from the pattern (the same world and
  // registers): only what `d` declares may change.
  MachineOutcome helper_declared(uint32_t entry, std::function<void()> world, const qel_test::DeclaredChanges& d,
                                 uint16_t a = 0, uint16_t y = kBoss, uint8_t kind = kCallKindJsr) {
    h.on_start([world, a, y](CpuState& c) {
      base_world();
      if (world) world();
      c.a = a;
      c.x = kBoss;
      c.y = y;
    });
    return qel_test::expect_declared_changes(h, entry, d, {.call_kind = kind});
  }
  // Deadlines all through the run, denser over its start; returns the
  // addresses the cut runs first yielded at.
  std::vector<uint32_t> cuts(uint32_t entry, uint8_t kind) {
    return qel_test::cut_all_through(h, entry, {.cuts = 320, .dense = 64}, {.call_kind = kind});
  }
};

}  // namespace boss4_test
