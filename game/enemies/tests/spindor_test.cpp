// Spindor and the thrown nut: every frame runs through the bodies and the
// interpreter from the same machine (they must agree); the effects are
// checked against the values and call orders the behaviour states.
#include "game/enemies/tests/jawlet_plodrin_fixture.h"

namespace {

using namespace jawlet_plodrin_test;

constexpr uint32_t kSpindor = 0xBFD9D2, kNut = 0xBFDA20;
constexpr uint16_t kSlot = 0x0010;

class SpindorTest : public JawletPlodrinFixtureTest {
 protected:
  void SetUp() override {
    JawletPlodrinFixtureTest::SetUp();
    // State 0 active, 1 falling away; the nut's 0 falling, 1 arc, 2 straight
    // (the code itself writes 1 on landing and 0 at the arc's end).
    table(0xBFD9DD, {0xD9E1, 0xDA12});
    table(0xBFDA2B, {0xDA4D, 0xDA8A, 0xDAC5});
  }
  void spindor(uint16_t state, uint16_t x = 0x0200, uint16_t y = 0x0100) {
    put_actor({kSlot, 0x20, state, x, y});
    m.set_field(wram::Sprite_Var152D, kSlot, 0x0021);
  }
  void nut(uint16_t state, uint16_t x, uint16_t y, uint16_t xspeed, uint16_t yspeed) {
    put_actor({kSlot, 0x10, state, x, y});
    m.set_field(wram::Sprite_XSpeed, kSlot, xspeed);
    m.set_field(wram::Sprite_YSpeed, kSlot, yspeed);
  }
};

TEST_F(SpindorTest, ActiveSpindorMovesAnimatesHurtsOnAnyTouchAndKeepsAlive) {
  struct Case {
    uint16_t px, py, flags, anim;
    bool touch;
  };
  // Near, far, an immune player (flag bit 7), a player above it in
  // animation 23: the plain touch test spares none of them.
  for (const Case k : {Case{0x0100, 0x0800, 0, 0, false}, Case{0x0205, 0x0104, 0, 0, true},
                       Case{0x01F8, 0x0110, 0x0080, 0, true}, Case{0x0200, 0x0114, 0, 23, true}}) {
    SCOPED_TRACE(hex4(k.px) + " " + hex4(k.py));
    SetUp();
    patterned();
    spindor(0);
    m.set_field(wram::Sprite_XSpeed, kSlot, 0x0200);
    m.set_field(wram::Sprite_YSpeed, kSlot, 0);
    m.set_field(wram::Sprite_HitEvent, kSlot, 0x0001);  // never read by Spindor
    m.set(wram::Player_CharFlags, k.flags);
    m.set(wram::Player_RequestedAnimation, k.anim);
    player_at(k.px, k.py);
    // Nothing changes but what the movement and touch stand-ins write.
    qel_test::expect_declared_changes(h, run_frame(h, m, kSpindor, kSlot), {.results = joined(moved(kSlot), touched())});
    std::vector<uint16_t> want = {kTagMove, kTagAnim, kTagTouch};
    if (k.touch) want.push_back(kTagOutcome);
    want.push_back(kTagKeepAlive);
    EXPECT_EQ(m.tags(), want);
    EXPECT_EQ(m.value_of(kTagMove), 0x0021);
    EXPECT_EQ(f(wram::Sprite_XPos, kSlot), 0x0202);  // moved by the movement routine
    EXPECT_EQ(player_hit(), k.touch ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0x0001);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), 0x20);
  }
}

TEST_F(SpindorTest, FallingSpindorRunsRoutine100WithoutTouchUntilTheWindowLosesIt) {
  for (const uint16_t outside : {0, 1}) {
    SCOPED_TRACE(outside);
    SetUp();
    spindor(1);
    player_at(0x0200, 0x0100);  // overlapping
    m.set(kOutside, outside);
    run_frame(h, m, kSpindor, kSlot);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagAnim, kTagWindow}));
    EXPECT_EQ(m.value_of(kTagMove), 0x0064);
    EXPECT_EQ(player_hit(), 0);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), outside ? 0 : 0x20);
  }
}

