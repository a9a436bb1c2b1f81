// The video and colour memory transfers: blocks from any bank to VRAM, the
// 1,024-word VRAM clear from the routine's own zero byte, and palettes from
// bank $B9 to CGRAM, each one DMA on channel 0 that the registers show after.
#include "game/level_load/tests/level_load_fixture.h"
#include "ppu/ppu.h"
#include "runtime/dma.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;

constexpr uint32_t kFar = 0xB999AD, kNear = 0xB999B1, kClear = 0xB999CA, kPalette = 0xB999F1;

// Channel 0's registers as the DMA record holds them.
struct Channel0 {
  uint8_t dmap, bbad;
  uint16_t a1t;
  uint8_t a1b;
  uint16_t a2a;
};
Channel0 channel0(const MachineOutcome& o) {
  const std::vector<uint8_t>& r = o.dma_registers;
  return {r[0], r[1], static_cast<uint16_t>(r[2] | r[3] << 8), r[4], static_cast<uint16_t>(r[8] | r[9] << 8)};
}

uint8_t rom_pattern(uint32_t i) { return static_cast<uint8_t>(i * 13 + (i >> 8) + 5); }
uint8_t wram_pattern(uint32_t i) { return static_cast<uint8_t>(i * 7 + 0x40); }

class VramTransferTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    place_one(h, qel_listing::level_load_vram_transfer);
    std::vector<uint8_t> bank(0x10000);
    for (uint32_t i = 0; i < bank.size(); ++i) bank[i] = rom_pattern(i);
    h.rom().put(0xC40000, bank);
    std::vector<uint8_t> palettes(0x200);
    for (uint32_t i = 0; i < palettes.size(); ++i) palettes[i] = static_cast<uint8_t>(0x80 + i * 3);
    h.rom().put(0xB9C000, palettes);
  }

  // VRAM and CGRAM filled with marks, VMAIN $80, VMADD `vmadd`, the registers.
  void start(uint16_t a, uint16_t x, uint16_t y, uint16_t vmadd, bool zero_size_noop = false) {
    h.on_start([=](CpuState& c) {
      for (uint16_t& w : g_vexa->ppu->mem.vram) w = 0xFFFF;
      for (uint16_t& w : g_vexa->ppu->mem.cgram) w = 0x1234;
      for (uint32_t i = 0; i < 0x100; ++i) g_ram[0x4000 + i] = wram_pattern(i);
      cpu_write8(&c, 0x80, 0x2115, 0x80);
      cpu_write8(&c, 0x80, 0x2116, static_cast<uint8_t>(vmadd));
      cpu_write8(&c, 0x80, 0x2117, static_cast<uint8_t>(vmadd >> 8));
      dma_set_zero_size_vram_noop(zero_size_noop ? 1 : 0);
      c.a = a;
      c.x = x;
      c.y = y;
    });
  }
};

TEST_F(VramTransferTest, UploadsABlockFromAnyBankToVram) {
  struct Case {
    uint16_t a, x, y, vmadd;
    bool from_wram;
  };
  const Case cases[] = {
      {0x1000, 0x00C4, 0x0100, 0x3000, false},
      {0x4000, 0x127E, 0x0040, 0x0100, true},  // only X's low byte is the bank: WRAM $7E
      {0x0FFF, 0xFFC4, 0x0006, 0x7FFE, false},  // an odd source; VMADD wraps past $7FFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.x);
    start(c.a, c.x, c.y, c.vmadd);
    const MachineOutcome o = run_both(h, kFar, {.call_kind = kCallKindJsl});
    // The near entry (a JSR from bank $B9) leaves the same machine apart
    // from the shorter return.
    const MachineOutcome near = run_both(h, kNear);
    EXPECT_EQ(near.vram, o.vram);
    EXPECT_EQ(near.dma_registers, o.dma_registers);
    auto source = [&](uint32_t i) { return c.from_wram ? wram_pattern(i) : rom_pattern(c.a + i); };
    for (uint16_t i = 0; i < c.y / 2; ++i) {
      const uint16_t expected = static_cast<uint16_t>(source(2u * i) | source(2u * i + 1) << 8);
      ASSERT_EQ(o.vram[(c.vmadd + i) & 0x7FFF], expected) << i;
    }
    EXPECT_EQ(o.vram[(c.vmadd + c.y / 2) & 0x7FFF], 0xFFFF);
    EXPECT_EQ(o.vram[(c.vmadd - 1) & 0x7FFF], 0xFFFF);
    const Channel0 ch = channel0(o);
    EXPECT_EQ(ch.dmap, 0x01);
    EXPECT_EQ(ch.bbad, 0x18);
    EXPECT_EQ(ch.a1b, static_cast<uint8_t>(c.x));
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // No work RAM: channel 0 and its start, VRAM's data ports ($2115-$2117
    // are the start state's).
    qel_test::expect_declared_changes(h, kFar,
                                      {.io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4300, 0x4301, 0x4302, 0x4303,
                                              0x4304, 0x4305, 0x4306, 0x420B}},
                                      {.call_kind = kCallKindJsl});
  }
}

