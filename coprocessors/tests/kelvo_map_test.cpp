// The Kelvo as the main CPU sees it: write enables and the protected area,
// releasing the second CPU, the interrupt flags between the two CPUs, the
// status byte, vector substitution, the ROM mapping with its bank registers,
// direct pointers, the IRQ line, the save-state block and the bounded
// catch-up after a load or a reset.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coprocessors/kelvo.h"
#include "coprocessors/tests/kelvo_support.h"
#include "runtime/saveload.h"

namespace {

using namespace kelvo_test;

// A ROM byte that tells its offset apart from its neighbours' and mirrors'.
uint8_t marker(uint32_t offset) { return static_cast<uint8_t>((offset >> 20) * 0x31 + (offset >> 12) * 7 + offset); }

// The tests set `rom`, `sram_size` or a placed program first and call `insert()` afterwards, then
// reach the chip through `cpu_write` and `cpu_read` for the main CPU's side and through
// `kelvo_bus_write` and `kelvo_bus_read` for the Kelvo's.
class KelvoMapTest : public KelvoCart {
 protected:
  // Needs `rom` at its final size and has to run before `insert()`. The 0x31 term separates the 1
  // MiB blocks: offsets 0x000000, 0x100000, 0x200000 and 0x300000 give 0x00, 0x31, 0x62 and 0x93,
  // where the other two terms alone would give 0 for all four.
  void fill_markers() {
    for (uint32_t i = 0; i < rom.size(); ++i) rom[i] = marker(i);
  }
};

TEST_F(KelvoMapTest, WritesAreDroppedUntilTheirEnablesAllowThem) {
  insert();
  cpu_write(0x3105, 0x11);
  EXPECT_EQ(cpu_read(0x3105), 0x00) << "internal RAM pages are write-protected after reset";
  // Each bit opens one 256-byte page, so 0x02 opens $3100-$31FF and leaves $3000-$30FF closed.
  cpu_write(0x2229, 0x02);
  cpu_write(0x3105, 0x11);
  cpu_write(0x3005, 0x22);
  EXPECT_EQ(cpu_read(0x3105), 0x11) << "page 1 is enabled";
  EXPECT_EQ(cpu_read(0x3005), 0x00) << "page 0 is not";

  // By the rule 256 << code, code 15 covers 8 MiB, more than the 256 KiB after which the area
  // repeats, so no offset is left outside it.
  cpu_write(0x6000, 0x33);
  EXPECT_EQ(cpu_read(0x6000), 0x00) << "code 15 protects every offset";
  EXPECT_EQ(cart->ram[0], 0x00);
  cpu_write(0x2226, 0x80);
  cpu_write(0x6000, 0x33);
  EXPECT_EQ(cart->ram[0], 0x33) << "the main CPU's write enable";
  cpu_write(0x2226, 0x00);
  // The new value differs from the stored 0x33, so a write that got through would show.
  cpu_write(0x6000, 0x44);
  EXPECT_EQ(cart->ram[0], 0x33);
  kelvo_bus_write(k, 0x002227, 0x80);  // the Kelvo's own enable counts for every writer
  cpu_write(0x6000, 0x44);
  EXPECT_EQ(cart->ram[0], 0x44);
}

// RAM of 512 KiB is needed to reach the second copy of the area: bank $44 starts at 4 * 64 KiB =
// 0x40000. The row at 0x3FFFF is the last byte before that copy and must still be writable.
TEST_F(KelvoMapTest, ProtectedAreaRepeatsEvery256KiB) {
  sram_size = 0x80000;
  insert();
  // Neither write enable is turned on in this test, so the rows marked true also show that offsets
  // outside the area need no enable.
  cpu_write(0x2228, 0x02);  // 256 << 2 = 1,024 bytes
  struct Case {
    uint8_t bank;
    uint16_t address;
    uint32_t offset;
    bool written;
  } const cases[] = {
      {0x00, 0x6000, 0, false},        {0x00, 0x63FF, 1023, false},   {0x00, 0x6400, 1024, true},
      {0x44, 0x0000, 0x40000, false},  {0x44, 0x03FF, 0x403FF, false}, {0x44, 0x0400, 0x40400, true},
      {0x43, 0xFFFF, 0x3FFFF, true},
  };
  // The offsets are all different, so a write made by one row cannot satisfy or spoil the check of
  // another.
  for (const Case& c : cases) {
    cpu_write(c.address, 0x5A, c.bank);
    EXPECT_EQ(cart->ram[c.offset], c.written ? 0x5A : 0x00) << std::hex << c.offset;
  }
}

TEST_F(KelvoMapTest, ReleaseStartsAtTheResetVectorOnlyFromReset) {
  // The program opens its own internal RAM pages before the loop, since the INC could not change
  // $10 otherwise. The two setup instructions take five bytes, which puts the loop at $9005.
  place(R"(
    org $00:9000
    LDA #$FF; STA $222A
  loop: INC $10; BRA loop
  )");
  insert();
  advance(10000);
  EXPECT_EQ(kelvo_instructions_executed(k), 0u) << "held in reset";
  // A nonzero program bank is planted so that the check for 0x00 proves the release sets it, not
  // that it was zero all along.
  k->cpu->pb = 0x12;
  start(0x9000);
  EXPECT_EQ(k->cpu->pc, 0x9000);
  EXPECT_EQ(k->cpu->pb, 0x00);
  EXPECT_EQ(k->cpu->db, 0x00);
  advance(2000);
  EXPECT_GT(k->iram[0x10], 0);
  // By now the CPU is in the loop at $9005 or beyond, so a wrongly repeated reset would show as
  // $9000.
  const uint16_t pc = k->cpu->pc;
  cpu_write(0x2200, 0x00);
  EXPECT_EQ(k->cpu->pc, pc) << "a running CPU is not reset again";
  EXPECT_EQ(k->regs.kelvo_iram_write_enable, 0xFF);

  cpu_write(0x2200, 0x20);  // hold it again
  const uint64_t steps = kelvo_instructions_executed(k);
  const uint8_t count = k->iram[0x10];
  advance(5000);
  EXPECT_EQ(kelvo_instructions_executed(k), steps);
  EXPECT_EQ(k->iram[0x10], count);
  // This goes from 0x20 to 0x40: the reset bit falls, so the vector is loaded at once, while the
  // wait bit keeps any instruction from running. The unchanged step count below checks the second
  // half.
  cpu_write(0x2200, 0x40);  // released but waiting
  EXPECT_EQ(k->cpu->pc, 0x9000);
  EXPECT_EQ(k->regs.kelvo_iram_write_enable, 0) << "a release clears the Kelvo's internal RAM enables";
  advance(5000);
  EXPECT_EQ(kelvo_instructions_executed(k), steps);
  // The reset bit was already clear, so this write only ends the wait.
  cpu_write(0x2200, 0x00);
  advance(5000);
  EXPECT_GT(kelvo_instructions_executed(k), steps);
}

TEST_F(KelvoMapTest, FlagsBetweenTheCpusAndTheStatusBytes) {
  insert();
  // 0xA7 is 0x80 for the IRQ, 0x20 for the reset hold and 7 for the message. The hold bit does not
  // appear in $2301, hence 0x87. Every later $2200 write here keeps 0x20 set, so no Kelvo program
  // runs and disturbs the flags.
  cpu_write(0x2200, 0xA7);  // IRQ to the Kelvo, still held in reset, message 7
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x87);
  kelvo_bus_write(k, 0x00220B, 0x80);
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x07) << "only the Kelvo clears it";
  cpu_write(0x2200, 0xA7);
  cpu_write(0x2200, 0xA7);
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x87) << "raised again by each write";
  cpu_write(0x2200, 0x27);
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x87) << "writing bit 7 as 0 does not clear it";
  kelvo_bus_write(k, 0x00220B, 0x7F);
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x87) << "only bit 7 of $220B clears it";
  // The IRQ flag from before is still pending, so the result is 0x80 + 0x10 with the message
  // replaced by 0. Clearing with 0x10 then removes the NMI flag alone.
  cpu_write(0x2200, 0x30);
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x90) << "NMI flag, message 0";
  kelvo_bus_write(k, 0x00220B, 0x10);
  EXPECT_EQ(kelvo_bus_read(k, 0x002301), 0x80);

  EXPECT_EQ(cpu_read(0x2301), 0xFF) << "the main CPU reads only $2300";
  EXPECT_EQ(kelvo_bus_read(k, 0x002300), 0xFF) << "and the Kelvo does not read $2300";
  kelvo_bus_write(k, 0x002209, 0xD5);
  EXPECT_EQ(cpu_read(0x2300), 0xD5) << "IRQ flag, IRQ substitution, NMI substitution, message 5";
  cpu_write(0x2202, 0x7F);
  EXPECT_EQ(cpu_read(0x2300), 0xD5) << "only bit 7 of $2202 clears the flag";
  // The acknowledge takes away only the flag: 0xD5 - 0x80 = 0x55, with both substitution bits and
  // message 5 intact.
  cpu_write(0x2202, 0x80);
  EXPECT_EQ(cpu_read(0x2300), 0x55);
  // Unlike the flag, the substitution bits follow each write, so both drop to 0 here and only
  // message 5 remains.
  kelvo_bus_write(k, 0x002209, 0x25);  // bit 5 is ignored
  EXPECT_EQ(cpu_read(0x2300), 0x05);
}

