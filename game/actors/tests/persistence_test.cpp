// Persistence marks: the mark of a record against the bit the original game uses,
// the save of the marks on a level exit, the restore into the link bytes on
// a revisit (with the save area it consumes), each through its body and in
// the interpreter; and a round trip through the level-start reset.
#include "game/actors/actors_persistence.bodies.h"
#include "game/actors/actors_persistence.image.h"
#include "game/actors/tests/actors_fixture.h"

#include <array>

namespace {

using namespace actors_test;

const qel_test::RoutineRow kPersistenceRoutines[] = {
#include "game/actors/actors_persistence.routine_rows.inc"
};

constexpr uint32_t kSave = 0xBCBBBA, kRestore = 0xBCBBCF, kMark = 0xBCBC37;

class PersistenceTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::actors_persistence);
    for (int k = 0; k < 8; ++k) h.rom().put8(0xBCBC5B + static_cast<uint32_t>(k), static_cast<uint8_t>(0x80 >> k));
    h.rom().put8(0xBCBC63, 0xEE);  // the byte after the table: read by the word load, masked off
    qel_test::add_routines(h, kPersistenceRoutines);
  }
  MachineOutcome run(uint32_t entry, std::function<void(CpuState&)> start) {
    h.on_start(std::move(start));
    return qel_test::run_both(h, entry, {.call_kind = kCallKindJsl, .patterned = true});
  }
};

uint8_t byte_at(const MachineOutcome& o, uint32_t offset) { return o.wram[offset]; }

constexpr uint16_t kSlot = 14;

// The mark sets exactly one bit, the stated one, and leaves every other byte
// of the bitset and the 16 bytes after it as they were.
TEST_F(PersistenceTest, MarkSetsTheBitOfTheRecordOrNothing) {
  struct Case {
    uint16_t source;
    int byte;  // offset from $1A2B, -1 for no mark
    uint8_t bit;
  };
  const Case cases[] = {
      {0, 0, 0x80},    {9, 1, 0x40},     {127, 15, 0x01}, {200, 25, 0x80},   {7, 0, 0x01},
      {255, 31, 0x01}, {0x8000, -1, 0}, {0xFFF7, -1, 0}, {0x8009, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.source);
    const MachineOutcome o = run(kMark, [&](CpuState&) {
      for (int i = 0; i < 33; ++i) qel_test::set_wram8(0x7E0000u + wram::ObjectPersistenceBits + i, static_cast<uint8_t>(i == 1 ? 0x21 : i == 2 ? 0x08 : 0));
      set16(wram::Sprite_CurrentSlot, kSlot);
      set_field(wram::Sprite_Source, kSlot, c.source);
    });
    // The marked byte ("the high byte is the next byte, rewritten
    // unchanged") and "the scratch word dp $76".
    qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x76)}};
    if (c.byte >= 0) d.results.push_back(qel_test::wram_cells(wram::ObjectPersistenceBits + c.byte, 1));
    qel_test::expect_declared_changes(h, o, d);
    for (int i = 0; i < 33; ++i) {
      uint8_t expected = static_cast<uint8_t>(i == 1 ? 0x21 : i == 2 ? 0x08 : 0);
      if (i == c.byte) expected |= c.bit;
      EXPECT_EQ(byte_at(o, wram::ObjectPersistenceBits + i), expected) << "byte " << i;
    }
    EXPECT_EQ(o.y, kSlot);
    EXPECT_EQ(field(o, wram::Sprite_Source, kSlot), c.source);
  }
}

// The save copies the level number and 16 bytes, nothing after them.
TEST_F(PersistenceTest, SaveCopiesTheLevelAndTheSixteenBytes) {
  const MachineOutcome o = run(kSave, [](CpuState&) {
    set16(wram::Level_Number, 0x0017);
    for (int i = 0; i < 32; ++i) {
      qel_test::set_wram8(0x7E0000u + wram::ObjectPersistenceBits + i, static_cast<uint8_t>(0x11 * i + 3));
      qel_test::set_wram8(0x7E0000u + wram::ObjectPersistence_SavedBits + i, 0xA5);
    }
  });
  // The level number and "Exactly 16 bytes are copied".
  qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::Level_PersistLevel),
                                                       qel_test::wram_cells(wram::ObjectPersistence_SavedBits, 16)}});
  EXPECT_EQ(word(o, wram::Level_PersistLevel), 0x0017);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(byte_at(o, wram::ObjectPersistence_SavedBits + i), i < 16 ? static_cast<uint8_t>(0x11 * i + 3) : 0xA5)
        << i;
  }
}

