// The vertical blank's colour-block uploads, HDMA pointers and fixed colour:
// each routine through its body against the interpreter on the same image,
// and its stated effects: the colours that reach palette memory (block word
// w to colour 16 + w, or 1 + w), the DMA channel left as a finished
// transfer of the stated shape, the request word, the first line count of
// the colour table, the scroll words, the table half of channel 1, the
// fixed colour and the registers returned. Then the tables the routines
// point at, replayed through the picture unit's per-line HDMA for a frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/hud_oam/hud_oam_vblank_uploads.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/hud_oam/hud_oam_vblank_uploads.image.h"
#include "game/hud_oam/tests/hdma_frame_test.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using hdma_frame_test::held_word;
using hdma_frame_test::replay_frame;
using namespace qel_test::fixture_names;

const qel_test::RoutineRow kRoutines[] = {
#include "game/hud_oam/hud_oam_vblank_uploads.routine_rows.inc"
};
const qel_test::RoutineRow kProgramRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
};

constexpr uint32_t kColourBlock = 0x808C08, kBandColours = 0x80B749, kWaveColours = 0x80B490, kFixed = 0x80B375;
constexpr uint16_t kX = 0x1357, kY = 0x2468;
constexpr uint16_t kScrollWords[5] = {0x0698, 0x069B, 0x069E, 0x06A1, 0x06A4};

void set16(uint32_t address, uint16_t value) { qel_test::set_wram16(address < 0x10000 ? 0x7E0000u | address : address, value); }

// A recognisable colour for block word w.
uint16_t block_colour(int w) { return static_cast<uint16_t>((0x1234 + 0x0111 * w) & 0x7FFF); }

void fill_block() {
  for (int w = 0; w < 112; ++w) set16(0x7F0000u + 2u * w, block_colour(w));
}

// The channel's registers $43n0-$43n7 as they read after a finished general
// DMA of `count` bytes from $7F:`source` to $21`target`: the address moved
// on by the count, the count run down to 0.
std::vector<uint8_t> finished(uint16_t source, uint16_t count, uint8_t target) {
  const uint16_t end = static_cast<uint16_t>(source + count);
  return {0x00, target, static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), 0x7F, 0x00, 0x00};
}
std::vector<uint8_t> channel(const MachineOutcome& o, int ch) {
  return {o.dma_registers.begin() + 12 * ch, o.dma_registers.begin() + 12 * ch + 7};
}

class VblankUploadsTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::hud_oam_vblank_uploads}, kRoutines);
  }
  MachineOutcome run(uint32_t entry, std::function<void()> prepare) {
    h.on_start([prepare](CpuState& st) {
      st.db = 0x80;
      st.x = kX;
      st.y = kY;
      st.flag_c = 1;  // the scroll sum's add must clear it
      fill_block();
      prepare();
    });
    return qel_test::run_both(h, entry);
  }
  // The same start from the pattern: only what `d` declares changes.
  void expect_only(uint32_t entry, const qel_test::DeclaredChanges& d) { qel_test::expect_declared_changes(h, entry, d); }
};

// A channel's registers $43n0-$43n6 as the text sets them for a transfer.
std::vector<uint16_t> channel_io(int ch, std::vector<uint16_t> more) {
  for (uint16_t r = 0; r < 7; ++r) more.push_back(static_cast<uint16_t>(0x4300 + 0x10 * ch + r));
  return more;
}

TEST_F(VblankUploadsTest, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kRoutines); }

