// Stand-in picture unit until the real one exists.
#include <cstdlib>

#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"

// The zeroed block from calloc goes back through free in ppu_free, so the two must keep to one
// allocator; a failed allocation reaches the caller of ppu_init as null.
struct Ppu {
  int unused;
};

Ppu* ppu_init() { return static_cast<Ppu*>(calloc(1, sizeof(Ppu))); }
void ppu_free(Ppu* ppu) { free(ppu); }
void ppu_reset(Ppu*) {}
void ppu_write(Ppu*, uint8_t, uint8_t) {}
uint8_t ppu_read(Ppu*, uint8_t) { return 0; }
void ppu_vram_write_word_direct(Ppu*, uint16_t) {}
void ppu_saveload(Ppu*, SaveLoadStream*) {}
void ppu_saveload_internal(Ppu*, SaveLoadStream*) {}
void ppu_reset_internal_after_legacy_load(Ppu*) {}
void WsShadowOnVramWrite(uint16_t, uint16_t) {}
