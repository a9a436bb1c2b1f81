// The player actor mains and the shared player main: each character's main
// sets its index, takes the events posted to that character, clears bit 15
// of its state flags and reaches the handler that the image's state table
// names for its state, with the stated registers; the same through the
// bodies as in the interpreter, whole and cut by frame deadlines.
#include "game/player_main/tests/mains_fixture.h"
#include "game/tests/dispatch_records.h"

namespace {

using namespace mains_fixture;

// States whose handlers the tests choose; the table's other words are
// shuffled.
const std::map<int, uint16_t> kChosen = {{0, 0x9FEE}, {1, 0x8FBA}, {0x2A, 0x874A}, {86, 0x87F2}};
const std::array<uint16_t, 87> kTable = state_table(kChosen);

struct Start {
  uint16_t slot = 2, state = 0, flags = 0, lead_events = 0, second_events = 0;
};

class PlayerMainTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    qel_test::reset_runtime();
    h.place(qel_listing::player_main_mains);
    h.place(logger_source() + table_source(kTable));
    for (const auto& [state, handler] : kChosen) h.place(handler_stub(handler));
    qel_test::add_routines(h, kMainRoutines);
  }
  // The actor loop's view: the slot being run, the character's state and
  // flags, events posted to both characters; DP $84 and $BA hold stale
  // values, the other character's slot a state and flags of its own.
  void start(const Start& s) {
    h.on_start([s](CpuState& c) {
      set16(wram::Sprite_CurrentSlot, s.slot);
      set16(wram::Player_CharIndex, 0x5555);
      set16(wram::Player_FrameFlags, 0xAAAA);
      set16(static_cast<uint16_t>(wram::Sprite_State + s.slot), s.state);
      set16(static_cast<uint16_t>(wram::Sprite_StateFlags + s.slot), s.flags);
      set16(static_cast<uint16_t>(wram::Sprite_State + (s.slot ^ 6)), 0x2A);
      set16(static_cast<uint16_t>(wram::Sprite_StateFlags + (s.slot ^ 6)), 0x8421);
      set16(wram::PlayerChar_PendingEvents, s.lead_events);
      set16(wram::PlayerChar_PendingEvents + 2, s.second_events);
      c.a = 0x0101;
      c.x = 0x0202;
      c.y = 0x0303;
    });
  }
};

// Both characters, a state of each table end, the bit-15 state and flag
// words with and without bit 15: the handler of the table's word for the
// state runs with X = A = state x 2, Y = slot, carry = bit 15 of the state,
// the character's own posted events in DP $BA and bit 15 of the flags clear.
TEST_F(PlayerMainTest, EachCharacterReachesItsStateHandlerWithTheStatedEntry) {
  struct Case {
    uint16_t state, flags;
  };
  const Case cases[] = {{0, 0xFFFF}, {0x2A, 0x8000}, {86, 0x1234}, {0x8001, 0x8001}};
  for (const Character ch : {kLead, kSecond}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "slot " << ch.slot << " state $" << hex4(k.state));
      const uint16_t own = ch.index == 0 ? 0x0001 : 0x8001, other = 0x00F1;
      Start s{ch.slot, k.state, k.flags, ch.index == 0 ? own : other, ch.index == 0 ? other : own};
      start(s);
      const MachineOutcome o = run_both_mains(h, ch.main);
      const uint16_t doubled = static_cast<uint16_t>(k.state << 1);
      const HandlerEntry expected{kTable[doubled / 2], doubled, doubled, ch.slot, static_cast<uint16_t>(k.state >> 15),
                                  own, ch.index, static_cast<uint16_t>(k.flags & 0x7FFF)};
      EXPECT_EQ(handler_entries(o), std::vector<HandlerEntry>{expected});
      // The character's posted word is emptied; the partner's is kept, and
      // so are the partner slot's flags.
      EXPECT_EQ(word(o, wram::PlayerChar_PendingEvents + ch.index), 0);
      EXPECT_EQ(word(o, wram::PlayerChar_PendingEvents + (ch.index ^ 2)), other);
      EXPECT_EQ(word(o, wram::Sprite_StateFlags + (ch.slot ^ 6)), 0x8421);
      EXPECT_EQ(word(o, wram::Player_CharIndex), ch.index);
      EXPECT_EQ(word(o, wram::Player_FrameFlags), own);
      // The handler's RTL went straight back to the caller of the main.
      EXPECT_EQ(o.s, 0x01FF);
      // From the pattern: `Player_CharIndex`, `Player_FrameEvents`, the
      // emptied pending word and the slot's state flags.
      run_mains_declared(h, ch.main,
                         {.results = {qel_test::wram_cells(wram::Player_CharIndex),
                                      qel_test::wram_cells(wram::Player_FrameFlags),
                                      qel_test::wram_cells(wram::PlayerChar_PendingEvents + ch.index),
                                      qel_test::field_cells(wram::Sprite_StateFlags, ch.slot)}});
    }
  }
}

