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
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace bbc_k2 {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::get;
using qel_test::put;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_carry.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.routines.inc"
};
#undef QEL_ROUTINE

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
// Y of the effect spawn and of the speed ramp. The log: a byte count at
// kLogCount, the words from kLogBase.
constexpr uint32_t kSurface = 0x7F7FF0, kFloor = 0x7F7FF2, kWall = 0x7F7FF4, kNoSlot = 0x7F7FF6,
                   kTemplate = 0x7F7FF8, kRampSlot = 0x7F7FFA,
                   kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;

// Slots: the two player characters, the keg, an actor that holds kegs.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kKeg = 0x0A, kCarrier = 0x0C;

struct Call {
  uint16_t tag, value, extra;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{" << c.tag << " " << c.value << " " << c.extra << "}" << std::dec;
}

inline std::string hex4(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += d[(v >> shift) & 15];
  return s;
}

// The stubs. A near-called stub in bank $BF is `JSL far; RTS`, a long one
// `JML far`; the far code logs, does its work and returns with RTL.
inline std::string stub_source() {
  std::string s = R"(
    org $C3:F000                  // the logger: A appended, A, X and P kept
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
  int n = 0;
  const auto stub = [&](uint32_t address, bool near_call, const std::string& extra) {
    ++n;
    const std::string at = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
    s += "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\n";
    s += near_call ? " JSL " + at + "; RTS\n" : " JML " + at + "\n";
    s += "org " + at + "\n PHA; LDA #$" + hex4(address) + "; JSL $C3:F000; PLA; JSL $C3:F000\n";
    s += " PHA; LDA $82; JSL $C3:F000; PLA\n" + extra + "\n RTL\n";
  };
  // The terrain finding of the test cells, on the current actor.
  const std::string terrain =
      " LDX $82; LDA $7F:7FF2; BEQ %nf; STZ $0EF1,X; LDA $12A5,X; ORA #$0001; STA $12A5,X\n"
      "%nf: LDA $7F:7FF4; BEQ %nw; STZ $0E89,X; STZ $0F25,X; LDA $12A5,X; ORA #$0002; STA $12A5,X\n"
      "%nw:";
  const auto with = [](std::string t, const std::string& k) {
    for (size_t p; (p = t.find('%')) != std::string::npos;) t.replace(p, 1, k);
    return t;
  };
  const std::string cycle =
      " LDX $82; LDA $12A5,X; AND #$00FF; XBA; STA $76\n"
      " LDA $12A5,X; AND #$00F0; LSR A; LSR A; LSR A; LSR A; ORA $76; STA $12A5,X\n";
  // Animation A + type - $22 on the current actor.
  stub(0xBE8044, false, " LDX $82; CLC; ADC $0D45,X; SEC; SBC #$0022; STA $10D1,X");
  // Player_SetAnimation: A into the character's requested animation, $68
  // more for the second character, started on the current actor.
  stub(0xBE80A4, false,
       " LDY $84; STA $16AD,Y; CPY #$0000; BEQ sa_lead; CLC; ADC #$0068\n"
       "sa_lead: LDX $82; STA $10D1,X");
  // The surface probe answers the test cell; X is not kept.
  stub(0x818000, false, " LDA $7F:7FF0; LDX #$00FE");
  stub(0xBFFB2B, true, "");
  stub(0xBFFB0D, true, "");
  // The loose keg's motion: gravity -$70 held at -$0800, the ageing of the
  // contact flags, the terrain finding.
  stub(0xBFCF1D, false,
       " LDX $82; LDA $0EF1,X; CLC; ADC #$FF90; BPL lm_keep; CMP #$F800; BCS lm_keep; LDA #$F800\n"
       "lm_keep: STA $0EF1,X\n" + cycle + with(terrain, "lm"));
  // The speed ramp: Y kept in kRampSlot.
  stub(0xBFB191, false, " TYA; STA $7F:7FFA");
  stub(0xBFA89A, true, cycle);
  stub(0xBFFB7F, true, with(terrain, "tb"));
  stub(0xBFA575, true, "");
  stub(0xBE80E1, false, "");
  // The numbered box: 8 pixels to either side of the current actor.
  stub(0xBBA4C8, false,
       " LDX $82; LDA $0B19,X; SEC; SBC #$0008; STA $A6; CLC; ADC #$0010; STA $AA; STX $B6");
  // The overlap test: the player under control (2, or 4 while
  // Game_CurrentPlayer is 2) touches when its class shares a bit with the
  // mask and its X lies in the box (edges inclusive); DP $88 := that slot.
  stub(0xBBA574, false,
       " LDY #$0002; LDX $056F; CPX #$0002; BNE ov_slot; LDY #$0004\n"
       "ov_slot: AND $11A1,Y; BEQ ov_miss\n"
       " LDA $0B19,Y; CMP $A6; BCC ov_miss; CMP $AA; BEQ ov_hit; BCS ov_miss\n"
       "ov_hit: STY $88; SEC; RTL\n"
       "ov_miss: CLC");
  // The effect spawn: Y kept in kTemplate; carry set while kNoSlot says so.
  stub(0xB5802F, false, " TYA; STA $7F:7FF8; LDA $7F:7FF6; CMP #$0001");
  s += R"(
    // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
    org $80:9B9C
    LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two
    LDY #$0002; RTL
pl_two: ASL A; TAY; RTL
  )";
  return s;
}

