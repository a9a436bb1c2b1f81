// Fixture of the world map's spine tests: the map-sprite engine's and the
// world-map loader's listings with their bodies, small stubs for the
// routines of other families, and helpers to read the map-sprite table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/tests/fixture_names.h"
#include "game/world_map/world_map_map_sprites.bodies.h"
#include "game/wram.h"
#include "game/world_map/world_map_map_sprites.image.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/test_env.h"

namespace map_loader_fixture {

using namespace qel_test::fixture_names;

inline const qel_test::RoutineRow kSpriteEngineRoutines[] = {
#include "game/world_map/world_map_map_sprites.routine_rows.inc"
};

// The engine's entries.
constexpr uint32_t kEngineLoop = 0x80CF2D, kTypeDispatch = 0x80CF4C, kFreeSlot = 0x80E695, kOamBuild = 0x80C96F;
constexpr uint32_t kMoveX = 0x80D02F, kMoveY64 = 0x80D0ED, kMoveYTo = 0x80D083, kMoveXTo = 0x80D121;
constexpr uint32_t kMainTable = 0x80CF4F;
constexpr int kSlots = 26;

// The map meanings of the actor table's words (slot offset = slot x 2).
constexpr uint16_t kType = wram::Sprite_Type, kXPos = wram::Sprite_XPos, kXSub = wram::Sprite_XSub,
                   kYPos = wram::Sprite_YPos, kYSub = wram::Sprite_YSub, kXSpeed = wram::Sprite_XSpeed,
                   kYSpeed = wram::Sprite_YSpeed, kTargetX = wram::Sprite_TargetXSpeed,
                   kTargetY = wram::Sprite_Var0F8D, kAttr = wram::Sprite_OamAttr, kDepthBase = wram::Sprite_CurrentOamZ,
                   kShownPose = wram::Sprite_DisplayedPose, kAnimRequest = wram::Sprite_AnimTimer,
                   kAnim = wram::Sprite_AnimSpeed, kPose = wram::Sprite_Pose, kCurrentSlot = wram::Sprite_DrawListPos,
                   kDrawOrder = wram::Sprite_DrawOrder;

// The mains of the fifteen types, in type order.
constexpr uint16_t kMains[15] = {0xD4B8, 0xD4B9, 0xD4B3, 0xD4A1, 0xD473, 0xD48F, 0xD457, 0xD4BA,
                                 0xD199, 0xD3A0, 0xCFE7, 0xD05E, 0xCFBE, 0xCFB6, 0xCF6D};

inline std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v & 0xFFFF));
  return buf;
}
inline std::string hex2(uint32_t v) { return hex4(v).substr(2); }
inline std::string org(uint32_t a) { return "org $" + hex2(a >> 16) + ":" + hex4(a) + "\n"; }
inline void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set16_at(uint32_t address, uint16_t value) { qel_test::set_wram16(address, value); }
inline uint16_t slot_word(const MachineOutcome& o, uint16_t field, int offset) {
  return word(o, static_cast<uint16_t>(field + offset));
}

// A call log kept by the stubs: count word at kLogCount (bytes), entries of
// kLogEntry bytes from kLog.
constexpr uint16_t kLogCount = 0x1D80, kLog = 0x1A00;

// The entries of a log that a test's own stubs keep in low work RAM: four
// words each from `log` on, the byte count in the word at `count`, no more
// than `limit` bytes read.
template <class Row>
std::vector<Row> four_word_entries(const MachineOutcome& o, uint16_t log, uint16_t count, uint16_t limit) {
  std::vector<Row> rows;
  for (uint16_t i = 0; i < word(o, count) && i < limit; i += 8) {
    const uint16_t e = static_cast<uint16_t>(log + i);
    rows.push_back({word(o, e), word(o, e + 2), word(o, e + 4), word(o, e + 6)});
  }
  return rows;
}

class MapSpriteEngineTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::world_map_map_sprites}, kSpriteEngineRoutines);
  }
};

}  // namespace map_loader_fixture
