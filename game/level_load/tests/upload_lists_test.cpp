// Graphics upload lists: plain entries go from the image, packed ones are
// unpacked first and go from the decompression buffer; the picture unit's
// VRAM is compared with the source bytes and with the unpacked data. The
// common level graphics run their lists in the stated order.
#include "game/level_load/tests/level_load_fixture.h"
#include "game/level_load/tests/packed_block.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "runtime/dma.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;
using packed_block::Block;

constexpr uint32_t kRunner = 0xB9A924, kCommon = 0xB9906B;
constexpr uint32_t kOffsets = 0xB9A994;
constexpr uint32_t kBufferStart = wram::GFX_DecompressBuffer - 0x7E0000;

struct Entry {
  uint8_t bank;
  uint16_t address, vram, count;  // vram: bit 15 marks a packed block
};

// List n at `offset` from $B9:A994, its word in the offset table.
void put_list(qel_test::RomImage& rom, uint16_t n, uint16_t offset, const std::vector<Entry>& entries) {
  rom.put16(kOffsets + static_cast<uint16_t>(2 * n), offset);
  uint32_t at = kOffsets + offset;
  for (const Entry& e : entries) {
    rom.put(at, {e.bank, static_cast<uint8_t>(e.address), static_cast<uint8_t>(e.address >> 8),
                 static_cast<uint8_t>(e.vram), static_cast<uint8_t>(e.vram >> 8), static_cast<uint8_t>(e.count),
                 static_cast<uint8_t>(e.count >> 8)});
    at += 7;
  }
  rom.put8(at, 0x00);
}

uint8_t rom_pattern(uint32_t i) { return static_cast<uint8_t>(i * 29 + (i >> 9) + 1); }

class UploadListsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  Block packed;

  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::level_load_upload_lists, &qel_listing::level_load_decompress},
                             kRoutines);
    std::vector<uint8_t> bank(0x10000);
    for (uint32_t i = 0; i < bank.size(); ++i) bank[i] = rom_pattern(i);
    h.rom().put(0xC40000, bank);
    for (int n = 0; n < 64; ++n) packed.dictionary[n] = static_cast<uint16_t>(0x0F0F ^ (n * 0x0123));
    packed.literal({1, 2, 3, 4, 5, 6, 7}).fill(30, 0x66).word(9).copy(40, 0x0002).word(60).fill(63, 0x0C);
    h.rom().put(0xC50400, packed.bytes());
  }

  void start(uint16_t a, uint8_t db = 0x80, bool zero_size_noop = false) {
    h.on_start([=](CpuState& c) {
      for (uint16_t& w : g_vexa->ppu->mem.vram) w = 0xFFFF;
      for (uint32_t i = 0; i < 0x10000; ++i) g_ram[kBufferStart + i] = static_cast<uint8_t>(i ^ (i >> 8) ^ 0x3C);
      cpu_write8(&c, 0x80, 0x2115, 0x80);
      dma_set_zero_size_vram_noop(zero_size_noop ? 1 : 0);
      c.a = a;
      c.db = db;
    });
  }

  // The unpacked block as a decoder of the format makes it.
  std::vector<uint8_t> unpacked() {
    std::vector<uint8_t> initial(0x10000);
    for (uint32_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ 0x3C);
    return packed_block::unpack([this](uint32_t a) { return h.rom().get8(a); }, 0xC50400, initial).buffer;
  }
};

uint16_t pair(const std::vector<uint8_t>& bytes, uint32_t i) {
  return static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

// A list of plain and packed entries: each block lands at its word address,
// the packed one as unpacked bytes from $7E:79FC (its VRAM word without
// bit 15), and nothing else changes.
TEST_F(UploadListsTest, PlainAndPackedEntriesReachVram) {
  put_list(h.rom(), 3, 0x066C,
           {{0xC4, 0x2000, 0x1000, 0x0040}, {0xC5, 0x0400, 0x2000 | 0x8000, 0x00C8}, {0xC4, 0x3001, 0x3000, 0x0010}});
  start(0x0003);
  const MachineOutcome o = run_both(h, kRunner);
  const std::vector<uint8_t> unpacked_bytes = unpacked();
  std::vector<uint16_t> expected(0x8000, 0xFFFF);
  auto rom_word = [](uint32_t at) { return static_cast<uint16_t>(rom_pattern(at) | rom_pattern(at + 1) << 8); };
  for (uint32_t i = 0; i < 0x20; ++i) expected[0x1000 + i] = rom_word(0x2000 + 2 * i);
  for (uint32_t i = 0; i < 0x64; ++i) expected[0x2000 + i] = pair(unpacked_bytes, i);
  for (uint32_t i = 0; i < 0x08; ++i) expected[0x3000 + i] = rom_word(0x3001 + 2 * i);
  EXPECT_EQ(o.vram, expected);
  // The decompression buffer holds the unpacked block.
  EXPECT_EQ(std::vector<uint8_t>(o.wram.begin() + kBufferStart, o.wram.begin() + kBufferStart + 0xC8),
            std::vector<uint8_t>(unpacked_bytes.begin(), unpacked_bytes.begin() + 0xC8));
  EXPECT_EQ(o.db, 0xB9);
  EXPECT_EQ(o.x, 0x066C + 3 * 7);  // the end byte's offset
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(o.dma_registers[0], 0x01);  // DMAP0
  EXPECT_EQ(o.dma_registers[1], 0x18);  // BBAD0
  EXPECT_EQ(o.dma_registers[4], 0xC4);  // A1B0 of the last entry
  // From the pattern: the unpacked block's 144 bytes and the decoder's DP
  // $F7-$FB; channel 0, VRAM's address and data ports ($2115 is the start
  // state's).
  h.on_start([](CpuState& c) {
    cpu_write8(&c, 0x80, 0x2115, 0x80);
    c.a = 0x0003;
    c.db = 0x80;
  });
  qel_test::expect_declared_changes(h, kRunner,
                                    {.results = {qel_test::wram_cells(wram::GFX_DecompressBuffer, 0x90),
                                                 qel_test::dp_cells(0xF7, 5)},
                                     .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4300, 0x4301, 0x4302, 0x4303,
                                            0x4304, 0x4305, 0x4306, 0x420B}});
}

