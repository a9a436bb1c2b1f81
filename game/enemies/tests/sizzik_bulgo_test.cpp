// Sizzik (type 0x29) and Bulgo (type 0x06): the twins walk by their
// movement routine, touch test and keep-alive check while alive; any event
// defeats a Sizzik and a Sizzik below Y 0 is freed; the Bulgo takes the
// exact event 4 as a sideways knock away from the sender's facing. Bodies
// against the interpreter on the same image, frame by frame; the effects
// against the stated values.
#include "game/enemies/tests/enemy_contact_fixture.h"

namespace {

using namespace enemy_contact_test;

// One twin's addresses and stated values.
struct Twin {
  const char* name;
  uint16_t type;
  uint32_t main, active, fall, side, defeat;
  uint16_t defeat_anim;
  bool knocks;
};
const Twin kSizzik{"Sizzik", 0x29, 0xBFC792, 0xBFC7A3, 0xBFC7BB, 0xBFC7CA, 0xBFC7D5, 0x0121, false};
const Twin kBulgo{"Bulgo", 0x06, 0xBFC810, 0xBFC821, 0xBFC839, 0xBFC848, 0xBFC853, 0x00EE, true};
const Twin kTwins[] = {kSizzik, kBulgo};

constexpr uint16_t kActor = 0x12, kSender = 0x02, kWalk = 0x0019;
// The synthetic state tables: 0 active, 1 the fall (the defeat writes 1),
// 2 movement routine 101 (the knock writes 2).
enum : uint16_t { kStateActive = 0, kStateFall = 1, kStateKnocked = 2 };

class SizzikBulgoTest : public EnemyContactFixtureTest {
 protected:
  void SetUp() override {
    EnemyContactFixtureTest::SetUp();
    h.place("org $BF:C79D\ndw $C7A3, $C7BB, $C7CA\norg $BF:C81B\ndw $C821, $C839, $C848\n");
  }
  void twin(const Twin& t, uint16_t state) {
    m.set_field(wram::Sprite_Type, kActor, t.type);
    m.set_field(wram::Sprite_State, kActor, state);
    m.set_field(wram::Sprite_XPos, kActor, 0x0200);
    m.set_field(wram::Sprite_YPos, kActor, 0x0100);
    m.set_field(wram::Sprite_Var152D, kActor, kWalk);
    m.set_field(wram::Sprite_Var11A1, kActor, 0x0005);
    m.set_field(wram::Sprite_CurrentOamZ, kActor, 0x00C0);
    m.set_field(wram::Sprite_TargetXSpeed, kActor, 0x0180);
    m.set_field(wram::Sprite_Var15C9, kActor, kSender);
    m.set_field(wram::Sprite_XPos, 2, 0x0300);
    m.set_field(wram::Sprite_YPos, 2, 0x0100);
    m.set(wram::Camera_X, 0x0180);
  }
  uint16_t a(uint16_t base) const { return f(base, kActor); }
  void expect_defeated(const Twin& t) {
    EXPECT_EQ(a(wram::Sprite_State), kStateFall);
    EXPECT_EQ(a(wram::Sprite_Var11A1), 0);
    EXPECT_EQ(a(wram::Sprite_YSpeed), 0x0600);
    EXPECT_EQ(a(wram::Sprite_CurrentOamZ), 0x00F4);
    EXPECT_EQ(a(wram::Sprite_Animation), t.defeat_anim);
  }
  // The calls of a frame of the active routine in which the actor is
  // defeated (the movement and the animation step have run before).
  static std::vector<uint16_t> defeat_calls(const Twin& t) {
    return t.knocks ? ids({kMove, kAnimAdvance, kAnimStart, kSound})
                    : ids({kMove, kAnimAdvance, kAnimStart, kDefeatSound});
  }
};

TEST_F(SizzikBulgoTest, SizzikAndBulgoWalkTouchTestAndAreKeptAlive) {
  for (const Twin& t : kTwins) {
    SCOPED_TRACE(t.name);
    fresh_patterned();
    twin(t, kStateActive);
    m.set_field(wram::Sprite_XSpeed, kActor, 0x0100);
    m.set_field(wram::Sprite_YSpeed, kActor, 0);
    m.set_field(wram::Sprite_HitEvent, kActor, 0);
    // Nothing changes but what the movement, box and overlap stand-ins write.
    qel_test::expect_declared_changes(h, run(t.main, kActor), {.results = joined(moved(kActor), box_and_overlap())});
    ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance, kHitbox, kOverlap, kKeepAlive}));
    EXPECT_EQ(m.log()[0].a, kWalk);
    EXPECT_EQ(a(wram::Sprite_XPos), 0x0201);
    EXPECT_EQ(a(wram::Sprite_State), kStateActive);
  }
}

