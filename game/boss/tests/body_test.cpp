// The boss's body: the state word selects the handler through the table at
// $B6:D92C natively, with Y = the boss, A = X = the state x 2; the handlers
// of groups 1 and 2 run as bodies, every other handler (and a word that
// names no handler) runs in the interpreter; cut by deadlines.
#include "game/boss/tests/boss_fixture.h"
#include "game/tests/dispatch_records.h"
#include "game/tests/type_main_dispatch.h"

namespace {

using namespace boss_test;

// The fifteen handlers, and the table of the synthetic image: state n
// selects kTable[n]. Deliberately not in address order.
constexpr uint16_t kBuilt[7] = {0xD94A, 0xD95B, 0xD9F0, 0xD9FF, 0xDAFD, 0xDB04, 0xDB14};
constexpr uint16_t kOthers[8] = {0xDBFC, 0xDE5A, 0xE2C1, 0xE6B6, 0xE7D9, 0xEF25, 0xF02C, 0xF034};
constexpr uint16_t kTable[15] = {0xE7D9, 0xDB04, 0xD9F0, 0xF034, 0xDBFC, 0xDAFD, 0xE2C1, 0xD95B,
                                 0xEF25, 0xDB14, 0xDE5A, 0xD94A, 0xF02C, 0xD9FF, 0xE6B6};
constexpr uint16_t kStrayWord = 0xFE40;  // a table word that names no handler

// A handler stand-in logs (its address, A, X, Y) and returns.
qel_test::Stub handler_stub(uint16_t address) {
  return qel_test::Stub{.at = 0xB60000u | address, .logs = {qel_test::kLogA, qel_test::kLogX, qel_test::kLogY}};
}
bool built(uint16_t handler) { return std::find(std::begin(kBuilt), std::end(kBuilt), handler) != std::end(kBuilt); }

class BossBodyTest : public BossTest {
 protected:
  void SetUp() override {
    BossTest::SetUp();
    std::vector<qel_test::Stub> handlers;
    for (const uint16_t a : kOthers) handlers.push_back(handler_stub(a));
    handlers.push_back(handler_stub(kStrayWord));
    qel_test::place_stubs(h, handlers);
    h.place(state_table_source(kTable));
  }
  void start(uint16_t state) {
    h.on_start([state](CpuState& c) {
      boss_world();
      set_field(wram::Sprite_State, kBoss, state);
      c.a = c.x = 0x01C0;  // the type x 4, as the actor loop leaves it
      c.y = 0x3333;
    });
  }
};

// Each state reaches its table word's handler. A stand-in logs Y = the boss
// and A = X = twice the state, and only its own instructions run in the
// interpreter (the body's five do not); a built handler runs as its body and
// is seen by the first stub it calls.
TEST_F(BossBodyTest, SpriteType70RunsNativelyUpToItsStateHandler) {
  qel_test::expect_body_runs_each_state(
      h, kBody, 15, [this](uint16_t state) { start(state); },
      [](uint16_t state, const MachineOutcome& interpreted, const MachineOutcome& native) {
        const uint16_t x = static_cast<uint16_t>(2 * state);
        const std::vector<uint16_t> log = logged(native);
        ASSERT_FALSE(log.empty());
        if (built(kTable[state])) {
          EXPECT_NE(log.front(), kTable[state]);
          // Every built handler begins with a call into a stub: the movement
          // routine (group 1, with its number) or the player's slot (group 2's
          // lean). Nothing of the handler itself is interpreted.
          EXPECT_TRUE(log.front() == kMove || log.front() == kPlayerSlot) << std::hex << log.front();
          EXPECT_GT(interpreted.interpreted_instructions - native.interpreted_instructions, 5u);
        } else {
          EXPECT_EQ(log, (std::vector<uint16_t>{kTable[state], x, x, kBoss}));
          EXPECT_EQ(interpreted.interpreted_instructions - native.interpreted_instructions, 5u);
        }
        EXPECT_EQ(field(native, wram::Sprite_State), state == 11 ? state + 1 : state);  // only the set-up steps it
      });
}

// A word that names none of the handlers goes to the runtime's dispatch by
// address; nothing checks the range (state 15 reads the first handler's
// bytes as its word).
TEST_F(BossBodyTest, StrayTableWordRunsInTheInterpreter) {
  uint16_t table[15];
  std::copy(std::begin(kTable), std::end(kTable), table);
  table[14] = kStrayWord;
  h.place(state_table_source(table));
  start(14);
  MachineOutcome o = qel_test::run_both(h, kBody, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kStrayWord, 28, 28, kBoss}));
}

