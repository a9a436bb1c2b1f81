// Sprite types 0x5F and 0x60 run through their type mains, the bodies
// against the interpreter: type 0x5F lifts by 51 pixels in the frame its
// state is 0 and never again while the state stays, type 0x60 leaves every
// actor field as it was; and frame deadlines at the given entries.
#include "game/enemies_hazards_objects/enemies_hazards_objects_types_5f_60.bodies.h"
#include "game/enemies_hazards_objects/enemies_hazards_objects_types_5f_60.image.h"
#include "game/enemies_hazards_objects/tests/vultra_fixture.h"

namespace {

using namespace eho_vultra_test;

const RoutineRow kTypeRows[] = {
#include "game/enemies_hazards_objects/enemies_hazards_objects_types_5f_60.routine_rows.inc"
};

constexpr uint32_t kMain5F = 0xBF83CB, kMain60 = 0xBF83CF, kBody5F = 0xB6BCEB, kBody60 = 0xB6BD0D;

class Types5F60 : public ::testing::Test {
 protected:
  Level lv{qel_listing::enemies_hazards_objects_types_5f_60, kTypeRows};

  // Every actor field of every slot holds a pattern of its own.
  static uint16_t pattern(uint16_t address) { return static_cast<uint16_t>(address * 0x9E37u + 0x1234u); }
  void level(uint16_t type, uint16_t state, uint16_t y) {
    const uint16_t s = lv.slot;
    lv.start([=] {
      for (uint16_t a = 0x0B01; a < 0x1601; a += 2) set16(a, pattern(a));
      set_field(wram::Sprite_Type, s, type);
      set_field(wram::Sprite_State, s, state);
      set_field(wram::Sprite_YPos, s, y);
    });
  }
  void expect_fields_kept(const MachineOutcome& o, uint16_t except1, uint16_t except2) {
    for (uint16_t a = 0x0B01; a < 0x1601; a += 2) {
      if (a == except1 || a == except2) continue;
      const uint16_t s = lv.slot;
      if (a == wram::Sprite_Type + s || a == wram::Sprite_State + s || a == wram::Sprite_YPos + s) continue;
      ASSERT_EQ(word_at(o, a), pattern(a)) << std::hex << "$" << a;
    }
  }
};

TEST_F(Types5F60, TheLastTwoTypesRunNativelyType5FLiftsOnceBy51Pixels) {
  struct Case {
    uint16_t y, lifted;
  };
  for (const Case& k : {Case{0x0100, 0x0133}, Case{0x0000, 0x0033}, Case{0xFFE0, 0x0013}}) {
    SCOPED_TRACE(k.y);
    level(0x5F, 0, k.y);
    // From the pattern nothing changes but the state and the height.
    lv.expect_first_frame_changes(kMain5F, {qel_test::field_cells(wram::Sprite_State, lv.slot),
                                            qel_test::field_cells(wram::Sprite_YPos, lv.slot)});
    MachineOutcome o = lv.frame(kMain5F);
    EXPECT_EQ(field(o, wram::Sprite_YPos, lv.slot), k.lifted);
    EXPECT_EQ(field(o, wram::Sprite_State, lv.slot), 1);
    EXPECT_TRUE(calls(o).empty());
    expect_fields_kept(o, 0, 0);
    for (int f = 0; f < 3; ++f) {
      o = lv.frame(kMain5F);
      EXPECT_EQ(field(o, wram::Sprite_YPos, lv.slot), k.lifted);
      EXPECT_EQ(field(o, wram::Sprite_State, lv.slot), 1);
    }
    // The state set back to 0 by someone else: another lift.
    lv.before_each([this] { set_field(wram::Sprite_State, lv.slot, 0); });
    o = lv.frame(kMain5F);
    lv.before_each(nullptr);
    EXPECT_EQ(field(o, wram::Sprite_YPos, lv.slot), static_cast<uint16_t>(k.lifted + 0x33));
  }
}

TEST_F(Types5F60, Type5FWithANonZeroStateNeverMoves) {
  for (const uint16_t state : {1, 2, 0x8000, 0xFFFF}) {
    SCOPED_TRACE(state);
    level(0x5F, state, 0x0200);
    lv.expect_first_frame_changes(kMain5F, {});  // from the pattern nothing changes
    const MachineOutcome o = lv.frame(kMain5F);
    EXPECT_EQ(field(o, wram::Sprite_YPos, lv.slot), 0x0200);
    EXPECT_EQ(field(o, wram::Sprite_State, lv.slot), state);
    expect_fields_kept(o, 0, 0);
  }
}

TEST_F(Types5F60, TheLastTwoTypesRunNativelyType60LeavesEveryFieldAsSpawned) {
  for (const uint16_t state : {0, 3}) {
    level(0x60, state, 0x0150);
    lv.expect_first_frame_changes(kMain60, {});  // a long return and nothing else
    const MachineOutcome o = lv.frame(kMain60);
    EXPECT_EQ(field(o, wram::Sprite_YPos, lv.slot), 0x0150);
    EXPECT_EQ(field(o, wram::Sprite_State, lv.slot), state);
    EXPECT_EQ(field(o, wram::Sprite_Type, lv.slot), 0x60);
    expect_fields_kept(o, 0, 0);
  }
}

TEST_F(Types5F60, FramesCutAtTheDeadlineYieldAtTheGivenEntries) {
  const std::set<uint32_t> given = {kBody5F, kBody60};
  level(0x5F, 0, 0x0100);
  lv.expect_cuts(kMain5F, kBody5F, 0xB6BD10, given, {kBody5F});
  level(0x60, 0, 0x0100);
  lv.expect_cuts(kMain60, kBody5F, 0xB6BD10, given, {kBody60});
}

TEST_F(Types5F60, EveryRoutineHasItsBodyAndRecordInTheGameTable) {
  qel_test::expect_m0x0_records(kTypeRows);
  EXPECT_EQ(std::size(kTypeRows), 2u);
}

}  // namespace
