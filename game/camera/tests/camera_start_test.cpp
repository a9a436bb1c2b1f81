// Level start for the camera: the choice of initialiser by level, and the
// normal camera's placement and first screen. The camera's targets, clamp,
// limits and the player slot are small stubs here (interpreted); the column
// and row builders and the uploads run as bodies. The first screen in VRAM
// is checked against the tiles computed from the metatile map by the data
// format; the level's words against the placement the original game defines.
#include "game/camera/camera_camera_init.bodies.h"
#include "game/camera/tests/stream_fixture.h"

#include <algorithm>
#include <sstream>

namespace {

using namespace stream_test;

constexpr uint32_t kStart = 0x809E1E;
constexpr uint32_t kNormalStart = 0x809E32;

// ---- the choice of initialiser -------------------------------------------------------

struct ChoiceCase {
  uint16_t number, type, flags;
  uint16_t chosen;  // $1111: none
};
const ChoiceCase kChoices[] = {
    {0x005C, 0x0001, 0x0000, 0x1111}, {0x005C, 0x0003, 0x0000, 0x1111}, {0x005C, 0x0009, 0x0020, 0x1111},
    {0x0010, 0x0003, 0x0020, 0xC501}, {0x0010, 0x0003, 0x0000, 0xC501}, {0x0010, 0x0009, 0x0020, 0x9E32},
    {0x0010, 0x0009, 0xFFDF, 0xC501}, {0x0010, 0x0009, 0x0000, 0xC501}, {0x0010, 0x0000, 0x0000, 0x9E32},
    {0x0010, 0x0001, 0x0000, 0x9E32}, {0x0010, 0x0002, 0x0000, 0x9E32}, {0x0010, 0x0004, 0x0000, 0x9E32},
    {0x0010, 0x0008, 0x0000, 0x9E32}, {0x0010, 0x000A, 0x0000, 0x9E32}, {0x0068, 0x00FF, 0x0020, 0x9E32},
};

TEST(CameraStartChoice, ChoosesTheInitialiserByLevel) {
  qel_test::reset_runtime();
  narrow();
  Machines m;
  m.place(qel_listing::camera_camera_init);
  // The two initialisers as stubs that say which ran and return.
  m.place("org $80:9E32\nLDA #$9E32; STA $1F30; RTS\norg $80:C501\nLDA #$C501; STA $1F30; RTS");
  m.h.add_routine(0x809E1E, CODE_809E1E_M0X0);
  m.h.add_routine(0x809E11, CODE_809E11_M0X0);
  m.h.add_routine(0x809E1B, CODE_809E1B_M0X0);
  for (const ChoiceCase& c : kChoices) {
    SCOPED_TRACE(testing::Message() << std::hex << "level " << c.number << " type " << c.type << " flags " << c.flags);
    m.on_start([c](CpuState&) {
      set16(wram::Level_Number, c.number);
      set16(wram::Level_Type, c.type);
      set16(wram::Level_Mode, c.flags);
      set16(0x1F30, 0x1111);
    });
    const MachineOutcome o = run_all_ways(m, kStart);
    EXPECT_EQ(w(o, 0x1F30), c.chosen);
    EXPECT_EQ(o.s, 0x01FF);
    expect_yields_at(cut_across(m.h, kStart, stream_given()), {kStart});
  }
}

// ---- the normal camera's start -----------------------------------------------------------

// The normal start's callees (normal_start_stubs), the horizontal target
// first recording what it sees: speed, offset, surface gap.
const std::string kStubs = normal_start_stubs(
    "  LDA $0E89,Y; STA $1F20; LDA $1A69; STA $1F22; LDA $1631,Y; STA $1F24; LDA $1B17; STA $1F26\n");

struct StartCase {
  const char* what;
  uint16_t number = 0x0003, type = 0x0001, flags = 0x0000;
  uint16_t actor_x = 0x0300, actor_y = 0x0040;
  uint16_t min_x = 0x0000, max_x = 0x0600;
  bool two_sets = false, row_major = false;
};

class CameraStartTest : public BothLayoutsTest {
 protected:
  void SetUp() override {
    load_streamer(kStubs.c_str());
    qel_test::add_routines(m.h, kInitRows);
    // Progress indices: 46 for level $21 only.
    for (DiffHarness* h : {&m.h, &m.plain}) {
      for (uint32_t n = 0; n < 0x80; ++n) h->rom().put8(0xBCBABA + n, n == 0x21 ? 0x2E : static_cast<uint8_t>(n & 0x1F));
    }
    // The level start, then the first vertical blank's uploads.
    m.place("org $80:F000\nJSR $9E1E; JSL $81:883F; JSL $81:8A6F; RTS");
  }
  void start(const StartCase& c) {
    const Layout l = c.row_major ? b : a;
    m.on_start([c, l](CpuState&) {
      l.set_pointers();
      set16(wram::Level_Number, c.number);
      set16(wram::Level_Type, c.type);
      set16(wram::Level_Mode, c.flags);
      set16(0x1F10, c.min_x);
      set16(0x1F12, c.max_x);
      set16(0x1F14, 0x0002);
      set16(0x0B19 + 2, c.actor_x);
      set16(0x0BC1 + 2, c.actor_y);
      set16(wram::Sprite_XSpeed + 2, 0x0123);
      set16(wram::Sprite_SurfaceGap + 2, 0x0005);
      set16(wram::Sprite_SurfaceGap + 4, 0x0006);
      set16(wram::Tilemap_LastColumnX, 0x7FF8);
      set16(wram::Tilemap_LastRowY, 0x7FF8);
      set16(wram::Tilemap_StreamSetOffset, 0);  // the builders fill the first set unless the level streams two
      set16(wram::Camera_FollowVelY, 0x4321);
      set32(wram::Camera_FollowVelX, 0x11223344);
      set16(wram::Camera_RampStep, 9);
      mark_vram_untouched();
    });
  }
};

// The tilemap columns [from, from + count) hold the map's tiles of rows
// cy >> 3 onward, in `base`.
std::string columns_differ(const Layout& l, uint16_t base, int set, const MachineOutcome& o, int from, int count, int cy) {
  std::ostringstream out;
  int shown = 0;
  for (int tx = from; tx < from + count; ++tx) {
    for (int ty = cy >> 3; ty < (cy >> 3) + 32; ++ty) {
      const uint16_t want = l.tile(tx, ty, set), have = vram_of(o, tilemap_address(base, tx & 63, ty & 31));
      if (want != have && shown++ < 4) out << std::hex << "column $" << tx << " row $" << ty << ": $" << have << " vs $" << want << "\n";
    }
  }
  return out.str();
}

TEST_F(CameraStartTest, PlacesTheCameraAndDrawsTheFirstScreen) {
  const StartCase cases[] = {
      {"a level of the normal camera"},
      {"clamped at the level's right end", 0x0003, 0x0001, 0, 0x0700, 0x0040, 0x0000, 0x0500},
      {"at the level's left end: the loop starts at $FF00", 0x0003, 0x0001, 0, 0x0000, 0x0100},
      {"type 9 with bit 5 of $1E15: row-major builders", 0x0003, 0x0009, 0x0020, 0x0300, 0x0080, 0, 0x0600, false, true},
      {"two stream sets", 0x0021, 0x0001, 0, 0x0200, 0x0040, 0, 0x0600, true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    start(c);
    const MachineOutcome o = run_driver(m, 0x80F000);
    const Layout& l = c.row_major ? b : a;
    const uint16_t x0 = std::min(std::max(c.actor_x, c.min_x), c.max_x), y = c.actor_y;
    // The placement.
    EXPECT_EQ(w(o, wram::Camera_MinX), c.min_x);
    EXPECT_EQ(w(o, wram::Camera_MaxX), c.max_x);
    EXPECT_EQ(w(o, wram::Camera_X), x0);
    EXPECT_EQ(w(o, wram::Camera_XFractionWord), 0);
    EXPECT_EQ(w(o, wram::Camera_Y), y);
    EXPECT_EQ(d(o, wram::Camera_TargetXValue), fixed(x0, 0x80));
    EXPECT_EQ(d(o, wram::Camera_FollowX), fixed(x0, 0x80));
    EXPECT_EQ(d(o, wram::Camera_FollowVelX), 0u);
    EXPECT_EQ(d(o, wram::Camera_TargetY), fixed(y, 0x80));
    EXPECT_EQ(d(o, wram::Camera_FollowY), fixed(y, 0x80));
    EXPECT_EQ(w(o, wram::Camera_FollowVelY), 0x4321);
    EXPECT_EQ(w(o, wram::Camera_AccelShiftX), 1);
    EXPECT_EQ(w(o, wram::Camera_StepShiftX), 1);
    EXPECT_EQ(w(o, wram::Camera_RampStep), 0);
    EXPECT_EQ(w(o, wram::Camera_OffsetX), 0x0030);
    EXPECT_EQ(w(o, wram::Camera_ScrollDirX), 0x0008);
    EXPECT_EQ(w(o, wram::Camera_ScrollDirY), 0x0001);
    EXPECT_EQ(w(o, wram::Sprite_CurrentSlot), 2);
    EXPECT_EQ(w(o, wram::Sprite_XSpeed + 2), 0x0123);
    EXPECT_EQ(w(o, wram::Sprite_SurfaceGap + 2), 0);
    EXPECT_EQ(w(o, wram::Sprite_SurfaceGap + 4), 0xFFFF);
    // What the horizontal target saw: no speed, the offset, no gap, shifts 1.
    EXPECT_EQ(w(o, 0x1F20), 0);
    EXPECT_EQ(w(o, 0x1F22), 0x0030);
    EXPECT_EQ(w(o, 0x1F24), 0);
    EXPECT_EQ(w(o, 0x1F26), 1);
    // The first screen: columns x0 .. x0 + 248 uploaded during the start, then
    // the column at x0 + 256 and the row below the view in the first vertical
    // blank, which records them.
    EXPECT_EQ(columns_differ(l, l.vram, 0, o, x0 >> 3, 33, y), "");
    // (With two stream sets the row is built twice, the second time by the
    // row-major builder over the first set's buffer: not the map's row.)
    for (int tx = x0 >> 3; tx <= (x0 >> 3) + 32 && !c.two_sets; ++tx) {
      EXPECT_EQ(vram_of(o, tilemap_address(l.vram, tx & 63, ((y + 224) >> 3) & 31)), l.tile(tx, (y + 224) >> 3)) << tx;
    }
    EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), x0 & 0xFFF8);
    EXPECT_EQ(w(o, wram::Tilemap_LastRowY), y & 0xFFF8);
    if (c.two_sets) {
      EXPECT_EQ(columns_differ(l, wram::kTilemapSecondBase, 1, o, x0 >> 3, 32, y), "");
    } else {
      EXPECT_EQ(vram_of(o, wram::kTilemapSecondBase + 5), kUntouched);
    }
  }
}

