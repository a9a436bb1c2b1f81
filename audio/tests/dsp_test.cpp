// S-DSP: interpolation table, BRR decoding, key on/off, envelopes, echo and
// the output ring.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "audio/audio_trace.h"
#include "audio/tests/audio_test_env.h"

namespace {

using audio_test::AudioTest;

TEST(DspTables, GaussAnchorsAndWeightSums) {
  for (int i = 0; i < 16; ++i) EXPECT_EQ(gaussValues[i], 0) << i;
  const std::pair<int, int> anchors[] = {{16, 1},    {64, 11},   {128, 58},  {192, 171},  {255, 370},
                                         {256, 374}, {384, 969}, {448, 1213}, {511, 1305}};
  for (auto [index, value] : anchors) EXPECT_EQ(gaussValues[index], value) << index;
  for (int i = 1; i < 512; ++i) EXPECT_LE(gaussValues[i - 1], gaussValues[i]) << i;
  for (int f = 0; f < 256; ++f) {
    const int sum = gaussValues[255 - f] + gaussValues[511 - f] + gaussValues[256 + f] + gaussValues[f];
    EXPECT_GE(sum, 2047) << f;
    EXPECT_LE(sum, 2049) << f;
  }
}

class DspTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    wr(0x6C, 0x20);  // out of soft reset, unmuted, echo writes off
    wr(0x5D, 0x02);  // directory at $0200
  }
  void wr(uint8_t reg, uint8_t value) { dsp_write(dsp(), reg, value); }
  DspVoice& voice(int v) { return dsp()->st.voices[v]; }
  void directory(int srcn, uint16_t start, uint16_t loop) {
    uint8_t* e = &apu_->ram[0x0200 + srcn * 4];
    e[0] = static_cast<uint8_t>(start);
    e[1] = static_cast<uint8_t>(start >> 8);
    e[2] = static_cast<uint8_t>(loop);
    e[3] = static_cast<uint8_t>(loop >> 8);
  }
  void block(uint16_t at, uint8_t header, std::initializer_list<uint8_t> data) {
    apu_->ram[at] = header;
    uint16_t a = static_cast<uint16_t>(at + 1);
    for (uint8_t b : data) apu_->ram[a++] = b;
  }
  // Makes voice 0 decode the block at `at` in the next frame.
  void decode_next(uint16_t at, int16_t s1, int16_t s2) {
    DspVoice& v = voice(0);
    v.brr_address = at;
    v.header_flags = 0;
    v.s1 = s1;
    v.s2 = s2;
    v.pitch = 0x1000;
    v.counter = 0xF000;
    dsp_cycle(dsp());
  }
};

struct BrrCase {
  uint8_t header;
  uint8_t byte0;  // nibbles of samples 0 and 1
  int16_t s1, s2;
  int16_t expected0, expected1;
};

TEST_F(DspTest, BrrFiltersShiftsAndFifteenBitWrap) {
  const BrrCase cases[] = {
      {0x40, 0x1F, 0, 0, 8, -8},                 // filter 0, shift 4: (n << 4) >> 1
      {0x44, 0x10, 100, 0, 101, 101 + (-101 >> 4)},  // filter 1: s + s1 - s1/16
      {0x48, 0x10, 100, 50, 151, 0},             // filter 2
      {0x4C, 0x10, 100, 50, 146, 0},             // filter 3
      {0xD0, 0x1F, 0, 0, 0, -2048},              // shift 13: 0 or -2048
      {0xC0, 0x78, 0, 0, 14336, -16384},         // shift 12 extremes
      {0xC4, 0x77, 14336, 0, -4992, 0},          // filter 1 overflows bit 14 and wraps
  };
  for (const BrrCase& c : cases) {
    block(0x1000, c.header, {c.byte0, 0, 0, 0, 0, 0, 0, 0});
    decode_next(0x1000, c.s1, c.s2);
    EXPECT_EQ(voice(0).decode[3], c.expected0) << "header " << int(c.header);
    if (c.expected1 != 0 || (c.header & 0x0C) == 0) {
      EXPECT_EQ(voice(0).decode[4], c.expected1) << int(c.header);
    }
    EXPECT_EQ(voice(0).brr_address, 0x1009);
  }
  // Filter 2 second sample: s = 8 + 2 x 151 + (-453 >> 5) - 100 + (100 >> 4).
  block(0x1000, 0x48, {0x11, 0, 0, 0, 0, 0, 0, 0});
  decode_next(0x1000, 100, 50);
  EXPECT_EQ(voice(0).decode[4], 8 + 302 + (-453 >> 5) - 100 + (100 >> 4));
  EXPECT_EQ(voice(0).s1, voice(0).decode[18]);
  EXPECT_EQ(voice(0).s2, voice(0).decode[17]);
}

