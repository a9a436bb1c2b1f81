// Checks shared by the tests of recompiled routines: the same guest code run
// interpreted and as its bodies must leave the same machine, whole or cut by
// a frame deadline; and a body called outside the scheduler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "testsupport/diff_harness.h"
#include "testsupport/varied_entry.h"

namespace qel_test {

// A listing's routine list as rows a harness can take: the generator writes
// it as QEL_TEST_ROUTINE_ROW lines next to the QEL_ROUTINE list, for example
//   const RoutineRow kRows[] = {
//   #include "game/boot/boot_joypad.routine_rows.inc"
//   };
struct RoutineRow {
  uint32_t address;
  RecompBody bodies[4];
};
#define QEL_TEST_BODY_0(name, mode) nullptr
#define QEL_TEST_BODY_1(name, mode) name##_##mode
#define QEL_TEST_BODY(name, mode, has) QEL_TEST_BODY_##has(name, mode)
#define QEL_TEST_ROUTINE_ROW(name, address, m0x0, m0x1, m1x0, m1x1)                                   \
  ::qel_test::RoutineRow{address, {QEL_TEST_BODY(name, M0X0, m0x0), QEL_TEST_BODY(name, M0X1, m0x1), \
                                   QEL_TEST_BODY(name, M1X0, m1x0), QEL_TEST_BODY(name, M1X1, m1x1)}},

template <size_t N>
void add_routines(DiffHarness& h, const RoutineRow (&rows)[N]) {
  for (const RoutineRow& r : rows) h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
}

// Places the listings' bytes and lists the routines' bodies.
template <size_t N>
void place_listings(DiffHarness& h, std::initializer_list<const ListingImage*> listings, const RoutineRow (&rows)[N]) {
  for (const ListingImage* l : listings) h.place(*l);
  add_routines(h, rows);
}

// Runs the routine at `entry` interpreted in `plain` and as a body in
// `bodies` (the same harness, or one holding the same image with the
// bodies where `plain` has none); both must finish and leave the same
// machine, and the body way must have run compiled code (fewer interpreted
// instructions). Then, where asked (`options.vary`) or on by default, the
// bodies once more with the entry state varied, which must end alike
// (varied_entry.h). Returns the body's outcome of the plain entry.
inline MachineOutcome run_both(DiffHarness& plain, DiffHarness& bodies, uint32_t entry, RunOptions options = {},
                               bool body_runs = true) {
  RunOptions first = options;
  first.vary = kVaryNothing;
  first.way = RunWay::Interpreted;
  const MachineOutcome interpreted = plain.run(entry, first);
  first.way = RunWay::Body;
  const MachineOutcome compiled = bodies.run(entry, first);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(outcome_diff(interpreted, compiled), "");
  if (body_runs) {
    EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  }
  expect_same_when_entry_varied(bodies, entry, compiled, options);
  return compiled;
}

inline MachineOutcome run_both(DiffHarness& h, uint32_t entry, RunOptions options = {}, bool body_runs = true) {
  return run_both(h, h, entry, options, body_runs);
}

// Deadlines at the routine's entry plus each offset (master cycles): the body
// yields where the clock passes the deadline, the next frames finish the
// routine in the interpreter, and the end state equals an uncut interpreted
// run. Returns the first yield address of each cut.
inline std::vector<uint32_t> expect_same_when_cut(DiffHarness& h, uint32_t entry, const std::vector<uint64_t>& offsets,
                                                  RunOptions options = {}) {
  options.way = RunWay::Interpreted;
  const MachineOutcome whole = h.run(entry, options);
  EXPECT_TRUE(whole.finished);
  const uint64_t at = h.entry_clock(entry, options.call_kind);
  std::vector<uint32_t> yields;
  for (const uint64_t offset : offsets) {
    SCOPED_TRACE(testing::Message() << "deadline entry+" << offset);
    options.way = RunWay::Body;
    options.deadline = at + offset;
    const MachineOutcome cut = h.run(entry, options);
    EXPECT_TRUE(cut.finished);
    EXPECT_EQ(outcome_diff(whole, cut), "");
    yields.push_back(cut.yields.empty() ? 0 : cut.yields.front());
  }
  return yields;
}
inline std::vector<uint32_t> expect_same_when_cut(DiffHarness& h, uint32_t entry, std::initializer_list<uint64_t> offsets,
                                                  RunOptions options = {}) {
  return expect_same_when_cut(h, entry, std::vector<uint64_t>(offsets), options);
}

// `cuts` deadlines spread evenly over an interpreted run of the call (and a
// little past its end), each checked as above. Returns the distinct
// addresses the body first yielded at.
inline std::vector<uint32_t> distinct_yields_when_cut(DiffHarness& h, uint32_t entry, uint64_t cuts,
                                                      RunOptions options = {}) {
  options.way = RunWay::Interpreted;
  const MachineOutcome whole = h.run(entry, options);
  const uint64_t span = whole.master_clock - h.entry_clock(entry, options.call_kind);
  std::vector<uint64_t> offsets;
  for (uint64_t o = 0; o <= span + 16; o += span / cuts + 1) offsets.push_back(o);
  std::vector<uint32_t> distinct;
  for (const uint32_t y : expect_same_when_cut(h, entry, offsets, options)) {
    if (y != 0 && std::find(distinct.begin(), distinct.end(), y & 0xFFFFFF) == distinct.end()) {
      distinct.push_back(y & 0xFFFFFF);
    }
  }
  return distinct;
}

// Calls a body outside the scheduler as a near or long call from
// $bank:FF00 of the routine's bank would (return address pushed, call kind
// set); the stack is back where it was when the body returns normally.
inline uint32_t call_native(RecompBody body, uint32_t entry, uint8_t kind = kCallKindJsr) {
  const uint32_t site = (entry & 0xFF0000) | 0xFF00;
  const uint16_t ret = static_cast<uint16_t>(site + (kind == kCallKindJsl ? 3 : 2));
  if (kind == kCallKindJsl) g_ram[g_cpu.s--] = static_cast<uint8_t>(site >> 16);
  g_ram[g_cpu.s--] = static_cast<uint8_t>(ret >> 8);
  g_ram[g_cpu.s--] = static_cast<uint8_t>(ret);
  g_cpu.pb = static_cast<uint8_t>(entry >> 16);
  g_cpu.call_kind = kind;
  return body(&g_cpu);
}

inline uint16_t word(const MachineOutcome& o, uint32_t offset) {
  return static_cast<uint16_t>(o.wram[offset] | o.wram[offset + 1] << 8);
}

// The writes of a run that went to one B-bus address, in order.
inline std::vector<uint8_t> writes_to(const MachineOutcome& o, uint16_t address) {
  std::vector<uint8_t> values;
  for (const RegisterWrite& w : o.bbus_writes) {
    if (w.address == address) values.push_back(w.value);
  }
  return values;
}

}  // namespace qel_test
