// Offsets of the blocks of a written save state ("SLTR" version 10), from the
// block sizes of each device, for a console with `sram` bytes of save RAM and
// no coprocessor. Tests use it as an independent account of the layout.
#pragma once

#include <cstddef>

namespace qel_test {

struct StateLayout {
  size_t sram;
  static constexpr size_t kCpu = 8;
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

}  // namespace qel_test
