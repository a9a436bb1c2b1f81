// Guest memory access: every load and store of recompiled code goes through
// these four functions, which route WRAM, registers, cartridge windows,
// save RAM and ROM.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

uint8_t cpu_read8(CpuState* st, uint8_t bank, uint16_t address);
uint16_t cpu_read16(CpuState* st, uint8_t bank, uint16_t address);
void cpu_write8(CpuState* st, uint8_t bank, uint16_t address, uint8_t value);
void cpu_write16(CpuState* st, uint8_t bank, uint16_t address, uint16_t value);

int32_t cpu_sram_offset(uint8_t bank, uint16_t address);

uint8_t ReadRegOpenBus(uint16_t address, uint8_t open_bus);
uint8_t ReadReg(uint16_t address);
uint16_t ReadRegWord(uint16_t address);
void WriteReg(uint16_t address, uint8_t value);
void WriteRegWord(uint16_t address, uint16_t value);

// Host pointer to the ROM byte at a 24-bit guest address. An address that no
// ROM backs sets g_fail and yields the start of the image.
const uint8_t* RomPtr(uint32_t address);
const uint8_t* VexaRomPtr(uint32_t address);

extern uint8_t g_memsel;  // bit 0 of the last value written to $420D
extern uint8_t g_vexarecomp_last_hdmaen;
