// The barrel cannon's type main with its set-up (state 0), the pause after
// an entry (state 2) and the turn to the firing angle (state 3): through
// the bodies as in the interpreter, whole and cut by frame deadlines, and
// against the effects each state is to have, worked out here from the
// cannon's fields.
#include "game/buddies_barrels_cannons/tests/cannon_motion_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace cannon_motion_test;

// Sentinel values for words a state must not write (or must overwrite).
constexpr uint16_t kUntouched = 0x7777;

int direction(uint16_t angle) { return static_cast<uint16_t>(angle + 0x0AAA) >> 12; }

class CannonStates : public CannonRig {
 protected:
  // A cannon of type $38 in `state` with flag word `flags`, angles
  // rest/firing, the occupant in the lead slot.
  void cannon(uint16_t state, uint16_t flags) {
    set(wram::Sprite_Type, 0x0038);
    set(wram::Sprite_State, state);
    set(wram::Sprite_Var145D, flags);
    set(wram::Sprite_XPos, 0x0300);
    set(wram::Sprite_YPos, 0x0140);
    set(wram::Sprite_Var1375, 0x0300);  // a range around the position, for the cannons that move
    set(wram::Sprite_Var13E9, 0x1010);
  }
  void occupant() {
    set(wram::Sprite_Var152D, kLead);
    set(wram::Sprite_Type, 0x0001, kLead);
    set(wram::Sprite_XPos, 0x0010, kLead);
    set(wram::Sprite_YPos, 0x0020, kLead);
  }
};

// The set-up: the centre and the speeds on the cannon's axis (and the other
// axis for a diagonal one), bit 6 a copy of bit 0, state 1, the rest angle
// and its pose.
TEST_F(CannonStates, SetUpTakesTheAxisTheSpeedsTheMovingBitAndTheRestAngle) {
  struct Case {
    uint16_t flags, speed, angles;
  };
  const Case cases[] = {
      {0x0000, 0x0180, 0x40C0},  // horizontal, fixed
      {0x0041, 0xFE80, 0x2010},  // horizontal, moving (bit 6 stays)
      {0x0011, 0x0100, 0x8000},  // diagonal horizontal
      {0x0048, 0x0200, 0x0040},  // vertical, bit 6 cleared (bit 0 clear)
      {0x0009, 0xFF00, 0xF0F5},  // vertical, moving
      {0x0019, 0x0300, 0x1080},  // diagonal vertical
      {0xBFFE, 0x0050, 0x3C7F},  // every bit but 0 and 14: bit 6 cleared, the rest kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags " << c.flags);
    m = Machine{};
    cannon(0, c.flags);
    set(wram::Sprite_TargetXSpeed, c.speed);
    set(wram::Sprite_Var0F8D, kUntouched);
    set(wram::Sprite_XSpeed, kUntouched);
    set(wram::Sprite_YSpeed, kUntouched);
    set(wram::Sprite_Var1375, kUntouched);
    set(wram::Sprite_Var14C5, c.angles);
    set(wram::Sprite_Var1491, kUntouched);
    frame();
    const bool vertical = c.flags & 0x0008, diagonal = c.flags & 0x0010;
    EXPECT_EQ(f(wram::Sprite_Var1375), vertical ? 0x0140 : 0x0300);
    EXPECT_EQ(f(wram::Sprite_TargetXSpeed), c.speed);
    EXPECT_EQ(f(wram::Sprite_Var0F8D), vertical ? c.speed : kUntouched);
    EXPECT_EQ(f(wram::Sprite_XSpeed), !vertical || diagonal ? c.speed : 0);
    EXPECT_EQ(f(wram::Sprite_YSpeed), vertical || diagonal ? c.speed : 0);
    EXPECT_EQ(f(wram::Sprite_Var145D), (c.flags & ~0x0040) | ((c.flags & 0x0001) << 6));
    EXPECT_EQ(f(wram::Sprite_State), 1);
    const uint16_t angle = static_cast<uint16_t>((c.angles & 0xFF) << 8);
    EXPECT_EQ(f(wram::Sprite_Var1491), angle);
    EXPECT_EQ(f(wram::Sprite_Var14C5), c.angles);
    // $056F is 0: a cannon with bits 12 and 13 is shown.
    EXPECT_EQ(f(wram::Sprite_Pose), table_pose(c.flags & 0x0004, direction(angle)));
    EXPECT_TRUE(tags().empty());
    // From the pattern (player 0's turn): the set-up's fields alone.
    m = Machine{};
    m.fill_with_pattern();
    m.set(wram::Game_CurrentPlayer, 0);
    cannon(0, c.flags);
    set(wram::Sprite_TargetXSpeed, c.speed);
    set(wram::Sprite_Var14C5, c.angles);
    qel_test::DeclaredChanges declared;
    for (const uint16_t base : {wram::Sprite_Var1375, wram::Sprite_Var0F8D, wram::Sprite_XSpeed, wram::Sprite_YSpeed,
                                wram::Sprite_Var145D, wram::Sprite_State, wram::Sprite_Var1491, wram::Sprite_Pose}) {
      declared.results.push_back(qel_test::field_cells(base, kCannon));
    }
    qel_test::expect_declared_changes(h, frame(), declared);
    EXPECT_EQ(f(wram::Sprite_Var1491), angle);
  }
}

