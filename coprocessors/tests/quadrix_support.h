// Shared pieces of the Quadrix tests: instruction encoders and a synthetic
// cartridge of map type 4 whose ROM holds the program, driven through the
// cartridge's bus routing with a master clock of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "coprocessors/quadrix.h"
#include "coprocessors/tests/coprocessor_cart.h"
#include "runtime/cart.h"

namespace quadrix_test {

// Shift field of the accumulator operations: acc << 0, 1, 8 or 16.
enum Shift : unsigned { kS0 = 0, kS1 = 1, kS8 = 2, kS16 = 3 };

// Puts the six-bit opcode group in bits 10-15 and the operand field in bits 0-9. Only the operand
// is masked, so bits of g above the sixth are lost in the cast. For example, group(0x12, kS8 << 8
// | 0x60) is 0x4800 | 0x260 = 0x4A60.
constexpr uint16_t group(unsigned g, unsigned low10 = 0) { return static_cast<uint16_t>(g << 10 | (low10 & 0x3FF)); }
// Bit 9 marks the far form and the target keeps the low eight bits, so jmp(0x10, true) is 0x0800 |
// 0x200 | 0x10 = 0x0A10. call() uses the same layout.
constexpr uint16_t jmp(uint8_t target, bool far = false) { return group(0x02, (far ? 0x200 : 0) | target); }
constexpr uint16_t jz(uint8_t target) { return group(0x03, target); }
constexpr uint16_t jc(uint8_t target) { return group(0x04, target); }
constexpr uint16_t jn(uint8_t target) { return group(0x05, target); }
constexpr uint16_t jv(uint8_t target) { return group(0x06, target); }
constexpr uint16_t wait() { return group(0x07); }
// Skips the next word when flag (0 v, 1 c, 2 z, 3 n) equals value.
constexpr uint16_t skip(unsigned flag, unsigned value) { return group(0x09, flag << 8 | (value & 1)); }
constexpr uint16_t call(uint8_t target, bool far = false) { return group(0x0A, (far ? 0x200 : 0) | target); }
constexpr uint16_t callz(uint8_t target) { return group(0x0B, target); }
constexpr uint16_t callc(uint8_t target) { return group(0x0C, target); }
constexpr uint16_t calln(uint8_t target) { return group(0x0D, target); }
constexpr uint16_t callv(uint8_t target) { return group(0x0E, target); }
constexpr uint16_t ret() { return group(0x0F); }
constexpr uint16_t inc_mem_addr() { return group(0x10); }
// The shift sits in bits 8-9, just above the eight-bit operand, and applies to the accumulator,
// not to the operand. The order of subtraction is part of the opcode: groups 0x12 and 0x13 take
// the accumulator away, 0x14 and 0x15 take the operand away from it.
constexpr uint16_t cmp_reg_minus_acc(uint8_t reg, Shift s = kS0) { return group(0x12, s << 8 | reg); }
constexpr uint16_t cmp_imm_minus_acc(uint8_t imm, Shift s = kS0) { return group(0x13, s << 8 | imm); }
constexpr uint16_t cmp_acc_minus_reg(uint8_t reg, Shift s = kS0) { return group(0x14, s << 8 | reg); }
constexpr uint16_t cmp_acc_minus_imm(uint8_t imm, Shift s = kS0) { return group(0x15, s << 8 | imm); }
constexpr uint16_t sign_extend_byte() { return 0x5900; }
constexpr uint16_t sign_extend_word() { return 0x5A00; }
// In the 0x60-0x67 words bits 8-9 choose the destination (accumulator, memory data, memory
// address, page latch) and bit 10 turns a register operand into an immediate.
constexpr uint16_t ld_acc(uint8_t reg) { return static_cast<uint16_t>(0x6000 | reg); }
constexpr uint16_t ld_mem_data(uint8_t reg) { return static_cast<uint16_t>(0x6100 | reg); }
constexpr uint16_t ld_mem_addr(uint8_t reg) { return static_cast<uint16_t>(0x6200 | reg); }
// Takes an index from 0 to 15. The mask also accepts an R() number, since R(3) is 0x63 and 0x63 &
// 15 is 3.
constexpr uint16_t ld_page_latch_r(unsigned r) { return static_cast<uint16_t>(0x6300 | (r & 15)); }
constexpr uint16_t ldi_acc(uint8_t imm) { return static_cast<uint16_t>(0x6400 | imm); }
constexpr uint16_t ldi_mem_data(uint8_t imm) { return static_cast<uint16_t>(0x6500 | imm); }
constexpr uint16_t ldi_mem_addr(uint8_t imm) { return static_cast<uint16_t>(0x6600 | imm); }
constexpr uint16_t ldi_page_latch(uint8_t imm) { return static_cast<uint16_t>(0x6700 | imm); }
// The lane is not masked and must stay within 0-3: a lane of 4 would set bit 10 and turn 0x6800
// into 0x6C00, the immediate form. The RAM writes at 0xE800 and 0xEC00 have the same limit.
constexpr uint16_t ram_read_acc(unsigned lane) { return static_cast<uint16_t>(0x6800 | lane << 8); }
constexpr uint16_t ram_read_imm(unsigned lane, uint8_t imm) { return static_cast<uint16_t>(0x6C00 | lane << 8 | imm); }
constexpr uint16_t rom_read_acc() { return 0x7000; }
constexpr uint16_t rom_read_imm(unsigned entry) { return static_cast<uint16_t>(0x7400 | (entry & 0x3FF)); }
constexpr uint16_t page_latch_low(uint8_t imm) { return static_cast<uint16_t>(0x7C00 | imm); }
constexpr uint16_t page_latch_high(uint8_t imm) { return static_cast<uint16_t>(0x7D00 | imm); }
constexpr uint16_t add_reg(uint8_t reg, Shift s = kS0) { return group(0x20, s << 8 | reg); }
constexpr uint16_t add_imm(uint8_t imm, Shift s = kS0) { return group(0x21, s << 8 | imm); }
constexpr uint16_t rsub_reg(uint8_t reg, Shift s = kS0) { return group(0x22, s << 8 | reg); }  // reg - acc
constexpr uint16_t rsub_imm(uint8_t imm, Shift s = kS0) { return group(0x23, s << 8 | imm); }
constexpr uint16_t sub_reg(uint8_t reg, Shift s = kS0) { return group(0x24, s << 8 | reg); }  // acc - reg
constexpr uint16_t sub_imm(uint8_t imm, Shift s = kS0) { return group(0x25, s << 8 | imm); }
constexpr uint16_t mul_reg(uint8_t reg) { return group(0x26, reg); }
constexpr uint16_t mul_imm(uint8_t imm) { return group(0x27, imm); }
constexpr uint16_t xnor_reg(uint8_t reg, Shift s = kS0) { return group(0x28, s << 8 | reg); }
constexpr uint16_t xnor_imm(uint8_t imm, Shift s = kS0) { return group(0x29, s << 8 | imm); }
constexpr uint16_t xor_reg(uint8_t reg, Shift s = kS0) { return group(0x2A, s << 8 | reg); }
constexpr uint16_t xor_imm(uint8_t imm, Shift s = kS0) { return group(0x2B, s << 8 | imm); }
constexpr uint16_t and_reg(uint8_t reg, Shift s = kS0) { return group(0x2C, s << 8 | reg); }
constexpr uint16_t and_imm(uint8_t imm, Shift s = kS0) { return group(0x2D, s << 8 | imm); }
constexpr uint16_t or_reg(uint8_t reg, Shift s = kS0) { return group(0x2E, s << 8 | reg); }
constexpr uint16_t or_imm(uint8_t imm, Shift s = kS0) { return group(0x2F, s << 8 | imm); }
constexpr uint16_t lsr_reg(uint8_t reg) { return group(0x30, reg); }
// Immediate shift counts are five bits wide here and in the asr, ror and lsl forms, so a count of
// 32 encodes as 0.
constexpr uint16_t lsr_imm(unsigned n) { return group(0x31, n & 31); }
constexpr uint16_t asr_reg(uint8_t reg) { return group(0x32, reg); }
constexpr uint16_t asr_imm(unsigned n) { return group(0x33, n & 31); }
constexpr uint16_t ror_reg(uint8_t reg) { return group(0x34, reg); }
constexpr uint16_t ror_imm(unsigned n) { return group(0x35, n & 31); }
constexpr uint16_t lsl_reg(uint8_t reg) { return group(0x36, reg); }
constexpr uint16_t lsl_imm(unsigned n) { return group(0x37, n & 31); }
constexpr uint16_t st_acc(uint8_t reg) { return static_cast<uint16_t>(0xE000 | reg); }       // register = acc
constexpr uint16_t st_mem_data(uint8_t reg) { return static_cast<uint16_t>(0xE100 | reg); }  // register = mem_data
constexpr uint16_t ram_write_acc(unsigned lane) { return static_cast<uint16_t>(0xE800 | lane << 8); }
constexpr uint16_t ram_write_imm(unsigned lane, uint8_t imm) { return static_cast<uint16_t>(0xEC00 | lane << 8 | imm); }
constexpr uint16_t swap(unsigned r) { return static_cast<uint16_t>(0xF000 | (r & 15)); }
constexpr uint16_t clear() { return 0xF800; }
constexpr uint16_t halt() { return 0xFC00; }
constexpr uint16_t nop() { return 0x0000; }

// Register numbers.
constexpr uint8_t R(unsigned n) { return static_cast<uint8_t>(0x60 | (n & 15)); }
// These numbers share the eight-bit register operand with R(), and all lie below its 0x60-0x6F
// range.
constexpr uint8_t kProductHigh = 0x01, kProductLow = 0x02, kMemData = 0x03, kRomData = 0x08, kRamData = 0x0C,
                  kMemAddr = 0x13, kRamBase = 0x1C, kPc = 0x20, kPageLatch = 0x28, kRomTransfer = 0x2E,
                  kRamTransfer = 0x2F;

// ROM offset of a Quadrix-side address in the ROM region.
inline uint32_t rom_offset(uint32_t address) { return ((address >> 16) & 0x3F) * 0x8000 + (address & 0x7FFF); }

// A map-type-4 cartridge built from a ROM the test fills.
class QuadrixCart : public coprocessor_test::CoprocessorCart {
 protected:
  // Read once by insert(), so a test that needs cartridge RAM sets it beforehand.
  uint32_t sram_size = 0;
  // Null until insert() succeeds. It points to the chip held by the cartridge, and the fixture
  // never frees it.
  QuadrixState* q = nullptr;

