// Level start of the second and third camera types, from the level camera's
// choice at $80:9E1E: the camera placed on the bounded targets of the type,
// the first screen drawn into VRAM by the row-major builders, the edges left
// for the first vertical blank, the parallax build run once; then levels of
// both types scrolled frame by frame through the bodies while the visible
// tilemap follows the map. The tilemap is checked against the tiles computed
// from the metatile map by the data format; the camera words against the
// placement the original game defines.
#include "game/camera/camera_camera_init.bodies.h"
#include "game/camera/camera_frame_builds.bodies.h"
#include "game/camera/camera_tilemap_uploads.bodies.h"
#include "game/camera/tests/camera23_fixture.h"

#include <algorithm>
#include <sstream>

namespace {

using namespace camera23_test;

constexpr uint16_t kYBase = 0x7000;

struct StartCase {
  const char* what;
  uint16_t type = 3;
  uint16_t actor_x = 0x0200, down = 0x0180, attr = 0x0000, gap = 0x0000;
  uint16_t player = 0;
  uint16_t zone_left = 0x0000, zone_right = 0x0600, zone_top = 0x0000, zone_bottom = 0x0300;
};

// The placement the original game defines for a case: the type's targets, raised to
// the left limit 0 and to 0, then clamped to the zone; the sign bytes stay as
// the target routines set them.
struct Placement {
  uint16_t x, y;
  uint8_t x_sign, y_sign;
  uint16_t seen_x, seen_y;  // the targets the start search sees
};
Placement placement(const StartCase& c) {
  Placement p{};
  int tx, ty;
  if (c.type == 3) {
    tx = c.actor_x - 128 + 1;  // the carry of the type comparison
    ty = c.down - 120;         // the actor is below the base line: no borrow
  } else {
    tx = c.actor_x - ((c.attr & 0x4000) ? 168 : 88);
    ty = (c.gap >= 0xFF00 ? c.down + (0x10000 - c.gap) : c.down) - 176;
  }
  p.seen_x = static_cast<uint16_t>(tx);
  p.seen_y = static_cast<uint16_t>(ty);
  p.x_sign = tx < 0 ? 0xFF : 0x00;
  p.y_sign = ty < 0 ? 0xFF : 0x00;
  tx = std::max(tx, 0);
  ty = std::max(ty, 0);
  tx = tx <= c.zone_left ? c.zone_left : std::min(tx, static_cast<int>(c.zone_right));
  ty = ty <= c.zone_top ? c.zone_top : std::min(ty, static_cast<int>(c.zone_bottom));
  p.x = static_cast<uint16_t>(tx);
  p.y = static_cast<uint16_t>(ty);
  return p;
}

void prepare(const StartCase& c, const Layout& l) {
  l.set_pointers();
  zone_limits(c.zone_left, c.zone_right, c.zone_top, c.zone_bottom);
  set16(wram::Level_Number, 0x0007);
  set16(wram::Level_Type, c.type);
  set16(wram::Level_Mode, 0x0000);
  set16(wram::Level_YBase, kYBase);
  set16(wram::Game_CurrentPlayer, c.player);
  for (uint16_t slot : {2, 4}) {
    set16(wram::Sprite_XPos + slot, c.actor_x);
    set16(wram::Sprite_YPos + slot, static_cast<uint16_t>(kYBase - c.down));
    set16(wram::Sprite_OamAttr + slot, c.attr);
    set16(wram::Sprite_SurfaceGap + slot, c.gap);
  }
  set16(wram::Camera_MinX, 0x1234);
  set16(wram::Camera_MaxX, 0x0100);
  set32(wram::Camera_TargetXValue, 0xFFFFFFFF);
  set32(wram::Camera_TargetY, 0xFFFFFFFF);
  set32(wram::Camera_FollowVelX, 0x11223344);
  set32(wram::Camera_FollowVelY, 0x55667788);
  set16(wram::Camera_ScrollDirY, 0x0001);
  set16(wram::FrameCounter, 0x0123);
  set16(wram::Camera_StartWord08A5, 0x7777);
  set16(wram::Tilemap_LastColumnX, 0x7FF8);
  set16(wram::Tilemap_LastRowY, 0x7FF8);
  set16(wram::Tilemap_StreamSetOffset, 0);  // "it uses only the first stream set": the builders fill set 0
  mark_vram_untouched();
}

// The tilemap columns [from, from + count) hold the map's tiles of rows
// cy >> 3 onward.
std::string columns_differ(const Layout& l, const MachineOutcome& o, int from, int count, int cy, int rows = 32) {
  std::ostringstream out;
  int shown = 0;
  for (int tx = from; tx < from + count; ++tx) {
    for (int ty = cy >> 3; ty < (cy >> 3) + rows; ++ty) {
      const uint16_t want = l.tile(tx, ty), have = vram_of(o, tilemap_address(l.vram, tx & 63, ty & 31));
      if (want != have && shown++ < 4) out << std::hex << "column $" << tx << " row $" << ty << ": $" << have << " vs $" << want << "\n";
    }
  }
  return out.str();
}

class Camera23StartTest : public ::testing::Test {
 protected:
  Machines m;
  const Layout b = Layout::row_major_layout();
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    for (DiffHarness* h : {&m.h, &m.plain}) {
      place_stream_listings(*h);
      place_camera23(*h);
    }
    b.place(m);
    add_stream_routines(m.h);
    qel_test::add_routines(m.h, kInitRows);
    add_camera23_routines(m.h);
    // The level start, then the first vertical blank's uploads.
    m.place("org $80:F000\nJSR $9E1E; JSL $81:883F; JSL $81:8A6F; RTS");
  }
  void start(const StartCase& c) {
    const Layout l = b;
    m.on_start([c, l](CpuState& cpu) {
      // "entered ... with a data bank that reaches low WRAM and the hardware
      // registers": the start search's stub records the bank it is called with.
      cpu.db = 0x80;
      prepare(c, l);
    });
  }
};

