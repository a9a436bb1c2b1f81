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
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace boss_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::word;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kBossRoutines[] = {
#include "game/boss/boss_body.routines.inc"
#include "game/boss/boss_group1.routines.inc"
#include "game/boss/boss_group2.routines.inc"
};
#undef QEL_ROUTINE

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

// The stubs' log: a count of bytes at $1F00, the words from $1F02.
constexpr uint16_t kLogCount = 0x1F00, kLog = 0x1F02;
// Cells that script the stubs:
// - kScriptYSpeed: the Y speed the movement routine leaves when
//   kScriptSetsY is not 0; kScriptContact: the contact flags it leaves;
// - kScriptPose: a pose the animation step sets when not 0;
// - kScriptTouch: not 0 = the touch tests find the player and hurt it;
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

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < word(o, kLogCount); i += 2) out.push_back(word(o, static_cast<uint16_t>(kLog + i)));
  return out;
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
//   cleared with carry set, anything else cleared with carry clear; X kept;
// - both touch tests log their mark; when the script says so, DP $88 := the
//   player, the player's Sprite_HitEvent := 1, X := 0 (the contact effect's
//   spawn) and carry set; otherwise X := $5555 and carry clear;
// - the removal logs its mark and frees the boss's slot (Sprite_Type := 0)
//   when its X minus Camera_X is below -64 or from 320 on;
// - the player's slot (Y := 2 x $056F when that is 1 or 2, else 2) logs
//   its mark; the sound effect logs (mark, A).
inline std::string stub_source() {
  return R"(
    org $C0:0200                 // the logger: the word in A, flags and registers kept
log: PHP; PHX; PHA
     LDA $7E:1F00; TAX
     PLA; STA $7E:1F02,X; PHA
     TXA; INC A; INC A; STA $7E:1F00
     PLA; PLX; PLP; RTL

    org $BF:F175
     PHA; LDA #$F175; JSL $C0:0200; PLA; JSL $C0:0200
     LDY $82; CMP #$0064; BEQ mv_fixed; ASL A; TAX
     LDA $0F25,Y; STA $0E89,Y
     XBA; AND #$00FF; CMP #$0080; BCC mv_pos; ORA #$FF00
mv_pos: CLC; ADC $0B19,Y; STA $0B19,Y
     LDA $1F82; BEQ mv_keep_y; LDA $1F80; STA $0EF1,Y
mv_keep_y: LDA $1F84; STA $12A5,Y
     RTL
mv_fixed: ASL A; TAX
     LDA $0B19,Y; SEC; SBC #$0004; STA $0B19,Y; RTL

    org $BE:80E1
     LDA #$80E1; JSL $C0:0200
     LDX $82
     LDA $1F86; BEQ adv_done; STA $0D11,X
adv_done: RTL

    org $BE:80AF
     PHA; LDA #$80AF; JSL $C0:0200; PLA; JSL $C0:0200
     LDX $82; STA $10D1,X
     CMP #$0195; BNE as_done
     LDA $1F8C; BEQ as_done
     INC $1F8E; CMP $1F8E; BNE as_done
     LDA #$0003; STA $1029,X
as_done: RTL

    org $BF:C6C9
     LDA #$C6C9; JSL $C0:0200
     LDX $82; LDA $1595,X; JSL $C0:0200; BEQ ht_no
     STZ $1595,X
     CMP #$0001; BEQ ht_yes
     CMP #$0020; BEQ ht_yes
ht_no: CLC; RTL
ht_yes: SEC; RTL

    org $BF:C766
     LDA #$C766; JSL $C0:0200; BRA touch
    org $BF:C703
     LDA #$C703; JSL $C0:0200
touch: LDA $1F8A; BEQ tc_no
     LDA #$0002; STA $88
     LDA #$0001; STA $1597
     LDX #$0000; SEC; RTL
tc_no: LDX #$5555; CLC; RTL

    org $BD:F421
     LDA #$F421; JSL $C0:0200
     LDX $82; LDA $0B19,X; SEC; SBC $088B; CLC; ADC #$0040
     CMP #$0180; BCC os_in
     STZ $0D45,X
os_in: RTL

    org $80:9B9C
     LDA #$9B9C; JSL $C0:0200
     LDA $056F; CMP #$0001; BEQ ps_turn; CMP #$0002; BEQ ps_turn
     LDY #$0002; RTL
ps_turn: ASL A; TAY; RTL

    org $BF:FB09
     PHA; LDA #$FB09; JSL $C0:0200; PLA; JSL $C0:0200
     RTL
  )";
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
  set16(wram::Sprite_CurrentSlot, kBoss);
  set_field(wram::Sprite_Type, kBoss, 0x70);
  set_field(wram::Sprite_Type, kPlayer, 0x01);
}

class BossTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::boss_body);
    h.place(qel_listing::boss_group1);
    h.place(qel_listing::boss_group2);
    h.place(stub_source());
    qel_test::add_routines(h, kBossRoutines);
  }
};

// Deadlines all through a run (about 100 of them): each cut run ends as the
// whole interpreted run. Returns the distinct addresses the cut runs first
// yielded at.
inline std::vector<uint32_t> cut_all_through(DiffHarness& h, uint32_t entry, uint8_t call_kind) {
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = call_kind});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, call_kind);
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at < span + 16; at += span / 100 + 1) offsets.push_back(at);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = call_kind});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y) == distinct.end()) distinct.push_back(y);
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// ---- the machine carried from frame to frame --------------------------------------

// Work RAM as the frames leave it.
class Machine {
 public:
  Machine() : ram(kWramSize, 0) {}
  std::vector<uint8_t> ram;
  uint16_t operator()(uint16_t a) const { return static_cast<uint16_t>(ram[a] | ram[a + 1] << 8); }
  void set(uint16_t a, uint16_t v) {
    ram[a] = static_cast<uint8_t>(v);
    ram[a + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint16_t field(uint16_t base, uint16_t slot = kBoss) const { return (*this)(static_cast<uint16_t>(base + slot)); }
  void set_field(uint16_t base, uint16_t slot, uint16_t v) { set(static_cast<uint16_t>(base + slot), v); }
  std::vector<uint16_t> log() const {
    std::vector<uint16_t> out;
    for (uint16_t i = 0; i < (*this)(kLogCount); i += 2) out.push_back((*this)(static_cast<uint16_t>(kLog + i)));
    return out;
  }
  void clear_log() { set(kLogCount, 0); }
};

// One frame of `entry` from the machine, entered by JSL with Y = DP $82 and
// A = X = `xa`; interpreted and as bodies, which must agree; the machine
// takes the body run's work RAM.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t xa = 0) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, xa](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.y = static_cast<uint16_t>(start[wram::Sprite_CurrentSlot] | start[wram::Sprite_CurrentSlot + 1] << 8);
    c.x = xa;
    c.a = xa;
  });
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  m.ram = o.wram;
  return o;
}

}  // namespace boss_test
