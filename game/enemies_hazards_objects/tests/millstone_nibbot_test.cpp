// The millstone Nibbot (type 0x71) through its type main in a synthetic
// level, frame by frame, the bodies against the interpreter every frame:
// the trigger lines, the ride along a point list with the animation speed
// from the speed word, the arrival and its despawn, the position handed to
// DP $DD/$DF, the start that frees the other actors of its type, and frame
// deadlines at the given addresses. Expectations are worked out from the
// stated rules; the path follower is a stub that knows straight segments.
#include "game/enemies_hazards_objects/enemies_hazards_objects_millstone_nibbot.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_millstone_nibbot.image.h"
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/enemies/enemies_contact.bodies.h"
#include "game/enemies/enemies_contact.image.h"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.image.h"
#include "game/enemies_hazards_objects/tests/nibbot_fixture.h"
#include "game/tests/real_callees.h"
#include "game/tests/real_spawns.h"
#include "game/tests/velocity_add.h"

namespace {

using namespace nibbot_test;

const RoutineRow kMillRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_millstone_nibbot.routine_rows.inc"
};

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_millstone_nibbot.routines.inc"
};
#undef QEL_ROUTINE

constexpr uint32_t kMain = 0xBF843F;
constexpr uint16_t kMill = 0x0008, kPlayer = 0x0002, kRoute = 0x0044;
constexpr uint16_t kPath = wram::Sprite_Var1375, kSpeedWord = wram::Sprite_Var13E9, kLine1 = wram::Sprite_Var145D,
                   kThreshold2 = wram::Sprite_Var1491, kLine2 = wram::Sprite_Var14C5;
constexpr uint16_t kDD = wram::Level_RasterWorldX, kDF = wram::Level_LightY;

const std::set<uint32_t> kGiven = {
    0xB6F489, 0xB6F490, 0xB6F49D, 0xB6F4A0, 0xB6F4A4, 0xB6F4AB, 0xB6F4AC, 0xB6F4AF, 0xB6F4B0, 0xB6F4B3, 0xB6F4B7,
    0xB6F4B9, 0xB6F4BE, 0xB6F4BF, 0xB6F4C2, 0xB6F4C6, 0xB6F4D2, 0xB6F4D3, 0xB6F4D6, 0xB6F4DA, 0xB6F4DE, 0xB6F4E0,
    0xB6F4E4, 0xB6F4E7, 0xB6F4E9, 0xB6F4EF, 0xB6F4F2, 0xB6F4F5, 0xB6F4F9, 0xB6F4FD, 0xB6F509, 0xB6F50C, 0xB6F514,
    0xB6F517, 0xB6F51A, 0xB6F51E, 0xB6F521, 0xB6F524, 0xB6F52C, 0xB6F530, 0xB6F536, 0xB6F53A, 0xB6F53E, 0xB6F545,
    0xB6F54F, 0xB6F553, 0xB6F55B, 0xB6F55E, 0xB6F568, 0xB6F56D, 0xB6F575, 0xB6F578, 0xB6F580};

// The ride's point list at $B6:E000: speed $0400, a point $10 to the right,
// a jump to $B6:E010, a point $20 further on Y, the end.
constexpr uint16_t kList = 0xE000;

class MillstoneNibbot : public ::testing::Test {
 protected:
  Level lv;

  void SetUp() override {
    lv.add(qel_listing::enemies_hazards_objects_millstone_nibbot, kMillRows);
    const uint16_t table[] = {0xF4D3, 0xF4E0, 0xF4F2, 0xF51A, 0xF521};
    for (int i = 0; i < 5; ++i) lv.put16(0xB6F493u + 2u * i, table[i]);
    const uint16_t list[] = {0xFFFE, 0x0400, 0x0110, 0x0100, 0xFFFD, 0xE010, 0, 0,
                             0x0110, 0x0120, 0xFFFF, 0x0000};
    for (int i = 0; i < 12; ++i) lv.put16(0xB6E000u + 2u * i, list[i]);
    lv.m.set(kPlayerIndex, kPlayer);
    lv.m.set_field(wram::Sprite_Type, kPlayer, 0x01);
    lv.m.set(kDD, 0x1111);
    lv.m.set(kDF, 0x2222);
  }
  // The Nibbot at ($0100, $0100), waiting (by default) for the player to
  // cross X $0180.
  void place(uint16_t state = 1) {
    WramMachine& m = lv.m;
    m.set_field(wram::Sprite_Type, kMill, 0x71);
    m.set_field(wram::Sprite_State, kMill, state);
    m.set_field(wram::Sprite_Var152D, kMill, kRoute);
    m.set_field(wram::Sprite_XPos, kMill, 0x0100);
    m.set_field(wram::Sprite_YPos, kMill, 0x0100);
    m.set_field(wram::Sprite_XSpeed, kMill, 0);
    m.set_field(wram::Sprite_YSpeed, kMill, 0);
    m.set_field(wram::Sprite_AnimSpeed, kMill, 0x0100);
    m.set_field(kPath, kMill, kList);
    m.set_field(kSpeedWord, kMill, 0x0180);
    m.set_field(kLine1, kMill, 0x0000);
    m.set_field(kThreshold2, kMill, 0);
    m.set_field(kLine2, kMill, 0);
  }
  void player_at(uint16_t x, uint16_t y) {
    lv.m.set_field(wram::Sprite_XPos, kPlayer, x);
    lv.m.set_field(wram::Sprite_YPos, kPlayer, y);
  }
  uint16_t f(uint16_t base) const { return lv.m.field(base, kMill); }
};

