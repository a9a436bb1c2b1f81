// The ceiling light's HDMA line-up in the vertical blank: the two entries
// that set the layers and colours of their level types and run the core,
// and the waterline entry with its palette fill and alternate colour tables.
// Every run goes through the bodies against the same image run wholly in the
// interpreter; the picture-unit writes (in order), the channel table
// addresses, the tables' first line counts, DP $4C/$4E and the waterline's
// X and Y are checked against a model of the stated steps, and against the
// stated example values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/fades/fades_hdma_programs.bodies.h"
#include "game/hud_oam/hud_oam_light_hdma.bodies.h"
#include "game/fades/fades_hdma_programs.image.h"
#include "game/hud_oam/hud_oam_light_hdma.image.h"
#include "game/hud_oam/tests/hdma_frame_test.h"
#include "game/tests/fixture_names.h"
#include "game/wram.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "testsupport/plain_image_run.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;
using qel_test::RegisterWrite;

const qel_test::RoutineRow kRoutines[] = {
#include "game/hud_oam/hud_oam_light_hdma.routine_rows.inc"
};
const qel_test::RoutineRow kProgramRoutines[] = {
#include "game/fades/fades_hdma_programs.routine_rows.inc"
};

enum class Entry { Layers, FixedColour, Waterline };
constexpr uint32_t kEntry[] = {0x80B1BA, 0x80B38B, 0x80B206};
// Drivers: preset the three channels' table addresses, then call the entry.
constexpr uint32_t kDriver[] = {0x809000, 0x809020, 0x809040};
constexpr uint16_t kCh1Before = 0x5A5A, kCh2Before = 0xABCD, kCh3Before = 0xBCDE;
constexpr uint8_t kCountBefore = 0xEE;
constexpr uint16_t kDp4cBefore = 0x4C4C, kDp4eBefore = 0x4E4E;
// The tables' first bytes: the two scroll tables, then the colour tables.
constexpr uint32_t kFirst[6] = {0x7F0200, 0x7F0500, 0x7E2000, 0x7E2402, 0x7E2808, 0x7E2C0A};

std::string drivers() {
  std::string s;
  for (int e = 0; e < 3; ++e) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "org $80:%04X\nLDA #$5A5A; STA $4312; LDA #$ABCD; STA $4322; LDA #$BCDE; STA $4332; JSR $%04X; "
                  "RTS\n",
                  static_cast<unsigned>(kDriver[e] & 0xFFFF), static_cast<unsigned>(kEntry[e] & 0xFFFF));
    s += buf;
  }
  return s;
}

void place_all(DiffHarness& h) {
  h.place(qel_listing::hud_oam_light_hdma);
  h.place(drivers());
}

struct Scene {
  int16_t screen_x;  // light X - Camera_X
  int16_t line;      // the light's screen line L
  bool odd, lights_off;
  uint16_t camera_x = 0x0300, camera_y = 0x0100;
  uint16_t light_x() const { return static_cast<uint16_t>(camera_x + screen_x); }
  uint16_t light_y() const { return static_cast<uint16_t>(0x01F8 - line - camera_y); }
};

void set16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }

void prepare(const Scene& s) {
  set16(wram::Level_RasterWorldX, s.light_x());
  set16(wram::Level_LightY, s.light_y());
  set16(wram::Camera_X, s.camera_x);
  set16(wram::Camera_Y, s.camera_y);
  set16(wram::FrameCounter, s.odd ? 0x0123 : 0x0124);
  set16(wram::Level_StatusFlags, s.lights_off ? 0x0A41 : 0xFDFF);
  set16(0x004C, kDp4cBefore);
  set16(0x004E, kDp4eBefore);
  for (const uint32_t a : kFirst) qel_test::set_wram8(a, kCountBefore);
}

struct Expected {
  std::vector<RegisterWrite> writes;
  uint16_t ch1 = kCh1Before, ch2 = kCh2Before, ch3 = kCh3Before;
  uint8_t first[6] = {kCountBefore, kCountBefore, kCountBefore, kCountBefore, kCountBefore, kCountBefore};
  uint16_t dp4c = kDp4cBefore, dp4e = kDp4eBefore;
  uint16_t x = 0, y = 0;  // the waterline's
};

