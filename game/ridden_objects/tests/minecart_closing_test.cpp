// The minecart's ride helpers and closing states: each run through the
// bodies and the interpreter on the same machine (which must agree), and
// the stated effects worked out here from the stated steps: which words
// change to what, the calls and their order.
#include <gtest/gtest.h>

#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_velocity_b6.bodies.h"
#include "game/actors/actors_velocity_b6.image.h"
#include "game/ridden_objects/tests/minecart_track_fixture.h"
#include "game/tests/real_callees.h"
#include "testsupport/declared_changes.h"

namespace minecart_track {
namespace {

using namespace wram;

// The fields of a character taken aboard that the link clears: its
// animation script and timer, hit event, speeds and contact flags.
constexpr uint16_t kClearedRiderFields[] = {Sprite_AnimScript, Sprite_AnimTimer, Sprite_HitEvent,    Sprite_XSpeed,
                                            Sprite_TargetXSpeed, Sprite_YSpeed,  Sprite_ContactFlags};

// Those fields of `rider` set to `value` before a run.
void fill_rider_fields(Machine& m, uint16_t rider, uint16_t value) {
  for (const uint16_t base : kClearedRiderFields) m.set_field(base, rider, value);
}

// `first`, then the link's writes to `rider`: the cleared fields and class 1.
std::vector<Write> with_rider_link(std::vector<Write> first, uint16_t rider) {
  for (const uint16_t base : kClearedRiderFields) first.push_back({static_cast<uint32_t>(base + rider), 0});
  first.push_back({static_cast<uint32_t>(Sprite_Var11A1 + rider), 1});
  return first;
}

class MinecartClosing : public MinecartFixture {
 protected:
  void SetUp() override {
    MinecartFixture::SetUp();
    build(kRealClosing);
  }
};

TEST_F(MinecartClosing, RollingSoundSendsAChangedNumberOnlyForTheRiddenCart) {
  struct Case {
    const char* what;
    uint16_t claim, gap, type, first, last;
    int sound;  // the number sent, -1 none
  };
  const Case cases[] = {
      {"another cart is ridden", 0x000C, 0, 0x51, kLead, 0, -1},
      {"a rolling hazard cart holds $1E10", 0xFF0A, 0, 0x51, kLead, 0, -1},
      {"on the track with a rider", kCart, 0, 0x51, kLead, 0, 0x17},
      {"the same number again", kCart, 0, 0x51, kLead, 0x17, -1},
      {"off the track", kCart, 3, 0x51, kLead, 0x17, 0},
      {"off the track, already silent", kCart, 3, 0x51, kLead, 0, -1},
      {"slot freed", kCart, 0, 0, kLead, 0x17, 0},
      {"only a second rider, sound playing", kCart, 0, 0x51, 0, 0x17, -1},
      {"only a second rider, silent", kCart, 0, 0x51, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 3);
    m.set(CamLimit_ZoneIndex, c.claim);
    m.set_field(Sprite_SurfaceGap, kCart, c.gap);
    m.set_field(Sprite_Type, kCart, c.type);
    m.set_field(Sprite_Var1375, kCart, c.first);
    m.set_field(Sprite_Var0DED, kCart, 0x0055);
    m.set(kLastSound, c.last);
    const Machine before = m;
    const MachineOutcome o = run({kRollingSound});
    EXPECT_EQ(o.x, kCart);
    if (c.sound < 0) {
      expect_writes(before, m, {});
      EXPECT_TRUE(m.log().empty());
    } else {
      const uint16_t n = static_cast<uint16_t>(c.sound);
      expect_writes(before, m, {{kLastSound, n}, {Sprite_Var0DED + kCart, n}});
      EXPECT_EQ(m.log(), (std::vector<Call>{{kTagSound, n, kCart}}));
    }
  }
}

TEST_F(MinecartClosing, PartnerStepLinksTheOtherCharacterOnlyWhenItMay) {
  struct Case {
    const char* what;
    uint16_t current, freeze, flags, second_link;
    bool taken;
  };
  const Case cases[] = {
      {"lead under control", 1, 0, 0x0001, 0, true},
      {"freeze mode", 1, 0x0001, 0x0001, 0, false},
      {"second link already set", 1, 0, 0x0001, 0x0006, false},
      {"no second character", 1, 0, 0x0000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 3);
    players(m, c.flags & 1);
    m.set(Level_StatusFlags, c.flags);
    m.set(Game_CurrentPlayer, c.current);
    m.set(Sprite_FreezeMode, c.freeze);
    m.set_field(Sprite_Var1375, kCart, kLead);
    m.set_field(Sprite_Var13E9, kCart, c.second_link);
    m.set_field(Sprite_State, kLead, 0x2E);
    fill_rider_fields(m, kSecond, 0x1111);
    const Machine before = m;
    const MachineOutcome o = run({kPartner});
    // The freeze test comes before X is loaded with the cart: X comes back
    // as the caller left it (0 here; the varied run checks it is the caller's).
    EXPECT_EQ(o.x, c.freeze ? 0 : kCart);
    if (!c.taken) {
      expect_writes(before, m, {});
      continue;
    }
    std::vector<Write> want = with_rider_link(
        {{Sprite_State + kSecond, 0x000C}, {Sprite_Var13E9 + kCart, kSecond}, {Sprite_OamAttr + kSecond, 0x3000}},
        kSecond);
    want.push_back({Sprite_CurrentOamZ + kLead, 0x00D8});
    want.push_back({Sprite_CurrentOamZ + kSecond, 0x00E4});
    expect_writes(before, m, want);
  }
}

// With the second character under control its partner is the lead (slot
// 2, type 1), whose type shares no bit with Game_CurrentPlayer 2: it goes
// into the second link.
TEST_F(MinecartClosing, PartnerOfTheSecondCharacterGoesIntoTheSecondLink) {
  cart(m, 3);
  players(m);
  m.set(Game_CurrentPlayer, 2);
  m.set_field(Sprite_Var1375, kCart, kSecond);
  run({kPartner});
  EXPECT_EQ(f(Sprite_Var13E9), kLead);
  EXPECT_EQ(f(Sprite_State, kLead), 0x000C);
  EXPECT_EQ(f(Sprite_CurrentOamZ, kSecond), 0x00D8);
  EXPECT_EQ(f(Sprite_CurrentOamZ, kLead), 0x00E4);
}

TEST_F(MinecartClosing, RiderLinkChoosesTheFieldByTypeAndLeavesTheOtherLink) {
  struct Case {
    uint16_t current, type;
    bool first;
  };
  const Case cases[] = {{1, 1, true}, {1, 2, false}, {2, 2, true}, {2, 1, false}, {2, 3, true}, {1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "current " << c.current << " type " << c.type);
    m = Machine{};
    cart(m, 1);
    m.set(Game_CurrentPlayer, c.current);
    m.set_field(Sprite_Type, kSecond, c.type);
    m.set_field(Sprite_OamAttr, kSecond, 0xC123);
    m.set_field(Sprite_Var1375, kCart, 0x0077);
    m.set_field(Sprite_Var13E9, kCart, 0x0099);
    fill_rider_fields(m, kSecond, 0x2222);
    m.set_field(Sprite_Var11A1, kSecond, 0x0040);
    const Machine before = m;
    const MachineOutcome o = run({kLink, kCallKindJsr, kCart, kSecond});
    EXPECT_EQ(o.x, kCart);
    EXPECT_EQ(o.y, kSecond);
    expect_writes(before, m,
                  with_rider_link({{static_cast<uint32_t>((c.first ? Sprite_Var1375 : Sprite_Var13E9) + kCart), kSecond},
                                   {Sprite_OamAttr + kSecond, 0x8123}},
                                  kSecond));
  }
}

TEST_F(MinecartClosing, ResetWritesTheStateAndTheRideFieldsOnly) {
  cart(m, 3);
  for (const uint16_t base : {Sprite_Var1375, Sprite_Var13E9, Sprite_Var14C5, Sprite_Var14F9, Sprite_Animation,
                              Sprite_AnimSpeed, Sprite_XSpeed, Sprite_YSpeed, Sprite_Var123D, Sprite_Var145D,
                              Sprite_Var1341, Sprite_Var11A1, Sprite_SurfaceGap, Sprite_TargetXSpeed,
                              Sprite_Var0DED, Sprite_Var152D}) {
    m.set_field(base, kCart, 0x0102);
  }
  m.set(CamLimit_ZoneIndex, kCart);
  const Machine before = m;
  const MachineOutcome o = run({kReset, kCallKindJsr, -1, -1, 7});
  EXPECT_EQ(o.x, kCart);
  expect_writes(before, m,
                {{Sprite_State + kCart, 7},
                 {Sprite_Var1375 + kCart, 0},
                 {Sprite_Var13E9 + kCart, 0},
                 {Sprite_Var14C5 + kCart, 0x003C},
                 {Sprite_Var14F9 + kCart, 0x003C},
                 {Sprite_Animation + kCart, 0x8000},
                 {Sprite_AnimSpeed + kCart, 0},
                 {Sprite_XSpeed + kCart, 0},
                 {Sprite_YSpeed + kCart, 0},
                 {Sprite_Var123D + kCart, 0},
                 {Sprite_Var145D + kCart, 0},
                 {Sprite_Var1341 + kCart, 0},
                 {Sprite_Var11A1 + kCart, 0}});
  // From the pattern: the same words and nothing else.
  m = Machine{};
  m.fill_with_pattern();
  cart(m, 3);
  m.set(CamLimit_ZoneIndex, kCart);
  const MachineOutcome p = run({kReset, kCallKindJsr, -1, -1, 7});
  qel_test::DeclaredChanges declared;
  for (const uint16_t base : {Sprite_State, Sprite_Var1375, Sprite_Var13E9, Sprite_Var14C5, Sprite_Var14F9,
                              Sprite_Animation, Sprite_AnimSpeed, Sprite_XSpeed, Sprite_YSpeed, Sprite_Var123D,
                              Sprite_Var145D, Sprite_Var1341, Sprite_Var11A1}) {
    declared.results.push_back(qel_test::field_cells(base, kCart));
  }
  qel_test::expect_declared_changes(h, p, declared);
}

TEST_F(MinecartClosing, ReturnTestParksTheCartOnceTheActivePlayersTimerRanOut) {
  struct Case {
    const char* what;
    uint16_t flags, timer;
    bool parks;
  };
  const Case cases[] = {
      {"timer out", 0x0001, 0, true}, {"timer running", 0x0001, 5, false}, {"no second character", 0x0000, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 2);
    players(m);
    m.set(Level_StatusFlags, c.flags);
    m.set_field(Sprite_Var11A1, kLead, c.timer);
    m.set_field(Sprite_Var1375, kCart, 0x0006);
    m.set_field(Sprite_XSpeed, kCart, 0x0180);
    const Machine before = m;
    const MachineOutcome o = run({kReturnTest, kCallKindJsr, kCart});
    EXPECT_EQ(o.x, kCart);
    if (!c.parks) {
      expect_writes(before, m, {});
      continue;
    }
    expect_writes(before, m,
                  {{Sprite_State + kCart, 1},
                   {Sprite_Var1375 + kCart, 0},
                   {Sprite_Animation + kCart, 0x8000},
                   {Sprite_XSpeed + kCart, 0},
                   {Sprite_Var11A1 + kCart, 0}});
  }
}

TEST_F(MinecartClosing, LeaveTestEndsTheRideOnlyWithASecondRider) {
  struct Case {
    const char* what;
    uint16_t first, first_state, second, last;
  };
  const Case cases[] = {
      {"no first rider", 0, 0x2F, kSecond, 0x17},
      {"still riding", kLead, 0x2E, kSecond, 0x17},
      {"left, alone", kLead, 0x2F, 0, 0x17},
      {"left, second aboard", kLead, 0x2F, kSecond, 0x17},
      {"left, second aboard, silent", kLead, 0x02, kSecond, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 3);
    aboard(m);
    m.set_field(Sprite_Var1375, kCart, c.first);
    m.set_field(Sprite_State, kLead, c.first_state);
    m.set_field(Sprite_Var13E9, kCart, c.second);
    m.set(kLastSound, c.last);
    const Machine before = m;
    const MachineOutcome o = run({kLeaveTest});
    EXPECT_EQ(o.x, kCart);
    if (c.first == 0 || c.first_state == 0x2E) {
      expect_writes(before, m, {});
    } else if (c.second == 0) {
      expect_writes(before, m, {{Sprite_Var1375 + kCart, 0}});
    } else {
      expect_writes(before, m,
                    {{Sprite_Var1375 + kCart, 0},
                     {Sprite_Var13E9 + kCart, 0},
                     {Sprite_SurfaceGap + kCart, kSecond},
                     {CamLimit_ZoneIndex, 0},
                     {kLastSound, 0},
                     {Sprite_Var0DED + kCart, static_cast<uint16_t>(c.last ? 0 : before.f(Sprite_Var0DED, kCart))},
                     {Sprite_State + kCart, 1},
                     {Sprite_Animation + kCart, 0x8000},
                     {Sprite_Var11A1 + kCart, 0}});
      EXPECT_EQ(m.log(), (c.last ? std::vector<Call>{{kTagSound, 0, kCart}} : std::vector<Call>{}));
    }
  }
}

TEST_F(MinecartClosing, RiderStateTestComparesWithTheRidingState) {
  for (const uint16_t state : {0x002D, 0x002E, 0x002F, 0x0000}) {
    SCOPED_TRACE(state);
    m = Machine{};
    m.set_field(Sprite_State, kSecond, state);
    const MachineOutcome o = run({kRiderState, kCallKindJsr, kCart, kSecond});
    EXPECT_EQ(o.flag_z, state == 0x2E);
    EXPECT_EQ(o.flag_c, state >= 0x2E);
  }
}

// The second rider sits at the table offsets of the shown tilt
// max(0, tilt - bias): the first set for type 2, the second for any other
// type; the first rider on the cart's position.
TEST_F(MinecartClosing, RidersArePlacedByTheShownTiltAndTheSecondRidersType) {
  struct Case {
    uint16_t tilt, bias, type;
  };
  const Case cases[] = {{8, 0, 2}, {16, 0, 2}, {3, 5, 2}, {0x8000, 0, 2}, {12, 2, 1}, {0, 0, 1}, {16, 0, 3}, {2, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << " bias " << c.bias << " type " << c.type);
    m = Machine{};
    cart(m, 3, 0x0400, 0x0010);
    aboard(m);
    m.set_field(Sprite_Type, kSecond, c.type);
    m.set_field(Sprite_Animation, kCart, c.tilt);
    m.set_field(Sprite_Var1341, kCart, c.bias);
    const int difference = static_cast<int16_t>(c.tilt - c.bias);
    const int shown = difference < 0 ? 0 : difference;
    const int i = shown + (c.type == 2 ? 0 : 0x11);
    const Machine before = m;
    run({kCarry});
    expect_writes(before, m,
                  {{Sprite_XPos + kLead, 0x0400},
                   {Sprite_YPos + kLead, 0x0010},
                   {Sprite_XPos + kSecond, static_cast<uint16_t>(0x0400 + second_x(i))},
                   {Sprite_YPos + kSecond, static_cast<uint16_t>(0x0010 + second_y(i))},
                   {0x004C, static_cast<uint16_t>(second_y(i))}});
  }
}

TEST_F(MinecartClosing, RiderCarrySkipsAnEmptyLink) {
  cart(m, 3, 0x0400, 0x0010);
  aboard(m, false);
  Machine before = m;
  run({kCarry});
  expect_writes(before, m, {{Sprite_XPos + kLead, 0x0400}, {Sprite_YPos + kLead, 0x0010}});
  m.set_field(Sprite_Var1375, kCart, 0);
  before = m;
  run({kCarry});
  expect_writes(before, m, {});
}

// Priority 2 in bits 13-12, every other bit kept; with an empty link entry
// 0 of the attribute words takes it.
TEST_F(MinecartClosing, DrawPriorityMarksTheCartAndBothLinks) {
  cart(m, 13);
  aboard(m, false);
  m.set_field(Sprite_OamAttr, kCart, 0x5123);
  m.set_field(Sprite_OamAttr, kLead, 0x3000);
  m.set(Sprite_OamAttr, 0x1FFF);
  const Machine before = m;
  const MachineOutcome o = run({kDrawPriority});
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, kCart);
  expect_writes(before, m, {{Sprite_OamAttr + kCart, 0x6123}, {Sprite_OamAttr + kLead, 0x2000}, {Sprite_OamAttr, 0x2FFF}});
}

// State 14: a coast step every frame (no vertical speed, the X speed
// applied, priority 2, tilt and picture, leave test, riders placed and
// posed), then the level exit in the frame the brightness's low nibble is 0.
TEST_F(MinecartClosing, StateFourteenCoastsUntilTheScreenIsDark) {
  cart(m, 14, 0x0200, 0x0050);
  aboard(m);
  m.set_field(Sprite_XSpeed, kCart, 0x0280);
  m.set_field(Sprite_YSpeed, kCart, 0xFC00);
  const std::vector<uint16_t> coast = {kTagVelocity, kTagTilt, kTagPicture, kTagPoses};
  for (const uint16_t brightness : {0x820F, 0x820E, 0x8201, 0x0010}) {
    SCOPED_TRACE(brightness);
    m.set(Screen_Brightness, brightness);
    const uint16_t x = f(Sprite_XPos);
    run({kState14, kCallKindJsl});
    std::vector<uint16_t> want = coast;
    if ((brightness & 0x000F) == 0) want.push_back(kTagExit);
    EXPECT_EQ(m.tags(), want);
    EXPECT_EQ(f(Sprite_State), 14);
    EXPECT_EQ(f(Sprite_YSpeed), 0);
    EXPECT_EQ(f(Sprite_YPos), 0x0050);
    EXPECT_EQ(f(Sprite_XPos), static_cast<uint16_t>(x + 2));
    EXPECT_EQ(f(Sprite_XPos, kLead), f(Sprite_XPos));
    EXPECT_EQ(f(Sprite_XPos, kSecond), static_cast<uint16_t>(f(Sprite_XPos) + second_x(8)));
    for (const uint16_t s : {kCart, kLead, kSecond}) EXPECT_EQ(f(Sprite_OamAttr, s) & 0x3000, 0x2000) << s;
  }
}

// State 15: not to be taken -> 17; waiting while nobody lands; a landing
// player boards, the cart jumps (Y speed made negative first) and ends in 16.
TEST_F(MinecartClosing, StateFifteenWaitsForARiderOrGivesUp) {
  struct Case {
    const char* what;
    uint16_t may_board, lands, yspeed, gap;
    uint16_t state;
  };
  const Case cases[] = {
      {"may not be taken", 0, kLead, 0xFE00, 0, 17},
      {"nobody lands", 1, 0, 0xFE00, 0, 15},
      {"lands, cart falling", 1, kLead, 0xFE00, 0, 16},
      {"lands, cart rising", 1, kLead, 0x0200, 0, 16},
      {"lands, cart still", 1, kLead, 0x0000, 0, 16},
      {"lands, cart in the air", 1, kLead, 0x0400, 5, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 15);
    players(m);
    m.set(kMayBoard, c.may_board);
    m.set(kBoardAnswer, c.lands);
    m.set_field(Sprite_YSpeed, kCart, c.yspeed);
    m.set_field(Sprite_SurfaceGap, kCart, c.gap);
    run({kState15, kCallKindJsl});
    EXPECT_EQ(f(Sprite_State), c.state);
    if (c.state == 17) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMayBoard}));
    } else if (c.state == 15) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMayBoard, kTagBoardTest}));
    } else {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagMayBoard, kTagBoardTest, kTagBoarding, kTagCartJump}));
      EXPECT_EQ(f(Sprite_YSpeed), 0x0900);
      EXPECT_EQ(f(Sprite_SurfaceGap), 0);
      EXPECT_EQ(f(Sprite_State, kLead), 0x002E);
    }
  }
}

