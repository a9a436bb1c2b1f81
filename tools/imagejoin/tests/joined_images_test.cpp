// The images the build joined from the game's listings and the variant's:
// their figures, and that each holds the listings' bytes where a cartridge
// reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/joined_image.h"
#include "testsupport/rom_image.h"
#include "tools/bodygen/listing.h"

namespace {

namespace fs = std::filesystem;

size_t count_listings(const fs::path& dir, bool subfolders) {
  size_t n = 0;
  auto count = [&](const fs::directory_entry& e) { n += e.is_regular_file() && e.path().extension() == ".lst"; };
  if (subfolders) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) count(e);
  } else {
    for (const auto& e : fs::directory_iterator(dir)) count(e);
  }
  return n;
}

size_t count_tables() {
  std::ifstream in(std::string(QEL1_SOURCE_ROOT) + "/game/reserved_tables.txt");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == '$';
  return n;
}

bodygen::Listing read_listing(const std::string& path) {
  std::ifstream in(std::string(QEL1_SOURCE_ROOT) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return bodygen::parse_listing(path, text.str());
}

qel_test::RomImage load(const std::string& path, uint32_t size, const char* name = nullptr) {
  const qel_test::JoinedImage image = qel_test::load_joined_image(path);
  if (name != nullptr)
    std::printf("%s image: %zu bytes in %zu ROM ranges, joined from %u listings, %u reserved tables checked\n", name,
              image.byte_count(), image.chunks.size(), image.listing_count, image.reserved_table_count);
  EXPECT_EQ(image.reserved_table_count, count_tables());
  EXPECT_GT(image.byte_count(), 0u);
  qel_test::RomImage rom(size, qel_test::RomMap::HiRom, 0xFF);
  image.place(rom);
  return rom;
}

void expect_holds(const qel_test::RomImage& rom, const std::string& path) {
  const bodygen::Listing l = read_listing(path);
  for (const bodygen::Chunk& c : l.chunks) {
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      const uint32_t a = c.address + static_cast<uint32_t>(i);
      ASSERT_EQ(rom.get8(a), c.bytes[i]) << path << " at " << bodygen::hex24(a);
    }
  }
}

const fs::path kRoot = QEL1_SOURCE_ROOT;

TEST(JoinedImagesTest, TheGameImageHoldsEveryListing) {
  const qel_test::RomImage rom = load(qel_test::joined_game_image_path(), 4u << 20, "game");
  EXPECT_EQ(qel_test::load_joined_image(qel_test::joined_game_image_path()).listing_count,
            count_listings(kRoot / "game", true));
  expect_holds(rom, "game/s04_boot/joypad.lst");
  expect_holds(rom, "game/end_credits/controller.lst");
}

TEST(JoinedImagesTest, TheVariantImageHoldsItsListingsInPlaceOfTheGames) {
  const qel_test::RomImage rom = load(qel_test::joined_variant_image_path(), 6u << 20, "variant");
  EXPECT_EQ(qel_test::load_joined_image(qel_test::joined_variant_image_path()).listing_count,
            count_listings(kRoot / "game", true) + count_listings(kRoot / "variant", false));
  expect_holds(rom, "game/s04_boot/joypad.lst");
  // The mod's credits cast state: its own code where the game's stood.
  expect_holds(rom, "variant/credits_cast.lst");
  const qel_test::RomImage game = load(qel_test::joined_game_image_path(), 4u << 20);
  EXPECT_NE(rom.get8(0x81D4D1), game.get8(0x81D4D1));
}

}  // namespace
