// The layout pointers and the column and row builders: each run interpreted
// and as bodies from the same start (the same machine must result, whole and
// cut by frame deadlines), and the buffers they leave checked against words
// computed from the layout tables, the map and the definitions by the data
// format; the widened builds through the host's hooks.
#include "game/camera/tests/stream_fixture.h"

namespace {

using namespace stream_test;

constexpr uint16_t kSentinel = 0xEEEE;

uint16_t rom16(DiffHarness& h, uint8_t bank, uint16_t address) {
  const uint32_t a = static_cast<uint32_t>(bank) << 16;
  return static_cast<uint16_t>(h.rom().get8(a | address) | h.rom().get8(a | static_cast<uint16_t>(address + 1)) << 8);
}

// ---- layout pointers -------------------------------------------------------------------

class LayoutPointersTest : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    m.place(qel_listing::camera_tilemap_layout);
    qel_test::add_routines(m.h, kLayoutRows);
    // Every byte of the six tables (and the routine's first bytes after
    // them, which layout 14 reaches) its own value; layout 3's definitions
    // bank 0.
    for (uint32_t a = 0x818B94; a < 0x818C66; ++a) {
      const uint8_t v = static_cast<uint8_t>((a * 37 + 11) & 0xFF);
      m.h.rom().put8(a, v);
      m.plain.rom().put8(a, v);
    }
    for (DiffHarness* h : {&m.h, &m.plain}) h->rom().put8(0x818BC0 + 9, 0x00);
  }
};

TEST_F(LayoutPointersTest, CopiesTheLayoutsEntries) {
  for (const uint16_t n : {0, 3, 7, 13, 14}) {
    SCOPED_TRACE(n);
    m.on_start([n](CpuState& c) {
      c.a = n;
      c.db = 0x7E;
    });
    const MachineOutcome o = run_all_ways(m, kSetPointers, {.call_kind = kCallKindJsl});
    // From the pattern: "Level_MapPointers and DP $4C are written" (DP
    // $D3-$DC, $1B0F, $1B11, $1B13), nothing else.
    const MachineOutcome p = run_all_ways(m, kSetPointers, {.call_kind = kCallKindJsl, .patterned = true});
    qel_test::expect_declared_changes(
        m.h, p,
        {.results = {qel_test::dp_cells(0xD3, 10), qel_test::wram_cells(0x1B0F, 6), qel_test::dp_cells(0x4C)}});
    DiffHarness& h = m.h;
    const uint16_t x = static_cast<uint16_t>(3 * n), y = static_cast<uint16_t>(2 * n);
    const uint8_t def_bank = h.rom().get8(0x818BC0 + x);
    EXPECT_EQ(w(o, wram::Level_MapPointers), rom16(h, 0x81, static_cast<uint16_t>(0x8B94 + x)));
    EXPECT_EQ(w(o, wram::Level_MapBank), (def_bank ? def_bank : 0x80) << 8 | h.rom().get8(0x818B96 + x));
    EXPECT_EQ(w(o, wram::Level_MetatileDefinitions), rom16(h, 0x81, static_cast<uint16_t>(0x8BBE + x)));
    EXPECT_EQ(w(o, wram::Level_TilemapBase), rom16(h, 0x81, static_cast<uint16_t>(0x8BE8 + y)));
    EXPECT_EQ(w(o, wram::Level_MapLongPointer), rom16(h, 0x81, static_cast<uint16_t>(0x8C04 + x)));
    EXPECT_EQ(w(o, wram::Level_MapLongBank), 0x8000 | h.rom().get8(0x818C06 + x));
    EXPECT_EQ(w(o, wram::Level_MetatileBound), rom16(h, 0x81, static_cast<uint16_t>(0x8C2E + y)));
    EXPECT_EQ(w(o, wram::Level_TerrainScanRoutine), rom16(h, 0x81, static_cast<uint16_t>(0x8C4A + y)));
    EXPECT_EQ(w(o, 0x004C), n);
    EXPECT_EQ(o.a, w(o, wram::Level_TerrainScanRoutine));
    EXPECT_EQ(o.x, x);
    EXPECT_EQ(o.y, y);
    EXPECT_EQ(o.db, 0x7E);
    EXPECT_EQ(o.flag_m, 0);
    if (n == 3) {
      EXPECT_EQ(w(o, wram::Level_MapBank) >> 8, 0x80);
    }
  }
}

