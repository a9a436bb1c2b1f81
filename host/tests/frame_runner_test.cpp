// Game registration and the frame runner: the first frame, NMI injection in
// native and emulation mode, the resume address, the deadline and its
// catch-up, the interpreter pre-opcode hooks and the debug toggles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "game/routines.h"
#include "game/wram.h"
#include "host/frame_composer.h"
#include "host/save_extra.h"
#include "host/tests/host_fixture.h"
#include "host/video_host_state.h"
#include "host/ws_view.h"
#include "runtime/interp_bridge.h"
#include "runtime/savestate.h"

namespace {

using host_test::HostTest;

constexpr uint64_t F = kMasterCyclesPerFrame;

class FrameRunnerTest : public HostTest {
 protected:
  // Boots a reset path that waits at once and then idles.
  void boot_waiting_at_once() {
    place(R"(org $00:8000
             WAI
             idle: BRA idle)");
    boot();
  }

  // Boots a reset path that turns the NMI on and waits for it in emulation
  // mode; the NMI handler (from $00:A968) follows. The first frame ends at
  // the wait.
  void boot_waiting_for_the_nmi_in_emulation_mode(const std::string& handler) {
    place(R"(org $00:8000
             LDA #$80
             STA $4200
             WAI
             idle: BRA idle
             org $00:A968
            )" + handler);
    boot();
    RtlRunFrame(0);
    ASSERT_EQ(Qel1ResumePc(), 0x008006u);
  }
};

TEST_F(FrameRunnerTest, RecordSlotsNameTheGame) {
  const RtlGameInfo* info = Qel1GameInfo();
  ASSERT_EQ(info, &kQel1GameInfo);
  EXPECT_STREQ(info->title, "qel1");
  EXPECT_STREQ(info->save_prefix, "qel1s");
  EXPECT_EQ(info->initialize, &Qel1Initialize);
  EXPECT_EQ(info->run_one_frame, &Qel1RunOneFrame);
  EXPECT_EQ(info->draw_ppu_frame, &Qel1DrawPpuFrame);
  EXPECT_EQ(info->save_extra, &Qel1SaveExtra);
  EXPECT_EQ(info->load_extra, &Qel1LoadExtra);
  EXPECT_EQ(info->on_state_loaded, &Qel1OnStateLoaded);
  const Qel1FrameRunnerState s = Qel1GetFrameRunnerState();
  EXPECT_EQ(s.started, 0);
  EXPECT_EQ(s.deadline, 0u);
  EXPECT_EQ(s.resume_pc, 0x008000u);
  EXPECT_EQ(s.last_result, 1);
}

TEST_F(FrameRunnerTest, InitialiseInstallsTheGameTableOnlyWhenNoneIsInstalled) {
  Qel1Initialize(nullptr);
  EXPECT_EQ(recomp_dispatch_view().entries, g_dispatch_table);
  recomp_dispatch_set_view({host_test::kPlaceholderTable, 1});
  Qel1Initialize(nullptr);
  EXPECT_EQ(recomp_dispatch_view().entries, host_test::kPlaceholderTable);
}

// The reset path runs from $00:8000 in emulation mode without any push; the
// guest idles early, so the clock ends at the deadline and the next deadline
// is one frame later.
TEST_F(FrameRunnerTest, FirstFrameStartsAtResetWithoutPushAndIdlesToTheDeadline) {
  place(R"(org $00:8000
           LDA #$42
           STA $0010
           WAI
           idle: BRA idle)");
  boot();
  g_cpu.master_clock = 5000;  // whatever the console left: the record is initialised
  g_cpu.a = 0x7777;
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x10], 0x42);
  EXPECT_EQ(g_cpu.a & 0xFF00, 0);  // power-on A, then only the low byte loaded
  EXPECT_EQ(g_cpu.flag_e, 1);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_ram[0x01FF], 0);
  EXPECT_EQ(g_ram[0x01FE], 0);
  EXPECT_EQ(Qel1ResumePc(), 0x008006u);
  EXPECT_EQ(Qel1LastLleResult(), 1);
  const Qel1FrameRunnerState s = Qel1GetFrameRunnerState();
  EXPECT_EQ(s.started, 1);
  // The deadline was settled before the record was initialised.
  EXPECT_EQ(g_cpu.master_clock, 5000 + F);
  EXPECT_EQ(s.deadline, 5000 + 2 * F);
  EXPECT_EQ(g_vexa->beam_sync_clock, 5000 + F);
}

