// The picture screen: the loader's set-up (picture registers, uploads, the
// turned copy, HDMA channels 1 and 3, the channel-1 table), the whole
// timeline of 1,440 frames through the bodies and through the interpreter
// (the same machine after every frame) with the channel-1 table, the
// channel-3 address and the squeeze table checked every frame against a
// line-by-line model of the stated effects, the raster effects replayed
// through the picture unit's HDMA at a few lines, the exits, and frame
// deadlines cutting the loader and frames of every effect.
#include <algorithm>
#include <array>
#include <functional>

#include "game/boot/boot_screen_helpers.bodies.h"
#include "game/boot/boot_screen_helpers.image.h"
#include "game/hud_oam/tests/hdma_frame_test.h"
#include "game/level_flow/tests/screens_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace screens_fixture;
using hdma_frame_test::LineWrite;

constexpr uint32_t kLoader = 0x80D4C5, kFrame = 0x80DAE5, kSqueeze = 0x80DB85, kFirstWave = 0x80DC94,
                   kSecondWave = 0x80DD04;
constexpr uint16_t kCounter = wram::FrameCounter;

uint32_t resume() { return qel_listing::level_flow_picture_screen.label("ps_wait") + 1; }

// ---- The synthetic ROM data ----

uint16_t tile_word(int i) { return static_cast<uint16_t>(i * 0x0131 + 0x0200 + (i % 5) * 0x4000); }
uint8_t wave_byte(int i) { return static_cast<uint8_t>((i * 37 + 11) & 0xFF); }
uint16_t line_step(int i) { return static_cast<uint16_t>(0x0040 + i * 0x0070); }  // small and large steps
uint16_t band_size(int k) { return static_cast<uint16_t>(0x0080 - 2 * k); }         // v = 2k, from 0

// The brightness data $80:D5C1-$80:DAE4. The first passes read from odd
// addresses up to $D8BF and the later ones from even addresses from $D8DE
// on; each start reads (count, brightness) records, the counts below $80.
uint8_t brightness_data(uint16_t a) {
  if (a < 0xD8DE) return (a & 1) ? static_cast<uint8_t>(0x30 + ((a >> 1) & 0x1F)) : static_cast<uint8_t>((a >> 1) & 0x0F);
  if (a == 0xDAE4) return 0x00;
  return (a & 1) ? static_cast<uint8_t>((a >> 1) & 0x0F) : 0x70;
}

void image(DiffHarness& h, bool bodies, const std::vector<uint16_t>& pads) {
  h.place(qel_listing::level_flow_picture_screen);
  if (bodies) qel_test::add_routines(h, kPictureRoutines);
  place_stubs(h);
  for (int i = 0; i < 0x380; ++i) h.rom().put16(0xEF0000 + 2 * i, tile_word(i));
  std::vector<uint8_t> data;
  for (uint32_t a = 0xD5C1; a <= 0xDAE4; ++a) data.push_back(brightness_data(static_cast<uint16_t>(a)));
  h.rom().put(0x80D5C1, data);
  std::vector<uint8_t> waves;
  for (int i = 0; i < 32; ++i) h.rom().put16(0x80DC54 + 2 * i, line_step(i));
  for (int k = 0; k < 64; ++k) h.rom().put16(0x80DD7B + 2 * k, band_size(k));
  for (int i = 0; i < 128; ++i) waves.push_back(wave_byte(i));
  h.rom().put(0xBCF0AC, waves);
  put_pads(h, pads);
}

std::function<void(DiffHarness&, bool)> with_pads(std::vector<uint16_t> pads) {
  return [pads](DiffHarness& h, bool bodies) { image(h, bodies, pads); };
}

void start(CpuState& st) {
  cpu_write8(&st, 0x80, 0x2115, 0x80);  // VRAM steps after the high byte, as the boot leaves it
  put(kCounter, 0x4321);
  put(0x0076, 0x1234);
  put(0x0078, 0x5678);
  put(wram::Screen_Brightness, 0x0F0F);
}

