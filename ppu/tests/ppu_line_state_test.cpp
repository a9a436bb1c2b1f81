// What the line renderer keeps from line to line and frame to frame (the
// host colours of CGRAM, the sprites-by-line table, the part of the sprite
// line that needs clearing) follows every change of what it was made from:
// register writes between lines, as the HDMA replay makes them, and direct
// changes of the memories between frames. And the line driver hands a line
// to the per-pixel path only when that path has a host row to write.
#include <vector>

#include "ppu/tests/ppu_fixture.h"

namespace {

using ppu_test::PpuTest;

constexpr uint32_t kBg1Chars = 0x1000;  // BG12NBA = $01

// Mode 1, BG1 (tilemap at $0400, characters at $1000) and sprites (base 0,
// 8/16 pixels) on the main screen; every sprite hidden below the picture.
// Sprites are drawn with priority 3 (attribute $30), in front of BG1.
class LineStateTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    mode1_with_hidden_sprites();
    w(0x07, 0x04);
    w(0x0B, 0x01);
    w(0x2C, 0x11);
    fill_char(kBg1Chars, 1, 4, 1);
    // Sprite characters 2, 3, $12 and $13 (one 16 x 16 sprite): colour 2.
    for (int chr : {0x02, 0x03, 0x12, 0x13}) fill_char(0, chr, 4, 2);
    for (int i = 0; i < 32 * 32; ++i) ppu->mem.vram[0x400 + i] = 1;
    ppu->mem.cgram[1] = bgr(20, 0, 0);
    ppu->mem.cgram[128 + 2] = bgr(0, 0, 25);
  }
  // A CGRAM colour written through the ports, as the game or an HDMA
  // channel writes it.
  void write_colour(uint8_t index, uint16_t colour) {
    w(0x21, index);
    w(0x22, static_cast<uint8_t>(colour));
    w(0x22, static_cast<uint8_t>(colour >> 8));
  }
  // One OAM entry written through the ports (low table only).
  void write_sprite(uint8_t n, uint8_t x, uint8_t y, uint8_t tile, uint8_t attr) {
    w(0x02, n * 2 & 0xFF);
    w(0x03, static_cast<uint8_t>((n * 2) >> 8));
    for (uint8_t b : {x, y, tile, attr}) w(0x04, b);
  }
  // Draws a frame, calling between(y) after each line y.
  template <typename Between>
  void frame_with(Between between) {
    for (int y = 0; y <= 224; ++y) {
      ppu_runLine(ppu, y);
      between(y);
    }
  }
};

TEST_F(LineStateTest, ColoursFollowCgramAndBrightnessBetweenLines) {
  frame_with([this](int y) {
    if (y == 10) write_colour(1, bgr(0, 31, 0));
    if (y == 20) w(0x00, 0x07);
    if (y == 30) ppu->mem.cgram[1] = bgr(3, 4, 5);  // a direct change counts too
  });
  EXPECT_EQ(px(10, 5), host(20, 0, 0));
  EXPECT_EQ(px(11, 5), host(0, 31, 0));
  EXPECT_EQ(px(20, 5), host(0, 31, 0));
  EXPECT_EQ(px(21, 5), static_cast<uint32_t>(255 * 7 / 15) << 8);
  auto dim = [](int c) { return static_cast<uint32_t>(((c << 3) | (c >> 2)) * 7 / 15); };
  EXPECT_EQ(px(31, 5), dim(3) << 16 | dim(4) << 8 | dim(5));

  // The next frame starts from what the memories hold, brightness 7 included.
  ppu->mem.cgram[1] = bgr(31, 31, 0);
  w(0x00, 0x0F);
  draw_frame();
  EXPECT_EQ(px(1, 5), host(31, 31, 0));
  EXPECT_EQ(px(224, 5), host(31, 31, 0));
}

TEST_F(LineStateTest, ColourMathFollowsCgramBetweenLines) {
  // BG1 minus the fixed colour, and the sub screen's BG1 added at half.
  w(0x2D, 0x01);
  w(0x32, 0x25);  // fixed red 5
  w(0x31, 0x81);
  frame_with([this](int y) {
    if (y == 5) write_colour(1, bgr(9, 9, 9));
    if (y == 15) {
      w(0x30, 0x02);
      w(0x31, 0x41);
    }
  });
  EXPECT_EQ(px(5, 0), host(15, 0, 0));
  EXPECT_EQ(px(6, 0), host(4, 9, 9));
  EXPECT_EQ(px(16, 0), host(9, 9, 9));  // (9 + 9) / 2
}

TEST_F(LineStateTest, SpritesFollowOamWritesBetweenLines) {
  // Sprite 3 (8 x 8) at x 40, lines 21-28; moved to x 100 after line 22,
  // made 16 x 16 after line 24 (its size bit through the high table).
  write_sprite(3, 40, 20, 2, 0x30);
  frame_with([this](int y) {
    if (y == 22) write_sprite(3, 100, 20, 2, 0x30);
    if (y == 24) {
      w(0x02, 0x00);
      w(0x03, 0x01);  // high table
      w(0x04, 0x80);  // byte 0, bit 7: sprite 3's size bit
    }
  });
  EXPECT_EQ(px(20, 40), host(20, 0, 0));
  EXPECT_EQ(px(21, 40), host(0, 0, 25));
  EXPECT_EQ(px(22, 40), host(0, 0, 25));
  EXPECT_EQ(px(23, 40), host(20, 0, 0));
  EXPECT_EQ(px(23, 100), host(0, 0, 25));
  EXPECT_EQ(px(23, 108), host(20, 0, 0));
  EXPECT_EQ(px(25, 108), host(0, 0, 25));  // 16 pixels wide from line 25
  EXPECT_EQ(px(36, 100), host(0, 0, 25));  // and 16 lines tall: lines 21-36
  EXPECT_EQ(px(37, 100), host(20, 0, 0));

  // A sprite placed straight into OAM between frames shows in the next one.
  set_sprite(4, 200, 50, 2, 0x30);
  draw_frame();
  EXPECT_EQ(px(51, 200), host(0, 0, 25));
  EXPECT_EQ(px(50, 200), host(20, 0, 0));
}