// Native mode: bank, PC high, PC low and P go to S, S-1, S-2, S-3; the
// handler sees the NMI flag in $4210 and returns to the resume address.
TEST_F(FrameRunnerTest, NmiInNativeModePushesFourBytesAtS) {
  place(R"(org $00:8000
           CLC
           XCE
           REP #$30
           LDX #$1FF0
           TXS
           SEP #$20
           LDA #$80
           STA $4200
           WAI
           idle: BRA idle
           org $00:A968
           LDA $4210
           STA $0020
           INC $0022
           RTI)");
  boot();
  RtlRunFrame(0);
  ASSERT_EQ(Qel1ResumePc(), 0x008010u);
  ASSERT_EQ(g_cpu.s, 0x1FF0);
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x1FF0], 0x00);  // bank
  EXPECT_EQ(g_ram[0x1FEF], 0x80);  // PC high
  EXPECT_EQ(g_ram[0x1FEE], 0x10);  // PC low
  EXPECT_EQ(g_ram[0x1FED], 0xA5);  // N m I C: the flags stayed as the guest left them
  EXPECT_EQ(g_ram[0x1FEC], 0x00);
  EXPECT_EQ(g_ram[0x20], 0x82);    // NMI flag reported once
  EXPECT_EQ(g_ram[0x22], 1);
  EXPECT_EQ(g_cpu.s, 0x1FF0);      // the handler's RTI took all four
  EXPECT_EQ(Qel1ResumePc(), 0x008010u);
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x22], 2);
}

// The handler idles instead of returning, so that S shows the three pushes.
TEST_F(FrameRunnerTest, NmiInEmulationModePushesThreeBytes) {
  ASSERT_NO_FATAL_FAILURE(boot_waiting_for_the_nmi_in_emulation_mode(R"(INC $0022
                                                                         WAI
                                                                         wait: BRA wait)"));
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x01FF], 0x80);  // PC high
  EXPECT_EQ(g_ram[0x01FE], 0x06);  // PC low
  EXPECT_EQ(g_ram[0x01FD], 0xB4);  // N m x I
  EXPECT_EQ(g_ram[0x01FC], 0x00);  // no bank byte
  EXPECT_EQ(g_ram[0x22], 1);
  EXPECT_EQ(g_cpu.s, 0x01FC);
}

// The status byte pushed for the NMI is packed from the flag bytes of the CPU
// record, whatever the packed byte held before.
TEST_F(FrameRunnerTest, NmiPushesTheStatusPackedFromTheFlags) {
  ASSERT_NO_FATAL_FAILURE(boot_waiting_for_the_nmi_in_emulation_mode(R"(WAI
                                                                         wait: BRA wait)"));
  g_cpu.flag_v = 1;
  g_cpu.flag_d = 1;
  g_cpu.flag_c = 0;
  g_cpu.flag_n = 0;
  g_cpu.p = 0x81;  // stale: N and C, no V or D
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x01FD], 0x7C);  // V m x D I
}

// The frame's first step observes the actor pool as the previous frame left
// it: the first observation takes the baseline.
TEST_F(FrameRunnerTest, EachFrameObservesTheActorPool) {
  boot_waiting_at_once();
  g_ram[wram::Sprite_Type + 4] = 0x26;
  g_ram[wram::Sprite_Source + 4] = 0x03;
  RtlRunFrame(0);
  EXPECT_EQ(g_qel1_placed_actors.baseline_taken, 1);
  EXPECT_EQ(g_qel1_placed_actors.phases[1].id, 0x26);
  EXPECT_EQ(g_qel1_placed_actors.phases[1].source, 3);
  EXPECT_EQ(g_qel1_placed_actors.phases[1].may_run, 1);
  // The slot freed: the next frame's observation clears its record.
  g_ram[wram::Sprite_Type + 4] = 0;
  RtlRunFrame(0);
  EXPECT_EQ(g_qel1_placed_actors.phases[1].id, 0);
  EXPECT_EQ(g_qel1_placed_actors.phases[1].source, 0);
}

