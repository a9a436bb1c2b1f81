/*
 * Hands display callbacks from the link's thread to the host loop and turns them into present
 * deadlines. The callback stores its times and a running number in one controller under the
 * runner's mutex; Qel1MacDisplayLinkWait sleeps on the same condition until the number passes the
 * one the caller saw last. DisplayPacerWaitForTarget builds on that wait: it measures the refresh
 * interval, counts missed callbacks and passes over deadlines that are too near. The controller
 * pointer itself has no lock, so start, stop and wait must not run against each other.
 */
#include "macos/display_link_pacer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include "macos/display_ticks.h"
#include "macos/pacer_internal.h"
#include "platform/display_link.h"

namespace {

// The link's thread record carries the controller's condition: its mutex
// guards the thread flags and the callback fields below.
struct Qel1DisplayLinkController {
  PlatformDisplayLinkThread runner;
  // The first callback gets number 1, so a caller that passes 0 as the last number seen accepts
  // the first one that arrives.
  uint64_t callbackNumber = 0;
  double timestamp = 0.0;
  double targetTimestamp = 0.0;
  double duration = 0.0;
  // State for the real-time tick source. It lives in the controller because the link uses it for
  // as long as it exists.
  PlatformRealtimeTicks ticks = {};
};

Qel1DisplayLinkController* s_display_link_controller = nullptr;

void display_link_fired(void* context, const PlatformDisplayLinkUpdate* update) {
  Qel1DisplayLinkController* c = static_cast<Qel1DisplayLinkController*>(context);
  {
    // The number and the three times change under one lock, so a waiter cannot pair one callback's
    // number with another's deadline.
    std::lock_guard<std::mutex> lock(c->runner.mutex);
    ++c->callbackNumber;
    c->timestamp = update->timestamp;
    c->targetTimestamp = update->target_timestamp;
    c->duration = update->duration;
  }
  // Notifying after the lock is given up lets the woken waiter take the mutex without first
  // blocking on this thread.
  c->runner.condition.notify_all();
}

void release(Qel1DisplayLinkController* c) {
  // The link goes first, because its context and its tick state both point into the controller.
  platform_display_link_destroy(c->runner.link);
  delete c;
}

}  // namespace

bool Qel1MacDisplayLinkStart(SDL_Window* window, double fps) {
  if (s_display_link_controller != nullptr) return true;
  // Written as a negated comparison so that a NaN rate is refused too.
  if (window == nullptr || !(fps > 0)) return false;
  Qel1DisplayLinkController* c = new (std::nothrow) Qel1DisplayLinkController();
  if (c == nullptr) return false;
  PlatformDisplayLinkConfig config{};
  config.source = Qel1MacDisplayTickSource(window, &c->ticks);
  config.preferred_hz = fps;
  config.latency_frames = 1;
  config.on_update = display_link_fired;
  config.context = c;
  c->runner.link = platform_display_link_create(&config);
  if (c->runner.link == nullptr) {
    release(c);
    return false;
  }
  // The pointer is set before the thread starts because the failure path below cleans up through
  // Qel1MacDisplayLinkStop, which does nothing while it is null.
  s_display_link_controller = c;
  if (!platform_display_link_thread_start(&c->runner, "qel1-displaylink")) {
    Qel1MacDisplayLinkStop();
    return false;
  }
  return true;
}

void Qel1MacDisplayLinkStop() {
  Qel1DisplayLinkController* c = s_display_link_controller;
  if (c == nullptr) return;
  // The thread has to end before the controller is freed, since its callback writes into it.
  platform_display_link_thread_stop(&c->runner);
  s_display_link_controller = nullptr;
  release(c);
}

bool Qel1MacDisplayLinkRunning() { return s_display_link_controller != nullptr; }

bool Qel1MacDisplayLinkWait(uint64_t after, double* timestamp_out, double* target_out, double* duration_out,
                            uint64_t* callback_out, double timeout_seconds) {
  Qel1DisplayLinkController* c = s_display_link_controller;
  if (c == nullptr || !(timeout_seconds > 0)) return false;
  std::unique_lock<std::mutex> lock(c->runner.mutex);
  // Waking on the stopped flag keeps a waiter from sitting out its whole timeout during a stop.
  // The number alone decides the result afterwards, so a new callback that arrived just before the
  // stop is still delivered.
  c->runner.condition.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                               [c, after] { return c->callbackNumber > after || c->runner.stopped; });
  if (c->callbackNumber <= after) return false;
  if (timestamp_out != nullptr) *timestamp_out = c->timestamp;
  if (target_out != nullptr) *target_out = c->targetTimestamp;
  if (duration_out != nullptr) *duration_out = c->duration;
  if (callback_out != nullptr) *callback_out = c->callbackNumber;
  return true;
}

