// The vertical blank's uploads: the column and row uploads of both stream
// sets and the sprite-graphics queue, each run interpreted and as bodies
// from the same start (the same machine, VRAM, DMA registers and port writes
// must result, whole and cut by frame deadlines), with the words that reach
// VRAM, the recorded column or row and the port writes checked against the
// tilemap layout directly; the widened column through the host's hook.
#include "game/camera/tests/stream_fixture.h"

namespace {

using namespace stream_test;

constexpr uint16_t kBase = 0x5000;

uint16_t buffer_word(int i) { return static_cast<uint16_t>(0x1000 + 0x0101 * i); }

class UploadsTest : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    for (DiffHarness* h : {&m.h, &m.plain}) place_stream_listings(*h);
    add_stream_routines(m.h);
  }
  void start(uint16_t camera_x, uint16_t camera_y, uint16_t dir_x, uint16_t dir_y, bool recorded) {
    m.on_start([=](CpuState&) {
      set16(wram::Camera_X, camera_x);
      set16(wram::Camera_Y, camera_y);
      set16(wram::Camera_ScrollDirX, dir_x);
      set16(wram::Camera_ScrollDirY, dir_y);
      set16(wram::Level_TilemapBase, kBase);
      set16(wram::Tilemap_LastColumnX, recorded ? camera_x & 0xFFF8 : 0x7FF8);
      set16(wram::Tilemap_LastRowY, recorded ? camera_y & 0xFFF8 : 0x7FF8);
      for (int i = 0; i < 0xE4; ++i) set16(static_cast<uint16_t>(0x08AD + 2 * i), buffer_word(i));
      mark_vram_untouched();
      set16(wram::Camera_MinX, 0);
      set16(wram::Camera_MaxX, 0x1000);
      port_steps_by_word();
    });
  }
};

struct ColumnCase {
  const char* what;
  uint16_t camera_x, dir_x;
  uint16_t offset;  // word address of row 0 from the tilemap's base
  bool recorded;
};
const ColumnCase kColumnCases[] = {
    {"right at $0100: column 0", 0x0100, 0x0001, 0x0000, false},
    {"right at $0008: column 33", 0x0008, 0x0000, 0x0401, false},
    {"left at $01F8: column 63", 0x01F8, 0xFFFF, 0x041F, false},
    {"left at $0050: column 10", 0x0050, 0x8000, 0x000A, false},
    {"in the recorded column: nothing", 0x0123, 0x0001, 0, true},
};

TEST_F(UploadsTest, ColumnsGoDownTheirTilemapColumn) {
  for (const ColumnCase& c : kColumnCases) {
    for (const bool second : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (second ? ", second set" : ""));
      start(c.camera_x, 0, c.dir_x, 1, c.recorded);
      const MachineOutcome o = run_all_ways(m, second ? kUploadColumn2 : kUploadColumn, {.call_kind = kCallKindJsl});
      {
        // From the pattern: the registers of a transfer ($2115-$2119,
        // channel 0's $4300-$4306 and $4308/$4309, $420B) and
        // Tilemap_LastColumnX ("only Level_DMATilemapColumnToVRAM writes
        // it"), nothing else.
        const MachineOutcome p =
            run_all_ways(m, second ? kUploadColumn2 : kUploadColumn, {.call_kind = kCallKindJsl, .patterned = true});
        qel_test::DeclaredChanges d{.io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4308, 0x4309, 0x420B}};
        for (uint16_t r = 0x4300; r <= 0x4306; ++r) d.io.push_back(r);
        if (!second) d.results.push_back(qel_test::wram_cells(wram::Tilemap_LastColumnX));
        qel_test::expect_declared_changes(m.h, p, d);
      }
      if (c.recorded) {
        EXPECT_EQ(o.bbus_writes.size(), 1u);  // the set-up's
        EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), c.camera_x & 0xFFF8);
        continue;
      }
      const uint16_t base = second ? wram::kTilemapSecondBase : kBase;
      const int source = second ? (0x09ED - 0x08AD) / 2 : (0x092D - 0x08AD) / 2;
      for (int r = 0; r < 32; ++r) {
        EXPECT_EQ(vram_of(o, static_cast<uint16_t>(base + c.offset + 32 * r)), buffer_word(source + r)) << r;
      }
      EXPECT_EQ(vram_of(o, static_cast<uint16_t>(base + c.offset + 1)), kUntouched);
      EXPECT_EQ(qel_test::writes_to(o, 0x2115), (std::vector<uint8_t>{0x80, 0x81, 0x80}));  // the set-up's, then the upload's
      EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), second ? 0x7FF8 : c.camera_x & 0xFFF8);
      EXPECT_EQ(o.flag_m, 0);
    }
  }
}

