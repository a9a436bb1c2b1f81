// What the tests of the hovering boss (group 5) and of groups 8, 9 and 10
// share, on top of the dropping and bouncing actors' fixture (its call log,
// frame driver, deadline cuts and stubs: spawns, sounds, shake, touch test,
// animation step, velocity step by whole pixels, despawn, the active
// player's slot): the listings of these groups, the group-5, -8 and -10
// sub-state tables in the order the handlers' own writes imply, and stubs
// for the further callees, each logging {tag, A, DP $82} like the others:
//
// - Anim_Start ($BE:80AF): stores A as Sprite_Animation, X := DP $82;
// - the stomp touch test ($BF:C703): carry set (the player hurt) while
//   kStompHurts is not 0, X := $6666;
// - the speed steps ($BF:B21B setting 0, $BF:B1CD setting 1): as the
//   physics code does them (the difference shifted right by 3 or 4 bits,
//   the target taken exactly when that is 0), X := 2 x setting, Y := DP $82;
// - the random generator step ($BF:FA4D): the generator itself on DP $34/
//   $36 (scratch DP $4C/$4E, the new DP $34 in A); it is not logged;
// - the move with the camera clamp ($B6:E15F, reached by JSR): the
//   velocity step, then, while kClampX is not 0, Sprite_XPos := kClampX and
//   DP $4C := kClampDistance; X := DP $82;
// - Anim_Advance ($BE:80E1) is replaced by a stub that also sets
//   Sprite_Pose := kAnimPose while that is not 0;
// - the velocity step ($B6:9390) is replaced by one with fractions, as the
//   actor code does it: each speed sign-extended and added with its low
//   byte at the high byte of the fraction word (`advance_actor` below); X := DP
//   $82, Y kept.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/boss/boss_group1.bodies.h"
#include "game/boss/boss_group10.bodies.h"
#include "game/boss/boss_group10.image.h"
#include "game/boss/boss_group1.image.h"
#include "game/boss/boss_group5_fight.bodies.h"
#include "game/boss/boss_group5_fight.image.h"
#include "game/boss/boss_group5_place.bodies.h"
#include "game/boss/boss_group5_place.image.h"
#include "game/boss/boss_group8.bodies.h"
#include "game/boss/boss_group8.image.h"
#include "game/boss/boss_group9.bodies.h"
#include "game/boss/boss_group9.image.h"
#include "game/boss/tests/drop_bounce_fixture.h"
#include "game/tests/velocity_add.h"

