// ROM loading and cartridge mapping: header scoring, map types, mirroring,
// save RAM sizing, and the cartridge's side of every bus access.
#include "runtime/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coprocessors/coprocessors.h"
#include "runtime/hash.h"
#include "runtime/saveload.h"
#include "runtime/vexa.h"

namespace {

// Turns CPU bus addresses into cartridge ROM, save RAM or coprocessor accesses, and builds that
// mapping from a raw ROM image. vexa_loadRom scores up to four possible header positions, picks a
// map type, pads the image to a power of two and hands it to cart_load, which copies it, allocates
// save RAM and creates the matching coprocessor. From then on cart_read and cart_write switch on
// the stored type. The mapping helpers wrap offsets by masking with size minus one, so ROM and
// save RAM sizes must be powers of two. Types with a Quadrix, Numra or Kelvo bring the chip up to
// the current clock before each access.
inline bool in_6000_window(uint16_t address) { return address >= 0x6000 && address < 0x8000; }
// Banks $00-$1F and $80-$9F: bits 5 and 6 clear.
inline bool numra_reg_bank(uint8_t bank) { return (bank & 0x60) == 0x00; }
// Banks $20-$3F and $A0-$BF: bit 6 clear, bit 5 set.
inline bool numra_sram_bank(uint8_t bank) { return (bank & 0x60) == 0x20; }
// Banks $7E and $7F pass the first test but fail the second, because cart_getRomPtr treats them as
// off the cartridge. Their mirrors $FE and $FF do count as save RAM.
inline bool lorom_sram_bank(uint8_t bank) {
  const uint8_t b = bank & 0x7F;
  return b >= 0x70 && (bank >= 0xF0 || b <= 0x7D);  // $70-$7D and $F0-$FF
}
inline bool rastor_ram_bank(uint8_t bank) { return (bank & 0x7E) == 0x70; }  // $70, $71, $F0, $F1

// Reads the time through a pointer, so each call sees the current value. With no clock source the
// time stays 0.
uint64_t cart_clock(const Cart* cart) { return cart->clock != nullptr ? *cart->clock : 0; }

// Resets each pointer to null, which lets cart_load create at most one new chip and lets the null
// tests elsewhere tell which chip is fitted.
void destroy_coprocessors(Cart* cart) {
  rastor_destroy(cart->rastor);
  quadrix_destroy(cart->quadrix);
  numra_destroy(cart->numra);
  kelvo_destroy(cart->kelvo);
  cart->rastor = nullptr;
  cart->quadrix = nullptr;
  cart->numra = nullptr;
  cart->kelvo = nullptr;
}

// Reads 0 where the map has no ROM.
uint8_t rom_byte(Cart* cart, uint8_t bank, uint16_t address) {
  const uint8_t* p = cart_getRomPtr(cart, bank, address);
  return p != nullptr ? *p : 0;
}

// Returns null when the address is not save RAM, so callers can fall through to ROM. Each bank
// supplies 32 KiB and the mask mirrors smaller chips: $71:0010 gives 0x8010, which is 0x0010 in an
// 8 KiB RAM.
uint8_t* lorom_sram(Cart* cart, uint8_t bank, uint16_t address) {
  if (cart->ram_size == 0 || address >= 0x8000 || !lorom_sram_bank(bank)) return nullptr;
  return &cart->ram[((static_cast<uint32_t>(bank & 0xF) << 15) | address) & (cart->ram_size - 1)];
}

// Each bank supplies an 8 KiB slice at $6000-$7FFF, and bit 7 of the bank is dropped. $21:6123
// gives 0x42123, which wraps to 0x2123 in a 32 KiB RAM and to 0x0123 in an 8 KiB one.
uint8_t* hirom_sram(Cart* cart, uint8_t bank, uint16_t address) {
  if (cart->ram_size == 0 || (bank & 0x40) != 0 || !in_6000_window(address)) return nullptr;
  return &cart->ram[((static_cast<uint32_t>(bank & 0x3F) << 13) | (address & 0x1FFF)) & (cart->ram_size - 1)];
}

// The bank number does not enter the offset, so all these banks show the same RAM, at most its
// first 8 KiB. With 2 KiB fitted, $6900 maps to 0x100.
uint8_t* numra_sram(Cart* cart, uint8_t bank, uint16_t address) {
  if (cart->ram_size == 0 || !numra_sram_bank(bank) || !in_6000_window(address)) return nullptr;
  return &cart->ram[address & (cart->ram_size - 1) & 0x1FFF];
}

}  // namespace

