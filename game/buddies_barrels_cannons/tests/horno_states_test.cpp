// The animal buddy's standing, ridden, running, inert and parked states:
// every state number reaches its routine through the type main's table and
// runs as a body, agreeing with the interpreter and with a model of the
// stated steps; the event edges (8 and 16 riderless and ridden, type $0C's
// own states), the wall turn of the running state, the range limit of
// $0200 on either side, the parked position, the inert state, and frame
// deadlines all through each state's frame.
#include <gtest/gtest.h>

#include "game/buddies_barrels_cannons/tests/horno_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace horno;

class HornoStatesTest : public BuddyTest {};

// Done when: the animal buddy dispatches on its states and its standing,
// running, ridden and parked states run natively.
TEST_F(HornoStatesTest, AnimalBuddyDispatchesOnItsStatesAndStandingRunningRiddenAndParkedStatesRunNatively) {
  for (uint16_t state = 0; state < 8; ++state) {
    SCOPED_TRACE(::testing::Message() << "state " << state);
    m = Machine{};
    if (state == 1 || state == 4 || state == 7) {
      ridden(state);
    } else {
      buddy(state);
    }
    m.set_field(wram::Sprite_XPos, kLead, 0x0200);  // not touching, within range
    Machine before = m;
    before.set(wram::Sprite_CurrentSlot, kBuddy);  // what the actor loop leaves
    Model md = model();
    frame(md);
    if (HasFatalFailure()) return;
    // What each state does in a quiet frame, from the stated steps.
    const std::vector<Call> log = normalised(m.log());
    switch (state) {
      case 0:
      case 2:
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[0].tag, kTagGravity);
        EXPECT_EQ(log[1].tag, kTagSpeedStep);
        EXPECT_EQ(log[2].tag, kTagCycle);
        EXPECT_EQ(log[3].tag, kTagTerrainB);
        EXPECT_EQ(log[4].tag, kTagAnim);
        EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0xFE90);
        EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0341);
        break;
      case 1:
      case 4:
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0200);
        EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0080);
        EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), 0x3A03);
        break;
      case 3:
      case 6:
        EXPECT_EQ(log.back().tag, kTagAnim);
        EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), state);
        break;
      case 5:
        EXPECT_TRUE(log.empty());
        // The inert state changes nothing at all.
        expect_same_world(m, before, 0);
        break;
      case 7:
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0000);
        EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0000);
        break;
    }
  }
  // From the pattern: a quiet standing frame changes only what its physics
  // callees write (the stubs' gravity and terrain step, and the ageing of
  // the contact flags, which leaves "the shifted byte in direct page $76,
  // which is scratch").
  m = Machine{};
  m.fill_with_pattern();
  m.set(kWall, 0);
  m.set(kOutside, 0);
  buddy(0);
  m.set_field(wram::Sprite_HitEvent, kBuddy, 0);
  m.set_field(wram::Sprite_XPos, kLead, 0x0200);
  const MachineOutcome p = run_frame(h, m, kBuddy);
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0xFE90);
  qel_test::DeclaredChanges declared;
  for (const uint16_t f : {wram::Sprite_YSpeed, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_ContactFlags}) {
    declared.results.push_back(qel_test::field_cells(f, kBuddy));
  }
  declared.scratch = {qel_test::dp_cells(0x76)};
  qel_test::expect_declared_changes(h, p, declared);
}

// Events in the riderless and ridden states, by the stated outcomes.
TEST_F(HornoStatesTest, EventsChangeStatesAsStatedAndEndTheFrameWithTheAnimationStep) {
  struct Case {
    const char* what;
    uint16_t state, type, event;
    uint16_t state_after;
    int16_t anim_after;  // -1: no animation started
    bool speeds_zeroed, physics;
  };
  const Case cases[] = {
      {"event 8 standing", 0, 9, 0x0008, 1, -1, false, false},
      {"event 8 running", 2, 9, 0x0008, 1, -1, false, false},
      {"event 16 standing is dropped", 0, 9, 0x0010, 0, -1, false, true},
      {"event 16 running is dropped", 2, 9, 0x0010, 2, -1, false, true},
      {"event 8 ridden", 1, 9, 0x0008, 0, 0xF3, true, false},
      {"event 16 ridden (contact)", 4, 9, 0x0010, 2, 0xF7, false, false},
      {"event 8 parked", 7, 9, 0x0008, 0, 0xF3, true, false},
      {"event 16 parked", 7, 9, 0x0010, 2, 0xF7, false, false},
      {"type $0C event 16 ridden", 1, 0x0C, 0x0010, 6, 0xFA, false, false},
      {"type $0C event 8 ridden", 4, 0x0C, 0x0008, 3, 0xF6, true, false},
      {"event 4 ridden is dropped", 1, 9, 0x0004, 1, -1, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    const bool riding = k.state == 1 || k.state == 4 || k.state == 7;
    if (riding) {
      ridden(k.state, k.type);
    } else {
      buddy(k.state, k.type);
    }
    m.set_field(wram::Sprite_XPos, kLead, 0x0250);
    m.set_field(wram::Sprite_HitEvent, kBuddy, k.event);
    Model md = model();
    frame(md);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kBuddy), 0);
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddy), k.state_after);
    const std::vector<Call> log = normalised(m.log());
    if (k.anim_after >= 0) {
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0], (Call{kTagAnimStart, static_cast<uint16_t>(k.anim_after - k.type + 9), kBuddy}));
      EXPECT_EQ(m.field(wram::Sprite_Animation, kBuddy), static_cast<uint16_t>(k.anim_after));
      EXPECT_EQ(m.field(wram::Sprite_Var11A1, kBuddy), 0x0008);
      // The buddy stays where it was this frame.
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0340);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kBuddy), 0x0080);
      const uint16_t speed = k.speeds_zeroed ? 0 : 0x0180;
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), speed);
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBuddy), speed);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), k.speeds_zeroed ? 0 : 0xFF00);
    } else if (k.state_after == 1 && !riding) {
      // Mounted: the fall and the animation stop; only the animation step runs.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].tag, kTagAnim);
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kBuddy), 0);
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddy), 0);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0340);
    } else if (k.physics) {
      ASSERT_EQ(log.size(), 5u);
      EXPECT_EQ(log[0].tag, kTagGravity);
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddy), 0x0100);
    } else {
      // A dropped event on a ridden buddy: it follows its rider as usual.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), 0x0250);
    }
  }
}

