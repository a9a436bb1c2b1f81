// The drift, the run off the screen, the flagged terrain step and the
// life-loss wait: each frame the body against the interpreter on the same
// image with the callees as logging stubs, the effects checked against the
// stated values; the life-loss wait frame by frame from its start value.
#include "game/player_states/player_states_drift_runoff.bodies.h"
#include "game/player_states/player_states_drift_runoff.image.h"
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_lives.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "game/physics/tests/physics_fixture.h"
#include "game/player_states/tests/bound_states_fixture.h"
#include "game/tests/real_animation.h"
#include "game/tests/real_callees.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace bound_states_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_drift_runoff.routine_rows.inc"
};

constexpr uint32_t kDrift = 0xBF9B31, kRunOff = 0xBF9B39, kFlaggedStep = 0xBF9B66, kLifeWait = 0xBF9B72;
constexpr uint16_t kState = 0x2E, kXSpeed = 0x0180, kTarget = 0x0111, kYSpeed = 0xFD40, kX = 0x0400, kY = 0x0120,
                   kPose = 0x0765, kClass = 0x00C0, kFlags = 0x1234;

struct Frame {
  bool outside = false;
  uint16_t counter = 0x10, flags = kFlags;
};

class DriftRunOffTest : public BoundTest {
 protected:
  void SetUp() override {
    BoundTest::SetUp();
    use(kRoutines, {&qel_listing::player_states_drift_runoff});
  }

  static void frame(CpuState& st, uint16_t slot, const Frame& f) {
    start_frame(slot);
    set16(kWindowCarry, f.outside ? 1 : 0);
    set_field(wram::Sprite_State, slot, kState);
    set_field(wram::Sprite_XSpeed, slot, kXSpeed);
    set_field(wram::Sprite_TargetXSpeed, slot, kTarget);
    set_field(wram::Sprite_YSpeed, slot, kYSpeed);
    set_field(wram::Sprite_XPos, slot, kX);
    set_field(wram::Sprite_YPos, slot, kY);
    set_field(wram::Sprite_Pose, slot, kPose);
    set_field(wram::Sprite_Var11A1, slot, kClass);
    set_field(wram::Sprite_Var1375, slot, f.counter);
    set16(wram::Level_StatusFlags, f.flags);
    set16(wram::HUD_LivesCounterSlot, 0x0030);
    dispatch_registers(st, slot, kState);
  }
};

