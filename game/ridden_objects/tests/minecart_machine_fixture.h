// A synthetic minecart world shared by the minecart tests: the listings of
// the cart's body and states, its tilt and picture and its riders' poses,
// the type-0x51 main, the cart's ROM tables at their guest addresses (state
// table, slope targets, tilt poses, rider sequence), and logging stubs at
// the guest addresses of every routine those listings call that is built
// elsewhere. The stubs append (tag, A, X, Y) to a log in bank $7F and take
// their answers from test cells, so a test can steer the boarding test, the
// spark step, the keep-alive check, the spawn and the track step's gap.
//
// Set-up helpers place a cart, the two player characters and a hazard-cart
// rider actor in fixed slots; `frame` runs one frame of the cart from the
// type main, interpreted and through the bodies from the same machine, which
// must agree, and carries the machine on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "game/actors/actors_main_trampolines.image.h"
#include "game/actors/actors_main_trampolines.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_machine.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_tilt.bodies.h"
#include "game/ridden_objects/ridden_objects_minecart_machine.image.h"
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.image.h"
#include "game/ridden_objects/ridden_objects_minecart_tilt.image.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace minecart_machine {

using qel_test::DiffHarness;
using qel_test::get;
using qel_test::MachineOutcome;
using qel_test::put;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kMachineRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_machine.routines.inc"
};
inline const qel_test::RoutineRow kTiltRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_tilt.routines.inc"
};
inline const qel_test::RoutineRow kRiderRoutines[] = {
#include "game/ridden_objects/ridden_objects_minecart_rider_poses.routines.inc"
};
inline const qel_test::RoutineRow kMainRoutines[] = {
#include "game/actors/actors_main_trampolines.routines.inc"
};
#undef QEL_ROUTINE

// ---- addresses -------------------------------------------------------------------

constexpr uint32_t kMain = 0xBF841F, kBody = 0xB69C02;
// The state handlers, in state order.
constexpr uint32_t kStates[18] = {0xB69C3C, 0xB69C4E, 0xB69C62, 0xB69CB0, 0xB69CD6, 0xB69CFC,
                                  0xB69D29, 0xB69D3F, 0xB69D59, 0xB69D6A, 0xB69D72, 0xB69DBB,
                                  0xB69DF8, 0xB69E1C, 0xB69E67, 0xB69E97, 0xB69EC1, 0xB69EF1};
constexpr uint32_t kBoard = 0xB69C7B;
constexpr uint32_t kTiltStep = 0xB6A249, kOneStep = 0xB6A2B8, kSnap = 0xB6A2C7, kTiltDown = 0xB6A2D5,
                   kHoldOff = 0xB6A2D8, kTiltExit = 0xB6A2ED, kCartPose = 0xB6A2FC;
constexpr uint32_t kRiderPoses = 0xB6A0CB, kOneRider = 0xB6A0E4, kRiderSequence = 0xB6A126;
constexpr uint16_t kStateTable = 0x9C18, kSlopeTable = 0xA2EE, kTiltPoseTable = 0xA37E, kSequenceTable = 0xA18B;

// Log tags: the low word of the stubbed routine's address.
constexpr uint16_t kTagStruck = 0xA6C3, kTagSound = 0x9F08, kTagPartner = 0x9F36, kTagLink = 0x9F6F,
                   kTagReset = 0x9FA9, kTagReturn = 0x9FD9, kTagLeave = 0x9FF4, kTagPlace = 0xA01F,
                   kTagBoardTest = 0xA1AD, kTagJumpButton = 0xA1C9, kTagTrack = 0xA38F, kTagSpark = 0xA523,
                   kTagSecondSpark = 0xA56A, kTagTerrain = 0xFB46, kTagKeepAlive = 0xF4BA, kTagSpawn = 0x802F,
                   kTagDespawn = 0xF476, kTagRelease = 0xA244, kTagActivePlayer = 0x9B9C;

