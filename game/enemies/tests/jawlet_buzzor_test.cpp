// The Jawlet, the Buzzor and the item cache's main: every frame runs through
// the bodies and the interpreter from the same machine (they must agree);
// the effects are checked against the values and call orders the behaviour
// states.
#include "game/enemies/tests/jawlet_plodrin_fixture.h"

namespace {

using namespace jawlet_plodrin_test;

constexpr uint32_t kJawlet = 0xBFE05A, kBuzzor = 0xBFE0CC, kCache = 0xBFE11F;
constexpr uint16_t kSlot = 0x000C;

struct Kind {
  const char* name;
  uint32_t main;
  uint16_t type, defeat_anim, touch_tag;
};
const Kind kJawletKind{"Jawlet", kJawlet, 0x1A, 0x010A, kTagTouch23};
const Kind kBuzzorKind{"Buzzor", kBuzzor, 0x19, 0x0114, kTagTouch};

class JawletBuzzorTest : public JawletPlodrinFixtureTest {
 protected:
  void SetUp() override {
    JawletPlodrinFixtureTest::SetUp();
    // State 0 active, 1 defeated (the defeat step writes 1).
    table(0xBFE065, {0xE069, 0xE0BE});
    table(0xBFE0D7, {0xE0DB, 0xE111});
    table(0xBFE129, {0xE12F, 0xE141, 0xE159});
  }
  void enemy(const Kind& k, uint16_t state) {
    put_actor({kSlot, k.type, state, 0x0200, 0x0100, 0x0005});
    m.set_field(wram::Sprite_Var152D, kSlot, 0x0031);
    m.set_field(wram::Sprite_XSpeed, kSlot, 0x0100);
    m.set_field(wram::Sprite_YSpeed, kSlot, 0x0000);
    m.set_field(wram::Sprite_CurrentOamZ, kSlot, 0x0040);
    m.set_field(wram::Sprite_OamAttr, kSlot, 0x3123);
  }
};

// The defeat: state 1, mask 0, Y speed $0600, depth $00F4, the type's
// defeat animation (the sound came from the hit test); the Jawlet has moved
// and animated first, the Buzzor has not; neither runs its touch test, so
// an overlapping player is not hurt.
TEST_F(JawletBuzzorTest, JawletAndBuzzorAreDefeatedByHitOneOrTwenty) {
  for (const Kind& k : {kJawletKind, kBuzzorKind}) {
    for (const uint16_t event : {0x0001, 0x0020}) {
      SCOPED_TRACE(std::string(k.name) + " " + hex4(event));
      SetUp();
      patterned();
      enemy(k, 0);
      m.set_field(wram::Sprite_HitEvent, kSlot, event);
      player_at(0x0201, 0x0100);
      // Nothing changes but the defeat step's words, the event and what the
      // movement and animation stand-ins write.
      std::vector<qel_test::Cells> defeat = moved(kSlot);
      for (const uint16_t base : {wram::Sprite_State, wram::Sprite_Var11A1, wram::Sprite_CurrentOamZ,
                                  wram::Sprite_HitEvent, wram::Sprite_Animation}) {
        defeat.push_back(qel_test::field_cells(base, kSlot));
      }
      qel_test::expect_declared_changes(h, run_frame(h, m, k.main, kSlot), {.results = defeat});
      const std::vector<uint16_t> want =
          k.type == 0x1A ? std::vector<uint16_t>{kTagMove, kTagAnim, kTagHitTest, kTagDefeatSfx, kTagAnimStart}
                         : std::vector<uint16_t>{kTagHitTest, kTagDefeatSfx, kTagAnimStart};
      EXPECT_EQ(m.tags(), want);
      EXPECT_EQ(m.value_of(kTagAnimStart), k.defeat_anim);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), 1);
      EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0600);
      EXPECT_EQ(f(wram::Sprite_CurrentOamZ, kSlot), 0x00F4);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_XPos, kSlot), k.type == 0x1A ? 0x0201 : 0x0200);
      EXPECT_EQ(f(wram::Sprite_OamAttr, kSlot), 0x3123);
      EXPECT_EQ(player_hit(), 0);
    }
  }
}

