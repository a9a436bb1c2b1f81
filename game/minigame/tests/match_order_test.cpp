// The match-and-order minigame: the three-child match and the four-child
// order judged from the children's states and values, the won and lost
// steps, the wait for the set's count, the pause after a loss, the waits on
// the first child and on any count; and whole games played by scripted
// children through the playing state to the closing routine stated for each outcome.
// Interpreted and as bodies alike, whole and cut by frame deadlines.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/minigame/tests/minigame_play_fixture.h"

namespace minigame_play_test {
namespace {

constexpr uint16_t kCtl = 0x14;
// The children in the controller's $1375, $13E9, $145D, $1491.
constexpr std::array<uint16_t, 4> kChild = {0x16, 0x18, 0x1A, 0x1C};
constexpr std::array<uint16_t, 4> kLink = {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                                           wram::Sprite_Var1491};
constexpr uint16_t kPlayed = 2;

enum class Outcome { Goes, Won, Lost };

class MatchOrderTest : public PlayTest {
 protected:
  void world() override {
    fresh_controller(kCtl);
    for (int i = 0; i < 4; ++i) {
      m.set_field(kLink[i], kCtl, kChild[i]);
      m.set_field(wram::Sprite_Type, kChild[i], 0x6D);
      m.set_field(wram::Sprite_State, kChild[i], 1);
    }
    // Marks that show what the judging leaves alone.
    m.set_field(wram::Minigame_BusyCount, kCtl, 0x0009);
    m.set_field(wram::Minigame_BarrelSignal, kCtl, 0x0077);
    m.set_field(wram::Sprite_AnimTimer, kCtl, 0x0099);
  }
  void children(const std::array<uint16_t, 4>& values, const std::array<bool, 4>& played) {
    for (int i = 0; i < 4; ++i) {
      m.set_field(wram::Minigame_ItemIndex, kChild[i], values[i]);
      m.set_field(wram::Sprite_State, kChild[i], played[i] ? kPlayed : 1);
    }
  }
  // The stated effects of each outcome on the controller.
  void expect_outcome(Outcome o, uint16_t step_before) {
    switch (o) {
      case Outcome::Goes:
        EXPECT_TRUE(m.log_words().empty());
        EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), step_before);
        EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), 0x0077);
        EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), 0x0009);
        EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 0x0099);
        break;
      case Outcome::Won:
        EXPECT_TRUE(m.log_words().empty());
        EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 2);
        EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), 1);
        EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), 0);
        EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 0x0099);
        break;
      case Outcome::Lost:
        EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagSoundAlt, 0x58}));
        EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 3);
        EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), 2);
        EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), 0x0009);
        EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 30);
        break;
    }
  }
};

struct JudgeCase {
  const char* name;
  std::array<uint16_t, 4> values;  // first, second, third, fourth child
  std::array<bool, 4> played;
  Outcome outcome;
};

// Three children: all played alike win, two played unlike lose; the fourth
// child is not looked at; a value of 0 matches the cleared previous value.
TEST_F(MatchOrderTest, ThreeChildMatch) {
  const JudgeCase cases[] = {
      {"none played", {5, 5, 5, 5}, {false, false, false, false}, Outcome::Goes},
      {"one played", {5, 7, 9, 5}, {true, false, false, false}, Outcome::Goes},
      {"two alike", {5, 5, 9, 5}, {true, true, false, false}, Outcome::Goes},
      {"first and third alike", {6, 1, 6, 2}, {true, false, true, false}, Outcome::Goes},
      {"two unlike", {5, 7, 5, 5}, {true, true, false, false}, Outcome::Lost},
      {"second and third unlike", {5, 7, 8, 7}, {false, true, true, true}, Outcome::Lost},
      {"three alike", {3, 3, 3, 9}, {true, true, true, true}, Outcome::Won},
      {"three alike, fourth unplayed", {4, 4, 4, 1}, {true, true, true, false}, Outcome::Won},
      {"three with one unlike", {3, 3, 4, 3}, {true, true, true, false}, Outcome::Lost},
      {"two zeros count three matches", {0, 0, 5, 5}, {true, true, false, false}, Outcome::Lost},
      {"a first zero pairs with any value", {7, 9, 0, 5}, {false, true, true, false}, Outcome::Goes},
      {"one zero played", {0, 1, 1, 1}, {true, false, false, false}, Outcome::Goes},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    world();
    m.set_field(wram::Minigame_Step, kCtl, 0);
    children(c.values, c.played);
    run_frame(h, m, kThreeMatch, kCtl, 0);
    expect_outcome(c.outcome, 0);
  }
}

