// The vertical rope: the set-up and its choice of form, the late draw list
// and its wrap, the patrol between inclusive limits, the movement-routine
// states, the grab test (exclusion bands, the player's speed, height and
// distance), the window check of the tail, the travelling rope's start and
// its stop at the travel distance; bodies against the interpreter, whole
// and cut at frame deadlines, and frame after frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/ridden_objects/tests/rope_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace rope_tests;

class VerticalRopeTest : public RopeRig {
 protected:
  // A rope at (X $0400, Y $0200) with home X $0400, patrol extents $20 to
  // the right and $10 to the left, no exclusion; the lead character far off.
  void rope(uint16_t state, uint16_t slot = kRope) {
    rope_at_home(0x30, state, slot);
    m.set_rope(wram::Sprite_Var13E9, 0x1020, slot);
    m.set_rope(wram::Sprite_Var11D5, 2, slot);
  }
  void player_at(uint16_t x, uint16_t y, uint16_t speed = 0, uint16_t slot = kLead) {
    m.set_field(wram::Sprite_XPos, slot, x);
    m.set_field(wram::Sprite_YPos, slot, y);
    m.set_field(wram::Sprite_XSpeed, slot, speed);
  }
  std::vector<uint16_t> draw_list() const {
    std::vector<uint16_t> out;
    for (uint16_t i = 0; i < m(kDrawNext); i += 2) out.push_back(m(kDrawEntries + i));
    return out;
  }
};

// State 0: home X, speed-step setting 2, the X speed from the target, one
// draw-list entry, the form from $152D (2: state 4; 1 and anything else:
// state 1); no window check in this frame.
TEST_F(VerticalRopeTest, SetUpCapturesTheHomeAndChoosesTheForm) {
  struct Case {
    uint16_t form, state_after;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 4}, {3, 1}, {0xFFFF, 1}, {0x0102, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "form " << k.form);
    start_with_players();
    rope(0);
    m.set_rope(wram::Sprite_XPos, 0x0432);
    m.set_rope(wram::Sprite_Var1375, 0);
    m.set_rope(wram::Sprite_Var11D5, 7);
    m.set_rope(wram::Sprite_Var152D, k.form);
    m.set_rope(wram::Sprite_TargetXSpeed, 0xFF80);
    m.set(kDrawNext, 4);
    frame(kVertMain);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.rope(wram::Sprite_State), k.state_after);
    EXPECT_EQ(m.rope(wram::Sprite_Var1375), 0x0432);
    EXPECT_EQ(m.rope(wram::Sprite_Var11D5), 2);
    EXPECT_EQ(m.rope(wram::Sprite_XSpeed), 0xFF80);
    EXPECT_EQ(m.rope(wram::Sprite_XPos), 0x0432);
    EXPECT_EQ(m(kDrawNext), 6);
    EXPECT_EQ(m(kDrawEntries + 4), kRope);
    EXPECT_TRUE(m.tags().empty());
  }
}

// The append writes at the next free offset and steps it by 2; the eighth
// entry wraps the offset to 0.
TEST_F(VerticalRopeTest, DrawListAppendWrapsAfterTheEighthEntry) {
  for (uint16_t at = 0; at < 16; at += 2) {
    SCOPED_TRACE(::testing::Message() << "offset " << at);
    m = Machine{};
    m.set(kDrawNext, at);
    const MachineOutcome o = near(kDrawAppend, kOtherRope);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m(kDrawEntries + at), kOtherRope);
    EXPECT_EQ(m(kDrawNext), at == 14 ? 0 : at + 2);
    EXPECT_EQ(m(0x1B3B), 0);  // the word behind the list stays
    EXPECT_EQ(o.x, at == 14 ? 0 : at + 2);
    // From the pattern: the entry and the offset alone change.
    m = Machine{};
    m.fill_with_pattern();
    m.set(kDrawNext, at);
    qel_test::expect_declared_changes(
        h, near(kDrawAppend, kOtherRope),
        {.results = {qel_test::wram_cells(kDrawEntries + at), qel_test::wram_cells(kDrawNext)}});
    EXPECT_EQ(m(kDrawEntries + at), kOtherRope);
  }
}

