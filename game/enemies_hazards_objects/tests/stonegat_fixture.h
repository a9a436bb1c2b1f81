// Shared pieces of the Stonegat and script-callback tests: the listings with
// their bodies, logging stubs at the addresses of every callee of other
// families (movement routines, animation engine, contact and keep-alive
// checks, spawn, item dressing), the entry states of the actor loop and of
// the call-routine command, and runs through the bodies against the
// interpreter on the same image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/boss/boss_group1.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_script_callbacks.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_stonegat.image.h"
#include "game/boss/boss_group1.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_script_callbacks.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_stonegat.bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace stonegat_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_script_callbacks.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_stonegat.routine_rows.inc"
#include "game/boss/boss_group1.routine_rows.inc"
};

// Callees of other families; a log entry names its stub by the address's
// low word.
constexpr uint32_t kMove = 0xBFF175, kAnimAdvance = 0xBE80E1, kAnimStart = 0xBE80AF, kContact = 0xBFC703;
constexpr uint32_t kKeepAlive = 0xBDF4EE, kSpawn = 0xB5804C, kDress = 0xB6D466;

// What the stubs hand back or note: a spawn fails while kSpawnFails is not
// 0, else it makes slot kSpawnSlot; the dressing routine notes the item
// index it found in kDressIndex and puts the item at kDressedY.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82, kDressIndex = 0x1E84;
constexpr uint16_t kDressedY = 0x1234, kDressedPose = 0x0AAA;

// A logged call: the stub's id, A, X, Y, DP $82, and the state, X speed
// and Y speed of the slot in DP $82 at the call.
struct Call {
  uint16_t tag, a, x, y, slot, state, xspeed, yspeed;
};
QEL_TEST_PRINTABLE_ROW(Call)

using qel_test::hex_word;

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

// A stub at `address` that logs the call and runs `work`.
inline qel_test::Stub logging_stub(uint32_t address, std::string work = "", unsigned spoils = qel_test::kSpoilAll,
                                   bool near = false) {
  return qel_test::Stub{.at = address, .near = near,
                        .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::log_dp(0x82),
                                 qel_test::log_field(wram::Sprite_State), qel_test::log_field(wram::Sprite_XSpeed),
                                 qel_test::log_field(wram::Sprite_YSpeed)},
                        .work = std::move(work), .spoils = spoils};
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }
inline qel_test::Cells word_of(uint16_t base, uint16_t slot) { return qel_test::field_cells(base, slot); }

inline std::vector<uint16_t> ids(const std::vector<Call>& log) { return qel_test::tags(log); }
inline uint16_t id(uint32_t address) { return static_cast<uint16_t>(address); }

// Stubs for every callee. The movement routine scrambles the speeds of the
// actor in DP $82 after logging them; both animation entries return with
// X = DP $82, the start sets the animation number and leaves DB = $BE; the
// keep-alive check returns the carry clear; a spawn leaves DB = $B5, the
// new slot in DP $86 ("carry clear and the new slot in DP $86") and in X,
// and the carry clear, or DP $86 = 0, X spoiled and the carry set: the
// throw's "X := DP $86 (the child)" falls between the spawn's return point
// $DA94 and the next block start $DA9F, which hold only the carry test, the
// index store and the near call, so the child comes back in X as well. The
// dressing routine (a near call in
// bank $B6) notes $14C5,X, sets the item's pose and Y, leaves Y = X and
// DB = $B6.
// Each spoils the rest of A, X, Y and the carry.
inline std::vector<qel_test::Stub> callee_stubs() {
  const unsigned keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      logging_stub(kMove, "PHX; LDX $82; LDA #$0123; STA $7E:0E89,X; LDA #$0456; STA $7E:0EF1,X; PLX"),
      logging_stub(kAnimAdvance, "LDX $82", keep_x),
      logging_stub(kAnimStart, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB", keep_x),
      logging_stub(kContact, "", qel_test::kSpoilAXY),
      qel_test::keep_alive_stub(kKeepAlive, logging_stub(kKeepAlive).logs),
      logging_stub(kSpawn,
                   "LDA $7E:" + hex_word(kSpawnFails) + "; BNE spawn_fail\n"
                   "LDA $7E:" + hex_word(kSpawnSlot) + "; STA $86; TAX; PEA $B5B5; PLB; PLB; CLC; BRA done\n"
                   "spawn_fail: STZ $86; LDX #$7777; SEC",
                   qel_test::kSpoilA | qel_test::kSpoilY),
      logging_stub(kDress,
                   "PHA; LDA $7E:14C5,X; STA $7E:" + hex_word(kDressIndex) + "\n"
                   "LDA #$" + hex_word(kDressedPose) + "; STA $7E:0D11,X; LDA #$" + hex_word(kDressedY) +
                       "; STA $7E:0BC1,X; PLA\n"
                   "TXY; PEA $B6B6; PLB; PLB",
                   qel_test::kSpoilA | qel_test::kSetCarry, true),
  };
}

class StonegatScriptTest : public ::testing::Test {
 protected:
  DiffHarness h;
  uint16_t slot = 0x0008;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    h.place(qel_listing::enemies_hazards_objects_stonegat);
    h.place(qel_listing::enemies_hazards_objects_script_callbacks);
    h.place(qel_listing::boss_group1);
    qel_test::place_stubs(h, callee_stubs());
  }

  // The actor loop's entry into a type body (A = X = type x 4, some other
  // body's data bank), or the call-routine command's (X = the slot, A = Y =
  // the script position, DB = $BE); then the test's own WRAM.
  std::function<void(CpuState&)> start(bool body, std::function<void()> world) const {
    const uint16_t s = slot;
    return [s, body, world](CpuState& c) {
      if (body) {
        c.a = c.x = 0x68 * 4;
        c.y = 0x5A5A;
        c.db = 0xB5;
        c.flag_c = c.flag_v = 1;  // as earlier code may leave them: a missing CLC or CLV shows
      } else {
        c.x = s;
        c.a = c.y = 0x9123;
        c.db = 0xBE;
        c.flag_c = c.flag_v = 1;  // as earlier code may leave them: a missing CLC or CLV shows
      }
      set16(wram::Sprite_CurrentSlot, s);
      qel_test::clear_live_log();
      if (world) world();
    };
  }

  // The routine at `entry` entered by a long call, through its body against
  // the interpreter; both must agree. Returns the body's outcome.
  MachineOutcome run(uint32_t entry, bool body, std::function<void()> world = {}) {
    h.on_start(start(body, std::move(world)));
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
  }

  // run(), then the same start from work RAM filled with the pattern:
  // nothing but `changes` (and the stubs' log) may change.
  MachineOutcome run_checked(uint32_t entry, bool body, std::function<void()> world,
                             std::vector<qel_test::Cells> changes) {
    const MachineOutcome o = run(entry, body, world);
    h.on_start(start(body, std::move(world)));
    qel_test::expect_declared_changes(h, entry, {.results = std::move(changes)}, {.call_kind = kCallKindJsl});
    return o;
  }

  // Frame deadlines from the entry on, every few master cycles: each cut ends
  // as the whole interpreted run. Returns the distinct first yields.
  std::vector<uint32_t> cut_yields(uint32_t entry, bool body, std::function<void()> world = {}) {
    h.on_start(start(body, std::move(world)));
    return qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~uint64_t{0}, .dense_step = 24},
                                     {.call_kind = kCallKindJsl});
  }
};

}  // namespace stonegat_fixture