// ---- A line-by-line model of the stated effects ----

struct Model {
  std::array<uint16_t, 224> value{};  // channel 1: the value for $210E on line L
  uint16_t channel3 = 0xD5C1;
  uint16_t first = 0, second = 0;     // DP $76, DP $78
  std::array<uint8_t, 9> squeeze{};   // the channel-3 table at $0200
  bool squeezed = false;

  Model() {
    for (int L = 0; L < 224; ++L) value[L] = static_cast<uint16_t>(0xE0 - L);
  }

  void squeeze_effect(uint16_t f) {
    const int k = f & 0x3F;
    const int i = k < 32 ? 2 * k : 126 - 2 * k;
    const uint16_t step0 = line_step(i / 2);
    const int half = ((f - 0x20) >> 6) & 1;
    const uint16_t t = band_size(k);
    const int v = 0x80 - t;
    const uint8_t u = static_cast<uint8_t>(((t >> 4) & 7) + 8);
    squeeze = {uint8_t(v), 0x0F, uint8_t(0x7F - v), u, uint8_t(0x7F - v), u, 0x01, 0x0F, 0x00};
    squeezed = true;
    channel3 = 0x0200;
    uint32_t position = 0, step = step0;
    for (int L = 0; L < 224; ++L) {
      if (L < v) {
        value[L] = static_cast<uint16_t>(0xE1 - L);  // row $E1, inside the blank rows
        continue;
      }
      value[L] = static_cast<uint16_t>(half * 256 + (position >> 8) + 1 - L);
      position = (position + step) & 0xFFFF;
      if (position >= 0xE000) {
        position = 0xE000;
        step = 0;
      }
    }
  }

  void first_wave() {
    if (first == 0) return;
    const int d = --first;
    channel3 = static_cast<uint16_t>(0xD5C1 + 2 * (0x017F - d));
    const int s = d - 0xA0;
    for (int L = std::max(s, 0); L < 224; ++L) {
      const int j = L - s;
      if (j >= 128) {
        value[L] = 0;
        continue;
      }
      const int a = ((wave_byte(127 - j) >> 1) + d + 0xB0) % 0xDF;
      value[L] = static_cast<uint16_t>(a - L);
    }
  }

  void second_wave() {
    if (second == 0) return;
    const int d = --second;
    if (0x0101 - d >= 0) channel3 = static_cast<uint16_t>(0xDAE0 - 2 * d);
    const int s = d - 0xA0;
    for (int L = std::max(s, 0); L < 224; ++L) {
      const int j = L - s;
      if (j >= 128) {
        value[L] = 0x0100;
        continue;
      }
      const uint16_t a = static_cast<uint16_t>((wave_byte(127 - j) >> 1) + d - 0x30);
      value[L] = a < 0xE0 ? static_cast<uint16_t>(a - L) : 0;
    }
  }

  // A frame entered with counter n.
  void frame(uint16_t n) {
    if (n == 0) first = 0x0180;
    if (n == 0x0400 || n == 0x01C0) second = 0x0180;
    const uint16_t f = static_cast<uint16_t>(n + 1);
    if (f >= 0x0380 && f <= 0x03BF) squeeze_effect(f);
    first_wave();
    second_wave();
  }
};

void expect_tables(const MachineOutcome& o, const Model& m) {
  int wrong = 0;
  for (int L = 0; L < 224 && wrong < 4; ++L) {
    if (byte_at(o, 0x0687 + 3 * L) != 1 || word_at(o, 0x0688 + 3 * L) != m.value[L]) {
      ++wrong;
      ADD_FAILURE() << "line " << L << ": count " << int(byte_at(o, 0x0687 + 3 * L)) << " value "
                    << word_at(o, 0x0688 + 3 * L) << ", expected " << m.value[L];
    }
  }
  EXPECT_EQ(byte_at(o, 0x0927), 0);  // the end of the table
  EXPECT_EQ(dma_word(o, 3, 2), m.channel3);
  if (m.squeezed) {
    for (int i = 0; i < 9; ++i) EXPECT_EQ(byte_at(o, 0x0200 + i), m.squeeze[i]) << i;
  }
}

