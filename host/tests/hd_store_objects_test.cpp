// The HD material store (keys, the 4096 slots and their eviction, aliases)
// and the sprite objects decoded from a picture unit's sprite table.
#include "host/tests/hd_fixture.h"

#include <filesystem>

#include "testsupport/write_faults.h"

namespace {

using namespace qel1hd;
using hd_test::HdTest;
using hd_test::Scene;

class HdStore : public HdTest {};

std::vector<uint32_t> image(uint32_t seed, int n) {
  std::vector<uint32_t> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[i] = 0xFF000000u | (seed * 2654435761u + static_cast<uint32_t>(i));
  return out;
}

TEST_F(HdStore, AFullStoreOfMaterialsInUseRefusesANewKeyAndChangesNothing) {
  for (uint32_t k = 0; k < 4096; ++k) {
    const std::vector<uint32_t> px = image(k, 4);
    ASSERT_NE(GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16), nullptr) << k;
  }
  EXPECT_EQ(s_material_count, 4096u);
  const std::string before = materials[17].key;
  const std::vector<uint32_t> px = image(99999, 4);
  EXPECT_EQ(GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16), nullptr);
  EXPECT_EQ(s_cache_failures, 1u);
  EXPECT_EQ(s_evictions, 0u);
  EXPECT_EQ(std::string(materials[17].key), before);
}

TEST_F(HdStore, TheLeastRecentlyUsedSlotNotInUseIsEvicted) {
  for (uint32_t k = 0; k < 4096; ++k) {
    const std::vector<uint32_t> px = image(k, 4);
    GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16);
  }
  BeginMaterialFrame();  // nothing in use: no block table names a material
  const std::vector<uint32_t> again = image(0, 4);
  HdMaterial* first = GetMaterialKey(again.data(), 2, 2, "object", again.data(), 16);  // slot 0 used again
  ASSERT_EQ(first, &materials[0]);
  const std::vector<uint32_t> px = image(5000, 4);
  HdMaterial* m = GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16);
  EXPECT_EQ(m, &materials[1]);  // the oldest stamp among the slots not in use
  EXPECT_EQ(s_evictions, 1u);
  EXPECT_EQ(m->native[3], px[3]);
}

TEST_F(HdStore, AKeyHitWithAnotherSizeReturnsNullAndKeepsTheStoredMaterial) {
  const std::vector<uint32_t> px = image(1, 4);
  HdMaterial* m = GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetMaterialKey(px.data(), 4, 1, "object", px.data(), 16), nullptr);
  EXPECT_EQ(s_cache_failures, 1u);
  EXPECT_EQ(m->width, 2);
  EXPECT_EQ(GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16), m);
}

TEST_F(HdStore, PreloadedArtIsFoundByKeyCentreAliasAndSilhouetteAndBorrowed) {
  qel_test::TempDir dir;
  hd_test::PackWriter pack{dir.path()};
  const std::vector<uint32_t> block = image(7, 32 * 32);
  const std::vector<uint32_t> sprite = {0xFF000001u, 0, 0xFF000002u, 0, 0xFF000003u, 0, 0xFF000004u, 0, 0xFF000005u};
  const std::string centre = hd_test::hex_key(block.data(), block.size() * 4);
  // The silhouette record of the 3 x 3 sprite: 03 00 03 00, then bits 0, 2, 4, 6, 8.
  const uint8_t mask[6] = {3, 0, 3, 0, 0x55, 0x01};
  const std::string silhouette = hd_test::hex_key(mask, sizeof(mask));
  const std::string block_art = hd_test::fake_key('1');
  const std::string sprite_art = hd_test::fake_key('2');
  pack.solid(block_art, 32, 32, 0xFF00AA00u);
  pack.solid(sprite_art, 3, 3, 0xFF0000AAu);
  pack.preload({block_art, sprite_art});
  pack.index("background-centers.txt", "ZTHCv001", {{centre, block_art}});
  pack.index("object-silhouettes.txt", "ZTHOs001", {{silhouette, sprite_art}});
  hd_test::enable_preloaded_pack(dir.path());
  setenv("QEL1_HD_EXACT_CENTERS", "1", 1);
  HdReadConfiguration();
  testing::internal::CaptureStderr();
  HdLoadPack();
  testing::internal::GetCapturedStderr();

  const std::vector<uint32_t> context = image(8, 48 * 48);
  HdMaterial* b = GetMaterialKey(block.data(), 32, 32, "background", context.data(), context.size() * 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->hd, s_pack_entries[0].hd);
  EXPECT_EQ(b->borrowed, 1);
  EXPECT_EQ(b->pack_index, 0u);
  EXPECT_EQ(s_center_alias_hits, 1u);
  HdMaterial* o = GetMaterialKey(sprite.data(), 3, 3, "object", sprite.data(), sprite.size() * 4);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->hd, s_pack_entries[1].hd);
  EXPECT_EQ(s_silhouette_hits, 1u);

  // Evicting a borrowed material frees its own buffers, not the pack's art.
  BeginMaterialFrame();
  for (uint32_t k = 0; k < 4096; ++k) {
    const std::vector<uint32_t> px = image(100 + k, 4);
    GetMaterialKey(px.data(), 2, 2, "object", px.data(), 16);
  }
  EXPECT_GE(s_evictions, 2u);
  EXPECT_EQ(s_pack_entries[0].hd[5], 0xFF00AA00u);  // still readable (address checked by the sanitizer build)
}