struct RowCase {
  const char* what;
  uint16_t camera_y, dir_y;
  uint16_t offset;  // word address of the left half from the base
  bool recorded;
};
const RowCase kRowCases[] = {
    {"down at $0000: row 28", 0x0000, 0x0001, 0x0380, false},
    {"down at $0120: row 0", 0x0120, 0x0000, 0x0000, false},
    {"up at $0108: row 1", 0x0108, 0xFFFF, 0x0020, false},
    {"in the recorded row: nothing", 0x0044, 0x0001, 0, true},
};

TEST_F(UploadsTest, RowsGoAcrossBothScreens) {
  for (const RowCase& c : kRowCases) {
    for (const bool second : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (second ? ", second set" : ""));
      start(0x0123, c.camera_y, 1, c.dir_y, c.recorded);
      const MachineOutcome o = run_all_ways(m, second ? kUploadRow2 : kUploadRow, {.call_kind = kCallKindJsl});
      {
        // From the pattern: the two transfers' registers ($2116-$2119,
        // channel 0's $4300-$4306 and $4308/$4309, $420B; "$2115 is not
        // written": the one write of it the check sees is the case's own
        // start), Tilemap_LastRowY ("only CODE_818A6F of the two writes
        // it") and the scratch DP $4C, nothing else.
        const MachineOutcome p =
            run_all_ways(m, second ? kUploadRow2 : kUploadRow, {.call_kind = kCallKindJsl, .patterned = true});
        EXPECT_EQ(qel_test::writes_to(p, 0x2115), std::vector<uint8_t>{0x80});
        qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x4C)},
                                    .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4308, 0x4309, 0x420B}};
        for (uint16_t r = 0x4300; r <= 0x4306; ++r) d.io.push_back(r);
        if (!second) d.results.push_back(qel_test::wram_cells(wram::Tilemap_LastRowY));
        qel_test::expect_declared_changes(m.h, p, d);
      }
      if (c.recorded) {
        EXPECT_EQ(o.bbus_writes.size(), 1u);  // the set-up's
        continue;
      }
      const uint16_t base = second ? wram::kTilemapSecondBase : kBase;
      const int source = second ? (0x096D - 0x08AD) / 2 : 0;
      for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(vram_of(o, static_cast<uint16_t>(base + c.offset + i)), buffer_word(source + i)) << i;
        EXPECT_EQ(vram_of(o, static_cast<uint16_t>(base + 0x400 + c.offset + i)), buffer_word(source + 32 + i)) << i;
      }
      EXPECT_EQ(vram_of(o, static_cast<uint16_t>(base + c.offset + 32)), kUntouched);
      EXPECT_EQ(qel_test::writes_to(o, 0x2115), std::vector<uint8_t>{0x80});  // the set-up's only
      EXPECT_EQ(w(o, wram::Tilemap_LastRowY), second ? 0x7FF8 : c.camera_y & 0xFFF8);
      EXPECT_EQ(w(o, 0x004C), base + c.offset);
    }
  }
}

// The second set's uploads run first: after the first set's, they find the
// column and row recorded and send nothing.
TEST_F(UploadsTest, SecondSetAfterTheFirstSendsNothing) {
  m.place(R"(
    org $81:F000
    JSL $81:883F; JSL $81:8A6F; JSL $81:88A8; JSL $81:8AE9; RTL
  )");
  start(0x0100, 0x0000, 1, 1, false);
  const MachineOutcome o = run_driver(m, 0x81F000, {.call_kind = kCallKindJsl});
  EXPECT_EQ(vram_of(o, kBase), buffer_word(0x40));
  EXPECT_EQ(vram_of(o, wram::kTilemapSecondBase), kUntouched);
  EXPECT_EQ(vram_of(o, wram::kTilemapSecondBase + 0x380), kUntouched);
}

