// Widescreen tile shadow: VRAM-write mapping, margin look-up ladder, periodic
// fold, respect window, window rebase, per-frame capture, history mode,
// allocation failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "ppu/ws_shadow_internal.h"
#include "runtime/rtl.h"
#include "testsupport/child_run.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_shadow_reset(&ws_shadow_reset_process_state_for_tests);

constexpr uint16_t kMap = 0x1000;  // tilemap base used by the tests

class ShadowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    ppu = ppu_init();
    ppu_reset(ppu);
    // Every VRAM word holds its own address: a captured word names its source.
    for (uint32_t i = 0; i < 0x8000; ++i) ppu->mem.vram[i] = static_cast<uint16_t>(i);
  }
  void TearDown() override { ppu_free(ppu); }

  // One frame of the integration's set-up for a layer, then the update.
  void frame(int layer, uint32_t x, uint32_t y, uint8_t bgsc, bool big = false) {
    ppu->regs.bgsc[layer] = bgsc;
    ppu->regs.bgmode = static_cast<uint8_t>(big ? (0x10 << layer) : 0);
    WsShadowSetWorld(layer, x, y);
    WsShadowFrame(ppu);
  }
  static WsShadowMarginStats stats(int layer) {
    WsShadowMarginStats s;
    WsShadowGetMarginStats(layer, &s);
    return s;
  }
  static uint16_t cell(int layer, uint32_t tx, uint32_t ty) {
    uint16_t w = 0xFFFF;
    EXPECT_TRUE(WsShadowLookupWorldTile(layer, tx, ty, &w)) << "tile " << tx << "," << ty;
    return w;
  }
  static bool has(int layer, uint32_t tx, uint32_t ty) {
    uint16_t w;
    return WsShadowLookupWorldTile(layer, tx, ty, &w);
  }

  Ppu* ppu = nullptr;
};

TEST_F(ShadowTest, VramWriteLandsAtItsWorldTile) {
  // 8-pixel tiles, 64-wide map, moving east, capture at (4660, 100) pixels.
  frame(0, 4660, 100, (kMap >> 8) | 1);
  // A game write through the data port at word offset $405: second screen, column 5, row 0.
  ppu_write(ppu, 0x15, 0x80);
  ppu_write(ppu, 0x16, 0x05);
  ppu_write(ppu, 0x17, static_cast<uint8_t>((kMap + 0x400) >> 8));
  ppu_write(ppu, 0x18, 0x34);
  ppu_write(ppu, 0x19, 0xAB);
  EXPECT_EQ(cell(0, 613, 32), 0xAB34);
  // Moving west picks the screen on the other side: screen 16 has the other parity, so 15.
  frame(0, 4300, 100, (kMap >> 8) | 1);
  WsShadowOnVramWrite(kMap + 0x405, 0x7777);
  EXPECT_EQ(cell(0, 15 * 32 + 5, 32), 0x7777);
  // Outside the tilemap: nothing.
  WsShadowOnVramWrite(kMap + 0x800, 0x5555);
  EXPECT_EQ(stats(0).oob_writes, 0u);
}

