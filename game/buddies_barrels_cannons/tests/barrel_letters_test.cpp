// The letters on a type-0x26 barrel and the animation-only sprite type
// 0x08: the letters take their barrel's whole-pixel position and advance
// their animation while the barrel's slot holds type 0x26 with a $1491 that
// is not negative, and free themselves by Sprite_Despawn, with no position
// copy and no animation step, in the first frame in which that fails; type
// 0x08 only steps its animation. Each frame runs through the bodies and the
// interpreter on the same machine, which must agree; the effects are checked
// against values worked out here from the stated steps.
#include "game/buddies_barrels_cannons/tests/buddy_dispatch_fixture.h"
#include "game/tests/real_release.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace buddy_dispatch_test;

constexpr uint16_t kLetters = 0x20, kBarrel = 0x0A;

class BarrelLettersTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Machine m;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::buddies_barrels_cannons_barrel_letters}, kLetterRoutines);
    place_callees(h);
  }
  // `patterned`: from work RAM filled with the pattern (the letters'
  // animation number 0, which the animation stub looks at).
  void pair(uint16_t barrel_type, uint16_t link, uint16_t x = 0x0480, uint16_t y = 0x0090, bool patterned = false) {
    m = Machine{};
    if (patterned) {
      m.fill_with_pattern();
      m.set_field(wram::Sprite_Animation, kLetters, 0);
    }
    m.set_field(wram::Sprite_Type, kLetters, 0x002B);
    m.set_field(wram::Sprite_Var1375, kLetters, kBarrel);
    m.set_field(wram::Sprite_XPos, kLetters, 0x0111);
    m.set_field(wram::Sprite_YPos, kLetters, 0x0022);
    m.set_field(wram::Sprite_XSub, kLetters, 0x0033);
    m.set_field(wram::Sprite_OamAttr, kLetters, 0x0044);
    m.set_field(wram::Sprite_Pose, kLetters, 0x0010);
    m.set_field(wram::Sprite_Source, kLetters, 0x8000);
    m.set_field(wram::Sprite_Type, kBarrel, barrel_type);
    m.set_field(wram::Sprite_Var1491, kBarrel, link);
    m.set_field(wram::Sprite_XPos, kBarrel, x);
    m.set_field(wram::Sprite_YPos, kBarrel, y);
    m.set_field(wram::Sprite_XSub, kBarrel, 0x00AA);
    m.set_field(wram::Sprite_OamAttr, kBarrel, 0x4321);
  }
};

// The stated cases, one frame each.
TEST_F(BarrelLettersTest, LettersFollowALiveBarrelAndGoOtherwise) {
  struct Case {
    const char* what;
    uint16_t barrel_type, link;
    bool stays;
  };
  const Case cases[] = {
      {"type 0x26 naming the letters", 0x0026, kLetters, true},
      {"type 0x26 with $1491 = 0", 0x0026, 0x0000, true},
      {"type 0x26 naming another slot", 0x0026, 0x0030, true},
      {"type 0x26 with $1491 = $7FFF", 0x0026, 0x7FFF, true},
      {"picked up: $1491 = $FFFF", 0x0026, 0xFFFF, false},
      {"$1491 = $8000", 0x0026, 0x8000, false},
      {"barrel slot freed", 0x0000, kLetters, false},
      {"slot reused by a steel keg", 0x0022, kLetters, false},
      {"slot reused by type 0x27", 0x0027, 0x0000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    pair(k.barrel_type, k.link);
    run_frame(h, m, kLettersMain, kLetters);
    if (k.stays) {
      EXPECT_EQ(m.field(wram::Sprite_Type, kLetters), 0x002B);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kLetters), 0x0480);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kLetters), 0x0090);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kLetters), 0x0011);
      ASSERT_EQ(m.log().size(), 1u);
      EXPECT_EQ(m.log()[0].tag, kTagAnim);
    } else {
      EXPECT_EQ(m.field(wram::Sprite_Type, kLetters), 0);
      EXPECT_EQ(m.field(wram::Sprite_Source, kLetters), 0);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kLetters), 0x0111);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kLetters), 0x0022);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kLetters), 0x0010);
      EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagDespawn});
    }
    // Neither the sub-pixel word nor the attribute word is copied, and the
    // barrel is left as it was.
    EXPECT_EQ(m.field(wram::Sprite_XSub, kLetters), 0x0033);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kLetters), 0x0044);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBarrel), k.barrel_type);
    EXPECT_EQ(m.field(wram::Sprite_Var1491, kBarrel), k.link);
    // From the pattern: the whole-pixel position and the animation step's
    // pose, or the despawn's type and source, alone change.
    pair(k.barrel_type, k.link, 0x0480, 0x0090, true);
    const MachineOutcome p = run_frame(h, m, kLettersMain, kLetters);
    const std::vector<qel_test::Cells> stays = {qel_test::field_cells(wram::Sprite_XPos, kLetters),
                                                qel_test::field_cells(wram::Sprite_YPos, kLetters),
                                                qel_test::field_cells(wram::Sprite_Pose, kLetters)};
    const std::vector<qel_test::Cells> goes = {qel_test::field_cells(wram::Sprite_Type, kLetters),
                                               qel_test::field_cells(wram::Sprite_Source, kLetters)};
    qel_test::expect_declared_changes(h, p, {.results = k.stays ? stays : goes});
    EXPECT_EQ(m.field(wram::Sprite_Type, kLetters), k.stays ? 0x002B : 0);
  }
}