// State 16: the steps in order; a landing only while falling and back on
// the track gives state 3 and class 8.
TEST_F(MinecartClosing, StateSixteenLandsOnlyWhileFalling) {
  struct Case {
    const char* what;
    uint16_t yspeed, gap;
    bool tested, lands;
  };
  const Case cases[] = {
      {"rising", 0x0300, 0, false, false},
      {"still", 0x0000, 0, false, false},
      {"falling in the air", 0xFD00, 6, true, false},
      {"falling onto the track", 0xFD00, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m = Machine{};
    cart(m, 16);
    aboard(m);
    m.set_field(Sprite_Var11A1, kCart, 0);
    m.set_field(Sprite_YSpeed, kCart, c.yspeed);
    m.set(kTrackGap, c.gap);
    run({kState16, kCallKindJsl});
    std::vector<uint16_t> want = {kTagTrack, kTagTilt, kTagPicture, kTagPoses, kTagKeepAlive};
    if (c.tested) want.push_back(kTagSparks);
    EXPECT_EQ(m.tags(), want);
    if (c.tested) {
      EXPECT_EQ(m.log().back().value, 0xFFFF);
    }
    EXPECT_EQ(f(Sprite_State), c.lands ? 3 : 16);
    EXPECT_EQ(f(Sprite_Var11A1), c.lands ? 8 : 0);
  }
}

// State 17: the gap from before the track step goes to the spark step; the
// state is never written.
TEST_F(MinecartClosing, StateSeventeenRunsOnWithoutAStateOfItsOwn) {
  for (const uint16_t before_gap : {0x0000, 0x0004}) {
    SCOPED_TRACE(before_gap);
    m = Machine{};
    cart(m, 17);
    m.set_field(Sprite_SurfaceGap, kCart, before_gap);
    m.set(kTrackGap, static_cast<uint16_t>(before_gap ? 0 : 9));
    run({kState17, kCallKindJsl});
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTrack, kTagTilt, kTagPicture, kTagSparks}));
    EXPECT_EQ(m.log().back().value, before_gap);
    EXPECT_EQ(f(Sprite_State), 17);
  }
}

