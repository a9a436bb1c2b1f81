// Terrain calibration and shadow layer set-up.
//
// Each frame: unwrap the wide layers' scrolls into level coordinates; find
// the ROM terrain source of the picture by decoding sample grids of the map
// under four hypotheses and comparing them with the terrain layer's tilemap;
// without a convincing match fall back on the held source (while the game's
// own streaming covers the view, or for two frames of grace); place each
// shadow layer's world window, configure both layers and run WsShadowFrame;
// then capture a tilemap row after a rebase, or the game's streamed view.
#include "host/terrain_calibration.h"

#include <algorithm>

#include "host/env_switch.h"
#include "host/frame_composer.h"
#include "host/terrain_decode.h"
#include "host/terrain_wram.h"
#include "host/ws_trace.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"

using namespace qel1_terrain;

namespace {

constexpr int kGridColumns = 16;  // every second tile of the 32 visible columns
constexpr int kGridRows = 14;     // every second tile of 28 rows
constexpr uint8_t kVerticalDefinitionBank = 0x81;
constexpr int32_t kGraceFrames = 2;

// Limits of the 32768 x 4096-pixel shadow window.
constexpr int64_t kWindowWidth = 32768;
constexpr int64_t kMaxRowsBelowOrigin = 3863;

struct Hypothesis {
  int32_t layout;
  uint8_t definition_bank;
};

struct GridCount {
  int32_t matches = 0;
  int32_t decoded = 0;
};

GridCount count_grid(const Qel1CalibrationInput& in, const Hypothesis& h, int64_t first_col, int64_t first_row) {
  GridCount c;
  for (int j = 0; j < kGridRows; ++j) {
    const int64_t row = first_row + 2 * j;
    for (int k = 0; k < kGridColumns; ++k) {
      const int64_t col = first_col + 2 * k;
      uint16_t word;
      if (!Qel1VideoDecodeLevelTile(h.layout, in.map_bank, h.definition_bank, in.map_offset, in.definition_offset,
                                    static_cast<int32_t>(col), static_cast<int32_t>(row), &word)) {
        continue;
      }
      ++c.decoded;
      if (word == in.vram[tilemap_entry(in.tilemap_base, col, row)]) ++c.matches;
    }
  }
  return c;
}

// One layer's unwrapped scroll this frame.
struct LayerScroll {
  bool valid = false;
  int64_t xb = 0;  // with the presentation bias
  int64_t x = 0;
  int64_t y = 0;
};

bool uses_8x8_tiles(const PpuRegisters& regs, int layer) { return (regs.bgmode & (0x10 << layer)) == 0; }

// Whether a layer still lies inside the window of its shadow origin.
bool stays_in_window(const LayerScroll& l, int64_t ox, int64_t oy, int32_t extra) {
  return l.x >= ox && l.xb >= ox && l.y >= oy && l.x - ox < 32504 && l.y - oy <= kMaxRowsBelowOrigin &&
         (l.xb - ox + extra + 256) / 8 <= 4094;
}

// Whether a layer can be shown from its (new or kept) shadow origin.
bool fits_origin(const LayerScroll& l, int64_t ox, int64_t oy, int32_t extra) {
  return l.xb >= ox && l.x >= ox && l.y >= oy && l.y - oy <= kMaxRowsBelowOrigin &&
         l.xb - ox + extra + 264 < kWindowWidth && l.x - ox <= 32503;
}

void configure_layer(const Ppu* ppu, int layer, const LayerScroll& l, int64_t ox, int64_t oy, int32_t extra,
                     bool terrain) {
  const PpuRegisters& regs = ppu->regs;
  WsShadowSetWorld(layer, static_cast<uint32_t>(l.xb - ox), static_cast<uint32_t>(l.y - oy));
  WsShadowSetCaptureWorld(layer, static_cast<uint32_t>(l.x - ox), static_cast<uint32_t>(l.y - oy));
  const int64_t b = l.xb - l.x;
  WsShadowSetNativeViewportInset(layer, b < 0 ? static_cast<int>(-b) : 0, b > 0 ? static_cast<int>(b) : 0);
  WsShadowSetScroll(layer, regs.hofs[layer], regs.vofs[layer]);
  WsShadowSetCaptureCols(layer, 0);
  WsShadowSetWestKeep(layer, extra / 8 + 2);
  WsShadowSetEastKeep(layer, extra / 8 + 2);
  WsShadowSetRespectGameWrites(layer, terrain ? 1 : 0);
  uint32_t blank = 0;
  if (uses_8x8_tiles(regs, layer) &&
      !Qel1VideoFindTransparent4bppTile(ppu->mem.vram, kQel1VramWords, character_base(regs.bgnba[0], layer),
                                        &blank)) {
    blank = 0;
  }
  if (layer == 0 || terrain) {
    WsShadowSetRawContinuation(layer, false);
    WsShadowSetBlankTile(layer, static_cast<int32_t>(blank));
  } else {
    // A 64-wide BG2 that is not the level continues its own tilemap.
    const bool wide = (regs.bgsc[1] & 1) != 0;
    WsShadowSetRawContinuation(layer, wide);
    WsShadowSetBlankTile(layer, wide ? -1 : static_cast<int32_t>(blank));
    WsShadowSetPeriodicFold(layer);
  }
}

// Copies the tilemap cells [col0, col1] x [row0, row1] into the terrain
// layer's shadow (those at or right of / below its origin).
void capture_cells(const Ppu* ppu, int layer, uint32_t base, int64_t col0, int64_t col1, int64_t row0, int64_t row1,
                   int64_t ox, int64_t oy) {
  const int64_t ocol = ox / 8, orow = oy / 8;
  for (int64_t row = std::max(row0, orow); row <= row1; ++row) {
    for (int64_t col = std::max(col0, ocol); col <= col1; ++col) {
      WsShadowCaptureTile(layer, static_cast<uint32_t>(col - ocol), static_cast<uint32_t>(row - orow),
                          ppu->mem.vram[tilemap_entry(base, col, row)]);
    }
  }
}

}  // namespace

