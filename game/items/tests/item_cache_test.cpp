// The item cache's handlers (type 0x2C): the opening test writes the hit
// mask by the player's animation and height; a hit shakes the screen,
// releases the content chosen by the game's content filter from
// ItemCache_ContentTable with the cache's index, spawns the effect and, by
// the handler, two more objects, and the cache is marked gone and freed.
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_persistence.bodies.h"
#include "game/actors/actors_persistence.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/actors_slot_allocators.bodies.h"
#include "game/actors/actors_slot_allocators.image.h"
#include "game/actors/actors_spawn_entries.bodies.h"
#include "game/actors/actors_spawn_entries.image.h"
#include "game/actors/actors_template_interpreter.bodies.h"
#include "game/actors/actors_template_interpreter.image.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/items/tests/collectibles_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/level_load/level_load_gameplay_helpers.bodies.h"
#include "game/level_load/level_load_gameplay_helpers.image.h"
#include "game/player_callbacks/player_callbacks_screen_shake.bodies.h"
#include "game/player_callbacks/player_callbacks_screen_shake.image.h"
#include "game/tests/real_spawns.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kHandlerA = 0xBFE12F, kHandlerB = 0xBFE141, kHandlerC = 0xBFE159, kRelease = 0xBFE1CA;
constexpr uint16_t kCache = 0x0C, kCacheY = 0x0300;

uint16_t content_template(uint16_t index) { return static_cast<uint16_t>(0x9000 + 4 * index); }

// ItemCache_ContentTable at $BF:E1FC and the content filter's letter bits
// at $B8:8195 + 2 x index (indexes 1-4: the letters $0001, $0002, $0004,
// $0008); the word of index 0 is never read and holds the filter's code.
std::string tables_source() {
  std::ostringstream s;
  s << std::hex << "org $BF:E1FC\n";
  for (uint16_t i = 0; i < 22; ++i) s << "dw $" << content_template(i) << "\n";
  s << "org $B8:8197\ndw $0001, $0002, $0004, $0008\n";
  return s.str();
}

class ItemCacheTest : public CollectiblesTest {
 protected:
  void SetUp() override {
    CollectiblesTest::SetUp();
    for (DiffHarness* x : {&h, &plain}) x->place(qel_listing::level_load_gameplay_helpers);
    place(tables_source());
    const qel_test::RoutineRow rows[] = {
#include "game/level_load/level_load_gameplay_helpers.routine_rows.inc"
    };
    qel_test::add_routines(h, rows);
  }
  void cache(uint16_t index, uint16_t hit, uint16_t pose = 0x0200, std::function<void()> more = {}) {
    start([=](CpuState& cpu) {
      set16(wram::Sprite_CurrentSlot, kCache);
      set_field(wram::Sprite_Type, kCache, 0x2C);
      set_field(wram::Sprite_State, kCache, 1);
      set_field(wram::Sprite_YPos, kCache, kCacheY);
      set_field(wram::Sprite_Pose, kCache, pose);
      set_field(wram::Sprite_Var1375, kCache, index);
      set_field(wram::Sprite_HitEvent, kCache, hit);
      set_field(wram::Sprite_Source, kCache, 0x0033);
      set_field(wram::Sprite_Var11A1, kCache, 0x7777);
      set16(wram::Player_PeakY, 0);
      set16(kPlayerSlot, 4);
      set16(wram::Item_OrdinaryCount, 3);
      set16(kOutside, 0);  // the keep-alive check finds the cache in the view
      cpu.y = kCache;
      if (more) more();
    });
  }
};

struct OpenCase {
  const char* what;
  uint16_t index, player_slot, animation, peak;
  uint16_t mask;
};
const OpenCase kOpenCases[] = {
    {"slot 2 in animation $67", 0, 2, 0x67, 0x0000, 1},
    {"slot 2 in another animation", 0, 2, 0x66, 0x0000, 0},
    {"slot 4 in animation $67", 0, 4, 0x67, 0x0000, 0},
    {"slot 4 from high enough", 0, 4, 0x67, kCacheY + 160, 1},
    {"content: the animation does not count", 5, 2, 0x67, 0x0000, 0},
    {"160 above", 5, 2, 0x67, kCacheY + 160, 1},
    {"159 above", 5, 2, 0x67, kCacheY + 159, 0},
    {"below", 5, 2, 0x67, kCacheY - 1, 0},
    {"32767 above", 5, 2, 0x67, kCacheY + 32767, 1},
    {"32768 above: negative", 5, 2, 0x67, kCacheY + 32768, 0},
};

