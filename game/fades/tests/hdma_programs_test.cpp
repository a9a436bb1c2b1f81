// The level-start HDMA programmes: each routine through its body against
// the interpreter on the same image; the channels' registers, the tables'
// fixed bytes (and the bytes they leave alone), the ceiling-light colour
// table chosen by level type and number, the effect words and the returned
// registers against the stated layout; and every programme's tables run
// through the picture unit's per-line HDMA replay for a whole frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/hud_oam/tests/hdma_frame_test.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/entry_states.h"
#include "testsupport/test_env.h"

namespace {

using hdma_frame_test::LineWrite;
using hdma_frame_test::held_word;
using hdma_frame_test::on_line;
using hdma_frame_test::replay_frame;
using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
};

constexpr uint32_t kParallax = 0x8197DD, kCeilingLight = 0x819AF2, kChooser = 0x819B78, kWaveBand = 0x81CBE1;
const qel_test::RunOptions kLong{.call_kind = kCallKindJsl};

void set16(uint32_t address, uint16_t value) { qel_test::set_wram16(address < 0x10000 ? 0x7E0000u | address : address, value); }
uint8_t before(uint32_t address) { return static_cast<uint8_t>(0x5A ^ (address * 7) ^ (address >> 8)); }
// Bank $7F (and $7E:2000-$7E:3FFF) filled with a pattern before each run.
void fill_work_ram() {
  for (uint32_t a = 0x7F0000; a < 0x7F0800; ++a) qel_test::set_wram8(a, before(a));
  for (uint32_t a = 0x7E2000; a < 0x7E3100; ++a) qel_test::set_wram8(a, before(a));
}
uint16_t word_at(const MachineOutcome& o, uint32_t address) {
  const uint32_t i = address - 0x7E0000;
  return static_cast<uint16_t>(o.wram[i] | o.wram[i + 1] << 8);
}
// $43n0-$43n4 and $43n7.
std::vector<uint8_t> channel(const MachineOutcome& o, int ch) {
  const auto r = o.dma_registers.begin() + 12 * ch;
  return {r[0], r[1], r[2], r[3], r[4], r[7]};
}

// ---- the synthetic ROM tables ----

// The band template: 19 records of 12 lines (record r: first scroll word
// $0100 r + $11, second $0200 + r), an end byte and four spare bytes.
std::string band_template() {
  std::string s = "org $81:9855\n";
  for (int r = 0; r < 19; ++r) {
    const int h = 0x0100 * r + 0x11, v = 0x0200 + r;
    char buf[64];
    std::snprintf(buf, sizeof buf, "db $0C; dw $%04X, $%04X\n", h, v);
    s += buf;
  }
  return s + "db $00, $EE, $EE, $EE, $EE\n";
}

// The registers a programme writes on channel n: the mode and target word,
// the table address word, the table bank and the indirect bank.
void add_channel(std::vector<uint16_t>& io, int n) {
  const uint16_t base = static_cast<uint16_t>(0x4300 + 0x10 * n);
  for (const int r : {0, 1, 2, 3, 4, 7}) io.push_back(static_cast<uint16_t>(base + r));
}
// `count` records of `stride` bytes from `at`, each with its first word written.
void add_record_words(std::vector<qel_test::Cells>& cells, uint32_t at, int count, int stride) {
  for (int k = 0; k < count; ++k) cells.push_back(qel_test::wram_cells(at + static_cast<uint32_t>(stride * k)));
}

using hdma_frame_test::kLightColourTables;
using hdma_frame_test::light_colour_writes;

class HdmaProgramsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRoutines);
    hdma_frame_test::put_light_colour_tables(h.rom());
    h.place(qel_listing::fades_hdma_programs);  // its code after the tables: CODE_81CBE1 follows $81:C3DD's
    h.place(band_template());
  }
  MachineOutcome run(uint32_t entry, uint16_t type = 0, uint16_t number = 0) {
    h.on_start([type, number](CpuState& st) {
      st.db = 0x80;
      fill_work_ram();
      set16(wram::Level_Type, type);
      set16(wram::Level_Number, number);
      set16(wram::Screen_EffectState, 0x1111);
      set16(wram::Screen_EffectTable5, 0x2222);
      set16(wram::Screen_EffectParam7, 0x3333);
    });
    return qel_test::run_both(h, entry, entry == kChooser ? qel_test::RunOptions{} : kLong);
  }
};

