// Shared pieces of the Rastor tests: a small assembler for the core's
// instructions (with labels for jumps and branches), a reference decoder of
// the console's planar bitmap, and a synthetic cartridge of map type 3 driven
// through the cartridge's bus routing with a master clock of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coprocessors/rastor.h"
#include "coprocessors/tests/coprocessor_cart.h"
#include "runtime/cart.h"

namespace rastor_test {

// Opcodes without operands.
constexpr uint8_t kStop = 0x00, kNop = 0x01, kCache = 0x02, kShiftRight = 0x03, kRotateLeft = 0x04, kLoop = 0x3C, kPrefix1 = 0x3D,
                  kPrefix2 = 0x3E, kPrefix3 = 0x3F, kPlot = 0x4C, kSwap = 0x4D, kColour = 0x4E, kNot = 0x4F, kMergeHigh = 0x70,
                  kStoreBack = 0x90, kSignExtend = 0x95, kShiftArith = 0x96, kRotateRight = 0x97, kLowByte = 0x9E, kFractionalMult = 0x9F, kHighByte = 0xC0,
                  kRomColour = 0xDF, kRomByte = 0xEF;
// Branch opcodes.
constexpr uint8_t kBra = 0x05, kBge = 0x06, kBlt = 0x07, kBne = 0x08, kBeq = 0x09, kBpl = 0x0A, kBmi = 0x0B,
                  kBcc = 0x0C, kBcs = 0x0D, kBvc = 0x0E, kBvs = 0x0F;
// Opcodes with a register in the low nibble.
constexpr uint8_t dst(unsigned n) { return static_cast<uint8_t>(0x10 | (n & 15)); }
constexpr uint8_t both(unsigned n) { return static_cast<uint8_t>(0x20 | (n & 15)); }
constexpr uint8_t stw(unsigned n) { return static_cast<uint8_t>(0x30 | (n & 15)); }  // byte with prefix 1
constexpr uint8_t ldw(unsigned n) { return static_cast<uint8_t>(0x40 | (n & 15)); }  // byte with prefix 1
constexpr uint8_t add(unsigned n) { return static_cast<uint8_t>(0x50 | (n & 15)); }
constexpr uint8_t sub(unsigned n) { return static_cast<uint8_t>(0x60 | (n & 15)); }
constexpr uint8_t and_(unsigned n) { return static_cast<uint8_t>(0x70 | (n & 15)); }
constexpr uint8_t mult(unsigned n) { return static_cast<uint8_t>(0x80 | (n & 15)); }
constexpr uint8_t link(unsigned n) { return static_cast<uint8_t>(0x90 | (n & 15)); }  // 1-4
constexpr uint8_t jmp(unsigned n) { return static_cast<uint8_t>(0x90 | (n & 15)); }   // 8-13
constexpr uint8_t src(unsigned n) { return static_cast<uint8_t>(0xB0 | (n & 15)); }
constexpr uint8_t or_(unsigned n) { return static_cast<uint8_t>(0xC0 | (n & 15)); }
constexpr uint8_t inc(unsigned n) { return static_cast<uint8_t>(0xD0 | (n & 15)); }
constexpr uint8_t dec(unsigned n) { return static_cast<uint8_t>(0xE0 | (n & 15)); }

// Assembles core code at an origin. Labels may be used before they are placed.
class RastorAsm {
 public:
  explicit RastorAsm(uint16_t origin = 0x8000) : origin_(origin) {}

