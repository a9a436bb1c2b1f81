// Guest memory access and register routing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "runtime/tests/bus_fixture.h"
#include "testsupport/child_run.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::BusWrite;
using qel_test::RomImage;
using qel_test::RomMap;

// Drives the CPU's byte, word and long-word accessors and checks where each access lands: work
// RAM, ROM, save RAM or a register. Most tests plant bytes in g_ram or the image and read them
// through the accessors, or store and then look at the memory itself. They also watch what an
// access leaves behind, such as the open-bus byte, the g_fail mark, the pacing estimates, observed
// B-bus writes and log files. All of this is global state, so the fixture resets it before each
// test. The tests of the write logs set their environment variables before boot().
class CpuMemoryTest : public qel_test::BusTest {};

TEST_F(CpuMemoryTest, WordReadsAtTheEndOfWramBanksAndOfTheLowMirror) {
  boot();
  // g_ram is one flat 128 KiB array: $7E starts at offset 0 and $7F at 0x10000.
  g_ram[0xFFFF] = 0x34;
  g_ram[0x0000] = 0x12;
  g_ram[0x10000 + 0xFFFF] = 0x78;
  g_ram[0x10000] = 0x56;
  // The high byte wraps inside the bank, from $FFFF to $0000: 0x34 low and 0x12 high make 0x1234.
  // Running on into $7F would give 0x5634.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7E, 0xFFFF), 0x1234);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7F, 0xFFFF), 0x5678);
  EXPECT_EQ(g_cpu.open_bus, 0x56);

  // $00:1FFF takes its high byte from register $2000 (MSU-1 off: open bus,
  // which the low byte just left there), not from WRAM $2000.
  g_ram[0x1FFF] = 0xA5;
  // A decoy: if the mirror were read past $1FFF, the result would be 0x99A5.
  g_ram[0x2000] = 0x99;
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x1FFF), 0xA5A5);
  // Both bytes lie inside the mirror here, so this word is plain WRAM.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x80, 0x1FFE), static_cast<uint16_t>(0xA500 | g_ram[0x1FFE]));
}

// A word at a 24-bit address whose low byte ends a bank: the high byte is
// $0000 of the next bank, where the in-bank word wraps to $0000 of its own.
TEST_F(CpuMemoryTest, LongWordsAtTheEndOfABankReachIntoTheNextBank) {
  RomImage image;
  image.raw()[image.size() - 1] = 0xCD;  // $FF:FFFF
  ASSERT_NE(boot(image), nullptr);
  struct Case {
    uint8_t bank;
    uint8_t low;   // the bank's $FFFF
    uint8_t high;  // the next bank's $0000
  };
  g_ram[0xFFFF] = 0x34;
  g_ram[0x1FFFF] = 0x78;
  g_ram[0x10000] = 0x56;  // $7F:0000
  g_ram[0x0000] = 0x12;   // $7E:0000, and $00:0000 and $80:0000 through the low mirror
  // Each pair gives low | high << 8: 0x5634, 0x1278 and 0x12CD. Bank $7F runs on into $80, and $FF
  // wraps round to $00; both show g_ram[0].
  const Case cases[] = {{0x7E, 0x34, 0x56}, {0x7F, 0x78, 0x12}, {0xFF, 0xCD, 0x12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank);
    EXPECT_EQ(cpu_read16_long(&g_cpu, c.bank, 0xFFFF), c.low | c.high << 8);
    // The high byte is read last, so it is the one left on the bus.
    EXPECT_EQ(g_cpu.open_bus, c.high);
  }
  g_ram[0xFFFE] = 0x11;
  g_ram[0x10001] = 0x9A;
  // Away from a bank's end the long form reads as an ordinary word: 0x11 and 0x34 make 0x3411.
  EXPECT_EQ(cpu_read16_long(&g_cpu, 0x7E, 0xFFFE), 0x3411);
  EXPECT_EQ(cpu_read16_long(&g_cpu, 0x7F, 0x0000), 0x9A56);

  cpu_write16_long(&g_cpu, 0x7E, 0xFFFF, 0xBEEF);
  EXPECT_EQ(g_ram[0xFFFF], 0xEF);
  EXPECT_EQ(g_ram[0x10000], 0xBE);
  // Still the old value: the high byte went to $7F:0000 and did not wrap within $7E.
  EXPECT_EQ(g_ram[0x0000], 0x12);
  cpu_write16_long(&g_cpu, 0x7F, 0xFFFF, 0xCAFE);
  EXPECT_EQ(g_ram[0x1FFFF], 0xFE);
  // The byte after $7F:FFFF is $80:0000, which the low mirror places at g_ram[0]; $7F:0000 keeps
  // its 0xBE.
  EXPECT_EQ(g_ram[0x0000], 0xCA);
  EXPECT_EQ(g_ram[0x10000], 0xBE);
  EXPECT_EQ(g_cpu.open_bus, 0xCA);
  cpu_write16_long(&g_cpu, 0x7E, 0x1000, 0x5AA5);
  EXPECT_EQ(g_ram[0x1000], 0xA5);
  EXPECT_EQ(g_ram[0x1001], 0x5A);
  EXPECT_EQ(g_fail, 0);
}

