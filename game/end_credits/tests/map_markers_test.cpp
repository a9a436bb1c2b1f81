// The marker drawers of bank $B8 and the progress-table clear: the entries,
// high-table bits and pen they leave against the stated layout, the bodies
// against the interpreter whole and cut by frame deadlines, and the two
// callers (the world map's marker layer, the new-game reset) run natively
// over them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/end_credits/end_credits_map_markers.bodies.h"
#include "game/level_flow/level_flow_new_game.bodies.h"
#include "game/tests/fixture_names.h"
#include "game/world_map/world_map_markers.bodies.h"
#include "game/end_credits/end_credits_map_markers.image.h"
#include "game/level_flow/level_flow_new_game.image.h"
#include "game/wram.h"
#include "game/world_map/world_map_markers.image.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/test_env.h"
#include "testsupport/cut_every.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kMarkerRoutines[] = {
#include "game/end_credits/end_credits_map_markers.routine_rows.inc"
};
const qel_test::RoutineRow kLayerRoutines[] = {
#include "game/world_map/world_map_markers.routine_rows.inc"
};
const qel_test::RoutineRow kNewGameRoutines[] = {
#include "game/level_flow/level_flow_new_game.routine_rows.inc"
};

constexpr uint32_t kLarge = 0xB8A023, kNumber = 0xB8A049, kDigit = 0xB8A065, kClear = 0xB899DA;
constexpr uint32_t kMapReset = 0xB899E4, kLayer = 0xB89F08, kNewGame = 0xB88288;
constexpr uint16_t kHighTable = 0x0400;
// The mask bytes of the four places of a high-table byte (image data): both
// bits of each place, so that only the AND with $00AA leaves the size bit.
const std::vector<uint8_t> kMasks = {0x03, 0x0C, 0x30, 0xC0};

inline void put16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline uint8_t byte_at(const MachineOutcome& o, uint16_t address) { return o.wram[address]; }

class MapMarkerDrawers : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::end_credits_map_markers}, kMarkerRoutines);
    h.rom().put(0xB8A01F, kMasks);
    h.on_start([](CpuState& c) { c.db = 0xB8; });
  }
};

// The entries a number leaves: the tens digit when not 0, then the units,
// 8 pixels apart from the pen, tile word $3490 + digit; tens of 10 or more
// stay one value.
std::vector<std::pair<uint16_t, uint16_t>> expected_digits(int n, uint16_t pen) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  if (n / 10 != 0) {
    out.push_back({pen, static_cast<uint16_t>(0x3490 + n / 10)});
    pen = static_cast<uint16_t>(pen + 8);
  }
  out.push_back({pen, static_cast<uint16_t>(0x3490 + n % 10)});
  return out;
}

TEST_F(MapMarkerDrawers, NumbersDrawOneOrTwoDigitsWithoutLeadingZero) {
  constexpr uint16_t kStart = 0x0230, kPen = 0x20DC;
  for (int n : {0, 7, 9, 10, 42, 99, 100, 105, 109, 250}) {
    SCOPED_TRACE(n);
    h.on_start([n](CpuState& c) {
      c.db = 0xB8;
      c.a = static_cast<uint16_t>(n);
      c.y = kPen;
      put16(wram::OAM_WritePointer, kStart);
      for (uint16_t a = kStart; a < kStart + 12; a += 2) put16(a, 0xEEEE);
    });
    const MachineOutcome o = run_both(h, kNumber);
    const auto digits = expected_digits(n, kPen);
    for (size_t i = 0; i < digits.size(); ++i) {
      EXPECT_EQ(word(o, kStart + 4 * i), digits[i].first);
      EXPECT_EQ(word(o, kStart + 4 * i + 2), digits[i].second);
    }
    EXPECT_EQ(word(o, kStart + 4 * digits.size()), 0xEEEE);  // nothing past the digits
    EXPECT_EQ(o.x, kStart + 4 * digits.size());
    EXPECT_EQ(word(o, wram::OAM_WritePointer), kStart);  // the pointer itself is left alone
    EXPECT_EQ(word(o, 0x004C), kPen + 8 * digits.size());
    EXPECT_EQ(word(o, 0x004E), n % 10);
    EXPECT_EQ(o.a, word(o, 0x004C));
    // The digits' entries and DP $4C/$4E ("keeps the position in DP $4C and
    // the units digit in DP $4E"), nothing else.
    qel_test::expect_declared_changes(
        h, kNumber,
        {.results = {qel_test::wram_cells(kStart, 4 * static_cast<uint32_t>(digits.size())), qel_test::dp_cells(0x4C),
                     qel_test::dp_cells(0x4E)}});
  }
}

