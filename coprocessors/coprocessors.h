// Cartridge coprocessors: the Rastor RISC graphics core, the Quadrix vector
// processor, the Numra fixed-point DSP and the Kelvo second 65816. The
// cartridge creates one only when the ROM header asks for it; every entry
// point accepts a null state and then does nothing (reads give 0, false or
// null).
#pragma once

#include <cstdint>

struct RastorState;
struct QuadrixState;
struct NumraState;
struct KelvoState;
struct SaveLoadStream;

// Rastor (coprocessors/rastor.h). The memories stay the cartridge's.
RastorState* rastor_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void rastor_destroy(RastorState* state);
void rastor_reset(RastorState* state);
void rastor_sync(RastorState* state, uint64_t master_time);
uint8_t rastor_cpu_read_io(RastorState* state, uint16_t address);  // $3000-$32FF
void rastor_cpu_write_io(RastorState* state, uint16_t address, uint8_t value);
// Rastor RAM as banks $70/$71/$F0/$F1 show it: (bank & 1) << 16 | address.
uint8_t rastor_cpu_read_ram(RastorState* state, uint32_t address, uint8_t open_bus);
void rastor_cpu_write_ram(RastorState* state, uint32_t address, uint8_t value);
// A ROM byte as the main CPU sees it while the Rastor may own the ROM.
uint8_t rastor_cpu_read_rom(RastorState* state, uint32_t offset, uint8_t open_bus);

// Quadrix (coprocessors/quadrix.h). The memories stay the cartridge's.
QuadrixState* quadrix_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
// Builds its data ROM from closed forms and checks it against a file when one
// is found (beside the ROM path when one is given). True for any state.
bool quadrix_load_firmware(QuadrixState* state, const char* rom_path);
void quadrix_destroy(QuadrixState* state);
void quadrix_reset(QuadrixState* state);
void quadrix_sync(QuadrixState* state, uint64_t master_time);
void quadrix_saveload(QuadrixState* state, SaveLoadStream* stream);
uint8_t quadrix_read(QuadrixState* state, uint16_t address);  // $6000-$7FFF
void quadrix_write(QuadrixState* state, uint16_t address, uint8_t value);
// Host pointer into its data RAM for a 24-bit address in its window, else null.
uint8_t* quadrix_ram_ptr(QuadrixState* state, uint32_t address);
bool quadrix_owns_bus(QuadrixState* state);
uint8_t quadrix_read_vector_override(QuadrixState* state, uint16_t address);
bool quadrix_irq_pending(QuadrixState* state);

// Numra (coprocessors/numra.h).
NumraState* numra_create();
// Searches the firmware file (beside the ROM path too when one is given);
// false when none was taken and the firmware-free engine is used instead.
bool numra_load_firmware(NumraState* state, const char* rom_path);
void numra_destroy(NumraState* state);
void numra_reset(NumraState* state);
void numra_sync(NumraState* state, uint64_t master_time);
void numra_saveload(NumraState* state, SaveLoadStream* stream);
// Address bit 0 selects the status register (1) or the data register (0);
// the status register cannot be written.
uint8_t numra_read(NumraState* state, uint8_t address);
void numra_write(NumraState* state, uint8_t address, uint8_t value);

// Kelvo (coprocessors/kelvo.h). The memories stay the cartridge's.
KelvoState* kelvo_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void kelvo_destroy(KelvoState* state);
void kelvo_reset(KelvoState* state);
void kelvo_saveload(KelvoState* state, SaveLoadStream* stream);
// The 24-bit address the main CPU is accessing.
void kelvo_set_cpu_bus_address(KelvoState* state, uint32_t address);
void kelvo_sync(KelvoState* state, uint64_t master_time);
uint8_t kelvo_cpu_read(KelvoState* state, uint8_t bank, uint16_t address, uint8_t open_bus);
void kelvo_cpu_write(KelvoState* state, uint8_t bank, uint16_t address, uint8_t value);
// Host pointer for the ROM and memories it maps, else null.
uint8_t* kelvo_cpu_memory_ptr(KelvoState* state, uint8_t bank, uint16_t address);
bool kelvo_cpu_irq_pending(KelvoState* state);

// The Rastor's IRQ flag toward the main CPU (bit 0 of the byte its run loop
// sets and a status read clears); false for a null state. No side effect.
bool rastor_irq_pending(RastorState* state);
