// The leaping boss's callbacks: aimed leaps (two spawns in the high range
// and effect $5F, X speed about 5.25 times the distance, state 6, one leap
// spent, Y speed $0A80), the last jump of a run (walking speed by the
// facing, Y speed from half its magnitude over the base), the walking speed
// subroutine, the landing blow (state 4, effect 3, one spawn), the repeat
// count that ends in the camera lock, the turn toward the player with the
// walk speed-up and the next run, the wait for ground contact, and the
// sub-state switch. Each run is the body against the interpreter; the
// effects are checked against a model of the stated steps and the stated
// example values.
#include "game/anim_callbacks/tests/enemy_motion_fixture.h"

namespace {

using namespace enemy_motion_fixture;

constexpr uint32_t kSpawnPair = 0xBEE636, kLeap = 0xBEE667, kWalkSpeed = 0xBEE6C4, kBlow = 0xBEE761,
                   kRepeat = 0xBEE776, kWalk = 0xBEE7F7, kTurnFaster = 0xBEE801, kLandingWait = 0xBEE8FB,
                   kSubState = 0xBEE93B;
constexpr uint16_t kPlayer = 2;

struct Scene {
  uint16_t x = 0x0400, player_x = 0x0464, oam = 0x3A00, leaps = 2, walk = 0x0180, xspeed = 0x0111;
  uint16_t base = 0x0300, repeats = 3, contact = 0, step = 0x0040, run_len = 3, run_step = 1;
};

Actor boss_of(const Scene& s) {
  Actor a;
  a.type = 0x70;
  a.x = s.x;
  a.oam = s.oam;
  a.w1491 = s.leaps;
  a.w145d = s.walk;
  a.xspeed = s.xspeed;
  a.target = 0x0222;
  a.yspeed = 0x0333;
  a.w14c5 = s.base;
  a.w14f9 = s.repeats;
  a.contact = s.contact;
  a.w0ded = s.step;
  a.w0fc1 = s.run_len;
  a.w0ff5 = s.run_step;
  a.w0ebd = 0x0055;
  a.overlap = 0x0081;
  a.state = 2;
  a.w152d = 1;
  return a;
}

void apply(const Scene& s) {
  put(boss_of(s), kSlot);
  put_player(kPlayer, s.player_x);
}

uint16_t magnitude(uint16_t v) { return minus(v) ? neg16(v) : v; }

// The walking speed subroutine, from the stated steps.
void walk_speed(Actor& a) {
  if (a.w145d == 0) return;
  const uint16_t m = magnitude(a.w145d);
  a.xspeed = a.target = (a.oam & 0x4000) ? neg16(m) : m;
}

// The aimed speed: 5d + (d >> 2, arithmetic) + bit 14
// of d + bit 1 of d, modulo $10000.
uint16_t aimed_speed(uint16_t d) {
  const int32_t sd = static_cast<int16_t>(d);
  return static_cast<uint16_t>(5 * sd + (sd >> 2) + (d >> 14 & 1) + (d >> 1 & 1));
}

TEST(LeapingBossModel, AimedSpeedMatchesTheStatedExamples) {
  EXPECT_EQ(aimed_speed(0x0064), 0x020D);
  EXPECT_EQ(aimed_speed(0xFF9C), 0xFDF4);
}

using Case = NamedScene<Scene>;

const Case kLeapCases[] = {
    {"player 100 to the right", {}},
    {"player 100 to the left", {.player_x = 0x039C}},
    {"player at the same X", {.player_x = 0x0400}},
    {"distance with bits 14 and 1 set", {.x = 0x0000, .player_x = 0x4006}},
    {"far left, wrapping", {.x = 0x9000, .player_x = 0x0003}},
    {"one leap left makes the last aimed leap", {.leaps = 1}},
    {"a negative count is still aimed", {.leaps = 0xFFFF}},
    {"last jump facing right", {.leaps = 0}},
    {"last jump facing left", {.oam = 0x7A00, .leaps = 0}},
    {"last jump with a negative walking speed", {.oam = 0x3A00, .leaps = 0, .walk = 0xFE80}},
    {"last jump with walking speed 0 keeps the X speeds", {.leaps = 0, .walk = 0, .xspeed = 0xFD00}},
    {"last jump from X speed $8000", {.leaps = 0, .walk = 0, .xspeed = 0x8000}},
};

class BossLeapTest : public MotionTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BossLeapTest, LeapMatchesTheStatedEffects) {
  const Scene s = GetParam().scene;
  // The boss's words and DP $4C, which holds the distance.
  const MachineOutcome o = run_checked(kLeap, [s] { apply(s); }, actor_words(kSlot, {qel_test::dp_cells(0x4C)}));

