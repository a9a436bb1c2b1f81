// The swinging light's slanted layer-3 scroll ramp: the body against the
// interpreter on the same bytes, whole and cut by frame deadlines, and the
// tables checked against a model of the stated steps (visibility window,
// swing from the quarter wave, record 0 in both tables, records 1-200 of the
// frame's table by carry-chained 16.16 additions in passes of 8, one more
// step into record 209) and, with a zero low byte, against the closed form
// h0 + floor(k s / 256).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/hud_oam/hud_oam_slant_scroll.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/hud_oam/hud_oam_slant_scroll.image.h"
#include "game/hud_oam/tests/hdma_frame_test.h"
#include "game/hud_oam/tests/raster_wave_test.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/game_fixture.h"
#include "testsupport/plain_image_run.h"

namespace {

using namespace qel_test::fixture_names;
using namespace raster_wave_test;

const qel_test::RoutineRow kRoutines[] = {
#include "game/hud_oam/hud_oam_slant_scroll.routine_rows.inc"
};
const qel_test::RoutineRow kProgramRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
};

constexpr uint32_t kSlant = 0x80B891;
constexpr uint16_t kTableA = wram::LineTable_7F0200 & 0xFFFF, kTableB = wram::Light_BG3ScrollTableB & 0xFFFF;
constexpr uint16_t kFillFrom = 0x0200, kFillTo = 0x07A2;  // both tables with their end bytes

struct Frame {
  uint16_t light_x, camera_x, f;
  uint8_t low_byte;  // what the code before left at DP $4C
};

std::vector<uint8_t> initial_bank7f() {
  std::vector<uint8_t> m(kFillTo);
  for (uint32_t i = kFillFrom; i < kFillTo; i += 2) put16(m, i, filler(i));
  return m;
}

// The swing s: the byte at the forward-then-mirrored index, halved,
// complemented in the second 64 frames, halved again with its sign.
int16_t swing(uint16_t f) {
  int i = (f & 0x3F) * 2;
  if (i & 0x40) i ^= 0x7F;
  int s0 = quarter_wave(i) >> 1;
  if (f & 0x40) s0 = ~s0;
  return static_cast<int16_t>(s0 >> 1);  // arithmetic: -64 to 63
}

uint16_t first_record(const Frame& in) {
  return static_cast<uint16_t>((swing(in.f) >> 4) + 0x83 - in.light_x + in.camera_x);
}

bool shown(const Frame& in) { return static_cast<uint16_t>(in.light_x - in.camera_x + 0x40) < 0x0180; }

struct Expected {
  std::vector<uint8_t> bank7f;
  uint16_t fraction;  // DP $51
};

Expected model(const Frame& in) {
  Expected e{initial_bank7f(), 0};
  if (!shown(in)) return e;
  const uint16_t h0 = first_record(in);
  put16(e.bank7f, kTableA + 1, h0);
  put16(e.bank7f, kTableB + 1, h0);
  const uint16_t s = static_cast<uint16_t>(swing(in.f));
  const uint16_t fraction_step = static_cast<uint16_t>((s & 0xFF) << 8 | in.low_byte);
  const uint16_t value_step = static_cast<uint16_t>(s & 0x8000 ? 0xFF00 | s >> 8 : s >> 8);
  const uint16_t base = (in.f & 1) ? kTableA : kTableB;
  uint32_t fraction = 0, carry = 0;
  const auto step = [&](int from, int to) {
    fraction = fraction + fraction_step + carry;
    carry = fraction >> 16;
    fraction &= 0xFFFF;
    const uint32_t value = get16(e.bank7f, base + 3u * from + 1) + value_step + carry;
    carry = value >> 16;
    put16(e.bank7f, base + 3u * to + 1, static_cast<uint16_t>(value));
  };
  for (int k = 1; k <= 200; ++k) {
    if ((k - 1) % 8 == 0) carry = 0;
    step(k - 1, k);
  }
  carry = 1;
  step(208, 209);
  e.fraction = static_cast<uint16_t>(fraction);
  return e;
}

class SlantScrollTest : public RasterWaveTest<Frame> {
 protected:
  SlantScrollTest() : RasterWaveTest(kSlant, &start) {}
  void SetUp() override { place_routine(qel_listing::hud_oam_slant_scroll, kRoutines); }