// The patrol: moving left the limit is home X - (high byte of $13E9),
// otherwise home X + (low byte); only a rope past a limit has its target
// speed negated, one exactly on a limit does not; a target of 0 is never
// reversed; a rope so far off that the 16-bit difference wraps is not
// reversed either.
TEST_F(VerticalRopeTest, PatrolReversesOnlyPastItsInclusiveLimits) {
  struct Case {
    uint16_t x, target;
    uint16_t target_after;
  };
  const Case cases[] = {
      {0x03F0, 0xFF00, 0xFF00}, {0x03EF, 0xFF00, 0x0100}, {0x0420, 0x0100, 0x0100}, {0x0421, 0x0100, 0xFF00},
      {0x0500, 0x0000, 0x0000}, {0x0300, 0x0000, 0x0000}, {0x0300, 0x0080, 0x0080}, {0x0500, 0xFFC0, 0xFFC0},
      {0x8500, 0x0100, 0x0100},  // the difference wraps past bit 15: no reversal
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "x " << k.x << " target " << k.target);
    m = Machine{};
    rope(1);
    m.set_rope(wram::Sprite_XPos, k.x);
    m.set_rope(wram::Sprite_TargetXSpeed, k.target);
    m.set_rope(wram::Sprite_XSpeed, k.target_after);
    near(kPatrol, kRope, {.y = kRope});
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.rope(wram::Sprite_TargetXSpeed), k.target_after);
    EXPECT_EQ(m.rope(wram::Sprite_XSpeed), k.target_after);  // already at the target: stays
    EXPECT_EQ(m.rope(wram::Sprite_XPos), k.x);
    // From the pattern: the target and the eased speed alone, with the
    // limit in DP $76 and the speed step's DP $4C.
    m = Machine{};
    m.fill_with_pattern();
    rope(1);
    m.set_rope(wram::Sprite_XPos, k.x);
    m.set_rope(wram::Sprite_TargetXSpeed, k.target);
    m.set_rope(wram::Sprite_XSpeed, k.target_after);
    qel_test::expect_declared_changes(h, near(kPatrol, kRope, {.y = kRope}),
                                      {.results = {qel_test::field_cells(wram::Sprite_TargetXSpeed, kRope),
                                                   qel_test::field_cells(wram::Sprite_XSpeed, kRope)},
                                       .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x4C)}});
    EXPECT_EQ(m.rope(wram::Sprite_TargetXSpeed), k.target_after);
  }
}

// The grab test. Player 1 (slot 2) and player 2 (slot 4) in turn: the rope
// becomes the candidate when the player is at most $18 below the rope's Y
// (no upper limit) and its distance is under the half-width: 12 for a
// player slower than $40, else 4. An exclusion band holding the player's Y
// (lower exclusive, upper inclusive) prevents it. With no exclusion record
// the carry of the lookup decides: Game_CurrentPlayer 3 leaves it set, so
// nothing is offered; 0 leaves the caller's carry.
TEST_F(VerticalRopeTest, GrabTestOffersTheRopeByHeightDistanceSpeedAndExclusion) {
  struct Case {
    uint16_t current;
    int dx;
    uint16_t y, speed, record;
    bool carry_in;
    bool offered;
  };
  const Case cases[] = {
      {1, 11, 0x0200, 0x003F, 0, false, true},  {1, 12, 0x0200, 0x003F, 0, false, false},
      {1, -11, 0x0200, 0xFFC1, 0, false, true}, {1, -12, 0x0200, 0xFFC1, 0, false, false},
      {1, 3, 0x0200, 0x0040, 0, false, true},   {1, 4, 0x0200, 0x0040, 0, false, false},
      {1, -3, 0x0200, 0xFFC0, 0, false, true},  {1, -4, 0x0200, 0xFFC0, 0, false, false},
      {2, 0, 0x01E8, 0, 0, false, true},        {2, 0, 0x01E7, 0, 0, false, false},
      {2, 0, 0x3000, 0, 0, false, true},        {1, 0, 0x0250, 0, 1, false, false},
      {1, 0, 0x0240, 0, 1, false, true},        {1, 0, 0x0260, 0, 1, false, false},
      {1, 0, 0x0261, 0, 1, false, true},        {1, 0, 0x0310, 0, 1, false, false},
      {2, 0, 0x0200, 0, 2, false, false},       {2, 0, 0x7FFF, 0, 2, false, false},
      {1, 0, 0x0201, 0, 2, false, true},        {3, 0, 0x0200, 0, 0, false, false},
      {0, 0, 0x0200, 0, 0, true, false},        {0, 0, 0x0200, 0, 0, false, true},
      {3, 0, 0x0200, 0, 1, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "player " << k.current << " dx " << k.dx << " y " << k.y
                                      << " speed " << k.speed << " record " << k.record << " carry " << k.carry_in);
    start_with_players();
    m.set(wram::Game_CurrentPlayer, k.current);
    rope(1);
    m.set_rope(wram::Sprite_Var14F9, k.record);
    const uint16_t slot = k.current == 2 ? kSecond : kLead;
    player_at(static_cast<uint16_t>(0x0400 + k.dx), k.y, k.speed, slot);
    const MachineOutcome o = near(kGrab, kRope, {.x = 0x0008, .carry = k.carry_in});
    if (HasFatalFailure()) return;
    EXPECT_EQ(m(wram::Rope_VerticalCandidate), k.offered ? kRope : 0);
    EXPECT_EQ(o.y, slot);
  }
}

