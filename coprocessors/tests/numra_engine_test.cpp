// The Numra's firmware-free command engine: every command against a table of
// inputs whose results a reference written here from the stated formulas
// computes (and, where the mathematics allows, against the real functions),
// the engine's handshake and latencies on the ports, its stop on unsupported
// commands, and agreement with a synthetic firmware on the commands it has.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coprocessors/numra.h"
#include "coprocessors/tests/numra_support.h"
#include "runtime/saveload.h"

namespace {

using numra_test::PortDriver;

// ---- reference, from the formulas ------------------------------------------------------

namespace ref {

// Keeps the low 16 bits and reads them as signed, so sums wrap instead of saturating: 0x8000 +
// 0x8000 gives 0, and 40000 gives -25536.
int16_t w16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
// Product of two numbers with 15 fraction bits. The shift rounds towards minus infinity, so a
// small negative product gives -1, not 0. 0x4000 x 0x4000 gives 0x2000; -32768 x -32768 gives
// 32768, which wraps to -32768.
int16_t fx(int64_t a, int64_t b) { return w16((a * b) >> 15); }

// Rounds towards zero and clamps, because 1.0 would be 32768 and does not fit: the top of the sine
// becomes 32767, while -1.0 is held exactly as -32768.
int16_t q15(double v) {
  const double x = v * 32768.0;
  if (x >= 32767.0) return 32767;
  if (x <= -32768.0) return -32768;
  return static_cast<int16_t>(std::trunc(x));
}

// Angles count 65536 units to the full circle, so 0x4000 is a quarter turn. Negative arguments
// work too, which the callers use when h + 0x4000 wraps to a negative 16-bit value.
double step_sin(int64_t h) { return std::sin(static_cast<double>(h) * 2.0 * M_PI / 65536.0); }

int16_t sine(int16_t angle) {
  const int64_t a = static_cast<uint16_t>(angle);
  // The upper half of the circle is the negated sine of 65536 - a, one level of recursion. 0x8000
  // has to be answered first: 65536 - 0x8000 is 0x8000 again, and the recursion would not end.
  if (a >= 0x8000) return a == 0x8000 ? 0 : w16(-sine(w16(65536 - a)));
  // The high byte picks one of 128 exact points in the half circle; the low byte f is the distance
  // from that point, covered by a straight line along the tangent.
  const int64_t h = a & 0x7F00;
  const int64_t f = a & 0x00FF;
  const int64_t s = q15(step_sin(h));
  const int64_t c = q15(step_sin(static_cast<int16_t>(h + 0x4000)));
  // 102944 / 32768 is about pi, so f x 102944 >> 15 turns f into radians with 15 fraction bits: f
  // = 128 gives 402, and 128 x pi is 402.1. That times the cosine is the first-order step; the
  // minimum stops a sum past 32767 from wrapping.
  return static_cast<int16_t>(std::min<int64_t>(s + ((c * ((f * 102944) >> 15)) >> 15), 32767));
}

int16_t cosine(int16_t angle) {
  int64_t a = static_cast<uint16_t>(angle);
  if (a >= 0x8000) {
    if (a == 0x8000) return -32768;
    // unused
    a = 65536 - a;
  }
  // The cosine is even, so a has been mirrored without a change of sign and is now at most 0x7FFF.
  const int64_t h = a & 0xFF00;
  const int64_t f = a & 0x00FF;
  const int64_t s = q15(step_sin(h));
  const int64_t c = q15(step_sin(static_cast<int16_t>(h + 0x4000)));
  const int64_t r = c - ((s * ((f * 102944) >> 15)) >> 15);
  // Near the half turn the straight step overshoots: for 0x7FFF, c is -32758, s is 804 and the
  // step is 19, so r is -32777. Such values become -32767, not -32768, which is the result for
  // 0x8000.
  return static_cast<int16_t>(r < -32768 ? -32767 : r);
}

// From normalize and inverse the pair means mant / 32768 x 2^exp. From normalize_double exp is
// instead the count of left shifts, so it grows as the value gets smaller; callers must not mix
// the two.
struct Norm {
  int16_t mant;
  int exp;
};

// Shifts left while bits 15 and 14 agree.
Norm normalize(int16_t v, int exp) {
  // Zero never gets differing top bits, so the loop below would not end for it. Both values take
  // 15 shifts at once: 0 stays 0, and -1 becomes 0x8000.
  if (v == 0 || v == -1) return {w16(static_cast<int64_t>(v) << 15), exp - 15};
  uint16_t u = static_cast<uint16_t>(v);
  int n = 0;
  // Each shift doubles the mantissa, and the exponent drops by one to keep the value: 0x0001 needs
  // 14 shifts to reach 0x4000, and 0xF000 needs 3 to reach 0x8000.
  while (((u >> 15) & 1) == ((u >> 14) & 1)) {
    u = static_cast<uint16_t>(u << 1);
    ++n;
  }
  return {static_cast<int16_t>(u), exp - n};
}

// Brings a 32-bit value to a 16-bit mantissa by moving its highest significant bit to bit 29 and
// keeping bits 30 to 15. For 25 that bit is bit 4, so the shift is 25 and the mantissa 0x6400.
Norm normalize_double(int32_t v) {
  // Complementing a negative value turns its leading sign bits into zeros, so one leading-zero
  // count serves both signs. 0 and -1 both give x = 0, which has no highest bit and takes the
  // fixed shift of 30.
  const uint32_t x = static_cast<uint32_t>(v < 0 ? ~v : v) & 0x3FFFFFFF;
  const int n = x == 0 ? 30 : 29 - (31 - std::countl_zero(x));
  uint16_t m = static_cast<uint16_t>((static_cast<uint64_t>(static_cast<uint32_t>(v)) << n & 0xFFFFFFFFu) >> 15);
  // A shift of exactly 4 loses the low four mantissa bits: 0x03FFFFFF gives 0x7FF0, not 0x7FFF.
  // The comparison is bit for bit, so this case has to stay.
  if (n == 4) m = static_cast<uint16_t>(m & ~0xF);
  return {static_cast<int16_t>(m), n};
}

// Reciprocal of c / 32768 x 2^e, worked on the magnitude and given its sign back at the end. Zero
// has no reciprocal and answers the largest mantissa with exponent 47, which denorm later
// saturates.
Norm inverse(int16_t c, int e) {
  if (c == 0) return {0x7FFF, 47};
  // -32768 has no positive counterpart in 16 bits, so its magnitude is taken as 32767.
  int64_t m = c < 0 ? (c == -32768 ? 32767 : -c) : c;
  while (m < 0x4000) {
    m *= 2;
    e -= 1;
  }
  // One half has the reciprocal 2, and a mantissa of 1.0 does not fit: the positive case answers
  // 0x7FFF with exponent 1 - e, while the negative case can be exact as -0x4000 with exponent 2 -
  // e.
  if (m == 0x4000) return c > 0 ? Norm{0x7FFF, 1 - e} : Norm{-0x4000, 2 - e};
  // The first guess is 2^29 divided by the divisor rounded down to a multiple of 128, itself
  // rounded to nearest. With m between 0x4001 and 0x7FFF, d is at least 0x4000, so there is no
  // division by zero.
  const int64_t d = m & ~int64_t{0x7F};
  int64_t g = ((int64_t{1} << 29) + d / 2) / d;
  // One Newton step that answers half the improved value, which is why both results below are
  // doubled. For m = 0x6000 the guess 21845 gives 10923, doubled 21846, and the second round keeps
  // 21846; with exponent 1 that is 1.3333, the reciprocal of 0.75.
  auto newton = [m](int64_t y) { return y + ((-y * ((y * m) >> 15)) >> 15); };
  g = static_cast<int16_t>(static_cast<uint16_t>((newton(g) & 0x7FFF) * 2));
  g = newton(g) * 2;
  return {w16(c < 0 ? -g : g), 1 - e};
}

// Integer square root of i x 0x3FFF0005 / 64, close to 32767 x sqrt(i / 64). Node 64 is 32767 and
// node 16 is 16383. The whole search is in integers, so no floating-point rounding can shift a
// node by one.
int16_t node(int64_t i) {
  const uint64_t v = static_cast<uint64_t>(i) * 0x3FFF0005ull >> 6;
  uint64_t lo = 0;
  uint64_t hi = 1ull << 32;
  // lo x lo <= v < hi x hi holds on each round. mid stays below 2^32, so its square fits in 64
  // bits.
  while (lo + 1 < hi) {  // largest r with r * r <= v
    const uint64_t mid = (lo + hi) / 2;
    if (mid * mid <= v) lo = mid; else hi = mid;
  }
  return w16(static_cast<int64_t>(lo));
}

// Folds the exponent back into a 16-bit word. A positive exponent saturates to 0x7FFF or -0x7FFF
// however small the mantissa is; a negative one shifts right, and past 15 places the answer is 0
// even for negative mantissas, where a shift would leave -1.
int16_t denorm(int16_t c, int e) {
  if (e > 0) return c == 0 ? 0 : (c > 0 ? 0x7FFF : -0x7FFF);
  if (e == 0) return c;
  return -e > 15 ? 0 : static_cast<int16_t>(c >> -e);
}

// What command $02 leaves behind for $06 and $0A, which read it and do not change it. Its contents
// count only while valid is set.
struct Projection {
  int16_t sa = 0, ca = 0, sz = 0, cz = 0, nx = 0, ny = 0, nz = 0, vx = 0, vy = 0, vz = 0;
  int16_t screen_mant = 0;
  int screen_exp = 0;
  int16_t screen_dist = 0;
  int16_t plane_mant = 0;
  int plane_exp = 0;
  int16_t raster = 0, sec_mant = 0;
  int sec_exp = 0;
  bool valid = false;
};

using Words = std::vector<int16_t>;

// Runs one command on the reference side. False means the command is refused. The input count is
// not checked, so the caller must pass as many words as the command reads. Only $02 writes the
// projection.
bool compute(Projection* p, uint8_t command, const Words& in, Words* out) {
  out->clear();
  switch (command) {
    case 0x00: *out = {fx(in[0], in[1])}; return true;
    // Sets bit 0 instead of adding one: a zero product gives 1, and an odd product stays as it is.
    case 0x20: *out = {static_cast<int16_t>(fx(in[0], in[1]) | 1)}; return true;
    case 0x04: *out = {fx(in[1], sine(in[0])), fx(in[1], cosine(in[0]))}; return true;
    case 0x08: {
      // Twice the sum of squares, kept modulo 2^32 and returned low word first. Three inputs of
      // 0x8000 make 0x180000000, which leaves 0x80000000, the words 0 and 0x8000.
      const uint32_t v = static_cast<uint32_t>(2 * (int64_t{in[0]} * in[0] + int64_t{in[1]} * in[1] + int64_t{in[2]} * in[2]));
      *out = {w16(v), w16(v >> 16)};
      return true;
    }
    case 0x0C: {
      // Rotation of (in[1], in[2]). Each product is rounded down before the sum, so the order
      // matters for the last bit: angle 0x4000 turns (0x1000, 0x2000) into (8191, -4095).
      const int16_t s = sine(in[0]);
      const int16_t c = cosine(in[0]);
      *out = {w16(fx(in[1], c) + fx(in[2], s)), w16(fx(in[2], c) - fx(in[1], s))};
      return true;
    }
    case 0x10: {
      const Norm r = inverse(in[0], in[1]);
      *out = {r.mant, w16(r.exp)};
      return true;
    }
    case 0x18: {
      // Difference between a squared length and a squared radius. It wraps to 32 bits before the
      // shift, and the shift rounds down: (0, 0, 0, 0x7FFF) gives -32767, though the quotient is
      // about -32766.00003.
      const int64_t sum = int64_t{in[0]} * in[0] + int64_t{in[1]} * in[1] + int64_t{in[2]} * in[2] - int64_t{in[3]} * in[3];
      *out = {w16(static_cast<int32_t>(static_cast<uint32_t>(sum)) >> 15)};
      return true;
    }
    case 0x28: {
      const uint32_t v = static_cast<uint32_t>(int64_t{in[0]} * in[0] + int64_t{in[1]} * in[1] + int64_t{in[2]} * in[2]);
      // Zero would normalize to mantissa 0 and index 0, which the range check below refuses, so it
      // is answered here.
      if (v == 0) {
        *out = {0};
        return true;
      }
      Norm n = normalize_double(static_cast<int32_t>(v));
      // The root halves the exponent, so an odd shift count first costs the mantissa one more bit.
      // The sum 25 has shift 25 and mantissa 0x6400, which becomes 0x3200; exp / 2 then drops the
      // odd count.
      if (n.exp % 2 != 0) n.mant = static_cast<int16_t>(n.mant >> 1);
      const int i = n.mant >> 9;
      // Normalized positive sums give 16 to 63. A sum of 2^31 or more reads as negative: three
      // inputs of 0x8000 make 0xC0000000, whose mantissa 0x8000 gives index -64.
      if (i < 16 || i > 63) return false;
      const int64_t d = node(i);
      const int64_t step = node(i + 1) - d;
      int64_t r = d + ((step * (n.mant & 0x1FF)) >> 9);
      // With an odd index the whole step comes off again. For (300, 400, 0) the sum is 250000, the
      // mantissa 31250 and the index 61: 31989 + 9 - 261 is 31737, and six places down that is
      // 495.
      if (n.mant & 0x200) r -= step;
      *out = {w16(r >> (n.exp / 2))};
      return true;
    }
    case 0x80: return true;
    case 0x02: {
      // Cleared before the range check, so a refused set-up also withdraws the previous one.
      p->valid = false;
      if (static_cast<uint16_t>(in[6]) >= 0x3801 && static_cast<uint16_t>(in[6]) <= 0xC7FF) return false;
      p->sa = sine(in[5]);
      p->ca = cosine(in[5]);
      p->sz = sine(in[6]);
      p->cz = cosine(in[6]);
      // The two angles give a direction vector: in[5] turns around the third axis, in[6] tilts
      // away from it.
      p->nx = fx(p->sz, w16(-p->sa));
      p->ny = fx(p->sz, p->ca);
      // Multiplying by 0x7FFF is not a no-op: a positive value loses one unit, 0x4000 becoming
      // 0x3FFF, while -0x4000 stays. Leaving it out would break the exact comparison, here and in
      // $06.
      p->nz = fx(p->cz, 0x7FFF);
      // The given point moved by in[3] along the direction. The next three lines go back by in[4]
      // from there; that second point is the one $06 measures its differences from.
      const int16_t cx = w16(in[0] + fx(p->nx, in[3]));
      const int16_t cy = w16(in[1] + fx(p->ny, in[3]));
      const int16_t cz = w16(in[2] + fx(p->nz, in[3]));
      p->vx = w16(cx - fx(p->nx, in[4]));
      p->vy = w16(cy - fx(p->ny, in[4]));
      p->vz = w16(cz - fx(p->nz, in[4]));
      p->screen_dist = in[4];
      const Norm screen = normalize(in[4], 0);
      p->screen_mant = screen.mant;
      p->screen_exp = screen.exp;
      const Norm plane = normalize(cz, 0);
      p->plane_mant = plane.mant;
      p->plane_exp = plane.exp;
      const Norm secant = inverse(p->cz, 0);
      // The height cz divided by the cosine of the tilt: the distance along the direction from the
      // moved point to height 0.
      const Norm n1 = normalize(fx(p->plane_mant, secant.mant), p->plane_exp);
      const int16_t k = denorm(n1.mant, n1.exp + secant.exp);
      p->raster = fx(in[4], p->cz);
      // With no tilt p->sz is 0 and the reciprocal is 0x7FFF with exponent 47. That large exponent
      // makes the second output saturate to 0x7FFF or -0x7FFF, unless its mantissa is 0.
      const Norm cosecant = inverse(p->sz, 0);
      const Norm n3 = normalize(fx(in[4], p->cz), cosecant.exp);
      const Norm n4 = normalize(fx(cosecant.mant, n3.mant), n3.exp);
      // The horizontal part of that distance. The last two outputs step by it from (cx, cy), which
      // gives the point where the line along the direction meets height 0.
      const int16_t h = fx(k, p->sz);
      *out = {0, denorm(w16(-n4.mant), n4.exp), w16(cx + fx(h, p->sa)), w16(cy - fx(h, p->ca))};
      p->sec_mant = secant.mant;
      p->sec_exp = secant.exp;
      // Set last, once every saved field holds the new set-up.
      p->valid = true;
      return true;
    }
    case 0x06: {
      if (!p->valid) return false;
      // The differences are taken as int, so they can exceed 16 bits without wrapping;
      // normalize_double copes with the wider range.
      const Norm dx = normalize_double(in[0] - p->vx);
      const Norm dy = normalize_double(in[1] - p->vy);
      const Norm dz = normalize_double(in[2] - p->vz);
      // The largest difference has the smallest shift count and sets a common scale for all three.
      const int r = std::min({dx.exp, dy.exp, dz.exp}) - 1;
      // Halves each mantissa for headroom, then aligns it to the common scale. Differences 0x100
      // and 0x10 have shifts 21 and 25, so r is 20 and the second is moved down by 4. The one with
      // the smallest shift takes the product with 0x7FFF instead of a shift.
      auto part = [r](const Norm& n) -> int16_t {
        const int d = n.exp - 1 - r;
        const int16_t half = static_cast<int16_t>(n.mant >> 1);
        if (d <= 0) return fx(half, 0x7FFF);
        return d < 16 ? static_cast<int16_t>(half >> d) : 0;
      };
      const int16_t px = part(dx), py = part(dy), pz = part(dz);
      const int64_t t = w16(-(fx(px, p->nx) + fx(py, p->ny) + fx(pz, p->nz)));
      // t is the distance along the direction times 2^(r - 15), so moving by 16 - r gives twice
      // the distance and the halving in the next line gives the distance. A multiplication is used
      // because t can be negative.
      const int64_t moved = 16 - r >= 0 ? t * (int64_t{1} << (16 - r)) : t >> (r - 16);
      // Shifting -1 right leaves -1, so that one value is set to 0 by hand.
      const int32_t w = moved == -1 ? 0 : (static_cast<int32_t>(static_cast<uint32_t>(moved)) >> 1);
      // The saved distance is added as unsigned, so 0x8000 and up count as large distances, not
      // negative ones.
      const Norm tn = normalize_double(w + static_cast<uint16_t>(p->screen_dist));
      const Norm inv = inverse(tn.mant, 0);
      // Mantissa of the screen distance over the depth of the point, the scale that both
      // coordinates are multiplied by; its exponent is folded in at the outputs.
      const int16_t q = fx(p->screen_mant, inv.mant);
      // Horizontal coordinate: the difference projected on (ca, sa, 0). The vertical one below
      // uses (-cz x sa, cz x ca, -sz), at right angles to both this and the viewing direction.
      const Norm hn = normalize(fx(w16(fx(py, fx(p->sa, 0x7FFF)) + fx(px, fx(p->ca, 0x7FFF))), q), 0);
      const Norm vn = normalize(
          fx(w16(fx(py, fx(p->cz, p->ca)) + fx(px, fx(p->cz, w16(-p->sa))) + fx(pz, fx(w16(-p->sz), 0x7FFF))), q), 0);
      const Norm sn = normalize(q, inv.exp);
      *out = {denorm(hn.mant, tn.exp - r + 1 + p->screen_exp + hn.exp),
              denorm(vn.mant, tn.exp - r + 1 + p->screen_exp + vn.exp),
              denorm(sn.mant, tn.exp + sn.exp + p->screen_exp - 22)};
      return true;
    }
    case 0x0A: {
      if (!p->valid) return false;
      // Depth of the raster line: the saved in[4] x cosine plus line x sine of the tilt. The input
      // exponent 7 lowers the exponent of the reciprocal by 7.
      const Norm inv = inverse(w16(p->raster + fx(p->sz, in[0])), 7);
      const int e = w16(inv.exp + p->plane_exp);
      const int e2 = w16(e + p->sec_exp);
      const int16_t c1 = fx(p->plane_mant, inv.mant);
      const Norm n2 = normalize(c1, e);
      const int16_t k = denorm(n2.mant, n2.exp);
      // The second scale also takes the saved secant. Outputs 0 and 2 use k and outputs 1 and 3
      // use j, so together they form a rotation matrix with separate scales for its two columns.
      const Norm n3 = normalize(fx(c1, p->sec_mant), e2);
      const int16_t j = denorm(n3.mant, n3.exp);
      *out = {fx(p->ca, k), fx(w16(-p->sa), j), fx(p->sa, k), fx(p->ca, j)};
      return true;
    }
    default: return false;
  }
}

}  // namespace ref

// Conversion to unsigned keeps the 16 bits, so -1 compares as 0xFFFF.
std::vector<uint16_t> as_words(const ref::Words& v) { return std::vector<uint16_t>(v.begin(), v.end()); }

// ---- fixed-point helpers -------------------------------------------------------------------

TEST(NumraFixedPoint, EdgeValuesOfTheText) {
  EXPECT_EQ(numra_sin(static_cast<int16_t>(0x8000)), 0);
  EXPECT_EQ(numra_cos(static_cast<int16_t>(0x8000)), -32768);
  EXPECT_EQ(numra_sin(0x4000), 32767);
  struct NormCase {
    int16_t value;
    int16_t mant;
    int16_t exp_change;
  };
  for (const NormCase& c : {NormCase{0, 0, -15}, NormCase{0x4000, 0x4000, 0}, NormCase{0x2000, 0x4000, -1},
                            NormCase{-1, static_cast<int16_t>(0x8000), -15}, NormCase{0x0001, 0x4000, -14},
                            NormCase{static_cast<int16_t>(0xF000), static_cast<int16_t>(0x8000), -3}}) {
    int16_t mant = 0;
    // Starting at 5, not 0, shows that the exponent is adjusted and not overwritten.
    int16_t exp = 5;
    numra_normalize(c.value, &mant, &exp);
    EXPECT_EQ(mant, c.mant) << c.value;
    EXPECT_EQ(exp, 5 + c.exp_change) << c.value;
  }
  struct InverseCase {
    int16_t mant, exp, out_mant, out_exp;
  };
  for (const InverseCase& c : {InverseCase{0, 0, 0x7FFF, 47}, InverseCase{0x4000, 0, 0x7FFF, 1},
                               InverseCase{-0x4000, 0, -0x4000, 2}, InverseCase{0x2000, 3, 0x7FFF, -1}}) {
    int16_t m = 0;
    int16_t e = 0;
    numra_inverse(c.mant, c.exp, &m, &e);
    EXPECT_EQ(m, c.out_mant) << c.mant;
    EXPECT_EQ(e, c.out_exp) << c.mant;
  }
}

TEST(NumraFixedPoint, SineAndCosineFollowTheFormulaAndTheCircle) {
  int worst = 0;
  // The counter is an int because a 16-bit one would wrap before reaching 65536.
  for (int a = 0; a < 65536; ++a) {
    const int16_t angle = static_cast<int16_t>(a);
    ASSERT_EQ(numra_sin(angle), ref::sine(angle)) << a;
    ASSERT_EQ(numra_cos(angle), ref::cosine(angle)) << a;
    const double x = a * 2.0 * M_PI / 65536.0;
    worst = std::max(worst, static_cast<int>(std::abs(numra_sin(angle) - std::lround(32768 * std::sin(x)))));
    if (a != 0x8000) {
      worst = std::max(worst, static_cast<int>(std::abs(numra_cos(angle) - std::lround(32768 * std::cos(x)))));
    }
  }
  // First-order steps of 256 units: at most 32768 x (2 pi x 255 / 65536)^2 / 2, about 10, off.
  EXPECT_LE(worst, 11) << "the interpolated table stays close to the circle";
}

TEST(NumraFixedPoint, NormalizationsInverseAndNodesFollowTheFormulas) {
  // The standard fixes the output of mt19937 for a given seed, so a failing value comes up again
  // on the next run.
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    const int16_t v = static_cast<int16_t>(rng());
    int16_t mant = 0;
    int16_t exp = 3;
    numra_normalize(v, &mant, &exp);
    const ref::Norm r = ref::normalize(v, 3);
    ASSERT_EQ(mant, r.mant) << v;
    ASSERT_EQ(exp, r.exp) << v;

    // The random shift of 0 to 30 places spreads the magnitudes; without it nearly all values
    // would need just a few shifts and the long ones would go untested.
    const int32_t big = static_cast<int32_t>(rng()) >> (rng() % 31);
    int16_t shift = 0;
    numra_normalize_double(big, &mant, &shift);
    const ref::Norm rd = ref::normalize_double(big);
    ASSERT_EQ(mant, rd.mant) << big;
    ASSERT_EQ(shift, rd.exp) << big;

    const int16_t e_in = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
    numra_inverse(v, e_in, &mant, &exp);
    const ref::Norm ri = ref::inverse(v, e_in);
    ASSERT_EQ(mant, ri.mant) << v;
    ASSERT_EQ(exp, ri.exp) << v;
    if (std::abs(v) >= 0x0100 && v != -32768) {
      // mant x 2^exp / 32768 is the reciprocal of v x 2^e / 32768.
      const double product = (mant / 32768.0) * std::ldexp(1.0, exp) * (v / 32768.0) * std::ldexp(1.0, e_in);
      ASSERT_NEAR(product, 1.0, 2e-3) << v;
    }
  }
  // Node 64 is included because the interpolation at index 63 needs it as its upper neighbour.
  for (int i = 0; i <= 64; ++i) EXPECT_EQ(numra_distance_node(i), ref::node(i)) << i;
  EXPECT_EQ(numra_distance_node(64), 32767);
  EXPECT_EQ(numra_distance_node(16), 16383);
}

