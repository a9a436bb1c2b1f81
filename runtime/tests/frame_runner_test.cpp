// The frame runner, the watchdog and the speculation switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/apu.h"
#include "runtime/recomp_stack.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "runtime/watchdog.h"
#include "testsupport/child_run.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

uint64_t g_fake_time_us = 0;
uint64_t fake_clock() { return g_fake_time_us; }

int g_frames_run = 0;
void count_frame() { ++g_frames_run; }

// Spends "time" on the injected clock until the watchdog trips.
uint64_t g_step_us = 0;
uint64_t g_checks = 0;
void runaway_frame() {
  ++g_frames_run;
  RecompStackPush("Runaway_M0X0");
  for (;;) {
    g_fake_time_us += g_step_us;
    ++g_checks;
    WatchdogCheck();
    if (g_checks > 10000000) return;  // never trips: give up
  }
}

const RtlGameInfo kCountingGame = {"testgame", nullptr, count_frame, nullptr, "tg", nullptr, nullptr, nullptr};
const RtlGameInfo kRunawayGame = {"runaway", nullptr, runaway_frame, nullptr, nullptr, nullptr, nullptr, nullptr};

class FrameRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    g_frames_run = 0;
    g_checks = 0;
    g_fake_time_us = 0;
    watchdog_set_clock(fake_clock);
  }
  void TearDown() override { watchdog_set_clock(nullptr); }

  static std::vector<uint8_t> image() { return qel_test::RomImage().bytes(); }
};

TEST_F(FrameRunnerTest, TitleIsUnknownBeforeRegistration) {
  EXPECT_STREQ(rtl_game_title(), "unknown");
  RtlRegisterGame(&kCountingGame);
  EXPECT_STREQ(rtl_game_title(), "testgame");
}

TEST_F(FrameRunnerTest, OppositeDirectionsCancelPerPad) {
  RtlRegisterGame(&kCountingGame);
  const std::vector<uint8_t> rom = image();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  const uint32_t pad1 = kPadUp | kPadDown | kPadB | kPadLeft;
  const uint32_t pad2 = kPadLeft | kPadRight | kPadA;
  RtlRunFrame(pad1 | pad2 << kPad2Shift);
  EXPECT_EQ(g_vexa->pad[0], kPadB | kPadLeft);
  EXPECT_EQ(g_vexa->pad[1], kPadA);
  EXPECT_EQ(g_frames_run, 1);
  EXPECT_EQ(vexa_frame_counter, 1u);
  EXPECT_TRUE(rtl_apu_frame_timeline_active());
}

TEST_F(FrameRunnerTest, RefusedImageReturnsNullAndLeavesRomUnset) {
  const std::vector<uint8_t> tiny(16, 0);
  EXPECT_EQ(VexaInit(tiny.data(), static_cast<uint32_t>(tiny.size())), nullptr);
  EXPECT_EQ(g_rom, nullptr);
}

TEST_F(FrameRunnerTest, EachFrameRunsAudioToTheFrameEnd) {
  RtlRegisterGame(&kCountingGame);
  const std::vector<uint8_t> rom = image();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  for (int i = 0; i < 3; ++i) RtlRunFrame(0);
  EXPECT_EQ(apu_cycles(g_vexa->apu), 3u * 17088u);
}

// The watchdog's limit is more than five seconds of processor time, sampled
// every 10,000th check.
TEST_F(FrameRunnerTest, WatchdogTripsOnlyPastTheLimitAndTheFrameStillCounts) {
  RtlRegisterGame(&kRunawayGame);
  const std::vector<uint8_t> rom = image();
  ASSERT_NE(VexaInit(rom.data(), static_cast<uint32_t>(rom.size())), nullptr);
  RtlRunFrame(0);  // frame 0 (boot) never trips
  g_checks = 0;
  g_frames_run = 0;
  g_step_us = 0;

  // Exactly 5.0 s at the 10,000th check: no trip; the next sample trips.
  g_step_us = 500;  // 10,000 checks = 5.0 s
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_frames_run, 1);
  EXPECT_EQ(g_watchdog_tripped, 1);
  EXPECT_EQ(g_checks, 20000u);
  EXPECT_NE(err.find("=== WATCHDOG: Frame 1 exceeded 10.0s ==="), std::string::npos);
  EXPECT_NE(err.find("  [0] Runaway_M0X0"), std::string::npos);
  EXPECT_EQ(vexa_frame_counter, 2u);
  EXPECT_EQ(apu_cycles(g_vexa->apu), 2u * 17088u);
  // The next frame starts with a clean stack and an armed watchdog.
  g_step_us = 0;
  RtlRunFrame(0);
  EXPECT_EQ(g_watchdog_tripped, 0);
}

