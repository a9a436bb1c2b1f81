// A synthetic level scrolled 600 pixels right and 300 down, then back, one
// frame at a time through the bodies: the level frame's build entry, then the
// vertical blank's uploads (the second stream set's first). After each frame's
// vertical blank the visible part of the tilemap in VRAM (widened by the
// margins when the host widens the picture) must equal the tiles computed
// from the metatile map and definitions by the data format alone; with two
// stream sets the second tilemap at $7800 must equal the second map's.
#include "game/camera/tests/stream_fixture.h"

#include <sstream>

namespace {

using namespace stream_test;

struct Case {
  const char* what;
  Layout layout;
  uint32_t builds;
  RecompBody builds_body;
  bool two_sets, wide;
};

const Case kCases[] = {
    {"column-major map, one stream set", Layout::column_major(), kBuildsA, CODE_818B60_M0X0, false, false},
    {"row-major map", Layout::row_major_layout(), kBuildsB, CODE_818CE7_M0X0, false, false},
    {"column-major map, two stream sets", Layout::column_major(), kBuildsBoth, CODE_818B6B_M0X0, true, false},
    {"column-major map, one stream set, widened", Layout::column_major(), kBuildsA, CODE_818B60_M0X0, false, true},
    {"row-major map, widened", Layout::row_major_layout(), kBuildsB, CODE_818CE7_M0X0, false, true},
    {"column-major map, two stream sets, widened", Layout::column_major(), kBuildsBoth, CODE_818B6B_M0X0, true, true},
};

class StreamScrollTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    place_stream_listings(h);
    add_stream_routines(h);
  }
};

// The mismatches of one tilemap's visible window against the map.
std::string window_differences(const Layout& l, uint16_t base, int set, int cx, int cy, int margin) {
  std::ostringstream out;
  int shown = 0;
  for (int tx = (cx - margin) >> 3; tx <= (cx + 255 + margin) >> 3; ++tx) {
    for (int ty = cy >> 3; ty <= (cy + 223) >> 3; ++ty) {
      const uint16_t want = l.tile(tx, ty, set), have = vram_tile(base, tx, ty);
      if (want != have && shown++ < 4) {
        out << std::hex << "tile column $" << tx << " row $" << ty << ": VRAM $" << have << ", map $" << want << "\n";
      }
    }
  }
  return out.str();
}

TEST_F(StreamScrollTest, VisibleTilemapFollowsTheMapEveryFrame) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.layout.place(h.rom());
    h.boot(c.builds, kCallKindJsl);
    if (c.wide) widen();
    // The level-theme code's layout pointers, through the body.
    g_cpu.a = c.layout.number;
    ASSERT_EQ(jsl(Level_SetTilemapPointers_M0X0, kSetPointers), 0u);
    ASSERT_EQ(qel_test::word(qel_test::capture_machine(), wram::Level_TilemapBase), c.layout.vram);

    int cx = 128, cy = 0;
    set16(wram::Camera_X, static_cast<uint16_t>(cx));
    set16(wram::Camera_Y, static_cast<uint16_t>(cy));
    set16(wram::Tilemap_LastColumnX, static_cast<uint16_t>(cx & ~7));
    set16(wram::Tilemap_LastRowY, static_cast<uint16_t>(cy & ~7));
    set16(wram::Tilemap_StreamSetOffset, 0);
    set16(wram::Camera_MinX, 0);
    set16(wram::Camera_MaxX, 0x0800);
    // The screen the level starts with.
    for (int tx = (cx >> 3) - 16; tx < (cx >> 3) + 48; ++tx) {
      for (int ty = 0; ty < 32; ++ty) {
        set_vram_word(tilemap_address(c.layout.vram, tx & 63, ty), c.layout.tile(tx, ty));
        if (c.two_sets) set_vram_word(tilemap_address(wram::kTilemapSecondBase, tx & 63, ty), c.layout.tile(tx, ty, 1));
      }
    }
    const int margin = c.wide ? g_ws_extra : 0;
    if (c.wide) {
      ASSERT_EQ(margin, kQel1Extra16x9);
    }
    int bad_frames = 0;
    for (int f = 0; f < 300; ++f) {
      const int dx = f < 150 ? 4 : -4, dy = f < 150 ? 2 : -2;
      cx += dx;
      cy += dy;
      set16(wram::Camera_X, static_cast<uint16_t>(cx));
      set16(wram::Camera_Y, static_cast<uint16_t>(cy));
      set16(wram::Camera_ScrollDirX, static_cast<uint16_t>(dx));
      set16(wram::Camera_ScrollDirY, static_cast<uint16_t>(dy));
      ASSERT_EQ(jsl(c.builds_body, c.builds), 0u);
      ASSERT_EQ(qel_test::word(qel_test::capture_machine(), wram::Camera_X), cx) << "frame " << f;
      if (c.two_sets) {
        ASSERT_EQ(jsl(CODE_8188A8_M0X0, kUploadColumn2), 0u);
        ASSERT_EQ(jsl(CODE_818AE9_M0X0, kUploadRow2), 0u);
      }
      ASSERT_EQ(jsl(Level_DMATilemapColumnToVRAM_M0X0, kUploadColumn), 0u);
      ASSERT_EQ(jsl(CODE_818A6F_M0X0, kUploadRow), 0u);
      std::string diff = window_differences(c.layout, c.layout.vram, 0, cx, cy, margin);
      if (c.two_sets) diff += window_differences(c.layout, wram::kTilemapSecondBase, 1, cx, cy, margin);
      if (!diff.empty() && bad_frames++ < 3) ADD_FAILURE() << "frame " << f << " camera " << cx << "," << cy << "\n" << diff;
    }
    EXPECT_EQ(bad_frames, 0);
    EXPECT_EQ(cx, 128);
    EXPECT_EQ(cy, 0);
  }
}

