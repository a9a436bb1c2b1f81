// The synthetic guest program that the desktop program's tests and benchmarks
// run: a 4 MiB image with a few instructions at the game's reset and NMI entries.
#pragma once

#include "testsupport/asm816.h"
#include "testsupport/rom_image.h"

namespace program_test {

// A tiny guest: the reset code switches to native mode, blanks the screen,
// enables the NMI and waits; the NMI handler (at the game's NMI entry) counts
// frames at $7E:0010, sets the backdrop colour to pure green and turns the
// screen on.
constexpr const char* kGreenGuest = R"(
  org $00:8000
    SEI
    CLC
    XCE
    SEP #$30
    LDA #$80
    STA $2100
    LDA #$81
    STA $4200
  idle:
    WAI
    BRA idle
  org $00:A968
    LDA $4210
    INC $10
    STZ $2121
    LDA #$E0
    STA $2122
    LDA #$03
    STA $2122
    LDA #$0F
    STA $2100
    RTI
)";

inline qel_test::RomImage guest_image(const char* source, qel_test::RomMap map = qel_test::RomMap::HiRom) {
  qel_test::RomImage rom(4u << 20, map);
  qel_test::assemble(source).place(rom);
  return rom;
}

}  // namespace program_test
