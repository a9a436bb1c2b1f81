/*
 * Feeds the PPU's widescreen, HUD, overlay and debug setters ordinary, extreme and contradictory
 * arguments, then reads the resulting fields directly from the fixture's ppu. The cases fix which
 * bad values are pulled to a limit, which clear a setting and which are refused. Calls within a
 * test build on the state left by earlier ones, so their order matters. The last test covers
 * values read from the process environment, which stay cached across calls.
 */
#include <cstdlib>

#include "ppu/tests/ppu_fixture.h"

namespace {

using ppu_test::PpuTest;

TEST_F(PpuTest, ExtraSpaceClampsAndClearsPolicies) {
  PpuSetWidescreenLayerMirror(ppu, 3);
  PpuSetWidescreenLayerClampBand(ppu, 1, 10, 20);
  PpuSetWidescreenWindowExpansion(ppu, 0xFF, 7);
  // The three setters above give this call something to clear: a new margin width drops mirroring,
  // clamp bands and window expansion as well as limiting 200 to 96.
  PpuSetExtraSpace(ppu, 200);
  EXPECT_EQ(ppu->extra_total, 96);
  EXPECT_EQ(ppu->extra_left, 96);
  EXPECT_EQ(ppu->extra_right, 96);
  EXPECT_EQ(ppu->mirror_mask, 0);
  EXPECT_EQ(ppu->clamp_band_end[1], 0);
  EXPECT_EQ(ppu->window_expand_mask, 0);
  PpuSetExtraSideSpace(ppu, -5, 120, 40);
  EXPECT_EQ(ppu->extra_left, 0);
  EXPECT_EQ(ppu->extra_right, 96);
  EXPECT_EQ(ppu->side_space_aux, 16);
  // Centering keeps the 43 pixels in the total only; both usable sides start at 0 until side space
  // is set.
  PpuSetExtraSpaceCentered(ppu, 43);
  EXPECT_EQ(ppu->extra_total, 43);
  EXPECT_EQ(ppu->extra_left, 0);
  EXPECT_EQ(ppu->extra_right, 0);
}

TEST_F(PpuTest, MirrorAxisClampsOrClears) {
  // The limits are the widest margins: -96 on the left and 256 + 96 = 352 on the right. Mask 2 is
  // the bit for layer 1.
  PpuSetWidescreenLayerMirrorAxis(ppu, 1, -200, 500);
  EXPECT_EQ(ppu->axis_left[1], -96);
  EXPECT_EQ(ppu->axis_right[1], 352);
  EXPECT_EQ(ppu->axis_mask, 2);
  // A right axis below the left one switches the layer's bit off but leaves the stored axes alone.
  PpuSetWidescreenLayerMirrorAxis(ppu, 1, 10, 9);
  EXPECT_EQ(ppu->axis_mask, 0);
  EXPECT_EQ(ppu->axis_left[1], -96);
  PpuSetWidescreenLayerMirrorAxis(ppu, 4, 0, 10);  // out of range: nothing
  EXPECT_EQ(ppu->axis_mask, 0);
}

TEST_F(PpuTest, HudOamShiftRanges) {
  // OAM holds 128 sprites, so a range from 100 keeps 128 - 100 = 28 of the 50 requested.
  PpuSetWsHudOamShiftRange(ppu, 100, 50);
  EXPECT_EQ(ppu->oam_shift_first, 100);
  EXPECT_EQ(ppu->oam_shift_count, 28);
  PpuSetWsHudOamShiftRange(ppu, 128, 5);
  EXPECT_EQ(ppu->oam_shift_first, 0);
  EXPECT_EQ(ppu->oam_shift_count, 0);
  PpuSetWsHudOamShiftRange2(ppu, 3, 0);
  EXPECT_EQ(ppu->oam_shift_count2, 0);
  PpuSetWsHudOamShift(ppu, 300);
  EXPECT_EQ(ppu->oam_shift_count, 128);
}

TEST_F(PpuTest, HudSplitNeedsOrderedEdges) {
  PpuSetWidescreenHudAlwaysVisible(ppu, true);
  // The line is the low seven bits, 0xB0 & 0x7F = 0x30; bit 7 of the split byte holds the
  // always-visible setting.
  PpuSetWidescreenHudSplit(ppu, 0xB0, 40, 200);
  EXPECT_EQ(ppu->hud_split, 0x80 | 0x30);
  EXPECT_EQ(ppu->hud_band_line, 0x30);
  // Reversed edges zero the line, yet bit 7 survives and the left edge is still stored.
  PpuSetWidescreenHudSplit(ppu, 30, 200, 40);
  EXPECT_EQ(ppu->hud_split, 0x80);
  EXPECT_EQ(ppu->hud_band_line, 0);
  EXPECT_EQ(ppu->hud_left_edge, 200);
  PpuSetWsHudOamBand(ppu, 20, 10, 100);
  EXPECT_EQ(ppu->hud_band_line, 20);
  EXPECT_EQ(ppu->hud_split, 0x80);
}

TEST_F(PpuTest, AnchorBandsNeedAValidBand) {
  // Layer 1, slot 2 lands at index 1 * 4 + 2 = 6.
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 1, 2, 10, 20, 30, 200);
  EXPECT_EQ(ppu->anchor_first[6], 10);
  EXPECT_EQ(ppu->anchor_right[6], 200);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 1, 2, 20, 20, 30, 200);  // first not below end
  EXPECT_EQ(ppu->anchor_first[6], 0);
  EXPECT_EQ(ppu->anchor_right[6], 0);
  PpuSetWidescreenLayerAnchorBand(ppu, 0, 1, 5, 0, 10);  // left 0
  EXPECT_EQ(ppu->anchor_end[0], 0);
}

