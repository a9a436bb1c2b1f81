// Transfers between bodies: two generated routines (runtime/bench/
// transfers.lst) that jump to each other, directly and through a table, a
// thousand times per call. Items per second are transfers per second: the
// cost of leaving one body for another, which a guest loop through bodies
// pays on every pass.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/body_kit.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "runtime/bench/bench_transfers.image.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

uint32_t Ping_M0X0(CpuState* st);  // generated from transfers.lst
uint32_t Pong_M0X0(CpuState* st);

namespace {

constexpr uint16_t kTransfers = 1000;
const RecompDispatchEntry kTable[] = {{0x809100, {Ping_M0X0, nullptr, nullptr, nullptr}, 0},
                                      {0x809120, {Pong_M0X0, nullptr, nullptr, nullptr}, 0}};

void boot() {
  qel_test::reset_runtime();
  static std::vector<uint8_t> image;
  if (image.empty()) {
    qel_test::RomImage rom;
    qel_listing::bench_transfers.each_byte([&](uint32_t a, uint8_t v) { rom.put8(a, v); });
    image = rom.bytes();
  }
  vexa_free(g_vexa);
  g_vexa = nullptr;
  VexaInit(image.data(), static_cast<uint32_t>(image.size()));
  recomp_dispatch_set_view({kTable, 2});
  qel_test::native_cpu();
  g_cpu.pb = 0x80;
}

// A JSR from $80:8000 with the count set: Ping runs count times and
// transfers each time but the last, and Pong as often.
uint32_t run_loop() {
  constexpr uint16_t count = kTransfers / 2 + 1;
  g_ram[0x40] = static_cast<uint8_t>(count);
  g_ram[0x41] = static_cast<uint8_t>(count >> 8);
  g_cpu.s = 0x01FD;
  g_ram[0x01FF] = 0x80;
  g_ram[0x01FE] = 0x02;
  g_cpu.call_kind = kCallKindJsr;
  return Ping_M0X0(&g_cpu);
}

void BM_TransfersBetweenBodies(benchmark::State& state) {
  boot();
  for (auto _ : state) benchmark::DoNotOptimize(run_loop());
  if (g_ram[0x40] != 0 || g_cpu.s != 0x01FF) state.SkipWithError("the loop did not end at its caller");
  state.SetItemsProcessed(state.iterations() * kTransfers);
}
BENCHMARK(BM_TransfersBetweenBodies);

}  // namespace