Expected model(Entry e, const Scene& s) {
  Expected x;
  const auto write = [&](uint16_t a, int v) { x.writes.push_back({a, static_cast<uint8_t>(v)}); };
  const auto layers = [&](uint16_t w) {
    write(0x212C, w & 0xFF);
    write(0x212D, w >> 8);
  };
  const bool near = static_cast<uint16_t>(s.light_x() - s.camera_x + 0x40) < 0x0180;
  const uint16_t t = (e == Entry::Waterline && s.lights_off) ? 0x0808 : 0x0000;
  if (e == Entry::Layers) {
    write(0x2121, 0);
    write(0x2122, 0);
    write(0x2122, 0);
    if (!near) return layers(0x1300), x;
    layers(s.lights_off ? 0x1304 : 0x0013);
  } else if (e == Entry::FixedColour) {
    write(0x2132, s.lights_off ? 0xE3 : 0xE9);
    if (!near) return layers(0x0013), x;
    layers(s.lights_off ? 0x0413 : 0x0013);
  } else {
    const uint16_t p = s.lights_off ? 0x0002 : 0x0060;
    x.x = t;
    x.y = p;
    write(0x2121, 0);
    for (int i = 0; i < 16; ++i) {
      write(0x2122, p & 0xFF);
      write(0x2122, p >> 8);
    }
    if (!near) return layers(0x1300), x;
    layers(0x1304);
  }
  const uint16_t l = static_cast<uint16_t>(0x01F8 - s.light_y() - s.camera_y);
  const int odd = s.odd ? 1 : 0;
  if (l & 0x8000) {
    const int v = std::min(0x10000 - l, 0xC0), v2 = v + 2 * odd;
    x.ch1 = static_cast<uint16_t>(0x0200 + 3 * v + 0x0300 * odd);
    x.ch2 = static_cast<uint16_t>(0x2000 + t + 5 * v2);
    x.ch3 = static_cast<uint16_t>(x.ch2 + 0x0402);
    x.dp4e = e == Entry::Waterline ? static_cast<uint16_t>(x.ch1 - 0x0200) : x.ch1;
    x.dp4c = static_cast<uint16_t>(e == Entry::Waterline ? 5 * v2 : v2);
  } else {
    x.dp4e = l;
    x.ch1 = odd ? 0x0500 : 0x0200;
    const int k = (l + 1) & 0xFF;
    const int tables = e == Entry::Waterline ? 6 : 4;
    for (int i = 0; i < tables; ++i) x.first[i] = static_cast<uint8_t>(k);
    if (odd) {
      for (int i = 2; i < tables; ++i) x.first[i] = static_cast<uint8_t>(k + 2);
      x.ch2 = static_cast<uint16_t>(0x2000 + t);
      x.ch3 = static_cast<uint16_t>(0x2402 + t);
    }
  }
  const uint16_t scroll = static_cast<uint16_t>(s.camera_y + s.light_y() + 0x0014);
  write(0x2112, scroll & 0xFF);
  write(0x2112, scroll >> 8);
  return x;
}

uint16_t channel(const MachineOutcome& o, int ch) {
  return static_cast<uint16_t>(o.dma_registers[12 * ch + 2] | o.dma_registers[12 * ch + 3] << 8);
}

class LightHdmaTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    qel_test::add_routines(h, kRoutines);
    place_all(h);
  }

  MachineOutcome run(Entry e, const Scene& s) {
    return qel_test::run_against_plain_image(h, place_all, [s](CpuState&) { prepare(s); }, kDriver[static_cast<int>(e)]);
  }

  // The same scene from the pattern: the tables' first line counts, the
  // scratch words DP $4C and $4E, the channels' table addresses (the
  // driver's presets among them), the layer masks, the palette colours
  // through $2121/$2122, the fixed colour and BG3's vertical scroll.
  void expect_declared(Entry e, const Scene& s) {
    std::vector<qel_test::Cells> firsts;
    for (const uint32_t at : kFirst) firsts.push_back(qel_test::wram_cells(at, 1));
    const MachineOutcome o = qel_test::run_against_plain_image(h, place_all, [s](CpuState&) { prepare(s); },
                                                               kDriver[static_cast<int>(e)], {.patterned = true});
    EXPECT_EQ(qel_test::undeclared_changes(
                  h, o,
                  {.results = firsts,
                   .scratch = {qel_test::dp_cells(0x4C, 4)},
                   .io = {0x2112, 0x2121, 0x2122, 0x212C, 0x212D, 0x2132, 0x4312, 0x4313, 0x4322, 0x4323, 0x4332,
                          0x4333}}),
              "");
  }

  static void expect(const MachineOutcome& o, Entry e, const Expected& x) {
    EXPECT_EQ(o.bbus_writes, x.writes);
    EXPECT_EQ(channel(o, 1), x.ch1);
    EXPECT_EQ(channel(o, 2), x.ch2);
    EXPECT_EQ(channel(o, 3), x.ch3);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o.wram[kFirst[i] - 0x7E0000], x.first[i]) << "table " << i;
    EXPECT_EQ(word(o, 0x004C), x.dp4c);
    EXPECT_EQ(word(o, 0x004E), x.dp4e);
    if (e == Entry::Waterline) {
      EXPECT_EQ(o.x, x.x);
      EXPECT_EQ(o.y, x.y);
    }
  }
};

