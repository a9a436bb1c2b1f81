// Quadrix execution: a table of programs covering every instruction group,
// run from a synthetic cartridge of map type 4, with the registers and data
// RAM each leaves; the timing of syncs, instructions, cache loads, copies,
// transfers and suspensions; locks, page overflow and the interrupt.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coprocessors/quadrix.h"
#include "coprocessors/tests/quadrix_support.h"

namespace {

using namespace quadrix_test;

// Used as a span of master clock cycles: advancing by this many buys the chip exactly 20,000,000
// of its own cycles with no remainder. Smaller spans round down, so 2 master cycles buy 1 chip
// cycle (1.86) and 2,000 buy 1,862.
constexpr uint64_t kMasterHz = 21477272;
constexpr uint32_t kBase = 0x008000;  // program page 0 at ROM offset 0

// One row of the program table: what to preload, what to place in ROM, and a check that runs after
// the chip has halted. The word lists are indexed in 16-bit words, so index 0x10 on page 0 lands
// 0x20 bytes past kBase, and on page 1 it lands 512 bytes beyond that.
struct ProgramCase {
  const char* name;
  std::vector<std::pair<unsigned, uint32_t>> presets;  // general registers set by the main CPU
  std::vector<uint16_t> words;                         // page 0 from pc 0
  std::vector<std::pair<unsigned, uint16_t>> sparse;   // page 0, further words by index
  std::vector<std::pair<unsigned, uint16_t>> page1;    // page 1 words by index
  // Runs inside the test that built the table, so it may capture the fixture and the test's locals
  // by reference.
  std::function<void()> check;
};

class QuadrixProgramTest : public QuadrixCart {
 protected:
  // Runs one row from start to halt. The ASSERT leaves this function alone, so a program that does
  // not halt fails its own row, skips its check, and the loop in the test goes on to the next row.
  void run_case(const ProgramCase& c) {
    SCOPED_TRACE(c.name);
    // Wipes the words of the previous row; without this a shorter program would be followed by
    // leftovers of a longer one.
    std::fill(rom.begin(), rom.end(), 0);
    rom[rom_offset(0x009000)] = 0xA7;  // a byte for the transfer case
    place(kBase, c.words);
    for (const auto& [i, w] : c.sparse) place(kBase + 2 * i, {w});
    for (const auto& [i, w] : c.page1) place(kBase + 512 + 2 * i, {w});
    // The cartridge takes its own copy of the ROM, so every word must be placed before this call.
    // The general registers are set after it and before start(), so that the program finds them at
    // its first instruction.
    insert();
    set_program_base(kBase);
    for (const auto& [n, v] : c.presets) set_r(n, v);
    start();
    ASSERT_TRUE(run_until_halted());
    EXPECT_EQ(q->ctl.halted, 1);
    // A lock also stops a program from making progress, so a normal end is told apart from it by
    // checking both flags.
    EXPECT_EQ(q->ctl.locked, 0);
    c.check();
  }
  QuadrixRegisters& regs() { return q->regs; }
  // The argument order N, Z, C, V is also the order of the flags array in result_in_acc.
  void expect_flags(int n, int z, int c, int v) {
    EXPECT_EQ(q->regs.flag_n, n);
    EXPECT_EQ(q->regs.flag_z, z);
    EXPECT_EQ(q->regs.flag_c, c);
    EXPECT_EQ(q->regs.flag_v, v);
  }
  // A program on page 0 alone whose result is the accumulator: the value and
  // the flags N, Z, C and V it must leave.
  ProgramCase result_in_acc(const char* name, std::vector<std::pair<unsigned, uint32_t>> presets,
                            std::vector<uint16_t> words, uint32_t acc, std::array<int, 4> flags) {
    // The expected value and flags are captured by copy because the check runs long after this
    // function's parameters are gone.
    return {name, std::move(presets), std::move(words), {}, {}, [this, acc, flags] {
              EXPECT_EQ(regs().acc, acc);
              expect_flags(flags[0], flags[1], flags[2], flags[3]);
            }};
  }
};

TEST_F(QuadrixProgramTest, EveryInstructionGroupLeavesWhatItShould) {
  // Expected contents of the constant registers 0x50 to 0x5F, in order. Other rows lean on some of
  // them as operands: 0x51 is 0xFFFFFF, 0x56 is 0x800000, 0x57 is 0x7FFFFF and 0x58 is 0x008000.
  const uint32_t kConstants[16] = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0x800000, 0x7FFFFF,
                                   0x008000, 0x007FFF, 0xFF7FFF, 0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};
  std::vector<uint16_t> constants;
  // Copies constant i to general register i through the accumulator, 32 words plus the halt, so
  // that one run exposes all sixteen constants to the check.
  for (unsigned i = 0; i < 16; ++i) {
    constants.push_back(ld_acc(static_cast<uint8_t>(0x50 + i)));
    constants.push_back(st_acc(R(i)));
  }
  constants.push_back(halt());

