// Stand-ins for the console record, cartridge and DMA until the console bus
// exists: enough for the frame runner to create and reset a console.
#include <cstdlib>
#include <cstring>

#include "audio/apu.h"
#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/dma.h"
#include "runtime/vexa.h"

// Builds a console record in zero-filled memory and hangs the register file, audio, picture, DMA
// and cartridge units from it, over work RAM supplied by the caller. The DMA and cartridge units
// keep a pointer back to the record, so it must exist before they are created. Loading a ROM comes
// later still, since it writes into the cartridge record.
struct Dma {
  VexaSystem* vexa;
};

VexaSystem* vexa_init(uint8_t* wram) {
  VexaSystem* v = static_cast<VexaSystem*>(calloc(1, sizeof(VexaSystem)));
  v->ram = wram;
  v->cpu = static_cast<CpuRegisterFile*>(calloc(1, sizeof(CpuRegisterFile)));
  v->apu = apu_init();
  v->ppu = ppu_init();
  v->dma = dma_init(v);
  v->cart = cart_init(v);
  return v;
}
void vexa_free(VexaSystem*) {}
void vexa_reset(VexaSystem* v, bool hard) {
  // Clears 128 KiB, so the buffer passed at creation must be at least that long; a soft reset
  // leaves its contents alone.
  if (hard) memset(v->ram, 0, 0x20000);
}
int vexa_loadRom(VexaSystem* v, const uint8_t* image, uint32_t length) {
  if (length < 0x8000) return 0;
  v->cart->rom = static_cast<uint8_t*>(malloc(length));
  memcpy(v->cart->rom, image, length);
  v->cart->rom_size = length;
  v->cart->type = kCartHiRom;
  return 1;
}
void vexa_saveload(VexaSystem*, SaveLoadStream*) {}
void vexa_sync_master_clock(VexaSystem* v, uint64_t time) { v->beam_sync_clock = time; }
void vexa_cpu_regs_enter_native(CpuRegisterFile* cpu) {
  cpu->e = 0;
  cpu->s = 0x01FF;
  cpu->d = 0;
  cpu->i = 1;
  cpu->d_flag = 0;
  cpu->xf = 0;
  cpu->mf = 0;
}

Cart* cart_init(VexaSystem* vexa) {
  Cart* c = static_cast<Cart*>(calloc(1, sizeof(Cart)));
  c->vexa = vexa;
  // Points into the record, so a time stored by vexa_sync_master_clock is visible to the cartridge
  // at once.
  c->clock = &vexa->beam_sync_clock;
  return c;
}
void cart_free(Cart*) {}
void cart_reset(Cart*) {}
void cart_set_empty_sram(Cart* cart, uint32_t size) {
  free(cart->ram);
  cart->ram = static_cast<uint8_t*>(calloc(1, size));
  cart->ram_size = size;
}

Dma* dma_init(VexaSystem* vexa) {
  Dma* d = static_cast<Dma*>(calloc(1, sizeof(Dma)));
  d->vexa = vexa;
  return d;
}
void dma_free(Dma*) {}
void dma_reset(Dma*) {}
