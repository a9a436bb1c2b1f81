// The images the build joined from the game's listings and the variant's:
// their figures, that each holds the listings' bytes where a cartridge
// reads them, and that the program's files hold the reference's addresses
// and the mod's patch records as the build checks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/joined_image.h"
#include "testsupport/rom_image.h"
#include "tools/bodygen/listing.h"
#include "tools/imagejoin/join.h"

namespace {

namespace fs = std::filesystem;

// Counts at every depth when subfolders is set, otherwise only in dir itself. The image tests
// compare the result with the listing_count stored in the joined image, so a listing on disk that
// the build left out makes them fail.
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

// A table is a line whose very first character is '$'; blank lines and lines starting with
// anything else, even a space, don't count. If the file can't be opened the count is 0.
size_t count_tables() {
  std::ifstream in(std::string(QEL1_SOURCE_ROOT) + "/game/reserved_tables.txt");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += !line.empty() && line[0] == '$';
  return n;
}

// The path is relative to the source root. A file that can't be opened records a failure but
// doesn't stop the test: the caller goes on with empty text.
std::string read_text(const std::string& path) {
  std::ifstream in(std::string(QEL1_SOURCE_ROOT) + "/" + path);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bodygen::Listing read_listing(const std::string& path) { return bodygen::parse_listing(path, read_text(path)); }

// Checks the reserved table count and that the image isn't empty on every call, then lays the
// chunks into a ROM of size bytes. Without a name it does the same but prints nothing.
qel_test::RomImage load(const std::string& path, uint32_t size, const char* name = nullptr) {
  const qel_test::JoinedImage image = qel_test::load_joined_image(path);
  if (name != nullptr)
    std::printf("%s image: %zu bytes in %zu ROM ranges, joined from %u listings, %u reserved tables checked\n", name,
              image.byte_count(), image.chunks.size(), image.listing_count, image.reserved_table_count);
  EXPECT_EQ(image.reserved_table_count, count_tables());
  EXPECT_GT(image.byte_count(), 0u);
  // Filled with 0xFF first, so an address that no chunk covers reads as 0xFF, not as zero.
  qel_test::RomImage rom(size, qel_test::RomMap::HiRom, 0xFF);
  image.place(rom);
  return rom;
}

// Reads back through the ROM's address mapping, not from the chunks. ASSERT_EQ leaves only this
// helper: the first wrong byte ends the check of this listing, and the calling test carries on.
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

// The listings the build joins: game/<subsystem>/*.lst, variant/*.lst.
std::vector<bodygen::Listing> program_listings(const std::string& folder, bool subfolders) {
  // With subfolders, takes only files exactly one folder down and skips those directly in the
  // folder; without, the reverse.
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(kRoot / folder)) {
    if (subfolders && e.is_directory()) {
      for (const auto& f : fs::directory_iterator(e.path())) {
        // Made relative again because read_text puts the source root in front.
        if (f.is_regular_file() && f.path().extension() == ".lst") paths.push_back(fs::relative(f.path(), kRoot).string());
      }
    } else if (!subfolders && e.is_regular_file() && e.path().extension() == ".lst") {
      paths.push_back(fs::relative(e.path(), kRoot).string());
    }
  }
  // Directory iteration has no fixed order; sorting gives the join the same input order on every
  // machine.
  std::sort(paths.begin(), paths.end());
  std::vector<bodygen::Listing> out;
  for (const std::string& p : paths) out.push_back(read_listing(p));
  return out;
}

TEST(JoinedImagesTest, TheGameImageHoldsEveryListing) {
  const qel_test::RomImage rom = load(qel_test::joined_game_image_path(), 4u << 20, "game");
  // Loaded a second time because load returns only the ROM, not the image's counts.
  EXPECT_EQ(qel_test::load_joined_image(qel_test::joined_game_image_path()).listing_count,
            count_listings(kRoot / "game", true));
  expect_holds(rom, "game/boot/joypad.lst");
  expect_holds(rom, "game/end_credits/controller.lst");
}

TEST(JoinedImagesTest, TheVariantImageHoldsItsListingsInPlaceOfTheGames) {
  const qel_test::RomImage rom = load(qel_test::joined_variant_image_path(), 6u << 20, "variant");
  // Replaced game listings still count, so the expected figure is the sum of both folders.
  EXPECT_EQ(qel_test::load_joined_image(qel_test::joined_variant_image_path()).listing_count,
            count_listings(kRoot / "game", true) + count_listings(kRoot / "variant", false));
  expect_holds(rom, "game/boot/joypad.lst");
  // The mod's credits cast state: its own code where the game's stood.
  expect_holds(rom, "variant/credits_cast.lst");
  const qel_test::RomImage game = load(qel_test::joined_game_image_path(), 4u << 20);
  // An address where the two programs must differ; equal bytes would mean the variant's code
  // hadn't taken the game's place there.
  EXPECT_NE(rom.get8(0x81D4D1), game.get8(0x81D4D1));
}

// What the build checks, from the program's own files: the images hold the
// reference's addresses and instructions (with the known findings) and the
// variant's image the mod's patch records.
TEST(JoinedImagesTest, TheProgramsImagesHoldTheReferenceAndThePatchRecords) {
  // Both join inputs keep a pointer to this object, so it must outlive both joins.
  const bodygen::ReferenceAddresses reference =
      bodygen::parse_reference_addresses("game/reference_addresses.txt", read_text("game/reference_addresses.txt"));
  // Fills in what both joins share: the game's listings, the reserved tables and the reference.
  // Only the name and the known findings differ.
  auto input = [&](const std::string& name, const std::string& known) {
    imagejoin::JoinInput in;
    in.image_name = name;
    in.base = program_listings("game", true);
    in.reserved_path = "game/reserved_tables.txt";
    in.reserved = imagejoin::parse_reserved_tables(in.reserved_path, read_text(in.reserved_path));
    in.known_path = known;
    in.known = imagejoin::parse_known_findings(known, read_text(known));
    in.reference = &reference;
    return in;
  };
  const imagejoin::JoinInput game = input("game", "game/known_image_findings.txt");
  const imagejoin::JoinResult g = imagejoin::join(game);
  EXPECT_TRUE(g.ok()) << ::testing::PrintToString(g.errors);
  std::printf("%s\n", imagejoin::figures_note(g, game).c_str());
  // Without these two checks, a join that compared nothing could still pass.
  EXPECT_GT(g.figures.starts, 0u);
  EXPECT_GT(g.figures.instructions, 0u);

  imagejoin::JoinInput variant = input("variant", "variant/known_image_findings.txt");
  // The game's listings stay in base; the variant's go in beside them as replacements.
  variant.replacing = program_listings("variant", false);
  variant.extended_banks = true;
  variant.patch_records_path = "variant/mod_patch_records.txt";
  variant.patch_records = imagejoin::parse_patch_records(variant.patch_records_path, read_text(variant.patch_records_path));
  const imagejoin::JoinResult v = imagejoin::join(variant);
  EXPECT_TRUE(v.ok()) << ::testing::PrintToString(v.errors);
  std::printf("%s\n", imagejoin::figures_note(v, variant).c_str());
  // The reference counts 19 records of the patch that change routine code.
  EXPECT_EQ(variant.patch_records.size(), 19u);
  // The join must account for each parsed record, so one it passed over would show here.
  EXPECT_EQ(v.figures.records, variant.patch_records.size());
}

}  // namespace