// Channel 3's brightness on `line` from a table in HDMA mode 0 (count byte,
// one value; counts below $80 here), read from the model's sources.
int brightness_on(const Model& m, int line) {
  const auto byte = [&m](uint16_t a) -> uint8_t {
    if (a >= 0x0200 && a < 0x0209) return m.squeeze[a - 0x0200];
    return brightness_data(a);
  };
  uint16_t a = m.channel3;
  int first_line = 0, held = -1;
  while (first_line <= line) {
    const uint8_t count = byte(a);
    if (count == 0) break;
    held = byte(static_cast<uint16_t>(a + 1));
    first_line += count;
    a = static_cast<uint16_t>(a + 2);
  }
  return held;
}

int held_byte(const std::vector<LineWrite>& frame, int line, uint8_t reg) {
  int held = -1;
  for (const LineWrite& w : frame) {
    if (w.line <= line && w.reg == reg) held = w.value;
  }
  return held;
}

// The raster effects of the live machine's frame, replayed line by line.
void expect_raster(const Model& m, bool channel3_on) {
  ASSERT_EQ(g_dma->channel[1].hdma_enabled != 0, true);
  ASSERT_EQ(g_dma->channel[3].hdma_enabled != 0, channel3_on);
  const std::vector<LineWrite> frame = hdma_frame_test::replay_frame(channel3_on ? 0x0A : 0x02);
  for (const int line : {0, 1, 37, 90, 127, 128, 180, 223}) {
    EXPECT_EQ(hdma_frame_test::held_word(frame, line, 0x0E), m.value[line]) << "scroll, line " << line;
    if (channel3_on) {
      EXPECT_EQ(held_byte(frame, line, 0x00), brightness_on(m, line)) << "brightness, line " << line;
    }
  }
  if (!channel3_on) {
    EXPECT_EQ(held_byte(frame, 223, 0x00), -1);
  }
}

TEST(PictureScreen, LoaderBuildsTheScreenAndTheScrollTable) {
  qel_test::reset_runtime();
  Both s(with_pads({}));
  const MachineOutcome& o = s.load(kLoader, start);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kOff, kReset, kVram, 0x0700, 0x00EF, 0x7000, kFill, 0x7400, kFill,
                                              0x7800, kVram, 0x0000, 0x00EF, 0x0700, kPalette, 0xB4A3, 0x0040, 0x0000,
                                              kInstall, 0xDAE5}));
  EXPECT_EQ(pair_writes(o, 0x2105), std::vector<uint16_t>{0x0001});
  EXPECT_EQ(pair_writes(o, 0x212C), std::vector<uint16_t>{0x0001});
  EXPECT_EQ(pair_writes(o, 0x210B), std::vector<uint16_t>{0x0000});
  EXPECT_EQ(pair_writes(o, 0x2107), std::vector<uint16_t>{0x0074});
  EXPECT_EQ(pair_writes(o, 0x2109), std::vector<uint16_t>{0x007C});
  EXPECT_EQ(pair_writes(o, 0x2116), (std::vector<uint16_t>{0x0000, 0x7800, 0x7400}));
  // The turned copy: the tilemap's words from the last one back, both flip bits inverted.
  int wrong = 0;
  for (int i = 0; i < 0x380 && wrong < 4; ++i) {
    if (o.vram[0x7800 + i] != static_cast<uint16_t>(tile_word(0x37F - i) ^ 0xC000)) {
      ++wrong;
      ADD_FAILURE() << "turned word " << i << ": " << o.vram[0x7800 + i];
    }
  }
  EXPECT_EQ(writes_to(o, 0x2100).back(), 0x8F);
  EXPECT_EQ(writes_to(o, 0x2103), std::vector<uint8_t>{0x80});
  EXPECT_EQ(o.memsel, 1);
  // HDMA channel 1: mode 2 to $210E from $00:0687; channel 3: mode 0 to $2100 from $00:D5C1.
  EXPECT_EQ(dma_reg(o, 1, 0), 0x02);
  EXPECT_EQ(dma_reg(o, 1, 1), 0x0E);
  EXPECT_EQ(dma_word(o, 1, 2), 0x0687);
  EXPECT_EQ(dma_reg(o, 1, 4), 0x00);
  EXPECT_EQ(dma_reg(o, 1, 7), 0x00);
  EXPECT_EQ(dma_reg(o, 3, 0), 0x00);
  EXPECT_EQ(dma_reg(o, 3, 1), 0x00);
  EXPECT_EQ(dma_word(o, 3, 2), 0xD5C1);
  EXPECT_EQ(dma_reg(o, 3, 4), 0x00);
  EXPECT_EQ(dma_reg(o, 3, 7), 0x00);
  EXPECT_EQ(word_at(o, wram::Screen_Brightness), 0x0200);
  EXPECT_EQ(word_at(o, kCounter), 0);
  EXPECT_EQ(word_at(o, wram::Game_NmiVector), 0xDAE5);
  expect_tables(o, Model{});
}

