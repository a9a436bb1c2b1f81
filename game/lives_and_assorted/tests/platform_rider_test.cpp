// The line-guide platform's rider helpers: the ageing of the rider
// history, the camera follow request, the walk-off push, the dip, the
// removal when left behind, the hold test and the platform step in place.
// Bodies against the interpreter, whole and cut by frame deadlines, and the
// stated effects worked out here.
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.image.h"
#include "game/lives_and_assorted/tests/platform_rider_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace platform_fuel;

constexpr uint16_t kLead = 0x02, kSecond = 0x04;

const qel_test::RoutineRow kStateRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.routine_rows.inc"
};

// The platform's riding state, whose riding step calls the helpers; the
// path follower's long entry is a stand-in that runs the near one above.
constexpr uint32_t kRidingState = 0xB6ACBC;

class PlatformRiderTest : public RiderRig {
 protected:
  void place_more() override {
    RiderRig::place_more();
    h.place(qel_listing::lives_and_assorted_line_guide_platform);
    h.place("org $B6:AAB7\n JSR $C100\n LDX $82\n RTL\n");
  }
  void add_more() override {
    RiderRig::add_more();
    qel_test::add_routines(h, kStateRoutines);
  }
};

TEST_F(PlatformRiderTest, AgeingShiftsBitsFifteenToThirteenAndKeepsTheRest) {
  for (uint16_t old : {0x0000, 0x8000, 0x4000, 0x2000, 0xE000, 0xFFFF, 0x9ABC, 0x1FFF, 0x6001}) {
    SCOPED_TRACE(old);
    m = Machine{};
    m.setf(wram::Sprite_Var1271, old);
    const MachineOutcome o = call(kAgeHistory);
    const uint16_t want = static_cast<uint16_t>((old & 0x1FFF) | (((old & 0x8000) ? 0x4000 : 0) | ((old & 0x4000) ? 0x2000 : 0)));
    EXPECT_EQ(m.f(wram::Sprite_Var1271), want);
    EXPECT_EQ(o.x, kPlatform);
    // From the pattern: only the history word.
    m = Machine{};
    m.fill_with_pattern();
    m.setf(wram::Sprite_Var1271, old);
    qel_test::expect_declared_changes(h, call(kAgeHistory),
                                      {.results = {qel_test::field_cells(wram::Sprite_Var1271, kPlatform)}});
  }
}

TEST_F(PlatformRiderTest, CameraFollowsWithinSixtyFourPixelsAndLooksAheadAtSpeedSixteen) {
  struct Case {
    const char* what;
    uint16_t px, speed;
    bool follow;
    uint16_t offset;
  };
  const uint16_t x = 0x1000;
  const Case cases[] = {
      {"64 to the left: no request", x - 64, 0x0100, false, 0},
      {"63 to the left", x - 63, 0x0100, true, 0x0050},
      {"64 to the right: no request", x + 64, 0x0100, false, 0},
      {"63 to the right", x + 63, 0x000F, true, 0x0000},
      {"on it, speed -$000F", x, 0xFFF1, true, 0x0000},
      {"on it, speed $0010", x, 0x0010, true, 0x0050},
      {"on it, speed -$0010", x, 0xFFF0, true, 0x0050},
      {"$8000 away counts as far", static_cast<uint16_t>(x + 0x8000), 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    player(kSecond, c.px);
    m.setf(wram::Sprite_XPos, x);
    m.setf(wram::Sprite_XSpeed, c.speed);
    m.set(wram::Camera_FollowSlotOverride, 0x4444);
    m.set(wram::Camera_OffsetX, 0x5555);
    call(kCameraFollow);
    EXPECT_EQ(m(wram::Camera_FollowSlotOverride), c.follow ? kPlatform : 0x4444);
    EXPECT_EQ(m(wram::Camera_OffsetX), c.follow ? c.offset : 0x5555);
  }
}

TEST_F(PlatformRiderTest, WalkOffPushOnTheFirstFrameOffForAPlayerMovingDownAndNotLeft) {
  struct Case {
    const char* what;
    uint16_t history, contact, yspeed, xspeed;
    bool block;
    uint16_t xspeed_after;
  };
  const uint16_t pspeed = 0x0100;  // the platform's X speed
  const Case cases[] = {
      {"$0040 becomes $0200", 0x4000, 0, 0xFF00, 0x0040, true, 0x0200},
      {"$00BF: 4 x $00BF + $0100", 0x5FFF, 0, 0x8000, 0x00BF, true, 0x03FC},
      {"$00C0 is capped", 0x4000, 0, 0xFFFF, 0x00C0, true, 0x0400},
      {"$0400 is capped", 0x4000, 0x0010, 0xFFFF, 0x0400, true, 0x0400},
      {"$4000: four times wraps to 0", 0x4000, 0x1000, 0xFFFF, 0x4000, true, 0x0100},
      {"moving left: no push, block set", 0x4000, 0, 0xFF00, 0xFFC0, true, 0xFFC0},
      {"not moving down: no push, block set", 0x4000, 0, 0x0000, 0x0040, true, 0x0040},
      {"contact bits $1010: nothing", 0x4000, 0x1010, 0xFF00, 0x0040, false, 0x0040},
      {"still on it (11)", 0xC000, 0, 0xFF00, 0x0040, false, 0x0040},
      {"just landed (10)", 0x8000, 0, 0xFF00, 0x0040, false, 0x0040},
      {"off for longer (00)", 0x2000, 0, 0xFF00, 0x0040, false, 0x0040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    player(kLead, 0x0500);
    m.set_field(wram::Sprite_ContactFlags, kLead, c.contact);
    m.set_field(wram::Sprite_YSpeed, kLead, c.yspeed);
    m.set_field(wram::Sprite_XSpeed, kLead, c.xspeed);
    m.setf(wram::Sprite_Var1271, c.history);
    m.setf(wram::Sprite_XSpeed, pspeed);
    call(kWalkOffPush);
    EXPECT_EQ(m.f(wram::Sprite_Var11D5), c.block ? 8 : 0);
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), c.xspeed_after);
    EXPECT_EQ(m.f(wram::Sprite_XSpeed), pspeed);
  }
}

