// The poses of a minecart's riders: the lean by the shown tilt, mirrored by
// the rider's facing, from the base pose of its type; the level-track
// sequence with its timer, its stop on index 14 for the player characters
// and its loop for other riders; a pose of 0 kept; bodies against the
// interpreter, one call and frame after frame through the ridden state.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/minecart_machine_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minecart_machine;

class MinecartRiderPosesTest : public MinecartTest {};

uint16_t base_pose(uint16_t type) { return type == 1 ? 0x06C4 : type == 2 ? 0x0EB4 : 0x1CF0; }
uint16_t sequence_start(uint16_t type) { return type == 2 ? 0 : 2; }

TEST_F(MinecartRiderPosesTest, CartWithoutRidersChangesNothingButTheShownTilt) {
  place_world(m, 3);
  m.set_cart(wram::Sprite_Animation, 11);
  m.set_cart(wram::Sprite_Var1341, 2);
  Machine before = m;
  const MachineOutcome o = near_call(h, m, kRiderPoses);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m(wram::Scratch4C), 9);
  EXPECT_EQ(o.x, kCart);
  EXPECT_EQ(o.db, 0xB6);
  before.set(wram::Scratch4C, 9);
  before.set(wram::Sprite_CurrentSlot, kCart);
  for (uint32_t a = 0; a < 0x2000; ++a) {
    if (a + 0x20 >= o.s && a <= o.s + 8u) continue;  // the call's stack bytes
    ASSERT_EQ(m.ram[a], before.ram[a]) << std::hex << "at $" << a;
  }
}

// Off level track: base pose + 4 x lean (16 - shown tilt when the flip bit
// is set); the timer and index are held at 0.
TEST_F(MinecartRiderPosesTest, RiderLeansWithTheShownTiltMirroredByItsFacing) {
  struct Case {
    uint16_t type, attr, tilt, bias;
    uint16_t pose;
  };
  const Case cases[] = {
      {1, 0x3000, 3, 0, 0x06D0},  {1, 0x7000, 3, 0, 0x06F8},  {2, 0x3000, 0, 0, 0x0EB4},
      {2, 0x4000, 0, 0, 0x0EF4},  {0x53, 0x7000, 16, 0, 0x1CF0}, {0x53, 0x0000, 16, 0, 0x1D30},
      {1, 0x3000, 1, 2, 0x06C4},  {1, 0xBFFF, 12, 2, 0x06EC},  {0x10, 0x4000, 9, 0, 0x1D0C},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " attr " << k.attr << " tilt " << k.tilt);
    m = Machine{};
    place_world(m, 3);
    m.set_field(wram::Sprite_Type, kRiderActor, k.type);
    m.set_field(wram::Sprite_OamAttr, kRiderActor, k.attr);
    m.set_field(wram::Sprite_Pose, kRiderActor, 0x0123);
    m.set_field(wram::Sprite_AnimTimer, kRiderActor, 2);
    m.set_field(wram::Sprite_AnimScript, kRiderActor, 5);
    m.set_cart(wram::Sprite_Var1375, kRiderActor);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var1341, k.bias);
    near_call(h, m, kRiderPoses);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_Pose, kRiderActor), k.pose);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kRiderActor), 0);
    EXPECT_EQ(m.field(wram::Sprite_AnimScript, kRiderActor), 0);
    // From the pattern (no second rider): the rider's pose, timer and index
    // alone, with the shown tilt and the lean in DP $4C and $4E.
    m = Machine{};
    m.fill_with_pattern();
    place_world(m, 3);
    m.set_field(wram::Sprite_Type, kRiderActor, k.type);
    m.set_field(wram::Sprite_OamAttr, kRiderActor, k.attr);
    m.set_field(wram::Sprite_Pose, kRiderActor, 0x0123);
    m.set_field(wram::Sprite_AnimScript, kRiderActor, 5);
    m.set_cart(wram::Sprite_Var1375, kRiderActor);
    m.set_cart(wram::Sprite_Var13E9, 0);
    m.set_cart(wram::Sprite_Animation, k.tilt);
    m.set_cart(wram::Sprite_Var1341, k.bias);
    qel_test::expect_declared_changes(h, near_call(h, m, kRiderPoses),
                                      {.results = {qel_test::field_cells(wram::Sprite_Pose, kRiderActor),
                                                   qel_test::field_cells(wram::Sprite_AnimTimer, kRiderActor),
                                                   qel_test::field_cells(wram::Sprite_AnimScript, kRiderActor)},
                                       .scratch = {qel_test::dp_cells(0x4C, 4)}});
    EXPECT_EQ(m.field(wram::Sprite_Pose, kRiderActor), k.pose);
  }
}

