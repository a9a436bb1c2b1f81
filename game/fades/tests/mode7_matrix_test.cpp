// The mode-7 matrix helpers: the bodies against the interpreter on the same
// bytes in every mode they are written for, and the matrix against the
// formula A = s1 cos t, B = s1 sin t, C = -s2 sin t, D = s2 cos t with each
// product value * entry / 128 rounded down, computed here from a synthetic
// sine table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/declared_changes.h"
#include "game/fades/fades_mode7_matrix.bodies.h"
#include "game/fades/fades_mode7_matrix.image.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;
using qel_test::RegisterWrite;

const qel_test::RoutineRow kRoutines[] = {
#include "game/fades/fades_mode7_matrix.routine_rows.inc"
};

constexpr uint32_t kEntry = 0x81CC34, kProducts = 0x81CC64, kSine = 0x81CCA5, kCosine = 0x81CCC2,
                   kCosLookup = 0x81CCDF, kSinLookup = 0x81CCE2, kReturnEntry = 0x81CCE3;

// A sine table in 1.7 fixed point; entry $C0 is -128 (the one entry that
// makes a product wrap) and entry $40, never read with 8-bit registers, a
// value no product should show.
int8_t table_entry(int k) {
  if (k == 0xC0) return -128;
  if (k == 0x40) return 0x11;
  return static_cast<int8_t>(std::lround(127.0 * std::sin(k * 3.14159265358979323846 / 128.0)));
}

std::string image() {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 256; ++k) bytes.push_back(static_cast<uint8_t>(table_entry(k)));
  // The 256 bytes after the table, read when X carries a high byte of 1.
  for (int k = 0; k < 256; ++k) bytes.push_back(static_cast<uint8_t>(k ^ 0xA5));
  return qel_test::bytes_source(0x81CCED, bytes);
}

// value * entry / 128, rounded toward minus infinity, kept as 16 bits.
uint16_t product(uint16_t value, int entry) {
  const int32_t p = static_cast<int16_t>(value) * entry;
  return static_cast<uint16_t>(p >> 7);
}
uint16_t times_cos(uint16_t value, uint8_t angle) {
  const uint8_t k = static_cast<uint8_t>(angle + 0x40);
  return k == 0x40 ? value : product(value, table_entry(k));
}
uint16_t times_sin(uint16_t value, uint8_t angle) { return angle == 0x40 ? value : product(value, table_entry(angle)); }

class Mode7MatrixTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRoutines);
    h.place(qel_listing::fades_mode7_matrix);
    h.place(image());
  }
};

TEST_F(Mode7MatrixTest, EveryRoutineHasItsRecordWithItsModes) {
  for (const qel_test::RoutineRow& r : kRoutines) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << r.address);
    const RecompDispatchEntry* e = qel_test::game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(e->body[mode], r.bodies[mode]);
  }
  struct Modes {
    uint32_t address;
    bool m0x0, m1x0, m1x1;
  };
  const Modes modes[] = {{kEntry, true, false, false},      {kProducts, false, true, true},
                         {kSine, true, false, false},       {kCosine, true, true, true},
                         {kCosLookup, true, true, true},    {kSinLookup, true, true, true},
                         {kReturnEntry, true, false, false}};
  for (const Modes& m : modes) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << m.address);
    const RecompDispatchEntry* e = qel_test::game_dispatch_record(m.address);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->body[0] != nullptr, m.m0x0);
    EXPECT_EQ(e->body[1], nullptr);
    EXPECT_EQ(e->body[2] != nullptr, m.m1x0);
    EXPECT_EQ(e->body[3] != nullptr, m.m1x1);
  }
}