TEST_F(PlatformRiderTest, DipStartNeedsNoDipAPlatformNotMovingUpAndALandingWithBitTwelveClear) {
  struct Case {
    const char* what;
    uint16_t index, yspeed, history;
    bool starts;
  };
  const Case cases[] = {
      {"landing, still", 0, 0x0000, 0x8000, true},
      {"landing, moving down", 0, 0xFE00, 0x8123, true},
      {"moving up", 0, 0x0001, 0x8000, false},
      {"speed $8000 counts as up", 0, 0x8000, 0x8000, false},
      {"bit 12 set", 0, 0x0000, 0x9000, false},
      {"on it the frame before", 0, 0x0000, 0xC000, false},
      {"on it two frames before", 0, 0x0000, 0xA000, false},
      {"a dip runs", 4, 0x0000, 0x8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    m.setf(wram::Sprite_Var14C5, c.index);
    m.setf(wram::Sprite_YSpeed, c.yspeed);
    m.setf(wram::Sprite_Var1271, c.history);
    call(kDipStart);
    EXPECT_EQ(m.f(wram::Sprite_Var14C5), c.starts ? 2 : c.index);
  }
}

TEST_F(PlatformRiderTest, DipOffsetsComeOffBeforeAndGoOnAfterThePathUntilTheEndMark) {
  // Index 0: T[0] comes off every frame and nothing goes on.
  m.setf(wram::Sprite_YPos, 0x0200);
  MachineOutcome o = call(kDipOff);
  EXPECT_EQ(o.db, 0xB6);
  EXPECT_EQ(m.f(wram::Sprite_YPos), 0x0200 - kDipTable[0]);
  o = call(kDipOn);
  EXPECT_EQ(o.db, 0xB6);
  EXPECT_EQ(m.f(wram::Sprite_YPos), 0x0200 - kDipTable[0]);
  EXPECT_EQ(m.f(wram::Sprite_Var14C5), 0);
  // A started dip: each frame off T[k], on T[k+1], until the end mark.
  m.setf(wram::Sprite_YPos, 0x0300);
  m.setf(wram::Sprite_Var14C5, 2);
  uint16_t y = 0x0300;
  for (size_t k = 1; k < kDipTable.size(); ++k) {
    SCOPED_TRACE(k);
    call(kDipOff);
    y = static_cast<uint16_t>(y - kDipTable[k]);
    EXPECT_EQ(m.f(wram::Sprite_YPos), y);
    call(kDipOn);
    if (kDipTable[k + 1] == 0x8000) {
      EXPECT_EQ(m.f(wram::Sprite_Var14C5), 0);
      EXPECT_EQ(m.f(wram::Sprite_YPos), y);
      break;
    }
    y = static_cast<uint16_t>(y + kDipTable[k + 1]);
    EXPECT_EQ(m.f(wram::Sprite_YPos), y);
    EXPECT_EQ(m.f(wram::Sprite_Var14C5), 2 * (k + 1));
  }
  // Net: T[1] taken once without having been added.
  EXPECT_EQ(y, static_cast<uint16_t>(0x0300 - kDipTable[1]));
}

TEST_F(PlatformRiderTest, LeftBehindRemovesThePlatformAtFiveHundredTwelvePixelsToItsRight) {
  struct Case {
    uint16_t px;
    bool removed;
  };
  const uint16_t x = 0x3000;
  for (const Case c : {Case{x + 512, true}, Case{x + 511, false}, Case{x + 0x7000, true}, Case{x - 1, false},
                       Case{0x0000, false}, Case{x, false}}) {
    SCOPED_TRACE(c.px);
    m = Machine{};
    player(kLead, c.px);
    m.setf(wram::Sprite_XPos, x);
    m.setf(wram::Sprite_Type, 0x0058);
    const MachineOutcome o = call(kLeftBehind);
    EXPECT_EQ(o.flag_c, c.removed ? 1 : 0);
    EXPECT_EQ(m.f(wram::Sprite_Type), c.removed ? 0 : 0x0058);
    EXPECT_EQ(m.calls(kTagDespawn).size(), c.removed ? 1u : 0u);
  }
}

TEST_F(PlatformRiderTest, StepInPlaceRunsThePlatformStepWithBothSpeedsZeroAndPutsThemBack) {
  m.setf(wram::Sprite_XSpeed, 0x0123);
  m.setf(wram::Sprite_YSpeed, 0xFE80);
  m.set(kRiderOn, 1);
  call(kStepInPlace);
  const std::vector<LoggedCall> seen = m.calls(0xEAA9);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].a, 0);
  EXPECT_EQ(seen[0].y, 0);
  EXPECT_EQ(m.f(wram::Sprite_XSpeed), 0x0123);
  EXPECT_EQ(m.f(wram::Sprite_YSpeed), 0xFE80);
  EXPECT_EQ(m.f(wram::Sprite_Var1271) & 0x8000, 0x8000);
}