// A byte count of 0 reaches the DMA unchanged: 65,536 bytes, or nothing
// while the zero-size VRAM switch is on (the source is not bank $80).
TEST_F(VramTransferTest, ZeroCountIsTheDmaUnitsBusiness) {
  for (const bool noop : {false, true}) {
    SCOPED_TRACE(noop);
    start(0x0000, 0x00C4, 0x0000, 0x0000, noop);
    const MachineOutcome o = run_both(h, kFar, {.call_kind = kCallKindJsl});
    for (uint32_t i = 0; i < 0x8000; ++i) {
      const uint16_t expected = static_cast<uint16_t>(rom_pattern(2 * i) | rom_pattern(2 * i + 1) << 8);
      ASSERT_EQ(o.vram[i], noop ? 0xFFFF : expected) << i;
    }
  }
}

TEST_F(VramTransferTest, ClearZeroesOneThousandTwentyFourWords) {
  for (const uint16_t first : {uint16_t{0x2400}, uint16_t{0x6C00}, uint16_t{0x7C00}}) {
    SCOPED_TRACE(first);
    start(first, 0x5555, 0x6666, 0x0000);
    const MachineOutcome o = run_both(h, kClear);
    for (uint32_t i = 0; i < 0x8000; ++i) {
      ASSERT_EQ(o.vram[i], (i >= first && i < first + 0x400u) ? 0x0000 : 0xFFFF) << std::hex << i;
    }
    // Channel 0 keeps the clear's settings: fixed source $39:99D7, also in A2A.
    const Channel0 ch = channel0(o);
    EXPECT_EQ(ch.dmap, 0x09);
    EXPECT_EQ(ch.bbad, 0x18);
    EXPECT_EQ(ch.a1b, 0x39);
    EXPECT_EQ(ch.a1t, 0x99D7);
    EXPECT_EQ(ch.a2a, 0x99D7);
    EXPECT_EQ(o.x, 0x5555);
    EXPECT_EQ(o.y, 0x6666);
  }
}

// The clear's source is the operand byte of its own LDA #$0800.
TEST_F(VramTransferTest, ClearSourceIsTheRoutinesOwnZeroByte) {
  EXPECT_EQ(h.rom().get8(0xB999D6), 0xA9);  // LDA #imm
  EXPECT_EQ(h.rom().get8(0xB999D7), 0x00);
  EXPECT_EQ(h.rom().get8(0xB999D8), 0x08);
  EXPECT_EQ(h.rom().get8(0x3999D7), 0x00);  // the bank-$39 view of the same byte
}

TEST_F(VramTransferTest, PaletteUploadFromBankB9) {
  struct Case {
    uint16_t offset, units, y;
    uint8_t first;
  };
  const Case cases[] = {
      {0xC000, 0x0004, 0x0150, 0x50},  // 16 colours from colour $50: Y's high byte ignored
      {0xC010, 0x0020, 0x0000, 0x00},  // 128 colours
      {0xC000, 0x0040, 0x0000, 0x00},  // all 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.units << " " << c.y);
    start(c.offset, c.units, c.y, 0x0000);
    const MachineOutcome o = run_both(h, kPalette, {.call_kind = kCallKindJsl});
    const uint32_t colours = 4u * c.units;
    for (uint32_t k = 0; k < 256; ++k) {
      const uint32_t n = (k - c.first) & 0xFF;
      if (n < colours) {
        const uint32_t at = 0xB90000 + c.offset + 2 * n;
        const uint16_t colour = static_cast<uint16_t>(h.rom().get8(at) | h.rom().get8(at + 1) << 8);
        ASSERT_EQ(o.cgram[k], colour) << k;
      } else {
        ASSERT_EQ(o.cgram[k], 0x1234) << k;
      }
    }
    const Channel0 ch = channel0(o);
    EXPECT_EQ(ch.dmap, 0x00);
    EXPECT_EQ(ch.bbad, 0x22);
    EXPECT_EQ(ch.a1b, 0xB9);
    EXPECT_EQ(writes_to(o, 0x2121), (std::vector<uint8_t>{c.first}));
  }
}

// X = $2000 makes the byte count wrap to 0: the DMA sends 65,536 bytes.
// (The source then runs through the whole bank, the sound ports at $2140 on
// included, whose values depend on the sound processor's timing: only the
// count is compared.)
TEST_F(VramTransferTest, PaletteCountWrapsWithinSixteenBits) {
  start(0xC000, 0x2000, 0x0000, 0x0000);
  for (const RunWay way : {RunWay::Interpreted, RunWay::Body}) {
    const MachineOutcome o = h.run(kPalette, {.way = way, .call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(writes_to(o, 0x2122).size(), 0x10000u);
  }
}

TEST_F(VramTransferTest, DeadlinesResumeExactly) {
  struct Case {
    uint32_t entry;
    uint8_t kind;
  };
  for (const Case c :
       {Case{kFar, kCallKindJsl}, Case{kNear, kCallKindJsr}, Case{kClear, kCallKindJsr}, Case{kPalette, kCallKindJsl}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.entry);
    start(0xC000, 0x00C4, 0x0100, 0x1000);
    std::vector<uint64_t> offsets = qel_test::offsets_every(16, 560);
    offsets.push_back(4000);
    const std::vector<uint32_t> yields = expect_same_when_cut(h, c.entry, offsets, {.call_kind = c.kind});
    EXPECT_EQ(yields.front(), c.entry);
  }
}

}  // namespace
