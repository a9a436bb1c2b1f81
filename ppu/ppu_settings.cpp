// Widescreen settings of the picture unit: how wide the margins are, which
// layers reach into them and how, the HUD rules, overlay surfaces and the host
// drawing target.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"

// Stores picture unit settings in the Ppu struct after narrowing, clamping or checking them;
// nothing is drawn here. Setting the margin width also wipes the per-layer margin policies, so the
// width comes first, then the side widths it limits and the policies. Overlay slots follow a
// similar order: a capture rectangle has to be set before its sprite range. Two environment
// variables are read once and cached in statics shared by all Ppu instances.
uint8_t g_vexa_ppu_dbg_layer_mask = 0xFF;

namespace {

bool s_begin_drawing_seen = false;
// A separate flag is needed because -1 is also a possible parsed result and cannot stand for "not
// read yet".
bool s_extra_override_read = false;
int s_extra_override = -1;

inline bool valid_layer(int layer) { return layer >= 0 && layer < 4; }

// Stores one layer's pair of a per-layer setting (a band's first and end
// line, a margin's left and right width); other layers are ignored.
void set_layer_pair(uint8_t (&first)[4], uint8_t (&second)[4], int layer, unsigned a, unsigned b) {
  if (!valid_layer(layer)) return;
  // Only the low 8 bits are kept and the pair's order is not checked, so 256 is stored as 0.
  first[layer] = static_cast<uint8_t>(a);
  second[layer] = static_cast<uint8_t>(b);
}

// Runs on each margin width change, so policies chosen for one width do not carry over to another.
// The layer mask, BG3 widen line, HUD fields, bias and overlays are left as they are.
void clear_margin_policies(Ppu* ppu) {
  ppu->right_edge_clamp = 0;
  ppu->clamp_mask = 0;
  ppu->mirror_mask = 0;
  ppu->repeat_mask = 0;
  ppu->axis_mask = 0;
  memset(ppu->axis_left, 0, sizeof(ppu->axis_left));
  memset(ppu->axis_right, 0, sizeof(ppu->axis_right));
  memset(ppu->clamp_band_first, 0, sizeof(ppu->clamp_band_first));
  memset(ppu->clamp_band_end, 0, sizeof(ppu->clamp_band_end));
  memset(ppu->repeat_band_first, 0, sizeof(ppu->repeat_band_first));
  memset(ppu->repeat_band_end, 0, sizeof(ppu->repeat_band_end));
  memset(ppu->stretch_band_first, 0, sizeof(ppu->stretch_band_first));
  memset(ppu->stretch_band_end, 0, sizeof(ppu->stretch_band_end));
  memset(ppu->anchor_first, 0, sizeof(ppu->anchor_first));
  memset(ppu->anchor_end, 0, sizeof(ppu->anchor_end));
  memset(ppu->anchor_left, 0, sizeof(ppu->anchor_left));
  memset(ppu->anchor_right, 0, sizeof(ppu->anchor_right));
  memset(ppu->gap_left, 0, sizeof(ppu->gap_left));
  memset(ppu->gap_right, 0, sizeof(ppu->gap_right));
  memset(ppu->inset_left, 0, sizeof(ppu->inset_left));
  memset(ppu->inset_right, 0, sizeof(ppu->inset_right));
  ppu->window_expand_mask = 0;
  ppu->window_expand_mode = 0;
}

// Keeps a sprite range inside the 128 entries. First 120 with count 20 is cut to min(20, 128 -
// 120) = 8. Both arguments are taken modulo 256: a first of 128 to 255 turns negative as int8_t
// and empties the range, as does a count whose low byte is 0.
void set_shift_range(uint8_t* first_out, uint8_t* count_out, unsigned first, unsigned count) {
  if (static_cast<int8_t>(first) < 0 || (count & 0xFF) == 0) {
    *first_out = 0;
    *count_out = 0;
    return;
  }
  *first_out = static_cast<uint8_t>(first);
  *count_out = static_cast<uint8_t>(std::min(count & 0xFF, (128u - (first & 0xFF)) & 255u));
}

}  // namespace

// The cap of 96 matches the 448-entry line buffers: 96 + 256 + 96. A negative int passed by a
// caller wraps to a huge unsigned value and also ends up as 96.
void PpuSetExtraSpace(Ppu* ppu, unsigned width) {
  const uint8_t w = static_cast<uint8_t>(std::min(width, 96u));
  ppu->extra_total = ppu->extra_left = ppu->extra_right = w;
  clear_margin_policies(ppu);
}