TEST_F(CpuMemoryTest, LowMirrorOnlyInBanksWithBitSixClear) {
  RomImage image;
  // Bank $40 shows the same HiROM bytes as bank $C0, so this one byte answers both reads below.
  image.put8(0x401000, 0xAB);
  boot(image);
  g_ram[0x1000] = 0x11;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x1000), 0x11);
  // $BF is binary 1011 1111: bit 6 is clear, so the mirror still applies in this last such bank.
  EXPECT_EQ(cpu_read8(&g_cpu, 0xBF, 0x1000), 0x11);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x40, 0x1000), 0xAB);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xC0, 0x1000), 0xAB);
  EXPECT_EQ(g_fail, 0);
}

TEST_F(CpuMemoryTest, UnroutedRegisterReadsOpenBus) {
  boot();
  g_ram[0x0042] = 0x5A;
  // This read is made only to leave 0x5A on the bus. The register reads after it return that byte
  // and do not disturb it.
  cpu_read8(&g_cpu, 0x7E, 0x0042);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2181), 0x5A);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x80, 0x21FF), 0x5A);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x5FFF), 0x5A);
}

TEST_F(CpuMemoryTest, WordWriteStoresLowByteFirstAndLeavesHighOnTheBus) {
  boot();
  cpu_write16(&g_cpu, 0x7E, 0x0100, 0x1234);
  EXPECT_EQ(g_ram[0x0100], 0x34);
  EXPECT_EQ(g_ram[0x0101], 0x12);
  EXPECT_EQ(g_cpu.open_bus, 0x12);
  // The in-bank wrap holds for stores too: the high byte lands at $7F:0000.
  cpu_write16(&g_cpu, 0x7F, 0xFFFF, 0xBEEF);
  EXPECT_EQ(g_ram[0x1FFFF], 0xEF);
  EXPECT_EQ(g_ram[0x10000], 0xBE);
}

TEST_F(CpuMemoryTest, WordWriteToTheAudioPortsWritesTheHigherPortFirst) {
  boot();
  cpu_write16(&g_cpu, 0x00, 0x2140, 0xBBAA);
  // Once $2140 changes, $2141 already holds its new value. The order of the two entries is the
  // point of this check.
  EXPECT_EQ(bbus_writes, (std::vector<BusWrite>{{0x2141, 0xBB}, {0x2140, 0xAA}}));
  bbus_writes.clear();
  cpu_write16(&g_cpu, 0x00, 0x2122, 0x0201);  // any other register: low byte first
  EXPECT_EQ(bbus_writes, (std::vector<BusWrite>{{0x2122, 0x01}, {0x2123, 0x02}}));
}