// Y = DP $82 and X = twice the state on the very first frame, whatever the
// actor loop left in the registers.
TEST_F(BossBodyTest, HandlerFindsTheBossInYAndTwiceTheStateInX) {
  for (const uint16_t state : {uint16_t{0}, uint16_t{3}, uint16_t{14}}) {
    SCOPED_TRACE(state);
    h.on_start([state](CpuState& c) {
      boss_world();
      set16(wram::Sprite_CurrentSlot, 0x1E);
      set_field(wram::Sprite_State, 0x1E, state);
      c.a = c.x = c.y = 0xFFFF;
    });
    const MachineOutcome o = qel_test::run_both(h, kBody, {.call_kind = kCallKindJsl});
    const uint16_t x = static_cast<uint16_t>(2 * state);
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kTable[state], x, x, 0x1E}));
    // From the pattern: "The body keeps no state of its own and writes
    // nothing" (the stand-in only logs).
    qel_test::expect_declared_changes(h, kBody, {}, {.call_kind = kCallKindJsl});
  }
}

// As the actor loop reaches it: the type main's long jump, then the body,
// both native; only the stand-in runs in the interpreter.
TEST_F(BossBodyTest, TypeMainReachesTheHandlerNatively) {
  qel_test::expect_type_main_reaches_handlers_natively(
      h, 0xBF8377, {0, 4}, [this](uint16_t state) { start(state); },
      [](uint16_t state) { return kTable[state]; }, kBoss);
}

TEST_F(BossBodyTest, DeadlinesEndAsTheWholeRun) {
  for (const uint16_t state : {uint16_t{0}, uint16_t{5}, uint16_t{7}}) {
    SCOPED_TRACE(state);
    start(state);
    const std::vector<uint32_t> yields = cut_all_through(h, kBody, kCallKindJsl);
    EXPECT_TRUE(has(yields, kBody));
  }
}

// Each routine of the body and of groups 1 and 2 (the shared blink step and
// camera lean among them) has its record in the game's dispatch table.
TEST(BossRecords, EveryRoutineHasItsRecordInTheGameTable) { qel_test::expect_m0x0_records(kBossRoutines); }

// The shared steps serve callers of other groups: an interpreted handler
// stand-in calls the blink step and the lean by JSR, and both run as their
// bodies (the stand-in's own instructions are the only interpreted ones).
TEST_F(BossBodyTest, SharedStepsServeOtherGroupsHandlers) {
  h.place(R"(
    org $B6:FE80
      JSR $DA26; BCS keep; LDA #$0001; STA $11A1,X
keep: JSR $FB74
      RTL
  )");
  // The same image without the bodies: every instruction interpreted.
  DiffHarness plain;
  plain.place(qel_listing::boss_group1);
  plain.place(qel_listing::boss_group2);
  qel_test::place_stubs(plain, stubs());
  plain.place(R"(
    org $B6:FE80
      JSR $DA26; BCS keep; LDA #$0001; STA $11A1,X
keep: JSR $FB74
      RTL
  )");
  for (const uint16_t timer : {uint16_t{1}, uint16_t{8}}) {
    SCOPED_TRACE(timer);
    const auto prepare = [timer](CpuState& c) {
      boss_world();
      set_field(kTimer, kBoss, timer);
      set_field(wram::Sprite_Pose, kBoss, 0x0120);
      set_field(wram::Sprite_XPos, kBoss, 0x0400);
      set_field(wram::Sprite_XPos, kPlayer, 0x0500);
      c.x = kBoss;
    };
    h.on_start(prepare);
    plain.on_start(prepare);
    const MachineOutcome o = qel_test::run_both(h, 0xB6FE80, {.call_kind = kCallKindJsl}, false);
    const MachineOutcome all = plain.run(0xB6FE80, {.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl});
    EXPECT_EQ(qel_test::outcome_diff(all, o), "");
    EXPECT_EQ(field(o, kTimer), timer - 1);
    EXPECT_EQ(field(o, kMask), timer == 1 ? 1 : 0);
    EXPECT_EQ(field(o, wram::Sprite_Pose), timer == 8 ? 0 : 0x0120);  // 8 has its low two bits clear
    EXPECT_EQ(word(o, wram::Camera_OffsetX), 0xFFC0);                 // the player 256 pixels right
    EXPECT_EQ(logged(o), (std::vector<uint16_t>{kPlayerSlot}));
    // Neither step ran in the interpreter: the blink step's five or more
    // instructions and the lean's dozen are missing from the count.
    EXPECT_GE(all.interpreted_instructions - o.interpreted_instructions, 17u);
  }
}

}  // namespace
