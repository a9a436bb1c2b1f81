// The Rastor: state record, main-CPU register window and memory views, the
// core's clocking against the master clock, its instruction cache and
// one-byte ROM and RAM buffers, the instruction set, the plotting unit with
// its two pixel caches, and the widescreen capture and replay.
#include "coprocessors/rastor.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The last master time of a chip that has not seen a sync since it was
// created or reset: the next sync only anchors the clock.
constexpr uint64_t kUnanchored = UINT64_MAX;
// A single sync never owes more than this (about 50 seconds of emulated
// time), so that an absurd jump of the clock cannot overflow the count.
constexpr uint64_t kMaxElapsed = uint64_t{1} << 30;
constexpr uint32_t kIdleStep = 6;  // master cycles of one step of a stopped core

// Master cycles in one core cycle, used for cached fetches and for the extra time of
// multiplications: 1 with bit 0 of clock_select set, otherwise 2.
inline uint32_t core_cycle(const RastorState* s) { return (s->clock_select & 1) ? 1 : 2; }
// Master cycles for one ROM or RAM access, and also the delay loaded into the one-byte ROM and RAM
// buffers.
inline uint32_t fetch_cost(const RastorState* s) { return (s->clock_select & 1) ? 5 : 6; }

// Copies bit 7 into the upper byte, so $80 becomes $FF80 and $7F stays $007F.
inline uint16_t sext8(uint8_t v) { return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(v))); }

// Gives the largest power of two not above size, so that size - 1 works as an address mask:
// $180000 gives $100000. Zero stays zero and stands for no memory.
inline uint32_t power_of_two_within(uint32_t size) { return size == 0 ? 0 : std::bit_floor(size); }

// Offsets past the end wrap through the mask. Without a ROM the read gives 0 and does not touch
// the pointer.
inline uint8_t rom_at(const RastorState* s, uint32_t offset) { return s->rom_size != 0 ? s->rom[offset & s->rom_mask] : 0; }

// Data loads and stores: RAM at bank $70 + RAM bank.
inline uint32_t data_offset(const RastorState* s, uint16_t address) {
  // Gives a full bus address, $70xxxx or $71xxxx. Callers still have to apply ram_mask; with 64 KB
  // of RAM or less, both banks then land on the same bytes.
  return (static_cast<uint32_t>(0x70 + (s->ram_bank & 1)) << 16 | address);
}

// The r_written marks tell rastor_run_one what the instruction changed: a written R14 starts a ROM
// buffer read, and a written R15 is a jump, so the usual increment is left out. An instruction
// that changes a register without this call loses those effects.
inline void set_reg(RastorState* s, unsigned n, uint16_t value) {
  s->r[n & 15] = value;
  s->r_written[n & 15] = 1;
}

inline void set_flag(RastorState* s, uint16_t bit, bool on) {
  s->status = static_cast<uint16_t>(on ? (s->status | bit) : (s->status & ~bit));
}

// The sign flag from bit 15 and Z from the 16-bit value.
inline void set_sz(RastorState* s, uint16_t v) {
  set_flag(s, kRastorSign, (v & 0x8000) != 0);
  set_flag(s, kRastorZero, v == 0);
}

// After subtract a set carry means that no borrow occurred, which is why the subtraction with
// borrow takes 1 off when this is false.
inline bool carry(const RastorState* s) { return (s->status & kRastorCarry) != 0; }

// The cached bytes stay in place; only the marks go. The next fetch from a line inside the cache
// window then reloads its 16 bytes.
void invalidate_cache(RastorState* s) { memset(s->line_valid, 0, sizeof(s->line_valid)); }

// Adds in 32 bits so that carry can be read off as a result above $FFFF. Overflow means both
// operands had the same sign and the result has the other: $7FFF + 1 gives $8000 with overflow and
// sign set and carry clear.
uint16_t add(RastorState* s, uint16_t a, uint16_t b, unsigned c) {
  const uint32_t r = static_cast<uint32_t>(a) + b + c;
  const uint16_t v = static_cast<uint16_t>(r);
  set_flag(s, kRastorCarry, r > 0xFFFF);
  set_flag(s, kRastorOverflow, (~(a ^ b) & (a ^ v) & 0x8000) != 0);
  set_sz(s, v);
  return v;
}

// Carry is the inverse of a borrow: 5 - 5 leaves it set along with zero, while 0 - 1 gives $FFFF
// with carry clear. Overflow needs operands of different sign and a result whose sign differs from
// a: $8000 - 1 gives $7FFF with overflow set.
uint16_t subtract(RastorState* s, uint16_t a, uint16_t b, unsigned borrow) {
  const int32_t r = static_cast<int32_t>(a) - static_cast<int32_t>(b) - static_cast<int32_t>(borrow);
  const uint16_t v = static_cast<uint16_t>(r);
  set_flag(s, kRastorCarry, r >= 0);
  set_flag(s, kRastorOverflow, ((a ^ b) & (a ^ v) & 0x8000) != 0);
  set_sz(s, v);
  return v;
}

// The high byte comes from address ^ 1, not address + 1, so an odd address swaps the halves of its
// aligned word: $1001 takes the low byte from $1001 and the high byte from $1000.
uint16_t load_word(RastorState* s, uint16_t address) {
  const uint8_t lo = rastor_read_ram_buffer(s, address);
  const uint8_t hi = rastor_read_ram_buffer(s, static_cast<uint16_t>(address ^ 1));
  // The second byte read left address ^ 1 here. Opcode $90 stores a word back through this field,
  // so it must name the address the instruction used.
  s->last_ram_address = address;
  return static_cast<uint16_t>(lo | hi << 8);
}

// Uses the same address ^ 1 pairing as load_word. The RAM buffer holds one byte, so the second
// write first waits for the first to reach RAM; the second is still pending when this returns.
void store_word(RastorState* s, uint16_t address, uint16_t value) {
  rastor_write_ram_buffer(s, address, static_cast<uint8_t>(value));
  rastor_write_ram_buffer(s, static_cast<uint16_t>(address ^ 1), static_cast<uint8_t>(value >> 8));
  s->last_ram_address = address;
}

// The operand byte is the prefetched one; taking it moves R15 past it and
// prefetches the byte after (without counting as a write of R15).
uint8_t take_operand(RastorState* s) {
  const uint8_t operand = s->prefetch;
  s->r[15] = static_cast<uint16_t>(s->r[15] + 1);
  // R15 has already moved on, so this fetches the byte after the operand. It keeps the rule that
  // during execute the prefetch holds the byte at R15.
  s->prefetch = rastor_read_opcode(s, s->r[15]);
  return operand;
}

// The plot options decide which part of v reaches the colour. With colour $31 and v $A7, the
// high-nibble option gives $3A, the freeze option gives $37, and neither gives $A7. The
// high-nibble option wins if both are set.
void colour_update(RastorState* s, uint8_t v) {
  if (s->plot_options & kRastorPlotHighNibble) {
    s->colour = static_cast<uint8_t>((s->colour & 0xF0) | (v >> 4));
  } else if (s->plot_options & kRastorPlotFreezeHigh) {
    s->colour = static_cast<uint8_t>((s->colour & 0xF0) | (v & 0x0F));
  } else {
    s->colour = v;
  }
}

// Tells whether a plot is dropped. Unless colour zero is to be drawn, 8-bit mode tests the whole
// byte, and the other modes, or a frozen high nibble, test the low nibble. The test comes before
// dithering, so colour $50 in 4-bit mode draws nothing even at a position where plot_colour would
// pick 5.
bool transparent(const RastorState* s) {
  if (s->plot_options & kRastorPlotZero) return false;
  if ((s->screen_mode & 3) == 3 && !(s->plot_options & kRastorPlotFreezeHigh)) return s->colour == 0;
  return (s->colour & 0x0F) == 0;
}

// The colour a plot at (x, y) writes, with dithering (not at 8 bits per pixel).
uint8_t plot_colour(const RastorState* s, unsigned x, unsigned y) {
  // The two nibbles alternate like a checkerboard: colour $52 gives 5 where x ^ y is odd and 2
  // where it is even.
  if ((s->plot_options & kRastorPlotDither) && (s->screen_mode & 3) != 3) {
    return ((x ^ y) & 1) ? static_cast<uint8_t>(s->colour >> 4) : static_cast<uint8_t>(s->colour & 0x0F);
  }
  return s->colour;
}

