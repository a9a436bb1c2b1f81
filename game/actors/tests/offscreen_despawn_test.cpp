// Off-screen despawn of placed actors: ordinary placements against the
// scanner's window (and the view rows in level type 3), actors not from a
// placement, group members, and groups kept by their span or by a member in
// view or dissolved as a whole; through the bodies and in the interpreter,
// cut by deadlines, and with the widescreen hooks widening the group tests.
// The releases are stubs that log what they act on.
#include "game/actors/actors_offscreen_despawn.bodies.h"
#include "game/actors/actors_offscreen_despawn.image.h"
#include "game/actors/tests/actors_fixture.h"
#include "game/placed_objects/tests/placed_objects_fixture.h"
#include "testsupport/cut_every.h"

namespace {

using namespace actors_test;

const qel_test::RoutineRow kDespawnRoutines[] = {
#include "game/actors/actors_offscreen_despawn.routine_rows.inc"
};

constexpr uint32_t kDespawnCurrent = 0xBDF500, kDespawn = 0xBDF502;
constexpr uint16_t kFull = 0xF476, kSlotOnly = 0xF488;
constexpr uint8_t kCallerBank = 0xB6;

// The level: record 0 ordinary, record 1 a group whose members are records
// 2 (kind $000C), 3 and 4; record 5 ends the list. Record 6 (after the end)
// is an ordinary record used by the index cases.
constexpr uint16_t kLevel = 7, kList = 0x9000, kYBase = 0x0200;
constexpr uint16_t rec(int i) { return static_cast<uint16_t>(kList + 8 * i); }

struct Member {
  uint16_t kind, x;
};
struct Layout {
  uint16_t ordinary_x = 0x0400, ordinary_y = 0x0100;
  Member members[3] = {{0x000C, 0x0600}, {0x0001, 0x0640}, {0x0001, 0x0680}};
};

void place_level(DiffHarness& h, const Layout& l) {
  qel_test::RomImage& rom = h.rom();
  rom.put16(0xBD8000u + 2u * kLevel, kList);
  auto put = [&rom](int i, uint16_t kind, uint16_t x, uint16_t y, uint16_t param) {
    const uint32_t at = 0xBD0000u | rec(i);
    rom.put16(at, kind);
    rom.put16(at + 2, x);
    rom.put16(at + 4, y);
    rom.put16(at + 6, param);
  };
  put(0, 1, l.ordinary_x, l.ordinary_y, 0x9002);
  put(1, 5, 0x0600, 0x0100, rec(1));  // word +6: 8 bytes before the first member
  for (int m = 0; m < 3; ++m) put(2 + m, l.members[m].kind, l.members[m].x, 0x0100, 0x9002);
  put(5, 0, 0xEEEE, 0xEEEE, 0xEEEE);
}

// Slots: the ordinary actor, the leader, the three members.
constexpr uint16_t kOrdinarySlot = 10, kLeaderSlot = 12;
constexpr uint16_t kMemberSlot[3] = {14, 16, 18};

struct World {
  uint16_t camera_x = 0x0400, camera_y = 0x0100;
  uint16_t level_type = 1, limit_script = 0;
  uint16_t current = kOrdinarySlot;
  uint16_t ordinary_source = 0;
  uint16_t member_x[3] = {0x0600, 0x0640, 0x0680};
  bool member_present[3] = {true, true, true};
  uint8_t other_links = 0x5A;  // every link byte that no actor here owns
};

void set_world(const World& w) {
  set16(wram::Level_Number, kLevel);
  set16(wram::Level_YBase, kYBase);
  set16(wram::Level_Type, w.level_type);
  set16(wram::CamLimit_ZoneIndex, w.limit_script);
  set16(wram::Camera_X, w.camera_x);
  set16(wram::Camera_Y, w.camera_y);
  uint16_t left = static_cast<uint16_t>(w.camera_x - 0x20);
  if (left >= 0xFC00) left = 0;
  set16(wram::Scanner_WindowLeft, left);
  set16(wram::Scanner_WindowRight, static_cast<uint16_t>(left + 0x140));
  set16(wram::Sprite_CurrentSlot, w.current);
  for (int i = 0; i < 256; ++i) g_ram[wram::Level_PlacementLink + i] = w.other_links;
  set_field(wram::Sprite_Type, kOrdinarySlot, 0x0020);
  set_field(wram::Sprite_Source, kOrdinarySlot, w.ordinary_source);
  if (w.ordinary_source < 0x0100) g_ram[wram::Level_PlacementLink + w.ordinary_source] = kOrdinarySlot;
  set_field(wram::Sprite_Type, kLeaderSlot, 0x0044);
  set_field(wram::Sprite_Source, kLeaderSlot, 1);
  g_ram[wram::Level_PlacementLink + 1] = 0xFF;
  for (int m = 0; m < 3; ++m) {
    const uint16_t slot = kMemberSlot[m];
    g_ram[wram::Level_PlacementLink + 2 + m] = static_cast<uint8_t>(slot);
    set_field(wram::Sprite_XPos, slot, w.member_x[m]);
    set_field(wram::Sprite_Type, slot, 0x0021);
    // An absent member: its slot now holds an actor of another placement.
    set_field(wram::Sprite_Source, slot, w.member_present[m] ? static_cast<uint16_t>(-(2 + m)) : 0x0000);
  }
}

struct Freed {
  uint16_t routine, slot, bank;
  bool operator==(const Freed&) const = default;
};
std::vector<Freed> freed(const MachineOutcome& o) {
  const std::vector<uint16_t> log = logged(o);
  std::vector<Freed> out;
  for (size_t i = 0; i + 3 <= log.size(); i += 3) out.push_back({log[i], log[i + 1], log[i + 2]});
  return out;
}
std::ostream& operator<<(std::ostream& s, const Freed& f) {
  return s << std::hex << "{" << f.routine << " slot " << f.slot << " bank " << f.bank << "}";
}

class DespawnTest : public ActorRoutineTest {
 protected:
  Layout layout;
  void SetUp() override {
    ActorRoutineTest::SetUp();
    h.place(qel_listing::actors_offscreen_despawn);
    qel_test::place_stubs(h, release_callees());
    place_level(h, layout);
    h.set_caller_bank(0x80);
    qel_test::add_routines(h, kDespawnRoutines);
  }
  void start(const World& w) {
    h.on_start([w](CpuState& c) {
      set_world(w);
      c.x = w.current;
      c.y = 0x6660;
      c.db = kCallerBank;
    });
  }
  MachineOutcome run(const World& w, uint32_t entry = kDespawn) {
    start(w);
    const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl, .patterned = patterned});
    EXPECT_EQ(o.db, kCallerBank);
    return o;
  }
  bool patterned = false;  // run from the pattern (the cases that declare their changes)
};