// The colour block of the palette effects: held back on the two sequencer
// steps, sent once and the request cleared otherwise; the first band one or
// two lines; the scroll words only while bit 0 of the effect state is set.
TEST_F(VblankUploadsTest, ColourBlockLineCountAndScrollWords) {
  struct Case {
    uint16_t step, dp2a, request, state, base, camera;
  };
  const Case cases[] = {
      {0x8100, 0x0000, 0x0001, 0x0001, 0x0010, 0x0123},  // all three
      {0x8100, 0x0001, 0x8000, 0x0000, 0x0010, 0x0123},  // any request value; no scroll
      {0x8100, 0xFFFF, 0x0000, 0x0003, 0xFFF0, 0x0020},  // no request; the sum wraps to $0010
      {0x8100, 0x0002, 0x0000, 0x0002, 0x0040, 0x0040},  // bit 1 alone is not bit 0
      {0x8200, 0x0001, 0x0001, 0x0001, 0x0100, 0x0200},  // held back, the scroll still written
      {0x821A, 0x0000, 0x8000, 0x0000, 0x0100, 0x0200},  // held back, nothing at all
      // Beside the two steps, and steps that match only in one byte: sent.
      {0x81FF, 0x0000, 0x0001, 0x0000, 0x0100, 0x0200},
      {0x8201, 0x0001, 0x0001, 0x0000, 0x0100, 0x0200},
      {0x8219, 0x0000, 0x0001, 0x0000, 0x0100, 0x0200},
      {0x821B, 0x0001, 0x0001, 0x0000, 0x0100, 0x0200},
      {0x0200, 0x0000, 0x0001, 0x0000, 0x0100, 0x0200},
      {0x821A & 0x00FF, 0x0000, 0x0001, 0x0000, 0x0100, 0x0200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "step $" << c.step << " DP2A $" << c.dp2a << " request $"
                                    << c.request << " state $" << c.state);
    const MachineOutcome o = run(kColourBlock, [c] {
      set16(wram::Game_StepRoutine, c.step);
      set16(0x002A, c.dp2a);
      set16(wram::Screen_PalettePending, c.request);
      set16(wram::Screen_EffectState, c.state);
      set16(wram::Screen_EffectTable5, c.base);
      set16(wram::Camera_X, c.camera);
      set16(wram::Gradient_Table1B41, 0xABCD);
      for (int i = 0; i < 5; ++i) set16(kScrollWords[i], static_cast<uint16_t>(0x5A00 + i));
    });
    const bool held = c.step == 0x8200 || c.step == 0x821A;
    const bool sent = !held && c.request != 0;
    EXPECT_EQ(word(o, wram::Gradient_Table1B41), held ? 0xABCD : (c.dp2a & 1) + 1);
    EXPECT_EQ(word(o, wram::Screen_PalettePending), sent ? 0 : c.request);
    EXPECT_EQ(qel_test::writes_to(o, 0x2121), sent ? std::vector<uint8_t>{0x10} : std::vector<uint8_t>{});
    for (int colour = 0; colour < 256; ++colour) {
      const uint16_t want = sent && colour >= 16 && colour < 128 ? block_colour(colour - 16) : 0;
      ASSERT_EQ(o.cgram[colour], want) << "colour " << colour;
    }
    if (sent) {
      EXPECT_EQ(channel(o, 4), finished(0x0000, 0x00E0, 0x22));
    }
    const uint16_t scroll = static_cast<uint16_t>(c.base + c.camera);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(word(o, kScrollWords[i]), (c.state & 1) ? scroll : 0x5A00 + i) << i;
    }
    EXPECT_EQ(o.x, kX);
    EXPECT_EQ(o.y, kY);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern: $1B41-$1B42, $1E01-$1E02, the five scroll words,
    // and the CGRAM address, DMA channel 4 and $420B.
    std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::Gradient_Table1B41),
                                            qel_test::wram_cells(wram::Screen_PalettePending)};
    for (const uint16_t w : kScrollWords) results.push_back(qel_test::wram_cells(w));
    expect_only(kColourBlock, {.results = results, .io = channel_io(4, {0x2121, 0x2122, 0x420B})});
  }
}

