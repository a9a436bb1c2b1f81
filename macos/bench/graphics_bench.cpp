// The presenter's graphics chains on the software GPU: a 342 x 224 picture
// drawn into a 1920 x 1080 drawable (fitted 1920 x 1078 at y = 1), as the
// display thread draws it. Each iteration changes one pixel so the one-picture
// cache does not serve it, except in the cached redraw.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "macos/graphics_settings.h"
#include "macos/metal_graphics.h"
#include "macos/presentation.h"
#include "platform/soft_gpu.h"

namespace {

constexpr int kWidth = 342;
constexpr int kHeight = 224;

struct Bench {
  SoftGpuDevice* device;
  std::unique_ptr<Qel1MetalGraphics> graphics;
  SoftGpuTextureRef drawable;
  SoftGpuViewport viewport;
  std::vector<uint32_t> pixels;
  Qel1GraphicsSettings settings;

  Bench(int extra_threads, int display, int upscaler) {
    device = soft_gpu_device_create(extra_threads);
    std::string error;
    graphics.reset(Qel1MetalGraphics::initWithDevice(device, nullptr, &error));
    drawable = soft_gpu_new_texture(device, SoftGpuPixelFormat::kBGRA8Unorm, 1920, 1080, false, true);
    Qel1Rect fit{};
    Qel1FitPicture(Qel1PresentationWidth(kWidth), kHeight, 1920, 1080, &fit);
    viewport = SoftGpuViewport{double(fit.x), double(fit.y), double(fit.w), double(fit.h), 0, 1};
    pixels.resize(kWidth * kHeight);
    // Tiles, gradients and a dither: something like a game frame.
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t r = static_cast<uint32_t>((x * 3) & 0xF8);
        const uint32_t g = static_cast<uint32_t>(((x / 16 + y / 16) & 1) ? 0xC0 : 0x40);
        const uint32_t b = static_cast<uint32_t>(((x + y) & 1) ? y : 0xFF - y) & 0xF8;
        pixels[y * kWidth + x] = 0xFF000000u | r << 16 | g << 8 | b;
      }
    }
    Qel1GraphicsDefault(&settings);
    settings.display = display;
    settings.upscaler = upscaler;
  }
  ~Bench() {
    graphics.reset();
    drawable.reset();
    soft_gpu_device_destroy(device);
  }
  void draw(benchmark::State& state, bool change) {
    for (auto _ : state) {
      if (change) pixels[0] ^= 1;
      SoftGpuCommandBuffer buffer(device);
      if (!graphics->encodePixels(pixels.data(), kWidth, kHeight, drawable, viewport, settings, &buffer)) {
        state.SkipWithError("encode failed");
        break;
      }
      buffer.commit();
      benchmark::DoNotOptimize(drawable->bgra[540 * 1920 + 960]);
    }
    state.counters["threads"] = soft_gpu_device_threads(device);
  }
};

void BM_CrtChain1920x1080(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)), 1, 0);
  b.draw(state, true);
}
// -1: the presenter's pool (processor count less two, at most 7 extra).
BENCHMARK(BM_CrtChain1920x1080)->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CrtCachedRedraw1920x1080(benchmark::State& state) {
  Bench b(-1, 1, 0);
  b.draw(state, false);
}
BENCHMARK(BM_CrtCachedRedraw1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upscaler1920x1080(benchmark::State& state) {
  Bench b(-1, 0, static_cast<int>(state.range(0)));
  b.draw(state, true);
}
BENCHMARK(BM_Upscaler1920x1080)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