// Four children: every played child must carry its place's value (1, 2, 3,
// 4 for first to fourth); all four in place win.
TEST_F(MatchOrderTest, FourChildOrder) {
  const JudgeCase cases[] = {
      {"none played", {9, 9, 9, 9}, {false, false, false, false}, Outcome::Goes},
      {"three in place", {1, 2, 3, 4}, {true, true, true, false}, Outcome::Goes},
      {"fourth alone in place", {0, 0, 0, 4}, {false, false, false, true}, Outcome::Goes},
      {"all in place", {1, 2, 3, 4}, {true, true, true, true}, Outcome::Won},
      {"one out of place among placed ones", {1, 2, 4, 4}, {true, true, true, false}, Outcome::Lost},
      {"one played out of place", {2, 2, 3, 4}, {true, false, false, false}, Outcome::Lost},
      {"all played, two swapped", {2, 1, 3, 4}, {true, true, true, true}, Outcome::Lost},
      {"unplayed out of place", {4, 3, 3, 4}, {false, false, true, true}, Outcome::Goes},
  };
  for (const JudgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    world();
    m.set_field(wram::Minigame_Step, kCtl, 1);
    children(c.values, c.played);
    run_frame(h, m, kFourOrder, kCtl, 2);
    expect_outcome(c.outcome, 1);
  }
}

// The per-child steps keep X and Y and count in DP $4C/$4E/$50.
TEST_F(MatchOrderTest, PerChildStepsKeepXAndY) {
  struct Case {
    uint32_t entry;
    uint16_t a, state, value, dp50;
    uint16_t played, matches, dp50_after;
  };
  const Case cases[] = {
      {kMatchStep, 0, kPlayed, 5, 5, 1, 1, 5},  {kMatchStep, 0, kPlayed, 5, 4, 1, 0, 5},
      {kMatchStep, 0, 1, 5, 5, 0, 0, 5},        {kOrderStep, 3, kPlayed, 3, 0, 1, 1, 0},
      {kOrderStep, 3, kPlayed, 2, 0, 1, 0, 0},  {kOrderStep, 3, 0, 3, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    world();
    m.set_field(wram::Sprite_State, kChild[1], c.state);
    m.set_field(wram::Minigame_ItemIndex, kChild[1], c.value);
    m.set(0x4C, 0);
    m.set(0x4E, 0);
    m.set(0x50, c.dp50);
    h.on_start([&](CpuState& cpu) {
      std::memcpy(g_ram, m.ram.data(), m.ram.size());
      cpu.x = kChild[1];
      cpu.y = 0x4321;
      cpu.a = c.a;
    });
    const MachineOutcome o = qel_test::run_both(h, c.entry);
    EXPECT_EQ(o.x, kChild[1]);
    EXPECT_EQ(o.y, 0x4321);
    EXPECT_EQ(qel_test::word(o, 0x4E), c.played);
    EXPECT_EQ(qel_test::word(o, 0x4C), c.matches);
    EXPECT_EQ(qel_test::word(o, 0x50), c.dp50_after);
  }
}

// The wait for the set's count: exactly 3, or 4 with a fourth child, in one
// frame closes the won game; anything else is cleared.
TEST_F(MatchOrderTest, WaitForTheSetsCount) {
  struct Case {
    uint16_t fourth, count;
    bool closes;
  };
  const Case cases[] = {{0, 3, true}, {0, 4, false}, {0, 2, false}, {0x1C, 4, true},
                        {0x1C, 3, false}, {0x1C, 5, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fourth << " " << c.count);
    world();
    m.set_field(wram::Sprite_Var1491, kCtl, c.fourth);
    m.set_field(wram::Minigame_BusyCount, kCtl, c.count);
    m.set_field(wram::Minigame_Step, kCtl, 2);
    run_frame(h, m, kWaitSet, kCtl, 4);
    if (c.closes) {
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagWonClose, kCtl}));
      EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 1);
      EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), c.count);
    } else {
      EXPECT_TRUE(m.log_words().empty());
      EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), 0);
    }
  }
}