// Widened, the hook picks the column: 56 pixels beyond the edge here, in the
// right screen; the camera's own column is recorded.
TEST_F(UploadsTest, WidenedColumnFollowsTheHook) {
  widen();
  start(0x0400, 0, 1, 1, false);
  const MachineOutcome o = m.h.run(kUploadColumn, {.call_kind = kCallKindJsl});
  ASSERT_TRUE(o.finished);
  const uint16_t column = (0x0538 >> 3) & 63;  // 39
  for (int r = 0; r < 32; ++r) {
    EXPECT_EQ(vram_of(o, tilemap_address(kBase, column, r)), buffer_word((0x092D - 0x08AD) / 2 + r)) << r;
  }
  EXPECT_EQ(w(o, wram::Tilemap_LastColumnX), 0x0400);
}

TEST_F(UploadsTest, DeadlinesYieldAtTheStepsAndResume) {
  start(0x0008, 0x0108, 0x0001, 0xFFFF, false);
  expect_yields_at(cut_across(m.h, kUploadColumn, stream_given(), {.call_kind = kCallKindJsl}),
                   {kUploadColumn, 0x81884B, 0x818861, 0x818868, 0x818874, 0x818877});
  expect_yields_at(cut_across(m.h, kUploadColumn2, stream_given(), {.call_kind = kCallKindJsl}),
                   {kUploadColumn2, 0x8188B4, 0x8188C7, 0x8188CE, 0x8188DA, 0x8188DD});
  expect_yields_at(cut_across(m.h, kUploadRow, stream_given(), {.call_kind = kCallKindJsl}),
                   {kUploadRow, 0x818A7B, 0x818A83, 0x818A8F});
  expect_yields_at(cut_across(m.h, kUploadRow2, stream_given(), {.call_kind = kCallKindJsl}),
                   {kUploadRow2, 0x818AF5, 0x818AFA, 0x818B06});
  start(0x01F8, 0x0040, 0xFFFF, 0x0001, false);
  expect_yields_at(cut_across(m.h, kUploadColumn, stream_given(), {.call_kind = kCallKindJsl}), {0x81885C, 0x818877});
  expect_yields_at(cut_across(m.h, kUploadRow, stream_given(), {.call_kind = kCallKindJsl}), {0x818A88});
  start(0x0123, 0x0044, 1, 1, true);
  expect_yields_at(cut_across(m.h, kUploadColumn, stream_given(), {.call_kind = kCallKindJsl}), {0x81884A});
}

// ---- the sprite-graphics queue ------------------------------------------------------------

struct Entry {
  uint16_t count, vram, source, bank;  // bank's bit 15: pending
};

constexpr uint8_t source_byte(uint32_t a) { return static_cast<uint8_t>((a * 11 + (a >> 8) * 3 + 1) & 0xFF); }

struct QueueCase {
  const char* what;
  std::vector<Entry> entries;
  size_t sent;  // entries sent, from entry 0
};

std::vector<Entry> full_queue() {
  std::vector<Entry> e;
  for (uint16_t k = 0; k < 32; ++k) {
    e.push_back({16, static_cast<uint16_t>(0x2000 + 8 * k), static_cast<uint16_t>(0x1000 + 16 * k), 0x80C7});
  }
  return e;
}

const QueueCase kQueueCases[] = {
    {"empty", {{16, 0x2000, 0x1000, 0x00C7}}, 0},
    {"three pending, then a cleared one",
     {{16, 0x2000, 0x1000, 0x80C7}, {32, 0x2100, 0x1100, 0x80C7}, {8, 0x2200, 0x1200, 0x80C7}, {16, 0x2300, 0x1300, 0x00C7}},
     3},
    {"pending entries beyond a cleared one wait",
     {{16, 0x2000, 0x1000, 0x80C7}, {16, 0x2100, 0x1100, 0x00C7}, {16, 0x2200, 0x1200, 0x80C7}},
     1},
    {"all 32 pending: the index wraps to entry 0 and stops", full_queue(), 32},
    {"a WRAM source: bank $7E", {{32, 0x2400, 0x3000, 0x807E}}, 1},
};

