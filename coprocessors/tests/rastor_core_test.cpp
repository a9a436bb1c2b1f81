// The Rastor core: a table of programs covering every instruction group, run
// from a synthetic cartridge of map type 3, with the registers, flags and RAM
// each leaves; branches and their delay slot; the costs of fetches, the cache,
// the ROM and RAM buffers and the extra time of the multiplies; the
// synchronisation rules; the main CPU's register window, ROM and RAM views;
// and the state a save-state load leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "coprocessors/rastor.h"
#include "coprocessors/tests/rastor_support.h"
#include "runtime/saveload.h"

namespace {

using namespace rastor_test;

// Masks for the four arithmetic flags as they stand in the low status byte at $3030. They serve
// both to preset the flags before a run and to check them after it.
constexpr uint8_t kZ = 0x02, kCY = 0x04, kS = 0x08, kV = 0x10;

// One row of the program table. code emits the instructions into an assembler, and check runs
// after the core has stopped and looks at the live state through the fixture.
struct ProgramCase {
  const char* name;
  std::vector<std::pair<unsigned, uint16_t>> presets;  // registers set by the main CPU
  uint8_t flags;                                       // status low byte before the start
  std::function<void(RastorAsm&)> code;                // at $00:8000, followed by a stop
  std::function<void()> check;
  // Last and with a default, so a row can leave it out; the RAM bank case is the one that asks for
  // 128 KiB.
  uint32_t ram_size = 0x10000;
};

class RastorProgramTest : public RastorCart {
 protected:
  // Builds a fresh cartridge for one case, runs it to its stop and checks the result. ROM contents
  // and RAM size must be settled before insert(), and registers and flags set after it, because
  // insert() makes a new chip.
  void run_case(const ProgramCase& c) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case left. Opcode 0 is the stop instruction, so a program that runs
    // off its end halts instead of running old code.
    std::fill(rom.begin(), rom.end(), 0);
    rom[rom_offset(0, 0x9000)] = 0x85;    // ROM buffer reads at bank 0
    rom[rom_offset(2, 0x8000)] = 0x42;    // and at bank 2
    place(1, 0x8000, {0xA5, 0x07, kStop, kNop});  // bank 1: R5 = 7, stop
    RastorAsm a;
    c.code(a);
    // The byte after the stop is already fetched when the stop runs, so a no-operation is put
    // there.
    a.op({kStop, kNop});
    place(a);
    ram_size = c.ram_size;
    insert();
    for (const auto& [n, v] : c.presets) set_r(n, v);
    io_write(0x3030, c.flags);
    start();
    // A fatal failure leaves this function, so check does not run on a core that is still busy.
    ASSERT_TRUE(run_until_stopped());
    c.check();
  }
  void expect_flags(uint8_t flags) {
    // The running and prefix bits share the status register, so they are masked out before
    // comparing.
    EXPECT_EQ(io_read(0x3030) & (kZ | kCY | kS | kV), flags) << "flags Z=2 CY=4 S=8 V=16";
  }
  // A program of one instruction that leaves its result in R2: the value and
  // the flags it must leave.
  ProgramCase result_in_r2(const char* name, std::vector<std::pair<unsigned, uint16_t>> presets, uint8_t flags,
                           std::vector<uint8_t> instruction, uint16_t r2, uint8_t flags_after) {
    // The lambdas capture copies, because they run later from the case table, after the arguments
    // of this function are gone.
    return {name, std::move(presets), flags,
            [instruction](RastorAsm& a) {
              for (const uint8_t b : instruction) a.op({b});
            },
            [this, r2, flags_after] {
              EXPECT_EQ(get_r(2), r2);
              expect_flags(flags_after);
            }};
  }
};

