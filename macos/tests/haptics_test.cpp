// The stomp probe and the haptics worker.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "macos/frontend_reset.h"
#include "macos/haptics.h"
#include "macos/host_main.h"
#include "macos/msu1_pack.h"
#include "macos/frame_pacer.h"
#include "macos/input.h"
#include "macos/tests/virtual_controller.h"
#include "testsupport/reset_hooks.h"
#include "testsupport/test_env.h"

namespace {

static qel_test::ResetHookRegistrar s_reset(&frontend_reset_process_state_for_tests);

// ---------------------------------------------------------------------------
// Stomp probe on a WRAM image.

struct Actor {
  // A byte offset into tables of 16-bit words, not a count of actors: it is added to each table's
  // base address as it is, so usable slots are even.
  uint8_t slot;
  uint16_t type;
  uint16_t state;
  // Signed, with falling below zero; it is stored in WRAM as its two's complement word.
  int16_t speed;
};

void put_word(std::vector<uint8_t>& wram, uint32_t address, uint16_t value) {
  // Low byte first, as the console's processor stores words: 0x0720 becomes 0x20, then 0x07.
  wram[address] = static_cast<uint8_t>(value);
  wram[address + 1] = static_cast<uint8_t>(value >> 8);
}

void place(std::vector<uint8_t>& wram, const Actor& a) {
  // Only the current slot and that slot's three words are written. Placing an actor in another
  // slot therefore leaves the earlier actor's words in the image.
  wram[wram::Sprite_CurrentSlot] = a.slot;
  put_word(wram, wram::Sprite_Type + a.slot, a.type);
  put_word(wram, wram::Sprite_State + a.slot, a.state);
  put_word(wram, wram::Sprite_YSpeed + a.slot, static_cast<uint16_t>(a.speed));
}

TEST(StompProbe, CaptureTakesOnlyAPlayableCurrentSlot) {
  struct Case {
    Actor actor;
    bool valid;
  };
  // Slots 2, 4 and 78 pass, while 0, the odd 3 and 80 fail; types 1 and 2 pass, 0 and 3 fail.
  // State 7 and speed 300 are still captured, because those two are judged only when the probe is
  // accepted.
  const Case cases[] = {
      {{2, 1, 1, -5}, true},   {{4, 2, 7, 300}, true},  {{78, 1, 1, -1}, true}, {{0, 1, 1, -1}, false},
      {{3, 1, 1, -1}, false},  {{80, 1, 1, -1}, false}, {{4, 3, 1, -1}, false}, {{4, 0, 1, -1}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> wram(kWramSize, 0);
    place(wram, c.actor);
    Qel1StompProbe probe;
    // The fill proves that a refused capture clears the probe. Otherwise an earlier frame's actor
    // could still look valid.
    memset(&probe, 0xAB, sizeof(probe));
    Qel1StompProbeCapture(&probe, wram.data());
    EXPECT_EQ(probe.valid, c.valid) << int(c.actor.slot) << " " << c.actor.type;
    if (c.valid) {
      EXPECT_EQ(probe.slot_offset, c.actor.slot);
      EXPECT_EQ(probe.type, c.actor.type);
      EXPECT_EQ(probe.state, c.actor.state);
      EXPECT_EQ(probe.vertical_speed, c.actor.speed);
    } else {
      EXPECT_EQ(probe.slot_offset, 0);
      EXPECT_EQ(probe.type, 0);
    }
  }
  Qel1StompProbe probe;
  memset(&probe, 0xAB, sizeof(probe));
  Qel1StompProbeCapture(&probe, nullptr);
  EXPECT_FALSE(probe.valid);
  Qel1StompProbeCapture(nullptr, nullptr);
}

TEST(StompProbe, AcceptsOnlyAFallingCharacterThatBouncesAtItsSlotsSpeed) {
  struct Case {
    const char* what;
    Actor before;
    Actor after;
    bool pulse;
  };
  // The bounce speed belongs to the slot: 0x0720 for slot 2 and 0x0880 for slot 4. A speed of -1
  // before the bounce is enough to count as falling, 0 is not. Each refused row breaks one
  // condition and meets the others, so no check can hide behind another.
  const Case cases[] = {
      {"slot 2 stomp", {2, 1, 1, -0x300}, {2, 1, 1, 0x0720}, true},
      {"slot 4 stomp", {4, 2, 1, -1}, {4, 2, 1, 0x0880}, true},
      {"slot 2 at the other speed", {2, 1, 1, -0x300}, {2, 1, 1, 0x0880}, false},
      {"slot 4 at slot 2's speed", {4, 1, 1, -0x300}, {4, 1, 1, 0x0720}, false},
      {"rising before", {2, 1, 1, 0}, {2, 1, 1, 0x0720}, false},
      {"rising fast before", {2, 1, 1, 0x0720}, {2, 1, 1, 0x0720}, false},
      {"current slot changed", {2, 1, 1, -5}, {4, 1, 1, 0x0880}, false},
      {"type changed", {4, 1, 1, -5}, {4, 2, 1, 0x0880}, false},
      {"state before not 1", {4, 1, 2, -5}, {4, 1, 1, 0x0880}, false},
      {"state after not 1", {4, 1, 1, -5}, {4, 1, 3, 0x0880}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> wram(kWramSize, 0);
    place(wram, c.before);
    Qel1StompProbe probe;
    Qel1StompProbeCapture(&probe, wram.data());
    // The same image is overwritten, as the game would do between the two moments. The probe must
    // have kept its own copy of the earlier values, or a changed type or state could not be
    // noticed.
    place(wram, c.after);
    EXPECT_EQ(Qel1StompProbeAccepted(&probe, wram.data()), c.pulse) << c.what;
  }
  // A zeroed probe is not valid, so even a perfect bounce at slot 2's speed gives no pulse.
  Qel1StompProbe cleared = {};
  std::vector<uint8_t> wram(kWramSize, 0);
  place(wram, {2, 1, 1, 0x0720});
  EXPECT_FALSE(Qel1StompProbeAccepted(&cleared, wram.data()));
  EXPECT_FALSE(Qel1StompProbeAccepted(nullptr, wram.data()));
}

// ---------------------------------------------------------------------------
// The worker, with a virtual controller in slot 1 and the rumble calls
// observed (and held back on demand) on their way to SDL.

struct RumbleCall {
  uint16_t low;
  uint16_t high;
  uint32_t ms;
  std::thread::id thread;
};

// Guards the call list, the hold flag and the waiting count, which the test thread and the worker
// both use.
std::mutex s_lock;
// Signalled both when a call arrives and when calls are let go, so every waiter tests its own
// condition again after waking.
std::condition_variable s_changed;
std::vector<RumbleCall> s_calls;
bool s_hold = false;         // calls wait while set
int s_waiting = 0;           // calls waiting now
// Set outside the lock, around the real SDL call only, hence atomic. A call still held back does
// not count as being inside SDL.
std::atomic<bool> s_in_call{false};

int observed_rumble(SDL_GameController* controller, uint16_t low, uint16_t high, uint32_t ms) {
  {
    std::unique_lock<std::mutex> lock(s_lock);
    // Recorded before the wait, so a held call is already in the list while it has yet to reach
    // SDL.
    s_calls.push_back({low, high, ms, std::this_thread::get_id()});
    ++s_waiting;
    s_changed.notify_all();
    // The wait gives up the lock, which lets the test thread read the list and release the call.
    // With no hold set it returns at once.
    s_changed.wait(lock, [] { return !s_hold; });
    --s_waiting;
  }
  s_in_call = true;
  const int result = SDL_GameControllerRumble(controller, low, high, ms);
  s_in_call = false;
  return result;
}

class HapticWorker : public testing::Test {
 protected:
  void SetUp() override {
    qel_test::reset_runtime();
    ASSERT_TRUE(qel_test::start_sdl_for_controllers()) << SDL_GetError();
    s_calls.clear();
    s_hold = false;
    s_waiting = 0;
    Qel1HapticsSetRumbleFunction(observed_rumble);
  }
  void TearDown() override {
    // Comes first because stopping joins the worker: if a test ended early with a call held back,
    // the join would never return. The controllers are closed once the worker is gone and before
    // SDL shuts down.
    release();
    HapticWorkerStop();
    Qel1CloseControllers();
    SDL_Quit();
  }

  void open_controller() {
    ASSERT_GE(qel_test::attach_virtual_controller(&driver_), 0) << SDL_GetError();
    OpenFirstController();
    ASSERT_NE(g_host_input.controllers[0], nullptr);
  }

  static void hold() {
    std::lock_guard<std::mutex> lock(s_lock);
    s_hold = true;
  }
  static void release() {
    std::lock_guard<std::mutex> lock(s_lock);
    s_hold = false;
    s_changed.notify_all();
  }
  // Waits until a call is held back in the rumble function.
  static bool wait_for_held_call() {
    std::unique_lock<std::mutex> lock(s_lock);
    // The limit of ten seconds turns a pulse that never arrives into a failed test instead of a
    // hang. Call hold() beforehand, since an unheld call raises the count only for an instant.
    return s_changed.wait_for(lock, std::chrono::seconds(10), [] { return s_waiting > 0; });
  }
  // Waits until the worker has taken every request and finished its call.
  static bool wait_until_idle() {
    for (int i = 0; i < 10000; ++i) {
      // Both fields are read under the worker's own mutex, in one step. An empty request alone is
      // not enough, because the worker may have taken it and still be inside the rumble call. The
      // loop gives up after 10000 sleeps of 1 ms.
      SDL_LockMutex(g_haptic_worker.mutex);
      const bool idle = g_haptic_worker.request == kQel1HapticNone && !g_haptic_worker.busy;
      SDL_UnlockMutex(g_haptic_worker.mutex);
      if (idle) return true;
      SDL_Delay(1);
    }
    return false;
  }
  static std::vector<RumbleCall> calls() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_calls;
  }

  // Counts what arrives at the virtual device behind SDL, whereas calls() shows what was handed to
  // SDL.
  qel_test::VirtualRumble driver_;
};

TEST_F(HapticWorker, PulseReachesTheControllerFromTheWorkerThread) {
  open_controller();
  ASSERT_TRUE(HapticWorkerStart());
  ASSERT_NE(g_haptic_worker.thread, nullptr);
  PulseStompHaptic();
  ASSERT_TRUE(wait_until_idle());
  const std::vector<RumbleCall> c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].low, 10240);
  EXPECT_EQ(c[0].high, 20480);
  EXPECT_EQ(c[0].ms, 55u);
  // The pulse must not run on the thread that asked for it, as a slow rumble call would then hold
  // up the game.
  EXPECT_NE(c[0].thread, std::this_thread::get_id());
  EXPECT_EQ(driver_.calls.load(), 1);
  EXPECT_EQ(driver_.last_low.load(), 10240);
  EXPECT_EQ(driver_.last_high.load(), 20480);

