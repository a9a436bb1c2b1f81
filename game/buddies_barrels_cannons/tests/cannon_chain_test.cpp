// A chain of three barrel cannons with every cannon routine real: an
// auto-firing cannon that turns from its rest angle to the right and fires
// after its delay, a fixed cannon that turns to straight up and fires on
// the fire button, and a spinning cannon that fires on the button along one
// of eight directions. The player character jumps into the first; between
// frames the test moves the flying character by its speeds (the player's
// own code, which is not part of this), so each shot carries it into the
// next cannon's box. Every cannon frame runs interpreted and as bodies from
// the same machine, which must agree; the launch speeds are checked against
// the stated aim: sine on X, cosine on Y of the direction, scaled by the
// power.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/buddies_barrels_cannons/tests/cannon_motion_fixture.h"
#include "game/buddies_barrels_cannons/tests/cannon_firing_fixture.h"
#include "game/wram.h"

namespace {

using cannon_motion_test::kLead;
constexpr uint16_t kAuto = 0x10, kFixed = 0x12, kSpinning = 0x14;
constexpr uint16_t kLaunched = 0x0028, kInside = 0x0029;
constexpr uint8_t kPower = 0x20;

class CannonChain : public cannon_motion_test::CannonRig {
 protected:
  void SetUp() override {
    cannon_motion_test::CannonRig::SetUp();
    cannon_firing::place_listings(h);
    cannon_firing::place_outside_stubs(h);
  }
  void cannon(uint16_t slot, uint16_t x, uint16_t y, uint16_t flags, uint16_t angles, uint16_t delay) {
    set(wram::Sprite_Type, 0x38, slot);
    set(wram::Sprite_State, 0, slot);
    set(wram::Sprite_XPos, x, slot);
    set(wram::Sprite_YPos, y, slot);
    set(wram::Sprite_Var145D, flags, slot);
    set(wram::Sprite_Var14C5, angles, slot);
    set(wram::Sprite_Var1561, delay, slot);
    set(wram::Sprite_Var0FF5, kPower, slot);
    set(wram::Sprite_Var0FC1, 0x1234, slot);
    set(cannon_motion_test::kAngleStep, 0x0400, slot);
  }
  // The stated launch speed along one axis of direction d: the table value
  // scaled by the power.
  static uint16_t launch(uint16_t table_value) { return cannon_firing::scaled(table_value, kPower); }

