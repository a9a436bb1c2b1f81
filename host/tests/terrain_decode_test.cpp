// Level terrain decoding on synthetic images: the bank mapping, both map
// layouts, flips, scroll unwrapping, transparent tiles, classification and
// the wall seam checks.
#include <gtest/gtest.h>

#include <vector>

#include "host/terrain_decode.h"
#include "host/tests/terrain_level.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

using terrain_test::Kind;
using terrain_test::Level;

static qel_test::ResetHookRegistrar s_decode_reset(&terrain_decode_reset_process_state_for_tests);

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  // Makes the image the readers' ROM.
  void use_image() {
    bytes = rom.bytes();
    Qel1VideoSetRom(bytes.data(), bytes.size());
  }

  qel_test::RomImage rom;
  std::vector<uint8_t> bytes;
};

TEST_F(DecodeTest, BankMapping) {
  struct Case {
    uint8_t bank;
    uint16_t address;
    bool mapped;
    uint32_t offset;
  } cases[] = {
      {0x81, 0x7FFF, false, 0},       {0x81, 0x8000, true, 0x18000},  {0x80, 0xFFFF, true, 0xFFFF},
      {0xBF, 0x8000, true, 0x3F8000}, {0x00, 0x8000, true, 0x8000},   {0x3F, 0xFFFF, true, 0x3FFFFF},
      {0x00, 0x7FFF, false, 0},       {0x40, 0x8000, false, 0},       {0x7E, 0x8000, false, 0},
      {0x7F, 0xFFFF, false, 0},       {0xC0, 0x0000, true, 0},        {0xE9, 0x1234, true, 0x291234},
      {0xFF, 0xFFFF, true, 0x3FFFFF},
  };
  for (const Case& c : cases) {
    uint32_t offset = 0xDEAD;
    EXPECT_EQ(Qel1VideoRomOffset(c.bank, c.address, &offset), c.mapped) << std::hex << int{c.bank} << ":" << c.address;
    EXPECT_EQ(offset, c.mapped ? c.offset : 0xDEADu) << std::hex << int{c.bank} << ":" << c.address;
  }
}

TEST_F(DecodeTest, WordReadsStayInsideTheImage) {
  uint16_t word = 0xBEEF;
  EXPECT_FALSE(Qel1VideoReadRomWord(0x81, 0x8000, &word));  // no image at all
  std::vector<uint8_t> image(0x18002, 0);
  image[0x18000] = 0x34;
  image[0x18001] = 0x12;
  Qel1VideoSetRom(image.data(), image.size());
  EXPECT_TRUE(Qel1VideoReadRomWord(0x81, 0x8000, &word));
  EXPECT_EQ(word, 0x1234);
  Qel1VideoSetRom(image.data(), 0x18001);  // the high byte lies beyond the end
  word = 0xBEEF;
  EXPECT_FALSE(Qel1VideoReadRomWord(0x81, 0x8000, &word));
  EXPECT_EQ(word, 0xBEEF);
  Qel1VideoSetRom(nullptr, 0);
  EXPECT_FALSE(Qel1VideoReadRomWord(0x81, 0x8000, &word));
}

