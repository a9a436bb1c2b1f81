// What the animal buddy's tests share: its state, helper and mount
// listings with their bodies, a synthetic image with the buddy's state
// table, the vertical-speed table and stubs for every callee of other
// families (each appends to a call log), a frame driver that runs a state
// routine interpreted and as bodies from the same machine (which must
// agree), and a model of the buddy's frame written from the stated steps
// and the stubs' behaviour, whose work RAM and call log the machine must
// match.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_helpers.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_mount.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_helpers.image.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_mount.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/wram_machine.h"
#include "testsupport/test_env.h"

namespace bbc_b {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kTypeMainRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_buddy_dispatch.routines.inc"
};
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_helpers.routines.inc"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_horno_mount.routines.inc"
};
#undef QEL_ROUTINE

// The state routines by state number, as the type main's table at
// $BF:CACA names them.
constexpr uint32_t kStateTable = 0xBFCACA;
constexpr uint32_t kStates[8] = {0xBFCB0C, 0xBFCB18, 0xBFCB2A, 0xBFCB5D, 0xBFCB88, 0xBFCB9A, 0xBFCB9B, 0xBFCBDC};
// Helpers and the riderless tail.
constexpr uint32_t kRiderStep = 0xBFC8CB, kRiderlessEvents = 0xBFC906, kRiddenEvents = 0xBFC927,
                   kPendingAttr = 0xBFCAA0, kRange = 0xBFCADA, kTail = 0xBFCAFA, kAnimTail = 0xBFCB07,
                   kReturn = 0xBFCB0B, kCountdown = 0xBFCBF9, kMountTest = 0xBFCC24;

// The vertical-speed bytes at $BF:CC14 (the high bytes of the Y speeds).
constexpr uint8_t kBobBytes[16] = {0x02, 0x01, 0x00, 0xFF, 0xFE, 0x03, 0xFD, 0x04,
                                   0xFC, 0x05, 0xFB, 0x06, 0xFA, 0x07, 0xF9, 0x7F};

// Log tags: the low word of the callee's address. Each entry holds the
// tag, A and DP $82 at the call.
constexpr uint16_t kTagDespawn = 0xF476, kTagGravity = 0xB12B, kTagSpeedStep = 0xB18C,
                   kTagCycle = 0xA89A, kTagTerrainB = 0xFB7F, kTagTerrainA = 0xACDA, kTagAnimStart = 0x8086,
                   kTagAnim = 0x80E1, kTagRideAnim = 0x8092, kTagHitbox = 0xA4D5, kTagOverlap = 0xA574,
                   kTagWindow = 0xF7D0;

// Test cells (bank $7F): while kWall is not 0 the terrain stubs stop the
// actor at a wall; while kOutside is not 0 the camera-window test answers
// "outside". The log: a byte count at kLogCount, the words from kLogBase.
constexpr uint32_t kWall = 0x7F7FF0, kOutside = 0x7F7FF2, kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;
constexpr uint32_t kWallCell = kWall - 0x7E0000, kOutsideCell = kOutside - 0x7E0000;