TEST_F(JawletBuzzorTest, OtherHitEventsAreDroppedAndTheEnemyStaysActive) {
  for (const Kind& k : {kJawletKind, kBuzzorKind}) {
    for (const uint16_t event : {0x0004, 0x0040, 0x8000}) {
      SCOPED_TRACE(std::string(k.name) + " " + hex4(event));
      SetUp();
      patterned();
      enemy(k, 0);
      m.set_field(wram::Sprite_HitEvent, kSlot, event);
      // Nothing changes but the event and what the movement stand-in writes.
      qel_test::expect_declared_changes(
          h, run_frame(h, m, k.main, kSlot),
          {.results = joined(moved(kSlot), {qel_test::field_cells(wram::Sprite_HitEvent, kSlot)})});
      const std::vector<uint16_t> want =
          k.type == 0x1A ? std::vector<uint16_t>{kTagMove, kTagAnim, kTagHitTest, kTagTouch23, kTagKeepAlive}
                         : std::vector<uint16_t>{kTagHitTest, kTagMove, kTagAnim, kTagTouch, kTagKeepAlive};
      EXPECT_EQ(m.tags(), want);
      EXPECT_EQ(m.value_of(kTagMove), 0x0031);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), 0x0005);
    }
  }
}

// The touch reaction: the flip bit (bit 14) set when the player's X is
// below the Jawlet's, cleared when level or to its right, other bits kept;
// animation $0109 and no keep-alive check that frame, even outside the
// window; the state stays. The player is the one the touch test found (DP
// $88): with the second character under control, the lead's X counts for
// nothing.
TEST_F(JawletBuzzorTest, TouchedJawletTurnsToThePlayerAndSkipsItsKeepAlive) {
  struct Case {
    uint16_t px, attr, slot = kPlayer;  // the player under control
  };
  // The Jawlet stands at $0201 after its move; the lead stays at $0100 when
  // the second character (slot 4) touches.
  for (const Case k : {Case{0x0201, 0x4123}, Case{0x0200, 0x0123}, Case{0x0202, 0x4FFF}, Case{0x01F3, 0x8000},
                       Case{0x020F, 0xC000}, Case{0x020F, 0x4123, 4}, Case{0x01F3, 0x0123, 4}}) {
    SCOPED_TRACE(hex4(k.px) + " " + hex4(k.attr) + " slot " + hex4(k.slot));
    SetUp();
    enemy(kJawletKind, 0);
    m.set_field(wram::Sprite_OamAttr, kSlot, k.attr);
    m.set(kOutside, 1);
    if (k.slot == kPlayer) {
      player_at(k.px, 0x0100);
    } else {
      m.set(wram::Game_CurrentPlayer, 2);
      m.set_field(wram::Sprite_Type, k.slot, 0x0002);
      m.set_field(wram::Sprite_XPos, k.slot, k.px);
      m.set_field(wram::Sprite_YPos, k.slot, 0x0100);
      m.set_field(wram::Sprite_Var11A1, k.slot, 0x0001);
      m.set_field(wram::Sprite_HitEvent, k.slot, 0);
    }
    run_frame(h, m, kJawlet, kSlot);
    EXPECT_EQ(m.tags(),
              (std::vector<uint16_t>{kTagMove, kTagAnim, kTagHitTest, kTagTouch23, kTagOutcome, kTagAnimStart}));
    EXPECT_EQ(m.value_of(kTagAnimStart), 0x0109);
    const bool left = k.px < 0x0201;
    EXPECT_EQ(f(wram::Sprite_OamAttr, kSlot), static_cast<uint16_t>((k.attr & ~0x4000) | (left ? 0x4000 : 0)));
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), 0x1A);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, k.slot), 1);
  }
}