// The pause: countdown 1 acts on the second frame, 0 on the first; then
// the path by the mask $0424, with bit 1 copied into bit 6 for a spinning
// cannon.
TEST_F(CannonStates, PauseActsWhenTheCountdownGoesNegativeAndChoosesThePathByTheMask) {
  struct Case {
    uint16_t flags, next;
  };
  const Case cases[] = {
      {0x0024, 8},  {0x0026, 8},  {0x0064, 8},  {0x0400, 10}, {0x0404, 10}, {0x0420, 10}, {0x0424, 10},
      {0x0426, 10}, {0x0000, 3},  {0x0004, 3},  {0x0020, 3},  {0x0002, 3},  {0x00A0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags " << c.flags);
    m = Machine{};
    cannon(2, c.flags);
    occupant();
    set(wram::Sprite_Var14F9, 1);
    set(wram::Sprite_Var1491, 0x4000);
    frame();
    EXPECT_EQ(f(wram::Sprite_State), 2);
    EXPECT_EQ(f(wram::Sprite_Var14F9), 0);
    EXPECT_EQ(f(wram::Sprite_XPos, kLead), 0x0300);  // the occupant is carried
    EXPECT_EQ(f(wram::Sprite_YPos, kLead), 0x0140);
    EXPECT_EQ(f(wram::Sprite_Pose), table_pose(c.flags & 0x0004, 4));
    frame();
    EXPECT_EQ(f(wram::Sprite_State), c.next);
    EXPECT_EQ(f(wram::Sprite_Var14F9), 0xFFFF);
    const uint16_t spin_moves = c.next == 8 ? static_cast<uint16_t>((c.flags & 0x0002) << 5) : 0;
    EXPECT_EQ(f(wram::Sprite_Var145D), c.flags | spin_moves);
  }
  // Countdown 0: on the first frame.
  m = Machine{};
  cannon(2, 0x0000);
  set(wram::Sprite_Var14F9, 0);
  frame();
  EXPECT_EQ(f(wram::Sprite_State), 3);
}

// The turn: a fire answer latches bit 14; the state stays until the turning
// step reports the firing angle, however early the request came; the
// occupant is carried on every frame.
TEST_F(CannonStates, TurnLatchesTheFireRequestAndLeavesOnlyWhenAimed) {
  cannon(3, 0x0000);
  occupant();
  set(wram::Sprite_Var1491, 0x2000);
  set(wram::Sprite_Var14C5, 0x4020);
  set(kAngleStep, 0x0800);
  set(wram::Sprite_Var1561, 0x0005);
  m.set(kFireAnswer, 0x8000);
  frame();
  EXPECT_EQ(tags(), (std::vector<uint16_t>{kTagFireTest}));
  EXPECT_EQ(f(wram::Sprite_Var145D), 0x4000);
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x2800);
  EXPECT_EQ(f(wram::Sprite_State), 3);
  m.set(kFireAnswer, 0);
  for (const uint16_t angle : {0x3000, 0x3800}) {
    set(wram::Sprite_XPos, static_cast<uint16_t>(angle >> 4));
    frame();
    EXPECT_EQ(f(wram::Sprite_Var1491), angle);
    EXPECT_EQ(f(wram::Sprite_State), 3);
    EXPECT_EQ(f(wram::Sprite_Var145D), 0x4000);  // the request stays
    EXPECT_EQ(f(wram::Sprite_XPos, kLead), angle >> 4);
    EXPECT_EQ(f(wram::Sprite_Pose), table_pose(false, direction(angle)));
  }
  frame();
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x4000);
  EXPECT_EQ(f(wram::Sprite_State), 4);
  EXPECT_EQ(f(wram::Sprite_Var14F9), 0x0005);
  EXPECT_EQ(f(wram::Sprite_Pose), table_pose(false, 4));
}

