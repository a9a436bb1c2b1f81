// What the life balloon's tests share: its listing and the collected-item
// screen helpers with their bodies, a synthetic image with logging stubs for
// the other callees (testsupport/game_fixture.h), a machine carried from frame
// to frame, and a frame driver that runs one frame of the balloon
// interpreted and as bodies from the same machine, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/items/items_screen_helpers.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_life_balloon.bodies.h"
#include "game/items/items_screen_helpers.image.h"
#include "game/lives_and_assorted/lives_and_assorted_life_balloon.image.h"
#include "game/lives_and_assorted/tests/assorted_callee_stubs.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/tests/logged_inputs.h"
#include "game/tests/slot_call.h"
#include "game/wram.h"
#include "runtime/cpu_state.h"
#include "testsupport/axy_call.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/row_machine.h"
#include "testsupport/test_env.h"

namespace life_balloon {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/items/items_screen_helpers.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_life_balloon.routine_rows.inc"
};

// The lives words the balloon shares with the lives-counter display.
constexpr uint16_t kLivesCount = 0x0575, kLivesShown = 0x0577, kCounterSlot = 0x1E25;

// Log tags: the low word of each stubbed callee.
constexpr uint16_t kTagHitbox = 0xA4D5, kTagOverlap = 0xA574, kTagAnim = 0x80E1, kTagWindow = 0xF41B,
                   kTagPersist = 0xBC37, kTagSfx7 = 0xFB3A, kTagShow = 0xA804, kTagVelocity = 0x9390,
                   kTagDespawn = 0xF476;

// Test cells (bank $7F): the overlap test finds the player while kTouch is
// not 0; the display's show step finds no free slot while kNoSlot is not 0;
// the camera-window check finds the balloon outside while kOutside is not 0.
constexpr uint32_t kTouch = 0x7F7FF0, kNoSlot = 0x7F7FF2, kOutside = 0x7F7FF4;

// The slot the show step's stub gives a new display.
constexpr uint16_t kDisplay = 0x0010;

// A call as the stubs log it: the tag, then A, X and Y where the text
// hands them to the callee (X's word the slot at DP $82 for a callee that
// acts on the current actor), else 0.
using LoggedCall = qel_test::AxyCall;

// The stubs, each logging its callee's inputs on entry and spoiling A, X,
// Y and the carry except what its work returns or the callee is said to
// keep:
// - the hitbox (into DP $A6-$AC, which the overlap stub does not read);
// - the overlap test (A = the mask): carry set while kTouch is not 0;
// - the animation step: "returns with X still that slot offset";
// - the release after the camera-window check: while kOutside is not 0 the
//   actor of DP $82 is freed (type 0); it returns X = DP $82 and the carry
//   clear, keeps Y while the balloon stays and leaves DP $76 spoiled
//   (callee_stubs.h);
// - the persistence mark (the pickup must keep its X);
// - the fixed-channel sound start (A = the effect): "X is unchanged";
// - the display's show step: with a display already named in $1E25, X :=
//   it; else while kNoSlot is not 0, X := 0; else a type-0x69 display in
//   slot kDisplay, named in $1E25, showing the count, no gains, no loss, no
//   attached actor, at row $0760; X := its slot ("A and Y are not
//   preserved");
// - the velocity step (near): whole pixels of both speeds; "returns with X
//   still the slot offset";
// - the despawn: type 0 of DP $82.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  using enum qel_test::Spoil;
  const unsigned all = qel_test::kSpoilAll, xa = qel_test::kSpoilAYCarry;
  return {
      Stub{.at = 0xBBA4D5, .logs = qel_test::kLogsSlot, .spoils = all},
      assorted_stubs::overlap(" LDA $7F:7FF0"),
      Stub{.at = 0xBE80E1, .logs = qel_test::kLogsSlot, .work = " LDX $82", .spoils = xa},
      qel_test::window_release_stub(0xBDF41B, " LDA $7F:7FF4; CMP #$0001", " STZ $0D45,X", qel_test::kLogsSlot),
      Stub{.at = 0xBCBC37, .logs = qel_test::kLogsSlot, .spoils = all},
      assorted_stubs::sound_start(0xBFFB3A),
      Stub{.at = 0xB6A804, .logs = qel_test::kLogsNone,
           .work = " LDX $1E25; BNE done\n"
                   " LDA $7F:7FF2; BEQ sh_make; LDX #$0000; BRA done\n"
                   "sh_make: LDX #$" + qel_test::hex_word(kDisplay) + "; STX $1E25\n"
                   " LDA #$0069; STA $0D45,X; LDA $0575; STA $0577\n"
                   " STZ $1375,X; STZ $13E9,X; STZ $14F9,X; LDA #$0760; STA $0B8D,X",
           .spoils = xa},
      assorted_stubs::despawn(qel_test::kLogsSlot),
      Stub{.at = 0xB69390, .near = true, .logs = qel_test::kLogsSlot, .work = qel_test::kWholePixelsWork, .spoils = xa},
  };
}

struct Machine : qel_test::RowMachine<LoggedCall> {};

// Registers at a body's entry from the actor loop: DP $82 = the slot (the
// body loads what it needs from it); nothing else is handed over, so A, X,
// Y, the flags and the data bank stay as the harness boots them, which the
// varied second run varies. A case may give the data bank.
struct Entry {
  std::optional<uint16_t> a, x, y;
  std::optional<uint8_t> db;
  uint8_t call_kind = kCallKindJsl;
  std::optional<bool> carry, overflow;
};
inline Entry loop_entry(std::optional<uint8_t> db = {}) { return {.db = db}; }

class LifeBalloonFixtureTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::lives_and_assorted_life_balloon);
    h.place(qel_listing::items_screen_helpers);
    qel_test::place_stubs(h, stubs());
    qel_test::add_routines(h, kRoutines);
  }
  // Game data the tests place: a word table at `address`.
  void table(uint32_t address, const std::vector<uint16_t>& words) {
    h.place(qel_test::words_source(address, words));
  }
  // One frame of the actor in `slot` through the long entry `entry`, with
  // a fresh log: interpreted and as bodies, which must agree; the machine
  // takes the body run's work RAM.
  MachineOutcome run_frame(uint32_t entry, uint16_t slot, std::optional<uint8_t> db = {}) {
    return qel_test::slot_call(h, m, entry, slot, loop_entry(db));
  }
  // Deadline cuts all through one frame: every few clocks over its first
  // 400 master clocks, then about 40 more; each cut ends as the uncut run.
  // Returns the distinct addresses the body first yielded at.
  std::vector<uint32_t> cut_frame(uint32_t entry, uint16_t slot) {
    Machine start = m;
    return qel_test::slot_call_cuts(h, start, entry, slot, loop_entry(), {.cuts = 40, .dense = 50, .dense_step = 8});
  }
};

}  // namespace life_balloon