TEST_F(DspTest, EndAndLoopFlags) {
  directory(0, 0x1000, 0x1100);
  block(0x1000, 0x03, {});  // end + loop
  block(0x1100, 0x01, {});  // end without loop
  wr(0x7C, 0x00);
  voice(0).level = 0x400;
  voice(0).env_state = kEnvSustain;
  decode_next(0x1000, 0, 0);
  EXPECT_EQ(voice(0).header_flags, 3);
  EXPECT_EQ(dsp_read(dsp(), 0x7C), 0x00);
  // The next block comes from the loop address; ENDX gets the voice's bit.
  voice(0).counter = 0xF000;
  dsp_cycle(dsp());
  EXPECT_EQ(dsp_read(dsp(), 0x7C), 0x01);
  EXPECT_EQ(voice(0).header_flags, 1);
  EXPECT_EQ(voice(0).env_state, kEnvSustain);
  EXPECT_EQ(voice(0).brr_address, 0x1109);
  // After an end block without loop the voice is released and silent.
  voice(0).counter = 0xF000;
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).env_state, kEnvRelease);
  EXPECT_EQ(voice(0).level, 0);
  EXPECT_EQ(voice(0).brr_address, 0x1109);  // still decoding from the loop address
  wr(0x7C, 0x55);
  EXPECT_EQ(dsp_read(dsp(), 0x7C), 0);
}

TEST_F(DspTest, KeyOnAndKeyOffInterplay) {
  directory(0, 0x1000, 0x1000);
  wr(0x05, 0x8F);  // ADSR, attack 15
  wr(0x5C, 0x01);  // KOFF
  wr(0x4C, 0x01);  // KON while KOFF is set
  for (int i = 0; i < 4; ++i) dsp_cycle(dsp());
  EXPECT_EQ(voice(0).env_state, kEnvRelease);
  EXPECT_EQ(voice(0).key_on, 1);  // still pending
  wr(0x5C, 0x00);
  dsp_cycle(dsp());  // odd frame: nothing yet
  EXPECT_EQ(voice(0).key_on, 1);
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).key_on, 0);
  EXPECT_EQ(voice(0).env_state, kEnvAttack);
  EXPECT_EQ(voice(0).brr_address, 0x1000);
  EXPECT_EQ(voice(0).level, 1024);  // attack 15 adds 1,024 per frame
  // A second KON write with the bit clear cancels a pending key-on.
  wr(0x4C, 0x02);
  wr(0x4C, 0x00);
  dsp_cycle(dsp());
  dsp_cycle(dsp());
  EXPECT_EQ(voice(1).env_state, kEnvAttack);
  EXPECT_EQ(voice(1).level, 0);
  EXPECT_EQ(voice(1).key_on, 0);
  // Key-off releases by 8 per frame.
  dsp()->st.even_toggle = 1;
  voice(0).level = 20;
  wr(0x5C, 0x01);
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).env_state, kEnvRelease);
  EXPECT_EQ(voice(0).level, 12);
  dsp_cycle(dsp());
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).level, 0);
}