// The horizontal layout keeps 16 metatile rows per column: row 17 reads row 1
// of the same column. The vertical layout has 64 columns: column 65 reads 1.
TEST_F(DecodeTest, LayoutsWrapTheirShortAxis) {
  Level h(kQel1LayoutHorizontal, 0xC8, 0x0400, 0xC9, 0x0000, 4, 16);
  h.fill([](int c, int r) { return static_cast<uint16_t>(1 + c * 16 + r); });
  h.place(rom);
  Level v(kQel1LayoutVertical, 0xE9, 0x0000, 0xC9, 0x0000, 64, 4);
  v.fill([](int c, int r) { return static_cast<uint16_t>(100 + c + 64 * r); });
  v.place(rom);
  use_image();
  for (int cy = 0; cy < 4; ++cy) {
    for (int x : {0, 5, 14}) {
      uint16_t row17 = 0, row1 = 0;
      ASSERT_TRUE(Qel1VideoDecodeLevelTile(1, 0xC8, 0xC9, 0x0400, 0, x, 17 * 4 + cy, &row17));
      ASSERT_TRUE(Qel1VideoDecodeLevelTile(1, 0xC8, 0xC9, 0x0400, 0, x, 1 * 4 + cy, &row1));
      EXPECT_EQ(row17, row1);
      EXPECT_EQ(row1, h.tile(x, 4 + cy));
    }
  }
  uint16_t a = 0, b = 0;
  ASSERT_TRUE(Qel1VideoDecodeLevelTile(2, 0xE9, 0xC9, 0, 0, 65 * 4 + 1, 9, &a));
  ASSERT_TRUE(Qel1VideoDecodeLevelTile(2, 0xE9, 0xC9, 0, 0, 1 * 4 + 1, 9, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, v.tile(5, 9));
  // Any layout but 0 and 1 reads the vertical map.
  ASSERT_TRUE(Qel1VideoDecodeLevelTile(7, 0xE9, 0xC9, 0, 0, 5, 9, &a));
  EXPECT_EQ(a, v.tile(5, 9));
  uint16_t word = 0xBEEF;
  EXPECT_FALSE(Qel1VideoDecodeLevelTile(0, 0xE9, 0xC9, 0, 0, 5, 9, &word));
  EXPECT_FALSE(Qel1VideoDecodeLevelTile(2, 0xE9, 0xC9, 0, 0, -1, 9, &word));
  EXPECT_EQ(word, 0xBEEF);
}

// A map in WRAM (bank $7E) or definitions below $8000 of a low bank decode
// nothing.
TEST_F(DecodeTest, UnmappedBanksFail) {
  Level v(kQel1LayoutVertical, 0xE9, 0x0000, 0x81, 0x8000, 64, 2);
  v.fill([](int c, int) { return static_cast<uint16_t>(1 + c); });
  v.place(rom);
  use_image();
  uint16_t word = 0xBEEF;
  for (int x = 0; x < 64; x += 7) {
    EXPECT_FALSE(Qel1VideoDecodeLevelTile(2, 0x7E, 0x81, 0x0000, 0x8000, x, 3, &word));
    EXPECT_FALSE(Qel1VideoDecodeLevelTile(1, 0x7E, 0x81, 0x0000, 0x8000, x, 3, &word));
    EXPECT_FALSE(Qel1VideoDecodeLevelTile(2, 0xE9, 0x81, 0x0000, 0x0000, x, 3, &word));
    EXPECT_TRUE(Qel1VideoDecodeLevelTile(2, 0xE9, 0x81, 0x0000, 0x8000, x, 3, &word));
  }
}

// $C005: metatile 5 flipped both ways: cell (0, 0) reads definition cell
// (3, 3), and the flips of the tile it holds are inverted.
TEST_F(DecodeTest, MetatileFlips) {
  Level v(kQel1LayoutVertical, 0xE9, 0x0000, 0xD0, 0x0000, 4, 1);
  std::array<uint16_t, 16> cells;
  for (int i = 0; i < 16; ++i) cells[i] = static_cast<uint16_t>(0x0100 + i);
  cells[15] = 0x4123;  // cell (3, 3), flipped horizontally in the definition
  cells[3] = 0x0200;   // cell (3, 0)
  cells[12] = 0x8300;  // cell (0, 3)
  v.define(5, cells);
  v.word(0, 0) = 0xC005;
  v.word(1, 0) = 0x4005;
  v.word(2, 0) = 0x8005;
  v.word(3, 0) = 0x0005;
  v.place(rom);
  use_image();
  struct Case {
    int x, y;
    uint16_t expected;
  } cases[] = {
      {0, 0, 0x8123},      // both flips: cell (3, 3), 0x4123 ^ 0xC000
      {3, 3, 0xC100},      // both flips: cell (0, 0)
      {4, 0, 0x4200},      // horizontal: cell (3, 0)
      {8, 0, 0x0300},      // vertical: cell (0, 3), 0x8300 ^ 0x8000
      {12 + 3, 3, 0x4123},  // no flips
  };
  for (const Case& c : cases) {
    uint16_t word = 0;
    ASSERT_TRUE(Qel1VideoDecodeLevelTile(2, 0xE9, 0xD0, 0, 0, c.x, c.y, &word));
    EXPECT_EQ(word, c.expected) << c.x << "," << c.y;
    EXPECT_EQ(word, v.tile(c.x, c.y));
  }
  uint16_t word = 0;
  ASSERT_TRUE(Qel1VideoDecodeMetatileCell(0xD0, 0, 0xC005, 0, 0, &word));
  EXPECT_EQ(word, 0x8123);
  word = 0xBEEF;
  EXPECT_FALSE(Qel1VideoDecodeMetatileCell(0xD0, 0, 0xC005, 4, 0, &word));
  EXPECT_FALSE(Qel1VideoDecodeMetatileCell(0xD0, 0, 0xC005, 0, -1, &word));
  EXPECT_EQ(word, 0xBEEF);
}

TEST_F(DecodeTest, VerticalMetatileReadsStayInTheMap) {
  rom.put16(0xE9FFFE, 0x0777);
  rom.put16(0xE9FFFC, 0x0555);
  use_image();
  uint16_t word = 0;
  EXPECT_TRUE(Qel1VideoReadVerticalMetatile(0xE9, 0x0000, 63, 511, &word));  // $FFFE
  EXPECT_EQ(word, 0x0777);
  EXPECT_TRUE(Qel1VideoReadVerticalMetatile(0xE9, 0x0000, 62, 511, &word));
  EXPECT_EQ(word, 0x0555);
  EXPECT_TRUE(Qel1VideoReadVerticalMetatile(0xE9, 0xFF7E, 0, 1, &word));  // $FFFE: the last word
  EXPECT_EQ(word, 0x0777);
  word = 0xBEEF;
  EXPECT_FALSE(Qel1VideoReadVerticalMetatile(0xE9, 0x0000, 64, 0, &word));
  EXPECT_FALSE(Qel1VideoReadVerticalMetatile(0xE9, 0x0000, 0, 512, &word));
  EXPECT_FALSE(Qel1VideoReadVerticalMetatile(0xE9, 0x0000, -1, 0, &word));
  EXPECT_FALSE(Qel1VideoReadVerticalMetatile(0xE9, 0xFF80, 0, 1, &word));  // would wrap to $0000
  EXPECT_EQ(word, 0xBEEF);
  // An odd map offset: the word at $FFFD is the last whole one in the bank;
  // $FFFF would take its high byte from the next bank.
  rom.put16(0xE9FFFD, 0x0666);
  use_image();
  EXPECT_TRUE(Qel1VideoReadVerticalMetatile(0xE9, 0xFF7D, 0, 1, &word));
  EXPECT_EQ(word, 0x0666);
  word = 0xBEEF;
  EXPECT_FALSE(Qel1VideoReadVerticalMetatile(0xE9, 0xFF7F, 0, 1, &word));
  EXPECT_FALSE(Qel1VideoReadVerticalMetatile(0xE9, 0x0001, 63, 511, &word));
  EXPECT_EQ(word, 0xBEEF);
}

TEST(UnwrapTest, NearestPeriod) {
  struct Case {
    uint32_t value, reference, expected;
  } cases[] = {
      {1023, 1024, 1023},  // 2047 is more than 512 above 1024
      {5, 1020, 1029},     // 5 is more than 512 below 1020
      {1023, 0, 1023},     // no period below 0
      {512, 0, 512},       {100, 2000, 2148}, {1000, 2000, 2024}, {0x7FF, 3000, 3071},
      {300, 3000, 3372},   {700, 2500, 2748},
      // Exactly 512 away either way: the value stays in the reference's period.
      {0, 512, 0},         {512, 1024, 1536},   {1023, 1535, 2047}, {0, 1536, 1024},
      {0, 513, 1024},      {513, 1024, 513},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qel1VideoUnwrapPpuScroll(c.value, c.reference), c.expected) << c.value << " near " << c.reference;
  }
}

