/*
 * Renders single lines into the fixture's frame buffer and compares host pixels with colours
 * worked out by hand. RenderTest sets up a small mode 1 scene and Mode7Test an unscaled mode 7
 * plane; each test adds tiles, scroll, windows or colour math, draws a line and reads it back with
 * px(). With 43 extra pixels on each side a row is 342 wide, and col() turns a screen x, which may
 * be negative, into a column of that row. Some cases run with render flags 17 and 16 and expect
 * the same picture from both.
 */
#include "ppu/tests/ppu_fixture.h"

namespace {

using ppu_test::PpuTest;

constexpr uint32_t kBg1Chars = 0x1000;  // BG12NBA = $01
constexpr uint32_t kBg2Chars = 0x2000;  // BG12NBA = $20

// Mode 1 with BG1 (tilemap at word 0) and BG2 (tilemap at $0400) on the main screen.
class RenderTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    w(0x00, 0x0F);
    w(0x05, 0x01);
    w(0x07, 0x00);
    w(0x08, 0x04);
    w(0x0B, 0x21);
    // Only BG1 is enabled on the main screen here; tests that need BG2 write $212C or $212D
    // themselves.
    w(0x2C, 0x01);
    ppu->mem.cgram[0] = bgr(1, 2, 3);
    ppu->mem.cgram[1] = bgr(10, 4, 20);
    ppu->mem.cgram[2] = bgr(31, 0, 0);
    ppu->mem.cgram[3] = bgr(0, 31, 0);
    ppu->mem.cgram[4] = bgr(0, 0, 31);
  }
  // Columns 32 to 63 go to the second screen at word $0400, as with column 63, row 0 at $041F.
  // BG2's tilemap starts at the same word, so one test cannot use both.
  void bg1_tile(int col, int row, uint16_t word) { ppu->mem.vram[(row & 31) * 32 + (col & 31) + (col & 32 ? 0x400 : 0)] = word; }
  void bg2_tile(int col, int row, uint16_t word) { ppu->mem.vram[0x400 + (row & 31) * 32 + (col & 31)] = word; }
  uint32_t backdrop() const { return host(1, 2, 3); }
};

TEST_F(RenderTest, BrightnessTables) {
  PpuRebuildBrightness(ppu, 15);
  EXPECT_EQ(ppu->bright_add[31], 255);
  EXPECT_EQ(ppu->bright_add[1], 8);
  // Indexes run to 62 because they are sums of two 5-bit levels. bright_add clamps the sum at 31,
  // while bright_half halves it first: 3 becomes 1, which scales to 8.
  EXPECT_EQ(ppu->bright_add[62], 255);
  EXPECT_EQ(ppu->bright_half[62], 255);
  EXPECT_EQ(ppu->bright_half[3], 8);
  PpuRebuildBrightness(ppu, 7);
  EXPECT_EQ(ppu->bright_add[31], 255 * 7 / 15);
  w(0x00, 0x00);
  draw_line(5);
  for (int c = 0; c < 256; ++c) ASSERT_EQ(px(5, c), 0u) << c;
}

TEST_F(RenderTest, ForcedBlankZeroesTheWholeWidenedRow) {
  PpuSetExtraSpace(ppu, 43);
  w(0x00, 0x8F);
  draw_line(1);
  for (int c = 0; c < 342; ++c) ASSERT_EQ(px(1, c), 0u) << c;
  // The row ends at 256 + 2 * 43 = 342 pixels; the next one must still hold the fixture's fill
  // pattern.
  EXPECT_EQ(px(1, 342), 0xDEADBEEFu);
}

TEST_F(RenderTest, NativeColumnZeroLandsAtTheMarginWidth) {
  PpuSetExtraSpace(ppu, 43);
  set_char_pixel(kBg1Chars, 1, 4, 1, 0, 2);  // line 1 shows tile row 1
  bg1_tile(0, 0, 1);
  draw_line(1);
  EXPECT_EQ(px(1, 43), host(31, 0, 0));
  EXPECT_EQ(px(1, 42), backdrop());
  EXPECT_EQ(px(1, 44), backdrop());
  EXPECT_EQ(px(1, 0), backdrop());
  EXPECT_EQ(px(1, 341), backdrop());
}

