// The minecart's tilt step and picture: the snap of an unset tilt, the
// ground rules with the hold-off and the flat ground ahead, the two steps in
// the air, the wheel rate by X speed and its direction, the shown tilt with
// the bias and the mirrored pictures; one call at a time and frame after
// frame through the parked cart's state, bodies against the interpreter.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/minecart_machine_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minecart_machine;

class MinecartTiltTest : public MinecartTest {};

// The target tilt of a slope word: bits 0-2 pick a pair of table entries,
// bit 7 the entry within the pair.
uint16_t slope_target(uint16_t s) { return kSlopeTargets[((s & 7) << 1) | ((s >> 7) & 1)]; }

// The picture of shown tilt t with wheel phase p.
uint16_t cart_pose(uint16_t t, uint16_t p) { return static_cast<uint16_t>(0x1C84 + p + (tilt_pose_entry(t) & 0x7F)); }
bool mirrored(uint16_t t) { return (tilt_pose_entry(t) & 0x80) != 0; }

TEST_F(MinecartTiltTest, TiltStepMovesTowardTheSlopeTargetByTheStatedGroundAndAirRules) {
  struct Case {
    const char* what;
    uint16_t tilt, target, hold, gap, y_speed, slope, ahead;
    uint16_t tilt_after, target_after, hold_after;
  };
  const Case cases[] = {
      // Unset tilt: the snap, in the air as well; the hold-off by the height.
      {"unset, high in the air", 0x8000, 4, 5, 0xFFC0, 0x0200, 0x0003, 0, slope_target(0x0003),
       slope_target(0x0003), 8},
      {"unset, on the ground", 0x8000, 4, 5, 0x0000, 0xFF00, 0x0082, 0, slope_target(0x0082), slope_target(0x0082),
       1},
      // On the ground, level, a difference of 3: flat ahead holds, else a step.
      {"level, flat ahead", 8, 8, 1, 0, 0, 0x0005, 0x0008, 8, 5, 1},
      {"level, slope ahead", 8, 8, 1, 0, 0, 0x0005, 0x0001, 7, 5, 1},
      {"level, slope ahead (bit 2)", 8, 8, 1, 0, 0, 0x0005, 0x0004, 7, 5, 1},
      // Within 2 of the target: the hold-off counts, the step comes below 0.
      {"close, hold-off 1", 6, 6, 1, 0, 0, 0x0004, 0x0000, 6, 7, 0},
      {"close, hold-off 0", 6, 6, 0, 0, 0, 0x0004, 0x0000, 7, 7, 1},
      {"there, hold-off 0", 7, 7, 0, 0, 0, 0x0004, 0x0000, 7, 7, 0xFFFF},
      {"level, close, hold-off 0, flat ahead", 8, 8, 0, 0, 0, 0x0081, 0x0000, 8, 10, 0xFFFF},
      // Three or more apart: a step every frame.
      {"far below", 2, 2, 4, 0, 0, 0x0083, 0x0000, 3, 14, 1},
      {"far above", 14, 14, 4, 0, 0, 0x0000, 0x0000, 13, 8, 1},
      // Rising: two steps toward the stored target, the slope not read.
      {"rising after a jump", 8, 6, 1, 0xFF00, 0x0900, 0x0083, 0, 6, 6, 8},
      {"rising, one short", 7, 6, 1, 0xFFF0, 0x0000, 0x0083, 0, 6, 6, 1},
      // Falling within 48 pixels: the target follows the slope.
      {"falling 30 px, 2 below", 8, 3, 5, 0xFFE2, 0xFF00, 0x0081, 0, 8, 10, 0},
      {"falling 30 px, 3 above", 11, 3, 5, 0xFFE2, 0xFF00, 0x0000, 0, 9, 8, 1},
      {"falling 30 px, 4 below", 8, 3, 5, 0xFFE2, 0xFF00, 0x0082, 0, 10, 12, 1},
      {"falling 48 px, 4 below", 8, 3, 5, 0xFFD0, 0xFF00, 0x0082, 0, 10, 12, 1},
      // Falling higher: nothing but the cleared hold-off.
      {"falling 60 px", 8, 3, 5, 0xFFC4, 0xFF00, 0x0082, 0, 8, 3, 0},
      {"falling 49 px", 8, 3, 5, 0xFFCF, 0xFF00, 0x0082, 0, 8, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    place_world(m, 1);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var11D5, k.target);
    m.set_cart(wram::Sprite_AnimSpeed, k.hold);
    m.set_cart(wram::Sprite_SurfaceGap, k.gap);
    m.set_cart(wram::Sprite_YSpeed, k.y_speed);
    m.set_cart(wram::Sprite_Var1209, k.slope);
    m.set_cart(wram::Sprite_Var1491, k.ahead);
    m.set_cart(wram::Sprite_AnimTimer, 3);
    m.set_cart(wram::Sprite_AnimScript, 8);
    const MachineOutcome o = near_call(h, m, kTiltStep);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_Animation), k.tilt_after);
    EXPECT_EQ(m.cart(wram::Sprite_Var11D5), k.target_after);
    EXPECT_EQ(m.cart(wram::Sprite_AnimSpeed), k.hold_after);
    EXPECT_EQ(m(wram::Scratch4C), slope_target(k.slope));
    EXPECT_EQ(o.x, kCart);
    EXPECT_EQ(o.db, 0xB6);
    // Only the snap restarts the wheels.
    const bool snapped = k.tilt == 0x8000;
    EXPECT_EQ(m.cart(wram::Sprite_AnimTimer), snapped ? 0 : 3);
    EXPECT_EQ(m.cart(wram::Sprite_AnimScript), snapped ? 0 : 8);
    // From the pattern: the tilt, target, hold-off and (the snap) the
    // wheel timer and phase alone, with the target tilt in DP $4C ("dp $4C
    // receives the target tilt").
    m = Machine{};
    m.fill_with_pattern();
    place_world(m, 1);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var11D5, k.target);
    m.set_cart(wram::Sprite_AnimSpeed, k.hold);
    m.set_cart(wram::Sprite_SurfaceGap, k.gap);
    m.set_cart(wram::Sprite_YSpeed, k.y_speed);
    m.set_cart(wram::Sprite_Var1209, k.slope);
    m.set_cart(wram::Sprite_Var1491, k.ahead);
    m.set_cart(wram::Sprite_AnimTimer, 3);
    m.set_cart(wram::Sprite_AnimScript, 8);
    qel_test::DeclaredChanges declared{.scratch = {qel_test::dp_cells(0x4C)}};
    for (const uint16_t base : {wram::Sprite_Animation, wram::Sprite_Var11D5, wram::Sprite_AnimSpeed,
                                wram::Sprite_AnimTimer, wram::Sprite_AnimScript}) {
      declared.results.push_back(qel_test::field_cells(base, kCart));
    }
    qel_test::expect_declared_changes(h, near_call(h, m, kTiltStep), declared);
    EXPECT_EQ(m.cart(wram::Sprite_Animation), k.tilt_after);
    EXPECT_EQ(m.cart(wram::Sprite_AnimSpeed), k.hold_after);
  }
}