// ---- commands --------------------------------------------------------------------------------

struct CommandCase {
  uint8_t command;
  std::vector<uint16_t> in;
};

// Hand-picked edge values first, then 40 random inputs for each command that needs no projection.
// The seed is fixed, so the formula test and the firmware test see the same table.
std::vector<CommandCase> command_table() {
  std::vector<CommandCase> t = {
      {0x00, {0x4000, 0x4000}}, {0x00, {0x8000, 0x8000}}, {0x00, {0x7FFF, 0xFFFF}}, {0x00, {0x1234, 0xFEDC}},
      {0x20, {0x4000, 0x4000}}, {0x20, {0x0000, 0x0000}}, {0x20, {0xC000, 0x4000}},
      {0x04, {0x0000, 0x4000}}, {0x04, {0x2000, 0x7FFF}}, {0x04, {0xE123, 0x1234}}, {0x04, {0x8000, 0x7FFF}},
      {0x08, {1, 2, 2}}, {0x08, {0x8000, 0x8000, 0x8000}}, {0x08, {0x1234, 0xF000, 0x0FFF}},
      {0x0C, {0x4000, 0x1000, 0x2000}}, {0x0C, {0x1234, 0xF000, 0x0FFF}}, {0x0C, {0x8000, 0x7FFF, 0x8000}},
      {0x10, {0x4000, 0}}, {0x10, {0xC000, 0}}, {0x10, {0x0000, 5}}, {0x10, {0x1234, 0xFFFE}}, {0x10, {0x8000, 0}},
      {0x18, {1, 2, 2, 3}}, {0x18, {0x4000, 0x4000, 0x4000, 0x1000}}, {0x18, {0, 0, 0, 0x7FFF}},
      {0x28, {3, 4, 0}}, {0x28, {0, 0, 0}}, {0x28, {0x1000, 0x0800, 0x0400}}, {0x28, {0x2000, 0, 0}},
      {0x28, {0x0123, 0x0456, 0x0789}}, {0x28, {0x0001, 0x0000, 0x0000}},
      {0x80, {}},
  };
  std::mt19937 rng(5);
  for (uint8_t command : {0x00, 0x20, 0x04, 0x08, 0x0C, 0x10, 0x18, 0x28}) {
    int inputs = 0;
    numra_hle_command_shape(command, &inputs, nullptr);
    for (int i = 0; i < 40; ++i) {
      CommandCase c{command, {}};
      for (int k = 0; k < inputs; ++k) c.in.push_back(static_cast<uint16_t>(rng()));
      if (command == 0x28) {
        // Each word ends up in -4096 to 4095, so three squares add up to at most 3 x 2^24 and no
        // random case runs into the refusal of negative sums.
        for (uint16_t& w : c.in) w = static_cast<uint16_t>(static_cast<int16_t>(w) >> 3);  // no 32-bit overflow
      }
      t.push_back(c);
    }
  }
  return t;
}

