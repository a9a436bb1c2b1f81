// A spawn routine's slot search written in front of its stub, for fixtures
// whose stubs log the slot a spawn found.
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/call_log.h"

namespace qel_test {

// At the routine's entry (`at`) a jump to `search_at`, where the first slot
// of [first, end) whose Sprite_Type is 0 is looked for; found: DP $86 = the
// slot, A = the slot, carry clear; none: DP $86 = 0, A = 0, carry set; then
// X = DP $82 and a jump to the stub's code at `stub_at` (a Stub placed
// in_place there, with the routine's tag), so that the stub logs what the
// search found.
inline std::string spawn_search_source(uint32_t at, uint32_t search_at, uint32_t stub_at, uint16_t first,
                                       uint16_t end) {
  return "org " + long_address(at) + "\n JML " + long_address(search_at) + "\norg " + long_address(search_at) +
         "\n LDX #$" + hex_word(first) + "\nsp_next: LDA $0D45,X; BEQ sp_found; INX; INX; CPX #$" + hex_word(end) +
         "; BCC sp_next\n STZ $86; LDA #$0000; LDX $82; SEC; JML " + long_address(stub_at) +
         "\nsp_found: STX $86; TXA; LDX $82; CLC; JML " + long_address(stub_at) + "\n";
}

}  // namespace qel_test