// The one-step, snap, decrement and hold-off entries on their own.
TEST_F(MinecartTiltTest, StepEntriesMoveTheTiltByOneAndSetTheHoldOffByTheHeight) {
  struct Case {
    uint32_t entry;
    uint16_t a, tilt, target, gap;
    uint16_t tilt_after, target_after, hold_after;
  };
  const Case cases[] = {
      {kOneStep, 0, 5, 9, 0x0000, 6, 9, 1},      {kOneStep, 0, 9, 5, 0xFFD0, 8, 5, 1},
      {kOneStep, 0, 9, 9, 0x0000, 9, 9, 0x55},   {kOneStep, 0, 9, 5, 0xFFCF, 8, 5, 8},
      {kSnap, 12, 3, 4, 0x0000, 12, 12, 1},      {kTiltDown, 0, 3, 4, 0x0100, 2, 4, 8},
      {kHoldOff, 0, 3, 4, 0xFFFF, 3, 4, 1},      {kHoldOff, 0, 3, 4, 0x0001, 3, 4, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.entry << " tilt " << k.tilt << " target " << k.target);
    m = Machine{};
    place_world(m, 1);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var11D5, k.target);
    m.set_cart(wram::Sprite_SurfaceGap, k.gap);
    m.set_cart(wram::Sprite_AnimSpeed, 0x55);
    m.set(wram::Sprite_CurrentSlot, kCart);
    // Reached from the tilt step, which set the data bank to $B6, "X =
    // cart"; the snap "with A = the tilt to snap to".
    const auto registers = [a = k.a, snap = k.entry == kSnap](CpuState& c) {
      c.x = kCart;
      if (snap) c.a = a;
      c.db = 0xB6;
    };
    qel_test::run_from(h, m, k.entry, registers, {.call_kind = kCallKindJsr});
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_Animation), k.tilt_after);
    EXPECT_EQ(m.cart(wram::Sprite_Var11D5), k.target_after);
    EXPECT_EQ(m.cart(wram::Sprite_AnimSpeed), k.hold_after);
  }
}

