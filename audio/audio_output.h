// Host audio output: reads the S-DSP's 32,040 Hz ring at the host's rate with
// fill-level steering, fades on underflow, mixes MSU-1 audio and smooths
// fast-forward trims with a crossfade.
#pragma once

#include <cstdint>

constexpr double kAudioSourceRate = 32040.0;
constexpr uint32_t kAudioTargetFill = 2136;

// Writes `frames` interleaved stereo frames (channels is ignored: always stereo).
void RtlRenderAudio(int16_t* buffer, int frames, int channels);
// Accepts 8,000 to 192,000 Hz; any other rate leaves the current one.
void RtlSetAudioOutputRate(int rate);
double RtlAudioOutputRate();
// Fast-forward starts (true) or ends (false); after it ends the ring is trimmed
// to its newest 1,068 frames for up to 30 calls, each trim crossfaded.
void RtlAudioSetFastForward(bool on);
// Clears fast-forward, pending trims, the crossfade and the last output frame
// (called by the runtime's reset).
void RtlAudioResetFastForwardAndFade();
// Clears all resampler state after a state load: besides the above the read
// fraction, the underflow fade and the fill average, which is measured again.
void RtlAudioResetAfterStateLoad();

void audio_output_reset_process_state_for_tests();