  const std::vector<ProgramCase> cases = {
      {"immediate loads", {}, {ldi_acc(0x12), ldi_mem_data(0x34), ldi_mem_addr(0x56), ldi_page_latch(0x78), halt()}, {}, {},
       [&] {
         EXPECT_EQ(regs().acc, 0x12u);
         EXPECT_EQ(regs().mem_data, 0x34u);
         EXPECT_EQ(regs().mem_addr, 0x56u);
         EXPECT_EQ(regs().page_latch, 0x78);
         expect_flags(0, 0, 0, 0);
       }},
      {"register loads", {{3, 0xABCDEF}, {5, 0x01F234}},
       {ld_acc(R(3)), ld_mem_data(0x5A), ld_mem_addr(0x5C), ld_page_latch_r(5), halt()}, {}, {},
       [&] {
         EXPECT_EQ(regs().acc, 0xABCDEFu);
         EXPECT_EQ(regs().mem_data, 0xFF7FFFu);
         EXPECT_EQ(regs().mem_addr, 0x010000u);
         // The page latch keeps 15 bits: 0x01F234 is cut to 0xF234 and then loses its top bit,
         // giving 0x7234.
         EXPECT_EQ(regs().page_latch, 0x7234);
       }},
      {"constant registers", {}, constants, {}, {},
       [&] {
         for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(get_r(i), kConstants[i]) << i;
       }},
      {"page latch bytes", {}, {page_latch_low(0x34), page_latch_high(0xFF), 0x7E00, 0x7FFF, halt()}, {}, {},
       [&] { EXPECT_EQ(regs().page_latch, 0x7F34); }},
      {"additions", {{1, 0x000100}},
       {ldi_acc(0x10), add_imm(5), add_reg(R(1)), add_imm(1, kS8), st_acc(R(2)), ldi_acc(5), rsub_imm(3), st_acc(R(3)), halt()},
       {}, {},
       [&] {
         // The shift applies to the accumulator and not to the operand: 0x10 + 5 + 0x100 = 0x115,
         // then (0x115 << 8) + 1 = 0x011501.
         EXPECT_EQ(get_r(2), 0x011501u);
         EXPECT_EQ(get_r(3), 0xFFFFFEu);  // 3 - 5
         expect_flags(1, 0, 0, 1);        // the overflow rule as stated: bit 23 of ~(x ^ y) & (x ^ z)
       }},
      {"subtractions", {{1, 0x000100}},
       {ldi_acc(0x30), sub_reg(R(1)), st_acc(R(2)), ldi_acc(0x30), rsub_reg(R(1)), st_acc(R(3)), ldi_acc(0x40),
        sub_imm(0x40), halt()},
       {}, {},
       [&] {
         // The plain form computes accumulator minus operand, 0x30 - 0x100 = -0xD0, kept to 24
         // bits. The reversed form swaps the two and gives 0xD0.
         EXPECT_EQ(get_r(2), 0xFFFF30u);
         EXPECT_EQ(get_r(3), 0x0000D0u);
         EXPECT_EQ(regs().acc, 0u);
         // Carry after a subtraction means that no borrow took place: 0x40 - 0x40 sets it, while 3
         // - 5 in the row above leaves it clear.
         expect_flags(0, 1, 1, 0);
       }},
      result_in_acc("add carry", {{1, 0xFFFFFF}}, {ld_acc(R(1)), add_imm(1), halt()}, 0u, {0, 1, 1, 0}),
      result_in_acc("add overflow", {}, {ld_acc(0x57), add_imm(1), halt()}, 0x800000u, {1, 0, 0, 1}),
      result_in_acc("compare immediate minus acc", {}, {ldi_acc(5), cmp_imm_minus_acc(5), halt()}, 5u, {0, 1, 1, 0}),
      result_in_acc("compare acc minus immediate", {}, {ldi_acc(5), cmp_acc_minus_imm(6), halt()}, 5u, {1, 0, 0, 1}),
      result_in_acc("compare register minus shifted acc", {{1, 0x10}}, {ldi_acc(8), cmp_reg_minus_acc(R(1), kS1), halt()},
                    8u, {0, 1, 1, 0}),
      result_in_acc("compare shifted acc minus register", {{1, 0x020000}},
                    {ldi_acc(1), cmp_acc_minus_reg(R(1), kS16), halt()}, 1u, {1, 0, 0, 1}),
      {"sign extension", {},
       {ldi_acc(0x80), sign_extend_byte(), st_acc(R(1)), ld_acc(0x58), sign_extend_word(), st_acc(R(2)), ldi_acc(0x7F),
        sign_extend_byte(), 0x5800, 0x5BFF, halt()},
       {}, {},
       [&] {
         // The byte form copies bit 7 upwards and the word form bit 15. The last value, 0x7F, has
         // bit 7 clear and stays as it is, which also leaves N clear.
         EXPECT_EQ(get_r(1), 0xFFFF80u);
         EXPECT_EQ(get_r(2), 0xFF8000u);
         EXPECT_EQ(regs().acc, 0x7Fu);
         expect_flags(0, 0, 0, 0);
       }},
      {"multiplications", {{1, 0xFFFFFE}, {2, 3}, {6, 0x7FFFFF}, {7, 0x7FFFFF}},
       {ld_acc(R(1)), mul_reg(R(2)), ld_acc(kProductHigh), st_acc(R(3)), ld_acc(kProductLow), st_acc(R(4)), ld_acc(R(6)),
        mul_reg(R(7)), ld_acc(kProductHigh), st_acc(R(8)), ld_acc(kProductLow), st_acc(R(9)), ld_acc(R(1)),
        mul_imm(0xFF), ld_acc(kProductLow), st_acc(R(5)), halt()},
       {}, {},
       [&] {
         // Factors are signed 24-bit values and the product has 48 bits, read back in two halves.
         // -2 x 3 = -6 is 0xFFFFFF:0xFFFFFA, and 0x7FFFFF squared is 0x3FFFFF:0x000001.
         EXPECT_EQ(get_r(3), 0xFFFFFFu);
         EXPECT_EQ(get_r(4), 0xFFFFFAu);
         EXPECT_EQ(get_r(8), 0x3FFFFFu);
         EXPECT_EQ(get_r(9), 0x000001u);
         // The immediate 0xFF counts as 255, without a sign: 255 x -2 = -510, whose low half is
         // 0xFFFE02. Read as -1 it would have given 2.
         EXPECT_EQ(get_r(5), 0xFFFE02u);  // 255 x -2
         EXPECT_EQ(regs().product, 0xFFFFFFFFFE02ull);
         expect_flags(0, 0, 0, 0);  // multiplications leave the flags
       }},
      {"logic operations", {{1, 0x0F0F0F}},
       {ld_acc(0x51), add_imm(1),  // carry set, to see that logic keeps it
        ldi_acc(0xF0), or_reg(R(1)), st_acc(R(2)), and_imm(0x3C), st_acc(R(3)), xor_imm(0xFF), st_acc(R(4)),
        xnor_reg(R(1)), st_acc(R(5)), xor_reg(R(1), kS8), st_acc(R(6)), and_reg(R(1), kS16), st_acc(R(7)),
        or_imm(0x01, kS1), st_acc(R(8)), xnor_imm(0x00), halt()},
       {}, {},
       [&] {
         // The accumulator runs through the whole chain, so one wrong step spoils all later
         // values. With a shift, the accumulator moves first and the operand is applied after: for
         // register 6, 0xF0F033 << 8 is 0xF03300 in 24 bits, and XOR with 0x0F0F0F gives 0xFF3C0F.
         EXPECT_EQ(get_r(2), 0x0F0FFFu);
         EXPECT_EQ(get_r(3), 0x00003Cu);
         EXPECT_EQ(get_r(4), 0x0000C3u);
         EXPECT_EQ(get_r(5), 0xF0F033u);
         EXPECT_EQ(get_r(6), 0xFF3C0Fu);
         EXPECT_EQ(get_r(7), 0x0F0000u);
         EXPECT_EQ(get_r(8), 0x1E0001u);
         EXPECT_EQ(regs().acc, 0xE1FFFEu);
         // N comes from the last XNOR, 0xE1FFFE. The carry is still the one from 0xFFFFFF + 1 at
         // the top of the program.
         expect_flags(1, 0, 1, 0);
       }},
      {"logic zero", {}, {ldi_acc(0x0F), and_imm(0xF0), halt()}, {}, {}, [&] { expect_flags(0, 1, 0, 0); }},
      {"shifts and rotations", {{1, 4}, {2, 24}, {3, 25}},
       {ld_acc(0x56), asr_imm(4), st_acc(R(4)), ld_acc(0x56), lsr_reg(R(1)), st_acc(R(5)), ld_acc(0x56), asr_reg(R(2)),
        st_acc(R(6)), ld_acc(0x56), asr_imm(25), st_acc(R(7)), ld_acc(0x56), lsr_imm(24), st_acc(R(8)), ld_acc(0x56),
        lsr_reg(R(3)), st_acc(R(9)), ldi_acc(0x81), ror_imm(4), st_acc(R(10)), ldi_acc(0x81), ror_imm(24), st_acc(R(11)),
        ldi_acc(0x81), lsl_imm(20), st_acc(R(12)), ldi_acc(0x81), lsl_reg(R(2)), st_acc(R(13)), ldi_acc(0x81),
        lsl_imm(25), st_acc(R(14)), ld_acc(0x56), ror_reg(R(1)), st_acc(R(15)), halt()},
       {}, {},
       [&] {
         // Counts up to 24 shift fully, and a count of 25 leaves the value alone. So 0x800000
         // shifted right by 24 gives 0xFFFFFF with sign and 0 without, but by 25 stays 0x800000 in
         // both forms. Immediate and register counts follow the same rule.
         EXPECT_EQ(get_r(4), 0xF80000u);
         EXPECT_EQ(get_r(5), 0x080000u);
         EXPECT_EQ(get_r(6), 0xFFFFFFu);
         EXPECT_EQ(get_r(7), 0x800000u);
         EXPECT_EQ(get_r(8), 0x000000u);
         EXPECT_EQ(get_r(9), 0x800000u);
         EXPECT_EQ(get_r(10), 0x100008u);
         EXPECT_EQ(get_r(11), 0x000081u);
         // Bits pushed past bit 23 are lost: 0x81 << 20 is 0x8100000, of which 0x100000 remains.
         EXPECT_EQ(get_r(12), 0x100000u);
         EXPECT_EQ(get_r(13), 0x000000u);
         EXPECT_EQ(get_r(14), 0x000081u);
         EXPECT_EQ(get_r(15), 0x080000u);
         expect_flags(0, 0, 0, 0);
       }},
      {"memory address increment", {}, {ld_mem_addr(0x51), inc_mem_addr(), halt()}, {}, {},
       [&] { EXPECT_EQ(regs().mem_addr, 0u); }},
      {"register writes", {{1, 0x123456}},
       {ld_acc(R(1)), st_acc(kMemAddr), ldi_mem_data(0x77), st_mem_data(R(2)), st_acc(kProductHigh), ldi_acc(0x9A),
        st_acc(kProductLow), st_acc(kRamBase), st_acc(kRamData), st_acc(kRomData), st_acc(kMemData), ld_acc(R(1)),
        st_acc(kPageLatch), st_acc(0x40), halt()},
       {}, {},
       [&] {
         EXPECT_EQ(regs().mem_addr, 0x123456u);
         EXPECT_EQ(get_r(2), 0x77u);
         // The two halves are written separately: 0x123456 goes into the upper 24 bits and
         // 0x00009A into the lower, and neither write disturbs the other half.
         EXPECT_EQ(regs().product, 0x12345600009Aull);
         EXPECT_EQ(regs().ram_base, 0x9Au);
         EXPECT_EQ(regs().ram_data, 0x9Au);
         EXPECT_EQ(regs().rom_data, 0x9Au);
         EXPECT_EQ(regs().mem_data, 0x9Au);
         EXPECT_EQ(regs().page_latch, 0x3456);
       }},
      {"swap and clear", {{7, 0x00ABCD}},
       {ldi_acc(0x11), swap(7), st_acc(R(1)), ldi_page_latch(5), ldi_acc(3), st_acc(kRamBase), st_acc(kRamData), clear(),
        halt()},
       {}, {},
       [&] {
         // The swap goes through the accumulator, so the old register value 0xABCD ends up there
         // and is saved to register 1 before the clear wipes it.
         EXPECT_EQ(get_r(7), 0x11u);
         EXPECT_EQ(get_r(1), 0xABCDu);
         EXPECT_EQ(regs().acc, 0u);
         EXPECT_EQ(regs().page_latch, 0);
         EXPECT_EQ(regs().ram_data, 0u);
         EXPECT_EQ(regs().ram_base, 0u);
       }},
      {"data RAM lanes", {{1, 0x112233}, {2, 0x000C05}},
       {ld_acc(R(1)), st_acc(kRamData), ldi_acc(0x40), ram_write_acc(0), ram_write_imm(1, 0x41), ld_acc(R(2)),
        ram_write_acc(2), ldi_acc(0x20), st_acc(kRamBase), ram_write_imm(0, 0x30), ram_write_imm(3, 0x31),
        ram_write_acc(3), ldi_acc(0), st_acc(kRamData), ldi_acc(0x40), ram_read_acc(2), ram_read_imm(0, 0x21),
        ld_acc(R(2)), ram_read_acc(1), ram_read_imm(3, 0), ram_read_acc(3), halt()},
       {}, {},
       [&] {
         // Lane n moves byte n of the RAM data register, here 0x112233, so lane 0 stores 0x33,
         // lane 1 stores 0x22 and lane 2 stores 0x11.
         EXPECT_EQ(cpu_read(0x6040), 0x33);
         EXPECT_EQ(cpu_read(0x6041), 0x22);
         EXPECT_EQ(cpu_read(0x6805), 0x11);  // address $C05 falls on $805
         EXPECT_EQ(cpu_read(0x7805), 0x11);  // the mirror
         // The immediate form adds the RAM base: 0x20 + 0x30 = 0x50.
         EXPECT_EQ(cpu_read(0x6050), 0x33);
         EXPECT_EQ(cpu_read(0x6051), 0x00);  // lane 3 writes nothing
         EXPECT_EQ(cpu_read(0x6020), 0x00);
         // Lane 2 reads address 0x40 (0x33), lane 0 reads 0x20 + 0x21 = 0x41 (0x22) and lane 1
         // reads 0xC05, that is 0x805 (0x11). The accumulator form ignores the base: with it, lane
         // 2 would have read the zero at 0x60. The two lane 3 reads change nothing.
         EXPECT_EQ(regs().ram_data, 0x331122u);
       }},
      {"data ROM reads", {{3, 0x000340}, {5, 0x000780}},
       {rom_read_imm(1), ld_acc(kRomData), st_acc(R(1)), rom_read_imm(0x101), ld_acc(kRomData), st_acc(R(2)), ld_acc(R(3)),
        rom_read_acc(), ld_acc(kRomData), st_acc(R(4)), ld_acc(R(5)), rom_read_acc(), ld_acc(kRomData), st_acc(R(6)),
        rom_read_imm(255), halt()},
       {}, {},
       [&] {
         EXPECT_EQ(get_r(1), 0x800000u);
         EXPECT_EQ(get_r(2), 0x100000u);
         EXPECT_EQ(get_r(4), 0x010000u);
         // The accumulator supplies a 10-bit index, so 0x780 wraps to 0x380, which is 896 and the
         // top of the range checked below.
         EXPECT_EQ(get_r(6), 0xFFFFFFu);
         EXPECT_EQ(regs().rom_data, 0x008080u);
         EXPECT_EQ(quadrix_rdrom_hits(q), 5u);
         EXPECT_EQ(quadrix_rdrom_distinct(q), 5u);
         // A block spans 256 entries. Indices 1 and 255 fall into block 0, 0x101 into block 1, and
         // 0x340 and 0x380 into block 3. Block 4 lies past the end of the table and counts as
         // zero.
         EXPECT_EQ(quadrix_rdrom_block_hits(q, 0), 2u);
         EXPECT_EQ(quadrix_rdrom_block_hits(q, 1), 1u);
         EXPECT_EQ(quadrix_rdrom_block_hits(q, 2), 0u);
         EXPECT_EQ(quadrix_rdrom_block_hits(q, 3), 2u);
         EXPECT_EQ(quadrix_rdrom_block_hits(q, 4), 0u);
         // Both start at a value that matches neither expected result, so a call that stores
         // nothing is caught.
         uint32_t lo = 9, hi = 9;
         quadrix_rdrom_index_range(q, &lo, &hi);
         EXPECT_EQ(lo, 1u);
         EXPECT_EQ(hi, 896u);
       }},
      {"jumps", {},
       {ldi_acc(1), jmp(4), ldi_acc(0xEE), halt(), cmp_acc_minus_imm(1), jz(8), ldi_acc(0xE1), halt(), jc(10), halt(),
        jn(0x30), jv(0x30), ldi_acc(0x80), sign_extend_byte(), jn(16), halt(), ld_acc(0x57), add_imm(1), jv(20), halt(),
        ldi_acc(0x42), halt()},
       {{0x30, ldi_acc(0xE2)}, {0x31, halt()}}, {},
       [&] { EXPECT_EQ(regs().acc, 0x42u); }},
      {"skips", {},
       {ldi_acc(5), cmp_acc_minus_imm(5), skip(2, 1), ldi_acc(0xE0), skip(1, 0), ldi_acc(0x10), skip(3, 0),
        ldi_acc(0xE1), skip(0, 1), add_imm(1), halt()},
       {}, {},
       [&] { EXPECT_EQ(regs().acc, 0x11u); }},
      {"calls and returns", {},
       {ldi_acc(1), call(0x10), add_imm(0x10), cmp_acc_minus_imm(0x12), callz(0x20), callc(0x20), calln(0x20),
        callv(0x20), halt()},
       {{0x10, add_imm(1)}, {0x11, ret()}, {0x20, add_imm(0x20)}, {0x21, ret()}}, {},
       [&] {
         // 1 + 1 + 0x10 = 0x12 compares equal, which sets Z and C, so callz is taken and adds
         // 0x20. That addition clears both flags again, and the three calls after it fall through.
         EXPECT_EQ(regs().acc, 0x32u);
         // Returning clears the entry it takes, so a balanced program leaves the stack all zero.
         for (uint32_t e : q->call_stack) EXPECT_EQ(e, 0u);
       }},
      {"conditional calls", {},
       {ld_mem_addr(0x50), ld_acc(0x51), add_imm(1), callc(0x10), callz(0x10), calln(0x10), callv(0x10), ld_acc(0x57),
        add_imm(1), calln(0x10), callv(0x10), callc(0x10), callz(0x10), halt()},
       {{0x10, inc_mem_addr()}, {0x11, ret()}}, {},
       [&] { EXPECT_EQ(regs().mem_addr, 4u); }},
      {"far call and jump", {},
       {ldi_page_latch(1), call(0x05, true), add_imm(0x01), jmp(0x10, true)}, {},
       {{0x05, ldi_acc(0x20)}, {0x06, ret()}, {0x10, add_imm(2)}, {0x11, halt()}},
       [&] {
         // The call with the far flag goes to page 1 through the page latch and its return comes
         // back to page 0: 0x20 + 1 = 0x21. The far jump then goes to page 1 for good and adds 2
         // there.
         EXPECT_EQ(regs().acc, 0x23u);
         EXPECT_EQ(regs().page, 1);
       }},
      {"program counter register", {},
       {ldi_acc(5), st_acc(kPc), ldi_acc(0xEE), halt(), halt(), ld_acc(kPc), halt()}, {}, {},
       [&] { EXPECT_EQ(regs().acc, 6u); }},
      {"bus transfers and wait", {{1, 0x009000}, {3, 0x006010}},
       {ld_mem_addr(R(1)), ld_acc(kRomTransfer), wait(), ld_acc(kMemData), st_acc(R(2)), ldi_mem_data(0x5A),
        ld_mem_addr(R(3)), st_acc(kRamTransfer), wait(), halt()},
       {}, {},
       [&] {
         // The transfer takes several cycles, so the program waits before it reads the memory data
         // register; without the wait it could pick up the old value.
         EXPECT_EQ(get_r(2), 0xA7u);
         EXPECT_EQ(cpu_read(0x6010), 0x5A);
         EXPECT_EQ(q->ctl.op_active, 0);
       }},
      {"groups that do nothing", {{1, 0x111111}, {9, 0x999999}},
       {ldi_acc(0x5A), ldi_mem_data(0x3C), ld_mem_addr(R(9)), ldi_page_latch(0x12), ld_acc(0x51), add_imm(1),
        ldi_acc(0x5A), 0x0000, 0x07FF, 0x2000, 0x23FF, 0x4400, 0x47FF, 0x5800, 0x5BFF, 0x5C00, 0x5FFF, 0x6B00, 0x6F00,
        0x7800, 0x7BFF, 0x7E00, 0x7FFF, 0xE200, 0xE3FF, 0xE400, 0xE7FF, 0xEB00, 0xEF00, 0xF400, 0xF7FF, wait(), halt()},
       {}, {},
       [&] {
         // The registers were given distinct nonzero values and the carry and zero flags were set
         // beforehand, so a word that writes where it should not has something visible to disturb.
         EXPECT_EQ(regs().acc, 0x5Au);
         EXPECT_EQ(regs().mem_data, 0x3Cu);
         EXPECT_EQ(regs().mem_addr, 0x999999u);
         EXPECT_EQ(regs().page_latch, 0x12);
         EXPECT_EQ(regs().ram_data, 0u);
         EXPECT_EQ(regs().product, 0u);
         expect_flags(0, 1, 1, 0);
         EXPECT_EQ(get_r(1), 0x111111u);
         for (uint16_t a = 0x6000; a < 0x6C00; ++a) ASSERT_EQ(cpu_read(a), 0) << a;
       }},
  };
  for (const ProgramCase& c : cases) run_case(c);
}

