// The level-start palette mixes: every routine against the interpreter on the
// same bytes (whole and cut by frame deadlines), and the work copy they leave
// checked colour by colour against the component view of each mix (R', G',
// B' from R, G, B), the unchanged copy of the last colours and the fixed
// colours, all computed here from a synthetic ROM palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/fades/fades_palette_mixes.bodies.h"
#include "game/fades/fades_palette_mixes.image.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/fades/fades_palette_mixes.routine_rows.inc"
};

constexpr int kColours = 1784, kMixed = 1734, kFirstLoop = 75;
constexpr uint32_t kCopyAll = 0x8199A9, kFixed = 0x8199B9, kNegative = 0x8198B9;
constexpr uint32_t kCopyOffset = wram::Palette_WorkCopy - 0x7E0000;

// The fixed colours: WRAM address and value.
struct Fixed {
  uint32_t address;
  uint16_t value;
};
constexpr Fixed kFixedColours[] = {
    {0x7F2A63, 0x6318}, {0x7F29EB, 0x6318}, {0x7F2FE5, 0x6318}, {0x7F2F8B, 0x6318}, {0x7F2D33, 0x6318},
    {0x7F29CD, 0x6318}, {0x7F2ADB, 0x6318}, {0x7F2AF9, 0x6318}, {0x7F2B17, 0x6318}, {0x7F2B53, 0x6318},
    {0x7F2D6F, 0x6318}, {0x7F2C9D, 0x6318}, {0x7F3021, 0x6318}, {0x7F334B, 0x6318}, {0x7F3387, 0x6318},
    {0x7F3549, 0x7FFF}, {0x7F332B, 0x001F}};

uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(b << 10 | g << 5 | r); }

// ROM colours with bit 15 clear; the first ones and a few in the second range
// are the edge cases of the formulas.
std::vector<uint16_t> rom_colours() {
  std::vector<uint16_t> c(kColours);
  uint32_t x = 0x1F2E3D4Cu;
  for (auto& w : c) {
    x = x * 1664525u + 1013904223u;
    w = static_cast<uint16_t>((x >> 9) & 0x7FFF);
  }
  const uint16_t first[] = {bgr(0, 25, 0), bgr(0, 26, 0), bgr(31, 31, 31), bgr(31, 0, 24), 0x0000, 0x7FFF};
  std::copy(std::begin(first), std::end(first), c.begin());
  const uint16_t second[] = {0x0000, 0x7FFF, bgr(31, 0, 24), bgr(0, 0, 25), bgr(1, 1, 1), bgr(30, 17, 9)};
  std::copy(std::begin(second), std::end(second), c.begin() + kFirstLoop);
  c[kFirstLoop - 1] = bgr(7, 26, 3);  // the last colour of the first range
  return c;
}

std::string rom_image(const std::vector<uint16_t>& colours) { return qel_test::words_source(0xBC81CC, colours); }

using Mix = std::function<uint16_t(uint16_t c, int index)>;

// The component view of each mix.
uint16_t mix_grey(uint16_t c, int i) {
  const int r = c & 31, g = c >> 5 & 31, b = c >> 10 & 31;
  if (i < kFirstLoop) return bgr(5 * r / 16, (5 * g / 8) & 15, (5 * g / 8) & 15);
  return bgr(r / 2, g / 2, b / 2 + g / 2);
}
uint16_t mix_dark(uint16_t c, int) {
  const int r = c & 31, g = c >> 5 & 31, b = c >> 10 & 31;
  return bgr((r + r / 2) / 2, 5 * g / 8, std::min(31, 5 * b / 4));
}
uint16_t mix_first_dim(uint16_t c) {
  const int r = c & 31, g = c >> 5 & 31;
  return bgr(r / 4, g / 2, g / 2);
}
uint16_t mix_dim(uint16_t c, int i) {
  if (i < kFirstLoop) return mix_first_dim(c);
  const int r = c & 31, g = c >> 5 & 31;
  const int b = ((((c >> 1) + (c >> 2)) & 0xFFFF) >> 1) >> 10 & 7;
  return bgr(r / 2, 3 * g / 8, b);
}
uint16_t mix_pale(uint16_t c, int i) {
  if (i < kFirstLoop) return mix_first_dim(c);
  const int r = c & 31, g = c >> 5 & 31, b = c >> 10 & 31;
  return bgr(r / 2 + r / 8 + 4, (5 * g + 24) / 8, (5 * b + 24) / 8);
}

