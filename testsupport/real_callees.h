// A callee's listing placed over the stubs that stood for it: its routines'
// bodies go into the harness's table except those that must stay stubs. A
// body is reached through the dispatch table whatever the image holds at
// its entry, so a routine of the listing that the test does not mean to
// run (one whose set-up the test lacks) is left out here and its stub is
// placed again after the listing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "testsupport/body_checks.h"

namespace qel_test {

template <size_t N>
void add_routines_except(DiffHarness& h, const RoutineRow (&rows)[N], std::initializer_list<uint32_t> left_out) {
  for (const RoutineRow& r : rows) {
    if (std::find(left_out.begin(), left_out.end(), r.address) != left_out.end()) continue;
    h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
  }
}

}  // namespace qel_test