TEST_F(RenderTest, FirstPartialTileFollowsTheFineScroll) {
  fill_char(kBg1Chars, 1, 4, 2);
  fill_char(kBg1Chars, 2, 4, 3);
  bg1_tile(0, 0, 1);
  bg1_tile(1, 0, 2);
  // A scroll of 5 hides five pixels of the first tile, so it covers x 0 to 2, the second tile
  // covers x 3 to 10, and x 11 falls on an empty tile.
  w16(0x0D, 5);
  draw_line(1);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(px(1, x), host(31, 0, 0)) << x;
  for (int x = 3; x < 11; ++x) EXPECT_EQ(px(1, x), host(0, 31, 0)) << x;
  EXPECT_EQ(px(1, 11), backdrop());
}

TEST_F(RenderTest, MarginsShowTheTilemapColumnsBeyondTheView) {
  PpuSetExtraSpace(ppu, 43);
  fill_char(kBg1Chars, 1, 4, 2);
  fill_char(kBg1Chars, 2, 4, 3);
  bg1_tile(31, 0, 1);  // left of column 0 in a 32-wide map
  bg1_tile(63, 0, 2);  // left of column 0 in a 64-wide map
  draw_line(1);
  EXPECT_EQ(px(1, col(-1)), host(31, 0, 0));
  EXPECT_EQ(px(1, col(-8)), host(31, 0, 0));
  // The 32-wide map wraps at both ends: x -9 is column 30 and x 256 is column 0, and both still
  // hold the blank character 0.
  EXPECT_EQ(px(1, col(-9)), backdrop());
  EXPECT_EQ(px(1, col(256)), backdrop());
  // The map is now 64 columns wide, so x -1 wraps to column 63 instead of 31.
  w(0x07, 0x01);
  draw_line(1);
  EXPECT_EQ(px(1, col(-1)), host(0, 31, 0));
  // The right margin reaches column 32: the second screen's column 0.
  bg1_tile(32, 0, 1);
  draw_line(1);
  EXPECT_EQ(px(1, col(256)), host(31, 0, 0));
}

TEST_F(RenderTest, AnchorBandMovesTheEdgesIntoTheMargins) {
  PpuSetExtraSpace(ppu, 43);
  // Inside the band the layer is cut at 100 and 200. Source x 0 to 99 moves left by 43, 100 to 199
  // stays in place, and 200 to 255 moves right by 43 to start at x 243.
  PpuSetWidescreenLayerAnchorBand(ppu, 0, 1, 5, 100, 200);
  fill_char(kBg1Chars, 1, 4, 2);
  for (int c = 0; c < 32; ++c) bg1_tile(c, 0, 1);
  bg1_tile(0, 0, 0);
  fill_char(kBg1Chars, 3, 4, 3);
  // Column 0 gets its own colour so that the place where source x 0 lands can be told apart from
  // the other tiles.
  bg1_tile(0, 0, 3);
  draw_line(1);
  // Screen x -43 draws source x 0.
  EXPECT_EQ(px(1, col(-43)), host(0, 31, 0));
  EXPECT_EQ(px(1, col(-36)), host(0, 31, 0));
  EXPECT_EQ(px(1, col(-35)), host(31, 0, 0));
  // [left - 43, left) and [right, right + 43) are gaps.
  EXPECT_EQ(px(1, col(57)), backdrop());
  EXPECT_EQ(px(1, col(99)), backdrop());
  EXPECT_EQ(px(1, col(100)), host(31, 0, 0));
  EXPECT_EQ(px(1, col(200)), backdrop());
  EXPECT_EQ(px(1, col(243)), host(31, 0, 0));
  draw_line(6);  // outside the band
  EXPECT_EQ(px(6, col(57)), host(31, 0, 0));
}