TEST(PictureScreen, RunsNativelyWithItsScrollAndBrightnessRasterEffects) {
  qel_test::reset_runtime();
  Both s(with_pads({}));
  s.load(kLoader, start);
  Model m;
  const std::vector<uint16_t> replayed = {1, 0x0060, 0x0200, 0x0260, 0x0380, 0x0391, 0x03A4, 0x03BF, 0x0420, 0x0500, 0x0590};
  for (uint16_t n = 0; n < 0x05A0; ++n) {
    SCOPED_TRACE(testing::Message() << "frame entered with counter " << n);
    const bool leaves = n + 1 == 0x05A0;
    const MachineOutcome& o = s.frame(kFrame, leaves ? 0 : resume());
    m.frame(n);
    EXPECT_EQ(word_at(o, kCounter), n + 1);
    expect_tables(o, m);
    if (leaves) {
      // The end of the timeline: the title-type screen with song 9.
      EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPadsRead, kOff, kSong, 0x0009, kTitle}));
    } else {
      EXPECT_EQ(logged(o), std::vector<uint16_t>{kPadsRead});
      if (std::find(replayed.begin(), replayed.end(), n + 1) != replayed.end()) {
        SCOPED_TRACE("replayed");
        expect_raster(m, n < 0x0580);
      }
    }
    if (testing::Test::HasFailure()) break;
  }
}

