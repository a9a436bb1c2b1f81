// The banana bunch (type 0x15): placed, free timed and linked timed bunches
// are collected on contact and pay out one banana every 6 frames through the
// collect step (a flying banana toward the corner, or the banana counted at
// once off the left or top of the screen), with sound $22 per banana and
// sparkles on the frames between.
#include "game/items/tests/collectibles_fixture.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace collectibles_test;

constexpr uint32_t kMain = 0xBFD72A, kCollect = 0xBFD862, kLifetime = 0xBFD834;
constexpr uint16_t kBunch = 0x0A, kParent = 0x14, kFirstLight = 0x34, kFirstHigh = 0x1E;
constexpr uint16_t kFlyingTemplate = 0x8795, kSparkleTemplate = 0x8C73;

// The state table at $BF:D734: state 2 the pay-out, each set-up followed by
// its handler.
enum : uint16_t { kPlaced = 0, kPaying = 2, kLinkedStart = 3, kLinked = 4, kTimedStart = 6, kTimed = 7 };
const std::vector<uint16_t> kTable = {0xD746, 0xD754, 0xD774, 0xD7C9, 0xD7CD, 0xD7E9, 0xD7FD, 0xD801, 0xD811};

struct Place {
  uint16_t x, y, camera_x, camera_y, y_base;
};
constexpr Place kOnScreen{0x0500, 0x0180, 0x0480, 0x0000, 0x0200};

// The flying banana's place and steps by the collect step's rules.
struct Flight {
  bool flies;
  uint16_t column, row;
};
Flight flight_of(const Place& p) {
  const int16_t sx = static_cast<int16_t>(p.x - 10 - p.camera_x);
  const int16_t sy = static_cast<int16_t>(p.y_base - (p.y + 11) - p.camera_y);
  if (sx < 0 || sy < 0) return {false, 0, 0};
  return {true, static_cast<uint16_t>(std::min<int>(sx, 255)), static_cast<uint16_t>(std::min<int>(sy, 240))};
}

class BananaBunchTest : public CollectiblesTest {
 protected:
  void SetUp() override {
    CollectiblesTest::SetUp();
    place(qel_test::words_source(0xBFD734, kTable));
  }
  void bunch(uint16_t state, bool touching, const Place& p = kOnScreen, uint16_t worth = 0,
             std::function<void()> more = {}) {
    start([=](CpuState&) {
      set16(wram::Sprite_CurrentSlot, kBunch);
      set_field(wram::Sprite_Type, kBunch, 0x15);
      set_field(wram::Sprite_State, kBunch, state);
      set_field(wram::Sprite_XPos, kBunch, p.x);
      set_field(wram::Sprite_YPos, kBunch, p.y);
      set_field(wram::Sprite_Pose, kBunch, 0x0123);
      set_field(wram::Sprite_Source, kBunch, 0x0042);
      set_field(wram::Sprite_Var1375, kBunch, worth);
      set_field(wram::Sprite_Var14F9, kBunch, kParent);
      set16(wram::Camera_X, p.camera_x);
      set16(wram::Camera_Y, p.camera_y);
      set16(wram::Level_YBase, p.y_base);
      set16(wram::Player_BananaCount, 100);
      set16(wram::FrameCounter, 0x0003);
      set16(kTouching, touching ? 1 : 0);
      set16(kRandom, 0x2468);
      if (more) more();
    });
  }
};

// Sparkle frames of a bunch that pays its first banana on frame 1: every
// frame that pays no banana and on which the frame counter (3 on frame 1)
// ends in three zero bits.
size_t sparkles_in(uint16_t frames) {
  size_t n = 0;
  for (uint16_t f = 1; f <= frames; ++f) {
    if ((f - 1) % 6 != 0 && ((0x0003 + f - 1) & 7) == 0) ++n;
  }
  return n;
}

