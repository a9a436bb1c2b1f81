// Shared pieces of the Kelvo tests: a synthetic cartridge of map type 7 whose
// ROM holds the Kelvo's program (assembled with the test assembler), driven
// through the cartridge's bus routing with a master clock of the test's own,
// and the planar-tile reference the conversion tests compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coprocessors/kelvo.h"
#include "coprocessors/tests/coprocessor_cart.h"
#include "runtime/cart.h"
#include "tools/asm816/asm816.h"

namespace kelvo_test {

// ROM offset of an address under the reset mapping (bank numbers 0-3, no
// mapping bits): LoROM banks $00-$3F/$80-$BF at $8000 and up, HiROM $C0-$FF.
inline uint32_t rom_offset(uint32_t address) {
  const uint32_t bank = address >> 16 & 0xFF;
  if (bank >= 0xC0) return ((bank - 0xC0) << 16 | (address & 0xFFFF)) & 0x3FFFFF;
  return (bank >= 0x80 ? 0x200000u : 0u) + (bank & 0x3F) * 0x8000u + (address & 0x7FFF);
}

// Planar bytes of one 8 x 8 character of `depth` bits per pixel: row y of
// plane p at 2y + (p & 1) + (p >> 1) * 16, pixel x in bit 7 - x.
inline std::vector<uint8_t> planar(const uint8_t (&pixels)[8][8], unsigned depth) {
  std::vector<uint8_t> out(8 * depth, 0);
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned p = 0; p < depth; ++p) {
      uint8_t byte = 0;
      for (unsigned x = 0; x < 8; ++x) byte = static_cast<uint8_t>(byte | ((pixels[y][x] >> p) & 1) << (7 - x));
      out[2 * y + (p & 1) + (p >> 1) * 16] = byte;
    }
  }
  return out;
}

// A map-type-7 cartridge built from a ROM the test fills.
class KelvoCart : public coprocessor_test::CoprocessorCart {
 protected:
  uint32_t sram_size = 0x8000;
  KelvoState* k = nullptr;

  // Assembles Kelvo code into the ROM (addresses under the reset mapping).
  void place(const std::string& source) {
    qel_test::assemble(source).place([&](uint32_t address, uint8_t value) { rom.at(rom_offset(address)) = value; });
  }
  // Loads the cartridge (the Kelvo is created held in reset) and anchors its clock.
  void insert() {
    ASSERT_NO_FATAL_FAILURE(load(kCartKelvo, sram_size));
    k = cart->kelvo;
    ASSERT_NE(k, nullptr);
    cart_sync_coprocessors(cart, clock);
  }
  // Sets the Kelvo reset vector and releases its CPU.
  void start(uint16_t entry) {
    cpu_write(0x2203, static_cast<uint8_t>(entry));
    cpu_write(0x2204, static_cast<uint8_t>(entry >> 8));
    cpu_write(0x2200, 0x00);
  }
  // The Kelvo's NMI and IRQ vectors, which only the main CPU writes.
  void set_vectors(uint16_t nmi, uint16_t irq) {
    cpu_write(0x2205, static_cast<uint8_t>(nmi));
    cpu_write(0x2206, static_cast<uint8_t>(nmi >> 8));
    cpu_write(0x2207, static_cast<uint8_t>(irq));
    cpu_write(0x2208, static_cast<uint8_t>(irq >> 8));
  }
  // Lets time pass until the message to the main CPU ($2300 bits 3-0) is `message`.
  bool run_until_message(uint8_t message, int max_polls = 200000) {
    for (int i = 0; i < max_polls; ++i) {
      if ((cpu_read(0x2300) & 15) == message) return true;
      advance(64);
    }
    return false;
  }
  // Runs exactly one Kelvo step; answers the master cycles it cost.
  uint64_t step() {
    const uint64_t before = kelvo_master_clock(k);
    kelvo_sync(k, before + 1);
    clock = kelvo_master_clock(k);
    return clock - before;
  }
  // Main-CPU writes of a 16-bit little-endian value to internal RAM at $3000 + offset.
  void iram_write16(uint16_t offset, uint16_t value) {
    cpu_write(static_cast<uint16_t>(0x3000 + offset), static_cast<uint8_t>(value));
    cpu_write(static_cast<uint16_t>(0x3001 + offset), static_cast<uint8_t>(value >> 8));
  }
  std::vector<uint8_t> iram_read(uint16_t offset, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = cpu_read(static_cast<uint16_t>(0x3000 + offset + i));
    return out;
  }
};

}  // namespace kelvo_test