TEST_F(KelvoMapTest, VectorSubstitutionForTheMainCpu) {
  fill_markers();
  insert();
  // The low byte goes first: the NMI vector becomes $1234 and the IRQ vector $5678.
  kelvo_bus_write(k, 0x00220C, 0x34);
  kelvo_bus_write(k, 0x00220D, 0x12);
  kelvo_bus_write(k, 0x00220E, 0x78);
  kelvo_bus_write(k, 0x00220F, 0x56);
  const uint32_t nmi_lo = rom_offset(0x00FFEA);
  EXPECT_EQ(cpu_read(0xFFEA), marker(nmi_lo)) << "off: the ROM's bytes";
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0xFFEA), &cart->rom[nmi_lo]);
  kelvo_bus_write(k, 0x002209, 0x10);
  for (uint8_t bank : {0x00, 0x80}) {
    EXPECT_EQ(cpu_read(0xFFEA, bank), 0x34);
    EXPECT_EQ(cpu_read(0xFFEB, bank), 0x12);
    // A direct pointer would lead to the ROM's byte and miss the substituted one, so a null result
    // is what sends the caller through the read function.
    EXPECT_EQ(kelvo_cpu_memory_ptr(k, bank, 0xFFEA), nullptr);
    EXPECT_EQ(kelvo_cpu_memory_ptr(k, bank, 0xFFEB), nullptr);
    EXPECT_EQ(cpu_read(0xFFEE, bank), marker(rom_offset(static_cast<uint32_t>(bank) << 16 | 0xFFEE) % rom.size()));
    EXPECT_NE(kelvo_cpu_memory_ptr(k, bank, 0xFFEE), nullptr);
  }
  EXPECT_EQ(cpu_read(0xFFEA, 0x01), marker(rom_offset(0x01FFEA) % rom.size())) << "other banks are not substituted";
  // Writing 0x40 turns IRQ substitution on and NMI substitution off in one step, so the NMI vector
  // shows the ROM again.
  kelvo_bus_write(k, 0x002209, 0x40);
  EXPECT_EQ(cpu_read(0xFFEE), 0x78);
  EXPECT_EQ(cpu_read(0xFFEF), 0x56);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0xFFEF), nullptr);
  EXPECT_EQ(cpu_read(0xFFEA), marker(nmi_lo));
}