// Done when: the ride helpers and states 14 to 17 run natively so that a
// ride ends with the level exit. A struck cart is boarded again (15),
// flies (16), lands (3); the ride's end then coasts in 14 while the fade
// runs and leaves the level. Every frame runs through the bodies and the
// interpreter (which must agree, the bodies running compiled code).
TEST_F(MinecartClosing, RideHelpersAndStatesFourteenToSeventeenRunNativelyToTheLevelExit) {
  cart(m, 15);
  players(m);
  m.set(kMayBoard, 1);
  m.set(kBoardAnswer, kLead);
  m.set(kTrackGap, 4);
  m.set_field(Sprite_YSpeed, kCart, 0xFE00);
  run({kState15, kCallKindJsl});
  ASSERT_EQ(f(Sprite_State), 16);
  EXPECT_EQ(f(Sprite_Var13E9), 0);
  int frames = 0;
  while (f(Sprite_State) == 16 && frames < 20) {
    m.set_field(Sprite_YSpeed, kCart, static_cast<uint16_t>(f(Sprite_YSpeed) - 0x0300));
    if (f(Sprite_YSpeed) & 0x8000) m.set(kTrackGap, 0);
    run({kState16, kCallKindJsl});
    ++frames;
    EXPECT_EQ(f(Sprite_Var13E9), kSecond) << "the partner comes aboard in the first airborne frame";
    EXPECT_EQ(f(Sprite_State, kSecond), 0x000C);
    EXPECT_EQ(f(Sprite_XPos, kLead), f(Sprite_XPos));
  }
  EXPECT_EQ(frames, 4);
  ASSERT_EQ(f(Sprite_State), 3);
  EXPECT_EQ(f(Sprite_Var11A1), 8);
  m.set_field(Sprite_State, kCart, 14);
  m.set_field(Sprite_XSpeed, kCart, 0x0200);
  uint16_t brightness = 0x820F;
  for (frames = 0; frames < 20; ++frames) {
    m.set(Screen_Brightness, brightness);
    run({kState14, kCallKindJsl});
    if (!m.tags().empty() && m.tags().back() == kTagExit) break;
    brightness = static_cast<uint16_t>(brightness - 1);
  }
  EXPECT_EQ(frames, 15);
  EXPECT_EQ(m(Screen_Brightness) & 0x000F, 0);
}