TEST_F(FrameRunnerTest, WithoutNmiEnableLaterFramesContinueAtTheResumeAddress) {
  place(R"(org $00:8000
           WAI
           INC $0020
           WAI
           INC $0020
           WAI
           idle: BRA idle)");
  boot();
  RtlRunFrame(0);
  EXPECT_EQ(Qel1ResumePc(), 0x008001u);
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x20], 1);
  EXPECT_EQ(Qel1ResumePc(), 0x008005u);
  EXPECT_EQ(g_cpu.s, 0x01FF);
  EXPECT_EQ(g_ram[0x01FF], 0);
  EXPECT_EQ(g_ram[0x01FE], 0);
  RtlRunFrame(0);
  EXPECT_EQ(g_ram[0x20], 2);
}

// A guest that runs `first` (a mode change, or nothing), turns the NMI on and
// stops: after the STP, INC $0020 is code that must never run; the NMI
// handler counts its runs in $0022.
std::string nmi_on_then_stp(const std::string& first) {
  return "org $00:8000\n" + first + R"(
           LDA #$80
           STA $4200
           STP
           INC $0020
           idle: BRA idle
           org $00:A968
           INC $0022
           RTI)";
}

// STP stops only the CPU: the later frames take no NMI (nothing is pushed,
// the handler never runs) and go on nowhere after the STP, while the beam and
// the audio processor keep their pace and each frame ends normally.
TEST_F(FrameRunnerTest, AfterStpLaterFramesRunNoGuestCodeButTheConsoleGoesOn) {
  place(nmi_on_then_stp(""));
  boot();
  RtlRunFrame(0);
  ASSERT_EQ(Qel1ResumePc(), 0x008005u);  // the STP itself
  ASSERT_TRUE(interp_bridge_cpu_stopped());
  for (int frame = 2; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const uint64_t deadline = Qel1GetFrameRunnerState().deadline;
    const uint64_t audio = apu_cycles(g_vexa->apu);
    RtlRunFrame(0);
    EXPECT_EQ(g_ram[0x20], 0);
    EXPECT_EQ(g_ram[0x22], 0);
    EXPECT_EQ(g_cpu.s, 0x01FF);
    EXPECT_EQ(g_ram[0x01FF], 0);
    EXPECT_EQ(g_ram[0x01FE], 0);
    EXPECT_EQ(Qel1ResumePc(), 0x008005u);
    EXPECT_EQ(Qel1LastLleResult(), 1);  // not the step cap's 0, which ends the program
    EXPECT_EQ(g_cpu.master_clock, deadline);
    EXPECT_EQ(g_vexa->beam_sync_clock, deadline);
    // A frame's audio, give or take the processor's last instruction.
    EXPECT_NEAR(static_cast<double>(apu_cycles(g_vexa->apu) - audio), kApuCyclesPerFrame, 16);
  }
}

// A state saved while the CPU is stopped does not record the stop: once
// loaded, the frame takes its NMI (the handler runs once), whose RTI comes
// back to the STP, which stops the CPU again. Nothing after the STP runs.
// (Native mode, as the game runs.)
TEST_F(FrameRunnerTest, AStateSavedAfterStpStopsAtTheStpAgainOnceLoaded) {
  place(nmi_on_then_stp("CLC\nXCE"));
  boot();
  RtlRunFrame(0);
  ASSERT_TRUE(interp_bridge_cpu_stopped());
  std::vector<uint8_t> state(RtlSaveSnapshotToMemory(nullptr, 0));
  ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), state.size());
  ASSERT_EQ(RtlLoadSnapshotFromMemory(state.data(), state.size()), 1);
  EXPECT_FALSE(interp_bridge_cpu_stopped());
  for (int frame = 2; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    RtlRunFrame(0);
    EXPECT_EQ(g_ram[0x20], 0);
    EXPECT_EQ(g_ram[0x22], 1);
    EXPECT_TRUE(interp_bridge_cpu_stopped());
    EXPECT_EQ(Qel1ResumePc(), 0x008007u);
    EXPECT_EQ(g_cpu.s, 0x01FF);  // the NMI's RTI took back what it pushed
  }
}

