// The level init finish, the level-start palette or companion and the
// ridden-buddy carry-over on a synthetic level: each body runs against the
// interpreter on the same bytes, whole and cut by frame deadlines, and leaves
// the per-level words, light state, companion, persistence restore, buddy
// words, calls and sequencer step that the reference gives for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/level_flow/tests/level_start_fixture.h"

namespace level_start_fixture {
namespace {

// Seeded into cells before a run. A cell that still reads $0BAD afterwards was left alone, which
// the checks tell apart from a cell that was written with 0.
constexpr uint16_t kJunk = 0x0BAD;
// prepare() stores this in kSpawnedSlot, and the checks read the companion's position and state at
// each sprite field plus this offset. It differs from slots 2 and 4, which stand for the two
// players.
constexpr uint16_t kCompanionSlot = 0x0012;

// Progress indexes: $20 and $21 share index 7, $34 and $35 share 9.
const std::vector<Level> kFinishLevels = {
    {0x20, 0, 0, 0, 7},  {0x21, 0, 0, 0, 7},  {0x22, 0, 0, 0, 8},  {0x34, 0, 0, 0, 9},
    {0x35, 0, 0, 0, 9},  {0x36, 0, 0, 0, 10}, {0x3D, 0, 0, 0, 11}, {0x5E, 0, 0, 0, 12},
    {0x84, 0, 0, 0, 13}, {0x85, 0, 0, 0, 14}, {0x00, 0, 0, 0, 0},
};
// Looks the level up in kFinishLevels, so any level or saved level used by a finish case needs a
// row there. Level $00 has one because many cases save level 0; its index 0 is shared with no
// other row, so those cases never count as a match. An unknown level fails the test and yields -1.
int progress_index(uint16_t level) {
  for (const Level& l : kFinishLevels)
    if (l.number == level) return l.progress_index;
  ADD_FAILURE() << "no level " << level;
  return -1;
}

class InitFinishTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_start_chain(h);
    place_levels(h, kFinishLevels);
    // Entry 0 is the step that prepare() installs as current, and entry 1 is the frame step. A
    // finish that advances the sequencer by one therefore ends with index 1 and the frame step's
    // low word as the routine.
    place_step_table(h, {0x827B, kFrameStepAddress & 0xFFFF, 0, 0, 0, 0, 0, 0, 0});
  }
};

// One start state for the finish. The saved level goes to kPersistLevel, and player defaults to 1
// so that only cases about the controlled character need to give it.
struct FinishCase {
  const char* name;
  uint16_t level, type, attributes, saved_level;
  uint16_t player = 1;
};

// What the level-start palette or companion does, from its cases.
struct StartPaletteEffect {
  // The expected arguments of the palette calls, in order; empty means that no such call may
  // appear in the log.
  std::vector<uint16_t> palettes;
  bool light = false, companion = false;
};
// Bit 2 of the attributes is tested first, and the level number matters only when it is clear.
// Level $3D with $0100 still gets palette $8CCE, because bit 8 counts only together with bit 2;
// level $36 with $0104 gets the companion and not its palette.
StartPaletteEffect start_palette_effect(uint16_t level, uint16_t attributes) {
  StartPaletteEffect e;
  if (!(attributes & 0x0004)) {
    if (level == 0x36 || level == 0x3D || level == 0x84 || level == 0x85) {
      e.palettes = {0x8CCE};
      e.light = true;
    }
  } else if (!(attributes & 0x0100)) {
    e.palettes = {0x8F80};
    e.light = true;
  } else {
    e.companion = true;
  }
  return e;
}

