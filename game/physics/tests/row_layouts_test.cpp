// The row-major layouts: stated cases worked out by hand, random maps probed
// over the whole 16-bit X and Y range through the bodies against the models
// of the two scans, body against interpreter, and deadline cuts.
#include <random>

#include "game/physics/tests/terrain_fixture.h"

namespace {

using namespace terrain_probe_test;

// Each name fits one layout only, as the same shape runs another stub in the other. kFull (0x01)
// is stub 1, full, in the plain layout but stub (1 + 3) % 8 = 4 upside down; there kPlainFull
// (0x06) is the full one, (6 + 3) % 8 = 1.
enum : uint16_t { kFull = 1, kEmpty = 2, kFlat15 = 3, kUpFull = 4, kUpZero = 5, kUpSlope = 6, kPlainFull = 7 };

// Plain layout: shape s runs stub s % 8; upside-down layout: stub (s + 3) % 8.
Level level(uint16_t scan) {
  Level l;
  l.scan = scan;
  l.metatiles = 0x20;
  // Both halves get the same byte in the stated levels, so a case does not depend on which half
  // the point falls in. Only random_level() gives halves that differ.
  l.metatile(kFull, 0x01, 0x01);        // plain: 31
  l.metatile(kEmpty, 0x00, 0x00);
  l.metatile(kFlat15, 0x05, 0x05);      // plain: 15
  l.metatile(kUpFull, 0x25, 0x25);      // upside down, stub 0 (-1): 31 - (-1) -> 31
  l.metatile(kUpZero, 0x26, 0x26);      // upside down, stub 1 (31): 0
  l.metatile(kUpSlope, 0x27, 0x27);     // upside down, stub 2 (x): 31 - x
  l.metatile(kPlainFull, 0x06, 0x06);   // plain, stub 1: 31
  return l;
}
// A row is 64 two-byte cells, so one row is 0x80 bytes: column 17 of row 7 is 7 * 128 + 34 =
// 0x3A2.
uint16_t cell_at(int col, int row) { return static_cast<uint16_t>(row * 128 + col * 2); }
// Y grows upwards while rows count downwards from 0x6FFF. from_top must stay in 0-31 or the point
// leaves its row: y_in(5, 10) is 0x6F55, in the cell whose bottom is 0x6F40.
uint16_t y_in(int row, int from_top) { return static_cast<uint16_t>(0x6FFF - 32 * row - from_top); }

class RowLayoutTest : public TerrainProbeTest {
 protected:
  Probe check(const Level& l, uint16_t x, uint16_t y) {
    const MachineOutcome o = run(l, x, y);
    expect_only_work_words(l, x, y);
    const Probe got = outcome_probe(o);
    // The scan word alone picks the model: 0x8168 is the upside-down layout, 0x831B the plain one.
    expect_probe(RowModel(l, l.scan == 0x8168).probe(x, y), got);
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0x81);
    return got;
  }
};

TEST_F(RowLayoutTest, PlainRowLayoutStatedCases) {
  Level l = level(0x831B);
  // Column 16 never steps down: bits 1-4 of its offsets are 0.
  l.cell(cell_at(16, 5), kEmpty);
  l.cell(cell_at(16, 7), kFlat15);
  // The point's offset is 5 * 128 + 32 = 0x2A0, and 0x2A0 & 0x1E is 0, so the surface in row 7 is
  // not reached and 0xFFC0, no surface, comes back.
  EXPECT_EQ(check(l, 16 * 32 + 3, y_in(5, 10)).a, 0xFFC0);
  // One column to the right, terrain two rows down: that surface.
  l.cell(cell_at(17, 5), kEmpty);
  l.cell(cell_at(17, 7), kFlat15);
  const uint16_t y = y_in(5, 10);
  // With y 0x6F55 this is (0x6F40 - 64) | 15 = 0x6F0F, height 15 in the cell of row 7.
  EXPECT_EQ(check(l, 17 * 32 + 3, y).a, static_cast<uint16_t>(((y & 0xFFE0) - 64) | 15));
  // Row 0 full: the look up reads offset $FF80 + 2 x column.
  l.cell(cell_at(3, 0), kFull);
  // One row above offset 6 is 6 - 0x80, which wraps in 16 bits to 0xFF86.
  l.cell(static_cast<uint16_t>(0xFF80 + 2 * 3), kFlat15);
  const uint16_t y0 = y_in(0, 4);
  const Probe p = check(l, 3 * 32 + 1, y0);
  // A holds the surface of the cell above, 0x6FE0 + 32 + 15 = 0x700F, while Y keeps that cell's
  // height without the 32.
  EXPECT_EQ(p.a, static_cast<uint16_t>((15 | 0x20) + (y0 & 0xFFE0)));
  EXPECT_EQ(p.y, 15);
}

