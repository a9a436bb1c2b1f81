// The Quadrix: a 24-bit programmable coprocessor for vector and geometry
// work. It fetches its programs from the cartridge ROM into a two-page
// instruction cache, works on 3 KiB of its own data RAM and reads a fixed
// 1,024-entry data ROM of 24-bit constants, which is computed from closed
// forms at load time (and may be checked against a 3,072-byte file). The main
// CPU sees a window of data RAM and I/O registers at $6000-$7FFF; while the
// chip loads code or copies data it owns the cartridge bus, and it may raise
// an interrupt when its program halts. It runs at 20,000,000 cycles per
// second of emulated time.
// The cartridge-facing entry points are declared in coprocessors.h; this
// header adds the record, execution, the register numbers and diagnostics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coprocessors/coprocessors.h"

// The registers, in the order and layout of the save-state register block.
struct QuadrixRegisters {
  uint16_t page;  // program page whose code runs (15 bits)
  uint8_t pc;     // instruction index within the page
  uint8_t flag_n, flag_z, flag_c, flag_v, flag_i;  // each 0 or 1
  uint32_t acc;         // 24 bits
  uint16_t page_latch;  // page of far jumps, far calls and page overflow (15 bits)
  uint8_t spare0[2];
  uint64_t product;  // 48 bits
  uint32_t mem_data;  // data of bus transfers (24 bits)
  uint32_t rom_data;  // last data-ROM word read
  uint32_t ram_data;  // three data-RAM bytes gathered or scattered by lane
  uint32_t mem_addr;  // 24-bit bus address of bus transfers
  uint32_t ram_base;  // added to immediate data-RAM addresses
  uint32_t r[16];     // general registers, 24 bits
  uint8_t spare1[4];
};
static_assert(sizeof(QuadrixRegisters) == 112);

// Control fields, in the order and layout of the save-state control block.
struct QuadrixControl {
  uint8_t locked;       // the chip has locked up (until $7F53 is written)
  uint8_t halted;       // the program is stopped
  uint8_t irq_disable;  // a halt raises no interrupt
  uint8_t rom_config;
  uint8_t vectors[32];  // interrupt-vector substitutes, $7F60-$7F7F
  uint8_t rom_wait, ram_wait;  // wait states (0-7) of ROM and save-RAM accesses
  uint8_t suspend_enable, suspend_cycles;  // cycles 0: until resumed
  uint8_t cache_pending;  // a cache load is requested
  uint8_t cache_slot;     // the cache page in use (0 or 1)
  uint8_t cache_lock[2];  // per cache page: may not be replaced
  uint32_t cache_tag[2];  // ROM address whose code each cache page holds
  uint32_t program_base;  // 24-bit address of program page 0
  uint16_t start_page;
  uint8_t start_pc;
  uint8_t spare0;
  uint8_t dma_pending;  // a copy is requested
  uint8_t spare1[3];
  uint32_t dma_source, dma_target;  // 24-bit
  uint16_t dma_length;
  uint8_t spare2[2];
  uint8_t op_active, op_read, op_write;  // a bus transfer is under way, and its direction
  uint8_t op_wait;                       // cycles until it completes
  uint32_t op_addr;
};
static_assert(sizeof(QuadrixControl) == 84);

// One program start by the main CPU.
struct QuadrixRunEntry {
  uint32_t sequence;
  uint16_t page;
  uint8_t start;
  uint8_t spare;
  uint32_t program_base;
};
static_assert(sizeof(QuadrixRunEntry) == 12);

constexpr size_t kQuadrixDataRomFileSize = 3072;
constexpr size_t kQuadrixSaveBlockSize = 4337;
constexpr uint32_t kQuadrixRunRingSize = 4096;

struct QuadrixState {
  uint16_t cache[2][256];
  uint32_t data_rom[1024];
  uint8_t data_ram[3072];
  QuadrixRegisters regs;
  QuadrixControl ctl;
  uint32_t call_stack[8];  // newest first, each page × 256 + pc
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* sram;
  uint32_t sram_size;
  uint8_t irq_line;
  uint32_t data_rom_ready;
  uint64_t last_master_time;
  int64_t owed_cycles;
  uint32_t cycle_remainder;  // below 21,477,272
  uint32_t sync_guard;
  QuadrixRunEntry run_ring[kQuadrixRunRingSize];
  uint32_t run_ring_count;
  uint64_t instructions;
  uint32_t rdrom_reads;
  uint32_t rdrom_warning_shown;
  uint8_t rdrom_map[128];
  uint32_t rdrom_blocks[4];
  uint32_t rdrom_lowest, rdrom_highest;
  uint32_t rdrom_range_valid;
};

// Data ROM: computed from closed forms, then checked against one file.
void quadrix_synthesize_data_rom(QuadrixState* state);
bool quadrix_verify_against_file(QuadrixState* state, const char* path);
bool quadrix_firmware_loaded(const QuadrixState* state);

// I/O registers by the low 10 bits of the address ($7F40 and $6F40 are the same).
uint8_t quadrix_io_read(QuadrixState* state, uint16_t address);
void quadrix_io_write(QuadrixState* state, uint16_t address, uint8_t value);
void quadrix_irq_acknowledge(QuadrixState* state);
bool quadrix_locked(const QuadrixState* state);

// Execution.
void quadrix_step(QuadrixState* state, uint32_t cycles);
bool quadrix_cache(QuadrixState* state);
void quadrix_execute(QuadrixState* state);
uint8_t quadrix_bus_read(QuadrixState* state, uint32_t address);
void quadrix_bus_write(QuadrixState* state, uint32_t address, uint8_t value);
uint32_t quadrix_read_register(QuadrixState* state, uint8_t number);
void quadrix_write_register(QuadrixState* state, uint8_t number, uint32_t value);

// 24-bit arithmetic that also sets the flags.
uint32_t quadrix_alg_add(QuadrixState* state, uint32_t x, uint32_t y);
uint32_t quadrix_alg_sub(QuadrixState* state, uint32_t x, uint32_t y);
uint32_t quadrix_alg_asr(QuadrixState* state, uint32_t x, uint32_t shift);
uint32_t quadrix_alg_ror(QuadrixState* state, uint32_t x, uint32_t shift);

// Diagnostics.
uint32_t quadrix_run_ring_count(const QuadrixState* state);
uint64_t quadrix_instructions_executed(const QuadrixState* state);
uint32_t quadrix_rdrom_hits(const QuadrixState* state);
uint32_t quadrix_rdrom_block_hits(const QuadrixState* state, unsigned quarter);
uint32_t quadrix_rdrom_distinct(const QuadrixState* state);
void quadrix_rdrom_index_range(const QuadrixState* state, uint32_t* lowest_out, uint32_t* highest_out);
// The most recent min(count, max, 4,096) program starts, oldest first.
uint32_t quadrix_run_ring_copy(const QuadrixState* state, QuadrixRunEntry* out, uint32_t max);

// Forgets the once-per-process messages (tests).
void quadrix_reset_process_state_for_tests();