  RastorAsm& op(std::initializer_list<uint8_t> bytes) {
    code_.insert(code_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  RastorAsm& label(const std::string& name) {
    labels_[name] = here();
    return *this;
  }
  uint16_t here() const { return static_cast<uint16_t>(origin_ + code_.size()); }
  // Rn = a sign-extended byte ($A0), or a 16-bit value ($F0).
  RastorAsm& imm8(unsigned n, uint8_t value) { return op({static_cast<uint8_t>(0xA0 | n), value}); }
  RastorAsm& imm16(unsigned n, uint16_t value) {
    return op({static_cast<uint8_t>(0xF0 | n), static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  }
  RastorAsm& imm16(unsigned n, const std::string& target) {
    op({static_cast<uint8_t>(0xF0 | n)});
    words_.push_back({code_.size(), target});
    return op({0, 0});
  }
  // A branch to a label: the offset counts from the byte after the operand.
  RastorAsm& branch(uint8_t opcode, const std::string& target) {
    op({opcode});
    branches_.push_back({code_.size(), target});
    return op({0});
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = code_;
    for (const auto& [at, name] : branches_) {
      const int offset = static_cast<int>(address_of(name)) - static_cast<int>(origin_ + at + 1);
      EXPECT_GE(offset, -128) << name;
      EXPECT_LE(offset, 127) << name;
      out[at] = static_cast<uint8_t>(offset);
    }
    for (const auto& [at, name] : words_) {
      const uint16_t v = address_of(name);
      out[at] = static_cast<uint8_t>(v);
      out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    return out;
  }
  uint16_t address_of(const std::string& name) const {
    const auto it = labels_.find(name);
    EXPECT_NE(it, labels_.end()) << "no label " << name;
    return it != labels_.end() ? it->second : 0;
  }

 private:
  uint16_t origin_;
  std::vector<uint8_t> code_;
  std::map<std::string, uint16_t> labels_;
  std::vector<std::pair<size_t, std::string>> branches_;
  std::vector<std::pair<size_t, std::string>> words_;
};

// The bitmap as the console's character format lays it out, decoded without
// the chip's own address helper: characters of 8 x 8 pixels, each 8 bytes
// per two bit planes (rows of two bytes, planes 2n and 2n + 1 in the n-th
// group of 16 bytes), numbered down each column of the screen (16, 20 or 24
// characters to a column), or in object layout: 16 x 16 characters per
// quadrant, rows of 16, the right half 256 characters on, the lower half 512.
struct Bitmap {
  unsigned bpp;          // 2, 4 or 8
  unsigned rows;         // characters per column: 16, 20 or 24; 0 for object layout
  uint32_t base;         // byte offset of character 0 in RAM
  uint32_t char_of(unsigned x, unsigned y) const {
    if (rows == 0) {
      const uint32_t quadrant = (x >= 128 ? 256u : 0u) + (y >= 128 ? 512u : 0u);
      return quadrant + ((y % 128) / 8) * 16 + (x % 128) / 8;
    }
    return (x / 8) * rows + y / 8;
  }
  uint32_t plane_byte(unsigned x, unsigned y, unsigned plane) const {
    return base + char_of(x, y) * (8 * bpp) + (plane / 2) * 16 + (y % 8) * 2 + plane % 2;
  }
  unsigned get(const std::vector<uint8_t>& ram, unsigned x, unsigned y) const {
    unsigned v = 0;
    for (unsigned p = 0; p < bpp; ++p) v |= ((ram[plane_byte(x, y, p)] >> (7 - x % 8)) & 1u) << p;
    return v;
  }
  void put(std::vector<uint8_t>& ram, unsigned x, unsigned y, unsigned colour) const {
    for (unsigned p = 0; p < bpp; ++p) {
      uint8_t& b = ram[plane_byte(x, y, p)];
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      b = static_cast<uint8_t>(((colour >> p) & 1) ? (b | bit) : (b & ~bit));
    }
  }
};

// A map-type-3 cartridge built from a ROM the test fills; the core's code
// goes at $00:8000 (ROM offset 0) unless placed elsewhere.
class RastorCart : public coprocessor_test::CoprocessorCart {
 protected:
  uint32_t ram_size = 0x10000;
  RastorState* s = nullptr;

  // ROM offset of a core address in banks $00-$3F.
  static uint32_t rom_offset(uint8_t bank, uint16_t address) { return (bank & 0x3Fu) * 0x8000 + (address & 0x7FFF); }
  void place(uint8_t bank, uint16_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) rom[rom_offset(bank, static_cast<uint16_t>(address + i))] = bytes[i];
  }
  void place(const RastorAsm& code, uint16_t address = 0x8000, uint8_t bank = 0) { place(bank, address, code.bytes()); }
  // Loads the cartridge (the chip is created stopped) and anchors its clock.
  void insert() {
    ASSERT_NO_FATAL_FAILURE(load(kCartRastor, ram_size));
    s = cart->rastor;
    ASSERT_NE(s, nullptr);
    cart_reset(cart);
    cart_sync_coprocessors(cart, clock);
  }
  uint8_t io_read(uint16_t address) { return cart_read(cart, 0x00, address); }
  void io_write(uint16_t address, uint8_t value) { cart_write(cart, 0x00, address, value); }
  void set_r(unsigned n, uint16_t value) {
    io_write(static_cast<uint16_t>(0x3000 + 2 * n), static_cast<uint8_t>(value));
    if (n != 15) io_write(static_cast<uint16_t>(0x3001 + 2 * n), static_cast<uint8_t>(value >> 8));
  }
  uint16_t get_r(unsigned n) {
    return static_cast<uint16_t>(io_read(static_cast<uint16_t>(0x3000 + 2 * n)) |
                                 io_read(static_cast<uint16_t>(0x3001 + 2 * n)) << 8);
  }
  // Starts the core at bank:pc by writing R15 (the high byte last).
  void start(uint16_t pc = 0x8000, uint8_t bank = 0) {
    io_write(0x3034, bank);
    io_write(0x301E, static_cast<uint8_t>(pc));
    io_write(0x301F, static_cast<uint8_t>(pc >> 8));
  }
  bool running() { return (io_read(0x3030) & kRastorRunning) != 0; }
  bool run_until_stopped(int max_syncs = 200000) {
    for (int i = 0; i < max_syncs; ++i) {
      if (!running()) return true;
      advance(64);
    }
    return false;
  }
  uint8_t ram_byte(uint32_t offset) { return cart_read(cart, static_cast<uint8_t>(0x70 + (offset >> 16)), static_cast<uint16_t>(offset)); }
  std::vector<uint8_t> ram() { return std::vector<uint8_t>(cart->ram, cart->ram + cart->ram_size); }
};

}  // namespace rastor_test
