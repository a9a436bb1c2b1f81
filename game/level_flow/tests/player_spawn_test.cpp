// The player spawn on a synthetic level: the two player slots filled from
// their templates, both characters on the level's start point, the priority
// of levels of type 7 and 12, the palette queue's newest entry withdrawn
// after each template, the partner trail reset before the entrance and the
// palettes after it. Each body runs against the interpreter on the same
// bytes, whole and cut by frame deadlines; the effects are checked against
// what the reference states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/level_flow/tests/level_start_fixture.h"

namespace level_start_fixture {
namespace {

constexpr uint16_t kJunk = 0x0BAD;

const std::vector<Level> kSpawnLevels = {
    {0x01, 0, 0x0040, 0x0123}, {0x22, 0, 0x1234, 0x0456}, {0x68, 0, 0xFFF0, 0x0000}, {0xEC, 0, 0x8001, 0x7FFE},
};

class PlayerSpawnTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_start_chain(h);
    place_levels(h, kSpawnLevels);
  }
};

struct SpawnCase {
  const char* name;
  uint16_t level, type;
  uint16_t attr2, attr4;  // the OAM attributes the templates give
  uint16_t queue_write;
};

void prepare(DiffHarness& h, const SpawnCase& c) {
  h.on_start([c](CpuState&) {
    set16(wram::Level_Number, c.level);
    set16(wram::Level_Type, c.type);
    set16(wram::Level_Mode, 0x0000);
    set16(wram::Game_CurrentPlayer, 1);
    set16(wram::Palette_QueueWrite, c.queue_write);
    set16(wram::Palette_QueueRead, 0x0003);
    set16(wram::Camera_OffsetX, 0x0040);
    qel_test::set_wram16(kTemplateAttr + 2, c.attr2);
    qel_test::set_wram16(kTemplateAttr + 4, c.attr4);
    for (uint16_t y = 0; y < 32; y += 2) set16(static_cast<uint16_t>(wram::Sprite_GfxSlots + y), kJunk);
    for (uint16_t slot : {2, 4}) {
      for (uint16_t f : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_Var0FC1, wram::Sprite_Var0FF5,
                         wram::Sprite_XSub, static_cast<uint16_t>(0x0E21)}) {
        set16(static_cast<uint16_t>(f + slot), kJunk);
      }
    }
    set16(wram::Buddy_Slot1, 0x0001);
    set16(wram::Buddy_Slot2, 0x0002);
  });
}

uint16_t start_x(uint16_t level) {
  for (const Level& l : kSpawnLevels)
    if (l.number == level) return l.start_x;
  return 0;
}
uint16_t start_y(uint16_t level) {
  for (const Level& l : kSpawnLevels)
    if (l.number == level) return l.start_y;
  return 0;
}

