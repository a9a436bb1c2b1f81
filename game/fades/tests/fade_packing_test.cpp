// The packing steps of the flash levels: records 1-239 into the packed
// colour image (word 0 never written, the pack cursor left at record 240,
// the upload request raised), records 240-371 into the colour words of the
// two per-line colour tables, and the flash fade position moved one unit
// toward its target with the sprite palette holds released on arrival.
#include "game/fades/tests/flash_fades_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace flash_fades_test;

class FadePackingTest : public FadeRoutineTest {
 protected:
  std::vector<Rec> recs = std::vector<Rec>(kRecords);
  // Current records of any words (fractions, bits above the fields), the
  // packed image, the per-line tables and the cursor hold markers.
  void prepare(uint32_t seed, uint16_t target_pos, uint16_t pos, uint8_t db = 0x80) {
    Lcg g{seed};
    for (Rec& r : recs) r = {{g.next(), g.next(), g.next()}};
    h.on_start([this, target_pos, pos, db](CpuState& c) {
      for (int n = 0; n < kRecords; ++n) set_rec(wram::Fade_CurrentColours, n, recs[n]);
      for (uint32_t i = 0; i < 0x200; i += 2) qel_test::set_wram16(wram::Fade_PackedColours + i, 0xABAB);
      for (uint16_t i = 0x1B41; i < 0x1DF0; ++i) qel_test::set_wram8(0x7E0000u + i, 0xEE);
      set16(wram::Fade_PackCursor, 0x05A0);
      set16(wram::Screen_EffectParamFD, target_pos);
      set16(wram::Fade_FlashPosition, pos);
      set16(wram::Screen_PalettePending, 0x0041);
      c.db = db;
    });
  }
};

// Records 1-239 packed by the stated formula into words 1-239; word 0 and
// the words after 239 untouched; cursor $05A0; request + 1; DB = $80 on
// return whatever it was; through the long entry and the near body.
TEST_F(FadePackingTest, BackgroundAndSpriteRecordsIntoThePackedImage) {
  for (const uint8_t db : {uint8_t{0x80}, uint8_t{0x7E}, uint8_t{0xB9}}) {
    for (const bool near : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(db) << (near ? " near" : " long"));
      prepare(db + near, 0, 0, db);
      h.set_caller_bank(0x81);
      const MachineOutcome o =
          near ? run_both(h, 0x81CFA3) : run_both(h, 0x81CF9F, jsl());
      EXPECT_EQ(w7f(o, wram::Fade_PackedColours), 0xABAB);
      for (int n = 1; n < 240; ++n) {
        ASSERT_EQ(w7f(o, wram::Fade_PackedColours + 2u * n), shown(recs[n])) << n;
      }
      for (uint32_t i = 480; i < 0x200; i += 2) EXPECT_EQ(w7f(o, wram::Fade_PackedColours + i), 0xABAB) << i;
      EXPECT_EQ(word(o, wram::Fade_PackCursor), 0x05A0);
      EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0042);
      EXPECT_EQ(o.db, 0x80);
      EXPECT_EQ(o.s, 0x01FF);
      for (int n = 0; n < kRecords; ++n) ASSERT_EQ(current(o, n), recs[n]);
    }
  }
  // From the pattern: words 1-239 of the packed image, the pack cursor, the
  // upload request $1E01, and DP $4C, which "collects the red and green
  // fields".
  prepare(3, 0, 0, 0x7E);
  qel_test::expect_declared_changes(
      h, 0x81CF9F,
      {.results = {qel_test::wram_cells(wram::Fade_PackedColours + 2, 2 * 239), qel_test::wram_cells(wram::Fade_PackCursor),
                   qel_test::wram_cells(wram::Screen_PalettePending)},
       .scratch = {qel_test::dp_cells(0x4C)}},
      jsl());
}

// Components pushed past their fields pack only their field's bits.
TEST(FadePackingFormula, FieldsAreCutToFiveBits) {
  EXPECT_EQ(shown({{0x2300, 0x0420, 0x8400}}), rgb(3, 1, 1));
  EXPECT_EQ(shown({{0x1FFF, 0x03FF, 0x7FFF}}), 0x7FFF);
  EXPECT_EQ(shown({{0x00FF, 0x001F, 0x03FF}}), 0x0000);
}

