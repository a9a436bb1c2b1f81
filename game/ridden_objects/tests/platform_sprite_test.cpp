// The platform sprite (type 0x39) with its five states, the rider history
// and the re-landing delay, the elevator lift (type 0x3D) with its landing
// step and terrain test, and type 0x3A. Each run goes through the bodies,
// the interpreter and an image without bodies from the same machine (which
// must agree); the stated effects are worked out here.
#include <gtest/gtest.h>

#include <iterator>

#include "game/ridden_objects/tests/platform_fixture.h"
#include "testsupport/declared_changes.h"

namespace platform_tests {
namespace {

using namespace wram;

class PlatformSprite : public PlatformRig {
 protected:
  MachineOutcome frame() { return call(main_entry(kPlatformMain), kPlatform); }
  // Every slot the scans test free (Sprite_Type 0), for a run from the
  // pattern; the case sets its candidates after.
  void clear_candidates() {
    for (uint16_t s = 2; s <= 28; s += 2) m.set_field(Sprite_Type, s, 0);
  }
  // What a frame whose riders `landed` all land may change: each rider's
  // Y, Y speed, surface gap and contact bits; a player's landing marks
  // ($0579 bit 3, the platform's $1271 bit 15, $1AFB's low byte); the
  // platform's box and the scans' state.
  static qel_test::DeclaredChanges landing_declared(std::initializer_list<uint16_t> landed) {
    qel_test::DeclaredChanges d{.results = {
        qel_test::wram_cells(Level_StatusFlags), qel_test::field_cells(Sprite_Var1271, kPlatform),
        qel_test::wram_cells(Sprite_PlatformSlots, 1),
        qel_test::dp_cells(0xA6, 8), qel_test::dp_cells(0xB6),  // `Hitbox_Current`: the platform's box, its owner
        qel_test::dp_cells(0xAE, 8), qel_test::dp_cells(0x88), qel_test::dp_cells(0xB8),  // `Hitbox_ScanState`
    }};
    for (const uint16_t r : landed) {
      for (const uint16_t field : {Sprite_YPos, Sprite_YSpeed, Sprite_SurfaceGap, Sprite_ContactFlags}) {
        d.results.push_back(qel_test::field_cells(field, r));
      }
    }
    return d;
  }
};

// Which callees each state's frame reaches, in order.
TEST_F(PlatformSprite, MainRunsTheAnimationThenTheStatesHandler) {
  struct Case {
    const char* what;
    uint16_t state;
    bool overlap;
    std::vector<uint16_t> tags;
  };
  const std::vector<Case> cases = {
      {"inert", 0, true, {kTagAnim, kTagAlive}},
      {"ledge, nobody over it", 1, false, {kTagAnim, kTagBox, kTagScan, kTagAlive}},
      {"ledge, someone over it", 1, true, {kTagAnim, kTagBox, kTagScan, kTagScanOn}},
      {"always moving", 2, false, {kTagAnim, kTagMove, kTagBox, kTagScan, kTagAlive2}},
      {"waiting", 3, false, {kTagAnim, kTagMove, kTagBox, kTagScan, kTagAlive2}},
      {"started", 4, true, {kTagAnim, kTagMove, kTagBox, kTagScan, kTagScanOn, kTagAlive2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    platform(m, 0x0100, 0x0080, 0x0200, 0x0000, c.state);
    // A rising ordinary actor over the platform: it overlaps, never lands.
    if (c.overlap) rider(m, kRiderA, 0x0100, 0x007C, 0x0100);
    const Machine before = m;
    frame();
    EXPECT_EQ(m.tags(), c.tags);
    EXPECT_EQ(f(Sprite_State, kPlatform), c.state);
    EXPECT_EQ(f(Sprite_AnimTimer, kPlatform), 0x003F);
    const bool moves = c.state >= 2;
    EXPECT_EQ(f(Sprite_XPos, kPlatform), moves ? 0x0102 : 0x0100);
    EXPECT_EQ(f(Sprite_YPos, kRiderA), before.f(Sprite_YPos, kRiderA));
  }
  // From the pattern: the inert platform's frame changes only what its
  // animation step writes (the timer), inside the window.
  m = Machine{};
  m.fill_with_pattern();
  m.set(kOutside, 0);
  platform(m, 0x0100, 0x0080, 0x0200, 0x0000, 0);
  const MachineOutcome p = frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagAlive}));
  qel_test::expect_declared_changes(h, p, {.results = {qel_test::field_cells(Sprite_AnimTimer, kPlatform)}});
}

// The handler is the table's word: the same states through a reversed
// table, and a word no listing knows, run by the interpreter.
TEST_F(PlatformSprite, HandlerComesFromTheTableWord) {
  place_table(table_source({kStarted, kWaiting, kMoving, kLedge, kInert}));
  const std::vector<std::vector<uint16_t>> want = {
      {kTagAnim, kTagMove, kTagBox, kTagScan, kTagAlive2}, {kTagAnim, kTagMove, kTagBox, kTagScan, kTagAlive2},
      {kTagAnim, kTagMove, kTagBox, kTagScan, kTagAlive2}, {kTagAnim, kTagBox, kTagScan, kTagAlive},
      {kTagAnim, kTagAlive}};
  for (uint16_t state = 0; state < 5; ++state) {
    SCOPED_TRACE(state);
    m = Machine{};
    platform(m, 0x0100, 0x0080, 0x0100, 0x0000, state);
    frame();
    EXPECT_EQ(m.tags(), want[state]);
  }
  place_table(table_source({kLedge, kOtherHandler}));
  m = Machine{};
  platform(m, 0x0100, 0x0080, 0x0100, 0x0000, 1);
  frame();
  const std::vector<Call> log = m.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].tag, kTagOther);
  EXPECT_EQ(log[1].x, 2);  // X = state x 2
}

