// The checks a folder makes of every routine of its generated list: the
// list read with each routine's plain-named dispatcher, and the record
// check for routines written for 16-bit registers only.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "game/tests/dispatch_records.h"
#include "testsupport/test_env.h"

namespace qel_test {

// A routine of a folder's generated list with its plain-named dispatcher:
//   #define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
//   const qel_test::ListedRoutine kListed[] = {
//   #include "game/<folder>/folder_routines.inc"
//   };
//   #undef QEL_ROUTINE
struct ListedRoutine {
  const char* name;
  uint32_t address;
  RecompBody dispatcher;
  RoutineRow row;
};
#define QEL_TEST_LISTED_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) \
  ::qel_test::ListedRoutine{#name, address, name, QEL_TEST_ROUTINE_ROW(name, address, m0x0, m0x1, m1x0, m1x1)},

// `check` for each routine of `listed`, under its name.
template <size_t N, class Check>
void for_each_listed(const ListedRoutine (&listed)[N], Check check) {
  for (const ListedRoutine& r : listed) {
    SCOPED_TRACE(r.name);
    check(r);
  }
}

// The routine's row has only its body for 16-bit registers, and its record
// holds that body, no other, and no inline argument bytes.
inline void expect_only_wide_body_record(const ListedRoutine& r) {
  const RecompDispatchEntry* e = game_dispatch_record(r.address);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(r.row.bodies[0], nullptr);
  EXPECT_EQ(e->body[0], r.row.bodies[0]);
  for (int mode = 1; mode < 4; ++mode) {
    EXPECT_EQ(r.row.bodies[mode], nullptr) << "mode " << mode;
    EXPECT_EQ(e->body[mode], nullptr) << "mode " << mode;
  }
  EXPECT_EQ(e->inline_arg_bytes, 0);
}

// Every routine's record holds its 16-bit body (expect_m0x0_records), and
// each plain-named dispatcher hands the narrower widths to the interpreter
// (`caller_bank` as for expect_dispatcher_interprets_narrow_widths).
template <size_t N>
void expect_records_and_narrow_dispatchers(const ListedRoutine (&listed)[N], int caller_bank = -1) {
  RoutineRow rows[N];
  for (size_t i = 0; i < N; ++i) rows[i] = listed[i].row;
  expect_m0x0_records(rows);
  for (const ListedRoutine& r : listed) {
    reset_runtime();
    expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address, caller_bank);
  }
}

// The checks most folders make of a family's routine list: the above, and a
// yield leaking past the first dispatcher ends the process naming it.
template <size_t N>
void expect_records_and_dispatchers(const ListedRoutine (&listed)[N]) {
  expect_records_and_narrow_dispatchers(listed);
  reset_runtime();
  expect_leaked_yield_ends_the_process(listed[0].dispatcher, listed[0].address, listed[0].name);
}

// Each routine's plain-named dispatcher hands narrow widths wholly to the
// interpreter and ends the process on a leaked yield, naming the routine.
template <size_t N>
void expect_plain_dispatchers(const ListedRoutine (&listed)[N]) {
  for_each_listed(listed, [](const ListedRoutine& r) {
    reset_runtime();
    expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
    reset_runtime();
    expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  });
}

}  // namespace qel_test