TEST_F(CpuMemoryTest, RegisterAccessesFeedThePacingEstimates) {
  boot();
  cpu_read8(&g_cpu, 0x00, 0x2140);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 256u);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 256u);
  cpu_write8(&g_cpu, 0x00, 0x2100, 0x80);
  // Together with the write above this adds 512 to the main estimate, 256 + 512 = 768. Neither
  // address is an audio port, so the audio estimate stays at 256.
  cpu_read16(&g_cpu, 0x00, 0x4214);
  EXPECT_EQ(g_main_cpu_cycles_estimate, 768u);
  EXPECT_EQ(g_apu_pace_cycles_estimate, 256u);
}

TEST_F(CpuMemoryTest, SpeculationBlocksRegisterReadsAndWrites) {
  boot();
  // A value the register would not be expected to give, so reading 0x77 back shows that the access
  // was stopped and the open bus answered.
  g_cpu.open_bus = 0x77;
  RtlSpeculativeExecutionBegin();
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2137), 0x77);
  // The violation is read before the speculation ends, as in the other blocks here.
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecRegisterRead);
  RtlSpeculativeExecutionEnd();

  RtlSpeculativeExecutionBegin();
  cpu_write8(&g_cpu, 0x00, 0x2100, 0x0F);
  cpu_write16(&g_cpu, 0x00, 0x2140, 0x1234);
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecRegisterWrite);
  RtlSpeculativeExecutionEnd();
  // Neither blocked store got as far as the B-bus observer.
  EXPECT_TRUE(bbus_writes.empty());

  // WRAM is not a register: speculation leaves it alone.
  RtlSpeculativeExecutionBegin();
  cpu_write8(&g_cpu, 0x7E, 0x0010, 0x44);
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecNone);
  RtlSpeculativeExecutionEnd();
  // The store took effect at once and outlives the end of the speculation.
  EXPECT_EQ(g_ram[0x0010], 0x44);
}

TEST_F(CpuMemoryTest, LoRomTwoKilobyteSaveRamMirrors) {
  RomImage image(1u << 20, RomMap::LoRom);
  image.set_sram_size_code(1);
  ASSERT_NE(boot(image), nullptr);
  ASSERT_EQ(g_vexa->cart->type, kCartLoRom);
  ASSERT_EQ(g_sram_size, 2048u);
  // $0800 is 2048, the full size, so it wraps to offset 0.
  for (uint16_t address : {0x0000, 0x0800}) EXPECT_EQ(cpu_sram_offset(0x70, address), 0);
  // A bank adds 32 KiB, a whole multiple of 2 KiB, so $71 starts at offset 0 too.
  EXPECT_EQ(cpu_sram_offset(0x71, 0x0000), 0);
  // -1 means not save RAM: the upper half of the bank is ROM, and $7E belongs to work RAM.
  EXPECT_EQ(cpu_sram_offset(0x70, 0x8000), -1);
  EXPECT_EQ(cpu_sram_offset(0x7E, 0x0000), -1);
  cpu_write8(&g_cpu, 0x71, 0x0000, 0x42);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x70, 0x0800), 0x42);
  EXPECT_EQ(g_sram[0], 0x42);
  // A word across the save RAM's mirror edge wraps inside it.
  cpu_write16(&g_cpu, 0x70, 0x07FF, 0xCAFE);
  EXPECT_EQ(g_sram[0x7FF], 0xFE);
  EXPECT_EQ(g_sram[0], 0xCA);
  // $0FFF wraps to 0x7FF and $1000 to 0, the two bytes just stored.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x70, 0x0FFF), 0xCAFE);
}

TEST_F(CpuMemoryTest, HiRomSaveRamWindow) {
  ASSERT_NE(boot(), nullptr);  // the default image has 2 KiB of save RAM
  EXPECT_EQ(cpu_sram_offset(0x20, 0x6000), cpu_sram_offset(0x20, 0x6800));
  EXPECT_EQ(cpu_sram_offset(0xA0, 0x6001), 1);
  EXPECT_EQ(cpu_sram_offset(0x40, 0x6000), -1);
  cpu_write8(&g_cpu, 0x20, 0x6003, 0x99);
  // $6803 is 0x803 into the window, which wraps to offset 3, and bank $80 reaches the same RAM as
  // bank $20.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x80, 0x6803), 0x99);
  cpu_write8(&g_cpu, 0x00, 0x8000, 0x12);  // ROM: dropped
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x8000), 0x00);
}