constexpr uint16_t kUntouched = 0x5A5A;

class PaletteMixesTest : public ::testing::Test {
 protected:
  DiffHarness h;
  std::vector<uint16_t> rom = rom_colours();
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRoutines);
    h.place(qel_listing::fades_palette_mixes);
    h.place(rom_image(rom));
    h.on_start([](CpuState& st) {
      st.db = 0x80;
      st.x = 0x1234;
      for (int i = 0; i < kColours; ++i) qel_test::set_wram16(wram::Palette_WorkCopy + 2u * i, kUntouched);
      qel_test::set_wram16(0x7E004C, 0x4C4C);
      qel_test::set_wram16(0x7E004E, 0x4E4E);
    });
  }
  static uint16_t copy(const MachineOutcome& o, int i) { return word(o, kCopyOffset + 2u * i); }
};

// What a mix may change: the whole work copy and "the partial words of the
// colour being built" at DP $4C and $4E.
qel_test::DeclaredChanges whole_copy_and_partials() {
  return {.results = {qel_test::wram_cells(wram::Palette_WorkCopy, 2u * kColours)},
          .scratch = {qel_test::dp_cells(0x4C, 4)}};
}

TEST_F(PaletteMixesTest, EveryRoutineHasItsRecordAndBody) { qel_test::expect_m0x0_records(kRoutines); }

// Each level theme's mix: the mixed colours, the copied rest, the fixed
// colours on top, X = $0DF0 on return; and the same run cut by deadlines.
TEST_F(PaletteMixesTest, MixesFillTheWholeCopy) {
  struct Case {
    const char* name;
    uint32_t entry;
    Mix mix;
  };
  const Case cases[] = {
      {"grey and halved", 0x81992F, mix_grey},
      {"dark with blue", 0x8198D8, mix_dark},
      {"dim", 0x819A07, mix_dim},
      {"pale", 0x819A72, mix_pale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = qel_test::run_both(h, c.entry, {.call_kind = kCallKindJsl});
    std::vector<uint16_t> want(kColours);
    for (int i = 0; i < kColours; ++i) want[i] = i < kMixed ? c.mix(rom[i], i) : rom[i];
    for (const Fixed& f : kFixedColours) want[(f.address - wram::Palette_WorkCopy) / 2] = f.value;
    for (int i = 0; i < kColours; ++i) ASSERT_EQ(copy(o, i), want[i]) << "colour " << i << " ROM " << rom[i];
    EXPECT_EQ(o.x, 0x0DF0);
    EXPECT_EQ(o.db, 0x80);
    qel_test::expect_declared_changes(h, c.entry, whole_copy_and_partials(), {.call_kind = kCallKindJsl});

    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, c.entry, {0, 3000, 200000, 900000}, {.call_kind = kCallKindJsl});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, c.entry);
  }
}

