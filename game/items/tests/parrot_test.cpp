// The parrot buddy: the light carrier word, the follow target beside and
// above the player with its lower limit in the view, the target speeds of a
// sixteenth of the distance with their sign-tested limits, the easings and
// the move in their order, the animation speed from the larger speed, the
// idle state that changes nothing and the centring state. Every frame runs
// through the bodies and the interpreter on the same machine, which must
// agree; the effects are checked against values worked out here.
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/animation/tests/animation_fixture.h"
#include "game/items/tests/tokens_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/physics/physics_speed_ramps.bodies.h"
#include "game/physics/physics_speed_ramps.image.h"
#include "game/tests/real_physics.h"

namespace tokens_test {
namespace {

const qel_test::RoutineRow kRampRoutines[] = {
#include "game/physics/physics_speed_ramps.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

constexpr uint32_t kBody = 0xB6F581, kAnimSpeed = 0xB6F5C2;
constexpr uint16_t kParrot = 0x0C, kPlayer = 0x02;
constexpr uint16_t kLight = wram::Window_CasterSlot;

uint16_t target_speed(uint16_t d) {
  if (!(d & 0x8000)) {
    const uint16_t v = static_cast<uint16_t>(d << 4);
    return (static_cast<uint16_t>(v - 0x0800) & 0x8000) ? v : 0x0800;
  }
  const uint16_t v = static_cast<uint16_t>(-static_cast<uint16_t>(static_cast<uint16_t>(-d) << 4));
  return (static_cast<uint16_t>(v + 0x0800) & 0x8000) ? 0xF800 : v;
}
uint16_t anim_speed(uint16_t xs, uint16_t ys) {
  const uint16_t ax = (xs & 0x8000) ? static_cast<uint16_t>(-xs) : xs;
  const uint16_t ay = (ys & 0x8000) ? static_cast<uint16_t>(-ys) : ys;
  const uint16_t mx = (static_cast<uint16_t>(ay - ax) & 0x8000) ? ax : ay;
  const uint16_t a = static_cast<uint16_t>((mx >> 1) + (mx >> 2));
  return (static_cast<uint16_t>(a - 0x0160) & 0x8000) ? 0x0160 : a;
}

class ParrotTest : public TokensTest {
 protected:
  void SetUp() override {
    TokensTest::SetUp();
    table(0xB6F58B, {0xF591, 0xF5B1, 0xF5B2});
    m.set(0x056F, 1);
    m.set(wram::Camera_X, 0x0300);
    m.set(wram::Camera_Y, 0x0000);
    m.set_field(wram::Sprite_Type, kParrot, 0x000D);
    m.set_field(wram::Sprite_State, kParrot, 0);
    m.set_field(wram::Sprite_XPos, kParrot, 0x0380);
    m.set_field(wram::Sprite_YPos, kParrot, 0x0150);
    m.set_field(wram::Sprite_XPos, kPlayer, 0x0380);
    m.set_field(wram::Sprite_YPos, kPlayer, 0x0120);
  }
  MachineOutcome frame() { return run_frame(h, m, kBody, kParrot); }
  // The real easings and the real 16.16 move, with the two velocity frames
  // the boot leaves in the direct page.
  void place_real_moves() {
    qel_test::place_listings(h, {&qel_listing::physics_speed_ramps, &qel_listing::actors_velocity_b6}, kRampRoutines);
    qel_test::put_velocity_addends(m);
  }
};

TEST_F(ParrotTest, ActiveStateTargetsBesideAndAboveThePlayerWithItsLimits) {
  struct Row {
    const char* what;
    uint16_t player_x, player_y, attr, parrot_x, parrot_y;
  };
  const Row rows[] = {
      {"not mirrored: 12 to the left", 0x0380, 0x0120, 0x0000, 0x0380, 0x0150},
      {"mirrored: 12 to the right", 0x0380, 0x0120, 0x4000, 0x0380, 0x0150},
      {"100 to the right", 0x0400, 0x0120, 0x0000, 0x0400 - 12 - 100, 0x0150},
      {"128 to the right", 0x0400, 0x0120, 0x0000, 0x0400 - 12 - 128, 0x0150},
      {"129 to the left", 0x0400, 0x0120, 0x0000, 0x0400 - 12 + 129, 0x0150},
      {"$0900 to the right: the limit test passes $9000", 0x1000, 0x0120, 0x4000, 0x1000 + 12 - 0x0900, 0x0150},
      {"target S = $E0 left alone", 0x0380, 0x0200 - 0x30 - 0xE0, 0x0000, 0x0380, 0x0150},
      {"target S = $E1 raised to $E0", 0x0380, 0x0200 - 0x30 - 0xE1, 0x0000, 0x0380, 0x0150},
      {"target far below the view", 0x0380, 0x0010, 0x0000, 0x0380, 0x0150},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    start_patterned();
    m.set_field(wram::Sprite_XPos, kPlayer, r.player_x);
    m.set_field(wram::Sprite_YPos, kPlayer, r.player_y);
    m.set_field(wram::Sprite_OamAttr, kPlayer, r.attr);
    m.set_field(wram::Sprite_XPos, kParrot, r.parrot_x);
    m.set_field(wram::Sprite_YPos, kParrot, r.parrot_y);
    m.set_field(wram::Sprite_XSpeed, kParrot, 0x0123);
    m.set_field(wram::Sprite_YSpeed, kParrot, 0xFE00);
    // From the pattern only the light carrier word $DD, the two target speeds,
    // the position the move adds to and the animation speed change, beside
    // the stated direct-page scratch: "dp $76 = follow target X, dp $78 =
    // follow target Y (dp $76 is reused as scratch by the animation-speed
    // step), dp $4C = scratch of the animation-speed step".
    qel_test::expect_declared_changes(
        h, frame(),
        {.results = {qel_test::wram_cells(kLight), qel_test::field_cells(wram::Sprite_TargetXSpeed, kParrot),
                     qel_test::field_cells(wram::Sprite_Var0F8D, kParrot), qel_test::field_cells(wram::Sprite_XPos, kParrot),
                     qel_test::field_cells(wram::Sprite_YPos, kParrot), qel_test::field_cells(wram::Sprite_AnimSpeed, kParrot)},
         .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x78), qel_test::dp_cells(0x4C)}});
    const uint16_t tx = static_cast<uint16_t>(r.player_x + ((r.attr & 0x4000) ? 12 : -12));
    uint16_t ty = static_cast<uint16_t>(r.player_y + 0x30);
    const uint16_t s = static_cast<uint16_t>(0x0200 - ty - 0x0000);
    const uint16_t k = static_cast<uint16_t>(0xE0 - s);
    if (k & 0x8000) ty = static_cast<uint16_t>(ty - k);
    EXPECT_EQ(m(0x0078), ty);
    EXPECT_EQ(m(kLight), kParrot);
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kParrot), target_speed(static_cast<uint16_t>(tx - r.parrot_x)));
    EXPECT_EQ(m.field(wram::Sprite_Var0F8D, kParrot), target_speed(static_cast<uint16_t>(ty - r.parrot_y)));
    // Each easing gets A = 0 (the first's A is no result, so the second is
    // loaded again); the move takes no A: it sees what the Y easing left.
    EXPECT_EQ(m.log(), (std::vector<Call>{{kTagEaseX, 0, kParrot},
                                         {kTagEaseY, 0, kParrot},
                                         {kTagVelocity, qel_test::kSpoiledA, kParrot},
                                         {kTagAnim, anim_speed(0x0123, 0xFE00), kParrot}}));
    EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kParrot), anim_speed(0x0123, 0xFE00));
  }
  // The stated figures.
  EXPECT_EQ(target_speed(100), 0x0640);
  EXPECT_EQ(target_speed(128), 0x0800);
  EXPECT_EQ(target_speed(static_cast<uint16_t>(-129)), 0xF800);
  EXPECT_EQ(target_speed(0x0900), 0x9000);
}

