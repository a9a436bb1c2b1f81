// The level exits that keep the banana count: while the screen is bright
// both only hold the actors; once it is dark the first sets the exit word,
// saves the ridden buddy of the active character, $0516, the count and
// $0579 and empties the count and its digits, the second takes the count
// back with its digits and bit 0 of $0579; both then leave through the
// level exit. Every run is the body against the interpreter on the same
// image; the effects are worked out here from the stated rules.
#include "game/player_states/player_states_banana_exits.bodies.h"
#include "game/player_states/player_states_banana_exits.image.h"
#include "game/player_states/tests/exits_waits_fixture.h"
#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/level_load/level_load_gameplay_helpers.bodies.h"
#include "game/level_load/level_load_gameplay_helpers.image.h"
#include "testsupport/body_checks.h"
#include "testsupport/entry_states.h"

namespace exits_waits_fixture {
namespace {

const qel_test::RoutineRow kRoutines[] = {
#include "game/player_states/player_states_banana_exits.routine_rows.inc"
};

constexpr uint32_t kSaveExit = 0xBF9EAC, kExitWord = 0xBF9EF8, kRestoreExit = 0xBF9F22;
// The saved block: the count, $0579, (a word the level exit writes), the
// ridden buddy and $0516.
constexpr uint16_t kSavedCount = wram::PauseExit_Words, kSavedFlags = wram::PauseExit_Words + 2,
                   kSavedThird = wram::PauseExit_Words + 4, kSavedBuddy = wram::PauseExit_Words + 6,
                   kSavedWord0516 = wram::PauseExit_Words + 8;
constexpr uint16_t kState = 0x004F;
constexpr uint16_t kDigitUnits = wram::HUD_BananaDigits, kDigitHundreds = wram::HUD_BananaDigits + 2;

class BananaExitsTest : public ExitsWaitsTest {
 protected:
  void SetUp() override {
    ExitsWaitsTest::SetUp();
    use(kRoutines);
    listings({&qel_listing::player_states_banana_exits});
  }
};

uint8_t byte_at(const MachineOutcome& o, uint16_t address) { return o.wram[address]; }

// A level with 123 bananas shown with their digits, a flag word, ridden
// buddies for both characters, and the block holding other values.
void level(CpuState& st, uint16_t slot) {
  enter_handler(st, slot, kState);
  set16(wram::Player_BananaCount, 123);
  set16(wram::HUD_BananaShown, 123);
  set16(kDigitUnits, 0x0203);     // units 3, tens 2
  set16(kDigitHundreds, 0xAA01);  // hundreds 1, the byte after them $AA
  set16(static_cast<uint16_t>(kDigitHundreds + 2), 0x00BB);
  set16(wram::Level_StatusFlags, 0x1235);
  set16(wram::Buddy_Slot1, 0x0010);
  set16(wram::Buddy_Slot2, 0x0012);
  set16(wram::LevelExit_Word0516, 0x0777);
  set16(wram::Level_Number, 0x0034);
  set16(wram::Level_Flags, 0x0000);
  set16(wram::Level_ReturnNumber, 0x0005);
  set16(wram::Game_CurrentPlayer, 1);
  for (const uint16_t cell : {kSavedCount, kSavedFlags, kSavedThird, kSavedBuddy, kSavedWord0516}) set16(cell, 0x9999);
  set16(wram::Sprite_FreezeMode, 0x0001);
}

TEST_F(BananaExitsTest, WhileTheScreenIsBrightBothOnlyHoldTheActors) {
  struct Row {
    uint32_t entry;
    uint16_t freeze;
  };
  for (const Row r : {Row{kSaveExit, 0x0011}, Row{kRestoreExit, 0x0003}}) {
    for (const uint16_t brightness : {0x800F, 0x0001, 0x820F}) {
      SCOPED_TRACE(testing::Message() << std::hex << r.entry << " brightness " << brightness);
      const auto start = [brightness](CpuState& st) {
        level(st, 2);
        set16(wram::Screen_Brightness, brightness);
      };
      const MachineOutcome o = run(r.entry, start);
      EXPECT_TRUE(calls(o).empty());
      EXPECT_EQ(at(o, wram::Sprite_FreezeMode), r.freeze);
      // From the pattern: the freeze alone.
      run_declared(r.entry, start, {.results = {qel_test::wram_cells(wram::Sprite_FreezeMode)}});
      EXPECT_EQ(at(o, wram::Player_BananaCount), 123);
      EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x1235);
      EXPECT_EQ(at(o, kSavedCount), 0x9999);
      EXPECT_EQ(at(o, wram::Level_ReturnNumber), 0x0005);
      EXPECT_EQ(at(o, wram::Sprite_State, 2), kState);
    }
  }
}

TEST_F(BananaExitsTest, SavingExitKeepsTheBlockAndEmptiesTheCount) {
  struct Row {
    uint16_t current_player, slot, brightness, saved_buddy;
  };
  const Row rows[] = {{0, 2, 0x8000, 0x0010}, {1, 4, 0x8000, 0x0010}, {2, 2, 0x0000, 0x0012},
                      {3, 4, 0x8210, 0x0010}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "player " << r.current_player << " slot " << r.slot);
    const auto start = [&r](CpuState& st) {
      level(st, r.slot);
      set16(wram::Game_CurrentPlayer, r.current_player);
      set16(wram::Screen_Brightness, r.brightness);
    };
    const MachineOutcome o = run(kSaveExit, start);
    const std::vector<Call> log = calls(o);
    EXPECT_EQ(ids(log), tags_of({kActivePlayerSlot, kLevelExit}));
    for (const Call& c : log) EXPECT_EQ(c.slot, r.slot);
    EXPECT_EQ(at(o, kSavedCount), 123);
    EXPECT_EQ(at(o, kSavedFlags), 0x1235);
    EXPECT_EQ(at(o, kSavedThird), 0x9999);
    EXPECT_EQ(at(o, kSavedBuddy), r.saved_buddy);
    EXPECT_EQ(at(o, kSavedWord0516), 0x0777);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), 0x1234);
    EXPECT_EQ(at(o, wram::Level_ReturnNumber), 0x0034);  // level $34
    EXPECT_EQ(at(o, wram::Player_BananaCount), 0);
    EXPECT_EQ(at(o, wram::HUD_BananaShown), 0);
    for (uint16_t b = kDigitUnits; b <= kDigitHundreds + 1; ++b) EXPECT_EQ(byte_at(o, b), 0) << std::hex << b;
    EXPECT_EQ(byte_at(o, kDigitHundreds + 2), 0xBB);
    EXPECT_EQ(at(o, kSeenFreeze), 0);  // the freeze ended before the exit
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(at(o, wram::Buddy_Slot1), 0x0010);
    EXPECT_EQ(at(o, wram::Buddy_Slot2), 0x0012);
    // From the pattern: the saved block, the flag word, the exit word, the
    // count, the shown count and its digits, the freeze.
    run_declared(kSaveExit, start,
                 {.results = with_stub_cells({qel_test::wram_cells(kSavedCount, kSavedWord0516 + 2 - kSavedCount),
                                              qel_test::wram_cells(wram::Level_StatusFlags),
                                              qel_test::wram_cells(wram::Level_ReturnNumber),
                                              qel_test::wram_cells(wram::Player_BananaCount),
                                              qel_test::wram_cells(wram::HUD_BananaShown),
                                              // "the two 16-bit stores at $052B and $052D clear the three digit
                                              // bytes and also the byte $052E"
                                              qel_test::wram_cells(kDigitUnits, 4),
                                              qel_test::wram_cells(wram::Sprite_FreezeMode)})});
  }
}

