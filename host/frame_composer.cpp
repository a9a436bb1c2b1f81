// Frame composition.
//
// Per frame: reset on a width change; read the presentation features; when
// widescreen is on and a layer is wide, work out the edge presentation and
// the frame's presentation bias, identify the scene (a changed scene drops
// the shadow state) and, when the level span holds the widened view, run the
// terrain steps. Then choose the presentation (wide picture, centred native
// picture with black margins, or native), render the 225 lines with HDMA
// replay and the HD capture calls, draw the edge bars, and feed the trace and
// the provenance overlay.
#include "host/frame_composer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "game/wram.h"
#include "host/env_switch.h"
#include "host/hd_scene.h"
#include "host/margin_prefill.h"
#include "host/terrain_calibration.h"
#include "host/terrain_decode.h"
#include "host/ws_trace.h"
#include "host/ws_view.h"
#include "ppu/hdma_replay.h"
#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"

// Begins unbound. The first ready query from Qel1VideoCartridgeTerrainReady ties it to the scene
// then in WRAM, and a query from another scene clears it and ties it to that one.
Qel1StreamCoverage g_qel1_stream_coverage;

namespace {

constexpr uint64_t kIdentityHashStart = 0x14650fb0739d0383ull;
constexpr uint64_t kIdentityHashPrime = 0x100000001b3ull;
// Reported when there is no earlier scene to compare with. A real comparison can set bits 0 to 8
// only, so the two cases stay distinguishable in the trace.
constexpr uint32_t kChangeMaskAll = 0xFFFFFFFFu;

constexpr int kFrameLines = 224;
constexpr int kNativeWidth = 256;

// Provenance overlay colours by code 1-7 (0xRRGGBB).
constexpr uint32_t kProvenanceColors[7] = {0x00D040, 0x00D8FF, 0xE000D0, 0x707070, 0xFF8020, 0xFF2020, 0xFFD020};

Qel1FrameComposerState s_state;
// The margin width of the last drawn frame. Margins are 0, 26 or 43 pixels (256, 308 or 342 wide),
// so -1 differs from each and the first frame takes the full reset.
int32_t s_ws_last_presentation_extra = -1;
Qel1TerrainStepFn s_terrain_step = nullptr;

uint16_t wram16(const uint8_t* wram, uint32_t offset) {
  return static_cast<uint16_t>(wram[offset] | wram[offset + 1] << 8);
}

// The soft reset: the shadow and the calibrated source go; the identity stays.
void soft_reset() {
  Qel1FrameComposerState& s = s_state;
  // Must be read before the fields below are cleared. When neither a source nor a live shadow
  // existed, reset_pending keeps its value, so repeated resets during a long fallback are not
  // reported as new ones.
  const bool dropped = s.source_layout != 0 || s.shadow_live;
  if (s.shadow_live) WsShadowReset();
  s.shadow_live = 0;
  s.world_valid[0] = s.world_valid[1] = 0;
  s.origin_valid[0] = s.origin_valid[1] = 0;
  s.shadow_origin_x[0] = s.shadow_origin_x[1] = 0;
  s.shadow_origin_y[0] = s.shadow_origin_y[1] = 0;
  s.source_layout = 0;
  s.grace = 0;
  s.definition_bank = 0;
  s.decode_tile_offset_x = 0;
  s.decode_tile_offset_y = 0;
  Qel1VideoSetPresentationBias(0);
  Qel1VideoSetTerrainReady(0);
  // Stays set until fill_trace_end reports and clears it; with tracing off it waits for the first
  // traced frame.
  if (dropped) s.reset_pending = 1;
}

Qel1SceneIdentity build_identity(const uint8_t* wram, const PpuRegisters& regs, uint8_t wide_mask,
                                 int terrain_layer) {
  Qel1SceneIdentity id{};
  id.mode = wram16(wram, wram::Level_Type);
  id.level = wram16(wram, wram::Level_SpriteLayerSet);
  id.entrance = wram16(wram, wram::Level_Number);
  // Each part is cast to 64 bits before its shift, because the shifts go beyond the width of int.
  // Bank $DA, map offset $0000 and definitions $BF00 give 0xBF000000DA in the low 40 bits; the
  // tilemap base and the byte at $D6 sit above them.
  id.source = static_cast<uint64_t>(wram[wram::Level_MapBank]) | static_cast<uint64_t>(wram16(wram, wram::Level_MapPointers)) << 8 |
              static_cast<uint64_t>(wram16(wram, wram::Level_MetatileDefinitions)) << 24 |
              static_cast<uint64_t>(wram16(wram, wram::Level_TilemapBase)) << 40 |
              static_cast<uint64_t>(wram[wram::Level_AltDefinitionBank]) << 56;
  id.bgmode = regs.bgmode;
  memcpy(id.bgsc, regs.bgsc, sizeof(id.bgsc));
  id.tm = regs.tm;
  id.ts = regs.ts;
  id.wide_mask = wide_mask;
  // The terrain layer is -1 when there is none, which the unsigned byte stores as 255.
  id.terrain_layer = terrain_layer < 0 ? 255 : static_cast<uint8_t>(terrain_layer);
  return id;
}

// Zero means the same scene. The bit positions matter to readers of the trace, and update_identity
// tests bit 3 (the source) by number. The two screen enable registers share bit 6.
uint32_t identity_change_mask(const Qel1SceneIdentity& a, const Qel1SceneIdentity& b) {
  uint32_t m = 0;
  if (a.mode != b.mode) m |= 1u << 0;
  if (a.level != b.level) m |= 1u << 1;
  if (a.entrance != b.entrance) m |= 1u << 2;
  if (a.source != b.source) m |= 1u << 3;
  if (a.bgmode != b.bgmode) m |= 1u << 4;
  if (memcmp(a.bgsc, b.bgsc, sizeof(a.bgsc)) != 0) m |= 1u << 5;
  if (a.tm != b.tm || a.ts != b.ts) m |= 1u << 6;
  if (a.wide_mask != b.wide_mask) m |= 1u << 7;
  if (a.terrain_layer != b.terrain_layer) m |= 1u << 8;
  return m;
}

// A new scene (or none known yet) drops the shadow state and is remembered.
void update_identity(const Qel1SceneIdentity& id, Qel1WsTraceRecord* trace) {
  // Kept in a local because identity_valid is set below, while source_reset at the end still needs
  // the old value.
  const bool had = s_state.identity_valid != 0;
  const uint32_t mask = had ? identity_change_mask(s_state.identity, id) : kChangeMaskAll;
  if (mask != 0) {
    // The soft reset leaves the identity alone, so the new one has to be stored here; otherwise
    // the next frame would differ again and drop the shadow once more.
    soft_reset();
    s_state.identity = id;
    s_state.identity_valid = 1;
  }
  if (trace != nullptr) {
    trace->identity.change_mask = mask;
    trace->identity.hash = Qel1SceneIdentityHash(id);
    trace->decision.identity_reset = mask != 0;
    trace->decision.source_reset = !had || (mask & (1u << 3)) != 0;
  }
}

// The screen whose camera cannot move; it is widened even without terrain.
bool is_special_scene(const uint8_t* wram) {
  // Both camera limits are $B000, so the range is 0 and the caller's test for 2 * extra pixels
  // fails at any positive margin. The terrain steps therefore do not run here, and this test is
  // what lets the scene go wide.
  return wram16(wram, wram::Level_Number) == 0x47 && wram16(wram, wram::Level_SpriteLayerSet) == 0x2D && wram16(wram, wram::Level_Type) == 1 &&
         wram[wram::Level_MapBank] == 0xDA && wram16(wram, wram::Level_MapPointers) == 0x0000 &&
         wram16(wram, wram::Level_MetatileDefinitions) == 0xBF00 && wram16(wram, wram::Camera_MinX) == 0xB000 &&
         wram16(wram, wram::Camera_MaxX) == 0xB000;
}

// QEL1_WS_FORCE_FALLBACK_FRAME: a whole non-negative number (any strtol base-0
// form) equal to this frame's counter forces the centred fallback.
bool forced_fallback_frame() {
  const char* v = getenv("QEL1_WS_FORCE_FALLBACK_FRAME");
  if (v == nullptr || v[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long n = strtol(v, &end, 0);
  // Rejects text without digits, trailing characters, values out of range for long, and negatives.
  // Base 0 means "0x10" is 16 and "010" is 8.
  if (end == v || *end != '\0' || errno != 0 || n < 0) return false;
  // The counter is compared as a signed 32-bit number, so once it reads as negative no accepted
  // value can match it.
  return n == static_cast<long>(static_cast<int32_t>(vexa_frame_counter));
}

// Full margins on both sides, no bias and no mirror axes: the picture when no level edge needs
// handling. The values follow the field order of the struct.
Qel1EdgePresentation default_edge(int32_t e) {
  return Qel1EdgePresentation{0, e, e, 0, kQel1NoMirrorLeft, kQel1NoMirrorRight};
}

// The pitch is added before the cast, so it is not counted in 32-bit pixels. No row check is made;
// callers stay below kFrameLines.
uint32_t* host_row(Ppu* ppu, int row) {
  return reinterpret_cast<uint32_t*>(ppu->pixels + static_cast<size_t>(row) * ppu->pitch);
}

void zero_rows(Ppu* ppu, int width) {
  if (ppu->pixels == nullptr) return;
  for (int row = 0; row < kFrameLines; ++row) std::fill_n(host_row(ppu, row), width, 0u);
}

// Black bars where the level ends inside the widened view.
void draw_bars(Ppu* ppu, int32_t extra, const Qel1EdgePresentation& edge) {
  if (ppu->pixels == nullptr) return;
  // A row is extra + 256 + extra pixels. With extra 43 and left 10, columns 0 to 32 turn black and
  // 33 to 42 keep the picture. The clamp keeps both fill lengths from going negative, and full
  // margins on both sides return early.
  const int32_t left = std::clamp(edge.left, 0, extra);
  const int32_t right = std::clamp(edge.right, 0, extra);
  if (left >= extra && right >= extra) return;
  for (int row = 0; row < kFrameLines; ++row) {
    uint32_t* line = host_row(ppu, row);
    std::fill_n(line, extra - left, 0u);
    std::fill_n(line + extra + kNativeWidth + right, extra - right, 0u);
  }
}

// Averages each colour channel, rounding down, and keeps the top byte of the pixel: green 0x80
// with 0xD0 gives 0xA8. Working per channel keeps a carry from spilling into the next one.
uint32_t blend_half(uint32_t pixel, uint32_t color) {
  uint32_t out = pixel & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t p = (pixel >> shift) & 0xFF, c = (color >> shift) & 0xFF;
    out |= ((p + c) / 2) << shift;
  }
  return out;
}

// Gives the same result as blend_half with 0xFF2020, the colour of code 6, since g / 2 + 16 equals
// (g + 32) / 2 in whole numbers.
uint32_t blend_repeat(uint32_t pixel) {
  const uint32_t r = (((pixel >> 16) & 0xFF) + 255) / 2;
  const uint32_t g = ((pixel >> 8) & 0xFF) / 2 + 16;
  const uint32_t b = (pixel & 0xFF) / 2 + 16;
  return (pixel & 0xFF000000u) | r << 16 | g << 8 | b;
}

// The caller's record is uninitialised, so it is zeroed first. The margin statistics are taken
// before the terrain steps and the drawing; fill_trace_end takes them again, and the difference is
// the frame's own share.
void fill_trace_start(Qel1WsTraceRecord* t, const PpuRegisters& regs) {
  memset(t, 0, sizeof(*t));
  t->frame = static_cast<int32_t>(vexa_frame_counter);
  t->prepare_ppu.bgmode = regs.bgmode;
  t->prepare_ppu.inidisp = regs.inidisp;
  t->prepare_ppu.main = regs.tm;
  t->prepare_ppu.sub = regs.ts;
  memcpy(t->prepare_ppu.bgsc, regs.bgsc, sizeof(regs.bgsc));
  memcpy(t->prepare_ppu.h, regs.hofs, sizeof(regs.hofs));
  memcpy(t->prepare_ppu.v, regs.vofs, sizeof(regs.vofs));
  t->ppu.terrain_layer = -1;
  WsShadowGetMarginStats(0, &t->margin_before[0]);
  WsShadowGetMarginStats(1, &t->margin_before[1]);
}

void fill_trace_end(Qel1WsTraceRecord* t, int32_t bias, uint32_t policy, const Qel1EdgePresentation& edge) {
  t->camera.presentation_bias = bias;
  t->camera.edge = policy;
  t->camera.left = edge.left;
  t->camera.right = edge.right;
  Qel1VideoGetStreamCoverageStats(&t->stream_coverage);
  for (int i = 0; i < 2; ++i) {
    t->world[i].valid = s_state.world_valid[i];
    t->world[i].x = s_state.world_x[i];
    t->world[i].y = s_state.world_y[i];
    // Position inside the shadow: world x 1300 with origin 1024 gives 276. Without a valid world
    // position 0 is reported instead of a leftover value.
    t->world[i].shadow_x = s_state.world_valid[i] ? s_state.world_x[i] - s_state.shadow_origin_x[i] : 0;
    t->world[i].shadow_y = s_state.world_valid[i] ? s_state.world_y[i] - s_state.shadow_origin_y[i] : 0;
    t->shadow_origin[i].valid = s_state.origin_valid[i];
    t->shadow_origin[i].x = s_state.shadow_origin_x[i];
    t->shadow_origin[i].y = s_state.shadow_origin_y[i];
  }
  // Reporting consumes the flag, so one dropped state shows up in one record. This runs after the
  // presentation step, whose own soft reset is thus included.
  t->decision.reset = s_state.reset_pending;
  s_state.reset_pending = 0;
  WsShadowGetMarginStats(0, &t->margin_after[0]);
  WsShadowGetMarginStats(1, &t->margin_after[1]);
}

// What the terrain steps decided for a frame.
struct TerrainOutcome {
  // The defaults matter: a frame whose terrain steps did not run keeps provided false and, unless
  // it is the special scene, falls back to the centred picture.
  bool provided = false;
  bool rebase = false;
  bool stream_invalidated = false;
};

// Packs the frame's facts into one struct, which the step both reads and answers through, while
// lasting results go into s_state. A step set by the tests replaces only the alignment; the
// prefill below still runs when the step asks for it.
TerrainOutcome run_terrain(Ppu* ppu, int32_t extra, int32_t bias, uint8_t wide_mask, int terrain_layer,
                           bool cartridge_ready, Qel1WsTraceRecord* trace) {
  Qel1TerrainFrame frame{};
  frame.ppu = ppu;
  frame.wram = g_ram;
  frame.extra = extra;
  frame.bias = bias;
  frame.wide_mask = wide_mask;
  frame.terrain_layer = terrain_layer;
  frame.cartridge_ready = cartridge_ready;
  frame.trace = trace;
  (s_terrain_step != nullptr ? s_terrain_step : Qel1VideoAlignTerrain)(&s_state, &frame);
  if (frame.terrain_provided && frame.needs_prefill) Qel1VideoPrefillMargins(&s_state, &frame);
  return TerrainOutcome{frame.terrain_provided, frame.rebase, frame.stream_invalidated};
}

}  // namespace

// Tints the margin pixels by where the shadow took them from: all of a
// repeated layer's margins, or per provenance code.
void Qel1ApplyProvenanceOverlay(Ppu* ppu, int terrain_layer, uint8_t wide_mask) {
  if (!WsShadowDebugProvenanceEnabled() || ppu->pixels == nullptr || !Qel1VideoIsWidescreen() || wide_mask == 0) {
    return;
  }
  int layer = terrain_layer < 0 ? 255 : terrain_layer;
  const unsigned debug = g_vexa_ppu_dbg_layer_mask & 15u;
  // A debug mask that shows exactly one layer overrides the terrain layer: mask 4 selects layer 2
  // (BG3). With no bit or several, the terrain layer stays, and 255 (none) leaves at the next
  // check.
  if (std::popcount(debug) == 1) layer = std::countr_zero(debug);
  if (layer > 3) return;
  const int extra = ppu->extra_total;
  const int width = kNativeWidth + 2 * extra;
  const bool repeated = ((ppu->repeat_mask >> layer) & 1) != 0;
  for (int row = 0; row < kFrameLines; ++row) {
    uint32_t* line = host_row(ppu, row);
    for (int col = 0; col < width; ++col) {
      const int x = col - extra;
      // The native 256 columns are left untouched; only the margins are tinted.
      if (x >= 0 && x < kNativeWidth) continue;
      if (repeated) {
        line[col] = blend_repeat(line[col]);
        continue;
      }
      // Host row r shows picture line r + 1, the line the shadow recorded.
      const uint8_t code = WsShadowDebugProvenanceAt(layer, x, row + 1);
      if (code >= 1 && code <= 7) line[col] = blend_half(line[col], kProvenanceColors[code - 1]);
    }
  }
}

// Points at the live state itself, so writes through it affect the next frame.
Qel1FrameComposerState* Qel1VideoFrameComposer() { return &s_state; }

// Beyond the soft reset this forgets the scene, so the next update_identity treats whatever it
// sees as new, even the scene just left.
void Qel1ResetWidescreenShadow() {
  soft_reset();
  s_state.identity_valid = 0;
  s_state.identity = Qel1SceneIdentity{};
}

// Mixes whole 64-bit values by exclusive or, then multiplication, so the order of the list is part
// of the result. Scene changes are decided by comparing fields, not by this hash.
uint64_t Qel1SceneIdentityHash(const Qel1SceneIdentity& id) {
  const uint64_t values[] = {id.mode,    id.level,   id.entrance, id.source, id.bgmode,    id.bgsc[0],
                             id.bgsc[1], id.bgsc[2], id.bgsc[3],  id.tm,     id.ts,        id.wide_mask,
                             id.terrain_layer};
  uint64_t h = kIdentityHashStart;
  for (uint64_t v : values) h = (h ^ v) * kIdentityHashPrime;
  return h;
}

// A name's position in the array is its bit number, so reordering the list changes the word's
// meaning. The environment is read anew for each drawn frame.
uint32_t Qel1VideoPresentationFeatures() {
  static constexpr const char* kNames[] = {"QEL1_WS_PIXEL_BOUNDARIES", "QEL1_WS_LIVE_SCROLL", "QEL1_WS_WALL_ADJACENCY",
                                           "QEL1_WS_SCROLL_REBASE", "QEL1_WS_WALL_SEAMS"};
  uint32_t word = 0;
  for (uint32_t bit = 0; bit < std::size(kNames); ++bit) {
    if (qel1_env_is_one(kNames[bit])) word |= 1u << bit;
  }
  return word;
}

void Qel1VideoEdgePresentation(uint32_t camera_x, uint32_t lower, uint32_t upper, Qel1EdgePresentation* out) {
  // Signed 64-bit arithmetic keeps the differences with the unsigned camera values from wrapping
  // below zero.
  const int64_t e = Qel1VideoIsWidescreen() ? Qel1VideoExtra() : 0;
  *out = default_edge(static_cast<int32_t>(e));
  // The camera range must hold both margins, 86 pixels at e = 43; otherwise the defaults stand.
  // The limit arithmetic below relies on it: L + R is at least 2e, so the lower bound of a bias
  // never exceeds its upper bound.
  if (!(lower <= upper && e > 0 && static_cast<int64_t>(upper) - lower >= 2 * e)) return;
  // L and R are the distances from the camera to its limits; one goes negative when the camera is
  // outside them.
  const int64_t L = static_cast<int64_t>(camera_x) - lower;
  const int64_t R = static_cast<int64_t>(upper) - camera_x;
  switch (Qel1VideoGetEdgePolicy()) {
    case kQel1EdgeBars:
      // Only as much margin is shown as the level has: with e = 43 and L = 10, 10 pixels are drawn
      // on the left and draw_bars blackens the other 33.
      out->left = static_cast<int32_t>(std::min(std::max<int64_t>(L, 0), e));
      out->right = static_cast<int32_t>(std::min(std::max<int64_t>(R, 0), e));
      out->edge_visible = out->left < e || out->right < e;
      break;
    case kQel1EdgeGlide: {
      // Lean toward the level's interior at an eighth of the approach within
      // 8e pixels of a limit, never showing beyond the limit.
      const int64_t gl = (L >= 0 && L < 8 * e) ? e - L / 8 : 0;
      // Mirror image of the left term. With e = 43, L = 80 gives gl = 43 - 10 = 33, and at L = 344
      // the lean has faded to 0; the right side leans by the negative amount.
      const int64_t gr = (R >= 0 && R < 8 * e) ? R / 8 - e : 0;
      int64_t bias = gl + gr;
      // The widened view starts at camera + bias - e, so a bias of at least e - L keeps it from
      // passing the left limit; R - e does the same on the right. The final clamp to e can give
      // way when the camera is outside its limits.
      bias = std::max(bias, e - L);
      bias = std::min(bias, R - e);
      out->presentation_bias = static_cast<int32_t>(std::clamp(bias, -e, e));
      break;
    }
    case kQel1EdgeShift: {
      const int64_t x = camera_x;
      // Moves the view just far enough to fit: with lower 0, camera 10 and e = 43 the bias is 33.
      // Unlike glide it does nothing until a margin would cross a limit, and its size is not
      // capped at e.
      out->presentation_bias = static_cast<int32_t>(std::clamp(x, lower + e, upper - e) - x);
      break;
    }
    default:  // reflect: mirror axes 8 pixels inside the level's edges
      out->edge_visible = L < e || R < e;
      // The left limit lies at screen x = -L, so L = 10 puts the axis at -2. The minimum caps the
      // axis at 256 when the camera is far left of the limit.
      if (L < e) out->mirror_left = static_cast<int32_t>(std::min<int64_t>(-L, 248) + 8);
      // The level ends at screen x = 256 + R, and 8 pixels inside that is R + 248: R = 10 gives
      // 258.
      if (R < e) out->mirror_right = static_cast<int32_t>(std::min(std::max<int64_t>(R + 248, 0), e + 256));
      break;
  }
}

bool Qel1VideoCartridgeTerrainReady(const uint8_t* wram) {
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  // Leaves before any binding while the coverage is not ready, so an unready scene neither claims
  // the context nor clears it.
  if (wram == nullptr || !Qel1VideoIsWidescreen() || c.ready == 0) return false;
  const uint16_t mode = wram16(wram, wram::Level_Type);
  const uint16_t level = wram16(wram, wram::Level_SpriteLayerSet);
  const uint16_t entrance = wram16(wram, wram::Level_Number);
  const bool debug = qel1_env_is_one("QEL1_STREAM_DEBUG");
  if (c.context_valid == 0) {
    c.mode = mode;
    c.level = level;
    c.entrance = entrance;
    c.context_valid = 1;
    if (debug) fprintf(stderr, "stream: bind-complete mode=%04x level=%04x entrance=%04x\n", mode, level, entrance);
    return true;
  }
  if (debug) {
    fprintf(stderr, "stream: query mode=%04x/%04x level=%04x/%04x entrance=%04x/%04x ready=%u\n", c.mode, mode,
            c.level, level, c.entrance, entrance, c.ready);
  }
  if (c.mode == mode && c.level == level && c.entrance == entrance) return c.ready != 0;
  // Another scene: the coverage starts over, bound to it.
  memset(reinterpret_cast<uint8_t*>(&c) + offsetof(Qel1StreamCoverage, observed), 0,
         sizeof(c) - offsetof(Qel1StreamCoverage, observed));
  // The memset begins at observed, so it clears the counters and both flags but not these three
  // keys, which are overwritten instead.
  c.mode = mode;
  c.level = level;
  c.entrance = entrance;
  // Bound although not ready: once ready is set again, the next query compares with this scene
  // instead of binding to whichever scene asks.
  c.context_valid = 1;
  c.ready = 0;
  return false;
}

// Unlike a scene change, this keeps the three call counters and the old scene keys. With
// context_valid at 0 those keys are not compared, and the next ready query binds afresh.
void Qel1VideoInvalidateStreamCoverage() {
  Qel1StreamCoverage& c = g_qel1_stream_coverage;
  c.observed = 0;
  c.unique = 0;
  c.required = 0;
  c.last_layer_x = 0;
  c.last_selected_x = 0;
  c.observed_columns = 0;
  c.context_valid = 0;
  c.ready = 0;
}

void Qel1VideoGetStreamCoverageStats(Qel1StreamCoverageStats* out) {
  if (out == nullptr) return;
  const Qel1StreamCoverage& c = g_qel1_stream_coverage;
  *out = Qel1StreamCoverageStats{};
  out->mode = c.mode;
  out->level = c.level;
  out->entrance = c.entrance;
  out->last_layer_x = c.last_layer_x;
  out->last_selected_x = c.last_selected_x;
  out->unique = c.unique;
  out->required = c.required;
  out->initial_count_calls = c.initial_count_calls;
  out->initial_count_rejected = c.initial_count_rejected;
  out->selector_calls = c.selector_calls;
  out->observed_columns = c.observed_columns;
  out->context_valid = c.context_valid;
  out->ready = c.ready;
}

void Qel1DrawPpuFrame() {
  Ppu* ppu = g_ppu;
  if (ppu == nullptr) return;
  PpuRegisters& regs = ppu->regs;
  const int32_t extra = Qel1VideoExtra();
  // Comes before the trace record is started, so the margin statistics taken there already follow
  // the reset.
  if (extra != s_ws_last_presentation_extra) {
    Qel1ResetWidescreenShadow();
    s_ws_last_presentation_extra = extra;
  }

  Qel1WsTraceRecord trace_record;
  Qel1WsTraceRecord* trace = nullptr;
  if (Qel1WsTraceEnabled()) {
    trace = &trace_record;
    fill_trace_start(trace, regs);
  }

  const uint32_t features = Qel1VideoPresentationFeatures();
  WsShadowSetPresentationPolicy(features);
  if (trace != nullptr) trace->presentation_features = features;

  // Scene facts and the terrain steps.
  const bool widescreen = Qel1VideoIsWidescreen() != 0;
  const uint32_t policy = Qel1VideoGetEdgePolicy();
  Qel1EdgePresentation edge = default_edge(widescreen ? extra : 0);
  uint8_t wide_mask = 0;
  int terrain_layer = -1;
  int32_t bias = 0;
  TerrainOutcome terrain;
  if (widescreen) {
    wide_mask = Qel1VideoPpuWideLayerMask(regs.bgmode, regs.bgsc, regs.tm, regs.ts);
    if (wide_mask != 0) {
      const uint16_t camera_x = wram16(g_ram, wram::Camera_X);
      const uint16_t lower = wram16(g_ram, wram::Camera_MinX);
      const uint16_t upper = wram16(g_ram, wram::Camera_MaxX);
      Qel1VideoEdgePresentation(camera_x, lower, upper, &edge);
      bias = edge.presentation_bias;
      terrain_layer = Qel1VideoTerrainLayer(wide_mask, regs.bgsc, wram16(g_ram, wram::Level_TilemapBase));
      if (trace != nullptr) trace->ppu.terrain_layer = terrain_layer;
      if (forced_fallback_frame()) {
        if (trace != nullptr) trace->decision.debug_forced_fallback = 1;
      } else {
        // The coverage query and the identity update run before the bounds test, so both follow
        // the scene even when its camera range is too small for terrain.
        const bool cartridge_ready = Qel1VideoCartridgeTerrainReady(g_ram);
        update_identity(build_identity(g_ram, regs, wide_mask, terrain_layer), trace);
        // The 16-bit limits are promoted to int, so the subtraction cannot wrap. This is the same
        // range test as in Qel1VideoEdgePresentation.
        const bool bounds_ready = upper >= lower && upper - lower >= 2 * extra;
        if (trace != nullptr) {
          trace->decision.cartridge_stream_ready = cartridge_ready;
          trace->decision.bounds_ready = bounds_ready;
        }
        if (bounds_ready) terrain = run_terrain(ppu, extra, bias, wide_mask, terrain_layer, cartridge_ready, trace);
      }
    }
  }

  // Presentation.
  PpuSetWidescreenLayerMask(ppu, 0);
  // Both widening settings are cleared first, and only the wide branch sets them again, so nothing
  // carries over from the previous frame.
  PpuSetWidescreenBg3Widen(ppu, 0);
  const bool wide = widescreen && (terrain.provided || is_special_scene(g_ram));
  uint8_t render_mask = 0, repeat = 0;
  if (wide) {
    Qel1VideoSetPresentationBias(bias);
    PpuSetExtraSpace(ppu, static_cast<unsigned>(extra));
    PpuSetExtraSideSpace(ppu, edge.left, edge.right, ppu->side_space_aux);
    PpuSetWidescreenPresentationXBias(ppu, bias);
    // BG1 to BG3, counted when enabled on the main or the sub screen.
    const uint8_t enabled = (regs.tm | regs.ts) & 7;
    uint8_t widen = 0;
    if (terrain.provided) {
      // Bit 0 of the BG screen register marks a tilemap 64 tiles wide. Such a layer has content
      // beyond the native view and is widened; a 32-wide one is repeated into the margins.
      for (int layer = 0; layer < 2; ++layer) {
        if (!((enabled >> layer) & 1)) continue;
        ((regs.bgsc[layer] & 1) ? widen : repeat) |= static_cast<uint8_t>(1u << layer);
      }
      if (enabled & 4) {
        // A 64-wide BG3 is widened unless a level edge shows (except under
        // "shift", which never shows one).
        const bool repeat_bg3 = !(regs.bgsc[2] & 1) || (edge.edge_visible && policy != kQel1EdgeShift);
        (repeat_bg3 ? repeat : widen) |= 4;
      }
    } else {
      widen = enabled;
    }
    render_mask = wide_mask | widen;
    PpuSetWidescreenLayerMask(ppu, render_mask);
    PpuSetWidescreenBg3Widen(ppu, (widen >> 2) & 1);
    PpuSetWidescreenLayerRepeat(ppu, repeat);
    if (terrain.provided) {
      // Everything that is not one of the three named policies counts as reflect, matching the
      // default case in Qel1VideoEdgePresentation; the two must stay in step when a policy is
      // added.
      const bool reflect = policy != kQel1EdgeBars && policy != kQel1EdgeShift && policy != kQel1EdgeGlide;
      if (reflect && edge.edge_visible && terrain_layer >= 0) {
        PpuSetWidescreenLayerMirrorAxis(ppu, terrain_layer, edge.mirror_left, edge.mirror_right);
      }
    } else {
      for (int layer = 0; layer < 3; ++layer) {
        if (!((enabled >> layer) & 1)) continue;
        // The special scene's camera sits on its left limit, so L is 0 and the reflect formula
        // would also give 8. The right side has no mirror axis and is clamped instead.
        PpuSetWidescreenLayerMirrorAxis(ppu, layer, 8, kQel1NoMirrorRight);
        PpuSetWidescreenLayerRightEdgeClamp(ppu, layer, true);
      }
    }
    if (trace != nullptr) trace->decision.edge_extension = 1;
    // A rebase frame is drawn wide but not reported as ready.
    Qel1VideoSetTerrainReady(terrain.provided && !terrain.rebase);
  } else if (widescreen) {
    if (trace != nullptr) trace->decision.centered_fallback = 1;
    // Sets terrain ready to 0, so the exception for an invalidated stream below has to come after
    // it.
    soft_reset();
    // Covers the margins as well as the middle; the centred picture is then drawn between margins
    // that are already black.
    zero_rows(ppu, kNativeWidth + 2 * extra);
    PpuSetExtraSpaceCentered(ppu, static_cast<unsigned>(extra));
    PpuSetWidescreenPresentationXBias(ppu, 0);
    if (terrain.stream_invalidated) Qel1VideoSetTerrainReady(1);
  } else {
    // Runs on each frame without widescreen, so switching it on later starts with no remembered
    // scene.
    Qel1ResetWidescreenShadow();
    PpuSetExtraSpace(ppu, 0);
    PpuSetWidescreenPresentationXBias(ppu, 0);
  }
  if (trace != nullptr) {
    trace->ppu.wide_mask = wide_mask;
    trace->ppu.render_mask = render_mask;
    trace->ppu.repeat_mask = repeat;
  }

  // Rendering: the picture's bias shifts the four horizontal scrolls while
  // each line is drawn.
  const int32_t line_bias = wide ? bias : 0;
  Qel1HdPrepare(ppu, g_ram, line_bias);
  SimpleHdma hdma[8];
  bool hdma_on[8] = {};
  // Without a DMA unit hdma_on stays false for all eight channels, so the uninitialised entries of
  // hdma are not touched.
  if (g_dma != nullptr) {
    dma_startDma(g_dma, g_vexarecomp_last_hdmaen, true);
    for (int ch = 0; ch < 8; ++ch) {
      hdma_on[ch] = (g_dma->channel[ch].hdma_enabled & 1) != 0;
      if (hdma_on[ch]) SimpleHdma_Init(&hdma[ch], &g_dma->channel[ch]);
    }
  }
  WsShadowDebugBeginFrame();
  for (int y = 0; y <= kFrameLines; ++y) {
    // Added and removed around each line, because HDMA may rewrite the scroll registers between
    // lines and would overwrite a shift applied once per frame. The 16-bit wrap makes the removal
    // exact: 10 with bias -43 becomes 65503 and returns to 10.
    if (line_bias != 0) {
      for (uint16_t& h : regs.hofs) h = static_cast<uint16_t>(h + line_bias);
    }
    ppu_runLine(ppu, y);
    Qel1HdCaptureLine(ppu, y);
    if (line_bias != 0) {
      for (uint16_t& h : regs.hofs) h = static_cast<uint16_t>(h - line_bias);
    }
    // HDMA runs after the line is drawn and with the bias removed, so its writes take effect from
    // line y + 1 and are not altered by the subtraction.
    for (int ch = 0; ch < 8; ++ch) {
      if (hdma_on[ch]) SimpleHdma_DoLine(&hdma[ch]);
    }
  }
  // Painted over the finished lines; the centred picture needs no bars because its margins were
  // cleared beforehand.
  if (wide) draw_bars(ppu, extra, edge);
  Qel1HdFinish(ppu);
  ppu_checkOverscan(ppu);
  ppu_handleVblank(ppu);

  if (trace != nullptr) {
    fill_trace_end(trace, bias, policy, edge);
    Qel1WsTraceEmit(trace);
  }
  Qel1ApplyProvenanceOverlay(ppu, terrain_layer, wide_mask);
}

void Qel1ComposerSetTerrainStepForTests(Qel1TerrainStepFn step) { s_terrain_step = step; }

// Writes the variables directly and does not call WsShadowReset. The width of -1 sends the next
// drawn frame through the full reset.
void frame_composer_reset_process_state_for_tests() {
  s_state = Qel1FrameComposerState{};
  s_ws_last_presentation_extra = -1;
  s_terrain_step = nullptr;
  g_qel1_stream_coverage = Qel1StreamCoverage{};
}
