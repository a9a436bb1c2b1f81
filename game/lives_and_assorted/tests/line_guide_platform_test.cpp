// The line-guide platform's body and its five states: the table jump, the
// wake-up (distance, removal of one other platform, fuel and gauge reset),
// the wait for a rider, riding (route end, hold, run dry), the shake with
// its offsets and limit, and the release with its removal request. Bodies
// against the interpreter, whole and cut by frame deadlines, and the stated
// effects worked out here.
#include "game/lives_and_assorted/tests/line_guide_fixture.h"
#include "game/tests/listed_routines.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace line_guide;

constexpr uint16_t kList = 0x9000;  // a point list in bank $B6

// Right 256 pixels at 2 pixels a frame, then the end.
const std::vector<uint16_t> kShortRoute = {0xFFFE, 0x0200, 0x0900, 0x0800, 0xFFFF, 0x0000};

std::string list_source(const std::vector<uint16_t>& list) {
  std::string s = "org $B6:" + qel_test::hex_word(kList) + "\n dw";
  for (size_t i = 0; i < list.size(); ++i) s += std::string(i ? "," : "") + " $" + qel_test::hex_word(list[i]);
  return s + "\n";
}

class LineGuidePlatformTest : public StepRig {
 protected:
  void place_more() override {
    StepRig::place_more();
    h.place(list_source(kShortRoute));
  }
  // A platform at ($0800, $0800) with the player standing near it.
  void platform(uint16_t state, uint16_t fuel_use) {
    m.setf(wram::Sprite_State, state);
    m.setf(wram::Sprite_XPos, 0x0800);
    m.setf(wram::Sprite_YPos, 0x0800);
    m.setf(wram::LineGuide_FuelUse, fuel_use);
    m.setf(wram::LineGuide_MoveRoutine, 0x0021);
    m.setf(wram::LineGuide_MoveParam, 0x0003);
    m.player(0x0810, 0x0800);
  }
  // The same on a fresh machine holding only the platform's type, as SetUp
  // leaves it.
  void fresh_platform(uint16_t state, uint16_t fuel_use) {
    m = Machine{};
    m.set_field(wram::Sprite_Type, kPlatform, kType);
    platform(state, fuel_use);
  }
  int steps() const { return static_cast<int>(m.calls(kTagStep).size()); }
};

// Below a bound: bit 15 of the 16-bit difference.
bool below(uint16_t p, uint16_t c) { return (static_cast<uint16_t>(p - c) & 0x8000) != 0; }
bool requests(uint16_t p) {
  if (below(p, 0xAD80)) return below(p, 0xA9B0);
  if (below(p, 0xC520)) return below(p, 0xC400);
  return below(p, 0xC5C0);
}

TEST_F(LineGuidePlatformTest, BodyJumpsThroughTheStateTableWithTheStateDoubledAndTheSlot) {
  // Each state run through the body ends as its handler entered directly.
  for (uint16_t state = 0; state < 5; ++state) {
    SCOPED_TRACE(state);
    fresh_platform(state, 0x0100);
    m.setf(wram::Sprite_Var1375, kList);
    m.set(wram::Platform_Fuel, 0x3000);
    m.setf(wram::Sprite_AnimScript, 2);
    const Machine start = m;
    frame();
    const Machine through_body = m;
    m = start;
    handler(state);
    for (size_t i = 0; i < m.ram.size(); ++i) {
      if (through_body.ram[i] != m.ram[i]) {
        ADD_FAILURE() << std::hex << "differs at $" << i;
        break;
      }
    }
  }
  // A table word naming other code runs it (interpreted), with X = state x 2
  // and Y = the slot.
  h.place(qel_test::words_source(0xB6AC1B, {0xC800}));
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xB6C800, .logs = kLogAXY, .in_place = true}});
  m = Machine{};
  m.setf(wram::Sprite_State, 1);
  frame();
  const std::vector<LoggedCall> want = {{0xC800, 0x0002, 0x0002, kPlatform}};
  EXPECT_EQ(m.log(), want);
  // From the pattern: the body itself writes nothing.
  m = Machine{};
  m.fill_with_pattern();
  m.setf(wram::Sprite_State, 1);
  const MachineOutcome o = frame();
  EXPECT_EQ(m.log(), want);
  qel_test::expect_declared_changes(h, o, {});
}

