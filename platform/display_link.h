// A display link: our own stand-in for the platform's display-synchronised
// callbacks, driven by a tick source that reports the display's refreshes.
//
// The display refreshes at a fixed rate (the rate SDL reports for the
// window's display, 60 Hz when it reports none). A link fires on every n-th
// refresh, n = max(1, round(display rate / preferred rate)), like a link asked
// for a lower rate than the display's. Times are seconds of the media clock,
// which is the host's monotonic clock in seconds for the real-time source.
//
// A link has no thread of its own: the thread that owns it calls
// platform_display_link_run() in turns (a run-loop turn), and the callbacks
// run on that thread. For every refresh the link first calls on_refresh
// (paused or not: the window server shows the newest picture), then, when not
// paused and the refresh is one of its own, on_update.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

struct PlatformThread;

struct PlatformDisplayRefresh {
  double time;      // media time of the refresh
  double interval;  // the display's refresh interval, seconds
};

// Where refreshes come from. wait_refresh waits at most timeout_seconds (real
// time) for the next refresh and returns false when none came. refresh_handled
// (may be null) runs after the link's callbacks for that refresh returned.
// now() is the media clock.
struct PlatformDisplayTickSource {
  bool (*wait_refresh)(void* context, double timeout_seconds, PlatformDisplayRefresh* refresh);
  void (*refresh_handled)(void* context);
  double (*now)(void* context);
  double display_hz;  // the rate the source ticks at
  void* context;
};

// The host's monotonic clock in seconds.
double platform_media_time_now();

// A source that ticks in real time at display_hz (60 when not positive),
// skipping refreshes that passed while nobody waited, like a real display.
// The record it fills is the source's state and must outlive its users.
struct PlatformRealtimeTicks {
  double interval;
  double origin;
  uint64_t last_index;
};
PlatformDisplayTickSource platform_realtime_tick_source(PlatformRealtimeTicks* state, double display_hz);

// A source that ticks only when a test pushes a refresh: push() hands one
// refresh to the waiting link and returns once the link has handled it (false
// when no link took it within ten seconds: a loaded machine drawing in
// software may take seconds for one refresh). now() is the time of the last
// pushed refresh unless set_now() moved it.
class PlatformManualTicks {
 public:
  explicit PlatformManualTicks(double display_hz) : display_hz_(display_hz) {}
  PlatformDisplayTickSource source();
  bool push(double time, double interval);
  void set_now(double now);
  uint64_t handled();

 private:
  static bool wait_refresh(void* context, double timeout_seconds, PlatformDisplayRefresh* refresh);
  static void refresh_handled(void* context);
  static double now(void* context);

  double display_hz_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PlatformDisplayRefresh> queue_;
  uint64_t pushed_ = 0;
  uint64_t handled_ = 0;
  double now_ = 0.0;
};

struct PlatformDisplayLinkUpdate {
  uint64_t refresh_index;                // refreshes the link has seen, this one included
  double timestamp;                      // the refresh that fired the link
  double target_timestamp;               // the link's next refresh: the deadline of this callback's work
  double target_presentation_timestamp;  // when a picture committed now reaches the screen
  double duration;                       // time between two callbacks of the link
};
using PlatformDisplayLinkHandler = void (*)(void* context, const PlatformDisplayLinkUpdate* update);

struct PlatformDisplayLinkConfig {
  PlatformDisplayTickSource source;
  double preferred_hz;   // requested callback rate
  int latency_frames;    // refreshes between a callback and its picture on screen (1 or more)
  PlatformDisplayLinkHandler on_refresh;  // may be null
  PlatformDisplayLinkHandler on_update;
  void* context;
};

struct PlatformDisplayLink;

// Null for a missing source or update handler, or a preferred rate that is not positive.
PlatformDisplayLink* platform_display_link_create(const PlatformDisplayLinkConfig* config);
void platform_display_link_destroy(PlatformDisplayLink* link);
// Any thread.
void platform_display_link_set_paused(PlatformDisplayLink* link, bool paused);
bool platform_display_link_paused(const PlatformDisplayLink* link);
// Refreshes per callback (n above).
int platform_display_link_divider(const PlatformDisplayLink* link);
// One run-loop turn on the owning thread: handles refreshes for about
// `seconds` of real time, then returns.
void platform_display_link_run(PlatformDisplayLink* link, double seconds);
// No callbacks after this.
void platform_display_link_invalidate(PlatformDisplayLink* link);
// The media clock of the link's source.
double platform_display_link_now(const PlatformDisplayLink* link);

// A thread that owns a display link: it reports that it started, runs the
// link in turns of 0.05 s (at the user-interactive class) until it sees a stop
// request, invalidates the link and reports that it stopped. The flags change
// under mutex; owners may guard their own fields with the same mutex and
// condition.
//
// Optional hooks run on the thread itself, for what must belong to it (a
// graphics context): begin before it reports (false: it reports that it
// stopped without running the link, and end does not run), end after the
// link was invalidated and before it reports that it stopped.
struct PlatformDisplayLinkThread {
  std::mutex mutex;
  std::condition_variable condition;
  bool started = false;
  bool stop_requested = false;
  bool stopped = false;
  PlatformDisplayLink* link = nullptr;
  PlatformThread* thread = nullptr;
  bool (*begin)(void* context) = nullptr;
  void (*end)(void* context) = nullptr;
  void* hook_context = nullptr;
  double start_timeout_seconds = 1.0;  // how long start waits for the report
};
// Starts the thread on t->link and waits up to start_timeout_seconds for it
// to report. False when it could not start, its begin hook failed, or it did
// not report in time (then call stop).
bool platform_display_link_thread_start(PlatformDisplayLinkThread* t, const char* name);
// Requests the stop, waits up to a second for the report and joins the thread
// (a turn lasts at most 0.05 s, so it ends promptly and never outlives t;
// the join also waits for a begin or end hook still running).
void platform_display_link_thread_stop(PlatformDisplayLinkThread* t);
