// Placement record addressing and the forced release: the record found for
// a source, the position stores that reach nothing in ROM, and the forced
// releases that clear the link byte without a window test; through the
// bodies and in the interpreter, cut by deadlines. The releases are stubs.
#include "game/actors/actors_placement_records.bodies.h"
#include "game/actors/actors_placement_records.image.h"
#include "game/actors/tests/actors_fixture.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kRecordRoutines[] = {
#include "game/actors/actors_placement_records.routine_rows.inc"
};

constexpr uint32_t kSetX = 0xBDF67D, kSetY = 0xBDF688, kForced = 0xBDF6A9, kForcedSlot = 0xBDF6D4;
constexpr uint32_t kStoreThenRead = 0xBDC000;  // test driver, below
constexpr uint32_t kFind = 0xBDF693;
constexpr uint16_t kLevel = 9, kList = 0xA400, kSlot = 24;
constexpr uint8_t kCallerBank = 0xB3;

// The releases log and free the slot (release_stubs); the driver stores
// through $F67D or $F688 (Y in $1F1E selects) and reads the record's words
// back from bank $BD into $1F20/$1F22.
std::string driver_source() {
  return R"(
    org $BD:C000
    LDA #$7777; JSL $BD:F67D; LDA #$6666; JSL $BD:F688
    PHB; PHK; PLB; LDA $0002,Y; STA $1F20; LDA $0004,Y; STA $1F22; PLB; RTL
  )";
}

class RecordTest : public ActorRoutineTest {
 protected:
  void SetUp() override {
    ActorRoutineTest::SetUp();
    h.place(qel_listing::actors_placement_records);
    qel_test::place_stubs(h, release_callees());
    h.place(driver_source());
    h.set_caller_bank(0xBD);  // near calls of $F693 need it; long calls come from anywhere
    h.rom().put16(0xBD8000u + 2u * kLevel, kList);
    for (int i = 0; i < 40; ++i) {
      const uint32_t at = 0xBD0000u + kList + 8u * i;
      h.rom().put16(at, 1);
      h.rom().put16(at + 2, static_cast<uint16_t>(0x1000 + i));
      h.rom().put16(at + 4, static_cast<uint16_t>(0x2000 + i));
      h.rom().put16(at + 6, 0x9002);
    }
    qel_test::add_routines(h, kRecordRoutines);
  }
  void start(uint16_t source, uint16_t a = 0x4321, uint8_t db = kCallerBank) {
    h.on_start([=](CpuState& c) {
      set16(wram::Level_Number, kLevel);
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_Type, kSlot, 0x0031);
      set_field(wram::Sprite_Source, kSlot, source);
      for (int i = 0; i < 256; ++i) g_ram[wram::Level_PlacementLink + i] = 0x77;
      c.a = a;
      c.x = kSlot;
      c.y = 0x5550;
      c.db = db;
    });
  }
};

TEST_F(RecordTest, FindGivesTheListBasePlusEightTimesTheSource) {
  struct Case {
    uint16_t source, record;
  };
  // $8000 (no placement): eight times it is 0 in 16 bits, the first record;
  // the top three bits of any source drop out.
  const Case cases[] = {{0, kList}, {1, kList + 8}, {39, kList + 8 * 39}, {0x8000, kList}, {0x2003, kList + 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    start(c.source, 0x4321, 0xBD);
    const MachineOutcome o = qel_test::run_both(h, kFind, {.patterned = true});
    // "dp $76 = list base"; nothing else.
    qel_test::expect_declared_changes(h, o, {.results = {qel_test::dp_cells(0x76)}});
    EXPECT_EQ(o.y, c.record);
    EXPECT_EQ(o.a, 0x4321);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(word(o, 0x0076), kList);
  }
}

TEST_F(RecordTest, PositionStoresLeaveTheListUnchanged) {
  for (const uint32_t entry : {kSetX, kSetY}) {
    start(5, 0x0ABC);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl, .patterned = true});
    // The record lies in the image; the lookup's "dp $76 as scratch".
    qel_test::expect_declared_changes(h, o, {.scratch = {qel_test::dp_cells(0x76)}});
    EXPECT_EQ(o.a, 0x0ABC);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.y, kList + 40);
    EXPECT_EQ(o.db, kCallerBank);
  }
  start(5);
  // The driver is no routine: both ways run the stores' bodies.
  const MachineOutcome o = qel_test::run_both(h, kStoreThenRead, {.call_kind = kCallKindJsl}, false);
  EXPECT_EQ(word(o, 0x1F20), 0x1005);
  EXPECT_EQ(word(o, 0x1F22), 0x2005);
}

TEST_F(RecordTest, ForcedReleasesClearTheLinkByteAndFreeTheActor) {
  struct Case {
    uint32_t entry;
    uint16_t release;
  };
  for (const Case& c : {Case{kForced, 0xF476}, Case{kForcedSlot, 0xF488}}) {
    for (const uint16_t source : {0, 17, 255, 256, 0x7FFF, 0x8000, 0xFFFD}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.entry << " source " << source);
      start(source);
      const MachineOutcome o = qel_test::run_both(h, c.entry, {.call_kind = kCallKindJsl});
      EXPECT_EQ(logged(o), (std::vector<uint16_t>{c.release, kSlot, kCallerBank}));
      // From the pattern: "Level_PlacementLink[Sprite_Source,X] = 0 (one
      // byte)", and the release's work (the stand-in frees the slot).
      const MachineOutcome p = qel_test::run_both(h, c.entry, {.call_kind = kCallKindJsl, .patterned = true});
      qel_test::DeclaredChanges d{.results = {qel_test::field_cells(wram::Sprite_Type, kSlot),
                                              qel_test::field_cells(wram::Sprite_Source, kSlot)}};
      if (source < 256) d.results.push_back(qel_test::wram_cells(wram::Level_PlacementLink + source, 1));
      qel_test::expect_declared_changes(h, p, d);
      for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(o.wram[wram::Level_PlacementLink + i], i == source ? 0 : 0x77) << i;
      }
      EXPECT_EQ(o.wram[wram::ObjectPersistenceBits], 0);  // the byte after the table
      EXPECT_EQ(field(o, wram::Sprite_Type, kSlot), 0);
      EXPECT_EQ(o.flag_c, c.release == 0xF476 ? 1 : 0);  // the release's own answer
    }
  }
}

TEST_F(RecordTest, DeadlinesEndAsTheWholeRun) {
  start(7);
  for (const uint32_t entry : {kSetX, kSetY, kForced, kForcedSlot, kStoreThenRead}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(expect_same_when_cut(h, entry, {0, 15, 40, 90, 160, 300}, {.call_kind = kCallKindJsl})[0], entry);
  }
}

}  // namespace
