// The shadow float mixer: the BRR and echo consistency checks against the
// S-DSP, the verifier's windows (trust, strikes, fallback, calibration,
// silence) and the replacement of the integer mix.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/shadow_mixer.h"
#include "audio/tests/audio_test_env.h"

namespace {

using audio_test::AudioTest;

constexpr uint32_t kWindowFrames = kShadowHistoryPairs * kShadowFramesPerPair;  // 65,536

class ShadowMixerTest : public AudioTest {
 protected:
  // Random audio RAM, a directory at $0100, every voice keyed on at a high
  // pitch with echo on: BRR blocks of every filter and shift, looping through
  // random directory entries.
  void play_random_blocks(uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint8_t& b : apu_->ram) b = static_cast<uint8_t>(rng());
    Dsp* d = dsp();
    auto reg = [d](uint8_t r, uint8_t v) { dsp_write(d, r, v); };
    reg(0x6C, 0x00);  // FLG: running, echo writes on
    reg(0x5D, 0x01);  // DIR $0100
    reg(0x6D, 0x40);  // ESA $4000
    reg(0x7D, 0x02);  // EDL
    reg(0x0C, 0x60);
    reg(0x1C, 0x60);
    reg(0x2C, 0x40);
    reg(0x3C, 0x40);
    reg(0x0D, 0x30);
    for (int v = 0; v < 8; ++v) {
      const uint8_t base = static_cast<uint8_t>(v << 4);
      reg(base | 0x0, static_cast<uint8_t>(rng()));
      reg(base | 0x1, static_cast<uint8_t>(rng()));
      reg(base | 0x2, static_cast<uint8_t>(rng()));
      reg(base | 0x3, static_cast<uint8_t>(0x10 + rng() % 0x30));
      reg(base | 0x4, static_cast<uint8_t>(rng()));
      reg(base | 0x5, 0x8F);  // ADSR, fastest attack
      reg(base | 0x6, 0xE0);
      reg(base | 0xF, static_cast<uint8_t>(rng()));  // FIR coefficient
    }
    reg(0x2D, 0xAA);  // pitch modulation on odd voices
    reg(0x4D, 0xFF);  // echo on every voice
    reg(0x4C, 0xFF);  // key on
  }
};

TEST_F(ShadowMixerTest, BrrAndEchoChecksFindNoMismatchOnRandomBlocks) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    play_random_blocks(seed);
    for (int frame = 0; frame < 20000; ++frame) dsp_cycle(dsp());
  }
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_GT(stats.brr_cmp_count, 100000u);
  EXPECT_EQ(stats.brr_first_mismatch_recorded, 0u);
  EXPECT_EQ(stats.brr_cmp_max, 0.0);
  EXPECT_GT(stats.echo_cmp_count, 100000u);
  EXPECT_EQ(stats.echo_cmp_max, 0.0);
  EXPECT_GT(stats.faithful_div_count, 0u);
  // The S-DSP's interpolation and the hardware's formula round differently
  // by at most 3 steps.
  EXPECT_LE(stats.faithful_div_max, 3 / 32768.0);
  EXPECT_GT(stats.faithful_div_max, 0.0);
}

TEST_F(ShadowMixerTest, BrrCheckRecordsTheFirstMismatch) {
  uint8_t ram[0x10000] = {};
  ram[0x1234] = 0xC4;  // shift 12, filter 1
  ram[0x1235] = 0x7F;
  int16_t decoded[16] = {};  // the true block starts 0x3800 = (7 << 12) >> 1 plus history terms
  dsp_shadow_verify_brr(ram, 0x1234, 100, -50, decoded);
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.brr_cmp_count, 16u);
  ASSERT_EQ(stats.brr_first_mismatch_recorded, 1u);
  EXPECT_EQ(stats.brr_mismatch_address, 0x1234);
  EXPECT_EQ(stats.brr_mismatch_header, 0xC4);
  EXPECT_EQ(stats.brr_mismatch_index, 0);
  EXPECT_EQ(stats.brr_mismatch_decoded, 0);
  // 7 << 12 >> 1 = 14,336; filter 1 adds 100 + (-100 >> 4) = 93; doubled.
  EXPECT_EQ(stats.brr_mismatch_recomputed, 2 * (14336 + 93));
  EXPECT_EQ(stats.brr_mismatch_s1, 100);
  EXPECT_EQ(stats.brr_mismatch_s2, -50);
}

