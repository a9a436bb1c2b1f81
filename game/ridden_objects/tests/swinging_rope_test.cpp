// The swinging rope: the type main's note of the rope and its dispatch; the
// two set-up states; the swing step's pose, flip and sway from the swing
// table by the halved frame counter and the phase offset; the rope's X from
// its pose; the waiting form that starts to swing once the player hangs
// within reach; the reach test's offer to the player and the keep-alive
// check; bodies against the interpreter, whole and cut at frame deadlines.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/rope_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace rope_tests;

class SwingingRopeTest : public RopeRig {
 protected:
  // A rope of the given state at home X $0400, Y $0200, its spawned pose
  // $2690 unflipped.
  void rope(uint16_t state, uint16_t slot = kRope) {
    rope_at_home(0x31, state, slot);
    m.set_rope(wram::Sprite_Pose, 0x2690, slot);
    m.set_rope(wram::Sprite_OamAttr, 0x3000, slot);
  }
};

TEST_F(SwingingRopeTest, MainNotesTheRopeAndRunsTheStateOfItsTable) {
  struct Case {
    uint16_t state, slot;
    uint16_t state_after;
    std::vector<uint16_t> calls;
  };
  const Case cases[] = {
      {0, kRope, 1, {}},
      {1, kOtherRope, 1, {kTagPhysics, kTagKeepAlive}},
      {2, kRope, 3, {}},
      {3, kOtherRope, 3, {kTagPhysics, kTagKeepAlive}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << k.state);
    start_with_players();
    rope(k.state, k.slot);
    m.set_rope(wram::Sprite_XPos, 0x0455, k.slot);
    m.set(wram::Rope_LastSwingingSlot, 0x0022);
    const MachineOutcome o = call(kSwingMain, k.slot, {.x = 0x1111, .y = 0x2222});
    if (HasFatalFailure()) return;
    EXPECT_EQ(m(wram::Rope_LastSwingingSlot), k.slot);
    EXPECT_EQ(m.rope(wram::Sprite_State, k.slot), k.state_after);
    EXPECT_EQ(m.tags(), k.calls);
    if (k.state == 0 || k.state == 2) {
      EXPECT_EQ(m.rope(wram::Sprite_Var1375, k.slot), 0x0455);
      EXPECT_EQ(m.rope(wram::Sprite_XPos, k.slot), 0x0455);  // not placed in the set-up frame
      EXPECT_EQ(o.x, k.slot);
      EXPECT_EQ(o.db, 0x80);  // the data bank as the actor loop left it
    }
  }
}

// The set-ups capture the home X; the waiting form's also clears the sway.
TEST_F(SwingingRopeTest, SetUpStatesCaptureTheHomeXAndStepTheState) {
  for (const uint32_t entry : {kSwingInit, kWaitInit}) {
    SCOPED_TRACE(::testing::Message() << std::hex << entry);
    m = Machine{};
    rope(entry == kSwingInit ? 0 : 2);
    m.set_rope(wram::Sprite_XPos, 0x1234);
    m.set_rope(wram::Sprite_Var145D, 0x0007);
    Machine before = m;
    frame(entry);
    if (HasFatalFailure()) return;
    before.set_rope(wram::Sprite_Var1375, 0x1234);
    before.set_rope(wram::Sprite_State, entry == kSwingInit ? 1 : 3);
    if (entry == kWaitInit) before.set_rope(wram::Sprite_Var145D, 0);
    before.set(wram::Sprite_CurrentSlot, kRope);
    qel_test::expect_low_ram_as(m, before, 0x1E00);
    // From the pattern: only the home X, the state and (waiting) the sway.
    m = Machine{};
    m.fill_with_pattern();
    rope(entry == kSwingInit ? 0 : 2);
    m.set_rope(wram::Sprite_XPos, 0x1234);
    qel_test::DeclaredChanges declared{.results = {qel_test::field_cells(wram::Sprite_Var1375, kRope),
                                                   qel_test::field_cells(wram::Sprite_State, kRope)}};
    if (entry == kWaitInit) declared.results.push_back(qel_test::field_cells(wram::Sprite_Var145D, kRope));
    qel_test::expect_declared_changes(h, frame(entry), declared);
    EXPECT_EQ(m.rope(wram::Sprite_Var1375), 0x1234);
  }
}

