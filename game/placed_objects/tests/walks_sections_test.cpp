// The edge walk, the kind dispatch, the scan of both windows and the section
// boundaries of a sectioned list.
#include "game/placed_objects/tests/placed_objects_fixture.h"
#include "testsupport/bound_sites.h"

namespace {

using namespace po_test;

class EdgeWalk : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// Records 0-7 at X = $100 x (index + 1), record 4 a group; the end record is 8.
Level row_level() {
  Level l;
  for (int i = 0; i < 8; ++i) {
    l.records.push_back({static_cast<uint16_t>(i == 4 ? 5 : 1), static_cast<uint16_t>(0x100 * (i + 1)), 0x0100,
                         i == 4 ? rec_addr(5) : tmpl(i)});
  }
  return l;
}

TEST_F(EdgeWalk, IndexEndsOnTheFirstRecordRightOfTheEdge) {
  struct Case {
    const char* name;
    uint16_t index, lower, upper, camera_x, expected;
  };
  // The edge is Camera_X - 32 (0 below that).
  const Case cases[] = {
      {"at the start, record 0 right of the edge", 0, 0, 0xFFFF, 0x0000, 0},
      {"a jump right over several records", 0, 0, 0xFFFF, 0x0620, 6},
      {"edge equal to a record's X passes it", 0, 0, 0xFFFF, 0x0320, 3},
      {"a jump back", 7, 0, 0xFFFF, 0x0180, 1},
      {"back to the lower bound", 6, 2, 0xFFFF, 0x0000, 2},
      {"forward to the upper bound", 0, 0, 3, 0x0700, 3},
      {"all records left: the end record", 0, 0, 0xFFFF, 0x2000, 8},
      {"steady on the end record", 8, 0, 0xFFFF, 0x2000, 8},
      {"backward walk stops on the group record", 7, 0, 0xFFFF, 0x0530, 4},
      {"forward walk steps over the group record", 4, 0, 0xFFFF, 0x0530, 5},
  };
  Machines m(row_level());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = level_ram(c.camera_x);
    r.sw(wram::Scanner_ListIndex, c.index);
    r.sw(wram::Scanner_LowerBound, c.lower);
    r.sw(wram::Scanner_UpperBound, c.upper);
    const MachineOutcome o = run_both(m, via(kEdgeWalk), r);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex), c.expected);
    EXPECT_EQ(o.y, rec_addr(c.expected));
    EXPECT_EQ(o.x, 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(link(o, i), 0);  // the walk spawns nothing
    // From the pattern, with what the walk reads (the camera, the level,
    // window 0's index and bounds): only the index moves, besides the
    // scratch words dp $76 and dp $78.
    const Ram patterned =
        over_pattern(r, {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Level_Number),
                         qel_test::wram_cells(wram::Scanner_ListIndex), qel_test::wram_cells(wram::Scanner_LowerBound),
                         qel_test::wram_cells(wram::Scanner_UpperBound)});
    const MachineOutcome p = run_both(m, via(kEdgeWalk), patterned);
    qel_test::expect_declared_changes(m.h, p,
                                      {.results = {qel_test::wram_cells(wram::Scanner_ListIndex)},
                                       .scratch = {qel_test::dp_cells(0x76, 4)}});
    EXPECT_EQ(w(p, wram::Scanner_ListIndex), c.expected);
  }
}

TEST_F(EdgeWalk, WindowOneUsesItsOwnCells) {
  Machines m(row_level());
  Ram r = level_ram(0x0420);
  r.sw(wram::Scanner_ListIndex + 2, 1);
  r.sw(wram::Scanner_LowerBound + 2, 1);
  r.sw(wram::Scanner_UpperBound + 2, 0xFFFF);
  r.sw(wram::Scanner_ListIndex, 7);
  const MachineOutcome o = run_both(m, via(kEdgeWalk), r, {0, 2, 0});
  EXPECT_EQ(w(o, wram::Scanner_ListIndex + 2), 4);
  EXPECT_EQ(w(o, wram::Scanner_ListIndex), 7);
  EXPECT_EQ(o.x, 2);
}

