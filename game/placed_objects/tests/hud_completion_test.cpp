// The HUD digit glyph drawer and the level-completion marking: each against
// the interpreter, against what the original game defines (the two OAM entries and
// the pointer; the two progress calls in order with the caller's registers
// kept), and cut by deadlines.
#include <gtest/gtest.h>

#include "game/camera/camera_player_slot.bodies.h"
#include "game/camera/camera_player_slot.image.h"
#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/placed_objects/placed_objects_hud_digits.bodies.h"
#include "game/placed_objects/placed_objects_level_completion.bodies.h"
#include "game/placed_objects/placed_objects_hud_digits.image.h"
#include "game/placed_objects/placed_objects_level_completion.image.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/placed_objects/placed_objects_hud_digits.routine_rows.inc"
#include "game/placed_objects/placed_objects_level_completion.routine_rows.inc"
};

constexpr uint32_t kDigit = 0xB88789, kCompleted = 0xB8851A, kEmpty = 0xB8C0DE;
constexpr uint16_t kLogCount = 0x1F00, kLog = 0x1F02;

// The progress routines log (their address, A, X, Y) and return as they
// do: the character's record with "A, X changed; Y from
// Player_GetIndexOffset_Far" (a stand-in value here), the progress flags
// with "A, X changed" and Y kept; the carry spoiled.
const char* kStubs = R"(
  org $C0:0200
  PHX; LDX $1F00; STA $1F02,X; INX; INX; STX $1F00; PLX; RTL
  org $BC:B999
  PHA; LDA #$B999; JSL $C0:0200; PLA; JSL $C0:0200; TXA; JSL $C0:0200; TYA; JSL $C0:0200
  LDA #$1111; LDX #$2222; LDY #$3333; SEC; RTL
  org $BC:B912
  PHA; LDA #$B912; JSL $C0:0200; PLA; JSL $C0:0200; TXA; JSL $C0:0200; TYA; JSL $C0:0200
  LDA #$4444; LDX #$5555; SEC; RTL
)";

class HudCompletionTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::placed_objects_hud_digits);
    h.place(qel_listing::placed_objects_level_completion);
    h.place(kStubs);
    qel_test::add_routines(h, kRoutines);
  }
};

void set16(uint16_t a, uint16_t v) { qel_test::set_wram16(0x7E0000u + a, v); }

struct DigitCase {
  uint16_t digit, x, y, attr, pointer;
};

