// Recorded runs of the audio processor: a sound program that keeps rewriting
// the S-DSP's registers at random (voices keyed on and off, pitch modulation,
// noise, echo with feedback, every BRR filter and shift, ADSR and GAIN
// envelopes) over random audio RAM, run for a few thousand output frames.
// The hash of everything it leaves behind (the frames, the S-DSP state, audio
// RAM, the trace statistics with the shadow mixer's and the checks' figures,
// the verifier's counts) was recorded from a build that ran the S-DSP with
// nothing skipped; any change in any sample shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audio_trace.h"
#include "audio/shadow_mixer.h"
#include "audio/tests/audio_test_env.h"

namespace {

uint64_t fixed_clock_ns() { return 1'000'000'000ull; }

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
};

class DspRecordedRunTest : public audio_test::AudioTest {
 protected:
  uint64_t run(uint64_t seed) {
    audio_trace_set_clock_for_tests(fixed_clock_ns);
    std::mt19937_64 rng(seed);
    for (uint32_t a = 0; a < 0x10000; ++a) apu_->ram[a] = static_cast<uint8_t>(rng());
    // Directory at $2000: sources 0-15 start and loop inside $3000-$5FFF.
    for (int src = 0; src < 16; ++src) {
      const uint16_t start = static_cast<uint16_t>(0x3000 + (rng() % 0x300) * 9);
      const uint16_t loop = static_cast<uint16_t>(start + (rng() % 8) * 9);
      apu_->ram[0x2000 + src * 4] = static_cast<uint8_t>(start);
      apu_->ram[0x2001 + src * 4] = static_cast<uint8_t>(start >> 8);
      apu_->ram[0x2002 + src * 4] = static_cast<uint8_t>(loop);
      apu_->ram[0x2003 + src * 4] = static_cast<uint8_t>(loop >> 8);
    }
    // Sound program at $0200: writes a register/value pair from the table at
    // $0800 (Y indexes it) to the S-DSP, then waits for timer 0.
    //   MOV $FA,#$01; MOV $F1,#$01; MOV Y,#$00
    //   loop: MOV A,$0800+Y; MOV $F2,A; INC Y; MOV A,$0800+Y; MOV $F3,A; INC Y
    //   wait: MOV A,$FD; BEQ wait; BRA loop
    const uint8_t program[] = {0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1, 0x8D, 0x00, 0xF6, 0x00, 0x08, 0xC4,
                               0xF2, 0xFC, 0xF6, 0x00, 0x08, 0xC4, 0xF3, 0xFC, 0xE4, 0xFD, 0xF0, 0xFC,
                               0x2F, 0xF0};
    memcpy(apu_->ram + 0x0200, program, sizeof(program));
    for (int i = 0; i < 256; i += 2) {
      uint8_t reg = static_cast<uint8_t>(rng() & 0x7F);
      uint8_t value = static_cast<uint8_t>(rng());
      const int kind = static_cast<int>(rng() % 8);
      if (kind == 0) reg = 0x4C;                    // key on
      if (kind == 1) reg = 0x5C;                    // key off
      if (kind == 2) reg = static_cast<uint8_t>((rng() % 8) << 4 | 4);  // source
      if (kind == 3) reg = 0x6C, value &= 0x3F;     // FLG: reset off, noise rate
      if (kind == 4) {                              // ADSR with the fastest attack
        reg = static_cast<uint8_t>((rng() % 8) << 4 | 5);
        value |= 0x8F;
      }
      if (reg == 0x6D || reg == 0x5D) value = 0x20;  // echo base and directory stay put
      apu_->ram[0x0800 + i] = reg;
      apu_->ram[0x0801 + i] = value;
    }
    apu_->ipl_mapped = 0;
    apu_->spc->pc = 0x0200;
    apu_->opcode_cycles_left = 0;
    Dsp* d = apu_->dsp;
    const uint8_t setup[][2] = {{0x6C, 0x00}, {0x0C, 0x70}, {0x1C, 0x90}, {0x2C, 0x40}, {0x3C, 0xC0},
                                {0x0D, 0x60}, {0x6D, 0x60}, {0x7D, 0x03}, {0x4D, 0x5A}, {0x5D, 0x20},
                                {0x2D, 0x24}, {0x3D, 0x81}};
    for (const auto& r : setup) dsp_write(d, r[0], r[1]);
    for (int v = 0; v < 8; ++v) {
      const uint8_t base = static_cast<uint8_t>(v << 4);
      dsp_write(d, base + 0, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 1, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 2, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 3, static_cast<uint8_t>(rng() % 0x40));
      dsp_write(d, base + 4, static_cast<uint8_t>(rng() % 16));
      dsp_write(d, base + 5, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 6, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 7, static_cast<uint8_t>(rng()));
      dsp_write(d, base + 15, static_cast<uint8_t>(rng()));
    }
    dsp_write(d, 0x4C, 0xFF);
    for (uint32_t c = 0; c < 6000 * 32; ++c) {
      apu_cycle(apu_);
      if ((c & 0x3FFF) == 0) dsp_advance(d, 400);
    }
    Fnv f;
    AudioTraceStats stats{};
    audio_trace_get_stats(&stats);
    // The integer figures and the checks' sums (the shadow mix's own figures
    // are floating point worked out as the compiler sees fit, so they are left
    // to the shadow mixer's tests).
    const uint64_t counts[] = {stats.frames_produced,  stats.frames_dropped,     stats.dsp_reg_writes,
                               stats.key_on_writes,    stats.shadow_div_count,   stats.faithful_div_count,
                               stats.brr_cmp_count,    stats.echo_cmp_count,     stats.spc_port_reads,
                               stats.brr_first_mismatch_recorded};
    f.add(counts, sizeof(counts));
    const double sums[] = {stats.faithful_div_sumsq, stats.faithful_div_max, stats.brr_cmp_sumsq,
                           stats.brr_cmp_max,        stats.echo_cmp_sumsq,   stats.echo_cmp_max};
    f.add(sums, sizeof(sums));
    std::vector<int16_t> capture(2 * stats.frames_produced);
    audio_trace_copy_capture(0, static_cast<uint32_t>(stats.frames_produced), capture.data(), nullptr);
    f.add(capture.data(), capture.size() * sizeof(int16_t));
    f.add(&d->st, sizeof(d->st));
    f.add(apu_->ram, sizeof(apu_->ram));
    const ShadowVerifier& v = *d->shadow;
    const uint64_t verifier[] = {v.pairs, v.frames_since_pair, v.strikes, v.trusted, v.good_required, v.degradations};
    f.add(verifier, sizeof(verifier));
    return f.h;
  }
};

TEST_F(DspRecordedRunTest, RandomSoundProgramsGiveTheRecordedOutput) {
  struct Case {
    uint64_t seed;
    uint64_t hash;
  };
  const Case cases[] = {
      {1, 0x913C8C3766E1F7FAull}, {2, 0x7589FADF208FC92Aull}, {3, 0xB1795E54F2E2C7F7ull},
      {4, 0x5B187F358ED442F5ull}, {5, 0x078A44906273CEC6ull}, {6, 0xD3C1AF22A01B6B1Aull},
      {7, 0x184B862020EE68F4ull}, {8, 0x37AA6777A3407661ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    audio_test::reset_audio_process_state();
    unsetenv("VEXARECOMP_AUDIO_SHADOW");
    apu_free(apu_);
    apu_ = apu_init();
    ASSERT_NE(apu_, nullptr);
    apu_reset(apu_);
    console_.apu = apu_;
    EXPECT_EQ(run(c.seed), c.hash);
  }
}

}  // namespace
