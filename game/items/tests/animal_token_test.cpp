// The animal-buddy token: the kind from the animation, the per-kind count
// (1, 2, 3, then 1 again) with its sound, the icon row, the flight to the
// row, the hold and slide of a first or second token, the blink and
// send-off of a third, the glint, the collect-at-once state and the HUD's
// token slot. Every frame runs through the bodies and the interpreter on
// the same machine, which must agree; the fields are checked against a
// model of the token written here from the stated steps.
#include "game/items/tests/tokens_fixture.h"
#include "game/tests/eased_approach.h"
#include "testsupport/declared_changes.h"

namespace tokens_test {
namespace {

constexpr uint32_t kBody = 0xB6836E;
constexpr uint16_t kTok = 0x0C, kPlayer = 0x02;
constexpr uint16_t kIconX[3] = {0x0A00, 0x0C00, 0x0E00};
constexpr uint8_t kKindBytes[4] = {2, 0, 3, 1};
constexpr uint16_t kKindWords[4] = {0x1111, 0x2222, 0x3333, 0x4444};
constexpr uint16_t kHudTokenSlot = wram::HUD_AnimalTokenSlot;
constexpr uint16_t kShown = wram::Sprite_Var14F9, kTimer = wram::Sprite_Var1375, kTargetY = wram::Sprite_Var14C5,
                   kPhase = wram::Sprite_Var152D;

// The token's icon fields as the stated steps move them.
struct Icons {
  uint16_t x, y, x2, y2, x3, y3, target_x, target_y, timer, shown, phase, state;
};

Icons icons_of(const Machine& m) {
  const auto f = [&](uint16_t base) { return m.field(base, kTok); };
  return {f(wram::Sprite_XPos),     f(wram::Sprite_CurrentOamZ), f(wram::Sprite_XSpeed), f(wram::Sprite_Var0EBD),
          f(wram::Sprite_TargetXSpeed), f(wram::Sprite_Var0F59), f(kTimer), f(kTargetY), f(kTimer), f(kShown),
          f(kPhase),                f(wram::Sprite_State)};
}

using qel_test::signed_step;  // the eased approach of the collected-item screen helpers

class AnimalTokenTest : public TokensTest {
 protected:
  void SetUp() override {
    TokensTest::SetUp();
    table(0xB68378, {0x8384, 0x846C, 0x84E6, 0x851C, 0x856D, 0x8574});
    table(0xB68466, {kIconX[0], kIconX[1], kIconX[2]});
    h.place("org $B6:85BC\n db $02, $00, $03, $01\n");
    table(0xB990C6, {kKindWords[0], kKindWords[1], kKindWords[2], kKindWords[3]});
    m.set(0x056F, 1);  // the first player slot is under control
    m.set(wram::Camera_X, 0x0400);
    m.set(wram::Camera_Y, 0x0040);
  }
  void place_token(uint16_t animation, uint16_t state = 0) {
    m.set_field(wram::Sprite_Type, kTok, 0x0045);
    m.set_field(wram::Sprite_State, kTok, state);
    m.set_field(wram::Sprite_Animation, kTok, animation);
    m.set_field(wram::Sprite_XPos, kTok, 0x0480);
    m.set_field(wram::Sprite_YPos, kTok, 0x0120);
  }
  MachineOutcome frame() { return run_frame(h, m, kBody, kTok); }
  static uint16_t kind_of(uint16_t animation) {
    return animation == 0x014C ? 0 : animation == 0x014B ? 1 : animation == 0x014A ? 2 : 3;
  }
  // One pickup of a token of `animation` on contact, and its whole life
  // after it; checks against the model. Returns the count it reached.
  uint8_t pickup_and_live(uint16_t animation);
};

uint8_t AnimalTokenTest::pickup_and_live(uint16_t animation) {
  const uint16_t kind = kind_of(animation);
  const uint8_t before = m.byte(wram::Player_AnimalTokenCounts + kind);
  const uint8_t count = before + 1 >= 4 ? 1 : static_cast<uint8_t>(before + 1);
  place_token(animation);
  m.set(wram::Sprite_FreezeMode, 0);
  m.set_field(wram::Sprite_State, kPlayer, 0x0001);
  m.set(kTouch, 1);
  const uint16_t sx = static_cast<uint16_t>((0x0480 + 0x7F - 0x0400) << 4);
  const uint16_t sy = static_cast<uint16_t>((0x0200 - 0x0120 + 0x90 - 0x0040) << 4);
  frame();
  m.set(kTouch, 0);
  // The pickup frame.
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagPersist, kTagSfx7}));
  EXPECT_EQ(m.log()[1].value, 0x0041);
  EXPECT_EQ(m.log()[3].value, 0x005F + count);
  EXPECT_EQ(m.byte(wram::Player_AnimalTokenCounts + kind), count);
  for (uint16_t k = 0; k < 4; ++k) {
    if (k != kind) {
      EXPECT_EQ(m.byte(wram::Player_AnimalTokenCounts + k), 0) << "kind " << k;
    }
  }
  EXPECT_EQ(m(kHudTokenSlot), kTok);
  Icons c = icons_of(m);
  EXPECT_EQ(m.field(wram::Sprite_Animation, kTok), kind);
  EXPECT_EQ(c.x, sx);
  EXPECT_EQ(c.y, sy);
  EXPECT_EQ(m.field(wram::Sprite_YPos, kTok), 0x8120);
  EXPECT_EQ(c.shown, count);
  EXPECT_EQ(c.target_x, kIconX[count - 1]);
  EXPECT_EQ(c.target_y, 0x0B00);
  if (count >= 2) {
    EXPECT_EQ(c.x2, kIconX[count - 2]);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kTok), kIconX[count - 2]);
  }
  if (count == 3) {
    EXPECT_EQ(c.x3, kIconX[0]);
    EXPECT_EQ(m.field(wram::Sprite_Var145D, kTok), kIconX[0]);
  }
  EXPECT_EQ(c.y2, 0x0800);
  EXPECT_EQ(c.y3, 0x0800);
  EXPECT_EQ(c.state, 1);
  EXPECT_EQ(m(wram::Sprite_FreezeMode), count == 3 ? 0x0011 : 0x0000);
  EXPECT_EQ(m.field(wram::Sprite_State, kPlayer), count == 3 ? 0x0051 : 0x0001);

  // The flight, against the model.
  int flight = 0;
  Icons md = c;
  for (;;) {
    ++flight;
    int left = 4;
    md.x = static_cast<uint16_t>(md.x + signed_step(static_cast<uint16_t>(md.target_x - md.x), left));
    md.y = static_cast<uint16_t>(md.y + signed_step(static_cast<uint16_t>(md.target_y - md.y), left));
    for (uint16_t* y : {&md.y2, &md.y3}) {
      uint16_t a = static_cast<uint16_t>(*y + 0x40);
      if (a >= md.target_y) {
        --left;
        a = md.target_y;
      }
      *y = a;
    }
    --left;
    frame();
    if (::testing::Test::HasFailure()) return count;
    c = icons_of(m);
    EXPECT_EQ(c.x, left < 0 && count == 3 ? md.x3 : md.x) << "flight frame " << flight;
    EXPECT_EQ(c.y, md.y);
    EXPECT_EQ(c.y2, md.y2);
    EXPECT_EQ(c.y3, md.y3);
    EXPECT_TRUE(m.log().empty()) << "the flight calls nothing but the eased step";
    if (left < 0) break;
    EXPECT_EQ(c.state, 1);
    if (flight > 200) {
      ADD_FAILURE() << "the flight does not end";
      return count;
    }
  }
  EXPECT_GE(flight, 12);
  if (count < 3) {
    EXPECT_EQ(c.state, 2);
    EXPECT_EQ(c.timer, 0x003C);
    // The hold: 60 more frames unchanged, then the slide of 13 frames.
    for (int i = 0; i < 60; ++i) {
      frame();
      EXPECT_TRUE(m.log().empty()) << "no animation step after the pickup";
    }
    EXPECT_EQ(icons_of(m).y3, 0x0B00);
    int slide = 0;
    while (m.field(wram::Sprite_Type, kTok) != 0 && slide < 40) {
      const uint16_t y = m.field(wram::Sprite_CurrentOamZ, kTok);
      frame();
      ++slide;
      EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kTok), static_cast<uint16_t>(y - 0x40));
    }
    EXPECT_EQ(slide, 13);
    EXPECT_EQ(m.field(wram::Sprite_Var0F59, kTok), 0x07C0);
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagDespawn}));
    EXPECT_EQ(m(kHudTokenSlot), 0) << "the slot named this token";
    return count;
  }
  // The third: the exchange, then the blink.
  EXPECT_EQ(c.state, 3);
  EXPECT_EQ(c.timer, 0x000F);
  EXPECT_EQ(c.phase, 0);
  EXPECT_EQ(c.x3, kIconX[2]) << "the main icon's X went to the third place";
  EXPECT_EQ(c.x, kIconX[0]);
  // The blink, modelled: the shown icons each frame and the sounds.
  std::vector<uint16_t> shown, expected_shown;
  std::vector<uint16_t> sounds, expected_sounds;
  uint16_t timer = 0x000F, phase = 0, n_shown = 3;
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    if (static_cast<int16_t>(--timer) < 0) {
      ++phase;
      const uint16_t n = phase >> 1;
      if (phase & 1) {
        n_shown = 0;
        timer = 0x000A;
      } else if (n < 5) {
        n_shown = n;
        expected_sounds.push_back(static_cast<uint16_t>(0x5F + std::min<uint16_t>(n, 3)));
        timer = 0x0014;
      } else {
        n_shown = 3;
        timer = 0x002D;
        expected_sounds.push_back(0x0062);
        ended = true;
      }
    }
    expected_shown.push_back(n_shown);
    frame();
    shown.push_back(m.field(kShown, kTok));
    for (const Call& k : m.log()) sounds.push_back(k.value);
  }
  EXPECT_EQ(shown, expected_shown);
  EXPECT_EQ(sounds, expected_sounds);
  EXPECT_EQ(m.tags().back(), kTagSfx) << "the last sound goes through the far sound entry";
  EXPECT_EQ(m.field(wram::Sprite_State, kTok), 5);
  EXPECT_EQ(m.field(kTimer, kTok), 0x002D);
  // The send-off: 45 frames of waiting, then on the 46th the word and the
  // request, on every later frame too.
  const uint16_t word = kKindWords[kKindBytes[kind]];
  for (int i = 0; i < 45; ++i) {
    frame();
    EXPECT_EQ(m(wram::Player_StateRequest), 0) << "send-off wait " << i;
  }
  for (int i = 0; i < 2; ++i) {
    m.set(wram::Player_StateRequest, 0);
    m.set(0x1705, 0);
    frame();
    EXPECT_EQ(m(wram::Player_StateRequest), 4);
    EXPECT_EQ(m(0x1703 + kPlayer), word);
  }
  EXPECT_EQ(m.field(wram::Sprite_Type, kTok), 0x0045) << "the token stays";
  return count;
}