// Reads pixel (x, y) from the bitmap in RAM, costing a fetch per plane when
// `timed`.
uint8_t read_pixel(RastorState* s, uint8_t x, uint8_t y, bool timed) {
  const uint32_t row = rastor_pixel_address(s, x, y);
  const uint32_t bpp = rastor_bits_per_pixel(s);
  // The leftmost pixel of a row sits in bit 7 of its plane bytes.
  const unsigned bit = 7 - (x & 7u);
  uint8_t v = 0;
  for (uint32_t p = 0; p < bpp; ++p) {
    if (timed) rastor_step_clocks(s, fetch_cost(s));
    // Planes are stored in pairs: 0 and 1 at row + 0 and + 1, 2 and 3 at row + 16 and + 17, and so
    // on up to + 48 and + 49 at 8 bits per pixel.
    const uint8_t plane = rastor_bus_read(s, row + (p >> 1) * 16 + (p & 1));
    v = static_cast<uint8_t>(v | ((plane >> bit) & 1) << p);
  }
  return v;
}

// The replaying mark is set on the private copy that replay() runs, so the live core keeps to the
// ordinary pixel path.
bool replaying(const RastorState* s) { return s->replaying && s->enhancement_mode == 1; }

// Takes the full 16-bit x, as a column of the widened frame with the left side extension included.
// Positions outside the frame read as 0.
uint8_t replay_pixel(const RastorState* s, uint16_t x, uint8_t y) {
  if (x >= s->frame_width || y >= s->lines || s->render_pixels == nullptr) return 0;
  return s->render_pixels[static_cast<uint32_t>(y) * s->frame_width + x];
}

void stop(RastorState* s) {
  s->status = static_cast<uint16_t>(s->status & ~kRastorRunning);
  // Opcode $01 does nothing. It fills the first step after the next start, during which the first
  // real opcode is fetched from the new R15.
  s->prefetch = 0x01;
  if (!(s->config & kRastorConfigIrqMask)) {
    s->status = static_cast<uint16_t>(s->status | kRastorIrq);
    s->irq_line = 1;
  }
  // The stopped run was one that capture() recorded. Only a request is left here, because the
  // instruction is still being executed; rastor_sync does the replay once it has finished.
  if (s->armed) {
    s->armed = 0;
    if (s->enhancement_mode == 1) s->requested = 1;
  }
}

// Decides opcodes $05 to $0F from the flags. Comparing sign with overflow gives the signed order
// after a subtraction: $8000 - 1 leaves sign clear and overflow set, so $07 (less than) is taken
// although the result $7FFF looks positive.
bool branch_taken(const RastorState* s, uint8_t op) {
  const bool sign = (s->status & kRastorSign) != 0;
  const bool overflow = (s->status & kRastorOverflow) != 0;
  switch (op) {
    case 0x05: return true;
    case 0x06: return sign == overflow;
    case 0x07: return sign != overflow;
    case 0x08: return !(s->status & kRastorZero);
    case 0x09: return (s->status & kRastorZero) != 0;
    case 0x0A: return !sign;
    case 0x0B: return sign;
    case 0x0C: return !carry(s);
    case 0x0D: return carry(s);
    case 0x0E: return !overflow;
    default: return overflow;  // $0F
  }
}

