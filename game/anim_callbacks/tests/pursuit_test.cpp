// The pursuit callbacks: the steering (the target speed's sign turns toward
// the active player only from 56 pixels away; its magnitude, kept in DP $76,
// never changes), the facing from the target speed, the countdown and the
// halt (count 96, both speeds 0, $109D bits 0-1 cleared, state 3, animation
// $013B), the pause (state 3, X speed 0, count from $14F9, animation $0137)
// and the two speed clears. Each run is the body against the interpreter;
// the effects are checked against a model of the stated steps.
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"

namespace {

using namespace enemy_motion_fixture;

constexpr uint32_t kSteer = 0xBED652, kFaceAndCount = 0xBED699, kPause = 0xBED6E9, kClearTarget = 0xBED72A,
                   kClearSpeed = 0xBED72E;
constexpr uint16_t kPlayer = 2;

struct Scene {
  uint16_t x = 0x0400, player_x = 0x0500, target = 0xFF40, oam = 0x4C21, count = 5, player = kPlayer;
};

Actor actor_of(const Scene& s) {
  Actor a;
  a.type = 0x2F;
  a.x = s.x;
  a.oam = s.oam;
  a.target = s.target;
  a.xspeed = 0x0123;
  a.w14c5 = s.count;
  a.w14f9 = 0x0045;
  a.w109d = 0x00F7;
  a.state = 1;
  return a;
}

void apply(const Scene& s) {
  put(actor_of(s), kSlot);
  put_player(s.player, s.player_x);
  set16(0x0076, 0xBEEF);
}

// The facing, countdown and halt, from the stated steps.
void face_and_count(Actor& a, std::vector<Call>& c) {
  if (a.target != 0) a.oam = static_cast<uint16_t>((a.oam & ~0x4000) | ((a.target & 0x8000) >> 1));
  a.w14c5 = static_cast<uint16_t>(a.w14c5 - 1);
  if (!minus(a.w14c5)) return;
  a.w14c5 = 0x0060;
  a.xspeed = 0;
  a.target = 0;
  a.w109d &= 0xFFFC;
  a.state = 3;
  c.push_back(anim(0x013B));
}

using Case = NamedScene<Scene>;

const Case kCases[] = {
    {"player 256 to the right turns the speed right", {}},
    {"player 56 to the right turns it", {.player_x = 0x0438}},
    {"player 55 to the right does not", {.player_x = 0x0437}},
    {"player 56 to the left turns it", {.player_x = 0x03C8, .target = 0x00C0, .oam = 0x0C21}},
    {"player 55 to the left does not", {.player_x = 0x03C9, .target = 0x00C0, .oam = 0x0C21}},
    {"player at the same X keeps the sign", {.player_x = 0x0400}},
    {"target speed 0 stays 0 and keeps the facing", {.target = 0, .oam = 0x4C21}},
    {"target speed 0 facing right", {.target = 0, .oam = 0x8C21}},
    {"count 0 halts in the same call, after the steering", {.count = 0}},
    {"count $8000 halts at once", {.count = 0x8000}},
    {"count 1 reaches 0 and runs on", {.count = 1}},
    {"target $8000 keeps its magnitude", {.player_x = 0x0300, .target = 0x8000, .oam = 0x0000}},
    {"distance $8000 counts as the left", {.x = 0x8000, .player_x = 0x0000, .target = 0x0100, .oam = 0}},
    {"the second character under control, to the right", {.player_x = 0x0600, .player = 4}},
};

class PursuitTest : public MotionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PursuitTest, SteeringMatchesTheStatedEffects) {
  const Scene s = GetParam().scene;
  // The actor's words and DP $76, where the steering keeps the magnitude.
  const MachineOutcome o = run_checked(kSteer, [s] { apply(s); }, actor_words(kSlot, {qel_test::dp_cells(0x76)}));

  Actor want = actor_of(s);
  std::vector<Call> want_calls{to(kPlayerSlot)};
  const uint16_t mag = minus(s.target) ? neg16(s.target) : s.target;
  const uint16_t d = static_cast<uint16_t>(s.player_x - s.x);
  if (minus(d)) {
    if (!minus(static_cast<uint16_t>(neg16(d) - 56))) want.target = neg16(mag);
  } else if (!minus(static_cast<uint16_t>(d - 56))) {
    want.target = mag;
  }
  face_and_count(want, want_calls);
  EXPECT_EQ(got(o, kSlot), want);
  EXPECT_EQ(calls(o), want_calls);
  EXPECT_EQ(word(o, 0x0076), mag);
}

TEST_P(PursuitTest, FacingAndCountdownAloneMatchTheStatedEffects) {
  const Scene s = GetParam().scene;
  const MachineOutcome o = run_checked(kFaceAndCount, [s] { apply(s); }, actor_words(kSlot));
  Actor want = actor_of(s);
  std::vector<Call> want_calls;
  face_and_count(want, want_calls);
  EXPECT_EQ(got(o, kSlot), want);
  EXPECT_EQ(calls(o), want_calls);
  EXPECT_EQ(word(o, 0x0076), 0xBEEF) << "only the steering uses the scratch word";
}

INSTANTIATE_TEST_SUITE_P(Cases, PursuitTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return "case" + std::to_string(p.index); });

// After a halt the count is 96: 96 more calls count it down to 0 and the
// 97th halts again.
TEST_F(MotionTest, PursuitHaltsAgainAfterNinetySevenCalls) {
  Scene s{.target = 0x0100, .oam = 0, .count = 0x0060};
  for (uint16_t calls_made = 1; calls_made <= 97; ++calls_made) {
    const MachineOutcome o = run(kFaceAndCount, [s] { apply(s); });
    const bool halted = !calls(o).empty();
    ASSERT_EQ(halted, calls_made == 97) << calls_made;
    s.count = got(o, kSlot).w14c5;
  }
  EXPECT_EQ(s.count, 0x0060);
}

TEST_F(MotionTest, PauseAndSpeedClearsMatchTheStatedEffects) {
  const Scene s{};
  {
    const MachineOutcome o = run_checked(kPause, [s] { apply(s); }, actor_words(kSlot));
    Actor want = actor_of(s);
    want.state = 3;
    want.xspeed = 0;
    want.w14c5 = 0x0045;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), (std::vector<Call>{anim(0x0137)}));
  }
  {
    const MachineOutcome o = run_checked(kClearTarget, [s] { apply(s); }, actor_words(kSlot));
    Actor want = actor_of(s);
    want.target = 0;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_TRUE(calls(o).empty());
  }
  {
    const MachineOutcome o = run_checked(kClearSpeed, [s] { apply(s); }, actor_words(kSlot));
    Actor want = actor_of(s);
    want.xspeed = 0;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_TRUE(calls(o).empty());
  }
}

TEST_F(MotionTest, PursuitCallbacksGiveTheSameEndWhenCutByTheDeadline) {
  for (const Scene& s : {Scene{}, Scene{.count = 0}}) {
    expect_cuts(kSteer, [s] { apply(s); });
    expect_cuts(kFaceAndCount, [s] { apply(s); });
  }
  for (const uint32_t entry : {kPause, kClearTarget, kClearSpeed}) expect_cuts(entry, [] { apply({}); });
}

}  // namespace
