// The large animal-buddy token and the banana-digit refresh: the touch
// (not while the freeze word has bit 0 or 3), the blink of 61 frames with
// its growing hidden and shrinking visible runs, the flashing counter, the
// pay-out that doubles the count captured at the blink's end (capped at
// 999), the flag bit of byte $0685 held from the touch to the pay-out, the
// sparkle every 16 frames, and the digits split by the hardware divider.
// Every frame runs through the bodies and the interpreter on the same
// machine, which must agree; the effects are checked against values worked
// out here from the stated steps.
#include "game/items/tests/tokens_fixture.h"
#include "testsupport/declared_changes.h"

namespace tokens_test {
namespace {

constexpr uint32_t kBody = 0xB6FA24, kDigits = 0xB6F9E9, kSparkle = 0xB6FB3B;
constexpr uint16_t kTok = 0x0C;
constexpr uint16_t kFlags = wram::Item_PayoutFlags;

class LargeTokenTest : public TokensTest {
 protected:
  void SetUp() override {
    TokensTest::SetUp();
    table(0xB6FA2E, {0xFA36, 0xFA7D, 0xFAC7, 0xFAEC});
    m.set_field(wram::Sprite_Type, kTok, 0x0076);
    m.set_field(wram::Sprite_XPos, kTok, 0x0520);
    m.set_field(wram::Sprite_Var13E9, kTok, 0x0100);
    m.set(kFlags, 0x0001);
    m.set(wram::FrameCounter, 0x0001);
  }
  void frame() {
    run_frame(h, m, kBody, kTok);
    m.set(wram::FrameCounter, static_cast<uint16_t>(m(wram::FrameCounter) + 1));
  }
  uint16_t state() const { return m.field(wram::Sprite_State, kTok); }
  void digits_are(uint16_t count) {
    EXPECT_EQ(m(wram::HUD_BananaShown), count);
    EXPECT_EQ(m.byte(0x052B), count % 10);
    EXPECT_EQ(m.byte(0x052C), count / 10 % 10);
    EXPECT_EQ(m.byte(0x052D), static_cast<uint8_t>(count / 100));
  }
};

// Done when: the large animal-buddy token blinks out, flashes the banana
// counter and doubles the banana count; the HUD banana digits are refreshed
// natively.
TEST_F(LargeTokenTest, LargeTokenBlinksOutFlashesTheCounterDoublesTheCountAndRefreshesTheDigits) {
  struct Case {
    uint16_t at_blink_end, at_payout, result;
  };
  const Case cases[] = {{40, 40, 80}, {600, 600, 999}, {40, 45, 85}, {0, 0, 0}, {499, 499, 998}, {500, 500, 999}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.at_blink_end);
    m = Machine{};
    SetUp();
    // Waiting, then the touch.
    frame();
    EXPECT_EQ(state(), 0);
    m.set(kTouch, 1);
    frame();
    m.set(kTouch, 0);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagSfxAlt, kTagSfx}));
    EXPECT_EQ(m.log()[1].value, 0x0041);
    EXPECT_EQ(m.log()[2].value, 0x000A);
    EXPECT_EQ(m.log()[3].value, 0x000B);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(m(kFlags), 0x0181);
    EXPECT_EQ(m.field(wram::Sprite_Var14C5, kTok), 0x0012);
    // The blink, modelled: toggles of bit 14 of X.
    uint16_t countdown = 0, steps = 0, left = 0x12, st = 1;
    int frames = 0, toggles = 0;
    std::vector<int> runs;
    int run = 0;
    m.set(wram::Player_BananaCount, k.at_blink_end);
    while (st != 3) {
      ++frames;
      ++run;
      if (static_cast<int16_t>(--countdown) < 0) {
        ++toggles;
        runs.push_back(run);
        run = 0;
        if (st == 1) {
          countdown = steps >> 3;
          ++steps;
          st = static_cast<int16_t>(--left) < 0 ? 3 : 2;
        } else {
          countdown = left >> 3;
          st = 1;
        }
      }
      const uint16_t x = m.field(wram::Sprite_XPos, kTok);
      const bool sparkle = (m(wram::FrameCounter) & 0x000F) == 0;
      frame();
      EXPECT_EQ(m.field(wram::Sprite_XPos, kTok), run == 0 ? (x ^ 0x4000) : x) << "a toggle ends each run";
      const std::vector<uint16_t> sparkle_calls{kTagSpawnHigh, kTagRandom, kTagRandom};
      EXPECT_EQ(m.tags(), sparkle ? sparkle_calls : std::vector<uint16_t>()) << "the sparkle every 16 frames while blinking";
      EXPECT_EQ(state(), st) << "blink frame " << frames;
      EXPECT_EQ(m(wram::HUD_BananaTimer), 0x003C);
      ASSERT_LT(frames, 100);
    }
    EXPECT_EQ(frames, 61);
    EXPECT_EQ(toggles, 37);
    // The stated hidden/visible runs: 1/3, 1/3, 1/2 x6, 2/2 x2, 2/1 x6, 3/1 x2.
    std::vector<int> stated{1};  // the first hide on the first frame
    const std::pair<int, int> pairs[] = {{1, 3}, {1, 3}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {2, 2},
                                         {2, 2}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {3, 1}, {3, 1}};
    for (const auto& [hidden, visible] : pairs) {
      stated.push_back(hidden);
      stated.push_back(visible);
    }
    EXPECT_EQ(runs, stated);
    EXPECT_EQ(m.field(wram::Sprite_XPos, kTok), 0x0520 ^ 0x4000) << "hidden through the pay-out";
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kTok), k.at_blink_end);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kTok), 0x0050);
    EXPECT_EQ(m(0x00C4), 3);
    EXPECT_EQ(m(0x00C5) & 0xFF00, 0);
    EXPECT_EQ(m(0x00C9), 0);
    EXPECT_EQ(m(kFlags) & 0x0080, 0x0080);
    // The pay-out: 79 flashing frames, ticks at 64, 48, 32, 16.
    m.set(wram::Player_BananaCount, k.at_payout);
    std::vector<uint16_t> ticks;
    for (uint16_t left_frames = 79; left_frames >= 1; --left_frames) {
      frame();
      EXPECT_EQ(m(wram::HUD_BananaTimer), left_frames & 8);
      if (!m.log().empty()) {
        EXPECT_EQ(m.log()[0].value, 0x0060);
        ticks.push_back(left_frames);
      }
    }
    EXPECT_EQ(ticks, (std::vector<uint16_t>{64, 48, 32, 16}));
    EXPECT_EQ(m(wram::Player_BananaCount), k.at_payout);
    frame();
    EXPECT_EQ(m(wram::Player_BananaCount), k.result);
    digits_are(k.result);
    EXPECT_EQ(m(wram::HUD_BananaTimer), 0) << "not written on the pay-out frame";
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagSfxAlt, kTagDespawn}));
    EXPECT_EQ(m.log()[0].value, 0x0061);
    EXPECT_EQ(m(kFlags), 0x0101) << "bit 7 cleared, the bits ORed in stay";
    EXPECT_EQ(m.field(wram::Sprite_Type, kTok), 0);
  }
  // The touch frame from the pattern: only the token's four cleared or set
  // words and its state, the word $0685 and the touch sound's effect number
  // in DP $F5 change.
  start_patterned();
  m.set_field(wram::Sprite_State, kTok, 0);
  m.set(wram::Sprite_FreezeMode, 0);
  m.set(kTouch, 1);
  std::vector<qel_test::Cells> touched = {qel_test::wram_cells(0x0685), qel_test::dp_cells(wram::Sound_EffectNumber)};
  for (const uint16_t base : {wram::Sprite_Var145D, wram::Sprite_Var1491, wram::Sprite_Var14C5, wram::Sprite_Var14F9,
                              wram::Sprite_State}) {
    touched.push_back(qel_test::field_cells(base, kTok));
  }
  qel_test::expect_declared_changes(h, run_frame(h, m, kBody, kTok), {.results = touched});
  EXPECT_EQ(state(), 1);
}