// One frame of the drift, the run-off and the flagged step.
TEST_F(DriftRunOffTest, DriftRunOffAndFlaggedStepDoTheirStatedFrame) {
  struct Row {
    const char* what;
    uint32_t entry;
    Frame f;
    std::vector<uint16_t> calls;
    uint16_t state, xspeed, target, pose, cls, flags;
    bool moved;
  };
  const Row rows[] = {
      {"drift", kDrift, {}, tags_of({kVelocity, kAnimAdvance}), kState, kXSpeed, kTarget, kPose, kClass, kFlags, true},
      {"run inside the window", kRunOff, {}, tags_of({kWindow, kVelocity, kChainAHalf}), kState, 0x0400, 0x0400, kPose,
       kClass, kFlags | 2, true},
      {"run, bit 1 already set", kRunOff, {.flags = 0x0002}, tags_of({kWindow, kVelocity, kChainAHalf}), kState, 0x0400,
       0x0400, kPose, kClass, 0x0002, true},
      {"run outside the window", kRunOff, {.outside = true}, tags_of({kWindow}), 0x0C, kXSpeed, kTarget, 0, 0,
       kFlags | 2, false},
      {"flagged step", kFlaggedStep, {}, tags_of({kChainA}), kState, kXSpeed, kTarget, kPose, kClass, kFlags | 2, false},
      {"flagged step, bit 1 already set", kFlaggedStep, {.flags = 0xFFFF}, tags_of({kChainA}), kState, kXSpeed, kTarget,
       kPose, kClass, 0xFFFF, false},
  };
  expect_frames_for_both_characters(rows, frame, [&](const Row& r, uint16_t slot, const MachineOutcome& o,
                                                      const std::vector<Call>&) {
    EXPECT_EQ(at(o, wram::Sprite_State, slot), r.state);
    EXPECT_EQ(at(o, wram::Sprite_XSpeed, slot), r.xspeed);
    EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, slot), r.target);
    EXPECT_EQ(at(o, wram::Sprite_YSpeed, slot), kYSpeed);
    EXPECT_EQ(at(o, wram::Sprite_Pose, slot), r.pose);
    EXPECT_EQ(at(o, wram::Sprite_Var11A1, slot), r.cls);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), r.flags);
    // The velocity model moves by the speeds' high bytes.
    const uint16_t x = r.moved ? static_cast<uint16_t>(kX + (r.xspeed >> 8)) : kX;
    const uint16_t y = r.moved ? static_cast<uint16_t>(kY + static_cast<int8_t>(kYSpeed >> 8)) : kY;
    EXPECT_EQ(at(o, wram::Sprite_XPos, slot), x);
    EXPECT_EQ(at(o, wram::Sprite_YPos, slot), y);
  }, [](const Row&, uint16_t slot) {
    // From the pattern: the state, the speeds, the frame, the class word
    // and the flag word.
    return qel_test::DeclaredChanges{
        .results = with_stub_results(slot, {qel_test::field_cells(wram::Sprite_TargetXSpeed, slot),
                                            qel_test::field_cells(wram::Sprite_Var11A1, slot),
                                            qel_test::wram_cells(wram::Level_StatusFlags)})};
  });
}

// One frame of the life-loss wait for the stated counter values.
TEST_F(DriftRunOffTest, LifeLossWaitParksShowsTheCounterAndLosesTheLife) {
  struct Row {
    uint16_t counter;
    std::vector<uint16_t> calls;
    bool parked;
  };
  const Row rows[] = {{0x0041, tags_of({kLivesShown}), true}, {0x0040, {}, true},       {0x0042, {}, true},
                      {0x0005, {}, true},                     {0x0001, {}, true},       {0x0000, tags_of({kLifeLost}), false},
                      {0xFFF0, tags_of({kLifeLost}), false},  {0x8000, {}, true},       {0x8001, tags_of({kLifeLost}), false}};
  for (const uint16_t slot : {2, 4}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " counter " << hex4(r.counter));
      const MachineOutcome o = run(kLifeWait, [slot, &r](CpuState& st) { frame(st, slot, {.counter = r.counter}); });
      const std::vector<Call> log = calls(o);
      ASSERT_EQ(ids(log), r.calls);
      for (const Call& c : log) EXPECT_EQ(c.slot, slot);
      EXPECT_EQ(at(o, wram::Sprite_Var1375, slot), static_cast<uint16_t>(r.counter - 1));
      EXPECT_EQ(at(o, wram::Sprite_XPos, slot), r.parked ? (kX ^ 4) : kX);
      EXPECT_EQ(at(o, wram::Sprite_YPos, slot), r.parked ? 0xFE00 : kY);
      EXPECT_EQ(at(o, wram::Sprite_State, slot), kState);
    }
  }
}

