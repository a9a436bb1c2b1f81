// Register presets and the camera and scroll reset: the preset's bytes reach
// their targets in list order through the direct page, the preset number
// indexes the table as the 8-bit shift makes it, and the reset zeroes the two
// scroll registers and the four camera words.
#include "game/level_load/tests/level_load_fixture.h"
#include "game/wram.h"
#include "ppu/ppu.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;

constexpr uint32_t kPresets = 0xB9A4DC, kReset = 0xB98FF8;
constexpr uint32_t kTable = 0xB9A50E;

struct Write {
  uint16_t target;  // bit 15: two bytes
  uint8_t first, second;
};

// A preset at `offset` from $B9:A50E, named by the table word at `index`.
void put_preset(qel_test::RomImage& rom, uint16_t index, uint16_t offset, const std::vector<Write>& writes) {
  rom.put16(kTable + index, offset);
  uint32_t at = kTable + offset;
  for (const Write& w : writes) {
    rom.put16(at, w.target);
    rom.put8(at + 2, w.first);
    at += 3;
    if (w.target & 0x8000) rom.put8(at++, w.second);
  }
  rom.put16(at, 0x0000);
}

const std::vector<Write> kFull = {
    {0x2105, 0x09, 0},           // BGMODE
    {0x8000 | 0x2116, 0x00, 0x70},  // VMADDL then VMADDH
    {0x210D, 0x34, 0},           // BG1HOFS low ...
    {0x210D, 0x12, 0},           // ... and high
    {0x0123, 0xAB, 0},           // work RAM through the direct page
    {0x8000 | 0x0200, 0x11, 0x22},
};

class RegisterPresetsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    place_one(h, qel_listing::level_load_register_presets);
    put_preset(h.rom(), 0, 0x12F2, {});
    put_preset(h.rom(), 2, 0x1300, kFull);
    put_preset(h.rom(), 4, 0x1340, {{0x8000, 0x5A, 0xA5}});  // $8000 is a two-byte entry, not the end
    put_preset(h.rom(), 6, 0x1350, {{0x0140, 0x66, 0}});     // a one-byte entry last
    put_preset(h.rom(), 0x0100, 0x1360, {{0x0150, 0x77, 0}});
    put_preset(h.rom(), 0x0102, 0x1370, {{0x0151, 0x78, 0}});
  }

  void start(uint16_t preset, uint16_t d = 0x0000, uint8_t db = 0x80) {
    h.on_start([=](CpuState& c) {
      for (uint32_t i = 0x0100; i < 0x0300; ++i) g_ram[i] = 0xEE;
      c.a = preset;
      c.d = d;
      c.db = db;
    });
  }
};

TEST_F(RegisterPresetsTest, WritesEveryByteInListOrder) {
  start(0x0001, 0x0000, 0x7E);
  const MachineOutcome o = run_both(h, kPresets);
  EXPECT_EQ(o.bbus_writes, (std::vector<qel_test::RegisterWrite>{
                                    {0x2105, 0x09}, {0x2116, 0x00}, {0x2117, 0x70}, {0x210D, 0x34}, {0x210D, 0x12}}));
  EXPECT_EQ(g_vexa->ppu->regs.hofs[0], 0x0234);  // $34 then $12: BG1's horizontal scroll $1234 in 10 bits
  EXPECT_EQ(o.wram[0x0123], 0xAB);
  EXPECT_EQ(o.wram[0x0200], 0x11);
  EXPECT_EQ(o.wram[0x0201], 0x22);
  EXPECT_EQ(o.wram[0x0122], 0xEE);
  EXPECT_EQ(o.wram[0x0202], 0xEE);
  EXPECT_EQ(o.wram[wram::PPU_LastPreset], 0x01);
  EXPECT_EQ(word(o, wram::Preset_Target), 0x0200);  // the last entry's target, bit 15 shifted out and back
  EXPECT_EQ(o.x, 0x0000);
  EXPECT_EQ(o.db, 0xB9);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.s, 0x01FF);
  // The preset's own targets, `PPU_LastPreset` and the DP $BC-$BD scratch.
  qel_test::expect_declared_changes(h, kPresets,
                                    {.results = {qel_test::wram_cells(0x0123, 1), qel_test::wram_cells(0x0200),
                                                 qel_test::wram_cells(wram::PPU_LastPreset, 1)},
                                     .scratch = {qel_test::dp_cells(0xBC)},
                                     .io = {0x2105, 0x2116, 0x2117, 0x210D}});
}