TEST_F(DspTest, EnvelopeSteps) {
  // Direct GAIN sets the level at once.
  wr(0x05, 0x00);
  wr(0x07, 0x40);
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).level, 0x400);
  // Linear increase by 32 every frame at rate 31, capped at $7FF.
  wr(0x07, 0xDF);
  for (int i = 0; i < 10; ++i) dsp_cycle(dsp());
  EXPECT_EQ(voice(0).level, 0x400 + 320);
  // Exponential decrease: level - ceil(level / 256).
  wr(0x07, 0xBF);
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).level, 0x540 - 6);
  // ADSR decay to the sustain level (SL 3 -> $400), then sustain.
  voice(1).level = 0x7FF;
  voice(1).env_state = kEnvDecay;
  wr(0x15, 0xF0);  // ADSR on, decay 7 (a step every second frame)
  wr(0x16, 0x60);  // SL 3, sustain rate 0
  for (int i = 0; i < 1000 && voice(1).env_state == kEnvDecay; ++i) dsp_cycle(dsp());
  EXPECT_EQ(voice(1).env_state, kEnvSustain);
  EXPECT_LT(voice(1).level, 0x400);
  EXPECT_GE(voice(1).level, 0x3F0);
}

TEST_F(DspTest, EchoWithEdlZeroRepeatsEachFrameOnce) {
  // Voice 0: noise at full direct gain into the echo only.
  wr(0x05, 0x00);
  wr(0x07, 0x7F);  // level 2,032
  wr(0x00, 0x40);
  wr(0x01, 0x40);
  wr(0x3D, 0x01);  // NON
  wr(0x4D, 0x01);  // EON
  wr(0x6D, 0x40);  // ESA $4000
  wr(0x7D, 0x00);  // EDL 0: one frame
  wr(0x7F, 0x40);  // FIR tap 7 = 1.0
  wr(0x2C, 0x7F);
  wr(0x3C, 0x7F);
  wr(0x6C, 0x00);  // echo writes on
  apu_->ram[0x4000] = 0x00;
  apu_->ram[0x4001] = 0x10;  // $1000 waiting in the buffer
  dsp_cycle(dsp());
  int16_t l, r;
  dsp_peek(dsp(), 0, &l, &r);
  EXPECT_EQ(l, (0x0800 * 0x7F) >> 7);  // the old buffer content, heard once
  const int voice_out = (-16384 * 2032) >> 11;
  EXPECT_EQ(static_cast<int16_t>(apu_->ram[0x4000] | apu_->ram[0x4001] << 8), voice_out & ~1);
  dsp_cycle(dsp());
  dsp_peek(dsp(), 1, &l, &r);
  EXPECT_EQ(l, (((voice_out & ~1) >> 1) * 0x7F) >> 7);
  EXPECT_EQ(dsp()->st.echo_offset, 0);
  EXPECT_EQ(dsp()->st.fir_index, 2);
}

TEST_F(DspTest, PitchAdvancesOneSamplePerFrameAtUnity) {
  directory(0, 0x1000, 0x1000);
  block(0x1000, 0xC0, {0x12, 0x34, 0x56, 0x70, 0, 0, 0, 0});
  voice(0).brr_address = 0x1000;
  voice(0).pitch = 0x1000;
  voice(0).counter = 0xF000;
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).counter, 0x0000);
  for (int i = 1; i <= 3; ++i) {
    dsp_cycle(dsp());
    EXPECT_EQ(voice(0).counter >> 12, i);
  }
}

