// The minecart's sparks and remaining helpers: the landing step's sounds,
// chance and first spark, the second spark's delay, the spark's placement
// from the cart's direction and shown tilt, the spark actor's life, the
// hazard cart's rider spawn, the collision that strikes the ridden cart and
// its reaction, and the boarding-state test. Every call runs through the
// bodies and the interpreter on the same machine, which must agree; the
// effects are checked against values worked out here from the stated steps.
#include "game/ridden_objects/tests/hazard_carts_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace hazard_carts_test;

constexpr uint16_t kCart = 0x10, kSpark = 0x24, kRider = 0x14, kPlayer = 0x02;

class MinecartSparksTest : public Rig {
 protected:
  void cart(bool patterned = false) {
    fresh_cart(m, kCart, patterned);
    m.set_field(wram::Sprite_XSpeed, kCart, 0x0180);
    m.set_field(0x14C5, kCart, 0x003C);
    m.set_field(0x14F9, kCart, 0x003C);
    m.set_field(wram::Sprite_OamAttr, kSpark, 0xF123);
    m.set(kFreeHigh, kSpark);
  }
  MachineOutcome helper(uint32_t routine, uint16_t a = 0x5A5A) {
    return call(routine, kCart, {.a = a, .x = 0x7777, .y = 0x6666, .call_kind = kCallKindJsr});
  }
  // Where the placement puts a spark with the offset index i.
  void expect_placed(uint16_t spark, int i) const {
    const uint16_t cx = m.field(wram::Sprite_XPos, kCart), cy = m.field(wram::Sprite_YPos, kCart);
    EXPECT_EQ(m.field(wram::Sprite_XPos, spark), static_cast<uint16_t>(cx + spark_dx(i) - 4));
    EXPECT_EQ(m.field(wram::Sprite_YPos, spark), static_cast<uint16_t>(cy + spark_dy(i) + 6));
    EXPECT_EQ(m.field(0x0FC1, spark), cx);
    EXPECT_EQ(m.field(0x0FF5, spark), cy);
  }
};

// Done when: landing sparks and sounds run natively. A landing always
// throws the first spark (carry clear) with sound 2 unless the ridden
// cart's word is negative; rolling on throws one with sound $59 only for a
// random word of $F800 or more; in the air nothing happens, not even a
// random word.
TEST_F(MinecartSparksTest, LandingStepThrowsTheFirstSparkWithItsSound) {
  struct Case {
    uint16_t a, gap, ridden, random, bias;
    bool spark;
    std::vector<uint16_t> sounds;  // tags, each with its effect number below
    uint16_t sound;
  };
  const Case cases[] = {
      {0xFFFF, 0x0000, 0x0010, 0x0000, 0, true, {kTagSfxAlt2}, 0x0002},
      {0x0001, 0x0000, 0x0000, 0x0000, 2, true, {kTagSfxAlt2}, 0x0002},
      {0xFFD0, 0x0000, 0xFF10, 0xFFFF, 0, true, {}, 0},
      {0x8000, 0x0000, 0x8000, 0x0000, 2, true, {}, 0},
      {0x0000, 0x0000, 0x0010, 0xF800, 0, true, {kTagSfx}, 0x0059},
      {0x0000, 0x0000, 0xFF10, 0xFFFF, 2, true, {kTagSfx}, 0x0059},
      {0x0000, 0x0000, 0x0010, 0xF7FF, 0, false, {}, 0},
      {0x0000, 0x0000, 0x0010, 0x0000, 0, false, {}, 0},
      {0x0000, 0x0001, 0x0010, 0xFFFF, 0, false, {}, 0},
      {0xFFFF, 0xFFF0, 0x0010, 0xFFFF, 0, false, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "A " << k.a << " gap " << k.gap << " random " << k.random);
    cart();
    m.set_field(wram::Sprite_SurfaceGap, kCart, k.gap);
    m.set(0x1E0F, k.ridden);
    m.set(kRandom, k.random);
    m.set_field(0x1341, kCart, k.bias);
    const MachineOutcome o = helper(kLanding, k.a);
    EXPECT_EQ(o.flag_c, k.spark ? 0 : 1);
    EXPECT_EQ(o.x, kCart);
    std::vector<uint16_t> tags;
    if (k.gap == 0 && k.a == 0) tags.push_back(kTagRandom);
    for (const uint16_t t : k.sounds) tags.push_back(t);
    if (k.spark) tags.push_back(kTagSpawnHigh);
    EXPECT_EQ(m.tags(), tags);
    if (!k.sounds.empty()) {
      EXPECT_EQ(m.calls(k.sounds[0])[0].a, k.sound);
    }
    if (k.spark) {
      EXPECT_EQ(m.calls(kTagSpawnHigh)[0].y, 0xC60F);
      EXPECT_EQ(m.field(0x1375, kSpark), kCart);
      EXPECT_EQ(m.field(0x13E9, kSpark), 0);
      expect_placed(kSpark, 8 - k.bias);
      EXPECT_EQ(m.field(0x145D, kCart), k.bias != 0 ? 15 : 5);
    } else {
      EXPECT_EQ(m.field(0x145D, kCart), 0);
    }
    // From the pattern (the cart's countdown 0): nothing but the spark's
    // link, offset base and placement, the spawn's new slot and type, and
    // the cart's countdown.
    cart(true);
    m.set_field(0x145D, kCart, 0);
    m.set_field(wram::Sprite_SurfaceGap, kCart, k.gap);
    m.set(0x1E0F, k.ridden);
    m.set(kRandom, k.random);
    m.set_field(0x1341, kCart, k.bias);
    const MachineOutcome p = helper(kLanding, k.a);
    EXPECT_EQ(p.flag_c, k.spark ? 0 : 1);
    qel_test::DeclaredChanges declared;
    if (k.spark) {
      for (const uint16_t f : {uint16_t{0x1375}, uint16_t{0x13E9}, wram::Sprite_OamAttr, uint16_t{0x0FC1}, wram::Sprite_XPos,
                               uint16_t{0x0FF5}, wram::Sprite_YPos, wram::Sprite_Type}) {
        declared.results.push_back(qel_test::field_cells(f, kSpark));
      }
      declared.results.push_back(qel_test::dp_cells(0x86));  // "Sprite_NewSlot"
      declared.results.push_back(qel_test::field_cells(0x145D, kCart));
    }
    qel_test::expect_declared_changes(h, p, declared);
  }
}

