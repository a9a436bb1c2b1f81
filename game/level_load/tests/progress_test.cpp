// The progress rebuild (the table reset, the links of finished levels from
// the link table, the finisher marks, the fixed last link) and the
// completion tally, interpreted and as bodies, against an independent count.
#include <array>
#include <bit>
#include <random>

#include "game/level_flow/level_flow_progress_flags.bodies.h"
#include "game/level_flow/level_flow_progress_flags.image.h"
#include "game/level_load/tests/helpers_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace helpers_test;

constexpr uint32_t kRebuild = 0xB897DE, kTally = 0xB89905;
constexpr uint32_t kMarks = 0x7EFAFC, kWeights = 0xBCC288, kLinkTable = 0xB89853;
constexpr uint32_t kProgress = 0x7E0583;

// The table reset takes nothing ("JSL CODE_B899E4 ... reset the bank-$7E
// progress tables"): it logs the data bank it runs under. The link of two
// levels logs X = a and Y = b, and the data bank.
qel_test::Stub reset_stub() {
  return qel_test::Stub{.at = 0xB899E4, .logs = {qel_test::kLogDataBank}, .spoils = qel_test::kSpoilAll};
}
qel_test::Stub link_stub() {
  return qel_test::Stub{.at = 0xBCB9C2,
                        .logs = {qel_test::kLogX, qel_test::kLogY, qel_test::kLogDataBank},
                        .spoils = qel_test::kSpoilAll};
}

class ProgressTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    // The table reset and the link of two levels; then A, X, Y, the carry
    // (and the link's scratch words DP $76/$78) spoiled as the real ones may
    // leave them.
    qel_test::Stub link = link_stub();
    link.scratch = {0x76, 0x78};
    qel_test::place_stubs(h, {reset_stub(), link});
  }
};

struct Call {
  uint16_t stub, x, y;
  uint8_t db;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls(const MachineOutcome& o) {
  std::vector<Call> out;
  for (const qel_test::Call& c : qel_test::read_calls(o.wram)) {
    if (c.words.size() == 1) {
      out.push_back(Call{c.tag, 0, 0, static_cast<uint8_t>(c.words[0])});
    } else if (c.words.size() == 3) {
      out.push_back(Call{c.tag, c.words[0], c.words[1], static_cast<uint8_t>(c.words[2])});
    } else {
      ADD_FAILURE() << "an entry of " << c.words.size() << " words";
    }
  }
  return out;
}

// Link entries (progress index, level y, level x): the finished ones are
// linked in table order, an entry with index 0 ends the table; the marks OR
// 2 (bit 7 set) or 1 into $7E:FAFC + X for X = 255 .. 1; the four words from
// $7E:FBFC are cleared; levels 1 and $EC are always linked last. DB is $B8
// for every call and the caller's again at the end.
TEST_F(ProgressTest, RebuildLinksMarksAndClears) {
  h.rom().put(kLinkTable, {0x05, 0x10, 0x20,    // finished: linked
                           0x06, 0x11, 0x21,    // $80: bit 0 clear, skipped
                           0x07, 0x12, 0x22,    // $81: linked
                           0xFF, 0x13, 0x23,    // index 255, $03: linked
                           0x00, 0x14, 0x24,    // the end
                           0x05, 0x30, 0x31});  // never read
  std::array<uint8_t, 256> progress{};
  std::array<uint8_t, 256> marks{};
  std::mt19937 gen(5);
  for (int i = 0; i < 256; ++i) {
    progress[i] = static_cast<uint8_t>(gen());
    marks[i] = static_cast<uint8_t>(gen()) & 0xFC;
  }
  progress[0] = 0x81;  // index 0 is never marked
  progress[5] = 0x01;
  progress[6] = 0x80;
  progress[7] = 0x81;
  progress[0xFF] = 0x03;
  marks[7] = 0x02;  // already 2: stays 2
  const Call last{0xB9C2, 0x0001, 0x00EC, 0xB8};
  struct Case {
    const char* name;
    bool none_finished;
    std::vector<Call> expected;
  };
  const std::vector<Case> cases = {
      {"finished levels",
       false,
       {{0x99E4, 0, 0, 0xB8}, {0xB9C2, 0x20, 0x10, 0xB8}, {0xB9C2, 0x22, 0x12, 0xB8}, {0xB9C2, 0x23, 0x13, 0xB8}, last}},
      {"nothing finished", true, {{0x99E4, 0, 0, 0xB8}, last}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&](CpuState& cpu) {
      for (int i = 0; i < 256; ++i) {
        g_ram[kProgress - 0x7E0000 + i] = c.none_finished ? 0 : progress[i];
        g_ram[kMarks - 0x7E0000 + i] = marks[i];
      }
      for (int i = 0; i < 8; ++i) g_ram[0x7EFBFC - 0x7E0000 + i] = 0xA5;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kRebuild, {.call_kind = kCallKindJsl});
    EXPECT_EQ(calls(o), c.expected);
    EXPECT_EQ(qel_test::wram_byte(o, kMarks), marks[0]);
    for (int i = 1; i < 256; ++i) {
      const uint8_t p = c.none_finished ? 0 : progress[i];
      const uint8_t add = (p & 1) ? ((p & 0x80) ? 2 : 1) : 0;
      ASSERT_EQ(qel_test::wram_byte(o, kMarks + i), marks[i] | add) << i;
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(qel_test::wram_byte(o, 0x7EFBFC + i), 0) << i;
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);
    // The finisher marks of indexes 1-255 and the four cleared words.
    qel_test::expect_declared_changes(
        h, kRebuild, {.results = {qel_test::wram_cells(kMarks + 1, 255), qel_test::wram_cells(0x7EFBFC, 8)}},
        {.call_kind = kCallKindJsl});
  }
  h.on_start([&](CpuState& cpu) {
    for (int i = 0; i < 256; ++i) g_ram[kProgress - 0x7E0000 + i] = progress[i];
    cpu.db = 0x80;
  });
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kRebuild, 6100, 90000, {.call_kind = kCallKindJsl}), kRebuild);
}

