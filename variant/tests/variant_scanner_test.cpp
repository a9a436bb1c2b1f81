// The variant's placed-object scanner: every handler tests records against
// the console's own window, Camera_X - 32 < X <= Camera_X + 288, whatever
// view the widescreen settings ask for. Each run goes through the variant's
// bodies and, on the same image, wholly through the interpreter; and is cut
// by frame deadlines.
#include "game/placed_objects/tests/placed_objects_fixture.h"
#include "variant/tests/variant_fixture.h"

namespace {

using namespace po_test;

enum Result { kStop, kPass, kSpawn };

// One record at index 3 of the list; the handler runs on it.
constexpr int kIndex = 3;
// A record 100 pixels below the view's top edge at camera Y 0: inside the
// scanner's vertical window.
constexpr uint16_t kInRow = kYBase - 100;
constexpr uint16_t kEffect = 0xFD38;  // a kind-8 routine: clears $1DF5

struct Case {
  const char* name;
  uint16_t kind, camera_x, x;
  Result result;
};

Level one_record(const Case& c) {
  Level l;
  for (int i = 0; i < kIndex; ++i) l.records.push_back({9, 0, 0, 0});
  const uint16_t param = c.kind == 8 ? kEffect : c.kind == 10 ? 0x0077 : tmpl(5);
  l.records.push_back({c.kind, c.x, kInRow, param});
  return l;
}

Ram ram_for(const Case& c) {
  Ram r = level_ram(c.camera_x);
  set_window(r);
  r.sw(wram::Scanner_RecordIndex, kIndex);
  r.sw(wram::Sprite_NewSlot, 0x5555);
  r.sw(0x1DF5, 0x1234);
  return r;
}

Regs at_record() {
  Regs r;
  r.y = rec_addr(kIndex);
  return r;
}

// The scanner's machines with the variant's bodies in place of the game's.
struct VariantMachines : Machines {
  explicit VariantMachines(const Level& level) : Machines(level) { variant_test::route_to_variant(h); }
};

class VariantScanner : public testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
  // The hooks would widen the game's window by 43 pixels each side here.
  Widescreen wide{kQel1Aspect16x9};
};

TEST_F(VariantScanner, SpawnsFromTheNativeWindow) {
  std::vector<Case> cases;
  // Camera_X 1000: the left edge 968, the right edge 1288.
  for (const uint16_t kind : {14, 15, 6, 16, 2, 10, 8}) {
    cases.push_back({"on the left edge", kind, 1000, 968, kStop});
    cases.push_back({"one right of the left edge", kind, 1000, 969, kSpawn});
    cases.push_back({"on the right edge", kind, 1000, 1288, kSpawn});
    cases.push_back({"one right of the right edge", kind, 1000, 1289, kStop});
    cases.push_back({"300 right of the camera", kind, 1000, 1300, kStop});
    cases.push_back({"in the widened margin on the left", kind, 1000, 940, kStop});
  }
  // Kind 3 spawns only outside the band of the native view (980, 1276].
  const Case kind3[] = {
      {"kind 3 on the left edge", 3, 1000, 968, kStop},  {"kind 3 left of the band", 3, 1000, 975, kSpawn},
      {"kind 3 on the band's edge", 3, 1000, 980, kSpawn}, {"kind 3 in the band", 3, 1000, 981, kPass},
      {"kind 3 at the band's end", 3, 1000, 1276, kPass},  {"kind 3 right of the band", 3, 1000, 1277, kSpawn},
      {"kind 3 on the right edge", 3, 1000, 1288, kSpawn}, {"kind 3 right of the window", 3, 1000, 1289, kStop},
  };
  cases.insert(cases.end(), std::begin(kind3), std::end(kind3));
  // Camera_X below 32: the left edge borrows.
  for (const uint16_t kind : {14, 3, 6, 16, 10, 8}) {
    cases.push_back({"camera 0: nothing passes", kind, 0, 1, kStop});
    cases.push_back({"camera 0: nothing passes", kind, 0, 100, kStop});
  }
  const Case low[] = {
      {"kind 15 at camera 0 clamps its edge to 0: X 1", 15, 0, 1, kSpawn},
      {"kind 15 at camera 0: X 0", 15, 0, 0, kStop},
      {"kind 2 at camera 0 takes the frame's edge 0: X 1", 2, 0, 1, kSpawn},
      {"kind 2 at camera 0 right of 320", 2, 0, 321, kStop},
      {"camera 32: X 0 on the left edge", 14, 32, 0, kStop},
      {"camera 32: X 320 on the right edge", 14, 32, 320, kSpawn},
      {"camera 32: X 321", 14, 32, 321, kStop},
  };
  cases.insert(cases.end(), std::begin(low), std::end(low));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", camera " << c.camera_x << ", X " << c.x << ": "
                                    << c.name);
    VariantMachines m(one_record(c));
    const MachineOutcome o = run_both(m, via(kHandler[c.kind]), ram_for(c), at_record());
    EXPECT_EQ(o.flag_c, c.result == kStop ? 0 : 1);
    EXPECT_EQ(o.db, 0xBD);
    if (c.result != kSpawn) {
      EXPECT_EQ(link(o, kIndex), 0);
      EXPECT_EQ(w(o, wram::Sprite_NewSlot), 0x5555);
      EXPECT_EQ(w(o, 0x1DF5), 0x1234);
      continue;
    }
    if (c.kind == 8) {
      EXPECT_EQ(link(o, kIndex), 1);
      EXPECT_EQ(w(o, 0x1DF5), 0);  // its routine ran
    } else if (c.kind == 10) {
      EXPECT_EQ(link(o, kIndex), 1);
      EXPECT_EQ(w(o, wram::Scanner_Countdown), 0x0077);
    } else {
      const uint16_t slot = w(o, wram::Sprite_NewSlot);
      EXPECT_EQ(link(o, kIndex), slot);
      EXPECT_EQ(w(o, wram::Sprite_XPos + slot), c.x);
      EXPECT_EQ(w(o, wram::Sprite_Type + slot), kTemplateTypeBase + 5);
    }
  }
}