TEST_F(EdgeWalk, DispatchHandsRecordsOnUntilAHandlerStops) {
  Level l;
  l.records = {{9, 0, 0, kSectionTable},      {1, 0x0120, 0x0100, tmpl(1)}, {9, 0x0130, 0, 0},
               {1, 0x0140, 0x0100, tmpl(3)}, {1, 0x0400, 0x0100, tmpl(4)}, {1, 0x0150, 0x0100, tmpl(5)}};
  Machines m(l);
  Ram r = level_ram(0x0100);
  set_window(r);
  const MachineOutcome o = run_both(m, via(kDispatch), r, at_record(0));
  EXPECT_NE(link(o, 1), 0);
  EXPECT_NE(link(o, 3), 0);
  EXPECT_EQ(link(o, 4), 0);  // right of the window: the walk ends here
  EXPECT_EQ(link(o, 5), 0);  // not reached
  EXPECT_EQ(w(o, wram::Scanner_RecordIndex), 4);
  EXPECT_EQ(o.y, rec_addr(4));
}

// The dispatch chooses each handler by the record's kind alone: with the
// seventeen words at $BD:F8B0-$BD:F8D1 reversed in the bodies' image (a body
// that read them would run kind 15's handler for kind 1 and kind 7's for
// kind 9), the bodies dispatch as the interpreter does on the listing's own
// table.
TEST_F(EdgeWalk, DispatchChoosesTheHandlerByTheKindWhateverTheImageHoldsAtTheTable) {
  Level l;
  l.records = {{9, 0, 0, kSectionTable},      {1, 0x0120, 0x0100, tmpl(1)}, {9, 0x0130, 0, 0},
               {1, 0x0140, 0x0100, tmpl(3)}, {1, 0x0400, 0x0100, tmpl(4)}, {1, 0x0150, 0x0100, tmpl(5)}};
  Machines m(l);
  constexpr uint32_t kTable = 0xBDF8B0;
  uint8_t bytes[34];
  for (uint32_t i = 0; i < 34; ++i) bytes[i] = m.h.rom().get8(kTable + i);
  for (uint32_t i = 0; i < 34; ++i) m.h.rom().put8(kTable + i, bytes[32 - (i & ~1u) + (i & 1)]);
  ASSERT_NE(m.h.rom().get8(kTable + 2), bytes[2]);
  Ram r = level_ram(0x0100);
  set_window(r);
  const MachineOutcome o = run_both(m, via(kDispatch), r, at_record(0));
  EXPECT_NE(link(o, 1), 0);
  EXPECT_NE(link(o, 3), 0);
  EXPECT_EQ(link(o, 4), 0);
  EXPECT_EQ(link(o, 5), 0);
  EXPECT_EQ(w(o, wram::Scanner_RecordIndex), 4);
}

// The dispatch's one bounded transfer, as the generator lists it: an
// interpreter that follows it goes on at the PLY past the call, as the
// bodies do, instead of calling through the bytes after the table.
const qel_test::BoundSite kDispatchBound[] = {
#include "game/placed_objects/placed_objects_walks.bound_sites.inc"
};

