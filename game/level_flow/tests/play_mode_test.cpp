// The play-mode choice and the new-game start: the loader's set-up, a whole
// choice driven by pad presses frame by frame (fade-in, highlight moves, the
// choice, fade-out, the new game on the world map), one-frame cases of the
// stated rules, the new-game start's test of Level_Number, and frame
// deadlines cutting the loader, frames and the new-game start. Every run
// goes through the bodies and through the interpreter and must leave the
// same machine; the expectations come from the screen's stated rules.
#include <functional>

#include "game/fades/fades_brightness.bodies.h"
#include "game/level_flow/tests/screens_fixture.h"
#include "testsupport/cut_every.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace screens_fixture;

constexpr uint32_t kLoader = 0x80DF7E, kFrame = 0x80E094, kNewGame = 0x8083B1;
constexpr uint16_t kMode = wram::PlayMode, kIdle = wram::Menu_IdleTimer, kBrightness = wram::Screen_Brightness,
                   kFade = wram::Screen_BrightnessFade, kLevel = wram::Level_Number;
constexpr uint16_t kB = 0x8000, kY = 0x4000, kSelect = 0x2000, kStart = 0x1000, kUp = 0x0800, kDown = 0x0400,
                   kLeft = 0x0200, kRight = 0x0100, kA = 0x0080, kX = 0x0040, kL = 0x0020, kR = 0x0010;

// The per-mode bytes at $80:E08B (scroll), $80:E08E (table high), $80:E091 (table low).
constexpr uint8_t kScroll[3] = {0x11, 0x22, 0x33}, kTableHigh[3] = {0xE0, 0xE1, 0xE2}, kTableLow[3] = {0x78, 0x7C, 0x80};

uint16_t bg2_word(int i) { return static_cast<uint16_t>(i * 0x0123 + 0x4000 + (i & 3) * 0x0400); }

uint32_t resume() { return qel_listing::level_flow_play_mode.label("pm_wait") + 1; }

void image(DiffHarness& h, bool bodies, const std::vector<uint16_t>& pads) {
  h.place(qel_listing::level_flow_play_mode);
  if (bodies) qel_test::add_routines(h, kPlayModeRoutines);
  h.place(qel_listing::fades_brightness);
  if (bodies) h.add_routine(0x80AF77, CODE_80AF77_M0X0);
  place_stubs(h);
  for (int i = 0; i < 768; ++i) h.rom().put16(0xEFB29E + 2 * i, bg2_word(i));
  std::vector<uint8_t> tables(0x13, 0x01);
  tables.insert(tables.end(), kScroll, kScroll + 3);
  tables.insert(tables.end(), kTableHigh, kTableHigh + 3);
  tables.insert(tables.end(), kTableLow, kTableLow + 3);
  h.rom().put(0x80E078, tables);
  put_pads(h, pads);
}

std::function<void(DiffHarness&, bool)> with_pads(std::vector<uint16_t> pads) {
  return [pads](DiffHarness& h, bool bodies) { image(h, bodies, pads); };
}

void start(CpuState& st) {
  cpu_write8(&st, 0x80, 0x2115, 0x80);  // VRAM steps after the high byte, as the boot leaves it
  put(kMode, 1);
  put(kIdle, 0x0321);
  put(kLevel, 0x1234);
  put(wram::FrameCounter, 0x4321);
  put(kBrightness, 0x0F0F);
}