// The tail: the window check, then the draw list unless the rope was freed.
TEST_F(VerticalRopeTest, TailEntersTheRopeInTheDrawListUnlessTheWindowCheckFreedIt) {
  for (const uint16_t out : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "out " << out);
    m = Machine{};
    rope(1);
    m.set(kWindowOut, out);
    m.set(kDrawNext, 2);
    frame(kTail);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagWindow}));
    EXPECT_EQ(m.rope(wram::Sprite_Type), out ? 0 : 0x30);
    EXPECT_EQ(m(kDrawNext), out ? 2 : 4);
    EXPECT_EQ(m(kDrawEntries + 2), out ? 0 : kRope);
  }
}

// States 2 and 3 run movement routine $1C and $6A, then the grab test and
// the tail; a patrolling frame patrols, moves by the X speed, offers the
// rope and enters it in the list.
TEST_F(VerticalRopeTest, EveryActiveStateMovesOffersAndDrawsTheRope) {
  struct Case {
    uint16_t state;
    std::vector<LoggedCall> calls;
  };
  const Case cases[] = {
      {2, {{kTagMovement, 0x001C, 0x0004, kRope}}},
      {3, {{kTagMovement, 0x006A, 0x0006, kRope}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << k.state);
    start_with_players();
    rope(k.state);
    player_at(0x0405, 0x0200);
    frame(kVertMain);
    if (HasFatalFailure()) return;
    ASSERT_EQ(m.log().size(), 2u);
    EXPECT_EQ(m.log()[0], k.calls[0]);
    EXPECT_EQ(m.log()[1].tag, kTagWindow);
    EXPECT_EQ(m(wram::Rope_VerticalCandidate), kRope);
    EXPECT_EQ(draw_list(), (std::vector<uint16_t>{kRope}));
    EXPECT_EQ(m.rope(wram::Sprite_State), k.state);
  }
  start_with_players();
  rope(1);
  m.set_rope(wram::Sprite_XSpeed, 0x0180);
  m.set_rope(wram::Sprite_TargetXSpeed, 0x0180);
  m.set_rope(wram::Sprite_XSub, 0xC000);
  player_at(0x040C, 0x0210);
  frame(kVertMain);
  if (HasFatalFailure()) return;
  EXPECT_EQ(m.rope(wram::Sprite_XPos), 0x0402);
  EXPECT_EQ(m.rope(wram::Sprite_XSub), 0x4000);
  EXPECT_EQ(m(wram::Rope_VerticalCandidate), kRope);  // 0x040C - 0x0402 = 10 < 12
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagWindow}));
  EXPECT_EQ(draw_list(), (std::vector<uint16_t>{kRope}));
}

// State 4 starts to travel only when the candidate, the held rope and this
// rope are one: state 5, X speed 0, target $145D.
TEST_F(VerticalRopeTest, TravellingRopeStartsWhenTheHeldRopeIsStillTheCandidate) {
  struct Case {
    int dx;
    uint16_t held;
    bool starts;
  };
  const Case cases[] = {{0, kRope, true}, {40, kRope, false}, {0, kOtherRope, false}, {0, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "dx " << k.dx << " held " << k.held);
    start_with_players();
    rope(4);
    m.set_rope(wram::Sprite_Var145D, 0x0200);
    m.set_rope(wram::Sprite_XSpeed, 0x0040);
    m.set_rope(wram::Sprite_TargetXSpeed, 0x0040);
    m.set(wram::Rope_HeldSlot, k.held);
    player_at(static_cast<uint16_t>(0x0400 + k.dx), 0x0200);
    frame(kVertMain);
    if (HasFatalFailure()) return;
    EXPECT_EQ(m.rope(wram::Sprite_State), k.starts ? 5 : 4);
    EXPECT_EQ(m.rope(wram::Sprite_XSpeed), k.starts ? 0 : 0x0040);
    EXPECT_EQ(m.rope(wram::Sprite_TargetXSpeed), k.starts ? 0x0200 : 0x0040);
    EXPECT_EQ(draw_list(), (std::vector<uint16_t>{kRope}));
  }
  // A candidate of another rope held does not start this one.
  start_with_players();
  rope(4);
  m.set(wram::Rope_HeldSlot, kOtherRope);
  m.set(wram::Rope_VerticalCandidate, kOtherRope);
  frame(kVertMain);
  EXPECT_EQ(m.rope(wram::Sprite_State), 4);
}

