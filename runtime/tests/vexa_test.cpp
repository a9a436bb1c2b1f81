// The console record: beam timing, internal registers, joypads, the WRAM
// port, the general bus, audio catch-up and the saved blocks.
#include <gtest/gtest.h>

#include <vector>

#include "audio/apu.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/interp_bridge.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"
#include "runtime/tests/bus_fixture.h"

namespace {

// Held in 64 bits, so products such as 225 * kLine need no cast before they reach the beam
// functions.
constexpr uint64_t kLine = kVexaMasterPerLine;

// Each test runs on a freshly booted console. Registers are reached through the CPU's own bus in
// bank 0, so a read here has the same side effects as one made by a game: flags clear, ports
// advance and a status poll lets time pass.
class VexaTest : public qel_test::BusTest {
 protected:
  void SetUp() override {
    // The base fixture is set up before boot() is called. A fatal failure in SetUp makes gtest
    // skip the test body, so no test runs with a null console.
    BusTest::SetUp();
    vexa = boot();
    ASSERT_NE(vexa, nullptr);
  }
  uint8_t reg(uint16_t address) { return cpu_read8(&g_cpu, 0x00, address); }
  void set_reg(uint16_t address, uint8_t value) { cpu_write8(&g_cpu, 0x00, address, value); }
  VexaSystem* vexa = nullptr;
};

TEST_F(VexaTest, ResetValuesOfTheArithmeticRegisters) {
  // 0xFE01 is 0xFF times 0xFF, in keeping with the multiplicand of 0xFF checked below.
  EXPECT_EQ(reg(0x4216) | reg(0x4217) << 8, 0xFE01);
  EXPECT_EQ(reg(0x4214) | reg(0x4215) << 8, 0x0101);
  EXPECT_EQ(vexa->timing.htimer, 0x01FF);
  EXPECT_EQ(vexa->timing.vtimer, 0x01FF);
  EXPECT_EQ(vexa->timing.multiplicand, 0xFF);
}

TEST_F(VexaTest, AFullFrameOfBeamReturnsToLineZero) {
  vexa_advance_beam(vexa, kMasterCyclesPerFrame, true);
  EXPECT_EQ(vexa->timing.h, 0);
  EXPECT_EQ(vexa->timing.v, 0);
  EXPECT_EQ(vexa->timing.in_vblank, 0);

  vexa_advance_beam(vexa, 225 * kLine - 1, true);
  EXPECT_EQ(vexa->timing.v, 224);
  EXPECT_EQ(vexa->timing.h, kLine - 1);
  EXPECT_EQ(vexa->timing.in_vblank, 0);
  vexa_advance_beam(vexa, 1, true);
  EXPECT_EQ(vexa->timing.v, 225);
  EXPECT_EQ(vexa->timing.in_vblank, 1);
  vexa_advance_beam(vexa, 37 * kLine, true);
  EXPECT_EQ(vexa->timing.v, 0);
  EXPECT_EQ(vexa->timing.in_vblank, 0);
}

TEST_F(VexaTest, AutoJoypadBusyWindowAfterLine225Starts) {
  set_reg(0x4200, 0x01);
  vexa_advance_beam(vexa, 225 * kLine, true);
  // Each $4212 read lets 64 master cycles pass: busy for 4,224 cycles.
  int busy_reads = 0;
  uint8_t status = 0;
  // The cap of 80 reads covers 5,120 cycles, more than the busy window but still inside vertical
  // blanking, so bit 7 must stay set throughout.
  for (int i = 0; i < 80; ++i) {
    status = reg(0x4212);
    EXPECT_EQ(status & 0x80, 0x80);
    if ((status & 1) == 0) break;
    ++busy_reads;
  }
  // The time passes before the status is sampled: 4,224 / 64 = 66 reads use up the window, and the
  // 66th already sees it closed, leaving 65 busy ones.
  EXPECT_EQ(busy_reads, 4224 / 64 - 1);
  // Disabling auto-joypad ends the window at once.
  set_reg(0x4200, 0x00);
  vexa_advance_beam(vexa, kMasterCyclesPerFrame - 225 * kLine - 66 * 64, true);
  set_reg(0x4200, 0x01);
  vexa_advance_beam(vexa, 225 * kLine + 100, true);
  EXPECT_EQ(vexa->timing.autojoy_busy, 4224 - 100);
  set_reg(0x4200, 0x00);
  EXPECT_EQ(vexa->timing.autojoy_busy, 0);
}

TEST_F(VexaTest, StatusPollingLetsTimePassUnlessTheInterpreterDrivesTheBeam) {
  // The first poll moves H from 900 to 964, before horizontal blanking, and the second to 1,028,
  // inside it. Bit 6 follows the position after the step.
  vexa_advance_beam(vexa, 900, true);
  EXPECT_EQ(reg(0x4212) & 0x40, 0x00);  // H 964
  EXPECT_EQ(reg(0x4212) & 0x40, 0x40);  // H 1,028
  g_interp_apu_driving = 1;
  EXPECT_EQ(reg(0x4212) & 0x40, 0x40);
  EXPECT_EQ(vexa->timing.h, 1028);
  // This switch is a global and not part of the console record, so the test puts it back itself.
  g_interp_apu_driving = 0;
}

TEST_F(VexaTest, MultiplyAndDivide) {
  set_reg(0x4202, 7);
  // Writing the second factor starts the multiplication, and the product can be read at once.
  set_reg(0x4203, 3);
  EXPECT_EQ(reg(0x4216), 21);
  EXPECT_EQ(reg(0x4217), 0);
  set_reg(0x4204, 0x34);
  set_reg(0x4205, 0x12);
  // Writing the divisor starts the division. Dividing by zero gives a quotient of 0xFFFF and
  // leaves the dividend as the remainder, in the same registers that held the product.
  set_reg(0x4206, 0);
  EXPECT_EQ(reg(0x4214) | reg(0x4215) << 8, 0xFFFF);
  EXPECT_EQ(reg(0x4216) | reg(0x4217) << 8, 0x1234);
  // The dividend is still in place, so a new divisor is enough: 0x1234 / 0x10 is 0x123, remainder
  // 4.
  set_reg(0x4206, 0x10);
  EXPECT_EQ(reg(0x4214) | reg(0x4215) << 8, 0x0123);
  EXPECT_EQ(reg(0x4216) | reg(0x4217) << 8, 0x0004);
}

TEST_F(VexaTest, JoypadSerialAndAutomaticReads) {
  vexa->pad[0] = kPadB;
  vexa->pad[1] = kPadR;
  // Automatic reading has not been enabled here, yet the result registers already show the pads. B
  // is the top bit of the high byte; R is bit 4 of the low byte.
  EXPECT_EQ(reg(0x4219), 0x80);
  EXPECT_EQ(reg(0x4218), 0x00);
  EXPECT_EQ(reg(0x421A), 0x10);
  EXPECT_EQ(reg(0x421B), 0x00);

  set_reg(0x4016, 1);
  EXPECT_EQ(reg(0x4016), 1);  // strobe high: live B
  set_reg(0x4016, 0);
  std::vector<uint8_t> bits;
  // Dropping the strobe starts the sequence at B. Sixteen reads take out the pad's bits, and the
  // seventeenth finds none left and answers 1.
  for (int i = 0; i < 17; ++i) bits.push_back(reg(0x4016));
  std::vector<uint8_t> expected(17, 0);
  expected[0] = 1;   // B
  expected[16] = 1;  // past the 16 bits
  EXPECT_EQ(bits, expected);
  EXPECT_EQ(reg(0x4017), 0);  // pad 2 bit 0 (B) clear
  // Index 2 lies beyond the two pads set above and answers 1, like a port with no bits left.
  EXPECT_EQ(joypad_read_serial(vexa, 2), 1);
}

TEST_F(VexaTest, VerticalAndHorizontalTimerIrqs) {
  set_reg(0x4209, 10);
  set_reg(0x420A, 0);
  set_reg(0x4200, 0x20);  // V-IRQ only
  vexa_advance_beam(vexa, 10 * kLine, true);
  EXPECT_EQ(reg(0x4211), 0x00);
  vexa_advance_beam(vexa, 1, true);
  EXPECT_EQ(reg(0x4211), 0x80);
  EXPECT_EQ(reg(0x4211), 0x00);  // reading clears it

  set_reg(0x4207, 100);  // H timer 100: master cycle 400 of line 10
  set_reg(0x4208, 0);
  set_reg(0x4200, 0x30);
  vexa_advance_beam(vexa, 399, true);  // line 10, H 1 -> H 400: the IRQ point not yet passed
  EXPECT_EQ(vexa->timing.irq_flag, 0);
  vexa_advance_beam(vexa, 1, true);
  EXPECT_EQ(vexa->timing.irq_flag, 1);
  set_reg(0x4200, 0x00);  // both timers off: the flag is dropped
  EXPECT_EQ(vexa->timing.irq_flag, 0);
}

TEST_F(VexaTest, NmiFlagReadsOnce) {
  vexa->timing.nmi_flag = 1;
  // Bit 7 is the flag and is cleared by the read; the low bits, 0x02, stay the same.
  EXPECT_EQ(reg(0x4210), 0x82);
  EXPECT_EQ(reg(0x4210), 0x02);
}

TEST_F(VexaTest, CounterLatchLineReadsBack) {
  set_reg(0x4201, 0x81);
  // Only bit 7 of the written value comes back here: 0x81 reads as 0x80.
  EXPECT_EQ(reg(0x4213), 0x80);
  set_reg(0x4201, 0x01);
  EXPECT_EQ(reg(0x4213), 0x00);
}

// Taking bit 7 of $4201 from 1 to 0 latches the picture unit's beam counters
// (as a $2137 read does): $213C/$213D then give the position, and $213F bit 6
// says they were latched. Any other pair of writes latches nothing.
TEST_F(VexaTest, CounterLatchLineLatchesTheBeamCountersOnItsFallingEdge) {
  struct Case {
    uint8_t first;
    uint8_t second;
    bool latches;
  } const cases[] = {{0x80, 0x00, true}, {0xFF, 0x7F, true}, {0x00, 0x00, false},
                     {0x80, 0x80, false}, {0x00, 0x80, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.first) << " then " << int(c.second));
    // This gives every case the same starting level. The write may itself be a falling edge, as
    // after the 0x80, 0x80 case, so the flag must be cleared after it and not before.
    set_reg(0x4201, 0x00);
    reg(0x213F);  // clears the latched flag and the byte toggles
    // The added 600 cycles are a multiple of 4, because the horizontal counter moves once in 4
    // master cycles. The position carries over between cases, so the expected values are taken
    // from the live beam.
    vexa_advance_beam(vexa, 3 * kLine + 4 * 150, true);
    const uint16_t h = static_cast<uint16_t>(vexa->timing.h / 4);
    const uint16_t v = vexa->timing.v;
    set_reg(0x4201, c.first);
    set_reg(0x4201, c.second);
    vexa_advance_beam(vexa, 5 * kLine, true);  // the latch keeps the earlier position
    EXPECT_EQ((reg(0x213F) >> 6) & 1, c.latches ? 1 : 0);
    if (!c.latches) continue;
    // Bit 7 is already 0 in the latching cases, so this write is no new edge and must not replace
    // the latched position.
    set_reg(0x4201, c.second);
    const uint16_t latched_h = static_cast<uint16_t>(reg(0x213C) | (reg(0x213C) & 1) << 8);
    const uint16_t latched_v = static_cast<uint16_t>(reg(0x213D) | (reg(0x213D) & 1) << 8);
    EXPECT_EQ(latched_h, h);
    EXPECT_EQ(latched_v, v);
  }
}

