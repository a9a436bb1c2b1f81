// The Rastor: a 16-bit RISC graphics core on the cartridge. It has sixteen
// registers (R15 is the program counter), a 512-byte instruction cache, one-
// byte buffers in front of the cartridge ROM and of its own RAM (the
// cartridge SRAM), and a plotting unit that draws single pixels into a bitmap
// in RAM in the console's planar character format through two one-row pixel
// caches. The main CPU fills the registers through a window at $3000-$32FF
// and starts the core by writing the high byte of R15; the core then runs,
// in step with the master clock, until it executes its stop instruction.
//
// On top of the plotting unit sits an optional widescreen replay: when a
// frame program that the host has designated is started, the chip captures
// its state and RAM, and when that program stops it re-runs it on copies
// with its horizontal bounds widened, into a host-side frame of up to 446
// columns and 192 lines, while the real RAM keeps the native frame.
//
// The chip has no save-state block: a state load resets it (its RAM is the
// cartridge's save RAM and is restored with it).
//
// The cartridge-facing entry points are declared in coprocessors.h; this
// header adds the record, the core's steps, the plotting unit and the
// widescreen replay's control operations.
#pragma once

#include <cstdint>

#include "coprocessors/coprocessors.h"

// Status register bits.
constexpr uint16_t kRastorZero = 1u << 1;
constexpr uint16_t kRastorCarry = 1u << 2;
constexpr uint16_t kRastorSign = 1u << 3;
constexpr uint16_t kRastorOverflow = 1u << 4;
constexpr uint16_t kRastorRunning = 1u << 5;
constexpr uint16_t kRastorRomPending = 1u << 6;
constexpr uint16_t kRastorPrefix1 = 1u << 8;
constexpr uint16_t kRastorPrefix2 = 1u << 9;
constexpr uint16_t kRastorPair = 1u << 12;
constexpr uint16_t kRastorIrq = 1u << 15;

// Screen mode bits (register $303A).
constexpr uint8_t kRastorModeHeight0 = 1u << 2;
constexpr uint8_t kRastorModeRamOwned = 1u << 3;
constexpr uint8_t kRastorModeRomOwned = 1u << 4;
constexpr uint8_t kRastorModeHeight1 = 1u << 5;

// Plot option bits (opcode $4E with prefix 1).
constexpr uint8_t kRastorPlotZero = 1u << 0;        // colour 0 is plotted too
constexpr uint8_t kRastorPlotDither = 1u << 1;
constexpr uint8_t kRastorPlotHighNibble = 1u << 2;  // colour updates take the high nibble
constexpr uint8_t kRastorPlotFreezeHigh = 1u << 3;  // colour updates keep the high nibble
constexpr uint8_t kRastorPlotObject = 1u << 4;      // object character addressing

// Configuration bits (register $3037).
constexpr uint8_t kRastorConfigIrqMask = 0x80;
constexpr uint8_t kRastorConfigFastMultiplier = 0x20;

// The widest replayed frame and its most lines.
constexpr uint32_t kRastorWideColumns = 446;
constexpr uint32_t kRastorWideLines = 192;
constexpr uint32_t kRastorWideFrameBytes = kRastorWideColumns * kRastorWideLines;  // 85,632
// The most steps one synchronisation runs, and one replay.
constexpr uint32_t kRastorSyncStepLimit = 2000000;
constexpr uint32_t kRastorReplayStepLimit = 20000000;

// One row of eight pixels waiting to be written.
struct RastorPixelCache {
  uint16_t key;        // (x >> 3) | (y << 5); 0xFFFF when empty
  uint8_t pending;     // bit 7 - (x & 7) for each pixel held
  uint8_t colour[8];   // pixel x's colour at index 7 - (x & 7)
};

struct RastorState {
  // Memories, borrowed from the cartridge. The masks are size - 1 of the
  // largest power of two that fits in the buffer (0 size: nothing mapped).
  uint8_t* rom;
  uint32_t rom_size, rom_mask;
  uint8_t* ram;
  uint32_t ram_size, ram_mask;