TEST_F(SizzikBulgoTest, AnyEventDefeatsSizzikButOnlyExactly4KnocksBulgo) {
  for (const Twin& t : kTwins) {
    for (const uint16_t event : {0x0001, 0x0020, 0x0004, 0x8004, 0x0104, 0xFFFF}) {
      SCOPED_TRACE(std::string(t.name) + " event " + hex4(event));
      fresh();
      twin(t, kStateActive);
      m.set_field(wram::Sprite_XPos, 2, 0x0204);  // touching: no touch test runs in this frame
      m.set_field(wram::Sprite_HitEvent, kActor, event);
      run(t.main, kActor);
      EXPECT_EQ(a(wram::Sprite_HitEvent), 0);
      EXPECT_EQ(f(wram::Sprite_HitEvent, 2), 0);
      const std::vector<Call> log = m.log();
      if (t.knocks && event == 0x0004) {
        ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance, kAnimStart, kSound}));
        EXPECT_EQ(log[2].a, 0x00F0);
        EXPECT_EQ(log[3].a, 0x0028);
        EXPECT_EQ(a(wram::Sprite_State), kStateKnocked);
        continue;
      }
      ASSERT_EQ(m.ids(), defeat_calls(t));
      EXPECT_EQ(log[2].a, t.defeat_anim);
      EXPECT_EQ(log[2].state, kStateFall);
      if (t.knocks) {
        EXPECT_EQ(log[3].a, 0x0048);
      } else {
        EXPECT_EQ(log[3].slot, kActor);
      }
      expect_defeated(t);
    }
  }
}

TEST_F(SizzikBulgoTest, BulgoKnockGoesAwayFromTheSendersFacingAndKeepsItsMask) {
  for (const uint16_t attr : {0x0000, 0x4000, 0xBFFF, 0xFFFF, 0x4123}) {
    for (const uint16_t own : {0x0000, 0x4000}) {
      SCOPED_TRACE("sender " + hex4(attr) + " own " + hex4(own));
      fresh();
      twin(kBulgo, kStateActive);
      m.set_field(wram::Sprite_OamAttr, kSender, attr);
      m.set_field(wram::Sprite_OamAttr, kActor, own);
      m.set_field(wram::Sprite_YSpeed, kActor, 0x0000);
      m.set_field(wram::Sprite_HitEvent, kActor, 0x0004);
      run(kBulgo.main, kActor);
      EXPECT_EQ(a(wram::Sprite_XSpeed), (attr & 0x4000) ? 0xFC00 : 0x0400);
      EXPECT_EQ(a(wram::Sprite_TargetXSpeed), 0);
      EXPECT_EQ(a(wram::Sprite_Var1491), 0x0180);
      EXPECT_EQ(a(wram::Sprite_Var11A1), 0x0005);
      EXPECT_EQ(a(wram::Sprite_YSpeed), 0x0000);
      EXPECT_EQ(a(wram::Sprite_CurrentOamZ), 0x00C0);
      EXPECT_EQ(a(wram::Sprite_Animation), 0x00F0);
    }
  }
}

TEST_F(SizzikBulgoTest, SizzikBelowYZeroIsFreedUnlessAnEventIsPending) {
  struct Case {
    uint16_t y, event;
  };
  for (const Twin& t : kTwins) {
    for (const Case k : {Case{0x0000, 0}, Case{0x7FFF, 0}, Case{0x8000, 0}, Case{0xFFFF, 0}, Case{0xFFFF, 1}}) {
      SCOPED_TRACE(std::string(t.name) + " y " + hex4(k.y) + " event " + hex4(k.event));
      fresh();
      twin(t, kStateActive);
      m.set_field(wram::Sprite_YPos, kActor, k.y);
      m.set_field(wram::Sprite_HitEvent, kActor, k.event);
      run(t.main, kActor);
      const bool freed = !t.knocks && k.event == 0 && (k.y & 0x8000);
      if (freed) {
        EXPECT_EQ(m.ids(), ids({kMove, kAnimAdvance, kDespawn})) << "no touch test, no keep-alive check";
        EXPECT_EQ(a(wram::Sprite_Type), 0);
      } else if (k.event) {
        expect_defeated(t);
        EXPECT_EQ(a(wram::Sprite_Type), t.type);
      } else {
        EXPECT_EQ(m.ids(), ids({kMove, kAnimAdvance, kHitbox, kOverlap, kKeepAlive}));
        EXPECT_EQ(a(wram::Sprite_Type), t.type);
      }
    }
  }
}

