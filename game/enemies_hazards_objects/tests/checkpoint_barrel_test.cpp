// The checkpoint barrel: a touch records its level number as the level's
// checkpoint byte and breaks it; in a level restarted at that number it
// takes the characters in on its first frame, holds and shakes, and bursts
// on the 61st frame giving them back their states.
#include "game/enemies_hazards_objects/tests/checkpoint_objects_fixture.h"
#include "game/level_flow/level_flow_level_start.bodies.h"
#include "game/level_flow/level_flow_level_start.image.h"
#include "game/level_flow/level_flow_life_lost.bodies.h"
#include "game/level_flow/level_flow_life_lost.image.h"

namespace {

using namespace checkpoint_objects_test;

constexpr uint32_t kBarrel = 0xB6F696;
constexpr uint16_t kBarrelSlot = 0x0A, kBuddySlot = 0x0C, kSpawnedSlot = 0x0E;
constexpr uint16_t kCheckpoint = wram::Sprite_Var1375, kHold = wram::Sprite_Var13E9, kSaved = wram::Sprite_Var145D,
                   kPartnerSaved = wram::Sprite_Var1491;
constexpr uint16_t kPartnerFlag = 0x0001;
constexpr uint16_t kCharacterFields[] = {wram::Sprite_State,  wram::Sprite_XPos,           wram::Sprite_YPos,
                                         wram::Sprite_XSpeed, wram::Sprite_YSpeed,         wram::Sprite_Pose,
                                         wram::Sprite_DisplayedPose, wram::Sprite_AnimTimer};

uint16_t restart_byte(const WramMachine& m, uint16_t level) {
  return m(wram::Level_RestartLevels + progress_index(level)) & 0xFF;
}

class CheckpointBarrelTest : public CheckpointObjectsTest {
 protected:
  void SetUp() override {
    CheckpointObjectsTest::SetUp();
    place_both("org $B6:F6A0\ndw $F6A6, $F6C3, $F717\n");  // the state table
  }
  // A barrel of the level number `checkpoint` placed from record `record`,
  // in a level `level` of type `type`; the characters in slots 2 and 4 with
  // distinct fields.
  static WramMachine world(uint16_t checkpoint, uint16_t level, uint16_t type, uint16_t record = 0x000D,
                           bool patterned = false) {
    WramMachine m;
    if (patterned) fill_with_pattern(m);
    m.set(wram::Sprite_CurrentSlot, kBarrelSlot);
    m.set(wram::Level_Number, level);
    m.set(wram::Level_Type, type);
    m.set_field(wram::Sprite_Type, kBarrelSlot, 0x4A);
    m.set_field(wram::Sprite_Source, kBarrelSlot, record);
    m.set_field(kCheckpoint, kBarrelSlot, checkpoint);
    m.set_field(wram::Sprite_XPos, kBarrelSlot, 0x0340);
    m.set_field(wram::Sprite_YPos, kBarrelSlot, 0x01F0);
    for (const uint16_t slot : {uint16_t{2}, uint16_t{4}}) {
      m.set_field(wram::Sprite_Type, slot, slot / 2);
      m.set_field(wram::Sprite_State, slot, static_cast<uint16_t>(0x20 + slot));
      m.set_field(wram::Sprite_XPos, slot, static_cast<uint16_t>(0x0100 + slot));
      m.set_field(wram::Sprite_YPos, slot, static_cast<uint16_t>(0x0180 + slot));
      m.set_field(wram::Sprite_XSpeed, slot, static_cast<uint16_t>(0x0300 + slot));
      m.set_field(wram::Sprite_YSpeed, slot, static_cast<uint16_t>(0xFD00 + slot));
      m.set_field(wram::Sprite_Pose, slot, static_cast<uint16_t>(0x1000 + slot));
      m.set_field(wram::Sprite_DisplayedPose, slot, static_cast<uint16_t>(0x1100 + slot));
      m.set_field(wram::Sprite_AnimTimer, slot, static_cast<uint16_t>(0x0007 + slot));
    }
    return m;
  }
};

// A barrel whose number differs from the level's: state 1 after its first
// frame with the characters untouched, then the touch test every frame; the
// touch breaks it in the stated order and records the low byte of its
// number, whatever byte the level had; the follow-up template follows the
// level type, and the follow-up may take the barrel's own slot.
TEST_F(CheckpointBarrelTest, TouchingTheBarrelRecordsTheLevelsCheckpoint) {
  struct Case {
    uint16_t type, template_word, spawn_slot, old_byte;
  };
  const Case cases[] = {
      {0x0004, 0xFD27, kSpawnedSlot, 0x00}, {0x0000, 0x8FC7, kSpawnedSlot, 0x00}, {0x0003, 0x8FC7, kBarrelSlot, 0x21},
      {0x0005, 0x8FC7, kSpawnedSlot, 0x33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    constexpr uint16_t level = 0x0021, number = 0x0155, record = 0x000D;
    WramMachine m = world(number, level, c.type, record);
    m.set(wram::Level_RestartLevels + progress_index(level), c.old_byte);
    m.set(kSpawnSlot, c.spawn_slot);
    const WramMachine before = m;
    run(m, kBarrel, kCallKindJsl, 0x4A);
    EXPECT_EQ(m.field(wram::Sprite_State, kBarrelSlot), 1);
    EXPECT_TRUE(calls(m).empty());
    for (const uint16_t slot : {uint16_t{2}, uint16_t{4}}) {
      for (const uint16_t f : kCharacterFields) EXPECT_EQ(m.field(f, slot), before.field(f, slot)) << std::hex << f;
    }
    // Untouched: the animation and the off-screen check.
    run(m, kBarrel, kCallKindJsl, 0x4A);
    EXPECT_EQ(ids(calls(m)), (std::vector<uint16_t>{id(kHitbox), id(kOverlap), id(kAnimAdvance), id(kOffScreen)}));
    EXPECT_EQ(calls(m)[1].a, 0x0001);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBarrelSlot), 0x4A);
    // The touch.
    m.set(kTouch, 1);
    run(m, kBarrel, kCallKindJsl, 0x4A);
    const std::vector<Call> log = calls(m);
    ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kHitbox), id(kOverlap), id(kKnockAway), id(kDespawn), id(kSpawnLow),
                                               id(kDebris), id(kSound)}));
    EXPECT_EQ(log[2].a, 0x000A);
    EXPECT_EQ(log[2].checkpoint, number);
    EXPECT_EQ(log[4].y, c.template_word);
    EXPECT_EQ(log[5].slot, kBarrelSlot);
    EXPECT_EQ(log[6].a, 0x0014);
    EXPECT_EQ(restart_byte(m, level), number & 0xFF);
    EXPECT_EQ(m(wram::Level_RestartLevels + progress_index(level) + 1), 0);
    // Record 13: byte 1 of the marks, bit 7 - 5.
    EXPECT_EQ(m.ram[wram::ObjectPersistenceBits + 1], 0x04);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBarrelSlot), c.spawn_slot == kBarrelSlot ? 0x7777 : 0);

    // The break from work RAM filled with the pattern: nothing changes but
    // the checkpoint byte, the placement's mark, DP $2E (the byte's
    // argument), DP $76 (the mark's "scratch word") and what the despawn and
    // spawn stand-ins write.
    WramMachine p = world(number, level, c.type, record, true);
    p.set_field(wram::Sprite_State, kBarrelSlot, 1);
    p.set(kTouch, 1);
    p.set(kSpawnSlot, c.spawn_slot);
    const MachineOutcome o = run(p, kBarrel, kCallKindJsl, 0x4A);
    EXPECT_EQ(restart_byte(p, level), number & 0xFF);
    qel_test::expect_declared_changes(
        h, o,
        {.results = {qel_test::wram_cells(wram::Level_RestartLevels + progress_index(level), 1),
                     qel_test::wram_cells(wram::ObjectPersistenceBits + (record >> 3), 1), qel_test::dp_cells(0x2E),
                     word_of(wram::Sprite_Type, kBarrelSlot), word_of(wram::Sprite_Source, kBarrelSlot),
                     qel_test::dp_cells(0x86), word_of(wram::Sprite_Type, c.spawn_slot)},
         .scratch = {qel_test::dp_cells(0x76)}});
  }
}

