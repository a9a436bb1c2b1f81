// The display-link pacer: callbacks counted by the controller, the display
// pacer's targets, stale callbacks, interval statistics and stalls. The link
// runs on its own thread with refreshes the test pushes; the pacer's clock is
// a fake one (nanosecond ticks), so leads are exact.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <memory>
#include <string>

#include "macos/display_authority.h"
#include "macos/display_link_pacer.h"
#include "macos/display_ticks.h"
#include "macos/frame_pacer.h"
#include "macos/frontend_reset.h"
#include "macos/tests/fake_clock.h"
#include "platform/display_link.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

// This runs during static initialisation, so the hook is registered before the first SetUp calls
// for a reset.
static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

// Display times in these tests are in seconds, the pacer's times in ticks of one nanosecond. One
// refresh is 16.67 ms, or about 16,666,667 ticks.
constexpr double kRefresh = 1.0 / 60.0;
constexpr double kMs = 1e6;  // fake clock ticks per millisecond

class DisplayPacing : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    // SDL picks its video driver inside SDL_Init, so the variable must be set first. The dummy
    // driver gives a window without a screen.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("test", 0, 0, 64, 64, 0);
    ASSERT_NE(window_, nullptr);
    // The clock goes in before FramePacerInit, which takes its tick rate and first target from
    // whichever clock is installed.
    clock_.install();
    FramePacerInit(&pacer_);
    display_ = DisplayPacer{};
    // With the largest double as the starting minimum, the first counted interval becomes the
    // minimum. A start at zero would never be lowered.
    display_.interval_minimum = DBL_MAX;
    ticks_ = std::make_unique<PlatformManualTicks>(60.0);
    const PlatformDisplayTickSource source = ticks_->source();
    // The source is set before the link starts, so that the link takes its refreshes from ticks_
    // and not from a real display.
    Qel1MacSetDisplayTickSource(&source);
    ASSERT_TRUE(Qel1MacDisplayLinkStart(window_, 60.0));
  }
  void TearDown() override {
    // The link has a thread of its own, so it is stopped before its tick source is taken away and
    // before its window is destroyed.
    Qel1MacDisplayLinkStop();
    Qel1MacSetDisplayTickSource(nullptr);
    // The installed clock holds a pointer to clock_, a member of this fixture, so the pacer must
    // let go of it before the fixture is destroyed.
    FramePacerSetClock(nullptr);
    SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  // A refresh at time t (seconds): the link's target is the next one.
  void refresh(double t) { ASSERT_TRUE(ticks_->push(t, kRefresh)); }
  // The cast drops the fraction of a tick: 10 s plus one refresh becomes 10,016,666,666.
  void clock_at(double seconds) { clock_.now = static_cast<uint64_t>(seconds * 1e9); }
  // Takes a first callback at t so that later ones have a predecessor.
  void first(double t) {
    // With the clock at the refresh itself the lead is a whole refresh, 16.67 ms. That is above
    // the largest lead the pacer asks for, 5 + 6 = 11 ms, so this callback is usable with any work
    // estimate.
    refresh(t);
    clock_at(t);
    ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  }

  SDL_Window* window_ = nullptr;
  FakeClock clock_;
  FramePacer pacer_{};
  DisplayPacer display_{};
  std::unique_ptr<PlatformManualTicks> ticks_;
};

TEST_F(DisplayPacing, TargetComesFromTheDisplay) {
  refresh(10.0);
  clock_at(10.0);
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  // The target is the refresh after the callback's own, converted from seconds to ticks.
  EXPECT_DOUBLE_EQ(pacer_.target, (10.0 + kRefresh) * 1e9);
  EXPECT_EQ(display_.previous_callback_number, 1u);
  EXPECT_DOUBLE_EQ(display_.previous_timestamp, 10.0);
  // An interval needs two callbacks, so the first one only leaves its number and timestamp for the
  // next.
  EXPECT_EQ(display_.intervals, 0u);

  refresh(10.0 + kRefresh);
  clock_at(10.0 + kRefresh);
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_EQ(display_.intervals, 1u);
  // The first interval is taken whole as the average. Blending it in at 5 % from zero would give
  // 0.83 ms instead of 16.67 ms.
  EXPECT_NEAR(display_.interval_average, kRefresh, 1e-12);
  EXPECT_NEAR(g_host_pacing.display_hz, 60.0, 1e-6);
  EXPECT_EQ(display_.skipped_callbacks, 0u);
}

