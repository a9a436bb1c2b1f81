// The terrain probe on the column-major map: the stated cases with the
// surface Y worked out by hand, random levels probed at many points through
// the bodies against a model of the scan rules, body against interpreter on
// the listing's bytes, and deadline cuts at the steps' given addresses.
#include <random>

#include "game/physics/tests/terrain_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace terrain_probe_test;

// Metatiles of the stated cases (shape s runs stub s % 8).
enum : uint16_t { kFull = 1, kEmpty = 2, kFlat15 = 3, kSlope = 4, kMirrored = 5, kNoneShape = 6, kKind15 = 7, kFlipMe = 8, kPoint45 = 9 };

Level stated_level() {
  Level l;
  l.metatiles = 0x20;
  l.metatile(kFull, 0x01, 0x01);       // 31
  l.metatile(kEmpty, 0x00, 0x00);      // shape 0
  l.metatile(kFlat15, 0x05, 0x05);     // 15; kind word without bit 15
  l.metatile(kSlope, 0x02, 0x02);      // h = x
  l.metatile(kMirrored, 0x41, 0x82);   // full with bit 6 | h = x mirrored
  l.metatile(kNoneShape, 0x08, 0x08);  // a shape that answers -1
  l.metatile(kKind15, 0x0D, 0x0D);     // 15; kind word with bit 15
  l.metatile(kFlipMe, 0x02, 0x41);     // h = x | full with bit 6
  l.metatile(kPoint45, 0xC5, 0xC5);    // 15, mirrored, bit 6: the point attribute $45 after AND $7F
  return l;
}

struct Stated {
  const char* what;
  std::vector<std::pair<int, uint16_t>> cells;  // row (from the top) of column 1, cell word; col 2 = row+16
  uint16_t x, y;
  uint16_t a, out_y;
};
constexpr uint16_t X1 = 32;  // column 1
const Stated kStated[] = {
    {"surface in the point's cell", {{5, kFlat15}}, X1 + 4, 330, 335, 15},
    {"negative Y probes the bottom row", {{15, kFlat15}}, X1 + 4, 0xFFF0, 15, 15},
    {"Y above 511 probes the top row", {{0, kFlat15}}, X1 + 4, 0x0300, 495, 15},
    {"full in the top row", {{0, kFull}}, X1 + 4, 500, 0x0800, 31},
    {"a surface at 511 from below", {{1, kFull}, {0, kFull}}, X1 + 4, 450, 0x0800, 31},
    {"one cell down", {{5, kEmpty}, {6, kFlat15}}, X1 + 4, 330, 303, 15},
    {"two cells down", {{5, kNoneShape}, {7, kFlat15}}, X1 + 4, 330, 271, 15},
    {"three cells down is too far", {{5, kEmpty}, {8, kFull}}, X1 + 4, 330, 0xFFC0, 0},
    {"bottom row empty: no step", {{15, kEmpty}, {16, kFull}}, X1 + 4, 10, 0xFFC0, 0},
    {"row above the bottom: one step", {{14, kEmpty}, {15, kEmpty}, {16, kFull}}, X1 + 4, 40, 0xFFC0, 0},
    {"full point, empty above", {{5, kFull}, {4, kEmpty}}, X1 + 4, 330, 351, 31},
    {"full point, slope above", {{5, kFull}, {4, kSlope}}, X1 + 7, 330, 359, 7},
    {"full point, full above", {{5, kFull}, {4, kFull}}, X1 + 7, 330, 383, 31},
    {"metatile at the bound is empty", {{5, 0x20}, {6, kFlat15}}, X1 + 4, 330, 303, 15},
    {"mirrored half uses 15 - x", {{5, kMirrored}}, X1 + 20, 330, 331, 11},
    {"flipped cell uses 31 - x", {{5, 0x4000 | kFlipMe}}, X1 + 20, 330, 331, 11},
    {"flipped cell, other half", {{5, 0x4000 | kFlipMe}}, X1 + 4, 330, 351, 31},
    {"vertical flip bit is ignored", {{5, 0x8000 | kFlat15}}, X1 + 4, 330, 335, 15},
    {"kind word with bit 15 at height 15", {{5, kKind15}}, X1 + 4, 330, 335, 15},
    {"point attribute $45", {{5, kPoint45}}, X1 + 4, 330, 335, 15},
};

Level build(const Stated& c) {
  Level l = stated_level();
  for (const auto& [row, w] : c.cells) l.cell(Level::column_offset(1 + row / 16, row % 16), w);
  return l;
}

