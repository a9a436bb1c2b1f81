// Per-line HDMA replay: the host draws the emulated frame after the game's
// code has run, so it feeds the frame's HDMA tables into the picture unit's
// registers itself, one step per scan line.
#pragma once

#include <cstdint>

struct DmaChannel;

// Replay state of one channel for one frame.
struct SimpleHdma {
  const uint8_t* table;     // next table byte in WRAM or ROM; null: finished or not set up
  const uint8_t* indirect;  // next data byte in indirect mode
  uint8_t line_counter;     // bit 7 repeat, bits 0-6 lines left
  uint8_t mode;             // bits 0-2 transfer mode, bit 6 indirect
  uint8_t b_register;       // low byte of the $21xx register
  uint8_t indirect_bank;
};

// Sets up the replay of a channel from its DMA record: nothing (table null)
// unless the channel's HDMA is enabled.
void SimpleHdma_Init(SimpleHdma* state, const DmaChannel* channel);
// Host pointer of a 24-bit guest address: WRAM for banks $7E/$7F and the low
// 8 KiB mirror, else the ROM byte through the cartridge mapping.
const uint8_t* SimpleHdma_GetPtr(uint32_t address24);
// One scan line: loads the next entry when due and writes the line's bytes
// through the picture unit's register write (g_ppu).
void SimpleHdma_DoLine(SimpleHdma* state);

// Tests: told of every register write of the replay (register low byte, value).
using SimpleHdmaWriteObserver = void (*)(uint8_t reg, uint8_t value);
void simple_hdma_set_write_observer_for_tests(SimpleHdmaWriteObserver observer);
