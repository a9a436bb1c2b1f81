// Shared pieces of the tests of the exit doors, the camera object, the
// terrain bypass, the checkpoint-star spawner, the butterfly, the
// elevator-lift spawner and the rope's height ranges: a harness with their
// listings and bodies, logging stubs at every callee's guest address, work
// RAM carried from frame to frame, and frame-deadline cuts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "game/enemies_hazards_objects/enemies_hazards_objects_butterfly.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_camera_object.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_exit_doors.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_star_spawner.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_terrain_bypass.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_butterfly.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_camera_object.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_exit_doors.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_star_spawner.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_terrain_bypass.image.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/wram_machine.h"

namespace eho_g_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_butterfly.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_camera_object.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_exit_doors.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_star_spawner.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_terrain_bypass.routines.inc"
};
#undef QEL_ROUTINE

// Callees outside these routines.
constexpr uint32_t kPlayerSlot = 0x809B9C, kOutsideTest = 0xBDF7D0, kFreePlaced = 0xBDF6D4, kProgress = 0xBCB912,
                   kClearSlot = 0xBDF488, kOffscreenClear = 0xBDF43B, kSpawnHighGfx = 0xB5802F,
                   kSpawnHigh = 0xB5801C, kRandom = 0xBFFA4D, kSignExtend = 0xB6A0BE, kVelocity = 0xB69390,
                   kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1, kKeepAlive = 0xBDF4DF, kWindowX = 0xBDF845;

// Test-only control cells: the window tests report "outside" while
// kOutside is not 0; a spawn fails while kSpawnFails is not 0 and otherwise
// fills the slot in kSpawnSlot (moved on by one slot); the random step
// returns the word in kRandomValue.
constexpr uint16_t kOutside = 0x1E80, kSpawnFails = 0x1E82, kSpawnSlot = 0x1E84, kRandomValue = 0x1E86;

// The call log: a byte count at kLogCount, then four words per call from
// kLog: the callee's address (low word), A, X and Y at the call.
constexpr uint16_t kLogCount = 0x1DFE, kLog = 0x1C00;

// The spawn stubs give the new actor this type.
constexpr uint16_t kSpawnedType = 0x0077;

struct Call {
  uint16_t id, a, x, y;
  bool operator==(const Call&) const = default;
};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string hex2(uint32_t v) { return hex4(v).substr(2); }
inline std::string hex_address(uint32_t a) { return "$" + hex2(a >> 16) + ":" + hex4(a); }

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " X=" << hex4(c.x) << " Y=" << hex4(c.y) << "}";
}
inline std::vector<uint16_t> ids(const std::vector<Call>& log) {
  std::vector<uint16_t> v;
  for (const Call& c : log) v.push_back(c.id);
  return v;
}
inline std::vector<uint16_t> ids(std::initializer_list<uint32_t> callees) {
  std::vector<uint16_t> v;
  for (const uint32_t c : callees) v.push_back(static_cast<uint16_t>(c));
  return v;
}

// A stub at `address` that logs its call (keeping A, X, Y and P), runs
// `extra` and returns (RTL, or RTS for a near callee). A long callee's code
// lies at $C3:n00 behind a long jump; a near callee's at $B6:En00 behind a
// jump in its bank. The log is written by long addressing, whatever DB is.
inline std::string logging_stub(uint32_t address, int n, const std::string& extra = "", bool near = false) {
  const std::string body = near ? "$B6:" + hex4(0xE000u + (static_cast<uint32_t>(n) << 8))
                                : "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
  const auto log_at = [](int offset) { return "$7E:" + hex4(kLog + offset) + ",X"; };
  return "org " + hex_address(address) + "\n" + (near ? "JMP $" + body.substr(4) : "JML " + body) + "\norg " +
         body + "\n" +
         "PHP; PHA; PHX; PHY\n"
         "LDA $7E:" + hex4(kLogCount) + "; TAX\n"
         "LDA #$" + hex4(address) + "; STA " + log_at(0) + "\n" +
         "LDA $05,S; STA " + log_at(2) + "\n" +
         "LDA $03,S; STA " + log_at(4) + "\n" +
         "LDA $01,S; STA " + log_at(6) + "\n" +
         "TXA; CLC; ADC #$0008; STA $7E:" + hex4(kLogCount) + "\n" +
         "PLY; PLX; PLA; PLP\n" + (extra.empty() ? "" : extra + "\n") + (near ? "RTS\n" : "RTL\n");
}