// The wheel timer after a phase step, by X speed, from the stated ranges,
// and the direction of the phase step.
TEST_F(MinecartTiltTest, WheelPhaseLastsByTheXSpeedAndStepsWithItsSign) {
  struct Case {
    uint16_t speed, k;
  };
  const Case cases[] = {{0x0001, 3}, {0x01FF, 3}, {0x0200, 2}, {0x03FF, 2}, {0x0400, 1}, {0x05FF, 1},
                        {0x0600, 0}, {0x07FF, 0}, {0x0800, 4}, {0x0FFF, 4}, {0xFFFF, 3}, {0xFE00, 3},
                        {0xFDFF, 2}, {0xFC00, 2}, {0xFBFF, 1}, {0xFA00, 1}, {0xF9FF, 0}, {0xF800, 0},
                        {0xF7FF, 4}, {0xF000, 4}};
  for (const Case& k : cases) {
    for (const uint16_t phase : {0, 4, 8}) {
      SCOPED_TRACE(::testing::Message() << std::hex << "speed " << k.speed << " phase " << phase);
      m = Machine{};
      place_world(m, 1);
      m.set_cart(wram::Sprite_XSpeed, k.speed);
      m.set_cart(wram::Sprite_AnimTimer, 0);
      m.set_cart(wram::Sprite_AnimScript, phase);
      near_call(h, m, kCartPose);
      if (HasFatalFailure()) return;
      EXPECT_EQ(m.cart(wram::Sprite_AnimTimer), k.k);
      const bool back = (k.speed & 0x8000) != 0;
      const uint16_t next = back ? (phase == 0 ? 8 : phase - 4) : (phase == 8 ? 0 : phase + 4);
      EXPECT_EQ(m.cart(wram::Sprite_AnimScript), next);
      EXPECT_EQ(m.cart(wram::Sprite_Pose), cart_pose(8, next));
    }
  }
}

// Frame after frame: a phase every 4 frames at +$0100 forward and at -$0100
// backward, every frame at +$0700; at speed 0 the wheels hold.
TEST_F(MinecartTiltTest, WheelPhasesRunForwardBackwardAndHoldAtSpeedZero) {
  struct Case {
    uint16_t speed, timer, phase;
    std::vector<uint16_t> phases;
  };
  const Case cases[] = {
      {0x0100, 0, 0, {4, 4, 4, 4, 8, 8, 8, 8, 0, 0, 0, 0, 4}},
      {0xFF00, 0, 0, {8, 8, 8, 8, 4, 4, 4, 4, 0, 0, 0, 0, 8}},
      {0x0700, 0, 0, {4, 8, 0, 4, 8, 0}},
      {0x0000, 2, 4, {4, 4, 4, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "speed " << k.speed);
    m = Machine{};
    place_world(m, 1);
    m.set_cart(wram::Sprite_XSpeed, k.speed);
    m.set_cart(wram::Sprite_AnimTimer, k.timer);
    m.set_cart(wram::Sprite_AnimScript, k.phase);
    for (size_t f = 0; f < k.phases.size(); ++f) {
      near_call(h, m, kCartPose);
      if (HasFatalFailure()) return;
      EXPECT_EQ(m.cart(wram::Sprite_AnimScript), k.phases[f]) << "frame " << f;
    }
    if (k.speed == 0) {
      EXPECT_EQ(m.cart(wram::Sprite_AnimTimer), 2);
    }
  }
}

// The picture of the shown tilt (tilt less the bias, at least 0) and its
// mirror bit; the attribute's other bits and the next slot's stay; Y = the
// shown tilt; the second-spark countdown runs first.
TEST_F(MinecartTiltTest, PictureShowsTheTiltLessTheBiasWithTheMirrorBitOfItsEntry) {
  struct Case {
    uint16_t tilt, bias, attr, shown;
  };
  const Case cases[] = {{1, 2, 0x3000, 0},      {0x8000, 0, 0x7000, 0}, {8, 0, 0x3123, 8}, {12, 2, 0x3000, 10},
                        {16, 0, 0x7FFF, 16},   {9, 0, 0x0000, 9},      {5, 0, 0x7000, 5}, {0, 0, 0xFFFF, 0},
                        {10, 0x8000, 0x3000, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "tilt " << k.tilt << " bias " << k.bias);
    m = Machine{};
    place_world(m, 1);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var1341, k.bias);
    m.set_cart(wram::Sprite_OamAttr, k.attr);
    m.set_field(wram::Sprite_OamAttr, kCart + 2, 0xA55A);
    m.set_cart(wram::Sprite_AnimScript, 4);
    const MachineOutcome o = near_call(h, m, kCartPose);
    if (HasFatalFailure()) return;
    EXPECT_EQ(o.y, k.shown);
    EXPECT_EQ(o.db, 0xB6);
    EXPECT_EQ(m.cart(wram::Sprite_Pose), cart_pose(k.shown, 4));
    const uint16_t attr = static_cast<uint16_t>((k.attr & ~0x4000) | (mirrored(k.shown) ? 0x4000 : 0));
    EXPECT_EQ(m.cart(wram::Sprite_OamAttr), attr);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kCart + 2), 0xA55A);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagSecondSpark});
    // From the pattern (the cart at rest, its wheel timer 0): the picture,
    // the flip bit and the wheel timer alone, with the flip mask in DP $4C
    // ("dp $4C receives ... the flip mask").
    m = Machine{};
    m.fill_with_pattern();
    place_world(m, 1);
    m.set_cart(wram::Sprite_XSpeed, 0);
    m.set_cart(wram::Sprite_AnimTimer, 0);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var1341, k.bias);
    m.set_cart(wram::Sprite_OamAttr, k.attr);
    m.set_cart(wram::Sprite_AnimScript, 4);
    qel_test::DeclaredChanges declared{.scratch = {qel_test::dp_cells(0x4C)}};
    for (const uint16_t base : {wram::Sprite_Pose, wram::Sprite_OamAttr, wram::Sprite_AnimTimer, wram::Sprite_AnimScript}) {
      declared.results.push_back(qel_test::field_cells(base, kCart));
    }
    const MachineOutcome p = near_call(h, m, kCartPose);
    qel_test::expect_declared_changes(h, p, declared);
    EXPECT_EQ(p.y, k.shown);
    EXPECT_EQ(m.cart(wram::Sprite_OamAttr), attr);
  }
}