// Without the vertical blank: the column at x0 + 256 and the row are built
// and left in the buffers, the last upload recorded x0 - 8, the row's
// record is Camera_Y + 8.
TEST_F(CameraStartTest, LeavesTheEdgesForTheFirstVerticalBlank) {
  const StartCase c{"plain"};
  start(c);
  const MachineOutcome o = run_all_ways(m, kStart);
  {
    // From the pattern: the camera words the start writes (the limits, the
    // shifts and the ramp step, the offset, the targets and follow filters
    // with the horizontal velocity, Camera_X with "the word $0889", Camera_Y,
    // the scroll directions, Tilemap_LastRowY), the surface gaps of slots 2
    // and 4 and Sprite_CurrentSlot; the builders' "Tilemap_BuildBuffer and
    // one column buffer" and row buffer with their scratch DP $4C-$51; the
    // uploads' registers and Tilemap_LastColumnX; the stand-ins' records.
    // "Camera_FollowVelY ($1A57-$1A5A) is not touched."
    const MachineOutcome p = run_all_ways(m, kStart, {.patterned = true});
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(wram::Camera_MinX, 4), qel_test::wram_cells(wram::Camera_AccelShiftX, 6),
                    qel_test::wram_cells(wram::Camera_OffsetX), qel_test::wram_cells(wram::Camera_FollowY, 8),
                    qel_test::wram_cells(wram::Camera_TargetXValue, 12), qel_test::wram_cells(0x0889, 4),
                    qel_test::wram_cells(wram::Camera_Y), qel_test::wram_cells(wram::Camera_ScrollDirX),
                    qel_test::wram_cells(wram::Camera_ScrollDirY), qel_test::wram_cells(wram::Tilemap_LastRowY),
                    qel_test::wram_cells(wram::Tilemap_LastColumnX), qel_test::wram_cells(wram::Sprite_SurfaceGap + 2, 4),
                    qel_test::wram_cells(wram::Sprite_CurrentSlot), qel_test::wram_cells(wram::Tilemap_BuildBuffer, 72),
                    qel_test::wram_cells(wram::Tilemap_ColumnBuffer, 64), qel_test::wram_cells(wram::Tilemap_RowBuffer, 128),
                    qel_test::wram_cells(0x1F20, 8)},
        .scratch = {qel_test::dp_cells(0x4C, 6)},
        .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4308, 0x4309, 0x420B}};
    for (uint16_t r = 0x4300; r <= 0x4306; ++r) d.io.push_back(r);
    qel_test::expect_declared_changes(m.h, p, d);
    EXPECT_EQ(w(p, wram::Camera_X), w(o, wram::Camera_X));
    EXPECT_EQ(w(p, wram::Tilemap_LastColumnX), w(o, wram::Tilemap_LastColumnX));
  }
  EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), 0x0300 - 8);
  EXPECT_EQ(w(o, wram::Tilemap_LastRowY), 0x0040 + 8);
  const int column = (0x0300 + 256) >> 3;
  EXPECT_EQ(vram_of(o, tilemap_address(a.vram, column & 63, 0x40 >> 3)), kUntouched);
  for (int j = 0; j < 32; ++j) {
    const int t = (0x40 >> 3) + j;
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_ColumnBuffer + 2 * (t & 31))), a.tile(column, t)) << j;
  }
  const int row = (0x0040 + 224) >> 3;
  for (int tx = 0x0300 >> 3; tx <= (0x0300 >> 3) + 32; ++tx) {
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))), a.tile(tx, row)) << tx;
  }
}

