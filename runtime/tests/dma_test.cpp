// The CPU register file and the DMA controller.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"
#include "runtime/tests/bus_fixture.h"

namespace {

using qel_test::BusWrite;
using qel_test::RomImage;
using qel_test::RomMap;

// Drives the DMA controller through CPU register writes and checks the result in bbus_writes,
// g_ram and the controller's own state. A test fills in a channel's $43xx registers with
// channel(), then start() clears the write log and writes the enable mask to $420B. The transfer
// runs inside that register write, so the log can be checked as soon as start() returns. The last
// tests cover the saved block and the CPU register file.
class DmaTest : public qel_test::BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    ASSERT_NE(boot(), nullptr);
  }
  void set_reg(uint16_t address, uint8_t value) { cpu_write8(&g_cpu, 0x00, address, value); }
  uint8_t reg(uint16_t address) { return cpu_read8(&g_cpu, 0x00, address); }
  // Channel set-up through the $43xx registers.
  void channel(int ch, uint8_t control, uint8_t b_address, uint32_t a, uint16_t count) {
    // The shift binds before the OR, so channel 3 gives 0x4330.
    const uint16_t base = static_cast<uint16_t>(0x4300 | ch << 4);
    set_reg(base + 0, control);
    set_reg(base + 1, b_address);
    set_reg(base + 2, static_cast<uint8_t>(a));
    set_reg(base + 3, static_cast<uint8_t>(a >> 8));
    set_reg(base + 4, static_cast<uint8_t>(a >> 16));
    set_reg(base + 5, static_cast<uint8_t>(count));
    set_reg(base + 6, static_cast<uint8_t>(count >> 8));
  }
  void start(uint8_t mask) {
    // The log is emptied before the trigger, so a test that starts several transfers sees only the
    // latest one.
    bbus_writes.clear();
    set_reg(0x420B, mask);
  }
  static std::vector<uint16_t> addresses() {
    std::vector<uint16_t> out;
    for (const BusWrite& w : bbus_writes) out.push_back(w.first);
    return out;
  }
};

TEST_F(DmaTest, TransferModesStepTheBAddress) {
  for (int i = 0; i < 4; ++i) g_ram[0x100 + i] = static_cast<uint8_t>(0xA0 + i);
  // The B address is the low byte of a $21xx register, and bank $7E maps to the start of g_ram, so
  // 0x7E0100 reads g_ram[0x100]. Mode 1 alternates between two neighbouring registers.
  channel(0, 0x01, 0x18, 0x7E0100, 4);
  start(0x01);
  EXPECT_EQ(bbus_writes, (std::vector<BusWrite>{{0x2118, 0xA0}, {0x2119, 0xA1}, {0x2118, 0xA2}, {0x2119, 0xA3}}));

  channel(1, 0x04, 0x40, 0x7E0100, 4);
  start(0x02);
  EXPECT_EQ(addresses(), (std::vector<uint16_t>{0x2140, 0x2141, 0x2142, 0x2143}));

  // Six bytes run past the four-step pattern, so the last two must wrap round to $210D.
  channel(1, 0x03, 0x0D, 0x7E0100, 6);  // mode 3: two bytes to each of two registers
  start(0x02);
  EXPECT_EQ(addresses(), (std::vector<uint16_t>{0x210D, 0x210D, 0x210E, 0x210E, 0x210D, 0x210D}));
}

TEST_F(DmaTest, LowerChannelsRunToCompletionFirst) {
  // Channel 2 is set up first on purpose: the order expected below can then come only from the
  // channel numbers.
  channel(2, 0x00, 0x04, 0x7E0000, 2);
  channel(0, 0x00, 0x22, 0x7E0000, 3);
  start(0x05);
  EXPECT_EQ(addresses(), (std::vector<uint16_t>{0x2122, 0x2122, 0x2122, 0x2104, 0x2104}));
  // Finished channels are idle again, with their counts run down to 0.
  EXPECT_EQ(g_dma->channel[0].dma_active, 0);
  EXPECT_EQ(g_dma->channel[2].dma_active, 0);
  EXPECT_EQ(g_dma->channel[0].size, 0);
  // The source was 0x7E0000, so a_address holds just the 16-bit offset, moved on by three bytes,
  // without the bank.
  EXPECT_EQ(g_dma->channel[0].a_address, 3);
  EXPECT_EQ(g_dma->in_progress, 0);
  EXPECT_EQ(g_dma->idle_steps, 0u);
}