TEST(TerrainProbeModel, StatedCasesGiveTheSurfaceWorkedOutByHand) {
  for (const Stated& c : kStated) {
    SCOPED_TRACE(c.what);
    Level l = build(c);
    ColumnModel m(l);
    const Probe p = m.probe(c.x, c.y);
    EXPECT_EQ(p.a, c.a);
    if (c.a != 0xFFC0) {
      EXPECT_EQ(p.y, c.out_y);
    } else {
      EXPECT_EQ(p.surface_attr, 0);
    }
  }
  // The attribute words of a few, by hand: kind bits, bit 5, bit 6, bit 7.
  Level l = build(kStated[18]);
  EXPECT_EQ(ColumnModel(l).probe(X1 + 4, 330).surface_attr, 0x0000);  // bit 15 and height 15: no kind
  l = build(kStated[0]);
  EXPECT_EQ(ColumnModel(l).probe(X1 + 4, 330).surface_attr, kind_byte(5) & 0x1F);
  l = build(kStated[19]);
  EXPECT_EQ(ColumnModel(l).probe(X1 + 4, 330).surface_attr, 0xC0 | 0x20 | (kind_byte(5) & 0x1F));
  l = build(kStated[15]);  // left half 0x02 toggled to 0x82 by the flip
  EXPECT_EQ(ColumnModel(l).probe(X1 + 20, 330).surface_attr, 0x80 | (kind_byte(2) & 0x1F));
  EXPECT_EQ(ColumnModel(l).probe(X1 + 20, 330).point_attr, 0x82);
  l = build(kStated[10]);  // the full cell's attribute is restored
  EXPECT_EQ(ColumnModel(l).probe(X1 + 4, 330).surface_attr, kind_byte(1) & 0x1F);
}

class ColumnProbeTest : public TerrainProbeTest {};

// Each stated case through the bodies against the interpreter, and against
// the model: A, Y, X, the data bank and the work words.
TEST_F(ColumnProbeTest, StatedCasesThroughBodiesAndInterpreter) {
  for (const Stated& c : kStated) {
    for (const bool at_x : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (at_x ? " (X in A)" : ""));
      const Level l = build(c);
      const MachineOutcome o = run(l, c.x, c.y, at_x);
      expect_only_work_words(l, c.x, c.y, at_x);
      EXPECT_EQ(o.a, c.a);
      EXPECT_EQ(o.x, kSlot);
      EXPECT_EQ(o.db, 0x81);
      EXPECT_EQ(word(o, wram::Collision_ProbeSlot), kSlot);
      ColumnModel m(l);
      expect_probe(m.probe(c.x, c.y), outcome_probe(o));
    }
  }
}

// A point in map column 0's top cell: offset 0 reads as empty even with a
// full cell word there.
TEST_F(ColumnProbeTest, CellAtOffsetZeroIsEmpty) {
  Level l = stated_level();
  l.cell(0, kFull);
  l.cell(2, kFlat15);
  const MachineOutcome o = run(l, 5, 500);
  EXPECT_EQ(o.a, 463);
  EXPECT_EQ(word(o, wram::Collision_PointAttr), 0);
}

// Random levels: many points through the body, every answer the model's.
TEST_F(ColumnProbeTest, RandomLevelsMatchTheModelEverywhere) {
  std::mt19937 rng(33);
  h.boot(kProbe, kCallKindJsl);
  for (int round = 0; round < 6; ++round) {
    Level l;
    l.metatiles = 0x30;
    for (uint16_t m = 0; m < 0x40; ++m) {
      // Shapes 1-62 (the shape table has no entry for 63).
      const auto pick = [&] {
        const uint8_t b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        return (b & 0x3F) == 0x3F ? static_cast<uint8_t>(b ^ 1) : b;
      };
      l.metatile(m, pick(), pick());
    }
    for (int c = 0; c < 8; ++c)
      for (int r = 0; r < 16; ++r) {
        uint16_t w = static_cast<uint16_t>(rng() % 0x34);  // a few at or above the bound
        if (rng() % 4 == 0) w |= 0x4000;
        if (rng() % 5 == 0) w |= 0x8000;
        l.cell(Level::column_offset(c, r), w);
      }
    l.install();
    for (int i = 0; i < 3000; ++i) {
      const uint16_t x = static_cast<uint16_t>(rng() % (8 * 32));
      const uint16_t y = static_cast<uint16_t>(i % 50 == 0 ? rng() : rng() % 560 - 20);
      SCOPED_TRACE(testing::Message() << "round " << round << " x " << x << " y " << y);
      ColumnModel m(l);
      expect_probe(m.probe(x, y), call(x, y));
      if (HasFailure()) return;
    }
  }
}

