#include "ppu/tests/ppu_fixture.h"

namespace {

using ppu_test::PpuTest;

// Sprites at character base 0 (OBSEL size code 0: 8 and 16 pixels); every
// sprite off screen (Y = $F0) unless placed.
class SpriteTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    mode1_with_hidden_sprites();
    w(0x2C, 0x10);
    fill_char(0, 1, 4, 1);
    fill_char(0, 2, 4, 2);
    fill_char(0, 3, 4, 3);
    fill_char(0, 4, 4, 4);
    ppu->mem.cgram[0] = bgr(1, 1, 1);
    for (int p = 0; p < 8; ++p) {
      for (int i = 1; i < 16; ++i) ppu->mem.cgram[128 + p * 16 + i] = bgr(i, p, 31);
    }
  }
  uint16_t sprite_entry(int x) const { return ppu->lines[kPpuLineSprites][x + kPpuLineOrigin]; }
  void evaluate(int y) {
    ppu_runLine(ppu, 0);
    std::fill(ppu->lines[kPpuLineSprites], ppu->lines[kPpuLineSprites] + kPpuLineEntries, kLineClear);
    ppu_evaluateSprites(ppu, y);
  }
};

TEST_F(SpriteTest, SpriteLimitSetsRangeOver) {
  for (int n = 0; n < 32; ++n) set_sprite(n, 16, 9, 1, 0);
  set_sprite(32, 100, 9, 2, 0);
  evaluate(10);
  EXPECT_EQ(ppu->range_over, 1);
  EXPECT_EQ(ppu->time_over, 0);
  EXPECT_EQ(sprite_entry(100), kLineClear);  // the 33rd in evaluation order is dropped
  EXPECT_NE(sprite_entry(16), kLineClear);
  EXPECT_EQ(ppu_read(ppu, 0x3E) & 0x40, 0x40);

  ppu->render_flags = 17 | kPpuRenderNoSpriteLimits;
  evaluate(10);
  EXPECT_EQ(ppu->range_over, 0);
  EXPECT_EQ(sprite_entry(100) & 0xFF, 128 + 2);
}

TEST_F(SpriteTest, LimitsGrowWithMargins) {
  PpuSetExtraSpace(ppu, 43);
  for (int n = 0; n < 42; ++n) set_sprite(n, 16, 9, 1, 0);
  set_sprite(42, 100, 9, 2, 0);
  set_sprite(43, 200, 9, 3, 0);
  evaluate(10);
  EXPECT_EQ(ppu->range_over, 1);  // limit 32 + (43 + 43 + 7) / 8 = 43
  EXPECT_NE(sprite_entry(100), kLineClear);
  EXPECT_EQ(sprite_entry(200), kLineClear);

  ppu->render_flags = 1;  // without bit 4 the console's 32 hold
  evaluate(10);
  EXPECT_EQ(sprite_entry(100), kLineClear);

  // Columns: 45 at margin 43, 34 without.
  ppu->render_flags = 17;
  hide_sprites();
  for (int n = 0; n < 22; ++n) set_sprite(n, 8 * n, 9, 1, 0, true);  // 16 pixels: 44 columns
  set_sprite(22, 180, 9, 2, 0);
  evaluate(10);
  EXPECT_EQ(ppu->time_over, 0);
  set_sprite(23, 190, 9, 3, 0);
  evaluate(10);
  EXPECT_EQ(ppu->time_over, 1);
  ppu->render_flags = 1;
  ppu->time_over = 0;
  hide_sprites(17, 24);
  evaluate(10);  // 17 sprites of 2 columns: 34
  EXPECT_EQ(ppu->time_over, 0);
  set_sprite(17, 180, 9, 2, 0);
  evaluate(10);
  EXPECT_EQ(ppu->time_over, 1);
}

