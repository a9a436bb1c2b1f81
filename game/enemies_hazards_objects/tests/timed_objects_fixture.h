// Shared pieces of the tests of the flying pieces, the lift spawn, the
// timed list step and the oil drum with its fire: a harness with their
// listings and bodies, logging stubs at every callee's guest address, and
// helpers for WRAM, the call log and frame-deadline cuts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "game/enemies_hazards_objects/enemies_hazards_objects_duration_list.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_flying_rock.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_oil_drum.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_duration_list.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_flying_rock.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_oil_drum.bodies.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/cut_yields.h"
#include "testsupport/bodies_and_plain.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/log_rows.h"
#include "testsupport/test_env.h"

namespace timed_objects_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_duration_list.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_flying_rock.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_lift_spawn.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_oil_drum.routine_rows.inc"
};

// Callees outside these routines.
constexpr uint32_t kVelocity = 0xB69390, kSolidBlock = 0xB696D2, kSpawnHigh = 0xB5801C, kSpawnLow = 0xB5804C,
                   kAnimStart = 0xBE80AF, kAnimAdvance = 0xBE80E1, kMoveRoutine = 0xBFF175, kHitbox = 0xBBA4D5,
                   kOverlap = 0xBBA574, kHurt = 0xBFC756, kKeepAlive = 0xBDF4DF, kOffscreenDespawn = 0xBDF421,
                   kDespawn = 0xBDF476;

// Test-only control words: a spawn fails while kSpawnFails is not 0 and
// otherwise fills slot kSpawnSlot and moves it on by one slot; the overlap test finds kOverlapSlot
// while it is not 0; the keep-alive check and the off-screen despawn free
// the actor in DP $82 while its Y position is below kWindowBottom.
constexpr uint16_t kSpawnFails = 0x1E80, kSpawnSlot = 0x1E82, kOverlapSlot = 0x1E84, kWindowBottom = 0x1E86;

// What the spawn stub's template gives the new actor.
constexpr uint16_t kTplXPos = 0x0500, kTplYPos = 0x0111, kTplXSpeed = 0x0123, kTplYSpeed = 0x0222,
                   kTplXSub = 0x3300, kTplYSub = 0x4400, kTplType = 0x0033;

// A logged call: the callee's address (low word), A, X, Y and DP $82 at the call.
struct Call {
  uint16_t tag, a, x, y, slot;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)

using qel_test::hex_byte;
using qel_test::hex_word;

inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) { set16(static_cast<uint16_t>(base + slot), value); }
inline uint16_t at(const MachineOutcome& o, uint16_t address) { return qel_test::word(o, address); }
inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return qel_test::word(o, static_cast<uint16_t>(base + slot));
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }
inline qel_test::Cells word_of(uint16_t base, uint16_t slot) { return qel_test::field_cells(base, slot); }
inline std::vector<uint16_t> ids(const std::vector<Call>& log) { return qel_test::tags(log); }
inline std::vector<uint16_t> ids(std::initializer_list<uint32_t> callees) { return qel_test::tags_of(callees); }

// A stub at `address` that logs its call (A, X, Y and DP $82) and runs `work`.
inline qel_test::Stub logging_stub(uint32_t address, std::string work = "", unsigned spoils = qel_test::kSpoilAll,
                                   bool near = false) {
  return qel_test::Stub{.at = address, .near = near,
                        .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::log_dp(0x82)},
                        .work = std::move(work), .spoils = spoils};
}

// The stubs. The velocity step adds the Y speed, sign-extended, to the
// 16.16 Y position, leaves X = DP $82 and spoils its scratch DP $20 to $27
// ("uses DP $20 to $27 as scratch"); a spawn writes the template's
// fields into the new slot and leaves DB = $B5, DP $86 = the slot and carry
// clear, or carry set and nothing written; Anim_Start sets the animation
// number and leaves DB = $BE and X = DP $82; the overlap test sets DP $88
// and the carry; the hurt call posts event 1 on the slot in DP $88; the two
// window checks (answering in the carry, X = DP $82 after the keep-alive
// check) and the despawn clear the type word of the actor in DP $82. Every stub spoils the rest of A, X, Y and
// the carry.
inline std::vector<qel_test::Stub> callee_stubs() {
  // The window checks free the actor below the window; `freed` runs after.
  const auto window_check = [](const std::string& freed) {
    return "LDX $82; LDA $7E:0BC1,X; CMP $7E:" + hex_word(kWindowBottom) +
           "; BCS stay\nLDA #$0000; STA $7E:0D45,X; " + freed + "SEC; BRA done\nstay: CLC";
  };
  const std::string window = window_check("");
  // The keep-alive check: inside, the carry clear with X the slot; outside,
  // the actor freed with X not kept (the release's carry, set).
  const std::string keep_alive = window_check("LDX #$" + hex_word(qel_test::kSpoiledX) + "; ");
  const std::string spawn =
      "LDA $7E:" + hex_word(kSpawnFails) + "; BNE fail\n"
      "LDA $7E:" + hex_word(kSpawnSlot) + "; STA $86; TAX\n"
      "LDA #$" + hex_word(kTplXPos) + "; STA $7E:0B19,X; LDA #$" + hex_word(kTplYPos) + "; STA $7E:0BC1,X\n"
      "LDA #$" + hex_word(kTplXSpeed) + "; STA $7E:0E89,X; LDA #$" + hex_word(kTplYSpeed) + "; STA $7E:0EF1,X\n"
      "LDA #$" + hex_word(kTplXSub) + "; STA $7E:0DB9,X; LDA #$" + hex_word(kTplYSub) + "; STA $7E:0E21,X\n"
      "LDA #$" + hex_word(kTplType) + "; STA $7E:0D45,X\n"
      "LDA $7E:" + hex_word(kSpawnSlot) + "; INC A; INC A; STA $7E:" + hex_word(kSpawnSlot) + "\n"
      "PEA $B5B5; PLB; PLB; CLC; BRA done\n"
      "fail: SEC";
  const unsigned axy = qel_test::kSpoilAXY;
  const unsigned keep_x = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry;
  return {
      qel_test::Stub{.at = kVelocity, .near = true,
                     .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY, qel_test::log_dp(0x82)},
                     .work = "LDX $82; LDA $0EF1,X; XBA; AND #$FF00; CLC; ADC $0E21,X; STA $0E21,X\n"
                             "LDA $0EF1,X; XBA; AND #$00FF; BIT #$0080; BEQ vel_up; ORA #$FF00\n"
                             "vel_up: ADC $0BC1,X; STA $0BC1,X",
                     .spoils = keep_x, .scratch = {0x20, 0x22, 0x24, 0x26}},
      logging_stub(kSolidBlock, "", qel_test::kSpoilAll, true),
      logging_stub(kSpawnHigh, spawn, axy),
      logging_stub(kSpawnLow, spawn, axy),
      logging_stub(kAnimStart, "LDX $82; STA $7E:10D1,X; PEA $BEBE; PLB; PLB", keep_x),
      logging_stub(kAnimAdvance, "LDX $82", keep_x),
      logging_stub(kMoveRoutine),
      logging_stub(kHitbox),
      logging_stub(kOverlap, "LDA $7E:" + hex_word(kOverlapSlot) + "; BEQ ov_none; STA $88; SEC; BRA done\nov_none: CLC",
                   axy),
      logging_stub(kHurt, "LDX $88; LDA #$0001; STA $7E:1595,X"),
      qel_test::Stub{.at = kKeepAlive, .logs = logging_stub(kKeepAlive).logs, .work = keep_alive,
                     .spoils = qel_test::kSpoilA | qel_test::kSpoilY, .scratch = {qel_test::kCameraWindowScratch}},
      logging_stub(kOffscreenDespawn, window, axy),
      logging_stub(kDespawn, "LDX $82; LDA #$0000; STA $7E:0D45,X"),
  };
}

