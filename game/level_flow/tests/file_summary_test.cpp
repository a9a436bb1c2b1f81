// The save-file summaries: the picture and numbers lines of a file drawn
// into a prefilled BG1 tilemap (whole tilemap against the layout computed
// here from the save records), the stated time and count cases, play mode 2
// with its second block and the second mode's recolouring, an empty file,
// the routines that only interpreted code reaches, and frame deadlines.
//
// Each routine is entered by the test's near call from $80:FF00 (whose
// bytes lie over the second glyph copy, which then runs only as its body).
#include <functional>

#include "game/level_flow/tests/menu_fixture.h"
#include "game/level_flow/tests/save_fixture.h"
#include "testsupport/real_callees.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace menu_fixture;

constexpr uint32_t kCallSummary = 0x80FCBD, kCallPair = 0x80FE83, kCallWords = 0x80FF1F, kCallGlyph = 0x80FF4D;

class FileSummaryTest : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    place_menu(h_);
    place_pictures(h_);
  }
  RunOptions options() const { return {}; }

  // A summary of file n from the row above its file row, with the blocks
  // given (index = block number).
  MachineOutcome summary(int n, const std::map<int, Block>& blocks, uint16_t events = 0, uint16_t selector = 0,
                         const std::function<void()>& more = {}) {
    h_.on_start([=](CpuState& c) {
      prefill_tilemap(c);
      if (more) more();
      for (const auto& [b, r] : blocks) put_block(b, r);
      qel_test::set_wram16(0x7E0000 + kEvents, events);
      qel_test::set_wram16(0x7E0044, selector);
      qel_test::set_wram16(0x7E0000 + kErase, static_cast<uint16_t>(0x74C1 + 0xA0 * n));
      c.a = static_cast<uint16_t>(n);
    });
    return qel_test::run_both(h_, kCallSummary, options());
  }

  DiffHarness h_;
};

std::vector<uint16_t> expected_tilemap(int n, const std::map<int, Block>& blocks, bool second_mode, uint16_t selector) {
  std::vector<uint16_t> map(0x400);
  for (uint16_t w = 0; w < 0x400; ++w) map[w] = prefill(static_cast<uint16_t>(0x7400 + w));
  apply_summary(map, n, blocks, second_mode, selector);
  return map;
}

struct SummaryCase {
  const char* what;
  int file;
  Block block;
};

TEST_F(FileSummaryTest, SaveFileRowsWithPicturesTimesAndCountsDrawnNatively) {
  const SummaryCase cases[] = {
      {"T 0, P 5: hundreds untouched, sign 12", 0, {true, 0, 0, 5}},
      {"T 75, P 100", 1, {true, 1, 75, 100}},
      {"T 3725, P 101: sign 11", 2, {true, 0, 3725, 101}},
      {"T 5999, P 150", 0, {true, 1, 5999, 150}},
      {"P 199", 1, {true, 0, 59, 199}},
      {"picture number 4: a further table entry", 2, {true, 4, 600, 42}},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<int, Block> blocks = {{2 * c.file, c.block}};
    const MachineOutcome o = summary(c.file, blocks);
    expect_tilemap(o, expected_tilemap(c.file, blocks, false, 0));
    // After the prefill's $80: 0 for the drawing, $80 again at the end.
    EXPECT_EQ(qel_test::writes_to(o, 0x2115), (std::vector<uint8_t>{0x80, 0x00, 0x80}));
    // The line ends 18 words on, two rows below the row above the file.
    EXPECT_EQ(wram_word(o, kErase), 0x74C1 + 0xA0 * c.file + 0x4B + 18);
    EXPECT_EQ(arguments_of(o, kBlock), std::vector<uint16_t>{uint16_t(2 * c.file)});
    // From the pattern: the drawing position, the stated scratch ($0E89,
    // DP $4C-$51, DP $6E), the block stand-in's fields of the load buffer;
    // the VRAM port and step, and the divider.
    h_.on_start([=](CpuState& cpu) {
      for (const auto& [b, r] : blocks) put_block(b, r);
      qel_test::set_wram16(0x7E0000 + kEvents, 0);
      qel_test::set_wram16(0x7E0044, 0);
      qel_test::set_wram16(0x7E0000 + kErase, static_cast<uint16_t>(0x74C1 + 0xA0 * c.file));
      cpu.a = static_cast<uint16_t>(c.file);
    });
    qel_test::expect_declared_changes(
        h_, kCallSummary,
        {.results = {qel_test::dp_cells(kErase), qel_test::wram_cells(0x7F2091, 8)},
         .scratch = {qel_test::wram_cells(0x0E89), qel_test::dp_cells(0x4C, 6), qel_test::dp_cells(kRefresh)},
         .io = {0x2115, 0x2116, 0x2117, 0x2118, 0x4204, 0x4205, 0x4206}});
  }
}