// Executes one instruction; true when it keeps the prefixes and the register
// selection for the next one (prefixes and branches).
bool execute(RastorState* s, uint8_t op) {
  const unsigned n = op & 15;
  // Prefix 1 and prefix 2 become the two low bits, so alt & 1 and alt & 2 test them separately,
  // while comparisons with 0 to 3 tell the exact combinations apart.
  const unsigned alt = (s->status >> 8) & 3;  // 1 prefix 1, 2 prefix 2, 3 both
  const bool pair = (s->status & kRastorPair) != 0;
  // Read once on entry, so later writes by the same instruction don't change it. With R15 as the
  // source it is the address of the byte after this opcode.
  const uint16_t src = s->r[s->source & 15];
  const unsigned dst = s->destination & 15;
  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00: stop(s); return false;
        case 0x01: return false;
        case 0x02:
          // The cache window starts at R15 rounded down to 16 bytes, for example $8120 for $8123.
          // If the base is unchanged the loaded lines are kept, so a loop that repeats this opcode
          // doesn't refill them.
          if ((s->r[15] & 0xFFF0) != s->cache_base) {
            s->cache_base = static_cast<uint16_t>(s->r[15] & 0xFFF0);
            invalidate_cache(s);
          }
          return false;
        case 0x03: {
          const uint16_t v = static_cast<uint16_t>(src >> 1);
          set_flag(s, kRastorCarry, src & 1);
          // A zero is shifted into bit 15, so the result cannot be negative.
          set_flag(s, kRastorSign, false);
          set_flag(s, kRastorZero, v == 0);
          set_reg(s, dst, v);
          return false;
        }
        case 0x04: {
          // The old carry enters at bit 0, so it has to be read before the next line replaces it
          // with the bit shifted out.
          const uint16_t v = static_cast<uint16_t>(src << 1 | (carry(s) ? 1 : 0));
          set_flag(s, kRastorCarry, (src & 0x8000) != 0);
          set_sz(s, v);
          set_reg(s, dst, v);
          return false;
        }
        default: {
          const bool taken = branch_taken(s, op);
          // The offset byte is consumed whether or not the branch is taken, as R15 must move past
          // it in both cases.
          const int8_t offset = static_cast<int8_t>(take_operand(s));
          // The offset counts from the byte after the operand. A branch at $8000 with offset $FE
          // has R15 at $8002 here and goes to $8000. The byte at $8002 is already prefetched, so
          // it still runs before the target.
          if (taken) set_reg(s, 15, static_cast<uint16_t>(s->r[15] + offset));
          return true;
        }
      }
    case 0x1:
      // Straight after $2n, this opcode is a move from the selected source into Rn and leaves the
      // flags alone. Otherwise it selects the destination for the next instruction.
      if (pair) {
        set_reg(s, n, src);
        return false;
      }
      s->destination = static_cast<uint8_t>(n);
      return true;
    case 0x2:
      // Selects one register as both source and destination, and marks the pair so that a
      // following $1n or $Bn acts as a move.
      s->source = s->destination = static_cast<uint8_t>(n);
      s->status = static_cast<uint16_t>(s->status | kRastorPair);
      return true;
    case 0x3:
      if (n <= 11) {
        // Prefix 1 stores the low byte alone; otherwise a whole word is stored. The address comes
        // from Rn.
        if (alt & 1) {
          rastor_write_ram_buffer(s, s->r[n], static_cast<uint8_t>(src));
        } else {
          store_word(s, s->r[n], src);
        }
        return false;
      }
      switch (op) {
        case 0x3C: {
          // Loop step: R12 counts down, and R15 is loaded from R13 until the count reaches zero.
          // Starting from 0 it wraps to $FFFF, which makes 65536 passes. The byte after this
          // opcode is already prefetched and runs on each pass.
          const uint16_t v = static_cast<uint16_t>(s->r[12] - 1);
          set_reg(s, 12, v);
          set_sz(s, v);
          if (v != 0) set_reg(s, 15, s->r[13]);
          return false;
        }
        // The prefixes end a pending pair, so a following $1n or $Bn selects a register again
        // instead of moving. The source and destination already chosen remain.
        case 0x3D: s->status = static_cast<uint16_t>((s->status | kRastorPrefix1) & ~kRastorPair); return true;
        case 0x3E: s->status = static_cast<uint16_t>((s->status | kRastorPrefix2) & ~kRastorPair); return true;
        default:
          s->status = static_cast<uint16_t>((s->status | kRastorPrefix1 | kRastorPrefix2) & ~kRastorPair);
          return true;
      }
    case 0x4:
      if (n <= 11) {
        // The byte form clears the upper half of the destination. Neither form touches the flags.
        const uint16_t v = (alt & 1) ? rastor_read_ram_buffer(s, s->r[n]) : load_word(s, s->r[n]);
        set_reg(s, dst, v);
        return false;
      }
      switch (op) {
        case 0x4C:
          if (alt & 1) {
            // In a replay R1 is passed whole, since columns of the widened frame can lie past 255.
            // The ordinary path cuts it to 8 bits.
            const uint8_t v = replaying(s) ? replay_pixel(s, s->r[1], static_cast<uint8_t>(s->r[2]))
                                           : rastor_rpix(s, static_cast<uint8_t>(s->r[1]), static_cast<uint8_t>(s->r[2]));
            set_flag(s, kRastorZero, v == 0);
            set_flag(s, kRastorSign, false);
            set_reg(s, dst, v);
          } else {
            if (replaying(s)) {
              rastor_enhanced_plot(s, s->r[1], static_cast<uint8_t>(s->r[2]));
            } else {
              rastor_plot(s, static_cast<uint8_t>(s->r[1]), static_cast<uint8_t>(s->r[2]));
            }
            // R1 advances even if the pixel was transparent or out of bounds, so a row of plots
            // keeps its spacing.
            set_reg(s, 1, static_cast<uint16_t>(s->r[1] + 1));
          }
          return false;
        case 0x4D: {
          const uint16_t v = static_cast<uint16_t>(src << 8 | src >> 8);
          set_sz(s, v);
          set_reg(s, dst, v);
          return false;
        }
        case 0x4E:
          if (alt & 1) {
            s->plot_options = static_cast<uint8_t>(src & 0x1F);
          } else {
            colour_update(s, static_cast<uint8_t>(src));
          }
          return false;
        default: {
          const uint16_t v = static_cast<uint16_t>(~src);
          set_sz(s, v);
          set_reg(s, dst, v);
          return false;
        }
      }
    case 0x5: {
      // With prefix 2 the low nibble of the opcode is the operand itself, 0 to 15, instead of a
      // register number.
      const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : s->r[n];
      set_reg(s, dst, add(s, src, operand, (alt & 1) && carry(s) ? 1 : 0));
      return false;
    }
    case 0x6:
      // Prefix 1 subtracts with borrow and prefix 2 takes the immediate nibble. Both together make
      // a compare: it reads a register, not the nibble, and drops the result, leaving just the
      // flags.
      switch (alt) {
        case 0: set_reg(s, dst, subtract(s, src, s->r[n], 0)); break;
        case 1: set_reg(s, dst, subtract(s, src, s->r[n], carry(s) ? 0 : 1)); break;
        case 2: set_reg(s, dst, subtract(s, src, static_cast<uint16_t>(n), 0)); break;
        default: subtract(s, src, s->r[n], 0); break;
      }
      return false;
    case 0x7: {
      uint16_t v;
      if (op == 0x70) {
        // Joins the high bytes of R7 and R8: $1234 and $5678 give $1256.
        v = static_cast<uint16_t>((s->r[7] & 0xFF00) | s->r[8] >> 8);
        // Each mask tests the top bits of both bytes at once, and here the zero flag is set when a
        // bit is found. For $1256 the sign flag is clear, while overflow, carry and zero are set.
        set_flag(s, kRastorOverflow, (v & 0xC0C0) != 0);
        set_flag(s, kRastorSign, (v & 0x8080) != 0);
        set_flag(s, kRastorCarry, (v & 0xE0E0) != 0);
        set_flag(s, kRastorZero, (v & 0xF0F0) != 0);
      } else {
        const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : s->r[n];
        // Prefix 1 clears the operand's bits in the source; without it the two are ANDed.
        v = static_cast<uint16_t>((alt & 1) ? (src & ~operand) : (src & operand));
        set_sz(s, v);
      }
      set_reg(s, dst, v);
      return false;
    }
    case 0x8: {
      const uint8_t a = static_cast<uint8_t>(src);
      const uint8_t b = (alt & 2) ? static_cast<uint8_t>(n) : static_cast<uint8_t>(s->r[n]);
      uint16_t v;
      // Prefix 1 multiplies the low bytes as unsigned numbers, otherwise they are signed. $FF
      // times 2 gives $01FE unsigned and $FFFE signed. An immediate is 0 to 15, so it needs no
      // sign treatment.
      if (alt & 1) {
        v = static_cast<uint16_t>(a * b);
      } else if (alt & 2) {
        v = static_cast<uint16_t>(static_cast<int8_t>(a) * static_cast<int>(b));
      } else {
        v = static_cast<uint16_t>(static_cast<int8_t>(a) * static_cast<int8_t>(b));
      }
      set_sz(s, v);
      set_reg(s, dst, v);
      if (!(s->config & kRastorConfigFastMultiplier)) rastor_step_clocks(s, core_cycle(s));
      return false;
    }
    case 0x9:
      switch (op) {
        // Writes the source back to the address of the latest RAM buffer access, so a value can be
        // loaded, changed and stored without naming the address again.
        case 0x90: store_word(s, s->last_ram_address, src); return false;
        case 0x91:
        case 0x92:
        case 0x93:
        // Sets a return address in R11. For $94 at $8000, R15 is $8001 and R11 becomes $8005: room
        // for a three-byte load of R15 at $8001 to $8003 and for the prefetched byte at $8004 that
        // runs before the jump lands.
        case 0x94: set_reg(s, 11, static_cast<uint16_t>(s->r[15] + n)); return false;
        case 0x95: {
          const uint16_t v = sext8(static_cast<uint8_t>(src));
          // Sign and zero follow the low byte, as the upper byte is only a copy of bit 7.
          set_flag(s, kRastorSign, (v & 0x80) != 0);
          set_flag(s, kRastorZero, (v & 0xFF) == 0);
          set_reg(s, dst, v);
          return false;
        }
        case 0x96: {
          uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(src) >> 1);
          // An arithmetic shift rounds downwards, so -1 would stay -1; prefix 1 makes that one
          // value 0. Other values are the same in both forms: -3 gives -2.
          if ((alt & 1) && src == 0xFFFF) v = 0;
          set_flag(s, kRastorCarry, src & 1);
          set_sz(s, v);
          set_reg(s, dst, v);
          return false;
        }
        case 0x97: {
          // Rotates right through carry. The old carry becomes bit 15 and must be read before bit
          // 0 replaces it.
          const uint16_t v = static_cast<uint16_t>(src >> 1 | (carry(s) ? 0x8000 : 0));
          set_flag(s, kRastorCarry, src & 1);
          set_sz(s, v);
          set_reg(s, dst, v);
          return false;
        }
        case 0x9E: {
          const uint16_t v = static_cast<uint16_t>(src & 0xFF);
          set_flag(s, kRastorSign, (v & 0x80) != 0);
          set_flag(s, kRastorZero, v == 0);
          set_reg(s, dst, v);
          return false;
        }
        case 0x9F: {
          // Signed 16 by 16 bit product with R6. The upper word goes to the destination, and carry
          // receives bit 15, the highest bit cut off: $4000 times $4000 is $10000000, which gives
          // $1000 with carry clear.
          const int32_t p = static_cast<int32_t>(static_cast<int16_t>(src)) * static_cast<int16_t>(s->r[6]);
          const uint32_t bits = static_cast<uint32_t>(p);
          const uint16_t v = static_cast<uint16_t>(bits >> 16);
          set_flag(s, kRastorCarry, (bits & 0x8000) != 0);
          set_flag(s, kRastorSign, (bits & 0x80000000u) != 0);
          set_flag(s, kRastorZero, v == 0);
          set_reg(s, dst, v);
          // Written after the destination, so when the destination is R4 too, the low word is what
          // remains.
          if (alt & 1) set_reg(s, 4, static_cast<uint16_t>(bits));
          // Extra time beyond the fetch: 7 core cycles, or 3 with the fast multiplier. At two
          // master cycles per core cycle that is 14 or 6.
          rastor_step_clocks(s, core_cycle(s) * ((s->config & kRastorConfigFastMultiplier) ? 3 : 7));
          return false;
        }
        default:  // $98-$9D
          // Prefix 1 makes a jump to another bank, with the bank from Rn and the address from the
          // source. Cache lines carry no bank, so the window moves to the target and its lines are
          // dropped. The byte prefetched from the old place still runs first.
          if (alt & 1) {
            s->program_bank = static_cast<uint8_t>(s->r[n] & 0x7F);
            set_reg(s, 15, src);
            s->cache_base = static_cast<uint16_t>(src & 0xFFF0);
            invalidate_cache(s);
          } else {
            set_reg(s, 15, s->r[n]);
          }
          return false;
      }
    case 0xA: {
      const uint8_t operand = take_operand(s);
      if (alt == 0) {
        set_reg(s, n, sext8(operand));
      } else if (alt == 2) {
        // The operand byte counts words, so $80 means address $0100 and the reach is $0000 to
        // $01FE in the current RAM bank.
        store_word(s, static_cast<uint16_t>(operand << 1), s->r[n]);
      } else {
        set_reg(s, n, load_word(s, static_cast<uint16_t>(operand << 1)));
      }
      return false;
    }
    case 0xB:
      // Straight after $2n this copies Rn into that destination and, unlike the $1n move, sets
      // flags; overflow takes bit 7. Otherwise it selects the source.
      if (pair) {
        const uint16_t v = s->r[n];
        set_flag(s, kRastorOverflow, (v & 0x80) != 0);
        set_sz(s, v);
        set_reg(s, dst, v);
        return false;
      }
      s->source = static_cast<uint8_t>(n);
      return true;
    case 0xC: {
      uint16_t v;
      if (op == 0xC0) {
        v = static_cast<uint16_t>(src >> 8);
        // Bit 15 of the source becomes bit 7 of the result, so the sign flag describes the
        // extracted byte.
        set_flag(s, kRastorSign, (src & 0x8000) != 0);
        set_flag(s, kRastorZero, v == 0);
      } else {
        const uint16_t operand = (alt & 2) ? static_cast<uint16_t>(n) : s->r[n];
        v = static_cast<uint16_t>((alt & 1) ? (src ^ operand) : (src | operand));
        set_sz(s, v);
      }
      set_reg(s, dst, v);
      return false;
    }
    case 0xD:
      if (op != 0xDF) {
        // Carry and overflow are left alone. Stepping R14 this way also starts a read of the next
        // ROM byte, through the mark set_reg makes.
        const uint16_t v = static_cast<uint16_t>(s->r[n] + 1);
        set_reg(s, n, v);
        set_sz(s, v);
        return false;
      }
      if (alt == 2) {
        // A pending byte takes its bank from ram_bank when it reaches RAM, not when it was queued.
        // It has to land before the bank changes, or it would go to the new bank.
        rastor_sync_ram(s);
        s->ram_bank = static_cast<uint8_t>(src & 1);
      } else if (alt == 3) {
        // The pending ROM read uses rom_bank at the moment it completes, so it is finished under
        // the old bank first.
        rastor_sync_rom(s);
        s->rom_bank = static_cast<uint8_t>(src & 0x7F);
      } else {
        colour_update(s, rastor_read_rom_buffer(s));
      }
      return false;
    case 0xE: {
      if (op != 0xEF) {
        const uint16_t v = static_cast<uint16_t>(s->r[n] - 1);
        set_reg(s, n, v);
        set_sz(s, v);
        return false;
      }
      const uint8_t b = rastor_read_rom_buffer(s);
      uint16_t v;
      // The prefixes choose where the ROM byte goes. With byte $9C and source $1234 the results
      // are $009C, $9C34, $129C and, for both prefixes, the sign-extended $FF9C.
      switch (alt) {
        case 0: v = b; break;
        case 1: v = static_cast<uint16_t>(b << 8 | (src & 0xFF)); break;
        case 2: v = static_cast<uint16_t>((src & 0xFF00) | b); break;
        default: v = sext8(b); break;
      }
      set_reg(s, dst, v);
      return false;
    }
    default: {  // $F0-$FF
      // Two operand bytes, low byte first; each call moves R15 and refills the prefetch, so the
      // order of the calls matters.
      const uint8_t lo = take_operand(s);
      const uint8_t hi = take_operand(s);
      const uint16_t operand = static_cast<uint16_t>(lo | hi << 8);
      if (alt == 0) {
        // With n = 15 this is a jump. The byte after the operand is already prefetched and runs
        // before the target.
        set_reg(s, n, operand);
      } else if (alt == 2) {
        store_word(s, operand, s->r[n]);
      } else {
        set_reg(s, n, load_word(s, operand));
      }
      return false;
    }
  }
}

