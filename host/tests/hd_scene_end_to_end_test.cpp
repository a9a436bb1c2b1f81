// The HD scene replacement end to end: a synthetic material pack keyed by the
// SHA-256 of a synthetic scene's blocks and sprite, the scene drawn by the
// real picture unit through the three per-frame calls, and the fourfold
// picture checked against the compositing rules worked out here
// independently (art, palette, colour math with the fixed colour, object
// blending, brightness); without a pack the picture is the native one.
#include <cinttypes>

#include "host/tests/hd_fixture.h"

namespace {

using hd_test::HdTest;
using hd_test::PackWriter;
using hd_test::Scene;
using hd_test::native_colour;

int channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int expand(int x) { return (x << 3) + (x >> 2); }

// Colour math "add the fixed colour, no half" on one colour whose native
// operand is m, then the brightness b/15.
uint32_t add_fixed_then_dim(uint32_t colour, uint32_t m, uint16_t fixed, int brightness) {
  uint32_t out = colour & 0xFF000000u;
  const int shifts[3] = {16, 8, 0};
  for (int c = 0; c < 3; ++c) {
    const int r5 = std::min((channel(m, shifts[c]) >> 3) + ((fixed >> (5 * c)) & 31), 31);
    const int v = clamp255(expand(r5) + channel(colour, shifts[c]) - channel(m, shifts[c]));
    out |= static_cast<uint32_t>(v * brightness / 15) << shifts[c];
  }
  return out;
}

uint32_t bg_art(int X, int Y) {
  return 0xFF000000u | static_cast<uint32_t>(X * 2) << 16 | static_cast<uint32_t>(255 - Y) << 8 |
         static_cast<uint32_t>((X * 7 + Y * 3) & 0xFF);
}
uint32_t object_art(int X, int Y) {
  return 0xFF000000u | static_cast<uint32_t>(200 - X) << 16 | static_cast<uint32_t>(40 + Y) << 8 | 0x55u;
}

class HdSceneEndToEnd : public HdTest {
 protected:
  static constexpr uint16_t kFixed = 3 | 5 << 5 | 7 << 10;
  static constexpr int kBrightness = 12;
  static constexpr int kSpriteX = 100;
  static constexpr int kSpriteY = 50;

  void SetUp() override {
    HdTest::SetUp();
    scene.ppu->regs.inidisp = kBrightness;
    scene.ppu->regs.cgadsub = 0x11;  // add on BG1 and sprites
    scene.ppu->regs.cgwsel = 0x00;   // always, against the fixed colour
    scene.ppu->regs.coldata = kFixed;
    uint8_t sprite_tile[8][8];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) sprite_tile[r][c] = static_cast<uint8_t>(1 + (r + 2 * c) % 15);
    }
    memcpy(sprite_pattern, sprite_tile, sizeof(sprite_pattern));
    scene.set_tile(2 * 16, sprite_tile);  // OBSEL 0: name base 0
    for (int i = 0; i < 16; ++i) scene.ppu->mem.cgram[192 + i] = static_cast<uint16_t>((30 - i) | (i * 2) << 5 | 9 << 10);
    scene.set_sprite(0, kSpriteX, kSpriteY, 2, 0x38);  // palette 4, priority 3
  }

  std::string object_key() const {
    std::vector<uint32_t> pixels(64);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) pixels[r * 8 + c] = native_colour(scene.ppu->mem.cgram[192 + sprite_pattern[r][c]]);
    }
    return hd_test::hex_key(pixels.data(), pixels.size() * 4);
  }

  void write_pack() {
    PackWriter pack{dir.path()};
    std::vector<uint32_t> bg(128 * 128);
    for (int Y = 0; Y < 128; ++Y) {
      for (int X = 0; X < 128; ++X) bg[Y * 128 + X] = bg_art(X, Y);
    }
    pack.raster(scene.bg_key(), 128, 128, bg);
    std::vector<uint32_t> obj(32 * 32);
    for (int Y = 0; Y < 32; ++Y) {
      for (int X = 0; X < 32; ++X) obj[Y * 32 + X] = object_art(X, Y);
    }
    pack.raster(object_key(), 32, 32, obj);
    pack.preload({scene.bg_key(), object_key()});
  }

  void enable(bool textures = true) {
    hd_test::enable_preloaded_pack(dir.path());
    if (textures) setenv("QEL1_HD_SPRITES", "1", 1);
  }

  uint32_t bg_native(int x, int y) const {
    const int u = x & 255;
    const int v = (y + 1) & 255;
    return native_colour(scene.ppu->mem.cgram[scene.pattern[v & 7][u & 7]]);
  }

  // The composed HD pixel the rules give for a background pixel.
  uint32_t expected_bg(int X, int Y) const {
    const int x = X / 4, y = Y / 4;
    const int u = x & 255;
    const int v = (y + 1) & 255;
    const uint32_t art = bg_art(4 * (u & 31) + (X & 3), 4 * (v & 31) + (Y & 3));
    return add_fixed_then_dim(art, bg_native(x, y), kFixed, kBrightness);
  }

  Scene scene;
  qel_test::TempDir dir;
  uint8_t sprite_pattern[8][8];
};