TEST_F(RastorProgramTest, EveryInstructionGroupLeavesWhatItShould) {
  const std::vector<ProgramCase> cases = {
      {"immediate loads", {}, 0, [](RastorAsm& a) { a.imm16(1, 0x1234).imm8(2, 0x80).imm8(3, 0x7F).imm16(9, 0xFFFF); },
       [&] {
         EXPECT_EQ(get_r(1), 0x1234);
         // An 8-bit immediate is sign-extended: 0x80 becomes 0xFF80, while 0x7F stays 0x007F. The
         // expected flags of 0 show that loads leave the flags alone.
         EXPECT_EQ(get_r(2), 0xFF80);
         EXPECT_EQ(get_r(3), 0x007F);
         EXPECT_EQ(get_r(9), 0xFFFF);
         expect_flags(0);
       }},
      {"moves", {{1, 0x8081}}, 0, [](RastorAsm& a) { a.op({both(1), dst(5), both(6), src(1)}); },
       [&] {
         // After both(n) the next dst or src byte is a move, not a selection. both(1), dst(5)
         // copies R1 to R5, and both(6), src(1) copies R1 to R6 and sets the flags.
         EXPECT_EQ(get_r(5), 0x8081);
         EXPECT_EQ(get_r(6), 0x8081);
         EXPECT_EQ(get_r(0), 0) << "R0 is only the default";
         expect_flags(kS | kV);  // the flag-setting move: V from bit 7
       }},
      {"addition overflow", {{1, 0x7FFF}, {2, 1}}, 0, [](RastorAsm& a) { a.op({src(1), dst(3), add(2)}); },
       [&] {
         EXPECT_EQ(get_r(3), 0x8000);
         // 0x7FFF + 1 crosses from the largest positive to the most negative number: sign and
         // overflow are set, carry and zero are not.
         expect_flags(kS | kV);
       }},
      {"additions with carry and immediates", {{1, 0xFFFF}, {2, 1}}, 0,
       [](RastorAsm& a) {
         a.op({src(1), dst(3), add(2)});          // 0, carry
         a.op({src(3), dst(4), kPrefix1, add(3)});   // 0 + 0 + 1
         a.op({src(4), dst(5), kPrefix2, add(15)});  // 1 + 15
         a.op({src(1), dst(6), add(2)});          // 0, carry
         // The prefix holds across the src byte that follows it, and the carry from the line above
         // is still there, so this gives 0 + 2 + 1 = 3.
         a.op({dst(7), kPrefix3, src(6), add(2)});   // 0 + 2 + 1
       },
       [&] {
         EXPECT_EQ(get_r(3), 0);
         EXPECT_EQ(get_r(4), 1);
         EXPECT_EQ(get_r(5), 16);
         EXPECT_EQ(get_r(6), 0);
         EXPECT_EQ(get_r(7), 3);
         expect_flags(0);
       }},
      {"subtractions", {{1, 0x8000}, {2, 1}, {3, 5}}, 0,
       [](RastorAsm& a) {
         a.op({src(1), dst(4), sub(2)});         // $7FFF, overflow, no borrow
         // Carry set means no borrow. The line above leaves it set, so nothing extra comes off
         // here; after the borrow from 1 - 5 the carry is clear and 5 - 1 gives 3, not 4.
         a.op({src(3), dst(5), kPrefix1, sub(3)});  // 5 - 5 - 0
         a.op({src(2), dst(6), sub(3)});         // 1 - 5: borrow
         a.op({src(3), dst(7), kPrefix1, sub(2)});  // 5 - 1 - 1
         a.op({src(3), dst(8), kPrefix2, sub(7)});  // 5 - 7
       },
       [&] {
         EXPECT_EQ(get_r(4), 0x7FFF);
         EXPECT_EQ(get_r(5), 0);
         EXPECT_EQ(get_r(6), 0xFFFC);
         EXPECT_EQ(get_r(7), 3);
         EXPECT_EQ(get_r(8), 0xFFFE);
         expect_flags(kS);
       }},
      {"compare leaves its destination", {{1, 3}, {2, 3}, {9, 0x1234}}, 0,
       [](RastorAsm& a) { a.op({src(1), dst(9), kPrefix3, sub(2)}); },
       [&] {
         EXPECT_EQ(get_r(9), 0x1234);
         // 3 - 3 gives zero without a borrow, hence Z and carry. R9 was selected as the
         // destination and still keeps its old value.
         expect_flags(kZ | kCY);
       }},
      {"logic", {{1, 0xF0F0}, {2, 0x3C3C}}, 0,
       [](RastorAsm& a) {
         // Prefix 1 changes the operation, AND to AND-NOT and OR to exclusive OR. Prefix 2 takes
         // the register number as an immediate operand, and prefix 3 does both.
         a.op({src(1), dst(3), and_(2)});
         a.op({src(1), dst(4), kPrefix1, and_(2)});
         a.op({src(1), dst(5), kPrefix2, and_(6)});
         a.op({src(1), dst(6), kPrefix3, and_(15)});
         a.op({src(1), dst(7), or_(2)});
         a.op({src(1), dst(8), kPrefix1, or_(2)});
         a.op({src(1), dst(9), kPrefix2, or_(5)});
         a.op({src(1), dst(10), kPrefix3, or_(15)});
         a.op({src(2), dst(11), kNot});
       },
       [&] {
         EXPECT_EQ(get_r(3), 0x3030);
         EXPECT_EQ(get_r(4), 0xC0C0);
         EXPECT_EQ(get_r(5), 0x0000);
         EXPECT_EQ(get_r(6), 0xF0F0);
         EXPECT_EQ(get_r(7), 0xFCFC);
         EXPECT_EQ(get_r(8), 0xCCCC);
         EXPECT_EQ(get_r(9), 0xF0F5);
         EXPECT_EQ(get_r(10), 0xF0FF);
         EXPECT_EQ(get_r(11), 0xC3C3);
         expect_flags(kS);
       }},
      {"shifts and rotates", {{1, 0x8003}, {6, 0xFFFF}}, kCY,
       [](RastorAsm& a) {
         a.op({src(1), dst(2), kShiftRight});          // $4001, carry out 1
         a.op({src(2), dst(3), kRotateLeft});          // $8003, carry out 0
         a.op({src(1), dst(4), kRotateRight});          // carry 0 in: $4001, carry out 1
         a.op({src(1), dst(5), kShiftArith});          // $C001
         // Shifting -1 right arithmetically copies the sign in and leaves -1. Prefix 1 makes an
         // exception of that input and gives 0, as a division rounding toward zero would.
         a.op({src(6), dst(7), kPrefix1, kShiftArith});   // $FFFF halved with prefix 1 is 0
         a.op({src(6), dst(8), kShiftArith});          // and $FFFF without it
       },
       [&] {
         EXPECT_EQ(get_r(2), 0x4001);
         EXPECT_EQ(get_r(3), 0x8003);
         EXPECT_EQ(get_r(4), 0x4001);
         EXPECT_EQ(get_r(5), 0xC001);
         EXPECT_EQ(get_r(7), 0x0000);
         EXPECT_EQ(get_r(8), 0xFFFF);
         expect_flags(kS | kCY);
       }},
      // The carry comes in at bit 15 and takes bit 0.
      result_in_r2("rotate right through the carry", {{1, 0x0002}}, kCY, {src(1), dst(2), kRotateRight}, 0x8001, kS),
      result_in_r2("a right shift clears the sign flag", {{1, 0x8000}}, kS, {src(1), dst(2), kShiftRight}, 0x4000, 0),
      result_in_r2("sign extension of a negative byte", {{1, 0x1280}}, 0, {src(1), dst(2), kSignExtend}, 0xFF80, kS),
      result_in_r2("sign extension of a positive byte", {{1, 0x8001}}, kS | kZ, {src(1), dst(2), kSignExtend}, 0x0001, 0),
      result_in_r2("low byte with its bit 7 set", {{1, 0x1280}}, kZ, {src(1), dst(2), kLowByte}, 0x0080, kS),
      result_in_r2("low byte with bit 7 clear", {{1, 0x8001}}, kS | kZ, {src(1), dst(2), kLowByte}, 0x0001, 0),
      result_in_r2("merge of small high bytes", {{7, 0x0012}, {8, 0x01FF}}, kS | kV | kCY | kZ, {dst(2), kMergeHigh},
                   0x0001, 0),
      {"byte operations", {{1, 0x12F4}, {7, 0xA1B2}, {8, 0x0C3D}}, 0,
       [](RastorAsm& a) {
         a.op({src(1), dst(2), kSwap});
         a.op({src(1), dst(3), kSignExtend});
         a.op({src(1), dst(4), kLowByte});
         a.op({src(1), dst(5), kHighByte});
         a.op({dst(6), kMergeHigh});
       },
       [&] {
         EXPECT_EQ(get_r(2), 0xF412);
         EXPECT_EQ(get_r(3), 0xFFF4);
         EXPECT_EQ(get_r(4), 0x00F4);
         EXPECT_EQ(get_r(5), 0x0012);
         // The high byte of R7, 0xA1, goes to the top and the high byte of R8, 0x0C, to the
         // bottom. Z ends up set although the result is not zero, so this Z cannot be read as a
         // test for zero.
         EXPECT_EQ(get_r(6), 0xA10C);
         expect_flags(kV | kS | kCY | kZ);  // each from its own mask of the merged word
       }},
      {"multiplications", {{1, 0x00FE}, {2, 0x0003}, {6, 0x4000}, {9, 0x4000}}, 0,
       [](RastorAsm& a) {
         // The plain multiply takes the low bytes as signed, so 0xFE is -2; prefix 1 takes them as
         // unsigned, so it is 254. The products are -6, or 0xFFFA, and 762, or 0x02FA.
         a.op({src(1), dst(3), mult(2)});          // -2 x 3
         a.op({src(1), dst(5), kPrefix1, mult(2)});   // 254 x 3
         a.op({src(1), dst(7), kPrefix2, mult(5)});   // -2 x 5
         a.op({src(1), dst(8), kPrefix3, mult(5)});   // 254 x 5
         // Multiplies the source by R6 as signed 16-bit numbers and keeps the upper half of the
         // product: 0x10000000 gives 0x1000. With prefix 1 the lower half, 0x0000 here, goes to
         // R4.
         a.op({src(9), dst(10), kFractionalMult});          // $4000 x $4000
         a.op({src(9), dst(11), kPrefix1, kFractionalMult});   // and its low word to R4
       },
       [&] {
         EXPECT_EQ(get_r(3), 0xFFFA);
         EXPECT_EQ(get_r(5), 0x02FA);
         EXPECT_EQ(get_r(7), 0xFFF6);
         EXPECT_EQ(get_r(8), 0x04F6);
         EXPECT_EQ(get_r(10), 0x1000);
         EXPECT_EQ(get_r(11), 0x1000);
         EXPECT_EQ(get_r(4), 0x0000);
         expect_flags(0);
       }},
      {"fractional multiply of a negative number", {{1, 0x8001}, {6, 3}}, 0,
       [](RastorAsm& a) { a.op({src(1), dst(2), kPrefix1, kFractionalMult}); },
       [&] {
         EXPECT_EQ(get_r(2), 0xFFFE);  // -98,301 = $FFFE8003
         EXPECT_EQ(get_r(4), 0x8003);
         // The sign comes from the upper word 0xFFFE. The carry is set here, where the lower word
         // 0x8003 has its top bit set, and clear in the next case, where the lower word is 0x0003.
         expect_flags(kS | kCY);
       }},
      {"fractional multiply of small numbers", {{1, 3}, {6, 1}}, kCY | kS,
       [](RastorAsm& a) { a.op({src(1), dst(2), kPrefix1, kFractionalMult}); },
       [&] {
         EXPECT_EQ(get_r(2), 0x0000);
         EXPECT_EQ(get_r(4), 0x0003);
         // Z looks at the upper word alone: the product is 3, yet the zero flag is set.
         expect_flags(kZ);
       }},
      result_in_r2("high byte with bit 15 set", {{1, 0x8012}}, kZ, {src(1), dst(2), kHighByte}, 0x0080, kS),
      result_in_r2("high byte with bit 15 clear", {{1, 0x7F12}}, kS | kZ, {src(1), dst(2), kHighByte}, 0x007F, 0),
      {"increments and decrements", {{3, 0xFFFF}, {4, 1}}, 0,
       [](RastorAsm& a) { a.op({inc(3), dec(4), inc(5), dec(6)}); },
       [&] {
         EXPECT_EQ(get_r(3), 0);
         EXPECT_EQ(get_r(4), 0);
         EXPECT_EQ(get_r(5), 1);
         EXPECT_EQ(get_r(6), 0xFFFF);
         // The last decrement takes R6 from 0 to 0xFFFF, which sets the sign. Neither that wrap
         // nor the one of R3 to 0 leaves a carry.
         expect_flags(kS);
       }},
      {"stores and loads", {{1, 0x0200}, {2, 0xBEEF}, {3, 0x0201}, {4, 0x0300}, {10, 0x0500}, {11, 0x0600}}, 0,
       [](RastorAsm& a) {
         a.op({src(2), kPrefix1, stw(10)});  // a byte
         a.op({src(2), kPrefix2, stw(11)});  // a word, as without a prefix
         a.op({src(2), stw(1)});          // word at $200
         a.op({src(2), kPrefix1, stw(4)});   // byte at $300
         // The second byte of a word goes to the address with bit 0 flipped, not to the next one.
         // For 0x201 that is 0x200, so this store swaps the two bytes the earlier store put there.
         a.op({src(2), stw(3)});          // word at $201: low at $201, high at $200
         a.op({dst(5), ldw(1)});
         a.op({dst(6), kPrefix1, ldw(4)});     // the last RAM address is now $300
         // Uses the address of the latest RAM access, so it depends on the load just before it. R3
         // is 0x0201, and the byte 0xEF stored at 0x300 earlier is overwritten with 0x01.
         a.op({src(3), kStoreBack});            // word R3 back to it
         a.op({kPrefix1}).imm16(7, 0x0200);     // R7 = word at $0200
         a.op({kPrefix2}).imm16(2, 0x0400);     // word R2 to $0400
         // The short form holds the address divided by two: operand 0x10 reaches the word at
         // 0x0020.
         a.op({kPrefix2}).imm8(2, 0x10);       // word R2 to $0020
         a.op({kPrefix1}).imm8(8, 0x10);       // R8 = word at $0020
         a.op({kPrefix3}).imm8(9, 0x10);       // prefix 3 loads like prefix 1
       },
       [&] {
         EXPECT_EQ(ram_byte(0x500), 0xEF);
         EXPECT_EQ(ram_byte(0x501), 0x00);
         EXPECT_EQ(ram_byte(0x600), 0xEF);
         EXPECT_EQ(ram_byte(0x601), 0xBE);
         EXPECT_EQ(ram_byte(0x200), 0xBE);
         EXPECT_EQ(ram_byte(0x201), 0xEF);
         // The word at 0x200 now has 0xBE in its low byte and 0xEF in its high byte, so it reads
         // back as 0xEFBE.
         EXPECT_EQ(get_r(5), 0xEFBE);
         EXPECT_EQ(get_r(6), 0x00EF);
         EXPECT_EQ(ram_byte(0x300), 0x01);
         EXPECT_EQ(ram_byte(0x301), 0x02);
         EXPECT_EQ(get_r(7), 0xEFBE);
         EXPECT_EQ(ram_byte(0x400), 0xEF);
         EXPECT_EQ(ram_byte(0x401), 0xBE);
         EXPECT_EQ(ram_byte(0x020), 0xEF);
         EXPECT_EQ(ram_byte(0x021), 0xBE);
         EXPECT_EQ(get_r(8), 0xBEEF);
         EXPECT_EQ(get_r(9), 0xBEEF);
       }},
      {"loop", {}, 0,
       [](RastorAsm& a) {
         a.imm16(12, 3).imm16(13, "body");
         // R12 counts the passes and R13 holds the address to return to. The loop instruction
         // drops R12 from 3 to 0, jumping back twice, and the increment of R6 behind it runs on
         // all three passes.
         a.label("body").op({inc(5), kLoop, inc(6)});  // the byte after the loop runs each pass
       },
       [&] {
         EXPECT_EQ(get_r(5), 3);
         EXPECT_EQ(get_r(6), 3);
         EXPECT_EQ(get_r(12), 0);
         expect_flags(0);  // the increment after the last pass set them
       }},
      {"link and jump through R11", {}, 0,
       [](RastorAsm& a) {
         // The link instruction is at 0x8000 and counts from the byte after it: 0x8001 + 4 =
         // 0x8005, just past the three-byte load and the delay slot. Loading R15 is what performs
         // the jump.
         a.op({link(4)}).imm16(15, "sub").op({kNop});  // R11 = the address after the delay slot
         a.op({inc(6), kStop, kNop});
         a.label("sub").op({inc(5), jmp(11), kNop});
       },
       [&] {
         EXPECT_EQ(get_r(5), 1);
         EXPECT_EQ(get_r(6), 1);
         EXPECT_EQ(get_r(11), 0x8005);
       }},
      {"long jump into another bank", {{8, 0x0001}, {9, 0x8000}}, 0,
       [](RastorAsm& a) { a.op({src(9), kPrefix1, jmp(8), kNop}); },
       [&] {
         // R8 gives the bank and the source register R9 the address. Bank 1 holds the small
         // program that run_case puts there, which loads R5 with 7 and stops.
         EXPECT_EQ(get_r(5), 7) << "the code at $01:8000 ran";
         EXPECT_EQ(io_read(0x3034), 1);
         EXPECT_EQ(io_read(0x303E), 0x00);
         // A long jump also moves the cache base to the target, here 0x8000.
         EXPECT_EQ(io_read(0x303F), 0x80);
       }},
      {"ROM buffer", {{2, 0x1234}, {6, 0x0002}}, 0,
       [](RastorAsm& a) {
         // Writing R14 starts a read of the byte at that address in the current ROM bank, and the
         // instructions below take it from the buffer. Here it is the 0x85 that run_case puts at
         // $9000.
         a.imm16(14, 0x9000);
         a.op({dst(1), kRomByte});
         // Prefix 1 puts the byte in the high half and keeps the low half of the source, 0x8534.
         // Prefix 2 does the reverse, 0x1285, and prefix 3 sign-extends the byte, 0xFF85.
         a.op({src(2), dst(3), kPrefix1, kRomByte});
         a.op({src(2), dst(4), kPrefix2, kRomByte});
         a.op({dst(5), kPrefix3, kRomByte});
         a.op({src(6), kPrefix3, kRomColour});  // ROM bank 2
         // R14 is written again after the bank change, because that write is what starts a read;
         // this one takes 0x42 from bank 2.
         a.imm16(14, 0x8000);
         a.op({dst(7), kRomByte, kRomColour});
       },
       [&] {
         EXPECT_EQ(get_r(1), 0x0085);
         EXPECT_EQ(get_r(3), 0x8534);
         EXPECT_EQ(get_r(4), 0x1285);
         EXPECT_EQ(get_r(5), 0xFF85);
         EXPECT_EQ(get_r(7), 0x0042);
         EXPECT_EQ(io_read(0x3036), 2);
         EXPECT_EQ(s->colour, 0x42);
       }},
      {"RAM bank", {{1, 1}, {2, 0xCAFE}, {3, 0x0010}}, 0,
       [](RastorAsm& a) { a.op({src(1), kPrefix2, kRomColour, src(2), stw(3)}); },
       [&] {
         EXPECT_EQ(io_read(0x303C), 1);
         // Bank 1 begins at RAM offset 0x10000, so address 0x0010 is 0x10010. The check at 0x00010
         // shows that the store did not also fall into bank 0.
         EXPECT_EQ(ram_byte(0x10010), 0xFE);
         EXPECT_EQ(ram_byte(0x10011), 0xCA);
         EXPECT_EQ(ram_byte(0x00010), 0x00);
       },
       0x20000},
      {"colour and plot options", {{1, 0x00A7}, {2, 0x001F}, {3, 0x0004}, {4, 0x00B5}, {5, 0x0008}, {6, 0x00C9}}, 0,
       [](RastorAsm& a) {
         a.op({src(1), kColour});          // $A7
         a.op({src(2), kPrefix1, kColour});   // options $1F
         a.op({src(3), kPrefix1, kColour});   // high nibble
         // With option 0x04 the high nibble of the source goes into the low nibble of the colour
         // and the colour's own high nibble stays: 0xA7 and 0xB5 give 0xAB.
         a.op({src(4), kColour});          // $AB
         a.op({src(5), kPrefix1, kColour});   // freeze the high nibble
         // With option 0x08 just the low nibble is replaced: 0xAB and 0xC9 give 0xA9.
         a.op({src(6), kColour});          // $A9
       },
       [&] {
         EXPECT_EQ(s->colour, 0xA9);
         // Each write replaces the options as a whole, so nothing is left of the earlier 0x1F.
         EXPECT_EQ(s->plot_options, 0x08);
       }},
      {"cache base from the program counter", {}, 0, [](RastorAsm& a) { a.op({kNop, kNop, kNop, kCache}); },
       [&] {
         EXPECT_EQ(io_read(0x303E), 0x00);
         // The cache instruction stands at 0x8003. The base is rounded down to a multiple of
         // sixteen, which gives 0x8000.
         EXPECT_EQ(io_read(0x303F), 0x80);
       }},
  };
  for (const ProgramCase& c : cases) run_case(c);
}

