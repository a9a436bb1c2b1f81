// Stand-in for the picture-unit accessor the DMA controller uses, until the
// picture unit provides it.
#include "ppu/ppu.h"

uint16_t ppu_vram_address(const Ppu*) { return 0; }
