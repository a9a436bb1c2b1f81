// The cartridge: ROM image, save RAM and the coprocessor states it carries.
#pragma once

#include <cstdint>

struct VexaSystem;
struct RastorState;
struct QuadrixState;
struct NumraState;
struct KelvoState;

enum CartMapType : uint8_t {
  kCartNone = 0, kCartLoRom = 1, kCartHiRom = 2, kCartRastor = 3, kCartQuadrix = 4,
  kCartNumraLo = 5, kCartNumraHi = 6, kCartKelvo = 7,
};

struct Cart {
  VexaSystem* vexa;
  uint8_t type;
  uint8_t* rom;
  uint32_t rom_size;  // a power of two
  uint8_t* ram;
  uint32_t ram_size;  // 0 for none
  const uint64_t* clock;  // the master clock the coprocessors follow
  uint32_t last_bus;      // bank << 16 | address of the last main-CPU access
  RastorState* rastor;
  QuadrixState* quadrix;
  NumraState* numra;
  KelvoState* kelvo;
};

Cart* cart_init(VexaSystem* vexa);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
// Gives the cartridge a zeroed save RAM of the given size (replacing any).
void cart_set_empty_sram(Cart* cart, uint32_t size);
