/*
 * Times the host loop against a target present time and keeps the statistics of how well it was
 * met. FramePacerRecordWork feeds an estimate of the work per frame, and
 * FramePacerWaitForWorkWindow uses it to choose how long before the target to wake. Times are held
 * as doubles in ticks of s_clock, so a pacer must be initialised before use, with the clock it
 * will run on. The functions here set the target only at initialisation and when re-anchoring;
 * moving it on from frame to frame is left to the caller.
 */
#include "macos/frame_pacer.h"

#include <cfloat>
#include <cstring>

#include "macos/env_flags.h"
#include "macos/pacer_internal.h"
#include "platform/clock.h"

Qel1HostPacingState g_host_pacing = {0, 0.0, 60.0, 0, 0, 0, 0, 0, 0, 0};
Qel1PacingAudioCounters g_pacing_audio = {};

namespace {

uint64_t platform_now(void*) { return platform_monotonic_ns(); }
void platform_sleep(void*, uint64_t deadline) { platform_sleep_until_ns(deadline); }
void platform_relax(void*) { platform_cpu_relax(); }

// The platform clock already counts nanoseconds, hence the timebase of 1/1.
const Qel1HostClock kPlatformClock = {platform_now, platform_sleep, platform_relax, 1, 1, nullptr};
Qel1HostClock s_clock = kPlatformClock;

int s_fps_stats = -1;  // QEL1_FPS_STATS, read once

double ms(double ticks, double ticks_per_second) { return ticks * 1000.0 / ticks_per_second; }

// Sleeps until 1.5 ms before the time, then spins until the clock reaches it.
void sleep_then_spin(double time, double ticks_per_second) {
  // Sleeping may end late, so the last 1.5 ms are spent spinning for precision, at the cost of
  // some processor time. A wait shorter than that skips the sleep, and a time already past returns
  // at once.
  const double margin = ticks_per_second * 0.0015;
  if (time - FramePacerNow() > margin) s_clock.sleep_until(s_clock.context, static_cast<uint64_t>(time - margin));
  while (FramePacerNow() < time) s_clock.relax(s_clock.context);
}

}  // namespace

bool qel1_fps_stats_enabled() {
  // -1 means not read yet. After the first call the answer is fixed, and later changes to the
  // environment have no effect.
  if (s_fps_stats < 0) s_fps_stats = Qel1EnvFlagSet("QEL1_FPS_STATS") ? 1 : 0;
  return s_fps_stats != 0;
}

double qel1_ticks_to_ms(double ticks, double ticks_per_second) { return ms(ticks, ticks_per_second); }

// The clock is copied, so the caller's struct need not outlive the call. Pacers initialised
// earlier keep the tick rate of the clock they started with.
void FramePacerSetClock(const Qel1HostClock* clock) { s_clock = clock != nullptr ? *clock : kPlatformClock; }

double FramePacerNow() { return static_cast<double>(s_clock.now(s_clock.context)); }

void FramePacerInit(FramePacer* pacer) {
  // Clearing the bytes sets the counters and totals to zero; it requires FramePacer to stay a
  // plain struct without constructors.
  memset(pacer, 0, sizeof(*pacer));
  double numer = s_clock.timebase_numer;
  double denom = s_clock.timebase_denom;
  // If either half is missing, both become 1, which avoids a division by zero and treats ticks as
  // nanoseconds.
  if (numer == 0 || denom == 0) numer = denom = 1;
  const double now = FramePacerNow();
  // The timebase is nanoseconds per tick as a fraction: 125/3 gives 3 * 1e9 / 125 = 24 million
  // ticks per second.
  pacer->ticks_per_second = denom * 1000000000.0 / numer;
  pacer->period = pacer->ticks_per_second / 60.0;
  pacer->target = now + pacer->period;
  // A first guess of 2 ms, used until real work has been recorded.
  pacer->work_estimate = pacer->ticks_per_second / 500.0;
  pacer->last_present = now;
  pacer->rate_window_start = now;
  // Starts at the largest double so that the first interval measured becomes the minimum.
  pacer->interval_minimum = DBL_MAX;
}

