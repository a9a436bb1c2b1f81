// The minecart's body and the ridable cart's states 0 to 5: the hit gate,
// the dispatch through the state table, each state's calls in their stated
// order, the set-ups, the boarding step and the landing test, run through
// the bodies against the interpreter on the same image and checked against
// the stated effects; frame deadlines all through each frame.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/minecart_machine_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace minecart_machine;

class MinecartMachineTest : public MinecartTest {};

// Done when: a minecart actor runs its body natively: the hit gate, the
// dispatch through its state table and states 0 to 5 with the boarding step.
TEST_F(MinecartMachineTest, MinecartActorRunsHitGateStateTableAndStatesZeroToFiveNatively) {
  struct Case {
    uint16_t state;
    bool ridden;
    std::vector<uint16_t> calls;  // the stubbed routines, in the stated order
    uint16_t state_after;
  };
  const Case cases[] = {
      {0, false, {kTagReset, kTagTerrain, kTagSecondSpark, kTagKeepAlive, kTagBoardTest}, 1},
      {1, false, {kTagTerrain, kTagSecondSpark, kTagKeepAlive, kTagBoardTest}, 1},
      {2, false, {kTagTrack, kTagReturn, kTagSound, kTagSecondSpark, kTagKeepAlive, kTagBoardTest}, 2},
      {3, true,
       {kTagPartner, kTagTrack, kTagSound, kTagSecondSpark, kTagLeave, kTagPlace, kTagJumpButton, kTagSpark}, 3},
      {4, false, {kTagActivePlayer, kTagReset}, 1},
      {5, true, {kTagPartner, kTagTrack, kTagSound, kTagSecondSpark, kTagPlace, kTagKeepAlive}, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << k.state);
    m = Machine{};
    if (k.ridden) {
      place_ridden(m, k.state);
    } else {
      place_world(m, k.state);
    }
    m.set(kSparkMiss, 1);
    m.set_cart(wram::Sprite_Var152D, 0x0077);
    m.set_cart(wram::Sprite_Var0DED, 0x0017);
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.tags(), k.calls);
    EXPECT_EQ(m.cart(wram::Sprite_State), k.state_after);
    EXPECT_EQ(m.cart(wram::Sprite_Type), 0x51);
    if (k.state == 0 || k.state == 4) {
      // The set-ups: jump kind 0 or 1, ridable, no rolling sound.
      EXPECT_EQ(m.log()[k.state == 0 ? 0 : 1].a, 1);  // the new state handed to the field reset
      EXPECT_EQ(m.cart(wram::Sprite_Var152D), k.state == 0 ? 0 : 1);
      EXPECT_EQ(m.cart(wram::Sprite_Var11A1), 8);
      EXPECT_EQ(m.cart(wram::Sprite_Var0DED), 0);
    } else {
      EXPECT_EQ(m.cart(wram::Sprite_Var152D), 0x0077);
      EXPECT_EQ(m.cart(wram::Sprite_Var0DED), 0x0017);
    }
  }
  // States 6 to 17 reach their handlers through the table, with X = the
  // state x 2 and Y = the cart.
  for (uint16_t state = 6; state < 18; ++state) {
    SCOPED_TRACE(::testing::Message() << "state " << state);
    m = Machine{};
    place_world(m, state);
    frame(h, m);
    if (HasFatalFailure()) return;
    const std::vector<Call> log = m.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].tag, static_cast<uint16_t>(kStates[state]));
    EXPECT_EQ(log[0].x, state * 2);
    EXPECT_EQ(log[0].y, kCart);
  }
}