// Slots: the two player characters and the buddy.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kBuddy = 0x0A;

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
// `JML far`; the far code logs and does the stated work that the buddy's
// routines rely on, then returns with RTL.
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
  // Both terrain stubs: whole pixels of both speeds; at a wall (kWall) the
  // X speeds are zeroed and bit 1 ORed into the contact flags.
  const std::string terrain = std::string(" LDX $82\n") +
                              " LDA $0E89,X; XBA; AND #$00FF; BIT #$0080; BEQ tx%; ORA #$FF00\n"
                              "tx%: CLC; ADC $0B19,X; STA $0B19,X\n"
                              " LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ ty%; ORA #$FF00\n"
                              "ty%: CLC; ADC $0BC1,X; STA $0BC1,X\n"
                              " LDA $7F:7FF0; BEQ tw%\n"
                              " STZ $0E89,X; STZ $0F25,X; LDA $12A5,X; ORA #$0002; STA $12A5,X\n"
                              "tw%:";
  const auto with = [](std::string t, const std::string& k) {
    for (size_t p; (p = t.find('%')) != std::string::npos;) t.replace(p, 1, k);
    return t;
  };
  stub(0xBDF476, false, " LDX $82; STZ $0D45,X");
  stub(0xBFB12B, true,
       " LDX $82; LDA $0EF1,X; CLC; ADC #$FF90; BPL gv_keep; CMP #$F800; BCS gv_keep; LDA #$F800\n"
       "gv_keep: STA $0EF1,X");
  stub(0xBFB18C, false, "");
  stub(0xBFA89A, true,
       " LDX $82; LDA $12A5,X; AND #$00FF; XBA; STA $76\n"
       " LDA $12A5,X; AND #$00F0; LSR A; LSR A; LSR A; LSR A; ORA $76; STA $12A5,X");
  stub(0xBFFB7F, true, with(terrain, "_b"));
  stub(0xBFACDA, true, with(terrain, "_a"));
  // Anim_Start of A + type - 9: the number and the normal speed.
  stub(0xBE8086, false,
       " LDX $82; CLC; ADC $0D45,X; SEC; SBC #$0009; STA $10D1,X; LDA #$0100; STA $1139,X");
  stub(0xBE80E1, false, "");
  // The riding animation: A + the ridden buddy's type - 9 into the
  // character's requested animation, $68 more for the second character,
  // started on the current actor; X is left holding the buddy's slot.
  stub(0xBE8092, false,
       " LDY $84; PHA; LDA $0512,Y; TAX; PLA; CLC; ADC $0D45,X; SEC; SBC #$0009; STA $16AD,Y\n"
       " CPY #$0000; BEQ ra_lead; CLC; ADC #$0068\n"
       "ra_lead: LDX $82; STA $10D1,X; LDA #$0100; STA $1139,X; LDA $0512,Y; TAX");
  // The box: 8 pixels to either side of the current actor.
  stub(0xBBA4D5, false,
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
  stub(0xBDF7D0, false, " LDA $7F:7FF2; CMP #$0001");
  s += R"(
    // The active player's slot: 2 x Game_CurrentPlayer when it is 1 or 2, else 2.
    org $80:9B9C
    LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two
    LDY #$0002; RTL
pl_two: ASL A; TAY; RTL

    // The buddy's state table.
    org $BF:CACA
    dw $CB0C, $CB18, $CB2A, $CB5D, $CB88, $CB9A, $CB9B, $CBDC
  )";
  s += "org $BF:CC14\n db";
  for (int i = 0; i < 16; ++i) s += std::string(i ? "," : "") + " $" + hex4(kBobBytes[i]).substr(2);
  s += "\n";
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

// The state the type main hands a state routine: Y = the slot, A = X =
// state x 2, DP $82 = the slot; the actor loop's data bank.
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

// One run of `entry` for the actor in `slot`, with a fresh log:
// interpreted and as bodies, which must agree; the machine takes the body
// run's work RAM.
inline MachineOutcome run_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot,
                                uint8_t kind = kCallKindJsl) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind});
  m.ram = o.wram;
  return o;
}

// One frame of the buddy: its type main, which jumps through the state
// table to the state routine for its state.
constexpr uint32_t kTypeMain = 0xBFCABF;
inline MachineOutcome run_frame(DiffHarness& h, Machine& m, uint16_t slot) {
  EXPECT_LT(m.field(wram::Sprite_State, slot), 8);
  return run_entry(h, m, kTypeMain, slot);
}