// Done when: animal-buddy tokens are counted per kind, fly to the icon row,
// and the third token of a kind blinks the row and sends the player off.
TEST_F(AnimalTokenTest, TokensAreCountedPerKindFlyToTheIconRowAndTheThirdBlinksAndSendsThePlayerOff) {
  std::vector<int> counts;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(testing::Message() << "pickup " << i);
    m.set(wram::Player_StateRequest, 0);
    counts.push_back(pickup_and_live(0x014B));
    if (HasFailure()) return;
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // The pickup frame of a first token of its kind from the pattern: only
  // the HUD's token slot, the kind's count byte, and the token's kind,
  // screen words, icon row words and state change.
  start_patterned();
  place_token(0x014B);
  m.set(wram::Camera_YOrigin, 0);
  m.set_byte(wram::Player_AnimalTokenCounts + 1, 0);
  m.set(kTouch, 1);
  // (and the pickup sound's effect number in DP $F5)
  std::vector<qel_test::Cells> results = {qel_test::wram_cells(kHudTokenSlot),
                                          qel_test::wram_cells(wram::Player_AnimalTokenCounts + 1, 1),
                                          qel_test::dp_cells(wram::Sound_EffectNumber)};
  for (const uint16_t base :
       {wram::Sprite_Animation, wram::Sprite_XPos, wram::Sprite_CurrentOamZ, wram::Sprite_YPos, kShown, kTimer, kTargetY,
        wram::Sprite_Var13E9, wram::Sprite_XSpeed, wram::Sprite_Var0EBD, wram::Sprite_Var0F59, wram::Sprite_Var145D,
        wram::Sprite_TargetXSpeed, wram::Sprite_State}) {
    results.push_back(qel_test::field_cells(base, kTok));
  }
  qel_test::expect_declared_changes(h, frame(), {.results = results});
  EXPECT_EQ(m.byte(wram::Player_AnimalTokenCounts + 1), 1);
}

