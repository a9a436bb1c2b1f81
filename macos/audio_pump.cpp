/*
 * Feeds an SDL queue from the runtime's ring and steers its depth by slightly changing the length
 * of each block. InitAudio has to run first: it opens the device and picks the ring level
 * PumpAudio waits for. The queue depth measured before a block is added feeds the average that
 * sets that block's stretch ratio, which closes the control loop. ResetAudioTimeline leads back to
 * waiting; g_audio_pump and the two pacing records carry the state between calls.
 */
#include "macos/audio_pump.h"
#include "macos/msu1_pack.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "macos/env_flags.h"
#include "macos/frame_pacer.h"
#include "macos/graphics_settings.h"

Qel1AudioPumpState g_audio_pump = {};

namespace {

int16_t s_audio_scratch[kQel1AudioBlockFrames * 2];  // rendered and mixed block
int16_t s_audio_output[kQel1AudioOutputFrames * 2];  // stretched block queued to SDL

// The runtime's output-ring fill and underflow count, kept for the pacing log.
uint32_t read_ring_counters() {
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  g_pacing_audio.ring_frames = stats.ring_fill;
  g_pacing_audio.internal_underflows = stats.output_underflows;
  return stats.ring_fill;
}

int16_t interpolate(int16_t previous, int16_t current, double fraction) {
  double value = previous + (current - previous) * fraction;
  if (value < -32768.0) value = -32768.0;
  if (value > 32767.0) value = 32767.0;
  return static_cast<int16_t>(value);  // truncates toward zero
}

}  // namespace

void Qel1AudioStretchReset(Qel1AudioStretch* stretcher) {
  if (stretcher != nullptr) *stretcher = Qel1AudioStretch{};
}

int Qel1AudioStretchProcess(Qel1AudioStretch* stretcher, const int16_t* input, int input_frames, int16_t* output,
                            int output_capacity, double ratio) {
  if (stretcher == nullptr || input == nullptr || output == nullptr || input_frames < 1 || output_capacity < 1) {
    return 0;
  }
  double position;
  // The very first block has nothing before it, so its first frame becomes the history and reading
  // starts at 1. At ratio 1, 534 frames in give 533 out; later blocks give 534.
  if (!stretcher->primed) {
    stretcher->last_left = input[0];
    stretcher->last_right = input[1];
    stretcher->primed = true;
    position = 1.0;
  } else {
    position = stretcher->read_position;
  }
  // A ratio above 1 shortens the step through the input, so more frames come out. At 1.005 a
  // 1,024-frame block gives about 1,029 frames, within the pump's 1,040-frame output buffer.
  const double step = ratio > 0 ? 1.0 / ratio : 1.0;
  int written = 0;
  while (position < input_frames && written < output_capacity) {
    const int i = static_cast<int>(position);
    const double fraction = position - i;
    const int16_t previous_left = i == 0 ? stretcher->last_left : input[2 * (i - 1)];
    const int16_t previous_right = i == 0 ? stretcher->last_right : input[2 * (i - 1) + 1];
    output[2 * written] = interpolate(previous_left, input[2 * i], fraction);
    output[2 * written + 1] = interpolate(previous_right, input[2 * i + 1], fraction);
    ++written;
    position += step;
  }
  stretcher->last_left = input[2 * (input_frames - 1)];
  stretcher->last_right = input[2 * (input_frames - 1) + 1];
  // A block cut short by the capacity leaves a position inside this block;
  // relative to the next one it would be negative and index before its
  // start. The unread rest of this block is dropped instead.
  const double next = position - input_frames;
  stretcher->read_position = next > 0 ? next : 0.0;
  return written;
}

double Qel1AudioRateRatio(double fill_average, double target, double step, double gain) {
  if (!(target > 0) || !(step > 0)) return 1.0;
  // With the pump's gain of 4, full correction is reached a quarter of the target away. For a
  // target of 1,584 and a step of 0.005, an average of 1,386 gives error 0.5 and ratio 1.0025;
  // 1,188 or less gives 1.005.
  double error = gain * (target - fill_average) / target;
  if (error < -1.0) error = -1.0;
  if (error > 1.0) error = 1.0;
  return 1.0 + step * error;
}