const StartCase kStarts[] = {
    {"second type (level type 3)"},
    {"second type, the actor near the left end: target 0, sign byte $FF", 3, 0x0020},
    {"second type, clamped by the zone", 3, 0x0500, 0x0400, 0, 0, 0, 0x0000, 0x0300, 0x0040, 0x0200},
    {"third type (level type 9)", 9},
    {"third type, flipped, over a near surface", 9, 0x0300, 0x0180, 0x4000, 0xFFC0},
    {"third type, high up: the vertical target negative", 9, 0x0300, 0x0060, 0x0000, 0x0000, 2},
};

TEST_F(Camera23StartTest, PlacesTheCameraAndDrawsTheFirstScreen) {
  for (const StartCase& c : kStarts) {
    SCOPED_TRACE(c.what);
    start(c);
    const MachineOutcome o = run_driver(m, 0x80F000);
    const Placement p = placement(c);
    const uint16_t x0 = p.x, y0 = p.y;
    EXPECT_EQ(w(o, wram::Camera_MinX), 0);
    EXPECT_EQ(w(o, wram::Camera_MaxX), wram::kCamera23MaxX);
    EXPECT_EQ(w(o, wram::Camera_X), x0);
    EXPECT_EQ(w(o, wram::Camera_Y), y0);
    EXPECT_EQ(d(o, wram::Camera_TargetXValue), static_cast<uint32_t>(p.x_sign) << 24 | static_cast<uint32_t>(x0) << 8);
    EXPECT_EQ(d(o, wram::Camera_FollowX), d(o, wram::Camera_TargetXValue));
    EXPECT_EQ(d(o, wram::Camera_TargetY), static_cast<uint32_t>(p.y_sign) << 24 | static_cast<uint32_t>(y0) << 8);
    EXPECT_EQ(d(o, wram::Camera_FollowY), d(o, wram::Camera_TargetY));
    EXPECT_EQ(d(o, wram::Camera_FollowVelX), 0u);
    EXPECT_EQ(d(o, wram::Camera_FollowVelY), 0u);
    EXPECT_EQ(w(o, wram::Camera_ActorDownY), c.down);
    EXPECT_EQ(w(o, wram::Camera_ScrollDirX), 0x0008);
    EXPECT_EQ(w(o, wram::Camera_ScrollDirY), 0x0000);
    EXPECT_EQ(w(o, wram::Sprite_CurrentSlot), c.player == 2 ? 4 : 2);
    // The script's start search saw the unbounded targets; one step ran.
    EXPECT_EQ(w(o, kSearchSawX), p.seen_x);
    EXPECT_EQ(w(o, kSearchSawY), p.seen_y);
    EXPECT_EQ(w(o, kZoneSteps), 1);
    // The parallax build ran once, on an even frame, with $08A5 at X + 1.
    EXPECT_EQ(w(o, kParallaxCalls), 1);
    EXPECT_EQ(w(o, kParallaxCounter), 0);
    EXPECT_EQ(w(o, kParallaxWord), static_cast<uint16_t>(x0 + 1));
    EXPECT_EQ(w(o, kParallaxCameraX), x0);
    EXPECT_EQ(w(o, kParallaxCameraY), y0);
    EXPECT_EQ(w(o, wram::Camera_StartWord08A5), static_cast<uint16_t>(x0 + 2));
    EXPECT_EQ(w(o, wram::FrameCounter), 0);
    // The first screen: the columns x0 - 8 .. x0 + 248 during the start, the
    // column at x0 + 256 and the row below the view in the first vertical
    // blank.
    // The column left of the view in its visible rows (the row upload below
    // the view writes the row buffer's stale word there); at the level's
    // left end that column is not the map's.
    if (x0 >= 8) { EXPECT_EQ(columns_differ(b, o, (x0 - 8) >> 3, 1, y0, 28), ""); }
    EXPECT_EQ(columns_differ(b, o, x0 >> 3, 33, y0), "");
    for (int tx = x0 >> 3; tx <= (x0 >> 3) + 32; ++tx) {
      EXPECT_EQ(vram_of(o, tilemap_address(b.vram, tx & 63, ((y0 + 224) >> 3) & 31)), b.tile(tx, (y0 + 224) >> 3)) << tx;
    }
    EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), x0 & 0xFFF8);
    EXPECT_EQ(w(o, wram::Tilemap_LastRowY), y0 & 0xFFF8);
    EXPECT_EQ(vram_of(o, wram::kTilemapSecondBase + 5), kUntouched);  // one stream set only
  }
}

