// The audio output pump: once per emulated frame it renders one display
// refresh worth of the runtime's 32,040 Hz audio, mixes the replacement music
// into it, time-stretches the block by at most +-0.5 % so that the SDL queue
// stays near its target fill, applies the volume and queues the result to an
// SDL audio device opened at 32,040 Hz (SDL converts to the hardware rate).
//
// Timeline: waiting for the runtime's ring to hold the start level -> priming
// (device paused, blocks queued at ratio 1) -> playing (device unpaused, the
// ratio steers the fill). A restart (ResetAudioTimeline) clears the queue and
// goes back to waiting; the host loop restarts on every jump of emulated time,
// fast-forward changes and resume, and the pump itself restarts on an
// overfull queue and on the pacing's starvation request.
//
// Shared figures live in the pacing records (macos/frame_pacer.h): the
// measured display rate, the audio-started flag and the starvation request in
// g_host_pacing, the counters and steering figures in g_pacing_audio (which
// the pacing log prints).
//
// Main thread only; SDL's audio thread only drains the device queue.
#pragma once

#include <SDL.h>

#include <cstdint>

struct Qel1GraphicsSettings;
struct Qel1Msu1Pack;

constexpr int kQel1AudioRate = 32040;
constexpr int kQel1AudioBlockFrames = 1024;        // largest block rendered per call
constexpr int kQel1AudioOutputFrames = 1040;       // room for a full block at the largest ratio
constexpr int kQel1AudioDeviceSamples = 1024;      // SDL buffer asked for
constexpr int kQel1AudioPrerollBlockFrames = 536;  // one pre-roll block
constexpr int kQel1AudioPrerollDefault = 2;
constexpr uint32_t kQel1AudioStartLevelEmpty = 2136;   // ring level awaited after start-up with an empty ring
constexpr uint32_t kQel1AudioStartLevel = 538;         // ring level awaited otherwise and after every restart
constexpr uint32_t kQel1AudioOverfullBytes = 32040;    // about 0.25 s of queued audio: drop and restart
constexpr double kQel1AudioFillAlpha = 0.02;
constexpr double kQel1AudioRatioStep = 0.005;
constexpr double kQel1AudioRatioGain = 4.0;

// Linear-interpolation time stretcher with a one-frame history.
struct Qel1AudioStretch {
  double read_position;  // in input frames, relative to the start of the next block; never negative
  int16_t last_left;
  int16_t last_right;
  bool primed;
};
static_assert(sizeof(Qel1AudioStretch) == 16);

// Clears the record (null: nothing).
void Qel1AudioStretchReset(Qel1AudioStretch* stretcher);

// Stretches input frames (interleaved stereo s16) into output by ratio (more
// output than input above 1; ratio <= 0 counts as 1) and returns the frames
// written. 0 for null pointers or a count or capacity below 1. With ratio 1
// the output reproduces the input delayed by one frame. When the capacity
// ends the block early, the unread input is dropped: the next block starts at
// its first frame.
int Qel1AudioStretchProcess(Qel1AudioStretch* stretcher, const int16_t* input, int input_frames, int16_t* output,
                            int output_capacity, double ratio);

// 1 + step x clamp(gain x (target - average) / target, -1, 1); 1.0 when the
// target or the step is not above 0.
double Qel1AudioRateRatio(double fill_average, double target, double step, double gain);

// Exponential average: the sample when the average is below 0 (no value yet)
// or alpha >= 1; the old average when alpha <= 0.
double Qel1AudioFillAverage(double average, double sample, double alpha);

// Frames to render for one display refresh: carry + 32,040 / display_hz,
// truncated, the fraction carried to the next call, at most 1,024. 0 (carry
// kept) when the rate is not above 0 or the sum is not finite.
int Qel1AudioBlockFrames(double* carry, double display_hz);

// Scales 2 x frames samples by volume percent (32-bit product, quotient
// truncated toward zero); 100 leaves them untouched. The volume is held to 0..100.
void Qel1AudioApplyVolume(int16_t* samples, int frames, int volume);

// The pump's own state (the shared figures are in the pacing records).
struct Qel1AudioPumpState {
  SDL_AudioDeviceID device;  // 0: no device, the pump does nothing
  int waiting;               // the pump produces nothing until the ring holds the start level
  double carry;              // fractional frames carried to the next block
  Qel1AudioStretch stretcher;
};
extern Qel1AudioPumpState g_audio_pump;

// Opens the audio device (SDL's audio subsystem must be initialised):
// QEL1_AUDIO_PREROLL 1..4 sets the pre-roll blocks (else 2); 32,040 Hz s16
// stereo, 1,024-sample buffer, queued. Sets the target fill (half the
// obtained buffer plus the pre-roll), the runtime's output rate, pauses the
// device and sets the start level (2,136 with an empty ring, else 538).
// On failure prints "warning: audio unavailable: %s" and returns false: the
// program runs silent.
bool InitAudio();

// The host loop's audio step after every emulated frame. pack: the open
// replacement-music pack or null; settings: audio_enabled and volume (null:
// full volume); discard: fast-forwarding or paused, the block is rendered and
// dropped so that the runtime's ring keeps draining.
void PumpAudio(Qel1Msu1Pack* pack, const Qel1GraphicsSettings* settings, bool discard);

// Restarts the timeline: the stretcher, the fill average and the ratio are
// reset; with a device the queue is cleared, the device paused, and the pump
// waits for 538 frames in the runtime's ring.
void ResetAudioTimeline();

// Pauses the device without clearing its queue (the game was paused).
void Qel1AudioPauseDevice();

// Shut-down: closes the device.
void Qel1CloseAudio();

// Closes a device left open and clears the pump state (tests).
void audio_pump_reset_process_state_for_tests();