TEST(PictureScreen, PressesAndTheEndOfTheTimeline) {
  struct Case {
    const char* name;
    uint16_t counter;  // at frame entry
    uint16_t press;
    std::vector<uint16_t> tail;  // the log after the pads
  };
  const std::vector<uint16_t> to_menu = {kOff, kMenu};
  const Case cases[] = {
      {"B", 0x0100, 0x8000, to_menu},
      {"Y", 0x0100, 0x4000, to_menu},
      {"Start", 0x0100, 0x1000, to_menu},
      {"A", 0x0100, 0x0080, to_menu},
      {"X", 0x0100, 0x0040, to_menu},
      {"Select, directions, L and R stay", 0x0100, 0x2F30, {}},
      {"a press on the last frame leads to the title", 0x059F, 0x1000, {kOff, kSong, 0x0009, kTitle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> pads(0x05A1, 0);
    pads[c.counter] = c.press;  // the pads are read before the count goes up
    qel_test::reset_runtime();
    Both s(with_pads(pads));
    s.load(kLoader, start);
    s.set(kCounter, c.counter);
    s.set(wram::Music_CurrentSong, 0x0005);
    const MachineOutcome& o = s.frame(kFrame, c.tail.empty() ? resume() : 0);
    std::vector<uint16_t> log = {kPadsRead};
    log.insert(log.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(logged(o), log);
    EXPECT_EQ(word_at(o, wram::Music_CurrentSong), c.tail == to_menu ? 0x00FF : 0x0005);
    // From the pattern, the same frame with what it reads set (the counter,
    // the brightness, the word at $80:7FFC, the pass counters and the
    // channel-1 table): only the counter, the pads' word $0504 (the pads
    // stand-in's work), the song word, the builders' tables, pass counters
    // and scratch DP $4C-$57, and "S := $02FE": the frame's own stack; the
    // 16-bit store at $420B, the brightness, channel 3's table address, and
    // the screen-off stand-in's registers.
    DiffHarness h;
    image(h, true, pads);
    h.on_start([&c](CpuState& st) {
      st.db = 0x80;  // "read through the data bank $80"
      for (int L = 0; L < 224; ++L) {
        qel_test::set_wram8(0x7E0687 + 3 * L, 1);
        put(static_cast<uint16_t>(0x0688 + 3 * L), static_cast<uint16_t>(0xE0 - L));
      }
      put(kCounter, c.counter);
      put(wram::Screen_Brightness, 0x000F);
      put(0x0076, 0);
      put(0x0078, 0);
      put(wram::Music_CurrentSong, 0x0005);
      cpu_write16(&st, 0x80, 0x7FFC, 0x0000);
    });
    qel_test::expect_declared_changes(
        h, kFrame,
        {.results = {qel_test::dp_cells(kCounter), qel_test::wram_cells(0x0504),
                     qel_test::wram_cells(wram::Music_CurrentSong), qel_test::wram_cells(0x0687, 0x0929 - 0x0687),
                     qel_test::wram_cells(0x0200, 9), qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)},
         .scratch = {qel_test::dp_cells(0x4C, 12), qel_test::wram_cells(0x02E0, 0x1F)},
         .io = {0x420B, 0x420C, 0x2100, 0x4332, 0x4333}},
        {.stop_at = c.tail.empty() ? resume() : 0, .own_stack = 0x02FE});
  }
}

TEST(PictureScreen, BrightnessWrittenEachFrameAndChannel3OffLate) {
  // $2100 gets the brightness byte, then 15 unless the word at $80:7FFC is
  // $8000; from a counter of $0580 on only channel 1 runs.
  for (const uint16_t word_7ffc : {uint16_t{0x8000}, uint16_t{0x0000}}) {
    for (const uint16_t counter : {uint16_t{0x057F}, uint16_t{0x0580}}) {
      SCOPED_TRACE(testing::Message() << word_7ffc << " " << counter);
      qel_test::reset_runtime();
      Both s(with_pads({}));
      s.load(kLoader, start);
      s.set(kCounter, counter);
      for (Screen* one : {&s.ref, &s.body}) {
        Screen& screen = *one;
        screen.harness().on_start([&screen, word_7ffc](CpuState& c) {
          screen.restore(c);
          cpu_write16(&c, 0x80, 0x7FFC, word_7ffc);
        });
      }
      const MachineOutcome ref = s.ref.harness().run(kFrame, s.ref.options(resume()));
      const MachineOutcome o = s.body.harness().run(kFrame, s.body.options(resume()));
      EXPECT_EQ(qel_test::outcome_diff(ref, o), "");
      const std::vector<uint8_t> brightness =
          word_7ffc == 0x8000 ? std::vector<uint8_t>{0x00} : std::vector<uint8_t>{0x00, 0x0F};
      EXPECT_EQ(writes_to(o, 0x2100), brightness);
      EXPECT_EQ(g_dma->channel[3].hdma_enabled != 0, counter < 0x0580);
      EXPECT_NE(g_dma->channel[1].hdma_enabled, 0);
    }
  }
}

// The builders on their own, from chosen counters: the first pass with its
// band above line 0 (d < $A0) and with no wave line on screen (d <= $20),
// the second pass before and in its last $0102 frames, and the squeeze with
// a band of 0 lines (T = $80).
TEST(PictureScreen, BuildersAtTheirEdges) {
  struct Case {
    const char* name;
    uint32_t entry;
    uint16_t counter, first, second;
  };
  const Case cases[] = {
      {"first pass, band from line 0", kFirstWave, 0, 0x0140, 0},
      {"first pass, band above the screen", kFirstWave, 0, 0x0050, 0},
      {"first pass, no wave line on screen", kFirstWave, 0, 0x0015, 0},
      {"first pass, idle", kFirstWave, 0, 0, 0},
      {"second pass, channel 3 kept", kSecondWave, 0, 0, 0x0150},
      {"second pass, channel 3 moved", kSecondWave, 0, 0, 0x0101},
      {"second pass, near its end", kSecondWave, 0, 0, 0x0010},
      {"squeeze with an empty band", kSqueeze, 0x0380, 0, 0},
      {"squeeze, second half", kSqueeze, 0x03A9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h, true, {});
    const uint16_t old_channel3 = 0xD8BF;
    h.on_start([&c, old_channel3](CpuState& st) {
      for (int L = 0; L < 224; ++L) {
        qel_test::set_wram8(0x7E0687 + 3 * L, 1);
        put(static_cast<uint16_t>(0x0688 + 3 * L), static_cast<uint16_t>(0xE0 - L));
      }
      put(kCounter, c.counter);
      put(0x0076, c.first);
      put(0x0078, c.second);
      cpu_write16(&st, 0x00, 0x4332, old_channel3);
      // The screen's data bank: the loader's screen-off call leaves "data
      // bank $80", through which the builders read their tables.
      st.db = 0x80;
    });
    const MachineOutcome o = run_both(h, c.entry);
    Model m;
    m.channel3 = old_channel3;
    m.first = c.first;
    m.second = c.second;
    if (c.entry == kSqueeze) m.squeeze_effect(c.counter);
    if (c.entry == kFirstWave) m.first_wave();
    if (c.entry == kSecondWave) m.second_wave();
    expect_tables(o, m);
    EXPECT_EQ(word_at(o, 0x0076), m.first);
    EXPECT_EQ(word_at(o, 0x0078), m.second);
    EXPECT_EQ(o.db, 0x80);
    if (c.entry == kSqueeze && c.counter == 0x0380) {
      EXPECT_EQ(byte_at(o, 0x0200), 0);          // the channel-3 table ends at once
      EXPECT_EQ(word_at(o, 0x0688), 0x0101);     // row 1 + 256 x DP $50 on line 0: the picture from line 0
    }
    // From the pattern (the counters and the channel-1 table set): the two
    // tables, the pass counters, the builders' scratch DP $4C-$57, and
    // channel 3's table address.
    qel_test::expect_declared_changes(
        h, c.entry,
        {.results = {qel_test::wram_cells(0x0687, 0x0929 - 0x0687), qel_test::wram_cells(0x0200, 9),
                     qel_test::dp_cells(0x76), qel_test::dp_cells(0x78)},
         .scratch = {qel_test::dp_cells(0x4C, 12)},
         .io = {0x4332, 0x4333}});
  }
}

TEST(PictureScreen, FrameDeadlinesCutTheLoaderAndFramesOfEveryEffect) {
  {
    qel_test::reset_runtime();
    Screen s(true, with_pads({}));
    s.harness().on_start(start);
    std::vector<uint64_t> offsets = qel_test::offsets_every(1499, 40000);
    const std::vector<uint32_t> yields = expect_same_when_cut(s.harness(), kLoader, offsets, s.options(0));
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kLoader);
  }
  // Frames of the first pass, the second pass, the squeeze, and the exit.
  for (const uint16_t counter : {uint16_t{0}, uint16_t{0x01C0}, uint16_t{0x0390}, uint16_t{0x059F}}) {
    SCOPED_TRACE(counter);
    qel_test::reset_runtime();
    Screen s(true, with_pads({}));
    s.load(kLoader, start);
    s.set(kCounter, counter);
    s.set(0x0076, counter == 0 ? 0 : 0x0100);
    s.harness().on_start([&s](CpuState& c) { s.restore(c); });
    std::vector<uint64_t> offsets = qel_test::offsets_every(2003, 60000);
    const std::vector<uint32_t> yields =
        expect_same_when_cut(s.harness(), kFrame, offsets, s.options(counter == 0x059F ? 0 : resume()));
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kFrame);
  }
}

