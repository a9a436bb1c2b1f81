// The mode switch and the NMI-vector installs against the interpreter running
// their listing, up to the wait at $80:80F7.
#include <gtest/gtest.h>

#include "game/boot/boot_mode_switch.bodies.h"
#include "game/boot/boot_reset.bodies.h"
#include "game/boot/boot_mode_switch.image.h"
#include "game/bodies.h"
#include "game/boot/boot_screen_helpers.bodies.h"
#include "game/boot/boot_screen_helpers.image.h"
#include "game/boot/boot_step_sequencer.bodies.h"
#include "game/boot/boot_step_sequencer.image.h"
#include "game/boot/tests/boot_fixture.h"
#include "game/tests/fixture_names.h"
#include "testsupport/game_fixture.h"
#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
#include "testsupport/diff_harness.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/test_env.h"

namespace {

using namespace qel_test::fixture_names;

constexpr uint32_t kWaitResume = 0x8080F8;
constexpr uint16_t kMusicMark = 0x2030;  // written by the music-data transfer stub

// The callees of other families, as small stand-ins that keep no register
// (the text names none they keep), and the step list.
const char* const kCallees = R"(
  // CODE_80C239: the music data, once.
  org $80:C239
  LDA $0525; BNE done; LDA #$0001; STA $0525; JSL $8A:B3F1
  done: LDX #$C3C3; LDY #$C3C3; SEC; RTL
  org $8A:B3F1
  LDA #$B3F1; STA $7E:2030; RTL
  // CODE_8081C9: start the step list in A (its word read in bank $00).
  org $80:81C9
  STA $050A; STZ $050C; LDA $050C; ASL A; CLC; ADC $050A; TAX; LDA $00,X; STA $0508; LDY #$C3C3; SEC; RTS
  org $80:81E3
  dw $8234, $8256
  // CODE_80A93F: DMA channel 0 prepared for the sprite table.
  org $80:A93F
  LDA #$0200; STA $4302; STA $4308; LDA #$0220; STA $4305; LDA #$0400; STA $4300
  SEP #$20; STZ $4304; REP #$20; LDX #$C3C3; LDY #$C3C3; SEC; RTS
)";


// The switch's end in the sequencer mode: the mode's handlers and words,
// the music sent only when DP $0525 said it was not (`sent`), the NMI on.
void expect_sequencer_mode(const MachineOutcome& o, uint16_t sent) {
  EXPECT_EQ(word(o, 0x1C), 0x80AB);
  EXPECT_EQ(word(o, 0x050A), 0x81E3);
  EXPECT_EQ(word(o, 0x050C), 0x0000);
  EXPECT_EQ(word(o, 0x0508), 0x8234);
  EXPECT_EQ(word(o, 0x051A), 0x8080);
  EXPECT_EQ(word(o, 0x0525), 0x0001);
  EXPECT_EQ(word(o, kMusicMark), sent == 0 ? 0xB3F1 : 0x0000);
  EXPECT_EQ(o.cpu_registers[2], 1);  // NMI on
}

class ModeSwitchTest : public ::testing::Test {
 protected:
  DiffHarness h;
  void SetUp() override {
    h.place(qel_listing::boot_mode_switch);
    h.place(kCallees);
    h.add_routine(0x80806F, CODE_80806F_M0X0);
    h.add_routine(0x8080F2, CODE_8080F2_M0X0);
    h.add_routine(0x8080F7, CODE_8080F7_M0X0, nullptr, CODE_8080F7_M1X0);
    h.add_routine(0x8080FA, CODE_8080FA_M0X0);
    h.add_routine(0x808110, CODE_808110_M0X0);
  }
  // Both ways up to the wait, then the bodies once more with the entry
  // state varied, which must end alike.
  MachineOutcome both_ways(uint32_t entry, bool patterned = false) {
    RunOptions options{.way = RunWay::Interpreted, .stop_at = kWaitResume, .patterned = patterned};
    const MachineOutcome interpreted = h.run(entry, options);
    options.way = RunWay::Body;
    const MachineOutcome compiled = h.run(entry, options);
    EXPECT_TRUE(interpreted.finished);
    EXPECT_TRUE(compiled.finished);
    EXPECT_EQ(qel_test::outcome_diff(interpreted, compiled), "");
    qel_test::expect_same_when_entry_varied(h, entry, compiled, options);
    return compiled;
  }
};

