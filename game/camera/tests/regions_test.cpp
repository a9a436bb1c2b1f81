// The camera regions of bank $BC: the walk to the followed actor's region,
// the clamp of a vertical target into its range with the maximum tested
// last, the region's shift pair, the cap-only mode, the current record and
// the level's limits, and the lone return; the record and the return also
// as callers elsewhere in bank $BC reach them.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

constexpr uint32_t kEnd = 0xBCB040;
constexpr uint32_t kRecord = 0xBCB041;
constexpr uint32_t kLimits = 0xBCB052;
constexpr uint32_t kClamp = 0xBCB069;
constexpr uint32_t kWalk = 0xBCB0B9;
constexpr uint16_t kSlot = 10;

Level regions_level() {
  Level l;
  l.min_x = 0x0010;
  l.max_x = 0x0700;
  l.regions = {
      {0x0100, 0x0040, 0x0180, 0x0000},
      {0x0200, 0x0080, 0x0100, 0x0001},
      {0x0300, 0x0200, 0x0100, 0xFFFE},  // minimum above maximum
      {0x0400, 0x0000, 0x0300, 0x0003},
      {0x0500, 0xFF00, 0x0010, 0x0000},  // a negative minimum
  };
  return l;
}

class RegionsTest : public ListingTest {
 protected:
  Level level = regions_level();
  void SetUp() override {
    load(qel_listing::camera_regions, kRegions);
    level.place(m);
  }
  void start(uint16_t index, uint16_t x, uint16_t value, uint16_t flags = 0) {
    const uint16_t number = level.number;
    value_ = value;
    m.on_start([=](CpuState& c) {
      c.a = value;
      c.x = 0x4444;
      c.y = 0x5555;
      set16(wram::Level_Number, number);
      set16(wram::Camera_RegionIndex, index);
      set16(wram::Sprite_CurrentSlot, kSlot);
      set16(static_cast<uint16_t>(wram::Sprite_XPos + kSlot), x);
      set16(wram::Level_StatusFlags, flags);
      set16(wram::Camera_AccelShiftY, 0xAAAA);
      set16(wram::Camera_StepShiftY, 0xBBBB);
    });
  }
  // The clamp called as the bridge calls it (JSL with A = the value), held
  // to the model.
  MachineOutcome clamp() {
    const auto rom = rom_of(m.h);
    return run_against_model(
        m, kClamp, [&rom, v = value_](camera_model::Ram& r) { camera_model::region_clamp(r, rom, v); },
        {.call_kind = kCallKindJsl});
  }

 private:
  uint16_t value_ = 0;
};

struct WalkCase {
  const char* what;
  uint16_t index, x, index_after;
};
const WalkCase kWalkCases[] = {
    {"exactly at a start", 0, 0x0100, 0},
    {"exactly at the second start", 0, 0x0200, 1},
    {"one pixel left of a start: the region before", 2, 0x01FF, 0},
    {"left of record 0: region 0", 0, 0x00FF, 0},
    {"left of record 0 from further on", 3, 0x0000, 0},
    {"right of the last start: the last region", 0, 0x7000, 4},
    {"from the last region onward", 4, 0x7FFF, 4},
    {"three starts passed in one call", 0, 0x0450, 3},
    {"back by two", 3, 0x0250, 1},
    {"more than $8000 right of a start counts as left of it", 1, 0x9000, 0},
};

TEST_F(RegionsTest, TheWalkEndsOnTheActorsRegion) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.what);
    start(c.index, c.x, 0x0100);
    const MachineOutcome o = clamp();
    EXPECT_EQ(w(o, wram::Camera_RegionIndex), c.index_after);
    EXPECT_EQ(o.y, kSlot);
    EXPECT_EQ(o.db, 0xBC);
    const uint16_t flags = level.regions[c.index_after].flags;
    EXPECT_EQ(o.x, (flags & 1) * 4);
    EXPECT_EQ(w(o, wram::Camera_AccelShiftY), level.shift_table[(flags & 1) * 2]);
    EXPECT_EQ(w(o, wram::Camera_StepShiftY), level.shift_table[(flags & 1) * 2 + 1]);
  }
}