// Links other than the ones named must keep their value.
void expect_links(const MachineOutcome& o, const World& w, const std::vector<std::pair<int, uint8_t>>& changed) {
  for (int i = 0; i < 256; ++i) {
    uint8_t expected = w.other_links;
    if (i == w.ordinary_source) expected = kOrdinarySlot;
    if (i == 1) expected = 0xFF;
    if (i >= 2 && i <= 4) expected = static_cast<uint8_t>(kMemberSlot[i - 2]);
    for (const auto& [index, value] : changed) {
      if (index == i) expected = value;
    }
    EXPECT_EQ(o.wram[wram::Level_PlacementLink + i], expected) << "link " << i;
  }
}

// ---- ordinary placements -------------------------------------------------------------

// The placement stays while Scanner_WindowLeft < X <= Scanner_WindowRight
// and, in level type 3, while its view row lies from 31 above the top of
// the view to 256 below it.
bool ordinary_kept(const World& w, uint16_t x, uint16_t y) {
  uint16_t left = static_cast<uint16_t>(w.camera_x - 0x20);
  if (left >= 0xFC00) left = 0;
  const uint16_t right = static_cast<uint16_t>(left + 0x140);
  if (!(left < x && x <= right)) return false;
  if (w.level_type != 3) return true;
  const int row = static_cast<int16_t>(static_cast<uint16_t>(kYBase - y - w.camera_y));
  return row >= -31 && row <= 256;
}