TEST_F(ShadowTest, LookupLadder) {
  frame(0, 1024, 0, kMap >> 8);
  const WsShadowMarginStats before = stats(0);
  // A run inside the native viewport: native word, nothing counted.
  EXPECT_EQ(WsShadowTileDebug(0, 8, 10, 8, 10, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(stats(0).west_hit + stats(0).east_miss + stats(0).west_miss, 0u);
  // West of the view: the captured column left of the view is not there yet.
  EXPECT_EQ(WsShadowTileDebug(0, -8, 10, 8, 10, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(stats(0).west_miss, before.west_miss + 1);
  EXPECT_EQ(stats(0).west_raw, 1u);
  // A cached column: tile x (1024 - 8) / 8 = 127.
  WsShadowCaptureTile(0, 127, 1, 0x4321);
  EXPECT_EQ(WsShadowTileDebug(0, -8, 10, 8, 10, 0, kMap, 0x1234), 0x4321);
  EXPECT_EQ(stats(0).west_hit, 1u);
  // East of the view reads the captured view's own cells at world x + screen x.
  EXPECT_EQ(WsShadowTileDebug(0, 256, 0, 8, 0, 0, kMap, 0x1234), 0x1234);  // column 160 never seen
  EXPECT_EQ(stats(0).east_miss, 1u);
  EXPECT_EQ(WsShadowTileDebug(0, 248, 0, 8, 0, 0, kMap, 0x1234), 0x1234);  // inside the view
  // Blank tile, then cleared with -1.
  WsShadowSetBlankTile(0, 0x0042);
  EXPECT_EQ(WsShadowTileDebug(0, 300, 0, 8, 0, 0, kMap, 0x1234), 0x0042);
  EXPECT_EQ(stats(0).east_blank, 1u);
  WsShadowSetBlankTile(0, -1);
  EXPECT_EQ(WsShadowTileDebug(0, 300, 0, 8, 0, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(stats(0).east_raw, 2u);
  // An inactive layer or another index answers the native word.
  EXPECT_EQ(WsShadowTileDebug(1, -8, 10, 8, 10, 0, kMap, 0x1111), 0x1111);
  EXPECT_EQ(WsShadowTileDebug(2, -8, 10, 8, 10, 0, kMap, 0x1111), 0x1111);
}

TEST_F(ShadowTest, GuessServedThenOverwrittenCountsOnce) {
  frame(0, 1024, 0, kMap >> 8);
  WsShadowPrefillTile(0, 100, 2, 0x0100);
  EXPECT_EQ(stats(0).prefill_seed, 1u);
  uint16_t w;
  EXPECT_EQ(WsShadowDebugCell(0, 100, 2, &w), 2);
  WsShadowPrefillTile(0, 100, 2, 0x0101);  // a guess may be refreshed
  EXPECT_EQ(stats(0).prefill_refresh, 1u);
  const int screen_x = 100 * 8 - 1024;  // the run whose world x lies in tile 100
  EXPECT_EQ(WsShadowTile(0, screen_x, 16, 0, kMap, 0), 0x0101);
  WsShadowCaptureTile(0, 100, 2, 0x0200);  // the game shows another word
  EXPECT_EQ(stats(0).live_over_served, 1u);
  EXPECT_EQ(stats(0).live_over_served_mismatch, 1u);
  WsShadowCaptureTile(0, 100, 2, 0x0300);  // served bit was cleared by the first write
  EXPECT_EQ(stats(0).live_over_served, 1u);
  EXPECT_EQ(WsShadowDebugCell(0, 100, 2, &w), 1);
  EXPECT_EQ(w, 0x0300);
  WsShadowPrefillTile(0, 100, 2, 0x0400);  // a live word is never replaced by a guess
  EXPECT_EQ(cell(0, 100, 2), 0x0300);
}

TEST_F(ShadowTest, PeriodicFoldRepeatsTheVisibleRowPattern) {
  // 64-wide BG2 map; row 0 repeats every 8 columns (not every 4) from c0 = 10.
  const int c0 = 10;
  for (int j = 0; j < 64; ++j) {
    const uint16_t word = static_cast<uint16_t>(0x0100 + ((j - c0 + 64) % 8) * 3 % 8);
    ppu->mem.vram[kMap + (j & 31) + ((j & 32) ? 0x400 : 0)] = word;
  }
  ppu->regs.bgsc[1] = (kMap >> 8) | 1;
  WsShadowSetWorld(1, 0, 0);
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(ppu);
  ASSERT_TRUE(WsShadowLayerActive(1));
  auto at_column = [&](int j) { return ppu->mem.vram[kMap + (j & 31) + ((j & 32) ? 0x400 : 0)]; };
  // Native entry 3 columns left of c0: k = 61, served from c0 + 61 mod 8 = c0 + 5.
  EXPECT_EQ(WsShadowTileDebug(1, -16, 0, 8, 0, c0 * 8, kMap + (c0 - 3), 0xEEEE), at_column(c0 + 5));
  // Native entry 40 columns right of c0 (second screen): k = 40, served from c0.
  EXPECT_EQ(WsShadowTileDebug(1, 300, 0, 8, 0, c0 * 8, kMap + 0x400 + (c0 + 40 - 32), 0xEEEE), at_column(c0));
  // Within 32 columns of c0 the native entry stands.
  EXPECT_EQ(WsShadowTileDebug(1, 300, 0, 8, 0, c0 * 8, kMap + c0 + 20, 0xEEEE), 0xEEEE);
  EXPECT_EQ(stats(1).west_fold, 1u);
  EXPECT_EQ(stats(1).east_fold, 1u);
  // A row without a period falls through to the raw native word.
  EXPECT_EQ(WsShadowTileDebug(1, -16, 8, 8, 8, c0 * 8, kMap + 32 + 7, 0xEEEE), 0xEEEE);
  EXPECT_EQ(stats(1).west_raw, 1u);
}

TEST_F(ShadowTest, RespectWindowProtectsRecentGameWrites) {
  struct Case {
    int respect;
    uint32_t write_frame, force_frame;
    bool written;
  };
  const Case cases[] = {
      {2, 100, 103, true},   // written 3 frames ago, respect 2: forced
      {3, 100, 103, false},  // respect 3: protected
      {3, 100, 100, false},  // same frame
      {3, 256, 257, true},   // stamp 0 protects nothing
      {0, 100, 100, true},   // no respect window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "respect " << c.respect << " frames " << c.write_frame << "->"
                                    << c.force_frame);
    ws_shadow_reset_process_state_for_tests();
    WsShadowSetRespectGameWrites(0, c.respect);
    frame(0, 0, 0, kMap >> 8);
    vexa_frame_counter = c.write_frame;
    WsShadowOnVramWrite(kMap + 2 * 32 + 3, 0x1111);  // world tile (3, 2)
    ASSERT_EQ(cell(0, 3, 2), 0x1111);
    vexa_frame_counter = c.force_frame;
    WsShadowForceTile(0, 3, 2, 0x2222);
    EXPECT_EQ(cell(0, 3, 2), c.written ? 0x2222 : 0x1111);
  }
}

TEST_F(ShadowTest, RebaseKeepsCellsAtTheirWorldCoordinates) {
  frame(0, 2048 * 8, 0, kMap >> 8);
  int64_t ox, oy;
  WsShadowDebugOrigin(0, &ox, &oy);
  EXPECT_EQ(ox, 0);
  WsShadowCaptureTile(0, 3590, 7, 0x0A0A);
  WsShadowPrefillTile(0, 4000, 400, 0x0B0B);
  WsShadowForceTile(0, 100, 7, 0x0C0C);
  // 3,600 tiles east.
  frame(0, (2048 + 3600) * 8, 0, kMap >> 8);
  WsShadowDebugOrigin(0, &ox, &oy);
  EXPECT_EQ(ox, 3584);
  EXPECT_EQ(stats(0).rebases, 1u);
  EXPECT_EQ(cell(0, 3590, 7), 0x0A0A);
  uint16_t w;
  EXPECT_EQ(WsShadowDebugCell(0, 4000, 400, &w), 2);  // the guess bit moved with the word
  EXPECT_EQ(w, 0x0B0B);
  EXPECT_FALSE(has(0, 100, 7));           // left behind
  EXPECT_FALSE(has(0, 4096 + 100, 7));    // uncovered cells are empty
  // Down by 600 rows: a vertical move keeps cells too.
  frame(0, (2048 + 3600) * 8, 600 * 8, kMap >> 8);
  WsShadowDebugOrigin(0, &ox, &oy);
  EXPECT_EQ(oy, 320);
  EXPECT_EQ(WsShadowDebugCell(0, 4000, 400, &w), 2);
  EXPECT_EQ(w, 0x0B0B);
  EXPECT_FALSE(has(0, 3590, 7));
  // A jump beyond the window clears everything: the cell index that held the
  // guess now addresses another world tile, which must be empty.
  frame(0, 20000 * 8, 600 * 8, kMap >> 8);
  WsShadowDebugOrigin(0, &ox, &oy);
  EXPECT_EQ(ox, 17920);
  EXPECT_EQ(WsShadowDebugCell(0, 4000 - 3584 + 17920, 400, &w), 0);
  EXPECT_EQ(stats(0).rebases, 3u);
}

TEST_F(ShadowTest, TileSizeChangeClearsTheCache) {
  // The second view lies inside the window under either tile size.
  for (const auto& [x, y] : {std::pair{1024u, 0u}, std::pair{8192u, 1024u}}) {
    SCOPED_TRACE(x);
    ws_shadow_reset_process_state_for_tests();
    frame(0, x, y, kMap >> 8);
    ASSERT_TRUE(has(0, x / 8, y / 8));
    frame(0, x, y, kMap >> 8, true);
    EXPECT_FALSE(has(0, x / 8, y / 8));
    EXPECT_TRUE(has(0, x / 16, y / 16));  // recaptured with 16-pixel tiles
  }
}

TEST_F(ShadowTest, CaptureColumns) {
  // 32-column map, capture x a multiple of 8: 32 columns of 29 rows.
  frame(0, 800, 16, kMap >> 8);
  const uint32_t tx = 100, ty = 2;
  for (uint32_t c = 0; c < 32; ++c) {
    for (uint32_t r = 0; r < 29; ++r) {
      ASSERT_EQ(cell(0, tx + c, ty + r), kMap + ((tx + c) & 31) + ((ty + r) & 31) * 32);
    }
  }
  EXPECT_FALSE(has(0, tx + 32, ty));
  EXPECT_FALSE(has(0, tx, ty + 29));
}

TEST_F(ShadowTest, CaptureOfAPartlyVisibleColumnWrapsTheMap) {
  // Capture x = 4: 33 columns; the 33rd reads map column 0 again.
  frame(0, 4, 0, kMap >> 8);
  EXPECT_EQ(cell(0, 0, 5), kMap + 5 * 32);
  EXPECT_EQ(cell(0, 32, 5), kMap + 5 * 32);
  EXPECT_FALSE(has(0, 33, 5));
}

TEST_F(ShadowTest, CaptureOfAWideMap) {
  // 64-column map, first tilemap column 40, capture at world tile 1000.
  ppu->regs.bgsc[0] = (kMap >> 8) | 1;
  WsShadowSetWorld(0, 8000, 0);
  WsShadowSetScroll(0, 40 * 8, 0);
  WsShadowFrame(ppu);
  EXPECT_EQ(cell(0, 1000, 0), kMap + 0x400 + 8);
  EXPECT_EQ(cell(0, 1000 + 24, 0), kMap + 0);
  EXPECT_EQ(cell(0, 1000 + 31, 3), kMap + 7 + 3 * 32);
}

TEST_F(ShadowTest, LayerIsActiveOnlyInFramesThatRequestIt) {
  frame(0, 800, 0, kMap >> 8);
  EXPECT_TRUE(WsShadowLayerActive(0));
  WsShadowFrame(ppu);
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_TRUE(has(0, 100, 0));  // storage and window remain
  EXPECT_EQ(WsShadowTileDebug(0, -8, 0, 8, 0, 0, kMap, 0x5151), 0x5151);
}

TEST_F(ShadowTest, ProvenanceMap) {
  WsShadowDebugSetProvenanceEnabled(true);
  WsShadowSetPresentationPolicy(1);
  frame(0, 1024, 0, kMap >> 8);
  WsShadowSetNativeViewportInset(0, 0, 4);
  WsShadowTileDebug(0, 250, 3, 8, 3, 0, kMap, 0);  // straddles the native right edge at 252
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 251, 3), kWsProvNative);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 252, 3), kWsProvCached);  // captured view column 159
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 258, 3), 0);
  WsShadowTileDebug(0, -8, 3, 8, 3, 0, kMap, 0);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, -8, 3), kWsProvRaw);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, -1, 3), kWsProvRaw);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, -97, 3), 0);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 352, 3), 0);
  WsShadowDebugBeginFrame();
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, -8, 3), 0);
  // Switched on again while on, the map stays; switched off, it is cleared.
  WsShadowDebugSetProvenanceForTests(0, 10, 4, kWsProvFold);
  WsShadowDebugSetProvenanceEnabled(true);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 10, 4), kWsProvFold);
  WsShadowDebugSetProvenanceEnabled(false);
  WsShadowDebugSetProvenanceEnabled(true);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 10, 4), 0);
}

TEST_F(ShadowTest, ResetForgetsCellsButKeepsSettings) {
  WsShadowSetRespectGameWrites(0, 7);
  frame(0, 800, 0, kMap >> 8);
  WsShadowReset();
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_FALSE(has(0, 100, 0));
  EXPECT_EQ(WsShadowWorldX(0), 800u);
}

// Game writes through VRAM with either tile size and map width: the written
// screen column and row land at the world tile of the screen the capture
// shows (with 16-pixel tiles a screen of 32 tiles is 512 pixels wide).
TEST_F(ShadowTest, VramWriteMappingForBothTileSizes) {
  struct Case {
    const char* what;
    bool big, wide;
    uint32_t x, y;
    uint16_t offset;  // tilemap word offset written
    uint32_t tx, ty;
  } cases[] = {
      {"8-pixel tiles, row below t0", false, false, 4660, 100, 5, 18 * 32 + 5, 32},
      {"8-pixel tiles, row at or after t0", false, false, 4660, 100, 20 * 32 + 5, 18 * 32 + 5, 20},
      {"16-pixel tiles", true, false, 4660, 100, 5, 9 * 32 + 5, 32},
      {"16-pixel tiles, row at or after t0", true, false, 4660, 100, 10 * 32 + 31, 9 * 32 + 31, 10},
      {"16-pixel tiles, wide map, same parity", true, true, 4660, 100, 0x400 + 3, 9 * 32 + 3, 32},
      {"16-pixel tiles, wide map, other parity", true, true, 4660, 100, 3, 10 * 32 + 3, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws_shadow_reset_process_state_for_tests();
    frame(0, c.x, c.y, static_cast<uint8_t>((kMap >> 8) | (c.wide ? 1 : 0)), c.big);
    WsShadowOnVramWrite(static_cast<uint16_t>(kMap + c.offset), 0x6A6A);
    EXPECT_EQ(cell(0, c.tx, c.ty), 0x6A6A);
  }
}

// In history mode rows are screen rows: the look-up row counts from the top
// of the view, the fine scroll included.
TEST_F(ShadowTest, HistoryLookupRowIncludesTheFineScroll) {
  ppu->regs.bgsc[0] = kMap >> 8;
  WsShadowSetRetainHistory(0, true);
  WsShadowSetWorld(0, 64, 0);
  WsShadowSetScroll(0, 64, 5);
  WsShadowFrame(ppu);
  WsShadowForceWestViewportTile(0, 7, 0, 0x0A00);
  WsShadowForceWestViewportTile(0, 7, 1, 0x0A01);
  // Line 4 with fine scroll 5 shows pixel row 9 of the view: screen row 1.
  EXPECT_EQ(WsShadowTileDebug(0, -8, 4, 8, 4 + 5, 0, kMap, 0x1234), 0x0A01);
  EXPECT_EQ(WsShadowTileDebug(0, -8, 3, 8, 3 + 5, 0, kMap, 0x1234), 0x0A01);
  EXPECT_EQ(WsShadowTileDebug(0, -8, 2, 8, 2 + 5, 0, kMap, 0x1234), 0x0A00);
  EXPECT_EQ(WsShadowPresentWorldY(0), 5u);
}

// A forced word is a guess that may be drawn: the look-up marks it served, so
// that the game's own word for the cell later counts as a live write over it.
TEST_F(ShadowTest, ForcedCellsAreMarkedServedWhenDrawn) {
  WsShadowDebugSetProvenanceEnabled(true);
  frame(0, 1024, 0, kMap >> 8);
  WsShadowForceTile(0, 120, 2, 0x0F0F);
  const int screen_x = 120 * 8 - 1024;
  EXPECT_EQ(WsShadowTileDebug(0, screen_x, 16, 8, 16, 0, kMap, 0), 0x0F0F);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, screen_x, 16), kWsProvCachedGuess);
  WsShadowCaptureTile(0, 120, 2, 0x0E0E);
  EXPECT_EQ(stats(0).live_over_served, 1u);
  EXPECT_EQ(stats(0).live_over_served_mismatch, 1u);
  // A captured word is neither: drawing it marks nothing.
  EXPECT_EQ(WsShadowTileDebug(0, screen_x, 17, 8, 16, 0, kMap, 0), 0x0E0E);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, screen_x, 17), kWsProvCached);
  WsShadowCaptureTile(0, 120, 2, 0x0D0D);
  EXPECT_EQ(stats(0).live_over_served, 1u);
}