TEST_F(UploadListsTest, EmptyListSendsNothingAndLeavesDbB9) {
  put_list(h.rom(), 9, 0x0700, {});
  start(0x0009, 0x7E);
  const MachineOutcome o = run_both(h, kRunner);
  EXPECT_EQ(o.vram, std::vector<uint16_t>(0x8000, 0xFFFF));
  EXPECT_TRUE(writes_to(o, 0x2116).empty());
  EXPECT_TRUE(writes_to(o, 0x2118).empty());
  EXPECT_EQ(o.db, 0xB9);
  EXPECT_EQ(o.x, 0x0700);
}

// List numbers of $8000 and more index the table with (2n) AND $FFFF.
TEST_F(UploadListsTest, ListNumberBit15IsLost) {
  put_list(h.rom(), 3, 0x0680, {{0xC4, 0x0000, 0x0400, 0x0002}});
  start(0x8003);
  const MachineOutcome o = run_both(h, kRunner);
  EXPECT_EQ(o.vram[0x0400], static_cast<uint16_t>(rom_pattern(0) | rom_pattern(1) << 8));
}

// An entry past $B9:FFFF is read from bank $BA, whose low half is the
// system area: an entry at offset $566C ($B9:A994 + $566C = $BA:0000) comes
// from low work RAM.
TEST_F(UploadListsTest, EntriesPastTheBankEndComeFromTheNextBank) {
  h.rom().put16(kOffsets + 2 * 5, 0x566C);
  h.on_start([](CpuState& c) {
    for (uint16_t& w : g_vexa->ppu->mem.vram) w = 0xFFFF;
    cpu_write8(&c, 0x80, 0x2115, 0x80);
    const uint8_t entry[8] = {0xC4, 0x34, 0x12, 0x00, 0x05, 0x04, 0x00, 0x00};  // $C4:1234 to $0500, 4 bytes; end
    for (int i = 0; i < 8; ++i) g_ram[i] = entry[i];
    c.a = 0x0005;
  });
  const MachineOutcome o = run_both(h, kRunner);
  EXPECT_EQ(o.vram[0x0500], static_cast<uint16_t>(rom_pattern(0x1234) | rom_pattern(0x1235) << 8));
  EXPECT_EQ(o.vram[0x0501], static_cast<uint16_t>(rom_pattern(0x1236) | rom_pattern(0x1237) << 8));
  EXPECT_EQ(o.vram[0x0502], 0xFFFF);
  EXPECT_EQ(o.x, 0x566C + 7);
}

// A byte count of 0 moves 65,536 bytes (the DMA's source address wraps
// within bank $7E); while the zero-size VRAM switch is on a packed entry
// (source $7E) with count 0 sends nothing.
TEST_F(UploadListsTest, ZeroCountPackedEntry) {
  put_list(h.rom(), 2, 0x0690, {{0xC5, 0x0400, 0x8000, 0x0000}});
  for (const bool noop : {false, true}) {
    SCOPED_TRACE(noop);
    start(0x0002, 0x80, noop);
    const MachineOutcome o = run_both(h, kRunner);
    for (uint32_t i = 0; i < 0x8000; ++i) {
      const uint16_t sent = static_cast<uint16_t>(o.wram[(kBufferStart + 2 * i) & 0xFFFF] |
                                                  o.wram[(kBufferStart + 2 * i + 1) & 0xFFFF] << 8);
      ASSERT_EQ(o.vram[i], noop ? 0xFFFF : sent) << i;
    }
  }
}

