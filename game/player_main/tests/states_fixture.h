// Shared pieces of the player-state tests (the first state's chain, the
// buddy mount state, the terrain-A chain, the stall watch and the short
// states): stubs for every callee of other families that log each call
// (its id, the A it got and DP $82 and $84 as it found them) and may hand
// back a carry or run a few instructions of their own, and runs of a
// routine through the bodies of the listings under test against the same
// image run wholly by the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "game/boot/tests/boot_fixture.h"
#include "game/bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/stub_source.h"
#include "testsupport/diff_harness.h"
#include "testsupport/listing_image.h"
#include "testsupport/test_env.h"

namespace states_fixture {

using namespace qel_test::fixture_names;

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t at(const MachineOutcome& o, uint16_t base, uint16_t index = 0) {
  return word(o, static_cast<uint16_t>(base + index));
}

// The call log (the kit's, moved to bank $7E, clear of the terrain maps
// some of these tests keep in bank $7F): its byte count at kLogIndex, the
// entries from kLog, each the number of words (3), the stub's id (the low
// word of its address), A, DP $82 and DP $84. A driver empties it with STZ.
constexpr uint16_t kLogIndex = 0x1DFE, kLog = 0x1D00;
constexpr uint16_t kLogEntryBytes = 10;
inline constexpr qel_test::StubPlaces kPlaces{.log_count = 0x7E0000u + kLogIndex, .log_base = 0x7E0000u + kLog};

struct Call {
  uint16_t id, a, slot, char_index;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  PrintTo(c, &os);
  return os;
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram, kPlaces); }

// A call a table states: the callee's address (the low word is the log's
// id) and the A it comes with (-1: not stated).
using StatedCall = std::pair<uint32_t, int>;

// The run's log holds the calls `want` in order, each for `slot`.
inline void expect_calls_for_slot(const MachineOutcome& o, const std::vector<StatedCall>& want, uint16_t slot) {
  const std::vector<Call> log = calls(o);
  ASSERT_EQ(log.size(), want.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].id, static_cast<uint16_t>(want[i].first));
    if (want[i].second >= 0) {
      EXPECT_EQ(log[i].a, want[i].second);
    }
    EXPECT_EQ(log[i].slot, slot);
  }
}

// The ids of a log, in order.
inline std::vector<uint16_t> ids(const std::vector<Call>& log) {
  std::vector<uint16_t> out;
  for (const Call& c : log) out.push_back(c.id);
  return out;
}

// What the stubs log after their id.
inline const std::vector<qel_test::Logged> kLogged = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_dp(0x84)};
// The same for a callee that takes no A: 0 stands in A's place, so that the
// log holds no register the caller merely passes on.
inline const std::vector<qel_test::Logged> kLoggedWithoutA = {qel_test::Logged{"LDA #$0000"}, qel_test::log_dp(0x82),
                                                              qel_test::log_dp(0x84)};

// The stubs' logger, for a text of stubs placed on its own.
inline std::string logger() { return qel_test::logger_source(kPlaces); }

// A stub at `address` (24 bits) that logs its call as `id` (0: the low word
// of its address), runs `extra` and returns by RTL (`far`) or RTS. A stub
// with no work of its own comes back with A, X, Y and the carry spoiled, as
// the callee may leave them; one with work keeps A and the carry for it and
// runs it with X and Y spoiled, so that what it hands back stays.
inline std::string stub(uint32_t address, bool far, const std::string& extra = "", uint16_t id = 0,
                        const std::vector<qel_test::Logged>& logs = kLogged) {
  const std::string spoil_xy = " LDX #$" + qel_test::hex_word(qel_test::kSpoiledX) + "; LDY #$" +
                               qel_test::hex_word(qel_test::kSpoiledY) + "\n";
  return qel_test::stub_source({.at = address,
                                .near = !far,
                                .logs = logs,
                                .work = extra.empty() ? "" : spoil_xy + extra,
                                .spoils = extra.empty() ? qel_test::kSpoilAll : qel_test::kKeepAll,
                                .tag = id},
                               kPlaces);
}

// A stub that runs `extra` (after X and Y are spoiled) and leaves spoiled
// what `spoils` names: for a callee whose text says which registers it
// keeps or returns.
inline std::string stub_spoiling(uint32_t address, bool far, const std::string& extra, unsigned spoils, uint16_t id = 0,
                                 const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source({.at = address,
                                .near = !far,
                                .logs = logs,
                                .work = " LDX #$" + qel_test::hex_word(qel_test::kSpoiledX) + "; LDY #$" +
                                        qel_test::hex_word(qel_test::kSpoiledY) + "\n" + extra,
                                .spoils = spoils,
                                .tag = id},
                               kPlaces);
}

