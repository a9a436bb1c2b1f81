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
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace credits_script {

using qel_test::DiffHarness;
using qel_test::expect_same_when_cut;
using qel_test::ListingImage;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::run_both;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kRoutines[] = {
#include "game/end_credits/end_credits_debug_overlays.routines.inc"
#include "game/end_credits/end_credits_script_commands.routines.inc"
#include "game/end_credits/end_credits_sprite_states.routines.inc"
};
#undef QEL_ROUTINE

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

// The log: words from $7F:C002 on, the next free offset at $7F:C000.
constexpr uint32_t kLogIndex = 0x7FC000;
constexpr uint32_t kLog = 0x7FC002;

// The recorder at $C0:0100 (JSL): appends A to the log, keeps A, X, Y, P
// and the data bank.
inline std::string recorder_source() {
  return R"(
    org $C0:0100
    PHP
    REP #$30
    PHX
    PHA
    LDA $7F:C000
    TAX
    LDA $01,S
    STA $7F:C002,X
    INX
    INX
    TXA
    STA $7F:C000
    PLA
    PLX
    PLP
    RTL
  )";
}

inline std::string hex_address(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "$%02X:%04X", static_cast<unsigned>(a >> 16 & 0xFF),
                static_cast<unsigned>(a & 0xFFFF));
  return text;
}

// A stub at `at` that appends `id` (then A as it came, when `log_a`) to the
// log, runs `extra` (16-bit registers, A as on entry) and returns by RTL
// (or RTS when `near`).
inline std::string log_stub(uint32_t at, uint16_t id, const std::string& extra = "", bool near = false,
                            bool log_a = false) {
  std::ostringstream out;
  out << "org " << hex_address(at) << "\nPHP\nREP #$30\nPHA\nLDA #$" << std::hex << std::uppercase << id
      << "\nJSL $C0:0100\nPLA\n"
      << (log_a ? "JSL $C0:0100\n" : "") << extra << "\nPLP\n"
      << (near ? "RTS" : "RTL") << "\n";
  return out.str();
}

// Every listing's bytes, (with_bodies) every routine's bodies, the recorder.
inline void place_all(DiffHarness& h, bool with_bodies = true) {
  for (const ListingImage* l : kListings) h.place(*l);
  if (with_bodies) qel_test::add_routines(h, kRoutines);
  h.place(recorder_source());
}

inline void put_words(DiffHarness& h, uint32_t at, const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  h.rom().put(at, bytes);
}

inline uint16_t word_at(const MachineOutcome& o, uint32_t address) {
  return static_cast<uint16_t>(o.wram[address - 0x7E0000] | o.wram[address - 0x7E0000 + 1] << 8);
}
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

inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < word_at(o, kLogIndex); i += 2) log.push_back(word_at(o, kLog + i));
  return log;
}

// For a driver of the test that calls into the listings' routines: the
// interpreted run on an image without any body, the body run on the same
// image with every body; both finish and leave the same machine. `image`
// fills a harness (with bodies or not) and sets its start state.
inline MachineOutcome run_both_ways(const std::function<void(DiffHarness&, bool)>& image, uint32_t entry,
                                    RunOptions options = {}) {
  qel_test::reset_runtime();
  DiffHarness interpreted_image;
  image(interpreted_image, false);
  options.way = qel_test::RunWay::Interpreted;
  const MachineOutcome interpreted = interpreted_image.run(entry, options);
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
  qel_test::reset_runtime();
  DiffHarness interpreted_image;
  image(interpreted_image, false);
  options.way = qel_test::RunWay::Interpreted;
  const MachineOutcome whole = interpreted_image.run(entry, options);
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
  std::vector<uint64_t> out;
  for (uint64_t at = 0; at < end; at += step) out.push_back(at);
  return out;
}

}  // namespace credits_script