// Done when: the letters ride on their barrel and vanish with it, and the
// animation-only sprite runs natively. The barrel moves for a few frames
// (the letters keep up each frame), then is picked up: the letters go that
// frame. A type-0x08 actor beside them only steps its animation.
TEST_F(BarrelLettersTest, LettersRideOnTheirBarrelAndVanishWithItAndType08RunsNatively) {
  constexpr uint16_t kType08 = 0x24;
  pair(0x0026, kLetters, 0x0400, 0x0100);
  m.set_field(wram::Sprite_Type, kType08, 0x0008);
  m.set_field(wram::Sprite_XPos, kType08, 0x0321);
  m.set_field(wram::Sprite_Pose, kType08, 0x0005);
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    const uint16_t x = static_cast<uint16_t>(0x0400 + 3 * n), y = static_cast<uint16_t>(0x0100 - 2 * n);
    m.set_field(wram::Sprite_XPos, kBarrel, x);
    m.set_field(wram::Sprite_YPos, kBarrel, y);
    if (n == 4) m.set_field(wram::Sprite_Var1491, kBarrel, 0xFFFF);  // picked up
    // The actor loop runs no freed slot.
    if (n <= 4) run_frame(h, m, kLettersMain, kLetters);
    if (n < 4) {
      EXPECT_EQ(m.field(wram::Sprite_XPos, kLetters), x);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kLetters), y);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kLetters), 0x0010 + n + 1);
    } else {
      EXPECT_EQ(m.field(wram::Sprite_Type, kLetters), 0);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kLetters), 0x0400 + 3 * 3);
    }
    const MachineOutcome o = run_frame(h, m, kType08Main, kType08);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kType08), 0x0005 + n + 1);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kType08), 0x0321);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagAnim});
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// Frame deadlines all through a following frame and a despawning frame end
// as the whole frames; the bodies yield at their entries.
TEST_F(BarrelLettersTest, DeadlineCutsEndAsTheWholeFrame) {
  for (const uint16_t link : {uint16_t{kLetters}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(link);
    pair(0x0026, link);
    EXPECT_TRUE(has(cut_frame(h, m, kLettersMain, kLetters), kLettersMain));
  }
  m = Machine{};
  m.set_field(wram::Sprite_Type, kLetters, 0x0008);
  EXPECT_TRUE(has(cut_frame(h, m, kType08Main, kLetters), kType08Main));
}

// The letters freed by the real Sprite_Despawn (with its palette release
// and graphics-block release) over the stand-in: the type and the placement
// link cleared, one reference less on the palette that bits 11-9 of the
// attribute name (the palette freed at 0 or below), the graphics block that
// bits 8-5 name freed and no other. The animation step stays a stub: the
// letters that go do not reach it, the ones that stay only need its call.
TEST_F(BarrelLettersTest, LettersGoThroughTheRealDespawn) {
  qel_test::place_real_release(h);
  constexpr uint16_t kAttr = 0x0A44;                    // palette 5, tile $044: block 2
  constexpr uint16_t kPaletteId = wram::Sprite_PaletteIds + 10, kPaletteCount = wram::Sprite_PaletteCounts + 10;
  constexpr uint16_t kBlocks = wram::Sprite_GfxSlots;
  struct Case {
    const char* what;
    uint16_t barrel_type, link, count;
    bool stays;
    uint16_t want_count, want_id;
  };
  const Case cases[] = {
      {"picked up, palette shared", 0x0026, 0xFFFF, 2, false, 1, 0x9400},
      {"barrel gone, last palette user", 0x0000, kLetters, 1, false, 0, 0x0000},
      {"a count of 0 goes below and frees", 0x0022, kLetters, 0, false, 0xFFFF, 0x0000},
      {"riding: nothing released", 0x0026, 0x0000, 1, true, 1, 0x9400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    pair(k.barrel_type, k.link);
    m.set_field(wram::Sprite_OamAttr, kLetters, kAttr);
    m.set(kPaletteId, 0x9400);
    m.set(kPaletteCount, k.count);
    for (uint16_t b = 0; b < 16; ++b) m.set(static_cast<uint16_t>(kBlocks + 2 * b), static_cast<uint16_t>(0x0100 + b));
    run_frame(h, m, kLettersMain, kLetters);
    EXPECT_EQ(m.field(wram::Sprite_Type, kLetters), k.stays ? 0x002B : 0);
    EXPECT_EQ(m.field(wram::Sprite_Source, kLetters), k.stays ? 0x8000 : 0);
    EXPECT_EQ(m(kPaletteCount), k.want_count);
    EXPECT_EQ(m(kPaletteId), k.want_id);
    for (uint16_t b = 0; b < 16; ++b) {
      const bool freed = !k.stays && b == 2;
      EXPECT_EQ(m(static_cast<uint16_t>(kBlocks + 2 * b)), freed ? 0 : 0x0100 + b) << "block " << b;
    }
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kLetters), kAttr);
    EXPECT_EQ(m.tags(), k.stays ? std::vector<uint16_t>{kTagAnim} : std::vector<uint16_t>{});
  }
}

}  // namespace