TEST_F(DmaTest, ACountOfZeroMovesSixtyFourKilobytes) {
  // The 16-bit count cannot hold 65536, so 0 stands for it.
  channel(0, 0x01, 0x18, 0x7E0000, 0);
  start(0x01);
  EXPECT_EQ(bbus_writes.size(), 65536u);
}

TEST_F(DmaTest, ZeroSizeVramSwitchDropsOnlyZeroCountVramTransfersOutsideBank80) {
  dma_set_zero_size_vram_noop(1);
  channel(0, 0x01, 0x18, 0x7E0000, 0);
  start(0x01);
  EXPECT_TRUE(bbus_writes.empty());
  // Only the source bank differs from the dropped transfer above.
  channel(0, 0x01, 0x18, 0x800000, 0);
  start(0x01);
  EXPECT_EQ(bbus_writes.size(), 65536u);
  channel(0, 0x01, 0x18, 0x7E0000, 2);  // a real count still runs
  channel(1, 0x00, 0x22, 0x7E0000, 0);  // not VRAM: still 64 KiB
  start(0x03);
  EXPECT_EQ(bbus_writes.size(), 2u + 65536u);
}

TEST_F(DmaTest, FixedAndDecrementingSourceAddresses) {
  for (int i = 0; i < 4; ++i) g_ram[0x200 + i] = static_cast<uint8_t>(0x10 + i);
  // Mode 0 stays on one register, so only the source address varies here. Offset 0x201 holds 0x11,
  // which is read three times.
  channel(0, 0x08, 0x22, 0x7E0201, 3);  // fixed
  start(0x01);
  EXPECT_EQ(bbus_writes, (std::vector<BusWrite>{{0x2122, 0x11}, {0x2122, 0x11}, {0x2122, 0x11}}));
  channel(0, 0x10, 0x22, 0x7E0203, 3);  // decrement
  start(0x01);
  EXPECT_EQ(bbus_writes, (std::vector<BusWrite>{{0x2122, 0x13}, {0x2122, 0x12}, {0x2122, 0x11}}));
}

TEST_F(DmaTest, BBusToABusCopiesThroughTheWramPort) {
  for (int i = 0; i < 8; ++i) g_ram[0x1000 + i] = static_cast<uint8_t>(0x80 + i);
  // The port address is set a byte at a time, low byte first, giving 0x001000.
  set_reg(0x2181, 0x00);
  set_reg(0x2182, 0x10);
  set_reg(0x2183, 0x00);
  // Bit 7 of the control byte reverses the direction: bytes are read from $2180 and stored at
  // 0x7F2000, which is g_ram + 0x12000 because bank $7F is the second 64 KiB.
  channel(3, 0x80, 0x80, 0x7F2000, 8);
  start(0x08);
  EXPECT_EQ(memcmp(g_ram + 0x12000, g_ram + 0x1000, 8), 0);
  // The port moves on by one for each byte read: 0x1000 + 8.
  EXPECT_EQ(g_vexa->wram_port_address, 0x1008u);
}

TEST_F(DmaTest, RegistersReadBackAndUnusedOnesReadZero) {
  EXPECT_EQ(reg(0x4301), 0xFF);  // reset values
  EXPECT_EQ(reg(0x4300), 0xFF);
  set_reg(0x4370, 0x00);
  EXPECT_EQ(reg(0x4370), 0x00);
  set_reg(0x4370, 0xFF);
  EXPECT_EQ(reg(0x4370), 0xFF);
  set_reg(0x4352, 0x34);
  set_reg(0x4353, 0x12);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x4352), 0x1234);
  for (uint16_t r : {0x433C, 0x433D, 0x433E}) {
    set_reg(r, 0x55);
    EXPECT_EQ(reg(r), 0x00);
  }
  set_reg(0x433F, 0x66);
  EXPECT_EQ(reg(0x433B), 0x66);  // $43xB and $43xF are one register
}

TEST_F(DmaTest, HdmaStartOnlyLatchesTheEnables) {
  // 0x84 has bits 2 and 7 set, one bit for each channel.
  set_reg(0x420C, 0x84);
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0x84);
  EXPECT_EQ(g_dma->channel[2].hdma_enabled, 1);
  EXPECT_EQ(g_dma->channel[7].hdma_enabled, 1);
  EXPECT_EQ(g_dma->channel[0].hdma_enabled, 0);
  EXPECT_EQ(g_dma->in_progress, 0);
  EXPECT_TRUE(bbus_writes.empty());
  // A new value replaces the old mask instead of adding to it, so channel 7 is switched off.
  set_reg(0x420C, 0x04);
  EXPECT_EQ(g_dma->channel[7].hdma_enabled, 0);
}

