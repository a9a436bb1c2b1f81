// The platform routines: the landing test of one candidate, the delay
// countdown, the landing pass, the platform step with its rider carry and
// its far entry called from a synthetic line-guide routine. Each run goes
// through the bodies, the interpreter and an image without bodies from the
// same machine (which must agree); the stated effects are worked out here.
#include <gtest/gtest.h>

#include <iterator>

#include "game/ridden_objects/tests/platform_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace platform_tests {
namespace {

using namespace wram;

// What the landing test does to one candidate, worked out from its rules.
struct Landing {
  bool lands;
  uint16_t y, yspeed, camera, flags, platform_flags, platform_word;
};
Landing expected_landing(uint16_t slot, uint16_t yspeed, uint16_t top, uint16_t foot, uint16_t y, uint16_t delay,
                         uint16_t pvy, uint16_t pvx, uint16_t own, uint16_t camera, uint16_t flags,
                         uint16_t platform_flags, uint16_t platform_word) {
  const bool player = slot < 5;
  const uint16_t d = static_cast<uint16_t>(top - foot);
  Landing r{false, y, yspeed, camera, flags, platform_flags, platform_word};
  if (!(yspeed & 0x8000) || (player && delay != 0) || d >= 16) return r;
  r.lands = true;
  r.y = static_cast<uint16_t>(y + d);
  if (!player || static_cast<int16_t>(pvy) >= 1) {
    r.yspeed = 0xFF00;
  } else {
    r.yspeed = static_cast<uint16_t>(pvy - 0x0300);
    if ((r.yspeed & pvx) != 0) r.camera = (pvx & 0x8000) ? 0xFFA0 : 0x0060;
  }
  if (player && !(own & 0x8000)) {
    r.flags |= 0x0008;
    r.platform_flags |= 0x8000;
    r.platform_word = static_cast<uint16_t>((platform_word & 0xFF00) | kPlatform);
  }
  return r;
}

class PlatformLandingTest : public PlatformRig {};

TEST_F(PlatformLandingTest, LandsFallingCandidatesWithinSixteenPixelsUnderTheTop) {
  struct Case {
    const char* what;
    uint16_t slot, yspeed;
    int16_t d;  // platform top - candidate bottom
    uint16_t delay, pvy, pvx, own;
  };
  const Case cases[] = {
      {"player falling, foot on the top", kLead, 0xFF00, 0, 0, 0x0000, 0x0000, 0},
      {"player, foot 15 under the top", kLead, 0xFE80, 15, 0, 0x0000, 0x0000, 0},
      {"player, foot 16 under the top", kLead, 0xFF00, 16, 0, 0x0000, 0x0000, 0},
      {"player, foot above the top", kLead, 0xFF00, -1, 0, 0x0000, 0x0000, 0},
      {"player standing", kLead, 0x0000, 3, 0, 0x0000, 0x0000, 0},
      {"player rising", kLead, 0x0200, 3, 0, 0x0000, 0x0000, 0},
      {"ordinary rider rising", kRiderA, 0x0001, 3, 0, 0x0000, 0x0000, 0},
      {"player during the delay", kLead, 0xFF00, 3, 2, 0x0000, 0x0000, 0},
      {"second player during the delay", kSecond, 0xFF00, 3, 1, 0x0000, 0x0000, 0},
      {"ordinary rider during the delay", kRiderA, 0xFF00, 3, 2, 0x0000, 0x0000, 0},
      {"ordinary rider on a sinking platform", kRiderA, 0xF000, 7, 0, 0xFE00, 0x0100, 0},
      {"ordinary rider on a still platform", kRiderB, 0xFF00, 7, 0, 0x0000, 0xFF00, 0},
      {"player on a rising platform", kLead, 0xFF00, 2, 0, 0x0001, 0x0100, 0},
      {"player on a still platform, X speed $0200", kLead, 0xFF00, 2, 0, 0x0000, 0x0200, 0},
      {"player on a still platform, X speed $0100", kLead, 0xFF00, 2, 0, 0x0000, 0x0100, 0},
      {"player on a still platform, X speed -$0100", kSecond, 0xFF00, 2, 0, 0x0000, 0xFF00, 0},
      {"player on a still platform, X speed $8000", kLead, 0xFF00, 2, 0, 0x0000, 0x8000, 0},
      {"player on a platform sinking at -$0100", kLead, 0xFF00, 2, 0, 0xFF00, 0x0000, 0},
      {"player on a sinking platform, X speed $0400", kLead, 0xFF00, 2, 0, 0xFF00, 0x0400, 0},
      {"player already marked this frame", kLead, 0xFF00, 4, 0, 0x0000, 0x0100, 0x8000},
      {"second player, own bits besides 15", kSecond, 0xFF00, 4, 0, 0x0000, 0x0000, 0x7FFF},
  };
  for (const Case& c : cases) {
    for (const bool patterned : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (patterned ? ", from the pattern" : ""));
      m = Machine{};
      if (patterned) m.fill_with_pattern();
      platform(m, 0x0100, 0x0080, c.pvx, c.pvy);
      m.set_field(Sprite_Var11D5, kPlatform, c.delay);
      m.set_field(Sprite_Var1271, kPlatform, 0x2005);
      const uint16_t top = 0x0080, foot = static_cast<uint16_t>(top - c.d), y = static_cast<uint16_t>(foot + 0x0100);
      rider(m, c.slot, 0x0100, y, c.yspeed);
      m.set_field(Sprite_Var1271, c.slot, c.own);
      m.set(Hitbox_Current + 2, top);
      m.set(Hitbox_Candidate + 6, foot);
      m.set(Hitbox_ScanSlot, c.slot);
      m.set(Camera_OffsetX, 0x1234);
      m.set(Level_StatusFlags, 0x0001);
      m.set(Sprite_PlatformSlots, 0x3300);
      const Machine before = m;
      const MachineOutcome o = call({kLandTest, kCallKindJsr, 0x1111, 0x2222, 0x3333}, kPlatform);
      const Landing want = expected_landing(c.slot, c.yspeed, top, foot, y, c.delay, c.pvy, c.pvx, c.own, 0x1234,
                                            0x0001, 0x2005, 0x3300);
      EXPECT_EQ(o.flag_c, want.lands);
      EXPECT_EQ(o.x, kPlatform);
      EXPECT_EQ(o.y, c.slot);
      if (patterned) {
        // Nothing else changes: the landing's stated writes, all of them
        // words the expected writes below name.
        qel_test::DeclaredChanges declared;
        if (want.lands) {
          for (const uint16_t f : {Sprite_YPos, Sprite_YSpeed, Sprite_SurfaceGap, Sprite_ContactFlags}) {
            declared.results.push_back(qel_test::field_cells(f, c.slot));
          }
          declared.results.push_back(qel_test::wram_cells(Camera_OffsetX));
          declared.results.push_back(qel_test::wram_cells(Level_StatusFlags));
          declared.results.push_back(qel_test::field_cells(Sprite_Var1271, kPlatform));
          declared.results.push_back(qel_test::wram_cells(Sprite_PlatformSlots));
        }
        qel_test::expect_declared_changes(h, o, declared);
      }
      if (!want.lands) {
        expect_writes(before, m, {});
        continue;
      }
      expect_writes(before, m,
                    {{static_cast<uint32_t>(Sprite_YPos + c.slot), want.y},
                     {static_cast<uint32_t>(Sprite_YSpeed + c.slot), want.yspeed},
                     {static_cast<uint32_t>(Sprite_SurfaceGap + c.slot), 0},
                     {static_cast<uint32_t>(Sprite_ContactFlags + c.slot), 0x0111},
                     {Camera_OffsetX, want.camera},
                     {Level_StatusFlags, want.flags},
                     {static_cast<uint32_t>(Sprite_Var1271 + kPlatform), want.platform_flags},
                     {Sprite_PlatformSlots, want.platform_word}});
    }
  }
}