TEST_F(RenderTest, LineEnhancerKeepsBg1NativeButLetsBg2FillMargins) {
  PpuSetExtraSpace(ppu, 43);
  w(0x2C, 0x03);
  fill_char(kBg1Chars, 1, 4, 2);
  fill_char(kBg2Chars, 1, 4, 3);
  for (int c = 0; c < 32; ++c) {
    bg1_tile(c, 0, 1);
    bg2_tile(c, 0, 1);
  }
  int calls = 0;
  PpuSetWidescreenLineEnhancer(
      ppu, [](Ppu*, int, int screen, void* ctx) { *static_cast<int*>(ctx) += screen == 0 ? 1 : 100; }, &calls);
  draw_line(3);
  // The callback adds 1 for screen 0 and 100 for any other, so 1 means a single call, made for
  // screen 0.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(px(3, col(-1)), host(0, 31, 0));
  EXPECT_EQ(px(3, col(0)), host(31, 0, 0));
  EXPECT_EQ(px(3, col(255)), host(31, 0, 0));
  EXPECT_EQ(px(3, col(256)), host(0, 31, 0));
}

// CGWSEL x CGADSUB $41 (half, BG1); the sub screen shows only its backdrop.
struct MathCase {
  uint8_t cgwsel;
  uint32_t bg1_pixel;
  uint32_t backdrop_pixel;
};

TEST_F(RenderTest, ColourMathMatrixOnBothPaths) {
  const uint16_t fixed = bgr(6, 2, 8);
  const MathCase cases[] = {
      {0x02, host(16, 6, 28), host(1, 2, 3)},  // sub backdrop: fixed colour added, no halving
      {0x00, host(8, 3, 14), host(1, 2, 3)},   // fixed colour added and halved
      {0xC0, host(3, 1, 4), 0},                // clipped to black, then fixed colour halved
  };
  fill_char(kBg1Chars, 1, 4, 1);
  bg1_tile(0, 0, 1);
  w(0x2D, 0x02);  // sub screen: BG2, which is empty
  // BG1's pixel is (10, 4, 20). Adding (6, 2, 8) gives (16, 6, 28), and halving that gives (8, 3,
  // 14); with BG1 clipped to black, only half of the fixed colour is left, (3, 1, 4).
  ppu->regs.coldata = fixed;
  w(0x31, 0x41);
  for (uint32_t flags : {17u, 16u}) {
    for (const MathCase& c : cases) {
      PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, flags);
      w(0x30, c.cgwsel);
      draw_line(1);
      EXPECT_EQ(px(1, 0), c.bg1_pixel) << std::hex << int(c.cgwsel) << " flags " << flags;
      EXPECT_EQ(px(1, 100), c.backdrop_pixel) << std::hex << int(c.cgwsel) << " flags " << flags;
    }
  }
}

TEST_F(RenderTest, SubtractAndSubScreenOperand) {
  fill_char(kBg1Chars, 1, 4, 1);
  fill_char(kBg2Chars, 1, 4, 2);
  bg1_tile(0, 0, 1);
  bg2_tile(0, 0, 1);
  w(0x2D, 0x02);
  w(0x30, 0x02);
  w(0x31, 0x81);  // subtract the sub screen from BG1
  for (uint32_t flags : {17u, 16u}) {
    PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, flags);
    draw_line(1);
    // (10, 4, 20) minus (31, 0, 0): red stops at 0 instead of wrapping, and the other two
    // components are unchanged.
    EXPECT_EQ(px(1, 0), host(0, 4, 20)) << flags;
  }
}

TEST_F(RenderTest, FullWindowCoversTheWidenedRow) {
  PpuSetExtraSpace(ppu, 43);
  w(0x25, 0x20);  // colour window: window 1
  w(0x26, 0);
  w(0x27, 255);
  w(0x30, 0x80);  // clip to black inside the colour window
  draw_line(1);
  for (int c = 0; c < 342; ++c) ASSERT_EQ(px(1, c), 0u) << c;
  // A window edge at 0 reaches through the left margin, and one at 255 reaches through the right
  // margin. With the right edge at 200 the left margin stays black, and the backdrop returns from
  // x 201 to the end of the row.
  w(0x27, 200);
  draw_line(1);
  EXPECT_EQ(px(1, col(-43)), 0u);
  EXPECT_EQ(px(1, col(200)), 0u);
  EXPECT_EQ(px(1, col(201)), backdrop());
  EXPECT_EQ(px(1, col(298)), backdrop());
}