TEST_F(HdStore, ExportsNewAndMissingMaterialsWithTheirSideFiles) {
  qel_test::TempDir exported, missing;
  setenv("QEL1_HD_SCENE_EXPORT", exported.path().c_str(), 1);
  setenv("QEL1_HD_MISSING_EXPORT", missing.path().c_str(), 1);
  HdReadConfiguration();
  const std::vector<uint32_t> block = image(3, 32 * 32);
  const std::vector<uint32_t> context = image(4, 48 * 48);
  HdMaterial* m = GetMaterialKey(block.data(), 32, 32, "background", context.data(), 9216);
  ASSERT_NE(m, nullptr);
  const std::string key = m->key;
  EXPECT_EQ(qel_test::read_text(missing.file(key + ".json")),
            "{\"key\":\"" + key + "\",\"kind\":\"background\",\"width\":32,\"height\":32}\n");
  int w = 0, h = 0;
  EXPECT_EQ(hd_test::read_pam(missing.file(key + "-context.pam"), &w, &h), context);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(hd_test::read_pam(exported.file(key + ".pam"), &w, &h), block);
}

// Each exported file is written whole; one that cannot be written (here no
// file can be made in the folder, as in a read-only one) is told with its
// reason, and nothing is left in the folder.
TEST_F(HdStore, AnExportThatCannotBeWrittenIsToldWithItsReason) {
  qel_test::TempDir exported;
  setenv("QEL1_HD_SCENE_EXPORT", exported.path().c_str(), 1);
  HdReadConfiguration();
  const std::vector<uint32_t> block = image(5, 32 * 32);
  testing::internal::CaptureStderr();
  HdMaterial* m = nullptr;
  {
    qel_test::WriteFault read_only(qel_test::WriteFault::Kind::kCannotCreate);
    m = GetMaterialKey(block.data(), 32, 32, "background", block.data(), 4096);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(m, nullptr);
  const std::string key = m->key;
  EXPECT_EQ(err, "[hd-scene] cannot write " + exported.file(key + ".pam") + ": Read-only file system\n" +
                     "[hd-scene] cannot write " + exported.file(key + ".json") + ": Read-only file system\n");
  EXPECT_TRUE(std::filesystem::is_empty(exported.path()));
}

// ---- sprite objects ----

class HdObjects : public HdTest {
 protected:
  void SetUp() override {
    HdTest::SetUp();
    uint8_t tile[8][8];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) tile[r][c] = static_cast<uint8_t>(1 + (r * 8 + c) % 15);
    }
    scene.set_tile(0x10, tile);   // tile 1
    scene.set_tile(0x100, tile);  // tile 16 (the 16 x 16 sprite's lower half)
    scene.set_tile(0x110, tile);
    scene.set_tile(0x20, tile);
    for (int i = 128; i < 256; ++i) scene.ppu->mem.cgram[i] = static_cast<uint16_t>(i * 77);
    s_width = 256;
    s_bias = 0;
  }
  Scene scene;
};

TEST_F(HdObjects, ASpriteDrawnInTheRightMarginStaysThere) {
  // 342 wide with a right drawn margin of 43: x9 below 256 + 43 is drawn in
  // the margin, at or above it wraps to the left (x9 - 512) and is hidden.
  s_width = 342;
  scene.ppu->extra_right = 43;
  scene.set_sprite(0, 290, 40, 1, 0x30);
  DecodeObjects(scene.ppu);
  ASSERT_EQ(s_object_count, 1u);
  EXPECT_EQ(objects[0].x, 290 + 43);  // frame column = native column + 43
  scene.set_sprite(0, 300, 40, 1, 0x30);
  DecodeObjects(scene.ppu);
  EXPECT_EQ(s_object_count, 0u);
  scene.ppu->extra_right = 0;
  scene.set_sprite(0, 260, 40, 1, 0x30);  // without a margin: wraps to -252, hidden
  DecodeObjects(scene.ppu);
  EXPECT_EQ(s_object_count, 0u);
}