// The values the edge list names, written out.
TEST_F(PlatformLandingTest, PlayerSpeedsAndCameraOffsetsByPlatformMotion) {
  struct Case {
    uint16_t pvy, pvx, speed, camera;
  };
  const Case cases[] = {{0x0001, 0x0100, 0xFF00, 0x1234}, {0x0000, 0x0000, 0xFD00, 0x1234},
                        {0xFF00, 0x0000, 0xFC00, 0x1234}, {0x0000, 0x0200, 0xFD00, 0x1234},
                        {0x0000, 0x0100, 0xFD00, 0x0060}, {0x0000, 0xFE00, 0xFD00, 0xFFA0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pvy << " " << c.pvx);
    m = Machine{};
    platform(m, 0x0100, 0x0080, c.pvx, c.pvy);
    rider(m, kLead, 0x0100, 0x0078);
    m.set(Hitbox_Current + 2, 0x0080);
    m.set(Hitbox_Candidate + 6, 0x0078);
    m.set(Hitbox_ScanSlot, kLead);
    m.set(Camera_OffsetX, 0x1234);
    call({kLandTest}, kPlatform);
    EXPECT_EQ(f(Sprite_YPos, kLead), 0x0080);
    EXPECT_EQ(f(Sprite_YSpeed, kLead), c.speed);
    EXPECT_EQ(m(Camera_OffsetX), c.camera);
  }
}

