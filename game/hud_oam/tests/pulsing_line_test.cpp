// The pulsing palette line of level types 2, 5 and 6, and the bright line of
// the two lit levels of type 2: the body against the interpreter on the same
// bytes, whole and cut by frame deadlines, and every colour checked against
// a model of the stated steps (two triangle waves, a step of 0-4 rounded on
// odd frames, components clamped at 0 and at their field's maximum).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "game/hud_oam/hud_oam_pulsing_line.bodies.h"
#include "game/hud_oam/hud_oam_pulsing_line.image.h"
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
#include "game/hud_oam/hud_oam_pulsing_line.routine_rows.inc"
};

constexpr uint32_t kLine = 0x80B788;
constexpr uint16_t kUntouched = 0x5AA5;
constexpr uint16_t kLightsOff = 0x0200;

constexpr uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(b << 10 | g << 5 | r); }

// The ROM palette: components from 0 to 31 (small ones that vanish, large
// ones that clamp), bit 15 set on a few entries.
constexpr uint16_t kPalette[16] = {
    bgr(0, 0, 0),          bgr(1, 2, 3),    bgr(4, 4, 4),    bgr(5, 3, 2) | 0x8000, bgr(27, 28, 29),
    bgr(31, 31, 31),       bgr(26, 0, 31),  bgr(10, 20, 30), bgr(30, 20, 10),       bgr(3, 27, 4) | 0x8000,
    bgr(16, 16, 16),       bgr(8, 31, 0),   bgr(2, 5, 26),   bgr(29, 1, 3),         bgr(12, 13, 14) | 0x8000,
    bgr(31, 0, 0)};

std::string palette_image() { return qel_test::words_source(0xB9A2FC, {std::begin(kPalette), std::end(kPalette)}); }

int triangle(int v) { return (v & 0x40) ? (v ^ 0x7F) : v; }

// The two waves' sum for frame counter f.
int wave_sum(uint16_t f) {
  const int quarter = f >> 2;
  const int a = triangle(quarter & 0x7F);
  const int b = triangle((static_cast<uint16_t>(quarter + f) >> 1) & 0x7F);
  return a + b;
}

// The darkening step: the sum / 32, rounded to nearest on odd frames.
int step_of(uint16_t f) {
  const int s = wave_sum(f);
  return (f & 1) ? (s + 16) / 32 : s / 32;
}

uint16_t pulsed(uint16_t c, int v) {
  const int r = std::max(0, (c & 0x1F) - v), g = std::max(0, ((c >> 5) & 0x1F) - v),
            b = std::max(0, ((c >> 10) & 0x1F) - v);
  return bgr(r, g, b);
}
uint16_t brightened(uint16_t c) {
  return bgr(std::min(31, (c & 0x1F) + 4), std::min(31, ((c >> 5) & 0x1F) + 4), std::min(31, ((c >> 10) & 0x1F) + 4));
}

enum class Line { None, Pulsing, Bright };

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
uint16_t colour(const MachineOutcome& o, int i) { return word(o, 0x10000u + 2u * static_cast<uint32_t>(i)); }

class PulsingLineTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&qel_listing::hud_oam_pulsing_line}, kRoutines);
    h.place(palette_image());
  }

  MachineOutcome run(uint16_t type, uint16_t level, uint16_t flags, uint16_t f) {
    h.on_start([=](CpuState& st) {
      set16(wram::Level_Type, type);
      set16(wram::Level_Number, level);
      set16(wram::Level_StatusFlags, flags);
      set16(wram::FrameCounter, f);
      for (int i = 0; i < 16; ++i) qel_test::set_wram16(wram::RasterTable_7F0000 + 2u * i, kUntouched);
      st.db = 0x7E;
      // X is the line's own index; the carry comes in set before its adds.
      st.x = 0x1234;
      st.flag_c = 1;
    });
    return qel_test::run_both(h, kLine);
  }

  static void expect_line(const MachineOutcome& o, Line line, uint16_t f) {
    for (int i = 0; i < 16; ++i) {
      const uint16_t want = line == Line::None     ? kUntouched
                            : line == Line::Bright ? brightened(kPalette[i])
                                                   : pulsed(kPalette[i], step_of(f));
      EXPECT_EQ(colour(o, i), want) << "entry " << i;
    }
    EXPECT_EQ(o.db, line == Line::None ? 0x7E : 0x80);
  }
};

