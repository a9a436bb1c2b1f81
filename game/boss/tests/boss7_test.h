// What the boss group 7 tests share: the group's listings with their
// bodies, logging stubs at the addresses of every callee of other families
// (animation engine, touch and hit tests, spawn, despawn, sound, terrain,
// camera lean and lock, blink, the move toward a target, the player index),
// a step table of the test's choosing at $B6:E7EC, the entry state the boss
// body gives a state handler, and runs through the bodies against the
// interpreter on the same image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/boss/boss_group7_entry.bodies.h"
#include "game/boss/boss_group7_moves.bodies.h"
#include "game/boss/boss_group7_script.bodies.h"
#include "game/boss/boss_group7_spawn.bodies.h"
#include "game/boss/boss_group7_entry.image.h"
#include "game/boss/boss_group7_moves.image.h"
#include "game/boss/boss_group7_script.image.h"
#include "game/boss/boss_group7_spawn.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_flags.h"
#include "testsupport/test_env.h"

namespace boss7_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/boss/boss_group7_entry.routine_rows.inc"
#include "game/boss/boss_group7_moves.routine_rows.inc"
#include "game/boss/boss_group7_script.routine_rows.inc"
#include "game/boss/boss_group7_spawn.routine_rows.inc"
};

// The group's handler and its 21 steps.
constexpr uint32_t kHandler = 0xB6E7D9;
constexpr uint32_t kFixedWait = 0xB6E816, kCameraWait = 0xB6E826, kFieldScript = 0xB6E83C, kClearSub = 0xB6E87E;
constexpr uint32_t kVulnerable = 0xB6E88C, kBlinkStep = 0xB6E8C8, kMoveSetUp = 0xB6E8D0, kMoveToTarget = 0xB6E90A;
constexpr uint32_t kTouchOnly = 0xB6E92A, kMoveRecord = 0xB6E932, kFall = 0xB6E996, kSpawnRecord = 0xB6E9B1;
constexpr uint32_t kSpawnSequence = 0xB6EA0A, kCountdownTouch = 0xB6EA63, kTouchPending = 0xB6EA7B;
constexpr uint32_t kPendingAnim = 0xB6EA7F, kPublish = 0xB6EA94, kAnimOnly = 0xB6EAA6, kPlayerWalk = 0xB6EAAA;
constexpr uint32_t kCameraLock = 0xB6EB23, kCountdown = 0xB6EB31;
inline const uint32_t kSteps[21] = {kFixedWait,      kCameraWait,  kFieldScript,  kClearSub,     kVulnerable,
                                    kBlinkStep,      kMoveSetUp,   kMoveToTarget, kTouchOnly,    kMoveRecord,
                                    kFall,           kSpawnRecord, kSpawnSequence, kCountdownTouch, kTouchPending,
                                    kPendingAnim,    kPublish,     kAnimOnly,     kPlayerWalk,   kCameraLock,
                                    kCountdown};

// Callees of other families; a log entry names its stub by the low word.
constexpr uint32_t kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1, kTouch = 0xBFC6EE, kContact = 0xBFC703;
constexpr uint32_t kHitTest = 0xBFC6C9, kSfxAlt = 0xBFFAF6, kSpawn = 0xB5804C, kDespawn = 0xBDF476;
constexpr uint32_t kTerrain = 0xBFFB78, kPlayerIndex = 0x809B9C, kLockCamera = 0xB6FC74;
constexpr uint32_t kLean = 0xB6FB74, kBlink = 0xB6DA26, kMoveHelper = 0xB6F006;  // reached by JSR

// The stubs' settings: a spawn fails while kSpawnFails is not 0, else it
// makes slot kSpawnSlot (then kSpawnSlot += 2) with type $0071; the camera
// lean writes kLeanValue into the camera's screen offset.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82;
constexpr uint16_t kLeanValue = 0x0040;

// The call log: a byte count at kLogIndex, then six words per call from
// kLog: the stub's id, A, Y, DP $82, DB and the step word of the slot in
// DP $82 at the call.
constexpr uint16_t kLogIndex = 0x1DFE, kLog = 0x1C00;

// Where a test's data goes in bank $B6 (field scripts, parameter streams).
constexpr uint32_t kData = 0xB6F400;

struct Call {
  uint16_t id, a, y, slot, db, step;
  bool operator==(const Call&) const = default;
};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string hex6(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "$%02X:%04X", static_cast<unsigned>((v >> 16) & 0xFF), static_cast<unsigned>(v & 0xFFFF));
  return buf;
}

inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " Y=" << hex4(c.y) << " $82=" << hex4(c.slot)
            << " DB=" << hex4(c.db) << " step=" << hex4(c.step) << "}";
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