// The whole matrix for a table of angles and scales: the results in the work
// area, the eight matrix register writes low byte first, 16-bit registers on
// return; and the same run cut by frame deadlines.
TEST_F(Mode7MatrixTest, MatrixForAnglesAndScales) {
  struct Case {
    uint16_t s1, s2;
    uint8_t angle;
  };
  const Case cases[] = {
      {0x0100, 0x0100, 0x00},  // cos meets +1: A = s1, D = s2 exactly
      {0x0100, 0x0200, 0x40},  // sin is +1: B = s1, C = -s2 exactly
      {0x1234, 0xFEDC, 0xC0},  // cos reads entry 0 (wrapped), sin entry $C0
      {0x8000, 0x8000, 0x80},  // -32768 times -128 wraps to $8000
      {0x0300, 0x0300, 0x40},  // C's low byte 0: high byte (X XOR $FF) + 1
      {0x0000, 0x0001, 0x40},  // C = -1
      {0x0155, 0xFF80, 0x25},
      {0x7FFF, 0x4000, 0xE3},
      {0xFFFF, 0x0001, 0x9A},
  };
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "s1 $" << c.s1 << " s2 $" << c.s2 << " angle $" << int(c.angle) << ", " << e.name);
      h.on_start(qel_test::entered(e, [&](CpuState& st) {
        st.db = 0x81;
        qel_test::set_wram16(0x7E0000 + wram::Mode7_WordE3, c.s1);
        qel_test::set_wram16(0x7E0000 + wram::Mode7_WordE1, c.s2);
        qel_test::set_wram16(0x7E0000 + wram::Mode7_Angle, static_cast<uint16_t>(0x5A00 | c.angle));
      }));
      const MachineOutcome o = qel_test::run_both(h, kEntry, {.call_kind = kCallKindJsl});
      const uint16_t a = times_cos(c.s1, c.angle), b = times_sin(c.s1, c.angle);
      const uint16_t cc = static_cast<uint16_t>(-times_sin(c.s2, c.angle)), d = times_cos(c.s2, c.angle);
      EXPECT_EQ(word(o, wram::Mode7_ResultA), a);
      EXPECT_EQ(word(o, wram::Mode7_ResultB), b);
      EXPECT_EQ(word(o, wram::Mode7_ResultC), cc);
      EXPECT_EQ(word(o, wram::Mode7_ResultD), d);
      EXPECT_EQ(o.wram[wram::Mode7_Angle + 1], 0x5A);  // the angle is a byte
      ASSERT_GE(o.bbus_writes.size(), 8u);
      const std::vector<RegisterWrite> last(o.bbus_writes.end() - 8, o.bbus_writes.end());
      const auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
      const auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
      EXPECT_EQ(last, (std::vector<RegisterWrite>{{0x211B, lo(a)},
                                                  {0x211B, hi(a)},
                                                  {0x211C, lo(b)},
                                                  {0x211C, hi(b)},
                                                  {0x211D, lo(cc)},
                                                  {0x211D, hi(cc)},
                                                  {0x211E, lo(d)},
                                                  {0x211E, hi(d)}}));
      EXPECT_EQ(o.flag_m, 0);
      EXPECT_EQ(o.flag_x, 0);
      // From the pattern only the results change, D, C and B at DP $E5-$EA
      // and A at DP $ED, and only the multiplier and matrix registers
      // $211B-$211E are written.
      if (&e == &qel_test::kEntryStates[0]) {
        qel_test::expect_declared_changes(
            h, kEntry,
            {.results = {qel_test::wram_cells(wram::Mode7_ResultD, 6), qel_test::wram_cells(wram::Mode7_ResultA)},
             .io = {0x211B, 0x211C, 0x211D, 0x211E}},
            {.call_kind = kCallKindJsl});
      }

      const std::vector<uint32_t> yields =
          qel_test::expect_same_when_cut(h, kEntry, {0, 40, 120, 250, 400, 700}, {.call_kind = kCallKindJsl});
      ASSERT_FALSE(yields.empty());
      EXPECT_EQ(yields.front() & 0xFFFFFF, kEntry);
    }
  }
}

