// Shared pieces of the player main and timer tests: the listings' rows, a
// guest logger, state handler stubs that record what a handler finds at its
// entry, and a state table in an order of the test's own choosing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "game/player_main/player_main_mains.image.h"
#include "game/player_main/player_main_timers.image.h"
#include "game/player_main/player_main_mains.bodies.h"
#include "game/player_main/player_main_timers.bodies.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/varied_entry.h"
#include "testsupport/stub_source.h"
#include "testsupport/test_env.h"

namespace mains_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kMainRoutines[] = {
#include "game/player_main/player_main_mains.routine_rows.inc"
};
inline const qel_test::RoutineRow kTimerRoutines[] = {
#include "game/player_main/player_main_timers.routine_rows.inc"
};

constexpr uint32_t kNoneMain = 0xBF849E, kSecondMain = 0xBF849F, kLeadMain = 0xBF84A6, kSharedMain = 0xBF84A8;
constexpr uint16_t kStateTable = 0x84C5;
constexpr uint32_t kDrawDepth = 0xBFA441, kTimerStep = 0xBFA44A, kTimerStart = 0xBFA49A;

// Every word the state table can hold, in address order.
inline constexpr std::array<uint16_t, 87> kHandlers = {
    0x874A, 0x87F2, 0x8984, 0x8AC8, 0x8BCC, 0x8BFD, 0x8CEF, 0x8D41, 0x8D50, 0x8D5F, 0x8DEA, 0x8F97, 0x8FB9, 0x8FBA,
    0x8FC6, 0x8FEF, 0x8FF8, 0x9001, 0x9006, 0x903B, 0x905B, 0x9151, 0x916D, 0x9172, 0x9192, 0x91A6, 0x91BA, 0x91D1,
    0x9217, 0x923C, 0x9277, 0x9296, 0x9316, 0x9329, 0x9351, 0x93E9, 0x9492, 0x94B3, 0x9538, 0x9606, 0x9638, 0x96D3,
    0x9729, 0x9763, 0x9776, 0x97D6, 0x97F2, 0x9835, 0x9862, 0x98DB, 0x996B, 0x9973, 0x99AC, 0x9A3C, 0x9A7D, 0x9A9A,
    0x9B31, 0x9B39, 0x9B66, 0x9B72, 0x9B9A, 0x9BCF, 0x9C04, 0x9C10, 0x9C28, 0x9C4F, 0x9CA2, 0x9CA7, 0x9CB5, 0x9CBD,
    0x9CDA, 0x9DB1, 0x9DB8, 0x9DE6, 0x9E00, 0x9E09, 0x9E2B, 0x9E47, 0x9EAC, 0x9F22, 0x9F51, 0x9F5A, 0x9F61, 0x9F78,
    0x9FBE, 0x9FE9, 0x9FEE};

inline std::string hex4(uint32_t v) { return qel_test::hex_word(v); }

// The stubs' logger (the kit's).
inline std::string logger_source() { return qel_test::logger_source(); }

// A log of words a driver writes itself: a byte count at kLogCount, words
// from $7E:kLog on.
constexpr uint16_t kLogCount = 0x1F00;
constexpr uint16_t kLog = 0x2000;
inline std::vector<uint16_t> logged(const MachineOutcome& o) {
  std::vector<uint16_t> v;
  const uint16_t n = word(o, kLogCount);
  for (uint16_t i = 0; i < n && i < 0x800; i += 2) v.push_back(word(o, static_cast<uint16_t>(kLog + i)));
  return v;
}

// What a handler stub records at its entry.
struct HandlerEntry {
  uint16_t handler, a, x, y, carry, frame_events, char_index, state_flags;
  bool operator==(const HandlerEntry&) const = default;
};

QEL_TEST_PRINTABLE_ROW(HandlerEntry)

inline std::vector<HandlerEntry> handler_entries(const MachineOutcome& o) { return qel_test::read_rows<HandlerEntry>(o.wram); }

// A stub at $BF:`at` that jumps to $C1:`at`, which logs the handler's
// entry (its address, A, X, Y, the carry, DP $BA, DP $84 and $1271,Y) and
// returns by RTL, as a state handler does, with A, X, Y and the carry
// spoiled.
inline std::string handler_stub(uint16_t at) {
  const std::string h = hex4(at);
  return "org $BF:" + h + "\nJML $C1:" + h + "\n" +
         qel_test::stub_source({.at = 0xC10000u | at,
                                .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::kLogCarry,
                                         qel_test::log_dp(0xBA), qel_test::log_dp(0x84), {"LDA $1271,Y"}},
                                .spoils = qel_test::kSpoilAll,
                                .tag = at});
}

