// Whole frames through Qel1DrawPpuFrame on a synthetic level: with the
// terrain found in the image the widescreen frame takes the wide path, its
// margins drawn from the tiles forced into the shadow.
#include <gtest/gtest.h>

#include <vector>

#include "game/wram.h"
#include "host/frame_composer.h"
#include "host/tests/terrain_scene.h"
#include "host/ws_view.h"

namespace {

using terrain_test::Level;
using terrain_test::TerrainScene;

class TerrainComposeTest : public TerrainScene {
 protected:
  void SetUp() override {
    TerrainScene::SetUp();
    load(level, 0xD0);
    for (int i = 1; i < 256; ++i) g_ppu->mem.cgram[i] = static_cast<uint16_t>(0x1000 + i * 37);
    ppu_write(g_ppu, 0x00, 0x0F);
    view(1000, 300, 600, 1700);
  }

  void draw(int aspect) {
    Qel1VideoSetAspect(aspect);
    width = Qel1VideoWidth();
    pixels.assign(static_cast<size_t>(width) * 224, 0xDEADBEEFu);
    Qel1BeginDrawing(pixels.data(), static_cast<uint32_t>(width) * 4);
    Qel1DrawPpuFrame();
  }
  // Whether every pixel of columns [from, to) of the sampled rows is black.
  bool black(int from, int to) const {
    for (int row : {0, 50, 100, 200}) {
      for (int col = from; col < to; ++col) {
        if ((pixels[static_cast<size_t>(row) * width + col] & 0xFFFFFF) != 0) return false;
      }
    }
    return true;
  }

  const Level level = terrain_test::seam_level();
  std::vector<uint32_t> pixels;
  int width = 256;
};

TEST_F(TerrainComposeTest, WidescreenTakesTheWidePath) {
  Qel1VideoSetEdgePolicy(kQel1EdgeBars);
  draw(kQel1Aspect16x9);
  const Qel1FrameComposerState& s = *Qel1VideoFrameComposer();
  EXPECT_EQ(g_ppu->extra_left, 43);  // not the centred fallback (0)
  EXPECT_EQ(g_ppu->extra_right, 43);
  EXPECT_EQ(g_ppu->layer_mask & 1, 1);
  EXPECT_EQ(Qel1VideoTerrainReady(), 1);
  EXPECT_EQ(s.source_layout, kQel1LayoutVertical);
  EXPECT_EQ(s.definition_bank, 0xD0);
  EXPECT_EQ(s.shadow_live, 1);
  EXPECT_FALSE(black(0, 43));
  EXPECT_FALSE(black(43 + 256, width));
  // The margins hold the map's tiles.
  uint16_t word = 0;
  ASSERT_NE(WsShadowDebugCell(0, 1000 / 8 - 2 - 512 / 8, 300 / 8 + 4 - 256 / 8, &word), 0);
  EXPECT_EQ(word, level.tile(1000 / 8 - 2, 300 / 8 + 4));

  // The next frames keep the scene's source and shadow.
  draw(kQel1Aspect16x9);
  EXPECT_EQ(g_ppu->extra_left, 43);
  EXPECT_EQ(Qel1VideoTerrainReady(), 1);
}

// The same picture unit state without the level in the image: no terrain,
// the centred fallback.
TEST_F(TerrainComposeTest, WithoutTheLevelTheFrameFallsBackCentred) {
  qel_test::set_wram8(0x7E0000 + wram::Level_MapBank, 0xE8);  // a map bank that holds nothing
  draw(kQel1Aspect16x9);
  EXPECT_EQ(g_ppu->extra_left, 0);
  EXPECT_EQ(Qel1VideoTerrainReady(), 0);
  EXPECT_TRUE(black(0, 43));
  EXPECT_TRUE(black(43 + 256, width));
}

}  // namespace
