// The graphics decompressor: packed blocks of every command kind unpacked
// through the body and through the interpreter alike, into the bytes that a
// decoder written from the format's rules gives; the worked example to the
// byte; output that reaches and passes the end of the 64 KiB the offsets
// address stays inside it.
#include <string>

#include "game/level_load/tests/level_load_fixture.h"
#include "game/level_load/tests/packed_block.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;
using packed_block::Block;
using packed_block::Unpacked;

constexpr uint32_t kEntry = 0xB896FC;
constexpr uint32_t kBuffer = wram::GFX_DecompressBuffer;  // $7E:79FC
constexpr uint32_t kBufferStart = kBuffer - 0x7E0000;     // its offset in the 128 KiB

// The buffer before every decode, so that a copy of bytes not yet written
// reads something known.
uint8_t before(uint32_t offset) { return static_cast<uint8_t>(offset * 5 + 0x21); }
// Work RAM outside the buffer before every decode.
constexpr uint8_t kOutside = 0xE7;

std::vector<uint8_t> buffer_before() {
  std::vector<uint8_t> b(0x10000);
  for (uint32_t i = 0; i < b.size(); ++i) b[i] = before(i);
  return b;
}

std::vector<uint8_t> filler(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 11);
  return v;
}

class DecompressTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override { place_one(h, qel_listing::level_load_decompress, 0xB9); }

  void start(uint32_t block, uint16_t a_high = 0x1200) {
    h.on_start([block, a_high](CpuState& c) {
      for (uint32_t i = 0x2000; i < 0x20000; ++i) g_ram[i] = kOutside;
      for (uint32_t i = 0; i < 0x10000; ++i) g_ram[kBufferStart + i] = before(i);
      g_ram[wram::Decomp_CopyCount] = 0x5A;
      c.a = static_cast<uint16_t>(a_high | (block >> 16 & 0xFF));  // the high byte is not read
      c.y = static_cast<uint16_t>(block);
      c.x = 0x4444;
      c.db = 0x80;
    });
  }

  Unpacked reference(uint32_t block) {
    return packed_block::unpack([this](uint32_t a) { return h.rom().get8(a); }, block, buffer_before(), 0x5A);
  }

  // Runs the block both ways and checks the body's machine against the
  // reference decode: the buffer, the cursors, the scratch cells, and work
  // RAM outside the buffer untouched (below the stack's bytes).
  MachineOutcome decode(uint32_t block) {
    start(block);
    const MachineOutcome o = run_both(h, kEntry, {.call_kind = kCallKindJsl});
    const Unpacked u = reference(block);
    for (uint32_t i = 0; i < 0x10000; ++i) {
      if (o.wram[kBufferStart + i] != u.buffer[i]) {
        ADD_FAILURE() << "output offset " << std::hex << i << ": " << int(o.wram[kBufferStart + i]) << " vs "
                      << int(u.buffer[i]);
        break;
      }
    }
    for (uint32_t i = 0x2000; i < 0x20000; ++i) {
      if (i >= kBufferStart && i < kBufferStart + 0x10000) continue;
      if (o.wram[i] != kOutside) {
        ADD_FAILURE() << "work RAM outside the buffer changed at " << std::hex << i;
        break;
      }
    }
    EXPECT_EQ(o.x, u.x);
    EXPECT_EQ(o.y, u.y);
    EXPECT_EQ(o.a & 0xFF, 0);  // the end byte
    EXPECT_EQ(word(o, wram::Decomp_FillCount), u.fill_count);
    EXPECT_EQ(o.wram[wram::Decomp_CopyCount], u.copy_count);
    EXPECT_EQ(word(o, wram::Decomp_Block), static_cast<uint16_t>(block));
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    EXPECT_EQ(o.s, 0x01FF);
    return o;
  }

  void put(uint32_t at, const Block& b, bool end = true) { h.rom().put(at, b.bytes(end)); }
};

// The block of the worked example decodes exactly as the format's own table
// shows, byte for byte.
TEST_F(DecompressTest, WorkedExample) {
  Block b;
  b.dictionary[1] = 0xABCD;
  for (int n = 0; n < 64; ++n) {
    if (n != 1) b.dictionary[n] = static_cast<uint16_t>(0x1111 * (n & 7));
  }
  b.stream = {0x03, 0x11, 0x22, 0x33, 0x44, 0xAA, 0x82, 0x01, 0x00, 0xC1, 0x84, 0x09, 0x00};
  put(0xC50000, b);
  const MachineOutcome o = decode(0xC50000);
  const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0xAA, 0xAA, 0xAA, 0xAA, 0x22,
                                         0x33, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB};
  EXPECT_EQ(std::vector<uint8_t>(o.wram.begin() + kBufferStart, o.wram.begin() + kBufferStart + 15), expected);
  EXPECT_EQ(o.wram[kBufferStart + 15], before(15));
  EXPECT_EQ(o.x, 0x000F);
  EXPECT_EQ(o.y, 0x000D);
  EXPECT_EQ(word(o, wram::Decomp_FillCount), 0x0004);
  EXPECT_EQ(o.wram[wram::Decomp_CopyCount], 0x04);
  // From the pattern (the example copies only bytes it wrote): the 15 bytes
  // of output and DP $F7-$FB, nothing else.
  h.on_start([](CpuState& c) {
    c.a = 0x12C5;
    c.y = 0x0000;
    c.db = 0x80;
  });
  qel_test::expect_declared_changes(h, kEntry,
                                    {.results = {qel_test::wram_cells(kBuffer, 15), qel_test::dp_cells(0xF7, 5)}},
                                    {.call_kind = kCallKindJsl});
}

