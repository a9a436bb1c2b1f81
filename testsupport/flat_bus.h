// A flat 16 MiB memory for driving the 65816 interpreter in tests and
// benchmarks: every 24-bit address is one byte of a vector. It can log each
// access in order and, when asked, serve word accesses through the
// interpreter's word callbacks.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "runtime/interp816.h"

namespace qel_test {

struct AsmResult;

class FlatBus {
 public:
  struct Access {
    char kind;  // 'r' byte read, 'w' byte write, 'R' word read, 'W' word write (taken by the word callbacks)
    uint32_t address;
    uint32_t high_address;  // word accesses only
    uint16_t value;
    bool read_modify_write;  // 'W' only
    bool operator==(const Access&) const = default;
    friend void PrintTo(const Access& a, std::ostream* os) {
      *os << a.kind << " $" << std::hex << a.address;
      if (a.kind == 'R' || a.kind == 'W') *os << "/$" << a.high_address;
      *os << " = $" << a.value << std::dec << (a.read_modify_write ? " rmw" : "");
    }
  };

  FlatBus() : mem(1u << 24, 0) {}
  // Back to the start: zeroed memory, no log, word callbacks taking pairs.
  void clear();

  // Installs the byte callbacks; with `words` also the word callbacks, which
  // take every pair while `take_words` is set and decline otherwise.
  void attach(Interp816State* st, bool words = false);

  uint8_t& at(uint32_t address) { return mem[address & 0xFFFFFF]; }
  uint16_t get16(uint32_t address) const {
    return static_cast<uint16_t>(mem[address & 0xFFFFFF] | mem[(address + 1) & 0xFFFFFF] << 8);
  }
  void put16(uint32_t address, uint16_t value) {
    at(address) = static_cast<uint8_t>(value);
    at(address + 1) = static_cast<uint8_t>(value >> 8);
  }
  void put(uint32_t address, const std::vector<uint8_t>& bytes);
  // Places assembled code at its guest addresses.
  void put(const AsmResult& code);

  std::vector<uint8_t> mem;
  bool logging = false;
  bool take_words = true;
  std::vector<Access> log;
  uint64_t reads = 0, writes = 0;  // byte accesses through the callbacks
};

// Runs steps until `pc24` (bank:pc) equals `stop`, at most `max_steps`.
// Returns the cycles of the steps taken; the step count goes to `steps`.
uint64_t run_until(Interp816State* st, uint32_t stop, int max_steps = 100000, int* steps = nullptr);

}  // namespace qel_test
