// The half tyre (types 0x1B, 0x1C, 0x1F): its main's dispatch, the waiting
// state's landing, hanging tyre and launcher, the loaded and recovering
// states, and a whole squash-launch-recover cycle with the bounce
// callback. Every frame runs through the bodies and the interpreter on the
// same machine (which must agree); the effects are worked out here from the
// stated rules and the fixture's box geometry.
#include <gtest/gtest.h>

#include "game/ridden_objects/tests/tyre_fixture.h"
#include "testsupport/declared_changes.h"

namespace tyre_tests {
namespace {

using namespace wram;

constexpr uint16_t kTop = 0x0120;  // the tyre's top at Y $0100

class HalfTyre : public Rig {
 protected:
  void SetUp() override {
    Rig::SetUp();
    scene();
  }
  // A waiting half-buried tyre, both players, B last pressed long ago.
  // `patterned`: from work RAM filled with the pattern, with the fields the
  // tyre's frame reads besides the scene's set too (the tyre upright, level
  // type 0, the player on the ground, the stubs' answer cells 0).
  void scene(bool patterned = false) {
    m = Machine{};
    if (patterned) {
      m.fill_with_pattern();
      for (uint32_t cell = 0x7F7FE0; cell <= 0x7F7FE6; cell += 2) m.set(cell, 0);
      m.set_field(Sprite_OamAttr, kTyre, 0);
      m.set(Level_Type, 0);
      m.set_field(Sprite_SurfaceGap, kLead, 0);
    }
    tyre(0x1B, 0);
    players();
    m.set(FrameCounter, 0x0400);
    m.set(Player_BPressFrame, 0x0100);
    m.set(Player_BPressFrame + 2, 0x0100);
    m.set(Level_StatusFlags, 0x100F);
  }
  void hang() { m.set_field(Sprite_OamAttr, kTyre, 0xB000); }
};

struct LandCase {
  const char* what;
  uint16_t type;
  int depth;
  uint16_t yspeed, flags;
  bool lands;
};

// Only a falling player lands; from 16 pixels below the top or deeper
// only when its contact bits $0101 are both set.
TEST_F(HalfTyre, WaitingTyreTakesAFallingPlayerFromLessThanSixteenPixels) {
  const LandCase cases[] = {
      {"15 below the top", 0x1B, 15, 0xFE00, 0x0000, true},
      {"16 below the top", 0x1B, 16, 0xFE00, 0x0000, false},
      {"16 below, contact bits $0101", 0x1B, 16, 0xFE00, 0x0101, true},
      {"30 below, contact bits $1133", 0x1B, 30, 0xFE00, 0x1133, true},
      {"16 below, contact bit 8 only", 0x1B, 16, 0xFE00, 0x0100, false},
      {"on the top", 0x1B, 0, 0xFFFF, 0x0000, true},
      {"type 0x1F", 0x1F, 3, 0xF800, 0x0000, true},
      {"rising", 0x1B, 3, 0x0100, 0x0000, false},
      {"standing", 0x1B, 3, 0x0000, 0x0101, false},
      {"type 0x1F standing", 0x1F, 3, 0x0000, 0x0000, false},
      {"type 0x1C rising", 0x1C, 3, 0x0200, 0x0000, false},
  };
  for (const LandCase& c : cases) {
    SCOPED_TRACE(c.what);
    scene();
    tyre(c.type, 0);
    player_at(kLead, c.depth, c.yspeed);
    m.set_field(Sprite_ContactFlags, kLead, c.flags);
    const Machine before = m;
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_State), c.lands ? 1 : 0);
    if (c.lands) {
      EXPECT_EQ(m.f(Sprite_Animation), c.type == 0x1F ? 0x0118 : 0x0116);
      EXPECT_EQ(m.f(Sprite_YPos, kLead), kTop);
      EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0xF800);
      EXPECT_EQ(m.f(Sprite_ContactFlags, kLead), c.flags | 0x0010);
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagPlayerTest, kTagAnimStart}));
    } else {
      EXPECT_EQ(m.f(Sprite_YPos, kLead), before.f(Sprite_YPos, kLead));
      EXPECT_EQ(m.f(Sprite_YSpeed, kLead), c.yspeed);
      // A contact frame runs neither the animation step nor the keep-alive check.
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagPlayerTest}));
    }
    // From the pattern: nothing but the landing's stated writes changes.
    scene(true);
    tyre(c.type, 0);
    player_at(kLead, c.depth, c.yspeed);
    m.set_field(Sprite_ContactFlags, kLead, c.flags);
    const MachineOutcome p = frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_State), c.lands ? 1 : 0);
    // The contact test's boxes and scan words (dp $A6-$B8) and "dp $88 =
    // the player's slot".
    qel_test::DeclaredChanges declared{.results = {qel_test::dp_cells(0x88), qel_test::dp_cells(0xA6, 0x14)}};
    if (c.lands) {
      for (const uint16_t f : {Sprite_YPos, Sprite_YSpeed, Sprite_SurfaceGap, Sprite_ContactFlags}) {
        declared.results.push_back(qel_test::field_cells(f, kLead));  // the landing step's
      }
      declared.results.push_back(qel_test::wram_cells(PlayerChar_PendingEvents));  // "$16FD,X := word OR $0001"
      declared.results.push_back(qel_test::wram_cells(Level_StatusFlags));  // "clear bit 3 of $0579"
      declared.results.push_back(qel_test::field_cells(Sprite_State, kTyre));  // "Sprite_State := 1"
      // Anim_Start's: the animation and its speed.
      declared.results.push_back(qel_test::field_cells(Sprite_Animation, kTyre));
      declared.results.push_back(qel_test::field_cells(Sprite_AnimSpeed, kTyre));
    }
    qel_test::expect_declared_changes(h, p, declared);
  }
}