TEST_F(ModeSwitchTest, SwitchesToTheSequencerModeAndSendsTheMusicOnce) {
  for (uint16_t sent : {0x0000, 0x0001}) {
    SCOPED_TRACE(sent);
    h.on_start([sent](CpuState& c) {
      c.flag_i = 1;
      qel_test::set_wram16(0x7E0525, sent);
      qel_test::set_wram16(0x7E1A6B, 0x5555);
      qel_test::set_wram16(0x7E0535, 0x0001);
    });
    const MachineOutcome o = both_ways(0x80806F);
    expect_sequencer_mode(o, sent);
    EXPECT_EQ(word(o, 0x0535), 0x0000);
    EXPECT_EQ(word(o, 0x1A6B), 0x0000);
    EXPECT_EQ(word(o, 0x1A6D), 0x0000);
    EXPECT_EQ(o.cpu_registers[0], 0);  // timer IRQs off
    EXPECT_EQ(o.cpu_registers[1], 0);
    EXPECT_EQ(o.cpu_registers[7], 1);  // auto-joypad
    EXPECT_EQ(o.dma_registers[0], 0x00);
    EXPECT_EQ(o.dma_registers[1], 0x04);  // sprite data port, prepared not started
    const std::vector<qel_test::RegisterWrite> writes = {
        {0x2100, 0x8F}, {0x2133, 0x00}, {0x2102, 0x00}, {0x2103, 0x00}};
    EXPECT_EQ(o.bbus_writes, writes);
    EXPECT_EQ(o.flag_m, 1);  // the wait is reached with an 8-bit accumulator
    EXPECT_EQ(o.s, 0x01FD);  // the mode switch never returns to its caller
    // The words of the data model, the music's once-flag and mark (the
    // stand-in's work), and the registers of the steps.
    qel_test::expect_declared_changes(
        h, both_ways(0x80806F, true),
        {.results = {qel_test::dp_cells(0x1C), qel_test::wram_cells(0x0508, 6), qel_test::wram_cells(0x051A),
                     qel_test::wram_cells(0x0535), qel_test::wram_cells(0x1A6B, 4), qel_test::wram_cells(0x0525),
                     qel_test::wram_cells(kMusicMark)},
         .io = {0x4200, 0x420C, 0x2100, 0x2133, 0x2102, 0x2103, 0x4016, 0x4300, 0x4301, 0x4302, 0x4303, 0x4304,
                0x4305, 0x4306, 0x4308, 0x4309}});
  }
}

TEST_F(ModeSwitchTest, ModeSwitchResumesExactlyAfterDeadlines) {
  h.on_start([](CpuState& c) { c.flag_i = 1; });
  boot_test::expect_each_cut_yields(h, 0x80806F, {0u, 34u * 6, 34u * 8, 40u * 8, 61u * 8, 67u * 8, 90u * 8, 110u * 8},
                                    {.stop_at = kWaitResume});
}

TEST_F(ModeSwitchTest, VectorInstallEnablesTheNmiAndWaits) {
  h.on_start([](CpuState& c) {
    c.flag_i = 1;
    c.a = 0xDAE5;
  });
  const MachineOutcome o = both_ways(0x808110);
  EXPECT_EQ(word(o, 0x1C), 0xDAE5);
  EXPECT_EQ(o.flag_m, 1);
  // The wait loop ends at its first read once the acknowledge cleared the flag:
  // caller JSR, 15 + 8 + 13, WAI.
  EXPECT_EQ(o.cycles, 6u + 15u + 8u + 13u + 3u);
}

TEST_F(ModeSwitchTest, BlankFrameCountsShowsTheBrightnessAndInstallsTheSequencer) {
  h.on_start([](CpuState& c) {
    c.flag_i = 1;
    qel_test::set_wram16(0x7E1A6B, 0x12FF);
    qel_test::set_wram16(0x7E051A, 0x8080);
  });
  const MachineOutcome o = both_ways(0x8080FA);
  EXPECT_EQ(word(o, 0x1A6B), 0x13FF);
  EXPECT_EQ(word(o, 0x1C), 0x80AB);
  EXPECT_EQ(o.bbus_writes, (std::vector<qel_test::RegisterWrite>{{0x2100, 0x80}}));
  EXPECT_EQ(o.flag_m, 0);
  EXPECT_EQ(o.cycles, 6u + 32u + 7u + 3u);
}

