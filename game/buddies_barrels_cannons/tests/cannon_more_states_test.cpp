// The barrel cannon's states after a shot (the pause, the turn back to the
// rest angle, the idle state) and its holding states (spinning, fixed,
// swinging and the pause at an end of the swing): each frame run
// interpreted and as bodies from the same machine, with the calls and the
// words written checked against the stated steps; the cannon's routines of
// other listings are logging stand-ins. Spinning, fixed and swinging
// cannons hold and fire a character through the type main, and a cannon
// comes back to its rest angle after a shot.
#include <vector>

#include "game/buddies_barrels_cannons/tests/cannon_firing_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace cannon_firing;
using V = std::vector<uint16_t>;

class CannonMoreStates : public CannonRig {};

// State 5 runs 33 frames from $20, moving each frame, then state 6 follows
// with the countdown 3.
TEST_F(CannonMoreStates, AfterTheShotTheCannonWaits33Frames) {
  cannon(5, 0);
  m.set_cannon(wram::Sprite_Var14F9, 0x0020);
  int frames = 0;
  while (m.cannon(wram::Sprite_State) == 5 && frames < 40) {
    state_frame(kAfterShot);
    EXPECT_EQ(m.tags(), (V{kTagMotion}));
    ++frames;
  }
  EXPECT_EQ(frames, 33);
  EXPECT_EQ(m.cannon(wram::Sprite_State), 6);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 3);
  // From the pattern: a frame of the pause changes its countdown alone, the
  // last one the state as well (the motion's stand-in writes nothing).
  for (const uint16_t countdown : {0x0020, 0x0000}) {
    m = Machine{};
    m.fill_with_pattern();
    cannon(5, 0);
    m.set_cannon(wram::Sprite_Var14F9, countdown);
    qel_test::DeclaredChanges declared{.results = {qel_test::field_cells(wram::Sprite_Var14F9, kCannon)}};
    if (countdown == 0) declared.results.push_back(qel_test::field_cells(wram::Sprite_State, kCannon));
    qel_test::expect_declared_changes(h, state_frame(kAfterShot), declared);
    EXPECT_EQ(m.cannon(wram::Sprite_State), countdown == 0 ? 6 : 5);
  }
}

// State 6 turns toward the rest angle and shows the pose each frame; at the
// rest angle it stores state 1 (also when it is there on the first frame).
TEST_F(CannonMoreStates, TurnBackEndsInTheEmptyState) {
  for (const uint16_t calls : {1, 4}) {
    SCOPED_TRACE(calls);
    m = Machine{};
    cannon(6, 0);
    m.set_cannon(wram::Sprite_Var14C5, 0x6A20);
    m.set_cannon(wram::Sprite_Var1491, 0x6A00);
    m.set(kTurnAnswer, calls);
    for (int frame = 1; frame <= calls; ++frame) {
      state_frame(kTurnBack);
      EXPECT_EQ(m.tags(), (V{kTagMotion, kTagToRest, kTagPose}));
      EXPECT_EQ(m.cannon(wram::Sprite_State), frame == calls ? 1 : 6);
    }
    EXPECT_EQ(m.cannon(wram::Sprite_Var1491), 0x2000);
  }
}

// State 7 changes nothing at all.
TEST_F(CannonMoreStates, IdleStateDoesNothing) {
  cannon(7, 0x0041);
  m.set_cannon(wram::Sprite_Var1491, 0x1234);
  m.set_cannon(wram::Sprite_XSpeed, 0x0100);
  occupied();
  const std::vector<uint8_t> before = m.ram;
  for (int frame = 0; frame < 3; ++frame) {
    state_frame(kIdle);
    EXPECT_TRUE(m.log().empty());
    EXPECT_TRUE(std::equal(before.begin() + 0x0200, before.end(), m.ram.begin() + 0x0200));
  }
  // From the pattern: nothing at all, the direct page included.
  m = Machine{};
  m.fill_with_pattern();
  cannon(7, 0x0041);
  qel_test::expect_declared_changes(h, state_frame(kIdle), {});
}

// State 8 spins: the step is added with wrap-around (a negative one spins
// the other way), then the pose and the carrying; the fire test sends it
// to state 4 through the fire request, and then nothing else runs.
TEST_F(CannonMoreStates, SpinningCannonSpinsUntilTheFireButton) {
  struct Case {
    uint16_t angle, step, after;
  };
  for (const Case c : {Case{0xFF80, 0x0100, 0x0080}, Case{0x0080, 0xFF00, 0xFF80}, Case{0x1234, 0x0000, 0x1234}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.angle << " + " << c.step);
    m = Machine{};
    cannon(8, 0);
    occupied();
    m.set_cannon(wram::Sprite_Var1491, c.angle);
    m.set_cannon(wram::Sprite_AnimSpeed, c.step);
    state_frame(kSpinning);
    EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagCarry}));
    EXPECT_EQ(m.cannon(wram::Sprite_Var1491), c.after);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 8);
  }
  m.set(wram::Player_PressedButtons, 0x8000);
  state_frame(kSpinning);
  EXPECT_EQ(m.tags(), (V{kTagFireRequest}));
  EXPECT_EQ(m.cannon(wram::Sprite_State), 4);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 1);
  EXPECT_EQ(m.cannon(wram::Sprite_Var1491), 0x1234);
}

