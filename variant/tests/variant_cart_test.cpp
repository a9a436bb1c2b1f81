// The variant's game set-up: a HiROM image larger than 4 MiB (the 6 MiB mod
// image) reads banks $40-$7D from the image itself; other images keep the
// mirror of banks $C0-$FD.
#include <gtest/gtest.h>

#include <vector>

#include "host/qel1_game.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/cpu_state.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

TEST(VariantCart, ExtendedBanksOnlyForTheLargeHiRomImage) {
  struct Case {
    uint32_t size;
    qel_test::RomMap map;
    uint8_t flag;
  };
  for (const Case c : {Case{6u << 20, qel_test::RomMap::HiRom, 1}, Case{4u << 20, qel_test::RomMap::HiRom, 0},
                       Case{6u << 20, qel_test::RomMap::LoRom, 0}}) {
    qel_test::reset_runtime();
    qel_test::RomImage rom(c.size, c.map);
    if (c.size > (4u << 20)) rom.raw()[0x420000] = 0x5A;  // the extension, at bank $42
    const std::vector<uint8_t> bytes = rom.bytes();
    RtlRegisterGame(Qel1GameInfo());
    VexaSystem* system = VexaInit(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(system, nullptr) << c.size;
    EXPECT_EQ(system->cart->extended_bank, c.flag) << c.size << " map " << static_cast<int>(c.map);
    if (c.flag) {
      EXPECT_EQ(cpu_read8(&g_cpu, 0x42, 0x0000), 0x5A) << "bank $42 reads the extension";
    }
  }
  qel_test::reset_runtime();
}

}  // namespace