// The exit word, entered by JSR: negated while bit 5 of $1E15 is set,
// $34 in level $34, else the progress byte of the level's progress index.
TEST_F(BananaExitsTest, ExitWordByFlagLevelAndProgress) {
  struct Row {
    const char* what;
    uint16_t flags, word, level, progress_index, progress_word, result;
    bool looks_up;
  };
  const Row rows[] = {
      {"bit 5: 5 negated", 0x0020, 0x0005, 0x0012, 0x07, 0x1203, 0xFFFB, false},
      {"bit 5: 0 stays", 0xFFFF, 0x0000, 0x0034, 0x07, 0x1203, 0x0000, false},
      {"bit 5: $8000 stays", 0x0020, 0x8000, 0x0012, 0x07, 0x1203, 0x8000, false},
      {"bit 5: negative back", 0x0020, 0xFFFB, 0x0012, 0x07, 0x1203, 0x0005, false},
      {"level $34", 0xFFDF, 0x0099, 0x0034, 0x07, 0x1203, 0x0034, false},
      {"progress $1203", 0x0000, 0x0099, 0x0012, 0x07, 0x1203, 0x0003, true},
      {"progress $00FF", 0x0400, 0x0099, 0x0000, 0x2A, 0x00FF, 0x00FF, true},
      {"level $0134 is not $34", 0x0000, 0x0099, 0x0134, 0x00, 0x4480, 0x0080, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The progress index of the level as the ROM table holds it, and the
    // progress words, as placed bytes.
    const std::string table = "org $BC:" + hex4((kProgressIndexTable & 0xFFFF) + r.level) + "\ndb $" +
                              hex4(r.progress_index).substr(2) + "\n";
    stubs = exits_waits_stubs() + table;
    const MachineOutcome o = run(kExitWord, [&r](CpuState& st) {
      enter_handler(st, 2, kState);
      set16(wram::Level_Flags, r.flags);
      set16(wram::Level_ReturnNumber, r.word);
      set16(wram::Level_Number, r.level);
      qel_test::set_wram16(kExitProgress + r.progress_index, r.progress_word);
      st.x = 0x1111;
    }, kCallKindJsr);
    EXPECT_EQ(at(o, wram::Level_ReturnNumber), r.result);
    EXPECT_EQ(ids(calls(o)), r.looks_up ? tags_of({kProgressIndex}) : tags_of({}));
    EXPECT_EQ(at(o, wram::Level_Number), r.level);
  }
}

TEST_F(BananaExitsTest, RestoringExitTakesTheCountAndBitZeroBack) {
  struct Row {
    uint16_t saved_flags, flags, result;
  };
  for (const Row r : {Row{0x0001, 0x1234, 0x1235}, Row{0xFFFE, 0x1235, 0x1234}, Row{0x0000, 0x0000, 0x0000},
                      Row{0xFFFF, 0x8000, 0x8001}}) {
    SCOPED_TRACE(testing::Message() << hex4(r.saved_flags) << " into " << hex4(r.flags));
    const auto start = [&r](CpuState& st) {
      level(st, 4);
      set16(wram::Screen_Brightness, 0x8000);
      set16(wram::Player_BananaCount, 0);
      set16(wram::HUD_BananaShown, 0);
      set16(kSavedCount, 257);
      set16(kSavedFlags, r.saved_flags);
      set16(wram::Level_StatusFlags, r.flags);
    };
    const MachineOutcome o = run(kRestoreExit, start);
    EXPECT_EQ(ids(calls(o)), tags_of({kDigits, kLevelExit}));
    EXPECT_EQ(at(o, kSeenCount), 257);  // the count was back before its digits were made
    EXPECT_EQ(at(o, wram::Player_BananaCount), 257);
    EXPECT_EQ(at(o, wram::HUD_BananaShown), 257);
    EXPECT_EQ(byte_at(o, kDigitUnits), 7);
    EXPECT_EQ(byte_at(o, kDigitUnits + 1), 5);
    EXPECT_EQ(byte_at(o, kDigitHundreds), 2);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), r.result);
    EXPECT_EQ(at(o, kSeenFreeze), 3);
    EXPECT_EQ(at(o, wram::Sprite_FreezeMode), 3);
    EXPECT_EQ(at(o, kSavedCount), 257);
    // From the pattern: the count, the shown count, the digits the digit
    // step writes, the flag word and the freeze alone.
    run_declared(kRestoreExit, start,
                 {.results = with_stub_cells({qel_test::wram_cells(wram::Player_BananaCount),
                                              qel_test::wram_cells(wram::HUD_BananaShown),
                                              qel_test::wram_cells(kDigitUnits, 3),
                                              qel_test::wram_cells(wram::Level_StatusFlags),
                                              qel_test::wram_cells(wram::Sprite_FreezeMode)})});
  }
}