TEST_F(VexaTest, WramPortAdvancesAndWrapsAt128KiB) {
  set_reg(0x2181, 0xFF);
  set_reg(0x2182, 0xFF);
  set_reg(0x2183, 0x03);  // only bit 0 counts
  EXPECT_EQ(vexa->wram_port_address, 0x1FFFFu);
  set_reg(0x2180, 0xA1);
  set_reg(0x2180, 0xA2);
  EXPECT_EQ(g_ram[0x1FFFF], 0xA1);
  EXPECT_EQ(g_ram[0x00000], 0xA2);
  // The address bytes are written in the opposite order this time, with the same result.
  set_reg(0x2183, 0x01);
  set_reg(0x2182, 0xFF);
  set_reg(0x2181, 0xFF);
  EXPECT_EQ(reg(0x2180), 0xA1);
  EXPECT_EQ(reg(0x2180), 0xA2);
  // Two reads from 0x1FFFF step the address to 0 and then to 1.
  EXPECT_EQ(vexa->wram_port_address, 1u);
}

TEST_F(VexaTest, GeneralBusWritesWramAndOffersEveryWriteToTheCartridge) {
  vexa_write(vexa, 0x7E1234, 0x5C);
  EXPECT_EQ(g_ram[0x1234], 0x5C);
  vexa_write(vexa, 0x001FFF, 0x11);
  EXPECT_EQ(g_ram[0x1FFF], 0x11);
  // Writes that land in work RAM must leave save RAM untouched, including the one through the bank
  // 0 mirror.
  for (uint32_t i = 0; i < g_sram_size; ++i) ASSERT_EQ(g_sram[i], 0) << i;
  vexa_write(vexa, 0x206000, 0x77);  // save RAM through the cartridge
  EXPECT_EQ(g_sram[0], 0x77);
  EXPECT_EQ(vexa_read(vexa, 0x206000), 0x77);
  // Bank 0x7F is the second 64 KiB of work RAM, so offset 0x1234 is at index 0x11234.
  EXPECT_EQ(vexa_read(vexa, 0x7F0000 | 0x1234), g_ram[0x11234]);
  EXPECT_EQ(vexa_read(vexa, 0x002181), 0);
  vexa_write(vexa, 0x004202, 9);
  vexa_write(vexa, 0x004203, 9);
  // The factors went in through bank 0x00 and the product comes out through bank 0x80, which shows
  // the same registers.
  EXPECT_EQ(vexa_read(vexa, 0x804216), 81);
}