// Every command kind at its limits, each block on its own.
TEST_F(DecompressTest, EveryCommandKind) {
  struct Case {
    const char* what;
    Block block;
  };
  Block dictionary_words;
  for (int n = 0; n < 64; ++n) dictionary_words.dictionary[n] = static_cast<uint16_t>(0x0100 * n + 0x80 + n);
  std::vector<Case> cases;
  cases.push_back({"end at once", Block{}});
  cases.push_back({"literal of 1 and of 63", Block{}.literal({0x5C}).literal(filler(63, 3))});
  cases.push_back({"fill of 1 and of 63", Block{}.fill(1, 0x77).fill(63, 0x88)});
  cases.push_back({"copy from the buffer start", Block{}.literal(filler(40, 9)).copy(40, 0x0000)});
  cases.push_back({"copy at distance 1 repeats the last byte", Block{}.literal({0x31, 0x32}).copy(63, 0x0001)});
  cases.push_back({"overlapping copy at distance 2", Block{}.literal({0x41, 0x42}).copy(6, 0x0000)});
  cases.push_back({"copy of 256 (n = 0)", Block{}.literal(filler(63, 1)).copy(0, 0x0000)});
  cases.push_back({"copy of bytes not yet written", Block{}.copy(20, 0x5000)});
  cases.push_back({"copy from bank $7F's part of the buffer", Block{}.copy(8, 0x8600)});
  Block words = dictionary_words;
  words.word(0).word(63).word(1).word(62);
  cases.push_back({"dictionary words 0 and 63", words});
  Block mixed = dictionary_words;
  mixed.literal(filler(5, 0x90)).fill(3, 0x12).word(7).copy(9, 0x0002).fill(63, 0xF0).literal({1, 2, 3});
  cases.push_back({"mixed", mixed});
  // Offset $8603 is the last byte of bank $7E: a dictionary word there has
  // its high byte at $7F:0000.
  Block across = dictionary_words;
  for (int i = 0; i < 544; ++i) across.fill(63, static_cast<uint8_t>(i));
  across.fill(35, 0x44).word(17).literal({0x71});
  cases.push_back({"dictionary word across the bank-$7E end", across});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(0xC50000, c.block);
    decode(0xC50000);
  }
}

// A stream that runs over the end of a ROM bank goes on in the next bank,
// while the dictionary words are read within the block's own bank.
TEST_F(DecompressTest, StreamRunsIntoTheNextBankDictionaryStaysInItsOwn) {
  Block b;
  b.literal(filler(60, 0x10)).word(40).word(63).fill(10, 0x3C);
  const uint32_t at = 0xC5FFC0;  // the stream starts at $C6:0040
  put(at, b);
  // Word 40 lies at $C5:(FFC0 + 80) = $C5:0010, not at $C6:0010.
  h.rom().put16(0xC50010, 0xBEEF);
  h.rom().put16(0xC60010, 0xDEAD);
  h.rom().put16(0xC5003E, 0x1357);  // word 63
  const MachineOutcome o = decode(at);
  EXPECT_EQ(o.wram[kBufferStart + 60], 0xEF);
  EXPECT_EQ(o.wram[kBufferStart + 61], 0xBE);
  EXPECT_EQ(o.wram[kBufferStart + 62], 0x57);
  EXPECT_EQ(o.y, static_cast<uint16_t>(at + b.stream.size()));
}

// A copy command whose offset word straddles the bank end: its low byte is
// the last of bank $C5, its high byte the first of bank $C6.
TEST_F(DecompressTest, CopyOffsetAcrossTheBankEnd) {
  Block b;
  b.literal(filler(63, 0x20)).literal(filler(61, 0x60)).copy(9, 0x0105);  // the copy at $C5:FFFE
  const uint32_t at = 0xC5FF00;
  put(at, b);
  ASSERT_EQ(h.rom().get8(0xC5FFFE), 0x89);
  ASSERT_EQ(h.rom().get8(0xC5FFFF), 0x05);
  ASSERT_EQ(h.rom().get8(0xC60000), 0x01);
  const MachineOutcome o = decode(at);
  EXPECT_EQ(o.wram[kBufferStart + 124], before(0x105));
}

