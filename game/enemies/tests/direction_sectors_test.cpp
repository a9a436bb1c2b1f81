// The direction sectors from the actor in DP $82 to the actor in DP $88:
// eight sectors in A (0-7) and sixteen as an angle word ($0000-$F000),
// clockwise from straight below, with dX and dY left in DP $76 and $78.
// Bodies against the interpreter on the same image; the results, flags and
// words against the stated tables, worked out here for a grid of 256
// direction pairs and for the stated edge cases.
#include "game/enemies/tests/enemy_contact_fixture.h"

namespace {

using namespace enemy_contact_test;

constexpr uint32_t kLong16 = 0xBFDAE8, kEight = 0xBFDAEC, kSixteen = 0xBFDB51;
constexpr uint16_t kObserver = 0x08, kObserved = 0x16;

// What the stated tables give for the differences dX, dY (16-bit).
struct Expected {
  uint16_t eight, sixteen;
  bool carry8, carry16;  // the last comparison: A at least dY, unsigned
};
bool neg(uint16_t v) { return (v & 0x8000) != 0; }
Expected classify(uint16_t dx, uint16_t dy) {
  const uint16_t minus_dx = static_cast<uint16_t>(~dx + 1);
  const bool dx_neg = neg(dx), dy_neg = neg(dy);
  const uint16_t first = dx_neg == dy_neg ? dx : minus_dx;
  const bool first_neg = neg(static_cast<uint16_t>(first - dy));
  Expected e{};
  e.carry8 = first >= dy;
  static const uint16_t eight[2][2][2] = {
      // [dx_neg][dy_neg][first_neg]
      {{1, 0}, {3, 2}},
      {{6, 7}, {4, 5}},
  };
  e.eight = eight[dx_neg][dy_neg][first_neg];
  uint16_t second = 0;
  enum Op { Double, HalveLogical, HalveArith };
  Op op;
  if (!dx_neg && !dy_neg) op = first_neg ? Double : HalveLogical;
  else if (!dx_neg && dy_neg) op = first_neg ? HalveArith : Double;
  else if (dx_neg && dy_neg) op = first_neg ? HalveArith : Double;
  else op = first_neg ? Double : HalveLogical;
  switch (op) {
    case Double: second = static_cast<uint16_t>(first << 1); break;
    case HalveLogical: second = static_cast<uint16_t>(first >> 1); break;
    case HalveArith: second = static_cast<uint16_t>((first >> 1) | (first & 0x8000)); break;
  }
  const bool second_neg = neg(static_cast<uint16_t>(second - dy));
  e.carry16 = second >= dy;
  // [dx_neg][dy_neg][first_neg][second_neg]
  static const uint16_t sixteen[2][2][2][2] = {
      {{{0x3000, 0x2000}, {0x1000, 0x0000}}, {{0x7000, 0x6000}, {0x5000, 0x4000}}},
      {{{0xC000, 0xD000}, {0xE000, 0xF000}}, {{0x8000, 0x9000}, {0xA000, 0xB000}}},
  };
  e.sixteen = sixteen[dx_neg][dy_neg][first_neg][second_neg];
  return e;
}
bool sub_overflows(uint16_t a, uint16_t b) {
  const uint16_t r = static_cast<uint16_t>(a - b);
  return ((a ^ b) & (a ^ r) & 0x8000) != 0;
}

class DirectionSectorsTest : public EnemyContactFixtureTest {
 protected:
  // The observer at (ox, oy), the observed actor at (ox - dx, oy - dy).
  void place(uint16_t ox, uint16_t oy, uint16_t dx, uint16_t dy) {
    m.set_field(wram::Sprite_XPos, kObserver, ox);
    m.set_field(wram::Sprite_YPos, kObserver, oy);
    m.set_field(wram::Sprite_XPos, kObserved, static_cast<uint16_t>(ox - dx));
    m.set_field(wram::Sprite_YPos, kObserved, static_cast<uint16_t>(oy - dy));
    m.set(wram::Hitbox_ScanSlot, kObserved);
  }
  // All three entries on the current placement, checked against the tables.
  void check(uint16_t dx, uint16_t dy, uint16_t ox) {
    const Expected e = classify(dx, dy);
    const bool v = sub_overflows(m.field(wram::Sprite_YPos, kObserver), m.field(wram::Sprite_YPos, kObserved));
    for (const uint32_t entry : {kEight, kSixteen, kLong16}) {
      SCOPED_TRACE(hex4(entry));
      const MachineOutcome o = run(entry, kObserver, entry == kLong16 ? kCallKindJsl : kCallKindJsr);
      const uint16_t want = entry == kEight ? e.eight : e.sixteen;
      EXPECT_EQ(o.a, want);
      EXPECT_EQ(o.x, kObserver);
      EXPECT_EQ(o.y, kObserved);
      EXPECT_EQ(m(0x0076), dx);
      EXPECT_EQ(m(0x0078), dy);
      EXPECT_EQ(o.flag_z, want == 0 ? 1 : 0);
      EXPECT_EQ(o.flag_n, want >= 0x8000 ? 1 : 0);
      EXPECT_EQ(o.flag_c, (entry == kEight ? e.carry8 : e.carry16) ? 1 : 0);
      EXPECT_EQ(o.flag_v, v ? 1 : 0);
    }
    (void)ox;
  }
};

TEST_F(DirectionSectorsTest, DirectionSectorsForAll256AnglePairsOnAGrid) {
  // Sixteen offsets per axis, both signs, zero, the slopes' neighbours.
  const int16_t grid[16] = {-200, -97, -50, -33, -17, -8, -3, 0, 1, 4, 9, 16, 31, 64, 127, 300};
  for (const int16_t gx : grid) {
    for (const int16_t gy : grid) {
      const uint16_t dx = static_cast<uint16_t>(gx), dy = static_cast<uint16_t>(gy);
      SCOPED_TRACE("dX " + std::to_string(gx) + " dY " + std::to_string(gy));
      fresh();
      place(0x0400, 0x0300, dx, dy);
      check(dx, dy, 0x0400);
      // The eight sectors are the sixteen shifted right by 13.
      const Expected e = classify(dx, dy);
      EXPECT_EQ(e.eight, e.sixteen >> 13);
    }
  }
}

TEST_F(DirectionSectorsTest, DirectionSectorsMatchTheStatedDirections) {
  struct Case {
    int dx, dy;
    uint16_t eight, sixteen;
  };
  const Case cases[] = {
      {0, 0, 1, 0x3000},       {0, 20, 0, 0x0000},      {0, -20, 3, 0x7000},     {20, 0, 1, 0x3000},
      {-20, 0, 6, 0xC000},     {15, 15, 1, 0x2000},     {15, -15, 3, 0x6000},    {-15, -15, 4, 0x9000},
      {-15, 15, 6, 0xD000},    {4, 2, 1, 0x3000},       {4, -2, 2, 0x5000},      {2, 4, 0, 0x1000},
      {2, -4, 3, 0x7000},      {-0x9000, 0, 1, 0x3000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("dX " + std::to_string(k.dx) + " dY " + std::to_string(k.dy));
    const uint16_t dx = static_cast<uint16_t>(k.dx), dy = static_cast<uint16_t>(k.dy);
    for (const uint32_t entry : {kEight, kSixteen}) {
      fresh_patterned();
      place(0x1000, 0x0200, dx, dy);
      const MachineOutcome o = run(entry, kObserver, kCallKindJsr);
      EXPECT_EQ(o.a, entry == kEight ? k.eight : k.sixteen) << hex4(entry);
      // Nothing changes but dX and dY, left in DP $76 and $78.
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::dp_cells(0x76, 4)}});
    }
  }
}

TEST_F(DirectionSectorsTest, DirectionSectorsWrapBeyond8000AndDoublingWraps) {
  // Large distances on the 16-bit grid, with the observer near both ends.
  const uint16_t values[] = {0x4000, 0x4001, 0x7FFF, 0x8000, 0x8001, 0xC000, 0x3FFF, 0x2000};
  for (const uint16_t dx : values) {
    for (const uint16_t dy : values) {
      SCOPED_TRACE(hex4(dx) + " " + hex4(dy));
      fresh();
      place(0x0010, 0xFFF0, dx, dy);
      check(dx, dy, 0x0010);
    }
  }
}

TEST_F(DirectionSectorsTest, DirectionRoutinesCutAtTheFrameDeadlineEndAsWhole) {
  place(0x0400, 0x0300, 0xFFF0, 0x0007);
  for (const uint32_t entry : {kEight, kSixteen, kLong16}) {
    SCOPED_TRACE(hex4(entry));
    const std::vector<uint32_t> y = cuts(entry, kObserver, entry == kLong16 ? kCallKindJsl : kCallKindJsr);
    EXPECT_NE(std::find(y.begin(), y.end(), entry), y.end());
  }
}

}  // namespace
