/*
 * Draws single lines of small hand-made scenes and compares host pixels with colours worked out
 * beforehand; the two window tests draw nothing and ask ppu_window_contains directly. Each test
 * starts at full brightness with a dark grey backdrop and hidden sprites, so a scene sets up only
 * what it must show. Layer order and colour math go through expect_both_paths, while the direct
 * colour, mode 0 and blanking tests bind the frame with flags 16 alone. Registers and memories
 * must be in place before the line is drawn.
 */
#include "ppu/tests/ppu_fixture.h"

namespace {

using ppu_test::PpuTest;

class LegacyTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    w(0x00, 0x0F);
    // Not black, so that an empty pixel (0x080808) differs from forced blank, which draws 0.
    ppu->mem.cgram[0] = bgr(1, 1, 1);
    hide_sprites();
  }
  // Draws line 1 with both paths; each must show the expected pixel at x.
  void expect_both_paths(int x, uint32_t expected) {
    // Binding the frame again is what selects the path; flags 16 stay in force after the loop.
    for (uint32_t flags : {17u, 16u}) {
      PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, flags);
      draw_line(1);
      EXPECT_EQ(px(1, col(x)), expected) << "render flags " << flags;
    }
  }
};

TEST_F(LegacyTest, Bg3PriorityBitPutsBg3InFrontOfEverySprite) {
  w(0x09, 0x08);  // BG3 map at $0800
  w(0x0C, 0x03);  // BG3 characters at $3000
  fill_char(0x3000, 1, 2, 3);
  ppu->mem.vram[0x800] = 0x2001;  // priority 1
  ppu->mem.cgram[3] = bgr(0, 20, 0);
  fill_char(0, 1, 4, 1);
  set_sprite(0, 0, 0, 1, 3 << 4);  // priority 3
  // Sprite colours start at 128, so palette 0 with pixel value 1 reads entry 129.
  ppu->mem.cgram[129] = bgr(20, 0, 0);
  w(0x2C, 0x14);
  w(0x05, 0x09);
  expect_both_paths(0, host(0, 20, 0));
  w(0x05, 0x01);
  expect_both_paths(0, host(20, 0, 0));
}

TEST_F(LegacyTest, Mode7LayerSitsBetweenSpritePriorities1And0) {
  w(0x05, 0x07);
  w16(0x1B, 0x0100);
  w16(0x1E, 0x0100);
  for (int i = 0; i < 64; ++i) ppu->mem.vram[i] = 0x0500;  // character 0: colour 5 everywhere
  ppu->mem.cgram[5] = bgr(0, 0, 25);
  // Must come after the loop, which writes words 0-63 and would wipe this sprite character (words
  // 16-31). The mode 7 pixel checked at x 0 comes from the words below 16.
  fill_char(0, 1, 4, 1);
  ppu->mem.cgram[129] = bgr(20, 0, 0);
  w(0x2C, 0x11);
  set_sprite(0, 0, 0, 1, 1 << 4);
  expect_both_paths(0, host(20, 0, 0));
  set_sprite(0, 0, 0, 1, 0);
  expect_both_paths(0, host(0, 0, 25));
}

TEST_F(LegacyTest, BackdropSubPixelAddsTheFixedColourWithoutHalving) {
  w(0x08, 0x04);
  w(0x0B, 0x20);
  w(0x05, 0x01);
  fill_char(0x2000, 1, 4, 1);
  ppu->mem.vram[0x400] = 1;
  ppu->mem.cgram[1] = bgr(10, 10, 10);
  ppu->regs.coldata = bgr(3, 4, 5);
  w(0x2C, 0x02);
  w(0x2D, 0x01);  // sub screen: BG1, empty
  w(0x30, 0x02);
  // Adds to BG2 with the half bit set: 10 + 3, 10 + 4 and 10 + 5 stay 13, 14 and 15, where halving
  // would give 6, 7 and 7.
  w(0x31, 0x42);
  expect_both_paths(0, host(13, 14, 15));
}

