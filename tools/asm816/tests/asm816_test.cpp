// The assembler: every instruction form against hand-encoded bytes, its
// lengths against the interpreter, widths by digits, labels and branches,
// address assertions, chunks and placement into a synthetic image.
#include "tools/asm816/asm816.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "runtime/interp816.h"
#include "testsupport/flat_bus.h"
#include "testsupport/rom_image.h"
#include "testsupport/test_env.h"

namespace {

using qel_test::assemble;
using qel_test::assemble_bytes;
using qel_test::try_assemble;

// Both table tests read these entries: the first compares all the bytes, while the second uses
// bytes[0] to pick out transfers and bytes.size() as the length the program counter must advance.
// An entry therefore needs at least its opcode byte.
struct Form {
  // LengthsAgreeWithTheInterpreter also reads this text to choose register widths: it looks for
  // `#$` and counts the characters after it. A 16-bit immediate must therefore be written with
  // `#$` and four digits, and a trailing space or note on an 8-bit one would be counted as digits.
  const char* src;
  // Operands are little-endian, so `$12:3456` is stored as 0x56, 0x34, 0x12. A block move stores
  // the destination bank before the source, so `MVN $7E,$7F` gives 0x54, 0x7F, 0x7E.
  std::vector<uint8_t> bytes;
};

// Assembled at $80:8000 (branch targets are relative to it).
const Form kForms[] = {
    // The accumulator group.
    {"ORA ($10,X)", {0x01, 0x10}},
    {"ORA $03,S", {0x03, 0x03}},
    {"ORA $10", {0x05, 0x10}},
    {"ORA [$10]", {0x07, 0x10}},
    {"ORA #$12", {0x09, 0x12}},
    {"ORA #$1234", {0x09, 0x34, 0x12}},
    {"ORA $1234", {0x0D, 0x34, 0x12}},
    {"ORA $12:3456", {0x0F, 0x56, 0x34, 0x12}},
    {"ORA ($10),Y", {0x11, 0x10}},
    {"ORA ($10)", {0x12, 0x10}},
    {"ORA ($03,S),Y", {0x13, 0x03}},
    {"ORA $10,X", {0x15, 0x10}},
    {"ORA [$10],Y", {0x17, 0x10}},
    {"ORA $1234,Y", {0x19, 0x34, 0x12}},
    {"ORA $1234,X", {0x1D, 0x34, 0x12}},
    {"ORA $123456,X", {0x1F, 0x56, 0x34, 0x12}},
    {"AND ($10,X)", {0x21, 0x10}},
    {"AND $03,S", {0x23, 0x03}},
    {"AND $10", {0x25, 0x10}},
    {"AND [$10]", {0x27, 0x10}},
    {"AND #$12", {0x29, 0x12}},
    {"AND #$1234", {0x29, 0x34, 0x12}},
    {"AND $1234", {0x2D, 0x34, 0x12}},
    {"AND $12:3456", {0x2F, 0x56, 0x34, 0x12}},
    {"AND ($10),Y", {0x31, 0x10}},
    {"AND ($10)", {0x32, 0x10}},
    {"AND ($03,S),Y", {0x33, 0x03}},
    {"AND $10,X", {0x35, 0x10}},
    {"AND [$10],Y", {0x37, 0x10}},
    {"AND $1234,Y", {0x39, 0x34, 0x12}},
    {"AND $1234,X", {0x3D, 0x34, 0x12}},
    {"AND $123456,X", {0x3F, 0x56, 0x34, 0x12}},
    {"EOR ($10,X)", {0x41, 0x10}},
    {"EOR $03,S", {0x43, 0x03}},
    {"EOR $10", {0x45, 0x10}},
    {"EOR [$10]", {0x47, 0x10}},
    {"EOR #$12", {0x49, 0x12}},
    {"EOR #$1234", {0x49, 0x34, 0x12}},
    {"EOR $1234", {0x4D, 0x34, 0x12}},
    {"EOR $12:3456", {0x4F, 0x56, 0x34, 0x12}},
    {"EOR ($10),Y", {0x51, 0x10}},
    {"EOR ($10)", {0x52, 0x10}},
    {"EOR ($03,S),Y", {0x53, 0x03}},
    {"EOR $10,X", {0x55, 0x10}},
    {"EOR [$10],Y", {0x57, 0x10}},
    {"EOR $1234,Y", {0x59, 0x34, 0x12}},
    {"EOR $1234,X", {0x5D, 0x34, 0x12}},
    {"EOR $123456,X", {0x5F, 0x56, 0x34, 0x12}},
    {"ADC ($10,X)", {0x61, 0x10}},
    {"ADC $03,S", {0x63, 0x03}},
    {"ADC $10", {0x65, 0x10}},
    {"ADC [$10]", {0x67, 0x10}},
    {"ADC #$12", {0x69, 0x12}},
    {"ADC #$1234", {0x69, 0x34, 0x12}},
    {"ADC $1234", {0x6D, 0x34, 0x12}},
    {"ADC $12:3456", {0x6F, 0x56, 0x34, 0x12}},
    {"ADC ($10),Y", {0x71, 0x10}},
    {"ADC ($10)", {0x72, 0x10}},
    {"ADC ($03,S),Y", {0x73, 0x03}},
    {"ADC $10,X", {0x75, 0x10}},
    {"ADC [$10],Y", {0x77, 0x10}},
    {"ADC $1234,Y", {0x79, 0x34, 0x12}},
    {"ADC $1234,X", {0x7D, 0x34, 0x12}},
    {"ADC $123456,X", {0x7F, 0x56, 0x34, 0x12}},
    {"STA ($10,X)", {0x81, 0x10}},
    {"STA $03,S", {0x83, 0x03}},
    {"STA $10", {0x85, 0x10}},
    {"STA [$10]", {0x87, 0x10}},
    {"STA $1234", {0x8D, 0x34, 0x12}},
    {"STA $12:3456", {0x8F, 0x56, 0x34, 0x12}},
    {"STA ($10),Y", {0x91, 0x10}},
    {"STA ($10)", {0x92, 0x10}},
    {"STA ($03,S),Y", {0x93, 0x03}},
    {"STA $10,X", {0x95, 0x10}},
    {"STA [$10],Y", {0x97, 0x10}},
    {"STA $1234,Y", {0x99, 0x34, 0x12}},
    {"STA $1234,X", {0x9D, 0x34, 0x12}},
    {"STA $123456,X", {0x9F, 0x56, 0x34, 0x12}},
    {"LDA ($10,X)", {0xA1, 0x10}},
    {"LDA $03,S", {0xA3, 0x03}},
    {"LDA $10", {0xA5, 0x10}},
    {"LDA [$10]", {0xA7, 0x10}},
    {"LDA #$12", {0xA9, 0x12}},
    {"LDA #$1234", {0xA9, 0x34, 0x12}},
    {"LDA $1234", {0xAD, 0x34, 0x12}},
    {"LDA $12:3456", {0xAF, 0x56, 0x34, 0x12}},
    {"LDA ($10),Y", {0xB1, 0x10}},
    {"LDA ($10)", {0xB2, 0x10}},
    {"LDA ($03,S),Y", {0xB3, 0x03}},
    {"LDA $10,X", {0xB5, 0x10}},
    {"LDA [$10],Y", {0xB7, 0x10}},
    {"LDA $1234,Y", {0xB9, 0x34, 0x12}},
    {"LDA $1234,X", {0xBD, 0x34, 0x12}},
    {"LDA $123456,X", {0xBF, 0x56, 0x34, 0x12}},
    {"CMP ($10,X)", {0xC1, 0x10}},
    {"CMP $03,S", {0xC3, 0x03}},
    {"CMP $10", {0xC5, 0x10}},
    {"CMP [$10]", {0xC7, 0x10}},
    {"CMP #$12", {0xC9, 0x12}},
    {"CMP #$1234", {0xC9, 0x34, 0x12}},
    {"CMP $1234", {0xCD, 0x34, 0x12}},
    {"CMP $12:3456", {0xCF, 0x56, 0x34, 0x12}},
    {"CMP ($10),Y", {0xD1, 0x10}},
    {"CMP ($10)", {0xD2, 0x10}},
    {"CMP ($03,S),Y", {0xD3, 0x03}},
    {"CMP $10,X", {0xD5, 0x10}},
    {"CMP [$10],Y", {0xD7, 0x10}},
    {"CMP $1234,Y", {0xD9, 0x34, 0x12}},
    {"CMP $1234,X", {0xDD, 0x34, 0x12}},
    {"CMP $123456,X", {0xDF, 0x56, 0x34, 0x12}},
    {"SBC ($10,X)", {0xE1, 0x10}},
    {"SBC $03,S", {0xE3, 0x03}},
    {"SBC $10", {0xE5, 0x10}},
    {"SBC [$10]", {0xE7, 0x10}},
    {"SBC #$12", {0xE9, 0x12}},
    {"SBC #$1234", {0xE9, 0x34, 0x12}},
    {"SBC $1234", {0xED, 0x34, 0x12}},
    {"SBC $12:3456", {0xEF, 0x56, 0x34, 0x12}},
    {"SBC ($10),Y", {0xF1, 0x10}},
    {"SBC ($10)", {0xF2, 0x10}},
    {"SBC ($03,S),Y", {0xF3, 0x03}},
    {"SBC $10,X", {0xF5, 0x10}},
    {"SBC [$10],Y", {0xF7, 0x10}},
    {"SBC $1234,Y", {0xF9, 0x34, 0x12}},
    {"SBC $1234,X", {0xFD, 0x34, 0x12}},
    {"SBC $123456,X", {0xFF, 0x56, 0x34, 0x12}},
    // Read-modify-write.
    {"ASL $10", {0x06, 0x10}},
    {"ASL A", {0x0A}},
    {"ASL", {0x0A}},
    {"ASL $1234", {0x0E, 0x34, 0x12}},
    {"ASL $10,X", {0x16, 0x10}},
    {"ASL $1234,X", {0x1E, 0x34, 0x12}},
    {"ROL $10", {0x26, 0x10}},
    {"ROL A", {0x2A}},
    {"ROL $1234", {0x2E, 0x34, 0x12}},
    {"ROL $10,X", {0x36, 0x10}},
    {"ROL $1234,X", {0x3E, 0x34, 0x12}},
    {"LSR $10", {0x46, 0x10}},
    {"LSR A", {0x4A}},
    {"LSR $1234", {0x4E, 0x34, 0x12}},
    {"LSR $10,X", {0x56, 0x10}},
    {"LSR $1234,X", {0x5E, 0x34, 0x12}},
    {"ROR $10", {0x66, 0x10}},
    {"ROR A", {0x6A}},
    {"ROR $1234", {0x6E, 0x34, 0x12}},
    {"ROR $10,X", {0x76, 0x10}},
    {"ROR $1234,X", {0x7E, 0x34, 0x12}},
    {"DEC $10", {0xC6, 0x10}},
    {"DEC A", {0x3A}},
    {"DEA", {0x3A}},
    {"DEC $1234", {0xCE, 0x34, 0x12}},
    {"DEC $10,X", {0xD6, 0x10}},
    {"DEC $1234,X", {0xDE, 0x34, 0x12}},
    {"INC $10", {0xE6, 0x10}},
    {"INC A", {0x1A}},
    {"INA", {0x1A}},
    {"INC $1234", {0xEE, 0x34, 0x12}},
    {"INC $10,X", {0xF6, 0x10}},
    {"INC $1234,X", {0xFE, 0x34, 0x12}},
    {"TSB $10", {0x04, 0x10}},
    {"TSB $1234", {0x0C, 0x34, 0x12}},
    {"TRB $10", {0x14, 0x10}},
    {"TRB $1234", {0x1C, 0x34, 0x12}},
    // BIT, STZ and the index group.
    {"BIT #$12", {0x89, 0x12}},
    {"BIT #$1234", {0x89, 0x34, 0x12}},
    {"BIT $10", {0x24, 0x10}},
    {"BIT $1234", {0x2C, 0x34, 0x12}},
    {"BIT $10,X", {0x34, 0x10}},
    {"BIT $1234,X", {0x3C, 0x34, 0x12}},
    {"STZ $10", {0x64, 0x10}},
    {"STZ $10,X", {0x74, 0x10}},
    {"STZ $1234", {0x9C, 0x34, 0x12}},
    {"STZ $1234,X", {0x9E, 0x34, 0x12}},
    {"STX $10", {0x86, 0x10}},
    {"STX $1234", {0x8E, 0x34, 0x12}},
    {"STX $10,Y", {0x96, 0x10}},
    {"STY $10", {0x84, 0x10}},
    {"STY $1234", {0x8C, 0x34, 0x12}},
    {"STY $10,X", {0x94, 0x10}},
    {"LDX #$12", {0xA2, 0x12}},
    {"LDX #$1234", {0xA2, 0x34, 0x12}},
    {"LDX $10", {0xA6, 0x10}},
    {"LDX $1234", {0xAE, 0x34, 0x12}},
    {"LDX $10,Y", {0xB6, 0x10}},
    {"LDX $1234,Y", {0xBE, 0x34, 0x12}},
    {"LDY #$12", {0xA0, 0x12}},
    {"LDY #$1234", {0xA0, 0x34, 0x12}},
    {"LDY $10", {0xA4, 0x10}},
    {"LDY $1234", {0xAC, 0x34, 0x12}},
    {"LDY $10,X", {0xB4, 0x10}},
    {"LDY $1234,X", {0xBC, 0x34, 0x12}},
    {"CPX #$12", {0xE0, 0x12}},
    {"CPX #$1234", {0xE0, 0x34, 0x12}},
    {"CPX $10", {0xE4, 0x10}},
    {"CPX $1234", {0xEC, 0x34, 0x12}},
    {"CPY #$12", {0xC0, 0x12}},
    {"CPY #$1234", {0xC0, 0x34, 0x12}},
    {"CPY $10", {0xC4, 0x10}},
    {"CPY $1234", {0xCC, 0x34, 0x12}},
    // Branches from $80:8000.
    {"BPL $8012", {0x10, 0x10}},
    {"BMI $7F82", {0x30, 0x80}},
    {"BVC $8081", {0x50, 0x7F}},
    {"BVS $8002", {0x70, 0x00}},
    {"BCC $8000", {0x90, 0xFE}},
    {"BCS $80:8010", {0xB0, 0x0E}},
    {"BNE $8005", {0xD0, 0x03}},
    {"BEQ $7FF0", {0xF0, 0xEE}},
    {"BRA $8004", {0x80, 0x02}},
    {"BRL $9000", {0x82, 0xFD, 0x0F}},
    {"BRL $7000", {0x82, 0xFD, 0xEF}},
    {"PER $9000", {0x62, 0xFD, 0x0F}},
    // Jumps, calls and returns.
    {"JMP $1234", {0x4C, 0x34, 0x12}},
    {"JMP $12:3456", {0x5C, 0x56, 0x34, 0x12}},
    {"JML $B8:8261", {0x5C, 0x61, 0x82, 0xB8}},
    {"JMP ($1234)", {0x6C, 0x34, 0x12}},
    {"JMP ($1234,X)", {0x7C, 0x34, 0x12}},
    {"JML [$1234]", {0xDC, 0x34, 0x12}},
    {"JMP [$1234]", {0xDC, 0x34, 0x12}},
    {"JSR $1234", {0x20, 0x34, 0x12}},
    {"JSR ($1234,X)", {0xFC, 0x34, 0x12}},
    {"JSL $B8:8261", {0x22, 0x61, 0x82, 0xB8}},
    {"JSL $B88261", {0x22, 0x61, 0x82, 0xB8}},
    {"RTS", {0x60}},
    {"RTL", {0x6B}},
    {"RTI", {0x40}},
    // Stack.
    {"PHA", {0x48}},
    {"PLA", {0x68}},
    {"PHX", {0xDA}},
    {"PLX", {0xFA}},
    {"PHY", {0x5A}},
    {"PLY", {0x7A}},
    {"PHP", {0x08}},
    {"PLP", {0x28}},
    {"PHB", {0x8B}},
    {"PLB", {0xAB}},
    {"PHD", {0x0B}},
    {"PLD", {0x2B}},
    {"PHK", {0x4B}},
    {"PEA $C2AE", {0xF4, 0xAE, 0xC2}},
    {"PEA #$1234", {0xF4, 0x34, 0x12}},
    {"PEI ($10)", {0xD4, 0x10}},
    // Flags, transfers, the rest.
    {"CLC", {0x18}},
    {"SEC", {0x38}},
    {"CLI", {0x58}},
    {"SEI", {0x78}},
    {"CLV", {0xB8}},
    {"CLD", {0xD8}},
    {"SED", {0xF8}},
    {"REP #$30", {0xC2, 0x30}},
    {"SEP #$20", {0xE2, 0x20}},
    {"XCE", {0xFB}},
    {"TAX", {0xAA}},
    {"TAY", {0xA8}},
    {"TXA", {0x8A}},
    {"TYA", {0x98}},
    {"TXY", {0x9B}},
    {"TYX", {0xBB}},
    {"TSX", {0xBA}},
    {"TXS", {0x9A}},
    {"TCS", {0x1B}},
    {"TSC", {0x3B}},
    {"TCD", {0x5B}},
    {"TDC", {0x7B}},
    {"XBA", {0xEB}},
    {"INX", {0xE8}},
    {"INY", {0xC8}},
    {"DEX", {0xCA}},
    {"DEY", {0x88}},
    {"NOP", {0xEA}},
    {"WAI", {0xCB}},
    {"STP", {0xDB}},
    {"WDM #$55", {0x42, 0x55}},
    {"MVN $7E,$7F", {0x54, 0x7F, 0x7E}},
    {"MVP $7E,$7F", {0x44, 0x7F, 0x7E}},
    {"MVN #$01,#$02", {0x54, 0x02, 0x01}},
    {"BRK", {0x00}},
    {"BRK #$12", {0x00, 0x12}},
    {"COP #$12", {0x02, 0x12}},
    {"COP $12", {0x02, 0x12}},
    // Lower case and spacing.
    {"lda ( $10 ) , y", {0xB1, 0x10}},
    {"sta $7f:0000,x", {0x9F, 0x00, 0x00, 0x7F}},
};

// Assembles one form at a time, so an encoding cannot hide behind a neighbour's bytes, and gathers
// the opcodes met on the way. The closing loop over 0 to 255 then fails for an opcode whose last
// form is removed from the table.
TEST(Asm816, EveryInstructionFormMatchesItsHandEncoding) {
  std::set<int> opcodes;
  for (const Form& f : kForms) {
    // The origin matters for relative forms, whose operand counts from the next instruction. `BMI
    // $7F82` is 0x7F82 - 0x8002 = -128, stored as 0x80; `BRL $7000` is three bytes long, so 0x7000
    // - 0x8003 = 0xEFFD, stored as 0xFD, 0xEF.
    const qel_test::AsmResult r = try_assemble(f.src, 0x808000);
    // A form that does not assemble ends the test here, while a byte mismatch below is reported
    // and the loop goes on to the next form.
    ASSERT_TRUE(r.ok()) << f.src << ": " << r.error;
    EXPECT_EQ(r.bytes(), f.bytes) << f.src;
    // This has to be a fatal check because the next line indexes chunks[0].
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(r.chunks[0].address, 0x808000u);
    // The opcode is taken from the hand-written bytes, not from the assembler's output, so the
    // coverage check speaks about the table itself.
    opcodes.insert(f.bytes[0]);
  }
  // The table reaches every opcode, so every encoding is pinned by hand.
  for (int op = 0; op < 256; ++op) EXPECT_TRUE(opcodes.count(op)) << "opcode " << op;
}

// The interpreter and the assembler must agree on how long each instruction
// is; both are checked against each other for everything that falls through.
TEST(Asm816, LengthsAgreeWithTheInterpreter) {
  // Opcodes after which the program counter need not be the next address: relative branches,
  // jumps, calls, returns, and BRK and COP, which go through a vector. PER (0x62) is left out
  // although its operand is relative, because it pushes the computed address and runs on.
  const std::set<uint8_t> transfers = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x80, 0x82, 0x4C, 0x5C,
                                       0x6C, 0x7C, 0xDC, 0x20, 0x22, 0xFC, 0x60, 0x6B, 0x40, 0x00, 0x02};
  // One bus serves all forms. A short form can leave bytes of a longer predecessor behind it,
  // which does no harm because a single instruction is run from $80:8000 per form.
  qel_test::FlatBus bus;
  for (const Form& f : kForms) {
    if (transfers.count(f.bytes[0])) continue;
    qel_test::reset_runtime();
    // A zeroed state for each form keeps registers and flags from the previous instruction, such
    // as SED or TCS, out of the next one.
    Interp816State st{};
    // Setup is given no memory callbacks, so the bus has to be attached before the opcode runs, or
    // the fetch would have nothing to read from.
    interp816_setup(&st, nullptr, nullptr, nullptr);
    bus.attach(&st);
    bus.put(0x808000, f.bytes);
    st.pb = 0x80;
    st.pc = 0x8000;
    st.s = 0x01FF;
    // MVN and MVP take the byte count minus one in A and stay on their own address until it wraps
    // to $FFFF. With 0 the move ends after one byte and the program counter reaches $8003; a
    // larger count would leave it at $8000.
    st.a = 0;  // block moves run once
    const std::string src = f.src;
    const size_t hash = src.find("#$");
    // The 2 stands for the `#$` itself, leaving the digit count: `LDA #$1234` has 10 - 4 - 2 = 4
    // and is wide, `LDA #$12` has 2 and is not. The comma test keeps out `MVN #$01,#$02`, whose 7
    // remaining characters are two bank bytes and no 16-bit value.
    const bool wide = hash != std::string::npos && src.size() - hash - 2 >= 4 && src.find(',', hash) == std::string::npos;
    // 0x30 sets M and X together and 0x00 clears both, so LDA, which follows M, and LDX, which
    // follows X, need no separate treatment. The flags must be in place before the opcode runs,
    // since they decide how many immediate bytes it fetches.
    interp816_setFlags(&st, wide ? 0x00 : 0x30);
    interp816_runOpcode(&st);
    // For `LDA #$1234` this expects $8003, the address after opcode and two operand bytes. Had the
    // width been chosen wrongly, the interpreter would stop at $8002.
    EXPECT_EQ(st.pc, 0x8000 + f.bytes.size()) << f.src;
  }
}

