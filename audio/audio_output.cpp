/*
 * Turns the ring of S-DSP frames into host audio, one buffer per RtlRenderAudio call. A call
 * measures the ring's fill, adjusts the read step so that the fill drifts towards
 * kAudioTargetFill, resamples, fades out where frames are missing, mixes MSU-1 and then applies a
 * pending crossfade. s_out carries the read fraction, the fill average and both fades from one
 * call to the next. Fast-forward control and the resets change that same state between renders.
 */
#include "audio/audio_output.h"

#include <cmath>

#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/msu1.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace {

// Used twice: as the weight of a new fill measurement in the running average, and as the gain from
// the relative fill error to the ratio.
constexpr double kFillWeight = 0.05;
constexpr double kRatioMin = 0.995;
constexpr double kRatioMax = 1.005;
constexpr int kFadeFrames = 64;
constexpr uint32_t kFastForwardKeep = 1068;
constexpr uint32_t kFastForwardTrims = 30;
constexpr uint32_t kCrossfadeFrames = 128;

struct OutputState {
  double rate = kAudioSourceRate;
  double fill_average = -1;
  double fraction = 0;
  int16_t last_produced[2] = {0, 0};
  bool fade_in = false;
  uint32_t fade_in_count = 0;
  bool fast_forward = false;
  uint32_t trims_left = 0;
  uint32_t crossfade_left = 0;
  int16_t crossfade_start[2] = {0, 0};
  int16_t last_output[2] = {0, 0};
};
OutputState s_out;

Dsp* output_dsp() { return g_vexa != nullptr && g_vexa->apu != nullptr ? g_vexa->apu->dsp : nullptr; }

void start_crossfade() {
  s_out.crossfade_start[0] = s_out.last_output[0];
  s_out.crossfade_start[1] = s_out.last_output[1];
  s_out.crossfade_left = kCrossfadeFrames;
}

// Reads up to n frames from the ring by linear interpolation; returns how many.
int resample(Dsp* dsp, int16_t* buffer, int n, uint32_t available, double step) {
  int k;
  const double frac = s_out.fraction;
  // Interpolation reads the frame after the last position too, hence the + 2. With fraction 0, n
  // 800 and step 0.6675 the last position is 533.3, so 535 frames must be there.
  if (static_cast<double>(available) >= std::floor(frac + (n - 1) * step) + 2) {
    k = n;
  } else if (available < 2 || available - 2.0 - frac <= 0) {
    k = 0;
  } else {
    // Counts the positions whose right neighbour is still in the ring. With 10 frames, fraction
    // 0.5 and step 0.6675 this gives 11 + 1 = 12, the last at 7.84, between frames 7 and 8.
    const double fit = std::trunc((available - 2.0 - frac) / step) + 1;
    k = fit < n ? static_cast<int>(fit) : n;
  }
  for (int i = 0; i < k; ++i) {
    const double p = frac + i * step;
    const double j = std::floor(p);
    const double f = p - j;
    int16_t x0[2], x1[2];
    dsp_peek(dsp, static_cast<uint32_t>(j), &x0[0], &x0[1]);
    dsp_peek(dsp, static_cast<uint32_t>(j) + 1, &x1[0], &x1[1]);
    const uint32_t c = s_out.fade_in_count;
    for (int ch = 0; ch < 2; ++ch) {
      int v = static_cast<int>(std::trunc(x0[ch] + (x1[ch] - x0[ch]) * f));
      // The gain rises from 0/64 to 63/64 over 64 frames, and the count lives in s_out, so a fade
      // can span several buffers.
      if (s_out.fade_in) v = v * static_cast<int>(c < 64 ? c : 64) / kFadeFrames;
      buffer[2 * i + ch] = static_cast<int16_t>(v);
    }
    if (s_out.fade_in) {
      ++s_out.fade_in_count;
      if (c >= kFadeFrames - 1) s_out.fade_in = false;
    }
  }
  if (k > 0) {
    s_out.last_produced[0] = buffer[2 * (k - 1)];
    s_out.last_produced[1] = buffer[2 * (k - 1) + 1];
    const double end = frac + k * step;
    const double whole = std::floor(end);
    // Only whole frames leave the ring. An end of 534.2 advances 534 and keeps 0.2, so the next
    // buffer continues at the exact position.
    dsp_advance(dsp, static_cast<uint32_t>(whole));
    s_out.fraction = end - whole;
  }
  return k;
}

}  // namespace