TEST_F(JawletBuzzorTest, BuzzorTouchHurtsTheActivePlayerEveryFrameAndLeavesItUnchanged) {
  enemy(kBuzzorKind, 0);
  m.set_field(wram::Sprite_XSpeed, kSlot, 0);
  player_at(0x0200, 0x0100);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    run_frame(h, m, kBuzzor, kSlot);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitTest, kTagMove, kTagAnim, kTagTouch, kTagOutcome, kTagKeepAlive}));
    EXPECT_EQ(player_hit(), 1);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
    EXPECT_EQ(f(wram::Sprite_OamAttr, kSlot), 0x3123);
  }
}

// Defeated: movement routine 100, the animation step and the window check;
// no hit test and no touch test, so neither a new event nor an overlapping
// player changes anything; freed once outside the camera window.
TEST_F(JawletBuzzorTest, DefeatedJawletAndBuzzorFallUntilTheWindowLosesThem) {
  for (const Kind& k : {kJawletKind, kBuzzorKind}) {
    for (const uint16_t outside : {0, 1}) {
      SCOPED_TRACE(std::string(k.name) + " " + hex4(outside));
      SetUp();
      enemy(k, 1);
      m.set_field(wram::Sprite_HitEvent, kSlot, 0x0001);
      m.set(kOutside, outside);
      player_at(0x0200, 0x0100);
      run_frame(h, m, k.main, kSlot);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnim, kTagWindow}));
      EXPECT_EQ(m.value_of(kTagMove), 0x0064);
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0x0001);
      EXPECT_EQ(f(wram::Sprite_Type, kSlot), outside ? 0 : k.type);
      EXPECT_EQ(player_hit(), 0);
    }
  }
}

// The item cache's main: Y = the slot, X = A = the state doubled, then the
// state routine its table names (here the cache's three, then a word that
// names none of them, which goes on in the interpreter).
TEST_F(JawletBuzzorTest, ItemCacheMainDispatchesItsStates) {
  const uint16_t tags[] = {kTagCacheA, kTagCacheB, kTagCacheC, kTagStray};
  for (uint16_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    SetUp();
    const uint16_t state = k < 3 ? k : 2;
    if (k == 3) table(0xBFE129, {0xE12F, 0xE141, 0xFE80});
    put_actor({kSlot, 0x2C, state, 0x0200, 0x0100});
    run_frame(h, m, kCache, kSlot);
    EXPECT_EQ(m.log(), (std::vector<Call>{{tags[k], kSlot, kSlot}}));
  }
  // The stub logged Y; A and X arrive as the state doubled.
  SetUp();
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBFE141, .logs = {qel_test::kLogA, qel_test::kLogX}}});
  put_actor({kSlot, 0x2C, 1, 0x0200, 0x0100});
  run_frame(h, m, kCache, kSlot);
  EXPECT_EQ(m.calls(), (std::vector<qel_test::Call>{{kTagCacheB, {0x0002, 0x0002}}}));
}

