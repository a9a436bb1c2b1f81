// Shared pieces of the tests of the exit doors, the camera object, the
// terrain bypass, the checkpoint-star spawner, the butterfly, the
// elevator-lift spawner and the rope's height ranges: a harness with their
// listings and bodies, logging stubs at every callee's guest address, work
// RAM carried from frame to frame, and frame-deadline cuts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "game/enemies_hazards_objects/enemies_hazards_objects_butterfly.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_camera_object.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_exit_doors.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_star_spawner.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_terrain_bypass.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_butterfly.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_camera_object.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_exit_doors.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_star_spawner.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_terrain_bypass.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/cut_yields.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace level_objects_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_butterfly.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_camera_object.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_exit_doors.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_rope_ranges.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_star_spawner.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_terrain_bypass.routine_rows.inc"
};

// Callees outside these routines.
constexpr uint32_t kPlayerSlot = 0x809B9C, kOutsideTest = 0xBDF7D0, kFreePlaced = 0xBDF6D4, kProgress = 0xBCB912,
                   kClearSlot = 0xBDF488, kOffscreenClear = 0xBDF43B, kSpawnHighGfx = 0xB5802F,
                   kSpawnHigh = 0xB5801C, kRandom = 0xBFFA4D, kSignExtend = 0xB6A0BE, kVelocity = 0xB69390,
                   kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1, kKeepAlive = 0xBDF4DF, kWindowX = 0xBDF845;

// Test-only control cells: the window tests report "outside" while
// kOutside is not 0; a spawn fails while kSpawnFails is not 0 and otherwise
// fills the slot in kSpawnSlot (moved on by one slot); the random step
// returns the word in kRandomValue.
constexpr uint16_t kOutside = 0x1E80, kSpawnFails = 0x1E82, kSpawnSlot = 0x1E84, kRandomValue = 0x1E86;

// The spawn stubs give the new actor this type.
constexpr uint16_t kSpawnedType = 0x0077;

// A logged call: the callee's address (low word), A, X and Y at the call.
struct Call {
  uint16_t tag, a, x, y;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

using qel_test::hex_byte;
using qel_test::hex_word;
using qel_test::long_address;

inline std::vector<uint16_t> ids(const std::vector<Call>& log) { return qel_test::tags(log); }
inline std::vector<uint16_t> ids(std::initializer_list<uint32_t> callees) { return qel_test::tags_of(callees); }

// A stub at `address` that logs its call (A, X and Y) and runs `work`.
inline qel_test::Stub logging_stub(uint32_t address, std::string work = "", unsigned spoils = qel_test::kSpoilAll,
                                   bool near = false) {
  return qel_test::Stub{.at = address, .near = near, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
                        .work = std::move(work), .spoils = spoils};
}

// The stubs. The player slot: Y := 2 x the current player for 1 or 2, else
// 2 (A and the flags changed, X kept). The window tests set the carry from
// kOutside; the off-screen clear, the free and the slot clear zero the type
// of the actor in DP $82 (the first only while kOutside is set). A spawn
// fills DP $86 with kSpawnSlot, gives it kSpawnedType, leaves DB = $B5 and
// carry clear, or carry set with nothing written. The random step returns
// kRandomValue and spoils its scratch DP $4C and $4E. The sign extension
// extends A's low byte and has "no other effect". The velocity step adds
// each 8.8 speed, sign-extended, to the 16.16 position, leaves X = DP $82 and
// spoils its scratch DP $20 to $27. Anim_Start sets the animation number, X
// = DP $82 ("returns with X = the actor's slot offset again") and DB = $BE.
// The window tests and the keep-alive check return X = DP $82; the
// camera-window test also keeps Y and leaves DP $76 spoiled ("It returns
// with X = dp $82; A and dp $76 are changed"). Every stub spoils the rest
// of A, X, Y and the carry.
inline std::vector<qel_test::Stub> callee_stubs() {
  const std::string in_or_out = "LDA $7E:" + hex_word(kOutside) + "; BEQ in; SEC; BRA done\nin: CLC";
  const std::string outside = "LDX $82; " + in_or_out;
  const std::string clear = "LDX $82; LDA #$0000; STA $7E:0D45,X";
  const std::string spawn = "LDA $7E:" + hex_word(kSpawnFails) + "; BNE fail\n" +
                            "LDA $7E:" + hex_word(kSpawnSlot) + "; STA $86; TAX\n"
                            "LDA #$" + hex_word(kSpawnedType) + "; STA $7E:0D45,X\n"
                            "TXA; INC A; INC A; STA $7E:" + hex_word(kSpawnSlot) + "\n" +
                            "PEA $B5B5; PLB; PLB; CLC; BRA done\n"
                            "fail: SEC";
  const auto velocity_axis = [](const std::string& speed, const std::string& sub, const std::string& pos,
                                 const std::string& tag) {
    return "LDA " + speed + ",X; XBA; AND #$FF00; CLC; ADC " + sub + ",X; STA " + sub + ",X\n" +
           "LDA " + speed + ",X; XBA; AND #$00FF; BIT #$0080; BEQ up_" + tag + "; ORA #$FF00\nup_" + tag +
           ": ADC " + pos + ",X; STA " + pos + ",X\n";
  };
  const unsigned axy = qel_test::kSpoilAXY;
  const unsigned keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  const unsigned keep_a = qel_test::kSpoilX | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      logging_stub(kPlayerSlot, "LDY #$0002; LDA $7E:056F; CMP #$0002; BNE done; LDY #$0004",
                   qel_test::kSpoilA | qel_test::kSetCarry),
      qel_test::camera_window_stub(in_or_out, {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY}),
      logging_stub(kFreePlaced, clear),
      logging_stub(kProgress),
      logging_stub(kClearSlot, clear),
      logging_stub(kOffscreenClear, "LDA $7E:" + hex_word(kOutside) + "; BEQ done\n" + clear),
      logging_stub(kSpawnHighGfx, spawn, axy),
      logging_stub(kSpawnHigh, spawn, axy),
      qel_test::Stub{.at = kRandom, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
                     .work = "LDA $7E:" + hex_word(kRandomValue), .spoils = keep_a, .scratch = {0x4C, 0x4E}},
      logging_stub(kSignExtend, "AND #$00FF; BIT #$0080; BEQ done; ORA #$FF00", qel_test::kKeepAll, true),
      qel_test::Stub{.at = kVelocity, .near = true, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY},
                     .work = "LDX $82\n" + velocity_axis("$7E:0E89", "$7E:0DB9", "$7E:0B19", "x") +
                             velocity_axis("$7E:0EF1", "$7E:0E21", "$7E:0BC1", "y"),
                     .spoils = keep_x, .scratch = {0x20, 0x22, 0x24, 0x26}},
      logging_stub(kAnimStart, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB", keep_x),
      logging_stub(kAnimAdvance, "LDX $82", keep_x),
      qel_test::keep_alive_stub(kKeepAlive, logging_stub(kKeepAlive).logs),
      logging_stub(kWindowX, outside, keep_x & ~qel_test::kSetCarry),
  };
}

