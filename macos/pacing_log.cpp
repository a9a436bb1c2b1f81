// The JSON-lines pacing log ("qel1.pacing.v3") and the host loop's pacing cycle.
#include <cfloat>
#include <cstring>

#include "macos/display_link_pacer.h"
#include "macos/env_flags.h"
#include "macos/frame_pacer.h"
#include "macos/pacer_internal.h"

namespace {

// Display pacing needs both the host's flag and a wait function in the cycle. Qel1PacingCycleInit
// stores the function only when the flag is already on, so raising the flag later leaves this
// cycle on the pacer's own clock.
bool display_pacing(const Qel1PacingCycle* cycle) {
  return g_host_pacing.display_link_pacing_active && cycle->wait_for_display_target != nullptr;
}

// Reads the optional test stall: a frame >= 1 and 1 to 1000 milliseconds.
void read_test_stall(PacingLog* log) {
  int64_t frame = 0;
  int64_t milliseconds = 0;
  if (!Qel1ParseInt64(Qel1EnvNonEmpty("QEL1_PACING_TEST_STALL_FRAME"), &frame)) return;
  if (!Qel1ParseInt64(Qel1EnvNonEmpty("QEL1_PACING_TEST_STALL_MS"), &milliseconds)) return;
  // Both values must pass before either field is written: frame 5 with 1001 milliseconds is
  // ignored as a whole, not cut down to 1000.
  if (frame < 1 || milliseconds < 1 || milliseconds > 1000) return;
  log->test_stall_frame = frame;
  log->test_stall_ms = static_cast<uint32_t>(milliseconds);
}

// Writes the log's first line. The rate is the inverse of the averaged display interval in
// seconds, so 0.008333 gives about 120 Hz; without an average it falls back to 60.
void write_header(PacingLog* log, const DisplayPacer* display) {
  const bool display_link = g_host_pacing.display_link_pacing_active != 0;
  const double average = display != nullptr ? display->interval_average : 0.0;
  const double hz = average > 0 ? 1.0 / average : 60.0;
  Qel1DiagOutputPrintf(&log->out,
          "{\"schema\":\"qel1.pacing.v3\",\"platform\":\"macos\",\"refresh_hz\":%.9f,\"display_hz\":%.9f,"
          "\"clock_source\":\"%s\",\"submit_lead_ms\":%.4f,\"audio_preroll\":%u,\"audio_ring_start_frames\":%u,"
          "\"test_stall_frame\":%ld,\"test_stall_ms\":%u}\n",
          hz, hz, display_link ? "CADisplayLink" : "mach_absolute_time", kQel1PresentLeadSeconds * 1000.0,
          g_pacing_audio.preroll, g_pacing_audio.ring_start_frames, static_cast<long>(log->test_stall_frame),
          log->test_stall_ms);
}

// Moves the target on after a present. Up to 2 ms late (ticks_per_second / 500), it advances by
// exactly one period, so small delays don't add up; beyond that, or when forced, pacing starts
// anew from now. At 60 Hz, 1.5 ms late keeps the rhythm and 5 ms late drops it.
void reanchor_if_late(Qel1PacingCycle* cycle, double now, bool force) {
  FramePacer* p = &cycle->pacer;
  const double late = now - p->target;
  if (late >= 3 * p->period && g_host_pacing.audio_started) g_host_pacing.audio_starvation_request = 1;
  if (force || late > p->ticks_per_second / 500.0) {
    FramePacerReanchor(p, now);
  } else {
    p->target += p->period;
  }
}

}  // namespace

void PacingLogInit(PacingLog* log) {
  // The output is let go first, because the assignment below overwrites it with the rest of the
  // log.
  Qel1DiagOutputAbandon(&log->out);
  *log = PacingLog{};
  if (const char* path = Qel1EnvNonEmpty("QEL1_PACING_LOG")) {
    if (Qel1DiagOutputOpenForSwitch(&log->out, "[pacing-log]", path, "QEL1_PACING_LOG")) {
      // Flushed every 60th host frame, a whole line at a time.
      Qel1DiagOutputHoldLines(&log->out);
      g_host_pacing.pacing_log_active = 1;
    }
  }
  // Read after the reset above, which would wipe it, and outside the path check, so the stall also
  // works with no log file.
  read_test_stall(log);
}