TEST_F(ParrotTest, AnimationRunsAtThreeQuartersOfTheLargerSpeedAtLeast160) {
  struct Row {
    uint16_t xs, ys, a;
  };
  const Row rows[] = {{0x0000, 0x0000, 0x0160}, {0x0400, 0x0400, 0x0300}, {0xFC00, 0x0100, 0x0300},
                      {0x0100, 0xF800, 0x0600}, {0x01D5, 0x0000, 0x0160}, {0x0000, 0x01D6, 0x0160},
                      {0x0300, 0x0200, 0x0240}, {0x8000, 0x0000, 0x6000}};
  for (const Row& r : rows) {
    m.fill_with_pattern();
    m.set_field(wram::Sprite_XSpeed, kParrot, r.xs);
    m.set_field(wram::Sprite_YSpeed, kParrot, r.ys);
    prepare(h, m, kParrot);
    const MachineOutcome o = qel_test::run_both(h, kAnimSpeed);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_AnimSpeed + kParrot), r.a) << std::hex << r.xs << " " << r.ys;
    EXPECT_EQ(anim_speed(r.xs, r.ys), r.a);
    // From the pattern only the slot's `Sprite_AnimSpeed` changes, beside
    // the step's scratch: "dp $76 is reused as scratch by the
    // animation-speed step, dp $4C = scratch of the animation-speed step".
    qel_test::expect_declared_changes(h, o,
                                      {.results = {qel_test::field_cells(wram::Sprite_AnimSpeed, kParrot)},
                                       .scratch = {qel_test::dp_cells(0x76), qel_test::dp_cells(0x4C)}});
  }
}