TEST_F(HdmaProgramsTest, EveryRoutineHasItsRecordWithItsM0X0Body) {
  for (const qel_test::RoutineRow& r : kRoutines) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << r.address);
    const RecompDispatchEntry* e = qel_test::game_dispatch_record(r.address);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->body[0], nullptr);
    for (int mode = 1; mode < 4; ++mode) EXPECT_EQ(e->body[mode], nullptr);
  }
}

// The parallax programme: three channels, four copies of the template, 224
// line records whose data high bytes keep their earlier values; then a
// frame: BG1 and BG3 in the template's 12-line bands, BG2 line by line.
TEST_F(HdmaProgramsTest, ParallaxLevelTypeProgramsThreeScrollChannels) {
  const MachineOutcome o = run(kParallax);
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x02, 0x0F, 0x90, 0x03, 0x7F, 0x00}));
  EXPECT_EQ(channel(o, 5), (std::vector<uint8_t>{0x03, 0x0D, 0x00, 0x02, 0x7F, 0x00}));
  EXPECT_EQ(channel(o, 6), (std::vector<uint8_t>{0x03, 0x11, 0xC8, 0x02, 0x7F, 0x00}));
  for (const uint32_t copy : {0x7F0200u, 0x7F0264u, 0x7F02C8u, 0x7F032Cu}) {
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(o.wram[copy - 0x7E0000 + i], h.rom().get8(0x819855 + i)) << copy << " " << i;
  }
  for (uint32_t k = 0; k < 224; ++k) {
    const uint32_t r = 0x7F0390 + 3 * k;
    ASSERT_EQ(o.wram[r - 0x7E0000], 0x01) << k;
    ASSERT_EQ(o.wram[r + 1 - 0x7E0000], 0x00) << k;
    ASSERT_EQ(o.wram[r + 2 - 0x7E0000], before(r + 2)) << k;
  }
  EXPECT_EQ(word_at(o, 0x7F0630), 0x0000);
  EXPECT_EQ(o.wram[0x7F0632 - 0x7E0000], before(0x7F0632));
  EXPECT_EQ(o.a, 0x0000);
  EXPECT_EQ(o.x, 0x02A0);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  // From the pattern: the four template copies, the first word of each line
  // record and the end word; channels 2, 5 and 6.
  {
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(0x7F0200, 400), qel_test::wram_cells(0x7F0630)}};
    add_record_words(d.results, 0x7F0390, 224, 3);
    for (const int n : {2, 5, 6}) add_channel(d.io, n);
    qel_test::expect_declared_changes(h, kParallax, d, kLong);
  }

  const std::vector<LineWrite> frame = replay_frame(0x64);
  for (const int line : {0, 11, 12, 100, 223}) {
    SCOPED_TRACE(line);
    const int r = line / 12;
    EXPECT_EQ(held_word(frame, line, 0x0D), 0x0100 * r + 0x11);  // BG1 horizontal
    EXPECT_EQ(held_word(frame, line, 0x0E), 0x0200 + r);         // BG1 vertical
    EXPECT_EQ(held_word(frame, line, 0x11), 0x0100 * r + 0x11);  // BG3 from the third copy
    EXPECT_EQ(held_word(frame, line, 0x12), 0x0200 + r);
    EXPECT_EQ(held_word(frame, line, 0x0F), before(0x7F0392 + 3 * line) << 8);  // BG2, a record per line
  }
}

