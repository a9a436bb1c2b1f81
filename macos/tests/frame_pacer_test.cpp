/*
 * Runs the frame pacer, the per-frame cycle built on it and the pacing log against a clock that
 * moves only when it is slept on, spun or advanced, so waits and targets can be checked almost to
 * the tick. A frame passes through the cycle in a fixed order: begin, after events, work done,
 * before present, presented. Requests to re-anchor or to refill the audio travel between these
 * steps in g_host_pacing, which the whole process shares and each test resets. Under display-link
 * pacing a substitute display supplies the targets. The log tests read the file back while it is
 * open and after it is closed.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "macos/frame_pacer.h"
#include "macos/frontend_reset.h"
#include "macos/tests/fake_clock.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

constexpr double kTps = 1e9;  // fake ticks are nanoseconds
constexpr double kPeriod = kTps / 60.0;
constexpr double kMs = 1e6;
// A last_present of 0 means that there is none, so the times in these tests must lie above zero.
constexpr uint64_t kStart = 1000000000;  // the fake clock starts at 1 s

// The tests set variables and leave them set, and SetUp clears them before the next one. A
// QEL1_PACING_LOG left over from an earlier test would otherwise open a log in a test that expects
// none.
class Pacer : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    unsetenv("QEL1_FPS_STATS");
    unsetenv("QEL1_PACING_LOG");
    unsetenv("QEL1_PACING_TEST_STALL_FRAME");
    unsetenv("QEL1_PACING_TEST_STALL_MS");
    clock_.now = kStart;
    clock_.install();
  }

  FakeClock clock_;
};

TEST_F(Pacer, InitFillsTheRecordFromTheClock) {
  FramePacer p;
  FramePacerInit(&p);
  EXPECT_DOUBLE_EQ(p.ticks_per_second, kTps);
  EXPECT_DOUBLE_EQ(p.period, kPeriod);
  // The first target lies one period after the init, at about 1.0167 s.
  EXPECT_DOUBLE_EQ(p.target, kStart + kPeriod);
  EXPECT_DOUBLE_EQ(p.work_estimate, 2 * kMs);
  // The init time stands in for a previous present, so the first present already completes an
  // interval. After a re-anchor that is not so.
  EXPECT_DOUBLE_EQ(p.last_present, kStart);
  EXPECT_DOUBLE_EQ(p.rate_window_start, kStart);
  EXPECT_EQ(p.interval_minimum, DBL_MAX);
  EXPECT_EQ(p.presents, 0u);

  // A timebase of 125/3 nanoseconds per tick gives 24 million ticks a second;
  // one with a zero part is taken as 1/1.
  clock_.install(125, 3);
  FramePacerInit(&p);
  // Ticks per second are 1e9 x denom / numer, here 1e9 x 3 / 125.
  EXPECT_DOUBLE_EQ(p.ticks_per_second, 24e6);
  // A numerator of zero would otherwise be a division by zero.
  clock_.install(0, 3);
  FramePacerInit(&p);
  EXPECT_DOUBLE_EQ(p.ticks_per_second, kTps);
}

TEST_F(Pacer, WorkWindowOpensLeadBeforeTheTargetAndIsCapped) {
  struct Case {
    double estimate;
    double lead;
  };
  // 6 ms plus the estimate, at most 0.75 period (12.5 ms): an estimate above
  // 6.5 ms opens the window 0.75 period before the target and no earlier.
  const Case cases[] = {{2 * kMs, 8 * kMs}, {6.5 * kMs, 12.5 * kMs}, {10 * kMs, 12.5 * kMs}};
  for (const Case& c : cases) {
    clock_.now = kStart;
    FramePacer p;
    FramePacerInit(&p);
    p.work_estimate = c.estimate;
    FramePacerWaitForWorkWindow(&p);
    const double wake = p.target - c.lead;
    EXPECT_NEAR(p.work_lead, c.lead, 1);
    // The sleep is set to end 1.5 ms before the window opens and the rest is spun. With an
    // estimate of 2 ms the target is 16.667 ms after the start, the window opens at 8.667 ms and
    // the sleep ends at 7.167 ms.
    EXPECT_NEAR(static_cast<double>(clock_.last_sleep_deadline), wake - 1.5 * kMs, 1);
    EXPECT_GE(static_cast<double>(clock_.now), wake);
    // Each turn of the spin moves the fake clock by relax_step, so the wait overshoots by less
    // than one step; the extra tick covers fractions.
    EXPECT_LT(static_cast<double>(clock_.now), wake + clock_.relax_step + 1);
    EXPECT_LT(p.wake_lateness, clock_.relax_step + 1.0);
  }
}

TEST_F(Pacer, WaitsSleepOnlyWhenMoreThanOneAndAHalfMillisecondsRemain) {
  FramePacerWaitUntil(kStart + 1.4 * kMs, kTps);  // spins only
  EXPECT_EQ(clock_.sleeps, 0);
  EXPECT_GE(clock_.now, kStart + 1.4 * kMs);
  // More than 1.5 ms remain, so there is exactly one sleep and then a spin to the end.
  FramePacerWaitUntil(clock_.now + 10 * kMs, kTps);
  EXPECT_EQ(clock_.sleeps, 1);
  // A time in the past returns at once.
  const uint64_t before = clock_.now;
  FramePacerWaitUntil(static_cast<double>(kStart), kTps);
  EXPECT_EQ(clock_.now, before);
}

TEST_F(Pacer, LateWakeIsReportedWithStats) {
  setenv("QEL1_FPS_STATS", "1", 1);
  // The counter holds 41 while the wait for the next frame runs, so the report names frame 42.
  g_host_pacing.host_frame_counter = 41;
  FramePacer p;
  FramePacerInit(&p);
  // The sleep is due to end 1.5 ms before the window opens, so waking 4 ms late leaves 4 - 1.5 =
  // 2.5 ms of lateness.
  clock_.oversleep = static_cast<uint64_t>(4 * kMs);  // wakes 2.5 ms after the window opened
  testing::internal::CaptureStderr();
  FramePacerWaitForWorkWindow(&p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[fps-stall] frame=42 phase=work_wake lateness_ms=2.500\n");
  EXPECT_NEAR(p.wake_lateness, 2.5 * kMs, 2);
}

TEST_F(Pacer, WorkEstimateRisesAtOnceAndFallsSlowlyWithinBounds) {
  struct Case {
    double before;
    double work;
    double after;
  };
  // In the second case the estimate moves a tenth of the way from 2 ms to 1 ms and ends at 1.9 ms.
  // In the third a tenth of the way from 0.5 ms to 0 would give 0.45 ms, which the lower bound
  // lifts back to 0.5.
  const Case cases[] = {
      {2 * kMs, 5 * kMs, 5 * kMs},       // up at once
      {2 * kMs, 1 * kMs, 1.9 * kMs},     // 10 % of the way down
      {0.5 * kMs, 0, 0.5 * kMs},         // never below 0.5 ms
      {2 * kMs, 20 * kMs, 12.5 * kMs},   // never above 0.75 period
  };
  for (const Case& c : cases) {
    FramePacer p;
    FramePacerInit(&p);
    p.work_estimate = c.before;
    FramePacerRecordWork(&p, c.work);
    EXPECT_NEAR(p.work_estimate, c.after, 1e-3) << c.work;
    // The bounds apply to the estimate only; last_work keeps the measured value, even at 20 ms.
    EXPECT_DOUBLE_EQ(p.last_work, c.work);
  }
  FramePacer p;
  FramePacerInit(&p);
  FramePacerRecordWork(&p, 3 * kMs);
  FramePacerRecordWork(&p, 1 * kMs);
  // Total and maximum come from the measured times, 3 + 1 = 4 ms and 3 ms, not from the smoothed
  // estimate.
  EXPECT_DOUBLE_EQ(p.work_total, 4 * kMs);
  EXPECT_DOUBLE_EQ(p.work_maximum, 3 * kMs);
}

TEST_F(Pacer, TitleRateEveryThirtyPresentsAndAReanchorRestartsItsWindow) {
  FramePacer p;
  FramePacerInit(&p);
  double t = kStart;
  // The argument advances t before the call reads it, so the first present falls one period after
  // the init.
  for (int i = 1; i <= 29; ++i) FramePacerRecordPresent(&p, t += kPeriod);
  EXPECT_EQ(g_host_pacing.measured_fps, 0.0);
  FramePacerRecordPresent(&p, t += kPeriod);
  // Thirty intervals of one period last 0.5 s, and 30 / 0.5 is 60.
  EXPECT_NEAR(g_host_pacing.measured_fps, 60.0, 1e-9);
  EXPECT_EQ(p.intervals, 30u);
  EXPECT_EQ(p.rate_window_count, 0u);

  FramePacerReanchor(&p, t);
  EXPECT_EQ(p.reanchors, 1u);
  // Zero marks that there is no last present, which keeps the time lost before a re-anchor out of
  // the statistics.
  EXPECT_EQ(p.last_present, 0.0);
  FramePacerRecordPresent(&p, t += 100 * kMs);  // no interval after a re-anchor
  EXPECT_EQ(p.intervals, 30u);
  EXPECT_EQ(p.presents, 31u);
  // The present after the re-anchor only opened the window, so these 29 bring it to 29 intervals
  // and the old rate stays.
  for (int i = 1; i <= 29; ++i) FramePacerRecordPresent(&p, t += 20 * kMs);
  EXPECT_NEAR(g_host_pacing.measured_fps, 60.0, 1e-9);
  FramePacerRecordPresent(&p, t += 20 * kMs);
  // The thirtieth interval completes the window: 30 intervals of 20 ms last 0.6 s, which is 50 a
  // second.
  EXPECT_NEAR(g_host_pacing.measured_fps, 50.0, 1e-9);
  // The limit is 1.25 x 16.67 = 20.83 ms.
  EXPECT_EQ(p.long_intervals, 0u);  // the 100 ms gap was no interval, and 20 ms is not above 1.25 periods
  EXPECT_DOUBLE_EQ(p.interval_maximum, 20 * kMs);
}

TEST_F(Pacer, LongIntervalsAndTheExitSummary) {
  setenv("QEL1_FPS_STATS", "yes", 1);
  FramePacer p;
  FramePacerInit(&p);
  double t = kStart;
  FramePacerRecordPresent(&p, t += kPeriod);
  FramePacerRecordPresent(&p, t += kPeriod);
  FramePacerRecordPresent(&p, t += kPeriod);
  testing::internal::CaptureStderr();
  FramePacerPrintStats(&p);
  // Three intervals of 16.667 ms make the 0.05 active seconds, the first of them counted from the
  // init. No work or present wait was recorded, so those figures stay zero.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[fps] frames=3 active_seconds=0.050000 fps=60.000 target=60.000000 average_interval_ms=16.667 "
            "min_interval_ms=16.667 max_interval_ms=16.667 long_intervals=0 reanchors=0 average_work_ms=0.000 "
            "max_work_ms=0.000 average_present_wait_ms=0.000 max_present_wait_ms=0.000\n");

  testing::internal::CaptureStderr();
  // 1.3 periods are 21.667 ms, just above the limit of 20.833 ms for a long interval.
  FramePacerRecordPresent(&p, t += 1.3 * kPeriod);
  const std::string line = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 matches only at the start, so this checks the beginning of
  // the line and leaves the rest open.
  EXPECT_EQ(line.rfind("[fps-stall] frame=0 phase=present_interval duration_ms=21.667 ", 0), 0u) << line;
  EXPECT_EQ(p.long_intervals, 1u);
}

// Runs one host frame of the pacing cycle with presented - target = late.
void run_frame(Qel1PacingCycle* cycle, FakeClock* clock, double late, bool paused = false, bool single_step = false) {
  // A failed ASSERT in this helper ends the helper only; the calling test goes on with its own
  // checks.
  ASSERT_TRUE(Qel1PacingBeginFrame(cycle, single_step));
  Qel1PacingAfterEvents(cycle, single_step);
  const double work_start = FramePacerNow();
  clock->advance(3 * kMs);
  const double profile[kWorkPhaseCount] = {};
  Qel1PacingWorkDone(cycle, work_start, FramePacerNow(), profile);
  ASSERT_TRUE(Qel1PacingBeforePresent(cycle, single_step));
  const double submit = FramePacerNow();
  // The target is read only now because beginning the frame may have re-anchored it. A negative
  // value of late means an early present.
  const double presented = cycle->pacer.target + late;
  // The clock never goes back. For an on-time frame, with late at -4 ms, the wait has already
  // reached that moment or passed it by less than a spin step.
  if (presented > clock->now) clock->now = static_cast<uint64_t>(presented);
  Qel1PacingPresented(cycle, work_start, submit, submit, presented, single_step, paused);
}

TEST_F(Pacer, CycleWaitsForTheWindowAndPresentsFourMillisecondsEarly) {
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  const double target = cycle.pacer.target;
  ASSERT_TRUE(Qel1PacingBeginFrame(&cycle, false));
  // The window opens 6 ms plus the initial estimate of 2 ms before the target.
  EXPECT_GE(FramePacerNow(), target - 8 * kMs);
  EXPECT_EQ(cycle.log.target, target);
  ASSERT_TRUE(Qel1PacingBeforePresent(&cycle, false));
  EXPECT_GE(FramePacerNow(), target - 4 * kMs);
  EXPECT_LT(FramePacerNow(), target - 4 * kMs + clock_.relax_step + 1);
  // The test does no work between the two calls, so all the time since the top of the frame was
  // spent in the two waits, and the log must hold their sum.
  EXPECT_NEAR(cycle.log.wait_ms, (FramePacerNow() - cycle.frame_top) / kMs, 1e-6);
}

TEST_F(Pacer, PresentMoreThanTwoMillisecondsLateReanchors) {
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);

  double target = cycle.pacer.target;
  run_frame(&cycle, &clock_, 2 * kMs);  // exactly 2 ms late: keeps the cadence
  // The new target comes from the old one and not from the present, so small delays do not add up
  // to drift.
  EXPECT_DOUBLE_EQ(cycle.pacer.target, target + kPeriod);
  EXPECT_EQ(cycle.pacer.reanchors, 0u);

  target = cycle.pacer.target;
  run_frame(&cycle, &clock_, 2 * kMs + 1);
  const double presented = target + 2 * kMs + 1;
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
  // Presents are submitted 4 ms before their target. Adding the 4 ms puts the next submission
  // exactly one period after this present.
  EXPECT_DOUBLE_EQ(cycle.pacer.target, presented + kPeriod + 4 * kMs);
  EXPECT_EQ(cycle.pacer.last_present, 0.0);
  // The re-anchor is finished within the present itself and leaves no request behind for the next
  // frame.
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 0);
  EXPECT_EQ(g_host_pacing.audio_starvation_request, 0);

  target = cycle.pacer.target;
  run_frame(&cycle, &clock_, -4 * kMs);  // on time again
  EXPECT_DOUBLE_EQ(cycle.pacer.target, target + kPeriod);
  EXPECT_EQ(cycle.pacer.presents, 3u);
}

TEST_F(Pacer, ThreePeriodsLateStarvesTheAudioOnlyOnceItStarted) {
  struct Case {
    int audio_started;
    double late;
    int starved;
  };
  // The limit is three whole periods, 50 ms, and includes that value: 1000 ticks less does not ask
  // for audio recovery.
  const Case cases[] = {{1, 3 * kPeriod, 1}, {0, 3 * kPeriod, 0}, {1, 3 * kPeriod - 1000, 0}, {1, 10 * kPeriod, 1}};
  for (const Case& c : cases) {
    // The audio flags are shared state and would carry over to the next case. The fake clock is
    // installed again after the reset and before the cycle reads its time from it.
    frame_pacer_reset_process_state_for_tests();
    clock_.install();
    Qel1PacingCycle cycle = {};
    Qel1PacingCycleInit(&cycle);
    g_host_pacing.audio_started = c.audio_started;
    run_frame(&cycle, &clock_, c.late);
    EXPECT_EQ(g_host_pacing.audio_starvation_request, c.starved) << c.late;
    // All four cases are far beyond 2 ms late, so each re-anchors whether or not the audio is
    // told.
    EXPECT_EQ(cycle.pacer.reanchors, 1u);
  }
}

TEST_F(Pacer, PauseAndResetRequestsReanchor) {
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);

  // Presented while paused: re-anchored although on time, and the reset stays raised.
  run_frame(&cycle, &clock_, -4 * kMs, /*paused=*/true);
  // Pausing alone causes this re-anchor, since a present 4 ms early is on time.
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);

  // The pending reset re-anchors from the top of the next frame and is cleared.
  const double top = FramePacerNow();
  ASSERT_TRUE(Qel1PacingBeginFrame(&cycle, false));
  EXPECT_EQ(cycle.pacer.reanchors, 2u);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 0);
  // The new target counts from the clock at the top of this frame, not from the present before it.
  EXPECT_GE(cycle.log.target, top + kPeriod + 4 * kMs);

  // A reset raised during event polling re-anchors from then.
  g_host_pacing.pacing_reset_request = 1;
  clock_.advance(1 * kMs);
  Qel1PacingAfterEvents(&cycle, false);
  EXPECT_EQ(cycle.pacer.reanchors, 3u);
  // This step does not wait, so the clock still shows the moment from which the target was set.
  EXPECT_DOUBLE_EQ(cycle.pacer.target, FramePacerNow() + kPeriod + 4 * kMs);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 0);
}