// Envelope-modulated test signals for the verifier, in units of 1/32,768.
float wave(uint32_t frame, float phase) {
  return 0.3f + 0.2f * std::sin(6.2831853f * static_cast<float>(frame) / 20000.0f + phase);
}

// Feeds one window and returns the verdict at its end.
int feed_window(ShadowVerifier* v, uint32_t* frame, float shadow_phase, float shadow_scale, float level = 1.0f) {
  int verdict = kShadowNoVerdict;
  for (uint32_t i = 0; i < kWindowFrames; ++i, ++*frame) {
    const float canon = level * wave(*frame, 0);
    const float shadow = level * shadow_scale * wave(*frame, shadow_phase);
    verdict = shadow_verifier_judge(v, canon, -canon, shadow, -shadow, 7);
    if (i + 1 < kWindowFrames) {
      EXPECT_EQ(verdict, kShadowNoVerdict);
    }
  }
  return verdict;
}

class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { shadow_verifier_init(&v_); }
  ShadowVerifier v_;
  uint32_t frame_ = 0;
};

TEST_F(VerifierTest, TrustComesAfterGoodWindowsAndGoesAfterThreeBadOnes) {
  EXPECT_EQ(v_.trusted, 0);
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 1), kShadowGood);
  EXPECT_EQ(v_.trusted, 1);
  EXPECT_GT(v_.last_correlation, 0.99f);
  EXPECT_NEAR(v_.last_level_ratio, 1.0f, 0.01f);

  // A divergent shape: the shadow's envelope moves against the canonical one.
  EXPECT_EQ(feed_window(&v_, &frame_, 3.14159f, 1), kShadowBad);
  EXPECT_EQ(v_.strikes, 1u);
  EXPECT_EQ(v_.shape_differs, 1);
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 1), kShadowGood);  // a good window takes a strike back
  EXPECT_EQ(v_.strikes, 0u);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(feed_window(&v_, &frame_, 3.14159f, 1), kShadowBad);
  EXPECT_EQ(v_.trusted, 1);
  EXPECT_EQ(feed_window(&v_, &frame_, 3.14159f, 1), kShadowBad);
  EXPECT_EQ(v_.trusted, 0);
  EXPECT_EQ(v_.degradations, 1u);
  EXPECT_EQ(v_.good_required, 2u);
  EXPECT_EQ(v_.strikes, 0u);
  EXPECT_NE(std::string(v_.pending_message).find("(driver variant or unsupported feature)"), std::string::npos);
  EXPECT_EQ(std::string(v_.pending_message).rfind("shadow/canon correlation ", 0), 0u);

  // Now two good windows in a row are needed; a bad one in between restarts the count.
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 1), kShadowGood);
  EXPECT_EQ(feed_window(&v_, &frame_, 3.14159f, 1), kShadowBad);
  EXPECT_EQ(v_.trusted, 0);
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 1), kShadowGood);
  EXPECT_EQ(v_.trusted, 0);
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 1), kShadowGood);
  EXPECT_EQ(v_.trusted, 1);
}

TEST_F(VerifierTest, SilentWindowsGiveNoVerdict) {
  ASSERT_EQ(feed_window(&v_, &frame_, 0, 1), kShadowGood);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(feed_window(&v_, &frame_, 3.14159f, 1, 0.001f), kShadowNoVerdict);
  EXPECT_EQ(v_.trusted, 1);
  EXPECT_EQ(v_.strikes, 0u);
}

TEST_F(VerifierTest, HalfLevelShadowIsCalibratedToGainTwo) {
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(feed_window(&v_, &frame_, 0, 0.5f), kShadowNoVerdict);
    EXPECT_EQ(v_.calibrated, 0);
  }
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 0.5f), kShadowNoVerdict);
  EXPECT_EQ(v_.calibrated, 1);
  EXPECT_NEAR(v_.gain, 2.0f, 0.01f);
  EXPECT_EQ(v_.trusted, 0);
}