// Output that fills the 64 KiB exactly ends with X back at 0; output past
// it wraps to offset 0 and writes over the start. Nothing outside $7E:79FC-
// $7F:79FB changes either way, in the body as in the interpreter.
TEST_F(DecompressTest, OutputReachingAndPassingTheBufferEndStaysInIt) {
  Block exact;
  for (int i = 0; i < 1040; ++i) exact.fill(63, static_cast<uint8_t>(i));
  exact.fill(15, 0xAB).literal({0xCD});  // 65,520 + 16 = 65,536 bytes
  put(0xC50000, exact);
  MachineOutcome o = decode(0xC50000);
  EXPECT_EQ(o.x, 0x0000);
  EXPECT_EQ(o.wram[kBufferStart + 0xFFFF], 0xCD);
  EXPECT_EQ(o.wram[0x179FB], 0xCD);  // $7F:79FB, the last byte the offsets reach

  Block past = exact;
  past.literal({0x01, 0x02, 0x03});
  put(0xC50000, past);
  o = decode(0xC50000);
  EXPECT_EQ(o.x, 0x0003);
  EXPECT_EQ(o.wram[kBufferStart + 0], 0x01);
  EXPECT_EQ(o.wram[kBufferStart + 3], 0x00);  // the first fill's byte stays after the wrapped bytes
}

// A fill with n = 0 (the byte $40, outside the format) counts 65,536 in 16
// bits: the whole 64 KiB gets the byte and X comes back where it was. The
// decoder keeps the guest's counting; every write stays inside the buffer.
TEST_F(DecompressTest, FillOfZeroWritesTheWholeBuffer) {
  Block b;
  b.literal({0x99, 0x98}).fill(0, 0x5D).literal({0x11});
  put(0xC50000, b);
  const MachineOutcome o = decode(0xC50000);
  EXPECT_EQ(o.x, 0x0003);
  EXPECT_EQ(o.wram[kBufferStart + 0], 0x5D);
  EXPECT_EQ(o.wram[kBufferStart + 2], 0x11);
  EXPECT_EQ(o.wram[kBufferStart + 0x8000], 0x5D);
}

// The decoder itself, entered by JSR from bank $B8, as the long entry runs it.
TEST_F(DecompressTest, DecoderByItsNearEntry) {
  Block b;
  b.literal({4, 5, 6}).fill(9, 0x70).copy(5, 0x0001);
  put(0xC50000, b);
  start(0xC50000);
  h.set_caller_bank(0xB8);
  const MachineOutcome o = run_both(h, 0xB89700);
  const Unpacked u = reference(0xC50000);
  EXPECT_EQ(std::vector<uint8_t>(o.wram.begin() + kBufferStart, o.wram.begin() + kBufferStart + u.x),
            std::vector<uint8_t>(u.buffer.begin(), u.buffer.begin() + u.x));
  EXPECT_EQ(o.x, u.x);
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(expect_same_when_cut(h, 0xB89700, {0, 800}).front(), 0xB89700u);
}

// A block at any address of any bank; the accumulator's high byte is not read.
TEST_F(DecompressTest, BlockBankComesFromTheAccumulatorsLowByte) {
  Block b;
  b.dictionary[5] = 0x6655;
  b.literal({7, 8, 9}).word(5);
  put(0xE73BDE, b);
  h.rom().put(0xC53BDE, std::vector<uint8_t>(0x100, 0x00));  // another bank with the same address: empty
  for (const uint16_t high : {0x0000, 0xC500}) {
    SCOPED_TRACE(high);
    start(0xE73BDE, high);
    const MachineOutcome o = run_both(h, kEntry, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.x, 5);
    EXPECT_EQ(o.wram[kBufferStart + 3], 0x55);
    EXPECT_EQ(o.wram[kBufferStart + 4], 0x66);
  }
}

// Only the two entries and the long entry's return are known addresses: a
// deadline before the decoder yields at its entry, one inside it lets the
// decoder finish and yields at the long entry's RTL.
TEST_F(DecompressTest, DeadlinesYieldAtTheKnownAddresses) {
  Block b;
  for (int i = 0; i < 40; ++i) b.fill(63, static_cast<uint8_t>(i)).literal(filler(10, static_cast<uint8_t>(i)));
  put(0xC50000, b);
  start(0xC50000);
  const std::vector<uint32_t> yields =
      expect_same_when_cut(h, kEntry, {0, 6 * 8, 60 * 8, 5000 * 8, 40000 * 8}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields, (std::vector<uint32_t>{0xB896FC, 0xB89700, 0xB896FF, 0xB896FF, 0xB896FF}));
}

}  // namespace