// Phase p = ((DP $28 >> 1) + $14F9) & $3F: entry p's sway and pose, the flip
// bit 14 from bit 5 of p (the other attribute bits kept), the X offset from
// the new pose and the sway added on odd frames.
TEST_F(SwingingRopeTest, SwingStepTakesPoseFlipAndSwayFromThePhase) {
  struct Case {
    uint16_t counter, offset, attr;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0x3000}, {0x0001, 0x0000, 0x7000}, {0x003E, 0x0000, 0x3000}, {0x0040, 0x0000, 0xB000},
      {0x0041, 0x0000, 0x3000}, {0x007F, 0x0000, 0x7000}, {0x0080, 0x0015, 0x0000}, {0xFFFF, 0x0001, 0x3000},
      {0x0123, 0x7FC3, 0xFFFF}, {0x0010, 0x0038, 0x4000},
  };
  for (const Case& k : cases) {
    const int p = phase(k.counter, k.offset);
    SCOPED_TRACE(::testing::Message() << std::hex << "counter " << k.counter << " offset " << k.offset << " p " << p);
    start_with_players();
    rope(1);
    m.set_rope(wram::Sprite_Var14F9, k.offset);
    m.set_rope(wram::Sprite_OamAttr, k.attr);
    m.set(wram::FrameCounter, k.counter);
    frame(kSwing);
    if (HasFatalFailure()) return;
    const bool flip = (p & 0x20) != 0;
    EXPECT_EQ(m.rope(wram::Sprite_Pose), swing_pose(p));
    EXPECT_EQ(m.rope(wram::Sprite_Var145D), swing_sway(p));
    EXPECT_EQ(m.rope(wram::Sprite_OamAttr), static_cast<uint16_t>((k.attr & ~0x4000) | (flip ? 0x4000 : 0)));
    const uint16_t o = x_offset(swing_pose(p), flip);
    EXPECT_EQ(m.rope(wram::Sprite_Var13E9), o);
    const uint16_t sway = (k.counter & 1) ? swing_sway(p) : 0;
    EXPECT_EQ(m.rope(wram::Sprite_XPos), static_cast<uint16_t>(0x0400 + o + sway));
    EXPECT_EQ(m.rope(wram::Sprite_State), 1);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagPhysics, kTagKeepAlive}));
  }
}

// The rope's X on its own: a flipped pose offset of 0 gives 15 and the last
// pose 0; even frames give home + offset exactly, odd frames add the sway.
TEST_F(SwingingRopeTest, RopeXFollowsThePoseMirroredByTheFlipWithTheSwayOnOddFrames) {
  struct Case {
    uint16_t pose, attr, counter, sway;
    uint16_t offset, x;
  };
  const Case cases[] = {
      {0x2670, 0x4000, 0x0010, 0x0009, 15, 0x040F}, {0x26E8, 0x4000, 0x0010, 0x0009, 0, 0x0400},
      {0x2670, 0x0000, 0x0010, 0x0009, 0, 0x0400},  {0x26E8, 0xB000, 0x0011, 0x0009, 15, 0x0418},
      {0x2690, 0x7000, 0x0011, 0xFFF0, 11, 0x03FB}, {0x26A4, 0x3000, 0x0003, 0x0000, 6, 0x0406},
      {0x26E4, 0xC000, 0x0002, 0x1234, 1, 0x0401},  {0x26E4, 0x8000, 0x0002, 0x1234, 14, 0x040E},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "pose " << k.pose << " attr " << k.attr << " counter "
                                      << k.counter);
    m = Machine{};
    rope(1);
    m.set_rope(wram::Sprite_Pose, k.pose);
    m.set_rope(wram::Sprite_OamAttr, k.attr);
    m.set_rope(wram::Sprite_Var145D, k.sway);
    m.set(wram::FrameCounter, k.counter);
    const MachineOutcome o = near(kRopeX);
    if (HasFatalFailure()) return;
    EXPECT_EQ(k.offset, x_offset(k.pose, (k.attr & 0x4000) != 0));
    EXPECT_EQ(m.rope(wram::Sprite_Var13E9), k.offset);
    EXPECT_EQ(m.rope(wram::Sprite_XPos), k.x);
    EXPECT_EQ(o.x, kRope);
  }
}