TEST_F(HudCompletionTest, DigitIsTwoStackedEntriesAtTheWritePointer) {
  const DigitCase cases[] = {
      {7, 0x00DC, 0x10, 0x30, 0x0300},  // the stated example
      {0, 0x00D7, 0xFC, 0x2E, 0x0200},  // the lower half's y wraps to $04
      {9, 0x00E1, 0x00, 0xFF, 0x03F8},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(c.digit);
    h.on_start([c](CpuState& s) {
      set16(wram::OAM_WritePointer, c.pointer);
      set16(0x004C, static_cast<uint16_t>(c.y << 8));
      set16(0x004E, static_cast<uint16_t>(c.attr << 8));
      for (uint16_t a = 0x0200; a < 0x0420; a += 2) set16(a, 0xEEEE);
      s.a = c.digit;
      s.x = c.x;
      s.y = 0x1234;
      s.db = 0xB8;
    });
    const MachineOutcome o = qel_test::run_both(h, kDigit, {.patterned = true});
    const uint16_t p = c.pointer;
    // "it writes two entries ...; then OAM_WritePointer := Y + 8. No free-space
    // test, no high-table bits."
    qel_test::expect_declared_changes(
        h, o, {.results = {qel_test::wram_cells(p, 8), qel_test::wram_cells(wram::OAM_WritePointer)}});
    const uint16_t upper_tile = static_cast<uint16_t>(c.attr << 8 | (0x66 + c.digit));
    EXPECT_EQ(word(o, p + 0), static_cast<uint16_t>(c.y << 8 | c.x));
    EXPECT_EQ(word(o, p + 2), upper_tile);
    EXPECT_EQ(word(o, p + 4), static_cast<uint16_t>(((c.y + 8) & 0xFF) << 8 | c.x));
    EXPECT_EQ(word(o, p + 6), static_cast<uint16_t>(upper_tile + 0x10));
    if (p > 0x0200) {
      EXPECT_EQ(word(o, p - 2), 0xEEEE);
    }
    EXPECT_EQ(word(o, p + 8), 0xEEEE);
    for (uint16_t a = 0x0400; a < 0x0420; a += 2) {
      if (a < p || a >= p + 8) {
        EXPECT_EQ(word(o, a), 0xEEEE) << "high table " << a;
      }
    }
    EXPECT_EQ(word(o, wram::OAM_WritePointer), p + 8);
    EXPECT_EQ(o.y, p);
    EXPECT_EQ(o.a, p + 8);
  }
  // The stated numbers.
  h.on_start([](CpuState& s) {
    set16(wram::OAM_WritePointer, 0x0300);
    set16(0x004C, 0x1000);
    set16(0x004E, 0x3000);
    s.a = 7;
    s.x = 0x00DC;
  });
  const MachineOutcome o = qel_test::run_both(h, kDigit);
  EXPECT_EQ(word(o, 0x0300), 0x10DC);
  EXPECT_EQ(word(o, 0x0302), 0x306D);
  EXPECT_EQ(word(o, 0x0304), 0x18DC);
  EXPECT_EQ(word(o, 0x0306), 0x307D);
}

TEST_F(HudCompletionTest, CompletionCallsTheProgressRoutinesAndKeepsTheRegisters) {
  h.on_start([](CpuState& s) {
    set16(kLogCount, 0);  // the stand-ins' log starts empty
    s.a = 0xAAAA;
    s.x = 0x0BBB;
    s.y = 0x0CCC;
    s.db = 0x80;
  });
  h.set_caller_bank(0xB8);
  const MachineOutcome o = qel_test::run_both(h, kCompleted, {.patterned = true});
  // From the pattern: the completion itself writes nothing; only the
  // progress routines' stand-ins log.
  qel_test::expect_declared_changes(h, o, {.log_count = kLogCount, .log_base = kLog});
  std::vector<uint16_t> log;
  for (uint16_t i = 0; i < word(o, kLogCount); i += 2) log.push_back(word(o, kLog + i));
  EXPECT_EQ(log, (std::vector<uint16_t>{0xB999, 0xAAAA, 0x0BBB, 0x0CCC, 0xB912, 0x0000, 0x2222, 0x3333}));
  EXPECT_EQ(o.a, 0xAAAA);
  EXPECT_EQ(o.x, 0x0BBB);
  EXPECT_EQ(o.y, 0x0CCC);
}

TEST_F(HudCompletionTest, EmptyLongRoutineChangesNothing) {
  h.on_start([](CpuState& s) {
    set16(kLogCount, 0);  // the stand-ins' log starts empty
    s.a = 0x1234;
    s.x = 0x5678;
    s.y = 0x9ABC;
    s.flag_c = 1;
  });
  const MachineOutcome o = qel_test::run_both(h, kEmpty, {.call_kind = kCallKindJsl, .patterned = true});
  qel_test::expect_declared_changes(h, o, {.log_count = kLogCount, .log_base = kLog});
  EXPECT_EQ(o.a, 0x1234);
  EXPECT_EQ(o.x, 0x5678);
  EXPECT_EQ(o.y, 0x9ABC);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(word(o, kLogCount), 0);
}

TEST_F(HudCompletionTest, DeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState& s) {
    set16(wram::OAM_WritePointer, 0x0300);
    s.a = 3;
    s.x = 0x00E1;
  });
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kDigit, {0, 10, 30, 60, 90})[0], kDigit);
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kCompleted, {0, 10, 40, 100, 200, 300, 400})[0], kCompleted);
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kEmpty, {0, 5}, {.call_kind = kCallKindJsl})[0], kEmpty);
}