// A kind whose doubling (modulo $10000) is past the seventeen entries has
// none: no handler runs, Y comes back, and the walk goes on as after a
// handler that left the carry as the doubling set it: kinds 17 to $7FFF end
// it, a kind word with bit 15 set goes on to the next record. A kind word
// with bit 15 set and low bits 0-16 runs that kind's handler ($8000 kind
// 0's, which stops; $8010 kind 16's, which spawns). Both ways, whole and
// cut, with the interpreters following the bounded site.
TEST_F(EdgeWalk, AKindPastTheTableCallsNoHandler) {
  ASSERT_EQ(std::size(kDispatchBound), 1u);
  EXPECT_EQ(kDispatchBound[0].site, 0xBDFE78u);
  EXPECT_EQ(kDispatchBound[0].bound, 0x0022);
  EXPECT_EQ(kDispatchBound[0].label, 0xBDFE7Bu);
  struct Case {
    uint16_t kind;
    bool handled;  // a handler ran and spawned the record
    bool goes_on;
  };
  const Case cases[] = {{0x0010, true, true},   {0x0011, false, false}, {0x3CA0, false, false},
                        {0x7FFF, false, false}, {0x8000, false, false}, {0x8010, true, true},
                        {0x8011, false, true},  {0xFFFF, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.kind);
    Level l;
    l.records = {{9, 0, 0, kSectionTable}, {1, 0x0120, 0x0100, tmpl(1)}, {c.kind, 0x0130, 0x0100, tmpl(2)},
                 {1, 0x0140, 0x0100, tmpl(3)}};
    Machines m(l);
    Ram r = level_ram(0x0100);
    set_window(r);
    const qel_test::WramMachine from{r.b};
    for (DiffHarness* d : {&m.h, &m.plain}) {
      qel_test::start_from(*d, from, [](CpuState& cpu) {
        cpu.a = 0;
        cpu.x = 0;
        cpu.y = rec_addr(0);
        cpu.db = 0xBD;
        cpu.flag_c = 0;
        qel_test::follow_bound_sites(kDispatchBound);
      });
    }
    const MachineOutcome o = qel_test::run_both(m.plain, m.h, via(kDispatch), long_call());
    EXPECT_NE(link(o, 1), 0);
    EXPECT_EQ(link(o, 2) != 0, c.handled);
    EXPECT_EQ(link(o, 3) != 0, c.goes_on);
    EXPECT_EQ(w(o, wram::Scanner_RecordIndex), c.goes_on ? 4 : 2);
    EXPECT_EQ(o.y, rec_addr(c.goes_on ? 4 : 2));
    qel_test::cut_all_through(m.h, via(kDispatch), {.cuts = 40}, long_call());
  }
}

TEST_F(EdgeWalk, ScanOfWindowOneFirstKeepsWindowZeroOutWhenItSpawned) {
  // Window 1 on records 5-6, window 0 on 1-3 (a sectioned list whose
  // boundary point stays in the window).
  Level l;
  l.records = {{9, 0, 0, kSectionTable},     {1, 0x0150, 0x0100, tmpl(1)}, {1, 0x0160, 0x0100, tmpl(2)},
               {1, 0x0170, 0x0100, tmpl(3)}, {9, 0, 0, 0},                 {1, 0x0180, 0x0100, tmpl(5)},
               {1, 0x0190, 0x0100, tmpl(6)}};
  l.boundaries = {{1, 3, 0x0200, 0x0100, 5, 6}};
  Machines m(l);
  Ram r = level_ram(0x0100, 0x0080);
  set_window(r);
  r.sw(wram::Scanner_Section, 0x0100);
  r.sw(wram::Scanner_LowerBound, 1);
  r.sw(wram::Scanner_UpperBound, 3);
  r.sw(wram::Scanner_ListIndex, 1);
  MachineOutcome o = run_both(m, kScan, r, {0, 0, 0, 0x80});
  // The first frame opens window 1 and spawns there only.
  EXPECT_EQ(w(o, wram::Scanner_PendingBoundary), kSectionTable);
  EXPECT_NE(link(o, 5), 0);
  EXPECT_NE(link(o, 6), 0);
  EXPECT_EQ(link(o, 1), 0);
  // The next frame: window 1 spawns nothing, so window 0 is walked too.
  Ram next;
  next.b = o.wram;
  o = run_both(m, kScan, next, {0, 0, 0, 0x80});
  EXPECT_NE(link(o, 1), 0);
  EXPECT_NE(link(o, 3), 0);
}

// ---- sections ------------------------------------------------------------------------

class Sections : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

// Sections 0 (records 1-2), 1 (records 3-4), 2 (records 5-6); boundary 0 at
// ($0300, $0100), boundary 1 at ($0600, $0300).
Level three_sections() {
  Level l;
  l.records = {{9, 0, 0, kSectionTable}};
  for (int i = 1; i <= 6; ++i) l.records.push_back({1, static_cast<uint16_t>(0x100 * i), 0x0100, tmpl(i)});
  l.boundaries = {{1, 2, 0x0300, 0x0100, 3, 4}, {3, 4, 0x0600, 0x0300, 5, 6}};
  return l;
}

