// Maulsy, MaulsyJr and Nipsy: the body's state table (game data, placed
// here) leads to the swimming and knocked-out handlers. Swimming runs the
// hit test first: a hit (events 1 and $20) knocks the fish out with the
// type's animation before anything else; otherwise it swims by its
// movement routine, animates, hurts the player on touch and runs the
// keep-alive check. Bodies against the interpreter, whole and cut by frame
// deadlines, and the stated effects worked out here.
#include "game/lives_and_assorted/lives_and_assorted_water_enemies.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_water_enemies.image.h"
#include "game/lives_and_assorted/tests/water_enemies_fixture.h"

namespace {

using namespace water_enemies;

const qel_test::RoutineRow kRows[] = {
#include "game/lives_and_assorted/lives_and_assorted_water_enemies.routine_rows.inc"
};

constexpr uint32_t kBody = 0xB6A93B, kSwim = 0xB6A94A, kKnockedOut = 0xB6A983, kAnimChoice = 0xB6A992;
constexpr uint16_t kFish = 0x0A;

uint16_t knocked_out_animation(uint16_t type) { return type == 0x53 ? 0x016C : type == 0x55 ? 0x0171 : 0x0174; }

class WaterEnemiesTest : public Rig {
 protected:
  void SetUp() override {
    load(qel_listing::lives_and_assorted_water_enemies, kRows);
    h.place("org $B6:A946\n dw $A94A, $A983\n");
  }
  void fish(uint16_t type, uint16_t state = 0) {
    actor(kFish, type);
    m.set_field(wram::Sprite_State, kFish, state);
    m.set_field(wram::Sprite_Var152D, kFish, 0x0023);
    m.set_field(wram::Sprite_Var11A1, kFish, 0x0021);
    m.set_field(wram::Sprite_YSpeed, kFish, 0x0040);
    m.set_field(wram::Sprite_CurrentOamZ, kFish, 0x0300);
  }
};

// Done when: these fish swim by their movement routine and hurt the player
// on touch (natively, through the body's state table).
TEST_F(WaterEnemiesTest, SwimmingFishRunsItsMovementRoutineAnimatesAndHurtsOnTouch) {
  struct Case {
    uint16_t type, event;
    bool touching, outside;
  };
  const Case cases[] = {{0x53, 0, true, false},   {0x54, 0, false, false}, {0x55, 0x0002, true, false},
                        {0x53, 0x0010, false, true}, {0x55, 0x0021, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << c.type << " event " << c.event);
    fresh();
    fish(c.type);
    m.set_field(wram::Sprite_HitEvent, kFish, c.event);
    m.set(kTouching, c.touching ? 1 : 0);
    m.set(kOutside, c.outside ? 1 : 0);
    call(kBody, kFish);
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagHitTest, kTagMove, kTagAnimAdvance, kTagTouch, kTagKeepAlive}));
    EXPECT_EQ(log[1].a, 0x0023);  // the movement routine named in field $152D
    EXPECT_EQ(m.f(wram::Sprite_HitEvent, kFish), 0);  // any other event is consumed without effect
    EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), c.touching ? 1 : 0);
    EXPECT_EQ(m.f(wram::Sprite_State, kFish), 0);
    EXPECT_EQ(m.f(wram::Sprite_Var11A1, kFish), 0x0021);
    EXPECT_EQ(m.f(wram::Sprite_Type, kFish), c.outside ? 0 : c.type);
  }
}

// Done when: these fish are knocked out by a hit (natively).
TEST_F(WaterEnemiesTest, HitKnocksTheFishOutWithItsTypesAnimationBeforeItMoves) {
  for (const uint16_t type : {0x53, 0x54, 0x55, 0x60}) {
    for (const uint16_t event : {0x0001, 0x0020}) {
      SCOPED_TRACE(testing::Message() << std::hex << "type " << type << " event " << event);
      fresh();
      fish(type);
      m.set_field(wram::Sprite_HitEvent, kFish, event);
      m.set(kTouching, 1);
      call(kBody, kFish);
      const std::vector<LoggedCall> log = m.log();
      ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagHitTest, kTagAnimStart}));
      EXPECT_EQ(log[1].a, knocked_out_animation(type));
      EXPECT_EQ(m.f(wram::Sprite_Animation, kFish), knocked_out_animation(type));
      EXPECT_EQ(m.f(wram::Sprite_State, kFish), 1);
      EXPECT_EQ(m.f(wram::Sprite_Var11A1, kFish), 0);
      EXPECT_EQ(m.f(wram::Sprite_YSpeed, kFish), 0x0600);
      EXPECT_EQ(m.f(wram::Sprite_CurrentOamZ, kFish), 0x00F4);
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kFish), 0);
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), 0);  // no touch test in the frame of the hit
      // The next frames run the knocked-out state: movement routine $64,
      // animation, freed once outside; never the touch or hit test.
      call(kBody, kFish);
      ASSERT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnimAdvance, kTagOffscreenFree}));
      EXPECT_EQ(m.log()[0].a, 0x0064);
      EXPECT_EQ(m.f(wram::Sprite_Type, kFish), type);
      m.set_field(wram::Sprite_HitEvent, kFish, 0x0001);
      m.set(kOutside, 1);
      call(kBody, kFish);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnimAdvance, kTagOffscreenFree}));
      EXPECT_EQ(m.f(wram::Sprite_Type, kFish), 0);
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kPlayer), 0);
      EXPECT_EQ(m.f(wram::Sprite_HitEvent, kFish), 0x0001);
    }
  }
}

TEST_F(WaterEnemiesTest, HandlersAndTheAnimationChoiceEnteredDirectly) {
  fish(0x55);
  call(kSwim, kFish, {.x = 0, .y = kFish});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagMove, kTagAnimAdvance, kTagTouch, kTagKeepAlive}));
  m.set_field(wram::Sprite_State, kFish, 1);
  call(kKnockedOut, kFish, {.x = 2, .y = kFish});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnimAdvance, kTagOffscreenFree}));
  for (const uint16_t type : {0x53, 0x54, 0x55, 0x00}) {
    m.set_field(wram::Sprite_Type, kFish, type);
    prepare(kFish, {.x = kFish});
    const MachineOutcome o = qel_test::run_both(h, kAnimChoice);
    EXPECT_EQ(o.a, knocked_out_animation(type));
  }
}

TEST_F(WaterEnemiesTest, DeadlineCutsEndAsTheWholeRun) {
  fish(0x54);
  m.set(kTouching, 1);
  EXPECT_FALSE(cut(kBody, kFish).empty());
  fish(0x53);
  m.set_field(wram::Sprite_HitEvent, kFish, 0x0020);
  cut(kBody, kFish);
  fish(0x55, 1);
  EXPECT_FALSE(cut(kBody, kFish).empty());
}

}  // namespace
