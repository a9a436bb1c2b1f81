// The camera region editor: each routine against the interpreter on the
// listing's bytes, and the record words and the region index checked
// against the stated steps. The record look-up of the camera code is a
// stand-in: X := the list base held at $1FF0 + 8 x Camera_RegionIndex. The
// list lies in WRAM (seen through bank $BC's low mirror) unless a case puts
// it in the cartridge's ROM, where the editors' stores are dropped.
#include <vector>

#include "game/sprites/sprites_region_editor.bodies.h"
#include "game/sprites/sprites_region_editor.image.h"
#include "game/camera/camera_regions.bodies.h"
#include "game/camera/camera_regions.image.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRegionRoutines[] = {
#include "game/sprites/sprites_region_editor.routine_rows.inc"
};

constexpr uint32_t kXStart = 0xBCAF8C, kMaximum = 0xBCAFBB, kMinimum = 0xBCAFEA, kPrevious = 0xBCB019,
                   kNext = 0xBCB02A;
constexpr uint16_t kBasePointer = 0x1FF0;
constexpr uint16_t kWramList = 0x1C00, kRomList = 0x9000;
constexpr uint16_t kLeft = 0x0200, kRight = 0x0100, kUp = 0x0800, kDown = 0x0400, kL = 0x0020, kR = 0x0010;
constexpr uint16_t kXBefore = 0x5A5A;  // X at the call: kept when no look-up is made

const char* kLookup = R"(org $BC:B040
RTS
LDA $1AF9
ASL A
ASL A
ASL A
CLC
ADC $1FF0
TAX
RTS
)";

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

struct Region {
  uint16_t x_start, minimum, maximum, flags;
};

// Records 0..n-1 and the terminator.
std::vector<Region> list_with(const Region& current, bool current_is_last) {
  std::vector<Region> l = {{0x0000, 0x0010, 0x00F0, 0}, current};
  if (!current_is_last) l.push_back({0x0300, 0x0020, 0x00E0, 0});
  l.push_back({0xFFFF, 0, 0, 0});
  return l;
}

std::string rom_list(const std::vector<Region>& l) {
  std::vector<uint16_t> words;
  for (const Region& r : l) words.insert(words.end(), {r.x_start, r.minimum, r.maximum, r.flags});
  return qel_test::words_source(0xBC9000, words);
}

struct Case {
  const char* what;
  uint32_t routine;
  uint16_t held, pressed, index;
  Region current;  // record 1
  bool current_is_last;
  uint16_t expect_index;
  Region expect;  // record 1 after the call
  bool looked_up;
};

const Region kRec = {0x0100, 0x0040, 0x0080, 0x0001};

const Case kCases[] = {
    {"left: X start - 2", kXStart, kLeft, 0, 1, kRec, false, 1, {0x00FE, 0x0040, 0x0080, 1}, true},
    {"right: X start + 2", kXStart, kRight, 0, 1, kRec, false, 1, {0x0102, 0x0040, 0x0080, 1}, true},
    {"left and right: only the decrease", kXStart, kLeft | kRight, 0, 1, kRec, false, 1, {0x00FE, 0x0040, 0x0080, 1}, true},
    {"left on an X start of 0 keeps it", kXStart, kLeft, 0, 1, {0, 0x40, 0x80, 1}, false, 1, {0, 0x40, 0x80, 1}, true},
    {"left on an X start of 1 wraps to $FFFF", kXStart, kLeft, 0, 1, {1, 0x40, 0x80, 1}, false, 1, {0xFFFF, 0x40, 0x80, 1}, true},
    {"right on $FFFE wraps to 0", kXStart, kRight, 0, 1, {0xFFFE, 0x40, 0x80, 1}, false, 1, {0, 0x40, 0x80, 1}, true},
    {"no direction: no look-up", kXStart, kUp | kDown | 0xF0F0, 0xFFFF, 1, kRec, false, 1, kRec, false},
    {"up: maximum - 1", kMaximum, kUp, 0, 1, kRec, false, 1, {0x0100, 0x0040, 0x007F, 1}, true},
    {"down: maximum + 1", kMaximum, kDown, 0, 1, kRec, false, 1, {0x0100, 0x0040, 0x0081, 1}, true},
    {"up and down: only the decrease", kMaximum, kUp | kDown, 0, 1, kRec, false, 1, {0x0100, 0x0040, 0x007F, 1}, true},
    {"up on a maximum of 0 keeps it", kMaximum, kUp, 0, 1, {0x100, 0x40, 0, 1}, false, 1, {0x100, 0x40, 0, 1}, true},
    {"down on a maximum of $FFFF wraps", kMaximum, kDown, 0, 1, {0x100, 0x40, 0xFFFF, 1}, false, 1, {0x100, 0x40, 0, 1}, true},
    {"maximum ignores left and right", kMaximum, kLeft | kRight | 0xF0F0, 0xFFFF, 1, kRec, false, 1, kRec, false},
    {"up: minimum - 1", kMinimum, kUp, 0, 1, kRec, false, 1, {0x0100, 0x003F, 0x0080, 1}, true},
    {"down: minimum + 1", kMinimum, kDown, 0, 1, kRec, false, 1, {0x0100, 0x0041, 0x0080, 1}, true},
    {"up and down on the minimum: only the decrease", kMinimum, kUp | kDown, 0, 1, kRec, false, 1, {0x100, 0x3F, 0x80, 1}, true},
    {"down on a minimum of $FFFF wraps", kMinimum, kDown, 0, 1, {0x100, 0xFFFF, 0x80, 1}, false, 1, {0x100, 0, 0x80, 1}, true},
    {"up on a minimum of 0 keeps it", kMinimum, kUp, 0, 1, {0x100, 0, 0x80, 1}, false, 1, {0x100, 0, 0x80, 1}, true},
    {"L newly pressed: previous region", kPrevious, 0, kL, 1, kRec, false, 0, kRec, false},
    {"L newly pressed at region 0 stays", kPrevious, 0, kL, 0, kRec, false, 0, kRec, false},
    {"L only held: nothing", kPrevious, kL, kR | 0xFFC0, 1, kRec, false, 1, kRec, false},
    {"R newly pressed: next region", kNext, 0, kR, 1, kRec, false, 2, kRec, true},
    {"R newly pressed on the last region stays", kNext, 0, kR, 1, kRec, true, 1, kRec, true},
    {"R only held: nothing, no look-up", kNext, kR, kL | 0xFFC0, 1, kRec, false, 1, kRec, false},
};

