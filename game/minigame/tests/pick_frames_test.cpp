// The minigame's pick game frame by frame as the level runs it: the
// controller in its pick phase and three item displays under it, each
// frame through their bodies and then the sprite layer with the real tile
// drawers, the same machine interpreted and as bodies (and as bodies on an
// image whose controller code is blanked). Every frame the sprite buffer
// must be the one the drawing rules make from the displays' positions,
// poses and attributes as this test placed them, with a display left out
// exactly while it is hidden (pose 0) or gone.
#include "game/minigame/tests/phase_frames_fixture.h"

#include <set>

namespace minigame_frames {
namespace {

constexpr uint16_t kPrizeItem = 6;

struct Display {
  uint16_t item, position;
  Placed at;
};
const Display kDisplays[3] = {
    {3, 0, {0x16, 0x006E, 0x0124, scene::attr(false, false, 2, 1, 0x040), scene::at_x(60), scene::at_y(120)}},
    {4, 1, {0x18, 0x006E, 0x0100, scene::attr(false, true, 3, 2, 0x080), scene::at_x(128), scene::at_y(118)}},
    {5, 2, {0x1A, 0x006E, 0x0204, scene::attr(false, false, 2, 3, 0x0C0), scene::at_x(196), scene::at_y(122)}},
};

class PickFramesTest : public MinigamePhaseFrames {
 protected:
  void SetUp() override {
    MinigamePhaseFrames::SetUp();
    std::vector<Runner> runners = {{kCtl, kControllerBody}};
    for (const Display& d : kDisplays) runners.push_back({d.at.slot, kDisplayBody});
    build(runners);
    // The controller as its set-up leaves it for a pick of two right
    // choices out of three.
    m.set_field(wram::Minigame_Phase, kCtl, minigame_phases::kPhasePick);
    m.set_field(wram::Minigame_Step, kCtl, 0);
    m.set_field(wram::Sprite_Var1375, kCtl, 0);  // right choices so far
    m.set_field(wram::Sprite_Var145D, kCtl, 2);  // the target
    m.set_field(wram::Sprite_Var130D, kCtl, kPrizeItem);
    m.set_field(wram::Sprite_XPos, kCtl, scene::at_x(128));
    m.set_field(wram::Sprite_YPos, kCtl, scene::at_y(150));
    for (const Display& d : kDisplays) {
      ASSERT_EQ(d.at.pose, kItemPoses.at(d.item));
      place_actor(d.at);
      m.set_field(wram::Sprite_State, d.at.slot, 5);
      m.set_field(wram::Minigame_ItemIndex, d.at.slot, d.item);
      m.set_field(wram::Minigame_ItemPosition, d.at.slot, d.position);
      m.set_field(wram::Minigame_ParentSlot, d.at.slot, kCtl);
      m.set_field(0x152D, d.at.slot, 0x0031);  // its movement routine
      m.set_field(wram::Minigame_ItemLevel, d.at.slot, 0x0200);
      m.set_field(wram::Minigame_ItemLevelTarget, d.at.slot, 0x0200);
    }
  }
  bool present(const Display& d) const { return MinigamePhaseFrames::present(d.at); }
  uint16_t pose(const Display& d) const { return MinigamePhaseFrames::pose(d.at.slot); }
};

TEST_F(PickFramesTest, TwoRightChoicesEndThePickWithTheDisplaysLeavingByPosition) {
  // The row stands: every display drawn, nothing chosen.
  for (int i = 0; i < 3; ++i) frame();
  const uint16_t full = entries();
  EXPECT_GT(full, 0);
  EXPECT_EQ(ctl(wram::Minigame_ChosenItem), 0);

  // The player touches the display of position 0: it records itself with
  // the pending bit; the next frame the controller counts it right.
  m.set(0x7F0000u | kTouchCell, kDisplays[0].at.slot);
  frame();
  m.set(0x7F0000u | kTouchCell, 0);
  EXPECT_EQ(ctl(wram::Minigame_ChosenItem), 0x8000 | kDisplays[0].at.slot);
  EXPECT_EQ(m.field(wram::Minigame_SparkleTimer, kDisplays[0].at.slot), 60);
  frame();
  EXPECT_EQ(ctl(wram::Minigame_ChosenItem), 0xC000 | kDisplays[0].at.slot);
  EXPECT_EQ(ctl(wram::Sprite_Var1375), 1);
  EXPECT_EQ(ctl(wram::Minigame_Step), 0);
  // On the floor the pending bit goes; the choice is held while the
  // display sparkles, and meanwhile the chosen display blinks out of the
  // buffer (two frames hidden, two shown) while the others stay.
  m.set_field(wram::Sprite_ContactFlags, 2, 0x0101);
  std::set<uint16_t> poses_seen;
  for (int i = 0; i < 80 && ctl(wram::Minigame_ChosenItem) != 0; ++i) {
    frame();
    if (HasFatalFailure()) return;
    poses_seen.insert(pose(kDisplays[0]));
    EXPECT_EQ(pose(kDisplays[1]), kItemPoses.at(4));
    EXPECT_EQ(pose(kDisplays[2]), kItemPoses.at(5));
  }
  EXPECT_EQ(ctl(wram::Minigame_ChosenItem), 0);
  EXPECT_EQ(poses_seen, (std::set<uint16_t>{0, kItemPoses.at(3)}));
  EXPECT_EQ(pose(kDisplays[0]), kItemPoses.at(3));
  EXPECT_EQ(entries(), full);
  m.set_field(wram::Sprite_ContactFlags, 2, 0x0100);

  // The display of position 1 is the last right choice: command 1 (state =
  // 8, the leave delay) goes to every display in the same frame.
  m.set(0x7F0000u | kTouchCell, kDisplays[1].at.slot);
  frame();
  m.set(0x7F0000u | kTouchCell, 0);
  frame();
  EXPECT_EQ(ctl(wram::Sprite_Var1375), 2);
  EXPECT_EQ(ctl(wram::Minigame_Step), 2);
  for (const Display& d : kDisplays) EXPECT_EQ(m.field(wram::Sprite_State, d.at.slot), 8) << d.at.slot;

  // The displays leave: position 2 at once (not below the target), then
  // position 0 after 24 frames and position 1 after 48; the buffer loses
  // each one's entries as it goes.
  std::vector<uint16_t> gone;
  std::map<uint16_t, int> gone_at;
  for (int i = 0; i < 120 && ctl(wram::Sprite_State) == 0; ++i) {
    frame();
    if (HasFatalFailure()) return;
    for (const Display& d : kDisplays)
      if (!present(d) && !gone_at.count(d.at.slot)) {
        gone.push_back(d.at.slot);
        gone_at[d.at.slot] = frames;
      }
  }
  EXPECT_EQ(gone, (std::vector<uint16_t>{kDisplays[2].at.slot, kDisplays[0].at.slot, kDisplays[1].at.slot}));
  // The two delayed ones leave 24 frames apart (delays 24 and 48).
  EXPECT_EQ(gone_at[kDisplays[1].at.slot] - gone_at[kDisplays[0].at.slot], 24);
  // The phase closed with the prize: the controller on in state 1, the
  // prize display spawned at the controller and shown with the prize's
  // pose by the item placement, its entries the only ones in the buffer.
  EXPECT_EQ(ctl(wram::Sprite_State), 1);
  constexpr uint16_t kPrizeSlot = 0x06;  // the first free low slot
  EXPECT_EQ(field(wram::Sprite_Type, kPrizeSlot), minigame_phases::kPrizeTemplate);
  EXPECT_EQ(MinigamePhaseFrames::pose(kPrizeSlot), kItemPoses.at(kPrizeItem));
  EXPECT_EQ(field(wram::Sprite_YPos, kPrizeSlot), ctl(wram::Sprite_YPos) + kItemYOffset);
  const scene::Frame prize = model_frame({{kPrizeSlot, kItemPoses.at(kPrizeItem), field(wram::Sprite_OamAttr, kPrizeSlot),
                                           field(wram::Sprite_XPos, kPrizeSlot), field(wram::Sprite_YPos, kPrizeSlot)}});
  EXPECT_GT(prize.pointer, 0x0200);
  EXPECT_EQ(m(wram::OAM_WritePointer), prize.pointer);
}

}  // namespace
}  // namespace minigame_frames
