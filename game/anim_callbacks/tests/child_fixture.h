// Shared pieces of the tests of the child, flip, one-step, Stonegat and
// linked-boss animation callbacks: their listings with the bodies,
// logging stubs at the addresses of every callee of other families
// (animation engine, spawns, camera-window test, sound entries, despawn,
// list step, turn, shake), the entry state of the call-routine command, and
// runs of a routine through its body against the interpreter on the same
// image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/anim_callbacks/anim_callbacks_child_throw.image.h"
#include "game/anim_callbacks/anim_callbacks_flip_rotation.image.h"
#include "game/anim_callbacks/anim_callbacks_launch_flip.image.h"
#include "game/anim_callbacks/anim_callbacks_linked_boss.image.h"
#include "game/anim_callbacks/anim_callbacks_single_step.image.h"
#include "game/anim_callbacks/anim_callbacks_stonegat.image.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/anim_callbacks/anim_callbacks_child_throw.bodies.h"
#include "game/anim_callbacks/anim_callbacks_flip_rotation.bodies.h"
#include "game/anim_callbacks/anim_callbacks_launch_flip.bodies.h"
#include "game/anim_callbacks/anim_callbacks_linked_boss.bodies.h"
#include "game/anim_callbacks/anim_callbacks_single_step.bodies.h"
#include "game/anim_callbacks/anim_callbacks_stonegat.bodies.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace child_fixture {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRows[] = {
#include "game/anim_callbacks/anim_callbacks_child_throw.routines.inc"
#include "game/anim_callbacks/anim_callbacks_flip_rotation.routines.inc"
#include "game/anim_callbacks/anim_callbacks_launch_flip.routines.inc"
#include "game/anim_callbacks/anim_callbacks_linked_boss.routines.inc"
#include "game/anim_callbacks/anim_callbacks_single_step.routines.inc"
#include "game/anim_callbacks/anim_callbacks_stonegat.routines.inc"
};
#undef QEL_ROUTINE

// Callees of other families (24-bit addresses); a log entry names its stub
// by the address's low word.
constexpr uint32_t kAnimStart = 0xBE80AF, kEndStep = 0xBE811B, kGoOn = 0xBE84D7;
constexpr uint32_t kSpawnLow = 0xB5804C, kSpawnHigh = 0xB5802F, kFreeGfx = 0xBF8148, kOffscreen = 0xBDF7D0;
constexpr uint32_t kSfx = 0xBFFB09, kSfxAlt = 0xBFFAF6, kSfxAlt2 = 0xBFFB27, kDespawn = 0xBDF476;
constexpr uint32_t kSendOff = 0xB695CB, kListStep = 0xB69BDB, kTurnAround = 0xBEA8CF, kShake = 0xBE96FA;

// What the programmable stubs hand back: a spawn fails while kSpawnFails is
// not 0, else it makes slot kSpawnSlot; the camera-window test returns the
// carry set (outside) while kOutside is not 0.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82, kOutside = 0x1E84;

// The call log: a byte count at kLogIndex, then six words per call from
// kLog: the stub's id, A, Y, DP $82, DB and the state word of the slot in
// DP $82 at the call.
constexpr uint16_t kLogIndex = 0x1DFE, kLog = 0x1C00;

// The script position the call-routine command leaves in A, Y, $116D,X and
// DP $8A.
constexpr uint16_t kScriptPos = 0x9123;

struct Call {
  uint16_t id, a, y, slot, db, state;
  bool operator==(const Call&) const = default;
};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " Y=" << hex4(c.y) << " $82=" << hex4(c.slot)
            << " DB=" << hex4(c.db) << " state=" << hex4(c.state) << "}";
}