// Deadlines: the runner's entry and the return from its decoder call are
// known, and the decoder's own entries; any cut ends the same.
TEST_F(UploadListsTest, DeadlinesResumeExactly) {
  put_list(h.rom(), 3, 0x066C,
           {{0xC4, 0x2000, 0x1000, 0x0040}, {0xC5, 0x0400, 0xA000, 0x00C8}, {0xC4, 0x3001, 0x3000, 0x0010}});
  start(0x0003);
  for (const uint32_t y : expect_same_when_cut(h, kRunner, qel_test::offsets_every(1000, 30000))) {
    // 0: no yield; $B9:FF03: the cut fell after the return, in the caller.
    EXPECT_TRUE(y == 0 || y == kRunner || y == 0xB9A97B || y == 0xB896FC || y == 0xB89700 || y == 0xB896FF ||
                y == 0xB9FF03)
        << std::hex << y;
  }
}

// ---- the common level graphics ---------------------------------------------------

// Lists 4, 6, 20 and 21-25 each send one word, their own number, to VRAM
// word 0: the low bytes written to $2118 are the lists in the order run.
class CommonGraphicsTest : public UploadListsTest {
 protected:
  void SetUp() override {
    UploadListsTest::SetUp();
    uint16_t offset = 0x0800;
    for (const uint16_t n : {4, 6, 20, 21, 22, 23, 24, 25}) {
      h.rom().put16(0xC60000 + 2 * n, n);
      put_list(h.rom(), n, offset, {{0xC6, static_cast<uint16_t>(2 * n), 0x0000, 0x0002}});
      offset = static_cast<uint16_t>(offset + 8);
    }
    h.rom().put16(0xB990C6, 0x0031);
    h.rom().put16(0xB990C8, 0x0052);
    h.rom().put16(0xB990CA, 0x0052);  // the same level as the second word: the second wins
  }
  void level(uint16_t flags, uint16_t number, uint16_t step_list) {
    h.on_start([=](CpuState& c) {
      cpu_write8(&c, 0x80, 0x2115, 0x80);
      qel_test::set_wram16(0x7E0000 + wram::Level_Flags, flags);
      qel_test::set_wram16(0x7E0000 + wram::Level_Number, number);
      qel_test::set_wram16(0x7E0000 + wram::Game_StepList, step_list);
      c.db = 0xB9;  // the theme code's, after its own list
    });
  }
};

TEST_F(CommonGraphicsTest, ListsRunInTheStatedOrder) {
  struct Case {
    uint16_t flags, number, step_list;
    std::vector<uint8_t> lists;
  };
  const Case cases[] = {
      {0x0000, 0x0031, 0x81E9, {21, 4, 6, 20}},  // bit 10 clear: list 21 whatever the level
      {0xFBFF, 0x0031, 0x81E9, {21, 4, 6, 20}},  // every other flag bit set
      {0x0400, 0x0031, 0x81E9, {22, 4, 6, 20}},
      {0x0400, 0x0052, 0x81E9, {23, 4, 6, 20}},  // matches the second and third words: the first of them
      {0x0400, 0x0007, 0x81E9, {25, 4, 6, 20}},  // matches none
      {0x0400, 0x0007, 0x81E5, {25, 4, 20}},     // another step list: no list 6
      {0x0000, 0x0000, 0x0000, {21, 4, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.number << " " << c.step_list);
    level(c.flags, c.number, c.step_list);
    const MachineOutcome o = run_both(h, kCommon);
    EXPECT_EQ(writes_to(o, 0x2118), c.lists);
    EXPECT_EQ(o.s, 0x01FF);
    EXPECT_EQ(o.db, 0xB9);
  }
}

TEST_F(CommonGraphicsTest, ThirdLevelWordGivesList24) {
  h.rom().put16(0xB990CA, 0x0060);
  level(0x0400, 0x0060, 0x81E9);
  EXPECT_EQ(writes_to(run_both(h, kCommon), 0x2118), (std::vector<uint8_t>{24, 4, 6, 20}));
}

TEST_F(CommonGraphicsTest, CommonListEntryRunsTheGivenListFirst) {
  level(0, 0, 0x81E9);
  h.on_start([](CpuState& c) {
    cpu_write8(&c, 0x80, 0x2115, 0x80);
    qel_test::set_wram16(0x7E0000 + wram::Game_StepList, 0x81E9);
    c.db = 0xB9;
    c.a = 23;
  });
  EXPECT_EQ(writes_to(run_both(h, 0xB99076), 0x2118), (std::vector<uint8_t>{23, 4, 6, 20}));
}

TEST_F(CommonGraphicsTest, DeadlinesResumeExactly) {
  level(0x0400, 0x0052, 0x81E9);
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kCommon, 100, 3000), kCommon);
}

}  // namespace
