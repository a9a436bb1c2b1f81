// Frame composition on a synthetic picture-unit state: BG1 in mode 1 with a
// 64-tile-wide tilemap whose columns cycle through 15 single-colour tiles, so
// that every host pixel tells which background x it shows. The terrain step
// is replaced where a test needs terrain; otherwise it finds none in the
// empty image and widescreen frames fall back to the centred picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "game/wram.h"
#include "host/frame_composer.h"
#include "host/terrain_calibration.h"
#include "host/tests/host_fixture.h"
#include "host/ws_view.h"
#include "ppu/ws_shadow.h"
#include "ppu/hdma_replay.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"

namespace {

using host_test::HostTest;

constexpr uint16_t kHofs = 40;
constexpr uint16_t kLevelMin = 0x1000;
constexpr uint16_t kLevelMax = 0x3000;

int g_terrain_calls = 0;
void provide_terrain(Qel1FrameComposerState*, Qel1TerrainFrame* frame) {
  ++g_terrain_calls;
  frame->terrain_provided = true;
}
void count_terrain(Qel1FrameComposerState*, Qel1TerrainFrame*) { ++g_terrain_calls; }

uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }
uint32_t host_color(uint16_t c) {
  auto ch = [](int v) { return static_cast<uint32_t>((v << 3) | (v >> 2)); };
  return ch(c & 31) << 16 | ch((c >> 5) & 31) << 8 | ch((c >> 10) & 31);
}

class ComposerTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_terrain_calls = 0;
    boot();
    build_scene();
    set_camera(0x2000);
  }

  void w(uint8_t reg, uint8_t value) { ppu_write(g_ppu, reg, value); }

  void build_scene() {
    Ppu* p = g_ppu;
    w(0x05, 0x01);  // mode 1, 8x8 tiles
    w(0x07, 0x01);  // BG1 tilemap at word 0, 64 tiles wide
    w(0x08, 0x10);  // BG2 tilemap at $1000, 32 wide
    w(0x09, 0x14);  // BG3 tilemap at $1400, 32 wide
    w(0x0B, 0x02);  // BG1 characters at word $2000
    w(0x2C, 0x01);  // main screen: BG1
    w(0x0D, kHofs & 0xFF);
    w(0x0D, kHofs >> 8);
    w(0x00, 0x0F);
    for (int tile = 1; tile <= 15; ++tile) {
      for (int word = 0; word < 16; ++word) {
        // Every pixel of the tile has colour index `tile`.
        const int pair = word / 8;
        const uint8_t lo = ((tile >> (2 * pair)) & 1) ? 0xFF : 0;
        const uint8_t hi = ((tile >> (2 * pair + 1)) & 1) ? 0xFF : 0;
        p->mem.vram[0x2000 + tile * 16 + word] = static_cast<uint16_t>(lo | hi << 8);
      }
      p->mem.cgram[tile] = bgr(tile * 2, 31 - tile, (tile * 5) & 31);
    }
    for (int col = 0; col < 64; ++col) {
      for (int row = 0; row < 32; ++row) {
        p->mem.vram[(col >= 32 ? 0x400 : 0) + row * 32 + (col & 31)] = static_cast<uint16_t>(col % 15 + 1);
      }
    }
  }

  static void set_camera(uint16_t x, uint16_t lower = kLevelMin, uint16_t upper = kLevelMax) {
    qel_test::set_wram16(0x7E0000 + wram::Camera_X, x);
    qel_test::set_wram16(0x7E0000 + wram::Camera_MinX, lower);
    qel_test::set_wram16(0x7E0000 + wram::Camera_MaxX, upper);
  }

  void begin(int aspect) {
    Qel1VideoSetAspect(aspect);
    width = Qel1VideoWidth();
    extra = Qel1VideoExtra();
    frame.assign(static_cast<size_t>(width) * 224, 0xDEADBEEFu);
    Qel1BeginDrawing(frame.data(), static_cast<uint32_t>(width) * 4);
  }

  // The colour of background x when the line was drawn with scroll `hofs`.
  uint32_t bg_color(int screen_x, int hofs) const {
    const int col = ((hofs + screen_x) & 511) >> 3;
    return host_color(g_ppu->mem.cgram[col % 15 + 1]);
  }
  uint32_t px(int row, int col) const { return frame[static_cast<size_t>(row) * width + col]; }

  // Columns [from, to) of every sampled row show the background at hofs.
  void expect_background(int from, int to, int hofs) const {
    for (int row : {0, 100, 223}) {
      for (int col = from; col < to; ++col) {
        ASSERT_EQ(px(row, col), bg_color(col - extra, hofs)) << "row " << row << " col " << col;
      }
    }
  }
  void expect_black(int from, int to) const {
    for (int row : {0, 100, 223}) {
      for (int col = from; col < to; ++col) ASSERT_EQ(px(row, col), 0u) << "row " << row << " col " << col;
    }
  }

  std::vector<uint32_t> frame;
  int width = 256;
  int extra = 0;
};

