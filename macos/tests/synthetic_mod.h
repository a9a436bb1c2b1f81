// The mod data of the two programs that the build makes again for the tests
// of the switch between them (in the folder QEL1_SYNTHETIC_MOD_DIR): the
// player's image, a game with battery save RAM that saves in every frame;
// the patch that turns it into the mod image, which only adds bytes to the
// extension; and that mod image, whose digest those programs carry. The build
// writes the patch and the digest (synthetic_mod/write_mod_data.cpp); the
// tests write the images.
#pragma once

#include <cstdint>
#include <vector>

#include <algorithm>

#include "testsupport/guest_image.h"

namespace program_test {

constexpr uint32_t kSyntheticModOffset = 0x500000;
inline const std::vector<uint8_t> kSyntheticModBytes = {0x54, 0x41, 0x53, 0x53, 0x41};

inline qel_test::RomImage synthetic_player_image() {
  qel_test::RomImage rom = battery_saved_image(kSavingEveryFrameGuest);
  rom.set_title("SYNTHETIC MOD");
  return rom;
}

// "PATCH", one record at kSyntheticModOffset, "EOF".
inline std::vector<uint8_t> synthetic_mod_patch() {
  std::vector<uint8_t> patch = {'P', 'A', 'T', 'C', 'H'};
  patch.push_back(static_cast<uint8_t>(kSyntheticModOffset >> 16));
  patch.push_back(static_cast<uint8_t>(kSyntheticModOffset >> 8));
  patch.push_back(static_cast<uint8_t>(kSyntheticModOffset));
  patch.push_back(0);
  patch.push_back(static_cast<uint8_t>(kSyntheticModBytes.size()));
  patch.insert(patch.end(), kSyntheticModBytes.begin(), kSyntheticModBytes.end());
  patch.insert(patch.end(), {'E', 'O', 'F'});
  return patch;
}

// The player's image, zero-extended to 6 MiB, with the record's bytes.
inline std::vector<uint8_t> synthetic_mod_image() {
  std::vector<uint8_t> image = synthetic_player_image().raw();
  image.resize(6u << 20, 0);
  std::copy(kSyntheticModBytes.begin(), kSyntheticModBytes.end(), image.begin() + kSyntheticModOffset);
  return image;
}

}  // namespace program_test