TEST_F(LineGuidePlatformTest, RestingWakesWithinTwoHundredFiftySixPixelsToTheLeftOrAnywhereRight) {
  struct Case {
    uint16_t player_x;
    bool wakes;
    bool second = false;  // the second character under control (slot 4), the lead placed the other way
  };
  const Case cases[] = {{0x0700, false}, {0x0701, true}, {0x0800, true}, {0x0801, true},
                        {0x9000, true},  {0x0000, false}, {0xFF00, true},
                        {0x0701, true, true}, {0x0700, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.player_x << (c.second ? " second" : ""));
    fresh_platform(0, 0);
    m.player(c.player_x);
    if (c.second) {
      m.set(wram::Game_CurrentPlayer, 2);
      m.set_field(wram::Sprite_XPos, 4, c.player_x);
      m.set_field(wram::Sprite_XPos, kLead, c.wakes ? 0x0000 : 0x0800);
    }
    m.setf(wram::Sprite_XSpeed, 0x0123);
    m.setf(wram::Sprite_YSpeed, 0xFF40);
    m.setf(wram::Sprite_Var14C5, 4);
    m.set(wram::Level_StatusFlags, 0x1234);
    handler(0);
    EXPECT_EQ(m.f(wram::Sprite_State), c.wakes ? 1 : 0);
    EXPECT_EQ(m.f(wram::Sprite_XSpeed), c.wakes ? 0 : 0x0123);
    EXPECT_EQ(m.f(wram::Sprite_YSpeed), c.wakes ? 0 : 0xFF40);
    EXPECT_EQ(m.f(wram::Sprite_Var14C5), c.wakes ? 0 : 4);
    EXPECT_EQ(m.f(wram::Sprite_Var0DED), c.wakes ? 0x1234 : 0);
    EXPECT_EQ(m.tags(), std::vector<uint16_t>{kTagPlayer});
  }
}

TEST_F(LineGuidePlatformTest, WakingRemovesTheFirstOtherPlatformOfSlotsThreeToTwentySixAndResetsTheFuel) {
  struct Case {
    const char* what;
    std::vector<uint16_t> others;  // slot offsets holding another platform
    int removed;                   // the slot offset removed, or -1
    uint16_t fuel_use;
  };
  const Case cases[] = {
      {"none, no fuel", {}, -1, 0},
      {"slot 2 and slot 27 are outside the scan", {0x04, 0x36}, -1, 0x0100},
      {"the first of three", {0x14, 0x06, 0x34}, 0x06, 0},
      {"the last slot of the scan", {0x04, 0x34}, 0x34, 0x0080},
      {"past its own slot", {0x0E, 0x20}, 0x0E, 0x0100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_platform(0, c.fuel_use);
    for (uint16_t slot : c.others) m.set_field(wram::Sprite_Type, slot, kType);
    m.set_field(wram::Sprite_Type, 0x08, 0x0057);  // another type is never removed
    m.setf(wram::Sprite_AnimScript, 0x8123);
    m.setf(wram::Sprite_AnimTimer, 0x0009);
    m.setf(wram::Sprite_AnimSpeed, 0x0100);
    m.set(wram::Platform_Fuel, 0x7777);
    handler(0);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kPlatform);
    EXPECT_EQ(m.f(wram::Sprite_Type), kType);
    EXPECT_EQ(m.field(wram::Sprite_Type, 0x08), 0x0057);
    for (uint16_t slot : c.others) {
      EXPECT_EQ(m.field(wram::Sprite_Type, slot), slot == c.removed ? 0 : kType) << slot;
    }
    const std::vector<LoggedCall> despawns = m.calls(kTagDespawn);
    ASSERT_EQ(despawns.size(), c.removed < 0 ? 0u : 1u);
    if (c.removed >= 0) {
      EXPECT_EQ(despawns[0].a, c.removed);  // the current slot at the despawn
    }
    // A fuelled platform: gauge level 3, no cool-down, blink 1, a full reserve
    // and the palette of level 3. Without fuel the animation fields stay.
    const bool fuel = c.fuel_use != 0;
    EXPECT_EQ(m.f(wram::Sprite_AnimScript), fuel ? 3 : 0x8123);
    EXPECT_EQ(m.f(wram::Sprite_AnimTimer), fuel ? 0 : 9);
    EXPECT_EQ(m.f(wram::Sprite_AnimSpeed), fuel ? 1 : 0x0100);
    EXPECT_EQ(m(wram::Platform_Fuel), fuel ? 0x4000 : 0x7777);
    const std::vector<LoggedCall> palettes = m.calls(kTagPalette);
    ASSERT_EQ(palettes.size(), fuel ? 1u : 0u);
    if (fuel) {
      EXPECT_EQ(palettes[0].a, palette_id(3));
    }
    EXPECT_EQ(m.f(wram::Sprite_State), 1);
  }
}

