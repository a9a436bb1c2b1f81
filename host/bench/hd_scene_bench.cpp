// The HD scene's per-frame costs: composing the fourfold frame of an
// eligible scene on the worker pool (1024 x 896 for the native width and
// 1368 x 896 for the widest), the per-frame preparation of that scene (with
// its layers unchanged, and with their colours changed so that every block is
// keyed again), and the renderer's compose on the software GPU.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/tests/hd_scene_fixture.h"
#include "macos/hd_gpu.h"

namespace {

using hd_test::PackWriter;
using hd_test::Scene;

// A prepared, finished and presented scene of the given width with a pack
// holding its BG1 art; BG2 shows the same tiles for a second layer of work.
struct PreparedScene {
  qel_test::TempDir dir;
  std::unique_ptr<Scene> scene;

  explicit PreparedScene(int width) {
    for (const char* name : hd_test::kHdVariables) unsetenv(name);
    hd_scene_reset_process_state_for_tests();
    scene = std::make_unique<Scene>(width);
    scene->ppu->regs.bgsc[1] = 0x7C;
    scene->ppu->regs.tm = 0x13;
    scene->ppu->regs.cgadsub = 0x01;
    scene->ppu->regs.coldata = 2 | 3 << 5 | 4 << 10;
    if (width > 256) PpuSetExtraSpace(scene->ppu, static_cast<unsigned>((width - 256) / 2));
    PackWriter pack{dir.path()};
    std::vector<uint32_t> art(128 * 128);
    for (int i = 0; i < 128 * 128; ++i) art[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    pack.raster(scene->bg_key(), 128, 128, art);
    pack.preload({scene->bg_key()});
    setenv("QEL1_HD_SCENE", "1", 1);
    setenv("QEL1_HD_SCENE_PACK", dir.path().c_str(), 1);
    setenv("QEL1_HD_SCENE_PRELOAD", "1", 1);
    setenv("QEL1_HD_SPRITES", "1", 1);
    scene->draw();
  }
  ~PreparedScene() {
    hd_scene_reset_process_state_for_tests();
    for (const char* name : hd_test::kHdVariables) unsetenv(name);
  }
};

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

void BM_HdRendererComposeSoftwareGpu(benchmark::State& state) {
  PreparedScene prepared(256);
  SoftGpuDevice* device = soft_gpu_device_create(-1);
  std::string error;
  Qel1HdMetalRenderer* renderer = Qel1HdMetalRendererCreate(device, nullptr, &error);
  if (renderer == nullptr) {
    state.SkipWithError(error.c_str());
    soft_gpu_device_destroy(device);
    return;
  }
  for (auto _ : state) {
    Qel1HdMetalFrameRef frame = renderer->captureNative(prepared.scene->pixels.data(), 256, 224);
    SoftGpuCommandBuffer buffer(device);
    renderer->encodeFrame(frame.get(), &buffer);
    buffer.commit();
  }
  delete renderer;
  soft_gpu_device_destroy(device);
}
BENCHMARK(BM_HdRendererComposeSoftwareGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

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
