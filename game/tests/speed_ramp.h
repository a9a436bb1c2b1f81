// The speed ramps' step as a model: a speed moved a share of the way to its
// target, the share the difference's magnitude shifted by the rate, and the
// target itself once that share is 0.
#pragma once

#include <cstdint>

namespace qel_test {

// The share of a magnitude at a rate: rates 0-7 shift right by 3, 4, 5, 6,
// 7, 8, 2 and 1; rate 8 takes a thirty-second plus a sixty-fourth.
inline uint16_t ramp_step(int rate, uint16_t magnitude) {
  static constexpr int kShift[8] = {3, 4, 5, 6, 7, 8, 2, 1};
  if (rate == 8) return static_cast<uint16_t>((magnitude >> 5) + (magnitude >> 6));
  return static_cast<uint16_t>(magnitude >> kShift[rate]);
}

// The speed after one ramp call toward `target` at `rate`.
inline uint16_t ramped(uint16_t speed, uint16_t target, int rate) {
  const uint16_t d = static_cast<uint16_t>(target - speed);
  if (!(d & 0x8000)) {
    const uint16_t s = ramp_step(rate, d);
    return s == 0 ? target : static_cast<uint16_t>(speed + s);
  }
  const uint16_t s = ramp_step(rate, static_cast<uint16_t>(-d));
  return s == 0 ? target : static_cast<uint16_t>(speed - s);
}

}  // namespace qel_test
