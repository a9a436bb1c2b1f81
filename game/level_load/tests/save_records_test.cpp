// Save records: the check words of a record compared with an independent
// XOR and sum, the validation of records by number (a record failing any
// test is never valid), the clear of the data words and the erase of a save
// file, interpreted and as bodies, whole and cut by frame deadlines.
#include <array>
#include <random>

#include "game/level_flow/level_flow_save_blocks.bodies.h"
#include "game/level_flow/level_flow_save_blocks.image.h"
#include "game/level_load/tests/helpers_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace helpers_test;

constexpr uint32_t kLongErase = 0xB89651, kErase = 0xB89658, kClear = 0xB8969C, kChecks = 0xB896AC,
                   kValidate = 0xB896D6;
constexpr uint32_t kWorkCopy = 0x7E79FC;
constexpr uint16_t kPointer = wram::Save_RecordPointer, kXorOut = wram::Save_ComputedXor, kSumOut = wram::Save_ComputedSum;

using Record = std::array<uint16_t, 139>;  // 278 bytes: +0 XOR, +2 sum, +4/+6 markers, +8 .. data

// Where the record table of the image points record n (mixed banks).
constexpr uint32_t kRecordAt[6] = {0x7FA000, 0x7FA200, 0x7EC000, 0x7EC200, 0x7FA400, 0x7FA600};

std::pair<uint16_t, uint16_t> reference_checks(const Record& r) {
  uint16_t x = 0, s = 0;
  for (size_t i = 2; i < r.size(); ++i) {
    x ^= r[i];
    s = static_cast<uint16_t>(s + r[i]);
  }
  return {x, s};
}
Record sealed(Record r) {
  const auto [x, s] = reference_checks(r);
  r[0] = x;
  r[1] = s;
  return r;
}
Record pattern(uint32_t seed) {
  std::mt19937 gen(seed);
  Record r{};
  for (uint16_t& w : r) w = static_cast<uint16_t>(gen());
  r[2] |= 1;
  r[3] |= 1;
  return sealed(r);
}
void store(uint32_t at, const Record& r) {
  for (size_t i = 0; i < r.size(); ++i) qel_test::set_wram16(at + 2 * i, r[i]);
}
Record load(const MachineOutcome& o, uint32_t at) {
  Record r{};
  for (size_t i = 0; i < r.size(); ++i) r[i] = qel_test::wram_word(o, at + 2 * i);
  return r;
}

class SaveRecordsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    place_helpers(h);
    // The record table and the record-number routine of the level flow: A
    // kept in DP $4C, entry 3A read, then the check words of that record.
    for (uint32_t n = 0; n < 6; ++n) {
      h.rom().put16(0xB8944B + 3 * n, static_cast<uint16_t>(kRecordAt[n]));
      h.rom().put8(0xB8944D + 3 * n, static_cast<uint8_t>(kRecordAt[n] >> 16));
    }
    h.place(R"(org $B8:9435
               STA $4C; ASL A; CLC; ADC $4C; TAX
               LDA $B8:944B,X; TAY
               LDA $B8:944D,X; AND #$00FF
               JMP $96AC)");
  }
};