// The zeroed allocation matters: cart_load frees the old buffers and chips before doing anything
// else, so they must start as null. The clock points into the VexaSystem, which therefore has to
// outlive its use here.
Cart* cart_init(VexaSystem* vexa) {
  Cart* cart = static_cast<Cart*>(calloc(1, sizeof(Cart)));
  if (cart == nullptr) return nullptr;
  cart->vexa = vexa;
  cart->clock = vexa != nullptr ? &vexa->beam_sync_clock : nullptr;
  return cart;
}

// Chips go first because some were created with pointers to the ROM and RAM buffers freed after
// them.
void cart_free(Cart* cart) {
  if (cart == nullptr) return;
  destroy_coprocessors(cart);
  free(cart->rom);
  free(cart->ram);
  free(cart);
}

// Resets the fitted chip but leaves ROM, save RAM and the map type as they were.
void cart_reset(Cart* cart) {
  if (cart == nullptr) return;
  if (cart->rastor) rastor_reset(cart->rastor);
  if (cart->quadrix) quadrix_reset(cart->quadrix);
  if (cart->numra) numra_reset(cart->numra);
  if (cart->kelvo) kelvo_reset(cart->kelvo);
}

// The order of transfers defines the layout of the saved state, so saving and loading must follow
// the same sequence. No sizes or cartridge type are written here, which means the same cartridge
// must already be loaded.
void cart_saveload(Cart* cart, SaveLoadStream* stream) {
  if (cart->ram_size != 0 && cart->ram != nullptr) saveload_transfer(stream, cart->ram, cart->ram_size);
  // The Rastor keeps no block: its RAM is the save RAM above, and a load
  // leaves its core reset (stopped, registers clear) rather than half-restored.
  if (cart->rastor && !saveload_saving(stream)) rastor_reset(cart->rastor);
  if (cart->quadrix) quadrix_saveload(cart->quadrix, stream);
  if (cart->numra) numra_saveload(cart->numra, stream);
  if (cart->type == kCartKelvo) {
    saveload_transfer(stream, &cart->last_bus, sizeof(cart->last_bus));
    // Keeps the restored value within a 24-bit bus address, whatever the stream held.
    if (!saveload_saving(stream)) cart->last_bus &= 0xFFFFFF;
    if (cart->kelvo) kelvo_saveload(cart->kelvo, stream);
  }
}