  // Clears state that outlives a single test, including the environment variable, so results do
  // not depend on test order or the calling shell. A fixture that overrides this has to call it.
  void SetUp() override {
    quadrix_reset_process_state_for_tests();
    unsetenv("VEXARECOMP_QUADRIX_ROM");
  }

  // Stores each word low byte first and maps every address separately. A run from 0x00FFFE goes on
  // to 0x010000, offsets 0x7FFE and 0x8000, but one that steps from 0x007FFE to 0x008000 wraps to
  // offset 0.
  void place(uint32_t address, const std::vector<uint16_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
      const uint32_t at = rom_offset(address + 2 * static_cast<uint32_t>(i));
      rom[at] = static_cast<uint8_t>(words[i]);
      rom[at + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
  }
  // Loads the cartridge (the chip is created by the load, halted).
  void insert() {
    // Load messages are captured and dropped. The capture ends before the assertions, so an early
    // return cannot leave it open.
    testing::internal::CaptureStderr();
    load(kCartQuadrix, sram_size);
    testing::internal::GetCapturedStderr();
    // A failed ASSERT leaves only insert(), not the calling test, which must check
    // HasFatalFailure() itself before using q.
    ASSERT_FALSE(HasFatalFailure()) << "the cartridge did not load";
    q = cart->quadrix;
    ASSERT_NE(q, nullptr);
    cart_reset(cart);
    cart_sync_coprocessors(cart, clock);
  }
  // Each register is three consecutive byte ports, low byte first: register 2 is at 0x7F86-0x7F88.
  // Bits 24-31 of value are dropped.
  void set_r(unsigned n, uint32_t value) {
    for (unsigned k = 0; k < 3; ++k) cpu_write(static_cast<uint16_t>(0x7F80 + 3 * n + k), static_cast<uint8_t>(value >> (8 * k)));
  }
  // The result is zero-extended from 24 bits, so a register holding -1 reads as 0xFFFFFF and not
  // 0xFFFFFFFF.
  uint32_t get_r(unsigned n) {
    uint32_t v = 0;
    for (unsigned k = 0; k < 3; ++k) v |= static_cast<uint32_t>(cpu_read(static_cast<uint16_t>(0x7F80 + 3 * n + k))) << (8 * k);
    return v;
  }
  void set_program_base(uint32_t base) {
    for (unsigned k = 0; k < 3; ++k) cpu_write(static_cast<uint16_t>(0x7F49 + k), static_cast<uint8_t>(base >> (8 * k)));
  }
  // Starts the program at page:pc through the main-CPU registers.
  void start(uint16_t page = 0, uint8_t pc = 0) {
    // The page goes in before the program counter, the last write, because no separate start
    // command follows.
    cpu_write(0x7F4D, static_cast<uint8_t>(page));
    cpu_write(0x7F4E, static_cast<uint8_t>(page >> 8));
    cpu_write(0x7F4F, pc);
  }
  // Lets time pass until the running bit of the status register falls.
  bool run_until_halted(int max_steps = 100000) {
    for (int i = 0; i < max_steps; ++i) {
      // Status is read before time advances, so a program that has already halted costs no clock.
      if (!(cpu_read(0x7F5F) & 0x40)) return true;
      advance(64);
    }
    // The step budget ran out, by default after 100000 advances of 64. Tests need to check this
    // result, or they may inspect registers mid-run.
    return false;
  }
};

}  // namespace quadrix_test
