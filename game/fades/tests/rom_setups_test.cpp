// The ROM-sourced set-ups of the flash-level themes: 244 colours from bank
// $B9 into current records 0-111 and 240-371, their tinted, black or
// alternative targets, the deltas of all 372 records and the flash pair at
// 32. Expected values are written per component from the stated tints.
#include "game/fades/tests/flash_fades_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace flash_fades_test;

// CODE_80AC8B: red x 5/16 of its word (fraction kept), green x 5/8 in whole
// steps, that green as the blue; records 240-371 black, then records 240-310
// the alternative colours of $B9:9658.
Tables model_first(const Tables& before, const RomColours& c) {
  Tables t = before;
  for (int n = 0; n < 112; ++n) {
    const uint16_t col = c.base[n];
    t.cur[n] = load(col);
    const unsigned g = green(col) * 5 / 8;
    t.tgt[n] = {{static_cast<uint16_t>(red(col) * 80), static_cast<uint16_t>(g << 5), static_cast<uint16_t>(g << 10)}};
  }
  for (int n = 240; n < kRecords; ++n) {
    t.cur[n] = load(n < 342 ? c.line2[n - 240] : c.line1[n - 342]);
    t.tgt[n] = n <= 310 ? load(c.alt_a[n - 240]) : Rec{{0, 0, 0}};
  }
  return t;
}

// CODE_80ADA2: red x 3/4 (exact), green x 5/8 and blue x 5/4 in whole steps
// (blue kept to 5 bits); records 240-310 the alternative colours of
// $B9:95CA, 311-371 red doubled without a mask, green kept, blue halved.
Tables model_second(const Tables& before, const RomColours& c) {
  Tables t = before;
  for (int n = 0; n < 112; ++n) {
    const uint16_t col = c.base[n];
    t.cur[n] = load(col);
    t.tgt[n] = {{static_cast<uint16_t>(red(col) * 192), static_cast<uint16_t>((green(col) * 5 / 8) << 5),
                 static_cast<uint16_t>(((blue(col) * 5 / 4) & 31) << 10)}};
  }
  for (int n = 240; n < kRecords; ++n) {
    const uint16_t col = n < 342 ? c.line2[n - 240] : c.line1[n - 342];
    t.cur[n] = load(col);
    if (n <= 310) {
      t.tgt[n] = load(c.alt_b[n - 240]);
    } else {
      t.tgt[n] = {{static_cast<uint16_t>(red(col) << 9), static_cast<uint16_t>(green(col) << 5),
                   static_cast<uint16_t>((blue(col) / 2) << 10)}};
    }
  }
  return t;
}

// What a set-up may change: the currents and targets of records 0-111 and
// 240-371, the deltas of all 372 records, the flash pair $1DFD/$1DFF, and DP
// $4C ("scratch, then the offset of record 240").
qel_test::DeclaredChanges setup_changes() {
  using qel_test::wram_cells;
  const auto records = [](uint32_t table, int first, int count) { return wram_cells(table + 6u * first, 6u * count); };
  return {.results = {records(wram::Fade_CurrentColours, 0, 112), records(wram::Fade_CurrentColours, 240, 132),
                      records(wram::Fade_TargetColours, 0, 112), records(wram::Fade_TargetColours, 240, 132),
                      records(wram::Fade_DeltaColours, 0, kRecords), wram_cells(wram::Screen_EffectParamFD),
                      wram_cells(wram::Fade_FlashPosition)},
          .scratch = {qel_test::dp_cells(0x4C)}};
}

class RomSetupsTest : public FadeRoutineTest {
 protected:
  Tables before;
  void prepare(uint32_t seed) {
    Lcg g{seed};
    for (int n = 0; n < kRecords; ++n) {
      before.cur[n] = {{g.next(), g.next(), g.next()}};
      before.tgt[n] = {{g.next(), g.next(), g.next()}};
    }
    h.on_start([this](CpuState& c) {
      put_tables(before);
      set16(wram::Screen_EffectParamFD, 0x0007);
      set16(wram::Fade_FlashPosition, 0x0009);
      c.db = 0x7E;
    });
  }