// Work RAM carried from run to run.
struct Machine : qel_test::WramMachine {
  std::vector<Call> log() const {
    std::vector<Call> out;
    const uint16_t n = get(ram, kLogCount - 0x7E0000);
    for (uint16_t i = 0; i + 6 <= n; i += 6) {
      const uint32_t at = kLogBase - 0x7E0000 + i;
      out.push_back({get(ram, at), get(ram, at + 2), get(ram, at + 4)});
    }
    return out;
  }
  std::vector<uint16_t> tags() const {
    std::vector<uint16_t> out;
    for (const Call& c : log()) out.push_back(c.tag);
    return out;
  }
  void clear_log() { set(kLogCount, 0); }
};

// The routines' callers enter them with DP $82 = the actor and the actor
// loop's data bank; X and Y as given (Y is the rider for the rider step).
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot, uint16_t x, uint16_t y) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, slot, x, y](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.x = x;
    c.y = y;
    c.a = 0x5A5A;
    c.db = 0xBF;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}

// One run of `entry` by JSR, with a fresh log: interpreted and as a body,
// which must agree; the machine takes the body run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint16_t y = 0) {
  m.clear_log();
  prepare(h, m, slot, slot, y);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsr});
  m.ram = o.wram;
  return o;
}

// Deadline cuts spread over a run: every 8 master clocks over the first 64
// (the entry) and some thirty more over the rest; each cut ends as the
// uncut run. Returns the distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, uint16_t y = 0) {
  m.clear_log();
  prepare(h, m, slot, slot, y);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsr});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsr);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 64 && o <= span; o += 8) offsets.push_back(o);
  for (uint64_t o = 64; o <= span + 16; o += span / 30 + 1) offsets.push_back(o);
  std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsr});
  std::vector<uint32_t> distinct;
  for (const uint32_t y2 : yields) {
    if (y2 != 0 && std::find(distinct.begin(), distinct.end(), y2 & 0xFFFFFF) == distinct.end()) {
      distinct.push_back(y2 & 0xFFFFFF);
    }
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class KegTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::buddies_barrels_cannons_keg_carry);
    h.place(qel_listing::buddies_barrels_cannons_keg_contacts);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
  }
  // Both player characters, the lead under control; a keg of `type` in
  // kKeg in `state`.
  void keg(uint16_t state, uint16_t type = 0x0022) {
    m.set(wram::Game_CurrentPlayer, 1);
    m.set_field(wram::Sprite_Type, kLead, 1);
    m.set_field(wram::Sprite_XPos, kLead, 0x0300);
    m.set_field(wram::Sprite_YPos, kLead, 0x0080);
    m.set_field(wram::Sprite_OamAttr, kLead, 0x3400);
    m.set_field(wram::Sprite_Var11A1, kLead, 0x0001);
    m.set_field(wram::Sprite_ContactFlags, kLead, 0x0101);
    m.set_field(wram::Sprite_Type, kSecond, 2);
    m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
    m.set_field(wram::Sprite_YPos, kSecond, 0x0060);
    m.set_field(wram::Sprite_OamAttr, kSecond, 0x3600);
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
  MachineOutcome call(uint32_t entry, uint16_t slot = kKeg, uint16_t y = 0) { return run_entry(h, m, entry, slot, y); }
};

}  // namespace bbc_k2
