// The variant's camera initialisation and tilemap streaming: the first
// screens with the native backstep and column count, the streamed column at
// Camera_X or Camera_X + 256, and single-pass row builds that leave Camera_X
// alone, whatever the widescreen settings say; through the variant's bodies
// and in the interpreter on the same image, and cut by frame deadlines.
#include "game/camera/tests/camera23_fixture.h"
#include "variant/tests/variant_fixture.h"

namespace {

using namespace stream_test;

constexpr uint16_t kUntouched = 0xABCD;

class VariantCamera : public ::testing::Test {
 protected:
  Machines m;
  const Layout a = Layout::column_major(), b = Layout::row_major_layout();
  void SetUp() override {
    qel_test::reset_runtime();
    widen();  // the game's hooks would widen every first screen and row build here
  }
  void TearDown() override { narrow(); }

  // Level start ($80:9E1E), then the first vertical blank's uploads.
  void place_common() {
    for (DiffHarness* h : {&m.h, &m.plain}) place_stream_listings(*h);
    add_stream_routines(m.h);
    qel_test::add_routines(m.h, kInitRows);
    m.place("org $80:F000\nJSR $9E1E; JSL $81:883F; JSL $81:8A6F; RTS");
  }
  void normal_level(uint16_t actor_x, uint16_t actor_y) {
    place_common();
    m.place(normal_start_stubs());
    a.place(m);
    for (DiffHarness* h : {&m.h, &m.plain}) {
      for (uint32_t n = 0; n < 0x80; ++n) h->rom().put8(0xBCBABA + n, static_cast<uint8_t>(n & 0x1F));
    }
    variant_test::route_to_variant(m.h);
    const Layout l = a;
    m.on_start([l, actor_x, actor_y](CpuState&) {
      l.set_pointers();
      set16(wram::Level_Number, 0x0003);
      set16(wram::Level_Type, 0x0001);
      set16(0x1F10, 0x0000);
      set16(0x1F12, 0x0800);
      set16(0x1F14, 0x0002);
      set16(0x0B19 + 2, actor_x);
      set16(0x0BC1 + 2, actor_y);
      set16(wram::Tilemap_LastColumnX, 0x7FF8);
      set16(wram::Tilemap_LastRowY, 0x7FF8);
      for (uint16_t i = 0; i < 64; ++i) set16(static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * i), kUntouched);
      for (uint32_t v = 0; v < 0x8000; ++v) set_vram_word(static_cast<uint16_t>(v), kUntouched);
    });
  }
};

// Tilemap column tx of the level's tilemap holds the map's tiles of the
// view's rows, or is untouched.
bool column_drawn(const Layout& l, const MachineOutcome& o, int tx, int cy) {
  for (int ty = cy >> 3; ty < (cy >> 3) + 28; ++ty) {
    if (vram_of(o, tilemap_address(l.vram, tx & 63, ty & 31)) != l.tile(tx, ty)) return false;
  }
  return true;
}
bool column_untouched(const Layout& l, const MachineOutcome& o, int tx, int cy) {
  for (int ty = cy >> 3; ty < (cy >> 3) + 28; ++ty) {
    if (vram_of(o, tilemap_address(l.vram, tx & 63, ty & 31)) != kUntouched) return false;
  }
  return true;
}