  // A stop travels the same way as a pulse, as a request with zero strength and zero duration.
  StopControllerRumble();
  ASSERT_TRUE(wait_until_idle());
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1].low, 0);
  EXPECT_EQ(calls()[1].high, 0);
  EXPECT_EQ(calls()[1].ms, 0u);
  EXPECT_EQ(driver_.last_low.load(), 0);
}

TEST_F(HapticWorker, RequestsPostedDuringACallCoalesceIntoTheLast) {
  open_controller();
  ASSERT_TRUE(HapticWorkerStart());
  hold();
  PulseStompHaptic();
  // Without this wait the first pulse might still be pending, and the next two would merge with
  // it, giving one call instead of two.
  ASSERT_TRUE(wait_for_held_call());
  // Two more stomps while the first pulse runs: one more pulse, not two.
  PulseStompHaptic();
  PulseStompHaptic();
  release();
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(calls().size(), 2u);

  // A pulse then a stop posted during a call: only the stop follows.
  hold();
  PulseStompHaptic();
  ASSERT_TRUE(wait_for_held_call());
  PulseStompHaptic();
  StopControllerRumble();
  release();
  ASSERT_TRUE(wait_until_idle());
  const std::vector<RumbleCall> c = calls();
  // Two calls come from the first half, then the held pulse at index 2 and the stop at index 3.
  // The pulse posted before the stop was replaced in the single request field.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[2].low, 10240);
  EXPECT_EQ(c[3].low, 0);
  EXPECT_EQ(c[3].ms, 0u);
}