// The gravity step $BF:AF38 (JSR) as a stub: it runs `extra` and "returns
// with X = dp $82 and Y = dp $84"; A and the carry it leaves spoiled.
inline std::string gravity_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0) {
  return stub_spoiling(address, false, extra + "\n LDX $82; LDY $84", qel_test::kSpoilA | qel_test::kSetCarry, id);
}

// What the animation and hitbox entries spoil besides what their stubs'
// return work leaves (game/tests/callee_stubs.h): A, Y and the carry.
constexpr unsigned kAnimStepSpoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
constexpr unsigned kHitboxSpoils = kAnimStepSpoils;

// An animation start, `Player_SetAnimation` ($BE:80A4) or `CODE_BE8092`
// (JSL), as a stub: it runs `extra`, then leaves "X = the actor's slot
// offset, data bank $BE"; A, Y and the carry spoiled.
inline std::string anim_start_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                   const std::vector<qel_test::Logged>& logs = kLogged) {
  return stub_spoiling(address, true, extra + "\n" + qel_test::kAnimStartReturn, kAnimStepSpoils, id, logs);
}

// `Anim_Advance` ($BE:80E1, JSL) as a stub: it runs `extra`, then leaves "X
// = the actor's slot offset" and the script's data bank $BE; A, Y and the
// carry spoiled.
inline std::string anim_advance_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                     const std::vector<qel_test::Logged>& logs = kLogged) {
  return stub_spoiling(address, true, extra + "\n" + qel_test::kAnimAdvanceReturn, kAnimStepSpoils, id, logs);
}

// The step that keeps the state, `CODE_BE80D2` (JSL), as a stub: it runs
// `extra`, then leaves "A = the restored state number, X = as the step left
// it (the actor's slot offset), data bank and Y as `Anim_Advance` left
// them": data bank $BE, Y and the carry spoiled.
inline std::string anim_keep_state_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                        const std::vector<qel_test::Logged>& logs = kLogged) {
  return stub_spoiling(address, true, extra + "\n" + qel_test::kAnimAdvanceReturn + "; LDA $1029,X",
                       qel_test::kSpoilY | qel_test::kSetCarry, id, logs);
}

// A hitbox entry, `CODE_BBA4C8` or `Sprite_ComputeHitbox` (JSL), as a stub:
// it runs `extra`, then returns "X = dp $82" with the caller's data bank;
// A, Y and the carry spoiled.
inline std::string hitbox_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                               const std::vector<qel_test::Logged>& logs = kLogged) {
  return stub_spoiling(address, true, extra + "\n" + qel_test::kHitboxReturn, kHitboxSpoils, id, logs);
}

// The hitbox rectangle `CODE_BF8711` (JSR; also `CODE_BF870D`, which runs
// into it) as a stub: it "returns with X = dp $82, Y = dp $84, A = the
// Sprite_YPos of the slot in dp $82"; the carry spoiled, and DP $76 and $78,
// which it writes on the way ("dp $76 := Level_YBase − dp $A8", "dp $78 :=
// Level_YBase − dp $AC"), left spoiled. A run from the pattern declares
// those two words as scratch (stubs placed as text note none).
inline constexpr uint8_t kHitboxRectScratch[] = {0x76, 0x78};
inline std::string hitbox_rect_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                    const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source({.at = address,
                                .near = true,
                                .logs = logs,
                                .work = extra + "\n LDX $82; LDY $84; LDA $0BC1,X",
                                .spoils = qel_test::kSetCarry,
                                .scratch = {std::begin(kHitboxRectScratch), std::end(kHitboxRectScratch)},
                                .tag = id},
                               kPlaces);
}

// The slow fall `CODE_BFAF69` (JSR) as a stub: it runs `extra` (which may
// change the Y speed), then leaves "X = slot offset; Y = character index;
// `Sprite_YSpeed` and A = new speed; DP $4C = limit used": DP $4C is its
// scratch (a run from the pattern declares it), the carry spoiled.
constexpr uint8_t kSlowFallScratch = 0x4C;
inline std::string slow_fall_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                  const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source({.at = address,
                                .near = true,
                                .logs = logs,
                                .work = extra + "\n LDX $82; LDY $84; LDA $0EF1,X",
                                .spoils = qel_test::kSetCarry,
                                .scratch = {kSlowFallScratch},
                                .tag = id},
                               kPlaces);
}

