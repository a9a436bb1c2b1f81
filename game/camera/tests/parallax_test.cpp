// The parallax scroll tables: the BG1 and BG3 band buffers, their start
// words and the BG2 line table, compared byte for byte with tables computed
// here from the stated format, at several camera positions and frame
// counters; the stated examples; the odd frame's mirror of the even frame's
// ramp; and deadline cuts.
#include "game/camera/tests/camera_fixture.h"

namespace {

using namespace camera_test;

// Every run in these tests enters here by JSL; run_and_compare adds only the patterned option to
// kJsl.
constexpr uint32_t kBuild = 0x819489;
const RunOptions kJsl{.call_kind = kCallKindJsl};

// Bank $7F from the first band table to the word after the line table.
constexpr uint32_t kFirst = 0x10200, kEnd = 0x10632;

const std::set<uint32_t> kGiven = {0x819489, 0x819494, 0x819497, 0x819521, 0x819526, 0x819529, 0x8195B7, 0x8195C3,
                                   0x8195C8, 0x8195D0, 0x8195D8, 0x8195F6, 0x81960C, 0x81961D, 0x819629, 0x81962C,
                                   0x81963D, 0x819642, 0x81964E, 0x819653, 0x81965B, 0x819663, 0x819681, 0x819697,
                                   0x8196A8, 0x8196B4, 0x8196B7, 0x8196C1, 0x8196C8, 0x8196CE, 0x81973F, 0x819740,
                                   0x819741, 0x81975E, 0x8197DB, 0x8197DC};

// The level is compared as a full word: $0022 and $002A get BG3 bands, while $0122 in the cases
// below does not.
struct Input {
  uint16_t frame, camera_x, camera_y, level;
};

// What the level's set-up leaves: a pattern that shows every byte written.
uint8_t setup_byte(uint32_t offset) { return static_cast<uint8_t>(offset * 13 + 7); }
// Little-endian word of the pattern, used to check table words that neither kind of frame writes.
uint16_t setup_word(uint32_t offset) { return static_cast<uint16_t>(setup_byte(offset) | setup_byte(offset + 1) << 8); }
uint16_t swap(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }
uint32_t line_word(int n) { return 0x10391u + 3u * static_cast<uint32_t>(n); }

// The tables as the stated format makes them from `ram` (work RAM before
// the call), and the two start words.
struct Expected {
  // Starts as a copy of the RAM before the call, so bytes the format does not write must keep
  // their old value to match.
  std::vector<uint8_t> ram;
  uint16_t start_bg1, start_bg3;
};

Expected expected_tables(const Input& in, std::vector<uint8_t> ram, uint16_t start_bg3_before) {
  auto put16 = [&](uint32_t at, uint16_t v) {
    ram[at] = static_cast<uint8_t>(v);
    ram[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto get16 = [&](uint32_t at) { return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8); };
  // Each band buffer holds 20 records of 5 bytes, $64 in all. Even frames fill the first buffer
  // and odd frames the second.
  const uint16_t buffer = (in.frame & 1) ? 0x64 : 0;
  // The band phase: the first period cut to t lines.
  const int t = static_cast<uint16_t>(in.frame - in.camera_y) & 63;
  // `start` is the record the table is entered at, and `counts` lists the count bytes that get
  // written. At t = 34 the entry is record 1 with counts 3, 10 and 21. At t = 0 it is record 4,
  // and no count byte is written.
  int start = 4;
  std::vector<std::pair<int, int>> counts;  // record, count
  if (t >= 1 && t <= 21) start = 3, counts = {{3, t}};
  if (t >= 22 && t <= 31) start = 2, counts = {{2, t - 21}, {3, 21}};
  if (t >= 32 && t <= 42) start = 1, counts = {{1, t - 31}, {2, 10}, {3, 21}};
  if (t >= 43) start = 0, counts = {{0, t - 42}, {1, 12}, {2, 10}, {3, 21}};
  // All 20 records get both scroll words, even those before the start record, but only the records
  // in `counts` get a new count byte. The horizontal and vertical words go through the same scroll
  // function.
  auto bands = [&](uint32_t base, auto scroll) {
    for (int r = 0; r < 20; ++r) {
      const uint32_t rec = base + buffer + 5u * static_cast<uint32_t>(r);
      put16(rec + 1, scroll(r, in.camera_x));
      put16(rec + 3, scroll(r, in.camera_y));
    }
    for (const auto& [r, n] : counts) ram[base + buffer + 5u * static_cast<uint32_t>(r)] = static_cast<uint8_t>(n);
  };
  Expected e;
  bands(0x10200, [](int r, uint16_t c) { return static_cast<uint16_t>(c + (r % 2 == 0 ? 1 : 0)); });
  // The start word is an address within bank $7F. Frame 5 has t = 5, so record 3 of the second
  // buffer: $64 + $0200 + 15 = $0273.
  e.start_bg1 = static_cast<uint16_t>(buffer + 0x0200 + 5 * start);
  e.start_bg3 = start_bg3_before;
  // In other levels the BG3 bands and their start word both stay as they were.
  if (in.level == 0x22 || in.level == 0x2A) {
    // The drift adds one pixel every four frames, to the horizontal and the vertical words alike.
    const uint16_t drift = static_cast<uint16_t>(in.frame >> 2);
    bands(0x102C8, [drift](int r, uint16_t c) {
      static constexpr int kOffset[4] = {0, 1, 2, 1};
      return static_cast<uint16_t>(c + drift + kOffset[r % 4]);
    });
    e.start_bg3 = static_cast<uint16_t>(buffer + 0x02C8 + 5 * start);
  }
  // BG2's line table: odd frames mirror, even frames write the ramp.
  if (in.frame & 1) {
    for (int n = 0; n < 80; ++n) put16(line_word(n), get16(line_word(223 - n)));
  } else {
    // The shift is unsigned, so a camera left of $0280 gives a large positive value: Camera_X 0
    // gives $FD80 >> 1 = $7EC0.
    const uint16_t h = static_cast<uint16_t>(static_cast<uint16_t>(in.camera_x - 0x0280) >> 1);
    const uint16_t s = static_cast<uint16_t>(-h);
    // One and a half times s, cut to 16 bits. For Camera_X $0282, h = 1 and s = $FFFF, so the step
    // is $FFFF + $7FFF = $7FFE.
    const uint16_t step = static_cast<uint16_t>(s + (s >> 1));
    // The sum runs on byte-swapped values and is swapped back when stored. With Camera_X $0282 it
    // goes $0100, $80FE, $00FC, which is stored as $0001, $FE80, $FC00.
    uint32_t v = swap(h);
    int carry = 0;
    for (int n = 0; n < 80; ++n) {
      put16(line_word(223 - n), swap(static_cast<uint16_t>(v)));
      const int c = (n == 16 || n == 32 || n == 48 || n == 64) ? 1 : carry;
      const uint32_t next = v + step + static_cast<uint32_t>(c);
      carry = next > 0xFFFF ? 1 : 0;
      v = next & 0xFFFF;
    }
  }
  e.ram = std::move(ram);
  return e;
}

// Holds the routine to the model in expected_tables. A test calls start() first, then
// run_and_compare() with the same input, because the model takes its frame, camera and level from
// that argument.
class ParallaxTest : public ListingTest {
 protected:
  void SetUp() override { load(qel_listing::camera_parallax, kParallax, 0x80); }
  // `bank7f` is indexed by work RAM offset and captured as a pointer, so the vector must outlive
  // the runs. Without it the tables start from the pattern.
  void start(const Input& in, const std::vector<uint8_t>* bank7f = nullptr) {
    m.on_start([in, bank7f](CpuState&) {
      for (uint32_t a = kFirst; a < kEnd; ++a) g_ram[a] = bank7f ? (*bank7f)[a] : setup_byte(a);
      set16(wram::FrameCounter, in.frame);
      set16(wram::Camera_X, in.camera_x);
      set16(wram::Camera_Y, in.camera_y);
      set16(wram::Level_Number, in.level);
      // Neither value can be a real start word, so a missing write shows. $BBBB is also what
      // run_and_compare expects to remain when the level has no BG3 bands.
      set16(wram::Screen_EffectTable5, 0xAAAA);
      set16(wram::Screen_EffectParam7, 0xBBBB);
    });
  }
  // Runs all three ways and compares the tables with the stated format.
  MachineOutcome run_and_compare(const Input& in) {
    // The model needs the RAM from before the call, since an odd frame copies old lines and
    // unwritten bytes must survive.
    const std::vector<uint8_t> before = start_wram(m.h, kBuild, kCallKindJsl, true);
    const Expected e = expected_tables(in, before, 0xBBBB);
    RunOptions options = kJsl;
    options.patterned = true;
    const MachineOutcome o = run_all_ways(m, kBuild, options);
    // The tables and their start words (compared below), "DP $4C changed
    // (DP $6C too on even frames)"; nothing else.
    qel_test::DeclaredChanges d{
        .results = {qel_test::wram_cells(kFirst, kEnd - kFirst), qel_test::wram_cells(wram::Screen_EffectTable5),
                    qel_test::wram_cells(wram::Screen_EffectParam7)},
        .scratch = {qel_test::dp_cells(0x4C)}};
    if (!(in.frame & 1)) d.scratch.push_back(qel_test::dp_cells(0x6C));
    qel_test::expect_declared_changes(m.h, o, d);
    int shown = 0;
    for (uint32_t a = kFirst; a < kEnd; ++a) {
      // Reports at most eight differing bytes, so that one wrong step does not flood the log; the
      // first one already fails the test.
      if (o.wram[a] != e.ram[a] && shown++ < 8) {
        ADD_FAILURE() << std::hex << "$7F:" << (a & 0xFFFF) << ": expected $" << int(e.ram[a]) << ", got $"
                      << int(o.wram[a]);
      }
    }
    EXPECT_EQ(w(o, wram::Screen_EffectTable5), e.start_bg1);
    EXPECT_EQ(w(o, wram::Screen_EffectParam7), e.start_bg3);
    // $01AD is 3 * 143, the offset of the line just past 144, where both the ramp and the mirror
    // end. It is therefore the same on even and odd frames.
    EXPECT_EQ(o.x, 0x01AD);
    EXPECT_EQ(o.db, 0x81);
    EXPECT_EQ(o.s, 0x01FF);
    return o;
  }
};

TEST_F(ParallaxTest, TablesMatchTheStatedFormat) {
  // The phases include 0, 63 and the neighbours 42 and 43, where the start record moves from 1 to
  // 0. Camera_X $0280 and $0281 both halve to h = 0.
  const Input cases[] = {
      {0x0000, 0x0000, 0x0000, 0x0001}, {0x0005, 0x0123, 0x0000, 0x0022}, {0x0022, 0x0282, 0x0000, 0x002A},
      {0x0000, 0x0281, 0x0001, 0x0022}, {0x0001, 0x0300, 0x0020, 0x0010}, {0x1234, 0x0ABC, 0x0150, 0x002A},
      {0x1235, 0x0ABC, 0x0150, 0x002A}, {0xFFFF, 0xFFFF, 0xFFFF, 0x0022}, {0x0040, 0x0280, 0x0016, 0x0122},
      {0x00AB, 0x7F00, 0x00C0, 0x002A}, {0x00AC, 0x1000, 0x0060, 0x0003},
  };
  for (const Input& in : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "frame $" << in.frame << " camera $" << in.camera_x << ",$"
                                    << in.camera_y << " level $" << in.level);
    start(in);
    run_and_compare(in);
  }
}

TEST_F(ParallaxTest, StatedExamples) {
  struct Case {
    const char* what;
    Input in;
    uint16_t start_bg1;
    std::vector<std::pair<int, int>> counts;  // record of the frame's buffer, count
  };
  // These expectations are written out by hand, so they also check the model that run_and_compare
  // uses.
  const std::vector<Case> cases = {
      {"t = 0: no count", {0, 0, 0, 1}, 0x0214, {}},
      {"frame 5: record 3 of buffer 1", {5, 0, 0, 1}, 0x0273, {{3, 5}}},
      {"t = 34", {0x22, 0, 0, 1}, 0x0205, {{1, 3}, {2, 10}, {3, 21}}},
      {"t = 63", {0, 0, 1, 1}, 0x0200, {{0, 21}, {1, 12}, {2, 10}, {3, 21}}},
      {"t = 33 in buffer 1", {1, 0, 0x20, 1}, 0x0269, {{1, 2}, {2, 10}, {3, 21}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.in);
    const MachineOutcome o = run_and_compare(c.in);
    EXPECT_EQ(w(o, wram::Screen_EffectTable5), c.start_bg1);
    const uint32_t buffer = 0x10200u + ((c.in.frame & 1) ? 0x64u : 0u);
    for (int r = 0; r < 4; ++r) {
      // A record without a listed count must still hold its pattern byte.
      int count = setup_byte(buffer + 5u * static_cast<uint32_t>(r));
      for (const auto& [rec, n] : c.counts) {
        if (rec == r) count = n;
      }
      EXPECT_EQ(o.wram[buffer + 5u * static_cast<uint32_t>(r)], count) << "record " << r;
    }
  }
  // The BG2 ramp at Camera_X $0280 and $0282, and below $0280.
  struct Line {
    uint16_t camera_x;
    int line;
    uint16_t word;
  };
  // At $0280 the step is 0, so these lines pin where the forced carries fall. The others pin the
  // carry between additions: for Camera_X 0, $C07E + $C1E0 = $1825E, stored as $5E82.
  const Line lines[] = {{0x0280, 223, 0x0000}, {0x0280, 207, 0x0000}, {0x0280, 206, 0x0100}, {0x0280, 191, 0x0100},
                        {0x0280, 190, 0x0200}, {0x0280, 159, 0x0300}, {0x0280, 158, 0x0400}, {0x0280, 144, 0x0400},
                        {0x0282, 223, 0x0001}, {0x0282, 222, 0xFE80}, {0x0282, 221, 0xFC00}, {0x0000, 223, 0x7EC0},
                        {0x0000, 222, 0x5E82}};
  for (const Line& l : lines) {
    SCOPED_TRACE(testing::Message() << std::hex << "camera $" << l.camera_x << " line " << std::dec << l.line);
    const Input in{0x0010, l.camera_x, 0, 1};
    start(in);
    const MachineOutcome o = run_and_compare(in);
    EXPECT_EQ(qel_test::word(o, line_word(l.line)), l.word);
    if (l.camera_x == 0x0282) {
      // DP $4C is left holding the ramp's step.
      EXPECT_EQ(w(o, 0x004C), 0x7FFE);
    }
    if (l.camera_x == 0x0000) {
      EXPECT_EQ(w(o, 0x004C), 0xC1E0);
    }
  }
}

TEST_F(ParallaxTest, AnOddFrameMirrorsTheEvenFramesRamp) {
  const Input even{0x0100, 0x0345, 0x0010, 0x22};
  start(even);
  const MachineOutcome first = run_and_compare(even);
  // Camera_X differs from the even frame's, so a ramp computed afresh would not match the mirrored
  // one.
  const Input odd{0x0101, 0x0999, 0x0010, 0x22};
  start(odd, &first.wram);
  const MachineOutcome second = run_and_compare(odd);
  for (int n = 0; n < 80; ++n) EXPECT_EQ(qel_test::word(second, line_word(n)), qel_test::word(first, line_word(223 - n))) << n;
  for (int n = 80; n < 144; ++n) EXPECT_EQ(qel_test::word(second, line_word(n)), setup_word(line_word(n))) << n;
}

TEST_F(ParallaxTest, DeadlinesYieldAtGivenStepsAndResume) {
  // One even and two odd frames, with phases 63, 21 and 35; the last level has no BG3 bands. The
  // same five yield addresses are expected from each.
  const Input cases[] = {{0x0000, 0x0300, 0x0001, 0x0022}, {0x0015, 0x0200, 0x0000, 0x002A}, {0x0003, 0, 0x0020, 1}};
  for (const Input& in : cases) {
    SCOPED_TRACE(in.frame);
    start(in);
    expect_yields_at(cut_everywhere(m.h, kBuild, kJsl, kGiven), {kBuild, 0x819497, 0x8195B7, 0x81962C, 0x8196C1});
  }
}

}  // namespace
