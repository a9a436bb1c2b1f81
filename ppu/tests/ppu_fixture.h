// Test fixture: a reset picture unit drawing into a 448-pixel-wide host frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_render.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace ppu_test {

// The picture unit caches environment values and keeps the debug layer mask.
static qel_test::ResetHookRegistrar s_ppu_reset_hook(&ppu_reset_process_state_for_tests);

class PpuTest : public ::testing::Test {
 protected:
  static constexpr int kPitchPixels = 448;

  void SetUp() override {
    qel_test::reset_runtime();
    ppu = ppu_init();
    ppu_reset(ppu);
    frame.assign(static_cast<size_t>(kPitchPixels) * 224, 0xDEADBEEFu);
    PpuBeginDrawing(ppu, frame.data(), kPitchPixels * 4, 17);
  }
  void TearDown() override { ppu_free(ppu); }

  void w(uint8_t reg, uint8_t value) { ppu_write(ppu, reg, value); }
  // Two writes of a 16-bit value to a write-twice register (scrolls, mode 7).
  void w16(uint8_t reg, uint16_t value) {
    w(reg, static_cast<uint8_t>(value));
    w(reg, static_cast<uint8_t>(value >> 8));
  }
  void vram_addr(uint16_t a) {
    w(0x16, static_cast<uint8_t>(a));
    w(0x17, static_cast<uint8_t>(a >> 8));
  }
  uint32_t px(int y, int col) const { return frame[static_cast<size_t>(y - 1) * kPitchPixels + col]; }
  // Column of screen x in the host row.
  int col(int x) const { return x + ppu->extra_total; }
  void draw_line(int y) {
    ppu_runLine(ppu, 0);
    ppu_runLine(ppu, y);
  }
  void draw_frame() {
    for (int y = 0; y <= 224; ++y) ppu_runLine(ppu, y);
  }

  // Fills one 8x8 character of a 2/4/8-bit layer with a single pixel value.
  void fill_char(uint32_t char_base_words, int chr, int bpp, int value) {
    for (int row = 0; row < 8; ++row) {
      for (int pair = 0; pair < bpp / 2; ++pair) {
        const uint8_t lo = ((value >> (2 * pair)) & 1) ? 0xFF : 0;
        const uint8_t hi = ((value >> (2 * pair + 1)) & 1) ? 0xFF : 0;
        ppu->mem.vram[(char_base_words + chr * bpp * 4 + row + 8 * pair) & 0x7FFF] =
            static_cast<uint16_t>(lo | (hi << 8));
      }
    }
  }
  // Sets one pixel (column 0-7 from the left) of a character row.
  void set_char_pixel(uint32_t char_base_words, int chr, int bpp, int row, int column, int value) {
    for (int plane = 0; plane < bpp; ++plane) {
      uint16_t& word = ppu->mem.vram[(char_base_words + chr * bpp * 4 + row + 8 * (plane / 2)) & 0x7FFF];
      const int bit = (plane & 1) * 8 + (7 - column);
      word = static_cast<uint16_t>((word & ~(1u << bit)) | (((value >> plane) & 1u) << bit));
    }
  }
  void set_sprite(int n, int x, int y, int tile, int attr_high, bool large = false) {
    ppu->mem.oam[2 * n] = static_cast<uint16_t>((x & 0xFF) | ((y & 0xFF) << 8));
    ppu->mem.oam[2 * n + 1] = static_cast<uint16_t>((tile & 0xFF) | ((attr_high & 0xFF) << 8));
    uint8_t& hi = ppu->mem.oam_high[n >> 2];
    const int shift = 2 * (n & 3);
    hi = static_cast<uint8_t>((hi & ~(3 << shift)) | ((((x >> 8) & 1) | (large ? 2 : 0)) << shift));
  }
  // Sprites first to end - 1 at Y = $F0, below the picture on every line.
  void hide_sprites(int first = 0, int end = 128) {
    for (int n = first; n < end; ++n) set_sprite(n, 0, 0xF0, 0, 0);
  }
  // Full brightness, mode 1 and sprites of 8 and 16 pixels at character
  // base 0 (OBSEL $00), every sprite hidden; the layers on screen are the
  // test's to choose.
  void mode1_with_hidden_sprites() {
    w(0x00, 0x0F);
    w(0x01, 0x00);
    w(0x05, 0x01);
    hide_sprites();
  }
  // Host pixel of a 5-bit colour at full brightness.
  static uint32_t host(int r, int g, int b) {
    auto c = [](int v) { return static_cast<uint32_t>((v << 3) | (v >> 2)); };
    return (c(r) << 16) | (c(g) << 8) | c(b);
  }
  static uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }

  Ppu* ppu = nullptr;
  std::vector<uint32_t> frame;
};

}  // namespace ppu_test
