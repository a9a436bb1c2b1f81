// The small effects (explosion piece, sparkle, small smoke puff, smoke
// puff) and the lost hat: each effect main moves its actor by its velocity
// and ends in the animation step; the hat keeps its starting height, rises
// and falls under its own gravity (a falling speed held at -$0500), and is
// removed once it is back at or below that height or has left the camera
// window. Every call runs through the bodies and the interpreter on the
// same machine, which must agree; the hat's flight is checked against a
// model worked out here from the stated steps.
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/physics/physics_terrain_collision_a.bodies.h"
#include "game/physics/physics_terrain_collision_a.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/ridden_objects/tests/solid_effects_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/tests/velocity_add.h"

namespace {

using namespace solid_effects_test;

constexpr uint16_t kEffect = 0x26, kHat = 0x2A;

// The model of the hat: its 16.16 height, speed, state and starting height.
struct HatModel {
  uint32_t height;  // position word << 16 | fraction word
  uint16_t speed, state, start = 0;
  bool removed = false;
  // One frame; returns the calls it makes, in order.
  std::vector<uint16_t> frame() {
    if (state == 0) {
      start = static_cast<uint16_t>(height >> 16);
      state = 1;
    } else if (static_cast<int16_t>(static_cast<uint16_t>((height >> 16) - start - 1)) < 0) {
      removed = true;
      return {kTagDespawn};
    }
    uint16_t s = static_cast<uint16_t>(speed - 0x20);
    if ((s & 0x8000) != 0 && s < 0xFB00) s = 0xFB00;
    speed = s;
    height = qel_test::moved(height, speed);
    return {kTagYMove, kTagAnim, kTagWindowDespawn};
  }
};

class SmallEffectsTest : public Rig {
 protected:
  void hat(uint16_t y, uint16_t yspeed, uint16_t state = 0) {
    m = Machine{};
    m.set_field(wram::Sprite_Type, kHat, 0x0007);
    m.set_field(wram::Sprite_State, kHat, state);
    m.set_field(wram::Sprite_YPos, kHat, y);
    m.set_field(wram::Sprite_YSub, kHat, 0x4400);
    m.set_field(wram::Sprite_YSpeed, kHat, yspeed);
    m.set_field(wram::Sprite_XPos, kHat, 0x0333);
    m.set_field(wram::Sprite_XSpeed, kHat, 0x0180);
  }
  // The hat's height (position and fraction) and speed as the model has them.
  void expect_hat_flies_as(const HatModel& model) const {
    EXPECT_EQ(m.field(wram::Sprite_YPos, kHat), static_cast<uint16_t>(model.height >> 16));
    EXPECT_EQ(m.field(wram::Sprite_YSub, kHat), static_cast<uint16_t>(model.height));
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kHat), model.speed);
  }
};

// Done when: explosion pieces, sparkles and smoke puffs run natively. Each
// main moves its actor by its velocity and ends in the animation step; it
// never frees the effect.
TEST_F(SmallEffectsTest, EffectsDriftAndAnimate) {
  const struct {
    uint32_t main;
    uint16_t type;
  } mains[] = {{kExplosionMain, 0x32}, {kSparkleMain, 0x3C}, {kSmallPuffMain, 0x3B}, {kPuffMain, 0x0F}};
  for (const auto& k : mains) {
    SCOPED_TRACE(k.type);
    m = Machine{};
    m.set_field(wram::Sprite_Type, kEffect, k.type);
    m.set_field(wram::Sprite_XSpeed, kEffect, 0x0120);
    for (int n = 0; n < 2; ++n) {
      frame(k.main, kEffect);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagAnim}));
      EXPECT_EQ(m.calls(kTagAnim)[0].x, kEffect);
      EXPECT_EQ(m.field(wram::Sprite_Type, kEffect), k.type);
    }
    // From the pattern: the main itself changes nothing (the stubs of the
    // velocity and the animation steps write nothing).
    m = Machine{};
    m.fill_with_pattern();
    m.set_field(wram::Sprite_Type, kEffect, k.type);
    qel_test::expect_declared_changes(h, frame(k.main, kEffect), {});
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagAnim}));
  }
}