// Without a hit, handlers A and B write the mask and make the keep-alive
// check; the animation rule needs content 0 and the character in slot 2.
TEST_F(ItemCacheTest, ItemCachesOpenFromHighEnoughOrInTheRightAnimation) {
  for (const uint32_t handler : {kHandlerA, kHandlerB}) {
    for (const OpenCase& c : kOpenCases) {
      SCOPED_TRACE(testing::Message() << c.what << " " << std::hex << handler);
      cache(c.index, 0, 0x0200, [c] {
        set16(kPlayerSlot, c.player_slot);
        set_field(wram::Sprite_Animation, 2, c.animation);
        set_field(wram::Sprite_Animation, 4, c.animation);
        set16(wram::Player_PeakY, c.peak);
      });
      const MachineOutcome o = both(handler);
      EXPECT_EQ(field(o, wram::Sprite_Var11A1, kCache), c.mask);
      EXPECT_EQ(logged(o), (std::vector<uint16_t>{kKeepAlive}));
      EXPECT_EQ(field(o, wram::Sprite_Type, kCache), 0x2C);
      // From the pattern only the cache's mask word changes.
      qel_test::expect_declared_changes(h, handler, {.results = {qel_test::field_cells(wram::Sprite_Var11A1, kCache)}},
                                        {.call_kind = kCallKindJsl});
    }
  }
  cache(0, 0, 0x0200, [] { set16(kOutside, 1); });
  EXPECT_EQ(field(both(kHandlerA), wram::Sprite_Type, kCache), 0);
}

// Handler A, drawn: marked gone and freed, then the shake, the content with
// the cache's index, the effect and the two objects. Undrawn: no objects.
// The content can take the cache's own slot, which keeps its index.
TEST_F(ItemCacheTest, OpenedCacheShakesTheScreenAndReleasesItsContent) {
  cache(7, 1);
  MachineOutcome o = both(kHandlerA);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kMarkGone, 0x0033, kDespawn, kShake, 0x0400, kSpawnA,
                                               content_template(7), kSpawnB, 0x8985, kSpawnB, 0x8B59, kSpawnB,
                                               0x8B6F}));
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kCache), 0);
  EXPECT_EQ(field(o, wram::Sprite_Type, kCache), 0);
  EXPECT_EQ(field(o, wram::Sprite_Type, 2), content_template(7));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, 2), 7);
  EXPECT_EQ(field(o, wram::Sprite_Type, 0x1E), 0x8985);

  cache(7, 0x20, 0, [] {
    for (uint16_t s = 2; s < kCache; s += 2) set_field(wram::Sprite_Type, s, 0x99);
  });
  o = both(kHandlerA);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kMarkGone, 0x0033, kDespawn, kShake, 0x0400, kSpawnA,
                                               content_template(7), kSpawnB, 0x8985}));
  EXPECT_EQ(field(o, wram::Sprite_Type, kCache), content_template(7));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kCache), 7);

  // Handler B: the content in another slot, the objects always, then the
  // cache marked gone and freed, and its state raised.
  cache(7, 1, 0);
  o = both(kHandlerB);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kShake, 0x0400, kSpawnA, content_template(7), kSpawnB, 0x8985, kSpawnB,
                                               0x8B59, kSpawnB, 0x8B6F, kMarkGone, 0x0033, kDespawn}));
  EXPECT_EQ(field(o, wram::Sprite_Type, 2), content_template(7));
  EXPECT_EQ(field(o, wram::Sprite_Var1375, 2), 7);
  EXPECT_EQ(field(o, wram::Sprite_Type, kCache), 0);
  EXPECT_EQ(field(o, wram::Sprite_State, kCache), 2);
}

// The content filter: every eighth plain content becomes content 21; a
// letter already collected gives the plain content, which counts.
TEST_F(ItemCacheTest, ContentFilterChoosesTheReleasedItem) {
  struct FilterCase {
    uint16_t index, count, letters;
    uint16_t released, count_after;
  };
  for (const FilterCase& c : {FilterCase{0, 3, 0, 0, 4}, FilterCase{0, 7, 0, 21, 0}, FilterCase{2, 3, 0x0002, 0, 4},
                              FilterCase{2, 7, 0x0002, 21, 0}, FilterCase{2, 3, 0x0001, 2, 3},
                              FilterCase{4, 3, 0x0008, 0, 4}, FilterCase{9, 7, 0x000F, 9, 7}}) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.count << " " << c.letters);
    cache(c.index, 1, 0x0200, [c] {
      set16(wram::Item_OrdinaryCount, c.count);
      set16(wram::Level_CollectedLetters, c.letters);
    });
    const MachineOutcome o = both(kHandlerB);
    EXPECT_EQ(field(o, wram::Sprite_Type, 2), content_template(c.released));
    EXPECT_EQ(field(o, wram::Sprite_Var1375, 2), c.released);
    EXPECT_EQ(word(o, wram::Item_OrdinaryCount), c.count_after);
  }
}

