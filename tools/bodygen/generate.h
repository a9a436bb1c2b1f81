// From a listing to C++: the bodies of every routine in each of its flag
// modes (written in the body kit, runtime/body_kit.h), the routine list the
// dispatch table is built from, the declarations of the bodies, and the
// assembled image for tests.
#pragma once

#include <string>

#include "tools/bodygen/listing.h"

namespace bodygen {

struct GenOptions {
  std::string family;         // a C identifier naming the listing's image (for example boot_joypad)
  std::string routines_file;  // how the generated C++ includes the routine list (an include path)
  std::string cpp_file;       // the generated C++ file's own name, for its #line directives
  std::string name_space;     // when set, the bodies and their declarations live in this C++ namespace
};

struct Output {
  std::string cpp;           // the bodies
  std::string routines_inc;  // QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1) lines
  std::string routine_rows_inc;  // the same list as QEL_TEST_ROUTINE_ROW(...) lines, the rows of the tests' routine checks
  std::string bodies_h;      // declarations of the bodies and plain-named dispatchers, for code that names them
  std::string runs_inc;      // QEL_BODY_RUN(name, mode, start, end, pinned) lines: every run of every body, for tests
  std::string image_h;       // the listing's bytes and labels for tests
  // QEL_BOUND_SITE(routine, entry, site, bound, label, cycles) lines: every
  // bounded table transfer (@bound), where the bodies go to the label
  // without reading the table and charge the transfer's cycles, for an
  // interpreter that is to do as the bodies do there.
  std::string bound_sites_inc;
};

// Throws Error ("path:line: message") where the listing cannot be turned
// into bodies.
Output generate(const Listing& listing, const GenOptions& options);

// The CPU cycles of one instruction as the interpreter counts them with
// the given widths, a direct page whose low byte is 0, index registers that
// cross no page and a conditional branch not taken.
int static_cycles(const std::vector<uint8_t>& instruction, bool m8, bool x8);

}  // namespace bodygen
