// One frame of the live machine's HDMA fed through the picture unit's
// per-line replay, as the host draws it: every register write with its line.
// The raster tests run a routine (the body's machine stays live) and then
// read the per-line values the picture unit was given.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "ppu/hdma_replay.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"
#include "testsupport/rom_image.h"

namespace hdma_frame_test {

struct LineWrite {
  int line;
  uint8_t reg;  // $21xx
  uint8_t value;
  bool operator==(const LineWrite&) const = default;
};
inline void PrintTo(const LineWrite& w, std::ostream* os) {
  *os << "{line " << w.line << ", $21" << std::hex << int(w.reg) << " = $" << int(w.value) << std::dec << "}";
}

inline std::vector<LineWrite> g_writes;
inline int g_line = 0;
inline void note_write(uint8_t reg, uint8_t value) { g_writes.push_back({g_line, reg, value}); }

// Lines 0-224 of the channels in `mask`, in the frame drawer's order.
inline std::vector<LineWrite> replay_frame(uint8_t mask) {
  g_writes.clear();
  simple_hdma_set_write_observer_for_tests(&note_write);
  dma_startDma(g_dma, mask, true);
  SimpleHdma states[8];
  for (int ch = 0; ch < 8; ++ch) SimpleHdma_Init(&states[ch], &g_dma->channel[ch]);
  for (g_line = 0; g_line <= 224; ++g_line) {
    for (int ch = 0; ch < 8; ++ch) {
      if (g_dma->channel[ch].hdma_enabled) SimpleHdma_DoLine(&states[ch]);
    }
  }
  simple_hdma_set_write_observer_for_tests(nullptr);
  return g_writes;
}

// The writes of one line, in order.
inline std::vector<LineWrite> on_line(const std::vector<LineWrite>& frame, int line) {
  std::vector<LineWrite> out;
  for (const LineWrite& w : frame) {
    if (w.line == line) out.push_back(w);
  }
  return out;
}

// The value a register written twice per transfer, low byte first (a
// scroll register, or a colour through the CGRAM data port), holds on
// `line`: the last two bytes written to it on that line or before; -1 when
// it has had fewer than two.
inline int held_word(const std::vector<LineWrite>& frame, int line, uint8_t reg) {
  std::vector<uint8_t> bytes;
  for (const LineWrite& w : frame) {
    if (w.line <= line && w.reg == reg) bytes.push_back(w.value);
  }
  if (bytes.size() < 2) return -1;
  return bytes[bytes.size() - 2] | bytes.back() << 8;
}

// The ceiling-light colour tables of bank $81, $804 bytes apart from
// $81:9BC9 (the last at $81:C3DD): each two direct tables of 205 one-line
// records and an end byte, record k of table t's half h writing CGRAM
// address k + 16 h twice and the colour t x $1000 + h x $0800 + k.
constexpr uint32_t kLightColourTables[6] = {0x819BC9, 0x81A3CD, 0x81ABD1, 0x81B3D5, 0x81BBD9, 0x81C3DD};
inline uint16_t light_colour(int t, int half, int k) {
  return static_cast<uint16_t>((t * 0x1000 + half * 0x0800 + k) & 0x7FFF);
}
inline uint8_t light_address(int half, int k) { return static_cast<uint8_t>(k + 16 * half); }
inline void put_light_colour_tables(qel_test::RomImage& rom) {
  for (int t = 0; t < 6; ++t) {
    uint32_t a = kLightColourTables[t];
    for (int half = 0; half < 2; ++half) {
      for (int k = 0; k < 205; ++k) {
        const uint16_t c = light_colour(t, half, k);
        for (const uint8_t b : {uint8_t{1}, light_address(half, k), light_address(half, k), static_cast<uint8_t>(c),
                                static_cast<uint8_t>(c >> 8)}) {
          rom.put8(a++, b);
        }
      }
      rom.put8(a++, 0);
    }
  }
}

// The colour-channel writes of record k of both halves (channels 2 and 3)
// of table t on `line`.
inline std::vector<LineWrite> light_colour_writes(int line, int t, int k) {
  std::vector<LineWrite> out;
  for (int half = 0; half < 2; ++half) {
    const uint16_t colour = light_colour(t, half, k);
    const uint8_t cg = light_address(half, k);
    out.insert(out.end(), {{line, 0x21, cg}, {line, 0x21, cg}, {line, 0x22, static_cast<uint8_t>(colour)},
                           {line, 0x22, static_cast<uint8_t>(colour >> 8)}});
  }
  return out;
}

}  // namespace hdma_frame_test