// The check words over +4 .. +276 of records in either bank, the work copy
// among them; the bank word's high byte goes to DP $7D and changes nothing.
TEST_F(SaveRecordsTest, CheckWordsAreTheXorAndTheWrappingSum) {
  Record zero{}, ones{}, ramp{}, flipped = pattern(7);
  ones.fill(0xFFFF);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint16_t>(0x1111 * i + 3);
  flipped[70] ^= 0x0100;
  struct Case {
    const char* name;
    Record record;
    uint32_t at;
    uint16_t bank_word;
  };
  const std::vector<Case> cases = {
      {"all zero", zero, kWorkCopy, 0x007E},   {"all $FF", ones, kWorkCopy, 0x007E},
      {"ramp", ramp, 0x7FA200, 0x007F},        {"pattern", pattern(3), 0x7EC000, 0x007E},
      {"one bit flipped", flipped, kWorkCopy, 0x007E}, {"bank word high byte", pattern(5), 0x7FA000, 0x127F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.on_start([&c](CpuState& cpu) {
      store(c.at, c.record);
      // Stale check words and a set carry: both words are cleared first.
      qel_test::set_wram16(0x7E0000 + kXorOut, 0x5AC3);
      qel_test::set_wram16(0x7E0000 + kSumOut, 0x0F0F);
      cpu.flag_c = 1;
      cpu.a = c.bank_word;
      cpu.y = static_cast<uint16_t>(c.at);
    });
    const MachineOutcome o = run_both(h, kChecks);
    const auto [x, s] = reference_checks(c.record);
    EXPECT_EQ(word(o, kXorOut), x);
    EXPECT_EQ(word(o, kSumOut), s);
    EXPECT_EQ(word(o, kPointer), static_cast<uint16_t>(c.at));
    EXPECT_EQ(o.wram[kPointer + 2], c.at >> 16);
    EXPECT_EQ(o.wram[kPointer + 3], c.bank_word >> 8);
    EXPECT_EQ(o.y, 0x0116);
    EXPECT_EQ(o.flag_c, 1);
    EXPECT_EQ(load(o, c.at), c.record);
    // DP $76-$7D: the two check words and the long pointer, nothing else.
    qel_test::expect_declared_changes(h, kChecks, {.results = {qel_test::dp_cells(0x76, 8)}});
  }
  // The stated figures: 137 words of $FFFF.
  h.on_start([&ones](CpuState& cpu) {
    store(kWorkCopy, ones);
    cpu.a = 0x007E;
    cpu.y = 0x79FC;
  });
  const MachineOutcome o = run_both(h, kChecks);
  EXPECT_EQ(word(o, kXorOut), 0xFFFF);
  EXPECT_EQ(word(o, kSumOut), 0xFF77);
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kChecks, {0, 40, 400, 4000, 9000, 15000});
  EXPECT_EQ(yields.front(), kChecks);
}

// Validation by record number: the markers, then the stored XOR, then the
// stored sum; a record failing any of them is not valid, and the pointer
// and the computed words are left either way.
TEST_F(SaveRecordsTest, ValidationRejectsEveryFailingRecord) {
  const Record good = pattern(11);
  auto changed = [&good](size_t index, uint16_t value, bool reseal) {
    Record r = good;
    r[index] = value;
    return reseal ? sealed(r) : r;
  };
  Record ones{};
  ones.fill(0xFFFF);
  Record ones_sealed = ones;
  ones_sealed[1] = 0xFF77;
  Record erased_match{};  // an erased record whose old checks were $1901 / $A19A
  erased_match[0] = 0x1902;
  erased_match[1] = 0xA19A;
  erased_match[2] = 0x554E;
  erased_match[3] = 0x4C4C;
  struct Case {
    const char* name;
    Record record;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"sealed record", good, true},
      {"marker +4 zero, checks matching", changed(2, 0, true), false},
      {"marker +6 zero, checks matching", changed(3, 0, true), false},
      {"stored XOR off by one", changed(0, static_cast<uint16_t>(good[0] + 1), false), false},
      {"stored sum off by one", changed(1, static_cast<uint16_t>(good[1] + 1), false), false},
      {"marker +4 bit flipped", changed(2, good[2] ^ 0x8000, false), false},
      {"data word +8 bit flipped", changed(4, good[4] ^ 0x0001, false), false},
      {"data word +276 bit flipped", changed(138, good[138] ^ 0x0400, false), false},
      {"two flips that keep the XOR", [&] { Record r = good; r[10] ^= 1; r[11] ^= 1; return r; }(), false},
      {"all zero", Record{}, false},
      {"all $FF", ones, false},
      {"all $FF with its sum", ones_sealed, true},
      {"erased, old checks $1901/$A19A", erased_match, true},
  };
  for (uint16_t number : {uint16_t{1}, uint16_t{4}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " as record " << number);
      h.on_start([&c, number](CpuState& cpu) {
        store(kRecordAt[number], c.record);
        qel_test::set_wram16(0x7E0000 + kXorOut, 0xFFFF);
        qel_test::set_wram16(0x7E0000 + kSumOut, 0x8001);
        cpu.flag_c = c.valid ? 0 : 1;  // the carry on entry is the other answer
        cpu.a = number;
      });
      const MachineOutcome o = run_both(h, kValidate);
      EXPECT_EQ(o.flag_c, c.valid ? 1 : 0);
      const auto [x, s] = reference_checks(c.record);
      EXPECT_EQ(word(o, kXorOut), x);
      EXPECT_EQ(word(o, kSumOut), s);
      EXPECT_EQ(word(o, kPointer), static_cast<uint16_t>(kRecordAt[number]));
      EXPECT_EQ(o.wram[kPointer + 2], kRecordAt[number] >> 16);
      EXPECT_EQ(word(o, 0x4C), number);
    }
  }
  h.on_start([&good](CpuState& cpu) {
    store(kRecordAt[3], good);
    cpu.a = 3;
  });
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kValidate, {0, 60, 2000, 8000, 14000, 16000});
  EXPECT_EQ(yields.front(), kValidate);
}