// The fold period of a row is cached for the frame per start column: another
// left-edge column in the same frame is worked out afresh. Periods of 8 and
// 16 columns.
TEST_F(ShadowTest, FoldPeriodIsCachedPerColumn) {
  // Row 0 of a 64-wide map: columns 10 to 41 repeat every 8, column 42 and
  // every other column are distinct.
  auto at = [&](int j) -> uint16_t& { return ppu->mem.vram[kMap + (j & 31) + ((j & 32) ? 0x400 : 0)]; };
  for (int j = 0; j < 64; ++j) at(j) = static_cast<uint16_t>(0x0300 + j);
  for (int j = 10; j < 42; ++j) at(j) = static_cast<uint16_t>(0x0100 + (j - 10) % 8);
  // Row 1: every 16 columns from column 0 (not every 8).
  auto at1 = [&](int j) -> uint16_t& { return ppu->mem.vram[kMap + 32 + (j & 31) + ((j & 32) ? 0x400 : 0)]; };
  for (int j = 0; j < 64; ++j) at1(j) = static_cast<uint16_t>(0x0500 + j % 16 * (j % 16 == 7 ? 2 : 1));
  ppu->regs.bgsc[1] = (kMap >> 8) | 1;
  WsShadowSetWorld(1, 0, 0);
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(ppu);
  // From column 10: period 8; a native entry 3 columns left of it is served from column 15.
  EXPECT_EQ(WsShadowTileDebug(1, -16, 0, 8, 0, 10 * 8, kMap + 7, 0xEEEE), at(15));
  // From column 40 in the same frame: columns 40 to 71 do not repeat.
  EXPECT_EQ(WsShadowTileDebug(1, -16, 0, 8, 0, 40 * 8, kMap + 0x400 + 5, 0xEEEE), 0xEEEE);
  EXPECT_EQ(stats(1).west_fold, 1u);
  EXPECT_EQ(stats(1).west_raw, 1u);
  // Row 1 from column 0: period 16; k = 61 is served from column 61 mod 16 = 13.
  EXPECT_EQ(WsShadowTileDebug(1, -16, 8, 8, 8, 0, kMap + 0x400 + 32 + 29, 0xEEEE), at1(13));
}

// The fold compares columns c to c + 31 only: a row that repeats there but
// not at column c + 32 still folds.
TEST_F(ShadowTest, FoldComparesThirtyTwoColumns) {
  auto at = [&](int j) -> uint16_t& { return ppu->mem.vram[kMap + (j & 31) + ((j & 32) ? 0x400 : 0)]; };
  for (int j = 0; j < 64; ++j) at(j) = static_cast<uint16_t>(0x0100 + j % 8);
  at(32) = 0x0777;  // c = 0: column 32 is compared with nothing
  ppu->regs.bgsc[1] = (kMap >> 8) | 1;
  WsShadowSetWorld(1, 0, 0);
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(ppu);
  EXPECT_EQ(WsShadowTileDebug(1, -16, 0, 8, 0, 0, kMap + 0x400 + 29, 0xEEEE), at(61 % 8));
  EXPECT_EQ(stats(1).west_fold, 1u);
}

TEST_F(ShadowTest, PeriodicFoldEndsWithAReset) {
  for (int j = 0; j < 32; ++j) {
    ppu->mem.vram[kMap + j] = static_cast<uint16_t>(0x0100 + j % 4);
    ppu->mem.vram[kMap + 0x400 + j] = static_cast<uint16_t>(0x0100 + j % 4);
  }
  ppu->regs.bgsc[1] = (kMap >> 8) | 1;
  WsShadowSetWorld(1, 0, 0);
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(ppu);
  EXPECT_EQ(WsShadowTileDebug(1, -16, 0, 8, 0, 0, kMap + 0x400 + 29, 0xEEEE), 0x0101);
  WsShadowReset();
  WsShadowSetWorld(1, 0, 0);
  WsShadowFrame(ppu);
  EXPECT_EQ(WsShadowTileDebug(1, -16, 0, 8, 0, 0, kMap + 0x400 + 29, 0xEEEE), 0xEEEE);
  EXPECT_EQ(stats(1).west_fold, 1u);
  EXPECT_EQ(stats(1).west_raw, 1u);
}

// Raw continuation serves the native word of a wide map only; a narrow map
// falls through to the plain raw fallback.
TEST_F(ShadowTest, RawContinuationNeedsAWideMap) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    ws_shadow_reset_process_state_for_tests();
    WsShadowDebugSetProvenanceEnabled(true);
    WsShadowSetRawContinuation(1, true);
    frame(1, 0, 0, static_cast<uint8_t>((kMap >> 8) | (wide ? 1 : 0)));
    EXPECT_EQ(WsShadowTileDebug(1, 300, 3, 8, 3, 0, kMap, 0x4444), 0x4444);
    EXPECT_EQ(stats(1).east_continuation, wide ? 1u : 0u);
    EXPECT_EQ(stats(1).east_raw, wide ? 0u : 1u);
    EXPECT_EQ(WsShadowDebugProvenanceAt(1, 300, 3), wide ? kWsProvContinuation : kWsProvRaw);
  }
}

// With policy bit 1 the present position follows the live scroll: the
// difference between the live scroll and the captured one, as a 10-bit
// signed number.
TEST_F(ShadowTest, LiveScrollCorrection) {
  frame(0, 1000, 0, kMap >> 8);
  WsShadowSetCaptureWorld(0, 990, 0);
  struct Case {
    uint32_t policy;
    int live_scroll;
    int correction;
  } cases[] = {
      {2, 1000 + 5 + 10, 5},  {2, 1000 - 3 + 10, -3},   {2, 1000 + 511 + 10, 511}, {2, 1000 + 512 + 10, -512},
      {2, 1000 + 1029 + 10, 5}, {3, 1000 - 100 + 10, -100}, {1, 1000 + 5 + 10, 0},     {0, 1000 + 5 + 10, 0},
  };
  for (const Case& c : cases) {
    WsShadowSetPresentationPolicy(c.policy);
    EXPECT_EQ(static_cast<int32_t>(WsShadowPresentWorldX(0, 10, c.live_scroll)), 1000 + 10 + c.correction)
        << "policy " << c.policy << " live " << c.live_scroll;
  }
  // The look-up reads the corrected world column: a cached word 16 pixels east.
  WsShadowSetPresentationPolicy(2);
  WsShadowCaptureTile(0, (1000 - 16 + 16) / 8, 0, 0x0C0C);
  EXPECT_EQ(WsShadowTile(0, -16, 0, 1000 + 16 + 10, kMap, 0x1234), 0x0C0C);
  WsShadowSetPresentationPolicy(0);
  EXPECT_NE(WsShadowTile(0, -16, 0, 1000 + 16 + 10, kMap, 0x1234), 0x0C0C);
}

TEST_F(ShadowTest, WestViewportEntriesStayLeftOfTheViewAndInsideTheRows) {
  struct Case {
    bool big;
    uint32_t tx, ty;
    bool stored;
  } cases[] = {
      {false, 7, 28, true}, {false, 7, 29, false}, {false, 8, 0, false},
      {true, 3, 15, true},  {true, 3, 16, false},  {true, 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.big ? "16" : "8") << "-pixel tiles, " << c.tx << "," << c.ty);
    ws_shadow_reset_process_state_for_tests();
    WsShadowSetRetainHistory(0, true);
    frame(0, 64, 0, kMap >> 8, c.big);
    WsShadowForceWestViewportTile(0, c.tx, c.ty, 0x0B0B);
    uint16_t w = 0;
    EXPECT_EQ(WsShadowLookupWorldTile(0, c.tx, c.ty, &w) && w == 0x0B0B, c.stored);
  }
}