// Without the vertical blank: the column at x0 + 256 and the row below are
// in the buffers, the last upload recorded x0 - 8, the row's record is
// Camera_Y + 8; the start returns to the level flow with the data bank of
// the parallax build.
TEST_F(Camera23StartTest, LeavesTheEdgesForTheFirstVerticalBlank) {
  const StartCase c{"plain"};
  start(c);
  const MachineOutcome o = run_all_ways(m, kLevelStart);
  {
    // From the pattern: the limits, the targets, both follow motions with
    // their velocities, Camera_X and Camera_Y, Camera_ActorDownY, the scroll
    // directions, Tilemap_LastRowY, "the word $08A5", "the frame counter DP
    // $28" and Sprite_CurrentSlot; the builders' "Tilemap_BuildBuffer and one
    // column buffer" and row buffer with their scratch DP $4C-$51; the
    // uploads' registers and Tilemap_LastColumnX; the stand-ins' records
    // and the parallax build's "DP $4C changed (DP $6C too on even frames)".
    // Both types: their target routines differ.
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(wram::Camera_MinX, 4), qel_test::wram_cells(wram::Camera_FollowY, 8),
                    qel_test::wram_cells(wram::Camera_FollowVelY, 4), qel_test::wram_cells(wram::Camera_TargetXValue, 12),
                    qel_test::wram_cells(wram::Camera_X), qel_test::wram_cells(wram::Camera_Y),
                    qel_test::wram_cells(wram::Camera_ActorDownY), qel_test::wram_cells(wram::Camera_ScrollDirX),
                    qel_test::wram_cells(wram::Camera_ScrollDirY), qel_test::wram_cells(wram::Tilemap_LastRowY),
                    qel_test::wram_cells(wram::Camera_StartWord08A5), qel_test::wram_cells(wram::FrameCounter),
                    qel_test::wram_cells(wram::Sprite_CurrentSlot), qel_test::wram_cells(wram::Tilemap_LastColumnX),
                    qel_test::wram_cells(wram::Tilemap_BuildBuffer, 72),
                    qel_test::wram_cells(wram::Tilemap_ColumnBuffer, 64), qel_test::wram_cells(wram::Tilemap_RowBuffer, 128),
                    qel_test::wram_cells(kZoneSteps, 2), qel_test::wram_cells(kSearchSawX, 6),
                    qel_test::wram_cells(kParallaxCounter, 10)},
        .scratch = {qel_test::dp_cells(0x4C, 6), qel_test::dp_cells(0x6C)},
        .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4308, 0x4309, 0x420B}};
    for (uint16_t r = 0x4300; r <= 0x4306; ++r) d.io.push_back(r);
    for (const uint16_t type : {3, 9}) {
      SCOPED_TRACE(type);
      StartCase t = c;
      t.type = type;
      start(t);
      const MachineOutcome q = run_all_ways(m, kLevelStart, {.patterned = true});
      qel_test::expect_declared_changes(m.h, q, d);
      const Placement at = placement(t);
      EXPECT_EQ(w(q, wram::Camera_X), at.x);
      EXPECT_EQ(w(q, wram::Camera_Y), at.y);
    }
  }
  const Placement p = placement(c);
  EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), static_cast<uint16_t>((p.x - 8) & 0xFFF8));
  EXPECT_EQ(w(o, wram::Tilemap_LastRowY), static_cast<uint16_t>(p.y + 8));
  EXPECT_EQ(o.db, 0x81);
  EXPECT_EQ(o.s, 0x01FF);
  const int column = (p.x + 256) >> 3;
  EXPECT_EQ(vram_of(o, tilemap_address(b.vram, column & 63, (p.y >> 3) & 31)), kUntouched);
  for (int j = 0; j < 32; ++j) {
    const int t = (p.y >> 3) + j;
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_ColumnBuffer + 2 * (t & 31))), b.tile(column, t)) << j;
  }
  const int row = (p.y + 224) >> 3;
  for (int tx = p.x >> 3; tx <= (p.x >> 3) + 32; ++tx) {
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))), b.tile(tx, row)) << tx;
  }
}

