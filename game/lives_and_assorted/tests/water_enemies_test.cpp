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
#include "game/tests/real_callees.h"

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
    // From the pattern: only the consumed event, the touch test's hit on the
    // player and the keep-alive check's free.
    fresh(true);
    fish(c.type);
    m.set_field(wram::Sprite_HitEvent, kFish, c.event);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    m.set(kTouching, c.touching ? 1 : 0);
    m.set(kOutside, c.outside ? 1 : 0);
    const MachineOutcome o = call(kBody, kFish);
    qel_test::expect_declared_changes(h, o,
                                      {.results = {qel_test::field_cells(wram::Sprite_HitEvent, kFish),
                                                   qel_test::field_cells(wram::Sprite_HitEvent, kPlayer),
                                                   qel_test::field_cells(wram::Sprite_Type, kFish)}});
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

// The knock-out with the animation engine itself in place of its two
// stubs (its listing over their entries): the hit starts the type's
// knocked-out animation from the script its table entry names (normal
// speed, no hook, the first frame shown), and the knocked-out frames step
// it by the stated timing. The hit test, the movement routine and the
// despawn stay stand-ins (their work is set up by the cells they read).
TEST_F(WaterEnemiesTest, KnockOutStartsAndStepsTheTypesAnimationThroughTheRealEngine) {
  qel_test::place_real_animation_engine(h);
  for (const uint16_t type : {0x53, 0x54, 0x55}) {
    SCOPED_TRACE(testing::Message() << std::hex << "type " << type);
    const uint16_t animation = knocked_out_animation(type);
    const uint32_t script = 0xBEC300 + 0x20 * (type - 0x53);
    const std::vector<qel_test::AnimFrame> frames = {{1, static_cast<uint16_t>(0x0B00 + type)},
                                                     {2, static_cast<uint16_t>(0x0C00 + type)},
                                                     {0x7F, static_cast<uint16_t>(0x0D00 + type)}};
    h.place(qel_test::words_source(0xBE8572 + 2 * animation, {static_cast<uint16_t>(script)}));
    h.place(qel_test::frame_script_source(script, frames));
    fresh();
    fish(type);
    m.set_field(wram::Sprite_HitEvent, kFish, 0x0020);
    m.set_field(wram::Sprite_AnimSpeed, kFish, 0x0077);
    m.set_field(wram::Sprite_Var130D, kFish, 0x00BE);
    call(kBody, kFish);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest}));
    EXPECT_EQ(m.f(wram::Sprite_Animation, kFish), animation);
    EXPECT_EQ(m.f(wram::Sprite_Var130D, kFish), 0);
    qel_test::AnimModel anim{.timer = 0x0100, .speed = 0x0100, .next = static_cast<uint16_t>(script + 3),
                             .pose = frames[0].pose};
    EXPECT_EQ(m.f(wram::Sprite_AnimSpeed, kFish), anim.speed);
    EXPECT_EQ(m.f(wram::Sprite_AnimTimer, kFish), anim.timer);
    EXPECT_EQ(m.f(wram::Sprite_Pose, kFish), anim.pose);
    EXPECT_EQ(m.f(wram::Sprite_AnimScript, kFish), anim.next);
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(k);
      call(kBody, kFish);
      anim.advance(script, frames);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagOffscreenFree}));
      EXPECT_EQ(m.f(wram::Sprite_Pose, kFish), anim.pose);
      EXPECT_EQ(m.f(wram::Sprite_AnimTimer, kFish), anim.timer);
      EXPECT_EQ(m.f(wram::Sprite_AnimScript, kFish), anim.next);
    }
    EXPECT_EQ(m.f(wram::Sprite_Pose, kFish), frames[2].pose);
  }
}

}  // namespace