// The chooser's table for the stated level types and numbers (16-bit exact
// compares), and the whole ceiling-light programme for each: the level's
// 1,027 words and the alternate pair's, the BG3 records, the channels; then
// a frame: BG3's scroll $1001 on every line and the two colour channels
// changing their colour line by line until their tables end.
TEST_F(HdmaProgramsTest, CeilingLightLevelsTakeTheirColourTable) {
  struct Case {
    uint16_t type, number;
    int table;  // index into kLightColourTables
  };
  const Case cases[] = {
      {7, 0x0034, 5}, {7, 0x002C, 5}, {7, 0x0000, 5}, {2, 0x0034, 5}, {2, 0x0036, 5}, {2, 0x003D, 5},
      {2, 0x0037, 5}, {2, 0x0084, 5}, {2, 0x0085, 5}, {2, 0x002C, 4}, {2, 0x0035, 4}, {2, 0x0134, 4},
      {0, 0x002C, 0}, {3, 0x002B, 0}, {1, 0x0034, 3}, {5, 0x012C, 3}, {0x0102, 0x0034, 3},
  };
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "type $" << c.type << " number $" << c.number << ", " << e.name);
      // The chooser alone, at three offsets.
      for (const uint16_t x : {0x0000, 0x0402, 0x0804}) {
        h.on_start(qel_test::entered(e, [c, x](CpuState& st) {
          st.db = 0x80;
          st.x = x;
          set16(wram::Level_Type, c.type);
          set16(wram::Level_Number, c.number);
        }));
        const MachineOutcome o = qel_test::run_both(h, kChooser);
        const uint32_t at = kLightColourTables[c.table] + x;
        const uint16_t want = static_cast<uint16_t>(h.rom().get8(at) | h.rom().get8(at + 1) << 8);
        EXPECT_EQ(o.a, want) << std::hex << x;
        EXPECT_EQ(o.flag_z, want == 0 ? 1 : 0);
        EXPECT_EQ(o.flag_n, (want & 0x8000) ? 1 : 0);
        // From the pattern the chooser changes nothing: its word is in A.
        if (&e == &qel_test::kEntryStates[0] && x == 0x0402) qel_test::expect_declared_changes(h, kChooser, {});
      }
      const MachineOutcome o = run(kCeilingLight, c.type, c.number);
      for (uint32_t i = 0; i < 0x0806; i += 2) {
        ASSERT_EQ(word_at(o, 0x7E2000 + i), h.rom().get8(kLightColourTables[c.table] + i) |
                                                h.rom().get8(kLightColourTables[c.table] + i + 1) << 8)
            << i;
        ASSERT_EQ(word_at(o, 0x7E2808 + i), h.rom().get8(0x81ABD1 + i) | h.rom().get8(0x81ABD1 + i + 1) << 8) << i;
      }
      EXPECT_EQ(o.wram[0x2806], before(0x7E2806));
      EXPECT_EQ(o.wram[0x2807], before(0x7E2807));
      EXPECT_EQ(o.wram[0x300E], before(0x7E300E));
      // The last word of $81:C3DD's run is the first word behind it, the
      // wave-band programme's code.
      if (c.table == 5) {
        EXPECT_EQ(word_at(o, 0x7E2804), 0x20E2);  // SEP #$20
      }
      EXPECT_EQ(word_at(o, 0x7E300C), h.rom().get8(0x81B3D5) | h.rom().get8(0x81B3D6) << 8);
    }
  }

  const MachineOutcome o = run(kCeilingLight, 1, 0x0040);
  EXPECT_EQ(channel(o, 1), (std::vector<uint8_t>{0x02, 0x11, 0x00, 0x02, 0x7F, 0x00}));
  EXPECT_EQ(channel(o, 2), (std::vector<uint8_t>{0x03, 0x21, 0x00, 0x20, 0x7E, 0x00}));
  EXPECT_EQ(channel(o, 3), (std::vector<uint8_t>{0x03, 0x21, 0x02, 0x24, 0x7E, 0x00}));
  for (const uint32_t table : {0x7F0200u, 0x7F0500u}) {
    for (uint32_t k = 0; k < 224; ++k) {
      const uint32_t r = table + 3 * k - 0x7E0000;
      ASSERT_EQ(o.wram[r], 0x01) << k;
      ASSERT_EQ(o.wram[r + 1], 0x01) << k;
      ASSERT_EQ(o.wram[r + 2], 0x10) << k;
    }
    EXPECT_EQ(word_at(o, table + 0x02A0), 0x0000);
    EXPECT_EQ(o.wram[table + 0x02A2 - 0x7E0000], before(table + 0x02A2));
  }
  EXPECT_EQ(o.a, 0x0000);
  EXPECT_EQ(o.x, 0x02A0);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  // From the pattern: both BG3 tables with their end words, the level's
  // 1,027 colour words and the alternate pair's; channels 1, 2 and 3.
  {
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(0x7F0200, 0x2A2), qel_test::wram_cells(0x7F0500, 0x2A2),
                                            qel_test::wram_cells(0x7E2000, 0x806), qel_test::wram_cells(0x7E2808, 0x806)}};
    for (const int n : {1, 2, 3}) add_channel(d.io, n);
    qel_test::expect_declared_changes(h, kCeilingLight, d, kLong);
  }

  const std::vector<LineWrite> frame = replay_frame(0x0E);
  for (const int line : {0, 1, 100, 204, 205, 223}) {
    SCOPED_TRACE(line);
    std::vector<LineWrite> want = {{line, 0x11, 0x01}, {line, 0x11, 0x10}};
    if (line < 205) {
      const std::vector<LineWrite> colours = light_colour_writes(line, 3, line);
      want.insert(want.end(), colours.begin(), colours.end());
    }
    EXPECT_EQ(on_line(frame, line), want);
  }
}