// Every branch condition, taken and not taken; the byte after the branch
// (here an increment of R6) runs either way.
TEST_F(RastorProgramTest, BranchesTakeTheirConditionsAndRunTheByteAfter) {
  // The flags are the ones set before the start, and taken is what the branch must do with them.
  struct Case {
    uint8_t opcode;
    uint8_t flags;
    bool taken;
  };
  // The signed conditions compare S with V and do not look at S alone: greater-or-equal is also
  // taken when both are set, and less-than when just V is.
  const Case cases[] = {
      {kBra, 0, true},         {kBge, 0, true},        {kBge, kS, false},     {kBge, kS | kV, true},
      {kBlt, kV, true},        {kBlt, 0, false},       {kBne, 0, true},       {kBne, kZ, false},
      {kBeq, kZ, true},        {kBeq, 0, false},       {kBpl, 0, true},       {kBpl, kS, false},
      {kBmi, kS, true},        {kBmi, 0, false},       {kBcc, 0, true},       {kBcc, kCY, false},
      {kBcs, kCY, true},       {kBcs, 0, false},       {kBvc, 0, true},       {kBvc, kV, false},
      {kBvs, kV, true},        {kBvs, 0, false},
  };
  for (const Case& c : cases) {
    const ProgramCase program = {
        "branch", {}, c.flags,
        [&](RastorAsm& a) { a.branch(c.opcode, "target").op({inc(6)}).imm8(5, 1).label("target"); },
        [&] {
          SCOPED_TRACE(testing::Message() << "opcode " << int(c.opcode) << " flags " << int(c.flags));
          // A taken branch skips the load of R5 and leaves it 0; one not taken loads 1. R6 is 1 in
          // both cases, since its increment follows the branch directly.
          EXPECT_EQ(get_r(5), c.taken ? 0 : 1);
          EXPECT_EQ(get_r(6), 1);
          // The increment does not touch carry and overflow, so those two show that the branch
          // left the flags as they were.
          expect_flags(c.flags & (kCY | kV));  // the increment sets S and Z
        }};
    run_case(program);
  }
}

