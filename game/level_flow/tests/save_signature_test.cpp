// The save-RAM signature: the write and the reset test on a synthetic
// pattern table, as bodies against the interpreter (whole and cut by frame
// deadlines; the save RAM compared after each run as well), and the file
// number and save-RAM bytes against the stated rules; and the boot clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "game/level_flow/tests/progress_fixture.h"

namespace progress_fixture {
namespace {

constexpr uint32_t kWrite = 0xB891AF, kTest = 0xB891FA, kBootClear = 0xB88133;
constexpr uint32_t kPatterns = 0xB891DA;
constexpr uint16_t kFileIndex = wram::Game_SignatureOffset;

using Signature = std::array<uint8_t, 8>;
const Signature kPattern[3] = {{{'Q', 'E', 'L', '1', 'S', 'A', 'V', '0'}},
                               {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
                               {{'Q', 'E', 'L', '1', 'S', 'A', 'V', '2'}}};

Signature sram_signature() {
  Signature s{};
  std::memcpy(s.data(), g_sram, 8);
  return s;
}

class SaveSignatureTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::level_flow_save_signature}, kSignatureRoutines);
    for (int k = 0; k < 3; ++k)
      h.rom().put(kPatterns + 8u * k, std::vector<uint8_t>(kPattern[k].begin(), kPattern[k].end()));
    h.set_caller_bank(0x80);
  }
  // Both ways and cut; the save RAM must agree too. Returns the body's
  // outcome and its save-RAM signature.
  std::pair<MachineOutcome, Signature> run(uint32_t entry, const Signature& before, uint16_t index) {
    h.on_start([before, index](CpuState&) {
      std::memcpy(g_sram, before.data(), 8);
      set16(kFileIndex, index);
    });
    qel_test::RunOptions jsl;
    jsl.call_kind = kCallKindJsl;
    jsl.way = qel_test::RunWay::Interpreted;
    const MachineOutcome interpreted = h.run(entry, jsl);
    const Signature interpreted_sram = sram_signature();
    jsl.way = qel_test::RunWay::Body;
    const MachineOutcome body = h.run(entry, jsl);
    const Signature body_sram = sram_signature();
    EXPECT_TRUE(interpreted.finished && body.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, body), "");
    EXPECT_LT(body.interpreted_instructions, interpreted.interpreted_instructions);
    EXPECT_EQ(body_sram, interpreted_sram);
    qel_test::expect_same_when_entry_varied(h, entry, body, jsl);
    // In work RAM only `SaveFile_Index` may change (the test's; the write
    // changes save RAM alone).
    jsl.patterned = true;
    qel_test::expect_declared_changes(h, h.run(entry, jsl), {.results = {qel_test::wram_cells(kFileIndex)}});
    jsl.patterned = false;
    const uint64_t span = body.master_clock - h.entry_clock(entry, kCallKindJsl);
    for (uint64_t offset : spread(span, 6)) {
      jsl.deadline = h.entry_clock(entry, kCallKindJsl) + offset;
      const MachineOutcome cut = h.run(entry, jsl);
      EXPECT_EQ(qel_test::outcome_diff(interpreted, cut), "") << "cut at +" << offset;
      EXPECT_EQ(sram_signature(), interpreted_sram) << "cut at +" << offset;
    }
    return {body, body_sram};
  }
};

TEST_F(SaveSignatureTest, SignatureIsWrittenAndTestedAtResetNatively) {
  for (uint16_t index : {0, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "file number " << index);
    const auto [written, sram] = run(kWrite, Signature{}, index);
    EXPECT_EQ(sram, kPattern[index / 2]);
    EXPECT_EQ(written.x, 4 * index);
    EXPECT_EQ(written.a, kPattern[index / 2][6] | kPattern[index / 2][7] << 8);
    EXPECT_EQ(written.db, 0x80);
    // the next reset finds it again
    const auto [tested, kept] = run(kTest, sram, 0x00EE);
    EXPECT_EQ(word(tested, kFileIndex), index);
    EXPECT_EQ(tested.a, index);
    EXPECT_EQ(tested.x, 4 * index);
    EXPECT_EQ(kept, sram);
  }
}