const char* const kNames[] = {"layers entry", "fixed-colour entry", "waterline entry"};

// Every entry over the stated lines (0, -1, -300, 126, 127, 255, 256), the
// window's edges and the light gone ($FE00), both frames, lights on and off.
TEST_F(LightHdmaTest, EveryEntryFollowsTheLightAsStated) {
  const int16_t lines[] = {0, -1, -10, -191, -192, -300, 20, 126, 127, 255, 256, 0x7FFF};
  const int16_t xs[] = {-64, 319, -65, 320, 100};
  for (int e = 0; e < 3; ++e) {
    for (const bool off : {false, true}) {
      for (const bool odd : {false, true}) {
        for (const int16_t line : lines) {
          for (const int16_t sx : xs) {
            if (sx == 100 && line != 20) continue;
            Scene s{sx, line, odd, off};
            SCOPED_TRACE(std::string(kNames[e]) + " x " + std::to_string(sx) + " L " + std::to_string(line) +
                         (odd ? " odd" : " even") + (off ? " lights off" : " lights on"));
            expect(run(static_cast<Entry>(e), s), static_cast<Entry>(e), model(static_cast<Entry>(e), s));
            if (sx == -64 || sx == 100) expect_declared(static_cast<Entry>(e), s);
          }
        }
      }
    }
  }
  for (const uint16_t camera : {uint16_t{0x0000}, uint16_t{0x7E00}, uint16_t{0xFCC0}}) {
    Scene s{0, 20, true, false};
    s.camera_x = camera;
    s.screen_x = static_cast<int16_t>(0xFE00 - camera);
    SCOPED_TRACE("light gone, camera " + std::to_string(camera));
    const MachineOutcome o = run(Entry::Layers, s);
    EXPECT_EQ(qel_test::writes_to(o, 0x212C), std::vector<uint8_t>{0x00});
    EXPECT_EQ(qel_test::writes_to(o, 0x212D), std::vector<uint8_t>{0x13});
    EXPECT_TRUE(qel_test::writes_to(o, 0x2112).empty());
  }
}