TEST_F(BananaBunchTest, PlacedBunchPaysOneBananaEverySixFramesWithSoundAndSparkles) {
  bunch(kPlaced, true);
  MachineOutcome o = frames(kMain, 54, kBunch);
  std::vector<uint16_t> log = logged(o);
  EXPECT_EQ(count_of(log, kSpawnLight), 9u);
  EXPECT_EQ(count_of(log, kFlyingTemplate), 9u);
  EXPECT_EQ(count_of(log, kSfx), 9u);
  EXPECT_EQ(count_of(log, kDespawn), 0u);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kBunch), 1);
  EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0x15);

  bunch(kPlaced, true);
  o = frames(kMain, 55, kBunch);
  log = logged(o);
  // The first frame: animation, contact test, marked gone, the first banana.
  const std::vector<uint16_t> first{kAnimAdvance, kHitboxRecord, 8, kOverlap, 0x41, kMarkGone, 0x0042,
                                    kSpawnLight, kFlyingTemplate, kSfx, 0x22};
  ASSERT_GE(log.size(), first.size());
  EXPECT_EQ(std::vector<uint16_t>(log.begin(), log.begin() + first.size()), first);
  EXPECT_EQ(count_of(log, kSpawnLight), 10u);
  EXPECT_EQ(count_of(log, kSfx), 10u);
  EXPECT_EQ(count_of(log, kAnimAdvance), 1u);  // a paying bunch neither animates nor tests contact
  EXPECT_EQ(count_of(log, kOverlap), 1u);
  EXPECT_EQ(count_of(log, kKeepAlive), 0u);
  EXPECT_EQ(count_of(log, kMarkGone), 1u);
  EXPECT_EQ(count_of(log, kSparkleTemplate), sparkles_in(55));
  EXPECT_EQ(log.back(), kDespawn);
  EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0);
  EXPECT_EQ(field(o, wram::Sprite_Pose, kBunch), 0);
  EXPECT_EQ(word(o, wram::HUD_BananaTimer), 60);
  EXPECT_EQ(word(o, wram::Player_BananaCount), 100);  // counted by the flying bananas, not here
  // The flying bananas: one light slot each, at the bunch's screen place,
  // sixteen steps from the corner.
  const Flight f = flight_of(kOnScreen);
  for (uint16_t i = 0; i < 10; ++i) {
    const uint16_t s = static_cast<uint16_t>(kFirstLight + 2 * i);
    SCOPED_TRACE(s);
    EXPECT_EQ(field(o, wram::Sprite_Type, s), kFlyingTemplate);
    EXPECT_EQ(field(o, wram::Sprite_XPos, s), f.column << 8);
    EXPECT_EQ(field(o, wram::Sprite_YPos, s), f.row << 8);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, s), static_cast<uint16_t>(-(f.column << 4)));
    EXPECT_EQ(field(o, wram::Sprite_Var13E9, s), static_cast<uint16_t>(-(f.row << 4)));
  }
  // The first sparkle: its own place plus two random words' low four bits.
  ASSERT_GT(sparkles_in(55), 0u);
  EXPECT_EQ(field(o, wram::Sprite_Type, kFirstHigh), kSparkleTemplate);
  const uint16_t r1 = 0x2468, r2 = static_cast<uint16_t>(r1 + kRandomStep);
  EXPECT_EQ(field(o, wram::Sprite_XPos, kFirstHigh), r1 & 0xF);
  EXPECT_EQ(field(o, wram::Sprite_YPos, kFirstHigh), r2 & 0xF);

  // The first frame from the pattern: only the bunch's bananas to pay, state,
  // pay-out timer and pose, the HUD counter timer $052F, and the flying
  // banana (`Sprite_NewSlot`, its type, screen place and steps) change, and
  // the sound start leaves its effect number in DP $F5.
  bunch(kPlaced, true, kOnScreen, 0, [] { set_field(wram::Sprite_Type, kFirstLight, 0); });
  std::vector<qel_test::Cells> results = {qel_test::wram_cells(wram::HUD_BananaTimer), qel_test::dp_cells(0x86),
                                          qel_test::dp_cells(wram::Sound_EffectNumber)};
  for (const uint16_t base : {wram::Sprite_Var1375, wram::Sprite_State, wram::Sprite_Var13E9, wram::Sprite_Pose}) {
    results.push_back(qel_test::field_cells(base, kBunch));
  }
  for (const uint16_t base : {wram::Sprite_Type, wram::Sprite_XPos, wram::Sprite_YPos, wram::Sprite_Var1375,
                              wram::Sprite_Var13E9}) {
    results.push_back(qel_test::field_cells(base, kFirstLight));
  }
  qel_test::expect_declared_changes(h, kMain, {.results = results}, {.call_kind = kCallKindJsl});
}