// ---- timing ------------------------------------------------------------------------------

// 254 one-cycle words and a jump back: the instruction count a budget of
// cycles buys, counted the way the chip spends them.
uint64_t loop_instructions(int64_t budget) {
  int64_t owed = budget - 1024;  // the first page load: 256 words at ROM wait 3
  uint64_t n = 0;
  unsigned pc = 0;
  bool first = true;
  // The first pass runs even when the page load has used up the budget, as the load and the first
  // instruction belong to one step. After that an instruction starts while at least one cycle is
  // left and may overdraw it.
  while (first || owed > 0) {
    first = false;
    ++n;
    owed -= 1;
    // The jump costs 3 cycles in all, so one round is 255 instructions in 257 cycles. For
    // 20,000,000 cycles, 19,998,976 remain after the load: 77,817 rounds and 7 more words,
    // 19,843,342 instructions.
    if (pc == 254) {
      owed -= 2;
      pc = 0;
    } else {
      ++pc;
    }
  }
  return n;
}

class QuadrixTimingTest : public QuadrixCart {
 protected:
  // The jump sits at index 254, so the word at 255 is not reached and the end-of-page rule plays
  // no part in the count.
  void loop_program() {
    std::vector<uint16_t> words(254, nop());
    words.push_back(jmp(0));
    place(kBase, words);
  }
};

