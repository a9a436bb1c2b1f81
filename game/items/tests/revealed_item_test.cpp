// The revealed item: the rise under gravity $40 to the first negative
// speed, the fall with the terrain step and the camera-window removal, the
// falling speed held at $FA00, the turn two frames after the landing frame
// into the template of its kind with the old palette released and the slot
// taken from no placement. Every frame runs through the bodies and the
// interpreter on the same machine, which must agree; speeds, positions,
// states and calls are checked against values worked out here.
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/actors_spawn_entries.bodies.h"
#include "game/actors/actors_spawn_entries.image.h"
#include "game/actors/actors_template_interpreter.bodies.h"
#include "game/actors/actors_template_interpreter.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/items/tests/tokens_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/tests/real_spawns.h"
#include "game/tests/real_physics.h"

namespace tokens_test {
namespace {

constexpr uint32_t kBody = 0xB6BC48, kGravity = 0xB6BCD4;
constexpr uint16_t kItem = 0x0C;

uint16_t template_of(uint16_t kind) { return static_cast<uint16_t>(0x9000 + 0x10 * kind); }

class RevealedItemTest : public TokensTest {
 protected:
  void SetUp() override {
    TokensTest::SetUp();
    table(0xB6BC52, {0xBC58, 0xBC67, 0xBC84});
    std::vector<uint16_t> templates;
    for (uint16_t k = 0; k < 22; ++k) templates.push_back(template_of(k));
    table(0xB6BCA8, templates);
  }
  void item(uint16_t y_speed, uint16_t kind) {
    m.set_field(wram::Sprite_Type, kItem, 0x005E);
    m.set_field(wram::Sprite_State, kItem, 0);
    m.set_field(wram::Sprite_Var1375, kItem, kind);
    m.set_field(wram::Sprite_YSpeed, kItem, y_speed);
    m.set_field(wram::Sprite_XSpeed, kItem, 0x0100);
    m.set_field(wram::Sprite_XPos, kItem, 0x0400);
    m.set_field(wram::Sprite_YPos, kItem, 0x0100);
    m.set_field(wram::Sprite_OamAttr, kItem, 0x3A20);
    m.set_field(wram::Sprite_Source, kItem, 0x0012);
  }
  MachineOutcome frame() { return run_frame(h, m, kBody, kItem); }
  qel_test::Cells of_item(uint16_t base) const { return qel_test::field_cells(base, kItem); }
  uint16_t state() const { return m.field(wram::Sprite_State, kItem); }
};

// Done when: a released item rises, falls, lands and turns into the item of
// its content index.
TEST_F(RevealedItemTest, ReleasedItemRisesFallsLandsAndTurnsIntoTheItemOfItsContentIndex) {
  for (const uint16_t kind : {0, 7, 21}) {
    SCOPED_TRACE(kind);
    // From the pattern, each frame changes only what its handler names.
    start_patterned();
    item(0x0400, kind);
    m.set_field(wram::Sprite_ContactFlags, kItem, 0);
    uint16_t speed = 0x0400, y = 0x0100;
    int frames = 0;
    while (state() == 0) {
      speed = static_cast<uint16_t>(speed - 0x40);
      y = static_cast<uint16_t>(y + static_cast<int8_t>(speed >> 8));
      // Rising: gravity, the move, the next state.
      qel_test::expect_declared_changes(h, frame(),
                                        {.results = {of_item(wram::Sprite_YSpeed), of_item(wram::Sprite_XPos),
                                                     of_item(wram::Sprite_YPos), of_item(wram::Sprite_State)}});
      ++frames;
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kItem), speed);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kItem), y);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity})) << "no terrain and no window test while rising";
      ASSERT_LT(frames, 40);
    }
    EXPECT_EQ(frames, 17) << "the speed is 0 after 16 steps and negative on the 17th";
    // Falling in the air: terrain and window test every frame.
    for (int i = 0; i < 5; ++i) {
      // Falling: gravity and the contact flags of the terrain step.
      qel_test::expect_declared_changes(
          h, frame(), {.results = {of_item(wram::Sprite_YSpeed), of_item(wram::Sprite_ContactFlags)}});
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrain, kTagWindowOff}));
      EXPECT_EQ(state(), 1);
    }
    // The landing frame only sets the contact bit; the next advances.
    m.set(kFloorNow, 1);
    frame();
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrain, kTagWindowOff}));
    frame();
    EXPECT_EQ(state(), 2);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrain}));
    const uint16_t x = m.field(wram::Sprite_XPos, kItem), fy = m.field(wram::Sprite_YPos, kItem);
    // Turning: `Sprite_NewSlot` := the item's slot, the template's type on
    // it (the template run's work) and `Sprite_Source` := $8000.
    qel_test::expect_declared_changes(h, frame(),
                                      {.results = {qel_test::dp_cells(0x86), of_item(wram::Sprite_Type),
                                                   of_item(wram::Sprite_Source)}});
    const std::vector<Call> log = m.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (Call{kTagPalette, 0x3A20, kItem}));
    EXPECT_EQ(log[1], (Call{kTagTemplate, template_of(kind), kItem}));
    EXPECT_EQ(m(wram::Sprite_NewSlot), kItem);
    EXPECT_EQ(m.field(wram::Sprite_Type, kItem), template_of(kind)) << "the template ran on the item's own slot";
    EXPECT_EQ(m.field(wram::Sprite_Source, kItem), 0x8000);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kItem), x);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kItem), fy);
  }
}

