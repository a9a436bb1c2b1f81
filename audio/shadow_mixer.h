// Shadow float mixer: a second mix of every S-DSP output frame, computed in
// floating point from the same voice state with cubic interpolation, and a
// statistical verifier that compares it with the integer mix over windows of
// 65,536 frames. With VEXARECOMP_AUDIO_SHADOW set (anything but "0") and the
// verifier trusting the shadow mix, the shadow frame replaces the integer one;
// on divergence the integer mix comes back and the reason is printed.
//
// Two consistency checks run beside it: every decoded BRR block is decoded
// again in the hardware's doubled-sample formulation, and every echo FIR
// output is computed again; both feed the audio trace.
#pragma once

#include <cstddef>
#include <cstdint>

struct Dsp;

constexpr uint32_t kShadowHistoryPairs = 1024;
constexpr uint32_t kShadowFramesPerPair = 64;

struct ShadowVerifier {
  // Envelope followers (exponential averages of magnitudes).
  float canon_env_left, canon_env_right;
  float shadow_env_left, shadow_env_right;
  // One follower pair every 64 frames.
  float canon_history[kShadowHistoryPairs][2];
  float shadow_history[kShadowHistoryPairs][2];
  uint32_t pairs;
  uint32_t frames_since_pair;
  uint32_t strikes;  // bad windows counted while trusted
  float gain;        // calibration factor of the shadow mix
  uint8_t calibrated;
  float calibration_samples[3];
  uint32_t calibration_count;
  uint8_t trusted;
  uint32_t good_required;
  uint32_t good_seen;
  uint64_t degradations;
  char pending_message[160];
  float last_correlation;
  float last_level_ratio;
  uint8_t shape_differs;  // level fine but correlation low in the last window
  uint32_t armed;
};

void shadow_verifier_init(ShadowVerifier* verifier);

// Verdict of one frame: 0 no verdict yet, 1 the window just ended good, 2 bad.
// Samples are in units of 1/32,768. `last_voice` is the highest voice with a
// non-zero envelope (-1 for none); it does not enter the verdict.
enum ShadowVerdict : int { kShadowNoVerdict = 0, kShadowGood = 1, kShadowBad = 2 };
int shadow_verifier_judge(ShadowVerifier* verifier, float canon_left, float canon_right, float shadow_left,
                          float shadow_right, int last_voice);
