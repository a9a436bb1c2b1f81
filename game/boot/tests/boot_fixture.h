// Shared helpers of the boot and frame routine tests: every routine is run
// from its guest instruction stream in the interpreter and through its body
// under the scheduler, and the two machines must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/tests/fixture_names.h"
#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/cut_every.h"
#include "testsupport/diff_harness.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace boot_test {

using namespace qel_test::fixture_names;
using qel_test::call_native;

// A caller that makes several calls: the body way runs the callees' bodies,
// the reference interprets the same code, placed by `place_code` in a harness
// with no bodies at all (the kit's run against a plain image).
using qel_test::run_against_plain_image;
inline MachineOutcome run_against_code(DiffHarness& h, const std::function<void(DiffHarness&)>& place_code,
                                       const std::function<void(CpuState&)>& prepare, uint32_t entry,
                                       RunOptions options = {}) {
  return run_against_plain_image(h, place_code, prepare, entry, options);
}

// The same with the code given as one instruction stream.
inline MachineOutcome run_against_stream(DiffHarness& h, const std::string& stream,
                                         const std::function<void(CpuState&)>& prepare, uint32_t entry,
                                         RunOptions options = {}) {
  return run_against_plain_image(h, [&stream](DiffHarness& r) { r.place(stream); }, prepare, entry, options);
}

// Deadlines at the entry plus each offset end as the uncut interpreted run
// (the kit's expect_same_when_cut), and each of them makes the body yield.
inline std::vector<uint32_t> expect_each_cut_yields(DiffHarness& h, uint32_t entry, const std::vector<uint64_t>& offsets,
                                                    RunOptions options = {}) {
  const std::vector<uint32_t> yields = expect_same_when_cut(h, entry, offsets, options);
  for (size_t i = 0; i < yields.size(); ++i) EXPECT_NE(yields[i], 0u) << "no yield at entry+" << offsets[i];
  return yields;
}

// Offsets from `first` (or 0) below `end`, `step` apart.
using qel_test::offsets_every;

}  // namespace boot_test