TEST_F(PlatformSprite, WaitingPlatformStartsOnlyWhenAPlayerLands) {
  // One frame with `who` landing at (x, y): it stands on the platform's top
  // and has moved the one pixel the platform moved.
  const auto lands = [&](uint16_t who, uint16_t x, uint16_t y) {
    rider(m, who, x, y);
    frame();
    EXPECT_EQ(f(Sprite_YPos, who), 0x0080);
    EXPECT_EQ(f(Sprite_XPos, who), x + 1);
  };
  // An ordinary actor lands: the platform keeps waiting.
  platform(m, 0x0100, 0x0080, 0x0100, 0x0000, 3);
  m.set_field(Sprite_Var1561, kPlatform, 2);
  lands(kRiderA, 0x0100, 0x007C);
  EXPECT_EQ(f(Sprite_State, kPlatform), 3);
  EXPECT_EQ(f(Sprite_Var1561, kPlatform), 2);
  EXPECT_EQ(m.tags().back(), kTagAlive2);
  // A player lands: the next state, phase 5, no keep-alive check.
  lands(kLead, 0x0104, 0x007A);
  EXPECT_EQ(f(Sprite_State, kPlatform), 4);
  EXPECT_EQ(f(Sprite_Var1561, kPlatform), 5);
  EXPECT_EQ(f(Sprite_Var1271, kPlatform), 0x8000);
  EXPECT_EQ(m.tags().back(), kTagScanOn);
  // From then on the started state.
  rider(m, kLead, 0x0105, 0x007A);
  frame();
  EXPECT_EQ(f(Sprite_State, kPlatform), 4);
  EXPECT_EQ(f(Sprite_Var1271, kPlatform), 0xC000);
  EXPECT_EQ(m.tags().back(), kTagAlive2);
}

TEST_F(PlatformSprite, RiderHistoryShiftsBitsFifteenAndFourteenDown) {
  for (const uint16_t w : {0x0000, 0x8000, 0x4000, 0x2000, 0xE000, 0x1FFF, 0xFFFF, 0xA5A5, 0x6001}) {
    SCOPED_TRACE(w);
    m = Machine{};
    platform(m, 0x0100, 0x0080);
    m.set_field(Sprite_Var1271, kPlatform, w);
    const Machine before = m;
    const MachineOutcome o = call({kHistory}, kPlatform);
    EXPECT_EQ(o.x, kPlatform);
    const uint16_t aged = static_cast<uint16_t>((w & 0x1FFF) | (w & 0x8000 ? 0x4000 : 0) | (w & 0x4000 ? 0x2000 : 0));
    expect_writes(before, m, {{Sprite_Var1271 + kPlatform, aged}});
  }
}

