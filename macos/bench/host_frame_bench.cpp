// A whole headless frame of the desktop program on the synthetic guest image:
// the emulated frame (runtime, interpreter, audio processor), drawing and
// frame composition at 16:9, the diagnostics and the audio pump into SDL's
// dummy audio device; and the same with presentation preparation into a
// software SDL renderer. Frames per second are reported as "fps".
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/qel1_game.h"
#include "host/ws_view.h"
#include "macos/audio_pump.h"
#include "macos/frontend_state.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "macos/tests/guest_image.h"
#include "runtime/rtl.h"
#include "testsupport/test_env.h"

namespace {

// The console, audio device and window, made once for the process.
struct HeadlessProgram {
  std::vector<uint8_t> rom;
  bool ok = false;
  bool video = false;

  HeadlessProgram() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return;
    qel_test::reset_runtime();
    rom = program_test::guest_image(program_test::kGreenGuest).bytes();
    RtlRegisterGame(Qel1GameInfo());
    if (VexaInit(rom.data(), static_cast<uint32_t>(rom.size())) == nullptr) return;
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1GraphicsDefault(&g_frontend.graphics);
    g_frontend.frame_width = Qel1VideoWidth();
    Qel1BeginDrawing(g_frame_pixels, static_cast<uint32_t>(g_frontend.frame_width) * 4);
    InitAudio();
    video = InitVideo();
    ok = true;
  }
};

HeadlessProgram& program() {
  static HeadlessProgram p;
  return p;
}

// Runs whole frames (with presentation preparation when asked) and reports the rate.
void run_frames(benchmark::State& state, bool present) {
  if (!program().ok || (present && !program().video)) {
    state.SkipWithError("the synthetic console or the window could not be made");
    return;
  }
  for (auto _ : state) {
    if (!Qel1RunEmulatedFrame(0, nullptr)) {
      state.SkipWithError("the guest stopped");
      return;
    }
    if (present) PreparePresentation();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HeadlessFrame(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_HeadlessFrame)->Unit(benchmark::kMillisecond);

void BM_HeadlessFrameAndPresentation(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_HeadlessFrameAndPresentation)->Unit(benchmark::kMillisecond);

}  // namespace
