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

// The crossfade after a fast-forward trim blends from the last frame heard to
// the live audio over 128 frames: frame j takes (j + 1) / 128 of the live
// audio and the rest of the old frame.
TEST_F(AudioOutputTest, CrossfadeBlendsTheOldFrameIntoTheLiveAudio) {
  fill_constant(5000, 1000);
  RtlAudioSetFastForward(true);
  render(1);  // last output 1000
  DspState& st = dsp()->st;
  for (uint32_t i = 0; i < kDspRingFrames; ++i) st.ring[2 * i] = st.ring[2 * i + 1] = 3000;
  RtlAudioSetFastForward(false);
  ASSERT_EQ(dsp_available(dsp()), 1068u);
  const std::vector<int16_t> out = render(200);
  for (int j = 0; j < 128; ++j) {
    const int expected = ((j + 1) * 3000 + (127 - j) * 1000) / 128;
    ASSERT_EQ(out[2 * j], expected) << j;
    ASSERT_EQ(out[2 * j + 1], expected) << j;
  }
  for (int j = 128; j < 200; ++j) ASSERT_EQ(out[2 * j], 3000) << j;
}

// After a state load the fill level is measured afresh: an average that grew
// high before (and would keep the reading step above one for a while) is
// forgotten, and a ring at the target fill plays frame for frame again.
TEST_F(AudioOutputTest, AStateLoadForgetsTheFillAverage) {
  for (const bool state_load : {true, false}) {
    SCOPED_TRACE(state_load ? "after a state load" : "without");
    audio_output_reset_process_state_for_tests();
    dsp()->st.ring_read = dsp()->st.ring_write;
    fill_ring(kDspRingFrames - 10, 0);  // a ring far above the target
    for (int i = 0; i < 20; ++i) render(100);
    dsp()->st.ring_read = dsp()->st.ring_write;
    if (state_load) RtlAudioResetAfterStateLoad();
    fill_ring(kAudioTargetFill, 100);
    const std::vector<int16_t> out = render(300);
    bool exact = true;
    for (int i = 0; i < 300; ++i) exact = exact && out[2 * i] == 100 + i;
    EXPECT_EQ(exact, state_load);
  }
}

// A ring that holds some frames but fewer than asked for: those frames play,
// then the last of them fades out over 64 frames and silence follows (the
// ring is not thrown away whole).
TEST_F(AudioOutputTest, APartialUnderflowPlaysWhatThereIsThenFades) {
  DspState& st = dsp()->st;
  for (uint32_t i = 0; i < 50; ++i) {
    const uint32_t slot = (st.ring_write % kDspRingFrames) * 2;
    st.ring[slot] = 6400;
    st.ring[slot + 1] = static_cast<int16_t>(-1000 - 10 * static_cast<int>(i));  // a ramp on the right
    ++st.ring_write;
  }
  const std::vector<int16_t> out = render(200);
  // Fill 50 sets the step to its floor, 0.995: frames read while the next one
  // is in the ring, trunc((50 - 2) / 0.995) + 1 of them.
  const int played = static_cast<int>((50 - 2) / 0.995) + 1;
  ASSERT_EQ(played, 49);
  for (int i = 0; i < played; ++i) {
    ASSERT_EQ(out[2 * i], 6400) << i;
    ASSERT_LE(out[2 * i + 1], -1000) << i;
  }
  // Each channel fades from its own last played value.
  const int last_right = out[2 * (played - 1) + 1];
  ASSERT_NE(last_right, out[2 * (played - 2) + 1]);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(out[2 * (played + i)], 6400 * (64 - i) / 64) << i;
    ASSERT_EQ(out[2 * (played + i) + 1], last_right * (64 - i) / 64) << i;
  }
  for (int i = played + 64; i < 200; ++i) ASSERT_EQ(out[2 * i] | out[2 * i + 1], 0) << i;
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.output_underflows, 1u);
  EXPECT_LE(dsp_available(dsp()), 2u);  // what was played is consumed
}

// The reading position's fraction carries from one call to the next: two calls
// of 100 frames give what one call of 200 gives (the ring kept at the target
// fill, so that both read at the same step).
TEST_F(AudioOutputTest, TwoCallsReadLikeOne) {
  RtlSetAudioOutputRate(48000);
  fill_ring(kAudioTargetFill, 0);
  const std::vector<int16_t> whole = render(200);
  audio_output_reset_process_state_for_tests();
  RtlSetAudioOutputRate(48000);
  dsp()->st.ring_read = dsp()->st.ring_write;
  fill_ring(kAudioTargetFill, 0);
  std::vector<int16_t> parts = render(100);
  const uint32_t consumed = kAudioTargetFill - dsp_available(dsp());
  fill_ring(consumed, static_cast<int>(kAudioTargetFill));  // the ramp goes on
  const std::vector<int16_t> second = render(100);
  parts.insert(parts.end(), second.begin(), second.end());
  EXPECT_EQ(parts, whole);
}

// Only the end of a fast-forward starts a crossfade: a later call that has
// nothing to trim leaves the live audio as it is.
TEST_F(AudioOutputTest, OnlyTheEndOfAFastForwardCrossfades) {
  fill_constant(5000, 1000);
  RtlAudioSetFastForward(true);
  render(1);
  RtlAudioSetFastForward(false);
  render(200);  // the crossfade is over
  DspState& st = dsp()->st;
  for (uint32_t i = 0; i < kDspRingFrames * 2; ++i) st.ring[i] = 3000;
  ASSERT_LE(dsp_available(dsp()), 1068u);
  RtlAudioSetFastForward(false);
  const std::vector<int16_t> out = render(20);
  for (int j = 0; j < 20; ++j) ASSERT_EQ(out[2 * j], 3000) << j;
}

TEST_F(AudioOutputTest, NoConsoleMeansSilence) {
  g_vexa = nullptr;
  const std::vector<int16_t> out = render(8);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

}  // namespace
