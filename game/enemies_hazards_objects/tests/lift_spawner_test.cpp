// The elevator-lift spawner: each frame $13E9 counts down; when it passes
// below zero the current step record's words go into the spawner's fields,
// its routine is called (X = Y = the record, A = word +4, DB = $B6, the
// slot and the record on the stack) and the next record is taken, an end
// marker naming the record to continue with. Frames with no step due free
// the spawner outside the horizontal camera window. Every frame is the body
// against the interpreter; the step order is worked out here from the rule.
#include "game/actors/actors_keep_alive.bodies.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_placement_records.bodies.h"
#include "game/actors/actors_placement_records.image.h"
#include "game/actors/actors_release.bodies.h"
#include "game/actors/actors_release.image.h"
#include "game/enemies_hazards_objects/tests/level_objects_fixture.h"
#include "game/tests/real_spawns.h"

namespace level_objects_test {
namespace {

constexpr uint32_t kSpawner = 0xB6879F;
constexpr uint16_t kSlot = 0x0016;

// A step routine that notes what it was given (A, X, Y, DB and the two
// stack words behind its return address) and counts its calls, then spoils
// every register, the flags and DB.
constexpr uint16_t kStepA = 0x1D00, kStepX = 0x1D02, kStepY = 0x1D04, kStepDb = 0x1D06, kStepSlot = 0x1D08,
                   kStepRecord = 0x1D0A, kStepCount = 0x1D0C;
const char* kStepRoutine = R"(
  org $B6:A200
  STA $7E:1D00; TXA; STA $7E:1D02; TYA; STA $7E:1D04
  PHB; PHB; PLA; AND #$00FF; STA $7E:1D06
  LDA $03,S; STA $7E:1D08; LDA $05,S; STA $7E:1D0A
  LDA $7E:1D0C; INC A; STA $7E:1D0C
  LDX #$1111; LDY #$2222; PEA $C0C0; PLB; PLB; LDA #$9999; SEC
  RTS
)";

struct Record {
  uint16_t routine, yspeed, wait, xspeed, target;
};

std::string records_source(uint16_t at, const std::vector<Record>& records, uint16_t continue_at) {
  std::string s = "org $B6:" + hex_word(at) + "\n";
  for (const Record& r : records) {
    s += "dw $" + hex_word(r.routine) + ", $" + hex_word(r.yspeed) + ", $" + hex_word(r.wait) + ", $" + hex_word(r.xspeed) + ", $" +
         hex_word(r.target) + "\n";
  }
  return s + "dw $0000, $" + hex_word(continue_at) + ", $EEEE, $EEEE, $EEEE\n";
}

class LiftSpawnerTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    LevelObjectsTest::SetUp();
    h.place(kStepRoutine);
  }
  void world(uint16_t record, uint16_t countdown) {
    m.set_field(wram::Sprite_Type, kSlot, 0x0048);
    m.set_field(wram::Sprite_Var1375, kSlot, record);
    m.set_field(wram::Sprite_Var13E9, kSlot, countdown);
  }
};

