// What the tests of the shared contact routines and of the enemies built on
// them share: the listings with their bodies, a synthetic world of logging
// stubs at the callees' addresses (boxes from actor positions, the overlap
// tests against the player under control, movement, animation, sounds,
// spawns and the freeing checks), a machine carried from frame to frame, and
// runs through the bodies against the interpreter on the same image, whole
// or cut by frame deadlines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_debug_object.bodies.h"
#include "game/enemies/enemies_direction_sectors.bodies.h"
#include "game/enemies/enemies_sizzik_bulgo.bodies.h"
#include "game/enemies/enemies_skarn.bodies.h"
#include "game/enemies/enemies_solid_block.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/enemies/enemies_debug_object.image.h"
#include "game/enemies/enemies_direction_sectors.image.h"
#include "game/enemies/enemies_sizzik_bulgo.image.h"
#include "game/enemies/enemies_skarn.image.h"
#include "game/enemies/enemies_solid_block.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace enemy_contact_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies/enemies_contact.routine_rows.inc"
#include "game/enemies/enemies_debug_object.routine_rows.inc"
#include "game/enemies/enemies_direction_sectors.routine_rows.inc"
#include "game/enemies/enemies_sizzik_bulgo.routine_rows.inc"
#include "game/enemies/enemies_skarn.routine_rows.inc"
#include "game/enemies/enemies_solid_block.routine_rows.inc"
};

// Callees of other families; a log entry names its stub by the address's
// low word.
constexpr uint32_t kMove = 0xBFF179, kSound = 0xBFFB0D, kDefeatSound = 0xBFFA85;
constexpr uint32_t kHitbox = 0xBBA4D5, kHitboxRecord = 0xBBA4C8, kOverlap = 0xBBA574, kOverlapRecord = 0xBBA64A;
constexpr uint32_t kSpawnHigh = 0xB5802F, kAnimAdvance = 0xBE80E1, kAnimStart = 0xBE80AF;
constexpr uint32_t kKeepAlive = 0xBDF4EE, kCameraWindow = 0xBDF421, kDespawn = 0xBDF476, kOffScreen = 0xBDF500,
                   kDebugFree = 0xBDF6A9;

// The world's settings (work-RAM words the stubs read):
// - a box is left = X - half width, right = X + half width, bottom = Y,
//   top = Y + height: the current actor's from kEnemyW/kEnemyH, the
//   player's from kPlayerW/kPlayerH;
// - the high-slot spawn fails while kSpawnFails is not 0, else it makes
//   slot kEffectSlot a type-$EE actor;
// - the keep-alive check frees the actor when kGone is not 0, when
//   Debug_Mode is 2, or when X - Camera_X + $40 is $180 or more (unsigned);
// - the camera-window check frees it when its Y is below kWindowBottom
//   (signed);
// - the off-screen despawn check frees it when kGone is not 0.
constexpr uint16_t kEnemyW = 0x1D10, kEnemyH = 0x1D12, kPlayerW = 0x1D14, kPlayerH = 0x1D16;
constexpr uint16_t kSpawnFails = 0x1D18, kGone = 0x1D1A, kWindowBottom = 0x1D1C;
constexpr uint16_t kEffectSlot = 0x001E, kEffectType = 0x00EE, kEffectTemplate = 0x884B;

// What each stub logs after its tag (the low word of its address): A, X,
// Y, DP $82, DP $88, and the state and hit event of the slot in DP $82 at
// the call.
struct Call {
  uint16_t id, a, x, y, slot, touched, state, event;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v & 0xFFFF); }

inline uint16_t id(uint32_t address) { return static_cast<uint16_t>(address); }

