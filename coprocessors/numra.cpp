// The Numra: state record, main-CPU ports, clock conversion, firmware
// loading, the instruction interpreter, the save-state block and the
// firmware-free command engine.
#include "coprocessors/numra.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/chip_clock.h"
#include "runtime/saveload.h"
#include "runtime/util.h"

// Runs a coprocessor as the main CPU sees it, through a data port and a status port. With firmware
// loaded, numra_sync turns elapsed master time into DSP cycles and interprets one program word per
// cycle. Without it, the HLE engine collects a command's input words, computes the results in C++
// and holds host_ready low for a tabulated number of cycles. Both paths share NumraRegisters, so
// status reads work the same way. Call numra_create, then numra_load_firmware to choose the path,
// and numra_sync to bring the DSP up to the current time before port accesses.
static_assert(std::endian::native == std::endian::little, "the save-state blocks are stored in host order");

namespace {

using chip_clock::kUnanchored;

// DSP cycles per second. Interpreted instructions and HLE latencies are both counted in these
// cycles.
constexpr uint64_t kNumraHz = 7600000;
constexpr double kPi = 3.14159265358979323846;

bool g_guard_message_shown = false;
// Caches the environment lookup for the process, so a change to the variable after the first query
// has no effect until numra_reset_process_state_for_tests sets this back to -1.
int g_timing_trace = -1;  // -1 not read yet

bool timing_trace_on() {
  if (g_timing_trace < 0) {
    const char* v = getenv("VEXARECOMP_NUMRA_TIMING_TRACE");
    g_timing_trace = v != nullptr && v[0] == '1' ? 1 : 0;
  }
  return g_timing_trace == 1;
}

// Wraps to 16 bits instead of saturating: 0x8000 becomes -32768. The fixed-point code relies on
// this wrap, so clamping here would change results.
inline int16_t s16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// x·y: the signed product shifted right by 15, low 16 bits.
inline int16_t fmul(int32_t a, int32_t b) { return s16((static_cast<int16_t>(a) * static_cast<int16_t>(b)) >> 15); }

// ---- registers ------------------------------------------------------------------

uint16_t status_word(const NumraRegisters& r) {
  // The half-word bit is reported in 16-bit transfer mode only; in byte mode there is no second
  // half to wait for. The status port returns the upper byte of this word, so an idle HLE engine
  // with host_ready and byte_mode set gives 0x8400 here and 0x84 at the port.
  const bool half = r.byte_mode == 0 && r.half_done != 0;
  return static_cast<uint16_t>((r.host_ready ? 0x8000 : 0) | (r.user_flag1 ? 0x4000 : 0) | (r.user_flag0 ? 0x2000 : 0) |
                               (half ? 0x1000 : 0) | (r.dma_enable ? 0x0800 : 0) | (r.byte_mode ? 0x0400 : 0) |
                               (r.serial_out_ctl ? 0x0200 : 0) | (r.serial_in_ctl ? 0x0100 : 0) |
                               (r.irq_enable ? 0x0080 : 0) | (r.port1 ? 0x0002 : 0) | (r.port0 ? 0x0001 : 0));
}

// Keeps the bit positions of the status port's byte for the access log, but with half_done
// unmasked by byte_mode, so the log shows the raw flag.
uint8_t status_snapshot(const NumraRegisters& r) {
  return static_cast<uint8_t>((r.half_done ? 0x10 : 0) | (r.host_ready ? 0x80 : 0) | (r.byte_mode ? 0x04 : 0));
}

// Stack, registers, status bits and both flag sets; data RAM and firmware stay.
void clear_registers(NumraState* s) {
  memset(&s->regs, 0, sizeof(s->regs));
  memset(&s->flags_a, 0, sizeof(s->flags_a));
  memset(&s->flags_b, 0, sizeof(s->flags_b));
  // Dropping the time anchor makes the next numra_sync only record its time, so no cycles are
  // charged for the period before the reset.
  s->last_master_time = kUnanchored;
  s->cycle_remainder = 0;
  s->owed_cycles = 0;
}

// Reading can have a side effect: source 8 returns the data register and also raises host_ready,
// telling the main CPU it may transfer again. Source 9 reads the same register without that
// handshake.
uint16_t read_source(NumraState* s, unsigned source) {
  NumraRegisters& r = s->regs;
  switch (source) {
    case 0: return r.temp_b;
    case 1: return r.acc_a;
    case 2: return r.acc_b;
    case 3: return r.temp;
    case 4: return r.ram_ptr;
    case 5: return r.rom_ptr;
    case 6: return s->data_rom[r.rom_ptr & 0x3FF];
    // Gives the saturation value for accumulator A. After a positive overflow such as 0x7FFF + 1
    // the sticky sign is 1, and this yields 0x7FFF; after a negative overflow it yields 0x8000.
    case 7: return s->flags_a.sign_sticky ? 0x7FFF : 0x8000;
    case 8: r.host_ready = 1; return r.data_reg;
    case 9: return r.data_reg;
    case 10: return status_word(r);
    case 11:
    case 12: return r.serial_in;
    case 13: return r.mul_x;
    case 14: return r.mul_y;
    default: return s->data_ram[r.ram_ptr & 0xFF];
  }
}

// Pointer destinations are masked to their memory's size: 8 bits for data RAM, 10 bits for the
// data ROM. Writing the data register (6) also raises host_ready, so the main CPU sees the word as
// available.
void store_destination(NumraState* s, unsigned destination, uint16_t v) {
  NumraRegisters& r = s->regs;
  switch (destination) {
    case 0: break;
    case 1: r.acc_a = v; break;
    case 2: r.acc_b = v; break;
    case 3: r.temp = v; break;
    case 4: r.ram_ptr = v & 0xFF; break;
    case 5: r.rom_ptr = v & 0x3FF; break;
    case 6:
      r.data_reg = v;
      r.host_ready = 1;
      break;
    // Only the writable status bits are taken from v. host_ready is left alone, and half_done is
    // cleared only when the register was in byte mode before this write, which makes a switch to
    // 16-bit mode start at a low byte.
    case 7: {
      const bool was_byte_mode = r.byte_mode != 0;
      r.port0 = v & 1;
      r.port1 = v >> 1 & 1;
      r.irq_enable = v >> 7 & 1;
      r.serial_in_ctl = v >> 8 & 1;
      r.serial_out_ctl = v >> 9 & 1;
      r.byte_mode = v >> 10 & 1;
      r.dma_enable = v >> 11 & 1;
      r.user_flag0 = v >> 13 & 1;
      r.user_flag1 = v >> 14 & 1;
      if (was_byte_mode) r.half_done = 0;
      break;
    }
    case 8:
    case 9: r.serial_out = v; break;
    case 10: r.mul_x = v; break;
    // Destinations 11 and 12 load both multiplier inputs at once, one from the source and the
    // other from memory. For 12 the RAM address has bit 6 forced on, so a pointer of 0x05 fetches
    // word 0x45.
    case 11:
      r.mul_x = v;
      r.mul_y = s->data_rom[r.rom_ptr & 0x3FF];
      break;
    case 12:
      r.mul_y = v;
      r.mul_x = s->data_ram[(r.ram_ptr | 0x40) & 0xFF];
      break;
    case 13: r.mul_y = v; break;
    case 14: r.temp_b = v; break;
    default: s->data_ram[r.ram_ptr & 0xFF] = v; break;
  }
}

// ---- interpreter ------------------------------------------------------------------

void alu(NumraState* s, unsigned function, unsigned select, unsigned operand_select, uint16_t source_value) {
  NumraRegisters& r = s->regs;
  uint16_t& q = select ? r.acc_b : r.acc_a;
  NumraFlags& f = select ? s->flags_b : s->flags_a;
  // The incoming carry belongs to the other accumulator. This lets a 32-bit sum be split over
  // both: add the low halves in one accumulator, then function 7 on the other picks up that carry.
  const uint32_t c = (select ? s->flags_a : s->flags_b).carry ? 1 : 0;
  uint16_t p;
  switch (operand_select) {
    case 0: p = s->data_ram[r.ram_ptr & 0xFF]; break;
    case 1: p = source_value; break;
    case 2: p = r.product_high; break;
    default: p = r.product_low; break;
  }
  const uint32_t qv = q;
  uint32_t result = 0;
  bool arithmetic = false;
  bool subtract = false;
  // Functions 8 and 9 replace this with 1 to step the accumulator down or up, so they ignore the
  // selected operand.
  uint32_t operand = p;
  uint32_t carry_in = 0;
  switch (function) {
    case 1: result = qv | p; break;
    case 2: result = qv & p; break;
    case 3: result = qv ^ p; break;
    case 4: arithmetic = subtract = true; break;
    case 5: arithmetic = true; break;
    case 6:
      arithmetic = subtract = true;
      carry_in = c;
      break;
    case 7:
      arithmetic = true;
      carry_in = c;
      break;
    case 8:
      arithmetic = subtract = true;
      operand = 1;
      break;
    case 9:
      arithmetic = true;
      operand = 1;
      break;
    case 10: result = ~qv; break;
    case 11: result = (qv >> 1) | (qv & 0x8000); break;
    // Arithmetic shift right: bit 15 is copied back in to keep the sign, and the bit shifted out
    // goes to carry further down.
    case 12: result = (qv << 1) | c; break;
    // Shifts the other accumulator's carry into bit 0, while the old bit 15 becomes this
    // accumulator's carry. The longer shifts below fill with ones and clear carry.
    case 13: result = (qv << 2) | 3; break;
    case 14: result = (qv << 4) | 15; break;
    default: result = (qv >> 8) | (qv << 8); break;
  }
  const uint8_t old_sticky = f.overflow_sticky;
  if (arithmetic) {
    bool carry;
    bool overflow;
    if (subtract) {
      result = qv - operand - carry_in;
      // For subtraction, carry means borrow. The comparison is done in 32 bits, so operand 0xFFFF
      // plus a carry of 1 is 0x10000 and does not wrap to 0.
      carry = qv < operand + carry_in;
      overflow = ((qv ^ operand) & (qv ^ result) & 0x8000) != 0;
    } else {
      result = qv + operand + carry_in;
      carry = result > 0xFFFF;
      // Signed overflow: both inputs have the same sign and the result has the other one. The
      // subtract form above instead needs inputs of different sign.
      overflow = (~(qv ^ operand) & (qv ^ result) & 0x8000) != 0;
    }
    result &= 0xFFFF;
    f.carry = carry;
    f.overflow = overflow;
  } else {
    result &= 0xFFFF;
    f.carry = function == 11 ? (qv & 1) : function == 12 ? (qv >> 15) : 0;
    f.overflow = 0;
  }
  q = static_cast<uint16_t>(result);
  f.sign = static_cast<uint8_t>(result >> 15);
  f.zero = result == 0;
  // The sticky sign follows the sign until an overflow is recorded, then stays frozen so that the
  // direction of that first overflow is kept.
  if (old_sticky == 0) f.sign_sticky = f.sign;
  if (arithmetic) {
    // Opposite overflows cancel. 0x7FFF + 1 overflows with sign 1 and sets both sticky flags; then
    // 0x8000 - 1 overflows with sign 0, which differs from the sticky sign, so the sticky overflow
    // returns to 0. A second overflow in the same direction keeps it set.
    f.overflow_sticky = (old_sticky && f.overflow) ? (f.sign == f.sign_sticky) : (old_sticky || f.overflow);
  } else {
    f.overflow_sticky = 0;
  }
}

// One instruction word drives an ALU step, a move and two pointer updates, and their order
// matters. The source is read first, so the move carries the value from before the ALU step; the
// store comes after it, so a move into the same accumulator replaces the ALU result.
void operation(NumraState* s, uint32_t w) {
  NumraRegisters& r = s->regs;
  const unsigned operand_select = w >> 20 & 3;
  const unsigned function = w >> 16 & 15;
  const unsigned select = w >> 15 & 1;
  const unsigned low_change = w >> 13 & 3;
  const unsigned high_mask = w >> 9 & 15;
  const unsigned rom_decrement = w >> 8 & 1;
  const unsigned source = w >> 4 & 15;
  const unsigned destination = w & 15;
  const uint16_t value = read_source(s, source);
  if (function != 0) alu(s, function, select, operand_select, value);
  store_destination(s, destination, value);
  // Pointer changes come after the store, so a RAM write uses the old address. They are skipped
  // when the move has just loaded the pointer, since the loaded value must win.
  if (destination != 4) {
    uint32_t low = r.ram_ptr & 15;
    switch (low_change) {
      case 1: low = (low + 1) & 15; break;
      case 2: low = (low - 1) & 15; break;
      case 3: low = 0; break;
      default: break;
    }
    // The low four bits wrap on their own without carrying into the upper four, which are changed
    // by XOR. With ram_ptr 0x1F, an increment and mask 1, the low part becomes 0 and the upper
    // part 1 ^ 1 = 0, giving 0x00.
    r.ram_ptr = static_cast<uint16_t>((((r.ram_ptr & 0xF0) | low) ^ (high_mask << 4)) & 0xFF);
  }
  if (destination != 5 && rom_decrement) r.rom_ptr = (r.rom_ptr - 1) & 0x3FF;
}

// Codes not listed count as not taken, so execution falls through to the next word. The
// unconditional jump and call codes are listed as true here, and jump tells the two apart.
bool jump_condition(const NumraState* s, unsigned condition) {
  const NumraRegisters& r = s->regs;
  const NumraFlags& a = s->flags_a;
  const NumraFlags& b = s->flags_b;
  switch (condition) {
    case 0x080: return !a.carry;
    case 0x082: return a.carry;
    case 0x084: return !b.carry;
    case 0x086: return b.carry;
    case 0x088: return !a.zero;
    case 0x08A: return a.zero;
    case 0x08C: return !b.zero;
    case 0x08E: return b.zero;
    case 0x090: return !a.overflow;
    case 0x092: return a.overflow;
    case 0x094: return !b.overflow;
    case 0x096: return b.overflow;
    case 0x098: return !a.overflow_sticky;
    case 0x09A: return a.overflow_sticky;
    case 0x09C: return !b.overflow_sticky;
    case 0x09E: return b.overflow_sticky;
    case 0x0A0: return !a.sign;
    case 0x0A2: return a.sign;
    case 0x0A4: return !b.sign;
    case 0x0A6: return b.sign;
    case 0x0A8: return !a.sign_sticky;
    case 0x0AA: return a.sign_sticky;
    case 0x0AC: return !b.sign_sticky;
    case 0x0AE: return b.sign_sticky;
    case 0x0B0: return (r.ram_ptr & 15) == 0;
    case 0x0B1: return (r.ram_ptr & 15) != 0;
    case 0x0B2: return (r.ram_ptr & 15) == 15;
    case 0x0B3: return (r.ram_ptr & 15) != 15;
    case 0x0B4: return !r.serial_in_ack;
    case 0x0B6: return r.serial_in_ack;
    case 0x0B8: return !r.serial_out_ack;
    case 0x0BA: return r.serial_out_ack;
    case 0x0BC: return !r.host_ready;
    case 0x0BE: return r.host_ready;
    case 0x100:
    case 0x101:
    case 0x140:
    case 0x141: return true;
    default: return false;
  }
}

void jump(NumraState* s, uint32_t w) {
  NumraRegisters& r = s->regs;
  const unsigned condition = w >> 13 & 0x1FF;
  const uint16_t target = static_cast<uint16_t>(w >> 2 & 0x7FF);
  // This code ignores the target field and jumps to the address held in serial_out, which gives
  // the program a computed jump.
  if (condition == 0x000) {
    r.pc = r.serial_out & 0x7FF;
    return;
  }
  if (!jump_condition(s, condition)) return;
  if (condition == 0x140 || condition == 0x141) {
    // pc was already advanced by run_instruction, so the pushed value is the address after the
    // call. The stack has 16 entries and wraps, so a 17th nested call overwrites the oldest return
    // address.
    r.stack[r.stack_ptr & 15] = r.pc;
    r.stack_ptr = (r.stack_ptr + 1) & 15;
  }
  r.pc = target;
}

// Prints how many instructions passed between the main CPU's last completed transfer and
// host_ready rising.
void trace_ready(NumraState* s) {
  const unsigned long long cycles = s->instructions - s->trace_stage_start;
  fprintf(stderr, "[numra-timing] command=%02x stage=%u dsp_cycles=%llu\n", s->trace_command, s->trace_stage, cycles);
  int inputs = 0;
  // The command byte starts stage 1 and each input word starts the next, so the stage after the
  // last input is inputs + 1: stage 3 for a two-word command. Only that stage measures the
  // computation, and only it gets the line with the input words.
  if (numra_hle_command_shape(s->trace_command, &inputs, nullptr) && s->trace_stage == inputs + 1) {
    std::string line = "[numra-compute] command=";
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%02x input=", s->trace_command);
    line += buffer;
    for (int i = 0; i < s->trace_word_count && i < 7; ++i) {
      snprintf(buffer, sizeof(buffer), "%s%04x", i == 0 ? "" : ",", s->trace_words[i]);
      line += buffer;
    }
    snprintf(buffer, sizeof(buffer), " dsp_cycles=%llu\n", cycles);
    line += buffer;
    fputs(line.c_str(), stderr);
  }
}

// Executes one word, with the kind of instruction in its top two bits: operation, operation with
// return, jump, or load of a 16-bit immediate.
void run_instruction(NumraState* s) {
  NumraRegisters& r = s->regs;
  const uint32_t w = s->program[r.pc & 0x7FF];
  const uint8_t ready_before = r.host_ready;
  // Advanced before execution because jump and call rely on pc already pointing at the next word.
  // The mask wraps it at 2048 words.
  r.pc = (r.pc + 1) & 0x7FF;
  switch (w >> 22 & 3) {
    case 0: operation(s, w); break;
    case 1:
      operation(s, w);
      r.stack_ptr = (r.stack_ptr - 1) & 15;
      r.pc = r.stack[r.stack_ptr] & 0x7FF;
      break;
    case 2: jump(s, w); break;
    default: store_destination(s, w & 15, static_cast<uint16_t>(w >> 6)); break;
  }
  // The product is refreshed after each instruction, whatever its kind. An instruction that loads
  // mul_x or mul_y therefore still sees the old product, and the next one sees the new.
  const int32_t product = static_cast<int16_t>(r.mul_x) * static_cast<int16_t>(r.mul_y);
  r.product_high = static_cast<uint16_t>(product >> 15);
  // The 31 significant bits are split as a high word with the sign and a low word holding the
  // remaining 15 bits shifted up by one, so bit 0 of the low word is always 0.
  r.product_low = static_cast<uint16_t>(static_cast<uint32_t>(product) << 1);
  ++s->instructions;
  if (!ready_before && r.host_ready && timing_trace_on()) trace_ready(s);
}

// Marks the end of a transfer by the main CPU; the time trace_ready prints is measured from here.
void trace_new_stage(NumraState* s) {
  ++s->trace_stage;
  s->trace_stage_start = s->instructions;
}

// ---- firmware-free engine: port side ------------------------------------------------

void log_access(NumraState* s, uint8_t value, bool write) {
  // A ring of the last 32 data-port accesses, printed by hle_stop. ring_count keeps growing and is
  // reduced modulo 32 only when indexing, so it also tells how many entries have been filled.
  NumraHostAccess& e = s->ring[s->ring_count % 32];
  e.master_time = s->last_master_time;
  e.value = value;
  e.is_write = write ? 1 : 0;
  e.status = status_snapshot(s->regs);
  e.phase = s->hle.phase;
  e.command = s->hle.command;
  e.input_index = s->hle.input_index;
  e.output_index = s->hle.output_index;
  e.spare = 0;
  ++s->ring_count;
}

// Call this after numra_hle_run_command, which raises host_ready itself; the opposite order would
// show the result to the main CPU at once. host_ready comes back when numra_sync or
// hle_back_to_back has used up the latency.
void hle_set_latency(NumraState* s, uint32_t cycles) {
  s->hle.latency = cycles;
  s->regs.host_ready = 0;
}

// Resets the transfer bookkeeping only. The stored projection and saved inputs stay, because later
// commands depend on them, and the caller must still set byte_mode and the latency.
void hle_go_idle(NumraState* s) {
  NumraHleBlock& h = s->hle;
  h.phase = kNumraHleIdle;
  h.command = 0;
  h.input_count = 0;
  h.output_count = 0;
  h.input_index = 0;
  h.output_index = 0;
  h.written_during_output = 0;
}

// Final until a reset or a state load: hle_write has no case for the stopped phase and
// hle_read_data returns 0 in it. The accesses leading up to the stop are printed oldest first.
void hle_stop(NumraState* s, uint8_t command) {
  NumraHleBlock& h = s->hle;
  h.phase = kNumraHleStopped;
  h.failed_command = command;
  h.latency = 0;  // nothing may raise host_ready again
  s->regs.byte_mode = 1;
  s->regs.half_done = 0;
  s->regs.host_ready = 0;
  const uint64_t count = s->ring_count < 32 ? s->ring_count : 32;
  for (uint64_t i = s->ring_count - count; i < s->ring_count; ++i) {
    const NumraHostAccess& e = s->ring[i % 32];
    fprintf(stderr, "[numra-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            static_cast<unsigned long long>(e.master_time), e.is_write ? 'W' : 'R', e.value, e.status, e.phase,
            e.command, e.input_index, e.output_index);
  }
  fprintf(stderr, "[numra] HLE stopped on unsupported or invalid command %02x; provide Numra firmware to continue\n",
          command);
}

// Two accesses with no sync between them: the pending latency shrinks by 6.
void hle_back_to_back(NumraState* s) {
  NumraHleBlock& h = s->hle;
  if (h.access_seen && h.last_access_time == s->last_master_time && h.latency != 0) {
    // The usual gap after a word is 2 cycles, so the next access at the same master time clears it
    // and raises host_ready before the byte is handled. Without this, hle_read_data would refuse a
    // block read done between two syncs.
    if (h.latency <= 6) {
      h.latency = 0;
      s->regs.host_ready = 1;
    } else {
      h.latency -= 6;
    }
  }
  h.last_access_time = s->last_master_time;
  h.access_seen = 1;
}

// Cycle counts chosen by exact input words; other inputs get the default. They decide when
// host_ready rises and have no influence on the computed values.
uint32_t projection_latency(uint16_t word0, uint16_t word5) {
  switch (word0) {
    case 0x0EE0: return word5 == 0x8000 ? 505 : word5 == 0x00C0 ? 517 : 521;
    case 0x0880: return 529;
    case 0x0800: return 483;
    default: return 503;
  }
}

// The time for a point also depends on the projection in force, so the inputs of the last command
// 0x02 are consulted through saved_inputs. For example, saved words 0x0EE0 and 0x0000 with point
// 0x0EE0, 0x0BD0 give 298.
uint32_t point_latency(const NumraHleBlock& h) {
  const uint16_t saved0 = h.saved_inputs[0];
  const uint16_t saved5 = h.saved_inputs[5];
  const uint16_t x = h.input[0];
  const uint16_t y = h.input[1];
  if (saved0 == 0x0EE0) {
    if (x <= 0x0430) return saved5 == 0x00C0 ? 327 : saved5 == 0x8000 ? 339 : 334;
    if (x == 0x0EE0) {
      if (saved5 == 0x8000) return 321;
      if (saved5 == 0x00C0) return y == 0x0A50 ? 342 : (y == 0x0B10 || y == 0x0BD0) ? 346 : 344;
      return y == 0x0BD0 ? 298 : 338;
    }
    if (x == 0x0E60) {
      if (saved5 == 0x00C0) return (y & 0x80) ? 351 : 353;
      return saved5 == 0x8000 ? 353 : 356;
    }
    return 338;
  }
  if (saved0 == 0x0800) return y > 0x0B0F ? 334 : 336;
  return 338;
}

// Called once all inputs are in and the command has run, to set how long the result stays hidden
// from the main CPU.
uint32_t compute_latency(const NumraHleBlock& h) {
  switch (h.command) {
    case 0x00:
    case 0x04:
    case 0x0C:
    case 0x20: return 4;
    case 0x08:
    case 0x18: return 6;
    case 0x0A: return 130;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x02: return projection_latency(h.input[0], h.input[5]);
    case 0x06: return point_latency(h);
    default: return 2;
  }
}

// The write half of the command protocol: an idle engine takes the byte as a command, a receiving
// one collects input bytes low byte first, and a sending one discards the byte but steps past an
// output byte.
void hle_write(NumraState* s, uint8_t value) {
  NumraHleBlock& h = s->hle;
  NumraRegisters& r = s->regs;
  log_access(s, value, true);
  switch (h.phase) {
    case kNumraHleIdle: {
      ++s->command_counts[value];
      h.command = value;
      int inputs = 0;
      int outputs = 0;
      if (!numra_hle_command_shape(value, &inputs, &outputs)) {
        hle_stop(s, value);
        return;
      }
      h.input_count = static_cast<uint8_t>(inputs);
      h.output_count = static_cast<uint8_t>(outputs);
      h.input_index = 0;
      h.output_index = 0;
      h.written_during_output = 0;
      memset(h.input, 0, sizeof(h.input));
      if (inputs == 0) {
        // When the command fails, hle_stop has already run and no latency may be set, or
        // numra_sync would later raise host_ready on a stopped engine.
        if (numra_hle_run_command(s)) hle_set_latency(s, 2);
      } else {
        h.phase = kNumraHleReceiving;
        // Parameters travel as 16-bit words, so half_done now tracks which byte is due. The
        // command byte itself was taken in byte mode.
        r.byte_mode = 0;
        r.half_done = 0;
        hle_set_latency(s, 2);
      }
      return;
    }
    case kNumraHleReceiving: {
      const unsigned i = h.input_index;
      uint16_t& word = h.input[(i / 2) % 7];
      word = (i & 1) ? static_cast<uint16_t>((word & 0x00FF) | value << 8) : static_cast<uint16_t>((word & 0xFF00) | value);
      h.input_index = static_cast<uint8_t>(i + 1);
      r.half_done = h.input_index & 1;
      // Two bytes make one input word, so a three-word command runs on the byte with index 5.
      // Between words only the short gap is applied, and none after a low byte.
      if (i + 1 >= 2u * h.input_count) {
        if (numra_hle_run_command(s)) hle_set_latency(s, compute_latency(h));
      } else if (i & 1) {
        hle_set_latency(s, 2);
      }
      return;
    }
    case kNumraHleSending: {
      // Remembered so that command 0x0A does not go on to another line once its output has been
      // used up; this is how the main CPU ends the raster sequence.
      h.written_during_output = 1;
      const unsigned i = h.output_index;
      h.output_index = static_cast<uint8_t>(i + 1);
      r.half_done = h.output_index & 1;
      if (i & 1) {
        if (i + 1 >= 2u * h.output_count) {
          hle_go_idle(s);
          r.byte_mode = 1;
          r.half_done = 0;
          hle_set_latency(s, 3);
        } else {
          hle_set_latency(s, 2);
        }
      }
      return;
    }
    default: return;
  }
}

// Hands out result bytes low byte first. A read while host_ready is low returns 0 and leaves the
// position unchanged, so no result byte is lost.
uint8_t hle_read_data(NumraState* s) {
  NumraHleBlock& h = s->hle;
  NumraRegisters& r = s->regs;
  if (h.phase != kNumraHleSending || !r.host_ready) return 0;
  const unsigned i = h.output_index;
  const uint16_t word = h.output[(i / 2) % 4];
  const uint8_t value = static_cast<uint8_t>((i & 1) ? word >> 8 : word);
  h.output_index = static_cast<uint8_t>(i + 1);
  r.half_done = h.output_index & 1;
  if (i & 1) {
    if (i + 1 < 2u * h.output_count) {
      hle_set_latency(s, 2);
    } else if (h.command == 0x0A && !h.written_during_output) {
      // The next raster line: the main CPU reads on without sending the command again.
      h.input[0] = static_cast<uint16_t>(h.input[0] + 1);
      // Rerunning replaces the output words, resets the output index and clears
      // written_during_output, so each further line can be ended separately.
      if (numra_hle_run_command(s)) hle_set_latency(s, 121);
    } else {
      hle_go_idle(s);
      r.byte_mode = 1;
      r.half_done = 0;
      hle_set_latency(s, 3);
    }
  }
  return value;
}

// Brings loaded values back inside the ranges the engine keeps, so that a
// damaged save state cannot index past the word buffers.
void hle_sanitize(NumraHleBlock& h) {
  if (h.phase > kNumraHleStopped) h.phase = kNumraHleIdle;
  if (h.input_count > 7) h.input_count = 7;
  if (h.output_count > 4) h.output_count = 4;
  // While receiving or sending, an index at the full byte count does not last between accesses,
  // because the final byte runs the command or ends the output. Such a value is therefore treated
  // as out of range.
  if (h.input_index >= 2 * h.input_count) h.input_index = 0;
  if (h.output_index >= 2 * h.output_count) h.output_index = 0;
  if (h.phase == kNumraHleReceiving && h.input_count == 0) h.phase = kNumraHleIdle;
  if (h.phase == kNumraHleSending && h.output_count == 0) h.phase = kNumraHleIdle;
  h.projection.valid = h.projection.valid ? 1 : 0;
}

void sanitize_loaded(NumraState* s) {
  NumraRegisters& r = s->regs;
  r.pc &= 0x7FF;
  r.rom_ptr &= 0x3FF;
  r.ram_ptr &= 0xFF;
  r.stack_ptr &= 15;
  // Flags must be exactly 0 or 1 after loading, not merely nonzero: alu compares sign with
  // sign_sticky directly, and 2 against 1 would count as different.
  uint8_t* bits[] = {&r.port0,     &r.port1,      &r.irq_enable, &r.serial_in_ctl, &r.serial_out_ctl,
                     &r.byte_mode, &r.dma_enable, &r.half_done,  &r.user_flag0,    &r.user_flag1,
                     &r.host_ready, &r.serial_in_ack, &r.serial_out_ack};
  for (uint8_t* b : bits) *b = *b ? 1 : 0;
  for (NumraFlags* f : {&s->flags_a, &s->flags_b}) {
    uint8_t* fb[] = {&f->overflow, &f->overflow_sticky, &f->zero, &f->carry, &f->sign, &f->sign_sticky};
    for (uint8_t* b : fb) *b = *b ? 1 : 0;
  }
  chip_clock::sanitize_loaded_clock(&s->cycle_remainder, &s->owed_cycles);
  hle_sanitize(s->hle);
}

// ---- firmware files -------------------------------------------------------------------

bool try_firmware(NumraState* s, const std::string& path) { return numra_load_firmware_file(s, path.c_str()); }

}  // namespace