// ---- edge presentation ----

struct EdgeCase {
  int aspect;
  uint32_t policy;
  int camera_offset;  // from the left limit; negative: from the right limit
  int bias, left, right, visible, mirror_left, mirror_right;
};

TEST(EdgePresentationTest, NumbersPerPolicy) {
  qel_test::reset_runtime();
  qel1_host_reset_process_state_for_tests();
  const EdgeCase cases[] = {
      // glide: +e at the limit, then one pixel less per 8 pixels, 0 from 8e on
      {2, kQel1EdgeGlide, 0, 43, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeGlide, 80, 33, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeGlide, 343, 1, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeGlide, 344, 0, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeGlide, -1, -43, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeGlide, -80, -33, 43, 43, 0, -32768, 32767},
      {1, kQel1EdgeGlide, 0, 26, 26, 26, 0, -32768, 32767},
      {1, kQel1EdgeGlide, 104, 13, 26, 26, 0, -32768, 32767},
      // shift: the view's edge stays on the level's edge
      {2, kQel1EdgeShift, 10, 33, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeShift, 43, 0, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeShift, -20, -23, 43, 43, 0, -32768, 32767},
      {1, kQel1EdgeShift, 0, 26, 26, 26, 0, -32768, 32767},
      // bars
      {2, kQel1EdgeBars, 10, 0, 10, 43, 1, -32768, 32767},
      {2, kQel1EdgeBars, 500, 0, 43, 43, 0, -32768, 32767},
      {2, kQel1EdgeBars, -5, 0, 43, 5, 1, -32768, 32767},
      {1, kQel1EdgeBars, 10, 0, 10, 26, 1, -32768, 32767},
      // reflect: axes 8 pixels inside the level's edges
      {2, kQel1EdgeReflect, 20, 0, 43, 43, 1, -12, 32767},
      {2, kQel1EdgeReflect, 0, 0, 43, 43, 1, 8, 32767},
      {2, kQel1EdgeReflect, -20, 0, 43, 43, 1, -32768, 268},
      {2, kQel1EdgeReflect, 500, 0, 43, 43, 0, -32768, 32767},
      // 4:3: defaults
      {0, kQel1EdgeBars, 0, 0, 0, 0, 0, -32768, 32767},
  };
  for (const EdgeCase& c : cases) {
    Qel1VideoSetAspect(c.aspect);
    Qel1VideoSetEdgePolicy(c.policy);
    const uint32_t camera = c.camera_offset >= 0 ? kLevelMin + c.camera_offset : kLevelMax + c.camera_offset;
    Qel1EdgePresentation e;
    Qel1VideoEdgePresentation(camera, kLevelMin, kLevelMax, &e);
    const std::string what = "aspect " + std::to_string(c.aspect) + " policy " + std::to_string(c.policy) +
                             " offset " + std::to_string(c.camera_offset);
    EXPECT_EQ(e.presentation_bias, c.bias) << what;
    EXPECT_EQ(e.left, c.left) << what;
    EXPECT_EQ(e.right, c.right) << what;
    EXPECT_EQ(e.edge_visible, c.visible) << what;
    EXPECT_EQ(e.mirror_left, c.mirror_left) << what;
    EXPECT_EQ(e.mirror_right, c.mirror_right) << what;
  }
}