TEST_F(QuadrixTimingTest, OneSecondOfMasterClockIsTwentyMillionCyclesInOneOrManySyncs) {
  loop_program();
  insert();
  set_program_base(kBase);
  start();
  const uint64_t from = clock;
  advance(kMasterHz);
  EXPECT_EQ(q->cycle_remainder, 0u);
  const uint64_t one = quadrix_instructions_executed(q);
  EXPECT_EQ(one, loop_instructions(20000000));

  insert();
  // The second run has to begin at the same master time as the first. The halted chip is brought
  // up to that moment before start(), so that no earlier time is charged to the program.
  set_program_base(kBase);
  clock = from - 1000;
  advance(1000);
  start();
  // A fixed seed keeps the sequence of steps the same from run to run. The steps span 1 to 3,000
  // master cycles, and the last is cut so that both runs end at the same instant. The counts agree
  // when the fraction of a cycle and any overdraft carry over from one sync to the next.
  std::mt19937 rng(3);
  while (clock < from + kMasterHz) {
    clock = std::min<uint64_t>(from + kMasterHz, clock + 1 + rng() % 3000);
    cart_sync_coprocessors(cart, clock);
  }
  EXPECT_EQ(q->cycle_remainder, 0u);
  EXPECT_EQ(quadrix_instructions_executed(q), one);
}