TEST_F(HdSceneEndToEnd, EligibleSceneIsComposedFourfoldFromTheArtWithColourMathAndBrightness) {
  write_pack();
  enable();
  scene.draw();
  int scale = 0;
  const uint32_t* hd = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  ASSERT_EQ(scale, 4);
  ASSERT_NE(hd, scene.pixels.data());
  const int pitch = 1024;
  // Background places, one per block corner and inside, every sub-pixel.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {31, 30}, {32, 31}, {77, 140}, {255, 223}, {5, 100}}) {
    for (int sy = 0; sy < 4; ++sy) {
      for (int sx = 0; sx < 4; ++sx) {
        const int X = 4 * x + sx, Y = 4 * y + sy;
        ASSERT_EQ(hd[Y * pitch + X], expected_bg(X, Y)) << "x=" << x << " y=" << y << " sub " << sx << "," << sy;
      }
    }
  }
  // The sprite object lies over BG1 (rank 14 over 8) and takes the sprite math.
  for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {7, 7}, {3, 5}}) {
    for (int sy = 0; sy < 4; ++sy) {
      for (int sx = 0; sx < 4; ++sx) {
        const uint32_t nat = native_colour(scene.ppu->mem.cgram[192 + sprite_pattern[dy][dx]]);
        const uint32_t want = add_fixed_then_dim(object_art(4 * dx + sx, 4 * dy + sy), nat, kFixed, kBrightness);
        const int X = 4 * (kSpriteX + dx) + sx, Y = 4 * (kSpriteY + dy) + sy;
        ASSERT_EQ(hd[Y * pitch + X], want) << "object pixel " << dx << "," << dy;
      }
    }
  }
}

TEST_F(HdSceneEndToEnd, NativePictureIsUnchangedWithoutAPack) {
  Scene plain;
  plain.ppu->regs = scene.ppu->regs;
  memcpy(&plain.ppu->mem, &scene.ppu->mem, sizeof(scene.ppu->mem));
  plain.draw();  // HD off
  hd_scene_reset_process_state_for_tests();
  enable();      // a pack folder without files: the preload fails
  testing::internal::CaptureStderr();
  scene.draw();
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("[hd-scene] preload failed"), std::string::npos) << messages;
  EXPECT_EQ(scene.pixels, plain.pixels);
  int scale = 0;
  const uint32_t* picture = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  ASSERT_EQ(scale, 4);  // textures on: the plain fourfold picture
  for (int y = 0; y < 224; y += 37) {
    for (int x = 0; x < 256; x += 13) EXPECT_EQ(picture[(4 * y + 3) * 1024 + 4 * x + 2], plain.pixels[y * 256 + x]);
  }
  hd_scene_reset_process_state_for_tests();
  unsetenv("QEL1_HD_SPRITES");
  scene.draw();
  EXPECT_EQ(Qel1HdPresent(scene.pixels.data(), 256, 224, &scale), scene.pixels.data());
  EXPECT_EQ(scale, 1);
}

TEST_F(HdSceneEndToEnd, ExportedMaterialsLoadBackAsAPack) {
  // First run: no pack, every new material exported.
  qel_test::TempDir exported;
  setenv("QEL1_HD_SCENE", "1", 1);
  setenv("QEL1_HD_SCENE_EXPORT", exported.path().c_str(), 1);
  scene.draw();
  const std::string bg = scene.bg_key();
  const std::string json = qel_test::read_text(exported.file(bg + ".json"));
  EXPECT_EQ(json, "{\"key\":\"" + bg + "\",\"width\":32,\"height\":32,\"kind\":\"background\"}\n");
  EXPECT_EQ(qel_test::read_text(exported.file("scene.json")).substr(0, 9), "{\"bgsc\":[");

  // An author turns every exported image into fourfold art (here: each native
  // pixel repeated) and lists the keys; the second run loads that as a pack.
  const std::vector<std::string> keys = hd_test::exported_keys(exported.path());
  // BG1's block, the empty block of BG2 and BG3, and the sprite object.
  ASSERT_EQ(keys.size(), 3u);
  PackWriter pack{dir.path()};
  for (const std::string& key : keys) {
    int w = 0, h = 0;
    const std::vector<uint32_t> native = hd_test::read_pam(exported.file(key + ".pam"), &w, &h);
    ASSERT_FALSE(native.empty()) << key;
    std::vector<uint32_t> art(static_cast<size_t>(16) * w * h);
    for (int Y = 0; Y < 4 * h; ++Y) {
      for (int X = 0; X < 4 * w; ++X) art[Y * 4 * w + X] = native[(Y / 4) * w + X / 4];
    }
    pack.raster(key, 4 * w, 4 * h, art);
  }
  pack.preload(keys);

  hd_scene_reset_process_state_for_tests();
  unsetenv("QEL1_HD_SCENE_EXPORT");
  enable();
  const std::string trace = dir.file("trace.jsonl");
  setenv("QEL1_HD_SCENE_TRACE", trace.c_str(), 1);
  testing::internal::CaptureStderr();
  scene.draw();
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("[hd-scene] preloaded 3 materials (135168 bytes)"), std::string::npos) << messages;
  int scale = 0;
  const uint32_t* picture = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  ASSERT_EQ(scale, 4);
  // Art made of the native pixels composes back to the native picture.
  for (int y = 0; y < 224; ++y) {
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(picture[(4 * y + 1) * 1024 + 4 * x + 2] & 0xFFFFFF, scene.pixels[y * 256 + x] & 0xFFFFFF) << x << "," << y;
    }
  }
  hd_scene_reset_process_state_for_tests();  // flushes and closes the trace
  const std::string line = qel_test::read_text(trace);
  EXPECT_NE(line.find("\"mismatch_pixels\":0,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"material_misses\":0,"), std::string::npos) << line;
}

}  // namespace
