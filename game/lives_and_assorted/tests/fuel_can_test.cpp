// The fuel can: touched by the player under control (mask $0041) it adds
// its amount to the platform's fuel, never above $A000, plays sound $31 and
// is freed; untouched it only runs the keep-alive check. Bodies against the
// interpreter, whole and cut by frame deadlines, and the stated effects
// worked out here.
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.bodies.h"
#include "game/lives_and_assorted/lives_and_assorted_fuel_can.image.h"
#include "game/actors/actors_gfx_blocks.bodies.h"
#include "game/actors/actors_gfx_blocks.image.h"
#include "game/actors/actors_palette_slots.bodies.h"
#include "game/actors/actors_palette_slots.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/lives_and_assorted/tests/water_enemies_fixture.h"
#include "game/sprites/sprites_hitboxes.bodies.h"
#include "game/sprites/sprites_hitboxes.image.h"
#include "game/sprites/sprites_overlap.bodies.h"
#include "game/sprites/sprites_overlap.image.h"
#include "game/tests/real_callees.h"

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
    // From the pattern: only the platform's fuel, the can's free and the
    // sound start's effect number in DP $F5.
    fresh(true);
    can(c.amount, c.fuel);
    m.set(kPlayerMask, 0x0001);
    const MachineOutcome o = call(kFuelCan, kCan);
    qel_test::expect_declared_changes(
        h, o, {.results = {qel_test::wram_cells(wram::Platform_Fuel), qel_test::field_cells(wram::Sprite_Type, kCan),
                           qel_test::dp_cells(wram::Sound_EffectNumber)}});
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

// The can with its callees running as they are: the pose hitbox and the
// player overlap test on boxes from a synthetic pose table, the sound start
// (its channel from the level type) and the full release of the can's slot,
// palette reference and graphics block. The keep-alive check of the
// untouched can stays a stub: it needs the camera window and the placement
// records, which the actor tests set up.
const qel_test::RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_gfx_blocks.routine_rows.inc"
#include "game/actors/actors_palette_slots.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
#include "game/sprites/sprites_hitboxes.routine_rows.inc"
#include "game/sprites/sprites_overlap.routine_rows.inc"
};

// Poses $0010 (the can) and $0020 (the players) name box records at $BB:C000
// and $BB:C008: 8 pixels left of the actor, 16 above, 16 by 16.
constexpr uint16_t kCanPose = 0x0010, kPlayerPose = 0x0020;
// The can's attribute word: palette slot 5 (bits 11-9), first tile $0C0
// (graphics block 6).
constexpr uint16_t kCanAttr = 0x0A00 | 0x00C0;
constexpr uint16_t kCanPaletteSlot = 5, kCanBlock = 6;

class FuelCanRealCalleesTest : public FuelCanTest {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_velocity_b6);
    h.place(qel_listing::physics_speed_ramps);
    h.place(qel_listing::lives_and_assorted_fuel_can);
    qel_test::place_stubs(h, qel_test::stubs_except(stubs(), {0xBBA4D5, 0xBBA574, 0xBFFB27, 0xBDF476}));
    for (const qel_test::ListingImage* l :
         {&qel_listing::actors_gfx_blocks, &qel_listing::actors_palette_slots, &qel_listing::actors_release,
          &qel_listing::sprites_hitboxes, &qel_listing::sprites_overlap}) {
      h.place(*l);
    }
    qel_test::place_real_sound_starts(h, qel_test::kLogsX);  // the command word in X
    h.place(qel_test::words_source(0xBB8000 + kCanPose / 2, {0xC000}));
    h.place(qel_test::words_source(0xBB8000 + kPlayerPose / 2, {0xC008}));
    h.place(qel_test::words_source(0xBBC000, {0xFFF8, 0x0010, 0x0010, 0x0010, 0xFFF8, 0x0010, 0x0010, 0x0010}));
    qel_test::add_routines(h, kHelperRoutines);
    qel_test::add_routines(h, kRows);
    qel_test::add_routines(h, kRealCalleeRows);
    fresh();
  }
  void character(uint16_t slot, uint16_t x, uint16_t mask) {
    actor(slot, 0x0001, x, 0x0200);
    m.set_field(wram::Sprite_Pose, slot, kPlayerPose);
    m.set_field(wram::Sprite_OamAttr, slot, 0x0000);
    m.set_field(wram::Sprite_Var11A1, slot, mask);
  }
};

