// A busy frame: mode 1 with three background layers, 128 sprites and colour
// math against the sub screen, drawn whole (lines 0-224) at the native width
// and at the widest margin the game uses (43 per side). The same frame in
// the other drawers' settings: 16 x 16 tiles, mosaic, offset-per-tile (mode
// 2), 8-bit colour (mode 3) and mode 7, at 43 per side. The per-pixel line
// path on the busy frame and on a mode-0 frame (four layers, sprites, colour
// math against the sub screen and windows), both 256 pixels wide.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ppu/ppu.h"

namespace {

Ppu* busy_ppu(std::vector<uint32_t>* frame, unsigned extra, uint32_t render_flags = 17) {
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  std::mt19937 rng(42);
  for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
  for (uint16_t& v : ppu->mem.cgram) v = static_cast<uint16_t>(rng() & 0x7FFF);
  // Tilemaps at $0000, $0800, $1000 (64-wide BG1 and BG2), characters above.
  ppu_write(ppu, 0x07, 0x01);
  ppu_write(ppu, 0x08, 0x09);
  ppu_write(ppu, 0x09, 0x10);
  ppu_write(ppu, 0x0B, 0x32);
  ppu_write(ppu, 0x0C, 0x05);
  ppu_write(ppu, 0x05, 0x09);
  ppu_write(ppu, 0x01, 0x62);  // 16 and 32 pixel sprites
  for (int n = 0; n < 128; ++n) {
    ppu->mem.oam[2 * n] = static_cast<uint16_t>((rng() % 256) | ((rng() % 224) << 8));
    ppu->mem.oam[2 * n + 1] = static_cast<uint16_t>(rng());
  }
  for (uint8_t& v : ppu->mem.oam_high) v = static_cast<uint8_t>(rng() & 0xAA);
  ppu_write(ppu, 0x0D, 0x35);
  ppu_write(ppu, 0x0D, 0x01);
  ppu_write(ppu, 0x0F, 0x10);
  ppu_write(ppu, 0x0F, 0x00);
  ppu_write(ppu, 0x2C, 0x17);  // main: BG1, BG2, BG3, sprites
  ppu_write(ppu, 0x2D, 0x04);  // sub: BG3
  ppu_write(ppu, 0x30, 0x02);
  ppu_write(ppu, 0x31, 0x43);  // add the sub screen, halved, to BG1 and BG2
  ppu_write(ppu, 0x32, 0xE4);
  ppu_write(ppu, 0x00, 0x0F);
  PpuSetExtraSpace(ppu, extra);
  PpuSetWidescreenBg3Widen(ppu, 1);
  const uint32_t width = 256 + 2 * extra;
  frame->assign(static_cast<size_t>(width) * 224, 0);
  PpuBeginDrawing(ppu, frame->data(), width * 4, render_flags);
  return ppu;
}

void BM_BusyFrame(benchmark::State& state) {
  std::vector<uint32_t> frame;
  Ppu* ppu = busy_ppu(&frame, static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    for (int y = 0; y <= 224; ++y) ppu_runLine(ppu, y);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetLabel(std::to_string(256 + 2 * state.range(0)) + " pixels wide");
  ppu_free(ppu);
}
BENCHMARK(BM_BusyFrame)->Arg(0)->Arg(43)->Unit(benchmark::kMicrosecond);

enum Variant { kBigTiles, kMosaic, kMode2, kMode3, kMode7 };

void BM_DrawerFrame(benchmark::State& state) {
  std::vector<uint32_t> frame;
  Ppu* ppu = busy_ppu(&frame, 43);
  const auto variant = static_cast<Variant>(state.range(0));
  static const char* const kNames[] = {"16x16 tiles", "mosaic 4", "mode 2", "mode 3", "mode 7"};
  switch (variant) {
    case kBigTiles: ppu_write(ppu, 0x05, 0x79); break;
    case kMosaic: ppu_write(ppu, 0x06, 0x37); break;
    case kMode2: ppu_write(ppu, 0x05, 0x02); break;
    case kMode3: ppu_write(ppu, 0x05, 0x03); break;
    case kMode7:
      ppu_write(ppu, 0x05, 0x07);
      for (uint8_t reg : {0x1B, 0x1E}) {  // M7A = M7D = 1.25
        ppu_write(ppu, reg, 0x40);
        ppu_write(ppu, reg, 0x01);
      }
      ppu_write(ppu, 0x1A, 0x80);
      break;
  }
  for (auto _ : state) {
    for (int y = 0; y <= 224; ++y) ppu_runLine(ppu, y);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetLabel(kNames[variant]);
  ppu_free(ppu);
}
BENCHMARK(BM_DrawerFrame)->DenseRange(kBigTiles, kMode7)->Unit(benchmark::kMicrosecond);

enum PerPixelScene { kBusyScene, kMode0Scene };

void BM_PerPixelFrame(benchmark::State& state) {
  std::vector<uint32_t> frame;
  Ppu* ppu = busy_ppu(&frame, 0, 16);
  const auto scene = static_cast<PerPixelScene>(state.range(0));
  if (scene == kMode0Scene) {
    static constexpr uint8_t kWrites[][2] = {
        {0x05, 0x00},
        {0x0A, 0x19},  // BG4 tilemap at $1800
        {0x0C, 0x65},
        {0x13, 0x2C},  // BG4 scroll
        {0x13, 0x00},
        {0x2C, 0x1F},  // main: BG1-BG4, sprites
        {0x2D, 0x0C},  // sub: BG3, BG4
        {0x23, 0xB2},  // BG1: window 1 and 2 inverted; BG2: both windows
        {0x24, 0x0E},  // BG3: window 1 inverted and window 2
        {0x25, 0x82},  // sprites: window 1; colour: window 2
        {0x26, 30},
        {0x27, 140},
        {0x28, 100},
        {0x29, 250},
        {0x2A, 0x24},
        {0x2E, 0x17},
        {0x2F, 0x04},
        {0x30, 0x12},  // sub screen, no math outside the colour window
        {0x31, 0x5F},
    };
    for (const auto& [reg, value] : kWrites) ppu_write(ppu, reg, value);
  }
  for (auto _ : state) {
    for (int y = 0; y <= 224; ++y) ppu_runLine(ppu, y);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetLabel(scene == kBusyScene ? "busy frame, 256 pixels wide" : "mode 0, 256 pixels wide");
  ppu_free(ppu);
}
BENCHMARK(BM_PerPixelFrame)->Arg(kBusyScene)->Arg(kMode0Scene)->Unit(benchmark::kMicrosecond);

}  // namespace
