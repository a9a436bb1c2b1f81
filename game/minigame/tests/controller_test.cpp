// The minigame controller's body and token watch: the body enters the
// handler its state word names through the table at $B6:C6F2 natively, with
// Y = the controller, A = X = the state x 2, and a handler without a body
// (or a word that names no handler) runs in the interpreter; the token watch
// requests player state 1 or 2 from its linked actor; both cut by deadlines.
#include "game/minigame/tests/minigame_fixture.h"
#include "testsupport/declared_changes.h"
#include "game/tests/type_main_dispatch.h"

namespace {

using namespace minigame_test;

// The 13 handlers, and the table of the synthetic image: state n selects
// kTable[n]. Deliberately not in address order.
constexpr uint16_t kHandlers[13] = {0xC70C, 0xC73F, 0xC75E, 0xC780, 0xC7A8, 0xC7E8, 0xC8AC,
                                    0xC960, 0xC97B, 0xC9A5, 0xC9C1, 0xC9E6, 0xCA6F};
constexpr uint16_t kTable[13] = {0xCA6F, 0xC9E6, 0xC70C, 0xC8AC, 0xC73F, 0xC9A5, 0xC7E8,
                                 0xC75E, 0xC960, 0xC780, 0xC9C1, 0xC7A8, 0xC97B};
constexpr uint16_t kTokenWatchState = 2;
constexpr uint16_t kStrayWord = 0xFE40;  // a table word that names no handler

std::string table_source(const uint16_t (&words)[13]) {
  return qel_test::words_source(0xB6C6F2, std::vector<uint16_t>(std::begin(words), std::end(words)));
}

// A handler stand-in logs (its address, A, X, Y) and returns; it keeps
// nothing a caller could rely on.
qel_test::Stub handler_stub(uint16_t address) {
  return {.at = 0xB60000u | address, .logs = qel_test::kLogAXY, .spoils = qel_test::kSpoilAll};
}

// The body with the token watch as the only handler of the listing; every
// other handler is a logging stand-in in the interpreter.
class ControllerDispatchTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    const qel_test::RoutineRow rows[] = {
#include "game/minigame/minigame_controller.routine_rows.inc"
    };
    qel_test::place_listings(h, {&qel_listing::minigame_controller}, rows);
    std::vector<qel_test::Stub> handlers = stubs();
    for (const uint16_t a : kHandlers) {
      if (a != 0xC70C) handlers.push_back(handler_stub(a));
    }
    handlers.push_back(handler_stub(kStrayWord));
    qel_test::place_stubs(h, handlers);
    h.place(table_source(kTable));
  }
  void start(uint16_t state, uint16_t request = 0x7777) {
    h.on_start([state, request](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kController);
      set_field(wram::Sprite_Type, kController, 0x6C);
      set_field(wram::Sprite_State, kController, state);
      set16(wram::Player_StateRequest, request);
      c.a = 0x1111;
      c.x = 0x2222;
      c.y = 0x3333;
    });
  }
};

// Each state enters its table word's handler with Y = the controller and A =
// X = the state x 2; only the handler runs in the interpreter (the body's
// five instructions do not).
TEST_F(ControllerDispatchTest, EachStateEntersItsTableWordsHandler) {
  qel_test::expect_body_runs_each_state(
      h, kBody, 13, [this](uint16_t state) { start(state); },
      [](uint16_t state, const MachineOutcome& interpreted, const MachineOutcome& native) {
        const uint16_t x = static_cast<uint16_t>(2 * state);
        if (kTable[state] == 0xC70C) {
          EXPECT_TRUE(logged(native).empty());
          EXPECT_EQ(word(native, wram::Player_StateRequest), 2);  // no link
          EXPECT_GT(interpreted.interpreted_instructions - native.interpreted_instructions, 5u);  // the watch too
        } else {
          EXPECT_EQ(logged(native), (std::vector<uint16_t>{kTable[state], x, x, kController}));
          EXPECT_EQ(interpreted.interpreted_instructions - native.interpreted_instructions, 5u);
          EXPECT_EQ(word(native, wram::Player_StateRequest), 0x7777);
        }
      });
}

// A word that names none of the handlers goes to the runtime's dispatch by
// address (the interpreter here); state 12 reads the table's last word.
TEST_F(ControllerDispatchTest, StrayTableWordRunsInTheInterpreter) {
  uint16_t table[13];
  for (int i = 0; i < 13; ++i) table[i] = kTable[i];
  table[12] = kStrayWord;
  h.place(table_source(table));
  start(12);
  const MachineOutcome o = qel_test::run_both(h, kBody, {.call_kind = kCallKindJsl});
  EXPECT_EQ(logged(o), (std::vector<uint16_t>{kStrayWord, 24, 24, kController}));
}