// The box of the actor in X from its position, into $dp..$dp+6.
inline std::string box_code(const std::string& left, const std::string& top, const std::string& right,
                            const std::string& bottom, uint16_t w, uint16_t h) {
  return "LDA $7E:0B19,X; SEC; SBC $7E:" + hex4(w) + "; STA " + left + "\n" +
         "LDA $7E:0B19,X; CLC; ADC $7E:" + hex4(w) + "; STA " + right + "\n" +
         "LDA $7E:0BC1,X; STA " + bottom + "\n" +
         "LDA $7E:0BC1,X; CLC; ADC $7E:" + hex4(h) + "; STA " + top + "\n";
}

// The overlap test against the player under control (slot 2 x
// Game_CurrentPlayer when that is 1 or 2, else 2), mask in A; `record`
// adds the test that the player is not the box's owner DP $B6.
inline std::string overlap_code(const std::string& tag, bool record) {
  std::string s = "STA $B8\n"
                  "LDA $7E:056F; CMP #$0001; BEQ " + tag + "_pick; CMP #$0002; BEQ " + tag + "_pick; LDA #$0001\n" +
                  tag + "_pick: ASL A; TAX\n"
                  "LDA $7E:0D45,X; BEQ " + tag + "_no\n"
                  "LDA $7E:11A1,X; AND $B8; BEQ " + tag + "_no\n";
  if (record) s += "CPX $B6; BEQ " + tag + "_no\n";
  s += box_code("$AE", "$B0", "$B2", "$B4", kPlayerW, kPlayerH);
  s += "LDA $B2; SEC; SBC $A6; BMI " + tag + "_no\n"
       "LDA $AA; SEC; SBC $AE; BMI " + tag + "_no\n"
       "LDA $B0; SEC; SBC $AC; BMI " + tag + "_no\n"
       "LDA $A8; SEC; SBC $B4; BMI " + tag + "_no\n"
       "STX $88; LDX #$5555; LDY #$5555; SEC; BRA " + tag + "_end\n" +
       tag + "_no: LDX #$5555; LDY #$5555; CLC\n" + tag + "_end:";
  if (record) s += " BCC " + tag + "_out; LDX $88\n" + tag + "_out:";
  return s;
}

