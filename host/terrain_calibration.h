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

// ---- The terrain step's building blocks ----

// What calibration compares: the ROM terrain source named by the game's WRAM
// and the terrain layer's tilemap in VRAM.
struct Qel1CalibrationInput {
  const uint16_t* vram;   // the whole VRAM
  uint16_t tilemap_base;  // word address of the terrain layer's tilemap
  int32_t x, y;           // the terrain layer's unwrapped scroll
  int32_t camera_x, camera_y;
  uint8_t map_bank;       // the byte at $D5
  uint8_t alt_bank;       // the byte at $D6
  uint16_t map_offset;    // $D3
  uint16_t definition_offset;  // $1B11
};

struct Qel1CalibrationResult {
  int32_t layout;          // of the best hypothesis; 0 when nothing matched
  uint8_t definition_bank;
  int32_t matches, decoded;  // of the best hypothesis on its grid
  bool camera_grid;          // the camera grid won
  int32_t offset_x, offset_y;  // map tile = layer tile + offset
  bool accepted;
  // Per layout: the best match count of its hypotheses and the decoded count
  // that goes with it.
  int32_t horizontal[2];
  int32_t vertical[2];
};

// Tries the four source hypotheses on the scroll and the camera grid and
// judges the best.
void Qel1VideoCalibrateTerrain(const Qel1CalibrationInput& input, Qel1CalibrationResult* out);
// A pixel difference in tiles, rounding differences of up to 4 pixels toward 0.
int32_t Qel1TerrainQ8(int32_t d);
// More than 63 decoded points, at least 70 % of them matching, offsets that
// fit a signed byte.
bool Qel1TerrainCalibrationAcceptable(int32_t matches, int32_t decoded, int32_t offset_x, int32_t offset_y);

// The world window of a shadow layer, from the layer's biased and plain x,
// its y and, for the terrain layer, the level's camera limits.
struct Qel1ShadowOrigin {
  int64_t left, end;  // the x range the window must hold
  int32_t x, y;       // the origin: x a multiple of 512, y of 256
};
bool Qel1TerrainShadowOrigin(int64_t xb, int64_t x, int64_t y, bool terrain_layer, int64_t camera_min_x,
                             int64_t camera_max_x, int32_t extra, Qel1ShadowOrigin* out);