TEST_F(RevealedItemTest, StillOrFallingStartFallsAfterOneMoveAndSingleContactFrameKeepsFalling) {
  for (const uint16_t start : {0x0000, 0xFF00}) {
    m = Machine{};
    SetUp();
    item(start, 3);
    frame();
    EXPECT_EQ(state(), 1) << std::hex << start;
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity}));
  }
  m.set(kFloorNow, 1);
  frame();
  m.set(kFloorNow, 0);
  frame();
  m.set(kFloorNow, 1);
  frame();
  EXPECT_EQ(state(), 1) << "contact on single frames only";
}

TEST_F(RevealedItemTest, GravityHoldsTheFallingSpeedAtFA00) {
  struct Row {
    uint16_t before, after;
  };
  const Row rows[] = {{0xFA10, 0xFA00}, {0xFA40, 0xFA00}, {0xFA41, 0xFA01}, {0xFA00, 0xFA00},
                      {0x0020, 0xFFE0}, {0x8000, 0x7FC0}, {0x7FF0, 0x7FB0}};
  for (const Row& r : rows) {
    m.fill_with_pattern();
    m.set_field(wram::Sprite_YSpeed, kItem, r.before);
    prepare(h, m, kItem);
    const MachineOutcome o = qel_test::run_both(h, kGravity);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_YSpeed + kItem), r.after) << std::hex << r.before;
    EXPECT_EQ(o.a, r.after);
    EXPECT_EQ(o.x, kItem);
    // From the pattern only the slot's `Sprite_YSpeed` changes.
    qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kItem)}});
  }
}

TEST_F(RevealedItemTest, ItemLeavingTheViewWhileFallingIsRemovedButNeverWhileRising) {
  item(0x0200, 1);
  m.set(kOutside, 1);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_Type, kItem), 0x005E) << "rising";
  m.set_field(wram::Sprite_State, kItem, 1);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_Type, kItem), 0) << "falling out of the view";
}

TEST_F(RevealedItemTest, DeadlineCutsEndAsTheWholeRun) {
  item(0x0200, 4);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kItem), 0xB6BC58));
  m.set_field(wram::Sprite_State, kItem, 1);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kItem), 0xB6BC67));
  m.set_field(wram::Sprite_State, kItem, 2);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kItem), 0xB6BC84));
}

// ---- with the real callees ------------------------------------------------------