TEST_F(DspTest, FullRingDropsNewFramesAndCountsThem) {
  for (uint32_t i = 0; i < kDspRingFrames + 10; ++i) dsp_cycle(dsp());
  EXPECT_EQ(dsp_available(dsp()), kDspRingFrames);
  AudioTraceStats stats;
  audio_trace_get_stats(&stats);
  EXPECT_EQ(stats.frames_dropped, 10u);
  EXPECT_EQ(stats.drop_runs, 1u);
  EXPECT_EQ(dsp_trimSamples(dsp(), 1068), kDspRingFrames - 1068);
  EXPECT_EQ(dsp_available(dsp()), 1068u);
  int16_t out[8];
  EXPECT_EQ(dsp_getSamples(dsp(), out, 4), 4);
  EXPECT_EQ(dsp_available(dsp()), 1064u);
}

TEST_F(DspTest, ResetLeavesTheOutputMutedAndEndxFull) {
  dsp_reset(dsp());
  EXPECT_EQ(dsp_read(dsp(), 0x7C), 0xFF);
  EXPECT_EQ(dsp()->st.noise, -0x4000);
  voice(0).noise_on = 1;
  voice(0).level = 0x7FF;
  voice(0).vol_left = 0x40;
  wr(0x07, 0x7F);  // a direct gain, which the soft reset overrides
  dsp()->st.master_left = 0x7F;
  dsp_cycle(dsp());
  int16_t l, r;
  dsp_peek(dsp(), 0, &l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(voice(0).level, 0);  // soft reset
  EXPECT_EQ(voice(0).env_state, kEnvRelease);
  // Out of the soft reset alone the voice plays again, but the output stays muted.
  dsp()->st.soft_reset = 0;
  voice(0).env_state = kEnvAttack;
  dsp_cycle(dsp());
  EXPECT_EQ(voice(0).level, 0x7F0);
  dsp_peek(dsp(), 1, &l, &r);
  EXPECT_EQ(l, 0);
}

// After a reset every voice holds what its cleared registers decode to:
// ADSR1 0 is GAIN mode, so a program that sets a direct GAIN and keys the
// voice on without writing ADSR1 hears it at that gain, on every voice, even
// after the voices were in ADSR mode before the reset.
TEST_F(DspTest, AfterResetAVoiceKeyedOnWithOnlyGainWrittenIsHeard) {
  for (int v = 0; v < 8; ++v) {
    SCOPED_TRACE(testing::Message() << "voice " << v);
    const uint8_t base = static_cast<uint8_t>(v * 16);
    for (int w = 0; w < 8; ++w) wr(static_cast<uint8_t>(w * 16 + 5), 0x8F);  // ADSR mode, attack 15
    dsp_reset(dsp());
    wr(0x6C, 0x20);
    wr(0x5D, 0x02);
    wr(0x0C, 0x7F);  // master volume left
    directory(1, 0x1000, 0x1000);
    block(0x1000, 0xC3, {0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77});  // 14,336 looped
    wr(base, 0x7F);                                                         // left volume
    wr(static_cast<uint8_t>(base + 3), 0x10);                               // pitch $1000
    wr(static_cast<uint8_t>(base + 4), 0x01);                               // source 1
    wr(static_cast<uint8_t>(base + 7), 0x7F);                               // direct GAIN: level 2,032
    wr(0x4C, static_cast<uint8_t>(1 << v));
    int peak = 0;
    for (int frame = 0; frame < 64; ++frame) {
      dsp_cycle(dsp());
      int16_t l, r;
      dsp_peek(dsp(), 0, &l, &r);
      dsp_advance(dsp(), 1);
      peak = std::max(peak, std::abs(static_cast<int>(l)));
    }
    EXPECT_EQ(voice(v).level, 0x7F0);
    EXPECT_EQ(dsp_read(dsp(), static_cast<uint8_t>(base + 8)), 0x7F);  // ENVX
    // 14,336 x 2,032 / 2,048, at volume 127/64 and main volume 127/128: about 28,000.
    EXPECT_GT(peak, 20000);
  }
}

// ADSR2 0 after a reset is sustain level 0 ($100) at sustain rate 0: a voice
// put in ADSR mode without an ADSR2 write decays to just below $100 and holds
// there instead of decaying on to silence.
TEST_F(DspTest, AfterResetAnAdsrVoiceWithoutAdsr2HoldsAtTheLowestSustainLevel) {
  dsp_reset(dsp());
  wr(0x6C, 0x20);
  wr(0x05, 0xFF);  // ADSR, attack 15, decay 7
  wr(0x07, 0x7F);  // a direct GAIN, unused in ADSR mode
  wr(0x4C, 0x01);
  for (int frame = 0; frame < 3000; ++frame) {
    dsp_cycle(dsp());
    dsp_advance(dsp(), 1);
  }
  EXPECT_EQ(voice(0).env_state, kEnvSustain);
  EXPECT_LT(voice(0).level, 0x100);
  EXPECT_GE(voice(0).level, 0xF0);
  const uint16_t held = voice(0).level;
  for (int frame = 0; frame < 2000; ++frame) {
    dsp_cycle(dsp());
    dsp_advance(dsp(), 1);
  }
  EXPECT_EQ(voice(0).level, held);
}

// The Gaussian interpolation reads four samples around the position: at
// fraction 0 the second sample is the one played (weight 1305/1024 of the
// table's peak) and its neighbours count 370 and 374; at fraction 255 the
// third sample has moved into its place. A single sample in each of the four
// places shows which weight it gets.
TEST_F(DspTest, GaussianInterpolationWeighsEachSampleByItsDistance) {
  struct Case {
    int place;     // which of the four samples holds 1000
    int fraction;
    int expected;  // 1000 x weight / 1024, then halved to 15 bits
  } const cases[] = {
      {0, 0, (1000 * 370 >> 10) >> 1},   {1, 0, (1000 * 1305 >> 10) >> 1}, {2, 0, (1000 * 374 >> 10) >> 1},
      {3, 0, 0},                         {0, 255, 0},                       {1, 255, (1000 * 374 >> 10) >> 1},
      {2, 255, (1000 * 1305 >> 10) >> 1}, {3, 255, (1000 * 370 >> 10) >> 1},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) voice(0).decode[i] = static_cast<int16_t>(i == c.place ? 1000 : 0);
    EXPECT_EQ(dsp_getSample(dsp(), 0, 0, c.fraction), c.expected) << "sample " << c.place << " at " << c.fraction;
  }
  // Moving from the second sample to the third, the second's weight only falls
  // and the third's only rises.
  int previous_second = 1 << 30, previous_third = -1;
  for (int f = 0; f < 256; ++f) {
    for (int i = 0; i < 4; ++i) voice(0).decode[i] = static_cast<int16_t>(i == 1 ? 1000 : 0);
    const int second = dsp_getSample(dsp(), 0, 0, f);
    for (int i = 0; i < 4; ++i) voice(0).decode[i] = static_cast<int16_t>(i == 2 ? 1000 : 0);
    const int third = dsp_getSample(dsp(), 0, 0, f);
    EXPECT_LE(second, previous_second) << f;
    EXPECT_GE(third, previous_third) << f;
    previous_second = second;
    previous_third = third;
  }
  // A constant signal stays (about) constant at every fraction.
  for (int i = 0; i < 4; ++i) voice(0).decode[i] = 8000;
  for (int f = 0; f < 256; f += 15) EXPECT_NEAR(dsp_getSample(dsp(), 0, 0, f), 8000 / 2 * 2, 8) << f;
}