TEST_F(AnimalTokenTest, AnimationsCountTheirKinds) {
  const uint16_t animations[] = {0x014C, 0x014B, 0x014A, 0x0149, 0x014D};
  const uint16_t kinds[] = {0, 1, 2, 3, 3};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << animations[i]);
    m = Machine{};
    SetUp();
    m.set_byte(wram::Player_AnimalTokenCounts + kinds[i], 1);
    place_token(animations[i]);
    m.set(kTouch, 1);
    frame();
    EXPECT_EQ(m.field(wram::Sprite_Animation, kTok), kinds[i]);
    EXPECT_EQ(m.byte(wram::Player_AnimalTokenCounts + kinds[i]), 2);
    EXPECT_EQ(m.log().back().value, 0x0061);
  }
}

TEST_F(AnimalTokenTest, WaitingTokenGlintsEverySixteenFramesAndStaysAlive) {
  place_token(0x014C);
  m.set(kRandom, 0x1234);
  for (uint16_t counter = 0x0100; counter < 0x0121; ++counter) {
    m.set(wram::FrameCounter, counter);
    const uint16_t r1 = m(kRandom), r2 = static_cast<uint16_t>(r1 + kRandomStep);
    frame();
    const bool glint = (counter & 0x0F) == 0;
    std::vector<uint16_t> expected{kTagHitbox, kTagOverlap, kTagAnim};
    if (glint) expected.insert(expected.end(), {kTagSpawnHigh, kTagRandom, kTagRandom});
    expected.push_back(kTagKeepAlive);
    EXPECT_EQ(m.tags(), expected) << std::hex << counter;
    if (glint) {
      EXPECT_EQ(m.log()[3].value, 0x8C5F);
      const uint16_t slot = m(wram::Sprite_NewSlot);
      EXPECT_EQ(m.field(wram::Sprite_XPos, slot), static_cast<uint16_t>(kSpawnX + (r1 & 0x1F) - 8));
      EXPECT_EQ(m.field(wram::Sprite_YPos, slot), static_cast<uint16_t>(kSpawnY + (r2 & 0x1F) - 8));
      m.set_field(wram::Sprite_Type, slot, 0);
    }
  }
  // No free slot: no glint, no random word.
  m.set(wram::FrameCounter, 0x0200);
  m.set(kNoSlot, 1);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagAnim, kTagSpawnHigh, kTagKeepAlive}));
  EXPECT_EQ(m.field(wram::Sprite_State, kTok), 0);
}

