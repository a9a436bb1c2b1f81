// The Kelvo: a second 65816 on the cartridge with 2 KiB of its own internal
// RAM, shared access to the cartridge RAM, a ROM mapper with four bank
// registers, a register window at $2200-$23FF through which the two CPUs talk,
// an H/V timer, an arithmetic unit (multiply, divide, multiply-accumulate), a
// variable-length bit reader, a DMA engine and a character-conversion engine
// that turns packed pixels into the console's planar tiles. Its CPU is the
// runtime's 65816 interpreter with the game quirks off; one of its cycles is
// two master cycles, and it runs only when the cartridge layer syncs it.
// The cartridge-facing entry points are declared in coprocessors.h; this
// header adds the record, the Kelvo's own bus and units, and diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coprocessors/coprocessors.h"
#include "runtime/interp816.h"

// Every register of the window, in the order and layout of the save block.
// Single-bit fields hold 0 or 1; the spare bytes stay 0.
struct KelvoRegisters {
  // Written by the main CPU.
  uint8_t irq_request;      // $2200 bit 7, as written
  uint8_t wait;             // $2200 bit 6: the Kelvo CPU runs no instructions
  uint8_t reset_held;       // $2200 bit 5: the Kelvo CPU is held in reset
  uint8_t nmi_request;      // $2200 bit 4, as written
  uint8_t message_in;       // $2200 bits 3-0: message from the main CPU
  uint8_t main_irq_enable;  // $2201 bit 7
  uint8_t cc_irq_enable;    // $2201 bit 5
  uint8_t spare0;
  uint16_t reset_vector, nmi_vector, irq_vector;  // the Kelvo's own vectors, $2203-$2208
  // Written by the Kelvo.
  uint8_t main_irq_request;      // $2209 bit 7, as written
  uint8_t main_irq_substitute;   // $2209 bit 6
  uint8_t main_nmi_substitute;   // $2209 bit 4
  uint8_t message_out;           // $2209 bits 3-0: message to the main CPU
  uint8_t irq_from_main_enable;  // $220A bit 7
  uint8_t timer_irq_enable;      // $220A bit 6
  uint8_t dma_irq_enable;        // $220A bit 5
  uint8_t nmi_enable;            // $220A bit 4
  uint16_t main_nmi_vector, main_irq_vector;  // $220C-$220F
  uint8_t timer_linear;  // $2210 bit 7 (else one line per 1,364 master cycles)
  uint8_t v_match_enable, h_match_enable;
  uint8_t spare1;
  uint16_t h_match, v_match;  // $2212-$2215
  uint8_t rom_map_bit[4];     // $2220-$2223 bit 7: the LoROM region uses its bank
  uint8_t rom_bank[4];        // $2220-$2223 bits 2-0: 1 MiB bank number
  uint8_t main_sram_bank;     // $2224: 8 KiB bank of the main CPU's $6000-$7FFF
  uint8_t bitmap_view;        // $2225 bit 7: the Kelvo's $6000-$7FFF shows pixels
  uint8_t kelvo_sram_bank;    // $2225 bits 6-0
  uint8_t main_sram_write_enable;   // $2226 bit 7
  uint8_t kelvo_sram_write_enable;  // $2227 bit 7
  uint8_t protect_code;             // $2228: 256 << n bytes of every 256 KiB are protected
  uint8_t main_iram_write_enable;   // $2229: bit k for $3k00-$3kFF
  uint8_t kelvo_iram_write_enable;  // $222A: bit k for page k
  uint8_t dma_enable;               // $2230 bit 7
  uint8_t dma_kept;                 // $2230 bit 6, no effect
  uint8_t cc_mode;                  // $2230 bit 5: character conversion
  uint8_t cc_type1;                 // $2230 bit 4 (else type 2)
  uint8_t dma_dest_sram;            // $2230 bit 2 (else internal RAM)
  uint8_t dma_source;               // $2230 bits 1-0: ROM, cartridge RAM, internal RAM, none
  // Written by both.
  uint8_t cc_end;        // $2231 bit 7, as written
  uint8_t cc_line_code;  // characters per bitmap line = 1 << code (0-5)
  uint8_t depth_code;    // 0 = 8, 1 = 4, 2 = 2 bits per pixel
  uint8_t spare2;
  uint32_t dma_source_address;  // 24 bits
  uint32_t dma_dest_address;    // 24 bits
  // Written by the Kelvo.
  uint16_t dma_count;       // 0 moves 65,536 bytes
  uint8_t bitmap_2bpp;      // $223F bit 7 (else 4 bits per pixel)
  uint8_t bitmap_line[16];  // $2240-$224F
  uint8_t mac_mode;         // $2250 bit 1
  uint8_t divide_mode;      // $2250 bit 0
  uint8_t spare3;
  int16_t operand_a, operand_b;
  uint8_t spare4[2];
  uint64_t result;  // 40 bits significant
  uint8_t overflow;
  uint8_t vl_auto;    // $2258 bit 7: reads of $230D advance
  uint8_t vl_length;  // 1-16 bits
  uint8_t vl_bit;     // 0-7
  uint32_t vl_address;  // 24 bits
  // Interrupt flags.
  uint8_t irq_to_main_flag;    // set by the Kelvo, cleared by the main CPU
  uint8_t cc_irq_flag;         // set when conversion type 1 starts, cleared by the main CPU
  uint8_t irq_from_main_flag;  // set by the main CPU, cleared by the Kelvo
  uint8_t timer_flag;
  uint8_t dma_end_flag;
  uint8_t nmi_flag;
  uint16_t latched_h, latched_v;
  uint8_t spare5[6];
};
static_assert(sizeof(KelvoRegisters) == 128);
static_assert(offsetof(KelvoRegisters, reset_vector) == 8 && offsetof(KelvoRegisters, main_irq_request) == 14);
static_assert(offsetof(KelvoRegisters, main_nmi_vector) == 22 && offsetof(KelvoRegisters, timer_linear) == 26);
static_assert(offsetof(KelvoRegisters, h_match) == 30 && offsetof(KelvoRegisters, rom_map_bit) == 34);
static_assert(offsetof(KelvoRegisters, main_sram_bank) == 42 && offsetof(KelvoRegisters, dma_enable) == 50);
static_assert(offsetof(KelvoRegisters, cc_end) == 56 && offsetof(KelvoRegisters, dma_source_address) == 60);
static_assert(offsetof(KelvoRegisters, dma_count) == 68 && offsetof(KelvoRegisters, bitmap_line) == 71);
static_assert(offsetof(KelvoRegisters, mac_mode) == 87 && offsetof(KelvoRegisters, operand_a) == 90);
static_assert(offsetof(KelvoRegisters, result) == 96 && offsetof(KelvoRegisters, overflow) == 104);
static_assert(offsetof(KelvoRegisters, vl_address) == 108 && offsetof(KelvoRegisters, irq_to_main_flag) == 112);
static_assert(offsetof(KelvoRegisters, latched_h) == 118 && offsetof(KelvoRegisters, spare5) == 122);

