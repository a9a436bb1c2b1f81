// The register reset and the WRAM clear list: every register write in the
// stated order and the state the console is left in; the ranges of the list
// cleared word by word through the direct page.
#include "game/level_load/tests/level_load_fixture.h"
#include "ppu/ppu.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace level_load_test;
using qel_test::RegisterWrite;

constexpr uint32_t kReset = 0xB8819F, kClear = 0xBCB781;

// The picture-unit writes of the reset, from its steps: $2101-$212D twice
// each, the fixed values, then the six scroll registers twice each.
std::vector<RegisterWrite> reset_writes() {
  std::vector<RegisterWrite> w;
  for (uint16_t r = 0x2101; r <= 0x212D; ++r) w.insert(w.end(), {{r, 0}, {r, 0}});
  w.insert(w.end(), {{0x2100, 0x8F}, {0x2115, 0x80}, {0x211A, 0x80}, {0x2131, 0x00}, {0x2133, 0x00},
                     {0x2132, 0xE0}, {0x2130, 0x30}, {0x2106, 0x00}});
  for (const uint16_t r : {0x210D, 0x210F, 0x2111, 0x210E, 0x2110, 0x2112}) w.insert(w.end(), {{r, 0}, {r, 0}});
  return w;
}

class RegisterResetTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override { place_one(h, qel_listing::level_load_register_reset, 0x80); }
};

TEST_F(RegisterResetTest, ResetWritesEveryRegisterInOrder) {
  h.on_start([](CpuState& c) {
    for (uint16_t& w : g_vexa->ppu->mem.vram) w = 0xFFFF;
    for (uint16_t& w : g_vexa->ppu->mem.cgram) w = 0x7FFF;
    for (uint16_t& w : g_vexa->ppu->mem.oam) w = 0xFFFF;
    for (uint16_t ch = 0; ch < 8; ++ch) {
      for (uint16_t r = 0; r < 0x0C; ++r) cpu_write8(&c, 0x80, static_cast<uint16_t>(0x4300 | ch << 4 | r), 0x55);
    }
    cpu_write8(&c, 0x80, 0x4200, 0xB1);  // NMI, both timers, joypad read
    cpu_write8(&c, 0x80, 0x420C, 0xFF);
  });
  const MachineOutcome o = run_both(h, kReset, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.bbus_writes, reset_writes());
  // DMA registers $43x0-$43xA of every channel are 0; $43xB keeps its value.
  for (int ch = 0; ch < 8; ++ch) {
    for (int r = 0; r < 0x0C; ++r) EXPECT_EQ(o.dma_registers[ch * 12 + r], r == 0x0B ? 0x55 : 0x00) << ch << " " << r;
  }
  // NMI, timers and the joypad read off, WRIO $FF, no HDMA channel on.
  EXPECT_EQ(o.cpu_registers[0], 0);  // H timer IRQ
  EXPECT_EQ(o.cpu_registers[1], 0);  // V timer IRQ
  EXPECT_EQ(o.cpu_registers[2], 0);  // NMI
  EXPECT_EQ(o.cpu_registers[7], 0);  // automatic joypad read
  EXPECT_EQ(o.cpu_registers[8], 1);  // WRIO $FF: its bit 7 (the counter latch line) high
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);
  // The data ports written in the first pass store $00 where that pass had
  // just pointed them: OAM word 0, colour 0, and with VMAIN 0 (step after the
  // low byte) the low bytes of VRAM words 0 and 1 and the high byte of word 2.
  EXPECT_EQ(o.oam[0], 0x0000);
  EXPECT_EQ(o.oam[1], 0xFFFF);
  EXPECT_EQ(o.cgram[0], 0x0000);
  EXPECT_EQ(o.cgram[1], 0x7FFF);
  EXPECT_EQ(o.vram[0], 0xFF00);
  EXPECT_EQ(o.vram[1], 0xFF00);
  EXPECT_EQ(o.vram[2], 0x00FF);
  EXPECT_EQ(o.vram[3], 0xFFFF);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  EXPECT_EQ(o.s, 0x01FF);
  // Registers only, no work RAM: the picture unit's, NMITIMEN, WRIO, "$00 to
  // register $4202 + X (WRMPYA $4202 to HDMAEN $420C, once each)" and the
  // DMA channels' (the start state's too).
  qel_test::DeclaredChanges d{.io = {0x4200, 0x4201}};
  for (uint16_t r = 0x4202; r <= 0x420C; ++r) d.io.push_back(r);
  for (const RegisterWrite& w : reset_writes()) d.io.push_back(w.address);
  for (uint16_t ch = 0; ch < 8; ++ch) {
    for (uint16_t r = 0; r < 0x0C; ++r) d.io.push_back(static_cast<uint16_t>(0x4300 | ch << 4 | r));
  }
  qel_test::expect_declared_changes(h, kReset, d, {.call_kind = kCallKindJsl});
}