// A test with these listings, the stubs and every body of them.
class TimedObjectsTest : public ::testing::Test, public qel_test::BodiesAndPlain {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRows);
    place_both(qel_listing::enemies_hazards_objects_duration_list);
    place_both(qel_listing::enemies_hazards_objects_flying_rock);
    place_both(qel_listing::enemies_hazards_objects_lift_spawn);
    place_both(qel_listing::enemies_hazards_objects_oil_drum);
    place_stubs_both(callee_stubs());
  }

  // ROM data or guest code a test adds (state tables, lists, drivers).
  void add_image(const std::string& source) { place_both(source); }

  // A guest driver at `entry` (calling into these routines, ending in RTL)
  // run through the bodies and, on the same image without bodies, wholly
  // interpreted: both must agree. Returns the bodies' outcome.
  MachineOutcome run_driver(uint32_t entry, uint16_t slot, std::function<void()> world = {}) {
    start_both(start(slot, world));
    return qel_test::run_both(plain, h, entry, {.call_kind = kCallKindJsl});
  }

  // The actor loop's entry state for the actor in `slot`, then the test's
  // own WRAM: DB = $B5 as a previous spawn may leave it, X and Y unrelated.
  static std::function<void(CpuState&)> start(uint16_t slot, std::function<void()> world) {
    return [slot, world](CpuState& c) {
      c.x = 0x4444;
      c.y = 0x5555;
      c.a = 0x3333;
      c.db = 0xB5;
      c.flag_c = c.flag_v = 1;  // as earlier code may leave them: a missing CLC or CLV shows
      set16(wram::Sprite_CurrentSlot, slot);
      qel_test::clear_live_log();
      set16(kSpawnFails, 0);
      set16(kSpawnSlot, 0x0010);
      set16(kOverlapSlot, 0);
      set16(kWindowBottom, 0x0000);
      if (world) world();
    };
  }

  // The routine at `entry` through its body against the interpreter; both
  // must agree. Returns the body's outcome.
  MachineOutcome run(uint32_t entry, uint16_t slot, std::function<void()> world = {}, uint8_t kind = kCallKindJsl) {
    h.on_start(start(slot, std::move(world)));
    qel_test::RunOptions o;
    o.call_kind = kind;
    return qel_test::run_both(h, entry, o);
  }

  // run(), then the same start from work RAM filled with the pattern:
  // nothing but `changes` (and the stubs' log) may change.
  MachineOutcome run_checked(uint32_t entry, uint16_t slot, std::function<void()> world,
                             std::vector<qel_test::Cells> changes, uint8_t kind = kCallKindJsl) {
    const MachineOutcome o = run(entry, slot, world, kind);
    h.on_start(start(slot, std::move(world)));
    qel_test::expect_declared_changes(h, entry, {.results = std::move(changes)}, {.call_kind = kind});
    return o;
  }

  // Frame deadlines from the entry on, every 12 master cycles (less than
  // any run costs, so that no block is stepped over) up to the end of the
  // run, each ending as the whole interpreted run; the cuts must have
  // yielded at every address of `points` (the block addresses the run
  // passes through).
  void expect_cuts(uint32_t entry, uint16_t slot, std::function<void()> world, const std::vector<uint32_t>& points,
                   uint8_t kind = kCallKindJsl) {
    h.on_start(start(slot, std::move(world)));
    const std::vector<uint32_t> yields =
        qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = ~uint64_t{0}, .dense_step = 12}, {.call_kind = kind});
    qel_test::expect_yields_at(yields, points);
  }
};

}  // namespace timed_objects_test