TEST_F(SpindorTest, NutWithAnyPendingEventVanishesAtTheStartOfEveryState) {
  for (const uint16_t state : {0, 1, 2}) {
    for (const uint16_t event : {0x0001, 0x0004, 0x0020, 0x8000}) {
      SCOPED_TRACE(hex4(state) + " " + hex4(event));
      SetUp();
      nut(state, 0x0200, 0x0100, 0x0180, 0xFE00);
      m.set_field(wram::Sprite_HitEvent, kSlot, event);
      player_at(0x0200, 0x0100);
      run_frame(h, m, kNut, kSlot);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagDespawn}));
      EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_Type, kSlot), 0);
      EXPECT_EQ(f(wram::Sprite_YPos, kSlot), 0x0100);  // no movement first
      EXPECT_EQ(player_hit(), 0);
    }
  }
}

// The landing test reads the contact flags after the ageing and the terrain
// pass: bit 0 set now and bit 8 clear (not on the ground the frame before).
TEST_F(SpindorTest, FallingNutBouncesOnlyOnTheFrameItLands) {
  struct Case {
    uint16_t y, yspeed, prior_flags;
    bool floor, wall, bounce;
  };
  const Case cases[] = {
      {0x0140, 0xFF00, 0x0000, true, false, false},  // in the air
      {0x0101, 0xFC00, 0x0000, true, false, true},   // reaches the floor at $0100
      {0x0101, 0xF800, 0x0010, true, true, true},    // at full speed, into a wall
      {0x0100, 0xFF90, 0x0001, true, false, false},  // on the ground the frame before
      {0x0140, 0xFF00, 0x0001, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.y) + " " + hex4(k.yspeed) + " " + hex4(k.prior_flags));
    SetUp();
    nut(0, 0x0200, k.y, 0x0300, k.yspeed);
    m.set_field(wram::Sprite_ContactFlags, kSlot, k.prior_flags);
    m.set(kFloorOn, k.floor);
    m.set(kFloorY, 0x0100);
    m.set(kWall, k.wall);
    player_at(0x0203, k.y);  // overlapping wherever the nut ends
    run_frame(h, m, kNut, kSlot);
    const std::vector<uint16_t> head = {kTagGravity, kTagCycleFlags, kTagTerrain, kTagLanding};
    std::vector<uint16_t> want = head;
    if (k.bounce) {
      want.push_back(kTagSfx);
    } else {
      for (const uint16_t t : {kTagHitboxN, kTagOverlap, kTagOutcome, kTagAnim, kTagWindow}) want.push_back(t);
    }
    EXPECT_EQ(m.tags(), want);
    if (k.bounce) {
      EXPECT_EQ(m.value_of(kTagSfx), 8);
      EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0500);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), 1);
      EXPECT_EQ(f(wram::Sprite_Var0FF5, kSlot), 0x0100);
      EXPECT_EQ(player_hit(), 0);
    } else {
      EXPECT_EQ(m.value_of(kTagHitboxN), 6);
      EXPECT_EQ(m.value_of(kTagOverlap), 1);
      EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
      EXPECT_EQ(player_hit(), 1);
    }
    // The X speed is the terrain pass's: the bounce never sets it.
    EXPECT_EQ(f(wram::Sprite_XSpeed, kSlot), k.wall ? 0 : 0x0300);
  }
}

