// Terrain calibration and shadow layer set-up: the frame composer's terrain
// step. It finds which level terrain the picture shows (map layout,
// definition bank, tile offset between layer and map), keeps a short grace
// when that fails, places and configures the two tile-shadow layers, runs
// WsShadowFrame and captures tiles after a rebase or from the game's own
// widened streaming.
#pragma once

#include <cstdint>

struct Ppu;
struct Qel1FrameComposerState;
struct Qel1WsTraceRecord;

// One frame of the terrain steps: what the composer hands over and what the
// steps report back.
struct Qel1TerrainFrame {
  // Inputs.
  Ppu* ppu;
  const uint8_t* wram;
  int32_t extra;           // extra width per side
  int32_t bias;            // the frame's presentation bias
  uint8_t wide_mask;       // Qel1VideoPpuWideLayerMask
  int32_t terrain_layer;   // Qel1VideoTerrainLayer: 0, 1 or -1
  bool cartridge_ready;    // Qel1VideoCartridgeTerrainReady for this frame
  Qel1WsTraceRecord* trace;  // null while the widescreen trace is closed

  // Outcome.
  bool terrain_provided;    // the margins are good this frame
  bool rebase;              // the shadow was rebased this frame
  bool stream_invalidated;  // Qel1VideoInvalidateStreamCoverage ran
  bool needs_prefill;       // the margins are to be filled from the ROM map
  // The terrain layer's geometry for the prefill: unwrapped scroll (x, y),
  // biased x, and its shadow origin.
  int32_t layer_x, layer_y, layer_xb;
  int32_t origin_x, origin_y;
};

// Runs calibration and the shadow set-up for a frame whose widescreen is on,
// with a wide layer and a level span that holds the widened view.
void Qel1VideoAlignTerrain(Qel1FrameComposerState* state, Qel1TerrainFrame* frame);