// The first-child wait and the wait for any count.
TEST_F(MatchOrderTest, WaitsOnTheFirstChildAndOnAnyCount) {
  struct Case {
    uint32_t entry;
    uint16_t first_state, count;
    uint16_t step_after, signal_after, count_after;
    bool closes;
  };
  const Case cases[] = {
      {kWaitFirst, 1, 7, 4, 0x0077, 7, false}, {kWaitFirst, kPlayed, 7, 5, 1, 0, false},
      {kWaitFirst, 3, 7, 4, 0x0077, 7, false}, {kWaitAny, 1, 0, 4, 0x0077, 0, false},
      {kWaitAny, 1, 1, 4, 0x0077, 1, true},    {kWaitAny, 1, 0x8000, 4, 0x0077, 0x8000, true},
  };
  for (const Case& c : cases) {
    world();
    m.set_field(wram::Minigame_Step, kCtl, 4);
    m.set_field(wram::Sprite_State, kChild[0], c.first_state);
    m.set_field(wram::Minigame_BusyCount, kCtl, c.count);
    run_frame(h, m, c.entry, kCtl, 8);
    EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), c.step_after);
    EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), c.signal_after);
    EXPECT_EQ(m.field(wram::Minigame_BusyCount, kCtl), c.count_after);
    const std::vector<uint16_t> expected = c.closes ? std::vector<uint16_t>{kTagWonClose, kCtl} : std::vector<uint16_t>{};
    EXPECT_EQ(m.log_words(), expected);
  }
}

// Scripted games through the playing state: the children are played one a
// frame as the script says, then report (each adds 1 to the count in one
// frame); a win closes through the won closing, a loss after its 31-frame
// pause through the lost closing.
TEST_F(MatchOrderTest, ScriptedGamesEndWithTheStatedClosing) {
  struct Case {
    const char* name;
    uint16_t step;  // 0: three-child match, 1: four-child order
    std::array<uint16_t, 4> values;
    std::vector<int> play_order;  // children played, one a frame
    bool won;
    int deciding_play;  // the play after which the judging decides
  };
  const Case cases[] = {
      {"three alike", 0, {6, 6, 6, 0}, {2, 0, 1}, true, 3},
      {"three, the second unlike", 0, {6, 6, 7, 0}, {0, 2, 1}, false, 2},
      {"four in place", 1, {1, 2, 3, 4}, {3, 0, 2, 1}, true, 4},
      {"four, the third wrong", 1, {1, 2, 3, 3}, {0, 1, 3, 2}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world();
    if (c.step == 0) m.set_field(wram::Sprite_Var1491, kCtl, 0);
    m.set_field(wram::Minigame_Phase, kCtl, 0);
    m.set_field(wram::Minigame_Step, kCtl, c.step);
    m.set_field(wram::Minigame_BusyCount, kCtl, 0);
    for (int i = 0; i < 4; ++i) m.set_field(wram::Minigame_ItemIndex, kChild[i], c.values[i]);
    int frame = 0, decided = 0;
    // Play until the judging decides.
    for (const int child : c.play_order) {
      m.set_field(wram::Sprite_State, kChild[child], kPlayed);
      m.set(wram::Sprite_CurrentSlot, kCtl);
      run_frame(h, m, kPlaying, kCtl, 0);
      ++frame;
      if (m.field(wram::Minigame_Step, kCtl) != c.step) {
        decided = frame;
        break;
      }
    }
    EXPECT_EQ(decided, c.deciding_play);
    EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), c.won ? 1 : 2);
    m.clear_log();
    if (c.won) {
      // One frame with too few reports, then the whole set reports.
      const uint16_t set = c.step == 0 ? 3 : 4;
      m.set_field(wram::Minigame_BusyCount, kCtl, set - 1);
      run_frame(h, m, kPlaying, kCtl, 0);
      EXPECT_TRUE(m.log_words().empty());
      m.set_field(wram::Minigame_BusyCount, kCtl, set);
      run_frame(h, m, kPlaying, kCtl, 0);
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagWonClose, kCtl}));
    } else {
      int pause = 0;
      while (m.log_words().empty() && pause < 40) {
        m.set(wram::Sprite_CurrentSlot, kCtl);
        run_frame(h, m, kPlaying, kCtl, 0);
        ++pause;
      }
      EXPECT_EQ(pause, 31);
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagLostClose, kCtl}));
    }
    EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 1);
  }
}

