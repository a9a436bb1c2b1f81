// Guest memory access: every load and store of recompiled code goes through
// these functions, which route WRAM, registers, cartridge windows, save RAM
// and ROM.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

uint8_t cpu_read8(CpuState* st, uint8_t bank, uint16_t address);
void cpu_write8(CpuState* st, uint8_t bank, uint16_t address, uint8_t value);
// A word inside one bank: the high byte of a word at $FFFF is $0000 of the
// same bank (direct-page and stack words, which stay in bank 0).
uint16_t cpu_read16(CpuState* st, uint8_t bank, uint16_t address);
void cpu_write16(CpuState* st, uint8_t bank, uint16_t address, uint16_t value);
// A word at a 24-bit address: the high byte of a word at $FFFF is $0000 of
// the next bank (every other data address, as the interpreter reads it).
uint16_t cpu_read16_long(CpuState* st, uint8_t bank, uint16_t address);
void cpu_write16_long(CpuState* st, uint8_t bank, uint16_t address, uint16_t value);

// Offset into the cartridge save RAM, or -1.
int32_t cpu_sram_offset(uint8_t bank, uint16_t address);

// Register routing ($2000-$5FFF of banks $00-$3F/$80-$BF).
uint8_t ReadRegOpenBus(uint16_t address, uint8_t open_bus);
uint8_t ReadReg(uint16_t address);
uint16_t ReadRegWord(uint16_t address);
void WriteReg(uint16_t address, uint8_t value);
void WriteRegWord(uint16_t address, uint16_t value);
uint8_t recomp_read_internal_reg(uint16_t address);
void recomp_write_internal_reg(uint16_t address, uint8_t value);

// Host pointer to the ROM byte at a 24-bit guest address. An address that no
// ROM backs sets g_fail and yields the start of the image.
const uint8_t* RomPtr(uint32_t address);
const uint8_t* VexaRomPtr(uint32_t address);
// Host pointers for a 16-bit pointer read from WRAM (in the register file's
// data bank) plus an offset, and for a 24-bit address plus an offset.
const uint8_t* IndirPtrDB(uint32_t wram_offset, uint32_t offset);
const uint8_t* IndirPtr_Slow(uint32_t address, uint32_t offset);

// Called with the address and the interpreter's current PC for stores into
// WRAM $1E71-$1E79 (bank $7E or the low mirror). Null switches it off.
using StageWindowStoreHook = void (*)(uint16_t address, uint32_t pc);
void cpu_set_stage_window_store_hook(StageWindowStoreHook hook);

// Write log (VEXARECOMP_WLOG*): scopes opened and closed by the recomp call
// stack, and the address log of every write in a configured range.
extern bool g_wlog_active;
void wlog_scope_enter(const char* name);
void wlog_scope_exit();
void wlog_addr_note(uint8_t bank, uint16_t address, uint16_t value, int width);

extern uint8_t g_memsel;  // bit 0 of the last value written to $420D
extern uint8_t g_vexarecomp_last_hdmaen;

void cpu_memory_reset_process_state_for_tests();