// Bit 3 of $0579 is cleared by a landing at most 48 pixels above the ground.
TEST_F(HalfTyre, LandingClearsTheLevelBitOnlyNearTheGround) {
  struct Case {
    uint16_t gap, flags_after;
  };
  const Case cases[] = {{0xFFD0, 0x1007}, {0xFFCF, 0x100F}, {0x0000, 0x1007}, {0x0030, 0x1007}, {0x8000, 0x100F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    scene();
    player_at(kLead, 2, 0xFE00);
    m.set_field(Sprite_SurfaceGap, kLead, c.gap);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_State), 1);
    EXPECT_EQ(m(Level_StatusFlags), c.flags_after);
    EXPECT_EQ(m.f(Sprite_SurfaceGap, kLead), 0);
  }
}

// A hanging tyre negates the Y speed of a player that is not falling,
// restarts its animation and plays sound 1 every such frame; the state
// stays 0 and the player is not moved. A falling player is ignored.
TEST_F(HalfTyre, HangingTyreReversesARisingPlayer) {
  struct Case {
    uint16_t type, yspeed, after;
    bool reversed;
  };
  const Case cases[] = {{0x1B, 0x0300, 0xFD00, true}, {0x1B, 0x0000, 0x0000, true}, {0x1C, 0x0001, 0xFFFF, true},
                        {0x1F, 0x7FFF, 0x8001, true}, {0x1B, 0xFE00, 0xFE00, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yspeed);
    scene();
    tyre(c.type, 0);
    hang();
    player_at(kLead, 20, c.yspeed);
    // A speed of 0 is "reversed" again in the next frame.
    for (int i = 0; i < 2; ++i) {
      frame(kHalfMain);
      EXPECT_EQ(m.f(Sprite_YSpeed, kLead), c.after);
      EXPECT_EQ(m.f(Sprite_State), 0);
      EXPECT_EQ(m.f(Sprite_YPos, kLead), 0x0100 + kBoxHeight - 20);
      if (c.reversed) {
        EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagPlayerTest, kTagAnimStart, kTagSound}));
        EXPECT_EQ(m.calls(kTagAnimStart)[0].a, 0x0116);
        EXPECT_EQ(m.calls(kTagSound)[0].a, 0x0001);
      } else {
        EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagPlayerTest}));
      }
      if (c.yspeed != 0) break;
    }
  }
}

struct LaunchCase {
  const char* what;
  uint16_t player, frame, press;
  uint16_t speed;
};