// Frame deadlines anywhere end as the whole run; the bodies yield only at
// the entries and behind the given calls.
TEST_F(MatchOrderTest, DeadlineCutsYieldAtGivenAddresses) {
  const std::vector<uint32_t> given = {kMatchOrder, kThreeMatch, kMatchStep, kFourOrder, kOrderStep, kWon,
                                       kLost,       kWaitSet,    kPause,     kWaitFirst, kWaitAny,   0xB6CAA6,
                                       0xB6CAA9,    0xB6CAAC,    0xB6CAAF,   0xB6CAB2,   0xB6CAB5,   0xB6CAE8,
                                       0xB6CAEB,    0xB6CAF1,    0xB6CAF4,   0xB6CAFA,   0xB6CAFD,   0xB6CB03,
                                       0xB6CB06,    0xB6CB41,    0xB6CB45,   0xB6CB69,   0xB6CB6C,   0xB6CB73,
                                       0xB6CB76,    0xB6CB96,    0xB6CB99,   kPlaying};
  struct Case {
    uint16_t step;
    std::array<uint16_t, 4> values;
    std::array<bool, 4> played;
    uint16_t count, pause;
    uint32_t must_yield_at;
  };
  const Case cases[] = {
      {0, {5, 5, 5, 0}, {true, true, true, false}, 0, 0, 0xB6CAB5},
      {0, {5, 6, 5, 0}, {true, true, false, false}, 0, 0, 0xB6CB45},
      {1, {1, 2, 3, 4}, {true, true, true, true}, 0, 0, 0xB6CB06},
      {2, {0, 0, 0, 0}, {false, false, false, false}, 4, 0, 0xB6CB6C},
      {3, {0, 0, 0, 0}, {false, false, false, false}, 0, 0, 0xB6CB76},
      {5, {0, 0, 0, 0}, {false, false, false, false}, 1, 0, 0xB6CB99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    world();
    m.set_field(wram::Minigame_Phase, kCtl, 0);
    m.set_field(wram::Minigame_Step, kCtl, c.step);
    m.set_field(wram::Minigame_BusyCount, kCtl, c.count);
    m.set_field(wram::Sprite_AnimTimer, kCtl, c.pause);
    children(c.values, c.played);
    prepare(h, m, kCtl);
    const std::vector<uint32_t> yields = cut_everywhere(h, kPlaying, 2400, 12);
    expect_yields_at_given(yields, kPlaying, given, c.must_yield_at);
  }
}

}  // namespace
}  // namespace minigame_play_test