// Widened: 47 columns from x0 - 376, each moved by the hook 64 pixels (the
// view at the target's whole pixels needs no bias here), so the columns
// x0 - 56 .. x0 + 312 are built; Camera_X still ends at x0. The last one's
// upload asks the hook after the coverage is complete, which then moves it
// by 56 only: it lands on the column x0 + 304, right of the widened picture
// (x0 + 299 at most), which the columns up to x0 + 296 fill. Bodies only:
// the interpreter has no hooks in this build.
TEST_F(Camera23StartTest, WidenedFirstScreenReachesTheMargins) {
  widen();
  const StartCase c{"widened"};
  start(c);
  const MachineOutcome o = m.h.run(kLevelStart);
  ASSERT_TRUE(o.finished);
  const Placement p = placement(c);
  EXPECT_EQ(w(o, wram::Camera_X), p.x);
  EXPECT_EQ(columns_differ(b, o, (p.x - 56) >> 3, 45, p.y), "");
  EXPECT_LE((p.x - 56) >> 3, (p.x - g_ws_extra) >> 3);
  EXPECT_LE((p.x + 256 + g_ws_extra) >> 3, (p.x + 296) >> 3);
  EXPECT_EQ(vram_of(o, tilemap_address(b.vram, ((p.x - 64) >> 3) & 63, (p.y >> 3) & 31)), kUntouched);
  EXPECT_EQ(vram_of(o, tilemap_address(b.vram, ((p.x + 320) >> 3) & 63, (p.y >> 3) & 31)), kUntouched);
  // The row below the view, built in two passes, covers 51 columns from
  // x0 - 56 in the row buffer.
  for (int tx = (p.x - 56) >> 3; tx < ((p.x - 56) >> 3) + 51; ++tx) {
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))), b.tile(tx, (p.y + 224) >> 3))
        << tx;
  }
  EXPECT_EQ(w(o, wram::Camera_StartWord08A5), static_cast<uint16_t>(p.x + 2));
}

TEST_F(Camera23StartTest, DeadlinesYieldAtTheStepsAndResume) {
  StartCase c{"second type"};
  start(c);
  expect_yields_at(cut_across(m.h, kLevelStart, given23(), {}, 300, 900),
                   {kLevelStart, kStart23, 0x80C51C, 0x80C52D, 0x80C530, 0x80C533, 0x80C537, 0x80C53A});
  c.type = 9;
  start(c);
  expect_yields_at(cut_across(m.h, kLevelStart, given23(), {}, 300, 900),
                   {kStart23, 0x80C525, 0x80C528, 0x80C52B, kTargetX3, kTargetY3, 0x80C580, 0x80C589});
  // The end of the start: the row, the last column, the parallax build.
  const MachineOutcome whole = m.h.run(kLevelStart, RunOptions{RunWay::Interpreted});
  const uint64_t span = whole.master_clock - m.h.entry_clock(kLevelStart);
  const uint64_t six_cycles = whole.memsel ? 36 : 48;
  std::vector<uint64_t> late;
  for (uint64_t k = 1; k <= 250 && k * six_cycles < span; ++k) late.push_back(span - k * six_cycles);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(m.h, kLevelStart, late);
  std::set<uint32_t> seen;
  for (uint32_t y : yields) {
    if (y != 0 && (y & 0xFF00) != 0xFF00) {
      seen.insert(y & 0xFFFFFF);
      EXPECT_TRUE(given23().count(y & 0xFFFFFF)) << std::hex << y;
    }
  }
  expect_yields_at(seen, {0x80C5AC, 0x80C5B9});
}