TEST_F(PlatformLandingTest, DelayCountsDownToZero) {
  for (const uint16_t delay : {6, 1, 0, 0x8000}) {
    SCOPED_TRACE(delay);
    m = Machine{};
    platform(m, 0x0100, 0x0080);
    m.set_field(Sprite_Var11D5, kPlatform, delay);
    const Machine before = m;
    const MachineOutcome o = call({kCountdown}, kPlatform);
    EXPECT_EQ(o.x, kPlatform);
    expect_writes(before, m, {{Sprite_Var11D5 + kPlatform, static_cast<uint16_t>(delay ? delay - 1 : 0)}});
  }
}

// ---- the platform step and the rider carry ---------------------------------------------

class PlatformCarry : public PlatformRig {
 protected:
  // Platform speeds and the X delta each moves the platform by.
  struct Motion {
    uint16_t vx, vy;
    int16_t dx;
  };
  static constexpr Motion kMotions[] = {{0x0300, 0xFF00, 3}, {0xFE00, 0x0100, -2}, {0x0000, 0x0000, 0}};

  // A platform at ($0100, $0080) and its riders, all within the box at the
  // old X: the lead falling 5 under the top after the platform's move, an
  // ordinary rider on movement routine 1, another on routine 2, the second
  // character on routine 1, and an ordinary actor in slot 30 (never tested).
  void scene(uint16_t vx, uint16_t vy) {
    platform(m, 0x0100, 0x0080, vx, vy, 2, 1);
    const uint16_t top = static_cast<uint16_t>(0x0080 + static_cast<int8_t>(vy >> 8));
    rider(m, kLead, 0x00F4, static_cast<uint16_t>(top - 5));
    rider(m, kRiderA, 0x0108, top, 0xFF00);
    m.set_field(Sprite_Var152D, kRiderA, 1);
    m.set_field(Sprite_Var1375, kRiderA, 0x0200);
    rider(m, kRiderB, 0x0112, static_cast<uint16_t>(top - 12), 0xF800);
    m.set_field(Sprite_Var152D, kRiderB, 2);
    m.set_field(Sprite_Var1375, kRiderB, 0x0300);
    rider(m, kSecond, 0x0100, static_cast<uint16_t>(top - 1));
    m.set_field(Sprite_Var152D, kSecond, 1);
    m.set_field(Sprite_Var1375, kSecond, 0x0400);
    rider(m, kHigh, 0x0100, top);
    m.set(Game_CurrentPlayer, 1);
  }