TEST(EdgePresentationTest, ASpanOfExactlyTwiceTheExtraStillCounts) {
  qel_test::reset_runtime();
  qel1_host_reset_process_state_for_tests();
  Qel1VideoSetAspect(kQel1Aspect16x9);
  Qel1VideoSetEdgePolicy(kQel1EdgeBars);
  Qel1EdgePresentation e;
  Qel1VideoEdgePresentation(1010, 1000, 1086, &e);
  EXPECT_EQ(e.left, 10);
  EXPECT_EQ(e.edge_visible, 1);
  Qel1VideoEdgePresentation(1010, 1000, 1085, &e);
  EXPECT_EQ(e.left, 43);
  EXPECT_EQ(e.edge_visible, 0);
  Qel1VideoEdgePresentation(1010, 1086, 1000, &e);  // limits the wrong way round
  EXPECT_EQ(e.left, 43);
}

// ---- the three presentations ----

TEST_F(ComposerTest, FourByThreeIsTheNativePictureAndLeavesTheShadowAlone) {
  begin(kQel1Aspect4x3);
  Qel1ComposerSetTerrainStepForTests(count_terrain);
  Qel1DrawPpuFrame();
  Qel1DrawPpuFrame();
  EXPECT_EQ(g_terrain_calls, 0);
  EXPECT_EQ(g_ppu->extra_total, 0);
  expect_background(0, 256, kHofs);
  EXPECT_FALSE(WsShadowLayerActive(0));
  EXPECT_EQ(Qel1VideoFrameComposer()->identity_valid, 0);
  EXPECT_EQ(Qel1VideoFrameComposer()->reset_pending, 0);
}

TEST_F(ComposerTest, WithoutTerrainWidescreenFallsBackToACentredPicture) {
  for (int aspect : {kQel1Aspect16x10, kQel1Aspect16x9}) {
    begin(aspect);
    Qel1VideoSetTerrainReady(1);
    Qel1VideoSetPresentationBias(5);
    Qel1DrawPpuFrame();
    EXPECT_EQ(g_ppu->extra_total, extra);
    EXPECT_EQ(g_ppu->extra_left, 0);
    EXPECT_EQ(g_ppu->extra_right, 0);
    EXPECT_EQ(g_ppu->presentation_bias, 0);
    expect_black(0, extra);
    expect_background(extra, extra + 256, kHofs);
    expect_black(extra + 256, width);
    EXPECT_EQ(Qel1VideoTerrainReady(), 0);
    EXPECT_EQ(Qel1VideoPresentationBias(), 0);
    EXPECT_EQ(Qel1VideoFrameComposer()->identity_valid, 1);  // the scene was identified
  }
}

struct WideCase {
  int aspect;
  uint32_t policy;
  int camera_offset;  // from the left limit
  int bias;           // shifts every line's scrolls
  int black_left;     // barred columns at the start of each row
};