// The logging code of a stub (keeps A, X, Y, P and DB); the log is written
// by long addressing, whatever the data bank.
inline std::string log_code(uint32_t address) {
  const auto log_at = [](int offset) { return "$7E:" + hex4(kLog + offset) + ",X"; };
  return "PHP; PHA; PHX; PHY; PHB\n"
         "LDA $7E:" + hex4(kLogIndex) + "; TAX\n"
         "LDA #$" + hex4(address) + "; STA " + log_at(0) + "\n" +
         "LDA $06,S; STA " + log_at(2) + "\n" +
         "LDA $02,S; STA " + log_at(4) + "\n" +
         "LDA $82; STA " + log_at(6) + "\n" +
         "LDA $01,S; AND #$00FF; STA " + log_at(8) + "\n" +
         "PHX; LDX $82; LDA $7E:152D,X; PLX; STA " + log_at(10) + "\n" +
         "TXA; CLC; ADC #$000C; STA $7E:" + hex4(kLogIndex) + "\n" +
         "PLB; PLY; PLX; PLA; PLP\n";
}

// A long-call stub: a JML at `address` to its code at $C3:n00, which logs,
// runs `extra` and returns by RTL.
inline std::string far_stub(uint32_t address, int n, const std::string& extra = "") {
  const std::string body = "$C3:" + hex4(static_cast<uint32_t>(n) << 8);
  return "org " + hex6(address) + "\nJML " + body + "\norg " + body + "\n" + log_code(address) +
         (extra.empty() ? "" : extra + "\n") + "RTL\n";
}

// A short-call stub in place (bank $B6): logs, runs `extra`, returns by RTS.
inline std::string near_stub(uint32_t address, const std::string& extra = "") {
  return "org " + hex6(address) + "\n" + log_code(address) + (extra.empty() ? "" : extra + "\n") + "RTS\n";
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> log;
  const uint16_t n = at(o, kLogIndex);
  for (uint16_t i = 0; i < n && i < 0x1F8; i += 12) {
    const auto w = [&](int k) { return at(o, static_cast<uint16_t>(kLog + i + k)); };
    log.push_back({w(0), w(2), w(4), w(6), w(8), w(10)});
  }
  return log;
}
inline std::vector<uint16_t> ids(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  for (const Call& c : calls(o)) v.push_back(c.id);
  return v;
}
inline uint16_t id(uint32_t address) { return static_cast<uint16_t>(address); }

