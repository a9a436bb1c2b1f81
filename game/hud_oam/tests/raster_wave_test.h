// Shared helpers of the wave-band and slant-scroll tests: a synthetic
// quarter-wave table at $80:8BA8, small accessors of guest memory and the
// fixture that runs a frame of either routine.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/body_checks.h"
#include "testsupport/declared_changes.h"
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


// The run's bank $7F bytes from `from` below `to` equal the model's
// `bank7f`; the first eight that differ are reported.
inline void expect_bank7f(const qel_test::MachineOutcome& o, const std::vector<uint8_t>& bank7f, uint32_t from,
                          uint32_t to) {
  int wrong = 0;
  for (uint32_t i = from; i < to && wrong < 8; ++i) {
    if (o.wram[high(static_cast<uint16_t>(i))] != bank7f[i]) {
      ++wrong;
      ADD_FAILURE() << "bank $7F byte $" << std::hex << i << ": " << int(o.wram[high(static_cast<uint16_t>(i))])
                    << ", expected " << int(bank7f[i]);
    }
  }
}

// The fixture of a raster-wave routine: its listing and the quarter-wave
// table in the image. `start` lays out a frame's work RAM and entry
// registers; `run` runs the routine at `entry` from it, interpreted and as
// bodies.
template <typename Frame>
class RasterWaveTest : public ::testing::Test {
 protected:
  using Start = void (*)(const Frame&, CpuState&);
  RasterWaveTest(uint32_t entry, Start start) : entry_(entry), start_(start) {}

  template <size_t N>
  void place_routine(const qel_test::ListingImage& listing, const qel_test::RoutineRow (&rows)[N]) {
    qel_test::reset_runtime();
    qel_test::place_listings(h, {&listing}, rows);
    h.place(quarter_wave_image());
  }

  void prepare(const Frame& in) {
    h.on_start([in, start = start_](CpuState& st) { start(in, st); });
  }

  qel_test::MachineOutcome run(const Frame& in) {
    prepare(in);
    return qel_test::run_both(h, entry_);
  }

  // The same frame from the pattern: only what `d` declares changes.
  void expect_declared(const Frame& in, const qel_test::DeclaredChanges& d) {
    prepare(in);
    qel_test::expect_declared_changes(h, entry_, d);
  }

  // Frame deadlines at `offsets` end as the whole run from `in`; the first
  // cut yields at the entry.
  void expect_cuts_yield_first_at_entry(const Frame& in, const std::vector<uint64_t>& offsets) {
    prepare(in);
    const std::vector<uint32_t> yields = qel_test::expect_same_when_cut(h, entry_, offsets);
    ASSERT_FALSE(yields.empty());
    EXPECT_EQ(yields.front() & 0xFFFFFF, entry_);
  }

  qel_test::DiffHarness h;

 private:
  uint32_t entry_;
  Start start_;
};

}  // namespace raster_wave_test