// The reach test offers the rope as the swinging-rope candidate and leaves
// the physics' slide step and hand-hold on the rope; the physics' carry is
// handed back through the near hand-off, and the registers as the physics
// left them (it overwrites A, X and Y; the hand-off changes nothing after it).
TEST_F(SwingingRopeTest, ReachTestHandsBackThePhysicsCarryAndOffer) {
  for (const uint16_t reach : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "reach " << reach);
    m = Machine{};
    rope(1);
    m.set(kReach, reach);
    m.set(kSlide, 0xFFFC);
    m.set(kHold, 0x0345);
    const MachineOutcome o = near(kPhysics, kRope, {.a = 0x1357, .x = 0x0246, .y = 0x0135, .db = 0xBF});
    if (HasFatalFailure()) return;
    EXPECT_EQ(o.flag_c, reach);
    EXPECT_EQ(m(wram::Rope_SwingingCandidate), reach ? kRope : 0);
    EXPECT_EQ(m.rope(wram::Sprite_Var1491), 0xFFFC);
    EXPECT_EQ(m.rope(wram::Sprite_Var14C5), 0x0345);
    EXPECT_EQ(o.a, qel_test::kSpoiledA);
    EXPECT_EQ(o.x, qel_test::kSpoiledX);
    EXPECT_EQ(o.y, qel_test::kSpoiledY);
    EXPECT_EQ(o.db, 0xB6);
    ASSERT_EQ(m.log().size(), 1u);
    EXPECT_EQ(m.log()[0], (LoggedCall{kTagPhysics, 0x1357, 0x0246, 0x0135}));
  }
}

// A waiting rope keeps its spawned pose and waits while the player is out of
// reach or in reach but not hanging on a rope; in reach with the player in
// state $26 it starts to swing: state 1, phase offset ($55 - (DP $28 >> 1))
// & $3F. In that frame the old pose still gives the X; the next frame's
// first phase is $15 or $16.
TEST_F(SwingingRopeTest, WaitingRopeStartsToSwingOnceThePlayerHangsWithinReach) {
  struct Case {
    uint16_t reach, player_state, counter;
    bool starts;
  };
  const Case cases[] = {
      {0, 0x26, 0x0100, false}, {1, 0x25, 0x0100, false}, {1, 0x00, 0x0101, false},
      {1, 0x26, 0x0100, true},  {1, 0x26, 0x0101, true},  {1, 0x26, 0x00FE, true},
      {1, 0x26, 0xFFFF, true},  {1, 0x26, 0x0055, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "reach " << k.reach << " state " << k.player_state
                                      << " counter " << k.counter);
    start_with_players();
    rope(3);
    m.set_rope(wram::Sprite_Var14F9, 0x0033);
    m.set_rope(wram::Sprite_Var145D, 0);
    m.set_field(wram::Sprite_State, kLead, k.player_state);
    m.set(kReach, k.reach);
    m.set(wram::FrameCounter, k.counter);
    frame(kSwingMain);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.rope(wram::Sprite_Pose), 0x2690);
    EXPECT_EQ(m.rope(wram::Sprite_XPos), 0x0404);  // (0x2690 - 0x2670) >> 3 = 4, no sway
    EXPECT_EQ(m.rope(wram::Sprite_Var13E9), 4);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagPhysics, kTagKeepAlive}));
    if (!k.starts) {
      EXPECT_EQ(m.rope(wram::Sprite_State), 3);
      EXPECT_EQ(m.rope(wram::Sprite_Var14F9), 0x0033);
      continue;
    }
    EXPECT_EQ(m.rope(wram::Sprite_State), 1);
    EXPECT_EQ(m.rope(wram::Sprite_Var14F9), (0x55 - (k.counter >> 1)) & 0x3F);
    m.set(wram::FrameCounter, static_cast<uint16_t>(k.counter + 1));
    frame(kSwingMain);
    if (HasFatalFailure()) return;
    const int first = (k.counter & 1) ? 0x16 : 0x15;
    EXPECT_EQ(m.rope(wram::Sprite_Pose), swing_pose(first));
    EXPECT_EQ(m.rope(wram::Sprite_Var145D), swing_sway(first));
  }
}

