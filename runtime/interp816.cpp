// The 65816 interpreter: one switch over the opcode per step, every memory
// access through the owner's callbacks, the arithmetic from alu816.h.
#include "runtime/interp816.h"

#include <cstdlib>
#include <cstring>

#include "runtime/alu816.h"
#include "runtime/p_flags.h"

// Runs a 65816 one instruction at a time on an Interp816State that the owner supplies with bus
// callbacks. interp816_setup must come first and interp816_reset next, because reset reads the
// start address through those callbacks. Each interp816_runOpcode call then settles stop,
// interrupts and waiting, or fetches one opcode, sets its base cycles and hands it to execute.
// There the am_ helpers turn operand bytes into an address pair, the load, store and rmw helpers
// move data by the current width, and the op_ and f_ helpers set registers and flags. Helpers add
// extra cycles to cycles_used as they run.
uint64_t g_interp816_insns_total = 0;
// Sums the cycles of executed opcodes only: interrupt entry and the one-cycle returns while
// waiting or stopped leave it unchanged.
uint64_t g_interp816_cycles_total = 0;
// The 24-bit address of the opcode last fetched. It is set before the opcode executes, so a data
// callback that reads it sees the instruction making the access.
uint32_t g_interp816_cur_pc = 0;

namespace {

using State = Interp816State;

// Base cycles per opcode: 8-bit registers, direct page aligned, no page
// crossed. Everything that varies is added while the opcode executes.
constexpr uint8_t kCyclesPerOpcode[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};

// When opcode 0xF4 pushes this operand and pea_quirk_enabled is set, Y is cleared as well.
constexpr uint16_t kPeaQuirkOperand = 0xC2AE;

// Where the low and the high byte of a word operand lie. Direct-page and
// stack-relative addresses wrap within bank 0; all others carry into the bank.
struct Ea {
  // Both addresses are kept because hi is not always lo + 1: it depends on where the addressing
  // mode wraps.
  uint32_t lo, hi;
};
// Takes sums above 0xFFFF and wraps them: 0xFFFF gives lo 0xFFFF and hi 0x0000, and 0x10010 gives
// lo 0x0010.
inline Ea ea_bank0(uint32_t a16) { return {a16 & 0xFFFF, (a16 + 1) & 0xFFFF}; }
// Wraps only at 24 bits, so 0x7EFFFF gives hi 0x7F0000, the first byte of the next bank.
inline Ea ea_long(uint32_t a24) { return {a24 & 0xFFFFFF, (a24 + 1) & 0xFFFFFF}; }

// ---- bus ---------------------------------------------------------------------

inline uint8_t rd8(State* s, uint32_t a) { return s->read8(s->user, a); }
inline void wr8(State* s, uint32_t a, uint8_t v) { s->write8(s->user, a, v); }

// Offers the whole word to the optional read16 callback first. When there is none, or it returns
// false, the word is read as two bytes. The low byte is read in a statement of its own because C++
// does not fix the order of two calls within one | expression.
inline uint16_t rd16(State* s, Ea e) {
  uint16_t w;
  if (s->read16 != nullptr && s->read16(s->user, e.lo, e.hi, &w)) return w;
  const uint8_t lo = rd8(s, e.lo);
  return static_cast<uint16_t>(lo | rd8(s, e.hi) << 8);
}
// Stores: low byte first.
inline void wr16(State* s, Ea e, uint16_t v) {
  // A true return means the callback has stored both bytes. On false both are written here, so a
  // callback that declines must not have written either of them.
  if (s->write16 != nullptr && s->write16(s->user, e.lo, e.hi, v, false)) return;
  wr8(s, e.lo, static_cast<uint8_t>(v));
  wr8(s, e.hi, static_cast<uint8_t>(v >> 8));
}
// Read-modify-write results: high byte first.
inline void wr16_rmw(State* s, Ea e, uint16_t v) {
  // The final true, against false in wr16, tells the callback that this store belongs to a
  // read-modify-write and has the opposite byte order.
  if (s->write16 != nullptr && s->write16(s->user, e.lo, e.hi, v, true)) return;
  wr8(s, e.hi, static_cast<uint8_t>(v >> 8));
  wr8(s, e.lo, static_cast<uint8_t>(v));
}

inline uint32_t pc24(const State* s) { return static_cast<uint32_t>(s->pb) << 16 | s->pc; }

// Operand bytes: fetching never leaves the program bank.
inline uint8_t fetch8(State* s) {
  const uint8_t v = rd8(s, pc24(s));
  // The cast wraps pc from 0xFFFF to 0x0000 and leaves pb alone, which keeps the fetch in its
  // bank.
  s->pc = static_cast<uint16_t>(s->pc + 1);
  return v;
}
inline uint16_t fetch16(State* s) {
  const uint8_t lo = fetch8(s);
  return static_cast<uint16_t>(lo | fetch8(s) << 8);
}
inline uint32_t fetch24(State* s) {
  const uint16_t lo = fetch16(s);
  return lo | static_cast<uint32_t>(fetch8(s)) << 16;
}
// 16-bit immediate data, read as a data pair.
inline uint16_t fetch_imm16(State* s) {
  const uint32_t bank = static_cast<uint32_t>(s->pb) << 16;
  // The high address is wrapped within the bank by hand, since ea_long would carry: with pb 0x80
  // and pc 0xFFFF the bytes come from 0x80FFFF and 0x800000.
  const Ea e{bank | s->pc, bank | static_cast<uint16_t>(s->pc + 1)};
  s->pc = static_cast<uint16_t>(s->pc + 2);
  return rd16(s, e);
}

// ---- stack (bank 0; page 1 in emulation mode) -------------------------------

inline void push8(State* s, uint8_t v) {
  // s points at the next free byte, so the write comes before the decrement. In emulation mode
  // only the low byte of s counts down: after a push at 0x0100 it becomes 0x01FF, where native
  // mode would go on to 0x00FF.
  wr8(s, s->s, v);
  s->s = s->flag_e ? static_cast<uint16_t>(0x0100 | ((s->s - 1) & 0xFF)) : static_cast<uint16_t>(s->s - 1);
}
// Pushing the high byte first leaves the word little-endian in memory, and pull16 relies on this
// order. Both go byte by byte, so stack words do not reach read16 or write16.
inline void push16(State* s, uint16_t v) {
  push8(s, static_cast<uint8_t>(v >> 8));
  push8(s, static_cast<uint8_t>(v));
}
inline uint8_t pull8(State* s) {
  // The mirror of push8: s moves up first, then the byte there is read. In emulation mode 0x01FF
  // wraps to 0x0100.
  s->s = s->flag_e ? static_cast<uint16_t>(0x0100 | ((s->s + 1) & 0xFF)) : static_cast<uint16_t>(s->s + 1);
  return rd8(s, s->s);
}
inline uint16_t pull16(State* s) {
  const uint8_t lo = pull8(s);
  return static_cast<uint16_t>(lo | pull8(s) << 8);
}

// ---- addressing modes ----------------------------------------------------------

inline void dp_extra(State* s) {
  // A direct page that does not start on a 256-byte boundary costs one cycle: d = 0x1200 adds
  // none, d = 0x1201 adds one. Every direct-page mode calls this once per instruction.
  if (s->d & 0xFF) ++s->cycles_used;
}
inline uint16_t ptr16_at(State* s, uint32_t a16) { return rd16(s, ea_bank0(a16)); }
// All three pointer bytes stay in bank 0: a pointer at 0xFFFE takes its low word from 0xFFFE and
// 0xFFFF and its bank byte from 0x0000.
inline uint32_t ptr24_at(State* s, uint32_t a16) {
  const uint16_t lo = ptr16_at(s, a16);
  return lo | static_cast<uint32_t>(rd8(s, (a16 + 2) & 0xFFFF)) << 16;
}
inline uint32_t data_bank(const State* s) { return static_cast<uint32_t>(s->db) << 16; }

// Indexed data address; stores and read-modify-writes pay one cycle with
// 16-bit index registers or when the index crosses a page.
inline Ea indexed(State* s, uint32_t base, uint16_t index, bool write) {
  // The sum is made on the full 24-bit address, so an index can carry into the next bank: 0x7EFFF0
  // + 0x20 gives 0x7F0010.
  const uint32_t a = base + index;
  if (write && (!s->flag_x || ((base ^ a) & 0xFF00) != 0)) ++s->cycles_used;
  return ea_long(a);
}

inline Ea am_dp(State* s) {
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_bank0(s->d + o);
}
// The sum of d, offset and x is left unmasked for ea_bank0 to wrap: 0xFF00 + 0xF0 + 0x20 is
// 0x10010 and addresses 0x0010.
inline Ea am_dpx(State* s) {
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_bank0(s->d + o + s->x);
}
inline Ea am_dpy(State* s) {
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_bank0(s->d + o + s->y);
}
inline Ea am_sr(State* s) { return ea_bank0(s->s + fetch8(s)); }
// The pointer lies in bank 0, but the data it points to lies in the data bank db. The [dp] forms
// differ in that the pointer brings its own bank byte.
inline Ea am_ind(State* s) {  // (dp)
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_long(data_bank(s) | ptr16_at(s, s->d + o));
}
inline Ea am_indx(State* s) {  // (dp,X)
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_long(data_bank(s) | ptr16_at(s, s->d + o + s->x));
}
inline Ea am_indy(State* s, bool write) {  // (dp),Y
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return indexed(s, data_bank(s) | ptr16_at(s, s->d + o), s->y, write);
}
inline Ea am_indl(State* s) {  // [dp]
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_long(ptr24_at(s, s->d + o));
}
inline Ea am_indly(State* s) {  // [dp],Y
  const uint8_t o = fetch8(s);
  dp_extra(s);
  return ea_long(ptr24_at(s, s->d + o) + s->y);
}
// Two steps with different wrapping: the pointer is read from the stack area in bank 0, then Y is
// added to the 24-bit address and may carry past the data bank.
inline Ea am_sry(State* s) {  // (sr,S),Y
  const uint8_t o = fetch8(s);
  return ea_long((data_bank(s) | ptr16_at(s, s->s + o)) + s->y);
}
inline Ea am_abs(State* s) { return ea_long(data_bank(s) | fetch16(s)); }
inline Ea am_absx(State* s, bool write) { return indexed(s, data_bank(s) | fetch16(s), s->x, write); }
inline Ea am_absy(State* s, bool write) { return indexed(s, data_bank(s) | fetch16(s), s->y, write); }
inline Ea am_long(State* s) { return ea_long(fetch24(s)); }
inline Ea am_longx(State* s) { return ea_long(fetch24(s) + s->x); }

// ---- registers and data by width -------------------------------------------------

inline void set_nz(State* s, alu816::Logic r) {
  s->flag_n = r.n;
  s->flag_z = r.z;
}
// The accumulator by M: an 8-bit result replaces only the low byte.
inline void put_a(State* s, uint16_t v) {
  // Keeping the high byte matters because XBA and the 16-bit transfers can still reach it: with a
  // = 0x12FF and flag_m set, storing 0x34 gives 0x1234.
  s->a = s->flag_m ? static_cast<uint16_t>((s->a & 0xFF00) | (v & 0xFF)) : v;
}
inline void set_a(State* s, uint16_t v) {
  put_a(s, v);
  // The flags come from v at the width of M, not from the merged register, so the kept high byte
  // of an 8-bit accumulator does not reach them.
  set_nz(s, alu816::nz(v, !s->flag_m));
}
// Index registers by X: 8-bit values clear the high byte.
inline uint16_t x_width(const State* s, uint16_t v) { return s->flag_x ? static_cast<uint16_t>(v & 0xFF) : v; }
inline void set_x(State* s, uint16_t v) {
  // The value is cut to width before the flags are taken. A 16-bit source such as A = 0x1200 moved
  // into an 8-bit X therefore stores 0 and sets flag_z.
  s->x = x_width(s, v);
  set_nz(s, alu816::nz(s->x, !s->flag_x));
}
inline void set_y(State* s, uint16_t v) {
  s->y = x_width(s, v);
  set_nz(s, alu816::nz(s->y, !s->flag_x));
}

// Data by width: a byte, or a word and one more cycle. The accumulator group
// goes by M, the index group by X.
inline uint16_t load_w(State* s, Ea e, bool narrow) {
  // A narrow load touches only e.lo. Reading e.hi too would be a second bus access, which the
  // owner's callback could notice.
  if (narrow) return rd8(s, e.lo);
  ++s->cycles_used;
  return rd16(s, e);
}
inline uint16_t imm_w(State* s, bool narrow) {
  // The width also decides the instruction's length: a narrow immediate moves pc by one byte, a
  // wide one by two. Code run with the wrong flag_m or flag_x would lose its place in the
  // instruction stream.
  if (narrow) return fetch8(s);
  ++s->cycles_used;
  return fetch_imm16(s);
}
inline void store_w(State* s, Ea e, uint16_t v, bool narrow) {
  if (narrow) {
    wr8(s, e.lo, static_cast<uint8_t>(v));
  } else {
    ++s->cycles_used;
    wr16(s, e, v);
  }
}
inline uint16_t load_m(State* s, Ea e) { return load_w(s, e, s->flag_m); }
inline uint16_t imm_m(State* s) { return imm_w(s, s->flag_m); }
inline void store_m(State* s, Ea e, uint16_t v) { store_w(s, e, v, s->flag_m); }
inline uint16_t load_x(State* s, Ea e) { return load_w(s, e, s->flag_x); }
inline uint16_t imm_x(State* s) { return imm_w(s, s->flag_x); }
inline void store_x(State* s, Ea e, uint16_t v) { store_w(s, e, v, s->flag_x); }

// Read-modify-write on memory: a 16-bit one costs two more cycles.
template <class F>
inline void rmw(State* s, Ea e, F f) {
  if (s->flag_m) {
    const uint8_t v = rd8(s, e.lo);
    // f runs before the write callback is entered, so the flags already hold the new result when
    // the store happens.
    wr8(s, e.lo, static_cast<uint8_t>(f(s, v)));
  } else {
    s->cycles_used = static_cast<uint8_t>(s->cycles_used + 2);
    const uint16_t v = rd16(s, e);
    wr16_rmw(s, e, f(s, v));
  }
}
template <class F>
inline void rmw_a(State* s, F f) {
  // f gets the whole 16-bit accumulator and looks at flag_m itself; put_a then drops the upper
  // half of the result in 8-bit mode. No cycles are added for a wide accumulator here, unlike in
  // rmw.
  put_a(s, f(s, s->a));
}

// ---- operations --------------------------------------------------------------------

inline void op_logic(State* s, alu816::Logic r) {
  put_a(s, r.value);
  set_nz(s, r);
}
inline void op_ora(State* s, uint16_t v) { op_logic(s, alu816::ora(s->a, v, !s->flag_m)); }
inline void op_and(State* s, uint16_t v) { op_logic(s, alu816::and_(s->a, v, !s->flag_m)); }
inline void op_eor(State* s, uint16_t v) { op_logic(s, alu816::eor(s->a, v, !s->flag_m)); }
inline void op_arith(State* s, alu816::Arith r) {
  put_a(s, r.value);
  s->flag_n = r.n;
  s->flag_v = r.v;
  s->flag_z = r.z;
  s->flag_c = r.c;
}
inline void op_adc(State* s, uint16_t v) {
  // flag_c goes in as the incoming carry and op_arith then overwrites it with the outgoing one,
  // which is how multi-byte additions chain. flag_d selects decimal arithmetic.
  op_arith(s, alu816::adc(s->a, v, s->flag_c, s->flag_d, !s->flag_m));
}
inline void op_sbc(State* s, uint16_t v) {
  op_arith(s, alu816::sbc(s->a, v, s->flag_c, s->flag_d, !s->flag_m));
}
inline void compare(State* s, uint16_t reg, uint16_t v, bool wide) {
  const alu816::Compare r = alu816::cmp(reg, v, wide);
  s->flag_n = r.n;
  s->flag_z = r.z;
  s->flag_c = r.c;
}
inline void op_cmp(State* s, uint16_t v) { compare(s, s->a, v, !s->flag_m); }
inline void op_cpx(State* s, uint16_t v) { compare(s, s->x, v, !s->flag_x); }
inline void op_cpy(State* s, uint16_t v) { compare(s, s->y, v, !s->flag_x); }
inline void op_lda(State* s, uint16_t v) { set_a(s, v); }
inline void op_bit(State* s, uint16_t v) {
  const alu816::Bit r = alu816::bit(s->a, v, !s->flag_m);
  s->flag_n = r.n;
  s->flag_v = r.v;
  s->flag_z = r.z;
}
// The immediate form changes flag_z alone; flag_n and flag_v keep their values, unlike in op_bit.
inline void op_bit_imm(State* s, uint16_t v) { s->flag_z = alu816::bit(s->a, v, !s->flag_m).z; }

inline uint16_t shift_result(State* s, alu816::Shift r) {
  s->flag_n = r.n;
  s->flag_z = r.z;
  s->flag_c = r.c;
  return r.value;
}
inline uint16_t f_asl(State* s, uint16_t v) { return shift_result(s, alu816::asl(v, !s->flag_m)); }
inline uint16_t f_lsr(State* s, uint16_t v) { return shift_result(s, alu816::lsr(v, !s->flag_m)); }
inline uint16_t f_rol(State* s, uint16_t v) { return shift_result(s, alu816::rol(v, s->flag_c, !s->flag_m)); }
inline uint16_t f_ror(State* s, uint16_t v) { return shift_result(s, alu816::ror(v, s->flag_c, !s->flag_m)); }
inline uint16_t f_inc(State* s, uint16_t v) {
  const alu816::Logic r = alu816::inc(v, !s->flag_m);
  set_nz(s, r);
  return r.value;
}
inline uint16_t f_dec(State* s, uint16_t v) {
  const alu816::Logic r = alu816::dec(v, !s->flag_m);
  set_nz(s, r);
  return r.value;
}
// flag_z comes from testing A against the old memory value, and the returned value is what rmw
// writes back. flag_n, flag_v and flag_c stay as they were.
inline uint16_t f_tsb(State* s, uint16_t v) {
  const alu816::TestBits r = alu816::tsb(s->a, v, !s->flag_m);
  s->flag_z = r.z;
  return r.value;
}
inline uint16_t f_trb(State* s, uint16_t v) {
  const alu816::TestBits r = alu816::trb(s->a, v, !s->flag_m);
  s->flag_z = r.z;
  return r.value;
}
// Stores the result without an x_width mask, so it relies on alu816 returning a value that already
// fits the index width.
inline void step_index(State* s, uint16_t* reg, alu816::Logic r) {
  *reg = r.value;
  set_nz(s, r);
}

inline void branch(State* s, bool taken) {
  // The offset is fetched even when the branch is not taken, or pc would stop on the operand byte.
  // It counts from the next instruction: a branch at 0x8000 with offset 0xFE (-2) goes from 0x8002
  // back to 0x8000.
  const int8_t off = static_cast<int8_t>(fetch8(s));
  if (taken) {
    s->pc = static_cast<uint16_t>(s->pc + off);
    ++s->cycles_used;
  }
}

inline void pha_like(State* s, uint16_t v, bool narrow) {
  if (narrow) {
    push8(s, static_cast<uint8_t>(v));
  } else {
    ++s->cycles_used;
    push16(s, v);
  }
}
inline uint16_t pla_like(State* s, bool narrow) {
  if (narrow) return pull8(s);
  ++s->cycles_used;
  return pull16(s);
}

// One step of MVN (+1) or MVP (-1).
inline void block_move(State* s, int dir) {
  // The destination bank comes first in the instruction bytes, the source bank second.
  const uint8_t dst = fetch8(s);
  const uint8_t src = fetch8(s);
  s->db = dst;
  const uint8_t v = rd8(s, static_cast<uint32_t>(src) << 16 | s->x);
  wr8(s, static_cast<uint32_t>(dst) << 16 | s->y, v);
  // A holds the byte count minus one and is tested before it is decremented: a = 2 moves three
  // bytes and ends at 0xFFFF. All 16 bits count, whatever flag_m says.
  const bool more = s->a != 0;
  s->a = static_cast<uint16_t>(s->a - 1);
  s->x = x_width(s, static_cast<uint16_t>(s->x + dir));
  s->y = x_width(s, static_cast<uint16_t>(s->y + dir));
  // Stepping back over the opcode and its two operands makes the next interp816_runOpcode run the
  // same instruction again. One call therefore moves one byte, and an interrupt can be taken
  // between bytes with a, x, y and pc all consistent.
  if (more) s->pc = static_cast<uint16_t>(s->pc - 3);
}

// Callers push the return address and flags first, because this overwrites flag_i, flag_d, pb and
// pc. The vector is read from bank 0.
inline void enter_vector(State* s, uint16_t vector) {
  s->flag_i = 1;
  s->flag_d = 0;
  s->pb = 0;
  s->pc = rd16(s, ea_long(vector));
}

// The accumulator group (ORA AND EOR ADC STA LDA CMP SBC) shares one layout of
// addressing modes per opcode column.
#define READ_GROUP(base, OP)                                             \
  case (base) + 0x01: OP(s, load_m(s, am_indx(s))); break;             \
  case (base) + 0x03: OP(s, load_m(s, am_sr(s))); break;               \
  case (base) + 0x05: OP(s, load_m(s, am_dp(s))); break;               \
  case (base) + 0x07: OP(s, load_m(s, am_indl(s))); break;             \
  case (base) + 0x09: OP(s, imm_m(s)); break;                          \
  case (base) + 0x0D: OP(s, load_m(s, am_abs(s))); break;              \
  case (base) + 0x0F: OP(s, load_m(s, am_long(s))); break;             \
  case (base) + 0x11: OP(s, load_m(s, am_indy(s, false))); break;      \
  case (base) + 0x12: OP(s, load_m(s, am_ind(s))); break;              \
  case (base) + 0x13: OP(s, load_m(s, am_sry(s))); break;              \
  case (base) + 0x15: OP(s, load_m(s, am_dpx(s))); break;              \
  case (base) + 0x17: OP(s, load_m(s, am_indly(s))); break;            \
  case (base) + 0x19: OP(s, load_m(s, am_absy(s, false))); break;      \
  case (base) + 0x1D: OP(s, load_m(s, am_absx(s, false))); break;      \
  case (base) + 0x1F: OP(s, load_m(s, am_longx(s))); break;

// The shift and increment group on memory and the accumulator.
#define RMW_GROUP(dp_op, abs_op, dpx_op, absx_op, F)           \
  case dp_op: rmw(s, am_dp(s), F); break;                      \
  case abs_op: rmw(s, am_abs(s), F); break;                    \
  case dpx_op: rmw(s, am_dpx(s), F); break;                    \
  case absx_op: rmw(s, am_absx(s, true), F); break;

// Expects pc just past the opcode and cycles_used already set to the base count, since the cases
// fetch their operands from pc and only add cycles.
void execute(State* s, uint8_t op) {
  switch (op) {
    // Each line expands to fifteen cases at base plus column: base 0x60 with column 0x1D is opcode
    // 0x7D, an add from absolute,X. Base 0x80 is left out because the stores need an address, not
    // a loaded value, and are listed below.
    READ_GROUP(0x00, op_ora)
    READ_GROUP(0x20, op_and)
    READ_GROUP(0x40, op_eor)
    READ_GROUP(0x60, op_adc)
    READ_GROUP(0xA0, op_lda)
    READ_GROUP(0xC0, op_cmp)
    READ_GROUP(0xE0, op_sbc)

    // STA
    case 0x81: store_m(s, am_indx(s), s->a); break;
    case 0x83: store_m(s, am_sr(s), s->a); break;
    case 0x85: store_m(s, am_dp(s), s->a); break;
    case 0x87: store_m(s, am_indl(s), s->a); break;
    case 0x8D: store_m(s, am_abs(s), s->a); break;
    case 0x8F: store_m(s, am_long(s), s->a); break;
    case 0x91: store_m(s, am_indy(s, true), s->a); break;
    case 0x92: store_m(s, am_ind(s), s->a); break;
    case 0x93: store_m(s, am_sry(s), s->a); break;
    case 0x95: store_m(s, am_dpx(s), s->a); break;
    case 0x97: store_m(s, am_indly(s), s->a); break;
    case 0x99: store_m(s, am_absy(s, true), s->a); break;
    case 0x9D: store_m(s, am_absx(s, true), s->a); break;
    case 0x9F: store_m(s, am_longx(s), s->a); break;

    // STZ, STX, STY
    case 0x64: store_m(s, am_dp(s), 0); break;
    case 0x74: store_m(s, am_dpx(s), 0); break;
    case 0x9C: store_m(s, am_abs(s), 0); break;
    case 0x9E: store_m(s, am_absx(s, true), 0); break;
    case 0x86: store_x(s, am_dp(s), s->x); break;
    case 0x8E: store_x(s, am_abs(s), s->x); break;
    // Indexed by Y, since X is the value being stored; 0xB6 loads X the same way.
    case 0x96: store_x(s, am_dpy(s), s->x); break;
    case 0x84: store_x(s, am_dp(s), s->y); break;
    case 0x8C: store_x(s, am_abs(s), s->y); break;
    case 0x94: store_x(s, am_dpx(s), s->y); break;

    // LDX, LDY, CPX, CPY
    case 0xA2: set_x(s, imm_x(s)); break;
    case 0xA6: set_x(s, load_x(s, am_dp(s))); break;
    case 0xAE: set_x(s, load_x(s, am_abs(s))); break;
    case 0xB6: set_x(s, load_x(s, am_dpy(s))); break;
    case 0xBE: set_x(s, load_x(s, am_absy(s, false))); break;
    case 0xA0: set_y(s, imm_x(s)); break;
    case 0xA4: set_y(s, load_x(s, am_dp(s))); break;
    case 0xAC: set_y(s, load_x(s, am_abs(s))); break;
    case 0xB4: set_y(s, load_x(s, am_dpx(s))); break;
    case 0xBC: set_y(s, load_x(s, am_absx(s, false))); break;
    case 0xE0: op_cpx(s, imm_x(s)); break;
    case 0xE4: op_cpx(s, load_x(s, am_dp(s))); break;
    case 0xEC: op_cpx(s, load_x(s, am_abs(s))); break;
    case 0xC0: op_cpy(s, imm_x(s)); break;
    case 0xC4: op_cpy(s, load_x(s, am_dp(s))); break;
    case 0xCC: op_cpy(s, load_x(s, am_abs(s))); break;

    // BIT
    case 0x89: op_bit_imm(s, imm_m(s)); break;
    case 0x24: op_bit(s, load_m(s, am_dp(s))); break;
    case 0x2C: op_bit(s, load_m(s, am_abs(s))); break;
    case 0x34: op_bit(s, load_m(s, am_dpx(s))); break;
    case 0x3C: op_bit(s, load_m(s, am_absx(s, false))); break;

    // Read-modify-write
    RMW_GROUP(0x06, 0x0E, 0x16, 0x1E, f_asl)
    RMW_GROUP(0x26, 0x2E, 0x36, 0x3E, f_rol)
    RMW_GROUP(0x46, 0x4E, 0x56, 0x5E, f_lsr)
    RMW_GROUP(0x66, 0x6E, 0x76, 0x7E, f_ror)
    RMW_GROUP(0xC6, 0xCE, 0xD6, 0xDE, f_dec)
    RMW_GROUP(0xE6, 0xEE, 0xF6, 0xFE, f_inc)
    case 0x04: rmw(s, am_dp(s), f_tsb); break;
    case 0x0C: rmw(s, am_abs(s), f_tsb); break;
    case 0x14: rmw(s, am_dp(s), f_trb); break;
    case 0x1C: rmw(s, am_abs(s), f_trb); break;
    case 0x0A: rmw_a(s, f_asl); break;
    case 0x2A: rmw_a(s, f_rol); break;
    case 0x4A: rmw_a(s, f_lsr); break;
    case 0x6A: rmw_a(s, f_ror); break;
    case 0x1A: rmw_a(s, f_inc); break;
    case 0x3A: rmw_a(s, f_dec); break;

    // Index steps
    case 0xE8: step_index(s, &s->x, alu816::inc(s->x, !s->flag_x)); break;
    case 0xC8: step_index(s, &s->y, alu816::inc(s->y, !s->flag_x)); break;
    case 0xCA: step_index(s, &s->x, alu816::dec(s->x, !s->flag_x)); break;
    case 0x88: step_index(s, &s->y, alu816::dec(s->y, !s->flag_x)); break;

    // Branches
    case 0x10: branch(s, !s->flag_n); break;
    case 0x30: branch(s, s->flag_n); break;
    case 0x50: branch(s, !s->flag_v); break;
    case 0x70: branch(s, s->flag_v); break;
    case 0x90: branch(s, !s->flag_c); break;
    case 0xB0: branch(s, s->flag_c); break;
    case 0xD0: branch(s, !s->flag_z); break;
    case 0xF0: branch(s, s->flag_z); break;
    // Always taken, so it does not go through branch: its table entry of 3 already includes the
    // taken cycle that branch would add.
    case 0x80: {
      const int8_t off = static_cast<int8_t>(fetch8(s));
      s->pc = static_cast<uint16_t>(s->pc + off);
      break;
    }
    case 0x82: {
      const uint16_t off = fetch16(s);
      s->pc = static_cast<uint16_t>(s->pc + off);
      break;
    }

    // Jumps, calls, returns
    case 0x4C: s->pc = fetch16(s); break;
    case 0x5C: {
      const uint32_t t = fetch24(s);
      s->pb = static_cast<uint8_t>(t >> 16);
      s->pc = static_cast<uint16_t>(t);
      break;
    }
    // This pointer is read from bank 0, while 0x7C and 0xFC read theirs from the program bank.
    case 0x6C: s->pc = ptr16_at(s, fetch16(s)); break;
    case 0x7C: {
      const uint16_t at = static_cast<uint16_t>(fetch16(s) + s->x);
      const uint32_t bank = static_cast<uint32_t>(s->pb) << 16;
      s->pc = rd16(s, Ea{bank | at, bank | static_cast<uint16_t>(at + 1)});
      break;
    }
    case 0xDC: {
      const uint32_t t = ptr24_at(s, fetch16(s));
      s->pb = static_cast<uint8_t>(t >> 16);
      s->pc = static_cast<uint16_t>(t);
      break;
    }
    case 0x20: {
      const uint16_t t = fetch16(s);
      // The pushed address is that of the call's last byte, and 0x60 adds the one back. A call at
      // 0x8000 leaves pc at 0x8003, pushes 0x8002 and returns to 0x8003.
      push16(s, static_cast<uint16_t>(s->pc - 1));
      s->pc = t;
      break;
    }
    case 0x22: {
      const uint32_t t = fetch24(s);
      // pb goes on the stack before the return address, because 0x6B pulls the address first and
      // the bank last. pb must also be pushed before it is replaced below.
      push8(s, s->pb);
      push16(s, static_cast<uint16_t>(s->pc - 1));
      s->pb = static_cast<uint8_t>(t >> 16);
      s->pc = static_cast<uint16_t>(t);
      break;
    }
    case 0xFC: {
      const uint16_t at = static_cast<uint16_t>(fetch16(s) + s->x);
      // The operand has been fetched by now, so pc - 1 is again the last byte of the call. The
      // push comes before the pointer read, so a pointer lying in the bytes just pushed would be
      // read with its new contents.
      push16(s, static_cast<uint16_t>(s->pc - 1));
      const uint32_t bank = static_cast<uint32_t>(s->pb) << 16;
      s->pc = rd16(s, Ea{bank | at, bank | static_cast<uint16_t>(at + 1)});
      break;
    }
    case 0x60: s->pc = static_cast<uint16_t>(pull16(s) + 1); break;
    case 0x6B:
      s->pc = static_cast<uint16_t>(pull16(s) + 1);
      s->pb = pull8(s);
      break;
    case 0x40:
      // Pulls in the reverse of the order in which interp816_doInterrupt pushes: flags, then pc,
      // then pb. The pc is used as it stands, with no one added as for subroutine returns.
      interp816_setFlags(s, pull8(s));
      s->pc = pull16(s);
      s->pb = pull8(s);
      ++s->cycles_used;
      break;

    // Stack
    case 0x48: pha_like(s, s->a, s->flag_m); break;
    case 0xDA: pha_like(s, s->x, s->flag_x); break;
    case 0x5A: pha_like(s, s->y, s->flag_x); break;
    case 0x68: set_a(s, pla_like(s, s->flag_m)); break;
    case 0xFA: set_x(s, pla_like(s, s->flag_x)); break;
    case 0x7A: set_y(s, pla_like(s, s->flag_x)); break;
    case 0x08: push8(s, interp816_getFlags(s)); break;
    case 0x28: interp816_setFlags(s, pull8(s)); break;
    case 0x8B: push8(s, s->db); break;
    case 0xAB:
      s->db = pull8(s);
      // Data bank pulls set the flags from eight bits whatever flag_m says, and direct page pulls
      // below from sixteen.
      set_nz(s, alu816::nz(s->db, false));
      break;
    case 0x4B: push8(s, s->pb); break;
    case 0x0B: push16(s, s->d); break;
    case 0x2B:
      s->d = pull16(s);
      set_nz(s, alu816::nz(s->d, true));
      break;
    case 0xF4: {
      const uint16_t v = fetch16(s);
      push16(s, v);
      // The push is already done and is not altered; only Y changes, and no flags follow it.
      if (v == kPeaQuirkOperand && s->pea_quirk_enabled) s->y = 0;
      break;
    }
    case 0xD4: {
      const uint8_t o = fetch8(s);
      dp_extra(s);
      push16(s, ptr16_at(s, s->d + o));
      break;
    }
    case 0x62: {
      const uint16_t off = fetch16(s);
      // The offset is added to pc after both operand bytes: at 0x8000 with offset 0x0010 the value
      // pushed is 0x8013.
      push16(s, static_cast<uint16_t>(s->pc + off));
      break;
    }

    // Transfers
    case 0xAA: set_x(s, s->a); break;
    case 0xA8: set_y(s, s->a); break;
    case 0x8A: set_a(s, s->x); break;
    case 0x98: set_a(s, s->y); break;
    case 0x9B: set_y(s, s->x); break;
    case 0xBB: set_x(s, s->y); break;
    case 0xBA: set_x(s, s->s); break;
    case 0x9A: s->s = s->x; break;
    case 0x1B: s->s = s->a; break;
    case 0x3B:
      // Transfers between a and s or d move all 16 bits even with flag_m set, so they bypass
      // set_a, which would keep the old high byte.
      s->a = s->s;
      set_nz(s, alu816::nz(s->a, true));
      break;
    case 0x5B:
      s->d = s->a;
      set_nz(s, alu816::nz(s->d, true));
      break;
    case 0x7B:
      s->a = s->d;
      set_nz(s, alu816::nz(s->a, true));
      break;
    case 0xEB:
      s->a = static_cast<uint16_t>(s->a << 8 | s->a >> 8);
      // The flags describe the new low byte only: a = 0x8000 becomes 0x0080, which sets flag_n and
      // clears flag_z.
      set_nz(s, alu816::nz(s->a, false));
      break;

    // Flags and modes
    case 0x18: s->flag_c = 0; break;
    case 0x38: s->flag_c = 1; break;
    case 0x58: s->flag_i = 0; break;
    case 0x78: s->flag_i = 1; break;
    case 0xB8: s->flag_v = 0; break;
    case 0xD8: s->flag_d = 0; break;
    case 0xF8: s->flag_d = 1; break;
    case 0xC2: {
      const uint8_t bits = fetch8(s);
      // Going through interp816_setFlags, not clearing the flag bytes directly, lets a change of
      // the width bits take effect on the registers at once.
      interp816_setFlags(s, static_cast<uint8_t>(interp816_getFlags(s) & ~bits));
      break;
    }
    case 0xE2: {
      const uint8_t bits = fetch8(s);
      interp816_setFlags(s, static_cast<uint8_t>(interp816_getFlags(s) | bits));
      break;
    }
    case 0xFB: {
      const uint8_t c = s->flag_c;
      s->flag_c = s->flag_e;
      s->flag_e = c;
      // flag_e is not part of the flags byte, so writing that byte back unchanged serves to run
      // apply_mode_widths under the new mode.
      interp816_setFlags(s, interp816_getFlags(s));
      break;
    }

    // Block moves
    case 0x54: block_move(s, 1); break;
    case 0x44: block_move(s, -1); break;

    // Software interrupts, waits and the rest
    case 0x00:
      if (s->brk_hook_enabled) break;  // the game's BRK hook: step over the opcode only
      // Skips the byte after the opcode, so the pushed pc is the opcode's address plus 2.
      fetch8(s);
      if (!s->flag_e) push8(s, s->pb);
      push16(s, s->pc);
      // In emulation mode bit 4 of the pushed byte is forced on to mark a software break; in
      // native mode the bit holds flag_x.
      push8(s, static_cast<uint8_t>(interp816_getFlags(s) | (s->flag_e ? 0x10 : 0)));
      enter_vector(s, s->flag_e ? 0xFFFE : 0xFFE6);
      break;
    case 0x02:
      fetch8(s);
      push8(s, s->pb);
      push16(s, s->pc);
      push8(s, interp816_getFlags(s));
      enter_vector(s, 0xFFE4);
      ++s->cycles_used;
      break;
    // Only sets a mark; the next interp816_runOpcode acts on it, with pc already past this
    // instruction.
    case 0xCB: s->waiting = 1; break;
    case 0xDB: s->stopped = 1; break;
    case 0x42: fetch8(s); break;
    case 0xEA: break;
  }
}

#undef READ_GROUP
#undef RMW_GROUP

}  // namespace