TEST_F(LargeTokenTest, FrozenTokenCannotBeTouchedAndSparklesEverySixteenFrames) {
  m.set(kTouch, 1);
  for (const uint16_t freeze : {0x0001, 0x0008, 0x0009}) {
    m.set(wram::Sprite_FreezeMode, freeze);
    frame();
    EXPECT_EQ(state(), 0) << freeze;
    EXPECT_TRUE(m.log().empty());
  }
  m.set(wram::Sprite_FreezeMode, 0x0012);
  m.set(wram::FrameCounter, 0x0020);
  m.set(kTouch, 0);
  m.set(kRandom, 0x00F7);
  const uint16_t r1 = 0x00F7, r2 = static_cast<uint16_t>(0x00F7 + kRandomStep);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagSpawnHigh, kTagRandom, kTagRandom}));
  const uint16_t s = m(wram::Sprite_NewSlot);
  EXPECT_EQ(m.field(wram::Sprite_XPos, s), static_cast<uint16_t>(kSpawnX + (r1 & 0x3F) - 0x10));
  EXPECT_EQ(m.field(wram::Sprite_YPos, s), static_cast<uint16_t>(kSpawnY + (r2 & 0x1F) - 8));
  // Not on the frames between, and not on the touch frame.
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap}));
  m.set(wram::FrameCounter, 0x0030);
  m.set(kTouch, 1);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagSfxAlt, kTagSfx}));
}

