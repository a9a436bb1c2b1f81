// The fuel can: touched by the player under control (mask $0041) it adds
// its amount to the platform's fuel, never above $A000, plays sound $31 and
// is freed; untouched it only runs the keep-alive check. Bodies against the
// interpreter, whole and cut by frame deadlines, and the stated effects
// worked out here.
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.image.h"
#include "game/lives_and_assorted/tests/water_enemies_fixture.h"

namespace {

using namespace water_enemies;

const qel_test::RoutineRow kRows[] = {
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.routine_rows.inc"
};

constexpr uint32_t kFuelCan = 0xB6B054;
constexpr uint16_t kCan = 0x0C;

class FuelCanTest : public Rig {
 protected:
  void SetUp() override { load(qel_listing::lives_and_assorted_fuel_can, kRows); }
  void can(uint16_t amount, uint16_t fuel) {
    actor(kCan, 0x5C);
    m.set_field(wram::Sprite_Var1375, kCan, amount);
    m.set(wram::Platform_Fuel, fuel);
  }
};

uint16_t refilled(uint16_t amount, uint16_t fuel) {
  const uint32_t sum = uint32_t{amount} + fuel;
  return sum > 0xFFFF || sum >= 0xA000 ? 0xA000 : static_cast<uint16_t>(sum);
}

// Done when: fuel cans refill the platform's fuel (natively).
TEST_F(FuelCanTest, TouchedCanRefillsTheFuelUpToTheCeilingPlaysItsSoundAndIsFreed) {
  struct Case {
    uint16_t amount, fuel;
  };
  const Case cases[] = {{0x1000, 0x2000}, {0x2000, 0x8000}, {0x2001, 0x8000}, {0x1FFF, 0x8000}, {0x8000, 0x9000},
                        {0x0000, 0x4000}, {0x0000, 0xB000}, {0x0010, 0xFFF8}, {0xFFFF, 0x0001}, {0x9FFF, 0x0000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "amount " << c.amount << " fuel " << c.fuel);
    fresh();
    can(c.amount, c.fuel);
    m.set(kPlayerMask, 0x0001);
    call(kFuelCan, kCan);
    EXPECT_EQ(m(wram::Platform_Fuel), refilled(c.amount, c.fuel));
    const std::vector<LoggedCall> log = m.log();
    ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagSfxAlt2, kTagDespawn}));
    EXPECT_EQ(log[1].a, 0x0041);
    EXPECT_EQ(log[2].a, 0x0031);
    EXPECT_EQ(m.f(wram::Sprite_Type, kCan), 0);
  }
  // Worked by hand: $3000 into $8000 is capped; $1000 into $4000 is $5000.
  EXPECT_EQ(refilled(0x3000, 0x8000), 0xA000);
  EXPECT_EQ(refilled(0x1000, 0x4000), 0x5000);
}

TEST_F(FuelCanTest, UntouchedCanOnlyRunsTheKeepAliveCheck) {
  struct Case {
    const char* what;
    uint16_t player_mask, outside;
  };
  const Case cases[] = {{"no overlap", 0x0000, 0}, {"mask shares no bit with $0041", 0xFFBE, 0},
                        {"outside the window", 0x0000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    can(0x1000, 0x2000);
    m.set(kPlayerMask, c.player_mask);
    m.set(kOutside, c.outside);
    call(kFuelCan, kCan);
    EXPECT_EQ(m(wram::Platform_Fuel), 0x2000);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagKeepAlive}));
    EXPECT_EQ(m.f(wram::Sprite_Type, kCan), c.outside ? 0 : 0x5C);
  }
}

TEST_F(FuelCanTest, DeadlineCutsEndAsTheWholeRun) {
  can(0x3000, 0x8000);
  m.set(kPlayerMask, 0x0040);
  const std::vector<uint32_t> yields = cut(kFuelCan, kCan);
  EXPECT_NE(std::find(yields.begin(), yields.end(), kFuelCan), yields.end());
  can(0x3000, 0x8000);
  m.set(kPlayerMask, 0);
  cut(kFuelCan, kCan);
}

}  // namespace
