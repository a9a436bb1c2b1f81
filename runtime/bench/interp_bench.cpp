// Interpreted instructions per second on a mixed loop (loads, stores, adds,
// read-modify-writes, stack, calls, branches, width changes) over a flat
// 16 MiB bus. The items-per-second figure is instructions per second.
#include <benchmark/benchmark.h>

#include "runtime/interp816.h"
#include "tools/asm816/asm816.h"
#include "testsupport/flat_bus.h"

namespace {

const char* const kMixedLoop = R"(
    org $80:8000
start:
    REP #$30
    LDX #$0000
    LDY #$0002
loop:
    LDA $7E:1000,X
    CLC
    ADC #$0003
    STA $7E:2000,X
    LDA ($10),Y
    EOR $1234,X
    SEP #$20
    LDA $20
    INC $22
    REP #$20
    PHA
    PLA
    JSR sub
    INX
    INX
    CPX #$0800
    BNE loop
    BRA start
sub:
    ASL $24
    LSR A
    RTS
)";

void run_mixed_loop(benchmark::State& state, bool word_callbacks) {
  qel_test::FlatBus bus;
  Interp816State st{};
  interp816_setup(&st, nullptr, nullptr, nullptr);
  bus.attach(&st, word_callbacks);
  bus.take_words = false;  // offered and declined, as most accesses are by the bridge
  bus.put(qel_test::assemble(kMixedLoop));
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
