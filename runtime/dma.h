// CPU register file and DMA controller.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct VexaSystem;

// Saved whole as 24 bytes.
struct CpuRegisterFile {
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t c, z, v, n, i, d_flag, xf, mf, e;
  uint8_t reserved;
};
static_assert(sizeof(CpuRegisterFile) == 24);

CpuRegisterFile* cpu_init();
void cpu_free(CpuRegisterFile* cpu);
// All 0, S = $0100, I, x, m and E = 1.
void cpu_reset(CpuRegisterFile* cpu);
void cpu_saveload(CpuRegisterFile* cpu, SaveLoadStream* stream);
// Packs N7 V6 m5 x4 D3 I2 Z1 C0.
uint8_t cpu_getFlags(const CpuRegisterFile* cpu);
void cpu_setFlags(CpuRegisterFile* cpu, uint8_t value);

// One DMA channel: 26 bytes of the saved block.
struct DmaChannel {
  uint8_t b_address;       // $43x1
  uint8_t reserved1;
  uint16_t a_address;      // $43x2/$43x3
  uint8_t a_bank;          // $43x4
  uint8_t reserved5;
  uint16_t size;           // $43x5/$43x6: byte count, or the HDMA indirect address
  uint8_t indirect_bank;   // $43x7
  uint8_t reserved9;
  uint16_t table_address;  // $43x8/$43x9
  uint8_t line_counter;    // $43xA
  uint8_t spare;           // $43xB and $43xF
  uint8_t dma_active;
  uint8_t hdma_enabled;
  uint8_t mode;            // $43x0 bits 0-2
  uint8_t fixed;           // bit 3
  uint8_t decrement;       // bit 4
  uint8_t indirect;        // bit 6
  uint8_t from_b;          // bit 7: 1 = B-bus to A-bus
  uint8_t bit5;            // bit 5
  uint8_t hdma_state[2];
  uint8_t step_index;      // 0-3 into the B-address pattern
  uint8_t reserved25;
};
static_assert(sizeof(DmaChannel) == 26);
static_assert(offsetof(DmaChannel, size) == 6);
static_assert(offsetof(DmaChannel, table_address) == 10);
static_assert(offsetof(DmaChannel, dma_active) == 14);
static_assert(offsetof(DmaChannel, mode) == 16);
static_assert(offsetof(DmaChannel, step_index) == 24);

struct Dma {
  VexaSystem* vexa;
  // From here on 216 bytes are saved whole.
  DmaChannel channel[8];
  uint32_t idle_steps;
  uint8_t in_progress;
  uint8_t reserved[3];
};
constexpr size_t kDmaSavedSize = 216;
static_assert(sizeof(Dma) - offsetof(Dma, channel) == kDmaSavedSize);
static_assert(offsetof(Dma, idle_steps) - offsetof(Dma, channel) == 208);

Dma* dma_init(VexaSystem* vexa);
void dma_free(Dma* dma);
void dma_reset(Dma* dma);
void dma_saveload(Dma* dma, SaveLoadStream* stream);
uint8_t dma_read(Dma* dma, uint16_t address);
void dma_write(Dma* dma, uint16_t address, uint8_t value);
void dma_startDma(Dma* dma, uint8_t mask, bool hdma);
// One step of a general transfer; returns whether a transfer was in progress.
bool dma_cycle(Dma* dma);
void dma_doDma(Dma* dma);

// Process-wide: with the switch on, a general DMA of byte count 0 from the
// A-bus to the VRAM data port ($2118) moves nothing unless its bank is $80.
void dma_set_zero_size_vram_noop(int on);
// Told of each started general channel aimed at $2118/$2119 (bank, address,
// the picture unit's VRAM address, count); nothing installs one by default.
using DmaVramNotifyHook = void (*)(uint8_t bank, uint16_t address, uint16_t vram_address, uint16_t count);
void dma_set_vram_notify_hook(DmaVramNotifyHook hook);

void dma_reset_process_state_for_tests();