// A run that reaches into the right inset is no longer native: the margin
// look-up answers it.
TEST_F(ShadowTest, RightInsetNarrowsTheNativeRun) {
  frame(0, 1024, 0, kMap >> 8);
  WsShadowCaptureTile(0, (1024 + 240) / 8, 0, 0x0D0D);
  EXPECT_EQ(WsShadowTile(0, 240, 0, 0, kMap, 0x1234), 0x1234);  // native: the view shows it
  WsShadowSetNativeViewportInset(0, 0, 16);
  EXPECT_EQ(WsShadowTile(0, 240, 0, 0, kMap, 0x1234), 0x0D0D);
  EXPECT_EQ(WsShadowTile(0, 232, 0, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(WsShadowNativeRight(0), 240);
  WsShadowSetNativeViewportInset(0, 16, 0);
  EXPECT_EQ(WsShadowTile(0, 240, 0, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(WsShadowTile(0, 8, 0, 0, kMap, 0x1234), (kMap + ((1024 + 8) / 8 & 31)) & 0xFFFF);
  EXPECT_EQ(WsShadowTile(0, 16, 0, 0, kMap, 0x1234), 0x1234);
}

// Positions west of world x 0 or below world y 2^31 are not looked up at all.
TEST_F(ShadowTest, NegativeWorldPositionsAreNotLookedUp) {
  frame(0, 0, 0, kMap >> 8);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(stats(0).oob_reads, 0u);
  EXPECT_EQ(stats(0).west_raw, 1u);
  // A world y whose sum with the row is negative as a signed number: the
  // captured cell there is not served.
  ws_shadow_reset_process_state_for_tests();
  frame(0, 1024, 0x80000000u, kMap >> 8);
  WsShadowCaptureTile(0, (1024 + 320) / 8, 0x80000000u / 8, 0x0E0E);
  ASSERT_EQ(cell(0, (1024 + 320) / 8, 0x80000000u / 8), 0x0E0E);
  EXPECT_EQ(WsShadowTile(0, 320, static_cast<int>(0x80000000u), 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(stats(0).east_hit, 0u);
}

// The window stays while the view's tile lies 512 to 3,584 columns and 64 to
// 448 rows from its corner (rows in history mode: any); otherwise it moves
// to the view's tile less 2,048 columns and 256 rows, in steps of 64 columns
// and 32 rows (8-pixel tiles). Each case starts from a window placed for the
// view tile (5120, 1024): corner (3072, 768).
TEST_F(ShadowTest, WindowBounds) {
  struct Case {
    uint32_t wx, wy;  // the view tile moved to
    int64_t base_x, base_y;
  } cases[] = {
      {3072 + 512, 1024, 3072, 768}, {3072 + 3584, 1024, 3072, 768}, {3072 + 3585, 1024, 4608, 768},
      {3072 + 511, 1024, 1472, 768}, {5120, 768 + 64, 3072, 768},    {5120, 768 + 448, 3072, 768},
      {5120, 768 + 449, 3072, 960},  {5120, 768 + 63, 3072, 544},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "view tile " << c.wx << "," << c.wy);
    ws_shadow_reset_process_state_for_tests();
    frame(0, 5120 * 8, 1024 * 8, kMap >> 8);
    int64_t ox, oy;
    WsShadowDebugOrigin(0, &ox, &oy);
    ASSERT_EQ(ox, 3072);
    ASSERT_EQ(oy, 768);
    frame(0, c.wx * 8, c.wy * 8, kMap >> 8);
    WsShadowDebugOrigin(0, &ox, &oy);
    EXPECT_EQ(ox, c.base_x);
    EXPECT_EQ(oy, c.base_y);
    const bool moved = c.base_x != 3072 || c.base_y != 768;
    EXPECT_EQ(stats(0).rebases, moved ? 1u : 0u);
  }
  // History mode keeps the rows from 0: any vertical position stays.
  ws_shadow_reset_process_state_for_tests();
  WsShadowSetRetainHistory(0, true);
  for (uint32_t wy : {0u, 300u, 2000u}) {
    frame(0, 5120 * 8, wy * 8, kMap >> 8);
    int64_t ox, oy;
    WsShadowDebugOrigin(0, &ox, &oy);
    EXPECT_EQ(ox, 3072) << wy;
    EXPECT_EQ(oy, 0) << wy;
  }
  EXPECT_EQ(stats(0).rebases, 0u);
}

// A rebase moves the game-write stamps with the cells: a recent write still
// refuses a forced word afterwards, and the cell that took the stamp's old
// place is free.
TEST_F(ShadowTest, StampsMoveWithARebase) {
  WsShadowSetRespectGameWrites(0, 3);
  frame(0, 3600 * 8, 0, kMap >> 8);  // corner 1536
  vexa_frame_counter = 100;
  WsShadowOnVramWrite(kMap + 2 * 32 + 3, 0x1111);  // world tile (112 * 32 + 3, 2)
  ASSERT_EQ(cell(0, 3587, 2), 0x1111);
  frame(0, (1536 + 3585) * 8, 0, kMap >> 8);  // the window moves 1,536 columns east
  int64_t ox;
  WsShadowDebugOrigin(0, &ox, nullptr);
  ASSERT_EQ(ox, 3072);
  vexa_frame_counter = 101;
  WsShadowForceTile(0, 3587, 2, 0x2222);
  EXPECT_EQ(cell(0, 3587, 2), 0x1111);
  WsShadowForceTile(0, 3587 + 1536, 2, 0x3333);
  EXPECT_EQ(cell(0, 3587 + 1536, 2), 0x3333);
}

// Game writes reach only active layers, only inside their tilemap (1,024
// words, or 2,048 for a wide map), and a west-moving view at the world's left
// edge takes the other screen to its right.
TEST_F(ShadowTest, VramWritesOutsideTheTrackedTilemapAreIgnored) {
  frame(0, 800, 0, kMap >> 8);
  WsShadowOnVramWrite(kMap + 0x400 + 3, 0x0ABC);  // a second screen the narrow map has not
  for (uint32_t tx = 96; tx < 96 + 64; ++tx) {
    uint16_t w = 0;
    if (WsShadowLookupWorldTile(0, tx, 0, &w)) {
      ASSERT_NE(w, 0x0ABC) << tx;
    }
  }
  frame(0, 800, 0, static_cast<uint8_t>((kMap >> 8) | 1));
  WsShadowOnVramWrite(kMap + 0x800 + 3, 0x0ABD);  // past the wide map
  for (uint32_t tx = 64; tx < 64 + 128; ++tx) {
    uint16_t w = 0;
    if (WsShadowLookupWorldTile(0, tx, 0, &w)) {
      ASSERT_NE(w, 0x0ABD) << tx;
    }
  }
  WsShadowFrame(ppu);  // no request: the layer is inactive
  WsShadowOnVramWrite(kMap + 5, 0x0ABE);
  uint16_t w = 0;
  ASSERT_TRUE(WsShadowLookupWorldTile(0, 96 + 5, 0, &w));
  EXPECT_NE(w, 0x0ABE);
}

TEST_F(ShadowTest, VramWriteOfAWestMovingViewAtTheLeftEdge) {
  frame(0, 600, 0, static_cast<uint8_t>((kMap >> 8) | 1));
  frame(0, 100, 0, static_cast<uint8_t>((kMap >> 8) | 1));  // moving west, screen 0
  WsShadowOnVramWrite(kMap + 0x400 + 7, 0x0B0B);            // the other screen: screen 1, not -1
  EXPECT_EQ(cell(0, 32 + 7, 0), 0x0B0B);
  EXPECT_EQ(stats(0).oob_writes, 0u);
}

// With pixel boundaries (policy bit 0) a run is native when all its pixels
// lie in the native viewport; without, the whole tile must.
TEST_F(ShadowTest, NativeRunTestByPixelsOrByTile) {
  frame(0, 1024, 0, kMap >> 8);
  struct Case {
    uint32_t policy;
    int x, width;
    bool native;
  } cases[] = {
      {1, 252, 4, true}, {1, 252, 5, false}, {1, 255, 1, true}, {0, 252, 4, false},
      {0, 248, 8, true}, {0, 249, 8, false}, {1, 0, 0, true},   {0, -1, 1, false},
  };
  for (const Case& c : cases) {
    WsShadowSetPresentationPolicy(c.policy);
    const WsShadowMarginStats before = stats(0);
    WsShadowTileDebug(0, c.x, 3, c.width, 3, 0, kMap, 0x1234);
    const WsShadowMarginStats after = stats(0);
    const uint64_t looked_up = after.east_hit + after.east_miss + after.west_hit + after.west_miss -
                               (before.east_hit + before.east_miss + before.west_hit + before.west_miss);
    EXPECT_EQ(looked_up, c.native ? 0u : 1u) << "policy " << c.policy << " x " << c.x << " width " << c.width;
  }
}

// Screen x 0 counts as east, x -1 as west; a cell at world x 0 is looked up.
TEST_F(ShadowTest, SidesAndTheWorldsLeftEdge) {
  frame(0, 8, 0, kMap >> 8);
  WsShadowSetNativeViewportInset(0, 8, 0);
  WsShadowCaptureTile(0, 0, 0, 0x0C01);
  EXPECT_EQ(WsShadowTile(0, 0, 0, 0, kMap, 0x1234), (kMap + 1) & 0xFFFF);  // world x 8: the view's tile
  EXPECT_EQ(stats(0).east_hit, 1u);
  EXPECT_EQ(stats(0).west_hit, 0u);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, kMap, 0x1234), 0x0C01);  // world x 0
  EXPECT_EQ(stats(0).west_hit, 1u);
}

// A look-up outside the window (the set-up of the next frame moved the view
// before the update placed the window) is counted and marked.
TEST_F(ShadowTest, OutOfWindowLookUps) {
  WsShadowDebugSetProvenanceEnabled(true);
  frame(0, 1024, 0, kMap >> 8);  // the window from column 0
  WsShadowSetWorld(0, 40000, 0);
  EXPECT_EQ(WsShadowTileDebug(0, 300, 3, 8, 3, 0, kMap, 0x1234), 0x1234);
  EXPECT_EQ(stats(0).oob_reads, 1u);
  EXPECT_EQ(stats(0).east_raw, 1u);
  EXPECT_EQ(WsShadowDebugProvenanceAt(0, 300, 3), kWsProvOutOfWindow);
}

// The fold considers native entries of the tilemap's first 2,048 words, and
// only those at least 32 columns from the left edge's column.
TEST_F(ShadowTest, FoldLimits) {
  for (int j = 0; j < 32; ++j) {
    for (int row = 0; row < 32; ++row) {
      const uint16_t word = static_cast<uint16_t>(0x0100 + row * 8 + j % 4);
      ppu->mem.vram[kMap + row * 32 + j] = word;
      ppu->mem.vram[kMap + 0x400 + row * 32 + j] = word;
    }
  }
  ppu->regs.bgsc[1] = (kMap >> 8) | 1;
  WsShadowSetWorld(1, 0, 0);
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(ppu);
  // c0 = 0: an entry at column 31 (k = 31) stands, one at column 32 (k = 32) folds to column 0.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, kMap + 31, 0xEEEE), 0xEEEE);
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, kMap + 0x400 + 0, 0xEEEE), 0x0100);
  // The last word of the wide map (row 31, column 63) folds; the word after it does not.
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, kMap + 0x7FF, 0xEEEE), 0x0100 + 31 * 8 + 63 % 4);
  EXPECT_EQ(WsShadowTile(1, 300, 0, 0, kMap + 0x800, 0xEEEE), 0xEEEE);
  EXPECT_EQ(stats(1).east_fold, 2u);
}