TEST_F(HapticWorker, HapticsOffOrNoControllerPostNothing) {
  // No controller in slot 1: a pulse is not even posted.
  ASSERT_TRUE(HapticWorkerStart());
  PulseStompHaptic();
  EXPECT_EQ(g_haptic_worker.request, kQel1HapticNone);
  HapticWorkerStop();
  EXPECT_EQ(g_haptic_worker.thread, nullptr);
  EXPECT_EQ(g_haptic_worker.mutex, nullptr);

  // Haptics off: no worker, no pulse, and a stop goes straight to the controller.
  open_controller();
  g_haptics_enabled = 0;
  // Start reports success although no thread is made: haptics switched off is not a failure.
  ASSERT_TRUE(HapticWorkerStart());
  EXPECT_EQ(g_haptic_worker.thread, nullptr);
  PulseStompHaptic();
  EXPECT_TRUE(calls().empty());
  StopControllerRumble();
  const std::vector<RumbleCall> c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].low, 0);
  // With no worker to hand it to, the stop runs on the calling thread.
  EXPECT_EQ(c[0].thread, std::this_thread::get_id());
}

TEST_F(HapticWorker, RemovingSlotOneWaitsForTheRunningCall) {
  open_controller();
  ASSERT_TRUE(HapticWorkerStart());
  SDL_GameController* pad = g_host_input.controllers[0];
  hold();
  PulseStompHaptic();
  ASSERT_TRUE(wait_for_held_call());
  PulseStompHaptic();  // pending: dropped by the removal

  std::atomic<bool> released{false};
  // The removal blocks this thread until the held call is finished, so another thread has to let
  // the call go.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Set before the release, so if the removal returns while this is still false, it did not
    // wait.
    released = true;
    release();
  });
  Qel1ControllerRemoved(qel_test::instance_of(pad));
  // The removal returned only after the call had been let go and had finished.
  EXPECT_TRUE(released.load());
  // The call inside SDL has to be over as well, since the controller it uses is closed by the
  // removal.
  EXPECT_FALSE(s_in_call.load());
  releaser.join();
  EXPECT_EQ(g_host_input.controllers[0], nullptr);
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(calls().size(), 1u);  // the pending pulse never ran
}

