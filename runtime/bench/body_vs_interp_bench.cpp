// The same guest routine (a 256-word checksum loop over WRAM, runtime/bench/
// checksum.lst) run as its generated body and interpreted through the
// fallback that compiled code uses for a callee without a body. The ratio of
// the two times is what static recompilation buys; items per second are
// routine calls per second. A body written by hand in kit calls, as bodies
// were before the generator, is kept as the reference the generated code
// must match in speed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/body_kit.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "runtime/bench/bench_checksum.image.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

uint32_t Checksum_M0X0(CpuState* st);  // generated from checksum.lst

namespace {

constexpr uint32_t kEntry = 0x809000;

uint32_t HandWrittenChecksum_M0X0(CpuState* st) {
  BODY("HandWrittenChecksum_M0X0", kEntry);
  RUN(0x809000, 6);
  b.ldx_imm(0x0000);
  b.lda_imm(0x0000);
loop:
  LOOP_HEAD();
  RUN(0x809006, 17);
  b.clc();
  b.adc(b.lngx(0x7E2000));
  b.inx();
  b.inx();
  b.cpx_imm(0x0200);
  if (b.ne()) {
    b.branch_taken();
    goto loop;
  }
  RUN(0x809012, 10);
  b.sta(b.dp(0x10));
  return b.rts(0x809014);
}

const RecompDispatchEntry kTable[] = {{kEntry, {Checksum_M0X0, nullptr, nullptr, nullptr}, 0}};
const RecompDispatchEntry kHandWrittenTable[] = {{kEntry, {HandWrittenChecksum_M0X0, nullptr, nullptr, nullptr}, 0}};

// A console booted from an image holding the routine; WRAM holds the data.
void boot(bool with_body, bool hand_written = false) {
  qel_test::reset_runtime();
  static std::vector<uint8_t> image;
  if (image.empty()) {
    qel_test::RomImage rom;
    qel_listing::bench_checksum.each_byte([&](uint32_t a, uint8_t v) { rom.put8(a, v); });
    image = rom.bytes();
  }
  vexa_free(g_vexa);
  g_vexa = nullptr;
  VexaInit(image.data(), static_cast<uint32_t>(image.size()));
  if (with_body) recomp_dispatch_set_view({hand_written ? kHandWrittenTable : kTable, 1});
  qel_test::native_cpu();
  g_cpu.pb = 0x80;
  for (uint32_t i = 0; i < 0x200; ++i) g_ram[0x2000 + i] = static_cast<uint8_t>(i * 7 + 3);
}

// As a JSR from $80:8000 leaves the stack.
void push_return() {
  g_cpu.s = 0x01FF;
  g_ram[0x01FF] = 0x80;
  g_ram[0x01FE] = 0x02;
  g_cpu.s = 0x01FD;
  g_cpu.call_kind = kCallKindJsr;
}

uint16_t run_body(RecompBody body = Checksum_M0X0) {
  push_return();
  body(&g_cpu);
  return g_cpu.a;
}

uint16_t run_interpreted() {
  push_return();
  interp_tier_run_call_frame(&g_cpu, kEntry, 0x808000, kCallKindJsr, nullptr);
  return g_cpu.a;
}

void BM_RoutineAsBody(benchmark::State& state) {
  boot(true);
  const uint16_t expected = run_body();
  for (auto _ : state) benchmark::DoNotOptimize(run_body());
  if (g_cpu.a != expected) state.SkipWithError("the body's result changed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoutineAsBody);

void BM_RoutineAsHandWrittenBody(benchmark::State& state) {
  boot(true);
  const uint16_t expected = run_body();
  boot(true, true);
  if (run_body(HandWrittenChecksum_M0X0) != expected) state.SkipWithError("the two bodies disagree");
  for (auto _ : state) benchmark::DoNotOptimize(run_body(HandWrittenChecksum_M0X0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoutineAsHandWrittenBody);

void BM_RoutineInterpreted(benchmark::State& state) {
  boot(false);
  const uint16_t interpreted = run_interpreted();
  boot(true);
  if (run_body() != interpreted) state.SkipWithError("interpreter and body disagree");
  boot(false);
  for (auto _ : state) benchmark::DoNotOptimize(run_interpreted());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoutineInterpreted);

}  // namespace
