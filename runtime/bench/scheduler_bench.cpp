// The per-frame scheduler stepping the busy interpreted loop of the
// interpreter's benchmark (testsupport/busy_loop.h; nothing in it is ever
// idle), one emulated frame per iteration, with the idle detection on and
// off. The ratio of the two times is what the idle detection costs. The
// audio processor is detached so that only interpreting is timed. Items per
// second are interpreted instructions per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "tools/asm816/asm816.h"
#include "testsupport/busy_loop.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

constexpr uint32_t kEntry = 0x808000;
constexpr uint64_t kFrame = 357368;

void run_frames(benchmark::State& state, bool idle_detection) {
  qel_test::reset_runtime();
  static std::vector<uint8_t> image;
  if (image.empty()) {
    qel_test::RomImage rom;
    qel_test::assemble(qel_test::kBusyLoopSource).place(rom);
    image = rom.bytes();
  }
  vexa_free(g_vexa);
  g_vexa = nullptr;
  if (VexaInit(image.data(), static_cast<uint32_t>(image.size())) == nullptr) {
    state.SkipWithError("the console could not be made");
    return;
  }
  Apu* const apu = g_vexa->apu;
  g_vexa->apu = nullptr;
  qel_test::native_cpu();
  g_cpu.pb = 0x80;
  g_cpu.db = 0x80;
  interp_bridge_set_idle_detection_for_benchmarks(idle_detection);
  uint32_t pc = kEntry;
  const uint64_t steps_before = g_interp816_insns_total;
  for (auto _ : state) {
    interp_bridge_set_master_deadline(g_cpu.master_clock + kFrame);
    interp_bridge_run_until_quiescent(&g_cpu, pc);
    pc = interp_bridge_lle_resume_pc();
  }
  interp_bridge_set_master_deadline(0);
  interp_bridge_set_idle_detection_for_benchmarks(true);
  g_vexa->apu = apu;
  const uint64_t steps = g_interp816_insns_total - steps_before;
  if (steps < static_cast<uint64_t>(state.iterations()) * 1000) state.SkipWithError("the loop stopped early");
  state.SetItemsProcessed(static_cast<int64_t>(steps));
}

void BM_SchedulerBusyLoop(benchmark::State& state) { run_frames(state, true); }
void BM_SchedulerBusyLoopIdleDetectionOff(benchmark::State& state) { run_frames(state, false); }

BENCHMARK(BM_SchedulerBusyLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchedulerBusyLoopIdleDetectionOff)->Unit(benchmark::kMicrosecond);

}  // namespace