// After a jump (tilt bias 2) the second spark comes 15 countdown frames
// after the landing, else 5; frames in which the keep-alive countdown
// differs from its reload do not count. The second spark reads the other
// half of the tables and clears the bias.
TEST_F(MinecartSparksTest, SecondSparkFollowsFifteenFramesAfterAJumpElseFive) {
  for (const uint16_t bias : {0, 2}) {
    SCOPED_TRACE(bias);
    cart();
    m.set_field(0x1341, kCart, bias);
    helper(kLanding, 0xFFFF);
    m.clear_log();
    m.set(kFreeHigh, 0x26);
    int frames = 0;
    for (int n = 0; m.calls(kTagSpawnHigh).empty() && n < 60; ++n) {
      // Every third frame the cart is outside the window.
      const bool outside = n % 3 == 1;
      m.set_field(0x14F9, kCart, outside ? 0x003B : 0x003C);
      helper(kSecondSpark);
      if (!outside) ++frames;
    }
    EXPECT_EQ(frames, bias != 0 ? 15 : 5);
    ASSERT_EQ(m.calls(kTagSpawnHigh).size(), 1u);
    EXPECT_EQ(m.calls(kTagSpawnHigh)[0].y, 0xC619);
    EXPECT_EQ(m.field(0x13E9, 0x26), 0x0011);
    EXPECT_EQ(m.field(0x1341, kCart), 0);
    // Shown tilt 8 travelling right: the second half, entry 17 + 8.
    expect_placed(0x26, 25);
    // Nothing more is pending.
    m.clear_log();
    helper(kSecondSpark);
    EXPECT_TRUE(m.tags().empty());
  }
}

// Travelling left flips the spark and swaps the table halves between the
// sparks; the shown tilt is the tilt less the bias, 0 when negative.
TEST_F(MinecartSparksTest, PlacementFollowsTheCartsDirectionAndShownTilt) {
  struct Case {
    uint16_t xspeed, base, tilt, bias;
    int index;
  };
  const Case cases[] = {
      {0x0180, 0x0000, 8, 0, 8},    {0xFE80, 0x0000, 8, 0, 25},  {0xFFFF, 0x0011, 3, 2, 1},
      {0x0000, 0x0011, 16, 0, 33},  {0x0180, 0x0000, 1, 2, 0},   {0x8000, 0x0000, 0, 0, 17},
      {0x7FFF, 0x0011, 16, 16, 17}, {0xFE80, 0x0011, 16, 0, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "speed " << k.xspeed << " base " << k.base << " tilt " << k.tilt);
    cart();
    m.set_field(wram::Sprite_XSpeed, kCart, k.xspeed);
    m.set_field(wram::Sprite_Animation, kCart, k.tilt);
    m.set_field(0x1341, kCart, k.bias);
    m.set_field(0x13E9, kSpark, k.base);
    const MachineOutcome o = call(kPlacement, kCart, {.x = kCart, .y = kSpark, .call_kind = kCallKindJsr});
    EXPECT_EQ(o.x, kCart);
    EXPECT_EQ(o.y, kSpark);
    const bool left = (k.xspeed & 0x8000) != 0;
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kSpark), 0x3123 | (left ? 0x4000 : 0));
    expect_placed(kSpark, k.index);
    EXPECT_EQ(m.field(0x13E9, kSpark), k.base);
  }
}