// Replaces the current cartridge with copies of the given data. The source must not be the cart's
// own ROM buffer, since that is freed before the copy. A failed allocation returns false with no
// ROM, RAM or chip attached, and the old cartridge is already gone.
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, uint32_t rom_size, uint32_t sram_size) {
  destroy_coprocessors(cart);
  cart->type = type;
  cart->extended_bank = 0;
  // The cached digest belongs to the previous ROM, so it has to be recomputed on the next request.
  cart->rom_digest_known = 0;
  free(cart->rom);
  free(cart->ram);
  cart->rom = nullptr;
  cart->rom_size = 0;
  cart->ram = nullptr;
  cart->ram_size = 0;
  if (rom_size != 0) {
    cart->rom = static_cast<uint8_t*>(malloc(rom_size));
    if (cart->rom == nullptr) return false;
    memcpy(cart->rom, rom, rom_size);
    cart->rom_size = rom_size;
  }
  // Assumes the data has no padding. vexa_loadRom overwrites this afterwards with the unpadded
  // length.
  cart->image_size = cart->rom_size;
  if (sram_size != 0) {
    cart->ram = static_cast<uint8_t*>(calloc(1, sram_size));
    if (cart->ram == nullptr) {
      free(cart->rom);
      cart->rom = nullptr;
      cart->rom_size = 0;
      return false;
    }
    cart->ram_size = sram_size;
  }
  // Chips are created last because they receive the final buffer pointers and sizes. The Numra
  // gets neither, as cart_read and cart_write handle its ROM and save RAM themselves.
  switch (type) {
    case kCartQuadrix:
      cart->quadrix = quadrix_create(cart->rom, cart->rom_size, cart->ram, cart->ram_size);
      if (cart->quadrix) quadrix_load_firmware(cart->quadrix, nullptr);
      break;
    case kCartRastor:
      cart->rastor = rastor_create(cart->rom, cart->rom_size, cart->ram, cart->ram_size);
      break;
    case kCartNumraLo:
    case kCartNumraHi:
      cart->numra = numra_create();
      if (cart->numra) numra_load_firmware(cart->numra, nullptr);
      break;
    case kCartKelvo:
      cart->kelvo = kelvo_create(cart->rom, cart->rom_size, cart->ram, cart->ram_size);
      break;
    default:
      break;
  }
  return true;
}

// Hashes on first use and caches the result until the next cart_load. The hash covers image_size
// bytes, leaving out the mirrored padding, and a cart without ROM hashes zero bytes.
const uint8_t* cart_rom_digest(Cart* cart) {
  if (!cart->rom_digest_known) {
    sha256_compute(cart->rom, cart->rom != nullptr ? cart->image_size : 0, cart->rom_digest);
    cart->rom_digest_known = 1;
  }
  return cart->rom_digest;
}

// Swaps in zero-filled save RAM. If size is 0 or the allocation fails, ram_size becomes 0 too, so
// the mapping helpers stop reporting save RAM.
void cart_set_empty_sram(Cart* cart, uint32_t size) {
  free(cart->ram);
  cart->ram = size != 0 ? static_cast<uint8_t*>(calloc(1, size)) : nullptr;
  cart->ram_size = cart->ram != nullptr ? size : 0;
}

// The pointer is kept and read on later accesses, not copied out, so the counter must stay alive.
// Passing null makes the time read as 0.
void cart_set_master_clock_source(Cart* cart, const uint64_t* clock) { cart->clock = clock; }

void cart_sync_coprocessors(Cart* cart, uint64_t master_time) {
  if (cart->rastor) rastor_sync(cart->rastor, master_time);
  if (cart->quadrix) quadrix_sync(cart->quadrix, master_time);
  if (cart->numra) numra_sync(cart->numra, master_time);
  if (cart->kelvo) {
    // The Kelvo must know the CPU's bus address before it runs forward, so this comes ahead of the
    // sync.
    kelvo_set_cpu_bus_address(cart->kelvo, cart->last_bus);
    kelvo_sync(cart->kelvo, master_time);
  }
}

