// One-step callbacks: the floor-contact animation switch, the animation
// starters (the state written before the new animation starts), the state
// setters and the on-screen sound. Every run is the body against the
// interpreter on the same image; the effects are checked against the stated
// values.
#include "game/anim_callbacks/tests/child_fixture.h"

namespace {

using namespace child_fixture;

constexpr uint32_t kOnFloor = 0xBEDA4C, kSoundOnScreen = 0xBEDCE4;

TEST_F(ChildCallbackTest, FloorSwitchStartsItsAnimationOnlyOnBit0) {
  for (const uint16_t contact : {0x0001, 0x0003, 0x8001, 0x0000, 0x0002, 0xFFFE}) {
    SCOPED_TRACE(hex_word(contact));
    const MachineOutcome o = run_checked(
        kOnFloor,
        [&] {
          set16(wram::Sprite_ContactFlags + slot, contact);
          set16(wram::Sprite_Animation + slot, 0x0033);
        },
        started(slot));
    EXPECT_EQ(field(o, wram::Sprite_ContactFlags, slot), contact);  // read, not changed
    if (contact & 1) {
      EXPECT_EQ(calls(o), (std::vector<Call>{call(kAnimStart, 0x011F, kScriptPos, slot)}));
      EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x011F);
    } else {
      EXPECT_TRUE(calls(o).empty());
      EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0033);
      EXPECT_EQ(field(o, wram::Sprite_AnimScript, slot), kScriptPos);
    }
  }
}

TEST_F(ChildCallbackTest, OneStepCallbacksSetTheirStateAndStartTheirAnimation) {
  struct Case {
    uint32_t entry;
    int state;      // -1: left alone
    int animation;  // -1: none started
  };
  const Case cases[] = {
      {0xBEDAD0, -1, 0x0148}, {0xBEDBD4, 4, 0x00FE}, {0xBEDCA1, 0, -1}, {0xBEDFD2, 1, -1},
      {0xBEE186, -1, 0x0178}, {0xBEE1CF, -1, 0x0176}, {0xBEE2A1, 2, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.entry));
    std::vector<qel_test::Cells> changes = started(slot);
    changes.push_back(word_of(wram::Sprite_State, slot));
    const MachineOutcome o = run_checked(
        k.entry,
        [&] {
          set16(wram::Sprite_State + slot, 7);
          set16(wram::Sprite_Animation + slot, 0x0033);
        },
        changes);
    const uint16_t state = k.state < 0 ? 7 : static_cast<uint16_t>(k.state);
    EXPECT_EQ(field(o, wram::Sprite_State, slot), state);
    if (k.animation < 0) {
      EXPECT_TRUE(calls(o).empty());
      EXPECT_EQ(field(o, wram::Sprite_Animation, slot), 0x0033);
    } else {
      // The state is already written when the new animation starts.
      EXPECT_EQ(calls(o),
                (std::vector<Call>{call(kAnimStart, static_cast<uint16_t>(k.animation), kScriptPos, slot, 0xBE, state)}));
      EXPECT_EQ(field(o, wram::Sprite_Animation, slot), k.animation);
    }
  }
}

// A script whose first entry runs the state-4 callback through the
// call-routine command: the new animation's first frame shows in the same
// call and the old script's frame after the command never does.
TEST(OneStepCallbackEngine, StateAndAnimationCallbackEndsTheStepThroughTheCallRoutineCommand) {
  qel_test::reset_runtime();
  anim_test::Machines m;
  constexpr uint16_t kActor = 0x000A;
  add_to_engine(m, 0x0014);
  anim_test::Script a(0x9000);
  a.op(anim_test::kCall).l(0xBEDBD4).frame(2, 0x0120);
  anim_test::Script b(0x9100);
  b.frame(2, 0x0130).frame(2, 0x0131);
  m.put(a);
  m.put(b);
  m.animation(6, a.start());
  m.animation(0x00FE, b.start());
  m.on_start([](CpuState&) {
    set16(wram::Sprite_CurrentSlot, kActor);
    set16(wram::Sprite_State + kActor, 1);
    set16(anim_test::kDriverAnim, 6);
    set16(anim_test::kDriverFrames, 2);
  });
  const MachineOutcome o = anim_test::run_driver(m, anim_test::kDriver);
  const uint16_t poses[] = {0x0130, 0x0130, 0x0131};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(qel_test::word(o, 0x10000u + 6u * i), poses[i]) << "after call " << i;
  }
  EXPECT_EQ(field(o, wram::Sprite_Animation, kActor), 0x00FE);
  EXPECT_EQ(field(o, wram::Sprite_State, kActor), 4);
}

TEST_F(ChildCallbackTest, SoundCallbackPlays59OnlyInsideTheCameraWindow) {
  for (const bool outside : {false, true}) {
    SCOPED_TRACE(outside ? "outside" : "inside");
    const MachineOutcome o = run_checked(kSoundOnScreen, [&] { set16(kOutside, outside ? 1 : 0); }, {});
    const std::vector<Call> log = calls(o);
    ASSERT_EQ(log.size(), outside ? 1u : 2u);
    EXPECT_EQ(log[0].id, static_cast<uint16_t>(kOffscreen));
    EXPECT_EQ(log[0].slot, slot);
    if (!outside) {
      EXPECT_EQ(log[1].id, static_cast<uint16_t>(kSfx));
      EXPECT_EQ(log[1].a, 0x0059);
    }
  }
}

TEST_F(ChildCallbackTest, OneStepCallbacksEndAsTheWholeRunWhenCut) {
  const auto world = [this] { set16(wram::Sprite_ContactFlags + slot, 0x0001); };
  for (const uint32_t entry :
       {0xBEDA4C, 0xBEDAD0, 0xBEDBD4, 0xBEDCA1, 0xBEDCE4, 0xBEDFD2, 0xBEE186, 0xBEE1CF, 0xBEE2A1}) {
    SCOPED_TRACE(hex_word(entry));
    expect_cuts(entry, world);
  }
}

}  // namespace
