// The Numra: a 16-bit fixed-point signal processor beside the main CPU,
// reached through a data register and a status register. It runs in one of
// two modes, chosen when the cartridge is loaded:
//   - firmware mode: the player's 8,192-byte firmware image (2,048 24-bit
//     instruction words, 1,024 16-bit data-ROM words) runs in an instruction
//     interpreter at 7,600,000 instructions per second of emulated time;
//   - firmware-free mode: without a firmware file, the command engine reads
//     the main CPU's command bytes and parameter words, computes the known
//     commands directly and hands the results back, keeping the chip's
//     handshake and imitating its per-command latencies.
// The cartridge-facing entry points are declared in coprocessors.h; this
// header adds the record, the diagnostics and the command engine's pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coprocessors/coprocessors.h"

// Arithmetic flags of one accumulator, each 0 or 1.
struct NumraFlags {
  uint8_t overflow, overflow_sticky, zero, carry, sign, sign_sticky;
};
static_assert(sizeof(NumraFlags) == 6);

// The registers, in the order and layout of the save-state register block.
struct NumraRegisters {
  uint16_t stack[16];  // return addresses
  uint16_t pc;         // 11 bits used
  uint16_t rom_ptr;    // 10 bits used
  uint16_t ram_ptr;    // 8 bits used
  uint8_t stack_ptr;   // 4 bits used
  uint8_t spare0;
  uint16_t serial_in, serial_out;  // serial_out is also the indirect jump target
  uint16_t mul_x, mul_y;           // signed multiplier inputs
  uint16_t product_high, product_low;
  uint16_t acc_a, acc_b;
  uint16_t temp, temp_b;
  uint16_t data_reg;  // shared with the main CPU
  // Status bits, each 0 or 1.
  uint8_t port0, port1, irq_enable, serial_in_ctl, serial_out_ctl;
  uint8_t byte_mode;  // the data register moves single bytes
  uint8_t dma_enable;
  uint8_t half_done;  // low byte of a 16-bit transfer done
  uint8_t user_flag0, user_flag1;
  uint8_t host_ready;  // ready for the main CPU
  uint8_t serial_in_ack, serial_out_ack;  // never set; read by jump conditions
  uint8_t spare1;
};
static_assert(sizeof(NumraRegisters) == 76);

// The command engine's projection state (the first 38 bytes of its block).
struct NumraProjection {
  int16_t sin_azimuth, cos_azimuth, sin_zenith, cos_zenith;
  int16_t normal_x, normal_y, normal_z;
  int16_t view_x, view_y, view_z;
  int16_t screen_mant, screen_exp;
  int16_t screen_dist;  // used as unsigned
  int16_t plane_mant, plane_exp;
  int16_t raster_offset;
  int16_t sec_mant, sec_exp;
  uint8_t valid;  // 1 after a successful projection set-up
  uint8_t spare;
};
static_assert(sizeof(NumraProjection) == 38);

enum NumraHlePhase : uint8_t {
  kNumraHleIdle = 0,       // waiting for a command byte
  kNumraHleReceiving = 1,  // collecting input words
  kNumraHleSending = 2,    // handing out output words
  kNumraHleStopped = 3,    // an unsupported or failed command stopped the engine
};

// The command engine's state, saved whole as the last part of the Numra block.
struct NumraHleBlock {
  NumraProjection projection;  // 0
  uint16_t input[7];           // 38: input words of the current command
  uint16_t output[4];          // 52
  uint8_t phase;               // 60: NumraHlePhase
  uint8_t command;             // 61
  uint8_t input_count;         // 62: input words of the command
  uint8_t output_count;        // 63
  uint8_t input_index;         // 64: input byte index
  uint8_t output_index;        // 65: output byte index
  uint8_t written_during_output;  // 66
  uint8_t failed_command;      // 67
  uint32_t latency;            // 68: Numra cycles until host_ready rises
  uint16_t saved_inputs[7];    // 72: the inputs of the last projection set-up
  uint8_t spare0[2];           // 86
  uint64_t last_access_time;   // 88: master time of the last port access
  uint8_t access_seen;         // 96
  uint8_t spare1[7];           // 97
};
static_assert(sizeof(NumraHleBlock) == 104);