TEST_F(DespawnTest, OrdinaryPlacementIsReleasedOutsideTheScannerWindowAndViewRows) {
  struct Place {
    uint16_t camera_x;
    int dx;
    int row;
  };
  std::vector<Place> places;
  for (const int dx : {-33, -32, -31, 0, 287, 288, 289}) places.push_back({0x0400, dx, 100});
  for (const int row : {-1000, -33, -32, -31, 0, 255, 256, 257, 2000}) places.push_back({0x0400, 50, row});
  for (const uint16_t x : {0, 1, 0x13F, 0x140, 0x141}) places.push_back({10, x - 10, 100});
  patterned = true;
  for (const uint16_t type : {1, 3}) {
    for (const Place& p : places) {
      World w;
      w.level_type = type;
      w.camera_x = p.camera_x;
      const uint16_t x = static_cast<uint16_t>(p.camera_x + p.dx);
      const uint16_t y = static_cast<uint16_t>(kYBase - p.row - w.camera_y);
      layout.ordinary_x = x;
      layout.ordinary_y = y;
      place_level(h, layout);
      SCOPED_TRACE(testing::Message() << "type " << type << std::hex << " cam " << p.camera_x << " x " << x
                                      << std::dec << " row " << p.row);
      const bool kept = ordinary_kept(w, x, y);
      const MachineOutcome o = run(w);
      EXPECT_EQ(o.flag_c, kept ? 0 : 1);
      if (kept) {
        EXPECT_TRUE(freed(o).empty());
        EXPECT_EQ(o.x, kOrdinarySlot);
        expect_links(o, w, {});
      } else {
        EXPECT_EQ(freed(o), (std::vector<Freed>{{kFull, kOrdinarySlot, kCallerBank}}));
        expect_links(o, w, {{0, 0}});
      }
      // The placement's link byte, cleared on release, and the release
      // stand-in's type and source words; "Direct page scratch: dp $76 ...,
      // dp $78 ..., dp $A4 ..., dp $4C, $4E, $50".
      qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x76, 4), qel_test::dp_cells(0xA4),
                                              qel_test::dp_cells(0x4C, 6)}};
      if (!kept) {
        d.results = {qel_test::wram_cells(wram::Level_PlacementLink, 1),
                     qel_test::field_cells(wram::Sprite_Type, kOrdinarySlot),
                     qel_test::field_cells(wram::Sprite_Source, kOrdinarySlot)};
      }
      qel_test::expect_declared_changes(h, o, d);
    }
  }
}

