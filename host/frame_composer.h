// Frame composition: turns the picture unit's state after an emulated frame
// into the host picture at 256, 308 or 342 pixels. It identifies the scene,
// decides the edge presentation, keeps the tile shadow aligned with the level
// terrain (through the terrain steps), and chooses between a wide picture, a
// centred native picture with black margins and the plain native picture.
#pragma once

#include <cstddef>
#include <cstdint>

struct Qel1TerrainFrame;

// The scene a frame belongs to; compared whole. 32 bytes.
struct Qel1SceneIdentity {
  uint16_t mode;      // Level_Type, WRAM $0032
  uint16_t level;     // WRAM $0030
  uint16_t entrance;  // Level_Number, WRAM $003E
  uint16_t zero0;
  // byte 0 map bank ($D5), bytes 1-2 map offset ($D3), bytes 3-4 definition
  // offset ($1B11), bytes 5-6 VRAM tilemap base ($1B13), byte 7 the byte at $D6
  uint64_t source;
  uint8_t bgmode;
  uint8_t bgsc[4];
  uint8_t tm, ts;
  uint8_t wide_mask;
  uint8_t terrain_layer;  // 0, 1, or 255 for none
  uint8_t zero25[7];
};
static_assert(sizeof(Qel1SceneIdentity) == 32);
static_assert(offsetof(Qel1SceneIdentity, source) == 8);
static_assert(offsetof(Qel1SceneIdentity, bgmode) == 16);
static_assert(offsetof(Qel1SceneIdentity, terrain_layer) == 24);

// The composer's memory between frames (saved in the "QWS8" block).
struct Qel1FrameComposerState {
  uint8_t definition_bank;
  int8_t decode_tile_offset_x;  // map tile = layer tile + offset
  int8_t decode_tile_offset_y;
  uint8_t reset_pending;        // a reset dropped live state; reported in the next trace record
  uint8_t shadow_live;          // the shadow layers hold this scene's terrain
  uint8_t identity_valid;
  uint8_t world_valid[2];       // per shadow layer: 0 BG1, 1 BG2
  uint8_t origin_valid[2];
  int32_t source_layout;        // 0 none, 1 horizontal map layout, 2 vertical
  int32_t grace;                // frames the last accepted source may still be reused
  int32_t world_x[2];           // last unwrapped scroll (x includes the presentation bias)
  int32_t world_y[2];
  int32_t shadow_origin_x[2];   // multiples of 512
  int32_t shadow_origin_y[2];   // multiples of 256
  Qel1SceneIdentity identity;
};

// The result of the edge presentation.
struct Qel1EdgePresentation {
  int32_t presentation_bias;
  int32_t left, right;  // drawn margin widths in pixels
  uint8_t edge_visible;
  int32_t mirror_left;   // x in native screen pixels; -32768: none
  int32_t mirror_right;  // 32767: none
};
constexpr int32_t kQel1NoMirrorLeft = -32768;
constexpr int32_t kQel1NoMirrorRight = 32767;

// What the streaming hooks record of the game's own widened column streaming
// (one instance, 48 bytes; saved in the video snapshot).
struct Qel1StreamCoverage {
  uint16_t mode, level, entrance, zero6;
  uint64_t observed;  // bit (x / 8) mod 64 per streamed 8-pixel column
  uint8_t unique;
  uint8_t required;
  uint16_t last_layer_x;
  uint16_t last_selected_x;
  uint16_t zero22;
  uint32_t initial_count_calls;
  uint32_t initial_count_rejected;
  uint32_t selector_calls;
  uint32_t observed_columns;
  uint8_t context_valid;
  uint8_t ready;
  uint8_t zero42[6];
};
static_assert(sizeof(Qel1StreamCoverage) == 48);
static_assert(offsetof(Qel1StreamCoverage, observed) == 8);
static_assert(offsetof(Qel1StreamCoverage, unique) == 16);
static_assert(offsetof(Qel1StreamCoverage, initial_count_calls) == 24);
static_assert(offsetof(Qel1StreamCoverage, context_valid) == 40);
extern Qel1StreamCoverage g_qel1_stream_coverage;

struct Qel1StreamCoverageStats {
  uint16_t mode, level, entrance;
  uint16_t last_layer_x, last_selected_x;
  uint8_t unique, required;
  uint32_t initial_count_calls, initial_count_rejected, selector_calls, observed_columns;
  uint8_t context_valid, ready;
  uint8_t zero30[2];
};
static_assert(sizeof(Qel1StreamCoverageStats) == 32);
static_assert(offsetof(Qel1StreamCoverageStats, initial_count_calls) == 12);
static_assert(offsetof(Qel1StreamCoverageStats, context_valid) == 28);

// The draw-the-frame slot: renders the global picture unit into the host
// buffer handed over by Qel1BeginDrawing.
void Qel1DrawPpuFrame();
// The full reset of the composer (also run on a state load).
void Qel1ResetWidescreenShadow();
// The margin provenance overlay, the last step of Qel1DrawPpuFrame: tints the
// margin pixels of the host buffer by where the shadow took them from (all of
// a repeated layer's margins, else per provenance code 1 to 7).
struct Ppu;
void Qel1ApplyProvenanceOverlay(Ppu* ppu, int terrain_layer, uint8_t wide_mask);
Qel1FrameComposerState* Qel1VideoFrameComposer();

void Qel1VideoEdgePresentation(uint32_t camera_x, uint32_t lower, uint32_t upper, Qel1EdgePresentation* out);
bool Qel1VideoCartridgeTerrainReady(const uint8_t* wram);
void Qel1VideoInvalidateStreamCoverage();
void Qel1VideoGetStreamCoverageStats(Qel1StreamCoverageStats* out);

// The identity hash the widescreen trace reports.
uint64_t Qel1SceneIdentityHash(const Qel1SceneIdentity& identity);
// The presentation feature word from QEL1_WS_PIXEL_BOUNDARIES (bit 0),
// QEL1_WS_LIVE_SCROLL (1), QEL1_WS_WALL_ADJACENCY (2), QEL1_WS_SCROLL_REBASE (3)
// and QEL1_WS_WALL_SEAMS (4), each on when exactly "1".
uint32_t Qel1VideoPresentationFeatures();

// Tests: replaces the terrain step (calibration and shadow set-up) with
// `step`; null restores the real one.
using Qel1TerrainStepFn = void (*)(Qel1FrameComposerState* state, Qel1TerrainFrame* frame);
void Qel1ComposerSetTerrainStepForTests(Qel1TerrainStepFn step);
void frame_composer_reset_process_state_for_tests();