Ram in_section(int n, uint16_t camera_x, uint16_t camera_y) {
  Ram r = level_ram(camera_x, camera_y);
  const uint8_t first[] = {1, 3, 5}, last[] = {2, 4, 6};
  r.sw(wram::Scanner_Section, static_cast<uint16_t>(n | (n + 1) << 8));
  r.sw(wram::Scanner_LowerBound, first[n]);
  r.sw(wram::Scanner_UpperBound, last[n]);
  r.sw(wram::Scanner_ListIndex, first[n]);
  return r;
}

TEST_F(Sections, PointTestOfABoundary) {
  struct Case {
    const char* name;
    uint16_t b, camera_x, camera_y;
    bool in;
    uint16_t ybase = kYBase;
  };
  // Boundary 0's point: X $0300, screen-down $0200 - $0100 = $0100.
  const Case cases[] = {
      {"section 0 has none below", 0, 0x0200, 0x0080, false},
      {"in the window", 1, 0x0200, 0x0080, true},
      {"on the left edge", 1, 0x0320, 0x0080, false},
      {"on the right edge", 1, 0x0300 - 288, 0x0080, true},
      {"right of the right edge", 1, 0x0300 - 289, 0x0080, false},
      {"32 above the view", 1, 0x0200, 0x0120, false},
      {"31 above the view", 1, 0x0200, 0x011F, true},
      {"224 below the top", 1, 0x0200, 0x0020, true},
      {"camera Y below 32 wraps: above", 1, 0x0200, 0x001F, false},
      {"the terminator above the topmost", 3, 0x0200, 0x0080, false},
      {"left edge clamped to 0", 1, 0x0000, 0x0080, false},
      {"one right of the left edge", 1, 0x031F, 0x0080, true},
      {"256 below the top", 1, 0x0200, 0x0080, true, 0x0280},
      {"257 below the top", 1, 0x0200, 0x0080, false, 0x0281},
  };
  Machines m(three_sections());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = level_ram(c.camera_x, c.camera_y);
    r.sw(wram::Level_YBase, c.ybase);
    const MachineOutcome o = run_both(m, via(kPointTest), r, {static_cast<uint16_t>(0xAB00 | c.b), kList, 0x4444});
    EXPECT_EQ(o.flag_c, c.in ? 1 : 0);
    if (c.in) { EXPECT_EQ(o.y, kSectionTable + 8 * (c.b - 1)); }
    // From the pattern, with the camera and the level's number and Y base:
    // the test answers in the carry and Y and writes no work RAM beyond
    // the scratch words.
    const Ram patterned =
        over_pattern(r, {qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Camera_Y),
                         qel_test::wram_cells(wram::Level_Number), qel_test::wram_cells(wram::Level_YBase)});
    const MachineOutcome p =
        run_both(m, via(kPointTest), patterned, {static_cast<uint16_t>(0xAB00 | c.b), kList, 0x4444});
    qel_test::expect_declared_changes(m.h, p, {.scratch = {qel_test::dp_cells(0x76, 4)}});
    EXPECT_EQ(p.flag_c, o.flag_c);
  }
}

