// The flip-pattern step and the diagonal launch: the flips inverted by the
// top step of the pattern and the pattern rotated by four bits, back at its
// start after four steps; the launch speeds signed by the two flips, state
// 0 and the sound only inside the camera window. Every run is the body
// against the interpreter on the same image; the effects are checked
// against the stated rules.
#include "game/anim_callbacks/tests/child_fixture.h"

namespace {

using namespace child_fixture;

constexpr uint32_t kLaunch = 0xBEDFD9, kFlipStep = 0xBEE00E;

uint16_t rotl4(uint16_t v) { return static_cast<uint16_t>(v << 4 | v >> 12); }

TEST_F(ChildCallbackTest, FlipStepInvertsTheTopStepsFlipsAndRotatesThePattern) {
  struct Case {
    const char* name;
    uint16_t pattern, oam;
    uint16_t pattern_after, oam_after;  // after the first call, as stated
  };
  const Case cases[] = {
      {"empty pattern", 0x0000, 0x4123, 0x0000, 0x4123},
      {"horizontal flip on top", 0x4000, 0x0123, 0x0004, 0x4123},
      {"both flips on top, low bits of the step ignored", 0xC003, 0x4FFF, 0x003C, 0x8FFF},
      {"vertical flip on top", 0x8421, 0xC000, 0x4218, 0x4000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint16_t pattern = k.pattern, oam = k.oam;
    for (int step = 0; step < 4; ++step) {
      SCOPED_TRACE(step);
      // The flips, the pattern, and DP $4C, the step's scratch.
      const MachineOutcome o = run_checked(
          kFlipStep,
          [&] {
            set16(wram::Sprite_Var13E9 + slot, pattern);
            set16(wram::Sprite_OamAttr + slot, oam);
          },
          {word_of(wram::Sprite_OamAttr, slot), word_of(wram::Sprite_Var13E9, slot), qel_test::dp_cells(0x4C, 4)});
      const uint16_t want_oam = static_cast<uint16_t>(oam ^ (pattern & 0xC000));
      const uint16_t want_pattern = rotl4(pattern);
      if (step == 0) {
        EXPECT_EQ(want_oam, k.oam_after);
        EXPECT_EQ(want_pattern, k.pattern_after);
      }
      EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), want_oam);
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, slot), want_pattern);
      EXPECT_TRUE(calls(o).empty());
      pattern = want_pattern;
      oam = want_oam;
    }
    EXPECT_EQ(pattern, k.pattern);  // four steps bring the pattern back
  }
}

// Four steps in one go: the steps 4, 8, 4 and 0 of $4840 invert the
// horizontal flip twice and the vertical flip once.
TEST_F(ChildCallbackTest, FourFlipStepsThroughTheBodies) {
  const MachineOutcome o = run_sequence(
      "LDX $82; JSL $BE:E00E; LDX $82; JSL $BE:E00E; LDX $82; JSL $BE:E00E; LDX $82; JSL $BE:E00E; RTL", [this] {
        set16(wram::Sprite_Var13E9 + slot, 0x4840);
        set16(wram::Sprite_OamAttr + slot, 0x0ABC);
      });
  EXPECT_EQ(field(o, wram::Sprite_Var13E9, slot), 0x4840);
  EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), 0x8ABC);
}

TEST_F(ChildCallbackTest, LaunchSignsBothSpeedsByTheFlipsAndPlaysOnlyOnScreen) {
  struct Case {
    const char* name;
    uint16_t speed, oam;
    bool outside;
    uint16_t x, y;  // the stated directions
  };
  const Case cases[] = {
      {"no flip: right and up", 0x0280, 0x0000, false, 0x0280, 0x0280},
      {"horizontal flip: left and up", 0x0280, 0x4000, false, 0xFD80, 0x0280},
      {"vertical flip: right and down", 0x0280, 0x8000, false, 0x0280, 0xFD80},
      {"both flips: left and down", 0x0280, 0xC000, false, 0xFD80, 0xFD80},
      {"negative speed reverses", 0xFD80, 0x4000, false, 0x0280, 0xFD80},
      {"zero speed", 0x0000, 0xC000, false, 0x0000, 0x0000},
      {"outside the camera window: speeds, no sound", 0x0100, 0x8000, true, 0x0100, 0xFF00},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const MachineOutcome o = run_checked(
        kLaunch,
        [&] {
          set16(wram::Sprite_State + slot, 5);
          set16(wram::Sprite_Var1375 + slot, k.speed);
          set16(wram::Sprite_OamAttr + slot, k.oam);
          set16(kOutside, k.outside ? 1 : 0);
        },
        {word_of(wram::Sprite_State, slot), word_of(wram::Sprite_XSpeed, slot), word_of(wram::Sprite_YSpeed, slot)});
    EXPECT_EQ(field(o, wram::Sprite_State, slot), 0);
    EXPECT_EQ(field(o, wram::Sprite_XSpeed, slot), k.x);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, slot), k.y);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, slot), k.oam);
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), k.outside ? 1u : 2u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kOffscreen));
    EXPECT_EQ(log[0].slot, slot);
    if (!k.outside) {
      EXPECT_EQ(log[1].id, static_cast<uint16_t>(kSfx));
      EXPECT_EQ(log[1].a, 0x0057);
    }
  }
}

TEST_F(ChildCallbackTest, LaunchAndFlipStepEndAsTheWholeRunWhenCut) {
  const auto world = [this] {
    set16(wram::Sprite_Var1375 + slot, 0x0300);
    set16(wram::Sprite_OamAttr + slot, 0x4000);
    set16(wram::Sprite_Var13E9 + slot, 0xC003);
  };
  for (const uint32_t entry : {kLaunch, kFlipStep}) {
    SCOPED_TRACE(hex_word(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