TEST(NumraCommands, EachCommandGivesTheResultsOfItsFormulas) {
  for (const CommandCase& c : command_table()) {
    SCOPED_TRACE(testing::Message() << std::hex << "command " << int(c.command) << " inputs " << testing::PrintToString(c.in));
    ref::Projection unused;
    ref::Words expected;
    const ref::Words in(c.in.begin(), c.in.end());
    // The reference may refuse a case as well; the engine must then refuse it too, set the count
    // to 0, and its outputs are not compared.
    const bool ok = ref::compute(&unused, c.command, in, &expected);
    uint16_t out[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
    int count = -1;
    EXPECT_EQ(numra_hle_execute(c.command, c.in.data(), static_cast<int>(c.in.size()), out, 4, &count), ok);
    if (!ok) {
      EXPECT_EQ(count, 0);
      continue;
    }
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    EXPECT_EQ(std::vector<uint16_t>(out, out + count), as_words(expected));
  }
}

TEST(NumraCommands, GivenValuesAndRealMathematics) {
  uint16_t out[4] = {};
  int n = 0;
  const uint16_t square[2] = {0x4000, 0x4000};
  ASSERT_TRUE(numra_hle_execute(0x00, square, 2, out, 4, &n));
  EXPECT_EQ(out[0], 0x2000);
  ASSERT_TRUE(numra_hle_execute(0x20, square, 2, out, 4, &n));
  EXPECT_EQ(out[0], 0x2001);
  const uint16_t lengths[3] = {1, 2, 2};
  ASSERT_TRUE(numra_hle_execute(0x08, lengths, 3, out, 4, &n));
  EXPECT_EQ(out[0], 18);
  EXPECT_EQ(out[1], 0);
  // Polar to rectangular and rotation follow the circle.
  for (uint16_t angle : {0x0000, 0x1000, 0x5555, 0xA000, 0xF0F0}) {
    const uint16_t polar[2] = {angle, 0x4000};
    ASSERT_TRUE(numra_hle_execute(0x04, polar, 2, out, 4, &n));
    const double x = angle * 2.0 * M_PI / 65536.0;
    // The words are read as signed first, since the sine is negative for angles such as 0xA000.
    EXPECT_NEAR(static_cast<int16_t>(out[0]), 0x4000 * std::sin(x), 4) << angle;
    EXPECT_NEAR(static_cast<int16_t>(out[1]), 0x4000 * std::cos(x), 4) << angle;
  }
  // The length of (3, 4, 0) scaled up is 5 scaled up.
  const uint16_t triangle[3] = {300, 400, 0};
  ASSERT_TRUE(numra_hle_execute(0x28, triangle, 3, out, 4, &n));
  EXPECT_NEAR(static_cast<int16_t>(out[0]), 500, 500 * 0.02);
  const uint16_t zero[3] = {0, 0, 0};
  ASSERT_TRUE(numra_hle_execute(0x28, zero, 3, out, 4, &n));
  EXPECT_EQ(out[0], 0);
}

TEST(NumraCommands, ShapesAndRefusals) {
  struct Shape {
    uint8_t command;
    int in, out;
  };
  const Shape shapes[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
                          {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};
  int listed = 0;
  // Walks through all 256 codes, so a command accepted by mistake fails as surely as a missing
  // one.
  for (int command = 0; command < 256; ++command) {
    int in = -1;
    int out = -1;
    const bool known = numra_hle_command_shape(static_cast<uint8_t>(command), &in, &out);
    const Shape* s = nullptr;
    for (const Shape& x : shapes) {
      if (x.command == command) s = &x;
    }
    EXPECT_EQ(known, s != nullptr) << command;
    if (s != nullptr) {
      ++listed;
      EXPECT_EQ(in, s->in);
      EXPECT_EQ(out, s->out);
    }
  }
  EXPECT_EQ(listed, 12);
  EXPECT_TRUE(numra_hle_command_shape(0x00, nullptr, nullptr));

  // Seven words, as many as the largest command reads. The last is 0, a permitted second angle, so
  // the refusal of $02 below comes from the absent projection state and not from its range check.
  uint16_t in[7] = {0x4000, 0x4000};
  uint16_t out[4];
  // Starts away from 0 to show that a refusal writes the count.
  int n = 9;
  EXPECT_FALSE(numra_hle_execute(0x00, in, 1, out, 4, &n));  // wrong input count
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(numra_hle_execute(0x04, in, 2, out, 1, &n));  // capacity below the outputs
  EXPECT_FALSE(numra_hle_execute(0x00, nullptr, 2, out, 4, &n));
  EXPECT_FALSE(numra_hle_execute(0x00, in, 2, nullptr, 4, &n));
  EXPECT_TRUE(numra_hle_execute(0x80, nullptr, 0, nullptr, 0, &n));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(numra_hle_execute(0x01, in, 0, out, 4, &n));
  // Without projection state the projection commands fail.
  EXPECT_FALSE(numra_hle_execute(0x02, in, 7, out, 4, &n));
  EXPECT_FALSE(numra_hle_execute(0x06, in, 3, out, 4, &n));
  EXPECT_FALSE(numra_hle_execute(0x0A, in, 1, out, 4, &n));
}

// A projection set-up, then points and raster lines, against the reference.
TEST(NumraCommands, ProjectionPointsAndRasterLinesFollowTheFormulas) {
  const std::vector<std::vector<uint16_t>> setups = {
      {0x0000, 0x0000, 0x0000, 0x0100, 0x0080, 0x0000, 0x3000},
      {0x0EE0, 0x0B10, 0x0050, 0x0200, 0x00C0, 0x4000, 0x2C00},
      {0x0800, 0x0400, 0x0020, 0x0300, 0x0100, 0xC000, 0xD000},
      {0x0123, 0xF456, 0x0789, 0x0400, 0x0180, 0x8000, 0x0800},
      {0x7000, 0x9000, 0x0010, 0x0080, 0x0040, 0x1234, 0xC800},
  };
  std::mt19937 rng(9);
  for (const auto& setup : setups) {
    SCOPED_TRACE(testing::PrintToString(setup));
    // The engine and the reference each keep their own set-up, so an error in a saved field also
    // shows up in the points and lines that follow.
    NumraProjection state{};
    ref::Projection rp;
    ref::Words expected;
    ASSERT_TRUE(ref::compute(&rp, 0x02, ref::Words(setup.begin(), setup.end()), &expected));
    uint16_t out[4];
    int n = 0;
    ASSERT_TRUE(numra_hle_execute_state(&state, 0x02, setup.data(), 7, out, 4, &n));
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), as_words(expected));
    EXPECT_EQ(state.valid, 1);
    for (int i = 0; i < 60; ++i) {
      // Shifting by 0 to 7 places mixes near and far points, which varies the common scale in $06.
      std::vector<uint16_t> point = {static_cast<uint16_t>(static_cast<int16_t>(rng()) >> (rng() % 8)),
                                     static_cast<uint16_t>(static_cast<int16_t>(rng()) >> (rng() % 8)),
                                     static_cast<uint16_t>(static_cast<int16_t>(rng()) >> (rng() % 8))};
      ASSERT_TRUE(ref::compute(&rp, 0x06, ref::Words(point.begin(), point.end()), &expected));
      ASSERT_TRUE(numra_hle_execute_state(&state, 0x06, point.data(), 3, out, 4, &n));
      ASSERT_EQ(n, 3);
      EXPECT_EQ(std::vector<uint16_t>(out, out + 3), as_words(expected)) << testing::PrintToString(point);
      const std::vector<uint16_t> line = {static_cast<uint16_t>(static_cast<int>(rng() % 512) - 256)};
      ASSERT_TRUE(ref::compute(&rp, 0x0A, ref::Words(line.begin(), line.end()), &expected));
      ASSERT_TRUE(numra_hle_execute_state(&state, 0x0A, line.data(), 1, out, 4, &n));
      EXPECT_EQ(std::vector<uint16_t>(out, out + 4), as_words(expected)) << line[0];
    }
  }
  // The second angle must lie outside $3801-$C7FF.
  NumraProjection state{};
  for (uint16_t zenith : {0x3801, 0x4000, 0xC7FF}) {
    const uint16_t setup[7] = {0, 0, 0, 0x100, 0x80, 0, zenith};
    uint16_t out[4];
    int n = 1;
    // Marked valid beforehand, so the check after the call proves that the refusal cleared it.
    state.valid = 1;
    EXPECT_FALSE(numra_hle_execute_state(&state, 0x02, setup, 7, out, 4, &n)) << zenith;
    EXPECT_EQ(state.valid, 0);
  }
  numra_hle_state_reset(&state);
  const NumraProjection zero{};
  EXPECT_EQ(memcmp(&state, &zero, sizeof(state)), 0);
}