// State 9 fires on the fire test or when a non-zero delay counts down to 0
// (a delay of n on its n-th frame); a delay of 0 never fires by itself; the
// fire test comes before the countdown.
TEST_F(CannonMoreStates, FixedCannonFiresOnTheButtonOrItsDelay) {
  for (const uint16_t delay : {1, 3}) {
    SCOPED_TRACE(delay);
    m = Machine{};
    cannon(9, 0);
    occupied();
    m.set_cannon(wram::Sprite_Var14F9, delay);
    int fired = 0;
    for (int frame = 1; frame <= 5 && fired == 0; ++frame) {
      state_frame(kFixed);
      if (m.cannon(wram::Sprite_State) == 4) {
        fired = frame;
        EXPECT_EQ(m.tags(), (V{kTagFireRequest}));
      } else {
        EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagCarry}));
        EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), delay - frame);
      }
    }
    EXPECT_EQ(fired, delay);
  }
  m = Machine{};
  cannon(9, 0);
  occupied(kSecond);
  for (int frame = 0; frame < 4; ++frame) {
    state_frame(kFixed);
    EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagCarry}));
    EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 0);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 9);
  }
  m.set(wram::Player_PressedButtons + 2, 0x4000);
  m.set_cannon(wram::Sprite_Var14F9, 7);
  state_frame(kFixed);
  EXPECT_EQ(m.tags(), (V{kTagFireRequest}));
  EXPECT_EQ(m.cannon(wram::Sprite_State), 4);
}

// State 10 turns toward the firing angle; at the end the angle bytes change
// places, the cannon pauses (state 11, countdown 4) and the camera offset is
// $0050; the fire test sends it to state 4 first.
TEST_F(CannonMoreStates, SwingingCannonTurnsToAnEnd) {
  cannon(10, 0x0400);
  occupied();
  m.set_cannon(wram::Sprite_Var14C5, 0x30D0);
  m.set(kTurnAnswer, 2);
  state_frame(kSwinging);
  EXPECT_EQ(m.tags(), (V{kTagMotion, kTagToFiring, kTagPose, kTagCarry}));
  EXPECT_EQ(m.cannon(wram::Sprite_State), 10);
  state_frame(kSwinging);
  EXPECT_EQ(m.tags(), (V{kTagMotion, kTagToFiring, kTagPose, kTagCarry, kTagEndTurn}));
  EXPECT_EQ(m.cannon(wram::Sprite_Var1491), 0x3000);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14C5), 0xD030);
  EXPECT_EQ(m.cannon(wram::Sprite_State), 11);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 4);
  EXPECT_EQ(m(wram::Camera_OffsetX), 0x0050);
  // The request bit fires from state 10.
  m.set_cannon(wram::Sprite_State, 10);
  m.set_cannon(wram::Sprite_Var145D, 0x4400);
  state_frame(kSwinging);
  EXPECT_EQ(m.tags(), (V{kTagFireRequest}));
  EXPECT_EQ(m.cannon(wram::Sprite_State), 4);
}

// State 11 pauses five frames from 4 (the countdown left at $FFFF) and goes
// back to state 10; only a new press of B or Y fires, not the request bit
// nor a held button.
TEST_F(CannonMoreStates, SwingPauseFiresOnlyOnANewPress) {
  cannon(11, 0x4400);
  occupied(kSecond);
  m.set_cannon(wram::Sprite_Var14F9, 4);
  m.set(wram::Player_HeldButtons + 2, 0xC000);
  m.set(wram::Player_PressedButtons + 2, 0x3FFF);
  m.set(wram::Player_PressedButtons, 0xC000);  // the other character's presses
  int frames = 0;
  while (m.cannon(wram::Sprite_State) == 11 && frames < 10) {
    state_frame(kSwingPause);
    EXPECT_EQ(m.tags(), (V{kTagMotion, kTagPose, kTagCarry}));
    ++frames;
  }
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(m.cannon(wram::Sprite_State), 10);
  EXPECT_EQ(m.cannon(wram::Sprite_Var14F9), 0xFFFF);
  m.set_cannon(wram::Sprite_State, 11);
  m.set(wram::Player_PressedButtons + 2, 0x8000);
  state_frame(kSwingPause);
  EXPECT_EQ(m.tags(), (V{kTagFireRequest}));
  EXPECT_EQ(m.cannon(wram::Sprite_State), 4);
}

