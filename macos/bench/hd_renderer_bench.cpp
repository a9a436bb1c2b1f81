// The HD renderer's compose of a prepared scene's frame on the software GPU.
#include <benchmark/benchmark.h>

#include <string>

#include "host/bench/prepared_scene.h"
#include "macos/hd_gpu.h"

namespace {

using hd_test::PreparedScene;

// Each iteration covers capture, encoding and commit; the scene, device and renderer are made
// once, outside the timed loop.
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
  // The renderer goes before the device it was created on; frame and buffer have already ended
  // with their iteration.
  delete renderer;
  soft_gpu_device_destroy(device);
}
// Wall time is reported, so work done on the device's extra threads counts.
BENCHMARK(BM_HdRendererComposeSoftwareGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
