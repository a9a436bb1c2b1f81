// The Octorak: the body runs the touch test, then its state table (game
// data, placed here) leads to the waiting, route and route-ended handlers.
// The wake-up test compares the player's X or Y with one or two thresholds;
// on the route the actor moves by its speeds, calls the point-list path
// follower (a stub here), sets its animation speed from the path speed and
// leaves the state when the path pointer reads 0. Bodies against the
// interpreter, whole and cut by frame deadlines, and the stated effects
// worked out here.
#include "game/lives_and_assorted/lives_and_assorted_octorak.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_octorak.image.h"
#include "game/lives_and_assorted/tests/water_enemies_fixture.h"

namespace {

using namespace water_enemies;

const qel_test::RoutineRow kRows[] = {
#include "game/lives_and_assorted/lives_and_assorted_octorak.routine_rows.inc"
};

constexpr uint32_t kBody = 0xB6AA1E, kWaiting = 0xB6AA34, kRoute = 0xB6AA4F, kEnded = 0xB6AA7C, kWakeTest = 0xB6AA85;
constexpr uint16_t kOcto = 0x0E;

struct Wake {
  uint16_t thr1, flags1, thr2, flags2;
};

bool wakes(const Wake& w, uint16_t px, uint16_t py) {
  const auto test = [&](uint16_t thr, uint16_t flags) { return ((flags & 0x8000 ? py : px) >= thr) != bool(flags & 1); };
  if (!test(w.thr1, w.flags1)) return false;
  return w.thr2 == 0 || test(w.thr2, w.flags2);
}

class OctorakTest : public Rig {
 protected:
  void SetUp() override {
    load(qel_listing::lives_and_assorted_octorak, kRows);
    h.place("org $B6:AA2E\n dw $AA34, $AA4F, $AA7C\n");
  }
  void octorak(uint16_t state, const Wake& w) {
    actor(kOcto, 0x57, 0x0600, 0x0180);
    m.set_field(wram::Sprite_State, kOcto, state);
    m.set_field(wram::Sprite_Var13E9, kOcto, w.thr1);
    m.set_field(wram::Sprite_Var145D, kOcto, w.flags1);
    m.set_field(wram::Sprite_Var1491, kOcto, w.thr2);
    m.set_field(wram::Sprite_Var14C5, kOcto, w.flags2);
    m.set_field(wram::Sprite_Var1375, kOcto, 0x9000);
  }
  void player(uint16_t x, uint16_t y, uint16_t which = 0) {
    m.set(wram::Game_CurrentPlayer, which);
    const uint16_t slot = which == 1 || which == 2 ? static_cast<uint16_t>(2 * which) : 2;
    actor(slot, 1, x, y);
  }
};

TEST_F(OctorakTest, WakeUpTestComparesThePlayersCoordinateWithItsThresholds) {
  struct Case {
    Wake w;
    uint16_t px, py;
  };
  const Case cases[] = {
      {{0x0500, 0x0000, 0, 0}, 0x0500, 0x0000},       {{0x0500, 0x0000, 0, 0}, 0x04FF, 0x9000},
      {{0x0500, 0x0001, 0, 0}, 0x04FF, 0x0000},       {{0x0500, 0x0001, 0, 0}, 0x0500, 0x0000},
      {{0x0100, 0x8000, 0, 0}, 0x0000, 0x0100},       {{0x0100, 0x8000, 0, 0}, 0xFFFF, 0x00FF},
      {{0x0100, 0x8001, 0, 0}, 0xFFFF, 0x00FF},       {{0x0500, 0x0000, 0, 0xFFFF}, 0x0600, 0x0000},
      {{0x0500, 0x0000, 0x0200, 0x8000}, 0x0600, 0x0200}, {{0x0500, 0x0000, 0x0200, 0x8000}, 0x0600, 0x01FF},
      {{0x0500, 0x0000, 0x0200, 0x8001}, 0x0600, 0x01FF}, {{0x0500, 0x0000, 0x0700, 0x0001}, 0x0600, 0x0000},
      {{0x0500, 0x0000, 0x0600, 0x0001}, 0x0600, 0x0000}, {{0x0500, 0x0001, 0x0200, 0x0000}, 0x0600, 0x0000},
      {{0x8000, 0x0000, 0, 0}, 0x7FFF, 0x0000},       {{0x8000, 0x0000, 0, 0}, 0x8000, 0x0000},
      {{0x0000, 0x0000, 0, 0}, 0x0000, 0x0000},       {{0x0000, 0x0001, 0, 0}, 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    for (const uint16_t which : {0, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << "thr " << c.w.thr1 << "/" << c.w.flags1 << " " << c.w.thr2 << "/"
                                      << c.w.flags2 << " player " << c.px << "," << c.py << " which " << which);
      fresh();
      octorak(0, c.w);
      player(0x1234, 0x4321, static_cast<uint16_t>(which == 0 ? 2 : 0));  // the other player stands elsewhere
      player(c.px, c.py, which);
      prepare(kOcto, {.x = kOcto});
      const MachineOutcome o = qel_test::run_both(h, kWakeTest, {.call_kind = kCallKindJsr});
      EXPECT_EQ(o.flag_c, wakes(c.w, c.px, c.py) ? 1 : 0);
      EXPECT_EQ(o.x, kOcto);
      // From the pattern: the test changes nothing; its answer is the carry.
      fresh(true);
      octorak(0, c.w);
      player(0x1234, 0x4321, static_cast<uint16_t>(which == 0 ? 2 : 0));
      player(c.px, c.py, which);
      prepare(kOcto, {.x = kOcto});
      const MachineOutcome p = qel_test::expect_declared_changes(h, kWakeTest, {}, {.call_kind = kCallKindJsr});
      EXPECT_EQ(p.flag_c, o.flag_c);
    }
  }
}

// Done when: the Octorak wakes by the player's position and follows its
// route (natively, through the body's state table).
TEST_F(OctorakTest, WakesWhenThePlayerCrossesItsLineThenTravelsItsRouteAndStays) {
  octorak(0, {0x0500, 0x0000, 0, 0});
  m.set_field(wram::Sprite_XSpeed, kOcto, 0x0200);
  m.set_field(wram::Sprite_YSpeed, kOcto, 0xFF00);
  m.set(kPathSpeed, 0x0300);
  m.set(kTouching, 1);
  // Waiting while the player is short of the line.
  for (const uint16_t px : {0x0300, 0x04FF}) {
    player(px, 0x0100);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    call(kBody, kOcto);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTouch, kTagAnimAdvance, kTagPlayer, kTagKeepAlive}));
    EXPECT_EQ(m.f(wram::Sprite_State, kOcto), 0);
    EXPECT_EQ(m.f(wram::Sprite_Var13E9, kOcto), 0x0500);
    EXPECT_EQ(m.f(wram::Sprite_XPos, kOcto), 0x0600);
    EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), 1);  // it hurts while waiting
  }
  // The player reaches the line: it wakes.
  player(0x0500, 0x0100);
  call(kBody, kOcto);
  std::vector<LoggedCall> log = m.log();
  ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagTouch, kTagAnimAdvance, kTagPlayer, kTagAnimStart, kTagKeepAlive}));
  EXPECT_EQ(log[3].a, 0x0177);
  EXPECT_EQ(m.f(wram::Sprite_State, kOcto), 1);
  EXPECT_EQ(m.f(wram::Sprite_Var13E9, kOcto), 0);
  // On the route: it moves by its speeds before the follower, which it
  // calls once a frame with X = its slot; never removed while travelling.
  m.set(kOutside, 1);
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    call(kBody, kOcto);
    log = m.log();
    ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagTouch, kTagAnimAdvance, kTagFollower}));
    EXPECT_EQ(log[2].x, kOcto);
    EXPECT_EQ(m.f(wram::Sprite_XPos, kOcto), 0x0600 + 2 * frame);
    EXPECT_EQ(m.f(wram::Sprite_YPos, kOcto), 0x0180 - frame);
    EXPECT_EQ(m.f(wram::Sprite_AnimSpeed, kOcto), 0x0180);
    EXPECT_EQ(m.f(wram::Sprite_State, kOcto), 1);
    EXPECT_EQ(m.f(wram::Sprite_Type, kOcto), 0x57);
    EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), 1);
  }
  // The list ends: the follower stops it and clears the pointer.
  m.set(kPathEnds, 1);
  call(kBody, kOcto);
  log = m.log();
  ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagTouch, kTagAnimAdvance, kTagFollower, kTagAnimStart}));
  EXPECT_EQ(log[3].a, 0x0179);
  EXPECT_EQ(m.f(wram::Sprite_State, kOcto), 2);
  EXPECT_EQ(m.f(wram::Sprite_Var1375, kOcto), 0);
  // Route ended: it stays where it stopped until the keep-alive check.
  m.set(kOutside, 0);
  call(kBody, kOcto);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTouch, kTagAnimAdvance, kTagKeepAlive}));
  EXPECT_EQ(m.f(wram::Sprite_XPos, kOcto), 0x0608);
  m.set(kOutside, 1);
  call(kBody, kOcto);
  EXPECT_EQ(m.f(wram::Sprite_Type, kOcto), 0);
}