TEST_F(CpuMemoryTest, WordReadOfTheLastRomByteStaysInsideTheImage) {
  RomImage image;
  image.raw()[0] = 0xEF;
  image.raw()[image.size() - 1] = 0xCD;
  ASSERT_NE(boot(image), nullptr);
  // The byte after the last one is taken from offset 0 of the image, so 0xCD and 0xEF make 0xEFCD.
  // This differs from the long read, which goes on to $00:0000 and finds WRAM.
  EXPECT_EQ(cpu_read16(&g_cpu, 0xFF, 0xFFFF), 0xEFCD);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x3F, 0xFFFF), 0xEFCD);
  EXPECT_EQ(g_cpu.open_bus, 0xEF);
}

TEST_F(CpuMemoryTest, UnbackedAddressGoesOffRailsOnceReported) {
  RomImage image;
  image.set_cart_type(0x00);  // no save RAM
  // An address with nothing behind it falls back to the start of the ROM, so this byte marks the
  // fallback.
  image.raw()[0] = 0x3C;
  ASSERT_NE(boot(image), nullptr);
  // Set after the boot, so the switch has to be looked up when the report is made.
  setenv("VEXARECOMP_OFFRAILS_STDERR", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x6000), 0x3C);
  EXPECT_EQ(RomPtr(0x7E1234), g_vexa->cart->rom);
  const std::string err = testing::internal::GetCapturedStderr();
  // Two look-ups failed, yet g_fail is 1 and the text below holds a single line, for the first
  // address.
  EXPECT_EQ(g_fail, 1);
  EXPECT_EQ(err, "[off-rails-romptr] addr=$006000 PB=$00 DB=$00 S=$01FF func=(none)\n");
}

TEST_F(CpuMemoryTest, NoConsoleStillReadsWramAndSafeRom) {
  // There is no boot() here, so the CPU state is set up directly and g_vexa stays null.
  qel_test::native_cpu();
  g_ram[0x0005] = 0x66;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x0005), 0x66);
  // With no ROM loaded the read gives zeros and sets g_fail.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x80, 0x8000), 0x0000);
  EXPECT_EQ(g_fail, 1);
  cpu_write8(&g_cpu, 0x00, 0x2140, 0x01);  // no console: dropped safely
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4214), 0x01);  // nothing answers: open bus
}

TEST_F(CpuMemoryTest, IndirectPointersMapLikeReads) {
  RomImage image;
  image.put8(0xC01236, 0x5E);
  ASSERT_NE(boot(image), nullptr);
  // The pointer is stored low byte first: 0x34 and 0x12 make $1234, and the offset of 2 leads to
  // $1236 in the data bank.
  g_ram[0x10] = 0x34;
  g_ram[0x11] = 0x12;
  g_vexa_cpu->db = 0xC0;
  EXPECT_EQ(*IndirPtrDB(0x10, 2), 0x5E);
  g_vexa_cpu->db = 0x7F;
  // Bank $7F adds 0x10000 to $1236, giving 0x11236.
  EXPECT_EQ(IndirPtrDB(0x10, 2), g_ram + 0x11236);
  // $80:1FF0 plus 0x0F is $1FFF, the last byte of the low mirror.
  EXPECT_EQ(IndirPtr_Slow(0x801FF0, 0x0F), g_ram + 0x1FFF);
  EXPECT_EQ(g_fail, 0);
}

uint32_t g_hook_calls[8][2];
int g_hook_count = 0;
// The hook is a plain function and cannot reach the fixture, so it notes its calls in globals.
void stage_hook(uint16_t address, uint32_t pc) {
  g_hook_calls[g_hook_count][0] = address;
  g_hook_calls[g_hook_count][1] = pc;
  ++g_hook_count;
}