// The case is captured by value because the harness calls this start function later, when a run
// begins. It stays registered for the declared-changes run that follows in the same loop pass.
void prepare(DiffHarness& h, const FinishCase& c) {
  h.on_start([c](CpuState&) {
    set16(wram::Level_Number, c.level);
    set16(wram::Level_Type, c.type);
    set16(wram::Level_Mode, c.attributes);
    set16(kPersistLevel, c.saved_level);
    // Bit 6 starts set and bit 8 clear, so both expected edits show: the word must end as $1E3F
    // without the light and $1F3F with it.
    set16(wram::Level_StatusFlags, 0x1E7F);
    set16(kLightState, kJunk);
    set16(wram::Game_CurrentPlayer, c.player);
    set16(wram::Game_StepList, 0x81E3);
    set16(wram::Game_StepIndex, 0);
    set16(wram::Game_StepRoutine, 0x827B);
    set16(wram::Screen_Brightness, 0x0F0F);
    set16(wram::OAM_WritePointer, 0x0100);
    set16(wram::Boot_Word3C, kJunk);
    set16(wram::Level_StepClassLimit, kJunk);
    set16(wram::Player_Gravity, kJunk);
    set16(wram::Player_Gravity + 2, kJunk);
    qel_test::set_wram16(kSpawnedSlot, kCompanionSlot);
    // Each player slot gets its own X, $0302 and $0304, so the companion's X reveals which
    // character it was placed at.
    for (uint16_t slot : {2, 4}) set16(static_cast<uint16_t>(wram::Sprite_XPos + slot), static_cast<uint16_t>(0x0300 + slot));
    set16(wram::Sprite_XPos + kCompanionSlot, kJunk);
    set16(wram::Sprite_YPos + kCompanionSlot, kJunk);
    set16(wram::Sprite_State + kCompanionSlot, kJunk);
  });
}