// State 5: once the distance from home X reaches $1491 (either side), the
// target speed becomes 0; short of it the target stays.
TEST_F(VerticalRopeTest, TravelStepStopsTheTargetAtTheTravelDistance) {
  struct Case {
    uint16_t x, speed;
    uint16_t target_after;
  };
  const Case cases[] = {{0x042F, 0x0100, 0}, {0x042E, 0x0100, 0x0300}, {0x03D1, 0xFF00, 0},
                        {0x03D2, 0xFF00, 0x0300}, {0x0400, 0x0000, 0x0300}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "x " << k.x << " speed " << k.speed);
    start_with_players();
    rope(5);
    m.set_rope(wram::Sprite_XPos, k.x);
    m.set_rope(wram::Sprite_XSpeed, k.speed);
    m.set_rope(wram::Sprite_TargetXSpeed, 0x0300);
    m.set_rope(wram::Sprite_Var1491, 0x0030);
    frame(kVertMain);
    if (HasFatalFailure()) return;
    const uint16_t x = m.rope(wram::Sprite_XPos);
    const int distance = std::abs(static_cast<int16_t>(x - 0x0400));
    EXPECT_EQ(distance >= 0x30, k.target_after == 0);
    EXPECT_EQ(m.rope(wram::Sprite_TargetXSpeed), k.target_after);
    EXPECT_EQ(m.rope(wram::Sprite_State), 5);
  }
}

// Deadline cuts through the set-up, a patrolling frame with an offer and
// the travel start, and a travelling frame end as the whole frame.
TEST_F(VerticalRopeTest, FramesCutAtTheDeadlineEndAsTheWholeFrame) {
  for (const uint16_t state : {0, 1, 4, 5}) {
    SCOPED_TRACE(::testing::Message() << "state " << state);
    start_with_players();
    rope(state);
    m.set_rope(wram::Sprite_Var152D, 2);
    m.set_rope(wram::Sprite_XSpeed, 0x0100);
    m.set_rope(wram::Sprite_TargetXSpeed, 0xFF00);
    m.set_rope(wram::Sprite_Var145D, 0x0200);
    m.set_rope(wram::Sprite_Var1491, 0x0030);
    m.set_rope(wram::Sprite_Var14F9, 1);
    m.set(wram::Rope_HeldSlot, kRope);
    player_at(0x0404, 0x0210);
    const std::vector<uint32_t> yields = cut_frame(kVertMain);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(has(yields, kVertMain));
    if (state == 0) {
      EXPECT_TRUE(has(yields, kVertInit));
      EXPECT_TRUE(has(yields, kDrawAppend));
    } else {
      EXPECT_TRUE(has(yields, kGrab));
      EXPECT_TRUE(has(yields, kTail));
    }
    if (state == 1 || state == 4) {
      EXPECT_TRUE(has(yields, kPatrol));
    }
  }
}

