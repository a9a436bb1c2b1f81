// Frame pacing of the host loop: the 60 Hz clock pacer, its statistics, the
// JSON-lines pacing log and the pacing cycle the host loop runs around them.
//
// All times are host clock ticks held as doubles; "ms" is ticks x 1000 /
// ticks per second. The clock is injectable (FramePacerSetClock) so that tests
// drive the pacer with a fake one. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/diag_output.h"

// The clock the pacer reads and sleeps on. now() returns ticks; sleep_until()
// sleeps until an absolute tick count; relax() is one turn of a busy wait.
// A tick is timebase_numer / timebase_denom nanoseconds.
struct Qel1HostClock {
  uint64_t (*now)(void* context);
  void (*sleep_until)(void* context, uint64_t deadline);
  void (*relax)(void* context);
  uint32_t timebase_numer;
  uint32_t timebase_denom;
  void* context;
};

// Installs a clock (copied); null puts back the host's monotonic clock.
void FramePacerSetClock(const Qel1HostClock* clock);
// The current time of the installed clock, in ticks.
double FramePacerNow();

// Front-end state that the host loop, the pacers and the audio pump share.
struct Qel1HostPacingState {
  int64_t host_frame_counter;    // emulated frames run by the host loop
  double measured_fps;           // presents per second shown in the title; 0 until measured
  double display_hz;             // measured display refresh rate, 60 until measured
  int audio_started;             // the audio pump has started playback
  int audio_starvation_request;  // the pump re-primes the audio queue when it finds this set
  int pacing_reset_request;      // re-anchor the pacer at the next chance
  int pacing_log_active;         // the pacing log is open (the pump then refreshes its counters every frame)
  int metal_presenter_active;
  int display_link_pacing_active;
  int renderer_vsync;
};
extern Qel1HostPacingState g_host_pacing;

// The audio pump's figures that the pacing log prints (filled by the pump).
struct Qel1PacingAudioCounters {
  uint32_t queued_frames;        // stereo frames queued at the audio device
  uint64_t starvations;
  uint64_t drops;
  uint32_t ring_frames;          // the audio processor's trace counters
  uint64_t internal_underflows;
  double ratio;
  double fill_average;
  double target_frames;
  uint32_t preroll;              // pre-roll block count
  uint32_t ring_start_frames;    // ring start level
};
extern Qel1PacingAudioCounters g_pacing_audio;

struct FramePacer {
  double ticks_per_second;
  double period;
  double target;               // present deadline of the current host frame
  double work_estimate;        // smoothed work time of a frame
  double last_present;         // 0 after a re-anchor
  double rate_window_start;    // start of the current 30-present window; 0 after a re-anchor
  double interval_total;
  double interval_minimum;
  double interval_maximum;
  double work_total;
  double work_maximum;
  double present_wait_total;
  double present_wait_maximum;
  double last_work;
  double last_present_wait;
  double wake_lateness;
  double work_lead;            // reserve used for the last work window
  uint64_t presents;
  uint64_t intervals;
  uint64_t present_waits;
  uint64_t rate_window_count;
  uint64_t long_intervals;     // intervals longer than 1.25 periods
  uint64_t reanchors;
};
static_assert(sizeof(FramePacer) == 23 * 8, "FramePacer is 23 64-bit fields");

// The display-link pacer's record (its waits belong to the display-link
// pacer); the pacing log reads its interval figures.
struct DisplayPacer {
  double previous_timestamp;
  double interval_average;
  double interval_total;
  double interval_minimum;
  double interval_maximum;
  uint64_t previous_callback_number;
  uint64_t intervals;
  uint64_t skipped_callbacks;
  uint64_t wait_timeouts;
};
static_assert(sizeof(DisplayPacer) == 9 * 8, "DisplayPacer is 9 64-bit fields");

