// Audio processor speed: emulated seconds per second of wall time, with a
// timer-driven sound program, eight looping voices and echo with feedback,
// run a frame at a time to the frame's end on the timeline as the frame
// runner does.
#include <benchmark/benchmark.h>

#include "audio/apu.h"
#include "audio/dsp.h"
#include "audio/spc.h"
#include "runtime/rtl.h"

namespace {

constexpr uint32_t kClocksPerSecond = 60 * 17088;

Apu* make_busy_apu() {
  Apu* apu = apu_init();
  apu_reset(apu);
  // Sound program: waits for timer 0 (500 Hz), then bends voice 0's pitch.
  const uint8_t program[] = {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1, 0xEB, 0xFD, 0xF0, 0xFC, 0x8F, 0x02,
                             0xF2, 0xE4, 0xF3, 0xBC, 0xC4, 0xF3, 0x2F, 0xF2};
  for (size_t i = 0; i < sizeof(program); ++i) apu->ram[0x0200 + i] = program[i];
  apu->ipl_mapped = 0;
  apu->spc->pc = 0x0200;
  // A two-block looping sample: filters 1 and 2, then back to the start.
  apu->ram[0x2000] = 0x00;
  apu->ram[0x2001] = 0x30;
  apu->ram[0x2002] = 0x00;
  apu->ram[0x2003] = 0x30;
  uint32_t seed = 12345;
  for (int b = 0; b < 2; ++b) {
    uint8_t* blk = &apu->ram[0x3000 + 9 * b];
    blk[0] = b == 0 ? 0x84 : 0x9B;
    for (int i = 1; i < 9; ++i) {
      seed = seed * 1103515245u + 12345u;
      blk[i] = static_cast<uint8_t>(seed >> 16);
    }
  }
  Dsp* dsp = apu->dsp;
  for (int v = 0; v < 8; ++v) {
    const uint8_t base = static_cast<uint8_t>(v << 4);
    const uint16_t pitch = static_cast<uint16_t>(0x0800 + v * 0x180);
    dsp_write(dsp, base + 0, 0x30);
    dsp_write(dsp, base + 1, 0x30);
    dsp_write(dsp, base + 2, static_cast<uint8_t>(pitch));
    dsp_write(dsp, base + 3, static_cast<uint8_t>(pitch >> 8));
    dsp_write(dsp, base + 4, 0);
    dsp_write(dsp, base + 5, 0xFF);
    dsp_write(dsp, base + 6, 0xE0);
  }
  const uint8_t fir[8] = {0x0C, 0x21, 0x2B, 0x2B, 0x13, 0xFE, 0xF3, 0xF9};
  for (int t = 0; t < 8; ++t) dsp_write(dsp, static_cast<uint8_t>(t << 4 | 0x0F), fir[t]);
  const uint8_t regs[][2] = {{0x0C, 0x7F}, {0x1C, 0x7F}, {0x2C, 0x40}, {0x3C, 0x40}, {0x0D, 0x40},
                             {0x6D, 0x60}, {0x7D, 0x04}, {0x4D, 0xFF}, {0x5D, 0x20}, {0x6C, 0x00},
                             {0x4C, 0xFF}};
  for (const auto& r : regs) dsp_write(dsp, r[0], r[1]);
  return apu;
}

void BM_ApuEmulatedSecond(benchmark::State& state) {
  Apu* apu = make_busy_apu();
  apu_rebasePortTimeline(apu, 0);
  uint64_t frame_end = 0;
  for (auto _ : state) {
    for (int frame = 0; frame < 60; ++frame) {
      frame_end += 17088;
      apu_runToGuestCycle(apu, frame_end, kApuSyncMaxSteps);
      dsp_advance(apu->dsp, 534);  // the host drains what a frame produces
    }
  }
  benchmark::DoNotOptimize(apu->dsp->st.ring_write);
  state.counters["emulated_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["clocks_per_iter"] = kClocksPerSecond;
  apu_free(apu);
}
BENCHMARK(BM_ApuEmulatedSecond)->Unit(benchmark::kMillisecond);

}  // namespace