double Qel1AudioFillAverage(double average, double sample, double alpha) {
  if (average < 0 || alpha >= 1) return sample;
  if (alpha <= 0) return average;
  return average + alpha * (sample - average);
}

int Qel1AudioBlockFrames(double* carry, double display_hz) {
  if (carry == nullptr || !(display_hz > 0)) return 0;
  // At 50 Hz the sum is 640.8, so 640 frames and carry 0.8; then 641.6, so 641 frames and carry
  // 0.6. Whole frames above the cap are not carried over; the cap keeps the block inside the
  // scratch buffer.
  const double x = *carry + kQel1AudioRate / display_hz;
  if (!std::isfinite(x)) return 0;
  const double whole = std::trunc(x);
  *carry = x - whole;
  return whole > kQel1AudioBlockFrames ? kQel1AudioBlockFrames : static_cast<int>(whole);
}

void Qel1AudioApplyVolume(int16_t* samples, int frames, int volume) {
  if (samples == nullptr || volume == 100) return;
  const int32_t v = volume < 0 ? 0 : volume > 100 ? 100 : volume;
  for (int i = 0; i < 2 * frames; ++i) samples[i] = static_cast<int16_t>(samples[i] * v / 100);
}

bool InitAudio() {
  int preroll = kQel1AudioPrerollDefault;
  if (const char* text = Qel1EnvNonEmpty("QEL1_AUDIO_PREROLL")) {
    int64_t value = 0;
    if (Qel1ParseInt64(text, &value) && value >= 1 && value <= 4) {
      preroll = static_cast<int>(value);
    } else {
      fprintf(stderr, "warning: QEL1_AUDIO_PREROLL is \"%s\", not 1 to 4 blocks: the default, %d, is used\n", text,
              preroll);
    }
  }
  g_pacing_audio.preroll = static_cast<uint32_t>(preroll);

  SDL_AudioSpec desired = {};
  desired.freq = kQel1AudioRate;
  desired.format = AUDIO_S16LSB;
  desired.channels = 2;
  desired.samples = kQel1AudioDeviceSamples;
  desired.callback = nullptr;  // queued audio
  SDL_AudioSpec obtained = {};
  g_audio_pump.device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
  if (g_audio_pump.device == 0) {
    fprintf(stderr, "warning: audio unavailable: %s\n", SDL_GetError());
    return false;
  }
  // With 1,024 samples obtained and 2 pre-roll blocks the target is 512 + 1,072 = 1,584 frames.
  g_pacing_audio.target_frames = obtained.samples / 2 + preroll * kQel1AudioPrerollBlockFrames;
  RtlSetAudioOutputRate(kQel1AudioRate);
  SDL_PauseAudioDevice(g_audio_pump.device, 1);

  const uint32_t ring = read_ring_counters();
  g_pacing_audio.ring_start_frames = ring == 0 ? kQel1AudioStartLevelEmpty : kQel1AudioStartLevel;
  g_audio_pump.waiting = ring < g_pacing_audio.ring_start_frames;
  g_host_pacing.audio_started = 0;
  Qel1AudioStretchReset(&g_audio_pump.stretcher);
  g_audio_pump.carry = 0;
  // -1 marks no average yet, so the first measured fill is taken whole instead of being approached
  // from 0 in 2 % steps.
  g_pacing_audio.fill_average = -1;
  g_pacing_audio.ratio = 1.0;
  g_pacing_audio.queued_frames = 0;
  return true;
}

// Steering state is reset even without a device. The pre-roll and target fill from InitAudio stay,
// and clearing audio_started makes PumpAudio build the pre-roll again before it unpauses.
void ResetAudioTimeline() {
  Qel1AudioStretchReset(&g_audio_pump.stretcher);
  g_pacing_audio.fill_average = -1;
  g_pacing_audio.ratio = 1.0;
  if (g_audio_pump.device == 0) return;
  SDL_ClearQueuedAudio(g_audio_pump.device);
  SDL_PauseAudioDevice(g_audio_pump.device, 1);
  g_audio_pump.carry = 0;
  g_host_pacing.audio_started = 0;
  g_pacing_audio.queued_frames = 0;
  const uint32_t ring = read_ring_counters();
  g_pacing_audio.ring_start_frames = kQel1AudioStartLevel;
  g_audio_pump.waiting = ring < kQel1AudioStartLevel;
}