TEST_F(LayoutPointersTest, DeadlinesYieldAtTheStepsAndResume) {
  for (const uint16_t n : {3, 7}) {
    m.on_start([n](CpuState& c) { c.a = n; });
    expect_yields_at(cut_across(m.h, kSetPointers, stream_given(), {.call_kind = kCallKindJsl}),
                     {kSetPointers, 0x818C7F});
  }
}

// ---- builders ---------------------------------------------------------------------------

struct Start {
  uint16_t camera_x, camera_y, dir_x = 1, dir_y = 1, set = 0;
  bool unchanged = false;  // the camera in the recorded column or row
};

class BuildersTest : public BothLayoutsTest {
 protected:
  void start(const Layout& l, const Start& s) {
    m.on_start([l, s](CpuState&) {
      l.set_pointers();
      set16(wram::Camera_X, s.camera_x);
      set16(wram::Camera_Y, s.camera_y);
      set16(wram::Camera_ScrollDirX, s.dir_x);
      set16(wram::Camera_ScrollDirY, s.dir_y);
      set16(wram::Tilemap_StreamSetOffset, s.set);
      set16(wram::Tilemap_LastColumnX, s.unchanged ? s.camera_x & 0xFFF8 : 0x7FF8);
      set16(wram::Tilemap_LastRowY, s.unchanged ? s.camera_y & 0xFFF8 : 0x7FF8);
      for (uint16_t i = 0; i < 0x0A75 - 0x08AD; i += 2) set16(static_cast<uint16_t>(0x08AD + i), kSentinel);
      set16(wram::Camera_MinX, 0);
      set16(wram::Camera_MaxX, 0x1000);
    });
  }

  // The 36 build words of a column at stream X `s` from the map and
  // definitions (the cursor runs on through the map's bytes as the format
  // lays them out), then the 32 words of the column buffer.
  std::vector<uint16_t> column_words(const Layout& l, uint16_t s, uint16_t cy) {
    std::vector<uint16_t> build;
    for (int k = 0; k < 9; ++k) {
      const uint16_t at = l.row_major
                              ? static_cast<uint16_t>(l.map + ((s & 0xFFE0) >> 4) + ((cy & 0xFFE0) << 2) + 0x80 * k)
                              : static_cast<uint16_t>(l.map + (s & 0xFFE0) + ((cy & 0x01E0) >> 4) + 2 * k);
      const uint16_t word = rom16(m.h, l.map_bank, at);
      for (int r = 0; r < 4; ++r) build.push_back(l.tile_of(word, (s >> 3) & 3, r));
    }
    std::vector<uint16_t> buffer(32);
    const int first = cy >> 3, metatile_row = l.row_major ? cy >> 5 : (cy >> 5) & 15;
    const int skip = first - 4 * (cy >> 5);
    (void)metatile_row;
    for (int j = 0; j < 32; ++j) buffer[static_cast<size_t>((first + j) & 31)] = build[static_cast<size_t>(skip + j)];
    return buffer;
  }
  // The 64-word row buffer after one pass at Camera_X `cx` over row source
  // `r`, on top of `ring`.
  void row_pass(const Layout& l, uint16_t cx, uint16_t r, std::vector<uint16_t>& ring) {
    std::vector<uint16_t> build;
    for (int k = 0; k < 9; ++k) {
      const uint16_t at =
          l.row_major ? static_cast<uint16_t>(l.map + ((cx & 0xFFE0) >> 4) + ((r & 0xFFE0) << 2) + ((r >> 14) & 1) + 2 * k)
                      : static_cast<uint16_t>(l.map + (cx & 0xFFE0) + ((r & 0x01E0) >> 4) + 0x20 * k);
      const uint16_t word = rom16(m.h, l.map_bank, at);
      for (int c = 0; c < 4; ++c) build.push_back(l.tile_of(word, c, (r >> 3) & 3));
    }
    const int skip = (cx >> 3) & 3;
    for (int j = 0; j < 33; ++j) ring[static_cast<size_t>(((cx >> 3) + j) & 63)] = build[static_cast<size_t>(skip + j)];
  }
  static std::vector<uint16_t> words(const MachineOutcome& o, uint16_t at, size_t n) {
    std::vector<uint16_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(w(o, static_cast<uint16_t>(at + 2 * i)));
    return v;
  }
  // With the camera in the recorded column or row, the builder of either
  // layout (`entry_a` for a, `entry_b` for the row-major b) writes no
  // buffer word.
  void expect_recorded_builds_nothing(uint16_t camera_y, uint32_t entry_a, uint32_t entry_b) {
    for (const bool row_major : {false, true}) {
      SCOPED_TRACE(row_major);
      start(row_major ? b : a, {0x0123, camera_y, 1, 1, 0, true});
      const MachineOutcome o = run_all_ways(m, row_major ? entry_b : entry_a, {.call_kind = kCallKindJsl});
      EXPECT_EQ(words(o, wram::Tilemap_RowBuffer, 0xE4), std::vector<uint16_t>(0xE4, kSentinel));
      EXPECT_EQ(o.db, 0x80);
    }
  }
};

