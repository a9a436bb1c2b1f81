// A run of a routine as bodies against the same image without bodies, for
// fixtures whose reference harness holds no bodies at all, so that the
// interpreter runs every instruction of the listings there.
#pragma once

#include <cstdint>
#include <functional>

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace qel_test {

// The routine at `entry` as bodies in `h`, against a fresh harness that
// holds the same code (`place_code`) and no bodies, run wholly by the
// interpreter (run_both over the two); `prepare` starts both runs (it
// becomes `h`'s start). Returns the body run's outcome.
inline MachineOutcome run_against_plain_image(DiffHarness& h, const std::function<void(DiffHarness&)>& place_code,
                                              const std::function<void(CpuState&)>& prepare, uint32_t entry,
                                              RunOptions options = {}) {
  DiffHarness plain;
  place_code(plain);
  plain.on_start(prepare);
  h.on_start(prepare);
  return run_both(plain, h, entry, options);
}

// The same on a fresh machine (reset_runtime) and a fresh harness that
// takes the code (`place_code`) and the routines' bodies (`rows`).
template <size_t N>
MachineOutcome run_fresh_against_plain_image(const std::function<void(DiffHarness&)>& place_code,
                                             const RoutineRow (&rows)[N],
                                             const std::function<void(CpuState&)>& prepare, uint32_t entry,
                                             RunOptions options = {}) {
  reset_runtime();
  DiffHarness h;
  place_code(h);
  add_routines(h, rows);
  return run_against_plain_image(h, place_code, prepare, entry, options);
}

}  // namespace qel_test
