// 65816 arithmetic shared by the recompiled-body kit and the interpreter, so
// that compiled and interpreted code compute identical results and flags.
//
// Every function takes and returns plain values; `wide` selects 16-bit data
// (otherwise only the low byte of each operand counts and the result fits in
// a byte). Flags that an operation does not define are left out of its result.
#pragma once

#include <cstdint>

namespace alu816 {

struct Arith {  // ADC, SBC
  uint16_t value;
  bool n, v, z, c;
};
struct Compare {  // CMP, CPX, CPY
  bool n, z, c;
};
struct Shift {  // ASL, LSR, ROL, ROR
  uint16_t value;
  bool n, z, c;
};
struct Logic {  // AND, ORA, EOR, INC, DEC, loads and transfers
  uint16_t value;
  bool n, z;
};

constexpr uint32_t mask_of(bool wide) { return wide ? 0xFFFFu : 0xFFu; }
constexpr uint32_t sign_of(bool wide) { return wide ? 0x8000u : 0x80u; }

constexpr Logic nz(uint32_t value, bool wide) {
  const uint32_t v = value & mask_of(wide);
  return {static_cast<uint16_t>(v), (v & sign_of(wide)) != 0, v == 0};
}

// ADC. In decimal mode the digits are added from the lowest nibble up; a digit
// sum above 9 is corrected by +6 with a carry into the next digit. The top
// digit is left uncorrected for V, then corrected by +$60 (+$6000) when the sum
// is above $9F ($9FFF). Invalid BCD digits go through the same steps.
constexpr Arith adc(uint16_t acc, uint16_t operand, bool carry, bool decimal, bool wide) {
  const uint32_t mask = mask_of(wide), sign = sign_of(wide);
  const uint32_t a = acc & mask, b = operand & mask;
  uint32_t r;
  if (!decimal) {
    r = a + b + (carry ? 1u : 0u);
  } else {
    const int digits = wide ? 4 : 2;
    r = carry ? 1u : 0u;
    for (int i = 0; i < digits - 1; ++i) {
      const uint32_t sh = 4u * static_cast<uint32_t>(i);
      const uint32_t nibble_mask = 0xFu << sh;
      // r holds the corrected lower digits plus the carry into digit i.
      r = (a & nibble_mask) + (b & nibble_mask) + r;
      if (r > (0x9u << sh) + ((1u << sh) - 1)) r = ((r + (0x6u << sh)) & ((0x10u << sh) - 1)) + (0x10u << sh);
    }
    const uint32_t top = 0xFu << (4u * static_cast<uint32_t>(digits - 1));
    r = (a & top) + (b & top) + r;
  }
  const bool v = ((~(a ^ b)) & (a ^ r) & sign) != 0;
  if (decimal && r > (wide ? 0x9FFFu : 0x9Fu)) r += wide ? 0x6000u : 0x60u;
  const uint32_t res = r & mask;
  return {static_cast<uint16_t>(res), (res & sign) != 0, v, res == 0, r > mask};
}

// SBC: adds the one's complement of the operand. In decimal mode a digit that
// produced no carry is corrected by -6 within the digit, and the result has
// $60 ($6000) subtracted when there was no carry out of the top digit.
constexpr Arith sbc(uint16_t acc, uint16_t operand, bool carry, bool decimal, bool wide) {
  const uint32_t mask = mask_of(wide), sign = sign_of(wide);
  const uint32_t a = acc & mask, b = ~static_cast<uint32_t>(operand) & mask;
  uint32_t r;
  if (!decimal) {
    r = a + b + (carry ? 1u : 0u);
  } else {
    const int digits = wide ? 4 : 2;
    r = carry ? 1u : 0u;
    for (int i = 0; i < digits - 1; ++i) {
      const uint32_t sh = 4u * static_cast<uint32_t>(i);
      const uint32_t nibble_mask = 0xFu << sh;
      r = (a & nibble_mask) + (b & nibble_mask) + r;
      const uint32_t limit = 0x10u << sh;  // a carry out of digit i
      if (r < limit) r = (r - (0x6u << sh)) & (limit - 1);
    }
    const uint32_t top = 0xFu << (4u * static_cast<uint32_t>(digits - 1));
    r = (a & top) + (b & top) + r;
  }
  const bool v = ((~(a ^ b)) & (a ^ r) & sign) != 0;
  const bool c = r > mask;  // the correction below never produces a carry
  if (decimal && !c) r -= wide ? 0x6000u : 0x60u;
  const uint32_t res = r & mask;
  return {static_cast<uint16_t>(res), (res & sign) != 0, v, res == 0, c};
}

constexpr Compare cmp(uint16_t reg, uint16_t operand, bool wide) {
  const uint32_t mask = mask_of(wide);
  const uint32_t r = (reg & mask) - (operand & mask);
  const uint32_t res = r & mask;
  return {(res & sign_of(wide)) != 0, res == 0, (reg & mask) >= (operand & mask)};
}

constexpr Shift asl(uint16_t value, bool wide) {
  const uint32_t r = (static_cast<uint32_t>(value) << 1) & mask_of(wide);
  return {static_cast<uint16_t>(r), (r & sign_of(wide)) != 0, r == 0, (value & sign_of(wide)) != 0};
}
constexpr Shift lsr(uint16_t value, bool wide) {
  const uint32_t r = (value & mask_of(wide)) >> 1;
  return {static_cast<uint16_t>(r), false, r == 0, (value & 1) != 0};
}
constexpr Shift rol(uint16_t value, bool carry, bool wide) {
  const uint32_t r = ((static_cast<uint32_t>(value) << 1) | (carry ? 1u : 0u)) & mask_of(wide);
  return {static_cast<uint16_t>(r), (r & sign_of(wide)) != 0, r == 0, (value & sign_of(wide)) != 0};
}
constexpr Shift ror(uint16_t value, bool carry, bool wide) {
  const uint32_t r = ((value & mask_of(wide)) >> 1) | (carry ? sign_of(wide) : 0u);
  return {static_cast<uint16_t>(r), (r & sign_of(wide)) != 0, r == 0, (value & 1) != 0};
}

constexpr Logic inc(uint16_t value, bool wide) { return nz(static_cast<uint32_t>(value) + 1, wide); }
constexpr Logic dec(uint16_t value, bool wide) { return nz(static_cast<uint32_t>(value) - 1, wide); }
constexpr Logic and_(uint16_t a, uint16_t b, bool wide) { return nz(a & b, wide); }
constexpr Logic ora(uint16_t a, uint16_t b, bool wide) { return nz(a | b, wide); }
constexpr Logic eor(uint16_t a, uint16_t b, bool wide) { return nz(a ^ b, wide); }

// BIT on memory: Z from acc & operand, N and V from the operand's top two bits.
// BIT #imm uses only z.
struct Bit {
  bool n, v, z;
};
constexpr Bit bit(uint16_t acc, uint16_t operand, bool wide) {
  const uint32_t m = operand & mask_of(wide);
  return {(m & sign_of(wide)) != 0, (m & (sign_of(wide) >> 1)) != 0, ((acc & m) & mask_of(wide)) == 0};
}

// TSB/TRB: Z from acc & operand; the stored value sets or clears acc's bits.
struct TestBits {
  uint16_t value;
  bool z;
};
constexpr TestBits tsb(uint16_t acc, uint16_t operand, bool wide) {
  const uint32_t m = mask_of(wide);
  return {static_cast<uint16_t>((operand | acc) & m), ((acc & operand) & m) == 0};
}
constexpr TestBits trb(uint16_t acc, uint16_t operand, bool wide) {
  const uint32_t m = mask_of(wide);
  return {static_cast<uint16_t>((operand & ~static_cast<uint32_t>(acc)) & m), ((acc & operand) & m) == 0};
}

}  // namespace alu816