TEST_F(SpriteTest, XBit8SpritesStayInTheRightMarginOnlyBelowItsEdge) {
  PpuSetExtraSpace(ppu, 43);
  set_sprite(0, 300, 9, 1, 0);
  evaluate(10);
  for (int x = -96; x < 352; ++x) ASSERT_EQ(sprite_entry(x), kLineClear) << x;
  set_sprite(0, 270, 9, 1, 0);
  draw_line(10);
  EXPECT_EQ(sprite_entry(270) & 0xFF, 128 + 1);
  EXPECT_EQ(px(10, col(270)), host(1, 0, 31));
  EXPECT_EQ(px(10, col(277)), host(1, 0, 31));
  EXPECT_EQ(px(10, col(278)), host(1, 1, 1));

  // Right hints send an unhinted X-bit-8 sprite back to the left wrap.
  uint8_t hints[16] = {};
  PpuWsSetOamRightHints(ppu, hints);
  evaluate(10);
  EXPECT_EQ(sprite_entry(270), kLineClear);
  hints[0] = 1;
  PpuWsSetOamRightHints(ppu, hints);
  evaluate(10);
  EXPECT_NE(sprite_entry(270), kLineClear);

  // Without margins the same sprite wraps to x = 270 - 512.
  PpuSetExtraSpace(ppu, 0);
  PpuWsSetOamRightHints(ppu, nullptr);
  set_sprite(0, 0x1FC, 9, 1, 0);  // X = -4
  evaluate(10);
  EXPECT_NE(sprite_entry(0), kLineClear);
  EXPECT_NE(sprite_entry(3), kLineClear);
  EXPECT_EQ(sprite_entry(4), kLineClear);
}

TEST_F(SpriteTest, PriorityRotationChoosesTheFirstSprite) {
  set_sprite(0, 50, 9, 1, 0);
  set_sprite(8, 50, 9, 2, 0);
  evaluate(10);
  EXPECT_EQ(sprite_entry(50) & 0xFF, 128 + 1);  // sprite 0 found first, on top
  w(0x02, 0x10);
  w(0x03, 0x80);
  evaluate(10);
  EXPECT_EQ(sprite_entry(50) & 0xFF, 128 + 2);
}

TEST_F(SpriteTest, VerticalWrapAndRows) {
  // A 16x16 sprite whose row r has colour 1 + r % 15.
  auto colour_of_row = [](int row) { return 128 + 1 + row % 15; };
  for (int row = 0; row < 16; ++row) {
    for (int c = 0; c < 2; ++c) {
      const int chr = 0x20 + 0x10 * (row >> 3) + c;
      for (int k = 0; k < 8; ++k) set_char_pixel(0, chr, 4, row & 7, k, 1 + row % 15);
    }
  }
  set_sprite(0, 40, 0, 0x20, 0, true);
  evaluate(1);
  EXPECT_EQ(sprite_entry(40) & 0xFF, colour_of_row(0));  // Y = 0 covers lines 1-16
  evaluate(16);
  EXPECT_EQ(sprite_entry(40) & 0xFF, colour_of_row(15));
  evaluate(17);
  EXPECT_EQ(sprite_entry(40), kLineClear);
  set_sprite(0, 40, 0xF8, 0x20, 0, true);
  evaluate(1);
  EXPECT_EQ(sprite_entry(40) & 0xFF, colour_of_row(8));  // rows 8-15 on lines 1-8
  evaluate(8);
  EXPECT_EQ(sprite_entry(40) & 0xFF, colour_of_row(15));
  evaluate(9);
  EXPECT_EQ(sprite_entry(40), kLineClear);
  set_sprite(0, 40, 0, 0x20, 0x80, true);  // vertical flip
  evaluate(1);
  EXPECT_EQ(sprite_entry(40) & 0xFF, colour_of_row(15));
}

TEST_F(SpriteTest, HorizontalFlipOfALargeSprite) {
  w(0x01, 0x20);  // sizes 8 and 32... OBSEL code 1: (8, 32)
  fill_char(0, 0x40, 4, 1);
  fill_char(0, 0x41, 4, 2);
  fill_char(0, 0x42, 4, 3);
  fill_char(0, 0x43, 4, 4);
  set_sprite(0, 64, 9, 0x40, 0x40, true);
  evaluate(10);
  EXPECT_EQ(sprite_entry(64) & 0xFF, 128 + 4);
  EXPECT_EQ(sprite_entry(72) & 0xFF, 128 + 3);
  EXPECT_EQ(sprite_entry(80) & 0xFF, 128 + 2);
  EXPECT_EQ(sprite_entry(88) & 0xFF, 128 + 1);
}