// Words 1-15 of the colour buffer to colours 17-31 in level types 2, 5 and
// 6 only; words 0-14 to colours 1-15 with channel 1 on the half of the
// frame's parity; the fixed colour by the lights-off bit.
TEST_F(VblankUploadsTest, BufferUploadsTableHalfAndFixedColour) {
  for (const uint16_t type : {0, 1, 2, 3, 4, 5, 6, 7, 0x0102}) {
    SCOPED_TRACE(testing::Message() << "level type " << type);
    const MachineOutcome o = run(kBandColours, [type] { set16(wram::Level_Type, type); });
    const bool sends = type == 2 || type == 5 || type == 6;
    for (int colour = 0; colour < 256; ++colour) {
      const uint16_t want = sends && colour >= 17 && colour < 32 ? block_colour(colour - 16) : 0;
      ASSERT_EQ(o.cgram[colour], want) << "colour " << colour;
    }
    if (sends) {
      EXPECT_EQ(qel_test::writes_to(o, 0x2121), std::vector<uint8_t>{0x11});
      EXPECT_EQ(channel(o, 5), finished(0x0002, 0x001E, 0x22));
    } else {
      EXPECT_TRUE(o.bbus_writes.empty());
    }
    EXPECT_EQ(o.x, kX);
    EXPECT_EQ(o.y, kY);
    // From the pattern: the CGRAM address, DMA channel 5 and $420B.
    expect_only(kBandColours, {.io = channel_io(5, {0x2121, 0x2122, 0x420B})});
  }
  for (const uint16_t counter : {1, 2, 0x0101, 0xFFFE}) {
    SCOPED_TRACE(testing::Message() << "frame counter " << counter);
    const MachineOutcome o = run(kWaveColours, [counter] {
      set16(wram::FrameCounter, counter);
    });
    for (int colour = 0; colour < 256; ++colour) {
      const uint16_t want = colour >= 1 && colour < 16 ? block_colour(colour - 1) : 0;
      ASSERT_EQ(o.cgram[colour], want) << "colour " << colour;
    }
    EXPECT_EQ(qel_test::writes_to(o, 0x2121), std::vector<uint8_t>{0x01});
    EXPECT_EQ(channel(o, 7), finished(0x0000, 0x001E, 0x22));
    const uint16_t half = (counter & 1) ? 0x0200 : 0x0320;
    EXPECT_EQ(o.dma_registers[12 * 1 + 2] | o.dma_registers[12 * 1 + 3] << 8, half);
    EXPECT_EQ(o.x, half);
    EXPECT_EQ(o.y, kY);
    // From the pattern: the CGRAM address, DMA channel 7, $420B and $4312-$4313.
    expect_only(kWaveColours, {.io = channel_io(7, {0x2121, 0x2122, 0x420B, 0x4312, 0x4313})});
  }
  for (const uint16_t flags : {0x0000, 0xFDFF, 0x0200, 0x0241, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags $" << flags);
    const MachineOutcome o = run(kFixed, [flags] { set16(wram::Level_StatusFlags, flags); });
    const uint8_t fixed = (flags & 0x0200) ? 0xE4 : 0xFE;
    EXPECT_EQ(o.bbus_writes, (std::vector<qel_test::RegisterWrite>{{0x2132, fixed}}));
    EXPECT_EQ(o.x, fixed);
    EXPECT_EQ(o.y, kY);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern: $2132 alone.
    expect_only(kFixed, {.io = {0x2132}});
  }
}

TEST_F(VblankUploadsTest, FrameDeadlinesEndAsTheWholeRun) {
  h.on_start([](CpuState& st) {
    st.db = 0x80;
    fill_block();
    set16(wram::Game_StepRoutine, 0x8100);
    set16(wram::Screen_PalettePending, 1);
    set16(wram::Screen_EffectState, 1);
    set16(wram::Level_Type, 5);
    set16(wram::FrameCounter, 3);
    set16(wram::Level_StatusFlags, 0x0200);
  });
  for (const uint32_t entry : {kColourBlock, kBandColours, kWaveColours, kFixed}) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << entry);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry, {0, 16, 60, 120, 200});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry);
  }
}

// The wave-band programme, then the vertical blank's pointer on an odd and
// an even frame: BG2's scroll through the frame comes from the half the
// parity chose, a new record every four lines.
TEST_F(VblankUploadsTest, ChannelOneReplaysTheHalfOfTheFramesParity) {
  const auto place_frame = [](DiffHarness& r) {
    r.place(qel_listing::hud_oam_vblank_uploads);
    r.place(qel_listing::fades_hdma_programs);
    r.place("org $80:9000\nJSL $81:CBE1; JSR $B490; RTS\n");
  };
  qel_test::add_routines(h, kProgramRoutines);
  place_frame(h);
  for (const uint16_t counter : {7, 8}) {
    SCOPED_TRACE(testing::Message() << "frame counter " << counter);
    // The scroll words the band builder would have written: half A's
    // record k shows $0100 + k, half B's $0200 + k, as horizontal and
    // vertical scroll alike.
    const auto prepare = [counter](CpuState& st) {
      st.db = 0x80;
      set16(wram::FrameCounter, counter);
      for (int k = 0; k < 56; ++k) {
        for (const uint32_t half : {0x7F0200u, 0x7F0320u}) {
          const uint16_t v = static_cast<uint16_t>((half == 0x7F0200u ? 0x0100 : 0x0200) + k);
          qel_test::set_wram8(half + 5u * k + 1, 0x99);  // the programme writes this byte 0
          qel_test::set_wram8(half + 5u * k + 2, static_cast<uint8_t>(v >> 8));
          set16(half + 5u * k + 3, v);
        }
      }
    };
    qel_test::run_against_plain_image(h, place_frame, prepare, 0x809000);
    const std::vector<hdma_frame_test::LineWrite> frame = replay_frame(0x02);
    const int base = (counter & 1) ? 0x0100 : 0x0200;
    for (const int line : {0, 3, 4, 101, 222, 223}) {
      SCOPED_TRACE(line);
      const int k = line / 4;
      EXPECT_EQ(held_word(frame, line, 0x0F), ((base + k) >> 8) << 8);  // data byte 0 is 0, byte 1 the high byte
      EXPECT_EQ(held_word(frame, line, 0x10), base + k);
    }
  }
}