TEST_F(QuadrixTimingTest, AHaltedChipBanksNoTime) {
  loop_program();
  insert();
  set_program_base(kBase);
  advance(kMasterHz);  // a second while halted and idle
  EXPECT_EQ(q->owed_cycles, 0);
  start();
  advance(2000);  // about 1,860 cycles: the page load and some 800 words
  // The bounds are wide because the point is the scale: had the idle second been saved up, the
  // count would run to millions.
  EXPECT_LT(quadrix_instructions_executed(q), 1000u);
  EXPECT_GT(quadrix_instructions_executed(q), 500u);
}

TEST_F(QuadrixTimingTest, APageLoadCostsOneWaitStepPerWord) {
  place(kBase, {halt()});
  insert();
  struct Case {
    uint32_t base;
    uint8_t waits;  // $7F50
    int64_t cost;
  };
  // The upper digit of $7F50 is the ROM wait and the lower one the save-RAM wait; a word costs the
  // wait plus one. ROM with wait 3 takes 256 x 4 = 1,024 cycles and save RAM with wait 5 takes 256
  // x 6. Data RAM takes one cycle a word whatever the register says.
  for (const Case& c : {Case{kBase, 0x33, 1024}, Case{kBase, 0x03, 256}, Case{kBase, 0x73, 2048},
                        Case{0x006000, 0x77, 256}, Case{0x700000, 0x35, 256 * 6}}) {
    quadrix_reset(q);
    set_program_base(c.base);
    cpu_write(0x7F50, c.waits);
    // Starting from zero makes the cost appear directly as a negative balance.
    q->owed_cycles = 0;
    ASSERT_TRUE(quadrix_cache(q));
    EXPECT_EQ(q->owed_cycles, -c.cost) << std::hex << c.base;
    EXPECT_EQ(q->ctl.cache_tag[q->ctl.cache_slot], c.base);
    q->owed_cycles = 0;
    ASSERT_TRUE(quadrix_cache(q));
    EXPECT_EQ(q->owed_cycles, 0) << "already held";
  }
}

// A state whose page 0 is already in cache page 0.
class QuadrixStepTest : public QuadrixCart {
 protected:
  // Fills the cache by calling the loader directly and clears the halt by hand instead of using
  // start(). No instruction has run and no cycle is owed when this returns, so a test controls
  // each step itself.
  void load(const std::vector<uint16_t>& words) {
    place(kBase, words);
    insert();
    set_program_base(kBase);
    q->ctl.cache_slot = 1;  // so that the page goes into cache page 0
    ASSERT_TRUE(quadrix_cache(q));
    ASSERT_EQ(q->ctl.cache_slot, 0);
    q->ctl.halted = 0;
    q->owed_cycles = 0;
  }
  // Executes one instruction and returns its cost, taken as the drop in the cycle balance. A page
  // load or transfer that the step has to finish is part of that figure.
  int64_t step() {
    const int64_t before = q->owed_cycles;
    quadrix_execute(q);
    return before - q->owed_cycles;
  }
};

TEST_F(QuadrixStepTest, CyclesOfJumpsCallsReturnsAndSkips) {
  // The path is 0, 2, 3, 4, 6 and back to 5. The flags are clear, so jz falls through to the word
  // at 3. The skips are reached by setting the program counter to 7; the second argument of skip
  // is the flag value that makes it skip.
  load({jmp(2), nop(), jz(4), nop(), call(6), nop(), ret(), skip(0, 0), nop(), skip(0, 1), nop(), jmp(11, true)});
  EXPECT_EQ(step(), 3) << "taken jump";
  EXPECT_EQ(step(), 1) << "jump not taken";
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(step(), 3) << "call";
  EXPECT_EQ(step(), 3) << "return";
  EXPECT_EQ(q->regs.pc, 5);
  q->regs.pc = 7;
  EXPECT_EQ(step(), 2) << "taken skip";
  EXPECT_EQ(q->regs.pc, 9);
  EXPECT_EQ(step(), 1) << "skip not taken";
  EXPECT_EQ(q->regs.pc, 10);
  // Seven steps, seven instructions: a word that is skipped over costs a cycle but is not counted
  // as executed.
  EXPECT_EQ(quadrix_instructions_executed(q), 7u);
}