TEST_F(DespawnTest, TheCurrentActorEntryLoadsTheSlotFromDp82) {
  World w;
  layout.ordinary_x = 0x2000;
  place_level(h, layout);
  h.on_start([w](CpuState& c) {
    set_world(w);
    c.x = 0x7770;  // not the slot: the entry loads it
    c.db = kCallerBank;
  });
  const MachineOutcome o = qel_test::run_both(h, kDespawnCurrent, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(freed(o), (std::vector<Freed>{{kFull, kOrdinarySlot, kCallerBank}}));
  expect_links(o, w, {{0, 0}});
}

// ---- actors without a placement, group members, the camera-limit script ------------------

TEST_F(DespawnTest, ActorWithoutPlacementIsFreedWithCarryClearAndNoLinkTouched) {
  World w;
  w.ordinary_source = wram::kSpriteSourceNone;
  const MachineOutcome o = run(w);
  EXPECT_EQ(o.flag_c, 0);
  EXPECT_EQ(freed(o), (std::vector<Freed>{{kFull, kOrdinarySlot, kCallerBank}}));
  expect_links(o, w, {});
}

TEST_F(DespawnTest, GroupMemberAlwaysStays) {
  for (const uint16_t camera : {0x0400, 0x3000}) {
    World w;
    w.camera_x = camera;
    w.current = kMemberSlot[1];
    w.member_x[1] = 0x9000;
    const MachineOutcome o = run(w);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_TRUE(freed(o).empty());
    expect_links(o, w, {});
  }
}

TEST_F(DespawnTest, NothingIsFreedWhileTheTypeThreeLimitScriptStandsAt3E) {
  layout.ordinary_x = 0x2000;  // far outside
  place_level(h, layout);
  for (const uint16_t current : {kOrdinarySlot, kLeaderSlot}) {
    for (const uint16_t source : {static_cast<uint16_t>(0), wram::kSpriteSourceNone}) {
      World w;
      w.level_type = 3;
      w.limit_script = 0x003E;
      w.camera_x = 0x3000;  // the group is far behind too
      w.current = current;
      w.ordinary_source = source;
      const MachineOutcome o = run(w);
      EXPECT_EQ(o.flag_c, 0);
      EXPECT_TRUE(freed(o).empty());
    }
  }
  // Another script position, or the same one outside type 3, frees as usual.
  for (const auto& [type, script] : {std::pair<uint16_t, uint16_t>{3, 0x003C}, {1, 0x003E}}) {
    World w;
    w.level_type = type;
    w.limit_script = script;
    EXPECT_EQ(run(w).flag_c, 1);
  }
}

TEST_F(DespawnTest, LinkBytesAreWrittenOnlyForIndexesOfTheLinkTable) {
  // Record 6 lies past the end record; index 300 has no link byte.
  for (const uint16_t source : {6, 300, 0x7FFF}) {
    World w;
    w.ordinary_source = source;
    w.camera_x = 0x3000;  // record 6 and the word at any address are left of it
    SCOPED_TRACE(source);
    const MachineOutcome o = run(w);
    EXPECT_EQ(freed(o), (std::vector<Freed>{{kFull, kOrdinarySlot, kCallerBank}}));
    if (source < 0x0100) {
      expect_links(o, w, {{source, 0}});
    } else {
      expect_links(o, w, {});
    }
  }
}

// ---- groups --------------------------------------------------------------------------------

constexpr int kWide = 43;  // extra pixels per side of the 16:9 view

// The group as the original game defines it: kept while its span is in range or a
// present member is in view.
bool group_kept(const World& w, const Layout& l, int extra) {
  const uint16_t first = l.members[0].x, last = l.members[2].x;
  const uint16_t left = static_cast<uint16_t>(w.camera_x - (0x20 + extra));
  const uint16_t span_right = static_cast<uint16_t>(w.camera_x + 0x120 + extra);
  if (!(span_right < first)) {
    const bool in_range = left >= 0xFC00 ? left >= last : left < last;
    if (in_range) return true;
  }
  for (int m = 0; m < 3; ++m) {
    if (!w.member_present[m]) continue;
    const uint16_t x = w.member_x[m];
    if (left < x && static_cast<uint16_t>(left + 320 + 2 * extra) >= x) return true;
  }
  return false;
}

void expect_group(const MachineOutcome& o, const World& w, const Layout& l, bool kept) {
  if (kept) {
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_TRUE(freed(o).empty());
    expect_links(o, w, {});
    return;
  }
  EXPECT_EQ(o.flag_c, 1);
  std::vector<Freed> expected;
  std::vector<std::pair<int, uint8_t>> cleared = {{1, 0}};
  for (int m = 0; m < 3; ++m) {
    if (!w.member_present[m]) continue;
    expected.push_back({l.members[m].kind == 0x000C ? kSlotOnly : kFull, kMemberSlot[m], 0xBD});
    cleared.push_back({2 + m, 0});
  }
  expected.push_back({kSlotOnly, kLeaderSlot, kCallerBank});
  EXPECT_EQ(freed(o), expected);
  expect_links(o, w, cleared);
  EXPECT_EQ(word(o, wram::Sprite_CurrentSlot), kLeaderSlot);
  EXPECT_EQ(o.x, kLeaderSlot);
}

struct GroupCase {
  const char* name;
  uint16_t camera_x;
  uint16_t member_x[3];
  bool present[3];
};

std::vector<GroupCase> group_cases(int extra) {
  const uint16_t e = static_cast<uint16_t>(extra);
  return {
      {"span in range, members right of it", 0x0500, {0x0600, 0x0640, 0x0680}, {true, true, true}},
      {"first member at the span's right end", static_cast<uint16_t>(0x0600 - 0x120 - e), {0x3000, 0x3000, 0x3000}, {true, true, true}},
      {"first member one past it: members decide", static_cast<uint16_t>(0x05FF - 0x120 - e), {0x3000, 0x3000, 0x3000}, {true, true, true}},
      {"wholly right, one member in view", static_cast<uint16_t>(0x05FF - 0x120 - e), {0x3000, 0x0500, 0x3000}, {true, true, true}},
      {"last member at the left edge: out", static_cast<uint16_t>(0x0680 + 0x20 + e), {0x3000, 0x3000, 0x3000}, {true, true, true}},
      {"last member one right of the left edge", static_cast<uint16_t>(0x067F + 0x20 + e), {0x3000, 0x3000, 0x3000}, {true, true, true}},
      {"behind, a member at the view's right edge", 0x3000, {0x0100, static_cast<uint16_t>(0x3000 + 0x120 + e), 0x0100}, {true, true, true}},
      {"behind, a member one past the right edge", 0x3000, {0x0100, static_cast<uint16_t>(0x3001 + 0x120 + e), 0x0100}, {true, true, true}},
      {"behind, a member at the left edge", 0x3000, {static_cast<uint16_t>(0x3000 - 0x20 - e), 0x0100, 0x0100}, {true, true, true}},
      {"behind, the member in view is absent", 0x3000, {0x0100, 0x3010, 0x0100}, {true, false, true}},
      {"behind, all present: dissolved", 0x3000, {0x0100, 0x0200, 0x0300}, {true, true, true}},
      {"behind, one absent: dissolved without it", 0x3000, {0x0100, 0x0200, 0x0300}, {false, true, true}},
  };
}

void run_group_cases(DespawnTest& t, DiffHarness& h, const Layout& l, int extra,
                     const std::function<MachineOutcome(const World&)>& run) {
  (void)t;
  (void)h;
  for (const GroupCase& c : group_cases(extra)) {
    SCOPED_TRACE(c.name);
    World w;
    w.current = kLeaderSlot;
    w.camera_x = c.camera_x;
    for (int m = 0; m < 3; ++m) {
      w.member_x[m] = c.member_x[m];
      w.member_present[m] = c.present[m];
    }
    const MachineOutcome o = run(w);
    expect_group(o, w, l, group_kept(w, l, extra));
  }
}

TEST_F(DespawnTest, GroupIsKeptBySpanOrMemberInViewAndOtherwiseDissolvedWhole) {
  run_group_cases(*this, h, layout, 0, [this](const World& w) { return run(w); });
}

// Camera_X = 0: the left edge $FFE0 counts as left of every last member up
// to $FFE0.
TEST_F(DespawnTest, GroupNearTheLevelStartIsInRangeUpToFFE0) {
  for (const uint16_t last : {0x0120, 0xFFDF, 0xFFE0, 0xFFE1}) {
    layout.members[0].x = 0x0100;
    layout.members[2].x = last;
    place_level(h, layout);
    World w;
    w.current = kLeaderSlot;
    w.camera_x = 0;
    for (int m = 0; m < 3; ++m) w.member_x[m] = 0x3000;
    SCOPED_TRACE(last);
    expect_group(run(w), w, layout, last <= 0xFFE0);
  }
}

TEST_F(DespawnTest, GroupMemberKindsChooseTheirRelease) {
  layout.members[0].kind = 1;
  layout.members[2].kind = 0x000C;
  place_level(h, layout);
  World w;
  w.current = kLeaderSlot;
  w.camera_x = 0x3000;
  for (int m = 0; m < 3; ++m) w.member_x[m] = 0x0100;
  expect_group(run(w), w, layout, false);
}

// Widescreen: the group's margins come from the scanner's cull hooks (43
// more pixels each side in 16:9); the body is compared with the native
// answers of the same cases shifted by the extra pixels.
TEST_F(DespawnTest, WidescreenHooksWidenTheGroupTests) {
  po_test::Widescreen ws(kQel1Aspect16x9);
  run_group_cases(*this, h, layout, kWide, [this](const World& w) {
    start(w);
    const MachineOutcome o = h.run(kDespawn, {.call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(o.db, kCallerBank);
    return o;
  });
}

TEST_F(DespawnTest, DeadlinesEndAsTheWholeRun) {
  World ordinary;
  ordinary.camera_x = 0x3000;
  World dissolve;
  dissolve.current = kLeaderSlot;
  dissolve.camera_x = 0x3000;
  for (int m = 0; m < 3; ++m) dissolve.member_x[m] = 0x0100;
  World view = dissolve;
  view.member_x[2] = 0x3010;
  std::vector<uint64_t> cuts = qel_test::offsets_every(41, 3000);
  for (const World& w : {ordinary, dissolve, view}) {
    start(w);
    EXPECT_EQ(expect_same_when_cut(h, kDespawn, cuts, {.call_kind = kCallKindJsl})[0], kDespawn);
  }
  start(ordinary);
  EXPECT_EQ(expect_same_when_cut(h, kDespawnCurrent, {0, 20, 60}, {.call_kind = kCallKindJsl})[0], kDespawnCurrent);
}

}  // namespace