  // The landed riders moved by the platform's delta onto its top (the high
  // one not), each rider's own word kept, and the Y speeds: players get the
  // platform's Y speed - $0300 (or $FF00 on a rising platform); ordinary
  // riders $FF00.
  void expect_riders_carried(const Machine& before, int16_t dx, uint16_t vy, uint16_t top) {
    for (const uint16_t r : {kLead, kRiderA, kRiderB, kSecond}) {
      SCOPED_TRACE(r);
      EXPECT_EQ(f(Sprite_XPos, r), static_cast<uint16_t>(before.f(Sprite_XPos, r) + dx));
      EXPECT_EQ(f(Sprite_YPos, r), top);
      EXPECT_EQ(f(Sprite_SurfaceGap, r), 0);
    }
    EXPECT_EQ(f(Sprite_Var1375, kRiderA), static_cast<uint16_t>(0x0200 + dx));
    EXPECT_EQ(f(Sprite_Var1375, kRiderB), 0x0300);
    EXPECT_EQ(f(Sprite_Var1375, kSecond), 0x0400);
    EXPECT_EQ(f(Sprite_XPos, kHigh), 0x0100);
    EXPECT_EQ(f(Sprite_SurfaceGap, kHigh), 0x0020);
    const uint16_t player_speed = static_cast<int16_t>(vy) >= 1 ? 0xFF00 : static_cast<uint16_t>(vy - 0x0300);
    EXPECT_EQ(f(Sprite_YSpeed, kLead), player_speed);
    EXPECT_EQ(f(Sprite_YSpeed, kSecond), player_speed);
    EXPECT_EQ(f(Sprite_YSpeed, kRiderA), 0xFF00);
    EXPECT_EQ(f(Sprite_YSpeed, kRiderB), 0xFF00);
  }
};

TEST_F(PlatformCarry, StepMovesThePlatformAndCarriesEveryLandingRiderByItsDelta) {
  for (const Motion& c : kMotions) {
    SCOPED_TRACE(c.dx);
    m = Machine{};
    scene(c.vx, c.vy);
    const Machine before = m;
    const uint16_t top = static_cast<uint16_t>(0x0080 + static_cast<int8_t>(c.vy >> 8));
    const MachineOutcome o = call({kStep}, kPlatform);
    EXPECT_EQ(o.x, kPlatform);
    EXPECT_EQ(m(Platform_XDelta), static_cast<uint16_t>(c.dx));
    EXPECT_EQ(f(Sprite_XPos, kPlatform), static_cast<uint16_t>(0x0100 + c.dx));
    EXPECT_EQ(f(Sprite_YPos, kPlatform), top);
    EXPECT_EQ(f(Sprite_XSub, kPlatform), 0x00AB);  // the movement routine's fraction stands
    expect_riders_carried(before, c.dx, c.vy, top);
    EXPECT_EQ(f(Sprite_YSpeed, kHigh), 0xFF00);
    EXPECT_EQ(f(Sprite_Var1271, kPlatform), 0x8000);
    EXPECT_EQ(m(Sprite_PlatformSlots), kPlatform);
    // The movement routine with the platform's number, the box, one scan
    // start and a continuation after each candidate found.
    const std::vector<Call> log = m.log();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].tag, kTagMove);
    EXPECT_EQ(log[0].a, 1);
    EXPECT_EQ(log[1].tag, kTagBox);
    EXPECT_EQ(log[2].tag, kTagScan);
    EXPECT_EQ(log[2].a, 0x0040);
    EXPECT_EQ(log[2].y, Platform_RiderBox);
    for (size_t i = 3; i < 7; ++i) {
      EXPECT_EQ(log[i].tag, kTagScanOn);
      EXPECT_EQ(log[i].y, Platform_RiderBox);
    }
  }
}