// Untouched: animation, contact test and keep-alive every frame; a bunch
// that leaves the window is freed without being marked gone.
TEST_F(BananaBunchTest, PlacedBunchUntouchedStaysOrLeavesTheWindow) {
  bunch(kPlaced, false);
  MachineOutcome o = frames(kMain, 3, kBunch);
  EXPECT_EQ(count_of(logged(o), kKeepAlive), 3u);
  EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0x15);
  bunch(kPlaced, false, kOnScreen, 0, [] { set16(kOutside, 1); });
  o = both(kMain);
  EXPECT_EQ(count_of(logged(o), kMarkGone), 0u);
  EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0);
}

// Off the left or the top of the screen each banana is counted at once,
// still with its sound.
TEST_F(BananaBunchTest, BunchOffTheScreenCountsEachBananaAtOnce) {
  for (const Place& p : {Place{0x0480, 0x0180, 0x0477, 0, 0x0200}, Place{0x0500, 0x01F6, 0x0480, 0, 0x0200}}) {
    SCOPED_TRACE(p.x);
    ASSERT_FALSE(flight_of(p).flies);
    bunch(kPlaced, true, p);
    const MachineOutcome o = frames(kMain, 55, kBunch);
    EXPECT_EQ(word(o, wram::Player_BananaCount), 110);
    EXPECT_EQ(count_of(logged(o), kSpawnLight), 0u);
    EXPECT_EQ(count_of(logged(o), kSfx), 10u);
    EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0);
  }
}

// With every light slot taken the pay-out stalls: no sound, no count-down,
// a new try every 6 frames.
TEST_F(BananaBunchTest, PayOutStallsWhileNoLightSlotIsFree) {
  bunch(kPlaced, true, kOnScreen, 0, [] {
    for (uint16_t s = 0x34; s < 0x74; s += 2) set_field(wram::Sprite_Type, s, 0x99);
  });
  const MachineOutcome o = frames(kMain, 13, kBunch);
  EXPECT_EQ(count_of(logged(o), kSpawnLight), 3u);
  EXPECT_EQ(count_of(logged(o), kSfx), 0u);
  EXPECT_EQ(field(o, wram::Sprite_Var1375, kBunch), 10);
  EXPECT_EQ(field(o, wram::Sprite_State, kBunch), kPaying);
}

// A free timed bunch left alone: shown up to its 119th frame, hidden on the
// 120th (the pose kept in $0F59), shown again after 8 frames, hidden on its
// last frame (life 0), freed on the 240th.
TEST_F(BananaBunchTest, TimedBunchBlinksAndExpires) {
  struct Step {
    uint16_t frames, pose;
    bool alive;
  };
  for (const Step& s : {Step{119, 0x0123, true}, Step{120, 0, true}, Step{127, 0, true}, Step{128, 0x0123, true},
                        Step{239, 0, true}, Step{240, 0x0123, false}}) {
    SCOPED_TRACE(s.frames);
    bunch(kTimedStart, false);
    const MachineOutcome o = frames(kMain, s.frames, kBunch);
    EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), s.alive ? 0x15 : 0);
    if (s.alive) {
      EXPECT_EQ(field(o, wram::Sprite_Pose, kBunch), s.pose);
    }
    EXPECT_EQ(field(o, wram::Sprite_State, kBunch), kTimed);
    EXPECT_EQ(field(o, wram::Sprite_Var0EBD, kBunch), static_cast<uint16_t>(239 - s.frames));
    EXPECT_EQ(count_of(logged(o), kAnimAdvance), s.frames);
    EXPECT_EQ(count_of(logged(o), kKeepAlive), 0u);
  }
}

