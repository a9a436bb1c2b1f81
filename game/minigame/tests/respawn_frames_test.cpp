// The minigame controller's respawn phase frame by frame with the item
// display it watches: the controller and the display through their bodies,
// then the sprite layer with the real tile drawers, interpreted and as
// bodies alike. The two kept actors come back after their delay through
// the child-spawn helpers; the display lands into its paying state, which
// hands the controller on; the display stays drawn as placed.
#include "game/minigame/tests/phase_frames_fixture.h"

namespace minigame_frames {
namespace {

constexpr uint16_t kItem = 3;
constexpr uint16_t kKeptType = 0x0024;
constexpr uint16_t kSecondCount = 0x10D1;  // the second kept actor's count-down
const Placed kWatched = {0x16, 0x006E, 0x0124, scene::attr(false, false, 2, 1, 0x040), scene::at_x(90),
                         scene::at_y(120)};

class RespawnFramesTest : public MinigamePhaseFrames {
 protected:
  void SetUp() override {
    MinigamePhaseFrames::SetUp();
    build({{kCtl, kControllerBody}, {kWatched.slot, kDisplayBody}}, landing_result_table(kItem));
    place_actor(kWatched);
    m.set_field(wram::Sprite_State, kWatched.slot, 3);  // its last fall
    m.set_field(wram::Minigame_ItemIndex, kWatched.slot, kItem);
    m.set_field(wram::Minigame_Phase, kCtl, minigame_phases::kPhaseRespawn);
    m.set_field(wram::Sprite_Var1375, kCtl, kWatched.slot);
    // Both kept actors missing; their templates (the stub's spawn gives the
    // template as the type) and the delay.
    m.set_field(wram::Sprite_Var13E9, kCtl, 0);
    m.set_field(wram::Sprite_Var145D, kCtl, 0);
    m.set_field(wram::Sprite_Var1491, kCtl, kKeptType);
    m.set_field(wram::Sprite_Var14C5, kCtl, kKeptType);
    m.set_field(0x1631, kCtl, 2);
  }
};

TEST_F(RespawnFramesTest, KeptActorsComeBackAndTheLandedDisplayHandsOn) {
  frame();
  const uint16_t drawn = entries();
  EXPECT_GT(drawn, 0);
  // Found missing: both count-downs loaded with the delay and counted once.
  EXPECT_EQ(ctl(wram::Sprite_Var14F9), 1);
  EXPECT_EQ(ctl(kSecondCount), 1);
  EXPECT_EQ(ctl(wram::Sprite_State), 0);
  EXPECT_EQ(field(wram::Sprite_State, kWatched.slot), 3);
  // The display lands in this frame; the controller sees it in the next.
  m.set(minigame_display::kLandCell, 1);
  frame();
  EXPECT_EQ(field(wram::Sprite_State, kWatched.slot), 4);
  EXPECT_EQ(entries(), drawn);
  frame();
  // Both kept actors respawned into the first free low slots and linked.
  EXPECT_EQ(field(wram::Sprite_Type, 0x06), kKeptType);
  EXPECT_EQ(field(wram::Sprite_Type, 0x08), kKeptType);
  EXPECT_EQ(ctl(wram::Sprite_Var145D), 0x08);
  EXPECT_EQ(field(wram::Sprite_Var1375, 0x06), kCtl);
  EXPECT_EQ(field(wram::Sprite_Var1375, 0x08), kCtl);
  // The watched display paid its state: the controller goes on, the
  // follow-up actor in its place, the first link cleared.
  EXPECT_EQ(ctl(wram::Sprite_State), 1);
  EXPECT_NE(ctl(wram::Sprite_Var1375), kWatched.slot);
  EXPECT_NE(ctl(wram::Sprite_Var1375), 0);
  EXPECT_EQ(ctl(wram::Sprite_Var13E9), 0);
  EXPECT_EQ(entries(), drawn);
}

}  // namespace
}  // namespace minigame_frames