// Through the type main: a spinning, a fixed and a swinging cannon each
// hold the character (which follows the cannon) until it is fired, and the
// cannon then turns back to its rest angle and is empty again.
TEST_F(CannonMoreStates, HoldingCannonsFireAndReturnToRest) {
  enum Kind { kSpin, kFix, kSwing };
  for (const Kind kind : {kSpin, kFix, kSwing}) {
    SCOPED_TRACE(kind);
    m = Machine{};
    const uint16_t state = kind == kSpin ? 8 : kind == kFix ? 9 : 10;
    cannon(state, kind == kSwing ? 0x0400 : 0x0000);
    occupied();
    m.set_field(wram::Sprite_State, kLead, 0x0029);
    m.set_cannon(wram::Sprite_Var14C5, 0x4010);
    m.set_cannon(wram::Sprite_Var1491, 0x4000);
    m.set_cannon(wram::Sprite_AnimSpeed, 0x0100);
    m.set_cannon(wram::Sprite_Var0FF5, 0x0020);
    m.set_cannon(wram::Sprite_Var14F9, 0);
    m.set(kTurnAnswer, 3);
    // Six frames of holding: the character follows the moving cannon; the
    // swinging one reaches its end on the third and pauses.
    for (int frame = 1; frame <= 6; ++frame) {
      m.set_cannon(wram::Sprite_YPos, static_cast<uint16_t>(0x0080 + frame));
      main_frame();
      EXPECT_EQ(m.field(wram::Sprite_YPos, kLead), 0x0080 + frame);
      EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x0029);
    }
    if (kind == kSpin) {
      EXPECT_EQ(m.cannon(wram::Sprite_Var1491), 0x4600);
    }
    if (kind == kSwing) {
      EXPECT_EQ(m.cannon(wram::Sprite_State), 11);
      EXPECT_EQ(m.cannon(wram::Sprite_Var14C5), 0x1040);
    } else {
      EXPECT_EQ(m.cannon(wram::Sprite_State), state);
    }
    // The button: state 4 on this frame, the shot on the second after it.
    m.set(wram::Player_PressedButtons, 0x8000);
    main_frame();
    m.set(wram::Player_PressedButtons, 0);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 4);
    main_frame();
    EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x0029);
    main_frame();
    EXPECT_EQ(m.field(wram::Sprite_State, kLead), 0x0028);
    EXPECT_EQ(m.cannon(wram::Sprite_State), 5);
    const uint16_t dir = static_cast<uint16_t>(((m.cannon(wram::Sprite_Var1491) + 0x0AAA) & 0xF000) >> 8);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), scaled(sine(dir), 0x20));
    // Back to rest: 33 frames of state 5, then three turning frames.
    m.set(kTurnAnswer, 3);
    int frames = 0;
    while (m.cannon(wram::Sprite_State) != 1 && frames < 60) {
      main_frame();
      ++frames;
    }
    EXPECT_EQ(frames, 33 + 3);
    EXPECT_EQ(m.cannon(wram::Sprite_Var1491), (m.cannon(wram::Sprite_Var14C5) & 0xFF) << 8);
  }
}

// Frame deadlines anywhere in each state end as the uncut runs.
TEST_F(CannonMoreStates, DeadlineCutsEndAsWholeRuns) {
  struct Case {
    uint32_t entry;
    uint16_t state, flags, count, pressed, turn;
  };
  for (const Case c : {Case{kAfterShot, 5, 0, 0, 0, 0}, Case{kTurnBack, 6, 0, 0, 0, 1}, Case{kIdle, 7, 0, 0, 0, 0},
                       Case{kSpinning, 8, 0, 0, 0, 0}, Case{kSpinning, 8, 0x4000, 0, 0, 0},
                       Case{kFixed, 9, 0, 1, 0, 0}, Case{kFixed, 9, 0, 5, 0, 0}, Case{kSwinging, 10, 0x0400, 0, 0, 1},
                       Case{kSwingPause, 11, 0, 0, 0, 0}, Case{kSwingPause, 11, 0, 3, 0x4000, 0}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.entry << " flags " << c.flags);
    m = Machine{};
    cannon(c.state, c.flags);
    occupied();
    m.set_cannon(wram::Sprite_Var14F9, c.count);
    m.set_cannon(wram::Sprite_Var14C5, 0x2010);
    m.set_cannon(wram::Sprite_AnimSpeed, 0x0200);
    m.set(wram::Player_PressedButtons, c.pressed);
    m.set(kTurnAnswer, c.turn);
    EXPECT_TRUE(has(cut_state(c.entry, 20), c.entry));
  }
}

}  // namespace
