// The HD scene's per-frame costs: composing the fourfold frame of an
// eligible scene on the worker pool (1024 x 896 for the native width and
// 1368 x 896 for the widest), and the per-frame preparation of that scene
// (with its layers unchanged, and with their colours changed so that every
// block is keyed again). The renderer's compose on the software GPU is
// measured with the front-end's benchmarks.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/bench/prepared_scene.h"
#include "host/tests/hd_scene_fixture.h"

namespace {

using hd_test::PreparedScene;
using hd_test::Scene;

void BM_HdComposeFourfold(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  PreparedScene prepared(width);
  const uint32_t* pixels = prepared.scene->pixels.data();
  if (Qel1HdScenePresent(pixels, width, 224) == nullptr) {
    state.SkipWithError("the scene was not prepared");
    return;
  }
  for (auto _ : state) {
    qel1hd::s_presented_frame = 0;  // compose again
    benchmark::DoNotOptimize(Qel1HdScenePresent(pixels, width, 224));
  }
  state.counters["hd_pixels"] = 16.0 * width * 224;
}
BENCHMARK(BM_HdComposeFourfold)->Arg(256)->Arg(342)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HdPrepareEligibleScene(benchmark::State& state) {
  const bool recolour = state.range(0) != 0;
  PreparedScene prepared(256);
  Scene& s = *prepared.scene;
  uint16_t colour = 0;
  for (auto _ : state) {
    if (recolour) s.ppu->mem.cgram[5] = static_cast<uint16_t>(++colour & 0x7FFF);
    benchmark::DoNotOptimize(Qel1HdScenePrepare(s.ppu, s.wram.data(), 0));
  }
  state.SetLabel(recolour ? "layers changed" : "layers unchanged");
}
BENCHMARK(BM_HdPrepareEligibleScene)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HdOffPerFrameCalls(benchmark::State& state) {
  for (const char* name : hd_test::kHdVariables) unsetenv(name);
  hd_scene_reset_process_state_for_tests();
  Scene scene;
  for (auto _ : state) {
    Qel1HdPrepare(scene.ppu, scene.wram.data(), 0);
    for (int y = 0; y <= 224; ++y) Qel1HdCaptureLine(scene.ppu, y);
    Qel1HdFinish(scene.ppu);
  }
}
BENCHMARK(BM_HdOffPerFrameCalls);

}  // namespace
