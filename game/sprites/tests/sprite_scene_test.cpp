// A level frame of 40 actors (14 fixed-position images, then the 26 actors
// of the layer) through the sprite layer, the single-actor drawing and the
// real tile drawers: the bodies against the interpreter on the same image,
// the OAM buffer against the frame built from the pose records and the
// draw list by the stated rules, and the picture unit's rendering of that
// buffer against an image rasterised here from the same entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/sprites/sprites_single_actor.bodies.h"
#include "game/sprites/sprites_sprite_layer.bodies.h"
#include "game/sprites/sprites_tile_drawers.bodies.h"
#include "game/sprites/tests/scene_data.h"
#include "game/tests/fixture_names.h"
#include "ppu/ppu.h"
#include "ppu/ppu_render.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;
namespace scene = sprites_scene;

const qel_test::RoutineRow kDrawingRoutines[] = {
#include "game/sprites/sprites_single_actor.routine_rows.inc"
#include "game/sprites/sprites_sprite_layer.routine_rows.inc"
#include "game/sprites/sprites_tile_drawers.routine_rows.inc"
};

void place(DiffHarness& h) {
  h.place(qel_listing::sprites_sprite_layer);
  h.place(qel_listing::sprites_single_actor);
  h.place(qel_listing::sprites_tile_drawers);
  h.place(scene::data_source());
}

void prepare(CpuState&) {
  scene::apply([](uint16_t a, uint8_t v) { qel_test::set_wram8(0x7E0000u + a, v); });
}

MachineOutcome run_frame() {
  DiffHarness h;
  place(h);
  qel_test::add_routines(h, kDrawingRoutines);
  return qel_test::run_against_plain_image(h, place, prepare, scene::kDriver, {.call_kind = kCallKindJsl});
}

class SpriteSceneTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(SpriteSceneTest, FortyActorsFillTheBufferAsThePoseRecordsSay) {
  const scene::Frame want = scene::model();
  // The scene is what it claims to be.
  ASSERT_TRUE(want.headers_match);
  ASSERT_TRUE(want.walk_ended_by_drawer);
  ASSERT_GT(want.asked, 128u);

  const MachineOutcome o = run_frame();
  for (uint16_t a = 0x0200; a < 0x0420; ++a) {
    EXPECT_EQ(o.wram[a], want.oam[a - 0x200]) << std::hex << "$" << a;
  }
  EXPECT_EQ(word(o, wram::OAM_WritePointer), want.pointer);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(word(o, wram::NorSpr_GraphicsDMAFill), 0);
  EXPECT_EQ(o.s, 0x01FF);  // the drawer's abort came back through every level
  // Depth keys of the visited actors: the pose's depth byte + the base depth.
  const std::array<uint16_t, 26> order = scene::draw_order();
  EXPECT_EQ(word(o, wram::Sprite_OamZ + order[0]),
            scene::pose(scene::actors()[order[0] / 2].pose).depth + 0x40 + order[0] / 2);
}

// ---- the rendered frame ------------------------------------------------------

// The picture unit caches environment values between tests.
qel_test::ResetHookRegistrar s_ppu_reset_hook(&ppu_reset_process_state_for_tests);

constexpr int kPitch = 256;

uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(r | (g << 5) | (b << 10)); }
uint32_t host(uint16_t c) {
  const auto up = [](int v) { return static_cast<uint32_t>((v << 3) | (v >> 2)); };
  return (up(c & 31) << 16) | (up((c >> 5) & 31) << 8) | up((c >> 10) & 31);
}
// Every 8x8 character is one solid colour index, so that the four
// characters of a large sprite, and so its flips, can be told apart.
int colour_of(int character) { return 1 + character % 15; }
uint16_t sprite_colour(int palette, int index) { return bgr(2 * index, 4 * palette, 31 - index); }

