/*
 * Holds the loop as assembler source; X steps by two up to $0800, so a pass makes 1024 turns
 * before restarting.
 */
#include "testsupport/busy_loop.h"

namespace qel_test {

const char* const kBusyLoopSource = R"(
    org $80:8000
start:
    REP #$30
    LDX #$0000
    LDY #$0002
loop:
    LDA $7E:1000,X
    CLC
    ADC #$0003
    STA $7E:2000,X
    LDA ($10),Y
    EOR $1234,X
    SEP #$20
    LDA $20
    INC $22
    REP #$20
    PHA
    PLA
    JSR sub
    INX
    INX
    CPX #$0800
    BNE loop
    BRA start
sub:
    ASL $24
    LSR A
    RTS
)";

}  // namespace qel_test