// The low three bits pick a 1 MiB block and bit 7 decides whether banks below $C0 follow it. With
// 0x82 in $2220, $00:8000 is at 2 << 20 = 0x200000; with 0x02 it falls back to block 0, while
// $C0:0000 uses block 2 in both cases. In the low banks each bank adds 32 KiB, so $1F:FFFF under
// 0x83 is 0x300000 + 0x1F * 0x8000 + 0x7FFF = 0x3FFFFF.
TEST_F(KelvoMapTest, RomMappingFollowsTheBankRegisters) {
  rom.assign(4u << 20, 0);
  fill_markers();
  insert();
  struct Case {
    uint16_t reg;
    uint8_t value;
    uint8_t bank;
    uint16_t address;
    int64_t offset;  // -1: the open-bus value
  } const cases[] = {
      {0x2220, 0x82, 0x00, 0x8000, 0x200000}, {0x2220, 0x02, 0x00, 0x8000, 0x000000},
      {0x2220, 0x82, 0xC0, 0x0000, 0x200000}, {0x2220, 0x02, 0xC0, 0x0000, 0x200000},
      {0x2220, 0x00, 0x1F, 0xFFFF, 0x0FFFFF}, {0x2220, 0x83, 0x1F, 0xFFFF, 0x3FFFFF},
      {0x2221, 0x01, 0x20, 0x8000, 0x100000}, {0x2221, 0x83, 0x20, 0x8000, 0x300000},
      {0x2221, 0x81, 0xD0, 0x1234, 0x101234}, {0x2222, 0x00, 0x80, 0x8000, 0x200000},
      {0x2222, 0x80, 0x81, 0x8001, 0x008001}, {0x2223, 0x03, 0xA0, 0x8000, 0x300000},
      {0x2223, 0x81, 0xBF, 0xFFFF, 0x1FFFFF}, {0x2223, 0x00, 0xFF, 0xFFFF, 0x0FFFFF},
      {0x2220, 0x00, 0x00, 0x5000, -1},       {0x2220, 0x00, 0x7D, 0x9000, -1},
      {0x2220, 0x00, 0x70, 0x8000, -1},       {0x2220, 0x00, 0x80, 0x2000, -1},
  };
  // Registers keep their values from row to row, so each row with a ROM offset first writes the
  // register that governs its address.
  for (const Case& c : cases) {
    cpu_write(c.reg, c.value);
    const uint8_t expected = c.offset < 0 ? 0xFF : marker(static_cast<uint32_t>(c.offset));
    EXPECT_EQ(cpu_read(c.address, c.bank), expected) << std::hex << int(c.bank) << ":" << c.address;
    // The three readers differ only where nothing is mapped: this one hands back the value passed
    // in, here 0x5C, and the Kelvo's bus read gives the chip's own `open_bus`.
    EXPECT_EQ(kelvo_rom_cpu_read(k, c.bank, c.address, 0x5C), c.offset < 0 ? 0x5C : expected);
    EXPECT_EQ(kelvo_bus_read(k, static_cast<uint32_t>(c.bank) << 16 | c.address), c.offset < 0 ? k->open_bus : expected);
    uint8_t* p = kelvo_cpu_memory_ptr(k, c.bank, c.address);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      EXPECT_EQ(p, &cart->rom[c.offset]);
    }
  }
}