// Deadline cuts all through a run (about 120 of them, and every 8 master
// clocks over the first 256, where the entry and its first call are): each
// cut ends as the uncut run; returns the distinct addresses the body first
// yielded at.
inline std::vector<uint32_t> cut_entry(DiffHarness& h, Machine& m, uint32_t entry, uint16_t slot,
                                       uint8_t kind = kCallKindJsl) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 256 && o <= span; o += 8) offsets.push_back(o);
  for (uint64_t o = 256; o <= span + 16; o += span / 120 + 1) offsets.push_back(o);
  std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) distinct.push_back(y & 0xFFFFFF);
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// ---- the model: the stated steps and the stubs on a machine copy ------------------

inline int16_t whole_pixels(uint16_t speed) { return static_cast<int8_t>(speed >> 8); }

struct Model {
  Machine w;
  std::vector<Call> calls;

  uint16_t cur() const { return w(wram::Sprite_CurrentSlot); }
  uint16_t f(uint16_t base, uint16_t slot) const { return w.field(base, slot); }
  void set(uint16_t base, uint16_t slot, uint16_t v) { w.set_field(base, slot, v); }
  void log(uint16_t tag, uint16_t value = 0) { calls.push_back({tag, value, cur()}); }
  uint16_t player() const {
    const uint16_t p = w(wram::Game_CurrentPlayer);
    return (p == 1 || p == 2) ? static_cast<uint16_t>(2 * p) : 2;
  }

  // Stubs.
  void despawn(uint16_t b) {
    log(kTagDespawn);
    set(wram::Sprite_Type, b, 0);
  }
  void anim_start(uint16_t b, uint16_t base) {
    log(kTagAnimStart, base);
    set(wram::Sprite_Animation, b, static_cast<uint16_t>(base + f(wram::Sprite_Type, b) - 9));
    set(wram::Sprite_AnimSpeed, b, 0x0100);
  }
  void cycle(uint16_t b) {
    log(kTagCycle);
    const uint16_t old = f(wram::Sprite_ContactFlags, b);
    const uint16_t shifted = static_cast<uint16_t>((old & 0x00FF) << 8);
    w.set(0x0076, shifted);
    set(wram::Sprite_ContactFlags, b, static_cast<uint16_t>(shifted | ((old & 0x00F0) >> 4)));
  }
  void terrain(uint16_t tag, uint16_t b) {
    log(tag);
    set(wram::Sprite_XPos, b, static_cast<uint16_t>(f(wram::Sprite_XPos, b) + whole_pixels(f(wram::Sprite_XSpeed, b))));
    set(wram::Sprite_YPos, b, static_cast<uint16_t>(f(wram::Sprite_YPos, b) + whole_pixels(f(wram::Sprite_YSpeed, b))));
    if (w(kWallCell) != 0) {
      set(wram::Sprite_XSpeed, b, 0);
      set(wram::Sprite_TargetXSpeed, b, 0);
      set(wram::Sprite_ContactFlags, b, f(wram::Sprite_ContactFlags, b) | 0x0002);
    }
  }

