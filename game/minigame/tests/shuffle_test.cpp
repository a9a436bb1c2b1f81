// The hidden-item shuffle minigame: the timed shuffle that follows the
// pseudo-random words from a fixed seed (checked against the generator's
// written formula and the shuffle's written rules, frame by frame), the
// hiding and the hit events, the pick and its judgement, the result with
// its pay-out; and whole games played by a scripted pick through the
// playing state to the closing stated for each outcome. Interpreted and as bodies
// alike, whole and cut by frame deadlines.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/minigame/tests/minigame_play_fixture.h"

namespace minigame_play_test {
namespace {

constexpr uint16_t kCtl = 0x14, kItem = 0x1E, kSpawnSlot = 0x20;
constexpr std::array<uint16_t, 4> kChild = {0x16, 0x18, 0x1A, 0x1C};
constexpr std::array<uint16_t, 4> kLink = {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                                           wram::Sprite_Var1491};
constexpr uint16_t kItemPose = 0x0123, kItemValue = 0x0005, kItemY = 0x0090, kPickTemplate = 0xF6BD;

uint16_t child_x(uint16_t slot) { return static_cast<uint16_t>(0x0100 + 0x20 * (slot - 0x16)); }

// The shuffle as written: each run lowers the count-down; at an expiry the
// count-down reloads from the interval, the interval shrinks by one down to
// the minimum, and a move draws a child other than the holder.
struct ShuffleModel {
  uint16_t countdown, interval, minimum, moves, holder;
  Random rng;
  std::array<uint16_t, 4> links;
  enum Event { Nothing, Move, End };
  Event run() {
    if (static_cast<int16_t>(--countdown) >= 0) return Nothing;
    countdown = interval;
    if (static_cast<uint16_t>(interval - 1) >= minimum) --interval;
    if (static_cast<int16_t>(--moves) < 0) return End;
    uint16_t drawn;
    do {
      drawn = links[(rng.next() & 6) / 2];
    } while (drawn == holder);
    holder = drawn;
    return Move;
  }
};

struct Start {
  const char* name;
  uint16_t s0, s1;
  uint16_t countdown, interval, minimum, moves;
  uint16_t holder;  // 0: nobody
  bool fourth;      // a fourth child in $1491
};

class ShuffleTest : public PlayTest {
 protected:
  using PlayTest::world;
  void world(const Start& s) {
    fresh_controller(kCtl);
    m.set_field(wram::Minigame_Phase, kCtl, 1);
    m.set_field(wram::Minigame_Step, kCtl, 0);
    m.set_field(wram::Minigame_BarrelSignal, kCtl, 0x0055);
    m.set_field(wram::Sprite_Var14C5, kCtl, kItem);
    for (int i = 0; i < 4; ++i) {
      const uint16_t link = (i < 3 || s.fourth) ? kChild[i] : 0;
      m.set_field(kLink[i], kCtl, link);
      m.set_field(wram::Sprite_Type, kChild[i], 0x6D);
      m.set_field(wram::Sprite_XPos, kChild[i], child_x(kChild[i]));
    }
    m.set_field(wram::Sprite_Type, kItem, 0x6E);
    m.set_field(wram::Sprite_Pose, kItem, kItemPose);
    m.set_field(wram::Minigame_ItemIndex, kItem, kItemValue);
    m.set_field(wram::Sprite_YPos, kItem, kItemY);
    m.set_field(wram::Sprite_XPos, kItem, s.holder ? child_x(s.holder) : 0x0050);
    m.set_field(wram::Sprite_Var0FC1, kCtl, s.holder);
    if (s.holder) m.set_field(wram::Sprite_Var13E9, s.holder, kItem);
    m.set_field(wram::Sprite_AnimTimer, kCtl, s.countdown);
    m.set_field(wram::Sprite_AnimScript, kCtl, s.interval);
    m.set_field(wram::Sprite_AnimSpeed, kCtl, s.minimum);
    m.set_field(wram::Sprite_CurrentOamZ, kCtl, s.moves);
    m.set(wram::Boot_Word34, s.s0);
    m.set(wram::Boot_Word36, s.s1);
  }
  ShuffleModel model(const Start& s) const {
    ShuffleModel mod{s.countdown, s.interval, s.minimum, s.moves, s.holder, {s.s0, s.s1}, {}};
    for (int i = 0; i < 4; ++i) mod.links[i] = m.field(kLink[i], kCtl);
    return mod;
  }
  void frame() {
    m.set(wram::Sprite_CurrentSlot, kCtl);  // the actor loop runs the controller
    run_frame(h, m, kPlaying, kCtl, 0);
  }
  // Runs the shuffle to its end, checking every frame against the model;
  // returns the number of moves.
  int shuffle(const Start& s) {
    ShuffleModel mod = model(s);
    int moves = 0;
    for (int f = 1; f < 2000; ++f) {
      SCOPED_TRACE(f);
      m.clear_log();
      const uint16_t before = mod.holder;
      const ShuffleModel::Event e = mod.run();
      frame();
      EXPECT_EQ(m.field(wram::Sprite_Var0FC1, kCtl), mod.holder);
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), mod.countdown);
      EXPECT_EQ(m.field(wram::Sprite_AnimScript, kCtl), mod.interval);
      EXPECT_EQ(m(wram::Boot_Word34), mod.rng.s0);
      EXPECT_EQ(m(wram::Boot_Word36), mod.rng.s1);
      EXPECT_EQ(m.field(wram::Sprite_YPos, kItem), kItemY);
      if (e == ShuffleModel::Move) {
        ++moves;
        EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagSound, 0x21}));
        if (before) {
          EXPECT_EQ(m.field(wram::Sprite_Var13E9, before), 0);
        }
        EXPECT_EQ(m.field(wram::Sprite_Var13E9, mod.holder), kItem);
        EXPECT_EQ(m.field(wram::Sprite_XPos, kItem), child_x(mod.holder));
        EXPECT_NE(mod.holder, before);
      } else {
        EXPECT_TRUE(m.log_words().empty());
      }
      if (e == ShuffleModel::End) {
        EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 1);
        return moves;
      }
      EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 0);
      EXPECT_EQ(m.field(wram::Sprite_Pose, kItem), kItemPose);
    }
    ADD_FAILURE() << "the shuffle did not end";
    return moves;
  }
};