TEST_F(OctorakTest, AnimationSpeedOnTheRouteIsHalfThePathSpeedAtLeastNormal) {
  struct Case {
    uint16_t speed, anim;
  };
  const Case cases[] = {{0x0180, 0x0100}, {0x0300, 0x0180}, {0x8300, 0x0180}, {0x0000, 0x0100},
                        {0x0201, 0x0100}, {0x0202, 0x0101}, {0xFFFF, 0x3FFF}, {0x8000, 0x0100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.speed);
    fresh();
    octorak(1, {0, 0, 0, 0});
    m.set(kPathSpeed, c.speed);
    call(kRoute, kOcto, {.x = 2, .y = kOcto});
    EXPECT_EQ(m.f(wram::Sprite_AnimSpeed, kOcto), c.anim);
    EXPECT_EQ(c.anim, std::max<uint16_t>(0x0100, (c.speed & 0x7FFF) >> 1));
  }
}

TEST_F(OctorakTest, HandlersEnteredDirectly) {
  octorak(0, {0x0500, 0x0001, 0, 0});
  player(0x0100, 0x0100);
  call(kWaiting, kOcto, {.x = 0, .y = kOcto});
  EXPECT_EQ(m.f(wram::Sprite_State, kOcto), 1);
  m.set_field(wram::Sprite_State, kOcto, 2);
  call(kEnded, kOcto, {.x = 4, .y = kOcto});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnimAdvance, kTagKeepAlive}));
}

TEST_F(OctorakTest, DeadlineCutsEndAsTheWholeRun) {
  octorak(0, {0x0500, 0x8000, 0x0100, 0x0000});
  player(0x0600, 0x0600);
  std::vector<uint32_t> yields = cut(kBody, kOcto);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kWaiting), yields.end());
  octorak(1, {0, 0, 0, 0});
  m.set(kPathSpeed, 0x0300);
  m.set(kPathEnds, 1);
  yields = cut(kBody, kOcto);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kRoute), yields.end());
  octorak(2, {0, 0, 0, 0});
  cut(kBody, kOcto);
}

}  // namespace
