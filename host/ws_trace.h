// The widescreen trace: one "qel1.ws.frame.v1" line per composed frame,
// describing how the widened picture was built (scene, level data source,
// camera and edge policy, the picture unit when the frame was prepared and
// when it was drawn, calibration, decisions, stream coverage, the background
// shadow's origins and margin counters, and 64-bit FNV-1a hashes of the
// picture's three parts, the shadow margins and the console memories).
//
// QEL1_WS_TRACE (read once): unset, empty or "0" off; "1" writes
// "qel1_ws_trace.jsonl" in the current folder (the user directory); any
// other value names the file. The file is written at its name, each line
// flushed, and closed at clean-up (Qel1WsTraceClose).
//
// The frame composer fills a record while the trace is open and hands it
// over. Field names follow the keys of the line they fill.
#pragma once

#include <cstdint>

#include "host/frame_composer.h"
#include "ppu/ws_shadow.h"

struct Qel1WsTraceRecord {
  int32_t frame;
  struct {
    uint8_t bgmode, inidisp, main, sub;
    uint8_t bgsc[4];
    uint16_t h[4], v[4];
  } prepare_ppu;
  struct {
    int32_t presentation_bias;
    uint32_t edge;  // edge policy 0-3
    int32_t left, right;
  } camera;
  struct {
    uint8_t wide_mask, render_mask, repeat_mask;
    int32_t terrain_layer;  // -1 until a layer is chosen
  } ppu;
  struct {
    uint64_t hash;
    uint32_t change_mask;
  } identity;
  struct {
    int32_t horizontal[2];  // best match count and its decoded count
    int32_t vertical[2];
    int32_t selected;
    int32_t definition_bank;
    int32_t decode_tile_offset[2];
    int32_t grace;
  } calibration;
  struct {
    uint8_t reset, cold_start, cache_rebase, source_reset, identity_reset, bounds_ready, calibration_accepted,
        grace_accepted, stream_revalidated, shadow_commit, shadow_frame, prefill, edge_extension,
        cartridge_stream_ready, centered_fallback, debug_forced_fallback;
  } decision;
  Qel1StreamCoverageStats stream_coverage;
  struct {
    uint8_t valid;
    int32_t x, y, shadow_x, shadow_y;
  } world[2];
  struct {
    uint8_t valid;
    int32_t x, y;
  } shadow_origin[2];
  int32_t margin_tiles;
  int32_t boundary_continuation_tiles;
  int32_t boundary_adjacency_tiles;
  int32_t wall_seam_tiles;
  uint32_t presentation_features;
  WsShadowMarginStats margin_before[2];
  WsShadowMarginStats margin_after[2];
};
using Qel1WsTraceFrame = Qel1WsTraceRecord;

// Opens the trace on first use; true while it is open.
bool Qel1WsTraceEnabled();
// Writes one line for the record (nothing for null or a closed trace) and
// flushes it.
void Qel1WsTraceEmit(const Qel1WsTraceRecord* record);
// Finishes the file and moves it to its name (clean-up); the next call of
// Qel1WsTraceEnabled decides again.
void Qel1WsTraceClose();
// The hash of the shadow's tile cells beside the picture, for layer 0 or 1
// and side 0 (left) or 1 (right): 0 unless the frame extended its edges and
// the layer's world position is valid. Per cell of 31 rows (from the world
// tile row - 1) by the margin's width in tiles (margin_tiles, else
// (extra + 7) / 8 + 1), three bytes: the cell code, the tile word's low and
// high byte (zero for cells outside the world).
uint64_t Qel1WsTraceHashShadowMargin(const Qel1WsTraceRecord* record, int layer, int side);
