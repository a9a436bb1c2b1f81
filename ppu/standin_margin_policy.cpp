// Stand-in margin filling until the margin policies exist: every layer uses
// the direct policy (drawn straight into the target over its margin extents)
// and the margin gap leaves the spans as they are.
#include "ppu/ppu_render.h"

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* target, int y, int screen, int layer, uint16_t high,
                                   uint16_t low, bool mosaic) {
  if ((ppu->regs.bgmode >> (4 + layer)) & 1) {
    PpuDrawBackgroundBig(ppu, target, y, screen, layer, 4, high, low, mosaic);
  } else if (mosaic) {
    PpuDrawBackground_4bpp_mosaic(ppu, target, y, screen, layer, high, low);
  } else {
    PpuDrawBackground_4bpp(ppu, target, y, screen, layer, high, low);
  }
}

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* target, int y, int screen, uint16_t high, bool mosaic) {
  if (ppu->regs.bgmode & 0x40) {
    PpuDrawBackgroundBig(ppu, target, y, screen, 2, 2, high, kDepthBg3Low, mosaic);
  } else if (mosaic) {
    PpuDrawBackground_2bpp_mosaic(ppu, target, y, screen, high);
  } else {
    PpuDrawBackground_2bpp(ppu, target, y, screen, high);
  }
}

void PpuApplyMarginGap(const Ppu*, int, PpuWindowSpans*) {}