// The platform step with the real box routine and the real record scan and
// its continuation in place of the stubs (the movement routine stays a
// stub). The platform's box comes from its pose (16 pixels left, 15
// right, 8 down from its Y), each candidate's from the rider box $BB:A534
// (4 each side, 16 above its feet). The scan resumes below the slot it
// last found (DP $88), slots 28 down to 2, so every rider of the scene is
// landed and carried once and slot 30 never looked at; a rider the scan
// missed, or met twice, would end elsewhere.
TEST_F(PlatformCarry, StepCarriesItsRidersThroughTheRealBoxAndScans) {
  constexpr uint16_t kPose = 0x0040;
  for (DiffHarness* x : {&h, &plain}) {
    x->place(qel_listing::sprites_hitboxes);
    x->place(qel_listing::sprites_overlap);
    qel_test::place_pose_boxes(*x, {kPose}, {0xFFF0, 0x0000, 31, 8, 0, 0, 0, 0});
    x->place(qel_test::words_source(0xBBA534, {0xFFFC, 0xFFF0, 8, 16}));
  }
  qel_test::add_routines(h, qel_test::kBoxRoutines);
  for (const Motion& c : kMotions) {
    SCOPED_TRACE(c.dx);
    m = Machine{};
    scene(c.vx, c.vy);
    m.set_field(Sprite_Pose, kPlatform, kPose);
    const Machine before = m;
    const uint16_t top = static_cast<uint16_t>(0x0080 + static_cast<int8_t>(c.vy >> 8));
    const MachineOutcome o = call({kStep}, kPlatform);
    EXPECT_EQ(o.x, kPlatform);
    EXPECT_EQ(f(Sprite_XPos, kPlatform), static_cast<uint16_t>(0x0100 + c.dx));
    expect_riders_carried(before, c.dx, c.vy, top);
    for (const uint16_t r : {kLead, kRiderA, kRiderB, kSecond}) {
      EXPECT_EQ(f(Sprite_ContactFlags, r), 0x0111) << r;
    }
    EXPECT_EQ(m(0x00B6), kPlatform) << "the box's owner";
    EXPECT_EQ(m(0x0088), 0) << "the scan ran out";
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove}));
  }
}

TEST_F(PlatformCarry, WithoutRidersThePlatformStillEndsAtItsMovedX) {
  platform(m, 0x0200, 0x0040, 0xF900, 0x0200, 2, 3);
  const Machine before = m;
  call({kStep}, kPlatform);
  EXPECT_EQ(m(Platform_XDelta), 0xFFF9);
  EXPECT_EQ(m(Platform_OldX), 0x0200);
  expect_writes(before, m,
                {{Sprite_XPos + kPlatform, 0x01F9},
                 {Sprite_YPos + kPlatform, 0x0042},
                 {Sprite_XSub + kPlatform, 0x00AB},
                 {Sprite_XSpeed + kPlatform, 0xF940}});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMove, kTagBox, kTagScan}));
}

// A player whose foot is 16 under the top, or above it, is not carried; a
// rider without bit 6 is never a candidate.
TEST_F(PlatformCarry, OnlyLandingCandidatesAreCarried) {
  platform(m, 0x0100, 0x0080, 0x0400, 0x0000, 2, 1);
  rider(m, kLead, 0x0100, 0x0070);               // 16 under the top
  rider(m, kSecond, 0x0104, 0x0081);             // above the top
  rider(m, kRiderA, 0x00FC, 0x007F, 0xFF00, 0x0001);  // class without bit 6
  rider(m, kRiderB, 0x0108, 0x0075, 0x0100);     // rising
  const Machine before = m;
  call({kStep}, kPlatform);
  expect_writes(before, m, {{Sprite_XPos + kPlatform, 0x0104}, {Sprite_XSub + kPlatform, 0x00AB}});
}