// The real move, camera-window removal (the window test and the full
// release with its palette and graphics releases), palette release and
// template run in place of their stand-ins. The terrain step stays a
// stand-in: it reads the level's collision map, which these tests do not
// build.
const qel_test::RoutineRow kRealCalleeRoutines[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/actors/actors_spawn_entries.routine_rows.inc"
#include "game/actors/actors_template_interpreter.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

// The item's attribute word $3A20 names palette slot 5 (bits 11-9) and tile
// block 1 (tile number $020).
constexpr uint16_t kPaletteX = 10, kBlockY = 2;
constexpr uint16_t kTurnTemplate = 0xA000;  // bank $B5
constexpr uint16_t kNewType = 0x0021;

class RevealedItemRealCalleesTest : public RevealedItemTest {
 protected:
  void SetUp() override {
    RevealedItemTest::SetUp();
    qel_test::place_listings(h,
                             {&qel_listing::actors_gfx_blocks, &qel_listing::actors_keep_alive,
                              &qel_listing::actors_palette_slots, &qel_listing::actors_release,
                              &qel_listing::actors_spawn_entries, &qel_listing::actors_template_interpreter,
                              &qel_listing::actors_velocity_b6},
                             kRealCalleeRoutines);
    // Command 0 of the template interpreter's table is the end of a
    // template; every kind turns by the one template at kTurnTemplate: its
    // type, its state 0, a source word the handler must overwrite, a field
    // the spawn entry clears first.
    h.rom().put16(qel_test::kTemplateCommandTable, static_cast<uint16_t>(qel_test::kTemplateEnd));
    std::vector<uint16_t> templates(22, kTurnTemplate);
    table(0xB6BCA8, templates);
    qel_test::put_spawn_template(
        h.rom(), kTurnTemplate,
        {{wram::Sprite_Type, kNewType}, {wram::Sprite_State, 0x0000}, {wram::Sprite_Source, 0x1234}});
  }
  // The velocity frames the boot leaves in the direct page, the item's
  // palette slot held twice, its graphics block taken, the camera at
  // ($0400, $0080).
  void item_in_view(uint16_t y_speed) {
    item(y_speed, 3);
    m.set(wram::Level_YBase, 0x0200);
    qel_test::put_velocity_addends(m);
    m.set(wram::Sprite_PaletteIds + kPaletteX, 0xC000);
    m.set(wram::Sprite_PaletteCounts + kPaletteX, 2);
    m.set(wram::Sprite_GfxSlots + kBlockY, kItem);
    m.set(wram::Camera_X, 0x0400);
    m.set(wram::Camera_Y, 0x0080);
    m.set_field(wram::Sprite_YPos, kItem, static_cast<uint16_t>(0x0200 - 0x0080 - 0x0060));  // row 96 in the view
  }
};

// Rising with the real 16.16 move: each frame the position goes on by the
// speeds left by gravity, the fraction carried; the state changes on the
// 17th frame, in the item's own slot (the move hands back X = the slot).
TEST_F(RevealedItemRealCalleesTest, RisesByTheRealMoveAndTurnsToFallingInItsOwnSlot) {
  item_in_view(0x0400);
  m.set_field(wram::Sprite_XSpeed, kItem, 0x0180);
  m.set_field(wram::Sprite_XSub, kItem, 0x8000);
  m.set_field(wram::Sprite_YSub, kItem, 0xC000);
  m.set_field(wram::Sprite_State, kItem + 0x20, 0x0007);  // the slot the frame enters with in X
  uint32_t x = uint32_t{m.field(wram::Sprite_XPos, kItem)} << 16 | 0x8000;
  uint32_t y = uint32_t{m.field(wram::Sprite_YPos, kItem)} << 16 | 0xC000;
  uint16_t speed = 0x0400;
  for (int f = 1; f <= 17; ++f) {
    SCOPED_TRACE(f);
    speed = static_cast<uint16_t>(speed - 0x40);
    x = qel_test::moved(x, 0x0180);
    y = qel_test::moved(y, speed);
    frame();
    EXPECT_EQ(m.field(wram::Sprite_XPos, kItem), x >> 16);
    EXPECT_EQ(m.field(wram::Sprite_XSub, kItem), x & 0xFFFF);
    EXPECT_EQ(m.field(wram::Sprite_YPos, kItem), y >> 16);
    EXPECT_EQ(m.field(wram::Sprite_YSub, kItem), y & 0xFFFF);
    EXPECT_EQ(state(), f < 17 ? 0 : 1);
    EXPECT_TRUE(m.log().empty()) << "no stand-in while rising";
  }
  EXPECT_EQ(m.field(wram::Sprite_State, kItem + 0x20), 0x0007);
}

// Falling with the real camera-window removal: an item at the window's
// edges stays (carry clear, nothing released); one pixel past them it is
// removed: type and source 0, one reference of its palette less, its
// graphics block free.
TEST_F(RevealedItemRealCalleesTest, FallingItemPastTheCameraWindowIsReleasedWithItsPaletteAndBlock) {
  struct Case {
    int dx, row;
    bool removed;
  };
  const Case cases[] = {{288, 96, false}, {289, 96, true},  {-31, 96, false}, {-32, 96, true},
                        {100, -31, false}, {100, -32, true}, {100, 256, false}, {100, 257, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " row " << c.row);
    m = Machine{};
    item_in_view(0xFE00);
    m.set_field(wram::Sprite_State, kItem, 1);
    m.set_field(wram::Sprite_XPos, kItem, static_cast<uint16_t>(0x0400 + c.dx));
    m.set_field(wram::Sprite_YPos, kItem, static_cast<uint16_t>(0x0200 - (0x0080 + c.row)));
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTerrain}));
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kItem), 0xFDC0);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(m.field(wram::Sprite_Type, kItem), c.removed ? 0 : 0x005E);
    EXPECT_EQ(m.field(wram::Sprite_Source, kItem), c.removed ? 0 : 0x0012);
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + kPaletteX), c.removed ? 1 : 2);
    EXPECT_EQ(m(wram::Sprite_PaletteIds + kPaletteX), 0xC000) << "still held once";
    EXPECT_EQ(m(wram::Sprite_GfxSlots + kBlockY), c.removed ? 0 : kItem);
  }
}