// Done when: the spark actor runs natively. It is freed in the first frame
// in which its cart is off the track, else placed, animated and checked
// against the window.
TEST_F(MinecartSparksTest, SparkStaysUnderItsCartUntilTheCartLeavesTheTrack) {
  cart();
  m.set_field(wram::Sprite_Type, kSpark, 0x0052);
  m.set_field(0x1375, kSpark, kCart);
  m.set_field(0x13E9, kSpark, 0x0011);
  for (const uint16_t gap : {0x0000, 0x0000, 0xFFFE}) {
    m.set_field(wram::Sprite_SurfaceGap, kCart, gap);
    m.set_field(wram::Sprite_XPos, kCart, static_cast<uint16_t>(m.field(wram::Sprite_XPos, kCart) + 3));
    call(kSparkBody, kSpark, {.x = 0x52 * 4, .y = 0x1111});
    if (gap == 0) {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagAnim, kTagWindow}));
      EXPECT_EQ(m.field(wram::Sprite_Type, kSpark), 0x0052);
      expect_placed(kSpark, 0x11 + 8);
    } else {
      EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagFree}));
      EXPECT_EQ(m.field(wram::Sprite_Type, kSpark), 0);
    }
  }
  // Outside the window the keep-alive check frees it.
  m.set_field(wram::Sprite_Type, kSpark, 0x0052);
  m.set_field(wram::Sprite_SurfaceGap, kCart, 0);
  m.set(kOutside, 1);
  call(kSparkBody, kSpark, {.x = 0x52 * 4});
  EXPECT_EQ(m.field(wram::Sprite_Type, kSpark), 0);
}

// Done when: the hazard carts' riders run natively. A cart rolling at
// -$0180 goes on at -$0300 and its rider faces left; the low bits of the
// rider's attribute word get the cart's slot offset / 4.
TEST_F(MinecartSparksTest, HazardCartRiderFacesTheCartsWayAndDoublesItsSpeed) {
  struct Case {
    uint16_t slot, speed, doubled, attr;
  };
  const Case cases[] = {{0x08, 0xFE80, 0xFD00, 0x7002},
                        {0x10, 0x0180, 0x0300, 0x3004},
                        {0x30, 0x8000, 0x0000, 0x700C},
                        {0x1C, 0x4000, 0x8000, 0x3007}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.slot);
    m = Machine{};
    m.set_field(wram::Sprite_TargetXSpeed, k.slot, k.speed);
    m.set_field(wram::Sprite_OamAttr, kRider, 0x7000);
    m.set_field(0x1105, kRider, 0x1234);
    m.set(kFreeLow, kRider);
    const MachineOutcome o = call(kRiderSpawn, k.slot, {.call_kind = kCallKindJsr});
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(m.field(0x1375, k.slot), kRider);
    EXPECT_EQ(m.field(0x1375, kRider), k.slot);
    EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, k.slot), k.doubled);
    EXPECT_EQ(m.field(wram::Sprite_OamAttr, kRider), (0x7000 & 0xBFFF) | k.attr);
    EXPECT_EQ(m(0x004C), k.attr & 0x400F);
    EXPECT_EQ(m.field(0x1105, kRider), 0);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagSpawnLow, kTagPoses, kTagPlace}));
  }
  // No free slot: carry set and nothing else done.
  m = Machine{};
  m.set_field(wram::Sprite_TargetXSpeed, kCart, 0xFE80);
  const MachineOutcome o = call(kRiderSpawn, kCart, {.call_kind = kCallKindJsr});
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kCart), 0xFE80);
  EXPECT_EQ(m.field(0x1375, kCart), 0);
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagSpawnLow}));
}

