// Shared pieces of the tests of the buddy leave, the carried-state switch
// and the outside state requests: both listings with their bodies, stubs for
// the callees of other families that log each call (its id, the A it got and
// DP $82 and $84 as it found them), and runs through the bodies against the
// same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/player_main/player_main_leave_buddy.bodies.h"
#include "game/player_main/player_main_state_requests.bodies.h"
#include "game/player_main/player_main_leave_buddy.image.h"
#include "game/player_main/player_main_state_requests.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/cut_every.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace requests_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/player_main/player_main_leave_buddy.routine_rows.inc"
#include "game/player_main/player_main_state_requests.routine_rows.inc"
};

inline uint32_t bf(uint16_t a) { return 0xBF0000u | a; }

using states_fixture::hex4;
inline void set16(uint16_t at, uint16_t v) {
  g_ram[at] = static_cast<uint8_t>(v);
  g_ram[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t at(uint16_t base, uint16_t index) { return static_cast<uint16_t>(base + index); }

// Callees of other families (ids are the low words of their addresses).
constexpr uint16_t kSetAnimation = 0x80A4, kRidingAnimation = 0x8092, kImmunityStart = 0xA49A, kSound = 0xFB2B,
                   kReleaseHeld = 0xA260;

// The call log of the player-state tests: each call's id, A, DP $82 and
// DP $84.
using states_fixture::Call;
using states_fixture::calls;
using states_fixture::kLog;
using states_fixture::kLogIndex;

// A stub at `address` that logs its call as `id` and returns by RTL (`far`)
// or RTS with A, X, Y and the carry spoiled, so that a caller relying on
// them after the call shows up.
inline std::string logging_stub(uint32_t address, bool far, uint16_t id) {
  return states_fixture::stub(address, far, "", id);
}

// Every callee outside the two listings. The riding form's entry lies 18
// bytes before the plain start, so it jumps to its stub elsewhere. The two
// animation starts return as the starts do (states_fixture::anim_start_stub).
inline std::string callee_stubs() {
  return states_fixture::anim_start_stub(0xBE80A4, "", kSetAnimation) + "org $BE:8092\nJMP $9000\n" +
         states_fixture::anim_start_stub(0xBE9000, "", kRidingAnimation) +
         states_fixture::immunity_start_stub(bf(kImmunityStart), kImmunityStart) +
         states_fixture::sound_stub(bf(kSound), false, kSound) + logging_stub(bf(kReleaseHeld), false, kReleaseHeld);
}

// A test with both listings, the stubs and every body of the two listings.
class RequestsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::string extra;  // more code for a test (drivers)

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRoutines);
  }

  void place_all(DiffHarness& d) const {
    d.place(qel_listing::player_main_leave_buddy);
    d.place(qel_listing::player_main_state_requests);
    d.place(qel_test::logger_source(states_fixture::kPlaces) + callee_stubs());
    if (!extra.empty()) d.place(extra);
  }

  // The routine at `entry` through the bodies, against a harness without
  // bodies interpreting the same image; both must leave the same machine.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start) {
    place_all(h);
    return boot_test::run_against_code(h, [this](DiffHarness& d) { place_all(d); }, start, entry);
  }

  // The routine at `entry` for a test's scene: its work RAM as the `apply`
  // beside the scene's type lays it out, A, X and Y holding values the
  // routine must not rely on, and with `carry` the carry set.
  template <class Scene>
  MachineOutcome run_scene(uint32_t entry, const Scene& s, bool carry = false) {
    return run(entry, [s, carry](CpuState& st) {
      apply(s);
      st.a = 0x7777;
      st.x = 0x6666;
      st.y = 0x6666;
      if (carry) st.flag_c = 1;
    });
  }

  // The same from work RAM filled with the pattern: every change declared
  // in `d` (the stubs' log allowed).
  template <class Scene>
  MachineOutcome run_scene_declared(uint32_t entry, const Scene& s, const qel_test::DeclaredChanges& d,
                                    bool carry = false) {
    place_all(h);
    const MachineOutcome o = boot_test::run_against_code(
        h, [this](DiffHarness& r) { place_all(r); },
        states_fixture::with_empty_log([s, carry](CpuState& st) {
          apply(s);
          if (carry) st.flag_c = 1;
        }),
        entry, {.patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(h, o, states_fixture::with_log_places(d)), "");
    return o;
  }

  // Cuts at frame deadlines from the entry on, every `step` master cycles
  // up to `span`: each cut ends as the uncut run. Returns where they yielded.
  std::vector<uint32_t> cuts(uint32_t entry, const std::function<void(CpuState&)>& start, uint64_t span,
                             uint64_t step) {
    place_all(h);
    h.on_start(start);
    return qel_test::expect_same_when_cut(h, entry, qel_test::offsets_every(step, span + 1));
  }
};

}  // namespace requests_fixture
