// The widescreen tile shadow per emulated frame: the update of both layers
// (WsShadowFrame, capturing the visible tilemaps) followed by every margin
// look-up a frame at the widest margins makes (96 pixels per side, 8-pixel
// tile runs, 224 lines, BG1 and BG2), as the background drawers ask them.
#include <benchmark/benchmark.h>

#include <random>

#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"

namespace {

// range(0) = 0: the update alone; 1: the update and the frame's look-ups.
void BM_ShadowFrameAndMarginLookups(benchmark::State& state) {
  const bool with_lookups = state.range(0) != 0;
  ws_shadow_reset_process_state_for_tests();
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  std::mt19937 rng(3);
  for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
  ppu->regs.bgsc[0] = 0x11;  // 64-wide maps
  ppu->regs.bgsc[1] = 0x19;
  WsShadowSetPresentationPolicy(1);
  uint32_t x = 40000;
  uint64_t lookups = 0;
  uint16_t sink = 0;
  for (auto _ : state) {
    ++x;  // scrolling east one pixel per frame
    for (int layer = 0; layer < 2; ++layer) {
      WsShadowSetWorld(layer, x >> layer, 600);
      WsShadowSetBlankTile(layer, 0x0042);
    }
    WsShadowFrame(ppu);
    for (int line = 1; line <= 224 && with_lookups; ++line) {
      for (int layer = 0; layer < 2; ++layer) {
        const int hofs = static_cast<int>((x >> layer) & 1023);
        const int bg_y = line + 600;
        const int first = -96 - (hofs & 7);
        for (int sx = first; sx < 352; sx += 8) {
          if (sx >= 0 && sx < 248) continue;  // native columns never ask
          const int start = sx < -96 ? -96 : sx;
          const uint32_t idx = (0x1000u + ((bg_y >> 3) & 31) * 32 + (((hofs + start) >> 3) & 31)) & 0x7FFF;
          sink ^= WsShadowTileDebug(layer, start, line, sx + 8 - start, bg_y, hofs, idx, ppu->mem.vram[idx]);
          ++lookups;
        }
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["lookups/frame"] = static_cast<double>(lookups) / static_cast<double>(state.iterations());
  ppu_free(ppu);
  ws_shadow_reset_process_state_for_tests();
}
BENCHMARK(BM_ShadowFrameAndMarginLookups)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