// The noise source is a 15-bit shift register that shifts right each step
// and feeds bit 0 xor bit 1 into bit 14 (the polynomial x^15 + x^14 + 1): from
// $4000 it runs through all 32,767 states that are not zero before it
// repeats. Its value is read sign-extended from bit 14.
TEST_F(DspTest, NoiseIsAMaximalLengthShiftRegister) {
  wr(0x6C, 0x3F);  // noise clock 31: a step every sample
  uint32_t state = 0x4000;
  std::vector<bool> seen(1u << 15, false);
  for (int step = 0; step < 32767; ++step) {
    ASSERT_EQ(dsp()->st.noise & 0x7FFF, static_cast<int>(state)) << step;
    ASSERT_EQ(dsp()->st.noise, static_cast<int16_t>(state << 1) >> 1) << step;
    ASSERT_FALSE(seen[state]) << "state repeated at step " << step;
    seen[state] = true;
    dsp_cycle(dsp());
    dsp_advance(dsp(), 1);  // keep the ring from filling
    const uint32_t feedback = (state ^ (state >> 1)) & 1;
    state = (feedback << 14) | (state >> 1);
  }
  EXPECT_EQ(dsp()->st.noise & 0x7FFF, 0x4000);  // the period ends where it began
  // A slower clock steps less often (rate 1: every 2,048 samples).
  wr(0x6C, 0x21);
  const int16_t before = dsp()->st.noise;
  for (int i = 0; i < 2047; ++i) {
    dsp_cycle(dsp());
    dsp_advance(dsp(), 1);
  }
  EXPECT_EQ(dsp()->st.noise, before);
  dsp_cycle(dsp());
  EXPECT_NE(dsp()->st.noise, before);
}