// Deadline cuts through the closing states: every cut ends as the uncut
// run, and the bodies yield at the known entries of their callees.
TEST_F(MinecartClosing, DeadlineCutsEndAsTheWholeRun) {
  cart(m, 14);
  aboard(m);
  m.set(Screen_Brightness, 0x8200);
  const std::vector<uint32_t> y14 = cut_entry(h, m, {kState14, kCallKindJsl});
  EXPECT_TRUE(has(y14, kCoast));
  EXPECT_TRUE(has(y14, kDrawPriority));
  EXPECT_TRUE(has(y14, kLeaveTest));

  m = Machine{};
  cart(m, 16);
  aboard(m);
  m.set_field(Sprite_YSpeed, kCart, 0xFD00);
  const std::vector<uint32_t> y16 = cut_entry(h, m, {kState16, kCallKindJsl});
  EXPECT_TRUE(has(y16, kPartner));
  EXPECT_TRUE(has(y16, kCarry));

  m = Machine{};
  cart(m, 17);
  m.set(CamLimit_ZoneIndex, kCart);
  m.set(kLastSound, 0x17);
  m.set(kTrackGap, 2);
  EXPECT_TRUE(has(cut_entry(h, m, {kState17, kCallKindJsl}), kRollingSound));

  m = Machine{};
  cart(m, 3);
  aboard(m);
  m.set_field(Sprite_State, kLead, 0x2F);
  const std::vector<uint32_t> yl = cut_entry(h, m, {kLeaveTest});
  EXPECT_TRUE(has(yl, kRiderState));
  EXPECT_TRUE(has(yl, kReset));
}