TEST_F(PulsingLineTest, LevelChoosesTheLine) {
  struct Case {
    const char* name;
    uint16_t type, level, flags;
    Line line;
  };
  const Case cases[] = {
      {"type 0", 0, 0x36, 0, Line::None},
      {"type 1", 1, 0x36, 0, Line::None},
      {"type 3", 3, 0x36, 0, Line::None},
      {"type 4", 4, 0x3D, 0, Line::None},
      {"type 7", 7, 0x36, 0, Line::None},
      {"type $8002", 0x8002, 0x36, 0, Line::None},
      {"type 2, level $36, lights on", 2, 0x36, 0xFDFF, Line::Bright},
      {"type 2, level $3D, lights on", 2, 0x3D, 0x0000, Line::Bright},
      {"type 2, level $36, lights off", 2, 0x36, kLightsOff, Line::Pulsing},
      {"type 2, level $3D, lights off", 2, 0x3D, 0xFFFF, Line::Pulsing},
      {"type 2, another level", 2, 0x37, 0, Line::Pulsing},
      {"type 2, level $0136", 2, 0x0136, 0, Line::Pulsing},
      {"type 5", 5, 0x36, 0, Line::Pulsing},
      {"type 6", 6, 0x00, kLightsOff, Line::Pulsing},
  };
  for (const uint16_t f : {uint16_t{0x0123}, uint16_t{0x0124}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (f & 1 ? ", odd frame" : ", even frame"));
      const MachineOutcome o = run(c.type, c.level, c.flags, f);
      expect_line(o, c.line, f);
      // From the pattern: a built line changes the 16 words of the buffer
      // and its working words, DP $4C-$51 (the red, green and blue steps)
      // and DP $6C (the colour being assembled); the others nothing.
      if (c.line == Line::None) {
        qel_test::expect_declared_changes(h, kLine, {});
      } else {
        qel_test::expect_declared_changes(
            h, kLine,
            {.results = {qel_test::wram_cells(wram::RasterTable_7F0000, 32)},
             .scratch = {qel_test::dp_cells(0x4C, 6), qel_test::dp_cells(0x6C)}});
      }
    }
  }
}

// Frames picked by their wave sum: 0 at f = 0 (the ROM palette with bit 15
// cleared), and sums of 32, 48 and 112 or more (the waves never reach 126
// together) on even and odd frames, which give the steps 1/1, 1/2 and 3/4;
// and a spread of frames over the counter.
TEST_F(PulsingLineTest, StepFollowsTheWavesAndRoundsOnOddFrames) {
  struct Pick {
    int sum, even_step, odd_step;  // sum 112: any sum from 112 up
  };
  const auto find = [](int sum, bool odd) {
    for (uint32_t f = odd ? 1 : 0; f < 0x10000; f += 2) {
      const int s = wave_sum(static_cast<uint16_t>(f));
      if (s == sum || (sum == 112 && s > sum)) return static_cast<uint16_t>(f);
    }
    ADD_FAILURE() << "no frame with sum " << sum;
    return uint16_t{0};
  };
  {
    SCOPED_TRACE("f = 0");
    const MachineOutcome o = run(5, 0, 0, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(colour(o, i), kPalette[i] & 0x7FFF) << i;
  }
  for (const Pick p : {Pick{32, 1, 1}, Pick{48, 1, 2}, Pick{112, 3, 4}}) {
    for (const bool odd : {false, true}) {
      const uint16_t f = find(p.sum, odd);
      SCOPED_TRACE("sum " + std::to_string(wave_sum(f)) + " at f = " + std::to_string(f));
      EXPECT_EQ(step_of(f), odd ? p.odd_step : p.even_step);
      const MachineOutcome o = run(6, 0, 0, f);
      expect_line(o, Line::Pulsing, f);
    }
  }
  for (uint32_t f = 1; f < 0x10000; f += 0x0F3B) {
    SCOPED_TRACE("f = " + std::to_string(f));
    const MachineOutcome o = run(2, 0x10, 0, static_cast<uint16_t>(f));
    expect_line(o, Line::Pulsing, static_cast<uint16_t>(f));
  }
}

TEST_F(PulsingLineTest, FrameDeadlinesEndAsTheWholeRun) {
  const struct {
    uint16_t type, level;
  } cases[] = {{2, 0x36}, {5, 0}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    h.on_start([c](CpuState&) {
      set16(wram::Level_Type, c.type);
      set16(wram::Level_Number, c.level);
      set16(wram::Level_StatusFlags, 0);
      set16(wram::FrameCounter, 0x02F7);
    });
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, kLine, {0, 30, 200, 700, 1500, 3000});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kLine);
  }
}

}  // namespace