TEST_F(Pacer, SingleStepNeitherWaitsNorMovesTheTarget) {
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  const double target = cycle.pacer.target;
  const uint64_t before = clock_.now;
  // Ten periods before the target lies before the clock's time, so run_frame does not move the
  // clock and only the 3 ms of work pass.
  run_frame(&cycle, &clock_, -10 * kPeriod, /*paused=*/true, /*single_step=*/true);
  EXPECT_EQ(clock_.sleeps, 0);
  EXPECT_EQ(clock_.now, before + static_cast<uint64_t>(3 * kMs));
  // A target of zero in the log record means that the frame was not paced.
  EXPECT_EQ(cycle.log.target, 0.0);
  EXPECT_DOUBLE_EQ(cycle.pacer.target, target);
  EXPECT_EQ(cycle.pacer.reanchors, 0u);
  // A paused present raises the reset in single step too, so the next paced frame starts from a
  // new anchor.
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
}

TEST_F(Pacer, RewindStepWaitsForTheTargetItself) {
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  const double target = cycle.pacer.target;
  Qel1PacingRewindPresented(&cycle);
  // A rewind step waits for the full target, without the 4 ms submission lead of a normal present.
  EXPECT_GE(FramePacerNow(), target);
  EXPECT_DOUBLE_EQ(cycle.pacer.target, target + kPeriod);

  g_host_pacing.audio_started = 1;
  // The cast drops the fraction of a tick, and the added tick keeps the clock from landing just
  // short of three periods late.
  clock_.now = static_cast<uint64_t>(cycle.pacer.target + 3 * kPeriod) + 1;
  Qel1PacingRewindPresented(&cycle);
  EXPECT_EQ(g_host_pacing.audio_starvation_request, 1);
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
  EXPECT_DOUBLE_EQ(cycle.pacer.target, FramePacerNow() + kPeriod + 4 * kMs);
}

