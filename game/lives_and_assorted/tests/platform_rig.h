// The test base the line-guide platform's fixtures share: a harness with the
// listings a fixture places, a machine carried from call to call, and calls
// for one actor run interpreted and through the bodies, whole and cut by
// frame deadlines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/tests/slot_call.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace lives_and_assorted_tests {

// `Entry` as game/tests/slot_call.h takes it.
template <class Machine, class Entry>
class PlatformRig : public ::testing::Test {
 protected:
  qel_test::DiffHarness h;
  Machine m;
  qel_test::MachineOutcome last;
  // Further listings and their routines.
  virtual void place_more() {}
  virtual void add_more() {}
  // One call of `entry` for the actor in `slot` with a fresh log, both ways,
  // which must agree; the machine goes on from it. `body_runs` false for a
  // synthetic caller without a body of its own.
  qel_test::MachineOutcome call_for(uint16_t slot, uint32_t entry, const Entry& e, bool body_runs = true) {
    m.clear_log();
    qel_test::start_slot_call(h, m, slot, e);
    last = qel_test::run_both(h, entry, {.call_kind = e.call_kind}, body_runs);
    m.ram = last.wram;
    return last;
  }
  // Deadline cuts at `cuts` points spread over the same call: each ends as
  // the uncut run. Returns the distinct yield addresses.
  std::vector<uint32_t> cuts_for(uint16_t slot, uint32_t entry, const Entry& e, uint64_t cuts) {
    m.clear_log();
    qel_test::start_slot_call(h, m, slot, e);
    return qel_test::distinct_yields_when_cut(h, entry, cuts, {.call_kind = e.call_kind});
  }
};

}  // namespace lives_and_assorted_tests
