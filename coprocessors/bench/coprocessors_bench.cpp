// Throughput of the chips against emulated time: the Numra has to run
// 7,600,000 instructions and the Quadrix 20,000,000 cycles per second of the
// master clock, the Rastor up to one instruction per master cycle (21,477,272
// per second with the fast clock and cached code), the Kelvo's second CPU one
// cycle per two master cycles, and all are synced once per interpreted
// main-CPU instruction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "coprocessors/kelvo.h"
#include "coprocessors/numra.h"
#include "coprocessors/quadrix.h"
#include "coprocessors/rastor.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;

// One emulated millisecond of `chip` a round, from master time 0 (where the
// chip was last synced): the syncs one main-CPU instruction apart (about 8
// master cycles each), as the console makes them. The chip's instructions are
// the items; the rounds, a thousand to the emulated second, give the realtime
// factor.
template <class Chip>
void run_milliseconds(benchmark::State& state, Chip* chip, void (*sync)(Chip*, uint64_t),
                      uint64_t (*executed)(const Chip*)) {
  uint64_t t = 0;
  const uint64_t step = kMasterHz / 1000;
  for (auto _ : state) {
    for (uint64_t done = 0; done < step; done += 8) sync(chip, t += 8);
  }
  state.SetItemsProcessed(static_cast<int64_t>(executed(chip)));
  state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                         benchmark::Counter::kIsRate);
}

// A firmware that spins on the handshake flag, as firmware does between commands.
void BM_NumraInterpreterOneEmulatedMillisecond(benchmark::State& state) {
  NumraState* s = numra_create();
  s->program[0] = 2u << 22 | 0x0BEu << 13 | 0u << 2;  // jump to itself while host_ready is set
  s->regs.host_ready = 1;
  s->firmware_loaded = 1;
  numra_sync(s, 0);
  run_milliseconds(state, s, numra_sync, numra_instructions_executed);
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
  quadrix_sync(q, 0);
  quadrix_io_write(q, 0x7F4F, 0);
  run_milliseconds(state, q, quadrix_sync, quadrix_instructions_executed);
  quadrix_destroy(q);
}
BENCHMARK(BM_QuadrixExecutionOneEmulatedMillisecond);

// Starts a Rastor on the fast clock at $0000 with the code in its cache.
RastorState* cached_rastor(const std::vector<uint8_t>& code, std::vector<uint8_t>& ram) {
  RastorState* s = rastor_create(nullptr, 0, ram.data(), static_cast<uint32_t>(ram.size()));
  for (unsigned k = 0; k < 512; ++k) rastor_cpu_write_io(s, static_cast<uint16_t>(0x3100 + k), k < code.size() ? code[k] : 0x01);
  rastor_cpu_write_io(s, 0x3039, 1);
  rastor_cpu_write_io(s, 0x301E, 0x00);
  rastor_cpu_write_io(s, 0x301F, 0x00);
  return s;
}

void run_rastor_milliseconds(benchmark::State& state, RastorState* s) {
  rastor_sync(s, 0);
  run_milliseconds(state, s, rastor_sync, rastor_instructions_executed);
}

// Cached arithmetic: additions, shifts and a multiply, closed by a branch back.
void BM_RastorCachedArithmeticOneEmulatedMillisecond(benchmark::State& state) {
  std::vector<uint8_t> ram(0x10000, 0);
  const std::vector<uint8_t> code = {0x51, 0x52, 0x03, 0xD4, 0x81, 0x3D, 0x63, 0x70, 0x96, 0xC1,
                                     0x05, 0xF4, 0x01};  // ... then branch to $0000
  RastorState* s = cached_rastor(code, ram);
  run_rastor_milliseconds(state, s);
  rastor_destroy(s);
}
BENCHMARK(BM_RastorCachedArithmeticOneEmulatedMillisecond);

// Plotting rows of a 4-bit-per-pixel bitmap: the colour changes with each
// pixel, R1 wraps every 256 pixels and R2 moves down a line each time.
void BM_RastorPlottingOneEmulatedMillisecond(benchmark::State& state) {
  std::vector<uint8_t> ram(0x10000, 0);
  const std::vector<uint8_t> code = {0xB1, 0x4E, 0x4C, 0xB1, 0x9E, 0x08, 0xF9, 0x01, 0xD2, 0x05, 0xF5, 0x01};
  RastorState* s = cached_rastor(code, ram);
  rastor_cpu_write_io(s, 0x303A, 0x01);
  run_rastor_milliseconds(state, s);
  rastor_destroy(s);
}
BENCHMARK(BM_RastorPlottingOneEmulatedMillisecond);
// A second-CPU loop of 16-bit memory arithmetic in internal RAM, its code
// fetched from ROM while the main CPU also runs from ROM (each fetch waits a
// cycle): LDA $10; CLC; ADC #$0001; STA $10; INX; BRA loop.
void BM_KelvoSecondCpuOneEmulatedMillisecond(benchmark::State& state) {
  std::vector<uint8_t> rom(0x10000, 0);
  const uint8_t program[] = {
      0x18, 0xFB,                    // CLC; XCE
      0xC2, 0x30,                    // REP #$30
      0xA9, 0xFF, 0x00, 0x8D, 0x2A, 0x22,  // LDA #$00FF; STA $222A
      0xA5, 0x10, 0x18, 0x69, 0x01, 0x00, 0x85, 0x10, 0xE8, 0x80, 0xF5,  // loop
  };
  std::copy(std::begin(program), std::end(program), rom.begin());
  KelvoState* k = kelvo_create(rom.data(), static_cast<uint32_t>(rom.size()), nullptr, 0);
  kelvo_sync(k, 0);
  kelvo_cpu_write(k, 0x00, 0x2203, 0x00);  // reset vector $8000
  kelvo_cpu_write(k, 0x00, 0x2204, 0x80);
  kelvo_cpu_write(k, 0x00, 0x2200, 0x00);
  kelvo_set_cpu_bus_address(k, 0x808000);
  run_milliseconds(state, k, kelvo_sync, kelvo_instructions_executed);
  kelvo_destroy(k);
}
BENCHMARK(BM_KelvoSecondCpuOneEmulatedMillisecond);

}  // namespace