TEST_F(RegisterResetTest, ResetDeadlineAtItsEntry) {
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kReset, {0, 400, 4000}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kReset);
}

// ---- the WRAM clear list -------------------------------------------------------

struct Range {
  uint16_t start, length;
};

class WramClearTest : public RegisterResetTest {
 protected:
  void list(const std::vector<Range>& ranges, uint16_t end = 0x8000) {
    uint32_t at = 0xBCB7A0;
    for (const Range& r : ranges) {
      h.rom().put16(at, r.start);
      h.rom().put16(at + 2, r.length);
      at += 4;
    }
    h.rom().put16(at, end);
  }
  void start(uint16_t d) {
    h.on_start([d](CpuState& c) {
      for (uint32_t i = 0x0200; i < 0x1000; ++i) g_ram[i] = 0xAA;
      c.d = d;
      c.db = 0x80;
    });
  }
};

TEST_F(WramClearTest, ClearsTheListedWordsAtDPlusStart) {
  list({{0x0300, 4}, {0x0400, 3}, {0x0500, 2}, {0x0600, 0x20}});
  for (const uint16_t d : {uint16_t{0x0000}, uint16_t{0x0100}}) {
    SCOPED_TRACE(d);
    start(d);
    const MachineOutcome o = run_both(h, kClear, {.call_kind = kCallKindJsl});
    std::vector<bool> cleared(0x1000, false);
    for (uint32_t i = 0; i < 4; ++i) cleared[d + 0x0300 + i] = true;
    for (uint32_t i = 0; i < 2; ++i) cleared[d + 0x0400 + i] = true;  // length 3: one word
    for (uint32_t i = 0; i < 2; ++i) cleared[d + 0x0500 + i] = true;
    for (uint32_t i = 0; i < 0x20; ++i) cleared[d + 0x0600 + i] = true;
    for (uint32_t i = 0x0200; i < 0x1000; ++i) ASSERT_EQ(o.wram[i], cleared[i] ? 0x00 : 0xAA) << std::hex << i;
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.s, 0x01FF);
    // From the pattern: the listed words and nothing else.
    h.on_start([d](CpuState& c) {
      c.d = d;
      c.db = 0x80;
    });
    qel_test::DeclaredChanges changes;
    for (const uint16_t at : {0x0300, 0x0400, 0x0500}) changes.results.push_back(qel_test::wram_cells(d + at, 4));
    changes.results.back().size = 2;
    changes.results[1].size = 2;
    changes.results.push_back(qel_test::wram_cells(d + 0x0600u, 0x20));
    qel_test::expect_declared_changes(h, kClear, changes, {.call_kind = kCallKindJsl});
  }
}

TEST_F(WramClearTest, EmptyListClearsNothing) {
  for (const uint16_t end : {uint16_t{0x8000}, uint16_t{0xFFFF}}) {
    list({}, end);
    start(0);
    const MachineOutcome o = run_both(h, kClear, {.call_kind = kCallKindJsl});
    for (uint32_t i = 0x0200; i < 0x1000; ++i) ASSERT_EQ(o.wram[i], 0xAA) << std::hex << i;
  }
}

// Direct-page stores wrap within bank 0: D + start past $FFFF comes round
// to low work RAM.
TEST_F(WramClearTest, DirectPageAddressWrapsInBankZero) {
  list({{0x0400, 4}});
  start(0xFE00);  // $FE00 + $0400 = $0200 in bank 0
  const MachineOutcome o = run_both(h, kClear, {.call_kind = kCallKindJsl});
  for (uint32_t i = 0x0200; i < 0x0204; ++i) EXPECT_EQ(o.wram[i], 0x00);
  EXPECT_EQ(o.wram[0x0204], 0xAA);
}

TEST_F(WramClearTest, DeadlineAtItsEntry) {
  list({{0x0300, 0x100}});
  start(0);
  const std::vector<uint32_t> yields = expect_same_when_cut(h, kClear, {0, 800, 8000}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields.front(), kClear);
}

}  // namespace
