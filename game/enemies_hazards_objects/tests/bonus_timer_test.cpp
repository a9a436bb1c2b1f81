// The bonus timer: the start delay, the initialisation with the ones-digit
// actor, the clock with its tick divider, decimal digits and blink, the
// time-up, the 90-frame wait, the banana tally into extra lives, the
// 60-frame wait and the end of the room.
#include "game/enemies_hazards_objects/tests/checkpoint_objects_fixture.h"

namespace {

using namespace checkpoint_objects_test;

constexpr uint32_t kTimer = 0xB6F82F, kTick = 0xB6F93E;
constexpr uint16_t kTimerSlot = 0x20, kOnesSlot = 0x30;
constexpr uint16_t kTicks = wram::Sprite_Var1375, kDigits = wram::Sprite_Var13E9, kDivider = wram::Sprite_Var1491,
                   kOnes = wram::Sprite_Var14C5, kDelay = wram::Sprite_Var14F9, kShownY = wram::Sprite_Var145D;
// The pause word: bit 15, the byte above being the token's pay-out flags.
constexpr uint16_t kPauseWord = wram::Item_PayoutFlags - 1;
constexpr uint16_t kLayerWord = 0x00C4;  // DP $C4, cleared at the time-up
constexpr uint16_t kDigit0 = 0x221C;

std::string state_table() { return "org $B6:F839\ndw $F850, $F888, $F89A, $F845, $F89B, $F90C\n"; }

class BonusTimerTest : public CheckpointObjectsTest {
 protected:
  void SetUp() override {
    CheckpointObjectsTest::SetUp();
    place_both(state_table());
  }
  static WramMachine world(uint16_t state, uint16_t ticks, uint16_t digits, uint16_t divider, uint16_t delay = 0,
                           bool patterned = false) {
    WramMachine m;
    if (patterned) fill_with_pattern(m);
    m.set(wram::Sprite_CurrentSlot, kTimerSlot);
    m.set_field(wram::Sprite_Type, kTimerSlot, 0x72);
    m.set_field(wram::Sprite_State, kTimerSlot, state);
    m.set_field(kTicks, kTimerSlot, ticks);
    m.set_field(kDigits, kTimerSlot, digits);
    m.set_field(kDivider, kTimerSlot, divider);
    m.set_field(kDelay, kTimerSlot, delay);
    m.set(kSpawnSlot, kOnesSlot);
    m.set(kLayerWord, 0x0101);
    m.set(wram::Sprite_FreezeMode, 0x0000);
    m.set(wram::Player_LivesCount, 5);
    return m;
  }
  // One frame: the frame counter set, the banana counter's time cleared so
  // that a write shows.
  void frame(WramMachine& m, uint16_t counter) {
    m.set(wram::FrameCounter, counter);
    m.set(wram::HUD_BananaTimer, 0);
    run(m, kTimer, kCallKindJsl, 0x72);
  }
};

struct Clock {
  int hi, lo, ticks, digits;
};

// The digits the HUD shows: both poses and both heights, as the text gives
// them for a frame whose display saw `ticks` and `digits`.
void expect_digits(const WramMachine& m, int ticks, int digits, uint16_t counter, uint16_t tens_pose_before,
                   uint16_t ones_pose_before) {
  const bool hidden = ticks < 6 && (counter & 4) != 0;
  if (hidden) {
    EXPECT_EQ(m.field(kShownY, kTimerSlot), 0);
    EXPECT_EQ(m.field(kShownY, kOnesSlot), 0);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kTimerSlot), tens_pose_before);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kOnesSlot), ones_pose_before);
    return;
  }
  EXPECT_EQ(m.field(kShownY, kTimerSlot), 0x0B00);
  EXPECT_EQ(m.field(kShownY, kOnesSlot), 0x0B00);
  EXPECT_EQ(m.field(wram::Sprite_Pose, kTimerSlot), kDigit0 + 4 * ((digits >> 4) & 0xF));
  EXPECT_EQ(m.field(wram::Sprite_Pose, kOnesSlot), kDigit0 + 4 * (digits & 0xF));
}

