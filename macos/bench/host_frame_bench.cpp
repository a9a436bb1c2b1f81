// A whole headless frame of the desktop program on a synthetic guest image:
// the emulated frame (runtime, interpreter, audio processor), drawing and
// frame composition at 16:9, the diagnostics and the audio pump into SDL's
// dummy audio device; and the same with presentation preparation into a
// software SDL renderer. The plain guest shows only a backdrop; the text
// guest a one-layer text screen (mode 1, BG1, sprites hidden). Frames per
// second are reported as "fps"; BM_TextScreenDrawing times the drawing and
// composition of the text screen's frame alone.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/frame_composer.h"
#include "host/qel1_game.h"
#include "host/ws_view.h"
#include "macos/audio_pump.h"
#include "macos/frontend_state.h"
#include "macos/host_loop.h"
#include "macos/host_video.h"
#include "testsupport/guest_image.h"
#include "runtime/rtl.h"
#include "testsupport/test_env.h"

namespace {

enum class Guest { kPlain, kText };

// The console (made from the guest asked for), audio device and window.
// SDL and the window are made once for the process; the console is made
// again whenever another guest is asked for.
struct HeadlessProgram {
  std::vector<uint8_t> rom;
  bool sdl = false;
  bool ok = false;
  bool video = false;
  bool audio = false;
  Guest guest = Guest::kPlain;

  bool start(Guest g) {
    if (ok && guest == g) return true;
    if (!sdl) {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return false;
      sdl = true;
    }
    ok = false;
    qel_test::reset_runtime();
    qel1_host_reset_process_state_for_tests();
    rom = (g == Guest::kText ? program_test::text_screen_image()
                             : program_test::guest_image(program_test::kGreenGuest))
              .bytes();
    RtlRegisterGame(Qel1GameInfo());
    if (VexaInit(rom.data(), static_cast<uint32_t>(rom.size())) == nullptr) return false;
    Qel1VideoSetAspect(kQel1Aspect16x9);
    Qel1GraphicsDefault(&g_frontend.graphics);
    g_frontend.frame_width = Qel1VideoWidth();
    Qel1BeginDrawing(g_frame_pixels, static_cast<uint32_t>(g_frontend.frame_width) * 4);
    if (!audio) {
      InitAudio();
      audio = true;
    }
    if (!video) video = InitVideo();
    guest = g;
    ok = true;
    return true;
  }
};

HeadlessProgram& program() {
  static HeadlessProgram p;
  return p;
}

// Runs whole frames (with presentation preparation when asked) and reports the rate.
void run_frames(benchmark::State& state, Guest guest, bool present) {
  if (!program().start(guest) || (present && !program().video)) {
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

void BM_HeadlessFrame(benchmark::State& state) { run_frames(state, Guest::kPlain, false); }
BENCHMARK(BM_HeadlessFrame)->Unit(benchmark::kMillisecond);

void BM_HeadlessFrameAndPresentation(benchmark::State& state) { run_frames(state, Guest::kPlain, true); }
BENCHMARK(BM_HeadlessFrameAndPresentation)->Unit(benchmark::kMillisecond);

void BM_HeadlessTextFrame(benchmark::State& state) { run_frames(state, Guest::kText, false); }
BENCHMARK(BM_HeadlessTextFrame)->Unit(benchmark::kMillisecond);

// The drawing share of the text screen's frame: a few emulated frames set the
// screen up, then only the frame drawer (Qel1DrawPpuFrame) runs.
void BM_TextScreenDrawing(benchmark::State& state) {
  if (!program().start(Guest::kText)) {
    state.SkipWithError("the synthetic console could not be made");
    return;
  }
  for (int i = 0; i < 4; ++i) {
    if (!Qel1RunEmulatedFrame(0, nullptr)) {
      state.SkipWithError("the guest stopped");
      return;
    }
  }
  for (auto _ : state) {
    Qel1DrawPpuFrame();
    benchmark::DoNotOptimize(g_frame_pixels);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextScreenDrawing)->Unit(benchmark::kMicrosecond);

}  // namespace