int32_t Qel1TerrainQ8(int32_t d) { return d >= 0 ? (d + 3) / 8 : -((3 - d) / 8); }

bool Qel1TerrainCalibrationAcceptable(int32_t matches, int32_t decoded, int32_t offset_x, int32_t offset_y) {
  return decoded > 63 && 10 * static_cast<int64_t>(matches) >= 7 * static_cast<int64_t>(decoded) &&
         offset_x >= -128 && offset_x <= 127 && offset_y >= -128 && offset_y <= 127;
}

void Qel1VideoCalibrateTerrain(const Qel1CalibrationInput& in, Qel1CalibrationResult* out) {
  *out = Qel1CalibrationResult{};
  Hypothesis hypotheses[4];
  int n = 0;
  hypotheses[n++] = {kQel1LayoutHorizontal, in.map_bank};
  if (in.alt_bank != 0 && in.alt_bank != in.map_bank) hypotheses[n++] = {kQel1LayoutHorizontal, in.alt_bank};
  hypotheses[n++] = {kQel1LayoutVertical, kVerticalDefinitionBank};
  if (in.alt_bank != 0 && in.alt_bank != kVerticalDefinitionBank) hypotheses[n++] = {kQel1LayoutVertical, in.alt_bank};

  const int64_t grid_cols[2] = {in.x / 8, in.camera_x / 8};
  const int64_t grid_rows[2] = {in.y / 8, in.camera_y / 8};
  bool layout_seen[2] = {false, false};
  for (int h = 0; h < n; ++h) {
    for (int grid = 0; grid < 2; ++grid) {
      const GridCount c = count_grid(in, hypotheses[h], grid_cols[grid], grid_rows[grid]);
      // Earlier hypotheses win ties; one without any match is never chosen.
      if (c.matches > out->matches) {
        out->layout = hypotheses[h].layout;
        out->definition_bank = hypotheses[h].definition_bank;
        out->matches = c.matches;
        out->decoded = c.decoded;
        out->camera_grid = grid == 1;
      }
      const int li = hypotheses[h].layout == kQel1LayoutHorizontal ? 0 : 1;
      int32_t* best = li == 0 ? out->horizontal : out->vertical;
      if (!layout_seen[li] || c.matches > best[0]) {
        best[0] = c.matches;
        best[1] = c.decoded;
        layout_seen[li] = true;
      }
    }
  }
  if (out->camera_grid) {
    out->offset_x = Qel1TerrainQ8(in.camera_x - in.x);
    out->offset_y = Qel1TerrainQ8(in.camera_y - in.y);
  }
  out->accepted = out->layout != kQel1LayoutNone &&
                  Qel1TerrainCalibrationAcceptable(out->matches, out->decoded, out->offset_x, out->offset_y);
}

