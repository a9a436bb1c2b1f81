// Shared helpers of the sound routine tests: the differential run with the
// scripted port responder, whose logs of the two ways must agree too.
#pragma once

#include <gtest/gtest.h>

#include "game/s04_boot/tests/boot_fixture.h"
#include "game/bodies.h"
#include "game/s05_sound/tests/sound_ports.h"
#include "game/s05_sound/tests/sound_streams.h"

namespace sound_test {

using boot_test::call_native;
using boot_test::word;
using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;

// Lists every sound routine's bodies in the harness.
inline void add_sound_routines(DiffHarness& h) {
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                                \
  h.add_routine(address, QEL_BODY(name, M0X0, m0x0), QEL_BODY(name, M0X1, m0x1), QEL_BODY(name, M1X0, m1x0), \
                QEL_BODY(name, M1X1, m1x1));
#include "game/s05_sound/routines.inc"
#undef QEL_ROUTINE
}

// Runs `reference` interpreted and `h` with its bodies from the same start;
// the machines and the port logs must agree. Returns the body's outcome; the
// body way's log stays in PortResponder::log().
inline MachineOutcome compare_with_ports(DiffHarness& reference, DiffHarness& h, uint32_t entry, RunOptions options) {
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = reference.run(entry, options);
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

// Both ways against the responder, installed by the harness's start state.
inline MachineOutcome run_both_with_ports(DiffHarness& h, uint32_t entry, RunOptions options = {}) {
  return compare_with_ports(h, h, entry, options);
}

// A routine whose callees have bodies too: the reference interprets the same
// image with no bodies at all (`prepare` builds the image and the start
// state of both harnesses).
inline MachineOutcome run_against_plain(DiffHarness& h, const std::function<void(DiffHarness&)>& prepare,
                                        uint32_t entry, RunOptions options = {}) {
  DiffHarness plain;
  prepare(plain);
  return compare_with_ports(plain, h, entry, options);
}

}  // namespace sound_test