// From the start (a delay in state 3, or state 0) to the time-up: the
// clock ticks on the (H + 1)th running frame and then every L + 1 frames,
// counting the plain count and the decimal digits down together; the digits
// blink in the last five ticks; tick T + 1 is the time-up.
TEST_F(BonusTimerTest, BonusRoomsRunTheirTimerWithItsDigitsAndEndAtTheTimeUp) {
  struct Case {
    uint16_t state, delay, ticks, digits, divider;
  };
  const Case cases[] = {
      {3, 2, 12, 0x12, 0x0201}, {0, 0, 1, 0x01, 0x3B3B}, {0, 0, 10, 0x10, 0x0000}, {3, 0, 7, 0x07, 0x0302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.delay << " " << c.ticks << " " << std::hex << c.divider);
    if (c.state == 0) {
      // The initialisation from work RAM filled with the pattern: nothing
      // changes but the timer's state, link, position, shown height and pose,
      // the ones digit's, the pause flag, the HUD's timer slot and what the
      // spawn stand-in writes.
      WramMachine p = world(c.state, c.ticks, c.digits, c.divider, c.delay, true);
      p.set(kSpawnSlot, kOnesSlot);
      p.set(kPauseWord, 0xC0A5);
      p.set(wram::FrameCounter, 0x0040);
      const MachineOutcome o = run(p, kTimer, kCallKindJsl, 0x72);
      EXPECT_EQ(p.field(wram::Sprite_State, kTimerSlot), 1);
      std::vector<qel_test::Cells> changes = {qel_test::wram_cells(kPauseWord), qel_test::wram_cells(wram::HUD_TimerSlot),
                                              qel_test::dp_cells(0x86), word_of(kOnes, kTimerSlot),
                                              word_of(wram::Sprite_State, kTimerSlot)};
      for (const uint16_t slot : {kTimerSlot, kOnesSlot}) {
        for (const uint16_t base : {wram::Sprite_XPos, kShownY, wram::Sprite_Pose}) changes.push_back(word_of(base, slot));
      }
      changes.push_back(word_of(wram::Sprite_Type, kOnesSlot));
      qel_test::expect_declared_changes(h, o, {.results = changes});
    }
    WramMachine m = world(c.state, c.ticks, c.digits, c.divider, c.delay);
    m.set(kPauseWord, 0xC0A5);
    uint16_t counter = 0x0040;
    if (c.state == 3) {
      for (int i = 1; i <= c.delay; ++i) {
        frame(m, counter++);
        EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 3);
        EXPECT_EQ(m.field(kDelay, kTimerSlot), c.delay - i);
        EXPECT_TRUE(calls(m).empty());
      }
    }
    // The initialisation (on the (d + 1)th frame of state 3).
    frame(m, counter++);
    ASSERT_EQ(ids(calls(m)), std::vector<uint16_t>{id(kSpawnHigh)});
    EXPECT_EQ(calls(m)[0].y, 0x8FF9);
    EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 1);
    EXPECT_EQ(m(kPauseWord), 0x40A5);
    EXPECT_EQ(m.field(kOnes, kTimerSlot), kOnesSlot);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kTimerSlot), 0x0F80);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kOnesSlot), 0x1080);
    EXPECT_EQ(m(wram::HUD_TimerSlot), kTimerSlot);
    EXPECT_EQ(m(wram::HUD_BananaTimer), 0);
    expect_digits(m, c.ticks, c.digits, static_cast<uint16_t>(counter - 1), 0, 0);

    // The running frames, against a model of the clock.
    Clock k{c.divider >> 8, c.divider & 0xFF, c.ticks, c.digits};
    const int expected_up = (k.hi + 1) + c.ticks * (k.lo + 1);
    int up = 0;
    for (int f = 1; f <= 400 && up == 0; ++f) {
      SCOPED_TRACE(f);
      const uint16_t tens_before = m.field(wram::Sprite_Pose, kTimerSlot),
                     ones_before = m.field(wram::Sprite_Pose, kOnesSlot);
      frame(m, counter);
      bool time_up = false;
      if (--k.hi < 0) {
        k.hi = k.lo;
        if (k.ticks == 0) {
          time_up = true;
        } else {
          --k.ticks;
          k.digits = (k.digits & 0xF) != 0 ? k.digits - 1 : ((k.digits - 0x10) & 0xFFF0) | 9;
        }
      }
      EXPECT_EQ(m(wram::HUD_BananaTimer), 0x3C);
      EXPECT_EQ(m.field(kDivider, kTimerSlot), (k.hi << 8) | k.lo);
      EXPECT_EQ(m.field(kDigits, kTimerSlot), k.digits);
      if (time_up) {
        up = f;
        EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 4);
        EXPECT_EQ(m.field(kTicks, kTimerSlot), 0x5A);
        EXPECT_EQ(m(wram::Sprite_FreezeMode), 9);
        EXPECT_EQ(m(kLayerWord), 0);
        const std::vector<Call> log = calls(m);
        ASSERT_EQ(ids(log), (std::vector<uint16_t>{id(kSound), id(kLivesUp)}));
        EXPECT_EQ(log[0].a, 0x0031);
        expect_digits(m, 0x5A, k.digits, counter, tens_before, ones_before);
      } else {
        EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 1);
        EXPECT_EQ(m.field(kTicks, kTimerSlot), k.ticks);
        EXPECT_TRUE(calls(m).empty());
        expect_digits(m, k.ticks, k.digits, counter, tens_before, ones_before);
      }
      ++counter;
    }
    EXPECT_EQ(up, expected_up);
  }
}