// The wait function gets no pointer to this object, so its switches are static and keep their
// values from one test to the next. A test must set ok before it relies on it and compare calls
// only as a difference.
struct FakeDisplay {
  static bool ok;
  static int calls;
  static bool wait(FramePacer* pacer, DisplayPacer*) {
    ++calls;
    // 10 ms ahead leaves room for the 4 ms submission lead, so a frame begun on this target can be
    // presented without asking the display again.
    if (ok) pacer->target = FramePacerNow() + 10 * kMs;
    return ok;
  }

  // `cycle` set up under display-link pacing, waiting on this display.
  static void pace(Qel1PacingCycle* cycle) {
    Qel1PacingCycleInit(cycle);
    // The wait is replaced after the init, so that nothing the init stores there can undo it.
    cycle->wait_for_display_target = wait;
    g_host_pacing.display_link_pacing_active = 1;
  }
};
bool FakeDisplay::ok = true;
int FakeDisplay::calls = 0;

TEST_F(Pacer, DisplayLinkPacingTakesTheTargetFromTheDisplay) {
  Qel1PacingCycle cycle = {};
  FakeDisplay::pace(&cycle);

  FakeDisplay::ok = false;
  // Without a display target the frame does not begin, and the reset request makes the next
  // attempt re-anchor first.
  EXPECT_FALSE(Qel1PacingBeginFrame(&cycle, false));
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);

  FakeDisplay::ok = true;
  ASSERT_TRUE(Qel1PacingBeginFrame(&cycle, false));  // the reset re-anchors, then the display decides
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
  EXPECT_DOUBLE_EQ(cycle.log.target, cycle.pacer.target);

  // A reset during event polling only restarts the statistics window.
  g_host_pacing.pacing_reset_request = 1;
  Qel1PacingAfterEvents(&cycle, false);
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 0);

  // Already past 4 ms before the target: wait for the next display target;
  // a failed wait skips the present.
  clock_.now = static_cast<uint64_t>(cycle.pacer.target);
  FakeDisplay::ok = false;
  EXPECT_FALSE(Qel1PacingBeforePresent(&cycle, false));
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 1);
  // No frame begins between the two attempts to take up the request. Left raised, it would
  // re-anchor at the present below, where the count must stay at 1.
  g_host_pacing.pacing_reset_request = 0;
  FakeDisplay::ok = true;
  const int calls = FakeDisplay::calls;
  ASSERT_TRUE(Qel1PacingBeforePresent(&cycle, false));
  EXPECT_EQ(FakeDisplay::calls, calls + 1);

  // Presented late: the display link, not the pacer, sets the next target.
  const double target = cycle.pacer.target;
  // Five periods late would re-anchor under the pacer's own timing; here both the target and the
  // count must stay.
  Qel1PacingPresented(&cycle, 0, 0, FramePacerNow(), target + 5 * kPeriod, false, false);
  EXPECT_DOUBLE_EQ(cycle.pacer.target, target);
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
}

