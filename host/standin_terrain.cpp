// Placeholders for the terrain decoding, calibration and margin prefill that
// are built next. Until then no frame has terrain: the composer falls back to
// the centred native picture whenever widescreen is on. The wide layer mask
// and the terrain layer are the small register formulas the composer's scene
// identity needs.
#include "host/margin_prefill.h"
#include "host/terrain_calibration.h"
#include "host/terrain_decode.h"

uint8_t Qel1VideoPpuWideLayerMask(uint8_t bgmode, const uint8_t* bgsc, uint8_t tm, uint8_t ts) {
  if (bgsc == nullptr || (bgmode & 7) != 1) return 0;
  const uint8_t screens = tm | ts;
  uint8_t mask = 0;
  if ((screens & 1) && (bgsc[0] & 1)) mask |= 1;
  if ((screens & 2) && (bgsc[1] & 1)) mask |= 2;
  return mask;
}

int Qel1VideoTerrainLayer(uint8_t wide_mask, const uint8_t* bgsc, uint16_t tilemap_base) {
  if (bgsc == nullptr) return -1;
  const uint32_t t = tilemap_base & 0xFC00u;
  if ((wide_mask & 1) && t == (bgsc[0] & 0xFCu) * 256u) return 0;
  if ((wide_mask & 2) && t == (bgsc[1] & 0xFCu) * 256u) return 1;
  return -1;
}

void Qel1VideoAlignTerrain(Qel1FrameComposerState*, Qel1TerrainFrame* frame) {
  frame->terrain_provided = false;
  frame->needs_prefill = false;
}

void Qel1VideoPrefillMargins(const Qel1FrameComposerState*, Qel1TerrainFrame*) {}