// The look-ups with 8-bit A: sin t from the table with carry clear, or carry
// set and A and X untouched for +1; the cosine look-up is the sine of t + $40.
// With 16-bit index registers TAX copies the hidden high byte of A too, so
// the table is read at $CCED + $0100 + t for a hidden byte of 1.
TEST_F(Mode7MatrixTest, LookupsWithAn8BitAccumulator) {
  for (const uint8_t x8 : {uint8_t{0}, uint8_t{1}}) {
    for (const bool cosine : {false, true}) {
      for (const qel_test::EntryState& e : qel_test::kEntryStates) {
        for (const uint8_t angle : {0x00, 0x01, 0x3F, 0x40, 0x80, 0xC0, 0xFF}) {
          SCOPED_TRACE(testing::Message() << "x8 " << int(x8) << (cosine ? " cos " : " sin ") << std::hex << int(angle) << ", " << e.name);
          h.on_start(qel_test::entered(e, [&](CpuState& st) {
            st.db = 0x81;
            st.flag_m = 1;
            st.flag_x = x8;
            st.a = static_cast<uint16_t>((x8 ? 0x3700 : 0x0100) | angle);
            st.x = x8 ? 0x0077 : 0x6677;
          }));
          const MachineOutcome o = qel_test::run_both(h, cosine ? kCosLookup : kSinLookup);
          const uint8_t k = cosine ? static_cast<uint8_t>(angle + 0x40) : angle;
          if (k == 0x40) {
            EXPECT_EQ(o.flag_c, 1);
            EXPECT_EQ(o.a, x8 ? 0x3740 : 0x0140);
            EXPECT_EQ(o.x, x8 ? 0x0077 : 0x6677);
          } else {
            EXPECT_EQ(o.flag_c, 0);
            EXPECT_EQ(o.a & 0xFF, x8 ? static_cast<uint8_t>(table_entry(k)) : (k ^ 0xA5));
            EXPECT_EQ(o.x, x8 ? k : 0x0100 | k);
          }
        }
      }
    }
  }
}

// One product with 8-bit A: X:Y times cos t or sin t, as bits 7-22 of the
// signed product. With 16-bit index registers the stores of X and Y write
// words, the high byte reaching the next register: Y's high byte (0) is
// the last byte of the matrix registers' shared write latch when X's low
// byte goes to $211B, so the multiplicand is X:0.
TEST_F(Mode7MatrixTest, ProductsWithAn8BitAccumulator) {
  struct Case {
    uint16_t value;
    uint8_t angle;
  };
  const Case cases[] = {{0x1234, 0x10}, {0xFEDC, 0x80}, {0x8000, 0x80}, {0x0100, 0x00}, {0x4000, 0xB0}};
  for (const uint8_t x8 : {uint8_t{0}, uint8_t{1}}) {
    for (const qel_test::EntryState& e : qel_test::kEntryStates) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x8 " << int(x8) << std::hex << " $" << c.value << " angle $" << int(c.angle) << ", " << e.name);
        h.on_start(qel_test::entered(e, [&](CpuState& st) {
          st.db = 0x81;
          st.flag_m = 1;
          st.flag_x = x8;
          st.a = c.angle;
          st.y = c.value & 0xFF;
          st.x = c.value >> 8;
        }));
        const MachineOutcome o = qel_test::run_both(h, kCosine);
        const uint16_t want = times_cos(x8 ? c.value : static_cast<uint16_t>(c.value & 0xFF00), c.angle);
        EXPECT_EQ(o.y & 0xFF, want & 0xFF);
        EXPECT_EQ(o.x & 0xFF, want >> 8);
        if (x8 == 0) {
          // Y and X stored as words: $211B gets Y's low byte and $211C its
          // high byte (0) before X's word goes the same way.
          ASSERT_GE(o.bbus_writes.size(), 4u);
          EXPECT_EQ(o.bbus_writes[0], (RegisterWrite{0x211B, static_cast<uint8_t>(c.value)}));
          EXPECT_EQ(o.bbus_writes[1], (RegisterWrite{0x211C, 0x00}));
          EXPECT_EQ(o.bbus_writes[2], (RegisterWrite{0x211B, static_cast<uint8_t>(c.value >> 8)}));
        }
      }
    }
  }
}

