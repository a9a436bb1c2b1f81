// The shared arithmetic against hand-worked cases, binary and decimal.
#include "runtime/alu816.h"

#include <gtest/gtest.h>

namespace {

// Checks the shared arithmetic in three ways: a table of worked additions and subtractions, a full
// sweep of two-digit decimal operands, and single cases for compares, shifts, increments and bit
// tests. Each table row holds the operands, mode, width and carry in, with the expected result and
// flags, and one loop picks the operation from the row. The sweep computes its expectations with
// ordinary integers instead.
struct ArithCase {
  const char* what;
  bool sub, decimal, wide;
  uint16_t a, b;
  // For subtraction a set carry means no borrow, going in and coming out: decimal 46-12 with it
  // clear gives 33, not 34.
  bool c_in;
  uint16_t value;
  bool n, v, z, c;
};

// V is expected from the sum before its high digit is corrected: 58+46+1 reaches $A5, negative
// from two positive operands, so V is set although the result is $05. Digits above 9 still get the
// correction of 6: $0F+$01 is $10, then $16.
const ArithCase kArith[] = {
    // binary 8-bit
    {"adc8 plain", false, false, false, 0x12, 0x34, false, 0x46, false, false, false, false},
    {"adc8 carry in", false, false, false, 0x12, 0x34, true, 0x47, false, false, false, false},
    {"adc8 wraps to zero", false, false, false, 0xFF, 0x01, false, 0x00, false, false, true, true},
    {"adc8 signed overflow", false, false, false, 0x7F, 0x01, false, 0x80, true, true, false, false},
    {"adc8 keeps high byte out", false, false, false, 0xAB12, 0x01, false, 0x13, false, false, false, false},
    {"adc8 zero without carry", false, false, false, 0x00, 0x00, false, 0x00, false, false, true, false},
    {"sbc8 plain", true, false, false, 0x50, 0x20, true, 0x30, false, false, false, true},
    {"sbc8 borrow out", true, false, false, 0x20, 0x50, true, 0xD0, true, false, false, false},
    {"sbc8 overflow", true, false, false, 0x80, 0x01, true, 0x7F, false, true, false, true},
    // binary 16-bit
    {"adc16", false, false, true, 0x1234, 0x4321, false, 0x5555, false, false, false, false},
    {"adc16 carry out", false, false, true, 0xFFFF, 0x0002, false, 0x0001, false, false, false, true},
    {"adc16 overflow", false, false, true, 0x7FFF, 0x0001, false, 0x8000, true, true, false, false},
    {"sbc16", true, false, true, 0x1000, 0x0001, true, 0x0FFF, false, false, false, true},
    // decimal 8-bit
    {"dadc 09+01", false, true, false, 0x09, 0x01, false, 0x10, false, false, false, false},
    {"dadc 99+01", false, true, false, 0x99, 0x01, false, 0x00, false, false, true, true},
    {"dadc 58+46+1 (V from the uncorrected sum)", false, true, false, 0x58, 0x46, true, 0x05, false, true, false, true},
    {"dadc 45+45", false, true, false, 0x45, 0x45, false, 0x90, true, true, false, false},
    {"dadc invalid 0F+01", false, true, false, 0x0F, 0x01, false, 0x16, false, false, false, false},
    {"dadc invalid FF+FF", false, true, false, 0xFF, 0xFF, false, 0x54, false, false, false, true},
    {"dsbc 10-01", true, true, false, 0x10, 0x01, true, 0x09, false, false, false, true},
    {"dsbc 00-01", true, true, false, 0x00, 0x01, true, 0x99, true, false, false, false},
    {"dsbc 46-12 borrow in", true, true, false, 0x46, 0x12, false, 0x33, false, false, false, true},
    {"dsbc 21-34", true, true, false, 0x21, 0x34, true, 0x87, true, false, false, false},
    // decimal 16-bit
    {"dadc16 0999+0001", false, true, true, 0x0999, 0x0001, false, 0x1000, false, false, false, false},
    {"dadc16 9999+0001", false, true, true, 0x9999, 0x0001, false, 0x0000, false, false, true, true},
    {"dadc16 1234+8766", false, true, true, 0x1234, 0x8766, false, 0x0000, false, false, true, true},
    {"dsbc16 1000-0001", true, true, true, 0x1000, 0x0001, true, 0x0999, false, false, false, true},
    {"dsbc16 0000-0001", true, true, true, 0x0000, 0x0001, true, 0x9999, true, false, false, false},
};

TEST(Alu816, ArithmeticTable) {
  for (const ArithCase& t : kArith) {
    const alu816::Arith r =
        t.sub ? alu816::sbc(t.a, t.b, t.c_in, t.decimal, t.wide) : alu816::adc(t.a, t.b, t.c_in, t.decimal, t.wide);
    // EXPECT lets the remaining rows run after a mismatch, and the row's text tells which one
    // failed.
    EXPECT_EQ(r.value, t.value) << t.what;
    EXPECT_EQ(r.n, t.n) << t.what;
    EXPECT_EQ(r.v, t.v) << t.what;
    EXPECT_EQ(r.z, t.z) << t.what;
    EXPECT_EQ(r.c, t.c) << t.what;
  }
}

// Decimal addition of valid BCD digits must agree with decimal arithmetic.
TEST(Alu816, DecimalMatchesDecimalArithmeticForValidDigits) {
  for (int x = 0; x < 100; ++x) {
    for (int y = 0; y < 100; ++y) {
      for (int c = 0; c < 2; ++c) {
        // Packs one decimal digit into each nibble: 47 becomes $47.
        const uint16_t bx = static_cast<uint16_t>((x / 10) << 4 | (x % 10));
        const uint16_t by = static_cast<uint16_t>((y / 10) << 4 | (y % 10));
        const alu816::Arith add = alu816::adc(bx, by, c, true, false);
        const int sum = x + y + c;
        // The hundreds go to the carry alone: 99+99+1 is 199, so the value is $99 with carry set.
        ASSERT_EQ(add.value, ((sum % 100) / 10) << 4 | (sum % 10)) << x << "+" << y << "+" << c;
        ASSERT_EQ(add.c, sum >= 100);
        const alu816::Arith sub = alu816::sbc(bx, by, c, true, false);
        // A clear carry takes one more away. With 21-34 and carry set the difference is -13, which
        // wraps to 87 with carry clear.
        const int diff = x - y - (1 - c);
        // The difference can be as low as -100, so 100 is added first; % on a negative number
        // would give a negative remainder.
        const int wrapped = (diff + 100) % 100;
        ASSERT_EQ(sub.value, (wrapped / 10) << 4 | (wrapped % 10)) << x << "-" << y << " c" << c;
        ASSERT_EQ(sub.c, diff >= 0);
      }
    }
  }
}

TEST(Alu816, CompareShiftAndLogic) {
  EXPECT_EQ((alu816::cmp(0x10, 0x10, false).z), true);
  EXPECT_EQ((alu816::cmp(0x10, 0x10, false).c), true);
  // Carry means the first operand is not below the second. $0F-$10 leaves $FF, hence carry clear
  // and N set.
  EXPECT_EQ((alu816::cmp(0x0F, 0x10, false).c), false);
  EXPECT_EQ((alu816::cmp(0x0F, 0x10, false).n), true);
  // Tells the widths apart: the low bytes alone, $FF against $00, would set carry.
  EXPECT_EQ((alu816::cmp(0x12FF, 0x1300, true).c), false);
  EXPECT_EQ((alu816::cmp(0xFF00, 0x00FF, false).z), false);  // only the low bytes compare

  alu816::Shift s = alu816::asl(0x81, false);
  EXPECT_EQ(s.value, 0x02);
  EXPECT_TRUE(s.c);
  // The old carry enters at bit 0 while bit 15 leaves into the carry.
  s = alu816::rol(0x8000, true, true);
  EXPECT_EQ(s.value, 0x0001);
  EXPECT_TRUE(s.c);
  // Here the old carry enters at bit 7 of the byte, which is why N is set.
  s = alu816::ror(0x01, true, false);
  EXPECT_EQ(s.value, 0x80);
  EXPECT_TRUE(s.c);
  EXPECT_TRUE(s.n);
  s = alu816::lsr(0x0001, true);
  EXPECT_EQ(s.value, 0);
  EXPECT_TRUE(s.z);
  EXPECT_TRUE(s.c);

  EXPECT_EQ(alu816::inc(0xFF, false).value, 0x00);
  EXPECT_TRUE(alu816::inc(0xFF, false).z);
  EXPECT_EQ(alu816::dec(0x0000, true).value, 0xFFFF);
  EXPECT_TRUE(alu816::dec(0x0000, true).n);

  // N and V copy bits 7 and 6 of the second operand, while Z comes from the AND of both, here $01
  // & $C0 = 0.
  const alu816::Bit b = alu816::bit(0x01, 0xC0, false);
  EXPECT_TRUE(b.n);
  EXPECT_TRUE(b.v);
  EXPECT_TRUE(b.z);
  // Z again reports the AND, not the stored value: $0F & $F1 is $01, so it stays clear while the
  // OR gives $FF.
  const alu816::TestBits t = alu816::tsb(0x0F, 0xF1, false);
  EXPECT_EQ(t.value, 0xFF);
  EXPECT_FALSE(t.z);
  // Clears in the second operand the bits set in the first: $F1 without $0F leaves $F0.
  const alu816::TestBits r = alu816::trb(0x0F, 0xF1, false);
  EXPECT_EQ(r.value, 0xF0);
}

}  // namespace
