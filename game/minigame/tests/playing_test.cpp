// The minigame controller's playing state: the game number in $152D selects
// a word of the game table and the game routine there runs with Y = the
// controller and X = A = twice the game number; the number has no bound;
// the two games with bodies run without the interpreter.
#include <gtest/gtest.h>

#include <vector>

#include "game/minigame/tests/minigame_play_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/routines.h"
#include "game/tests/dispatch_records.h"
#include "runtime/interp816.h"

namespace minigame_play_test {
namespace {

constexpr uint16_t kCtl = 0x14;

class PlayingStateTest : public PlayTest {
 protected:
  void world() override {
    fresh_controller(kCtl);
  }
};

// The word at the table for each game number, and what the game routine is
// entered with.
TEST_F(PlayingStateTest, GameNumberSelectsTheTableWord) {
  for (uint16_t game = 0; game < 9; ++game) {
    SCOPED_TRACE(game);
    world();
    m.set_field(wram::Minigame_Phase, kCtl, game);
    // Game 0 in its last step closes at once; game 1 in its blinking step
    // counts down; the other games log themselves.
    m.set_field(wram::Minigame_Step, kCtl, game == 0 ? 5 : 3);
    m.set_field(wram::Minigame_BusyCount, kCtl, 1);
    m.set_field(wram::Sprite_AnimTimer, kCtl, 10);
    run_frame(h, m, kPlaying, kCtl, 0x18);
    const uint16_t target = kGameWords[game];
    if (target == 0xCA89) {
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{kTagWonClose, kCtl}));
    } else if (target == 0xCB9A) {
      EXPECT_TRUE(m.log_words().empty());
      EXPECT_EQ(m.field(wram::Sprite_AnimTimer, kCtl), 9);
    } else {
      EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{target, kCtl, static_cast<uint16_t>(2 * game)}));
      // From the pattern: the state only hands over to the game routine (a
      // stub here) and writes nothing of its own.
      from_pattern = true;
      world();
      from_pattern = false;
      m.set_field(wram::Minigame_Phase, kCtl, game);
      const MachineOutcome o = run_frame(h, m, kPlaying, kCtl, 0x18);
      qel_test::expect_declared_changes(h, o, {});
    }
  }
}

// A number past the table reads on behind it (number 13 reads the first word
// of the match-and-order game's table at $B6:CA91); a word that names no
// game is run by the interpreter.
TEST_F(PlayingStateTest, GameNumberHasNoBound) {
  const uint16_t game = 13;
  ASSERT_EQ(kGameTable + 2 * game, kMatchTable);
  h.place("org $B6:CA91\n dw $E000\n");
  qel_test::place_stubs(h, {qel_test::Stub{.at = 0xB6E000, .logs = {qel_test::kLogX}, .tag = 0x0BAD}});
  m.set_field(wram::Minigame_Phase, kCtl, game);
  run_frame(h, m, kPlaying, kCtl);
  EXPECT_EQ(m.log_words(), (std::vector<uint16_t>{0x0BAD, 2 * game}));
}

// Through the bodies, the playing state and the match-and-order game's
// dispatch and step run without one interpreted instruction beyond the
// caller's, as a lone body does; with the shuffle game as well.
TEST_F(PlayingStateTest, GamesWithBodiesRunNatively) {
  m.set_field(wram::Minigame_BusyCount, kCtl, 0);
  prepare(h, m, kCtl);
  const MachineOutcome lone = h.run(kWaitAny, {.call_kind = kCallKindJsl});
  ASSERT_TRUE(lone.finished);
  struct Case {
    uint16_t game, step;
  };
  for (const Case c : {Case{0, 5}, Case{0, 0}, Case{0, 1}, Case{1, 0}, Case{1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.game << "/" << c.step);
    m.set_field(wram::Minigame_Phase, kCtl, c.game);
    m.set_field(wram::Minigame_Step, kCtl, c.step);
    m.set_field(wram::Sprite_AnimTimer, kCtl, 5);
    m.set_field(wram::Minigame_BarrelSignal, kCtl, 1);
    prepare(h, m, kCtl);
    const MachineOutcome o = h.run(kPlaying, {.call_kind = kCallKindJsl});
    ASSERT_TRUE(o.finished);
    EXPECT_EQ(o.interpreted_instructions, lone.interpreted_instructions);
  }
}

// A deadline on entry yields at the entry; every cut ends as the whole run.
TEST_F(PlayingStateTest, DeadlineCuts) {
  for (const uint16_t game : {0, 1, 2, 6}) {
    SCOPED_TRACE(game);
    m.set_field(wram::Minigame_Phase, kCtl, game);
    m.set_field(wram::Minigame_Step, kCtl, game == 1 ? 3 : 5);
    m.set_field(wram::Minigame_BusyCount, kCtl, 1);
    prepare(h, m, kCtl);
    const std::vector<uint32_t> yields = cut_everywhere(h, kPlaying, 600, 12);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front(), kPlaying);
  }
}

}  // namespace
}  // namespace minigame_play_test

namespace minigame_play_test {
namespace {

// Every routine of the set-ups, the playing state and the two games has its
// record in the game's dispatch table, with its M0X0 body and no other.
TEST(MinigamePlayRecords, EveryRoutineHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kPlayRoutines); }

// The plain-named dispatcher runs the body with 16-bit registers (no
// instruction interpreted) and hands the routine to the interpreter with an
// 8-bit accumulator; both return to the caller.
TEST(MinigamePlayRecords, PlainNamedDispatcherRunsTheBody) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    qel_test::reset_runtime();
    DiffHarness h;
    place_all(h);
    h.boot(kWaitAny, kCallKindJsl);
    g_cpu.y = 0x14;
    if (!wide) g_cpu.flag_m = 1;
    const uint16_t s = g_cpu.s;
    const uint64_t interpreted = g_interp816_insns_total;
    qel_test::call_native(CODE_B6CB90, kWaitAny, kCallKindJsl);
    if (wide) {
      EXPECT_EQ(g_interp816_insns_total, interpreted);
    } else {
      EXPECT_GT(g_interp816_insns_total, interpreted);
    }
    EXPECT_EQ(g_cpu.s, s);
  }
}

}  // namespace
}  // namespace minigame_play_test