TEST_F(FrameRunnerTest, BootWatchdogReportsWithoutStopping) {
  setenv("VEXARECOMP_BOOT_WATCHDOG_SECS", "0.5", 1);
  g_fake_time_us = 10'000'000;  // long after the program started
  g_step_us = 1;
  int reports = 0;
  testing::internal::CaptureStderr();
  WatchdogFrameStart();
  RecompStackPush("Boot_M1X1");
  for (int i = 0; i < 2000 * 1000; ++i) {
    g_fake_time_us += g_step_us;
    WatchdogCheck();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VEXARECOMP_BOOT_WATCHDOG_SECS");
  for (size_t p = err.find("[boot-watchdog]"); p != std::string::npos; p = err.find("[boot-watchdog]", p + 1)) ++reports;
  // Two seconds of boot: one report after half a second, none in the next three.
  EXPECT_EQ(reports, 1);
  EXPECT_NE(err.find("recomp depth=1, top=Boot_M1X1"), std::string::npos);
  EXPECT_EQ(g_watchdog_tripped, 0);
}

TEST_F(FrameRunnerTest, WatchdogWithEmptyStackNamesTheLastBody) {
  vexa_frame_counter = 5;
  WatchdogFrameStart();
  g_last_recomp_func = "Last_M0X0";
  g_fake_time_us = 6'000'000;
  testing::internal::CaptureStderr();
  if (setjmp(g_watchdog_jmp) == 0) {
    for (int i = 0; i < 10000; ++i) WatchdogCheck();
    ADD_FAILURE() << "watchdog did not trip";
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  (empty — last was Last_M0X0)"), std::string::npos);
}

TEST_F(FrameRunnerTest, SpeculationRecordsTheFirstViolation) {
  EXPECT_FALSE(RtlSpeculativeExecutionActive());
  RtlSpeculativeExecutionEnd();  // at depth 0: nothing
  EXPECT_FALSE(RtlSpeculativeExecutionActive());
  RtlSpeculativeExecutionBegin();
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecNone);
  RtlSpeculativeExecutionBegin();
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecNestedBegin);
  RtlSpeculativeExecutionReject(kSpecRegisterWrite);  // a code is already recorded
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecNestedBegin);
  RtlSpeculativeExecutionEnd();
  RtlSpeculativeExecutionEnd();
  RtlSpeculativeExecutionBegin();
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecNone);
  RtlSpeculativeExecutionReject(kSpecRegisterRead);
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecRegisterRead);
  RtlSpeculativeExecutionEnd();
  RtlSpeculativeExecutionReject(kSpecRegisterWrite);  // not speculating: ignored
  EXPECT_EQ(RtlSpeculativeExecutionViolation(), kSpecRegisterRead);
}

TEST_F(FrameRunnerTest, WramTraceWritesEveryByteFirstThenOnlyChanges) {
  qel_test::TempDir dir;
  const std::string path = dir.file("wram.jsonl");
  setenv("VEXARECOMP_WRAM_TRACE_FILE", path.c_str(), 1);
  RtlRegisterGame(&kCountingGame);
  RtlRunFrame(0);
  RtlRunFrame(0);  // nothing changed
  g_ram[0x0123] = 0x45;
  RtlRunFrame(0);
  unsetenv("VEXARECOMP_WRAM_TRACE_FILE");
  rtl_reset_process_state_for_tests();  // closes the trace file
  const std::string text = qel_test::read_text(path);
  EXPECT_EQ(text.rfind("{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x00\"}\n", 0), 0u);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 8192u + 1u);
  EXPECT_NE(text.find("{\"f\":3,\"adr\":\"0x00123\",\"old\":\"0x00\",\"val\":\"0x45\"}\n"), std::string::npos);
}

// A memory trace is appended to, as a stream at its own name. One named at
// a pipe that no program reads or at a folder is left off at once and without
// a word, and the frames go on; the pipe and the folder stay as they were.
TEST_F(FrameRunnerTest, AMemoryTraceIsAppendedToAndOneThatCannotBeOpenedIsOffAtOnce) {
  qel_test::TempDir dir;
  const std::string path = dir.file("wram.jsonl");
  qel_test::write_text(path, "earlier run\n");
  setenv("VEXARECOMP_WRAM_TRACE_FILE", path.c_str(), 1);
  RtlRegisterGame(&kCountingGame);
  RtlRunFrame(0);
  unsetenv("VEXARECOMP_WRAM_TRACE_FILE");
  rtl_reset_process_state_for_tests();  // closes the trace file
  const std::string text = qel_test::read_text(path);
  EXPECT_EQ(text.rfind("earlier run\n{\"f\":1,\"adr\":\"0x00000\",", 0), 0u) << text.substr(0, 80);

  const std::vector<qel_test::RefusedOutput> places = qel_test::refused_outputs(dir, "wram");
  for (const qel_test::RefusedOutput& c : places) {
    SCOPED_TRACE(c.path);
    const qel_test::ChildRun run = qel_test::run_in_child([&c] {
      setenv("VEXARECOMP_WRAM_TRACE_FILE", c.path.c_str(), 1);
      RtlRegisterGame(&kCountingGame);
      g_frames_run = 0;
      RtlRunFrame(0);
      RtlRunFrame(0);
      _exit(g_frames_run == 2 ? 0 : 1);
    });
    EXPECT_TRUE(run.finished) << "the trace's open waited";
    EXPECT_EQ(run.status, 0) << "the frames ran";
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(qel_test::refused_outputs_untouched(places));
}

TEST_F(FrameRunnerTest, CpuStateInitMatchesReset) {
  CpuState st;
  cpu_state_init(&st, g_ram);
  EXPECT_EQ(st.s, 0x01FF);
  EXPECT_EQ(st.p, 0x34);
  EXPECT_EQ(st.flag_m + st.flag_x + st.flag_e + st.flag_i, 4);
  EXPECT_EQ(st.ram, g_ram);
  st.flag_n = 1;
  st.flag_c = 7;  // any non-zero byte counts as set
  cpu_mirrors_to_p(&st);
  EXPECT_EQ(st.p, 0xB5);
  st.p = 0x42;
  cpu_p_to_mirrors(&st);
  EXPECT_EQ(st.flag_v, 1);
  EXPECT_EQ(st.flag_z, 1);
  EXPECT_EQ(st.flag_m, 0);
  EXPECT_EQ(st.flag_c, 0);
}

}  // namespace