TEST_F(CpuMemoryTest, StageWindowStoresReachTheHook) {
  boot();
  // Globals outlive a test, so the count starts over before the hook is installed.
  g_hook_count = 0;
  cpu_set_stage_window_store_hook(stage_hook);
  g_interp816_cur_pc = 0x80ABCD;
  cpu_write8(&g_cpu, 0x7E, 0x1E71, 1);  // below the byte window
  cpu_write8(&g_cpu, 0x7F, 0x1E72, 1);  // other bank
  cpu_write8(&g_cpu, 0x00, 0x1E72, 1);
  cpu_write16(&g_cpu, 0x7E, 0x1E74, 1);
  // The word begins one below the byte window, but its high byte lands on $1E72, so it counts.
  cpu_write16(&g_cpu, 0x80, 0x1E71, 1);
  ASSERT_EQ(g_hook_count, 3);
  EXPECT_EQ(g_hook_calls[0][0], 0x1E72u);
  EXPECT_EQ(g_hook_calls[0][1], 0x80ABCDu);
  // The word stored at $1E74 is reported under its second byte's address.
  EXPECT_EQ(g_hook_calls[1][0], 0x1E75u);
  EXPECT_EQ(g_hook_calls[2][0], 0x1E71u);
}

TEST_F(CpuMemoryTest, WriteLogRecordsScopesUpToTheLimit) {
  qel_test::TempDir dir;
  const std::string path = dir.file("wlog.txt");
  setenv("VEXARECOMP_WLOG", path.c_str(), 1);
  setenv("VEXARECOMP_WLOG_MAXCALLS", "1", 1);
  boot();
  // A and DB are set so that the log's header line has known register values to show.
  g_cpu.a = 0x1234;
  g_cpu.db = 0x7E;
  wlog_scope_enter("quiet_M0X0");  // writes nothing: does not count
  wlog_scope_exit();
  wlog_scope_enter("vram_payload_handler_M0X0");
  cpu_write8(&g_cpu, 0x7E, 0x0200, 0xAB);
  cpu_write16(&g_cpu, 0x00, 0x0300, 0xBEEF);
  wlog_scope_exit();
  wlog_scope_enter("second_M0X0");  // over the limit
  // The limit of one logged call is used up, so this scope stays off and the 0xCD store below does
  // not appear in the file.
  EXPECT_FALSE(g_wlog_active);
  cpu_write8(&g_cpu, 0x7E, 0x0200, 0xCD);
  wlog_scope_exit();
  // The file is read while the log may still be open, so its lines must have reached the disk by
  // the end of the scope. The quiet scope takes no number: the handler is call 0.
  EXPECT_EQ(qel_test::read_text(path),
            "# CALL 0 vram_payload_handler_M0X0 A=1234 X=0000 Y=0000 M=0 Xf=0 DB=7E PB=00\n"
            "7E:0200=AB w1\n"
            "00:0300=BEEF w2\n"
            "# EXIT 0 A=1234 X=0000 Y=0000 M=0 Xf=0 DB=7E\n");
}

TEST_F(CpuMemoryTest, AddressLogKeepsWritesInItsRangeUpToTheCap) {
  qel_test::TempDir dir;
  const std::string path = dir.file("addr.txt");
  // The range is written in hexadecimal and includes both ends, as the store at $01FF shows.
  setenv("VEXARECOMP_WLOG_ADDR", ("100:1ff:" + path).c_str(), 1);
  setenv("VEXARECOMP_WLOG_ADDR_CAP", "0x2", 1);
  boot();
  vexa_frame_counter = 12;
  cpu_write8(&g_cpu, 0x7E, 0x0150, 0xAB);
  cpu_write8(&g_cpu, 0x7E, 0x0300, 0x01);  // outside the range
  // One word is one entry, even though its high byte lies at $0200, past the range. Bank $00
  // matches as well as $7E.
  cpu_write16(&g_cpu, 0x00, 0x01FF, 0x1234);
  cpu_write8(&g_cpu, 0x7E, 0x0100, 0x02);  // over the cap
  EXPECT_EQ(qel_test::read_text(path),
            "f12     7E:0150=AB w1 (none)\n"
            "f12     00:01FF=1234 w2 (none)\n");
}