void RtlRenderAudio(int16_t* buffer, int frames, int channels) {
  (void)channels;
  RtlApuLock();
  if (frames <= 0 || buffer == nullptr) {
    msu1_mix(buffer, frames);
    RtlApuUnlock();
    return;
  }
  const int n = frames;
  Dsp* dsp = output_dsp();
  const uint32_t available = dsp != nullptr ? dsp_available(dsp) : 0;
  if (s_out.fill_average < 0) {
    s_out.fill_average = available;
  } else {
    s_out.fill_average += kFillWeight * (available - s_out.fill_average);
  }
  // A ring above target gives a ratio above 1 and so drains faster. An average of 2,243 gives
  // about 1.0025; the limits are reached about 214 frames either side of the target.
  double ratio = 1 + kFillWeight * (s_out.fill_average - kAudioTargetFill) / kAudioTargetFill;
  if (ratio < kRatioMin) ratio = kRatioMin;
  if (ratio > kRatioMax) ratio = kRatioMax;
  const double step = kAudioSourceRate / s_out.rate * ratio;

  const int k = dsp != nullptr ? resample(dsp, buffer, n, available, step) : 0;

  if (k < n) {
    // Underflow: fade out from the last frame instead of clicking, fade in later.
    s_out.fade_in = true;
    s_out.fade_in_count = 0;
    audio_trace_on_output_underflow(available);
    const int m = n - k < kFadeFrames ? n - k : kFadeFrames;
    for (int i = 0; i < n - k; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        buffer[2 * (k + i) + ch] =
            i < m ? static_cast<int16_t>(s_out.last_produced[ch] * (kFadeFrames - i) / kFadeFrames) : 0;
      }
    }
    // Without this, a further call with an empty ring would fade out from the same old frame
    // again.
    s_out.last_produced[0] = s_out.last_produced[1] = 0;
  }

  msu1_mix(buffer, n);

  if (s_out.crossfade_left > 0) {
    const int g = static_cast<int>(s_out.crossfade_left);
    const int done = g < n ? g : n;
    for (int j = 0; j < done; ++j) {
      for (int ch = 0; ch < 2; ++ch) {
        // The weights add up to 128: a full crossfade starts at 1 new to 127 old and ends at 128
        // to 0. As g is what is left, a short buffer resumes where the previous one stopped.
        const int v = ((129 - g + j) * buffer[2 * j + ch] + (g - 1 - j) * s_out.crossfade_start[ch]) / 128;
        buffer[2 * j + ch] = static_cast<int16_t>(v);
      }
    }
    s_out.crossfade_left -= static_cast<uint32_t>(done);
  }
  s_out.last_output[0] = buffer[2 * (n - 1)];
  s_out.last_output[1] = buffer[2 * (n - 1) + 1];
  RtlApuUnlock();
}

void RtlSetAudioOutputRate(int rate) {
  if (rate >= 8000 && rate <= 192000) s_out.rate = rate;
}

double RtlAudioOutputRate() { return s_out.rate; }

void RtlAudioSetFastForward(bool on) {
  if (on) {
    if (!s_out.fast_forward) {
      s_out.trims_left = 0;
      s_out.crossfade_left = 0;
    }
    s_out.fast_forward = true;
    return;
  }
  if (s_out.fast_forward) {
    s_out.trims_left = kFastForwardTrims;
    start_crossfade();
  } else if (s_out.trims_left == 0) {
    return;
  }
  Dsp* dsp = output_dsp();
  const uint32_t discarded = dsp != nullptr ? dsp_trimSamples(dsp, kFastForwardKeep) : 0;
  if (discarded != 0) {
    audio_trace_on_fast_forward_discard(discarded, dsp_available(dsp));
    start_crossfade();
    // A discard restarts the count, so trimming ends only after 30 calls in a row that found
    // nothing to discard.
    s_out.trims_left = kFastForwardTrims;
  } else {
    --s_out.trims_left;
  }
  s_out.fast_forward = false;
}

void RtlAudioResetFastForwardAndFade() {
  s_out.fast_forward = false;
  s_out.trims_left = 0;
  s_out.crossfade_left = 0;
  s_out.crossfade_start[0] = s_out.crossfade_start[1] = 0;
  s_out.last_output[0] = s_out.last_output[1] = 0;
}

void RtlAudioResetAfterStateLoad() {
  RtlAudioResetFastForwardAndFade();
  s_out.fraction = 0;
  s_out.last_produced[0] = s_out.last_produced[1] = 0;
  s_out.fade_in = false;
  s_out.fade_in_count = 0;
  s_out.fill_average = -1;
}

void audio_output_reset_process_state_for_tests() { s_out = OutputState{}; }