// The hold: frame by frame both ways, against the stated rules.
TEST_F(PlatformRiderTest, HoldLastsOneHundredTwentyFramesAfterBitZeroDropsAndEndsWhenARiderStandsOn) {
  {
    SCOPED_TRACE("bit 0 of $0579 set: ride on, snapshot taken");
    m.set(0x0579, 0x0041);
    m.setf(wram::Sprite_Var0DED, 0x0000);
    m.setf(wram::Sprite_Var0F59, 0x0005);
    const MachineOutcome o = call(kHoldTest);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(m.f(wram::Sprite_Var0DED), 0x0041);
    EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x0078);
    EXPECT_TRUE(m.log().empty());
  }
  {
    SCOPED_TRACE("both bits 0 clear: ride on with the snapshot kept");
    m = Machine{};
    m.set(0x0579, 0x0040);
    m.setf(wram::Sprite_Var0DED, 0x1230);
    const MachineOutcome o = call(kHoldTest);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(m.f(wram::Sprite_Var0DED), 0x1230);
    EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x0078);
  }
  {
    SCOPED_TRACE("bit 0 dropped, nobody on it: 120 frames still, then ride on");
    m = Machine{};
    m.set(0x0579, 0x0040);
    m.setf(wram::Sprite_Var0DED, 0x0041);
    m.setf(wram::Sprite_Var0F59, 0x0078);
    int held = 0;
    for (int frame = 0; frame < 130; ++frame) {
      m.setf(wram::Sprite_Var1271, 0x8123);
      m.setf(wram::Sprite_Var11D5, 0x0005);
      const MachineOutcome o = call(kHoldTest);
      ASSERT_FALSE(HasFailure()) << "frame " << frame;
      EXPECT_EQ(m.f(wram::Sprite_Var1271), 0x0123);
      EXPECT_EQ(m.f(wram::Sprite_Var11D5), 0);
      EXPECT_EQ(m.calls(kTagPlatformStep).size(), 1u);
      if (o.flag_c) break;
      ++held;
      EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x0078 - held);
    }
    EXPECT_EQ(held, 120);
    EXPECT_EQ(m.f(wram::Sprite_Var0DED), 0x0040);
    EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x0078);
    const MachineOutcome o = call(kHoldTest);  // no further hold
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_TRUE(m.calls(kTagPlatformStep).empty());
  }
  {
    SCOPED_TRACE("a rider stands on it: the hold ends at once");
    m = Machine{};
    m.set(0x0579, 0x0040);
    m.setf(wram::Sprite_Var0DED, 0x0041);
    m.setf(wram::Sprite_Var0F59, 0x0030);
    m.set(kRiderOn, 1);
    const MachineOutcome o = call(kHoldTest);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(m.f(wram::Sprite_Var0DED), 0x0040);
    EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x0078);
    EXPECT_EQ(m.f(wram::Sprite_Var1271) & 0x8000, 0x8000);
  }
}