TEST(MillstoneNibbotRecords, EveryMillstoneRoutineHasItsRecordWithOnlyItsWideBody) {
  qel_test::expect_m0x0_records(kMillRows);
}

TEST(MillstoneNibbotRecords, DispatchersHandNarrowWidthsToTheInterpreterAndEndOnALeak) {
  expect_plain_dispatchers(kListed);
}

// One frame of waiting per case: a line fires when the player's coordinate
// (Y with bit 15 of its control word, else X) is at or above its
// threshold, or below it with bit 0 set; a second threshold of 0 means no
// second line, else both must fire.
TEST_F(MillstoneNibbot, TriggerLinesFireOnTheirAxisAndDirection) {
  struct Case {
    uint16_t thr1, line1, thr2, line2, px, py;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0, 0, 0x0000, 0x0000},       {0x0180, 0x0000, 0, 0, 0x017F, 0x0500},
      {0x0180, 0x0000, 0, 0, 0x0180, 0x0000},       {0x0180, 0x0001, 0, 0, 0x017F, 0x0500},
      {0x0180, 0x0001, 0, 0, 0x0180, 0x0000},       {0x0180, 0x7FFE, 0, 0, 0x0181, 0x0000},
      {0x0180, 0x8000, 0, 0, 0x0200, 0x0100},       {0x0180, 0x8000, 0, 0, 0x0100, 0x0200},
      {0x0180, 0xC001, 0, 0, 0x0100, 0x0200},       {0x0180, 0x8001, 0, 0, 0x0200, 0x0100},
      {0x0180, 0x0000, 0x0300, 0x8001, 0x0190, 0x0200}, {0x0180, 0x0000, 0x0300, 0x8001, 0x0190, 0x0300},
      {0x0180, 0x0000, 0x0300, 0x0000, 0x0190, 0x0500}, {0x0180, 0x0001, 0x0100, 0x0001, 0x0150, 0x0000},
      {0xFFFF, 0x0000, 0x0001, 0x8000, 0xFFFF, 0x0001}, {0x0180, 0x0001, 0x0300, 0x8000, 0x0190, 0x0400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(hex_word(k.thr1) + " " + hex_word(k.line1) + " " + hex_word(k.thr2) + " " + hex_word(k.line2) + " at " +
                 hex_word(k.px) + "," + hex_word(k.py));
    // From work RAM filled with the pattern (checked below).
    lv.patterned();
    lv.m.set(kPlayerIndex, kPlayer);
    lv.m.set_field(wram::Sprite_Type, kPlayer, 0x01);
    place();
    lv.m.set_field(kSpeedWord, kMill, k.thr1);
    lv.m.set_field(kLine1, kMill, k.line1);
    lv.m.set_field(kThreshold2, kMill, k.thr2);
    lv.m.set_field(kLine2, kMill, k.line2);
    player_at(k.px, k.py);
    lv.frame(kMain, kMill);
    const auto fires = [](uint16_t coord, uint16_t thr, uint16_t line) { return (coord >= thr) != ((line & 1) != 0); };
    const auto coord = [&](uint16_t line) { return (line & 0x8000) ? k.py : k.px; };
    const bool fired = fires(coord(k.line1), k.thr1, k.line1) && (k.thr2 == 0 || fires(coord(k.line2), k.thr2, k.line2));
    EXPECT_EQ(f(wram::Sprite_State), fired ? 2 : 1);
    EXPECT_EQ(f(kSpeedWord), fired ? 0 : k.thr1);
    EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kAnimAdvance, kPlayerSlot, kContactBox, kPlacedWindow}));
    EXPECT_EQ(calls(lv.m)[2].a, 0x0011);
    EXPECT_EQ(lv.m(kDD), 0x0100);
    EXPECT_EQ(lv.m(kDF), 0x0100);
    // Nothing else changes: the state, the speed word, the light source and
    // the animation stand-in's count.
    qel_test::expect_declared_changes(lv.h, lv.last,
                                      {.results = {word_of(wram::Sprite_State, kMill), word_of(kSpeedWord, kMill),
                                                   qel_test::wram_cells(kDD), qel_test::wram_cells(kDF),
                                                   qel_test::wram_cells(kSteps + kMill)}});
  }
}

