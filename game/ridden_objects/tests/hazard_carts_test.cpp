// The minecart's hazard carts and the start of the ride's end: the
// standing cart with a rider actor, the empty cart, the rolling cart with
// its retried set-up and its rider's faster-running countdown, the ridden
// cart settling on the track and coasting to the fade-out. Every frame runs
// through the bodies and the interpreter on the same machine, which must
// agree; the real spark step, rider spawn and collision run inside the
// states, and the effects and call order are checked against values worked
// out here from the stated steps.
#include "game/ridden_objects/tests/hazard_carts_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace hazard_carts_test;

constexpr uint16_t kCart = 0x10, kRider = 0x14, kStruckCart = 0x18;

class HazardCartTest : public Rig {
 protected:
  void cart(uint16_t state) {
    fresh_cart(m, kCart);
    m.set_field(wram::Sprite_State, kCart, state);
    m.set_field(wram::Sprite_TargetXSpeed, kCart, 0x0100);
    m.set_field(wram::Sprite_OamAttr, kRider, 0x3000);
    m.set_field(0x1105, kRider, 0x1234);
    m.set(0x1E0F, 0x0022);  // the ridden cart's word
  }
  MachineOutcome frame(uint32_t handler) { return state_frame(handler, kCart); }
  uint16_t state() const { return m.field(wram::Sprite_State, kCart); }
};

// Done when: standing, empty and rolling hazard carts run natively.
TEST_F(HazardCartTest, StandingHazardCartSpawnsItsRiderActorAndKeepsItAliveWithItsOwnCountdown) {
  cart(6);
  m.set(kFreeLow, kRider);
  frame(kState6);
  EXPECT_EQ(state(), 7);
  const std::vector<uint16_t> setup = {kTagReset, kTagTerrain, kTagTilt, kTagPicture, kTagSpawnLow, kTagPoses,
                                       kTagPlace};
  EXPECT_EQ(m.tags(), setup);
  EXPECT_EQ(m.log()[0].a, 7);
  EXPECT_EQ(m.calls(kTagSpawnLow)[0].y, 0xC623);
  // Linked both ways; the rolling speed doubled; the rider faces right and
  // carries the cart's slot offset / 4 in its attribute word.
  EXPECT_EQ(m.field(0x1375, kCart), kRider);
  EXPECT_EQ(m.field(0x1375, kRider), kCart);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kCart), 0x0200);
  EXPECT_EQ(m.field(wram::Sprite_OamAttr, kRider), 0x3000 | (kCart >> 2));
  EXPECT_EQ(m.field(0x1105, kRider), 0);
  // State 7: the rider actor gets the cart's countdown every frame; the
  // cart does not move.
  for (const uint16_t countdown : {0x003C, 0x0011, 0xFFFF}) {
    m.set_field(0x14F9, kCart, countdown);
    frame(kState7);
    EXPECT_EQ(state(), 7);
    EXPECT_EQ(m.field(0x14F9, kRider), countdown);
    const std::vector<uint16_t> standing = {kTagHitbox, kTagScan, kTagKeepAlive, kTagPoses};
    EXPECT_EQ(m.tags(), standing);
    EXPECT_EQ(m.calls(kTagScan)[0].a, 0x0008);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kCart), 0x0400);
  }
  // From the pattern (nothing overlapping, inside the window): the rider
  // actor's countdown alone changes, besides the scan's "dp $88 = 0" for
  // none found.
  for (const uint16_t countdown : {0x003C, 0xFFFF}) {
    fresh_cart(m, kCart, true);
    m.set_field(wram::Sprite_State, kCart, 7);
    m.set_field(0x1375, kCart, kRider);
    m.set_field(0x14F9, kCart, countdown);
    m.set(kOutside, 0);
    m.set(0x7F7FEA, 0);  // the scan finds nothing
    qel_test::expect_declared_changes(h, frame(kState7),
                                      {.results = {qel_test::field_cells(0x14F9, kRider), qel_test::dp_cells(0x88)}});
    EXPECT_EQ(m.field(0x14F9, kRider), countdown);
    EXPECT_EQ(state(), 7);
  }
}