TEST_F(RenderTest, WindowSpansOfALayer) {
  PpuSetExtraSpace(ppu, 43);
  w(0x23, 0x02);  // BG1 window 1
  w(0x26, 10);
  w(0x27, 20);
  PpuWindowSpans s;
  PpuWindows_CalcWithExtra(&s, ppu, 0, 1, 43, 43);
  // Span i runs from edges[i] up to but not including edges[i + 1], which is why window 10 to 20
  // ends at 21. Bit i of mask is set when span i lies in the window.
  ASSERT_EQ(s.count, 3);
  EXPECT_EQ(s.edges[0], -43);
  EXPECT_EQ(s.edges[1], 10);
  EXPECT_EQ(s.edges[2], 21);
  EXPECT_EQ(s.edges[3], 299);
  EXPECT_EQ(s.mask, 0b010);
  w(0x23, 0x03);  // inverted
  PpuWindows_CalcWithExtra(&s, ppu, 0, 1, 43, 43);
  EXPECT_EQ(s.mask, 0b101);
  PpuSetWidescreenLayerClamp(ppu, 1);  // clamped layers get no margins
  PpuWindows_CalcWithExtra(&s, ppu, 0, 1, 43, 43);
  EXPECT_EQ(s.edges[0], 0);
  EXPECT_EQ(s.edges[s.count], 256);
  // The split at 100 cuts the span 21 to 256 in two, and both halves inherit its mask bit: 0b101
  // becomes 0b1101.
  PpuSpansSplitAt(&s, 100);
  ASSERT_EQ(s.count, 4);
  EXPECT_EQ(s.edges[3], 100);
  EXPECT_EQ(s.mask, 0b1101);
}

class Mode7Test : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    w(0x00, 0x0F);
    w(0x05, 0x07);
    w(0x2C, 0x01);
    // M7A and M7D of $0100 are 1.0, and the other two matrix entries stay 0 after reset, so one
    // screen pixel is one plane pixel. The scroll of -64 puts screen x 0 to 63 left of the plane.
    w16(0x1B, 0x0100);
    w16(0x1E, 0x0100);
    w16(0x0D, 0x1FC0);  // mode-7 horizontal scroll -64
    // Mode 7 keeps the map in the low byte of each VRAM word and the character pixels in the high
    // byte. The two loops below therefore repeat $01 in the low byte, which leaves the map intact.
    for (int i = 0; i < 0x4000; ++i) ppu->mem.vram[i] = 0x0001;  // every map cell shows character 1
    for (int i = 0; i < 64; ++i) ppu->mem.vram[i] = 0x0501;      // character 0 pixels: 5
    for (int i = 64; i < 128; ++i) ppu->mem.vram[i] = 0x0701;    // character 1 pixels: 7
    ppu->mem.cgram[0] = bgr(1, 1, 1);
    ppu->mem.cgram[5] = bgr(5, 0, 0);
    ppu->mem.cgram[7] = bgr(0, 7, 0);
  }
};

TEST_F(Mode7Test, OutsideThePlaneByM7sel) {
  struct Case {
    uint8_t m7sel;
    uint32_t outside;
  };
  // Outside the plane, $00 wraps around to character 1, $80 is transparent and shows the backdrop,
  // and $C0 repeats character 0.
  const Case cases[] = {{0x00, host(0, 7, 0)}, {0x80, host(1, 1, 1)}, {0xC0, host(5, 0, 0)}};
  for (uint32_t flags : {17u, 16u}) {
    for (const Case& c : cases) {
      PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, flags);
      w(0x1A, c.m7sel);
      draw_line(1);
      EXPECT_EQ(px(1, 0), c.outside) << int(c.m7sel) << " flags " << flags;
      EXPECT_EQ(px(1, 63), c.outside) << int(c.m7sel);
      EXPECT_EQ(px(1, 64), host(0, 7, 0)) << int(c.m7sel);
    }
  }
}

TEST_F(Mode7Test, Mode4IsDrawnAsMode7ByTheWidenedPath) {
  w(0x05, 0x04);
  w(0x1A, 0x80);
  draw_line(1);
  EXPECT_EQ(px(1, 0), host(1, 1, 1));
  EXPECT_EQ(px(1, 64), host(0, 7, 0));
}

