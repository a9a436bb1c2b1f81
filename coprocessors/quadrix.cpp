// The Quadrix: state record, main-CPU window and I/O registers, data ROM,
// save-state block, and execution against the master clock (cache loads,
// copies, delayed bus transfers, suspensions and the instruction set).
#include "coprocessors/quadrix.h"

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

// quadrix_saveload hands over the register and control records as raw bytes, so multi-byte fields
// read back with the same values only if every host that shares a state has the same byte order.
static_assert(std::endian::native == std::endian::little, "the save-state blocks are stored in host order");

namespace {

using chip_clock::kUnanchored;

constexpr uint64_t kQuadrixHz = 20000000;
// Registers and bus addresses are 24 bits wide but live in uint32_t fields, so results are masked
// with this after each operation that can carry past bit 23.
constexpr uint32_t kMask24 = 0xFFFFFF;
constexpr uint64_t kMask48 = 0xFFFFFFFFFFFFull;

// Shared by all instances in the process, so quadrix_sync prints its guard message once and not
// once per frame.
bool g_guard_message_shown = false;

// Copies bit 23 into bits 24-31: $800000 becomes $FF800000 and $7FFFFF stays as it is. signed24
// builds on this to get a signed factor for the multiplications.
inline uint32_t sext24(uint32_t v) { return (v & 0x800000) ? (v | 0xFF000000u) : (v & kMask24); }
inline int64_t signed24(uint32_t v) { return static_cast<int32_t>(sext24(v)); }

// ---- memories ---------------------------------------------------------------------------

inline bool window_low_bank(uint8_t bank) { return (bank & 0x40) == 0; }  // $00-$3F, $80-$BF
// True when address bits 10 and 11 are both set. Inside the $6000-$7FFF window that gives
// $6C00-$6FFF and $7C00-$7FFF; the two register decoders fold both ranges onto $7C00-$7FFF.
inline bool io_quarter(uint16_t offset) { return (offset & 0x0C00) == 0x0C00; }

// Banks $00-$3F and $80-$BF hold ROM in their upper half, banks $C0-$FF in all of it. wait_cost,
// copy and the bus functions share this test, so a change here shifts timing and the copy lock
// rule as well as the data.
bool in_rom_region(uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  const uint16_t offset = static_cast<uint16_t>(address);
  return (window_low_bank(bank) && offset >= 0x8000) || bank >= 0xC0;
}

bool in_sram_region(uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  return bank >= 0x70 && bank <= 0x77 && static_cast<uint16_t>(address) < 0x8000;
}

// Each bank contributes 32 KB, and bank bits 6-7 are dropped: $01:8000 and $81:8000 both give
// offset $8000. In banks $C0-$FF the lower half mirrors the upper one, because address bit 15 is
// dropped too. The result may exceed the image; quadrix_bus_read reduces it modulo the ROM size.
uint32_t rom_offset(uint32_t address) {
  const uint32_t bank = address >> 16 & 0xFF;
  return (bank & 0x3F) * 0x8000 + (address & 0x7FFF);
}

// Eight banks of 32 KB in a row, for example $71:0010 gives $8010. Callers reduce the result
// modulo the SRAM size, which mirrors a smaller chip.
uint32_t sram_offset(uint32_t address) { return ((address >> 16) & 7) * 0x8000 + (address & 0x7FFF); }

// Cycles for one bus access. The wait fields hold the extra cycles, so the setting of 3 made by
// clear_machine means 4 cycles; everything outside ROM and SRAM, the chip's own window included,
// costs 1.
uint32_t wait_cost(const QuadrixState* s, uint32_t address) {
  if (in_rom_region(address)) return s->ctl.rom_wait + 1u;
  if (in_sram_region(address)) return s->ctl.ram_wait + 1u;
  return 1;
}

// Data-RAM address of the lane instructions: $C00-$FFF fall on $800-$BFF.
inline uint32_t lane_address(uint32_t a) {
  a &= 0xFFF;
  return a > 0xBFF ? a - 0x400 : a;
}

// ---- status and control ------------------------------------------------------------------

uint8_t status_byte(const QuadrixState* s) {
  const QuadrixControl& c = s->ctl;
  uint8_t v = static_cast<uint8_t>((c.suspend_enable ? 0x01 : 0) | (s->regs.flag_i ? 0x02 : 0));
  // Requests are tested before halted because cache loads and copies are requested while the chip
  // is halted; testing halted first would report an idle chip with work still waiting. Bit 7
  // follows the same condition as quadrix_owns_bus.
  if (c.cache_pending || c.dma_pending) {
    v |= 0xC0;
  } else if (c.op_wait != 0) {
    v |= 0xC0;
  } else if (!c.halted) {
    v |= 0x40;
  }
  return v;
}

// Replaces one byte of a little-endian field and keeps the others: index 1 with value $AB turns
// $123456 into $12AB56.
void set_byte(uint32_t* field, unsigned index, uint8_t value) {
  const unsigned shift = 8 * index;
  *field = (*field & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift;
}

// Common end of a run: the stop instruction, running off the last cached page and a failed cache
// load all come here. The flag is what the status byte shows, irq_line is what quadrix_irq_pending
// reports; the two are cleared by different routes.
void halt(QuadrixState* s) {
  s->ctl.halted = 1;
  if (!s->ctl.irq_disable) {
    s->regs.flag_i = 1;
    s->irq_line = 1;
  }
}

// Begins a one-byte transfer that quadrix_step finishes later. The address is latched here, so the
// program may change mem_addr at once, but a write takes its byte from mem_data at completion.
// There is one set of op fields, so starting a second transfer before the first ends replaces it.
void start_transfer(QuadrixState* s, bool read, uint8_t wait) {
  QuadrixControl& c = s->ctl;
  c.op_addr = s->regs.mem_addr & kMask24;
  // One more than the wait setting, so the count is at least 1 while a transfer is active;
  // quadrix_owns_bus and status_byte rely on a nonzero op_wait to see it.
  c.op_wait = static_cast<uint8_t>(wait + 1);
  c.op_active = 1;
  c.op_read = read ? 1 : 0;
  c.op_write = read ? 0 : 1;
}

// Power-on values for registers, control and clock. The ROM and SRAM links, the data ROM and the
// diagnostic counters survive; quadrix_reset clears the program cache and data RAM separately.
void clear_machine(QuadrixState* s) {
  memset(&s->regs, 0, sizeof(s->regs));
  memset(&s->ctl, 0, sizeof(s->ctl));
  memset(s->call_stack, 0, sizeof(s->call_stack));
  s->ctl.halted = 1;
  s->ctl.rom_config = 1;
  s->ctl.rom_wait = 3;
  s->ctl.ram_wait = 3;
  s->irq_line = 0;
  // Makes the next quadrix_sync take its time as the starting point and not charge the chip for
  // all the time before it.
  s->last_master_time = kUnanchored;
  s->owed_cycles = 0;
  s->cycle_remainder = 0;
}

// Keeps loaded values within the widths the chip has.
void sanitize_loaded(QuadrixState* s) {
  QuadrixRegisters& r = s->regs;
  r.page &= 0x7FFF;
  r.page_latch &= 0x7FFF;
  for (uint8_t* f : {&r.flag_n, &r.flag_z, &r.flag_c, &r.flag_v, &r.flag_i}) *f = *f ? 1 : 0;
  for (uint32_t* v : {&r.acc, &r.mem_data, &r.rom_data, &r.ram_data, &r.mem_addr, &r.ram_base}) *v &= kMask24;
  for (uint32_t& v : r.r) v &= kMask24;
  r.product &= kMask48;
  QuadrixControl& c = s->ctl;
  c.cache_slot &= 1;
  c.rom_wait &= 7;
  c.ram_wait &= 7;
  c.start_page &= 0x7FFF;
  for (uint32_t& t : c.cache_tag) t &= kMask24;
  for (uint32_t* v : {&c.program_base, &c.dma_source, &c.dma_target, &c.op_addr}) *v &= kMask24;
  // A return address is 15 page bits above 8 pc bits, 23 bits in all.
  for (uint32_t& e : s->call_stack) e &= 0x7FFFFF;
  s->irq_line = s->irq_line ? 1 : 0;
  chip_clock::sanitize_loaded_clock(&s->cycle_remainder, &s->owed_cycles);
}

// ---- data ROM ----------------------------------------------------------------------------

uint32_t isqrt64(uint64_t v) {
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (root * root > v) --root;
  while ((root + 1) * (root + 1) <= v) ++root;
  return static_cast<uint32_t>(root);
}

bool try_check_file(QuadrixState* s, const std::string& path) { return quadrix_verify_against_file(s, path.c_str()); }

// ---- execution ---------------------------------------------------------------------------

void insn_rdrom(QuadrixState* s, uint32_t index) {
  index &= 0x3FF;
  ++s->rdrom_reads;
  // One bit per entry: index 10 sets bit 2 of byte 1. quadrix_rdrom_distinct counts these bits.
  s->rdrom_map[index >> 3] = static_cast<uint8_t>(s->rdrom_map[index >> 3] | 1u << (index & 7));
  ++s->rdrom_blocks[index >> 8];
  if (!s->rdrom_range_valid) {
    s->rdrom_range_valid = 1;
    s->rdrom_lowest = s->rdrom_highest = index;
  } else {
    if (index < s->rdrom_lowest) s->rdrom_lowest = index;
    if (index > s->rdrom_highest) s->rdrom_highest = index;
  }
  // Without a table the program goes on with zeros, and the warning appears once per chip record.
  // The statistics above are updated even then.
  if (!s->data_rom_ready) {
    if (!s->rdrom_warning_shown) {
      s->rdrom_warning_shown = 1;
      fputs("[quadrix] RDROM ran before the chip's data ROM was initialized;\n"
            "[quadrix] every result derived from it will be wrong (reading zeros).\n"
            "[quadrix] Call quadrix_load_firmware() during cartridge initialization.\n",
            stderr);
    }
    s->regs.rom_data = 0;
    return;
  }
  s->regs.rom_data = s->data_rom[index] & kMask24;
}

// Advances pc by one, handling the end of the page (execution step 3).
void advance_pc(QuadrixState* s) {
  s->regs.pc = static_cast<uint8_t>(s->regs.pc + 1);
  if (s->regs.pc != 0) return;
  QuadrixControl& c = s->ctl;
  // Execution runs on past the end of a page from slot 0 only. Wrapping from 255 to 0 in slot 1
  // ends the program.
  if ((c.cache_slot & 1) == 1) {
    halt(s);
    return;
  }
  c.cache_slot = 1;
  if (c.cache_lock[1]) {
    halt(s);
    return;
  }
  // The page that follows is the one in page_latch, not page + 1, so a program must set the latch
  // before it runs off the end. quadrix_cache then looks for that page and, on a miss, picks the
  // slot to fill itself.
  s->regs.page = s->regs.page_latch & 0x7FFF;
  if (!quadrix_cache(s)) halt(s);
}

// Sets only page and pc; a far target is loaded into the cache by the quadrix_cache call at the
// start of the next quadrix_execute. With the fetch cycle, a taken jump costs 3 cycles and one not
// taken costs 1.
void insn_jmp(QuadrixState* s, bool far, uint8_t target) {
  if (far) s->regs.page = s->regs.page_latch & 0x7FFF;
  s->regs.pc = target;
  quadrix_step(s, 2);
}

void insn_jsr(QuadrixState* s, bool far, uint8_t target) {
  // The stack is a shift register with the newest entry at index 0. A ninth nested call pushes the
  // oldest return address out without any signal.
  for (int i = 7; i > 0; --i) s->call_stack[i] = s->call_stack[i - 1];
  // pc was already advanced by quadrix_execute, so this is the instruction after the call. Page
  // $0012 and pc $34 are stored as $001234.
  s->call_stack[0] = (static_cast<uint32_t>(s->regs.page & 0x7FFF) << 8 | s->regs.pc) & 0x7FFFFF;
  if (far) s->regs.page = s->regs.page_latch & 0x7FFF;
  s->regs.pc = target;
  quadrix_step(s, 2);
}

// Pops by shifting the entries down. Zero enters at the bottom, so returning with an empty stack
// continues at page 0, pc 0. The page is restored for near calls too, which is harmless because it
// is the caller's own.
void insn_rts(QuadrixState* s) {
  const uint32_t top = s->call_stack[0];
  s->regs.page = static_cast<uint16_t>((top >> 8) & 0x7FFF);
  s->regs.pc = static_cast<uint8_t>(top);
  for (int i = 0; i < 7; ++i) s->call_stack[i] = s->call_stack[i + 1];
  s->call_stack[7] = 0;
  quadrix_step(s, 2);
}

// Opcode bits 8-9 pick the flag (overflow, carry, zero, negative) and bit 0 gives the value that
// causes the skip. Skipping advances pc once more and costs one extra cycle.
void insn_skip(QuadrixState* s, uint16_t op) {
  const QuadrixRegisters& r = s->regs;
  uint8_t flag;
  switch (op >> 8 & 3) {
    case 0: flag = r.flag_v; break;
    case 1: flag = r.flag_c; break;
    case 2: flag = r.flag_z; break;
    default: flag = r.flag_n; break;
  }
  if ((flag & 1) != (op & 1)) return;
  advance_pc(s);
  quadrix_step(s, 1);
}

// Takes negative from bit 23, the sign of a 24-bit value, and zero from the low 24 bits. Carry and
// overflow keep their old values, so logic operations and shifts leave them to a later branch.
void set_nz(QuadrixState* s, uint32_t v) {
  s->regs.flag_n = (v >> 23) & 1;
  s->regs.flag_z = (v & kMask24) == 0;
}

// Callers pass counts of 0 to 31. A count of 24 clears the value, while 25 to 31 leave it
// unchanged; the flags are set in either case. shift_left, quadrix_alg_asr and quadrix_alg_ror
// also return x for counts above 24.
uint32_t shift_right(QuadrixState* s, uint32_t x, uint32_t n) {
  const uint32_t v = n > 24 ? x : n == 24 ? 0 : x >> n;
  set_nz(s, v);
  return v;
}

uint32_t shift_left(QuadrixState* s, uint32_t x, uint32_t n) {
  const uint32_t v = n > 24 ? x : n == 24 ? 0 : (x << n) & kMask24;
  set_nz(s, v);
  return v;
}

uint32_t logic(QuadrixState* s, uint32_t v) {
  v &= kMask24;
  set_nz(s, v);
  return v;
}

void set_lane(uint32_t* field, unsigned lane, uint8_t value) { set_byte(field, lane, value); }

// Executes one opcode that quadrix_execute has fetched and already charged one cycle for. The top
// six bits select the group; the lower ten are read as a register number, an immediate, a shift
// count or a lane, depending on the group. Since pc has moved on, jumps overwrite it and calls
// save it.
void run(QuadrixState* s, uint16_t op) {
  QuadrixRegisters& r = s->regs;
  const unsigned group = op >> 10;
  const uint8_t imm8 = static_cast<uint8_t>(op);
  const uint8_t reg = op & 0x7F;
  const uint32_t imm5 = op & 0x1F;
  const uint32_t imm10 = op & 0x3FF;
  const bool far = (op >> 9) & 1;
  // Two bits with several uses: the shift applied to acc, the destination register of a load, or
  // the byte lane of ram_data, where lane 3 does nothing.
  const unsigned sub = op >> 8 & 3;  // also the lane
  static constexpr unsigned kShift[4] = {0, 1, 8, 16};
  // acc moved left by 0, 1, 8 or 16 bits before it enters the operation: $123456 with sub 2
  // becomes $345600. It is computed for every opcode, before any case can change acc.
  const uint32_t shifted = ((r.acc & kMask24) << kShift[sub]) & kMask24;
  switch (group) {
    case 0x02: insn_jmp(s, far, imm8); break;
    case 0x03: if (r.flag_z) insn_jmp(s, far, imm8); break;
    case 0x04: if (r.flag_c) insn_jmp(s, far, imm8); break;
    case 0x05: if (r.flag_n) insn_jmp(s, far, imm8); break;
    case 0x06: if (r.flag_v) insn_jmp(s, far, imm8); break;
    case 0x07:
      // Waits for the pending transfer: stepping by exactly op_wait cycles makes quadrix_step
      // complete it, so mem_data holds the byte read when the next instruction starts.
      if (s->ctl.op_active) quadrix_step(s, s->ctl.op_wait);
      break;
    case 0x09: insn_skip(s, op); break;
    case 0x0A: insn_jsr(s, far, imm8); break;
    case 0x0B: if (r.flag_z) insn_jsr(s, far, imm8); break;
    case 0x0C: if (r.flag_c) insn_jsr(s, far, imm8); break;
    case 0x0D: if (r.flag_n) insn_jsr(s, far, imm8); break;
    case 0x0E: if (r.flag_v) insn_jsr(s, far, imm8); break;
    case 0x0F: insn_rts(s); break;
    case 0x10: r.mem_addr = (r.mem_addr + 1) & kMask24; break;
    // Groups $12-$15 are comparisons: the difference is discarded and only the flags remain. The
    // pairs differ in operand order, which decides the carry, and in taking a register or an
    // immediate.
    case 0x12: quadrix_alg_sub(s, quadrix_read_register(s, reg), shifted); break;
    case 0x13: quadrix_alg_sub(s, imm8, shifted); break;
    case 0x14: quadrix_alg_sub(s, shifted, quadrix_read_register(s, reg)); break;
    case 0x15: quadrix_alg_sub(s, shifted, imm8); break;
    case 0x16:
      // Sign extension from 8 bits (sub 1) or 16 bits (sub 2): acc $000080 becomes $FFFF80, and
      // $12347F becomes $00007F. Other sub values leave acc and flags alone.
      if (sub == 1) r.acc = logic(s, (r.acc & 0x80) ? (r.acc | 0xFFFF00) : (r.acc & 0xFF));
      if (sub == 2) r.acc = logic(s, (r.acc & 0x8000) ? (r.acc | 0xFF0000) : (r.acc & 0xFFFF));
      break;
    case 0x18:
      switch (sub) {
        // Reading register $2E or $2F here starts a bus read and puts 0 in acc; the byte arrives
        // in mem_data later.
        case 0: r.acc = quadrix_read_register(s, reg); break;
        case 1: r.mem_data = quadrix_read_register(s, reg); break;
        case 2: r.mem_addr = quadrix_read_register(s, reg); break;
        default: r.page_latch = static_cast<uint16_t>(r.r[op & 15] & 0x7FFF); break;
      }
      break;
    case 0x19:
      switch (sub) {
        case 0: r.acc = imm8; break;
        case 1: r.mem_data = imm8; break;
        case 2: r.mem_addr = imm8; break;
        // Loads the whole latch, clearing its upper seven bits. Group $1F instead replaces one
        // half and keeps the other, which is how a page above 255 is built from immediates.
        default: r.page_latch = imm8; break;
      }
      break;
    case 0x1A:
      // Changes one byte of ram_data and keeps the other two, so a 24-bit value is assembled by
      // three loads.
      if (sub < 3) set_lane(&r.ram_data, sub, s->data_ram[lane_address(r.acc)]);
      break;
    case 0x1B:
      if (sub < 3) set_lane(&r.ram_data, sub, s->data_ram[lane_address(imm8 + r.ram_base)]);
      break;
    case 0x1C: insn_rdrom(s, r.acc & 0x3FF); break;
    case 0x1D: insn_rdrom(s, imm10); break;
    case 0x1F:
      if (sub == 0) r.page_latch = static_cast<uint16_t>((r.page_latch & 0x7F00) | imm8);
      if (sub == 1) r.page_latch = static_cast<uint16_t>((r.page_latch & 0x00FF) | (op & 0x7F) << 8);
      break;
    case 0x20: r.acc = quadrix_alg_add(s, shifted, quadrix_read_register(s, reg)); break;
    case 0x21: r.acc = quadrix_alg_add(s, shifted, imm8); break;
    case 0x22: r.acc = quadrix_alg_sub(s, quadrix_read_register(s, reg), shifted); break;
    case 0x23: r.acc = quadrix_alg_sub(s, imm8, shifted); break;
    case 0x24: r.acc = quadrix_alg_sub(s, shifted, quadrix_read_register(s, reg)); break;
    case 0x25: r.acc = quadrix_alg_sub(s, shifted, imm8); break;
    case 0x26:
      // Signed 24 by 24 bits, kept as 48 bits. -1 times 2 gives $FFFFFFFFFFFE, read back as
      // $FFFFFF from register $01 and $FFFFFE from register $02. No flags change.
      r.product = static_cast<uint64_t>(signed24(r.acc) * signed24(quadrix_read_register(s, reg))) & kMask48;
      break;
    // The immediate is unsigned here, 0 to 255, while acc is signed.
    case 0x27: r.product = static_cast<uint64_t>(int64_t{imm8} * signed24(r.acc)) & kMask48; break;
    case 0x28: r.acc = logic(s, ~(shifted ^ quadrix_read_register(s, reg))); break;
    case 0x29: r.acc = logic(s, ~(shifted ^ imm8)); break;
    case 0x2A: r.acc = logic(s, shifted ^ quadrix_read_register(s, reg)); break;
    case 0x2B: r.acc = logic(s, shifted ^ imm8); break;
    case 0x2C: r.acc = logic(s, shifted & quadrix_read_register(s, reg)); break;
    case 0x2D: r.acc = logic(s, shifted & imm8); break;
    case 0x2E: r.acc = logic(s, shifted | quadrix_read_register(s, reg)); break;
    case 0x2F: r.acc = logic(s, shifted | imm8); break;
    // The register forms of the shifts use the low five bits of the register, so a count of 32
    // acts as 0.
    case 0x30: r.acc = shift_right(s, r.acc & kMask24, quadrix_read_register(s, reg) & 31); break;
    case 0x31: r.acc = shift_right(s, r.acc & kMask24, imm5); break;
    case 0x32: r.acc = quadrix_alg_asr(s, r.acc, quadrix_read_register(s, reg) & 31); break;
    case 0x33: r.acc = quadrix_alg_asr(s, r.acc, imm5); break;
    case 0x34: r.acc = quadrix_alg_ror(s, r.acc, quadrix_read_register(s, reg) & 31); break;
    case 0x35: r.acc = quadrix_alg_ror(s, r.acc, imm5); break;
    case 0x36: r.acc = shift_left(s, r.acc & kMask24, quadrix_read_register(s, reg) & 31); break;
    case 0x37: r.acc = shift_left(s, r.acc & kMask24, imm5); break;
    case 0x38:
      if (sub == 0) quadrix_write_register(s, reg, r.acc);
      if (sub == 1) quadrix_write_register(s, reg, r.mem_data);
      break;
    case 0x3A:
      if (sub < 3) s->data_ram[lane_address(r.acc)] = static_cast<uint8_t>(r.ram_data >> (8 * sub));
      break;
    case 0x3B:
      if (sub < 3) s->data_ram[lane_address(imm8 + r.ram_base)] = static_cast<uint8_t>(r.ram_data >> (8 * sub));
      break;
    case 0x3C: {
      // Holds the register's old value, since the next line overwrites it before acc receives it.
      const uint32_t other = r.r[op & 15] & kMask24;
      r.r[op & 15] = r.acc & kMask24;
      r.acc = other;
      break;
    }
    case 0x3E:
      r.acc = 0;
      r.page_latch = 0;
      r.ram_data = 0;
      r.ram_base = 0;
      break;
    case 0x3F: halt(s); break;
    default: break;  // the groups that do nothing
  }
}

// Carries out a whole copy request in one call, even when it costs more than the time owed.
// owed_cycles then goes below zero, and later syncs pay the rest before the chip does anything
// else.
void copy(QuadrixState* s) {
  QuadrixControl& c = s->ctl;
  // Local copies are needed because target bytes can land in the chip's own I/O registers and
  // change these fields during the loop.
  const uint32_t source = c.dma_source;
  const uint32_t target = c.dma_target;
  const uint32_t length = c.dma_length;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t from = (source + i) & kMask24;
    const uint32_t to = (target + i) & kMask24;
    // ROM and SRAM each allow one side of a copy; both ends in the same region lock the chip. The
    // test runs per byte, so a copy that wanders into such a pair stops there with its earlier
    // bytes written and dma_pending still set.
    if ((in_rom_region(from) && in_rom_region(to)) || (in_sram_region(from) && in_sram_region(to))) {
      c.locked = 1;
      return;
    }
    // Each byte pays for its read and its write: from ROM at wait 3 to data RAM that is 4 + 1 = 5
    // cycles.
    quadrix_step(s, wait_cost(s, from));
    const uint8_t byte = quadrix_bus_read(s, from);
    quadrix_step(s, wait_cost(s, to));
    quadrix_bus_write(s, to, byte);
  }
  c.dma_pending = 0;
}

// Nothing but the passing of cycles can happen: locked, suspended until
// resumed, or halted with no request.
bool only_time_passes(const QuadrixState* s) {
  const QuadrixControl& c = s->ctl;
  if (c.locked) return true;
  if (c.suspend_enable) return c.suspend_cycles == 0;
  return c.halted && !c.cache_pending && !c.dma_pending;
}

}  // namespace