// Work RAM as the frames leave it, with the call log.
struct Machine : qel_test::GameMachine {
  std::vector<Call> log() const { return rows<Call>(); }
};

class LevelObjectsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  MachineOutcome last;  // the last frame's run

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::enemies_hazards_objects_butterfly,
                             &qel_listing::enemies_hazards_objects_camera_object,
                             &qel_listing::enemies_hazards_objects_exit_doors,
                             &qel_listing::enemies_hazards_objects_lift_spawn,
                             &qel_listing::enemies_hazards_objects_rope_ranges,
                             &qel_listing::enemies_hazards_objects_star_spawner,
                             &qel_listing::enemies_hazards_objects_terrain_bypass}, kRows);
    qel_test::place_stubs(h, callee_stubs());
    m.set(kSpawnSlot, 0x001E);
  }

  // The start state: the machine's work RAM, DP $82 = the slot, DB = $B5 as
  // a previous spawn may leave it, A, X and Y unrelated (or as given).
  void prepare(uint16_t slot, uint16_t x = 0x4444, uint16_t y = 0x5555, int carry = -1) {
    qel_test::start_from(h, m, [slot, x, y, carry](CpuState& c) {
      c.a = 0x3333;
      c.x = x;
      c.y = y;
      c.db = 0xB5;
      c.flag_v = 1;  // as earlier code may leave it: a missing CLV shows
      c.flag_c = carry >= 0 ? static_cast<uint8_t>(carry) : 1;  // set unless a test chooses
      qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, slot);
    });
  }

  // One run of `entry` for the actor in `slot` with a fresh log: interpreted
  // and as bodies, which must agree; the machine takes the body run's work
  // RAM.
  MachineOutcome frame(uint32_t entry, uint16_t slot, uint8_t kind = kCallKindJsl) {
    m.clear_log();
    prepare(slot);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kind});
    m.ram = o.wram;
    last = o;
    return o;
  }

  // A fresh machine over work RAM filled with the pattern, with the stubs'
  // cells as SetUp leaves them: a frame from it may change only what the
  // case declares (expect_declared_changes(h, last, ...)).
  void patterned() {
    m = Machine{};
    m.fill_with_pattern();
    m.set(kSpawnSlot, 0x001E);
    for (const uint16_t cell : {kOutside, kSpawnFails, kRandomValue}) m.set(cell, 0);
  }

  // Frame deadlines from the entry on, every 16 master cycles up to the end
  // of the run (less than any run costs), each ending as the whole
  // interpreted run; the cuts must have yielded at every address of
  // `points`. The machine is not changed. X and Y are the entry registers
  // of a routine that takes arguments.
  void expect_cuts(uint32_t entry, uint16_t slot, const std::vector<uint32_t>& points,
                   uint8_t kind = kCallKindJsl, uint16_t x = 0x4444, uint16_t y = 0x5555) {
    m.clear_log();
    prepare(slot, x, y);
    const std::vector<uint32_t> yields =
        qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~0ull, .dense_step = 16}, {.call_kind = kind});
    qel_test::expect_yields_at(yields, points);
  }
};

}  // namespace level_objects_test