void FramePacerWaitForWorkWindow(FramePacer* pacer) {
  const double tps = pacer->ticks_per_second;
  // Wakes 6 ms plus the expected work before the target: with the first guess of 2 ms that is 8 ms
  // ahead. The cap of three quarters of a period, 12.5 ms at 60 Hz, keeps a heavy estimate from
  // moving the wake-up back into the previous frame.
  double lead = tps * 0.006 + pacer->work_estimate;
  if (lead > 0.75 * pacer->period) lead = 0.75 * pacer->period;
  pacer->work_lead = lead;
  const double wake = pacer->target - lead;
  sleep_then_spin(wake, tps);
  pacer->wake_lateness = FramePacerNow() - wake;
  if (pacer->wake_lateness > tps / 500.0 && qel1_fps_stats_enabled()) {
    fprintf(stderr, "[fps-stall] frame=%ld phase=work_wake lateness_ms=%.3f\n",
            static_cast<long>(g_host_pacing.host_frame_counter + 1), ms(pacer->wake_lateness, tps));
  }
}

void FramePacerWaitUntil(double time, double ticks_per_second) { sleep_then_spin(time, ticks_per_second); }

void FramePacerRecordWork(FramePacer* pacer, double work) {
  const double tps = pacer->ticks_per_second;
  pacer->work_total += work;
  pacer->last_work = work;
  if (work > pacer->work_maximum) pacer->work_maximum = work;
  // The estimate jumps up to a longer frame at once but comes down by a tenth of the difference:
  // from 4 ms, a frame of 2 ms gives 3.8 ms. One slow frame therefore buys extra lead for a while.
  // The limits below hold it between 0.5 ms and three quarters of a period.
  double estimate = work > pacer->work_estimate ? work : 0.9 * pacer->work_estimate + 0.1 * work;
  if (estimate < tps / 2000.0) estimate = tps / 2000.0;
  if (estimate > 0.75 * pacer->period) estimate = 0.75 * pacer->period;
  pacer->work_estimate = estimate;
  if (work > pacer->period && qel1_fps_stats_enabled()) {
    fprintf(stderr, "[fps-stall] frame=%ld phase=work duration_ms=%.3f\n",
            static_cast<long>(g_host_pacing.host_frame_counter), ms(work, tps));
  }
}

void FramePacerRecordWorkProfile(const double profile[kWorkPhaseCount], double ticks_per_second, double work) {
  // Only frames that took more than 8 ms are broken down by phase.
  if (!qel1_fps_stats_enabled() || work <= ticks_per_second / 125.0) return;
  const double t = ticks_per_second;
  fprintf(stderr,
          "[fps-work] frame=%ld total_ms=%.3f events_ms=%.3f input_ms=%.3f emulation_ms=%.3f ppu_ms=%.3f "
          "diagnostics_ms=%.3f audio_ms=%.3f title_ms=%.3f\n",
          static_cast<long>(g_host_pacing.host_frame_counter), ms(work, t), ms(profile[kWorkEvents], t),
          ms(profile[kWorkInput], t), ms(profile[kWorkEmulation], t), ms(profile[kWorkRender], t),
          ms(profile[kWorkDiagnostics], t), ms(profile[kWorkAudio], t), ms(profile[kWorkTitle], t));
}

void FramePacerRecordPresentWait(FramePacer* pacer, double wait) {
  ++pacer->present_waits;
  pacer->present_wait_total += wait;
  pacer->last_present_wait = wait;
  if (wait > pacer->present_wait_maximum) pacer->present_wait_maximum = wait;
  // A quarter over the period is about 20.8 ms at 60 Hz, the same limit that marks a long present
  // interval.
  if (wait > 1.25 * pacer->period && qel1_fps_stats_enabled()) {
    fprintf(stderr, "[fps-stall] frame=%ld phase=render_present duration_ms=%.3f\n",
            static_cast<long>(g_host_pacing.host_frame_counter), ms(wait, pacer->ticks_per_second));
  }
}