// The animation speed while travelling is half the speed word without its
// bit 15, at least $0100; a segment that is not reached keeps the speed
// word, the speeds move the position, and there is no window check.
TEST_F(MillstoneNibbot, TravellingAnimationSpeedFollowsTheSpeedWord) {
  struct Case {
    uint16_t speed, anim;
  };
  for (const Case k : {Case{0x0150, 0x0100}, Case{0x0400, 0x0200}, Case{0x8400, 0x0200}, Case{0x0000, 0x0100},
                       Case{0x0201, 0x0100}, Case{0x0202, 0x0101}, Case{0xFFFF, 0x3FFF}}) {
    SCOPED_TRACE(hex_word(k.speed));
    place(2);
    lv.m.set_field(kSpeedWord, kMill, k.speed);
    lv.m.set_field(kLine1, kMill, 0x0800);  // target X far to the right
    lv.m.set_field(wram::Sprite_XSpeed, kMill, 0x0300);
    lv.m.set_field(wram::Sprite_YSpeed, kMill, 0xFE00);
    lv.m.set(kWindowEdge, 0x0001);  // far outside any window
    if (k.speed == 0) lv.m.set_field(kPath, kMill, 0);  // no path: the follower does nothing
    lv.frame(kMain, kMill);
    EXPECT_EQ(f(wram::Sprite_AnimSpeed), k.anim);
    EXPECT_EQ(f(wram::Sprite_XPos), 0x0103);
    EXPECT_EQ(f(wram::Sprite_YPos), 0x00FE);
    EXPECT_EQ(f(wram::Sprite_Type), 0x71);
    EXPECT_EQ(f(wram::Sprite_State), k.speed == 0 ? 3 : 2);  // a pointer of 0 is a path that has ended
    EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kApplySpeed, kAnimAdvance, kFollower, kContactBox}));
    EXPECT_EQ(lv.m(kDD), 0x0103);
    EXPECT_EQ(lv.m(kDF), 0x00FE);
  }
}