TEST_F(SaveSignatureTest, ResetTestWithoutAMatchChoosesTheFirstFile) {
  Signature mixed = kPattern[1];
  std::copy(kPattern[0].begin() + 4, kPattern[0].end(), mixed.begin() + 4);  // words of two entries
  Signature late = kPattern[1];
  late[7] ^= 0x01;
  for (const Signature& s : {Signature{}, late, mixed}) {
    const auto [o, kept] = run(kTest, s, 0x0004);
    EXPECT_EQ(word(o, kFileIndex), 0);
    EXPECT_EQ(o.a, 24);
    EXPECT_EQ(o.x, 24);
    EXPECT_EQ(kept, s);
  }
}

TEST_F(SaveSignatureTest, WriteWithAnOddFileNumberCopiesFromInsideAnEntry) {
  const auto [o, sram] = run(kWrite, Signature{}, 1);
  Signature expected{};
  std::copy(kPattern[0].begin() + 4, kPattern[0].end(), expected.begin());
  std::copy(kPattern[1].begin(), kPattern[1].begin() + 4, expected.begin() + 4);
  EXPECT_EQ(sram, expected);
  EXPECT_EQ(o.x, 4);
}

TEST_F(SaveSignatureTest, BootClearZeroesItsWordsAndTheModeSevenRegisters) {
  h.on_start([](CpuState& c) {
    c.a = 0x1357, c.x = 0x2468, c.y = 0x0ACE;
    for (uint32_t a = 0x1DF5; a < 0x1E01; ++a) set8(a, 0xA5);
    for (uint32_t a = 0xE1; a < 0xF0; ++a) set8(a, 0xA5);
    for (uint32_t a = 0x4C; a < 0x53; ++a) set8(a, 0xA5);
  });
  qel_test::RunOptions jsl;
  jsl.call_kind = kCallKindJsl;
  const MachineOutcome o = qel_test::run_both(h, kBootClear, jsl);
  for (uint32_t a = 0x1DF5; a < 0x1E01; ++a) EXPECT_EQ(o.wram[a], 0) << std::hex << a;
  for (uint32_t a = 0xE1; a < 0xEF; ++a) EXPECT_EQ(o.wram[a], 0) << std::hex << a;
  EXPECT_EQ(o.wram[0xEF], 0xA5);
  for (uint32_t a = 0x4C; a < 0x52; ++a) EXPECT_EQ(o.wram[a], 0) << std::hex << a;
  EXPECT_EQ(o.wram[0x52], 0xA5);
  EXPECT_EQ(o.a, 0x1357);
  EXPECT_EQ(o.x, 0x2468);
  EXPECT_EQ(o.y, 0x0ACE);
  // the 16-bit stores: $211B-$211F once each, $2120 twice, $2121 once
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const qel_test::RegisterWrite& w : o.bbus_writes)
    if (w.address >= 0x211B && w.address <= 0x2121) writes.push_back({w.address, w.value});
  const std::vector<std::pair<uint16_t, uint8_t>> expected = {{0x211B, 0}, {0x211C, 0}, {0x211D, 0}, {0x211E, 0},
                                                              {0x211F, 0}, {0x2120, 0}, {0x2120, 0}, {0x2121, 0}};
  EXPECT_EQ(writes, expected);
  qel_test::expect_declared_changes(
      h, kBootClear,
      {.results = {qel_test::wram_cells(0x1DF5, 12), qel_test::dp_cells(0xE1, 14), qel_test::dp_cells(0x4C, 6)},
       .io = {0x211B, 0x211C, 0x211D, 0x211E, 0x211F, 0x2120, 0x2121}},
      jsl);
  const uint64_t span = o.master_clock - h.entry_clock(kBootClear, kCallKindJsl);
  EXPECT_EQ(qel_test::expect_same_when_cut(h, kBootClear, spread(span, 4), jsl).size(), spread(span, 4).size());
}

}  // namespace
}  // namespace progress_fixture