TEST_F(KelvoMapTest, Banks50To5FAreCartridgeRamForTheKelvoOnly) {
  insert();
  cart->ram[0x10] = 0x77;
  EXPECT_EQ(cpu_read(0x0000, 0x50), 0xFF);
  EXPECT_EQ(cpu_read(0x0010, 0x5F), 0xFF);
  EXPECT_EQ(cpu_read(0x0010, 0x40), 0x77) << "banks $40-$4F are cartridge RAM";
  EXPECT_EQ(kelvo_bus_read(k, 0x500010), 0x77) << "the Kelvo sees cartridge RAM in $40-$5F";
  // RAM smaller than the bank range repeats, so bank $5F reaches the same byte as bank $50.
  EXPECT_EQ(kelvo_bus_read(k, 0x5F0010), 0x77);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x50, 0x0010), nullptr);
}

TEST_F(KelvoMapTest, RomSmallerThanTheMappedOffsetWraps) {
  // The last size is not a power of two, so masking the offset would fail: 0x300123 % 0x0C0001 is
  // 0x11F, while the other two sizes give 0x123.
  for (uint32_t size : {0x180000u, 0x100000u, 0x0C0001u}) {
    rom.assign(size, 0);
    fill_markers();
    insert();
    cpu_write(0x2220, 0x83);  // region 0 at 3 MiB
    EXPECT_EQ(cpu_read(0x8123), marker((0x300123u) % size)) << size;
    // Bank $F5 uses the fourth block register, which still holds its reset value 3: 0x300000 + 5 *
    // 0x10000 + 0x1234 = 0x351234.
    EXPECT_EQ(cpu_read(0x1234, 0xF5), marker((0x351234u) % size)) << size;
  }
}

