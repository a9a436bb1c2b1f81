// Level terrain decoding for the margins: pure readers of the ROM image's
// level map and metatile definitions, the picture unit's registers and VRAM.
// (Only what the frame composer asks of it is declared here so far.)
#pragma once

#include <cstdint>

// Wide layer mask: bit 0 BG1, bit 1 BG2; 0 unless BG mode 1. A layer is wide
// when it is on the main or sub screen and its tilemap is 64 tiles wide.
uint8_t Qel1VideoPpuWideLayerMask(uint8_t bgmode, const uint8_t* bgsc, uint8_t tm, uint8_t ts);
// The layer that shows the level: 0 (BG1), 1 (BG2) or -1, from the wide mask,
// the BGnSC bytes and the VRAM tilemap base the game streams to ($1B13).
int Qel1VideoTerrainLayer(uint8_t wide_mask, const uint8_t* bgsc, uint16_t tilemap_base);
