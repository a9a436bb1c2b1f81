// Stand-in guest memory routing until the console bus exists: WRAM and its
// low mirror; everything else reads as open bus and drops writes.
#include "runtime/cpu_memory.h"
#include "runtime/rtl.h"

// Routes guest reads and writes through one lookup that yields a work RAM byte, or null where
// nothing is mapped. The byte accessors keep the last value moved in the CPU's open-bus field, and
// an unmapped read returns that field unchanged. Word accesses are two byte accesses, low byte
// first, so the high byte is what stays on the bus.
uint8_t g_memsel = 0;
uint8_t g_vexarecomp_last_hdmaen = 0;

namespace {
uint8_t* wram_byte(uint8_t bank, uint16_t address) {
  if (bank == 0x7E) return &g_ram[address];
  if (bank == 0x7F) return &g_ram[0x10000 + address];
  // Bit 6 is clear in banks $00-$3F and $80-$BF, so $80:0010 reaches the same byte as $7E:0010.
  if ((bank & 0x40) == 0 && address < 0x2000) return &g_ram[address];
  return nullptr;
}
}  // namespace

uint8_t cpu_read8(CpuState* st, uint8_t bank, uint16_t address) {
  if (uint8_t* p = wram_byte(bank, address)) st->open_bus = *p;
  return st->open_bus;
}
uint16_t cpu_read16(CpuState* st, uint8_t bank, uint16_t address) {
  const uint8_t lo = cpu_read8(st, bank, address);
  const uint8_t next_bank = (bank == 0x7E || bank == 0x7F) ? bank : bank;
  return static_cast<uint16_t>(lo | cpu_read8(st, next_bank, static_cast<uint16_t>(address + 1)) << 8);
}
void cpu_write8(CpuState* st, uint8_t bank, uint16_t address, uint8_t value) {
  st->open_bus = value;
  if (uint8_t* p = wram_byte(bank, address)) *p = value;
}
void cpu_write16(CpuState* st, uint8_t bank, uint16_t address, uint16_t value) {
  cpu_write8(st, bank, address, static_cast<uint8_t>(value));
  cpu_write8(st, bank, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}
int32_t cpu_sram_offset(uint8_t, uint16_t) { return -1; }
uint8_t ReadRegOpenBus(uint16_t, uint8_t open_bus) { return open_bus; }
uint8_t ReadReg(uint16_t) { return g_cpu.open_bus; }
// Repeats the byte in both halves: $5A gives $5A5A.
uint16_t ReadRegWord(uint16_t) { return static_cast<uint16_t>(g_cpu.open_bus * 0x0101); }
void WriteReg(uint16_t, uint8_t) {}
void WriteRegWord(uint16_t, uint16_t) {}
const uint8_t* RomPtr(uint32_t) {
  // A ROM lookup raises the failure flag and yields the start of the image, whatever the address.
  g_fail = 1;
  return g_rom;
}
const uint8_t* VexaRomPtr(uint32_t address) { return RomPtr(address); }

void wlog_scope_enter(const char*) {}
void wlog_scope_exit() {}