TEST_F(MapMarkerDrawers, DigitWritesTileAndPenAndMovesPenEightRight) {
  h.on_start([](CpuState& c) {
    c.db = 0xB8;
    c.a = 5;
    c.x = 0x0300;
    put16(0x004C, 0x34F8);
  });
  const MachineOutcome o = run_both(h, kDigit);
  EXPECT_EQ(word(o, 0x0300), 0x34F8);
  EXPECT_EQ(word(o, 0x0302), 0x3495);
  EXPECT_EQ(word(o, 0x004C), 0x3500);  // a word add: the carry reaches y
  EXPECT_EQ(o.a, 0x3500);
  EXPECT_EQ(o.x, 0x0304);
  qel_test::expect_declared_changes(h, kDigit, {.results = {qel_test::wram_cells(0x0300, 4), qel_test::dp_cells(0x4C)}});
}

TEST_F(MapMarkerDrawers, LargeEntrySetsOnlyTheSizeBitOfItsPlace) {
  struct Case {
    uint16_t entry;
    uint16_t byte;  // high-table byte offset
    int place;
  };
  for (const Case& c : {Case{0x0200, 0x00, 0}, Case{0x0204, 0x00, 1}, Case{0x020C, 0x00, 3}, Case{0x0210, 0x01, 0},
                        Case{0x0318, 0x11, 2}, Case{0x03FC, 0x1F, 3}}) {
    SCOPED_TRACE(c.entry);
    h.on_start([&c](CpuState& cpu) {
      cpu.db = 0xB8;
      cpu.a = 0x2C40;
      cpu.x = c.entry;
      put16(c.entry, 0x1CCA);
      // Every x bit 8 set, and the cell after the high table holds its own value.
      for (uint16_t a = kHighTable; a < kHighTable + 0x20; ++a) qel_test::set_wram8(0x7E0000u + a, 0x55);
      qel_test::set_wram8(0x7E0420, 0x5A);
    });
    const MachineOutcome o = run_both(h, kLarge);
    EXPECT_EQ(word(o, c.entry), 0x1CCA);
    EXPECT_EQ(word(o, c.entry + 2), 0x2C40);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), c.entry);  // the entry itself, not past it
    EXPECT_EQ(o.x, c.entry + 4);
    EXPECT_EQ(o.y, c.byte);
    for (uint16_t b = 0; b < 0x20; ++b) {
      const uint8_t expected = b == c.byte ? static_cast<uint8_t>(0x55 | (2 << (2 * c.place))) : 0x55;
      EXPECT_EQ(byte_at(o, kHighTable + b), expected) << b;
    }
    EXPECT_EQ(byte_at(o, 0x0420), 0x5A);
    EXPECT_EQ(o.a, word(o, kHighTable + c.byte));
    // The entry's second word, the write pointer and the one high-table byte.
    qel_test::expect_declared_changes(
        h, kLarge,
        {.results = {qel_test::wram_cells(c.entry + 2u), qel_test::dp_cells(wram::OAM_WritePointer),
                     qel_test::wram_cells(kHighTable + c.byte, 1)}});
  }
}

TEST_F(MapMarkerDrawers, ProgressClearZeroesTheWordsAndRunsOnIntoTheMapReset) {
  // The map reset as a stub: it records the X it was entered with.
  h.place("org $B8:99E4\nSTX $1F00\nRTL\n");
  h.on_start([](CpuState& c) {
    c.db = 0x80;
    for (uint16_t a = 0x0570; a < 0x0700; ++a) qel_test::set_wram8(0x7E0000u + a, static_cast<uint8_t>(a | 1));
  });
  const MachineOutcome o = run_both(h, kClear, {.call_kind = kCallKindJsl});
  for (uint16_t a = 0x0583; a <= 0x0682; ++a) ASSERT_EQ(byte_at(o, a), 0) << a;
  EXPECT_EQ(byte_at(o, 0x0582), 0x83);
  EXPECT_EQ(byte_at(o, 0x0683), 0x83);
  EXPECT_EQ(word(o, 0x1F00), 0xFFFE);
  qel_test::expect_declared_changes(
      h, kClear, {.results = {qel_test::wram_cells(0x0583, 0x100), qel_test::wram_cells(0x1F00)}},
      {.call_kind = kCallKindJsl});
}

