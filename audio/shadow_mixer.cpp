/*
 * Builds a floating-point version of each S-DSP output frame and decides from envelope statistics
 * whether that version may reach the output. dsp_shadow_process copies the voice values,
 * dsp_shadow_process_frame mixes them, and shadow_verifier_judge folds both mixes into histories
 * that evaluate_window scores once a window is full. The ShadowVerifier carries gain, trust and
 * strikes from frame to frame, so frames have to be fed in order after shadow_verifier_init. A
 * verdict reached on a frame already governs that same frame's output. The BRR and echo checks
 * keep no state here and only report to the audio trace.
 */
#include "audio/shadow_mixer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_trace.h"
#include "audio/dsp.h"

namespace {

// Each frame moves a follower 0.75 % of the way to the new magnitude, a time constant of about 133
// frames or two history pairs.
constexpr float kFollowerWeight = 0.0075f;
constexpr float kUnit = 1.0f / 32768.0f;
// On a scale where 1.0 is 32,768, so this is about 66 sample steps. Quieter windows get no
// verdict, which also keeps the level ratio from dividing by zero.
constexpr double kQuietLevel = 0.002;
constexpr double kFlatDeviation = 1e-10;
constexpr double kMinVariance = 1e-12;
// Canonical pairs 56-1,023 are compared with shadow pairs w to w + 967.
constexpr uint32_t kMaxLag = 56;
// A step of 2 pairs tries an alignment every 128 frames, 29 of them from lag 0 to 56.
constexpr uint32_t kLagStep = 2;
constexpr uint32_t kCompared = kShadowHistoryPairs - kMaxLag;
constexpr uint32_t kStrikesToWithdraw = 3;
constexpr uint32_t kMaxGoodRequired = 16;
// After this many off-level windows without agreement, calibrate gives up and such windows are
// judged like the others.
constexpr uint32_t kMaxCalibrationSamples = 6;

// (Out of range is the rare case: one compare and a well-predicted branch.)
inline int clamp16(int v) {
  // Adding 32768 maps the valid range onto 0 to 0xFFFF, so one unsigned compare catches both ends:
  // -32769 becomes -1, which is huge as unsigned.
  if (__builtin_expect(static_cast<unsigned>(v + 32768) > 0xFFFFu, 0)) return v < 0 ? -32768 : 32767;
  return v;
}
// Keeps the low 16 bits as a signed value, so 32768 becomes -32768. The hardware formulas need
// this overflow in places where clamp16 would saturate.
inline int wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline bool in_range(double x, double lo, double hi) { return x >= lo && x <= hi; }

double channel_mean(const float (*history)[2], uint32_t first, uint32_t n, int channel) {
  double sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += history[first + i][channel];
  return sum / n;
}

// Pearson correlation of one channel between two stretches; false when either
// stretch is (nearly) constant.
bool pearson(const float (*x)[2], uint32_t x_first, const float (*y)[2], uint32_t y_first, uint32_t n, int channel,
             double* r) {
  const double mx = channel_mean(x, x_first, n, channel);
  const double my = channel_mean(y, y_first, n, channel);
  double sxx = 0, syy = 0, sxy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double dx = x[x_first + i][channel] - mx;
    const double dy = y[y_first + i][channel] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // A constant channel would make the quotient 0/0, so it is reported as invalid and *r stays
  // unset.
  if (sxx / n <= kMinVariance || syy / n <= kMinVariance) return false;
  *r = sxy / std::sqrt(sxx * syy);
  return true;
}

bool history_flat(const float (*history)[2]) {
  for (int c = 0; c < 2; ++c) {
    const double m = channel_mean(history, 0, kShadowHistoryPairs, c);
    double deviation = 0;
    for (uint32_t i = 0; i < kShadowHistoryPairs; ++i) {
      const double d = history[i][c] - m;
      deviation += d * d;
    }
    if (deviation / kShadowHistoryPairs > kFlatDeviation) return false;
  }
  return true;
}

// The best correlation over the lags, each lag the mean of its valid channels.
double window_correlation(const ShadowVerifier* v) {
  // A steady canonical envelope has no shape to match, so it scores as a perfect correlation and
  // the level ratio alone decides the window.
  if (history_flat(v->canon_history)) return 1.0;
  bool any = false;
  double best = 0;
  // The canonical stretch stays put while the shadow stretch slides. Lag 56 compares the same
  // moments, lag 0 takes the shadow 56 pairs (3,584 frames) earlier, and a later shadow is never
  // tried.
  for (uint32_t lag = 0; lag <= kMaxLag; lag += kLagStep) {
    double sum = 0;
    int valid = 0;
    for (int c = 0; c < 2; ++c) {
      double r;
      if (pearson(v->canon_history, kMaxLag, v->shadow_history, lag, kCompared, c, &r)) {
        sum += r;
        ++valid;
      }
    }
    // A lag where neither channel varies gives no value. If no lag gives one, the result is 0,
    // which fails the shape test.
    if (valid == 0) continue;
    const double r = sum / valid;
    // The any flag lets a negative first correlation become the best, which a plain comparison
    // with the initial 0 would drop.
    if (!any || r > best) best = r;
    any = true;
  }
  return any ? best : 0.0;
}

double history_level(const float (*history)[2]) {
  return (channel_mean(history, 0, kShadowHistoryPairs, 0) + channel_mean(history, 0, kShadowHistoryPairs, 1)) / 2;
}

// A window whose level ratio is steady but off by more than 15 % calibrates the
// shadow gain once three such windows agree within 10 %.
bool calibrate(ShadowVerifier* v, double f, double t) {
  // True means the window was taken as a calibration sample, and evaluate_window then gives no
  // verdict on it, so a plain gain error doesn't cost a strike.
  if (v->calibrated || v->calibration_count >= kMaxCalibrationSamples) return false;
  if (f < 0.7 || !in_range(t, 0.2, 5.0) || in_range(t, 0.85, 1.15)) return false;
  // The slots form a ring, so from the third sample on the newest three are compared.
  v->calibration_samples[v->calibration_count % 3] = static_cast<float>(t);
  ++v->calibration_count;
  if (v->calibration_count >= 3) {
    const double a = (v->calibration_samples[0] + v->calibration_samples[1] + v->calibration_samples[2]) / 3.0;
    bool agree = true;
    // Ratios 1.9, 2.0 and 2.1 average 2.0 and lie within 0.2 of it, so a gain of 1.0 becomes 0.5.
    for (float s : v->calibration_samples) agree = agree && std::fabs(s - a) <= 0.1 * a;
    if (agree) {
      double gain = v->gain / a;
      gain = gain < 0.25 ? 0.25 : (gain > 4.0 ? 4.0 : gain);
      v->gain = static_cast<float>(gain);
      v->calibrated = 1;
      v->strikes = 0;
    }
  }
  return true;
}

int evaluate_window(ShadowVerifier* v) {
  const double level = history_level(v->canon_history);
  if (level < kQuietLevel) return kShadowNoVerdict;
  const double t = history_level(v->shadow_history) / level;
  const double f = window_correlation(v);
  v->last_correlation = static_cast<float>(f);
  v->last_level_ratio = static_cast<float>(t);
  // A new gain affects later frames only, since this window's history was recorded with the old
  // one.
  if (calibrate(v, f, t)) return kShadowNoVerdict;

  const bool level_ok = in_range(t, 0.55, 1.6);
  const bool good = level_ok && f >= 0.5;
  if (v->trusted) {
    if (!good) {
      // A good window takes one strike back, so bad, good, bad, bad, bad counts 1, 0, 1, 2, 3 and
      // withdraws trust at the last.
      if (++v->strikes >= kStrikesToWithdraw) {
        snprintf(v->pending_message, sizeof(v->pending_message),
                 "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", f, t);
        v->trusted = 0;
        v->strikes = 0;
        // Each withdrawal makes trust harder to regain: 1, 2, 4, 8, then 16 good windows, where it
        // stays.
        v->good_required = v->good_required * 2 > kMaxGoodRequired ? kMaxGoodRequired : v->good_required * 2;
        v->good_seen = 0;
        ++v->degradations;
      }
    } else if (v->strikes > 0) {
      --v->strikes;
    }
  } else if (good) {
    if (++v->good_seen >= v->good_required) {
      v->trusted = 1;
      v->strikes = 0;
    }
  } else {
    // One bad window restarts the count, so the good windows that earn trust have to be
    // consecutive.
    v->good_seen = 0;
  }
  v->shape_differs = (f < 0.5 && !good && level_ok) ? 1 : 0;
  return good ? kShadowGood : kShadowBad;
}

// Four lanes of floats; the arithmetic is the scalar arithmetic lane by lane.
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t IntLanes __attribute__((vector_size(16)));

// Catmull-Rom cubic between p1 and p2 with control points p0 and p3, at t.
inline Lanes cubic(Lanes p0, Lanes p1, Lanes p2, Lanes p3, Lanes t) {
  const Lanes t2 = t * t;
  return (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
          (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t2 * t) *
         0.25f;
}

// The hardware's Gaussian interpolation, each product scaled by 2^-11 and
// the result held doubled (bit 0 clear).
int hardware_interpolation(const int16_t* s, int f) {
  int a = (s[0] * gaussValues[255 - f]) >> 11;
  a += (s[1] * gaussValues[511 - f]) >> 11;
  a += (s[2] * gaussValues[256 + f]) >> 11;
  // The first three terms wrap and only the last addition saturates. Clamping at both points would
  // differ from the hardware on loud samples.
  a = wrap16(a);
  a += (s[3] * gaussValues[f]) >> 11;
  return clamp16(a) & ~1;
}

// What the mix takes of the voices, read from the S-DSP's state: the voice
// values and, for every voice the faithfulness check looks at (no noise, a
// non-zero envelope), the S-DSP's own interpolated sample less the hardware
// formula's.
void take_voices(const Dsp* dsp, ShadowFrameVoices* out) {
  out->faithful_count = 0;
  for (int vi = 0; vi < 8; ++vi) {
    const DspVoice& voice = dsp->st.voices[vi];
    // Bits 12 and up pick the first of the four samples and the eight bits below are the fraction:
    // 0x2345 gives i = 2 and f = 0x34.
    const int i = voice.counter >> 12;
    const int f = (voice.counter >> 4) & 0xFF;
    out->p0[vi] = voice.decode[i + 1];
    out->p1[vi] = voice.decode[i + 2];
    out->p2[vi] = voice.decode[i + 3];
    out->fraction[vi] = f;
    out->level[vi] = voice.level;
    out->volume_left[vi] = voice.vol_left;
    out->volume_right[vi] = voice.vol_right;
    out->noise_on[vi] = voice.noise_on;
    if (voice.noise_on || voice.level == 0) continue;
    // The list is packed, so an entry's index is not the voice number.
    out->faithful[out->faithful_count++] = dsp_getSample(dsp, vi, i, f) - hardware_interpolation(voice.decode + i, f);
  }
}

// The block's samples in the hardware's doubled formulation: the filters work
// on the doubled newest sample and on the halved older one.
template <int kFilter>
void brr_doubled(const int* scaled, int p1, int p2, int32_t* out) {
  for (int n = 0; n < 16; ++n) {
    int s = scaled[n];
    const int older = p2 >> 1;
    if constexpr (kFilter == 1) s += (p1 >> 1) + ((-p1) >> 5);
    if constexpr (kFilter == 2) s += p1 - older + (older >> 4) + ((p1 * -3) >> 6);
    if constexpr (kFilter == 3) s += p1 - older + ((p1 * -13) >> 7) + ((older * 3) >> 4);
    (void)older;
    // Saturates first, then doubles with wraparound: a sum of 20000 becomes 40000 and is held as
    // -25536. The next sample's filter continues from that wrapped value.
    const int recomputed = wrap16(clamp16(s) * 2);
    out[n] = recomputed;
    p2 = p1;
    p1 = recomputed;
  }
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* verifier) {
  // Zeroing also leaves the verifier untrusted and disarmed and makes pending_message empty, which
  // dsp_shadow_process_frame tests.
  memset(verifier, 0, sizeof(*verifier));
  verifier->gain = 1.0f;
  verifier->good_required = 1;
}

// Call once per frame. A pair is stored every 64 calls and a window ends after 1,024 pairs, so
// 65,535 of 65,536 calls return kShadowNoVerdict. The followers run on across windows and are not
// reset.
int shadow_verifier_judge(ShadowVerifier* v, float canon_left, float canon_right, float shadow_left,
                          float shadow_right, int /*last_voice*/) {
  v->canon_env_left += (std::fabs(canon_left) - v->canon_env_left) * kFollowerWeight;
  v->canon_env_right += (std::fabs(canon_right) - v->canon_env_right) * kFollowerWeight;
  v->shadow_env_left += (std::fabs(shadow_left) - v->shadow_env_left) * kFollowerWeight;
  v->shadow_env_right += (std::fabs(shadow_right) - v->shadow_env_right) * kFollowerWeight;
  if (++v->frames_since_pair < kShadowFramesPerPair) return kShadowNoVerdict;
  v->frames_since_pair = 0;
  v->canon_history[v->pairs][0] = v->canon_env_left;
  v->canon_history[v->pairs][1] = v->canon_env_right;
  v->shadow_history[v->pairs][0] = v->shadow_env_left;
  v->shadow_history[v->pairs][1] = v->shadow_env_right;
  if (++v->pairs < kShadowHistoryPairs) return kShadowNoVerdict;
  v->pairs = 0;
  return evaluate_window(v);
}

ShadowVerifier* dsp_shadow_create() {
  // The caller owns the result and releases it with dsp_shadow_free. A failed allocation returns
  // null, which dsp_shadow_process accepts by passing the integer mix through.
  ShadowVerifier* v = static_cast<ShadowVerifier*>(malloc(sizeof(ShadowVerifier)));
  if (v == nullptr) return nullptr;
  shadow_verifier_init(v);
  const char* env = getenv("VEXARECOMP_AUDIO_SHADOW");
  v->armed = env != nullptr && strcmp(env, "0") != 0 ? 1 : 0;
  if (v->armed) {
    fprintf(stderr,
            "[audio] VEXA S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  }
  return v;
}

void dsp_shadow_free(ShadowVerifier* verifier) { free(verifier); }

void dsp_shadow_process(ShadowVerifier* v, Dsp* dsp, int left, int right, int* out_left, int* out_right) {
  *out_left = left;
  *out_right = right;
  if (v == nullptr || dsp == nullptr) return;
  ShadowFrameVoices voices;
  take_voices(dsp, &voices);
  dsp_shadow_process_frame(v, dsp, left, right, voices, out_left, out_right);
}

void dsp_shadow_process_frame(ShadowVerifier* v, const Dsp* dsp, int left, int right,
                              const ShadowFrameVoices& voices, int* out_left, int* out_right) {
  *out_left = left;
  *out_right = right;
  const DspState& st = dsp->st;
  int last_voice = -1;
  for (int vi = 0; vi < 8; ++vi) {
    if (voices.level[vi] != 0) last_voice = vi;
  }
  // Each voice's weighted sample, four voices at a time, then the sums in
  // voice order. The cubic is the same expression in every lane.
  const auto lanes = [](const int32_t* from) {
    IntLanes whole;
    memcpy(&whole, from, sizeof(whole));
    return __builtin_convertvector(whole, Lanes);
  };
  alignas(16) float part_left[8], part_right[8];
  for (int q = 0; q < 8; q += 4) {
    const Lanes a2 = lanes(voices.p2 + q);
    Lanes sample = cubic(lanes(voices.p0 + q), lanes(voices.p1 + q), a2, a2, lanes(voices.fraction + q) / 256.0f);
    for (int j = 0; j < 4; ++j) {
      // Noise replaces the interpolated sample before envelope and volume are applied, so it is
      // weighted like a normal voice.
      if (voices.noise_on[q + j]) sample[j] = static_cast<float>(st.noise);
    }
    const Lanes weighted = sample * (lanes(voices.level + q) / 2048.0f);
    const Lanes l = weighted * lanes(voices.volume_left + q) / 64.0f;
    const Lanes r = weighted * lanes(voices.volume_right + q) / 64.0f;
    memcpy(part_left + q, &l, sizeof(l));
    memcpy(part_right + q, &r, sizeof(r));
  }
  float sum_left = 0, sum_right = 0;
  // Float addition is not associative, so summing lane by lane could change the last bits of the
  // result.
  for (int vi = 0; vi < 8; ++vi) {
    sum_left += part_left[vi];
    sum_right += part_right[vi];
  }
  const float shadow_left = sum_left * v->gain * static_cast<float>(st.master_left) / 128.0f;
  const float shadow_right = sum_right * v->gain * static_cast<float>(st.master_right) / 128.0f;
  const int whole_left = static_cast<int>(shadow_left);
  const int whole_right = static_cast<int>(shadow_right);
  // Frames where the integer mix is silent on both sides are left out of the divergence trace.
  if (left != 0 || right != 0) {
    audio_trace_on_shadow_div((left - whole_left) / 32768.0, (right - whole_right) / 32768.0);
  }
  audio_trace_on_faithful_divs(voices.faithful, voices.faithful_count);
  shadow_verifier_judge(v, static_cast<float>(left) * kUnit, static_cast<float>(right) * kUnit, shadow_left * kUnit,
                        shadow_right * kUnit, last_voice);
  // evaluate_window only stores the reason. Clearing the first byte here makes each withdrawal
  // print once.
  if (v->pending_message[0] != '\0') {
    fprintf(stderr, "[audio] VEXA S-DSP shadow DEGRADED: %s\n", v->pending_message);
    v->pending_message[0] = '\0';
  }
  // An unarmed verifier still judges and reports, but the integer frame assigned at the top stays
  // in place.
  if (v->armed && v->trusted) {
    *out_left = clamp16(whole_left);
    *out_right = clamp16(whole_right);
  }
}

void dsp_shadow_verify_brr(const uint8_t* ram, uint16_t address, int s1, int s2, const int16_t* decoded) {
  if (ram == nullptr || decoded == nullptr) return;
  // Samples held doubled as 16-bit values.
  const uint8_t header = ram[address];
  const int shift = header >> 4;
  const int filter = (header >> 2) & 3;
  int scaled[16];
  for (int n = 0; n < 16; ++n) {
    // The address wraps at 64 KB: a block at 0xFFFC takes its fourth data byte from 0x0000. So ram
    // has to span the whole 64 KB.
    const uint8_t byte = ram[static_cast<uint16_t>(address + 1 + n / 2)];
    const int nibble = (n & 1) ? (byte & 0x0F) : (byte >> 4);
    scaled[n] = nibble >= 8 ? nibble - 16 : nibble;
  }
  if (shift <= 12) {
    // Multiplying avoids shifting a negative value left. Nibble -3 with shift 4 gives -48, halved
    // to -24.
    for (int& s : scaled) s = (s * (1 << shift)) >> 1;
  } else {
    // Shifts 13 to 15 keep only the sign of the nibble.
    for (int& s : scaled) s = s < 0 ? -2048 : 0;
  }
  int32_t given[16], again[16];
  for (int n = 0; n < 16; ++n) given[n] = decoded[n] * 2;
  const int p1 = wrap16(s1 * 2);
  const int p2 = wrap16(s2 * 2);
  switch (filter) {
    case 0: brr_doubled<0>(scaled, p1, p2, again); break;
    case 1: brr_doubled<1>(scaled, p1, p2, again); break;
    case 2: brr_doubled<2>(scaled, p1, p2, again); break;
    default: brr_doubled<3>(scaled, p1, p2, again); break;
  }
  audio_trace_on_brr_block(address, header, given, again, s1, s2);
}

void dsp_shadow_verify_echo(const int16_t* fir_left, const int16_t* fir_right, const int8_t* coefficients, int index,
                            int echo_left, int echo_right) {
  if (fir_left == nullptr || fir_right == nullptr || coefficients == nullptr) return;
  const int k = index & 7;
  // Taps 0-6 run from the oldest sample (k + 1) on, tap 7 is the newest (k).
  int sum_left = 0, sum_right = 0;
  for (int tap = 0; tap < 7; ++tap) {
    // For k = 5, tap 0 reads slot 6 and tap 6 reads slot 4, so the eight slots act as a ring.
    const int at = (k + 1 + tap) & 7;
    sum_left += (coefficients[tap] * fir_left[at]) >> 6;
    sum_right += (coefficients[tap] * fir_right[at]) >> 6;
  }
  // The first seven products are summed and wrapped, the newest is wrapped alone, and only their
  // sum saturates. Moving the clamp would change the result for loud echoes.
  const int left = clamp16(wrap16(sum_left) + wrap16((coefficients[7] * fir_left[k]) >> 6)) & ~1;
  const int right = clamp16(wrap16(sum_right) + wrap16((coefficients[7] * fir_right[k]) >> 6)) & ~1;
  audio_trace_on_echo_divs(echo_left - left, echo_right - right);
}