// The marking with the progress routines and the controlled-slot look-up
// running as they are: the character under control is recorded as the
// level's clearing character (1 for the lead, 2 for the partner) unless one
// is recorded, the level's progress entry gets bit 0, and bit 7 too for the
// partner, written into level 64's entry for level 97; a first clearing
// sets bit 4 of Map_Flags. A, X and Y come back as they went in. (The
// character is 1 or 2 whenever a level can be cleared.)
const qel_test::RoutineRow kProgressRows[] = {
#include "game/camera/camera_player_slot.routine_rows.inc"
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};

TEST(LevelCompletionWithProgressRoutines, MarksTheLevelForTheCharacterUnderControl) {
  struct Case {
    const char* name;
    uint16_t level, player;
    uint8_t flags_before, char_before;
    uint16_t entry;  // the progress entry written
    uint8_t flags_after, char_after;
    bool first;
  };
  // Levels are their own progress index here, but for 97 (index $50) and 64.
  const Case cases[] = {
      {"lead, first clearing", 0x20, 1, 0x00, 0, 0x20, 0x01, 1, true},
      {"lead, marks kept", 0x20, 1, 0x04, 0, 0x20, 0x05, 1, true},
      {"partner, first clearing", 0x21, 2, 0x00, 0, 0x21, 0x81, 2, true},
      {"partner, cleared before by the lead", 0x21, 2, 0x01, 1, 0x21, 0x81, 1, false},
      {"level 97 written into level 64's entry", 97, 1, 0x00, 0, 64, 0x01, 1, true},
  };
  qel_test::each_case_and_entry_state(cases, [&](const Case& c, const qel_test::EntryState& e) {
    qel_test::reset_runtime();
    DiffHarness h;
    qel_test::place_listings(h, {&qel_listing::placed_objects_level_completion}, kRoutines);
    qel_test::place_listings(h, {&qel_listing::camera_player_slot, &qel_listing::level_flow_progress_flags},
                             kProgressRows);
    for (uint32_t n = 0; n < 256; ++n) h.rom().put8(0xBCBABA + n, static_cast<uint8_t>(n));
    h.rom().put8(0xBCBABA + 97, 0x50);
    const uint8_t index = c.level == 97 ? 0x50 : static_cast<uint8_t>(c.level);
    h.on_start(qel_test::entered(e, [&](CpuState& s) {
      s.a = 0xAAAA;
      s.x = 0x0BBB;
      s.y = 0x0CCC;
      s.db = 0x80;
      set16(wram::Level_Number, c.level);
      set16(wram::Game_CurrentPlayer, c.player);
      set16(wram::Map_Flags, 0x0201);
      qel_test::set_wram8(0x7E0000u + wram::Level_ProgressFlags + index, c.flags_before);
      qel_test::set_wram8(0x7E0000u + wram::Level_ProgressFlags + c.entry, c.flags_before);
      qel_test::set_wram8(0x7EFAFCu + index, c.char_before);
      qel_test::set_wram8(0x7EFAFCu + index + 1, 0x5C);
    }));
    h.set_caller_bank(0xB8);
    const MachineOutcome o = qel_test::run_both(h, kCompleted);
    EXPECT_EQ(o.wram[wram::Level_ProgressFlags + c.entry], c.flags_after);
    EXPECT_EQ(o.wram[0xFAFC + index], c.char_after);
    EXPECT_EQ(o.wram[0xFAFC + index + 1], 0x5C);
    EXPECT_EQ(word(o, wram::Map_Flags), c.first ? 0x0211 : 0x0201);
    EXPECT_EQ(o.a, 0xAAAA);
    EXPECT_EQ(o.x, 0x0BBB);
    EXPECT_EQ(o.y, 0x0CCC);
  });
}

}  // namespace
