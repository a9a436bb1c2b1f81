// Deadline cuts at a fixed step over the start of a run, for tests that know
// how long their routine runs.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/body_checks.h"

namespace qel_test {

// The offsets 0, step, 2 x step, ... below `until` (master cycles).
inline std::vector<uint64_t> offsets_every(uint64_t step, uint64_t until) {
  std::vector<uint64_t> offsets;
  for (uint64_t at = 0; at < until; at += step) offsets.push_back(at);
  return offsets;
}

// expect_same_when_cut at offsets_every(step, until); returns where the body
// first yielded under the first cut (the entry, for a cut at 0).
inline uint32_t first_yield_when_cut_every(DiffHarness& h, uint32_t entry, uint64_t step, uint64_t until,
                                           RunOptions options = {}) {
  return expect_same_when_cut(h, entry, offsets_every(step, until), options).front();
}

// The offsets first, first + step, first + 2 x step, ... below `until`.
inline std::vector<uint64_t> offsets_every(uint64_t step, uint64_t until, uint64_t first) {
  std::vector<uint64_t> offsets;
  for (uint64_t at = first; at < until; at += step) offsets.push_back(at);
  return offsets;
}

}  // namespace qel_test