// The rider link of state 7: with bit 15 set the collision and keep-alive
// steps still run, then state 0 and nothing else; 0 (the spawn had failed)
// copies the countdown into entry 0, which no actor uses.
TEST_F(HazardCartTest, StandingCartThatLostItsRiderBecomesRidable) {
  struct Case {
    uint16_t link;
    bool lost;
  };
  for (const Case& k : {Case{0x0000, false}, Case{kRider, false}, Case{0x8000, true}, Case{0xFFFF, true}}) {
    SCOPED_TRACE(k.link);
    cart(7);
    m.set_field(0x1375, kCart, k.link);
    m.set_field(0x14F9, kCart, 0x0021);
    m.set_field(0x14F9, kRider, 0x0005);
    frame(kState7);
    EXPECT_EQ(state(), k.lost ? 0 : 7);
    std::vector<uint16_t> tags = {kTagHitbox, kTagScan, kTagKeepAlive};
    if (!k.lost) tags.push_back(kTagPoses);
    EXPECT_EQ(m.tags(), tags);
    EXPECT_EQ(m.field(0x14F9, kRider), k.link == kRider ? 0x0021 : 0x0005);
    EXPECT_EQ(m(0x14F9), k.link == 0 ? 0x0021 : 0);
  }
}

TEST_F(HazardCartTest, EmptyHazardCartShowsItsPictureAndOnlyStrikesAndAges) {
  cart(8);
  m.set_field(wram::Sprite_Pose, kCart, 0x1C84);
  frame(kState8);
  EXPECT_EQ(state(), 9);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kCart), 0x1D40);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagReset, kTagTerrain}));
  EXPECT_EQ(m.log()[0].a, 9);
  EXPECT_EQ(m.field(0x11A1, kCart), 0);  // hazard carts are found by no scan
  for (int n = 0; n < 3; ++n) {
    frame(kState9);
    EXPECT_EQ(state(), 9);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagScan, kTagKeepAlive}));
    EXPECT_EQ(m.field(wram::Sprite_Pose, kCart), 0x1D40);
  }
}

// Without a free slot the rolling cart stays in state 10 (11 written, then
// decremented) and repeats the whole set-up, both sounds included; once a
// slot is free it is state 11 with its rider out of every scan and both
// countdown words 8.
TEST_F(HazardCartTest, RollingCartRetriesItsSetUpUntilItsRiderSpawns) {
  cart(10);
  m.set_field(0x11A1, kRider, 0x0041);
  const std::vector<uint16_t> setup = {kTagReset,   kTagSfxAlt,    kTagSfx,      kTagTerrain, kTagTilt,
                                       kTagPicture, kTagKeepAlive, kTagSpawnLow};
  for (int n = 0; n < 2; ++n) {
    frame(kState10);
    EXPECT_EQ(state(), 10);
    EXPECT_EQ(m.tags(), setup);
    EXPECT_EQ(m.log()[0].a, 0x000B);
    EXPECT_EQ(m.calls(kTagSfxAlt)[0].a, 0x0023);
    EXPECT_EQ(m.calls(kTagSfx)[0].a, 0x0023);
    EXPECT_EQ(m(0x1E0F), 0xFF22);  // only the high byte is written
    EXPECT_EQ(m.field(0x14C5, kCart), 0x003C);
  }
  m.set(kFreeLow, kRider);
  frame(kState10);
  EXPECT_EQ(state(), 11);
  EXPECT_EQ(m.field(0x1375, kCart), kRider);
  EXPECT_EQ(m.field(0x11A1, kRider), 0);
  EXPECT_EQ(m.field(0x14C5, kCart), 8);
  EXPECT_EQ(m.field(0x14F9, kCart), 8);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kCart), 0x0200);
}