// A clock 2.5 frames past the deadline: three frame lengths are added, the
// frame runs to the new deadline and the one after follows.
TEST_F(FrameRunnerTest, OverrunByTwoAndAHalfFramesSkipsThreeFrameLengths) {
  boot_waiting_at_once();
  RtlRunFrame(0);
  const uint64_t d = Qel1GetFrameRunnerState().deadline;
  ASSERT_EQ(d, 2 * F);
  g_cpu.master_clock = d + 5 * F / 2;
  RtlRunFrame(0);
  EXPECT_EQ(g_cpu.master_clock, d + 3 * F);
  EXPECT_EQ(Qel1GetFrameRunnerState().deadline, d + 4 * F);
}

TEST_F(FrameRunnerTest, DeadlineSettlingTable) {
  struct Case {
    uint64_t deadline, clock, expected;
  } cases[] = {
      {0, 0, F},                          // none set yet
      {0, 1000, 1000 + F},
      {2 * F, 2 * F - 1, 2 * F},          // still ahead: kept
      {2 * F, 2 * F, 3 * F},              // reached: one frame skipped
      {2 * F, 4 * F + F / 2, 5 * F},      // 2.5 frames over: three
      {F, F + 100 * F, 102 * F},
      // A state with a small deadline and a huge clock: one division, no
      // loop over some 10^13 frames.
      {F, uint64_t{1} << 62, F + (((uint64_t{1} << 62) - F) / F + 1) * F},
      {0, UINT64_MAX - 5, UINT64_MAX},    // saturates instead of wrapping
      {F, UINT64_MAX, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qel1SettleFrameDeadline(c.deadline, c.clock), c.expected) << c.deadline << " " << c.clock;
  }
}

TEST_F(FrameRunnerTest, HugeOverrunInAFrameEndsAboveTheClock) {
  boot_waiting_at_once();
  RtlRunFrame(0);
  // As a loaded state leaves it: the beam synchronised to the loaded clock.
  const uint64_t clock = uint64_t{1} << 60;
  g_cpu.master_clock = clock;
  g_vexa->beam_sync_clock = clock;
  RtlRunFrame(0);
  EXPECT_GT(g_cpu.master_clock, clock);
  EXPECT_LE(g_cpu.master_clock, clock + F);
  EXPECT_EQ((g_cpu.master_clock - 2 * F) % F, 0u);
}

// ---- interpreter pre-opcode hooks ----

class InterpreterHookTest : public HostTest {
 protected:
  void boot_hooks() {
    place(R"(org $80:9EC3
             SEC
             SBC #$0100
             RTS
             org $80:9ED6
             LDA #$0020
             STA $0010
             RTS
             org $80:C56D
             SEC
             SBC #$0108
             RTS
             org $80:C57D
             LDA #$0021
             STA $0010
             RTS)");
    boot();
    qel_test::native_cpu();
    g_cpu.db = 0x80;
    g_cpu.pb = 0x80;
  }
  // Runs the routine at `entry` until its RTS returns to a pushed address.
  void run(uint32_t entry) {
    g_ram[g_cpu.s--] = 0x7F;
    g_ram[g_cpu.s--] = 0xFF;
    interp_bridge_run(&g_cpu, entry);
  }
  void widen() {
    Qel1VideoSetAspect(kQel1Aspect16x9);
    setenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING", "1", 1);
  }
};

TEST_F(InterpreterHookTest, BackstepSubtractsTheWideValue) {
  struct Case {
    uint32_t entry;
    bool wide;
    uint16_t expected;
  } cases[] = {
      {0x809EC3, false, 0x1000 - 256}, {0x809EC3, true, 0x1000 - 368},
      {0x80C56D, false, 0x1000 - 264}, {0x80C56D, true, 0x1000 - 376},
  };
  for (const Case& c : cases) {
    boot_hooks();
    if (c.wide) widen();
    g_cpu.a = 0x1000;
    run(c.entry);
    EXPECT_EQ(g_cpu.a, c.expected) << std::hex << c.entry << " wide=" << c.wide;
    unsetenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING");
    qel1_host_reset_process_state_for_tests();
  }
}

TEST_F(InterpreterHookTest, BackstepWithEightBitAccumulatorKeepsTheHighByte) {
  place(R"(org $80:9EC3
           SEC
           SBC #$00
           RTS)");
  boot();
  qel_test::native_cpu();
  g_cpu.pb = 0x80;
  g_cpu.flag_m = 1;
  widen();
  g_cpu.a = 0x1234;
  run(0x809EC3);
  // 256 - 368 = -112 added to the low byte only; the native SBC #$00 then
  // subtracts nothing.
  EXPECT_EQ(g_cpu.a, 0x12C4);
}

