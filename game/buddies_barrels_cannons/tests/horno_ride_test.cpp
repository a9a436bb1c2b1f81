// A whole ride on the animal buddy from recorded input: the lead
// character walks into a bobbing buddy and mounts it by contact, rides it
// both ways, gets off with Y, remounts a standing buddy with Down through
// its own mount step, is knocked off, and walks away from the running
// buddy, which turns at a wall and is freed once it is $0200 pixels away.
// The character's own code is played here by the binding steps its side
// keeps (consume the mount event, move, post event 8 or 16, clear its
// ridden-buddy words); every buddy frame runs through the bodies and the
// interpreter on the same machine, which must agree, and against the model.
#include <gtest/gtest.h>

#include "game/buddies_barrels_cannons/tests/horno_fixture.h"

namespace {

using namespace horno;

constexpr uint16_t kRight = 0x0100, kLeft = 0x0200, kDown = 0x0400, kButtonY = 0x4000;
constexpr uint16_t kHurt = 0x0001;  // not a button: the character is hit in that frame

struct Segment {
  uint16_t buttons;
  int frames;
};

// The character's side of the binding, on one machine.
void character_frame(Machine& w, uint16_t held, uint16_t pressed) {
  if (w.field(wram::Sprite_HitEvent, kLead) == 0x8008) w.set_field(wram::Sprite_HitEvent, kLead, 0);
  uint16_t x = w.field(wram::Sprite_XPos, kLead), attr = w.field(wram::Sprite_OamAttr, kLead);
  if (held & kRight) {
    x = static_cast<uint16_t>(x + 2);
    attr &= 0xBFFF;
  }
  if (held & kLeft) {
    x = static_cast<uint16_t>(x - 2);
    attr |= 0x4000;
  }
  w.set_field(wram::Sprite_XPos, kLead, x);
  w.set_field(wram::Sprite_OamAttr, kLead, attr);
  const uint16_t ridden = w(wram::Buddy_Slot1);
  if (ridden != 0) {
    if ((pressed & kButtonY) || (held & kHurt)) {
      w.set(wram::Buddy_Slot1, 0);
      w.set(wram::LevelExit_Word0516, 0);
      w.set(wram::LevelExit_Word0518, 0);
      w.set_field(wram::Sprite_HitEvent, ridden, (held & kHurt) ? 0x0010 : 0x0008);
    }
    return;
  }
  const uint16_t state = w.field(wram::Sprite_State, kBuddy);
  const uint16_t dx = static_cast<uint16_t>(x - w.field(wram::Sprite_XPos, kBuddy));
  if ((pressed & kDown) && w.field(wram::Sprite_Type, kBuddy) != 0 && (state == 0 || state == 2) &&
      (dx < 0x0010 || dx > 0xFFF0)) {
    w.set(wram::Buddy_Slot1, kBuddy);
    w.set(wram::LevelExit_Word0516, w.field(wram::Sprite_Type, kBuddy));
    w.set_field(wram::Sprite_HitEvent, kBuddy, 0x0008);
    w.set_field(wram::Sprite_Var1375, kBuddy, kLead);
    w.set_field(wram::Sprite_Var13E9, kBuddy, 0);
    w.set_field(wram::Sprite_Var145D, kBuddy, 0);
    w.set_field(wram::Sprite_XPos, kLead, w.field(wram::Sprite_XPos, kBuddy));
    w.set_field(wram::Sprite_YPos, kLead, w.field(wram::Sprite_YPos, kBuddy));
    w.set_field(wram::Sprite_Var0E55, kBuddy, static_cast<uint16_t>((w.field(wram::Sprite_OamAttr, kBuddy) & 0xF1FF) | 0x0200));
    w.set_field(wram::Sprite_Var1271, kBuddy, w.field(wram::Sprite_Var1271, kBuddy) | 0x4000);
  }
}

class HornoRideTest : public BuddyTest {};

// Done when: mounting, riding and leaving the animal buddy with recorded
// input, identical through bodies and interpreter frame by frame.
TEST_F(HornoRideTest, MountingRidingAndLeavingTheAnimalBuddyWithRecordedInputIdenticalThroughBodiesAndInterpreterFrameByFrame) {
  const Segment recording[] = {
      {kRight, 40},          // walk into the bobbing buddy; mounted by contact on the way
      {kLeft, 6},            // ride back, the buddy turns with its rider
      {kButtonY, 1},         // get off
      {0, 5},                // the buddy stands under its own physics
      {kDown, 1},            // mount it again (the character's own mount step)
      {kRight, 5},           // ride
      {kHurt | kRight, 1},   // knocked off
      {kLeft, 400},          // walk away from the running buddy
  };
  buddy(3);
  m.set_field(wram::Sprite_XSpeed, kBuddy, 0);  // it bobs on the spot
  m.set_field(wram::Sprite_TargetXSpeed, kBuddy, 0);
  Model md = model();
  std::vector<uint16_t> states;
  int n = 0, mounted_at = -1, wall_at = -1;
  uint16_t last_buttons = 0;
  for (const Segment& seg : recording) {
    for (int i = 0; i < seg.frames && m.field(wram::Sprite_Type, kBuddy) != 0; ++i, ++n) {
      ASSERT_LT(n, 600);
      const uint16_t pressed = static_cast<uint16_t>(seg.buttons & ~last_buttons);
      last_buttons = seg.buttons;
      for (Machine* w : {&m, &md.w}) {
        character_frame(*w, seg.buttons, pressed);
        w->set(wram::FrameCounter, static_cast<uint16_t>(n));
        // A wall stops the running buddy once, some frames after the knock.
        w->set(kWallCell, (wall_at < 0 && w->field(wram::Sprite_State, kBuddy) == 2 &&
                           w->field(wram::Sprite_Animation, kBuddy) == 0x00F7 && seg.buttons == kLeft && i == 3)
                              ? 1
                              : 0);
      }
      if (m(kWallCell)) wall_at = n;
      frame(md, n);
      if (HasFatalFailure()) return;
      const uint16_t state = m.field(wram::Sprite_State, kBuddy);
      if (states.empty() || states.back() != state) states.push_back(state);
      if (state == 4 && mounted_at < 0) {
        mounted_at = n;
        EXPECT_EQ(m(wram::Buddy_Slot1), kBuddy);
        EXPECT_EQ(m.field(wram::Sprite_HitEvent, kLead), 0x8008);
        EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x0030);
        EXPECT_EQ(m.field(wram::Sprite_XPos, kLead), m.field(wram::Sprite_XPos, kBuddy));
      }
      if (m(wram::Buddy_Slot1) != 0 && (state == 1 || state == 4) && m.field(wram::Sprite_HitEvent, kLead) == 0) {
        // Ridden: on the rider, with its flips.
        EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), m.field(wram::Sprite_XPos, kLead)) << "frame " << n;
        EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), m.field(wram::Sprite_YPos, kLead)) << "frame " << n;
        EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy) & 0xC000, m.field(wram::Sprite_OamAttr, kLead) & 0xC000);
      }
    }
  }
  // The buddy went through every stage and was freed far from its rider.
  const std::vector<uint16_t> want = {3, 4, 0, 1, 2};
  EXPECT_EQ(states, want);
  EXPECT_EQ(mounted_at, (0x0338 - 0x0300) / 2 - 1);  // the first frame at the box's left edge
  EXPECT_GT(wall_at, 0);
  EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), 0);
  uint16_t gap = static_cast<uint16_t>(m.field(wram::Sprite_XPos, kLead) - m.field(wram::Sprite_XPos, kBuddy));
  if (gap & 0x8000) gap = static_cast<uint16_t>(-gap);
  EXPECT_GE(gap, 0x0200);
  EXPECT_LE(gap, 0x0201) << "freed in the first frame at the limit";
  EXPECT_EQ(m(wram::Buddy_Slot1), 0);
}

}  // namespace