// Test cells (bank $7F). Boarding test: carry set while kBoardYes is not 0,
// with DP $88 := kBoardSlot. Spark step: carry set while kSparkMiss is not 0.
// Keep-alive check: frees the cart while kOutside is not 0. Spawn: fails
// (carry set, DP $86 = 0) while kNoSlot is not 0, else DP $86 := kSpawnSlot.
// Track step: $1631,X := kGapAfter while kGapSet is not 0.
constexpr uint32_t kBoardYes = 0x7F7FE0, kBoardSlot = 0x7F7FE2, kSparkMiss = 0x7F7FE4, kOutside = 0x7F7FE6,
                   kNoSlot = 0x7F7FE8, kSpawnSlot = 0x7F7FEA, kGapSet = 0x7F7FEC, kGapAfter = 0x7F7FEE;
constexpr uint32_t kLogCount = 0x7F7FFE, kLogBase = 0x7F8000;

// Slots: the two player characters, the cart, a hazard cart's rider actor.
constexpr uint16_t kLead = 0x02, kSecond = 0x04, kCart = 0x1E, kRiderActor = 0x20;

// ---- ROM tables of the synthetic image ----------------------------------------------

// Slope targets by index ((s AND 7) x 2) OR bit 7 of s.
constexpr uint8_t kSlopeTargets[14] = {8, 9, 6, 10, 4, 12, 2, 14, 7, 11, 5, 13, 3, 15};
// Tilt pose entries for shown tilts 0 to 16: distinct offsets, bit 7 (the
// mirror) above level.
inline uint8_t tilt_pose_entry(uint16_t t) { return static_cast<uint8_t>((t > 8 ? 0x80 : 0) | (3 + 5 * t)); }
// Rider sequence words 0 to 16.
inline uint16_t sequence_entry(uint16_t i) { return static_cast<uint16_t>(0x0040 + 8 * i); }

// ---- log ------------------------------------------------------------------------------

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
inline std::string addr(uint32_t a) { return "$" + hex2(a >> 16) + ":" + hex4(a); }

