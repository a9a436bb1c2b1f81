// The picture unit's line renderer: window span lists, layer composition, the
// background and sprite drawers, and the per-pixel line path. Host code uses
// ppu_runLine (ppu/ppu.h); these are the pieces it is built from.
#pragma once

#include <cstdint>

#include "ppu/ppu.h"

// Depth/source bases of the entries each layer writes (colour index added).
constexpr uint16_t kDepthBg1High = 0xC000, kDepthBg1Low = 0x8000;
constexpr uint16_t kDepthBg2High = 0xB100, kDepthBg2Low = 0x7100;
constexpr uint16_t kDepthBg3HighFront = 0xF200, kDepthBg3High = 0x3200, kDepthBg3Low = 0x1200;
constexpr uint16_t kDepthMode7 = 0x5000;
// Modes 2 and 3 interleave sprites and layers as OBJ3, BG1 1, OBJ2, BG2 1,
// OBJ1, BG1 0, OBJ0, BG2 0 (the per-pixel path's order for these modes).
// Sprites of priority p write (p * 4 + 2) << 12, so the layers' depths must
// lie between those: BG2 1 below OBJ2's $A000, BG1 0 below OBJ1's $6000 and
// BG2 0 below OBJ0's $2000. Taking mode 1's depths for these modes
// ($C000/$8000, $B100/$7100) would put BG2 1 in front of OBJ2 and both
// priority-0 layers in front of OBJ1, against the console's order; the
// depths here keep it.
constexpr uint16_t kDepthM23Bg1High = 0xC000, kDepthM23Bg1Low = 0x4000;
constexpr uint16_t kDepthM23Bg2High = 0x8100, kDepthM23Bg2Low = 0x1100;
constexpr uint16_t kLineClear = 0x0500;

// Up to seven spans [edges[i], edges[i + 1]); bit i of mask: span i masked.
struct PpuWindowSpans {
  int16_t edges[8];
  int16_t shift[7];  // source shift of each span
  uint8_t count;
  uint8_t mask;
};

inline uint16_t* ppu_line(Ppu* ppu, int slot) { return ppu->lines[slot]; }

// Margin extents of a layer (0-3 backgrounds, 4 sprites, 5 colour window).
void PpuLayerExtents(const Ppu* ppu, int layer, int y, int left, int right, int* out_left, int* out_right);
void PpuWindows_CalcWithExtra(PpuWindowSpans* spans, const Ppu* ppu, int layer, int y, int left, int right);
void PpuWindows_Clear(PpuWindowSpans* spans, const Ppu* ppu, int layer, int y);
// Splits at boundary x when a span crosses it; the new span inherits mask and shift.
void PpuSpansSplitAt(PpuWindowSpans* spans, int x);
bool PpuSpansSingleUnmasked(const PpuWindowSpans* spans);

void PpuDrawBackgrounds(Ppu* ppu, int y, int screen);
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int y);

// Background drawers; target is a 448-entry line buffer.
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high, uint16_t low);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high,
                                   uint16_t low);
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* target, int y, int screen, int layer, int bpp, uint16_t high,
                          uint16_t low, bool mosaic);
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high);
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int screen, int layer, uint16_t high, uint16_t low);
void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int screen, int layer);
void PpuDrawMixed4bppTile(Ppu* ppu, uint16_t* target, int layer, int shift, int x, int first_pixel, int count,
                          uint16_t live, uint16_t shadow, uint16_t high, uint16_t low, int sy);
void PpuDrawMode3Bg1(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high, uint16_t low);
void PpuDrawMode7(Ppu* ppu, uint16_t* target, int y, int screen);

// Margin filling of BG1/BG2 (4-bit, mode 1) and BG3 (2-bit, mode 1).
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high,
                                   uint16_t low, bool mosaic);
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high, bool mosaic);
// Margin gap: spans outside the native columns sample the background further out.
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindowSpans* spans);

// Sprites: evaluation and rasterisation of line y into the sprite line, then
// the copy (copy = 1) or depth merge (copy = 0) into a screen's line buffer.
void ppu_evaluateSprites(Ppu* ppu, int y);
void PpuDrawSprites(Ppu* ppu, int y, int screen, int copy);
// Final screen x of sprite n, and the margin limits it may use.
int PpuSpriteX(const Ppu* ppu, int n, int* out_l, int* out_r);

// Per-pixel line path. Draws line y after ppu_runLine's set-up of the line
// (brightness tables, sprite line).
void ppu_draw_whole_line_legacy(Ppu* ppu, int y);
// Its first step: the mode-7 line origin of line y (mode 7 only).
void ppu_legacy_mode7_origin(Ppu* ppu, int y);
int ppu_resolve_pixel(Ppu* ppu, int x, int y, int screen, int* r, int* g, int* b);
int ppu_window_contains(const Ppu* ppu, int layer, int x);

// Shared pieces of the two paths.
void PpuRebuildBrightness(Ppu* ppu, int brightness);
// Brings host_colour and host_spread up to date with CGRAM and the brightness
// tables (PpuRebuildBrightness first).
void PpuRefreshHostColours(Ppu* ppu);
void PpuMode7Origin(const Ppu* ppu, int v, int32_t* x0, int32_t* y0);
// Mode-7 pixel at texture position (tx, ty), 0 = transparent or outside.
uint8_t PpuMode7Pixel(const Ppu* ppu, int32_t tx, int32_t ty);
// Writes pixel columns [first_col, end_col) of a composed row into the host
// target's row y - 1, never past the row its pitch allows.
void PpuEmitRow(Ppu* ppu, int y, const uint32_t* row, int first_col, int end_col);