// State 11: the rider's countdown is 2 x the cart's less the reload; in the
// frame in which the keep-alive check frees the cart the ridden cart's
// sounds are let go, and the countdown, spark and collision steps still
// run. The spark step is handed the gap from before the track step.
TEST_F(HazardCartTest, RollingCartsRiderCountdownRunsOutFirstAndTheFreedFrameLetsTheSoundsGo) {
  struct Case {
    uint16_t countdown, reload, rider;
    bool freed;
  };
  for (const Case& k : {Case{8, 8, 8, false}, Case{5, 8, 2, false}, Case{0, 8, 0xFFF8, false}, Case{3, 8, 0xFFFE, true}}) {
    SCOPED_TRACE(k.countdown);
    cart(11);
    m.set(0x1E0F, 0xFF22);
    m.set_field(0x1375, kCart, kRider);
    m.set_field(0x14F9, kCart, k.countdown);
    m.set_field(0x14C5, kCart, k.reload);
    m.set(kOutside, k.freed ? 1 : 0);
    frame(kState11);
    EXPECT_EQ(m.field(0x14F9, kRider), k.rider);
    EXPECT_EQ(m(0x1E0F), k.freed ? 0x0022 : 0xFF22);
    EXPECT_EQ(m.field(wram::Sprite_Type, kCart), k.freed ? 0 : 0x51);
    EXPECT_EQ(state(), 11);
    // Gap 0 before and after: rolling on, no random word above $F800, no
    // spark; then the collision scan.
    const std::vector<uint16_t> tags = {kTagTrack,     kTagTilt,   kTagPicture, kTagPoses, kTagPlace,
                                        kTagKeepAlive, kTagRandom, kTagHitbox,  kTagScan};
    EXPECT_EQ(m.tags(), tags);
  }
  // In the air before the track step, on the track after it: the landing
  // spark, without the landing sound while the ridden cart's word is
  // negative.
  cart(11);
  m.set(0x1E0F, 0xFF22);
  m.set_field(0x1375, kCart, kRider);
  m.set_field(wram::Sprite_SurfaceGap, kCart, 0xFFF4);
  m.set(kFreeHigh, 0x24);
  frame(kState11);
  EXPECT_TRUE(m.calls(kTagSfxAlt2).empty());
  ASSERT_EQ(m.calls(kTagSpawnHigh).size(), 1u);
  EXPECT_EQ(m.calls(kTagSpawnHigh)[0].y, 0xC60F);
  EXPECT_EQ(m.field(0x1375, 0x24), kCart);
}

// Done when: the start of the ride's end runs natively.
TEST_F(HazardCartTest, RideEndWaitsForTheTrackThenCoastsToTheFadeOut) {
  cart(12);
  m.set(kTrackGap, 0x0003);
  frame(kState12);
  EXPECT_EQ(state(), 12);
  const std::vector<uint16_t> on_track = {kTagTrack, kTagTilt, kTagPicture, kTagLeave, kTagPlace, kTagPoses};
  EXPECT_EQ(m.tags(), on_track);
  m.set(kTrackGap, 0);
  frame(kState12);
  EXPECT_EQ(state(), 13);
  // Coasting: the difference to the camera's left edge, bit 15 of d - $F0.
  struct Case {
    uint16_t d;
    bool fades;
  };
  const Case cases[] = {{0x00EF, false}, {0x00F0, true},  {0x0100, true},  {0xFFF0, false},
                        {0x80EF, true},  {0x80F0, false}, {0x0000, false}, {0x7FFF, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    cart(13);
    m.set(wram::Camera_X, 0x0300);
    m.set_field(wram::Sprite_XPos, kCart, static_cast<uint16_t>(0x0300 + k.d));
    m.set(wram::Screen_Brightness, 0x000F);
    frame(kState13);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagCoast}));
    EXPECT_EQ(state(), k.fades ? 14 : 13);
    EXPECT_EQ(m(wram::Screen_Brightness), k.fades ? 0x820F : 0x000F);
  }
}

// Frame deadlines anywhere in the states' frames end as the uncut frames.
TEST_F(HazardCartTest, StateFramesEndTheSameWhenCutAnywhere) {
  cart(10);
  m.set(kFreeLow, kRider);
  cut(kState10, kCart, {.x = 20, .y = kCart});
  cart(11);
  m.set_field(0x1375, kCart, kRider);
  m.set_field(wram::Sprite_SurfaceGap, kCart, 0xFFF4);
  m.set(kFreeHigh, 0x24);
  m.set(kScanHit, kStruckCart);
  m.set_field(0x11A1, kStruckCart, 0x0008);
  const std::vector<uint32_t> yields = cut(kState11, kCart, {.x = 22, .y = kCart});
  EXPECT_FALSE(yields.empty());
}

}  // namespace
