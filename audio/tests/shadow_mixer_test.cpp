// The shadow float mixer: the BRR and echo consistency checks against the
// S-DSP, the verifier's windows (trust, strikes, fallback, calibration,
// silence) and the replacement of the integer mix.
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "audio/audio_trace.h"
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
