// The power-on and boot fills of work RAM and video RAM, the register
// initialisation call and the byte rectangle writer.
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/tests/boot_image.h"
#include "game/level_load/level_load_register_reset.bodies.h"
#include "game/level_load/level_load_register_reset.image.h"
#include "ppu/ppu.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"

namespace {

using namespace boot_test;

const char* const kStubs = R"(
    org $80:8020        // the boot chain: back to the caller's wait
    PEA $FF02
    RTS

    org $C2:1230        // a 3 x 2 rectangle
    db $03, $02, $01, $02, $03, $04, $05, $06
)";

class BootClearsTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::boot_boot_clears);
    h.place(qel_listing::boot_reset);  // the power-on fill at $80:A8D8
    h.place(register_init_stand_in());
    h.place(kStubs);
    h.add_routine(0x80A8AD, CODE_80A8AD_M0X0);
    h.add_routine(0x80A8B4, CODE_80A8B4_M0X0);
    h.add_routine(0x80A8D8, CODE_80A8D8_M0X0);
    h.add_routine(0x80A912, CODE_80A912_M0X0);
    h.add_routine(0x80C0B4, CODE_80C0B4_M0X0);
  }
};

TEST_F(BootClearsTest, VideoRamFillPutsTheFillByteInBothHalvesOfEveryWord) {
  h.on_start([](CpuState& c) { cpu_write8(&c, 0x80, 0x2115, 0x80); });
  const MachineOutcome o = run_both(h, 0x80A8B4);
  for (size_t i = 0; i < o.vram.size(); ++i) ASSERT_EQ(o.vram[i], kVramFill * 0x0101) << i;
  EXPECT_EQ(o.a, 0x1801);
  // No work RAM; the VRAM address, channel 0 and its start ($2115 is the
  // start state's).
  qel_test::expect_declared_changes(h, 0x80A8B4, {.io = {0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x4300, 0x4301,
                                                         0x4302, 0x4303, 0x4304, 0x4305, 0x4306, 0x4308, 0x4309, 0x420B}});
}

TEST_F(BootClearsTest, BankSevenFFillLeavesBankSevenEUntouched) {
  h.on_start([](CpuState&) {
    for (uint32_t i = 0; i < 0x20000; ++i) g_ram[i] = static_cast<uint8_t>(i * 7);
  });
  const MachineOutcome o = run_both(h, 0x80A912);
  for (uint32_t i = 0x10000; i < 0x20000; ++i) ASSERT_EQ(o.wram[i], kWramFill) << i;
  for (uint32_t i = 0x0200; i < 0x10000; ++i) ASSERT_EQ(o.wram[i], static_cast<uint8_t>(i * 7)) << i;
  EXPECT_EQ(o.a, 0x0001);
  // Bank $7F and nothing else, through the work-RAM port and channel 0.
  h.on_start([](CpuState&) {});
  qel_test::expect_declared_changes(h, 0x80A912, {.results = {qel_test::wram_cells(0x7F0000, 0x10000)},
                                                  .io = {0x2180, 0x2181, 0x2182, 0x2183, 0x4300, 0x4301, 0x4302,
                                                         0x4303, 0x4304, 0x4305, 0x4306, 0x420B}});
}

// The power-on fill: register initialisation, all 128 KiB (stack included)
// get the fill byte, the WRAM port address runs round to 0, S = $01FF, and
// the boot chain continues at $80:8020.
TEST_F(BootClearsTest, PowerOnFillCoversAllWorkRamAndResetsTheStack) {
  const MachineOutcome o = run_both(h, 0x80A8D8);
  for (uint32_t i = 0; i < 0x20000; ++i) {
    if (i == 0x01FE || i == 0x01FF) continue;  // the boot chain's stand-in pushed its way back here
    ASSERT_EQ(o.wram[i], kWramFill) << i;
  }
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(g_vexa->wram_port_address, 0u);
  EXPECT_EQ(writes_to(o, 0x2115), (std::vector<uint8_t>{0x80}));
}

