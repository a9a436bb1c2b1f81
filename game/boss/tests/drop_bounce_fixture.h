// What the tests of the dropping boss (group 3) and the bouncing actor
// (group 6) share: their listings with the bodies, a synthetic image with
// the groups' sub-state tables and stubs for every callee of other families
// (spawns, sounds, shake, movement, touch test, animation step, velocity
// step, despawn, despawn-window test, the active player's slot), a call log
// the stubs append to, and a frame driver that runs one frame of an actor
// interpreted and as bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/boss/boss_group3.bodies.h"
#include "game/boss/boss_group6.bodies.h"
#include "game/boss/boss_group3.image.h"
#include "game/boss/boss_group6.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/wram_machine.h"
#include "testsupport/test_env.h"

namespace drop_bounce_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/boss/boss_group3.routines.inc"
#include "game/boss/boss_group6.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kGroup3 = 0xB6DBFC, kGroup6 = 0xB6E6B6, kPair = 0xB6DE12;

// Log tags: the low word of the callee's address. Each entry is three
// words: the tag, then A (Y for a spawn: the template) and DP $82 (for a
// spawn: the attribute word of the actor in DP $82 at the call).
constexpr uint16_t kTagShake = 0x96FA, kTagSpawnLow = 0x804C, kTagSpawnPlain = 0x8000, kTagSpawnHigh = 0x801C,
                   kTagSfxAlt = 0xFAF6, kTagSfx = 0xFB09, kTagMove = 0xF175, kTagTouch = 0xC6EE,
                   kTagAnim = 0x80E1, kTagWindow = 0xF421, kTagDespawn = 0xF476;

// Test cells: the despawn-window test frees the actor while kOutside is not
// 0. The log: a byte count at kLogCount, the words from kLogBase (bank $7F).
constexpr uint32_t kOutside = 0x7F7FF2, kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;

// The movement stub's floor: routine $70 applies gravity $0040, moves by the
// whole pixels of the Y speed and, at or below this height, stands the actor
// on it with speed 0 and contact bit 0 (else the contact word is 0).
// Routine $6D only moves.
constexpr uint16_t kFloor = 0x0080;

// A spawn stub gives the new actor Sprite_Type := the template address (so
// that the tests see which template a slot came from), target speed $0180
// and attribute word $0123.
constexpr uint16_t kSpawnTargetSpeed = 0x0180, kSpawnAttr = 0x0123;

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