TEST_F(VexaTest, SyncMovesTheBeamForwardOnly) {
  vexa->beam_sync_clock = 1000;
  vexa_sync_master_clock(vexa, 1000 + 3 * kLine + 5);
  EXPECT_EQ(vexa->timing.v, 3);
  EXPECT_EQ(vexa->timing.h, 5);
  // A clock that steps back becomes the new reference, but the beam stays where it is.
  vexa_sync_master_clock(vexa, 10);
  EXPECT_EQ(vexa->beam_sync_clock, 10u);
  EXPECT_EQ(vexa->timing.v, 3);
}

TEST_F(VexaTest, CatchupRunsWholeCyclesUpToTenThousand) {
  const uint64_t before = apu_cycles(vexa->apu);
  vexa->timing.apu_catchup_cycles = 12.75;
  vexa_catchupApu(vexa);
  // Only whole cycles are run; the fraction of 0.75 stays in the balance for a later call.
  EXPECT_EQ(apu_cycles(vexa->apu) - before, 12u);
  EXPECT_DOUBLE_EQ(vexa->timing.apu_catchup_cycles, 0.75);
  // One call runs at most 10,000 cycles, and the rest of a larger balance is dropped, fraction
  // included, so the total is 12 + 10,000.
  vexa->timing.apu_catchup_cycles = 25000.5;
  vexa_catchupApu(vexa);
  EXPECT_EQ(apu_cycles(vexa->apu) - before, 10012u);
  EXPECT_DOUBLE_EQ(vexa->timing.apu_catchup_cycles, 0.0);
  uint64_t calls = 0;
  uint64_t cycles = 0;
  vexa_catchup_stats(&calls, &cycles);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(cycles, 10012u);
}