// After a one-byte entry DP $BD holds the target's high byte shifted left.
TEST_F(RegisterPresetsTest, OneByteEntryLeavesTheHighByteShifted) {
  start(0x0003);
  const MachineOutcome o = run_both(h, kPresets);
  EXPECT_EQ(o.wram[0x0140], 0x66);
  EXPECT_EQ(o.wram[wram::Preset_Target], 0x40);
  EXPECT_EQ(o.wram[wram::Preset_Target + 1], 0x02);
}

TEST_F(RegisterPresetsTest, EmptyPresetStillNotesItsNumber) {
  start(0x1200);  // index $1200: its table word points at the empty preset too
  h.rom().put16(kTable + 0x1200, 0x12F2);
  const MachineOutcome o = run_both(h, kPresets);
  EXPECT_TRUE(o.bbus_writes.empty());
  EXPECT_EQ(o.wram[wram::PPU_LastPreset], 0x00);
  EXPECT_EQ(o.db, 0xB9);
}

// The targets are direct-page addresses: D moves them, and $8000 is an
// entry for D + 0 and D + 1.
TEST_F(RegisterPresetsTest, TargetsAreDirectPageAddresses) {
  for (const uint16_t d : {uint16_t{0x0000}, uint16_t{0x0100}}) {
    SCOPED_TRACE(d);
    start(0x0002, d);
    const MachineOutcome o = run_both(h, kPresets);
    EXPECT_EQ(o.wram[d], 0x5A);
    EXPECT_EQ(o.wram[d + 1], 0xA5);
  }
}

// The index is A with its low byte shifted in 8 bits: 2p up to 127, then
// bit 7 is lost and the high byte is added unshifted.
TEST_F(RegisterPresetsTest, PresetNumberIndexesAsTheEightBitShiftMakesIt) {
  struct Case {
    uint16_t preset;
    uint16_t wrote;  // the work RAM byte the preset writes, 0 for none
    uint8_t last;
  };
  const Case cases[] = {
      {0x0003, 0x0140, 0x03},
      {0x0080, 0x0000, 0x80},  // index $0000: the empty preset
      {0x0083, 0x0140, 0x83},  // index $0006
      {0x0100, 0x0150, 0x00},  // index $0100
      {0x0181, 0x0151, 0x81},  // index $0102
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    start(c.preset);
    const MachineOutcome o = run_both(h, kPresets);
    for (const uint16_t a : {0x0140, 0x0150, 0x0151}) EXPECT_EQ(o.wram[a] != 0xEE, a == c.wrote) << a;
    EXPECT_EQ(o.wram[wram::PPU_LastPreset], c.last);
  }
}

// A preset whose entries lie from $BA:0000 on is read there (the system
// area: low work RAM).
TEST_F(RegisterPresetsTest, EntriesPastTheBankEndComeFromTheNextBank) {
  h.rom().put16(kTable + 10, 0x5AF2);  // $B9:A50E + $5AF2 = $BA:0000
  h.on_start([](CpuState& c) {
    const uint8_t entries[5] = {0x60, 0x01, 0x3C, 0x00, 0x00};  // $0160 = $3C; end
    for (int i = 0; i < 5; ++i) g_ram[i] = entries[i];
    c.a = 5;
  });
  const MachineOutcome o = run_both(h, kPresets);
  EXPECT_EQ(o.wram[0x0160], 0x3C);
}

TEST_F(RegisterPresetsTest, DeadlinesResumeExactly) {
  start(0x0001);
  EXPECT_EQ(qel_test::first_yield_when_cut_every(h, kPresets, 80, 2400), kPresets);
}

// The reset: two word stores to $2112 (BG3VOFS, BG4HOFS, each written
// twice), then $0889, Camera_X, Camera_Y and its companion word.
TEST_F(RegisterPresetsTest, ScrollAndCameraReset) {
  h.set_caller_bank(0xB9);
  h.on_start([](CpuState& c) {
    for (uint32_t a = 0x0887; a < 0x089B; ++a) g_ram[a] = 0x5A;
    c.db = 0xB9;
  });
  const MachineOutcome o = run_both(h, kReset);
  EXPECT_EQ(o.bbus_writes,
            (std::vector<qel_test::RegisterWrite>{{0x2112, 0}, {0x2113, 0}, {0x2112, 0}, {0x2113, 0}}));
  for (uint32_t a = 0x0887; a < 0x089B; ++a) {
    const bool zeroed = (a >= 0x0889 && a < 0x088D) || (a >= 0x0895 && a < 0x0899);
    EXPECT_EQ(o.wram[a], zeroed ? 0x00 : 0x5A) << std::hex << a;
  }
  EXPECT_EQ(expect_same_when_cut(h, kReset, {0, 40, 200}).front(), kReset);
}

}  // namespace
