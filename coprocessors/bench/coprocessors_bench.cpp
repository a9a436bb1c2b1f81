// Throughput of the two chips against emulated time: the Numra has to run
// 7,600,000 instructions and the Quadrix 20,000,000 cycles per second of the
// master clock, and both are synced once per interpreted main-CPU instruction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "coprocessors/numra.h"
#include "coprocessors/quadrix.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;

// A firmware that spins on the handshake flag, as firmware does between commands.
void BM_NumraInterpreterOneEmulatedMillisecond(benchmark::State& state) {
  NumraState* s = numra_create();
  s->program[0] = 2u << 22 | 0x0BEu << 13 | 0u << 2;  // jump to itself while host_ready is set
  s->regs.host_ready = 1;
  s->firmware_loaded = 1;
  uint64_t t = 0;
  numra_sync(s, t);
  const uint64_t step = kMasterHz / 1000;
  for (auto _ : state) {
    // The syncs of one millisecond, one per main-CPU instruction (about 8 master cycles each).
    for (uint64_t done = 0; done < step; done += 8) numra_sync(s, t += 8);
  }
  state.SetItemsProcessed(static_cast<int64_t>(numra_instructions_executed(s)));
  state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                         benchmark::Counter::kIsRate);
  numra_destroy(s);
}
BENCHMARK(BM_NumraInterpreterOneEmulatedMillisecond);

// A program page of additions closed by a jump back.
void BM_QuadrixExecutionOneEmulatedMillisecond(benchmark::State& state) {
  std::vector<uint8_t> rom(0x10000, 0);
  for (int i = 0; i < 254; ++i) {
    rom[2 * i] = 0x01;  // acc += 1
    rom[2 * i + 1] = 0x84;
  }
  rom[2 * 254] = 0x00;  // jump to 0
  rom[2 * 254 + 1] = 0x08;
  QuadrixState* q = quadrix_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
  quadrix_synthesize_data_rom(q);
  quadrix_io_write(q, 0x7F4A, 0x80);  // program base $00:8000
  uint64_t t = 0;
  quadrix_sync(q, t);
  quadrix_io_write(q, 0x7F4F, 0);
  const uint64_t step = kMasterHz / 1000;
  for (auto _ : state) {
    for (uint64_t done = 0; done < step; done += 8) quadrix_sync(q, t += 8);
  }
  state.SetItemsProcessed(static_cast<int64_t>(quadrix_instructions_executed(q)));
  state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                         benchmark::Counter::kIsRate);
  quadrix_destroy(q);
}
BENCHMARK(BM_QuadrixExecutionOneEmulatedMillisecond);

}  // namespace