// Appends (tag, A, X, Y) to the log; A, X, Y and P are kept.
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
  int n = 0;
  // A long-call stub at `address`: a jump to bank $C2, which logs, runs
  // `extra` and returns long.
  const auto far = [&](uint32_t address, const std::string& extra) {
    const std::string at = "$C2:" + hex4(static_cast<uint32_t>(++n) << 8);
    s += "org " + addr(address) + "\n JML " + at + "\n";
    s += "org " + at + "\n" + log_entry(static_cast<uint16_t>(address)) + extra + "\n RTL\n";
  };
  // A near-call stub in bank $B6: a long call of a bank-$C2 part that logs
  // and runs `extra`, then RTS (five bytes at the guest address).
  const auto near = [&](uint16_t address, const std::string& extra) {
    const std::string at = "$C2:" + hex4(static_cast<uint32_t>(++n) << 8);
    s += "org $B6:" + hex4(address) + "\n JSL " + at + "\n RTS\n";
    s += "org " + at + "\n" + log_entry(address) + extra + "\n RTL\n";
  };
  // State handlers built elsewhere: log and return long.
  for (int state = 6; state < 18; ++state) far(kStates[state], "");
  // The struck cart's reaction, reached by a jump from the body with the
  // actor loop's return: event cleared, event 1 to the first rider, state 15.
  far(0xB6A6C3,
      " LDX $82; STZ $1595,X; LDY $1375,X; LDA #$0001; STA $1595,Y\n"
      " LDA #$000F; STA $1029,X");
  near(0x9F08, "");
  near(0x9F36, " LDX $82");
  // A rider linked: the first free link of the cart takes Y.
  near(0x9F6F,
      " PHA; LDA $1375,X; BNE lk_second; TYA; STA $1375,X; PLA; RTL\n"
      "lk_second: TYA; STA $13E9,X; PLA");
  // The new state from A; the ride fields this fixture looks at reset.
  near(0x9FA9,
      " LDX $82; STA $1029,X; STZ $1375,X; STZ $13E9,X; STZ $11A1,X; STZ $1341,X\n"
      " LDA #$8000; STA $10D1,X");
  near(0x9FD9, "");
  near(0x9FF4, " LDX $82");
  near(0xA01F, " LDX $82");
  near(0xA1AD,
      " LDA $7F:7FE0; BEQ bt_no; LDA $7F:7FE2; STA $88; SEC; RTL\n"
      "bt_no: CLC");
  near(0xA1C9, "");
  near(0xA38F, " LDX $82; LDA $7F:7FEC; BEQ tr_keep; LDA $7F:7FEE; STA $1631,X\ntr_keep:");
  near(0xA523, " LDX $82; LDA $7F:7FE4; BEQ sp_hit; SEC; RTL\nsp_hit: CLC");
  near(0xA56A, " LDX $82");
  far(0xBFFB46, " LDX $82");
  far(0xBDF4BA, " LDX $82; LDA $7F:7FE6; BEQ ka_in; STZ $0D45,X\nka_in:");
  far(0xB5802F,
      " LDA $7F:7FE8; BEQ spawn_ok; STZ $86; SEC; RTL\n"
      "spawn_ok: LDA $7F:7FEA; STA $86; CLC");
  far(0xBDF476, " LDX $82; STZ $0D45,X");
  far(0xBFA244, "");
  // The player under control: 2 x Game_CurrentPlayer when it is 1 or 2,
  // else the lead character.
  far(0x809B9C,
      " LDA $056F; CMP #$0001; BEQ pl_two; CMP #$0002; BEQ pl_two\n"
      " LDY #$0002; RTL\npl_two: ASL A; TAY");
  // The ROM tables.
  s += "org $B6:" + hex4(kStateTable) + "\n";
  for (const uint32_t handler : kStates) s += " dw $" + hex4(handler & 0xFFFF) + "\n";
  s += "org $B6:" + hex4(kSlopeTable) + "\n";
  for (const uint8_t b : kSlopeTargets) s += " db $" + hex2(b) + "\n";
  s += "org $B6:" + hex4(kTiltPoseTable) + "\n";
  for (uint16_t t = 0; t <= 16; ++t) s += " db $" + hex2(tilt_pose_entry(t)) + "\n";
  s += "org $B6:" + hex4(kSequenceTable) + "\n";
  for (uint16_t i = 0; i <= 16; ++i) s += " dw $" + hex4(sequence_entry(i)) + "\n";
  return s;
}

// ---- the machine carried from frame to frame ----------------------------------------

