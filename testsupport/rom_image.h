// Synthetic cartridge images for tests: a valid internal header, bytes and
// words placed at guest addresses through the cartridge mapping, an optional
// 512-byte copier header, and the image's SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel_test {

enum class RomMap { HiRom, LoRom };

class RomImage {
 public:
  // A 4 MiB HiROM image (the game's layout) unless told otherwise. The fill
  // byte fills every byte that nothing else writes.
  explicit RomImage(uint32_t size = 4u << 20, RomMap map = RomMap::HiRom, uint8_t fill = 0x00);

  RomMap map() const { return map_; }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

  // File offset of a 24-bit guest address; -1 when the address is not ROM.
  int64_t offset_of(uint32_t address) const;

  void put8(uint32_t address, uint8_t value);
  void put16(uint32_t address, uint16_t value);
  void put24(uint32_t address, uint32_t value);
  void put(uint32_t address, const std::vector<uint8_t>& data);
  uint8_t get8(uint32_t address) const;

  // Header fields; each setter rewrites the checksum pair.
  void set_title(const std::string& title);
  void set_map_byte(uint8_t value);
  void set_cart_type(uint8_t value);
  void set_sram_size_code(uint8_t code);  // save RAM = 1024 << code, 0 for none
  void set_reset_vector(uint16_t address);  // emulation-mode reset at $00:FFFC
  void set_native_vector(uint16_t vector_address, uint16_t target);  // e.g. NMI at $FFEA

  // Offset of the internal header in the image.
  uint32_t header_offset() const;
  void update_checksum();

  // The image bytes as a player would have them, optionally with a 512-byte
  // copier header in front.
  std::vector<uint8_t> bytes(bool copier_header = false) const;
  std::vector<uint8_t>& raw() { return bytes_; }
  // SHA-256 of the image (without copier header), as lower-case hex.
  std::string sha256_hex() const;

 private:
  RomMap map_;
  std::vector<uint8_t> bytes_;
};

std::string to_hex(const uint8_t* data, size_t length);

}  // namespace qel_test
