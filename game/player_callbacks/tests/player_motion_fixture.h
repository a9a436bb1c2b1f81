// Shared pieces of the take-off, conditional, spawn and flash, state word,
// actor motion and riding callback tests: every listing of these callbacks
// with its bodies, stubs for the callees of other families (each logs its
// address and the A, X and Y it got; the spawn stubs also take a free slot
// of their range as stated, the window test hands back a carry), and runs
// of the bodies against the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/player_callbacks/player_callbacks_actor_motion.bodies.h"
#include "game/player_callbacks/player_callbacks_conditional.bodies.h"
#include "game/player_callbacks/player_callbacks_riding.bodies.h"
#include "game/player_callbacks/player_callbacks_spawn_flash.bodies.h"
#include "game/player_callbacks/player_callbacks_state_word.bodies.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.bodies.h"
#include "game/player_callbacks/player_callbacks_actor_motion.image.h"
#include "game/player_callbacks/player_callbacks_conditional.image.h"
#include "game/player_callbacks/player_callbacks_riding.image.h"
#include "game/player_callbacks/player_callbacks_spawn_flash.image.h"
#include "game/player_callbacks/player_callbacks_state_word.image.h"
#include "game/player_callbacks/player_callbacks_takeoff_speed.image.h"
#include "game/player_callbacks/tests/animation_request_stub.h"
#include "game/player_callbacks/tests/routine_entry_yields.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace player_motion_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kMotionRoutines[] = {
#include "game/player_callbacks/player_callbacks_actor_motion.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_conditional.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_riding.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_spawn_flash.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_state_word.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_takeoff_speed.routine_rows.inc"
};

inline const qel_test::ListingImage* const kMotionListings[] = {
    &qel_listing::player_callbacks_actor_motion, &qel_listing::player_callbacks_conditional,
    &qel_listing::player_callbacks_riding,       &qel_listing::player_callbacks_spawn_flash,
    &qel_listing::player_callbacks_state_word,   &qel_listing::player_callbacks_takeoff_speed,
};

// Callees of other families.
constexpr uint32_t kSetAnimation = 0xBE80A4, kAnimStart = 0xBE80AF, kBuddyAnim = 0xBE8054, kRiderAnim = 0xBE8092;
constexpr uint32_t kStandTwo = 0xBE9CB8, kStandChoice = 0xBE9C96, kShake = 0xBE96FE, kPalettes = 0xB880CE;
constexpr uint32_t kSound = 0xBFFB09, kSoundAlt2 = 0xBFFB27, kWindowTest = 0xBDF7D0;
constexpr uint32_t kSpawnUpper = 0xB5801C, kSpawnUpperGfx = 0xB5802F, kSpawnLowerGfx = 0xB5804C;

// The call log (the kit's): per call the low word of the callee's address,
// then A, X and Y as the callee got them. kWindowCarry bit 0 is the carry
// the window test hands back.
constexpr uint16_t kWindowCarry = 0x1C7C;

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return word(o, static_cast<uint16_t>(base + index));
}

