// Interpreted instructions per second on a mixed loop (loads, stores, adds,
// read-modify-writes, stack, calls, branches, width changes) over a flat
// 16 MiB bus. The items-per-second figure is instructions per second.
#include <benchmark/benchmark.h>

#include "runtime/interp816.h"
#include "tools/asm816/asm816.h"
#include "tools/asm816/asm816.h"
#include "testsupport/busy_loop.h"
#include "testsupport/flat_bus.h"

namespace {

void run_mixed_loop(benchmark::State& state, bool word_callbacks) {
  qel_test::FlatBus bus;
  Interp816State st{};
  interp816_setup(&st, nullptr, nullptr, nullptr);
  bus.attach(&st, word_callbacks);
  bus.take_words = false;  // offered and declined, as most accesses are by the bridge
  bus.put(qel_test::assemble(qel_test::kBusyLoopSource));
  bus.put16(0x000010, 0x3000);
  st.flag_e = 0;
  st.s = 0x01FF;
  st.db = 0x7E;
  st.pb = 0x80;
  st.pc = 0x8000;
  constexpr int kSteps = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) interp816_runOpcode(&st);
  }
  benchmark::DoNotOptimize(st.a);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_InterpMixedLoop(benchmark::State& state) { run_mixed_loop(state, false); }
void BM_InterpMixedLoopWordCallbacks(benchmark::State& state) { run_mixed_loop(state, true); }

BENCHMARK(BM_InterpMixedLoop);
BENCHMARK(BM_InterpMixedLoopWordCallbacks);

}  // namespace
