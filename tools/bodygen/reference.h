// The addresses the reference writes, and the check that holds written
// addresses to them.
//
// A statement that begins with its address says the reference gives that
// address, and the address pins a run (a point where a body may yield and
// the interpreter resume from the player's image), whether the statement is
// given or reconstructed. Such an address must be one the reference writes
// (as $BB:HHHH, as a bare $HHHH in a bank it is written beside, or in a
// routine name such as CODE_80C246 or bank_BE_B719), the entry of a routine
// whose name the reference uses, or continue given code from an earlier such
// address without a gap (Listing::continues). A layout check that pins
// nothing is written `assert $BB:HHHH`. A routine's entry, written or not,
// must be held by the reference in some form, or its name listed there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/bodygen/listing.h"

namespace bodygen {

// What an address the reference writes inside an instruction or a table is,
// where no statement begins there.
enum class InnerKind {
  Return,   // the return address a call pushes: the last byte of a JSR, JSL or JSR (abs,X)
  End,      // the last byte of a range the reference states
  Operand,  // a byte of an instruction that the reference reads as data
  Variant,  // an address of the variant's image, where the mod's patch puts an
            // instruction that the game's image does not begin there
};

// An instruction the reference names at an address: `$BB:HHHH = JSL` (its
// mnemonic) or `$BB:HHHH = LDA #$2C40` (with its operand, assembled there).
struct ReferenceInstruction {
  uint32_t address = 0;
  std::string text;      // as written after `=`
  std::string mnemonic;  // upper case
  bool has_operand = false;
  int line = 0;
};

struct ReferenceAddresses {
  std::string path;
  std::set<uint32_t> full;      // $BB:HHHH, and the addresses routine names carry
  std::map<uint32_t, int> lines;  // the first line that writes each of `full`
  std::map<uint32_t, InnerKind> inner;  // full addresses marked as lying inside a statement
  std::map<uint32_t, int> inner_lines;  // the line of each mark
  std::set<uint32_t> examples;  // addresses of examples: not of the game's image, vouch for nothing
  // Bare $HHHH, each with the banks the reference writes it beside (it
  // vouches for the offset in those banks and their mirrors only).
  std::map<uint32_t, std::set<uint32_t>> offsets;
  std::set<std::string> names;  // routine names
  std::vector<ReferenceInstruction> instructions;

  // Written in some form (looking through the mirror of banks $00-$3F in
  // $80-$BF for offsets $8000 and up): with its bank, or as a bare offset in
  // one of the banks listed for it.
  bool holds(uint32_t address) const;
};

// A line without its comment: `#` to the end, except where `#$` begins an
// immediate.
std::string without_comment(const std::string& line);

// One entry a line: `$BB:HHHH`, `$BB:HHHH return|end|operand|variant|example`,
// `$BB:HHHH = INSTRUCTION`, `$HHHH in $BB,$BB...` or a routine name. `#` begins a comment,
// except where it begins an immediate (`#$`). Throws Error ("path:line:
// message") on a malformed line.
ReferenceAddresses parse_reference_addresses(const std::string& path, const std::string& text);

// Throws Error (one "listing:line: message" line for each) when statements
// begin with an address that the reference does not write and that does not
// continue given code (given statements and reconstructed ones alike), and
// when a routine's entry is neither held by the reference nor the entry of
// a routine it names.
void check_written_addresses(const Listing& listing, const ReferenceAddresses& reference);

}  // namespace bodygen