TEST(TransparentTileTest, FirstBlankTile) {
  std::vector<uint16_t> vram(kQel1VramWords, 1);
  uint32_t tile = 99;
  EXPECT_FALSE(Qel1VideoFindTransparent4bppTile(vram.data(), vram.size(), 0x2000, &tile));
  EXPECT_EQ(tile, 99u);
  for (int w = 0; w < 16; ++w) vram[0x2000 + 7 * 16 + w] = 0;
  for (int w = 0; w < 15; ++w) vram[0x2000 + 3 * 16 + w] = 0;  // one word short of blank
  EXPECT_TRUE(Qel1VideoFindTransparent4bppTile(vram.data(), vram.size(), 0x2000, &tile));
  EXPECT_EQ(tile, 7u);
  for (int w = 0; w < 16; ++w) vram[0x2000 + w] = 0;
  EXPECT_TRUE(Qel1VideoFindTransparent4bppTile(vram.data(), vram.size(), 0x2000, &tile));
  EXPECT_EQ(tile, 0u);
  // Addresses wrap at 32768 words: from $F000, tile 512 is at word $1000.
  std::fill(vram.begin(), vram.end(), 1);
  for (int w = 0; w < 16; ++w) vram[0x1000 + w] = 0;
  EXPECT_TRUE(Qel1VideoFindTransparent4bppTile(vram.data(), vram.size(), 0xF000, &tile));
  EXPECT_EQ(tile, 512u);
  EXPECT_FALSE(Qel1VideoFindTransparent4bppTile(vram.data(), vram.size() - 1, 0xF000, &tile));
  EXPECT_FALSE(Qel1VideoFindTransparent4bppTile(nullptr, vram.size(), 0xF000, &tile));
  EXPECT_FALSE(Qel1VideoFindTransparent4bppTile(vram.data(), vram.size(), 0xF000, nullptr));
}

