// What the tests of the type mains, the barrel letters and the buddy crate
// share: their listings' rows, a synthetic image with stubs at the guest
// addresses of every callee of other subsystems (animation start and step,
// sound, contact-flag ageing, both terrain collisions, hitbox, overlap test,
// keep-alive check, despawns, the active player's slot), a call log the
// stubs append to, logging stand-ins for state routines that are not built
// here, and a frame driver that runs one frame of an actor interpreted and
// through the bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_letters.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_crate.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_letters.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_crate.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/wram_machine.h"
#include "testsupport/test_env.h"

namespace bbc_a_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kDispatchRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_state_dispatch.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.routines.inc"
};
inline const qel_test::RoutineRow kLetterRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_barrel_letters.routines.inc"
};
inline const qel_test::RoutineRow kCrateRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_crate.routines.inc"
};
#undef QEL_ROUTINE

// Entries.
constexpr uint32_t kType08Main = 0xBFC8C7, kLettersMain = 0xBFC9A2, kBuddyMain = 0xBFCABF, kKegMain = 0xBFCE93,
                   kCannonMain = 0xBFE342, kCrateMain = 0xBFD368;
constexpr uint32_t kCrateHit = 0xBFD37B, kCrateResting = 0xBFD39F, kCrateAnimOnly = 0xBFD3B0,
                   kCrateAnimGone = 0xBFD3B5, kCrateMoving = 0xBFD3BE, kCrateWindow = 0xBFD3F3,
                   kCrateLanding = 0xBFD42B;

// Log tags: the low word of the callee's address. Each entry is four words:
// the tag, then A, X and Y at the call.
constexpr uint16_t kTagAnimStart = 0x80AF, kTagAnim = 0x80E1, kTagSfx = 0xFB0D, kTagAgeFlags = 0xA89A,
                   kTagTerrainB = 0xFB7F, kTagTerrainA = 0xACDA, kTagHitbox = 0xA4D5, kTagOverlap = 0xA574,
                   kTagKeepAlive = 0xF4DF, kTagGone = 0xF427, kTagDespawn = 0xF476;

// Test cells (bank $7F): the overlap stub returns carry set while kTouch is
// not 0; the keep-alive and gone stubs free the actor while kOutside is not
// 0. The log: a byte count at kLogCount, the words from kLogBase.
constexpr uint32_t kTouch = 0x7F7FF0, kOutside = 0x7F7FF2, kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;

// The animation stubs: Anim_Start stores A as Sprite_Animation; Anim_Advance
// adds 1 to the pose word. For the crate's break animation $0112 the test's
// script releases the buddy on its first step: a type-9 actor in the slot
// kReleasedSlot at the crate's position, when that slot is free.
constexpr uint16_t kBreakAnimation = 0x0112, kReleasedSlot = 0x1C;

struct Call {
  uint16_t tag, a, x, y;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << std::hex << "{$" << c.tag << " A=" << c.a << " X=" << c.x << " Y=" << c.y << "}" << std::dec;
}

inline std::string hex4(uint32_t v) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += d[(v >> shift) & 15];
  return s;
}
inline std::string hex2(uint32_t v) { return hex4(v).substr(2); }

// Appends the entry (tag, A, X, Y) to the log; A, X, Y and P are kept.
inline std::string log_entry(uint16_t tag) {
  return " PHA; LDA #$" + hex4(tag) + "; JSL $C3:F000; PLA; JSL $C3:F000\n" +
         " PHA; TXA; JSL $C3:F000; TYA; JSL $C3:F000; PLA\n";
}