// Zeroing the state leaves read16 and write16 null, so words move as bytes until the owner sets
// those callbacks afterwards. Both game quirks start enabled. pc is still 0 until interp816_reset
// loads it.
void interp816_setup(Interp816State* state, void* user, Interp816Read8 read8, Interp816Write8 write8) {
  std::memset(state, 0, sizeof(*state));
  state->user = user;
  state->read8 = read8;
  state->write8 = write8;
  state->brk_hook_enabled = 1;
  state->pea_quirk_enabled = 1;
}

// Returns null when memory runs out. Otherwise the caller owns the state and releases it with
// interp816_free.
Interp816State* interp816_init(void* user, Interp816Read8 read8, Interp816Write8 write8) {
  auto* state = static_cast<Interp816State*>(std::malloc(sizeof(Interp816State)));
  if (state == nullptr) return nullptr;
  interp816_setup(state, user, read8, write8);
  return state;
}

void interp816_free(Interp816State* state) { std::free(state); }

// Reads the start address through read8, so the callback must already be in place. The callbacks,
// user pointer and quirk switches are kept. It is also what clears stopped, which interrupts do
// not.
void interp816_reset(Interp816State* s) {
  s->a = s->x = s->y = s->d = 0;
  s->s = 0x0100;
  s->pb = s->db = 0;
  s->flag_c = s->flag_z = s->flag_v = s->flag_n = 0;
  s->flag_i = 1;
  s->flag_d = 0;
  s->flag_x = s->flag_m = s->flag_e = 1;
  s->irq_wanted = s->nmi_wanted = s->waiting = s->stopped = 0;
  s->cycles_used = 0;
  const uint8_t lo = rd8(s, 0xFFFC);
  s->pc = static_cast<uint16_t>(lo | rd8(s, 0xFFFD) << 8);
}

