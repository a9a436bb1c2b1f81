// Stubs that stand in for the callees of a routine under test: each notes the
// low word of its own address in a log in work RAM ($1F02 on, next free
// offset at $1F00) through a shared recorder and returns as it was called.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/diff_harness.h"

namespace stub_test {

constexpr uint32_t kLogIndex = 0x1F00;
constexpr uint32_t kLog = 0x1F02;

// The recorders: $80:F000 returns with RTS (for callees in bank $80), $C0:0100
// with RTL. Both expect the note in A and the data bank on a work-RAM mirror.
inline std::string recorder_source() {
  return "org $80:F000\nLDX $1F00; STA $1F02,X; INX; INX; STX $1F00; RTS\n"
         "org $C0:0100\nLDX $1F00; STA $1F02,X; INX; INX; STX $1F00; RTL\n";
}

// A recording stub at `target`: a near callee when it lies in bank $80, else a
// far one. 7 bytes at most.
inline std::string recording_stub(uint32_t target) {
  std::ostringstream out;
  out << std::hex << std::uppercase << "org $" << (target >> 16) << ":" << (target & 0xFFFF) << "\nLDA #$"
      << (target & 0xFFFF) << ((target >> 16) == 0x80 ? "; JMP $F000\n" : "; JML $C0:0100\n");
  return out.str();
}

// The joypad read at $80:A257: noted, then A = $0579 AND $0040.
inline std::string joypad_stub() {
  return "org $80:A257\nLDA #$A257; LDX $1F00; STA $1F02,X; INX; INX; STX $1F00; LDA $0579; AND #$0040; RTS\n";
}

inline std::vector<uint16_t> logged_calls(const qel_test::MachineOutcome& o) {
  const uint16_t n = static_cast<uint16_t>(o.wram[kLogIndex] | o.wram[kLogIndex + 1] << 8);
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < n && i < 0x100; i += 2) {
    out.push_back(static_cast<uint16_t>(o.wram[kLog + i] | o.wram[kLog + i + 1] << 8));
  }
  return out;
}

}  // namespace stub_test