// The running state turns at a wall left by the last collision, before the
// physics of this frame; without the wall bit it keeps its speeds.
TEST_F(HornoStatesTest, RunningStateTurnsAtAWallWithSpeedFourHundredInTheNewFacing) {
  struct Case {
    uint16_t attr, flags;
    uint16_t attr_after, speed_after;
  };
  const Case cases[] = {
      {0x3A03, 0x0002, 0x7A03, 0xFC00},
      {0x7A03, 0x0102, 0x3A03, 0x0400},
      {0x3A03, 0x0201, 0x3A03, 0x0180},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "attr " << k.attr << " flags " << k.flags);
    m = Machine{};
    buddy(2);
    m.set_field(wram::Sprite_XPos, kLead, 0x0250);
    m.set_field(wram::Sprite_OamAttr, kBuddy, k.attr);
    m.set_field(wram::Sprite_ContactFlags, kBuddy, k.flags);
    Model md = model();
    frame(md);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kBuddy), k.attr_after);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kBuddy), k.speed_after);
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kBuddy), k.speed_after);
    // The terrain step moved the buddy by the new speed's whole pixels.
    EXPECT_EQ(m.field(wram::Sprite_XPos, kBuddy), static_cast<uint16_t>(0x0340 + whole_pixels(k.speed_after)));
  }
}

// The range check: $0200 or more pixels to either side of the active
// player frees a riderless buddy in that frame without an animation step.
TEST_F(HornoStatesTest, RiderlessBuddyIsFreedAtTwoHundredPixelsToEitherSideOfTheActivePlayer) {
  struct Case {
    uint16_t current_player;
    int dx;  // player X - buddy X
    bool freed;
  };
  const Case cases[] = {{1, 0x0200, true},  {1, -0x0200, true}, {1, 0x01FF, false}, {1, -0x01FF, false},
                        {2, 0x0200, true},  {2, 0x01FF, false}, {0, -0x0300, true}, {3, 0x0000, false}};
  for (const uint16_t state : {0, 2}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "state " << state << " player " << k.current_player << " dx " << k.dx);
      m = Machine{};
      buddy(state);
      m.set(wram::Game_CurrentPlayer, k.current_player);
      const uint16_t active = k.current_player == 2 ? kSecond : kLead;
      const uint16_t other = active == kLead ? kSecond : kLead;
      m.set_field(wram::Sprite_XPos, active, static_cast<uint16_t>(0x0340 + k.dx));
      m.set_field(wram::Sprite_XPos, other, 0x0340);  // the other character never counts
      Model md = model();
      frame(md);
      if (HasFatalFailure()) return;
      EXPECT_EQ(m.field(wram::Sprite_Type, kBuddy), k.freed ? 0 : 9);
      const std::vector<Call> log = m.log();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().tag, k.freed ? kTagDespawn : kTagAnim);
      if (k.freed) {
        EXPECT_EQ(log.size(), 1u);
      }
    }
  }
}

// Frame deadlines all through each state's frame end as the uncut frame;
// the bodies yield at the state entries and at the helpers they reach.
TEST_F(HornoStatesTest, StateFramesCutAtTheFrameDeadlineEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t state, event;
    bool riding;
    std::vector<uint32_t> yields;  // given addresses the cuts must yield at
  };
  const Case cases[] = {
      {"standing", 0, 0, false, {kStates[0], kRange, kTail, kAnimTail, kReturn}},
      {"standing, mounted", 0, 8, false, {kStates[0], kRiderlessEvents, kAnimTail, kReturn}},
      {"running", 2, 0, false, {kStates[2], kRange, kTail, kAnimTail, kReturn}},
      {"ridden", 1, 0, true, {kStates[1], kPendingAttr, kRiddenEvents, kRiderStep}},
      {"ridden, got off", 4, 8, true, {kStates[4], kPendingAttr, kRiddenEvents}},
      {"parked", 7, 0, true, {kStates[7], kPendingAttr, kRiddenEvents}},
      {"inert", 5, 0, false, {kStates[5]}},
      {"parked, knocked off", 7, 16, true, {kStates[7], kRiddenEvents, kAnimTail, kReturn}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m = Machine{};
    if (k.riding) {
      ridden(k.state);
    } else {
      buddy(k.state);
    }
    m.set_field(wram::Sprite_XPos, kLead, 0x0250);
    m.set_field(wram::Sprite_HitEvent, kBuddy, k.event);
    const std::vector<uint32_t> yields = cut_entry(h, m, kStates[k.state], kBuddy);
    for (const uint32_t y : k.yields) EXPECT_TRUE(has(yields, y)) << std::hex << y;
  }
}

}  // namespace