// Touched, a free timed bunch pays what its $1375 holds and marks nothing
// gone.
TEST_F(BananaBunchTest, TimedBunchPaysItsOwnWorth) {
  bunch(kTimedStart, true, kOnScreen, 3);
  const MachineOutcome o = frames(kMain, 13, kBunch);
  EXPECT_EQ(count_of(logged(o), kSfx), 3u);
  EXPECT_EQ(count_of(logged(o), kMarkGone), 0u);
  EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0);
}

// Linked bunches take their worth from the parent, in the order they are
// taken; once the parent's takings are negative the others vanish.
TEST_F(BananaBunchTest, LinkedBunchesPayTheParentsWorth) {
  struct Taking {
    uint16_t worth, left;
  };
  for (const Taking& t : {Taking{3, 2}, Taking{4, 1}, Taking{5, 0}}) {
    SCOPED_TRACE(t.worth);
    bunch(kLinked, true, kOnScreen, 0, [t] {
      set_field(wram::Sprite_Var0EBD, kBunch, 200);
      set_field(wram::Sprite_Var14C5, kParent, t.worth);
      set_field(wram::Sprite_Var14F9, kParent, t.left);
    });
    const MachineOutcome o = both(kMain);
    EXPECT_EQ(field(o, wram::Sprite_Var1375, kBunch), t.worth - 1);  // the first paid at once
    EXPECT_EQ(field(o, wram::Sprite_Var14C5, kParent), t.worth + 1);
    EXPECT_EQ(field(o, wram::Sprite_Var14F9, kParent), static_cast<uint16_t>(t.left - 1));
    EXPECT_EQ(field(o, wram::Sprite_State, kBunch), kPaying);
    EXPECT_EQ(count_of(logged(o), kSfx), 1u);
  }
  // The parent exhausted: an untouched linked bunch vanishes; a new one
  // sets itself up and vanishes on its first frame.
  for (const uint16_t state : {kLinked, kLinkedStart}) {
    bunch(state, false, kOnScreen, 0, [] {
      set_field(wram::Sprite_Var0EBD, kBunch, 200);
      set_field(wram::Sprite_Var14F9, kParent, 0xFFFF);
    });
    const MachineOutcome o = both(kMain);
    EXPECT_EQ(field(o, wram::Sprite_Type, kBunch), 0);
    EXPECT_EQ(logged(o).back(), kDespawn);
  }
  bunch(kLinked, false, kOnScreen, 0, [] {
    set_field(wram::Sprite_Var0EBD, kBunch, 200);
    set_field(wram::Sprite_Var14F9, kParent, 0);
  });
  EXPECT_EQ(field(both(kMain), wram::Sprite_Type, kBunch), 0x15);
}

struct CollectCase {
  Place p;
  bool flies;
  uint16_t column, row;
};