void interp816_set_brk_hook_enabled(Interp816State* state, bool on) {
  if (state != nullptr) state->brk_hook_enabled = on ? 1 : 0;
}
void interp816_set_pea_quirk_enabled(Interp816State* state, bool on) {
  if (state != nullptr) state->pea_quirk_enabled = on ? 1 : 0;
}
void interp816_set_game_quirks_enabled(Interp816State* state, bool on) {
  interp816_set_brk_hook_enabled(state, on);
  interp816_set_pea_quirk_enabled(state, on);
}

void interp816_saveload(Interp816State* state, SaveLoadStream* stream) {
  // Transfers the state as one raw block starting at a, so the order and sizes of the fields from
  // there on are the saved format; changing them changes how existing data is read.
  saveload_transfer(stream, &state->a, kInterp816SaveBlockSize);
}

uint8_t interp816_getFlags(const Interp816State* s) {
  // The flag bytes must hold 0 or 1, since a larger value would spill into its neighbour's bit.
  // With only flag_n and flag_c set the result is 0x81.
  return static_cast<uint8_t>(s->flag_n << 7 | s->flag_v << 6 | s->flag_m << 5 | s->flag_x << 4 | s->flag_d << 3 |
                              s->flag_i << 2 | s->flag_z << 1 | s->flag_c);
}