// ---- lifecycle ---------------------------------------------------------------------------

NumraState* numra_create() {
  // The zeroed state has neither firmware nor HLE enabled; numra_load_firmware settles which is
  // used. Returns null when allocation fails; the caller releases the state with numra_destroy.
  NumraState* s = static_cast<NumraState*>(calloc(1, sizeof(NumraState)));
  if (s != nullptr) s->last_master_time = kUnanchored;
  return s;
}

void numra_destroy(NumraState* state) { free(state); }

void numra_reset(NumraState* state) {
  if (state == nullptr) return;
  clear_registers(state);
  if (state->hle_active) {
    // This also drops the stored projection, so commands 0x06 and 0x0A need a new 0x02 first. Data
    // RAM, firmware and the access counters survive a reset.
    memset(&state->hle, 0, sizeof(state->hle));
    state->regs.byte_mode = 1;
    state->regs.half_done = 0;
    state->regs.host_ready = 1;
  }
}

// Nothing in the state changes until the file has passed the size check, so a failed attempt
// leaves earlier contents in place. Success turns HLE off and clears the registers.
bool numra_load_firmware_file(NumraState* state, const char* path) {
  if (state == nullptr || path == nullptr) return false;
  // Only a regular file, opened without waiting on a pipe.
  char why[128] = "";
  FILE* f = OpenRegularFileForReading(path, nullptr, why, sizeof(why));
  if (f == nullptr) {
    if (errno == 0) fprintf(stderr, "[numra] %s is not a firmware file (%s) - ignoring\n", path, why);
    return false;
  }
  // One extra byte is probed so that a longer file is rejected instead of being read as its first
  // 8192 bytes.
  std::vector<uint8_t> buffer(kNumraFirmwareSize + 1);
  const size_t got = fread(buffer.data(), 1, kNumraFirmwareSize, f);
  const bool more = got == kNumraFirmwareSize && fread(buffer.data() + kNumraFirmwareSize, 1, 1, f) == 1;
  fclose(f);
  if (got != kNumraFirmwareSize || more) {
    fprintf(stderr, "[numra] %s is %u bytes, expected 8192 - ignoring\n", path,
            static_cast<unsigned>(got + (more ? 1 : 0)));
    return false;
  }
  const uint8_t b0 = buffer[0];
  const uint8_t b1 = buffer[1];
  const uint8_t b2 = buffer[2];
  // Decides the byte order from the first instruction. Two exact byte patterns settle it at once;
  // otherwise a third byte of 0xC0 or more, or a first byte below 0xC0, selects low byte first.
  // The same answer is used for the 16-bit data words.
  const bool little = (b0 == 0x00 && b1 == 0xC0 && b2 == 0x97) ||
                      (!(b0 == 0x97 && b1 == 0xC0 && b2 == 0x00) && (b2 >= 0xC0 || b0 < 0xC0));
  for (int i = 0; i < 2048; ++i) {
    const uint32_t x = buffer[3 * i];
    const uint32_t y = buffer[3 * i + 1];
    const uint32_t z = buffer[3 * i + 2];
    state->program[i] = little ? (x | y << 8 | z << 16) : (x << 16 | y << 8 | z);
  }
  // The data words follow the program: 2048 instructions of 3 bytes end at 6144, and 1024 words of
  // 2 bytes fill the rest of the 8192.
  for (int j = 0; j < 1024; ++j) {
    const uint32_t x = buffer[6144 + 2 * j];
    const uint32_t y = buffer[6145 + 2 * j];
    state->data_rom[j] = static_cast<uint16_t>(little ? (x | y << 8) : (x << 8 | y));
  }
  state->firmware_loaded = 1;
  state->hle_active = 0;
  clear_registers(state);
  fprintf(stderr, "[numra] loaded %s (%s firmware byte order)\n", path, little ? "standard" : "reversed");
  return true;
}

