// A booted console showing a synthetic level on BG1 (mode 1, 8x8 tiles, a
// 64-tile-wide tilemap at word 0, characters at $2000), with the WRAM words
// that name the level's terrain source and the camera, for the tests of the
// terrain steps.
#pragma once

#include <cstdlib>

#include "game/wram.h"
#include "host/frame_composer.h"
#include "host/margin_prefill.h"
#include "host/terrain_calibration.h"
#include "host/tests/host_fixture.h"
#include "host/tests/terrain_level.h"
#include "host/ws_trace.h"
#include "testsupport/test_env.h"

namespace terrain_test {

static qel_test::ResetHookRegistrar s_terrain_decode_reset(&terrain_decode_reset_process_state_for_tests);

class TerrainScene : public host_test::HostTest {
 protected:
  // Places the level in the image, boots the console and names the level in
  // WRAM ($D5/$D3 map, $D6 alternative definition bank, $1B11 definitions,
  // $1B13 the tilemap base of BG1).
  void load(const Level& level, uint8_t alt_bank) {
    level.place(rom);
    boot();
    level_ = &level;
    qel_test::set_wram8(0x7E0000 + wram::Level_MapBank, level.map_bank());
    qel_test::set_wram16(0x7E0000 + wram::Level_MapPointers, level.map_offset());
    qel_test::set_wram8(0x7E0000 + wram::Level_AltDefinitionBank, alt_bank);
    qel_test::set_wram16(0x7E0000 + wram::Level_MetatileDefinitions, level.definition_offset());
    qel_test::set_wram16(0x7E0000 + wram::Level_TilemapBase, 0x0000);
    ppu_write(g_ppu, 0x05, 0x01);  // mode 1, 8x8 tiles
    ppu_write(g_ppu, 0x07, 0x01);  // BG1 tilemap at word 0, 64 tiles wide
    ppu_write(g_ppu, 0x0B, 0x02);  // BG1 characters at word $2000
    ppu_write(g_ppu, 0x2C, 0x01);  // main screen: BG1
    fill_characters(g_ppu->mem.vram);
  }

  // Puts the camera and BG1's scroll at (x, y) with the level's limits, and
  // fills the tilemap with what the game streams there (layer tile + (dx,
  // dy) = map tile).
  void view(int x, int y, int min_x, int max_x, int dx = 0, int dy = 0) {
    set_camera(x, y, min_x, max_x);
    g_ppu->regs.hofs[0] = static_cast<uint16_t>(x & 0x3FF);
    g_ppu->regs.vofs[0] = static_cast<uint16_t>(y & 0x3FF);
    fill_tilemap(g_ppu, 0, *level_, x / 8, y / 8, dx, dy);
  }
  static void set_camera(int x, int y, int min_x, int max_x) {
    qel_test::set_wram16(0x7E0000 + wram::Camera_X, static_cast<uint16_t>(x));
    qel_test::set_wram16(0x7E0000 + wram::Camera_Y, static_cast<uint16_t>(y));
    qel_test::set_wram16(0x7E0000 + wram::Camera_MinX, static_cast<uint16_t>(min_x));
    qel_test::set_wram16(0x7E0000 + wram::Camera_MaxX, static_cast<uint16_t>(max_x));
  }

  // The inputs of one frame of the terrain step (BG1 wide and the terrain layer).
  Qel1TerrainFrame frame_inputs(int32_t extra = 43, int32_t bias = 0) {
    Qel1TerrainFrame f{};
    f.ppu = g_ppu;
    f.wram = g_ram;
    f.extra = extra;
    f.bias = bias;
    f.wide_mask = 1;
    f.terrain_layer = 0;
    f.trace = &trace;
    return f;
  }

  // One frame of the terrain steps as the composer runs them.
  Qel1TerrainFrame run_frame(int32_t extra = 43, int32_t bias = 0) {
    trace = Qel1WsTraceRecord{};
    Qel1TerrainFrame f = frame_inputs(extra, bias);
    Qel1VideoAlignTerrain(&state, &f);
    if (f.terrain_provided && f.needs_prefill) Qel1VideoPrefillMargins(&state, &f);
    return f;
  }

  // The shadow word of BG1's layer tile (lc, lr); -1 when the cell is empty.
  int shadow_word(const Qel1TerrainFrame& f, int lc, int lr) const {
    uint16_t word = 0;
    if (WsShadowDebugCell(0, static_cast<uint32_t>(lc - f.origin_x / 8), static_cast<uint32_t>(lr - f.origin_y / 8),
                          &word) == 0) {
      return -1;
    }
    return word;
  }

  const Level* level_ = nullptr;
  Qel1FrameComposerState state{};
  Qel1WsTraceRecord trace{};
};

}  // namespace terrain_test