// A barrel placed by no record (source bit 15) leaves every mark as it was.
TEST_F(CheckpointBarrelTest, BreakOfAnUnplacedBarrelMarksNoPlacement) {
  WramMachine m = world(0x0030, 0x0021, 0, wram::kSpriteSourceNone | 0x000D);
  m.set_field(wram::Sprite_State, kBarrelSlot, 1);
  m.set(kTouch, 1);
  m.set(kSpawnSlot, kSpawnedSlot);
  run(m, kBarrel, kCallKindJsl, 0x4A);
  for (uint16_t i = 0; i < 16; ++i) EXPECT_EQ(m.ram[wram::ObjectPersistenceBits + i], 0);
  EXPECT_EQ(restart_byte(m, 0x0021), 0x30);
}

// The restart at the barrel's number: the capture on the first frame, 60
// frames of hold with the shake on frames whose counter bit 0 is clear, the
// burst on the 61st frame of the hold. Partner flag, character in control,
// ridden buddy and level type vary.
TEST_F(CheckpointBarrelTest, LevelRestartedFromItsCheckpointBringsTheCharactersOutOfTheBarrel) {
  struct Case {
    uint16_t player;  // Game_CurrentPlayer
    bool partner, buddy;
    uint16_t type;
  };
  const Case cases[] = {
      {0, false, false, 0}, {0, true, true, 3}, {2, true, false, 1}, {1, false, true, 0}, {2, false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.player << " " << c.partner << " " << c.buddy << " " << c.type);
    constexpr uint16_t level = 0x0042;
    WramMachine m = world(level, level, c.type);
    const uint16_t active = c.player == 2 ? 4 : 2, other = active ^ 6;
    m.set(wram::Game_CurrentPlayer, c.player);
    m.set(wram::Level_StatusFlags, c.partner ? 0x0A00 | kPartnerFlag : 0x0A00);
    m.set(static_cast<uint16_t>(0x0510 + active), c.buddy ? kBuddySlot : 0);
    m.set(static_cast<uint16_t>(0x0510 + other), kBuddySlot + 2);  // never looked at
    m.set_field(wram::Sprite_State, kBuddySlot, 0x0003);
    m.set_field(wram::Sprite_Pose, kBuddySlot, 0x2000);
    m.set_field(wram::Sprite_DisplayedPose, kBuddySlot, 0x2004);
    m.set_field(wram::Sprite_AnimTimer, kBuddySlot, 0x0009);
    m.set_field(wram::Sprite_AnimSpeed, kBuddySlot, 0x0100);
    m.set_field(wram::Sprite_State, kBuddySlot + 2, 0x0003);
    const WramMachine before = m;

    run(m, kBarrel, kCallKindJsl, 0x4A);
    EXPECT_TRUE(calls(m).empty());
    EXPECT_EQ(m.field(wram::Sprite_State, kBarrelSlot), 2);
    EXPECT_EQ(m.field(kHold, kBarrelSlot), 0x3C);
    EXPECT_EQ(m.field(wram::Sprite_XPos, active), 0x0340);
    EXPECT_EQ(m.field(wram::Sprite_YPos, active), 0x01F8);
    for (const uint16_t f : {wram::Sprite_XSpeed, wram::Sprite_YSpeed, wram::Sprite_Pose, wram::Sprite_DisplayedPose,
                             wram::Sprite_AnimTimer}) {
      EXPECT_EQ(m.field(f, active), 0) << std::hex << f;
    }
    EXPECT_EQ(m.field(wram::Sprite_State, active), 0x0C);
    EXPECT_EQ(m.field(kSaved, kBarrelSlot), 0x20 + active);
    if (c.partner) {
      EXPECT_EQ(m.field(wram::Sprite_State, other), 0x0C);
      EXPECT_EQ(m.field(kPartnerSaved, kBarrelSlot), 0x20 + other);
      for (const uint16_t f : {wram::Sprite_Pose, wram::Sprite_DisplayedPose, wram::Sprite_AnimTimer}) {
        EXPECT_EQ(m.field(f, other), 0) << std::hex << f;
      }
      for (const uint16_t f : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_XSpeed, wram::Sprite_YSpeed}) {
        EXPECT_EQ(m.field(f, other), before.field(f, other)) << std::hex << f;
      }
    } else {
      EXPECT_EQ(m.field(wram::Sprite_State, other), 0x20 + other);
      EXPECT_EQ(m.field(wram::Sprite_Pose, other), 0x1000 + other);
      EXPECT_EQ(m.field(kPartnerSaved, kBarrelSlot), 0);
    }
    if (c.buddy) {
      EXPECT_EQ(m.field(wram::Sprite_State, kBuddySlot), 5);
      for (const uint16_t f : {wram::Sprite_Pose, wram::Sprite_DisplayedPose, wram::Sprite_AnimTimer,
                               wram::Sprite_AnimSpeed}) {
        EXPECT_EQ(m.field(f, kBuddySlot), 0) << std::hex << f;
      }
    } else {
      EXPECT_EQ(m.field(wram::Sprite_State, kBuddySlot), 3);
      EXPECT_EQ(m.field(wram::Sprite_AnimSpeed, kBuddySlot), 0x0100);
    }
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddySlot + 2), 3);

    // The hold: countdown n = $3C - k on the k-th frame; on frames with bit
    // 0 of the counter clear the X position toggles bit 3 (n < 6), bit 2
    // (n < $12) or bit 0 (n < $30).
    uint16_t x = 0x0340;
    for (int k = 1; k <= 60; ++k) {
      SCOPED_TRACE(k);
      const uint16_t counter = static_cast<uint16_t>(0x0100 + k);
      m.set(wram::FrameCounter, counter);
      run(m, kBarrel, kCallKindJsl, 0x4A);
      const int n = 0x3C - k;
      if ((counter & 1) == 0) x ^= n < 6 ? 8 : n < 0x12 ? 4 : n < 0x30 ? 1 : 0;
      EXPECT_EQ(m.field(kHold, kBarrelSlot), n);
      EXPECT_EQ(m.field(wram::Sprite_XPos, kBarrelSlot), x);
      EXPECT_TRUE(calls(m).empty());
      EXPECT_EQ(m.field(wram::Sprite_State, active), 0x0C);
    }
    // The burst: the checkpoint byte again, the states back, no follow-up.
    m.set(wram::Level_RestartLevels + progress_index(level), 0x0077);
    m.set(wram::FrameCounter, 0x0200);
    run(m, kBarrel, kCallKindJsl, 0x4A);
    const std::vector<Call> log = calls(m);
    ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kKnockAway), id(kDespawn), id(kDebris), id(kSound)}));
    EXPECT_EQ(log[0].a, 0x000D);
    EXPECT_EQ(log[3].a, 0x0014);
    EXPECT_EQ(m.field(kHold, kBarrelSlot), 0xFFFF);
    EXPECT_EQ(restart_byte(m, level), level);
    EXPECT_EQ(m.field(wram::Sprite_Type, kBarrelSlot), 0);
    EXPECT_EQ(m.field(wram::Sprite_State, active), 0x20 + active);
    EXPECT_EQ(m.field(wram::Sprite_State, other), 0x20 + other);
    EXPECT_EQ(m.field(wram::Sprite_State, kBuddySlot), c.buddy ? (c.type == 3 ? 4 : 1) : 3);
    for (uint16_t i = 0; i < 16; ++i) EXPECT_EQ(m.ram[wram::ObjectPersistenceBits + i], 0);
  }
}