// A call as the stub logs it; the state word is filled in by the caller
// where it matters.
inline Call call(uint32_t id, uint16_t a, uint16_t y, uint16_t slot, uint16_t db = 0xBE, uint16_t state = 0) {
  return {static_cast<uint16_t>(id), a, y, slot, db, state};
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

// A stub at `address` that logs its call (keeping A, X, Y, P and DB), then
// runs `extra` and returns by RTL. Its code lies at $C3:n00 (a long jump
// leads there), so that stubs of close addresses do not overlap; the log is
// written by long addressing, whatever the data bank.
inline std::string logging_stub(uint32_t address, int n, const std::string& extra = "") {
  const std::string body = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
  const std::string log = "$7E:" + hex4(kLog);
  const auto log_at = [](int offset) { return "$7E:" + hex4(kLog + offset) + ",X"; };
  return "org $" + hex4(address >> 16).substr(2) + ":" + hex4(address) + "\nJML " + body + "\norg " + body + "\n" +
         "PHP; PHA; PHX; PHY; PHB\n"
         "LDA $7E:" + hex4(kLogIndex) + "; TAX\n"
         "LDA #$" + hex4(address) + "; STA " + log_at(0) + "\n" +
         "LDA $06,S; STA " + log_at(2) + "\n" +
         "LDA $02,S; STA " + log_at(4) + "\n" +
         "LDA $82; STA " + log_at(6) + "\n" +
         "LDA $01,S; AND #$00FF; STA " + log_at(8) + "\n" +
         "PHX; LDX $82; LDA $7E:1029,X; PLX; STA " + log_at(10) + "\n" +
         "TXA; CLC; ADC #$000C; STA $7E:" + hex4(kLogIndex) + "\n" +
         "PLB; PLY; PLX; PLA; PLP\n" + (extra.empty() ? "" : extra + "\n") + "RTL\n";
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> log;
  const uint16_t n = at(o, kLogIndex);
  for (uint16_t i = 0; i < n && i < 0x1F0; i += 12) {
    const auto w = [&](int k) { return at(o, static_cast<uint16_t>(kLog + i + k)); };
    log.push_back({w(0), w(2), w(4), w(6), w(8), w(10)});
  }
  return log;
}

// Stubs for every callee. Anim_Start sets the animation number and the
// speed $0100 of the actor in DP $82 and leaves DB = $BE; the timer exit
// zeroes the timer; a spawn leaves DB = $B5, DP $86 = the new slot and the
// carry clear, or DP $86 = 0 and the carry set, with A = 0 and X, Y spoilt
// either way; the list step leaves DB = $B6 and X spoilt; the despawn clears
// the type word of the actor in DP $82; the send-off returns the spawn's
// carry. The sound entries, the turn and the shake keep X and Y.
inline std::string callee_stubs() {
  const auto spawn = [](const std::string& fail) {
    return "LDA $7E:" + hex4(kSpawnFails) + "; BNE " + fail + "\n"
           "LDA $7E:" + hex4(kSpawnSlot) + "; STA $86; PEA $B5B5; PLB; PLB; LDX #$7777; LDY #$6666; LDA #$0000; CLC; RTL\n" +
           fail + ": STZ $86; LDX #$7777; LDY #$6666; LDA #$0000; SEC";
  };
  std::string s;
  s += logging_stub(kAnimStart, 0, "LDX $82; STA $7E:10D1,X; LDA #$0100; STA $7E:1139,X; PEA $BEBE; PLB; PLB");
  s += logging_stub(kEndStep, 1, "LDX $82; LDA #$0000; STA $7E:1105,X");
  s += logging_stub(kGoOn, 2);
  s += logging_stub(kSpawnLow, 3, spawn("low_fail"));
  s += logging_stub(kSpawnHigh, 4, spawn("high_fail"));
  s += logging_stub(kFreeGfx, 5);
  s += logging_stub(kOffscreen, 6, "LDA $7E:" + hex4(kOutside) + "; CMP #$0001");
  s += logging_stub(kSfx, 7);
  s += logging_stub(kSfxAlt, 8);
  s += logging_stub(kSfxAlt2, 9);
  s += logging_stub(kDespawn, 10, "LDX $82; LDA #$0000; STA $7E:0D45,X");
  s += logging_stub(kSendOff, 11, "LDA $7E:" + hex4(kSpawnFails) + "; CMP #$0001");
  s += logging_stub(kListStep, 12, "PEA $B6B6; PLB; PLB; LDX #$5555");
  s += logging_stub(kTurnAround, 13);
  s += logging_stub(kShake, 14);
  return s;
}

// A test with the listings, the callee stubs and every body of them.
class ChildCallbackTest : public ::testing::Test {
 protected:
  DiffHarness h;
  uint16_t slot = 0x0008;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    place_all(h);
  }

  static void place_all(DiffHarness& d) {
    d.place(qel_listing::anim_callbacks_child_throw);
    d.place(qel_listing::anim_callbacks_flip_rotation);
    d.place(qel_listing::anim_callbacks_launch_flip);
    d.place(qel_listing::anim_callbacks_linked_boss);
    d.place(qel_listing::anim_callbacks_single_step);
    d.place(qel_listing::anim_callbacks_stonegat);
    d.place(callee_stubs());
  }

  // The entry state of the call-routine command for the actor in `slot`,
  // then the test's own WRAM.
  std::function<void(CpuState&)> start(std::function<void()> world) const {
    const uint16_t s = slot;
    return [s, world](CpuState& c) {
      c.x = s;
      c.a = c.y = kScriptPos;
      c.db = 0xBE;
      set16(wram::Sprite_CurrentSlot, s);
      set16(0x008A, kScriptPos);
      set16(wram::Sprite_AnimScript + s, kScriptPos);
      set16(kLogIndex, 0);
      if (world) world();
    };
  }

  // The routine at `entry` entered by a long call, through its body against
  // the interpreter; both must agree. Returns the body's outcome.
  MachineOutcome run(uint32_t entry, std::function<void()> world = {}) {
    h.on_start(start(std::move(world)));
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  }

  // Frame deadlines from the entry on end as the whole interpreted run; the
  // first cut yields at the entry.
  void expect_cuts(uint32_t entry, std::function<void()> world = {}) {
    h.on_start(start(std::move(world)));
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 12, 30, 60, 120, 240}, {.call_kind = kCallKindJsl});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }

  // A guest caller at $BE:F000 (code given in `body`, ending in RTL) run
  // through the bodies against a harness that has none: the bodies' calls
  // into each other and the interpreter's on the same image agree.
  MachineOutcome run_sequence(const std::string& body, std::function<void()> world = {}) {
    const std::string code = "org $BE:F000\n" + body;
    DiffHarness reference;
    place_all(reference);
    reference.place(code);
    reference.on_start(start(world));
    const MachineOutcome interpreted = reference.run(0xBEF000, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl});
    h.place(code);
    h.on_start(start(world));
    const MachineOutcome compiled = h.run(0xBEF000, {.way = RunWay::Body, .call_kind = kCallKindJsl});
    EXPECT_TRUE(interpreted.finished);
    EXPECT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
    return compiled;
  }
};