TEST_F(InitFinishTest, FinishSetsTheLevelWordsAndAdvancesTheSequencer) {
  const FinishCase cases[] = {
      {"type 3 without bit 10: limit $1C", 0x22, 3, 0x0000, 0x0000},
      {"type 3 with bit 10: limit $2C", 0x22, 3, 0x0400, 0x0000},
      {"type 8: slope limit 5", 0x22, 8, 0x0000, 0x0000},
      {"type 10: slope limit 5", 0x22, 10, 0x0000, 0x0000},
      {"type 9", 0x22, 9, 0x0000, 0x0000},
      {"saved level shares the progress index: restored", 0x20, 0, 0x0000, 0x0021},
      {"saved level is the level: restored", 0x22, 0, 0x0000, 0x0022},
      {"saved level of another index: kept", 0x22, 0, 0x0000, 0x0021},
      {"level $34 never restores", 0x34, 0, 0x0000, 0x0035},
      {"level $5E has no lives counter", 0x5E, 0, 0x0000, 0x005E},
      {"bit 2 clear, level $36: palette $8CCE and the light", 0x36, 0, 0x0000, 0x0000},
      {"bit 2 clear, level $3D", 0x3D, 0, 0x0100, 0x0000},
      {"bit 2 clear, level $84", 0x84, 0, 0x0000, 0x0000},
      {"bit 2 clear, level $85", 0x85, 0, 0x0000, 0x0000},
      {"bit 2: palette $8F80 and the light", 0x22, 0, 0x0004, 0x0000},
      {"bits 2 and 8: companion at player 1", 0x22, 0, 0x0104, 0x0000, 1},
      {"bits 2 and 8: companion at player 2", 0x36, 0, 0x0104, 0x0000, 2},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(h, c);
    const MachineOutcome o = qel_test::run_both(h, kInitFinish);
    const StartPaletteEffect e = start_palette_effect(c.level, c.attributes);
    // Bit 10 matters for type 3 only; the other types expect $2C whatever the attributes are.
    EXPECT_EQ(word(o, wram::Boot_Word3C), (c.type == 3 && !(c.attributes & 0x0400)) ? 0x001C : 0x002C);
    EXPECT_EQ(word(o, wram::Level_StepClassLimit), (c.type == 8 || c.type == 10) ? 5 : 6);
    EXPECT_EQ(word(o, wram::Player_Gravity), 0xFF90);
    EXPECT_EQ(word(o, wram::Player_Gravity + 2), 0xFF90);
    EXPECT_EQ(word(o, wram::Screen_Brightness), 0x0300);
    EXPECT_EQ(word(o, wram::OAM_WritePointer), 0x0200);
    EXPECT_EQ(word(o, wram::Level_StatusFlags), (0x1E7F & ~0x0040) | (e.light ? 0x0100 : 0));
    EXPECT_EQ(word(o, kLightState), e.light ? 5 : kJunk);
    EXPECT_EQ(args_of(o, kPalette), e.palettes);
    if (e.companion) {
      // Player 1 maps to slot 2 and player 2 to slot 4, so with player 2 the companion must stand
      // at X $0304.
      const uint16_t controlled = static_cast<uint16_t>(2 * c.player);
      EXPECT_EQ(word(o, wram::Sprite_XPos + kCompanionSlot), 0x0300 + controlled);
      EXPECT_EQ(word(o, wram::Sprite_YPos + kCompanionSlot), 0x0200);
      EXPECT_EQ(word(o, wram::Sprite_State + kCompanionSlot), 2);
      EXPECT_EQ(args_of(o, kSpawnActor).size(), 1u);
    } else {
      EXPECT_EQ(word(o, wram::Sprite_XPos + kCompanionSlot), kJunk);
      EXPECT_TRUE(args_of(o, kSpawnActor).empty());
    }
    // the persistence bits: same progress index as the saved level
    const bool checked = c.level != 0x34;
    // Levels match by index, not by number: $20 with saved $21 restores since both have index 7,
    // while $22 (index 8) with saved $21 does not. Level $34 shares index 9 with saved $35 but is
    // left out before the comparison.
    const bool restored = checked && progress_index(c.level) == progress_index(c.saved_level);
    // When the saved level is 0 this word reads 0 either way, so in those cases the call order
    // below is what shows that no restore happened.
    EXPECT_EQ(word(o, kPersistLevel), restored ? 0 : c.saved_level);
    // the calls after the start palette, in order
    std::vector<LoggedCall> after;
    // Calls belonging to the start palette or companion vary by case and are dropped, which leaves
    // one sequence that depends only on the level and the saved level.
    for (const LoggedCall& k : logged(o))
      if (k.id != kPalette && k.id != kSpawnActor && k.id != kControlled) after.push_back(k);
    std::vector<uint16_t> ids;
    for (const LoggedCall& k : after) ids.push_back(k.id);
    std::vector<uint16_t> order = {kHideOam, kCamera, kScanner};
    if (c.level != 0x5E) order.push_back(kLives);
    if (checked) order.insert(order.end(), {kProgressIndex, kProgressIndex});
    if (restored) order.push_back(kPersistRestore);
    EXPECT_EQ(ids, order);
    // A failed EXPECT_EQ on the order does not stop the test, so this guards the access to the
    // first element.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].a, 0x0200);  // the sprite table is emptied from $0200 on
    if (checked) {
      EXPECT_EQ(args_of(o, kProgressIndex), (std::vector<uint16_t>{c.level, c.saved_level}));
    }
    // the sequencer's next step; its RTS ended the finish
    EXPECT_EQ(word(o, wram::Game_StepIndex), 1);
    EXPECT_EQ(word(o, wram::Game_StepRoutine), kFrameStepAddress & 0xFFFF);
    EXPECT_EQ(o.s, 0x01FF);
    // The finish's words, and the companion's slot fields and its spawn's
    // DP $86.
    qel_test::DeclaredChanges d;
    add_finish_changes(d);
    for (const uint16_t field : {wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_State}) {
      // These cells are declared for every case, even without a companion; the junk check on X
      // above covers that it then stays untouched.
      d.results.push_back(qel_test::field_cells(field, kCompanionSlot));
    }
    d.results.push_back(qel_test::dp_cells(wram::Sprite_NewSlot));
    qel_test::expect_declared_changes(h, kInitFinish, with_start_log(d));
  }
}