// Pitch modulation: a voice with its PMON bit plays at its pitch scaled by
// the previous voice's output: pitch x (output / 16 + 1024) / 1024, at most
// $3FFF. Voice 0 cannot be modulated.
TEST_F(DspTest, PitchModulationScalesThePitchByThePreviousVoicesOutput) {
  struct Case {
    int16_t decoded;  // voice 0's samples (a constant signal)
    uint16_t pitch;
    bool modulated;
  } const cases[] = {
      {16000, 0x1000, true}, {-16000, 0x1000, true}, {0, 0x0800, true}, {16000, 0x3FFF, true}, {16000, 0x1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.decoded << " pitch " << c.pitch << (c.modulated ? " PMON" : ""));
    for (int v = 0; v < 2; ++v) {
      voice(v) = DspVoice{};
      wr(static_cast<uint8_t>(v * 16 + 5), 0x00);  // GAIN mode
      wr(static_cast<uint8_t>(v * 16 + 7), 0x7F);  // direct: level 2,032
    }
    for (int16_t& s : voice(0).decode) s = c.decoded;
    voice(0).counter = 0x0800;  // stays in the constant block
    wr(0x02, 0x00);             // voice 0 at pitch $0100
    wr(0x03, 0x01);
    voice(1).counter = 0;
    wr(0x12, static_cast<uint8_t>(c.pitch));
    wr(0x13, static_cast<uint8_t>(c.pitch >> 8));
    wr(0x2D, c.modulated ? 0x03 : 0x00);  // bit 0 (voice 0) has no effect
    dsp_cycle(dsp());
    dsp_advance(dsp(), 1);
    const int output = voice(0).output;
    long expected = c.pitch;
    if (c.modulated) {
      expected = static_cast<long>(c.pitch) * ((output >> 4) + 1024) >> 10;
      if (expected > 0x3FFF) expected = 0x3FFF;
    }
    EXPECT_EQ(voice(1).counter, expected) << "voice 0 output " << output;
    EXPECT_EQ(voice(0).counter, 0x0900);  // voice 0 keeps its own pitch
  }
}

// The main volume's product is held to 32,767 before the echo is added: with
// the loudest negative mix at volume -128 it would be 32,768 (and wrap).
TEST_F(DspTest, MainVolumeProductIsHeldBelow32768BeforeTheEcho) {
  for (int v = 0; v < 3; ++v) {
    wr(static_cast<uint8_t>(v * 16 + 0), 0x7F);  // left volume
    wr(static_cast<uint8_t>(v * 16 + 5), 0x00);
    wr(static_cast<uint8_t>(v * 16 + 7), 0x7F);
  }
  wr(0x3D, 0x07);  // the three voices play the noise: -16,384 after reset
  wr(0x0C, 0x80);  // main volume left -128
  // The echo adds -100 from a buffer that is read but not written.
  wr(0x6C, 0x20);
  wr(0x6D, 0x40);
  wr(0x7D, 0x00);
  wr(0x7F, 0x40);
  wr(0x2C, 0x7F);
  apu_->ram[0x4000] = 0x38;  // -200
  apu_->ram[0x4001] = 0xFF;
  dsp_cycle(dsp());
  int16_t l, r;
  dsp_peek(dsp(), 0, &l, &r);
  // Three voices of (-16,376 x 127) / 64 saturate the mix at -32,768.
  EXPECT_EQ(l, 32767 + ((-100 * 127) >> 7));
}