TEST_F(ComposerTest, WidePicturePerAspectAndPolicy) {
  const WideCase cases[] = {
      {kQel1Aspect16x9, kQel1EdgeGlide, 0, 43, 0},    {kQel1Aspect16x9, kQel1EdgeGlide, 80, 33, 0},
      {kQel1Aspect16x9, kQel1EdgeGlide, 1000, 0, 0},  {kQel1Aspect16x10, kQel1EdgeGlide, 0, 26, 0},
      {kQel1Aspect16x9, kQel1EdgeShift, 10, 33, 0},   {kQel1Aspect16x10, kQel1EdgeShift, 20, 6, 0},
      {kQel1Aspect16x9, kQel1EdgeBars, 10, 0, 33},    {kQel1Aspect16x10, kQel1EdgeBars, 10, 0, 16},
      {kQel1Aspect16x9, kQel1EdgeBars, 1000, 0, 0},   {kQel1Aspect16x9, kQel1EdgeReflect, 20, 0, 0},
      {kQel1Aspect16x10, kQel1EdgeReflect, 1000, 0, 0},
  };
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  for (const WideCase& c : cases) {
    begin(c.aspect);
    Qel1VideoSetEdgePolicy(c.policy);
    set_camera(static_cast<uint16_t>(kLevelMin + c.camera_offset));
    g_terrain_calls = 0;
    Qel1DrawPpuFrame();
    const std::string what = "aspect " + std::to_string(c.aspect) + " policy " + std::to_string(c.policy) +
                             " offset " + std::to_string(c.camera_offset);
    SCOPED_TRACE(what);
    EXPECT_EQ(g_terrain_calls, 1);
    EXPECT_EQ(g_ppu->extra_total, extra);
    EXPECT_EQ(g_ppu->extra_left, extra - c.black_left);
    EXPECT_EQ(g_ppu->extra_right, extra);
    EXPECT_EQ(g_ppu->presentation_bias, c.bias);
    EXPECT_EQ(Qel1VideoPresentationBias(), c.bias);
    EXPECT_EQ(Qel1VideoTerrainReady(), 1);
    EXPECT_EQ(g_ppu->layer_mask, 1);  // BG1 wide
    EXPECT_EQ(g_ppu->repeat_mask, 0);
    // Under "reflect" the margin left of the mirror axis shows the picture
    // mirrored; everything from the axis on is the shifted background.
    const bool reflect_edge = c.policy == kQel1EdgeReflect && c.camera_offset < extra;
    const int first = reflect_edge ? extra + 8 - c.camera_offset : c.black_left;
    expect_black(0, c.black_left);
    expect_background(first, width, kHofs + c.bias);
    EXPECT_EQ(g_ppu->regs.hofs[0], kHofs);  // the scrolls are put back after each line
    EXPECT_EQ(g_ppu->axis_mask, reflect_edge ? 1 : 0);
    if (reflect_edge) {
      EXPECT_EQ(g_ppu->axis_left[0], 8 - c.camera_offset);
      EXPECT_EQ(g_ppu->axis_right[0], 352);  // "none", as far as the picture unit reaches
    }
  }
}

TEST_F(ComposerTest, BarsOnTheRightEdge) {
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  begin(kQel1Aspect16x9);
  Qel1VideoSetEdgePolicy(kQel1EdgeBars);
  set_camera(kLevelMax - 5);
  Qel1DrawPpuFrame();
  EXPECT_EQ(g_ppu->extra_right, 5);
  expect_background(0, 43 + 256 + 5, kHofs);
  expect_black(43 + 256 + 5, width);
}

// A level exactly 2 x extra wide still takes the terrain step; one pixel
// narrower does not, and the frame falls back centred.
TEST_F(ComposerTest, LevelSpanBounds) {
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  begin(kQel1Aspect16x9);
  set_camera(1000, 1000, 1086);
  Qel1DrawPpuFrame();
  EXPECT_EQ(g_terrain_calls, 1);
  EXPECT_EQ(g_ppu->extra_left, 43);
  set_camera(1000, 1000, 1085);
  Qel1DrawPpuFrame();
  EXPECT_EQ(g_terrain_calls, 1);
  EXPECT_EQ(g_ppu->extra_left, 0);
  expect_black(0, 43);
}

TEST_F(ComposerTest, ForcedFallbackFrame) {
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  begin(kQel1Aspect16x9);
  Qel1DrawPpuFrame();  // the scene is known
  Qel1FrameComposerState& s = *Qel1VideoFrameComposer();
  struct Case {
    const char* value;
    uint32_t frame;
    bool forced;
  } cases[] = {
      {"0x10", 16, true}, {"16", 16, true}, {"020", 16, true}, {"0x10", 17, false},
      {"12x", 12, false}, {"-1", 0xFFFFFFFFu, false}, {"", 0, false},
  };
  for (const Case& c : cases) {
    setenv("QEL1_WS_FORCE_FALLBACK_FRAME", c.value, 1);
    vexa_frame_counter = c.frame;
    s.shadow_live = 0;  // the calibrated state the frame starts with
    s.source_layout = 1;
    s.grace = 2;
    s.reset_pending = 0;
    g_terrain_calls = 0;
    Qel1DrawPpuFrame();
    SCOPED_TRACE(c.value);
    EXPECT_EQ(g_terrain_calls, c.forced ? 0 : 1);
    EXPECT_EQ(g_ppu->extra_left, c.forced ? 0 : 43);
    EXPECT_EQ(s.source_layout, c.forced ? 0 : 1);
    EXPECT_EQ(s.grace, c.forced ? 0 : 2);
    EXPECT_EQ(s.reset_pending, c.forced ? 1 : 0);
    if (c.forced) expect_black(0, 43);
  }
}