// The envelope followers move toward each magnitude by 0.0075 per frame.
TEST_F(VerifierTest, FollowersMoveByTheirWeight) {
  shadow_verifier_judge(&v_, 1.0f, -0.5f, 0.25f, -2.0f, 0);
  EXPECT_FLOAT_EQ(v_.canon_env_left, 0.0075f);
  EXPECT_FLOAT_EQ(v_.canon_env_right, 0.5f * 0.0075f);
  EXPECT_FLOAT_EQ(v_.shadow_env_left, 0.25f * 0.0075f);
  EXPECT_FLOAT_EQ(v_.shadow_env_right, 2.0f * 0.0075f);
  for (int i = 0; i < 99; ++i) shadow_verifier_judge(&v_, 1.0f, -0.5f, 0.25f, -2.0f, 0);
  EXPECT_NEAR(v_.canon_env_left, 1 - std::pow(1 - 0.0075, 100), 1e-5);
}

// A canonical history that hardly moves (mean squared deviation at most
// 1e-10) counts as fully correlated whatever the shadow's shape.
TEST_F(VerifierTest, AFlatCanonicalHistoryIsFullyCorrelated) {
  struct Case {
    float ripple;  // amplitude of the canonical level's ripple
    bool flat;
  } cases[] = {{1e-5f, true}, {1e-3f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ripple);
    shadow_verifier_init(&v_);
    // The followers start at the level, so that the window holds no rise.
    v_.canon_env_left = v_.canon_env_right = v_.shadow_env_left = v_.shadow_env_right = 0.3f;
    int verdict = kShadowNoVerdict;
    for (uint32_t i = 0; i < kWindowFrames; ++i) {
      const float canon = 0.3f + c.ripple * std::sin(6.2831853f * static_cast<float>(i) / 20000.0f);
      const float shadow = wave(i, 3.14159f);  // the opposite shape around 0.3
      verdict = shadow_verifier_judge(&v_, canon, canon, shadow, shadow, 7);
    }
    EXPECT_EQ(verdict, c.flat ? kShadowGood : kShadowBad);
    EXPECT_EQ(v_.last_correlation == 1.0f, c.flat);
  }
}

// At most six windows are offered for calibration: levels that never agree
// leave the gain alone, and from the seventh window on the level is judged.
TEST_F(VerifierTest, CalibrationTakesAtMostSixSamples) {
  const float scales[] = {0.5f, 0.3f, 0.7f, 0.5f, 0.3f, 0.7f};
  for (float scale : scales) EXPECT_EQ(feed_window(&v_, &frame_, 0, scale), kShadowNoVerdict) << scale;
  EXPECT_EQ(v_.calibration_count, 6u);
  EXPECT_EQ(v_.calibrated, 0);
  EXPECT_EQ(feed_window(&v_, &frame_, 0, 0.5f), kShadowBad);
  EXPECT_EQ(v_.gain, 1.0f);
}