// Entries: a capture needs an active layer outside history mode; a forced
// or prefilled word also goes to a layer requested for this frame before its
// update, and each places the window for the world as set.
TEST_F(ShadowTest, EntryConditionsAndWindowPlacement) {
  frame(0, 1024, 0, kMap >> 8);
  WsShadowFrame(ppu);  // not requested: inactive
  WsShadowCaptureTile(0, 120, 1, 0x0101);
  EXPECT_FALSE(has(0, 120, 1));
  WsShadowForceTile(0, 120, 2, 0x0102);
  WsShadowPrefillTile(0, 120, 3, 0x0103);
  EXPECT_FALSE(has(0, 120, 2));
  EXPECT_FALSE(has(0, 120, 3));

  // Requested far away, before the update: the window moves for each entry.
  WsShadowSetWorld(0, 40000, 0);
  WsShadowPrefillTile(0, 5000, 3, 0x0203);
  EXPECT_EQ(cell(0, 5000, 3), 0x0203);
  WsShadowSetWorld(0, 80000, 0);
  WsShadowForceTile(0, 10000, 2, 0x0202);
  EXPECT_EQ(cell(0, 10000, 2), 0x0202);
  WsShadowFrame(ppu);
  // Active, and the next frame's world set: a capture follows it too.
  WsShadowSetWorld(0, 120000, 0);
  WsShadowCaptureTile(0, 15000, 1, 0x0301);
  EXPECT_EQ(cell(0, 15000, 1), 0x0301);
  EXPECT_EQ(stats(0).oob_writes, 0u);

  // History mode takes none of these entries.
  ws_shadow_reset_process_state_for_tests();
  WsShadowSetRetainHistory(0, true);
  frame(0, 1024, 0, kMap >> 8);
  WsShadowCaptureTile(0, 200, 1, 0x0401);
  WsShadowForceTile(0, 200, 2, 0x0402);
  WsShadowPrefillTile(0, 200, 3, 0x0403);
  for (uint32_t ty : {1u, 2u, 3u}) EXPECT_FALSE(has(0, 200, ty)) << ty;
}

// A stamp left from while the layer respected game writes protects nothing
// once it no longer does.
TEST_F(ShadowTest, StampsProtectNothingOnceRespectIsOff) {
  WsShadowSetRespectGameWrites(0, 3);
  frame(0, 0, 0, kMap >> 8);
  vexa_frame_counter = 100;
  WsShadowOnVramWrite(kMap + 2 * 32 + 3, 0x1111);
  WsShadowSetRespectGameWrites(0, 0);
  WsShadowForceTile(0, 3, 2, 0x2222);
  EXPECT_EQ(cell(0, 3, 2), 0x2222);
}

// The write trace: after a game write or a forced word, the next capture is
// a view capture again; a window move and a tile-size change forget what
// the trace held for the cells' old places.
TEST_F(ShadowTest, WriteTraceKindsReturnToViewCaptureAndForgetMovedCells) {
  setenv("VEXARECOMP_WS_WRITE_TRACE", "1", 1);
  frame(0, 800, 0, kMap >> 8);
  WsShadowOnVramWrite(kMap + 3, 0x0333);
  WsShadowCaptureTile(0, 110, 5, 0x0555);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 110, 5, nullptr), kWsWriteViewCapture);
  WsShadowForceTile(0, 111, 5, 0x0444);
  WsShadowCaptureTile(0, 112, 5, 0x0555);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 112, 5, nullptr), kWsWriteViewCapture);

  // 8-pixel tiles at column 128 and on, then 16-pixel tiles from column 64.
  frame(0, 1024, 0, kMap >> 8);
  ASSERT_EQ(WsShadowDebugLastWriter(0, 140, 0, nullptr), kWsWriteViewCapture);
  frame(0, 1024, 0, kMap >> 8, true);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 140, 0, nullptr), 0);

  // A rebase by 3,584 columns: the cells the new window's indexes had before
  // are forgotten (those the new view captures are written again).
  ws_shadow_reset_process_state_for_tests();
  frame(0, 2048 * 8, 0, kMap >> 8);  // columns 2048-2079 captured
  frame(0, (2048 + 3600) * 8, 0, kMap >> 8);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 2048 + 3584, 0, nullptr), 0);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 2048 + 3600, 0, nullptr), kWsWriteViewCapture);
  unsetenv("VEXARECOMP_WS_WRITE_TRACE");
}

// A reset forgets the capture position and the insets with the cells: a
// layer requested by the fold alone then captures from the world's corner.
TEST_F(ShadowTest, ResetForgetsCapturePositionAndInsets) {
  frame(1, 800, 0, kMap >> 8);
  WsShadowSetNativeViewportInset(1, 8, 16);
  WsShadowReset();
  EXPECT_EQ(WsShadowNativeLeft(1), 0);
  EXPECT_EQ(WsShadowNativeRight(1), 256);
  WsShadowSetPeriodicFold(1);
  WsShadowFrame(ppu);
  EXPECT_TRUE(has(1, 0, 0));
  EXPECT_FALSE(has(1, 100, 0));
  // The window is placed afresh after a reset, not moved: no rebase.
  WsShadowReset();
  frame(1, 40000, 0, kMap >> 8);
  EXPECT_EQ(stats(1).rebases, 0u);
}

// ---- History mode ----

class HistoryTest : public ShadowTest {
 protected:
  void history_frame(uint32_t scroll_y) {
    ppu->regs.bgsc[0] = kMap >> 8;
    ppu->regs.bgmode = 0;
    WsShadowSetWorld(0, kWorldX, 0);
    WsShadowSetScroll(0, kWorldX, scroll_y);
    WsShadowSetRetainHistory(0, true);
    WsShadowSetWestKeep(0, 4);
    WsShadowFrame(ppu);
  }
  static constexpr uint32_t kWorldX = 64;  // capture tile x 8
};

TEST_F(HistoryTest, RowShiftMovesTheKeptWestColumns) {
  for (uint32_t i = 0; i < 0x8000; ++i) ppu->mem.vram[i] = 0;
  for (int row = 5; row <= 20; ++row) {
    for (int col = 0; col < 32; ++col) ppu->mem.vram[kMap + row * 32 + col] = static_cast<uint16_t>(0x1000 + row);
  }
  history_frame(0);
  for (uint32_t r = 5; r <= 20; ++r) WsShadowForceWestViewportTile(0, 7, r, static_cast<uint16_t>(0x2000 + r));
  history_frame(0);  // the same picture: nothing moves
  for (uint32_t r = 5; r <= 20; ++r) ASSERT_EQ(cell(0, 7, r), 0x2000 + r);
  EXPECT_FALSE(has(0, 7, 4));
  // The picture moves up one row: the kept column follows.
  history_frame(8);
  for (uint32_t r = 4; r <= 19; ++r) EXPECT_EQ(cell(0, 7, r), 0x2000 + r + 1) << "row " << r;
  EXPECT_FALSE(has(0, 7, 20));
  // The row that opened at the bottom takes the nearest cell above it.
  EXPECT_EQ(cell(0, 7, 28), 0x2000 + 20);
  // The view itself is stored in screen rows.
  EXPECT_EQ(cell(0, 8, 4), 0x1000 + 5);
}

TEST_F(HistoryTest, TilemapBaseChangeDiscardsTheCells) {
  history_frame(0);
  WsShadowForceWestViewportTile(0, 7, 3, 0x0999);
  history_frame(0);
  ASSERT_EQ(cell(0, 7, 3), 0x0999);
  ppu->regs.bgsc[0] = (kMap >> 8) + 8;
  WsShadowSetWorld(0, kWorldX, 0);
  WsShadowFrame(ppu);  // same settings, other base
  EXPECT_EQ(cell(0, 8, 0), kMap + 0x800 + 8);  // recaptured from the new base
  EXPECT_FALSE(has(0, 7, 3));
}