// ---- lifecycle ---------------------------------------------------------------------------

QuadrixState* quadrix_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  QuadrixState* s = static_cast<QuadrixState*>(calloc(1, sizeof(QuadrixState)));
  if (s == nullptr) return nullptr;
  s->rom = rom;
  s->rom_size = rom != nullptr ? rom_size : 0;
  s->sram = ram;
  s->sram_size = ram != nullptr ? ram_size : 0;
  clear_machine(s);
  return s;
}

void quadrix_destroy(QuadrixState* state) { free(state); }

void quadrix_reset(QuadrixState* state) {
  if (state == nullptr) return;
  clear_machine(state);
  memset(state->cache, 0, sizeof(state->cache));
  memset(state->data_ram, 0, sizeof(state->data_ram));
}

// ---- data ROM ----------------------------------------------------------------------------

void quadrix_synthesize_data_rom(QuadrixState* state) {
  if (state == nullptr) return;
  const double pi = 3.14159265358979323846;
  uint32_t* rom = state->data_rom;
  // 1/0 has no quotient, so the entry gets the largest 24-bit value. The rest of this part is
  // $800000 / e rounded down, for example $2AAAAA for 3.
  rom[0] = 0xFFFFFF;
  for (uint32_t e = 1; e < 256; ++e) rom[e] = 0x800000 / e;
  // The shift by 40 bits under the root scales the result by 2^20: entry 260 is the root of 4,
  // stored as $200000. Integer arithmetic makes it exact.
  for (uint32_t e = 256; e < 512; ++e) rom[e] = isqrt64(static_cast<uint64_t>(e - 256) << 40) & kMask24;
  for (uint32_t e = 512; e < 640; ++e) {
    const double x = (static_cast<double>(e - 512) * pi) * std::ldexp(1.0, -8);
    // Sine as a fraction of 2^24: entry 576 is sin(pi/4), stored as $B504F3. The last angle stays
    // below pi/2, so the value never reaches 2^24.
    rom[e] = static_cast<uint32_t>(std::floor(std::sin(x) * 16777216.0)) & kMask24;
  }
  for (uint32_t e = 640; e < 768; ++e) {
    const double x = static_cast<double>(e - 640) * std::ldexp(1.0, -7);
    // The factor is 2^24 / pi, so pi would be 2^24: entry 704 is asin(0.5) = pi/6, stored as
    // $2AAAAA.
    rom[e] = static_cast<uint32_t>(std::floor(std::asin(x) * 5340353.715440872)) & kMask24;
  }
  for (uint32_t e = 768; e < 896; ++e) {
    const double x = (static_cast<double>(e - 768) * pi) * std::ldexp(1.0, -8);
    rom[e] = static_cast<uint32_t>(std::floor(std::tan(x) * 65536.0)) & kMask24;
  }
  // Entry 832 is tan(pi/4), exactly 1. In double arithmetic the result can fall just below 1, and
  // floor would then store $00FFFF.
  rom[832] = 0x010000;
  for (uint32_t e = 896; e < 1024; ++e) {
    const double x = (static_cast<double>(e - 896) * pi) * std::ldexp(1.0, -8);
    const double v = std::floor(std::cos(x) * 16777216.0);
    // cos(0) scaled by 2^24 needs 25 bits, and masking would turn it into 0, so it is held at
    // $FFFFFF.
    rom[e] = v >= 16777215.0 ? 0xFFFFFF : static_cast<uint32_t>(v) & kMask24;
  }
  state->data_rom_ready = 1;
}