TEST_F(PlatformCarry, LandingPassLandsWithoutMovingAndTellsWhetherAnyoneOverlapped) {
  // Overlapping but rising: nobody lands, the carry is set.
  platform(m, 0x0100, 0x0080, 0x0500, 0xFF00, 1);
  rider(m, kRiderA, 0x0100, 0x0078, 0x0100);
  Machine before = m;
  MachineOutcome o = call({kPass}, kPlatform);
  EXPECT_TRUE(o.flag_c);
  expect_writes(before, m, {});
  // Two landing: both snapped, neither moved sideways, the platform neither.
  rider(m, kLead, 0x00F8, 0x0075);
  rider(m, kRiderB, 0x0106, 0x0080, 0xFC00);
  m.set_field(Sprite_Var152D, kRiderB, 1);
  m.set_field(Sprite_Var11D5, kPlatform, 0);
  before = m;
  o = call({kPass}, kPlatform);
  EXPECT_TRUE(o.flag_c);
  expect_writes(before, m,
                {{Sprite_YPos + kLead, 0x0080},
                 {Sprite_YSpeed + kLead, 0xFC00},
                 {Sprite_SurfaceGap + kLead, 0},
                 {Sprite_ContactFlags + kLead, 0x0111},
                 {Sprite_YSpeed + kRiderB, 0xFF00},
                 {Sprite_SurfaceGap + kRiderB, 0},
                 {Sprite_ContactFlags + kRiderB, 0x0111},
                 {Sprite_Var1271 + kPlatform, 0x8000},
                 {Level_StatusFlags, 0x0008},
                 {Camera_OffsetX, 0x0060},
                 {Sprite_PlatformSlots, kPlatform}});
  // Nobody overlapping: the carry is clear; the delay still counts down. An
  // overlapping actor whose class lacks bit 6 of the scan's mask $0040 is
  // no candidate either.
  m = Machine{};
  platform(m, 0x0100, 0x0080);
  m.set_field(Sprite_Var11D5, kPlatform, 3);
  rider(m, kLead, 0x0130, 0x0078);
  rider(m, kRiderA, 0x0100, 0x0078, 0xFF00, 0x0001);
  before = m;
  o = call({kPass}, kPlatform);
  EXPECT_FALSE(o.flag_c);
  expect_writes(before, m, {{Sprite_Var11D5 + kPlatform, 2}});
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagBox, kTagScan}));
  ASSERT_EQ(m.log().size(), 2u);
  EXPECT_EQ(m.log()[1].a, 0x0040);
  EXPECT_EQ(m.log()[1].y, Platform_RiderBox);
}

TEST_F(PlatformCarry, StepYieldsAtItsCallsAndEndsAsTheWholeRun) {
  scene(0x0300, 0xFF00);
  const std::vector<uint32_t> yields = cut({kStep}, kPlatform);
  EXPECT_TRUE(has(yields, kStep));
  EXPECT_TRUE(has(yields, kCarry));
  EXPECT_TRUE(has(yields, kLandTest));
}

TEST_F(PlatformCarry, LandingTestAndPassEndAsTheWholeRunWhenCut) {
  scene(0x0300, 0xFF00);
  m.set(Hitbox_Current + 2, 0x0080);
  m.set(Hitbox_Candidate + 6, 0x007B);
  m.set(Hitbox_ScanSlot, kLead);
  EXPECT_TRUE(has(cut({kLandTest}, kPlatform, 24), kLandTest));
  EXPECT_TRUE(has(cut({kPass}, kPlatform, 30), kPass));
}

// ---- the far entry from the line-guide platform ------------------------------------------

class PlatformLineGuide : public PlatformRig {};

TEST_F(PlatformLineGuide, FarStepMovesAndCarriesAndTheCallerKeepsItsSpeeds) {
  platform(m, 0x0100, 0x0080, 0x0200, 0xFF00, 0, 3, kRiderB);
  m.set_field(Sprite_Type, kRiderB, 0x0060);
  rider(m, kLead, 0x0104, 0x0079);
  const MachineOutcome o = call_from_guest({kLineGuide, kCallKindJsl}, kRiderB);
  EXPECT_EQ(f(Sprite_XPos, kRiderB), 0x0102);
  EXPECT_EQ(f(Sprite_YPos, kRiderB), 0x007F);
  EXPECT_EQ(f(Sprite_XSpeed, kRiderB), 0x0200);  // routine 3 added $40; the caller pulled it back
  EXPECT_EQ(f(Sprite_XPos, kLead), 0x0106);
  EXPECT_EQ(f(Sprite_YPos, kLead), 0x007F);
  EXPECT_EQ(f(Sprite_YSpeed, kLead), 0xFC00);
  EXPECT_EQ(m(Platform_XDelta), 2);
  EXPECT_EQ(o.x, kRiderB);
}