void FramePacerRecordPresent(FramePacer* pacer, double now) {
  const double tps = pacer->ticks_per_second;
  ++pacer->presents;
  // A last_present of 0 means the pacer was just re-anchored. That present only starts a new
  // measurement, so the pause before it does not count as an interval.
  if (pacer->last_present > 0) {
    const double interval = now - pacer->last_present;
    ++pacer->intervals;
    pacer->interval_total += interval;
    if (interval < pacer->interval_minimum) pacer->interval_minimum = interval;
    if (interval > pacer->interval_maximum) pacer->interval_maximum = interval;
    if (interval > 1.25 * pacer->period) {
      ++pacer->long_intervals;
      if (qel1_fps_stats_enabled()) {
        fprintf(stderr,
                "[fps-stall] frame=%ld phase=present_interval duration_ms=%.3f work_ms=%.3f reserve_ms=%.3f "
                "wake_late_ms=%.3f present_wait_ms=%.3f deadline_late_ms=%.3f\n",
                static_cast<long>(g_host_pacing.host_frame_counter), ms(interval, tps), ms(pacer->last_work, tps),
                ms(pacer->work_lead, tps), ms(pacer->wake_lateness, tps), ms(pacer->last_present_wait, tps),
                ms(now - pacer->target, tps));
      }
    }
    if (!(pacer->rate_window_start > 0)) pacer->rate_window_start = pacer->last_present;
    ++pacer->rate_window_count;
    // The measured rate is renewed once per 30 intervals and keeps its old value in between: 30
    // intervals over 0.5 s give 60 fps.
    if (pacer->rate_window_count >= 30) {
      const double span = now - pacer->rate_window_start;
      if (span > 0) g_host_pacing.measured_fps = tps * static_cast<double>(pacer->rate_window_count) / span;
      pacer->rate_window_start = now;
      pacer->rate_window_count = 0;
    }
  } else {
    pacer->rate_window_start = now;
  }
  pacer->last_present = now;
}

void FramePacerReanchor(FramePacer* pacer, double now) {
  // Drops whatever the loop was behind and starts afresh, one period plus the present lead from
  // now, so that missed frames are not chased. The totals and the work estimate are kept.
  pacer->target = now + pacer->period + pacer->ticks_per_second * kQel1PresentLeadSeconds;
  pacer->last_present = 0;
  pacer->rate_window_start = 0;
  pacer->rate_window_count = 0;
  ++pacer->reanchors;
}

void FramePacerPrintStats(const FramePacer* pacer) {
  if (!qel1_fps_stats_enabled()) return;
  const double tps = pacer->ticks_per_second;
  // Only measured intervals add up here, so pauses that ended in a re-anchor lower neither the
  // active time nor the rate.
  const double active_seconds = pacer->interval_total / tps;
  const double fps = active_seconds > 0 ? static_cast<double>(pacer->intervals) / active_seconds : 0.0;
  const bool any_interval = pacer->intervals > 0;
  const double average_interval = any_interval ? pacer->interval_total / static_cast<double>(pacer->intervals) : 0.0;
  // Without an interval the minimum still holds DBL_MAX, so 0 is printed in its place.
  const double minimum_interval = any_interval ? pacer->interval_minimum : 0.0;
  const double average_work = pacer->presents > 0 ? pacer->work_total / static_cast<double>(pacer->presents) : 0.0;
  const double average_wait =
      pacer->present_waits > 0 ? pacer->present_wait_total / static_cast<double>(pacer->present_waits) : 0.0;
  fprintf(stderr,
          "[fps] frames=%llu active_seconds=%.6f fps=%.3f target=%.6f average_interval_ms=%.3f min_interval_ms=%.3f "
          "max_interval_ms=%.3f long_intervals=%llu reanchors=%llu average_work_ms=%.3f max_work_ms=%.3f "
          "average_present_wait_ms=%.3f max_present_wait_ms=%.3f\n",
          static_cast<unsigned long long>(pacer->presents), active_seconds, fps, 60.0, ms(average_interval, tps),
          ms(minimum_interval, tps), ms(pacer->interval_maximum, tps),
          static_cast<unsigned long long>(pacer->long_intervals), static_cast<unsigned long long>(pacer->reanchors),
          ms(average_work, tps), ms(pacer->work_maximum, tps), ms(average_wait, tps),
          ms(pacer->present_wait_maximum, tps));
}

void frame_pacer_reset_process_state_for_tests() {
  s_clock = kPlatformClock;
  // Back to -1 so that the next test reads QEL1_FPS_STATS again.
  s_fps_stats = -1;
  g_host_pacing = Qel1HostPacingState{0, 0.0, 60.0, 0, 0, 0, 0, 0, 0, 0};
  g_pacing_audio = Qel1PacingAudioCounters{};
}
