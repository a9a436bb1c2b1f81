// Stand-in tile shadow until the real cache exists: both layers inactive, every
// look-up answers the native word, VRAM writes are ignored.
#include "ppu/ws_shadow.h"

void WsShadowOnVramWrite(uint16_t, uint16_t) {}
bool WsShadowLayerActive(int) { return false; }
bool WsShadowPixelBoundariesEnabled() { return false; }
int WsShadowNativeLeft(int) { return 0; }
int WsShadowNativeRight(int) { return 256; }
uint32_t WsShadowWorldX(int) { return 0; }
uint32_t WsShadowWorldY(int) { return 0; }
uint32_t WsShadowScrollX(int) { return 0; }
uint32_t WsShadowScrollY(int) { return 0; }
uint32_t WsShadowPresentWorldX(int, int screen_x, int) { return static_cast<uint32_t>(screen_x); }
uint32_t WsShadowPresentWorldY(int) { return 0; }
uint16_t WsShadowTileDebug(int, int, int, int, int, int, uint32_t, uint16_t native_word) { return native_word; }
uint16_t WsShadowTile(int, int, int, int, uint32_t, uint16_t native_word) { return native_word; }