// The animation engine's test machines (the engine's listings and bodies,
// its opcode table and sound stubs) with these listings added, so that
// scripts reach the callbacks through the call-routine command; a spawn
// there makes slot `child` with DB = $B5 and the carry clear.
inline void add_to_engine(anim_test::Machines& m, uint16_t child) {
  const std::string spawn = "org $B5:804C\nLDA #$" + hex4(child) + "; STA $86; PHK; PLB; LDA #$0000; CLC; RTL\n";
  for (DiffHarness* d : {&m.h, &m.plain}) {
    d->place(qel_listing::anim_callbacks_child_throw);
    d->place(qel_listing::anim_callbacks_flip_rotation);
    d->place(qel_listing::anim_callbacks_launch_flip);
    d->place(qel_listing::anim_callbacks_linked_boss);
    d->place(qel_listing::anim_callbacks_single_step);
    d->place(qel_listing::anim_callbacks_stonegat);
    d->place(spawn);
  }
  qel_test::add_routines(m.h, kRows);
}

// The sound effects the engine machines' stubs logged, each as $0200 | the
// effect for the plain entry ($0100, $0300 for the two others).
inline std::vector<uint16_t> engine_sounds(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (uint16_t i = 0; i < at(o, anim_test::kSoundCount) && i < 0x40; i += 2) {
    v.push_back(at(o, static_cast<uint16_t>(anim_test::kSoundLog + i)));
  }
  return v;
}

}  // namespace child_fixture
