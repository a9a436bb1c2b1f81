// The credits script reader's guest code that no listing holds (the image's
// own), as its stated steps read it, for the images of tests that run the
// reader: the jumps through DP $7C (hook and called routine) and DP $7A
// (in-place routine), and what goes on after a called routine's RTL: the
// script behind the five-byte call command, one byte past the position saved
// in DP $8A. Without it a call command runs into whatever the image holds.
#pragma once

#include <string>

namespace qel_test {

inline std::string credits_reader_code() {
  return "org $81:D93E\nJMP ($007C)\norg $81:D974\nJMP ($007C)\norg $81:D98F\nJMP ($007A)\n"
         "org $81:D911\nLDX $82\nLDY $8A\nINY\nJMP $D8F9\n";
}

}  // namespace qel_test