TEST_F(KelvoMapTest, MissingRomOrRamReadsTheOpenBusValue) {
  rom.clear();
  sram_size = 0;
  insert();
  EXPECT_EQ(cpu_read(0x8000), 0xFF);
  // Two different fallback values, 0x3C and 0x3D, show that the result comes from the argument and
  // not from a constant.
  EXPECT_EQ(kelvo_cpu_read(k, 0x00, 0x6000, 0x3C), 0x3C);
  EXPECT_EQ(kelvo_cpu_read(k, 0x41, 0x0000, 0x3D), 0x3D);
  // With the enable on, the write gets past the protection and meets RAM of size zero, where it
  // must have no effect and do no harm.
  cpu_write(0x2226, 0x80);
  cpu_write(0x6000, 1);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0x6000), nullptr);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0x8000), nullptr);
  EXPECT_NE(kelvo_cpu_memory_ptr(k, 0x00, 0x3000), nullptr);
}

// No write enable is set here, yet pointers into internal RAM and cartridge RAM are returned. Code
// that writes through such a pointer therefore skips the protection that `kelvo_cpu_write`
// applies.
TEST_F(KelvoMapTest, DirectPointersBypassEnablesButNotTheMapping) {
  sram_size = 0x20000;
  insert();
  cpu_write(0x2224, 0x03);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0x3123), &k->iram[0x123]);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0xBF, 0x37FF), &k->iram[0x7FF]);
  // $2224 selects an 8 KiB window, so bank 3 puts $6001 at 3 * 8192 + 1 = 24577. The $40-$4F banks
  // ignore it and map linearly, wrapping at the RAM size: 0xF0002 % 0x20000 = 0x10002.
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0x6001), &cart->ram[3 * 8192 + 1]);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x40, 0x0007), &cart->ram[7]);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x41, 0x2345), &cart->ram[0x12345]);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x4F, 0x0002), &cart->ram[(0xF0002) % 0x20000]);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x7E, 0x0000), nullptr);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x00, 0x2300), nullptr);
  EXPECT_EQ(kelvo_cpu_memory_ptr(k, 0x50, 0x0000), nullptr);
}

// Each source needs its own enable: bit 7 of $2201 for the Kelvo's IRQ and bit 5 for the
// conversion flag. The rows that set a flag with only the other enable on must stay quiet.
TEST_F(KelvoMapTest, IrqLineTowardTheMainCpu) {
  insert();
  struct Case {
    uint8_t enables;  // $2201
    uint8_t kelvo_2209;
    bool cc_flag;
    bool pending;
  } const cases[] = {
      {0x00, 0x80, false, false}, {0x80, 0x80, false, true}, {0x80, 0x00, true, false},
      {0x20, 0x00, true, true},   {0x20, 0x80, false, false}, {0xA0, 0x00, false, false},
  };
  for (const Case& c : cases) {
    // Both flags are acknowledged first, because a $2209 write with bit 7 clear would leave the
    // flag of an earlier row standing.
    cpu_write(0x2202, 0xA0);
    cpu_write(0x2201, c.enables);
    kelvo_bus_write(k, 0x002209, c.kelvo_2209);
    k->regs.cc_irq_flag = c.cc_flag ? 1 : 0;
    EXPECT_EQ(kelvo_cpu_irq_pending(k), c.pending) << int(c.enables) << " " << int(c.kelvo_2209);
  }
  cpu_write(0x2201, 0x80);
  kelvo_bus_write(k, 0x002209, 0x80);
  EXPECT_TRUE(kelvo_cpu_irq_pending(k));
  cpu_write(0x2202, 0x80);
  EXPECT_FALSE(kelvo_cpu_irq_pending(k)) << "$2202 bit 7 acknowledges";
}

TEST(KelvoNullState, EveryOperationAcceptsNull) {
  kelvo_destroy(nullptr);
  kelvo_reset(nullptr);
  kelvo_sync(nullptr, 100);
  kelvo_set_cpu_bus_address(nullptr, 1);
  kelvo_cpu_write(nullptr, 0, 0x2200, 0);
  EXPECT_EQ(kelvo_cpu_read(nullptr, 0, 0x2300, 0x42), 0x42);
  EXPECT_EQ(kelvo_cpu_memory_ptr(nullptr, 0, 0x3000), nullptr);
  EXPECT_FALSE(kelvo_cpu_irq_pending(nullptr));
  EXPECT_EQ(kelvo_instructions_executed(nullptr), 0u);
  EXPECT_EQ(kelvo_master_clock(nullptr), 0u);
  uint8_t buffer[4] = {};
  SaveLoadStream s = saveload_memory_stream(buffer, sizeof(buffer), true);
  kelvo_saveload(nullptr, &s);
  // A position of 0 means that nothing was written to the stream, so a missing chip takes no room
  // in a save.
  EXPECT_EQ(s.position, 0u);
}