bool buffers_exist(const RastorState* s) {
  // The six buffers count as one set: rastor_set_widescreen rebuilds the whole set if one is
  // missing.
  return s->render_pixels != nullptr && s->render_coverage != nullptr && s->latched_pixels != nullptr &&
         s->latched_coverage != nullptr && s->state_snapshot != nullptr && s->ram_snapshot != nullptr;
}

void free_buffers(RastorState* s) {
  // free accepts null, so a set that was only partly allocated can be released here. Clearing the
  // pointers lets this run again and makes buffers_exist report false.
  for (uint8_t** p : {&s->render_pixels, &s->render_coverage, &s->latched_pixels, &s->latched_coverage, &s->ram_snapshot}) {
    free(*p);
    *p = nullptr;
  }
  free(s->state_snapshot);
  s->state_snapshot = nullptr;
}

// Creation and reset: everything but the memories, the widescreen buffers,
// the enhancement mode and the side extension goes back to its first state.
void clear_machine(RastorState* s) {
  RastorState kept;
  // The record is copied before it is cleared, so a field that must survive a reset needs a line
  // below. The match address, word offsets, line count and frame marks have none, so widescreen
  // must be set up again after a reset.
  memcpy(&kept, s, sizeof(kept));
  memset(s, 0, sizeof(*s));
  s->rom = kept.rom;
  s->rom_size = kept.rom_size;
  s->rom_mask = kept.rom_mask;
  s->ram = kept.ram;
  s->ram_size = kept.ram_size;
  s->ram_mask = kept.ram_mask;
  s->render_pixels = kept.render_pixels;
  s->render_coverage = kept.render_coverage;
  s->latched_pixels = kept.latched_pixels;
  s->latched_coverage = kept.latched_coverage;
  s->state_snapshot = kept.state_snapshot;
  s->ram_snapshot = kept.ram_snapshot;
  s->enhancement_mode = kept.enhancement_mode;
  s->side_extension = kept.side_extension;
  s->instructions = kept.instructions;
  s->version = 4;
  s->prefetch = 0x01;
  // No plot can produce this key: the largest is 31 | 255 << 5, or $1FFF. The first plot therefore
  // opens a new row.
  s->primary.key = 0xFFFF;
  s->secondary.key = 0xFFFF;
  s->last_master_time = kUnanchored;
}

// The main CPU's start of the designated frame program: keep its state and RAM.
void capture(RastorState* s) {
  // Proceeds only for the configured bank and start address, with buffers present and both bound
  // words wholly inside RAM.
  if (s->enhancement_mode != 1 || s->side_extension == 0 || s->program_bank != s->match_bank ||
      s->r[15] != s->match_pc || s->render_pixels == nullptr || s->state_snapshot == nullptr ||
      s->ram_snapshot == nullptr || static_cast<uint32_t>(s->word_offset1) + 1 >= s->ram_size ||
      static_cast<uint32_t>(s->word_offset2) + 1 >= s->ram_size) {
    return;
  }
  const uint16_t left = static_cast<uint16_t>(s->ram[s->word_offset1] | s->ram[s->word_offset1 + 1] << 8);
  const uint16_t right = static_cast<uint16_t>(s->ram[s->word_offset2] | s->ram[s->word_offset2 + 1] << 8);
  s->left_word = left;
  s->right_word = right;
  // Room for columns 0 to right plus the extension on both sides: right 223 and side 40 give 304
  // columns.
  const uint32_t width = static_cast<uint32_t>(right) + 2u * s->side_extension + 1;
  if (width > kRastorWideColumns || left > right) return;
  s->frame_width = static_cast<uint16_t>(width);
  // The caller has set the running flag by now, so the copy is a core about to start, which is
  // what the loop in replay() needs. The copied pointers are replaced there before use.
  memcpy(s->state_snapshot, s, sizeof(RastorState));
  memcpy(s->ram_snapshot, s->ram, s->ram_size);
  s->armed = 1;
}

