// The cartridge: ROM image, save RAM and the coprocessor states it carries,
// and the loader that turns a player's image into one.
#pragma once

#include <cstdint>

struct VexaSystem;
struct RastorState;
struct QuadrixState;
struct NumraState;
struct KelvoState;
struct SaveLoadStream;

enum CartMapType : uint8_t {
  kCartNone = 0, kCartLoRom = 1, kCartHiRom = 2, kCartRastor = 3, kCartQuadrix = 4,
  kCartNumraLo = 5, kCartNumraHi = 6, kCartKelvo = 7,
};

struct Cart {
  VexaSystem* vexa;
  uint8_t type;
  uint8_t* rom;
  uint32_t rom_size;  // a power of two
  uint8_t* ram;
  uint32_t ram_size;  // 0 for none
  const uint64_t* clock;  // the master clock the coprocessors follow
  uint32_t last_bus;      // bank << 16 | address of the last main-CPU access
  RastorState* rastor;
  QuadrixState* quadrix;
  NumraState* numra;
  KelvoState* kelvo;
  // HiROM only: banks $40-$7D read ROM offset bank << 16 | address (an image
  // larger than 4 MiB) instead of mirroring banks $C0-$FD. Cleared by cart_load.
  uint8_t extended_bank;
  // The bytes of the image as it was loaded, before the mirroring up to a
  // power of two (rom_size is the mirrored size): the first image_size bytes
  // of rom.
  uint32_t image_size;
  // The image's SHA-256, which save states carry to name the image they were
  // made from: computed at the first need (cart_rom_digest), forgotten by
  // cart_load.
  uint8_t rom_digest[32];
  uint8_t rom_digest_known;
};

// The largest save RAM the bus can address (banks $70-$7F x 32 KiB in LoROM,
// 64 banks x 8 KiB in HiROM); larger header sizes are cut to it.
constexpr uint32_t kCartMaxSramSize = 0x80000;
// The largest image the 24-bit bus can address.
constexpr uint32_t kCartMaxRomSize = 0x1000000;

// One internal-header candidate of an image.
struct CartHeader {
  uint32_t offset;   // file offset of the header start
  uint8_t kind;      // 1 plain, 2 with sub-type only, 3 extended
  char title[22];    // 21 printable characters, others as "."
  uint8_t map_byte;
  uint8_t map_hi, map_lo;
  uint8_t cart_type;
  uint8_t coprocessor;  // high nibble of the cartridge type
  uint8_t chipset;      // low nibble
  uint64_t rom_size;    // 1024 << (byte & 31)
  uint64_t ram_size;
  uint8_t region, developer, version;
  uint16_t checksum_complement, checksum;
  char maker[3];
  char game_code[5];
  uint64_t flash_size;
  uint64_t exp_ram_size;
  uint8_t special_version;
  uint8_t sub_type;
  uint8_t pal;
  uint8_t default_map;  // 1 LoROM below file offset $9000, else 2 HiROM
  int16_t score;
};

// Reads and scores the header at `offset` (offset + 64 must lie inside the image).
void readHeader(const uint8_t* image, uint32_t length, uint32_t offset, CartHeader* header);

Cart* cart_init(VexaSystem* vexa);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
void cart_saveload(Cart* cart, SaveLoadStream* stream);
// Replaces ROM and save RAM with copies (save RAM zeroed) and creates the
// coprocessor the map type asks for. False when memory ran out (the cartridge
// is then left empty).
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, uint32_t rom_size, uint32_t sram_size);
// The SHA-256 of the loaded image as it was given (its image_size bytes,
// not the mirrored copy: the digest the player can compare with the image
// file's; of no bytes without an image), computed once per cart_load.
const uint8_t* cart_rom_digest(Cart* cart);
// Gives the cartridge a zeroed save RAM of the given size (replacing any).
void cart_set_empty_sram(Cart* cart, uint32_t size);

uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t address);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t address);
void cart_write(Cart* cart, uint8_t bank, uint16_t address, uint8_t value);

void cart_sync_coprocessors(Cart* cart, uint64_t master_time);
void cart_set_master_clock_source(Cart* cart, const uint64_t* clock);
inline void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t address) {
  cart->last_bus = static_cast<uint32_t>(bank) << 16 | address;
}