struct ColumnCase {
  const char* what;
  bool row_major;
  Start s;
  uint16_t stream_x;
};
const ColumnCase kColumnCases[] = {
    {"right at $0123: the column of $0223", false, {0x0123, 0x0000}, 0x0223},
    {"direction 0 counts as right", false, {0x0040, 0x0000, 0x0000}, 0x0140},
    {"left: the column at Camera_X", false, {0x0208, 0x0000, 0xFFFF}, 0x0208},
    {"Camera_Y $0140: map row 10, running on into the next map column", false, {0x0100, 0x0140}, 0x0200},
    {"Camera_Y $0200: map row 0 again", false, {0x0100, 0x0200}, 0x0200},
    {"Camera_Y $0013: words 2-33, the last two wrapping to rows 0 and 1", false, {0x0088, 0x0013}, 0x0188},
    {"the second stream set", false, {0x0123, 0x0046, 1, 1, 0x00C0}, 0x0223},
    {"row-major: right", true, {0x0123, 0x0013}, 0x0223},
    {"row-major: left", true, {0x0318, 0x0140, 0x8000}, 0x0318},
    {"row-major: far down", true, {0x0050, 0x0390}, 0x0150},
    {"row-major: the second stream set", true, {0x0123, 0x0046, 1, 1, 0x00C0}, 0x0223},
};

TEST_F(BuildersTest, ColumnsComeFromTheMap) {
  for (const ColumnCase& c : kColumnCases) {
    SCOPED_TRACE(c.what);
    const Layout& l = c.row_major ? b : a;
    start(l, c.s);
    const MachineOutcome o = run_all_ways(m, l.row_major ? kColumnB : kColumnA, {.call_kind = kCallKindJsl});
    const uint16_t filled = c.s.set ? wram::Tilemap_ColumnBuffer2 : wram::Tilemap_ColumnBuffer;
    const uint16_t other = c.s.set ? wram::Tilemap_ColumnBuffer : wram::Tilemap_ColumnBuffer2;
    // From the pattern: "Tilemap_BuildBuffer and one column buffer" and the
    // scratch words DP $4C, $4E and $50, nothing else.
    const MachineOutcome p =
        run_all_ways(m, l.row_major ? kColumnB : kColumnA, {.call_kind = kCallKindJsl, .patterned = true});
    qel_test::expect_declared_changes(
        m.h, p, {.results = {qel_test::wram_cells(wram::Tilemap_BuildBuffer, 72), qel_test::wram_cells(filled, 64)},
                 .scratch = {qel_test::dp_cells(0x4C, 6)}});
    EXPECT_EQ(words(o, filled, 32), column_words(l, c.stream_x, c.s.camera_y));
    EXPECT_EQ(words(o, other, 32), std::vector<uint16_t>(32, kSentinel));
    EXPECT_EQ(words(o, wram::Tilemap_RowBuffer, 32), std::vector<uint16_t>(32, kSentinel));
    EXPECT_EQ(o.db, l.row_major ? 0x81 : l.d5() >> 8);
    EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), 0x7FF8);  // the builders never record
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(BuildersTest, RecordedColumnBuildsNothing) { expect_recorded_builds_nothing(0x0040, kColumnA, kColumnB); }

