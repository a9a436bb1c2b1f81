// Shared pieces of the Stonegat and script-callback tests: the listings with
// their bodies, logging stubs at the addresses of every callee of other
// families (movement routines, animation engine, contact and keep-alive
// checks, spawn, item dressing), the entry states of the actor loop and of
// the call-routine command, and runs through the bodies against the
// interpreter on the same image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/boss/boss_group1.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_script_callbacks.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_stonegat.image.h"
#include "game/boss/boss_group1.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_script_callbacks.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_stonegat.bodies.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace stonegat_fixture {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_script_callbacks.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_stonegat.routines.inc"
#include "game/boss/boss_group1.routines.inc"
};
#undef QEL_ROUTINE

// Callees of other families; a log entry names its stub by the address's
// low word.
constexpr uint32_t kMove = 0xBFF175, kAnimAdvance = 0xBE80E1, kAnimStart = 0xBE80AF, kContact = 0xBFC703;
constexpr uint32_t kKeepAlive = 0xBDF4EE, kSpawn = 0xB5804C, kDress = 0xB6D466;

// What the stubs hand back or note: a spawn fails while kSpawnFails is not
// 0, else it makes slot kSpawnSlot; the dressing routine notes the item
// index it found in kDressIndex and puts the item at kDressedY.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82, kDressIndex = 0x1E84;
constexpr uint16_t kDressedY = 0x1234, kDressedPose = 0x0AAA;

// The call log: a byte count at kLogIndex, then eight words per call from
// kLog: the stub's id, A, X, Y, DP $82, and the state, X speed and Y speed
// of the slot in DP $82 at the call.
constexpr uint16_t kLogIndex = 0x1DFE, kLog = 0x1A00;

struct Call {
  uint16_t id, a, x, y, slot, state, xspeed, yspeed;
};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " X=" << hex4(c.x) << " Y=" << hex4(c.y)
            << " $82=" << hex4(c.slot) << " state=" << hex4(c.state) << " xs=" << hex4(c.xspeed)
            << " ys=" << hex4(c.yspeed) << "}";
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

// Guest code that logs a call to `address` (keeping A, X, Y, P and DB); the
// log is written by long addressing, whatever the data bank.
inline std::string log_code(uint32_t address) {
  const std::string log = "$7E:" + hex4(kLog);
  const auto log_at = [](int offset) { return "$7E:" + hex4(kLog + offset) + ",X"; };
  return "PHP; PHA; PHX; PHY; PHB\n"
         "LDA $7E:" + hex4(kLogIndex) + "; TAX\n"
         "LDA #$" + hex4(address) + "; STA " + log_at(0) + "\n" +
         "LDA $06,S; STA " + log_at(2) + "\n" +
         "LDA $04,S; STA " + log_at(4) + "\n" +
         "LDA $02,S; STA " + log_at(6) + "\n" +
         "LDA $82; STA " + log_at(8) + "\n" +
         "PHX; LDX $82; LDA $7E:1029,X; PLX; STA " + log_at(10) + "\n" +
         "PHX; LDX $82; LDA $7E:0E89,X; PLX; STA " + log_at(12) + "\n" +
         "PHX; LDX $82; LDA $7E:0EF1,X; PLX; STA " + log_at(14) + "\n" +
         "TXA; CLC; ADC #$0010; STA $7E:" + hex4(kLogIndex) + "\n" +
         "PLB; PLY; PLX; PLA; PLP\n";
}

// A long-called stub at `address`: a long jump to $C3:n00, the log, `extra`
// and RTL.
inline std::string logging_stub(uint32_t address, int n, const std::string& extra = "") {
  const std::string body = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
  return "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\nJML " + body + "\norg " + body + "\n" +
         log_code(address) + (extra.empty() ? "" : extra + "\n") + "RTL\n";
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> log;
  const uint16_t n = at(o, kLogIndex);
  for (uint16_t i = 0; i < n && i < 0x3F0; i += 16) {
    const auto w = [&](int k) { return at(o, static_cast<uint16_t>(kLog + i + k)); };
    log.push_back({w(0), w(2), w(4), w(6), w(8), w(10), w(12), w(14)});
  }
  return log;
}