TEST_F(PlayerSpawnTest, SpawnFillsBothSlotsOnTheStartPoint) {
  const SpawnCase cases[] = {
      {"type 0", 0x22, 0, 0x3A21, 0x0E5F, 5},
      {"type 7: priority 2", 0x22, 7, 0x3A21, 0x0E5F, 5},
      {"type 12: priority 2", 0x01, 12, 0x0000, 0xFFFF, 0},
      {"type 11", 0x68, 11, 0x1000, 0x2000, 15},
      {"type 13", 0xEC, 13, 0x3FFF, 0x0000, 8},
  };
  for (const SpawnCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(h, c);
    const MachineOutcome o = qel_test::run_both(h, kSpawn);
    const uint16_t x = start_x(c.level), y = start_y(c.level);
    for (uint16_t slot : {2, 4}) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(word(o, wram::Sprite_XPos + slot), x);
      EXPECT_EQ(word(o, wram::Sprite_Var0FC1 + slot), x);
      EXPECT_EQ(word(o, wram::Sprite_YPos + slot), y);
      EXPECT_EQ(word(o, wram::Sprite_Var0FF5 + slot), y);
      EXPECT_EQ(word(o, wram::Sprite_XSub + slot), kJunk);  // fractions untouched
      EXPECT_EQ(word(o, 0x0E21 + slot), kJunk);
      const uint16_t attr = slot == 2 ? c.attr2 : c.attr4;
      const bool raised = c.type == 7 || c.type == 12;
      EXPECT_EQ(word(o, wram::Sprite_OamAttr + slot), raised ? ((attr & 0xCFFF) | 0x2000) : attr);
    }
    EXPECT_EQ(word(o, wram::Sprite_Type + 2), 0x856D);  // the lead character's template
    EXPECT_EQ(word(o, wram::Sprite_Type + 4), 0x859F);
    EXPECT_EQ(word(o, wram::Sprite_GfxSlots + 0), 2);
    EXPECT_EQ(word(o, wram::Sprite_GfxSlots + 30), 2);
    EXPECT_EQ(word(o, wram::Sprite_GfxSlots + 2), 4);
    EXPECT_EQ(word(o, wram::Sprite_GfxSlots + 4), kJunk);
    EXPECT_EQ(word(o, wram::Camera_OffsetX), 0);
    EXPECT_EQ(word(o, wram::Sprite_NewSlot), 4);
    // each template's queued palette withdrawn again; the read index stays
    EXPECT_EQ(word(o, wram::Palette_QueueWrite), c.queue_write);
    EXPECT_EQ(word(o, wram::Palette_QueueRead), 3);
    // attribute bit 6 clear: the carry-over cleared both ridden-buddy words
    EXPECT_EQ(word(o, wram::Buddy_Slot1), 0);
    EXPECT_EQ(word(o, wram::Buddy_Slot2), 0);
    // the calls: templates on slots 2 and 4, trail, entrance, palettes
    const std::vector<LoggedCall> calls = logged(o);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].id, kTemplate);
    EXPECT_EQ(calls[0].y, 0x856D);
    EXPECT_EQ(calls[0].a, 2);  // the slot in DP $86
    EXPECT_EQ(calls[1].id, kTemplate);
    EXPECT_EQ(calls[1].y, 0x859F);
    EXPECT_EQ(calls[1].a, 4);
    EXPECT_EQ(calls[2].id, kTrail);
    EXPECT_EQ(calls[3].id, kEntrance);
    EXPECT_EQ(calls[4].id, kPlayerPalettes);
    // when the trail was reset both characters stood on the start point
    // (X of slots 2 and 4, Y of both, $0FC1 of both, $0FF5 of both)
    const uint16_t snapshot[8] = {x, x, y, y, x, x, y, y};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(long_word(o, kTrailSnapshot + 2 * k), snapshot[k]) << k;
    EXPECT_EQ(o.s, 0x01FF);
    qel_test::DeclaredChanges d;
    add_spawn_changes(d);
    qel_test::expect_declared_changes(h, kSpawn, with_start_log(d));
  }
}

// The priority step and the queue step back on their own, by their stated
// results.
TEST_F(PlayerSpawnTest, PriorityAndQueueStepBackByTheirRules) {
  struct PriorityCase {
    uint16_t type, attr, slot;
  };
  const PriorityCase priorities[] = {{12, 0x3123, 4}, {7, 0x0000, 2}, {7, 0xFFFF, 6}, {6, 0x3123, 2}, {0x0107, 0x1000, 2}};
  for (const PriorityCase& c : priorities) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    h.on_start([c](CpuState& cpu) {
      set16(wram::Level_Type, c.type);
      set16(wram::Sprite_NewSlot, c.slot);
      set16(static_cast<uint16_t>(wram::Sprite_OamAttr + c.slot), c.attr);
      cpu.x = 0x7777;
    });
    const MachineOutcome o = qel_test::run_both(h, kPriority);
    const bool raised = c.type == 7 || c.type == 12;
    EXPECT_EQ(word(o, wram::Sprite_OamAttr + c.slot), raised ? ((c.attr & 0xCFFF) | 0x2000) : c.attr);
    EXPECT_EQ(o.x, raised ? c.slot : 0x7777);
    qel_test::expect_declared_changes(h, kPriority, {.results = {qel_test::field_cells(wram::Sprite_OamAttr, c.slot)}});
  }
  struct QueueCase {
    uint16_t before, after;
  };
  const QueueCase queue[] = {{0, 15}, {1, 0}, {7, 6}, {15, 14}, {0xFFF3, 2}};
  for (const QueueCase& c : queue) {
    SCOPED_TRACE(testing::Message() << "write index " << c.before);
    h.on_start([c](CpuState&) {
      set16(wram::Palette_QueueWrite, c.before);
      set16(wram::Palette_QueueRead, 0x0009);
    });
    const MachineOutcome o = qel_test::run_both(h, kQueueBack);
    EXPECT_EQ(word(o, wram::Palette_QueueWrite), c.after);
    EXPECT_EQ(o.a, c.after);
    EXPECT_EQ(word(o, wram::Palette_QueueRead), 9);
    qel_test::expect_declared_changes(h, kQueueBack, {.results = {qel_test::wram_cells(wram::Palette_QueueWrite)}});
  }
}