const qel_test::RoutineRow kOtherFamilyRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_velocity_b6.routine_rows.inc"
};

// The closing states with the callees of other families that have bodies
// now: the track step on the real terrain step (the physics tests' level
// and probe stand-in), the countdown keep-alive check with its wide camera
// window, the bank-$B6 velocity and the sound-effect start, whose command
// handshake stays a stub (it waits on the sound processor) and logs the
// command word (channel x 256 OR the effect). The keep-alive's own callees
// (off-screen despawn, releases) stay stubs: the cart stays in the count.
// The tilt, picture, poses, spark step and boarding step keep the
// fixture's stubs; they run for real in the whole-ride test.
class MinecartClosingOnTheRealCallees : public MinecartFixture {
 protected:
  static constexpr uint16_t kTagCommand = qel_test::kTagSoundCommand;
  terrain_collision_test::Level level = terrain_collision_test::flat(0x0060, 0x0081);

  void SetUp() override {
    MinecartFixture::SetUp();
    build(kRealAll);
    place_real_terrain_step(h);
    place_terrain_level(h, level);
    qel_test::place_listings(h, {&qel_listing::actors_keep_alive, &qel_listing::actors_velocity_b6},
                             kOtherFamilyRows);
    const std::vector<qel_test::Logged> logs = {qel_test::kLogA, qel_test::log_dp(0x82)};
    std::vector<qel_test::Stub> stubs;
    for (const uint32_t at : {0xBDF502u, 0xBDF6A9u, 0xBDF44Bu, 0xBDF476u})
      stubs.push_back(qel_test::Stub{.at = at, .logs = logs, .spoils = qel_test::kSpoilAll});
    qel_test::place_stubs(h, stubs);
    qel_test::place_real_sound_starts(h, {qel_test::kLogX, qel_test::log_dp(0x82)});
  }
  // A ridden cart at (x, y) in the camera window at Camera_X (inside for
  // $0100, outside for $0200), its countdown at $10 of a reload of $3C.
  void ridden(uint16_t state, uint16_t y, uint16_t camera_x) {
    m = Machine{};
    cart(m, state, 0x0140, y);
    aboard(m);
    terrain_start_words(m);
    m.set_field(Sprite_ContactFlags, kCart, 0x0001);
    m.set_field(Sprite_Var14F9, kCart, 0x0010);
    m.set(Camera_X, camera_x);
    m.set(Camera_Y, 0x0100);
    m.set(Level_YBase, 0x0200);
  }
};