// Done when: the cart tilts with the track and shows its wheel and tilt
// pictures natively. A parked cart on a steep slope with rolling wheels,
// frame after frame through the type main.
TEST_F(MinecartTiltTest, CartTiltsWithTheTrackAndShowsItsWheelAndTiltPicturesNatively) {
  place_world(m, 1);
  m.set_cart(wram::Sprite_Var1209, 0x0083);  // target 14
  m.set_cart(wram::Sprite_Var1491, 0x0001);  // sloped ahead
  m.set_cart(wram::Sprite_XSpeed, 0x0100);
  // Three or more apart a step a frame, then with the hold-off a step every
  // second frame, then rest at the target.
  const uint16_t tilts[] = {9, 10, 11, 12, 12, 13, 13, 14, 14, 14, 14, 14};
  const uint16_t phases[] = {4, 4, 4, 4, 8, 8, 8, 8, 0, 0, 0, 0};
  for (int f = 0; f < 12; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_Animation), tilts[f]);
    EXPECT_EQ(m.cart(wram::Sprite_Pose), cart_pose(tilts[f], phases[f]));
    EXPECT_EQ((m.cart(wram::Sprite_OamAttr) & 0x4000) != 0, mirrored(tilts[f]));
  }
  // The slope flattens: back toward the target of a flat slope word; a
  // level cart on flat ground ahead stays level.
  m.set_cart(wram::Sprite_Var1209, 0x0000);  // target 8
  m.set_cart(wram::Sprite_Var1491, 0x0000);
  m.set_cart(wram::Sprite_XSpeed, 0);
  const uint16_t back[] = {13, 12, 11, 10, 10, 9, 9, 8, 8, 8, 8};
  for (int f = 0; f < 11; ++f) {
    SCOPED_TRACE(::testing::Message() << "flat frame " << f);
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_Animation), back[f]);
    EXPECT_EQ(m.cart(wram::Sprite_Pose), cart_pose(back[f], 0));
  }
  m.set_cart(wram::Sprite_Var1209, 0x0005);  // target 5, 3 away
  for (int f = 0; f < 3; ++f) {
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_Animation), 8);
  }
}

// Deadline cuts through the tilt step and the picture end as the whole call.
TEST_F(MinecartTiltTest, TiltAndPictureCutAtTheFrameDeadlineEndAsTheWholeCall) {
  struct Case {
    uint16_t tilt, gap, y_speed, speed;
  };
  const Case cases[] = {{0x8000, 0, 0, 0x0100}, {8, 0, 0, 0xFF00}, {12, 0xFFE2, 0xFF00, 0x0700}, {4, 0xFF00, 0x0900, 0}};
  for (const Case& k : cases) {
    for (const uint32_t entry : {kTiltStep, kCartPose}) {
      SCOPED_TRACE(::testing::Message() << std::hex << entry << " tilt " << k.tilt);
      m = Machine{};
      place_world(m, 1);
      m.set_cart(wram::Sprite_Animation, k.tilt);
      m.set_cart(wram::Sprite_Var11D5, 6);
      m.set_cart(wram::Sprite_SurfaceGap, k.gap);
      m.set_cart(wram::Sprite_YSpeed, k.y_speed);
      m.set_cart(wram::Sprite_XSpeed, k.speed);
      m.set_cart(wram::Sprite_Var1209, 0x0083);
      m.set_cart(wram::Sprite_Var1491, 0x0001);
      const std::vector<uint32_t> yields = cut_run(h, m, entry, kCallKindJsr);
      if (HasFatalFailure()) return;
      EXPECT_TRUE(has(yields, entry));
    }
  }
}

}  // namespace