constexpr size_t kKelvoSaveBlockSize = 2238;
constexpr uint32_t kKelvoInternalRamSize = 2048;
// Master cycles the first sync after a create, reset or load may run; a gap
// wider than one frame is not caught up but anchors the clock.
constexpr uint64_t kKelvoMaxCatchUp = 357368;

struct KelvoState {
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* sram;
  uint32_t sram_size;
  uint8_t iram[kKelvoInternalRamSize];
  Interp816State* cpu;
  KelvoRegisters regs;
  uint64_t clock;  // master cycles consumed
  uint64_t steps;  // CPU steps run
  uint32_t h_counter;
  uint16_t v_counter;
  uint8_t cc_line;       // 0-15, conversion type 2
  uint8_t cc1_active;    // conversion type 1 is running
  uint8_t open_bus;      // last byte either CPU read or wrote
  uint8_t in_service;    // 0 none, 1 NMI, 2 IRQ; only during one step
  uint32_t extra_cycles;  // wait cycles of the current step
  uint32_t main_bus_address;  // 24 bits
  // Not saved.
  uint8_t anchor_pending;  // the next sync may anchor the clock (after create, reset, load)
  uint8_t sync_guard;
};

// The Kelvo CPU's bus (its interpreter's callbacks), 24-bit addresses.
uint8_t kelvo_bus_read(KelvoState* state, uint32_t address);
void kelvo_bus_write(KelvoState* state, uint32_t address, uint8_t value);
// The ROM mapping both CPUs and the DMA share, main-CPU vector substitutes included.
uint8_t kelvo_rom_cpu_read(const KelvoState* state, uint8_t bank, uint16_t address, uint8_t open_bus);

// Units.
void kelvo_timer_advance(KelvoState* state, uint64_t master_cycles);
void kelvo_io_write_shared(KelvoState* state, uint16_t address, uint8_t value);  // $2231-$2237
void kelvo_dma_normal(KelvoState* state);
void kelvo_dma_cc2_line(KelvoState* state);
// The bit reader's own view of memory; no side effect.
uint8_t kelvo_variable_read(const KelvoState* state, uint32_t address);

// Diagnostics (0 for a null state).
uint64_t kelvo_instructions_executed(const KelvoState* state);
uint64_t kelvo_master_clock(const KelvoState* state);
