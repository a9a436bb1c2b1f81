// The letters of the family name (type 0x16): gone at once when collected
// or when all four are; picked up on contact (or with a non-zero state),
// handing the letter to a display sprite from its template with the
// letter's own sound; a glint one frame in 16 otherwise.
#include "game/items/tests/collectibles_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kMain = 0xBFD656, kSound = 0xBFD717;
constexpr uint16_t kLetter = 0x08, kDisplay = 0x34, kGlint = 0x1E;
constexpr uint16_t kLetterX = 0x0400, kLetterY = 0x0220;

struct Letter {
  uint16_t animation, bit, display_template, attr, sound;
};
// The display sprite's attribute word (its template's in the game) picks the
// sound: $4F + ((attr AND $1FE) - $28) / 2.
const Letter kLetters[] = {
    {0x0105, 0x0008, 0x872F, 0x3028, 0x4F},
    {0x0106, 0x0004, 0x8745, 0x302A, 0x50},
    {0x0107, 0x0002, 0x875B, 0x002D, 0x51},
    {0x0108, 0x0001, 0x8771, 0xF02E, 0x52},
};

class LettersTest : public CollectiblesTest {
 protected:
  void letter(uint16_t animation, uint16_t collected, bool touching, std::function<void()> more = {}) {
    start([=](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kLetter);
      set_field(wram::Sprite_Type, kLetter, 0x16);
      set_field(wram::Sprite_Animation, kLetter, animation);
      set_field(wram::Sprite_XPos, kLetter, kLetterX);
      set_field(wram::Sprite_YPos, kLetter, kLetterY);
      set_field(wram::Sprite_Source, kLetter, 0x0017);
      set_field(wram::Sprite_State, kLetter, 0);
      set_field(wram::Sprite_Type, kDisplay, 0);  // the first light slot is free
      set16(wram::Level_CollectedLetters, collected);
      set16(wram::HUD_LetterTimer, 0x0033);
      set16(wram::FrameCounter, 0x0004);
      set16(kTouching, touching ? 1 : 0);
      set16(kRandom, 0x8ACE);
      if (more) more();
    });
  }
};

TEST_F(LettersTest, FourLettersArePickedUpAndHandTheirLetterToADisplaySpriteWithItsSound) {
  for (const Letter& l : kLetters) {
    SCOPED_TRACE(l.animation);
    letter(l.animation, 0x0000, true, [l] { set_field(wram::Sprite_OamAttr, kDisplay, l.attr); });
    const MachineOutcome o = both(kMain);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kHitboxRecord, 8, kOverlap, 0x43, kSpawnLight, l.display_template,
                                                 kSfxCh7, l.sound, kMarkGone, 0x0017, kDespawn}));
    EXPECT_EQ(word(o, wram::HUD_LetterTimer), 0xFFFF);
    EXPECT_EQ(field(o, wram::Sprite_Type, kDisplay), l.display_template);
    EXPECT_EQ(field(o, wram::Sprite_Type, kLetter), 0);
    EXPECT_EQ(word(o, wram::Level_CollectedLetters), 0);  // set when the display sprite arrives
    // From the pattern only `HUD_LetterDisplayTimer`, the new slot in
    // `Sprite_NewSlot` with its type (the spawn's) and the letter's type
    // (the despawn's) change, and the sound start's effect number in DP $F5.
    qel_test::expect_declared_changes(h, kMain,
                                      {.results = {qel_test::wram_cells(wram::HUD_LetterTimer), qel_test::dp_cells(0x86),
                                                   qel_test::dp_cells(wram::Sound_EffectNumber),
                                                   qel_test::field_cells(wram::Sprite_Type, kDisplay),
                                                   qel_test::field_cells(wram::Sprite_Type, kLetter)}},
                                      {.call_kind = kCallKindJsl});
  }
  // A non-zero state collects at once, without the contact test.
  letter(0x0106, 0x0001, false, [] {
    set_field(wram::Sprite_State, kLetter, 1);
    set_field(wram::Sprite_OamAttr, kDisplay, 0x002A);
  });
  EXPECT_EQ(logged(both(kMain)),
            (std::vector<uint16_t>{kSpawnLight, 0x8745, kSfxCh7, 0x50, kMarkGone, 0x0017, kDespawn}));
}

// No light slot: no display sprite and no sound, but still marked gone and
// removed. An animation outside $0105-$0108 only asks the HUD to show.
TEST_F(LettersTest, PickupWithoutADisplaySpriteOrTemplate) {
  letter(0x0107, 0, true, [] {
    for (uint16_t s = 0x34; s < 0x74; s += 2) set_field(wram::Sprite_Type, s, 0x99);
  });
  MachineOutcome o = both(kMain);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kHitboxRecord, 8, kOverlap, 0x43, kSpawnLight, 0x875B, kMarkGone,
                                               0x0017, kDespawn}));
  letter(0x0200, 0, true);
  o = both(kMain);
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kHitboxRecord, 8, kOverlap, 0x43}));
  EXPECT_EQ(word(o, wram::HUD_LetterTimer), 0xFFFF);
  EXPECT_EQ(field(o, wram::Sprite_Type, kLetter), 0x16);
}

struct GoneCase {
  uint16_t animation, collected;
  bool gone;
};
const GoneCase kGoneCases[] = {
    {0x0108, 0x0001, true},  {0x0200, 0x0001, true},  {0x0105, 0x0008, true},  {0x0105, 0x0007, false},
    {0x0106, 0x0004, true},  {0x0107, 0x0002, true},  {0x0107, 0x0F0D, false}, {0x0106, 0x0010, true},
    {0x0200, 0x00FE, true},  {0x0200, 0x000E, false},
};