// The wave-band programme: channel 1, two halves of 56 four-line records
// whose data bytes 1-3 keep their values, one end mark, the colour buffer
// cleared and the effect words started; then a frame from half A.
TEST_F(HdmaProgramsTest, WaveBandLevelTypeProgramsItsBandChannel) {
  const MachineOutcome o = run(kWaveBand);
  EXPECT_EQ(channel(o, 1), (std::vector<uint8_t>{0x03, 0x0F, 0x00, 0x02, 0x7F, 0x00}));
  for (const uint32_t half : {0x7F0200u, 0x7F0320u}) {
    for (uint32_t k = 0; k < 56; ++k) {
      const uint32_t r = half + 5 * k;
      ASSERT_EQ(o.wram[r - 0x7E0000], 0x04) << k;
      ASSERT_EQ(o.wram[r + 1 - 0x7E0000], 0x00) << k;
      for (uint32_t b = 2; b < 5; ++b) ASSERT_EQ(o.wram[r + b - 0x7E0000], before(r + b)) << k;
    }
  }
  EXPECT_EQ(word_at(o, 0x7F0318), 0x0000);
  EXPECT_EQ(o.wram[0x7F031A - 0x7E0000], before(0x7F031A));
  EXPECT_EQ(o.wram[0x7F0438 - 0x7E0000], before(0x7F0438));
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(o.wram[0x10000 + i], 0x00) << i;
  EXPECT_EQ(o.wram[0x10020], before(0x7F0020));
  EXPECT_EQ(word(o, wram::Screen_EffectState), 0x0038);
  EXPECT_EQ(word(o, wram::Screen_EffectTable5), 0x0000);
  EXPECT_EQ(word(o, wram::Screen_EffectParam7), 0x0000);
  EXPECT_EQ(o.a, 0x0038);
  EXPECT_EQ(o.x, 0xFFFE);
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.flag_x, 0);
  // From the pattern: the first word of each record of both halves, half
  // A's end word, the colour buffer and the three effect words; channel 1.
  {
    qel_test::DeclaredChanges d{.results = {qel_test::wram_cells(0x7F0318), qel_test::wram_cells(0x7F0000, 32),
                                            qel_test::wram_cells(wram::Screen_EffectState),
                                            qel_test::wram_cells(wram::Screen_EffectTable5),
                                            qel_test::wram_cells(wram::Screen_EffectParam7)}};
    add_record_words(d.results, 0x7F0200, 56, 5);
    add_record_words(d.results, 0x7F0320, 56, 5);
    add_channel(d.io, 1);
    qel_test::expect_declared_changes(h, kWaveBand, d, kLong);
  }

  const std::vector<LineWrite> frame = replay_frame(0x02);
  for (const int line : {0, 3, 4, 150, 223}) {
    SCOPED_TRACE(line);
    const uint32_t r = 0x7F0200 + 5 * (line / 4);
    EXPECT_EQ(held_word(frame, line, 0x0F), before(r + 2) << 8);
    EXPECT_EQ(held_word(frame, line, 0x10), before(r + 3) | before(r + 4) << 8);
  }
}

TEST_F(HdmaProgramsTest, FrameDeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState& st) {
    st.db = 0x80;
    fill_work_ram();
    set16(wram::Level_Type, 2);
    set16(wram::Level_Number, 0x0085);
  });
  for (const uint32_t entry : {kParallax, kCeilingLight, kWaveBand}) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << entry);
    const std::vector<uint32_t> yields =
        qel_test::expect_same_when_cut(h, entry, {0, 40, 400, 4000, 40000, 200000}, kLong);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
}

}  // namespace
