// The variant program's start from the player's image: the 6 MiB mod image
// built with the carried patch and verified by its digest, the game set-up
// that sets the extended-bank flag and installs the variant's table, the
// aspect kept at 4:3, and the variant's bodies running on the image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/qel1_game.h"
#include "host/rom_verify.h"
#include "host/tassa.h"
#include "host/ws_view.h"
#include "macos/menus.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/hash.h"
#include "runtime/rtl.h"
#include "runtime/vexa.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"
#include "variant/routines.h"

namespace {

// An IPS patch: a record of bytes and a run-length record.
std::vector<uint8_t> ips(uint32_t at, const std::vector<uint8_t>& data, uint32_t run_at, uint16_t run, uint8_t fill) {
  std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H'};
  auto put = [&p](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(at, 3);
  put(static_cast<uint32_t>(data.size()), 2);
  p.insert(p.end(), data.begin(), data.end());
  put(run_at, 3);
  put(0, 2);
  put(run, 2);
  p.push_back(fill);
  p.insert(p.end(), {'E', 'O', 'F'});
  return p;
}

TEST(VariantProgram, StartsFromThePlayersImageOnTheVerifiedModImage) {
  qel_test::reset_runtime();
  qel_test::TempDir dir;
  qel_test::RomImage player(4u << 20, qel_test::RomMap::HiRom);
  player.set_title("VARIANT START");
  setenv(kQel1AllowRomShaEnv, player.sha256_hex().c_str(), 1);
  const std::string path = dir.file("player.vxa");
  qel_test::write_file(path, player.bytes(true));  // with a copier header
  // The patch puts a byte into bank $C2 (the extension's second bank) and
  // fills bank $C4 from its start.
  const std::vector<uint8_t> patch = ips(0x420000, {0xA7}, 0x440000, 0x1000, 0x5A);
  std::vector<uint8_t> expected = player.raw();
  expected.resize(kQel1ModRomSize, 0);
  expected[0x420000] = 0xA7;
  for (uint32_t i = 0; i < 0x1000; ++i) expected[0x440000 + i] = 0x5A;
  uint8_t digest[32];
  sha256_compute(expected.data(), expected.size(), digest);
  Qel1TassaSetModDataForTests(patch.data(), patch.size(), digest);

  size_t size = 0;
  char reason[192] = "x";
  uint8_t* mod = Qel1TassaLoadRom(path.c_str(), &size, reason, sizeof(reason));
  ASSERT_NE(mod, nullptr) << reason;
  EXPECT_EQ(size, kQel1ModRomSize);
  EXPECT_EQ(std::vector<uint8_t>(mod, mod + size), expected);

  recomp_dispatch_set_view({nullptr, 0});
  RtlRegisterGame(Qel1GameInfo());
  VexaSystem* system = VexaInit(mod, static_cast<uint32_t>(size));
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->cart->extended_bank, 1);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x42, 0x0000), 0xA7);  // banks $40-$7D read the image's extension
  EXPECT_EQ(cpu_read8(&g_cpu, 0x44, 0x0FFF), 0x5A);
  EXPECT_EQ(recomp_dispatch_view().entries, g_variant_dispatch_table);

  // A wider picture is refused: the variant stays at 4:3.
  Qel1VideoSetAspect(kQel1Aspect4x3);
  SetAspectMode(kQel1Aspect16x9);
  EXPECT_EQ(Qel1VideoGetAspect(), kQel1Aspect4x3);
  SetAspectMode(kQel1Aspect16x10);
  EXPECT_EQ(Qel1VideoGetAspect(), kQel1Aspect4x3);

  free(mod);
  Qel1TassaSetModDataForTests(nullptr, 0, nullptr);
  unsetenv(kQel1AllowRomShaEnv);
  qel_test::reset_runtime();
}

}  // namespace
