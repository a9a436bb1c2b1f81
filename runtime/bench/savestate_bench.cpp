// Save states in memory, as rewind uses them: measuring, saving and loading a
// whole console (2 KiB of save RAM, no game data).
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/rtl.h"
#include "runtime/savestate.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

// Boots the console on the first call and sizes the buffer to one whole state; later calls find it
// non-empty and return the same storage. The benchmarks call this before their timed loops, so
// whichever runs first pays for the boot untimed.
std::vector<uint8_t>& state_buffer() {
  static std::vector<uint8_t> buffer;
  if (buffer.empty()) {
    qel_test::reset_runtime();
    static const std::vector<uint8_t> rom = qel_test::RomImage().bytes();
    VexaInit(rom.data(), static_cast<uint32_t>(rom.size()));
    qel_test::native_cpu();
    // A null buffer of size 0 only asks for the state's size, so the console must be up by here.
    buffer.resize(RtlSaveSnapshotToMemory(nullptr, 0));
  }
  return buffer;
}

void BM_MeasureState(benchmark::State& state) {
  // Called only for the boot; the buffer itself is not used.
  state_buffer();
  for (auto _ : state) benchmark::DoNotOptimize(RtlSaveSnapshotToMemory(nullptr, 0));
}
BENCHMARK(BM_MeasureState);

void BM_SaveStateToMemory(benchmark::State& state) {
  std::vector<uint8_t>& buffer = state_buffer();
  for (auto _ : state) benchmark::DoNotOptimize(RtlSaveSnapshotToMemory(buffer.data(), buffer.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_SaveStateToMemory);

void BM_LoadStateFromMemory(benchmark::State& state) {
  std::vector<uint8_t>& buffer = state_buffer();
  // Without this save the buffer could still hold the zeros from resize, as when this benchmark
  // runs alone.
  RtlSaveSnapshotToMemory(buffer.data(), buffer.size());
  for (auto _ : state) benchmark::DoNotOptimize(RtlLoadSnapshotFromMemory(buffer.data(), buffer.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_LoadStateFromMemory);

}  // namespace