// One exit saves, a later one restores: between them the level changed and
// the count started again from 0; after the second exit the count, the
// shown count and its digits are those of before and bit 0 of $0579 too.
TEST_F(BananaExitsTest, TheBananaCountSavedAndRestoredAcrossTheLevelExits) {
  constexpr uint16_t kBetween = 0x1C90;  // count, shown, digits, flags after the first exit
  stubs += "org $C0:2000\n"
           "  JSL $BF:9EAC\n"
           "  LDA $057B; STA $" + hex4(kBetween) + "; LDA $0529; STA $" + hex4(kBetween + 2) +
           "; LDA $052B; STA $" + hex4(kBetween + 4) + "; LDA $052D; STA $" + hex4(kBetween + 6) +
           "; LDA $0579; STA $" + hex4(kBetween + 8) + "\n"
           "  LDA #$0028; STA $057B; STA $0529\n"   // 40 bananas in the other level
           "  LDA #$0000; STA $0579\n"
           "  JSL $BF:9F22\n"
           "  RTL\n";
  for (const uint16_t flags : {0x0001, 0x1234}) {
    SCOPED_TRACE(hex4(flags));
    const MachineOutcome o = run(0xC02000, [flags](CpuState& st) {
      level(st, 2);
      set16(wram::Level_StatusFlags, flags);
      set16(wram::Screen_Brightness, 0x8000);
    });
    EXPECT_EQ(at(o, kBetween), 0);
    EXPECT_EQ(at(o, kBetween + 2), 0);
    EXPECT_EQ(at(o, kBetween + 4), 0);
    EXPECT_EQ(at(o, kBetween + 6) & 0xFF, 0);
    EXPECT_EQ(at(o, kBetween + 8), flags & 0xFFFE);
    EXPECT_EQ(at(o, wram::Player_BananaCount), 123);
    EXPECT_EQ(at(o, wram::HUD_BananaShown), 123);
    EXPECT_EQ(byte_at(o, kDigitUnits), 3);
    EXPECT_EQ(byte_at(o, kDigitUnits + 1), 2);
    EXPECT_EQ(byte_at(o, kDigitHundreds), 1);
    EXPECT_EQ(at(o, wram::Level_StatusFlags), flags & 1);
    const std::vector<uint16_t> both = tags_of({kActivePlayerSlot, kLevelExit, kDigits, kLevelExit});
    EXPECT_EQ(ids(calls(o)), both);
  }
}