// Frame by frame from a start value of $0043: the lives counter in the
// third frame (N - 64), the life-lost flow in frame N + 1 (68) and not
// before; the X position toggles between two values each parked frame.
TEST_F(DriftRunOffTest, LifeLossWaitCountsDownToTheLostLife) {
  constexpr uint16_t kFrames = 0x1C80, kShownAt = 0x1C82, kLostAt = 0x1C84, kXTrace = 0x1B00;
  constexpr uint16_t kStartValue = 0x0043;
  stubs += "org $C0:2000\n"
           "frame: STZ $" + hex4(states_fixture::kLogIndex) + "; INC $" + hex4(kFrames) + "\n"
           "  JSL $BF:9B72\n"
           "  LDA $" + hex4(kFrames) + "; ASL A; TAY; LDX $82; LDA $0B19,X; STA $" + hex4(kXTrace) + ",Y\n"
           "  LDA $" + hex4(states_fixture::kLogIndex) + "; BEQ next\n"
           "  LDA $" + hex4(states_fixture::kLog + 2) + "; CMP #$A868; BNE lost\n"
           "  LDA $" + hex4(kFrames) + "; STA $" + hex4(kShownAt) + "; BRA next\n"
           "lost: LDA $" + hex4(kFrames) + "; STA $" + hex4(kLostAt) + "; RTL\n"
           "next: LDA $" + hex4(kFrames) + "; CMP #$0080; BNE frame\n"
           "  RTL\n";
  const MachineOutcome o = run(0xC02000, [](CpuState& st) { frame(st, 2, {.counter = kStartValue}); });
  EXPECT_EQ(at(o, kShownAt), kStartValue - 64);
  EXPECT_EQ(at(o, kLostAt), kStartValue + 1);
  for (uint16_t f = 1; f <= kStartValue; ++f) {
    EXPECT_EQ(at(o, static_cast<uint16_t>(kXTrace + 2 * f)), (f & 1) ? (kX ^ 4) : kX) << "frame " << f;
  }
  EXPECT_EQ(at(o, static_cast<uint16_t>(kXTrace + 2 * (kStartValue + 1))), (kStartValue & 1) ? (kX ^ 4) : kX);
  EXPECT_EQ(at(o, wram::Sprite_YPos, 2), 0xFE00);
}

TEST_F(DriftRunOffTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    Frame f;
  };
  const Row rows[] = {{kDrift, {}},
                      {kRunOff, {}},
                      {kRunOff, {.outside = true}},
                      {kFlaggedStep, {}},
                      {kLifeWait, {.counter = 0x41}},
                      {kLifeWait, {.counter = 0}},
                      {kLifeWait, {.counter = 9}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " counter " << r.f.counter);
    expect_cuts(r.entry, [&r](CpuState& st) { frame(st, 4, r.f); });
  }
}

TEST_F(DriftRunOffTest, ListingFillsItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_drift_runoff, kDrift, 0xBF9B99);
}

// With the real move by the speeds, the real animation advance and the
// real camera-window test in place of their stand-ins; the terrain-A
// chain's second half, which the run-off jumps to, stays a logging stub
// (it needs a level) that spoils A, X, Y and the carry. The move adds each
// speed's low byte to the fraction word and its high byte with the carry
// to the position (the stub's model drops the fraction), so a fraction
// that carries moves one pixel more; the window's right edge is inclusive.
const qel_test::RoutineRow kRealRunRoutines[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
#include "game/player_states/player_states_drift_runoff.routine_rows.inc"
};

class DriftRunOffWithRealCalleesTest : public DriftRunOffTest {
 protected:
  static constexpr uint16_t kCameraX = 0x0300, kScript = 0xF900;
  // Two frames: a speed of 2 from a timer of $0040 passes the first.
  const std::vector<qel_test::AnimFrame> script_ = {{0x01, 0x0211}, {0x05, 0x0222}};

  qel_test::RealAnimationScene r{{}};

  void SetUp() override {
    DriftRunOffTest::SetUp();
    r.place({&qel_listing::player_states_drift_runoff, &qel_listing::physics_velocity,
             &qel_listing::actors_keep_alive},
            kRealRunRoutines);
    r.place_stubs({qel_test::Stub{.at = kChainAHalf,
                                  .logs = {qel_test::log_dp(0x82)},
                                  .spoils = qel_test::kSpoilAll,
                                  .scratch = {std::begin(kTerrainAChainScratch), std::end(kTerrainAChainScratch)}}});
    r.place_source(qel_test::frame_script_source(0xBE0000u + kScript, script_));
  }