// Stores low byte first and ignores a word that would run past the end of RAM.
void put_word(uint8_t* ram, uint32_t ram_size, uint16_t offset, uint16_t value) {
  if (static_cast<uint32_t>(offset) + 1 >= ram_size) return;
  ram[offset] = static_cast<uint8_t>(value);
  ram[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Re-runs the captured frame program on copies, its bounds widened, into the
// render buffers. The live core spends no time on it.
void replay(RastorState* s) {
  // Cleared before the early returns, since rastor_sync would otherwise call this again after the
  // next instruction.
  s->requested = 0;
  if (s->render_pixels != nullptr) memset(s->render_pixels, 0, kRastorWideFrameBytes);
  if (s->render_coverage != nullptr) memset(s->render_coverage, 0, kRastorWideFrameBytes);
  s->frame_valid = 0;
  if (s->enhancement_mode != 1 || !buffers_exist(s)) return;
  // The frame must hold the widened bounds: the side extension or the lines
  // may have been changed since the capture measured the frame.
  const uint32_t width = s->frame_width;
  const uint32_t lines = std::min<uint32_t>(s->lines, kRastorWideLines);
  const uint32_t side = s->side_extension;
  const uint32_t right = s->right_word;
  // Example: a frame captured with right 223 and side 40 is 304 columns wide. If the side has
  // since become 90, the picture would end at column 313, so the replay is given up.
  if (width > kRastorWideColumns || side + right >= width) return;
  // malloc(0) may return null, which would look like a failure here, hence at least one byte.
  uint8_t* work = static_cast<uint8_t*>(malloc(std::max<uint32_t>(s->ram_size, 1)));
  if (work == nullptr) return;
  memcpy(work, s->ram_snapshot, s->ram_size);

  RastorState r;
  memcpy(&r, s->state_snapshot, sizeof(r));
  // The snapshot's pointers date from the capture, and latching may have swapped buffers since, so
  // they are set again. RAM points to the working copy, which keeps the replay's writes away from
  // the live game.
  r.rom = s->rom;
  r.rom_size = s->rom_size;
  r.rom_mask = s->rom_mask;
  r.ram = work;
  r.ram_size = s->ram_size;
  r.ram_mask = s->ram_mask;
  r.render_pixels = s->render_pixels;
  r.render_coverage = s->render_coverage;
  r.latched_pixels = nullptr;
  r.latched_coverage = nullptr;
  r.state_snapshot = nullptr;
  r.ram_snapshot = nullptr;
  r.enhancement_mode = 1;
  r.frame_width = static_cast<uint16_t>(width);
  r.lines = static_cast<uint8_t>(lines);
  r.side_extension = static_cast<uint8_t>(side);
  r.left_word = s->left_word;
  r.right_word = s->right_word;
  r.armed = 0;
  r.requested = 0;
  // Sends the plot and pixel-read opcodes to the wide frame instead of the bitmap in RAM.
  r.replaying = 1;
  r.zero_word_count = 0;

  for (uint32_t i = 0; i < std::min<uint32_t>(s->zero_word_count, 8); ++i) {
    const uint32_t o = s->zero_words[i];
    if (o + 1 < s->ram_size) {
      work[o] = 0;
      work[o + 1] = 0;
    }
  }
  // Pixels still cached at the capture belong to the picture about to be copied. The secondary
  // cache holds the older ones and goes first, so the primary wins where both cover a pixel.
  rastor_flush_pixel(&r, &r.secondary);
  rastor_flush_pixel(&r, &r.primary);
  for (uint32_t y = 0; y < lines; ++y) {
    for (uint32_t x = 0; x <= right; ++x) {
      // The existing bitmap is the background, shifted right by the side extension. Coverage stays
      // 0 for it, which sets it apart from pixels the replay draws.
      s->render_pixels[y * width + side + x] = read_pixel(&r, static_cast<uint8_t>(x), static_cast<uint8_t>(y), false);
    }
  }
  // The left bound shifts with the picture, and the right one becomes the frame's last column:
  // with side 40, words 16 and 223 become 56 and 303 in a 304-column frame. Written after the zero
  // words, the bounds hold even if both name the same address.
  put_word(work, s->ram_size, s->word_offset1, static_cast<uint16_t>(s->left_word + side));
  put_word(work, s->ram_size, s->word_offset2, static_cast<uint16_t>(s->right_word + 2 * side));

  bool ok = true;
  uint32_t steps = 0;
  while (r.status & kRastorRunning) {
    // A program run with altered bounds might not reach its stop. The limit ends it, and the frame
    // is then left invalid.
    if (steps++ >= kRastorReplayStepLimit) {
      fputs("[rastor] widescreen replay exceeded guard\n", stderr);
      ok = false;
      break;
    }
    rastor_run_one(&r);
  }
  free(work);
  s->frame_valid = ok ? 1 : 0;
}

}  // namespace

// ---- lifecycle ---------------------------------------------------------------------------

RastorState* rastor_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  // Must be zeroed: clear_machine carries over the buffer pointers, the enhancement mode and the
  // instruction count, which have to start as null and 0.
  RastorState* s = static_cast<RastorState*>(calloc(1, sizeof(RastorState)));
  if (s == nullptr) return nullptr;
  // Every offset is masked with size - 1; a size that is not a power of two
  // is used only up to the largest power of two within it.
  s->rom = rom;
  // A null ROM gets size 0, so the size tests made before each access cover the missing pointer
  // too. RAM is treated alike.
  s->rom_size = rom != nullptr ? power_of_two_within(rom_size) : 0;
  s->rom_mask = s->rom_size != 0 ? s->rom_size - 1 : 0;
  s->ram = ram;
  s->ram_size = ram != nullptr ? power_of_two_within(ram_size) : 0;
  s->ram_mask = s->ram_size != 0 ? s->ram_size - 1 : 0;
  // Comes after the memory fields are set, because it preserves the values it finds in them.
  clear_machine(s);
  return s;
}

// Frees the record and its widescreen buffers. The ROM and RAM blocks stay with whoever passed
// them to rastor_create.
void rastor_destroy(RastorState* state) {
  if (state == nullptr) return;
  free_buffers(state);
  free(state);
}

void rastor_reset(RastorState* state) {
  if (state != nullptr) clear_machine(state);
}

bool rastor_irq_pending(RastorState* state) { return state != nullptr && (state->irq_line & 1) != 0; }

// ---- main-CPU view -----------------------------------------------------------------------

uint8_t rastor_cpu_read_io(RastorState* state, uint16_t address) {
  RastorState* s = state;
  if (s == nullptr) return 0;
  // The register window repeats every $400 bytes.
  const uint16_t reg = address & 0x3FF;
  // Two bytes per register, low byte first: $1E and $1F are the halves of R15.
  if (reg < 0x20) return static_cast<uint8_t>(s->r[reg >> 1] >> (8 * (reg & 1)));
  // The window begins at the cache base. With a base of $8120, register $100 reads index $120, the
  // slot rastor_read_opcode uses for address $8120.
  if (reg >= 0x100 && reg < 0x300) return s->cache[((reg - 0x100) + s->cache_base) & 0x1FF];
  switch (reg) {
    case 0x30: return static_cast<uint8_t>(s->status);
    case 0x31: {
      // Taken before the interrupt flag is cleared, so the reader still sees it. The read itself
      // acknowledges the interrupt and drops the line.
      const uint8_t v = static_cast<uint8_t>(s->status >> 8);
      s->status = static_cast<uint16_t>(s->status & ~kRastorIrq);
      s->irq_line = 0;
      return v;
    }
    case 0x34: return s->program_bank;
    case 0x36: return s->rom_bank;
    case 0x3B: return s->version;
    case 0x3C: return s->ram_bank;
    case 0x3E: return static_cast<uint8_t>(s->cache_base);
    case 0x3F: return static_cast<uint8_t>(s->cache_base >> 8);
    default: return 0;
  }
}