// The echo's eight-tap filter against a reference written from its
// description: the last eight echo samples, the oldest weighed by coefficient
// 0 and the newest by coefficient 7; the first seven products (each divided by
// 64) summed with 16-bit wrap-around, the newest added, the sum clamped and
// its lowest bit cleared. Arbitrary coefficients and buffer contents, over more
// frames than the buffer holds.
TEST_F(DspTest, EchoFilterMatchesAReferenceFilter) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const int8_t coefficients[8] = {static_cast<int8_t>(-128), 127, 64, -64, 100, -90, 33, 127};
  for (int i = 0; i < 8; ++i) wr(static_cast<uint8_t>(i * 16 + 0x0F), static_cast<uint8_t>(coefficients[i]));
  wr(0x6C, 0x20);  // echo writes off: the buffer stays as written here
  wr(0x6D, 0x40);  // at $4000
  wr(0x7D, 0x01);  // 512 frames
  wr(0x2C, 0x7F);  // echo volume left
  wr(0x3C, 0x40);  // echo volume right
  std::vector<int16_t> left_buffer(512), right_buffer(512);
  for (int i = 0; i < 512; ++i) {
    // Large values, so that sums wrap and clamp now and then.
    left_buffer[i] = static_cast<int16_t>(next());
    right_buffer[i] = static_cast<int16_t>(next());
    const uint16_t a = static_cast<uint16_t>(0x4000 + 4 * i);
    apu_->ram[a] = static_cast<uint8_t>(left_buffer[i]);
    apu_->ram[a + 1] = static_cast<uint8_t>(left_buffer[i] >> 8);
    apu_->ram[a + 2] = static_cast<uint8_t>(right_buffer[i]);
    apu_->ram[a + 3] = static_cast<uint8_t>(right_buffer[i] >> 8);
  }
  auto reference = [&](const std::deque<int>& history) {  // oldest first, eight samples
    int sum = 0;
    for (int tap = 0; tap < 7; ++tap) sum += (coefficients[tap] * history[tap]) >> 6;
    sum = static_cast<int16_t>(sum);
    sum += static_cast<int16_t>((coefficients[7] * history[7]) >> 6);
    sum = std::clamp(sum, -32768, 32767);
    return sum & ~1;
  };
  std::deque<int> left_history(8, 0), right_history(8, 0);
  for (int frame = 0; frame < 1200; ++frame) {
    // The new length takes effect when the current pass ends: after reset
    // that pass is one frame long, so frame 0 reads entry 0 and the 512-frame
    // passes start with frame 1.
    const int entry = frame == 0 ? 0 : (frame - 1) % 512;
    left_history.pop_front();
    left_history.push_back(left_buffer[entry] >> 1);
    right_history.pop_front();
    right_history.push_back(right_buffer[entry] >> 1);
    dsp_cycle(dsp());
    int16_t l, r;
    dsp_peek(dsp(), 0, &l, &r);
    dsp_advance(dsp(), 1);
    ASSERT_EQ(l, std::clamp((reference(left_history) * 0x7F) >> 7, -32768, 32767)) << frame;
    ASSERT_EQ(r, std::clamp((reference(right_history) * 0x40) >> 7, -32768, 32767)) << frame;
  }
}

}  // namespace