// The arc subtracts with the carry the vertical move step left: set after a
// downward move, clear after a move with speed 0 or more, so there the
// difference is one less. 48 pixels or more below the landing height ends
// the arc; above it, or level, it never ends.
TEST_F(SpindorTest, ArcEndsFortyEightPixelsBelowTheLandingHeightWithTheCarryQuirk) {
  constexpr uint16_t kHeight = 0x0200;
  struct Case {
    uint16_t y, yspeed;  // before the move
  };
  // Y speed $0070 is 0 after gravity: the move leaves the carry clear.
  const Case cases[] = {{0x01D2, 0xFF00}, {0x01D3, 0xFF00}, {0x01D0, 0x0070}, {0x01CF, 0x0070},
                        {0x0210, 0x0300}, {0x0200, 0x0070}, {0x01F0, 0x0170}, {0x0010, 0x0070}};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.y) + " " + hex4(k.yspeed));
    SetUp();
    nut(1, 0x0200, k.y, 0x0080, k.yspeed);
    m.set_field(wram::Sprite_Var0FF5, kSlot, kHeight);
    m.set_field(wram::Sprite_ContactFlags, kSlot, 0x0101);
    player_at(0x0200, k.y);  // overlapping: the arc never hurts
    m.set(kFloorOn, 1);
    m.set(kFloorY, 0x0300);  // the arc runs no terrain pass
    run_frame(h, m, kNut, kSlot);
    // Figures from the stated steps: gravity first, then the move by the
    // speed's whole part, the carry from that add.
    const int16_t speed = static_cast<int16_t>(k.yspeed - 0x70);
    const uint16_t y = static_cast<uint16_t>(k.y + (speed >> 8));
    const bool carry = static_cast<uint32_t>(k.y) + static_cast<uint16_t>(speed >> 8) > 0xFFFF;
    const int16_t diff = static_cast<int16_t>(kHeight - y - (carry ? 0 : 1));
    const bool ends = diff >= 0x30;
    EXPECT_EQ(f(wram::Sprite_YPos, kSlot), y);
    EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), static_cast<uint16_t>(speed));
    std::vector<uint16_t> want = {kTagGravity, kTagMoveX, kTagMoveY};
    if (!ends) {
      want.push_back(kTagAnim);
      want.push_back(kTagWindow);
    }
    EXPECT_EQ(m.tags(), want);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), ends ? 0 : 1);
    EXPECT_EQ(f(wram::Sprite_ContactFlags, kSlot), ends ? 0 : 0x0101);
    EXPECT_EQ(f(wram::Sprite_XPos, kSlot), 0x0200);  // speed $0080: no whole pixel
    EXPECT_EQ(player_hit(), 0);
  }
}

TEST_F(SpindorTest, StraightNutFliesByItsSpeedsNeverBouncesAndIsFreedOffCamera) {
  for (const uint16_t outside : {0, 1}) {
    SCOPED_TRACE(outside);
    SetUp();
    nut(2, 0x0200, 0x0101, 0xFD00, 0xFE00);
    m.set_field(wram::Sprite_ContactFlags, kSlot, 0x0001);
    m.set(kFloorOn, 1);
    m.set(kFloorY, 0x0100);
    m.set(kOutside, outside);
    run_frame(h, m, kNut, kSlot);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagVelocity, kTagHitboxN, kTagOverlap, kTagAnim, kTagWindow}));
    EXPECT_EQ(f(wram::Sprite_XPos, kSlot), 0x01FD);
    EXPECT_EQ(f(wram::Sprite_YPos, kSlot), 0x00FF);  // through the floor
    EXPECT_EQ(f(wram::Sprite_State, kSlot), 2);
    EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0xFE00);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), outside ? 0 : 0x10);
    EXPECT_EQ(player_hit(), 0);
  }
}

// A table word naming none of the known routines goes on in the
// interpreter, with Y = the slot.
TEST_F(SpindorTest, MainsJumpThroughTheirTablesAsRead) {
  for (const uint32_t entry : {kSpindor, kNut}) {
    SCOPED_TRACE(hex4(entry));
    SetUp();
    table(entry == kSpindor ? 0xBFD9DD : 0xBFDA2B, {0xFE80, 0xFE80, 0xFE80});
    put_actor({kSlot, 0x20, 1, 0x0200, 0x0100});
    run_frame(h, m, entry, kSlot);
    EXPECT_EQ(m.log(), (std::vector<Call>{{kTagStray, kSlot, kSlot}}));
  }
}

