// Shared pieces of the player animation callback tests: stubs for the
// callees of other families (each logs its address, the A, X and Y it got
// and the state word of slot X at that moment; some then act), a machine
// with the bodies of one listing, and runs that compare the bodies with
// the interpreter on the same image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "game/player_callbacks/tests/animation_request_stub.h"
#include "game/player_callbacks/tests/routine_entry_yields.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace entry_fixture {

using namespace qel_test::fixture_names;
using qel_test::RoutineRow;

// Callees of other families.
constexpr uint32_t kSetAnimation = 0xBE80A4, kStandingChoice = 0xBE9C96, kZoneTest = 0xBE92FD;
constexpr uint32_t kTakeLife = 0xB6A856, kSongStart = 0xB99036, kParticles = 0xB88600;
constexpr uint32_t kDashSetUp = 0xBFBD4F, kDashStart = 0xBFBDA9;

// The stubs' log (the kit's): per call the low word of the callee's
// address, then A, X and Y as the callee got them and the state word of
// slot X at that moment. kZoneCarry bit 0 is the carry the zone test hands
// back; the standing choice stub leaves state kStandState in slot X; the
// life stub lowers the lives word.
constexpr uint16_t kZoneCarry = 0x1EFC;
constexpr uint16_t kStandState = 0x0033, kLives = wram::Player_LivesCount;

struct Call {
  uint16_t callee, a, x, y, state;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{$%04X A=%04X X=%04X Y=%04X state=%04X}", c.callee, c.a, c.x, c.y, c.state);
  return os << buf;
}

// Sprite_State of slot X.
inline const qel_test::Logged kLogStateOfX{"LDA $7E:1029,X"};

// A logging stub at `address` (the kit's, its code apart); `then` runs
// after the log with A, X and Y as the stub got them; `ret` ("RTS" or
// "RTL") says how the callee is reached. On return it leaves what `spoils`
// names spoiled: A, X, Y and the carry unless the callee is stated to keep
// them or hands back a result in them, and the direct-page words `scratch`.
inline std::string logging_stub(uint32_t address, const std::string& then, const char* ret,
                                unsigned spoils = qel_test::kSpoilAll, std::vector<uint8_t> scratch = {}) {
  return qel_test::stub_source_apart({.at = address,
                                      .near = std::string(ret) == "RTS",
                                      .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, kLogStateOfX},
                                      .work = then,
                                      .spoils = spoils,
                                      .scratch = std::move(scratch)});
}

