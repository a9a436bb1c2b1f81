// The game's random step: sequences from a table of seeds against the stated
// formula, the body against the interpreter, the stated examples, and A's
// high byte kept.
#include "testsupport/declared_changes.h"
#include "game/world_map/tests/side_screens_fixture.h"

namespace {

using namespace side_screens_fixture;

using State = std::array<uint8_t, 4>;

// Calls the step $00 times from $80:9000, storing every returned A (16 bits)
// from $7F:0000 on; A enters the first call as $5A00.
const char* const kSequenceDriver = R"(
  org $80:9000
  LDA #$5A00
  LDX #$0000
  loop: JSR $C219
  STA $7F:0000,X
  INX
  INX
  CPX $00
  BNE loop
  RTS
)";

const State kSeeds[] = {
    {0x00, 0x00, 0x00, 0x00}, {0x00, 0x80, 0x00, 0x00}, {0x01, 0x02, 0x03, 0x04}, {0xFF, 0xFF, 0xFF, 0xFF},
    {0x55, 0xAA, 0xAA, 0x55}, {0x12, 0x34, 0x56, 0x78}, {0x80, 0x00, 0x80, 0x01}, {0x00, 0x7F, 0xC0, 0x00},
};

void set_state(const State& s) {
  for (int i = 0; i < 4; ++i) qel_test::set_wram8(0x7E0038 + i, s[i]);
}
State state_of(const MachineOutcome& o) {
  return {wram_byte(o, 0x38), wram_byte(o, 0x39), wram_byte(o, 0x3A), wram_byte(o, 0x3B)};
}

TEST(RandomStep, SequencesFromSeedsFollowTheFormula) {
  constexpr int kSteps = 64;
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    SCOPED_TRACE(e.name);
    for (const State& seed : kSeeds) {
      SCOPED_TRACE(testing::Message() << "seed " << int(seed[0]) << "," << int(seed[1]) << "," << int(seed[2]) << ","
                                      << int(seed[3]));
      qel_test::reset_runtime();
      DiffHarness reference, h;
      for (DiffHarness* x : {&reference, &h}) {
        place_writer(*x, x == &h);
        x->place(kSequenceDriver);
        x->on_start(qel_test::entered(e, [&seed](CpuState&) {
          set_state(seed);
          qel_test::set_wram16(0x7E0000, 2 * kSteps);
        }));
      }
      const MachineOutcome interpreted = reference.run(0x809000, {.way = RunWay::Interpreted});
      const MachineOutcome native = h.run(0x809000, {.way = RunWay::Interpreted});
      ASSERT_TRUE(native.finished);
      EXPECT_EQ(qel_test::outcome_diff(interpreted, native), "");
      EXPECT_LT(native.interpreted_instructions, interpreted.interpreted_instructions);

      State s = seed;
      for (int i = 0; i < kSteps; ++i) {
        s = random_step_model(s);
        ASSERT_EQ(wram_word(native, 0x7F0000 + 2 * i), 0x5A00 | s[0]) << "step " << i;
      }
      EXPECT_EQ(state_of(native), s);
    }
  }
}

TEST(RandomStep, StatedExamplesAndRegisters) {
  struct Case {
    State before, after;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},  // all zero stays all zero
      {{0x00, 0x80, 0x00, 0x00}, {0x82, 0x00, 0x00, 0x80}},  // k = 1, r = $02
      {{0x01, 0x02, 0x03, 0x04}, {0x0E, 0x07, 0x01, 0x02}},  // k = 0, r = $0C
  };
  for (const qel_test::EntryState& e : qel_test::kEntryStates) {
    SCOPED_TRACE(e.name);
    for (const Case& c : cases) {
      qel_test::reset_runtime();
      DiffHarness h;
      place_writer(h);
      h.on_start(qel_test::entered(e, [&c](CpuState& st) {
        set_state(c.before);
        st.a = 0xC3A5;
        st.x = 0x1111;
        st.y = 0x2222;
      }));
      const MachineOutcome o = run_both(h, kRandomStep);
      EXPECT_EQ(state_of(o), c.after);
      EXPECT_EQ(o.a, 0xC300 | c.after[0]);  // high byte kept, low byte the new DP $38
      EXPECT_EQ(o.x, 0x1111);
      EXPECT_EQ(o.y, 0x2222);
      EXPECT_EQ(o.flag_m, 0);
      EXPECT_EQ(o.s, 0x01FF);
      // From the pattern only `Game_RandomState` (DP $38-$3B) changes.
      qel_test::expect_declared_changes(h, kRandomStep, {.results = {qel_test::dp_cells(0x38, 4)}});
      // Cut at the frame deadline at the entry and later: the same end state.
      expect_same_when_cut(h, kRandomStep, {0, 8, 40, 200});
    }
  }
}

}  // namespace
