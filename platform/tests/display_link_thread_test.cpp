// The display-link thread's hooks: what must belong to the thread (a graphics
// context) is made by begin on that thread before it reports, and released by
// end on the same thread after the link stopped calling.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/display_link.h"

namespace {

// Shared by the test thread and the link thread. The thread ids are plain fields written under the
// mutex; the test reads them without it, but only once stop has returned.
struct Hooks {
  bool begin_result = true;
  std::atomic<int> begins{0};
  std::atomic<int> ends{0};
  std::atomic<int> updates_after_end{0};
  std::thread::id begin_thread;
  std::thread::id end_thread;
  std::thread::id update_thread;
  std::mutex mutex;
};

bool on_begin(void* context) {
  Hooks* h = static_cast<Hooks*>(context);
  std::lock_guard<std::mutex> lock(h->mutex);
  h->begin_thread = std::this_thread::get_id();
  ++h->begins;
  return h->begin_result;
}

void on_end(void* context) {
  Hooks* h = static_cast<Hooks*>(context);
  std::lock_guard<std::mutex> lock(h->mutex);
  h->end_thread = std::this_thread::get_id();
  ++h->ends;
}

void on_update(void* context, const PlatformDisplayLinkUpdate*) {
  Hooks* h = static_cast<Hooks*>(context);
  std::lock_guard<std::mutex> lock(h->mutex);
  h->update_thread = std::this_thread::get_id();
  // on_end raises ends under this same mutex, so an update that gets the lock after it is counted
  // here.
  if (h->ends > 0) ++h->updates_after_end;
}

class LinkThread : public testing::Test {
 protected:
  // Only creates the link and fills in the hooks; each test starts the thread itself, so it can
  // still change hooks_ first.
  void start_link() {
    PlatformDisplayLinkConfig config{};
    config.source = ticks_.source();
    config.preferred_hz = 60.0;
    config.latency_frames = 1;
    config.on_update = on_update;
    config.context = &hooks_;
    thread_.link = platform_display_link_create(&config);
    ASSERT_NE(thread_.link, nullptr);
    thread_.begin = on_begin;
    thread_.end = on_end;
    thread_.hook_context = &hooks_;
  }
  void TearDown() override {
    // Runs after the test's own stop as well, so a second stop must do no harm. The thread goes
    // before the link it drives.
    platform_display_link_thread_stop(&thread_);
    platform_display_link_destroy(thread_.link);
  }

  PlatformManualTicks ticks_{60.0};
  Hooks hooks_;
  PlatformDisplayLinkThread thread_;
};

TEST_F(LinkThread, BeginRunsOnTheLinkThreadBeforeItReportsAndEndAfterTheLastCallback) {
  start_link();
  ASSERT_TRUE(platform_display_link_thread_start(&thread_, "link-test"));
  // Read straight after start returns, so begin must have finished by then, not merely be on its
  // way.
  EXPECT_EQ(hooks_.begins.load(), 1);
  ASSERT_TRUE(ticks_.push(1.0, 1.0 / 60.0));
  platform_display_link_thread_stop(&thread_);
  EXPECT_EQ(hooks_.ends.load(), 1);
  EXPECT_EQ(hooks_.updates_after_end.load(), 0);
  // Had no update run, update_thread would still be the default id, which names no thread, and
  // this would fail.
  EXPECT_EQ(hooks_.begin_thread, hooks_.update_thread);
  EXPECT_EQ(hooks_.end_thread, hooks_.update_thread);
  EXPECT_NE(hooks_.begin_thread, std::this_thread::get_id());
}

TEST_F(LinkThread, AFailedBeginReportsAStopAndNeverRunsTheLinkOrEnd) {
  start_link();
  // Set before start, because on_begin reads it on the new thread.
  hooks_.begin_result = false;
  EXPECT_FALSE(platform_display_link_thread_start(&thread_, "link-test"));
  EXPECT_TRUE(thread_.stopped);
  EXPECT_FALSE(thread_.started);
  EXPECT_FALSE(ticks_.push(1.0, 1.0 / 60.0));  // nobody takes the refresh
  platform_display_link_thread_stop(&thread_);
  EXPECT_EQ(hooks_.ends.load(), 0);
}

}  // namespace
