// The script's three sound commands with the real sound-effect starts of
// bank $BF registered: each effect byte reaches its start, which sends it on
// the channel Level_Type picks; the step then goes on to the frame after the
// commands with the actor's slot and script position the starts left alone.
#include "game/animation/tests/real_sound.h"

namespace {

using namespace anim_test;

constexpr uint16_t kActor = 6;

TEST(AnimationScriptsWithRealSoundStarts, SoundCommandsSendTheirEffectsOnTheLevelTypesChannelsAndStepOn) {
  for (const uint16_t level_type : kLevelTypes) {
    SCOPED_TRACE(testing::Message() << "Level_Type $" << std::hex << level_type);
    qel_test::reset_runtime();
    Machines m;
    use_real_sound_starts(m);
    Script s(0x9000);
    s.op(kSoundAlt).b(0x11).op(kSound).b(0x22).op(kSoundAlt2).b(0x33).frame(2, 0x0102).frame(1, 0x0203);
    m.put(s);
    m.animation(1, s.start());
    m.on_start([level_type](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kActor);
      set16(kLevelType, level_type);
      set16(kDriverAnim, 1);
      set16(kDriverFrames, 2);
      // X and Y other than the slot and the script position on entry.
      c.x = c.y = 0x8181;
      c.flag_c = 1;
    });
    const MachineOutcome o = run_driver(m, kDriver);
    ASSERT_EQ(w(o, kSoundCount), 6);
    EXPECT_EQ(w(o, kSoundLog), sound_command(kSoundStartAlt, level_type, 0x11));
    EXPECT_EQ(w(o, kSoundLog + 2), sound_command(kSoundStart, level_type, 0x22));
    EXPECT_EQ(w(o, kSoundLog + 4), sound_command(kSoundStartAlt2, level_type, 0x33));
    EXPECT_EQ(w(o, kSoundEffectCell), 0x0033) << "the last effect stays in DP $F5";
    // The start shows the first frame (duration 2: the account $0200); the
    // second advance uses it up and shows the next frame, 3 bytes on.
    EXPECT_EQ(w(o, 0x10000), 0x0102);
    EXPECT_EQ(w(o, 0x10002), 0x0200);
    EXPECT_EQ(w(o, 0x10004), 0x9009);
    EXPECT_EQ(w(o, 0x1000C), 0x0203);
    EXPECT_EQ(w(o, 0x1000E), 0x0100);
    EXPECT_EQ(w(o, 0x10010), 0x900C);
    EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), 1);
  }
}

}  // namespace