// A state table: the states in `chosen` lead to the handlers given there;
// the other states take the remaining handlers in reverse address order, so
// that the table's order is none the code could assume.
inline std::array<uint16_t, 87> state_table(const std::map<int, uint16_t>& chosen) {
  std::array<uint16_t, 87> t{};
  std::vector<uint16_t> rest(kHandlers.rbegin(), kHandlers.rend());
  for (const auto& [state, handler] : chosen) {
    t[state] = handler;
    rest.erase(std::find(rest.begin(), rest.end(), handler));
  }
  size_t k = 0;
  for (int s = 0; s < 87; ++s) {
    if (!chosen.count(s)) t[s] = rest[k++];
  }
  return t;
}

inline std::string table_source(const std::array<uint16_t, 87>& t) {
  std::string s = "org $BF:" + hex4(kStateTable) + "\n";
  for (const uint16_t w : t) s += "dw $" + hex4(w) + "\n";
  return s;
}

// The character in slot offset 2 (index 0) or 4 (index 2).
struct Character {
  uint32_t main;
  uint16_t slot, index;
};
inline constexpr Character kLead{kLeadMain, 2, 0}, kSecond{kSecondMain, 4, 2};

// The shared main's run is charged its documented 52 cycles; the
// interpreter counts 2 more (its two 16-bit indexed stores at 7 each).
constexpr uint64_t kSharedMainExtra = 2;

// The main at `entry` entered by JSL, interpreted and through the bodies:
// the same machine but for the cycles of `passes` runs of the shared main,
// and the bodies ran compiled code; then the kit's second body run with the
// entry state varied, which must end alike. Returns the bodies' outcome.
inline MachineOutcome run_both_mains(DiffHarness& h, uint32_t entry, uint64_t passes = 1, bool patterned = false) {
  qel_test::RunOptions options{.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl, .patterned = patterned};
  MachineOutcome interpreted = h.run(entry, options);
  options.way = qel_test::RunWay::Body;
  const MachineOutcome compiled = h.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(interpreted.cycles, compiled.cycles + passes * kSharedMainExtra);
  interpreted.cycles = compiled.cycles;
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  qel_test::expect_same_when_entry_varied(h, entry, compiled, options);
  return compiled;
}

// The same from work RAM filled with the pattern: every change declared in
// `d` (the stubs' log allowed).
inline MachineOutcome run_mains_declared(DiffHarness& h, uint32_t entry, const qel_test::DeclaredChanges& d,
                                         uint64_t passes = 1) {
  const MachineOutcome o = run_both_mains(h, entry, passes, true);
  EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
  return o;
}

// A state handler reached through the player main of `ch`: `place` puts the
// same image into both machines, one with the handler's routines `own` as
// bodies and one where only the mains are bodies and the handler runs in the
// interpreter; `start` sets up WRAM in both. The two end alike and the first
// interprets less. Then frame deadlines `offsets` cycles after the main's
// entry end as the whole run (a cut after the shared main's run lets its
// body charge its documented count). Returns the run with the bodies.
template <size_t N>
MachineOutcome expect_dispatched_handler_ends_as_interpreter(void (*place)(DiffHarness&),
                                                             const qel_test::RoutineRow (&own)[N], const Character& ch,
                                                             const std::function<void(CpuState&)>& start,
                                                             const std::vector<uint64_t>& offsets) {
  DiffHarness with, without;
  place(with);
  place(without);
  qel_test::add_routines(with, kMainRoutines);
  qel_test::add_routines(with, own);
  qel_test::add_routines(without, kMainRoutines);
  with.on_start(start);
  without.on_start(start);
  const MachineOutcome native = run_both_mains(with, ch.main);
  const MachineOutcome fallback = run_both_mains(without, ch.main);
  // The same machine either way, but the handler ran as a body.
  EXPECT_EQ(qel_test::outcome_diff(fallback, native), "");
  EXPECT_LT(native.interpreted_instructions, fallback.interpreted_instructions);

  const qel_test::RunOptions whole_run{.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl};
  const MachineOutcome whole = with.run(ch.main, whole_run);
  const uint64_t at0 = with.entry_clock(ch.main, kCallKindJsl);
  for (const uint64_t offset : offsets) {
    SCOPED_TRACE(testing::Message() << "deadline entry+" << offset);
    const MachineOutcome cut =
        with.run(ch.main, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl, .deadline = at0 + offset});
    EXPECT_TRUE(cut.finished);
    if (!cut.finished) continue;
    MachineOutcome expected = whole;
    EXPECT_TRUE(expected.cycles == cut.cycles || expected.cycles == cut.cycles + kSharedMainExtra);
    expected.cycles = cut.cycles;
    EXPECT_EQ(qel_test::outcome_diff(expected, cut), "");
  }
  return native;
}

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

}  // namespace mains_fixture