bool Qel1TerrainShadowOrigin(int64_t xb, int64_t x, int64_t y, bool terrain_layer, int64_t camera_min_x,
                             int64_t camera_max_x, int32_t extra, Qel1ShadowOrigin* out) {
  int64_t hi = std::max(xb, x);
  int64_t lo = std::min(xb, x);
  // The terrain layer's window spans the whole level when it can.
  if (terrain_layer && camera_max_x >= hi) hi = camera_max_x;
  if (terrain_layer && camera_min_x <= lo) lo = camera_min_x;
  const int64_t left = std::max<int64_t>(lo - (extra + 8), 0);
  const int64_t end = hi + extra + 264;
  if (end - left >= kWindowWidth) return false;
  int64_t ox = left / 512 * 512;
  if (end - ox > kWindowWidth) {
    ox = (end - 32257) / 512 * 512;
    if (ox > left) return false;
  }
  const int64_t oy = y > 8 ? (y - 8) / 256 * 256 : 0;
  *out = Qel1ShadowOrigin{left, end, static_cast<int32_t>(ox), static_cast<int32_t>(oy)};
  return true;
}

void Qel1VideoAlignTerrain(Qel1FrameComposerState* s, Qel1TerrainFrame* f) {
  f->terrain_provided = false;
  f->needs_prefill = false;
  f->rebase = false;
  f->stream_invalidated = false;
  const Ppu* ppu = f->ppu;
  if (ppu == nullptr || f->wram == nullptr) return;
  const PpuRegisters& regs = ppu->regs;
  const uint8_t* wram = f->wram;
  Qel1WsTraceRecord* trace = f->trace;
  const int32_t camera_x = wram16(wram, wram::Camera_X);
  const int32_t camera_y = wram16(wram, wram::Camera_Y);
  const int t = f->terrain_layer;

  // 1. The wide layers' scrolls in level coordinates.
  LayerScroll layers[2];
  for (int i = 0; i < 2; ++i) {
    if (!((f->wide_mask >> i) & 1)) continue;
    const bool own_reference = i != t && s->world_valid[i];
    const uint32_t rx = own_reference ? static_cast<uint32_t>(s->world_x[i]) : static_cast<uint32_t>(camera_x);
    const uint32_t ry = own_reference ? static_cast<uint32_t>(s->world_y[i]) : static_cast<uint32_t>(camera_y);
    LayerScroll& l = layers[i];
    const uint32_t xb = Qel1VideoUnwrapPpuScroll(static_cast<uint32_t>(regs.hofs[i] + f->bias), rx);
    l.xb = xb;
    l.y = Qel1VideoUnwrapPpuScroll(regs.vofs[i], ry);
    l.x = Qel1VideoUnwrapPpuScroll(regs.hofs[i], xb);
    l.valid = true;
    if (trace != nullptr) {
      trace->world[i].valid = 1;
      trace->world[i].x = static_cast<int32_t>(l.xb);
      trace->world[i].y = static_cast<int32_t>(l.y);
    }
  }
  if (t != 0 && t != 1) return;
  if (!layers[t].valid || !uses_8x8_tiles(regs, t)) return;
  const LayerScroll& terrain = layers[t];

  // 2. Calibration.
  Qel1CalibrationInput in{};
  in.vram = ppu->mem.vram;
  in.tilemap_base = static_cast<uint16_t>((regs.bgsc[t] >> 2) * 1024);
  in.x = static_cast<int32_t>(terrain.x);
  in.y = static_cast<int32_t>(terrain.y);
  in.camera_x = camera_x;
  in.camera_y = camera_y;
  in.map_bank = wram[wram::Level_MapBank];
  in.alt_bank = wram[wram::Level_AltDefinitionBank];
  in.map_offset = wram16(wram, wram::Level_MapPointers);
  in.definition_offset = wram16(wram, wram::Level_MetatileDefinitions);
  Qel1CalibrationResult cal;
  Qel1VideoCalibrateTerrain(in, &cal);
  if (trace != nullptr) {
    trace->calibration.horizontal[0] = cal.horizontal[0];
    trace->calibration.horizontal[1] = cal.horizontal[1];
    trace->calibration.vertical[0] = cal.vertical[0];
    trace->calibration.vertical[1] = cal.vertical[1];
    trace->decision.calibration_accepted = cal.accepted;
  }

  // The source this frame uses: the calibrated one, or the held one.
  int32_t layout = s->source_layout;
  uint8_t definition_bank = s->definition_bank;
  int32_t offset_x = s->decode_tile_offset_x, offset_y = s->decode_tile_offset_y;
  int32_t grace = s->grace;
  if (cal.accepted) {
    layout = cal.layout;
    definition_bank = cal.definition_bank;
    offset_x = cal.offset_x;
    offset_y = cal.offset_y;
    grace = kGraceFrames;
  } else if (f->cartridge_ready && s->source_layout != 0) {
    grace = 0;  // the game's own streaming vouches for the held source
    if (trace != nullptr) trace->decision.stream_revalidated = 1;
  } else if (s->source_layout != 0 && s->grace > 0) {
    --grace;
    if (trace != nullptr) trace->decision.grace_accepted = 1;
  } else {
    if (f->cartridge_ready) {
      Qel1VideoInvalidateStreamCoverage();
      f->stream_invalidated = true;
    }
    return;
  }

  // 4. Rebase: a layer that left its window gets a new origin.
  bool rebase = false;
  if (cal.accepted && qel1_env_is_one("QEL1_WS_SCROLL_REBASE")) {
    for (int i = 0; i < 2; ++i) {
      if (!layers[i].valid || !s->origin_valid[i]) continue;
      if (!stays_in_window(layers[i], s->shadow_origin_x[i], s->shadow_origin_y[i], f->extra)) {
        s->origin_valid[i] = 0;
        rebase = true;
      }
    }
  }
  if (trace != nullptr) trace->decision.cache_rebase = rebase;

  // 5. Shadow origins.
  const int64_t camera_min_x = wram16(wram, wram::Camera_MinX);
  const int64_t camera_max_x = wram16(wram, wram::Camera_MaxX);
  for (int i = 0; i < 2; ++i) {
    const LayerScroll& l = layers[i];
    if (!l.valid) continue;
    if (!s->origin_valid[i]) {
      Qel1ShadowOrigin o;
      if (!Qel1TerrainShadowOrigin(l.xb, l.x, l.y, i == t, camera_min_x, camera_max_x, f->extra, &o)) return;
      s->shadow_origin_x[i] = o.x;
      s->shadow_origin_y[i] = o.y;
      s->origin_valid[i] = 1;
    }
    if (!fits_origin(l, s->shadow_origin_x[i], s->shadow_origin_y[i], f->extra)) return;
  }

  // 6. Shadow commit.
  if (rebase || !s->shadow_live) {
    if (!rebase && trace != nullptr) trace->decision.cold_start = 1;
    WsShadowReset();
    if (rebase) s->world_valid[0] = s->world_valid[1] = 0;
    s->shadow_live = 1;
  }
  s->source_layout = layout;
  s->definition_bank = definition_bank;
  s->decode_tile_offset_x = static_cast<int8_t>(offset_x);
  s->decode_tile_offset_y = static_cast<int8_t>(offset_y);
  s->grace = grace;

  // 7. Shadow layer configuration.
  for (int i = 0; i < 2; ++i) {
    const LayerScroll& l = layers[i];
    if (!l.valid) {
      s->world_valid[i] = 0;
      continue;
    }
    s->world_x[i] = static_cast<int32_t>(l.xb);
    s->world_y[i] = static_cast<int32_t>(l.y);
    s->world_valid[i] = 1;
    configure_layer(ppu, i, l, s->shadow_origin_x[i], s->shadow_origin_y[i], f->extra, i == t);
  }
  WsShadowFrame(ppu);
  if (trace != nullptr) {
    trace->decision.shadow_commit = 1;
    trace->decision.shadow_frame = 1;
    trace->calibration.selected = layout;
    trace->calibration.definition_bank = definition_bank;
    trace->calibration.decode_tile_offset[0] = offset_x;
    trace->calibration.decode_tile_offset[1] = offset_y;
    trace->calibration.grace = grace;
  }

  const int64_t ox = s->shadow_origin_x[t], oy = s->shadow_origin_y[t];
  // 8. After a rebase the row the game streams next is taken from VRAM.
  if (rebase) {
    const int64_t row = terrain.y / 8 + 29;
    capture_cells(ppu, t, in.tilemap_base, terrain.x / 8, (terrain.x + 255) / 8, row, row, ox, oy);
  }

  f->terrain_provided = true;
  f->rebase = rebase;
  f->layer_x = static_cast<int32_t>(terrain.x);
  f->layer_y = static_cast<int32_t>(terrain.y);
  f->layer_xb = static_cast<int32_t>(terrain.xb);
  f->origin_x = static_cast<int32_t>(ox);
  f->origin_y = static_cast<int32_t>(oy);

  // 9. The game's own widened streaming covers the view: copy it.
  if (f->cartridge_ready) {
    const int64_t col0 = terrain.xb <= f->extra + 8 ? 0 : (terrain.xb - f->extra - 8) / 8;
    const int64_t col1 = (terrain.xb + f->extra + 264) / 8;
    const int64_t row0 = terrain.y < 8 ? 0 : (terrain.y - 8) / 8;
    const int64_t row1 = (terrain.y + 232) / 8;
    capture_cells(ppu, t, in.tilemap_base, col0, col1, row0, row1, ox, oy);
  } else {
    f->needs_prefill = true;
  }
}
