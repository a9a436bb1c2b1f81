// Stand-in picture unit until the real one exists.
#include <cstdlib>

#include "ppu/ppu.h"

struct Ppu {
  int unused;
};

Ppu* ppu_init() { return static_cast<Ppu*>(calloc(1, sizeof(Ppu))); }
void ppu_free(Ppu* ppu) { free(ppu); }
void ppu_reset(Ppu*) {}