// The whole ride, frame by frame: it waits until the player crosses X
// $0180, takes the list's speed and first point in the first travelling
// frame, moves 4 pixels a frame, follows the jump to the second point,
// ends the path in the frame it reaches it (state 3, speeds 0) and, once
// arrived, is freed outside the widened window, writing $FE00 to DP $DD.
TEST_F(MillstoneNibbot, MillstoneNibbotsWaitForTheTriggerLinesThenRideTheirPaths) {
  place();
  lv.m.set_field(kSpeedWord, kMill, 0x0180);
  player_at(0x0100, 0x0100);
  for (int i = 0; i < 3; ++i) {
    lv.frame(kMain, kMill);
    EXPECT_EQ(f(wram::Sprite_State), 1);
  }
  player_at(0x0180, 0x0100);
  lv.frame(kMain, kMill);
  EXPECT_EQ(f(wram::Sprite_State), 2);
  EXPECT_EQ(f(kSpeedWord), 0);

  // First travelling frame: the speed command and the first point.
  lv.frame(kMain, kMill);
  EXPECT_EQ(f(kSpeedWord), 0x0400);
  EXPECT_EQ(f(wram::Sprite_XSpeed), 0x0400);
  EXPECT_EQ(f(wram::Sprite_AnimSpeed), 0x0200);
  // Four pixels a frame to X $0110, then up the Y axis to $0120: 4 + 8
  // frames, the last one ending the path.
  int frames = 0;
  uint16_t x = 0x0100, y = 0x0100;
  while (f(wram::Sprite_State) == 2 && frames < 40) {
    lv.frame(kMain, kMill);
    ++frames;
    if (frames <= 4) {
      x = static_cast<uint16_t>(x + 4);
    } else {
      y = static_cast<uint16_t>(y + 4);
    }
    EXPECT_EQ(f(wram::Sprite_XPos), x) << frames;
    EXPECT_EQ(f(wram::Sprite_YPos), y) << frames;
    EXPECT_EQ(lv.m(kDD), x);
    EXPECT_EQ(lv.m(kDF), y);
    EXPECT_EQ(f(wram::Sprite_AnimSpeed), 0x0200);
  }
  EXPECT_EQ(frames, 12);
  EXPECT_EQ(f(wram::Sprite_State), 3);
  EXPECT_EQ(f(kPath), 0);
  EXPECT_EQ(f(wram::Sprite_XSpeed), 0);
  EXPECT_EQ(f(wram::Sprite_YSpeed), 0);

  // Arrived: it stays while inside the window, then is freed.
  lv.frame(kMain, kMill);
  EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kAnimAdvance, kContactBox, kWideWindow}));
  EXPECT_EQ(f(wram::Sprite_Type), 0x71);
  EXPECT_EQ(f(wram::Sprite_AnimSpeed), 0x0200);
  lv.m.set(kWindowEdge, 0x0110);
  lv.frame(kMain, kMill);
  EXPECT_EQ(callees(lv.m), (std::vector<uint16_t>{kAnimAdvance, kContactBox, kWideWindow, kDespawn}));
  EXPECT_EQ(f(wram::Sprite_Type), 0);
  EXPECT_EQ(lv.m(kDD), 0xFE00);
  EXPECT_EQ(lv.m(kDF), 0x0120);
}

// Walking and waiting Nibbots are freed by the placed-object window check;
// DP $DD becomes $FE00 only in that frame, DP $DF keeps the last Y.
TEST_F(MillstoneNibbot, WindowChecksFreeWalkingAndWaitingNibbotsAndClearTheLight) {
  struct Case {
    uint16_t state, edge;
    bool freed;
    std::vector<uint16_t> calls;
  };
  const Case cases[] = {
      {0, 0x0200, false, {kMovement, kAnimAdvance, kContactBox, kPlacedWindow}},
      {0, 0x0101, true, {kMovement, kAnimAdvance, kContactBox, kPlacedWindow}},
      {1, 0x0200, false, {kAnimAdvance, kPlayerSlot, kContactBox, kPlacedWindow}},
      {1, 0x0100, true, {kAnimAdvance, kPlayerSlot, kContactBox, kPlacedWindow}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.state << " " << hex_word(k.edge));
    place(k.state);
    lv.m.set_field(kSpeedWord, kMill, 0x0500);  // the player at X $0000 does not trigger
    player_at(0, 0);
    lv.m.set(kWindowEdge, k.edge);
    lv.frame(kMain, kMill);
    EXPECT_EQ(callees(lv.m), k.calls);
    if (k.state == 0) {
      EXPECT_EQ(calls(lv.m)[0].a, kRoute);
    }
    const uint16_t x = k.state == 0 ? 0x0101 : 0x0100;  // the movement stub's step
    EXPECT_EQ(f(wram::Sprite_Type), k.freed ? 0 : 0x71);
    EXPECT_EQ(lv.m(kDD), k.freed ? 0xFE00 : x);
    EXPECT_EQ(lv.m(kDF), 0x0100);
  }
}