// Done when (bounce heights): type 0x1C throws a falling player up at
// $0600, or $0900 after a B press 0 to 39 frames ago (the difference
// signed); it posts event $80, stands the player on the top first and
// stays waiting.
TEST_F(HalfTyre, LauncherThrowsAtTheSpeedOfTheLastBPress) {
  const LaunchCase cases[] = {
      {"pressed this frame", kLead, 0x0400, 0x0400, 0x0900},
      {"39 frames ago", kLead, 0x0400, 0x03D9, 0x0900},
      {"40 frames ago", kLead, 0x0400, 0x03D8, 0x0600},
      {"long ago", kLead, 0x0400, 0x0100, 0x0600},
      {"a press recorded later than now", kLead, 0x0400, 0x0401, 0x0600},
      {"$8000 frames ago", kLead, 0x8400, 0x0400, 0x0600},
      {"the second character, 10 frames ago", kSecond, 0x0400, 0x03F6, 0x0900},
  };
  for (const LaunchCase& c : cases) {
    SCOPED_TRACE(c.what);
    scene();
    tyre(0x1C, 0);
    m.set(Game_CurrentPlayer, c.player / 2);
    m.set(FrameCounter, c.frame);
    // The other character's press is always fresh: reading it would show.
    m.set(Player_BPressFrame + (c.player == kLead ? 2 : 0), c.frame);
    m.set(Player_BPressFrame + c.player - 2, c.press);
    player_at(c.player, 5, 0xFC00);
    m.set(0x76, 0x1111);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_YSpeed, c.player), c.speed);
    EXPECT_EQ(m.f(Sprite_HitEvent, c.player), 0x0080);
    EXPECT_EQ(m.f(Sprite_YPos, c.player), kTop);
    EXPECT_EQ(m.f(Sprite_State), 0);
    EXPECT_EQ(m(0x76), c.speed - 0x0600);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagPlayerTest, kTagAnimStart, kTagSound}));
    EXPECT_EQ(m.calls(kTagAnimStart)[0].a, 0x0116);
  }
}

// A landing suppressed by the no-landing zones does not stop the launch.
TEST_F(HalfTyre, LauncherLaunchesWhereTheLandingIsSuppressed) {
  tyre(0x1C, 0, 0x0250, 0x0100);
  zones({{0x0000, 0x0200, 0x0300}});
  m.set(Level_Type, 1);
  m.set(Level_Number, kZoneLevel);
  player_at(kLead, 5, 0xFC00);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_YPos, kLead), kTop - 5);
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0x0600);
  EXPECT_EQ(m.f(Sprite_HitEvent, kLead), 0x0080);
  EXPECT_EQ(m.calls(kTagProgress).size(), 1u);
}

// State 1 steps the squash animation first; a player still falling onto
// the tyre is stood on it again; the state is left only by the callback.
TEST_F(HalfTyre, LoadedTyreStandsAFallingPlayerAgain) {
  struct Case {
    int depth;
    uint16_t yspeed;
    bool stood;
  };
  const Case cases[] = {{4, 0xFF00, true}, {20, 0xFF00, true}, {4, 0x0000, false}, {4, 0x0300, false},
                        {-2, 0xFF00, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " " << c.yspeed);
    scene();
    tyre(0x1B, 1);
    player_at(kLead, c.depth, c.yspeed);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_State), 1);
    EXPECT_EQ(m.f(Sprite_YPos, kLead), c.stood ? kTop : 0x0100 + kBoxHeight - c.depth);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), c.stood ? 0xF800 : c.yspeed);
    EXPECT_EQ(m.tags().front(), kTagAnimAdvance);
    EXPECT_FALSE(m.called(kTagKeepAlive));
    EXPECT_FALSE(m.called(kTagAnimStart));
  }
}

// State 2 counts $1375 down once per frame and waits in state 0 after it;
// it never looks at the player. From 0 the count wraps.
TEST_F(HalfTyre, RecoveringTyreWaitsEightFrames) {
  tyre(0x1B, 2);
  m.set_field(Sprite_Var1375, kTyre, 8);
  player_at(kLead, 4, 0xFC00);
  m.set(kOutside, 1);
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_Var1375), 8 - i);
    EXPECT_EQ(m.f(Sprite_State), i == 8 ? 0 : 2);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagAnimAdvance});
    EXPECT_EQ(m.f(Sprite_Type), 0x1B);
  }
  tyre(0x1B, 2);
  m.set_field(Sprite_Var1375, kTyre, 0);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_Var1375), 0xFFFF);
  EXPECT_EQ(m.f(Sprite_State), 2);
}

// Only a waiting, untouched tyre is removed by the keep-alive check.
TEST_F(HalfTyre, OnlyAWaitingUntouchedTyreIsRemoved) {
  m.set(kOutside, 1);
  player_at(kLead, 4, 0xFC00);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_Type), 0x1B);
  tyre(0x1B, 1);
  player_at(kLead, -40, 0xFC00);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_Type), 0x1B);
  tyre(0x1B, 0);
  frame(kHalfMain);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagPlayerTest, kTagAnimAdvance, kTagKeepAlive}));
  EXPECT_EQ(m.f(Sprite_Type), 0);
}

