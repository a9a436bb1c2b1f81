// CPU register file and DMA controller.
#pragma once

#include <cstdint>

// Saved whole as 24 bytes.
struct CpuRegisterFile {
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t c, z, v, n, i, d_flag, xf, mf, e;
  uint8_t reserved;
};
static_assert(sizeof(CpuRegisterFile) == 24);

struct Dma;
struct VexaSystem;

Dma* dma_init(VexaSystem* vexa);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