// The writes before the reset move registers away from their defaults, so the checks cannot pass
// on untouched values. Afterwards the CPU is held again and needs a new $2200 write to run.
TEST_F(KelvoMapTest, ResetPutsTheRegistersBack) {
  insert();
  cpu_write(0x2200, 0x00);
  cpu_write(0x2220, 0x87);
  cpu_write(0x2228, 0x01);
  kelvo_bus_write(k, 0x002258, 0x83);
  k->iram[5] = 9;
  advance(1000);
  kelvo_reset(k);
  EXPECT_EQ(k->regs.reset_held, 1);
  EXPECT_EQ(k->regs.rom_bank[0], 0);
  EXPECT_EQ(k->regs.rom_bank[3], 3);
  EXPECT_EQ(k->regs.rom_map_bit[0], 0);
  EXPECT_EQ(k->regs.protect_code, 15);
  EXPECT_EQ(k->regs.vl_length, 16);
  EXPECT_EQ(k->iram[5], 0);
  EXPECT_EQ(k->open_bus, 0xFF);
  EXPECT_EQ(kelvo_master_clock(k), 0u);
  EXPECT_EQ(kelvo_instructions_executed(k), 0u);
  EXPECT_EQ(k->cpu->brk_hook_enabled, 0) << "the game quirks stay off";
  EXPECT_EQ(k->cpu->pea_quirk_enabled, 0);
}

// ---- save states ---------------------------------------------------------------------------

std::vector<uint8_t> save_block(KelvoState* k) {
  // The 16 spare bytes let a block that has grown too long show up as a wrong size instead of a
  // stream error.
  std::vector<uint8_t> block(kKelvoSaveBlockSize + 16);
  SaveLoadStream s = saveload_memory_stream(block.data(), block.size(), true);
  kelvo_saveload(k, &s);
  EXPECT_EQ(s.error, 0);
  block.resize(s.position);
  return block;
}

// The block is taken by value because the stream wants writable memory; the caller's copy stays
// intact and can be loaded again.
void load_block(KelvoState* k, std::vector<uint8_t> block) {
  SaveLoadStream s = saveload_memory_stream(block.data(), block.size(), false);
  kelvo_saveload(k, &s);
  EXPECT_EQ(s.error, 0);
  EXPECT_EQ(s.position, kKelvoSaveBlockSize);
}

TEST_F(KelvoMapTest, SaveBlockHasItsLayout) {
  insert();
  k->cpu->a = 0xBEEF;
  k->regs.result = 0x1122334455ull;
  k->iram[0x7FF] = 0x66;
  k->clock = 0x0102030405060708ull;
  k->h_counter = 0x123;
  k->v_counter = 0x45;
  k->cc_line = 9;
  k->main_bus_address = 0xC01234;
  const std::vector<uint8_t> block = save_block(k);
  // An ASSERT, since the fixed indexes below would read past the end of a shorter block.
  ASSERT_EQ(block.size(), kKelvoSaveBlockSize);
  EXPECT_EQ(block[0] | block[1] << 8, 0xBEEF) << "the CPU's block comes first";
  // The CPU takes 28 bytes and the registers 128, so internal RAM starts at 156 and the clock at
  // 156 + 2048 = 2204. Values are stored low byte first, which is why `result` shows 0x55 here.
  EXPECT_EQ(block[28 + 96], 0x55) << "then the register block";
  EXPECT_EQ(block[28 + 128 + 0x7FF], 0x66) << "then internal RAM";
  EXPECT_EQ(block[2204], 0x08) << "then the clock";
  EXPECT_EQ(block[2220] | block[2221] << 8, 0x123);
  EXPECT_EQ(block[2224], 0x45);
  EXPECT_EQ(block[2226], 9);
  EXPECT_EQ(block[2230] | block[2231] << 8 | block[2232] << 16, 0);  // extra cycles
  EXPECT_EQ(block[2234] | block[2235] << 8 | block[2236] << 16, 0xC01234);
}