// Collected letters (every animation outside $0105-$0107 is the $0001
// letter) and all letters once bit $0010 is set vanish at once, unmarked.
TEST_F(LettersTest, CollectedLettersVanishAtOnce) {
  for (const GoneCase& c : kGoneCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.animation << " " << c.collected);
    letter(c.animation, c.collected, false);
    const MachineOutcome o = both(kMain);
    if (c.gone) {
      EXPECT_EQ(logged(o), (std::vector<uint16_t>{kDespawn}));
      EXPECT_EQ(field(o, wram::Sprite_Type, kLetter), 0);
    } else {
      EXPECT_EQ(field(o, wram::Sprite_Type, kLetter), 0x16);
      EXPECT_EQ(count_of(logged(o), kKeepAliveB), 1u);
    }
  }
}

// One frame in 16 (the frame counter ending in $F) while Sprite_FreezeMode
// is 0 or 1, a glint 8 pixels up-left of a random spot in 32 x 32.
TEST_F(LettersTest, LettersGlintOnOneFrameInSixteen) {
  struct GlintCase {
    uint16_t counter, freeze;
    bool glints;
  };
  for (const GlintCase& c : {GlintCase{0x000F, 0, true}, GlintCase{0x012F, 1, true}, GlintCase{0x0010, 0, false},
                             GlintCase{0x000E, 0, false}, GlintCase{0x000F, 2, false},
                             GlintCase{0x000F, 0x8000, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.counter << " " << c.freeze);
    letter(0x0105, 0, false, [c] {
      set16(wram::FrameCounter, c.counter);
      set16(wram::Sprite_FreezeMode, c.freeze);
    });
    const MachineOutcome o = both(kMain);
    std::vector<uint16_t> expected{kHitboxRecord, 8, kOverlap, 0x43};
    if (c.glints) expected.insert(expected.end(), {kSpawnHigh, 0x8C5F});
    expected.push_back(kKeepAliveB);
    EXPECT_EQ(logged(o), expected);
    if (c.glints) {
      const uint16_t r1 = 0x8ACE, r2 = static_cast<uint16_t>(r1 + kRandomStep);
      EXPECT_EQ(field(o, wram::Sprite_XPos, kGlint), kLetterX + (r1 & 0x1F) - 8);
      EXPECT_EQ(field(o, wram::Sprite_YPos, kGlint), kLetterY + (r2 & 0x1F) - 8);
    }
  }
  // The pickup frame has no glint and no keep-alive check.
  letter(0x0105, 0, true, [] { set16(wram::FrameCounter, 0x000F); });
  const std::vector<uint16_t> log = logged(both(kMain));
  EXPECT_EQ(count_of(log, kSpawnHigh), 0u);
  EXPECT_EQ(count_of(log, kKeepAliveB), 0u);
}

TEST_F(LettersTest, LetterSoundFollowsTheTile) {
  for (const uint16_t attr : {uint16_t{0x0028}, uint16_t{0x0029}, uint16_t{0x0E2C}, uint16_t{0x002E}, uint16_t{0x0030}}) {
    SCOPED_TRACE(attr);
    h.on_start([attr](CpuState& cpu) {
      set_field(wram::Sprite_OamAttr, kDisplay, attr);
      cpu.x = kDisplay;
    });
    const MachineOutcome o = both(kSound, kCallKindJsr);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kSfxCh7, static_cast<uint16_t>(0x4F + ((attr & 0x1FE) - 0x28) / 2)}));
  }
}

TEST_F(LettersTest, DeadlinesEndAsTheWholeRun) {
  letter(0x0106, 0, true, [] { set_field(wram::Sprite_OamAttr, kDisplay, 0x002A); });
  std::vector<uint32_t> yields = cut_all_through(kMain);
  EXPECT_TRUE(has(yields, kMain));
  EXPECT_TRUE(has(yields, kSound));
  letter(0x0105, 0, false, [] { set16(wram::FrameCounter, 0x000F); });
  EXPECT_TRUE(has(cut_all_through(kMain), kMain));
  letter(0x0105, 0x0010, false);
  EXPECT_TRUE(has(cut_all_through(kMain, kCallKindJsl, 3), kMain));
}

// The glint with the real random word: two steps of the one sequence on DP
// $34/$36 place it at the letter's X and Y plus each word's low 5 bits - 8;
// the state is left two steps on.
TEST_F(LettersTest, GlintTakesSuccessiveRandomWords) {
  place_real_random(h, plain);
  for (const qel_test::RandomSeed& seed : qel_test::kRandomSeeds) {
    SCOPED_TRACE(testing::Message() << std::hex << seed.s0 << " " << seed.s1);
    letter(0x0105, 0, false, [seed] {
      set16(wram::FrameCounter, 0x000F);
      set16(0x34, seed.s0);
      set16(0x36, seed.s1);
    });
    const MachineOutcome o = both(kMain);
    uint16_t s0 = seed.s0, s1 = seed.s1;
    const uint16_t r1 = next_random(s0, s1), r2 = next_random(s0, s1);
    EXPECT_EQ(count_of(logged(o), kSpawnHigh), 1u);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kGlint), static_cast<uint16_t>(kLetterX + (r1 & 0x1F) - 8));
    EXPECT_EQ(field(o, wram::Sprite_YPos, kGlint), static_cast<uint16_t>(kLetterY + (r2 & 0x1F) - 8));
    EXPECT_EQ(word(o, 0x34), s0);
    EXPECT_EQ(word(o, 0x36), s1);
  }
}

}  // namespace