// Tries the environment variable, then fixed names relative to the working directory, then the
// folder of the game ROM; the first file that loads wins. A false result does not mean the DSP is
// unusable: HLE has then been switched on and reset.
bool numra_load_firmware(NumraState* state, const char* rom_path) {
  if (state == nullptr) return false;
  state->firmware_loaded = 0;
  state->hle_active = 0;
  const char* env = getenv("VEXARECOMP_NUMRA_ROM");
  if (env != nullptr && env[0] != '\0' && try_firmware(state, env)) return true;
  static const char* const kNames[] = {"numrab.rom",          "numra.rom",          "numra.bin",
                                       "firmware/numrab.rom", "firmware/numra.rom", "firmware/numra.bin"};
  for (const char* name : kNames) {
    if (try_firmware(state, name)) return true;
  }
  if (rom_path != nullptr && rom_path[0] != '\0' && strlen(rom_path) <= 1003) {
    const std::string path = rom_path;
    const size_t cut = path.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    for (const char* name : {"numrab.rom", "numra.rom", "numra.bin"}) {
      if (try_firmware(state, dir + name)) return true;
    }
  }
  state->hle_active = 1;
  numra_reset(state);
  fputs("[numra] no firmware found; using firmware-free HLE. Unverified commands stop execution and request "
        "firmware.\n",
        stderr);
  return false;
}

