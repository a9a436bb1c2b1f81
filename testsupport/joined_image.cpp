/*
 * Reads a joined image from a binary file into memory and copies its chunks into a ROM image. The
 * file holds an 8-byte mark, three 32-bit counts, then for each chunk an offset, a size and that
 * many bytes. One cursor moves through the loaded file and the bytes left are checked before each
 * read, so a short file throws.
 */
#include "testsupport/joined_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Set by the build (testsupport/CMakeLists.txt).
#ifndef QEL1_GENERATED_DIR
#define QEL1_GENERATED_DIR "generated"
#endif

namespace qel_test {

size_t JoinedImage::byte_count() const {
  size_t n = 0;
  for (const JoinedChunk& c : chunks) n += c.bytes.size();
  return n;
}

void JoinedImage::place(RomImage& rom) const {
  std::vector<uint8_t>& bytes = rom.raw();
  for (const JoinedChunk& c : chunks) {
    // The offset is tested first so that the subtraction cannot wrap. In a 4 MiB image 16 bytes at
    // 0x3FFFF0 just fit; at 0x3FFFF1 they throw, with the chunks before them already copied.
    if (c.offset > bytes.size() || c.bytes.size() > bytes.size() - c.offset)
      throw std::out_of_range("joined image: bytes at ROM offset " + std::to_string(c.offset) + " lie past the image");
    std::memcpy(bytes.data() + c.offset, c.bytes.data(), c.bytes.size());
  }
}

JoinedImage load_joined_image(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("joined image: cannot read " + path);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  auto fail = [&](const char* what) { throw std::runtime_error("joined image " + path + ": " + what); };
  auto u32 = [&]() -> uint32_t {
    if (file.size() - at < 4) fail("cut short");
    uint32_t v = 0;
    // Lowest byte first on any host: 00 80 00 00 gives 0x8000.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(file[at + i]) << (8 * i);
    at += 4;
    return v;
  };
  static const char kMagic[8] = {'Q', 'E', 'L', 'J', 'O', 'I', 'N', '1'};
  if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) fail("not a joined image");
  at = sizeof kMagic;
  JoinedImage image;
  image.listing_count = u32();
  image.reserved_table_count = u32();
  const uint32_t chunks = u32();
  for (uint32_t c = 0; c < chunks; ++c) {
    // The declarators run left to right, so the offset is read before the size.
    const uint32_t offset = u32(), size = u32();
    if (file.size() - at < size) fail("cut short");
    image.chunks.push_back({offset, std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at),
                                                         file.begin() + static_cast<std::ptrdiff_t>(at + size))});
    at += size;
  }
  if (at != file.size()) fail("bytes after the last chunk");
  return image;
}

std::string joined_game_image_path() { return std::string(QEL1_GENERATED_DIR) + "/game/joined_image.bin"; }
std::string joined_variant_image_path() { return std::string(QEL1_GENERATED_DIR) + "/variant/joined_image.bin"; }

}  // namespace qel_test