// The fixed-camera screen is widened without terrain, each enabled layer
// mirrored from x = 8 and clamped at its right edge.
TEST_F(ComposerTest, FixedCameraSceneIsWidenedWithoutTerrain) {
  begin(kQel1Aspect16x9);
  qel_test::set_wram16(0x7E0000 + wram::Level_Number, 0x47);
  qel_test::set_wram16(0x7E0000 + wram::Level_SpriteLayerSet, 0x2D);
  qel_test::set_wram16(0x7E0000 + wram::Level_Type, 1);
  qel_test::set_wram8(0x7E0000 + wram::Level_MapBank, 0xDA);
  qel_test::set_wram16(0x7E0000 + wram::Level_MapPointers, 0);
  qel_test::set_wram16(0x7E0000 + wram::Level_MetatileDefinitions, 0xBF00);
  set_camera(0xB000, 0xB000, 0xB000);
  w(0x2C, 0x07);  // BG1-BG3
  Qel1DrawPpuFrame();
  EXPECT_EQ(g_ppu->extra_left, 43);
  EXPECT_EQ(g_ppu->extra_right, 43);
  EXPECT_EQ(g_ppu->layer_mask, 7);
  EXPECT_EQ(g_ppu->bg3_widen_line, 1);
  EXPECT_EQ(g_ppu->repeat_mask, 0);
  EXPECT_EQ(g_ppu->axis_mask, 7);
  EXPECT_EQ(g_ppu->right_edge_clamp, 7);
  for (int layer = 0; layer < 3; ++layer) {
    EXPECT_EQ(g_ppu->axis_left[layer], 8);
    EXPECT_EQ(g_ppu->axis_right[layer], 352);
  }
  EXPECT_EQ(Qel1VideoTerrainReady(), 0);
}

// BG2 with a 32-wide tilemap is repeated; BG3 with a 64-wide one is widened
// under "shift" even at an edge, repeated under "bars" and "reflect" when an
// edge shows.
TEST_F(ComposerTest, LayerChoiceForBg2AndBg3) {
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  begin(kQel1Aspect16x9);
  w(0x2C, 0x07);
  w(0x09, 0x15);  // BG3 64 wide
  struct Case {
    uint32_t policy;
    int offset;
    uint8_t layers, repeat;
  } cases[] = {
      {kQel1EdgeShift, 10, 0x05, 0x02},  {kQel1EdgeBars, 10, 0x01, 0x06},  {kQel1EdgeReflect, 10, 0x01, 0x06},
      {kQel1EdgeBars, 1000, 0x05, 0x02}, {kQel1EdgeGlide, 10, 0x05, 0x02},
  };
  for (const Case& c : cases) {
    Qel1VideoSetEdgePolicy(c.policy);
    set_camera(static_cast<uint16_t>(kLevelMin + c.offset));
    Qel1DrawPpuFrame();
    EXPECT_EQ(g_ppu->layer_mask, c.layers) << c.policy << " " << c.offset;
    EXPECT_EQ(g_ppu->repeat_mask, c.repeat) << c.policy << " " << c.offset;
    EXPECT_EQ(g_ppu->bg3_widen_line, (c.layers & 4) ? 1 : 0);
  }
  w(0x09, 0x14);  // BG3 32 wide: repeated whatever the edge
  Qel1VideoSetEdgePolicy(kQel1EdgeShift);
  Qel1DrawPpuFrame();
  EXPECT_EQ(g_ppu->repeat_mask, 0x06);
}

// ---- scene identity and resets ----