  Actor want = boss_of(s);
  std::vector<Call> want_calls;
  want.state = 6;
  if (s.leaps != 0) {
    want_calls = {to(kSpawnHigh, 0xF8E5), to(kSpawnHigh, 0xF8F9), to(kSound, 0x005F), to(kPlayerSlot)};
    const uint16_t d = static_cast<uint16_t>(s.player_x - s.x);
    want.xspeed = want.target = aimed_speed(d);
    want.w1491 = static_cast<uint16_t>(s.leaps - 1);
    want.yspeed = 0x0A80;
    EXPECT_EQ(word(o, 0x004C), d);
  } else {
    walk_speed(want);
    want.yspeed = static_cast<uint16_t>((magnitude(want.xspeed) >> 1) + s.base);
  }
  EXPECT_EQ(got(o, kSlot), want);
  EXPECT_EQ(calls(o), want_calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, BossLeapTest, ::testing::ValuesIn(kLeapCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return "case" + std::to_string(p.index); });

TEST_F(MotionTest, BossWalkingSpeedFollowsTheFacing) {
  struct Row {
    uint16_t walk, oam, want;
  };
  // The stated examples: -$0180 facing right gives $0180, facing left -$0180.
  const Row rows[] = {{0xFE80, 0x0000, 0x0180}, {0xFE80, 0x4000, 0xFE80}, {0x0180, 0x4000, 0xFE80},
                      {0x0180, 0xBFFF, 0x0180}, {0x0000, 0x4000, 0x0111}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.walk << " " << r.oam);
    for (const uint32_t entry : {kWalkSpeed, kWalk}) {
      const Scene s{.oam = r.oam, .walk = r.walk};
      const MachineOutcome o =
          run_checked(entry, [s] { apply(s); }, actor_words(kSlot), entry == kWalkSpeed ? kCallKindJsr : kCallKindJsl);
      Actor want = boss_of(s);
      want.xspeed = r.want;
      want.target = r.walk == 0 ? 0x0222 : r.want;
      EXPECT_EQ(got(o, kSlot), want);
      EXPECT_EQ(calls(o), entry == kWalk ? std::vector<Call>{anim(0x0194)} : std::vector<Call>{});
    }
  }
}

TEST_F(MotionTest, BossTurnsTowardThePlayerAndWalksFaster) {
  const Case cases[] = {
      {"player to the right", {}},
      {"player to the left", {.player_x = 0x0300}},
      {"same X faces left", {.player_x = 0x0400}},
      {"boss one pixel left of the player faces right", {.player_x = 0x0401}},
      {"boss one pixel right of the player faces left", {.player_x = 0x03FF}},
      {"unsigned compare: boss at $8000, player at $0010", {.x = 0x8000, .player_x = 0x0010}},
      {"negative walking speed, facing bits kept", {.oam = 0xFFFF, .walk = 0xFF00}},
      {"walking speed 0 with no step", {.walk = 0, .step = 0}},
      {"negative step", {.walk = 0x0100, .step = 0xFE00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = c.scene;
    const MachineOutcome o = run_checked(kTurnFaster, [s] { apply(s); }, actor_words(kSlot));
    Actor want = boss_of(s);
    want.w145d = static_cast<uint16_t>(magnitude(s.walk) + s.step);
    want.oam = static_cast<uint16_t>((s.oam & ~0x4000) | (s.x >= s.player_x ? 0x4000 : 0));
    want.xspeed = want.target = (want.oam & 0x4000) ? neg16(want.w145d) : want.w145d;
    want.w0ebd = 0;
    want.w1491 = s.run_len;
    want.w0fc1 = static_cast<uint16_t>(s.run_len + s.run_step);
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), (std::vector<Call>{to(kPlayerSlot), anim(0x0194)}));
  }
}