// The first tick of a $3B3B divider on the 60th running frame, the next 60
// frames later.
TEST_F(BonusTimerTest, DividerOf3B3BTicksEverySixtyFrames) {
  WramMachine m = world(1, 30, 0x30, 0x3B3B);
  m.set_field(kOnes, kTimerSlot, kOnesSlot);
  std::vector<int> ticks_at;
  for (int f = 1; f <= 120; ++f) {
    const uint16_t before = m.field(kTicks, kTimerSlot);
    frame(m, static_cast<uint16_t>(f));
    if (m.field(kTicks, kTimerSlot) != before) ticks_at.push_back(f);
  }
  EXPECT_EQ(ticks_at, (std::vector<int>{60, 120}));
  EXPECT_EQ(m.field(kDigits, kTimerSlot), 0x28);
}

// A tick counts the decimal digits down: the ones digit wraps from 0 to 9
// with the tens digit one lower.
TEST_F(BonusTimerTest, TickCountsTheDecimalDigitsDown) {
  struct Case {
    uint16_t digits, after;
  };
  for (const Case c : {Case{0x30, 0x29}, Case{0x10, 0x09}, Case{0x25, 0x24}, Case{0x91, 0x90}, Case{0x01, 0x00}}) {
    WramMachine m = world(1, 7, c.digits, 0, 0, true);  // from the pattern: only the two counts change
    const std::vector<uint8_t> start = m.ram;
    const auto prepare = [start](CpuState& s) {
      std::memcpy(g_ram, start.data(), start.size());
      s.x = kTimerSlot;
    };
    h.on_start(prepare);
    const MachineOutcome o = qel_test::run_both(h, kTick, {.call_kind = kCallKindJsr});
    EXPECT_EQ(field(o, kDigits, kTimerSlot), c.after) << std::hex << c.digits;
    EXPECT_EQ(field(o, kTicks, kTimerSlot), 6);
    qel_test::expect_declared_changes(h, o, {.results = {word_of(kDigits, kTimerSlot), word_of(kTicks, kTimerSlot)}});
  }
}