// A calibrated gain stays within 0.25 to 4.
TEST_F(VerifierTest, CalibratedGainIsClamped) {
  struct Case {
    float scale;
    float gain;
  } cases[] = {{0.21f, 4.0f}, {4.5f, 0.25f}, {0.3f, 1.0f / 0.3f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    shadow_verifier_init(&v_);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(feed_window(&v_, &frame_, 0, c.scale), kShadowNoVerdict);
    EXPECT_EQ(v_.calibrated, 1);
    EXPECT_NEAR(v_.gain, c.gain, 0.02f);
  }
}

// Each withdrawal of trust doubles the good windows needed, up to 16.
TEST_F(VerifierTest, GoodWindowsRequiredStopAtSixteen) {
  for (uint32_t required : {8u, 16u}) {
    v_.trusted = 1;
    v_.good_required = required;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(feed_window(&v_, &frame_, 3.14159f, 1), kShadowBad);
    EXPECT_EQ(v_.trusted, 0);
    EXPECT_EQ(v_.good_required, 16u) << required;
  }
  EXPECT_EQ(v_.degradations, 2u);
}

// One voice with a constant decode buffer: the cubic gives a quarter of the
// doubled value, so the shadow frame is known exactly.
class ShadowOutputTest : public AudioTest {
 protected:
  void TearDown() override {
    unsetenv("VEXARECOMP_AUDIO_SHADOW");
    AudioTest::TearDown();
  }
  ShadowVerifier* make(const char* env) {
    if (env == nullptr) {
      unsetenv("VEXARECOMP_AUDIO_SHADOW");
    } else {
      setenv("VEXARECOMP_AUDIO_SHADOW", env, 1);
    }
    testing::internal::CaptureStderr();
    ShadowVerifier* v = dsp_shadow_create();
    stderr_ = testing::internal::GetCapturedStderr();
    DspVoice& voice = dsp()->st.voices[2];
    for (int16_t& s : voice.decode) s = 1000;
    voice.level = 2048;
    voice.vol_left = 64;
    voice.vol_right = -64;
    dsp()->st.master_left = 64;
    dsp()->st.master_right = 64;
    return v;
  }
  std::string stderr_;
};

// The hardware's Gaussian interpolation as the console computes it: each
// product shifted right by 11, the first three summed with 16-bit wrap, the
// fourth added, clamped, bit 0 cleared.
int hardware_sample(const int16_t* s, int f) {
  auto wrap = [](int v) { return static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(v))); };
  int a = (s[0] * gaussValues[255 - f]) >> 11;
  a += (s[1] * gaussValues[511 - f]) >> 11;
  a += (s[2] * gaussValues[256 + f]) >> 11;
  a = wrap(a);
  a += (s[3] * gaussValues[f]) >> 11;
  a = std::clamp(a, -32768, 32767);
  return a & ~1;
}

// The shadow frame against the mix worked out here in double precision from
// the voice state: a moving decode buffer and pitch counter per voice, a noise
// voice, volumes, master volumes and a calibrated gain.
TEST_F(ShadowOutputTest, ShadowFrameMatchesAnIndependentMix) {
  ShadowVerifier* v = make("1");
  v->trusted = 1;
  v->gain = 1.5f;
  DspState& st = dsp()->st;
  st.master_left = 100;
  st.master_right = -70;
  st.noise = -1234;
  std::mt19937 rng(11);
  for (int step = 0; step < 200; ++step) {
    for (int vi = 0; vi < 8; ++vi) {
      DspVoice& voice = st.voices[vi];
      for (int16_t& x : voice.decode) x = static_cast<int16_t>(static_cast<int>(rng() % 6001) - 3000);
      voice.counter = static_cast<uint16_t>(rng() % 0xD000);  // i up to 12: entries i + 3 exist
      voice.level = static_cast<uint16_t>(rng() % 0x800);
      voice.vol_left = static_cast<int8_t>(rng());
      voice.vol_right = static_cast<int8_t>(rng());
      voice.noise_on = vi == 5 ? 1 : 0;
    }
    double left = 0, right = 0;
    for (int vi = 0; vi < 8; ++vi) {
      const DspVoice& voice = st.voices[vi];
      double sample = st.noise;
      if (!voice.noise_on) {
        const int i = voice.counter >> 12;
        const double t = ((voice.counter >> 4) & 0xFF) / 256.0;
        const double p0 = voice.decode[i + 1], p1 = voice.decode[i + 2], p2 = voice.decode[i + 3], p3 = p2;
        sample = (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t) * 0.25;
      }
      sample *= voice.level / 2048.0;
      left += sample * voice.vol_left / 64.0;
      right += sample * voice.vol_right / 64.0;
    }
    const double shadow_left = left * 1.5 * st.master_left / 128.0;
    const double shadow_right = right * 1.5 * st.master_right / 128.0;
    int out_left = 0, out_right = 0;
    dsp_shadow_process(v, dsp(), 1, 1, &out_left, &out_right);
    const int want_left = std::clamp(static_cast<int>(shadow_left), -32768, 32767);
    const int want_right = std::clamp(static_cast<int>(shadow_right), -32768, 32767);
    ASSERT_LE(std::abs(out_left - want_left), 1) << "step " << step << ": " << shadow_left;
    ASSERT_LE(std::abs(out_right - want_right), 1) << "step " << step << ": " << shadow_right;
  }
  dsp_shadow_free(v);
}