TEST_F(LiftSpawnerTest, DueStepLoadsItsWordsAndCallsItsRoutine) {
  const std::vector<Record> list = {{0xA200, 0x0100, 3, 0x0010, 0x0200}, {0xA200, 0xFF00, 0, 0x0020, 0x0300}};
  h.place(records_source(0xA300, list, 0xA300));
  patterned();
  world(0xA300, 0);
  m.set(kStepCount, 0);
  const MachineOutcome o = frame(kSpawner, kSlot);
  // Nothing changes but the record's words in the spawner, its pointer and
  // countdown, and what the step routine notes.
  qel_test::expect_declared_changes(
      h, o,
      {.results = {qel_test::field_cells(wram::Sprite_YSpeed, kSlot), qel_test::field_cells(wram::Sprite_XSpeed, kSlot),
                   qel_test::field_cells(wram::Sprite_TargetXSpeed, kSlot),
                   qel_test::field_cells(wram::Sprite_Var13E9, kSlot), qel_test::field_cells(wram::Sprite_Var1375, kSlot),
                   qel_test::wram_cells(kStepA, 14)}});
  EXPECT_EQ(m(kStepCount), 1);
  EXPECT_EQ(m(kStepA), 3);
  EXPECT_EQ(m(kStepX), 0xA300);
  EXPECT_EQ(m(kStepY), 0xA300);
  EXPECT_EQ(m(kStepDb), 0xB6);
  EXPECT_EQ(m(kStepSlot), kSlot);
  EXPECT_EQ(m(kStepRecord), 0xA300);
  EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSlot), 0x0100);
  EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), 0x0010);
  EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kSlot), 0x0200);
  EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 3);
  EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), 0xA30A);
  EXPECT_EQ(o.db, 0xB6);
  EXPECT_EQ(o.x, kSlot);  // the slot and record come back from the stack
  EXPECT_EQ(ids(m.log()), std::vector<uint16_t>{});  // no window test on a step frame
}

// The step order over many frames: a step with wait word D is followed by
// the next one on the (D + 1)th frame; the end marker goes back to the
// record it names (here the second), taken without a marker test.
TEST_F(LiftSpawnerTest, StepsFollowTheirWaitWordsAndTheListRepeats) {
  const std::vector<Record> list = {
      {0xA200, 1, 2, 0x0011, 0x0021}, {0xA200, 2, 0, 0x0012, 0x0022}, {0xA200, 3, 4, 0x0013, 0x0023}};
  h.place(records_source(0xA300, list, 0xA30A));
  world(0xA300, 1);
  // The stated rule, frame by frame.
  int16_t count = 1;
  size_t next = 0;
  for (int f = 1; f <= 30; ++f) {
    SCOPED_TRACE(f);
    m.set(kStepCount, 0);
    frame(kSpawner, kSlot);
    count = static_cast<int16_t>(count - 1);
    if (count < 0) {
      const Record& r = list[next];
      count = static_cast<int16_t>(r.wait);
      next = next + 1 < list.size() ? next + 1 : 1;
      ASSERT_EQ(m(kStepCount), 1);
      EXPECT_EQ(m(kStepX), static_cast<uint16_t>(0xA300 + 10 * (&r - list.data())));
      EXPECT_EQ(m.field(wram::Sprite_YSpeed, kSlot), r.yspeed);
      EXPECT_EQ(m.field(wram::Sprite_XSpeed, kSlot), r.xspeed);
      EXPECT_EQ(m.field(wram::Sprite_TargetXSpeed, kSlot), r.target);
    } else {
      EXPECT_EQ(m(kStepCount), 0);
      EXPECT_EQ(ids(m.log()), ids({kWindowX}));
    }
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), static_cast<uint16_t>(count));
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kSlot), static_cast<uint16_t>(0xA300 + 10 * next));
  }
}

TEST_F(LiftSpawnerTest, SpawnerOutsideTheWindowIsFreedOnlyOnAFrameWithoutAStep) {
  h.place(records_source(0xA300, {{0xA200, 0, 5, 0, 0}}, 0xA300));
  m.set(kOutside, 1);
  world(0xA300, 0);
  frame(kSpawner, kSlot);  // the step is due: it runs, no window test
  EXPECT_EQ(m(kStepCount), 1);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0x0048);
  EXPECT_EQ(ids(m.log()), std::vector<uint16_t>{});
  frame(kSpawner, kSlot);
  EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0);
  EXPECT_EQ(ids(m.log()), ids({kWindowX, kFreePlaced}));
}