struct Machine : qel_test::WramMachine {
  std::vector<Call> log() const {
    std::vector<Call> out;
    const uint16_t count = get(ram, kLogCount & 0x1FFFF);
    for (uint16_t i = 0; i + 8 <= count; i += 8) {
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
  uint16_t cart(uint16_t field) const { return this->field(field, kCart); }
  void set_cart(uint16_t field, uint16_t v) { set_field(field, kCart, v); }
};

// The harness with the listings, the trampoline main, the stubs and the
// tables placed and the bodies listed.
inline void set_up(DiffHarness& h) {
  h.place(qel_listing::ridden_objects_minecart_machine);
  h.place(qel_listing::ridden_objects_minecart_tilt);
  h.place(qel_listing::ridden_objects_minecart_rider_poses);
  h.place(qel_listing::actors_main_trampolines);
  h.place(stub_source());
  qel_test::add_routines(h, kMachineRoutines);
  qel_test::add_routines(h, kTiltRoutines);
  qel_test::add_routines(h, kRiderRoutines);
  qel_test::add_routines(h, kMainRoutines);
}

// The two player characters standing near the cart, the lead character under
// control; a parked ridable cart in kCart in `state`, tilt level.
inline void place_world(Machine& m, uint16_t state) {
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_XPos, kLead, 0x0180);
  m.set_field(wram::Sprite_YPos, kLead, 0x0090);
  m.set_field(wram::Sprite_State, kLead, 0x0003);
  m.set_field(wram::Sprite_Pose, kLead, 0x0100);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  m.set_field(wram::Sprite_XPos, kSecond, 0x0160);
  m.set_field(wram::Sprite_YPos, kSecond, 0x0090);
  m.set_field(wram::Sprite_Pose, kSecond, 0x0200);
  m.set(wram::Game_CurrentPlayer, 1);
  m.set_cart(wram::Sprite_Type, 0x51);
  m.set_cart(wram::Sprite_State, state);
  m.set_cart(wram::Sprite_XPos, 0x0180);
  m.set_cart(wram::Sprite_YPos, 0x0080);
  m.set_cart(wram::Sprite_OamAttr, 0x3000);
  m.set_cart(wram::Sprite_Animation, 8);  // the tilt
  m.set_cart(wram::Sprite_Var11D5, 8);
  m.set_cart(wram::Sprite_Var11A1, 8);
  m.set(kSpawnSlot, 0x0032);
}

// As place_world, the cart ridden by the lead character in `state`.
inline void place_ridden(Machine& m, uint16_t state) {
  place_world(m, state);
  m.set_field(wram::Sprite_State, kLead, 0x002E);
  m.set_cart(wram::Sprite_Var1375, kLead);
  m.set(wram::CamLimit_ZoneIndex, kCart);
}

// A hazard cart's rider actor (any type other than the player characters)
// on the cart.
inline void place_rider_actor(Machine& m) {
  m.set_field(wram::Sprite_Type, kRiderActor, 0x0053);
  m.set_field(wram::Sprite_Pose, kRiderActor, 0x0300);
  m.set_field(wram::Sprite_Var1375, kRiderActor, kCart);
  m.set_cart(wram::Sprite_Var1375, kRiderActor);
}

// The actor loop's view at a type main's entry: DP $82 = the slot, X = the
// type x 4, A and Y stale, the actor loop's data bank.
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

// One frame of the cart from the type main (or `entry`, entered by a long
// call), interpreted and through the bodies from the same machine; the
// machine goes on from the bodies' outcome.
inline MachineOutcome frame(DiffHarness& h, Machine& m, uint32_t entry = kMain, uint16_t slot = kCart) {
  m.clear_log();
  prepare(h, m, slot);
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  m.ram = o.wram;
  return o;
}

// A near routine of bank $B6 (the tilt and pose routines) run once for the
// cart with X = the cart and the data bank of the calling state, both ways.
inline MachineOutcome near_call(DiffHarness& h, Machine& m, uint32_t entry, uint16_t y = 0x0A0A) {
  m.clear_log();
  std::vector<uint8_t> start = m.ram;
  put(start, wram::Sprite_CurrentSlot, kCart);
  h.on_start([start, y](CpuState& c) {
    std::memcpy(g_ram, start.data(), start.size());
    c.x = kCart;
    c.a = 0x5A5A;
    c.y = y;
    c.db = 0x80;
  });
  const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsr});
  m.ram = o.wram;
  return o;
}

// Deadline cuts all through a run (dense over the first 400 master clocks,
// then about 120 more): each cut ends as the uncut run; returns the distinct
// addresses the body first yielded at.
inline std::vector<uint32_t> cut_run(DiffHarness& h, Machine& m, uint32_t entry, uint8_t kind, uint16_t slot = kCart) {
  m.clear_log();
  prepare(h, m, slot);
  if (kind == kCallKindJsr) {
    std::vector<uint8_t> start = m.ram;
    put(start, wram::Sprite_CurrentSlot, kCart);
    h.on_start([start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.x = kCart;
      c.a = 0x5A5A;
      c.y = 0x0A0A;
      c.db = 0x80;
    });
  }
  const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
  const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o < 400; o += 6) offsets.push_back(o);
  for (uint64_t o = 400; o <= span + 16; o += span / 120 + 1) offsets.push_back(o);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
  std::vector<uint32_t> distinct;
  for (const uint32_t y : yields) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
      distinct.push_back(y & 0xFFFFFF);
    }
  }
  return distinct;
}
inline bool has(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class MinecartTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    set_up(h);
  }
};

}  // namespace minecart_machine