// Link byte 8i + k gets bit 7 - k of save byte i; the bitset gets the first
// 16 save bytes back; the save area ends as the entry carry in bit 7 of
// byte 0 and zeros.
TEST_F(PersistenceTest, RestoreUnpacksAllThirtyTwoBytesIntoTheLinkBytes) {
  std::array<uint8_t, 32> saved{};
  uint32_t s = 0x31415926;
  for (auto& b : saved) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  saved[0] = 0x80;
  saved[1] = 0x01;
  for (const bool carry : {true, false}) {
    SCOPED_TRACE(carry);
    const MachineOutcome o = run(kRestore, [&](CpuState& c) {
      for (int i = 0; i < 32; ++i) qel_test::set_wram8(0x7E0000u + wram::ObjectPersistence_SavedBits + i, saved[i]);
      for (int r = 0; r < 256; ++r) qel_test::set_wram8(0x7E0000u + wram::Level_PlacementLink + r, 0x44);
      c.flag_c = carry;
    });
    // The 16 bytes back, the 256 link bytes and the consumed save area.
    qel_test::expect_declared_changes(h, o, {.results = {qel_test::wram_cells(wram::ObjectPersistenceBits, 16),
                                                         qel_test::wram_cells(wram::Level_PlacementLink, 256),
                                                         qel_test::wram_cells(wram::ObjectPersistence_SavedBits, 32)}});
    for (int r = 0; r < 256; ++r) {
      EXPECT_EQ(byte_at(o, wram::Level_PlacementLink + r), saved[r / 8] >> (7 - r % 8) & 1) << "record " << r;
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(byte_at(o, wram::ObjectPersistenceBits + i), saved[i]) << i;
    for (int i = 0; i < 32; ++i) {
      EXPECT_EQ(byte_at(o, wram::ObjectPersistence_SavedBits + i), i == 0 && carry ? 0x80 : 0) << i;
    }
    EXPECT_EQ(o.x, 0x20);
    EXPECT_EQ(o.y, 0);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
  }
}

// Marks of a visit, the save on the exit, the level-start reset of
// $0687-$1FFF, the restore: the marked records below 128 (and only they)
// come back as taken; record 200's mark is lost.
TEST_F(PersistenceTest, MarksSurviveAnExitAndAResetAsLinkBytes) {
  const std::vector<uint16_t> marked = {0, 9, 15, 64, 127, 200};
  h.boot(kMark, kCallKindJsl);
  for (const uint16_t r : marked) {
    set16(wram::Sprite_CurrentSlot, kSlot);
    set_field(wram::Sprite_Source, kSlot, r);
    ASSERT_EQ(call_native(CODE_BCBC37_M0X0, kMark, kCallKindJsl), 0u);
  }
  set16(wram::Level_Number, 0x0021);
  ASSERT_EQ(call_native(CODE_BCBBBA_M0X0, kSave, kCallKindJsl), 0u);
  for (uint32_t a = 0x0687; a < 0x1F00; ++a) {  // the reset's range, short of the stack page
    qel_test::set_wram8(0x7E0000u + a, 0);
  }
  g_cpu.flag_c = 1;
  ASSERT_EQ(call_native(CODE_BCBBCF_M0X0, kRestore, kCallKindJsl), 0u);
  for (int r = 0; r < 256; ++r) {
    const bool gone = r < 128 && std::find(marked.begin(), marked.end(), r) != marked.end();
    EXPECT_EQ(qel_test::wram16(0x7E0000u + wram::Level_PlacementLink + r) & 0xFF, gone ? 1 : 0) << "record " << r;
  }
  EXPECT_EQ(qel_test::wram16(0x7E0000u + wram::Level_PersistLevel), 0x0021);
}

TEST_F(PersistenceTest, DeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState& c) {
    for (int i = 0; i < 32; ++i) qel_test::set_wram8(0x7E0000u + wram::ObjectPersistence_SavedBits + i, static_cast<uint8_t>(0x5A ^ i));
    set16(wram::Sprite_CurrentSlot, kSlot);
    set_field(wram::Sprite_Source, kSlot, 0x0053);
    c.flag_c = 1;
  });
  for (const uint32_t entry : {kSave, kRestore, kMark}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    EXPECT_EQ(expect_same_when_cut(h, entry, {0, 40, 150, 600, 1500, 4000}, {.call_kind = kCallKindJsl})[0], entry);
  }
}

}  // namespace
