// The handshake wait of the sound transfers: the CPU reads a port until the
// sound CPU echoes the value it holds.
#pragma once

#include <cstdint>

#include "runtime/body_kit.h"

namespace sound_share {

// w: CMP port ; BNE w at `at` (CPX port with `index`): one unpinned run of
// `cycles` per pass (6 with an 8-bit register, 7 with a 16-bit one) until the
// port reads back A (or X).
inline void wait_for_echo(kit::Body& b, uint32_t at, uint16_t port, uint32_t cycles = 6, bool index = false) {
  for (;;) {
    LOOP_HEAD();
    RUN_UNPINNED(at, cycles);
    if (index) {
      b.cpx(b.abs(port));
    } else {
      b.cmp(b.abs(port));
    }
    if (b.eq()) break;
    b.branch_taken();
  }
}

}  // namespace sound_share