// Starting: every other actor of type $0071 in slot offsets 6 to $32 is
// freed (whatever its state) with DP $82 pointing at it; slots 2 and 4 and
// those past $32 are never searched; DP $82 is restored and the waiting
// state runs in the same frame.
TEST_F(MillstoneNibbot, StartingNibbotFreesTheOthersOfItsTypeAndWaits) {
  place(4);
  lv.m.set_field(kSpeedWord, kMill, 0x0500);
  player_at(0, 0);
  const uint16_t others[] = {0x0004, 0x0006, 0x000C, 0x0032, 0x0034};
  for (const uint16_t s : others) {
    lv.m.set_field(wram::Sprite_Type, s, 0x71);
    lv.m.set_field(wram::Sprite_State, s, 2);
  }
  lv.m.set_field(wram::Sprite_Type, 0x000E, 0x4D);
  lv.frame(kMain, kMill);
  const std::vector<Call> got = calls(lv.m);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], (Call{kDespawn, kMill, 0x0006}));
  EXPECT_EQ(got[1], (Call{kDespawn, kMill, 0x000C}));
  EXPECT_EQ(got[2], (Call{kDespawn, kMill, 0x0032}));
  EXPECT_EQ(got[3].callee, kAnimAdvance);
  EXPECT_EQ(got[3].slot, kMill);
  EXPECT_EQ(got[4].callee, kPlayerSlot);
  EXPECT_EQ(got[5].callee, kContactBox);
  EXPECT_EQ(got[6].callee, kPlacedWindow);
  EXPECT_EQ(lv.m(wram::Sprite_CurrentSlot), kMill);
  for (const uint16_t s : {0x0006, 0x000C, 0x0032}) EXPECT_EQ(lv.m.field(wram::Sprite_Type, s), 0) << s;
  EXPECT_EQ(lv.m.field(wram::Sprite_Type, 0x0004), 0x71);
  EXPECT_EQ(lv.m.field(wram::Sprite_Type, 0x0034), 0x71);
  EXPECT_EQ(lv.m.field(wram::Sprite_Type, 0x000E), 0x4D);
  EXPECT_EQ(f(wram::Sprite_Type), 0x71);
  EXPECT_EQ(f(wram::Sprite_State), 1);
}

TEST_F(MillstoneNibbot, MillstoneCutsYieldOnlyAtGivenAddressesAndEndAsTheWholeFrame) {
  struct Case {
    const char* what;
    uint16_t state, px, edge;
    std::set<uint32_t> must;
  };
  const Case cases[] = {
      {"walking", 0, 0, 0, {0xB6F489, 0xB6F4D3, 0xB6F4DA, 0xB6F4DE, 0xB6F49D, 0xB6F4BF, 0xB6F4C6, 0xB6F4A0,
                            0xB6F4A4, 0xB6F4AB}},
      {"waiting", 1, 0x0100, 0x0100, {0xB6F4E0, 0xB6F4E4, 0xB6F54F, 0xB6F553, 0xB6F55E, 0xB6F580, 0xB6F4E7, 0xB6F4EF,
                                      0xB6F4B9}},
      {"trigger", 1, 0x0200, 0, {0xB6F4E9, 0xB6F4EF, 0xB6F568, 0xB6F56D, 0xB6F578}},
      {"travelling", 2, 0, 0, {0xB6F4F2, 0xB6F4F5, 0xB6F4F9, 0xB6F4FD, 0xB6F50C, 0xB6F517, 0xB6F4AC, 0xB6F4AF}},
      {"arrived", 3, 0, 0x0100, {0xB6F51A, 0xB6F51E, 0xB6F4B0, 0xB6F4B3, 0xB6F4B7, 0xB6F4A4, 0xB6F4B9}},
      {"starting", 4, 0, 0, {0xB6F521, 0xB6F524, 0xB6F52C, 0xB6F530, 0xB6F53A, 0xB6F53E, 0xB6F545}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    place(k.state);
    lv.m.set_field(kThreshold2, kMill, 0x0001);
    lv.m.set_field(kLine2, kMill, 0x8000);  // a second line on Y that the player at Y 1 fires
    player_at(k.px, 0x0001);
    lv.m.set(kWindowEdge, k.edge);
    lv.m.set_field(wram::Sprite_Type, 0x0010, 0x71);
    lv.m.set_field(kSpeedWord, kMill, k.state == 2 ? 0x0400 : 0x0180);
    if (k.state == 2) lv.m.set_field(kPath, kMill, 0xE010);
    if (k.state == 2) lv.m.set_field(kLine1, kMill, 0x0000);
    lv.expect_cuts(kMain, kMill, 0xB6F489, 0xB6F581, kGiven, k.must);
  }
}

const RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/enemies/enemies_contact.routine_rows.inc"
#include "game/lives_and_assorted/lives_and_assorted_path_follower.routine_rows.inc"
};

