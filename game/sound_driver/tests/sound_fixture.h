// Shared helpers of the sound routine tests: the routines' code and bodies
// from their listings, and the differential run with the scripted port
// responder, whose logs of the two ways must agree too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "game/sound_driver/sound_driver_actor_sounds.bodies.h"
#include "game/sound_driver/sound_driver_command.bodies.h"
#include "game/sound_driver/sound_driver_driver_upload.bodies.h"
#include "game/sound_driver/sound_driver_sfx.bodies.h"
#include "game/sound_driver/sound_driver_song_sets.bodies.h"
#include "game/sound_driver/sound_driver_actor_sounds.image.h"
#include "game/sound_driver/sound_driver_command.image.h"
#include "game/sound_driver/sound_driver_driver_upload.image.h"
#include "game/sound_driver/sound_driver_sfx.image.h"
#include "game/sound_driver/sound_driver_song_sets.image.h"
#include "game/sound_driver/tests/sound_ports.h"
#include "game/bodies.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/vexa.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/varied_entry.h"

namespace sound_test {

using namespace qel_test::fixture_names;
using qel_test::call_native;

// Every sound routine's bodies, from the listings' routine lists.
inline const qel_test::RoutineRow kSoundRoutines[] = {
#include "game/sound_driver/sound_driver_actor_sounds.routine_rows.inc"
#include "game/sound_driver/sound_driver_command.routine_rows.inc"
#include "game/sound_driver/sound_driver_driver_upload.routine_rows.inc"
#include "game/sound_driver/sound_driver_sfx.routine_rows.inc"
#include "game/sound_driver/sound_driver_song_sets.routine_rows.inc"
};

// Lists every sound routine's bodies in the harness.
inline void add_sound_routines(DiffHarness& h) { qel_test::add_routines(h, kSoundRoutines); }

// Places the code of the given listings: the bytes the bodies were made from.
inline void place(DiffHarness& h, std::initializer_list<const ListingImage*> listings) {
  for (const ListingImage* l : listings) h.place(*l);
}

// Runs `reference` interpreted and `h` with its bodies from the same start;
// the machines and the port logs must agree, and so must a second body run
// with the entry state varied (testsupport/varied_entry.h). Returns the body's outcome; the
// body way's log stays in PortResponder::log(). A routine that hands itself
// to the interpreter under the scheduler (`interpreted_in_scheduler`) runs
// as many instructions there both ways.
inline MachineOutcome compare_with_ports(DiffHarness& reference, DiffHarness& h, uint32_t entry, RunOptions options,
                                         bool interpreted_in_scheduler = false) {
  options.way = RunWay::Interpreted;
  const MachineOutcome interpreted = reference.run(entry, options);
  const std::vector<PortWrite> interpreted_log = PortResponder::log();
  options.way = RunWay::Body;
  const MachineOutcome compiled = h.run(entry, options);
  EXPECT_TRUE(interpreted.finished);
  EXPECT_TRUE(compiled.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
  EXPECT_EQ(interpreted_log, PortResponder::log());
  if (interpreted_in_scheduler) {
    EXPECT_EQ(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  } else {
    EXPECT_LT(compiled.interpreted_instructions, interpreted.interpreted_instructions);
  }
  // The kit's second run with the entry state varied (its port writes are
  // compared with the B bus); the plain body run's log stays.
  const std::vector<PortWrite> compiled_log = PortResponder::log();
  qel_test::expect_same_when_entry_varied(h, entry, compiled, options);
  PortResponder::log() = compiled_log;
  return compiled;
}

// Both ways against the responder, installed by the harness's start state.
inline MachineOutcome run_both_with_ports(DiffHarness& h, uint32_t entry, RunOptions options = {},
                                          bool interpreted_in_scheduler = false) {
  return compare_with_ports(h, h, entry, options, interpreted_in_scheduler);
}

// ---- nothing else changes ----

// The four communication ports the uploads write: port 0 the token, port 1
// the data byte, ports 2-3 its address in audio RAM.
inline const std::vector<uint16_t> kPorts = {0x2140, 0x2141, 0x2142, 0x2143};
// A command: "its low byte goes to port 1, its high byte to port 2", the
// token to port 0; "port 3 is not written".
inline const std::vector<uint16_t> kCommandPorts = {0x2140, 0x2141, 0x2142};
// `Sound_CommandToken`, "the value last written to port 0": one byte.
inline qel_test::Cells token_cell() { return qel_test::wram_cells(wram::Sound_CommandToken, 1); }

// run_both_with_ports from work RAM filled with the pattern: every byte
// changed and every register written must be declared in `d`.
inline MachineOutcome run_declared_with_ports(DiffHarness& h, uint32_t entry, const qel_test::DeclaredChanges& d,
                                              RunOptions options = {}, bool interpreted_in_scheduler = false) {
  options.patterned = true;
  const MachineOutcome o = run_both_with_ports(h, entry, options, interpreted_in_scheduler);
  EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
  return o;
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

// The same from the pattern, every change declared in `d`.
inline MachineOutcome run_declared_against_plain(DiffHarness& h, const std::function<void(DiffHarness&)>& prepare,
                                                 uint32_t entry, const qel_test::DeclaredChanges& d,
                                                 RunOptions options = {}) {
  options.patterned = true;
  const MachineOutcome o = run_against_plain(h, prepare, entry, options);
  EXPECT_EQ(qel_test::undeclared_changes(h, o, d), "");
  return o;
}

}  // namespace sound_test

namespace sound_test {

// What the scripted sound CPU received in the last run, as (data, address)
// pairs: for a sound-effect command, the effect number and its channel.
using Sent = std::vector<std::pair<uint8_t, uint16_t>>;
inline Sent sent_commands() {
  Sent sent;
  for (const PortResponder::Transfer& t : PortResponder::transfers()) sent.emplace_back(t.data, t.address);
  return sent;
}

}  // namespace sound_test
