// The clock a coprocessor keeps against the console's master clock: master
// cycles turned into the chip's own, the fraction carried from sync to sync,
// and the balance of cycles a loaded save block may bring with it.
#pragma once

#include <cstdint>

namespace chip_clock {

constexpr uint64_t kMasterHz = 21477272;
// The last master time of a chip that has not yet seen a sync since it was
// created, reset or loaded: the next sync only anchors the clock, so time
// from before that point is never run in one burst.
constexpr uint64_t kUnanchored = UINT64_MAX;
// The largest debt a loaded save block may carry: more than the costliest
// pass can leave behind.
constexpr int64_t kMaxDebt = int64_t{1} << 24;

// Converts elapsed master cycles into chip cycles, carrying the fraction.
// Split so that no product can overflow 64 bits whatever the gap.
inline uint64_t convert_cycles(uint64_t elapsed, uint32_t* remainder, uint64_t chip_hz) {
  const uint64_t whole = elapsed / kMasterHz;
  const uint64_t part = (elapsed % kMasterHz) * chip_hz + *remainder;
  *remainder = static_cast<uint32_t>(part % kMasterHz);
  return whole * chip_hz + part / kMasterHz;
}

// Brings a loaded fraction and balance back in range. A sync never leaves
// cycles owed, only a debt of what its last pass overran; anything else in a
// loaded block would stall the emulation (a huge balance to run) or the chip
// (a huge debt).
inline void sanitize_loaded_clock(uint32_t* remainder, int64_t* owed_cycles) {
  *remainder %= kMasterHz;
  if (*owed_cycles > 0) *owed_cycles = 0;
  if (*owed_cycles < -kMaxDebt) *owed_cycles = -kMaxDebt;
}

}  // namespace chip_clock
