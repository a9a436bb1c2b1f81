// The synthetic cartridge of a lock-step road: the program's joined image
// (every listing's bytes at its ROM offset) with the game data the road needs
// placed around it. Data never covers a listing's bytes: a placement that
// would change one is refused, naming what was placed, so that the data and
// the listings cannot drift into each other.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/rom_image.h"

namespace qel_lockstep {

enum class Program { Game, Variant };

class Cartridge {
 public:
  explicit Cartridge(Program program);

  Program program() const { return program_; }

  // Bytes at a guest address (through the HiROM mapping). Throws
  // std::logic_error when a byte lies on a listing's byte of another value or
  // on data placed before.
  void put(uint32_t address, const std::vector<uint8_t>& bytes, const std::string& what);
  void put8(uint32_t address, uint8_t value, const std::string& what) { put(address, {value}, what); }
  void put16(uint32_t address, uint16_t value, const std::string& what);
  void put24(uint32_t address, uint32_t value, const std::string& what);
  // Assembles test-assembler source (its `org` lines give the addresses) and
  // places every chunk.
  void place(const std::string& source, const std::string& what);

  // Whether a listing placed the byte at this address; whether data did.
  bool listed(uint32_t address) const;
  bool placed(uint32_t address) const;
  uint8_t get8(uint32_t address) const { return rom_.get8(address); }
  uint16_t get16(uint32_t address) const;

  qel_test::RomImage& rom() { return rom_; }
  // The image with its header checksum brought up to date.
  std::vector<uint8_t> bytes();

 private:
  int64_t offset(uint32_t address, const std::string& what) const;

  Program program_;
  qel_test::RomImage rom_;
  std::vector<uint8_t> listed_;  // per ROM offset: 1 when a listing placed it
  std::vector<uint8_t> placed_;  // per ROM offset: 1 when data was placed there
};

}  // namespace qel_lockstep
