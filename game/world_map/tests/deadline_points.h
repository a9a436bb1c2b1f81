// Where a frame deadline lets a body yield: a deadline that passes shortly
// before the interpreter first stands at an address where the reference
// places an instruction makes the body yield at that address (the
// interpreter resumes there from the image), when no earlier point of the
// run tests the deadline after it has passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"

namespace world_map_test {

// The master cycles from the entry until the interpreter first stands at
// `address` on the harness's image.
inline uint64_t cycles_to(qel_test::DiffHarness& h, uint32_t entry, uint32_t address) {
  qel_test::RunOptions options;
  options.way = qel_test::RunWay::Interpreted;
  options.stop_at = address;
  const qel_test::MachineOutcome at = h.run(entry, options);
  EXPECT_TRUE(at.finished) << std::hex << "the run never stands at $" << address;
  return at.master_clock - h.entry_clock(entry);
}

// Where the body first yields when the deadline passes `early` master cycles
// before `address` is first reached (the cut run ending as the whole run).
inline uint32_t yield_just_before(qel_test::DiffHarness& h, uint32_t entry, uint32_t address, uint64_t early) {
  const uint64_t at = cycles_to(h, entry, address);
  return qel_test::expect_same_when_cut(h, entry, {at > early ? at - early : 0}).front() & 0xFFFFFF;
}

}  // namespace world_map_test