TEST_F(LineGuidePlatformTest, WaitingStepsOnWithAFullReserveAndADip) {
  struct Case {
    const char* what;
    uint16_t player_x;
    bool rider;
  };
  const Case cases[] = {
      {"nobody on it", 0x0810, false},
      {"a rider steps on", 0x0810, true},
      {"511 pixels to the right: stays", 0x09FF, false},
      {"512 pixels to the right: removed", 0x0A00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_platform(1, 0x0200);
    m.player(c.player_x);
    m.setf(wram::Sprite_Var1271, 0x9123);  // bit 12 set: no dip here
    m.setf(wram::Sprite_AnimScript, 3);
    m.set(wram::Platform_Fuel, 0x1000);
    m.set(wram::Level_StatusFlags, 0x0040);
    m.set(kRiderOn, c.rider ? 1 : 0);
    handler(1);
    const bool removed = c.player_x - 0x0800 >= 0x200;
    EXPECT_EQ(m.f(wram::Sprite_Type), removed ? 0 : kType);
    if (removed) {
      EXPECT_EQ(steps(), 0);
      EXPECT_EQ(m.f(wram::Sprite_Var0DED), 0);
      EXPECT_EQ(m.f(wram::Sprite_State), 1);
      continue;
    }
    EXPECT_EQ(m.f(wram::Sprite_Var0DED), 0x0040);
    EXPECT_EQ(steps(), 1);
    // Bit 15 is cleared before the step, which sets it for a rider.
    EXPECT_EQ(m.f(wram::Sprite_Var1271), c.rider ? 0x9123 : 0x1123);
    EXPECT_EQ(m.f(wram::Sprite_State), c.rider ? 2 : 1);
    // On stepping on: the reserve is $4000, less one frame's use.
    EXPECT_EQ(m(wram::Platform_Fuel), c.rider ? 0x4000 - 0x0200 : 0x1000);
    EXPECT_EQ(m.f(wram::Sprite_Var14C5), 0);
  }
  // History 1000 in bits 15-12 and a platform not rising start the dip.
  fresh_platform(1, 0);
  m.set(kRiderOn, 1);
  handler(1);
  EXPECT_EQ(m.f(wram::Sprite_State), 2);
  EXPECT_EQ(m.f(wram::Sprite_Var14C5), 2);
  EXPECT_EQ(m(wram::Platform_Fuel), 0x4000);
}

TEST_F(LineGuidePlatformTest, RidingEndsTheRouteHoldsRunsDryOrRides) {
  struct Case {
    const char* what;
    uint16_t pointer, fuel_use, reserve, shown, blink, flags, snapshot;
    uint16_t state, reserve_after;
    bool rides;
  };
  const Case cases[] = {
      {"route ended", 0, 0x0100, 0x3000, 2, 0, 0, 0, 4, 0x0000, false},
      {"route ended, no fuel", 0, 0, 0x3000, 2, 0, 0, 0, 4, 0x0000, false},
      {"hold: flag bit 0 dropped", kList, 0x0100, 0x3000, 2, 0, 0x0000, 0x0001, 2, 0x3000, false},
      {"gauge above 0", kList, 0x0100, 0x3000, 2, 0, 0, 0, 2, 0x2F00, true},
      {"gauge 0, blink running", kList, 0x0100, 0x0010, 0, 5, 0, 0, 2, 0x0000, true},
      {"gauge 0, blink over: the shake starts", kList, 0x0100, 0x0010, 0, 0, 0, 0, 3, 0x0000, false},
      {"no fuel, empty reserve", kList, 0, 0x0000, 0, 0, 0, 0, 2, 0x0000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_platform(2, c.fuel_use);
    m.setf(wram::Sprite_Var1375, c.pointer);
    m.setf(wram::Sprite_AnimScript, c.shown);
    m.setf(wram::Sprite_AnimSpeed, c.blink);
    m.setf(wram::Sprite_Var0F59, 0x0078);
    m.set(wram::Platform_Fuel, c.reserve);
    m.set(wram::Level_StatusFlags, c.flags);
    m.setf(wram::Sprite_Var0DED, c.snapshot);
    m.setf(wram::LineGuide_ShakeAmplitude, 0x0333);
    handler(2);
    EXPECT_EQ(m.f(wram::Sprite_State), c.state);
    EXPECT_EQ(m(wram::Platform_Fuel), c.reserve_after);
    EXPECT_EQ(m.f(wram::LineGuide_ShakeAmplitude), c.state == 3 ? 0x0100 : 0x0333);
    const std::vector<LoggedCall> st = m.calls(kTagStep);
    if (c.rides) {
      // The path follower read the route before the step (the step saw its
      // speed); the step moved the platform; the camera follows it.
      ASSERT_EQ(st.size(), 1u);
      EXPECT_EQ(st[0].a, 0x0021);
      EXPECT_EQ(st[0].x, 0x0003);
      EXPECT_EQ(st[0].y, 0x0200);
      EXPECT_EQ(m.f(wram::Sprite_XPos), 0x0802);
      EXPECT_EQ(m.f(wram::Sprite_Var1375), kList + 8);
      EXPECT_EQ(m(wram::Camera_FollowSlotOverride), kPlatform);
      EXPECT_EQ(m(wram::Camera_OffsetX), 0x0050);
    } else if (c.flags == 0 && c.snapshot == 1) {
      // The hold runs the step in place and counts down.
      ASSERT_EQ(st.size(), 1u);
      EXPECT_EQ(st[0].y, 0x0000);
      EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x0077);
      EXPECT_EQ(m.f(wram::Sprite_Var1375), kList);
    } else {
      EXPECT_TRUE(st.empty());
      EXPECT_EQ(m.f(wram::Sprite_XPos), 0x0800);
    }
  }
}

TEST_F(LineGuidePlatformTest, ShakeRunsFiftySixFramesWithGrowingOffsetsThenReleases) {
  platform(3, 0x0001);
  m.player(0x0800, 0x0800);
  m.setf(wram::LineGuide_ShakeAmplitude, 0x0100);
  // Gauge and reserve both at level 0 (a reserve from $E028 on wraps to 0),
  // so every frame's fuel step shows 0 and burns 1.
  const uint16_t reserve = 0xF000;
  m.set(wram::Platform_Fuel, reserve);
  uint16_t x = 0x0800;
  for (int i = 1; i <= 56; ++i) {
    SCOPED_TRACE(i);
    m.set(wram::FrameCounter, static_cast<uint16_t>(i));
    frame();
    const int offset = 1 + (i - 1) / 16;  // 1 for frames 1-16, 2 for 17-32, 3 for 33-48, 4 for 49-56
    x = static_cast<uint16_t>(x + ((i & 2) ? -offset : offset));
    EXPECT_EQ(m.f(wram::Sprite_XPos), x);
    EXPECT_EQ(steps(), 1);  // it rides every frame
    if (i < 56) {
      EXPECT_EQ(m.f(wram::Sprite_State), 3);
      EXPECT_EQ(m.f(wram::LineGuide_ShakeAmplitude), 0x0100 + 0x10 * i);
      EXPECT_EQ(m(wram::Platform_Fuel), reserve - i);
    } else {
      // The limit frame: released, the amplitude kept, no fuel step.
      EXPECT_EQ(m.f(wram::Sprite_State), 4);
      EXPECT_EQ(m.f(wram::LineGuide_ShakeAmplitude), 0x0470);
      EXPECT_EQ(m(wram::Platform_Fuel), reserve - 55);
    }
  }
}

TEST_F(LineGuidePlatformTest, ShakingWithoutFuelActsReleasedHoldsStillOrRefillsBackToRiding) {
  // Without fuel: the released code, the state kept.
  platform(3, 0);
  m.setf(wram::LineGuide_ShakeAmplitude, 0x0200);
  handler(3);
  EXPECT_EQ(m.f(wram::Sprite_State), 3);
  EXPECT_EQ(m.f(wram::LineGuide_MoveRoutine), 0x0069);
  EXPECT_EQ(m.f(wram::LineGuide_MoveParam), 0x0008);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagPlayer, kTagStep, kTagAlive}));
  EXPECT_EQ(m.f(wram::LineGuide_ShakeAmplitude), 0x0200);
  // Held still: the step in place only, no shake.
  fresh_platform(3, 0x0010);
  m.setf(wram::LineGuide_ShakeAmplitude, 0x0200);
  m.setf(wram::Sprite_Var0DED, 0x0001);
  m.setf(wram::Sprite_Var0F59, 0x0010);
  handler(3);
  EXPECT_EQ(m.f(wram::Sprite_State), 3);
  EXPECT_EQ(m.f(wram::LineGuide_ShakeAmplitude), 0x0200);
  EXPECT_EQ(m.f(wram::Sprite_XPos), 0x0800);
  EXPECT_EQ(m.f(wram::Sprite_Var0F59), 0x000F);
  // Refilled while shaking: the shown level rises to 1, back to riding.
  fresh_platform(3, 0x0010);
  m.setf(wram::LineGuide_ShakeAmplitude, 0x0200);
  m.set(wram::Platform_Fuel, 0x3000);
  m.set(wram::FrameCounter, 0x0002);
  handler(3);
  EXPECT_EQ(m.f(wram::Sprite_State), 2);
  EXPECT_EQ(m.f(wram::Sprite_AnimScript), 1);
  EXPECT_EQ(m.f(wram::LineGuide_ShakeAmplitude), 0x0210);
  EXPECT_EQ(m.f(wram::Sprite_XPos), 0x07FE);
  // A shaking platform is not removed when left behind.
  fresh_platform(3, 0x0010);
  m.player(0x0C00);
  m.setf(wram::LineGuide_ShakeAmplitude, 0x0100);
  handler(3);
  EXPECT_EQ(m.f(wram::Sprite_Type), kType);
  EXPECT_EQ(m.f(wram::Sprite_State), 3);
}