TEST_F(Mode7Test, PlaneContinuesIntoTheMargins) {
  PpuSetExtraSpace(ppu, 43);
  w16(0x0D, 0);
  w(0x1A, 0x80);
  draw_line(1);
  EXPECT_EQ(px(1, col(-1)), host(1, 1, 1));  // left of the plane
  // The plane is 1024 pixels wide, so the right margin still lies inside it.
  EXPECT_EQ(px(1, col(298)), host(0, 7, 0));
}

TEST_F(RenderTest, RowsNeverExceedThePitch) {
  PpuSetExtraSpace(ppu, 43);
  fill_char(kBg1Chars, 1, 4, 2);
  for (int c = 0; c < 32; ++c) bg1_tile(c, 0, 1);
  for (uint32_t flags : {17u, 16u}) {
    for (uint8_t inidisp : {0x0F, 0x8F}) {
      std::fill(frame.begin(), frame.end(), 0xDEADBEEFu);
      // The pitch of 300 pixels is less than the 342 of the widened row, so the row has to be cut
      // off at the pitch, both in normal drawing and under forced blank.
      PpuBeginDrawing(ppu, frame.data(), 300 * 4, flags);
      w(0x00, inidisp);
      draw_line(1);
      for (int c = 0; c < 300; ++c) ASSERT_NE(frame[c], 0xDEADBEEFu) << c;
      for (size_t c = 300; c < frame.size(); ++c) ASSERT_EQ(frame[c], 0xDEADBEEFu) << c << " flags " << flags;
    }
  }
}

TEST_F(RenderTest, LinesOutsideTheFrameAreIgnored) {
  std::vector<uint32_t> exact(256 * 224, 0xDEADBEEFu);
  PpuBeginDrawing(ppu, exact.data(), 256 * 4, 17);
  ppu_runLine(ppu, 225);
  ppu_runLine(ppu, -3);
  for (uint32_t p : exact) ASSERT_EQ(p, 0xDEADBEEFu);
  PpuBeginDrawing(ppu, nullptr, 256 * 4, 17);
  draw_line(1);  // no target: nothing written, no fault
}

TEST_F(RenderTest, FrameStartTogglesFieldAndClearsSpriteFlags) {
  ppu->time_over = ppu->range_over = 1;
  w(0x06, 0x30);
  ppu_runLine(ppu, 0);
  EXPECT_EQ(ppu->frame_field, 1);
  EXPECT_EQ(ppu->time_over, 0);
  EXPECT_EQ(ppu->range_over, 0);
  EXPECT_EQ(ppu->mosaic_start_line, 1);
  // $30 gives blocks of 4 lines, and the table maps a line to the first of its block: 7 - 7 % 4 =
  // 4.
  EXPECT_EQ(ppu->mosaic_table[7], 4);
  ppu_runLine(ppu, 0);
  EXPECT_EQ(ppu->frame_field, 0);
}

TEST_F(RenderTest, MosaicBlocksRepeatTheirFirstPixel) {
  w(0x06, 0x31);  // size 4, BG1
  for (int c = 0; c < 8; ++c) set_char_pixel(kBg1Chars, 1, 4, 0, c, 1 + (c & 3));
  for (int r = 1; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) set_char_pixel(kBg1Chars, 1, 4, r, c, 2);
  }
  bg1_tile(0, 0, 1);
  ppu_runLine(ppu, 0);
  ppu_runLine(ppu, 1);
  ppu_runLine(ppu, 4);  // line 4 repeats line 4 - 4 % 4 = 4: row 4 of the tile
  EXPECT_EQ(px(1, 0), host(10, 4, 20));
  EXPECT_EQ(px(1, 3), host(10, 4, 20));
  EXPECT_EQ(px(1, 4), host(10, 4, 20));  // block at 4 takes pixel 4 = value 1
  EXPECT_EQ(px(4, 0), host(31, 0, 0));
}