// Reserves the total but leaves both sides at 0, so the margins stay closed until
// PpuSetExtraSideSpace opens them.
void PpuSetExtraSpaceCentered(Ppu* ppu, unsigned width) {
  ppu->extra_total = static_cast<uint8_t>(std::min(width, 96u));
  ppu->extra_left = ppu->extra_right = 0;
  clear_margin_policies(ppu);
}

// Each side is limited by extra_total, so the total must be set first: with a total of 64, a left
// of 80 becomes 64. Policies are kept, so the sides can change without setting those again.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int aux) {
  ppu->extra_left = static_cast<uint8_t>(std::clamp(left, 0, static_cast<int>(ppu->extra_total)));
  ppu->extra_right = static_cast<uint8_t>(std::clamp(right, 0, static_cast<int>(ppu->extra_total)));
  ppu->side_space_aux = static_cast<uint8_t>(std::clamp(aux, 0, 16));
}

int PpuWsExtraOverride() {
  if (!s_extra_override_read) {
    s_extra_override_read = true;
    const char* env = getenv("VEXARECOMP_WS_EXTRA");
    s_extra_override = -1;
    if (env != nullptr && env[0] != '\0') {
      // Unset or empty text leaves -1, while text without leading digits parses as 0. "200"
      // becomes 96 and "-5" stays -5; the lower bound keeps the cast from long to int in range.
      const long v = strtol(env, nullptr, 10);
      s_extra_override = static_cast<int>(std::clamp<long>(v, -1000000, 96));
    }
  }
  return s_extra_override;
}

void PpuSetWidescreenPresentationXBias(Ppu* ppu, int bias) {
  ppu->presentation_bias = static_cast<int16_t>(std::clamp(bias, -96, 96));
}

void PpuSetWidescreenLayerMask(Ppu* ppu, unsigned mask) { ppu->layer_mask = static_cast<uint8_t>(mask & 15); }
void PpuSetWidescreenBg3Widen(Ppu* ppu, unsigned line) { ppu->bg3_widen_line = static_cast<uint8_t>(line); }
void PpuSetWidescreenLayerClamp(Ppu* ppu, unsigned mask) { ppu->clamp_mask = static_cast<uint8_t>(mask); }
void PpuSetWidescreenLayerMirror(Ppu* ppu, unsigned mask) { ppu->mirror_mask = static_cast<uint8_t>(mask); }
void PpuSetWidescreenLayerRepeat(Ppu* ppu, unsigned mask) { ppu->repeat_mask = static_cast<uint8_t>(mask); }

// The limits span the widest line, -96 to 352. An interval that is empty after clamping, such as
// 300 to 100, switches the layer's axis off by its mask bit alone and leaves the stored pair in
// place; a equal to b is accepted.
void PpuSetWidescreenLayerMirrorAxis(Ppu* ppu, int layer, int a, int b) {
  if (!valid_layer(layer)) return;
  a = std::max(a, -96);
  b = std::min(b, 352);
  if (a > b) {
    ppu->axis_mask = static_cast<uint8_t>(ppu->axis_mask & ~(1u << layer));
    return;
  }
  ppu->axis_left[layer] = static_cast<int16_t>(a);
  ppu->axis_right[layer] = static_cast<int16_t>(b);
  ppu->axis_mask = static_cast<uint8_t>(ppu->axis_mask | (1u << layer));
}

void PpuSetWidescreenLayerRightEdgeClamp(Ppu* ppu, int layer, bool on) {
  if (!valid_layer(layer)) return;
  ppu->right_edge_clamp = static_cast<uint8_t>(on ? ppu->right_edge_clamp | (1u << layer)
                                                  : ppu->right_edge_clamp & ~(1u << layer));
}

void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, unsigned first, unsigned end) {
  set_layer_pair(ppu->clamp_band_first, ppu->clamp_band_end, layer, first, end);
}

void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, unsigned first, unsigned end) {
  set_layer_pair(ppu->repeat_band_first, ppu->repeat_band_end, layer, first, end);
}

void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, unsigned first, unsigned end) {
  set_layer_pair(ppu->stretch_band_first, ppu->stretch_band_end, layer, first, end);
}

