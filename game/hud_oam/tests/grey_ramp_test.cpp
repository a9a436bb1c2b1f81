// The grey ramp and the travelling wave-band scroll of the wave-band level
// type: the body against the interpreter on the same bytes, whole and cut by
// frame deadlines, and every written word checked against a model of the
// stated steps (idle test, start-up countdown, camera delta, intensity step
// every 32 frames, greys v x $0421 through the multiplier, two waves, the
// wobble, the top band and the band copy one band lower).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/hud_oam/hud_oam_grey_ramp.bodies.h"
#include "game/hud_oam/hud_oam_vblank_uploads.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/hud_oam/hud_oam_grey_ramp.image.h"
#include "game/hud_oam/hud_oam_vblank_uploads.image.h"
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
#include "game/hud_oam/hud_oam_grey_ramp.routine_rows.inc"
};
const qel_test::RoutineRow kFrameRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
#include "game/hud_oam/hud_oam_vblank_uploads.routine_rows.inc"
};

constexpr uint32_t kRamp = 0x80B4CA;
constexpr uint16_t kHalfA = wram::LineTable_7F0200 & 0xFFFF, kHalfB = wram::Raster_WaveBandHalfB & 0xFFFF;
constexpr uint16_t kTablesEnd = 0x0440;  // bank $7F: the colour buffer and both halves below this

struct Frame {
  uint16_t countdown, target, current, f;
  uint16_t camera_x, camera_y, prev_camera_y, delta_y, prev_parallax;
};

// What the stated steps leave: the effect words, the camera words, bank $7F
// up to the end of half B, and the multiplier writes.
struct Expected {
  uint16_t countdown, current, prev_camera_y, delta_y, prev_parallax;
  std::vector<uint8_t> bank7f;
  std::vector<uint8_t> writes_211b, writes_211c;
  bool full_run;
};

std::vector<uint8_t> initial_bank7f() {
  std::vector<uint8_t> m(kTablesEnd);
  for (uint32_t i = 0; i < kTablesEnd; i += 2) put16(m, i, filler(i));
  return m;
}

// The wave sample: index forward then mirrored, the byte + $80, its low byte
// complemented in the second half period.
uint16_t sample(int i, bool mirrored) {
  if (i & 0x40) i ^= 0x7F;
  uint16_t s = static_cast<uint16_t>(quarter_wave(i) + 0x80);
  return mirrored ? static_cast<uint16_t>(s ^ 0x00FF) : s;
}

uint16_t wobble(uint16_t f) {
  const uint16_t s1 = sample((f & 0x1F) * 4, f & 0x20);
  const uint16_t s2 = sample((f & 0x3F) * 2, f & 0x40);
  const uint16_t s = static_cast<uint16_t>(s1 + s2);
  const uint16_t t = static_cast<uint16_t>(static_cast<uint16_t>(s + (s >> 1)) >> 6);
  return static_cast<uint16_t>(static_cast<uint16_t>(t + f) >> 1);
}

Expected model(const Frame& in, std::vector<uint8_t> bank7f = initial_bank7f()) {
  Expected e{in.countdown, in.current, in.prev_camera_y, in.delta_y, in.prev_parallax, std::move(bank7f), {}, {}, true};
  if ((in.current | in.target) == 0) {
    e.countdown = 0x0038;
    e.full_run = false;
    return e;
  }
  if (in.countdown != 0) {
    e.countdown = static_cast<uint16_t>(in.countdown - 1);
  } else {
    e.delta_y = static_cast<uint16_t>(in.camera_y - in.prev_camera_y);
    e.prev_camera_y = in.camera_y;
    e.writes_211b = {0x21, 0x04};
    if ((in.f & 0x1F) == 0 && in.target != in.current) {
      e.current = static_cast<uint16_t>(in.target > in.current ? in.current + 1 : in.current - 1);
      uint16_t acc = 0;
      for (int k = 1; k <= 15; ++k) {
        acc = static_cast<uint16_t>(acc + (e.current << 3));
        const int v = (acc >> 8) & 0x1F;
        e.writes_211c.push_back(static_cast<uint8_t>(v));
        put16(e.bank7f, 2u * k, static_cast<uint16_t>(v << 10 | v << 5 | v));  // a grey: all three components v
      }
    }
  }
  const uint16_t w = wobble(in.f);
  const uint16_t cur = (in.f & 1) ? kHalfA : kHalfB, other = (in.f & 1) ? kHalfB : kHalfA;
  const uint16_t p = static_cast<uint16_t>(in.camera_x + (in.camera_x >> 2));
  put16(e.bank7f, cur + 3, static_cast<uint16_t>(w + in.camera_y));
  put16(e.bank7f, cur + 1, static_cast<uint16_t>(p + w));
  const uint16_t dv = static_cast<uint16_t>((in.f & 1) + e.delta_y);
  const uint16_t dh = static_cast<uint16_t>((in.f & 1) + p - in.prev_parallax);
  e.prev_parallax = p;
  for (int k = 56; k >= 1; --k) {
    put16(e.bank7f, other + 5u * k + 1, static_cast<uint16_t>(get16(e.bank7f, cur + 5u * (k - 1) + 1) + dh));
    put16(e.bank7f, other + 5u * k + 3, static_cast<uint16_t>(get16(e.bank7f, cur + 5u * (k - 1) + 3) + dv));
  }
  return e;
}