// The ride as the stated steps leave it, for straight segments: the 8.8
// speeds added to 16.16 positions; after the move the follower takes
// entries when the speed word is 0 or the leg's target (X while its target
// is non-zero, else Y) is reached or passed in the direction of that
// axis's speed; the animation speed is half the speed word without bit 15,
// at least $0100; a pointer of 0 after the follower is the arrival.
struct MillRide {
  uint32_t x, y;  // 16.16
  uint16_t vx = 0, vy = 0, tx = 0, ty = 0, speed_word = 0, ptr = 0, state = 2, anim_speed = 0x0100;
  std::vector<uint16_t> list;  // the point list's words from `base`
  uint16_t base = 0;
  uint16_t at(uint16_t p) const { return list.at((p - base) / 2); }
  static bool passed(uint16_t pos, uint16_t target, uint16_t speed) {
    return pos == target || ((speed & 0x8000) ? pos < target : pos > target);
  }
  void frame() {
    x = qel_test::moved(x, vx);
    y = qel_test::moved(y, vy);
    follow();
    const uint16_t half = static_cast<uint16_t>((speed_word & 0x7FFF) >> 1);
    anim_speed = half < 0x0100 ? 0x0100 : half;
    if (ptr == 0) state = 3;
  }
  void follow() {
    if (ptr == 0) return;
    if (speed_word != 0) {
      if (tx != 0) {
        if (!passed(static_cast<uint16_t>(x >> 16), tx, vx)) return;
      } else if (ty != 0) {
        if (!passed(static_cast<uint16_t>(y >> 16), ty, vy)) return;
      } else {
        return;
      }
    }
    for (;;) {
      const uint16_t p = ptr, w = at(p);
      ptr = static_cast<uint16_t>(p + 4);
      if (w == 0xFFFF) {
        ptr = vx = vy = 0;
        return;
      }
      if (w == 0xFFFE || w == 0xFFFD) {
        (w == 0xFFFE ? speed_word : ptr) = at(static_cast<uint16_t>(p + 2));
        continue;
      }
      const bool rel = (speed_word & 0x8000) != 0;
      tx = static_cast<uint16_t>(w + (rel ? x >> 16 : 0));
      ty = static_cast<uint16_t>(at(static_cast<uint16_t>(p + 2)) + (rel ? y >> 16 : 0));
      const int16_t dx = static_cast<int16_t>(tx - (x >> 16)), dy = static_cast<int16_t>(ty - (y >> 16));
      const uint16_t mag = speed_word & 0x7FFF, neg = static_cast<uint16_t>(-mag);
      if (std::abs(dx) >= std::abs(dy)) {
        ty = vy = 0;  // straight legs: the minor distance, and so its speed, is 0
        vx = dx < 0 ? neg : mag;
      } else {
        tx = vx = 0;
        vy = dy < 0 ? neg : mag;
      }
      return;
    }
  }
};

// A box as the box routines build it from a record (X offset, Y offset,
// width, height): left/right in X, top above bottom in world Y.
struct Box {
  uint16_t l, t, r, b;
  static Box at(uint16_t x, uint16_t y, const uint16_t (&rec)[4]) {
    const uint16_t l = static_cast<uint16_t>(x + rec[0]), t = static_cast<uint16_t>(y - rec[1]);
    return {l, t, static_cast<uint16_t>(l + rec[2]), static_cast<uint16_t>(t - rec[3])};
  }
  // Each edge difference rejects by its bit 15: shared edges overlap.
  bool overlaps(const Box& c) const {
    const auto ok = [](uint16_t a, uint16_t b) { return (static_cast<uint16_t>(a - b) & 0x8000) == 0; };
    return ok(c.r, l) && ok(r, c.l) && ok(c.t, b) && ok(t, c.b);
  }
};