TEST_F(QuadrixStepTest, ReturnWithAnEmptyStackGoesToPageZero) {
  load({ret()});
  q->regs.page = 0;
  q->ctl.cache_tag[1] = 0xFFFFFF;
  step();
  EXPECT_EQ(q->regs.page, 0);
  EXPECT_EQ(q->regs.pc, 0);
  // Eight calls deep and one more: the oldest is lost.
  for (uint8_t i = 0; i < 9; ++i) {
    // The call word is planted directly in the cache at the current index, so every call returns
    // to i + 1 on page 0.
    q->regs.pc = i;
    q->cache[0][i] = call(0x80);
    step();
  }
  // The newest return address is at index 0. Nine calls push 1 to 9, the stack holds 9 down to 2,
  // and the 1 has dropped out.
  EXPECT_EQ(q->call_stack[0], 9u);
  EXPECT_EQ(q->call_stack[7], 2u);
}

TEST_F(QuadrixStepTest, ReadingTheRomTransferRegisterAsAnOperandStartsATransfer) {
  load({add_reg(kRomTransfer), wait()});
  q->regs.acc = 5;
  q->regs.mem_addr = 0x009000;
  rom[rom_offset(0x009000)] = 0xC3;  // the cartridge keeps its own copy: write it there
  cart->rom[rom_offset(0x009000)] = 0xC3;
  EXPECT_EQ(step(), 1);
  // The transfer register yields 0 as an operand, so the addition leaves the accumulator as it
  // was.
  EXPECT_EQ(q->regs.acc, 5u);
  EXPECT_EQ(q->ctl.op_active, 1);
  EXPECT_EQ(q->ctl.op_read, 1);
  EXPECT_EQ(q->ctl.op_wait, 4) << "ROM wait 3 + 1";
  EXPECT_EQ(q->ctl.op_addr, 0x009000u);
  EXPECT_TRUE(quadrix_owns_bus(q));
  EXPECT_EQ(step(), 4) << "the word's own cycle, then the 3 the transfer still needs";
  EXPECT_EQ(q->regs.mem_data, 0xC3u);
  EXPECT_FALSE(quadrix_owns_bus(q));
}

TEST_F(QuadrixStepTest, StepsCountDownAPendingTransfer) {
  load({nop()});
  sram_size = 0;
  q->regs.mem_addr = 0x006123;
  q->regs.mem_data = 0x1234AB;
  // The value passed here is not what gets stored; the write starts the transfer, and the byte
  // comes from the low end of the memory data register, 0xAB.
  quadrix_write_register(q, kRamTransfer, 0);
  EXPECT_EQ(q->ctl.op_wait, 4);
  quadrix_step(q, 3);
  EXPECT_EQ(q->ctl.op_wait, 1);
  // The byte arrives when the count reaches zero, not when the transfer starts: after 3 of 4
  // cycles the memory is still unchanged.
  EXPECT_EQ(q->data_ram[0x123], 0);
  quadrix_step(q, 1);
  EXPECT_EQ(q->ctl.op_active, 0);
  EXPECT_EQ(q->data_ram[0x123], 0xAB);
  EXPECT_EQ(q->ctl.op_write, 0);
}

TEST_F(QuadrixStepTest, TheEndOfAPageContinuesOnTheLatchedPageOrHalts) {
  std::vector<uint16_t> page0(256, nop());
  place(kBase, page0);
  place(kBase + 2 * 512, {ldi_acc(0x77), halt()});  // page 2
  load(page0);
  q->regs.page_latch = 2;
  q->regs.pc = 0xFF;
  step();
  EXPECT_EQ(q->regs.pc, 0);
  EXPECT_EQ(q->regs.page, 2);
  EXPECT_EQ(q->ctl.halted, 0);
  step();
  EXPECT_EQ(q->regs.acc, 0x77u);

  // The same on cache page 1 halts (and the word at $FF still runs).
  q->ctl.cache_slot = 1;
  // The page register still holds 2, so tagging cache page 1 with that address makes the next step
  // a hit. It then runs the word planted at 0xFF instead of loading the page from ROM.
  q->ctl.cache_tag[1] = (kBase + 2 * 512) & 0xFFFFFF;
  q->cache[1][0xFF] = ldi_acc(0x55);
  q->regs.pc = 0xFF;
  q->ctl.halted = 0;
  step();
  EXPECT_EQ(q->ctl.halted, 1);
  EXPECT_EQ(q->regs.acc, 0x55u);
  EXPECT_TRUE(quadrix_irq_pending(q));

  // A locked cache page 1 halts too.
  q->ctl.cache_slot = 0;
  // Running off the end needs the other cache page for the next program page, and with that one
  // locked there is nowhere to continue.
  q->ctl.cache_lock[1] = 1;
  q->ctl.halted = 0;
  q->regs.page = 0;
  q->regs.pc = 0xFF;
  step();
  EXPECT_EQ(q->ctl.halted, 1);
}

TEST_F(QuadrixStepTest, BothCachePagesLockedHaltTheProgram) {
  load({nop()});
  place(kBase + 512, {nop()});
  q->ctl.cache_lock[0] = q->ctl.cache_lock[1] = 1;
  q->regs.page = 1;  // held by neither page
  const int64_t before = q->owed_cycles;
  step();
  EXPECT_EQ(q->ctl.halted, 1);
  EXPECT_EQ(q->owed_cycles, before) << "nothing was loaded";
  EXPECT_TRUE(quadrix_irq_pending(q));
  EXPECT_EQ(q->regs.flag_i, 1);
  // A requested load under the same locks is dropped.
  q->ctl.cache_pending = 1;
  EXPECT_FALSE(quadrix_cache(q));
  EXPECT_EQ(q->ctl.cache_pending, 0);
}

TEST_F(QuadrixStepTest, OneLockedPageSendsTheLoadToTheOther) {
  place(kBase + 512, {ldi_acc(9)});
  load({nop()});
  // Loads normally go to the cache page that is not in use, which would be page 1 here. The lock
  // turns the load back to page 0, and the running program page is replaced.
  q->ctl.cache_lock[1] = 1;
  q->regs.page = 1;
  step();  // page 1 goes into cache page 0 (page 1 of the cache is locked)
  EXPECT_EQ(q->ctl.cache_slot, 0);
  EXPECT_EQ(q->ctl.cache_tag[0], kBase + 512);
  EXPECT_EQ(q->regs.acc, 9u);
}

TEST_F(QuadrixStepTest, HaltWithInterruptsDisabledRaisesNothing) {
  load({halt()});
  // With this bit set the halt still happens but leaves no request behind, unlike the halts in the
  // tests above.
  cpu_write(0x7F51, 1);
  q->ctl.halted = 0;
  step();
  EXPECT_EQ(q->ctl.halted, 1);
  EXPECT_FALSE(quadrix_irq_pending(q));
  EXPECT_EQ(q->regs.flag_i, 0);
}

// ---- copies, locks and suspensions ------------------------------------------------------------