struct PacingLog {
  Qel1DiagOutput out;          // QEL1_PACING_LOG, written at its path a whole line at a time; closed: no log
  double previous_submit;      // ticks, 0 = none
  double previous_present;     // ticks, 0 = none
  double target;               // this frame's target as the host loop took it; 0 = none
  double wait_ms;
  double setup_ms;
  double emulation_ms;
  double render_ms;
  double diagnostics_ms;
  double audio_ms;
  int64_t test_stall_frame;
  uint32_t test_stall_ms;
  uint32_t header_written;
  uint32_t test_stall_done;
};

// Phases of a host frame's work, in ticks, as the host loop measures them.
enum Qel1WorkPhase {
  kWorkEvents, kWorkInput, kWorkEmulation, kWorkRender, kWorkDiagnostics, kWorkAudio, kWorkTitle, kWorkPhaseCount
};

void FramePacerInit(FramePacer* pacer);
// Sleeps and then spins until the work window of the current target opens.
void FramePacerWaitForWorkWindow(FramePacer* pacer);
// Sleeps and then spins until the clock passes the absolute time.
void FramePacerWaitUntil(double time, double ticks_per_second);
void FramePacerRecordWork(FramePacer* pacer, double work);
void FramePacerRecordWorkProfile(const double profile[kWorkPhaseCount], double ticks_per_second, double work);
void FramePacerRecordPresentWait(FramePacer* pacer, double wait);
void FramePacerRecordPresent(FramePacer* pacer, double now);
// Target := now + period + 4 ms; forgets the last present and the rate window; counts a re-anchor.
void FramePacerReanchor(FramePacer* pacer, double now);
void FramePacerPrintStats(const FramePacer* pacer);

void PacingLogInit(PacingLog* log);
void PacingLogPresented(PacingLog* log, const FramePacer* pacer, const DisplayPacer* display, double work_start,
                        double work_end, double submit, double presented);
void PacingLogClose(PacingLog* log);

// The pacing records of the host loop and the steps of its pacing cycle. The
// host loop calls, per host frame: BeginFrame (top of the frame), AfterEvents
// (after event polling), WorkDone (after presentation preparation),
// BeforePresent, then its present call between two clock readings, then
// Presented. A rewind step presents at once and calls RewindPresented.
struct Qel1PacingCycle {
  FramePacer pacer;
  DisplayPacer display;
  PacingLog log;
  // Under display-link pacing: waits for the display's next usable deadline
  // and makes it the pacer's target; false when the wait timed out. Null when
  // no display link paces, and the clock pacer is used. Qel1PacingCycleInit
  // sets DisplayPacerWaitForTarget when display-link pacing is active.
  bool (*wait_for_display_target)(FramePacer* pacer, DisplayPacer* display);
  double frame_top;
};

constexpr double kQel1PresentLeadSeconds = 0.004;

void Qel1PacingCycleInit(Qel1PacingCycle* cycle);
// Re-anchors on a pending reset, then waits for the work window (or the
// display's target). False when a display wait failed: the reset request is
// raised and the host loop polls events and starts the frame again.
bool Qel1PacingBeginFrame(Qel1PacingCycle* cycle, bool single_step);
// Applies a reset that became pending during event polling.
void Qel1PacingAfterEvents(Qel1PacingCycle* cycle, bool single_step);
// Records the frame's work (end of presentation preparation minus start of
// event polling) and its phases.
void Qel1PacingWorkDone(Qel1PacingCycle* cycle, double work_start, double work_end,
                        const double profile[kWorkPhaseCount]);
// The configured test stall, then the wait until 4 ms before the target.
// False when a display wait failed: the reset request is raised and this
// frame's present is skipped.
bool Qel1PacingBeforePresent(Qel1PacingCycle* cycle, bool single_step);
// After the present call: statistics, the pacing log line and the next target.
void Qel1PacingPresented(Qel1PacingCycle* cycle, double work_start, double work_end, double submit,
                         double presented, bool single_step, bool paused);
// After a rewind step's present: waits for the target itself and moves it on.
void Qel1PacingRewindPresented(Qel1PacingCycle* cycle);
// At exit: the pacer's and the display pacer's statistics and the log's close.
void Qel1PacingFinish(Qel1PacingCycle* cycle);

// Puts the pacing state back to its start (tests).
void frame_pacer_reset_process_state_for_tests();