// The stated example values, independent of the model.
TEST_F(LightHdmaTest, StatedExamples) {
  struct Case {
    const char* name;
    Entry entry;
    int16_t line;
    bool odd, off;
    uint16_t ch1, ch2, ch3;
  };
  const Case cases[] = {
      {"L -1, even", Entry::Layers, -1, false, false, 0x0203, 0x2005, 0x2407},
      {"L -1, odd", Entry::FixedColour, -1, true, false, 0x0503, 0x200F, 0x2411},
      {"L -300, even", Entry::Layers, -300, false, true, 0x0440, 0x23C0, 0x27C2},
      {"L -300, odd", Entry::FixedColour, -300, true, true, 0x0740, 0x23CA, 0x27CC},
      {"waterline, lights off, L -10, odd", Entry::Waterline, -10, true, true, 0x051E, 0x2844, 0x2C46},
      {"waterline, lights on, L 20, odd", Entry::Waterline, 20, true, false, 0x0500, 0x2000, 0x2402},
      {"waterline, lights off, L 20, odd", Entry::Waterline, 20, true, true, 0x0500, 0x2808, 0x2C0A},
      {"L 20, even keeps channels 2 and 3", Entry::Layers, 20, false, false, 0x0200, kCh2Before, kCh3Before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MachineOutcome o = run(c.entry, Scene{0, c.line, c.odd, c.off});
    EXPECT_EQ(channel(o, 1), c.ch1);
    EXPECT_EQ(channel(o, 2), c.ch2);
    EXPECT_EQ(channel(o, 3), c.ch3);
  }
  // L 20 on an odd frame: the scroll tables start with 21, the colour
  // tables with 23; L 0: 1 and 3; L 255: 0; L 256: 1 again.
  const struct {
    int16_t line;
    bool odd;
    uint8_t scroll_count, colour_count;
  } counts[] = {{20, true, 21, 23}, {0, true, 1, 3}, {0, false, 1, 1}, {127, false, 0x80, 0x80}, {255, false, 0, 0},
                {256, false, 1, 1}};
  for (const auto& c : counts) {
    SCOPED_TRACE("L " + std::to_string(c.line));
    const MachineOutcome o = run(Entry::Waterline, Scene{0, c.line, c.odd, false});
    EXPECT_EQ(o.wram[0x10200], c.scroll_count);
    EXPECT_EQ(o.wram[0x10500], c.scroll_count);
    for (const uint32_t a : {0x2000u, 0x2402u, 0x2808u, 0x2C0Au}) EXPECT_EQ(o.wram[a], c.colour_count) << a;
  }
}

TEST_F(LightHdmaTest, FrameDeadlinesEndAsTheWholeRun) {
  for (int e = 0; e < 3; ++e) {
    for (const int16_t line : {int16_t{-40}, int16_t{60}}) {
      SCOPED_TRACE(std::string(kNames[e]) + " L " + std::to_string(line));
      h.on_start([line](CpuState&) { prepare(Scene{40, line, true, true}); });
      const std::vector<uint32_t> yields =
          qel_test::expect_same_when_cut(h, kEntry[e], {0, 20, 120, 400, 900, 1600, 2600});
      ASSERT_FALSE(yields.empty());
      EXPECT_EQ(yields.front() & 0xFFFFFF, kEntry[e]);
    }
  }
}

// The ceiling-light programme, then the layers entry of an even frame with
// the lights on, replayed for a whole frame: with the light on line 20 the
// first records hold for 21 lines and the cone's colours change from line
// 21 on, one record a line; with the light 10 lines above the picture the
// tables start 10 records on.
TEST_F(LightHdmaTest, ConeReplaysFromTheLightsLine) {
  const auto place_frame = [](DiffHarness& r) {
    place_all(r);
    r.place(qel_listing::fades_hdma_programs);
    hdma_frame_test::put_light_colour_tables(r.rom());
    r.place("org $80:9100\nJSL $81:9AF2; JSR $B1BA; RTS\n");
  };
  qel_test::add_routines(h, kProgramRoutines);
  place_frame(h);
  constexpr int kTable = 3;  // the colour table of this level: type 1, number $40
  for (const int16_t line : {int16_t{20}, int16_t{-10}}) {
    SCOPED_TRACE(line);
    const Scene s{0, line, false, false};
    qel_test::run_against_plain_image(
        h, place_frame,
        [s](CpuState& st) {
          st.db = 0x80;
          prepare(s);
          set16(wram::Level_Type, 1);
          set16(wram::Level_Number, 0x0040);
        },
        0x809100);
    const std::vector<hdma_frame_test::LineWrite> frame = hdma_frame_test::replay_frame(0x0E);
    for (const int l : {0, 1, 20, 21, 22, 100, 194, 224}) {
      SCOPED_TRACE(l);
      // The record each channel starts on this line, or -1.
      const int k = line >= 0 ? (l == 0 ? 0 : l <= line ? -1 : l - line) : l - line;
      std::vector<hdma_frame_test::LineWrite> want;
      if (k >= 0 && k < 224) want = {{l, 0x11, 0x01}, {l, 0x11, 0x10}};
      if (k >= 0 && k < 205) {
        const std::vector<hdma_frame_test::LineWrite> colours = hdma_frame_test::light_colour_writes(l, kTable, k);
        want.insert(want.end(), colours.begin(), colours.end());
      }
      EXPECT_EQ(hdma_frame_test::on_line(frame, l), want);
    }
  }
}

}  // namespace