TEST_F(LineGuidePlatformTest, ReleasedMovesByRoutine69AndItsRemovalRequestsByTheSignOfTheDifferences) {
  // One frame in view: the release's movement, the dip running on.
  platform(4, 0x0100);
  m.setf(wram::Sprite_Var14C5, 2);
  handler(4);
  const std::vector<LoggedCall> st = m.calls(kTagStep);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].a, 0x0069);
  EXPECT_EQ(st[0].x, 0x0008);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagPlayer, kTagStep, kTagAlive}));
  EXPECT_EQ(m.f(wram::Sprite_YPos), 0x0800 - kDipTable[1] + kDipTable[2]);
  EXPECT_EQ(m.f(wram::Sprite_Var14C5), 4);
  EXPECT_EQ(m.f(wram::Sprite_Type), kType);

  const uint16_t levels[] = {0x0030, 0x003A, 0x008B, 0x0031, 0x0130};
  const uint16_t xs[] = {0x1000, 0x3000, 0xA9AF, 0xA9B0, 0xAD7F, 0xAD80, 0xC3FF,
                         0xC400, 0xC51F, 0xC520, 0xC5BF, 0xC5C0, 0xF000};
  for (uint16_t level : levels) {
    for (uint16_t p : xs) {
      for (bool outside : {true, false}) {
        SCOPED_TRACE(testing::Message() << "level " << level << " x " << p << " outside " << outside);
        fresh_platform(4, 0);
        m.setf(wram::Sprite_XPos, p);
        m.player(p);
        m.set(wram::Level_Number, level);
        m.set(kOutside, outside ? 1 : 0);
        handler(4);
        const bool level_asks = level == 0x30 || level == 0x3A || level == 0x8B;
        EXPECT_EQ(m.f(wram::Sprite_Type), outside ? 0 : kType);
        EXPECT_EQ(m(wram::Player_StateRequest), outside && level_asks && requests(p) ? 2 : 0);
      }
    }
  }
}