TEST_F(HdObjects, GroupingByPaletteAndTouchingBoxes) {
  struct Case {
    const char* name;
    int x1;
    uint8_t a0, a1;
    int plate;
    uint32_t objects;
  };
  const Case cases[] = {
      {"same palette, edges touch", 8, 0x32, 0x32, 0, 1},
      {"same palette, a gap", 9, 0x32, 0x32, 0, 2},
      {"palettes 1 and 2 overlapping", 4, 0x32, 0x34, 0, 2},
      {"another priority", 4, 0x32, 0x22, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int n = 0; n < 128; ++n) scene.ppu->mem.oam[2 * n] = 0xF000;
    scene.set_sprite(0, 20, 30, 1, c.a0);
    scene.set_sprite(1, 20 + c.x1, 30, 1, c.a1);
    s_fixed_plate = c.plate;
    DecodeObjects(scene.ppu);
    EXPECT_EQ(s_object_count, c.objects);
  }
}

TEST_F(HdObjects, TheHoardSceneJoinsItsListedTilesAcrossPalettes) {
  // Tile $C2 of the second name table, palette 0, priority 3, over a palette-2 sprite.
  scene.set_sprite(0, 20, 30, 0xC2, 0x31);
  scene.set_sprite(1, 24, 30, 1, 0x34);
  uint8_t tile[8][8];
  for (auto& row : tile) for (uint8_t& v : row) v = 4;
  scene.set_tile((1u << 12) + 0xC2 * 16, tile);  // OBSEL 0: second table at word $1000
  s_fixed_plate = 0;
  DecodeObjects(scene.ppu);
  EXPECT_EQ(s_object_count, 2u);
  s_fixed_plate = 1;
  DecodeObjects(scene.ppu);
  EXPECT_EQ(s_object_count, 1u);
}

TEST_F(HdObjects, AGroupWiderThan128IsDropped) {
  for (int n = 0; n < 17; ++n) scene.set_sprite(n, 10 + 8 * n, 50, 1, 0x32);  // 136 pixels
  DecodeObjects(scene.ppu);
  EXPECT_EQ(s_object_count, 0u);
  scene.ppu->mem.oam[2 * 16] = 0xF000;  // 128 pixels
  DecodeObjects(scene.ppu);
  EXPECT_EQ(s_object_count, 1u);
  EXPECT_EQ(objects[0].width, 128);
}

TEST_F(HdObjects, PriorityRotationPutsItsBaseSpriteInFront) {
  uint8_t solid_a[8][8], solid_b[8][8];
  for (auto& row : solid_a) for (uint8_t& v : row) v = 1;
  for (auto& row : solid_b) for (uint8_t& v : row) v = 2;
  scene.set_tile(0x30, solid_a);  // tile 3
  scene.set_tile(0x40, solid_b);  // tile 4
  scene.set_sprite(5, 40, 40, 3, 0x30);
  scene.set_sprite(6, 44, 40, 4, 0x30);
  scene.ppu->regs.oamaddh = 0x80;
  scene.ppu->regs.oamaddl = 10;  // base 5
  DecodeObjects(scene.ppu);
  ASSERT_EQ(s_object_count, 1u);
  EXPECT_EQ(objects[0].order, 0);
  const HdMaterial* m = objects[0].material;
  ASSERT_NE(m, nullptr);
  // Column 5 of the object is covered by both: sprite 5 (colour 1) is in front.
  EXPECT_EQ(m->native[5], hd_test::native_colour(scene.ppu->mem.cgram[128 + 1]));
  scene.ppu->regs.oamaddh = 0;  // no rotation: sprite 5 still ranks before 6
  DecodeObjects(scene.ppu);
  EXPECT_EQ(objects[0].material->native[5], hd_test::native_colour(scene.ppu->mem.cgram[128 + 1]));
  scene.ppu->regs.oamaddh = 0x80;
  scene.ppu->regs.oamaddl = 12;  // base 6: sprite 6 in front
  DecodeObjects(scene.ppu);
  EXPECT_EQ(objects[0].material->native[5], hd_test::native_colour(scene.ppu->mem.cgram[128 + 2]));
}

TEST_F(HdObjects, ObjectsComeOutFrontMostFirst) {
  scene.set_sprite(3, 10, 10, 1, 0x30);
  scene.set_sprite(9, 100, 10, 1, 0x30);
  scene.set_sprite(7, 60, 10, 1, 0x30);
  DecodeObjects(scene.ppu);
  ASSERT_EQ(s_object_count, 3u);
  EXPECT_EQ(objects[0].order, 3);
  EXPECT_EQ(objects[1].order, 7);
  EXPECT_EQ(objects[2].order, 9);
  EXPECT_EQ(objects[2].x, 100);
  EXPECT_EQ(objects[0].layer, 14);
  EXPECT_EQ(objects[0].low_palette, 1);
}

}  // namespace