// Each slot holds four layers, so slot 1, layer 2 is index 6. The checks run on the narrowed
// bytes: an end of 256 becomes 0 and fails f < e. An invalid band is stored as four zeros, so
// passing zeros turns it off.
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, unsigned first, unsigned end, unsigned left,
                                         unsigned right) {
  if (!valid_layer(layer) || slot < 0 || slot > 1) return;
  const int i = slot * 4 + layer;
  const uint8_t f = static_cast<uint8_t>(first), e = static_cast<uint8_t>(end);
  const uint8_t l = static_cast<uint8_t>(left), r = static_cast<uint8_t>(right);
  const bool valid = f < e && 0 < l && l < r;
  ppu->anchor_first[i] = valid ? f : 0;
  ppu->anchor_end[i] = valid ? e : 0;
  ppu->anchor_left[i] = valid ? l : 0;
  ppu->anchor_right[i] = valid ? r : 0;
}

void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, unsigned first, unsigned end, unsigned left,
                                     unsigned right) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, first, end, left, right);
}

void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, unsigned left, unsigned right) {
  set_layer_pair(ppu->gap_left, ppu->gap_right, layer, left, right);
}

void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, unsigned left, unsigned right) {
  set_layer_pair(ppu->inset_left, ppu->inset_right, layer, left, right);
}

// Six mask bits cover the four backgrounds, the sprites and the colour window.
void PpuSetWidescreenWindowExpansion(Ppu* ppu, unsigned mask, unsigned mode) {
  ppu->window_expand_mask = static_cast<uint8_t>(mask & 63);
  ppu->window_expand_mode = static_cast<uint8_t>(mode & 3);
}

void PpuSetWidescreenHudSplit(Ppu* ppu, unsigned line, unsigned left_edge, unsigned right_edge) {
  const uint8_t l = static_cast<uint8_t>(left_edge), r = static_cast<uint8_t>(right_edge);
  const uint8_t split = (0 < l && l < r) ? static_cast<uint8_t>(line & 127) : 0;
  ppu->hud_split = static_cast<uint8_t>((ppu->hud_split & 0x80) | split);
  // The sprite band follows the split, so a different band needs PpuSetWsHudOamBand called after
  // this.
  ppu->hud_band_line = split;
  ppu->hud_left_edge = l;
  ppu->hud_right_edge = r;
}

void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, bool on) {
  ppu->hud_split = static_cast<uint8_t>((ppu->hud_split & 0x7F) | (on ? 0x80 : 0));
}

// Shares the band line and edges with PpuSetWidescreenHudSplit, and the later call wins. The line
// keeps 8 bits here: 200 stays 200, where the split would store 72.
void PpuSetWsHudOamBand(Ppu* ppu, unsigned line, unsigned left_edge, unsigned right_edge) {
  const uint8_t l = static_cast<uint8_t>(left_edge), r = static_cast<uint8_t>(right_edge);
  ppu->hud_band_line = (0 < l && l < r) ? static_cast<uint8_t>(line) : 0;
  ppu->hud_left_edge = l;
  ppu->hud_right_edge = r;
}

// Replaces the first range set by PpuSetWsHudOamShiftRange; the second range is untouched.
void PpuSetWsHudOamShift(Ppu* ppu, unsigned count) {
  ppu->oam_shift_first = 0;
  ppu->oam_shift_count = static_cast<uint8_t>(std::min(count, 128u));
}

void PpuSetWsHudOamShiftRange(Ppu* ppu, unsigned first, unsigned count) {
  set_shift_range(&ppu->oam_shift_first, &ppu->oam_shift_count, first, count);
}

void PpuSetWsHudOamShiftRange2(Ppu* ppu, unsigned first, unsigned count) {
  set_shift_range(&ppu->oam_shift_first2, &ppu->oam_shift_count2, first, count);
}

// The hints are copied, so the caller may reuse its buffer afterwards, but it must hold at least
// sizeof(oam_right_hints) bytes.
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* hints16) {
  if (hints16 == nullptr) {
    ppu->oam_right_hints_on = 0;
    memset(ppu->oam_right_hints, 0, sizeof(ppu->oam_right_hints));
    return;
  }
  ppu->oam_right_hints_on = 1;
  memcpy(ppu->oam_right_hints, hints16, sizeof(ppu->oam_right_hints));
}

// Stored as n + 1 so that 0 can mean off: 0 gives 1, 1 gives 2, and other values disable the
// capture.
void PpuSetMode2LayerCapture(Ppu* ppu, int n) { ppu->mode2_capture = (n == 0 || n == 1) ? static_cast<uint8_t>(n + 1) : 0; }