// The index the case leaves and the record it edits (the second, at
// kWramList + 8), word by word.
void expect_index_and_edited_record(const MachineOutcome& o, const Case& c) {
  EXPECT_EQ(word(o, wram::Camera_RegionIndex), c.expect_index);
  const uint16_t rec = kWramList + 8;
  EXPECT_EQ(word(o, rec), c.expect.x_start);
  EXPECT_EQ(word(o, rec + 2), c.expect.minimum);
  EXPECT_EQ(word(o, rec + 4), c.expect.maximum);
  EXPECT_EQ(word(o, rec + 6), c.expect.flags);
}

class RegionEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

void place(DiffHarness& h) {
  h.place(qel_listing::sprites_region_editor);
  h.place(kLookup);
}

struct Setup {
  uint16_t held, pressed, index, base;
  std::vector<Region> wram_list;
};

MachineOutcome run(uint32_t entry, const Setup& s, const std::string& rom = "", bool patterned = false) {
  const auto place_all = [&rom](DiffHarness& r) {
    place(r);
    if (!rom.empty()) r.place(rom);
  };
  return qel_test::run_fresh_against_plain_image(
      place_all, kRegionRoutines,
      [s](CpuState& c) {
        set16(wram::Joypad1Held, s.held);
        set16(wram::Joypad1New, s.pressed);
        set16(wram::Camera_RegionIndex, s.index);
        set16(kBasePointer, s.base);
        for (size_t i = 0; i < s.wram_list.size(); ++i) {
          const Region& r = s.wram_list[i];
          const uint16_t at = static_cast<uint16_t>(kWramList + 8 * i);
          set16(at, r.x_start);
          set16(at + 2, r.minimum);
          set16(at + 4, r.maximum);
          set16(at + 6, r.flags);
        }
        c.db = 0xBC;
        c.x = kXBefore;
      },
      entry, {.patterned = patterned});
}

TEST(RegionEditorRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kRegionRoutines);
}

TEST_F(RegionEditorTest, CasesAgainstTheInterpreterAndTheSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const MachineOutcome o =
        run(c.routine, {c.held, c.pressed, c.index, kWramList, list_with(c.current, c.current_is_last)}, "", true);
    // From the pattern: the index and the edited record only.
    qel_test::expect_declared_changes(
        DiffHarness{}, o,
        {.results = {qel_test::wram_cells(wram::Camera_RegionIndex), qel_test::wram_cells(kWramList + 8, 8)}});
    expect_index_and_edited_record(o, c);
    // The other records are never touched.
    EXPECT_EQ(word(o, kWramList), 0x0000);
    EXPECT_EQ(word(o, kWramList + 4), 0x00F0);
    if (c.looked_up) {
      EXPECT_EQ(o.x, kWramList + 8 * c.index);
    } else {
      EXPECT_EQ(o.x, kXBefore);
    }
    EXPECT_EQ(o.db, 0xBC);
  }
}

// k presses of R from the first record reach the last, and more change
// nothing; L presses come back down to 0 and stop there.
TEST_F(RegionEditorTest, PressesWalkTheListAndStopAtItsEnds) {
  const std::vector<Region> l = {{0, 0, 0, 0}, {0x100, 0, 0, 0}, {0x200, 0, 0, 0}, {0x300, 0, 0, 0}, {0xFFFF, 0, 0, 0}};
  uint16_t index = 0;
  const uint16_t up[] = {1, 2, 3, 3, 3};
  for (const uint16_t expect : up) {
    index = word(run(kNext, {0, kR, index, kWramList, l}), wram::Camera_RegionIndex);
    EXPECT_EQ(index, expect);
  }
  const uint16_t down[] = {2, 1, 0, 0};
  for (const uint16_t expect : down) {
    index = word(run(kPrevious, {0, kL, index, kWramList, l}), wram::Camera_RegionIndex);
    EXPECT_EQ(index, expect);
  }
}