// The clear leaves +0 .. +7 and what follows the record, and zeroes +8 .. +277.
TEST_F(SaveRecordsTest, ClearZeroesTheDataWordsOnly) {
  const Record r = pattern(21);
  h.on_start([&r](CpuState&) {
    store(0x7FA200, r);
    qel_test::set_wram16(0x7FA200 + 278, 0xBEEF);
    qel_test::set_wram16(0x7FA200 - 2, 0xCAFE);
    qel_test::set_wram16(0x7E0000 + kPointer, 0xA200);
    qel_test::set_wram16(0x7E0000 + kPointer + 2, 0x007F);
  });
  const MachineOutcome o = run_both(h, kClear);
  const Record after = load(o, 0x7FA200);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i], r[i]) << i;
  for (size_t i = 4; i < after.size(); ++i) EXPECT_EQ(after[i], 0) << i;
  EXPECT_EQ(qel_test::wram_word(o, 0x7FA200 + 278), 0xBEEF);
  EXPECT_EQ(qel_test::wram_word(o, 0x7FA200 - 2), 0xCAFE);
  EXPECT_EQ(o.a, 0x0000);
  EXPECT_EQ(o.y, 0x0116);
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kClear, {0, 30, 1000, 5000});
  EXPECT_EQ(yields.front(), kClear);
}

// What an erase leaves in a record: the stored XOR raised by 1, the sum
// kept, the markers "NULL", the data cleared.
Record erased(const Record& old) {
  Record r{};
  r[0] = static_cast<uint16_t>(old[0] + 1);
  r[1] = old[1];
  r[2] = 0x554E;
  r[3] = 0x4C4C;
  return r;
}

// Erasing save file 1 rewrites records 2 and 3 only; the long entry keeps the
// caller's data bank, the near one leaves $B8. $14F9 keeps the first record.
TEST_F(SaveRecordsTest, EraseRewritesBothRecordsOfTheFile) {
  std::array<Record, 6> before;
  for (uint32_t n = 0; n < 6; ++n) before[n] = pattern(100 + n);
  struct Case {
    uint32_t entry;
    uint8_t kind;
    uint16_t a;
    uint16_t first;
    uint8_t db_after;
  };
  for (const Case& c : {Case{kLongErase, kCallKindJsl, 1, 2, 0x80}, Case{kErase, kCallKindJsr, 4, 4, 0xB8},
                        Case{kLongErase, kCallKindJsl, 0, 0, 0x80}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry << " A=" << c.a);
    h.on_start([&before, c](CpuState& cpu) {
      for (uint32_t n = 0; n < 6; ++n) store(kRecordAt[n], before[n]);
      cpu.a = c.a;
      cpu.db = 0x80;
    });
    const MachineOutcome o = run_both(h, c.entry, {.call_kind = c.kind});
    for (uint32_t n = 0; n < 6; ++n) {
      SCOPED_TRACE(n);
      const bool hit = n == c.first || n == c.first + 1u;
      EXPECT_EQ(load(o, kRecordAt[n]), hit ? erased(before[n]) : before[n]);
    }
    EXPECT_EQ(word(o, wram::Save_EraseRecord), c.first);
    EXPECT_EQ(o.db, c.db_after);
    EXPECT_EQ(o.s, 0x01FF);
    // The file's two records, $14F9, the check words and pointer of DP
    // $76-$7D and the record-number stand-in's DP $4C.
    qel_test::expect_declared_changes(
        h, c.entry,
        {.results = {qel_test::wram_cells(kRecordAt[c.first], 278), qel_test::wram_cells(kRecordAt[c.first + 1], 278),
                     qel_test::wram_cells(wram::Save_EraseRecord), qel_test::dp_cells(0x76, 8),
                     qel_test::dp_cells(0x4C)}},
        {.call_kind = c.kind});
  }
  h.on_start([&before](CpuState& cpu) {
    for (uint32_t n = 0; n < 6; ++n) store(kRecordAt[n], before[n]);
    cpu.a = 2;
  });
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kLongErase, 3700, 60000, {.call_kind = kCallKindJsl}), kLongErase);
}