// Done when: the lost hat runs natively. Spawned with an upward speed it
// rises, slows by $20 a frame, falls and is removed in the first frame whose
// flight check finds it at or below its starting height; its X is never
// touched.
TEST_F(SmallEffectsTest, HatRisesFallsAndIsRemovedAtItsStartingHeight) {
  for (const uint16_t speed : {0x0300, 0x0021, 0x0020, 0x0010, 0x0000, 0x0140}) {
    SCOPED_TRACE(speed);
    hat(0x0180, speed);
    HatModel model{0x01804400u, speed, 0};
    int frames = 0;
    while (!model.removed && frames < 200) {
      const std::vector<uint16_t> calls = model.frame();
      frame(kHatMain, kHat);
      ++frames;
      EXPECT_EQ(m.tags(), calls);
      if (model.removed) break;
      expect_hat_flies_as(model);
      EXPECT_EQ(m.field(wram::Sprite_State, kHat), 1);
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, kHat), 0x0180);
    }
    EXPECT_TRUE(model.removed);
    EXPECT_EQ(m.field(wram::Sprite_Type, kHat), 0);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kHat), 0x0333);
    // A speed of $0020 or less leaves it at or below its start: removed in
    // its second frame.
    if (speed <= 0x0020) {
      EXPECT_EQ(frames, 2);
    }
    // From $0300 the 47th fall step brings it back to its start: removed in
    // the 48th frame.
    if (speed == 0x0300) {
      EXPECT_EQ(frames, 48);
    }
  }
}

const qel_test::RoutineRow kMoveAndReleaseRows[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/physics/physics_terrain_collision_a.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
};

// The effects and the hat with their real callees over the stand-ins: the
// velocity step (both axes, 16.16 through the position-add bytes DP
// $20-$27 as the boot leaves them), the vertical move step (DP $2C left
// holding the height before the move) and Sprite_Despawn with its palette
// and graphics-block releases. The animation step and the window check
// stay stubs (the window check's camera is not set up: its body is left
// out and its stub placed again). The hat's flight follows the stated
// model; its removal frees the palette reference and the block its
// attribute names.
TEST_F(SmallEffectsTest, EffectsAndHatThroughTheRealMovesAndDespawn) {
  for (const qel_test::ListingImage* l :
       {&qel_listing::physics_velocity, &qel_listing::physics_terrain_collision_a, &qel_listing::actors_release,
        &qel_listing::actors_palette_slots, &qel_listing::actors_gfx_blocks}) {
    h.place(*l);
  }
  constexpr uint32_t kWindowCheck = 0xBDF421;
  for (const qel_test::RoutineRow& r : kMoveAndReleaseRows) {
    if (r.address != kWindowCheck) h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
  }
  std::vector<qel_test::Stub> window = stubs();
  std::erase_if(window, [](const qel_test::Stub& st) { return st.at != kWindowCheck; });
  ASSERT_EQ(window.size(), 1u);
  qel_test::place_stubs(h, window);
  const auto adders = [this] {
    for (uint16_t a = 0x20; a < 0x28; a += 2) m.set(a, 0);
    m.set(0x22, 0xFF00);
  };

  m = Machine{};
  adders();
  m.set_field(wram::Sprite_Type, kEffect, 0x3C);
  m.set_field(wram::Sprite_XPos, kEffect, 0x0200);
  m.set_field(wram::Sprite_XSub, kEffect, 0xF000);
  m.set_field(wram::Sprite_XSpeed, kEffect, 0x0120);
  m.set_field(wram::Sprite_YPos, kEffect, 0x0100);
  m.set_field(wram::Sprite_YSpeed, kEffect, 0xFF80);
  int64_t x = int64_t{0x0200} * 65536 + 0xF000, y = int64_t{0x0100} * 65536;
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    frame(kSparkleMain, kEffect);
    x += 0x0120 * 256;
    y += -0x0080 * 256;
    EXPECT_EQ(m.field(wram::Sprite_XPos, kEffect), static_cast<uint16_t>(x >> 16));
    EXPECT_EQ(m.field(wram::Sprite_XSub, kEffect), static_cast<uint16_t>(x));
    EXPECT_EQ(m.field(wram::Sprite_YPos, kEffect), static_cast<uint16_t>(y >> 16));
    EXPECT_EQ(m.field(wram::Sprite_YSub, kEffect), static_cast<uint16_t>(y));
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim}));
    EXPECT_EQ(m.calls(kTagAnim)[0].x, kEffect);
  }

  constexpr uint16_t kAttr = 0x0AE0;  // palette 5, tile $0E0: block 7
  constexpr uint16_t kCount = wram::Sprite_PaletteCounts + 10, kBlock = wram::Sprite_GfxSlots + 14;
  hat(0x0180, 0x0140);
  adders();
  m.set_field(wram::Sprite_OamAttr, kHat, kAttr);
  m.set_field(wram::Sprite_Source, kHat, 0x8000);
  m.set(kCount, 3);
  m.set(kBlock, kHat);
  HatModel model{0x01804400u, 0x0140, 0};
  int frames = 0;
  while (!model.removed && frames < 200) {
    SCOPED_TRACE(frames);
    const uint16_t before = m.field(wram::Sprite_YPos, kHat);
    std::vector<uint16_t> calls = model.frame();
    std::erase_if(calls, [](uint16_t t) { return t == kTagYMove || t == kTagDespawn; });
    frame(kHatMain, kHat);
    ++frames;
    EXPECT_EQ(m.tags(), calls);
    if (model.removed) break;
    expect_hat_flies_as(model);
    if (frames > 1) {
      EXPECT_EQ(m(0x002C), before);
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_TRUE(model.removed);
  EXPECT_EQ(m.field(wram::Sprite_Type, kHat), 0);
  EXPECT_EQ(m.field(wram::Sprite_Source, kHat), 0);
  EXPECT_EQ(m(kCount), 2);
  EXPECT_EQ(m(kBlock), 0);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kHat), 0x0333);
}