TEST(PlayMode, LoaderSetsUpTheChoiceScreen) {
  qel_test::reset_runtime();
  Both s(with_pads({}));
  const MachineOutcome& o = s.load(kLoader, start);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kOff,   kReset,  kOrder,  kVram,    0xB89E, 0x00EF, 0x2C20, kVram,
                                              0x6A77, 0x00C9,  0x3400,  kVram,    0x8DBE, 0x00EF, 0x2600, kFill,
                                              0x7400, kFill,   0x7800,  kFill,    0x7C00, kVram,  0x86BE, 0x00EF,
                                              0x0700, kVram,   0x7FBE,  0x00EF,   0x0700, kPalette, 0xD463, 0x0040,
                                              0x0000, kPrime,  kInstall, 0xE094}));
  EXPECT_EQ(pair_writes(o, 0x2105), std::vector<uint16_t>{0x0001});
  EXPECT_EQ(pair_writes(o, 0x212C), std::vector<uint16_t>{0x0205});
  EXPECT_EQ(pair_writes(o, 0x210B), std::vector<uint16_t>{0x0204});
  EXPECT_EQ(pair_writes(o, 0x2107), std::vector<uint16_t>{0x7874});
  EXPECT_EQ(pair_writes(o, 0x2109), std::vector<uint16_t>{0x007C});
  EXPECT_EQ(pair_writes(o, 0x2130), std::vector<uint16_t>{0x2502});
  EXPECT_EQ(pair_writes(o, 0x2116), (std::vector<uint16_t>{0x0000, 0x2000, 0x4000, 0x7800, 0x7400, 0x7C00}));
  // Background 2's 24 rows with palette 7 forced on.
  int wrong = 0;
  for (int i = 0; i < 768 && wrong < 4; ++i) {
    if (o.vram[0x7800 + i] != static_cast<uint16_t>(bg2_word(i) | 0x1C00)) {
      ++wrong;
      ADD_FAILURE() << "background 2 word " << i << ": " << o.vram[0x7800 + i];
    }
  }
  EXPECT_EQ(dma_reg(o, 1, 0), 0x00);
  EXPECT_EQ(dma_reg(o, 1, 1), 0x2D);
  EXPECT_EQ(dma_word(o, 1, 2), 0xE078);
  EXPECT_EQ(dma_reg(o, 1, 4), 0x00);
  EXPECT_EQ(dma_reg(o, 1, 7), 0x00);
  EXPECT_EQ(writes_to(o, 0x2103), std::vector<uint8_t>{0x80});
  EXPECT_EQ(o.memsel, 1);
  EXPECT_EQ(word_at(o, kBrightness), 0x0200);
  EXPECT_EQ(word_at(o, kIdle), 0);
  EXPECT_EQ(word_at(o, wram::FrameCounter), 0);
  EXPECT_EQ(word_at(o, kMode), 1);  // the screen opens on the last mode chosen
  EXPECT_EQ(word_at(o, wram::Game_NmiVector), 0xE094);
  // From the pattern: the work-RAM reset's ranges (its stand-in's work),
  // the brightness, the idle timer, DP $28 and the NMI vector (the
  // install's work); the picture registers, the VRAM ports, channel 1 and
  // $2103/$420D (the screen-off stand-in leaves HDMA and the brightness).
  DiffHarness h;
  image(h, true, {});
  h.on_start(start);
  qel_test::expect_declared_changes(
      h, kLoader,
      {.results = {qel_test::dp_cells(0x4A, 0xB6), qel_test::wram_cells(0x0687, 0x2000 - 0x0687),
                   qel_test::wram_cells(kBrightness), qel_test::wram_cells(kIdle),
                   qel_test::dp_cells(wram::FrameCounter), qel_test::dp_cells(wram::Game_NmiVector)},
       .io = {0x420C, 0x2100, 0x2105, 0x2106, 0x212C, 0x212D, 0x210B, 0x210C, 0x2107, 0x2108, 0x2109, 0x210A, 0x2130,
              0x2131, 0x2115, 0x2116, 0x2117, 0x2118, 0x2119, 0x2103, 0x420D, 0x4310, 0x4311, 0x4312, 0x4313, 0x4314,
              0x4317}});
}

// The frame's highlight registers, from the mode it was entered with.
void expect_highlight(const MachineOutcome& o, int mode) {
  EXPECT_EQ(writes_to(o, 0x2110), (std::vector<uint8_t>{kScroll[mode], 0x00}));
  EXPECT_EQ(dma_reg(o, 1, 2), kTableLow[mode]);
  EXPECT_EQ(dma_reg(o, 1, 3), kTableHigh[mode]);
  EXPECT_EQ(writes_to(o, 0x210E), (std::vector<uint8_t>{0xFF, 0x00}));
}