TEST_F(LegacyTest, WindowCombineLogic) {
  w(0x23, 0x0A);  // BG1: both windows enabled, not inverted
  w(0x26, 10);
  w(0x27, 20);
  w(0x28, 15);
  w(0x29, 30);
  struct Case {
    uint8_t logic;
    int in_both, in_one, in_none;
  };
  const Case cases[] = {{0, 1, 1, 0}, {1, 1, 0, 0}, {2, 0, 1, 0}, {3, 1, 0, 1}};
  for (const Case& c : cases) {
    w(0x2A, c.logic);
    EXPECT_EQ(ppu_window_contains(ppu, 0, 17), c.in_both) << int(c.logic);
    EXPECT_EQ(ppu_window_contains(ppu, 0, 12), c.in_one) << int(c.logic);
    EXPECT_EQ(ppu_window_contains(ppu, 0, 40), c.in_none) << int(c.logic);
  }
  // $2A still holds 3 (XNOR) from the loop. With one window enabled it must not count: a disabled
  // window taken as empty would turn x 15 into 1.
  w(0x23, 0x03);  // only window 1, inverted
  EXPECT_EQ(ppu_window_contains(ppu, 0, 15), 0);
  EXPECT_EQ(ppu_window_contains(ppu, 0, 5), 1);
  w(0x25, 0x80);  // colour window: window 2 enabled
  w(0x2B, 0x00);
  EXPECT_EQ(ppu_window_contains(ppu, 5, 20), 1);
  EXPECT_EQ(ppu_window_contains(ppu, 4, 20), 0);
}

TEST_F(LegacyTest, SpriteAndColourWindowsCombineByTheirOwnLogicBits) {
  w(0x25, 0xAA);  // sprites and colour: both windows enabled, not inverted
  w(0x26, 10);
  w(0x27, 20);
  w(0x28, 15);
  w(0x29, 30);
  w(0x2A, 0xFF);  // background logic bits must not count
  w(0x2B, 0x09);  // sprites AND, colour XOR
  EXPECT_EQ(ppu_window_contains(ppu, 4, 17), 1);
  EXPECT_EQ(ppu_window_contains(ppu, 4, 12), 0);
  // Taking the logic from $2A would make this XNOR: 1 at x 17 and 0 at x 12, the reverse of what
  // is expected.
  EXPECT_EQ(ppu_window_contains(ppu, 5, 17), 0);
  EXPECT_EQ(ppu_window_contains(ppu, 5, 12), 1);
}

TEST_F(LegacyTest, DirectColourOfAnEightBitLayer) {
  w(0x05, 0x03);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  w(0x30, 0x01);
  fill_char(0x1000, 1, 8, 0xDB);  // p = %11 011 011
  ppu->mem.vram[0] = 0x1C01;       // palette 7
  PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, 16);
  draw_line(1);
  // R = 3 << 2 | 1 << 1, G = 3 << 2 | 2, B = 3 << 3 | 4.
  EXPECT_EQ(px(1, 0), host(14, 14, 28));
}

TEST_F(LegacyTest, ModeZeroPalettesAreSplitByLayer) {
  w(0x05, 0x00);
  w(0x08, 0x04);
  w(0x0B, 0x10);
  w(0x2C, 0x02);
  fill_char(0x1000, 1, 2, 2);
  ppu->mem.vram[0x400] = 0x0401;  // BG2, palette 1: colour 32 + 4 + 2
  ppu->mem.cgram[38] = bgr(7, 8, 9);
  PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, 16);
  draw_line(1);
  EXPECT_EQ(px(1, 0), host(7, 8, 9));
}

TEST_F(LegacyTest, ForcedBlankAndMargins) {
  PpuSetExtraSpace(ppu, 43);
  PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, 16);
  draw_line(1);
  EXPECT_EQ(px(1, 0), host(1, 1, 1));
  EXPECT_EQ(px(1, 341), host(1, 1, 1));
  EXPECT_EQ(px(1, 342), 0xDEADBEEFu);
  w(0x00, 0x8F);
  draw_line(1);
  EXPECT_EQ(px(1, 0), 0u);
  EXPECT_EQ(px(1, 341), 0u);
}

}  // namespace