TEST_F(SpindorTest, SpindorAndNutCutsAtTheDeadlineEndAsTheWholeRun) {
  struct Case {
    uint32_t entry;
    uint16_t type, state, y, yspeed, flags;
    std::vector<uint32_t> points;
  };
  const std::vector<Case> cases = {
      {kSpindor, 0x20, 0, 0x0100, 0, 0, {kSpindor, 0xBFD9E1}},
      {kSpindor, 0x20, 1, 0x0100, 0, 0, {kSpindor, 0xBFDA12}},
      {kNut, 0x10, 0, 0x0140, 0xFF00, 0, {kNut, 0xBFDA4D, 0xBFDAB7, 0xBFDA6F, 0xBFDA31}},
      {kNut, 0x10, 0, 0x0101, 0xFC00, 0, {kNut, 0xBFDA4D, 0xBFDAB7, 0xBFDA6F}},
      {kNut, 0x10, 1, 0x0200, 0x0200, 0x0101, {kNut, 0xBFDA8A, 0xBFDAB7}},
      {kNut, 0x10, 2, 0x0200, 0x0100, 0, {kNut, 0xBFDAC5, 0xBFDAB7, 0xBFDA31}},
  };
  const std::vector<uint32_t> known = {kSpindor, 0xBFD9E1, 0xBFDA12, kNut, 0xBFDA31, 0xBFDA4D,
                                       0xBFDA6F, 0xBFDA85, 0xBFDA8A, 0xBFDAB7, 0xBFDAC5};
  for (const Case& k : cases) {
    SCOPED_TRACE(hex4(k.entry) + " " + hex4(k.state) + " " + hex4(k.y));
    SetUp();
    put_actor({kSlot, k.type, k.state, 0x0200, k.y});
    m.set_field(wram::Sprite_Var152D, kSlot, 0x0021);
    m.set_field(wram::Sprite_YSpeed, kSlot, k.yspeed);
    m.set_field(wram::Sprite_ContactFlags, kSlot, k.flags);
    m.set_field(wram::Sprite_Var0FF5, kSlot, 0x0200);
    m.set(kFloorOn, 1);
    m.set(kFloorY, 0x0100);
    player_at(0x0200, k.y);
    const std::vector<uint32_t> yields = cut_frame(h, m, k.entry, kSlot);
    for (const uint32_t p : k.points) EXPECT_TRUE(has(yields, p)) << hex4(p);
    for (const uint32_t y : yields) {
      if ((y >> 16) == 0xBF && y >= 0xBFD9D2 && y < 0xBFDAD0) {
        EXPECT_TRUE(has(known, y)) << hex4(y);
      }
    }
  }
  // A pending event: the removal's entry is a deadline point too.
  SetUp();
  put_actor({kSlot, 0x10, 2, 0x0200, 0x0100});
  m.set_field(wram::Sprite_HitEvent, kSlot, 4);
  EXPECT_TRUE(has(cut_frame(h, m, kNut, kSlot), 0xBFDA85));
}