// The colour-block routine's two tables, channels programmed as the theme
// that builds them does (channel 2 mode 3 to CGRAM from $1B41, channel 3
// mode 2 to BG3's horizontal scroll from $0697, both bank $00), replayed for
// a frame: the colour table's second record starts on line 1 or 2, and BG3
// scrolls by the new word in all four bands (lines 0, 72, 80 and 88).
TEST_F(VblankUploadsTest, ColourAndScrollTablesReplayTheNewBandAndScroll) {
  const auto place_frame = [](DiffHarness& r) {
    r.place(qel_listing::hud_oam_vblank_uploads);
    r.place("org $80:9000\nLDA #$2103; STA $4320; LDA #$1B41; STA $4322; LDA #$1102; STA $4330; LDA #$0697; STA $4332\n"
            "SEP #$20; STZ $4324; STZ $4334; REP #$20; JSR $8C08; RTS\n");
  };
  place_frame(h);
  for (const uint16_t dp2a : {0, 1}) {
    SCOPED_TRACE(dp2a);
    const auto prepare = [dp2a](CpuState& st) {
      st.db = 0x80;
      set16(wram::Game_StepRoutine, 0x8100);
      set16(0x002A, dp2a);
      set16(wram::Screen_PalettePending, 0);
      set16(wram::Screen_EffectState, 1);
      set16(wram::Screen_EffectTable5, 0x0100);
      set16(wram::Camera_X, 0x0234);
      // Three colour records (the first count rewritten) and the end.
      const uint8_t colours[] = {0x07, 0x11, 0x11, 0x22, 0x02, 0x01, 0x12, 0x12, 0x33, 0x03,
                                 0x01, 0x13, 0x13, 0x44, 0x04, 0x00};
      for (uint16_t i = 0; i < sizeof colours; ++i) qel_test::set_wram8(0x7E1B41u + i, colours[i]);
      const uint8_t bands[] = {0x48, 0, 0, 0x08, 0, 0, 0x08, 0, 0, 0x10, 0, 0, 0x00};
      for (uint16_t i = 0; i < sizeof bands; ++i) qel_test::set_wram8(0x7E0697u + i, bands[i]);
    };
    qel_test::run_against_plain_image(h, place_frame, prepare, 0x809000);
    const std::vector<hdma_frame_test::LineWrite> frame = replay_frame(0x0C);
    using W = hdma_frame_test::LineWrite;
    const int second = 1 + dp2a;  // the line of the second colour record
    std::vector<W> colour_writes;
    for (const W& w : frame) {
      if (w.reg == 0x21 || w.reg == 0x22) colour_writes.push_back(w);
    }
    // Record 0's first data byte is the count word's high byte, now 0.
    EXPECT_EQ(colour_writes, (std::vector<W>{{0, 0x21, 0x00}, {0, 0x21, 0x11}, {0, 0x22, 0x22}, {0, 0x22, 0x02},
                                            {second, 0x21, 0x12}, {second, 0x21, 0x12}, {second, 0x22, 0x33},
                                            {second, 0x22, 0x03}, {second + 1, 0x21, 0x13}, {second + 1, 0x21, 0x13},
                                            {second + 1, 0x22, 0x44}, {second + 1, 0x22, 0x04}}));
    std::vector<W> scroll_writes;
    for (const W& w : frame) {
      if (w.reg == 0x11) scroll_writes.push_back(w);
    }
    std::vector<W> want;
    for (const int line : {0, 72, 80, 88}) want.insert(want.end(), {{line, 0x11, 0x34}, {line, 0x11, 0x03}});
    EXPECT_EQ(scroll_writes, want);
  }
}

}  // namespace
