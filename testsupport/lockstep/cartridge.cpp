/*
 * Builds a cartridge image from the program's joined listings and lets data be placed around them.
 * Two byte maps, indexed by ROM offset like the image itself, record which bytes came from a
 * listing and which from data. The put and place calls all end in one checked write that consults
 * both maps, and bytes() hands out the result.
 */
#include "testsupport/lockstep/cartridge.h"

#include <cstdio>

#include "tools/asm816/asm816.h"
#include "testsupport/joined_image.h"

namespace qel_lockstep {

namespace {

constexpr uint32_t kGameSize = 4u << 20;
constexpr uint32_t kVariantSize = 6u << 20;

std::string address_text(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "$%02X:%04X", address >> 16, address & 0xFFFF);
  return text;
}

}  // namespace

Cartridge::Cartridge(Program program)
    : program_(program), rom_(program == Program::Game ? kGameSize : kVariantSize) {
  const qel_test::JoinedImage joined = qel_test::load_joined_image(
      program == Program::Game ? qel_test::joined_game_image_path() : qel_test::joined_variant_image_path());
  joined.place(rom_);
  listed_.assign(rom_.size(), 0);
  placed_.assign(rom_.size(), 0);
  // joined.place has already thrown if a chunk lies past the image, so these indexes are in range.
  for (const qel_test::JoinedChunk& c : joined.chunks)
    for (size_t i = 0; i < c.bytes.size(); ++i) listed_[c.offset + i] = 1;
  // The vectors the console reads at reset and for interrupts.
  rom_.set_reset_vector(0x8000);
  rom_.set_native_vector(0xFFEA, 0xA968);  // NMI
  rom_.set_native_vector(0xFFEE, 0xA990);  // IRQ
}

int64_t Cartridge::offset(uint32_t address, const std::string& what) const {
  const int64_t o = rom_.offset_of(address);
  if (o < 0 || o >= static_cast<int64_t>(rom_.size()))
    throw std::logic_error(what + ": " + address_text(address) + " is not ROM of this cartridge");
  return o;
}

// Checks every byte before writing the first, so a refused call changes nothing. A byte equal to
// the listing's is accepted and marked as placed, so a second put there throws. Addresses wrap
// inside the bank: two bytes at $C1:FFFF go to $C1:FFFF and $C1:0000.
void Cartridge::put(uint32_t address, const std::vector<uint8_t>& bytes, const std::string& what) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t a = (address & 0xFF0000) | ((address + i) & 0xFFFF);
    const int64_t o = offset(a, what);
    if (listed_[o] && rom_.raw()[o] != bytes[i])
      throw std::logic_error(what + ": " + address_text(a) + " holds a listing's byte");
    if (placed_[o]) throw std::logic_error(what + ": " + address_text(a) + " holds data placed before");
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t a = (address & 0xFF0000) | ((address + i) & 0xFFFF);
    const int64_t o = offset(a, what);
    rom_.raw()[o] = bytes[i];
    placed_[o] = 1;
  }
}

void Cartridge::put16(uint32_t address, uint16_t value, const std::string& what) {
  // Low byte first: 0x1234 is stored as 34 12.
  put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}, what);
}

void Cartridge::put24(uint32_t address, uint32_t value, const std::string& what) {
  put(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16)},
      what);
}

void Cartridge::place(const std::string& source, const std::string& what) {
  const qel_test::AsmResult r = qel_test::try_assemble(source);
  if (!r.ok()) throw std::logic_error(what + ": " + r.error);
  // Chunks are placed one by one, so those before a refused chunk stay in the image.
  for (const qel_test::AsmChunk& c : r.chunks) put(c.address, c.bytes, what);
}

bool Cartridge::listed(uint32_t address) const {
  const int64_t o = rom_.offset_of(address);
  return o >= 0 && o < static_cast<int64_t>(listed_.size()) && listed_[o] != 0;
}

// Not const, because the checksum is updated in the image itself; each call covers the data placed
// since the last.
std::vector<uint8_t> Cartridge::bytes() {
  rom_.update_checksum();
  return rom_.bytes();
}

bool Cartridge::placed(uint32_t address) const {
  const int64_t o = rom_.offset_of(address);
  return o >= 0 && o < static_cast<int64_t>(placed_.size()) && placed_[o] != 0;
}

uint16_t Cartridge::get16(uint32_t address) const {
  // The high byte's address wraps inside the bank, as in put.
  return static_cast<uint16_t>(rom_.get8(address) | rom_.get8((address & 0xFF0000) | ((address + 1) & 0xFFFF)) << 8);
}

}  // namespace qel_lockstep