TEST_F(ItemCacheTest, HandlerCOnlyLeavesOutsideTheCameraWindow) {
  for (const uint16_t outside : {uint16_t{0}, uint16_t{1}}) {
    cache(0, 1, 0x0200, [outside] { set16(kOutside, outside); });
    const MachineOutcome o = both(kHandlerC);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kWindow}));
    EXPECT_EQ(field(o, wram::Sprite_Type, kCache), outside ? 0 : 0x2C);
    EXPECT_EQ(field(o, wram::Sprite_HitEvent, kCache), 1);
  }
}

// The opening test with the game's own slot of the character under control
// in place of its stand-in: the animation rule looks at the character in
// slot 2, which that routine hands back in Y for player 1, for the
// one-player value 0 and for values 3-$8002; player 2 and values from $8003
// on name other slots. Every character plays animation $67.
TEST_F(ItemCacheTest, AnimationRuleFollowsTheGamesSlotOfTheCharacterUnderControl) {
  for (DiffHarness* x : {&h, &plain}) x->place(qel_listing::camera_player_slot);
  const qel_test::RoutineRow rows[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
  };
  qel_test::add_routines(h, rows);
  const struct {
    uint16_t player;
    uint16_t mask;
  } cases[] = {{0x0000, 1}, {0x0001, 1}, {0x0002, 0}, {0x0003, 1}, {0x8002, 1}, {0x8003, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.player);
    cache(0, 0, 0x0200, [c] {
      set16(0x056F, c.player);
      for (const uint16_t slot : {2, 4, 6}) set_field(wram::Sprite_Animation, slot, 0x67);
    });
    const MachineOutcome o = both(kHandlerA);
    EXPECT_EQ(field(o, wram::Sprite_Var11A1, kCache), c.mask);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kKeepAlive}));
  }
}

// ---- the hit with the real callees ----------------------------------------------

// The real placement mark, release (with its palette and graphics-block
// releases), screen shake, spawn entries with their slot and block claims,
// and template runs in place of their stand-ins. Content i's template
// (bank $B5, named by ItemCache_ContentTable) gives type $0100 + i; the
// effect's and the objects' templates give their own address as the type.
const qel_test::RoutineRow kRealHitRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_persistence.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/actors/actors_slot_allocators.routine_rows.inc"
#include "game/actors/actors_spawn_entries.routine_rows.inc"
#include "game/actors/actors_template_interpreter.routine_rows.inc"
#include "game/player_callbacks/player_callbacks_screen_shake.routine_rows.inc"
};
constexpr uint16_t kContentTemplates = 0xA000;
// The cache's attribute word $3A40 names palette slot 5 (bits 11-9) and
// tile block 2 (tile number $040).
constexpr uint16_t kCacheAttr = 0x3A40, kPaletteX = 10, kBlockY = 4;

class ItemCacheRealHitTest : public ItemCacheTest {
 protected:
  void SetUp() override {
    ItemCacheTest::SetUp();
    for (DiffHarness* x : {&h, &plain}) {
      for (const qel_test::ListingImage* l :
           {&qel_listing::actors_gfx_blocks, &qel_listing::actors_palette_slots, &qel_listing::actors_persistence,
            &qel_listing::actors_release, &qel_listing::actors_slot_allocators, &qel_listing::actors_spawn_entries,
            &qel_listing::actors_template_interpreter, &qel_listing::player_callbacks_screen_shake}) {
        x->place(*l);
      }
      qel_test::RomImage& rom = x->rom();
      rom.put16(qel_test::kTemplateCommandTable, static_cast<uint16_t>(qel_test::kTemplateEnd));
      for (uint16_t k = 0; k < 8; ++k) rom.put8(0xBCBC5Bu + k, static_cast<uint8_t>(0x80 >> k));
      const auto put_template = [&rom](uint16_t at, uint16_t type) {
        qel_test::put_spawn_template(rom, at, {{wram::Sprite_Type, type}});
      };
      for (uint16_t i = 0; i < 22; ++i) {
        const uint16_t at = static_cast<uint16_t>(kContentTemplates + 8 * i);
        rom.put16(0xBFE1FCu + 2 * i, at);
        put_template(at, static_cast<uint16_t>(0x0100 + i));
      }
      for (const uint16_t at : {0x8985, 0x8B59, 0x8B6F}) put_template(at, at);
    }
    qel_test::add_routines(h, kRealHitRoutines);
  }
  // A hit cache (index 7, placement record $33) holding the last reference
  // of its palette and its graphics block.
  void hit_cache(uint16_t pose, std::function<void()> more = {}) {
    cache(7, 1, pose, [more] {
      set_field(wram::Sprite_OamAttr, kCache, kCacheAttr);
      set16(wram::Sprite_PaletteIds + kPaletteX, 0xC000);
      set16(wram::Sprite_PaletteCounts + kPaletteX, 1);
      set16(wram::Sprite_GfxSlots + kBlockY, kCache);
      if (more) more();
    });
  }
};

