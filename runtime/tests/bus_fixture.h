// Shared set-up of the console-bus tests: a console booted from a synthetic
// image, and a record of every write that reaches a B-bus device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/cart.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace qel_test {

using BusWrite = std::pair<uint16_t, uint8_t>;

class BusTest : public ::testing::Test {
 protected:
  static inline std::vector<BusWrite> bbus_writes;
  static void record_bbus_write(uint16_t address, uint8_t value) { bbus_writes.emplace_back(address, value); }

  void SetUp() override {
    reset_runtime();
    bbus_writes.clear();
  }
  void TearDown() override { drop_console(); }

  static void drop_console() {
    vexa_free(g_vexa);
    g_vexa = nullptr;
  }

  // Boots a console from the image and watches the B-bus.
  VexaSystem* boot(const RomImage& image = RomImage(), bool copier_header = false) {
    const std::vector<uint8_t> bytes = image.bytes(copier_header);
    return boot_bytes(bytes);
  }
  VexaSystem* boot_bytes(const std::vector<uint8_t>& bytes) {
    drop_console();
    VexaSystem* v = VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size()));
    native_cpu();
    vexa_set_bbus_write_observer(record_bbus_write);
    return v;
  }
};

}  // namespace qel_test