  // Core.
  uint16_t r[16];         // R15 is the program counter
  uint8_t r_written[16];  // a write during the current step
  uint16_t status;
  uint8_t program_bank;  // 7 bits
  uint8_t rom_bank;      // 7 bits
  uint8_t ram_bank;      // 0 or 1: data RAM at $70 or $71
  uint16_t cache_base;   // a multiple of 16
  uint8_t screen_base;   // in 1 KiB units from $70:0000
  uint8_t screen_mode;   // 6 bits
  uint8_t colour;
  uint8_t plot_options;  // 5 bits
  uint8_t reg_3033;      // bit 0
  uint8_t version;
  uint8_t config;        // bits 7 and 5
  uint8_t clock_select;  // bit 0: the fast clock
  uint8_t prefetch;      // the next opcode in the pipeline
  uint16_t last_ram_address;
  uint8_t source, destination;  // register numbers; both 0 between instructions
  uint32_t rom_delay;           // master cycles until the ROM buffer is loaded
  uint8_t rom_buffer;
  uint32_t ram_delay;  // master cycles until the pending RAM byte is written
  uint16_t ram_write_address;
  uint8_t ram_write_byte;
  uint8_t cache[512];      // indexed by the low 9 bits of the address
  uint8_t line_valid[32];  // per 16-byte line of the cache
  RastorPixelCache primary, secondary;
  uint64_t last_master_time;
  int64_t cycles_due;
  uint8_t irq_line;  // 1 from a stop with the IRQ unmasked until $3031 is read
  uint8_t sync_guard;
  uint64_t instructions;  // executed since creation

  // Widescreen replay.
  uint32_t enhancement_mode;  // 0 off, 1 widescreen replay
  uint8_t* render_pixels;     // 446 x 192: the frame being replayed
  uint8_t* render_coverage;   // 1 where a non-zero colour was plotted
  uint8_t* latched_pixels;    // the last finished frame handed to the host
  uint8_t* latched_coverage;
  RastorState* state_snapshot;  // taken when the designated program starts
  uint8_t* ram_snapshot;        // RAM size, taken at the same moment
  uint16_t frame_width;
  uint8_t lines;           // at most 192
  uint8_t side_extension;  // at most 111
  uint8_t armed, requested, replaying, latched_available, frame_valid;
  uint8_t zero_word_count;
  uint16_t zero_words[8];  // RAM words cleared in the replay's RAM copy
  uint16_t left_word, right_word;
  uint16_t match_pc, word_offset1, word_offset2;
  uint8_t match_bank;
};

// Core steps.
void rastor_run_one(RastorState* state);
uint8_t rastor_read_opcode(RastorState* state, uint16_t address);
void rastor_step_clocks(RastorState* state, uint32_t master_cycles);
void rastor_sync_rom(RastorState* state);
void rastor_sync_ram(RastorState* state);
uint8_t rastor_read_rom_buffer(RastorState* state);
uint8_t rastor_read_ram_buffer(RastorState* state, uint16_t address);
void rastor_write_ram_buffer(RastorState* state, uint16_t address, uint8_t value);
// The core's bus: ROM in banks $00-$5F, RAM in banks $70-$71, 0 elsewhere
// (writes reach RAM only).
uint8_t rastor_bus_read(const RastorState* state, uint32_t address);
void rastor_bus_write(RastorState* state, uint32_t address, uint8_t value);
// Master cycles of one ROM or RAM access (5 with the fast clock, else 6).
uint32_t rastor_fetch_cost(const RastorState* state);

// Plotting unit.
uint32_t rastor_bits_per_pixel(const RastorState* state);
// Address of the plane-0 row byte holding pixel (x, y).
uint32_t rastor_pixel_address(const RastorState* state, uint8_t x, uint8_t y);
void rastor_plot(RastorState* state, uint8_t x, uint8_t y);
void rastor_flush_pixel(RastorState* state, RastorPixelCache* cache);
uint8_t rastor_rpix(RastorState* state, uint8_t x, uint8_t y);
void rastor_enhanced_plot(RastorState* state, uint16_t x, uint8_t y);

// Widescreen replay control. Nothing in the console calls these: the host
// that wants wider frames sets the mode, designates the frame program, and
// latches and fetches each finished frame.
void rastor_set_enhancement_mode(RastorState* state, uint32_t mode);  // above 1 counts as 0
uint32_t rastor_get_enhancement_mode(const RastorState* state);
// Designates the frame program (started at bank:pc, its left and right bound
// words at the two RAM offsets) and allocates the buffers. Null when the mode
// is not 1 or the buffers cannot be allocated (the replay is then off); the
// state otherwise.
RastorState* rastor_set_widescreen(RastorState* state, uint32_t side_extension, uint8_t match_bank, uint16_t match_pc,
                                   uint16_t word_offset1, uint16_t word_offset2, uint32_t lines);
void rastor_set_widescreen_replay_zero_words(RastorState* state, const uint16_t* offsets, uint32_t count);
// Hands the finished frame over (when one is valid).
void rastor_latch_widescreen_frame(RastorState* state);
// 1 and the latched frame when one is available; each output only where asked.
int rastor_get_widescreen_frame(const RastorState* state, const uint8_t** pixels, const uint8_t** coverage,
                                uint32_t* width, uint32_t* lines);

// Diagnostics.
uint64_t rastor_instructions_executed(const RastorState* state);
