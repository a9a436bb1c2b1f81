// Host output: resampling with fill steering, underflow fades, fast-forward
// trims and the crossfade.
#include <vector>

#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/tests/audio_test_env.h"

namespace {

using audio_test::AudioTest;

class AudioOutputTest : public AudioTest {
 protected:
  // Fills the ring with frames whose left value is base + i and right -(base + i).
  void fill_ring(uint32_t frames, int base = 0) {
    DspState& st = dsp()->st;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t slot = (st.ring_write % kDspRingFrames) * 2;
      st.ring[slot] = static_cast<int16_t>(base + static_cast<int>(i));
      st.ring[slot + 1] = static_cast<int16_t>(-(base + static_cast<int>(i)));
      ++st.ring_write;
    }
  }
  void fill_constant(uint32_t frames, int16_t value) {
    DspState& st = dsp()->st;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint32_t slot = (st.ring_write % kDspRingFrames) * 2;
      st.ring[slot] = st.ring[slot + 1] = value;
      ++st.ring_write;
    }
  }
  std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x7777);
    RtlRenderAudio(out.data(), frames, 2);
    return out;
  }
};

TEST_F(AudioOutputTest, TargetFillAtTheSourceRateCopiesFramesExactly) {
  fill_ring(kAudioTargetFill, 100);
  const std::vector<int16_t> out = render(300);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(out[2 * i], 100 + i) << i;
    ASSERT_EQ(out[2 * i + 1], -(100 + i)) << i;
  }
  EXPECT_EQ(dsp_available(dsp()), kAudioTargetFill - 300);
}

TEST_F(AudioOutputTest, EmptyRingFadesOutOver64FramesThenFadesBackIn) {
  fill_constant(kAudioTargetFill, 6400);
  render(10);  // last produced frame: 6400
  dsp()->st.ring_read = dsp()->st.ring_write;  // the ring runs dry
  const std::vector<int16_t> out = render(100);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(out[2 * i], 6400 * (64 - i) / 64) << i;
  for (int i = 64; i < 100; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.output_underflows, 1u);
  // Audio returns: the first frame is silent and the 65th plays at full level
  // (equal frames, so the interpolation step does not matter).
  fill_constant(3000, 6400);
  const std::vector<int16_t> back = render(80);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(back[2 * i], 6400 * i / 64) << i;
  for (int i = 64; i < 80; ++i) ASSERT_EQ(back[2 * i], 6400) << i;
}

TEST_F(AudioOutputTest, OutputRateLimits) {
  RtlSetAudioOutputRate(48000);
  EXPECT_EQ(RtlAudioOutputRate(), 48000);
  RtlSetAudioOutputRate(7999);
  RtlSetAudioOutputRate(192001);
  EXPECT_EQ(RtlAudioOutputRate(), 48000);
  RtlSetAudioOutputRate(192000);
  EXPECT_EQ(RtlAudioOutputRate(), 192000);
  RtlSetAudioOutputRate(8000);
  EXPECT_EQ(RtlAudioOutputRate(), 8000);
}

TEST_F(AudioOutputTest, FractionCarriesAcrossCallsAt48kHz) {
  RtlSetAudioOutputRate(48000);
  fill_ring(4000, 0);
  const std::vector<int16_t> a = render(100);
  const std::vector<int16_t> b = render(100);
  // A ramp of one per ring frame read at about 0.6675 frames per output frame:
  // no jump at the call boundary.
  const int across = b[0] - a[2 * 99];
  EXPECT_GE(across, 0);
  EXPECT_LE(across, 1);
  EXPECT_NEAR(b[2 * 99], 199 * 32040.0 / 48000 * 1.005, 2.5);
}

TEST_F(AudioOutputTest, FastForwardEndTrimsAndCrossfades) {
  fill_constant(5000, 1000);
  RtlAudioSetFastForward(true);
  render(1);  // last output 1000
  ASSERT_EQ(dsp_available(dsp()), 4999u);
  // Later audio is quieter, so the crossfade shows.
  DspState& st = dsp()->st;
  for (uint32_t i = 0; i < kDspRingFrames * 2; ++i) st.ring[i] = 0;
  RtlAudioSetFastForward(false);
  EXPECT_EQ(dsp_available(dsp()), 1068u);
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.frames_discarded_ff, 3931u);
  const std::vector<int16_t> out = render(200);
  for (int j = 0; j < 128; ++j) ASSERT_EQ(out[2 * j], (128 - 1 - j) * 1000 / 128) << j;
  EXPECT_EQ(out[2 * 128], 0);
  // The next end-of-fast-forward calls keep trimming only while there is excess.
  const uint32_t left = dsp_available(dsp());
  RtlAudioSetFastForward(false);
  EXPECT_EQ(dsp_available(dsp()), left);
}

TEST_F(AudioOutputTest, NoConsoleMeansSilence) {
  g_vexa = nullptr;
  const std::vector<int16_t> out = render(8);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

}  // namespace