// An erased record is not valid again unless its old check words happened
// to be $1901 and $A19A: the validation run on what the erase left.
TEST_F(SaveRecordsTest, ErasedRecordsFailTheirCheck) {
  Record lucky = pattern(40);
  lucky[0] = 0x1901;
  lucky[1] = 0xA19A;
  const std::vector<std::pair<Record, bool>> olds = {{pattern(41), false}, {pattern(42), false}, {lucky, true}};
  for (const auto& [old, valid_after] : olds) {
    h.on_start([&old = old](CpuState& cpu) {
      store(kRecordAt[0], old);
      store(kRecordAt[1], old);
      cpu.a = 0;
    });
    const MachineOutcome erase = run_both(h, kLongErase, {.call_kind = kCallKindJsl});
    const Record left = load(erase, kRecordAt[1]);
    h.on_start([&left](CpuState& cpu) {
      store(kRecordAt[1], left);
      cpu.a = 1;
    });
    const MachineOutcome check = run_both(h, kValidate);
    EXPECT_EQ(word(check, kXorOut), 0x1902);
    EXPECT_EQ(word(check, kSumOut), 0xA19A);
    EXPECT_EQ(check.flag_c, valid_after ? 1 : 0);
  }
}

// The validation and the erase with the real record address of the level
// flow in place of the stand-in: it reads the record table through the data
// bank, which the erase sets to $B8 whatever its caller's (a table at the
// same address in bank $80 names other places, which nothing touches).
const qel_test::RoutineRow kSaveBlockRoutines[] = {
#include "game/level_flow/level_flow_save_blocks.routine_rows.inc"
};

class SaveRecordsWithRealAddressTest : public SaveRecordsTest {
 protected:
  static constexpr uint32_t kDecoy = 0x7ED000;
  void SetUp() override {
    SaveRecordsTest::SetUp();
    qel_test::place_listings(h, {&qel_listing::level_flow_save_blocks}, kSaveBlockRoutines);
    for (uint32_t n = 0; n < 6; ++n) {
      h.rom().put16(0x80944B + 3 * n, static_cast<uint16_t>(kDecoy + 0x200 * n));
      h.rom().put8(0x80944D + 3 * n, static_cast<uint8_t>(kDecoy >> 16));
    }
  }
};

TEST_F(SaveRecordsWithRealAddressTest, ValidationAndEraseReachTheRecordsOfTheTable) {
  std::array<Record, 6> before;
  for (uint32_t n = 0; n < 6; ++n) before[n] = pattern(200 + n);
  const Record decoy = pattern(300);
  h.on_start([&](CpuState& cpu) {
    for (uint32_t n = 0; n < 6; ++n) {
      store(kRecordAt[n], before[n]);
      store(kDecoy + 0x200 * n, decoy);
    }
    cpu.a = 4;
    cpu.x = cpu.y = 0x0002;
    cpu.flag_c = 0;
    cpu.db = 0xB8;
  });
  const MachineOutcome check = run_both(h, kValidate);
  EXPECT_EQ(check.flag_c, 1);
  EXPECT_EQ(word(check, kPointer), static_cast<uint16_t>(kRecordAt[4]));
  EXPECT_EQ(check.wram[kPointer + 2], kRecordAt[4] >> 16);
  EXPECT_EQ(word(check, kXorOut), before[4][0]);
  EXPECT_EQ(word(check, kSumOut), before[4][1]);
  EXPECT_EQ(word(check, 0x4C), 4);

  h.on_start([&](CpuState& cpu) {
    for (uint32_t n = 0; n < 6; ++n) {
      store(kRecordAt[n], before[n]);
      store(kDecoy + 0x200 * n, decoy);
    }
    cpu.a = 1;
    cpu.db = 0x80;
  });
  const MachineOutcome o = run_both(h, kLongErase, {.call_kind = kCallKindJsl});
  for (uint32_t n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(load(o, kRecordAt[n]), n == 2 || n == 3 ? erased(before[n]) : before[n]);
    EXPECT_EQ(load(o, kDecoy + 0x200 * n), decoy);
  }
  EXPECT_EQ(word(o, wram::Save_EraseRecord), 2);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(o.s, 0x01FF);
}

}  // namespace