// The second character table (name bit 8 of a sprite) lies 4,096 words past
// the first, plus 4,096 words per step of OBSEL's name select (bits 3-4).
TEST_F(SpriteTest, NameSelectPlacesTheSecondCharacterTable) {
  fill_char(0, 5, 4, 9);  // character 5 of the first table
  for (int select = 0; select < 4; ++select) fill_char(4096u * (select + 1), 5, 4, select + 1);
  for (int select = 0; select < 4; ++select) {
    SCOPED_TRACE(select);
    w(0x01, static_cast<uint8_t>(select << 3));
    set_sprite(0, 40, 9, 5, 0x01);  // name bit 8 set
    set_sprite(1, 80, 9, 5, 0x00);
    evaluate(10);
    EXPECT_EQ(sprite_entry(40) & 0xFF, 128 + select + 1);
    EXPECT_EQ(sprite_entry(80) & 0xFF, 128 + 9);
  }
  // The base (OBSEL bits 0-1) moves both tables by 8,192 words.
  fill_char(8192, 5, 4, 7);
  fill_char(8192 + 4096, 5, 4, 8);
  w(0x01, 0x01);
  evaluate(10);
  EXPECT_EQ(sprite_entry(40) & 0xFF, 128 + 8);
  EXPECT_EQ(sprite_entry(80) & 0xFF, 128 + 7);
}

// Sprites of the overlay's OAM range are copied into the overlay's capture
// line inside its rectangle; a "clean" capture also keeps them out of the
// sprite line there (they are drawn by the overlay alone). Other sprites, and
// the parts outside the rectangle, go to the sprite line only.
TEST_F(SpriteTest, OverlayCopiesItsSpritesAndACleanCaptureTakesThemOut) {
  std::vector<uint32_t> surface(448 * 224, 0);
  for (const int clean : {0, 1}) {
    SCOPED_TRACE(clean);
    ASSERT_TRUE(PpuBindOverlaySurface(ppu, 4, surface.data(), 448 * 4));
    ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 20, 5, 40, 20, clean));  // x 20-59, lines 6-25
    ASSERT_TRUE(PpuSetOverlayOamRange(ppu, 0, 2));                    // sprites 0 and 1
    set_sprite(0, 16, 9, 1, 0);  // pixels 16-23: half inside the rectangle
    set_sprite(1, 56, 9, 2, 0);  // pixels 56-63: up to the rectangle's right end
    set_sprite(2, 30, 9, 3, 0);  // inside, but not in the OAM range
    uint16_t* capture = ppu->lines[kPpuLineCapture0 + 4];
    std::fill(capture, capture + kPpuLineEntries, kLineClear);
    evaluate(10);
    auto overlay_entry = [&](int x) { return capture[x + kPpuLineOrigin]; };
    EXPECT_EQ(overlay_entry(18), kLineClear);  // outside the rectangle
    EXPECT_EQ(overlay_entry(20) & 0xFF, 128 + 1);
    EXPECT_EQ(overlay_entry(59) & 0xFF, 128 + 2);
    EXPECT_EQ(overlay_entry(60), kLineClear);  // past the rectangle
    EXPECT_EQ(overlay_entry(30), kLineClear);  // not in the range
    EXPECT_EQ(sprite_entry(18) & 0xFF, 128 + 1);
    EXPECT_EQ(sprite_entry(30) & 0xFF, 128 + 3);
    EXPECT_EQ(sprite_entry(60) & 0xFF, 128 + 2);
    if (clean) {
      EXPECT_EQ(sprite_entry(20), kLineClear);
      EXPECT_EQ(sprite_entry(59), kLineClear);
    } else {
      EXPECT_EQ(sprite_entry(20) & 0xFF, 128 + 1);
      EXPECT_EQ(sprite_entry(59) & 0xFF, 128 + 2);
    }
    // Outside the capture's lines nothing is copied.
    std::fill(capture, capture + kPpuLineEntries, kLineClear);
    set_sprite(1, 50, 29, 2, 0);
    evaluate(30);
    EXPECT_EQ(overlay_entry(50), kLineClear);
    EXPECT_EQ(sprite_entry(50) & 0xFF, 128 + 2);
  }
}