// Leading zeros carry meaning here: the value 0x12 becomes direct page, absolute or long depending
// on whether 2, 4 or 6 digits are written. assemble_bytes supplies origin 0, so these sources need
// no `org`.
TEST(Asm816, WidthsFollowTheDigitsWritten) {
  EXPECT_EQ(assemble_bytes("LDA #$80"), (std::vector<uint8_t>{0xA9, 0x80}));
  EXPECT_EQ(assemble_bytes("LDA #$0080"), (std::vector<uint8_t>{0xA9, 0x80, 0x00}));
  EXPECT_EQ(assemble_bytes("LDA $12"), (std::vector<uint8_t>{0xA5, 0x12}));
  EXPECT_EQ(assemble_bytes("LDA $0012"), (std::vector<uint8_t>{0xAD, 0x12, 0x00}));
  EXPECT_EQ(assemble_bytes("LDA $000012"), (std::vector<uint8_t>{0xAF, 0x12, 0x00, 0x00}));
  EXPECT_EQ(assemble_bytes("LDA $00:0012"), (std::vector<uint8_t>{0xAF, 0x12, 0x00, 0x00}));
  EXPECT_EQ(assemble_bytes("STA $7F:0000,X"), (std::vector<uint8_t>{0x9F, 0x00, 0x00, 0x7F}));
  // A decimal number has no digit width, so the suffix supplies it: 16 becomes 0x10 padded to
  // three bytes for `.l`, and to two for `.w` on the next line.
  EXPECT_EQ(assemble_bytes("LDA.l 16,X"), (std::vector<uint8_t>{0xBF, 0x10, 0x00, 0x00}));
  EXPECT_EQ(assemble_bytes("LDA.w #16"), (std::vector<uint8_t>{0xA9, 0x10, 0x00}));
  // Widths the mnemonic or the mode do not have are errors.
  EXPECT_FALSE(try_assemble("REP #$0030", 0).ok());
  // Origin 0 is passed in these failing cases because a missing origin is an error of its own and
  // would make them fail for the wrong reason. Here the decimal 16 has neither digits nor a suffix
  // to give it a width.
  EXPECT_FALSE(try_assemble("LDA #16", 0).ok());
  // STA has no immediate mode in the instruction set, so a well-formed operand is still refused.
  EXPECT_FALSE(try_assemble("STA #$12", 0).ok());
  EXPECT_FALSE(try_assemble("STX $123456", 0).ok());
  // JSR takes a 16-bit address; a long target needs JSL, and the assembler does not switch between
  // them by itself as it does for `JMP $12:3456`.
  EXPECT_FALSE(try_assemble("JSR $12:3456", 0).ok());
  // The pointer of an indirect JMP is a 16-bit address, so two digits are refused instead of being
  // widened to `$0012`.
  EXPECT_FALSE(try_assemble("JMP ($12)", 0).ok());
  EXPECT_FALSE(try_assemble("LDA $1234567", 0).ok());
  // Three digits after the bank are refused, not padded to `$12:0345`.
  EXPECT_FALSE(try_assemble("LDA $12:345", 0).ok());
  EXPECT_FALSE(try_assemble("FOO $12", 0).ok());
}