// The four products with 8-bit A and index registers (the sine product
// interpreted) and with 16-bit index registers, where the word loads and
// stores of the scales spill into the neighbouring cells.
TEST_F(Mode7MatrixTest, FourProductsInBothIndexWidths) {
  for (const uint8_t x8 : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(x8));
    h.on_start([&](CpuState& st) {
      st.db = 0x81;
      st.flag_m = 1;
      st.flag_x = x8;
      // With 16-bit index registers "the transfers of A to X or Y copy the
      // whole 16-bit accumulator including its hidden high byte": the case
      // gives that byte.
      st.a = 0x5A00;
      qel_test::set_wram16(0x7E0000 + wram::Mode7_WordE3, 0x0321);
      qel_test::set_wram16(0x7E0000 + wram::Mode7_WordE1, 0xFE40);
      qel_test::set_wram16(0x7E0000 + wram::Mode7_Angle, 0x0033);
    });
    const MachineOutcome o = qel_test::run_both(h, kProducts);
    if (x8) {
      EXPECT_EQ(word(o, wram::Mode7_ResultA), times_cos(0x0321, 0x33));
      EXPECT_EQ(word(o, wram::Mode7_ResultB), times_sin(0x0321, 0x33));
      EXPECT_EQ(word(o, wram::Mode7_ResultC), static_cast<uint16_t>(-times_sin(0xFE40, 0x33)));
      EXPECT_EQ(word(o, wram::Mode7_ResultD), times_cos(0xFE40, 0x33));
    }
  }
}

// With 16-bit registers the same bytes read differently: the cosine look-up
// adds $C940 and runs into the byte $40, a return from interrupt that pulls
// P, drops three return bytes unread and returns to the body's caller; the
// sine look-up reads a table word and shifts the direct-page word $AA.
TEST_F(Mode7MatrixTest, SixteenBitReadings) {
  h.boot(kCosLookup, kCallKindJsr);
  g_cpu.db = 0x81;
  g_cpu.a = 0x0100;
  const uint16_t s = g_cpu.s;
  EXPECT_EQ(qel_test::call_native(CODE_81CCDF_M0X0, kCosLookup), 0u);
  EXPECT_EQ(g_cpu.a, 0xCA40);
  EXPECT_EQ(g_cpu.s, static_cast<uint16_t>(s + 2));  // two pushed, one P and three return bytes pulled
  EXPECT_EQ(g_cpu.p & 0xFF, 0x02);                    // the low byte of the pushed return address
  EXPECT_EQ(g_cpu.flag_m, 0);
  EXPECT_EQ(g_cpu.flag_z, 1);

  for (const uint16_t x : {0x0000, 0x0010, 0x00FE}) {
    SCOPED_TRACE(x);
    h.on_start([&](CpuState& st) {
      st.db = 0x81;
      st.a = 0x1234;
      st.x = x;
      qel_test::set_wram16(0x7E00AA, 0xC001);
    });
    const MachineOutcome o = qel_test::run_both(h, kSinLookup);
    const uint16_t want = static_cast<uint16_t>((static_cast<uint8_t>(table_entry(x)) |
                                                 static_cast<uint8_t>(table_entry(x + 1)) << 8));
    EXPECT_EQ(o.a, want);
    EXPECT_EQ(word(o, 0x00AA), 0x8002);
    EXPECT_EQ(o.flag_c, 0);
  }

  // The sine product with 16-bit registers against the interpreter.
  h.on_start([](CpuState& st) {
    st.db = 0x81;
    st.a = 0x0020;
    st.x = 0x0012;
    st.y = 0x0034;
  });
  qel_test::run_both(h, kSine);
}

}  // namespace
