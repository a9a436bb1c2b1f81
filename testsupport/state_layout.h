// Offsets of the blocks of a written save state ("SLTR" version 11), from the
// block sizes of each device, for a console with `sram` bytes of save RAM and
// no coprocessor. Tests use it as an independent account of the layout. Also
// the header's payload length and checksum: put back after a test edits a
// state, so that the edit reaches the device loaders, and taken out for the
// forms older programs wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/hash.h"

namespace qel_test {

struct StateLayout {
  size_t sram;
  static constexpr size_t kLength = 8;    // the payload's length (32-bit)
  static constexpr size_t kChecksum = 12;  // its checksum (32-bit)
  static constexpr size_t kCpu = 16;
  static constexpr size_t kApu = kCpu + 24;
  static constexpr size_t kApuTail = kApu + 65536;
  static constexpr size_t kDsp = kApuTail + 40;
  static constexpr size_t kDspRing = kDsp + 884;
  static constexpr size_t kDspCounts = kDsp + 33652;
  static constexpr size_t kSpc = kDsp + 33664;
  static constexpr size_t kDma = kSpc + 15;
  static constexpr size_t kPpu = kDma + 216;
  static constexpr size_t kPpuMemories = kPpu + 8 + 64;
  static constexpr size_t kPpi = kPpuMemories + 66592;
  static constexpr size_t kSram = kPpi + 46;
  size_t timing() const { return kSram + sram; }
  size_t wram() const { return timing() + 40; }
  size_t wram_port() const { return wram() + 131072; }
  size_t joypads() const { return wram_port() + 4; }
  size_t image() const { return joypads() + 7; }  // "IMG0", length 32, the image's SHA-256
  size_t extra() const { return image() + 40; }
};

inline void put_state_word(std::vector<uint8_t>* state, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*state)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Gives a version 11 state (at least its 16-byte header) the length and
// checksum of what follows its header now.
inline void reseal_state(std::vector<uint8_t>* state) {
  constexpr size_t kHeader = StateLayout::kCpu;
  const size_t payload = state->size() - kHeader;
  put_state_word(state, StateLayout::kLength, static_cast<uint32_t>(payload));
  put_state_word(state, StateLayout::kChecksum, lane_checksum32(state->data() + kHeader, payload));
}

// The same state as version 10 wrote it: magic and version only, every block
// 8 bytes earlier.
inline std::vector<uint8_t> state_without_checksum(const std::vector<uint8_t>& state) {
  std::vector<uint8_t> out(state.begin(), state.begin() + StateLayout::kLength);
  out.insert(out.end(), state.begin() + StateLayout::kCpu, state.end());
  put_state_word(&out, 4, 10);
  return out;
}

}  // namespace qel_test