// The exit summary's rate counts intervals, not presents: the first present
// after a re-anchor starts no interval.
TEST_F(Pacer, SummaryRateCountsIntervals) {
  setenv("QEL1_FPS_STATS", "1", 1);
  FramePacer p;
  FramePacerInit(&p);
  double t = kStart;
  FramePacerReanchor(&p, t);
  for (int i = 0; i < 3; ++i) FramePacerRecordPresent(&p, t += kPeriod);
  testing::internal::CaptureStderr();
  FramePacerPrintStats(&p);
  const std::string line = testing::internal::GetCapturedStderr();
  // Three presents after a re-anchor hold two intervals, 33.333 ms, which is 60 a second. Dividing
  // the three presents by that time would give 90.
  EXPECT_EQ(line.rfind("[fps] frames=3 active_seconds=0.033333 fps=60.000 ", 0), 0u) << line;
}

// On display-link pacing a reset during event polling only restarts the
// interval statistics: the last present is forgotten, so the next present
// starts no interval.
TEST_F(Pacer, DisplayLinkResetForgetsTheLastPresent) {
  Qel1PacingCycle cycle = {};
  FakeDisplay::pace(&cycle);
  FakeDisplay::ok = true;
  ASSERT_TRUE(Qel1PacingBeginFrame(&cycle, false));
  Qel1PacingPresented(&cycle, 0, 0, FramePacerNow(), FramePacerNow(), false, false);
  const uint64_t intervals = cycle.pacer.intervals;
  // Without a last present to forget, the checks below would pass even if the reset did nothing.
  ASSERT_NE(cycle.pacer.last_present, 0.0);
  g_host_pacing.pacing_reset_request = 1;
  Qel1PacingAfterEvents(&cycle, false);
  EXPECT_EQ(cycle.pacer.last_present, 0.0);
  EXPECT_EQ(cycle.pacer.rate_window_start, 0.0);
  EXPECT_EQ(cycle.pacer.rate_window_count, 0u);
  // If the last present were still known, these 16 ms would count as one more interval.
  clock_.advance(16 * kMs);
  Qel1PacingPresented(&cycle, 0, 0, FramePacerNow(), FramePacerNow(), false, false);
  EXPECT_EQ(cycle.pacer.intervals, intervals);
}