TEST_F(PlayerSpawnTest, StartPointReturnsItsRegisters) {
  for (const Level& l : kSpawnLevels) {
    for (uint16_t slot : {2, 4, 20}) {
      SCOPED_TRACE(testing::Message() << "level " << l.number << " slot " << slot);
      h.on_start([&l, slot](CpuState&) {
        set16(wram::Level_Number, l.number);
        set16(wram::Sprite_NewSlot, slot);
        set16(static_cast<uint16_t>(wram::Sprite_XSub + slot), kJunk);
      });
      const MachineOutcome o = qel_test::run_both(h, kStartPoint, {.call_kind = kCallKindJsl});
      EXPECT_EQ(word(o, wram::Sprite_XPos + slot), l.start_x);
      EXPECT_EQ(word(o, wram::Sprite_Var0FC1 + slot), l.start_x);
      EXPECT_EQ(word(o, wram::Sprite_YPos + slot), l.start_y);
      EXPECT_EQ(word(o, wram::Sprite_Var0FF5 + slot), l.start_y);
      EXPECT_EQ(word(o, wram::Sprite_XSub + slot), kJunk);
      EXPECT_EQ(o.a, l.start_y);
      EXPECT_EQ(o.x, 4 * l.number);
      EXPECT_EQ(o.y, slot);
      qel_test::expect_declared_changes(
          h, kStartPoint,
          {.results = {qel_test::field_cells(wram::Sprite_XPos, slot), qel_test::field_cells(wram::Sprite_Var0FC1, slot),
                       qel_test::field_cells(wram::Sprite_YPos, slot), qel_test::field_cells(wram::Sprite_Var0FF5, slot)}},
          {.call_kind = kCallKindJsl});
    }
  }
}

TEST_F(PlayerSpawnTest, SpawnEndsTheSameWhenCut) {
  const SpawnCase cases[] = {{"type 7", 0x22, 7, 0x3A21, 0x0E5F, 0}, {"type 0", 0xEC, 0, 0x1111, 0x2222, 9}};
  for (const SpawnCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(h, c);
    expect_same_when_cut_through(h, kSpawn, {0, 8, 60}, 16);
    qel_test::expect_same_when_cut(h, kStartPoint, {0, 8, 40}, {.call_kind = kCallKindJsl});
  }
}

// Both characters spawned at the start point with the spawn, its carry-over
// and its three steps run as bodies; the machine ends as in a run that
// interprets everything.
TEST(PlayerSpawnNative, BothCharactersSpawnAtTheStartPointNatively) {
  const SpawnCase c = {"type 12", 0x22, 12, 0x3A21, 0x0E5F, 4};
  qel_test::reset_runtime();
  DiffHarness reference;
  place_start_chain(reference, {}, false);
  place_levels(reference, kSpawnLevels);
  prepare(reference, c);
  DiffHarness h;
  place_start_chain(h, {}, false);
  add_entered_chain(h);
  place_levels(h, kSpawnLevels);
  prepare(h, c);
  const MachineOutcome interpreted = reference.run(kSpawn, {.way = qel_test::RunWay::Interpreted});
  entered().clear();
  const MachineOutcome native = h.run(kSpawn);
  ASSERT_TRUE(native.finished);
  EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
  EXPECT_EQ(entered(), (std::vector<uint32_t>{kSpawn, kBuddyCarry, kPriority, kQueueBack, kStartPoint, kPriority,
                                              kQueueBack, kStartPoint}));
  for (uint16_t slot : {2, 4}) {
    EXPECT_EQ(word(native, wram::Sprite_XPos + slot), 0x1234);
    EXPECT_EQ(word(native, wram::Sprite_YPos + slot), 0x0456);
  }
}

}  // namespace
}  // namespace level_start_fixture
