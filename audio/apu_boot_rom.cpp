// The audio processor's 64-byte boot program, mapped at $FFC0-$FFFF after reset.
//
// It clears $0001-$00EF, shows $AA/$BB on ports 0/1 and waits for $CC on port 0.
// Then, for every command, it takes the destination from ports 2-3 into
// $0000-$0001 and echoes port 0. With port 1 = 0 it jumps to the destination
// (A = X = Y = 0). Otherwise it waits for port 0 = 0 and receives a block: each
// time port 0 equals the expected counter Y it stores port 1 at [$00]+Y (the
// high byte at $01 advancing when Y wraps) and echoes Y; when port 0 runs 1 to
// 128 ahead of Y (Y - port 0 negative) the block ends and the next command
// starts with that port-0 value.
#include "audio/apu.h"

// clang-format off
const uint8_t bootRom[64] = {
  0xCD, 0xEF,        // FFC0 MOV X,#$EF
  0xBD,              // FFC2 MOV SP,X
  0xE8, 0x00,        // FFC3 MOV A,#0
  0xC6,              // FFC5 clear: MOV (X),A
  0x1D,              // FFC6 DEC X
  0xD0, 0xFC,        // FFC7 BNE clear
  0x8F, 0xAA, 0xF4,  // FFC9 MOV $F4,#$AA
  0x8F, 0xBB, 0xF5,  // FFCC MOV $F5,#$BB
  0x78, 0xCC, 0xF4,  // FFCF wait: CMP $F4,#$CC
  0xD0, 0xFB,        // FFD2 BNE wait
  0xBA, 0xF6,        // FFD4 command: MOVW YA,$F6
  0xDA, 0x00,        // FFD6 MOVW $00,YA
  0xBA, 0xF4,        // FFD8 MOVW YA,$F4      A = port 0, Y = port 1
  0xC4, 0xF4,        // FFDA MOV $F4,A        echo
  0xDD,              // FFDC MOV A,Y
  0xD0, 0x03,        // FFDD BNE block
  0x1F, 0x00, 0x00,  // FFDF JMP [!$0000+X]   X is 0
  0xE4, 0xF4,        // FFE2 block: MOV A,$F4
  0xD0, 0xFC,        // FFE4 BNE block         wait for port 0 = 0
  0xFD,              // FFE6 MOV Y,A           expected counter 0
  0x7E, 0xF4,        // FFE7 receive: CMP Y,$F4
  0xD0, 0x0D,        // FFE9 BNE other
  0xE4, 0xF5,        // FFEB MOV A,$F5
  0xD7, 0x00,        // FFED MOV [$00]+Y,A
  0xCB, 0xF4,        // FFEF MOV $F4,Y         echo the counter
  0xFC,              // FFF1 INC Y
  0xD0, 0xF3,        // FFF2 BNE receive
  0xAB, 0x01,        // FFF4 INC $01
  0x2F, 0xEF,        // FFF6 BRA receive
  0x10, 0xED,        // FFF8 other: BPL receive  port 0 behind: keep waiting
  0x2F, 0xD8,        // FFFA BRA command        port 0 ahead: next command
  0x00, 0x00,        // FFFC (unused)
  0xC0, 0xFF,        // FFFE reset vector $FFC0
};
// clang-format on
static_assert(sizeof(bootRom) == 64);