  // A frame of `slot` at X (fraction $xx00 from `x_fraction`), the camera
  // at kCameraX, the level's Y base and camera Y putting the character
  // inside vertically, the animation one step from its script's start.
  MachineOutcome run_real(uint32_t entry, const qel_test::EntryState& e, uint16_t slot, uint16_t x,
                          uint16_t x_fraction, uint16_t y_fraction) {
    return r.run(entry, qel_test::entered(e, [=](CpuState& st) {
      frame(st, slot, {});
      physics_test::set_reset_addends();
      set_field(wram::Sprite_XPos, slot, x);
      set_field(wram::Sprite_XSub, slot, x_fraction);
      set_field(wram::Sprite_YSub, slot, y_fraction);
      set16(wram::Camera_X, kCameraX);
      set16(wram::Level_YBase, 0x0200);
      set16(wram::Camera_Y, 0x0080);
      set_field(wram::Sprite_AnimTimer, slot, 0x0040);
      set_field(wram::Sprite_AnimSpeed, slot, 0x0200);
      set_field(wram::Sprite_AnimScript, slot, kScript);
    }), {.call_kind = kCallKindJsl});
  }
};

TEST_F(DriftRunOffWithRealCalleesTest, DriftMovesWithTheFractionsAndAdvancesTheAnimation) {
  struct Case {
    const char* name;
    uint16_t slot, x_fraction, y_fraction;
    int dx, dy;  // the pixels moved at X speed $0180, Y speed $FD40
  };
  const Case cases[] = {
      {"both fractions carry", 2, 0x8000, 0xC000, 2, -2},
      {"neither carries", 4, 0x7F00, 0xBF00, 1, -3},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const MachineOutcome o = run_real(kDrift, e, c.slot, kX, c.x_fraction, c.y_fraction);
    EXPECT_EQ(at(o, wram::Sprite_XPos, c.slot), static_cast<uint16_t>(kX + c.dx));
    EXPECT_EQ(at(o, wram::Sprite_YPos, c.slot), static_cast<uint16_t>(kY + c.dy));
    EXPECT_EQ(at(o, wram::Sprite_XSub, c.slot), static_cast<uint16_t>(c.x_fraction + 0x8000));
    EXPECT_EQ(at(o, wram::Sprite_YSub, c.slot), static_cast<uint16_t>(c.y_fraction + 0x4000));
    qel_test::AnimModel model{.timer = 0x0040, .speed = 0x0200, .next = kScript};
    model.advance(0xBE0000u + kScript, script_);
    EXPECT_EQ(at(o, wram::Sprite_Pose, c.slot), model.pose);
    EXPECT_EQ(model.pose, 0x0222);
    EXPECT_EQ(at(o, wram::Sprite_AnimTimer, c.slot), model.timer);
    EXPECT_EQ(at(o, wram::Sprite_AnimScript, c.slot), model.next);
    EXPECT_EQ(at(o, wram::Sprite_State, c.slot), kState);
  });
}