// Mixes backward, forward and externally supplied labels in one stream. Forward references such as
// `JSR sub` work because an instruction's length follows from its mnemonic and suffix, before the
// label's address is known.
TEST(Asm816, LabelsBranchesAndSeparators) {
  const qel_test::AsmResult r = assemble(R"(
    org $80:BA50
start:  LDX #$10            // a loop
loop:   DEX; BNE loop
        JSR sub; JSL far
        BRA done
sub:    RTS
done:   JMP start
        LDA.l table,X
        LDA table,X
        PEA table
table:  dw sub, done
        dl far
        db $01, 2
  )", qel_test::kAsmNoOrigin, {{"far", 0xB88261}});
  EXPECT_EQ(r.label("start"), 0x80BA50u);
  EXPECT_EQ(r.label("loop"), 0x80BA52u);
  const uint32_t sub = r.label("sub");
  const uint32_t done = r.label("done");
  // This address is read from the result and then used to build the expected bytes, so the byte
  // comparison alone would accept a misplaced table. The check against $80:BA6C further down
  // closes that gap.
  const uint32_t table = r.label("table");
  EXPECT_EQ(sub, 0x80BA5Eu);
  EXPECT_EQ(done, 0x80BA5Fu);
  // The branch bytes count from the following instruction: `BNE loop` is $BA52 - $BA55 = -3, or
  // 0xFD, and `BRA done` is $BA5F - $BA5E = 1. The same label gives three operand bytes with
  // `LDA.l` (0xBF, bank 0x80 last) and two without the suffix (0xBD).
  const std::vector<uint8_t> want = {
      0xA2, 0x10,                                                  // LDX #$10
      0xCA, 0xD0, 0xFD,                                            // DEX; BNE loop
      0x20, 0x5E, 0xBA, 0x22, 0x61, 0x82, 0xB8,                    // JSR sub; JSL far
      0x80, 0x01,                                                  // BRA done
      0x60,                                                        // RTS
      0x4C, 0x50, 0xBA,                                            // JMP start
      0xBF, static_cast<uint8_t>(table), static_cast<uint8_t>(table >> 8), 0x80,
      0xBD, static_cast<uint8_t>(table), static_cast<uint8_t>(table >> 8),
      0xF4, static_cast<uint8_t>(table), static_cast<uint8_t>(table >> 8),
      0x5E, 0xBA, 0x5F, 0xBA,                                      // dw sub, done
      0x61, 0x82, 0xB8,                                            // dl far
      0x01, 0x02,                                                  // db
  };
  EXPECT_EQ(r.bytes(), want);
  EXPECT_EQ(table, 0x80BA6Cu);
  // The table holds 4 + 3 + 2 = 9 bytes, so the end is $BA6C + 9 = $BA75, one past the last byte.
  // The symbol `far` is an address passed in and adds no bytes.
  EXPECT_EQ(r.end(), 0x80BA75u);
  // An unknown name must throw, since a returned zero would look like a valid address.
  EXPECT_THROW(r.label("nowhere"), std::out_of_range);
}