// The edge cases the formulas are known for, as colours of the copy.
TEST_F(PaletteMixesTest, KnownColoursOfTheMixes) {
  struct Case {
    uint32_t entry;
    int colour;
    uint16_t want;
  };
  const Case cases[] = {
      {0x81992F, 0, bgr(0, 15, 15)},        // G = 25: 15
      {0x81992F, 1, bgr(0, 0, 0)},          // G = 26 wraps to 0
      {0x81992F, 2, bgr(9, 3, 3)},          // G = 31: 3
      {0x8198D8, 3, bgr(23, 0, 30)},        // R = 31: 23; B = 24: 30
      {0x8198D8, kFirstLoop + 3, bgr(0, 0, 31)},  // B = 25: 31
      {0x8198D8, 5, bgr(23, 19, 31)},       // white
      {0x819A72, kFirstLoop, 0x0C64},       // black
      {0x819A72, kFirstLoop + 1, 0x5AD6},   // white
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << c.entry << " colour " << std::dec << c.colour);
    const MachineOutcome o = h.run(c.entry, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl});
    EXPECT_TRUE(o.finished);
    EXPECT_EQ(copy(o, c.colour), c.want);
  }
}

// The negative palette: every colour copied, the fixed colours stored, then
// every word inverted (bit 15 set in each).
TEST_F(PaletteMixesTest, NegativePaletteInvertsEverything) {
  const MachineOutcome o = qel_test::run_both(h, kNegative, {.call_kind = kCallKindJsl});
  std::vector<uint16_t> want = rom;
  for (const Fixed& f : kFixedColours) want[(f.address - wram::Palette_WorkCopy) / 2] = f.value;
  for (int i = 0; i < kColours; ++i) ASSERT_EQ(copy(o, i), want[i] ^ 0xFFFF) << "colour " << i;
  EXPECT_EQ(copy(o, 4), 0xFFFF);  // a black ROM colour
  EXPECT_EQ(o.x, 0x0DF0);
  // It builds no partial colour words: only the copy changes.
  qel_test::expect_declared_changes(
      h, kNegative, {.results = {qel_test::wram_cells(wram::Palette_WorkCopy, 2u * kColours)}}, {.call_kind = kCallKindJsl});
  qel_test::expect_same_when_cut(h, kNegative, {0, 150000, 600000}, {.call_kind = kCallKindJsl});
}

// The copy from a given offset to the end, and the fixed colours alone.
TEST_F(PaletteMixesTest, CopyFromAnOffsetAndFixedColours) {
  for (const uint16_t from : {uint16_t{0x0000}, uint16_t{0x0D8C}, uint16_t{0x0DEE}}) {
    SCOPED_TRACE(from);
    h.on_start([from](CpuState& st) {
      st.x = from;
      for (int i = 0; i < kColours; ++i) qel_test::set_wram16(wram::Palette_WorkCopy + 2u * i, kUntouched);
    });
    const MachineOutcome o = qel_test::run_both(h, kCopyAll);
    for (int i = 0; i < kColours; ++i) ASSERT_EQ(copy(o, i), 2 * i >= from ? rom[i] : kUntouched) << "colour " << i;
    EXPECT_EQ(o.x, 0x0DF0);
    // Only the colours from the offset to the end change.
    qel_test::expect_declared_changes(
        h, kCopyAll, {.results = {qel_test::wram_cells(wram::Palette_WorkCopy + from, 2u * kColours - from)}});
    qel_test::expect_same_when_cut(h, kCopyAll, {0, 2000, 20000});
  }

  h.on_start([](CpuState&) {
    for (int i = 0; i < kColours; ++i) qel_test::set_wram16(wram::Palette_WorkCopy + 2u * i, kUntouched);
  });
  const MachineOutcome o = qel_test::run_both(h, kFixed);
  std::vector<uint16_t> want(kColours, kUntouched);
  for (const Fixed& f : kFixedColours) want[(f.address - wram::Palette_WorkCopy) / 2] = f.value;
  for (int i = 0; i < kColours; ++i) ASSERT_EQ(copy(o, i), want[i]) << "colour " << i;
  EXPECT_EQ(o.a, 0x001F);
  // Only the 17 fixed colours change.
  qel_test::DeclaredChanges d;
  for (const Fixed& f : kFixedColours) d.results.push_back(qel_test::wram_cells(f.address));
  qel_test::expect_declared_changes(h, kFixed, d);
}

}  // namespace