// Level $68: after the first screen all 64 columns at Camera_Y = 0, the last
// from the map at 504; Camera_X and Camera_Y end at 0, the filters keep the
// placement.
TEST_F(CameraStartTest, LevelSixtyEightBuildsTheWholeTilemap) {
  StartCase c{"level $68"};
  c.number = 0x0068;
  c.actor_y = 0x0060;
  start(c);
  const MachineOutcome o = run_all_ways(m, kStart);
  EXPECT_EQ(columns_differ(a, a.vram, 0, o, 0, 64, 0), "");
  EXPECT_EQ(w(o, wram::Camera_X), 0);
  EXPECT_EQ(w(o, wram::Camera_Y), 0);
  EXPECT_EQ(w(o, wram::Camera_Y2), 0);
  EXPECT_EQ(d(o, wram::Camera_TargetXValue), fixed(0x0300, 0x80));
  EXPECT_EQ(d(o, wram::Camera_FollowY), fixed(0x0060, 0x80));
  EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), 0x00F8);
}

// Widened: 46 columns from x0 - 368, each moved by the hook (56 pixels plus
// the bias of a view at the word $1A5E, which the filters' restart has
// cleared); Camera_X still ends at x0. Bodies only: the interpreter has no
// hooks in this build.
TEST_F(CameraStartTest, WidenedFirstScreenReachesTheMargins) {
  widen();
  const StartCase c{"widened"};
  start(c);
  const MachineOutcome o = m.h.run(kStart);
  ASSERT_TRUE(o.finished);
  const uint16_t x0 = 0x0300, y = 0x0040;
  EXPECT_EQ(w(o, wram::Camera_X), x0);
  // The bias: the view at X 0 moved into the span [min + 43, max - 43], up to
  // a multiple of 8.
  const int clamped = std::min(std::max(0, c.min_x + kQel1Extra16x9), c.max_x - kQel1Extra16x9);
  const int bias = (clamped + 7) & ~7;
  const int first = x0 - 368 + 256 + 56 + bias;
  EXPECT_EQ(columns_differ(a, a.vram, 0, o, first >> 3, 46, y), "");
  // The row below the view, built in two passes, covers 51 columns from
  // x0 - 56 in the row buffer.
  for (int tx = (x0 - 56) >> 3; tx < ((x0 - 56) >> 3) + 51; ++tx) {
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))), a.tile(tx, (y + 224) >> 3)) << tx;
  }
  // Wider than the native screen: columns left of x0 and right of x0 + 256.
  EXPECT_LT(first, static_cast<int>(x0) + 8);
  EXPECT_GT(first + 45 * 8, static_cast<int>(x0) + 256);
}

TEST_F(CameraStartTest, DeadlinesYieldAtTheStepsAndResume) {
  StartCase c{"plain"};
  start(c);
  expect_yields_at(cut_across(m.h, kStart, stream_given(), {}, 300, 600),
                   {kStart, 0x809E26, 0x809E2D, kNormalStart, 0x809E36, 0x809E5B, 0x809E74, 0x809E93, 0x809E9C});
  c.number = 0x0021;
  c.type = 0x0009;
  c.flags = 0x0020;
  start(c);
  cut_across(m.h, kStart, stream_given(), {}, 200);
  c.type = 0x0001;
  start(c);
  cut_across(m.h, kStart, stream_given(), {}, 200);
  c.number = 0x0068;
  start(c);
  cut_across(m.h, kStart, stream_given(), {}, 200);
}

}  // namespace