TEST(Asm816, BranchOutOfRangeNamesTheLine) {
  // The NOP lies at $8000 and the BNE at $8001, so the offset counts from $8003: $80A0 - $8003 =
  // 157, beyond the +127 a signed byte can hold.
  const qel_test::AsmResult r = try_assemble("org $80:8000\nNOP\nBNE $80A0\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error.find("line 3"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("out of branch range"), std::string::npos) << r.error;
  EXPECT_TRUE(try_assemble("org $80:8000\nNOP\nBNE $8082\n").ok());  // +127 reaches
  // The low 16 bits of this target are within reach, so it is the bank alone that makes it an
  // error.
  EXPECT_FALSE(try_assemble("org $80:8000\nBNE $81:8000\n").ok());  // another bank
  EXPECT_FALSE(try_assemble("org $80:8000\nBNE nowhere\n").ok());
  // JMP with a label is absolute and carries 16 bits, so a label in bank $81 cannot be expressed
  // from bank $80. Without the error the jump would land at $80:8000.
  EXPECT_FALSE(try_assemble("org $80:8000\nJMP far\norg $81:8000\nfar: RTS\n").ok());
}

TEST(Asm816, AddressAssertionCatchesAWrongLength) {
  // LDA #$0080 is three bytes, so the NOP is at $80:9003, not $80:9002.
  const qel_test::AsmResult wrong = try_assemble(R"(org $80:9000
LDA #$0080
assert $80:9002
NOP)");
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error.find("line 4"), std::string::npos) << wrong.error;
  // The message has to give both addresses, the one reached and the one demanded, so that the
  // difference shows how many bytes the stream is off.
  EXPECT_NE(wrong.error.find("$80:9003"), std::string::npos) << wrong.error;
  EXPECT_NE(wrong.error.find("$80:9002"), std::string::npos) << wrong.error;

  // The same with addresses in front of each line, as routines are listed.
  const qel_test::AsmResult listed = try_assemble(R"(
$80:9713 LDA $3E
$80:9715 ASL A
$80:9716 ASL A
$80:9717 TAX
$80:9718 PHX
$80:9719 JSR ($C5BD,X)
$80:971C PLX
$80:971D JMP ($C5BF,X)
$80:9720)");
  ASSERT_TRUE(listed.ok()) << listed.error;
  // With no `org`, the first written address sets the origin; the later ones are then checked
  // against it.
  EXPECT_EQ(listed.chunks[0].address, 0x809713u);
  // The last line is an address without a statement, which pins the length of the final JMP: $971D
  // + 3 = $9720.
  EXPECT_EQ(listed.end(), 0x809720u);
  // Four digits make `LDA $003E` an absolute load of three bytes, so the ASL falls at $9716 and
  // not at the $9715 written before it.
  const qel_test::AsmResult bad = try_assemble("$80:9713 LDA $003E\n$80:9715 ASL A\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error.find("line 2"), std::string::npos) << bad.error;
  // An assertion at the end checks where the stream stops.
  EXPECT_FALSE(try_assemble("org $80:9000\nLDA #$80\nassert $80:9003\n").ok());
  // The matching success case: `LDA #$80` is two bytes, so the stream ends at $9002. It shows that
  // the failure above comes from the address and not from an assertion without a following
  // statement.
  EXPECT_TRUE(try_assemble("org $80:9000\nLDA #$80\nassert $80:9002\n").ok());
}

// Covers errors that depend on the whole source, such as origin, bank limits, duplicate labels and
// overlapping chunks, more than on one operand.
TEST(Asm816, OtherErrors) {
  EXPECT_FALSE(try_assemble("NOP").ok());  // no origin
  // The instruction needs $FFFF and two more bytes; it is refused instead of wrapping to $0000 or
  // running on into bank $81.
  EXPECT_FALSE(try_assemble("org $80:FFFF\nLDA #$1234\n").ok());  // runs past the bank
  EXPECT_FALSE(try_assemble("org $80:8000\nx: NOP\nx: NOP\n").ok());
  EXPECT_FALSE(try_assemble("org $80:8000\nNOP; NOP\norg $80:8001\nNOP\n").ok());  // overlap
  // The same kind of failure reaches the caller as an exception here, because assemble throws
  // where try_assemble fills in the error text.
  EXPECT_THROW(assemble("org $80:8000\nLDA (\n"), qel_test::AsmError);
}

TEST(Asm816, ChunksArePlacedIntoARomImage) {
  qel_test::RomImage rom;
  const qel_test::AsmResult r = assemble(R"(
    org $80:9000
    JSL $B8:8261
    RTS
    org $B8:8261
    LDA #$01; RTL
  )");
  // Each `org` opens a chunk, and this check must be fatal because chunks[1] is indexed below.
  ASSERT_EQ(r.chunks.size(), 2u);
  EXPECT_EQ(r.chunks[0].address, 0x809000u);
  EXPECT_EQ(r.chunks[1].address, 0xB88261u);
  // RomImage takes runs of bytes through put(address, bytes), which selects the template overload
  // of place and writes a chunk at a time.
  r.place(rom);
  EXPECT_EQ(rom.get8(0x809000), 0x22);
  // JSL is four bytes long, so the RTS sits at $9004; in the second chunk the two-byte LDA puts
  // the RTL at $8263. Reading these addresses checks whole chunks, not just their first bytes.
  EXPECT_EQ(rom.get8(0x809004), 0x60);
  EXPECT_EQ(rom.get8(0xB88261), 0xA9);
  EXPECT_EQ(rom.get8(0xB88263), 0x6B);
  // HiROM maps bank $80 offset $9000 and bank $C0 offset $9000 to the same byte.
  EXPECT_EQ(rom.get8(0xC09000), 0x22);
}

}  // namespace
