// A synthetic cartridge with a coprocessor, built from a ROM the test fills
// and driven through the cartridge's bus routing with a master clock of the
// test's own. Each chip's fixture loads it with its map type and takes its
// chip from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/cart.h"

namespace coprocessor_test {

class CoprocessorCart : public ::testing::Test {
 protected:
  std::vector<uint8_t> rom = std::vector<uint8_t>(1u << 20, 0);
  Cart* cart = nullptr;
  uint64_t clock = 1000;

  void TearDown() override { cart_free(cart); }

  // A fresh cartridge of map type `type` over the ROM, with `ram_size` bytes
  // of save RAM, on the test's clock.
  void load(uint8_t type, uint32_t ram_size) {
    cart_free(cart);
    cart = cart_init(nullptr);
    cart_set_master_clock_source(cart, &clock);
    ASSERT_TRUE(cart_load(cart, type, rom.data(), static_cast<uint32_t>(rom.size()), ram_size));
  }
  // The main CPU's reads and writes through the cartridge.
  uint8_t cpu_read(uint16_t address, uint8_t bank = 0x00) { return cart_read(cart, bank, address); }
  void cpu_write(uint16_t address, uint8_t value, uint8_t bank = 0x00) { cart_write(cart, bank, address, value); }
  void advance(uint64_t master_cycles) {
    clock += master_cycles;
    cart_sync_coprocessors(cart, clock);
  }
};

}  // namespace coprocessor_test
