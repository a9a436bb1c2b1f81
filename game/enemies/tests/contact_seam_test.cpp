// The Jawlet and the Buzzor with the real shared contact routines in place
// of their stand-ins: the hit consume, the touch, the touch with the
// animation-23 exception and the contact outcome run as bodies inside the
// enemies' frames. Each frame runs through the bodies and the interpreter
// on the same machine, which must agree; the hurt event on the player, the
// defeat and the height test's verdict are checked against the stated
// rules.
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/enemies/tests/jawlet_plodrin_fixture.h"

namespace {

using namespace jawlet_plodrin_test;

const qel_test::RoutineRow kContactRoutines[] = {
#include "game/enemies/enemies_contact.routine_rows.inc"
};

constexpr uint32_t kJawlet = 0xBFE05A, kBuzzor = 0xBFE0CC;
constexpr uint16_t kSlot = 0x000C;
// The player's requested animation word ($16AD, indexed by slot - 2) and
// the box edges the height test compares (DP $A8 the enemy's top, DP $B4
// the player's bottom).
constexpr uint16_t kRequestedAnim = 0x16AD, kEnemyTop = 0x00A8, kPlayerBottom = 0x00B4;

class EnemyContactSeamTest : public JawletPlodrinFixtureTest {
 protected:
  void SetUp() override {
    JawletPlodrinFixtureTest::SetUp();
    // The real routines over the stand-ins, and their own callees: the box
    // from the pose (the test sets the edges), the contact effect's spawn
    // (no free slot).
    h.place(qel_listing::enemies_contact);
    h.place("org $BB:A4D5\n RTL\norg $B5:802F\n STZ $86; SEC; RTL\n");
    qel_test::add_routines(h, kContactRoutines);
    table(0xBFE065, {0xE069, 0xE0BE});
    table(0xBFE0D7, {0xE0DB, 0xE111});
  }
  void enemy(uint16_t type) {
    put_actor({kSlot, type, 0, 0x0200, 0x0100, 0x0005});
    m.set_field(wram::Sprite_XSpeed, kSlot, 0x0100);
    m.set_field(wram::Sprite_OamAttr, kSlot, 0x3123);
  }
};

// A touch hurts the player under control through the real outcome; the
// Jawlet spares a player in requested animation 23 unless the height test
// finds its lowest point 10 or more pixels below the Jawlet's top.
TEST_F(EnemyContactSeamTest, TouchesHurtThePlayerThroughTheRealContactRoutines) {
  struct Case {
    uint32_t main;
    uint16_t type, anim, bottom;
    bool hurt;
  };
  const Case cases[] = {{kBuzzor, 0x19, 0x0000, 0x0000, true},  {kBuzzor, 0x19, 0x0017, 0x0100, true},
                        {kJawlet, 0x1A, 0x0000, 0x0100, true},  {kJawlet, 0x1A, 0x0016, 0x0100, true},
                        {kJawlet, 0x1A, 0x0017, 0x00F6, true},  {kJawlet, 0x1A, 0x0017, 0x00F7, false},
                        {kJawlet, 0x1A, 0x0017, 0x0100, false}, {kJawlet, 0x1A, 0x0017, 0x0110, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.type << " anim " << k.anim << " bottom " << k.bottom);
    SetUp();
    enemy(k.type);
    player_at(0x0200, 0x0100);
    m.set(kRequestedAnim, k.anim);
    m.set(kEnemyTop, 0x0100);
    m.set(kPlayerBottom, k.bottom);
    run_frame(h, m, k.main, kSlot);
    EXPECT_EQ(player_hit(), k.hurt ? 1 : 0);
    EXPECT_EQ(m.value_of(kTagOverlap), 0x0001);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
  }
  // Out of reach: no overlap, nobody hurt.
  SetUp();
  enemy(0x1A);
  player_at(0x0240, 0x0100);
  run_frame(h, m, kJawlet, kSlot);
  EXPECT_EQ(player_hit(), 0);
  EXPECT_TRUE(m.called(kTagKeepAlive));
}

// Events 1 and $20 defeat through the real hit consume, with the defeat
// sound; any other event is dropped and the touch test runs.
TEST_F(EnemyContactSeamTest, RealHitConsumeDefeatsOnOneOrTwentyAndDropsTheRest) {
  for (const uint32_t main : {kJawlet, kBuzzor}) {
    for (const uint16_t event : {0x0001, 0x0020, 0x0004, 0x8000}) {
      SCOPED_TRACE(testing::Message() << std::hex << main << " event " << event);
      SetUp();
      enemy(main == kJawlet ? 0x1A : 0x19);
      m.set_field(wram::Sprite_HitEvent, kSlot, event);
      player_at(0x0200, 0x0100);
      run_frame(h, m, main, kSlot);
      const bool defeated = event == 0x0001 || event == 0x0020;
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), defeated ? 1 : 0);
      EXPECT_EQ(m.called(kTagDefeatSfx), defeated);
      EXPECT_EQ(player_hit(), defeated ? 0 : 1);
    }
  }
}