// One frame of the scroll from the pattern (the level frame's build entry,
// then the vertical blank's uploads, through a driver): the builders'
// "Tilemap_BuildBuffer and one column buffer" and row buffer of each set the
// frame streams, with their scratch DP $4C-$51; the set offset the frame's
// build entry moves ("$0000 the first stream set, $00C0 the second"); the
// uploads' records Tilemap_LastColumnX and Tilemap_LastRowY and the
// registers of their transfers; nothing else.
class StreamFrameTest : public BothLayoutsTest {};

TEST_F(StreamFrameTest, OneFrameChangesOnlyTheStreamsWords) {
  for (const Case& c : kCases) {
    if (c.wide) continue;  // the interpreter has no hooks in this build
    SCOPED_TRACE(c.what);
    std::string driver = "org $81:F000\n";
    driver += c.builds == kBuildsA ? "JSL $81:8B60\n" : c.builds == kBuildsB ? "JSL $81:8CE7\n" : "JSL $81:8B6B\n";
    if (c.two_sets) driver += "JSL $81:88A8; JSL $81:8AE9\n";
    driver += "JSL $81:883F; JSL $81:8A6F; RTL";
    m.place(driver);
    const Layout l = c.layout;
    m.on_start([l](CpuState&) {
      l.set_pointers();
      set16(wram::Camera_X, 0x0104);
      set16(wram::Camera_Y, 0x0042);
      set16(wram::Camera_ScrollDirX, 4);
      set16(wram::Camera_ScrollDirY, 2);
      set16(wram::Tilemap_LastColumnX, 0x00F8);  // the last frame's column and row
      set16(wram::Tilemap_LastRowY, 0x0038);
      set16(wram::Tilemap_StreamSetOffset, 0);
      set16(wram::Camera_MinX, 0);
      set16(wram::Camera_MaxX, 0x0800);
    });
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(wram::Tilemap_BuildBuffer, 72), qel_test::wram_cells(wram::Tilemap_RowBuffer, 128),
                    qel_test::wram_cells(wram::Tilemap_ColumnBuffer, 64), qel_test::wram_cells(wram::Tilemap_StreamSetOffset),
                    qel_test::wram_cells(wram::Tilemap_LastColumnX), qel_test::wram_cells(wram::Tilemap_LastRowY)},
        .scratch = {qel_test::dp_cells(0x4C, 6)},
        .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4308, 0x4309, 0x420B}};
    if (c.two_sets) {
      d.results.push_back(qel_test::wram_cells(wram::Tilemap_RowBuffer2, 128));
      d.results.push_back(qel_test::wram_cells(wram::Tilemap_ColumnBuffer2, 64));
    }
    for (uint16_t r = 0x4300; r <= 0x4306; ++r) d.io.push_back(r);
    const MachineOutcome o = run_all_ways(m, 0x81F000, {.call_kind = kCallKindJsl, .patterned = true});
    qel_test::expect_declared_changes(m.h, o, d);
    // This frame's column and row uploaded and recorded.
    EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), 0x0100);
    EXPECT_EQ(w(o, wram::Tilemap_LastRowY), 0x0040);
    EXPECT_EQ(w(o, wram::Tilemap_StreamSetOffset), 0);
  }
}

}  // namespace
