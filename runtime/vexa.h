// The emulated console record around the CPU: device pointers, pads, the
// WRAM data port, the beam position and the CPU-side internal registers.
#pragma once

#include <cstdint>

struct CpuRegisterFile;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct SaveLoadStream;

// Saved whole (40 bytes, host byte order).
struct VexaTiming {
  uint16_t h;  // master cycles within the line, 0-1363
  uint16_t v;  // line, 0-261
  uint8_t reserved4[4];
  double apu_catchup_cycles;
  uint8_t hirq_enable;
  uint8_t virq_enable;
  uint8_t nmi_enable;
  uint8_t reserved19;
  uint16_t htimer;
  uint16_t vtimer;
  uint8_t nmi_flag;
  uint8_t irq_flag;
  uint8_t in_vblank;
  uint8_t autojoy_enable;
  uint16_t autojoy_busy;
  uint8_t latch_4201;
  uint8_t multiplicand;
  uint16_t mul_result;  // product or division remainder
  uint16_t dividend;
  uint16_t quotient;
  uint8_t reserved38[2];
};
static_assert(sizeof(VexaTiming) == 40);

struct VexaSystem {
  CpuRegisterFile* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  uint16_t pad[2];  // 12 bits each, serial order
  uint8_t joy_strobe;
  uint8_t joy_read_count[2];
  uint16_t joy_latch[2];
  uint32_t wram_port_address;  // 17 bits used
  uint8_t* ram;
  uint64_t beam_sync_clock;  // master clock at the last beam sync
  VexaTiming timing;
};

VexaSystem* vexa_init(uint8_t* wram);
void vexa_free(VexaSystem* vexa);
void vexa_reset(VexaSystem* vexa, bool hard);
int vexa_loadRom(VexaSystem* vexa, const uint8_t* image, uint32_t length);
void vexa_saveload(VexaSystem* vexa, SaveLoadStream* stream);
void vexa_sync_master_clock(VexaSystem* vexa, uint64_t time);
// Runs the audio processor for the whole catch-up cycles owed (at most 10,000
// per call) and keeps the fraction.
void vexa_catchupApu(VexaSystem* vexa);

// Puts the CPU register file in native mode: E 0, S $01FF, D 0, I 1, D/x/m 0.
void vexa_cpu_regs_enter_native(CpuRegisterFile* cpu);