// Near the level's left end (Camera_X below 32) the left edge borrows and
// both the point test and the management take the edge 1: a point at X 1
// is at the edge (outside; for an open window 1, left on the left and
// adopted), one at X 2 inside.
TEST_F(Sections, NearTheLeftEndBothTestsUseTheEdgeOne) {
  struct Case {
    uint16_t camera_x, point_x;
    bool in;
  };
  for (const Case& c : {Case{0, 1, false}, Case{31, 1, false}, Case{0, 2, true}, Case{31, 2, true},
                        Case{32, 1, true}, Case{33, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "camera " << c.camera_x << ", point " << c.point_x);
    Level l = three_sections();
    l.boundaries[0].x = c.point_x;
    Machines m(l);
    const MachineOutcome point =
        run_both(m, via(kPointTest), level_ram(c.camera_x, 0x0080), {0xAB01, kList, 0x4444});
    EXPECT_EQ(point.flag_c, c.in ? 1 : 0);
    Ram r = in_section(0, c.camera_x, 0x0080);
    r.sw(wram::Scanner_PendingBoundary, kSectionTable);
    r.sw(wram::Scanner_ListIndex + 2, 3);
    r.sw(wram::Scanner_LowerBound + 2, 3);
    r.sw(wram::Scanner_UpperBound + 2, 4);
    const MachineOutcome o = run_both(m, via(kSections), r);
    EXPECT_EQ(w(o, wram::Scanner_PendingBoundary), c.in ? kSectionTable : 0);
    EXPECT_EQ(w(o, wram::Scanner_Section), c.in ? 0x0100 : 0x0201);
  }
}

// One management call after another, with the camera moving in between.
struct Move {
  uint16_t camera_x, camera_y;
  uint16_t pending, section, lower, upper, index, window1;
};

void follow(Machines& m, Ram r, const std::vector<Move>& moves) {
  for (size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    const Move& mv = moves[i];
    r.sw(wram::Camera_X, mv.camera_x);
    r.sw(wram::Camera_Y, mv.camera_y);
    const MachineOutcome o = run_both(m, via(kSections), r);
    EXPECT_EQ(w(o, wram::Scanner_PendingBoundary), mv.pending);
    EXPECT_EQ(w(o, wram::Scanner_Section), mv.section);
    EXPECT_EQ(w(o, wram::Scanner_LowerBound), mv.lower);
    EXPECT_EQ(w(o, wram::Scanner_UpperBound), mv.upper);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex), mv.index);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex + 2), mv.window1);
    r.b = o.wram;
  }
}

TEST_F(Sections, ScrollingRightThroughABoundaryCrossesIntoTheSectionAbove) {
  Machines m(three_sections());
  follow(m, in_section(0, 0x0000, 0x0080),
         {
             {0x0000, 0x0080, 0, 0x0100, 1, 2, 1, 0},                   // point right of the window
             {0x0200, 0x0080, kSectionTable, 0x0100, 1, 2, 1, 3},       // opens on section 1
             {0x0300, 0x0080, kSectionTable, 0x0100, 1, 2, 1, 3},       // still in the window
             {0x0320, 0x0080, 0, 0x0201, 3, 4, 3, 0},                   // left on the left: adopted
         });
}

TEST_F(Sections, TurningBackClosesWindowOne) {
  Machines m(three_sections());
  follow(m, in_section(0, 0x0200, 0x0080),
         {
             {0x0200, 0x0080, kSectionTable, 0x0100, 1, 2, 1, 3},
             {0x00D0, 0x0080, 0, 0x0100, 1, 2, 1, 0},  // left on the right: closed, section stays
         });
}

TEST_F(Sections, LeavingDownwardFromTheSectionAboveCrossesBack) {
  Machines m(three_sections());
  // In section 1; boundary 0 (below it) comes into view and leaves above
  // the view (the camera moved down): down side, back into section 0.
  follow(m, in_section(1, 0x0200, 0x0080),
         {
             {0x0200, 0x0080, kSectionTable, 0x0201, 3, 4, 3, 1},
             {0x0200, 0x0120, 0, 0x0100, 1, 2, 1, 0},
         });
}

TEST_F(Sections, LeavingBelowTheViewCountsAsTheUpSide) {
  Machines m(three_sections());
  // The point sinks more than 256 lines below the top of the view.
  Ram r = in_section(0, 0x0200, 0x0080);
  r.sw(wram::Scanner_PendingBoundary, kSectionTable);
  r.sw(wram::Scanner_ListIndex + 2, 3);
  r.sw(wram::Scanner_LowerBound + 2, 3);
  r.sw(wram::Scanner_UpperBound + 2, 4);
  r.sw(wram::Level_YBase, 0x0400);
  const MachineOutcome o = run_both(m, via(kSections), r);
  EXPECT_EQ(w(o, wram::Scanner_Section), 0x0201);
  EXPECT_EQ(w(o, wram::Scanner_ListIndex), 3);
}

