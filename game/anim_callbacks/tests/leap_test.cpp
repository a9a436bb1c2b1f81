// The hopping enemy's callbacks: the leap countdown (a count that stays at
// 0 or above does nothing; run out, the enemy faces the player and leaps
// only inside the screen band 16 <= screen X < 240, with Y speed $0300, a
// small drift against the facing and the target speed $145D with the
// facing sign, the count reloaded with $00C0 and animation $0138) and the
// landing (state 0, $109D bits 0-1 set, target speed with the facing sign,
// animation $0139). Each run is the body against the interpreter; the
// effects are checked against a model of the stated steps.
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"

namespace {

using namespace enemy_motion_fixture;

constexpr uint32_t kCountdown = 0xBED589, kLanding = 0xBED614;
constexpr uint16_t kPlayer = 4;

struct Scene {
  uint16_t count = 0, x = 0x0300, camera = 0x0280, player_x = 0x0400, oam = 0x4A20, speed = 0x0140;
};

Actor enemy_of(const Scene& s) {
  Actor a;
  a.type = 0x2F;
  a.x = s.x;
  a.oam = s.oam;
  a.w145d = s.speed;
  a.w14c5 = s.count;
  a.xspeed = 0x1111;
  a.yspeed = 0x2222;
  a.target = 0x3333;
  a.state = 5;
  a.w109d = 0x8004;
  return a;
}

void apply(const Scene& s) {
  put(enemy_of(s), kSlot);
  put_player(kPlayer, s.player_x);
  set16(wram::Camera_X, s.camera);
}

using Case = NamedScene<Scene>;

const Case kCases[] = {
    {"count 5 only counts", {.count = 5}},
    {"count 1 becomes 0 and waits", {.count = 1}},
    {"count 0 leaps on this call, toward the player on the right", {}},
    {"count $8000 becomes $7FFF and waits", {.count = 0x8000}},
    {"a run-out count leaps", {.count = 0xFFF0}},
    {"player on the left: leap to the left", {.player_x = 0x0200, .oam = 0x0A20}},
    {"player at the same X faces right", {.player_x = 0x0300}},
    {"screen X 16 leaps", {.x = 0x0290}},
    {"screen X 15 does not", {.x = 0x028F}},
    {"screen X 239 leaps", {.x = 0x036F}},
    {"screen X 240 does not", {.x = 0x0370}},
    {"left of the camera does not", {.x = 0x0270, .player_x = 0x0100}},
    {"negative speed reverses both target speeds", {.speed = 0xFF00}},
    {"negative speed facing left", {.player_x = 0x0100, .speed = 0xFF00}},
    {"distance over 32767 wraps the facing", {.x = 0x0290, .camera = 0x0280, .player_x = 0x8300}},
    {"vertical flip and tile bits kept", {.oam = 0xFFFF}},
};

class LeapTest : public MotionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LeapTest, CountdownMatchesTheStatedEffects) {
  const Scene s = GetParam().scene;
  const MachineOutcome o = run_checked(kCountdown, [s] { apply(s); }, actor_words(kSlot));

  Actor want = enemy_of(s);
  std::vector<Call> want_calls;
  want.w14c5 = static_cast<uint16_t>(s.count - 1);
  if (minus(want.w14c5)) {
    want_calls.push_back(to(kPlayerSlot));
    const uint16_t d = static_cast<uint16_t>(s.player_x - s.x);
    want.oam = static_cast<uint16_t>((s.oam & ~0x4000) | ((d & 0x8000) >> 1));
    const uint16_t screen = static_cast<uint16_t>(s.x - s.camera);
    if (!minus(screen) && screen < 240 && screen >= 16) {
      const bool left = (want.oam & 0x4000) != 0;
      want.target = left ? neg16(s.speed) : s.speed;
      want.yspeed = 0x0300;
      want.xspeed = left ? 0x0080 : 0xFF80;
      want.w14c5 = 0x00C0;
      want_calls.push_back(anim(0x0138));
    }
  }
  EXPECT_EQ(got(o, kSlot), want);
  EXPECT_EQ(calls(o), want_calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeapTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return "case" + std::to_string(p.index); });

// A count run out outside the band keeps trying on every call, turning each
// time, and leaps at the first call that finds the enemy inside; after it,
// $00C0 more calls pass without a leap and the next one leaps.
TEST_F(MotionTest, LeapCountdownRetriesOutsideTheBandAndReloads) {
  const Scene outside{.count = 0xFFFE, .x = 0x0270, .player_x = 0x0100};
  const MachineOutcome o1 = run(kCountdown, [outside] { apply(outside); });
  EXPECT_EQ(got(o1, kSlot).w14c5, 0xFFFD);
  EXPECT_EQ(calls(o1), (std::vector<Call>{to(kPlayerSlot)}));
  const Scene inside{.count = 0xFFFD, .x = 0x02A0, .player_x = 0x0100};
  const MachineOutcome o2 = run(kCountdown, [inside] { apply(inside); });
  EXPECT_EQ(got(o2, kSlot).w14c5, 0x00C0);
  EXPECT_EQ(calls(o2).back(), anim(0x0138));
  // From the reload, $00C0 calls count down to 0 without leaping.
  const Scene last_wait{.count = 0x0001};
  EXPECT_TRUE(calls(run(kCountdown, [last_wait] { apply(last_wait); })).empty());
}

TEST_F(MotionTest, LandingSetsGroundStateAndWalkingSpeed) {
  struct Row {
    uint16_t oam, speed, bits, want_target, want_bits;
  };
  const Row rows[] = {
      {0x0000, 0x0140, 0x0000, 0x0140, 0x0003}, {0x4000, 0x0140, 0x0001, 0xFEC0, 0x0003},
      {0x4000, 0xFF00, 0xFFFC, 0x0100, 0xFFFF}, {0xBFFF, 0xFF00, 0x8002, 0xFF00, 0x8003},
      {0xFFFF, 0x0000, 0x1230, 0x0000, 0x1233},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.oam << " " << r.speed);
    const Scene s{.oam = r.oam, .speed = r.speed};
    const MachineOutcome o = run_checked(
        kLanding,
        [s, r] {
          apply(s);
          set16(wram::Sprite_Var109D + kSlot, r.bits);
        },
        actor_words(kSlot));
    Actor want = enemy_of(s);
    want.state = 0;
    want.w109d = r.want_bits;
    want.target = r.want_target;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), (std::vector<Call>{anim(0x0139)}));
  }
}

TEST_F(MotionTest, LeapCallbacksGiveTheSameEndWhenCutByTheDeadline) {
  for (const Scene& s : {Scene{}, Scene{.count = 3}, Scene{.x = 0x0270, .player_x = 0x0100}}) {
    expect_cuts(kCountdown, [s] { apply(s); });
  }
  expect_cuts(kLanding, [] { apply({.oam = 0x4000}); });
}

}  // namespace