// The fall step's gravity: a falling speed is held at -$0500, an upward one
// is never limited; a sum whose bit 15 is clear (from $8000) stays.
TEST_F(SmallEffectsTest, FallingSpeedIsHeldAtMinusFiveHundred) {
  struct Case {
    uint16_t before, after;
  };
  const Case cases[] = {{0xFB10, 0xFB00}, {0xFB20, 0xFB00}, {0xFB21, 0xFB01}, {0xFB00, 0xFB00}, {0x0010, 0xFFF0},
                        {0x7000, 0x6FE0}, {0x8000, 0x7FE0}, {0x801F, 0x7FFF}, {0x8020, 0xFB00}, {0x0000, 0xFFE0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.before);
    hat(0x4000, k.before, 1);
    m.set_field(wram::Sprite_Var13E9, kHat, 0x0010);
    frame(kHatMain, kHat);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kHat), k.after);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagYMove, kTagAnim, kTagWindowDespawn}));
    EXPECT_EQ(m.calls(kTagYMove)[0].x, kHat);
  }
}

// A hat that leaves the camera window while flying is removed by the fall
// step's window check; a hat in its third state runs that handler with its
// slot in Y.
TEST_F(SmallEffectsTest, HatOutsideTheWindowAndItsThirdState) {
  hat(0x0200, 0x0400, 1);
  m.set_field(wram::Sprite_Var13E9, kHat, 0x0100);
  m.set(kOutside, 1);
  frame(kHatMain, kHat);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagYMove, kTagAnim, kTagWindowDespawn}));
  EXPECT_EQ(m.field(wram::Sprite_Type, kHat), 0);

  hat(0x0200, 0x0400, 2);
  frame(kHatMain, kHat);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHatThird}));
  EXPECT_EQ(m.calls(kTagHatThird)[0].y, kHat);
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kHat), 0x0400);
}

// Frame deadlines anywhere in the hat's frames and an effect's frame end as
// the uncut frames.
TEST_F(SmallEffectsTest, FramesEndTheSameWhenCutAnywhere) {
  hat(0x0180, 0x0300);
  EXPECT_FALSE(cut(kHatMain, kHat, {.x = 7 * 4}).empty());
  hat(0x0180, 0xFB10, 1);
  m.set_field(wram::Sprite_Var13E9, kHat, 0x0100);
  EXPECT_FALSE(cut(kHatMain, kHat, {.x = 7 * 4}).empty());
  hat(0x0180, 0x0300, 1);
  m.set_field(wram::Sprite_Var13E9, kHat, 0x0180);
  cut(kHatMain, kHat, {.x = 7 * 4});
  m = Machine{};
  m.set_field(wram::Sprite_Type, kEffect, 0x3C);
  cut(kSparkleMain, kEffect, {.x = 0x3C * 4});
}

}  // namespace