void PumpAudio(Qel1Msu1Pack* pack, const Qel1GraphicsSettings* settings, bool discard) {
  const SDL_AudioDeviceID device = g_audio_pump.device;
  if (device == 0) return;
  Qel1PacingAudioCounters& figures = g_pacing_audio;
  if (g_host_pacing.audio_starvation_request) {
    // The request is consumed before the restart. This same call still goes on to produce a block
    // if the ring already holds the start level.
    g_host_pacing.audio_starvation_request = 0;
    ++figures.starvations;
    ResetAudioTimeline();
  }
  if (g_audio_pump.waiting || g_host_pacing.pacing_log_active) {
    const uint32_t ring = read_ring_counters();
    if (g_audio_pump.waiting) {
      if (ring < figures.ring_start_frames) return;
      g_audio_pump.waiting = 0;
    }
  }
  const uint32_t queued_bytes = SDL_GetQueuedAudioSize(device);
  figures.queued_frames = queued_bytes / 4;

  const int n = Qel1AudioBlockFrames(&g_audio_pump.carry, g_host_pacing.display_hz);
  if (n < 1) return;
  // Rendering and mixing come before the discard and overfull checks, so a block that will not be
  // queued is still taken from the runtime.
  RtlRenderAudio(s_audio_scratch, n, 2);
  Qel1Msu1Mix(pack, s_audio_scratch, n, 2, kQel1AudioRate);
  if (discard) return;

  if (queued_bytes >= kQel1AudioOverfullBytes) {
    ++figures.drops;
    ResetAudioTimeline();
    return;
  }

  figures.fill_average = Qel1AudioFillAverage(figures.fill_average, figures.queued_frames, kQel1AudioFillAlpha);
  // While the device is paused the queue only grows, so the ratio stays 1 until playback drains
  // it; steering earlier would react to a fill that is still building.
  figures.ratio = g_host_pacing.audio_started ? Qel1AudioRateRatio(figures.fill_average, figures.target_frames,
                                                                   kQel1AudioRatioStep, kQel1AudioRatioGain)
                                              : 1.0;
  const int m = Qel1AudioStretchProcess(&g_audio_pump.stretcher, s_audio_scratch, n, s_audio_output,
                                        kQel1AudioOutputFrames, figures.ratio);

  const int volume = settings == nullptr ? 100 : settings->audio_enabled ? settings->volume : 0;
  Qel1AudioApplyVolume(s_audio_output, m, volume);

  if (SDL_QueueAudio(device, s_audio_output, static_cast<Uint32>(m) * 4) != 0) {
    ++figures.drops;
    return;
  }
  figures.queued_frames += static_cast<uint32_t>(m);
  if (g_host_pacing.pacing_log_active) read_ring_counters();

  // With 2 pre-roll blocks the threshold is 1,072 frames. At 60 Hz the blocks bring the queue to
  // 533, 1,067 and 1,601 frames, so playback starts with the third.
  if (!g_host_pacing.audio_started &&
      figures.queued_frames >= figures.preroll * static_cast<uint32_t>(kQel1AudioPrerollBlockFrames)) {
    SDL_PauseAudioDevice(device, 0);
    g_host_pacing.audio_started = 1;
  }
}

// Leaves audio_started as it is. PumpAudio unpauses only when that flag is clear, so sound after a
// pause during playback needs ResetAudioTimeline first.
void Qel1AudioPauseDevice() {
  if (g_audio_pump.device != 0) SDL_PauseAudioDevice(g_audio_pump.device, 1);
}

void Qel1CloseAudio() {
  if (g_audio_pump.device != 0) SDL_CloseAudioDevice(g_audio_pump.device);
  g_audio_pump.device = 0;
}

void audio_pump_reset_process_state_for_tests() {
  Qel1CloseAudio();
  g_audio_pump = Qel1AudioPumpState{};
}