TEST_F(RowLayoutTest, SurfaceAt511IsReportedDifferentlyByTheTwoLayouts) {
  // y 460: cell bottom 448, its cell full, the one above full: 448 + 63 = 511.
  for (const uint16_t scan : {uint16_t{0x831B}, uint16_t{0x8168}}) {
    Level l = level(scan);
    const uint16_t x = 5 * 32 + 2, y = 460;
    const uint16_t off = RowModel::offset(x, y);
    l.cell(off, scan == 0x831B ? kFull : kPlainFull);
    l.cell(static_cast<uint16_t>(off - 0x80), scan == 0x831B ? kFull : kPlainFull);
    EXPECT_EQ(check(l, x, y).a, scan == 0x831B ? 0x0800 : 511);
  }
}

TEST_F(RowLayoutTest, UpsideDownLayoutStatedCases) {
  // y is 0x6EFC, so base is 0x6EE0, and x lies 6 into its cell. The cells above and below the
  // point are at off - 0x80 and off + 0x80.
  const uint16_t x = 5 * 32 + 6, y = y_in(8, 3), base = y & 0xFFE0, off = RowModel::offset(x, y);
  {
    SCOPED_TRACE("upside-down point cell giving 31: no look up");
    Level l = level(0x8168);
    l.cell(off, kUpFull);
    // This full cell would raise the result if it were looked at; base + 31 shows that it was not.
    l.cell(static_cast<uint16_t>(off - 0x80), kPlainFull);
    const Probe p = check(l, x, y);
    EXPECT_EQ(p.a, base + 31);
    EXPECT_EQ(p.y, 31);
  }
  {
    SCOPED_TRACE("upside-down point giving 0 is empty; the cell below with attribute 0: the point cell's bottom");
    Level l = level(0x8168);
    l.cell(off, kUpZero);
    l.cell(static_cast<uint16_t>(off + 0x80), kEmpty);
    const Probe p = check(l, x, y);
    EXPECT_EQ(p.a, base);
    EXPECT_EQ(p.y, 0);
  }
  {
    SCOPED_TRACE("upside-down point, a plain cell with a shape below: no surface");
    Level l = level(0x8168);
    l.cell(off, kUpZero);
    l.cell(static_cast<uint16_t>(off + 0x80), kPlainFull);
    EXPECT_EQ(check(l, x, y).a, 0xFFC0);
  }
  {
    SCOPED_TRACE("plain full point below an upside-down cell giving h");
    Level l = level(0x8168);
    l.cell(off, kPlainFull);
    l.cell(static_cast<uint16_t>(off - 0x80), kUpSlope);  // 31 - x, x offset 6
    const Probe p = check(l, x, y);
    EXPECT_EQ(p.y, 25 + 32);
    // A is 32 more than base + Y here: Y is 57, but A is 0x6EE0 + 89 = 0x6F39. The plain layout
    // differs, with the 32 in A and not in Y.
    EXPECT_EQ(p.a, base + 25 + 64);
  }
}

// The upside-down fetch clears the attribute for an empty half; the plain one keeps it.
TEST_F(RowLayoutTest, EmptyHalfAttributeByFetch) {
  for (const uint16_t scan : {uint16_t{0x831B}, uint16_t{0x8168}}) {
    Level l = level(scan);
    l.metatile(kEmpty, 0x40, 0x40);  // shape 0 with bit 6
    const uint16_t x = 3 * 32 + 1, y = y_in(4, 0);
    l.cell(RowModel::offset(x, y), kEmpty);
    const Probe p = check(l, x, y);
    EXPECT_EQ(p.point_attr, scan == 0x831B ? 0x40 : 0x00);
  }
}

