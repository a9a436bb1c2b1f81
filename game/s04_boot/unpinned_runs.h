// A cursor over a routine's reconstructed instruction stream whose run
// addresses are derived rather than known (game/unpinned_seq.h): each run's
// cycles are charged without a deadline test and the address moves on by the
// run's bytes, so that the body keeps the derived addresses in step.
#pragma once

#include <cstdint>

#include "runtime/body_kit.h"

struct UnpinnedStream {
  kit::Body& b;
  uint32_t pc;
  void run(uint32_t cycles, uint32_t bytes) {
    b.charge(pc, cycles);
    pc += bytes;
  }
  void skip(uint32_t bytes) { pc += bytes; }
};