// A fade step of the map and menu screens that ends this frame's fade-out.
bool fade_out_ends(const Screen& s) {
  const uint16_t b = s.get(kBrightness);
  const uint8_t request = static_cast<uint8_t>(b >> 8), count = static_cast<uint8_t>(s.get(0x051C));
  return (b & 0xFF) == 1 && (request & 0x80) && count + 1 == (request & 0x7F);
}

TEST(PlayMode, ModeIsChosenAndNewGameStartsOnTheWorldMapNatively) {
  // Presses by the counter value the pads are read with; each with the mode
  // the stated rules leave.
  struct Press {
    uint16_t counter, buttons;
    int mode_after;
  };
  const Press presses[] = {
      {5, kDown, 1},             // fading in: ignored
      {40, kDown, 0},            // 1 -> 0
      {45, kDown, 2},            // 0 -> 2 (wraps)
      {50, kUp, 0},              // 2 -> 0 (wraps)
      {55, kSelect, 2},          // Select moves like Down
      {60, kUp | kDown, 2},      // Down then Up: no change
      {65, kLeft | kRight, 2},   // no move, no choice
      {70, kA, 2},               // the choice: fade-out begins
      {80, kUp, 2},              // fading out: ignored
  };
  std::vector<uint16_t> pads(0x0600, 0);
  for (const Press& p : presses) pads[p.counter] = p.buttons;
  qel_test::reset_runtime();
  Both s(with_pads(pads));
  s.load(kLoader, start);
  s.set(kLevel, 0x1234);
  int mode = 1;
  bool left = false;
  for (int n = 0; n < 200 && !left; ++n) {
    SCOPED_TRACE(testing::Message() << "frame " << n);
    const uint16_t counter = static_cast<uint16_t>(n + 1);
    left = fade_out_ends(s.body);
    const int entered_with = mode;
    const MachineOutcome& o = s.frame(kFrame, left ? 0 : resume());
    expect_highlight(o, entered_with);
    for (const Press& p : presses) {
      if (p.counter == counter) mode = p.mode_after;
    }
    EXPECT_EQ(word_at(o, kMode), mode);
    if (counter == 40) {
      EXPECT_EQ(word_at(o, kBrightness), 0x000F);  // the fade-in is over
    }
    if (counter == 70) {
      EXPECT_EQ(word_at(o, kFade), 0x0082);        // fade out at 2 frames per step
    }
    if (counter < 70) {
      EXPECT_EQ(byte_at(o, kFade) & 0x80, 0);
    }
    if (left) {
      EXPECT_GT(counter, 70);
      EXPECT_EQ(word_at(o, kLevel), 0);
      EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPadsRead, kOff, kNewGameReset, kProgressFill, kWorldMap}));
      EXPECT_EQ(word_at(o, kMode), 2);  // the new game runs in the mode highlighted at the choice
    } else {
      EXPECT_EQ(logged(o), std::vector<uint16_t>{kPadsRead});
    }
  }
  EXPECT_TRUE(left);
}

