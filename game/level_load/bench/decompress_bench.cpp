// The graphics decompressor unpacking one packed block with a 16 KiB command
// stream (literal runs, fills, copies and dictionary words; about 56 KiB of
// output) as its generated bodies and interpreted through the fallback that
// compiled code uses for a callee without a body. Bytes per second are
// output bytes; the ratio of the two times is what the bodies buy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/level_load/level_load_decompress.bodies.h"
#include "game/level_load/level_load_decompress.image.h"
#include "game/level_load/tests/packed_block.h"
#include "game/routines.h"
#include "runtime/body_kit.h"
#include "runtime/interp_tier.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/image_boot.h"
#include "testsupport/test_env.h"

namespace {

constexpr uint32_t kEntry = 0xB896FC;
constexpr uint32_t kBlock = 0xC50000;
constexpr uint32_t kBufferStart = 0x79FC;

packed_block::Block make_block() {
  packed_block::Block b;
  for (int n = 0; n < 64; ++n) b.dictionary[n] = static_cast<uint16_t>(0x1357 * n + 0x2468);
  uint16_t out = 0;
  for (int i = 0; b.stream.size() < 16384; ++i) {
    std::vector<uint8_t> literal(12);
    for (size_t k = 0; k < literal.size(); ++k) literal[k] = static_cast<uint8_t>(i * 7 + k * 13);
    b.literal(literal).fill(24, static_cast<uint8_t>(i));
    b.copy(32, static_cast<uint16_t>(out > 200 ? out - 200 : 0));
    b.word(static_cast<uint8_t>(i)).word(static_cast<uint8_t>(i + 9)).word(63).word(0);
    out = static_cast<uint16_t>(out + 12 + 24 + 32 + 8);
  }
  return b;
}

uint32_t output_bytes() {
  static const uint32_t n = [] {
    const packed_block::Block b = make_block();
    const std::vector<uint8_t> bytes = b.bytes();
    return packed_block::unpack([&](uint32_t a) { return bytes[a - kBlock]; }, kBlock, {}).written;
  }();
  return n;
}

void boot(bool with_bodies) {
  static std::vector<uint8_t> image;
  if (image.empty()) {
    qel_test::RomImage rom;
    qel_listing::level_load_decompress.each_byte([&](uint32_t a, uint8_t v) { rom.put8(a, v); });
    rom.put(kBlock, make_block().bytes());
    image = rom.bytes();
  }
  qel_test::boot_image(image, with_bodies ? qel1_install_dispatch_table : nullptr);
  g_cpu.db = 0x80;
}

// As a JSL from $B9:8000 leaves the stack, with the block's bank and address.
void prepare() {
  g_cpu.s = 0x01FF;
  g_ram[0x01FF] = 0xB9;
  g_ram[0x01FE] = 0x80;
  g_ram[0x01FD] = 0x03;
  g_cpu.s = 0x01FC;
  g_cpu.call_kind = kCallKindJsl;
  g_cpu.pb = 0xB8;
  g_cpu.a = kBlock >> 16;
  g_cpu.y = static_cast<uint16_t>(kBlock);
}

uint16_t run_body() {
  prepare();
  GFX_DecompressToWRAM(&g_cpu);
  return g_cpu.x;
}

uint16_t run_interpreted() {
  prepare();
  interp_tier_run_call_frame(&g_cpu, kEntry, 0xB98000, kCallKindJsl, nullptr);
  return g_cpu.x;
}

std::vector<uint8_t> output() { return std::vector<uint8_t>(g_ram + kBufferStart, g_ram + kBufferStart + 0x10000); }

void BM_DecompressAsBody(benchmark::State& state) {
  boot(true);
  run_body();
  const std::vector<uint8_t> expected = output();
  for (auto _ : state) benchmark::DoNotOptimize(run_body());
  if (output() != expected) state.SkipWithError("the body's output changed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * output_bytes());
}
BENCHMARK(BM_DecompressAsBody)->Unit(benchmark::kMicrosecond);

void BM_DecompressInterpreted(benchmark::State& state) {
  boot(true);
  run_body();
  const std::vector<uint8_t> compiled = output();
  boot(false);
  run_interpreted();
  if (output() != compiled) state.SkipWithError("interpreter and body disagree");
  for (auto _ : state) benchmark::DoNotOptimize(run_interpreted());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * output_bytes());
}
BENCHMARK(BM_DecompressInterpreted)->Unit(benchmark::kMicrosecond);

}  // namespace
