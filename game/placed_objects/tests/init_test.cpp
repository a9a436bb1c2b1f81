// Scanner initialisation: the section of a sectioned list picked from the
// top screen line, window 0's range and bounds, and nothing else written.
#include "game/placed_objects/tests/placed_objects_fixture.h"

namespace {

using namespace po_test;

class ScannerInit : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// Boundaries at Y $0100 and $0300 with the sections' record pairs
// (section 0: 1-3, section 1: 4-6, section 2: 7-9).
Level two_boundaries() {
  Level l;
  l.records = {{9, 0, 0, kSectionTable}};
  for (int i = 1; i <= 9; ++i) l.records.push_back({1, static_cast<uint16_t>(0x40 * i), 0x0100, tmpl(i)});
  l.boundaries = {{1, 3, 0x0100, 0x0100, 4, 6}, {4, 6, 0x0300, 0x0300, 7, 9}};
  return l;
}

struct InitCase {
  const char* name;
  Level level;
  uint16_t ybase, camera_y;
  uint16_t section, lower, upper, index;  // index also window 1's lower bound
};

TEST_F(ScannerInit, PicksTheSectionAndWindowZerosRange) {
  Level unsectioned;
  unsectioned.records = {{1, 0x100, 0x100, tmpl(0)}, {9, 0x200, 0x100, kSectionTable}};
  unsectioned.boundaries = {{1, 1, 0, 0, 2, 2}};
  Level no_boundary;
  no_boundary.records = {{9, 0, 0, kSectionTable}, {1, 0x100, 0x100, tmpl(0)}};
  Level before_table = no_boundary;  // the word before the table: first 5, last 8
  const InitCase cases[] = {
      {"unsectioned, a later kind 9 too", unsectioned, 0x0200, 0x0000, 0x0000, 0x0000, 0xFFFF, 0},
      {"first boundary at or below the top", two_boundaries(), 0x0200, 0x0000, 0x0201, 4, 6, 4},
      {"above both: the topmost section", two_boundaries(), 0x0400, 0x0000, 0x0302, 7, 9, 7},
      {"top exactly on a boundary counts it", two_boundaries(), 0x0300, 0x0000, 0x0302, 7, 9, 7},
      {"below the first boundary", two_boundaries(), 0x0200, 0x0180, 0x0100, 1, 3, 1},
      {"camera Y moves the top line", two_boundaries(), 0x0400, 0x0200, 0x0201, 4, 6, 4},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machines m(c.level);
    Ram r = level_ram(0x0000, c.camera_y);
    r.sw(wram::Level_YBase, c.ybase);
    r.sw(wram::Scanner_UpperBound + 2, 0xABCD);  // cleared only for a sectioned list
    const MachineOutcome o = run_both(m, kInit, r, {0, 0, 0, 0x80});
    const bool sectioned = c.section != 0;
    EXPECT_EQ(w(o, wram::Scanner_Section), c.section);
    EXPECT_EQ(w(o, wram::Scanner_LowerBound), c.lower);
    EXPECT_EQ(w(o, wram::Scanner_UpperBound), c.upper);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex), c.index);
    EXPECT_EQ(w(o, wram::Scanner_LowerBound + 2), sectioned ? c.lower : 0);
    EXPECT_EQ(w(o, wram::Scanner_UpperBound + 2), sectioned ? c.upper : 0xABCD);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex + 2), 0);
    EXPECT_EQ(w(o, wram::Scanner_PendingBoundary), 0);
    EXPECT_EQ(o.db, 0xBD);
    EXPECT_EQ(o.flag_m, 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(link(o, i), 0) << i;

    // From the pattern, with what the routine reads: "Outputs: Scanner_Section
    // ($1E03), Scanner_LowerBound ($1E07, $1E09), Scanner_UpperBound ($1E0B,
    // $1E0D) and, for a sectioned list, the low byte of Scanner_ListIndex for
    // window 0 (dp $A0). Scratch: dp $76." $1E07 is cleared as a word, $1E09
    // and dp $A0 get a byte each.
    const Ram patterned = over_pattern(r, {qel_test::wram_cells(wram::Level_Number), qel_test::wram_cells(wram::Level_YBase),
                                           qel_test::wram_cells(wram::Camera_Y)});
    const MachineOutcome p = run_both(m, kInit, patterned, {0, 0, 0, 0x80});
    qel_test::expect_declared_changes(
        m.h, p,
        {.results = {qel_test::wram_cells(wram::Scanner_Section), qel_test::wram_cells(wram::Scanner_LowerBound, 3),
                     qel_test::wram_cells(wram::Scanner_UpperBound, 4), qel_test::dp_cells(0xA0, 1)},
         .scratch = {qel_test::dp_cells(0x76)}});
    EXPECT_EQ(w(p, wram::Scanner_Section), c.section);
    EXPECT_EQ(p.wram[wram::Scanner_ListIndex], sectioned ? c.index : patterned.b[wram::Scanner_ListIndex]);
  }
}

TEST_F(ScannerInit, BoundaryTableOfOnlyTheTerminatorTakesTheWordBeforeIt) {
  Level l;
  l.records = {{9, 0, 0, kSectionTable}, {1, 0x100, 0x100, tmpl(0)}};
  Machines m(l);
  for (DiffHarness* d : {&m.h, &m.plain}) d->rom().put16(0xBD0000u | (kSectionTable - 2), 0x0805);
  const MachineOutcome o = run_both(m, kInit, level_ram(0));
  EXPECT_EQ(w(o, wram::Scanner_Section), 0x0100);
  EXPECT_EQ(w(o, wram::Scanner_LowerBound), 5);
  EXPECT_EQ(w(o, wram::Scanner_UpperBound), 8);
  EXPECT_EQ(w(o, wram::Scanner_ListIndex), 5);
}

TEST_F(ScannerInit, ClearsOnlyBitTwoOfTheEffectRequest) {
  Machines m(two_boundaries());
  Ram r = level_ram(0);
  r.sw(wram::Screen_EffectRequested, 0xFFFF);
  const MachineOutcome o = run_both(m, via(0xBDFDB3), r);
  EXPECT_EQ(w(o, wram::Screen_EffectRequested), 0xFFFB);
  // "It reads and writes nothing else."
  const MachineOutcome p = run_both(m, via(0xBDFDB3), over_pattern(r, {}));
  qel_test::expect_declared_changes(m.h, p, {.results = {qel_test::wram_cells(wram::Screen_EffectRequested)}});
  EXPECT_EQ(w(p, wram::Screen_EffectRequested), qel_test::get(over_pattern(r, {}).b, wram::Screen_EffectRequested) & 0xFFFB);
}

TEST_F(ScannerInit, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  Machines m(two_boundaries());
  Ram r = level_ram(0x0000, 0x0000);
  r.sw(wram::Level_YBase, 0x0400);
  expect_cuts(m, kInit, r, {0, 0, 0, 0x80});
}

}  // namespace