// With the lift spawn routine of the same listing as the step routine: each
// step spawns one lift placed by the record's words.
TEST_F(LiftSpawnerTest, SpawnerBodyWorksThroughItsStepRecordsAndSpawnsTheLifts) {
  const std::vector<Record> list = {{0x87ED, 0x0100, 1, 0x0000, 0x0300}, {0x87ED, 0xFF80, 0, 0x0040, 0x0280},
                                    {0x87ED, 0x0000, 2, 0xFF80, 0x0200}};
  h.place(records_source(0xA300, list, 0xA300));
  world(0xA300, 0);
  for (uint16_t s = 0x001E; s < 0x0032; s += 2) m.set_field(wram::Sprite_XPos, s, 0x0500);
  std::vector<uint16_t> lifts;
  for (int f = 0; f < 8; ++f) {
    const uint16_t slot = m(kSpawnSlot);
    frame(kSpawner, kSlot);
    if (m.field(wram::Sprite_Type, slot) == kSpawnedType) lifts.push_back(slot);
  }
  // Steps on frames 0, 2, 3 and 6: four lifts in eight frames.
  ASSERT_EQ(lifts.size(), 4u);
  for (size_t i = 0; i < lifts.size(); ++i) {
    SCOPED_TRACE(i);
    const Record& r = list[i % 3];
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, lifts[i]), r.yspeed);
    EXPECT_EQ(m.field(wram::Sprite_YPos, lifts[i]), r.target);
    EXPECT_EQ(m.field(wram::Sprite_XPos, lifts[i]), static_cast<uint16_t>(0x0500 + r.xspeed));
  }
}

TEST_F(LiftSpawnerTest, LiftSpawnerEndsAsTheWholeRunWhenCut) {
  h.place(records_source(0xA300, {{0xA200, 0, 5, 0, 0}}, 0xA300));
  world(0xA300, 0);
  // The step's loads have no known address of their own (they follow the
  // given return, and run on into the given call): a deadline among them
  // yields after the call.
  expect_cuts(kSpawner, kSlot, {0xB6879F, 0xB687D5}, kCallKindJsl);
  world(0xA300, 3);
  m.set(kOutside, 1);
  expect_cuts(kSpawner, kSlot, {0xB6879F, 0xB687A6, 0xB687AA, 0xB687AC, 0xB687B0});
}

const qel_test::RoutineRow kRealCalleeRows[] = {
#include "game/actors/actors_keep_alive.routine_rows.inc"
#include "game/actors/actors_placement_records.routine_rows.inc"
#include "game/actors/actors_release.routine_rows.inc"
};