TEST(PpuLayerTest, WideMaskAndTerrainLayer) {
  struct Case {
    uint8_t bgmode;
    uint8_t bgsc[4];
    uint8_t tm, ts;
    uint8_t mask;
  } cases[] = {
      {0x00, {0x01, 0x11, 0, 0}, 0x03, 0x00, 0},  // mode 0: nothing is wide
      {0x01, {0x01, 0x11, 0, 0}, 0x03, 0x00, 3},  {0x09, {0x01, 0x11, 0, 0}, 0x00, 0x02, 2},
      {0x11, {0x01, 0x10, 0, 0}, 0x01, 0x02, 1},  {0x01, {0x00, 0x10, 0, 0}, 0x03, 0x03, 0},
      {0x01, {0x00, 0x11, 0, 0}, 0x01, 0x00, 0},  // a wide BG2 on neither screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qel1VideoPpuWideLayerMask(c.bgmode, c.bgsc, c.tm, c.ts), c.mask);
  }
  EXPECT_EQ(Qel1VideoPpuWideLayerMask(1, nullptr, 3, 3), 0);
  const uint8_t bgsc[4] = {0x01, 0x11, 0x14, 0};
  EXPECT_EQ(Qel1VideoTerrainLayer(3, bgsc, 0x0000), 0);
  EXPECT_EQ(Qel1VideoTerrainLayer(3, bgsc, 0x03FF), 0);  // only the 1K-word block counts
  EXPECT_EQ(Qel1VideoTerrainLayer(3, bgsc, 0x1000), 1);
  EXPECT_EQ(Qel1VideoTerrainLayer(1, bgsc, 0x1000), -1);
  EXPECT_EQ(Qel1VideoTerrainLayer(3, bgsc, 0x1400), -1);
  EXPECT_EQ(Qel1VideoTerrainLayer(3, nullptr, 0x0000), -1);
}