TEST_F(PpuTest, OverlaySurfacesAndCaptures) {
  std::vector<uint32_t> buffer(448 * 224);
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 0, buffer.data(), 1023));
  // The pitch must cover 256 pixels of 4 bytes, 1024, and be a multiple of 4; 1026 fails only the
  // second rule.
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 0, buffer.data(), 1026));
  EXPECT_TRUE(PpuBindOverlaySurface(ppu, 0, buffer.data(), 1024));
  EXPECT_TRUE(PpuBindOverlaySurface(ppu, 0, buffer.data(), 1792));
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 5, buffer.data(), 1024));
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 0, 4));  // no capture on slot 4 yet
  // The far edges come from the unclamped origin: -120 + 300 = 180, while -10 + 300 = 290 is cut
  // to 240.
  EXPECT_TRUE(PpuSetOverlayCapture(ppu, 4, -120, -10, 300, 300, 1));
  const PpuOverlayCapture& c = ppu->overlay_captures[4];
  EXPECT_EQ(c.x0, -96);
  EXPECT_EQ(c.x1, 180);
  EXPECT_EQ(c.y0, 0);
  EXPECT_EQ(c.y1, 240);
  EXPECT_EQ(c.clean, 1);
  // 120 + 9 passes the end of OAM by one sprite; 120 + 8 ends exactly at 128.
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 120, 9));
  EXPECT_TRUE(PpuSetOverlayOamRange(ppu, 120, 8));
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 1, 400, 0, 10, 10, 0));
  // Unbinding with a null surface succeeds and also discards the slot's capture rectangle.
  EXPECT_TRUE(PpuBindOverlaySurface(ppu, 4, nullptr, 0));
  EXPECT_EQ(ppu->overlay_captures[4].x1, 0);
}

TEST_F(PpuTest, SmallSetters) {
  PpuSetWidescreenPresentationXBias(ppu, -500);
  EXPECT_EQ(ppu->presentation_bias, -96);
  PpuSetWidescreenLayerMask(ppu, 0xFF);
  EXPECT_EQ(ppu->layer_mask, 15);
  PpuSetMode2LayerCapture(ppu, 1);
  EXPECT_EQ(ppu->mode2_capture, 2);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), ppu->mode2_capture_pixels);
  PpuSetMode2LayerCapture(ppu, 2);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), nullptr);
  EXPECT_EQ(PpuGetMode2Bg1Palette(ppu), ppu->mode2_capture_palettes);
  int context = 0;
  // Without a callback the context pointer is not kept either.
  PpuSetWidescreenLineEnhancer(ppu, nullptr, &context);
  EXPECT_EQ(ppu->line_enhancer_context, nullptr);
  const uint8_t hints[16] = {1, 2, 3};
  PpuWsSetOamRightHints(ppu, hints);
  EXPECT_EQ(ppu->oam_right_hints_on, 1);
  EXPECT_EQ(ppu->oam_right_hints[2], 3);
  PpuWsSetOamRightHints(ppu, nullptr);
  EXPECT_EQ(ppu->oam_right_hints[2], 0);
}

TEST_F(PpuTest, EnvironmentIsReadOnce) {
  setenv("VEXARECOMP_WS_EXTRA", "150", 1);
  EXPECT_EQ(PpuWsExtraOverride(), 96);
  setenv("VEXARECOMP_WS_EXTRA", "20", 1);
  EXPECT_EQ(PpuWsExtraOverride(), 96);  // cached
  ppu_reset_process_state_for_tests();
  unsetenv("VEXARECOMP_WS_EXTRA");
  EXPECT_EQ(PpuWsExtraOverride(), -1);

  setenv("VEXARECOMP_LAYER_MASK", "0x1E", 1);
  PpuBeginDrawing(ppu, frame.data(), 448 * 4, 17);
  EXPECT_EQ(g_vexa_ppu_dbg_layer_mask, 0x1E);
  setenv("VEXARECOMP_LAYER_MASK", "3", 1);
  PpuBeginDrawing(ppu, frame.data(), 448 * 4, 17);
  EXPECT_EQ(g_vexa_ppu_dbg_layer_mask, 0x1E);
  // The environment outlives the test, so the variable is removed for whatever runs next in this
  // process.
  unsetenv("VEXARECOMP_LAYER_MASK");
}

}  // namespace
