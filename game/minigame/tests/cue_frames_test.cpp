// The minigame controller's cue phase frame by frame with item displays on
// the screen and the world-boss partner drawn beside them: the controller
// and the displays through their bodies, then the sprite layer with the
// real tile drawers, interpreted and as bodies alike (the tint's colour
// writes among what must agree). The ramp's top moves the partner away,
// and its entries leave the sprite buffer, until the scripted sequence
// ends; the displays stay drawn as placed throughout.
#include "game/minigame/tests/phase_frames_fixture.h"

namespace minigame_frames {
namespace {

constexpr uint16_t kPartner = 0x20;
constexpr uint16_t kTintCounter = 0x1A69, kCueStep = 0x1E0F, kSequence = 0x36B5;  // the last in bank $7F

const Placed kShownDisplays[2] = {
    {0x16, 0x006E, 0x0124, scene::attr(false, false, 2, 1, 0x040), scene::at_x(60), scene::at_y(120)},
    {0x18, 0x006E, 0x0204, scene::attr(false, true, 3, 2, 0x080), scene::at_x(180), scene::at_y(118)},
};

class CueFramesTest : public MinigamePhaseFrames {
 protected:
  void SetUp() override {
    MinigamePhaseFrames::SetUp();
    build({{kCtl, kControllerBody}, {kShownDisplays[0].slot, kDisplayBody}, {kShownDisplays[1].slot, kDisplayBody}});
    for (const Placed& p : kShownDisplays) {
      place_actor(p);
      m.set_field(wram::Sprite_State, p.slot, 0);
    }
    // The partner, drawn but not run here (its own code is elsewhere).
    m.set_field(wram::Sprite_Type, kPartner, 0x0050);
    m.set_field(wram::Sprite_Pose, kPartner, 0x0100);
    m.set_field(wram::Sprite_OamAttr, kPartner, scene::attr(false, false, 2, 6, 0x100));
    m.set_field(wram::Sprite_XPos, kPartner, scene::at_x(128));
    m.set_field(wram::Sprite_YPos, kPartner, scene::at_y(60));
    m.set_field(wram::Minigame_Phase, kCtl, minigame_phases::kPhaseCue);
    m.set_field(wram::Sprite_Var1375, kCtl, kPartner);
  }
};

TEST_F(CueFramesTest, RampTopMovesThePartnerAwayAndTheSequenceEndBringsItBack) {
  // Nothing happens while the controller's $0C35 is 0.
  frame();
  const uint16_t with_partner = entries();
  EXPECT_EQ(ctl(0x0C35), 0);
  // The partner's cue: the ramp step, its 120-frame wait already run out,
  // the counter four below the top.
  m.set_field(0x0C35, kCtl, 2);
  m.set(kCueStep, 2);
  m.set_field(wram::Sprite_Var145D, kCtl, 0);
  m.set(kTintCounter, 0x00AC);
  const uint16_t partner_y = field(wram::Sprite_YPos, kPartner);
  for (uint16_t c = 0xAD; c < 0xB0; ++c) {
    frame();
    EXPECT_EQ(m(kTintCounter), c);
    EXPECT_EQ(m(kCueStep), 2);
    EXPECT_EQ(entries(), with_partner);
  }
  // The top: the partner moved away (bit 14 of its Y) and out of the
  // buffer, the sequence started.
  frame();
  EXPECT_EQ(m(kCueStep), 3);
  EXPECT_EQ(m(0x7F0000u | kSequence), 1);
  EXPECT_EQ(field(wram::Sprite_YPos, kPartner), partner_y ^ 0x4000);
  const uint16_t without = entries();
  EXPECT_LT(without, with_partner);
  frame();
  EXPECT_EQ(m(kCueStep), 3);
  // The sequence ends: the partner comes back, and the counter goes down
  // by 2 a frame.
  m.set(0x7F0000u | kSequence, 0);
  frame();
  EXPECT_EQ(m(kCueStep), 4);
  EXPECT_EQ(field(wram::Sprite_YPos, kPartner), partner_y);
  EXPECT_EQ(entries(), with_partner);
  uint16_t last = m(kTintCounter);
  for (int i = 0; i < 100 && m(kCueStep) == 4; ++i) {
    frame();
    if (HasFatalFailure()) return;
    if (m(kCueStep) == 4) {
      EXPECT_EQ(m(kTintCounter), static_cast<uint16_t>(last - 2));
      last = m(kTintCounter);
    }
    EXPECT_EQ(entries(), with_partner);
  }
  EXPECT_EQ(m(kCueStep), 0);
  frame();  // the end of the cue
  EXPECT_EQ(ctl(0x0C35), 0);
  EXPECT_EQ(field(0x152D, kPartner), 2);
  EXPECT_EQ(entries(), with_partner);
}

}  // namespace
}  // namespace minigame_frames