struct Call {
  uint16_t id, a, x, y;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << hex4(c.id) << " A=" << hex4(c.a) << " X=" << hex4(c.x) << " Y=" << hex4(c.y) << "}";
}
inline Call call(uint32_t callee, uint16_t a, uint16_t x, uint16_t y) {
  return {static_cast<uint16_t>(callee), a, x, y};
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

// A stub at `address` that logs its call, runs `extra` with A, X and Y as
// it got them, leaves what `spoils` names spoiled and returns by RTL
// (`far`) or RTS.
inline qel_test::Stub logging_stub(uint32_t address, bool far, const std::string& extra = "",
                                   unsigned spoils = qel_test::kSpoilAll) {
  return {.at = address,
          .near = !far,
          .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
          .work = extra,
          .spoils = spoils};
}

// A spawn entry as stated: the first slot of [first, end) whose type word
// is 0 gets the template address (Y) as its type and goes into DP $86,
// carry clear; with none free DP $86 := 0 and carry set. A, X and Y come
// back spoiled: "X and Y are not preserved", and A holds no result.
inline qel_test::Stub spawn_stub(uint32_t address, uint16_t first, uint16_t end) {
  return logging_stub(address, true,
                      "LDX #$" + hex4(first) + "\nfind: LDA $0D45,X; BEQ free; INX; INX; CPX #$" + hex4(end) +
                          "; BNE find\nSTZ $86; LDA #$" + hex4(qel_test::kSpoiledA) +
                          "; LDX #$" + hex4(qel_test::kSpoiledX) + "; LDY #$" + hex4(qel_test::kSpoiledY) +
                          "; SEC; RTL\nfree: TYA; STA $0D45,X; STX $86; CLC",
                      qel_test::kSpoilAXY);
}

// Every callee. The sound entries keep X and Y ("On return: X and Y hold
// their values from entry"; A and the flags are not kept), the shake keeps
// X and Y; the palette set-up changes A, X and Y
// as stated; the window test and the spawns hand back a carry, the window
// test with X = DP $82 and Y kept (A and DP $76 changed); the others keep
// nothing. Without `engine_callees` the animation starts and the sound
// entries are left to the image (the animation engine's own code and its
// test stubs).
inline std::vector<qel_test::Stub> callee_stubs(bool engine_callees = true) {
  using qel_test::kSetCarry;
  using qel_test::kSpoilA;
  std::vector<qel_test::Stub> s;
  if (engine_callees) {
    // The buddy's start leaves X = the buddy's slot: it keeps nothing of
    // its caller's; the riding form continues in the animation request.
    for (const uint32_t a : {kSetAnimation, kAnimStart, kRiderAnim}) {
      s.push_back(logging_stub(a, true, animation_request_stub::kLeaves, animation_request_stub::kSpoils));
    }
    s.push_back(logging_stub(kBuddyAnim, true));
    s.push_back(logging_stub(kSound, true, "", kSpoilA | kSetCarry));
    s.push_back(logging_stub(kSoundAlt2, true, "", kSpoilA | kSetCarry));
  }
  s.push_back(logging_stub(kStandTwo, true));
  s.push_back(logging_stub(kStandChoice, true));
  s.push_back(logging_stub(kShake, false, "", kSpoilA | kSetCarry));
  s.push_back(logging_stub(kPalettes, true, "LDA #$5A5A; TAX; TAY", kSetCarry));
  s.push_back(qel_test::camera_window_stub(" LDA $" + hex4(kWindowCarry) + "; LSR A",
                                           {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY}));
  s.push_back(spawn_stub(kSpawnUpper, 30, 52));
  s.push_back(spawn_stub(kSpawnUpperGfx, 30, 52));
  s.push_back(spawn_stub(kSpawnLowerGfx, 2, 30));
  return s;
}

// A test with every listing of these callbacks, the stubs and every body.
class MotionTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kMotionRoutines);
    // Once: the stubs' code goes where the reference's does.
    place_all(h);
  }

  static void place_all(DiffHarness& d) {
    for (const qel_test::ListingImage* l : kMotionListings) d.place(*l);
    qel_test::place_stubs(d, callee_stubs());
    d.set_caller_bank(0xBE);
  }

  // `start` runs after the log is emptied; callbacks start as the call
  // command leaves them: data bank $BE, 16-bit registers.
  static std::function<void(CpuState&)> prepared(const std::function<void(CpuState&)>& start) {
    return [start](CpuState& c) {
      qel_test::clear_live_log();
      c.db = 0xBE;
      c.a = c.y = 0x9123;
      start(c);
    };
  }

  // The routine at `entry` through its bodies, against the same image run
  // wholly by the interpreter; both must agree.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl) {
    return qel_test::run_against_plain_image(h, place_all, prepared(start), entry, {.call_kind = kind});
  }

  // The routine at `entry` from work RAM filled with the pattern before
  // `start` sets its fields: it may change only what `d` declares.
  void expect_declared(uint32_t entry, const std::function<void(CpuState&)>& start,
                       const qel_test::DeclaredChanges& d, uint8_t kind = kCallKindJsl) {
    h.on_start(prepared(start));
    qel_test::expect_declared_changes(h, entry, d, {.call_kind = kind});
  }

  // Frame deadlines at many offsets end as the whole interpreted run; the
  // first cut (offset 0) yields at the routine's entry, and a cut inside
  // these callbacks' code yields only at a known address.
  void expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl) {
    h.on_start(prepared(start));
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(
        h, entry, {0, 1, 10, 20, 40, 60, 90, 120, 200, 320, 500, 800, 1200}, {.call_kind = kind});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    // The callbacks' code only: the stubs may yield anywhere.
    callback_yields::expect_yields_at_routine_entries(h, yields,
                                                      [](uint32_t a) { return a < 0xBEA600 || a >= 0xBEC400; });
  }
};

}  // namespace player_motion_fixture