// Spindor in a level against a scripted player: far, touched, stomped (the
// event stays pending and Spindor keeps hurting), touched while immune
// (hurt all the same), then it walks out of the keep-alive window.
TEST_F(SpindorTest, SpindorInALevelAgainstAScriptedPlayer) {
  spindor(0, 0x0200, 0x0100);
  m.set_field(wram::Sprite_XSpeed, kSlot, 0x0400);
  struct Step {
    uint16_t px, py, flags;
    bool stomp, outside;
    bool hurt;
  };
  const Step script[] = {
      {0x0100, 0x0100, 0, false, false, false},  // approach: far
      {0x01E0, 0x0100, 0, false, false, false},
      {0x0200, 0x0100, 0, false, false, true},   // touch
      {0x0210, 0x0110, 0, true, false, true},    // stomp from above: not defeated
      {0x0218, 0x0100, 0x0080, false, false, true},  // immune player
      {0x0300, 0x0100, 0, false, true, false},   // out of the window
  };
  uint16_t x = 0x0200;
  for (size_t i = 0; i < std::size(script); ++i) {
    SCOPED_TRACE(i);
    const Step& s = script[i];
    player_frame(s.px, s.py, s.flags);
    if (s.stomp) stomp(kSlot);
    m.set(kOutside, s.outside);
    run_frame(h, m, kSpindor, kSlot);
    x = static_cast<uint16_t>(x + 4);
    EXPECT_EQ(player_hit(), s.hurt ? 1 : 0);
    EXPECT_EQ(f(wram::Sprite_State, kSlot), 0);
    EXPECT_EQ(f(wram::Sprite_Type, kSlot), s.outside ? 0 : 0x20);
    EXPECT_EQ(f(wram::Sprite_XPos, kSlot), x);
    EXPECT_EQ(f(wram::Sprite_HitEvent, kSlot), i >= 3 ? 1 : 0);
  }
}

// A nut thrown at the player, who stays on it: falling it hurts the
// player, the landing frame and the arc never do; the arc hands it back to
// falling 48 pixels below the landing height, the next landing bounces
// again (no bounce counter), and a hit makes it vanish.
TEST_F(SpindorTest, NutInALevelBouncesHurtsAndVanishes) {
  nut(0, 0x0200, 0x0104, 0x0100, 0xFE00);
  m.set(kFloorOn, 1);
  m.set(kFloorY, 0x0100);
  int bounces = 0, arc_ends = 0, hurts = 0;
  for (int frame = 0; frame < 120; ++frame) {
    SCOPED_TRACE(frame);
    player_at(f(wram::Sprite_XPos, kSlot), f(wram::Sprite_YPos, kSlot));
    m.set_field(wram::Sprite_HitEvent, kPlayer, 0);
    const uint16_t before = f(wram::Sprite_State, kSlot);
    if (bounces == 2) {
      m.set_field(wram::Sprite_HitEvent, kSlot, 0x0020);
      run_frame(h, m, kNut, kSlot);
      EXPECT_EQ(f(wram::Sprite_Type, kSlot), 0);
      EXPECT_EQ(player_hit(), 0);
      break;
    }
    const uint16_t y0 = f(wram::Sprite_YPos, kSlot);
    run_frame(h, m, kNut, kSlot);
    const uint16_t after = f(wram::Sprite_State, kSlot);
    ASSERT_EQ(f(wram::Sprite_Type, kSlot), 0x10);
    if (before == 0 && after == 1) {
      ++bounces;
      EXPECT_EQ(f(wram::Sprite_YSpeed, kSlot), 0x0500);
      EXPECT_EQ(f(wram::Sprite_Var0FF5, kSlot), 0x0100);
      EXPECT_EQ(player_hit(), 0);
    } else if (before == 1 && after == 0) {
      ++arc_ends;
      EXPECT_GE(0x0100 - static_cast<int16_t>(f(wram::Sprite_YPos, kSlot)), 0x30);
      EXPECT_LT(0x0100 - static_cast<int16_t>(y0), 0x30 + 8);
      EXPECT_EQ(f(wram::Sprite_ContactFlags, kSlot), 0);
      EXPECT_EQ(player_hit(), 0);
    } else if (before == 1) {
      EXPECT_EQ(player_hit(), 0);
    } else {
      EXPECT_EQ(player_hit(), 1);
      ++hurts;
    }
  }
  EXPECT_EQ(bounces, 2);
  EXPECT_EQ(arc_ends, 1);
  EXPECT_GE(hurts, 1);
  EXPECT_EQ(f(wram::Sprite_Type, kSlot), 0);
}

}  // namespace