TEST_F(KelvoMapTest, ALoadResumesConversionsHalfwayThrough) {
  insert();
  for (uint32_t i = 0; i < 0x400; ++i) cart->ram[i] = static_cast<uint8_t>(i * 29 + 3);
  // Type 1 at 4 bits per pixel, 2 characters per line: the first byte of character 1 is read.
  kelvo_bus_write(k, 0x002230, 0xB0);
  kelvo_bus_write(k, 0x002231, 0x05);
  cpu_write(0x2235, 0x00);
  cpu_write(0x2236, 0x02);
  // A character at 4 bits per pixel takes 32 bytes, so $6020 is the start of character 1. The save
  // is taken after this single byte and the other 31 are read twice, before and after the load.
  cpu_read(0x6020);
  const std::vector<uint8_t> block = save_block(k);
  std::vector<uint8_t> first;
  for (uint16_t b = 1; b < 32; ++b) first.push_back(cpu_read(static_cast<uint16_t>(0x6020 + b)));
  kelvo_bus_write(k, 0x002231, 0x80);
  // With internal RAM wiped, the second pass can match only if the load brings back the converted
  // bytes as well as the conversion's state.
  memset(k->iram, 0, sizeof(k->iram));
  load_block(k, block);
  EXPECT_EQ(k->cc1_active, 1);
  std::vector<uint8_t> again;
  for (uint16_t b = 1; b < 32; ++b) again.push_back(cpu_read(static_cast<uint16_t>(0x6020 + b)));
  EXPECT_EQ(again, first);

  // Type 2 at 2 bits per pixel: five lines, a save, the other eleven.
  kelvo_bus_write(k, 0x002231, 0x82);
  kelvo_bus_write(k, 0x002230, 0xA0);
  auto line = [&](unsigned n) {
    for (unsigned x = 0; x < 8; ++x) kelvo_bus_write(k, 0x002240 + (n & 1) * 8 + x, static_cast<uint8_t>((n + x) & 3));
  };
  for (unsigned n = 0; n < 5; ++n) line(n);
  const std::vector<uint8_t> mid = save_block(k);
  for (unsigned n = 5; n < 16; ++n) line(n);
  // Sixteen lines of 8 pixels at 2 bits make 32 bytes, two characters, placed at 0x200 by the
  // destination set earlier in $2235 and $2236.
  const std::vector<uint8_t> whole(k->iram + 0x200, k->iram + 0x220);
  memset(k->iram, 0, sizeof(k->iram));
  load_block(k, mid);
  EXPECT_EQ(k->cc_line, 5);
  for (unsigned n = 5; n < 16; ++n) line(n);
  EXPECT_EQ(std::vector<uint8_t>(k->iram + 0x200, k->iram + 0x220), whole);
}

// Every field arrives with all bits set and must come out in range. Some limits are not plain bit
// masks: `cc_line_code` ends at 5, `depth_code` at 2 and `vl_length` at 16, so masking alone would
// not give them.
TEST_F(KelvoMapTest, ALoadedBlockIsKeptWithinTheChipsWidths) {
  insert();
  std::vector<uint8_t> junk(kKelvoSaveBlockSize, 0xFF);
  load_block(k, junk);
  const KelvoRegisters& r = k->regs;
  EXPECT_EQ(r.reset_held, 1);
  EXPECT_EQ(r.message_in, 15);
  EXPECT_EQ(r.rom_bank[2], 7);
  EXPECT_EQ(r.rom_map_bit[2], 1);
  EXPECT_EQ(r.main_sram_bank, 0x1F);
  EXPECT_EQ(r.kelvo_sram_bank, 0x7F);
  EXPECT_EQ(r.protect_code, 15);
  EXPECT_EQ(r.dma_source, 3);
  EXPECT_EQ(r.cc_line_code, 5);
  EXPECT_EQ(r.depth_code, 2);
  EXPECT_EQ(r.dma_source_address, 0xFFFFFFu);
  EXPECT_EQ(r.dma_dest_address, 0xFFFFFFu);
  EXPECT_EQ(r.vl_address, 0xFFFFFFu);
  EXPECT_EQ(r.vl_length, 16);
  EXPECT_EQ(r.vl_bit, 7);
  EXPECT_EQ(r.result, 0xFFFFFFFFFFull);
  EXPECT_EQ(r.spare5[0], 0);
  EXPECT_LT(k->h_counter, 2048u);
  EXPECT_LT(k->v_counter, 512u);
  EXPECT_EQ(k->cc_line, 15);
  EXPECT_EQ(k->in_service, 0);
  EXPECT_EQ(k->main_bus_address, 0xFFFFFFu);
  EXPECT_EQ(k->cpu->flag_e, 1);
  EXPECT_EQ(k->cpu->s >> 8, 1) << "emulation mode keeps the stack in page 1";
  EXPECT_EQ(k->cpu->x >> 8, 0);
  EXPECT_EQ(k->cpu->brk_hook_enabled, 0);
  // A junk clock (near the end of time) neither stalls the chip nor runs it for ages.
  advance(100);
  // The junk left the CPU held in reset, so no instruction can overshoot and the clock lands
  // exactly on the master time. Once it is released, only a lower bound holds.
  EXPECT_EQ(kelvo_master_clock(k), clock);
  cpu_write(0x2200, 0x00);
  advance(1000);
  EXPECT_GE(kelvo_master_clock(k), clock);
}