// Done when: the parrot buddy follows the player and carries the level's
// light.
TEST_F(ParrotTest, ParrotBuddyFollowsThePlayerAndCarriesTheLevelsLight) {
  place_real_moves();
  m.set_field(wram::Sprite_XPos, kParrot, 0x0300);
  m.set_field(wram::Sprite_YPos, kParrot, 0x0100);
  m.set_field(wram::Sprite_OamAttr, kPlayer, 0x4000);
  m.set(kLight, 0);
  for (int i = 0; i < 120; ++i) {
    frame();
    EXPECT_EQ(m(kLight), kParrot);
    if (HasFailure()) return;
  }
  // It has come to the point 12 to the right of the player and 48 above.
  EXPECT_NEAR(static_cast<int16_t>(m.field(wram::Sprite_XPos, kParrot)), 0x0380 + 12, 1);
  EXPECT_NEAR(static_cast<int16_t>(m.field(wram::Sprite_YPos, kParrot)), 0x0120 + 0x30, 1);
  // The player walks on: it follows.
  m.set_field(wram::Sprite_XPos, kPlayer, 0x0480);
  m.set_field(wram::Sprite_OamAttr, kPlayer, 0x0000);
  for (int i = 0; i < 120; ++i) frame();
  EXPECT_NEAR(static_cast<int16_t>(m.field(wram::Sprite_XPos, kParrot)), 0x0480 - 12, 1);
}

// The frame with every callee real: the slot of the character under
// control from the game's own routine (the second player's, slot 4), the
// easings, the move and the animation engine. The target is taken beside
// and above that character, and the engine's timer runs down by the
// animation speed written this frame from the speeds the frame leaves (the
// speed step comes before the animation step).
TEST_F(ParrotTest, FollowsTheSecondPlayerAndStepsItsAnimationAtTheNewSpeed) {
  place_real_slot_and_mark(h);
  place_real_moves();
  anim_test::place_engine(h);
  qel_test::add_routines(h, anim_test::kAllRoutines);
  constexpr uint16_t kSecond = 0x04;
  m.set(0x056F, 2);
  m.set_field(wram::Sprite_XPos, kSecond, 0x0420);
  m.set_field(wram::Sprite_YPos, kSecond, 0x0110);
  m.set_field(wram::Sprite_OamAttr, kSecond, 0x4000);
  m.set_field(wram::Sprite_XSpeed, kParrot, 0x0300);
  m.set_field(wram::Sprite_YSpeed, kParrot, 0xFD00);
  m.set_field(wram::Sprite_AnimSpeed, kParrot, 0x0100);
  m.set_field(wram::Sprite_AnimTimer, kParrot, 0x7000);
  frame();
  EXPECT_EQ(m(0x0078), 0x0110 + 0x30);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kParrot), target_speed(0x0420 + 12 - 0x0380));
  EXPECT_EQ(m.field(wram::Sprite_Var0F8D, kParrot), target_speed(0x0110 + 0x30 - 0x0150));
  const uint16_t speed = anim_speed(m.field(wram::Sprite_XSpeed, kParrot), m.field(wram::Sprite_YSpeed, kParrot));
  EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kParrot), speed);
  EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kParrot), 0x7000 - speed);
  EXPECT_EQ(m(kLight), kParrot);
  EXPECT_TRUE(m.log().empty());
}

TEST_F(ParrotTest, IdleChangesNothingAndCentringPutsItMidView) {
  m.set_field(wram::Sprite_State, kParrot, 1);
  m.set(kLight, 0x0022);
  m.set_field(wram::Sprite_XSpeed, kParrot, 0x0111);
  m.set(wram::Sprite_CurrentSlot, kParrot);
  const std::vector<uint8_t> before = m.ram;
  frame();
  EXPECT_TRUE(m.log().empty());
  EXPECT_TRUE(same_but_stack(m.ram, before)) << "not even the light word";
  m.set_field(wram::Sprite_State, kParrot, 2);
  m.set_field(wram::Sprite_YSpeed, kParrot, 0x0222);
  frame();
  EXPECT_EQ(m.field(wram::Sprite_XPos, kParrot), 0x0380);
  EXPECT_EQ(m.field(wram::Sprite_State, kParrot), 0);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kParrot), 0x0150);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kParrot), 0x0111);
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kParrot), 0x0222);
  EXPECT_EQ(m(kLight), 0x0022);
}

TEST_F(ParrotTest, DeadlineCutsEndAsTheWholeRun) {
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kParrot), 0xB6F591));
  m.set_field(wram::Sprite_State, kParrot, 2);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kParrot), 0xB6F5B2));
}

}  // namespace
}  // namespace tokens_test