// ---- the engine on the ports -------------------------------------------------------------

class NumraEngineTest : public ::testing::Test {
 protected:
  NumraState* s = nullptr;
  uint64_t t = 10000;

  void SetUp() override {
    numra_reset_process_state_for_tests();
    s = numra_create();
    // Selected before the reset so that the reset starts the engine. The sync then brings the chip
    // to master cycle 10000, from where tick counts on.
    s->hle_active = 1;
    numra_reset(s);
    numra_sync(s, t);
  }
  void TearDown() override { numra_destroy(s); }

  // One master cycle; returns the Numra cycles it bought (0 or 1).
  uint64_t tick() {
    const uint32_t before = s->cycle_remainder;
    numra_sync(s, ++t);
    // One master cycle adds 7600000 to the remainder and a Numra cycle takes 21477272 off. Without
    // a Numra cycle the expression is 0; with one it is exactly 21477272, which divides to 1.
    return (7600000u + before - s->cycle_remainder) / 21477272u;
  }
  // Numra cycles until the status register shows host_ready.
  uint64_t cycles_until_ready(uint64_t limit = 5000) {
    uint64_t cycles = 0;
    while (!(numra_read(s, 1) & 0x80) && cycles < limit) cycles += tick();
    // Already ready gives 0 without moving the clock. A stopped engine gives the limit instead of
    // hanging, which lets send return in the tests of refused commands.
    return cycles;
  }
  void write_word(uint16_t w) {
    numra_write(s, 0, static_cast<uint8_t>(w));
    numra_write(s, 0, static_cast<uint8_t>(w >> 8));
  }
  // Sends a command and its inputs; the latency of the last step is returned.
  uint64_t send(uint8_t command, const std::vector<uint16_t>& in) {
    // Waits before each item as well as after the last, so the returned figure covers just the
    // final step: the compute latency if the last input was sent.
    cycles_until_ready();
    numra_write(s, 0, command);
    for (uint16_t w : in) {
      cycles_until_ready();
      write_word(w);
    }
    return cycles_until_ready();
  }
  // Waits before each word but not after the last, so a test can measure the cycles that follow
  // the output.
  std::vector<uint16_t> receive(int words) {
    std::vector<uint16_t> out;
    for (int i = 0; i < words; ++i) {
      cycles_until_ready();
      const uint8_t lo = numra_read(s, 0);
      const uint8_t hi = numra_read(s, 0);
      out.push_back(static_cast<uint16_t>(lo | hi << 8));
    }
    return out;
  }
};

