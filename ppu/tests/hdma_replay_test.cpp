// Per-line HDMA replay: table entries, repeat and indirect modes, table
// placement in WRAM and ROM, and tables that run out of memory. The replay's
// register writes are logged per line.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "ppu/hdma_replay.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/tests/bus_fixture.h"

namespace {

struct LoggedWrite {
  int line;
  uint8_t reg;
  uint8_t value;
  bool operator==(const LoggedWrite&) const = default;
};

std::vector<LoggedWrite> g_log;
int g_line = 0;
void log_write(uint8_t reg, uint8_t value) { g_log.push_back({g_line, reg, value}); }

void PrintTo(const LoggedWrite& w, std::ostream* os) {
  *os << "{line " << w.line << ", $21" << std::hex << int(w.reg) << " = $" << int(w.value) << std::dec << "}";
}

class HdmaTest : public qel_test::BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    image.put(0xC08000, {0x02, 0x77, 0x01, 0x78, 0x00});
    ASSERT_NE(boot(image), nullptr);
    g_log.clear();
    simple_hdma_set_write_observer_for_tests(&log_write);
  }
  void TearDown() override {
    simple_hdma_set_write_observer_for_tests(nullptr);
    BusTest::TearDown();
  }

  // A channel set up through its $43x0-$43x7 registers.
  void channel(int ch, uint8_t control, uint8_t b_address, uint32_t table, uint8_t indirect_bank = 0) {
    const uint16_t base = static_cast<uint16_t>(0x4300 | ch << 4);
    dma_write(g_dma, base + 0, control);
    dma_write(g_dma, base + 1, b_address);
    dma_write(g_dma, base + 2, static_cast<uint8_t>(table));
    dma_write(g_dma, base + 3, static_cast<uint8_t>(table >> 8));
    dma_write(g_dma, base + 4, static_cast<uint8_t>(table >> 16));
    dma_write(g_dma, base + 7, indirect_bank);
  }
  static void wram(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) g_ram[(address - 0x7E0000 + i) & 0x1FFFF] = bytes[i];
  }
  // The frame drawer's order: HDMA started from the mask, states set up, and
  // after each line 0..224 every set-up channel steps in channel order.
  void run_frame(uint8_t mask) {
    dma_startDma(g_dma, mask, true);
    SimpleHdma states[8];
    for (int ch = 0; ch < 8; ++ch) SimpleHdma_Init(&states[ch], &g_dma->channel[ch]);
    for (g_line = 0; g_line <= 224; ++g_line) {
      for (int ch = 0; ch < 8; ++ch) {
        if (g_dma->channel[ch].hdma_enabled) SimpleHdma_DoLine(&states[ch]);
      }
    }
  }

  qel_test::RomImage image;
};

using Log = std::vector<LoggedWrite>;

TEST_F(HdmaTest, HoldCountWritesOnceAndHolds) {
  // $03 in mode 0: one write, held two more lines; the fourth line loads the next entry.
  wram(0x7E1000, {0x03, 0xAA, 0x02, 0xBB, 0x00});
  channel(2, 0x00, 0x05, 0x7E1000);
  run_frame(0x04);
  EXPECT_EQ(g_log, (Log{{0, 0x05, 0xAA}, {3, 0x05, 0xBB}}));
  EXPECT_EQ(g_ppu->regs.bgmode, 0xBB);  // the writes reach the picture unit
}

TEST_F(HdmaTest, RepeatCountWritesEveryLine) {
  // $83 in mode 1: registers b and b + 1 on each of three lines.
  wram(0x7E1000, {0x83, 0x11, 0x12, 0x21, 0x22, 0x31, 0x32, 0x00});
  channel(0, 0x01, 0x0D, 0x7E1000);
  run_frame(0x01);
  EXPECT_EQ(g_log, (Log{{0, 0x0D, 0x11}, {0, 0x0E, 0x12}, {1, 0x0D, 0x21}, {1, 0x0E, 0x22}, {2, 0x0D, 0x31},
                        {2, 0x0E, 0x32}}));
}