TEST_F(LargeTokenTest, DigitRefreshSplitsTheCountWithTheDivider) {
  const uint16_t counts[] = {0, 7, 256, 999, 1234, 0xFFFF};
  for (const uint16_t count : counts) {
    SCOPED_TRACE(count);
    m.fill_with_pattern();
    m.set(wram::Player_BananaCount, count);
    m.set(wram::HUD_BananaShown, 0x5555);
    const std::vector<uint8_t> start = m.ram;
    h.on_start([start](CpuState& c) {
      std::memcpy(g_ram, start.data(), start.size());
      c.y = 0x0024;
      c.db = 0xB6;
    });
    const MachineOutcome o = qel_test::run_both(h, kDigits);
    m.ram = o.wram;
    digits_are(count);
    EXPECT_EQ(o.x, 0x000A);
    EXPECT_EQ(o.y, 0x0024);
    EXPECT_EQ(o.flag_m, 0);
    EXPECT_EQ(o.flag_x, 0);
    // From the pattern: the word $0529 and the digit bytes $052B-$052D,
    // and the divider's $4204-$4206.
    qel_test::expect_declared_changes(
        h, o, {.results = {qel_test::wram_cells(0x0529), qel_test::wram_cells(0x052B, 3)}, .io = {0x4204, 0x4205, 0x4206}});
  }
}

TEST_F(LargeTokenTest, DeadlineCutsEndAsTheWholeRun) {
  m.set(kTouch, 1);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kTok), 0xB6FA36));
  frame();
  m.set(kTouch, 0);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kTok), 0xB6FA7D));
  m.set_field(wram::Sprite_State, kTok, 2);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kTok), 0xB6FAC7));
  m.set_field(wram::Sprite_State, kTok, 3);
  m.set_field(wram::Sprite_Var1375, kTok, 1);
  m.set(wram::Player_BananaCount, 321);
  const std::vector<uint32_t> pay = cut_frame(h, m, kBody, kTok);
  EXPECT_TRUE(has(pay, 0xB6FAEC));
  m.set(wram::Player_BananaCount, 321);
  prepare(h, m, kTok);
  qel_test::expect_same_when_cut(h, kDigits, {0, 20, 40, 60, 80, 100, 140, 180});
  m.set(wram::FrameCounter, 0x0040);
  EXPECT_FALSE(cut_frame(h, m, kSparkle, kTok, kCallKindJsr).empty());
}

// The sparkle with the real random word: two steps of the one sequence on DP
// $34/$36, the first moving the spawn's X by its low 6 bits - 16, the
// second its Y by its low 5 bits - 8; the state is left two steps on.
TEST_F(LargeTokenTest, SparkleScattersBySuccessiveRandomWords) {
  place_real_random(h);
  for (const qel_test::RandomSeed& seed : qel_test::kRandomSeeds) {
    SCOPED_TRACE(testing::Message() << std::hex << seed.s0 << " " << seed.s1);
    m.set_field(wram::Sprite_Type, 0x1E, 0);
    m.set(wram::Sprite_FreezeMode, 0x0012);
    m.set(wram::FrameCounter, 0x0040);
    m.set(kTouch, 0);
    m.set(0x34, seed.s0);
    m.set(0x36, seed.s1);
    uint16_t s0 = seed.s0, s1 = seed.s1;
    const uint16_t r1 = next_random(s0, s1), r2 = next_random(s0, s1);
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagSpawnHigh}));
    const uint16_t slot = m(wram::Sprite_NewSlot);
    EXPECT_EQ(m.field(wram::Sprite_XPos, slot), static_cast<uint16_t>(kSpawnX + (r1 & 0x3F) - 0x10));
    EXPECT_EQ(m.field(wram::Sprite_YPos, slot), static_cast<uint16_t>(kSpawnY + (r2 & 0x1F) - 8));
    EXPECT_EQ(m(0x34), s0);
    EXPECT_EQ(m(0x36), s1);
  }
}

}  // namespace
}  // namespace tokens_test