// Done when: cart-against-cart collisions run natively. A hazard cart
// strikes only an actor whose class has bit 3: event 8, class cleared, the
// crash effect and sound $11, carry set; the struck cart's reaction hurts
// its rider and goes to state 15.
TEST_F(MinecartSparksTest, HazardCartStrikesTheRiddenCartWhichHurtsItsRider) {
  constexpr uint16_t kRidden = 0x18;
  struct Case {
    uint16_t found, cls;
    bool struck;
  };
  for (const Case& k : {Case{kRidden, 0x0008, true}, Case{kRidden, 0x0040, false}, Case{0, 0x0008, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.found << " class " << k.cls);
    cart();
    m.set(kScanHit, k.found);
    m.set_field(0x11A1, kRidden, k.cls);
    m.set(kFreeHigh, 0x2A);
    const MachineOutcome o = helper(kCollision);
    EXPECT_EQ(o.flag_c, k.struck ? 1 : 0);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kRidden), k.struck ? 8 : 0);
    EXPECT_EQ(m.field(0x11A1, kRidden), k.struck ? 0 : k.cls);
    std::vector<uint16_t> tags = {kTagHitbox, kTagScan};
    if (k.struck) tags.insert(tags.end(), {kTagSpawnHigh, kTagSfxAlt});
    EXPECT_EQ(m.tags(), tags);
    EXPECT_EQ(m.calls(kTagScan)[0].a, 0x0008);
    if (k.struck) {
      EXPECT_EQ(m.calls(kTagSpawnHigh)[0].y, 0x884B);
      EXPECT_EQ(m.calls(kTagSfxAlt)[0].a, 0x0011);
    }
  }
  // The struck cart: event consumed, rider (or entry 0 without one) hurt,
  // state 15 whatever the state was.
  for (const uint16_t rider : {kPlayer, uint16_t{0}}) {
    SCOPED_TRACE(rider);
    m = Machine{};
    m.set_field(wram::Sprite_HitEvent, kRidden, 8);
    m.set_field(wram::Sprite_State, kRidden, 3);
    m.set_field(0x1375, kRidden, rider);
    call(kStruck, kRidden, {.x = kRidden, .y = kRidden});
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, kRidden), 0);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, rider), 1);
    EXPECT_EQ(m.field(wram::Sprite_State, kRidden), 15);
  }
}

// With the second character present boarding is allowed whatever the
// player's state; otherwise not in states $11 and $0B.
TEST_F(MinecartSparksTest, BoardingStateTestRefusesOnlyTwoStatesOfThePlayerUnderControl) {
  struct Case {
    uint16_t flags, current, state;
    bool allowed;
  };
  const Case cases[] = {{0x0000, 0, 0x0011, false}, {0x0000, 0, 0x000B, false}, {0x0000, 0, 0x002E, true},
                        {0x0000, 0, 0x0000, true},  {0x0000, 0, 0x0111, true},  {0x0001, 0, 0x0011, true},
                        {0xFFFF, 0, 0x000B, true},  {0x0002, 2, 0x000B, false}, {0x0000, 2, 0x0001, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.flags << " " << k.current << " " << k.state);
    m = Machine{};
    m.set(0x0579, k.flags);
    m.set(wram::Game_CurrentPlayer, k.current);
    const uint16_t active = k.current == 2 ? 0x04 : 0x02;
    m.set_field(wram::Sprite_State, active, k.state);
    m.set_field(wram::Sprite_State, static_cast<uint16_t>(active ^ 6), 0x0011);
    const MachineOutcome o = helper(kBoardingState);
    EXPECT_EQ(o.flag_c, k.allowed ? 1 : 0);
  }
}

// Frame deadlines anywhere in the helpers end as the uncut calls.
TEST_F(MinecartSparksTest, HelpersEndTheSameWhenCutAnywhere) {
  cart();
  m.set_field(0x1341, kCart, 2);
  cut(kLanding, kCart, {.a = 0xFFFF, .call_kind = kCallKindJsr});
  cart();
  m.set_field(wram::Sprite_Type, kSpark, 0x0052);
  m.set_field(0x1375, kSpark, kCart);
  cut(kSparkBody, kSpark, {.x = 0x52 * 4});
  cart();
  m.set(kFreeLow, kRider);
  m.set_field(wram::Sprite_TargetXSpeed, kCart, 0xFE80);
  cut(kRiderSpawn, kCart, {.call_kind = kCallKindJsr});
  cart();
  m.set(kScanHit, 0x18);
  m.set_field(0x11A1, 0x18, 0x0008);
  cut(kCollision, kCart, {.call_kind = kCallKindJsr});
}

}  // namespace