TEST_F(NumraEngineTest, HandshakeOfACommandWithInputs) {
  // The status values here combine three bits: $80 ready, $10 half a word transferred, $04 8-bit
  // mode.
  EXPECT_EQ(numra_read(s, 1), 0x84);
  numra_write(s, 0, 0x00);
  EXPECT_EQ(numra_read(s, 1), 0x00);
  uint64_t cycles = 0;
  while (cycles < 1) cycles += tick();
  EXPECT_EQ(numra_read(s, 1), 0x00) << "one of two latency cycles passed";
  while (cycles < 2) cycles += tick();
  EXPECT_EQ(numra_read(s, 1), 0x80) << "16-bit mode, no byte pending";
  numra_write(s, 0, 0x00);
  EXPECT_EQ(numra_read(s, 1), 0x90) << "the low byte leaves host_ready and shows half_done";
  numra_write(s, 0, 0x40);
  EXPECT_EQ(numra_read(s, 1), 0x00);
  EXPECT_EQ(cycles_until_ready(), 2u);
  numra_write(s, 0, 0x00);
  numra_write(s, 0, 0x40);
  EXPECT_EQ(cycles_until_ready(), 4u) << "the compute latency of $00";
  EXPECT_EQ(numra_read(s, 0), 0x00);
  EXPECT_EQ(numra_read(s, 1), 0x90);
  EXPECT_EQ(numra_read(s, 0), 0x20);
  EXPECT_EQ(numra_read(s, 1), 0x04) << "8-bit mode again, not ready for 3 cycles";
  EXPECT_EQ(cycles_until_ready(), 3u);
  EXPECT_EQ(numra_read(s, 1), 0x84) << "back to 8-bit mode for the next command";
  EXPECT_EQ(numra_command_count(s, 0x00), 1u);
}

