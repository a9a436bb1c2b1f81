// The pearl: each frame the touch test (at the position of the previous
// frame), the move by its speeds, and the free once outside the camera
// window. Bodies against the interpreter, whole and cut by frame
// deadlines, and the motion worked out here.
#include "game/lives_and_assorted/lives_and_assorted_pearl.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_pearl.image.h"
#include "game/lives_and_assorted/tests/water_enemies_fixture.h"

namespace {

using namespace water_enemies;
using qel_test::moved;  // a 16.16 position after one move by an 8.8 speed

const qel_test::RoutineRow kRows[] = {
#include "game/lives_and_assorted/lives_and_assorted_pearl.routine_rows.inc"
};

constexpr uint32_t kPearlBody = 0xB6B087;
constexpr uint16_t kPearl = 0x20;

class PearlTest : public Rig {
 protected:
  void SetUp() override { load(qel_listing::lives_and_assorted_pearl, kRows); }
  void pearl(uint16_t type, uint16_t xs, uint16_t ys) {
    actor(kPearl, type, 0x0400, 0x0200);
    m.set_field(wram::Sprite_XSpeed, kPearl, xs);
    m.set_field(wram::Sprite_YSpeed, kPearl, ys);
  }
  uint32_t xpos() const { return uint32_t{m.f(wram::Sprite_XPos, kPearl)} << 16 | m.f(wram::Sprite_XSub, kPearl); }
  uint32_t ypos() const { return uint32_t{m.f(wram::Sprite_YPos, kPearl)} << 16 | m.f(wram::Sprite_YSub, kPearl); }
};

// Done when: pearls move and hurt the player on touch (natively).
TEST_F(PearlTest, PearlFliesAtItsSpeedsAndHurtsThePlayerOnTouch) {
  struct Case {
    uint16_t type, xs, ys;
    bool touching;
  };
  const Case cases[] = {{0x62, 0x0180, 0xFF40, true},  {0x59, 0xFE00, 0x0300, false}, {0x62, 0x0000, 0x0000, true},
                        {0x59, 0x0001, 0xFFFF, false}, {0x62, 0x7FFF, 0x8000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "speeds " << c.xs << " " << c.ys);
    fresh();
    pearl(c.type, c.xs, c.ys);
    m.set(kTouching, c.touching ? 1 : 0);
    uint32_t x = xpos(), y = ypos();
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(frame);
      m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
      const uint16_t before = m.f(wram::Sprite_XPos, kPearl);
      call(kPearlBody, kPearl);
      const std::vector<LoggedCall> log = m.log();
      ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagTouch, kTagOffscreenFree}));
      EXPECT_EQ(log[0].y, before);  // the touch test saw last frame's position
      x = moved(x, c.xs);
      y = moved(y, c.ys);
      EXPECT_EQ(xpos(), x);
      EXPECT_EQ(ypos(), y);
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), c.touching ? 1 : 0);
      EXPECT_EQ(m.f(wram::Sprite_XSpeed, kPearl), c.xs);
      EXPECT_EQ(m.f(wram::Sprite_YSpeed, kPearl), c.ys);
      EXPECT_EQ(m.f(wram::Sprite_Type, kPearl), c.type);  // a touch does not remove it
    }
    // From the pattern: only the pearl's position (the move), the touch
    // test's hit on the player and the velocity step's position-add bytes
    // DP $20-$27 (where it stores the speed words).
    fresh(true);
    pearl(c.type, c.xs, c.ys);
    m.set_field(wram::Sprite_XSub, kPearl, 0);
    m.set_field(wram::Sprite_YSub, kPearl, 0);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    m.set(kTouching, c.touching ? 1 : 0);
    const MachineOutcome o = call(kPearlBody, kPearl);
    qel_test::expect_declared_changes(
        h, o,
        {.results = {qel_test::field_cells(wram::Sprite_XPos, kPearl), qel_test::field_cells(wram::Sprite_XSub, kPearl),
                     qel_test::field_cells(wram::Sprite_YPos, kPearl), qel_test::field_cells(wram::Sprite_YSub, kPearl),
                     qel_test::field_cells(wram::Sprite_HitEvent, kPlayer)},
         .scratch = {qel_test::dp_cells(0x20, 8)}});
  }
}

TEST_F(PearlTest, PearlOutsideTheWindowIsFreedAfterItsMove) {
  pearl(0x62, 0x0100, 0x0000);
  m.set(kOutside, 1);
  call(kPearlBody, kPearl);
  EXPECT_EQ(m.f(wram::Sprite_Type, kPearl), 0);
  EXPECT_EQ(m.f(wram::Sprite_XPos, kPearl), 0x0401);
}

TEST_F(PearlTest, DeadlineCutsEndAsTheWholeRun) {
  pearl(0x62, 0x0180, 0xFF40);
  m.set(kTouching, 1);
  const std::vector<uint32_t> yields = cut(kPearlBody, kPearl);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kPearlBody), yields.end());
}

}  // namespace
