// A screen run frame by frame, one way (through the bodies, or by the
// interpreter alone), with the machine (work RAM and the DMA registers)
// carried from run to run: a loader runs from a machine its caller prepares,
// each frame after it from the machine the previous run left.
//
// A test keeps two of them on the same image, the reference (interpreted)
// and the bodies, runs each frame on both and checks them alike with
// expect_same_run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/cpu_memory.h"
#include "testsupport/diff_harness.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

class CarriedScreen {
 public:
  explicit CarriedScreen(bool bodies) : bodies_(bodies) {}

  // A run of `entry` from the machine `start` prepares (a loader).
  const MachineOutcome& run_prepared(uint32_t entry, const std::function<void(CpuState&)>& start,
                                     RunOptions options) {
    options.way = way();
    h_.on_start(start);
    return keep(h_.run(entry, options));
  }
  // A run of `entry` from the machine the previous run left (a frame).
  const MachineOutcome& run_carried(uint32_t entry, RunOptions options) {
    options.way = way();
    h_.on_start([this](CpuState& c) { restore(c); });
    return keep(h_.run(entry, options));
  }

  // Takes another screen's machine as its own.
  void adopt(const CarriedScreen& other) {
    last_ = other.last_;
    wram_ = other.wram_;
    dma_ = other.dma_;
  }

  // A word of the carried work RAM (bank $7E offset).
  void set(uint16_t address, uint16_t value) {
    wram_[address] = static_cast<uint8_t>(value);
    wram_[address + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint16_t get(uint16_t address) const { return static_cast<uint16_t>(wram_[address] | wram_[address + 1] << 8); }

  const MachineOutcome& last() const { return last_; }
  DiffHarness& harness() { return h_; }
  bool bodies() const { return bodies_; }
  RunWay way() const { return bodies_ ? RunWay::Body : RunWay::Interpreted; }

  // The carried machine put in place: work RAM (with an empty log) and the
  // eight DMA channels' registers.
  void restore(CpuState& c) const {
    std::memcpy(g_ram, wram_.data(), wram_.size());
    clear_live_log();
    for (uint16_t ch = 0; ch < 8; ++ch) {
      for (uint16_t reg = 0; reg < 0x0C; ++reg) {
        cpu_write8(&c, 0x00, static_cast<uint16_t>(0x4300 | ch << 4 | reg), dma_[ch * 12 + reg]);
      }
    }
  }

 private:
  const MachineOutcome& keep(MachineOutcome o) {
    last_ = std::move(o);
    EXPECT_TRUE(last_.finished);
    wram_ = last_.wram;
    dma_ = last_.dma_registers;
    return last_;
  }

  bool bodies_;
  DiffHarness h_;
  MachineOutcome last_;
  std::vector<uint8_t> wram_, dma_;
};

// The bodies' run left the machine the reference's run left (`context` names
// the frame in a failure); with `fewer`, it interpreted fewer instructions.
inline void expect_same_run(const CarriedScreen& ref, const MachineOutcome& body, const std::string& context = "",
                            bool fewer = true) {
  EXPECT_EQ(outcome_diff(ref.last(), body), "") << context;
  if (fewer) {
    EXPECT_LT(body.interpreted_instructions, ref.last().interpreted_instructions) << context;
  }
}

}  // namespace qel_test