// The millstone Nibbot with every callee it reaches as listed: the trigger
// test through the real player look-up (Game_CurrentPlayer 2: slot 4, the
// other character in slot 2 short of the line), the ride through the real
// velocity step (16.16, DP $20-$27 as the boot leaves them) and the real
// path follower, the real animation engine stepping a script at the speed
// each frame leaves for the next one, the contact test through the real
// numbered box ($0011), the player overlap and the stomp rule on a
// grounded player, whose contact effect the real spawn entries make from
// the template $B5:884B (a high slot and the highest free graphics block),
// and at the end the real widened window check handing the Nibbot to the
// real Sprite_Despawn (palette reference, graphics block, type and source).
// Stubs stay only for what this run never reaches (the movement routine of
// walking Nibbots, the placed-object despawn, the defeat sound). Each frame
// runs after the previous one's callees left A, X, Y, the carry and the
// data bank as they do, so a handler relying on a register a callee spoils
// ends elsewhere.
TEST_F(MillstoneNibbot, RideThroughTheRealCallees) {
  qel_test::place_listings(lv.h,
                           {&qel_listing::actors_keep_alive, &qel_listing::actors_palette_slots,
                            &qel_listing::actors_release, &qel_listing::actors_velocity_b6,
                            &qel_listing::camera_player_slot, &qel_listing::enemies_contact,
                            &qel_listing::lives_and_assorted_path_follower},
                           kRealCalleeRows);
  qel_test::place_real_animation_engine(lv.h);
  qel_test::place_real_box_routines(lv.h);
  qel_test::place_real_spawns(lv.h);
  constexpr uint16_t kEffectType = 0x00E5, kEffectSlot = 0x001E, kLead = 0x0004;
  qel_test::put_spawn_template(lv.h.rom(), 0x884B, {{wram::Sprite_Type, kEffectType}});
  const uint16_t kMillBox[4] = {0xFFF8, 0x0008, 0x0010, 0x0010}, kPlayerBox[4] = {0xFFFC, 0x0000, 0x0008, 0x0010};
  lv.h.place(qel_test::words_source(0xBBA428 + 8 * 0x11, {kMillBox[0], kMillBox[1], kMillBox[2], kMillBox[3]}));
  constexpr uint16_t kPlayerPose = 0x0040;
  qel_test::place_pose_boxes(lv.h, {kPlayerPose}, {kPlayerBox[0], kPlayerBox[1], kPlayerBox[2], kPlayerBox[3]});
  constexpr uint32_t kScript = 0xBEC200;
  std::vector<qel_test::AnimFrame> frames;
  for (uint16_t i = 0; i < 40; ++i) frames.push_back({static_cast<uint8_t>(2 + i % 2), static_cast<uint16_t>(0x0300 + 2 * i)});
  lv.h.place(qel_test::frame_script_source(kScript, frames));
  // Speed 2.5 to an absolute point that the ride passes, then relative
  // points at 3.0 down to one that it reaches exactly, then the end.
  const std::vector<uint16_t> list = {0xFFFE, 0x0280, 0x0110, 0x0100, 0xFFFE, 0x8300, 0x0000, 0xFFD0, 0xFFFF, 0x0000};
  for (size_t i = 0; i < list.size(); ++i) lv.put16(0xB6E100u + 2u * static_cast<uint32_t>(i), list[i]);

  place();
  WramMachine& m = lv.m;
  m.set(0x0020, 0x0000);
  m.set(0x0022, 0xFF00);
  m.set(0x0024, 0x0000);
  m.set(0x0026, 0x0000);
  m.set(wram::Scanner_WindowLeft, 0x0080);
  m.set(wram::Scanner_WindowRight, 0x0200);
  m.set(0x0535, 0);  // Debug_Mode
  m.set_field(kPath, kMill, 0xE100);
  m.set_field(kSpeedWord, kMill, 0x0110);  // the trigger line at X $0110
  m.set_field(wram::Sprite_AnimTimer, kMill, 0);
  m.set_field(wram::Sprite_AnimScript, kMill, static_cast<uint16_t>(kScript));
  m.set_field(wram::Sprite_Var130D, kMill, 0);
  m.set_field(wram::Sprite_OamAttr, kMill, 0x0A44);  // palette 5, graphics block 2
  m.set_field(wram::Sprite_Source, kMill, 0x0005);
  m.set(wram::Sprite_PaletteIds + 10, 0x9400);
  m.set(wram::Sprite_PaletteCounts + 10, 2);
  for (const uint16_t s : {kPlayer, kLead}) {
    m.set_field(wram::Sprite_Type, s, 0x0001);
    m.set_field(wram::Sprite_Pose, s, kPlayerPose);
    m.set_field(wram::Sprite_OamAttr, s, 0);
    m.set_field(wram::Sprite_Var11A1, s, 0x0001);
  }
  m.set_field(wram::Sprite_XPos, kPlayer, 0x0000);  // short of the line, far from the ride
  m.set_field(wram::Sprite_YPos, kPlayer, 0x0400);
  m.set_field(wram::Sprite_XPos, kLead, 0x011A);  // past the line, beside the first leg's end
  m.set_field(wram::Sprite_YPos, kLead, 0x00F0);
  m.set_field(wram::Sprite_ContactFlags, kLead, 0x0101);  // grounded
  m.set(0x1699 + kLead - 2, 0);
  m.set(0x16AD + kLead - 2, 0);
  const auto free_blocks = [&] {
    for (uint16_t b = 0; b < 16; ++b) m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * b), b == 2 ? kMill : 0);
  };
  free_blocks();

  qel_test::AnimModel anim{.timer = 0, .speed = 0x0100, .next = static_cast<uint16_t>(kScript)};
  const auto check_anim = [&] {
    EXPECT_EQ(f(wram::Sprite_Pose), anim.pose);
    EXPECT_EQ(f(wram::Sprite_AnimTimer), anim.timer);
    EXPECT_EQ(f(wram::Sprite_AnimScript), anim.next);
  };
  // Waiting: the character under control decides, not the one in slot 2.
  for (const uint16_t current : {1, 2}) {
    SCOPED_TRACE(current);
    m.set(wram::Game_CurrentPlayer, current);
    lv.frame(kMain, kMill);
    anim.advance(kScript, frames);
    check_anim();
    EXPECT_EQ(f(wram::Sprite_State), current == 2 ? 2 : 1);
    EXPECT_EQ(lv.m(kDD), 0x0100);
    EXPECT_EQ(lv.m(kDF), 0x0100);
  }
  EXPECT_EQ(f(kSpeedWord), 0);

  MillRide ride{.x = 0x01000000, .y = 0x01000000, .list = list, .base = 0xE100};
  ride.ptr = 0xE100;
  int frames_run = 0, hurts = 0;
  while (ride.state == 2 && frames_run < 60) {
    SCOPED_TRACE(frames_run);
    m.set_field(wram::Sprite_HitEvent, kLead, 0);
    m.set_field(wram::Sprite_Type, kEffectSlot, 0);
    free_blocks();
    anim.speed = ride.anim_speed;
    lv.frame(kMain, kMill);
    ++frames_run;
    anim.advance(kScript, frames);
    ride.frame();
    check_anim();
    EXPECT_EQ(f(wram::Sprite_State), ride.state);
    EXPECT_EQ(f(wram::Sprite_XPos), static_cast<uint16_t>(ride.x >> 16));
    EXPECT_EQ(f(wram::Sprite_XSub), static_cast<uint16_t>(ride.x));
    EXPECT_EQ(f(wram::Sprite_YPos), static_cast<uint16_t>(ride.y >> 16));
    EXPECT_EQ(f(wram::Sprite_YSub), static_cast<uint16_t>(ride.y));
    EXPECT_EQ(f(wram::Sprite_XSpeed), ride.vx);
    EXPECT_EQ(f(wram::Sprite_YSpeed), ride.vy);
    EXPECT_EQ(f(kSpeedWord), ride.speed_word);
    EXPECT_EQ(f(kPath), ride.ptr);
    EXPECT_EQ(f(wram::Sprite_AnimSpeed), ride.anim_speed);
    EXPECT_EQ(lv.m(kDD), static_cast<uint16_t>(ride.x >> 16));
    EXPECT_EQ(lv.m(kDF), static_cast<uint16_t>(ride.y >> 16));
    const bool hurt = Box::at(static_cast<uint16_t>(ride.x >> 16), static_cast<uint16_t>(ride.y >> 16), kMillBox)
                          .overlaps(Box::at(0x011A, 0x00F0, kPlayerBox));
    hurts += hurt;
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kLead), hurt ? 1 : 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, kEffectSlot), hurt ? kEffectType : 0);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 28)), hurt ? kEffectSlot : 0);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kPlayer), 0);
    EXPECT_TRUE(callees(m).empty());  // no stand-in reached
    if (::testing::Test::HasFailure()) return;
  }
  // The first frame takes the entries, 7 at 2.5 pass X $0110, 16 at 3
  // reach Y $00D0; touching from X $010F (the right edge past the lead's
  // left edge) until the box top goes below the lead's bottom (Y $00E8 the
  // last, the edges shared).
  EXPECT_EQ(frames_run, 1 + 7 + 16);
  EXPECT_EQ(hurts, 2 + 8);
  EXPECT_EQ(f(wram::Sprite_State), 3);

  // Arrived: kept while X is inside the widened window ($EF - 32 < X), then
  // freed by the real despawn when the left edge reaches X.
  for (const uint16_t left : {0x0130, 0x0131}) {
    SCOPED_TRACE(hex_word(left));
    m.set(wram::Scanner_WindowLeft, left);
    lv.frame(kMain, kMill);
    const bool freed = left == 0x0131;
    EXPECT_EQ(f(wram::Sprite_Type), freed ? 0 : 0x71);
    EXPECT_EQ(f(wram::Sprite_Source), freed ? 0 : 0x0005);
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + 10), freed ? 1 : 2);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4)), freed ? 0 : kMill);
    EXPECT_EQ(lv.m(kDD), freed ? 0xFE00 : 0x0111);
    EXPECT_EQ(lv.m(kDF), 0x00D0);
  }
}

}  // namespace