struct RowCase {
  const char* what;
  bool row_major;
  Start s;
  uint16_t source;  // the row source R
};
const RowCase kRowCases[] = {
    {"down at $0105: words 0-32 to ring words 32-63 and 0", false, {0x0105, 0x0000}, 0x00E0},
    {"up: the row at Camera_Y", false, {0x0040, 0x0108, 1, 0xFFFF}, 0x0108},
    {"direction 0 counts as down", false, {0x0040, 0x0010, 1, 0}, 0x00F0},
    {"$011C: build words 3-35", false, {0x011C, 0x0000}, 0x00E0},
    {"a row below 512 pixels: the map row wraps", false, {0x0080, 0x0160}, 0x0240},
    {"the second stream set", false, {0x0105, 0x0020, 1, 1, 0x00C0}, 0x0100},
    {"row-major: down", true, {0x0105, 0x0000}, 0x00E0},
    {"row-major: up", true, {0x011C, 0x0128, 1, 0x8000}, 0x0128},
    {"row-major: the second stream set", true, {0x0333, 0x0200, 1, 1, 0x00C0}, 0x02E0},
};

TEST_F(BuildersTest, RowsComeFromTheMap) {
  for (const RowCase& c : kRowCases) {
    SCOPED_TRACE(c.what);
    const Layout& l = c.row_major ? b : a;
    start(l, c.s);
    const MachineOutcome o = run_all_ways(m, l.row_major ? kRowB : kRowA, {.call_kind = kCallKindJsl});
    std::vector<uint16_t> ring(64, kSentinel);
    row_pass(l, c.s.camera_x, c.source, ring);
    const uint16_t filled = c.s.set ? wram::Tilemap_RowBuffer2 : wram::Tilemap_RowBuffer;
    // From the pattern: "Tilemap_BuildBuffer and one row buffer" and the
    // scratch words DP $4C, $4E and $50, nothing else.
    const MachineOutcome p = run_all_ways(m, l.row_major ? kRowB : kRowA, {.call_kind = kCallKindJsl, .patterned = true});
    qel_test::expect_declared_changes(
        m.h, p, {.results = {qel_test::wram_cells(wram::Tilemap_BuildBuffer, 72), qel_test::wram_cells(filled, 128)},
                 .scratch = {qel_test::dp_cells(0x4C, 6)}});
    const uint16_t other = c.s.set ? wram::Tilemap_RowBuffer : wram::Tilemap_RowBuffer2;
    EXPECT_EQ(words(o, filled, 64), ring);
    EXPECT_EQ(words(o, other, 64), std::vector<uint16_t>(64, kSentinel));
    EXPECT_EQ(std::count(ring.begin(), ring.end(), kSentinel), 31);
    EXPECT_EQ(o.db, l.row_major ? 0x81 : l.d5() >> 8);
    EXPECT_EQ(w(o, wram::Camera_X), c.s.camera_x);
    EXPECT_EQ(w(o, wram::Tilemap_LastRowY), 0x7FF8);
  }
}

TEST_F(BuildersTest, RecordedRowBuildsNothing) { expect_recorded_builds_nothing(0x0044, kRowA, kRowB); }