  static void start(const Frame& in, CpuState& st) {
    set_low16(wram::Level_RasterWorldX, in.light_x);
    set_low16(wram::Camera_X, in.camera_x);
    set_low16(wram::FrameCounter, in.f);
    set_low16(0x004C, static_cast<uint16_t>(0x3300 | in.low_byte));
    set_low16(0x004E, 0x4455);
    set_low16(0x0050, 0x6677);
    for (uint16_t i = kFillFrom; i < kFillTo; i += 2) set_high16(i, filler(i));
    st.db = 0x00;  // maps low WRAM like $80; tells the two returns apart
    // The carry set on some frames and clear on others, for the window's
    // subtraction and add; X and Y are the ramp's own.
    st.flag_c = static_cast<uint8_t>((in.f ^ in.low_byte) & 1);
    st.x = 0x5A5A;
    st.y = 0xA5A5;
  }
  static void expect_frame(const MachineOutcome& o, const Frame& in) {
    const Expected e = model(in);
    expect_bank7f(o, e.bank7f, kFillFrom, kFillTo);
    EXPECT_EQ(o.wram[low(0x004C)], in.low_byte) << "the low byte is only read";
    if (shown(in)) {
      const int16_t s = swing(in.f);
      EXPECT_EQ(word(o, low(0x004D)), static_cast<uint16_t>(s));
      EXPECT_EQ(word(o, low(0x004F)), s < 0 ? 0xFFFF : 0x0000);
      EXPECT_EQ(word(o, low(0x0051)), e.fraction);
      EXPECT_EQ(o.db, 0x80);
    } else {
      EXPECT_EQ(word(o, low(0x004C)), static_cast<uint16_t>(0x3300 | in.low_byte));
      EXPECT_EQ(word(o, low(0x004E)), 0x4455);
      EXPECT_EQ(word(o, low(0x0050)), 0x6677);
      EXPECT_EQ(o.db, 0x00);
    }
  }
};

// The light between 64 pixels left of the view and 320 pixels right of its
// left edge is built; outside nothing is written.
TEST_F(SlantScrollTest, BuiltOnlyNearTheView) {
  struct Case {
    int offset;  // light X - camera X
    bool built;
  };
  const Case cases[] = {{-64, true}, {-65, false}, {319, true}, {320, false}, {0, true}, {-0x4000, false}, {0x2000, false}};
  for (const uint16_t camera : {uint16_t{0x0100}, uint16_t{0x0010}, uint16_t{0xFFE0}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + " from camera " + std::to_string(camera));
      const Frame in{static_cast<uint16_t>(camera + c.offset), camera, 0x0123, 0};
      EXPECT_EQ(shown(in), c.built);
      const MachineOutcome o = run(in);
      expect_frame(o, in);
      // From the pattern: the two tables `Light_BG3ScrollTables` and the
      // scratch DP $4D-$52 (the swing, its sign word, the running fraction).
      expect_declared(in, shown(in) ? qel_test::DeclaredChanges{.results = {qel_test::wram_cells(0x7F0000u + kFillFrom, kFillTo - kFillFrom)},
                                                                .scratch = {qel_test::dp_cells(0x4D, 6)}}
                                    : qel_test::DeclaredChanges{});
    }
  }
}

// The swing over the whole period and both parities, with and without a low
// byte at DP $4C (whose carries make lines differ from an exact sum).
TEST_F(SlantScrollTest, RampFollowsTheSwingWithItsCarries) {
  for (uint16_t f = 0; f < 0x0100; f += 7) {
    for (const uint8_t low_byte : {uint8_t{0x00}, uint8_t{0x9C}, uint8_t{0xFF}}) {
      SCOPED_TRACE("f = " + std::to_string(f) + ", low byte " + std::to_string(low_byte));
      const Frame in{static_cast<uint16_t>(0x0480 + f), 0x0400, f, low_byte};
      const MachineOutcome o = run(in);
      expect_frame(o, in);
    }
  }
}