// A reset requested during the frame (a menu, a state load) re-anchors at
// the present even when it was on time.
TEST_F(Pacer, AResetRaisedDuringTheFrameReanchorsAtThePresent) {
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  ASSERT_TRUE(Qel1PacingBeginFrame(&cycle, false));
  Qel1PacingAfterEvents(&cycle, false);
  // The request comes after the event step, which would have taken it up at once, so only the
  // present can answer it.
  g_host_pacing.pacing_reset_request = 1;
  ASSERT_TRUE(Qel1PacingBeforePresent(&cycle, false));
  // The present is exactly on time, so lateness cannot be what causes the re-anchor.
  const double presented = cycle.pacer.target - 4 * kMs;
  Qel1PacingPresented(&cycle, 0, 0, FramePacerNow(), presented, false, false);
  EXPECT_EQ(cycle.pacer.reanchors, 1u);
  EXPECT_DOUBLE_EQ(cycle.pacer.target, presented + kPeriod + 4 * kMs);
  // The request is used up here, unlike after a paused present, which leaves it raised.
  EXPECT_EQ(g_host_pacing.pacing_reset_request, 0);
}

// The pacing log is written at its own name and flushed every 60th host
// frame (a frame counter divisible by 60, not every 60th line): until then
// the lines wait, and the file always ends on a whole line (what `tail -f`
// shows, and what a crash keeps: all but up to the last 59 frames' lines).
TEST_F(Pacer, PacingLogReachesTheFileEverySixtiethHostFrameInWholeLines) {
  qel_test::TempDir dir;
  const std::string path = dir.file("pacing.jsonl");
  setenv("QEL1_PACING_LOG", path.c_str(), 1);
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  // The number of frame lines in the file, which must end on a whole line.
  const auto frames_in_file = [&path] {
    // Reading through a second handle shows only what has been flushed, which is what another
    // program would see.
    const std::string text = qel_test::read_text(path);  // the file still open
    if (!text.empty()) {
      EXPECT_EQ(text.back(), '\n');
    }
    int64_t lines = 0;
    // The header line starts with the schema and not with a frame number, so it is not counted.
    for (size_t at = text.find("{\"frame\":"); at != std::string::npos; at = text.find("{\"frame\":", at + 1)) {
      ++lines;
    }
    return lines;
  };
  for (int64_t frame = 50; frame <= 185; ++frame) {
    g_host_pacing.host_frame_counter = frame;
    PacingLogPresented(&cycle.log, &cycle.pacer, &cycle.display, kStart, kStart, kStart, kStart);
    // Frames 50 to 59 wait for frame 60, the rest for the next multiple.
    const int64_t flushed_through = frame < 60 ? 49 : frame - frame % 60;
    // After frame 59 the file holds no frame lines, after frame 60 it holds 11 (50 to 60), still
    // 11 after 119, and 71 after 120.
    ASSERT_EQ(frames_in_file(), flushed_through - 49) << "after frame " << frame;
  }
  const std::string text = qel_test::read_text(path);
  // Starting two characters before the end skips the final newline, so the search finds the one
  // before the last line. That line must be the one for frame 180.
  EXPECT_EQ(text.rfind("{\"frame\":180,", text.size() - 2), text.rfind('\n', text.size() - 2) + 1) << text;
  PacingLogClose(&cycle.log);
  // Closing writes out the lines still waiting, frames 181 to 185, which makes 136 in all.
  EXPECT_EQ(frames_in_file(), 185 - 49);
  const std::string closed = qel_test::read_text(path);
  // Closing only appends: what was already in the file stays as it was.
  EXPECT_EQ(closed.substr(0, text.size()), text);
  EXPECT_EQ(closed.rfind("{\"frame\":185,"), closed.rfind('\n', closed.size() - 2) + 1);
  // The log is the only entry in the folder, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(Pacer, TestStallConfiguration) {
  struct Case {
    const char* frame;
    const char* ms;
    uint32_t stored;
  };
  // The stall is kept only if both values are valid: the frame a positive whole number with
  // nothing after it, the time from 1 to 1000 ms. If either is wrong, the stored time is 0. A
  // leading blank is accepted.
  const Case cases[] = {{"3", "20", 20}, {"3", "0", 0},   {"3", "1001", 0}, {"0", "20", 0},  {"3x", "20", 0},
                        {"", "20", 0},   {"3", "1000", 1000}, {"-2", "5", 0}, {"3", " 7", 7}};
  for (const Case& c : cases) {
    setenv("QEL1_PACING_TEST_STALL_FRAME", c.frame, 1);
    setenv("QEL1_PACING_TEST_STALL_MS", c.ms, 1);
    PacingLog log;
    PacingLogInit(&log);
    EXPECT_EQ(log.test_stall_ms, c.stored) << c.frame << " " << c.ms;
    EXPECT_FALSE(Qel1DiagOutputIsOpen(&log.out));
  }

  setenv("QEL1_PACING_TEST_STALL_FRAME", "3", 1);
  setenv("QEL1_PACING_TEST_STALL_MS", "20", 1);
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  g_host_pacing.host_frame_counter = 3;
  uint64_t before = clock_.now;
  // In single step there is no wait for the target, so any movement of the clock comes from the
  // stall.
  ASSERT_TRUE(Qel1PacingBeforePresent(&cycle, true));
  EXPECT_GE(clock_.now, before + static_cast<uint64_t>(20 * kMs));
  before = clock_.now;
  // The host frame counter still reads 3, so the match with the frame alone would set the stall
  // off again.
  ASSERT_TRUE(Qel1PacingBeforePresent(&cycle, true));  // only once
  EXPECT_EQ(clock_.now, before);
}