TEST_F(MotionTest, BossSpawnsBlowRepeatsSubStateAndLandingWait) {
  const Scene s{};
  {
    const MachineOutcome o = run_checked(kSpawnPair, [s] { apply(s); }, actor_words(kSlot));
    EXPECT_EQ(got(o, kSlot), boss_of(s));
    EXPECT_EQ(calls(o), (std::vector<Call>{to(kSpawnHigh, 0xF8E5), to(kSpawnHigh, 0xF8F9), to(kSound, 0x005F)}));
  }
  {
    const MachineOutcome o = run_checked(kBlow, [s] { apply(s); }, actor_words(kSlot));
    Actor want = boss_of(s);
    want.state = 4;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), (std::vector<Call>{to(kSound, 0x0003), to(kSpawnLow, 0xF8C9)}));
  }
  for (const uint16_t repeats : {uint16_t{3}, uint16_t{1}, uint16_t{0}}) {
    SCOPED_TRACE(repeats);
    const Scene r{.repeats = repeats};
    const MachineOutcome o = run_checked(kRepeat, [r] { apply(r); }, actor_words(kSlot));
    Actor want = boss_of(r);
    want.w14f9 = static_cast<uint16_t>(repeats - 1);
    std::vector<Call> want_calls{anim(0x0196)};
    if (want.w14f9 == 0) {
      want.overlap = 0;
      want.w0ebd = 0;
      want_calls = {to(kCameraLock)};
    }
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), want_calls);
  }
  {
    const MachineOutcome o = run_checked(kSubState, [s] { apply(s); }, actor_words(kSlot));
    Actor want = boss_of(s);
    want.w152d = 4;
    EXPECT_EQ(got(o, kSlot), want);
    EXPECT_EQ(calls(o), (std::vector<Call>{anim(0x0199)}));
  }
  // In the air (bit 0 clear, other bits set) the script waits and nothing
  // changes; on the ground the jump speed, effect $58, and the script goes
  // on from the position after the command, with X the boss's slot.
  for (const uint16_t contact : {uint16_t{0x0000}, uint16_t{0xFFFE}, uint16_t{0x0001}, uint16_t{0x8003}}) {
    SCOPED_TRACE(contact);
    const Scene c{.contact = contact};
    const MachineOutcome o = run_checked(kLandingWait, [c] { apply(c); }, actor_words(kSlot));
    Actor want = boss_of(c);
    if (contact & 1) {
      want.yspeed = 0x0200;
      EXPECT_EQ(calls(o), (std::vector<Call>{to(kSound, 0x0058), to(kScriptGoOn)}));
      EXPECT_EQ(logged_y(o, 1), kScriptPos);
      EXPECT_EQ(logged_x(o, 1), kSlot);
    } else {
      EXPECT_EQ(calls(o), (std::vector<Call>{to(kScriptWait)}));
      EXPECT_EQ(logged_y(o, 0), kScriptPos);
      EXPECT_EQ(logged_x(o, 0), kSlot);
    }
    EXPECT_EQ(got(o, kSlot), want);
  }
}

TEST_F(MotionTest, BossCallbacksGiveTheSameEndWhenCutByTheDeadline) {
  for (const Scene& s : {Scene{}, Scene{.leaps = 0}, Scene{.repeats = 1}, Scene{.contact = 1}}) {
    for (const uint32_t entry : {kSpawnPair, kLeap, kBlow, kRepeat, kWalk, kTurnFaster, kLandingWait, kSubState}) {
      SCOPED_TRACE(testing::Message() << std::hex << entry);
      expect_cuts(entry, [s] { apply(s); });
    }
  }
  expect_cuts(kWalkSpeed, [] { apply({.oam = 0x4000}); }, kCallKindJsr);
}

// As the target of the script's jump command: in the air the script waits
// at the command with the timer at 0 on every advance; once the boss stands
// on the ground the jump speed is set, effect $58 plays and the frame after
// the command shows in the same call.
TEST(BossScripts, LandingWaitHoldsTheScriptUntilGroundContact) {
  for (const bool grounded : {false, true}) {
    SCOPED_TRACE(grounded);
    qel_test::reset_runtime();
    ScriptMachines m;
    anim_test::Script a(0xF100);
    a.frame(1, 0x0021);
    const uint16_t command = a.here();
    a.op(anim_test::kCode).w(static_cast<uint16_t>(kLandingWait)).frame(2, 0x0022).frame(2, 0x0023);
    m.put(a);
    m.animation(0x0195, a.start());
    const MachineOutcome o = m.drive(0x0195, 3, [grounded] { apply({.contact = grounded ? uint16_t{1} : uint16_t{0}}); });
    EXPECT_EQ(shown(o, 0).pose, 0x0021);
    if (grounded) {
      EXPECT_EQ(shown(o, 1), (Shown{0x0022, 0x0200, static_cast<uint16_t>(command + 6)}));
      EXPECT_EQ(got(o, kSlot).yspeed, 0x0200);
      EXPECT_EQ(word(o, anim_test::kSoundCount), 2);
      EXPECT_EQ(word(o, anim_test::kSoundLog), 0x0258);
    } else {
      for (unsigned n = 1; n <= 3; ++n) EXPECT_EQ(shown(o, n), (Shown{0x0021, 0x0000, command}));
      EXPECT_EQ(got(o, kSlot).yspeed, 0x0333);
      EXPECT_EQ(word(o, anim_test::kSoundCount), 0);
    }
  }
}

}  // namespace
