// Shared helpers of the wave-band and slant-scroll tests: a synthetic
// quarter-wave table at $80:8BA8 and small accessors of guest memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"
#include "testsupport/test_env.h"

namespace raster_wave_test {

constexpr uint32_t kQuarterWave = 0x808BA8;

// A rising quarter wave of 64 bytes, 0 to 255 (the last sample), odd and
// even values mixed.
inline uint8_t quarter_wave(int i) {
  return static_cast<uint8_t>(std::lround(255.0 * std::sin(3.14159265358979 * i / 126.0)));
}

// The table, followed by a byte that a missing low-byte mask would show.
inline std::string quarter_wave_image() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(quarter_wave(i));
  bytes.push_back(0xFF);
  return qel_test::bytes_source(kQuarterWave, bytes);
}

// Low WRAM (bank $7E) and bank $7F as offsets into MachineOutcome::wram.
inline uint32_t low(uint16_t address) { return address; }
inline uint32_t high(uint16_t address) { return 0x10000u + address; }

inline void set_low16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7E0000u + address, value); }
inline void set_high16(uint16_t address, uint16_t value) { qel_test::set_wram16(0x7F0000u + address, value); }

// A word of a model's copy of memory.
inline void put16(std::vector<uint8_t>& m, uint32_t at, uint16_t v) { qel_test::put(m, at, v); }
inline uint16_t get16(const std::vector<uint8_t>& m, uint32_t at) { return qel_test::get(m, at); }

// A pattern for untouched memory that no built value is likely to equal.
inline uint16_t filler(uint32_t offset) { return static_cast<uint16_t>(0xA5C3u ^ (offset * 0x9E37u)); }

}  // namespace raster_wave_test
