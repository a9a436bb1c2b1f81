// The game-select menu's button codes and music test: each code entered
// from recorded pad-1 presses sets its flag, plays the two sound effects and
// sets erase mode as stated; near misses, restarts, multi-button presses and
// a completed code; the music test's song cycle and its early frame end;
// none of it in the menu's second mode. The code tables are placed here
// (synthetic button words); the expectations follow from them.
#include <functional>

#include "game/level_flow/tests/menu_fixture.h"
#include "runtime/rtl.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace menu_fixture;

struct Code {
  uint32_t table;
  std::vector<uint16_t> entries;
  uint16_t progress, flag, erase_after;
};
const Code kCodes[3] = {
    {0x80F888, {kDown | kL, kUp, kDown, kUp, kLeft, kRight}, kProgress1, 0x0004, 0},
    {0x80F878, {kB, kA, kR, kR, kY, kL, kSelect, kX}, kProgress2, 0x0008, 0},
    {0x80F85E, {kR, kL, kR, kL, kY, kY, kX, kA}, kProgress3, 0x0001, 1},
};

class SelectCodesTest : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    place_menu(h_);
    for (const Code& c : kCodes) {
      uint32_t at = c.table;
      for (uint16_t e : c.entries) {
        h_.rom().put16(at, e);
        at += 2;
      }
    }
  }

  // A menu in its fade in (brightness 3, the input mask on): the codes read
  // pad 1 all the same.
  void start(uint16_t flags, uint16_t erase, uint16_t events = 0, uint16_t brightness = 0x0203) {
    wram_.clear();
    h_.on_start([=](CpuState&) {
      qel_test::set_wram16(0x7E0000 + kBrightness, brightness);
      qel_test::set_wram16(0x7E0000 + kCounter, 0x0010);
      qel_test::set_wram16(0x7E0000 + kCodeFlags, flags);
      qel_test::set_wram16(0x7E0000 + kErase, erase);
      qel_test::set_wram16(0x7E0000 + kEvents, events);
      qel_test::set_wram16(0x7E0000 + kSlot, 3);
    });
    keep(h_.run(kNothing, {.way = RunWay::Interpreted, .call_kind = kCallKindJsl}));
  }
  const MachineOutcome& frame(uint16_t pad1, uint16_t active = 0, bool leaves = false) {
    const std::vector<uint8_t> carried = wram_;
    h_.on_start([=](CpuState&) {
      std::memcpy(g_ram, carried.data(), carried.size());
      qel_test::clear_live_log();
      qel_test::set_wram16(kPad1, pad1);
      qel_test::set_wram16(kPadActive, active);
    });
    return keep(qel_test::run_both(h_, kFrame, {.stop_at = leaves ? 0u : kIdleResume}));
  }
  // The frame of the press that completes code `c`, from the pattern, with
  // every cell the frame reads on that path set as the recorded presses
  // leave them: only the menu's counters, the code words, the erase mode,
  // the pads' words, the brightness step and the frame's own stack change,
  // and only the registers the frame and its stand-ins write.
  void expect_completing_frame_changes(const Code& c) {
    h_.on_start([c](CpuState&) {
      const auto set = [](uint16_t cell, uint16_t v) { qel_test::set_wram16(0x7E0000 + cell, v); };
      set(kSlot, 3);
      set(kErase, c.erase_after ^ 1);
      set(kRefresh, 0);
      set(kBrightness, 0x0203);
      set(0x051C, 0x0000);
      set(kCounter, static_cast<uint16_t>(0x0010 + c.entries.size() - 1));
      set(kEvents, 0);
      set(kIdle, 0);
      set(kCodeFlags, 0);
      for (const uint16_t p : {kProgress1, kProgress2, kProgress3}) set(p, 0);
      set(c.progress, static_cast<uint16_t>(2 * (c.entries.size() - 1)));
      qel_test::set_wram16(kPad1, c.entries.back());
      qel_test::set_wram16(kPadActive, 0);
      qel_test::clear_live_log();
    });
    // The menu's cells the frame writes, the pads' words ($0504, $0510: the
    // pads stand-in's work) and the brightness bytes $051A-$051C (the fade
    // step's); "S := $02FE": the frame's own stack. The sprite table
    // address and the scroll words as 16-bit stores, the brightness, and
    // the palette stand-in's registers and its colour transfer; the sound
    // starts' effect number in DP $F5.
    const MachineOutcome o = qel_test::expect_declared_changes(
        h_, kFrame,
        {.results = {qel_test::dp_cells(kCounter), qel_test::wram_cells(kIdle), qel_test::dp_cells(kProgress3, 6),
                     qel_test::wram_cells(kCodeFlags), qel_test::dp_cells(kErase), qel_test::wram_cells(0x0504),
                     qel_test::wram_cells(0x0510), qel_test::wram_cells(kBrightness, 3),
                     qel_test::dp_cells(wram::Sound_EffectNumber)},
         .scratch = {qel_test::wram_cells(0x02E0, 0x1F)},
         .io = {0x2102, 0x2103, 0x2121, 0x2122, 0x4300, 0x4301, 0x4302, 0x4303, 0x4304, 0x4305, 0x4306, 0x420B, 0x2111,
                0x2112, 0x210F, 0x2110, 0x210D, 0x210E, 0x2100}},
        {.stop_at = kIdleResume});
    EXPECT_EQ(qel_test::wram_word(o, 0x7E0000 + kCodeFlags), c.flag);
    EXPECT_EQ(qel_test::wram_word(o, 0x7E0000 + kErase), c.erase_after);
  }
  uint16_t get(uint16_t address) const { return uint16_t(wram_[address] | wram_[address + 1] << 8); }
  const MachineOutcome& last() const { return last_; }

 private:
  const MachineOutcome& keep(MachineOutcome o) {
    EXPECT_TRUE(o.finished);
    wram_ = o.wram;
    last_ = std::move(o);
    return last_;
  }
  DiffHarness h_;
  std::vector<uint8_t> wram_;
  MachineOutcome last_;
};

