// What the boss tests share: the body's and groups 1 and 2's listings with
// their bodies, a synthetic image with stubs for the routines the handlers
// call, scripted through a few work-RAM cells, and a log of the calls the
// stubs saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "game/boss/boss_body.bodies.h"
#include "game/boss/boss_group1.bodies.h"
#include "game/boss/boss_group2.bodies.h"
#include "game/boss/boss_body.image.h"
#include "game/boss/boss_group1.image.h"
#include "game/boss/boss_group2.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/entry_flags.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace boss_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kBossRoutines[] = {
#include "game/boss/boss_body.routine_rows.inc"
#include "game/boss/boss_group1.routine_rows.inc"
#include "game/boss/boss_group2.routine_rows.inc"
};

// Entries.
constexpr uint32_t kBody = 0xB6D922;
constexpr uint32_t kSetUp = 0xB6D94A, kWalking = 0xB6D95B, kFixed = 0xB6D9F0, kFiltered = 0xB6D9FF,
                   kBlink = 0xB6DA26, kTargetSpeed = 0xB6DAF0;
constexpr uint32_t kLeanOnly = 0xB6DAFD, kStanding = 0xB6DB04, kAirborne = 0xB6DB14, kLogic = 0xB6DB36,
                   kFacing = 0xB6DBE7, kLean = 0xB6FB74;

// The marks the stubs log (the callee's address in its bank).
constexpr uint16_t kMove = 0xF175, kAdvance = 0x80E1, kStart = 0x80AF, kHitTest = 0xC6C9, kTouch = 0xC766,
                   kStompTouch = 0xC703, kOffScreen = 0xF421, kPlayerSlot = 0x9B9C, kSound = 0xFB09;

// The boss's fields as these groups use them.
constexpr uint16_t kTimer = wram::Sprite_Var0EBD, kSavedPose = wram::Sprite_Var0F59, kMask = wram::Sprite_Var11A1,
                   kHitMark = wram::Sprite_Var109D, kDeliverer = wram::Sprite_Var15C9,
                   kReference = wram::Sprite_Var1375, kRefSlot = wram::Sprite_Var14F9,
                   kRoutine = wram::Sprite_Var152D, kWalkSpeed = wram::Sprite_Var145D;

constexpr uint16_t kBoss = 0x0C;    // the boss's slot offset in these tests
constexpr uint16_t kPlayer = 0x02;  // the player character's
constexpr uint16_t kFacingLeft = 0x4000;

// Cells that script the stubs:
// - kScriptYSpeed: the Y speed the movement routine leaves when
//   kScriptSetsY is not 0; kScriptContact: the contact flags it leaves;
// - kScriptPose: a pose the animation step sets when not 0;
// - kScriptTouch: the slot offset of the player character the touch tests
//   find and hurt (2 or 4), 0 for none;
// - kScriptDefeatAt: not 0 = the hit animation $0195 stands for a script
//   that counts its starts in kScriptHits and at that count stores state 3.
constexpr uint16_t kScriptYSpeed = 0x1F80, kScriptSetsY = 0x1F82, kScriptContact = 0x1F84, kScriptPose = 0x1F86,
                   kScriptTouch = 0x1F8A, kScriptDefeatAt = 0x1F8C, kScriptHits = 0x1F8E;

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot = kBoss) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  set16(static_cast<uint16_t>(base + slot), value);
}

// The stubs' log as one stream: each call's mark, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// Both touch tests: the script's answer in DP $88, X and the carry.
inline std::string touch_work() {
  return R"(touch: LDA $1F8A; BEQ tc_no
     STA $88; TAX
     LDA #$0001; STA $1595,X
     LDX #$0000; SEC; RTS
tc_no: LDX #$5555; CLC; RTS)";
}

