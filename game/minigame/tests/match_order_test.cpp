// The match-and-order minigame: the three-child match and the four-child
// order judged from the children's states and values, the won and lost
// steps, the wait for the set's count, the pause after a loss, the waits on
// the first child and on any count; and whole games played by scripted
// children through the playing state to the closing routine stated for each outcome.
// Interpreted and as bodies alike, whole and cut by frame deadlines.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/minigame/minigame_turn_end.bodies.h"
#include "game/minigame/minigame_turn_end.image.h"
#include "game/minigame/tests/minigame_play_fixture.h"
#include "game/sound_driver/tests/sound_fixture.h"
#include "game/tests/real_release.h"
#include "game/tests/real_spawns.h"
#include "testsupport/real_callees.h"

namespace minigame_play_test {
namespace {

constexpr uint16_t kCtl = 0x14;
// The children in the controller's $1375, $13E9, $145D, $1491.
constexpr std::array<uint16_t, 4> kChild = {0x16, 0x18, 0x1A, 0x1C};
constexpr std::array<uint16_t, 4> kLink = {wram::Sprite_Var1375, wram::Sprite_Var13E9, wram::Sprite_Var145D,
                                           wram::Sprite_Var1491};
constexpr uint16_t kPlayed = 2;

enum class Outcome { Goes, Won, Lost };

struct JudgeCase {
  const char* name;
  std::array<uint16_t, 4> values;  // first, second, third, fourth child
  std::array<bool, 4> played;
  Outcome outcome;
};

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
  // Each case judged by `judge` on the controller's step `step` (entered
  // with X = A = the step x 2, as the step table hands them): the outcome
  // the case names.
  template <size_t N>
  void expect_judged(const JudgeCase (&cases)[N], uint16_t step, uint32_t judge) {
    for (const JudgeCase& c : cases) {
      SCOPED_TRACE(c.name);
      world();
      m.set_field(wram::Minigame_Step, kCtl, step);
      children(c.values, c.played);
      run_frame(h, m, judge, kCtl, static_cast<uint16_t>(step * 2));
      expect_outcome(c.outcome, step);
      // From the pattern: only the outcome's stated stores, and the counts
      // in DP $4C, $4E and $50 (the four-child check uses only the first two).
      from_pattern = true;
      world();
      m.set_field(wram::Minigame_Step, kCtl, step);
      children(c.values, c.played);
      const MachineOutcome o = run_frame(h, m, judge, kCtl, static_cast<uint16_t>(step * 2));
      from_pattern = false;
      using qel_test::field_cells;
      qel_test::DeclaredChanges d{.scratch = {qel_test::dp_cells(0x4C, judge == kThreeMatch ? 6 : 4)}};
      if (c.outcome == Outcome::Won) {
        // $14F9 := 0, $1209 := 1, $1561 := 2.
        d.results = {field_cells(wram::Minigame_BusyCount, kCtl), field_cells(wram::Minigame_BarrelSignal, kCtl),
                     field_cells(wram::Minigame_Step, kCtl)};
      } else if (c.outcome == Outcome::Lost) {
        // $1209 := 2, $1561 := 3, $1105 := 30.
        d.results = {field_cells(wram::Minigame_BarrelSignal, kCtl), field_cells(wram::Minigame_Step, kCtl),
                     field_cells(wram::Sprite_AnimTimer, kCtl)};
      }
      qel_test::expect_declared_changes(h, o, d);
    }
  }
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
  expect_judged(cases, 0, kThreeMatch);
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
  expect_judged(cases, 1, kFourOrder);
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


// The judging and the closings with their real callees: the turn's
// resolution ($B6:CCC6) and clean-up ($B6:CD85) of the turn-end listing,
// the sound starts with the command handshake against the scripted sound
// CPU, the actor release (palette and graphics block), and the spawn
// entries for the clean-up's effects (template $F63F, one per barrel, each
// in the lowest free slot of 30-50 with the highest free graphics block).
// The barrel-break debris ($BF:D27F, a family with templates of its own)
// stays a stub that logs DP $82. Each child has a display child in its
// $13E9; no swap rule ($0C35 = 0), so the won game's item (below 5) flies
// up as the first child's display.
//
// A loss sends effect $58 on the first alternate channel (4; 6 for
// Level_Type 5) and, on the 31st frame of the pause, clears the set: the
// four children and their displays released, four effects spawned, the
// controller in state 1 with $1375 and $13E9 cleared and DP $82 = the
// controller. A win closes once the count is 4: the other three children
// and their displays released, the first child's display in the
// controller's $1375 (state + 1, $0EF1 = $0500, $0E89 = 0), the first
// child released, the debris at it, and effect $14 on the main channel (5;
// 4 for Level_Type 5). The sound starts keep Y (the controller), which the
// lost step goes on storing through.
class MatchOrderWithRealCalleesTest : public MatchOrderTest {
 protected:
  static constexpr std::array<uint16_t, 4> kDisplay = {0x06, 0x08, 0x0A, 0x0C};
  static constexpr uint16_t kEffectType = 0x0066, kDisplayType = 0x6E;
  void SetUp() override {
    MatchOrderTest::SetUp();
    static const RoutineRow kTurnEndRoutines[] = {
#include "game/minigame/minigame_turn_end.routine_rows.inc"
    };
    // The turn end's blink ($B6:CC8B) stays the shuffle's shortened stand-in.
    h.place(qel_listing::minigame_turn_end);
    qel_test::add_routines_except(h, kTurnEndRoutines, {0xB6CC8B});
    h.place(kPlainCallees);
    qel_test::place_real_spawns(h);
    qel_test::put_spawn_template(h.rom(), 0xF63F, {{wram::Sprite_Type, kEffectType}});
    qel_test::place_real_release(h);
    sound_test::place(h, {&qel_listing::sound_driver_actor_sounds, &qel_listing::sound_driver_sfx,
                          &qel_listing::sound_driver_command});
    sound_test::add_sound_routines(h);
    qel_test::place_stubs(h, {qel_test::Stub{.at = 0xBFD27F, .logs = {qel_test::log_dp(0x82)}, .spoils = qel_test::kSpoilAll}});
  }
  void world() override {
    MatchOrderTest::world();
    for (int i = 0; i < 4; ++i) {
      m.set_field(wram::Sprite_Type, kDisplay[i], kDisplayType);
      m.set_field(wram::Sprite_Var13E9, kChild[i], kDisplay[i]);
      m.set_field(wram::Sprite_Source, kChild[i], 0x0123);
      m.set_field(wram::Sprite_Source, kDisplay[i], 0x0123);
    }
    m.set_field(wram::Sprite_State, kDisplay[0], 5);
    m.set_field(wram::Sprite_YSpeed, kDisplay[0], 0x7777);
    m.set_field(0x0E89, kDisplay[0], 0x7777);
    m.set_field(0x0C35, kCtl, 0);
    m.set_field(wram::Minigame_Phase, kCtl, 0);
    m.set(wram::Sound_CommandToken, 0x29);
    m.set(wram::Sprite_GfxSlots + 28, 0x0002);  // block 14 taken: the effects take 13 down to 10
  }
  // One controller frame through the playing state, both ways against the
  // scripted sound CPU; returns the data bytes and channels sent.
  sound_test::Sent frame() {
    m.clear_log();
    m.set(wram::Sprite_CurrentSlot, kCtl);
    qel_test::start_from(h, m, [](CpuState& c) {
      sound_test::PortResponder::install(g_ram[wram::Sound_CommandToken], 0xBB);
      c.y = kCtl;
      c.x = c.a = 0x5555;
      c.flag_c = 1;
    });
    const MachineOutcome o = sound_test::run_both_with_ports(h, kPlaying, {.call_kind = kCallKindJsl});
    m.ram = o.wram;
    return sound_test::sent_commands();
  }
  void expect_released(uint16_t slot) {
    EXPECT_EQ(m.field(wram::Sprite_Type, slot), 0) << slot;
    EXPECT_EQ(m.field(wram::Sprite_Source, slot), 0) << slot;
  }
};

TEST_F(MatchOrderWithRealCalleesTest, LossSoundsAndClearsTheSetThroughTheRealCleanUp) {
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(level_type);
    world();
    m.set(wram::Level_Type, level_type);
    m.set_field(wram::Minigame_Step, kCtl, 0);
    children({5, 7, 5, 0}, {true, true, false, false});
    using sound_test::Sent;
    EXPECT_EQ(frame(), (Sent{{0x58, level_type == 5 ? 6 : 4}}));
    EXPECT_TRUE(m.log_words().empty());
    EXPECT_EQ(m.field(wram::Minigame_Step, kCtl), 3);
    EXPECT_EQ(m.field(wram::Minigame_BarrelSignal, kCtl), 2);
    EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 30);
    for (int pause = 1; pause <= 30; ++pause) {
      SCOPED_TRACE(pause);
      EXPECT_EQ(frame(), Sent{});
      EXPECT_EQ(m.field(wram::Sprite_Type, kChild[0]), 0x6D);
    }
    EXPECT_EQ(frame(), Sent{});
    for (int i = 0; i < 4; ++i) {
      expect_released(kChild[i]);
      expect_released(kDisplay[i]);
    }
    for (uint16_t slot = 30, block = 26; slot <= 36; slot += 2, block -= 2) {
      EXPECT_EQ(m.field(wram::Sprite_Type, slot), kEffectType) << slot;
      EXPECT_EQ(m(wram::Sprite_GfxSlots + block), slot);
    }
    EXPECT_EQ(m.field(wram::Sprite_Type, 38), 0) << "one effect a barrel";
    EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 1);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kCtl), 0);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kCtl), 0);
    EXPECT_EQ(m(wram::Sprite_CurrentSlot), kCtl);
    EXPECT_TRUE(m.log_words().empty());
  }
}