// Done when: vertical ropes patrol, travel and offer themselves to the
// player natively. Frame after frame through the bodies: a patrolling rope
// turns each time it is past a limit and stays near its patrol range; a
// travelling rope patrols until the player, standing at it, holds it, then
// travels toward its target speed, has its target cut at the travel
// distance and comes to rest beyond it; both offer themselves while the
// player is within reach and enter the draw list every frame.
TEST_F(VerticalRopeTest, VerticalRopesPatrolTravelAndOfferThemselvesNatively) {
  place_players(m);
  rope(0);
  m.set_rope(wram::Sprite_TargetXSpeed, 0x0200);
  m.set_rope(wram::Sprite_Var13E9, 0x1010);
  m.set_rope(wram::Sprite_Var152D, 0);
  player_at(0x0408, 0x0210);
  frame_native(kVertMain);
  if (HasFatalFailure()) return;
  ASSERT_EQ(m.rope(wram::Sprite_State), 1);
  int turns = 0;
  for (int f = 0; f < 100; ++f) {
    SCOPED_TRACE(::testing::Message() << "patrol frame " << f);
    m.set(kDrawNext, 0);  // the late draw pass empties the list every frame
    m.set(wram::Rope_VerticalCandidate, 0);
    const uint16_t x = m.rope(wram::Sprite_XPos), target = m.rope(wram::Sprite_TargetXSpeed);
    const bool left = (target & 0x8000) != 0;
    const bool past = left ? static_cast<int16_t>(x - (0x0400 - 0x10)) < 0 : static_cast<int16_t>(0x0400 + 0x10 - x) < 0;
    frame_native(kVertMain);
    if (HasFatalFailure()) return;
    const uint16_t expected = past ? static_cast<uint16_t>(-target) : target;
    ASSERT_EQ(m.rope(wram::Sprite_TargetXSpeed), expected);
    turns += past ? 1 : 0;
    const int16_t nx = static_cast<int16_t>(m.rope(wram::Sprite_XPos));
    ASSERT_GT(nx, 0x0400 - 0x10 - 0x20);
    ASSERT_LT(nx, 0x0400 + 0x10 + 0x20);
    const int dx = std::abs(static_cast<int16_t>(0x0408 - nx));
    ASSERT_EQ(m(wram::Rope_VerticalCandidate), dx < 12 ? kRope : 0);
    ASSERT_EQ(draw_list(), (std::vector<uint16_t>{kRope}));
  }
  EXPECT_GE(turns, 2);

  // The travelling form, held by the player standing at it.
  start_with_players();
  rope(0);
  m.set_rope(wram::Sprite_TargetXSpeed, 0x0000);
  m.set_rope(wram::Sprite_Var152D, 2);
  m.set_rope(wram::Sprite_Var145D, 0x0200);
  m.set_rope(wram::Sprite_Var1491, 0x0020);
  frame_native(kVertMain);
  if (HasFatalFailure()) return;
  ASSERT_EQ(m.rope(wram::Sprite_State), 4);
  bool cut = false;
  for (int f = 0; f < 120 && !(cut && m.rope(wram::Sprite_XSpeed) == 0); ++f) {
    SCOPED_TRACE(::testing::Message() << "travel frame " << f);
    m.set(kDrawNext, 0);
    m.set(wram::Rope_VerticalCandidate, 0);
    // The player hangs at the rope: from frame 3 the player code holds it.
    const uint16_t rx = m.rope(wram::Sprite_XPos);
    player_at(rx, 0x01F8);
    if (f == 3) m.set(wram::Rope_HeldSlot, kRope);
    const uint16_t state = m.rope(wram::Sprite_State), target = m.rope(wram::Sprite_TargetXSpeed);
    frame_native(kVertMain);
    if (HasFatalFailure()) return;
    const uint16_t nx = m.rope(wram::Sprite_XPos);
    if (f < 3) {
      ASSERT_EQ(m.rope(wram::Sprite_State), 4);
      ASSERT_EQ(nx, 0x0400);
    } else if (f == 3) {
      ASSERT_EQ(state, 4);
      ASSERT_EQ(m.rope(wram::Sprite_State), 5);
      ASSERT_EQ(m.rope(wram::Sprite_XSpeed), 0);
      ASSERT_EQ(m.rope(wram::Sprite_TargetXSpeed), 0x0200);
    } else {
      ASSERT_EQ(m.rope(wram::Sprite_State), 5);
      const bool reached = static_cast<int16_t>(std::abs(static_cast<int16_t>(nx - 0x0400)) - 0x20) >= 0;
      ASSERT_EQ(m.rope(wram::Sprite_TargetXSpeed), reached ? 0 : target);
      if (reached && !cut) cut = true;
    }
    ASSERT_EQ(m(wram::Rope_VerticalCandidate), std::abs(static_cast<int16_t>(rx - nx)) < 12 ? kRope : 0);
    ASSERT_EQ(draw_list(), (std::vector<uint16_t>{kRope}));
  }
  EXPECT_TRUE(cut);
  // At rest beyond the travel distance.
  EXPECT_EQ(m.rope(wram::Sprite_XSpeed), 0);
  EXPECT_GT(m.rope(wram::Sprite_XPos), 0x0420);
}

}  // namespace