// The spawner and its lift spawn with the real callees: the high-slot
// spawn entry $B5:801C with the template $B5:8C87 (the lowest free slot of
// 30-50, the hit event and the words $11A1 and $123D cleared, not from a
// placement), the horizontal window check $BD:F845 (Camera_X - 192 < X <=
// Camera_X + 448, compared unsigned) and the forced release $BD:F6D4 (the
// placement's link byte cleared, then type and source only: the graphics
// block and the palette stay). No stub is reached.
TEST_F(LiftSpawnerTest, SpawnsAndLeavesThroughTheRealCallees) {
  qel_test::place_listings(h, {&qel_listing::actors_keep_alive, &qel_listing::actors_placement_records,
                               &qel_listing::actors_release},
                           kRealCalleeRows);
  qel_test::place_real_spawns(h);
  constexpr uint16_t kLiftType = 0x0049, kTplX = 0x0500, kTplXSpeed = 0x0123, kTplYSub = 0x4400, kRecord = 5;
  qel_test::put_spawn_template(h.rom(), 0x8C87,
                               {{wram::Sprite_Type, kLiftType}, {wram::Sprite_XPos, kTplX},
                                {wram::Sprite_XSpeed, kTplXSpeed}, {wram::Sprite_YSub, kTplYSub}});
  const std::vector<Record> list = {{0x87ED, 0x0100, 1, 0x0000, 0x0300}, {0x87ED, 0xFF80, 0, 0x0040, 0x0280},
                                    {0x87ED, 0x0000, 2, 0xFF80, 0x0200}};
  h.place(records_source(0xA300, list, 0xA300));
  world(0xA300, 0);
  m.set_field(wram::Sprite_XPos, kSlot, 0x0400);
  m.set_field(wram::Sprite_Source, kSlot, kRecord);
  m.set_field(wram::Sprite_OamAttr, kSlot, 0x0A44);
  m.set(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4), kSlot);
  m.set(wram::Sprite_PaletteCounts + 10, 2);
  m.set(0x192B + kRecord, 0x5555);
  m.set(wram::Camera_X, 0x0400);
  m.set_field(wram::Sprite_Type, 0x0020, 0x0030);  // a taken high slot
  for (uint16_t s = 0x001E; s < 0x0034; s += 2) {
    m.set_field(wram::Sprite_HitEvent, s, 0x0001);
    m.set_field(wram::Sprite_Var11A1, s, 0x0002);
    m.set_field(wram::Sprite_Var123D, s, 0x0003);
  }
  std::vector<uint16_t> lifts;
  for (int f = 0; f < 8; ++f) {
    SCOPED_TRACE(f);
    const MachineOutcome o = frame(kSpawner, kSlot);
    EXPECT_TRUE(m.log().empty());
    if (f == 0 || f == 2 || f == 3 || f == 6) lifts.push_back(m(wram::Sprite_NewSlot));
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), 0x0048);
  }
  // Steps on frames 0, 2, 3 and 6, each in the lowest free high slot.
  ASSERT_EQ(lifts, (std::vector<uint16_t>{0x001E, 0x0022, 0x0024, 0x0026}));
  for (size_t i = 0; i < lifts.size(); ++i) {
    SCOPED_TRACE(i);
    const Record& r = list[i % 3];
    const uint16_t l = lifts[i];
    EXPECT_EQ(m.field(wram::Sprite_Type, l), kLiftType);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, l), r.yspeed);
    EXPECT_EQ(m.field(wram::Sprite_YPos, l), r.target);
    EXPECT_EQ(m.field(wram::Sprite_XPos, l), static_cast<uint16_t>(kTplX + r.xspeed));
    EXPECT_EQ(m.field(wram::Sprite_XSpeed, l), kTplXSpeed);
    EXPECT_EQ(m.field(wram::Sprite_YSub, l), kTplYSub);
    EXPECT_EQ(m.field(wram::Sprite_Source, l), wram::kSpriteSourceNone);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, l), 0);
    EXPECT_EQ(m.field(wram::Sprite_Var11A1, l), 0);
    EXPECT_EQ(m.field(wram::Sprite_Var123D, l), 0);
  }
  EXPECT_EQ(m.field(wram::Sprite_HitEvent, 0x0028), 0x0001);  // a slot no spawn took
  // Frames without a step at the window's edges: freed outside only.
  const Machine kept = m;
  struct Edge {
    uint16_t camera;
    bool freed;
  };
  for (const Edge k : {Edge{0x04BF, false}, Edge{0x04C0, true}, Edge{0x0240, false}, Edge{0x023F, true}}) {
    SCOPED_TRACE(hex_word(k.camera));
    m = kept;
    m.set_field(wram::Sprite_Var13E9, kSlot, 0x0010);
    m.set(wram::Camera_X, k.camera);
    frame(kSpawner, kSlot);
    EXPECT_TRUE(m.log().empty());
    EXPECT_EQ(m.field(wram::Sprite_Type, kSlot), k.freed ? 0 : 0x0048);
    EXPECT_EQ(m.field(wram::Sprite_Source, kSlot), k.freed ? 0 : kRecord);
    EXPECT_EQ(m(0x192B + kRecord), k.freed ? 0x5500 : 0x5555);
    EXPECT_EQ(m(static_cast<uint16_t>(wram::Sprite_GfxSlots + 4)), kSlot);
    EXPECT_EQ(m(wram::Sprite_PaletteCounts + 10), 2);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kSlot), 0x000F);
  }
}

}  // namespace
}  // namespace level_objects_test