// The stubs. The player slot: Y := 2 x the current player for 1 or 2, else
// 2. The window tests set the carry from kOutside; the off-screen clear, the
// free and the slot clear zero the type of the actor in DP $82 (the first
// only while kOutside is set). A spawn fills DP $86 with kSpawnSlot, gives
// it kSpawnedType, leaves DB = $B5, X and Y spoilt and carry clear, or
// carry set with nothing written. The random step returns kRandomValue.
// The sign extension extends A's low byte. The velocity step adds each 8.8
// speed, sign-extended, to the 16.16 position and leaves X = DP $82.
// Anim_Start sets the animation number, X = DP $82 and DB = $BE.
inline std::string callee_stubs() {
  const std::string outside = "LDA $7E:" + hex4(kOutside) + "; BEQ in_%; SEC; BRA end_%\nin_%: CLC\nend_%: NOP";
  const auto tagged = [](std::string s, const std::string& tag) {
    for (size_t p = s.find('%'); p != std::string::npos; p = s.find('%')) s.replace(p, 1, tag);
    return s;
  };
  const std::string clear = "LDX $82; LDA #$0000; STA $7E:0D45,X";
  const auto spawn = [](const std::string& tag) {
    return "LDA $7E:" + hex4(kSpawnFails) + "; BNE fail_" + tag + "\n" +
           "LDA $7E:" + hex4(kSpawnSlot) + "; STA $86; TAX\n"
           "LDA #$" + hex4(kSpawnedType) + "; STA $7E:0D45,X\n"
           "TXA; INC A; INC A; STA $7E:" + hex4(kSpawnSlot) + "\n" +
           "PEA $B5B5; PLB; PLB; LDX #$7777; LDY #$6666; LDA #$0000; CLC; BRA end_" + tag + "\n" +
           "fail_" + tag + ": LDA #$0000; SEC\nend_" + tag + ": NOP";
  };
  const auto velocity_axis = [](const std::string& speed, const std::string& sub, const std::string& pos,
                                 const std::string& tag) {
    return "LDA " + speed + ",X; XBA; AND #$FF00; CLC; ADC " + sub + ",X; STA " + sub + ",X\n" +
           "LDA " + speed + ",X; XBA; AND #$00FF; BIT #$0080; BEQ up_" + tag + "; ORA #$FF00\nup_" + tag +
           ": ADC " + pos + ",X; STA " + pos + ",X\n";
  };
  std::string s;
  s += logging_stub(kPlayerSlot, 0,
                    "LDY #$0002; LDA $7E:056F; CMP #$0002; BNE ps_done; LDY #$0004\nps_done: LDA #$0000");
  s += logging_stub(kOutsideTest, 1, tagged(outside, "ot"));
  s += logging_stub(kFreePlaced, 2, clear);
  s += logging_stub(kProgress, 3);
  s += logging_stub(kClearSlot, 4, clear);
  s += logging_stub(kOffscreenClear, 5, "LDA $7E:" + hex4(kOutside) + "; BEQ oc_in\n" + clear + "\noc_in: NOP");
  s += logging_stub(kSpawnHighGfx, 6, spawn("g"));
  s += logging_stub(kSpawnHigh, 7, spawn("h"));
  s += logging_stub(kRandom, 8, "LDA $7E:" + hex4(kRandomValue));
  s += logging_stub(kSignExtend, 9, "AND #$00FF; BIT #$0080; BEQ se_pos; ORA #$FF00\nse_pos: NOP", true);
  s += logging_stub(kVelocity, 10,
                    "LDX $82\n" + velocity_axis("$7E:0E89", "$7E:0DB9", "$7E:0B19", "x") +
                        velocity_axis("$7E:0EF1", "$7E:0E21", "$7E:0BC1", "y"),
                    true);
  s += logging_stub(kAnimStart, 11, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB");
  s += logging_stub(kAnimAdvance, 12, "LDX $82");
  s += logging_stub(kKeepAlive, 13);
  s += logging_stub(kWindowX, 14, tagged(outside, "wx"));
  return s;
}

// Work RAM as the frames leave it, with the call log.
struct Machine : qel_test::WramMachine {
  std::vector<Call> log() const {
    std::vector<Call> out;
    const uint16_t n = (*this)(kLogCount);
    for (uint16_t i = 0; i + 8 <= n && i < 0x1F0; i += 8) {
      const auto w = [&](int k) { return (*this)(static_cast<uint32_t>(kLog + i + k)); };
      out.push_back({w(0), w(2), w(4), w(6)});
    }
    return out;
  }
  void clear_log() { set(kLogCount, 0); }
};

class LevelObjectsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    h.place(qel_listing::enemies_hazards_objects_butterfly);
    h.place(qel_listing::enemies_hazards_objects_camera_object);
    h.place(qel_listing::enemies_hazards_objects_exit_doors);
    h.place(qel_listing::enemies_hazards_objects_lift_spawn);
    h.place(qel_listing::enemies_hazards_objects_rope_ranges);
    h.place(qel_listing::enemies_hazards_objects_star_spawner);
    h.place(qel_listing::enemies_hazards_objects_terrain_bypass);
    h.place(callee_stubs());
    m.set(kSpawnSlot, 0x001E);
  }

  // The start state: the machine's work RAM, DP $82 = the slot, DB = $B5 as
  // a previous spawn may leave it, A, X and Y unrelated (or as given).
  void prepare(uint16_t slot, uint16_t x = 0x4444, uint16_t y = 0x5555, int carry = -1) {
    const std::vector<uint8_t> start = m.ram;
    h.on_start([start, slot, x, y, carry](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.a = 0x3333;
      c.x = x;
      c.y = y;
      c.db = 0xB5;
      if (carry >= 0) c.flag_c = static_cast<uint8_t>(carry);
      g_ram[wram::Sprite_CurrentSlot] = static_cast<uint8_t>(slot);
      g_ram[wram::Sprite_CurrentSlot + 1] = 0;
    });
  }

  // One run of `entry` for the actor in `slot` with a fresh log: interpreted
  // and as bodies, which must agree; the machine takes the body run's work
  // RAM.
  MachineOutcome frame(uint32_t entry, uint16_t slot, uint8_t kind = kCallKindJsl) {
    m.clear_log();
    prepare(slot);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind});
    m.ram = o.wram;
    return o;
  }

  // Frame deadlines from the entry on, every 16 master cycles up to the end
  // of the run (less than any run costs), each ending as the whole
  // interpreted run; the cuts must have yielded at every address of
  // `points`. The machine is not changed. X and Y are the entry registers
  // of a routine that takes arguments.
  void expect_cuts(uint32_t entry, uint16_t slot, const std::vector<uint32_t>& points,
                   uint8_t kind = kCallKindJsl, uint16_t x = 0x4444, uint16_t y = 0x5555) {
    m.clear_log();
    prepare(slot, x, y);
    const MachineOutcome whole = h.run(entry, {.way = qel_test::RunWay::Interpreted, .call_kind = kind});
    const uint64_t span = whole.master_clock - h.entry_clock(entry, kind);
    std::vector<uint64_t> offsets;
    for (uint64_t k = 0; k <= span; k += 16) offsets.push_back(k);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
    std::set<uint32_t> missing(points.begin(), points.end());
    for (const uint32_t at : yields) missing.erase(at & 0xFFFFFF);
    for (const uint32_t p : missing) ADD_FAILURE() << "no yield at " << hex_address(p);
  }
};

}  // namespace eho_g_test