// ---- clock --------------------------------------------------------------------------------

void numra_sync(NumraState* state, uint64_t now) {
  NumraState* s = state;
  // Advances the DSP to the given master time. Cycles that do not divide evenly are carried in
  // cycle_remainder, so many short syncs add up to the same total as one long one.
  if (s == nullptr || s->sync_guard) return;
  if (now <= s->last_master_time) {  // also the first sync after kUnanchored
    // A time at or before the last one only moves the anchor, so stepping back does not produce a
    // huge unsigned difference.
    s->last_master_time = now;
    return;
  }
  const uint64_t elapsed = chip_clock::convert_cycles(now - s->last_master_time, &s->cycle_remainder, kNumraHz);
  s->last_master_time = now;
  if (s->hle_active) {
    uint32_t& latency = s->hle.latency;
    // Nothing is pending, so host_ready stays as it is. A stopped engine always ends up here,
    // which keeps it from becoming ready.
    if (latency == 0) return;
    if (elapsed >= latency) {
      latency = 0;
      s->regs.host_ready = 1;
    } else {
      latency -= static_cast<uint32_t>(elapsed);
    }
    return;
  }
  s->owed_cycles += static_cast<int64_t>(elapsed);
  if (s->owed_cycles < 1) return;
  s->sync_guard = 1;
  const int64_t bound = s->owed_cycles + 4096;
  int64_t run = 0;
  while (s->owed_cycles > 0) {
    // With neither firmware nor HLE, the time is dropped instead of saved up, so a later load does
    // not start with a backlog.
    if (!s->firmware_loaded) {
      if (s->missing_firmware_count++ == 0) {
        fputs("[numra] firmware missing; Numra will not execute. Set VEXARECOMP_NUMRA_ROM or place "
              "numrab.rom/numra.rom nearby.\n",
              stderr);
      }
      s->owed_cycles = 0;
      break;
    }
    if (run++ >= bound) {
      if (!g_guard_message_shown) {
        g_guard_message_shown = true;
        fputs("[numra] sync guard tripped; DSP is not converging\n", stderr);
      }
      s->owed_cycles = 0;
      break;
    }
    run_instruction(s);
    --s->owed_cycles;
  }
  s->sync_guard = 0;
}

