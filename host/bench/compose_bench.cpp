// One composed frame (Qel1DrawPpuFrame) of a busy picture: mode 1 with three
// background layers, 64-wide BG1 and BG2 tilemaps, 128 sprites and colour
// math, at 342 pixels (16:9). "wide" draws the widened picture with a
// presentation bias (terrain supplied by a stand-in step), "centred" the
// fallback that frames without terrain get, "native" the 4:3 picture.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "game/wram.h"
#include "host/frame_composer.h"
#include "host/qel1_game.h"
#include "host/terrain_calibration.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "runtime/dispatch.h"
#include "runtime/rtl.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

void provide_terrain(Qel1FrameComposerState*, Qel1TerrainFrame* frame) { frame->terrain_provided = true; }

// Registers of the scene: tilemaps at $0000 (BG1, 64 wide), $0800 (BG2, 64
// wide), $1000 (BG3); characters above; 16/32-pixel sprites; main screen
// BG1-BG3 and sprites, sub screen BG3 added at half to BG1 and BG2.
constexpr uint8_t kSceneRegisters[][2] = {
    {0x07, 0x01}, {0x08, 0x09}, {0x09, 0x10}, {0x0B, 0x32}, {0x0C, 0x05}, {0x05, 0x09}, {0x01, 0x62},
    {0x0D, 0x35}, {0x0D, 0x01}, {0x2C, 0x17}, {0x2D, 0x04}, {0x30, 0x02}, {0x31, 0x43}, {0x00, 0x0F},
};

void busy_scene() {
  Ppu* ppu = g_ppu;
  std::mt19937 rng(42);
  for (uint16_t& v : ppu->mem.vram) v = static_cast<uint16_t>(rng());
  for (uint16_t& v : ppu->mem.cgram) v = static_cast<uint16_t>(rng() & 0x7FFF);
  for (int n = 0; n < 128; ++n) {
    ppu->mem.oam[2 * n] = static_cast<uint16_t>((rng() % 256) | ((rng() % 224) << 8));
    ppu->mem.oam[2 * n + 1] = static_cast<uint16_t>(rng());
  }
  for (uint8_t& v : ppu->mem.oam_high) v = static_cast<uint8_t>(rng() & 0xAA);
  for (const auto& r : kSceneRegisters) ppu_write(ppu, r[0], r[1]);
  qel_test::set_wram16(0x7E0000 + wram::Camera_X, 0x1010);  // 16 pixels from the level's left limit
  qel_test::set_wram16(0x7E0000 + wram::Camera_MinX, 0x1000);
  qel_test::set_wram16(0x7E0000 + wram::Camera_MaxX, 0x3000);
}

enum Mode { kWide = 0, kCentred = 1, kNative = 2 };

void BM_ComposedFrame(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  qel_test::reset_runtime();
  qel1_host_reset_process_state_for_tests();
  static const std::vector<uint8_t> image = qel_test::RomImage().bytes();
  RtlRegisterGame(Qel1GameInfo());
  VexaInit(image.data(), static_cast<uint32_t>(image.size()));
  busy_scene();
  Qel1VideoSetAspect(mode == kNative ? kQel1Aspect4x3 : kQel1Aspect16x9);
  Qel1ComposerSetTerrainStepForTests(mode == kWide ? provide_terrain : nullptr);
  const int width = Qel1VideoWidth();
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * 224);
  Qel1BeginDrawing(pixels.data(), static_cast<uint32_t>(width) * 4);
  for (auto _ : state) {
    Qel1DrawPpuFrame();
    benchmark::DoNotOptimize(pixels.data());
  }
  static const char* const kNames[] = {"wide 342, glide bias", "centred fallback 342", "native 256"};
  state.SetLabel(kNames[mode]);
  Qel1ComposerSetTerrainStepForTests(nullptr);
}
BENCHMARK(BM_ComposedFrame)->Arg(kWide)->Arg(kCentred)->Arg(kNative)->Unit(benchmark::kMicrosecond);

}  // namespace
