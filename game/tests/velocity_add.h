// The velocity step's add, as a model: a 16.16 position moved by a signed
// 8.8 speed, the speed sign-extended and shifted up by 8, the sum taken
// modulo 2^32.
#pragma once

#include <cstdint>

namespace qel_test {

// The position as one 32-bit word (pixels in the high half).
inline uint32_t moved(uint32_t position, uint16_t speed) {
  return position + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(speed)) * 256);
}

// The position as its two words: the speed's low byte onto the fraction's
// high byte, its high byte with the carry onto the pixels.
inline void add_velocity(uint16_t& pos, uint16_t& fraction, uint16_t speed) {
  const uint32_t whole = moved(static_cast<uint32_t>(pos) << 16 | fraction, speed);
  pos = static_cast<uint16_t>(whole >> 16);
  fraction = static_cast<uint16_t>(whole);
}

}  // namespace qel_test