TEST_F(MapMarkerDrawers, DeadlinesEndAsTheWholeRun) {
  h.place("org $B8:99E4\nSTX $1F00\nRTL\n");
  std::vector<uint64_t> offsets = qel_test::offsets_every(97, 6000);
  h.on_start([](CpuState& c) {
    c.db = 0xB8;
    c.a = 87;
    c.y = 0x34DC;
    put16(wram::OAM_WritePointer, 0x0240);
  });
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kNumber, offsets).front(), kNumber);
  h.on_start([](CpuState& c) {
    c.db = 0xB8;
    c.a = 0x2C42;
    c.x = 0x021C;
  });
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kLarge, {0, 40, 120, 400}).front(), kLarge);
  h.on_start([](CpuState& c) { c.db = 0x80; });
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kClear, offsets, {.call_kind = kCallKindJsl}).front(), kClear);
}

// The new-game reset long-calls the clear first; through the bodies the
// progress words end cleared and the map reset has run behind the clear.
TEST_F(MapMarkerDrawers, NewGameClearsTheLevelProgressNatively) {
  qel_test::place_listings(h, {&qel_listing::level_flow_new_game}, kNewGameRoutines);
  h.on_start([](CpuState& c) {
    c.db = 0x80;
    for (uint16_t a = 0x0583; a <= 0x0682; ++a) qel_test::set_wram8(0x7E0000u + a, 0xA5);
    qel_test::set_wram8(0x7EF9FC + 9, 0x33);  // a restart level the map reset puts back
  });
  const MachineOutcome o = run_both(h, kNewGame, {.call_kind = kCallKindJsl});
  for (uint16_t a = 0x0583; a <= 0x0682; ++a) ASSERT_EQ(byte_at(o, a), 0) << a;
  EXPECT_EQ(o.wram[0xF9FC + 9], 9);
  EXPECT_EQ(o.dispatch_misses, 0u);
}

// The marker layer in the mode with turns: two large icons, then the tallies
// of levels completed by the first player only and by both, through the
// drawers' bodies.
TEST_F(MapMarkerDrawers, WorldMapDrawsMarkersAndCountsNatively) {
  qel_test::place_listings(h, {&qel_listing::world_map_markers}, kLayerRoutines);
  h.place("org $BC:BAAD\nTAX\nLDA $BC:BABA,X\nAND #$00FF\nRTL\n");
  // Level 1, name number 0 ("A"), progress index 2, needing 3 bits.
  h.rom().put(0xB8A17A, {0x00, 0xB0});
  h.rom().put(0xB8B000, {0x00, 0xB2});
  h.rom().put(0xB8B200, {0xC1});
  h.rom().put(0xB8A07A + 1, {0});
  h.rom().put(0xBCBABA + 1, {2});
  h.rom().put(0xBCC288 + 2, {3});
  constexpr uint16_t kStart = 0x0208;
  h.on_start([](CpuState& c) {
    c.db = 0x80;
    put16(wram::OAM_WritePointer, kStart);
    put16(wram::Level_Number, 1);
    put16(wram::PlayMode, 1);
    put16(wram::Game_SignatureOffset, 0);
    // 13 bytes with bits 0/7 = 1/0 (one a high byte), 4 with both.
    for (int i = 0; i < 12; ++i) qel_test::set_wram8(0x7E0583u + 2 * 20 + 2 * i, 0x01);
    qel_test::set_wram8(0x7E0583u + 2 * 40 + 1, 0x41);
    for (int i = 0; i < 4; ++i) qel_test::set_wram8(0x7E0583u + 2 * 50 + 2 * i, 0x81);
    qel_test::set_wram8(0x7E0583u + 0xE6, 0x01);  // past the bytes counted
  });
  const MachineOutcome o = run_both(h, kLayer, {.call_kind = kCallKindJsl});
  // The name takes one small entry; the level is not complete.
  const uint16_t icons = kStart + 4;
  struct Entry {
    uint16_t pos, tile;
  };
  const Entry expected[] = {{0x1CCA, 0x2C40}, {0x30CC, 0x2C42}, {0x20DC, 0x3491},
                            {0x20E4, 0x3493}, {0x34DC, 0x3494}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(word(o, icons + 4 * i), expected[i].pos) << i;
    EXPECT_EQ(word(o, icons + 4 * i + 2), expected[i].tile) << i;
  }
  EXPECT_EQ(word(o, wram::OAM_WritePointer), icons + 20);
  // The icons' entries are $020C (place 3 of byte 0) and $0210 (place 0 of byte 1).
  EXPECT_EQ(byte_at(o, kHighTable + 0), 0x80);
  EXPECT_EQ(byte_at(o, kHighTable + 1), 0x02);
  EXPECT_EQ(o.dispatch_misses, 0u);
}

}  // namespace