TEST_F(DisplayPacing, CallbackTooCloseToItsDeadlineIsSkipped) {
  // Required lead: 5 ms + min(work estimate, 6 ms).
  struct Case {
    double work_ms;
    double lead_ms;
    bool usable;
  };
  // An estimate of 2 ms needs a lead of 7 ms, so 7.5 passes and 6.5 fails. An estimate of 10 ms is
  // capped at 6 and needs 11 ms, so 11.5 passes; without the cap it would need 15.
  const Case cases[] = {{2, 7.5, true}, {2, 6.5, false}, {10, 11.5, true}, {10, 10.5, false}};
  double t = 20.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "work " << c.work_ms << " lead " << c.lead_ms);
    // A fresh record gives each case its own counters, which would otherwise add up over the loop.
    display_ = DisplayPacer{};
    display_.interval_minimum = DBL_MAX;
    first(t);
    pacer_.work_estimate = c.work_ms * kMs;
    t += kRefresh;
    refresh(t);
    // The deadline is the refresh after t, and the clock is put lead_ms before it. For a lead of
    // 7.5 ms that is about 9.2 ms after the callback.
    clock_.now = static_cast<uint64_t>((t + kRefresh) * 1e9 - c.lead_ms * kMs);
    const bool got = DisplayPacerWaitForTarget(&pacer_, &display_);
    EXPECT_EQ(got, c.usable);
    EXPECT_EQ(display_.skipped_callbacks, c.usable ? 0u : 1u);
    // A skipped callback is followed by a wait that finds nothing new here.
    EXPECT_EQ(display_.wait_timeouts, c.usable ? 0u : 1u);
    t += 1.0;
  }
}

TEST_F(DisplayPacing, CallbackTooSoonAfterItsPredecessorIsSkipped) {
  first(30.0);
  refresh(30.010);  // 10 ms < 0.75 x 16.7 ms
  clock_at(30.010);
  EXPECT_FALSE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_EQ(display_.skipped_callbacks, 1u);
  // The 10 ms interval counts in the statistics but is outside 50..75 Hz.
  EXPECT_EQ(display_.intervals, 1u);
  // 10 ms would be 100 Hz, so neither the average nor the measured rate takes it in.
  EXPECT_DOUBLE_EQ(display_.interval_average, 0.0);
  EXPECT_DOUBLE_EQ(g_host_pacing.display_hz, 60.0);
  // The next callback, a full refresh later, is usable.
  refresh(30.010 + kRefresh);
  clock_at(30.010 + kRefresh);
  EXPECT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
}

TEST_F(DisplayPacing, ElapsedCallbacksCountAsSkippedAndFourStarveTheAudio) {
  for (int elapsed : {2, 3, 4}) {
    SCOPED_TRACE(elapsed);
    display_ = DisplayPacer{};
    display_.interval_minimum = DBL_MAX;
    g_host_pacing.audio_started = 1;
    g_host_pacing.audio_starvation_request = 0;
    // The starts are 60, 70 and 80 s, so display time keeps rising over the cases while the link
    // goes on running.
    const double t0 = 40.0 + elapsed * 10.0;
    first(t0);
    // All refreshes are pushed before the pacer waits, so one wait has to account for several
    // callbacks.
    for (int k = 1; k <= elapsed; ++k) refresh(t0 + k * kRefresh);
    clock_at(t0 + elapsed * kRefresh);
    ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
    // The newest callback is used and those before it count as skipped: four elapsed callbacks
    // give three skipped.
    EXPECT_EQ(display_.skipped_callbacks, static_cast<uint64_t>(elapsed - 1));
    EXPECT_EQ(g_host_pacing.audio_starvation_request, elapsed >= 4 ? 1 : 0);
    EXPECT_EQ(display_.intervals, 1u);  // one interval, the mean per callback
    // Four refreshes span 66.7 ms, and dividing by the four callbacks gives 16.67 ms. Undivided,
    // the span would look like a 15 Hz display.
    EXPECT_NEAR(display_.interval_maximum, kRefresh, 1e-9);
  }
}

TEST_F(DisplayPacing, IntervalStatisticsAndTheMeasuredRate) {
  first(50.0);
  // 72 Hz changes the measured rate; 48 Hz is counted only; 0.1 s is not counted.
  refresh(50.0 + 1.0 / 72);
  clock_at(50.0 + 1.0 / 72);
  // 1/72 s is 13.9 ms, above the 12.5 ms under which a callback is too soon, so it is both usable
  // and measured.
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_NEAR(g_host_pacing.display_hz, 72.0, 1e-6);
  refresh(50.0 + 1.0 / 72 + 1.0 / 48);
  clock_at(50.0 + 1.0 / 72 + 1.0 / 48);
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_NEAR(g_host_pacing.display_hz, 72.0, 1e-6);
  EXPECT_EQ(display_.intervals, 2u);
  refresh(50.5);
  clock_at(50.5);
  // This callback comes about 465 ms after the last one. It still gives a target, but adds nothing
  // to the statistics.
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_EQ(display_.intervals, 2u);
  EXPECT_NEAR(display_.interval_minimum, 1.0 / 72, 1e-9);
  EXPECT_NEAR(display_.interval_maximum, 1.0 / 48, 1e-9);
  // A second rate averages in at 5 %.
  refresh(50.5 + 1.0 / 60);
  clock_at(50.5 + 1.0 / 60);
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  // 95 % of 13.889 ms plus 5 % of 16.667 ms is 14.028 ms. The 48 Hz interval left no trace in the
  // average.
  EXPECT_NEAR(display_.interval_average, 0.95 / 72 + 0.05 / 60, 1e-12);
}