// After aiming: the end-of-turn flags, then only $0004 waits (state 9 with
// the delay), bit 10 swings back to the pause with the angles exchanged,
// everything else fires by itself (an exit cannon after one frame).
TEST_F(CannonStates, AimedCannonGoesOnByItsFlags) {
  struct Case {
    uint16_t flags, state, countdown, angles, flags_after, freeze_after;
  };
  const Case cases[] = {
      {0x0004, 9, 0x0033, 0x4020, 0x0004, 0x0003},
      {0x0006, 9, 0x0033, 0x4020, 0x0046, 0x0003},
      {0x0400, 2, 0x0010, 0x2040, 0x0400, 0x0003},
      {0x0404, 2, 0x0010, 0x2040, 0x0404, 0x0003},
      {0x0420, 2, 0x0010, 0x2040, 0x0420, 0x0003},
      {0x0624, 2, 0x0010, 0x2040, 0x0624, 0x0001},
      {0x0000, 4, 0x0033, 0x4020, 0x0000, 0x0003},
      {0x0020, 4, 0x0033, 0x4020, 0x0020, 0x0003},
      {0x0024, 4, 0x0033, 0x4020, 0x0024, 0x0003},
      {0x0080, 4, 0x0001, 0x4020, 0x0080, 0x0003},
      {0x0084, 9, 0x0033, 0x4020, 0x0084, 0x0003},
      {0x0282, 4, 0x0001, 0x4020, 0x02C2, 0x0001},
      {0x0200, 4, 0x0033, 0x4020, 0x0200, 0x0001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags " << c.flags);
    m = Machine{};
    cannon(3, c.flags);
    set(wram::Sprite_Var1491, 0x3F00);
    set(wram::Sprite_Var14C5, 0x4020);
    set(kAngleStep, 0x0200);
    set(wram::Sprite_Var1561, 0x0033);
    set(wram::Sprite_Var14F9, 0x0999);
    m.set(wram::Sprite_FreezeMode, 0x0003);
    frame();
    EXPECT_EQ(f(wram::Sprite_Var1491), 0x4000);
    EXPECT_EQ(f(wram::Sprite_State), c.state);
    EXPECT_EQ(f(wram::Sprite_Var14F9), c.countdown);
    EXPECT_EQ(f(wram::Sprite_Var14C5), c.angles);
    EXPECT_EQ(f(wram::Sprite_Var145D), c.flags_after);
    EXPECT_EQ(m(wram::Sprite_FreezeMode), c.freeze_after);
  }
}

// Done when: a barrel cannon sets itself up, pauses after an entry and
// turns to its firing angle in native code, with its fields and flag bits
// in place for the later cannon steps. Every frame runs through the type
// main's body into the state bodies.
TEST_F(CannonStates, CannonSetsUpPausesAndTurnsToItsFiringAngleNatively) {
  cannon(0, 0x0001);  // a moving horizontal cannon
  set(wram::Sprite_TargetXSpeed, 0x0100);
  set(wram::Sprite_Var13E9, 0x2020);
  set(wram::Sprite_Var14C5, 0x6000);  // rest angle 0, firing angle $60
  set(kAngleStep, 0x1000);
  set(wram::Sprite_Var1561, 0x0002);
  frame();
  EXPECT_EQ(f(wram::Sprite_State), 1);
  EXPECT_EQ(f(wram::Sprite_Var1375), 0x0300);
  EXPECT_EQ(f(wram::Sprite_XSpeed), 0x0100);
  EXPECT_EQ(f(wram::Sprite_YSpeed), 0x0000);
  EXPECT_EQ(f(wram::Sprite_Var145D), 0x0041);
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x0000);
  EXPECT_EQ(f(wram::Sprite_Pose), table_pose(false, 0));
  // What the entry step leaves: the occupant, state 2 with countdown 1.
  occupant();
  set(wram::Sprite_State, 2);
  set(wram::Sprite_Var14F9, 1);
  uint16_t x = 0x0300;
  for (int i = 0; i < 2; ++i) {
    frame();
    x = static_cast<uint16_t>(x + 1);  // the cannon moves a pixel a frame
    EXPECT_EQ(f(wram::Sprite_XPos), x);
    EXPECT_EQ(f(wram::Sprite_XPos, kLead), x);
  }
  EXPECT_EQ(f(wram::Sprite_State), 3);
  m.set(kFireAnswer, 0x4000);
  for (uint16_t angle = 0x1000; angle < 0x6000; angle = static_cast<uint16_t>(angle + 0x1000)) {
    frame();
    m.set(kFireAnswer, 0);
    x = static_cast<uint16_t>(x + 1);
    EXPECT_EQ(f(wram::Sprite_State), 3);
    EXPECT_EQ(f(wram::Sprite_Var1491), angle);
    EXPECT_EQ(f(wram::Sprite_XPos, kLead), x);
  }
  frame();
  EXPECT_EQ(f(wram::Sprite_Var1491), 0x6000);
  EXPECT_EQ(f(wram::Sprite_Pose), table_pose(false, direction(0x6000)));
  EXPECT_EQ(f(wram::Sprite_State), 4);
  EXPECT_EQ(f(wram::Sprite_Var14F9), 0x0002);
  EXPECT_EQ(f(wram::Sprite_Var145D), 0x4041);  // the fire request latched, still moving
  EXPECT_EQ(f(wram::Sprite_Var152D), kLead);
  EXPECT_EQ(f(wram::Sprite_Var14C5), 0x6000);
}