TEST_F(PlatformSprite, DelayStartsWhenThePlayerLeftTwoFramesAgo) {
  for (const uint16_t w : {0x2000, 0x3FFF, 0x0000, 0x6000, 0xA000, 0xE000, 0x4000, 0x1FFF}) {
    SCOPED_TRACE(w);
    m = Machine{};
    platform(m, 0x0100, 0x0080);
    m.set_field(Sprite_Var1271, kPlatform, w);
    m.set_field(Sprite_Var11D5, kPlatform, 2);
    const Machine before = m;
    call({kDelayStart}, kPlatform);
    const bool starts = (w & 0xE000) == 0x2000;
    expect_writes(before, m, {{Sprite_Var11D5 + kPlatform, static_cast<uint16_t>(starts ? 6 : 2)}});
  }
}

// The player stands on a started platform up to frame 1 and is away after
// it; in frame `k` it falls onto the platform again. It lands in frames 2
// and 3, not in frames 4 to 8 (the delay, started at the end of frame 3),
// and again from frame 9.
TEST_F(PlatformSprite, PlayerWhoLeftIsBlockedFromTheThirdToTheSeventhFrame) {
  for (int k = 2; k <= 10; ++k) {
    SCOPED_TRACE(k);
    m = Machine{};
    platform(m, 0x0100, 0x0080, 0x0000, 0x0000, 4);
    bool landed = false;
    for (int frame_no = 0; frame_no <= k; ++frame_no) {
      m.set_field(Sprite_Var1271, kLead, 0);
      const bool present = frame_no <= 1 || frame_no == k;
      rider(m, kLead, present ? 0x0100 : 0x0180, 0x007C);
      frame();
      landed = f(Sprite_YPos, kLead) == 0x0080;
      if (frame_no <= 1) {
        EXPECT_TRUE(landed) << frame_no;
      }
    }
    const bool can = k <= 3 || k >= 9;
    EXPECT_EQ(landed, can);
    EXPECT_EQ(f(Sprite_Var11D5, kPlatform), k <= 3 ? 0 : k >= 9 ? 0 : 9 - k);
  }
}

// A fixed ledge holds the actor standing on it; nothing moves.
TEST_F(PlatformSprite, LedgeLandsEveryCandidateWithoutMotion) {
  platform(m, 0x0100, 0x0080, 0x0300, 0x0100, 1);
  rider(m, kLead, 0x00F4, 0x0078);
  rider(m, kRiderA, 0x0108, 0x0071);
  frame();
  EXPECT_EQ(f(Sprite_XPos, kPlatform), 0x0100);
  EXPECT_EQ(f(Sprite_YPos, kPlatform), 0x0080);
  EXPECT_EQ(f(Sprite_XPos, kLead), 0x00F4);
  EXPECT_EQ(f(Sprite_YPos, kLead), 0x0080);
  EXPECT_EQ(f(Sprite_YPos, kRiderA), 0x0080);
  EXPECT_EQ(f(Sprite_YSpeed, kLead), 0xFF00);  // the platform rises
  EXPECT_EQ(m.tags().back(), kTagScanOn);
  // From the pattern: the ledge's frame changes only the landed riders'
  // landing words, the lead's landing marks, the platform's animation
  // timer and what the box and the scans write.
  m = Machine{};
  m.fill_with_pattern();
  clear_candidates();
  platform(m, 0x0100, 0x0080, 0x0300, 0x0100, 1);
  m.set_field(Sprite_Var11D5, kPlatform, 0);  // no re-landing delay
  rider(m, kLead, 0x00F4, 0x0078);
  rider(m, kRiderA, 0x0108, 0x0071);
  m.set_field(Sprite_Var1271, kLead, 0);  // the lead's own landing mark clear
  const MachineOutcome p = frame();
  EXPECT_EQ(f(Sprite_YPos, kLead), 0x0080);
  EXPECT_EQ(f(Sprite_YPos, kRiderA), 0x0080);
  qel_test::DeclaredChanges declared = landing_declared({kLead, kRiderA});
  declared.results.push_back(qel_test::field_cells(Sprite_AnimTimer, kPlatform));  // the animation step's
  qel_test::expect_declared_changes(h, p, declared);
}