// Returns a pointer into ROM, or null where the address is not directly readable ROM. Callers such
// as rom_byte must handle null.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t address) {
  if (cart == nullptr || cart->rom == nullptr || cart->rom_size == 0) return nullptr;
  if (bank == 0x7E || bank == 0x7F) return nullptr;
  // Packs the upper 32 KiB of each bank end to end: $01:8000 gives 0x8000, and $81:8000 gives the
  // same.
  const uint32_t lo = static_cast<uint32_t>(bank & 0x7F) << 15 | (address & 0x7FFF);
  // Uses whole 64 KiB banks, so $C1:2345 gives 0x12345.
  const uint32_t hi = static_cast<uint32_t>(bank & 0x3F) << 16 | address;
  const bool rom_half = address >= 0x8000 || (bank & 0x40) != 0;
  uint32_t offset;
  switch (cart->type) {
    case kCartLoRom:
      // Fitted save RAM hides ROM in the lower half of these banks. Without it, the same addresses
      // fall through and read ROM.
      if (cart->ram_size != 0 && address < 0x8000 && lorom_sram_bank(bank)) return nullptr;
      if (!rom_half) return nullptr;
      offset = lo;
      break;
    case kCartHiRom:
      if (!rom_half) return nullptr;
      // In extended mode banks $40-$7D keep bit 6 and reach offsets from 0x400000 up. An offset
      // past the end returns null here instead of wrapping like the others.
      if (cart->extended_bank && bank >= 0x40 && bank <= 0x7D) {
        const uint32_t ext = static_cast<uint32_t>(bank) << 16 | address;
        return ext < cart->rom_size ? cart->rom + ext : nullptr;
      }
      offset = hi;
      break;
    case kCartQuadrix:
      if (!rom_half) return nullptr;
      offset = lo;
      break;
    case kCartNumraLo:
    case kCartNumraHi: {
      if (in_6000_window(address) && numra_reg_bank(bank)) return nullptr;
      if (cart->ram_size != 0 && in_6000_window(address) && numra_sram_bank(bank)) return nullptr;
      if (cart->type == kCartNumraLo) {
        if (!rom_half) return nullptr;
        offset = lo;
      } else {
        if (!rom_half) return nullptr;
        offset = hi;
      }
      break;
    }
    case kCartKelvo:
      return kelvo_cpu_memory_ptr(cart->kelvo, bank, address);
    // Rastor carts also end up here and get null, because cart_read fetches their ROM through the
    // chip.
    default:
      return nullptr;
  }
  // The mask mirrors ROM across the whole map and works because the size is a power of two. In a
  // 512 KiB ROM, $10:8000 gives 0x80000, which wraps to 0.
  return cart->rom + (offset & (cart->rom_size - 1));
}

// Order matters within each case: chip registers are tested first, then save RAM, then ROM, since
// the windows overlap. Addresses that match nothing read as 0, except that the Kelvo decides its
// own result.
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t address) {
  switch (cart->type) {
    case kCartLoRom:
      if (uint8_t* p = lorom_sram(cart, bank, address)) return *p;
      return rom_byte(cart, bank, address);
    case kCartHiRom:
      if (uint8_t* p = hirom_sram(cart, bank, address)) return *p;
      return rom_byte(cart, bank, address);
    case kCartRastor: {
      if ((bank & 0x40) == 0 && address >= 0x3000 && address < 0x3300) return rastor_cpu_read_io(cart->rastor, address);
      if (rastor_ram_bank(bank)) return rastor_cpu_read_ram(cart->rastor, static_cast<uint32_t>(bank & 1) << 16 | address, 0);
      if (address >= 0x8000 || (bank & 0x40) != 0) {
        const uint32_t b = bank & 0x7F;
        // Banks from $40 are linear 64 KiB, so $41:0000 gives 0x10000. Lower banks supply 32 KiB
        // halves, so $02:8000 also gives 0x10000.
        const uint32_t offset = b > 0x3F ? (b << 16 | address) - 0x400000 : (b << 15 | (address & 0x7FFF));
        return rastor_cpu_read_rom(cart->rastor, offset, 0);
      }
      return 0;
    }
    case kCartQuadrix:
      cart_sync_coprocessors(cart, cart_clock(cart));
      if ((bank & 0x40) == 0 && in_6000_window(address)) return quadrix_read(cart->quadrix, address);
      // While the Quadrix owns the bus, it supplies the top 64 bytes of banks $00 and $80 in place
      // of ROM.
      if (quadrix_owns_bus(cart->quadrix) && (bank & 0x7F) == 0 && address >= 0xFFC0) {
        return quadrix_read_vector_override(cart->quadrix, address);
      }
      if (uint8_t* p = lorom_sram(cart, bank, address)) return *p;
      return rom_byte(cart, bank, address);
    case kCartNumraLo:
    case kCartNumraHi:
      cart_sync_coprocessors(cart, cart_clock(cart));
      // Address bit 12 selects the port: $6000-$6FFF is port 0 and $7000-$7FFF is port 1.
      if (numra_reg_bank(bank) && in_6000_window(address)) return numra_read(cart->numra, (address >> 12) & 1);
      if (uint8_t* p = numra_sram(cart, bank, address)) return *p;
      if (cart->type == kCartNumraHi) {
        if (uint8_t* p = hirom_sram(cart, bank, address)) return *p;
      } else if (uint8_t* p = lorom_sram(cart, bank, address)) {
        return *p;
      }
      return rom_byte(cart, bank, address);
    case kCartKelvo:
      cart_sync_coprocessors(cart, cart_clock(cart));
      return kelvo_cpu_read(cart->kelvo, bank, address, 0xFF);
    default:
      return 0;
  }
}

