// Controller rumble for stomps: the stomp probe that spots, from outside the
// game, the player character bouncing off an enemy, and the worker thread
// that makes the rumble calls so that they never delay the main thread.
//
// The worker serves one request value at a time: requests do not queue, and
// several posted while a call runs count as the last one. The request, busy
// and stop fields change only under the worker's mutex. The rumble target is
// the controller in slot 1 (g_host_input.controllers[0]) as the worker finds
// it when it takes a request.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "game/wram.h"

// Bounce speeds after a stomp: slot offset 2, and every other slot offset.
constexpr int16_t kQel1StompBounceSlot2 = 0x0720;
constexpr int16_t kQel1StompBounceOther = 0x0880;

struct Qel1StompProbe {
  uint16_t type;
  uint16_t state;
  int16_t vertical_speed;
  uint8_t slot_offset;
  bool valid;
};
static_assert(sizeof(Qel1StompProbe) == 8);

// Before a frame: clears the probe, then, when the current slot offset is even
// and 2..78 and its actor is a playable character (type 1 or 2), remembers the
// slot offset, type, state and vertical speed. Null probe: nothing; null WRAM:
// the probe stays cleared.
void Qel1StompProbeCapture(Qel1StompProbe* probe, const uint8_t* wram);
// After the frame: the remembered character was falling in state 1, is still
// the current one, still in state 1, and now moves up at the bounce speed.
bool Qel1StompProbeAccepted(const Qel1StompProbe* probe, const uint8_t* wram);

enum Qel1HapticRequest : int { kQel1HapticNone = 0, kQel1HapticStompPulse = 1, kQel1HapticStopRumble = 2 };

struct Qel1HapticWorker {
  SDL_mutex* mutex;
  SDL_cond* condition;
  SDL_Thread* thread;
  int request;  // Qel1HapticRequest
  int busy;     // set while the worker performs a request
  int stop;     // set once at shut-down
};
extern Qel1HapticWorker g_haptic_worker;
// Haptics on (1 at start): cleared by QEL1_HAPTICS or a worker that failed to start.
extern int g_haptics_enabled;

// The stomp pulse: low-frequency 10240, high-frequency 20480, 55 ms.
constexpr uint16_t kQel1StompRumbleLow = 10240;
constexpr uint16_t kQel1StompRumbleHigh = 20480;
constexpr uint32_t kQel1StompRumbleMs = 55;

// QEL1_HAPTICS: absent gives on; present, on only when its first character is
// neither NUL nor '0'.
bool Qel1HapticsEnabledFromEnvironment();

// Starts the worker thread "QEL1 haptics" (true at once when haptics are
// off). On failure everything created is destroyed, the record is cleared and
// false is returned; SDL_GetError() tells why.
bool HapticWorkerStart();
// The worker's thread body; returns 0 when told to stop.
int HapticWorkerMain(void* unused);
// Posts a stomp pulse when haptics are on, slot 1 holds a controller and the
// worker runs.
void PulseStompHaptic();
// Posts a stop with a worker; without one stops slot 1's rumble directly.
void StopControllerRumble();
// Drops a pending request and waits until no rumble call runs (before the
// slot-1 controller is closed). The caller must not hold the worker's mutex.
void HapticWorkerWaitIdle();
// Shut-down: drops the pending request, waits for a running call, stops and
// joins the thread, destroys the lock and clears the record. Safe without a
// worker.
void HapticWorkerStop();

// The controller call the worker makes (SDL_GameControllerRumble by default);
// tests install one that observes or delays the calls. Null restores SDL's.
using Qel1RumbleFn = int (*)(SDL_GameController* controller, uint16_t low, uint16_t high, uint32_t ms);
void Qel1HapticsSetRumbleFunction(Qel1RumbleFn fn);

// Start-up: the haptics switch from QEL1_HAPTICS, then the worker. A worker
// that cannot start prints "warning: haptic worker unavailable: <SDL error>"
// and leaves haptics off, so that the status does not promise rumble.
void Qel1StartHaptics();

// The thread creation the worker start uses (SDL_CreateThread by default);
// tests install one that fails. Null restores SDL's.
using Qel1ThreadStartFn = SDL_Thread* (*)(SDL_ThreadFunction fn, const char* name, void* data);
void haptics_set_thread_start_for_tests(Qel1ThreadStartFn fn);

// Stops a running worker and puts the haptics state back to its start (tests).
void haptics_reset_process_state_for_tests();