// ---- main-CPU ports ----------------------------------------------------------------------

uint8_t numra_read(NumraState* state, uint8_t address) {
  // Even addresses are the data port and odd ones the status port. Status reads return before the
  // HLE calls, so polling neither shortens a latency nor fills the access log.
  NumraState* s = state;
  if (s == nullptr) return 0;
  ++s->host_reads;
  NumraRegisters& r = s->regs;
  if (address & 1) return static_cast<uint8_t>(status_word(r) >> 8);
  if (s->hle_active) {
    hle_back_to_back(s);
    const uint8_t value = hle_read_data(s);
    log_access(s, value, false);
    return value;
  }
  // In byte mode one read completes the transfer. In 16-bit mode the low byte comes first and
  // host_ready drops only after the high byte, when the program may supply the next word.
  if (r.byte_mode) {
    r.host_ready = 0;
    return static_cast<uint8_t>(r.data_reg);
  }
  if (!r.half_done) {
    r.half_done = 1;
    return static_cast<uint8_t>(r.data_reg);
  }
  r.host_ready = 0;
  r.half_done = 0;
  if (timing_trace_on()) trace_new_stage(s);
  return static_cast<uint8_t>(r.data_reg >> 8);
}

void numra_write(NumraState* state, uint8_t address, uint8_t value) {
  NumraState* s = state;
  if (s == nullptr || (address & 1)) return;
  ++s->host_writes;
  NumraRegisters& r = s->regs;
  if (s->hle_active) {
    hle_back_to_back(s);
    hle_write(s, value);
    return;
  }
  if (r.byte_mode) {
    // A byte counts as a command only if the program was waiting for one. Its trace record starts
    // afresh here, and trace_new_stage below then moves it to stage 1.
    if (r.host_ready) {
      ++s->command_counts[value];
      s->trace_command = value;
      s->trace_stage = 0;
      s->trace_word_count = 0;
      memset(s->trace_words, 0, sizeof(s->trace_words));
    }
    r.host_ready = 0;
    r.data_reg = static_cast<uint16_t>((r.data_reg & 0xFF00) | value);
    if (timing_trace_on()) trace_new_stage(s);
    return;
  }
  if (!r.half_done) {
    r.half_done = 1;
    // The low byte is stored at once but host_ready stays set, so the program does not treat the
    // word as delivered until the high byte arrives.
    r.data_reg = static_cast<uint16_t>((r.data_reg & 0xFF00) | value);
    return;
  }
  r.host_ready = 0;
  r.half_done = 0;
  r.data_reg = static_cast<uint16_t>(value << 8 | (r.data_reg & 0xFF));
  if (timing_trace_on()) {
    trace_new_stage(s);
    if (s->trace_word_count < 7) s->trace_words[s->trace_word_count++] = r.data_reg;
  }
}

// Byte view of the 256 data words, low byte at the even address. Addresses repeat every 512 bytes:
// 0x203 selects word 1 and returns its high byte.
uint8_t numra_read_data_ram(NumraState* state, uint16_t address) {
  if (state == nullptr) return 0;
  const uint16_t word = state->data_ram[(address & 0x1FE) / 2];
  return static_cast<uint8_t>((address & 1) ? word >> 8 : word);
}

void numra_write_data_ram(NumraState* state, uint16_t address, uint8_t value) {
  if (state == nullptr) return;
  uint16_t& word = state->data_ram[(address & 0x1FE) / 2];
  word = (address & 1) ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                       : static_cast<uint16_t>((word & 0xFF00) | value);
}

// ---- save states -------------------------------------------------------------------------