void rastor_cpu_write_io(RastorState* state, uint16_t address, uint8_t value) {
  RastorState* s = state;
  if (s == nullptr) return;
  const uint16_t reg = address & 0x3FF;
  if (reg < 0x20) {
    const unsigned n = reg >> 1;
    s->r[n] = (reg & 1) ? static_cast<uint16_t>((s->r[n] & 0x00FF) | value << 8)
                        : static_cast<uint16_t>((s->r[n] & 0xFF00) | value);
    s->r_written[n] = 1;
    // Either half of R14 starts a ROM buffer read, and a second write restarts the delay. The byte
    // is fetched when the delay runs out, with the R14 of that moment.
    if (n == 14) {
      s->status = static_cast<uint16_t>(s->status | kRastorRomPending);
      s->rom_delay = fetch_cost(s);
    }
    // The high byte of R15 starts the core, so the low byte must be written beforehand. The
    // running flag is set ahead of capture() so that the snapshot includes it.
    if (reg == 0x1F) {
      s->status = static_cast<uint16_t>(s->status | kRastorRunning);
      capture(s);
    }
    return;
  }
  if (reg >= 0x100 && reg < 0x300) {
    const unsigned index = ((reg - 0x100) + s->cache_base) & 0x1FF;
    s->cache[index] = value;
    // A line counts as loaded once its last byte is written; index $12F validates line $12. An
    // upload that stops short of a line's end leaves the line to be read from memory at the first
    // fetch.
    if ((index & 15) == 15) s->line_valid[index >> 4] = 1;
    return;
  }
  switch (reg) {
    case 0x30: {
      // Clearing the running flag from outside also resets the cache window. A stop by opcode $00
      // leaves the cache as it is.
      const bool was_running = (s->status & kRastorRunning) != 0;
      s->status = static_cast<uint16_t>((s->status & 0xFF00) | value);
      if (was_running && !(value & kRastorRunning)) {
        s->cache_base = 0;
        invalidate_cache(s);
      }
      break;
    }
    case 0x31: s->status = static_cast<uint16_t>((s->status & 0x00FF) | value << 8); break;
    case 0x33: s->reg_3033 = value & 1; break;
    case 0x34:
      s->program_bank = value & 0x7F;
      // Cache lines don't record their bank, so lines loaded from the old bank would otherwise be
      // executed as if they came from the new one.
      invalidate_cache(s);
      break;
    case 0x37: s->config = value & 0xA0; break;
    case 0x38: s->screen_base = value; break;
    case 0x39: s->clock_select = value & 1; break;
    case 0x3A: s->screen_mode = value & 0x3F; break;
    default: break;
  }
}