TEST_F(BananaExitsTest, DeadlineCutsEndAsTheWholeRun) {
  struct Row {
    uint32_t entry;
    uint16_t brightness, flags, level;
  };
  const Row rows[] = {{kSaveExit, 0x800F, 0, 0x34},   {kSaveExit, 0x8000, 0, 0x12}, {kSaveExit, 0x8000, 0x20, 0x12},
                      {kRestoreExit, 0x800F, 0, 0},   {kRestoreExit, 0x8000, 0, 0}, {kExitWord, 0, 0, 0x34},
                      {kExitWord, 0, 0, 0x12},        {kExitWord, 0, 0x20, 0x12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry << " brightness " << r.brightness << " level " << r.level);
    expect_cuts(r.entry, [&r](CpuState& st) {
      level(st, 4);
      set16(wram::Screen_Brightness, r.brightness);
      set16(wram::Level_Flags, r.flags);
      set16(wram::Level_Number, r.level);
      set16(kSavedFlags, 0x0001);
    }, r.entry == kExitWord ? kCallKindJsr : kCallKindJsl);
  }
}

TEST_F(BananaExitsTest, ListingKeepsToItsStretch) {
  states_fixture::expect_within(qel_listing::player_states_banana_exits, kSaveExit, 0xBF9F50);
}

// With the real slot of the character under control, the real progress
// index of the level and the real banana digits in place of their
// stand-ins; the level exit stays a logging stub (its work is the level's
// end). Leaving on the dark screen: the saved buddy word is the ridden
// buddy of the character under control (2 x Game_CurrentPlayer for 1 and
// 2, else the lead's), the exit word the level's progress byte at $7E:F9FC
// + its index (negated from the old word while bit 5 of $1E15 is set, $34
// in level $34). Coming back: the count, its shown copy and its digits
// (hundreds, tens, ones) from the saved count, bit 0 of $0579 from the
// saved word.
const qel_test::RoutineRow kRealExitRoutines[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
#include "game/level_load/level_load_gameplay_helpers.routine_rows.inc"
#include "game/player_states/player_states_banana_exits.routine_rows.inc"
};

struct RealExitScene {
  DiffHarness h, plain;
  RealExitScene() {
    // Level -> progress index: $23 -> $33, else the level itself.
    std::vector<uint8_t> index_table(256);
    for (int i = 0; i < 256; ++i) index_table[i] = static_cast<uint8_t>(i);
    index_table[0x23] = 0x33;
    for (DiffHarness* d : {&h, &plain}) {
      for (const qel_test::ListingImage* l :
           {&qel_listing::player_states_banana_exits, &qel_listing::camera_player_slot,
            &qel_listing::level_flow_progress_flags, &qel_listing::level_load_gameplay_helpers}) {
        d->place(*l);
      }
      qel_test::place_stubs(*d, {qel_test::Stub{.at = kLevelExit, .logs = {qel_test::kLogA},
                                                .spoils = qel_test::kSpoilAll}});
      d->rom().put(0xBCBABA, index_table);
    }
    qel_test::add_routines(h, kRealExitRoutines);
  }
  MachineOutcome run(uint32_t entry, const std::function<void(CpuState&)>& prepare) {
    const auto start = [prepare](CpuState& c) {
      qel_test::set_wram16(qel_test::kCallLogCount, 0);
      prepare(c);
    };
    h.on_start(start);
    plain.on_start(start);
    return qel_test::run_both(plain, h, entry, {.call_kind = kCallKindJsl});
  }
};