// Handler A, drawn: the cache's placement marked gone (bit $80 >> 3 of the
// sixth persistence byte), its slot, palette and block let go; the shake;
// the content from its template in the first free low slot with the
// cache's index and no placement, then the effect and the two objects in
// the first free high slots, each with the highest free graphics block.
// Undrawn with the low slots 2-10 taken: the content takes the cache's own
// slot, just freed, and there are no objects.
TEST_F(ItemCacheRealHitTest, HitCacheIsLetGoAndItsContentEffectAndObjectsTakeTheirSlots) {
  hit_cache(0x0200);
  MachineOutcome o = both(kHandlerA);
  EXPECT_TRUE(logged(o).empty());
  EXPECT_EQ(o.wram[wram::ObjectPersistenceBits + 6], 0x10);
  EXPECT_EQ(field(o, wram::Sprite_Type, kCache), 0);
  EXPECT_EQ(field(o, wram::Sprite_Source, kCache), 0);
  EXPECT_EQ(field(o, wram::Sprite_HitEvent, kCache), 0);
  EXPECT_EQ(word(o, wram::Sprite_PaletteIds + kPaletteX), 0);
  EXPECT_EQ(word(o, wram::Sprite_GfxSlots + kBlockY), 0);
  EXPECT_EQ(word(o, wram::ScreenShake_Amplitude), 0x0400);
  EXPECT_EQ(word(o, wram::ScreenShake_Phase), 0);
  const struct {
    uint16_t slot, type, block_y;
  } spawned[] = {{0x02, 0x0107, 0x1C}, {0x1E, 0x8985, 0x1A}, {0x20, 0x8B59, 0x18}, {0x22, 0x8B6F, 0x16}};
  for (const auto& sp : spawned) {
    SCOPED_TRACE(sp.slot);
    EXPECT_EQ(field(o, wram::Sprite_Type, sp.slot), sp.type);
    EXPECT_EQ(word(o, wram::Sprite_GfxSlots + sp.block_y), sp.slot);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, sp.slot) & 0x01FF, sp.block_y * 16);
  }
  EXPECT_EQ(field(o, wram::Sprite_Var1375, 0x02), 7);
  EXPECT_EQ(field(o, wram::Sprite_Source, 0x02), 0x8000);

  hit_cache(0, [] {
    for (uint16_t s = 2; s < kCache; s += 2) set_field(wram::Sprite_Type, s, 0x99);
  });
  o = both(kHandlerA);
  EXPECT_EQ(field(o, wram::Sprite_Type, kCache), 0x0107);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kCache), 7);
  EXPECT_EQ(field(o, wram::Sprite_Source, kCache), 0x8000);
  EXPECT_EQ(word(o, wram::Sprite_GfxSlots + 0x1C), kCache);
  EXPECT_EQ(field(o, wram::Sprite_Type, 0x1E), 0x8985);
  EXPECT_EQ(field(o, wram::Sprite_Type, 0x20), 0);
  EXPECT_EQ(o.wram[wram::ObjectPersistenceBits + 6], 0x10);
}

TEST_F(ItemCacheTest, DeadlinesEndAsTheWholeRun) {
  cache(0, 0, 0x0200, [] {
    set16(kPlayerSlot, 2);
    set_field(wram::Sprite_Animation, 2, 0x67);
  });
  EXPECT_EQ(cut_until_each_yields(kHandlerA, {kHandlerA, 0xBFE15E}), std::vector<uint32_t>{});
  cut_all_through(kHandlerA);
  cache(5, 0, 0x0200, [] { set16(wram::Player_PeakY, kCacheY + 200); });
  EXPECT_EQ(cut_until_each_yields(kHandlerB, {kHandlerB, 0xBFE15E}), std::vector<uint32_t>{});
  cache(7, 1);
  EXPECT_EQ(cut_until_each_yields(kHandlerA, {0xBFE1A9, kRelease}), std::vector<uint32_t>{});
  cut_all_through(kHandlerA);
  cache(0, 1, 0);
  EXPECT_EQ(cut_until_each_yields(kHandlerB, {0xBFE18F, kRelease}), std::vector<uint32_t>{});
  cut_all_through(kHandlerB);
  cache(0, 1);
  EXPECT_TRUE(has(cut_all_through(kHandlerC, kCallKindJsl, 2), kHandlerC));
}

}  // namespace