// State 16 falling onto the track and still in the air, inside and outside
// the keep-alive window: the real collision lands the cart within 4 pixels
// (Y on the floor, the gap 0) and the landing gives state 3 and class 8;
// the countdown is reloaded inside and counts down outside, and either way
// the state test after the check reads the cart through the X it leaves.
TEST_F(MinecartClosingOnTheRealCallees, StateSixteenLandsThroughTheRealTerrainAndKeepAlive) {
  struct Case {
    const char* what;
    uint16_t y, camera_x;
    bool lands;
    uint16_t count;
  };
  const Case cases[] = {
      {"2 above the track, inside", 0x0062, 0x0100, true, 0x003C},
      {"2 above the track, outside", 0x0062, 0x0200, true, 0x000F},
      {"48 above the track, inside", 0x0090, 0x0100, false, 0x003C},
      {"48 above the track, outside", 0x0090, 0x0200, false, 0x000F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ridden(16, c.y, c.camera_x);
    m.set_field(Sprite_Var11A1, kCart, 0);
    m.set_field(Sprite_YSpeed, kCart, 0xFD00);
    m.set_field(Sprite_SurfaceGap, kCart, static_cast<uint16_t>(0x0060 - c.y));
    run({kState16, kCallKindJsl});
    EXPECT_EQ(f(Sprite_YPos) == 0x0060, c.lands);
    EXPECT_EQ(f(Sprite_SurfaceGap) == 0, c.lands);
    EXPECT_EQ(f(Sprite_Var14F9), c.count);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTilt, kTagPicture, kTagPoses, kTagSparks}));
    EXPECT_EQ(m.log().back(), (Call{kTagSparks, 0xFFFF, kCart}));
    EXPECT_EQ(f(Sprite_State), c.lands ? 3 : 16);
    EXPECT_EQ(f(Sprite_Var11A1), c.lands ? 8 : 0);
    EXPECT_EQ(f(Sprite_XPos, kLead), f(Sprite_XPos));
  }
}