TEST_F(ComposerTest, AChangedSceneDropsTheShadowStateAndAWidthChangeTheIdentity) {
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  begin(kQel1Aspect16x9);
  Qel1DrawPpuFrame();
  Qel1FrameComposerState& s = *Qel1VideoFrameComposer();
  ASSERT_EQ(s.identity_valid, 1);
  EXPECT_EQ(s.identity.wide_mask, 1);
  EXPECT_EQ(s.identity.terrain_layer, 0);
  EXPECT_EQ(s.identity.bgsc[0], 0x01);
  s.shadow_live = 0;
  s.source_layout = 2;
  s.definition_bank = 0xD0;
  s.reset_pending = 0;
  set_camera(0x2100);  // the camera is no part of the scene
  Qel1DrawPpuFrame();
  EXPECT_EQ(s.source_layout, 2);

  struct Change {
    const char* what;
    uint32_t address;
    uint16_t value;
  } changes[] = {{"level", 0x7E0000 + wram::Level_SpriteLayerSet, 5}, {"map offset", 0x7E0000 + wram::Level_MapPointers, 0x1234}, {"tilemap base", 0x7E0000 + wram::Level_TilemapBase, 0x0400}};
  for (const Change& c : changes) {
    s.source_layout = 2;
    s.definition_bank = 0xD0;
    s.reset_pending = 0;
    qel_test::set_wram16(c.address, c.value);
    Qel1DrawPpuFrame();
    EXPECT_EQ(s.source_layout, 0) << c.what;
    EXPECT_EQ(s.definition_bank, 0) << c.what;
    EXPECT_EQ(s.reset_pending, 1) << c.what;
  }
  EXPECT_EQ(s.identity.terrain_layer, 255);  // the tilemap base no longer matches BG1

  Qel1VideoSetAspect(kQel1Aspect16x10);
  s.identity_valid = 1;
  s.source_layout = 1;
  Qel1ComposerSetTerrainStepForTests(count_terrain);
  frame.assign(308 * 224, 0);
  Qel1BeginDrawing(frame.data(), 308 * 4);
  Qel1DrawPpuFrame();  // the width changed: full reset, then a new identity
  EXPECT_EQ(s.source_layout, 0);
  EXPECT_EQ(s.identity_valid, 1);
}

TEST(SceneIdentityTest, HashFollowsTheFieldsInOrder) {
  Qel1SceneIdentity id{};
  // With every field 0 the start value is multiplied 13 times.
  uint64_t expected = 0x14650fb0739d0383ull;
  for (int i = 0; i < 13; ++i) expected *= 0x100000001b3ull;
  EXPECT_EQ(Qel1SceneIdentityHash(id), expected);
  id.level = 1;
  Qel1SceneIdentity other{};
  other.entrance = 1;
  EXPECT_NE(Qel1SceneIdentityHash(id), Qel1SceneIdentityHash(other));
}

// ---- stream coverage binding ----

TEST_F(ComposerTest, StreamCoverageBindsToTheFirstReadySceneAndRebindsEmpty) {
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  EXPECT_FALSE(Qel1VideoCartridgeTerrainReady(g_ram));  // widescreen off
  Qel1VideoSetAspect(kQel1Aspect16x9);
  EXPECT_FALSE(Qel1VideoCartridgeTerrainReady(g_ram));  // not ready
  EXPECT_FALSE(Qel1VideoCartridgeTerrainReady(nullptr));
  c.ready = 1;
  c.required = 46;
  c.unique = 46;
  c.observed = 0xFF;
  c.selector_calls = 9;
  qel_test::set_wram16(0x7E0000 + wram::Level_Type, 2);
  qel_test::set_wram16(0x7E0000 + wram::Level_SpriteLayerSet, 3);
  qel_test::set_wram16(0x7E0000 + wram::Level_Number, 10);
  setenv("QEL1_STREAM_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(Qel1VideoCartridgeTerrainReady(g_ram));
  EXPECT_EQ(c.context_valid, 1);
  EXPECT_EQ(c.mode, 2);
  EXPECT_TRUE(Qel1VideoCartridgeTerrainReady(g_ram));  // the same scene
  qel_test::set_wram16(0x7E0000 + wram::Level_Number, 11);
  EXPECT_FALSE(Qel1VideoCartridgeTerrainReady(g_ram));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("stream: bind-complete mode=0002 level=0003 entrance=000a\n"), std::string::npos);
  EXPECT_NE(err.find("stream: query mode=0002/0002 level=0003/0003 entrance=000a/000a ready=1\n"), std::string::npos);
  EXPECT_NE(err.find("entrance=000a/000b ready=1\n"), std::string::npos);
  EXPECT_EQ(c.entrance, 11);
  EXPECT_EQ(c.context_valid, 1);
  EXPECT_EQ(c.ready, 0);
  EXPECT_EQ(c.observed, 0u);
  EXPECT_EQ(c.required, 0);
  EXPECT_EQ(c.selector_calls, 0u);
}