// The collect step's screen place: clamped to column 255 and row 240,
// counted at once when left of or above the screen.
TEST_F(BananaBunchTest, CollectStepPlacesOrCountsTheBanana) {
  const CollectCase cases[] = {
      {{0x0500 + 300 - 0x76, 0x0180, 0x0480, 0, 0x0200}, true, 255, 0x75},
      {{0x0500, 0x0180 - (250 - 0x75), 0x0480, 0, 0x0200}, true, 0x76, 240},
      {{0x048A, 0x01F5, 0x0480, 0, 0x0200}, true, 0, 0},
      {{0x0489, 0x0180, 0x0480, 0, 0x0200}, false, 0, 0},
      {{0x0500, 0x01F6, 0x0480, 0, 0x0200}, false, 0, 0},
      {{0x7100, 0x6E00, 0x7000, 0x0030, 0x7000}, true, 0xF6, 240},
      // On each side of the column clamp ($FF kept, $100 and on become $FF)
      // and the row clamp ($F0 kept, $F1 becomes $F0).
      {{0x0480 + 10 + 0xFF, 0x0180, 0x0480, 0, 0x0200}, true, 0xFF, 0x75},
      {{0x0480 + 10 + 0x100, 0x0180, 0x0480, 0, 0x0200}, true, 0xFF, 0x75},
      {{0x0480 + 10 + 0x101, 0x0180, 0x0480, 0, 0x0200}, true, 0xFF, 0x75},
      {{0x0500, 0x0200 - 11 - 0xEF, 0x0480, 0, 0x0200}, true, 0x76, 0xEF},
      {{0x0500, 0x0200 - 11 - 0xF0, 0x0480, 0, 0x0200}, true, 0x76, 0xF0},
      {{0x0500, 0x0200 - 11 - 0xF1, 0x0480, 0, 0x0200}, true, 0x76, 0xF0},
      // Bit 15 decides left of the screen: a column of $7FFF is clamped, one
      // of $8000 counts at once (an unsigned reading would clamp it).
      {{0x0480 + 10 + 0x7FFF, 0x0180, 0x0480, 0, 0x0200}, true, 0xFF, 0x75},
      {{0x0480 + 10 + 0x8000, 0x0180, 0x0480, 0, 0x0200}, false, 0, 0},
      {{0x0500, static_cast<uint16_t>(0x0200 - 11 - 0x8000), 0x0480, 0, 0x0200}, false, 0, 0},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.p.x << "," << c.p.y);
    bunch(kPaying, false, c.p);
    h.on_start([c, this](CpuState& cpu) {
      set16(wram::Sprite_CurrentSlot, kBunch);
      set_field(wram::Sprite_XPos, kBunch, c.p.x);
      set_field(wram::Sprite_YPos, kBunch, c.p.y);
      set16(wram::Camera_X, c.p.camera_x);
      set16(wram::Camera_Y, c.p.camera_y);
      set16(wram::Level_YBase, c.p.y_base);
      set16(wram::Player_BananaCount, 100);
      cpu.x = kBunch;
      cpu.flag_c = cpu.flag_v = 1;  // the first add clears the carry itself
    });
    const MachineOutcome o = both(kCollect);
    const Flight f = flight_of(c.p);
    ASSERT_EQ(f.flies, c.flies);
    EXPECT_EQ(o.flag_c, 0);
    EXPECT_EQ(word(o, wram::Player_BananaCount), c.flies ? 100 : 101);
    EXPECT_EQ(field(o, wram::Sprite_Type, kFirstLight), c.flies ? kFlyingTemplate : 0);
    if (c.flies) {
      EXPECT_EQ(f.column, c.column);
      EXPECT_EQ(f.row, c.row);
      EXPECT_EQ(field(o, wram::Sprite_XPos, kFirstLight), f.column << 8);
      EXPECT_EQ(field(o, wram::Sprite_YPos, kFirstLight), f.row << 8);
      EXPECT_EQ(field(o, wram::Sprite_Var1375, kFirstLight), static_cast<uint16_t>(-(f.column << 4)));
      EXPECT_EQ(field(o, wram::Sprite_Var13E9, kFirstLight), static_cast<uint16_t>(-(f.row << 4)));
    }
    EXPECT_EQ(o.s, 0x01FF);
  }
}

