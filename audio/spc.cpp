/*
 * Runs the SPC700 one instruction at a time: spc_runOpcode fetches an opcode, loads its base cycle
 * count and jumps through a 256-entry table to that opcode's handler. The handlers are instances
 * of one do_opcode body, which sends the regular columns of the opcode grid to alu_group and
 * shift_group and decodes the rest in switches. Memory traffic, opcode fetches included, goes
 * through apu_read and apu_write, so the order of accesses inside a handler is part of its
 * behaviour. Registers and one-bit flags live in Spc between calls. The Apu has to answer reads
 * before spc_reset runs, because reset loads the program counter from memory.
 */
#include "audio/spc.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "audio/apu.h"
#include "runtime/saveload.h"

// clang-format off
const uint8_t cyclesPerOpcode[256] = {
  2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,
  2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,
  2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,
  2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,
  2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,
  2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,
  2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,
  2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,
  2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,
  2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,
  2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,
  2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,
  2, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,
  2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,
  2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,
  2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,
};
// clang-format on

namespace {

inline uint8_t rd(Spc* s, uint16_t address) { return apu_read(s->apu, address); }
inline void wr(Spc* s, uint16_t address, uint8_t value) { apu_write(s->apu, address, value); }
// Advances pc, so the operand helpers have to be called in the order in which the instruction's
// bytes are stored.
inline uint8_t fetch(Spc* s) { return rd(s, s->pc++); }
inline uint16_t fetch16(Spc* s) {
  // The low byte gets its own statement because C++ doesn't fix which operand of | is evaluated
  // first. With both fetches in one expression the bytes could swap.
  const uint8_t lo = fetch(s);
  return static_cast<uint16_t>(lo | fetch(s) << 8);
}
// The page is 0x0000 or 0x0100 by flag P, and the mask keeps indexed operands inside it: with P
// set, offset 0xF0 plus X = 0x20 gives 0x0110.
inline uint16_t dp(const Spc* s, unsigned offset) { return static_cast<uint16_t>(s->p << 8 | (offset & 0xFF)); }
inline void setzn(Spc* s, uint8_t v) {
  // Flags are held as exactly 0 or 1, which adc relies on when it adds C and spc_getPsw when it
  // shifts them into place.
  s->z = v == 0;
  s->n = v >> 7;
}
inline void setzn16(Spc* s, uint16_t v) {
  s->z = v == 0;
  s->n = v >> 15;
}

// The stack is page 1 and sp is eight bits wide, so a push at sp 0x00 writes 0x0100 and the next
// one goes to 0x01FF.
inline void push(Spc* s, uint8_t v) { wr(s, static_cast<uint16_t>(0x100 | s->sp--), v); }
inline uint8_t pull(Spc* s) { return rd(s, static_cast<uint16_t>(0x100 | ++s->sp)); }
inline void push16(Spc* s, uint16_t v) {
  // High byte first, so that the pair lies low byte first in memory and pull16 gets the low byte
  // first.
  push(s, static_cast<uint8_t>(v >> 8));
  push(s, static_cast<uint8_t>(v));
}
inline uint16_t pull16(Spc* s) {
  const uint8_t lo = pull(s);
  return static_cast<uint16_t>(lo | pull(s) << 8);
}
// Unlike read_dp16, the second byte may come from the next page. Only 0xFFFF wraps, to 0x0000.
inline uint16_t read16(Spc* s, uint16_t address) {
  const uint8_t lo = rd(s, address);
  return static_cast<uint16_t>(lo | rd(s, static_cast<uint16_t>(address + 1)) << 8);
}
// A 16-bit direct-page operand: the high byte wraps within the page.
inline uint16_t read_dp16(Spc* s, uint8_t offset) {
  const uint8_t lo = rd(s, dp(s, offset));
  return static_cast<uint16_t>(lo | rd(s, dp(s, offset + 1u)) << 8);
}

// Operand addresses.
inline uint16_t a_dp(Spc* s) { return dp(s, fetch(s)); }
inline uint16_t a_dpx(Spc* s) { return dp(s, fetch(s) + s->x); }
inline uint16_t a_dpy(Spc* s) { return dp(s, fetch(s) + s->y); }
inline uint16_t a_abs(Spc* s) { return fetch16(s); }
inline uint16_t a_absx(Spc* s) { return static_cast<uint16_t>(fetch16(s) + s->x); }
inline uint16_t a_absy(Spc* s) { return static_cast<uint16_t>(fetch16(s) + s->y); }
// X is added before the pointer is read and wraps within the page. a_indy instead adds Y to the
// finished 16-bit pointer, so its result can lie anywhere.
inline uint16_t a_indx(Spc* s) { return read_dp16(s, static_cast<uint8_t>(fetch(s) + s->x)); }
inline uint16_t a_indy(Spc* s) { return static_cast<uint16_t>(read_dp16(s, fetch(s)) + s->y); }
inline uint16_t a_x(const Spc* s) { return dp(s, s->x); }

uint8_t adc(Spc* s, uint8_t a, uint8_t b) {
  const unsigned r = a + b + s->c;
  // V is set when both operands have the same sign and the result has the other one, as in 0x50 +
  // 0x50 = 0xA0.
  s->v = ((~(a ^ b) & (a ^ r)) & 0x80) != 0;
  // H is the carry out of bit 3 and needs the incoming C, so it has to be computed before C is
  // replaced.
  s->h = ((a & 0x0F) + (b & 0x0F) + s->c) > 0x0F;
  s->c = r > 0xFF;
  setzn(s, static_cast<uint8_t>(r));
  return static_cast<uint8_t>(r);
}
void cmp(Spc* s, uint8_t a, uint8_t b) {
  // C set means no borrow, so equal operands set both C and Z.
  s->c = a >= b;
  setzn(s, static_cast<uint8_t>(a - b));
}

// The six two-operand ALU operations of rows 0-B, columns 4-9.
enum AluOp { kOr, kAnd, kEor, kCmp, kAdc, kSbc };
uint8_t alu(Spc* s, int op, uint8_t a, uint8_t b) {
  switch (op) {
    case kOr: a |= b; break;
    case kAnd: a &= b; break;
    case kEor: a ^= b; break;
    // Returning a unchanged lets alu_group assign the result to the accumulator without a special
    // case for compares.
    case kCmp: cmp(s, a, b); return a;
    case kAdc: return adc(s, a, b);
    // Subtraction adds the complement, with C as "no borrow": 0x10 - 0x01 with C set is 0x10 +
    // 0xFE + 1 = 0x10F, which leaves 0x0F and C set.
    default: return adc(s, a, static_cast<uint8_t>(~b));
  }
  setzn(s, a);
  return a;
}

// The shift and step operations of columns B and C.
enum ShiftOp { kAsl, kRol, kLsr, kRor, kDec, kInc };
uint8_t shift(Spc* s, int op, uint8_t v) {
  uint8_t r;
  switch (op) {
    case kAsl: r = static_cast<uint8_t>(v << 1); s->c = v >> 7; break;
    // The result takes in the old carry before C receives the bit shifted out. In the other order
    // the rotation would feed that bit straight back.
    case kRol: r = static_cast<uint8_t>(v << 1 | s->c); s->c = v >> 7; break;
    case kLsr: r = v >> 1; s->c = v & 1; break;
    case kRor: r = static_cast<uint8_t>(v >> 1 | s->c << 7); s->c = v & 1; break;
    // Decrement and increment leave C alone, so a loop counter doesn't disturb a multi-byte carry.
    case kDec: r = static_cast<uint8_t>(v - 1); break;
    default: r = static_cast<uint8_t>(v + 1); break;
  }
  setzn(s, r);
  return r;
}

inline void branch(Spc* s, bool taken) {
  // The displacement is fetched even when the branch isn't taken, because pc has to move past it.
  // It counts from the next instruction: 0xFE in a two-byte branch at 0x0200 leads back to 0x0200.
  const int8_t rel = static_cast<int8_t>(fetch(s));
  if (taken) {
    s->pc = static_cast<uint16_t>(s->pc + rel);
    s->cycles += 2;
  }
}

// Absolute bit operand: address in the low 13 bits, bit number in the top 3.
inline uint16_t bit_operand(Spc* s, int* bit) {
  // For example 0x6123 names bit 3 of address 0x0123.
  const uint16_t w = fetch16(s);
  *bit = w >> 13;
  return w & 0x1FFF;
}

void store(Spc* s, uint16_t address, uint8_t value) {
  // The value is dropped, but the access still goes over the bus, where reading a register such as
  // a timer counter can have an effect.
  rd(s, address);  // the store reads its destination first
  wr(s, address, value);
}

inline __attribute__((always_inline)) void alu_group(Spc* s, uint8_t op) {
  const int kind = op >> 5;  // rows 0/1 OR, 2/3 AND, ... A/B SBC
  const bool odd_row = (op & 0x10) != 0;
  uint16_t address;
  switch (op & 0x0F) {
    case 4: address = odd_row ? a_dpx(s) : a_dp(s); break;
    case 5: address = odd_row ? a_absx(s) : a_abs(s); break;
    case 6: address = odd_row ? a_absy(s) : a_x(s); break;
    case 7: address = odd_row ? a_indy(s) : a_indx(s); break;
    case 8:
      if (odd_row) {  // dp,#imm
        // The immediate comes before the direct-page offset in the instruction, so it has to be
        // fetched first.
        const uint8_t imm = fetch(s);
        const uint16_t d = a_dp(s);
        const uint8_t r = alu(s, kind, rd(s, d), imm);
        // A compare only sets flags. Writing the value back would add a bus write that the
        // instruction doesn't make.
        if (kind != kCmp) wr(s, d, r);
      } else {
        s->a = alu(s, kind, s->a, fetch(s));
      }
      return;
    default: {  // 9: dp,dp or (X),(Y); the source is read first
      uint8_t src;
      uint16_t d;
      if (odd_row) {
        src = rd(s, dp(s, s->y));
        d = a_x(s);
      } else {
        // The source offset is stored first and its value is read before the destination offset is
        // fetched.
        src = rd(s, a_dp(s));
        d = a_dp(s);
      }
      const uint8_t r = alu(s, kind, rd(s, d), src);
      if (kind != kCmp) wr(s, d, r);
      return;
    }
  }
  s->a = alu(s, kind, s->a, rd(s, address));
}

inline __attribute__((always_inline)) void shift_group(Spc* s, uint8_t op) {
  const int kind = op >> 5;
  const bool odd_row = (op & 0x10) != 0;
  if ((op & 0x0F) == 0x0C && odd_row) {
    s->a = shift(s, kind, s->a);
    return;
  }
  uint16_t address;
  if ((op & 0x0F) == 0x0B) {
    address = odd_row ? a_dpx(s) : a_dp(s);
  } else {
    address = a_abs(s);
  }
  // The read sits inside the argument of the write, so memory sees exactly one read followed by
  // one write.
  wr(s, address, shift(s, kind, rd(s, address)));
}

inline __attribute__((always_inline)) void do_opcode(Spc* s, uint8_t op) {
  const uint8_t lo = op & 0x0F;
  const uint8_t hi = op >> 4;
  // Rows C to F don't follow the grid in these columns, so they are left to the switch on the
  // whole opcode.
  if (hi <= 0xB && lo >= 4 && lo <= 9) return alu_group(s, op);
  if (hi <= 0xB && (lo == 0x0B || lo == 0x0C)) {
    // Rows 0-7 shift and rotate, rows 8-B decrement and increment (column C,
    // even rows: memory; odd rows: the accumulator).
    return shift_group(s, op);
  }
  switch (lo) {
    case 0x1: {  // TCALL n
      // pc already points past the one-byte opcode and is the return address. The vectors run
      // downward, from 0xFFDE for TCALL 0 to 0xFFC0 for TCALL 15.
      push16(s, s->pc);
      s->pc = read16(s, static_cast<uint16_t>(0xFFDE - 2 * hi));
      return;
    }
    case 0x2: {  // SET1 / CLR1 dp.b
      const uint16_t d = a_dp(s);
      // Two rows share a bit, the odd one clearing it: 0xB2 has hi = 11 and clears bit 5.
      const uint8_t mask = static_cast<uint8_t>(1u << (hi >> 1));
      const uint8_t v = rd(s, d);
      wr(s, d, (hi & 1) ? static_cast<uint8_t>(v & ~mask) : static_cast<uint8_t>(v | mask));
      return;
    }
    case 0x3: {  // BBS / BBC dp.b,rel
      // The tested byte is read before branch fetches the displacement, which follows the offset
      // in the instruction.
      const uint8_t v = rd(s, a_dp(s));
      const bool set = (v >> (hi >> 1)) & 1;
      branch(s, (hi & 1) ? !set : set);
      return;
    }
    default: break;
  }
  switch (op) {
    // Branches.
    case 0x10: branch(s, !s->n); return;
    case 0x30: branch(s, s->n); return;
    case 0x50: branch(s, !s->v); return;
    case 0x70: branch(s, s->v); return;
    case 0x90: branch(s, !s->c); return;
    case 0xB0: branch(s, s->c); return;
    case 0xD0: branch(s, !s->z); return;
    case 0xF0: branch(s, s->z); return;
    case 0x2F: {
      // The always-taken branch doesn't use branch, which would add two cycles to a table entry
      // that already covers the jump.
      const int8_t rel = static_cast<int8_t>(fetch(s));
      s->pc = static_cast<uint16_t>(s->pc + rel);
      return;
    }
    case 0x2E: {  // CBNE dp,rel
      const uint8_t v = rd(s, a_dp(s));
      branch(s, s->a != v);
      return;
    }
    case 0xDE: {  // CBNE dp+X,rel
      const uint8_t v = rd(s, a_dpx(s));
      branch(s, s->a != v);
      return;
    }
    case 0x6E: {  // DBNZ dp,rel
      const uint16_t d = a_dp(s);
      // No flags change. A counter of 0 wraps to 255 and the branch is taken.
      const uint8_t v = static_cast<uint8_t>(rd(s, d) - 1);
      wr(s, d, v);
      branch(s, v != 0);
      return;
    }
    case 0xFE: --s->y; branch(s, s->y != 0); return;

    // Flags.
    case 0x00: return;
    case 0x20: s->p = 0; return;
    case 0x40: s->p = 1; return;
    case 0x60: s->c = 0; return;
    case 0x80: s->c = 1; return;
    case 0xA0: s->i = 1; return;
    case 0xC0: s->i = 0; return;
    // Clears H together with V.
    case 0xE0: s->v = 0; s->h = 0; return;
    case 0xED: s->c ^= 1; return;
    case 0xEF:
    // Both opcodes only set the flag. spc_runOpcode then executes nothing until it is cleared, as
    // spc_reset does.
    case 0xFF: s->stopped = 1; return;

    // Absolute bit operations.
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {
      int bit;
      const uint16_t address = bit_operand(s, &bit);
      // m is 0 or 1, so m ^ 1 below is the inverted operand, and C stays a single bit.
      const uint8_t m = (rd(s, address) >> bit) & 1;
      switch (op) {
        case 0x0A: s->c |= m; break;
        case 0x2A: s->c |= m ^ 1; break;
        case 0x4A: s->c &= m; break;
        case 0x6A: s->c &= m ^ 1; break;
        case 0x8A: s->c ^= m; break;
        default: s->c = m; break;
      }
      return;
    }
    case 0xCA: case 0xEA: {  // MOV1 m.b,C / NOT1 m.b
      int bit;
      const uint16_t address = bit_operand(s, &bit);
      uint8_t v = rd(s, address);
      const uint8_t mask = static_cast<uint8_t>(1u << bit);
      if (op == 0xEA) {
        v ^= mask;
      } else {
        v = s->c ? (v | mask) : static_cast<uint8_t>(v & ~mask);
      }
      wr(s, address, v);
      return;
    }
    case 0x0E: case 0x4E: {  // TSET1 / TCLR1 !abs
      const uint16_t address = a_abs(s);
      const uint8_t v = rd(s, address);
      // Z and N come from comparing A with the old memory value, not from the value written back.
      // C is left alone.
      setzn(s, static_cast<uint8_t>(s->a - v));
      wr(s, address, op == 0x0E ? static_cast<uint8_t>(v | s->a) : static_cast<uint8_t>(v & ~s->a));
      return;
    }

    // Stack and calls.
    case 0x0D: push(s, spc_getPsw(s)); return;
    case 0x2D: push(s, s->a); return;
    case 0x4D: push(s, s->x); return;
    case 0x6D: push(s, s->y); return;
    case 0x8E: spc_setPsw(s, pull(s)); return;
    case 0xAE: s->a = pull(s); return;
    case 0xCE: s->x = pull(s); return;
    case 0xEE: s->y = pull(s); return;
    case 0x0F:  // BRK
      push16(s, s->pc);
      push(s, spc_getPsw(s));
      s->i = 0;
      s->b = 1;
      s->pc = read16(s, 0xFFDE);
      return;
    case 0x3F: {
      // The operand is fetched before the push, so the saved pc is that of the next instruction
      // and not of the operand.
      const uint16_t target = fetch16(s);
      push16(s, s->pc);
      s->pc = target;
      return;
    }
    case 0x4F: {
      const uint8_t u = fetch(s);
      push16(s, s->pc);
      s->pc = static_cast<uint16_t>(0xFF00 | u);
      return;
    }
    case 0x6F: s->pc = pull16(s); return;
    // Pulls in the reverse order of BRK: flags first, then the return address.
    case 0x7F: spc_setPsw(s, pull(s)); s->pc = pull16(s); return;
    case 0x5F: s->pc = fetch16(s); return;
    case 0x1F: s->pc = read16(s, a_absx(s)); return;

    // Word operations on the direct page.
    case 0xBA: {
      const uint16_t w = read_dp16(s, fetch(s));
      s->a = static_cast<uint8_t>(w);
      s->y = static_cast<uint8_t>(w >> 8);
      setzn16(s, w);
      return;
    }
    case 0xDA: {  // MOVW dp,YA: reads the low byte once
      // The offset is kept because both bytes are addressed from it, wrapping in the page: with
      // offset 0xFF, Y goes to offset 0x00.
      const uint8_t off = fetch(s);
      rd(s, dp(s, off));
      wr(s, dp(s, off), s->a);
      wr(s, dp(s, off + 1u), s->y);
      return;
    }
    case 0x1A: case 0x3A: {  // DECW / INCW
      const uint8_t off = fetch(s);
      // Both bytes are read before either is written, since the step can carry from the low into
      // the high byte, as 0x00FF to 0x0100 does.
      const uint8_t lo_v = rd(s, dp(s, off));
      const uint8_t hi_v = rd(s, dp(s, off + 1u));
      const uint16_t w = static_cast<uint16_t>((lo_v | hi_v << 8) + (op == 0x3A ? 1 : -1));
      wr(s, dp(s, off), static_cast<uint8_t>(w));
      wr(s, dp(s, off + 1u), static_cast<uint8_t>(w >> 8));
      setzn16(s, w);
      return;
    }
    case 0x7A: case 0x9A: {  // ADDW / SUBW YA,dp
      const unsigned ya = static_cast<unsigned>(s->y << 8 | s->a);
      unsigned w = read_dp16(s, fetch(s));
      unsigned carry = 0;
      if (op == 0x9A) {
        // Subtracts by adding the complement plus one. The incoming C is ignored here, unlike in
        // the 8-bit form.
        w = ~w & 0xFFFF;
        carry = 1;
      }
      const unsigned r = ya + w + carry;
      s->c = r > 0xFFFF;
      // H is the carry out of bit 11, the half carry of the high byte.
      s->h = ((ya & 0x0FFF) + (w & 0x0FFF) + carry) > 0x0FFF;
      s->v = ((~(ya ^ w) & (ya ^ r)) & 0x8000) != 0;
      s->a = static_cast<uint8_t>(r);
      s->y = static_cast<uint8_t>(r >> 8);
      setzn16(s, static_cast<uint16_t>(r));
      return;
    }
    case 0x5A: {  // CMPW YA,dp
      const unsigned ya = static_cast<unsigned>(s->y << 8 | s->a);
      const unsigned w = read_dp16(s, fetch(s));
      s->c = ya >= w;
      setzn16(s, static_cast<uint16_t>(ya - w));
      return;
    }

    // Multiply, divide, decimal adjust, nibble swap.
    case 0xCF: {
      const uint16_t r = static_cast<uint16_t>(s->y * s->a);
      s->a = static_cast<uint8_t>(r);
      s->y = static_cast<uint8_t>(r >> 8);
      // Z and N describe Y alone: 0x10 times 0x0F is 0x00F0, which sets Z although the product
      // isn't zero.
      setzn(s, s->y);
      return;
    }
    case 0x9E: {
      const unsigned ya = static_cast<unsigned>(s->y << 8 | s->a);
      s->h = (s->y & 0x0F) >= (s->x & 0x0F);
      unsigned q;
      // A zero divisor needs its own path because integer division by zero is undefined in C++.
      // The quotient of 0xFFFF then sets V below.
      if (s->x == 0) {
        q = 0xFFFF;
        s->y = s->a;
        s->a = 0xFF;
      } else {
        // YA = 0x0105 divided by X = 0x10 leaves 0x10 in A and the remainder 5 in Y.
        q = ya / s->x;
        s->y = static_cast<uint8_t>(ya % s->x);
        s->a = static_cast<uint8_t>(q);
      }
      s->v = q > 0xFF;
      s->z = s->a == 0;
      s->n = (q >> 7) & 1;
      return;
    }
    case 0xDF:
      // The upper digit is tested on the value before the low-digit step. After 0x15 + 0x27 A
      // holds 0x3C, its low digit exceeds 9, and adding 6 gives 0x42.
      if (s->c || s->a > 0x99) {
        s->a = static_cast<uint8_t>(s->a + 0x60);
        s->c = 1;
      }
      if (s->h || (s->a & 0x0F) > 9) s->a = static_cast<uint8_t>(s->a + 6);
      setzn(s, s->a);
      return;
    case 0xBE:
      // After a subtraction a clear C or H means a borrow. 0x42 - 0x15 leaves 0x2D with H clear,
      // and taking off 6 gives 0x27.
      if (!s->c || s->a > 0x99) {
        s->a = static_cast<uint8_t>(s->a - 0x60);
        s->c = 0;
      }
      if (!s->h || (s->a & 0x0F) > 9) s->a = static_cast<uint8_t>(s->a - 6);
      setzn(s, s->a);
      return;
    case 0x9F: s->a = static_cast<uint8_t>(s->a >> 4 | s->a << 4); setzn(s, s->a); return;

    // Register moves and steps.
    case 0x5D: s->x = s->a; setzn(s, s->x); return;
    case 0x7D: s->a = s->x; setzn(s, s->a); return;
    case 0xDD: s->a = s->y; setzn(s, s->a); return;
    case 0xFD: s->y = s->a; setzn(s, s->y); return;
    case 0x9D: s->x = s->sp; setzn(s, s->x); return;
    // The one register move in this group that leaves the flags alone.
    case 0xBD: s->sp = s->x; return;
    case 0x1D: setzn(s, --s->x); return;
    case 0x3D: setzn(s, ++s->x); return;
    case 0xDC: setzn(s, --s->y); return;
    case 0xFC: setzn(s, ++s->y); return;

    // Compares of X and Y.
    case 0x1E: cmp(s, s->x, rd(s, a_abs(s))); return;
    case 0x3E: cmp(s, s->x, rd(s, a_dp(s))); return;
    case 0x5E: cmp(s, s->y, rd(s, a_abs(s))); return;
    case 0x7E: cmp(s, s->y, rd(s, a_dp(s))); return;
    case 0xC8: cmp(s, s->x, fetch(s)); return;
    case 0xAD: cmp(s, s->y, fetch(s)); return;

    // Loads.
    case 0x8D: s->y = fetch(s); setzn(s, s->y); return;
    case 0xCD: s->x = fetch(s); setzn(s, s->x); return;
    case 0xE8: s->a = fetch(s); setzn(s, s->a); return;
    case 0xE4: s->a = rd(s, a_dp(s)); setzn(s, s->a); return;
    case 0xE5: s->a = rd(s, a_abs(s)); setzn(s, s->a); return;
    case 0xE6: s->a = rd(s, a_x(s)); setzn(s, s->a); return;
    case 0xE7: s->a = rd(s, a_indx(s)); setzn(s, s->a); return;
    case 0xF4: s->a = rd(s, a_dpx(s)); setzn(s, s->a); return;
    case 0xF5: s->a = rd(s, a_absx(s)); setzn(s, s->a); return;
    case 0xF6: s->a = rd(s, a_absy(s)); setzn(s, s->a); return;
    case 0xF7: s->a = rd(s, a_indy(s)); setzn(s, s->a); return;
    // The address uses X before the step, and the flags follow the loaded value rather than X.
    case 0xBF: s->a = rd(s, a_x(s)); ++s->x; setzn(s, s->a); return;
    case 0xE9: s->x = rd(s, a_abs(s)); setzn(s, s->x); return;
    case 0xF8: s->x = rd(s, a_dp(s)); setzn(s, s->x); return;
    case 0xF9: s->x = rd(s, a_dpy(s)); setzn(s, s->x); return;
    case 0xEB: s->y = rd(s, a_dp(s)); setzn(s, s->y); return;
    case 0xEC: s->y = rd(s, a_abs(s)); setzn(s, s->y); return;
    case 0xFB: s->y = rd(s, a_dpx(s)); setzn(s, s->y); return;

    // Stores: each reads its destination once before writing it.
    case 0xC4: store(s, a_dp(s), s->a); return;
    case 0xC5: store(s, a_abs(s), s->a); return;
    case 0xC6: store(s, a_x(s), s->a); return;
    case 0xC7: store(s, a_indx(s), s->a); return;
    case 0xD4: store(s, a_dpx(s), s->a); return;
    case 0xD5: store(s, a_absx(s), s->a); return;
    case 0xD6: store(s, a_absy(s), s->a); return;
    case 0xD7: store(s, a_indy(s), s->a); return;
    case 0xD8: store(s, a_dp(s), s->x); return;
    case 0xC9: store(s, a_abs(s), s->x); return;
    case 0xD9: store(s, a_dpy(s), s->x); return;
    case 0xCB: store(s, a_dp(s), s->y); return;
    case 0xCC: store(s, a_abs(s), s->y); return;
    case 0xDB: store(s, a_dpx(s), s->y); return;
    case 0x8F: {  // MOV dp,#imm
      // As with the other immediate forms, the value precedes the destination offset in the
      // instruction.
      const uint8_t imm = fetch(s);
      store(s, a_dp(s), imm);
      return;
    }
    case 0xAF: wr(s, a_x(s), s->a); ++s->x; return;  // MOV (X)+,A: no read
    case 0xFA: {  // MOV dp,dp: reads the source only
      const uint8_t v = rd(s, a_dp(s));
      wr(s, a_dp(s), v);
      return;
    }
    default: return;
  }
}

// One function per opcode: do_opcode with the opcode known, so that each
// keeps only its own instruction.
template <uint8_t kOp>
void run_opcode(Spc* s) {
  do_opcode(s, kOp);
}

using OpcodeFn = void (*)(Spc*);
template <size_t... kOps>
constexpr std::array<OpcodeFn, sizeof...(kOps)> opcode_table(std::index_sequence<kOps...>) {
  // The sequence runs upward from 0, so entry n is the handler for opcode n, which lets
  // spc_runOpcode index the table directly.
  return {&run_opcode<static_cast<uint8_t>(kOps)>...};
}
constexpr std::array<OpcodeFn, 256> kOpcodes = opcode_table(std::make_index_sequence<256>());

}  // namespace