struct ClampCase {
  const char* what;
  uint16_t index, value, flags, result;
};
const ClampCase kClampCases[] = {
    {"inside", 0, 0x0100, 0x0000, 0x0100},
    {"equal to the minimum", 0, 0x0040, 0x0000, 0x0040},
    {"one below the minimum", 0, 0x003F, 0x0000, 0x0040},
    {"negative: the minimum", 0, 0xFF00, 0x0000, 0x0040},
    {"equal to the maximum", 0, 0x0180, 0x0000, 0x0180},
    {"one above the maximum", 0, 0x0181, 0x0000, 0x0180},
    {"minimum above maximum: the maximum for a low value", 2, 0x0000, 0x0000, 0x0100},
    {"minimum above maximum: the maximum for a high value", 2, 0x0250, 0x0000, 0x0100},
    {"a negative minimum lets 0 pass", 4, 0x0000, 0x0000, 0x0000},
    {"a negative minimum: $8000 becomes it", 4, 0x8000, 0x0000, 0xFF00},
    {"other flags do not matter", 0, 0x0181, 0xFFEF, 0x0180},
    {"cap only: $0120 becomes $011F", 3, 0x0120, 0x0010, 0x011F},
    {"cap only: $011F passes", 3, 0x011F, 0x0010, 0x011F},
    {"cap only: a negative value passes", 3, 0xFF00, 0x0010, 0xFF00},
    {"cap only: $7FFF becomes $011F", 3, 0x7FFF, 0x0010, 0x011F},
};

TEST_F(RegionsTest, TheClampKeepsTheValueInTheRegionsRange) {
  for (const ClampCase& c : kClampCases) {
    SCOPED_TRACE(c.what);
    const uint16_t x = level.regions[c.index].start;  // the actor in the current region
    start(c.index, x, c.value, c.flags);
    const MachineOutcome o = clamp();
    EXPECT_EQ(o.a, c.result);
    EXPECT_EQ(w(o, wram::Camera_Work), c.result);
    EXPECT_EQ(w(o, wram::Camera_RegionIndex), c.index);
    if (c.flags & 0x0010) {
      // Nothing of the region path: the shift pair, X, Y and the data bank stay.
      EXPECT_EQ(w(o, wram::Camera_AccelShiftY), 0xAAAA);
      EXPECT_EQ(w(o, wram::Camera_StepShiftY), 0xBBBB);
      EXPECT_EQ(o.x, 0x4444);
      EXPECT_EQ(o.y, 0x5555);
      EXPECT_EQ(o.db, 0x80);
    }
  }
}

// ---- the current record, the limits, the lone return ----------------------------------

TEST_F(RegionsTest, TheCurrentRecordsAddress) {
  struct Case {
    uint16_t number, list, index, address;
    uint8_t carry, negative;
  };
  const Case cases[] = {
      {3, 0x9000, 3, 0x9018, 0, 1},
      {3, 0x9000, 0, 0x9000, 0, 1},
      {5, 0xFFF0, 3, 0x0008, 1, 0},  // the sum wraps: the carry is set
      {6, 0x7000, 2, 0x7010, 0, 0},
  };
  for (const Case& c : cases) {
    for (const uint8_t data_bank : {0x80, 0x7E, 0xBC}) {
      SCOPED_TRACE(testing::Message() << std::hex << "list $" << c.list << " index " << c.index << " data bank $"
                                      << int(data_bank));
      m.put16(0xBC8000u + 2u * c.number, c.list);
      m.on_start([c, data_bank](CpuState& cpu) {
        cpu.db = data_bank;
        cpu.y = 0x7777;
        set16(wram::Level_Number, c.number);
        set16(wram::Camera_RegionIndex, c.index);
      });
      const MachineOutcome o = run_all_ways(m, kRecord);
      EXPECT_EQ(o.x, c.address);
      EXPECT_EQ(o.a, c.address);
      EXPECT_EQ(o.y, 0x7777);
      EXPECT_EQ(o.flag_c, c.carry);
      EXPECT_EQ(o.flag_n, c.negative);
      EXPECT_EQ(o.flag_z, c.address == 0 ? 1 : 0);
      EXPECT_EQ(o.db, data_bank);
    }
  }
}

TEST_F(RegionsTest, TheLevelsLimits) {
  const uint16_t number = level.number;
  m.on_start([number](CpuState&) { set16(wram::Level_Number, number); });
  const MachineOutcome o = run_all_ways(m, kLimits, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.a, 0x0010);
  EXPECT_EQ(o.y, 0x0700);
  EXPECT_EQ(o.x, 0x8FFC);
  EXPECT_EQ(o.flag_n, 0);
  EXPECT_EQ(o.flag_z, 0);
}

