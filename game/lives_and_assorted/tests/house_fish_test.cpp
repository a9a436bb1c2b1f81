// The fish in the house picture: each frame its movement routine (the
// number in field $152D), its animation step and the window check that
// frees it outside the camera window, in that order; no contact test.
#include "game/lives_and_assorted/tests/lives_fixture.h"
#include "game/tests/real_callees.h"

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
  m.fill_with_pattern();
  m.set(kOutside, 0);
  fish(10, 0x0023);
  fish(12, 0x0024);
  for (int k = 1; k <= 4; ++k) {
    const MachineOutcome o = run_entry(h, m, kFish, {.current = 10});
    // Only the callees' work: the movement stand-in's step.
    qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_XPos, 10)}});
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kMove));
    EXPECT_EQ(log[0].a, 0x0023);
    EXPECT_EQ(log[0].x, 10);  // the fish current at DP $82
    EXPECT_EQ(log[1].tag, static_cast<uint16_t>(kAnimAdvance));
    EXPECT_EQ(log[2].tag, static_cast<uint16_t>(kWindowShared));
    EXPECT_EQ(f(wram::Sprite_XPos, 10), 0x0100 + k);  // the movement stub's step
    EXPECT_EQ(f(wram::Sprite_Type, 10), 0x003F);
  }
  m.set(kOutside, 1);
  const MachineOutcome o = run_entry(h, m, kFish, {.current = 10});
  qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_XPos, 10),
                                                       qel_test::field_cells(wram::Sprite_Type, 10)}});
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

// The fish with the animation engine itself in place of its stub (its
// listing over the stubs' entries): each frame steps the fish's script by
// the stated timing, frames of 3 and 2 units at speed 1.5, whatever the
// movement stand-in left in A, X and Y; the movement and the window check
// stay stand-ins (the movement routines are another family's table, the
// window check needs the camera). The window check still follows in the
// same frame, with the data bank the engine left.
TEST_F(HouseFishTest, AnimatesWithTheRealAnimationEngine) {
  qel_test::place_real_animation_engine(h);
  constexpr uint32_t kScript = 0xBEC200;
  const std::vector<qel_test::AnimFrame> frames = {{3, 0x0A01}, {2, 0x0A02}, {3, 0x0A03}, {2, 0x0A04},
                                                   {3, 0x0A05}, {2, 0x0A06}, {3, 0x0A07}, {2, 0x0A08}};
  h.place(qel_test::frame_script_source(kScript, frames));
  fish(10, 0x0023);
  set(wram::Sprite_AnimTimer, 10, 0x0000);
  set(wram::Sprite_AnimSpeed, 10, 0x0180);
  set(wram::Sprite_AnimScript, 10, static_cast<uint16_t>(kScript));
  set(wram::Sprite_Var130D, 10, 0);
  qel_test::AnimModel anim{.timer = 0, .speed = 0x0180, .next = static_cast<uint16_t>(kScript)};
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    run_entry(h, m, kFish, {.current = 10});
    anim.advance(kScript, frames);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{static_cast<uint16_t>(kMove), static_cast<uint16_t>(kWindowShared)}));
    EXPECT_EQ(f(wram::Sprite_Pose, 10), anim.pose);
    EXPECT_EQ(f(wram::Sprite_AnimTimer, 10), anim.timer);
    EXPECT_EQ(f(wram::Sprite_AnimScript, 10), anim.next);
    EXPECT_EQ(f(wram::Sprite_Type, 10), 0x003F);
  }
  EXPECT_GE(anim.next, (kScript & 0xFFFF) + 3 * 6);  // the script moved on through several entries
}

}  // namespace
