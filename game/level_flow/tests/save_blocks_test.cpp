// Save-file blocks: the image of the live game built in the decompression
// buffer, sealed with its check words and written into a block of the
// cartridge save RAM; the pointer to a block from the block table. Bodies
// against the interpreter (save RAM included), whole and cut by frame
// deadlines, and the block contents against the layout computed here.
#include "game/level_flow/tests/save_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace save_fixture;

struct LiveGame {
  uint16_t dp42 = 0, dp46 = 0, dp48 = 0, dp3e = 0, w0579 = 0;
  std::array<uint8_t, 256> flags{};
};

void put_live(const LiveGame& g) {
  set_low16(wram::PlayMode, g.dp42);
  set_low16(0x0046, g.dp46);
  set_low16(0x0048, g.dp48);
  set_low16(wram::Level_Number, g.dp3e);
  set_low16(kState0579, g.w0579);
  for (uint32_t i = 0; i < 256; ++i) g_ram[kFlags + i] = g.flags[i];
}

SavedGame expected_save(const LiveGame& g) {
  SavedGame s;
  s.play_mode = static_cast<uint8_t>(g.dp42);
  s.dp46 = g.dp46;
  s.dp48 = g.dp48;
  s.level = static_cast<uint8_t>(g.dp3e);
  s.count = static_cast<uint8_t>(progress_count(g.flags));
  s.flags = g.flags;
  s.state0579 = static_cast<uint8_t>(g.w0579);
  return s;
}

// 300 counted progress bits (42 indices with bits 0-6, one with 6 of them),
// bit 7 set at counted indices and bits at indices that do not count.
std::array<uint8_t, 256> flags_counting_300() {
  std::array<uint8_t, 256> f{};
  for (uint32_t i = 1; i <= 42; ++i) f[i] = 0x7F;
  f[43] = 0x3F;
  f[44] = 0x80;
  f[0] = 0x7F;
  f[200] = 0x55;
  f[255] = 0xFF;
  return f;
}

class SaveBlocksTest : public SaveFixture {};

// The live game written into a block: the layout of the block, its check
// words, the bytes left 0, the low byte only of the progress count and of
// $0579 (whose high byte falls behind the image), and nothing else of save
// RAM touched.
TEST_F(SaveBlocksTest, BlocksWithCheckWordsAreBuiltAndWrittenIntoSaveRam) {
  LiveGame plain;
  plain.dp42 = 0x0000;
  plain.dp46 = 0x1357;
  plain.dp48 = 0xE10F;
  plain.dp3e = 0x0021;
  plain.w0579 = 0x1234;
  plain.flags[3] = 0x01;
  plain.flags[9] = 0x81;
  LiveGame wide = plain;
  wide.dp42 = 0x0302;  // only the low byte is kept
  wide.dp3e = 0x01EB;
  wide.w0579 = 0xFF80;
  wide.flags = flags_counting_300();
  LiveGame empty;
  struct Case {
    const char* name;
    uint16_t block;
    LiveGame game;
  };
  const std::vector<Case> cases = {{"play mode 0, block 0", 0, plain},
                                   {"progress count 300, block 3", 3, wide},
                                   {"nothing done, block 5", 5, empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      std::memset(g_sram, 0xA5, g_sram_size);
      put_live(c.game);
      set8(kImage + kBlockSize, 0x5A);  // the byte behind the image
      cpu.a = c.block;
    });
    const SaveOutcome r = run_both_sram(h, kSaveBlock);
    const Block expected = block_of(expected_save(c.game));
    EXPECT_EQ(sram_block(r.sram, c.block), expected);
    EXPECT_EQ(wram_block(r.o, kImage), expected);
    EXPECT_EQ(long_byte(r.o, kImage + kBlockSize), c.game.w0579 >> 8);
    for (size_t k = 0; k < r.sram.size(); ++k) {
      const bool in_block = k >= block_sram(c.block) && k < block_sram(c.block) + kBlockSize;
      if (!in_block) {
        ASSERT_EQ(r.sram[k], 0xA5) << "save RAM byte " << k;
      }
    }
    EXPECT_EQ(word(r.o, wram::Save_RecordPointer), static_cast<uint16_t>(0x6000 + block_sram(c.block)));
    EXPECT_EQ(r.o.wram[wram::Save_RecordPointer + 2], 0xB0);
    EXPECT_EQ(r.o.db, 0xB8);
    // From the pattern: the image and the byte behind it, the check words
    // and block pointer of DP $76-$7D, and the tally's DP $4C-$51.
    qel_test::expect_declared_changes(
        h, h.run(kSaveBlock, {.patterned = true}),
        {.results = {qel_test::wram_cells(kImage, kBlockSize + 1), qel_test::dp_cells(0x76, 8),
                     qel_test::dp_cells(0x4C, 6)}});
  }
  // The stated figures: a count of 300 is kept as 44.
  EXPECT_EQ(progress_count(flags_counting_300()), 300);
  EXPECT_EQ(block_of(expected_save(wide))[14], 44);
}

