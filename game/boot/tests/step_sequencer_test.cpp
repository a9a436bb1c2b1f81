// The step sequencer: start, advance, load and their far forms, and the
// interrupts-off switch, run from their listing and as bodies.
#include "game/boot/boot_step_sequencer.bodies.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/boot/boot_step_sequencer.image.h"
#include "game/wram.h"
#include "testsupport/declared_changes.h"

namespace {

using namespace boot_test;

const char* const kListAndCaller = R"(
    org $80:81E3        // the step list: nine stage offsets, up to $80:81F5
    dw $9000, $9011, $9022, $9033, $9044, $9055, $9066, $9077, $9088

    org $80:9100        // two advances in a row
    JSR $81D1
    JSR $81D1
    RTS
)";

void place_code(DiffHarness& h) {
  h.place(qel_listing::boot_step_sequencer);
  h.place(kListAndCaller);
}

const qel_test::RoutineRow kRoutines[] = {
#include "game/boot/boot_step_sequencer.routine_rows.inc"
};

// The three sequencer words, the start's and the advance's only results.
const qel_test::DeclaredChanges kSequencerWords{.results = {qel_test::wram_cells(wram::Game_StepRoutine, 6)}};

constexpr uint16_t kListEntry(int n) { return static_cast<uint16_t>(0x9000 + 0x11 * n); }

class StepSequencerTest : public ::testing::Test {
 protected:
  DiffHarness h;

  void SetUp() override {
    qel_test::reset_runtime();
    place_code(h);
    qel_test::add_routines(h, kRoutines);
  }

  // A list already running at `index`, and A as the caller leaves it.
  void running(uint16_t list, uint16_t index, uint16_t a = 0x1234) { h.on_start(start_state(list, index, a)); }
  static std::function<void(CpuState&)> start_state(uint16_t list, uint16_t index, uint16_t a = 0x1234) {
    return [=](CpuState& c) {
      qel_test::set_wram16(0x7E0000 | wram::Game_StepList, list);
      qel_test::set_wram16(0x7E0000 | wram::Game_StepIndex, index);
      qel_test::set_wram16(0x7E0000 | wram::Game_StepRoutine, 0xEEEE);
      c.a = a;
    };
  }
};

// Starting a list resets the index, also when another list is mid-way, and
// loads the first stage in the same call; the far form does the same.
TEST_F(StepSequencerTest, StartingAListResetsTheIndexAndLoadsItsFirstStage) {
  for (const uint8_t kind : {kCallKindJsr, kCallKindJsl}) {
    SCOPED_TRACE(int(kind));
    running(0x81E5, 2, 0x81E3);
    const uint32_t entry = kind == kCallKindJsr ? 0x8081C9 : 0x8081C5;
    const MachineOutcome o = run_both(h, entry, {.call_kind = kind});
    EXPECT_EQ(word(o, wram::Game_StepList), 0x81E3);
    EXPECT_EQ(word(o, wram::Game_StepIndex), 0);
    EXPECT_EQ(word(o, wram::Game_StepRoutine), kListEntry(0));
    EXPECT_EQ(o.a, kListEntry(0));
    EXPECT_EQ(o.x, 0x81E3);
    EXPECT_EQ(o.s, 0x01FF);
    qel_test::expect_declared_changes(h, entry, kSequencerWords, {.call_kind = kind});
  }
}

// A list started at $81E5 with index 2 and one started at $81E3 with index 3
// run the same stage; the load leaves X = list + 2 x index and A = the stage.
TEST_F(StepSequencerTest, LoadReadsListPlusTwiceTheIndex) {
  struct Case {
    uint16_t list, index;
  };
  for (const Case c : {Case{0x81E5, 2}, Case{0x81E3, 3}}) {
    running(c.list, c.index);
    const MachineOutcome o = run_both(h, 0x8081D4);
    EXPECT_EQ(word(o, wram::Game_StepRoutine), kListEntry(3));
    EXPECT_EQ(o.a, kListEntry(3));
    EXPECT_EQ(o.x, c.list + 2 * c.index);
    EXPECT_EQ(o.flag_c, 0);
  }
}

// Two advances are two stages; advancing past the ninth entry loads the
// code that follows the list (no end test).
TEST_F(StepSequencerTest, EachAdvanceMovesOneStageWithoutAnEndTest) {
  MachineOutcome o = run_against_plain_image(h, place_code, start_state(0x81E3, 4), 0x809100);
  EXPECT_EQ(word(o, wram::Game_StepIndex), 6);
  EXPECT_EQ(word(o, wram::Game_StepRoutine), kListEntry(6));

  running(0x81E3, 8);
  o = run_both(h, 0x8081C1, {.call_kind = kCallKindJsl});
  EXPECT_EQ(word(o, wram::Game_StepIndex), 9);
  EXPECT_EQ(word(o, wram::Game_StepRoutine), 0x20E2);  // SEP #$20 at $80:81F5
  qel_test::expect_declared_changes(h, 0x8081C1, kSequencerWords, {.call_kind = kCallKindJsl});
}

TEST_F(StepSequencerTest, InterruptsOffClearsHdmaAndTheNmiEnable) {
  h.on_start([](CpuState&) {
    cpu_write8(&g_cpu, 0x80, 0x4200, 0xB1);
    cpu_write8(&g_cpu, 0x80, 0x420C, 0x0F);
  });
  const MachineOutcome o = run_both(h, 0x8081F5);
  qel_test::expect_declared_changes(h, 0x8081F5, {.io = {0x4200, 0x420C}});
  EXPECT_EQ(g_vexa->timing.nmi_enable, 0);
  EXPECT_EQ(g_vexarecomp_last_hdmaen, 0);
  EXPECT_EQ(o.flag_m, 0);
}

// Deadlines inside the far start: the body yields at the entry of the routine
// it reached and the interpreter finishes the chain.
TEST_F(StepSequencerTest, CutChainsResumeWhereTheyStopped) {
  running(0x81E5, 2, 0x81E3);
  const std::vector<uint32_t> yields =
      expect_same_when_cut(h, 0x8081C5, {0, 6 * 8, 6 * 8 + 13 * 8}, {.call_kind = kCallKindJsl});
  EXPECT_EQ(yields, (std::vector<uint32_t>{0x8081C5, 0x8081C9, 0x8081D4}));
}

}  // namespace