TEST_F(InterpreterHookTest, ColumnCountLoadsTheWideCountAndSkipsTheLoad) {
  boot_hooks();
  widen();
  g_cpu.flag_z = 1;
  g_cpu.flag_n = 1;
  run(0x809ED6);
  EXPECT_EQ(g_cpu.a, 46);
  EXPECT_EQ(g_ram[0x10], 46);
  EXPECT_EQ(g_cpu.flag_z, 0);
  EXPECT_EQ(g_cpu.flag_n, 0);
  EXPECT_EQ(g_qel1_stream_coverage.required, 46);  // a stream coverage began
  run(0x80C57D);
  EXPECT_EQ(g_cpu.a, 47);
  EXPECT_EQ(g_ram[0x10], 47);
}

// The new count updates N and Z in the packed status byte too (its other
// bits stay); with an 8-bit accumulator only the low byte is loaded. (Called
// as the interpreter calls it: the interpreter repacks the status byte from
// the flags when a run ends, which would hide the hook's own update.)
TEST_F(InterpreterHookTest, ColumnCountSetsThePackedStatusAndKeepsTheHighByte) {
  struct Case {
    uint8_t m;
    uint16_t a_after;
  } cases[] = {{0, 46}, {1, 0x1200 | 46}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.m});
    boot_hooks();
    widen();
    CpuState cpu = g_cpu;
    cpu.flag_m = c.m;
    cpu.a = 0x1234;
    cpu.flag_z = 1;
    cpu.flag_n = 1;
    cpu.flag_c = 1;
    cpu.p = static_cast<uint8_t>(0x83 | (c.m ? 0x20 : 0));  // N Z C (and m)
    EXPECT_EQ(Qel1InterpreterInitialColumnCount(&cpu, 0x809ED6), 0u);
    EXPECT_EQ(cpu.a, c.a_after);
    EXPECT_EQ(cpu.flag_z, 0);
    EXPECT_EQ(cpu.flag_n, 0);
    EXPECT_EQ(cpu.p, c.m ? 0x21 : 0x01);
    unsetenv("QEL1_ENABLE_EXPERIMENTAL_CARTRIDGE_WIDENING");
    qel1_host_reset_process_state_for_tests();
  }
}

TEST_F(InterpreterHookTest, NativeColumnCountChangesNothing) {
  boot_hooks();
  Qel1VideoSetAspect(kQel1Aspect16x9);  // widescreen, but no experimental widening
  g_cpu.a = 0x5555;
  run(0x809ED6);
  EXPECT_EQ(g_cpu.a, 32);  // the guest's own load ran
  EXPECT_EQ(g_ram[0x10], 32);
  EXPECT_EQ(g_qel1_stream_coverage.initial_count_rejected, 1u);
}

// ---- drawing target and debug toggles ----

TEST_F(FrameRunnerTest, BeginDrawingHandsTheBufferAndReadsTheProvenanceSwitch) {
  boot();
  std::vector<uint32_t> pixels(342 * 224);
  struct Case {
    const char* value;  // null: unset
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x1", false}, {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      setenv("QEL1_WS_PROVENANCE", c.value, 1);
    } else {
      unsetenv("QEL1_WS_PROVENANCE");
    }
    Qel1BeginDrawing(pixels.data(), 342 * 4);
    EXPECT_EQ(Qel1DebugProvenanceOverlay(), c.on) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(g_ppu->pixels, reinterpret_cast<uint8_t*>(pixels.data()));
  EXPECT_EQ(g_ppu->pitch, 342u * 4);
  EXPECT_EQ(g_ppu->render_flags, 17u);
}

TEST_F(FrameRunnerTest, DebugToggles) {
  EXPECT_EQ(Qel1DebugLayerMask(), 0xFF);
  Qel1DebugSetLayerMask(0x1F3);
  EXPECT_EQ(Qel1DebugLayerMask(), 0xF3);
  EXPECT_EQ(g_vexa_ppu_dbg_layer_mask, 0xF3);
  Qel1DebugSetProvenanceOverlay(5);
  EXPECT_TRUE(Qel1DebugProvenanceOverlay());
  Qel1DebugSetProvenanceOverlay(0);
  EXPECT_FALSE(Qel1DebugProvenanceOverlay());
}

}  // namespace
