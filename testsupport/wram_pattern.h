// The pattern a run may start work RAM from, so that what a routine changes
// shows: every byte non-zero and unlike its neighbours, so that a store of
// 0, of a neighbour's value or of one byte where the text says a word (and
// the other way) changes a byte the case can see.
#pragma once

#include <cstddef>
#include <cstdint>

#include "testsupport/call_log.h"

namespace qel_test {

// The byte the pattern leaves at a work-RAM offset.
inline uint8_t pattern_byte(uint32_t offset) {
  const uint8_t v = static_cast<uint8_t>(offset * 0x4F + (offset >> 8) * 0x1D + 0x5B);
  return v != 0 ? v : 0xA5;
}

// Fills `size` bytes of work RAM from offset 0 with the pattern, the stubs'
// log left empty (its byte count 0).
inline void fill_with_pattern(uint8_t* ram, size_t size) {
  for (size_t i = 0; i < size; ++i) ram[i] = pattern_byte(static_cast<uint32_t>(i));
  const uint32_t count = kCallLogCount & 0x1FFFF;
  if (count + 1 < size) ram[count] = ram[count + 1] = 0;
}

}  // namespace qel_test