// Width 3, height 2 at word $1000: low bytes 1-3 at $1000-$1002 and 4-6 at
// $1080-$1082; the high bytes keep their values; $2115 ends at $80.
TEST_F(BootClearsTest, RectangleWritesLowBytesRowsOneHundredTwentyEightWordsApart) {
  h.on_start([](CpuState& c) {
    for (int i = 0; i < 0x8000; ++i) g_vexa->ppu->mem.vram[i] = 0xABCD;
    qel_test::set_wram16(0x7E004C, 0x1000);
    c.a = 0x1230;
    c.x = 0x00C2;
  });
  const MachineOutcome o = run_both(h, 0x80C0B4);
  const uint16_t expected[2][3] = {{0xAB01, 0xAB02, 0xAB03}, {0xAB04, 0xAB05, 0xAB06}};
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) EXPECT_EQ(o.vram[0x1000 + row * 0x80 + col], expected[row][col]);
  }
  EXPECT_EQ(o.vram[0x1003], 0xABCD);
  EXPECT_EQ(o.vram[0x1083], 0xABCD);
  EXPECT_EQ(writes_to(o, 0x2115), (std::vector<uint8_t>{0x00, 0x80}));
  EXPECT_EQ(word(o, 0x4C), 0x1100);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 8);
  // DP $4C advanced, the source pointer and counts in DP $4E-$54, the VRAM
  // port and its step.
  qel_test::expect_declared_changes(h, 0x80C0B4, {.results = {qel_test::dp_cells(0x4C)},
                                                  .scratch = {qel_test::dp_cells(0x4E, 7)},
                                                  .io = {0x2115, 0x2116, 0x2117, 0x2118}});

  // Cut at each run of the row loop: the interpreter resumes there.
  const std::vector<uint32_t> yields = expect_same_when_cut(h, 0x80C0B4, {40 * 8, 58 * 8, 80 * 8 + 8, 126 * 8});
  EXPECT_EQ(yields, (std::vector<uint32_t>{0x80C0CA, 0x80C0D5, 0x80C0D5, 0x80C0E2}));
}

// The register initialisation call with the register reset itself behind
// it, in place of its stand-in (its listing over the stand-in's bytes):
// registers $2101-$212D get 0 twice each, the fixed values follow (forced
// blank, $2115 and $211A = $80, the colour-math words, NMI and the joypad
// read off, $4201 = $FF), the six scroll registers 0 twice each, and every
// DMA channel's registers $43x0-$43xA end at 0; the call returns with 16-bit
// A, X and Y.
const qel_test::RoutineRow kRegisterResetRows[] = {
#include "game/level_load/level_load_register_reset.routine_rows.inc"
};

TEST_F(BootClearsTest, RegisterInitialisationWithTheRealRegisterReset) {
  qel_test::place_listings(h, {&qel_listing::level_load_register_reset}, kRegisterResetRows);
  h.on_start([](CpuState& c) {
    for (uint32_t ch = 0; ch < 8; ++ch) {
      for (uint32_t r = 0; r <= 0x0A; ++r) cpu_write8(&c, 0x80, static_cast<uint16_t>(0x4300 + 0x10 * ch + r), 0xA5);
    }
    cpu_write8(&c, 0x80, 0x4200, 0x81);
    c.x = 0x8181;
    c.y = 0x8181;
    c.flag_c = 1;
  });
  const MachineOutcome o = run_both(h, 0x80A8AD);
  for (uint16_t r = 0x2101; r < 0x212E; ++r) {
    const std::vector<uint8_t> w = writes_to(o, r);
    ASSERT_GE(w.size(), 2u) << std::hex << r;
    EXPECT_EQ(w[0], 0) << std::hex << r;
    EXPECT_EQ(w[1], 0) << std::hex << r;
  }
  for (const uint16_t r : {0x210D, 0x210E, 0x210F, 0x2110, 0x2111, 0x2112}) {
    const std::vector<uint8_t> w = writes_to(o, r);
    EXPECT_EQ(w, (std::vector<uint8_t>{0, 0, 0, 0})) << std::hex << r;  // the pass, then the scroll stores
  }
  EXPECT_EQ(writes_to(o, 0x2100), (std::vector<uint8_t>{0x8F}));
  EXPECT_EQ(writes_to(o, 0x2115).back(), 0x80);
  EXPECT_EQ(writes_to(o, 0x211A).back(), 0x80);
  EXPECT_EQ(writes_to(o, 0x2130).back(), 0x30);
  EXPECT_EQ(writes_to(o, 0x2132).back(), 0xE0);
  EXPECT_EQ(writes_to(o, 0x2106).back(), 0x00);
  EXPECT_EQ(o.cpu_registers[2], 0);  // NMI off
  EXPECT_EQ(o.cpu_registers[7], 0);  // the joypad read off
  for (int ch = 0; ch < 8; ++ch) {
    for (int r = 0; r <= 0x0A; ++r) EXPECT_EQ(o.dma_registers[ch * 12 + r], 0) << ch << " " << r;
  }
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
}

}  // namespace