// A list in the cartridge's ROM: the field editors' stores are dropped (the
// next look-up reads the old word), while the index still moves in WRAM.
TEST_F(RegionEditorTest, AListInRomKeepsItsWordsWhileTheIndexMoves) {
  const std::string rom = rom_list(list_with(kRec, false));
  {
    const MachineOutcome o = run(kXStart, {kRight, 0, 1, kRomList, {}}, rom);
    EXPECT_EQ(o.a, 0x0102);  // the sum was formed and stored into ROM
    EXPECT_EQ(o.x, kRomList + 8);
  }
  {
    const MachineOutcome o = run(kMaximum, {kUp, 0, 1, kRomList, {}}, rom);
    EXPECT_EQ(o.a, 0x007F);
  }
  {
    const MachineOutcome o = run(kNext, {0, kR, 1, kRomList, {}}, rom);
    EXPECT_EQ(word(o, wram::Camera_RegionIndex), 2);
  }
  {
    // Twice through one machine: the second call reads the unchanged word.
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    h.place(rom);
    qel_test::add_routines(h, kRegionRoutines);
    h.boot(kXStart, kCallKindJsr);
    for (int call = 0; call < 2; ++call) {
      set16(wram::Joypad1Held, kRight);
      set16(wram::Camera_RegionIndex, 1);
      set16(kBasePointer, kRomList);
      g_cpu.db = 0xBC;
      ASSERT_EQ(qel_test::call_native(CODE_BCAF8C_M0X0, kXStart), 0u);
      EXPECT_EQ(g_cpu.a, 0x0102) << call;
    }
  }
}

TEST_F(RegionEditorTest, CutsAtEveryEntryEndAsTheWholeRun) {
  const struct {
    uint32_t entry;
    uint16_t held, pressed;
  } kRuns[] = {{kXStart, kRight, 0}, {kMaximum, kUp, 0}, {kMinimum, kDown, 0}, {kPrevious, 0, kL}, {kNext, 0, kR}};
  for (const auto& r : kRuns) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    qel_test::reset_runtime();
    DiffHarness h;
    place(h);
    qel_test::add_routines(h, kRegionRoutines);
    const std::vector<Region> l = list_with(kRec, false);
    h.on_start([&](CpuState& c) {
      set16(wram::Joypad1Held, r.held);
      set16(wram::Joypad1New, r.pressed);
      set16(wram::Camera_RegionIndex, 1);
      set16(kBasePointer, kWramList);
      for (size_t i = 0; i < l.size(); ++i) set16(static_cast<uint16_t>(kWramList + 8 * i), l[i].x_start);
      c.db = 0xBC;
    });
    qel_test::expect_same_when_cut(h, r.entry, {0, 1, 10, 40, 90, 150});
  }
}

// The editors with the camera's record look-up itself in place of the
// stand-in: the record is found from the level's list (the word of $BC:8000
// + 2 x Level_Number, here the list in work RAM) and the region index, and
// every stated case ends as with the stand-in, X on the record looked up.
const qel_test::RoutineRow kLookUpRows[] = {
#include "game/camera/camera_regions.routine_rows.inc"
};

TEST_F(RegionEditorTest, CasesWithTheRealRecordLookUp) {
  constexpr uint16_t kLevel = 0x0031;
  const auto place_real = [](DiffHarness& r) {
    r.place(qel_listing::sprites_region_editor);
    r.place(qel_listing::camera_regions);
    r.place(qel_test::words_source(0xBC8000 + 2 * kLevel, {kWramList}));
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    qel_test::reset_runtime();
    DiffHarness h;
    place_real(h);
    qel_test::add_routines(h, kRegionRoutines);
    qel_test::add_routines(h, kLookUpRows);
    const std::vector<Region> list = list_with(c.current, c.current_is_last);
    const MachineOutcome o = qel_test::run_against_plain_image(
        h, place_real,
        [&c, &list](CpuState& cpu) {
          set16(wram::Joypad1Held, c.held);
          set16(wram::Joypad1New, c.pressed);
          set16(wram::Camera_RegionIndex, c.index);
          set16(wram::Level_Number, kLevel);
          set16(kBasePointer, 0x0BAD);  // the stand-in's base: not read
          for (size_t i = 0; i < list.size(); ++i) {
            const uint16_t at = static_cast<uint16_t>(kWramList + 8 * i);
            set16(at, list[i].x_start);
            set16(at + 2, list[i].minimum);
            set16(at + 4, list[i].maximum);
            set16(at + 6, list[i].flags);
          }
          cpu.db = 0xBC;
          cpu.x = kXBefore;
          cpu.flag_c = 1;
        },
        c.routine);
    expect_index_and_edited_record(o, c);
    EXPECT_EQ(o.x, c.looked_up ? kWramList + 8 * c.index : kXBefore);
    EXPECT_EQ(o.db, 0xBC);
  }
}

}  // namespace