bool DisplayPacerWaitForTarget(FramePacer* pacer, DisplayPacer* display) {
  const double tps = pacer->ticks_per_second;
  for (;;) {
    const double previous_timestamp = display->previous_timestamp;
    const uint64_t previous_number = display->previous_callback_number;
    double timestamp = 0.0;
    double target = 0.0;
    double duration = 0.0;
    uint64_t number = 0;
    // 0.05 s is three periods at 60 Hz. A timeout leaves the target and the last number as they
    // were, so the next call waits for the same callback again.
    if (!Qel1MacDisplayLinkWait(previous_number, &timestamp, &target, &duration, &number, 0.05)) {
      ++display->wait_timeouts;
      if (g_host_pacing.audio_started) g_host_pacing.audio_starvation_request = 1;
      return false;
    }
    if (previous_timestamp > 0 && number > previous_number) {
      const uint64_t advanced = number - previous_number;
      // Dividing by the callbacks advanced keeps missed ones from looking like a slow display: 50
      // ms over 3 callbacks counts as one interval of 16.7 ms.
      const double g = (timestamp - previous_timestamp) / static_cast<double>(advanced);
      if (g > 0 && g < 0.1) {
        ++display->intervals;
        display->interval_total += g;
        display->interval_minimum = std::min(display->interval_minimum, g);
        display->interval_maximum = std::max(display->interval_maximum, g);
        // Only intervals between 13.3 and 20 ms, that is rates between 50 and 75 Hz, reach the
        // smoothed rate, so one odd gap cannot pull display_hz away. The first one seeds the
        // average and later ones weigh 5 percent: an average of 16 ms and a new interval of 18 ms
        // give 16.1 ms.
        if (g > 1.0 / 75.0 && g < 0.02) {
          display->interval_average =
              display->interval_average == 0 ? g : 0.95 * display->interval_average + 0.05 * g;
          g_host_pacing.display_hz = 1.0 / display->interval_average;
        }
      }
      // An advance of 4 means 3 callbacks were missed; from there on audio is asked to cover the
      // gap, while shorter gaps are only counted.
      if (advanced >= 2) {
        display->skipped_callbacks += advanced - 1;
        if (advanced >= 4 && g_host_pacing.audio_started) g_host_pacing.audio_starvation_request = 1;
        if (qel1_fps_stats_enabled()) {
          fprintf(stderr, "[display-stall] frame=%ld callbacks_skipped=%llu elapsed_ms=%.3f callback_duration_ms=%.3f\n",
                  static_cast<long>(g_host_pacing.host_frame_counter + 1),
                  static_cast<unsigned long long>(advanced - 1), (timestamp - previous_timestamp) * 1000.0,
                  duration * 1000.0);
        }
      }
    }
    // Stored before the callback is judged, so that after a refusal the loop waits for a newer one
    // and does not get the same one back.
    display->previous_timestamp = timestamp;
    display->previous_callback_number = number;
    pacer->target = target * tps;

    // Only two callbacks in a row give a true interval. For the first one, or after a gap, the
    // nominal period stands in, which passes the interval test, and the lead alone decides.
    const bool next_one = previous_timestamp > 0 && number == previous_number + 1;
    const double interval_estimate = next_one ? (timestamp - previous_timestamp) * tps : pacer->period;
    // 5 ms of reserve plus the expected work, which counts for at most 6 ms: an estimate of 2 ms
    // asks for 7 ms of lead, one of 9 ms for 11 ms.
    const double required_lead = tps * 0.005 + std::min(pacer->work_estimate, tps * 0.006);
    const double lead = pacer->target - FramePacerNow();
    if (interval_estimate >= 0.75 * pacer->period && lead >= required_lead) return true;
    // Stale: too close to its deadline, or too soon after the previous one.
    ++display->skipped_callbacks;
    if (qel1_fps_stats_enabled()) {
      fprintf(stderr, "[display-stale] frame=%ld target_lead_ms=%.3f\n",
              static_cast<long>(g_host_pacing.host_frame_counter + 1), qel1_ticks_to_ms(lead, tps));
    }
  }
}

void DisplayPacerPrintStats(const DisplayPacer* display) {
  if (!qel1_fps_stats_enabled() || !g_host_pacing.display_link_pacing_active || display == nullptr) return;
  const bool any = display->intervals > 0;
  // These figures come from the plain sums of accepted intervals and not from the smoothed average
  // behind display_hz, so the two can differ.
  const double fps = display->interval_total > 0 ? static_cast<double>(display->intervals) / display->interval_total : 0.0;
  const double average = any ? display->interval_total / static_cast<double>(display->intervals) : 0.0;
  fprintf(stderr,
          "[display] intervals=%llu fps=%.6f average_interval_ms=%.3f min_interval_ms=%.3f max_interval_ms=%.3f "
          "skipped_callbacks=%llu wait_timeouts=%llu\n",
          static_cast<unsigned long long>(display->intervals), fps, average * 1000.0,
          any ? display->interval_minimum * 1000.0 : 0.0, display->interval_maximum * 1000.0,
          static_cast<unsigned long long>(display->skipped_callbacks),
          static_cast<unsigned long long>(display->wait_timeouts));
}

void display_link_pacer_reset_process_state_for_tests() { Qel1MacDisplayLinkStop(); }