// Stubs for every callee, as the neighbouring code behaves for these
// callers. Anim_Start stores A as the animation of the actor in DP $82 and
// leaves DB = $BE; Anim_Advance leaves X = DP $82 and DB = $BE; the touch
// and contact tests spoil X; the hit test takes events 1 and $20 (carry
// set, X = DP $82) and clears any other; a spawn leaves DB = $B5, DP $86 =
// the new slot, X = 0 and the carry clear, or DP $86 = 0 and the carry set;
// the despawn clears the type of the actor in DP $82; the lock sets both
// camera limits to the camera's X and the freeze mode to 1; the player
// index is 2 times Game_CurrentPlayer when that is 1 or 2, else 2; the move
// helper steps the actor in DP $82 by its speed's whole pixels and reports
// arrival at or past $0FC1,X with the position set to it (carry set).
// What a callee is not said to keep or return is left spoiled (kSpoil):
// A, Y and the carry after the animation calls (they return "with X = the
// actor's slot offset"), A and Y after the tests (the touch tests: "X is not
// kept"), A after the sound ("A is not kept", the carry the channel test's:
// "carry = (DP $32 >= $0005)") and everything after the terrain step ("No
// register or carry result").
inline std::string callee_stubs() {
  const std::string kSpoilAY = "LDA #$A5A5; LDY #$3C3C";
  std::string s;
  s += far_stub(kAnimStart, 0, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB; " + kSpoilAY + "; SEC");
  s += far_stub(kAnimAdvance, 1, "LDX $82; PEA $BEBE; PLB; PLB; " + kSpoilAY + "; SEC");
  s += far_stub(kTouch, 2, kSpoilAY + "; LDX #$7777; CLC");
  s += far_stub(kContact, 3, kSpoilAY + "; LDX #$7777; CLC");
  s += far_stub(kHitTest, 4,
                "LDX $82; LDA $7E:1595,X; BEQ hit_none; CMP #$0001; BEQ hit_yes; CMP #$0020; BEQ hit_yes\n"
                "LDA #$0000; STA $7E:1595,X; " + kSpoilAY + "; CLC; RTL\n"
                "hit_yes: LDA #$0000; STA $7E:1595,X; " + kSpoilAY + "; SEC; RTL\n"
                "hit_none: " + kSpoilAY + "; CLC");
  s += far_stub(kSfxAlt, 5, "LDA $32; CMP #$0005; LDA #$A5A5");
  s += far_stub(kSpawn, 6,
                "LDA $7E:" + hex4(kSpawnFails) + "; BNE spawn_fail\n"
                "LDA $7E:" + hex4(kSpawnSlot) + "; STA $86; TAX; LDA #$0071; STA $7E:0D45,X\n"
                "LDA $86; INC A; INC A; STA $7E:" + hex4(kSpawnSlot) + "\n"
                "PEA $B5B5; PLB; PLB; LDX #$0000; LDY #$6666; LDA #$0000; CLC; RTL\n"
                "spawn_fail: STZ $86; LDX #$7777; LDY #$6666; LDA #$0000; SEC");
  s += far_stub(kDespawn, 7, "LDX $82; LDA #$0000; STA $7E:0D45,X");
  s += far_stub(kTerrain, 8, kSpoilAY + "; LDX #$5A5A; SEC");
  s += far_stub(kPlayerIndex, 9,
                "LDY #$0002; LDA $7E:056F; BEQ index_done; CMP #$0003; BPL index_done\n"
                "ASL A; TAY\n"
                "index_done: LDA #$A5A5; SEC");  // "A is changed ...; X is preserved"
  s += far_stub(kLockCamera, 10,
                "LDA $7E:088B; STA $7E:1B23; STA $7E:1B25; LDA #$0001; STA $7E:1929");
  // The lean "saves X and Y on entry and restores them before it returns; A
  // is changed and DP $76 holds the distance".
  s += near_stub(kLean, "LDA #$" + hex4(kLeanValue) + "; STA $7E:1A69; LDA #$C3C3; STA $76; LDA #$A5A5; SEC");
  s += near_stub(kBlink, "LDX #$5555; SEC");
  s += near_stub(kMoveHelper,
                 "LDX $82; LDA $7E:0E89,X; XBA; AND #$00FF; CMP #$0080; BCC move_pos; ORA #$FF00\n"
                 "move_pos: CLC; ADC $7E:0B19,X; STA $7E:0B19,X\n"
                 "LDA $7E:0E89,X; BMI move_left\n"
                 "LDA $7E:0B19,X; CMP $7E:0FC1,X; BCS move_there; CLC; RTS\n"
                 "move_left: LDA $7E:0FC1,X; CMP $7E:0B19,X; BCS move_there; CLC; RTS\n"
                 "move_there: LDA $7E:0FC1,X; STA $7E:0B19,X; SEC");
  return s;
}

// A step table of the given handlers at $B6:E7EC (all 21 words).
inline std::string step_table(const uint32_t (&steps)[21]) {
  std::string s = "org $B6:E7EC\n";
  for (uint32_t a : steps) s += "dw $" + hex4(a) + "\n";
  return s;
}

inline void place_all(DiffHarness& d, const uint32_t (&steps)[21] = kSteps) {
  d.place(qel_listing::boss_group7_entry);
  d.place(qel_listing::boss_group7_moves);
  d.place(qel_listing::boss_group7_script);
  d.place(qel_listing::boss_group7_spawn);
  d.place(callee_stubs());
  d.place(step_table(steps));
}

// A test with the listings, the stubs, a step table in the order of
// kSteps (step n is kSteps[n]) and every body of the group.
class Boss7Test : public ::testing::Test {
 protected:
  DiffHarness h;
  uint16_t slot = 0x0008;     // the running actor
  uint16_t control = 0x0012;  // its control actor

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    place_all(h);
  }

  // The entry state the boss body gives a state handler (Y = DP $82 = the
  // running actor, A = X = twice the state), the control link, then the
  // test's own WRAM. A step entered on its own gets X = A = twice the
  // step number of its entry in kSteps instead.
  std::function<void(CpuState&)> start(uint32_t entry, std::function<void()> world) const {
    const uint16_t s = slot, c = control;
    uint16_t twice = 0x000E;  // the boss's state 7
    for (int n = 0; n < 21; ++n) {
      if (kSteps[n] == entry) twice = static_cast<uint16_t>(2 * n);
    }
    return [s, c, twice, world](CpuState& cpu) {
      cpu.y = s;
      cpu.x = cpu.a = twice;
      cpu.db = 0xBF;
      set16(wram::Sprite_CurrentSlot, s);
      set16(wram::Sprite_State + s, 0x0007);
      set16(wram::Sprite_Type + s, 0x0070);
      set16(wram::Sprite_Var0DED + s, c);
      set16(wram::Sprite_Var152D + s, twice / 2);
      set16(kLogIndex, 0);
      set16(kSpawnSlot, 0x0016);
      if (world) world();
    };
  }

  // The routine at `entry` entered as the handler is, through its body
  // against the interpreter; both must agree, with the carry and the
  // overflow flag clear and set on entry alike (the handlers read neither).
  // Returns the body's outcome of the run with both clear.
  MachineOutcome run(uint32_t entry, std::function<void()> world = {}) {
    return qel_test::expect_same_whatever_the_entry_flags(h, entry, start(entry, std::move(world)),
                                                          {.call_kind = kCallKindJsl});
  }

  // The same run once more from the pattern: only what `d` declares may
  // change (besides the stubs' own log at kLog).
  MachineOutcome run_declared(uint32_t entry, std::function<void()> world, qel_test::DeclaredChanges d) {
    d.log_count = kLogIndex;
    d.log_base = kLog;
    h.on_start(start(entry, std::move(world)));
    return qel_test::expect_declared_changes(h, entry, d, {.call_kind = kCallKindJsl});
  }

  // Frame deadlines from the entry on end as the whole interpreted run; the
  // first cut yields at the entry.
  void expect_cuts(uint32_t entry, std::function<void()> world = {}) {
    h.on_start(start(entry, std::move(world)));
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 1, 12, 30, 60, 120, 240, 400}, {.call_kind = kCallKindJsl});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
};

}  // namespace boss7_test