class GreyRampTest : public RasterWaveTest<Frame> {
 protected:
  GreyRampTest() : RasterWaveTest(kRamp, &start) {}
  void SetUp() override { place_routine(qel_listing::hud_oam_grey_ramp, kRoutines); }

  static void start(const Frame& in, CpuState& st) {
    set_low16(wram::Screen_EffectState, in.countdown);
    set_low16(wram::Screen_EffectTable5, in.target);
    set_low16(wram::Screen_EffectParam7, in.current);
    set_low16(wram::FrameCounter, in.f);
    set_low16(wram::Camera_X, in.camera_x);
    set_low16(wram::Camera_Y, in.camera_y);
    set_low16(wram::Raster_PrevCameraY, in.prev_camera_y);
    set_low16(wram::Raster_CameraDeltaY, in.delta_y);
    set_low16(wram::Raster_PrevParallaxX, in.prev_parallax);
    for (uint16_t i = 0; i < kTablesEnd; i += 2) set_high16(i, filler(i));
    st.db = 0x00;  // maps low WRAM and the picture unit like $80; tells the two returns apart
  }
  static void expect_frame(const MachineOutcome& o, const Frame& in) {
    const Expected e = model(in);
    EXPECT_EQ(word(o, low(wram::Screen_EffectState)), e.countdown);
    EXPECT_EQ(word(o, low(wram::Screen_EffectTable5)), in.target);
    EXPECT_EQ(word(o, low(wram::Screen_EffectParam7)), e.current);
    EXPECT_EQ(word(o, low(wram::Raster_PrevCameraY)), e.prev_camera_y);
    EXPECT_EQ(word(o, low(wram::Raster_CameraDeltaY)), e.delta_y);
    EXPECT_EQ(word(o, low(wram::Raster_PrevParallaxX)), e.prev_parallax);
    EXPECT_EQ(word(o, low(wram::Camera_X)), in.camera_x);
    EXPECT_EQ(word(o, low(wram::Camera_Y)), in.camera_y);
    expect_bank7f(o, e.bank7f, 0, kTablesEnd);
    EXPECT_EQ(qel_test::writes_to(o, 0x211B), e.writes_211b);
    EXPECT_EQ(qel_test::writes_to(o, 0x211C), e.writes_211c);
    EXPECT_EQ(o.db, e.full_run ? 0x80 : 0x00);  // entered with $00: a full run pulls $80 back
  }
};