uint8_t spc_getPsw(const Spc* s) {
  return static_cast<uint8_t>(s->c | s->z << 1 | s->i << 2 | s->h << 3 | s->b << 4 | s->p << 5 | s->v << 6 |
                              s->n << 7);
}

void spc_setPsw(Spc* s, uint8_t psw) {
  // Each bit is isolated to keep the flags at 0 or 1. Note that loading P this way also moves the
  // direct page for the instructions that follow.
  s->c = psw & 1;
  s->z = (psw >> 1) & 1;
  s->i = (psw >> 2) & 1;
  s->h = (psw >> 3) & 1;
  s->b = (psw >> 4) & 1;
  s->p = (psw >> 5) & 1;
  s->v = (psw >> 6) & 1;
  s->n = psw >> 7;
}

Spc* spc_init(Apu* apu) {
  // The zeroed state is not ready to run: pc is loaded by spc_reset. The Apu is only referenced,
  // and spc_free doesn't release it. A failed allocation returns null.
  Spc* s = static_cast<Spc*>(calloc(1, sizeof(Spc)));
  if (s != nullptr) s->apu = apu;
  return s;
}

void spc_free(Spc* spc) { free(spc); }

void spc_reset(Spc* s) {
  s->a = s->x = s->y = s->sp = 0;
  s->c = s->z = s->v = s->n = s->i = s->h = s->p = s->b = 0;
  s->stopped = 0;
  s->cycles = 0;
  // The start address is read through apu_read, so whatever is mapped at 0xFFFE at this moment
  // decides where execution begins.
  s->pc = read16(s, 0xFFFE);
}