// A block the game wrote tests valid; changing any one byte of offsets
// 4-277 breaks it, and so does a zero marker word even with check words
// that fit; save RAM of zeros holds no valid block.
const qel_test::DeclaredChanges kBlockPointerChanges{
    .results = {qel_test::dp_cells(wram::Scratch4C), qel_test::wram_cells(wram::Save_RecordPointer, 4),
                qel_test::wram_cells(wram::Save_ComputedXor), qel_test::wram_cells(wram::Save_ComputedSum)}};

TEST_F(SaveBlocksTest, WrittenBlockTestsValidAndAnyChangedByteBreaksIt) {
  LiveGame g;
  g.dp46 = 0x0102;
  g.dp3e = 0x0033;
  g.w0579 = 0x0001;
  g.flags = flags_counting_300();
  h.on_start([&g](CpuState& cpu) {
    std::memset(g_sram, 0, g_sram_size);
    put_live(g);
    cpu.a = 4;
  });
  const std::vector<uint8_t> written = run_both_sram(h, kSaveBlock).sram;
  struct Case {
    std::string name;
    std::vector<uint8_t> sram;
    bool valid;
  };
  std::vector<Case> cases = {{"as written", written, true}, {"all zero", std::vector<uint8_t>(written.size()), false}};
  for (size_t k : {4u, 7u, 8u, 14u, 100u, 271u, 276u, 277u}) {
    Case c{"offset " + std::to_string(k) + " changed", written, false};
    c.sram[block_sram(4) + k] ^= 0x10;
    cases.push_back(c);
  }
  {
    Block b = sram_block(written, 4);
    put_block_word(b, 6, 0);
    b = sealed(b);
    Case c{"marker +6 zero, check words fitting", written, false};
    std::memcpy(c.sram.data() + block_sram(4), b.data(), kBlockSize);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      std::memcpy(g_sram, c.sram.data(), c.sram.size());
      cpu.a = 4;
      cpu.db = 0xB8;  // the block table is read through the callers' data bank
    });
    const MachineOutcome o = qel_test::run_both(h, kValidate);
    EXPECT_EQ(o.flag_c, c.valid ? 1 : 0);
    // What the block pointer leaves: "DP $4C = A", the pointer in "DP
    // $7A/$7C" and the check words "into DP $76 and DP $78".
    qel_test::expect_declared_changes(h, kValidate, kBlockPointerChanges);
  }
}

// Block n: DP $4C = n, X = 3n, the long pointer from record n of the table
// and the check words of what the block holds; the carry set.
TEST_F(SaveBlocksTest, BlockPointerFollowsTheTableRecord) {
  for (uint16_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    Block contents{};
    for (size_t k = 0; k < kBlockSize; ++k) contents[k] = static_cast<uint8_t>(k * 7 + n * 31 + 1);
    h.on_start([&contents, n](CpuState& cpu) {
      put_sram_block(n, contents);
      cpu.a = n;
      cpu.db = 0xB8;
    });
    const SaveOutcome r = run_both_sram(h, kBlockPointer);
    const auto [x, s] = check_words(contents);
    EXPECT_EQ(word(r.o, wram::Scratch4C), n);
    EXPECT_EQ(r.o.x, 3 * n);
    EXPECT_EQ(word(r.o, wram::Save_RecordPointer), static_cast<uint16_t>(0x6000 + block_sram(n)));
    EXPECT_EQ(r.o.wram[wram::Save_RecordPointer + 2], 0xB0);
    EXPECT_EQ(r.o.wram[wram::Save_RecordPointer + 3], 0x00);
    EXPECT_EQ(word(r.o, wram::Save_ComputedXor), x);
    EXPECT_EQ(word(r.o, wram::Save_ComputedSum), s);
    EXPECT_EQ(r.o.flag_c, 1);
    qel_test::expect_declared_changes(h, kBlockPointer, kBlockPointerChanges);
  }
}

// Cut anywhere, the block write ends as the whole run: the first cut
// yields at the entry, later ones at the entries of the progress tally and
// the check words called inside.
TEST_F(SaveBlocksTest, BlockWriteCutAtFrameDeadlinesEndsTheSame) {
  LiveGame g;
  g.dp42 = 2;
  g.dp48 = 0x7777;
  g.w0579 = 0x0101;
  g.flags = flags_counting_300();
  h.on_start([&g](CpuState& cpu) {
    put_live(g);
    cpu.a = 1;
  });
  const std::vector<uint32_t> yields = same_when_cut_sram(h, kSaveBlock, spread(240000, 7000));
  EXPECT_EQ(yields.front(), kSaveBlock);
  std::set<uint32_t> at(yields.begin(), yields.end());
  for (uint32_t entry : {0xB89905u, 0xB896ACu}) EXPECT_TRUE(at.count(entry)) << std::hex << entry;
}

}  // namespace