TEST_F(EnemyContactSeamTest, JawletFrameWithTheRealContactRoutinesEndsTheSameWhenCut) {
  enemy(0x1A);
  player_at(0x0200, 0x0100);
  m.set(kRequestedAnim, 0x0017);
  m.set(kEnemyTop, 0x0100);
  m.set(kPlayerBottom, 0x00F0);
  cut_frame(h, m, kJawlet, kSlot);
}

// The Sorvo waiting with the real hit consume and the real stomp-aware
// touch: a grounded player (contact bits 0 and 8 both set) is hurt unless
// flag bit 7 or requested animation 23 spares it; animation 22 and a player
// not grounded go to the height test (hurt from 10 pixels on). The wait
// counts down either way; a defeating hit skips the touch.
TEST_F(EnemyContactSeamTest, SorvoWaitingTouchFollowsTheRealStompRule) {
  constexpr uint32_t kSorvo = 0xB69B3E;
  constexpr uint16_t kCharFlags = 0x1699, kContact = wram::Sprite_ContactFlags;
  struct Case {
    const char* what;
    uint16_t flags, anim, contact, bottom, event;
    bool hurt, defeated;
  };
  const Case cases[] = {
      {"grounded", 0x0000, 0x0000, 0x0101, 0x0100, 0, true, false},
      {"grounded, flag bit 7", 0x0080, 0x0000, 0x0101, 0x00F0, 0, false, false},
      {"grounded, other flags", 0xFF7F, 0x0000, 0x0101, 0x0100, 0, true, false},
      {"grounded in animation 23", 0x0000, 0x0017, 0x0101, 0x00F0, 0, false, false},
      {"animation 22, 10 below the top", 0x0000, 0x0016, 0x0101, 0x00F6, 0, true, false},
      {"animation 22, 9 below the top", 0x0000, 0x0016, 0x0101, 0x00F7, 0, false, false},
      {"bit 0 only: height test, spared", 0x0000, 0x0000, 0x0001, 0x00F7, 0, false, false},
      {"bit 8 only: height test, hurt", 0x0000, 0x0000, 0x0100, 0x00F6, 0, true, false},
      {"airborne, far below the top", 0x0000, 0x0000, 0x0000, 0x0010, 0, true, false},
      {"a defeating hit first", 0x0000, 0x0000, 0x0101, 0x0100, 0x0020, false, true},
      {"another event dropped", 0x0000, 0x0000, 0x0101, 0x0100, 0x0004, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    table(0xB69B49, {0x9B4F, 0x9B79, 0x9B89});
    put_actor({kSlot, 0x50, 0, 0x0200, 0x0100, 0x0001});
    m.set_field(wram::Sprite_Var14C5, kSlot, 5);
    m.set_field(wram::Sprite_HitEvent, kSlot, k.event);
    player_at(0x0200, 0x0100);
    m.set(kCharFlags, k.flags);
    m.set(kRequestedAnim, k.anim);
    m.set_field(kContact, kPlayer, k.contact);
    m.set(kEnemyTop, 0x0100);
    m.set(kPlayerBottom, k.bottom);
    run_frame(h, m, kSorvo, kSlot);
    EXPECT_EQ(player_hit(), k.hurt ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), k.defeated ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_Var14C5, kSlot), k.defeated ? 5 : 4);
    EXPECT_EQ(m.called(kTagDefeatSfx), k.defeated);
    EXPECT_EQ(m.called(kTagOverlap), !k.defeated);
  }
}

}  // namespace
