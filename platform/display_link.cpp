/*
 * Turns display refreshes into callbacks at a whole fraction of the display's rate. A tick source
 * supplies the refreshes, either computed from the monotonic clock or pushed by hand with a wait
 * until each has been handled. platform_display_link_run pulls them from the source, reports them
 * to on_refresh and passes every divider-th one to on_update. A link thread can call it in short
 * slices until asked to stop. Pausing and invalidating use atomics, so another thread can do
 * either during a run.
 */
#include "platform/display_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>

#include "platform/clock.h"
#include "platform/thread_qos.h"
#include "platform/threads.h"

double platform_media_time_now() {
  return static_cast<double>(platform_monotonic_ns()) / static_cast<double>(kPlatformNanosecondsPerSecond);
}

namespace {

uint64_t seconds_to_ns(double seconds) {
  // Negative times become 0, because converting a negative double to an unsigned integer is
  // undefined.
  return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds * static_cast<double>(kPlatformNanosecondsPerSecond));
}

// Refreshes lie on a fixed grid, origin + index * interval, so errors do not add up. With origin
// 100, interval 0.02 and now 100.05, floor(2.5) + 1 = 3 gives a refresh at 100.06.
bool realtime_wait(void* context, double timeout_seconds, PlatformDisplayRefresh* refresh) {
  PlatformRealtimeTicks* t = static_cast<PlatformRealtimeTicks*>(context);
  const double now = platform_media_time_now();
  // The next refresh after both the last one handed out and now.
  const uint64_t due = static_cast<uint64_t>(std::floor((now - t->origin) / t->interval)) + 1;
  // Never hands out an index twice, even if the clock reads slightly before the last refresh;
  // refreshes missed by a late caller are skipped.
  const uint64_t index = std::max(due, t->last_index + 1);
  const double when = t->origin + static_cast<double>(index) * t->interval;
  // Sleeps out the timeout and leaves last_index alone, so the refresh is still available to the
  // next call.
  if (when - now > timeout_seconds) {
    platform_sleep_until_ns(seconds_to_ns(now + timeout_seconds));
    return false;
  }
  platform_sleep_until_ns(seconds_to_ns(when));
  t->last_index = index;
  refresh->time = when;
  refresh->interval = t->interval;
  return true;
}

double realtime_now(void*) { return platform_media_time_now(); }

}  // namespace

PlatformDisplayTickSource platform_realtime_tick_source(PlatformRealtimeTicks* state, double display_hz) {
  // Written as a negation so that NaN also falls back to 60.
  if (!(display_hz > 0)) display_hz = 60.0;
  state->interval = 1.0 / display_hz;
  state->origin = platform_media_time_now();
  state->last_index = 0;
  // The source keeps a pointer to state, which must outlive its use.
  return PlatformDisplayTickSource{realtime_wait, nullptr, realtime_now, display_hz, state};
}

// ---------------------------------------------------------------------------
// Manual ticks

PlatformDisplayTickSource PlatformManualTicks::source() {
  return PlatformDisplayTickSource{wait_refresh, refresh_handled, now, display_hz_, this};
}

// Queues a refresh and blocks until the consumer has handled it, or returns false after 10
// seconds. The wait releases the mutex, which lets wait_refresh take the entry.
bool PlatformManualTicks::push(double time, double interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(PlatformDisplayRefresh{time, interval});
  now_ = time;
  // Serves as a ticket: the third push waits until handled_ reaches 3.
  const uint64_t mine = ++pushed_;
  changed_.notify_all();
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ >= mine; });
}

void PlatformManualTicks::set_now(double now_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now_seconds;
}

uint64_t PlatformManualTicks::handled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handled_;
}

bool PlatformManualTicks::wait_refresh(void* context, double timeout_seconds, PlatformDisplayRefresh* refresh) {
  PlatformManualTicks* self = static_cast<PlatformManualTicks*>(context);
  std::unique_lock<std::mutex> lock(self->mutex_);
  const auto timeout = std::chrono::duration<double>(std::max(timeout_seconds, 0.0));
  // The predicate covers both spurious wakeups and notifications meant for push, which shares the
  // condition variable.
  if (!self->changed_.wait_for(lock, timeout, [&] { return !self->queue_.empty(); })) return false;
  *refresh = self->queue_.front();
  self->queue_.pop_front();
  return true;
}

// Called after the callbacks have run, not when the refresh is dequeued, so a returning push can
// rely on their effects.
void PlatformManualTicks::refresh_handled(void* context) {
  PlatformManualTicks* self = static_cast<PlatformManualTicks*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  ++self->handled_;
  self->changed_.notify_all();
}

double PlatformManualTicks::now(void* context) {
  PlatformManualTicks* self = static_cast<PlatformManualTicks*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  return self->now_;
}

// ---------------------------------------------------------------------------
// The link

struct PlatformDisplayLink {
  PlatformDisplayLinkConfig config;
  int divider;
  // A plain counter changed only by platform_display_link_run, so a link must be run by one thread
  // at a time.
  uint64_t refreshes;
  std::atomic<bool> paused;
  std::atomic<bool> invalid;
};