// Widened: the column the hook selects (56 pixels beyond the edge, the
// level's span leaving no bias) and the row in two passes 56 pixels left and
// 88 pixels right of the camera, Camera_X put back. Only the bodies call the
// hooks.
TEST_F(BuildersTest, WidenedColumnsAndRowsFollowTheHooks) {
  widen();
  struct Wide {
    const char* what;
    bool row_major, row;
    Start s;
    uint16_t x;  // the stream X of a column; the row's source
  };
  const Wide cases[] = {
      {"column moving right from $0400", false, false, {0x0400, 0x0000}, 0x0538},
      {"column moving left from $0400", false, false, {0x0400, 0x0000, 0xFFFF}, 0x03C8},
      {"row-major column moving right", true, false, {0x0400, 0x0040}, 0x0538},
      {"row at $0400", false, true, {0x0400, 0x0000}, 0x00E0},
      {"row-major row at $0400", true, true, {0x0400, 0x0020, 1, 0xFFFF}, 0x0020},
      {"row at $0010: the first pass at $FFD8", false, true, {0x0010, 0x0000}, 0x00E0},
      {"row into the second set", true, true, {0x0400, 0x0000, 1, 1, 0x00C0}, 0x00E0},
  };
  for (const Wide& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout& l = c.row_major ? b : a;
    start(l, c.s);
    const uint32_t entry = c.row ? (c.row_major ? kRowB : kRowA) : (c.row_major ? kColumnB : kColumnA);
    const MachineOutcome o = m.h.run(entry, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(w(o, wram::Camera_X), c.s.camera_x);
    if (c.row) {
      std::vector<uint16_t> ring(64, kSentinel);
      row_pass(l, static_cast<uint16_t>(c.s.camera_x - 56), c.x, ring);
      row_pass(l, static_cast<uint16_t>(c.s.camera_x + 88), c.x, ring);
      EXPECT_EQ(std::count(ring.begin(), ring.end(), kSentinel), 13);
      EXPECT_EQ(words(o, c.s.set ? wram::Tilemap_RowBuffer2 : wram::Tilemap_RowBuffer, 64), ring);
      EXPECT_EQ(words(o, c.s.set ? wram::Tilemap_RowBuffer : wram::Tilemap_RowBuffer2, 64),
                std::vector<uint16_t>(64, kSentinel));
    } else {
      EXPECT_EQ(words(o, wram::Tilemap_ColumnBuffer, 32), column_words(l, c.x, c.s.camera_y));
    }
  }
  // The two passes' tile columns at $0400: $79-$99, then $8B-$AB.
  EXPECT_EQ((0x0400 - 56) >> 3, 0x79);
  EXPECT_EQ((0x0400 + 88) >> 3, 0x8B);
}

// A frame deadline inside a widened row build: the host holds it until the
// second pass has put Camera_X back, so no frame ends with the camera
// shifted and both passes are built.
TEST_F(BuildersTest, WidenedRowBuildIsNotCutByTheDeadline) {
  widen();
  for (const bool row_major : {false, true}) {
    SCOPED_TRACE(row_major);
    const Layout& l = row_major ? b : a;
    start(l, {0x0400, 0x0000});
    const uint32_t entry = row_major ? kRowB : kRowA;
    const uint64_t at = m.h.entry_clock(entry, kCallKindJsl);
    for (const uint64_t offset : {200u, 800u, 2000u}) {
      const MachineOutcome o =
          m.h.run(entry, {.way = RunWay::Body, .call_kind = kCallKindJsl, .deadline = at + offset});
      ASSERT_TRUE(o.finished);
      std::vector<uint16_t> ring(64, kSentinel);
      row_pass(l, 0x0400 - 56, 0x00E0, ring);
      row_pass(l, 0x0400 + 88, 0x00E0, ring);
      EXPECT_EQ(words(o, wram::Tilemap_RowBuffer, 64), ring) << offset;
      EXPECT_EQ(w(o, wram::Camera_X), 0x0400);
      for (const uint32_t y : o.yields) EXPECT_TRUE((y & 0xFFFFFF) == entry || (y & 0xFF00) == 0xFF00) << std::hex << y;
    }
  }
}

TEST_F(BuildersTest, DeadlinesYieldAtTheStepsAndResume) {
  struct Path {
    bool row_major, row;
    Start s;
    std::vector<uint32_t> steps;
  };
  const Path paths[] = {
      {false, false, {0x0123, 0x0013}, {kColumnA, 0x818711, 0x81871B, 0x818722, 0x81875A, 0x81877D}},
      {false, false, {0x0208, 0x0000, 0xFFFF}, {0x818716, 0x81875A, 0x81875E}},
      {false, false, {0x0123, 0x0013, 1, 1, 0, true}, {kColumnA, 0x818710}},
      {true, false, {0x0123, 0x0013}, {kColumnB, 0x818E17, 0x818E4E, 0x818E56, 0x818E76}},
      {false, true, {0x0105, 0x0000}, {kRowA, 0x81891A, 0x81892F, 0x818936, 0x81895E, 0x818981}},
      {false, true, {0x0105, 0x0108, 1, 0xFFFF, 0x00C0}, {0x81892A}},
      {true, true, {0x011C, 0x0128, 1, 0x8000}, {kRowB, 0x818CFB, 0x818D0F, 0x818D1B, 0x818D3E, 0x818D66}},
  };
  for (const Path& p : paths) {
    const Layout& l = p.row_major ? b : a;
    start(l, p.s);
    const uint32_t entry = p.row ? (p.row_major ? kRowB : kRowA) : (p.row_major ? kColumnB : kColumnA);
    expect_yields_at(cut_across(m.h, entry, stream_given(), {.call_kind = kCallKindJsl}, 200, 400), p.steps);
  }
}

}  // namespace