TEST_F(MatchOrderWithRealCalleesTest, WinClosesThroughTheRealResolution) {
  for (const uint16_t level_type : {uint16_t{0}, uint16_t{5}}) {
    SCOPED_TRACE(level_type);
    world();
    m.set(wram::Level_Type, level_type);
    m.set_field(wram::Minigame_Step, kCtl, 1);
    children({1, 2, 3, 4}, {true, true, true, true});
    using sound_test::Sent;
    EXPECT_EQ(frame(), Sent{});
    expect_outcome(Outcome::Won, 1);
    m.set_field(wram::Minigame_BusyCount, kCtl, 3);
    EXPECT_EQ(frame(), Sent{});
    EXPECT_EQ(m.field(wram::Sprite_Type, kChild[3]), 0x6D) << "three reports of four close nothing";
    m.set_field(wram::Minigame_BusyCount, kCtl, 4);
    EXPECT_EQ(frame(), (Sent{{0x14, level_type == 5 ? 4 : 5}}));
    EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{0xD27F, kChild[0]}));
    for (int i = 1; i < 4; ++i) {
      expect_released(kChild[i]);
      expect_released(kDisplay[i]);
    }
    expect_released(kChild[0]);
    EXPECT_EQ(m.field(wram::Sprite_Type, kDisplay[0]), kDisplayType) << "the prize's display stays";
    EXPECT_EQ(m.field(wram::Sprite_State, kDisplay[0]), 6);
    EXPECT_EQ(m.field(wram::Sprite_YSpeed, kDisplay[0]), 0x0500);
    EXPECT_EQ(m.field(0x0E89, kDisplay[0]), 0);
    EXPECT_EQ(m.field(wram::Sprite_State, kCtl), 1);
    EXPECT_EQ(m.field(wram::Sprite_Var1375, kCtl), kDisplay[0]);
    EXPECT_EQ(m.field(wram::Sprite_Var13E9, kCtl), 0);
    EXPECT_EQ(m.field(wram::Sprite_Type, 30), 0) << "no effects";
  }
}

}  // namespace
}  // namespace minigame_play_test