void PacingLogPresented(PacingLog* log, const FramePacer* pacer, const DisplayPacer* display, double work_start,
                        double work_end, double submit, double presented) {
  if (!Qel1DiagOutputIsOpen(&log->out)) return;
  const bool display_link = g_host_pacing.display_link_pacing_active != 0;
  // The header is written once and takes its rate from the display average, so with the display
  // link nothing is logged until an interval has been counted.
  if (display_link && (display == nullptr || display->intervals < 1)) return;
  if (!log->header_written) {
    write_header(log, display);
    log->header_written = 1;
  }
  const double tps = pacer->ticks_per_second;
  auto ms = [tps](double ticks) { return qel1_ticks_to_ms(ticks, tps); };
  // Zero means "no value yet": a single-stepped frame has no target, and the first line has no
  // earlier present or submit. The error is signed: a submit 0.8 ms early logs submit_error_ms
  // -0.8 and late_ms 0.
  const double submit_error = log->target != 0 ? ms(submit - log->target) : 0.0;
  const double present_interval = log->previous_present != 0 ? ms(presented - log->previous_present) : 0.0;
  const double submit_interval = log->previous_submit != 0 ? ms(submit - log->previous_submit) : 0.0;
  const uint64_t overruns = display_link && display != nullptr ? display->skipped_callbacks + display->wait_timeouts
                                                                : pacer->long_intervals;
  const Qel1PacingAudioCounters& a = g_pacing_audio;
  Qel1DiagOutputPrintf(&log->out,
          "{\"frame\":%ld,\"work_ms\":%.4f,\"wait_ms\":%.4f,\"late_ms\":%.4f,\"present_interval_ms\":%.4f,"
          "\"submit_interval_ms\":%.4f,\"submit_error_ms\":%.4f,\"present_ms\":%.4f,\"setup_ms\":%.4f,"
          "\"emulation_ms\":%.4f,\"render_ms\":%.4f,\"diagnostics_ms\":%.4f,\"audio_ms\":%.4f,"
          "\"audio_queued_frames\":%u,\"audio_starvations\":%lu,\"audio_drops\":%lu,\"audio_ring_frames\":%u,"
          "\"audio_internal_underflows\":%llu,\"overruns\":%llu,\"audio_ratio\":%.8f,\"audio_fill_average\":%.3f,"
          "\"audio_target_frames\":%.1f}\n",
          static_cast<long>(g_host_pacing.host_frame_counter), ms(work_end - work_start), log->wait_ms,
          submit_error > 0 ? submit_error : 0.0, present_interval, submit_interval, submit_error,
          ms(presented - submit), log->setup_ms, log->emulation_ms, log->render_ms, log->diagnostics_ms, log->audio_ms,
          a.queued_frames, static_cast<unsigned long>(a.starvations), static_cast<unsigned long>(a.drops),
          a.ring_frames, static_cast<unsigned long long>(a.internal_underflows),
          static_cast<unsigned long long>(overruns), a.ratio, a.fill_average, a.target_frames);
  log->previous_submit = submit;
  log->previous_present = presented;
  if (g_host_pacing.host_frame_counter % 60 == 0) Qel1DiagOutputFlush(&log->out);
  // A write that failed (a full disk) turned the log off with its one line.
  if (!Qel1DiagOutputIsOpen(&log->out)) g_host_pacing.pacing_log_active = 0;
}

void PacingLogClose(PacingLog* log) {
  Qel1DiagOutputClose(&log->out);
  g_host_pacing.pacing_log_active = 0;
}

void Qel1PacingCycleInit(Qel1PacingCycle* cycle) {
  FramePacerInit(&cycle->pacer);
  memset(&cycle->display, 0, sizeof(cycle->display));
  // Starts at the largest double so the first measured interval can become the minimum; it must
  // follow the memset, which would leave 0 there.
  cycle->display.interval_minimum = DBL_MAX;
  PacingLogInit(&cycle->log);
  cycle->wait_for_display_target = g_host_pacing.display_link_pacing_active ? DisplayPacerWaitForTarget : nullptr;
  cycle->frame_top = 0;
}

// Starts a frame by waiting for its work to begin. False means the display wait failed; the reset
// request is then left up, so the next call reanchors before it waits again.
bool Qel1PacingBeginFrame(Qel1PacingCycle* cycle, bool single_step) {
  FramePacer* p = &cycle->pacer;
  cycle->frame_top = FramePacerNow();
  // Handled before the waits below, so they start from a fresh anchor and not from a target left
  // behind by a pause.
  if (g_host_pacing.pacing_reset_request) {
    FramePacerReanchor(p, cycle->frame_top);
    g_host_pacing.pacing_reset_request = 0;
  }
  cycle->log.target = 0;
  if (!single_step) {
    if (display_pacing(cycle)) {
      if (!cycle->wait_for_display_target(p, &cycle->display)) {
        g_host_pacing.pacing_reset_request = 1;
        return false;
      }
    } else {
      FramePacerWaitForWorkWindow(p);
    }
    cycle->log.target = p->target;
  }
  cycle->log.wait_ms = qel1_ticks_to_ms(FramePacerNow() - cycle->frame_top, p->ticks_per_second);
  return true;
}