// The carry-over of a ridden buddy: consumed by the character under control
// with attribute bit 6, both ridden-buddy words cleared without it.
TEST_F(InitFinishTest, CarryOverGivesTheBuddyToTheCharacterUnderControl) {
  // The two ridden-buddy words start with different values, $0BAD and $1234, so an untouched word
  // is recognisable and a write to the wrong one shows.
  struct CarryCase {
    const char* name;
    uint16_t attributes, carried, player;
    uint16_t carried_after, lead_after, second_after;
  };
  // The word written is 2 whatever buddy was carried; the player only selects which word receives
  // it, the second for player 2 and the first for players 1 and 0. $FFBF sets every attribute bit
  // except bit 6, so no other bit may trigger the carry-over.
  const CarryCase cases[] = {
      {"bit 6 clear: nobody rides, the carried buddy stays", 0x0000, 0x000A, 1, 0x000A, 0, 0},
      {"bit 6 clear, nothing carried", 0xFFBF, 0x0000, 2, 0x0000, 0, 0},
      {"bit 6, nothing carried: untouched", 0x0040, 0x0000, 1, 0x0000, kJunk, 0x1234},
      {"bit 6, player 1 rides in", 0x0040, 0x000B, 1, 0x0000, 2, 0x1234},
      {"bit 6, player 2 rides in", 0x0041, 0x0009, 2, 0x0000, kJunk, 2},
      {"bit 6, player word 0: the lead rides in", 0x0040, 0x000C, 0, 0x0000, 2, 0x1234},
  };
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([c](CpuState&) {
      set16(wram::Level_Mode, c.attributes);
      set16(kBuddyCarried, c.carried);
      set16(wram::Game_CurrentPlayer, c.player);
      set16(wram::Buddy_Slot1, kJunk);
      set16(wram::Buddy_Slot2, 0x1234);
      set16(wram::LevelExit_Word0516, 0x000B);
    });
    const MachineOutcome o = qel_test::run_both(h, kBuddyCarry);
    EXPECT_EQ(word(o, kBuddyCarried), c.carried_after);
    EXPECT_EQ(word(o, wram::Buddy_Slot1), c.lead_after);
    EXPECT_EQ(word(o, wram::Buddy_Slot2), c.second_after);
    EXPECT_EQ(word(o, wram::LevelExit_Word0516), 0x000B);  // the buddy type stays
    // The two ridden-buddy words and the carried buddy.
    qel_test::expect_declared_changes(
        h, kBuddyCarry,
        with_start_log({.results = {qel_test::wram_cells(wram::Buddy_Slot1, 4), qel_test::wram_cells(kBuddyCarried)}}));
  }
}

TEST_F(InitFinishTest, FinishPaletteAndCarryOverEndTheSameWhenCut) {
  struct CutCase {
    uint32_t entry;
    FinishCase c;
  };
  // The first case combines several branches in one run: limit $1C from type 3, palette $8F80 with
  // the light from bit 2, and a restore because $20 and $21 share an index.
  const CutCase cases[] = {
      {kInitFinish, {"restore", 0x20, 3, 0x0004, 0x0021}},
      {kInitFinish, {"companion", 0x22, 8, 0x0104, 0x0022, 2}},
      {kStartPalette, {"companion", 0x22, 0, 0x0104, 0, 1}},
      {kStartPalette, {"light", 0x85, 0, 0x0000, 0, 1}},
      {kBuddyCarry, {"carry", 0x22, 0, 0x0040, 0, 2}},
  };
  for (const CutCase& k : cases) {
    SCOPED_TRACE(k.c.name);
    prepare(h, k.c);
    // FinishCase has no field for a carried buddy, so this entry registers its own start state:
    // bit 6, a carried buddy and player 2, the path that fills the second ridden-buddy word and
    // clears the carried one.
    if (k.entry == kBuddyCarry) {
      h.on_start([](CpuState&) {
        set16(wram::Level_Mode, 0x0040);
        set16(kBuddyCarried, 0x000A);
        set16(wram::Game_CurrentPlayer, 2);
      });
    }
    expect_same_when_cut_through(h, k.entry, {0, 8, 60}, 12);
  }
}

}  // namespace
}  // namespace level_start_fixture