namespace hover_test {

using namespace drop_bounce_test;

inline const qel_test::RoutineRow kRows[] = {
#include "game/boss/boss_group10.routine_rows.inc"
#include "game/boss/boss_group1.routine_rows.inc"
#include "game/boss/boss_group5_fight.routine_rows.inc"
#include "game/boss/boss_group5_place.routine_rows.inc"
#include "game/boss/boss_group8.routine_rows.inc"
#include "game/boss/boss_group9.routine_rows.inc"
};

// Group 5: the entry, its ten handlers in the table's order, the helpers.
constexpr uint32_t kEntry5 = 0xB6E2C1;
constexpr uint32_t kSeeded = 0xB6E2DD, kPlace = 0xB6E2F6, kApproach = 0xB6E3A2, kAttack = 0xB6E3C5,
                   kTurn = 0xB6E3E3, kRetreat = 0xB6E40D, kWait = 0xB6E42D, kMoveOnly = 0xB6E43A,
                   kSteer = 0xB6E441, kFallLand = 0xB6E463;
constexpr uint32_t kContact = 0xB6E49D, kSteeredMove = 0xB6E58B, kMoveStep = 0xB6E592, kShot = 0xB6E61D,
                   kDrawOrder = 0xB6E775;
// Group 8 and the helpers; group 9; group 10.
constexpr uint32_t kEntry8 = 0xB6EF25, kSlideStart = 0xB6EF35, kOutward = 0xB6EFA2, kReturn = 0xB6EFC4,
                   kRest = 0xB6EFEB, kAccel = 0xB6EFEC, kArriveSnap = 0xB6F006, kArrive = 0xB6F012;
constexpr uint32_t kGroup9 = 0xB6F02C;
constexpr uint32_t kEntry10 = 0xB6F034, kTimedMove = 0xB6F044, kTimedWait = 0xB6F054, kDrop = 0xB6F06C,
                   kFallOut = 0xB6F0A3;

// Further log tags.
constexpr uint16_t kTagAnimStart = 0x80AF, kTagStomp = 0xC703, kTagXStep = 0xB21B, kTagYStep = 0xB1CD,
                   kTagClamp = 0xE15F;

// Script cells of the stubs (bank $7E).
constexpr uint16_t kStompHurts = 0x1F80, kClampX = 0x1F82, kClampDistance = 0x1F84, kAnimPose = 0x1F86;

// The spot table's four entries {turn X offset, Y offset, start offset from
// the turn point, attribute bits} that the tests place at $B6:E382.
struct Spot {
  uint16_t turn_dx, dy, start_dx, attr;
};
inline const Spot kSpots[4] = {
    {0x0060, 0x0020, 0xFF80, 0x4000},  // right of the anchor, coming from the left, facing right
    {0xFFA0, 0x0030, 0x0080, 0x0000},  // left, coming from the right, facing left
    {0x0040, 0x0010, 0xFFA0, 0x6200},  // facing right with priority and palette bits
    {0xFFC0, 0x0040, 0x0070, 0x0A00},  // facing left with palette bits
};

// The random generator as it is stated: returns the new DP $34.
struct Generator {
  uint16_t s0, s1;
  uint16_t step() {
    const uint16_t mix = static_cast<uint16_t>((s1 << 1) | (s0 >> 15));
    const uint16_t next = static_cast<uint16_t>(((s0 >> 8) | ((s1 & 0xFF) << 8)) ^ mix);
    s1 = s0;
    s0 = next;
    return next;
  }
};

// The velocity step on both axes of one actor.
inline void advance_actor(Machine& w, uint16_t slot) {
  for (const auto& axis : {std::array<uint16_t, 3>{wram::Sprite_XPos, wram::Sprite_XSub, wram::Sprite_XSpeed},
                           std::array<uint16_t, 3>{wram::Sprite_YPos, wram::Sprite_YSub, wram::Sprite_YSpeed}}) {
    uint16_t pixels = w.field(axis[0], slot), fraction = w.field(axis[1], slot);
    qel_test::add_velocity(pixels, fraction, w.field(axis[2], slot));
    w.set_field(axis[0], slot, pixels);
    w.set_field(axis[1], slot, fraction);
  }
}

// A speed step toward a target: the difference shifted right by the
// setting + 3, exactly the target where that is 0.
inline std::string speed_step_work(int setting, const std::string& speed, const std::string& target) {
  std::string shifts;
  for (int i = 0; i < setting + 3; ++i) shifts += "LSR A; ";
  return " ASL A; TAX; LDY $82\n LDA " + target + ",Y; SEC; SBC " + speed + ",Y; BPL up\n EOR #$FFFF; INC A; " +
         shifts + "BEQ ex\n EOR #$FFFF; INC A; BRA add\nup: " + shifts + "BEQ ex\nadd: CLC; ADC " + speed + ",Y; STA " +
         speed + ",Y; BRA done\nex: LDA " + target + ",Y; STA " + speed + ",Y";
}

// The stubs of these groups' callees (over those of the dropping boss's
// fixture where both stand at one address); each logs (tag, A, DP $82).
inline std::vector<qel_test::Stub> stubs5() {
  using qel_test::Stub;
  using qel_test::kSpoilA, qel_test::kSpoilY, qel_test::kSetCarry;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
  return {
      // The animation start "sets the data bank to $BE" and "returns with X =
      // the actor's slot offset"; nothing else.
      Stub{.at = 0xBE80AF, .logs = logs, .work = " LDX $82; STA $10D1,X; PEA $BEBE; PLB; PLB",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      // The stomp test answers in the carry; "X is not kept".
      Stub{.at = 0xBFC703, .logs = logs,
           .work = " LDX #$6666; LDA $7E:" + hex4(kStompHurts) + "; BEQ st_no; SEC; BRA done\nst_no: CLC",
           .spoils = kSpoilA | kSpoilY},
      // The speed steps return "with X = the setting times 2 and Y = the slot
      // offset; A and the carry are no results".
      Stub{.at = 0xBFB21B, .logs = logs, .work = speed_step_work(0, "$0E89", "$0F25"), .spoils = kSpoilA | kSetCarry},
      Stub{.at = 0xBFB1CD, .logs = logs, .work = speed_step_work(1, "$0EF1", "$0F8D"), .spoils = kSpoilA | kSetCarry},
      // The move with the clamp sits at its own address (bank $B6, room up
      // to the group-5 entry): reached by JSR, it returns with RTS.
      Stub{.at = 0xB6E15F, .near = true, .logs = logs,
           .work = " JSR $9390\n LDA $7E:" + hex4(kClampX) + "; BEQ cl_done\n LDX $82; STA $0B19,X\n LDA $7E:" +
                   hex4(kClampDistance) + "; STA $4C\ncl_done: LDX $82",
           // It "returns (RTS) with X = the boss's slot offset".
           .spoils = kSpoilA | kSpoilY | kSetCarry, .in_place = true},
      // The animation step "returns with X = the actor's slot offset";
      // resuming the script "sets the data bank to $BE".
      Stub{.at = 0xBE80E1, .logs = logs,
           .work = " LDX $82; LDA $7E:" + hex4(kAnimPose) + "; BEQ ad_keep; STA $0D11,X\nad_keep: PEA $BEBE; PLB; PLB",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
  };
}

// The generator and the velocity step as stated, and the tables.
inline std::string source5() {
  std::string s = R"(
    org $BF:FA4D
    JML $C5:0400
    org $C5:0400
    LDA $34; STA $4E; ASL A
    LDA $36; ROL A; STA $4C; PHP
    LDA $35; EOR $4C; PHA
    LDA $34; STA $36
    PLA; STA $34; PLP; RTL

    org $B6:9390
    LDX $82
    LDA $0E89,X; XBA; AND #$FF00; CLC; ADC $0DB9,X; STA $0DB9,X
    LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ vx_pos; ORA #$FF00
vx_pos: ADC $0B19,X; STA $0B19,X
    LDA $0EF1,X; XBA; AND #$FF00; CLC; ADC $0E21,X; STA $0E21,X
    LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ vy_pos; ORA #$FF00
vy_pos: ADC $0BC1,X; STA $0BC1,X
    RTS
  )";
  // The sub-state tables and the spot table.
  s += "org $B6:E2C9\n dw $E2DD, $E2F6, $E3A2, $E3C5, $E3E3, $E40D, $E42D, $E43A, $E441, $E463\n";
  s += "org $B6:EF2D\n dw $EF35, $EFA2, $EFC4, $EFEB\n";
  s += "org $B6:F03C\n dw $F044, $F054, $F06C, $F0A3\n";
  s += "org $B6:E382\n";
  for (const Spot& p : kSpots) s += " dw $" + hex4(p.turn_dx) + ", $" + hex4(p.dy) + ", $" + hex4(p.start_dx) + ", $" + hex4(p.attr) + "\n";
  return s;
}

// One call of a routine reached by JSR from the machine, with X = `x`,
// Y = A = the slot and DP $82 = the slot: interpreted and as a body, which
// must agree, and with the carry and the overflow flag clear and set on
// entry, which these routines do not read; the machine takes the work RAM
// of the body run with both clear.
inline MachineOutcome run_call(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint16_t x) {
  m.clear_log();
  const auto at_entry = qel_test::entry_from(m.ram, [slot, x](CpuState& c) {
    c.x = x;
    c.y = c.a = slot;
    c.db = 0xB6;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
  const MachineOutcome o =
      qel_test::expect_same_whatever_the_entry_flags(h, entry, at_entry, {.call_kind = kCallKindJsr});
  m.ram = o.wram;
  return o;
}

class HoverTest : public DropBounceTest {
 protected:
  void SetUp() override {
    DropBounceTest::SetUp();
    h.place(qel_listing::boss_group1);
    h.place(qel_listing::boss_group5_place);
    h.place(qel_listing::boss_group5_fight);
    h.place(qel_listing::boss_group8);
    h.place(qel_listing::boss_group9);
    h.place(qel_listing::boss_group10);
    qel_test::place_stubs(h, stubs5());
    h.place(source5());
    qel_test::add_routines(h, kRows);
  }
  std::vector<Call> calls_without(const std::vector<uint16_t>& tags) const {
    std::vector<Call> out;
    for (const Call& c : m.log()) {
      bool drop = false;
      for (const uint16_t t : tags) drop = drop || c.tag == t;
      if (!drop) out.push_back(c);
    }
    return out;
  }
};

}  // namespace hover_test
