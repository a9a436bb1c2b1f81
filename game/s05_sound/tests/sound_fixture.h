// Shared helpers of the sound routine tests: the differential run with the
// scripted port responder, whose logs of the two ways must agree too.
#pragma once

#include <gtest/gtest.h>

#include "game/s04_boot/tests/boot_fixture.h"
#include "game/s05_sound/bodies.h"
#include "game/s05_sound/tests/sound_ports.h"
#include "game/s05_sound/tests/sound_streams.h"

namespace sound_test {

using boot_test::call_native;
using boot_test::word;
using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;

// Both ways against the responder (installed by the harness's start state):
// the machines and the port logs must agree. Returns the body's outcome; the
// body way's log stays in PortResponder::log().
inline MachineOutcome run_both_with_ports(DiffHarness& h, uint32_t entry, RunOptions options = {}) {
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = h.run(entry, options);
  const std::vector<PortWrite> interpreted_log = PortResponder::log();
  options.way = RunWay::Body;
  const MachineOutcome compiled = h.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_EQ(interpreted_log, PortResponder::log());
  EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  return compiled;
}

// A routine whose callees have bodies too: the reference interprets the same
// image with no bodies at all (`prepare` builds the image and the start
// state of both harnesses).
inline MachineOutcome run_against_plain(DiffHarness& h, const std::function<void(DiffHarness&)>& prepare,
                                        uint32_t entry, RunOptions options = {}) {
  DiffHarness plain;
  prepare(plain);
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = plain.run(entry, options);
  const std::vector<PortWrite> interpreted_log = PortResponder::log();
  options.way = RunWay::Body;
  const MachineOutcome compiled = h.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_EQ(interpreted_log, PortResponder::log());
  EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  return compiled;
}

}  // namespace sound_test