// The normal camera's start with Camera_X = S: the backstep of 256 and 32
// passes stream the columns S .. S + 248, the first vertical blank the one
// at S + 256; Camera_X ends at S; the row below the view is built once, 33
// words from S.
TEST_F(VariantCamera, FirstScreenOfTheNormalCameraHasTheNativeCountsAndPositions) {
  const uint16_t s = 0x0400, y = 0x0040;
  normal_level(s, y);
  const MachineOutcome o = run_driver(m, 0x80F000);
  EXPECT_EQ(w(o, wram::Camera_X), s);
  for (int k = 0; k <= 32; ++k) EXPECT_TRUE(column_drawn(a, o, (s >> 3) + k, y)) << k;
  EXPECT_TRUE(column_untouched(a, o, (s >> 3) - 1, y));
  EXPECT_TRUE(column_untouched(a, o, (s >> 3) + 33, y));
  EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), s);
  const int row = (y + 224) >> 3;
  for (int tx = s >> 3; tx <= (s >> 3) + 32; ++tx) {
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))), a.tile(tx, row)) << tx;
  }
  for (int tx = (s >> 3) - 7; tx < (s >> 3); ++tx) {
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))), kUntouched) << tx;
  }
}

// Frame deadlines spread over the level start: every cut ends as the whole
// run, and the bodies yield only at the given step addresses.
TEST_F(VariantCamera, FirstScreenDeadlinesYieldAtTheStepsAndResume) {
  normal_level(0x0400, 0x0040);
  const std::set<uint32_t> yields = cut_across(m.h, 0x809E1E, stream_given(), {}, 300, 600);
  EXPECT_FALSE(yields.empty());
}

// The second and third types' start: the backstep of 264 and 33 passes
// stream the columns S - 8 .. S + 248, the first vertical blank the one at
// S + 256; Camera_X ends at S.
TEST_F(VariantCamera, FirstScreenOfTheOtherTypesHasTheNativeCountsAndPositions) {
  place_common();
  for (DiffHarness* h : {&m.h, &m.plain}) camera23_test::place_camera23(*h);
  camera23_test::add_camera23_routines(m.h);
  b.place(m);
  variant_test::route_to_variant(m.h);
  const Layout l = b;
  m.on_start([l](CpuState&) {
    l.set_pointers();
    set16(camera23_test::kZoneLeft, 0x0000);
    set16(camera23_test::kZoneRight, 0x0600);
    set16(camera23_test::kZoneTop, 0x0000);
    set16(camera23_test::kZoneBottom, 0x0300);
    set16(wram::Level_Number, 0x0007);
    set16(wram::Level_Type, 3);
    set16(wram::Level_YBase, 0x7000);
    for (uint16_t slot : {2, 4}) {
      set16(wram::Sprite_XPos + slot, 0x0200);
      set16(wram::Sprite_YPos + slot, static_cast<uint16_t>(0x7000 - 0x0180));
    }
    set16(wram::Tilemap_LastColumnX, 0x7FF8);
    set16(wram::Tilemap_LastRowY, 0x7FF8);
    for (uint32_t v = 0; v < 0x8000; ++v) set_vram_word(static_cast<uint16_t>(v), kUntouched);
  });
  const MachineOutcome o = run_driver(m, 0x80F000);
  const uint16_t s = w(o, wram::Camera_X), y = w(o, wram::Camera_Y);
  for (int k = -1; k <= 32; ++k) EXPECT_TRUE(column_drawn(b, o, (s >> 3) + k, y)) << k;
  EXPECT_TRUE(column_untouched(b, o, (s >> 3) - 2, y));
  EXPECT_TRUE(column_untouched(b, o, (s >> 3) + 33, y));
  std::vector<uint64_t> cuts;
  for (uint64_t c = 0; c < 200000; c += 2311) cuts.push_back(c);
  qel_test::expect_same_when_cut(m.h, 0x809E1E, cuts);
}