// Frame deadlines anywhere in the three states end as the uncut runs; the
// bodies yield at the entries of the main, the state and the helpers they
// call.
TEST_F(CannonStates, DeadlineCutsEndAsTheWholeFrame) {
  cannon(0, 0x0019);
  set(wram::Sprite_TargetXSpeed, 0x0100);
  set(wram::Sprite_Var14C5, 0x6010);
  const std::vector<uint32_t> set_up = cut(kMain, {.a = 0x00E0, .x = 0x00E0, .call_kind = kCallKindJsl});
  EXPECT_TRUE(has(set_up, kMain));
  EXPECT_TRUE(has(set_up, kSetUp));
  EXPECT_TRUE(has(set_up, kPose));
  frame();
  occupant();
  set(wram::Sprite_State, 2);
  set(wram::Sprite_Var14F9, 0);
  set(wram::Sprite_Var145D, 0x0026);
  const std::vector<uint32_t> pause = cut(kPause, state_entry());
  EXPECT_TRUE(has(pause, kPause));
  EXPECT_TRUE(has(pause, kMotion));
  EXPECT_TRUE(has(pause, kCarry));
  set(wram::Sprite_State, 3);
  set(wram::Sprite_Var145D, 0x0601);
  set(wram::Sprite_Var1491, 0x5F00);
  set(kAngleStep, 0x0200);
  m.set(kFireAnswer, 1);
  const std::vector<uint32_t> turn = cut(kTurn, state_entry());
  EXPECT_TRUE(has(turn, kTurn));
  EXPECT_TRUE(has(turn, kToFiring));
  EXPECT_TRUE(has(turn, kTurnEnd));
  frame();
  EXPECT_EQ(f(wram::Sprite_State), 2);
}

}  // namespace
