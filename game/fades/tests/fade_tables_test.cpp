// The delta computation of the fade colour tables: every delta word is one
// thirty-second of (target - current), truncated toward zero, over records
// 0-127 (CODE_80AC54) or 0-371 (CODE_80AEF8), and the routine's position
// pair is left at 32.
#include "game/fades/tests/flash_fades_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace flash_fades_test;

struct DeltaCase {
  uint16_t current, target, delta;
};
// The stated worked values and edges: d = $0800 -> $0040, -$0800 -> -$0040,
// 31 and -31 -> 0, -33 -> -1 (a floor shift would give -2), 32 / -32 -> 1 /
// -1, equal -> 0, and differences that cross the sign bit.
constexpr DeltaCase kDeltaCases[] = {
    {0x1000, 0x1800, 0x0040}, {0x1800, 0x1000, 0xFFC0}, {0x0100, 0x011F, 0x0000}, {0x011F, 0x0100, 0x0000},
    {0x0121, 0x0100, 0xFFFF}, {0x0100, 0x0120, 0x0001}, {0x0120, 0x0100, 0xFFFF}, {0x7C00, 0x7C00, 0x0000},
    {0x0000, 0x7C00, 0x03E0}, {0x7C00, 0x0000, 0xFC20}, {0x0001, 0x0000, 0x0000}, {0x0000, 0x8000, 0xFC00},
    {0x8000, 0x0000, 0xFC00}, {0xFFFF, 0x0000, 0x0000}, {0x0000, 0x7FFF, 0x03FF}, {0x0040, 0x0000, 0xFFFE},
};
constexpr int kCaseWords = static_cast<int>(std::size(kDeltaCases));

class FadeTablesTest : public FadeRoutineTest {
 protected:
  // The stated cases in the first words, then mixed words for the rest of
  // all three tables; the delta table holds a marker everywhere.
  void prepare(uint32_t seed) {
    h.on_start([seed](CpuState& c) {
      Lcg g{seed};
      for (int i = 0; i < kRecords * 3; ++i) {
        const uint32_t at = 2u * i;
        uint16_t cur = g.next(), tgt = g.next();
        if (i < kCaseWords) {
          cur = kDeltaCases[i].current;
          tgt = kDeltaCases[i].target;
        }
        qel_test::set_wram16(wram::Fade_CurrentColours + at, cur);
        qel_test::set_wram16(wram::Fade_TargetColours + at, tgt);
        qel_test::set_wram16(wram::Fade_DeltaColours + at, 0xD1D1);
      }
      set16(wram::Screen_EffectParam7, 0x0003);
      set16(wram::Screen_EffectTable5, 0x0004);
      set16(wram::Screen_EffectParamFD, 0x0005);
      set16(wram::Fade_FlashPosition, 0x0006);
      c.a = 0x1111;
      c.x = 0x2222;
      c.y = 0x3333;
    });
  }
};

// Both routines over their ranges: the stated cases, every other word by
// the formula, the words past the range untouched, the registers and the
// position pairs as stated.
TEST_F(FadeTablesTest, DeltasAreTheDistanceOverThirtyTwoTruncatedTowardZero) {
  struct Routine {
    uint32_t entry;
    int words;         // delta words written
    uint16_t x;        // X on return
    uint16_t first, second;  // the pair it sets
  };
  for (const Routine r : {Routine{0x80AC54, 128 * 3, 0x0300, wram::Screen_EffectParam7, wram::Screen_EffectTable5},
                          Routine{0x80AEF8, kRecords * 3, 0x08B8, wram::Screen_EffectParamFD, wram::Fade_FlashPosition}}) {
    SCOPED_TRACE(testing::Message() << std::hex << r.entry);
    prepare(r.entry);
    const MachineOutcome o = run_both(h, r.entry, jsl());
    for (int i = 0; i < kCaseWords; ++i) {
      EXPECT_EQ(w7f(o, wram::Fade_DeltaColours + 2u * i), kDeltaCases[i].delta) << "case " << i;
    }
    for (int i = 0; i < kRecords * 3; ++i) {
      const uint16_t cur = w7f(o, wram::Fade_CurrentColours + 2u * i);
      const uint16_t tgt = w7f(o, wram::Fade_TargetColours + 2u * i);
      const uint16_t expected = i < r.words ? delta_of(cur, tgt) : 0xD1D1;
      ASSERT_EQ(w7f(o, wram::Fade_DeltaColours + 2u * i), expected) << "word " << i;
    }
    EXPECT_EQ(word(o, r.first), 0x0020);
    EXPECT_EQ(word(o, r.second), 0x0020);
    // The other pair keeps its words.
    const bool fade_pair = r.entry == 0x80AC54;
    EXPECT_EQ(word(o, fade_pair ? wram::Screen_EffectParamFD : wram::Screen_EffectParam7), fade_pair ? 0x0005 : 0x0003);
    EXPECT_EQ(word(o, fade_pair ? wram::Fade_FlashPosition : wram::Screen_EffectTable5), fade_pair ? 0x0006 : 0x0004);
    EXPECT_EQ(o.a, 0x0020);
    EXPECT_EQ(o.x, r.x);
    EXPECT_EQ(o.y, 0x3333);
    EXPECT_EQ(o.db, 0x80);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern only the delta words of the range and the pair change.
    qel_test::expect_declared_changes(h, r.entry,
                                      {.results = {qel_test::wram_cells(wram::Fade_DeltaColours, 2u * r.words),
                                                   qel_test::wram_cells(r.first), qel_test::wram_cells(r.second)}},
                                      jsl());
  }
}

// With currents and targets loaded from 15-bit colours or greys, 32 steps by
// the deltas land exactly on the targets, and 32 steps back exactly on the
// starting colours; a difference of 1-31 units never moves.
TEST_F(FadeTablesTest, ThirtyTwoStepsLandOnTheTargetsAndBack) {
  Lcg g{99};
  std::vector<Rec> start(kRecords), goal(kRecords);
  for (int n = 0; n < kRecords; ++n) {
    start[n] = n % 5 == 0 ? grey(n % 32) : load(g.colour());
    goal[n] = n % 7 == 0 ? grey(16) : load(g.colour());
  }
  h.on_start([&](CpuState&) {
    for (int n = 0; n < kRecords; ++n) {
      set_rec(wram::Fade_CurrentColours, n, start[n]);
      set_rec(wram::Fade_TargetColours, n, goal[n]);
    }
  });
  const MachineOutcome o = run_both(h, 0x80AEF8, jsl());
  for (int n = 0; n < kRecords; ++n) {
    const Rec d = delta(o, n);
    Rec there = start[n], back;
    for (int s = 0; s < 32; ++s) {
      for (int k = 0; k < 3; ++k) there.w[k] = static_cast<uint16_t>(there.w[k] + d.w[k]);
    }
    ASSERT_EQ(there, goal[n]) << "record " << n;
    back = there;
    for (int s = 0; s < 32; ++s) {
      for (int k = 0; k < 3; ++k) back.w[k] = static_cast<uint16_t>(back.w[k] - d.w[k]);
    }
    ASSERT_EQ(back, start[n]) << "record " << n;
  }
}

// A frame deadline anywhere in either routine ends as the whole run.
TEST_F(FadeTablesTest, DeadlinesEndAsTheWholeRun) {
  prepare(5);
  for (const uint32_t entry : {0x80AC54u, 0x80AEF8u}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const auto yields = expect_same_when_cut(h, entry, {0, 400, 9000, 60000}, jsl());
    EXPECT_EQ(yields[0], entry);
  }
}

}  // namespace