// The partner flag is read again at the burst: set only then, the partner
// gets $1491 (0, as nothing was saved) as its state.
TEST_F(CheckpointBarrelTest, BurstReadsThePartnerFlagAgain) {
  WramMachine m = world(0x0042, 0x0042, 0);
  run(m, kBarrel, kCallKindJsl, 0x4A);
  m.set(wram::Level_StatusFlags, kPartnerFlag);
  m.set_field(kHold, kBarrelSlot, 0);
  run(m, kBarrel, kCallKindJsl, 0x4A);
  EXPECT_EQ(m.field(wram::Sprite_State, 2), 0x22);
  EXPECT_EQ(m.field(wram::Sprite_State, 4), 0);
}

// The barrel records its checkpoint; the life lost then turns the level
// number into its progress index, the map entry that starts the level again
// asks the level start for the restart level, and the level start runs the
// level at the barrel's number, where the barrel takes the characters in.
TEST_F(CheckpointBarrelTest, CheckpointRecordedByTheBarrelIsTheRestartPointALifeLostUses) {
  static const qel_test::RoutineRow flow_rows[] = {
#include "game/level_flow/level_flow_level_start.routine_rows.inc"
#include "game/level_flow/level_flow_life_lost.routine_rows.inc"
  };
  // The life-lost routines run as bodies, and of the level start only the
  // start step: its loaders are stubs.
  for (const qel_test::RoutineRow& r : flow_rows) {
    if (r.address >= 0x80812B && r.address <= 0x80817B) {
      h.add_routine(r.address, r.bodies[0], r.bodies[1], r.bodies[2], r.bodies[3]);
    }
  }
  h.add_routine(0x80827B, CODE_80827B_M0X0);
  place_both(qel_listing::level_flow_level_start);
  place_both(qel_listing::level_flow_life_lost);
  // The level start's loaders are stubs; the map entry sets the request of
  // the restart level and returns to the death code's caller.
  place_both(
      "org $80:81F5\nRTS\norg $80:A8B4\nRTS\norg $80:A8AD\nRTS\norg $B8:8261\nRTL\norg $80:82E8\nRTS\n"
      "org $80:82FE\nSTA $7E:1E86; RTS\n"
      "org $80:E1F8\nLDA #$0001; STA $0527; RTL\norg $80:E165\nBRK\norg $80:DE7B\nBRK\n");

  constexpr uint16_t first_level = 0x0021, checkpoint = 0x005C;
  WramMachine m = world(checkpoint, first_level, 0);
  m.set(wram::Player_LivesCount, 2);
  m.set(wram::Sprite_State + kBarrelSlot, 1);
  m.set(kTouch, 1);
  m.set(kSpawnSlot, kSpawnedSlot);
  run(m, kBarrel, kCallKindJsl, 0x4A);
  ASSERT_EQ(restart_byte(m, first_level), checkpoint);

  // A life lost in the level, then the start of its next run.
  m.set(kTouch, 0);
  run(m, 0x808131, kCallKindJsl);
  EXPECT_EQ(m(wram::Level_Number), progress_index(first_level));
  EXPECT_EQ(m(wram::Level_StartProgressCheck), 1);
  run(m, 0x80827B, kCallKindJsr);
  EXPECT_EQ(m(wram::Level_Number), checkpoint);
  EXPECT_EQ(m(0x1E86), checkpoint);  // the level the full load was asked for
  EXPECT_EQ(m(wram::Level_StartProgressCheck), 0);

  // The barrel of that number in the restarted level.
  WramMachine restarted = world(checkpoint, m(wram::Level_Number), 0);
  run(restarted, kBarrel, kCallKindJsl, 0x4A);
  EXPECT_EQ(restarted.field(wram::Sprite_State, kBarrelSlot), 2);
  EXPECT_EQ(restarted.field(wram::Sprite_State, 2), 0x0C);
  EXPECT_EQ(restarted.field(wram::Sprite_YPos, 2), 0x01F8);
}

