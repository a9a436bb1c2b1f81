/*
 * Recognises a stomp by comparing work RAM before and after a frame, and plays rumble on a
 * separate thread. The probe functions only report; the caller posts the pulse with
 * PulseStompHaptic. Posting overwrites a single request value under the mutex and signals the
 * worker, which takes the value, releases the mutex for the controller call, then clears busy and
 * broadcasts. One condition variable serves both directions: new work for the worker, and idleness
 * for those waiting on it. The enabled flag must be settled before the worker starts, as the start
 * does nothing when it is 0.
 */
#include "macos/haptics.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "macos/env_flags.h"
#include "macos/input.h"

Qel1HapticWorker g_haptic_worker = {};
int g_haptics_enabled = 1;

namespace {

int sdl_rumble(SDL_GameController* controller, uint16_t low, uint16_t high, uint32_t ms) {
  return SDL_GameControllerRumble(controller, low, high, ms);
}

// Atomic because the worker loads it after releasing the mutex, while another thread may be
// storing a replacement.
std::atomic<Qel1RumbleFn> s_rumble{&sdl_rumble};

SDL_Thread* sdl_thread_start(SDL_ThreadFunction fn, const char* name, void* data) {
  return SDL_CreateThread(fn, name, data);
}

Qel1ThreadStartFn s_thread_start = &sdl_thread_start;

// Joins two bytes, low byte first: 0x20 followed by 0x07 gives 0x0720. Both addresses must lie
// inside the buffer.
uint16_t wram_word(const uint8_t* wram, uint32_t address) {
  return static_cast<uint16_t>(wram[address] | wram[address + 1] << 8);
}

// The character slots of the actor table: even offsets 2..78.
bool playable_slot(uint8_t slot_offset) { return (slot_offset & 1) == 0 && slot_offset >= 2 && slot_offset <= 78; }

}  // namespace

void Qel1StompProbeCapture(Qel1StompProbe* probe, const uint8_t* wram) {
  if (probe == nullptr) return;
  // Clearing first means that every early return below leaves valid false, so a probe from an
  // earlier frame cannot be accepted.
  memset(probe, 0, sizeof(*probe));
  if (wram == nullptr) return;
  const uint8_t slot = wram[wram::Sprite_CurrentSlot];
  if (!playable_slot(slot)) return;
  const uint16_t type = wram_word(wram, wram::Sprite_Type + slot);
  if (type != 1 && type != 2) return;
  probe->slot_offset = slot;
  probe->type = type;
  probe->state = wram_word(wram, wram::Sprite_State + slot);
  // The signed cast makes upward and downward speeds differ in sign: the word 0xFF00 becomes -256,
  // which counts as falling.
  probe->vertical_speed = static_cast<int16_t>(wram_word(wram, wram::Sprite_YSpeed + slot));
  probe->valid = true;
}

bool Qel1StompProbeAccepted(const Qel1StompProbe* probe, const uint8_t* wram) {
  if (probe == nullptr || wram == nullptr || !probe->valid) return false;
  if (probe->state != 1 || probe->vertical_speed >= 0) return false;
  const uint8_t slot = probe->slot_offset;
  // Slot, type and state are compared again because the frame may have switched actors or reused
  // the slot.
  if (wram[wram::Sprite_CurrentSlot] != slot) return false;
  if (wram_word(wram, wram::Sprite_Type + slot) != probe->type) return false;
  if (wram_word(wram, wram::Sprite_State + slot) != 1) return false;
  const int16_t bounce = slot == 2 ? kQel1StompBounceSlot2 : kQel1StompBounceOther;
  // Only the exact bounce speed counts. In slot 2, a fall at -256 followed by 0x0720 is accepted,
  // but any other upward speed is not.
  return static_cast<int16_t>(wram_word(wram, wram::Sprite_YSpeed + slot)) == bounce;
}

bool Qel1HapticsEnabledFromEnvironment() {
  const char* value = getenv("QEL1_HAPTICS");
  return value == nullptr || Qel1EnvFlagSet("QEL1_HAPTICS");
}

// The callers do not test the stored pointer, so null is replaced here.
void Qel1HapticsSetRumbleFunction(Qel1RumbleFn fn) { s_rumble.store(fn != nullptr ? fn : &sdl_rumble); }

bool HapticWorkerStart() {
  // True here means no failure, not that a thread exists; worker_running answers that question.
  if (!g_haptics_enabled) return true;
  Qel1HapticWorker& w = g_haptic_worker;
  if (w.thread != nullptr) return true;  // already running
  memset(&w, 0, sizeof(w));
  w.mutex = SDL_CreateMutex();
  if (w.mutex != nullptr) w.condition = SDL_CreateCond();
  if (w.mutex != nullptr && w.condition != nullptr) {
    // The mutex and condition must exist by now, because the new thread locks the mutex at once.
    w.thread = s_thread_start(HapticWorkerMain, "QEL1 haptics", nullptr);
    if (w.thread != nullptr) return true;
  }
  if (w.condition != nullptr) SDL_DestroyCond(w.condition);
  if (w.mutex != nullptr) SDL_DestroyMutex(w.mutex);
  memset(&w, 0, sizeof(w));
  return false;
}