// Turning with the real palette release and the real template run on the
// item's own slot: the last reference of its palette is let go (the slot
// free), the template's type and state are the slot's, the fields the
// spawn entry clears are 0, the position stays, and the source word is
// $8000 whatever the template wrote (the store comes after the template,
// through the data bank the template run leaves, $B5).
TEST_F(RevealedItemRealCalleesTest, TurnsIntoTheTemplatesActorWithThePaletteLetGoAndNoPlacement) {
  item_in_view(0xFE00);
  m.set(wram::Sprite_PaletteCounts + kPaletteX, 1);
  m.set_field(wram::Sprite_State, kItem, 2);
  for (const uint16_t f : {wram::Sprite_Var123D, wram::Sprite_Var11D5, wram::Sprite_HitEvent, wram::Sprite_Var11A1}) {
    m.set_field(f, kItem, 0x5555);
  }
  const uint16_t x = m.field(wram::Sprite_XPos, kItem), y = m.field(wram::Sprite_YPos, kItem);
  frame();
  EXPECT_TRUE(m.log().empty());
  EXPECT_EQ(m(wram::Sprite_PaletteCounts + kPaletteX), 0);
  EXPECT_EQ(m(wram::Sprite_PaletteIds + kPaletteX), 0) << "the last reference frees the slot";
  EXPECT_EQ(m(wram::Sprite_NewSlot), kItem);
  EXPECT_EQ(m.field(wram::Sprite_Type, kItem), kNewType);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(m.field(wram::Sprite_Source, kItem), 0x8000);
  for (const uint16_t f : {wram::Sprite_Var123D, wram::Sprite_Var11D5, wram::Sprite_HitEvent, wram::Sprite_Var11A1}) {
    EXPECT_EQ(m.field(f, kItem), 0) << std::hex << f;
  }
  EXPECT_EQ(m.field(wram::Sprite_XPos, kItem), x);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kItem), y);
  EXPECT_EQ(m.field(wram::Sprite_Type, kItem + 0x20), 0) << "nothing written through the X the frame entered with";
}

}  // namespace
}  // namespace tokens_test
