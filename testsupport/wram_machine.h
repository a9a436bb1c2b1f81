// Work RAM carried from frame to frame in tests that run a routine frame
// after frame: the 128 KiB as the last run left it (bank $7F at + $10000),
// with little-endian word access by address or by actor field.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/cpu_state.h"

namespace qel_test {

inline uint16_t get(const std::vector<uint8_t>& ram, uint32_t a) {
  return static_cast<uint16_t>(ram[a] | ram[a + 1] << 8);
}
inline void put(std::vector<uint8_t>& ram, uint32_t a, uint16_t v) {
  ram[a] = static_cast<uint8_t>(v);
  ram[a + 1] = static_cast<uint8_t>(v >> 8);
}

// Addresses are work-RAM offsets or long addresses in banks $7E/$7F.
struct WramMachine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(kWramSize, 0);
  uint16_t operator()(uint32_t a) const { return get(ram, a & 0x1FFFF); }
  void set(uint32_t a, uint16_t v) { put(ram, a & 0x1FFFF, v); }
  // A word of an actor's field array.
  uint16_t field(uint16_t base, uint16_t slot) const { return get(ram, base + slot); }
  void set_field(uint16_t base, uint16_t slot, uint16_t v) { put(ram, base + slot, v); }
};

}  // namespace qel_test