TEST_F(ModeSwitchTest, WaitRunsInBothAccumulatorWidths) {
  for (uint8_t m : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(m));
    h.on_start([m](CpuState& c) {
      c.flag_i = 1;
      c.flag_m = m;
    });
    const MachineOutcome o = both_ways(0x8080F7);
    EXPECT_EQ(o.flag_m, m);
    EXPECT_EQ(o.cycles, 6u + 3u);
  }
  h.on_start([](CpuState& c) { c.flag_i = 1; });
  const MachineOutcome o = both_ways(0x8080F2);
  EXPECT_EQ(word(o, 0x1C), 0x80AB);
}

TEST_F(ModeSwitchTest, OutsideTheSchedulerTheWaitReturns) {
  h.boot(0x8080F7, kCallKindOther);
  g_cpu.pb = 0x80;
  EXPECT_EQ(CODE_8080F7_M0X0(&g_cpu), 0u);
  g_cpu.flag_m = 1;
  EXPECT_EQ(CODE_8080F7_M1X0(&g_cpu), 0u);
  EXPECT_EQ(g_cpu.cycles, 6u);
}

}  // namespace

namespace {

// The mode install at $80:C1C9 outside the scheduler: it enables the NMI,
// both timer IRQs and the automatic joypad read ($4200 = $B1), leaves a
// 16-bit accumulator and returns at its wait instead of yielding.
TEST_F(ModeSwitchTest, ModeInstallOutsideTheSchedulerReturnsWithTheNmiEnabled) {
  h.boot(0x80C1C9, kCallKindOther);
  g_cpu.pb = 0x80;
  g_cpu.a = 0xBC7B;
  EXPECT_EQ(CODE_80C1C9_M0X0(&g_cpu), 0u);
  EXPECT_EQ(qel_test::wram16(0x7E001C), 0xBC7B);
  EXPECT_EQ(g_vexa->timing.nmi_enable, 1);
  EXPECT_EQ(g_vexa->timing.hirq_enable, 1);
  EXPECT_EQ(g_vexa->timing.virq_enable, 1);
  EXPECT_EQ(g_vexa->timing.autojoy_enable, 1);
  EXPECT_EQ(g_cpu.flag_m, 0);
}

// The switch with the first sound upload, the step-list start and the
// sprite-table DMA set-up running as they are (their listings over the
// stand-ins; the music data transfer at $8A:B3F1 stays one, marking its
// run): the same end state as the stated steps give, the step routine
// read from the list through bank $00, and the music sent only while $0525
// is 0.
const qel_test::RoutineRow kHelperRows[] = {
#include "game/boot/boot_screen_helpers.routine_rows.inc"
#include "game/boot/boot_step_sequencer.routine_rows.inc"
};

TEST_F(ModeSwitchTest, SwitchesWithTheRealUploadStepListAndDmaSetUp) {
  qel_test::place_listings(h, {&qel_listing::boot_screen_helpers, &qel_listing::boot_step_sequencer}, kHelperRows);
  for (uint16_t sent : {0x0000, 0x0001}) {
    SCOPED_TRACE(sent);
    h.on_start([sent](CpuState& c) {
      c.flag_i = 1;
      c.flag_c = 1;
      c.x = 0x8181;
      c.y = 0x8181;
      qel_test::set_wram16(0x7E0525, sent);
      qel_test::set_wram16(0x7E1A6B, 0x5555);
      qel_test::set_wram16(0x7E0535, 0x0001);
      qel_test::set_wram16(0x7E050C, 0x0007);
    });
    const MachineOutcome o = both_ways(0x80806F);
    expect_sequencer_mode(o, sent);
    EXPECT_EQ(o.dma_registers[0], 0x00);
    EXPECT_EQ(o.dma_registers[1], 0x04);
    EXPECT_EQ(o.dma_registers[2] | o.dma_registers[3] << 8, 0x0200);  // from OAM_Buffer
    EXPECT_EQ(o.dma_registers[4], 0x00);
    EXPECT_EQ(o.dma_registers[5] | o.dma_registers[6] << 8, 0x0220);  // 544 bytes
    EXPECT_EQ(o.flag_m, 1);
    EXPECT_EQ(o.s, 0x01FD);
  }
}

}  // namespace