// On level track (shown tilt 8): the timer and index step and the pose is
// base + the sequence entry at (k + index).
TEST_F(MinecartRiderPosesTest, LevelTrackPlaysTheSequenceWithItsStatedTimerAndIndex) {
  struct Case {
    uint16_t type, timer, index;
    uint16_t timer_after, index_after;
  };
  const Case cases[] = {
      {2, 0, 0, 2, 1},   {1, 0, 0, 2, 1},      {1, 0, 14, 2, 14},   {2, 0, 14, 2, 14},   {1, 2, 14, 1, 14},
      {0x10, 2, 14, 1, 0}, {0x10, 0, 14, 2, 1}, {0x10, 1, 15, 0, 0}, {0x53, 0, 13, 2, 14}, {2, 1, 6, 0, 6},
      {1, 0xFFFF, 3, 2, 4}, {2, 0, 15, 2, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << k.type << " timer " << k.timer << " index "
                                      << k.index);
    m = Machine{};
    place_world(m, 3);
    m.set_field(wram::Sprite_Type, kRiderActor, k.type);
    m.set_field(wram::Sprite_OamAttr, kRiderActor, 0x7000);  // the facing does not count here
    m.set_field(wram::Sprite_Pose, kRiderActor, 0x0123);
    m.set_field(wram::Sprite_AnimTimer, kRiderActor, k.timer);
    m.set_field(wram::Sprite_AnimScript, kRiderActor, k.index);
    m.set_cart(wram::Sprite_Var1375, kRiderActor);
    m.set_cart(wram::Sprite_Animation, 10);
    m.set_cart(wram::Sprite_Var1341, 2);
    near_call(h, m, kRiderPoses);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kRiderActor), k.timer_after);
    EXPECT_EQ(m.field(wram::Sprite_AnimScript, kRiderActor), k.index_after);
    const uint16_t entry = sequence_entry(static_cast<uint16_t>(sequence_start(k.type) + k.index_after));
    EXPECT_EQ(m.field(wram::Sprite_Pose, kRiderActor), static_cast<uint16_t>(base_pose(k.type) + entry));
  }
}

// A rider whose pose is 0 keeps it, on slopes and on level track; both rider
// links are served, and a link of 0 is skipped.
TEST_F(MinecartRiderPosesTest, PoseZeroStaysAndBothRidersArePosed) {
  for (const uint16_t tilt : {3, 8, 13}) {
    SCOPED_TRACE(::testing::Message() << "tilt " << tilt);
    m = Machine{};
    place_world(m, 3);
    m.set_field(wram::Sprite_Pose, kLead, 0);
    m.set_field(wram::Sprite_OamAttr, kSecond, 0x4000);
    m.set_cart(wram::Sprite_Var1375, kLead);
    m.set_cart(wram::Sprite_Var13E9, kSecond);
    m.set_cart(wram::Sprite_Animation, tilt);
    near_call(h, m, kRiderPoses);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_Pose, kLead), 0);
    const uint16_t second = tilt == 8 ? static_cast<uint16_t>(0x0EB4 + sequence_entry(1))
                                      : static_cast<uint16_t>(0x0EB4 + 4 * (16 - tilt));
    EXPECT_EQ(m.field(wram::Sprite_Pose, kSecond), second);
  }
  // Only the second link set.
  m = Machine{};
  place_world(m, 3);
  m.set_cart(wram::Sprite_Var13E9, kSecond);
  m.set_cart(wram::Sprite_Animation, 2);
  near_call(h, m, kRiderPoses);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kSecond), 0x0EB4 + 8);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kLead), 0x0100);
}

