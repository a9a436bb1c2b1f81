// The revealed item: the rise under gravity $40 to the first negative
// speed, the fall with the terrain step and the camera-window removal, the
// falling speed held at $FA00, the turn two frames after the landing frame
// into the template of its kind with the old palette released and the slot
// taken from no placement. Every frame runs through the bodies and the
// interpreter on the same machine, which must agree; speeds, positions,
// states and calls are checked against values worked out here.
#include "game/items/tests/tokens_fixture.h"

namespace items_b_test {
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
  void frame() { run_frame(h, m, kBody, kItem); }
  uint16_t state() const { return m.field(wram::Sprite_State, kItem); }
};

// Done when: a released item rises, falls, lands and turns into the item of
// its content index.
TEST_F(RevealedItemTest, ReleasedItemRisesFallsLandsAndTurnsIntoTheItemOfItsContentIndex) {
  for (const uint16_t kind : {0, 7, 21}) {
    SCOPED_TRACE(kind);
    m = Machine{};
    SetUp();
    item(0x0400, kind);
    uint16_t speed = 0x0400, y = 0x0100;
    int frames = 0;
    while (state() == 0) {
      speed = static_cast<uint16_t>(speed - 0x40);
      y = static_cast<uint16_t>(y + static_cast<int8_t>(speed >> 8));
      frame();
      ++frames;
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kItem), speed);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kItem), y);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity})) << "no terrain and no window test while rising";
      ASSERT_LT(frames, 40);
    }
    EXPECT_EQ(frames, 17) << "the speed is 0 after 16 steps and negative on the 17th";
    // Falling in the air: terrain and window test every frame.
    for (int i = 0; i < 5; ++i) {
      frame();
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
    frame();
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
    m.set_field(wram::Sprite_YSpeed, kItem, r.before);
    prepare(h, m, kItem);
    const MachineOutcome o = qel_test::run_both(h, kGravity);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_YSpeed + kItem), r.after) << std::hex << r.before;
    EXPECT_EQ(o.a, r.after);
    EXPECT_EQ(o.x, kItem);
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

}  // namespace
}  // namespace items_b_test