// Classification from the character data in VRAM, and the per-frame cache
// of a terrain source.
TEST_F(DecodeTest, MetatileClasses) {
  Level v(kQel1LayoutVertical, 0xE9, 0x0000, 0xD0, 0x0000, 4, 2);
  v.define(10, Kind::Solid);
  v.define(11, Kind::Empty);
  v.define(12, Kind::Partial);
  v.word(0, 0) = 10;
  v.word(1, 0) = 0xC000 | 11;
  v.word(2, 0) = 12;
  v.word(3, 0) = 0x4000 | 10;
  v.place(rom);
  use_image();
  std::vector<uint16_t> vram(kQel1VramWords, 0);
  terrain_test::fill_characters(vram.data());

  struct Case {
    int column;
    bool empty, solid;
  } cases[] = {{0, false, true}, {1, true, false}, {2, false, false}, {3, false, true}};
  for (const Case& c : cases) {
    bool empty = false, solid = false;
    ASSERT_TRUE(Qel1VideoClassifyLevelMetatile(2, 0xE9, 0xD0, 0, 0, c.column, 0, vram.data(), vram.size(),
                                               terrain_test::kCharacterBase, &empty, &solid));
    EXPECT_EQ(empty, c.empty) << c.column;
    EXPECT_EQ(solid, c.solid) << c.column;
  }
  bool empty = false, solid = false;
  EXPECT_FALSE(Qel1VideoClassifyLevelMetatile(0, 0xE9, 0xD0, 0, 0, 0, 0, vram.data(), vram.size(), 0x2000, &empty,
                                              &solid));
  EXPECT_FALSE(Qel1VideoClassifyLevelMetatile(2, 0xE9, 0xD0, 0, 0, 0, 0, vram.data(), 100, 0x2000, &empty, &solid));
  EXPECT_FALSE(Qel1VideoClassifyLevelMetatile(2, 0xE9, 0x81, 0, 0, 0, 0, vram.data(), vram.size(), 0x2000, &empty,
                                              &solid));

  // Sixteen tiles with pixels make a solid metatile, fifteen a partial one;
  // a solid neighbour in the definitions changes neither.
  Level counted(kQel1LayoutVertical, 0xEA, 0x0000, 0xD1, 0x0000, 3, 1);
  counted.define(20, Kind::Solid);
  counted.define(21, Kind::Solid);
  std::array<uint16_t, 16> fifteen;
  for (int i = 0; i < 16; ++i) fifteen[i] = terrain_test::definition_word(22, i, i == 9 ? Kind::Empty : Kind::Solid);
  counted.define(22, fifteen);
  counted.define(23, Kind::Solid);
  counted.word(0, 0) = 20;
  counted.word(1, 0) = 22;
  counted.word(2, 0) = 0xC000 | 21;
  counted.place(rom);
  use_image();
  const struct {
    int column;
    bool solid;
  } counts[] = {{0, true}, {1, false}, {2, true}};
  for (const auto& c : counts) {
    bool e = true, so = false;
    ASSERT_TRUE(Qel1VideoClassifyLevelMetatile(2, 0xEA, 0xD1, 0, 0, c.column, 0, vram.data(), vram.size(),
                                               terrain_test::kCharacterBase, &e, &so));
    EXPECT_FALSE(e) << c.column;
    EXPECT_EQ(so, c.solid) << c.column;
  }

  Qel1TerrainSource source{0xE9, 0xD0, 0, 0, terrain_test::kCharacterBase, vram.data(), {}};
  EXPECT_EQ(Qel1TerrainMetatileClass(&source, 2, 0), kQel1ClassPartial);
  EXPECT_EQ(source.class_cache[12], kQel1ClassPartial);
  EXPECT_TRUE(Qel1TerrainWallRow(&source, 1, 0, 3, 0));
  EXPECT_FALSE(Qel1TerrainWallRow(&source, 1, 0, 2, 0));
  EXPECT_FALSE(Qel1TerrainWallRow(&source, 0, 0, 3, 0));
  EXPECT_FALSE(Qel1TerrainWallRow(&source, 1, 0, 64, 0));  // outside the map
  // Definitions below $8000 of a low bank cannot be read.
  Qel1TerrainSource unmapped{0xE9, 0x81, 0, 0, terrain_test::kCharacterBase, vram.data(), {}};
  EXPECT_EQ(Qel1TerrainMetatileClass(&unmapped, 0, 0), kQel1ClassUnknown);
  EXPECT_EQ(unmapped.class_cache[10], kQel1ClassUnknown);
  // The cache answers by metatile number, so a changed character set is not
  // seen until the cache is cleared (each frame).
  std::fill(vram.begin() + terrain_test::kCharacterBase, vram.begin() + terrain_test::kCharacterBase + 0x4000, 0);
  EXPECT_EQ(Qel1TerrainMetatileClass(&source, 0, 0), kQel1ClassSolid);
  source.class_cache[10] = 0;
  EXPECT_EQ(Qel1TerrainMetatileClass(&source, 0, 0), kQel1ClassEmpty);
}