TEST_F(HistoryTest, EastEchoColumnIsNotStored) {
  // Capture x = 68 (33 columns); with the map's first column 8 the 33rd reads
  // map column 8 again, which equals native column 0.
  WsShadowSetRejectEastEcho(0, true);
  ppu->regs.bgsc[0] = kMap >> 8;
  WsShadowSetRetainHistory(0, true);
  WsShadowSetWorld(0, 68, 0);
  WsShadowFrame(ppu);
  EXPECT_TRUE(has(0, 8 + 31, 0));
  EXPECT_FALSE(has(0, 8 + 32, 0));
}

// The west-viewport entries: the prefill keeps a cell that holds a word, the
// force replaces it; both are recorded as west-viewport writes, after which a
// capture is a view capture again. Invalidation forgets a cell.
TEST_F(HistoryTest, WestViewportEntriesAndInvalidation) {
  setenv("VEXARECOMP_WS_WRITE_TRACE", "1", 1);
  history_frame(0);
  WsShadowPrefillWestViewportTile(0, 7, 3, 0x0A03);
  EXPECT_EQ(cell(0, 7, 3), 0x0A03);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 7, 3, nullptr), kWsWriteWestViewport);
  WsShadowPrefillWestViewportTile(0, 7, 3, 0x0B03);  // already held: kept
  EXPECT_EQ(cell(0, 7, 3), 0x0A03);
  WsShadowForceWestViewportTile(0, 7, 3, 0x0C03);
  EXPECT_EQ(cell(0, 7, 3), 0x0C03);
  WsShadowSetRetainHistory(0, false);
  WsShadowCaptureTile(0, 9, 3, 0x0D03);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 9, 3, nullptr), kWsWriteViewCapture);
  WsShadowInvalidateTile(0, 7, 3);
  EXPECT_FALSE(has(0, 7, 3));
  unsetenv("VEXARECOMP_WS_WRITE_TRACE");
}


TEST_F(HistoryTest, YLogSwitch) {
  for (const char* value : {"10", "0", "2"}) {
    SCOPED_TRACE(value);
    ws_shadow_reset_process_state_for_tests();
    setenv("VEXARECOMP_WS_YLOG", value, 1);
    testing::internal::CaptureStderr();
    history_frame(0);
    history_frame(8);
    const std::string err = testing::internal::GetCapturedStderr();
    const bool on = value[0] == '1';
    EXPECT_EQ(err.find("[ws_ylog] est="), on ? 0u : std::string::npos) << err;
  }
  unsetenv("VEXARECOMP_WS_YLOG");
}

// ---- History mode: the row-shift measurements ----

// Each frame's measurements as the diagnostic line reports them
// (VEXARECOMP_WS_YLOG). The view: a 32-column map whose first column is 8,
// captured over 32 columns of 29 rows; rows are screen rows.
class HistoryMeasureTest : public ShadowTest {
 protected:
  struct Log {
    int est = -99, mass = -99, reveal = -99, deck_d = -99, world_dty = -99, apply = -99, ldeck = -99, best = -99,
        id = -99, wrap = -99;
  };
  void SetUp() override {
    ShadowTest::SetUp();
    setenv("VEXARECOMP_WS_YLOG", "1", 1);
    clear();
  }
  void TearDown() override {
    unsetenv("VEXARECOMP_WS_YLOG");
    ShadowTest::TearDown();
  }
  void clear() {
    for (uint32_t i = 0; i < 0x400; ++i) ppu->mem.vram[kMap + i] = 0;
  }
  // Fills `count` cells of tilemap row `map_row` from view column `from` with
  // words base + column.
  void put(int map_row, int count, uint16_t base, int from = 0) {
    for (int c = from; c < from + count; ++c) {
      ppu->mem.vram[kMap + (map_row & 31) * 32 + ((8 + c) & 31)] = static_cast<uint16_t>(base + c);
    }
  }
  Log step(uint32_t scroll_y, uint32_t capture_y = 0) {
    ws_shadow_frame_reset_process_state_for_tests();  // a fresh line budget for the log
    ppu->regs.bgsc[0] = kMap >> 8;
    ppu->regs.bgmode = 0;
    WsShadowSetWorld(0, 64, 0);
    WsShadowSetCaptureWorld(0, 64, capture_y);
    WsShadowSetScroll(0, 64, scroll_y);
    WsShadowSetRetainHistory(0, true);
    WsShadowSetWestKeep(0, 4);
    testing::internal::CaptureStderr();
    WsShadowFrame(ppu);
    const std::string err = testing::internal::GetCapturedStderr();
    Log l;
    const size_t at = err.rfind("[ws_ylog] ");
    EXPECT_NE(at, std::string::npos) << err;
    if (at == std::string::npos) return l;
    unsigned wy = 0, sy = 0;
    const int n = sscanf(err.c_str() + at,
                         "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d id=%d "
                         "wy=%u sy=%u wrap=%d",
                         &l.est, &l.mass, &l.reveal, &l.deck_d, &l.world_dty, &l.apply, &l.ldeck, &l.best, &l.id, &wy,
                         &sy, &l.wrap);
    EXPECT_EQ(n, 12) << err;
    return l;
  }
  // Every tilemap row different, with a different number of cells.
  void distinct_rows() {
    for (int r = 0; r < 32; ++r) put(r, 8 + r % 7, static_cast<uint16_t>(0x0400 + r * 32));
  }
  // Two frames at scroll 0 from a fresh start, each over the tilemap cleared
  // and then filled by its own callable; the log of the second.
  template <typename First, typename Second>
  Log two_frames(First first, Second second) {
    ws_shadow_reset_process_state_for_tests();
    clear();
    first();
    step(0);
    clear();
    second();
    return step(0);
  }
};

// A fine scroll that crosses a tile edge (within 3 pixels of it on both
// sides) sets wrap, which silences every estimator of the picture: only the
// camera's row change may then move the kept columns.
TEST_F(HistoryMeasureTest, WrapSilencesTheEstimators) {
  struct Case {
    uint32_t from, to;  // scroll y of the two frames
    int wrap;
  } cases[] = {{5, 10, 1}, {4, 10, 0}, {5, 11, 0}, {2, 13, 1}, {3, 13, 0}, {2, 12, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ws_shadow_reset_process_state_for_tests();
    distinct_rows();
    step(c.from);
    const Log l = step(c.to);  // the picture moved up a row
    EXPECT_EQ(l.wrap, c.wrap);
    if (c.wrap) {
      EXPECT_EQ(l.est, 0);
      EXPECT_EQ(l.mass, 0);
      EXPECT_EQ(l.reveal, 0);
      EXPECT_EQ(l.deck_d, 0);
      EXPECT_EQ(l.apply, 0);
    } else {
      EXPECT_EQ(l.deck_d, 1);
      EXPECT_EQ(l.apply, 1);
    }
  }
}

// The camera's row change counts from -8 to 8 rows.
TEST_F(HistoryMeasureTest, CameraRowChangeRange) {
  for (int d : {1, 8, 9, -8, -9}) {
    SCOPED_TRACE(d);
    ws_shadow_reset_process_state_for_tests();
    for (int r = 0; r < 32; ++r) put(r, 32, 0x0400);  // the same row everywhere
    step(0, 800);
    const Log l = step(0, static_cast<uint32_t>(800 + 8 * d));
    EXPECT_EQ(l.world_dty, d >= -8 && d <= 8 ? d : 0);
    EXPECT_EQ(l.apply, 0);  // the left columns still match unshifted
  }
}

// Under wrap the camera's row change moves the kept columns, unless the
// view's left four columns still match the last frame unshifted.
TEST_F(HistoryMeasureTest, CameraRowChangeAppliesUnlessTheLeftColumnsStillMatch) {
  struct Case {
    uint32_t to;
    int apply;
  } cases[] = {{10, 1}, {2, 0}};  // the picture moved up a row, or did not
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    ws_shadow_reset_process_state_for_tests();
    for (int r = 0; r < 32; ++r) put(r, 32, static_cast<uint16_t>(0x0400 + r * 32));
    step(5, 800);
    const Log l = step(c.to, 808);
    EXPECT_EQ(l.wrap, 1);
    EXPECT_EQ(l.world_dty, 1);
    EXPECT_EQ(l.apply, c.apply);
  }
}

// The word comparison: row 9 now shows what row 10 showed, and row 10 still
// shows it with k words changed. The shift scores 32, the identity 32 - k;
// the shift wins only by 2 or more.
TEST_F(HistoryMeasureTest, WordComparisonNeedsAMarginOfTwo) {
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    const Log l = two_frames([&] { put(10, 16, 0x0400); },
                             [&] {
                               put(9, 16, 0x0400);
                               put(10, 16, 0x0400);
                               put(10, k, 0x0500);
                             });
    EXPECT_EQ(l.best, 32);
    EXPECT_EQ(l.id, 32 - k);
    EXPECT_EQ(l.est, k >= 2 ? 1 : 0);
    EXPECT_EQ(l.mass, 0);
    EXPECT_EQ(l.deck_d, 0);
    EXPECT_EQ(l.apply, l.est);
  }
}

// The occupancy profile: four rows of four cells moved up a row, and a tail
// row that stayed. The shifted sum (16) must beat the unshifted one by 3.
TEST_F(HistoryMeasureTest, OccupancyProfileNeedsAMarginOfThree) {
  for (int tail : {1, 2}) {
    SCOPED_TRACE(tail);
    const Log l = two_frames(
        [&] {
          for (int r = 5; r <= 8; ++r) put(r, 4, static_cast<uint16_t>(0x0400 + r * 32));
          put(28, tail, 0x0800);
        },
        [&] {
          for (int r = 4; r <= 7; ++r) put(r, 4, static_cast<uint16_t>(0x0600 + r * 32));
          put(28, tail, 0x0900);
        });
    EXPECT_EQ(l.deck_d, 0);
    EXPECT_EQ(l.mass, tail == 1 ? 1 : 0);
  }
}