// Done when: the platform's rider history, dip, walk-off push and camera
// follow run natively. The riding sequence of a synthetic caller, frame
// after frame, with a player who lands, rides and walks off.
TEST_F(PlatformRiderTest, RiderHistoryDipWalkOffPushAndCameraFollowRunNatively) {
  const uint16_t px = 0x0820;
  player(kLead, px);
  m.setf(wram::Sprite_XPos, 0x0800);
  m.setf(wram::Sprite_YPos, 0x0100);
  m.setf(wram::Sprite_XSpeed, 0x0180);
  m.setf(wram::Sprite_YSpeed, 0x0000);
  m.set_field(wram::Sprite_YSpeed, kLead, 0xFF00);
  m.set_field(wram::Sprite_XSpeed, kLead, 0x0040);
  // A riding platform without fuel on its route, no hold.
  m.setf(wram::Sprite_State, 2);
  m.setf(wram::Sprite_Var1375, 0x9000);
  // Frames: off, off, on (landing), on x5, off (walk off), off.
  const std::vector<bool> on = {false, false, true, true, true, true, true, true, false, false};
  uint16_t y = 0x0100;  // the route height the path stand-in keeps (speed 0)
  uint16_t dip = 0;     // index the model tracks
  uint16_t history = 0;
  for (size_t frame = 0; frame < on.size(); ++frame) {
    SCOPED_TRACE(frame);
    m.set(kRiderOn, on[frame] ? 1 : 0);
    m.set(wram::Camera_FollowSlotOverride, 0);
    const uint16_t player_speed = m.field(wram::Sprite_XSpeed, kLead);
    call(kRidingState, {.x = 0x0004, .y = kPlatform, .call_kind = kCallKindJsl});  // as the body's table jump enters it
    // The model: history aged then the step's bit; dip off / on; the push.
    history = static_cast<uint16_t>(((history >> 1) & 0x6000) | (on[frame] ? 0x8000 : 0));
    EXPECT_EQ(m.f(wram::Sprite_Var1271), history);
    uint16_t k = dip / 2;
    uint16_t want_y = static_cast<uint16_t>(y - kDipTable[k]);
    y = want_y;
    if (k != 0) {
      if (kDipTable[k + 1] == 0x8000) {
        dip = 0;
      } else {
        y = static_cast<uint16_t>(y + kDipTable[k + 1]);
        dip = static_cast<uint16_t>(dip + 2);
      }
    }
    if (dip == 0 && (history & 0xF000) == 0x8000) dip = 2;
    EXPECT_EQ(m.f(wram::Sprite_Var14C5), dip);
    EXPECT_EQ(m.f(wram::Sprite_YPos), y);
    // The camera follows: the player is 32 pixels away, the speed fast.
    EXPECT_EQ(m(wram::Camera_FollowSlotOverride), kPlatform);
    EXPECT_EQ(m(wram::Camera_OffsetX), 0x0050);
    // Walk-off on the first frame off after riding.
    const bool walked_off = (history & 0xC000) == 0x4000;
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, kLead), walked_off ? 0x0280 : player_speed);
    if (walked_off) {
      EXPECT_EQ(m.f(wram::Sprite_Var11D5), 8);
    }
    EXPECT_EQ(m.f(wram::Sprite_State), 2);
    // The calls in the sequence's order: the left-behind test's player, the
    // animation of a moving platform without fuel, then the riding step.
    std::vector<uint16_t> want_tags = {kTagPlayer, kTagAnim, kTagPath, kTagPlatformStep, 0xEAA9, kTagPlayer};
    if (walked_off) want_tags.push_back(kTagPlayer);
    const std::vector<uint16_t> tags = m.tags();
    EXPECT_EQ(tags, want_tags);
  }
}

TEST_F(PlatformRiderTest, FrameDeadlinesAnywhereEndAsTheWholeCall) {
  player(kLead, 0x0810);
  m.setf(wram::Sprite_XPos, 0x0800);
  m.setf(wram::Sprite_XSpeed, 0xFF00);
  m.set_field(wram::Sprite_YSpeed, kLead, 0xFF00);
  m.set_field(wram::Sprite_XSpeed, kLead, 0x0080);
  m.setf(wram::Sprite_Var1271, 0x4000);
  m.setf(wram::Sprite_Var14C5, 4);
  for (uint32_t entry : {kCameraFollow, kAgeHistory, kWalkOffPush, kDipOff, kDipOn, kDipStart, kStepInPlace}) {
    SCOPED_TRACE(qel_test::long_address(entry));
    EXPECT_FALSE(cut(entry, {}, 10).empty());
  }
  m.setf(wram::Sprite_XPos, 0x0400);
  EXPECT_FALSE(cut(kLeftBehind, {}, 10).empty());
  m.set(0x0579, 0x0040);
  m.setf(wram::Sprite_Var0DED, 0x0041);
  EXPECT_FALSE(cut(kHoldTest, {}, 12).empty());
  EXPECT_FALSE(cut(kRidingCaller, {}, 30).empty());
}

}  // namespace