class QuadrixCopyTest : public QuadrixCart {
 protected:
  // Programs a copy through the main CPU's registers, low bytes first. The top byte of the target
  // has to come last because writing it issues the request, and the source and length must be in
  // place by then.
  void copy(uint32_t source, uint32_t target, uint16_t length) {
    for (unsigned k = 0; k < 3; ++k) cpu_write(static_cast<uint16_t>(0x7F40 + k), static_cast<uint8_t>(source >> (8 * k)));
    cpu_write(0x7F43, static_cast<uint8_t>(length));
    cpu_write(0x7F44, static_cast<uint8_t>(length >> 8));
    cpu_write(0x7F45, static_cast<uint8_t>(target));
    cpu_write(0x7F46, static_cast<uint8_t>(target >> 8));
    cpu_write(0x7F47, static_cast<uint8_t>(target >> 16));  // requests the copy while halted
  }
};

TEST_F(QuadrixCopyTest, CopiesMoveBytesAtTheirWaitCosts) {
  sram_size = 0x2000;
  for (int i = 0; i < 8; ++i) rom[rom_offset(0x018000) + i] = static_cast<uint8_t>(0xA0 + i);
  insert();
  copy(0x018000, 0x006100, 8);
  EXPECT_TRUE(quadrix_owns_bus(q));
  // Both upper bits of the status register are set while a copy is waiting to run; bit 0 reports a
  // suspension.
  EXPECT_EQ(cpu_read(0x7F5F) & 0xC0, 0xC0);
  q->owed_cycles = 0;
  advance(100);  // the copy runs in one pass: 8 x (4 + 1) cycles
  EXPECT_EQ(q->ctl.dma_pending, 0);
  EXPECT_FALSE(quadrix_owns_bus(q));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cpu_read(static_cast<uint16_t>(0x6100 + i)), 0xA0 + i);

  cpu_write(0x7F50, 0x05);  // save-RAM wait 5
  copy(0x006100, 0x700010, 8);
  advance(200);
  EXPECT_EQ(q->ctl.dma_pending, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cart->ram[0x10 + i], 0xA0 + i);

  // The cost of a copy by itself: 2 x (save-RAM wait 5 + 1, then 1 for data RAM).
  copy(0x700010, 0x006200, 2);
  // Setting the last sync time to zero makes the call below see exactly two elapsed master cycles,
  // and clearing the other two removes earlier credit or debt.
  q->last_master_time = 0;
  q->cycle_remainder = 0;
  q->owed_cycles = 0;
  quadrix_sync(q, 2);  // two master cycles buy one Quadrix cycle
  EXPECT_EQ(q->ctl.dma_pending, 0);
  // The copy completes on a single available cycle and leaves the rest as debt: 1 - 2 x (6 + 1) =
  // -13. Later syncs have to pay this off before the chip does more work.
  EXPECT_EQ(q->owed_cycles, 1 - 14);
  EXPECT_EQ(cpu_read(0x6200), 0xA0);
  EXPECT_EQ(cpu_read(0x6201), 0xA1);
}