std::vector<uint16_t> sounds(const MachineOutcome& o) {
  std::vector<uint16_t> out;
  const std::vector<uint16_t> all = ids(o);
  for (uint16_t id : all) {
    if (id == kSfx || id == kSfxAlt) out.push_back(id);
  }
  return out;
}

TEST_F(SelectCodesTest, EveryButtonCodeSetsItsFlagPlaysTwoSoundsAndSetsEraseModeNatively) {
  for (const Code& c : kCodes) {
    SCOPED_TRACE(testing::Message() << "code of flag " << c.flag);
    start(0, c.erase_after ^ 1);
    for (size_t i = 0; i + 1 < c.entries.size(); ++i) {
      frame(c.entries[i]);
      EXPECT_EQ(get(c.progress), 2 * (i + 1));
      EXPECT_EQ(get(kCodeFlags) & c.flag, 0);
      EXPECT_TRUE(sounds(last()).empty());
    }
    frame(c.entries.back());
    EXPECT_EQ(get(kCodeFlags), c.flag);
    EXPECT_EQ(get(c.progress), 0);
    EXPECT_EQ(get(kErase), c.erase_after);
    EXPECT_EQ(sounds(last()), (std::vector<uint16_t>{kSfx, kSfxAlt}));
    EXPECT_EQ(arguments_of(last(), kSfx), std::vector<uint16_t>{10});
    EXPECT_EQ(arguments_of(last(), kSfxAlt), std::vector<uint16_t>{11});
    expect_completing_frame_changes(c);
  }
}

// The last press of each code replaced by a press that shares no button
// with the expected entry nor with the first: nothing happens.
TEST_F(SelectCodesTest, NearMissSequenceHasNoEffect) {
  for (const Code& c : kCodes) {
    SCOPED_TRACE(testing::Message() << "code of flag " << c.flag);
    uint16_t miss = 0x8000;
    while (miss & (c.entries.back() | c.entries.front())) miss >>= 1;
    start(0, c.erase_after ^ 1);
    for (size_t i = 0; i + 1 < c.entries.size(); ++i) frame(c.entries[i]);
    frame(miss);
    EXPECT_EQ(get(c.progress), 0);
    EXPECT_EQ(get(kCodeFlags), 0);
    EXPECT_EQ(get(kErase), c.erase_after ^ 1);
    EXPECT_TRUE(sounds(last()).empty());
  }
}