// The zone test and the ledge test hand back a carry; the song start turns
// the interrupts off as the real one does.
inline std::string stub_source(bool with_set_animation = true) {
  std::string s = qel_test::logger_source();
  if (with_set_animation) {
    s += logging_stub(kSetAnimation, animation_request_stub::kLeaves, "RTL", animation_request_stub::kSpoils);
  }
  s += logging_stub(kStandingChoice, "LDA #$0033; STA $7E:1029,X", "RTL");
  // The zone test: "A, X and Y are changed (the caller reloads X from dp
  // $82); direct-page word $4C = the list address".
  s += logging_stub(kZoneTest, "LDA $7E:1EFC; LSR A", "RTS", qel_test::kSpoilAXY, {0x4C});
  s += logging_stub(kTakeLife, "LDA $7E:0575; DEC A; STA $7E:0575", "RTL");
  // The song start "writes 1 to the interrupt-enable register $4200" and
  // "returns by RTL with the interrupt still off".
  s += logging_stub(kSongStart, "SEP #$20; LDA #$01; STA $00:4200; REP #$20", "RTL");
  s += logging_stub(kParticles, "", "RTL");
  // The dash set-up's steps index by Y and write neither X nor Y ("On
  // return A, X and Y hold what the routine last put into them"): the dash
  // start after it takes X = the slot from its caller. "DP $76 holds S
  // meanwhile".
  s += logging_stub(kDashSetUp, "", "RTL", qel_test::kSpoilA | qel_test::kSetCarry, {0x76});
  s += logging_stub(kDashStart, "", "RTL");
  return s;
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

// The same without the Y each callee got (for callees that read nothing
// from Y).
inline std::vector<Call> calls_without_y(const MachineOutcome& o) {
  std::vector<Call> out = calls(o);
  for (Call& c : out) c.y = 0;
  return out;
}

// A machine with one listing's bytes and bodies and the stubs; callbacks
// start as the call command leaves them: data bank $BE, 16-bit registers.
template <size_t N>
void make_machine(DiffHarness& h, const qel_test::ListingImage& listing, const RoutineRow (&rows)[N]) {
  h.place(listing);
  h.place(stub_source());
  qel_test::add_routines(h, rows);
  h.set_caller_bank(0xBE);
}

inline RunOptions long_call() {
  RunOptions o;
  o.call_kind = kCallKindJsl;
  return o;
}

// The callback at `entry` entered with X = `slot`, A = Y = a script
// position and data bank $BE after `scene` set up WRAM (and the
// registers), body against the interpreter; then deadline cuts every
// `step` master clocks of the run, each ending as the whole run. A cut that
// yields at an address `yields_anywhere` does not allow must yield at a
// routine's entry (the one address of each that is known).
inline MachineOutcome run_callback_cut(DiffHarness& h, uint32_t entry, uint16_t slot,
                                       const std::function<void(CpuState&)>& scene, uint64_t step,
                                       const std::function<bool(uint32_t)>& yields_anywhere) {
  h.on_start([slot, scene](CpuState& c) {
    qel_test::clear_live_log();
    scene(c);
    c.db = 0xBE;
    c.x = slot;
    c.a = c.y = 0x9123;
  });
  const MachineOutcome o = qel_test::run_both(h, entry, long_call());
  const uint64_t start = h.entry_clock(entry, kCallKindJsl);
  std::vector<uint64_t> offsets;
  for (uint64_t cut = 0; start + cut <= o.master_clock; cut += step) offsets.push_back(cut);
  callback_yields::expect_yields_at_routine_entries(h, qel_test::expect_same_when_cut(h, entry, offsets, long_call()),
                                                    yields_anywhere);
  return o;
}

// The callback entered as run_callback enters it, from work RAM filled with
// the pattern before `scene` sets its fields: the run may change only what
// `d` declares.
inline void expect_callback_declared(DiffHarness& h, uint32_t entry, uint16_t slot, const std::function<void()>& scene,
                                     const qel_test::DeclaredChanges& d) {
  h.on_start([slot, scene](CpuState& c) {
    qel_test::clear_live_log();
    scene();
    c.db = 0xBE;
    c.x = slot;
    c.a = c.y = 0x9123;
  });
  qel_test::expect_declared_changes(h, entry, d, long_call());
}

// The callback at `entry` entered with X = `slot` (and A = Y = a script
// position) after `scene` set up WRAM, body against the interpreter; then
// deadline cuts every 32 master clocks of the run, each ending as the whole
// run (the bodies yield only at known addresses, the stubs anywhere).
inline MachineOutcome run_callback(DiffHarness& h, uint32_t entry, uint16_t slot, const std::function<void()>& scene) {
  return run_callback_cut(h, entry, slot, [scene](CpuState&) { scene(); }, 32,
                          [](uint32_t a) { return a < 0xBE8800 || a >= kZoneTest; });
}

// A case of a callbacks' table: its name, the callback's entry and the
// scene it runs in.
template <class Scene>
struct SceneCase {
  const char* name;
  uint32_t entry;
  Scene scene;
};

// The same on a fresh runtime and machine with `listing` and its routines
// `rows` (make_machine), the current slot and the character index set for
// `slot` before `scene` sets the rest.
template <size_t N>
MachineOutcome run_fresh_callback(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N], uint32_t entry,
                                  uint16_t slot, const std::function<void()>& scene) {
  qel_test::reset_runtime();
  DiffHarness h;
  make_machine(h, listing, rows);
  return run_callback(h, entry, slot, [slot, &scene] {
    set16(wram::Sprite_CurrentSlot, slot);
    set16(wram::Player_CharIndex, static_cast<uint16_t>(slot - 2));
    scene();
  });
}

// The same from work RAM filled with the pattern before the slot, the
// character index and `scene` set their fields: the run may change only
// what `d` declares.
template <size_t N>
void expect_fresh_callback_declared(const qel_test::ListingImage& listing, const RoutineRow (&rows)[N], uint32_t entry,
                                    uint16_t slot, const std::function<void()>& scene,
                                    const qel_test::DeclaredChanges& d) {
  qel_test::reset_runtime();
  DiffHarness h;
  make_machine(h, listing, rows);
  expect_callback_declared(h, entry, slot, [slot, &scene] {
    set16(wram::Sprite_CurrentSlot, slot);
    set16(wram::Player_CharIndex, static_cast<uint16_t>(slot - 2));
    scene();
  }, d);
}

}  // namespace entry_fixture