// A large sprite whose rows run past the end of its character table wraps to
// the table's start (256 characters), not into the next table.
TEST_F(SpriteTest, LargeSpritesWrapWithinTheirCharacterTable) {
  w(0x01, 0x20);  // sizes 8 and 32
  fill_char(0, 0x10, 4, 5);     // character $10 of the first table
  fill_char(0, 0x110, 4, 6);    // what a character number of $110 would read
  fill_char(0, 0xF0, 4, 7);
  set_sprite(0, 40, 9, 0xF0, 0, true);  // rows 0-7 use $F0-$F3, rows 16-23 would use $110-$113
  evaluate(10);
  EXPECT_EQ(sprite_entry(40) & 0xFF, 128 + 7);
  evaluate(10 + 16);
  EXPECT_EQ(sprite_entry(40) & 0xFF, 128 + 5);
}

// Each OBSEL size code gives a small and a large size; a sprite covers that
// many lines from the one after its Y (and half as many, by its interlaced
// rows, only with the sprite interlace bit of SETINI).
TEST_F(SpriteTest, SizesCoverTheirLinesAndInterlaceHalvesThem) {
  const int sizes[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
  for (int code = 0; code < 8; ++code) {
    w(0x01, static_cast<uint8_t>(code << 5));
    for (const bool large : {false, true}) {
      const int size = sizes[code][large ? 1 : 0];
      for (int tile = 0; tile < 256; ++tile) fill_char(0, tile, 4, 1);
      set_sprite(0, 40, 20, 0, 0, large);
      for (const uint8_t setini : {0x00, 0x01, 0x02}) {
        w(0x33, setini);
        const int lines = setini == 0x02 ? size / 2 : size;
        SCOPED_TRACE(testing::Message() << "code " << code << (large ? " large" : " small") << " SETINI " << int{setini});
        evaluate(21);
        EXPECT_NE(sprite_entry(40), kLineClear);
        evaluate(20 + lines);
        EXPECT_NE(sprite_entry(40), kLineClear);
        EXPECT_NE(sprite_entry(40 + size - 1), kLineClear);
        EXPECT_EQ(sprite_entry(40 + size), kLineClear);
        evaluate(21 + lines);
        EXPECT_EQ(sprite_entry(40), kLineClear);
      }
      w(0x33, 0x00);
    }
  }
}

TEST_F(SpriteTest, EntryCarriesSourceAndDepth) {
  set_sprite(0, 10, 9, 1, (3 << 4) | (5 << 1));  // priority 3, palette 5
  set_sprite(1, 30, 9, 1, (1 << 4) | (2 << 1));  // priority 1, palette 2
  evaluate(10);
  EXPECT_EQ(sprite_entry(10), 0xE000 | 0x0400 | (128 + 5 * 16 + 1));
  EXPECT_EQ(sprite_entry(30), 0x6000 | 0x0600 | (128 + 2 * 16 + 1));
}

TEST_F(SpriteTest, PresentationBiasMovesSpritesLeft) {
  PpuSetWidescreenPresentationXBias(ppu, 10);
  set_sprite(0, 50, 9, 1, 0);
  evaluate(10);
  EXPECT_NE(sprite_entry(40), kLineClear);
  EXPECT_EQ(sprite_entry(48), kLineClear);
}

TEST_F(SpriteTest, HudSpritesArePushedToTheEdges) {
  PpuSetExtraSpace(ppu, 43);
  PpuSetWidescreenHudSplit(ppu, 40, 64, 192);
  PpuSetWsHudOamShift(ppu, 2);
  set_sprite(0, 10, 9, 1, 0);   // left group
  set_sprite(1, 200, 9, 2, 0);  // right group
  set_sprite(2, 20, 9, 3, 0);   // not in the shift range
  evaluate(10);
  EXPECT_NE(sprite_entry(10 - 43), kLineClear);
  EXPECT_NE(sprite_entry(200 + 43), kLineClear);
  EXPECT_NE(sprite_entry(20), kLineClear);
  EXPECT_EQ(sprite_entry(10) & 0xFF, 0);
}

// The HUD shown over the whole width: its sprites are pushed out by the whole
// margin (beyond the margins the level uses on this line), and on the HUD's
// lines the sprites are drawn over the whole width so that they show there.
TEST_F(SpriteTest, HudLinesDrawSpritesOverTheWholeWidth) {
  PpuSetExtraSpaceCentered(ppu, 43);
  PpuSetExtraSideSpace(ppu, 10, 10, 0);  // the level uses 10 pixels on each side
  PpuSetWidescreenHudSplit(ppu, 40, 64, 192);
  PpuSetWidescreenHudAlwaysVisible(ppu, true);
  PpuSetWsHudOamShift(ppu, 2);
  set_sprite(0, 0, 9, 1, 0);     // left group: pushed to 0 - 43, the first column
  set_sprite(1, 248, 9, 2, 0);   // right group: pushed to 248 + 43, ending at the last column
  set_sprite(2, 100, 59, 3, 0);  // below the HUD band
  uint16_t* main = ppu->lines[kPpuLineMain];
  auto drawn = [&](int y) {
    evaluate(y);
    std::fill(main, main + kPpuLineEntries, kLineClear);
    PpuDrawSprites(ppu, y, 0, 1);
  };
  drawn(10);
  EXPECT_EQ(main[-43 + kPpuLineOrigin] & 0xFF, 128 + 1);
  EXPECT_EQ(main[-33 + kPpuLineOrigin] & 0xFF, kLineClear & 0xFF);
  EXPECT_EQ(main[298 + kPpuLineOrigin] & 0xFF, 128 + 2);
  // Without the HUD over the whole width the sprites stay within the margins
  // the level uses (the band line is odd here: only bit 7 of the split byte
  // says "whole width").
  PpuSetWidescreenHudAlwaysVisible(ppu, false);
  PpuSetWidescreenHudSplit(ppu, 41, 64, 192);
  set_sprite(3, 0x1EC, 9, 4, 0);  // x = -20, a HUD sprite outside both groups
  PpuSetWsHudOamShift(ppu, 4);
  drawn(10);
  EXPECT_EQ(main[-43 + kPpuLineOrigin], kLineClear);
  EXPECT_EQ(sprite_entry(-20), kLineClear);  // cut at the level's 10 pixels
  set_sprite(3, 0, 0xF0, 0, 0);
  PpuSetWsHudOamShift(ppu, 2);
  PpuSetWidescreenHudSplit(ppu, 40, 64, 192);
  // Below the band the line's own margins hold.
  PpuSetWidescreenHudAlwaysVisible(ppu, true);
  set_sprite(2, 0x1DF, 59, 3, 0);  // x = -33, not a HUD sprite
  drawn(60);
  EXPECT_EQ(sprite_entry(-33), kLineClear);
  EXPECT_EQ(main[-33 + kPpuLineOrigin], kLineClear);
  // On a HUD line, a sprite outside the shift ranges keeps the level's
  // margins; one inside them takes the whole width even where the push does
  // not move it (x = -20, left of the screen: neither group).
  set_sprite(2, 0x1DF, 9, 3, 0);  // x = -33, not a HUD sprite
  set_sprite(1, 0x1EC, 9, 2, 0);  // x = -20, HUD sprite 1, not moved
  drawn(10);
  EXPECT_EQ(sprite_entry(-33), kLineClear);
  EXPECT_EQ(sprite_entry(-20) & 0xFF, 128 + 2);
  EXPECT_EQ(main[-20 + kPpuLineOrigin] & 0xFF, 128 + 2);
}

TEST_F(SpriteTest, SpriteWindowMasksTheCopy) {
  set_sprite(0, 10, 9, 1, 0);
  w(0x25, 0x02);  // sprites: window 1
  w(0x26, 12);
  w(0x27, 13);
  w(0x2E, 0x10);
  draw_line(10);
  EXPECT_EQ(px(10, 11), host(1, 0, 31));
  EXPECT_EQ(px(10, 12), host(1, 1, 1));
  EXPECT_EQ(px(10, 14), host(1, 0, 31));
}

}  // namespace