TEST_F(NumraEngineTest, ReadsOutsideTheOutputPhaseGiveZero) {
  EXPECT_EQ(numra_read(s, 0), 0);
  numra_write(s, 0, 0x10);
  EXPECT_EQ(numra_read(s, 0), 0);
  cycles_until_ready();
  // $10 takes two words and has one, so the read below falls in the input phase; the output index
  // shows that it consumed nothing.
  write_word(0x4000);
  EXPECT_EQ(numra_read(s, 0), 0) << "not ready yet";
  EXPECT_EQ(s->hle.output_index, 0);
}

TEST_F(NumraEngineTest, ComputeLatenciesFollowTheTable) {
  struct Case {
    uint8_t command;
    std::vector<uint16_t> in;
    uint64_t latency;
  };
  const std::vector<uint16_t> p = {0x0800, 0x0400, 0x0020, 0x0300, 0x0100, 0xC000, 0xD000};
  const Case cases[] = {
      {0x00, {1, 2}, 4}, {0x20, {1, 2}, 4}, {0x04, {1, 2}, 4}, {0x0C, {1, 2, 3}, 4}, {0x08, {1, 2, 3}, 6},
      {0x18, {1, 2, 3, 4}, 6}, {0x10, {0x4000, 0}, 40}, {0x28, {3, 4, 5}, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.command));
    EXPECT_EQ(send(c.command, c.in), c.latency);
    int outputs = 0;
    numra_hle_command_shape(c.command, nullptr, &outputs);
    // Draining the output brings the engine back to the command phase before the next case.
    receive(outputs);
  }
  // The projection set-up by its first and sixth words, then points by the saved set-up.
  struct Setup {
    uint16_t word0, word5;
    uint64_t latency;
  };
  // Each case changes the first and sixth words alone, so differences in latency come from them.
  for (const Setup& c : {Setup{0x0EE0, 0x8000, 505}, Setup{0x0EE0, 0x00C0, 517}, Setup{0x0EE0, 0x1234, 521},
                         Setup{0x0880, 0, 529}, Setup{0x0800, 0, 483}, Setup{0x0123, 0, 503}}) {
    std::vector<uint16_t> in = p;
    in[0] = c.word0;
    in[5] = c.word5;
    EXPECT_EQ(send(0x02, in), c.latency) << std::hex << c.word0 << " " << c.word5;
    receive(4);
  }
  struct Point {
    uint16_t saved0, saved5, x, y;
    uint64_t latency;
  };
  const Point points[] = {
      {0x0EE0, 0x00C0, 0x0430, 0, 327}, {0x0EE0, 0x8000, 0x0100, 0, 339}, {0x0EE0, 0x1111, 0x0000, 0, 334},
      {0x0EE0, 0x8000, 0x0EE0, 0, 321}, {0x0EE0, 0x00C0, 0x0EE0, 0x0A50, 342}, {0x0EE0, 0x00C0, 0x0EE0, 0x0B10, 346},
      {0x0EE0, 0x00C0, 0x0EE0, 0x0BD0, 346}, {0x0EE0, 0x00C0, 0x0EE0, 0x0001, 344},
      {0x0EE0, 0x1111, 0x0EE0, 0x0BD0, 298}, {0x0EE0, 0x1111, 0x0EE0, 0x0BD1, 338},
      {0x0EE0, 0x00C0, 0x0E60, 0x0080, 351}, {0x0EE0, 0x00C0, 0x0E60, 0x0000, 353},
      {0x0EE0, 0x8000, 0x0E60, 0x0000, 353}, {0x0EE0, 0x1111, 0x0E60, 0x0000, 356},
      {0x0EE0, 0x1111, 0x0500, 0x0000, 338}, {0x0800, 0, 0x0100, 0x0B10, 334}, {0x0800, 0, 0x0100, 0x0B0F, 336},
      {0x1234, 0, 0x0100, 0x0B10, 338},
  };
  for (const Point& c : points) {
    std::vector<uint16_t> in = p;
    in[0] = c.saved0;
    in[5] = c.saved5;
    // A fresh set-up for each point, because the latency of $06 depends on the saved words as well
    // as on its own x and y.
    send(0x02, in);
    receive(4);
    EXPECT_EQ(send(0x06, {c.x, c.y, 0x0010}), c.latency)
        << std::hex << c.saved0 << " " << c.saved5 << " " << c.x << " " << c.y;
    receive(3);
  }
}