// The column routines with $0A75 negative work on the column at Camera_X,
// otherwise on the one at Camera_X + 256 (built, the second set's buffer sent
// to the second tilemap, the built one to the level's); a recorded column
// returns at once.
TEST_F(VariantCamera, StreamedColumnIsTheNativeOne) {
  place_common();
  a.place(m);
  variant_test::route_to_variant(m.h);
  struct Case {
    uint16_t direction, camera_x, recorded;
    int column;  // -1: nothing built
  };
  const Case cases[] = {
      {0x8000, 0x0123, 0x7FF8, 0x0123 >> 3},
      {0x0008, 0x0123, 0x7FF8, 0x0223 >> 3},
      {0x0008, 0x0123, 0x0120, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.direction << " " << c.camera_x);
    const Layout l = a;
    m.on_start([l, c](CpuState&) {
      l.set_pointers();
      set16(wram::Camera_X, c.camera_x);
      set16(wram::Camera_Y, 0x0040);
      set16(wram::Camera_ScrollDirX, c.direction);
      set16(wram::Tilemap_LastColumnX, c.recorded);
      for (uint16_t i = 0; i < 32; ++i) {
        set16(static_cast<uint16_t>(wram::Tilemap_ColumnBuffer + 2 * i), kUntouched);
        set16(static_cast<uint16_t>(wram::Tilemap_ColumnBuffer2 + 2 * i), static_cast<uint16_t>(0x1000 + i));
      }
      for (uint32_t v = 0; v < 0x8000; ++v) set_vram_word(static_cast<uint16_t>(v), kUntouched);
    });
    m.place("org $80:F100\nJSL $81:8705; JSL $81:88A8; JSL $81:883F; RTS");
    const MachineOutcome o = run_driver(m, 0x80F100);
    std::vector<uint64_t> cuts;
    for (uint64_t at = 0; at < 40000; at += 397) cuts.push_back(at);
    qel_test::expect_same_when_cut(m.h, 0x80F100, cuts);
    // The second set's buffer went down the same column of the second tilemap.
    for (int r = 0; r < 32 && c.column >= 0; ++r) {
      EXPECT_EQ(vram_of(o, tilemap_address(wram::kTilemapSecondBase, c.column & 63, r)), 0x1000 + r) << r;
    }
    for (int j = 0; j < 28; ++j) {
      const int t = (0x40 >> 3) + j;
      const uint16_t buffered = w(o, static_cast<uint16_t>(wram::Tilemap_ColumnBuffer + 2 * (t & 31)));
      EXPECT_EQ(buffered, c.column < 0 ? kUntouched : l.tile(c.column, t)) << j;
      if (c.column >= 0) {
        EXPECT_EQ(vram_of(o, tilemap_address(l.vram, c.column & 63, t & 31)), l.tile(c.column, t));
      }
    }
  }
}

// A row build runs its builder once and leaves Camera_X where it was.
TEST_F(VariantCamera, RowBuildIsOnePassAndKeepsCameraX) {
  place_common();
  a.place(m);
  b.place(m);
  variant_test::route_to_variant(m.h);
  for (const uint32_t builder : {0x81890Eu, 0x818CEFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << builder);
    const Layout l = builder == 0x81890E ? a : b;
    m.on_start([l](CpuState&) {
      l.set_pointers();
      set16(wram::Camera_X, 0x0300);
      set16(wram::Camera_Y, 0x0040);
      set16(wram::Camera_ScrollDirY, 0x0001);
      set16(wram::Tilemap_LastRowY, 0x7FF8);
      for (uint16_t i = 0; i < 64; ++i) set16(static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * i), kUntouched);
    });
    const MachineOutcome o = run_driver(m, builder, {.call_kind = kCallKindJsl});
    EXPECT_EQ(w(o, wram::Camera_X), 0x0300);
    const int row = (0x0040 + 224) >> 3;
    for (int tx = (0x0300 >> 3) - 31; tx <= (0x0300 >> 3) + 32; ++tx) {
      const bool in_row = tx >= (0x0300 >> 3);
      EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (tx & 63))),
                in_row ? l.tile(tx, row) : kUntouched)
          << tx;
    }
    std::vector<uint64_t> cuts;
    for (uint64_t c = 0; c < 30000; c += 301) cuts.push_back(c);
    qel_test::expect_same_when_cut(m.h, builder, cuts, {.call_kind = kCallKindJsl});
  }
}

}  // namespace