TEST_F(SelectCodesTest, ProgressRestartsAdvancesByOneAndStopsOnceTheCodeIsDone) {
  const Code& c2 = kCodes[1];
  const Code& c3 = kCodes[2];
  // A wrong press that matches the first entry stands at 2 afterwards.
  start(0, 0);
  frame(kB);
  frame(kA);
  frame(kB);  // R expected
  EXPECT_EQ(get(c2.progress), 2);
  // A frame without a press keeps the progress.
  frame(0);
  EXPECT_EQ(get(c2.progress), 2);
  // A press matching the expected entry and others advances by one entry;
  // one press can advance several codes.
  start(0, 0);
  frame(kR | kL);
  EXPECT_EQ(get(c3.progress), 2);         // R | L also matches its second entry
  EXPECT_EQ(get(kCodes[0].progress), 2);  // L is among the buttons of code 1's first entry
  EXPECT_EQ(get(c2.progress), 0);
  // A completed code is not tested again.
  start(c3.flag, 1);
  for (uint16_t e : c3.entries) frame(e);
  EXPECT_EQ(get(c3.progress), 0);
  EXPECT_EQ(get(kCodeFlags), c3.flag);
}

TEST_F(SelectCodesTest, MusicTestStartsTheNextOfTwentySevenSongsAndEndsTheFrameNatively) {
  start(0x0008, 0, 0, 0x000F);
  std::vector<uint16_t> songs;
  for (int press = 0; press < 28; ++press) {
    const MachineOutcome& o = frame(kSelect, 0, true);
    const std::vector<uint16_t> s = arguments_of(o, kSongIfNew);
    songs.insert(songs.end(), s.begin(), s.end());
    if (press == 0) {
      const std::vector<uint16_t> calls = ids(o);
      ASSERT_GE(calls.size(), 5u);
      EXPECT_EQ(std::vector<uint16_t>(calls.end() - 5, calls.end()),
                (std::vector<uint16_t>{kPads, kOff, kSongIfNew, kPrime, kInstall}));
      EXPECT_EQ(arguments_of(o, kInstall), std::vector<uint16_t>{0xF894});
      EXPECT_EQ(qel_test::writes_to(o, 0x2100).back(), 0x8F);
    }
  }
  std::vector<uint16_t> expected;
  for (int i = 0; i < 28; ++i) expected.push_back(uint16_t(i % 27));
  EXPECT_EQ(songs, expected);
  EXPECT_EQ(get(kSong), 1);
  // The cursor, choice and fade steps do not run in such a frame: a choice
  // with Select on the erase switch is lost, and a fade in stands still.
  start(0x0008, 0, 0, 0x000F);
  frame(kSelect, kSelect | kA, true);
  EXPECT_EQ(get(kErase), 0);
  start(0x0008, 0, 0, 0x0205);
  frame(kSelect, 0, true);
  frame(kSelect, 0, true);
  EXPECT_EQ(get(kBrightness), 0x0205);
  // Without a Select the frame runs on and the fade steps.
  frame(kA, 0);
  frame(kA, 0);
  EXPECT_EQ(get(kBrightness), 0x0206);
}

TEST_F(SelectCodesTest, SecondModeRunsNeitherCodesNorTheMusicTest) {
  const Code& c3 = kCodes[2];
  start(0, 0, 0x0020);
  for (uint16_t e : c3.entries) frame(e);
  EXPECT_EQ(get(kCodeFlags), 0);
  EXPECT_EQ(get(c3.progress), 0);
  start(0x0008, 0, 0x0020);
  const MachineOutcome& o = frame(kSelect);
  EXPECT_EQ(count_of(o, kSongIfNew), 0u);
  EXPECT_EQ(get(kSong), 0);
}

}  // namespace