TEST_F(NumraEngineTest, AccessesWithoutAClockAdvanceShortenTheLatency) {
  // Sends one of the two inputs. The last is written by hand below, because send would go on
  // ticking until the result is ready.
  send(0x10, {0x4000});
  cycles_until_ready();
  write_word(0x0000);  // last input: latency 40
  ASSERT_EQ(s->hle.latency, 40u);
  numra_read(s, 0);  // no sync since the write: 6 cycles off
  EXPECT_EQ(s->hle.latency, 34u);
  numra_read(s, 0);
  EXPECT_EQ(s->hle.latency, 28u);
  numra_read(s, 1);  // the status register does not count
  EXPECT_EQ(s->hle.latency, 28u);
  tick();
  tick();
  tick();
  numra_read(s, 0);  // a sync came between: no change
  // Read back, not written as a number: three master cycles buy one or two Numra cycles, depending
  // on the remainder. The next read has no sync before it and again takes 6 off.
  const uint32_t after = s->hle.latency;
  numra_read(s, 0);
  EXPECT_EQ(s->hle.latency, after - 6);
  // Ten reads would take off 60, more than is left, so the latency must stop at 0 and the chip
  // becomes ready.
  for (int i = 0; i < 10; ++i) numra_read(s, 0);
  EXPECT_EQ(s->hle.latency, 0u);
  EXPECT_EQ(s->regs.host_ready, 1);
}

TEST_F(NumraEngineTest, RasterLinesFollowOneAnotherWhileTheMainCpuOnlyReads) {
  const std::vector<uint16_t> setup = {0x0100, 0x0200, 0x0030, 0x0300, 0x0100, 0x2000, 0xD000};
  send(0x02, setup);
  receive(4);
  // A copy of the set-up, so that expected lines can be computed without disturbing the engine on
  // the ports.
  NumraProjection mirror = s->hle.projection;
  EXPECT_EQ(send(0x0A, {0x0040}), 130u);
  auto expected = [&](uint16_t line) {
    uint16_t out[4];
    int n = 0;
    EXPECT_TRUE(numra_hle_execute_state(&mirror, 0x0A, &line, 1, out, 4, &n));
    return std::vector<uint16_t>(out, out + 4);
  };
  EXPECT_EQ(receive(4), expected(0x0040));
  EXPECT_EQ(cycles_until_ready(), 121u);
  // No new command was sent: reading the last byte of a line starts the next, with the line number
  // one higher.
  EXPECT_EQ(receive(4), expected(0x0041));
  EXPECT_EQ(cycles_until_ready(), 121u);
  // A write during the output ends the loop after the last byte.
  receive(1);
  numra_write(s, 0, 0x99);  // consumes the low byte of the second word
  cycles_until_ready();
  // The high byte of the second word, whose low byte the write took. With the two words after it,
  // all four are consumed and the loop can end.
  numra_read(s, 0);
  receive(2);
  EXPECT_EQ(cycles_until_ready(), 3u);
  EXPECT_EQ(numra_read(s, 1), 0x84);
  EXPECT_EQ(s->hle.phase, kNumraHleIdle);
}