TEST_F(ComposerTest, InvalidateKeepsTheSceneWordsAndCallCounters) {
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  c = Qel1StreamCoverage{};
  c.mode = 1;
  c.level = 2;
  c.entrance = 3;
  c.observed = 5;
  c.unique = 4;
  c.required = 46;
  c.last_layer_x = 7;
  c.last_selected_x = 8;
  c.initial_count_calls = 2;
  c.initial_count_rejected = 1;
  c.selector_calls = 30;
  c.observed_columns = 12;
  c.context_valid = 1;
  c.ready = 1;
  Qel1StreamCoverageStats st;
  Qel1VideoGetStreamCoverageStats(&st);
  EXPECT_EQ(st.level, 2);
  EXPECT_EQ(st.unique, 4);
  EXPECT_EQ(st.selector_calls, 30u);
  EXPECT_EQ(st.observed_columns, 12u);
  EXPECT_EQ(st.ready, 1);
  Qel1VideoGetStreamCoverageStats(nullptr);
  Qel1VideoInvalidateStreamCoverage();
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.entrance, 3);
  EXPECT_EQ(c.initial_count_calls, 2u);
  EXPECT_EQ(c.initial_count_rejected, 1u);
  EXPECT_EQ(c.selector_calls, 30u);
  EXPECT_EQ(c.observed, 0u);
  EXPECT_EQ(c.unique, 0);
  EXPECT_EQ(c.required, 0);
  EXPECT_EQ(c.last_layer_x, 0);
  EXPECT_EQ(c.last_selected_x, 0);
  EXPECT_EQ(c.observed_columns, 0u);
  EXPECT_EQ(c.context_valid, 0);
  EXPECT_EQ(c.ready, 0);
}

// ---- HDMA replay, presentation features, provenance overlay ----

std::vector<std::pair<uint8_t, uint8_t>> g_hdma_writes;
void record_hdma(uint8_t reg, uint8_t value) { g_hdma_writes.emplace_back(reg, value); }

TEST_F(ComposerTest, HdmaReplaysTheChannelsLastEnabledByTheGame) {
  begin(kQel1Aspect4x3);
  const uint8_t table[] = {0x02, 0x0F, 0x03, 0x05, 0x00};
  memcpy(g_ram + 0x1000, table, sizeof(table));
  // Channel 2: one byte per entry to $2100, table at $7E:1000.
  const uint8_t registers[] = {0x00, 0x00, 0x00, 0x10, 0x7E};
  for (uint16_t r = 0; r < sizeof(registers); ++r) dma_write(g_dma, static_cast<uint16_t>(0x4320 + r), registers[r]);
  g_hdma_writes.clear();
  simple_hdma_set_write_observer_for_tests(record_hdma);
  g_vexarecomp_last_hdmaen = 0x04;
  Qel1DrawPpuFrame();
  const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0x00, 0x0F}, {0x00, 0x05}};
  EXPECT_EQ(g_hdma_writes, expected);
  EXPECT_EQ(g_dma->channel[2].hdma_enabled, 1);
  g_hdma_writes.clear();
  g_vexarecomp_last_hdmaen = 0;
  Qel1DrawPpuFrame();
  EXPECT_TRUE(g_hdma_writes.empty());
  EXPECT_EQ(g_dma->channel[2].hdma_enabled, 0);
  simple_hdma_set_write_observer_for_tests(nullptr);
}

TEST_F(ComposerTest, PresentationFeaturesAreExactlyOne) {
  EXPECT_EQ(Qel1VideoPresentationFeatures(), 0u);
  setenv("QEL1_WS_PIXEL_BOUNDARIES", "1", 1);
  setenv("QEL1_WS_LIVE_SCROLL", "yes", 1);
  setenv("QEL1_WS_WALL_ADJACENCY", "1", 1);
  setenv("QEL1_WS_SCROLL_REBASE", "10", 1);
  setenv("QEL1_WS_WALL_SEAMS", "1", 1);
  EXPECT_EQ(Qel1VideoPresentationFeatures(), 0x15u);
}