// The immunity start `CODE_BFA49A` (JSL) as a stub: it leaves "X = slot, Y
// = character index, A = $0070"; the carry spoiled.
inline std::string immunity_start_stub(uint32_t address, uint16_t id = 0,
                                       const std::vector<qel_test::Logged>& logs = kLogged) {
  return stub_spoiling(address, true, qel_test::kImmunityStartReturn, qel_test::kSetCarry, id, logs);
}

// The trail reset `CODE_BCB872` (JSL) as a stub: it runs `extra`, then
// leaves "X = $20 and Y = the leader's slot offset"; A and the carry
// spoiled, and the reset's direct-page scratch (DP $4C-$57, $76) left
// spoiled. A run from the pattern declares kTrailResetScratch as scratch
// (stubs placed as text note none).
inline std::string trail_reset_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                    const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source({.at = address,
                                .logs = logs,
                                .work = extra + "\n" + qel_test::kTrailResetReturn,
                                .spoils = qel_test::kSpoilA | qel_test::kSetCarry,
                                .scratch = qel_test::kTrailResetScratch,
                                .tag = id},
                               kPlaces);
}

// The trail reset's direct-page scratch as a run from the pattern declares it.
inline std::vector<qel_test::Cells> trail_reset_scratch() {
  std::vector<qel_test::Cells> out;
  for (const uint8_t dp : qel_test::kTrailResetScratch) out.push_back(qel_test::dp_cells(dp));
  return out;
}

// The entries of the common physics chain (JSL) as a stub: `CODE_BF8584`
// and `CODE_BF8587` run on into the core `CODE_BF858B`, which returns "RTL,
// with X = dp $82 and A = the new `Camera_LookAheadX`" (the stub, after
// `extra`, leaves A = that word, $1A69, as it finds it) and leaves its
// scratch "dp $4C, $4E, $50, $76, $78 ... left holding them on return"
// spoiled; Y and the carry spoiled. A run from the pattern declares
// chain_scratch() as scratch (stubs placed as text note none).
inline constexpr uint8_t kChainScratch[] = {0x4C, 0x4E, 0x50, 0x76, 0x78};
inline std::vector<qel_test::Cells> chain_scratch() {
  std::vector<qel_test::Cells> out;
  for (const uint8_t dp : kChainScratch) out.push_back(qel_test::dp_cells(dp));
  return out;
}
inline std::string chain_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                              const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source({.at = address,
                                .logs = logs,
                                .work = extra + "\n LDX $82; LDA $1A69",
                                .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
                                .scratch = {std::begin(kChainScratch), std::end(kChainScratch)},
                                .tag = id},
                               kPlaces);
}

// The same stand-in as a kit Stub (its scratch allowed in runs from the
// pattern by the kit), with `work` before the return.
inline qel_test::Stub chain_stub_at(uint32_t address, std::vector<qel_test::Logged> logs,
                                    const std::string& work = "") {
  return qel_test::Stub{.at = address,
                        .logs = std::move(logs),
                        .work = work + "\n LDX $82; LDA $1A69",
                        .spoils = qel_test::kSpoilY | qel_test::kSetCarry,
                        .scratch = {std::begin(kChainScratch), std::end(kChainScratch)}};
}

// The entries of the terrain-A chain (JSL; `CODE_BF8658`, `CODE_BF865B`,
// `CODE_BF8667` and `CODE_BF8670`, which end in one RTL) as a stub: "The
// chain takes no register arguments and returns no result": it runs
// `extra`, then leaves A, X, Y and the carry spoiled, and the scratch the
// chain leaves, "dp $4E | magnitude of the Y speed ...; left holding it"
// and the hitbox rectangle's DP $76 and $78, spoiled. A run from the
// pattern declares them (chain_scratch() holds them).
inline constexpr uint8_t kTerrainAChainScratch[] = {0x4E, 0x76, 0x78};
// A chain entry that keeps nothing: `extra`, then every register and the
// carry spoiled and `scratch` left spoiled.
template <size_t N>
inline std::string spoiling_chain_stub(uint32_t address, const std::string& extra, uint16_t id,
                                       const std::vector<qel_test::Logged>& logs, const uint8_t (&scratch)[N]) {
  return qel_test::stub_source({.at = address,
                                .logs = logs,
                                .work = extra,
                                .spoils = qel_test::kSpoilAll,
                                .scratch = {std::begin(scratch), std::end(scratch)},
                                .tag = id},
                               kPlaces);
}
inline std::string terrain_a_chain_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                        const std::vector<qel_test::Logged>& logs = kLogged) {
  return spoiling_chain_stub(address, extra, id, logs, kTerrainAChainScratch);
}