TEST_F(Pacer, PacingLogLines) {
  qel_test::TempDir dir;
  const std::string path = dir.file("pacing.jsonl");
  setenv("QEL1_PACING_LOG", path.c_str(), 1);
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  EXPECT_EQ(g_host_pacing.pacing_log_active, 1);

  // The values are given by position and nearly all differ, so a swapped field shows up in the
  // expected lines: 512 is the queued frames and 9 the internal underflows, while 3 is the preroll
  // in the header.
  g_pacing_audio = {512, 2, 1, 4096, 9, 1.00012345, 1234.5, 2048, 3, 2048};
  cycle.pacer.long_intervals = 2;
  PacingLog* log = &cycle.log;
  log->target = kStart + 10 * kMs;
  log->wait_ms = 1.25;
  log->setup_ms = 0.5;
  log->emulation_ms = 2;
  log->render_ms = 1;
  log->diagnostics_ms = 0.125;
  log->audio_ms = 0.25;
  g_host_pacing.host_frame_counter = 7;
  // Work is 5 - 0 = 5 ms, submission at 11 ms is 1 ms past the target of 10, and the present took
  // 11.5 - 11 = 0.5 ms. The first line has no predecessor, so both its intervals are zero.
  PacingLogPresented(log, &cycle.pacer, &cycle.display, kStart, kStart + 5 * kMs, kStart + 11 * kMs,
                     kStart + 11.5 * kMs);
  g_host_pacing.host_frame_counter = 8;
  log->target = kStart + 30 * kMs;
  // Submission at 28 ms against a target of 30 gives an error of -2 ms, while lateness stops at
  // zero. The intervals run from the line before: 28.25 - 11.5 = 16.75 ms between presents and 28
  // - 11 = 17 ms between submissions.
  PacingLogPresented(log, &cycle.pacer, &cycle.display, kStart, kStart + 5 * kMs, kStart + 28 * kMs,
                     kStart + 28.25 * kMs);
  Qel1PacingFinish(&cycle);
  EXPECT_EQ(g_host_pacing.pacing_log_active, 0);

  EXPECT_EQ(qel_test::read_text(path),
            "{\"schema\":\"qel1.pacing.v3\",\"platform\":\"macos\",\"refresh_hz\":60.000000000,"
            "\"display_hz\":60.000000000,\"clock_source\":\"mach_absolute_time\",\"submit_lead_ms\":4.0000,"
            "\"audio_preroll\":3,\"audio_ring_start_frames\":2048,\"test_stall_frame\":0,\"test_stall_ms\":0}\n"
            "{\"frame\":7,\"work_ms\":5.0000,\"wait_ms\":1.2500,\"late_ms\":1.0000,\"present_interval_ms\":0.0000,"
            "\"submit_interval_ms\":0.0000,\"submit_error_ms\":1.0000,\"present_ms\":0.5000,\"setup_ms\":0.5000,"
            "\"emulation_ms\":2.0000,\"render_ms\":1.0000,\"diagnostics_ms\":0.1250,\"audio_ms\":0.2500,"
            "\"audio_queued_frames\":512,\"audio_starvations\":2,\"audio_drops\":1,\"audio_ring_frames\":4096,"
            "\"audio_internal_underflows\":9,\"overruns\":2,\"audio_ratio\":1.00012345,"
            "\"audio_fill_average\":1234.500,\"audio_target_frames\":2048.0}\n"
            "{\"frame\":8,\"work_ms\":5.0000,\"wait_ms\":1.2500,\"late_ms\":0.0000,\"present_interval_ms\":16.7500,"
            "\"submit_interval_ms\":17.0000,\"submit_error_ms\":-2.0000,\"present_ms\":0.2500,\"setup_ms\":0.5000,"
            "\"emulation_ms\":2.0000,\"render_ms\":1.0000,\"diagnostics_ms\":0.1250,\"audio_ms\":0.2500,"
            "\"audio_queued_frames\":512,\"audio_starvations\":2,\"audio_drops\":1,\"audio_ring_frames\":4096,"
            "\"audio_internal_underflows\":9,\"overruns\":2,\"audio_ratio\":1.00012345,"
            "\"audio_fill_average\":1234.500,\"audio_target_frames\":2048.0}\n");
}

