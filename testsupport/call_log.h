// A call log for tests of game routines in a synthetic image: stubs at the
// guest addresses of callees append (tag, A, X, Y) to a log in bank $7F,
// which the test reads from the work RAM afterwards. The logger is guest
// code, so the log is written alike through the bodies and the
// interpreter; it keeps A, X, Y and P, so a stub changes only what its own
// extra code changes.
//
//   $C3:F000        the logger (A appended to the log)
//   $7F:7FFE        the log's byte count
//   $7F:8000 ...    the entries, four words each
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/wram_machine.h"

namespace qel_test {

constexpr uint32_t kCallLogCount = 0x7F7FFE, kCallLogBase = 0x7F8000;

struct LoggedCall {
  uint16_t tag, a, x, y;
  bool operator==(const LoggedCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const LoggedCall& c) {
  return os << std::hex << "{$" << c.tag << " A=" << c.a << " X=" << c.x << " Y=" << c.y << "}" << std::dec;
}

// Four and two hexadecimal digits, for assembler source.
inline std::string hex_word(uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 15];
  return s;
}
inline std::string hex_byte(uint32_t v) { return hex_word(v).substr(2); }
// "$BB:HHHH".
inline std::string long_address(uint32_t v) { return "$" + hex_byte(v >> 16) + ":" + hex_word(v); }

inline std::string call_logger_source() {
  return R"(
    org $C3:F000
    PHP; PHX; PHA
    LDA $7F:7FFE; TAX; PLA; PHA; STA $7F:8000,X
    INX; INX; TXA; STA $7F:7FFE
    PLA; PLX; PLP; RTL
  )";
}

// Appends (tag, A, X, Y); A, X, Y and P are kept. Needs 16-bit registers.
inline std::string log_call(uint16_t tag) {
  return " PHA; LDA #$" + hex_word(tag) + "; JSL $C3:F000; PLA; JSL $C3:F000\n" +
         " PHA; TXA; JSL $C3:F000; TYA; JSL $C3:F000; PLA\n";
}

// A long-call stub: a jump from `address` to `body` (elsewhere, where there
// is room), which logs the low word of `address`, runs `extra` and returns
// long.
inline std::string far_stub(uint32_t address, uint32_t body, const std::string& extra = "") {
  return "org " + long_address(address) + "\n JML " + long_address(body) + "\norg " + long_address(body) + "\n" +
         log_call(static_cast<uint16_t>(address)) + extra + "\n RTL\n";
}

// A near-call stub in place: logs the low word of `address`, runs `extra`
// and returns (RTS).
inline std::string near_stub(uint32_t address, const std::string& extra = "") {
  return "org " + long_address(address) + "\n" + log_call(static_cast<uint16_t>(address)) + extra + "\n RTS\n";
}

inline std::vector<LoggedCall> read_call_log(const std::vector<uint8_t>& ram) {
  std::vector<LoggedCall> out;
  const uint16_t n = get(ram, kCallLogCount & 0x1FFFF);
  for (uint32_t i = 0; i + 8 <= n; i += 8) {
    const uint32_t at = (kCallLogBase & 0x1FFFF) + i;
    out.push_back({get(ram, at), get(ram, at + 2), get(ram, at + 4), get(ram, at + 6)});
  }
  return out;
}
inline std::vector<uint16_t> call_log_tags(const std::vector<uint8_t>& ram) {
  std::vector<uint16_t> tags;
  for (const LoggedCall& c : read_call_log(ram)) tags.push_back(c.tag);
  return tags;
}
inline void clear_call_log(std::vector<uint8_t>& ram) { put(ram, kCallLogCount & 0x1FFFF, 0); }

}  // namespace qel_test