TEST_F(BananaBunchTest, CollectStepWithNoLightSlotMakesNothing) {
  h.on_start([](CpuState& cpu) {
    set16(wram::Sprite_CurrentSlot, kBunch);
    set_field(wram::Sprite_XPos, kBunch, 0x0500);
    set_field(wram::Sprite_YPos, kBunch, 0x0180);
    set16(wram::Camera_X, 0x0480);
    set16(wram::Level_YBase, 0x0200);
    set16(wram::Player_BananaCount, 100);
    for (uint16_t s = 0x34; s < 0x74; s += 2) set_field(wram::Sprite_Type, s, 0x99);
    cpu.x = kBunch;
  });
  const MachineOutcome o = both(kCollect);
  EXPECT_EQ(o.flag_c, 1);
  EXPECT_EQ(word(o, wram::Player_BananaCount), 100);
  EXPECT_EQ(o.s, 0x01FF);
}

TEST_F(BananaBunchTest, DeadlinesEndAsTheWholeRun) {
  bunch(kPlaced, true);
  EXPECT_EQ(cut_until_each_yields(kMain, {0xBFD72A, 0xBFD746, 0xBFD754, 0xBFD760, 0xBFD774, kCollect, 0xBFD814}),
            std::vector<uint32_t>{});
  cut_all_through(kMain);
  bunch(kTimedStart, true);
  EXPECT_EQ(cut_until_each_yields(kMain, {0xBFD7FD, 0xBFD801, 0xBFD811, 0xBFD823, 0xBFD834}), std::vector<uint32_t>{});
  bunch(kLinkedStart, true, kOnScreen, 0, [] { set_field(wram::Sprite_Var14F9, kParent, 0); });
  EXPECT_EQ(cut_until_each_yields(kMain, {0xBFD7C9, 0xBFD7CD, 0xBFD7E9}), std::vector<uint32_t>{});
  cut_all_through(kMain);
  bunch(kLinked, false, kOnScreen, 0, [] {
    set_field(wram::Sprite_Var0EBD, kBunch, 200);
    set_field(wram::Sprite_Var14F9, kParent, 0xFFFF);
  });
  EXPECT_TRUE(has(cut_all_through(kMain), 0xBFD7C4));
  bunch(kPaying, false, kOnScreen, 1, [] {
    set_field(wram::Sprite_Var13E9, kBunch, 2);
    set_field(wram::Sprite_Var0EBD, kBunch, 2);
    set16(wram::FrameCounter, 1);
  });
  EXPECT_TRUE(has(cut_all_through(kMain), 0xBFD7C8));
  EXPECT_TRUE(has(cut_all_through(kLifetime), kLifetime));
}

// The sparkle with the real random word: two steps of the one sequence on DP
// $34/$36 place the first sparkle (frame 6) at the low four bits of each,
// X first; the state is left two steps on.
TEST_F(BananaBunchTest, SparkleTakesSuccessiveRandomWords) {
  place_real_random(h, plain);
  for (const qel_test::RandomSeed& seed : qel_test::kRandomSeeds) {
    SCOPED_TRACE(testing::Message() << std::hex << seed.s0 << " " << seed.s1);
    bunch(kPlaced, true, kOnScreen, 0, [seed] {
      set16(0x34, seed.s0);
      set16(0x36, seed.s1);
    });
    const MachineOutcome o = frames(kMain, 6, kBunch);
    uint16_t s0 = seed.s0, s1 = seed.s1;
    const uint16_t r1 = next_random(s0, s1), r2 = next_random(s0, s1);
    EXPECT_EQ(count_of(logged(o), kSparkleTemplate), 1u);
    EXPECT_EQ(field(o, wram::Sprite_Type, kFirstHigh), kSparkleTemplate);
    EXPECT_EQ(field(o, wram::Sprite_XPos, kFirstHigh), r1 & 0xF);
    EXPECT_EQ(field(o, wram::Sprite_YPos, kFirstHigh), r2 & 0xF);
    EXPECT_EQ(word(o, 0x34), s0);
    EXPECT_EQ(word(o, 0x36), s1);
  }
}

}  // namespace