TEST_F(QuadrixCopyTest, CopyOfNothingEndsAtOnceAndRomToRomLocks) {
  insert();
  copy(0x000000, 0x006000, 0);
  q->owed_cycles = 0;
  q->last_master_time = 0;
  q->cycle_remainder = 0;
  quadrix_sync(q, 2);  // one cycle owed
  EXPECT_EQ(q->ctl.dma_pending, 0);

  // Source and target are both in ROM, so the copy cannot proceed and the chip locks instead of
  // halting.
  copy(0xC00000, 0x808000, 4);
  testing::internal::CaptureStderr();
  advance(1000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the lock passes time, it does not spin";
  EXPECT_TRUE(quadrix_locked(q));
  EXPECT_EQ(q->ctl.dma_pending, 1) << "the request stays while locked";
  EXPECT_TRUE(quadrix_owns_bus(q));
  EXPECT_EQ(q->owed_cycles, 0) << "a locked chip lets its cycles pass";
  advance(1000);
  EXPECT_TRUE(quadrix_locked(q));
  // Writing $7F53 ends the lock (and drops the copy that caused it).
  cpu_write(0x7F53, 0);
  advance(1000);
  EXPECT_FALSE(quadrix_locked(q));
  EXPECT_EQ(q->ctl.halted, 1);
  EXPECT_FALSE(quadrix_owns_bus(q));
  // Save RAM to save RAM locks as well.
  copy(0x700000, 0x710000, 1);
  advance(1000);
  EXPECT_TRUE(quadrix_locked(q));
}

TEST_F(QuadrixCopyTest, SuspensionsPassTheirCyclesInOneStep) {
  insert();
  struct Case {
    uint16_t reg;
    int64_t cycles;
  };
  // The length grows by 32 cycles per register: $7F56 gives 1 x 32 and $7F5C gives 7 x 32 = 224.
  for (const Case& c : {Case{0x7F56, 32}, Case{0x7F57, 64}, Case{0x7F58, 96}, Case{0x7F59, 128}, Case{0x7F5A, 160},
                        Case{0x7F5B, 192}, Case{0x7F5C, 224}}) {
    cpu_write(c.reg, 0);
    EXPECT_EQ(cpu_read(0x7F5F) & 1, 1) << std::hex << c.reg;
    q->owed_cycles = 0;
    q->last_master_time = 0;
    q->cycle_remainder = 0;
    quadrix_sync(q, 2);  // one cycle owed: the suspension takes all of its length at once
    EXPECT_EQ(q->owed_cycles, 1 - c.cycles) << std::hex << c.reg;
    EXPECT_EQ(q->ctl.suspend_enable, 0);
  }
  // Until resumed: cycles pass and nothing else.
  cpu_write(0x7F55, 0);
  // No length is attached to this form, so the suspension outlasts the sync and the elapsed cycles
  // are dropped, not banked.
  advance(5000);
  EXPECT_EQ(q->ctl.suspend_enable, 1);
  EXPECT_EQ(q->owed_cycles, 0);
  cpu_write(0x7F5D, 0);
  EXPECT_EQ(q->ctl.suspend_enable, 0);
}

// ---- the Quadrix side of the bus ---------------------------------------------------------

class QuadrixBusTest : public QuadrixCart {};

TEST_F(QuadrixBusTest, EachRegionReadsAndWritesItsMemory) {
  sram_size = 0x10000;
  // The multiplier alone repeats every 256 bytes; adding the upper address bits makes the 64 KB
  // blocks differ, so a read from the wrong block is noticed.
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  insert();
  for (uint32_t i = 0; i < sram_size; ++i) cart->ram[i] = static_cast<uint8_t>(i * 13 + 5);
  for (uint32_t i = 0; i < sizeof(q->data_ram); ++i) q->data_ram[i] = static_cast<uint8_t>(i * 3 + 1);
  set_r(0, 0x563412);

  enum Where { kRom, kSram, kDataRam, kIo, kNothing };
  struct Case {
    uint32_t address;
    Where where;
    uint32_t index;  // into the ROM, the save RAM or the data RAM; the byte of r0 for I/O
  };
  // Banks contribute 32 KB each: $C12345 is 1 x 0x8000 + 0x2345 = 0xA345 in the ROM, and $777FFF
  // is 0x3FFFF in the save RAM, which wraps to 0xFFFF in 64 KB. Addresses marked kNothing read as
  // zero and ignore writes.
  const Case cases[] = {
      {0x008000, kRom, 0x000000},         {0x80FFFF, kRom, 0x007FFF},
      {0x3F8000, kRom, 0x1F8000 % (1u << 20)},  // bank $3F: beyond the ROM, taken modulo its size
      {0xC12345, kRom, 0x00A345},         {0xFF0000, kRom, 0x1F8000 % (1u << 20)},
      {0x700000, kSram, 0x0000},          {0x777FFF, kSram, 0x3FFFF % 0x10000},
      {0x006123, kDataRam, 0x123},        {0xBF7BFF, kDataRam, 0xBFF},
      {0x807000, kDataRam, 0x000},        {0x007F80, kIo, 0},
      {0x806F81, kIo, 1},                 {0x001234, kNothing, 0},
      {0x3F5FFF, kNothing, 0},            {0x406000, kNothing, 0},
      {0x6F7000, kNothing, 0},            {0x780000, kNothing, 0},
      {0x708000, kNothing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    uint8_t expected = 0;
    switch (c.where) {
      case kRom: expected = rom[c.index]; break;
      case kSram: expected = cart->ram[c.index]; break;
      case kDataRam: expected = q->data_ram[c.index]; break;
      case kIo: expected = static_cast<uint8_t>(0x563412 >> (8 * c.index)); break;
      case kNothing: expected = 0; break;
    }
    EXPECT_EQ(quadrix_bus_read(q, c.address), expected);

    const std::vector<uint8_t> rom_before = rom;
    // Whole-memory snapshots let the test prove that a write touched its own byte and no other.
    const std::vector<uint8_t> sram_before(cart->ram, cart->ram + sram_size);
    const std::vector<uint8_t> ram_before(q->data_ram, q->data_ram + sizeof(q->data_ram));
    const uint32_t r0_before = q->regs.r[0];
    quadrix_bus_write(q, c.address, 0xEE);
    std::vector<uint8_t> sram_after(cart->ram, cart->ram + sram_size);
    std::vector<uint8_t> ram_after(q->data_ram, q->data_ram + sizeof(q->data_ram));
    EXPECT_EQ(rom, rom_before) << "the ROM is never written";
    if (c.where == kSram) {
      EXPECT_EQ(sram_after[c.index], 0xEE);
      // Puts the old value back into the copy, so that the comparison of the full memory below
      // covers the remaining bytes.
      sram_after[c.index] = sram_before[c.index];
    }
    if (c.where == kDataRam) {
      EXPECT_EQ(ram_after[c.index], 0xEE);
      ram_after[c.index] = ram_before[c.index];
    }
    EXPECT_EQ(sram_after, sram_before) << "no other save-RAM byte changes";
    EXPECT_EQ(ram_after, ram_before) << "no other data-RAM byte changes";
    if (c.where == kIo) {
      // A write replaces one byte of the 24-bit register: for index 1, 0x563412 becomes 0x56EE12.
      EXPECT_EQ(q->regs.r[0], (r0_before & ~(0xFFu << (8 * c.index))) | 0xEEu << (8 * c.index));
      set_r(0, 0x563412);
    } else {
      EXPECT_EQ(q->regs.r[0], r0_before);
    }
    if (c.where == kSram) cart->ram[c.index] = sram_before[c.index];
    if (c.where == kDataRam) q->data_ram[c.index] = ram_before[c.index];
  }
}

TEST_F(QuadrixBusTest, RegisterNumbersAreSevenBits) {
  insert();
  quadrix_write_register(q, 0x80 | 0x61, 0x1ABCDEF);
  EXPECT_EQ(q->regs.r[1], 0xABCDEFu) << "number $E1 is register $61, the value kept to 24 bits";
  EXPECT_EQ(quadrix_read_register(q, 0x80 | 0x61), 0xABCDEFu);
  EXPECT_EQ(quadrix_read_register(q, 0x80 | 0x51), 0xFFFFFFu) << "number $D1 is the constant $51";
}

TEST(QuadrixArithmetic, ShiftAndRotateEdges) {
  // These functions work without a chip state, in which case just the result is returned. A shift
  // by 24 leaves nothing but copies of the sign bit, while 25 is out of range and returns the
  // value untouched.
  EXPECT_EQ(quadrix_alg_asr(nullptr, 0x800000, 24), 0xFFFFFFu);
  EXPECT_EQ(quadrix_alg_asr(nullptr, 0x400000, 24), 0u);
  EXPECT_EQ(quadrix_alg_asr(nullptr, 0x800000, 25), 0x800000u);
  EXPECT_EQ(quadrix_alg_asr(nullptr, 0x800000, 1), 0xC00000u);
  EXPECT_EQ(quadrix_alg_asr(nullptr, 0x800000, 23), 0xFFFFFFu);
  EXPECT_EQ(quadrix_alg_asr(nullptr, 0x7FFFFF, 22), 0x000001u);
  EXPECT_EQ(quadrix_alg_ror(nullptr, 0x123456, 24), 0x123456u);
  EXPECT_EQ(quadrix_alg_ror(nullptr, 0x123456, 0), 0x123456u);
  EXPECT_EQ(quadrix_alg_ror(nullptr, 0x123456, 4), 0x612345u);
  // Rotating right by 23 of 24 bits equals rotating left by one: 0x123456 becomes 0x2468AC.
  EXPECT_EQ(quadrix_alg_ror(nullptr, 0x123456, 23), 0x2468ACu);
  // Results wrap to 24 bits in both directions: 0xFFFFFF + 2 is 1, and 0 - 1 is 0xFFFFFF.
  EXPECT_EQ(quadrix_alg_add(nullptr, 0xFFFFFF, 2), 1u);
  EXPECT_EQ(quadrix_alg_sub(nullptr, 0, 1), 0xFFFFFFu);
}

// Calls that return something must give zero or false for a null state; the ones without a result
// pass by returning at all.
TEST(QuadrixNullState, ExecutionAcceptsNull) {
  quadrix_sync(nullptr, 100);
  quadrix_step(nullptr, 3);
  EXPECT_FALSE(quadrix_cache(nullptr));
  quadrix_execute(nullptr);
  EXPECT_EQ(quadrix_bus_read(nullptr, 0x008000), 0);
  quadrix_bus_write(nullptr, 0x006000, 1);
  EXPECT_EQ(quadrix_read_register(nullptr, 0x60), 0u);
  quadrix_write_register(nullptr, 0x60, 1);
}

}  // namespace