const Start kStarts[] = {
    {"boot seed", 0x1234, 0x1234, 2, 5, 2, 6, 0x16, true},
    {"other seed, long", 0x05BB, 0x0D11, 0, 8, 3, 12, 0x1A, true},
    {"no moves", 0x1234, 0x1234, 3, 4, 1, 0, 0x18, true},
    {"interval below its minimum", 0xBEEF, 0x0042, 1, 1, 3, 4, 0x16, true},
    {"nobody holds it, three children", 0x0001, 0x8000, 0, 2, 2, 5, 0, false},
};

// The moves follow the generator from the seed; the interval shrinks to its
// minimum; the shuffle's end hides the item and hits both players.
TEST_F(ShuffleTest, ShuffleFollowsTheGeneratorFromAFixedSeed) {
  for (const Start& s : kStarts) {
    SCOPED_TRACE(s.name);
    world(s);
    const int moves = shuffle(s);
    EXPECT_EQ(moves, s.moves);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kItem), 0);
    EXPECT_EQ(m.field(wram::Minigame_BusyCount, kItem), kItemPose);
    EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), 0);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, 2), 1);
    EXPECT_EQ(m.field(wram::Sprite_HitEvent, 4), 1);
    EXPECT_EQ(m.field(wram::Sprite_CurrentOamZ, kCtl), 0xFFFF);
    if (s.moves == 0) {
      EXPECT_EQ(m.field(wram::Sprite_Var0FC1, kCtl), s.holder);
    }
    if (s.interval < s.minimum) {
      EXPECT_EQ(m.field(wram::Sprite_AnimScript, kCtl), s.interval);
    }
  }
}

// The pick: any non-zero signal is a pick; the template $F6BD runs for the
// picked child, which DP $82 keeps; a right pick shows the item again.
TEST_F(ShuffleTest, PickIsJudgedAgainstTheHolder) {
  struct Case {
    uint16_t pick;
    uint16_t outcome;  // 0: no pick
  };
  const Case cases[] = {{0, 0}, {0x18, 1}, {0x16, 2}, {0x1C, 2}, {0x0030, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick);
    world(kStarts[0]);
    m.set_field(wram::Sprite_Var0FC1, kCtl, 0x18);
    m.set_field(wram::Sprite_Pose, kItem, 0);
    m.set_field(wram::Minigame_BusyCount, kItem, kItemPose);
    m.set_field(wram::Minigame_Step, kCtl, 1);
    m.set_field(wram::Minigame_BarrelSignal, kCtl, c.pick);
    m.set_field(wram::Minigame_BusyCount, kCtl, 3);
    frame();
    if (c.outcome == 0) {
      EXPECT_TRUE(m.log_words().empty());
      EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 1);
      EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCtl);
      continue;
    }
    EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagSpawnHigh, kPickTemplate, kSpawnSlot}));
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), c.pick);
    EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 2);
    EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), c.outcome);
    EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), 0);
    EXPECT_EQ(m.field(wram::Sprite_Pose, kItem), c.outcome == 1 ? kItemPose : 0);
  }
}