inline std::string stub_source() {
  std::string s = R"(
    org $C3:F000                  // the logger: A appended, A, X and P kept
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
  // A logging stub: the tag, A and DP $82, then `extra`, then RTL.
  const auto logging = [&](uint32_t address, int n, const std::string& extra) {
    const std::string at = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
    s += "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\n JML " + at + "\n";
    s += "org " + at + "\n PHA; LDA #$" + hex4(address) + "; JSL $C3:F000; PLA; JSL $C3:F000\n";
    s += " PHA; LDA $82; JSL $C3:F000; PLA\n" + extra + "\n RTL\n";
  };
  // A spawn stub: the tag, Y and the current actor's attribute word, then
  // the first free slot of [lo, hi] gets the template as its type.
  const auto spawn = [&](uint32_t address, int n, uint16_t lo, uint16_t hi) {
    const std::string at = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
    const std::string k = std::to_string(n);
    s += "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\n JML " + at + "\n";
    s += "org " + at + "\n LDA #$" + hex4(address) + "; JSL $C3:F000; TYA; JSL $C3:F000\n";
    s += " LDX $82; LDA $0C69,X; JSL $C3:F000\n LDX #$" + hex4(lo) + "\n";
    s += "find" + k + ": LDA $0D45,X; BEQ found" + k + "\n INX; INX; CPX #$" + hex4(hi + 2u) + "; BCC find" + k + "\n";
    s += " STZ $86; LDA #$0000; SEC; RTL\n";
    s += "found" + k + ": TYA; STA $0D45,X; STX $86\n LDA #$" + hex4(kSpawnTargetSpeed) + "; STA $0F25,X\n";
    s += " LDA #$" + hex4(kSpawnAttr) + "; STA $0C69,X\n";
    s += " PEA $B5B5; PLB; PLB; LDX #$0000; LDA #$0000; CLC; RTL\n";
  };
  logging(0xBE96FA, 1, "");
  spawn(0xB5804C, 2, 0x02, 0x1C);
  spawn(0xB58000, 3, 0x02, 0x1C);
  spawn(0xB5801C, 4, 0x1E, 0x32);
  logging(0xBFFAF6, 5, "");
  logging(0xBFFB09, 6, "");
  logging(0xBFF175, 7,
          " PHA; LDY $82; CMP #$0070; BNE mv_move\n"
          " LDA $0EF1,Y; SEC; SBC #$0040; STA $0EF1,Y\n"
          "mv_move: LDA $0EF1,Y; XBA; AND #$00FF; BIT #$0080; BEQ mv_add; ORA #$FF00\n"
          "mv_add: CLC; ADC $0BC1,Y; STA $0BC1,Y\n"
          " PLA; CMP #$0070; BNE mv_end\n"
          " LDA #$0000; STA $12A5,Y\n"
          " LDA $0BC1,Y; CMP #$" + hex4(kFloor + 1u) + "; BCS mv_end\n"
          " LDA #$" + hex4(kFloor) + "; STA $0BC1,Y; LDA #$0000; STA $0EF1,Y; LDA #$0001; STA $12A5,Y\n"
          "mv_end: LDX $82");
  logging(0xBFC6EE, 8, " LDX #$7777; CLC");
  logging(0xBE80E1, 9, " LDX $82");
  logging(0xBDF421, 10, " LDA $7F:7FF2; BEQ win_in; LDX $82; STZ $0D45,X\nwin_in: LDX $82");
  logging(0xBDF476, 11, " LDX $82; STZ $0D45,X");
  s += R"(
    // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
    org $80:9B9C
    LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two
    LDY #$0002; RTL
pl_two: ASL A; TAY; RTL

    // The velocity step: whole pixels of both speeds; X := DP $82, Y kept.
    org $B6:9390
    LDX $82
    LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ av_y; ORA #$FF00
av_y: CLC; ADC $0BC1,X; STA $0BC1,X
    LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ av_x; ORA #$FF00
av_x: CLC; ADC $0B19,X; STA $0B19,X
    RTS

    // The sub-state tables, in the order the handlers' own writes imply.
    org $B6:DC04
    dw $DC14, $DC2D, $DC58, $DC82, $DC92, $DCFE, $DD90, $DDC6
    org $B6:E6D8
    dw $E6DC, $E75C
  )";
  return s;
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

// Work RAM as the frames leave it (bank $7F offsets + $10000).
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
  void clear_log() { put(ram, kLogCount - 0x7E0000, 0); }
};

// The state the boss body hands a handler: Y = the slot, A = X = the top
// state x 2, DP $82 = the slot, the actor loop's data bank.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) {
  const std::vector<uint8_t> start = m.ram;
  h.on_start([start, slot](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.y = slot;
    c.x = c.a = static_cast<uint16_t>(get(start, wram::Sprite_State + slot) * 2);
    c.db = 0xBF;
    g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
    g_ram[wram::Sprite_CurrentSlot + 1] = 0;
  });
}

// One frame of the actor in `slot` through `entry`, with a fresh log:
// interpreted and as bodies, which must agree; the machine takes the body
// run's work RAM.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  m.ram = o.wram;
  return o;
}

// Deadline cuts all through the frame (about 120 of them): each cut ends as
// the uncut run; returns the distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsl);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o <= span + 16; o += span / 120 + 1) offsets.push_back(o);
  std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) distinct.push_back(y & 0xFFFFFF);
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class DropBounceTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::boss_group3);
    h.place(qel_listing::boss_group6);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
  }
};

}  // namespace drop_bounce_test