TEST(PlayMode, OneFrameFollowsTheStatedRules) {
  enum Leaves { kStays, kToTitle, kToNewGame };
  struct Case {
    const char* name;
    uint16_t brightness, mode, idle, press;
    int mode_after;
    int idle_after;
    int fade_after;  // the word at $051B; -1: a fade step runs, not checked
    Leaves leaves;
  };
  const Case cases[] = {
      {"Select moves 0 to 2", 0x000F, 0, 100, kSelect, 2, 0, 0, kStays},
      {"Down moves 0 to 2", 0x000F, 0, 100, kDown, 2, 0, 0, kStays},
      {"Down moves 2 to 1", 0x000F, 2, 100, kDown, 1, 0, 0, kStays},
      {"Up moves 2 to 0", 0x000F, 2, 100, kUp, 0, 0, 0, kStays},
      {"Up moves 0 to 1", 0x000F, 0, 100, kUp, 1, 0, 0, kStays},
      {"Up and Down cancel", 0x000F, 1, 100, kUp | kDown, 1, 0, 0, kStays},
      {"fading in: no move, the idle count reset", 0x0205, 0, 100, kDown, 0, 0, -1, kStays},
      {"fading in: no choice", 0x0205, 0, 100, kA, 0, 0, -1, kStays},
      {"fading out: no move", 0x820A, 1, 100, kUp, 1, 0, -1, kStays},
      {"Y, L, R, Left, Right: no move, no choice", 0x000F, 1, 100, kY | kL | kR | kLeft | kRight, 1, 0, 0, kStays},
      {"no press: the idle count goes on", 0x000F, 1, 100, 0, 1, 101, 0, kStays},
      {"A chooses", 0x000F, 1, 100, kA, 1, 0, 0x0082, kStays},
      {"B chooses", 0x000F, 1, 100, kB, 1, 0, 0x0082, kStays},
      {"Start chooses", 0x000F, 2, 100, kStart, 2, 0, 0x0082, kStays},
      {"X chooses", 0x000F, 0, 100, kX, 0, 0, 0x0082, kStays},
      {"1,200 idle frames fade out", 0x000F, 1, 0x04AF, 0, 1, 0x04B0, 0x0082, kStays},
      {"past 1,200 a press no longer resets", 0x000F, 1, 0x04B0, kDown, 0, 0x04B1, 0, kStays},
      {"a press on the last count below 1,200 still resets", 0x000F, 1, 0x04AE, kDown, 0, 0, 0, kStays},
      {"a press as the count reaches 1,200 no longer resets", 0x000F, 1, 0x04AF, kDown, 0, 0x04B0, 0x0082, kStays},
      {"faded out after the idle time: title screen", 0x0000, 1, 0x04C0, 0, 1, 0x04C1, 0, kToTitle},
      {"a choice press during that fade-out still ends on the title", 0x0000, 1, 0x04C0, kA, 1, 0x04C1, 0, kToTitle},
      {"faded out after a choice: the new game", 0x0000, 2, 30, 0, 2, 31, 0, kToNewGame},
      // The fade-out starts in the brightness word's high byte: this frame stays.
      {"faded out as the count reaches 1,200: the fade-out starts", 0x0000, 1, 0x04AF, 0, 1, 0x04B0, 0x0082, kStays},
      {"faded out one count past 1,200: title screen", 0x0000, 1, 0x04B0, 0, 1, 0x04B1, 0, kToTitle},
      {"faded out one count short of 1,200: the new game", 0x0000, 1, 0x04AE, 0, 1, 0x04AF, 0, kToNewGame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> pads(16, 0);
    pads[8] = c.press;
    qel_test::reset_runtime();
    Both s(with_pads(pads));
    s.load(kLoader, start);
    s.set(wram::FrameCounter, 7);
    s.set(kBrightness, c.brightness);
    s.set(0x051C, 0);
    s.set(kMode, c.mode);
    s.set(kIdle, c.idle);
    s.set(kLevel, 0x00EB);
    const MachineOutcome& o = s.frame(kFrame, c.leaves == kStays ? resume() : 0);
    expect_highlight(o, c.mode);
    EXPECT_EQ(writes_to(o, 0x2100).front(), static_cast<uint8_t>(c.brightness));
    EXPECT_EQ(word_at(o, kMode), c.mode_after);
    EXPECT_EQ(word_at(o, kIdle), c.idle_after);
    if (c.fade_after >= 0) {
      EXPECT_EQ(word_at(o, kFade), c.fade_after);
    }
    switch (c.leaves) {
      case kStays:
        EXPECT_EQ(logged(o), std::vector<uint16_t>{kPadsRead});
        break;
      case kToTitle:
        EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPadsRead, kOff, kSong, 0x0009, kTitle}));
        EXPECT_EQ(word_at(o, kLevel), 0x00EB);
        break;
      case kToNewGame:
        EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPadsRead, kOff, kNewGameReset, kProgressFill, kWorldMap}));
        EXPECT_EQ(word_at(o, kLevel), 0);
        break;
    }
    // From the pattern, the same frame: only DP $28, the pads' word $0504
    // (the pads stand-in's work), the idle timer, the mode, the brightness
    // bytes $051A-$051C (the fade step's, and the 16-bit store of $0082 to
    // $051B) and `Level_Number` when the new game starts; the stated
    // registers, the 16-bit zero stores included, and the screen-off
    // stand-in's.
    DiffHarness h;
    image(h, true, pads);
    h.on_start([&c](CpuState& st) {
      // The screen's data bank: the loader's screen-off call leaves "data
      // bank $80", and the NMI that runs each frame interrupts the idle
      // after it; the frame reads its mode bytes "at $80:E08B + Y" through it.
      st.db = 0x80;
      put(wram::FrameCounter, 7);
      put(kBrightness, c.brightness);
      put(0x051C, 0);
      put(kMode, c.mode);
      put(kIdle, c.idle);
      put(kLevel, 0x00EB);
    });
    qel_test::expect_declared_changes(
        h, kFrame,
        {.results = {qel_test::dp_cells(wram::FrameCounter), qel_test::wram_cells(0x0504), qel_test::wram_cells(kIdle),
                     qel_test::dp_cells(kMode), qel_test::wram_cells(kBrightness, 3), qel_test::dp_cells(kLevel)},
         .io = {0x2102, 0x2103, 0x2111, 0x2112, 0x420C, 0x210F, 0x210D, 0x210E, 0x2110, 0x4312, 0x4313, 0x2100}},
        {.stop_at = c.leaves == kStays ? resume() : 0});
  }
}