// Takes up a reset raised since the frame began, such as during event handling. With display
// pacing the target from the display wait stays and only the present and rate history is cleared;
// otherwise the pacer is anchored anew. A single step leaves the request for later.
void Qel1PacingAfterEvents(Qel1PacingCycle* cycle, bool single_step) {
  if (!g_host_pacing.pacing_reset_request || single_step) return;
  FramePacer* p = &cycle->pacer;
  if (display_pacing(cycle)) {
    p->last_present = 0;
    p->rate_window_start = 0;
    p->rate_window_count = 0;
  } else {
    FramePacerReanchor(p, FramePacerNow());
  }
  g_host_pacing.pacing_reset_request = 0;
}

// Stores the phase times in the log, where they wait for the line PacingLogPresented writes later
// in the same frame.
void Qel1PacingWorkDone(Qel1PacingCycle* cycle, double work_start, double work_end,
                        const double profile[kWorkPhaseCount]) {
  FramePacer* p = &cycle->pacer;
  const double work = work_end - work_start;
  FramePacerRecordWork(p, work);
  FramePacerRecordWorkProfile(profile, p->ticks_per_second, work);
  auto ms = [p](double ticks) { return qel1_ticks_to_ms(ticks, p->ticks_per_second); };
  cycle->log.setup_ms = ms(profile[kWorkEvents] + profile[kWorkInput]);
  cycle->log.emulation_ms = ms(profile[kWorkEmulation]);
  cycle->log.render_ms = ms(profile[kWorkRender]);
  cycle->log.diagnostics_ms = ms(profile[kWorkDiagnostics]);
  cycle->log.audio_ms = ms(profile[kWorkAudio]);
}

bool Qel1PacingBeforePresent(Qel1PacingCycle* cycle, bool single_step) {
  FramePacer* p = &cycle->pacer;
  PacingLog* log = &cycle->log;
  // Marked done before waiting, so it happens once. It stands ahead of the single-step return and
  // ahead of start, so it also hits stepped frames and isn't counted in wait_ms.
  if (log->test_stall_ms != 0 && !log->test_stall_done && g_host_pacing.host_frame_counter == log->test_stall_frame) {
    log->test_stall_done = 1;
    FramePacerWaitUntil(FramePacerNow() + p->ticks_per_second * log->test_stall_ms / 1000.0, p->ticks_per_second);
  }
  if (single_step) return true;
  const double start = FramePacerNow();
  const double lead = p->ticks_per_second * kQel1PresentLeadSeconds;
  // The work ran past this frame's submit point, so a new target is taken from the display before
  // the wait below.
  if (display_pacing(cycle) && start > p->target - lead) {
    if (!cycle->wait_for_display_target(p, &cycle->display)) {
      g_host_pacing.pacing_reset_request = 1;
      return false;
    }
  }
  FramePacerWaitUntil(p->target - lead, p->ticks_per_second);
  // Added to the wait from Qel1PacingBeginFrame, so wait_ms covers both waits of the frame.
  log->wait_ms += qel1_ticks_to_ms(FramePacerNow() - start, p->ticks_per_second);
  return true;
}

void Qel1PacingPresented(Qel1PacingCycle* cycle, double work_start, double work_end, double submit,
                         double presented, bool single_step, bool paused) {
  FramePacer* p = &cycle->pacer;
  FramePacerRecordPresentWait(p, presented - submit);
  FramePacerRecordPresent(p, presented);
  PacingLogPresented(&cycle->log, p, &cycle->display, work_start, work_end, submit, presented);
  // The time until the next step is up to the player, so the request makes the next frame start
  // afresh instead of catching up.
  if (single_step) {
    g_host_pacing.pacing_reset_request = 1;
    return;
  }
  if (!display_pacing(cycle)) reanchor_if_late(cycle, presented, paused || g_host_pacing.pacing_reset_request);
  // While paused the request is raised again at each present, so the first running frame also
  // starts from a new anchor.
  g_host_pacing.pacing_reset_request = paused ? 1 : 0;
}

// Paces a rewind frame already on screen: it waits for the target itself, with no submit lead,
// then moves the target on. It records no present and writes no log line.
void Qel1PacingRewindPresented(Qel1PacingCycle* cycle) {
  FramePacer* p = &cycle->pacer;
  FramePacerWaitUntil(p->target, p->ticks_per_second);
  reanchor_if_late(cycle, FramePacerNow(), false);
}

void Qel1PacingFinish(Qel1PacingCycle* cycle) {
  FramePacerPrintStats(&cycle->pacer);
  DisplayPacerPrintStats(&cycle->display);
  PacingLogClose(&cycle->log);
}
