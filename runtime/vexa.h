// The emulated console record around the CPU: device pointers, pads, the
// WRAM data port, the beam position and the CPU-side internal registers.
#pragma once

#include <cstddef>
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
static_assert(offsetof(VexaTiming, apu_catchup_cycles) == 8);
static_assert(offsetof(VexaTiming, hirq_enable) == 16);
static_assert(offsetof(VexaTiming, htimer) == 20);
static_assert(offsetof(VexaTiming, nmi_flag) == 24);
static_assert(offsetof(VexaTiming, autojoy_busy) == 28);
static_assert(offsetof(VexaTiming, latch_4201) == 30);
static_assert(offsetof(VexaTiming, mul_result) == 32);
static_assert(offsetof(VexaTiming, quotient) == 36);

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
// Also ends an STP of the main CPU (interp_bridge_cpu_stopped).
void vexa_reset(VexaSystem* vexa, bool hard);
int vexa_loadRom(VexaSystem* vexa, const uint8_t* image, uint32_t length);
void vexa_saveload(VexaSystem* vexa, SaveLoadStream* stream);

// Saved blocks of the console record, in the version vexa_saveload_version()
// names. Loading masks or clamps what could index out of range.
// The timing block: 40 bytes (versions 6-9) or the older 48-byte form (4, 5).
void vexa_timing_saveload(VexaSystem* vexa, SaveLoadStream* stream);
// The WRAM data port address: 4 bytes, 17 bits used.
void vexa_wram_port_saveload(VexaSystem* vexa, SaveLoadStream* stream);
// The serial joypad state: 7 bytes from version 7 on; zeroed on older loads.
void vexa_joypad_saveload(VexaSystem* vexa, SaveLoadStream* stream);

// General bus (DMA's A-bus) and B-bus ($21xx, register = low byte).
uint8_t vexa_read(VexaSystem* vexa, uint32_t address);
void vexa_write(VexaSystem* vexa, uint32_t address, uint8_t value);
uint8_t vexa_readBBus(VexaSystem* vexa, uint8_t reg);
void vexa_writeBBus(VexaSystem* vexa, uint8_t reg, uint8_t value);
// $4016, $4017 and $4200-$421F.
uint8_t vexa_readReg(VexaSystem* vexa, uint16_t address);
void vexa_writeReg(VexaSystem* vexa, uint16_t address, uint8_t value);

// Beam timing: 1,364 master cycles per line, 262 lines per frame.
constexpr uint16_t kVexaMasterPerLine = 1364;
constexpr uint16_t kVexaLinesPerFrame = 262;
void vexa_sync_master_clock(VexaSystem* vexa, uint64_t time);
void vexa_advance_beam(VexaSystem* vexa, uint64_t master_cycles, bool with_irq);
void vexa_advance_master_cycles(VexaSystem* vexa, uint64_t master_cycles);

// Runs the audio processor for the whole catch-up cycles owed (at most 10,000).
void vexa_catchupApu(VexaSystem* vexa);
void vexa_catchup_stats(uint64_t* calls, uint64_t* cycles);

// Joypads.
void joypad_write_strobe(VexaSystem* vexa, uint8_t value);
uint8_t joypad_read_serial(VexaSystem* vexa, int port);
uint16_t joypad_auto_read_word(uint16_t pad);
uint8_t joypad_auto_read_reg(uint16_t pad, uint16_t reg);
uint16_t SwapInputBits(uint16_t pad);

// Puts the CPU register file in native mode: E 0, S $01FF, D 0, I 1, D/x/m 0.
void vexa_cpu_regs_enter_native(CpuRegisterFile* cpu);

// Diagnostics: sees every write that reaches a B-bus device ($2100-$21FF),
// from the CPU's register path and from DMA alike, before the device does.
// Null (the default) switches it off.
using VexaBBusWriteObserver = void (*)(uint16_t address, uint8_t value);
void vexa_set_bbus_write_observer(VexaBBusWriteObserver observer);

// Diagnostics: sees every write the CPU makes to its own registers (the pad
// strobe $4016, $4200-$421F and the DMA channels $4300-$437F), before the
// register takes it. Null (the default) switches it off.
using VexaCpuRegisterWriteObserver = void (*)(uint16_t address, uint8_t value);
void vexa_set_cpu_register_write_observer(VexaCpuRegisterWriteObserver observer);

void vexa_reset_process_state_for_tests();