// The sequence's timing on level track, from a sloped stretch: each index
// shows three frames, the first shown is 1; the player characters hold 14,
// any other rider shows 14 for one frame and 0 for two, then runs again.
TEST_F(MinecartRiderPosesTest, SequenceHoldsIndexFourteenForPlayersAndLoopsForOtherRiders) {
  for (const uint16_t type : {1, 2, 0x53}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "type " << type);
    std::vector<uint16_t> expected;
    for (uint16_t i = 1; i <= 13; ++i) expected.insert(expected.end(), 3, i);
    if (type == 0x53) {
      for (int round = 0; round < 2; ++round) {
        expected.push_back(14);
        expected.insert(expected.end(), 2, 0);
        for (uint16_t i = 1; i <= 13; ++i) expected.insert(expected.end(), 3, i);
      }
    } else {
      expected.insert(expected.end(), 10, 14);
    }
    m = Machine{};
    place_world(m, 3);
    m.set_field(wram::Sprite_Type, kRiderActor, type);
    m.set_field(wram::Sprite_Pose, kRiderActor, 0x0123);
    m.set_cart(wram::Sprite_Var1375, kRiderActor);
    m.set_cart(wram::Sprite_Animation, 8);
    for (size_t f = 0; f < expected.size(); ++f) {
      near_call(h, m, kRiderPoses);
      if (HasFatalFailure()) return;
      const uint16_t pose = static_cast<uint16_t>(base_pose(type) + sequence_entry(sequence_start(type) + expected[f]));
      ASSERT_EQ(m.field(wram::Sprite_Pose, kRiderActor), pose) << "frame " << f;
    }
  }
}

// Done when: the riders lean with the cart natively. The ridden cart climbs
// toward a steep target frame after frame; the lead character faces right
// and leans with the shown tilt, the second character faces left and leans
// the other way; on the frame the cart is level both play the sequence.
TEST_F(MinecartRiderPosesTest, RidersLeanWithTheCartNatively) {
  place_ridden(m, 3);
  m.set_field(wram::Sprite_State, kSecond, 0x002E);
  m.set_field(wram::Sprite_OamAttr, kSecond, 0x7000);
  m.set_cart(wram::Sprite_Var13E9, kSecond);
  m.set_cart(wram::Sprite_Animation, 6);
  m.set_cart(wram::Sprite_Var1209, 0x0083);  // target 14
  m.set_cart(wram::Sprite_Var1491, 0x0001);
  m.set(kSparkMiss, 1);
  const uint16_t tilts[] = {7, 8, 9, 10, 11, 12, 12};
  for (int f = 0; f < 7; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    frame(h, m);
    if (HasFatalFailure()) return;
    const uint16_t t = tilts[f];
    ASSERT_EQ(m.cart(wram::Sprite_Animation), t);
    if (t == 8) {
      EXPECT_EQ(m.field(wram::Sprite_Pose, kLead), 0x06C4 + sequence_entry(3));
      EXPECT_EQ(m.field(wram::Sprite_Pose, kSecond), 0x0EB4 + sequence_entry(1));
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kLead), 2);
    } else {
      EXPECT_EQ(m.field(wram::Sprite_Pose, kLead), 0x06C4 + 4 * t);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kSecond), 0x0EB4 + 4 * (16 - t));
      EXPECT_EQ(m.field(wram::Sprite_AnimScript, kLead), 0);
    }
  }
}

// Deadline cuts through both riders' poses end as the whole call.
TEST_F(MinecartRiderPosesTest, RiderPosesCutAtTheFrameDeadlineEndAsTheWholeCall) {
  for (const uint16_t tilt : {3, 8}) {
    SCOPED_TRACE(::testing::Message() << "tilt " << tilt);
    m = Machine{};
    place_world(m, 3);
    place_rider_actor(m);
    m.set_field(wram::Sprite_AnimScript, kRiderActor, 14);
    m.set_cart(wram::Sprite_Var13E9, kSecond);
    m.set_cart(wram::Sprite_Animation, tilt);
    const std::vector<uint32_t> yields = cut_run(h, m, kRiderPoses, kCallKindJsr);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has(yields, kRiderPoses));
    EXPECT_TRUE(has(yields, kOneRider));
    EXPECT_TRUE(has(yields, kRiderSequence));
  }
}

}  // namespace