// Random points, body against interpreter (fewer: each is a whole machine run).
TEST_F(ColumnProbeTest, RandomPointsAgreeWithTheInterpreter) {
  std::mt19937 rng(7);
  Level l;
  l.metatiles = 0x30;
  for (uint16_t m = 0; m < 0x40; ++m) l.metatile(m, static_cast<uint8_t>(rng() & 0xFE), static_cast<uint8_t>(rng() & 0xC7));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 16; ++r) l.cell(Level::column_offset(c, r), static_cast<uint16_t>(rng() % 0x34 | (rng() & 0x4000)));
  for (int i = 0; i < 40; ++i) {
    const uint16_t x = static_cast<uint16_t>(rng() % 128), y = static_cast<uint16_t>(rng() % 512);
    SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
    expect_probe(ColumnModel(l).probe(x, y), outcome_probe(run(l, x, y)));
  }
}

// A scan word other than the three scans: the guest code at that address in
// bank $81 runs in the interpreter, in the scan's place.
TEST_F(ColumnProbeTest, UnknownScanWordRunsTheGuestCode) {
  const auto place_with_stub = [](DiffHarness& d) {
    place(d);
    d.place("org $81:9F00\n LDA #$1234\n LDY #$0042\n RTL");
  };
  Level l = stated_level();
  l.scan = 0x9F00;
  place_with_stub(h);
  const MachineOutcome o = qel_test::run_against_plain_image(
      h, place_with_stub,
      [&l](CpuState& c) {
        l.install();
        c.x = kSlot;
      },
      kProbe, {.call_kind = kCallKindJsl});
  EXPECT_EQ(o.a, 0x1234);
  EXPECT_EQ(o.y, 0x0042);
  EXPECT_EQ(o.db, 0x81);
  EXPECT_EQ(word(o, wram::Collision_ProbeSlot), kSlot);
}

// Deadline cuts over the whole probe: the longest path (two steps down to
// no surface, three fetches) and the look up.
TEST_F(ColumnProbeTest, SameEndStateWhenCutAtDeadlines) {
  for (const Stated* c : {&kStated[7], &kStated[11], &kStated[4]}) {
    SCOPED_TRACE(c->what);
    const Level l = build(*c);
    h.on_start([&l, c](CpuState& s) {
      l.install();
      qel_test::set_wram16(0x7E0000u + wram::Sprite_XPos + kSlot, c->x);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_YPos + kSlot, c->y);
      s.x = kSlot;
    });
    const std::vector<uint32_t> yields =
        expect_same_when_cut(h, kProbe, qel_test::offsets_every(37, 4000, 8), {.call_kind = kCallKindJsl});
    int cut = 0;
    for (const uint32_t y : yields) cut += y != 0;
    EXPECT_GT(cut, 10);
  }
}

TEST(TerrainProbeDispatchRecords, EveryRoutineHasItsRecordWithItsM0X0Body) {
  qel_test::expect_m0x0_records(kProbeRoutines);
}

// With the real slope shapes behind the shape jump (the fixture's
// place_probe_with_real_shapes) in place of the shape stubs: every stated
// case ends with the surface worked out by hand, through the bodies against
// the whole image interpreted, and the probe's X (the slot) and data bank
// survive the shapes' own registers.
class ProbeWithRealShapesTest : public TerrainProbeTest {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    place_probe_with_real_shapes(h);
    qel_test::add_routines(h, kRealShapeRoutines);
  }
};

TEST_F(ProbeWithRealShapesTest, StatedCasesGiveTheSurfaceWorkedOutByHand) {
  for (const Stated& c : kStated) {
    SCOPED_TRACE(c.what);
    const Level l = build(c);
    const auto prepare = [&l, &c](CpuState& cpu) {
      l.install();
      qel_test::set_wram16(0x7E0000u + wram::Sprite_XPos + kSlot, c.x);
      qel_test::set_wram16(0x7E0000u + wram::Sprite_YPos + kSlot, c.y);
      cpu.x = kSlot;
      cpu.a = 0x7777;
      cpu.y = 0x3333;
      cpu.flag_c = cpu.flag_v = 1;
    };
    const MachineOutcome o = qel_test::run_against_plain_image(h, place_probe_with_real_shapes, prepare, kProbe, {.call_kind = kCallKindJsl});
    EXPECT_EQ(o.a, c.a);
    if (c.a != 0xFFC0) {
      EXPECT_EQ(o.y, c.out_y);
    }
    EXPECT_EQ(o.x, kSlot);
    EXPECT_EQ(o.db, 0x81);
    expect_probe(ColumnModel(l).probe(c.x, c.y), outcome_probe(o));
  }
}

}  // namespace
