// Shared pieces of the tests of the flying pieces, the lift spawn, the
// timed list step and the oil drum with its fire: a harness with their
// listings and bodies, logging stubs at every callee's guest address, and
// helpers for WRAM, the call log and frame-deadline cuts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "game/enemies_hazards_objects/enemies_hazards_objects_duration_list.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_flying_rock.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_oil_drum.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_duration_list.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_flying_rock.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_oil_drum.bodies.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace eho_e_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_duration_list.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_flying_rock.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_oil_drum.routines.inc"
};
#undef QEL_ROUTINE

// Callees outside these routines.
constexpr uint32_t kVelocity = 0xB69390, kSolidBlock = 0xB696D2, kSpawnHigh = 0xB5801C, kSpawnLow = 0xB5804C,
                   kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1, kMoveRoutine = 0xBFF175, kHitbox = 0xBBA4D5,
                   kOverlap = 0xBBA574, kHurt = 0xBFC756, kKeepAlive = 0xBDF4DF, kOffscreenDespawn = 0xBDF421,
                   kDespawn = 0xBDF476;

// Test-only control words: a spawn fails while kSpawnFails is not 0 and
// otherwise fills slot kSpawnSlot and moves it on by one slot; the overlap test finds kOverlapSlot
// while it is not 0; the keep-alive check and the off-screen despawn free
// the actor in DP $82 while its Y position is below kWindowBottom.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82, kOverlapSlot = 0x1E84, kWindowBottom = 0x1E86;

// The call log: a byte count at kLogIndex, then five words per call from
// kLog: the callee's address (low word), A, X, Y and DP $82 at the call.
constexpr uint16_t kLogIndex = 0x1DFE, kLog = 0x1C00;

// What the spawn stub's template gives the new actor.
constexpr uint16_t kTplXPos = 0x0500, kTplYPos = 0x0111, kTplXSpeed = 0x0123, kTplYSpeed = 0x0222,
                   kTplXSub = 0x3300, kTplYSub = 0x4400, kTplType = 0x0033;

struct Call {
  uint16_t id, a, x, y, slot;
  bool operator==(const Call&) const = default;
};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string hex2(uint32_t v) { return hex4(v).substr(2); }

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " X=" << hex4(c.x) << " Y=" << hex4(c.y)
            << " $82=" << hex4(c.slot) << "}";
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> log;
  const uint16_t n = at(o, kLogIndex);
  for (uint16_t i = 0; i < n && i < 0x1F0; i += 10) {
    const auto w = [&](int k) { return at(o, static_cast<uint16_t>(kLog + i + k)); };
    log.push_back({w(0), w(2), w(4), w(6), w(8)});
  }
  return log;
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
// jump in its bank, so that its RTS returns into bank $B6. The log is
// written by long addressing, whatever the data bank.
inline std::string logging_stub(uint32_t address, int n, const std::string& extra = "", bool near = false) {
  const std::string body = near ? "$B6:" + hex4(0xE000u + (static_cast<uint32_t>(n) << 8))
                                : "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
  const auto log_at = [](int offset) { return "$7E:" + hex4(kLog + offset) + ",X"; };
  return "org $" + hex2(address >> 16) + ":" + hex4(address) + "\n" +
         (near ? "JMP $" + body.substr(4) : "JML " + body) + "\norg " + body + "\n" +
         "PHP; PHA; PHX; PHY\n"
         "LDA $7E:" + hex4(kLogIndex) + "; TAX\n"
         "LDA #$" + hex4(address) + "; STA " + log_at(0) + "\n" +
         "LDA $05,S; STA " + log_at(2) + "\n" +
         "LDA $03,S; STA " + log_at(4) + "\n" +
         "LDA $01,S; STA " + log_at(6) + "\n" +
         "LDA $82; STA " + log_at(8) + "\n" +
         "TXA; CLC; ADC #$000A; STA $7E:" + hex4(kLogIndex) + "\n" +
         "PLY; PLX; PLA; PLP\n" + (extra.empty() ? "" : extra + "\n") + (near ? "RTS\n" : "RTL\n");
}