// Only event 8 exactly is taken: the reaction runs instead of any state;
// every other value stays pending and the state runs as usual.
TEST_F(MinecartMachineTest, HitGateTakesEventEightOnlyAndLeavesOtherEventsPending) {
  struct Case {
    uint16_t state, event;
    bool struck;
  };
  const Case cases[] = {{1, 0x0008, true},  {3, 0x0008, true},  {5, 0x0008, true},  {1, 0x0001, false},
                        {1, 0x0009, false}, {3, 0x0010, false}, {1, 0x0108, false}, {3, 0x8008, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << k.state << " event " << std::hex << k.event);
    m = Machine{};
    if (k.state == 1) {
      place_world(m, k.state);
    } else {
      place_ridden(m, k.state);
    }
    m.set_cart(wram::Sprite_HitEvent, k.event);
    m.set(kSparkMiss, 1);
    frame(h, m);
    if (HasFatalFailure()) return;
    if (k.struck) {
      ASSERT_EQ(m.tags(), std::vector<uint16_t>{kTagStruck});
      EXPECT_EQ(m.cart(wram::Sprite_HitEvent), 0);
      EXPECT_EQ(m.cart(wram::Sprite_State), 15);
      EXPECT_EQ(m.field(wram::Sprite_HitEvent, kLead), k.state == 1 ? 0 : 1);
    } else {
      EXPECT_EQ(m.cart(wram::Sprite_HitEvent), k.event);
      EXPECT_EQ(m.cart(wram::Sprite_State), k.state);
      EXPECT_FALSE(m.tags().empty());
      EXPECT_NE(m.tags().front(), kTagStruck);
    }
    if (!k.struck) continue;
    // From the pattern: a struck cart changes its event, its state and
    // what the hurt step writes (the rider's event) only.
    m = Machine{};
    m.fill_with_pattern();
    if (k.state == 1) {
      place_world(m, k.state);
    } else {
      place_ridden(m, k.state);
    }
    m.set_cart(wram::Sprite_HitEvent, k.event);
    m.set(kSparkMiss, 1);
    const MachineOutcome p = frame(h, m);
    ASSERT_EQ(m.tags(), std::vector<uint16_t>{kTagStruck});
    qel_test::DeclaredChanges declared{.results = {qel_test::field_cells(wram::Sprite_HitEvent, kCart),
                                                   qel_test::field_cells(wram::Sprite_State, kCart)}};
    if (k.state != 1) declared.results.push_back(qel_test::field_cells(wram::Sprite_HitEvent, kLead));
    qel_test::expect_declared_changes(h, p, declared);
  }
}

// After boarding from the parked or riderless cart (and from state 0 in its
// first frame): state 3, rolling speed 1, the player in the riding state and
// linked, $1E0F = the cart as a whole word, the camera offset $0050, the
// calls in their stated order; the same when the spawn found no slot.
TEST_F(MinecartMachineTest, BoardingPutsTheCartInStateThreeAndClaimsTheRideAlsoWhenTheSpawnFails) {
  struct Case {
    uint16_t state, player;
    bool no_slot;
  };
  const Case cases[] = {{1, kLead, false}, {1, kLead, true},    {2, kLead, false},
                        {2, kSecond, true}, {0, kSecond, false}, {0, kLead, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << k.state << " player " << k.player << " no slot " << k.no_slot);
    m = Machine{};
    place_world(m, k.state);
    m.set(kBoardYes, 1);
    m.set(kBoardSlot, k.player);
    m.set(kNoSlot, k.no_slot ? 1 : 0);
    m.set(wram::CamLimit_ZoneIndex, 0xFF00);  // a rolling hazard cart's claim
    m.set(wram::Camera_OffsetX, 0x1234);
    m.set_cart(wram::Sprite_TargetXSpeed, 0x0180);
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_State), 3);
    EXPECT_EQ(m.cart(wram::Sprite_TargetXSpeed), 1);
    EXPECT_EQ(m.field(wram::Sprite_State, k.player), 0x002E);
    EXPECT_EQ(m.cart(wram::Sprite_Var1375), k.player);
    EXPECT_EQ(m(wram::CamLimit_ZoneIndex), kCart);
    EXPECT_EQ(m.ram[wram::CamLimit_ZoneIndex + 1], 0);
    EXPECT_EQ(m(wram::Camera_OffsetX), 0x0050);
    EXPECT_EQ(m(wram::Sprite_NewSlot), k.no_slot ? 0 : 0x0032);
    // The boarding step's calls close the frame: spawn from $884B, link of
    // the boarding player, partner, rolling sound, release.
    const std::vector<Call> log = m.log();
    ASSERT_GE(log.size(), 5u);
    const std::vector<Call> tail(log.end() - 5, log.end());
    EXPECT_EQ(tail[0].tag, kTagSpawn);
    EXPECT_EQ(tail[0].y, 0x884B);
    EXPECT_EQ(tail[1].tag, kTagLink);
    EXPECT_EQ(tail[1].y, k.player);
    EXPECT_EQ(tail[1].x, kCart);
    EXPECT_EQ(tail[2].tag, kTagPartner);
    EXPECT_EQ(tail[3].tag, kTagSound);
    EXPECT_EQ(tail[3].x, kCart);
    EXPECT_EQ(tail[4].tag, kTagRelease);
    EXPECT_EQ(log[log.size() - 6].tag, kTagBoardTest);
  }
}