// Saves the three blocks in two passes: the first has no buffer and only counts the position, the
// second writes into a vector of that size. The block order must match load_blocks.
std::vector<uint8_t> save_blocks(VexaSystem* v, uint32_t version) {
  vexa_saveload_set_version(version);
  SaveLoadStream measure = saveload_memory_stream(nullptr, 0, true);
  vexa_timing_saveload(v, &measure);
  vexa_wram_port_saveload(v, &measure);
  vexa_joypad_saveload(v, &measure);
  std::vector<uint8_t> out(measure.position);
  SaveLoadStream s = saveload_memory_stream(out.data(), out.size(), true);
  vexa_timing_saveload(v, &s);
  vexa_wram_port_saveload(v, &s);
  vexa_joypad_saveload(v, &s);
  EXPECT_EQ(s.error, 0);
  return out;
}

// The data is taken by value because the stream needs a writable pointer. The version must be the
// one used to save, and the final position check catches a layout that reads fewer or more bytes
// than were written.
void load_blocks(VexaSystem* v, std::vector<uint8_t> data, uint32_t version) {
  vexa_saveload_set_version(version);
  SaveLoadStream s = saveload_memory_stream(data.data(), data.size(), false);
  vexa_timing_saveload(v, &s);
  vexa_wram_port_saveload(v, &s);
  vexa_joypad_saveload(v, &s);
  EXPECT_EQ(s.error, 0);
  EXPECT_EQ(s.position, data.size());
}