class QueueTest : public ::testing::Test {
 protected:
  Machines m;
  void SetUp() override {
    qel_test::reset_runtime();
    narrow();
    m.place(qel_listing::camera_sprite_gfx_queue);
    qel_test::add_routines(m.h, kQueueRows);
    for (DiffHarness* h : {&m.h, &m.plain}) {
      for (uint32_t a = 0xC70000; a < 0xC72000; ++a) h->rom().put8(a, source_byte(a));
    }
  }
  void start(const std::vector<Entry>& entries) {
    m.on_start([entries](CpuState&) {
      for (uint16_t i = 0; i < 256; i += 2) set16(static_cast<uint16_t>(wram::NorSpr_GraphicsDMAQueue + i), 0);
      for (size_t k = 0; k < entries.size(); ++k) {
        const uint16_t at = static_cast<uint16_t>(wram::NorSpr_GraphicsDMAQueue + 8 * k);
        set16(at, entries[k].count);
        set16(static_cast<uint16_t>(at + 2), entries[k].vram);
        set16(static_cast<uint16_t>(at + 4), entries[k].source);
        set16(static_cast<uint16_t>(at + 6), entries[k].bank);
      }
      set16(wram::NorSpr_GraphicsDMAFill, 0x0040);
      for (uint32_t a = 0x3000; a < 0x3100; ++a) g_ram[a] = source_byte(0x7E0000 + a);
      mark_vram_untouched();
      port_steps_by_word();
    });
  }
};

TEST_F(QueueTest, SendsThePendingEntriesInOrder) {
  for (const QueueCase& c : kQueueCases) {
    SCOPED_TRACE(c.what);
    start(c.entries);
    m.place("org $81:F000\nJSL $81:8CB0; RTL");
    const MachineOutcome o = run_driver(m, 0x81F000, {.call_kind = kCallKindJsl, .patterned = true});
    // From the pattern: the bank words of the sent entries, cleared;
    // channel 0's registers ($4300-$4306, "mode $1801"), the VRAM address
    // $2116, the data port the channel writes ($2118/$2119) and $420B;
    // "$2115 being left as it was" (the one write of $2115 the check sees
    // is the case's own start, which sets the port to step by word).
    qel_test::DeclaredChanges d{.io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x420B}};
    for (uint16_t r = 0x4300; r <= 0x4306; ++r) d.io.push_back(r);
    for (size_t k = 0; k < c.sent; ++k) {
      d.results.push_back(qel_test::wram_cells(wram::NorSpr_GraphicsDMAQueue + 8 * k + 6));
    }
    qel_test::expect_declared_changes(m.h, o, d);
    for (size_t k = 0; k < c.entries.size(); ++k) {
      const Entry& e = c.entries[k];
      const uint16_t at = static_cast<uint16_t>(wram::NorSpr_GraphicsDMAQueue + 8 * k);
      const bool sent = k < c.sent;
      EXPECT_EQ(w(o, static_cast<uint16_t>(at + 6)), sent ? 0 : e.bank) << k;
      EXPECT_EQ(w(o, at), e.count) << k;
      const uint32_t src = static_cast<uint32_t>(e.bank & 0xFF) << 16 | e.source;
      for (uint16_t i = 0; i < e.count / 2; ++i) {
        const uint16_t want = sent ? static_cast<uint16_t>(source_byte(src + 2u * i) | source_byte(src + 2u * i + 1) << 8)
                                   : kUntouched;
        EXPECT_EQ(vram_of(o, static_cast<uint16_t>(e.vram + i)), want) << k << "/" << i;
      }
    }
    EXPECT_EQ(w(o, wram::NorSpr_GraphicsDMAFill), 0x0040);
    // Channel 0: mode $01 to $2118/$2119.
    EXPECT_EQ(o.dma_registers[0], 0x01);
    EXPECT_EQ(o.dma_registers[1], 0x18);
  }
}

TEST_F(QueueTest, DeadlinesYieldAtTheStepsAndResume) {
  start(kQueueCases[1].entries);
  expect_yields_at(cut_across(m.h, kQueue, stream_given(), {.call_kind = kCallKindJsl}),
                   {kQueue, 0x818CBC, 0x818CC1, 0x818CE4});
}

}  // namespace
