// Picture unit.
#pragma once

#include <cstdint>

struct Ppu;
struct SaveLoadStream;

Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
// Register numbers are the low byte of $21xx: writes $00-$33, reads $34-$3F.
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value);
uint8_t ppu_read(Ppu* ppu, uint8_t reg);
// The 16-bit register path's VRAM store: the whole word at vram_address &
// $7FFF, the tile shadow told, the address advanced once by vram_increment.
void ppu_vram_write_word_direct(Ppu* ppu, uint16_t value);
// The VRAM word address as last written (not masked).
uint16_t ppu_vram_address(const Ppu* ppu);
void ppu_saveload(Ppu* ppu, SaveLoadStream* stream);
void ppu_saveload_internal(Ppu* ppu, SaveLoadStream* stream);
void ppu_reset_internal_after_legacy_load(Ppu* ppu);