// As the actor loop reaches it: the type main's long jump, then the body,
// both native; only the handler runs in the interpreter.
TEST_F(ControllerDispatchTest, TypeMainReachesTheHandlerNatively) {
  qel_test::expect_type_main_reaches_handlers_natively(
      h, 0xBF837F, {0, 6}, [this](uint16_t state) { start(state); },
      [](uint16_t state) { return kTable[state]; }, kController);
}

TEST_F(ControllerDispatchTest, DeadlinesEndAsTheWholeRun) {
  for (const uint16_t state : {uint16_t{0}, kTokenWatchState, uint16_t{12}}) {
    SCOPED_TRACE(state);
    start(state);
    const std::vector<uint32_t> yields =
        cut_all_through(h, kBody, kCallKindJsl, 70);
    EXPECT_EQ(yields.front(), kBody);
  }
}

// ---- the token watch ------------------------------------------------------------

constexpr uint16_t kToken = 0x1C;
constexpr uint16_t kUnchanged = 0x7777;

struct WatchCase {
  const char* what;
  uint16_t link;        // the controller's $1375
  uint16_t type, state; // of the slot kToken
  uint16_t request;     // Player_StateRequest afterwards
};

TEST_F(ControllerDispatchTest, TokenWatchRequestsThePlayerStates) {
  const WatchCase cases[] = {
      {"no link", 0, 0x45, 2, 2},
      {"link with bit 15", 0x8000 | kToken, 0x45, 0, 1},
      {"free slot", kToken, 0, 0, 1},
      {"token state 0", kToken, 0x45, 0, kUnchanged},
      {"token state 1", kToken, 0x45, 1, kUnchanged},
      {"token state 2", kToken, 0x45, 2, 1},
      {"token state 3", kToken, 0x45, 3, 1},
      {"token state 4", kToken, 0x45, 4, kUnchanged},
      {"token state 5", kToken, 0x45, 5, kUnchanged},
      {"other type in state 2", kToken, 0x46, 2, kUnchanged},
      {"other type in state 3", kToken, 0x01, 3, kUnchanged},
  };
  for (const WatchCase& t : cases) {
    SCOPED_TRACE(t.what);
    for (const uint32_t entry : {kTokenWatch, kBody}) {
      h.on_start([t](CpuState& c) {
        set16(wram::Sprite_CurrentSlot, kController);
        set_field(wram::Sprite_Type, kController, 0x6C);
        set_field(wram::Sprite_State, kController, kTokenWatchState);
        set_field(kLink1, kController, t.link);
        set_field(wram::Sprite_Type, kToken, t.type);
        set_field(wram::Sprite_State, kToken, t.state);
        // A slot offset with bit 15 set reads nothing: its would-be fields
        // hold a token in state 2.
        const uint16_t masked = static_cast<uint16_t>(t.link & 0x7FFF);
        if (t.link & 0x8000) {
          set_field(wram::Sprite_Type, masked, 0x45);
          set_field(wram::Sprite_State, masked, 2);
        }
        set16(wram::Player_StateRequest, kUnchanged);
        c.y = kController;
        c.x = c.a = 2 * kTokenWatchState;
      });
      const MachineOutcome o = qel_test::run_both(h, entry, {.call_kind = kCallKindJsl});
      EXPECT_EQ(word(o, wram::Player_StateRequest), t.request);
      // The watch's one result: the player state it requests.
      qel_test::expect_declared_changes(h, entry, {.results = {qel_test::wram_cells(wram::Player_StateRequest)}},
                                        {.call_kind = kCallKindJsl});
      EXPECT_EQ(field(o, wram::Sprite_State, kController), kTokenWatchState);  // the state stays
      EXPECT_EQ(field(o, kLink1, kController), t.link);
    }
  }
}

TEST_F(ControllerDispatchTest, TokenWatchCutByDeadlines) {
  for (const uint16_t state : {uint16_t{1}, uint16_t{3}}) {
    h.on_start([state](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, kController);
      set_field(kLink1, kController, kToken);
      set_field(wram::Sprite_Type, kToken, 0x45);
      set_field(wram::Sprite_State, kToken, state);
      c.y = kController;
    });
    const std::vector<uint32_t> yields =
        cut_all_through(h, kTokenWatch, kCallKindJsl, 50);
    EXPECT_EQ(yields.front(), kTokenWatch);
  }
}

}  // namespace
