// The eased approach of the collected-item screen helpers ($B6:85AB for an
// unsigned distance, $B6:8599 for a signed one), as models: the step an
// actor flying to a screen target takes on one coordinate in a frame.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qel_test {

// The step for an unsigned distance: below $10 the distance, else an
// eighth but at least 8.
inline uint16_t step_size(uint16_t d) { return d < 0x10 ? d : std::max<uint16_t>(d >> 3, 8); }

// The step for a signed distance: the step of its size with its sign; a
// distance of 0 steps 0 and counts the coordinate as arrived, one off `left`.
inline uint16_t signed_step(uint16_t d, int& left) {
  if (d == 0) {
    --left;
    return 0;
  }
  return (d & 0x8000) ? static_cast<uint16_t>(-step_size(static_cast<uint16_t>(-d))) : step_size(d);
}

}  // namespace qel_test