// The faithfulness check reports, per voice, the S-DSP's own sample less the
// hardware formula's.
TEST_F(ShadowOutputTest, FaithfulnessCheckReportsTheDifference) {
  ShadowVerifier* v = make(nullptr);
  DspVoice& voice = dsp()->st.voices[2];
  std::mt19937 rng(5);
  double largest = 0;
  for (int round = 0; round < 300; ++round) {
    // Values small enough that neither formula's 16-bit sums wrap.
    for (int16_t& x : voice.decode) x = static_cast<int16_t>(static_cast<int>(rng() % 16001) - 8000);
    voice.counter = static_cast<uint16_t>(rng() % 0xD000);
    const int i = voice.counter >> 12, f = (voice.counter >> 4) & 0xFF;
    const int difference = dsp_getSample(dsp(), 2, i, f) - hardware_sample(voice.decode + i, f);
    largest = std::max(largest, std::fabs(difference / 32768.0));
    int left = 0, right = 0;
    dsp_shadow_process(v, dsp(), 0, 0, &left, &right);
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    ASSERT_EQ(stats.faithful_div_max, largest) << "round " << round;
  }
  EXPECT_GT(largest, 0.0);  // the two formulas do differ now and then
  EXPECT_LE(largest, 3 / 32768.0);
  // A voice without envelope, or one on noise, is not checked.
  AudioTraceStats before;
  audio_trace_get_stats(&before);
  voice.noise_on = 1;
  int left = 0, right = 0;
  dsp_shadow_process(v, dsp(), 0, 0, &left, &right);
  voice.noise_on = 0;
  voice.level = 0;
  dsp_shadow_process(v, dsp(), 0, 0, &left, &right);
  AudioTraceStats after;
  audio_trace_get_stats(&after);
  EXPECT_EQ(after.faithful_div_count, before.faithful_div_count);
  dsp_shadow_free(v);
}

TEST_F(ShadowOutputTest, TrustedArmedShadowReplacesTheIntegerMix) {
  ShadowVerifier* v = make("");
  EXPECT_EQ(v->armed, 1u);  // an empty value arms it
  EXPECT_EQ(stderr_,
            "[audio] VEXA S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  int left = 0, right = 0;
  dsp_shadow_process(v, dsp(), 1000, 900, &left, &right);
  EXPECT_EQ(left, 1000);  // not trusted yet
  EXPECT_EQ(right, 900);
  v->trusted = 1;
  dsp_shadow_process(v, dsp(), 1000, 900, &left, &right);
  EXPECT_EQ(left, 250);  // 1000 / 2 x 0.25 x 2 x (64 / 64) x (64 / 128)
  EXPECT_EQ(right, -250);
  dsp_shadow_free(v);
}

TEST_F(ShadowOutputTest, DisarmedKeepsTheIntegerMixButCountsDivergence) {
  ShadowVerifier* v = make("0");
  EXPECT_EQ(v->armed, 0u);
  EXPECT_EQ(stderr_, "");
  v->trusted = 1;
  int left = 0, right = 0;
  for (int i = 0; i < 10; ++i) dsp_shadow_process(v, dsp(), 1000, 900, &left, &right);
  EXPECT_EQ(left, 1000);
  EXPECT_EQ(right, 900);
  dsp_shadow_process(v, dsp(), 0, 0, &left, &right);  // a silent canonical frame is not compared
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.shadow_div_count, 10u);
  EXPECT_NEAR(stats.shadow_div_max, (900 + 250) / 32768.0, 1e-9);
  EXPECT_EQ(v->frames_since_pair, 11u);
  dsp_shadow_free(v);
}

TEST_F(ShadowOutputTest, DegradationIsPrintedOnce) {
  ShadowVerifier* v = make(nullptr);
  EXPECT_EQ(v->armed, 0u);
  snprintf(v->pending_message, sizeof(v->pending_message), "why");
  int left = 0, right = 0;
  testing::internal::CaptureStderr();
  dsp_shadow_process(v, dsp(), 1, 1, &left, &right);
  dsp_shadow_process(v, dsp(), 1, 1, &left, &right);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[audio] VEXA S-DSP shadow DEGRADED: why\n");
  dsp_shadow_free(v);
}

}  // namespace
