// Little-endian fields of the game integration's file layouts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel1_le {

// Shifts rather than copies, so the result does not depend on the host's byte order: 0x1234 in 2
// bytes becomes 34 12. Higher bytes of the value are dropped; bytes must not exceed 8.
inline void put(uint8_t* p, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t get(const uint8_t* p, size_t bytes) {
  uint64_t v = 0;
  // Widening before the shift keeps bytes 4 to 7, which an int could not hold.
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
inline void put16(uint8_t* p, uint16_t v) { put(p, v, 2); }
inline void put32(uint8_t* p, uint32_t v) { put(p, v, 4); }
inline void put64(uint8_t* p, uint64_t v) { put(p, v, 8); }
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(get(p, 2)); }
inline uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(get(p, 4)); }
inline uint64_t get64(const uint8_t* p) { return get(p, 8); }

}  // namespace qel1_le