  // One frame: each cannon's type main, then the character's flight.
  void world_frame() {
    for (const uint16_t slot : {kAuto, kFixed, kSpinning}) {
      if (f(wram::Sprite_Type, slot) != 0) frame(slot);
    }
    if (f(wram::Sprite_State, kLead) == kLaunched) {
      const auto step = [](uint16_t speed) { return static_cast<uint16_t>(static_cast<int16_t>(speed) >> 8); };
      set(wram::Sprite_XPos, static_cast<uint16_t>(f(wram::Sprite_XPos, kLead) + step(f(wram::Sprite_XSpeed, kLead))),
          kLead);
      set(wram::Sprite_YPos, static_cast<uint16_t>(f(wram::Sprite_YPos, kLead) + step(f(wram::Sprite_YSpeed, kLead))),
          kLead);
    }
    m.set(wram::Player_PressedButtons, 0);
  }
  // Frames until `done`, at most `limit`; returns how many ran.
  template <typename Done>
  int run_until(Done done, int limit) {
    int n = 0;
    while (n < limit && !done()) {
      world_frame();
      ++n;
    }
    return n;
  }
  bool inside(uint16_t slot) const {
    return f(wram::Sprite_Var152D, slot) == kLead && f(wram::Sprite_State, kLead) == kInside;
  }
  // The shot just fired: the character is launched with the stated speeds
  // of direction d and faces the way it flies.
  void expect_shot(int d) {
    EXPECT_EQ(f(wram::Sprite_State, kLead), kLaunched);
    EXPECT_EQ(f(wram::Sprite_XSpeed, kLead), launch(cannon_firing::sine(d)));
    EXPECT_EQ(f(wram::Sprite_YSpeed, kLead), launch(cannon_firing::cosine(d)));
    EXPECT_EQ((f(wram::Sprite_OamAttr, kLead) & 0x4000) != 0, (f(wram::Sprite_XSpeed, kLead) & 0x8000) != 0);
    EXPECT_EQ(f(wram::Sprite_Var1375, kLead), 0x0012);  // the cannon's two bytes
    EXPECT_EQ(f(wram::Sprite_Var13E9, kLead), 0x0034);
  }
};

TEST_F(CannonChain, ThreeCannonsPassTheCharacterAlong) {
  // Rest angle in the low byte, firing angle in the high byte.
  cannon(kAuto, 0x0300, 0x0080, 0x0000, 0x4000, 2);     // rest up, fires right by itself
  cannon(kFixed, 0x0380, 0x0080, 0x0004, 0x0040, 0);    // rest right, fixed up, button only
  cannon(kSpinning, 0x0380, 0x0100, 0x0024, 0x0000, 0);  // spins, eight directions, button
  m.set(wram::Game_CurrentPlayer, 1);
  set(wram::Sprite_Type, 1, kLead);
  set(wram::Sprite_State, 0x0001, kLead);
  set(wram::Sprite_Var11A1, 0x0001, kLead);
  set(wram::Sprite_XPos, 0x0300, kLead);
  set(wram::Sprite_YPos, 0x0080, kLead);

  // The first cannon takes the character in, pauses, turns right and fires
  // after its delay.
  ASSERT_LT(run_until([&] { return inside(kAuto); }, 4), 4);
  EXPECT_EQ(f(wram::Sprite_XSpeed, kLead), 0);
  ASSERT_LT(run_until([&] { return f(wram::Sprite_State, kLead) == kLaunched; }, 80), 80);
  expect_shot(0x40);
  EXPECT_EQ(f(wram::Sprite_Var1491, kAuto) >> 8, 0x40);
  EXPECT_EQ(f(wram::Sprite_State, kAuto), 5);

  // It flies right into the fixed cannon, which turns up and holds it.
  ASSERT_LT(run_until([&] { return inside(kFixed); }, 40), 40);
  ASSERT_LT(run_until([&] { return f(wram::Sprite_State, kFixed) == 9; }, 80), 80);
  EXPECT_EQ(f(wram::Sprite_XPos, kLead), 0x0380);  // carried at the cannon's position
  EXPECT_EQ(f(wram::Sprite_YPos, kLead), 0x0080);
  EXPECT_EQ(f(wram::Sprite_Var1491, kFixed) >> 8, 0x00);
  run_until([] { return false; }, 10);
  EXPECT_EQ(f(wram::Sprite_State, kFixed), 9);  // a delay of 0 never fires by itself
  EXPECT_TRUE(inside(kFixed));
  // The fire button: state 4 with a count of 1, the shot on the second
  // frame after the press.
  m.set(wram::Player_PressedButtons, 0x8000);
  world_frame();
  EXPECT_EQ(f(wram::Sprite_State, kFixed), 4);
  world_frame();
  EXPECT_EQ(f(wram::Sprite_State, kLead), kInside);
  world_frame();
  expect_shot(0x00);

  // Straight up into the spinning cannon, which spins until the button.
  ASSERT_LT(run_until([&] { return inside(kSpinning); }, 40), 40);
  ASSERT_LT(run_until([&] { return f(wram::Sprite_State, kSpinning) == 8; }, 10), 10);
  run_until([] { return false; }, 13);
  m.set(wram::Player_PressedButtons, 0x4000);
  world_frame();
  ASSERT_EQ(f(wram::Sprite_State, kSpinning), 4);
  world_frame();
  const uint16_t angle = f(wram::Sprite_Var1491, kSpinning);
  world_frame();
  // Bits 2 and 5: the angle is rounded to one of eight directions first.
  const uint16_t rounded = static_cast<uint16_t>((angle + 0x0AAA) & 0xE000);
  EXPECT_EQ(f(wram::Sprite_Var1491, kSpinning), rounded);
  expect_shot(rounded >> 8);
  EXPECT_NE(rounded, 0x0000);  // it has spun away from straight up
}

}  // namespace