// Done when: half-buried and hanging tyres squash, launch and recover
// natively. A player falls onto a half-buried tyre (state 1, squash); two
// frames later the squash script's callback finds it still on the tyre and
// throws it ($0600, event $80, state 2); 8 frames of recovery later the
// tyre waits again and takes the next landing. A hanging tyre reverses a
// rising player. Every frame runs through the main's body and the
// handlers' bodies, and agrees with the interpreter.
TEST_F(HalfTyre, SquashLaunchAndRecoverRunNatively) {
  player_at(kLead, 6, 0xFA00);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_State), 1);
  EXPECT_EQ(m.f(Sprite_Animation), 0x0116);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_State), 1);
  m.set(kBounceNow, 1);
  frame(kHalfMain);
  m.set(kBounceNow, 0);
  EXPECT_EQ(m.f(Sprite_State), 2);
  EXPECT_EQ(m.f(Sprite_Var1375), 8);
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0x0600);
  EXPECT_EQ(m.f(Sprite_HitEvent, kLead), 0x0080);
  int frames = 0;
  while (m.f(Sprite_State) == 2 && frames < 20) {
    frame(kHalfMain);
    ++frames;
  }
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(m.f(Sprite_State), 0);
  player_at(kLead, 1, 0xFE00);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_State), 1);

  tyre(0x1B, 0);
  hang();
  player_at(kLead, 8, 0x0400);
  frame(kHalfMain);
  EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0xFC00);
  EXPECT_EQ(m.f(Sprite_State), 0);
}

// Done when (bounce heights): a table of fall speeds onto each kind of
// tyre, through the bodies and the interpreter alike: the half-buried tyre
// stands the player ($F800) and its callback throws it at $0600; the
// launcher throws at once, $0600 or $0900 after a timely press; a hanging
// tyre sends a rising player back down at the same speed.
TEST_F(HalfTyre, BounceHeightsForATableOfSpeeds) {
  const uint16_t speeds[] = {0xFFFF, 0xFE00, 0xFA00, 0xF800};
  for (const uint16_t v : speeds) {
    SCOPED_TRACE(v);
    scene();
    player_at(kLead, 2, v);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0xF800);
    m.set(kBounceNow, 1);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), 0x0600);
    for (const bool pressed : {false, true}) {
      scene();
      tyre(0x1C, 0);
      if (pressed) m.set(Player_BPressFrame, 0x03F0);
      player_at(kLead, 2, v);
      frame(kHalfMain);
      EXPECT_EQ(m.f(Sprite_YSpeed, kLead), pressed ? 0x0900 : 0x0600);
    }
    scene();
    hang();
    const uint16_t up = static_cast<uint16_t>(0x10000 - v);
    player_at(kLead, 10, up);
    frame(kHalfMain);
    EXPECT_EQ(m.f(Sprite_YSpeed, kLead), v);
  }
}

// A state table word that names none of the three handlers is run by the
// interpreter, with X = state x 2 and Y = the slot.
TEST_F(HalfTyre, UnknownHandlerRunsInTheInterpreter) {
  h.place(qel_test::words_source(kHalfStates, {0xDCCB, 0xDD94, 0xF800}));
  place_logging_handler(h);
  tyre(0x1B, 2);
  frame(kHalfMain);
  expect_only_the_logging_handler(2);
  EXPECT_EQ(m.f(Sprite_State), 2);
}

TEST_F(HalfTyre, DeadlineCutsEndAsTheWholeRun) {
  player_at(kLead, 6, 0xFA00);
  m.set_field(Sprite_SurfaceGap, kLead, 0xFFF0);
  const std::vector<uint32_t> land =
      cut(kHalfMain, {.x = 0x1B, .call_kind = kCallKindJsl});
  EXPECT_TRUE(has(land, kHalfMain));
  tyre(0x1C, 0);
  m.set(Player_BPressFrame, 0x03F0);
  cut(kHalfMain, {.x = 0x1C, .call_kind = kCallKindJsl});
  tyre(0x1B, 0);
  hang();
  player_at(kLead, 6, 0x0300);
  cut(kHalfMain, {.x = 0x1B, .call_kind = kCallKindJsl});
  m.set_field(Sprite_OamAttr, kTyre, 0);
  tyre(0x1B, 1);
  player_at(kLead, 6, 0xFA00);
  m.set(kBounceNow, 1);
  cut_handler(kHalfLoaded);
  m.set(kBounceNow, 0);
  tyre(0x1B, 2);
  m.set_field(Sprite_Var1375, kTyre, 1);
  cut_handler(kHalfRecover);
  tyre(0x1B, 0);
  player_at(kLead, -30, 0xFA00);
  cut_handler(kHalfWait);
}

}  // namespace
}  // namespace tyre_tests
