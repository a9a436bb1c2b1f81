// The breakable wall's test machine: both wall listings with their bodies,
// the wall's state table and a per-level destination table at their guest
// addresses, and logging stubs at the callees' addresses. Each stub notes
// (its address, A, Y) in a log; the overlap test, the camera-window test and
// the spawn take their results from cells the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/enemies_hazards_objects/enemies_hazards_objects_breakable_wall.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_wall_passage.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_breakable_wall.image.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_wall_passage.image.h"
#include "game/wram.h"
#include "runtime/body_kit.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"

namespace eho_wall_test {

using qel_test::DiffHarness;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::word;

#define QEL_ROUTINE QEL_TEST_ROUTINE_ROW
inline const qel_test::RoutineRow kWallRoutines[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_breakable_wall.routines.inc"
#include "game/enemies_hazards_objects/enemies_hazards_objects_wall_passage.routines.inc"
};
#undef QEL_ROUTINE

// The wall's entry from its type main, and the handlers.
constexpr uint32_t kDispatch = 0xB6C4CF, kDirectionTest = 0xB6C614;

// Callees.
constexpr uint32_t kKeepAlive = 0xBDF4DF, kGiveGfx = 0xBDF388, kGivePalette = 0xBDF2D6, kSpawn = 0xB5802F,
                   kGone = 0xBCBC37, kAnimStart = 0xBE80AF, kShake = 0xBE96FA, kSounds = 0xBFFAE7,
                   kPlayerSlot = 0x809B9C, kBoxFromRecord = 0xBBA4C8, kOverlap = 0xBBA574, kOutside = 0xBDF7D0,
                   kFreePlaced = 0xBDF6D4, kProgressBit = 0xBCB912, kLevelExit = 0xB88383;

// Test cells: the log and the stubs' results.
constexpr uint16_t kLogCount = 0x1E80, kLog = 0x1E82;
constexpr uint16_t kOverlapFound = 0x1EE0, kOverlapSlot = 0x1EE2, kIsOutside = 0x1EE4, kSpawnFails = 0x1EE6;

// The wall's slot, and the per-level destination words.
constexpr uint16_t kWall = 0x24;
constexpr uint32_t kDestinations = 0x81D102;
constexpr uint16_t kReturnLevel = wram::Level_ReturnNumber, kCharDestination = 0x1705;  // the character's destination level

struct Call {
  uint16_t id, a, y;
  bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
  char text[40];
  std::snprintf(text, sizeof text, "{%04X a=%04X y=%04X}", c.id, c.a, c.y);
  return os << text;
}
inline Call call(uint32_t address, uint16_t a = 0, uint16_t y = 0) {
  return {static_cast<uint16_t>(address), a, y};
}

inline std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> out;
  const uint16_t n = word(o, kLogCount);
  for (uint16_t i = 0; i < n && i < 96; i += 6) {
    out.push_back({word(o, kLog + i), word(o, kLog + i + 2), word(o, kLog + i + 4)});
  }
  return out;
}

inline uint16_t field(const MachineOutcome& o, uint16_t base, uint16_t slot) {
  return word(o, static_cast<uint16_t>(base + slot));
}
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_field(uint16_t base, uint16_t slot, uint16_t value) {
  set16(static_cast<uint16_t>(base + slot), value);
}

inline std::string hex_address(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", a >> 16, a & 0xFFFF);
  return text;
}
inline std::string hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
  return text;
}

// A stub that logs its address, A and Y, then runs `tail` (which returns).
inline std::string stub(uint32_t address, const std::string& tail = "RTL") {
  return "org " + hex_address(address) + "\nPHX; PHA; LDX $" + hex4(kLogCount) + "; STA $" + hex4(kLog + 2) +
         ",X; TYA; STA $" + hex4(kLog + 4) + ",X; LDA #$" + hex4(address) + "; STA $" + hex4(kLog) +
         ",X; INX; INX; INX; INX; INX; INX; STX $" + hex4(kLogCount) + "; PLA; PLX\n" + tail + "\n";
}

class WallTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::enemies_hazards_objects_breakable_wall);
    h.place(qel_listing::enemies_hazards_objects_wall_passage);
    qel_test::add_routines(h, kWallRoutines);
    // The state table: 0 intact, 1 empty, 2 watch, 3 dark, 4 broken, 5 hide,
    // 6 hidden, 7 and 8 the open passage.
    h.place("org $B6:C4DA\ndw $C4EC, $C521, $C522, $C562, $C599, $C62D, $C638, $C694, $C694\n");
    for (const uint32_t a : {kKeepAlive, kGiveGfx, kGivePalette, kGone, kAnimStart, kShake, kSounds, kBoxFromRecord,
                             kFreePlaced, kProgressBit, kLevelExit}) {
      h.place(stub(a));
    }
    h.place(stub(kSpawn, "LDA $" + hex4(kSpawnFails) + "; BEQ ok; SEC; RTL\nok: CLC; RTL"));
    h.place(stub(kOverlap, "LDA $" + hex4(kOverlapFound) + "; BEQ no; LDA $" + hex4(kOverlapSlot) +
                               "; STA $88; SEC; RTL\nno: CLC; RTL"));
    h.place(stub(kOutside, "LDA $" + hex4(kIsOutside) + "; BEQ in; SEC; RTL\nin: CLC; RTL"));
    // The active player's slot: 4 when the current player word is 2, else 2.
    h.place("org $80:9B9C\nLDY #$0002; LDA $056F; CMP #$0002; BNE done; LDY #$0004\ndone: RTL\n");
  }

  // Destination words for levels 0 to 7: level n has bit $0800 when n is odd.
  void place_destinations() {
    std::string dw = "org $81:D102\ndw ";
    for (int n = 0; n < 8; ++n) dw += std::string(n ? ", " : "") + "$" + hex4(0x1000 * n + ((n & 1) ? 0x0800 : 0x0100));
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
