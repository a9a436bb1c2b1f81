// The work of callees that the screens' loaders share (stub work for
// qel_test::Stub, written for 8-bit A and 16-bit X and Y).
#pragma once

#include <string>

namespace qel_test {

// The work-RAM reset at $B8:8261: DP $4A-$FF and $0687-$1FFF cleared.
inline const std::string kWorkRamResetWork = R"(
    SEP #$20
    LDX #$00B5
    dp: STZ $4A,X
    DEX
    BPL dp
    LDX #$1978
    low: STZ $0687,X
    DEX
    BPL low
    REP #$20)";

}  // namespace qel_test