void Qel1StartHaptics() {
  g_haptics_enabled = Qel1HapticsEnabledFromEnvironment() ? 1 : 0;
  if (!HapticWorkerStart()) {
    fprintf(stderr, "warning: haptic worker unavailable: %s\n", SDL_GetError());
    g_haptics_enabled = 0;
  }
}

void haptics_set_thread_start_for_tests(Qel1ThreadStartFn fn) { s_thread_start = fn != nullptr ? fn : &sdl_thread_start; }

int HapticWorkerMain(void*) {
  Qel1HapticWorker& w = g_haptic_worker;
  SDL_LockMutex(w.mutex);
  while (!w.stop) {
    while (w.request == kQel1HapticNone && !w.stop) SDL_CondWait(w.condition, w.mutex);
    if (w.stop) break;
    // The controller is read and busy is set within one locked stretch, so a waiter sees either an
    // untaken request or a busy worker.
    SDL_GameController* controller = g_host_input.controllers[0];
    const int request = w.request;
    // Cleared before unlocking, so a request posted during the call survives and is served on the
    // next pass.
    w.request = kQel1HapticNone;
    w.busy = 1;
    // Released during the call, so that posting does not wait for a slow controller.
    SDL_UnlockMutex(w.mutex);
    if (controller != nullptr) {
      const Qel1RumbleFn rumble = s_rumble.load();
      if (request == kQel1HapticStompPulse) {
        rumble(controller, kQel1StompRumbleLow, kQel1StompRumbleHigh, kQel1StompRumbleMs);
      } else {
        rumble(controller, 0, 0, 0);
      }
    }
    SDL_LockMutex(w.mutex);
    w.busy = 0;
    SDL_CondBroadcast(w.condition);
  }
  w.busy = 0;
  SDL_CondBroadcast(w.condition);
  SDL_UnlockMutex(w.mutex);
  return 0;
}

namespace {

void post_request(int request) {
  Qel1HapticWorker& w = g_haptic_worker;
  SDL_LockMutex(w.mutex);
  // Replaces any request not yet taken: a pulse followed by a stop before the worker wakes
  // performs only the stop.
  w.request = request;
  SDL_CondSignal(w.condition);
  SDL_UnlockMutex(w.mutex);
}

bool worker_running() { return g_haptic_worker.thread != nullptr && g_haptic_worker.mutex != nullptr; }

}  // namespace

void PulseStompHaptic() {
  if (!g_haptics_enabled || g_host_input.controllers[0] == nullptr || !worker_running()) return;
  post_request(kQel1HapticStompPulse);
}

void StopControllerRumble() {
  if (worker_running()) {
    // Going through the worker puts the stop after a pulse call already in progress.
    post_request(kQel1HapticStopRumble);
    return;
  }
  if (g_host_input.controllers[0] != nullptr) s_rumble.load()(g_host_input.controllers[0], 0, 0, 0);
}

void HapticWorkerWaitIdle() {
  Qel1HapticWorker& w = g_haptic_worker;
  if (w.mutex == nullptr) return;
  SDL_LockMutex(w.mutex);
  // Dropped before waiting, because the worker keeps the mutex from clearing busy to taking the
  // next request and would be busy again before the waiter woke.
  w.request = kQel1HapticNone;
  while (w.busy) SDL_CondWait(w.condition, w.mutex);
  SDL_UnlockMutex(w.mutex);
}

void HapticWorkerStop() {
  Qel1HapticWorker& w = g_haptic_worker;
  if (w.mutex != nullptr) {
    SDL_LockMutex(w.mutex);
    w.request = kQel1HapticNone;
    while (w.busy) SDL_CondWait(w.condition, w.mutex);
    // Set under the mutex so the worker cannot miss it between testing stop and going to sleep.
    w.stop = 1;
    SDL_CondSignal(w.condition);
    SDL_UnlockMutex(w.mutex);
  }
  // The join comes before the destruction, since the leaving worker still uses the condition and
  // the mutex.
  if (w.thread != nullptr) SDL_WaitThread(w.thread, nullptr);
  if (w.condition != nullptr) SDL_DestroyCond(w.condition);
  if (w.mutex != nullptr) SDL_DestroyMutex(w.mutex);
  memset(&w, 0, sizeof(w));
}

void haptics_reset_process_state_for_tests() {
  // Stopping first ensures that no worker is running while the functions are swapped back.
  HapticWorkerStop();
  g_haptics_enabled = 1;
  Qel1HapticsSetRumbleFunction(nullptr);
  haptics_set_thread_start_for_tests(nullptr);
}