TEST(BananaExitsWithRealCalleesTest, LeavingSavesTheControlledCharactersBuddyAndTheProgressWord) {
  struct Case {
    const char* name;
    uint16_t player, level, level_flags, old_word;
    uint16_t saved_buddy, exit_word;
  };
  const Case cases[] = {
      {"player 2, level $23 by its index", 2, 0x23, 0x0000, 0x0007, 0x0014, 0x00A5},
      {"player 1, level $34", 1, 0x34, 0x0000, 0x0007, 0x0012, 0x0034},
      {"player 3 counts as the lead, negated word", 3, 0x23, 0x0020, 0x0007, 0x0012, 0xFFF9},
  };
  qel_test::each_case_and_entry_state(cases, [](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    RealExitScene r;
    const MachineOutcome o = r.run(kSaveExit, qel_test::entered(e, [&c](CpuState&) {
      set16(wram::Game_CurrentPlayer, c.player);
      set16(0x003E, c.level);
      set16(wram::Level_Flags, c.level_flags);
      set16(0x0565, c.old_word);
      qel_test::set_wram8(0x7EF9FCu + 0x33, 0xA5);
      qel_test::set_wram8(0x7EF9FCu + 0x34, 0x5A);
      set16(wram::Screen_Brightness, 0x8200);
      set16(wram::Player_RiddenBuddySlot, 0x0012);
      set16(wram::Player_RiddenBuddySlot + 2, 0x0014);
      set16(0x0516, 0x0016);
      set16(0x057B, 0x0063);
      set16(wram::Level_StatusFlags, 0x00F1);
    }));
    EXPECT_EQ(qel_test::word(o, 0x055F), c.saved_buddy);
    EXPECT_EQ(qel_test::word(o, 0x0565), c.exit_word);
    EXPECT_EQ(qel_test::word(o, 0x0561), 0x0016);
    EXPECT_EQ(qel_test::word(o, 0x0559), 0x0063);
    EXPECT_EQ(qel_test::word(o, 0x055B), 0x00F1);
    EXPECT_EQ(qel_test::word(o, wram::Level_StatusFlags), 0x00F0);
    EXPECT_EQ(qel_test::word(o, 0x057B), 0);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 0);
    EXPECT_EQ(qel_test::read_tags(o.wram), std::vector<uint16_t>{static_cast<uint16_t>(kLevelExit)});
  });
}

TEST(BananaExitsWithRealCalleesTest, ComingBackRebuildsTheCountAndItsDigits) {
  for (const uint16_t count : {0x0000, 0x0009, 0x007B, 0x00FF}) {
    SCOPED_TRACE(count);
    qel_test::reset_runtime();
    RealExitScene r;
    const MachineOutcome o = r.run(kRestoreExit, [count](CpuState&) {
      set16(wram::Screen_Brightness, 0x0000);
      set16(0x0559, count);
      set16(0x055B, 0x0001);
      set16(wram::Level_StatusFlags, 0x8000);
      set16(0x052B, 0xEEEE);
      set16(0x052D, 0xEEEE);
    });
    EXPECT_EQ(qel_test::word(o, 0x057B), count);
    EXPECT_EQ(qel_test::word(o, 0x0529), count);
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E052D), count / 100);
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E052C), count % 100 / 10);
    EXPECT_EQ(qel_test::wram_byte(o, 0x7E052B), count % 10);
    EXPECT_EQ(qel_test::word(o, wram::Level_StatusFlags), 0x8001);
    EXPECT_EQ(qel_test::word(o, wram::Sprite_FreezeMode), 3);
    EXPECT_EQ(qel_test::read_tags(o.wram), std::vector<uint16_t>{static_cast<uint16_t>(kLevelExit)});
  }
}

}  // namespace
}  // namespace exits_waits_fixture