// ---- scrolling ------------------------------------------------------------------------------

// The visible part of the tilemap against the map.
std::string window_differences(const Layout& l, int cx, int cy) {
  std::ostringstream out;
  int shown = 0;
  for (int tx = cx >> 3; tx <= (cx + 255) >> 3; ++tx) {
    for (int ty = cy >> 3; ty <= (cy + 223) >> 3; ++ty) {
      const uint16_t want = l.tile(tx, ty), have = vram_tile(l.vram, tx, ty);
      if (want != have && shown++ < 4) {
        out << std::hex << "tile column $" << tx << " row $" << ty << ": VRAM $" << have << ", map $" << want << "\n";
      }
    }
  }
  return out.str();
}

// A level of each type starts through the bodies, then 260 frames: the
// actor runs right and back with jumps, the camera of the type moves the
// view (through its body), the level frame's row-major build entry and the
// vertical blank's uploads stream the newly exposed edges. After every
// frame the visible tilemap equals the map.
TEST_F(Camera23StartTest, LevelsOfBothTypesScrollThroughTheBodies) {
  struct Type {
    uint16_t level_type;
    RecompBody frame;
    uint32_t entry;
  } types[] = {{3, CODE_80C263_M0X0, kFrame2}, {9, CODE_80C47B_M0X0, kFrame3}};
  for (const Type& t : types) {
    SCOPED_TRACE(testing::Message() << "level type " << t.level_type);
    StartCase c{"scroll"};
    c.type = t.level_type;
    c.actor_x = 0x0140;
    c.down = 0x0200;
    c.zone_right = 0x0500;
    c.zone_bottom = 0x0280;
    start(c);
    m.h.boot(kLevelStart, kCallKindJsr);
    ASSERT_EQ(qel_test::call_native(CODE_809E1E_M0X0, kLevelStart), 0u);
    ASSERT_EQ(jsl(Level_DMATilemapColumnToVRAM_M0X0, kUploadColumn), 0u);
    ASSERT_EQ(jsl(CODE_818A6F_M0X0, kUploadRow), 0u);
    int x = c.actor_x, down = c.down, rise = 0;
    int bad = 0, min_x = 0x7FFF, max_x = 0, min_y = 0x7FFF, max_y = 0;
    for (int f = 0; f < 260; ++f) {
      x += f < 130 ? 3 : -3;
      if (f % 60 == 10) rise = 12;
      down -= rise;
      if (rise > -12 && (f % 60) >= 10) --rise;
      if (down > c.down) {
        down = c.down;
        rise = 0;
      }
      set16(wram::Sprite_XPos + 2, static_cast<uint16_t>(x));
      set16(wram::Sprite_XSpeed + 2, static_cast<uint16_t>(f < 130 ? 0x0300 : 0xFD00));
      set16(wram::Sprite_YPos + 2, static_cast<uint16_t>(kYBase - down));
      set16(wram::Sprite_YSpeed + 2, static_cast<uint16_t>(rise << 8));
      set16(wram::Sprite_OamAttr + 2, f < 130 ? 0x0000 : 0x4000);
      set16(wram::FrameCounter, static_cast<uint16_t>(f));
      g_cpu.db = 0x80;
      g_cpu.d = 0;
      ASSERT_EQ(qel_test::call_native(t.frame, t.entry), 0u);
      ASSERT_EQ(jsl(CODE_818CE7_M0X0, kBuildsB), 0u);
      ASSERT_EQ(jsl(Level_DMATilemapColumnToVRAM_M0X0, kUploadColumn), 0u);
      ASSERT_EQ(jsl(CODE_818A6F_M0X0, kUploadRow), 0u);
      const MachineOutcome now = qel_test::capture_machine();
      const int cx = w(now, wram::Camera_X), cy = w(now, wram::Camera_Y);
      min_x = std::min(min_x, cx);
      max_x = std::max(max_x, cx);
      min_y = std::min(min_y, cy);
      max_y = std::max(max_y, cy);
      const std::string diff = window_differences(b, cx, cy);
      if (!diff.empty() && bad++ < 3) ADD_FAILURE() << "frame " << f << " camera " << cx << "," << cy << "\n" << diff;
    }
    EXPECT_EQ(bad, 0);
    // The view travelled both ways on both axes.
    EXPECT_GT(max_x - min_x, 200);
    EXPECT_GT(max_y - min_y, 20);
  }
}

}  // namespace