uint8_t rastor_cpu_read_rom(RastorState* state, uint32_t offset, uint8_t open_bus) {
  const RastorState* s = state;
  if (s == nullptr) return open_bus;
  if ((s->status & kRastorRunning) && (s->screen_mode & kRastorModeRomOwned)) {
    // While the core owns the ROM the main CPU reads the interrupt-vector
    // pattern that sends it to a waiting loop.
    static constexpr uint8_t kOwned[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
    return kOwned[offset & 15];
  }
  // The offset is a position in the ROM image, not a bus address; it wraps at the ROM size.
  return s->rom_size != 0 ? s->rom[offset & s->rom_mask] : open_bus;
}

uint8_t rastor_cpu_read_ram(RastorState* state, uint32_t address, uint8_t open_bus) {
  const RastorState* s = state;
  if (s == nullptr || s->ram_size == 0) return open_bus;
  // Hidden from the main CPU only while the core is running and has also been given the RAM.
  if ((s->status & kRastorRunning) && (s->screen_mode & kRastorModeRamOwned)) return open_bus;
  return s->ram[address & s->ram_mask];
}

void rastor_cpu_write_ram(RastorState* state, uint32_t address, uint8_t value) {
  if (state == nullptr || state->ram_size == 0) return;
  state->ram[address & state->ram_mask] = value;
}

// ---- clocking ----------------------------------------------------------------------------

void rastor_sync(RastorState* state, uint64_t master_time) {
  RastorState* s = state;
  // The guard turns away a nested call for the same chip, which would otherwise spend the same
  // cycles twice.
  if (s == nullptr || s->sync_guard) return;
  if (master_time < s->last_master_time) {  // also the first sync after create or reset
    s->last_master_time = master_time;
    s->cycles_due = 0;
    return;
  }
  // The balance is signed: an instruction can cost more than is left, and the overdraft is paid
  // from the next sync.
  s->cycles_due += static_cast<int64_t>(std::min(master_time - s->last_master_time, kMaxElapsed));
  s->last_master_time = master_time;
  s->sync_guard = 1;
  uint32_t steps = 0;
  // Fewer than 6 due cycles wait for the next call, as does whatever the step limit leaves over. A
  // stopped core owed 100 cycles takes 16 steps, 96 cycles, and keeps 4.
  while (s->cycles_due >= kIdleStep && steps < kRastorSyncStepLimit) {
    if (!(s->status & kRastorRunning)) {
      // A stopped core idles in steps of 6: take every step that is due at
      // once (pending buffer operations complete at the same moments).
      const uint64_t idle = std::min<uint64_t>(static_cast<uint64_t>(s->cycles_due) / kIdleStep,
                                               kRastorSyncStepLimit - steps);
      rastor_step_clocks(s, static_cast<uint32_t>(idle * kIdleStep));
      steps += static_cast<uint32_t>(idle);
      continue;
    }
    rastor_run_one(s);
    ++steps;
    // The instruction that stopped the core is complete here. The replay works on copies, so the
    // live core's cycles and registers stay as they are.
    if (s->requested) replay(s);
  }
  s->sync_guard = 0;
}

uint32_t rastor_fetch_cost(const RastorState* state) { return state != nullptr ? fetch_cost(state) : 0; }

// The one place where the core's time passes. Both buffers count down over the same cycles, and an
// operation whose delay is used up completes within the call. Code that reads or replaces a buffer
// must therefore step or sync first.
void rastor_step_clocks(RastorState* state, uint32_t master_cycles) {
  RastorState* s = state;
  if (s == nullptr) return;
  if (s->rom_delay != 0) {
    if (s->rom_delay > master_cycles) {
      s->rom_delay -= master_cycles;
    } else {
      s->rom_delay = 0;
      // Bank and R14 are read on completion, not when the read was started.
      s->rom_buffer = rastor_bus_read(s, static_cast<uint32_t>(s->rom_bank & 0x7F) << 16 | s->r[14]);
      s->status = static_cast<uint16_t>(s->status & ~kRastorRomPending);
    }
  }
  if (s->ram_delay != 0) {
    if (s->ram_delay > master_cycles) {
      s->ram_delay -= master_cycles;
    } else {
      s->ram_delay = 0;
      if (s->ram_size != 0) s->ram[data_offset(s, s->ram_write_address) & s->ram_mask] = s->ram_write_byte;
    }
  }
  s->cycles_due -= master_cycles;
}

// Waits exactly the remaining delay. The core pays for those cycles, and a pending RAM write moves
// on during them as well.
void rastor_sync_rom(RastorState* state) {
  if (state != nullptr && state->rom_delay != 0) rastor_step_clocks(state, state->rom_delay);
}

void rastor_sync_ram(RastorState* state) {
  if (state != nullptr && state->ram_delay != 0) rastor_step_clocks(state, state->ram_delay);
}

uint8_t rastor_read_rom_buffer(RastorState* state) {
  if (state == nullptr) return 0;
  rastor_sync_rom(state);
  return state->rom_buffer;
}

uint8_t rastor_read_ram_buffer(RastorState* state, uint16_t address) {
  RastorState* s = state;
  if (s == nullptr) return 0;
  // A byte still waiting in the buffer must reach RAM first, or a read of the same address would
  // return the old value.
  rastor_sync_ram(s);
  s->last_ram_address = address;
  return s->ram_size != 0 ? s->ram[data_offset(s, address) & s->ram_mask] : 0;
}

void rastor_write_ram_buffer(RastorState* state, uint16_t address, uint8_t value) {
  RastorState* s = state;
  if (s == nullptr) return;
  // There is room for one pending byte, so an earlier one is completed before it is replaced. The
  // new byte lands after the delay below while the core goes on working.
  rastor_sync_ram(s);
  s->last_ram_address = address;
  s->ram_write_address = address;
  s->ram_write_byte = value;
  s->ram_delay = fetch_cost(s);
}

// Maps the core's 24-bit addresses without spending time; callers charge the access themselves.
uint8_t rastor_bus_read(const RastorState* state, uint32_t address) {
  const RastorState* s = state;
  if (s == nullptr) return 0;
  const uint32_t bank = (address >> 16) & 0xFF;
  // Banks $00-$3F hold 32 KB of ROM each, seen in both halves of the bank: $018000 and $010000
  // both give offset $8000.
  if (bank < 0x40) return rom_at(s, (bank & 0x3F) * 0x8000 + (address & 0x7FFF));
  // Banks $40-$5F map ROM linearly in full 64 KB banks; the mask folds the address, so with 4 MB
  // or less $400000 is offset 0.
  if (bank < 0x60) return rom_at(s, address & 0xFFFFFF);
  if ((bank == 0x70 || bank == 0x71) && s->ram_size != 0) return s->ram[address & s->ram_mask];
  return 0;
}

void rastor_bus_write(RastorState* state, uint32_t address, uint8_t value) {
  RastorState* s = state;
  if (s == nullptr || s->ram_size == 0) return;
  const uint32_t bank = (address >> 16) & 0xFF;
  // Writes outside the RAM banks are dropped.
  if (bank == 0x70 || bank == 0x71) s->ram[address & s->ram_mask] = value;
}

// ---- core --------------------------------------------------------------------------------

uint8_t rastor_read_opcode(RastorState* state, uint16_t address) {
  RastorState* s = state;
  if (s == nullptr) return 0;
  // The difference wraps in 16 bits, so an address below the base becomes large and misses the
  // window: base $8120 and address $8110 give $FFF0.
  const uint16_t offset = static_cast<uint16_t>(address - s->cache_base);
  if (offset < 512) {
    // The cache holds each byte at the low 9 bits of its address, so that
    // bytes the main CPU writes through $3100 are the ones fetched.
    const unsigned index = address & 0x1FF;
    const unsigned line = index >> 4;
    // The first fetch from a line loads all 16 bytes and pays for them: at 6 master cycles that is
    // 96, plus the cached fetch below. Later fetches from the line cost one core cycle.
    if (!s->line_valid[line]) {
      const uint32_t bank = static_cast<uint32_t>(s->program_bank & 0x7F) << 16;
      const uint16_t first = address & 0xFFF0;
      for (unsigned i = 0; i < 16; ++i) {
        rastor_step_clocks(s, fetch_cost(s));
        s->cache[line * 16 + i] = rastor_bus_read(s, bank | static_cast<uint16_t>(first + i));
      }
      s->line_valid[line] = 1;
    }
    rastor_step_clocks(s, core_cycle(s));
    return s->cache[index];
  }
  const uint8_t bank = s->program_bank & 0x7F;
  if (bank <= 0x5F) {
    // Outside the cache, a pending buffer read finishes before the opcode is fetched from ROM.
    // Banks above $5F wait for the RAM buffer instead.
    rastor_sync_rom(s);
    rastor_step_clocks(s, fetch_cost(s));
    return rastor_bus_read(s, static_cast<uint32_t>(bank) << 16 | address);
  }
  rastor_sync_ram(s);
  rastor_step_clocks(s, fetch_cost(s));
  if ((bank == 0x70 || bank == 0x71) && s->ram_size != 0) {
    return s->ram[(static_cast<uint32_t>(bank) << 16 | address) & s->ram_mask];
  }
  return 0;
}

void rastor_run_one(RastorState* state) {
  RastorState* s = state;
  if (s == nullptr) return;
  if (!(s->status & kRastorRunning)) {
    rastor_step_clocks(s, kIdleStep);
    return;
  }
  const uint8_t op = s->prefetch;
  // The next byte is fetched before the current opcode runs. This is why the byte after a jump is
  // still executed.
  s->prefetch = rastor_read_opcode(s, s->r[15]);
  // Cleared just before execute, so that a write of R15 by the main CPU isn't mistaken for a jump
  // by this instruction.
  s->r_written[15] = 0;
  ++s->instructions;
  if (!execute(s, op)) {
    // Prefixes and register choices last for one ordinary instruction; afterwards source and
    // destination are R0 again.
    s->status = static_cast<uint16_t>(s->status & ~(kRastorPrefix1 | kRastorPrefix2 | kRastorPair));
    s->source = 0;
    s->destination = 0;
  }
  // Handled once the instruction is done, so the ROM delay starts after its own time has passed.
  if (s->r_written[14]) {
    s->r_written[14] = 0;
    s->status = static_cast<uint16_t>(s->status | kRastorRomPending);
    s->rom_delay = fetch_cost(s);
  }
  // After a jump R15 already is the address to fetch next, so it is not advanced.
  if (!s->r_written[15]) s->r[15] = static_cast<uint16_t>(s->r[15] + 1);
}

// ---- plotting ----------------------------------------------------------------------------

uint32_t rastor_bits_per_pixel(const RastorState* state) {
  static constexpr uint32_t kBits[4] = {2, 4, 4, 8};
  return state != nullptr ? kBits[state->screen_mode & 3] : 0;
}

uint32_t rastor_pixel_address(const RastorState* state, uint8_t x, uint8_t y) {
  const RastorState* s = state;
  if (s == nullptr) return 0;
  const unsigned h = ((s->screen_mode & kRastorModeHeight1) ? 2u : 0u) + ((s->screen_mode & kRastorModeHeight0) ? 1u : 0u);
  uint32_t ch;
  if ((s->plot_options & kRastorPlotObject) || h == 3) {
    // Object layout: four blocks of 16 by 16 characters, chosen by bit 7 of x and of y. x = $88, y
    // = $10 gives 2 * 16 + 1 + 256 = 289.
    ch = ((y >> 3) & 15u) * 16 + ((x >> 3) & 15u) + ((x & 0x80) ? 256u : 0u) + ((y & 0x80) ? 512u : 0u);
  } else {
    // Characters run down the columns. With 20 per column, x = 24, y = 40 gives 3 * 20 + 5 = 65.
    ch = (x >> 3) * (16u + 4u * h) + (y >> 3);  // 16, 20 or 24 characters per column
  }
  // A character takes 8 bytes per plane, and its rows lie 2 bytes apart. Character 65 at 4 bits
  // per pixel, row 0, with screen base 1 is at $700000 + 1024 + 2080 = $700C20.
  return 0x700000u + s->screen_base * 1024u + ch * rastor_bits_per_pixel(s) * 8u + (y & 7u) * 2u;
}

void rastor_plot(RastorState* state, uint8_t x, uint8_t y) {
  RastorState* s = state;
  if (s == nullptr || transparent(s)) return;
  const uint8_t colour = plot_colour(s, x, y);
  // One key stands for a row of eight pixels: x = 20, y = 3 gives 2 | 96 = 98.
  const uint16_t key = static_cast<uint16_t>((x >> 3) | (y << 5));
  // Plotting moved to another row. The secondary cache is written out to make room, the primary
  // takes its place with whatever pixels it has, and a new row begins.
  if (s->primary.key != key) {
    rastor_flush_pixel(s, &s->secondary);
    s->secondary = s->primary;
    s->primary.key = key;
    s->primary.pending = 0;
  }
  const unsigned index = 7 - (x & 7u);
  // Slots are numbered like the bits of a plane byte, so slot 7 is the leftmost pixel.
  s->primary.colour[index] = colour;
  s->primary.pending = static_cast<uint8_t>(s->primary.pending | 1u << index);
  // A full row is handed on at once, because it can be written without reading RAM. It reaches the
  // bitmap at a later flush; until then the secondary cache is the only place that holds it.
  if (s->primary.pending == 0xFF) {
    rastor_flush_pixel(s, &s->secondary);
    s->secondary = s->primary;
    s->primary.pending = 0;
  }
}

void rastor_flush_pixel(RastorState* state, RastorPixelCache* cache) {
  RastorState* s = state;
  if (s == nullptr || cache == nullptr || cache->pending == 0) return;
  // Turns the key back into a position: 98 gives x = 16, y = 3. Screen mode, base and plot options
  // are those in force now, not those at the time of plotting.
  const uint32_t row =
      rastor_pixel_address(s, static_cast<uint8_t>((cache->key & 31) * 8), static_cast<uint8_t>(cache->key >> 5));
  const uint32_t bpp = rastor_bits_per_pixel(s);
  const uint8_t mask = cache->pending;
  for (uint32_t p = 0; p < bpp; ++p) {
    uint8_t byte = 0;
    // Collects bit p of the eight colours into the byte for plane p.
    for (unsigned k = 0; k < 8; ++k) byte = static_cast<uint8_t>(byte | ((cache->colour[k] >> p) & 1u) << k);
    const uint32_t at = row + (p >> 1) * 16 + (p & 1);
    // A partial row must keep its neighbours' pixels, so each plane is read and merged first. This
    // doubles the cost: at 4 bits per pixel and 6 cycles an access, 48 cycles instead of 24.
    if (mask != 0xFF) {
      rastor_step_clocks(s, fetch_cost(s));
      byte = static_cast<uint8_t>((byte & mask) | (rastor_bus_read(s, at) & ~mask));
    }
    rastor_step_clocks(s, fetch_cost(s));
    rastor_bus_write(s, at, byte);
  }
  cache->pending = 0;
}

// Writes out both caches before reading, so the result includes the latest plots. The older
// secondary goes first, because both caches can hold the same row.
uint8_t rastor_rpix(RastorState* state, uint8_t x, uint8_t y) {
  RastorState* s = state;
  if (s == nullptr) return 0;
  rastor_flush_pixel(s, &s->secondary);
  rastor_flush_pixel(s, &s->primary);
  return read_pixel(s, x, y, true);
}

void rastor_enhanced_plot(RastorState* state, uint16_t x, uint8_t y) {
  RastorState* s = state;
  if (s == nullptr || transparent(s)) return;
  // The column is checked as well as the line: an x past the width would otherwise land in the
  // next line of the frame.
  if (x >= s->frame_width || y >= s->lines || s->frame_width > kRastorWideColumns || s->render_pixels == nullptr ||
      s->render_coverage == nullptr) {
    return;
  }
  // Dithering uses the column before the left extension was added, so the pattern lines up with
  // the ordinary picture even if the extension is odd.
  const uint8_t colour = plot_colour(s, static_cast<unsigned>(x - s->side_extension), y);
  const uint32_t at = static_cast<uint32_t>(y) * s->frame_width + x;
  s->render_pixels[at] = colour;
  // Drawing colour 0, possible when plotting of zero is enabled, removes the coverage of an
  // earlier pixel.
  s->render_coverage[at] = colour != 0 ? 1 : 0;
}

// ---- widescreen control ------------------------------------------------------------------

void rastor_set_enhancement_mode(RastorState* state, uint32_t mode) {
  RastorState* s = state;
  if (s == nullptr) return;
  const uint32_t m = mode == 1 ? 1 : 0;
  // Setting the current mode again keeps the widescreen settings. A real change clears the side
  // extension and the frame marks, so rastor_set_widescreen has to follow; the buffers are kept
  // for reuse.
  if (m == s->enhancement_mode) return;
  s->enhancement_mode = m;
  s->frame_width = 0;
  s->lines = 0;
  s->side_extension = 0;
  s->armed = s->requested = s->replaying = s->latched_available = s->frame_valid = 0;
  s->zero_word_count = 0;
}

uint32_t rastor_get_enhancement_mode(const RastorState* state) { return state != nullptr ? state->enhancement_mode : 0; }

RastorState* rastor_set_widescreen(RastorState* state, uint32_t side_extension, uint8_t match_bank, uint16_t match_pc,
                                   uint16_t word_offset1, uint16_t word_offset2, uint32_t lines) {
  RastorState* s = state;
  if (s == nullptr) return nullptr;
  // Outside mode 1 nothing is configured, and null tells the caller so. A successful call returns
  // the state itself, even with an extension of 0.
  if (s->enhancement_mode != 1) {
    s->side_extension = 0;
    return nullptr;
  }
  const uint8_t e = static_cast<uint8_t>(std::min<uint32_t>(side_extension, 111));
  if (e == 0) {
    s->armed = s->requested = s->replaying = s->latched_available = s->frame_valid = 0;
  } else if (e != s->side_extension) {
    // A finished frame was measured with the old extension, so it is withdrawn until a new one has
    // been replayed and latched.
    s->latched_available = 0;
    s->frame_valid = 0;
  }
  s->side_extension = e;
  s->match_bank = match_bank;
  s->match_pc = match_pc;
  s->word_offset1 = word_offset1;
  s->word_offset2 = word_offset2;
  s->lines = static_cast<uint8_t>(std::min<uint32_t>(lines, kRastorWideLines));
  // Allocated on the first use of a nonzero extension and sized for the largest frame, so later
  // changes of size need no new memory.
  if (e != 0 && !buffers_exist(s)) {
    free_buffers(s);
    s->render_pixels = static_cast<uint8_t*>(calloc(1, kRastorWideFrameBytes));
    s->render_coverage = static_cast<uint8_t*>(calloc(1, kRastorWideFrameBytes));
    s->latched_pixels = static_cast<uint8_t*>(calloc(1, kRastorWideFrameBytes));
    s->latched_coverage = static_cast<uint8_t*>(calloc(1, kRastorWideFrameBytes));
    s->state_snapshot = static_cast<RastorState*>(calloc(1, sizeof(RastorState)));
    s->ram_snapshot = static_cast<uint8_t*>(malloc(std::max<uint32_t>(s->ram_size, 1)));
    // If one allocation fails the whole set is released and the extension returns to 0, which
    // keeps capture() from starting.
    if (!buffers_exist(s)) {
      free_buffers(s);
      s->side_extension = 0;
      return nullptr;
    }
  }
  return s;
}

void rastor_set_widescreen_replay_zero_words(RastorState* state, const uint16_t* offsets, uint32_t count) {
  RastorState* s = state;
  if (s == nullptr) return;
  if (s->enhancement_mode != 1 || offsets == nullptr) {
    s->zero_word_count = 0;
    return;
  }
  // At most eight offsets are kept; extra ones are ignored. They are copied, so the caller's array
  // need not outlive the call. replay() clears these words in its RAM copy before the program
  // runs.
  s->zero_word_count = static_cast<uint8_t>(std::min<uint32_t>(count, 8));
  for (uint32_t i = 0; i < s->zero_word_count; ++i) s->zero_words[i] = offsets[i];
}

void rastor_latch_widescreen_frame(RastorState* state) {
  RastorState* s = state;
  // Needs a newly completed replay. Without that test a second call would swap the previous
  // picture back in.
  if (s == nullptr || s->enhancement_mode != 1 || !s->frame_valid) return;
  std::swap(s->render_pixels, s->latched_pixels);
  std::swap(s->render_coverage, s->latched_coverage);
  s->latched_available = 1;
  s->frame_valid = 0;
}

int rastor_get_widescreen_frame(const RastorState* state, const uint8_t** pixels, const uint8_t** coverage,
                                uint32_t* width, uint32_t* lines) {
  const RastorState* s = state;
  if (s == nullptr || s->enhancement_mode != 1 || !s->latched_available || s->latched_pixels == nullptr ||
      s->latched_coverage == nullptr) {
    return 0;
  }
  // The pointers lead to the chip's own buffers. After the next successful latch they are the ones
  // being drawn into, and rastor_destroy frees them, so a caller that needs the picture longer
  // must copy it.
  if (pixels != nullptr) *pixels = s->latched_pixels;
  if (coverage != nullptr) *coverage = s->latched_coverage;
  if (width != nullptr) *width = s->frame_width;
  if (lines != nullptr) *lines = s->lines;
  return 1;
}

// ---- diagnostics -------------------------------------------------------------------------

uint64_t rastor_instructions_executed(const RastorState* state) { return state != nullptr ? state->instructions : 0; }