// Deadlines all through the start check, the waiting state, the break, the
// hold and the burst yield at the entries that run and end as the whole run.
TEST_F(CheckpointBarrelTest, DeadlinesEndAsTheWholeRunAtTheRoutineEntries) {
  struct Case {
    uint16_t state, level, hold, touch;
    std::vector<uint32_t> entries;
  };
  const Case cases[] = {
      {0, 0x0042, 0, 0, {0xB6F696, 0xB6F6A6, 0xB6F7B0, 0xB6F810}},
      {0, 0x0041, 0, 0, {0xB6F696, 0xB6F6A6}},
      {1, 0x0041, 0, 0, {0xB6F696, 0xB6F6C3}},
      {1, 0x0041, 0, 1, {0xB6F696, 0xB6F6C3}},
      {2, 0x0042, 0x0004, 0, {0xB6F696, 0xB6F717}},
      {2, 0x0042, 0x0000, 0, {0xB6F696, 0xB6F717, 0xB6F76F, 0xB6F795}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.touch << " " << c.hold);
    WramMachine m = world(0x0042, c.level, 3);
    m.set_field(wram::Sprite_State, kBarrelSlot, c.state);
    m.set_field(kHold, kBarrelSlot, c.hold);
    m.set(kTouch, c.touch);
    m.set(kSpawnSlot, kSpawnedSlot);
    m.set(wram::Level_StatusFlags, kPartnerFlag);
    m.set(wram::Buddy_Slot1, kBuddySlot);
    const std::vector<uint32_t> yields = cut_all_through(m, kBarrel);
    for (const uint32_t entry : c.entries) EXPECT_TRUE(has(yields, entry)) << std::hex << entry;
  }
}

}  // namespace