// Kind 5: group at index 2, members at 4, 5 and 6 (the run after record 3).
constexpr int kGroup = 2;
Level group_level(uint16_t first_x, uint16_t last_x) {
  Level l;
  l.records = {{9, 0, 0, 0}, {9, 0, 0, 0}, {5, 0x7777, 0x7777, rec_addr(3)}, {9, 0, 0, 0},
               {1, first_x, 0x0100, tmpl(1)}, {1, static_cast<uint16_t>((first_x + last_x) / 2), 0x0120, tmpl(2)},
               {1, last_x, 0x0140, tmpl(3)}};
  return l;
}

TEST_F(VariantScanner, GroupListTestsAgainstTheNativeWindowAndIsNeverRetried) {
  struct GroupCase {
    const char* name;
    uint16_t camera_x, first_x, last_x;
    uint8_t link;
    bool spawns;
  };
  const GroupCase cases[] = {
      {"children from 1280 to 1400", 1000, 1280, 1400, 0, true},
      {"first child at 1288", 1000, 1288, 1400, 0, true},
      {"first child at 1289", 1000, 1289, 1400, 0, false},
      {"first child in the widened margin", 1000, 1320, 1400, 0, false},
      {"last child at 968", 1000, 900, 968, 0, false},
      {"last child at 969", 1000, 900, 969, 0, true},
      {"edge below zero, last child at 0", 10, 0, 0, 0, true},
      {"edge below zero, last child at -1", 10, 0xFFF0, 0xFFFF, 0, false},
      {"a group with its leader is left alone", 1000, 1280, 1400, 0xFF, false},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    VariantMachines m(group_level(c.first_x, c.last_x));
    Ram r = level_ram(c.camera_x);
    set_window(r);
    r.sw(wram::Scanner_RecordIndex, kGroup);
    r.b[wram::Level_PlacementLink + kGroup] = c.link;
    Regs g;
    g.y = rec_addr(kGroup);
    const MachineOutcome o = run_both(m, via(kHandler[5]), r, g);
    EXPECT_EQ(link(o, kGroup), c.spawns ? 0xFF : c.link);
    for (int member = 4; member <= 6; ++member) EXPECT_EQ(link(o, member) != 0, c.spawns) << member;
    EXPECT_EQ(o.flag_c, c.spawns || c.link != 0 ? 1 : 0);
    EXPECT_EQ(w(o, wram::Scanner_RecordIndex), kGroup);
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(VariantScanner, WindowEdgesAreTheNativeOnes) {
  struct Edge {
    uint16_t camera_x, left, right;
  };
  const Edge cases[] = {{0, 0, 320}, {31, 0, 320}, {32, 0, 320}, {1000, 968, 1288}, {0xFC20, 0, 320}};
  Level level{{{1, 0x0400, 0x0100, tmpl(0)}}, {}};
  VariantMachines m(level);
  for (const Edge& c : cases) {
    SCOPED_TRACE(c.camera_x);
    for (const uint32_t entry : {kWindowLong, via(kWindow)}) {
      const MachineOutcome o = run_both(m, entry, level_ram(c.camera_x));
      EXPECT_EQ(w(o, wram::Scanner_WindowLeft), c.left);
      EXPECT_EQ(w(o, wram::Scanner_WindowRight), c.right);
    }
  }
}

// Records 0-7 at X = $100 x (index + 1), the end record at 8: the walk ends
// on the first record right of Camera_X - 32.
TEST_F(VariantScanner, EdgeWalkStopsRightOfTheNativeEdge) {
  Level l;
  for (int i = 0; i < 8; ++i) l.records.push_back({1, static_cast<uint16_t>(0x100 * (i + 1)), 0x0100, tmpl(i)});
  VariantMachines m(l);
  struct Walk {
    uint16_t index, camera_x, expected;
  };
  const Walk cases[] = {{0, 0x0320, 3}, {0, 0x031F, 2}, {7, 0x0180, 1}, {0, 0x0010, 0}, {5, 0x0000, 0}};
  for (const Walk& c : cases) {
    SCOPED_TRACE(c.camera_x);
    Ram r = level_ram(c.camera_x);
    r.sw(wram::Scanner_ListIndex, c.index);
    r.sw(wram::Scanner_UpperBound, 0xFFFF);
    const MachineOutcome o = run_both(m, via(kEdgeWalk), r);
    EXPECT_EQ(w(o, wram::Scanner_ListIndex), c.expected);
  }
}

// Boundary 0's point at X $0300, screen-down $0100 (or at X 1 and 2 near
// the level's left end); both edge handlers take the edge 1 while Camera_X
// is below 32.
TEST_F(VariantScanner, SectionBoundariesTestTheNativeWindow) {
  const auto boundary_at = [](uint16_t x) {
    Level l;
    l.records = {{9, 0, 0, kSectionTable}};
    for (int i = 1; i <= 4; ++i) l.records.push_back({1, static_cast<uint16_t>(0x100 * i), 0x0100, tmpl(i)});
    l.boundaries = {{1, 2, x, 0x0100, 3, 4}};
    return l;
  };
  struct Point {
    uint16_t camera_x, x;
    bool in;
  };
  for (const Point& p : {Point{0x0320, 0x0300, false}, Point{0x031F, 0x0300, true}, Point{0x0300 - 288, 0x0300, true},
                         Point{0x0300 - 289, 0x0300, false}, Point{0x0300 - 300, 0x0300, false}, Point{0, 1, false},
                         Point{31, 1, false}, Point{0, 2, true}}) {
    SCOPED_TRACE(testing::Message() << p.camera_x << ", " << p.x);
    VariantMachines m(boundary_at(p.x));
    const MachineOutcome o = run_both(m, via(kPointTest), level_ram(p.camera_x, 0x0080), {0xAB01, kList, 0x4444});
    EXPECT_EQ(o.flag_c, p.in ? 1 : 0);
  }
  VariantMachines m(boundary_at(0x0300));
  // Window 1 open on boundary 0: the point leaving on the right side (one
  // pixel past Camera_X + 288) counts as the down side and, with window 0 on
  // the section below, closes window 1.
  for (const Point& p : {Point{0x0300 - 288, 0x0300, true}, Point{0x0300 - 289, 0x0300, false}}) {
    SCOPED_TRACE(p.camera_x);
    Ram r = level_ram(p.camera_x, 0x0080);
    r.sw(wram::Scanner_Section, 0x0100);
    r.sw(wram::Scanner_PendingBoundary, kSectionTable);
    r.sw(wram::Scanner_LowerBound, 1);
    r.sw(wram::Scanner_UpperBound, 2);
    r.sw(wram::Scanner_ListIndex + 2, 3);
    const MachineOutcome o = run_both(m, via(kSections), r);
    EXPECT_EQ(w(o, wram::Scanner_PendingBoundary), p.in ? kSectionTable : 0);
  }
}

TEST_F(VariantScanner, FrameDeadlinesAnywhereEndAsTheWholeRun) {
  for (const uint16_t kind : {14, 15, 3, 6, 16, 2, 10, 8}) {
    SCOPED_TRACE(kind);
    const Case c{"inside", kind, 1000, 1100, kSpawn};
    VariantMachines m(one_record(c));
    expect_cuts(m, via(kHandler[kind]), ram_for(c), at_record());
  }
  VariantMachines g(group_level(1280, 1400));
  Ram r = level_ram(1000);
  set_window(r);
  r.sw(wram::Scanner_RecordIndex, kGroup);
  Regs at;
  at.y = rec_addr(kGroup);
  expect_cuts(g, via(kHandler[5]), r, at);
  expect_cuts(g, kWindowLong, level_ram(1000));
  Ram walk = level_ram(0x0320);
  walk.sw(wram::Scanner_UpperBound, 0xFFFF);
  expect_cuts(g, via(kEdgeWalk), walk);
  // The section boundaries: the point test and the management with window 1
  // open.
  Level l;
  l.records = {{9, 0, 0, kSectionTable}};
  for (int i = 1; i <= 4; ++i) l.records.push_back({1, static_cast<uint16_t>(0x100 * i), 0x0100, tmpl(i)});
  l.boundaries = {{1, 2, 0x0300, 0x0100, 3, 4}};
  VariantMachines s(l);
  expect_cuts(s, via(kPointTest), level_ram(0x0200, 0x0080), {0xAB01, kList, 0x4444});
  Ram open = level_ram(0x0300 - 289, 0x0080);
  open.sw(wram::Scanner_Section, 0x0100);
  open.sw(wram::Scanner_PendingBoundary, kSectionTable);
  open.sw(wram::Scanner_LowerBound, 1);
  open.sw(wram::Scanner_UpperBound, 2);
  expect_cuts(s, via(kSections), open);
}

}  // namespace