// While bit 15 of the pause word is set the clock, the digits and the
// banana counter's time stand still.
TEST_F(BonusTimerTest, PauseFlagStopsTheClockAndTheDigits) {
  WramMachine m = world(1, 3, 0x03, 0x0000);
  m.set_field(kOnes, kTimerSlot, kOnesSlot);
  m.set_field(wram::Sprite_Pose, kTimerSlot, 0x1111);
  m.set_field(kShownY, kTimerSlot, 0x0B00);
  m.set(kPauseWord, 0x8000);
  for (uint16_t f = 0; f < 8; ++f) {
    m.set(wram::FrameCounter, f);
    m.set(wram::HUD_BananaTimer, 7);
    const WramMachine before = m;
    run(m, kTimer, kCallKindJsl, 0x72);
    EXPECT_TRUE(calls(m).empty());
    EXPECT_TRUE(std::equal(m.ram.begin() + 0x0200, m.ram.begin() + 0x10000, before.ram.begin() + 0x0200));
  }
  m.set(kPauseWord, 0x7FFF);
  frame(m, 0);
  EXPECT_EQ(m.field(kTicks, kTimerSlot), 2);
}

// No free slot for the ones digit: the initialisation leaves state 0 (the
// pause bit cleared all the same) and runs whole on the next frame.
TEST_F(BonusTimerTest, NoFreeSlotForTheOnesDigitRetriesTheInitialisation) {
  WramMachine m = world(0, 5, 0x05, 0x0000);
  m.set(kPauseWord, 0x8001);
  m.set(kSpawnFails, 1);
  frame(m, 0);
  EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 0);
  EXPECT_EQ(m(kPauseWord), 0x0001);
  EXPECT_EQ(m(wram::HUD_TimerSlot), 0);
  EXPECT_EQ(m.field(wram::Sprite_XPos, kTimerSlot), 0);
  m.set(kSpawnFails, 0);
  frame(m, 1);
  EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 1);
  EXPECT_EQ(m(wram::HUD_TimerSlot), kTimerSlot);
}

// From the time-up to the end of the room: 90 frames of wait with the
// banana counter blinking, the tally two bananas a frame with an extra life
// at every 100 and sound $21 on every eighth banana, the odd banana dropped,
// 60 frames of wait, then the actors released, the player in state $4F and
// the fade-out; the timer rests in state 2.
TEST_F(BonusTimerTest, BonusTimerEndsTheBonusAndTalliesTheBananasIntoExtraLives) {
  struct Case {
    uint16_t bananas;
    int tally_frames, lives, sounds, left_count;  // as the text works them out
  };
  const Case cases[] = {
      {100, 50, 1, 12, 0}, {999, 499, 10, 120, 0}, {998, 499, 9, 120, 0x62}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0},
      {9, 4, 0, 1, 8},
      // On the "fewer than two" edge: two are still tallied, then one is left
      // over; the eighth banana sounds.
      {2, 1, 0, 0, 2}, {3, 1, 0, 0, 2}, {8, 4, 0, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bananas);
    WramMachine m = world(1, 0, 0x00, 0x0000);
    m.set_field(kOnes, kTimerSlot, kOnesSlot);
    m.set(wram::Player_BananaCount, c.bananas);
    m.set(wram::Game_CurrentPlayer, 2);
    m.set_field(wram::Sprite_State, 4, 0x0011);
    m.set(wram::Screen_Brightness, 0x000F);
    uint16_t counter = 0x0100;
    frame(m, counter++);
    ASSERT_EQ(m.field(wram::Sprite_State, kTimerSlot), 4);

    // The wait: v = the countdown before the frame.
    for (int i = 0; i < 90; ++i) {
      const uint16_t v = static_cast<uint16_t>(0x5A - i);
      frame(m, counter++);
      EXPECT_EQ(m.field(kTicks, kTimerSlot), v - 1);
      EXPECT_EQ(m(wram::HUD_BananaTimer), (v & 8) ? 0x3C : 0);
      EXPECT_EQ(m.field(kDigits, kTimerSlot), c.bananas >= 999 ? 2 : 0);
      EXPECT_EQ(ids(calls(m)), std::vector<uint16_t>{id(kLivesUp)});
      EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 4);
    }

    // The tally.
    int frames = 0, sounds = 0;
    uint16_t bananas = c.bananas;
    while (m.field(wram::Sprite_State, kTimerSlot) == 4 && frames < 600) {
      frame(m, counter++);
      const std::vector<Call> log = calls(m);
      EXPECT_EQ(m(wram::HUD_BananaTimer), 0x3C);
      EXPECT_EQ(count(log, kBananaDigits), 1);
      sounds += count(log, kSound, 0x21);
      if (m.field(wram::Sprite_State, kTimerSlot) == 4) {
        ++frames;
        bananas = static_cast<uint16_t>(bananas - 2);
        EXPECT_EQ(m(wram::Player_BananaCount), bananas);
        // A life frame plays no sound.
        EXPECT_FALSE(count(log, kExtraLife) == 1 && count(log, kSound) != 0);
      }
    }
    EXPECT_EQ(frames, c.tally_frames);
    EXPECT_EQ(sounds, c.sounds);
    EXPECT_EQ(m(wram::Player_LivesCount), 5 + c.lives);
    EXPECT_EQ(m(wram::Player_BananaCount), 0);
    EXPECT_EQ(m.field(kDigits, kTimerSlot), c.left_count);
    ASSERT_EQ(m.field(wram::Sprite_State, kTimerSlot), 5);
    EXPECT_EQ(m.field(kTicks, kTimerSlot), 0x3C);

    // The wait after the tally and the release.
    for (int i = 1; i <= 60; ++i) {
      frame(m, counter++);
      EXPECT_EQ(m(wram::HUD_BananaTimer), 0x3C);
      EXPECT_EQ(m(wram::Sprite_FreezeMode), i < 60 ? 9 : 0);
      EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), i < 60 ? 5 : 2);
    }
    EXPECT_EQ(m.field(wram::Sprite_State, 4), 0x4F);
    EXPECT_EQ(m(wram::Screen_Brightness), 0x820F);
    // Finished: nothing more happens.
    const WramMachine done = m;
    frame(m, counter++);
    EXPECT_TRUE(calls(m).empty());
    EXPECT_EQ(m.field(wram::Sprite_State, kTimerSlot), 2);
    EXPECT_EQ(m.field(kTicks, kTimerSlot), done.field(kTicks, kTimerSlot));
  }
}

