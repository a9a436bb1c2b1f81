// The addresses the reference writes, and the check that holds written
// addresses to them.
//
// A statement that begins with its address says the reference gives that
// address, and the address pins a run (a point where a body may yield and
// the interpreter resume from the player's image), whether the statement is
// given or reconstructed. Such an address must be one the reference writes
// (as $BB:HHHH, as a bare $HHHH, or in a routine name such as CODE_80C246 or
// bank_BE_B719), the entry of a routine whose name the reference uses, or
// continue given code from an earlier such address without a gap. A layout
// check that pins nothing is written `assert $BB:HHHH`.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "tools/bodygen/listing.h"

namespace bodygen {

struct ReferenceAddresses {
  std::set<uint32_t> full;      // $BB:HHHH, and the addresses routine names carry
  std::set<uint32_t> offsets;   // bare $HHHH
  std::set<std::string> names;  // routine names

  // Written in some form (looking through the mirror of banks $00-$3F in
  // $80-$BF for offsets $8000 and up).
  bool holds(uint32_t address) const;
};

// One entry a line: `$BB:HHHH`, `$HHHH` or a routine name; `#` begins a
// comment. Throws Error ("path:line: message") on a malformed line.
ReferenceAddresses parse_reference_addresses(const std::string& path, const std::string& text);

// Throws Error (one "listing:line: message" line for each) when statements
// begin with an address that the reference does not write and that does not
// continue given code: given statements and reconstructed ones alike.
void check_written_addresses(const Listing& listing, const ReferenceAddresses& reference);

}  // namespace bodygen