// The keep-alive check runs in the swinging and waiting states and may free
// the rope; its result is not looked at.
TEST_F(SwingingRopeTest, KeepAliveCheckMayRemoveTheRopeInBothActiveStates) {
  for (const uint16_t state : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << "state " << state);
    start_with_players();
    rope(state);
    m.set(kOutside, 1);
    frame(kSwingMain);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.rope(wram::Sprite_Type), 0);
    EXPECT_EQ(m.tags().back(), kTagKeepAlive);
  }
}

// Two ropes run in one frame: the note holds the last one run, whatever its
// state.
TEST_F(SwingingRopeTest, LastSwingingSlotHoldsTheLastRopeRun) {
  place_players(m);
  rope(1, kRope);
  rope(3, kOtherRope);
  frame(kSwingMain, kRope);
  EXPECT_EQ(m(wram::Rope_LastSwingingSlot), kRope);
  frame(kSwingMain, kOtherRope);
  EXPECT_EQ(m(wram::Rope_LastSwingingSlot), kOtherRope);
  m.set_rope(wram::Sprite_State, 2, kRope);
  frame(kSwingMain, kRope);
  EXPECT_EQ(m(wram::Rope_LastSwingingSlot), kRope);
}

// Deadline cuts through the swinging state with a hanging player, and
// through the waiting state's start of the swing, end as the whole frame.
TEST_F(SwingingRopeTest, FramesCutAtTheDeadlineEndAsTheWholeFrame) {
  place_players(m);
  rope(1);
  m.set_field(wram::Sprite_State, kLead, 0x26);
  m.set(wram::Rope_HeldSlot, kRope);
  m.set(kReach, 1);
  m.set(wram::FrameCounter, 0x0047);
  std::vector<uint32_t> yields = cut_frame(kSwingMain);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(has(yields, kSwingMain));
  EXPECT_TRUE(has(yields, kRopeX));
  EXPECT_TRUE(has(yields, kPhysics));
  EXPECT_TRUE(has(yields, kHang));

  start_with_players();
  rope(3);
  m.set_field(wram::Sprite_State, kLead, 0x26);
  m.set(kReach, 1);
  yields = cut_frame(kWait);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(has(yields, kWait));
  EXPECT_TRUE(has(yields, kRopeX));
  EXPECT_TRUE(has(yields, kHang));
}

// Done when: swinging ropes swing and offer themselves to the player
// natively. A swinging-form rope from its spawn: the set-up frame, then
// more than half a swing frame after frame through the bodies, over the
// turn at phase $20; each frame its
// pose, flip and X follow the phase, and on the frames the player is within
// reach it is the swinging-rope candidate.
TEST_F(SwingingRopeTest, SwingingRopesSwingAndOfferThemselvesNatively) {
  place_players(m);
  rope(0);
  m.set_rope(wram::Sprite_XPos, 0x0500);
  m.set_rope(wram::Sprite_Var14F9, 0x0009);
  uint16_t counter = 0x0200;
  m.set(wram::FrameCounter, counter);
  frame_native(kSwingMain);
  if (HasFatalFailure()) return;
  ASSERT_EQ(m.rope(wram::Sprite_State), 1);
  ASSERT_EQ(m.rope(wram::Sprite_Var1375), 0x0500);
  bool flipped = false, unflipped = false;
  for (int f = 1; f <= 72; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    ++counter;
    const uint16_t reach = (f % 5 == 0) ? 1 : 0;
    m.set(wram::FrameCounter, counter);
    m.set(kReach, reach);
    m.set(wram::Rope_SwingingCandidate, 0);  // the player physics clears it every frame
    frame_native(kSwingMain);
    if (HasFatalFailure()) return;
    const int p = phase(counter, 9);
    const bool flip = (p & 0x20) != 0;
    (flip ? flipped : unflipped) = true;
    ASSERT_EQ(m.rope(wram::Sprite_Pose), swing_pose(p));
    ASSERT_EQ(m.rope(wram::Sprite_OamAttr) & 0x4000, flip ? 0x4000 : 0);
    const uint16_t sway = (counter & 1) ? swing_sway(p) : 0;
    ASSERT_EQ(m.rope(wram::Sprite_XPos), static_cast<uint16_t>(0x0500 + x_offset(swing_pose(p), flip) + sway));
    ASSERT_EQ(m(wram::Rope_SwingingCandidate), reach ? kRope : 0);
  }
  EXPECT_TRUE(flipped && unflipped);
}

}  // namespace