// The tally: DP $4C the sum of the 256 weights, DP $4E the set bits 0-6 of
// the progress bytes whose weight is not 0; 16-bit, no saturation.
TEST_F(ProgressTest, TallyCountsWeightsAndSetBits) {
  std::mt19937 gen(9);
  std::array<uint8_t, 256> some_weights{}, random_progress{};
  for (int i = 0; i < 256; ++i) {
    some_weights[i] = (i % 3 == 0) ? 0 : static_cast<uint8_t>(gen() % 5);
    random_progress[i] = static_cast<uint8_t>(gen());
  }
  std::array<uint8_t, 256> zero{}, ones{}, full{}, all_ff{}, low7{};
  ones.fill(1);
  full.fill(0xFF);
  all_ff.fill(0xFF);
  low7.fill(0x7F);
  struct Case {
    const char* name;
    std::array<uint8_t, 256> weights, progress;
    uint16_t total, bits;  // the stated figures, where the case has them
  };
  const std::vector<Case> cases = {
      {"no weights", zero, all_ff, 0, 0},
      {"weight 1, every byte $FF: 7 bits each", ones, all_ff, 256, 7 * 256},
      {"weights $FF, every byte $7F", full, low7, 0xFF00, 7 * 256},
      {"weights $FF, nothing done", full, zero, 0xFF00, 0},
      {"mixed", some_weights, random_progress, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.rom().put(kWeights, std::vector<uint8_t>(c.weights.begin(), c.weights.end()));
    h.on_start([&c](CpuState& cpu) {
      for (int i = 0; i < 256; ++i) g_ram[kProgress - 0x7E0000 + i] = c.progress[i];
      qel_test::set_wram16(0x7E004C, 0x1234);
      qel_test::set_wram16(0x7E004E, 0x5678);
      qel_test::set_wram16(0x7E0050, 0x9ABC);
      // The first add follows no compare: the carry on entry is set, and X
      // and Y are not the 0 and 7 the passes load.
      cpu.flag_c = cpu.flag_v = 1;
      cpu.x = 0x0080;
      cpu.y = 0x0003;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kTally, {.call_kind = kCallKindJsl});
    uint16_t total = 0, bits = 0;
    for (int i = 0; i < 256; ++i) {
      total = static_cast<uint16_t>(total + c.weights[i]);
      if (c.weights[i] != 0) bits = static_cast<uint16_t>(bits + std::popcount(static_cast<unsigned>(c.progress[i] & 0x7F)));
    }
    EXPECT_EQ(word(o, 0x4C), total);
    EXPECT_EQ(word(o, 0x4E), bits);
    // DP $50 keeps the count of the last byte that has a weight.
    uint16_t last = 0x9ABC;
    for (int i = 0; i < 256; ++i) {
      if (c.weights[i] != 0) last = static_cast<uint16_t>(std::popcount(static_cast<unsigned>(c.progress[i] & 0x7F)));
    }
    EXPECT_EQ(word(o, 0x50), last);
    if (c.total != 0 || c.bits != 0 || std::string(c.name) == "no weights") {
      EXPECT_EQ(word(o, 0x4C), c.total);
      EXPECT_EQ(word(o, 0x4E), c.bits);
    }
    EXPECT_EQ(o.x, 0x0100);
    // "DP $4C (word) total weight, DP $4E (word) bits set, DP $50 (word) bits
    // set for the current index".
    qel_test::expect_declared_changes(h, kTally,
                                      {.results = {qel_test::dp_cells(0x4C), qel_test::dp_cells(0x4E)},
                                       .scratch = {qel_test::dp_cells(0x50)}},
                                      {.call_kind = kCallKindJsl});
  }
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kTally, 13000, 200000, {.call_kind = kCallKindJsl}), kTally);
}

