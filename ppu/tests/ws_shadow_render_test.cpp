// The background drawers with a live tile shadow: the margins show the tiles
// the shadow remembers at their world position, not what the wrapped tilemap
// holds there now.
#include "ppu/tests/ppu_fixture.h"
#include "ppu/ws_shadow.h"

namespace {

using ppu_test::PpuTest;

static qel_test::ResetHookRegistrar s_shadow_reset(&ws_shadow_reset_process_state_for_tests);

constexpr uint32_t kChars = 0x4000;  // BG12NBA = $04
constexpr uint16_t kMap = 0x1000;    // BG1SC = $10, 32 columns

class ShadowRenderTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    w(0x00, 0x0F);
    w(0x05, 0x01);
    w(0x07, kMap >> 8);
    w(0x0B, 0x04);
    w(0x2C, 0x01);
    PpuSetExtraSpace(ppu, 43);
    ppu->mem.cgram[1] = bgr(31, 0, 0);
    ppu->mem.cgram[2] = bgr(0, 31, 0);
    fill_char(kChars, 1, 4, 1);
    fill_char(kChars, 2, 4, 2);
    for (int i = 0; i < 32 * 32; ++i) ppu->mem.vram[kMap + i] = 1;
  }
  // The integration's part of a frame: the layer's world position, the update.
  void shadow_frame(uint32_t world_x, bool track) {
    ppu->regs.hofs[0] = static_cast<uint16_t>(world_x & 1023);
    if (track) WsShadowSetWorld(0, world_x, 0);
    WsShadowFrame(ppu);
  }
};

TEST_F(ShadowRenderTest, LeftMarginShowsTheRememberedColumn) {
  shadow_frame(256, true);  // world tiles 32-63 seen with character 1
  // Eight tiles further east; the game has streamed world tiles 64-71 (char 2)
  // into map columns 0-7, which the wrapped tilemap also shows left of the view.
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 8; ++col) ppu->mem.vram[kMap + row * 32 + col] = 2;
  }
  shadow_frame(320, true);
  draw_line(5);
  EXPECT_EQ(px(5, col(-8)), host(31, 0, 0));  // world tile 39 as remembered
  EXPECT_EQ(px(5, col(-9)), host(31, 0, 0));
  EXPECT_EQ(px(5, col(192)), host(0, 31, 0));  // the native view shows the new columns
  // Without tracking in this frame the margin shows the tilemap as it wraps.
  shadow_frame(320, false);
  draw_line(5);
  EXPECT_EQ(px(5, col(-8)), host(0, 31, 0));
}

}  // namespace