TEST_F(KelvoMapTest, CatchUpAfterALoadOrAResetIsBounded) {
  place(R"(
    org $00:9000
  loop: NOP; BRA loop
  )");
  insert();
  start(0x9000);
  advance(10000);
  const std::vector<uint8_t> near = save_block(k);

  // Loaded far in the future of the saved clock: the clock is anchored.
  clock += uint64_t{1} << 40;  // about 14 hours of master time
  const uint64_t steps = kelvo_instructions_executed(k);
  // The load puts the instruction count back to its saved value, which equals `steps` because
  // nothing ran after the save. The difference below is thus the work done since the load.
  load_block(k, near);
  advance(1000);
  EXPECT_LE(kelvo_instructions_executed(k) - steps, 1000u);
  EXPECT_GE(kelvo_master_clock(k), clock);
  // The last instruction may finish a little past the target, so the clock is allowed to lead by
  // fewer than 64 ticks.
  EXPECT_LT(kelvo_master_clock(k), clock + 64);

  // Loaded behind a clock that is far ahead of the master time: not stalled.
  clock = 20000;
  load_block(k, near);
  // Set after the load, which would overwrite it. Without anchoring, the chip would sit idle until
  // the master time reached 2^50.
  k->clock = uint64_t{1} << 50;
  advance(1000);
  EXPECT_LT(kelvo_master_clock(k), clock + 64);

  // A reset late in the session: the next sync anchors instead of replaying.
  clock = uint64_t{1} << 36;
  // The reset returns the chip's clock to 0 while the master time stays at 2^36, and that gap must
  // be skipped.
  kelvo_reset(k);
  advance(100);
  EXPECT_EQ(kelvo_master_clock(k), clock);
  EXPECT_EQ(kelvo_instructions_executed(k), 0u);
}

TEST_F(KelvoMapTest, ALoadNearTheMasterTimeResumesExactly) {
  // $10 and $11 form a 16-bit counter, so runs of different length leave different internal RAM.
  place(R"(
    org $00:9000
    LDA #$FF; STA $222A
  loop: INC $10; BNE loop; INC $11; BRA loop
  )");
  insert();
  start(0x9000);
  advance(20000);
  const uint64_t saved_at = clock;
  const std::vector<uint8_t> block = save_block(k);
  advance(50000);
  const uint64_t steps_first = kelvo_instructions_executed(k);
  const std::vector<uint8_t> iram_first(k->iram, k->iram + 2048);
  const uint16_t pc_first = k->cpu->pc;

  // The master time goes back together with the chip, so the gap between the two clocks is the
  // same as at the save and the second run covers the same 50,000 ticks. The instruction total
  // must match too, which requires the count to be part of the block.
  clock = saved_at;
  load_block(k, block);
  advance(50000);
  EXPECT_EQ(kelvo_instructions_executed(k), steps_first);
  EXPECT_EQ(std::vector<uint8_t>(k->iram, k->iram + 2048), iram_first);
  EXPECT_EQ(k->cpu->pc, pc_first);
}

}  // namespace