TEST_F(PlatformLineGuide, FarStepAsABodyMatchesTheInterpreter) {
  platform(m, 0x0100, 0x0080, 0x0200, 0xFF00, 0, 3, kRiderB);
  rider(m, kLead, 0x0104, 0x0079);
  call({kFarStep, kCallKindJsl}, kRiderB);
  EXPECT_EQ(f(Sprite_XPos, kLead), 0x0106);
  EXPECT_EQ(f(Sprite_XSpeed, kRiderB), 0x0240);
  EXPECT_TRUE(has(cut({kFarStep, kCallKindJsl}, kRiderB, 30), kFarStep));
}

// ---- frame after frame ------------------------------------------------------------------

// The rider's own frame between the platform's: the player code clears its
// landing mark, it falls by the whole pixels of its Y speed (the landing
// left it falling), and the actor loop ages the platform word.
void rider_frame(Machine& m, uint16_t slot) {
  m.set_field(Sprite_Var1271, slot, static_cast<uint16_t>(m.field(Sprite_Var1271, slot) & 0x7FFF));
  const int8_t fall = static_cast<int8_t>(m.field(Sprite_YSpeed, slot) >> 8);
  m.set_field(Sprite_YPos, slot, static_cast<uint16_t>(m.field(Sprite_YPos, slot) + fall));
  m.set(Sprite_PlatformSlots, static_cast<uint16_t>(m(Sprite_PlatformSlots) << 8));
}

// The platform's speeds over the frames: each frame's move differs.
constexpr uint16_t kSpeedsX[] = {0x0300, 0xFE00, 0x0500, 0x0000, 0xF900, 0x0100, 0x0200, 0xFF00};
constexpr uint16_t kSpeedsY[] = {0x0000, 0xFF00, 0x0100, 0x0200, 0x0000, 0xFE00, 0x0000, 0x0100};

TEST_F(PlatformLineGuide, ARiderMovesByExactlyThePlatformsMovementEveryFrame) {
  platform(m, 0x0100, 0x0080, 0, 0, 0, 1, kRiderB);
  m.set_field(Sprite_Type, kRiderB, 0x0060);
  rider(m, kLead, 0x0108, 0x0084, 0xFC00);  // falling, above the top: lands in the second frame
  bool landed = false;
  for (size_t frame = 0; frame < std::size(kSpeedsX); ++frame) {
    SCOPED_TRACE(frame);
    m.set_field(Sprite_XSpeed, kRiderB, kSpeedsX[frame]);
    m.set_field(Sprite_YSpeed, kRiderB, kSpeedsY[frame]);
    const uint16_t px = f(Sprite_XPos, kRiderB), rx = f(Sprite_XPos, kLead);
    call_from_guest({kLineGuide, kCallKindJsl}, kRiderB);
    const int dx = static_cast<int16_t>(f(Sprite_XPos, kRiderB) - px);
    EXPECT_EQ(dx, static_cast<int8_t>(kSpeedsX[frame] >> 8));
    if (f(Sprite_YPos, kLead) == f(Sprite_YPos, kRiderB)) landed = true;
    if (landed) {
      EXPECT_EQ(static_cast<int16_t>(f(Sprite_XPos, kLead) - rx), dx);
      EXPECT_EQ(f(Sprite_YPos, kLead), f(Sprite_YPos, kRiderB));
    } else {
      EXPECT_EQ(f(Sprite_XPos, kLead), rx);
    }
    rider_frame(m, kLead);
  }
  EXPECT_TRUE(landed);
}

}  // namespace
}  // namespace platform_tests
