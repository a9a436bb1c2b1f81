// The reach test under the swinging rope that asks for it: the rope's real
// type main and states, its swing pose step, the hanging-player step and
// the active player's lookup, with the reach test, frame after frame
// through the bodies (and wholly interpreted from the same machine, which
// must agree). The player jumps at a waiting rope, catches it, the rope
// starts to swing, the player slides down it and then hangs by the hands.
// Every frame the hand-hold X, the slide step and the candidate word are
// checked against the model of the reach test's rules.
#include "game/animation/animation_reversible.bodies.h"
#include "game/animation/animation_reversible.image.h"
#include "game/lives_and_assorted/tests/rope_reach_fixture.h"
#include "game/ridden_objects/ridden_objects_rope_hang.bodies.h"
#include "game/ridden_objects/ridden_objects_rope_hang.image.h"
#include "game/ridden_objects/ridden_objects_swinging_rope.bodies.h"
#include "game/ridden_objects/ridden_objects_swinging_rope.image.h"

namespace {

using namespace rope_reach;

const qel_test::RoutineRow kRideRoutines[] = {
#include "game/animation/animation_reversible.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_rope_hang.routine_rows.inc"
#include "game/ridden_objects/ridden_objects_swinging_rope.routine_rows.inc"
};

constexpr uint32_t kRopeMain = 0xBFEC5A;
constexpr uint16_t kHome = 0x0400, kRopeY = 0x0200;
constexpr uint16_t kHanging = 0x26;  // the player's state on a swinging rope

// The swing table of this image: entry p shows rope frame (5p + 2) mod 16
// and sways by (p mod 5) - 2.
uint16_t swing_pose(int p) { return static_cast<uint16_t>(kRopeFrame0 + 4 * ((5 * p + 2) % 16)); }
uint16_t swing_sway(int p) { return static_cast<uint16_t>(p % 5 - 2); }
// The hand tables by pose index i: X offsets (signed) and Y offsets.
uint8_t hand_x(int i) { return static_cast<uint8_t>(3 * i - 40); }
uint8_t hand_y(int i) { return static_cast<uint8_t>(0xB0 + i); }

std::string ride_source() {
  std::string s = "org $BF:EC68\n dw $EC70, $EC7B, $EC8D, $EC9B\n";
  s += "org $BD:F4EE\n RTL\n";  // the keep-alive check: the rope stays
  s += "org $BE:D826\n";
  for (int p = 0; p < 64; ++p) {
    s += " dw $" + qel_test::hex_word(swing_sway(p)) + ", $" + qel_test::hex_word(swing_pose(p)) + "\n";
  }
  for (const uint32_t at : {0xBF958A, 0xBF95A9, 0xBF95C8, 0xBF95E7}) {
    const bool x_table = at == 0xBF958A || at == 0xBF95C8;
    s += "org " + qel_test::long_address(at) + "\n db";
    for (int i = 0; i < 31; ++i) {
      s += std::string(i ? ", $" : " $") + qel_test::hex_byte(x_table ? hand_x(i) : hand_y(i));
    }
    s += "\n";
  }
  return s;
}

class RopeRideTest : public ReachRig {
 protected:
  // The same image with no bodies listed: every routine interpreted.
  DiffHarness plain;
  void SetUp() override {
    ReachRig::SetUp();
    place_code(plain);
    for (DiffHarness* x : {&h, &plain}) {
      x->place(qel_listing::ridden_objects_swinging_rope);
      x->place(qel_listing::ridden_objects_rope_hang);
      x->place(qel_listing::animation_reversible);
      x->place(ride_source());
    }
    qel_test::add_routines(h, kRideRoutines);
  }
  // One frame of the rope as the actor loop runs it (X = its state x 2,
  // Y = its slot, data bank $B6), through the bodies and wholly
  // interpreted; both must agree and the body way must run compiled code.
  void frame() {
    const uint16_t state_x = static_cast<uint16_t>(m.rope(wram::Sprite_State) * 2);
    const auto registers = [state_x](CpuState& c) {
      qel_test::set_wram16(0x7E0000u + wram::Sprite_CurrentSlot, kRope);
      c.x = state_x;
      c.y = kRope;
      c.db = 0xB6;
    };
    qel_test::start_from(plain, m, registers);
    qel_test::start_from(h, m, registers);
    const MachineOutcome compiled = qel_test::run_both(plain, h, kRopeMain, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(compiled.finished);
    if (HasFailure()) FAIL() << "the frame's two runs do not agree";
    m.ram = compiled.wram;
  }
  uint16_t player(uint16_t base) const { return m.field(base, kLead); }
  // The player's grab step, as the player code does it after the actors:
  // the candidate read and cleared, a new rope held and the player put on
  // it.
  void grab() {
    const uint16_t c = m(wram::Rope_SwingingCandidate);
    m.set(wram::Rope_SwingingCandidate, 0);
    if (c != 0 && c != m(wram::Rope_HeldSlot)) {
      m.set(wram::Rope_HeldSlot, c);
      m.set_field(wram::Sprite_State, kLead, kHanging);
    }
  }
};

// Done when: a swinging rope knows where it passes at the player's height
// and whether the player can catch it, natively through the rope's own
// states. The waiting rope offers itself while the player is within reach
// (its carry is looked at: the swing starts the frame after the catch,
// once the player hangs); the swinging rope's every frame writes the hand-
// hold X at the player's height, the slide step while the player is high
// on it, and the candidate word while the player is within reach, as the
// model gives from the frame's pose, facing and X.
TEST_F(RopeRideTest, SwingingRopeFindsThePlayersHoldAndReachEveryFrameNatively) {
  m.set_rope(wram::Sprite_Type, 0x31);
  m.set_rope(wram::Sprite_State, 2);  // the waiting form, from its spawn
  m.set_rope(wram::Sprite_XPos, kHome);
  m.set_rope(wram::Sprite_YPos, kRopeY);
  m.set_rope(wram::Sprite_Pose, kRopeFrame0 + 4 * 6);
  m.set_rope(wram::Sprite_OamAttr, 0x3000);
  m.set_rope(wram::Sprite_Var14F9, 0x0011);
  m.set(wram::Game_CurrentPlayer, 1);
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
  m.set_field(wram::Sprite_YPos, kSecond, 0x0100);
  // The player jumps at the rope from the left, 48 pixels below the top of
  // its reach.
  m.set_field(wram::Sprite_XPos, kLead, 0x0380);
  m.set_field(wram::Sprite_YPos, kLead, static_cast<uint16_t>(kRopeY + 0x80 - 0x30));
  m.set_field(wram::Sprite_State, kLead, 0x0017);
  uint16_t counter = 0x0100;
  m.set(wram::FrameCounter, counter);
  frame();  // the set-up frame
  if (HasFatalFailure()) return;
  ASSERT_EQ(m.rope(wram::Sprite_State), 3);

  int caught_at = -1, swing_at = -1, slid = 0, held_still = 0, hands = 0, hands_in_reach = 0, hands_out = 0;
  for (int f = 1; f <= 90; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    m.set(wram::FrameCounter, ++counter);
    const uint16_t state = m.rope(wram::Sprite_State);
    const bool hanging = player(wram::Sprite_State) == kHanging && m(wram::Rope_HeldSlot) == kRope;
    // Not on the rope yet: the jump goes on.
    if (!hanging) m.set_field(wram::Sprite_XPos, kLead, static_cast<uint16_t>(player(wram::Sprite_XPos) + 6));
    // The rope as the reach test sees it: the waiting rope asks before it
    // places itself, the swinging rope after its pose step and placement.
    Scene s;
    s.rope_y = kRopeY;
    s.player_x = player(wram::Sprite_XPos);
    s.player_y = player(wram::Sprite_YPos);
    s.pose = m.rope(wram::Sprite_Pose);
    s.attr = m.rope(wram::Sprite_OamAttr);
    s.rope_x = m.rope(wram::Sprite_XPos);
    if (state == 1) {
      const int p = ((counter >> 1) + m.rope(wram::Sprite_Var14F9)) & 0x3F;
      const bool flip = (p & 0x20) != 0;
      s.pose = swing_pose(p);
      s.attr = static_cast<uint16_t>((s.attr & ~0x4000) | (flip ? 0x4000 : 0));
      const uint16_t offset = static_cast<uint16_t>((s.pose - kRopeFrame0) >> 3);
      s.rope_x = static_cast<uint16_t>(kHome + (flip ? 15 - offset : offset) + ((counter & 1) ? swing_sway(p) : 0));
    }
    const Reach want = reach_model(s);
    const uint16_t hold_before = m.rope(wram::Rope_HandHoldX);
    const uint16_t y_before = s.player_y;

    frame();
    if (HasFatalFailure()) return;
    if (state == 1) {
      ASSERT_EQ(m.rope(wram::Sprite_Pose), s.pose);
      ASSERT_EQ(m.rope(wram::Sprite_XPos), s.rope_x);
    }
    ASSERT_EQ(m.rope(wram::Rope_SlideStep), want.slide);
    ASSERT_EQ(m.rope(wram::Rope_HandHoldX), want.found ? want.hold : hold_before);
    ASSERT_EQ(m(wram::Rope_SwingingCandidate), want.in_reach ? kRope : 0);
    // The waiting rope starts to swing on the carry once the player hangs.
    ASSERT_EQ(m.rope(wram::Sprite_State), state == 3 && want.in_reach && hanging ? 1 : state);
    if (state == 3 && m.rope(wram::Sprite_State) == 1) swing_at = f;
    if (hanging && want.slide != 0) {
      // Sliding: 4 pixels down the rope, X on the hand-hold.
      ASSERT_EQ(player(wram::Sprite_YPos), static_cast<uint16_t>(y_before - 4));
      ASSERT_EQ(player(wram::Sprite_XPos), m.rope(wram::Rope_HandHoldX));
      ++slid;
      if (!want.found) ++held_still;
    } else if (hanging) {
      ++hands;
      (want.in_reach ? hands_in_reach : hands_out)++;
    }
    grab();
    if (caught_at < 0 && m(wram::Rope_HeldSlot) == kRope) caught_at = f;
  }
  // The story happened as told: the catch, the swing the frame after it,
  // a slide long enough to pass rows where the rope does not reach, and
  // hanging by the hands below, where the player is caught or not by the
  // point at its new height.
  EXPECT_GT(caught_at, 0);
  EXPECT_EQ(swing_at, caught_at + 1);
  EXPECT_GE(slid, 20);
  EXPECT_GT(held_still, 0);
  EXPECT_GT(hands, 0);
  EXPECT_GT(hands_in_reach, 0);
  EXPECT_GT(hands_out, 0);
}

}  // namespace