  // The helpers.
  bool riderless_events(uint16_t b) {
    const uint16_t e = f(wram::Sprite_HitEvent, b);
    if (e == 0) return false;
    set(wram::Sprite_HitEvent, b, 0);
    if (e != 0x0008) return false;
    set(wram::Sprite_State, b, 1);
    set(wram::Sprite_YSpeed, b, 0);
    set(wram::Sprite_AnimSpeed, b, 0);
    return true;
  }
  bool ridden_events(uint16_t b) {
    const uint16_t e = f(wram::Sprite_HitEvent, b);
    if (e == 0) return false;
    set(wram::Sprite_HitEvent, b, 0);
    const bool other = f(wram::Sprite_Type, b) == 0x000C;
    if (e == 0x0008) {
      set(wram::Sprite_State, b, other ? 3 : 0);
      set(wram::Sprite_Var11A1, b, 8);
      set(wram::Sprite_XSpeed, b, 0);
      set(wram::Sprite_TargetXSpeed, b, 0);
      set(wram::Sprite_YSpeed, b, 0);
      anim_start(b, 0x00F3);
      return true;
    }
    if (e == 0x0010) {
      set(wram::Sprite_State, b, other ? 6 : 2);
      set(wram::Sprite_Var11A1, b, 8);
      anim_start(b, 0x00F7);
      return true;
    }
    return false;
  }
  void rider_step(uint16_t b) {
    const uint16_t r = f(wram::Sprite_Var1375, b);
    const uint16_t attr = f(wram::Sprite_OamAttr, b), off = f(wram::Sprite_Var13E9, b);
    const uint16_t rx = f(wram::Sprite_XPos, r);
    set(wram::Sprite_XPos, b, static_cast<uint16_t>((attr & 0x4000) ? rx - off : rx + off));
    set(wram::Sprite_YPos, b, static_cast<uint16_t>(f(wram::Sprite_YPos, r) + f(wram::Sprite_Var145D, b)));
    set(wram::Sprite_OamAttr, b, static_cast<uint16_t>((f(wram::Sprite_OamAttr, r) & 0xC000) | (attr & 0x3FFF)));
  }
  void pending_attr(uint16_t b) {
    if (!(f(wram::Sprite_Var1271, b) & 0x4000)) return;
    if (f(wram::Sprite_Pose, b) != f(wram::Sprite_DisplayedPose, b)) return;
    set(wram::Sprite_Var1271, b, f(wram::Sprite_Var1271, b) & 0xBFFF);
    set(wram::Sprite_OamAttr, b, f(wram::Sprite_Var0E55, b));
  }
  bool range(uint16_t b) {
    uint16_t d = static_cast<uint16_t>(f(wram::Sprite_XPos, player()) - f(wram::Sprite_XPos, b));
    if (d & 0x8000) d = static_cast<uint16_t>(-d);
    if (d < 0x0200) return false;
    despawn(b);
    return true;
  }
  void tail(uint16_t b) {
    log(kTagGravity);
    uint16_t y = static_cast<uint16_t>(f(wram::Sprite_YSpeed, b) + 0xFF90);
    if ((y & 0x8000) && y < 0xF800) y = 0xF800;
    set(wram::Sprite_YSpeed, b, y);
    log(kTagSpeedStep);
    cycle(b);
    terrain(kTagTerrainB, b);
    log(kTagAnim);
  }
  void turn(uint16_t b, uint16_t speed) {
    if (!(f(wram::Sprite_ContactFlags, b) & 0x0002)) return;
    const uint16_t attr = f(wram::Sprite_OamAttr, b) ^ 0x4000;
    set(wram::Sprite_OamAttr, b, attr);
    const uint16_t v = (attr & 0x4000) ? static_cast<uint16_t>(-speed) : speed;
    set(wram::Sprite_XSpeed, b, v);
    set(wram::Sprite_TargetXSpeed, b, v);
  }
  bool countdown(uint16_t b) {
    log(kTagWindow);
    if (w(kOutsideCell) == 0) {
      set(wram::Sprite_Var14C5, b, 0x012C);
      return false;
    }
    const uint16_t c = static_cast<uint16_t>(f(wram::Sprite_Var14C5, b) - 1);
    set(wram::Sprite_Var14C5, b, c);
    return (c & 0x8000) != 0;
  }
  bool mount(uint16_t b) {
    log(kTagHitbox);
    const uint16_t x = f(wram::Sprite_XPos, b);
    w.set(0x00A6, static_cast<uint16_t>(x - 8));
    w.set(0x00AA, static_cast<uint16_t>(x + 8));
    w.set(0x00B6, b);
    log(kTagOverlap, 1);
    const uint16_t p = player();
    const uint16_t px = f(wram::Sprite_XPos, p);
    if (!(f(wram::Sprite_Var11A1, p) & 1) || px < w(0x00A6) || px > w(0x00AA)) return false;
    w.set(wram::Hitbox_ScanSlot, p);
    if (f(wram::Sprite_HitEvent, p) & 0x8000) return false;
    const uint16_t ci = static_cast<uint16_t>(p - 2);
    w.set(wram::Player_CharIndex, ci);
    if (w(wram::Buddy_Slot1 + ci) != 0) return false;
    if (w(wram::Player_RequestedAnimation + ci) == 0x0065) return false;
    w.set(wram::Buddy_Slot1 + ci, b);
    w.set(wram::LevelExit_Word0516, f(wram::Sprite_Type, b));
    set(wram::Sprite_State, b, 4);
    set(wram::Sprite_Var1375, b, p);
    set(wram::Sprite_HitEvent, p, 0x8008);
    set(wram::Sprite_State, p, 0x0030);
    set(wram::Sprite_Var11A1, p, 0x00C3);
    set(wram::Sprite_Var13E9, b, 0);
    set(wram::Sprite_Var145D, b, 0);
    set(wram::Sprite_CurrentOamZ, p, 0x00DC);
    set(wram::Sprite_CurrentOamZ, b, 0x00E4);
    set(wram::Sprite_XPos, p, f(wram::Sprite_XPos, b));
    set(wram::Sprite_YPos, p, f(wram::Sprite_YPos, b));
    const uint16_t pa = f(wram::Sprite_OamAttr, p), ha = f(wram::Sprite_OamAttr, b);
    w.set(0x0076, ha);
    set(wram::Sprite_Var0E55, b, static_cast<uint16_t>((ha & ~0x0E00) | (pa & 0x0E00)));
    set(wram::Sprite_Var1271, b, f(wram::Sprite_Var1271, b) | 0x4000);
    set(wram::Sprite_OamAttr, p, static_cast<uint16_t>((pa & ~0x0E00) | (ha & 0x0E00)));
    // The riding animation on the character as the current actor.
    w.set(wram::Sprite_CurrentSlot, p);
    log(kTagRideAnim, 0x0032);
    const uint16_t number = static_cast<uint16_t>(0x0032 + f(wram::Sprite_Type, b) - 9);
    w.set(wram::Player_RequestedAnimation + ci, number);
    set(wram::Sprite_Animation, p, static_cast<uint16_t>(number + (ci ? 0x68 : 0)));
    set(wram::Sprite_AnimSpeed, p, 0x0100);
    w.set(wram::Sprite_CurrentSlot, b);
    return true;
  }