// The loader with the screen off, the work-RAM reset and the video-memory
// fill running as they are (their listing over the stand-ins' entries): the
// two fills clear exactly 1,024 words each at $7400 and $7800, and the
// turned copy written after them stands in $7800-$7B7F; video memory from
// $7C00 keeps what it held. The other stand-ins log as before.
const qel_test::RoutineRow kHelperRows[] = {
#include "game/boot/boot_screen_helpers.routine_rows.inc"
};

TEST(PictureScreen, LoaderWithTheRealScreenHelpersFillsBeforeTheTurnedCopy) {
  qel_test::reset_runtime();
  Both s([](DiffHarness& h, bool bodies) {
    image(h, bodies, {});
    h.place(qel_listing::boot_screen_helpers);
    if (bodies) qel_test::add_routines(h, kHelperRows);
  });
  const MachineOutcome& o = s.load(kLoader, [](CpuState& st) {
    start(st);
    cpu_write8(&st, 0x80, 0x2116, 0x00);
    cpu_write8(&st, 0x80, 0x2117, 0x70);
    for (int i = 0; i < 0x1000; ++i) {
      cpu_write8(&st, 0x80, 0x2118, 0x5A);
      cpu_write8(&st, 0x80, 0x2119, 0xA5);
    }
    st.x = 0x8181;
    st.y = 0x8181;
    st.flag_c = 1;
  });
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kVram, 0x0700, 0x00EF, 0x7000, kVram, 0x0000, 0x00EF, 0x0700, kPalette,
                                              0xB4A3, 0x0040, 0x0000, kInstall, 0xDAE5}));
  int wrong = 0;
  for (int i = 0; i < 0x1000 && wrong < 4; ++i) {
    const uint32_t at = 0x7000 + static_cast<uint32_t>(i);
    uint16_t want = 0xA55A;  // below $7400 only the upload stand-in's target, not written
    if (at >= 0x7400 && at < 0x7C00) want = 0;
    if (at >= 0x7800 && at < 0x7B80) want = static_cast<uint16_t>(tile_word(0x37F - (at - 0x7800)) ^ 0xC000);
    if (o.vram[at] != want) {
      ++wrong;
      ADD_FAILURE() << std::hex << "word $" << at << ": $" << o.vram[at] << ", not $" << want;
    }
  }
  for (int i = 0; i < 0x400 && wrong < 8; ++i) {
    if (o.vram[0x7C00 + i] != 0xA55A) {
      ++wrong;
      ADD_FAILURE() << std::hex << "word $" << 0x7C00 + i << " changed: $" << o.vram[0x7C00 + i];
    }
  }
  EXPECT_EQ(writes_to(o, 0x2100).back(), 0x8F);
  EXPECT_EQ(o.db, 0x80);
  EXPECT_EQ(word_at(o, wram::Game_NmiVector), 0xDAE5);
  EXPECT_EQ(word_at(o, 0x0076), 0);
  expect_tables(o, Model{});
}

}  // namespace