TEST_F(HapticWorker, ShutDownWaitsForTheRunningCallAndClearsTheRecord) {
  open_controller();
  ASSERT_TRUE(HapticWorkerStart());
  hold();
  PulseStompHaptic();
  ASSERT_TRUE(wait_for_held_call());
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release();
  });
  // Blocks until the other thread releases the held call, about 20 ms later, and then joins the
  // worker.
  HapticWorkerStop();
  releaser.join();
  EXPECT_EQ(g_haptic_worker.thread, nullptr);
  EXPECT_EQ(g_haptic_worker.mutex, nullptr);
  EXPECT_EQ(g_haptic_worker.condition, nullptr);
  EXPECT_EQ(g_haptic_worker.busy, 0);
  EXPECT_EQ(g_haptic_worker.stop, 0);
  EXPECT_FALSE(s_in_call.load());
  EXPECT_EQ(calls().size(), 1u);
  // Stopping again, and stopping rumble without a worker, are safe.
  HapticWorkerStop();
  StopControllerRumble();
  // The second stop of the worker added nothing. The rumble stop found no worker and called the
  // rumble function directly, which makes the count 2.
  EXPECT_EQ(calls().size(), 2u);
}

// Start-up's haptics step: the switch, then the worker; a worker that cannot
// start turns haptics off, and the status then says so.
SDL_Thread* no_thread(SDL_ThreadFunction, const char*, void*) {
  // The text has to be set here because the warning expected below ends with SDL's current error;
  // a null return is how SDL_CreateThread reports failure.
  SDL_SetError("no threads today");
  return nullptr;
}

TEST_F(HapticWorker, AWorkerThatCannotStartTurnsHapticsOff) {
  struct Case {
    const char* env;  // QEL1_HAPTICS, null: unset
    bool thread_fails;
    int enabled;
    const char* warning;
  } cases[] = {
      {"0", false, 0, ""},  // off: no worker is started
      {nullptr, false, 1, ""},
      {nullptr, true, 0, "warning: haptic worker unavailable: no threads today\n"},
      {"0", true, 0, ""},
      {"1", false, 1, ""},  // the switch is read again after a failed start
  };
  // The rows depend on their order: the third leaves haptics turned off after a failed start, and
  // the last must find them on again from the environment alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.env ? c.env : "unset") << (c.thread_fails ? ", no thread" : ""));
    // A worker left by the previous row would be kept by the next start, and the chosen thread
    // function would never be called.
    HapticWorkerStop();
    if (c.env != nullptr) {
      setenv("QEL1_HAPTICS", c.env, 1);
    } else {
      unsetenv("QEL1_HAPTICS");
    }
    haptics_set_thread_start_for_tests(c.thread_fails ? no_thread : nullptr);
    testing::internal::CaptureStderr();
    Qel1StartHaptics();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(g_haptics_enabled, c.enabled);
    EXPECT_EQ(g_haptic_worker.thread != nullptr, c.enabled == 1);
    EXPECT_STREQ(Qel1Msu1HapticsText(), c.enabled ? "controller stomp haptics on" : "haptics off");
  }
  unsetenv("QEL1_HAPTICS");
  haptics_set_thread_start_for_tests(nullptr);
}