PlatformDisplayLink* platform_display_link_create(const PlatformDisplayLinkConfig* config) {
  // on_refresh and refresh_handled are optional and are checked where they are called.
  if (config == nullptr || config->source.wait_refresh == nullptr || config->source.now == nullptr ||
      config->on_update == nullptr || !(config->preferred_hz > 0)) {
    return nullptr;
  }
  PlatformDisplayLink* link = new (std::nothrow) PlatformDisplayLink();
  if (link == nullptr) return nullptr;
  link->config = *config;
  if (link->config.latency_frames < 1) link->config.latency_frames = 1;
  const double display_hz = config->source.display_hz > 0 ? config->source.display_hz : 60.0;
  link->config.source.display_hz = display_hz;
  // Rounds to the nearest whole divider: 60 Hz for a preferred 30 gives 2, and 144 for 60 gives
  // 2.4, so 2 and an actual 72 Hz. A preferred rate above the display's gives 1.
  link->divider = std::max(1, static_cast<int>(std::lround(display_hz / config->preferred_hz)));
  link->refreshes = 0;
  link->paused.store(false);
  link->invalid.store(false);
  return link;
}

// Does not wait for a run in progress; that must have returned first.
void platform_display_link_destroy(PlatformDisplayLink* link) { delete link; }

void platform_display_link_set_paused(PlatformDisplayLink* link, bool paused) {
  if (link != nullptr) link->paused.store(paused);
}

bool platform_display_link_paused(const PlatformDisplayLink* link) { return link != nullptr && link->paused.load(); }

int platform_display_link_divider(const PlatformDisplayLink* link) { return link != nullptr ? link->divider : 1; }

void platform_display_link_run(PlatformDisplayLink* link, double seconds) {
  if (link == nullptr) return;
  const PlatformDisplayTickSource& source = link->config.source;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
  for (;;) {
    if (link->invalid.load()) return;
    const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    PlatformDisplayRefresh refresh{};
    // A false return means no refresh came in the time left, which ends this run.
    if (!source.wait_refresh(source.context, left, &refresh)) return;
    // Checked again because the link may have been invalidated during the wait. The refresh is
    // then dropped without callbacks but still reported as handled below, so a waiting push is
    // released.
    if (!link->invalid.load()) {
      ++link->refreshes;
      PlatformDisplayLinkUpdate update{};
      update.refresh_index = link->refreshes;
      update.timestamp = refresh.time;
      update.duration = refresh.interval * link->divider;
      update.target_timestamp = refresh.time + update.duration;
      // Latency counts display refreshes, not updates, so the divider plays no part.
      update.target_presentation_timestamp = refresh.time + refresh.interval * link->config.latency_frames;
      if (link->config.on_refresh != nullptr) link->config.on_refresh(link->config.context, &update);
      // With divider 2, refreshes 1, 3, 5 are the link's own. Counting goes on while paused, so
      // updates resume on the same rhythm.
      const bool own = (link->refreshes - 1) % static_cast<uint64_t>(link->divider) == 0;
      if (own && !link->paused.load()) link->config.on_update(link->config.context, &update);
    }
    if (source.refresh_handled != nullptr) source.refresh_handled(source.context);
  }
}

void platform_display_link_invalidate(PlatformDisplayLink* link) {
  if (link != nullptr) link->invalid.store(true);
}

double platform_display_link_now(const PlatformDisplayLink* link) {
  return link != nullptr ? link->config.source.now(link->config.source.context) : platform_media_time_now();
}

// ---------------------------------------------------------------------------
// The link's thread

namespace {

void run_link_thread(void* context) {
  PlatformDisplayLinkThread* t = static_cast<PlatformDisplayLinkThread*>(context);
  platform_set_thread_qos(PlatformQosClass::kUserInteractive, 0);
  // The hook runs on the link's thread. If it fails, stopped is set without started, which makes
  // the start call return false, and the end hook is not called.
  if (t->begin != nullptr && !t->begin(t->hook_context)) {
    platform_display_link_invalidate(t->link);
    {
      std::lock_guard<std::mutex> lock(t->mutex);
      t->stopped = true;
    }
    t->condition.notify_all();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->started = true;
  }
  t->condition.notify_all();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(t->mutex);
      if (t->stop_requested) break;
    }
    // The short slice bounds how long a stop request goes unnoticed when no callback is running.
    platform_display_link_run(t->link, 0.05);
  }
  platform_display_link_invalidate(t->link);
  // Runs before stopped is set, so a waiter that sees stopped knows the hook has finished.
  if (t->end != nullptr) t->end(t->hook_context);
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->stopped = true;
  }
  t->condition.notify_all();
}

}  // namespace

bool platform_display_link_thread_start(PlatformDisplayLinkThread* t, const char* name) {
  if (t == nullptr || t->link == nullptr || t->thread != nullptr) return false;
  t->thread = platform_thread_start(run_link_thread, t, name);
  if (t->thread == nullptr) return false;
  std::unique_lock<std::mutex> lock(t->mutex);
  const double timeout = t->start_timeout_seconds > 0 ? t->start_timeout_seconds : 1.0;
  t->condition.wait_for(lock, std::chrono::duration<double>(timeout), [t] { return t->started || t->stopped; });
  // After a failed begin or a timeout t->thread remains set, so platform_display_link_thread_stop
  // is still needed to join it.
  return t->started && !t->stopped;
}

void platform_display_link_thread_stop(PlatformDisplayLinkThread* t) {
  if (t == nullptr || t->thread == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(t->mutex);
    t->stop_requested = true;
    // Gives up after a second, but the join below still waits for the thread to end.
    t->condition.wait_for(lock, std::chrono::seconds(1), [t] { return t->stopped; });
  }
  platform_thread_join(t->thread);
  // Makes a second stop return at once.
  t->thread = nullptr;
}