TEST_F(LineGuidePlatformTest, RemovalWhenLeftBehindMakesNoRequestInAnyState) {
  for (uint16_t state : {1, 2, 4}) {
    SCOPED_TRACE(state);
    fresh_platform(state, 0x0100);
    m.setf(wram::Sprite_XPos, 0x2E00);
    m.player(0x3000);  // 512 to the right, and a position the released removal asks for
    m.setf(wram::Sprite_Var1375, kList);
    m.set(wram::Level_Number, 0x0030);
    m.set(kOutside, 1);
    handler(state);
    EXPECT_EQ(m.f(wram::Sprite_Type), 0);
    EXPECT_EQ(m(wram::Player_StateRequest), 0);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagPlayer, kTagDespawn}));
  }
}

TEST_F(LineGuidePlatformTest, FrameDeadlinesAnywhereEndAsTheWholeCall) {
  for (uint16_t state = 0; state < 5; ++state) {
    SCOPED_TRACE(state);
    fresh_platform(state, 0x0100);
    m.set_field(wram::Sprite_Type, 0x06, kType);
    m.setf(wram::Sprite_Var1375, kList);
    m.setf(wram::LineGuide_ShakeAmplitude, 0x0100);
    m.set(wram::Platform_Fuel, state == 3 ? 0xF000 : 0x3000);
    m.setf(wram::Sprite_AnimScript, state == 3 ? 0 : 2);
    m.set(kRiderOn, 1);
    m.set(kOutside, 1);
    m.set(wram::Level_Number, 0x0030);
    EXPECT_FALSE(cut(kBody, {.x = 0x7777, .y = 0x3333}, 20).empty());
  }
}

const qel_test::RoutineRow kOwnRoutines[] = {
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.routine_rows.inc"
};

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/lives_and_assorted/lives_and_assorted_line_guide_platform.routines.inc"
};
#undef QEL_ROUTINE

TEST(LineGuidePlatformRoutines, EveryRoutineHasItsRecordAndItsDispatcher) {
  qel_test::expect_m0x0_records(kOwnRoutines);
  qel_test::expect_plain_dispatchers(kListed);
}

}  // namespace