TEST_F(DmaTest, LoRomTransferFromBelowTheRomHalfGoesOffRails) {
  RomImage lorom(1u << 20, RomMap::LoRom);
  ASSERT_NE(boot(lorom), nullptr);
  channel(0, 0x00, 0x22, 0x801000, 1);
  // Capture begins after the boot, so nothing printed there can upset the exact comparison below.
  testing::internal::CaptureStdout();
  start(0x01);
  // The second start must add no output: the expected text holds the warning once.
  start(0x01);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning! DMA from addr 0x801000\n");
  EXPECT_EQ(g_fail, 1);
}

TEST_F(DmaTest, SaveBlockRoundTripsAndLoadMasksCorruptFields) {
  channel(4, 0x02, 0x40, 0x7E1234, 0x0102);
  std::vector<uint8_t> block(kDmaSavedSize);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  dma_saveload(g_dma, &save);
  ASSERT_EQ(save.position, kDmaSavedSize);
  // The reset wipes channel 4, so the values checked below must come from the block.
  dma_reset(g_dma);
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  dma_saveload(g_dma, &load);
  EXPECT_EQ(reg(0x4340), 0x02);
  EXPECT_EQ(reg(0x4341), 0x40);
  EXPECT_EQ(g_dma->channel[4].size, 0x0102);

  // A corrupt block: mode and step index out of range, an odd idle counter.
  for (int ch = 0; ch < 8; ++ch) {
    // Each channel takes 26 bytes, so channel 4's mode is at 4 * 26 + 16 = 120, and the idle
    // counter follows all eight at 208.
    block[ch * 26 + 16] = 0xFE;  // mode
    block[ch * 26 + 24] = 0xFF;  // step index
  }
  block[208] = 0xFF;  // idle counter $FFFFFFFF
  block[209] = 0xFF;
  block[210] = 0xFF;
  block[211] = 0xFF;
  SaveLoadStream corrupt = saveload_memory_stream(block.data(), block.size(), false);
  dma_saveload(g_dma, &corrupt);
  for (const DmaChannel& c : g_dma->channel) {
    EXPECT_LT(c.mode, 8);
    EXPECT_LT(c.step_index, 4);
  }
  // The loaded 0xFFFFFFFF is odd, so the load has to change it to pass.
  EXPECT_EQ(g_dma->idle_steps % 2, 0u);
  channel(0, 0x01, 0x18, 0x7E0000, 4);
  start(0x01);  // completes instead of stalling
  EXPECT_EQ(bbus_writes.size(), 4u);
  EXPECT_EQ(g_dma->in_progress, 0);
}

TEST_F(DmaTest, RegisterFileResetSaveAndFlags) {
  CpuRegisterFile* cpu = g_vexa_cpu;
  cpu_reset(cpu);
  EXPECT_EQ(cpu->s, 0x0100);
  EXPECT_EQ(cpu_getFlags(cpu), 0x34);
  EXPECT_EQ(cpu->e, 1);
  cpu->x = 0x1234;
  cpu->y = 0xABCD;
  cpu->s = 0x1FF0;
  // 0xC3 with the m and x bits (0x30) added reads back as 0xF3. Emulation mode also pins the stack
  // to page 1 and cuts the index registers to 8 bits, hence 0x1FF0 becoming 0x01F0.
  cpu_setFlags(cpu, 0xC3);  // emulation mode forces m and x
  EXPECT_EQ(cpu_getFlags(cpu), 0xF3);
  EXPECT_EQ(cpu->s, 0x01F0);
  EXPECT_EQ(cpu->x, 0x34);
  EXPECT_EQ(cpu->y, 0xCD);
  cpu->e = 0;
  cpu->x = 0x1234;
  // With e clear and the x flag 0, the index registers keep all 16 bits.
  cpu_setFlags(cpu, 0x00);
  EXPECT_EQ(cpu->x, 0x1234);

  cpu->a = 0xBEEF;
  cpu->pb = 0x80;
  std::vector<uint8_t> block(24);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  cpu_saveload(cpu, &save);
  // A copy is needed because the reset and the load both work on the same object. It has e at 0
  // where a reset gives 1, so a load that did nothing would fail the comparison.
  const CpuRegisterFile saved = *cpu;
  cpu_reset(cpu);
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  cpu_saveload(cpu, &load);
  EXPECT_EQ(memcmp(cpu, &saved, sizeof(saved)), 0);
  EXPECT_EQ(save.position, 24u);
}

}  // namespace