// Rows revealed at the top (three cells more than the two top rows held
// before, by at least two) or at the bottom; otherwise the mean row decides.
// Sparse pictures, so that the word comparison has no identity to weigh.
TEST_F(HistoryMeasureTest, RevealedRows) {
  struct Case {
    const char* what;
    int row;             // 0: top, 28: bottom
    int before, after;   // cells in that row
    int reveal;
  } cases[] = {
      {"top 1 -> 3", 0, 1, 3, -1},
      {"top 2 -> 3: the mean row decides", 0, 2, 3, 1},
      {"bottom 1 -> 3", 28, 1, 3, 1},
      {"bottom 2 -> 3: the mean row decides", 28, 2, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Log l = two_frames(
        [&] {
          put(14, 8, 0x0400);
          put(c.row, c.before, 0x0500);
        },
        [&] {
          put(14, 8, 0x0600);
          put(c.row, c.after, 0x0700);
        });
    EXPECT_EQ(l.id, -1);
    EXPECT_EQ(l.deck_d, 0);
    EXPECT_EQ(l.mass, 0);
    EXPECT_EQ(l.reveal, c.reveal);
    EXPECT_EQ(l.apply, c.reveal);
  }
}

// A revealed row does not count while the identity scores within 2 of the
// best shift: then the word comparison decides.
TEST_F(HistoryMeasureTest, RevealedRowsYieldToAnIdentityThatNearlyMatches) {
  struct Case {
    int changed;
    int reveal, apply;
  } cases[] = {{2, 0, 1}, {3, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    const Log l = two_frames([&] { put(10, 16, 0x0400); },
                             [&] {
                               put(0, 3, 0x0A00);  // revealed at the top
                               put(9, 16, 0x0400);
                               put(10, 16, 0x0400);
                               put(10, c.changed, 0x0500);
                             });
    EXPECT_EQ(l.best, 32);
    EXPECT_EQ(l.id, 32 - c.changed);
    EXPECT_EQ(l.reveal, c.reveal);
    EXPECT_EQ(l.apply, c.apply);
  }
}

// The deck row: the last row of at least five cells with no fewer than any
// such row above it, else the last row with any. Its move is the first
// estimator: down a row is -1 (the picture moved down).
TEST_F(HistoryMeasureTest, DeckRow) {
  struct Rows {
    int a_row, a_count, b_row, b_count;
    int deck;
  } rows[] = {{5, 6, 10, 5, 5}, {5, 5, 10, 6, 10}, {5, 6, 10, 6, 10}, {5, 3, 10, 4, 10}, {3, 4, 20, 0, 3}};
  for (const Rows& r : rows) {
    ws_shadow_reset_process_state_for_tests();
    clear();
    put(r.a_row, r.a_count, 0x0400);
    if (r.b_count > 0) put(r.b_row, r.b_count, 0x0500);
    EXPECT_EQ(step(0).ldeck, r.deck) << r.a_row << ":" << r.a_count << " " << r.b_row << ":" << r.b_count;
  }
  ws_shadow_reset_process_state_for_tests();
  clear();
  EXPECT_EQ(step(0).ldeck, -1);

  // Eight cells also move the occupancy profile; three cells move nothing
  // else (fewer than 8 occupied, fewer than 16 samples): only the deck row
  // decides then.
  struct Move {
    int from, to, cells;
  } moves[] = {{10, 12, 8}, {12, 10, 8}, {10, 12, 3}, {12, 10, 3}};
  for (const Move& mv : moves) {
    const Log l = two_frames([&] { put(mv.from, mv.cells, 0x0400); }, [&] { put(mv.to, mv.cells, 0x0600); });
    SCOPED_TRACE(testing::Message() << mv.from << " -> " << mv.to << ", " << mv.cells << " cells");
    EXPECT_EQ(l.deck_d, mv.from < mv.to ? -1 : 1);
    if (mv.cells < 8) {
      EXPECT_EQ(l.mass, 0);
      EXPECT_EQ(l.reveal, 0);
      EXPECT_EQ(l.est, 0);
    }
    EXPECT_EQ(l.apply, l.deck_d);
  }
}

// ---- History mode: what is done with the kept west columns ----

// World x 256: the view's first column is 32, the kept columns lie west of
// it. The picture's deck row decides the row shift: from row 10 to row 9 the
// picture moved up (+1), from row 10 to row 11 down (-1).
class HistoryApplyTest : public HistoryMeasureTest {
 protected:
  static constexpr uint32_t kX = 256;
  Log frame_at(int west_keep = 4, bool reject = false, uint32_t capture_cols = 0) {
    ws_shadow_frame_reset_process_state_for_tests();
    ppu->regs.bgsc[0] = kMap >> 8;
    ppu->regs.bgmode = 0;
    WsShadowSetWorld(0, kX, 0);
    WsShadowSetScroll(0, 256, 0);
    WsShadowSetRetainHistory(0, true);
    WsShadowSetWestKeep(0, west_keep);
    WsShadowSetRejectEastEcho(0, reject);
    WsShadowSetCaptureCols(0, static_cast<int>(capture_cols));
    testing::internal::CaptureStderr();
    WsShadowFrame(ppu);
    const std::string err = testing::internal::GetCapturedStderr();
    Log l;
    const size_t at = err.rfind("apply=");
    if (at != std::string::npos) l.apply = atoi(err.c_str() + at + 6);
    return l;
  }
  // View column c of tilemap row r (the map's first column is 0 here).
  void put_at(int map_row, int column, uint16_t word) {
    ppu->mem.vram[kMap + (map_row & 31) * 32 + (column & 31)] = word;
  }
  static void keep_word(uint32_t tx, uint32_t ty, uint16_t word) { WsShadowForceWestViewportTile(0, tx, ty, word); }
  static int word_at(uint32_t tx, uint32_t ty) {
    uint16_t w = 0;
    return WsShadowLookupWorldTile(0, tx, ty, &w) ? w : -1;
  }
};

// The row that opens at the bottom after an upward move takes the nearest
// kept word above it, searched up to row 0; the row that opens at the top
// after a downward move the nearest one below it.
TEST_F(HistoryApplyTest, OpenedRowTakesTheNearestKeptWord) {
  for (int c = 0; c < 8; ++c) put_at(10, c + 8, static_cast<uint16_t>(0x0400 + c));
  frame_at();
  keep_word(31, 1, 0x0A01);  // the column's only word
  clear();
  for (int c = 0; c < 8; ++c) put_at(9, c + 8, static_cast<uint16_t>(0x0600 + c));
  ASSERT_EQ(frame_at().apply, 1);
  EXPECT_EQ(word_at(31, 0), 0x0A01);
  EXPECT_EQ(word_at(31, 28), 0x0A01);
  EXPECT_EQ(word_at(31, 1), -1);

  // After a downward move the row that opens at the top takes the first kept
  // word below it: row 1, which now holds what row 0 held.
  ws_shadow_reset_process_state_for_tests();
  clear();
  for (int c = 0; c < 8; ++c) put_at(10, c + 8, static_cast<uint16_t>(0x0400 + c));
  frame_at();
  keep_word(31, 0, 0x0A00);
  keep_word(31, 1, 0x0A01);
  clear();
  for (int c = 0; c < 8; ++c) put_at(11, c + 8, static_cast<uint16_t>(0x0600 + c));
  ASSERT_EQ(frame_at().apply, -1);
  EXPECT_EQ(word_at(31, 0), 0x0A00);
  EXPECT_EQ(word_at(31, 1), 0x0A00);
  EXPECT_EQ(word_at(31, 2), 0x0A01);
  EXPECT_EQ(word_at(31, 3), -1);
}

// A kept column's top and bottom are continued from the view column that
// matches its rows best (each kept word over an occupied cell counts 2, over
// an empty one -1; at least 2 is a match): from that column's first occupied
// row down to the top, and from the bottom to its last occupied row. With
// the east echo rejected only the top is continued.
TEST_F(HistoryApplyTest, KeptColumnsAreContinuedFromTheBestMatchingViewColumn) {
  struct Case {
    const char* what;
    std::vector<int> kept_rows;
    bool reject;
    bool matched;
  } cases[] = {
      {"one kept row over an occupied cell", {10}, false, true},
      {"two kept rows, one over an empty cell", {10, 11}, false, false},
      {"east echo rejected", {10}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws_shadow_reset_process_state_for_tests();
    clear();
    frame_at(4, c.reject);
    for (int r : c.kept_rows) keep_word(31, static_cast<uint32_t>(r), static_cast<uint16_t>(0x0B00 + r));
    // View column 5 holds rows 8 to 10 and 12; column 0 (the mirror of
    // kept column 31) holds nothing.
    clear();
    for (int r : {8, 9, 10, 12}) put_at(r, 5, static_cast<uint16_t>(0x0C00 + r));
    ASSERT_EQ(frame_at(4, c.reject).apply, 0);
    const bool top = c.matched;
    const bool bottom = c.matched && !c.reject;
    EXPECT_EQ(word_at(31, 8), top ? 0x0C08 : -1);
    EXPECT_EQ(word_at(31, 9), top ? 0x0C09 : -1);
    EXPECT_EQ(word_at(31, 7), -1);
    EXPECT_EQ(word_at(31, 11), bottom && c.kept_rows.size() == 1 ? 0x0B0A : (c.kept_rows.size() == 2 ? 0x0B0B : -1));
    EXPECT_EQ(word_at(31, 12), bottom ? 0x0C0C : -1);
    EXPECT_EQ(word_at(31, 13), -1);
  }
}

// The columns kept west of the view: west keep 1 to 32, else 12. Beyond the
// band, 16 columns west and 7 east are forgotten.
TEST_F(HistoryApplyTest, KeepBandAndForgetBand) {
  struct Case {
    int west_keep;
    int kept;  // columns kept west of column 32
  } cases[] = {{4, 4}, {1, 1}, {0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.west_keep);
    ws_shadow_reset_process_state_for_tests();
    clear();
    frame_at(c.west_keep);
    for (uint32_t tx = 0; tx < 32; ++tx) keep_word(tx, 3, static_cast<uint16_t>(0x0D00 + tx));
    frame_at(c.west_keep);
    const int band_lo = 32 - c.kept;
    for (int tx = 0; tx < 32; ++tx) {
      const bool forgotten = tx < band_lo && tx >= band_lo - 16;
      EXPECT_EQ(word_at(static_cast<uint32_t>(tx), 3), forgotten ? -1 : 0x0D00 + tx) << "column " << tx;
    }
  }
  // East: the view captured at column 41 and on, then at 32: columns 64 to
  // 71 are forgotten, 72 is not.
  ws_shadow_reset_process_state_for_tests();
  for (uint32_t i = 0; i < 0x400; ++i) ppu->mem.vram[kMap + i] = static_cast<uint16_t>(0x1000 + i);
  ppu->regs.bgsc[0] = kMap >> 8;
  WsShadowSetRetainHistory(0, true);
  WsShadowSetWorld(0, 41 * 8, 0);
  WsShadowFrame(ppu);
  ASSERT_NE(word_at(72, 3), -1);
  frame_at();
  EXPECT_EQ(word_at(63, 3) != -1, true);
  EXPECT_EQ(word_at(64, 3), -1);
  EXPECT_EQ(word_at(71, 3), -1);
  EXPECT_NE(word_at(72, 3), -1);

  // The forget band reaches three rows below the 29 captured ones: rows 28
  // to 31 of column 20 go, row 32 stays.
  ws_shadow_reset_process_state_for_tests();
  clear();
  frame_at();
  WsShadowSetRetainHistory(0, false);
  for (uint32_t r : {28u, 29u, 31u, 32u}) WsShadowCaptureTile(0, 20, r, static_cast<uint16_t>(0x0E00 + r));
  WsShadowSetRetainHistory(0, true);
  for (uint32_t r : {28u, 29u, 31u, 32u}) ASSERT_EQ(word_at(20, r), 0x0E00 + static_cast<int>(r)) << "row " << r;
  frame_at();
  for (uint32_t r : {28u, 29u, 31u}) EXPECT_EQ(word_at(20, r), -1) << "row " << r;
  EXPECT_EQ(word_at(20, 32), 0x0E20);
}

// ---- Capture geometry ----

// Columns asked for beyond the view stop at the map's width (32 or 64
// columns), and at 33.
TEST_F(ShadowTest, CaptureColumnsAskedForStopAtTheMapWidth) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    ws_shadow_reset_process_state_for_tests();
    ppu->regs.bgsc[0] = static_cast<uint8_t>((kMap >> 8) | (wide ? 1 : 0));
    WsShadowSetWorld(0, 800, 0);
    WsShadowSetCaptureCols(0, 40);
    WsShadowFrame(ppu);
    EXPECT_TRUE(has(0, 100 + 31, 0));
    EXPECT_EQ(has(0, 100 + 32, 0), wide);
    EXPECT_FALSE(has(0, 100 + 33, 0));
  }
}

// A view whose rows run past the tilemap's 32nd row reads rows 0 and on again.
TEST_F(ShadowTest, CaptureRowsWrapAtThirtyTwo) {
  ppu->regs.bgsc[0] = kMap >> 8;
  WsShadowSetWorld(0, 800, 200);
  WsShadowFrame(ppu);
  // First tilemap row 25: captured row 10 is tilemap row 35, that is 3.
  EXPECT_EQ(cell(0, 100, 25 + 10), kMap + 3 * 32 + (100 & 31));
  EXPECT_EQ(cell(0, 100, 25 + 28), kMap + 21 * 32 + (100 & 31));
}

// ---- Allocation failures ----

int g_allow = 0;
void* counting_alloc(size_t n, size_t size) {
  if (g_allow <= 0) return nullptr;
  --g_allow;
  return calloc(n, size);
}

TEST_F(ShadowTest, StorageAllocationFailureLeavesTheLayerUntracked) {
  g_allow = 3;  // the fourth of six arrays fails
  ws_shadow_set_allocator_for_tests(&counting_alloc);
  frame(0, 800, 0, kMap >> 8);
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_EQ(WsShadowWorldX(0), 0u);  // nothing else changed
  EXPECT_EQ(WsShadowTileDebug(0, -8, 0, 8, 0, 0, kMap, 0x1234), 0x1234);
  WsShadowOnVramWrite(kMap, 1);
  WsShadowForceTile(0, 1, 1, 1);
}

TEST_F(ShadowTest, TraceArrayAllocationFailureTurnsTheTraceOff) {
  setenv("VEXARECOMP_WS_WRITE_TRACE", "1", 1);
  for (int allow : {6, 7}) {  // both trace arrays fail, or only the second
    SCOPED_TRACE(allow);
    ws_shadow_reset_process_state_for_tests();
    g_allow = allow;
    ws_shadow_set_allocator_for_tests(&counting_alloc);
    frame(0, 800, 0, kMap >> 8);  // captures with the trace on
    EXPECT_EQ(cell(0, 100, 0), kMap + (100 & 31));
    int32_t f = -1;
    EXPECT_EQ(WsShadowDebugLastWriter(0, 100, 0, &f), 0);
    g_allow = 100;  // the trace stays off: no retry on later writes
    WsShadowCaptureTile(0, 101, 0, 9);
    EXPECT_EQ(WsShadowDebugLastWriter(0, 101, 0, &f), 0);
    EXPECT_EQ(g_allow, 100);
  }
  unsetenv("VEXARECOMP_WS_WRITE_TRACE");
}

TEST_F(ShadowTest, WriteTraceRecordsKindAndFrame) {
  setenv("VEXARECOMP_WS_WRITE_TRACE", "1", 1);
  vexa_frame_counter = 41;
  frame(0, 800, 0, kMap >> 8);
  WsShadowOnVramWrite(kMap + 3, 0x0333);
  WsShadowForceTile(0, 90, 1, 0x0444);
  int32_t f = 0;
  EXPECT_EQ(WsShadowDebugLastWriter(0, 101, 0, &f), kWsWriteViewCapture);
  EXPECT_EQ(f, 41);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 99, 0, &f), kWsWriteUploadMirror);
  EXPECT_EQ(WsShadowDebugLastWriter(0, 90, 1, &f), kWsWriteDecodeForce);
  EXPECT_STREQ(WsShadowWriteKindName(WsShadowDebugLastWriter(0, 90, 1, nullptr)), "decode_force");
  EXPECT_STREQ(WsShadowWriteKindName(9), "none");
  unsetenv("VEXARECOMP_WS_WRITE_TRACE");
}