TEST_F(AnimalTokenTest, CollectAtOnceStateTakesTheTokenWithoutContact) {
  place_token(0x014A, 4);
  frame();
  EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagPersist, kTagSfx7}));
  EXPECT_EQ(m.byte(wram::Player_AnimalTokenCounts + 2), 1);
  EXPECT_EQ(m.field(wram::Sprite_State, kTok), 1);
  EXPECT_EQ(m(kHudTokenSlot), kTok);
}

TEST_F(AnimalTokenTest, SecondTokenTakesTheHudSlotAndTheFirstLeavesItAlone) {
  place_token(0x014C);
  m.set(kTouch, 1);
  frame();
  m.set(kTouch, 0);
  m.set(kHudTokenSlot, 0x0E);  // another token took the row over
  m.set_field(wram::Sprite_State, kTok, 2);
  m.set_field(kTimer, kTok, 0);
  for (int i = 0; i < 20 && m.field(wram::Sprite_Type, kTok) != 0; ++i) frame();
  EXPECT_EQ(m.field(wram::Sprite_Type, kTok), 0);
  EXPECT_EQ(m(kHudTokenSlot), 0x0E);
}

TEST_F(AnimalTokenTest, DeadlineCutsEndAsTheWholeRun) {
  place_token(0x014B);
  m.set(wram::FrameCounter, 0x0010);
  EXPECT_TRUE(has(cut_frame(h, m, kBody, kTok), 0xB68384));
  m.set_byte(wram::Player_AnimalTokenCounts + 1, 2);
  m.set(kTouch, 1);
  const std::vector<uint32_t> pickup = cut_frame(h, m, kBody, kTok);
  EXPECT_TRUE(has(pickup, 0xB683D2));
  frame();
  m.set(kTouch, 0);
  for (const uint16_t state : {1, 2, 3, 5}) {
    m.set_field(wram::Sprite_State, kTok, state);
    m.set_field(kTimer, kTok, 0);
    EXPECT_FALSE(cut_frame(h, m, kBody, kTok).empty()) << state;
  }
}

// The glint with the real random word: two steps of the one sequence on DP
// $34/$36 jitter the new slot's X and Y by their low 5 bits - 8 each; the
// state is left two steps on.
TEST_F(AnimalTokenTest, GlintJittersBySuccessiveRandomWords) {
  place_real_random(h);
  place_token(0x014C);
  for (const qel_test::RandomSeed& seed : qel_test::kRandomSeeds) {
    SCOPED_TRACE(testing::Message() << std::hex << seed.s0 << " " << seed.s1);
    m.set(wram::FrameCounter, 0x0110);
    m.set(0x34, seed.s0);
    m.set(0x36, seed.s1);
    uint16_t s0 = seed.s0, s1 = seed.s1;
    const uint16_t r1 = next_random(s0, s1), r2 = next_random(s0, s1);
    frame();
    EXPECT_EQ(m.tags(), (std::vector<uint16_t>{kTagHitbox, kTagOverlap, kTagAnim, kTagSpawnHigh, kTagKeepAlive}));
    const uint16_t slot = m(wram::Sprite_NewSlot);
    EXPECT_EQ(m.field(wram::Sprite_XPos, slot), static_cast<uint16_t>(kSpawnX + (r1 & 0x1F) - 8));
    EXPECT_EQ(m.field(wram::Sprite_YPos, slot), static_cast<uint16_t>(kSpawnY + (r2 & 0x1F) - 8));
    EXPECT_EQ(m(0x34), s0);
    EXPECT_EQ(m(0x36), s1);
    m.set_field(wram::Sprite_Type, slot, 0);
  }
}

}  // namespace
}  // namespace tokens_test