// The stubs. The velocity step adds the Y speed, sign-extended, to the
// 16.16 Y position; a spawn writes the template's fields into the new slot
// and leaves DB = $B5, DP $86 = the slot and carry clear (X and Y spoilt),
// or carry set and nothing written; Anim_Start sets the animation number
// and leaves DB = $BE; the overlap test sets DP $88 and the carry; the hurt
// call posts event 1 on the slot in DP $88; the two window checks and the
// despawn clear the type word of the actor in DP $82.
inline std::string callee_stubs() {
  const auto window = [](const std::string& stay) {
    return "LDX $82; LDA $7E:0BC1,X; CMP $7E:" + hex4(kWindowBottom) + "; BCS " + stay +
           "\nLDA #$0000; STA $7E:0D45,X; SEC; BRA " + stay + "_end\n" + stay + ": CLC\n" + stay + "_end: NOP";
  };
  const auto spawn = [](const std::string& fail) {
    return "LDA $7E:" + hex4(kSpawnFails) + "; BNE " + fail + "\n"
           "LDA $7E:" + hex4(kSpawnSlot) + "; STA $86; TAX\n"
           "LDA #$" + hex4(kTplXPos) + "; STA $7E:0B19,X; LDA #$" + hex4(kTplYPos) + "; STA $7E:0BC1,X\n"
           "LDA #$" + hex4(kTplXSpeed) + "; STA $7E:0E89,X; LDA #$" + hex4(kTplYSpeed) + "; STA $7E:0EF1,X\n"
           "LDA #$" + hex4(kTplXSub) + "; STA $7E:0DB9,X; LDA #$" + hex4(kTplYSub) + "; STA $7E:0E21,X\n"
           "LDA #$" + hex4(kTplType) + "; STA $7E:0D45,X\n"
           "LDA $7E:" + hex4(kSpawnSlot) + "; INC A; INC A; STA $7E:" + hex4(kSpawnSlot) + "\n"
           "PEA $B5B5; PLB; PLB; LDX #$7777; LDY #$6666; LDA #$0000; CLC; BRA " + fail + "_end\n" +
           fail + ": LDA #$0000; SEC\n" + fail + "_end: NOP";
  };
  std::string s;
  s += logging_stub(kVelocity, 0,
                    "PHA; LDX $82; LDA $0EF1,X; XBA; AND #$FF00; CLC; ADC $0E21,X; STA $0E21,X\n"
                    "LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ vel_up; ORA #$FF00\n"
                    "vel_up: ADC $0BC1,X; STA $0BC1,X; PLA",
                    true);
  s += logging_stub(kSolidBlock, 1, "", true);
  s += logging_stub(kSpawnHigh, 2, spawn("high_fail"));
  s += logging_stub(kSpawnLow, 3, spawn("low_fail"));
  s += logging_stub(kAnimStart, 4, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB");
  s += logging_stub(kAnimAdvance, 5, "LDX $82");
  s += logging_stub(kMoveRoutine, 6);
  s += logging_stub(kHitbox, 7);
  s += logging_stub(kOverlap, 8,
                    "LDA $7E:" + hex4(kOverlapSlot) + "; BEQ ov_none; STA $88; SEC; BRA ov_end\nov_none: CLC\nov_end: NOP");
  s += logging_stub(kHurt, 9, "LDX $88; LDA #$0001; STA $7E:1595,X");
  s += logging_stub(kKeepAlive, 10, window("ka_stay"));
  s += logging_stub(kOffscreenDespawn, 11, window("od_stay"));
  s += logging_stub(kDespawn, 12, "LDX $82; LDA #$0000; STA $7E:0D45,X");
  return s;
}

// A test with these listings, the stubs and every body of them.
class TimedObjectsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  DiffHarness bare;  // the same image without any body: everything interpreted

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    for (DiffHarness* d : {&h, &bare}) {
      d->place(qel_listing::enemies_hazards_objects_duration_list);
      d->place(qel_listing::enemies_hazards_objects_flying_rock);
      d->place(qel_listing::enemies_hazards_objects_lift_spawn);
      d->place(qel_listing::enemies_hazards_objects_oil_drum);
      d->place(callee_stubs());
    }
  }

  // ROM data or guest code a test adds (state tables, lists, drivers).
  void add_image(const std::string& source) {
    h.place(source);
    bare.place(source);
  }

  // A guest driver at `entry` (calling into these routines, ending in RTL)
  // run through the bodies and, on the same image without bodies, wholly
  // interpreted: both must agree. Returns the bodies' outcome.
  MachineOutcome run_driver(uint32_t entry, uint16_t slot, std::function<void()> world = {}) {
    h.on_start(start(slot, world));
    bare.on_start(start(slot, world));
    qel_test::RunOptions o;
    o.call_kind = kCallKindJsl;
    const MachineOutcome interpreted = bare.run(entry, o);
    const MachineOutcome compiled = h.run(entry, o);
    EXPECT_TRUE(interpreted.finished);
    EXPECT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
    return compiled;
  }

  // The actor loop's entry state for the actor in `slot`, then the test's
  // own WRAM: DB = $B5 as a previous spawn may leave it, X and Y unrelated.
  static std::function<void(CpuState&)> start(uint16_t slot, std::function<void()> world) {
    return [slot, world](CpuState& c) {
      c.x = 0x4444;
      c.y = 0x5555;
      c.a = 0x3333;
      c.db = 0xB5;
      set16(wram::Sprite_CurrentSlot, slot);
      set16(kLogIndex, 0);
      set16(kSpawnFails, 0);
      set16(kSpawnSlot, 0x0010);
      set16(kOverlapSlot, 0);
      set16(kWindowBottom, 0x0000);
      if (world) world();
    };
  }

  // The routine at `entry` through its body against the interpreter; both
  // must agree. Returns the body's outcome.
  MachineOutcome run(uint32_t entry, uint16_t slot, std::function<void()> world = {}, uint8_t kind = kCallKindJsl) {
    h.on_start(start(slot, std::move(world)));
    qel_test::RunOptions o;
    o.call_kind = kind;
    return qel_test::run_both(h, entry, o);
  }

  // Frame deadlines from the entry on, every 12 master cycles (less than
  // any run costs, so that no block is stepped over), each ending as the
  // whole interpreted run, until the cuts have yielded at every address of
  // `points` (the block addresses the run passes through).
  void expect_cuts(uint32_t entry, uint16_t slot, std::function<void()> world, const std::vector<uint32_t>& points,
                   uint8_t kind = kCallKindJsl) {
    h.on_start(start(slot, std::move(world)));
    qel_test::RunOptions o;
    o.call_kind = kind;
    std::set<uint32_t> missing(points.begin(), points.end());
    for (uint64_t k = 0; k < 60000 && !missing.empty(); k += 12) {
      const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, {k}, o);
      if (::testing::Test::HasFailure()) return;
      missing.erase(yields.front() & 0xFFFFFF);
    }
    for (const uint32_t p : missing) ADD_FAILURE() << "no yield at $" << hex2(p >> 16) << ":" << hex4(p);
  }
};

}  // namespace eho_e_test