TEST_F(Pacer, DisplayLinkLogWaitsForTheFirstMeasuredInterval) {
  qel_test::TempDir dir;
  const std::string path = dir.file("pacing.jsonl");
  setenv("QEL1_PACING_LOG", path.c_str(), 1);
  g_host_pacing.display_link_pacing_active = 1;
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  PacingLogPresented(&cycle.log, &cycle.pacer, &cycle.display, kStart, kStart, kStart, kStart);
  // The header states the display's rate, which is unknown until an interval has been measured, so
  // header and frame lines are both held back.
  EXPECT_EQ(qel_test::read_text(path), "");  // header included

  cycle.display.intervals = 1;
  // An average of 0.02 s is 50 Hz, and the header must show this measured value for both rates
  // instead of the nominal 60.
  cycle.display.interval_average = 0.02;
  cycle.display.skipped_callbacks = 3;
  cycle.display.wait_timeouts = 1;
  PacingLogPresented(&cycle.log, &cycle.pacer, &cycle.display, kStart, kStart, kStart, kStart);
  PacingLogClose(&cycle.log);
  const std::string text = qel_test::read_text(path);
  EXPECT_NE(text.find("\"refresh_hz\":50.000000000,\"display_hz\":50.000000000,\"clock_source\":\"CADisplayLink\""),
            std::string::npos);
  // Under display-link pacing the overruns are the skipped callbacks plus the timeouts, 3 + 1 = 4.
  // Under the pacer's own timing they are its long intervals.
  EXPECT_NE(text.find("\"overruns\":4,"), std::string::npos);
}