// Window 1 open on boundary 0 (X $0300, screen-down Level_YBase - $0100)
// from section 0: on each side of each edge of its window, it stays open,
// crosses (left of the window or below the view) or closes (right of the
// window or above the view).
TEST_F(Sections, AnOpenWindowOneLeavesOnlyPastItsEdges) {
  enum Result { kStays, kCrosses, kCloses };
  struct Case {
    const char* name;
    uint16_t camera_x, ybase;
    Result result;
  };
  const Case cases[] = {
      {"one right of the left edge", 0x031F, 0x0200, kStays},
      {"on the left edge", 0x0320, 0x0200, kCrosses},
      {"on the right edge", 0x01E0, 0x0200, kStays},
      {"one past the right edge", 0x01DF, 0x0200, kCloses},
      {"32 above the view", 0x0200, 0x0160, kCloses},
      {"31 above the view", 0x0200, 0x0161, kStays},
      {"256 below the top", 0x0200, 0x0280, kStays},
      {"257 below the top", 0x0200, 0x0281, kCrosses},
  };
  Machines m(three_sections());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ram r = in_section(0, c.camera_x, 0x0080);
    r.sw(wram::Scanner_PendingBoundary, kSectionTable);
    r.sw(wram::Scanner_ListIndex + 2, 3);
    r.sw(wram::Scanner_LowerBound + 2, 3);
    r.sw(wram::Scanner_UpperBound + 2, 4);
    r.sw(wram::Level_YBase, c.ybase);
    const MachineOutcome o = run_both(m, via(kSections), r);
    EXPECT_EQ(w(o, wram::Scanner_PendingBoundary), c.result == kStays ? kSectionTable : 0);
    EXPECT_EQ(w(o, wram::Scanner_Section), c.result == kCrosses ? 0x0201 : 0x0100);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex), c.result == kCrosses ? 3 : 1);
  }
}

TEST_F(Sections, VerticalTestOfTheUnusedCameraWord) {
  struct Case {
    uint16_t word0892, y;
    uint8_t carry_in;
  };
  // v = $0200 - Y - (1 - carry in); in when $0892 - 32 < v <= $0892 + 256.
  const Case cases[] = {{0x0100, 0x0100, 1}, {0x0100, 0x0120, 1}, {0x0100, 0x011F, 1}, {0x0100, 0x00E0, 1},
                        {0x0100, 0x00DF, 1}, {0x0100, 0x00DF, 0}, {0x0100, 0xFF00, 1}, {0x0100, 0xFEFF, 1}};
  Level l;
  l.records = {{1, 0, 0, 0}};
  Machines m(l);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    Ram r = level_ram(0);
    r.sw(wram::Camera_Var0892, c.word0892);
    for (DiffHarness* d : {&m.h, &m.plain}) d->rom().put16(0xBD0000u | (kList + 4), c.y);
    Regs g;
    g.y = kList;
    g.carry = c.carry_in;
    const MachineOutcome o = run_both(m, via(kVerticalTest), r, g);
    const uint16_t v = static_cast<uint16_t>(kYBase - c.y - (1 - c.carry_in));
    EXPECT_EQ(w(o, 0x0076), v);
    const bool in = static_cast<uint16_t>(c.word0892 - 0x20) < v && v <= c.word0892 + 0x100;
    EXPECT_EQ(o.flag_c, in ? 1 : 0);
  }
}

TEST_F(Sections, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  Machines m(three_sections());
  expect_cuts(m, via(kSections), in_section(0, 0x0200, 0x0080));
  Ram r = in_section(0, 0x0320, 0x0080);
  r.sw(wram::Scanner_PendingBoundary, kSectionTable);
  r.sw(wram::Scanner_ListIndex + 2, 3);
  expect_cuts(m, via(kSections), r);
  expect_cuts(m, kScan, r, {0, 0, 0, 0x80});
}

}  // namespace