// Touched when the player's box meets the can's (a shared edge counts) and
// its overlap bits share one with $0041; a box of the other character does
// not count for the player. A taken can: the fuel refilled, sound $31 on
// channel 6 (channel 5 in level type 5), the slot, source, palette
// reference and graphics block given back.
TEST_F(FuelCanRealCalleesTest, TheCanIsTakenOnlyByThePlayersOwnBox) {
  struct Case {
    const char* name;
    uint16_t player, level_type, lead_x, lead_mask, partner_x, partner_mask;
    bool taken;
  };
  const Case cases[] = {
      {"lead's right edge on the can's left edge", 0, 0, 0x03F0, 0x0040, 0x0800, 0x0041, true},
      {"one pixel further left", 0, 0, 0x03EF, 0x0040, 0x0800, 0x0041, false},
      {"lead's left edge on the can's right edge, level type 5", 0, 5, 0x0410, 0x0001, 0x0800, 0x0041, true},
      {"one pixel further right", 0, 5, 0x0411, 0x0001, 0x0800, 0x0041, false},
      {"overlapping, no overlap bit of $0041", 0, 0, 0x0400, 0xFFBE, 0x0800, 0x0041, false},
      {"the partner under control and on the can", 2, 0, 0x0800, 0x0041, 0x0404, 0x0040, true},
      {"the partner under control, only the lead on the can", 2, 0, 0x0400, 0x0041, 0x0800, 0x0041, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    m.set(wram::Game_CurrentPlayer, c.player);
    m.set(0x0032, c.level_type);
    character(2, c.lead_x, c.lead_mask);
    character(4, c.partner_x, c.partner_mask);
    can(0x3000, 0x5000);
    m.set_field(wram::Sprite_Pose, kCan, kCanPose);
    m.set_field(wram::Sprite_OamAttr, kCan, kCanAttr);
    m.set_field(wram::Sprite_Source, kCan, 0x0007);
    m.set(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kCanPaletteSlot), 0x9A40);
    m.set(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kCanPaletteSlot), 0x0001);
    m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * kCanBlock), 0x000C);
    call(kFuelCan, kCan);
    const uint16_t player_slot = c.player == 2 ? 4 : 2;
    EXPECT_EQ(m(0x00B6), kCan);          // the hitbox's owner
    EXPECT_EQ(m(wram::Platform_Fuel), c.taken ? 0x8000 : 0x5000);
    EXPECT_EQ(m.f(wram::Sprite_Type, kCan), c.taken ? 0 : 0x5C);
    EXPECT_EQ(m.f(wram::Sprite_Source, kCan), c.taken ? 0 : 0x0007);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_PaletteCounts + 2 * kCanPaletteSlot)), c.taken ? 0 : 1);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_PaletteIds + 2 * kCanPaletteSlot)), c.taken ? 0 : 0x9A40);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 2 * kCanBlock)), c.taken ? 0 : 0x000C);
    const std::vector<LoggedCall> log = m.log();
    if (c.taken) {
      EXPECT_EQ(m(0x0088), player_slot);  // the overlap scan stopped on the player
      ASSERT_EQ(tags_of(log), (std::vector<uint16_t>{qel_test::kTagSoundCommand}));
      EXPECT_EQ(log[0].x, qel_test::sound_channel(0xBFFB27, c.level_type) << 8 | 0x31);
      EXPECT_EQ(m(0x00F5), 0x0031);
    } else {
      EXPECT_EQ(tags_of(log), (std::vector<uint16_t>{kTagKeepAlive}));
    }
  }
}

}  // namespace