TEST_F(LineStateTest, SpriteRowsFollowTheInterlaceSetting) {
  // Sprite interlace switched on after line 40: the 8-pixel sprite at Y 10
  // covers 8 lines, the one at Y 60 only 4.
  write_sprite(0, 60, 10, 2, 0x30);
  write_sprite(1, 60, 60, 2, 0x30);
  frame_with([this](int y) {
    if (y == 40) w(0x33, 0x02);
  });
  EXPECT_EQ(px(18, 60), host(0, 0, 25));
  EXPECT_EQ(px(19, 60), host(20, 0, 0));
  EXPECT_EQ(px(64, 60), host(0, 0, 25));
  EXPECT_EQ(px(65, 60), host(20, 0, 0));
  // And back: 8 lines again in a frame that switches it off first.
  frame_with([this](int y) {
    if (y == 40) w(0x33, 0x00);
  });
  EXPECT_EQ(px(68, 60), host(0, 0, 25));
  EXPECT_EQ(px(69, 60), host(20, 0, 0));
}

TEST_F(LineStateTest, SpriteLineIsClearAfterEveryLine) {
  // Sprites at both ends of the widened line on lines 1-8 only.
  PpuSetExtraSpace(ppu, 43);
  set_sprite(0, 0x1D5, 0, 2, 0x30);  // x = -43
  set_sprite(1, 290, 0, 2, 0x30);    // in the right margin
  draw_frame();
  const uint16_t* sprites = ppu->lines[kPpuLineSprites];
  for (int i = 0; i < kPpuLineEntries; ++i) ASSERT_EQ(sprites[i], kLineClear) << i;
  EXPECT_EQ(px(8, col(-43)), host(0, 0, 25));
  EXPECT_EQ(px(8, col(297)), host(0, 0, 25));
  EXPECT_EQ(px(9, col(-43)), host(20, 0, 0));
  EXPECT_EQ(px(9, col(297)), host(20, 0, 0));

  // A line enhancer may write any line buffer; the next line still starts
  // clear (sprite 2 on lines 31-38 makes that line copy the sprite line).
  set_sprite(2, 150, 30, 2, 0x30);
  PpuSetWidescreenLineEnhancer(
      ppu,
      [](Ppu* p, int y, int, void*) {
        if (y == 30) p->lines[kPpuLineSprites][kPpuLineOrigin + 7] = 0xE000 | 0x600 | 130;
      },
      nullptr);
  draw_frame();
  EXPECT_EQ(px(31, col(150)), host(0, 0, 25));
  EXPECT_EQ(px(31, col(7)), host(20, 0, 0));
}

TEST_F(LineStateTest, PerPixelPathWithoutTargetKeepsItsState) {
  // Mode 7 with sprites over the sprite limit: the per-pixel path's line
  // origin and the sprite flags are the same with and without a host row.
  w(0x05, 0x07);
  w(0x1B, 0x00);
  w(0x1B, 0x01);
  w(0x1F, 0x40);
  w(0x1F, 0x00);
  for (int n = 0; n < 40; ++n) set_sprite(n, 4 * n, 100, 2, 0x30);
  PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, 16);
  draw_frame();
  const int32_t origin_x = ppu->mode7_origin_x, origin_y = ppu->mode7_origin_y;
  const uint8_t range_over = ppu->range_over;
  ASSERT_EQ(range_over, 1);
  std::fill(frame.begin(), frame.end(), 0xDEADBEEFu);
  PpuBeginDrawing(ppu, nullptr, kPitchPixels * 4, 16);
  ppu->mode7_origin_x = ppu->mode7_origin_y = 12345;
  draw_frame();
  EXPECT_EQ(ppu->mode7_origin_x, origin_x);
  EXPECT_EQ(ppu->mode7_origin_y, origin_y);
  EXPECT_EQ(ppu->range_over, range_over);
  for (uint32_t p : frame) ASSERT_EQ(p, 0xDEADBEEFu);
}

TEST_F(LineStateTest, WidenedPathWithoutTargetStillFillsOverlays) {
  PpuSetExtraSpace(ppu, 43);
  std::vector<uint32_t> overlay(342 * 224, 0);
  PpuBindOverlaySurface(ppu, 0, overlay.data(), 342 * 4);
  PpuSetOverlayCapture(ppu, 0, -20, 0, 100, 50, 0);
  draw_frame();
  const std::vector<uint32_t> with_target = overlay;
  std::fill(overlay.begin(), overlay.end(), 0x55u);
  PpuBeginDrawing(ppu, nullptr, kPitchPixels * 4, 17);
  draw_frame();
  EXPECT_EQ(overlay, with_target);
  EXPECT_EQ(with_target[static_cast<size_t>(9) * 342 + 43], 0xFF000000u | host(20, 0, 0));
}

}  // namespace