TEST_F(RenderTest, BigTilesUseFourCharacters) {
  w(0x05, 0x11);  // BG1 16x16
  fill_char(kBg1Chars, 4, 4, 1);
  fill_char(kBg1Chars, 5, 4, 2);
  fill_char(kBg1Chars, 20, 4, 3);
  fill_char(kBg1Chars, 21, 4, 4);
  // A 16x16 tile n is made of characters n and n + 1 above n + 16 and n + 17, here 4, 5, 20 and
  // 21.
  bg1_tile(0, 0, 4);
  bg1_tile(1, 0, 4 | 0x4000);  // horizontally flipped
  draw_line(1);
  draw_line(9);
  EXPECT_EQ(px(1, 0), host(10, 4, 20));
  EXPECT_EQ(px(1, 8), host(31, 0, 0));
  EXPECT_EQ(px(9, 0), host(0, 31, 0));
  EXPECT_EQ(px(9, 15), host(0, 0, 31));
  EXPECT_EQ(px(1, 16), host(31, 0, 0));  // flipped: character 5 first
  EXPECT_EQ(px(1, 24), host(10, 4, 20));
}

TEST_F(RenderTest, MixedTileSplitsAtTheNativeEdge) {
  // The stand-in shadow's viewport is [0, 256).
  fill_char(kBg1Chars, 1, 4, 2);
  fill_char(kBg1Chars, 2, 4, 3);
  uint16_t* line = ppu->lines[kPpuLineMain];
  std::fill(line, line + kPpuLineEntries, kLineClear);
  // The tile starts at x -3, so it covers x -3 to 4. Adding kPpuLineOrigin to x lets the line
  // buffer hold the negative positions.
  PpuDrawMixed4bppTile(ppu, line, 0, 0, -3, 0, 8, 1, 2, kDepthBg1High, kDepthBg1Low, 1);
  EXPECT_EQ(line[-3 + kPpuLineOrigin], kDepthBg1Low + 3);  // shadow tile left of the edge
  EXPECT_EQ(line[-1 + kPpuLineOrigin], kDepthBg1Low + 3);
  EXPECT_EQ(line[0 + kPpuLineOrigin], kDepthBg1Low + 2);  // live tile right of it
  EXPECT_EQ(line[4 + kPpuLineOrigin], kDepthBg1Low + 2);
  EXPECT_EQ(line[5 + kPpuLineOrigin], kLineClear);
}

TEST_F(RenderTest, Mode2CaptureRecordsBg1) {
  fill_char(kBg1Chars, 1, 4, 5);
  bg1_tile(0, 0, 1 | (3 << 10));
  PpuSetMode2LayerCapture(ppu, 0);
  draw_line(1);
  const uint8_t* cap = PpuGetMode2LayerCapture(ppu);
  ASSERT_NE(cap, nullptr);
  // An entry is palette * 16 + pixel value, here 3 * 16 + 5 = 53, and a transparent pixel is 0.
  // The palette row read below holds the first part alone, 48.
  EXPECT_EQ(cap[0], 3 * 16 + 5);
  EXPECT_EQ(cap[8], 0);
  EXPECT_EQ(PpuGetMode2Bg1Palette(ppu)[7], 3 * 16);
}

TEST_F(RenderTest, OverlayCaptureCopiesAndCleansTheLayer) {
  fill_char(kBg1Chars, 1, 4, 2);
  for (int c = 0; c < 32; ++c) bg1_tile(c, 0, 1);
  std::vector<uint32_t> surface(256 * 224, 0x12345678u);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 0, surface.data(), 1024));
  // The rectangle is x, y, width and height, so it covers columns 10 to 29. The surface row starts
  // as $12345678, so the zeros at 9 and 30 show that the rest of the row is cleared.
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 0, 10, 0, 20, 5, 1));
  draw_line(1);
  EXPECT_EQ(surface[9], 0u);
  EXPECT_EQ(surface[10], 0xFF000000u | host(31, 0, 0));
  EXPECT_EQ(surface[29], 0xFF000000u | host(31, 0, 0));
  EXPECT_EQ(surface[30], 0u);
  EXPECT_EQ(px(1, 9), host(31, 0, 0));
  EXPECT_EQ(px(1, 10), backdrop());  // removed from the picture inside the rectangle
  EXPECT_EQ(px(1, 30), host(31, 0, 0));
}

}  // namespace
