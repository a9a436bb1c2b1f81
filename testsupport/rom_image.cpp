/*
 * Builds a cartridge image in one byte vector and keeps its internal header in step with the
 * contents. Guest addresses go through offset_of, which gives a file offset or -1; the byte
 * accessors throw on -1, and the wider writes are made of byte writes. Header setters write
 * relative to header_offset() and then recompute the checksum pair. The put functions leave that
 * pair alone, so call update_checksum, or a header setter, after placing data.
 */
#include "testsupport/rom_image.h"

#include <stdexcept>

#include "runtime/hash.h"

namespace qel_test {

// The header is indexed without a bounds check, so size must reach past it: at least 0x10000 bytes
// for HiROM, 0x8000 for LoROM.
RomImage::RomImage(uint32_t size, RomMap map, uint8_t fill) : map_(map), bytes_(size, fill) {
  set_title("QUILLOMAR TEST IMAGE");
  set_map_byte(map == RomMap::HiRom ? 0x31 : 0x20);
  set_cart_type(0x02);
  // Smallest code whose 1024 << code covers the size, capped at 15: 4 MiB gives 12.
  uint8_t code = 0;
  while ((1024u << code) < size && code < 15) ++code;
  bytes_[header_offset() + 23] = code;
  set_sram_size_code(1);
  bytes_[header_offset() + 25] = 1;  // region
  bytes_[header_offset() + 26] = 0x01;  // developer
  // Stays last: its checksum update also covers the region and developer bytes stored directly
  // above.
  set_reset_vector(0x8000);
}

int64_t RomImage::offset_of(uint32_t address) const {
  const uint32_t bank = (address >> 16) & 0xFF;
  const uint32_t addr = address & 0xFFFF;
  // Tested before the mapping, whose masks would otherwise fold these work RAM banks onto ROM.
  if (bank == 0x7E || bank == 0x7F) return -1;
  int64_t off;
  if (map_ == RomMap::HiRom) {
    // HiROM banks with bit 6 clear show ROM only in their upper half; $C4:0010 maps to 0x040010.
    if ((bank & 0x40) == 0 && addr < 0x8000) return -1;
    off = static_cast<int64_t>((bank & 0x3F) << 16 | addr);
  } else {
    if (addr < 0x8000) return -1;
    // Each LoROM bank holds 32 KiB, so $01:8000 becomes 0x8000, and $81:8000 gives the same
    // offset.
    off = static_cast<int64_t>((bank & 0x7F) * 0x8000 + (addr - 0x8000));
  }
  if (off >= static_cast<int64_t>(bytes_.size())) return -1;
  return off;
}

void RomImage::put8(uint32_t address, uint8_t value) {
  const int64_t off = offset_of(address);
  if (off < 0) throw std::out_of_range("RomImage: address is not ROM");
  bytes_[static_cast<size_t>(off)] = value;
}
void RomImage::put16(uint32_t address, uint16_t value) {
  put8(address, static_cast<uint8_t>(value));
  put8(address + 1, static_cast<uint8_t>(value >> 8));
}
void RomImage::put24(uint32_t address, uint32_t value) {
  put16(address, static_cast<uint16_t>(value));
  put8(address + 2, static_cast<uint8_t>(value >> 16));
}
// Each byte is mapped separately, so bytes before a failing address stay written when put8 throws.
void RomImage::put(uint32_t address, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) put8(address + static_cast<uint32_t>(i), data[i]);
}
uint8_t RomImage::get8(uint32_t address) const {
  const int64_t off = offset_of(address);
  if (off < 0) throw std::out_of_range("RomImage: address is not ROM");
  return bytes_[static_cast<size_t>(off)];
}

uint32_t RomImage::header_offset() const { return map_ == RomMap::HiRom ? 0xFFC0 : 0x7FC0; }

void RomImage::set_title(const std::string& title) {
  for (size_t i = 0; i < 21; ++i) bytes_[header_offset() + i] = i < title.size() ? static_cast<uint8_t>(title[i]) : ' ';
  update_checksum();
}
void RomImage::set_map_byte(uint8_t value) {
  bytes_[header_offset() + 21] = value;
  update_checksum();
}
void RomImage::set_cart_type(uint8_t value) {
  bytes_[header_offset() + 22] = value;
  update_checksum();
}
void RomImage::set_sram_size_code(uint8_t code) {
  bytes_[header_offset() + 24] = code;
  update_checksum();
}
void RomImage::set_reset_vector(uint16_t address) { set_native_vector(0xFFFC, address); }
void RomImage::set_native_vector(uint16_t vector_address, uint16_t target) {
  // Vector addresses are given as in bank $00. For LoROM, $FFFC lands at 0x7FFC; the unsigned
  // subtraction may wrap, but the addition wraps it back.
  const uint32_t off = header_offset() - 0xFFC0 + vector_address;
  bytes_[off] = static_cast<uint8_t>(target);
  bytes_[off + 1] = static_cast<uint8_t>(target >> 8);
  update_checksum();
}

void RomImage::update_checksum() {
  const uint32_t h = header_offset();
  // The checksum pair itself counts as $FF,$FF,$00,$00 (it always sums to $1FE).
  bytes_[h + 28] = 0xFF;
  bytes_[h + 29] = 0xFF;
  bytes_[h + 30] = 0x00;
  bytes_[h + 31] = 0x00;
  uint32_t sum = 0;
  for (uint8_t b : bytes_) sum += b;
  // Only the low 16 bits count: a sum of 0x12345 stores 0x2345 with complement 0xDCBA.
  const uint16_t checksum = static_cast<uint16_t>(sum);
  const uint16_t complement = static_cast<uint16_t>(~checksum);
  bytes_[h + 28] = static_cast<uint8_t>(complement);
  bytes_[h + 29] = static_cast<uint8_t>(complement >> 8);
  bytes_[h + 30] = static_cast<uint8_t>(checksum);
  bytes_[h + 31] = static_cast<uint8_t>(checksum >> 8);
}

std::vector<uint8_t> RomImage::bytes(bool copier_header) const {
  if (!copier_header) return bytes_;
  std::vector<uint8_t> out(512, 0);
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  return out;
}

std::string RomImage::sha256_hex() const {
  uint8_t digest[32];
  sha256_compute(bytes_.data(), bytes_.size(), digest);
  return to_hex(digest, 32);
}

std::string to_hex(const uint8_t* data, size_t length) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  s.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

}  // namespace qel_test