TEST_F(RastorProgramTest, BackwardBranchesAndPrefixesThatSurviveThem) {
  // A countdown loop closed by a backward branch; a prefix before a branch
  // still applies to the instruction after it.
  const ProgramCase c = {"countdown", {{4, 5}, {1, 0x00F0}, {2, 0x0F0F}}, 0,
                         [](RastorAsm& a) {
                           // The decrement comes last before the branch so that its Z flag
                           // decides. The loop makes five passes, counted in R5.
                           a.label("top").op({inc(5), dec(4)}).branch(kBne, "top").op({kNop});
                           // Prefix 1 turns the OR into an exclusive OR: 0x00F0 with 0x0F0F gives
                           // 0x0FFF. The source and destination selections also have to survive
                           // the branch.
                           a.op({src(1), dst(3), kPrefix1}).branch(kBra, "next").op({or_(2)}).label("next");
                         },
                         [&] {
                           EXPECT_EQ(get_r(5), 5);
                           EXPECT_EQ(get_r(3), 0x0FFF) << "the prefixed XOR ran in the branch's delay slot";
                         }};
  run_case(c);
}

// Every instruction but the prefixes and branches ends the sequence: the
// next one runs with R0 as source and destination and without prefixes.
TEST_F(RastorProgramTest, EveryOtherInstructionEndsTheSequence) {
  // Each row selects R1 and R2, or another pair, and then runs one instruction that must cancel
  // the selection. R4 holds a RAM address for the rows that store or load through it.
  const std::vector<std::vector<uint8_t>> sequences = {
      {src(1), dst(2), kNop},          {src(1), dst(2), kCache},       {src(1), dst(2), kShiftRight},
      {src(1), dst(2), kRotateLeft},          {both(1), dst(3)},               {src(1), dst(2), stw(4)},
      {src(1), dst(2), ldw(4)},        {src(1), dst(2), kPlot},        {src(1), dst(2), kPrefix1, kPlot},
      {src(1), dst(2), kSwap},         {src(1), dst(2), kColour},       {src(1), dst(2), kPrefix1, kColour},
      {src(1), dst(2), kNot},          {src(1), dst(2), add(3)},       {src(1), dst(2), kPrefix3, sub(3)},
      {src(1), dst(2), kMergeHigh},        {src(1), dst(2), and_(3)},      {src(1), dst(2), mult(3)},
      {src(1), dst(2), kStoreBack},          {src(1), dst(2), link(1)},      {src(1), dst(2), kSignExtend},
      {src(1), dst(2), kShiftArith},          {src(1), dst(2), kRotateRight},         {src(1), dst(2), kLowByte},
      {src(1), dst(2), kFractionalMult},        {src(1), dst(2), 0xA5, 0x10},   {both(2), src(1)},
      {src(1), dst(2), kHighByte},          {src(1), dst(2), or_(3)},       {src(1), dst(2), inc(3)},
      {src(1), dst(2), kRomColour},         {src(1), dst(2), kPrefix2, kRomColour}, {src(1), dst(2), dec(3)},
      {src(1), dst(2), kRomByte},         {src(1), dst(2), 0xF5, 0x34, 0x12}, {src(1), dst(2), kPrefix2, 0xF5, 0x00, 0x03},
  };
  for (const std::vector<uint8_t>& sequence : sequences) {
    const ProgramCase c = {"sequence", {{0, 0x1234}, {1, 0x0F0F}, {3, 0x0101}, {4, 0x0200}}, 0,
                           [&](RastorAsm& a) {
                             for (uint8_t b : sequence) a.op({b});
                             // The probe: with the selection cancelled it inverts R0 into R0,
                             // 0x1234 to 0xEDCB. A leftover destination would leave R0 alone, and
                             // a leftover source would put the inverse of R1 there.
                             a.op({kNot});
                           },
                           [&] {
                             SCOPED_TRACE(testing::Message() << "last byte " << int(sequence.back()) << " of "
                                                             << sequence.size());
                             EXPECT_EQ(get_r(0), 0xEDCB) << "NOT R0 into R0";
                             EXPECT_EQ(s->status & (kRastorPrefix1 | kRastorPrefix2 | kRastorPair), 0);
                           }};
    run_case(c);
  }
}

// ---- costs -------------------------------------------------------------------------------

class RastorTimingTest : public RastorCart {
 protected:
  // Puts code in the instruction cache through the main CPU's window (cache
  // base 0, so cache byte k is the code at $0000 + k), NOPs everywhere else.
  void upload(const std::vector<uint8_t>& code) {
    // All 512 bytes are written, which also makes every cache line valid, since a line becomes
    // valid with its sixteenth byte. A shorter upload would leave lines that are filled from the
    // bus and spoil the measured costs.
    for (unsigned k = 0; k < 512; ++k) io_write(static_cast<uint16_t>(0x3100 + k), k < code.size() ? code[k] : kNop);
  }
  // The master cycles one core step takes.
  int64_t step_cost() {
    // A step takes its cost off cycles_due whether or not enough is due, so the difference is the
    // cost even when the balance goes below zero.
    const int64_t before = s->cycles_due;
    rastor_run_one(s);
    return before - s->cycles_due;
  }
  // Starts at $0000 without touching the program bank (whose write would
  // invalidate the cache).
  void start_cached(bool fast) {
    io_write(0x3039, fast ? 1 : 0);
    io_write(0x301E, 0x00);
    // The high byte of R15 starts the core, so the clock choice and the low byte must be in place
    // before it.
    io_write(0x301F, 0x00);
  }
};

