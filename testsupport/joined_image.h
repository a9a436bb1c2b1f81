// The program's listings joined into one image by the build (the image
// joiner, tools/imagejoin): every routine's bytes at their ROM offsets, for
// tests that run the whole program from a synthetic cartridge.
//
//   qel_test::RomImage rom;
//   qel_test::load_joined_image(qel_test::joined_game_image_path()).place(rom);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/rom_image.h"

namespace qel_test {

struct JoinedChunk {
  uint32_t offset;  // ROM offset of the first byte (HiROM)
  std::vector<uint8_t> bytes;
};

struct JoinedImage {
  uint32_t listing_count = 0;         // listings joined
  uint32_t reserved_table_count = 0;  // reserved tables checked
  std::vector<JoinedChunk> chunks;    // by ascending offset

  size_t byte_count() const;
  // Writes every byte at its ROM offset; throws std::out_of_range when the
  // image is too small for one (a HiROM image of the program's size).
  void place(RomImage& rom) const;
};

// Reads a file that the image joiner wrote; throws std::runtime_error naming
// the file when it cannot be read or is not such a file.
JoinedImage load_joined_image(const std::string& path);

// The build's joined images of the game and of the variant program (the
// game's listings with the variant's in their place).
std::string joined_game_image_path();
std::string joined_variant_image_path();

}  // namespace qel_test
