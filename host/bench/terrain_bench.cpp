// The terrain steps of one composed frame at 16:9: calibration (four source
// hypotheses on two sample grids), the shadow set-up with WsShadowFrame, and
// the margin prefill, on synthetic levels that calibrate fully.
//   0 "vertical": a solid vertical level, plain prefill;
//   1 "vertical walls, adjacency": open space beyond walls on both sides,
//     QEL1_WS_WALL_ADJACENCY=1 (classification, pair table and walks);
//   2 "vertical walls, continuation": the same level with the default repair;
//   3 "horizontal": a horizontal level (definitions in the alternative bank).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "game/wram.h"
#include "host/frame_composer.h"
#include "host/margin_prefill.h"
#include "host/qel1_game.h"
#include "host/terrain_calibration.h"
#include "host/tests/terrain_level.h"
#include "ppu/ws_shadow.h"
#include "runtime/dispatch.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/test_env.h"

namespace {

using terrain_test::Kind;
using terrain_test::Level;

Level make_level(int kind) {
  if (kind == 3) {
    Level level(kQel1LayoutHorizontal, 0xC8, 0x0000, 0xC9, 0x0000, 512, 16);
    level.fill([](int c, int r) { return static_cast<uint16_t>(1 + (c * 16 + r) % 1500); });
    return level;
  }
  Level level(kQel1LayoutVertical, 0xE9, 0x0000, 0xD0, 0x0000, 64, 512);
  for (uint16_t n = 1600; n < 2000; ++n) level.define(n, Kind::Empty);
  level.fill([kind](int c, int r) {
    // Walls: metatile columns 16-17 and 22-23 solid, open space around them.
    const bool open = kind != 0 && (c < 16 || (c > 17 && c < 22) || c > 23) && (r % 8) != 0;
    return static_cast<uint16_t>(open ? 1600 + (c * 7 + r) % 400 : 1 + (c * 37 + r * 11) % 1500);
  });
  return level;
}

void BM_TerrainFrame(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  qel_test::reset_runtime();
  qel1_host_reset_process_state_for_tests();
  ws_shadow_reset_process_state_for_tests();
  unsetenv("QEL1_WS_WALL_ADJACENCY");
  if (kind == 1) setenv("QEL1_WS_WALL_ADJACENCY", "1", 1);

  const Level level = make_level(kind);
  qel_test::RomImage rom;
  level.place(rom);
  const std::vector<uint8_t> image = rom.bytes();
  RtlRegisterGame(Qel1GameInfo());
  VexaInit(image.data(), static_cast<uint32_t>(image.size()));

  const int x = kind == 3 ? 4000 : 512, y = kind == 3 ? 0 : 4000;
  qel_test::set_wram8(0x7E0000 + wram::Level_MapBank, level.map_bank());
  qel_test::set_wram16(0x7E0000 + wram::Level_MapPointers, level.map_offset());
  qel_test::set_wram8(0x7E0000 + wram::Level_AltDefinitionBank, level.definition_bank());
  qel_test::set_wram16(0x7E0000 + wram::Level_MetatileDefinitions, level.definition_offset());
  qel_test::set_wram16(0x7E0000 + wram::Camera_X, static_cast<uint16_t>(x));
  qel_test::set_wram16(0x7E0000 + wram::Camera_Y, static_cast<uint16_t>(y));
  qel_test::set_wram16(0x7E0000 + wram::Camera_MinX, 0);
  qel_test::set_wram16(0x7E0000 + wram::Camera_MaxX, kind == 3 ? 8000 : 1024);
  ppu_write(g_ppu, 0x05, 0x01);
  ppu_write(g_ppu, 0x07, 0x01);
  ppu_write(g_ppu, 0x0B, 0x02);
  ppu_write(g_ppu, 0x2C, 0x01);
  g_ppu->regs.hofs[0] = static_cast<uint16_t>(x & 0x3FF);
  g_ppu->regs.vofs[0] = static_cast<uint16_t>(y & 0x3FF);
  terrain_test::fill_characters(g_ppu->mem.vram);
  terrain_test::fill_tilemap(g_ppu, 0, level, x / 8, y / 8);

  Qel1FrameComposerState composer{};
  bool provided = true;
  for (auto _ : state) {
    Qel1TerrainFrame f{};
    f.ppu = g_ppu;
    f.wram = g_ram;
    f.extra = 43;
    f.wide_mask = 1;
    f.terrain_layer = 0;
    Qel1VideoAlignTerrain(&composer, &f);
    if (f.terrain_provided && f.needs_prefill) Qel1VideoPrefillMargins(&composer, &f);
    provided = provided && f.terrain_provided;
    benchmark::DoNotOptimize(f);
  }
  static const char* const kNames[] = {"vertical", "vertical walls, adjacency", "vertical walls, continuation",
                                       "horizontal"};
  state.SetLabel(provided ? kNames[kind] : "NO TERRAIN");
  unsetenv("QEL1_WS_WALL_ADJACENCY");
}
BENCHMARK(BM_TerrainFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