// The boarding step entered by a long call (as the struck cart's state does)
// returns to its caller with the same effects.
TEST_F(MinecartMachineTest, BoardingStepCalledLongBoardsThePlayerInDirectPage88) {
  place_world(m, 15);
  m.set(wram::Hitbox_ScanSlot, kSecond);
  frame(h, m, kBoard);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagSpawn, kTagLink, kTagPartner, kTagSound, kTagRelease}));
  EXPECT_EQ(m.cart(wram::Sprite_State), 3);
  EXPECT_EQ(m.field(wram::Sprite_State, kSecond), 0x002E);
  EXPECT_EQ(m(wram::CamLimit_ZoneIndex), kCart);
}

// State 0 does state 1's work in its first frame, so it can be boarded at
// once; state 4 only parks the cart.
TEST_F(MinecartMachineTest, StateZeroBoardsInItsFirstFrameAndStateFourDoesNot) {
  for (const uint16_t state : {0, 4}) {
    SCOPED_TRACE(::testing::Message() << "state " << state);
    m = Machine{};
    place_world(m, state);
    m.set(kBoardYes, 1);
    m.set(kBoardSlot, kLead);
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_State), state == 0 ? 3 : 1);
    EXPECT_EQ(m.field(wram::Sprite_State, kLead), state == 0 ? 0x002E : 0x0003);
  }
}

// State 4 frees the cart when the player under control already rides (in
// state $2E); the other character's state does not count.
TEST_F(MinecartMachineTest, StateFourFreesTheCartWhenThePlayerUnderControlRides) {
  struct Case {
    uint16_t current, lead_state, second_state;
    bool freed;
  };
  const Case cases[] = {{1, 0x2E, 0x03, true},  {1, 0x03, 0x2E, false}, {2, 0x03, 0x2E, true},
                        {2, 0x2E, 0x03, false}, {1, 0x2F, 0x03, false}, {1, 0x2D, 0x2E, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "player " << k.current << std::hex << " states " << k.lead_state << ","
                                      << k.second_state);
    m = Machine{};
    place_world(m, 4);
    m.set(wram::Game_CurrentPlayer, k.current);
    m.set_field(wram::Sprite_State, kLead, k.lead_state);
    m.set_field(wram::Sprite_State, kSecond, k.second_state);
    m.set_cart(wram::Sprite_Var11A1, 0);
    frame(h, m);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.cart(wram::Sprite_Type), k.freed ? 0 : 0x51);
    EXPECT_EQ(m.tags().back(), k.freed ? kTagDespawn : kTagReset);
    EXPECT_EQ(m.cart(wram::Sprite_State), k.freed ? 4 : 1);
    EXPECT_EQ(m.cart(wram::Sprite_Var11A1), k.freed ? 0 : 8);
    EXPECT_EQ(m.cart(wram::Sprite_Var152D), k.freed ? 0 : 1);
  }
}