  MachineOutcome check(uint32_t entry, const Tables& expected, uint16_t y) {
    const MachineOutcome o = run_both(h, entry, jsl());
    for (int n = 0; n < kRecords; ++n) {
      SCOPED_TRACE(testing::Message() << "record " << n);
      EXPECT_EQ(current(o, n), expected.cur[n]);
      EXPECT_EQ(target(o, n), expected.tgt[n]);
      Rec d;
      for (int k = 0; k < 3; ++k) d.w[k] = delta_of(expected.cur[n].w[k], expected.tgt[n].w[k]);
      EXPECT_EQ(delta(o, n), d);
      if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(word(o, wram::Screen_EffectParamFD), 0x0020);
    EXPECT_EQ(word(o, wram::Fade_FlashPosition), 0x0020);
    EXPECT_EQ(word(o, 0x004C), 0x05A0);
    EXPECT_EQ(o.a, 0x0020);
    EXPECT_EQ(o.x, 0x08B8);
    EXPECT_EQ(o.y, y);
    EXPECT_EQ(o.db, 0x80);
    return o;
  }
};

// Both set-ups against the stated tints; records 112-239 keep their words
// and get their deltas from them.
TEST_F(RomSetupsTest, BothSetUpsLoadTintAndComputeAllDeltas) {
  prepare(1);
  check(0x80AC8B, model_first(before, colours), 0x96E6);
  qel_test::expect_declared_changes(h, 0x80AC8B, setup_changes(), jsl());
  prepare(2);
  check(0x80ADA2, model_second(before, colours), 0x9658);
  qel_test::expect_declared_changes(h, 0x80ADA2, setup_changes(), jsl());
}

// The stated corner values: white gives $09B0, $0260, $4C00 and $1740,
// $0260, $1800; the second set-up's blue wraps (26 -> 0, 31 -> 6); red 3
// aims at 240 with the delta -16 and ends the fade at 256 (red 1 shown);
// the doubled red of a record past 310 lies above $2000 for red 16 or more.
TEST_F(RomSetupsTest, StatedCornerValues) {
  // base[1] is white, base[4] blue 31, base[5] (3, 17, 26).
  prepare(3);
  const MachineOutcome first = check(0x80AC8B, model_first(before, colours), 0x96E6);
  EXPECT_EQ(target(first, 1), (Rec{{0x09B0, 0x0260, 0x4C00}}));
  EXPECT_EQ(shown(target(first, 1)), rgb(9, 19, 19));
  EXPECT_EQ(current(first, 5).w[0], 768);
  EXPECT_EQ(target(first, 5).w[0], 240);
  EXPECT_EQ(delta(first, 5).w[0], 0xFFF0);
  EXPECT_EQ(static_cast<uint16_t>(768 + 32 * 0xFFF0), 256);
  EXPECT_EQ(target(first, 320), (Rec{{0, 0, 0}}));

  prepare(4);
  const MachineOutcome second = check(0x80ADA2, model_second(before, colours), 0x9658);
  EXPECT_EQ(target(second, 1), (Rec{{0x1740, 0x0260, 0x1800}}));
  EXPECT_EQ(shown(target(second, 1)), rgb(23, 19, 6));
  EXPECT_EQ(target(second, 4).w[2], 6 << 10);   // blue 31
  EXPECT_EQ(target(second, 5).w[2], 0);         // blue 26
  // Records past 310 double their red without a mask.
  int high_reds = 0;
  for (int n = 311; n < kRecords; ++n) {
    const uint16_t col = n < 342 ? colours.line2[n - 240] : colours.line1[n - 342];
    if (red(col) >= 16) {
      ++high_reds;
      EXPECT_GE(target(second, n).w[0], 0x2000) << n;
    }
  }
  EXPECT_GT(high_reds, 0);
}

TEST_F(RomSetupsTest, DeadlinesEndAsTheWholeRun) {
  prepare(5);
  for (const uint32_t entry : {0x80AC8Bu, 0x80ADA2u}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const auto yields = expect_same_when_cut(h, entry, {0, 500, 8000, 90000}, jsl());
    EXPECT_EQ(yields[0], entry);
  }
}

}  // namespace