TEST_F(GreyRampTest, EveryStateOfTheEffect) {
  struct Case {
    const char* name;
    Frame in;
  };
  const Case cases[] = {
      {"off, even frame", {0x0005, 0, 0, 0x0040, 0x0123, 0x0456, 0x0400, 0x0011, 0x0222}},
      {"off, odd frame, countdown already $38", {0x0038, 0, 0, 0x1FFF, 0xFFF0, 0x0000, 0x0010, 0xFFFF, 0x0000}},
      {"starting: countdown", {0x0038, 0x001F, 0, 0x0040, 0x0300, 0x0080, 0x0070, 0x0003, 0x03B0}},
      {"starting: last countdown frame, odd", {0x0001, 0x001F, 0, 0x0021, 0x0301, 0x0082, 0x0070, 0xFFFE, 0x03BB}},
      {"running, between steps", {0, 0x001F, 0x0010, 0x0123, 0x1000, 0x0200, 0x0203, 0x0000, 0x1400}},
      {"running, step up, even", {0, 0x001F, 0x0005, 0x0060, 0x0800, 0x0100, 0x00F8, 0x0001, 0x09FD}},
      {"running, step up near the top", {0, 0x001F, 0x001E, 0x7FE0, 0x0064, 0x0030, 0x0040, 0, 0x0079}},
      {"fading out, step down", {0, 0, 0x0003, 0x0020, 0xFFFC, 0xFFF0, 0x0005, 0x0002, 0x0001}},
      {"fading out, last step to black", {0, 0, 0x0001, 0x0100, 0x0010, 0x0010, 0x0010, 0, 0x0014}},
      {"target reached: no rebuild on the 32nd frame", {0, 0x001F, 0x001F, 0x0080, 0x0200, 0x0300, 0x0301, 0, 0x0280}},
      {"target below current by many", {0, 0x0002, 0x001F, 0xFFE0, 0x0001, 0x0001, 0x0000, 0, 0x0000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = run(c.in);
    expect_frame(o, c.in);
    // From the pattern: the countdown, the current intensity, the camera Y
    // and its delta, the parallax X, the colour buffer and both halves of
    // the band tables; the scratch DP $4C-$51 (the ramp step and
    // accumulator, the band deltas, the wobble) and DP $6C-$6F (the wave
    // samples, the parallax X); the multiplier's $211B and $211C.
    using qel_test::wram_cells;
    expect_declared(c.in, {.results = {wram_cells(wram::Screen_EffectState), wram_cells(wram::Screen_EffectParam7),
                                       wram_cells(wram::Raster_PrevCameraY), wram_cells(wram::Raster_CameraDeltaY),
                                       wram_cells(wram::Raster_PrevParallaxX), wram_cells(0x7F0000, kTablesEnd)},
                           .scratch = {qel_test::dp_cells(0x4C, 6), qel_test::dp_cells(0x6C, 4)},
                           .io = {0x211B, 0x211C}});
  }
}

// At full intensity the greys are 0 to 14 ($0000, $0421 ... $39CE).
TEST_F(GreyRampTest, FullIntensityGivesGreysZeroToFourteen) {
  const Frame in{0, 0x001F, 0x001E, 0x03E0, 0x0100, 0x0100, 0x0100, 0, 0x0140};
  const MachineOutcome o = run(in);
  EXPECT_EQ(word(o, low(wram::Screen_EffectParam7)), 0x001F);
  for (int k = 1; k <= 15; ++k) {
    EXPECT_EQ(word(o, high(static_cast<uint16_t>(2 * k))), 0x0421 * (k - 1)) << "grey " << k;
  }
  EXPECT_EQ(word(o, high(0)), filler(0)) << "entry 0 is left alone";
}

// Which half gets record 0 and which gets records 1-56; the line counts of
// both halves stay as they were. A camera moved 3 pixels right gives dH of
// 3 or 4 plus the frame's parity.
TEST_F(GreyRampTest, HalvesFollowTheParityAndBandsMoveWithTheCamera) {
  struct Case {
    uint16_t f, camera_x, prev_x;
    uint16_t record0_half, copy_half;
    uint16_t dh;
  };
  const Case cases[] = {
      {0x0101, 100, 97, kHalfA, kHalfB, 4 + 1},  // p 125 after 121
      {0x0102, 100, 97, kHalfB, kHalfA, 4},
      {0x0103, 103, 100, kHalfA, kHalfB, 3 + 1},  // p 128 after 125
      {0x0104, 103, 100, kHalfB, kHalfA, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const uint16_t prev_p = static_cast<uint16_t>(c.prev_x + c.prev_x / 4);
    const Frame in{0, 0x001F, 0x001F, c.f, c.camera_x, 0x0050, 0x0050, 0, prev_p};
    const MachineOutcome o = run(in);
    expect_frame(o, in);
    const uint16_t top_h = word(o, high(c.record0_half + 1));
    EXPECT_NE(top_h, get16(initial_bank7f(), c.record0_half + 1u));
    for (int k = 1; k <= 56; ++k) {
      EXPECT_EQ(static_cast<uint16_t>(word(o, high(static_cast<uint16_t>(c.copy_half + 5 * k + 1))) -
                                      word(o, high(static_cast<uint16_t>(c.record0_half + 5 * (k - 1) + 1)))),
                c.dh)
          << "band " << k;
    }
    EXPECT_EQ(word(o, high(static_cast<uint16_t>(c.record0_half + 5 + 1))),
              get16(initial_bank7f(), c.record0_half + 6u))
        << "record 1 of the current half is not written";
    for (int k = 0; k <= 56; ++k) {
      for (const uint16_t half : {kHalfA, kHalfB}) {
        const uint16_t at = static_cast<uint16_t>(half + 5 * k);
        EXPECT_EQ(o.wram[high(at)], initial_bank7f()[at]) << "line count at $7F:" << std::hex << at;
      }
    }
  }
}

TEST_F(GreyRampTest, FrameDeadlinesEndAsTheWholeRun) {
  const Frame frames[] = {
      {0, 0x001F, 0x0004, 0x0041 & 0xFFE0, 0x0345, 0x0123, 0x0120, 0, 0x0400},
      {0x0010, 0x001F, 0, 0x0033, 0x0345, 0x0123, 0x0120, 0, 0x0400},
      {0, 0, 0, 0x0033, 0, 0, 0, 0, 0},
  };
  for (const Frame& in : frames) {
    SCOPED_TRACE(in.countdown);
    expect_cuts_yield_first_at_entry(in, {0, 40, 300, 900, 2000, 4000, 8000, 12000});
  }
}

// The wave-band programme, then the ramp of an even and of an odd frame
// and the vertical blank's pointer of the odd one: channel 1 replays half A
// for a whole frame, BG2's scroll in four-line bands, band 0 from the odd
// frame and bands 1-55 from the even one.
TEST_F(GreyRampTest, BandsReplayFromTheHalfTheParityShows) {
  const auto place_frame = [](DiffHarness& r) {
    r.place(qel_listing::hud_oam_grey_ramp);
    r.place(quarter_wave_image());
    r.place(qel_listing::fades_hdma_programs);
    r.place(qel_listing::hud_oam_vblank_uploads);
    r.place("org $80:9100\nJSL $81:CBE1; LDA #$0003; STA $1DF5; STZ $1DF1; JSR $B4CA; INC $28; JSR $B4CA; JSR $B490; RTS\n");
  };
  qel_test::add_routines(h, kFrameRoutines);
  place_frame(h);
  const Frame even{0xAAAA, 0xBBBB, 0xCCCC, 0x0040, 0x0345, 0x0123, 0x0120, 0x0002, 0x0400};
  qel_test::run_against_plain_image(h, place_frame, [even](CpuState& st) { start(even, st); }, 0x809100);

  // The programme's bytes over the filler: line counts 4 and data byte 0
  // cleared in both halves, half A's end mark, the colours cleared; its
  // effect words, then the driver's target and countdown.
  std::vector<uint8_t> bank = initial_bank7f();
  for (const uint16_t half : {kHalfA, kHalfB}) {
    for (int k = 0; k < 56; ++k) put16(bank, half + 5u * k, 0x0004);
  }
  put16(bank, 0x0318, 0x0000);
  for (uint32_t i = 0; i < 0x20; i += 2) put16(bank, i, 0x0000);
  Frame first = even;
  first.countdown = 0;
  first.target = 3;
  first.current = 0;
  const Expected e1 = model(first, bank);
  const Frame second{e1.countdown, 3, e1.current, 0x0041, even.camera_x, even.camera_y, e1.prev_camera_y, e1.delta_y,
                     e1.prev_parallax};
  const Expected e2 = model(second, e1.bank7f);

  const std::vector<hdma_frame_test::LineWrite> frame = hdma_frame_test::replay_frame(0x02);
  for (const int line : {0, 3, 4, 7, 8, 101, 223}) {
    SCOPED_TRACE(line);
    const uint32_t r = kHalfA + 5u * (line / 4);
    EXPECT_EQ(hdma_frame_test::held_word(frame, line, 0x0F), get16(e2.bank7f, r + 1));
    EXPECT_EQ(hdma_frame_test::held_word(frame, line, 0x10), get16(e2.bank7f, r + 3));
  }
}

}  // namespace
