// The animation guard: the animation starts only when it is not already the
// character's requested animation; the test reads the requested word alone,
// never the running animation, for either character. The body against the
// interpreter on the same image, the effects against the stated ones.
#include "game/player_states/player_states_anim_guard.bodies.h"
#include "game/player_states/player_states_anim_guard.image.h"
#include "game/player_states/tests/handler_frame_fixture.h"
#include "game/tests/real_animation.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace handler_frame_fixture {
namespace {

const qel_test::RoutineRow kGuardRoutines[] = {
#include "game/player_states/player_states_anim_guard.routine_rows.inc"
};

constexpr uint32_t kGuard = 0xBFA9B3;

class AnimGuardTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    use(kGuardRoutines, {&qel_listing::player_states_anim_guard});
  }
};

// Requested and running animation of both characters: the start runs (and
// writes the requested word) exactly when A differs from the requested word;
// the running animation, the timer and the speed are left alone otherwise.
TEST_F(AnimGuardTest, StartsOnlyAnAnimationNotAlreadyRequested) {
  struct Row {
    uint16_t slot, a, requested, running;
  };
  const Row rows[] = {{2, 6, 6, 6},       {2, 6, 5, 6},       {4, 6, 6, 0x6E},  {4, 6, 0x6E, 0x6E},
                      {2, 0x60, 0x60, 1}, {4, 0x60, 0, 0x60}, {2, 0, 0, 0},     {4, 0xFFFF, 0xFFFE, 0xFFFF}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "slot " << r.slot << " A " << r.a << " requested " << r.requested);
    const uint16_t index = static_cast<uint16_t>(r.slot - 2);
    const MachineOutcome o = run(kGuard, [&r, index](CpuState& st) {
      enter({.slot = r.slot});
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + index), r.requested);
      set_field(wram::Sprite_Animation, r.slot, r.running);
      set_field(wram::Sprite_AnimSpeed, r.slot, 0x0180);
      set_field(0x1105, r.slot, 0x0333);
      st.a = r.a;
      st.x = 0x0BAD;
    }, kCallKindJsr);
    const std::vector<Call> log = calls(o);
    if (r.a == r.requested) {
      EXPECT_TRUE(log.empty());
      EXPECT_EQ(o.a, r.a);
      EXPECT_EQ(o.y, index);
      EXPECT_EQ(o.x, 0x0BAD);
      EXPECT_EQ(o.flag_z, 1);
      EXPECT_EQ(o.flag_c, 1);
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].id, static_cast<uint16_t>(kSetAnimation));
      EXPECT_EQ(log[0].a, r.a);
      EXPECT_EQ(log[0].char_index, index);
    }
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, index), r.a);
    EXPECT_EQ(at(o, wram::Sprite_Animation, r.slot), r.running);
    EXPECT_EQ(at(o, wram::Sprite_AnimSpeed, r.slot), 0x0180);
    EXPECT_EQ(at(o, 0x1105, r.slot), 0x0333);
    // From the pattern: only the requested animation the start records.
    run_declared(kGuard, [&r, index](CpuState& st) {
      enter({.slot = r.slot});
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + index), r.requested);
      st.a = r.a;  // "A = animation number"
    }, {.results = {qel_test::wram_cells(wram::Player_RequestedAnimation + index)}}, kCallKindJsr);
  }
}

// Requested every frame, the animation starts once.
TEST_F(AnimGuardTest, RequestedEveryFrameStartsOnce) {
  stubs += R"(
org $BF:F000
  LDA #$0006; JSR $A9B3
  LDA #$0006; JSR $A9B3
  LDA #$0007; JSR $A9B3
  LDA #$0007; JSR $A9B3
  RTL
)";
  const MachineOutcome o = run(0xBFF000, [](CpuState&) {
    enter({.slot = 4});
    set16(wram::Player_RequestedAnimation + 2, 1);
  });
  const std::vector<Call> log = calls(o);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].a, 6);
  EXPECT_EQ(log[1].a, 7);
}

TEST_F(AnimGuardTest, DeadlineCutsEndAsTheWholeRun) {
  for (const uint16_t requested : {5, 6}) {
    SCOPED_TRACE(requested);
    expect_cuts(kGuard, [requested](CpuState& st) {
      enter({.slot = 2});
      set16(wram::Player_RequestedAnimation, requested);
      st.a = 6;
    }, kCallKindJsr);
  }
}

// With the real animation request and engine in place of the stand-in, two
// guarded requests in one run (a caller at $BF:FE00 that marks the pose in
// between): the first starts its number on the slot in DP $82 (in the
// character's numbering) and the request routine keeps it as the requested
// number, so the same number again does not restart the animation (the
// marked pose stays); another number does.
TEST(AnimGuardWithRealAnimationTest, RepeatedRequestStartsOnce) {
  struct Case {
    const char* name;
    uint16_t char_index, first, second;
  };
  const Case cases[] = {
      {"lead, the same number twice", 0, 0x4C, 0x4C},
      {"second character, the same number twice", 2, 0x4C, 0x4C},
      {"second character, another number", 2, 0x4C, 0x4D},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({0x4C, 0x4D, 0xB4, 0xB5});
    r.place({&qel_listing::player_states_anim_guard}, kGuardRoutines);
    r.place_source("org $BF:FE00\n LDA $1F00; JSR $A9B3\n LDX $82; LDA #$0155; STA $0D11,X\n"
                   " LDA $1F02; JSR $A9B3; RTL\n");
    const uint16_t slot = static_cast<uint16_t>(c.char_index + 2);
    const MachineOutcome o = r.run(0xBFFE00, qel_test::entered(e, [&c, slot](CpuState&) {
      set16(wram::Sprite_CurrentSlot, slot);
      set16(wram::Player_CharIndex, c.char_index);
      set16(static_cast<uint16_t>(wram::Player_RequestedAnimation + c.char_index), 0x0001);
      set16(0x1F00, c.first);
      set16(0x1F02, c.second);
    }), {.call_kind = kCallKindJsl});
    EXPECT_EQ(at(o, wram::Player_RequestedAnimation, c.char_index), c.second);
    const qel_test::ActorAnimation second = qel_test::started_player_animation(c.second, c.char_index);
    EXPECT_EQ(at(o, wram::Sprite_Animation, slot), second.animation);
    EXPECT_EQ(at(o, wram::Sprite_Pose, slot), c.first == c.second ? 0x0155 : second.pose);
  });
}

}  // namespace
}  // namespace handler_frame_fixture
