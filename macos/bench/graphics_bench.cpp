// The presenter's graphics chains on the software GPU and on OpenGL: a
// 342 x 224 picture drawn into a 1920 x 1080 drawable (fitted 1920 x 1078 at
// y = 1), as the display thread draws it. Each iteration changes one pixel so
// the one-picture cache does not serve it, except in the cached redraw.
//
// OpenGL runs in a hidden window on a private Xvfb with Mesa's software
// driver (llvmpipe), the way the tests run it; each iteration waits for the
// GPU to finish (the fence behind the passes), and the window variant also
// swaps, as the presenter does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "macos/gl_graphics.h"
#include "macos/graphics_settings.h"
#include "macos/metal_graphics.h"
#include "macos/presentation.h"
#include "macos/tests/gl_window.h"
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

// One OpenGL context for all OpenGL benchmarks of the run.
struct GlBench {
  gl_test::GlWindow window;
  std::unique_ptr<Qel1GlGraphics> graphics;
  std::string why;
  bool ready = false;

  GlBench() {
    if (!window.open(1920, 1080, &why)) return;
    graphics.reset(Qel1GlGraphics::create(window.context(), nullptr, &why));
    ready = graphics != nullptr;
  }
  static GlBench& get() {
    static GlBench bench;
    return bench;
  }
};

void gl_draw(benchmark::State& state, int display, int upscaler, bool change, bool to_window) {
  GlBench& gl = GlBench::get();
  if (!gl.ready) {
    state.SkipWithError(("no OpenGL context: " + gl.why).c_str());
    return;
  }
  Bench b(0, display, upscaler);  // the picture, viewport and settings
  Qel1GlTextureRef target = to_window ? Qel1GlWindowTarget(1920, 1080)
                                      : gl.graphics->texture(1920, 1080, SoftGpuPixelFormat::kBGRA8Unorm, false);
  for (auto _ : state) {
    if (change) b.pixels[0] ^= 1;
    Qel1GlCommandBuffer buffer;
    if (!gl.graphics->encodePixels(b.pixels.data(), kWidth, kHeight, target, b.viewport, b.settings, &buffer)) {
      state.SkipWithError("encode failed");
      break;
    }
    if (to_window) SDL_GL_SwapWindow(gl.window.window());
    buffer.commit();
    if (!buffer.wait()) {
      state.SkipWithError("the GPU did not finish");
      break;
    }
  }
}

void BM_GlCrtChain1920x1080(benchmark::State& state) { gl_draw(state, 1, 0, true, false); }
BENCHMARK(BM_GlCrtChain1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlCrtChainToWindow1920x1080(benchmark::State& state) { gl_draw(state, 1, 0, true, true); }
BENCHMARK(BM_GlCrtChainToWindow1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlCrtCachedRedraw1920x1080(benchmark::State& state) { gl_draw(state, 1, 0, false, false); }
BENCHMARK(BM_GlCrtCachedRedraw1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlUpscaler1920x1080(benchmark::State& state) { gl_draw(state, 0, static_cast<int>(state.range(0)), true, false); }
BENCHMARK(BM_GlUpscaler1920x1080)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