// The rebuild with the real connection of two levels (the table reset still
// probed): the records at $7E:FC00 + 4 x index and the new-link list
// $7E:FBFC/$7E:FC00 as the whole leaves them. The links of finished levels
// fill both records of each pair; their new-list entries go with the clear,
// so the list then holds only the fixed last link (1, $EC), and nothing when
// that pair was already connected or the record of $EC's index is full.
// Levels and their progress indices differ, so a connection by level number
// lands elsewhere.
const qel_test::RoutineRow kLinkRoutines[] = {
#include "game/level_flow/level_flow_progress_flags.routine_rows.inc"
};

class ProgressWithLinksTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    qel_test::place_listings(h, {&qel_listing::level_flow_progress_flags}, kLinkRoutines);
    qel_test::place_stubs(h, {reset_stub()});
  }
};

TEST_F(ProgressWithLinksTest, RebuildConnectsFinishedLevelsAndListsOnlyTheLastLink) {
  constexpr uint32_t kIndexTable = 0xBCBABA, kRecords = 0x7EFC00, kNewFirst = 0x7EFBFC;
  // Level -> progress index: 1 -> $41, $EC -> $42, $10 -> $50, $20 -> $60,
  // $30 -> $70, $31..$34 -> $71..$74.
  std::vector<uint8_t> index_table(256);
  for (int i = 0; i < 256; ++i) index_table[i] = static_cast<uint8_t>(i);
  index_table[0x01] = 0x41;
  index_table[0xEC] = 0x42;
  index_table[0x10] = 0x50;
  index_table[0x20] = 0x60;
  index_table[0x30] = 0x70;
  for (int i = 1; i <= 4; ++i) index_table[0x30 + i] = static_cast<uint8_t>(0x70 + i);
  h.rom().put(kIndexTable, index_table);
  const auto record = [](const MachineOutcome& o, int i) {
    std::vector<uint8_t> r;
    for (int k = 0; k < 4; ++k) r.push_back(qel_test::wram_byte(o, kRecords + 4 * i + k));
    return r;
  };
  const auto new_list = [](const MachineOutcome& o) {
    std::vector<uint8_t> r;
    for (int k = 0; k < 8; ++k) r.push_back(qel_test::wram_byte(o, kNewFirst + k));
    return r;
  };
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* name;
    std::vector<uint8_t> links;             // the link table
    Bytes full_42;                          // the record of index $42 on entry
    Bytes r41, r42, r50, r60, listed;       // after the rebuild
  };
  const Bytes none{0, 0, 0, 0}, four{0x71, 0x72, 0x73, 0x74};
  const std::vector<Case> cases = {
      {"a finished pair elsewhere", {0x05, 0x10, 0x20, 0x06, 0x10, 0x30, 0x00}, none,
       {0x42, 0, 0, 0}, {0x41, 0, 0, 0}, {0x60, 0, 0, 0}, {0x50, 0, 0, 0}, {0x42, 0, 0, 0, 0x41, 0, 0, 0}},
      {"the finished pair is 1 and $EC", {0x05, 0xEC, 0x01, 0x00}, none,
       {0x42, 0, 0, 0}, {0x41, 0, 0, 0}, none, none, Bytes(8, 0)},
      {"the record of $EC's index full", {0x00}, four,
       none, four, none, none, Bytes(8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.rom().put(kLinkTable, c.links);
    h.on_start([&c](CpuState& cpu) {
      for (int i = 0; i < 256; ++i) g_ram[kProgress - 0x7E0000 + i] = 0;
      g_ram[kProgress - 0x7E0000 + 0x05] = 0x01;  // finished
      g_ram[kProgress - 0x7E0000 + 0x06] = 0x80;  // not finished
      for (uint32_t a = 0x7EFBFC; a < 0x7F0000; ++a) g_ram[a - 0x7E0000] = 0;
      for (int k = 0; k < 4; ++k) g_ram[kRecords - 0x7E0000 + 4 * 0x42 + k] = c.full_42[k];
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, kRebuild, {.call_kind = kCallKindJsl});
    EXPECT_EQ(record(o, 0x41), c.r41);
    EXPECT_EQ(record(o, 0x42), c.r42);
    EXPECT_EQ(record(o, 0x50), c.r50);
    EXPECT_EQ(record(o, 0x60), c.r60);
    EXPECT_EQ(record(o, 0x70), none) << "an unfinished level's link is not made";
    EXPECT_EQ(new_list(o), c.listed);
    EXPECT_EQ(record(o, 0x01), none) << "levels are connected by their indices";
    EXPECT_EQ(o.db, 0x80);
  }
}

}  // namespace