TEST_F(RastorTimingTest, CachedUncachedStoppedAndFilledSteps) {
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast clock" : "standard clock");
    const int64_t cycle = fast ? 1 : 2;
    const int64_t fetch = fast ? 5 : 6;
    insert();
    upload({kNop, kNop, kStop, kNop});
    start_cached(fast);
    // The first step runs the no-operation already in the pipeline while it fetches byte 0. Every
    // step runs the byte fetched by the one before, so the stop at byte 2 runs in the fourth step.
    EXPECT_EQ(step_cost(), cycle) << "a cached byte";
    EXPECT_EQ(step_cost(), cycle);
    EXPECT_EQ(step_cost(), cycle);
    EXPECT_EQ(step_cost(), cycle) << "the stop, fetching the byte after it";
    EXPECT_FALSE(s->status & kRastorRunning);
    EXPECT_EQ(step_cost(), 6) << "a stopped core idles in steps of 6";

    // The window is 512 bytes from the cache base.
    insert();
    upload({});
    io_write(0x3039, fast ? 1 : 0);
    // R15 starts at 0x01FF, the last cached address, so the first step fetches inside the window
    // and the second just past it.
    io_write(0x301E, 0xFF);
    io_write(0x301F, 0x01);
    EXPECT_EQ(step_cost(), cycle) << "$01FF is cached";
    EXPECT_EQ(step_cost(), fetch) << "$0200 is not";

    // Outside the cache window every byte costs a bus access.
    insert();
    io_write(0x3039, fast ? 1 : 0);
    // A new chip has its cache base at 0, so the window ends at 0x01FF and code at 0x8000 is
    // outside it.
    start(0x8000);
    EXPECT_EQ(step_cost(), fetch);
    EXPECT_EQ(step_cost(), fetch);

    // Inside it an invalid line is filled first, sixteen accesses, then read.
    place(0, 0x8000, {kCache, kNop});
    insert();
    io_write(0x3039, fast ? 1 : 0);
    start(0x8000);
    EXPECT_EQ(step_cost(), fetch) << "fetching the cache instruction";
    EXPECT_EQ(step_cost(), fetch) << "the cache instruction, whose next byte was fetched before it ran";
    EXPECT_EQ(io_read(0x303F), 0x80);
    // The line is loaded whole before its byte is read: 16 x 5 + 1 = 81 cycles with the fast
    // clock, 16 x 6 + 2 = 98 with the standard one.
    EXPECT_EQ(step_cost(), 16 * fetch + cycle) << "the next fetch fills its line";
    EXPECT_EQ(step_cost(), cycle) << "the rest of the line is cached";
    // Four steps fetched one byte each, so R15 is four past the start. Filling the line does not
    // move it.
    EXPECT_EQ(s->r[15], 0x8004);
  }
}

TEST_F(RastorTimingTest, MultipliesCostExtraUnlessTheFastMultiplierIsOn) {
  struct Case {
    uint8_t config;
    bool fast_clock;
    std::vector<uint8_t> op;  // runs as the last byte of its step
    // Written as the price of the cached fetch plus the extra time. The standard clock doubles
    // both: 1 + 7 becomes 2 + 14.
    int64_t cost;             // of the step executing the last byte
  };
  const std::vector<Case> cases = {
      {0x00, true, {mult(1)}, 1 + 1},       {0x20, true, {mult(1)}, 1},
      {0x00, false, {mult(1)}, 2 + 2},      {0x20, false, {mult(1)}, 2},
      {0x00, true, {kFractionalMult}, 1 + 7},        {0x20, true, {kFractionalMult}, 1 + 3},
      {0x00, false, {kFractionalMult}, 2 + 14},      {0x20, false, {kFractionalMult}, 2 + 6},
      {0x80, true, {kPrefix1, kFractionalMult}, 1 + 7},  // the IRQ mask bit does not matter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "config " << int(c.config) << " op " << int(c.op.back()));
    insert();
    std::vector<uint8_t> code = c.op;
    code.push_back(kStop);
    upload(code);
    io_write(0x3037, c.config);
    start_cached(c.fast_clock);
    step_cost();  // the prefetched no-operation
    // A prefix takes a step of its own, so it is run first and the measured step holds just the
    // multiply.
    for (size_t i = 1; i < c.op.size(); ++i) step_cost();
    EXPECT_EQ(step_cost(), c.cost);
  }
  insert();
  io_write(0x3037, 0xFF);
  EXPECT_EQ(s->config, 0xA0) << "only bits 7 and 5 are kept";
  EXPECT_EQ(io_read(0x3037), 0);
}

// After an instruction writes R14 the ROM buffer is ready a fetch cost later;
// the fetches of the steps in between count toward it.
TEST_F(RastorTimingTest, RomBufferReadsWaitForTheRestOfTheFetchCost) {
  rom[rom_offset(0, 0x9000)] = 0xC3;
  for (const bool fast : {true, false}) {
    const int64_t cycle = fast ? 1 : 2;
    const int64_t fetch = fast ? 5 : 6;
    for (int between = 0; between <= 6; ++between) {
      SCOPED_TRACE(testing::Message() << (fast ? "fast" : "standard") << ", " << between << " steps between");
      insert();
      // The bytes load R14 with 0x9000, low byte first. The number of no-operations after it sets
      // how much of the wait has passed before the read.
      std::vector<uint8_t> code = {0xFE, 0x00, 0x90};  // R14 = $9000
      code.insert(code.end(), static_cast<size_t>(between), kNop);
      code.push_back(kRomByte);
      code.push_back(kStop);
      upload(code);
      start_cached(fast);
      step_cost();  // the prefetched no-operation
      step_cost();  // R14 = $9000, with its two operand fetches
      EXPECT_TRUE(s->status & kRastorRomPending);
      EXPECT_EQ(s->rom_delay, static_cast<uint32_t>(fetch));
      for (int i = 0; i < between; ++i) step_cost();
      // The fetches of the steps between and that of the reading step itself all count toward the
      // wait. Fast clock with two between: 5 - 3 = 2 left, so the read costs 3. From four between
      // on, nothing is left to wait for.
      const int64_t waited = std::max<int64_t>(0, fetch - cycle * (between + 1));
      EXPECT_EQ(step_cost(), cycle + waited) << "the read of the buffer";
      EXPECT_EQ(s->r[0], 0xC3);
      EXPECT_FALSE(s->status & kRastorRomPending);
    }
  }
}

// A data store leaves its byte pending for a fetch cost; the next access to
// RAM waits for it, a load then reads at once.
TEST_F(RastorTimingTest, StoresArePendingAndLoadsWaitForThem) {
  insert();
  upload({stw(1) /* word R0 at R1 */, dst(2), ldw(1) /* R2 = word at R1 */, kStop});
  set_r(0, 0xA55A);
  set_r(1, 0x0040);
  start_cached(true);
  step_cost();
  // A word store is two byte stores. The high byte cannot go out until the low byte's five cycles
  // are over, which the step pays on top of its own fetch.
  EXPECT_EQ(step_cost(), 1 + 5) << "the word store waits for its own low byte";
  EXPECT_EQ(cart->ram[0x40], 0x5A);
  EXPECT_EQ(cart->ram[0x41], 0x00) << "the high byte is still pending";
  EXPECT_EQ(s->ram_delay, 5u);
  step_cost();
  // The dst step and this step's own fetch took one cycle each off the five, so three remain. The
  // load needs both bytes in RAM, or it would read 0x005A.
  EXPECT_EQ(step_cost(), 1 + 3) << "the load waits for what is left of the pending byte";
  EXPECT_EQ(s->r[2], 0xA55A);
  EXPECT_EQ(s->last_ram_address, 0x0040);
}

// ---- synchronisation ---------------------------------------------------------------------

TEST_F(RastorTimingTest, SyncRunsWhileSixOrMoreCyclesAreDue) {
  insert();
  upload({});
  start_cached(true);
  const uint64_t before = rastor_instructions_executed(s);
  advance(5);
  EXPECT_EQ(rastor_instructions_executed(s), before) << "5 due: nothing runs";
  EXPECT_EQ(s->cycles_due, 5);
  advance(1);
  EXPECT_EQ(rastor_instructions_executed(s), before + 1) << "6 due: one step";
  // The step cost one of the six cycles, leaving five, again too few to run another.
  EXPECT_EQ(s->cycles_due, 5);

  clock -= 100;
  cart_sync_coprocessors(cart, clock);
  EXPECT_EQ(s->cycles_due, 0) << "a sync to an earlier time drops what was due";
  EXPECT_EQ(s->last_master_time, clock);
  EXPECT_EQ(rastor_instructions_executed(s), before + 1);
}