// The short entries of the common physics chain, `CODE_BF8573` and
// `CODE_BF8576` (JSL; the speed step, the contact-flag ageing and the plain
// moves, the first with the gravity step before them), as a stub: "The
// chain takes no register arguments and returns no result": it runs
// `extra`, then leaves A, X, Y and the carry spoiled, and the chain's
// scratch "dp $4C, $4E, $50, $76, $78 | intermediate values; left holding
// them on return" spoiled. A run from the pattern declares chain_scratch().
inline std::string short_chain_stub(uint32_t address, const std::string& extra = "", uint16_t id = 0,
                                    const std::vector<qel_test::Logged>& logs = kLogged) {
  return spoiling_chain_stub(address, extra, id, logs, kChainScratch);
}

// The camera-window test `CODE_BDF7D0` (JSL) as a stub placed as text
// (qel_test::camera_window_stub): X := dp $82, then `answer` leaves the
// carry (set outside); A spoiled, DP $76 left spoiled, Y the caller's. A
// run from the pattern declares DP $76 (chain_scratch() holds it).
inline std::string camera_window_source(const std::string& answer,
                                        const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source(qel_test::camera_window_stub(answer, logs), kPlaces);
}

// The state setter `CODE_BFA02C` (JSR) as a stub: through the X it gets,
// state $36 in level type 3, else 2; "A = the state number written; X and Y
// unchanged"; the carry spoiled.
inline std::string state_two_stub(uint32_t address, uint16_t id = 0,
                                  const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source({.at = address,
                                .near = true,
                                .logs = logs,
                                .work = qel_test::kStateTwoWork,
                                .spoils = qel_test::kSetCarry,
                                .tag = id},
                               kPlaces);
}

// A sound-effect entry (`Sound_QueueSFX_Far` $BF:FB09 and
// `Sound_QueueSFX_Alt2_Far` $BF:FB27 by JSL, `CODE_BFFB2B` by JSR) as a
// stub: "X and Y hold their values from entry; ... the accumulator does not
// keep the effect number ...; the condition flags are not preserved": A and
// the carry spoiled, X and Y kept.
inline std::string sound_stub(uint32_t address, bool far, uint16_t id = 0,
                              const std::vector<qel_test::Logged>& logs = kLogged) {
  return qel_test::stub_source(
      {.at = address, .near = !far, .logs = logs, .spoils = qel_test::kSpoilA | qel_test::kSetCarry, .tag = id}, kPlaces);
}

// A stub for a callee whose neighbour lies closer than a stub's length: a
// jump at `address` to the stub at `spot` of the same bank, which logs the
// call as `address`.
inline std::string jump_stub(uint32_t address, uint16_t spot, bool far, const std::string& extra = "",
                             const std::vector<qel_test::Logged>& logs = kLogged) {
  return "org " + qel_test::long_address(address) + "\nJMP $" + hex4(spot) + "\n" +
         stub((address & 0xFF0000) | spot, far, extra, static_cast<uint16_t>(address), logs);
}

// The same jump for a stub text made at `spot` of the callee's bank (one
// of the stubs above, made with the callee's address as its id).
inline std::string jump_to(uint32_t address, uint16_t spot) {
  return "org " + qel_test::long_address(address) + "\nJMP $" + hex4(spot) + "\n";
}
inline uint32_t spot_of(uint32_t address, uint16_t spot) { return (address & 0xFF0000) | spot; }

// Code for the end of an input step stub's `extra`: the step as it ends
// when no button step acted: "clears the word $1E19" and returns that word
// shifted right, A = 0 and the carry clear.
inline const std::string kInputStepEnd = "\nSTZ $1E19; LDA #$0000; CLC";

// Code for a stub's `extra`: the carry from bit 0 of the word at `cell`, A
// kept.
inline std::string carry_from(uint16_t cell) { return "PHA; LDA $" + hex4(cell) + "; LSR A; PLA"; }

// Code for a stub's `extra`: when the word at `cell` is non-zero, its value
// becomes the state of the slot in DP $82 (a callee that changes the state).
inline std::string state_from(uint16_t cell) {
  const std::string label = "keep_" + hex4(cell);
  return "PHA; LDA $" + hex4(cell) + "; BEQ " + label + "; LDX $82; STA $1029,X\n" + label + ": PLA";
}

// A start that first empties a log the kit does not know of (a run from
// the pattern leaves its byte count non-zero), then runs `start`.
inline std::function<void(CpuState&)> with_empty_log(std::function<void(CpuState&)> start,
                                                     uint32_t log_count = kPlaces.log_count) {
  return [start, log_count](CpuState& c) {
    qel_test::set_wram16(log_count, 0);
    if (start) start(c);
  };
}