  // One frame of the buddy in slot b in its state.
  void frame(uint16_t b) {
    calls.clear();
    w.set(wram::Sprite_CurrentSlot, b);
    switch (f(wram::Sprite_State, b)) {
      case 0:
        if (riderless_events(b)) return log(kTagAnim);
        if (range(b)) return;
        return tail(b);
      case 1:
      case 4:
        pending_attr(b);
        if (!ridden_events(b)) rider_step(b);
        return log(kTagAnim);
      case 2:
        if (riderless_events(b)) return log(kTagAnim);
        if (range(b)) return;
        turn(b, 0x0400);
        return tail(b);
      case 3: {
        if (mount(b)) return;
        const uint16_t fc = w(wram::FrameCounter);
        const uint16_t i = (fc & 1) ? 1 : ((fc >> 1) & 15);
        set(wram::Sprite_YSpeed, b, static_cast<uint16_t>(kBobBytes[i] << 8));
        cycle(b);
        terrain(kTagTerrainA, b);
        return log(kTagAnim);
      }
      case 6:
        if (mount(b)) return;
        if (countdown(b)) return despawn(b);
        turn(b, 0x0200);
        cycle(b);
        terrain(kTagTerrainA, b);
        return log(kTagAnim);
      case 7:
        pending_attr(b);
        if (!ridden_events(b)) {
          set(wram::Sprite_XPos, b, 0);
          set(wram::Sprite_YPos, b, 0);
        }
        return log(kTagAnim);
      default:
        return;
    }
  }
};