// The state number is not checked: a state from 87 on reads a word behind
// the table. A word that names a handler runs that handler; any other word
// leaves the frame to the interpreter at $BF:word, which runs the code there
// with the same entry.
TEST_F(PlayerMainTest, StatesBehindTheTableJumpThroughTheWordsThere) {
  struct Case {
    uint16_t state, word_there;
  };
  const Case cases[] = {{87, 0x9001}, {90, 0x9F80}};
  h.place("org $BF:8573\ndw $9001\ndw $0000\ndw $0000\ndw $9F80\n" + handler_stub(0x9001) + handler_stub(0x9F80));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.state);
    start({kSecond.slot, k.state, 0x8000, 0, 0x0001});
    const MachineOutcome o = run_both_mains(h, kSecond.main);
    const uint16_t x = static_cast<uint16_t>(2 * k.state);
    EXPECT_EQ(handler_entries(o), (std::vector<HandlerEntry>{{k.word_there, x, x, kSecond.slot, 0, 1, 2, 0}}));
    EXPECT_EQ(o.s, 0x01FF);
  }
}

// Type 0x00's main, reached like any other main, returns at once and
// changes nothing.
TEST_F(PlayerMainTest, TypeZeroMainChangesNothing) {
  start({kLead.slot, 0x2A, 0x8000, 0x0001, 0x0001});
  const MachineOutcome o = run_both_mains(h, kNoneMain, 0);
  EXPECT_TRUE(handler_entries(o).empty());
  EXPECT_EQ(o.a, 0x0101);
  EXPECT_EQ(o.x, 0x0202);
  EXPECT_EQ(o.y, 0x0303);
  EXPECT_EQ(o.s, 0x01FF);
  EXPECT_EQ(word(o, wram::Player_CharIndex), 0x5555);
  EXPECT_EQ(word(o, wram::Player_FrameFlags), 0xAAAA);
  EXPECT_EQ(word(o, wram::PlayerChar_PendingEvents), 0x0001);
  EXPECT_EQ(word(o, wram::Sprite_StateFlags + kLead.slot), 0x8000);
  run_mains_declared(h, kNoneMain, {}, 0);
}

