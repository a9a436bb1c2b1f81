// The item physics step: gravity on the Y speed, the contact flags aged, the
// terrain collision and the landing report (carry set on the first frame of
// floor contact), with the game's own gravity and flag ageing routines and a
// stand-in for the terrain collision: a floor at the row in $1F90 that
// catches a falling actor at or below it (YPos := floor, YSpeed := -$300,
// bit 0 of the contact flags).
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.bodies.h"
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.image.h"
#include "game/items/tests/collectibles_fixture.h"
#include "game/physics/physics_player_gravity.bodies.h"
#include "game/physics/physics_player_gravity.image.h"
#include "game/physics/physics_velocity.bodies.h"
#include "game/physics/physics_velocity.image.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kStep = 0xBFD8CD;
constexpr uint16_t kSlot = 0x0C, kFloor = 0x1F90;

std::string terrain_and_landing_source() {
  return R"(
    org $BF:FB7F
     LDX $82; LDA $0EF1,X; BPL air
     LDA $0BC1,X; CMP $1F90; BEQ floor; BCS air
floor: LDA $1F90; STA $0BC1,X; LDA #$FD00; STA $0EF1,X
     LDA $12A5,X; ORA #$0001; STA $12A5,X
air: RTS
    org $BF:D357
     LDX $82; LDA $12A5,X; AND #$0101; CMP #$0001; BEQ landed
     CLC; RTS
landed: SEC; RTS
  )";
}

class ItemPhysicsTest : public CollectiblesTest {
 protected:
  void SetUp() override {
    CollectiblesTest::SetUp();
    for (DiffHarness* x : {&h, &plain}) {
      x->place(qel_listing::physics_velocity);
      x->place(qel_listing::physics_player_gravity);
    }
    place(terrain_and_landing_source());
    const qel_test::RoutineRow rows[] = {
#include "game/physics/physics_player_gravity.routine_rows.inc"
#include "game/physics/physics_velocity.routine_rows.inc"
    };
    qel_test::add_routines(h, rows);
  }
  void item(uint16_t y, uint16_t speed, uint16_t floor, uint16_t flags = 0) {
    start([=](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_YPos, kSlot, y);
      set_field(wram::Sprite_YSpeed, kSlot, speed);
      set_field(wram::Sprite_ContactFlags, kSlot, flags);
      set16(kFloor, floor);
    });
  }
};

struct SpeedCase {
  uint16_t speed, after;
};
const SpeedCase kSpeedCases[] = {
    {0x0000, 0xFF90}, {0xF840, 0xF800}, {0xF800, 0xF800}, {0x0500, 0x0490}, {0x0050, 0xFFE0},
};

// In the air: gravity only, no landing; the position is not moved.
TEST_F(ItemPhysicsTest, FallingItemsGetGravityTerrainCollisionAndALandingReport) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE(c.speed);
    item(0x0300, c.speed, 0x0100);
    const MachineOutcome o = both(kStep);
    EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), c.after);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kSlot), 0x0300);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(o.x, kSlot);
    // From the pattern: the slot's speed, its Y (the terrain's catch) and
    // its contact flags, with the ageing's DP $76.
    qel_test::expect_declared_changes(h, kStep,
                                      {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kSlot),
                                                   qel_test::field_cells(wram::Sprite_YPos, kSlot),
                                                   qel_test::field_cells(wram::Sprite_ContactFlags, kSlot)},
                                       .scratch = {qel_test::wram_cells(wram::Contact_AgeScratch)}},
                                      {.call_kind = kCallKindJsl});
  }
  // At the floor: caught, and the landing reported on that frame only.
  item(0x0100, 0xFC00, 0x0100, 0x00F0);
  MachineOutcome o = both(kStep);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(field(o, wram::Sprite_YSpeed, kSlot), 0xFD00);
  EXPECT_EQ(field(o, wram::Sprite_ContactFlags, kSlot), 0xF00F);  // old low byte up, old bits 4-7 into the low nibble, the floor bit
  item(0x0100, 0xFD00, 0x0100, 0x0001);
  o = both(kStep);
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(field(o, wram::Sprite_ContactFlags, kSlot), 0x0101);
}

// Dropped from row $0140 with no speed onto a floor at $0100, moved by its
// speed after each step by the driver's caller: the landing comes once.
TEST_F(ItemPhysicsTest, LandingIsReportedOncePerContact) {
  place(R"(
    org $C1:9000
     LDA #$0040; STA $1F8C
drop: LDA #$000C; STA $82
     JSL $BF:D8CD
     LDA #$0000; ROL A; CLC; ADC $1F92; STA $1F92
     LDX $82; LDA $0EF1,X; CMP #$8000; ROR A; CMP #$8000; ROR A; CMP #$8000; ROR A
     CMP #$8000; ROR A; CMP #$8000; ROR A; CMP #$8000; ROR A; CMP #$8000; ROR A; CMP #$8000; ROR A
     CLC; ADC $0BC1,X; STA $0BC1,X
     LDA $1F8C; DEC A; STA $1F8C; BNE drop
     RTL
  )");
  item(0x0140, 0, 0x0100);
  const MachineOutcome native = h.run(0xC19000, {.call_kind = kCallKindJsl, .max_frames = 64});
  const MachineOutcome interpreted =
      plain.run(0xC19000, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl, .max_frames = 64});
  EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
  EXPECT_EQ(word(native, 0x1F92), 1);  // landings reported
}

// The game's own landing test in place of its stand-in (the terrain
// collision stays one: it reads the level's collision map): the landing
// is floor contact after the ageing with none the frame before, so contact
// two frames ago (bit 8 before the ageing) does not hide it and contact
// on the frame before does.
TEST_F(ItemPhysicsTest, LandingTestOfTheGameReportsOnlyANewFloorContact) {
  for (DiffHarness* x : {&h, &plain}) x->place(qel_listing::buddies_barrels_cannons_keg_contacts);
  const qel_test::RoutineRow rows[] = {
#include "game/buddies_barrels_cannons/buddies_barrels_cannons_keg_contacts.routine_rows.inc"
  };
  qel_test::add_routines(h, rows);
  const struct {
    uint16_t flags;
    bool caught;
    uint8_t landed;
  } cases[] = {
      {0x0000, true, 1}, {0x0100, true, 1}, {0xFFFE, true, 1},
      {0x0001, true, 0}, {0x0101, true, 0}, {0x0000, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.caught);
    item(0x0100, 0xFC00, c.caught ? 0x0100 : 0x0080, c.flags);
    const MachineOutcome o = both(kStep);
    EXPECT_EQ(o.flag_c, c.landed);
    EXPECT_EQ(field(o, wram::Sprite_ContactFlags, kSlot) & 0x0101, (c.flags & 0x0001) << 8 | (c.caught ? 1 : 0));
    EXPECT_EQ(o.x, kSlot);
  }
}

TEST_F(ItemPhysicsTest, DeadlinesEndAsTheWholeRun) {
  item(0x0100, 0xFC00, 0x0100);
  const std::vector<uint32_t> yields = cut_all_through(kStep, kCallKindJsl, 4);
  EXPECT_TRUE(has(yields, kStep));
}

}  // namespace
