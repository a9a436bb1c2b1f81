// The fish in the house picture: each frame its movement routine (the
// number in field $152D), its animation step and the window check that
// frees it outside the camera window, in that order; no contact test.
#include "game/lives_and_assorted/tests/lives_fixture.h"

namespace {

using namespace lives_tests;

class HouseFishTest : public LivesTest {
 protected:
  void fish(uint16_t slot, uint16_t movement) {
    set(wram::Sprite_Type, slot, 0x003F);
    set(kMoveNo, slot, movement);
    set(wram::Sprite_XPos, slot, 0x0100);
  }
};

// Done when: the fish animates and leaves the view natively. Frames inside
// the window, then outside: the fish is freed; the other fish stays.
TEST_F(HouseFishTest, MovesAnimatesAndIsFreedOutsideTheWindow) {
  fish(10, 0x0023);
  fish(12, 0x0024);
  for (int k = 1; k <= 4; ++k) {
    run_entry(h, m, kFish, {.a = 0x7777, .x = 0x1234, .y = 0x4321, .current = 10});
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kMove));
    EXPECT_EQ(log[0].a, 0x0023);
    EXPECT_EQ(log[0].x, 10);
    EXPECT_EQ(log[1].tag, static_cast<uint16_t>(kAnimAdvance));
    EXPECT_EQ(log[2].tag, static_cast<uint16_t>(kWindowShared));
    EXPECT_EQ(f(wram::Sprite_XPos, 10), 0x0100 + k);  // the movement stub's step
    EXPECT_EQ(f(wram::Sprite_Type, 10), 0x003F);
  }
  m.set(kOutside, 1);
  run_entry(h, m, kFish, {.current = 10});
  EXPECT_EQ(m.tags().back(), static_cast<uint16_t>(kWindowShared));
  EXPECT_EQ(f(wram::Sprite_Type, 10), 0);
  EXPECT_EQ(f(wram::Sprite_Type, 12), 0x003F);
  m.set(kOutside, 0);
  run_entry(h, m, kFish, {.current = 12});
  EXPECT_EQ(m.log()[0].a, 0x0024);
  EXPECT_EQ(f(wram::Sprite_Type, 12), 0x003F);
}

// The player touching the fish changes nothing: the fish makes no calls
// but its three steps, whatever the player's position.
TEST_F(HouseFishTest, IgnoresThePlayer) {
  fish(10, 0x0023);
  set(wram::Sprite_Type, 2, 1);
  set(wram::Sprite_XPos, 2, 0x0100);
  run_entry(h, m, kFish, {.current = 10});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{static_cast<uint16_t>(kMove), static_cast<uint16_t>(kAnimAdvance),
                                             static_cast<uint16_t>(kWindowShared)}));
  EXPECT_EQ(f(wram::Sprite_Type, 2), 1);
}

TEST_F(HouseFishTest, FrameCutByDeadlinesEndsAsWhole) {
  fish(10, 0x0023);
  EXPECT_FALSE(cut_entry(h, m, kFish, {.current = 10}).empty());
}

}  // namespace