// State 5 tests for a landing only while the cart moves down: the spark step
// with A = $FFFF, and state 3 when it answers carry clear.
TEST_F(MinecartMachineTest, StateFiveReturnsToStateThreeOnlyWhenMovingDownAndTheSparkStepLands) {
  struct Case {
    uint16_t y_speed;
    bool spark_misses;
    bool spark_called;
    uint16_t state_after;
  };
  const Case cases[] = {{0x0000, false, false, 5}, {0x0300, false, false, 5}, {0x7FFF, false, false, 5},
                        {0xFFFF, true, true, 5},   {0xFFFF, false, true, 3},  {0x8000, false, true, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "Y speed " << k.y_speed << " misses " << k.spark_misses);
    m = Machine{};
    place_ridden(m, 5);
    m.set_cart(wram::Sprite_YSpeed, k.y_speed);
    m.set(kSparkMiss, k.spark_misses ? 1 : 0);
    frame(h, m);
    if (HasFatalFailure()) return;
    const std::vector<Call> log = m.log();
    EXPECT_EQ(log.back().tag == kTagSpark, k.spark_called);
    if (k.spark_called) {
      EXPECT_EQ(log.back().a, 0xFFFF);
    }
    EXPECT_EQ(m.cart(wram::Sprite_State), k.state_after);
  }
}

// The ridden cart in state 3 runs no keep-alive check: outside the camera
// window it stays; the spark step gets the gap from before the track step.
TEST_F(MinecartMachineTest, RiddenCartInStateThreeOutsideTheWindowIsNeverFreed) {
  for (const uint16_t gap : {0x0000, 0xFFE0, 0x0004}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "gap " << gap);
    m = Machine{};
    place_ridden(m, 3);
    m.set(kOutside, 1);
    m.set_cart(wram::Sprite_SurfaceGap, gap);
    m.set(kGapSet, 1);
    m.set(kGapAfter, 0xFFC0);
    for (int f = 0; f < 3; ++f) {
      frame(h, m);
      if (HasFatalFailure()) return;
      EXPECT_EQ(m.cart(wram::Sprite_Type), 0x51);
      const std::vector<Call> log = m.log();
      EXPECT_EQ(log.back().tag, kTagSpark);
      EXPECT_EQ(log.back().a, f == 0 ? gap : 0xFFC0);
      for (const Call& c : log) EXPECT_NE(c.tag, kTagKeepAlive);
    }
  }
  // The parked cart in the same place is freed by its check.
  m = Machine{};
  place_world(m, 1);
  m.set(kOutside, 1);
  frame(h, m);
  EXPECT_EQ(m.cart(wram::Sprite_Type), 0);
}

// Frame deadlines all through the frames of the states and the boarding
// step end as the uncut frame; the bodies yield at the known entries (the
// picture's entry, a few cycles behind the tilt step's exit, is cut in the
// tilt tests).
TEST_F(MinecartMachineTest, StateFramesCutAtTheFrameDeadlineEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t state;
    bool ridden, board, struck;
    std::vector<uint32_t> yields;
  };
  const Case cases[] = {
      {"set-up 0", 0, false, false, false, {kMain, kBody, kStates[0], kStates[1], kTiltStep}},
      {"parked, boarded", 1, false, true, false, {kStates[1], kBoard, kTiltStep}},
      {"riderless", 2, false, false, false, {kStates[2], kTiltStep}},
      {"ridden", 3, true, false, false, {kStates[3], kTiltStep, kRiderPoses, kOneRider}},
      {"set-up 4", 4, false, false, false, {kStates[4]}},
      {"in the air", 5, true, false, false, {kStates[5], kTiltStep, kRiderPoses}},
      {"struck", 3, true, false, true, {kMain, kBody}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    if (k.ridden) {
      place_ridden(m, k.state);
    } else {
      place_world(m, k.state);
    }
    m.set(kBoardYes, k.board ? 1 : 0);
    m.set(kBoardSlot, kLead);
    m.set_cart(wram::Sprite_YSpeed, 0xFF00);
    if (k.struck) m.set_cart(wram::Sprite_HitEvent, 8);
    const std::vector<uint32_t> yields = cut_run(h, m, kMain, kCallKindJsl);
    if (HasFatalFailure()) return;
    for (const uint32_t at : k.yields) EXPECT_TRUE(has(yields, at)) << std::hex << at;
  }
}

}  // namespace