// Mirrors the decoding order of cart_read, so a change to one window must be made in both. Writes
// that land on ROM or unmapped space are dropped, apart from the Kelvo, which receives every
// write.
void cart_write(Cart* cart, uint8_t bank, uint16_t address, uint8_t value) {
  switch (cart->type) {
    case kCartLoRom:
      if (uint8_t* p = lorom_sram(cart, bank, address)) *p = value;
      return;
    case kCartHiRom:
      if (uint8_t* p = hirom_sram(cart, bank, address)) *p = value;
      return;
    case kCartRastor:
      if ((bank & 0x40) == 0 && address >= 0x3000 && address < 0x3300) {
        rastor_cpu_write_io(cart->rastor, address, value);
      } else if (rastor_ram_bank(bank)) {
        rastor_cpu_write_ram(cart->rastor, static_cast<uint32_t>(bank & 1) << 16 | address, value);
      }
      return;
    case kCartQuadrix:
      cart_sync_coprocessors(cart, cart_clock(cart));
      if ((bank & 0x40) == 0 && in_6000_window(address)) {
        quadrix_write(cart->quadrix, address, value);
      } else if (uint8_t* p = lorom_sram(cart, bank, address)) {
        *p = value;
      }
      return;
    case kCartNumraLo:
    case kCartNumraHi:
      cart_sync_coprocessors(cart, cart_clock(cart));
      if (numra_reg_bank(bank) && in_6000_window(address)) {
        numra_write(cart->numra, (address >> 12) & 1, value);
      } else if (uint8_t* p = numra_sram(cart, bank, address)) {
        *p = value;
      } else if (uint8_t* q = cart->type == kCartNumraHi ? hirom_sram(cart, bank, address) : lorom_sram(cart, bank, address)) {
        *q = value;
      }
      return;
    case kCartKelvo:
      cart_sync_coprocessors(cart, cart_clock(cart));
      kelvo_cpu_write(cart->kelvo, bank, address, value);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Loader

void readHeader(const uint8_t* image, uint32_t length, uint32_t offset, CartHeader* h) {
  *h = CartHeader{};
  // Requires offset to be at least 16 and offset + 64 to be within length: fields are read from 16
  // bytes before this point to 61 after it. The length tests in vexa_loadRom guarantee this.
  const uint8_t* p = image + offset;
  h->offset = offset;
  h->developer = p[26];
  h->kind = h->developer == 0x33 ? 3 : (p[20] == 0 ? 2 : 1);
  for (int i = 0; i < 21; ++i) h->title[i] = (p[i] >= 32 && p[i] <= 126) ? static_cast<char>(p[i]) : '.';
  h->title[21] = '\0';
  h->map_byte = p[21];
  h->map_hi = p[21] >> 4;
  h->map_lo = p[21] & 0xF;
  h->cart_type = p[22];
  h->coprocessor = p[22] >> 4;
  h->chipset = p[22] & 0xF;
  h->rom_size = 1024ull << (p[23] & 31);
  // The 64-bit constant is needed because a shift of 31 exceeds 32 bits. A size byte of 0 yields
  // 1024, not 0, which is why the loader treats 1024 as no RAM for several types.
  h->ram_size = 1024ull << (p[24] & 31);
  h->region = p[25];
  h->version = p[27];
  h->checksum_complement = static_cast<uint16_t>(p[28] | p[29] << 8);
  h->checksum = static_cast<uint16_t>(p[30] | p[31] << 8);
  if (h->kind == 3) {
    memcpy(h->maker, p - 16, 2);
    memcpy(h->game_code, p - 14, 4);
    h->flash_size = 1024ull << (p[-4] & 31);
    h->exp_ram_size = 1024ull << (p[-3] & 31);
    h->special_version = p[-2];
  }
  if (h->kind >= 2) h->sub_type = p[-1];
  h->pal = (h->region >= 2 && h->region <= 12) || h->region == 17;
  h->default_map = offset < 0x9000 ? kCartLoRom : kCartHiRom;

  // Plausible fields add points and implausible ones subtract them, so the real header position
  // should come out ahead. The total can be negative.
  int score = 0;
  score += (h->map_lo <= 3 || h->map_lo == 5) ? 5 : -2;
  score += (h->map_byte & 0xE0) == 0x20 ? 5 : -4;
  score += (h->cart_type < 0x60 || h->cart_type >= 0xE0) ? 5 : -2;
  score += (h->chipset == 9 || h->chipset == 10 || h->chipset < 7) ? 5 : -2;
  score += h->region < 0x15 ? 5 : -2;
  // The addition is done in 32 bits so a carry cannot wrap into a false match. For example, 0x1234
  // and 0xEDCB add up to 0xFFFF.
  score += static_cast<uint32_t>(h->checksum) + h->checksum_complement == 0xFFFF ? 8 : -6;
  const uint16_t reset = static_cast<uint16_t>(p[60] | p[61] << 8);
  // This is the heaviest penalty, because a reset address below $8000 does not point into the
  // upper half of bank 0, where these maps place ROM.
  score += (reset & 0x8000) ? 8 : -20;
  // Converts the reset address to a position in the image. With offset 0x81C0, reset $8000 gives
  // 0x200, just past a 512-byte prefix.
  const uint64_t opcode_at = static_cast<uint64_t>(reset & 0x7FFF) + offset - 0x7FC0;
  uint8_t opcode;
  if (opcode_at >= length) {
    score -= 14;
    // An entry point beyond the image also takes the 6-point penalty below, 20 points in all.
    opcode = 0xFF;
  } else {
    opcode = image[opcode_at];
  }
  if (opcode == 0x78 || opcode == 0x18) score += 6;
  if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) score += 3;
  if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) score -= 6;
  h->score = static_cast<int16_t>(score);
}