inline std::vector<uint16_t> ids(const std::vector<Call>& log) {
  std::vector<uint16_t> v;
  for (const Call& c : log) v.push_back(c.id);
  return v;
}
inline uint16_t id(uint32_t address) { return static_cast<uint16_t>(address); }

// Stubs for every callee. The movement routine scrambles the speeds of the
// actor in DP $82 after logging them; both animation entries return with
// X = DP $82, the start sets the animation number and leaves DB = $BE; the
// keep-alive check returns the carry clear; a spawn leaves DB = $B5, the
// new slot in DP $86 and in X, Y spoilt and the carry clear, or DP $86 = 0,
// X and Y spoilt and the carry set. The dressing routine (a near call in
// bank $B6) notes $14C5,X, sets the item's pose and Y, leaves Y = X and
// DB = $B6.
inline std::string callee_stubs() {
  std::string s;
  s += logging_stub(kMove, 0, "PHX; LDX $82; LDA #$0123; STA $7E:0E89,X; LDA #$0456; STA $7E:0EF1,X; PLX");
  s += logging_stub(kAnimAdvance, 1, "LDX $82");
  s += logging_stub(kAnimStart, 2, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB");
  s += logging_stub(kContact, 3);
  s += logging_stub(kKeepAlive, 4, "CLC");
  s += logging_stub(kSpawn, 5,
                    "LDA $7E:" + hex4(kSpawnFails) + "; BNE spawn_fail\n"
                    "LDA $7E:" + hex4(kSpawnSlot) + "; STA $86; TAX; PEA $B5B5; PLB; PLB; LDY #$6666; LDA #$0000; CLC; RTL\n"
                    "spawn_fail: STZ $86; LDX #$7777; LDY #$6666; LDA #$0000; SEC");
  s += "org $B6:D466\n" + log_code(kDress) +
       "PHA; LDA $7E:14C5,X; STA $7E:" + hex4(kDressIndex) + "\n"
       "LDA #$" + hex4(kDressedPose) + "; STA $7E:0D11,X; LDA #$" + hex4(kDressedY) + "; STA $7E:0BC1,X; PLA\n"
       "TXY; PEA $B6B6; PLB; PLB; RTS\n";
  return s;
}

class StonegatScriptTest : public ::testing::Test {
 protected:
  DiffHarness h;
  uint16_t slot = 0x0008;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    h.place(qel_listing::enemies_hazards_objects_stonegat);
    h.place(qel_listing::enemies_hazards_objects_script_callbacks);
    h.place(qel_listing::boss_group1);
    h.place(callee_stubs());
  }

  // The actor loop's entry into a type body (A = X = type x 4, some other
  // body's data bank), or the call-routine command's (X = the slot, A = Y =
  // the script position, DB = $BE); then the test's own WRAM.
  std::function<void(CpuState&)> start(bool body, std::function<void()> world) const {
    const uint16_t s = slot;
    return [s, body, world](CpuState& c) {
      if (body) {
        c.a = c.x = 0x68 * 4;
        c.y = 0x5A5A;
        c.db = 0xB5;
      } else {
        c.x = s;
        c.a = c.y = 0x9123;
        c.db = 0xBE;
      }
      set16(wram::Sprite_CurrentSlot, s);
      set16(kLogIndex, 0);
      if (world) world();
    };
  }

  // The routine at `entry` entered by a long call, through its body against
  // the interpreter; both must agree. Returns the body's outcome.
  MachineOutcome run(uint32_t entry, bool body, std::function<void()> world = {}) {
    h.on_start(start(body, std::move(world)));
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  }

  // Frame deadlines from the entry on, every few master cycles: each cut ends
  // as the whole interpreted run. Returns the distinct first yields.
  std::vector<uint32_t> cut_yields(uint32_t entry, bool body, std::function<void()> world = {}) {
    h.on_start(start(body, std::move(world)));
    std::vector<uint64_t> offsets;
    for (uint64_t o = 0; o < 9000; o += 24) offsets.push_back(o);
    std::vector<uint32_t> out;
    for (const uint32_t y : qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kCallKindJsl})) {
      const uint32_t pc = y & 0xFFFFFF;
      if (pc != 0 && std::find(out.begin(), out.end(), pc) == out.end()) out.push_back(pc);
    }
    return out;
  }
};

}  // namespace stonegat_fixture
