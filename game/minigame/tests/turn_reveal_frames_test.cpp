// The barrel game's turn end, the reveal phase and the wait phase frame by
// frame as the level runs them: the controller and the item displays
// through their bodies, then the sprite layer with the real tile drawers,
// the same machine interpreted and as bodies (and as bodies on an image
// whose controller code is blanked). Every frame the sprite buffer must be
// the one the drawing rules make from the positions, poses and attributes
// worked out here: the blinking item display of the turn's end, the
// barrels until the clean-up takes them away, and the display the reveal
// throws up at the controller's reveal point with its item's pose.
#include "game/minigame/tests/phase_frames_fixture.h"

namespace minigame_frames {
namespace {

constexpr uint16_t kBarrelType = 0x006D;
constexpr uint16_t kShownItem = 4, kRevealItem = 2;
constexpr uint16_t kRevealed = 0x06;  // the first free low slot
constexpr uint16_t kRevealWord = 0x10D1;  // the controller's item to reveal
constexpr uint16_t kRevealSlots[4] = {0x20, 0x22, 0x24, 0x26};
constexpr uint16_t kLinks[4] = {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                                wram::Sprite_Var1491};

const Placed kBarrels[4] = {
    {0x16, kBarrelType, 0x0010, scene::attr(false, false, 2, 1, 0x040), scene::at_x(50), scene::at_y(100)},
    {0x18, kBarrelType, 0x0044, scene::attr(false, true, 2, 2, 0x060), scene::at_x(100), scene::at_y(100)},
    {0x1C, kBarrelType, 0x0120, scene::attr(false, false, 2, 3, 0x080), scene::at_x(150), scene::at_y(100)},
    {0x1E, kBarrelType, 0x0300, scene::attr(true, false, 2, 4, 0x0A0), scene::at_x(200), scene::at_y(100)},
};
// The item display of the turn's end, the display child of the barrel in
// focus.
const Placed kShown = {0x1A, 0x006E, 0x0100, scene::attr(false, false, 3, 5, 0x0C0), scene::at_x(50),
                       scene::at_y(140)};

class TurnRevealFramesTest : public MinigamePhaseFrames {
 protected:
  void SetUp() override {
    MinigamePhaseFrames::SetUp();
    // The actor loop's order: the revealed display's slot comes first.
    build({{kRevealed, kDisplayBody}, {kCtl, kControllerBody}, {kShown.slot, kDisplayBody}},
          landing_result_table(kRevealItem));
    m.set_field(wram::Sprite_XPos, kCtl, scene::at_x(100));
    m.set_field(wram::Sprite_YPos, kCtl, scene::at_y(180));
  }
};

TEST_F(TurnRevealFramesTest, ItemBlinksBarrelsGoThenTheRevealThrowsUpItsDisplay) {
  // The barrel game's last step: four barrels linked, the display child of
  // the one in focus shows the turn's item.
  m.set_field(wram::Minigame_Phase, kCtl, minigame_phases::kPhaseBarrel);
  m.set_field(wram::Minigame_Step, kCtl, 3);
  m.set_field(0x1105, kCtl, 64);
  for (int i = 0; i < 4; ++i) {
    place_actor(kBarrels[i]);
    m.set_field(kLinks[i], kCtl, kBarrels[i].slot);
    m.set_field(wram::Sprite_Var1375, kBarrels[i].slot, kCtl);
  }
  m.set_field(wram::Sprite_Var13E9, kBarrels[0].slot, kShown.slot);
  place_actor(kShown);
  m.set_field(wram::Sprite_State, kShown.slot, 0);
  m.set_field(wram::Minigame_ItemIndex, kShown.slot, kShownItem);
  m.set_field(wram::Sprite_Var14F9, kShown.slot, kShown.pose);  // the pose the blink brings back
  m.set_field(wram::Minigame_DisplayCommand, kCtl, kShown.slot);
  const auto count = [](bool with_display) {
    std::vector<Shown> s;
    for (const Placed& p : kBarrels) s.push_back({p.slot, p.pose, p.attr, p.x, p.y});
    if (with_display) s.push_back({kShown.slot, kShown.pose, kShown.attr, kShown.x, kShown.y});
    return static_cast<uint16_t>((model_frame(s).pointer - 0x200) / 4);
  };
  const uint16_t all = count(true), barrels = count(false);
  ASSERT_LT(barrels, all);

  // 64 frames: the count-down after its decrement has bit 3 set on the
  // hidden stretches of eight frames.
  for (int c = 63; c >= 0; --c) {
    frame();
    if (HasFatalFailure()) return;
    const bool hidden = c & 8;
    EXPECT_EQ(pose(kShown.slot), hidden ? 0 : kShown.pose) << c;
    for (const Placed& p : kBarrels) EXPECT_TRUE(present(p));
    EXPECT_EQ(entries(), hidden ? barrels : all) << c;
  }
  // Then the clean-up: the barrels and the display child vanish from the
  // buffer, the controller goes to state 1 with its links cleared.
  frame();
  for (const Placed& p : kBarrels) EXPECT_FALSE(present(p)) << p.slot;
  EXPECT_FALSE(present(kShown));
  EXPECT_EQ(ctl(wram::Sprite_State), 1);
  EXPECT_EQ(ctl(wram::Sprite_Var1375), 0);
  EXPECT_EQ(ctl(wram::Sprite_Var13E9), 0);
  EXPECT_EQ(entries(), 0);

  // The reveal phase as a set-up leaves it: four linked actors shown, the
  // item to reveal, the trigger bit not yet given.
  m.set_field(wram::Sprite_State, kCtl, 0);
  m.set_field(wram::Minigame_Phase, kCtl, minigame_phases::kPhaseReveal);
  m.set_field(wram::Minigame_Step, kCtl, 0);
  m.set_field(wram::Sprite_Var14F9, kCtl, 0);
  m.set_field(kRevealWord, kCtl, kRevealItem);
  m.set_field(0x0DB9, kCtl, 0x1050);  // bytes $50 and $10: $20 to the right
  for (int i = 0; i < 4; ++i) {
    Placed p = kBarrels[i];
    p.slot = kRevealSlots[i];
    place_actor(p);
    m.set_field(kLinks[i], kCtl, p.slot);
  }
  const uint16_t x0 = ctl(wram::Sprite_XPos), y0 = ctl(wram::Sprite_YPos);
  frame();
  EXPECT_EQ(ctl(wram::Minigame_Step), 0);
  EXPECT_EQ(entries(), barrels);  // the four linked actors; the turn's display is gone
  m.set_field(wram::Sprite_Var14F9, kCtl, 0x8000);
  frame();
  EXPECT_EQ(ctl(wram::Minigame_Step), 1);
  EXPECT_EQ(entries(), 0);
  // 45 frames of count-down, then the reveal.
  for (int i = 0; i < 45; ++i) frame();
  EXPECT_EQ(field(wram::Sprite_Type, kRevealed), 0);
  EXPECT_EQ(ctl(wram::Sprite_State), 0);
  frame();
  EXPECT_EQ(ctl(wram::Sprite_XPos), x0 + 0x20);
  EXPECT_EQ(ctl(wram::Sprite_YPos), y0 + 0x60);
  EXPECT_EQ(ctl(wram::Sprite_State), 1);
  EXPECT_EQ(ctl(wram::Sprite_Var1375), kRevealed);
  EXPECT_EQ(field(wram::Minigame_ItemIndex, kRevealed), kRevealItem);
  EXPECT_EQ(field(wram::Sprite_State, kRevealed), 1);
  // From now on the display stands where the reveal put it (the physics
  // step is a stub that does not move it), with its item's pose.
  placed.push_back({kRevealed, 0, kItemPoses.at(kRevealItem), 0, static_cast<uint16_t>(x0 + 0x20),
                    static_cast<uint16_t>(y0 + 0x60 + kItemYOffset)});
  frame();
  EXPECT_EQ(pose(kRevealed), kItemPoses.at(kRevealItem));
  EXPECT_GT(entries(), 0);

  // The wait phase watches the revealed display: it lands three times
  // (bounce, bounce, resolve into state 4), and then the follow-up actor
  // takes its place in the controller's $1375.
  m.set_field(wram::Sprite_State, kCtl, 0);
  m.set_field(wram::Minigame_Phase, kCtl, minigame_phases::kPhaseWait);
  m.set(minigame_display::kLandCell, 1);
  // The display runs before the controller, so the phase sees state 4 in
  // the frame of the third landing.
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_EQ(field(wram::Sprite_State, kRevealed), 3);
  EXPECT_EQ(ctl(wram::Sprite_State), 0);
  frame();
  EXPECT_EQ(field(wram::Sprite_State, kRevealed), 4);
  EXPECT_EQ(ctl(wram::Sprite_State), 1);
  EXPECT_NE(ctl(wram::Sprite_Var1375), kRevealed);
  EXPECT_NE(ctl(wram::Sprite_Var1375), 0);
  frame();
  EXPECT_EQ(pose(kRevealed), kItemPoses.at(kRevealItem));
  EXPECT_GT(entries(), 0);
}

}  // namespace
}  // namespace minigame_frames
