// Guest memory access on its hot paths: WRAM, the low mirror and ROM.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/cpu_memory.h"
#include "runtime/rtl.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

void boot_console() {
  static bool booted = false;
  if (booted) return;
  booted = true;
  qel_test::reset_runtime();
  static const std::vector<uint8_t> rom = qel_test::RomImage().bytes();
  VexaInit(rom.data(), static_cast<uint32_t>(rom.size()));
  qel_test::native_cpu();
}

// Reads through `read` (a bank's reader) at addresses from `address` on, 7
// apart, kept within `mask`; the sum keeps the reads.
template <class Read>
void sweep_reads(benchmark::State& state, Read read, uint16_t address, uint16_t mask) {
  boot_console();
  uint32_t sum = 0;
  for (auto _ : state) {
    sum += read(address);
    address = static_cast<uint16_t>((address + 7) & mask);
  }
  benchmark::DoNotOptimize(sum);
}

void BM_WramRead8(benchmark::State& state) {
  sweep_reads(state, [](uint16_t address) { return cpu_read8(&g_cpu, 0x7E, address); }, 0, 0xFFFF);
}
BENCHMARK(BM_WramRead8);

void BM_LowMirrorRead16(benchmark::State& state) {
  sweep_reads(state, [](uint16_t address) { return cpu_read16(&g_cpu, 0x80, address); }, 0, 0x1FFF);
}
BENCHMARK(BM_LowMirrorRead16);

void BM_WramWrite16(benchmark::State& state) {
  boot_console();
  uint16_t address = 0;
  for (auto _ : state) {
    cpu_write16(&g_cpu, 0x7E, address, address);
    address = static_cast<uint16_t>(address + 7);
  }
}
BENCHMARK(BM_WramWrite16);

void BM_RomRead16(benchmark::State& state) {
  sweep_reads(state, [](uint16_t address) { return cpu_read16(&g_cpu, 0xC0, address); }, 0x8000, 0xFFFF);
}
BENCHMARK(BM_RomRead16);

}  // namespace