// The calls whose A the routines do not set are compared by tag and DP $82.
inline std::vector<Call> normalised(std::vector<Call> log) {
  for (Call& c : log) {
    if (c.tag != kTagAnimStart && c.tag != kTagRideAnim && c.tag != kTagOverlap) c.value = 0;
  }
  return log;
}

// Work RAM outside the stack and the call log: the actor table, the
// per-character words and the direct-page words the routines and stubs use.
inline void expect_same_world(const Machine& got, const Machine& want, int frame) {
  for (uint32_t a = 0x0400; a < 0x2000; a += 2) {
    ASSERT_EQ(got(a), want(a)) << "frame " << frame << " word $" << hex4(a);
  }
  for (const uint32_t a : {0x0028u, 0x0076u, 0x0082u, 0x0084u, 0x0088u, 0x00A6u, 0x00AAu, 0x00B6u}) {
    ASSERT_EQ(got(a), want(a)) << "frame " << frame << " DP $" << hex4(a);
  }
}

class BuddyTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::buddies_barrels_cannons_buddy_dispatch);
    h.place(qel_listing::buddies_barrels_cannons_horno);
    h.place(qel_listing::buddies_barrels_cannons_horno_helpers);
    h.place(qel_listing::buddies_barrels_cannons_horno_mount);
    h.place(stub_source());
    qel_test::add_routines(h, kRoutines);
    qel_test::add_routines(h, kTypeMainRoutines);
  }
  // A Horno (or another buddy type) in kBuddy with the lead character near
  // it; the second character stands far off.
  void buddy(uint16_t state, uint16_t type = 0x0009) {
    m.set_field(wram::Sprite_Type, kLead, 1);
    m.set_field(wram::Sprite_XPos, kLead, 0x0300);
    m.set_field(wram::Sprite_YPos, kLead, 0x0080);
    m.set_field(wram::Sprite_OamAttr, kLead, 0x3400);
    m.set_field(wram::Sprite_Var11A1, kLead, 0x0001);
    m.set_field(wram::Sprite_Type, kSecond, 2);
    m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
    m.set_field(wram::Sprite_OamAttr, kSecond, 0x3600);
    m.set_field(wram::Sprite_Type, kBuddy, type);
    m.set_field(wram::Sprite_State, kBuddy, state);
    m.set_field(wram::Sprite_XPos, kBuddy, 0x0340);
    m.set_field(wram::Sprite_YPos, kBuddy, 0x0080);
    m.set_field(wram::Sprite_OamAttr, kBuddy, 0x3A03);
    m.set_field(wram::Sprite_XSpeed, kBuddy, 0x0180);
    m.set_field(wram::Sprite_TargetXSpeed, kBuddy, 0x0180);
    m.set_field(wram::Sprite_YSpeed, kBuddy, 0xFF00);
    m.set_field(wram::Sprite_AnimSpeed, kBuddy, 0x0100);
    m.set_field(wram::Sprite_Var11A1, kBuddy, 0x0008);
  }
  // Rides: the lead character is the buddy's rider.
  void ridden(uint16_t state, uint16_t type = 0x0009) {
    buddy(state, type);
    m.set_field(wram::Sprite_Var1375, kBuddy, kLead);
    m.set_field(wram::Sprite_Var11A1, kBuddy, 0x0000);
    m.set(wram::Buddy_Slot1, kBuddy);
    m.set(wram::LevelExit_Word0516, type);
  }
  // One frame through the bodies and the interpreter, then against the
  // model.
  void frame(Model& md, int n = 0) {
    run_frame(h, m, kBuddy);
    md.frame(kBuddy);
    expect_same_world(m, md.w, n);
    ASSERT_EQ(normalised(m.log()), normalised(md.calls)) << "frame " << n;
  }
  Model model() { return Model{m, {}}; }
};

}  // namespace bbc_b