// The overlay tints only margin pixels: a repeated layer's toward red, a
// layer that is not repeated by provenance code (none recorded here, so they
// stay). The layer is the terrain layer (BG1) unless the debug layer mask
// names exactly one.
TEST_F(ComposerTest, ProvenanceOverlayPicksItsLayer) {
  Qel1ComposerSetTerrainStepForTests(provide_terrain);
  w(0x2C, 0x03);  // BG1 (64 wide: widened) and BG2 (32 wide: repeated)
  w(0x0C, 0x02);  // BG2 shows the same characters as BG1
  struct Case {
    uint8_t debug_mask;
    bool tinted;
  } cases[] = {{0x02, true}, {0x03, false}, {0x1F, false}, {0x01, false}};
  for (const Case& c : cases) {
    begin(kQel1Aspect16x9);
    Qel1DebugSetLayerMask(c.debug_mask);
    Qel1DebugSetProvenanceOverlay(0);
    Qel1DrawPpuFrame();
    const std::vector<uint32_t> plain = frame;
    Qel1DebugSetProvenanceOverlay(1);
    Qel1DrawPpuFrame();
    ASSERT_EQ(g_ppu->repeat_mask, 0x02);
    for (int row : {0, 120}) {
      for (int col = 0; col < width; ++col) {
        const uint32_t p = plain[static_cast<size_t>(row) * width + col];
        const bool margin = col < 43 || col >= 43 + 256;
        uint32_t expected = p;
        if (margin && c.tinted) {
          const uint32_t r = (((p >> 16) & 0xFF) + 255) / 2, g = ((p >> 8) & 0xFF) / 2 + 16, b = (p & 0xFF) / 2 + 16;
          expected = (p & 0xFF000000u) | r << 16 | g << 8 | b;
        }
        ASSERT_EQ(px(row, col), expected) << "mask " << int{c.debug_mask} << " row " << row << " col " << col;
      }
    }
  }
}

// A layer that is not repeated: each margin pixel is blended half and half,
// per 8-bit channel, with its provenance code's colour (1 cached, 2 cached
// guess, 3 fold, 4 blank, 5 continuation, 6 raw, 7 out of the window); code 0
// and the native picture stay.
TEST_F(ComposerTest, ProvenanceCodesTintMarginPixelsWithTheirColours) {
  begin(kQel1Aspect16x9);
  Qel1DebugSetLayerMask(0xFF);
  Qel1DrawPpuFrame();  // the picture unit drawing at the width
  ASSERT_EQ(g_ppu->extra_total, extra);
  WsShadowDebugSetProvenanceEnabled(true);
  g_ppu->repeat_mask = 0;
  const uint32_t colours[8] = {0, 0x00D040, 0x00D8FF, 0xE000D0, 0x707070, 0xFF8020, 0xFF2020, 0xFFD020};
  const uint32_t base = 0xFF40A0F1u;
  std::fill(frame.begin(), frame.end(), base);
  const int row = 10;  // shows picture line 11
  for (int code = 0; code < 8; ++code) {
    WsShadowDebugSetProvenanceForTests(0, -40 + code, row + 1, static_cast<uint8_t>(code));  // left margin
    WsShadowDebugSetProvenanceForTests(0, 260 + code, row + 1, static_cast<uint8_t>(code));  // right margin
  }
  WsShadowDebugSetProvenanceForTests(0, 100, row + 1, 3);  // native: never tinted
  Qel1ApplyProvenanceOverlay(g_ppu, 0, 1);
  auto half = [](uint32_t p, uint32_t c) {
    uint32_t out = p & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) out |= (((p >> shift & 0xFF) + (c >> shift & 0xFF)) / 2) << shift;
    return out;
  };
  for (int code = 0; code < 8; ++code) {
    const uint32_t expected = code == 0 ? base : half(base, colours[code]);
    EXPECT_EQ(px(row, extra - 40 + code), expected) << "code " << code;
    EXPECT_EQ(px(row, extra + 260 + code), expected) << "code " << code;
  }
  EXPECT_EQ(px(row, extra + 100), base);
  EXPECT_EQ(px(row + 1, extra - 40 + 3), base);  // another line: nothing recorded there
  WsShadowDebugSetProvenanceEnabled(false);
}

}  // namespace