// State 17 on the track sends the rolling sound through the real start:
// effect $17 on channel 4 (6 for level type 5), kept as the last sound and
// in $0DED; the gap from before the track step goes to the spark step.
// State 14 coasts through the real velocity: 16.16, so $0280 moves the cart
// 2.5 pixels a frame, and the riders are placed at its new position.
TEST_F(MinecartClosingOnTheRealCallees, RollingSoundAndCoastThroughTheRealStartAndVelocity) {
  for (const uint16_t level_type : {0, 5}) {
    SCOPED_TRACE(level_type);
    ridden(17, 0x0060, 0x0100);
    m.set(Level_Type, level_type);
    m.set(CamLimit_ZoneIndex, kCart);
    m.set_field(Sprite_YSpeed, kCart, 0xFE00);
    m.set_field(Sprite_TargetXSpeed, kCart, 0x0100);
    run({kState17, kCallKindJsl});
    const uint16_t command = static_cast<uint16_t>(qel_test::sound_channel(0xBFFAF6, level_type) << 8 | 0x17);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagCommand, kTagTilt, kTagPicture, kTagSparks}));
    EXPECT_EQ(m.log().front(), (Call{kTagCommand, command, kCart}));
    EXPECT_EQ(m.log().back(), (Call{kTagSparks, 0, kCart}));
    EXPECT_EQ(m(kLastSound), 0x0017);
    EXPECT_EQ(f(Sprite_Var0DED), 0x0017);
    EXPECT_EQ(f(Sprite_SurfaceGap), 0);
    EXPECT_EQ(f(Sprite_State), 17);
  }
  ridden(14, 0x0050, 0x0100);
  m.set_field(Sprite_XSpeed, kCart, 0x0280);
  m.set_field(Sprite_YSpeed, kCart, 0xFC00);
  m.set(Screen_Brightness, 0x820F);
  for (int frame = 1; frame <= 2; ++frame) {
    SCOPED_TRACE(frame);
    run({kState14, kCallKindJsl});
    EXPECT_EQ(f(Sprite_XPos), 0x0140 + (5 * frame) / 2);
    EXPECT_EQ(f(Sprite_XSub), frame == 1 ? 0x8000 : 0x0000);
    EXPECT_EQ(f(Sprite_YPos), 0x0050);
    EXPECT_EQ(f(Sprite_YSpeed), 0);
    EXPECT_EQ(f(Sprite_XPos, kLead), f(Sprite_XPos));
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagTilt, kTagPicture, kTagPoses}));
  }
}

}  // namespace
}  // namespace minecart_track
