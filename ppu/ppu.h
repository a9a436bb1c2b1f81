// Picture unit.
#pragma once

#include <cstdint>

struct Ppu;

Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