// The result: a wrong pick starts the 64-frame count-down; a right one waits
// for exactly four reports in one frame, then hands the item and its value
// to the first child and closes the won game.
TEST_F(ShuffleTest, ResultPaysOutOnlyOnFourReports) {
  struct Case {
    uint16_t outcome, count, holder;
    bool closes;
  };
  const Case cases[] = {{2, 4, 0x1A, false}, {1, 3, 0x1A, false}, {1, 5, 0x1A, false},
                        {1, 4, 0x1A, true},  {1, 4, 0x16, true},  {0, 4, 0x1A, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outcome << " " << c.count << " " << c.holder);
    // The case's start: the first start's world, the holder with the item,
    // the result step with the outcome and the report count.
    const auto start = [&] {
      world(kStarts[0]);
      m.set_field(wram::Sprite_Var13E9, kChild[0], 0);
      m.set_field(wram::Sprite_Var0FC1, kCtl, c.holder);
      m.set_field(wram::Sprite_Var13E9, c.holder, kItem);
      m.set_field(wram::Minigame_Step, kCtl, 2);
      m.set_field(wram::Minigame_BarrelSignal, kCtl, c.outcome);
      m.set_field(wram::Minigame_BusyCount, kCtl, c.count);
    };
    start();
    frame();
    if (c.outcome != 1) {
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 0x40);
      EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 3);
      EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), c.count);
      EXPECT_TRUE(m.log_words().empty());
      // From the pattern: only the count-down and the sub-state.
      from_pattern = true;
      start();
      from_pattern = false;
      m.set(wram::Sprite_CurrentSlot, kCtl);
      const MachineOutcome o = run_frame(h, m, kPlaying, kCtl, 0);
      qel_test::expect_declared_changes(h, o, {.results = {qel_test::field_cells(wram::Sprite_AnimTimer, kCtl),
                                                           qel_test::field_cells(wram::Minigame_Step, kCtl)}});
    } else if (!c.closes) {
      EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), 0);
      EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 2);
      EXPECT_TRUE(m.log_words().empty());
    } else {
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagWonClose, kCtl}));
      EXPECT_EQ(m.field(wram::Sprite_Var13E9, kChild[0]), kItem);
      if (c.holder != kChild[0]) {
        EXPECT_EQ(m.field(wram::Sprite_Var13E9, c.holder), 0);
      }
      EXPECT_EQ(m.field(wram::Minigame_ItemIndex, kChild[0]), kItemValue);
      EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 1);
    }
  }
}

// Whole games: the shuffle from a fixed seed, a frame without a pick, then
// the scripted pick of the holder (won: the first child gets the item and
// the won closing runs) or of another child (lost: 64 frames of blinking,
// then the lost closing on the 65th).
TEST_F(ShuffleTest, ScriptedGamesEndWithTheStatedClosing) {
  for (const bool right : {true, false}) {
    for (const Start& s : {kStarts[0], kStarts[1]}) {
      SCOPED_TRACE(testing::Message() << s.name << (right ? " right" : " wrong"));
      world(s);
      shuffle(s);
      const uint16_t holder = m.field(wram::Sprite_Var0FC1, kCtl);
      m.clear_log();
      frame();  // nobody has picked yet
      EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 1);
      uint16_t pick = holder;
      if (!right) pick = holder == kChild[0] ? kChild[1] : kChild[0];
      m.set_field(wram::Minigame_BarrelSignal, kCtl, pick);  // the child the player touched
      frame();
      EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), right ? 1 : 2);
      m.clear_log();
      if (right) {
        m.set_field(wram::Minigame_BusyCount, kCtl, 2);  // not all children done yet
        frame();
        EXPECT_TRUE(m.log_words().empty());
        m.set_field(wram::Minigame_BusyCount, kCtl, 4);
        frame();
        EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagWonClose, kCtl}));
        EXPECT_EQ(m.field(wram::Sprite_Var13E9, kChild[0]), kItem);
        EXPECT_EQ(m.field(wram::Minigame_ItemIndex, kChild[0]), kItemValue);
        EXPECT_EQ(m.field(wram::Sprite_Pose, kItem), kItemPose);
      } else {
        frame();  // the result starts the count-down
        int blink = 0;
        while (m.log_words().empty() && blink < 80) {
          frame();
          ++blink;
        }
        EXPECT_EQ(blink, 65);
        EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagLostClose, kCtl}));
        EXPECT_EQ(m.field(wram::Sprite_Pose, kItem), 0);
      }
      EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 1);
    }
  }
}

// Frame deadlines anywhere end as the whole run; the bodies yield only at
// the entries and behind the given calls (a move yields behind the draw's
// generator call).
TEST_F(ShuffleTest, DeadlineCutsYieldAtGivenAddresses) {
  const std::vector<uint32_t> given = {kPlaying, kShuffleGame, kShuffle, 0xB6CBF0, 0xB6CBF4, 0xB6CC1B,
                                       0xB6CC1F, kPick,        0xB6CC2B, 0xB6CC2F, kResult,  0xB6CC7C,
                                       0xB6CC7F};
  struct Case {
    uint16_t step, signal, count;
    uint32_t must_yield_at;
  };
  const Case cases[] = {{0, 0, 0, 0xB6CBF4}, {1, 0x18, 0, 0xB6CC2F}, {2, 1, 4, 0xB6CC7F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    world(kStarts[0]);
    m.set_field(wram::Sprite_AnimTimer, kCtl, 0);  // a move in this frame
    m.set_field(wram::Minigame_Step, kCtl, c.step);
    m.set_field(wram::Minigame_BarrelSignal, kCtl, c.signal);
    m.set_field(wram::Minigame_BusyCount, kCtl, c.count);
    prepare(h, m, kCtl);
    const std::vector<uint32_t> yields = cut_everywhere(h, kPlaying, 2400, 12);
    expect_yields_at_given(yields, kPlaying, given, c.must_yield_at);
  }
}

}  // namespace
}  // namespace minigame_play_test