// One main-CPU access to the data register in firmware-free mode.
struct NumraHostAccess {
  uint64_t master_time;
  uint8_t value;
  uint8_t is_write;
  uint8_t status;  // half_done at bit 4, host_ready at bit 7, byte_mode at bit 2
  uint8_t phase, command, input_index, output_index;
  uint8_t spare;
};
static_assert(sizeof(NumraHostAccess) == 16);

constexpr size_t kNumraFirmwareSize = 8192;
constexpr size_t kNumraSaveBlockSize = 716;

struct NumraState {
  uint32_t program[2048];  // 24-bit instruction words
  uint16_t data_rom[1024];
  uint16_t data_ram[256];
  NumraRegisters regs;
  NumraFlags flags_a, flags_b;
  uint32_t firmware_loaded;
  uint32_t hle_active;  // firmware-free mode
  uint32_t missing_firmware_count;
  uint32_t sync_guard;
  uint64_t last_master_time;
  uint32_t cycle_remainder;  // below 21,477,272
  int64_t owed_cycles;       // firmware mode
  uint64_t instructions;
  uint64_t host_reads, host_writes;
  uint64_t command_counts[256];
  // Timing trace.
  uint64_t trace_stage_start;
  uint8_t trace_command;
  uint16_t trace_stage;
  uint16_t trace_words[7];
  uint8_t trace_word_count;
  // The last 32 data-register accesses of firmware-free mode.
  NumraHostAccess ring[32];
  uint64_t ring_count;
  NumraHleBlock hle;
};

// One firmware file (8,192 bytes exactly); 1 when it was taken.
bool numra_load_firmware_file(NumraState* state, const char* path);

// Data RAM by byte: word (address & $1FE) / 2, its high byte when bit 0 is set.
uint8_t numra_read_data_ram(NumraState* state, uint16_t address);
void numra_write_data_ram(NumraState* state, uint16_t address, uint8_t value);

bool numra_firmware_loaded(const NumraState* state);
bool numra_hle_active(const NumraState* state);
bool numra_hle_failed(const NumraState* state);
uint8_t numra_hle_failed_command(const NumraState* state);
uint64_t numra_instructions_executed(const NumraState* state);
uint64_t numra_host_reads(const NumraState* state);
uint64_t numra_host_writes(const NumraState* state);
// How often a byte was taken as a command; 0 for values above 255.
uint64_t numra_command_count(const NumraState* state, unsigned command);

// ---- firmware-free command engine ---------------------------------------------

// Input and output word counts of a command byte; false for an unsupported one.
bool numra_hle_command_shape(uint8_t command, int* inputs_out, int* outputs_out);
// Computes one command. Fails (output count 0) for an unknown command, a wrong
// input count, too small an output capacity, missing buffers (except for $80)
// or when the command's own rule fails. `projection` may be null: the
// projection commands ($02, $06, $0A) then fail.
bool numra_hle_execute_state(NumraProjection* projection, uint8_t command, const uint16_t* inputs, int input_count,
                             uint16_t* outputs, int output_capacity, int* output_count_out);
bool numra_hle_execute(uint8_t command, const uint16_t* inputs, int input_count, uint16_t* outputs,
                       int output_capacity, int* output_count_out);
// Runs the engine's current command and moves it on; false when it stopped.
bool numra_hle_run_command(NumraState* state);
void numra_hle_state_reset(NumraProjection* projection);

// Fixed-point helpers of the engine (angles: 65,536 units to the circle).
int16_t numra_sin(int16_t angle);
int16_t numra_cos(int16_t angle);
// Shifts out the redundant sign bits of a 16-bit value; the exponent accumulates.
void numra_normalize(int16_t value, int16_t* mant_out, int16_t* exp_inout);
// The same for a 32-bit value; the shift is reported, not accumulated.
void numra_normalize_double(int32_t value, int16_t* mant_out, int16_t* shift_out);
// Reciprocal of mantissa and exponent.
void numra_inverse(int16_t mant, int16_t exp, int16_t* mant_out, int16_t* exp_out);
// Square-root node of the length command.
int16_t numra_distance_node(int32_t index);

// Forgets the once-per-process messages and the trace switch (tests).
void numra_reset_process_state_for_tests();