// Stubs for every callee, each with its log entry, keeping what the text
// says each keeps and spoiling the rest of A, X, Y and the carry. The
// movement routine moves the actor by the whole pixels of its speeds
// (routine 100 also lowers the Y speed by $0100) ("the callers read nothing
// that it leaves"); the sound keeps X and Y ("keeps X and does not touch
// Y"); the defeat sound returns X = DP $82; the box routines return X = DP
// $82 and set DP $B6; the overlap tests answer in the carry and DP $88, the
// one with a hitbox record also in X ("the player's slot offset in DP $88
// and in X"); the animation start stores the animation number and leaves DB
// = $BE; the spawn answers in the carry; a freeing check clears Sprite_Type
// of DP $82, the keep-alive and window checks return the carry clear when
// the actor stays, with X = DP $82 and DP $76 spoiled (callee_stubs.h; the
// keep-alive check leaves X spoiled once it freed the actor, the window
// release keeps Y while the actor stays). Without `logging` the stubs log their tags alone (short
// runs for the deadline cuts).
inline std::vector<qel_test::Stub> callee_stubs(bool logging = true) {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs =
      logging ? std::vector<qel_test::Logged>{qel_test::kLogA,        qel_test::kLogX,
                                              qel_test::kLogY,        qel_test::log_dp(0x82),
                                              qel_test::log_dp(0x88), qel_test::log_field(wram::Sprite_State),
                                              qel_test::log_field(wram::Sprite_HitEvent)}
              : std::vector<qel_test::Logged>{};
  const auto stub = [&](uint32_t at, const std::string& work, unsigned spoils = qel_test::kKeepAll, bool near = false) {
    return Stub{.at = at, .near = near, .logs = logs, .work = work, .spoils = spoils};
  };
  const std::string free = " LDX $82; LDA #$0000; STA $7E:0D45,X";
  const std::string box = " LDX $82; STX $B6\n" + box_code("$A6", "$A8", "$AA", "$AC", kEnemyW, kEnemyH);
  return {
      stub(kMove,
           " PHA; LDX $82\n"
           " LDA $7E:0E89,X; XBA; AND #$00FF; CMP #$0080; BCC mv_xp; ORA #$FF00\n"
           "mv_xp: CLC; ADC $7E:0B19,X; STA $7E:0B19,X\n"
           " LDA $7E:0EF1,X; XBA; AND #$00FF; CMP #$0080; BCC mv_yp; ORA #$FF00\n"
           "mv_yp: CLC; ADC $7E:0BC1,X; STA $7E:0BC1,X\n"
           " PLA; CMP #$0064; BNE mv_end\n"
           " LDA $7E:0EF1,X; SEC; SBC #$0100; STA $7E:0EF1,X\n"
           "mv_end:",
           qel_test::kSpoilAll, true),
      stub(kSound, "", qel_test::kSpoilA | qel_test::kSetCarry, true),
      stub(kDefeatSound, " LDX $82", qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      stub(kHitbox, box, qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      stub(kHitboxRecord, box, qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry),
      stub(kOverlap, overlap_code("ov", false)),
      stub(kOverlapRecord, overlap_code("ovr", true)),
      stub(kSpawnHigh,
           " LDA $7E:" + hex4(kSpawnFails) + "; BNE sp_fail\n"
           " LDX #$" + hex4(kEffectSlot) + "; STX $86; LDA #$" + hex4(kEffectType) + "; STA $7E:0D45,X\n"
           " CLC; BRA done\n"
           "sp_fail: SEC",
           qel_test::kSpoilAXY),
      stub(kAnimAdvance, "", qel_test::kSpoilAll),
      stub(kAnimStart, " LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB", qel_test::kSpoilAll),
      qel_test::keep_alive_stub(kKeepAlive, logs,
                                " LDA $7E:" + hex4(kGone) + "; BNE ka_free\n"
                                " LDA $7E:0535; CMP #$0002; BEQ ka_free\n"
                                " LDA $7E:0B19,X; SEC; SBC $7E:088B; CLC; ADC #$0040; CMP #$0180; BCC ka_keep\n"
                                "ka_free:" + free + "; SEC\nka_keep:"),
      qel_test::window_release_stub(kCameraWindow,
                                    " LDA $7E:0BC1,X; SEC; SBC $7E:" + hex4(kWindowBottom) +
                                        "; BPL cw_keep; SEC; BRA cw_end\ncw_keep: CLC\ncw_end:",
                                    free, logs),
      stub(kDespawn, free, qel_test::kSpoilAll),
      stub(kOffScreen, " LDX $82; LDA $7E:" + hex4(kGone) + "; BEQ os_keep\n" + free + "\nos_keep:",
           qel_test::kSpoilAll),
      stub(kDebugFree, free, qel_test::kSpoilAll),
  };
}

// ---- the machine carried from frame to frame -------------------------------------

struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
  std::vector<uint16_t> ids() const { return tags(); }
  // The default world: both player slots hold a touchable player, boxes of
  // 8/16 (enemy) and 6/24 (player) pixels, the camera at 0.
  void default_world() {
    set(kEnemyW, 8);
    set(kEnemyH, 16);
    set(kPlayerW, 6);
    set(kPlayerH, 24);
    set(kWindowBottom, 0x0000);
    set(kSpawnFails, 0);
    set(kGone, 0);
    set(wram::Debug_Mode, 0);
    set(wram::Camera_X, 0);
    for (const uint16_t p : {uint16_t{2}, uint16_t{4}}) {
      set_field(wram::Sprite_Type, p, 1);
      set_field(wram::Sprite_Var11A1, p, 0x0041);
    }
    set(wram::Game_CurrentPlayer, 1);
  }
};

inline std::vector<uint16_t> ids(std::initializer_list<uint32_t> addresses) { return qel_test::tags_of(addresses); }

// What the stubs' work writes, as results of their callees: the box
// routines' Hitbox_Current (DP $A6-$AD) and its owner DP $B6, the overlap
// tests' mask DP $B8, candidate box DP $AE-$B5 and slot DP $88, a spawn's
// DP $86 and the effect actor's type; the movement routine's position and
// Y speed of the actor.
inline std::vector<qel_test::Cells> box_and_overlap() {
  return {qel_test::dp_cells(0xA6, 8), qel_test::dp_cells(0xAE, 12), qel_test::dp_cells(0x88)};
}
inline std::vector<qel_test::Cells> contact_effect() {
  return {qel_test::dp_cells(0x86), qel_test::field_cells(wram::Sprite_Type, kEffectSlot)};
}
inline std::vector<qel_test::Cells> moved(uint16_t slot) {
  return {qel_test::field_cells(wram::Sprite_XPos, slot), qel_test::field_cells(wram::Sprite_YPos, slot),
          qel_test::field_cells(wram::Sprite_YSpeed, slot)};
}
inline std::vector<qel_test::Cells> joined(std::vector<qel_test::Cells> a, const std::vector<qel_test::Cells>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EnemyContactFixtureTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::enemies_contact, &qel_listing::enemies_debug_object,
                             &qel_listing::enemies_direction_sectors, &qel_listing::enemies_sizzik_bulgo,
                             &qel_listing::enemies_skarn, &qel_listing::enemies_solid_block}, kRows);
    qel_test::place_stubs(h, callee_stubs());
    fresh();
  }

  // The test's own world on top of the default one.
  virtual void world() {}
  // A fresh machine: the default world and the test's own.
  void fresh() {
    m = Machine{};
    m.default_world();
    world();
  }
  // The same over work RAM filled with the pattern: a run from it may change
  // only what the case declares (declared_changes.h).
  void fresh_patterned() {
    m = Machine{};
    m.fill_with_pattern();
    m.default_world();
    world();
  }

  // Registers at entry: DP $82 = the slot, the data bank of the routine's
  // bank, A, X and Y spoilt (the routines load what they need), the carry
  // and overflow set (an add must clear the carry first).
  static std::function<void(CpuState&)> entry_state(uint16_t slot, uint8_t db) {
    return [slot, db](CpuState& c) {
      c.a = 0x5A5A;
      c.x = 0xA5A5;
      c.y = 0x5AA5;
      c.db = db;
      c.flag_c = c.flag_v = 1;
      qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
    };
  }
  void prepare(uint16_t slot, uint8_t db) { qel_test::start_from(h, m, entry_state(slot, db)); }

  // The routine at `entry` once with a fresh log, interpreted and as
  // bodies, which must agree; the machine takes the body run's work RAM.
  MachineOutcome run(uint32_t entry, uint16_t slot, uint8_t kind = kCallKindJsl) {
    return qel_test::run_from(h, m, entry, entry_state(slot, static_cast<uint8_t>(entry >> 16)), {.call_kind = kind});
  }

  // Deadline cuts all through one run (every 8 master clocks): each cut
  // ends as the uncut run; returns the distinct addresses the body first
  // yielded at. The machine is left as it was.
  std::vector<uint32_t> cuts(uint32_t entry, uint16_t slot, uint8_t kind = kCallKindJsl) {
    qel_test::place_stubs(h, callee_stubs(false));
    Machine start = m;
    start.clear_log();
    qel_test::start_from(h, start, entry_state(slot, static_cast<uint8_t>(entry >> 16)));
    const std::vector<uint32_t> yields =
        qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~uint64_t{0}, .dense_step = 8}, {.call_kind = kind});
    qel_test::place_stubs(h, callee_stubs(true));
    return yields;
  }

  uint16_t f(uint16_t base, uint16_t slot) const { return m.field(base, slot); }
};

}  // namespace enemy_contact_test