// A second start while the worker runs keeps that worker.
int g_threads_started = 0;
SDL_Thread* counted_thread(SDL_ThreadFunction fn, const char* name, void* data) {
  // Counts, then starts a real thread, so the worker behaves as usual.
  ++g_threads_started;
  return SDL_CreateThread(fn, name, data);
}

TEST_F(HapticWorker, ASecondStartKeepsTheRunningWorker) {
  HapticWorkerStop();
  g_threads_started = 0;
  haptics_set_thread_start_for_tests(counted_thread);
  ASSERT_TRUE(HapticWorkerStart());
  SDL_Thread* const first = g_haptic_worker.thread;
  SDL_mutex* const mutex = g_haptic_worker.mutex;
  ASSERT_NE(first, nullptr);
  // Success again, but with the same thread and mutex: replacing them would strand the worker that
  // is waiting on the old ones.
  EXPECT_TRUE(HapticWorkerStart());
  EXPECT_EQ(g_threads_started, 1);
  EXPECT_EQ(g_haptic_worker.thread, first);
  EXPECT_EQ(g_haptic_worker.mutex, mutex);
  HapticWorkerStop();
  haptics_set_thread_start_for_tests(nullptr);
}

// Shut-down stops the display link and the presenter before it joins the
// haptics worker: a rumble call still running when shut-down begins finds
// them stopped before it may return.
TEST_F(HapticWorker, ShutDownStopsThePresenterBeforeJoiningTheWorker) {
  open_controller();
  ASSERT_TRUE(HapticWorkerStart());
  // Raised by hand to look like a running presenter and display link, so that only the shut-down
  // can bring them back to zero.
  g_host_pacing.metal_presenter_active = 1;
  g_host_pacing.display_link_pacing_active = 1;
  // Static because a lambda used as a plain function pointer cannot capture locals; it is
  // therefore cleared again on the next line.
  static std::atomic<bool> saw_stopped{false};
  saw_stopped = false;
  Qel1HapticsSetRumbleFunction([](SDL_GameController*, uint16_t, uint16_t, uint32_t) {
    // Keeps the worker busy until both flags drop, for at most about two seconds. Were the worker
    // joined first, the flags would stay at 1 for the whole wait and saw_stopped would remain
    // false.
    for (int i = 0; i < 2000; ++i) {
      const int presenter = std::atomic_ref<int>(g_host_pacing.metal_presenter_active).load();
      const int link = std::atomic_ref<int>(g_host_pacing.display_link_pacing_active).load();
      if (presenter == 0 && link == 0) {
        saw_stopped = true;
        break;
      }
      SDL_Delay(1);
    }
    return 0;
  });
  PulseStompHaptic();
  // Shut-down must begin while the rumble call is running; a pulse still pending could be dropped
  // without ever looking at the flags.
  for (int i = 0; i < 2000 && !std::atomic_ref<int>(g_haptic_worker.busy).load(); ++i) SDL_Delay(1);
  Cleanup();
  EXPECT_TRUE(saw_stopped.load());
  EXPECT_EQ(g_haptic_worker.thread, nullptr);  // joined
  EXPECT_EQ(g_host_input.controllers[0], nullptr);
  ASSERT_TRUE(qel_test::start_sdl_for_controllers());  // for the fixture's own tear-down
}

TEST(Haptics, EnvironmentSwitch) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  // Unset means on. A value switches haptics off when it is empty or begins with 0, so "0x" is off
  // while "yes" is on.
  const Case cases[] = {{nullptr, true}, {"1", true}, {"yes", true}, {"", false}, {"0", false}, {"0x", false}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("QEL1_HAPTICS");
    } else {
      setenv("QEL1_HAPTICS", c.value, 1);
    }
    EXPECT_EQ(Qel1HapticsEnabledFromEnvironment(), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("QEL1_HAPTICS");
}

}  // namespace