// Declared changes (testsupport/declared_changes.h) with this fixture's log.
inline qel_test::DeclaredChanges with_log_places(qel_test::DeclaredChanges d) {
  d.log_count = kPlaces.log_count;
  d.log_base = kPlaces.log_base;
  return d;
}

// A state handler's registers as the player main leaves them at its entry:
// X = A = the state number x 2 (16-bit), Y = the slot, the carry = bit 15
// of the state number. Reads the slot's Sprite_State, so it runs after the
// case has set it.
inline void enter_as_dispatched(CpuState& c, uint16_t slot) {
  const uint16_t state = qel_test::wram16(0x7E0000u + wram::Sprite_State + slot);
  c.x = c.a = static_cast<uint16_t>(state << 1);
  c.y = slot;
  c.flag_c = static_cast<uint8_t>(state >> 15);
}

// Every byte of `image` lies in [first, last] (24-bit addresses): the
// listing keeps to the stretch of the bank its routines own.
inline void expect_within(const qel_test::ListingImage& image, uint32_t first, uint32_t last) {
  uint32_t low = 0xFFFFFF, high = 0;
  image.each_byte([&](uint32_t a, uint8_t) {
    low = std::min(low, a);
    high = std::max(high, a);
  });
  EXPECT_GE(low, first) << image.path;
  EXPECT_LE(high, last) << image.path;
}

// A test of one or more listings: `rows` are the routines that run as
// bodies, `code` the listings' images and the stubs, placed alike in the
// machine with bodies and in the purely interpreted reference.
class StatesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<const qel_test::ListingImage*> images;
  std::string stubs;
  // The direct-page scratch that stubs placed as text leave spoiled: every
  // run from the pattern allows it.
  std::vector<qel_test::Cells> stub_scratch;

  void SetUp() override { qel_test::reset_runtime(); }

  template <size_t N>
  void use(const qel_test::RoutineRow (&rows)[N]) {
    qel_test::add_routines(h, rows);
  }
  // The same, with the listings `own` in the image.
  template <size_t N>
  void use(const qel_test::RoutineRow (&rows)[N], std::initializer_list<const qel_test::ListingImage*> own) {
    use(rows);
    images.insert(images.end(), own);
  }
  void use_only(const qel_test::RoutineRow* rows, size_t n, std::initializer_list<uint32_t> wanted) {
    for (size_t i = 0; i < n; ++i) {
      for (const uint32_t w : wanted) {
        if (rows[i].address == w) {
          h.add_routine(rows[i].address, rows[i].bodies[0], rows[i].bodies[1], rows[i].bodies[2], rows[i].bodies[3]);
        }
      }
    }
  }

  void place_all(DiffHarness& d) const {
    for (const qel_test::ListingImage* l : images) d.place(*l);
    d.place(logger() + stubs);
  }

  // The routine at `entry` through the bodies, against a harness without
  // bodies interpreting the same image; both must leave the same machine.
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& start, uint8_t kind = kCallKindJsl) {
    place_all(h);
    return boot_test::run_against_code(h, [this](DiffHarness& d) { place_all(d); }, start, entry, {.call_kind = kind});
  }

  // The same run from work RAM filled with the pattern (the start state
  // sets its fields over it): every byte it changes and every register it
  // writes must be declared in `d` (the stubs' log, here in bank $7E, is
  // allowed).
  MachineOutcome run_declared(uint32_t entry, const std::function<void(CpuState&)>& start,
                              const qel_test::DeclaredChanges& d, uint8_t kind = kCallKindJsl) {
    place_all(h);
    const MachineOutcome o = boot_test::run_against_code(h, [this](DiffHarness& r) { place_all(r); },
                                                         with_empty_log(start), entry,
                                                         {.call_kind = kind, .patterned = true});
    qel_test::DeclaredChanges all = with_log_places(d);
    all.scratch.insert(all.scratch.end(), stub_scratch.begin(), stub_scratch.end());
    EXPECT_EQ(qel_test::undeclared_changes(h, o, all), "");
    return o;
  }

  // Frame deadlines at every offset end as the whole interpreted run; the
  // first cut (offset 0) yields at the routine's entry. Returns the yields.
  std::vector<uint32_t> expect_cuts(uint32_t entry, const std::function<void(CpuState&)>& start,
                                    uint8_t kind = kCallKindJsl,
                                    std::initializer_list<uint64_t> offsets = {0, 1, 20, 60, 120, 200, 320, 500, 800}) {
    place_all(h);
    h.on_start(start);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
    EXPECT_FALSE(yields.empty());
    if (!yields.empty()) {
      EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
    }
    return yields;
  }
};

}  // namespace states_fixture
