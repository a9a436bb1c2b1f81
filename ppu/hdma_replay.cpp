// Per-line HDMA replay of one DMA channel.
#include "ppu/hdma_replay.h"

#include "ppu/ppu.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"

namespace {

// Bytes sent per line in each transfer mode, and below it the register offset of each byte. Mode 3
// sends four bytes: two to the base register, then two to the one after it.
constexpr uint8_t kTransferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
constexpr uint8_t kBAdrOffsets[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};

SimpleHdmaWriteObserver s_observer = nullptr;

bool in_wram(const uint8_t* p) { return p >= g_ram && p < g_ram + kWramSize; }

bool in_rom(const uint8_t* p) {
  const Cart* cart = g_vexa != nullptr ? g_vexa->cart : nullptr;
  if (cart == nullptr || cart->rom == nullptr || cart->rom_size == 0) return false;
  return p >= cart->rom && p < cart->rom + cart->rom_size;
}

bool readable(const uint8_t* p) { return p != nullptr && (in_wram(p) || in_rom(p)); }

// Both bytes of a little-endian word in the same memory.
bool word_readable(const uint8_t* p) {
  return (in_wram(p) && in_wram(p + 1)) || (in_rom(p) && in_rom(p + 1));
}

// The observer is told first, and also when there is no picture unit to write to.
void write_register(uint8_t reg, uint8_t value) {
  if (s_observer != nullptr) s_observer(reg, value);
  if (g_ppu != nullptr) ppu_write(g_ppu, reg, value);
}

}  // namespace

const uint8_t* SimpleHdma_GetPtr(uint32_t address24) {
  const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
  const uint16_t address = static_cast<uint16_t>(address24);
  if (bank == 0x7F) return g_ram + 0x10000 + address;
  if (bank == 0x7E) return g_ram + address;
  // Bit 6 of the bank is clear for $00-$3F and $80-$BF, so $801F00 reads g_ram + 0x1F00.
  if ((bank & 0x40) == 0 && address < 0x2000) return g_ram + address;
  return RomPtr(address24 & 0xFFFFFF);
}

void SimpleHdma_Init(SimpleHdma* state, const DmaChannel* channel) {
  if ((channel->hdma_enabled & 1) == 0) {
    // The other fields keep their old values here; SimpleHdma_DoLine tests table before using
    // them.
    state->table = nullptr;
    return;
  }
  state->table = SimpleHdma_GetPtr(static_cast<uint32_t>(channel->a_bank) << 16 | channel->a_address);
  state->indirect = nullptr;
  // A count of zero makes the first SimpleHdma_DoLine load an entry.
  state->line_counter = 0;
  state->mode = static_cast<uint8_t>((channel->mode & 7) | ((channel->indirect & 1) << 6));
  state->b_register = channel->b_address;
  state->indirect_bank = channel->indirect_bank;
}

void SimpleHdma_DoLine(SimpleHdma* state) {
  if (state->table == nullptr) return;
  const bool indirect = (state->mode & 0x40) != 0;
  // Without the repeat bit an entry transfers on its first line and then just counts down: 0x03 is
  // one transfer and two idle lines. With it, each line transfers: 0x83 sends on three lines,
  // ending at 0x80, whose low bits are zero, so the next line loads a new entry.
  if ((state->line_counter & 0x7F) != 0) {
    if ((state->line_counter & 0x80) == 0) {
      --state->line_counter;
      return;
    }
  } else {
    if (!readable(state->table)) {
      state->table = nullptr;
      return;
    }
    state->line_counter = *state->table++;
    // A zero count ends the table for the rest of the frame.
    if (state->line_counter == 0) {
      state->table = nullptr;
      return;
    }
    if (indirect) {
      if (!word_readable(state->table)) {
        state->table = nullptr;
        return;
      }
      const uint16_t address = static_cast<uint16_t>(state->table[0] | (state->table[1] << 8));
      state->indirect = SimpleHdma_GetPtr(static_cast<uint32_t>(state->indirect_bank) << 16 | address);
      state->table += 2;
    }
  }
  const int mode = state->mode & 7;
  for (int i = 0; i < kTransferLength[mode]; ++i) {
    // A reference, so reading a byte advances the pointer kept in the state. In direct mode this
    // also moves table past the data to the next entry.
    const uint8_t*& source = indirect ? state->indirect : state->table;
    // Tested for each byte, as the data may run past the end of WRAM or ROM part way through a
    // line. Bytes already sent stay written.
    if (!readable(source)) {
      state->table = nullptr;
      break;
    }
    const uint8_t value = *source++;
    write_register(static_cast<uint8_t>(state->b_register + kBAdrOffsets[mode][i]), value);
  }
  --state->line_counter;
}

void simple_hdma_set_write_observer_for_tests(SimpleHdmaWriteObserver observer) { s_observer = observer; }