// Frame after frame on an always-moving platform: the rider moves by
// exactly the platform's own movement.
TEST_F(PlatformSprite, MovingPlatformCarriesItsRiderByItsOwnMovementEveryFrame) {
  constexpr uint16_t vx[] = {0x0300, 0xFE00, 0x0500, 0x0000, 0xF900, 0x0100};
  constexpr uint16_t vy[] = {0x0000, 0xFF00, 0x0100, 0x0000, 0xFF00, 0x0000};
  platform(m, 0x0100, 0x0080, 0, 0, 2);
  rider(m, kLead, 0x0106, 0x007D, 0xFD00);
  rider(m, kRiderA, 0x00F8, 0x0080, 0xFF00);
  for (size_t i = 0; i < std::size(vx); ++i) {
    SCOPED_TRACE(i);
    m.set_field(Sprite_XSpeed, kPlatform, vx[i]);
    m.set_field(Sprite_YSpeed, kPlatform, vy[i]);
    const uint16_t px = f(Sprite_XPos, kPlatform), lx = f(Sprite_XPos, kLead), ax = f(Sprite_XPos, kRiderA);
    frame();
    const int dx = static_cast<int16_t>(f(Sprite_XPos, kPlatform) - px);
    EXPECT_EQ(dx, static_cast<int8_t>(vx[i] >> 8));
    EXPECT_EQ(static_cast<int16_t>(f(Sprite_XPos, kLead) - lx), dx);
    EXPECT_EQ(static_cast<int16_t>(f(Sprite_XPos, kRiderA) - ax), dx);
    EXPECT_EQ(f(Sprite_YPos, kLead), f(Sprite_YPos, kPlatform));
    EXPECT_EQ(f(Sprite_YPos, kRiderA), f(Sprite_YPos, kPlatform));
    // Their own frames: the player's landing mark cleared, both fall by
    // their Y speeds.
    m.set_field(Sprite_Var1271, kLead, 0);
    for (const uint16_t r : {kLead, kRiderA}) {
      const int8_t fall = static_cast<int8_t>(f(Sprite_YSpeed, r) >> 8);
      m.set_field(Sprite_YPos, r, static_cast<uint16_t>(f(Sprite_YPos, r) + fall));
    }
  }
  // From the pattern, one frame of the same scene: besides the landings it
  // changes only the platform's position (and the fraction its movement
  // routine writes), the ordinary rider's $1375 carried along with it (its
  // movement routine 1), the camera offset the lead's landing turns, the X
  // delta in DP $7A and the old X in DP $4C.
  m = Machine{};
  m.fill_with_pattern();
  m.set(kOutside, 0);
  clear_candidates();
  platform(m, 0x0100, 0x0080, 0x0300, 0x0000, 2);
  m.set_field(Sprite_Var11D5, kPlatform, 0);  // no re-landing delay
  rider(m, kLead, 0x0106, 0x007D, 0xFD00);
  rider(m, kRiderA, 0x00F8, 0x0080, 0xFF00);
  m.set_field(Sprite_Var1271, kLead, 0);  // the lead's own landing mark clear
  m.set_field(Sprite_Var152D, kLead, 1);  // a player's routine 1 carries no $1375
  m.set_field(Sprite_Var152D, kRiderA, 1);
  const MachineOutcome p = frame();
  EXPECT_EQ(f(Sprite_XPos, kPlatform), 0x0103);
  EXPECT_EQ(f(Sprite_XPos, kLead), 0x0109);
  EXPECT_EQ(f(Sprite_XPos, kRiderA), 0x00FB);
  EXPECT_EQ(m(Camera_OffsetX), 0x0060);  // $FD00 AND $0300 is not 0, the X speed positive
  qel_test::DeclaredChanges declared = landing_declared({kLead, kRiderA});
  for (const uint16_t field : {Sprite_AnimTimer, Sprite_XPos, Sprite_YPos, Sprite_XSub}) {
    declared.results.push_back(qel_test::field_cells(field, kPlatform));  // moved by its movement routine
  }
  declared.results.push_back(qel_test::field_cells(Sprite_XPos, kLead));    // "+ X delta when carried"
  declared.results.push_back(qel_test::field_cells(Sprite_XPos, kRiderA));
  declared.results.push_back(qel_test::field_cells(Sprite_Var1375, kRiderA));
  declared.results.push_back(qel_test::wram_cells(Camera_OffsetX));       // "written with +$0060 or -$0060"
  declared.results.push_back(qel_test::dp_cells(0x7A));  // "the platform's X delta of this frame"
  declared.scratch.push_back(qel_test::dp_cells(0x4C));  // "the platform's old X while CODE_BFEAAC runs"
  qel_test::expect_declared_changes(h, p, declared);
}

