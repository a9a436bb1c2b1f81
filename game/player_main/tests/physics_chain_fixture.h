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
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace physics_chain_fixture {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kChainRoutines[] = {
#include "game/player_main/player_main_fall_out.routines.inc"
#include "game/player_main/player_main_physics_chain.routines.inc"
};
#undef QEL_ROUTINE

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t w(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return w(o, static_cast<uint16_t>(base + slot));
}

// The call log: a byte count at kLogCount, then one id word per call.
constexpr uint16_t kLogCount = 0x1DFE, kLog = 0x1D00;

// A stub at `address` that logs `id`, runs `extra` and returns by RTL
// (`far`) or RTS; A, X and Y are kept unless `extra` changes them.
inline std::string logging_stub(uint32_t address, uint16_t id, bool far, const std::string& extra = "") {
  char head[64];
  std::snprintf(head, sizeof head, "org $%02X:%04X\n", address >> 16, address & 0xFFFF);
  char body[160];
  std::snprintf(body, sizeof body, "PHA; PHX; LDX $%04X; LDA #$%04X; STA $%04X,X; INX; INX; STX $%04X; PLX; PLA\n",
                kLogCount, id, kLog, kLogCount);
  return std::string(head) + body + (extra.empty() ? "" : extra + "\n") + (far ? "RTL\n" : "RTS\n");
}

inline std::vector<uint16_t> calls(const MachineOutcome& o) {
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < w(o, kLogCount) && i < 0xF0; i += 2) log.push_back(w(o, static_cast<uint16_t>(kLog + i)));
  return log;
}

// Callee ids (their addresses' low words) and addresses.
constexpr uint32_t kTakeLife = 0xB6A856, kZones = 0xB6BB49, kAnimSpeed = 0xBFAA82, kTimers = 0xBFA44A;
constexpr uint16_t kLives = 0x0575;       // the lives count the life stub lowers
constexpr uint16_t kZoneAnswer = 0x1F10;  // non-zero: the zone stub answers carry set (and data bank $B6)

// The taking of one life: logs and lowers the lives count.
inline std::string take_life_stub() { return logging_stub(kTakeLife, 0xA856, true, "DEC $0575"); }

// The pass-through zones: carry from kZoneAnswer; a zone sets data bank $B6.
inline std::string zones_stub() {
  return logging_stub(kZones, 0xBB49, true,
                      "LDA $1F10; BEQ out; PEA $B6B6; PLB; PLB; LDA #$0000; SEC; RTL\nout: CLC");
}

// Runs `entry` through its body (with the bodies of `h`) against the same
// image wholly interpreted; both must finish and agree.
inline MachineOutcome run(DiffHarness& h, const std::function<void(DiffHarness&)>& place,
                          const std::function<void(CpuState&)>& start, uint32_t entry, uint8_t kind) {
  return boot_test::run_against_code(h, place, start, entry, {.call_kind = kind});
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

}  // namespace physics_chain_fixture
