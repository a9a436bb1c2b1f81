// A small 65816 assembler: it turns instruction streams written the way the
// game's routines are listed into bytes at guest addresses. The body generator
// reads the game's listings with it, and tests place guest routines and stubs
// in synthetic images with it, to run the same code in the interpreter and as
// a recompiled body.
//
// Source form, one or more statements per line:
//   - `;` separates statements on a line ("STZ $2116; LDA #$A8B2; STA $4302");
//     `//` starts a comment.
//   - Operand widths follow the digits written: `#$80` is an 8-bit immediate,
//     `#$0080` a 16-bit one; `$12` is direct page, `$1234` absolute, `$123456`
//     or `$12:3456` long. 1-2 hex digits make a byte, 3-4 a word, 5-6 a long.
//   - Modes: `#imm`, `dp`, `dp,X`, `dp,Y`, `sr,S`, `(dp)`, `(dp,X)`, `(dp),Y`,
//     `[dp]`, `[dp],Y`, `(sr,S),Y`, `abs`, `abs,X`, `abs,Y`, `long`, `long,X`,
//     `(abs)`, `(abs,X)`, `[abs]`, `A` (or nothing) for the accumulator.
//   - Branches, BRL and PER take the target address (`BNE $BA60`, `BRL loop`);
//     a target out of reach is an error. `MVN $7E,$7F` moves from bank $7E to
//     bank $7F (source first; the bytes are opcode, destination, source).
//     A bare `BRK` is the single opcode byte; `BRK #$xx` adds a signature.
//   - Labels: `name:` before a statement. A label operand is absolute (JSL and
//     JML: long) unless the mnemonic carries a width suffix: `.b` direct page /
//     8-bit, `.w` absolute / 16-bit, `.l` long (`LDA.l table,X`). A label may be
//     followed by `+$n` or `-$n`. Plain decimal numbers need such a suffix.
//   - Directives: `org $80:9000` sets the address of what follows;
//     `assert $80:9003` demands that the next statement (or the end of the
//     source) lies at that address; a line may also begin with its address
//     (`$80:9003 LDA $3E`), which asserts it, or sets it when no origin is known
//     yet. `db`, `dw`, `dl` emit bytes, words and long addresses.
//   - Notes: ` @...` after a statement is kept with it, unread by the
//     assembler (the body generator reads its annotations from there). Text in
//     double quotes may hold `;`, `//` and `@`.
//   - With `AsmOptions::keep_directives`, a statement that begins with a dot and
//     an unknown word (`.routine CODE_808000 M0X0`) is kept as a directive
//     record instead of being an error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel_test {

struct AsmChunk {
  uint32_t address;  // 24-bit guest address of the first byte
  std::vector<uint8_t> bytes;
};

// One statement of the source, in source order.
struct AsmStatement {
  enum class Kind { Instruction, Data, Directive };
  Kind kind = Kind::Instruction;
  int line = 0;                  // 1-based source line
  uint32_t address = 0;          // 24-bit address (instructions and data)
  uint32_t size = 0;             // bytes emitted
  bool address_written = false;  // the statement began with its own address
  std::string text;              // as written, without the address, labels and note
  std::string note;              // what followed ` @`, without the `@`; empty when none
  std::vector<std::string> labels;  // labels defined right before it
};

struct AsmOptions {
  bool keep_directives = false;
};

struct AsmResult {
  std::vector<AsmChunk> chunks;  // in source order; `org` starts a new one
  std::map<std::string, uint32_t> labels;
  std::vector<AsmStatement> statements;
  std::string error;  // "line N: ..." when the source did not assemble

  bool ok() const { return error.empty(); }
  // The 24-bit address of a label; throws std::out_of_range naming it.
  uint32_t label(const std::string& name) const;
  // All bytes of all chunks, in order (for a single stream: its encoding).
  std::vector<uint8_t> bytes() const;
  // Address after the last byte of the last chunk.
  uint32_t end() const;
  // Calls `put` for every byte at its guest address.
  void place(const std::function<void(uint32_t, uint8_t)>& put) const;
  // Writes every chunk into an image that takes a run of bytes at a guest
  // address (`put(address, bytes)`, as the test images do).
  template <class Image>
    requires requires(Image& image, uint32_t address, const std::vector<uint8_t>& bytes) {
      image.put(address, bytes);
    }
  void place(Image& image) const {
    for (const AsmChunk& c : chunks) image.put(c.address, c.bytes);
  }
};

class AsmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using AsmSymbols = std::map<std::string, uint32_t>;
constexpr uint32_t kAsmNoOrigin = 0xFFFFFFFFu;

// Assembles `source`; errors are reported in the result.
AsmResult try_assemble(const std::string& source, uint32_t origin = kAsmNoOrigin, const AsmSymbols& symbols = {});
AsmResult try_assemble(const std::string& source, const AsmOptions& options);
// The same, throwing AsmError with the message on failure.
AsmResult assemble(const std::string& source, uint32_t origin = kAsmNoOrigin, const AsmSymbols& symbols = {});
// The bytes of a stream assembled at `origin` (throws AsmError).
std::vector<uint8_t> assemble_bytes(const std::string& source, uint32_t origin = 0);

// Addressing modes, as the opcode table knows them.
enum class AsmMode {
  Imp, Acc, Imm, Dp, DpX, DpY, Sr, DpInd, DpIndX, DpIndY, DpIndL, DpIndLY, SrIndY,
  Abs, AbsX, AbsY, Long, LongX, AbsInd, AbsIndX, AbsIndL, Rel8, Rel16, Move,
};
// What an opcode byte is: its mnemonic (one canonical name per opcode) and mode.
struct AsmOpcode {
  const char* mnemonic;
  AsmMode mode;
};
AsmOpcode asm816_decode(uint8_t opcode);
// Bytes after the opcode, given the widths of the accumulator and index
// registers (immediates of the accumulator group follow M, of LDX/LDY/CPX/CPY X).
int asm816_operand_bytes(uint8_t opcode, bool m8, bool x8);

}  // namespace qel_test
