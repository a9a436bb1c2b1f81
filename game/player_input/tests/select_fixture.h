// Shared pieces of the Start, L, R and Select tests: the input listings with
// the Start/L/R and Select listings, stubs that log their calls together with
// the values they were given (and keep every register), and a run through
// the bodies against the same image run wholly in the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/player_input/player_input_select.bodies.h"
#include "game/player_input/player_input_select.image.h"
#include "game/player_input/player_input_start_lr.bodies.h"
#include "game/player_input/player_input_start_lr.image.h"
#include "game/player_input/tests/player_input_fixture.h"
#include "game/tests/callee_stubs.h"

namespace select_test {

// The shared input pieces (field, get16, hex4, mode_row, set16, bf, the
// harness types) by their plain names.
using namespace player_input_test;

inline const qel_test::RoutineRow kStartSelectRoutines[] = {
#include "game/player_input/player_input_select.routine_rows.inc"
#include "game/player_input/player_input_start_lr.routine_rows.inc"
};

// The log the stubs write, read as one stream of words: each entry's tag
// and then what its stub logged.
using player_input_test::call_log;
using player_input_test::kLog;
using player_input_test::kLogIndex;

// Tags that open each stub's entry in the log.
constexpr uint16_t kTagSound = 0xA001;    // then the effect number
constexpr uint16_t kTagAnim = 0xA002;     // then the animation, DP $82, DP $84
constexpr uint16_t kTagPalette = 0xA003;  // then the character under control
constexpr uint16_t kTagEmpty = 0xA004;

// A stub at `address` that logs `tag` and then the words `values` (each an
// operand such as "A" for the accumulator or "$82" for a cell) and returns by
// `ret` (RTS, RTL or code that ends otherwise), leaving A, X, Y and the
// flags as it found them.
inline std::string logging_stub(uint32_t address, uint16_t tag, const std::vector<std::string>& values,
                                const std::string& ret = "RTS") {
  std::vector<qel_test::Logged> logs;
  for (const std::string& v : values) logs.push_back(v == "A" ? qel_test::kLogA : qel_test::Logged{"LDA " + v});
  const bool plain = ret == "RTS" || ret == "RTL";
  return qel_test::stub_source({.at = address, .near = ret == "RTS", .logs = logs, .work = plain ? "" : ret, .tag = tag},
                               player_input_test::kPlaces);
}

// The callees of these handlers outside their own listings. The animation
// start returns as the starts do: "X = the actor's slot offset, data bank
// $BE", A, Y and the carry spoiled.
inline std::string callee_stubs() {
  // The sound start keeps X and Y ("X and Y hold their values from
  // entry"); A and the flags it does not keep.
  return qel_test::stub_source({.at = 0xBFFB2B,
                                .near = true,
                                .logs = {qel_test::kLogA},
                                .spoils = qel_test::kSpoilA | qel_test::kSetCarry,
                                .tag = kTagSound},
                               player_input_test::kPlaces) +
         qel_test::stub_source({.at = 0xBE80A4,
                                .logs = {qel_test::kLogA, qel_test::log_dp(0x82), qel_test::log_dp(0x84)},
                                .work = qel_test::kAnimStartReturn,
                                .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry,
                                .tag = kTagAnim},
                               player_input_test::kPlaces) +
         logging_stub(0xB880CE, kTagPalette, {"$056F"}, "RTL") + logging_stub(0xBFBA39, kTagEmpty, {});
}

// The handlers of the input dispatch that lie outside these listings (A, B,
// B not held, X, Y, Y not held): each jumps to a logging stub placed apart
// (their entries lie too close together for the stubs themselves) that logs
// the handler's address; `a_handler`, when given, ends the A handler's stub
// in place of its return (a jump to the switch step stands in for the A
// step that continues into it). The direction and Select rows lead every mode to the empty step
// unless `select_row` is given.
inline constexpr uint16_t kForeignHandlers[] = {0xB830, 0xB8DD, 0xC1B9, 0xBBF4, 0xBC4B, 0xBC06};
inline std::string dispatch_stubs(const std::string& a_handler = "", const std::vector<uint16_t>& select_row = {}) {
  std::string s;
  uint16_t apart = 0xE000;
  for (const uint16_t handler : kForeignHandlers) {
    s += "org $BF:" + hex4(handler) + "\nJMP $" + hex4(apart) + "\n";
    s += logging_stub(0xBF0000u | apart, handler, {}, handler == 0xB830 && !a_handler.empty() ? a_handler : "RTS");
    apart = static_cast<uint16_t>(apart + 0x40);
  }
  for (const uint16_t row : {0xC1C5, 0xC1EB, 0xC211, 0xC237, 0xC2F5, 0xC31B}) s += mode_row(row, {0xBA39});
  s += mode_row(0xC2CF, select_row.empty() ? std::vector<uint16_t>{0xBA39} : select_row);
  return s;
}

// A test with the input code, the Start/L/R and Select code, the callee
// stubs plus what the test adds, and every body of these listings.
class StartSelectTest : public player_input_test::InputCodeTest {
 protected:
  void SetUp() override {
    InputCodeTest::SetUp();
    qel_test::add_routines(h, player_input_test::kPlayerInputRoutines);
    qel_test::add_routines(h, kStartSelectRoutines);
    stubs = callee_stubs();
  }

  void place_all(DiffHarness& d) const override {
    player_input_test::place_input_code(d);
    d.place(qel_listing::player_input_start_lr);
    d.place(qel_listing::player_input_select);
    d.place(player_input_test::logger() + stubs);
  }

  // Frame deadlines at entry + each offset end as the whole run; returns the
  // first yield address of each cut.
  std::vector<uint32_t> cut(uint32_t entry, const std::function<void(CpuState&)>& start,
                            const std::vector<uint64_t>& offsets, uint8_t kind = kCallKindJsr) {
    place_all(h);
    h.on_start(start);
    return qel_test::expect_same_when_cut(h, entry, offsets, {.call_kind = kind});
  }
};

}  // namespace select_test