TEST(NewGameStart, ResetsAndFillsBothProgressBuffersOnlyFromLevelZero) {
  for (const uint16_t level : {uint16_t{0}, uint16_t{0x00EB}, uint16_t{0x0100}}) {
    SCOPED_TRACE(level);
    qel_test::reset_runtime();
    DiffHarness h;
    image(h, true, {});
    h.on_start([level](CpuState&) { put(kLevel, level); });
    const MachineOutcome o = run_both(h, kNewGame);
    EXPECT_EQ(logged(o), level == 0 ? (std::vector<uint16_t>{kNewGameReset, kProgressFill}) : std::vector<uint16_t>{});
    // Its two callees are all it does.
    qel_test::expect_declared_changes(h, kNewGame, {});
  }
}

TEST(PlayMode, FrameDeadlinesCutLoaderFramesAndNewGameStart) {
  {
    qel_test::reset_runtime();
    Screen s(true, with_pads({}));
    s.harness().on_start(start);
    std::vector<uint64_t> offsets = qel_test::offsets_every(997, 30000);
    const std::vector<uint32_t> yields = expect_same_when_cut(s.harness(), kLoader, offsets, s.options(0));
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kLoader);
  }
  // A moving frame and the frame that leaves for the new game.
  for (const uint16_t brightness : {uint16_t{0x000F}, uint16_t{0x0000}}) {
    SCOPED_TRACE(brightness);
    std::vector<uint16_t> pads(16, 0);
    pads[8] = kDown | kA;
    qel_test::reset_runtime();
    Screen s(true, with_pads(pads));
    s.load(kLoader, start);
    s.set(wram::FrameCounter, 7);
    s.set(kBrightness, brightness);
    s.harness().on_start([&s](CpuState& c) { s.restore(c); });
    std::vector<uint64_t> offsets = qel_test::offsets_every(101, 3000);
    const std::vector<uint32_t> yields =
        expect_same_when_cut(s.harness(), kFrame, offsets, s.options(brightness ? resume() : 0));
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kFrame);
  }
  {
    qel_test::reset_runtime();
    DiffHarness h;
    image(h, true, {});
    h.on_start([](CpuState&) { put(kLevel, 0); });
    const std::vector<uint32_t> yields = expect_same_when_cut(h, kNewGame, {0, 20, 60, 120, 200});
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, kNewGame);
  }
}

}  // namespace