Level random_level(std::mt19937& rng, uint16_t scan) {
  Level l;
  l.scan = scan;
  l.metatiles = 0x30;
  for (uint16_t m = 0; m < 0x40; ++m) {
    const auto pick = [&] {
      const uint8_t b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
      // Shape 0x3F is never drawn: flipping bit 0 turns it into 0x3E and keeps bits 6 and 7, so
      // 0xFF becomes 0xFE.
      return (b & 0x3F) == 0x3F ? static_cast<uint8_t>(b ^ 1) : b;
    };
    l.metatile(m, pick(), pick());
  }
  // The counter is 32 bits wide because a 16-bit one would wrap to 0 and never end the loop. Every
  // even offset is filled, so look ups that wrap also find a cell.
  for (uint32_t off = 0; off < 0x10000; off += 2) {
    // Indices run from 0 to 0x33, all below the 0x40 metatiles defined above, and leave bit 14
    // free for the next line.
    uint16_t w = static_cast<uint16_t>(rng() % 0x34);
    if (rng() % 4 == 0) w |= 0x4000;
    l.cell(static_cast<uint16_t>(off), w);
  }
  return l;
}

TEST_F(RowLayoutTest, RandomMapsMatchTheModelsEverywhere) {
  std::mt19937 rng(102);
  h.boot(kProbe, kCallKindJsl);
  for (const uint16_t scan : {uint16_t{0x831B}, uint16_t{0x8168}}) {
    for (int round = 0; round < 3; ++round) {
      const Level l = random_level(rng, scan);
      // Installed once for its 4000 points, so each call relies on the earlier ones leaving the
      // map unchanged.
      l.install();
      for (int i = 0; i < 4000; ++i) {
        const uint16_t x = static_cast<uint16_t>(rng()), y = static_cast<uint16_t>(rng());
        SCOPED_TRACE(testing::Message() << std::hex << "scan " << scan << " x " << x << " y " << y);
        expect_probe(RowModel(l, scan == 0x8168).probe(x, y), call(x, y));
        // Stops at the first mismatch; the fixed seed brings the same point back on the next run.
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(RowLayoutTest, RandomPointsAgreeWithTheInterpreter) {
  std::mt19937 rng(5);
  for (const uint16_t scan : {uint16_t{0x831B}, uint16_t{0x8168}}) {
    const Level l = random_level(rng, scan);
    for (int i = 0; i < 25; ++i) {
      const uint16_t x = static_cast<uint16_t>(rng()), y = static_cast<uint16_t>(rng());
      SCOPED_TRACE(testing::Message() << std::hex << "scan " << scan << " x " << x << " y " << y);
      check(l, x, y);
    }
  }
}

TEST_F(RowLayoutTest, SameEndStateWhenCutAtDeadlines) {
  std::mt19937 rng(9);
  for (const uint16_t scan : {uint16_t{0x831B}, uint16_t{0x8168}}) {
    const Level l = random_level(rng, scan);
    for (int i = 0; i < 3; ++i) {
      const uint16_t x = static_cast<uint16_t>(rng()), y = static_cast<uint16_t>(rng());
      // l is held by reference and must outlive the runs started from it; x and y are copied. The
      // probe's input is the position words of kSlot, with X holding that slot.
      h.on_start([&l, x, y](CpuState& s) {
        l.install();
        qel_test::set_wram16(0x7E0000u + wram::Sprite_XPos + kSlot, x);
        qel_test::set_wram16(0x7E0000u + wram::Sprite_YPos + kSlot, y);
        s.x = kSlot;
      });
      expect_same_when_cut(h, kProbe, qel_test::offsets_every(53, 3000, 8), {.call_kind = kCallKindJsl});
    }
  }
}

}  // namespace