TEST_F(DisplayPacing, NoCallbackMeansATimeout) {
  g_host_pacing.audio_started = 0;
  EXPECT_FALSE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_EQ(display_.wait_timeouts, 1u);
  // A timeout asks for audio recovery only once the audio has started; before that it is just
  // counted.
  EXPECT_EQ(g_host_pacing.audio_starvation_request, 0);
  g_host_pacing.audio_started = 1;
  EXPECT_FALSE(DisplayPacerWaitForTarget(&pacer_, &display_));
  EXPECT_EQ(display_.wait_timeouts, 2u);
  EXPECT_EQ(g_host_pacing.audio_starvation_request, 1);
}

TEST_F(DisplayPacing, ControllerWaitsForANewerCallback) {
  refresh(60.0);
  double timestamp = 0;
  double target = 0;
  double duration = 0;
  uint64_t number = 0;
  // The first argument is the number of the last callback the caller has seen. Numbers start at 1,
  // so 0 accepts the first callback.
  ASSERT_TRUE(Qel1MacDisplayLinkWait(0, &timestamp, &target, &duration, &number, 1.0));
  EXPECT_DOUBLE_EQ(timestamp, 60.0);
  EXPECT_DOUBLE_EQ(target, 60.0 + kRefresh);
  EXPECT_DOUBLE_EQ(duration, kRefresh);
  EXPECT_EQ(number, 1u);
  // A wait does not use the callback up: the same one is returned again to a caller that has still
  // seen none. Outputs that are not wanted may be null.
  EXPECT_TRUE(Qel1MacDisplayLinkWait(0, nullptr, nullptr, nullptr, nullptr, 1.0));
  EXPECT_FALSE(Qel1MacDisplayLinkWait(1, nullptr, nullptr, nullptr, nullptr, 0.01));
  // With no time to wait the call fails, even though callback 1 is newer than 0.
  EXPECT_FALSE(Qel1MacDisplayLinkWait(0, nullptr, nullptr, nullptr, nullptr, 0.0));
  EXPECT_TRUE(Qel1MacDisplayLinkStart(window_, 60.0));  // already running
  // TearDown stops the link again, so a stop must also be accepted when the link is not running.
  Qel1MacDisplayLinkStop();
  EXPECT_FALSE(Qel1MacDisplayLinkRunning());
  // The callback delivered earlier no longer counts once the link is stopped.
  EXPECT_FALSE(Qel1MacDisplayLinkWait(0, nullptr, nullptr, nullptr, nullptr, 1.0));
  EXPECT_FALSE(Qel1MacDisplayLinkStart(nullptr, 60.0));
  EXPECT_FALSE(Qel1MacDisplayLinkStart(window_, 0.0));
}

TEST_F(DisplayPacing, ExitSummary) {
  setenv("QEL1_FPS_STATS", "1", 1);
  g_host_pacing.display_link_pacing_active = 1;
  first(70.0);
  refresh(70.0 + kRefresh);
  clock_at(70.0 + kRefresh);
  ASSERT_TRUE(DisplayPacerWaitForTarget(&pacer_, &display_));
  testing::internal::CaptureStderr();
  DisplayPacerPrintStats(&display_);
  const std::string out = testing::internal::GetCapturedStderr();
  // The environment belongs to the whole process, so the variable is removed before later tests
  // run.
  unsetenv("QEL1_FPS_STATS");
  EXPECT_EQ(out,
            "[display] intervals=1 fps=60.000000 average_interval_ms=16.667 min_interval_ms=16.667 "
            "max_interval_ms=16.667 skipped_callbacks=0 wait_timeouts=0\n");
}

// With display-link pacing the renderer's own vsync is switched off (the
// link times the presents) unless QEL1_KEEP_RENDERER_VSYNC asks to keep it.
TEST_F(DisplayPacing, RendererVsyncOffUnlessKept) {
  setenv("QEL1_DISABLE_METAL_PRESENTER", "1", 1);
  setenv("QEL1_USE_DISPLAY_LINK_PACING", "1", 1);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    if (keep) {
      setenv("QEL1_KEEP_RENDERER_VSYNC", "1", 1);
    } else {
      unsetenv("QEL1_KEEP_RENDERER_VSYNC");
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // Vsync is on beforehand in both passes, so the pass without the variable shows that it was
    // switched off and not merely never on.
    ASSERT_EQ(SDL_RenderSetVSync(renderer, 1), 0);
    g_host_pacing.renderer_vsync = 1;
    InitDisplayLink(window_, renderer, 0, false);
    EXPECT_EQ(g_host_pacing.display_link_pacing_active, 1);
    EXPECT_EQ(g_host_pacing.renderer_vsync, keep ? 1 : 0);
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    // The flag is read back from SDL, so the renderer itself is checked as well as the pacing
    // record.
    EXPECT_EQ((info.flags & SDL_RENDERER_PRESENTVSYNC) != 0, keep);
    SDL_DestroyRenderer(renderer);
  }
  for (const char* name : {"QEL1_DISABLE_METAL_PRESENTER", "QEL1_USE_DISPLAY_LINK_PACING", "QEL1_KEEP_RENDERER_VSYNC"}) {
    unsetenv(name);
  }
}

}  // namespace