TEST_F(NumraEngineTest, UnsupportedCommandStopsWithTheAccessDump) {
  send(0x00, {0x1111, 0x2222});
  receive(1);
  cycles_until_ready();
  testing::internal::CaptureStderr();
  numra_write(s, 0, 0x01);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(numra_hle_failed(s));
  EXPECT_EQ(numra_hle_failed_command(s), 0x01);
  // Eight accesses led here: the command, four input bytes, two output bytes, the $01.
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  // Eight accesses and the closing message. The status polls made by the waits do not appear.
  EXPECT_EQ(lines, 9u) << err;
  EXPECT_EQ(err.rfind("[numra-host] master=", 0), 0u) << err;
  EXPECT_NE(err.find(" W=00 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << err;
  // 0x1111 x 0x2222 >> 15 is 0x048D, hence 8d and then 04. Reads are listed with the state after
  // the access, writes with the state before it, as the first command's sr=84 shows.
  EXPECT_NE(err.find(" R=8d sr=90 phase=2 command=00 input_byte=4 output_byte=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" R=04 sr=04 phase=0 command=00 input_byte=0 output_byte=0\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" W=01 sr=84 phase=0 command=00 input_byte=0 output_byte=0\n"
                     "[numra] HLE stopped on unsupported or invalid command 01; provide Numra firmware to continue\n"),
            std::string::npos)
      << err;
  // From now on the game waits: nothing is ready, reads give 0, writes are dropped.
  for (int i = 0; i < 200; ++i) tick();
  EXPECT_EQ(numra_read(s, 1), 0x04);
  EXPECT_EQ(numra_read(s, 0), 0);
  numra_write(s, 0, 0x00);
  for (int i = 0; i < 200; ++i) tick();
  EXPECT_EQ(numra_read(s, 1), 0x04);
  EXPECT_TRUE(numra_hle_failed(s));
  // Only a reset leaves the stop.
  numra_reset(s);
  EXPECT_FALSE(numra_hle_failed(s));
  EXPECT_EQ(numra_read(s, 1), 0x84);
}

TEST_F(NumraEngineTest, TheDumpHoldsTheLast32AccessesOldestFirst) {
  // Eleven accesses a round: the command, eight input bytes and two output bytes.
  for (int i = 0; i < 6; ++i) {
    send(0x18, {1, 2, 3, 4});
    receive(1);
  }
  cycles_until_ready();
  testing::internal::CaptureStderr();
  numra_write(s, 0, 0xFE);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 33u);
  // 6 x 11 accesses + 1: the dump starts at access 36, the second input byte of the fourth command.
  EXPECT_EQ(err.find("[numra-host]"), 0u);
  EXPECT_NE(err.find("W=00 sr=90 phase=1 command=18 input_byte=1"), std::string::npos);
  EXPECT_LT(err.find("W=00 sr=90 phase=1 command=18 input_byte=1"), err.find("\n"));
}

TEST_F(NumraEngineTest, ProjectionCommandsStopWithoutAValidSetUp) {
  for (const auto& [command, in] : std::vector<std::pair<uint8_t, std::vector<uint16_t>>>{
           {0x06, {1, 2, 3}}, {0x0A, {1}}, {0x02, {0, 0, 0, 0x100, 0x80, 0, 0x4000}}}) {
    // The reset clears the stop left by the previous case; without it the next command would be
    // dropped.
    numra_reset(s);
    testing::internal::CaptureStderr();
    send(command, in);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(numra_hle_failed(s)) << int(command);
    EXPECT_EQ(numra_hle_failed_command(s), command);
    EXPECT_NE(err.find("invalid command " + std::string(command == 0x06 ? "06" : command == 0x0A ? "0a" : "02")),
              std::string::npos)
        << err;
  }
  // $28 with an index outside 16-63 stops too (a negative sum of squares past 32 bits).
  numra_reset(s);
  testing::internal::CaptureStderr();
  send(0x28, {0x8000, 0x8000, 0x8000});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(numra_hle_failed(s));
}

TEST_F(NumraEngineTest, NoInputCommandRunsAtOnce) {
  numra_write(s, 0, 0x80);
  // The mode stays 8-bit because no data words follow this command.
  EXPECT_EQ(numra_read(s, 1), 0x04);
  EXPECT_EQ(cycles_until_ready(), 2u);
  EXPECT_EQ(numra_read(s, 1), 0x84);
  EXPECT_EQ(s->hle.phase, kNumraHleIdle);
}

TEST_F(NumraEngineTest, ASaveTakenMidCommandResumes) {
  numra_write(s, 0, 0x08);
  cycles_until_ready();
  // One of three inputs is in when the state is saved, so the save has to hold the phase, the
  // command and the word.
  write_word(0x0100);
  std::vector<uint8_t> block(kNumraSaveBlockSize);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  numra_saveload(s, &save);
  ASSERT_EQ(save.error, 0);

  auto finish = [this]() {
    cycles_until_ready();
    write_word(0x0200);
    cycles_until_ready();
    write_word(0x0300);
    return receive(2);
  };
  // This run leaves the engine done with the command. The second run can match only if the load
  // brings back the half-finished input.
  const std::vector<uint16_t> first = finish();
  // The sum is 0xE0000 and doubled 0x1C0000, so the words are 0 and 0x1C.
  EXPECT_EQ(first, (std::vector<uint16_t>{static_cast<uint16_t>(2 * (0x10000 + 0x40000 + 0x90000)),
                                         static_cast<uint16_t>((2 * (0x10000 + 0x40000 + 0x90000)) >> 16)}));
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  numra_saveload(s, &load);
  ASSERT_EQ(load.error, 0);
  EXPECT_EQ(finish(), first);
}

// ---- synthetic firmware against the engine ----------------------------------------------------

TEST(NumraFirmwareAgreement, InterpreterAndEngineGiveTheSameResults) {
  numra_reset_process_state_for_tests();
  NumraState* firmware = numra_create();
  const std::vector<uint32_t> program = numra_test::command_firmware();
  std::copy(program.begin(), program.end(), firmware->program);
  // Program and flag are in place before the reset, so the chip starts on the interpreter.
  firmware->firmware_loaded = 1;
  numra_reset(firmware);
  NumraState* engine = numra_create();
  engine->hle_active = 1;
  numra_reset(engine);
  PortDriver a(firmware);
  PortDriver b(engine);

  std::vector<CommandCase> cases;
  for (const CommandCase& c : command_table()) {
    // The table's $18 cases are left out here; 40 random ones are added below, which is what the
    // command counts at the end expect.
    if (c.command == 0x00 || c.command == 0x20 || c.command == 0x08 || c.command == 0x80) cases.push_back(c);
  }
  std::mt19937 rng(21);
  for (int i = 0; i < 40; ++i) {
    cases.push_back({0x18, {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng()),
                            static_cast<uint16_t>(rng())}});
  }
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " " << testing::PrintToString(c.in));
    int outputs = 0;
    numra_hle_command_shape(c.command, nullptr, &outputs);
    std::vector<uint16_t> from_firmware;
    std::vector<uint16_t> from_engine;
    ASSERT_TRUE(a.command(c.command, c.in, outputs, &from_firmware));
    ASSERT_TRUE(b.command(c.command, c.in, outputs, &from_engine));
    EXPECT_EQ(from_firmware, from_engine);
    ref::Projection unused;
    ref::Words expected;
    // Checked against the formulas as well, since the two could agree on the same mistake.
    ref::compute(&unused, c.command, ref::Words(c.in.begin(), c.in.end()), &expected);
    EXPECT_EQ(from_engine, as_words(expected));
  }
  // Shows that the results came from interpreted instructions and not from the command engine.
  EXPECT_GT(numra_instructions_executed(firmware), 1000u);
  EXPECT_EQ(numra_command_count(firmware, 0x18), 40u);
  EXPECT_EQ(numra_command_count(engine, 0x18), 40u);
  numra_destroy(firmware);
  numra_destroy(engine);
}

}  // namespace