TEST_F(HdmaTest, IndirectEntryReadsItsDataAddress) {
  // $82 indirect in mode 0: the word after the count byte, in the indirect bank, holds the data.
  wram(0x7E1000, {0x82, 0x00, 0x20, 0x00});
  wram(0x7E2000, {0xD1, 0xD2});
  channel(1, 0x40, 0x21, 0x7E1000, 0x7E);
  dma_startDma(g_dma, 0x02, true);
  SimpleHdma s;
  SimpleHdma_Init(&s, &g_dma->channel[1]);
  const uint8_t* start = s.table;
  g_line = 0;
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(s.table - start, 3);
  g_line = 1;
  SimpleHdma_DoLine(&s);
  g_line = 2;
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(s.table, nullptr);  // the count byte 0 ended the table
  EXPECT_EQ(g_log, (Log{{0, 0x21, 0xD1}, {1, 0x21, 0xD2}}));
}

TEST_F(HdmaTest, CountEightyWritesOnceThenWaits127Lines) {
  wram(0x7E1000, {0x80, 0x55, 0x01, 0x66, 0x00});
  channel(7, 0x00, 0x26, 0x7E1000);
  run_frame(0x80);
  EXPECT_EQ(g_log, (Log{{0, 0x26, 0x55}, {128, 0x26, 0x66}}));
}

TEST_F(HdmaTest, FourRegisterModeAndChannelOrder) {
  wram(0x7E1000, {0x01, 1, 2, 3, 4, 0x00});
  wram(0x7E1100, {0x01, 9, 0x00});
  channel(3, 0x04, 0x26, 0x7E1000);
  channel(5, 0x00, 0x32, 0x7E1100);
  run_frame(0x28);
  EXPECT_EQ(g_log, (Log{{0, 0x26, 1}, {0, 0x27, 2}, {0, 0x28, 3}, {0, 0x29, 4}, {0, 0x32, 9}}));
}

TEST_F(HdmaTest, NothingFromDisabledChannelsOrAnEmptyTable) {
  wram(0x7E1000, {0x01, 0x42, 0x00});
  wram(0x7E1100, {0x00, 0x42});
  channel(0, 0x00, 0x05, 0x7E1000);  // not in the mask
  channel(1, 0x00, 0x05, 0x7E1100);
  run_frame(0x02);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(HdmaTest, TablesInRomAndInTheLowMirror) {
  channel(0, 0x00, 0x05, 0xC08000);  // ROM table {02, 77, 01, 78, 00}
  wram(0x7E1F00, {0x01, 0x99, 0x00});
  channel(1, 0x00, 0x06, 0x801F00);  // bank $80 below $2000: WRAM
  run_frame(0x03);
  EXPECT_EQ(g_log, (Log{{0, 0x05, 0x77}, {0, 0x06, 0x99}, {2, 0x05, 0x78}}));
}

TEST_F(HdmaTest, GuestAddressMapping) {
  EXPECT_EQ(SimpleHdma_GetPtr(0x801F00), g_ram + 0x1F00);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7F0200), g_ram + 0x10200);
  EXPECT_EQ(SimpleHdma_GetPtr(0x7E0200), g_ram + 0x0200);
  EXPECT_EQ(SimpleHdma_GetPtr(0x001FFF), g_ram + 0x1FFF);
  EXPECT_EQ(SimpleHdma_GetPtr(0xC08000), g_vexa->cart->rom + image.offset_of(0xC08000));
}

TEST_F(HdmaTest, TableRunningOutOfWramEndsTheChannel) {
  g_ram[0x1FFFF] = 0x01;  // a count byte at $7F:FFFF, its data beyond WRAM
  channel(0, 0x00, 0x05, 0x7FFFFF);
  dma_startDma(g_dma, 0x01, true);
  SimpleHdma s;
  SimpleHdma_Init(&s, &g_dma->channel[0]);
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(s.table, nullptr);
  EXPECT_EQ(s.line_counter, 0);  // still counted down
  EXPECT_TRUE(g_log.empty());
  // An indirect address word split across the end of WRAM ends it too.
  g_ram[0x1FFFE] = 0x01;
  channel(0, 0x40, 0x05, 0x7FFFFE, 0x7E);
  SimpleHdma_Init(&s, &g_dma->channel[0]);
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(s.table, nullptr);
  EXPECT_TRUE(g_log.empty());
}

}  // namespace