// Deadlines all through each state's frame yield at the given block
// addresses that run and end as the whole run.
TEST_F(BonusTimerTest, DeadlinesEndAsTheWholeRunAtTheGivenBlocks) {
  struct Case {
    uint16_t state, ticks, digits, divider, delay, bananas, count;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {
      {3, 4, 0x04, 0, 0x0005, 0, 0, {0xB6F82F, 0xB6F845, 0xB6F84C}},
      {3, 4, 0x04, 0, 0x0000, 0, 0, {0xB6F845, 0xB6F850, 0xB6F887, 0xB6F99D}},
      {1, 4, 0x40, 0, 0, 0, 0, {0xB6F888, 0xB6F91F, 0xB6F93E, 0xB6F93D, 0xB6F896, 0xB6F99D, 0xB6F899}},
      {1, 0, 0x00, 0, 0, 0, 0, {0xB6F93E, 0xB6F95E, 0xB6F962, 0xB6F93D}},
      {4, 0x20, 0, 0, 0, 0, 0, {0xB6F89B}},
      {4, 0, 0, 0, 0, 30, 4, {0xB6F89B, 0xB6F8EE}},
      {4, 0, 0, 0, 0, 30, 0x62, {0xB6F89B}},
      {4, 0, 0, 0, 0, 1, 0, {0xB6F89B}},
      {5, 1, 0, 0, 0, 0, 0, {0xB6F90C, 0xB6F983, 0xB6F91E}},
      {2, 0, 0, 0, 0, 0, 0, {0xB6F89A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.ticks << " " << c.bananas << " " << c.count);
    WramMachine m = world(c.state, c.ticks, c.digits, c.divider, c.delay);
    m.set_field(kOnes, kTimerSlot, kOnesSlot);
    m.set(wram::Player_BananaCount, c.bananas);
    if (c.state == 4 && c.ticks == 0) m.set_field(kDigits, kTimerSlot, c.count);
    m.set(wram::FrameCounter, 0x0004);
    const std::vector<uint32_t> yields = cut_all_through(m, kTimer);
    for (const uint32_t block : c.blocks) EXPECT_TRUE(has(yields, block)) << std::hex << block;
  }
}

}  // namespace