// The per-line colour words and the position step, over the stated cases:
// equal positions only pack; one unit away packs, steps and releases; the
// step goes toward the target from either side; the sign of the 16-bit
// difference decides ($8000 away counts as below).
TEST_F(FadePackingTest, PerLineWordsThenThePositionStepAndTheRelease) {
  struct Case {
    const char* what;
    uint16_t target, pos, after;
    bool release;
  };
  const Case cases[] = {
      {"at the target", 0x0005, 0x0005, 0x0005, false}, {"one above", 0x0000, 0x0001, 0x0000, true},
      {"far above", 0x0000, 0x0020, 0x001F, false},     {"one below", 0x0020, 0x001F, 0x0020, true},
      {"far below", 0x0020, 0x0000, 0x0001, false},     {"$8000 apart", 0x8000, 0x0000, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(c.pos * 7 + c.target, c.target, c.pos);
    h.set_caller_bank(0x81);
    const MachineOutcome o = run_both(h, 0x81CFDF, jsl());
    for (int i = 0; i < 102; ++i) {
      ASSERT_EQ(word(o, static_cast<uint16_t>(wram::Level_HdmaColourWords2 + 5 * i)), shown(recs[240 + i])) << i;
      ASSERT_EQ(o.wram[wram::Level_HdmaColourWords2 + 5 * i + 2], 0xEE) << i;  // line count and addresses kept
      ASSERT_EQ(o.wram[wram::Level_HdmaColourWords2 + 5 * i + 4], 0xEE) << i;
    }
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(word(o, static_cast<uint16_t>(wram::Level_HdmaColourWords1 + 5 * i)), shown(recs[342 + i])) << i;
      ASSERT_EQ(o.wram[wram::Level_HdmaColourWords1 + 5 * i + 2], 0xEE) << i;
    }
    EXPECT_EQ(o.wram[0x1B43], 0xEE);
    EXPECT_EQ(o.wram[wram::Level_HdmaColourWords2 + 5 * 102], 0xEE);  // after entry 101
    EXPECT_EQ(o.wram[wram::Level_HdmaColourWords1 + 5 * 30], 0xEE);   // after entry 29
    EXPECT_EQ(word(o, wram::Fade_FlashPosition), c.after);
    EXPECT_EQ(word(o, wram::Screen_EffectParamFD), c.target);
    EXPECT_EQ(word(o, wram::Screen_PalettePending), 0x0041);
    EXPECT_EQ(logged(o), c.release ? (std::vector<uint16_t>{0xB0D0, c.target}) : std::vector<uint16_t>{});
    // From the pattern: only the colour words of the two tables' entries,
    // the fade position $1DFF and DP $4C change.
    std::vector<qel_test::Cells> colour_words = {qel_test::wram_cells(wram::Fade_FlashPosition)};
    for (int i = 0; i < 102; ++i) colour_words.push_back(qel_test::wram_cells(wram::Level_HdmaColourWords2 + 5u * i));
    for (int i = 0; i < 30; ++i) colour_words.push_back(qel_test::wram_cells(wram::Level_HdmaColourWords1 + 5u * i));
    qel_test::expect_declared_changes(h, 0x81CFDF, {.results = colour_words, .scratch = {qel_test::dp_cells(0x4C)}},
                                      jsl());
  }
}

// A frame deadline anywhere in either step ends as the whole run; the
// release call's site $81:D065 is a known address.
TEST_F(FadePackingTest, DeadlinesEndAsTheWholeRun) {
  prepare(9, 0x0000, 0x0001);
  h.set_caller_bank(0x81);
  for (const uint32_t entry : {0x81CF9Fu, 0x81CFDFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << entry);
    const auto yields = expect_same_when_cut(h, entry, {0, 200, 3000, 20000, 40000}, jsl());
    EXPECT_EQ(yields[0], entry);
  }
}

}  // namespace