TEST_F(PlatformSprite, StatesEndAsTheWholeRunWhenCut) {
  for (uint16_t state = 1; state < 5; ++state) {
    SCOPED_TRACE(state);
    m = Machine{};
    platform(m, 0x0100, 0x0080, 0x0200, 0x0000, state);
    m.set_field(Sprite_Var1271, kPlatform, 0x4000);
    rider(m, kLead, 0x0104, 0x007A);
    const std::vector<uint32_t> yields = cut(main_entry(kPlatformMain), kPlatform, 30);
    EXPECT_TRUE(has(yields, kPlatformMain));
    EXPECT_TRUE(has(yields, kHandlers[state]));
  }
}

// ---- the elevator lift ----------------------------------------------------------------

class ElevatorLift : public PlatformRig {
 protected:
  MachineOutcome frame() { return call(main_entry(kLiftMain), kPlatform); }
  // A lift of type 0x3D at (x, y) with speeds (vx, vy); both characters and
  // an ordinary actor falling onto it, 5 under its top after its move.
  void scene(uint16_t y, uint16_t vx = 0x0100, uint16_t vy = 0xFF00, uint16_t current = 1) {
    platform(m, 0x0100, y, vx, vy, 0, 0);
    m.set_field(Sprite_Type, kPlatform, 0x003D);
    const uint16_t top = static_cast<uint16_t>(y + static_cast<int8_t>(vy >> 8));
    rider(m, kLead, 0x00F8, static_cast<uint16_t>(top - 5));
    rider(m, kSecond, 0x0104, static_cast<uint16_t>(top - 5));
    rider(m, kRiderA, 0x0108, static_cast<uint16_t>(top - 5));
    m.set(Game_CurrentPlayer, current);
    m.set(kSurface, 0xFFFF);
  }
};

TEST_F(ElevatorLift, MovesAndLandsOnlyThePlayerUnderControl) {
  for (const uint16_t current : {1, 2}) {
    SCOPED_TRACE(current);
    m = Machine{};
    scene(0x0100, 0x0100, 0xFF00, current);
    const uint16_t player = current == 2 ? kSecond : kLead, other = player ^ 6;
    const Machine before = m;
    frame();
    EXPECT_EQ(f(Sprite_XPos, kPlatform), 0x0101);
    EXPECT_EQ(f(Sprite_YPos, kPlatform), 0x00FF);
    EXPECT_EQ(f(Sprite_YPos, player), 0x00FF);
    EXPECT_EQ(f(Sprite_XPos, player), before.f(Sprite_XPos, player));  // no sideways carry
    EXPECT_EQ(f(Sprite_YSpeed, player), 0xFC00);
    EXPECT_EQ(f(Sprite_SurfaceGap, player), 0);
    EXPECT_EQ(f(Sprite_ContactFlags, player), 0x0111);
    EXPECT_EQ(m(Lift_SavedPlayerX), before.f(Sprite_XPos, player));
    EXPECT_EQ(m(Lift_SavedPlayerY), before.f(Sprite_YPos, player));
    EXPECT_EQ(m(Lift_SurfaceY), 0xFFFF);
    for (const uint16_t r : {other, kRiderA}) {
      EXPECT_EQ(f(Sprite_YPos, r), before.f(Sprite_YPos, r));
      EXPECT_EQ(f(Sprite_YSpeed, r), 0xFF00);
    }
    const std::vector<Call> log = m.log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].tag, kTagVelocity);
    EXPECT_EQ(log[1].tag, kTagBox);
    EXPECT_EQ(log[2].tag, kTagPlayerTest);
    EXPECT_EQ(log[2].a, 0x0040);
    EXPECT_EQ(log[2].y, Platform_RiderBox);
    EXPECT_EQ(log[3].tag, kTagSurface);
    EXPECT_EQ(log[3].x, player);
    EXPECT_EQ(log[3].slot, player);  // DP $82 = the player
    EXPECT_EQ(log[4].tag, kTagWindow);
    EXPECT_EQ(m(Sprite_CurrentSlot), kPlatform);
  }
}