inline std::string stub_source() {
  std::string s = R"(
    org $C3:F000                  // the logger: A appended, A, X and P kept
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
  // A long-call stub: a jump from the callee's address to $C3:n00, which
  // logs and runs `extra`, then RTL.
  const auto far = [&](uint32_t address, int n, const std::string& extra) {
    const std::string at = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
    s += "org $" + hex2(address >> 16) + ":" + hex4(address) + "\n JML " + at + "\n";
    s += "org " + at + "\n" + log_entry(static_cast<uint16_t>(address)) + extra + "\n RTL\n";
  };
  // A near-call stub in bank $BF: logs, then RTS.
  const auto near = [&](uint16_t address) {
    s += "org $BF:" + hex4(address) + "\n" + log_entry(address) + " RTS\n";
  };
  far(0xBE80AF, 1, " PHX; LDX $82; STA $10D1,X; PLX");
  const auto released = [](uint16_t base) { return "$" + hex4(base + kReleasedSlot); };
  far(0xBE80E1, 2,
      " PHA; PHX; LDX $82; INC $0D11,X\n"
      " LDA $10D1,X; CMP #$" + hex4(kBreakAnimation) + "; BNE an_done\n"
      " LDA " + released(0x0D45) + "; BNE an_done\n"
      " LDA #$0009; STA " + released(0x0D45) + "\n"
      " LDA $0B19,X; STA " + released(0x0B19) + "\n"
      " LDA $0BC1,X; STA " + released(0x0BC1) + "\n"
      "an_done: PLX; PLA");
  far(0xBBA4D5, 3, "");
  far(0xBBA574, 4, " PHA; LDA $7F:7FF0; BEQ ov_none; PLA; SEC; RTL\nov_none: PLA; CLC");
  far(0xBDF4DF, 5, " PHA; LDA $7F:7FF2; BEQ ka_in; PHX; LDX $82; STZ $0D45,X; PLX\nka_in: PLA; CLC");
  far(0xBDF427, 6, " PHA; LDA $7F:7FF2; BEQ go_in; PHX; LDX $82; STZ $0D45,X; PLX\ngo_in: PLA");
  far(0xBDF476, 7, " PHX; LDX $82; STZ $0D45,X; STZ $15FD,X; PLX");
  near(0xFB0D);
  near(0xA89A);
  near(0xFB7F);
  near(0xACDA);
  s += R"(
    // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
    org $80:9B9C
    LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two
    LDY #$0002; RTL
pl_two: ASL A; TAY; RTL
  )";
  return s;
}

// A stand-in for a state routine that is not built here: at $BF:`at` a jump
// to bank $C1 (at 16 x the low 12 bits of `at`, so that stand-ins for
// routines a few bytes apart do not meet), which logs (at, A, X, Y) and
// returns by RTL as a state routine does.
inline std::string state_stub(uint16_t at) {
  const std::string body = "$C1:" + hex4(static_cast<uint32_t>(at & 0x0FFF) << 4);
  return "org $BF:" + hex4(at) + "\n JML " + body + "\norg " + body + "\n" + log_entry(at) + " RTL\n";
}

inline std::string table_source(uint16_t at, const std::vector<uint16_t>& words) {
  std::string s = "org $BF:" + hex4(at) + "\n";
  for (const uint16_t w : words) s += " dw $" + hex4(w) + "\n";
  return s;
}

// ---- the machine carried from frame to frame -------------------------------------

using qel_test::get;
using qel_test::put;

struct Machine : qel_test::WramMachine {
  std::vector<Call> log() const {
    std::vector<Call> out;
    const uint16_t n = get(ram, kLogCount & 0x1FFFF);
    for (uint16_t i = 0; i + 8 <= n; i += 8) {
      const uint32_t at = (kLogBase & 0x1FFFF) + i;
      out.push_back({get(ram, at), get(ram, at + 2), get(ram, at + 4), get(ram, at + 6)});
    }
    return out;
  }
  std::vector<uint16_t> tags() const {
    std::vector<uint16_t> t;
    for (const Call& c : log()) t.push_back(c.tag);
    return t;
  }
  void clear_log() { put(ram, kLogCount & 0x1FFFF, 0); }
};

// The actor loop's view at a type main's entry: DP $82 = the slot, X = the
// slot's type x 4 (the type jump's index), A stale, the actor loop's data
// bank.
inline void prepare(DiffHarness& h, const Machine& m, uint16_t slot) {
  std::vector<uint8_t> start = m.ram;
  put(start, wram::Sprite_CurrentSlot, slot);
  h.on_start([start, slot](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.x = static_cast<uint16_t>(get(start, wram::Sprite_Type + slot) << 2);
    c.a = 0x5A5A;
    c.y = 0x0A0A;
    c.db = 0x80;
  });
}

// One frame of the actor in `slot` from the main (or routine) at `entry`,
// entered by a long call: interpreted and through the bodies from the same
// machine, which must agree; the machine goes on from the bodies' outcome.
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot, bool body_runs = true) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl}, body_runs);
  m.ram = o.wram;
  return o;
}

// Deadline cuts all through a frame (dense over its first 400 master clocks,
// where the main hands over to its state routine and that one's first call
// begins, then about 120 more): each cut ends as the uncut run; returns the
// distinct addresses the body first yielded at.
inline std::vector<uint32_t> cut_frame(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kCallKindJsl);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 400; o += 6) offsets.push_back(o);
  for (uint64_t o = 400; o <= span + 16; o += span / 120 + 1) offsets.push_back(o);
  std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
      distinct.push_back(y & 0xFFFFFF);
    }
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace bbc_a_test