// The image the entries make on a screen with sprites alone: per pixel the
// lowest-numbered entry that covers it (X 9 bits, signed; the entry shows on
// the lines after its Y byte; 8 or 16 pixels by the size bit; a large
// sprite's characters t, t + 1, t + 16, t + 17 within the row of 16).
std::vector<uint32_t> rasterise(const std::vector<uint8_t>& oam) {
  std::vector<uint32_t> img(static_cast<size_t>(kPitch) * 224, host(bgr(3, 3, 3)));
  std::vector<bool> taken(img.size(), false);
  for (int n = 0; n < 128; ++n) {
    const uint8_t* e = &oam[4 * n];
    const int bits = (oam[0x200 + n / 4] >> (2 * (n % 4))) & 3;
    int x = e[0] | (bits & 1) << 8;
    if (x >= 256) x -= 512;
    const int size = (bits & 2) ? 16 : 8;
    const int tile = e[2] | (e[3] & 1) << 8;
    const bool hflip = e[3] & 0x40, vflip = e[3] & 0x80;
    const int palette = (e[3] >> 1) & 7;
    for (int line = 1; line <= 224; ++line) {
      const int row = (line - 1 - e[1]) & 0xFF;
      if (row >= size) continue;
      for (int col = 0; col < size; ++col) {
        const int sx = x + col;
        if (sx < 0 || sx > 255) continue;
        const int cx = (hflip ? size - 1 - col : col) / 8, cy = (vflip ? size - 1 - row : row) / 8;
        const int character = (tile & 0x100) | ((((tile >> 4) + cy) & 15) << 4) | ((tile + cx) & 15);
        const size_t at = static_cast<size_t>(line - 1) * kPitch + sx;
        if (taken[at]) continue;
        taken[at] = true;
        img[at] = host(sprite_colour(palette, colour_of(character)));
      }
    }
  }
  return img;
}

std::vector<uint32_t> render(const std::vector<uint8_t>& oam) {
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  std::vector<uint32_t> frame(static_cast<size_t>(kPitch) * 224, 0xDEADBEEFu);
  PpuBeginDrawing(ppu, frame.data(), kPitch * 4, kPpuRenderNoSpriteLimits);
  ppu_write(ppu, 0x00, 0x0F);  // display on, full brightness
  ppu_write(ppu, 0x01, 0x00);  // sprites of 8 and 16 pixels, characters from word 0
  ppu_write(ppu, 0x05, 0x01);
  ppu_write(ppu, 0x2C, 0x10);  // sprites alone on the main screen
  for (int c = 0; c < 512; ++c) {
    const int v = colour_of(c);
    for (int row = 0; row < 8; ++row)
      for (int pair = 0; pair < 2; ++pair) {
        const uint8_t lo = ((v >> (2 * pair)) & 1) ? 0xFF : 0, hi = ((v >> (2 * pair + 1)) & 1) ? 0xFF : 0;
        ppu->mem.vram[c * 16 + row + 8 * pair] = static_cast<uint16_t>(lo | hi << 8);
      }
  }
  ppu->mem.cgram[0] = bgr(3, 3, 3);
  for (int p = 0; p < 8; ++p)
    for (int i = 1; i < 16; ++i) ppu->mem.cgram[128 + 16 * p + i] = sprite_colour(p, i);
  for (int n = 0; n < 256; ++n) ppu->mem.oam[n] = static_cast<uint16_t>(oam[2 * n] | oam[2 * n + 1] << 8);
  for (int n = 0; n < 32; ++n) ppu->mem.oam_high[n] = oam[0x200 + n];
  for (int y = 0; y <= 224; ++y) ppu_runLine(ppu, y);
  ppu_free(ppu);
  return frame;
}

TEST_F(SpriteSceneTest, RenderedFrameShowsTheEntries) {
  const MachineOutcome o = run_frame();
  const std::vector<uint8_t> oam(o.wram.begin() + 0x0200, o.wram.begin() + 0x0420);
  const std::vector<uint32_t> want = rasterise(oam);
  const std::vector<uint32_t> got = render(oam);
  int wrong = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i] && ++wrong <= 10) ADD_FAILURE() << "line " << i / kPitch + 1 << " x " << i % kPitch;
  }
  EXPECT_EQ(wrong, 0);
  // The first image, worked out by hand: slot 0's pose $0124 has its large
  // tile at offsets ($78, $78); X = $880 and A = $980 put the origins at
  // -$78 and -$68, so the tile's top-left corner is at (0, 0) on the first
  // line, tile $040 palette 0; its lower right quarter is character $051.
  EXPECT_EQ(got[0], host(sprite_colour(0, colour_of(0x040))));
  EXPECT_EQ(got[15 * kPitch + 15], host(sprite_colour(0, colour_of(0x051))));
  EXPECT_EQ(got[15 * kPitch + 16], host(sprite_colour(0, colour_of(0x040 + 6))));  // its small tile, 8 pixels on
}

}  // namespace