TEST_F(ElevatorLift, LandsNobodyFromYPosition01C0) {
  for (const uint16_t y : {0x01BF, 0x01C0, 0x0200, 0x8000, 0xFFF0}) {
    SCOPED_TRACE(y);
    m = Machine{};
    scene(y, 0x0200, 0x0000);
    const Machine before = m;
    frame();
    EXPECT_EQ(f(Sprite_XPos, kPlatform), 0x0102);
    const bool lands = static_cast<int16_t>(y - 0x01C0) < 0;
    EXPECT_EQ(f(Sprite_YPos, kLead), lands ? y : before.f(Sprite_YPos, kLead));
    EXPECT_EQ(m.tags().back(), kTagWindow);
    EXPECT_EQ(m.tags().size(), lands ? 5u : 2u);
  }
}

// The landing is undone (position only) when the terrain surface under the
// player is at or above its new Y; with no surface it always stands.
TEST_F(ElevatorLift, LandingIntoTheTerrainIsUndone) {
  struct Case {
    uint16_t surface;
    bool undone;
  };
  for (const Case& c : {Case{0xFFFF, false}, Case{0x8000, false}, Case{0x0000, false}, Case{0x00FE, false},
                        Case{0x00FF, true}, Case{0x0100, true}, Case{0x7FFF, true}}) {
    SCOPED_TRACE(c.surface);
    m = Machine{};
    scene(0x0100);
    m.set(kSurface, c.surface);
    m.set(Camera_OffsetX, 0);
    const Machine before = m;
    frame();
    EXPECT_EQ(f(Sprite_YPos, kLead), c.undone ? before.f(Sprite_YPos, kLead) : 0x00FF);
    EXPECT_EQ(f(Sprite_XPos, kLead), 0x00F8);
    EXPECT_EQ(f(Sprite_YSpeed, kLead), 0xFC00);
    EXPECT_EQ(f(Sprite_SurfaceGap, kLead), 0);
    EXPECT_EQ(f(Sprite_ContactFlags, kLead), 0x0111);
    EXPECT_EQ(m(Lift_SurfaceY), c.surface);
    EXPECT_EQ(m(Level_StatusFlags), 0x0008);
  }
}

TEST_F(ElevatorLift, SurfaceProbeRunsForThePlayerAndRestoresTheLift) {
  scene(0x0100);
  m.set(Hitbox_ScanSlot, kSecond);
  m.set(kSurface, 0x0042);
  const Machine before = m;
  const MachineOutcome o = call({kSurfaceUnder}, kPlatform);
  EXPECT_EQ(o.x, kPlatform);
  EXPECT_EQ(m(Sprite_CurrentSlot), kPlatform);
  EXPECT_EQ(m(Lift_SurfaceY), 0x0042);
  expect_writes(before, m, {{0x08AB, kSecond}});  // the probe "keeps X in $08AB", its scratch
  EXPECT_EQ(m.log()[0].x, kSecond);
  EXPECT_EQ(m.log()[0].slot, kSecond);  // DP $82 = the player at the probe
}

TEST_F(ElevatorLift, DelayBlocksTheLiftsPlayerAndCountsDown) {
  scene(0x0100);
  m.set_field(Sprite_Var11D5, kPlatform, 2);
  const Machine before = m;
  frame();
  EXPECT_EQ(f(Sprite_Var11D5, kPlatform), 1);
  EXPECT_EQ(f(Sprite_YPos, kLead), before.f(Sprite_YPos, kLead));
  EXPECT_EQ(m(Lift_SavedPlayerY), before.f(Sprite_YPos, kLead));
}

TEST_F(ElevatorLift, EndsAsTheWholeRunWhenCut) {
  scene(0x0100);
  m.set(kSurface, 0x0100);
  const std::vector<uint32_t> yields = cut(main_entry(kLiftMain), kPlatform, 40);
  EXPECT_TRUE(has(yields, kLiftMain));
  EXPECT_TRUE(has(yields, kLiftLanding));
}

// ---- type 0x3A ---------------------------------------------------------------------------

class PlatformType3A : public PlatformRig {};

TEST_F(PlatformType3A, OnlyAnimates) {
  platform(m, 0x0100, 0x0080, 0x0300, 0x0100, 2);
  m.set_field(Sprite_Type, kPlatform, 0x003A);
  const Machine before = m;
  call(main_entry(kMain3A), kPlatform);
  EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagAnim});
  expect_writes(before, m, {{Sprite_AnimTimer + kPlatform, 0x003F}});
  EXPECT_TRUE(has(cut(main_entry(kMain3A), kPlatform, 12), kMain3A));
}

}  // namespace
}  // namespace platform_tests
