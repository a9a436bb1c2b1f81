// Shared helpers of the subsystem-4 routine tests: every routine is run from
// its guest instruction stream in the interpreter and through its body under
// the scheduler, and the two machines must agree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace boot_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;
using qel_test::call_native;
using qel_test::expect_same_when_cut;
using qel_test::run_both;
using qel_test::word;
using qel_test::writes_to;

// A caller that makes several calls: the body way runs the callees' bodies,
// the reference interprets the same code, placed by `place_code` in a harness
// with no bodies at all.
inline MachineOutcome run_against_code(DiffHarness& h, const std::function<void(DiffHarness&)>& place_code,
                                       std::function<void(CpuState&)> prepare, uint32_t entry,
                                       RunOptions options = {}) {
  DiffHarness reference;
  place_code(reference);
  reference.on_start(prepare);
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = reference.run(entry, options);
  h.on_start(prepare);
  options.way = RunWay::Body;
  const MachineOutcome compiled = h.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  return compiled;
}

// The same with the code given as one instruction stream.
inline MachineOutcome run_against_stream(DiffHarness& h, const std::string& stream,
                                         std::function<void(CpuState&)> prepare, uint32_t entry,
                                         RunOptions options = {}) {
  return run_against_code(h, [&stream](DiffHarness& r) { r.place(stream); }, std::move(prepare), entry, options);
}

}  // namespace boot_test