// ---- wall seams ----

// A level holding both seams and every donor, and seam data read back from
// it, so that they match unless a test changes something.
class SeamTest : public DecodeTest {
 protected:
  void SetUp() override {
    DecodeTest::SetUp();
    level.place(rom);
    use_image();
    data = terrain_test::seam_data_of(level);
    source = Qel1TerrainSource{0xE9, 0xD0, 0, 0, terrain_test::kCharacterBase, nullptr, {}};
  }

  Level level = terrain_test::seam_level();
  Qel1TerrainSeamData data{};
  Qel1TerrainSource source{};
};

TEST_F(SeamTest, TheBuildDefaultsMatchNothing) {
  EXPECT_EQ(Qel1TerrainSeamDataInUse(), &kQel1TerrainSeamBuildData);
  EXPECT_EQ(kQel1TerrainSeamBuildData.west_present, 0);
  EXPECT_EQ(kQel1TerrainSeamBuildData.east_present, 0);
  EXPECT_FALSE(Qel1WallSeamSourceMatches(&source));
  EXPECT_FALSE(Qel1EastWallSeamSourceMatches(&source));
}

TEST_F(SeamTest, DonorCells) {
  const uint16_t cells[kQel1EastWallDonorCount][2] = {{50, 307}, {50, 308}, {50, 306}, {50, 308}, {50, 307},
                                                      {50, 308}, {50, 306}, {50, 310}, {50, 311}, {32, 300}};
  Qel1TerrainSetSeamData(&data);
  const Qel1EastWallDonor* donors = Qel1EastWallDonors();
  for (int j = 0; j < kQel1EastWallDonorCount; ++j) {
    EXPECT_EQ(donors[j].column, cells[j][0]);
    EXPECT_EQ(donors[j].row, cells[j][1]);
    EXPECT_EQ(donors[j].expected[2], data.donor_words[j][2]);
  }
}

TEST_F(SeamTest, SyntheticDataMatchesTheLevelThatHoldsIt) {
  Qel1TerrainSetSeamData(&data);
  EXPECT_TRUE(Qel1WallSeamSourceMatches(&source));
  EXPECT_TRUE(Qel1EastWallSeamSourceMatches(&source));
  EXPECT_FALSE(Qel1WallSeamSourceMatches(nullptr));

  struct Change {
    const char* what;
    void (*apply)(Qel1TerrainSeamData&);
    bool west, east;
  } changes[] = {
      {"west word", [](Qel1TerrainSeamData& d) { d.west_junction[11][1] ^= 1; }, false, true},
      {"west absent", [](Qel1TerrainSeamData& d) { d.west_present = 0; }, false, true},
      {"east word", [](Qel1TerrainSeamData& d) { d.east_junction[0][2] ^= 1; }, true, false},
      {"donor word", [](Qel1TerrainSeamData& d) { d.donor_words[9][1] ^= 1; }, true, false},
      // A donor whose first word is not the seam row's wall metatile.
      {"donor wall", [](Qel1TerrainSeamData& d) { d.donor_words[3][0] ^= 1; }, true, false},
      {"east absent", [](Qel1TerrainSeamData& d) { d.east_present = 0; }, true, false},
  };
  for (const Change& c : changes) {
    Qel1TerrainSeamData changed = data;
    c.apply(changed);
    Qel1TerrainSetSeamData(&changed);
    EXPECT_EQ(Qel1WallSeamSourceMatches(&source), c.west) << c.what;
    EXPECT_EQ(Qel1EastWallSeamSourceMatches(&source), c.east) << c.what;
  }
  // Another map offset does not hold the seams.
  Qel1TerrainSetSeamData(&data);
  source.map_offset = 0x0080;
  EXPECT_FALSE(Qel1WallSeamSourceMatches(&source));
  EXPECT_FALSE(Qel1EastWallSeamSourceMatches(&source));
}

}  // namespace