void numra_saveload(NumraState* state, SaveLoadStream* stream) {
  if (state == nullptr || stream == nullptr) return;
  // The order and sizes of these transfers are the save format, and the assertion below checks the
  // total. Firmware, hle_active and the counters are not stored, so the same firmware setup must
  // be in place when a state is loaded.
  saveload_transfer(stream, state->data_ram, sizeof(state->data_ram));
  saveload_transfer(stream, &state->regs, sizeof(state->regs));
  saveload_transfer(stream, &state->flags_a, sizeof(state->flags_a));
  saveload_transfer(stream, &state->flags_b, sizeof(state->flags_b));
  saveload_transfer(stream, &state->owed_cycles, sizeof(state->owed_cycles));
  saveload_transfer(stream, &state->cycle_remainder, sizeof(state->cycle_remainder));
  saveload_transfer(stream, &state->hle, sizeof(state->hle));
  if (!saveload_saving(stream)) {
    sanitize_loaded(state);
    // The old anchor belongs to the time before the load; dropping it keeps the next sync from
    // running cycles for the jump in time.
    state->last_master_time = kUnanchored;
  }
}
static_assert(sizeof(NumraState::data_ram) + sizeof(NumraRegisters) + 2 * sizeof(NumraFlags) + sizeof(int64_t) +
                  sizeof(uint32_t) + sizeof(NumraHleBlock) ==
              kNumraSaveBlockSize);

// ---- queries -----------------------------------------------------------------------------

bool numra_firmware_loaded(const NumraState* state) { return state != nullptr && state->firmware_loaded != 0; }
bool numra_hle_active(const NumraState* state) { return state != nullptr && state->hle_active != 0; }
bool numra_hle_failed(const NumraState* state) {
  return state != nullptr && state->hle_active != 0 && state->hle.phase == kNumraHleStopped;
}
uint8_t numra_hle_failed_command(const NumraState* state) {
  return numra_hle_failed(state) ? state->hle.failed_command : 0;
}
uint64_t numra_instructions_executed(const NumraState* state) { return state != nullptr ? state->instructions : 0; }
uint64_t numra_host_reads(const NumraState* state) { return state != nullptr ? state->host_reads : 0; }
uint64_t numra_host_writes(const NumraState* state) { return state != nullptr ? state->host_writes : 0; }
uint64_t numra_command_count(const NumraState* state, unsigned command) {
  return state != nullptr && command < 256 ? state->command_counts[command] : 0;
}

void numra_reset_process_state_for_tests() {
  g_guard_message_shown = false;
  g_timing_trace = -1;
}

// ---- command engine: fixed point ----------------------------------------------------------

namespace {

// Converts to 1.15 fixed point, truncating toward zero. 1.0 cannot be represented and becomes
// 32767.
int16_t q15(double v) {
  const double x = v * 32768.0;
  if (x >= 32767.0) return 32767;
  if (x <= -32768.0) return -32768;
  return static_cast<int16_t>(x);
}

// Table sine and cosine at the 256-unit step h (the cosine as a shifted sine).
void step_values(uint32_t h, int32_t* sine, int32_t* cosine) {
  *sine = q15(std::sin(static_cast<double>(h) * (2.0 * kPi) / 65536.0));
  // The cosine is the sine a quarter turn (0x4000 of 65536 units) further on, and the signed cast
  // wraps the sum into half a turn either way.
  const int16_t shifted = static_cast<int16_t>(static_cast<uint16_t>(h + 0x4000));
  *cosine = q15(std::sin(static_cast<double>(shifted) * (2.0 * kPi) / 65536.0));
}

// Saturating denormalization D(c, e).
int16_t denorm(int16_t c, int e) {
  // A positive exponent saturates whatever the mantissa, symmetrically to 0x7FFF or -0x7FFF. A
  // negative one shifts right: 0x4000 with -3 gives 0x0800, and shifts beyond 15 give 0 even for
  // negative values.
  if (e > 0) return c > 0 ? 0x7FFF : c < 0 ? -0x7FFF : 0;
  if (e < 0) return -e > 15 ? 0 : static_cast<int16_t>(c >> -e);
  return c;
}

// -32768 has no positive counterpart in 16 bits and comes back unchanged.
inline int16_t neg(int16_t v) { return s16(-static_cast<int32_t>(v)); }

}  // namespace

// A full turn is 65536 units. Negative angles are mirrored through sin(-x) = -sin(x); -0x8000
// cannot be negated and is answered directly.
int16_t numra_sin(int16_t angle) {
  const uint16_t a = static_cast<uint16_t>(angle);
  if (a & 0x8000) {
    if (a == 0x8000) return 0;
    return neg(numra_sin(s16(-static_cast<int32_t>(a))));
  }
  int32_t sine;
  int32_t cosine;
  step_values(a & 0x7F00, &sine, &cosine);
  const int32_t f = a & 0xFF;
  // First-order step from the table angle by the low byte f. f * 102944 >> 15 is f times pi, the
  // angle in 1/32768 units. For angle 0x0080 that is 402, and with sine 0 and cosine 32767 the
  // result is 401.
  const int32_t r = sine + ((cosine * ((f * 102944) >> 15)) >> 15);
  return static_cast<int16_t>(std::min(r, 32767));
}

int16_t numra_cos(int16_t angle) {
  uint16_t a = static_cast<uint16_t>(angle);
  if (a & 0x8000) {
    if (a == 0x8000) return -32768;
    // The cosine is even, so the angle can simply be made positive. The table sine is then not
    // negative, so the correction below can only lower the result and no upper clamp is needed.
    a = static_cast<uint16_t>(-a);
  }
  int32_t sine;
  int32_t cosine;
  step_values(a & 0xFF00, &sine, &cosine);
  const int32_t f = a & 0xFF;
  int32_t r = cosine - ((sine * ((f * 102944) >> 15)) >> 15);
  if (r < -32768) r = -32767;
  return static_cast<int16_t>(r);
}

// Shifts out redundant sign bits and subtracts the shift from the exponent already in exp_inout,
// so callers must set that first. 0x0100 moves up by 6 to 0x4000 and the exponent drops by 6.
void numra_normalize(int16_t value, int16_t* mant_out, int16_t* exp_inout) {
  const uint16_t u = static_cast<uint16_t>(value);
  int shift = 0;
  if (value == 0 || value == -1) {
    shift = 15;
  } else {
    const unsigned sign = u >> 15;
    for (int bit = 14; bit >= 0 && ((u >> bit) & 1) == sign; --bit) ++shift;
  }
  *mant_out = s16(u << shift);
  *exp_inout = s16(*exp_inout - shift);
}

// Takes the top 16 bits of a 32-bit value after normalizing. Unlike numra_normalize, it overwrites
// shift_out with the left shift used. The value 5 has its top bit at 2, so the shift is 27 and the
// mantissa 0x5000.
void numra_normalize_double(int32_t value, int16_t* mant_out, int16_t* shift_out) {
  const uint32_t x = static_cast<uint32_t>(value ^ (value >> 31));
  int shift = 30;
  for (int bit = 29; bit >= 0; --bit) {
    if ((x >> bit) & 1) {
      shift = 29 - bit;
      break;
    }
  }
  uint16_t mant = static_cast<uint16_t>((static_cast<uint32_t>(value) << shift) >> 15);
  if (shift == 4) mant &= 0xFFF0;
  *mant_out = static_cast<int16_t>(mant);
  *shift_out = static_cast<int16_t>(shift);
}

// Computes 1 / (mant * 2^exp), with mant as a 1.15 fraction. The mantissa need not be normalized,
// since the loop below does that and adjusts the exponent. A zero input gives the largest mantissa
// with exponent 47, which denorm then saturates.
void numra_inverse(int16_t mant, int16_t exp, int16_t* mant_out, int16_t* exp_out) {
  if (mant == 0) {
    *mant_out = 0x7FFF;
    *exp_out = 47;
    return;
  }
  int32_t m = mant == -32768 ? 32767 : std::abs(static_cast<int32_t>(mant));
  int32_t e = exp;
  while (m < 0x4000) {
    m <<= 1;
    --e;
  }
  // An exact half has the inverse 2, which fits no mantissa below 1 at exponent 1. The positive
  // case uses 0x7FFF; the negative one uses -0x4000 with an exponent one higher, which is exact.
  if (m == 0x4000) {
    *mant_out = mant > 0 ? 0x7FFF : -0x4000;
    *exp_out = s16(mant > 0 ? 1 - e : 2 - e);
    return;
  }
  // The seed is half the reciprocal, taken from m without its low seven bits; two Newton steps
  // then refine it with the full m. For m = 0x6000 (0.75) the seed is 21845 and both steps give
  // 21846, which with exponent 1 is about 1.3333.
  const uint32_t d = static_cast<uint32_t>(m) & ~0x7Fu;
  int32_t g = static_cast<int32_t>(((1u << 29) + d / 2) / d);
  const int32_t first = g + ((-g * ((g * m) >> 15)) >> 15);
  g = static_cast<int16_t>(static_cast<uint16_t>((first & 0x7FFF) << 1));
  g = (g + ((-g * ((g * m) >> 15)) >> 15)) * 2;
  *mant_out = s16(mant < 0 ? -g : g);
  *exp_out = s16(1 - e);
}