TEST_F(VexaTest, SavedBlocksRoundTripInEveryVersionLayout) {
  vexa->timing.h = 1200;
  vexa->timing.v = 230;
  vexa->timing.quotient = 0x4321;
  vexa->wram_port_address = 0x1ABCD;
  vexa->joy_strobe = 1;
  vexa->joy_read_count[1] = 5;
  vexa->joy_latch[0] = 0x0ABC;
  const VexaSystem saved = *vexa;
  // Version 9 takes 40 bytes of timing, 4 of port address and 7 of joypad state, 51 in all.
  // Version 6 has no joypad bytes, and version 5 has 48 bytes of timing.
  EXPECT_EQ(save_blocks(vexa, 9).size(), 40u + 4 + 7);
  EXPECT_EQ(save_blocks(vexa, 6).size(), 40u + 4);
  EXPECT_EQ(save_blocks(vexa, 5).size(), 48u + 4);

  for (uint32_t version : {9u, 5u}) {
    const std::vector<uint8_t> data = save_blocks(vexa, version);
    vexa_reset(vexa, false);
    // A value that differs from the saved one shows that loading version 5, which carries no
    // joypad block, clears the latch and does not just leave it alone.
    vexa->joy_latch[0] = 0x1111;
    load_blocks(vexa, data, version);
    EXPECT_EQ(vexa->timing.h, 1200);
    EXPECT_EQ(vexa->timing.v, 230);
    EXPECT_EQ(vexa->timing.quotient, 0x4321);
    EXPECT_EQ(vexa->wram_port_address, 0x1ABCDu);
    EXPECT_EQ(vexa->joy_latch[0], version >= 7 ? saved.joy_latch[0] : 0);
    EXPECT_EQ(vexa->joy_read_count[1], version >= 7 ? 5 : 0);
  }
}

TEST_F(VexaTest, LoadingACorruptBlockKeepsTheBeamAndPortInRange) {
  // None of these values can arise from normal running. After a save and a load the beam must be
  // inside the frame, the port address cut to 17 bits and the strobe to its low bit.
  vexa->timing.h = 5000;
  vexa->timing.v = 999;
  vexa->wram_port_address = 0xFFFFFFFFu;
  vexa->joy_strobe = 0xFE;
  const std::vector<uint8_t> data = save_blocks(vexa, 9);
  load_blocks(vexa, data, 9);
  EXPECT_LT(vexa->timing.h, kLine);
  EXPECT_LT(vexa->timing.v, kVexaLinesPerFrame);
  EXPECT_EQ(vexa->wram_port_address, 0x1FFFFu);
  EXPECT_EQ(vexa->joy_strobe, 0);
  set_reg(0x2180, 0x42);  // lands inside WRAM
  EXPECT_EQ(g_ram[0x1FFFF], 0x42);
  // A further full frame checks that the beam can still run from the repaired position.
  vexa_advance_beam(vexa, kMasterCyclesPerFrame, true);
  EXPECT_LT(vexa->timing.v, kVexaLinesPerFrame);
}

}  // namespace

namespace {

// After the automatic read, a standard pad's serial port answers 1 (its 16
// bits were clocked out), so the game's standard-controller check keeps the
// pad; a strobe starts a new serial sequence.
TEST_F(VexaTest, AutomaticReadLeavesTheSerialPortsAnsweringOne) {
  vexa->pad[0] = kPadB;
  set_reg(0x4200, 0x01);
  set_reg(0x4016, 0x00);  // the game's plain write: no strobe
  vexa_advance_beam(vexa, 226 * kLine, true);
  EXPECT_EQ(reg(0x4016) & 1, 1);
  EXPECT_EQ(reg(0x4017) & 1, 1);
  set_reg(0x4016, 0x01);
  set_reg(0x4016, 0x00);
  EXPECT_EQ(reg(0x4016) & 1, 1);  // B
  // Y is not pressed, so this 0 proves that the port is shifting out pad bits again and not
  // repeating its idle 1.
  EXPECT_EQ(reg(0x4016) & 1, 0);  // Y
}

}  // namespace

namespace {

// A gap of many frames ends where the remainder alone would put the beam,
// without walking every line of it.
TEST_F(VexaTest, AHugeClockGapEndsAtTheRemainder) {
  set_reg(0x4200, 0x01);
  const uint64_t frame = kMasterCyclesPerFrame;
  vexa_advance_beam(vexa, (uint64_t{1} << 40) * frame + 100 * kLine + 7, true);
  EXPECT_EQ(vexa->timing.v, 100);
  EXPECT_EQ(vexa->timing.h, 7);
  vexa_sync_master_clock(vexa, vexa->beam_sync_clock + (uint64_t{1} << 60));
  // 2^60 need not be a multiple of the frame length, so the expected place is worked out as a
  // linear position, line times line length plus H, modulo the frame.
  EXPECT_EQ(vexa->timing.v * kLine + vexa->timing.h, (100 * kLine + 7 + (uint64_t{1} << 60)) % frame);
}

}  // namespace