TEST_F(Pacer, UnopenableLogWarnsAndLogsNothing) {
  qel_test::TempDir dir;
  // The folder in this path is never created, so opening the file fails.
  const std::string path = dir.file("missing/pacing.jsonl");
  setenv("QEL1_PACING_LOG", path.c_str(), 1);
  PacingLog log;
  testing::internal::CaptureStderr();
  PacingLogInit(&log);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pacing-log] cannot create " + path +
                " (QEL1_PACING_LOG): No such file or directory; that output is off\n");
  EXPECT_FALSE(Qel1DiagOutputIsOpen(&log.out));
  // Pacing goes on without a log; the flag tells the rest of the program that none is being
  // written.
  EXPECT_EQ(g_host_pacing.pacing_log_active, 0);
}

// On a full disk (here a link to the always full device, which is written
// in place and stays what it is) the log goes off with one line.
TEST_F(Pacer, PacingLogOnAFullDiskGoesOffWithOneLine) {
  qel_test::TempDir dir;
  const std::string path = dir.file("pacing.jsonl");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  setenv("QEL1_PACING_LOG", path.c_str(), 1);
  Qel1PacingCycle cycle = {};
  Qel1PacingCycleInit(&cycle);
  // Opening the device succeeds, and only writing to it fails, so the log counts as active at
  // first.
  ASSERT_EQ(g_host_pacing.pacing_log_active, 1);
  testing::internal::CaptureStderr();
  // The 120 frames cover two flush points, 60 and 120, and the close comes after them, yet only
  // the first failure may print a line.
  for (int64_t frame = 1; frame <= 120; ++frame) {
    g_host_pacing.host_frame_counter = frame;
    PacingLogPresented(&cycle.log, &cycle.pacer, &cycle.display, kStart, kStart, kStart, kStart);
  }
  PacingLogClose(&cycle.log);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pacing-log] could not write " + path + ": No space left on device; this output is off\n");
  EXPECT_EQ(g_host_pacing.pacing_log_active, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), "/dev/full");
}

}  // namespace