const uint8_t* PpuGetMode2LayerCapture(Ppu* ppu) {
  return ppu->mode2_capture != 0 ? ppu->mode2_capture_pixels : nullptr;
}

const uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu) { return ppu->mode2_capture_palettes; }

// The context pointer is kept as given, so it must stay valid while the callback is installed.
// Removing the callback drops it too.
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer callback, void* context) {
  ppu->line_enhancer = callback;
  ppu->line_enhancer_context = callback != nullptr ? context : nullptr;
}

// A null buffer unbinds the slot and drops its capture, whatever the pitch. Otherwise the pitch
// must hold 256 to 448 four-byte pixels (1024 to 1792 bytes); a refused pitch leaves the earlier
// binding intact. The buffer remains the caller's.
bool PpuBindOverlaySurface(Ppu* ppu, int slot, void* buffer, uint32_t pitch) {
  if (slot < 0 || slot > 4) return false;
  if (buffer == nullptr) {
    ppu->overlay_surfaces[slot] = PpuOverlaySurface{};
    ppu->overlay_captures[slot] = PpuOverlayCapture{};
    return true;
  }
  if (pitch < 1024 || pitch > 1792 || (pitch & 3) != 0) return false;
  ppu->overlay_surfaces[slot].pixels = static_cast<uint8_t*>(buffer);
  ppu->overlay_surfaces[slot].pitch = pitch;
  return true;
}

// Clips the rectangle to the widest line and 240 rows: x = -120 with width 100 becomes -96 to -20.
// If nothing remains, the previous capture stays in force.
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int clean) {
  if (slot < 0 || slot > 4 || width < 1 || height < 1) return false;
  const int x0 = std::max(x, -96), x1 = std::min(x + width, 352);
  const int y0 = std::max(y, 0), y1 = std::min(y + height, 240);
  if (x0 >= x1 || y0 >= y1) return false;
  PpuOverlayCapture& c = ppu->overlay_captures[slot];
  c.x0 = static_cast<int16_t>(x0);
  c.x1 = static_cast<int16_t>(x1);
  c.y0 = static_cast<int16_t>(y0);
  c.y1 = static_cast<int16_t>(y1);
  c.clean = static_cast<uint8_t>(clean & 1);
  // A new rectangle discards the sprite range, so PpuSetOverlayOamRange must follow this call.
  c.oam_first = 0;
  c.oam_count = 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu* ppu, unsigned first, unsigned count) {
  PpuOverlayCapture& c = ppu->overlay_captures[4];
  // Testing first before the subtraction keeps 128 - first from wrapping. First 100 accepts a
  // count of 28 but refuses 29, rather than trimming it.
  if (first >= 128 || count == 0 || count > 128 - first) return false;
  // Slot 4 needs a non-empty rectangle already; a cleared capture has x1 equal to x0 and is
  // refused.
  if (c.x1 <= c.x0 || c.y1 <= c.y0) return false;
  c.oam_first = static_cast<uint8_t>(first);
  c.oam_count = static_cast<uint8_t>(count);
  return true;
}

// Surfaces stay bound, so new rectangles can be set without binding again.
void PpuClearOverlayCaptures(Ppu* ppu) { memset(ppu->overlay_captures, 0, sizeof(ppu->overlay_captures)); }

void PpuClearOverlayBindings(Ppu* ppu) {
  memset(ppu->overlay_surfaces, 0, sizeof(ppu->overlay_surfaces));
  PpuClearOverlayCaptures(ppu);
}

void PpuBeginDrawing(Ppu* ppu, void* pixels, uint32_t pitch, uint32_t render_flags) {
  if (!s_begin_drawing_seen) {
    s_begin_drawing_seen = true;
    const char* env = getenv("VEXARECOMP_LAYER_MASK");
    if (env != nullptr && env[0] != '\0') {
      // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. This happens on the first
      // call only and overwrites a mask assigned earlier.
      g_vexa_ppu_dbg_layer_mask = static_cast<uint8_t>(strtoul(env, nullptr, 0));
    }
  }
  ppu->pixels = static_cast<uint8_t*>(pixels);
  ppu->pitch = pitch;
  ppu->render_flags = render_flags;
}

// Makes the next calls read both environment variables again; Ppu instances are not touched.
void ppu_reset_process_state_for_tests() {
  g_vexa_ppu_dbg_layer_mask = 0xFF;
  s_begin_drawing_seen = false;
  s_extra_override_read = false;
  s_extra_override = -1;
}