TEST_F(DriftRunOffWithRealCalleesTest, RunOffGoesOnInsideTheWindowAndEndsOutside) {
  struct Case {
    const char* name;
    uint16_t slot, x;
    bool inside;
  };
  const Case cases[] = {
      {"on the window's right edge", 2, kCameraX + 0x0120, true},
      {"one past the right edge", 4, kCameraX + 0x0121, false},
      {"one inside the left edge", 4, kCameraX - 0x001F, true},
      {"on the left edge", 2, kCameraX - 0x0020, false},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    const MachineOutcome o = run_real(kRunOff, e, c.slot, c.x, 0xC000, 0x0000);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), kFlags | 2);
    if (c.inside) {
      // $0400 in both speeds: four pixels, the fraction unchanged.
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, c.slot), 0x0400);
      EXPECT_EQ(at(o, wram::Sprite_TargetXSpeed, c.slot), 0x0400);
      EXPECT_EQ(at(o, wram::Sprite_XPos, c.slot), static_cast<uint16_t>(c.x + 4));
      EXPECT_EQ(at(o, wram::Sprite_XSub, c.slot), 0xC000);
      EXPECT_EQ(at(o, wram::Sprite_YPos, c.slot), static_cast<uint16_t>(kY - 3));
      EXPECT_EQ(at(o, wram::Sprite_State, c.slot), kState);
      EXPECT_EQ(at(o, wram::Sprite_Pose, c.slot), kPose);
      struct ChainCall {
        uint16_t tag, slot;
      };
      const std::vector<ChainCall> log = qel_test::read_rows<ChainCall>(o.wram);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kChainAHalf));
      EXPECT_EQ(log[0].slot, c.slot);
    } else {
      EXPECT_EQ(at(o, wram::Sprite_State, c.slot), 0x000C);
      EXPECT_EQ(at(o, wram::Sprite_Pose, c.slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_Var11A1, c.slot), 0);
      EXPECT_EQ(at(o, wram::Sprite_XSpeed, c.slot), kXSpeed);
      EXPECT_EQ(at(o, wram::Sprite_XPos, c.slot), c.x);
      EXPECT_TRUE(qel_test::read_calls(o.wram).empty());
    }
  });
}

// The life-loss wait with the real showing of the lives counter: animation
// $018A started on the counter's slot and effect 7 through the real sound
// start (only the command handshake a stub, logging the command word in X),
// DP $82 and X given back for the parking that follows.
const qel_test::RoutineRow kRealWaitRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_lives.routine_rows.inc"
#include "game/player_states/player_states_drift_runoff.routine_rows.inc"
};

TEST_F(DriftRunOffTest, LifeLossWaitShowsTheCounterThroughTheRealCallees) {
  struct Case {
    const char* name;
    uint16_t slot, level_type;
  };
  const Case cases[] = {{"lead, level type 1", 2, 1}, {"second character, level type 5", 4, 5}};
  constexpr uint16_t kCounterSlot = 0x0030, kCounterAnimation = 0x018A;
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    qel_test::RealAnimationScene r({kCounterAnimation});
    r.place({&qel_listing::player_states_drift_runoff, &qel_listing::lives_and_assorted_lives,
             &qel_listing::sound_driver_sfx},
            kRealWaitRoutines);
    qel_test::add_routines(r.m.h, qel_test::kSoundStartRoutines);
    r.place_stubs({qel_test::sound_command_stub()});
    const MachineOutcome o = r.run(kLifeWait, qel_test::entered(e, [&c](CpuState& st) {
      frame(st, c.slot, {.counter = 0x0041});
      set16(wram::Level_Type, c.level_type);
    }), {.call_kind = kCallKindJsl});
    EXPECT_EQ(qel_test::actor_animation(o, kCounterSlot),
              (qel_test::ActorAnimation{kCounterAnimation, qel_test::real_animation_pose(kCounterAnimation)}));
    const std::vector<qel_test::AxyCall> sent = qel_test::read_rows<qel_test::AxyCall>(o.wram);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].x, (qel_test::sound_channel(0xBFFB27, c.level_type) << 8) | 7);
    EXPECT_EQ(at(o, wram::Sprite_CurrentSlot), c.slot);
    EXPECT_EQ(at(o, wram::Sprite_Var1375, c.slot), 0x0040);
    EXPECT_EQ(at(o, wram::Sprite_XPos, c.slot), kX ^ 4);
    EXPECT_EQ(at(o, wram::Sprite_YPos, c.slot), 0xFE00);
    EXPECT_EQ(at(o, wram::Sprite_XPos, kCounterSlot), 0) << "the parking is the character's";
  });
}

}  // namespace
}  // namespace bound_states_fixture
