// The per-frame build entries: the builders they call, in order, with the
// stream set and map base each call sees (recording stubs in the builders'
// places), the map base moved on and back, the set offset left at 0; then the
// entries with the real builders as bodies against the interpreter, whole and
// cut by frame deadlines.
#include "game/camera/tests/stream_fixture.h"

namespace {

using namespace stream_test;

// Each stub appends (its address, $08A1, DP $D3) to a log at $1F02 (byte
// count at $1F00) and returns with X changed.
std::string stub(uint16_t address) {
  char text[256];
  std::snprintf(text, sizeof text,
                "org $81:%04X\nLDX $1F00; LDA #$%04X; STA $1F02,X; LDA $08A1; STA $1F04,X; LDA $D3; STA $1F06,X\n"
                "TXA; CLC; ADC #$0006; STA $1F00; LDX #$%04X; RTL\n",
                address, address, address ^ 0xFFFF);
  return text;
}

struct Call {
  uint16_t builder, set, map;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> out;
  for (uint16_t i = 0; i < w(o, 0x1F00); i += 6) {
    out.push_back({w(o, static_cast<uint16_t>(0x1F02 + i)), w(o, static_cast<uint16_t>(0x1F04 + i)),
                   w(o, static_cast<uint16_t>(0x1F06 + i))});
  }
  return out;
}

struct Case {
  const char* what;
  uint32_t entry;
  uint16_t map, set;  // DP $D3 and $08A1 at entry
  std::vector<Call> calls;
  uint16_t set_after;
};
const Case kCases[] = {
    {"first set only", kBuildsA, 0x1000, 0x00C0, {{0x8705, 0x0000, 0x1000}, {0x890E, 0x0000, 0x1000}}, 0x0000},
    {"both sets, the second first",
     kBuildsBoth,
     0x1000,
     0x0000,
     {{0x8705, 0x00C0, 0x5B00}, {0x890E, 0x00C0, 0x5B00}, {0x8705, 0x0000, 0x1000}, {0x890E, 0x0000, 0x1000}},
     0x0000},
    {"both sets, the map base wrapping",
     kBuildsBoth,
     0xC000,
     0x0000,
     {{0x8705, 0x00C0, 0x0B00}, {0x890E, 0x00C0, 0x0B00}, {0x8705, 0x0000, 0xC000}, {0x890E, 0x0000, 0xC000}},
     0x0000},
    {"row-major: row first, in the set the word selects",
     kBuildsB,
     0x2000,
     0x00C0,
     {{0x8CEF, 0x00C0, 0x2000}, {0x8DFA, 0x00C0, 0x2000}},
     0x00C0},
};

class FrameBuildsTest : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    m.place(qel_listing::camera_frame_builds);
    for (const uint16_t a : {0x8705, 0x890E, 0x8CEF, 0x8DFA}) m.place(stub(a));
    qel_test::add_routines(m.h, kFrameBuildRows);
  }
};

TEST_F(FrameBuildsTest, CallsTheBuildersInOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    m.on_start([c](CpuState&) {
      set16(wram::Level_MapPointers, c.map);
      set16(wram::Tilemap_StreamSetOffset, c.set);
      set16(0x1F00, 0);  // the stand-ins' log starts empty
    });
    const MachineOutcome o = run_all_ways(m, c.entry, {.call_kind = kCallKindJsl, .patterned = true});
    // From the pattern: the set offset, the map base (moved on and back)
    // and the builders' stand-ins' log.
    qel_test::expect_declared_changes(m.h, o,
                                      {.results = {qel_test::wram_cells(wram::Tilemap_StreamSetOffset),
                                                   qel_test::wram_cells(wram::Level_MapPointers)},
                                       .log_count = 0x1F00,
                                       .log_base = 0x1F02});
    EXPECT_EQ(calls(o), c.calls);
    EXPECT_EQ(w(o, wram::Level_MapPointers), c.map);
    EXPECT_EQ(w(o, wram::Tilemap_StreamSetOffset), c.set_after);
    // The last builder's return is the entry's: its registers stay.
    EXPECT_EQ(o.x, c.calls.back().builder ^ 0xFFFF);
    EXPECT_EQ(o.s, 0x01FF);
    const std::set<uint32_t> yields = cut_across(m.h, c.entry, stream_given(), {.call_kind = kCallKindJsl}, 400, 400);
    if (c.entry == kBuildsA) expect_yields_at(yields, {kBuildsA, 0x818B67});
    if (c.entry == kBuildsBoth) expect_yields_at(yields, {kBuildsBoth, 0x818B7D, 0x818B81, 0x818B90});
    if (c.entry == kBuildsB) expect_yields_at(yields, {kBuildsB, 0x818CEB});
  }
}

// With the real builders: a camera moved one column and one row builds four
// buffers through both sets, two through one; cut anywhere, the same end.
class FrameBuildsRealTest : public BothLayoutsTest {
 protected:
  void start(const Layout& l) {
    m.on_start([l](CpuState&) {
      l.set_pointers();
      set16(wram::Camera_X, 0x0208);
      set16(wram::Camera_Y, 0x0048);
      set16(wram::Camera_ScrollDirX, 4);
      set16(wram::Camera_ScrollDirY, 2);
      set16(wram::Tilemap_LastColumnX, 0x0200);
      set16(wram::Tilemap_LastRowY, 0x0040);
      for (uint16_t i = 0; i < 0x0A75 - 0x08AD; i += 2) set16(static_cast<uint16_t>(0x08AD + i), 0xEEEE);
    });
  }
};

TEST_F(FrameBuildsRealTest, BuildWhatTheMoveExposed) {
  struct Real {
    uint32_t entry;
    const Layout* layout;
    bool second_set;
  };
  for (const Real& r : {Real{kBuildsA, &a, false}, Real{kBuildsBoth, &a, true}, Real{kBuildsB, &b, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    start(*r.layout);
    const MachineOutcome o = run_all_ways(m, r.entry, {.call_kind = kCallKindJsl});
    // Column word r of the view's first row and the row word of the view's
    // first column, from the map.
    const Layout& l = *r.layout;
    const int row0 = 0x48 >> 3, col0 = 0x208 >> 3;
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_ColumnBuffer + 2 * (row0 & 31))), l.tile(col0 + 32, row0));
    EXPECT_EQ(w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer + 2 * (col0 & 63))), l.tile(col0, row0 + 28));
    const uint16_t second_column = w(o, static_cast<uint16_t>(wram::Tilemap_ColumnBuffer2 + 2 * (row0 & 31)));
    const uint16_t second_row = w(o, static_cast<uint16_t>(wram::Tilemap_RowBuffer2 + 2 * (col0 & 63)));
    EXPECT_EQ(second_column, r.second_set ? l.tile(col0 + 32, row0, 1) : 0xEEEE);
    EXPECT_EQ(second_row, r.second_set ? l.tile(col0, row0 + 28, 1) : 0xEEEE);
    EXPECT_EQ(w(o, wram::Tilemap_StreamSetOffset), 0);
    EXPECT_EQ(w(o, wram::Level_MapPointers), l.map);
    expect_yields_at(cut_across(m.h, r.entry, stream_given(), {.call_kind = kCallKindJsl}, 120), {r.entry});
  }
}

}  // namespace