void spc_saveload(Spc* s, SaveLoadStream* stream) {
  // The same array serves saving and loading, so its order is the save format and has to match the
  // unpacking below. cycles is left out because spc_runOpcode sets it anew each time.
  uint8_t block[kSpcSaveBlockSize] = {s->a,           s->x, s->y, s->sp, static_cast<uint8_t>(s->pc),
                                      static_cast<uint8_t>(s->pc >> 8), s->c, s->z, s->v, s->n, s->i, s->h,
                                      s->p,           s->b, s->stopped};
  saveload_transfer(stream, block, sizeof(block));
  // A failed load returns here too, before any register is touched, so the processor keeps its
  // previous state.
  if (saveload_saving(stream) || stream->error) return;
  s->a = block[0];
  s->x = block[1];
  s->y = block[2];
  s->sp = block[3];
  s->pc = static_cast<uint16_t>(block[4] | block[5] << 8);
  uint8_t* flags[] = {&s->c, &s->z, &s->v, &s->n, &s->i, &s->h, &s->p, &s->b, &s->stopped};
  // The mask restores the 0-or-1 rule for whatever the stream held. A larger value would spill
  // into other bits in spc_getPsw.
  for (int k = 0; k < 9; ++k) *flags[k] = block[6 + k] & 1;
}

int spc_runOpcode(Spc* s) {
  s->cycles = 0;
  // A stopped processor still reports one cycle, so a caller that counts cycles keeps advancing.
  if (s->stopped) return 1;
  const uint8_t op = fetch(s);
  // Set before the handler runs because branch adds to it: opcode 0xD0 costs 2 cycles, or 4 when
  // taken.
  s->cycles = cyclesPerOpcode[op];
  kOpcodes[op](s);
  return s->cycles;
}