TEST_F(FileSummaryTest, PlayModeTwoFileGetsTwoLinesAndItsFirstBlockBack) {
  const int n = 1;
  const std::map<int, Block> blocks = {{2, {true, 2, 125, 37}}, {3, {true, 9, 4000, 120}}};
  for (const bool second_mode : {false, true}) {
    for (const uint16_t selector : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "second mode " << second_mode << ", selector " << selector);
      const MachineOutcome o = summary(n, blocks, second_mode ? 0x0020 : 0x0000, selector);
      expect_tilemap(o, expected_tilemap(n, blocks, second_mode, selector));
      EXPECT_EQ(arguments_of(o, kBlock), (std::vector<uint16_t>{2, 3, 2}));
      // The load buffer holds the first block again.
      EXPECT_EQ(o.wram[0x7F2091 - 0x7E0000], 2);
      EXPECT_EQ(wram_word(o, 0x7F2094), 125);
      EXPECT_EQ(wram_word(o, 0x7F2097), 37);
    }
  }
}

TEST_F(FileSummaryTest, EmptyFileLeavesItsRowAndTheIncrementMode) {
  for (const bool second_mode : {false, true}) {
    const std::map<int, Block> blocks = {{4, {false, 2, 300, 7}}};
    const MachineOutcome o = summary(2, blocks, second_mode ? 0x0020 : 0x0000);
    expect_tilemap(o, expected_tilemap(2, blocks, second_mode, 0));
    EXPECT_EQ(qel_test::writes_to(o, 0x2115), std::vector<uint8_t>{0x80});  // the prefill's only
    EXPECT_EQ(wram_word(o, kErase), 0x74C1 + 0xA0 * 2);
  }
}

// The two-digit routine, the two-word routine and the third glyph copy,
// which only interpreted code calls.
TEST_F(FileSummaryTest, InterpretedCodesHelpersDrawAsStated) {
  struct PairCase {
    uint16_t value, count;
  };
  for (const PairCase c : {PairCase{7, 5}, PairCase{42, 100}, PairCase{99, 150}}) {
    SCOPED_TRACE(c.value);
    h_.on_start([=](CpuState& st) {
      prefill_tilemap(st);
      cpu_write8(&st, 0, 0x2115, 0x00);
      qel_test::set_wram16(0x7F2097, c.count);
      qel_test::set_wram16(0x7E0000 + kErase, 0x7505);
      st.a = c.value;
    });
    const MachineOutcome o = qel_test::run_both(h_, kCallPair, options());
    std::vector<uint16_t> expected(0x400);
    for (uint16_t w = 0; w < 0x400; ++w) expected[w] = prefill(uint16_t(0x7400 + w));
    const Tiles t = two_digit_line(c.value, c.count);
    for (const auto& [column, tile] : final_tiles(t.upper)) {
      expected[0x105 + column] = uint16_t((expected[0x105 + column] & 0xFF00) | tile);
    }
    for (const auto& [column, tile] : final_tiles(t.lower)) {
      expected[0x125 + column] = uint16_t((expected[0x125 + column] & 0xFF00) | tile);
    }
    expect_tilemap(o, expected);
    EXPECT_EQ(wram_word(o, kErase), 0x7505 + 13);
  }

  // Two words w, w + 1 where the caller's address and increment send them.
  h_.on_start([](CpuState& st) {
    cpu_write8(&st, 0, 0x2115, 0x80);
    cpu_write8(&st, 0, 0x2116, 0x40);
    cpu_write8(&st, 0, 0x2117, 0x76);
    qel_test::set_wram16(0x7E0000 + kErase, 0x1234);
    st.a = 0x2C7F;
  });
  MachineOutcome o = qel_test::run_both(h_, kCallWords, options());
  EXPECT_EQ(vram_word(o, 0x7640), 0x2C7F);
  EXPECT_EQ(vram_word(o, 0x7641), 0x2C80);
  EXPECT_EQ(wram_word(o, kErase), 0x1236);

  // A glyph number above 12 gives its tile numbers modulo 256.
  h_.on_start([](CpuState& st) {
    prefill_tilemap(st);
    cpu_write8(&st, 0, 0x2115, 0x00);
    qel_test::set_wram16(0x7E0000 + kErase, 0x7600);
    st.y = 61;
  });
  o = qel_test::run_both(h_, kCallGlyph, options());
  const uint8_t base = uint8_t(0x50 + 4 * 61);
  EXPECT_EQ(vram_word(o, 0x7600), (prefill(0x7600) & 0xFF00) | base);
  EXPECT_EQ(vram_word(o, 0x7601), (prefill(0x7601) & 0xFF00) | uint8_t(base + 1));
  EXPECT_EQ(vram_word(o, 0x7620), (prefill(0x7620) & 0xFF00) | uint8_t(base + 2));
  EXPECT_EQ(vram_word(o, 0x7621), (prefill(0x7621) & 0xFF00) | uint8_t(base + 3));
  EXPECT_EQ(wram_word(o, kErase), 0x7602);
}