// With a zero low byte record k is h0 + floor(k s / 256): s = 0 at f = 0,
// s = -1 at f = $40 (the same index complemented), s = 63 at f = $20 (record
// 200 is 49 pixels on) and s = -64 at f = $60 (50 pixels back); and a few odd
// frames (table A) with the swing of the model. Record 0 goes into both
// tables; the line counts are never written.
TEST_F(SlantScrollTest, ZeroLowByteGivesTheExactRamp) {
  struct Case {
    uint16_t f;
    bool stated;
    int s, last;
  };
  const Case cases[] = {{0x0000, true, 0, 0},    {0x0040, true, -1, -1},  {0x0020, true, 63, 49},
                        {0x0060, true, -64, -50}, {0x0080, true, 0, 0},    {0x00E0, true, -64, -50},
                        {0x0021, false, 0, 0},    {0x0043, false, 0, 0},   {0x005F, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const int s = swing(c.f);
    if (c.stated) {
      ASSERT_EQ(s, c.s);
    }
    const Frame in{0x0090, 0x0020, c.f, 0};
    const MachineOutcome o = run(in);
    expect_frame(o, in);
    const uint16_t h0 = first_record(in);
    const uint16_t table = (c.f & 1) ? kTableA : kTableB;
    const uint16_t other = (c.f & 1) ? kTableB : kTableA;
    EXPECT_EQ(word(o, high(kTableA + 1)), h0);
    EXPECT_EQ(word(o, high(kTableB + 1)), h0);
    for (int k = 1; k <= 200; ++k) {
      const int exact = (k * s) >> 8;  // floor
      ASSERT_EQ(word(o, high(static_cast<uint16_t>(table + 3 * k + 1))), static_cast<uint16_t>(h0 + exact)) << k;
      ASSERT_EQ(word(o, high(static_cast<uint16_t>(other + 3 * k + 1))), get16(initial_bank7f(), other + 3u * k + 1)) << k;
    }
    if (c.stated) {
      EXPECT_EQ(static_cast<int16_t>(word(o, high(static_cast<uint16_t>(table + 3 * 200 + 1))) - h0), c.last);
    }
    for (int k = 0; k < 224; ++k) {
      for (const uint16_t t : {kTableA, kTableB}) {
        const uint16_t at = static_cast<uint16_t>(t + 3 * k);
        ASSERT_EQ(o.wram[high(at)], initial_bank7f()[at]) << "line count of record " << k;
      }
    }
    EXPECT_EQ(o.wram[high(0x04A0)], initial_bank7f()[0x04A0]);
    EXPECT_EQ(o.wram[high(0x07A0)], initial_bank7f()[0x07A0]);
  }
}

TEST_F(SlantScrollTest, FrameDeadlinesEndAsTheWholeRun) {
  const Frame frames[] = {{0x0200, 0x0180, 0x0061, 0x80}, {0x0200, 0x0180, 0x0022, 0}, {0x0900, 0x0180, 0x0022, 0}};
  for (const Frame& in : frames) {
    SCOPED_TRACE(in.f);
    expect_cuts_yield_first_at_entry(in, {0, 40, 300, 1200, 3000, 6000, 9000, 14000});
  }
}

// The ceiling-light programme, then the ramp of an odd frame: channel 1
// replays table A for a whole frame, BG3's horizontal scroll changing line
// by line with records 0-200 and the programme's $1001 behind them.
TEST_F(SlantScrollTest, RampReplaysLineByLineThroughTheFrame) {
  const auto place_frame = [](DiffHarness& r) {
    r.place(qel_listing::hud_oam_slant_scroll);
    r.place(quarter_wave_image());
    r.place(qel_listing::fades_hdma_programs);
    r.place("org $80:9100\nJSL $81:9AF2; JSR $B891; RTS\n");
  };
  qel_test::add_routines(h, kProgramRoutines);
  place_frame(h);
  for (const Frame& in : {Frame{0x0480, 0x0400, 0x0025, 0x5A}, Frame{0x0400, 0x03C0, 0x0063, 0x00}}) {
    SCOPED_TRACE(in.f);
    ASSERT_TRUE(shown(in));
    qel_test::run_against_plain_image(h, place_frame, [in](CpuState& st) { start(in, st); }, 0x809100);
    const Expected e = model(in);
    const std::vector<hdma_frame_test::LineWrite> frame = hdma_frame_test::replay_frame(0x02);
    for (const int line : {0, 1, 7, 8, 9, 100, 199, 200}) {
      EXPECT_EQ(hdma_frame_test::held_word(frame, line, 0x11), get16(e.bank7f, kTableA + 3u * line + 1)) << line;
    }
    for (const int line : {201, 208, 210, 223}) EXPECT_EQ(hdma_frame_test::held_word(frame, line, 0x11), 0x1001) << line;
  }
}

}  // namespace
