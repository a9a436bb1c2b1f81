// ROM loading and cartridge mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/kelvo.h"
#include "runtime/cart.h"
#include "runtime/cpu_memory.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"
#include "runtime/tests/bus_fixture.h"

namespace {

using qel_test::RomImage;
using qel_test::RomMap;

// Boots synthetic ROM images and checks the cartridge that results: map type, ROM size and
// contents, save RAM size and windows, and the save block. A test builds and edits an image, boots
// it, then looks at the cartridge through g_vexa or reads it through the CPU's memory accessors. A
// boot frees the console before it, so a pointer into one cartridge is dead once the next image
// boots. Tests that care about the loader's messages go through load_printing, which captures
// standard output around the boot.
class CartTest : public qel_test::BusTest {
 protected:
  // Goes through g_vexa at each call, so after a second boot in the same test it gives the new
  // console's cartridge. It needs a console that booted.
  Cart* cart() { return g_vexa->cart; }
  // Loads and returns what the loader printed.
  std::string load_printing(const std::vector<uint8_t>& bytes, VexaSystem** out = nullptr) {
    // The capture must begin before the boot, because the loader prints while it runs.
    testing::internal::CaptureStdout();
    VexaSystem* v = boot_bytes(bytes);
    if (out) *out = v;
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(CartTest, HiRomHeaderOutscoresTheLoRomPlace) {
  RomImage image;
  image.put8(0x008000, 0x78);  // SEI at the reset vector
  image.update_checksum();
  CartHeader hi;
  CartHeader lo;
  // The same image is scored at the HiROM header place, $FFC0, and at the LoROM one, $7FC0. Only
  // the first holds a real header, so the second must score lower.
  readHeader(image.raw().data(), image.size(), 0xFFC0, &hi);
  readHeader(image.raw().data(), image.size(), 0x7FC0, &lo);
  EXPECT_EQ(hi.score, 47);
  EXPECT_EQ(lo.score, -16);
  EXPECT_EQ(hi.default_map, kCartHiRom);
  // The title field is 21 characters wide and keeps its padding, hence the trailing space.
  EXPECT_STREQ(hi.title, "QUILLOMAR TEST IMAGE ");
  // Sizes are 1024 shifted left by the header's code: code 1 gives 2048.
  EXPECT_EQ(hi.ram_size, 2048u);

  ASSERT_NE(boot(image), nullptr);
  EXPECT_EQ(cart()->type, kCartHiRom);
  EXPECT_EQ(cart()->rom_size, 4u << 20);
  EXPECT_EQ(cart()->ram_size, 2048u);
  // The byte vector that boot() builds is gone by now, so the cartridge must own a copy of the
  // ROM. At 4 MiB, a power of two, nothing is mirrored and this compares all of it.
  EXPECT_EQ(memcmp(cart()->rom, image.raw().data(), image.size()), 0);
  EXPECT_EQ(g_rom, cart()->rom);
}

TEST_F(CartTest, CopierHeaderIsSkippedThroughTheShiftedCandidate) {
  RomImage image;
  // Marks the first image byte. With the copier header left in, the marker would sit further along
  // and the longer ROM would round up to 8 MiB.
  image.raw()[0] = 0x5A;
  image.update_checksum();
  ASSERT_NE(boot(image, /*copier_header=*/true), nullptr);
  EXPECT_EQ(cart()->type, kCartHiRom);
  EXPECT_EQ(cart()->rom_size, 4u << 20);
  EXPECT_EQ(memcmp(cart()->rom, image.raw().data(), image.size()), 0);

  RomImage lorom(1u << 20, RomMap::LoRom);
  lorom.raw()[0] = 0xA5;
  lorom.update_checksum();
  ASSERT_NE(boot(lorom, true), nullptr);
  EXPECT_EQ(cart()->type, kCartLoRom);
  EXPECT_EQ(cart()->rom[0], 0xA5);
}

TEST_F(CartTest, WhenEveryCandidateFailsTheLoRomPlaceIsUsed) {
  const std::vector<uint8_t> junk(0x20000, 0xFF);
  VexaSystem* v = nullptr;
  // The text is captured only to keep it out of the test output; it is not compared.
  load_printing(junk, &v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(cart()->type, kCartLoRom);
  // The junk header asks for 1024 << 31 bytes of save RAM: cut to what the bus can reach.
  EXPECT_EQ(cart()->ram_size, kCartMaxSramSize);
}

TEST_F(CartTest, TooSmallAndTooLargeImagesAreRefused) {
  // One byte short of 32 KiB, the size of a LoROM bank.
  const std::vector<uint8_t> small(32767, 0);
  // Starts as a non-null value that is never dereferenced, so the null check below proves that the
  // refusal was passed back.
  VexaSystem* v = reinterpret_cast<VexaSystem*>(1);
  EXPECT_EQ(load_printing(small, &v), "Failed to load rom: rom to small (32767 bytes)\n");
  EXPECT_EQ(v, nullptr);
  // The printed 16778240 less the added 1024 is 16777216, so the limit is 16 MiB.
  const std::vector<uint8_t> huge(kCartMaxRomSize + 1024, 0);
  EXPECT_EQ(load_printing(huge, &v), "Failed to load rom: rom too large (16778240 bytes)\n");
  EXPECT_EQ(v, nullptr);
}

TEST_F(CartTest, ThreeMegabyteImageRepeatsItsLastMegabyte) {
  RomImage image(3u << 20);
  // The i * 7 part repeats every 256 bytes, and i >> 13 shifts it every 8 KiB, so the two
  // megabytes filled here differ and a copy of the wrong one is noticed. Starting at 1 MiB leaves
  // the header at $FFC0 alone.
  for (uint32_t i = 0x100000; i < image.size(); ++i) image.raw()[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  image.update_checksum();
  ASSERT_NE(boot(image), nullptr);
  ASSERT_EQ(cart()->rom_size, 4u << 20);
  EXPECT_EQ(memcmp(cart()->rom, image.raw().data(), image.size()), 0);
  EXPECT_EQ(memcmp(cart()->rom + 0x300000, image.raw().data() + 0x200000, 0x100000), 0);
  // Bank $F0 (offset $300000) shows the repeat.
  EXPECT_EQ(cpu_read8(&g_cpu, 0xF0, 0x1234), image.raw()[0x201234]);
}

TEST_F(CartTest, OddLengthMirrorsUpToThePowerOfTwoWithoutOverrun) {
  // 0x9001 is 0x8000 + 0x1000 + 1. The expected bytes fit a fill in steps: the lone byte at 0x9000
  // repeats up to 0x9FFF, then 0x8000-0x9FFF repeats up to 0xFFFF.
  RomImage image(0x9001, RomMap::LoRom);
  image.raw()[0x9000] = 0xE7;
  image.update_checksum();
  ASSERT_NE(boot(image), nullptr);
  ASSERT_EQ(cart()->rom_size, 0x10000u);
  EXPECT_EQ(memcmp(cart()->rom, image.raw().data(), image.size()), 0);
  EXPECT_EQ(cart()->rom[0x9001], 0xE7);
  EXPECT_EQ(cart()->rom[0xFFFF], 0xE7);  // the image's last byte ends every repeat
  // The digest that save states name the image by is the image's own.
  EXPECT_EQ(qel_test::to_hex(cart_rom_digest(cart()), 32), image.sha256_hex());
}

TEST_F(CartTest, SaveRamWindowsAndMirrors) {
  ASSERT_NE(boot(), nullptr);  // HiROM, 2 KiB
  cart_write(cart(), 0x20, 0x6000, 0x31);
  // $6800 is 0x800 bytes into the window, which is the full 2 KiB, so it wraps to offset 0.
  EXPECT_EQ(cart_read(cart(), 0x20, 0x6800), 0x31);
  EXPECT_EQ(cart_read(cart(), 0xA0, 0x6000), 0x31);
  cart_write(cart(), 0x00, 0x8000, 0x99);  // ROM: dropped
  EXPECT_EQ(cart_read(cart(), 0x00, 0x8000), 0x00);

  RomImage lorom(1u << 20, RomMap::LoRom);
  ASSERT_NE(boot(lorom), nullptr);
  cart_write(cart(), 0xF0, 0x0000, 0x64);
  EXPECT_EQ(cart_read(cart(), 0x70, 0x0000), 0x64);
  EXPECT_EQ(cart_read(cart(), 0xFF, 0x0000), 0x64);  // $F0-$FF in the cartridge's own view
  // Save RAM has no ROM pointer, so null is the answer here and not an error.
  EXPECT_EQ(cart_getRomPtr(cart(), 0x70, 0x0000), nullptr);
  EXPECT_EQ(cart_getRomPtr(cart(), 0x00, 0x8000), cart()->rom);
  // LoROM banks hold 32 KiB each, so bank $40 starts at 0x40 * 0x8000 = 0x200000. In a 1 MiB ROM
  // that wraps to offset 0.
  EXPECT_EQ(cart_getRomPtr(cart(), 0x40, 0x0000), cart()->rom + 0x200000 % cart()->rom_size);
}

TEST_F(CartTest, SaveRamSizeFollowsTheHeader) {
  struct Case {
    RomMap map;
    uint8_t cart_type;
    uint8_t ram_code;
    uint32_t expected;
  };
  // The plain rule is 1024 << ram_code, so 3 gives 8192 and 5 gives 0x8000. The cart type then
  // decides whether that size stands, is raised or is dropped.
  const Case cases[] = {
      {RomMap::LoRom, 0x02, 0, 1024},               // chipset 2: header size even when tiny
      {RomMap::LoRom, 0x00, 3, 0},                  // chipset 0: none
      {RomMap::HiRom, 0x02, 3, 8192},
      {RomMap::HiRom, 0x02, 25, kCartMaxSramSize},  // 32 MiB asked: cut to the bus's reach
      {RomMap::HiRom, 0x13, 0, 0x10000},            // Rastor: 64 KiB when the header gives 1 KiB
      {RomMap::HiRom, 0x13, 5, 0x8000},
      {RomMap::HiRom, 0x35, 0, 0},                  // Kelvo: none unless above 1 KiB
      {RomMap::HiRom, 0x35, 2, 4096},
  };
  for (const Case& c : cases) {
    RomImage image(1u << 20, c.map);
    image.set_cart_type(c.cart_type);
    image.set_sram_size_code(c.ram_code);
    ASSERT_NE(boot(image), nullptr);
    // The casts make the stream print numbers; a uint8_t would come out as a character.
    EXPECT_EQ(cart()->ram_size, c.expected) << int(c.cart_type) << " " << int(c.ram_code);
    // The pointer is null exactly when the size is zero, so code may test either one.
    EXPECT_EQ(cart()->ram == nullptr, c.expected == 0);
  }
}

TEST_F(CartTest, CoprocessorBoardsGetTheirMapTypes) {
  struct Case {
    RomMap map;
    uint8_t map_byte;
    uint8_t cart_type;
    const char* title;
    uint8_t expected;
  };
  const Case cases[] = {
      {RomMap::LoRom, 0x20, 0x03, nullptr, kCartNumraLo},
      {RomMap::HiRom, 0x31, 0x05, "GRAVEL TURBO CUP", kCartNumraHi},
      {RomMap::HiRom, 0x31, 0x13, nullptr, kCartRastor},
      {RomMap::HiRom, 0x31, 0x35, nullptr, kCartKelvo},
      {RomMap::HiRom, 0x31, 0x25, nullptr, kCartHiRom},  // other coprocessor nibbles keep the map
  };
  for (const Case& c : cases) {
    RomImage image(1u << 20, c.map);
    image.set_map_byte(c.map_byte);
    image.set_cart_type(c.cart_type);
    // Null keeps the image's own title; just the kCartNumraHi case needs a particular one.
    if (c.title) image.set_title(c.title);
    ASSERT_NE(boot(image), nullptr);
    EXPECT_EQ(cart()->type, c.expected) << int(c.cart_type);
    // Each board's window answers, through its chip or through the null-safe stand-ins.
    cpu_write8(&g_cpu, 0x00, 0x6000, 0x12);
    // The word starts at $7FFF, so its high byte comes from $8000, outside the window. Results of
    // these accesses are not compared; the case fails only if one of them crashes or hangs.
    cpu_read16(&g_cpu, 0x00, 0x7FFF);
    cpu_write16(&g_cpu, 0x00, 0x3000, 0x1234);
    cpu_read8(&g_cpu, 0x70, 0x0000);
  }
}

TEST_F(CartTest, UnsupportedNumraBoardIsRefused) {
  RomImage image(1u << 20, RomMap::LoRom);
  // The same type byte loads as kCartNumraHi in the test above, with a HiROM map and its own
  // title. Here the LoROM map makes it a refusal.
  image.set_cart_type(0x05);
  VexaSystem* v = reinterpret_cast<VexaSystem*>(1);
  EXPECT_EQ(load_printing(image.bytes(), &v),
            "Failed to load rom: unsupported NEC DSP board (map=20, cartridge type=05)\n");
  EXPECT_EQ(v, nullptr);
}

TEST_F(CartTest, CustomCoprocessorSubTypeChoosesQuadrixOrWarns) {
  RomImage image(1u << 20);
  const uint32_t h = image.header_offset();
  image.raw()[h + 26] = 0x33;  // extended header: the sub-type byte is read
  // The sub-type is the byte just before the header, $FFBF for this map, as the warning text below
  // also says.
  image.raw()[h - 1] = 0x10;
  image.set_cart_type(0xF5);
  ASSERT_NE(boot(image), nullptr);
  EXPECT_EQ(cart()->type, kCartQuadrix);
  EXPECT_EQ(cart()->ram_size, 0u);

  // An unknown sub-type is no refusal: the image still loads under its plain map, with a warning.
  image.raw()[h - 1] = 0x02;
  image.update_checksum();
  VexaSystem* v = nullptr;
  const std::string out = load_printing(image.bytes(), &v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(cart()->type, kCartHiRom);
  EXPECT_NE(out.find("Warning! Unmodelled custom coprocessor ($FFBF sub-type 02)"), std::string::npos);
}

TEST_F(CartTest, ExtendedBankFlagMapsBanks40To7DLinearly) {
  RomImage image(6u << 20);
  // Stamps the first byte of each 64 KiB block from 4 MiB up with its block number, so offset
  // 0x450000 holds 0x45 and a read shows which block it came from.
  for (uint32_t i = 0x400000; i < image.size(); i += 0x10000) image.raw()[i] = static_cast<uint8_t>(i >> 16);
  image.raw()[0x5FFFFF] = 0x5F;
  image.raw()[0] = 0xC0;
  image.update_checksum();
  ASSERT_NE(boot(image), nullptr);
  ASSERT_EQ(cart()->rom_size, 8u << 20);
  EXPECT_EQ(cart()->extended_bank, 0);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x40, 0x0000), 0xC0);  // mirrors bank $C0

  // The flag is consulted at each access, so setting it remaps the banks without a reload.
  cart()->extended_bank = 1;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x40, 0x0000), 0x40);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x5F, 0xFFFF), 0x5F);
  // Offset 0x7D0000 lies past the 6 MiB image; less 0x200000 it is 0x5D0000, stamped 0x5D.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x7D, 0x0000), 0x5D);  // the upper 2 MiB repeat image offsets 4-6 MiB
  EXPECT_EQ(cpu_read8(&g_cpu, 0xC0, 0x0000), 0xC0);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x45, 0x0000), 0x0045);
  EXPECT_EQ(g_fail, 0);

  // Another load clears the flag.
  const std::vector<uint8_t> bytes = image.bytes();
  ASSERT_NE(vexa_loadRom(g_vexa, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  EXPECT_EQ(cart()->extended_bank, 0);
}

TEST_F(CartTest, ExtendedBankOffsetPastTheRomIsNotRom) {
  ASSERT_NE(boot(), nullptr);  // 4 MiB: banks $40+ lie past the ROM
  cart()->extended_bank = 1;
  // Bank $40 gives offset 0x400000, equal to the ROM size. It is not wrapped to 0, so there is no
  // pointer and the CPU read below sets g_fail.
  EXPECT_EQ(cart_getRomPtr(cart(), 0x40, 0x0000), nullptr);
  cpu_read8(&g_cpu, 0x40, 0x0000);
  EXPECT_EQ(g_fail, 1);
}

TEST_F(CartTest, SaveBlockCarriesTheSaveRamTheKelvoBusAddressAndTheKelvo) {
  RomImage image(1u << 20);
  image.set_cart_type(0x35);
  image.set_sram_size_code(2);
  ASSERT_NE(boot(image), nullptr);
  ASSERT_EQ(cart()->type, kCartKelvo);
  for (uint32_t i = 0; i < cart()->ram_size; ++i) cart()->ram[i] = static_cast<uint8_t>(i * 13);
  // The address is 24 bits wide. The top byte set here must be gone after the round trip.
  cart()->last_bus = 0xFF123456u;
  ASSERT_NE(cart()->kelvo, nullptr);
  std::vector<uint8_t> block(cart()->ram_size + 4 + kKelvoSaveBlockSize);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  cart_saveload(cart(), &save);
  ASSERT_EQ(save.error, 0);
  // Position must equal the buffer size: save RAM, four address bytes and the Kelvo's block fill
  // it exactly. A change to the layout has to change the sum above too.
  ASSERT_EQ(save.position, block.size());

  // Clearing the RAM first means that matching bytes can only have come from the block.
  memset(cart()->ram, 0, cart()->ram_size);
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  cart_saveload(cart(), &load);
  ASSERT_EQ(load.error, 0);
  for (uint32_t i = 0; i < cart()->ram_size; ++i) ASSERT_EQ(cart()->ram[i], static_cast<uint8_t>(i * 13));
  EXPECT_EQ(cart()->last_bus, 0x123456u);
}

TEST_F(CartTest, EveryAccessNotesTheBusAddress) {
  ASSERT_NE(boot(), nullptr);
  cpu_read8(&g_cpu, 0x7E, 0x0010);
  EXPECT_EQ(cart()->last_bus, 0x7E0010u);
  // A word access notes the address of its first byte, and a store that ROM ignores is noted as
  // well.
  cpu_write16(&g_cpu, 0xC1, 0x2345, 0);
  EXPECT_EQ(cart()->last_bus, 0xC12345u);
}

}  // namespace