TEST_F(RastorTimingTest, OneSyncRunsAtMostTwoMillionStepsAndKeepsTheRestDue) {
  insert();
  // The offset counts from the byte after the two-byte branch, so 0xFE, or -2, leads back to the
  // branch. The no-operation fills the delay slot.
  upload({0x05, 0xFE, kNop});  // branch to itself, forever
  start_cached(true);
  const uint64_t before = rastor_instructions_executed(s);
  // One pass of the loop is two steps and three fetched bytes, three cycles at the fast clock. Two
  // million steps use about three million of the five million cycles, so the step limit ends the
  // sync.
  advance(5000000);
  EXPECT_EQ(rastor_instructions_executed(s) - before, kRastorSyncStepLimit);
  EXPECT_GT(s->cycles_due, 1000000) << "what was not run stays due";
  const int64_t due = s->cycles_due;
  // No time is added, yet the core goes on with the cycles kept from before. What is left needs
  // fewer steps than the limit, so this sync runs it down below 6.
  cart_sync_coprocessors(cart, clock);  // the same time: only what was left
  EXPECT_LT(s->cycles_due, due);
  EXPECT_LT(s->cycles_due, 6);
  EXPECT_TRUE(running());
}

TEST_F(RastorTimingTest, ACreatedOrResetChipOnlyAnchorsItsClockOnTheFirstSync) {
  insert();
  clock = 50000000000ull;  // late in a session
  // A reset forgets the time of the last sync. Without that, the first sync would count all the
  // cycles since time 0 as due.
  rastor_reset(s);
  upload({0x05, 0xFE, kNop});
  start_cached(true);
  cart_sync_coprocessors(cart, clock);
  EXPECT_EQ(rastor_instructions_executed(s), 0u) << "the whole session is not owed";
  EXPECT_EQ(s->cycles_due, 0);
  advance(100);
  EXPECT_GT(rastor_instructions_executed(s), 0u);
}

// One sync owes at most 2^30 master cycles (about 50 seconds), so that an
// absurd jump of the clock cannot overflow the count.
TEST_F(RastorTimingTest, ASyncOwesAtMostFiftySecondsOfCycles) {
  insert();
  advance(uint64_t{1} << 40);
  EXPECT_LE(s->cycles_due, int64_t{1} << 30);
  // The core is stopped and idles at 6 cycles a step, so one sync can take off at most 6 times the
  // step limit. A count far below this bound would mean the cap was set too low.
  EXPECT_GT(s->cycles_due, (int64_t{1} << 30) - 6 * int64_t{kRastorSyncStepLimit} - 6);
}

TEST_F(RastorTimingTest, AStoppedCoreIdlesAndCompletesItsPendingRead) {
  rom[rom_offset(0, 0x8123)] = 0x77;
  insert();
  set_r(14, 0x8123);  // the main CPU's write starts a buffer read
  EXPECT_TRUE(io_read(0x3030) & kRastorRomPending);
  advance(1000);
  EXPECT_FALSE(io_read(0x3030) & kRastorRomPending);
  EXPECT_EQ(s->rom_buffer, 0x77);
  // The core idles in steps of 6: 166 steps use 996 of the 1000 cycles and 4 stay due. Idle steps
  // still let the pending read finish, but do not count as instructions.
  EXPECT_EQ(s->cycles_due, 1000 % 6);
  EXPECT_EQ(rastor_instructions_executed(s), 0u);
}

// ---- main-CPU view -----------------------------------------------------------------------

TEST_F(RastorCart, RegisterWindow) {
  insert();
  // R15 is left out because writing its high byte starts the core. The values differ in both bytes
  // from one register to the next, so a swapped byte or a wrong register shows.
  for (unsigned n = 0; n < 15; ++n) set_r(n, static_cast<uint16_t>(0x1111 * n + 0x0102));
  for (unsigned n = 0; n < 15; ++n) EXPECT_EQ(get_r(n), static_cast<uint16_t>(0x1111 * n + 0x0102)) << n;
  EXPECT_FALSE(running()) << "writing R15's low byte does not start the core";

  // The writes set bits beyond what the registers keep: the program bank has seven bits, so 0xC5
  // reads back as 0x45. Several others read as 0, and for those the test looks at the state
  // itself.
  io_write(0x3034, 0xC5);
  io_write(0x3036, 0x12);
  io_write(0x3038, 0x21);
  io_write(0x3039, 0x03);
  io_write(0x303A, 0xFF);
  io_write(0x303B, 0x99);
  io_write(0x303C, 0x01);
  io_write(0x3033, 0xFF);
  EXPECT_EQ(io_read(0x3034), 0x45);
  EXPECT_EQ(io_read(0x3036), 0x00) << "the ROM bank is the core's";
  EXPECT_EQ(io_read(0x3038), 0x00);
  EXPECT_EQ(s->screen_base, 0x21);
  EXPECT_EQ(io_read(0x3039), 0x00);
  EXPECT_EQ(s->clock_select, 1);
  EXPECT_EQ(io_read(0x303A), 0x00);
  EXPECT_EQ(s->screen_mode, 0x3F);
  EXPECT_EQ(io_read(0x303B), 4) << "the version";
  EXPECT_EQ(io_read(0x303C), 0x00) << "the RAM bank is the core's";
  EXPECT_EQ(io_read(0x3033), 0x00);
  EXPECT_EQ(s->reg_3033, 1);
  EXPECT_EQ(io_read(0x3032), 0x00);
  EXPECT_EQ(io_read(0x3040), 0x00);
  // The window repeats every $400 bytes for whoever passes other addresses.
  EXPECT_EQ(rastor_cpu_read_io(s, 0x3434), 0x45);
  // 0x7C02 and 0x3002 have the same low ten bits, so both reach the low byte of R1.
  EXPECT_EQ(rastor_cpu_read_io(s, 0x7C02), io_read(0x3002));

  // $3031 is the high byte of the status, so bits 0 and 1 written here are the two prefix bits of
  // the whole word.
  io_write(0x3031, 0x03);
  EXPECT_EQ(s->status & (kRastorPrefix1 | kRastorPrefix2), kRastorPrefix1 | kRastorPrefix2);
}

TEST_F(RastorCart, TheCacheWindowFollowsTheCacheBase) {
  insert();
  s->cache_base = 0x8010;
  io_write(0x3100, 0xAB);
  // Window byte k goes to cache byte (base + k) modulo 512. With base 0x8010, byte 0 goes to
  // 0x010, and the last one, 0x1FF, wraps to 0x00F.
  EXPECT_EQ(s->cache[0x010], 0xAB);
  EXPECT_EQ(io_read(0x3100), 0xAB);
  EXPECT_EQ(io_read(0x303E), 0x10);
  EXPECT_EQ(io_read(0x303F), 0x80);
  // Writes all of the line except its last byte. The line must stay invalid until then, or the
  // core could run a line that is half written.
  for (unsigned k = 1; k < 15; ++k) io_write(static_cast<uint16_t>(0x3100 + k), 0x01);
  EXPECT_EQ(s->line_valid[1], 0);
  io_write(0x310F, 0x01);
  EXPECT_EQ(s->line_valid[1], 1) << "the line's sixteenth byte makes it valid";
  io_write(0x32FF, 0x5C);
  EXPECT_EQ(s->cache[0x00F], 0x5C) << "the window wraps inside the 512 bytes";
  EXPECT_EQ(s->line_valid[0], 1);

  // The bytes written through the window are the ones the core runs.
  s->cache_base = 0x8000;
  for (unsigned k = 0; k < 16; ++k) io_write(static_cast<uint16_t>(0x3100 + k), k == 0 ? uint8_t{0xA5} : kNop);
  // The line is already valid, and rewriting single bytes of it is enough. The program loads R5
  // with 9 and stops, while the ROM at that address holds zeros, so a 9 proves that the cache was
  // used.
  io_write(0x3101, 0x09);
  io_write(0x3102, kStop);
  io_write(0x301E, 0x00);  // (a write of the program bank would invalidate the cache)
  io_write(0x301F, 0x80);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(get_r(5), 9);
}

TEST_F(RastorCart, StopRaisesTheInterruptUntilTheStatusIsRead) {
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "unmasked");
    place(0, 0x8000, {kStop, kNop});
    insert();
    if (masked) io_write(0x3037, 0x80);
    start();
    EXPECT_FALSE(rastor_irq_pending(s));
    ASSERT_TRUE(run_until_stopped());
    // The line is checked before the status is read, because reading $3031 acknowledges the
    // interrupt and lowers it.
    EXPECT_EQ(rastor_irq_pending(s), !masked);
    EXPECT_EQ(io_read(0x3031) & 0x80, masked ? 0 : 0x80);
    EXPECT_FALSE(rastor_irq_pending(s));
    EXPECT_EQ(io_read(0x3031) & 0x80, 0) << "the read cleared it";
    EXPECT_EQ(s->prefetch, 0x01) << "a stop leaves a no-operation in the pipeline";
  }
}

