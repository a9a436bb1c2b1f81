// Shared pieces of the fall-out and physics-chain tests: the two listings
// with their bodies, logging stubs for the callees of other families (each
// appends its id to a call log), and a run through the bodies against the
// same image run wholly by the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/animation/tests/animation_fixture.h"
#include "game/player_main/player_main_fall_out.bodies.h"
#include "game/player_main/player_main_physics_chain.bodies.h"
#include "game/player_main/player_main_fall_out.image.h"
#include "game/player_main/player_main_physics_chain.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/player_main/tests/states_fixture.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace physics_chain_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kChainRoutines[] = {
#include "game/player_main/player_main_fall_out.routine_rows.inc"
#include "game/player_main/player_main_physics_chain.routine_rows.inc"
};

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t w(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return w(o, static_cast<uint16_t>(base + slot));
}

// The call log of the player-state tests, each entry holding only the
// stub's id.
constexpr uint16_t kLogCount = states_fixture::kLogIndex, kLog = states_fixture::kLog;

// A stub at `address` that logs `id` (then each of `logs`), runs `extra`
// and returns by RTL (`far`) or RTS. Without `extra` it comes back with A,
// X, Y and the carry spoiled; with it, with what `extra` leaves. The text
// that places it places the logger too (logger()).
inline std::string logging_stub(uint32_t address, uint16_t id, bool far, const std::string& extra = "",
                                unsigned spoils = qel_test::kKeepAll, const std::vector<qel_test::Logged>& logs = {}) {
  return qel_test::stub_source({.at = address,
                                .near = !far,
                                .logs = logs,
                                .work = extra,
                                .spoils = extra.empty() ? qel_test::kSpoilAll : spoils,
                                .tag = id},
                               states_fixture::kPlaces);
}
// The gravity step $BF:AF38 "returns with X = dp $82 and Y = dp $84"; A and
// the carry it leaves spoiled.
inline const std::string kGravityReturn = " LDX #$" + qel_test::hex_word(qel_test::kSpoiledX) + "; LDY #$" +
                                          qel_test::hex_word(qel_test::kSpoiledY) + "; LDX $82; LDY $84";
constexpr unsigned kGravitySpoils = qel_test::kSpoilA | qel_test::kSetCarry;
inline std::string logger() { return qel_test::logger_source(states_fixture::kPlaces); }

inline std::vector<uint16_t> calls(const MachineOutcome& o) { return qel_test::read_tags(o.wram, states_fixture::kPlaces); }

// Callee ids (their addresses' low words) and addresses.
constexpr uint32_t kTakeLife = 0xB6A856, kZones = 0xB6BB49, kAnimSpeed = 0xBFAA82, kTimers = 0xBFA44A;
constexpr uint16_t kLives = 0x0575;       // the lives count the life stub lowers
constexpr uint16_t kZoneAnswer = 0x1F10;  // non-zero: the zone stub answers carry set (and data bank $B6)

// The taking of one life: logs and lowers the lives count.
inline std::string take_life_stub() { return logging_stub(kTakeLife, 0xA856, true, "DEC $0575", qel_test::kSpoilAll); }

// The pass-through zones: carry from kZoneAnswer; a zone sets data bank $B6.
// It logs the return address its long call pushed: the low word (the
// call's last byte), then the bank.
inline std::string zones_stub() {
  return qel_test::stub_source({.at = kZones,
                                .logs = {{"LDA $04,S"}, {"LDA $06,S; AND #$00FF"}},
                                .work = "LDA $1F10; BEQ out; PEA $B6B6; PLB; PLB; LDA #$0000; SEC; RTL\nout: CLC",
                                .tag = 0xBB49},
                               states_fixture::kPlaces);
}

// Runs `entry` through its body (with the bodies of `h`) against the same
// image wholly interpreted; both must finish and agree.
inline MachineOutcome run(DiffHarness& h, const std::function<void(DiffHarness&)>& place,
                          const std::function<void(CpuState&)>& start, uint32_t entry, uint8_t kind) {
  return boot_test::run_against_code(h, place, start, entry, {.call_kind = kind});
}

// The same from work RAM filled with the pattern: every change declared in
// `d` (the stubs' log allowed).
inline MachineOutcome run_declared(DiffHarness& h, const std::function<void(DiffHarness&)>& place,
                                   const std::function<void(CpuState&)>& start, uint32_t entry, uint8_t kind,
                                   const qel_test::DeclaredChanges& d) {
  const MachineOutcome o = boot_test::run_against_code(h, place, states_fixture::with_empty_log(start), entry,
                                                       {.call_kind = kind, .patterned = true});
  EXPECT_EQ(qel_test::undeclared_changes(h, o, states_fixture::with_log_places(d)), "");
  return o;
}

// The animation engine with a three-frame looping script as animation 1,
// and one hitbox record for every pose: 8 pixels left of X, 16 wide, 32 high
// from 32 above Y. Enough for a character to walk, animate and collide.
inline void place_walking_character(DiffHarness& d) {
  anim_test::place_engine(d);
  anim_test::Script s(0xA000);
  s.frame(5, 0x0002).frame(4, 0x0004).frame(6, 0x0006).op(anim_test::kRestart);
  for (size_t i = 0; i < s.bytes().size(); ++i) d.rom().put8(0xBEA000u + static_cast<uint32_t>(i), s.bytes()[i]);
  d.rom().put16(0xBE8572 + 2, 0xA000);
  for (uint32_t a = 0xBB8000; a < 0xBB8020; ++a) d.rom().put8(a, 0x90);
  d.rom().put16(0xBB9090, 0xFFF8);
  d.rom().put16(0xBB9092, 0xFFE0);
  d.rom().put16(0xBB9094, 0x0010);
  d.rom().put16(0xBB9096, 0x0020);
}

// Word `item` of frame `frame`'s record, for a driver that records
// `record_bytes` a frame from $7F:0000.
inline uint16_t frame_record(const MachineOutcome& o, uint16_t record_bytes, int frame, uint16_t item) {
  return qel_test::word(o, 0x10000u + static_cast<uint32_t>(frame) * record_bytes + 2u * item);
}

// Such a driver entered by JSL and run wholly by the interpreter in `plain`
// and, with the bodies, in `bodies` (`start` setting up both): each frame's
// record and the whole machine agree, and the run with the bodies
// interpreted less. `got` is that run.
inline void expect_frames_like_interpreter(DiffHarness& bodies, DiffHarness& plain, uint32_t driver,
                                           void (*start)(CpuState&), int frames, uint16_t record_bytes,
                                           MachineOutcome& got) {
  bodies.on_start(start);
  plain.on_start(start);
  RunOptions options;
  options.call_kind = kCallKindJsl;
  options.way = qel_test::RunWay::Interpreted;
  const MachineOutcome want = plain.run(driver, options);
  got = bodies.run(driver, options);
  ASSERT_TRUE(want.finished);
  ASSERT_TRUE(got.finished);
  EXPECT_LT(got.interpreted_instructions, want.interpreted_instructions);
  for (int f = 0; f < frames; ++f) {
    for (uint16_t i = 0; i < record_bytes / 2; ++i) {
      ASSERT_EQ(frame_record(got, record_bytes, f, i), frame_record(want, record_bytes, f, i))
          << "frame " << f << " item " << i;
    }
  }
  EXPECT_EQ(qel_test::outcome_diff(want, got), "");
}

// A test of the chain's listings: a harness with their bodies on a fresh
// runtime.
class ChainTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kChainRoutines);
  }
};

}  // namespace physics_chain_fixture
