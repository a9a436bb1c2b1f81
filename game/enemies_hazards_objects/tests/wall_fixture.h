// The breakable wall's test machine: both wall listings with their bodies,
// the wall's state table and a per-level destination table at their guest
// addresses, logging stubs at the callees' addresses and the active
// player's slot. Each stub logs (its address, A, Y); the overlap test, the
// camera-window test and the spawn take their results from cells the test
// sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_breakable_wall.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_wall_passage.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_breakable_wall.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_wall_passage.image.h"
#include "game/tests/callee_stubs.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace eho_wall_test {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kWallRoutines[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_breakable_wall.routine_rows.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_wall_passage.routine_rows.inc"
};
inline const qel_test::RoutineRow kPlayerSlotRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
};

// The wall's entry from its type main, and the handlers.
constexpr uint32_t kDispatch = 0xB6C4CF, kDirectionTest = 0xB6C614;

// Callees.
constexpr uint32_t kKeepAlive = 0xBDF4DF, kGiveGfx = 0xBDF388, kGivePalette = 0xBDF2D6, kSpawn = 0xB5802F,
                   kGone = 0xBCBC37, kAnimStart = 0xBE80AF, kShake = 0xBE96FA, kSounds = 0xBFFAE7,
                   kPlayerSlot = 0x809B9C, kBoxFromRecord = 0xBBA4C8, kOverlap = 0xBBA574, kOutside = 0xBDF7D0,
                   kFreePlaced = 0xBDF6D4, kProgressBit = 0xBCB912, kLevelExit = 0xB88383;

// Test cells: the stubs' results.
constexpr uint16_t kOverlapFound = 0x1EE0, kOverlapSlot = 0x1EE2, kIsOutside = 0x1EE4, kSpawnFails = 0x1EE6;

// The wall's slot, and the per-level destination words.
constexpr uint16_t kWall = 0x24;
constexpr uint32_t kDestinations = 0x81D102;
constexpr uint16_t kReturnLevel = wram::Level_ReturnNumber, kCharDestination = 0x1705;  // the character's destination level

struct Call {
  uint16_t id, a, y;
  bool operator==(const Call&) const = default;
};
QEL_TEST_PRINTABLE_ROW(Call)
inline Call call(uint32_t address, uint16_t a = 0, uint16_t y = 0) {
  return {static_cast<uint16_t>(address), a, y};
}

inline std::vector<Call> calls(const MachineOutcome& o) { return qel_test::read_rows<Call>(o.wram); }

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  set16(static_cast<uint16_t>(base + slot), value);
}

using qel_test::hex_word;

// The stubs log their address, A and Y. The overlap test, the camera-window
// test and the spawn answer in the carry; Anim_Start returns X = DP $82; the
// camera-window test returns X = DP $82 and keeps Y, DP $76 left spoiled ("A
// and dp $76 are changed"); every stub spoils the rest of A, X, Y and the
// carry. The active player's slot is the real routine.
inline std::vector<qel_test::Stub> stubs() {
  using qel_test::Stub;
  const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::kLogY};
  std::vector<Stub> s;
  for (const uint32_t a : {kGivePalette, kGone, kShake, kSounds, kBoxFromRecord, kFreePlaced, kProgressBit,
                           kLevelExit}) {
    s.push_back(Stub{.at = a, .logs = logs, .spoils = qel_test::kSpoilAll});
  }
  s.push_back(qel_test::keep_alive_stub(kKeepAlive, logs));
  // Anim_Start "returns with X = the actor's slot offset again".
  s.push_back(Stub{.at = kAnimStart, .logs = logs, .work = " LDX $82",
                   .spoils = qel_test::kSpoilA | qel_test::kSpoilY | qel_test::kSetCarry});
  // The graphics release answers Y = the block freed and A = 0 and leaves
  // X (the actor) as it was, which the intact wall relies on when it reads
  // the wall's attribute word for the palette release next.
  s.push_back(Stub{.at = kGiveGfx, .logs = logs, .work = " LDA #$0000", .spoils = qel_test::kSpoilY | qel_test::kSetCarry});
  const auto answer = [&](uint32_t at, std::string work) {
    return Stub{.at = at, .logs = logs, .work = std::move(work), .spoils = qel_test::kSpoilAXY};
  };
  s.push_back(answer(kSpawn, " LDA $7E:" + hex_word(kSpawnFails) + "; BEQ ok; SEC; BRA done\nok: CLC"));
  s.push_back(answer(kOverlap, " LDA $7E:" + hex_word(kOverlapFound) + "; BEQ no; LDA $7E:" + hex_word(kOverlapSlot) +
                                   "; STA $88; SEC; BRA done\nno: CLC"));
  s.push_back(qel_test::camera_window_stub(" LDA $7E:" + hex_word(kIsOutside) + "; BEQ in; SEC; BRA done\nin: CLC", logs));
  return s;
}

// Deadlines every 8 master cycles over the first 30000 of a run of `entry`,
// each ending as the whole interpreted run. Returns the distinct first
// yields.
inline std::vector<uint32_t> cut_every_8(DiffHarness& h, uint32_t entry, const RunOptions& options) {
  return qel_test::cut_all_through(h, entry, {.cuts = 1, .dense = 30000 / 8, .dense_step = 8}, options);
}

class WallTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(
        h, {&qel_listing::enemies_hazards_objects_breakable_wall, &qel_listing::enemies_hazards_objects_wall_passage},
        kWallRoutines);
    // The state table: 0 intact, 1 empty, 2 watch, 3 dark, 4 broken, 5 hide,
    // 6 hidden, 7 and 8 the open passage.
    h.place("org $B6:C4DA\ndw $C4EC, $C521, $C522, $C562, $C599, $C62D, $C638, $C694, $C694\n");
    qel_test::place_stubs(h, stubs());
    qel_test::place_listings(h, {&qel_listing::camera_player_slot}, kPlayerSlotRoutines);
  }

  // Destination words for levels 0 to 7: level n has bit $0800 when n is odd.
  void place_destinations() {
    std::string dw = "org $81:D102\ndw ";
    for (int n = 0; n < 8; ++n) dw += std::string(n ? ", " : "") + "$" + hex_word(0x1000 * n + ((n & 1) ? 0x0800 : 0x0100));
    h.place(dw + "\n");
  }

  // A long call from the actor loop.
  static RunOptions from_actor_loop() {
    RunOptions o;
    o.call_kind = kCallKindJsl;
    return o;
  }
};

}  // namespace eho_wall_test