TEST_F(SizzikBulgoTest, FallAndSideStatesRunRoutines100And101) {
  for (const Twin& t : kTwins) {
    SCOPED_TRACE(t.name);
    fresh();
    twin(t, kStateFall);
    m.set_field(wram::Sprite_HitEvent, kActor, 1);
    m.set(kWindowBottom, 0x0200);  // below the window: freed
    run(t.main, kActor);
    ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance, kCameraWindow}));
    EXPECT_EQ(m.log()[0].a, 100);
    EXPECT_EQ(a(wram::Sprite_Type), 0);
    EXPECT_EQ(a(wram::Sprite_HitEvent), 1) << "no event is taken";
    fresh();
    twin(t, kStateKnocked);
    m.set_field(wram::Sprite_YPos, kActor, 0x8000);
    m.set(kGone, 1);
    run(t.main, kActor);
    ASSERT_EQ(m.ids(), ids({kMove, kAnimAdvance}));
    EXPECT_EQ(m.log()[0].a, 101);
    EXPECT_EQ(a(wram::Sprite_Type), t.type) << "no window test";
    EXPECT_EQ(a(wram::Sprite_State), kStateKnocked);
  }
}

// Each twin in a level against a scripted player: it walks toward the
// player, hurts it on touch, spares it while immune, then the Sizzik is
// stomped and falls out of the window while the Bulgo is knocked away by
// the player's attack (event 4, the player facing left) and slides left.
TEST_F(SizzikBulgoTest, TwinsInALevelAgainstAScriptedPlayerFrameByFrame) {
  for (const Twin& t : kTwins) {
    SCOPED_TRACE(t.name);
    fresh();
    twin(t, kStateActive);
    m.set_field(wram::Sprite_XSpeed, kActor, 0x0200);
    m.set(kWindowBottom, 0x00F8);
    m.set_field(wram::Sprite_OamAttr, kSender, 0x4000);
    struct Step {
      uint16_t player_x, flags, event, state;
      bool hurt;
    };
    const uint16_t hit = t.knocks ? 0x0004 : 0x0001;
    const Step steps[] = {
        {0x0240, 0, 0, kStateActive, false},       // apart
        {0x0210, 0, 0, kStateActive, true},        // touches
        {0x0210, 0x0080, 0, kStateActive, false},  // immune
        {0x0210, 0, hit, t.knocks ? kStateKnocked : kStateFall, false},
        {0x0210, 0, 0, t.knocks ? kStateKnocked : kStateFall, false},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const Step& s = steps[i];
      m.set_field(wram::Sprite_XPos, 2, s.player_x);
      m.set(wram::Player_CharFlags, s.flags);
      m.set_field(wram::Sprite_HitEvent, 2, 0);
      if (s.event) m.set_field(wram::Sprite_HitEvent, kActor, s.event);
      run(t.main, kActor);
      if (s.event && !t.knocks) expect_defeated(t);
      EXPECT_EQ(a(wram::Sprite_State), s.state);
      EXPECT_EQ(f(wram::Sprite_HitEvent, 2), s.hurt ? 1 : 0);
    }
    if (t.knocks) {
      // Knocked: moved by the $FC00 speed under routine 101, never freed.
      EXPECT_EQ(a(wram::Sprite_XSpeed), 0xFC00);
      EXPECT_EQ(a(wram::Sprite_XPos), 0x0200 + 4 * 2 - 4);
      EXPECT_EQ(a(wram::Sprite_Var11A1), 0x0005);
      continue;
    }
    int frames = 0;
    while (a(wram::Sprite_Type) != 0 && frames < 200) {
      run(t.main, kActor);
      ++frames;
    }
    EXPECT_EQ(a(wram::Sprite_Type), 0);
    EXPECT_GT(frames, 6);
  }
}

TEST_F(SizzikBulgoTest, TwinStatesCutAtTheFrameDeadlineEndAsWhole) {
  for (const Twin& t : kTwins) {
    for (const uint16_t event : {uint16_t{0}, uint16_t{1}, uint16_t{4}}) {
      SCOPED_TRACE(std::string(t.name) + " event " + hex4(event));
      fresh();
      twin(t, kStateActive);
      m.set_field(wram::Sprite_XPos, 2, 0x0204);
      m.set_field(wram::Sprite_HitEvent, kActor, event);
      std::vector<uint32_t> y = cuts(t.main, kActor);
      for (const uint32_t at : {t.main, t.active, t.defeat}) {
        EXPECT_NE(std::find(y.begin(), y.end(), at), y.end()) << hex4(at);
      }
    }
    for (const uint16_t state : {kStateFall, kStateKnocked}) {
      fresh();
      twin(t, state);
      std::vector<uint32_t> y = cuts(t.main, kActor);
      const uint32_t at = state == kStateFall ? t.fall : t.side;
      EXPECT_NE(std::find(y.begin(), y.end(), at), y.end()) << hex4(at);
    }
  }
}

}  // namespace