// Square-root table entry for index / 64, computed on demand. The loops correct rounding in the
// floating-point root so that it is the exact integer floor. Index 64 gives 32767 and index 16
// gives 16383.
int16_t numra_distance_node(int32_t index) {
  const uint64_t v = (static_cast<uint64_t>(static_cast<int64_t>(index)) * 0x3FFF0005ull) >> 6;
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (root * root > v) --root;
  while ((root + 1) * (root + 1) <= v) ++root;
  return s16(static_cast<int32_t>(root));
}

void numra_hle_state_reset(NumraProjection* projection) {
  if (projection != nullptr) memset(projection, 0, sizeof(*projection));
}

// ---- command engine: commands -------------------------------------------------------------

bool numra_hle_command_shape(uint8_t command, int* inputs_out, int* outputs_out) {
  int in;
  int out;
  // The supported commands with their input and output sizes in words. A command missing here
  // stops the engine in hle_write, so a new one needs both an entry here and a case in
  // numra_hle_execute_state.
  switch (command) {
    case 0x00:
    case 0x20: in = 2, out = 1; break;
    case 0x02: in = 7, out = 4; break;
    case 0x04: in = 2, out = 2; break;
    case 0x06: in = 3, out = 3; break;
    case 0x08: in = 3, out = 2; break;
    case 0x0A: in = 1, out = 4; break;
    case 0x0C: in = 3, out = 2; break;
    case 0x10: in = 2, out = 2; break;
    case 0x18: in = 4, out = 1; break;
    case 0x28: in = 3, out = 1; break;
    case 0x80: in = 0, out = 0; break;
    default: return false;
  }
  if (inputs_out != nullptr) *inputs_out = in;
  if (outputs_out != nullptr) *outputs_out = out;
  return true;
}

namespace {

// Turns the azimuth in[5], the zenith in[6], a base point and two distances along the view normal
// into the projection that project_point and raster_line use.
bool projection_setup(NumraProjection* ps, const int16_t* in, int16_t* out) {
  if (ps == nullptr) return false;
  // Cleared first, so a rejected setup also disables the commands that depend on it instead of
  // leaving the previous projection in use.
  ps->valid = 0;
  const uint16_t zenith = static_cast<uint16_t>(in[6]);
  // Accepts zenith angles from -0x3800 to 0x3800, which is 78.75 degrees either way with 65536
  // units to a turn.
  if (zenith >= 0x3801 && zenith <= 0xC7FF) return false;
  ps->sin_azimuth = numra_sin(in[5]);
  ps->cos_azimuth = numra_cos(in[5]);
  ps->sin_zenith = numra_sin(in[6]);
  ps->cos_zenith = numra_cos(in[6]);
  ps->normal_x = fmul(ps->sin_zenith, neg(ps->sin_azimuth));
  ps->normal_y = fmul(ps->sin_zenith, ps->cos_azimuth);
  // Multiplying by 0x7FFF is not a plain copy: 100 becomes 99 while -100 stays -100. The factor
  // has to stay for results to match bit for bit.
  ps->normal_z = fmul(ps->cos_zenith, 0x7FFF);
  const int16_t cx = s16(in[0] + fmul(ps->normal_x, in[3]));
  const int16_t cy = s16(in[1] + fmul(ps->normal_y, in[3]));
  const int16_t cz = s16(in[2] + fmul(ps->normal_z, in[3]));
  // The center point lies in[3] along the normal from the base point; the viewpoint is then in[4]
  // back from the center.
  ps->view_x = s16(cx - fmul(ps->normal_x, in[4]));
  ps->view_y = s16(cy - fmul(ps->normal_y, in[4]));
  ps->view_z = s16(cz - fmul(ps->normal_z, in[4]));
  ps->screen_exp = 0;
  ps->screen_dist = in[4];
  numra_normalize(in[4], &ps->screen_mant, &ps->screen_exp);
  ps->plane_exp = 0;
  numra_normalize(cz, &ps->plane_mant, &ps->plane_exp);
  int16_t sc;
  int16_t se;
  numra_inverse(ps->cos_zenith, 0, &sc, &se);
  int16_t c1;
  // numra_normalize changes its exponent argument, so the plane's exponent is copied; raster_line
  // still needs the original.
  int16_t e1 = ps->plane_exp;
  numra_normalize(fmul(ps->plane_mant, sc), &c1, &e1);
  const int16_t k = denorm(c1, e1 + se);
  ps->raster_offset = fmul(in[4], ps->cos_zenith);
  int16_t ic;
  int16_t ie;
  numra_inverse(ps->sin_zenith, 0, &ic, &ie);
  int16_t c3;
  int16_t e3 = ie;
  numra_normalize(fmul(in[4], ps->cos_zenith), &c3, &e3);
  int16_t c4;
  int16_t e4 = e3;
  numra_normalize(fmul(ic, c3), &c4, &e4);
  out[0] = 0;
  // Minus in[4] times the cotangent of the zenith. At zenith 0 the inverse has exponent 47, so any
  // positive in[4] saturates this to -0x7FFF.
  out[1] = denorm(neg(c4), e4);
  const int16_t h = fmul(k, ps->sin_zenith);
  // k is the center's height divided by the cosine, so h is the height times the tangent: the
  // ground distance from below the center to where the view axis meets the plane.
  out[2] = s16(cx + fmul(h, ps->sin_azimuth));
  out[3] = s16(cy - fmul(h, ps->cos_azimuth));
  numra_inverse(ps->cos_zenith, 0, &ps->sec_mant, &ps->sec_exp);
  ps->valid = 1;
  return true;
}

// Projects a world point to screen x, screen y and a scale. It needs a valid projection and fails
// without one, which stops the HLE engine.
bool project_point(const NumraProjection* ps, const int16_t* in, int16_t* out) {
  if (ps == nullptr || !ps->valid) return false;
  int16_t cx, cy, cz, ex, ey, ez;
  numra_normalize_double(static_cast<int32_t>(in[0]) - ps->view_x, &cx, &ex);
  numra_normalize_double(static_cast<int32_t>(in[1]) - ps->view_y, &cy, &ey);
  numra_normalize_double(static_cast<int32_t>(in[2]) - ps->view_z, &cz, &ez);
  // A smaller shift means a larger coordinate, so the minimum picks the scale of the largest one.
  // The extra -1 matches the halving in component.
  const int r = std::min({ex - 1, ey - 1, ez - 1});
  // Brings a coordinate to the shared scale r. Halving leaves headroom for the sums of three
  // products below, and coordinates too small for the scale become 0.
  auto component = [r](int16_t c, int e) -> int16_t {
    const int d = (e - 1) - r;
    const int16_t half = static_cast<int16_t>(c >> 1);
    if (d <= 0) return fmul(half, 0x7FFF);
    if (d < 16) return static_cast<int16_t>(half >> d);
    return 0;
  };
  const int16_t px = component(cx, ex);
  const int16_t py = component(cy, ey);
  const int16_t pz = component(cz, ez);
  // Distance along the view axis, negated so that points in front of the viewpoint come out
  // positive or negative to match the screen distance added below.
  const int16_t t = neg(s16(fmul(px, ps->normal_x) + fmul(py, ps->normal_y) + fmul(pz, ps->normal_z)));
  const int shift = 16 - r;
  const int64_t wide =
      shift >= 0 ? static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(t)) << shift) : int64_t{t} >> -shift;
  const int32_t w = wide == -1 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(wide)) >> 1;
  int16_t ct, et;
  numra_normalize_double(w + static_cast<uint16_t>(ps->screen_dist), &ct, &et);
  int16_t ic, ie;
  numra_inverse(ct, 0, &ic, &ie);
  // Screen distance over depth, as mantissas only; the exponents screen_exp and et are added back
  // in each denorm call.
  const int16_t q = fmul(ps->screen_mant, ic);
  const int16_t horizontal =
      s16(fmul(py, fmul(ps->sin_azimuth, 0x7FFF)) + fmul(px, fmul(ps->cos_azimuth, 0x7FFF)));
  int16_t ch;
  int16_t eh = 0;
  numra_normalize(fmul(horizontal, q), &ch, &eh);
  out[0] = denorm(ch, et - r + 1 + ps->screen_exp + eh);
  const int16_t vertical = s16(fmul(py, fmul(ps->cos_zenith, ps->cos_azimuth)) +
                               fmul(px, fmul(ps->cos_zenith, neg(ps->sin_azimuth))) +
                               fmul(pz, fmul(neg(ps->sin_zenith), 0x7FFF)));
  int16_t cv;
  int16_t ev = 0;
  numra_normalize(fmul(vertical, q), &cv, &ev);
  out[1] = denorm(cv, et - r + 1 + ps->screen_exp + ev);
  int16_t cm;
  int16_t em = ie;
  numra_normalize(q, &cm, &em);
  out[2] = denorm(cm, et + em + ps->screen_exp - 22);
  return true;
}