// The write log and the address log are streams at their own names: one
// named at a folder or at a pipe that no program reads is refused at once with
// one line that names it, and the writes go on unlogged.
TEST_F(CpuMemoryTest, AWriteLogThatCannotBeOpenedIsToldAtOnceAndLeftOff) {
  qel_test::TempDir dir;
  const std::vector<qel_test::RefusedOutput> places = qel_test::refused_outputs(dir, "log");
  for (const qel_test::RefusedOutput& c : places) {
    SCOPED_TRACE(c.path);
    // Each place is tried in a child process, so an open that waits cannot hold up the whole run
    // and the settings made inside do not leak out.
    const qel_test::ChildRun run = qel_test::run_in_child([this, &c] {
      setenv("VEXARECOMP_WLOG", c.path.c_str(), 1);
      setenv("VEXARECOMP_WLOG_ADDR", ("100:1ff:" + c.path).c_str(), 1);
      boot();
      wlog_scope_enter("vram_payload_handler_M0X0");
      cpu_write8(&g_cpu, 0x7E, 0x0150, 0xAB);
      wlog_scope_exit();
      // _exit ends the child at once, without the test framework's own clean-up. Status 0 needs
      // both the store in WRAM and an inactive log.
      _exit(g_ram[0x0150] == 0xAB && !g_wlog_active ? 0 : 1);
    });
    EXPECT_TRUE(run.finished) << "an open waited";
    EXPECT_EQ(run.status, 0) << "the write went on";
    // The whole of standard error is compared, so one line for each variable, in this order, is
    // all that may be printed.
    EXPECT_EQ(run.err, "[wlog] cannot create " + c.path + " (VEXARECOMP_WLOG): " + c.reason + "; that output is off\n" +
                           "[wlog] cannot create " + c.path + " (VEXARECOMP_WLOG_ADDR): " + c.reason +
                           "; that output is off\n");
  }
  EXPECT_TRUE(qel_test::refused_outputs_untouched(places));
}

// The address log adds the registers and direct page to its lines only with
// VEXARECOMP_WLOG_STATE on, read as every switch is: unset, empty or
// beginning with "0" is off.
TEST_F(CpuMemoryTest, AddressLogCarriesTheStateOnlyWithItsSwitchOn) {
  const struct {
    const char* value;  // null: unset
    bool state;
  } cases[] = {{"1", true}, {"yes", true}, {"", false}, {"0", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset");
    // SetUp ran once for the whole test, so each round clears the state itself.
    qel_test::reset_runtime();
    qel_test::TempDir dir;
    const std::string path = dir.file("addr.txt");
    setenv("VEXARECOMP_WLOG_ADDR", ("100:1ff:" + path).c_str(), 1);
    if (c.value != nullptr) {
      setenv("VEXARECOMP_WLOG_STATE", c.value, 1);
    } else {
      // The round before left a value in the environment; without this the unset case would not be
      // unset.
      unsetenv("VEXARECOMP_WLOG_STATE");
    }
    boot();
    vexa_frame_counter = 5;
    g_cpu.a = 0x1234;
    cpu_write8(&g_cpu, 0x7E, 0x0150, 0xAB);
    cpu_memory_reset_process_state_for_tests();  // closes the log
    const std::string text = qel_test::read_text(path);
    const std::string plain = "f5      7E:0150=AB w1 (none)";
    if (c.state) {
      // The 8 is the length of " A=1234 ". The rest of the state on the line is not compared.
      EXPECT_EQ(text.substr(0, plain.size() + 8), plain + " A=1234 ") << text;
    } else {
      EXPECT_EQ(text, plain + "\n");
    }
  }
  // The environment lasts as long as the process, and the path points into a folder made for this
  // test.
  unsetenv("VEXARECOMP_WLOG_ADDR");
  unsetenv("VEXARECOMP_WLOG_STATE");
}

}  // namespace