// Compares the table with a data-ROM file. Returns true when a full-sized file was read, whether
// or not it matched, since on a mismatch the file's entries replace the table. Returns false when
// the table is left as it was.
bool quadrix_verify_against_file(QuadrixState* state, const char* path) {
  if (state == nullptr || path == nullptr) return false;
  // Only a regular file, opened without waiting on a pipe.
  char why[128] = "";
  FILE* f = OpenRegularFileForReading(path, nullptr, why, sizeof(why));
  if (f == nullptr) {
    // A message appears only when errno is 0; otherwise the failure is silent, which keeps
    // quadrix_load_firmware quiet as it goes through its candidate names.
    if (errno == 0) fprintf(stderr, "[quadrix] %s is not a data-ROM file (%s) \xE2\x80\x94 ignoring\n", path, why);
    return false;
  }
  // A longer file is taken by its first 3,072 bytes.
  std::vector<uint8_t> bytes(kQuadrixDataRomFileSize);
  const size_t got = fread(bytes.data(), 1, kQuadrixDataRomFileSize, f);
  fclose(f);
  if (got != kQuadrixDataRomFileSize) {
    fprintf(stderr, "[quadrix] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, static_cast<unsigned>(got));
    return false;
  }
  uint32_t file[1024];
  unsigned differ = 0;
  unsigned first = 0;
  for (unsigned e = 0; e < 1024; ++e) {
    // Three bytes per entry, lowest first: 56 34 12 in the file is $123456.
    file[e] = bytes[3 * e] | bytes[3 * e + 1] << 8 | static_cast<uint32_t>(bytes[3 * e + 2]) << 16;
    if (file[e] != state->data_rom[e]) {
      if (differ++ == 0) first = e;
    }
  }
  if (differ == 0) {
    fprintf(stderr, "[quadrix] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    state->data_rom_ready = 1;
    return true;
  }
  char report[2048];
  snprintf(report, sizeof(report),
           "\n[quadrix] ***  SYNTHESIS MISMATCH  ***\n"
           "[quadrix] %u of 1024 synthesized entries differ from %s (first at %u:\n"
           "[quadrix] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
           "[quadrix] This means the closed-form model is wrong on this platform's\n"
           "[quadrix] libm \xE2\x80\x94 please report it; attach this output to an issue on the project's tracker.\n\n",
           differ, path, first, state->data_rom[first], file[first]);
  fputs(report, stderr);
  memcpy(state->data_rom, file, sizeof(file));
  state->data_rom_ready = 1;
  return true;
}

// Builds the table first, because the check compares against it and because no file is needed.
// Candidates are then tried in order, the environment variable, fixed names relative to the
// working directory, and the ROM's directory, and the first accepted file ends the search. The
// result is false only for a null state.
bool quadrix_load_firmware(QuadrixState* state, const char* rom_path) {
  if (state == nullptr) return false;
  quadrix_synthesize_data_rom(state);
  const char* env = getenv("VEXARECOMP_QUADRIX_ROM");
  if (env != nullptr && env[0] != '\0' && try_check_file(state, env)) return true;
  for (const char* name : {"quadrix.rom", "quadrix.data.rom", "firmware/quadrix.rom"}) {
    if (try_check_file(state, name)) return true;
  }
  if (rom_path != nullptr && rom_path[0] != '\0' && strlen(rom_path) <= 1007) {
    const std::string path = rom_path;
    // Accepts both kinds of path separator and keeps the separator in dir. A path without one
    // gives an empty dir, so the name is looked up in the working directory.
    const size_t cut = path.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    if (try_check_file(state, dir + "quadrix.rom")) return true;
  }
  fputs("[quadrix] data ROM synthesized from closed forms (no quadrix.rom present to cross-check against; none is "
        "required)\n",
        stderr);
  return true;
}

bool quadrix_firmware_loaded(const QuadrixState* state) { return state != nullptr && state->data_rom_ready != 0; }

// ---- main-CPU window ---------------------------------------------------------------------

uint8_t quadrix_read(QuadrixState* state, uint16_t address) {
  if (state == nullptr || address < 0x6000 || address >= 0x8000) return 0;
  if (io_quarter(address)) return quadrix_io_read(state, address);
  return state->data_ram[address & 0xFFF];
}

void quadrix_write(QuadrixState* state, uint16_t address, uint8_t value) {
  if (state == nullptr || address < 0x6000 || address >= 0x8000) return;
  if (io_quarter(address)) {
    quadrix_io_write(state, address, value);
  } else {
    state->data_ram[address & 0xFFF] = value;
  }
}

// Direct access for callers that want a pointer. Only the low 16 address bits count, so the caller
// has to settle the bank. Register addresses give null, because writing through a pointer would
// bypass the actions in quadrix_io_write.
uint8_t* quadrix_ram_ptr(QuadrixState* state, uint32_t address) {
  const uint16_t offset = static_cast<uint16_t>(address);
  if (state == nullptr || offset < 0x6000 || offset >= 0x8000 || io_quarter(offset)) return nullptr;
  return &state->data_ram[offset & 0xFFF];
}

uint8_t quadrix_io_read(QuadrixState* state, uint16_t address) {
  QuadrixState* s = state;
  if (s == nullptr) return 0;
  // Folds the $6C00 and $7C00 ranges onto one set of register numbers. The chip's own bus accesses
  // arrive here as well as the main CPU's.
  const uint16_t reg = static_cast<uint16_t>(0x7C00 | (address & 0x3FF));
  const QuadrixControl& c = s->ctl;
  // The sixteen 24-bit registers take 48 bytes at $7F80-$7FAF and appear again at $7FC0-$7FEF; the
  // 16 bytes between them are not registers. $7F84 is n = 4: register 1, byte 1.
  if (reg >= 0x7F80 && reg < 0x7FF0 && (reg < 0x7FB0 || reg >= 0x7FC0)) {
    const unsigned n = (reg >= 0x7FC0 ? reg - 0x7FC0 : reg - 0x7F80);
    return static_cast<uint8_t>((s->regs.r[n / 3] & kMask24) >> (8 * (n % 3)));
  }
  if (reg >= 0x7F60 && reg < 0x7F80) return c.vectors[reg - 0x7F60];
  switch (reg) {
    case 0x7F40:
    case 0x7F41:
    case 0x7F42: return static_cast<uint8_t>(c.dma_source >> (8 * (reg - 0x7F40)));
    case 0x7F43:
    case 0x7F44: return static_cast<uint8_t>(c.dma_length >> (8 * (reg - 0x7F43)));
    case 0x7F45:
    case 0x7F46:
    case 0x7F47: return static_cast<uint8_t>(c.dma_target >> (8 * (reg - 0x7F45)));
    case 0x7F48: return c.cache_slot;
    case 0x7F49:
    case 0x7F4A:
    case 0x7F4B: return static_cast<uint8_t>(c.program_base >> (8 * (reg - 0x7F49)));
    case 0x7F4C: return static_cast<uint8_t>((c.cache_lock[0] ? 1 : 0) | (c.cache_lock[1] ? 2 : 0));
    case 0x7F4D: return static_cast<uint8_t>(c.start_page);
    case 0x7F4E: return static_cast<uint8_t>(c.start_page >> 8);
    case 0x7F4F: return c.start_pc;
    case 0x7F50: return static_cast<uint8_t>((c.ram_wait & 0x0F) | (c.rom_wait & 0x0F) << 4);
    case 0x7F51: return c.irq_disable;
    case 0x7F52: return c.rom_config;
    case 0x7F58:
    case 0x7F5A: return 0;
    default:
      if (reg >= 0x7F53 && reg <= 0x7F5F) return status_byte(s);
      return 0;
  }
}

// Stores register bytes; the last byte of a group may also act. The action happens only while the
// chip is halted, and copies and cache loads are merely marked here, to be carried out by
// quadrix_sync.
void quadrix_io_write(QuadrixState* state, uint16_t address, uint8_t value) {
  QuadrixState* s = state;
  if (s == nullptr) return;
  const uint16_t reg = static_cast<uint16_t>(0x7C00 | (address & 0x3FF));
  QuadrixControl& c = s->ctl;
  if (reg >= 0x7F80 && reg < 0x7FF0 && (reg < 0x7FB0 || reg >= 0x7FC0)) {
    const unsigned n = (reg >= 0x7FC0 ? reg - 0x7FC0 : reg - 0x7F80);
    uint32_t& r = s->regs.r[n / 3];
    set_byte(&r, n % 3, value);
    r &= kMask24;
    return;
  }
  if (reg >= 0x7F60 && reg < 0x7F80) {
    c.vectors[reg - 0x7F60] = value;
    return;
  }
  switch (reg) {
    case 0x7F40:
    case 0x7F41:
    case 0x7F42: set_byte(&c.dma_source, reg - 0x7F40, value); break;
    case 0x7F43: c.dma_length = static_cast<uint16_t>((c.dma_length & 0xFF00) | value); break;
    case 0x7F44: c.dma_length = static_cast<uint16_t>((c.dma_length & 0x00FF) | value << 8); break;
    case 0x7F45:
    case 0x7F46: set_byte(&c.dma_target, reg - 0x7F45, value); break;
    case 0x7F47:
      set_byte(&c.dma_target, 2, value);
      // Writing the top target byte is the trigger, so source, length and the lower target bytes
      // must be written before it. While a program runs, the byte is stored but no copy starts.
      if (c.halted) c.dma_pending = 1;
      break;
    case 0x7F48:
      // Selects the slot and, on a halted chip, requests a load. The page loaded is the one in
      // regs.page, not start_page.
      c.cache_slot = value & 1;
      if (c.halted) c.cache_pending = 1;
      break;
    case 0x7F49:
    case 0x7F4A:
    case 0x7F4B: set_byte(&c.program_base, reg - 0x7F49, value); break;
    case 0x7F4C:
      c.cache_lock[0] = value & 1;
      c.cache_lock[1] = (value >> 1) & 1;
      break;
    case 0x7F4D: c.start_page = static_cast<uint16_t>((c.start_page & 0x7F00) | value); break;
    case 0x7F4E: c.start_page = static_cast<uint16_t>((c.start_page & 0x00FF) | (value & 0x7F) << 8); break;
    case 0x7F4F:
      c.start_pc = value;
      // Writing the start position launches the program, so start_page and program_base must be
      // set earlier. On a running chip the value is stored without disturbing execution.
      if (c.halted) {
        c.halted = 0;
        s->regs.page = c.start_page & 0x7FFF;
        s->regs.pc = value;
        // Keeps a log of recent launches in a ring; the sequence number is the launch count before
        // this one, and older entries are overwritten.
        QuadrixRunEntry& e = s->run_ring[s->run_ring_count % kQuadrixRunRingSize];
        e.sequence = s->run_ring_count;
        e.page = s->regs.page;
        e.start = value;
        e.spare = 0;
        e.program_base = c.program_base;
        ++s->run_ring_count;
      }
      break;
    case 0x7F50:
      c.ram_wait = value & 7;
      c.rom_wait = (value >> 4) & 7;
      break;
    case 0x7F51:
      c.irq_disable = value & 1;
      // Disabling interrupts also withdraws one that is already raised. Enabling them again does
      // not bring it back.
      if (value & 1) {
        s->regs.flag_i = 0;
        s->irq_line = 0;
      }
      break;
    case 0x7F52: c.rom_config = value & 1; break;
    case 0x7F53:
      // Forces the chip out of a lock or a running program. halt is not used, so no interrupt is
      // raised.
      c.locked = 0;
      c.halted = 1;
      // A copy that locked the chip keeps its request; dropping it here lets
      // the chip leave the lock instead of locking again on the next pass.
      c.dma_pending = 0;
      break;
    case 0x7F55:
      c.suspend_enable = 1;
      // A count of 0 means suspended until $7F5D is written, as only_time_passes reads it.
      c.suspend_cycles = 0;
      break;
    case 0x7F56:
    case 0x7F57:
    case 0x7F58:
    case 0x7F59:
    case 0x7F5A:
    case 0x7F5B:
    case 0x7F5C:
      c.suspend_enable = 1;
      // Timed suspensions in steps of 32 cycles: $7F56 gives 32 and $7F5C gives 7 * 32 = 224,
      // which still fits the 8-bit field.
      c.suspend_cycles = static_cast<uint8_t>((reg - 0x7F55) * 32);
      break;
    case 0x7F5D: c.suspend_enable = 0; break;
    case 0x7F5E: s->regs.flag_i = 0; break;
    default: break;
  }
}

bool quadrix_owns_bus(QuadrixState* state) {
  return state != nullptr && (state->ctl.cache_pending || state->ctl.dma_pending || state->ctl.op_wait != 0);
}

// Uses the low six address bits as an offset from $7F40. For $FFEA that is $2A, so register $7F6A,
// byte 10 of the vector table, is returned.
uint8_t quadrix_read_vector_override(QuadrixState* state, uint16_t address) {
  if (state == nullptr) return 0;
  return quadrix_io_read(state, static_cast<uint16_t>(0x7F40 + (address & 0x3F)));
}

bool quadrix_irq_pending(QuadrixState* state) { return state != nullptr && state->irq_line != 0; }

// Lowers the line only. flag_i stays set and remains visible in the status byte until it is
// cleared through the registers or by the next reset.
void quadrix_irq_acknowledge(QuadrixState* state) {
  if (state != nullptr) state->irq_line = 0;
}

bool quadrix_locked(const QuadrixState* state) { return state != nullptr && state->ctl.locked != 0; }

// ---- save states -------------------------------------------------------------------------

void quadrix_saveload(QuadrixState* state, SaveLoadStream* stream) {
  if (state == nullptr || stream == nullptr) return;
  saveload_transfer(stream, state->cache, sizeof(state->cache));
  saveload_transfer(stream, state->data_ram, sizeof(state->data_ram));
  saveload_transfer(stream, &state->regs, sizeof(state->regs));
  saveload_transfer(stream, &state->ctl, sizeof(state->ctl));
  saveload_transfer(stream, state->call_stack, sizeof(state->call_stack));
  saveload_transfer(stream, &state->irq_line, sizeof(state->irq_line));
  saveload_transfer(stream, &state->owed_cycles, sizeof(state->owed_cycles));
  saveload_transfer(stream, &state->cycle_remainder, sizeof(state->cycle_remainder));
  if (!saveload_saving(stream)) {
    sanitize_loaded(state);
    // The master time is not saved, so the next sync only re-anchors; the owed cycles and the
    // remainder are restored and keep the fractional timing.
    state->last_master_time = kUnanchored;
  }
}
// The three numbers are irq_line, owed_cycles and cycle_remainder. A field added to a saved record
// changes the sum and stops the build here.
static_assert(sizeof(QuadrixState::cache) + sizeof(QuadrixState::data_ram) + sizeof(QuadrixRegisters) +
                  sizeof(QuadrixControl) + sizeof(QuadrixState::call_stack) + 1 + 8 + 4 ==
              kQuadrixSaveBlockSize);

// ---- execution ---------------------------------------------------------------------------

void quadrix_sync(QuadrixState* state, uint64_t now) {
  QuadrixState* s = state;
  if (s == nullptr || s->sync_guard) return;
  if (now <= s->last_master_time) {  // also the first sync after kUnanchored
    s->last_master_time = now;
    return;
  }
  // cycle_remainder carries the fraction of a cycle to the next call, so many short syncs add up
  // to the same count as one long one.
  const uint64_t elapsed = chip_clock::convert_cycles(now - s->last_master_time, &s->cycle_remainder, kQuadrixHz);
  s->owed_cycles += static_cast<int64_t>(elapsed);
  s->last_master_time = now;
  if (s->owed_cycles < 1) return;
  const QuadrixControl& c = s->ctl;
  // Otherwise a program started after a long idle time would at once run through all the cycles
  // collected while nothing happened.
  if (!c.cache_pending && !c.dma_pending && c.op_wait == 0 && c.halted && !c.locked && !c.suspend_enable) {
    s->owed_cycles = 0;  // a halted chip banks no time
    return;
  }
  s->sync_guard = 1;
  // Some passes cost no cycles, for example a cache request for a page already loaded. The 4,096
  // extra passes leave room for them, while a chip that never uses up its time cannot hang the
  // emulator; its debt is dropped.
  const int64_t bound = s->owed_cycles + 4096;
  int64_t passes = 0;
  while (s->owed_cycles > 0) {
    if (passes++ >= bound) {
      if (!g_guard_message_shown) {
        g_guard_message_shown = true;
        fputs("[quadrix] sync guard tripped \xE2\x80\x94 DSP is not converging\n", stderr);
      }
      s->owed_cycles = 0;
      break;
    }
    // The branches are in order of priority: idle time, a timed suspension, a cache load, a copy,
    // then one instruction.
    if (only_time_passes(s)) {
      // One cycle per pass until the debt is paid: the same as one step of all of it.
      quadrix_step(s, static_cast<uint32_t>(std::min<int64_t>(s->owed_cycles, UINT32_MAX)));
    } else if (c.suspend_enable) {
      // The whole suspension is charged in one pass, then cleared so that the next pass resumes
      // with whatever was waiting.
      quadrix_step(s, c.suspend_cycles);
      s->ctl.suspend_enable = 0;
      s->ctl.suspend_cycles = 0;
    } else if (c.cache_pending) {
      quadrix_cache(s);
    } else if (c.dma_pending) {
      copy(s);
    } else {
      quadrix_execute(s);
    }
  }
  s->sync_guard = 0;
}

// The one place where chip time is spent. It also moves a delayed bus transfer forward, so code
// that uses cycles must call this and not change owed_cycles itself.
void quadrix_step(QuadrixState* state, uint32_t cycles) {
  QuadrixState* s = state;
  if (s == nullptr) return;
  s->owed_cycles -= cycles;
  QuadrixControl& c = s->ctl;
  if (!c.op_active) return;
  // With op_wait 4, steps of 1 and 2 leave 1, and the next step of any nonzero length finishes the
  // transfer.
  if (cycles < c.op_wait) {
    c.op_wait = static_cast<uint8_t>(c.op_wait - cycles);
    return;
  }
  c.op_active = 0;
  c.op_wait = 0;
  if (c.op_read) {
    // A read replaces all of mem_data with the byte, upper 16 bits zero; a write sends only its
    // low byte.
    s->regs.mem_data = quadrix_bus_read(s, c.op_addr);
  } else if (c.op_write) {
    quadrix_bus_write(s, c.op_addr, static_cast<uint8_t>(s->regs.mem_data));
  }
  c.op_read = 0;
  c.op_write = 0;
}

// Makes the current page available in one of the two slots and leaves cache_slot pointing at it.
// Returns false when a load is needed but both slots are locked. The pending request is cleared on
// every path, so a failed one is not tried again.
bool quadrix_cache(QuadrixState* state) {
  QuadrixState* s = state;
  if (s == nullptr) return false;
  QuadrixControl& c = s->ctl;
  // A page is 256 words, or 512 bytes: base $028000 with page 2 starts at $028400.
  const uint32_t address = (c.program_base + static_cast<uint32_t>(s->regs.page & 0x7FFF) * 512) & kMask24;
  unsigned slot = c.cache_slot & 1;
  // A hit compares the address only. If the memory behind a page changes later, the cached copy
  // stays in use until another page replaces it.
  if (c.cache_tag[slot] == address) {
    c.cache_pending = 0;
    return true;
  }
  // A miss moves to the other slot, which keeps the page just used. If that one is locked, the
  // first slot is filled instead.
  slot ^= 1;
  c.cache_slot = static_cast<uint8_t>(slot);
  if (c.cache_tag[slot] == address) {
    c.cache_pending = 0;
    return true;
  }
  if (c.cache_lock[slot]) {
    slot ^= 1;
    c.cache_slot = static_cast<uint8_t>(slot);
    if (c.cache_lock[slot]) {
      c.cache_pending = 0;
      return false;
    }
  }
  c.cache_tag[slot] = address;
  uint32_t a = address;
  for (int i = 0; i < 256; ++i) {
    // One access cost covers both bytes of a word, so a page from ROM at wait 3 takes 256 * 4 =
    // 1,024 cycles. Transfers in progress advance during the load.
    quadrix_step(s, wait_cost(s, a));
    const uint8_t lo = quadrix_bus_read(s, a);
    const uint8_t hi = quadrix_bus_read(s, (a + 1) & kMask24);
    s->cache[slot][i] = static_cast<uint16_t>(lo | hi << 8);
    a = (a + 2) & kMask24;
  }
  c.cache_pending = 0;
  return true;
}

void quadrix_execute(QuadrixState* state) {
  QuadrixState* s = state;
  if (s == nullptr) return;
  // Checked before each instruction, since jumps, calls and returns change the page without
  // loading it. When the page is in the current slot this is one comparison and costs no cycles.
  if (!quadrix_cache(s)) {
    halt(s);
    return;
  }
  // Fetched before advance_pc, which may switch slot and page. The instruction at position 255
  // therefore still executes, even if advancing halts the chip.
  const uint16_t op = s->cache[s->ctl.cache_slot & 1][s->regs.pc];
  advance_pc(s);
  quadrix_step(s, 1);
  ++s->instructions;
  run(s, op);
}

uint8_t quadrix_bus_read(QuadrixState* state, uint32_t address) {
  QuadrixState* s = state;
  if (s == nullptr) return 0;
  address &= kMask24;
  // The modulo mirrors an image smaller than the address range; size 0 is excluded first because
  // it would divide by zero.
  if (in_rom_region(address)) return s->rom_size != 0 ? s->rom[rom_offset(address) % s->rom_size] : 0;
  if (in_sram_region(address)) return s->sram_size != 0 ? s->sram[sram_offset(address) % s->sram_size] : 0;
  const uint16_t offset = static_cast<uint16_t>(address);
  // The chip reaches its own data RAM and registers through the same window as the main CPU.
  // Addresses outside all three areas read as 0, and writes there are dropped.
  if (window_low_bank(static_cast<uint8_t>(address >> 16)) && offset >= 0x6000 && offset < 0x8000) {
    if (io_quarter(offset)) return quadrix_io_read(s, offset);
    return s->data_ram[offset & 0xFFF];
  }
  return 0;
}

void quadrix_bus_write(QuadrixState* state, uint32_t address, uint8_t value) {
  QuadrixState* s = state;
  if (s == nullptr) return;
  address &= kMask24;
  if (in_rom_region(address)) return;
  if (in_sram_region(address)) {
    if (s->sram_size != 0) s->sram[sram_offset(address) % s->sram_size] = value;
    return;
  }
  const uint16_t offset = static_cast<uint16_t>(address);
  if (window_low_bank(static_cast<uint8_t>(address >> 16)) && offset >= 0x6000 && offset < 0x8000) {
    if (io_quarter(offset)) {
      quadrix_io_write(s, offset, value);
    } else {
      s->data_ram[offset & 0xFFF] = value;
    }
  }
}

// Not a plain read: numbers $2E and $2F start a delayed bus read and return 0, so call it once per
// operand. $50-$5F are fixed constants, and $60-$7F reach the sixteen general registers twice.
uint32_t quadrix_read_register(QuadrixState* state, uint8_t number) {
  QuadrixState* s = state;
  if (s == nullptr) return 0;
  const QuadrixRegisters& r = s->regs;
  static constexpr uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00,
                                               0x800000, 0x7FFFFF, 0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F,
                                               0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
  number &= 0x7F;
  if (number >= 0x60) return r.r[number & 15] & kMask24;
  if (number >= 0x50) return kConstants[number & 15];
  switch (number) {
    case 0x01: return static_cast<uint32_t>(r.product >> 24) & kMask24;
    case 0x02: return static_cast<uint32_t>(r.product) & kMask24;
    case 0x03: return r.mem_data & kMask24;
    case 0x08: return r.rom_data & kMask24;
    case 0x0C: return r.ram_data & kMask24;
    case 0x13: return r.mem_addr & kMask24;
    case 0x1C: return r.ram_base & kMask24;
    // Already points at the next instruction when a program reads it, because quadrix_execute
    // advances pc first.
    case 0x20: return r.pc;
    case 0x28: return r.page_latch;
    case 0x2E: start_transfer(s, true, s->ctl.rom_wait); return 0;
    case 0x2F: start_transfer(s, true, s->ctl.ram_wait); return 0;
    default: return 0;
  }
}

void quadrix_write_register(QuadrixState* state, uint8_t number, uint32_t value) {
  QuadrixState* s = state;
  if (s == nullptr) return;
  QuadrixRegisters& r = s->regs;
  value &= kMask24;
  number &= 0x7F;
  if (number >= 0x60) {
    r.r[number & 15] = value;
    return;
  }
  switch (number) {
    // The product is written in halves, and each write keeps the other 24 bits.
    case 0x01: r.product = (r.product & kMask24) | static_cast<uint64_t>(value) << 24; break;
    case 0x02: r.product = (r.product & (kMask48 ^ kMask24)) | value; break;
    case 0x03: r.mem_data = value; break;
    case 0x08: r.rom_data = value; break;
    case 0x0C: r.ram_data = value; break;
    case 0x13: r.mem_addr = value; break;
    case 0x1C: r.ram_base = value; break;
    // Acts as a jump within the current page, without the 2 extra cycles of insn_jmp.
    case 0x20: r.pc = static_cast<uint8_t>(value); break;
    case 0x28: r.page_latch = static_cast<uint16_t>(value & 0x7FFF); break;
    // Starts a delayed write; `value` itself is not used, as the byte comes from mem_data when the
    // transfer ends.
    case 0x2E: start_transfer(s, false, s->ctl.rom_wait); break;
    case 0x2F: start_transfer(s, false, s->ctl.ram_wait); break;
    default: break;
  }
}

// ---- arithmetic --------------------------------------------------------------------------

uint32_t quadrix_alg_add(QuadrixState* state, uint32_t x, uint32_t y) {
  x &= kMask24;
  y &= kMask24;
  const uint32_t z = x + y;
  const uint32_t result = z & kMask24;
  if (state != nullptr) {
    QuadrixRegisters& r = state->regs;
    r.flag_n = (z >> 23) & 1;
    r.flag_z = result == 0;
    r.flag_c = z > kMask24;
    r.flag_v = ((~(x ^ y) & (x ^ z)) >> 23) & 1;
  }
  return result;
}

uint32_t quadrix_alg_sub(QuadrixState* state, uint32_t x, uint32_t y) {
  x &= kMask24;
  y &= kMask24;
  const int64_t z = static_cast<int64_t>(x) - static_cast<int64_t>(y);
  const uint32_t zb = static_cast<uint32_t>(static_cast<uint64_t>(z));
  const uint32_t result = zb & kMask24;
  if (state != nullptr) {
    QuadrixRegisters& r = state->regs;
    r.flag_n = (zb >> 23) & 1;
    r.flag_z = result == 0;
    // Carry means "no borrow": 5 - 3 sets it, 3 - 5 gives $FFFFFE and clears it, and equal
    // operands set both carry and zero.
    r.flag_c = z >= 0;
    r.flag_v = ((~(x ^ y) & (x ^ zb)) >> 23) & 1;
  }
  return result;
}

uint32_t quadrix_alg_asr(QuadrixState* state, uint32_t x, uint32_t shift) {
  x &= kMask24;
  uint32_t v;
  // Handled apart because the general branch extends the sign to 32 bits: a shift by 24 leaves
  // just the sign, $FFFFFF or 0.
  if (shift == 24) {
    v = (x & 0x800000) ? kMask24 : 0;
  } else if (shift > 24) {
    v = x;
  } else {
    v = static_cast<uint32_t>(static_cast<int32_t>(sext24(x)) >> shift) & kMask24;
  }
  if (state != nullptr) set_nz(state, v);
  return v;
}

uint32_t quadrix_alg_ror(QuadrixState* state, uint32_t x, uint32_t shift) {
  x &= kMask24;
  // Bits leaving at the bottom return at bit 23: $000001 rotated by 1 is $800000. Counts of 0 and
  // 24 or more give x unchanged.
  const uint32_t v = (shift >= 1 && shift <= 23) ? ((x >> shift) | (x << (24 - shift))) & kMask24 : x;
  if (state != nullptr) set_nz(state, v);
  return v;
}

// ---- diagnostics -------------------------------------------------------------------------

uint32_t quadrix_run_ring_count(const QuadrixState* state) { return state != nullptr ? state->run_ring_count : 0; }
uint64_t quadrix_instructions_executed(const QuadrixState* state) { return state != nullptr ? state->instructions : 0; }
uint32_t quadrix_rdrom_hits(const QuadrixState* state) { return state != nullptr ? state->rdrom_reads : 0; }

uint32_t quadrix_rdrom_block_hits(const QuadrixState* state, unsigned quarter) {
  return state != nullptr && quarter < 4 ? state->rdrom_blocks[quarter] : 0;
}

uint32_t quadrix_rdrom_distinct(const QuadrixState* state) {
  if (state == nullptr) return 0;
  uint32_t n = 0;
  for (uint8_t b : state->rdrom_map) n += static_cast<uint32_t>(std::popcount(b));
  return n;
}

// Writes 0 to both outputs when no entry has been read, which looks the same as a range of just
// entry 0; quadrix_rdrom_hits tells the two apart. Either pointer may be null.
void quadrix_rdrom_index_range(const QuadrixState* state, uint32_t* lowest_out, uint32_t* highest_out) {
  const bool any = state != nullptr && state->rdrom_range_valid;
  if (lowest_out != nullptr) *lowest_out = any ? state->rdrom_lowest : 0;
  if (highest_out != nullptr) *highest_out = any ? state->rdrom_highest : 0;
}

// Copies the newest entries, oldest of them first, and returns how many. The number is limited by
// the launches so far, the caller's capacity and the ring size.
uint32_t quadrix_run_ring_copy(const QuadrixState* state, QuadrixRunEntry* out, uint32_t max) {
  if (state == nullptr || out == nullptr || max == 0) return 0;
  uint32_t n = state->run_ring_count;
  if (n > max) n = max;
  if (n > kQuadrixRunRingSize) n = kQuadrixRunRingSize;
  // With 10 launches recorded and n = 4, first is 6, so launches 6 to 9 are copied; the modulo
  // maps them to their places in the ring.
  const uint32_t first = state->run_ring_count - n;
  for (uint32_t i = 0; i < n; ++i) out[i] = state->run_ring[(first + i) % kQuadrixRunRingSize];
  return n;
}

void quadrix_reset_process_state_for_tests() { g_guard_message_shown = false; }
