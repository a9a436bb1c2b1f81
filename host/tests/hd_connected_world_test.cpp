// The connected world: a world file whose cells stand for the level's 32 x 32
// blocks in colour-map values. Blocks that match their cell take the cell's
// art, whose colours follow the line palette through the colour map (so a
// fade keeps the art), and the block tables are rebuilt when the BG1 origin
// moves into another block column.
#include "host/tests/hd_fixture.h"

namespace {

using namespace hd_test;
using namespace qel1hd;

uint32_t colour_map(int index) { return 0xFF000000u | static_cast<uint32_t>(index * 0x010203 + 0x102030); }

class HdConnectedWorld : public HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    // The world-layout guard, entrance 5.
    scene.wram.assign(0x20000, 0);
    put16(&scene.wram, 0x3E, 5);
    scene.wram[0xD5] = 0xD9;
    put16(&scene.wram, 0x1B11, 0xA3C0);
    put16(&scene.wram, 0x1B25, 0x1400);
    // The cell: BG1's block in colour-map values (the tile repeats, so every
    // block is the same), and its art: the colour-map image fourfold, blue + 3.
    std::vector<uint32_t> cell(32 * 32);
    for (int r = 0; r < 32; ++r) {
      for (int c = 0; c < 32; ++c) cell[r * 32 + c] = colour_map(scene.pattern[r & 7][c & 7]);
    }
    std::vector<uint32_t> art(128 * 128);
    for (int Y = 0; Y < 128; ++Y) {
      for (int X = 0; X < 128; ++X) art[Y * 128 + X] = cell[(Y / 4) * 32 + X / 4] + 3;
    }
    const std::string key = hd_test::fake_key('c');
    PackWriter pack{dir.path()};
    pack.raster(key, 128, 128, art);
    pack.preload({key});
    std::vector<uint8_t> world(reinterpret_cast<const uint8_t*>("ZTHWv002"), reinterpret_cast<const uint8_t*>("ZTHWv002") + 8);
    const int dims[3][2] = {{8, 8}, {1, 1}, {1, 1}};
    for (const auto& d : dims) {
      hd_test::put_le32(&world, static_cast<uint32_t>(d[0]));
      hd_test::put_le32(&world, static_cast<uint32_t>(d[1]));
    }
    for (int i = 0; i < 256; ++i) hd_test::put_le32(&world, colour_map(i));
    for (int n = 0; n < 64 + 2; ++n) {
      world.insert(world.end(), key.begin(), key.end());
      for (uint32_t v : cell) hd_test::put_le32(&world, v);
    }
    qel_test::write_file(dir.file("connected-world.bin"), world);
    hd_test::enable_preloaded_pack(dir.path());
    setenv("QEL1_HD_CONNECTED_WORLD", "1", 1);
    setenv("QEL1_HD_SPRITES", "1", 1);
  }

  // The HD pixel the rules give at native (x, y), sub-pixel (sx, sy): the
  // art (colour-map value + 3 blue) moved by the line palette minus the map.
  uint32_t expected(int x, int y) const {
    const int u = x & 255, v = (y + 1) & 255;
    const int k = scene.pattern[v & 7][u & 7];
    const uint32_t art = colour_map(k) + 3;
    const uint32_t M = hd_test::native_colour(scene.ppu->mem.cgram[k]);
    uint32_t out = 0xFF000000u;
    for (int s = 0; s <= 16; s += 8) {
      const int value = static_cast<int>((art >> s) & 0xFF) + static_cast<int>((M >> s) & 0xFF) -
                        static_cast<int>((colour_map(k) >> s) & 0xFF);
      out |= static_cast<uint32_t>(std::clamp(value, 0, 255)) << s;
    }
    return out;
  }

  qel_test::TempDir dir;
  Scene scene;
};

TEST_F(HdConnectedWorld, MatchingBlocksTakeTheCellArtThroughTheColourMapAlsoAfterAFade) {
  testing::internal::CaptureStderr();
  scene.draw();
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_NE(out.find("[hd-scene] connected world loaded"), std::string::npos) << out;
  ASSERT_TRUE(s_world_aligned);
  EXPECT_EQ(backgrounds[0].block_world[0], 1);
  EXPECT_EQ(backgrounds[0].block_mask[0], 0xFFFF);
  EXPECT_EQ(backgrounds[0].block_material[0], &s_world.layers[0].cells[0]);
  int scale = 0;
  const uint32_t* hd = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  ASSERT_EQ(scale, 4);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {45, 77}, {255, 223}}) {
    EXPECT_EQ(hd[(4 * y + 2) * 1024 + 4 * x + 1], expected(x, y)) << x << "," << y;
  }
  // A fade: every colour darker. The blocks' colours change, their colour-map
  // images do not: the cells still match and the art follows the palette.
  for (int i = 0; i < 16; ++i) {
    const uint16_t c = scene.ppu->mem.cgram[i];
    scene.ppu->mem.cgram[i] = static_cast<uint16_t>(((c & 31) >> 1) | (((c >> 5) & 31) >> 1) << 5 | (((c >> 10) & 31) >> 1) << 10);
  }
  scene.draw();
  EXPECT_EQ(backgrounds[0].block_world[0], 1);
  hd = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{3, 9}, {200, 100}}) {
    EXPECT_EQ(hd[(4 * y + 1) * 1024 + 4 * x + 3], expected(x, y)) << x << "," << y;
  }
}

TEST_F(HdConnectedWorld, MovingTheOriginIntoAnotherBlockColumnRebuildsTheTables) {
  testing::internal::CaptureStderr();
  scene.draw();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(backgrounds[0].block_world[0], 1);
  // Camera and scroll 32 pixels on: block column 0 now stands at world X 256,
  // beyond the world's eight columns, so it has no cell.
  put16(&scene.wram, 0x088B, 32);
  scene.ppu->regs.hofs[0] = 32;
  scene.draw();
  EXPECT_EQ(s_origin_x, 32);
  EXPECT_EQ(backgrounds[0].origin_x, 1);
  EXPECT_EQ(backgrounds[0].block_world[0], 0);
  EXPECT_EQ(backgrounds[0].block_world[1], 1);
}

}  // namespace
