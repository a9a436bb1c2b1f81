// Shared helpers of the credits sprite-state, script-command, text-roll and
// debug-overlay tests: the listings' bytes and bodies, a call log in bank
// $7F that stubs append to, and word access to an outcome's work RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game/end_credits/end_credits_debug_overlays.bodies.h"
#include "game/end_credits/end_credits_script_commands.bodies.h"
#include "game/end_credits/end_credits_sprite_states.bodies.h"
#include "game/end_credits/end_credits_debug_overlays.image.h"
#include "game/end_credits/end_credits_script_commands.image.h"
#include "game/end_credits/end_credits_sprite_states.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"
#include "testsupport/cut_every.h"

namespace credits_script {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRoutines[] = {
#include "game/end_credits/end_credits_debug_overlays.routine_rows.inc"
#include "game/end_credits/end_credits_script_commands.routine_rows.inc"
#include "game/end_credits/end_credits_sprite_states.routine_rows.inc"
};

inline const ListingImage* const kListings[] = {
    &qel_listing::end_credits_debug_overlays,
    &qel_listing::end_credits_script_commands,
    &qel_listing::end_credits_sprite_states,
};

// The credits cells of bank $7F.
constexpr uint32_t kTextPointer = 0x7F36B5, kFadeLevel = 0x7F36B7, kFadeStep = 0x7F36B9, kTextAttr = 0x7F36BB;
constexpr uint32_t kPairFirst = 0x7F36C3, kPairSecond = 0x7F36C5;
constexpr uint32_t kRollPointer = 0x7F376B, kRollY = 0x7F376D, kRollEnd = 0x7F376F;

// Slot words used by the states (not named in the layout header).
constexpr uint16_t kXSpeed = 0x0E89, kDepth = 0x0B8D, kCountdown = 0x1375, kPause = 0x1491, kKeptSpeed = 0x14C5;
constexpr uint16_t kRepeat = 0x14F9, kMoveNumber = 0x152D, kSubState = 0x1561, kScriptSpeed = 0x1139;

// A stub at `at` that logs `id` (then A as it came, when `log_a`, then
// `logs`), runs `extra` (16-bit registers, A as on entry) and returns by RTL
// (or RTS when `near`) with what `spoils` names spoiled (kSpoil* bits: what
// the text does not say its callee keeps) and the caller's other flags as
// they were.
inline qel_test::Stub log_stub(uint32_t at, uint16_t id, const std::string& extra = "", bool near = false,
                               bool log_a = false, std::vector<qel_test::Logged> logs = {}, unsigned spoils = 0) {
  if (log_a) logs.insert(logs.begin(), qel_test::kLogA);
  return {.at = at, .near = near, .logs = std::move(logs), .work = qel_test::wide_work(extra), .spoils = spoils,
          .tag = id};
}
// What a callee that returns the slot in X leaves spoiled: A, Y, the carry.
constexpr unsigned kSpoilAllButX = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;

// Every listing's bytes, (with_bodies) every routine's bodies, the recorder.
inline void place_all(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  qel_test::place_stubs(h, {});
}

inline void put_words(DiffHarness& h, uint32_t at, const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  h.rom().put(at, bytes);
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) { return qel_test::wram_word(o, address); }
// A low work-RAM word.
inline uint16_t low(const MachineOutcome& o, uint16_t address) { return word_at(o, 0x7E0000 + address); }
inline uint16_t slot_word(const MachineOutcome& o, uint16_t array, uint16_t slot) {
  return low(o, static_cast<uint16_t>(array + slot));
}
inline void put_word(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }
inline void put(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000 + address, value); }
inline void put_slot(uint16_t array, uint16_t slot, uint16_t value) {
  put(static_cast<uint16_t>(array + slot), value);
}

// The stubs' log: each call's tag, then the words it logged.
inline std::vector<uint16_t> logged(const MachineOutcome& o) { return qel_test::read_log_words(o.wram); }

// The run of a driver on a fresh image without any body, wholly
// interpreted. `image` fills a harness (with bodies or not) and sets its
// start state.
inline MachineOutcome run_interpreted(const std::function<void(DiffHarness&, bool)>& image, uint32_t entry,
                                      RunOptions options) {
  qel_test::reset_runtime();
  DiffHarness interpreted_image;
  image(interpreted_image, false);
  options.way = qel_test::RunWay::Interpreted;
  return interpreted_image.run(entry, options);
}

// For a driver of the test that calls into the listings' routines: the
// interpreted run on an image without any body, the body run on the same
// image with every body; both finish and leave the same machine.
inline MachineOutcome run_both_ways(const std::function<void(DiffHarness&, bool)>& image, uint32_t entry,
                                    RunOptions options = {}) {
  const MachineOutcome interpreted = run_interpreted(image, entry, options);
  qel_test::reset_runtime();
  DiffHarness body_image;
  image(body_image, true);
  options.way = qel_test::RunWay::Body;
  const MachineOutcome compiled = body_image.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  return compiled;
}

// Deadline cuts of the body run, each against the whole run on the image
// without bodies. Returns the first yield address of each cut.
inline std::vector<uint32_t> cuts_against_interpreter(const std::function<void(DiffHarness&, bool)>& image,
                                                      uint32_t entry, const std::vector<uint64_t>& offsets,
                                                      RunOptions options = {}) {
  const MachineOutcome whole = run_interpreted(image, entry, options);
  EXPECT_TRUE(whole.finished);
  qel_test::reset_runtime();
  DiffHarness body_image;
  image(body_image, true);
  const uint64_t at = body_image.entry_clock(entry, options.call_kind);
  std::vector<uint32_t> yields;
  for (const uint64_t offset : offsets) {
    SCOPED_TRACE(testing::Message() << "deadline entry+" << offset);
    qel_test::reset_runtime();
    options.way = qel_test::RunWay::Body;
    options.deadline = at + offset;
    const MachineOutcome cut = body_image.run(entry, options);
    EXPECT_TRUE(cut.finished);
    EXPECT_EQ(qel_test::outcome_diff(whole, cut), "");
    yields.push_back(cut.yields.empty() ? 0 : cut.yields.front());
  }
  return yields;
}

// Every offset from 0 to `end` in steps of `step` (master cycles).
inline std::vector<uint64_t> offsets_up_to(uint64_t end, uint64_t step) {
  return qel_test::offsets_every(step, end);
}

}  // namespace credits_script