// Produces the four matrix words for screen line in[0]. The plane height divided by the line's
// slope gives the horizontal scale k; multiplying by the stored 1 / cos(zenith) gives the vertical
// scale j. Words 0 and 2 use k, words 1 and 3 use j.
bool raster_line(const NumraProjection* ps, const int16_t* in, int16_t* out) {
  if (ps == nullptr || !ps->valid) return false;
  int16_t c;
  int16_t e;
  numra_inverse(s16(ps->raster_offset + fmul(ps->sin_zenith, in[0])), 7, &c, &e);
  e = s16(e + ps->plane_exp);
  // Must be taken before the next normalization, which changes e in place; the second scale starts
  // from the unmodified exponent.
  int16_t e2 = s16(e + ps->sec_exp);
  const int16_t c1 = fmul(ps->plane_mant, c);
  int16_t c2;
  numra_normalize(c1, &c2, &e);
  const int16_t k = denorm(c2, e);
  out[0] = fmul(ps->cos_azimuth, k);
  out[2] = fmul(ps->sin_azimuth, k);
  int16_t c3;
  numra_normalize(fmul(c1, ps->sec_mant), &c3, &e2);
  const int16_t j = denorm(c3, e2);
  out[1] = fmul(neg(ps->sin_azimuth), j);
  out[3] = fmul(ps->cos_azimuth, j);
  return true;
}

// Vector length by table interpolation of the square root. Returns false when the sum of squares
// does not normalize into the table's range.
bool length(const int16_t* in, int16_t* out) {
  const uint32_t v = static_cast<uint32_t>(in[0] * in[0]) + static_cast<uint32_t>(in[1] * in[1]) +
                     static_cast<uint32_t>(in[2] * in[2]);
  if (v == 0) {
    out[0] = 0;
    return true;
  }
  int16_t c;
  int16_t s;
  numra_normalize_double(static_cast<int32_t>(v), &c, &s);
  // The root halves the exponent, so an odd shift is made even by halving the mantissa first. Even
  // shifts then use indexes 32 to 63 and odd ones 16 to 31.
  if (s & 1) c = static_cast<int16_t>(c >> 1);
  const int i = c >> 9;
  if (i < 16 || i > 63) return false;
  const int32_t d = numra_distance_node(i);
  const int32_t e = numra_distance_node(i + 1);
  const int32_t step = e - d;
  // Odd table intervals take off one whole step after interpolating. For (3, 4, 0) the sum 25
  // gives shift 25 and c = 12800, so i = 25, d = 20479 and step = 405; r is 20074, and shifting by
  // 12 returns 4.
  const int32_t r = d + ((step * (c & 0x1FF)) >> 9) - ((c & 0x200) ? step : 0);
  out[0] = s16(r >> (s >> 1));
  return true;
}

}  // namespace

// Runs a command on plain word arrays, independent of port timing. On failure the outputs are left
// untouched and the count is 0. The projection is written by 0x02 and read by 0x06 and 0x0A, so
// the caller must keep it between calls.
bool numra_hle_execute_state(NumraProjection* projection, uint8_t command, const uint16_t* inputs, int input_count,
                             uint16_t* outputs, int output_capacity, int* output_count_out) {
  if (output_count_out != nullptr) *output_count_out = 0;
  int want_in = 0;
  int want_out = 0;
  if (!numra_hle_command_shape(command, &want_in, &want_out)) return false;
  if (input_count != want_in || output_capacity < want_out) return false;
  if (command != 0x80 && (inputs == nullptr || outputs == nullptr)) return false;
  int16_t in[7] = {};
  int16_t out[4] = {};
  for (int i = 0; i < want_in; ++i) in[i] = static_cast<int16_t>(inputs[i]);
  bool ok = true;
  switch (command) {
    case 0x00: out[0] = fmul(in[0], in[1]); break;
    case 0x20: out[0] = static_cast<int16_t>(fmul(in[0], in[1]) | 1); break;
    case 0x04:
      out[0] = fmul(in[1], numra_sin(in[0]));
      out[1] = fmul(in[1], numra_cos(in[0]));
      break;
    case 0x08: {
      // Each square fits a signed int, at most 2^30, but the doubled sum may not, so it is added
      // in unsigned arithmetic and wraps. The low word is returned first.
      const uint32_t v = (static_cast<uint32_t>(in[0] * in[0]) + static_cast<uint32_t>(in[1] * in[1]) +
                          static_cast<uint32_t>(in[2] * in[2])) * 2;
      out[0] = static_cast<int16_t>(v & 0xFFFF);
      out[1] = static_cast<int16_t>(v >> 16);
      break;
    }
    case 0x0C: {
      const int16_t s = numra_sin(in[0]);
      const int16_t c = numra_cos(in[0]);
      // Rotates the vector in[1], in[2] by the angle in[0]. Each product is truncated before the
      // sum, so combining them in 32 bits would change low bits.
      out[0] = s16(fmul(in[1], c) + fmul(in[2], s));
      out[1] = s16(fmul(in[2], c) - fmul(in[1], s));
      break;
    }
    case 0x10: numra_inverse(in[0], in[1], &out[0], &out[1]); break;
    case 0x18: {
      const uint32_t v = static_cast<uint32_t>(in[0] * in[0]) + static_cast<uint32_t>(in[1] * in[1]) +
                         static_cast<uint32_t>(in[2] * in[2]) - static_cast<uint32_t>(in[3] * in[3]);
      out[0] = s16(static_cast<int32_t>(v) >> 15);
      break;
    }
    case 0x28: ok = length(in, out); break;
    case 0x02: ok = projection_setup(projection, in, out); break;
    case 0x06: ok = project_point(projection, in, out); break;
    case 0x0A: ok = raster_line(projection, in, out); break;
    default: break;  // $80: nothing
  }
  if (!ok) return false;
  for (int i = 0; i < want_out; ++i) outputs[i] = static_cast<uint16_t>(out[i]);
  if (output_count_out != nullptr) *output_count_out = want_out;
  return true;
}

// Without a projection to work on, commands 0x02, 0x06 and 0x0A return false here.
bool numra_hle_execute(uint8_t command, const uint16_t* inputs, int input_count, uint16_t* outputs,
                       int output_capacity, int* output_count_out) {
  return numra_hle_execute_state(nullptr, command, inputs, input_count, outputs, output_capacity, output_count_out);
}

bool numra_hle_run_command(NumraState* state) {
  if (state == nullptr) return false;
  NumraHleBlock& h = state->hle;
  NumraRegisters& r = state->regs;
  // Kept for point_latency, because h.input is overwritten by the commands that follow.
  if (h.command == 0x02) memcpy(h.saved_inputs, h.input, sizeof(h.input));
  int produced = 0;
  if (!numra_hle_execute_state(&h.projection, h.command, h.input, h.input_count, h.output, 4, &produced)) {
    hle_stop(state, h.command);
    return false;
  }
  h.output_count = static_cast<uint8_t>(produced);
  h.output_index = 0;
  h.written_during_output = 0;
  // Results are sent in 16-bit mode; a command without results goes straight back to waiting for a
  // command byte. In both cases host_ready is raised here, and the caller lowers it again with its
  // latency.
  if (produced > 0) {
    h.phase = kNumraHleSending;
    r.byte_mode = 0;
  } else {
    hle_go_idle(state);
    r.byte_mode = 1;
  }
  r.half_done = 0;
  r.host_ready = 1;
  return true;
}