TEST_F(JawletBuzzorTest, JawletBuzzorAndCacheCutsAtTheDeadlineEndAsTheWholeRun) {
  struct Case {
    const Kind* kind;
    uint16_t state, event, px;
    std::vector<uint32_t> points;
  };
  const std::vector<Case> cases = {
      {&kJawletKind, 0, 0, 0x0100, {kJawlet, 0xBFE069}},
      {&kJawletKind, 0, 0, 0x0200, {kJawlet, 0xBFE069}},
      {&kJawletKind, 0, 1, 0x0200, {kJawlet, 0xBFE069}},
      {&kJawletKind, 1, 0, 0x0100, {kJawlet, 0xBFE0BE}},
      {&kBuzzorKind, 0, 0, 0x0200, {kBuzzor, 0xBFE0DB}},
      {&kBuzzorKind, 0, 0x20, 0x0100, {kBuzzor, 0xBFE0DB}},
      {&kBuzzorKind, 1, 0, 0x0100, {kBuzzor, 0xBFE111}},
  };
  const std::vector<uint32_t> known = {kJawlet, 0xBFE069, 0xBFE0BE, kBuzzor, 0xBFE0DB, 0xBFE111, kCache};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kind->name) + " " + hex4(k.state) + " " + hex4(k.event) + " " + hex4(k.px));
    SetUp();
    enemy(*k.kind, k.state);
    m.set_field(wram::Sprite_HitEvent, kSlot, k.event);
    player_at(k.px, 0x0100);
    const std::vector<uint32_t> yields = cut_frame(h, m, k.kind->main, kSlot);
    for (const uint32_t p : k.points) EXPECT_TRUE(has(yields, p)) << hex4(p);
    for (const uint32_t y : yields) {
      if (y >= kJawlet && y < 0xBFE12F) {
        EXPECT_TRUE(has(known, y)) << hex4(y);
      }
    }
  }
  SetUp();
  put_actor({kSlot, 0x2C, 2, 0x0200, 0x0100});
  EXPECT_TRUE(has(cut_frame(h, m, kCache, kSlot), kCache));
}

// Each in a level against a scripted player: it approaches, touches (the
// Jawlet turns and hurts, the Buzzor hurts), is touched by an immune player
// (the Jawlet's test spares only animation 23 from above, so it still
// hurts), is stomped (defeated, mask 0), falls with no more touches or
// hits, and is freed when the camera window loses it.
TEST_F(JawletBuzzorTest, JawletAndBuzzorInALevelAgainstAScriptedPlayer) {
  struct Step {
    uint16_t px, py, flags, anim;
    bool stomp, outside;
    bool hurt;
    uint16_t state;
  };
  const Step script[] = {
      {0x0100, 0x0100, 0, 0, false, false, false, 0},    // far
      {0x0180, 0x0100, 0, 0, false, false, false, 0},    // approaching
      {0x0200, 0x0100, 0, 0, false, false, true, 0},     // touch
      {0x0205, 0x0100, 0x0080, 0, false, false, true, 0},  // immune flag: still hurt
      {0x0205, 0x0110, 0, 23, false, false, false, 0},   // animation 23 from above
      {0x0205, 0x0110, 0, 23, true, false, false, 1},    // the stomp defeats it
      {0x0205, 0x0108, 0, 0, true, false, false, 1},     // no second stomp, no touch
      {0x0205, 0x0100, 0, 0, false, true, false, 1},     // out of the window: freed
  };
  for (const Kind& k : {kJawletKind, kBuzzorKind}) {
    SCOPED_TRACE(k.name);
    SetUp();
    enemy(k, 0);
    m.set_field(wram::Sprite_XSpeed, kSlot, 0);
    for (size_t i = 0; i < std::size(script); ++i) {
      SCOPED_TRACE(i);
      const Step& s = script[i];
      player_at(s.px, s.py);
      m.set(wram::Player_CharFlags, s.flags);
      m.set(wram::Player_RequestedAnimation, s.anim);
      m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
      if (s.stomp) stomp(kSlot);
      m.set(kOutside, s.outside);
      run_frame(h, m, k.main, kSlot);
      // The Buzzor's plain touch test spares no one, animation 23 or not.
      const bool hurt = s.hurt || (k.type == 0x19 && i == 4);
      EXPECT_EQ(player_hit(), hurt ? 1 : 0);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), s.state);
      EXPECT_EQ(f(wram::Sprite_Type, kSlot), s.outside ? 0 : k.type);
      EXPECT_EQ(f(wram::Sprite_Var11A1, kSlot), s.state ? 0 : 0x0005);
      if (i == 5) {
        EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0600);
        EXPECT_EQ(m.value_of(kTagAnimStart), k.defeat_anim);
        EXPECT_TRUE(m.called(kTagDefeatSfx));
      }
      if (i >= 6) {
        EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
      }
    }
  }
}

}  // namespace