TEST_F(RastorCart, ClearingTheRunningBitStopsTheCoreAndKeepsThePipeline) {
  // An endless loop in the cache; the main CPU stops it through $3030.
  place(0, 0x8000, {kCache, kNop, inc(5), 0x05, 0xFD, kNop});
  place(0, 0x9000, {0x33, kStop, kNop});
  insert();
  start();
  advance(2000);
  ASSERT_TRUE(running());
  EXPECT_EQ(io_read(0x303F), 0x80);
  // Which byte is waiting depends on where in the loop the core was stopped, so the test records
  // it and does not assume one.
  const uint8_t pipeline = s->prefetch;
  io_write(0x3030, 0x00);
  EXPECT_FALSE(running());
  EXPECT_EQ(io_read(0x303E), 0x00);
  EXPECT_EQ(io_read(0x303F), 0x00) << "the cache base returns to 0";
  for (uint8_t v : s->line_valid) EXPECT_EQ(v, 0);
  EXPECT_EQ(s->prefetch, pipeline);
  const uint16_t r5 = get_r(5);
  advance(2000);
  EXPECT_EQ(get_r(5), r5) << "stopped";
  // Restarting runs the kept byte first.
  s->prefetch = 0xA7;  // R7 = next byte (the byte at the new R15)
  io_write(0x301E, 0x00);
  io_write(0x301F, 0x90);
  ASSERT_TRUE(run_until_stopped());
  EXPECT_EQ(get_r(7), 0x0033);
}

TEST_F(RastorCart, MainCpuSeesTheVectorPatternWhileTheCoreOwnsTheRom) {
  rom[0x7FEA] = 0x55;
  rom[0x7FEB] = 0x66;
  place(0, 0x8000, {0x05, 0xFE, kNop});  // spins
  insert();
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x55) << "stopped: the ROM itself";
  io_write(0x303A, kRastorModeRomOwned);
  // The mode bit alone changes nothing: the ROM is taken from the main CPU only while the core is
  // also running.
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x55);
  start();
  advance(100);
  ASSERT_TRUE(running());
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 8);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEB), 1);
  // Odd addresses read 1 and the even ones 0, 4, 8 or 12, so the interrupt vectors point to
  // 0x0100, 0x0104, 0x0108 and 0x010C. The low four address bits choose the entry: $FFEA reads 8.
  const uint8_t expected[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(cart_read(cart, 0x00, static_cast<uint16_t>(0xFFF0 + k)), expected[k]) << k;
  EXPECT_EQ(rastor_cpu_read_rom(s, 0x7FEE, 0xEE), 12);
  io_write(0x303A, 0);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFEA), 0x55) << "running, but the ROM is the main CPU's";
}

TEST_F(RastorCart, MainCpuReadsOpenBusWhileTheCoreOwnsTheRam) {
  place(0, 0x8000, {0x05, 0xFE, kNop});
  ram_size = 0x20000;
  insert();
  cart_write(cart, 0x71, 0x1234, 0x9C);
  EXPECT_EQ(cart->ram[0x11234], 0x9C);
  EXPECT_EQ(cart_read(cart, 0xF1, 0x1234), 0x9C) << "banks $F0/$F1 mirror $70/$71";
  io_write(0x303A, kRastorModeRamOwned);
  start();
  advance(100);
  // A direct call returns the fallback value given by the caller. The next check goes through the
  // cartridge, which supplies 0.
  EXPECT_EQ(rastor_cpu_read_ram(s, 0x11234, 0xAA), 0xAA);
  EXPECT_EQ(cart_read(cart, 0x71, 0x1234), 0x00) << "the cartridge passes open bus 0";
  cart_write(cart, 0x71, 0x1234, 0x3D);
  EXPECT_EQ(cart->ram[0x11234], 0x3D) << "writes always reach the RAM";
  io_write(0x303A, 0);
  EXPECT_EQ(cart_read(cart, 0x71, 0x1234), 0x3D);
}

TEST_F(RastorCart, TheCoresBusMapsRomRamAndNothingElse) {
  rom[rom_offset(0x05, 0x9234)] = 0x11;  // banks $00-$3F: 32 KiB halves
  rom[0x0A1234] = 0x22;                  // banks $40-$5F: flat
  // Banks from $40 on map 64 KiB each, so bank $45 is ROM offset 0x050000. In banks $00 to $3F
  // each bank is 32 KiB, which puts $05:9234 at 0x29234.
  rom[0x051234] = 0x23;                  // (masked to the 1 MiB ROM)
  ram_size = 0x20000;
  insert();
  cart->ram[0x01234] = 0x33;
  cart->ram[0x11234] = 0x44;
  EXPECT_EQ(rastor_bus_read(s, 0x059234), 0x11);
  EXPECT_EQ(rastor_bus_read(s, 0x451234), 0x23);
  EXPECT_EQ(rastor_bus_read(s, 0x4A1234), 0x22);
  EXPECT_EQ(rastor_bus_read(s, 0x701234), 0x33);
  EXPECT_EQ(rastor_bus_read(s, 0x711234), 0x44);
  EXPECT_EQ(rastor_bus_read(s, 0x601234), 0x00);
  EXPECT_EQ(rastor_bus_read(s, 0x721234), 0x00);
  EXPECT_EQ(rastor_bus_read(s, 0x7E1234), 0x00);
  rastor_bus_write(s, 0x711235, 0x55);
  rastor_bus_write(s, 0x059234, 0x66);
  // Bank $72 is not RAM. If its address were just masked to 128 KiB, the write would land at
  // 0x01234, which is why that byte is checked again below.
  rastor_bus_write(s, 0x721234, 0x77);
  EXPECT_EQ(cart->ram[0x11235], 0x55);
  EXPECT_EQ(cart->rom[rom_offset(0x05, 0x9234)], 0x11) << "ROM is never written";
  EXPECT_EQ(cart->ram[0x01234], 0x33);

  // Opcodes from unmapped banks read 0, the stop instruction.
  insert();
  // The value is an opcode that loads R5, so a core that wrongly read RAM here would run on past
  // its first fetched byte.
  cart->ram[0x18000] = 0xA5;  // where bank $65's $8000 would fall if it were RAM
  start(0x8000, 0x65);
  ASSERT_TRUE(run_until_stopped(10));
  EXPECT_EQ(rastor_instructions_executed(s), 2u) << "the prefetched no-operation and the stop";
}

TEST_F(RastorCart, CodeRunsFromRamBanks) {
  ram_size = 0x20000;
  for (const uint8_t bank : {0x70, 0x71}) {
    // Inserted inside the loop and before the code is written, because the program goes into the
    // RAM of the new cartridge.
    insert();
    const std::vector<uint8_t> code = {0xA5, bank, kStop, kNop};
    // The low bit of the bank number picks the 64 KiB half: $70:0400 is RAM offset 0x00400 and
    // $71:0400 is 0x10400.
    for (size_t i = 0; i < code.size(); ++i) cart->ram[(bank & 1) * 0x10000 + 0x400 + i] = code[i];
    start(0x0400, bank);
    ASSERT_TRUE(run_until_stopped());
    EXPECT_EQ(get_r(5), bank);
  }
}

// ---- lifecycle ---------------------------------------------------------------------------