TEST_F(RegionsTest, TheLoneReturnChangesNothing) {
  for (const uint8_t flags : {0x00, 0xFF}) {
    m.on_start([flags](CpuState& c) {
      c.a = 0x1234;
      c.x = 0x5678;
      c.y = 0x9ABC;
      c.flag_n = c.flag_v = c.flag_z = c.flag_c = flags ? 1 : 0;
    });
    const MachineOutcome interpreted = m.h.run(kEnd, {.way = RunWay::Interpreted});
    const MachineOutcome o = run_all_ways(m, kEnd);
    EXPECT_EQ(o.a, 0x1234);
    EXPECT_EQ(o.x, 0x5678);
    EXPECT_EQ(o.y, 0x9ABC);
    EXPECT_EQ(o.flag_n + o.flag_v + o.flag_z + o.flag_c, flags ? 4 : 0);
    EXPECT_EQ(o.wram, interpreted.wram);
  }
}

// Region routines of other subsystems in bank $BC reach the current record
// and the lone return by JSR: run with the camera's bodies and with none at
// all, the machine ends the same, and the bodies did the work.
TEST(RegionCallers, BankBCCallersReachTheRecordAndTheReturn) {
  qel_test::reset_runtime();
  // A caller as the region steppers are: the current record's X start and
  // flags with the data bank set to $BC, then the next record's start; it
  // returns through the lone return.
  static const char* const caller = R"(
    org $BC:C000
    PHB; PHK; PLB
    JSR $B041
    LDA $0000,X; STA $1F20; LDA $0006,X; STA $1F22; STX $1F24
    INC $1AF9; JSR $B041; LDA $0000,X; STA $1F26
    PLB
    LDA #$0BAD
    JSR $B040
    STA $1F28
    RTS
  )";
  const Level level = regions_level();
  Machines m;
  m.place(qel_listing::camera_regions);
  m.place(caller);
  level.place(m);
  m.on_start([&level](CpuState&) {
    set16(wram::Level_Number, level.number);
    set16(wram::Camera_RegionIndex, 2);
  });
  qel_test::add_routines(m.h, kRegions);
  DiffHarness& bodies = m.h;
  DiffHarness& plain = m.plain;
  const MachineOutcome with_bodies = bodies.run(0xBCC000, {.way = RunWay::Interpreted});
  const MachineOutcome interpreted = plain.run(0xBCC000, {.way = RunWay::Interpreted});
  ASSERT_TRUE(with_bodies.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, with_bodies), "");
  // Two calls of the record's eleven instructions and the return ran as bodies.
  EXPECT_EQ(with_bodies.interpreted_instructions + 23, interpreted.interpreted_instructions);
  EXPECT_EQ(w(with_bodies, 0x1F20), 0x0300);
  EXPECT_EQ(w(with_bodies, 0x1F22), 0xFFFE);
  EXPECT_EQ(w(with_bodies, 0x1F24), 0x9010);
  EXPECT_EQ(w(with_bodies, 0x1F26), 0x0400);
  EXPECT_EQ(w(with_bodies, 0x1F28), 0x0BAD);
  EXPECT_EQ(with_bodies.db, 0x80);
}

// ---- deadlines -------------------------------------------------------------------------

TEST_F(RegionsTest, DeadlinesYieldAtTheStepsAndResume) {
  const RunOptions jsl{.call_kind = kCallKindJsl};
  start(0, 0x0450, 0x0400);  // three regions forward, above the maximum
  expect_yields_at(cut_everywhere(m.h, kClamp, jsl), {kClamp, 0xBCB073, kRecord, 0xBCB078, kWalk, 0xBCB0C3, 0xBCB0D2,
                                                   0xBCB0DA, 0xBCB07B, 0xBCB084, 0xBCB08B, 0xBCB08D});
  start(1, 0x0000, 0x0000);  // back past record 0, below the minimum
  expect_yields_at(cut_everywhere(m.h, kClamp, jsl), {kWalk, 0xBCB0E4, 0xBCB0EF, 0xBCB0F8, 0xBCB082, 0xBCB084});
  start(0, 0x0100, 0x0200, 0x0010);
  expect_yields_at(cut_everywhere(m.h, kClamp, jsl), {kClamp, 0xBCB0A5, 0xBCB0AC, 0xBCB0AE});
  start(0, 0x0100, 0x0100);
  expect_yields_at(cut_everywhere(m.h, kLimits, jsl), {kLimits});
  expect_yields_at(cut_everywhere(m.h, kRecord), {kRecord});
  expect_yields_at(cut_everywhere(m.h, kEnd), {kEnd});
}

}  // namespace