// The stubs, as the handlers see these routines:
// - the movement routine ($BF:F175) logs (mark, A), Y := DP $82, X := 2A;
//   routine $0064 moves the actor 4 pixels left; any other steps the X
//   speed to the target, moves X by the whole pixels of the speed, then
//   leaves the scripted Y speed and contact flags;
// - the animation step logs its mark, X := DP $82, and sets the scripted
//   pose; the animation start logs (mark, A), stores A as the animation and
//   counts the hit animation as kScriptDefeatAt says;
// - the hit-consume test logs (mark, event): event 0 carry clear, 1 and $20
//   cleared with carry set, anything else cleared with carry clear;
// - both touch tests log their mark; when the script names a player, DP
//   $88 := that player's slot, its Sprite_HitEvent := 1, X := 0 (the
//   contact effect's spawn) and carry set; otherwise X := $5555 and carry
//   clear;
// - the removal logs its mark and frees the boss's slot (Sprite_Type := 0)
//   when its X minus Camera_X is below -64 or from 320 on;
// - the player's slot (Y := 2 x $056F when that is 1 or 2, else 2) logs
//   its mark; the sound effect logs (mark, A).
// What a stub does not return is left spoiled (A, the carry, and X or Y
// where the work does not set them).
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using qel_test::kSpoilA, qel_test::kSpoilX, qel_test::kSpoilY, qel_test::kSetCarry;
  const qel_test::Logged kA = qel_test::kLogA;
  return {
      Stub{.at = 0xBFF175, .logs = {kA},
           .work = R"( LDY $82; CMP #$0064; BEQ mv_fixed; ASL A; TAX
     LDA $0F25,Y; STA $0E89,Y
     XBA; AND #$00FF; CMP #$0080; BCC mv_pos; ORA #$FF00
mv_pos: CLC; ADC $0B19,Y; STA $0B19,Y
     LDA $1F82; BEQ mv_keep_y; LDA $1F80; STA $0EF1,Y
mv_keep_y: LDA $1F84; STA $12A5,Y
     BRA done
mv_fixed: ASL A; TAX
     LDA $0B19,Y; SEC; SBC #$0004; STA $0B19,Y)",
           // "Registers and flags come back as the routine leaves them; the
           // callers reload X from DP $82 afterwards."
           .spoils = kSpoilA | kSpoilX | kSpoilY | kSetCarry},
      // The animation step "returns with X = the actor's slot offset" and, when
      // it resumes the script, "sets the data bank to $BE".
      Stub{.at = 0xBE80E1, .work = " LDX $82; LDA $1F86; BEQ adv_done; STA $0D11,X\nadv_done: PEA $BEBE; PLB; PLB",
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      Stub{.at = 0xBE80AF, .logs = {kA},
           .work = R"( LDX $82; STA $10D1,X
     CMP #$0195; BNE as_done
     LDA $1F8C; BEQ as_done
     INC $1F8E; CMP $1F8E; BNE as_done
     LDA #$0003; STA $1029,X
as_done: PEA $BEBE; PLB; PLB)",  // "Sets the data bank to $BE"; X = the actor
           .spoils = kSpoilA | kSpoilY | kSetCarry},
      // The test answers in the carry.
      Stub{.at = 0xBFC6C9, .logs = {qel_test::log_field(wram::Sprite_HitEvent)},
           .work = R"( LDX $82; LDA $1595,X; BEQ ht_no
     STZ $1595,X
     CMP #$0001; BEQ ht_yes
     CMP #$0020; BEQ ht_yes
ht_no: CLC; BRA done
ht_yes: SEC)",
           .spoils = kSpoilA | kSpoilY},
      Stub{.at = 0xBFC766, .work = " JSR touch; BRA done\n" + touch_work(), .spoils = kSpoilA | kSpoilY},
      Stub{.at = 0xBFC703, .work = " JSR touch; BRA done\n" + touch_work(), .spoils = kSpoilA | kSpoilY},
      // The release after the window test: outside (carry set) when X -
      // Camera_X + $40 is $180 or more (unsigned), where it clears the type.
      qel_test::window_release_stub(0xBDF421, " LDA $0B19,X; SEC; SBC $088B; CLC; ADC #$0040; CMP #$0180",
                                    " STZ $0D45,X"),
      // The player's slot touches only A and Y (camera/player_slot.lst): X kept.
      Stub{.at = 0x809B9C,
           .work = R"( LDY #$0002; LDA $056F; BEQ done; CMP #$0003; BPL done
     ASL A; TAY)",
           .spoils = kSpoilA | kSetCarry},
      // The sound entries keep X and Y ("X and Y hold their values from
      // entry"); "DP $F5-$F6 hold the effect number".
      Stub{.at = 0xBFFB09, .logs = {kA}, .work = qel_test::kSoundStartWork, .spoils = kSpoilA | kSetCarry},
  };
}

// The state table at $B6:D92C from fifteen words.
inline std::string state_table_source(const uint16_t (&words)[15]) {
  std::ostringstream s;
  s << std::hex << "org $B6:D92C\n";
  for (const uint16_t w : words) s << "dw $" << w << "\n";
  return s.str();
}

// The common start of a boss frame: the boss in DP $82, its type, the
// player character in slot 2 and the stubs' script cleared.
inline void boss_world() {
  for (uint16_t at = kScriptYSpeed; at <= kScriptHits; at += 2) set16(at, 0);
  set16(wram::Sprite_CurrentSlot, kBoss);
  set_field(wram::Sprite_Type, kBoss, 0x70);
  set_field(wram::Sprite_Type, kPlayer, 0x01);
}

class BossTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::boss_body, &qel_listing::boss_group1, &qel_listing::boss_group2},
                             kBossRoutines);
    qel_test::place_stubs(h, stubs());
  }
};

// Deadlines all through a run (about 100 of them): each cut run ends as the
// whole interpreted run. Returns the distinct addresses the cut runs first
// yielded at.
inline std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry, uint8_t call_kind) {
  return qel_test::cut_all_through(h, entry, {.cuts = 100}, {.call_kind = call_kind});
}
using qel_test::has;

// ---- the machine carried from frame to frame --------------------------------------

// Work RAM as the frames leave it; its log gathers the calls of every frame
// until a test clears it.
struct Machine : qel_test::GameMachine {
  uint16_t field(uint16_t base, uint16_t slot = kBoss) const { return WramMachine::field(base, slot); }
  std::vector<uint16_t> log() const { return log_words(); }
};

// One frame of `entry` from the machine, entered by JSL with Y = DP $82 and
// A = X = `xa`; interpreted and as bodies, which must agree, and with the
// carry and the overflow flag clear and set on entry alike (the handlers
// read neither); the machine takes the work RAM of the body run with both
// clear.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t xa = 0) {
  const uint16_t slot = m(wram::Sprite_CurrentSlot);
  const auto at_entry = qel_test::entry_from(m.ram, [slot, xa](CpuState& c) {
    c.y = slot;
    c.x = xa;
    c.a = xa;
  });
  const MachineOutcome o =
      qel_test::expect_same_whatever_the_entry_flags(h, entry, at_entry, {.call_kind = kCallKindJsl});
  m.ram = o.wram;
  return o;
}

}  // namespace boss_test