TEST(RastorLifecycle, EveryEntryPointAcceptsNull) {
  EXPECT_EQ(rastor_cpu_read_io(nullptr, 0x3030), 0);
  rastor_cpu_write_io(nullptr, 0x301F, 1);
  // Reads without a chip give back the caller's fallback value, so a distinct one is passed to
  // each call.
  EXPECT_EQ(rastor_cpu_read_rom(nullptr, 5, 0x7A), 0x7A);
  EXPECT_EQ(rastor_cpu_read_ram(nullptr, 5, 0x7B), 0x7B);
  rastor_cpu_write_ram(nullptr, 5, 1);
  rastor_sync(nullptr, 100);
  rastor_reset(nullptr);
  rastor_destroy(nullptr);
  rastor_run_one(nullptr);
  rastor_step_clocks(nullptr, 5);
  EXPECT_FALSE(rastor_irq_pending(nullptr));
  EXPECT_EQ(rastor_get_enhancement_mode(nullptr), 0u);
  EXPECT_EQ(rastor_set_widescreen(nullptr, 8, 0, 0, 0, 2, 100), nullptr);
  rastor_set_enhancement_mode(nullptr, 1);
  rastor_set_widescreen_replay_zero_words(nullptr, nullptr, 0);
  rastor_latch_widescreen_frame(nullptr);
  EXPECT_EQ(rastor_get_widescreen_frame(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rastor_instructions_executed(nullptr), 0u);
}

TEST(RastorLifecycle, CreationAndResetState) {
  std::vector<uint8_t> rom(0x8000, 0);
  std::vector<uint8_t> ram(0x10000, 0);
  RastorState* s = rastor_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(), static_cast<uint32_t>(ram.size()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->version, 4);
  EXPECT_EQ(s->prefetch, 0x01);
  EXPECT_EQ(s->primary.key, 0xFFFF);
  EXPECT_EQ(s->secondary.key, 0xFFFF);
  // The mask is the size minus one, which works because the sizes in use are powers of two.
  EXPECT_EQ(s->rom_mask, 0x7FFFu);
  EXPECT_EQ(s->ram_mask, 0xFFFFu);
  EXPECT_EQ(s->status, 0);

  // Dirty every part, then reset.
  rastor_set_enhancement_mode(s, 1);
  ASSERT_NE(rastor_set_widescreen(s, 16, 0, 0x8000, 0, 2, 100), nullptr);
  // Kept so that the check after the reset can tell the same buffer from one that was freed and
  // made again.
  uint8_t* pixels = s->render_pixels;
  // From here to the reset each field gets a value different from its reset value, so a field that
  // the reset forgets fails its own check.
  for (uint16_t& r : s->r) r = 0x5555;
  s->status = 0xFFFF;
  s->irq_line = 1;
  s->cache_base = 0x1230;
  s->line_valid[3] = 1;
  s->primary.key = 5;
  s->primary.pending = 3;
  s->colour = 9;
  s->cycles_due = -77;
  s->rom_delay = 4;
  s->ram_delay = 3;
  s->armed = 1;
  s->frame_valid = 1;
  s->frame_width = 300;
  s->match_pc = 0x8000;
  rastor_reset(s);
  EXPECT_EQ(s->status, 0);
  EXPECT_EQ(s->r[3], 0);
  EXPECT_EQ(s->irq_line, 0);
  EXPECT_EQ(s->cache_base, 0);
  EXPECT_EQ(s->line_valid[3], 0);
  EXPECT_EQ(s->primary.key, 0xFFFF);
  EXPECT_EQ(s->primary.pending, 0);
  EXPECT_EQ(s->colour, 0);
  EXPECT_EQ(s->cycles_due, 0);
  EXPECT_EQ(s->rom_delay, 0u);
  EXPECT_EQ(s->ram_delay, 0u);
  EXPECT_EQ(s->prefetch, 0x01);
  EXPECT_EQ(s->version, 4);
  EXPECT_EQ(s->armed, 0);
  EXPECT_EQ(s->frame_valid, 0);
  EXPECT_EQ(s->frame_width, 0);
  EXPECT_EQ(s->match_pc, 0);
  // The reset clears the machine and the frame in progress. The memory pointers and the widescreen
  // settings belong to whoever set up the chip and have to survive.
  EXPECT_EQ(s->rom, rom.data());
  EXPECT_EQ(s->ram, ram.data());
  EXPECT_EQ(s->render_pixels, pixels) << "the widescreen buffers are kept";
  EXPECT_EQ(rastor_get_enhancement_mode(s), 1u);
  EXPECT_EQ(s->side_extension, 16);
  rastor_destroy(s);
}

TEST(RastorLifecycle, SizesThatAreNotPowersOfTwoAreUsedUpToOne) {
  std::vector<uint8_t> rom(0x9000, 0xEE);
  std::vector<uint8_t> ram(0x3000, 0);
  RastorState* s = rastor_create(rom.data(), static_cast<uint32_t>(rom.size()), ram.data(), static_cast<uint32_t>(ram.size()));
  // Each size is cut to the largest power of two that fits, 0x9000 to 0x8000 and 0x3000 to 0x2000,
  // so that addresses can be masked. The rest of the buffer is not used.
  EXPECT_EQ(s->rom_size, 0x8000u);
  EXPECT_EQ(s->ram_size, 0x2000u);
  rastor_cpu_write_ram(s, 0x2FFF, 0x12);
  // 0x2FFF masked with 0x1FFF is 0x0FFF. The buffer does have a byte at 0x2FFF, but it lies beyond
  // the used size and must stay 0.
  EXPECT_EQ(ram[0x0FFF], 0x12) << "masked inside the buffer";
  EXPECT_EQ(ram[0x2FFF], 0x00);
  rastor_destroy(s);
  // Null pointers with non-zero sizes: the chip has to treat the memory as absent and not rely on
  // the sizes.
  RastorState* empty = rastor_create(nullptr, 0x8000, nullptr, 0x10000);
  EXPECT_EQ(rastor_cpu_read_rom(empty, 0x1234, 0x3C), 0x3C);
  EXPECT_EQ(rastor_cpu_read_ram(empty, 0x1234, 0x3D), 0x3D);
  rastor_cpu_write_ram(empty, 0x1234, 0x3E);
  EXPECT_EQ(rastor_bus_read(empty, 0x701234), 0);
  rastor_cpu_write_io(empty, 0x301F, 0x80);
  // The first sync after creation records the time and runs nothing, so a second one is needed to
  // give the core cycles.
  rastor_sync(empty, 1);
  rastor_sync(empty, 10000);
  EXPECT_FALSE(empty->status & kRastorRunning) << "nothing mapped: the core fetches a stop";
  rastor_destroy(empty);
}

// The chip has no save-state block: a load restores the cartridge RAM and
// leaves the core reset, whatever it was doing when the state was taken.
TEST_F(RastorCart, AStateLoadLeavesTheCoreResetAndTheRamRestored) {
  // The offset 0xFB is -5 from 0x8005, back to 0x8000. Each pass raises R5 and writes it to RAM,
  // so the RAM keeps changing for as long as the core runs.
  place(0, 0x8000, {inc(5), src(5), stw(6), 0x05, 0xFB, kNop});  // counts into RAM forever
  insert();
  set_r(6, 0x0100);
  io_write(0x3039, 1);
  start();
  advance(5000);
  ASSERT_TRUE(running());
  uint64_t size = 0;
  {
    // A stream without a buffer just counts, which gives the size to allocate for the real save.
    SaveLoadStream count = saveload_memory_stream(nullptr, 0, true);
    cart_saveload(cart, &count);
    size = count.position;
  }
  EXPECT_EQ(size, cart->ram_size) << "no block beyond the save RAM";
  std::vector<uint8_t> block(size);
  SaveLoadStream save = saveload_memory_stream(block.data(), block.size(), true);
  cart_saveload(cart, &save);
  const std::vector<uint8_t> ram_at_save = ram();
  // Makes sure that the saved RAM already holds part of the count, or restoring it could not be
  // told from clearing it.
  EXPECT_NE(ram_at_save[0x100] | ram_at_save[0x101], 0);

  advance(5000);
  // The RAM must have moved on before the load, otherwise finding the old contents afterwards
  // would prove nothing.
  EXPECT_NE(ram(), ram_at_save);
  // Set after the save, so the 0 checked below shows that the load resets the chip's
  // configuration.
  io_write(0x3037, 0x80);
  SaveLoadStream load = saveload_memory_stream(block.data(), block.size(), false);
  cart_saveload(cart, &load);
  EXPECT_EQ(ram(), ram_at_save);
  EXPECT_FALSE(running());
  EXPECT_EQ(get_r(5), 0);
  EXPECT_EQ(get_r(15), 0);
  EXPECT_EQ(s->config, 0);
  EXPECT_EQ(s->prefetch, 0x01);
  // The largest time value stands for no sync so far. Keeping the old time would make the chip
  // owe, or lose, the gap between the save and the load.
  EXPECT_EQ(s->last_master_time, UINT64_MAX) << "the next sync only anchors the clock";
  advance(5000);
  EXPECT_EQ(ram(), ram_at_save) << "a reset core stays stopped";
}

}  // namespace
