// The CPU register file and the DMA controller: $43xx registers, general DMA
// that completes inside the $420B write, and the HDMA enable latches.
#include "runtime/dma.h"

#include <cstdio>
#include <cstdlib>

#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/rtl.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"

// ---------------------------------------------------------------------------
// Register file

CpuRegisterFile* cpu_init() { return static_cast<CpuRegisterFile*>(calloc(1, sizeof(CpuRegisterFile))); }

void cpu_free(CpuRegisterFile* cpu) { free(cpu); }

// Leaves the registers in emulation mode: 8-bit accumulator and index, stack in page 1, interrupts
// masked.
void cpu_reset(CpuRegisterFile* cpu) {
  *cpu = CpuRegisterFile{};
  cpu->s = 0x0100;
  cpu->i = 1;
  cpu->xf = 1;
  cpu->mf = 1;
  cpu->e = 1;
}

// Transfers the raw struct, so a change to the layout of CpuRegisterFile changes the save format.
void cpu_saveload(CpuRegisterFile* cpu, SaveLoadStream* stream) { saveload_transfer(stream, cpu, sizeof(*cpu)); }

// The emulation flag has no bit in the packed byte and must be carried separately.
uint8_t cpu_getFlags(const CpuRegisterFile* cpu) {
  return static_cast<uint8_t>((cpu->n ? 0x80 : 0) | (cpu->v ? 0x40 : 0) | (cpu->mf ? 0x20 : 0) | (cpu->xf ? 0x10 : 0) |
                              (cpu->d_flag ? 0x08 : 0) | (cpu->i ? 0x04 : 0) | (cpu->z ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
}

void cpu_setFlags(CpuRegisterFile* cpu, uint8_t value) {
  cpu->n = (value >> 7) & 1;
  cpu->v = (value >> 6) & 1;
  cpu->mf = (value >> 5) & 1;
  cpu->xf = (value >> 4) & 1;
  cpu->d_flag = (value >> 3) & 1;
  cpu->i = (value >> 2) & 1;
  cpu->z = (value >> 1) & 1;
  cpu->c = value & 1;
  // Emulation mode forces 8-bit widths and stack page 1 whatever the value asks for. This has to
  // follow the unpacking above, which would otherwise overwrite the forced bits.
  if (cpu->e) {
    cpu->mf = 1;
    cpu->xf = 1;
    cpu->s = static_cast<uint16_t>((cpu->s & 0xFF) | 0x0100);
  }
  // Narrow index registers lose their high bytes for good: X = $ABCD becomes $00CD and stays so
  // when the flag is cleared later.
  if (cpu->e || cpu->xf) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// Sets 16-bit widths and an empty page 1 stack, but leaves A, X, Y and the data bank as they were.
void vexa_cpu_regs_enter_native(CpuRegisterFile* cpu) {
  cpu->e = 0;
  cpu->s = 0x01FF;
  cpu->d = 0;
  cpu->i = 1;
  cpu->d_flag = 0;
  cpu->xf = 0;
  cpu->mf = 0;
}

// ---------------------------------------------------------------------------
// DMA

namespace {

// B-address steps per transfer mode.
constexpr uint8_t kBStep[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

// Idle steps never pile up beyond a few dozen during a transfer and are 0
// between transfers; a loaded value is cut to this bound.
constexpr uint32_t kDmaIdleStepsMax = 64;

bool s_zero_size_vram_noop = false;
DmaVramNotifyHook s_vram_notify = nullptr;
bool s_warned_dma_from_nowhere = false;

}  // namespace

void dma_set_zero_size_vram_noop(int on) { s_zero_size_vram_noop = on != 0; }
void dma_set_vram_notify_hook(DmaVramNotifyHook hook) { s_vram_notify = hook; }

void dma_reset_process_state_for_tests() {
  s_zero_size_vram_noop = false;
  s_vram_notify = nullptr;
  s_warned_dma_from_nowhere = false;
}

// The system pointer is borrowed, not owned. Returns null when allocation fails; the channels hold
// zeros until dma_reset gives them their power-on values.
Dma* dma_init(VexaSystem* vexa) {
  Dma* dma = static_cast<Dma*>(calloc(1, sizeof(Dma)));
  if (dma != nullptr) dma->vexa = vexa;
  return dma;
}

void dma_free(Dma* dma) { free(dma); }

// Afterwards registers $43x0-$43xB and $43xF of each channel read back as $FF; the seven control
// fields together make up that value for $43x0. The system pointer is kept.
void dma_reset(Dma* dma) {
  for (DmaChannel& c : dma->channel) {
    c = DmaChannel{};
    c.b_address = 0xFF;
    c.a_address = 0xFFFF;
    c.a_bank = 0xFF;
    c.size = 0xFFFF;
    c.indirect_bank = 0xFF;
    c.table_address = 0xFFFF;
    c.line_counter = 0xFF;
    c.spare = 0xFF;
    c.mode = 7;
    c.fixed = 1;
    c.decrement = 1;
    c.indirect = 1;
    c.from_b = 1;
    c.bit5 = 1;
  }
  dma->idle_steps = 0;
  dma->in_progress = 0;
}

void dma_saveload(Dma* dma, SaveLoadStream* stream) {
  saveload_transfer(stream, dma->channel, kDmaSavedSize);
  // The bounds below matter only for values that came from a stream, so saving stops here.
  if (saveload_saving(stream)) return;
  // A corrupt block must not index past the step table or stall a $420B write.
  for (DmaChannel& c : dma->channel) {
    c.mode &= 7;
    c.step_index &= 3;
  }
  // Idle steps are spent in twos, so an odd count is rounded down before the cap: 1001 becomes
  // 1000, then 64, which is 32 idle calls.
  dma->idle_steps &= ~1u;
  if (dma->idle_steps > kDmaIdleStepsMax) dma->idle_steps = kDmaIdleStepsMax;
}

uint8_t dma_read(Dma* dma, uint16_t address) {
  // Bits 4-6 of the address pick the channel, so $4375 is the low size byte of channel 7.
  const DmaChannel& c = dma->channel[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      return static_cast<uint8_t>((c.from_b << 7) | (c.indirect << 6) | (c.bit5 << 5) | (c.decrement << 4) |
                                  (c.fixed << 3) | c.mode);
    case 0x1: return c.b_address;
    case 0x2: return static_cast<uint8_t>(c.a_address);
    case 0x3: return static_cast<uint8_t>(c.a_address >> 8);
    case 0x4: return c.a_bank;
    case 0x5: return static_cast<uint8_t>(c.size);
    case 0x6: return static_cast<uint8_t>(c.size >> 8);
    case 0x7: return c.indirect_bank;
    case 0x8: return static_cast<uint8_t>(c.table_address);
    case 0x9: return static_cast<uint8_t>(c.table_address >> 8);
    case 0xA: return c.line_counter;
    case 0xB:
    case 0xF: return c.spare;
    default: return 0;
  }
}

// Writes go straight to the fields that dma_doDma advances, so after a transfer the size reads 0
// and a moving source address reads as the position past the last byte.
void dma_write(Dma* dma, uint16_t address, uint8_t value) {
  DmaChannel& c = dma->channel[(address >> 4) & 7];
  switch (address & 0xF) {
    case 0x0:
      c.mode = value & 7;
      c.fixed = (value >> 3) & 1;
      c.decrement = (value >> 4) & 1;
      c.bit5 = (value >> 5) & 1;
      c.indirect = (value >> 6) & 1;
      c.from_b = (value >> 7) & 1;
      break;
    case 0x1: c.b_address = value; break;
    case 0x2: c.a_address = static_cast<uint16_t>((c.a_address & 0xFF00) | value); break;
    // Each half is replaced on its own: $80 written over $1234 gives $8034.
    case 0x3: c.a_address = static_cast<uint16_t>((c.a_address & 0x00FF) | value << 8); break;
    case 0x4: c.a_bank = value; break;
    case 0x5: c.size = static_cast<uint16_t>((c.size & 0xFF00) | value); break;
    case 0x6: c.size = static_cast<uint16_t>((c.size & 0x00FF) | value << 8); break;
    case 0x7: c.indirect_bank = value; break;
    case 0x8: c.table_address = static_cast<uint16_t>((c.table_address & 0xFF00) | value); break;
    case 0x9: c.table_address = static_cast<uint16_t>((c.table_address & 0x00FF) | value << 8); break;
    case 0xA: c.line_counter = value; break;
    case 0xB:
    case 0xF: c.spare = value; break;
    default: break;
  }
}

void dma_startDma(Dma* dma, uint8_t mask, bool hdma) {
  // A size of 0 normally means 65536 bytes. With the option on, such transfers to $2118 are
  // dropped from the mask before any channel is armed, except from bank $80.
  if (!hdma && s_zero_size_vram_noop) {
    for (int i = 0; i < 8; ++i) {
      const DmaChannel& c = dma->channel[i];
      if ((mask & (1u << i)) && !c.from_b && c.size == 0 && c.b_address == 0x18 && c.a_bank != 0x80) {
        mask = static_cast<uint8_t>(mask & ~(1u << i));
      }
    }
  }
  // HDMA only latches its enable bits here; no bytes move and general DMA state is untouched.
  if (hdma) {
    for (int i = 0; i < 8; ++i) dma->channel[i].hdma_enabled = (mask >> i) & 1;
    return;
  }
  // Assigns all eight channels, so one missing from the mask is disarmed.
  for (int i = 0; i < 8; ++i) dma->channel[i].dma_active = (mask >> i) & 1;
  dma->in_progress = mask != 0;
  if (mask != 0) dma->idle_steps += 16;
  const Ppu* ppu = dma->vexa != nullptr ? dma->vexa->ppu : nullptr;
  // Runs before the first byte moves, while address and size still hold their starting values.
  // Channels dropped above are not reported.
  if (s_vram_notify != nullptr && ppu != nullptr) {
    for (int i = 0; i < 8; ++i) {
      const DmaChannel& c = dma->channel[i];
      if ((mask & (1u << i)) && (c.b_address == 0x18 || c.b_address == 0x19)) {
        s_vram_notify(c.a_bank, c.a_address, ppu_vram_address(ppu), c.size);
      }
    }
  }
}

// Reports the state before the step, so a loop that runs until false makes one last call that does
// nothing.
bool dma_cycle(Dma* dma) {
  const bool was = dma->in_progress != 0;
  if (was) dma_doDma(dma);
  return was;
}

// One call either burns two idle steps or moves one byte of the lowest active channel. From no
// idle steps, a one-byte transfer takes 20 calls: 8 for the 16 start-up steps, 1 for the byte, 10
// for the 6 + 14 steps after it, and 1 that finds no active channel and clears in_progress.
void dma_doDma(Dma* dma) {
  if (dma->idle_steps != 0) {
    dma->idle_steps = dma->idle_steps >= 2 ? dma->idle_steps - 2 : 0;
    return;
  }
  int i = 0;
  while (i < 8 && !dma->channel[i].dma_active) ++i;
  if (i == 8) {
    dma->in_progress = 0;
    return;
  }
  DmaChannel& c = dma->channel[i];
  VexaSystem* vexa = dma->vexa;
  const Cart* cart = vexa != nullptr ? vexa->cart : nullptr;
  // For these cartridge types, a source below $8000 in banks $80 and up sets g_fail on each byte
  // but prints only once. The transfer still goes on.
  if (cart != nullptr && (cart->type == kCartLoRom || cart->type == kCartNumraLo) && !c.from_b && c.a_bank >= 0x80 &&
      c.a_address < 0x8000) {
    if (!s_warned_dma_from_nowhere) {
      s_warned_dma_from_nowhere = true;
      printf("Warning! DMA from addr 0x%x\n", static_cast<unsigned>(c.a_bank) << 16 | c.a_address);
    }
    g_fail = 1;
  }
  // Mode 1 with base $18 alternates $18, $19, $18, $19. The sum wraps at 8 bits, which keeps it on
  // the B bus.
  const uint8_t b = static_cast<uint8_t>(c.b_address + kBStep[c.mode & 7][c.step_index & 3]);
  c.step_index = static_cast<uint8_t>((c.step_index + 1) & 3);
  const uint32_t a = static_cast<uint32_t>(c.a_bank) << 16 | c.a_address;
  if (c.from_b) {
    vexa_write(vexa, a, vexa_readBBus(vexa, b));
  } else {
    vexa_writeBBus(vexa, b, vexa_read(vexa, a));
  }
  dma->idle_steps += 6;
  // Only the 16-bit offset moves, so $FFFF steps to $0000 of the same bank. The fixed bit wins
  // over decrement.
  if (!c.fixed) c.a_address = static_cast<uint16_t>(c.decrement ? c.a_address - 1 : c.a_address + 1);
  // Decrementing before the test is what makes a starting size of 0 wrap to $FFFF and run for
  // 65536 bytes.
  c.size = static_cast<uint16_t>(c.size - 1);
  if (c.size == 0) {
    // Without this, a transfer that stopped partway through its pattern would start the channel's
    // next one at the wrong B address.
    c.step_index = 0;
    c.dma_active = 0;
    dma->idle_steps += 14;
  }
}
