// One frame of the live machine's HDMA fed through the picture unit's
// per-line replay, as the host draws it: every register write with its line.
// A raster test runs a routine (the body's machine stays live) and then reads
// the per-line values the picture unit was given.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "ppu/hdma_replay.h"
#include "runtime/dma.h"
#include "runtime/rtl.h"

namespace qel_test {

struct LineWrite {
  int line;
  uint8_t reg;  // $21xx
  uint8_t value;
  bool operator==(const LineWrite&) const = default;
};
inline void PrintTo(const LineWrite& w, std::ostream* os) {
  *os << "{line " << w.line << ", $21" << std::hex << int(w.reg) << " = $" << int(w.value) << std::dec << "}";
}

namespace hdma_frame_detail {
inline std::vector<LineWrite> g_writes;
inline int g_line = 0;
inline void note_write(uint8_t reg, uint8_t value) { g_writes.push_back({g_line, reg, value}); }
}  // namespace hdma_frame_detail

// Lines 0-224 of the channels in `mask`, in the frame drawer's order.
inline std::vector<LineWrite> replay_frame(uint8_t mask) {
  using namespace hdma_frame_detail;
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

// The writes to one register, in order.
inline std::vector<LineWrite> to_register(const std::vector<LineWrite>& frame, uint8_t reg) {
  std::vector<LineWrite> out;
  for (const LineWrite& w : frame) {
    if (w.reg == reg) out.push_back(w);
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

}  // namespace qel_test