TEST_F(FileSummaryTest, FrameDeadlinesCutTheSummaryAtItsRoutinesEntries) {
  const std::map<int, Block> blocks = {{0, {true, 2, 3725, 101}}, {1, {true, 0, 75, 5}}};
  h_.on_start([=](CpuState& c) {
    prefill_tilemap(c);
    for (const auto& [b, r] : blocks) put_block(b, r);
    qel_test::set_wram16(0x7E0000 + kEvents, 0x0020);
    qel_test::set_wram16(0x7E0000 + kErase, 0x74C1);
    c.a = 0;
  });
  std::vector<uint64_t> offsets = qel_test::offsets_every(1500, 40000);
  const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h_, kCallSummary, offsets, options());
  bool glyph = false, line = false;
  for (uint32_t y : yields) {
    glyph = glyph || y == 0x80FE49;
    line = line || y == 0x80FDA1;
  }
  EXPECT_TRUE(glyph);
  EXPECT_TRUE(line);
}

// The summary with the real save-file test and block copy ($B8:946F,
// $B8:9470) in place of the stand-in, on sealed blocks in save RAM: a block
// counts when its two check words (XOR and sum of its words from offset 4)
// match, a file of play mode 2 only when both of its blocks do, and a
// counted block is copied whole into the load buffer, where the summary
// reads play mode (+8), time (+11) and count (+14). A block with a broken
// check word, or the partner's, makes the file empty; the second mode's
// two lines read the second block, then the first again.
TEST_F(FileSummaryTest, SummariesThroughTheRealFileTestOnSealedBlocks) {
  static const qel_test::RoutineRow kSaveRows[] = {
#include "game/level_flow/level_flow_save_blocks.routine_rows.inc"
#include "game/level_flow/level_flow_save_files.routine_rows.inc"
#include "game/level_load/level_load_save_records.routine_rows.inc"
  };
  // The load ($B8:94B5) and the erase ($B8:9651) stay the menu's stand-ins.
  for (const qel_test::ListingImage* l : {&qel_listing::level_flow_save_blocks, &qel_listing::level_flow_save_files,
                                          &qel_listing::level_load_save_records}) {
    h_.place(*l);
  }
  qel_test::add_routines_except(h_, kSaveRows, {0xB894B5, 0xB89651});
  qel_test::place_stubs(h_, {stub(0xB894B5, false), stub(0xB89651, false)});
  save_fixture::place_block_table(h_);
  struct Case {
    const char* what;
    int file;
    std::map<int, Block> blocks;  // what the summary shows, by block
    int broken = -1;              // a block whose check word is spoilt
  };
  const Case cases[] = {
      {"T 3725, P 101", 2, {{4, {true, 0, 3725, 101}}}},
      {"T 5999, P 150, picture 1", 0, {{0, {true, 1, 5999, 150}}}},
      {"a broken check word: empty", 1, {{2, {false, 1, 75, 100}}}, 2},
      {"play mode 2: two lines", 1, {{2, {true, 2, 125, 37}}, {3, {true, 9, 4000, 120}}}},
      {"play mode 2 with a broken second block: empty", 1, {{2, {false, 2, 125, 37}}, {3, {false, 9, 4000, 120}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<save_fixture::Block> sram;
    for (const auto& [b, r] : c.blocks) {
      save_fixture::SavedGame g;
      g.play_mode = r.mode;
      g.dp48 = r.time;
      g.count = static_cast<uint8_t>(r.count);
      g.flags[7] = 0x5A;
      save_fixture::Block block = save_fixture::block_of(g);
      if (b == c.broken) block[2] ^= 0x01;
      sram.push_back(block);
    }
    const auto more = [&c, sram] {
      size_t i = 0;
      for (const auto& [b, r] : c.blocks) save_fixture::put_sram_block(static_cast<uint32_t>(b), sram[i++]);
    };
    for (const bool second_mode : {false, true}) {
      SCOPED_TRACE(second_mode);
      const MachineOutcome o = summary(c.file, {}, second_mode ? 0x0020 : 0x0000, 1, more);
      expect_tilemap(o, expected_tilemap(c.file, c.blocks, second_mode, 1));
      EXPECT_TRUE(arguments_of(o, kBlock).empty()) << "no stand-in reached";
      if (c.broken >= 0) {
        EXPECT_EQ(qel_test::writes_to(o, 0x2115), std::vector<uint8_t>{0x80});
        continue;
      }
      // The load buffer holds the file's first block, byte for byte.
      const save_fixture::Block& first = sram.front();
      for (size_t k = 0; k < save_fixture::kBlockSize; ++k) {
        ASSERT_EQ(o.wram[0x7F2089 - 0x7E0000 + k], first[k]) << k;
      }
    }
  }
}

}  // namespace