void interp816_setFlags(Interp816State* s, uint8_t p) {
  // flag_e is not among the eight bits and keeps its value. The flags must be spread before the
  // widths are applied, because the widths depend on them.
  p_to_flag_bytes(s, p);
  apply_mode_widths(s);
}

void interp816_doInterrupt(Interp816State* s, bool nmi) {
  // Saves the state in full before enter_vector changes it. The saved flags therefore still hold
  // the interrupted code's flag_i and flag_d, which 0x40 later restores.
  push8(s, s->pb);
  push16(s, s->pc);
  push8(s, interp816_getFlags(s));
  s->cycles_used = 8;
  enter_vector(s, nmi ? 0xFFEA : 0xFFEE);
}

int interp816_runOpcode(Interp816State* s) {
  // The returns for a stopped or waiting processor report one cycle but leave cycles_used at 0, so
  // callers should count the returned value.
  s->cycles_used = 0;
  if (s->stopped) return 1;
  // Checked before the wait and IRQ tests, so an NMI wins when both are pending and also ends a
  // wait. The request is cleared here, so each one is taken once.
  if (s->nmi_wanted) {
    s->waiting = 0;
    s->nmi_wanted = 0;
    interp816_doInterrupt(s, true);
    return 8;
  }
  if (s->waiting) {
    // An IRQ request ends the wait even while flag_i masks it. In that case irq_wanted stays set,
    // the test below fails, and execution goes on with the instruction after the wait.
    if (!s->irq_wanted) return 1;
    s->waiting = 0;
  }
  if (s->irq_wanted && !s->flag_i) {
    s->irq_wanted = 0;
    interp816_doInterrupt(s, false);
    return 8;
  }
  const uint32_t at = pc24(s);
  const uint8_t op = rd8(s, at);
  // pc must be past the opcode before execute runs, because operand fetches, relative branches and
  // pushed return addresses all start from it.
  s->pc = static_cast<uint16_t>(s->pc + 1);
  g_interp816_cur_pc = at;
  // Assigned, not added, so it has to come before execute, whose helpers add their extra cycles on
  // top.
  s->cycles_used = kCyclesPerOpcode[op];
  execute(s, op);
  ++g_interp816_insns_total;
  g_interp816_cycles_total += s->cycles_used;
  return s->cycles_used;
}

int interp816_opcode_hook(Interp816State*) { return 0; }

// The counters are shared by all interpreters in the process and interp816_reset does not touch
// them, so without this call one test's counts would carry into the next.
void interp816_reset_process_state_for_tests() {
  g_interp816_insns_total = 0;
  g_interp816_cycles_total = 0;
  g_interp816_cur_pc = 0;
}