// Two frames of both characters, as the actor loop runs them: each frame
// takes only the events posted to its own character since that
// character's last frame, and bit 15 of the flags, set again between the
// frames, is clear at every handler entry. The run through the bodies
// leaves the same machine as one wholly interpreted.
TEST_F(PlayerMainTest, BothCharactersRunTheirMainEveryFrameAndTakeTheirOwnEvents) {
  const std::string driver = R"(
    org $C2:0000
    LDA #$0002; STA $82; JSL $BF:84A6
    LDA #$0001; STA $16FD
    LDA #$0004; STA $82; JSL $BF:849F
    LDA $1273; ORA #$8000; STA $1273
    LDA $1275; ORA #$8000; STA $1275
    LDA #$0002; STA $82; JSL $BF:84A6
    LDA #$0004; STA $82; JSL $BF:849F
    RTL
  )";
  auto prepare = [](CpuState&) {
    set16(wram::Sprite_State + 2, 0x2A);
    set16(wram::Sprite_State + 4, 86);
    set16(wram::Sprite_StateFlags + 2, 0x8003);
    set16(wram::Sprite_StateFlags + 4, 0x8000);
    set16(wram::PlayerChar_PendingEvents, 0x0001);
    set16(wram::PlayerChar_PendingEvents + 2, 0);
  };
  h.place(driver);
  h.on_start(prepare);
  DiffHarness plain;  // the same image, no bodies
  plain.place(qel_listing::player_main_mains);
  plain.place(logger_source() + table_source(kTable) + driver);
  for (const auto& [state, handler] : kChosen) plain.place(handler_stub(handler));
  plain.on_start(prepare);
  const qel_test::RunOptions run{.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl};
  MachineOutcome interpreted = plain.run(0xC20000, run);
  const MachineOutcome bodies = h.run(0xC20000, run);
  ASSERT_TRUE(bodies.finished);
  EXPECT_EQ(interpreted.cycles, bodies.cycles + 4 * kSharedMainExtra);
  interpreted.cycles = bodies.cycles;
  EXPECT_EQ(qel_test::outcome_diff(interpreted, bodies), "");
  EXPECT_LT(bodies.interpreted_instructions, interpreted.interpreted_instructions);
  const std::vector<HandlerEntry> expected = {
      {0x874A, 0x54, 0x54, 2, 0, 1, 0, 0x0003},
      {0x87F2, 0xAC, 0xAC, 4, 0, 0, 2, 0x0000},
      {0x874A, 0x54, 0x54, 2, 0, 1, 0, 0x0003},
      {0x87F2, 0xAC, 0xAC, 4, 0, 0, 2, 0x0000},
  };
  EXPECT_EQ(handler_entries(bodies), expected);
  EXPECT_EQ(word(bodies, wram::PlayerChar_PendingEvents), 0);
  EXPECT_EQ(word(bodies, wram::Player_CharIndex), 2);
}

// Frame deadlines: at a main's entry the body yields there; after the
// character main's own run it yields at the shared main's entry (the tail
// transfer's prologue), and the interpreter goes on from there; later cuts
// end as the whole run does. A cut that let the shared main run as a body
// ends with its documented cycle count.
TEST_F(PlayerMainTest, DeadlineCutsYieldAtTheMainsAndTheSharedMain) {
  struct Case {
    Character ch;
    uint64_t own_run;  // master cycles of the character main's run (8 per cycle)
  };
  for (const Case& k : {Case{kLead, 4 * 8}, Case{kSecond, 10 * 8}}) {
    start({k.ch.slot, 0x2A, 0x8000, 0x0001, 0x0001});
    const qel_test::RunOptions whole_run{.way = qel_test::RunWay::Interpreted, .call_kind = kCallKindJsl};
    const MachineOutcome whole = h.run(k.ch.main, whole_run);
    ASSERT_TRUE(whole.finished);
    const uint64_t at = h.entry_clock(k.ch.main, kCallKindJsl);
    struct Cut {
      uint64_t offset;
      uint32_t yield;  // 0: any, or none
      uint64_t extra;  // cycles the interpreter counts more
    };
    const Cut cuts[] = {{0, k.ch.main, 0},    {1, kSharedMain, 0},       {k.own_run, kSharedMain, 0},
                        {k.own_run + 1, 0, 2}, {k.own_run + 52 * 8, 0, 2}, {4000, 0, 2}};
    for (const Cut& c : cuts) {
      SCOPED_TRACE(testing::Message() << "slot " << k.ch.slot << " deadline entry+" << c.offset);
      const MachineOutcome cut =
          h.run(k.ch.main, {.way = qel_test::RunWay::Body, .call_kind = kCallKindJsl, .deadline = at + c.offset});
      ASSERT_TRUE(cut.finished);
      if (c.yield != 0) {
        ASSERT_FALSE(cut.yields.empty());
        EXPECT_EQ(cut.yields.front(), c.yield);
      }
      MachineOutcome expected = whole;
      EXPECT_EQ(expected.cycles, cut.cycles + c.extra);
      expected.cycles = cut.cycles;
      EXPECT_EQ(qel_test::outcome_diff(expected, cut), "");
      EXPECT_EQ(handler_entries(cut).size(), 1u);
    }
  }
}

TEST(PlayerMainRecords, EveryMainHasItsRecordWithItsM0X0Body) { qel_test::expect_m0x0_records(kMainRoutines); }

}  // namespace
