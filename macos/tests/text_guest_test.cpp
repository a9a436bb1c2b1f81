// The text-screen guest that the headless frame benchmarks run: after its
// reset code has uploaded the font, tilemap and palette, every frame the
// program draws shows exactly the text the tilemap spells, in the middle of
// the 16:9 row with black margins.
#include <gtest/gtest.h>

#include <vector>

#include "host/frame_composer.h"
#include "host/qel1_game.h"
#include "host/ws_view.h"
#include "testsupport/guest_image.h"
#include "ppu/ppu.h"
#include "runtime/rtl.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_host_reset(&qel1_host_reset_process_state_for_tests);

uint32_t host_colour(uint16_t c) {
  auto channel = [](int v) { return static_cast<uint32_t>((v << 3) | (v >> 2)); };
  return channel(c & 31) << 16 | channel((c >> 5) & 31) << 8 | channel((c >> 10) & 31);
}

TEST(TextGuest, FramesShowTheTilemapsText) {
  qel_test::reset_runtime();
  const std::vector<uint8_t> image = program_test::text_screen_image().bytes();
  RtlRegisterGame(Qel1GameInfo());
  ASSERT_NE(VexaInit(image.data(), static_cast<uint32_t>(image.size())), nullptr);
  Qel1VideoSetAspect(kQel1Aspect16x9);
  const int width = Qel1VideoWidth();
  const int extra = (width - 256) / 2;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * 224, 0xDEADBEEFu);
  Qel1BeginDrawing(pixels.data(), static_cast<uint32_t>(width) * 4);
  for (int frame = 0; frame < 3; ++frame) {
    RtlRunFrame(0);
    Qel1DrawPpuFrame();
  }
  ASSERT_EQ(g_ppu->regs.bgmode & 7, 1);
  ASSERT_EQ(g_ppu->regs.tm, 0x01);
  int text_pixels = 0;
  for (int y = 1; y <= 224; ++y) {
    const uint32_t* row = pixels.data() + static_cast<size_t>(y - 1) * width;
    for (int c = 0; c < extra; ++c) {
      ASSERT_EQ(row[c], 0u) << "line " << y << " column " << c;
      ASSERT_EQ(row[width - 1 - c], 0u) << "line " << y << " column " << width - 1 - c;
    }
    for (int x = 0; x < 256; ++x) {
      // Line y shows background row y (no vertical scroll).
      const uint16_t tile = program_test::text_tile(static_cast<uint32_t>(y / 8), static_cast<uint32_t>(x / 8));
      const bool lit = (program_test::text_glyph_row(tile, static_cast<uint32_t>(y % 8)) >> (7 - x % 8)) & 1;
      text_pixels += lit ? 1 : 0;
      ASSERT_EQ(row[extra + x], host_colour(lit ? program_test::kTextColour : program_test::kTextBackdrop))
          << "line " << y << " x " << x;
    }
  }
  EXPECT_GT(text_pixels, 5000);
}

}  // namespace