TEST_F(ShadowTest, CacheLogWritesItsEvents) {
  qel_test::TempDir dir;
  const std::string path = dir.file("cache.jsonl");
  setenv("VEXARECOMP_WS_CACHE_LOG", path.c_str(), 1);
  vexa_frame_counter = 5;
  frame(0, 40000, 0, kMap >> 8);
  WsShadowCaptureTile(0, 1, 1, 1);  // far outside the window
  frame(0, 40000 + 3600 * 8, 0, kMap >> 8);  // the window moves
  unsetenv("VEXARECOMP_WS_CACHE_LOG");
  ws_shadow_reset_process_state_for_tests();  // closes the file
  const std::string text = qel_test::read_text(path);
  EXPECT_NE(text.find("{\"frame\":5,\"layer\":0,\"event\":\"origin_init\",\"tile_x\":5000,\"tile_y\":0,"
                      "\"origin_tx\":2944,\"origin_ty\":0,\"world_x\":40000,\"world_y\":0,\"tile_shift\":3}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"event\":\"oob_write\",\"tile_x\":1,\"tile_y\":1"), std::string::npos) << text;
  EXPECT_NE(text.find("\"event\":\"rebase\",\"tile_x\":8600,"), std::string::npos) << text;
}

// A log named at a pipe that no program reads or at a folder stays off, at
// once and without a word; the shadow goes on.
TEST_F(ShadowTest, ALogThatCannotBeOpenedIsOffAtOnceWithoutAWord) {
  qel_test::TempDir dir;
  const std::vector<qel_test::RefusedOutput> places = qel_test::refused_outputs(dir, "cache");
  for (const qel_test::RefusedOutput& c : places) {
    SCOPED_TRACE(c.path);
    const qel_test::ChildRun run = qel_test::run_in_child([&] {
      setenv("VEXARECOMP_WS_CACHE_LOG", c.path.c_str(), 1);
      vexa_frame_counter = 5;
      frame(0, 40000, 0, kMap >> 8);
      WsShadowCaptureTile(0, 1, 1, 1);
      frame(0, 40000 + 3600 * 8, 0, kMap >> 8);
    });
    EXPECT_TRUE(run.finished) << "the log's open waited";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(qel_test::refused_outputs_untouched(places));
}

}  // namespace
