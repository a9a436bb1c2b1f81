// The widescreen tile shadow: remembers, in world coordinates, the tilemap
// words of BG1 (layer 0) and BG2 (layer 1) so that the widened margins can
// show tiles beyond the console's tilemap. What the picture unit tells it and
// asks of it. An index above 1 is ignored: setters do nothing, queries return
// the neutral value.
#pragma once

#include <cstdint>

// A VRAM word was written (15-bit word address, the full new word).
void WsShadowOnVramWrite(uint16_t word_address, uint16_t value);

// Whether the drawers should consult the shadow for this layer at all.
bool WsShadowLayerActive(int layer);
// Whether tiles straddling the native viewport edge are split pixel by pixel.
bool WsShadowPixelBoundariesEnabled();
// The native viewport [left, right) in screen x.
int WsShadowNativeLeft(int layer);
int WsShadowNativeRight(int layer);

uint32_t WsShadowWorldX(int layer);
uint32_t WsShadowWorldY(int layer);
uint32_t WsShadowScrollX(int layer);
uint32_t WsShadowScrollY(int layer);
uint32_t WsShadowPresentWorldX(int layer, int screen_x, int live_scroll_x);
uint32_t WsShadowPresentWorldY(int layer);

// The tilemap word to draw for a tile run starting at screen_x (-96..351) on
// line (0..239) of width pixels, given the background y (line + vertical
// scroll), the horizontal scroll, the VRAM word address of the tilemap entry
// the scroll addresses and that entry's word (returned when the shadow has
// nothing better).
uint16_t WsShadowTileDebug(int layer, int screen_x, int line, int width, int bg_y, int live_scroll_x,
                           uint32_t vram_word, uint16_t native_word);
// The same with no provenance and tile-wide decisions (line -1, width 0).
uint16_t WsShadowTile(int layer, int screen_x, int bg_y, int live_scroll_x, uint32_t vram_word,
                      uint16_t native_word);