// Returns 1 on success and 0 on failure. Failures before cart_load leave the current cartridge in
// place.
int vexa_loadRom(VexaSystem* vexa, const uint8_t* image, uint32_t length) {
  if (length <= 32767) {
    printf("Failed to load rom: rom to small (%d bytes)\n", static_cast<int>(length));
    return 0;
  }
  CartHeader candidates[4];
  for (CartHeader& c : candidates) {
    c = CartHeader{};
    // Positions the image is too short to contain keep this score and cannot win, because a winner
    // must exceed 0.
    c.score = -50;
  }
  readHeader(image, length, 0x7FC0, &candidates[0]);
  // Each length test ensures the full 64-byte header fits. Here 65 blocks of 512 make 0x8200
  // bytes, exactly 0x81C0 + 0x40.
  if (length / 512 > 64) readHeader(image, length, 0x81C0, &candidates[1]);
  if (length > 0xFFFF) readHeader(image, length, 0xFFC0, &candidates[2]);
  if (length > 0x101FF) readHeader(image, length, 0x101C0, &candidates[3]);

  int chosen = 0;
  // Ties go to the earlier position. If no score is above 0, the first candidate is used anyway,
  // so a poor header alone does not reject the image.
  int best = candidates[0].score > 0 ? candidates[0].score : 0;
  for (int i = 1; i < 4; ++i) {
    if (candidates[i].score > best) {
      best = candidates[i].score;
      chosen = i;
    }
  }
  const CartHeader& h = candidates[chosen];
  // Candidates 1 and 3 sit 512 bytes later than 0 and 2, so winning means the image has a 512-byte
  // prefix. It is skipped here to line ROM offset 0 up with the start of the buffer.
  if (chosen == 1 || chosen == 3) {
    image += 512;
    length -= 512;
  }

  // Starts from the map implied by the header position, and the coprocessor nibble may override
  // it.
  int type = h.default_map;
  switch (h.coprocessor) {
    case 0x0:
      if (h.chipset == 3 || h.chipset == 5) {
        if (h.map_byte == 0x20 && h.chipset == 3) {
          // Both Numra boards must match exactly, the second even by its space-padded 21-character
          // title. Other boards with chipset 3 or 5 are refused.
          type = kCartNumraLo;
        } else if (h.map_byte == 0x31 && h.chipset == 5 && strcmp(h.title, "GRAVEL TURBO CUP     ") == 0) {
          type = kCartNumraHi;
        } else {
          printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n", h.map_byte, h.chipset);
          return 0;
        }
      }
      break;
    case 0x1:
      type = kCartRastor;
      break;
    case 0x3:
      type = kCartKelvo;
      break;
    case 0xF:
      if (h.sub_type == 0x10) {
        type = kCartQuadrix;
      } else {
        printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xE2\x80\x94 its register window is unbacked; "
               "expect off-rails reads.\n",
               h.sub_type);
      }
      break;
    default:
      break;
  }
  if (type >= 8) {
    printf("Failed to load rom: unsupported type (%d)\n", type);
    return 0;
  }
  // Checked before the size is doubled below, which bounds the padded allocation.
  if (length > kCartMaxRomSize) {
    printf("Failed to load rom: rom too large (%u bytes)\n", length);
    return 0;
  }

  // Mirror the image up to a power of two: repeating the lowest set bit of the
  // length copied so far ends exactly at the buffer size (3 MiB + its last MiB = 4 MiB).
  uint32_t size = 0x8000;
  while (size < length) size <<= 1;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
  if (buffer == nullptr) {
    printf("Failed to load rom: out of memory (%u bytes)\n", size);
    return 0;
  }
  memcpy(buffer, image, length);
  uint32_t copied = length;
  while (copied < size) {
    // Isolates the lowest set bit. For 2.5 MiB it first copies 512 KiB to reach 3 MiB, then 1 MiB
    // to reach 4 MiB.
    const uint32_t n = copied & (~copied + 1);
    memcpy(buffer + copied, buffer + copied - n, n);
    copied += n;
  }

  uint64_t sram = 0;
  const uint64_t header_ram = h.ram_size;
  switch (type) {
    case kCartNumraLo:
    case kCartNumraHi:
    case kCartKelvo:
      sram = header_ram > 1024 ? header_ram : 0;
      break;
    case kCartRastor:
      // A Rastor cart without a usable size in its header still gets 64 KiB, since the chip works
      // in this RAM.
      sram = header_ram > 1024 ? header_ram : 0x10000;
      break;
    case kCartQuadrix:
      sram = 0;
      break;
    default:
      sram = h.chipset != 0 ? header_ram : 0;
      break;
  }
  // The cap is applied while the value is 64-bit. A size such as 1024 << 31 would otherwise be cut
  // to 0 by the cast.
  if (sram > kCartMaxSramSize) sram = kCartMaxSramSize;

  const bool ok = cart_load(vexa->cart, static_cast<uint8_t>(type), buffer, size, static_cast<uint32_t>(sram));
  // cart_load made its own copy, so the buffer can go whether or not the load succeeded.
  free(buffer);
  if (!ok) {
    printf("Failed to load rom: out of memory (%u bytes)\n", size);
    return 0;
  }
  // Must follow cart_load, which sets this to the padded size. With the true length restored,
  // cart_rom_digest identifies the image itself and ignores the mirrored tail.
  vexa->cart->image_size = length;
  return 1;
}
