// Pieces of the register blocks that end the level vertical-blank parts: the
// brightness and the scroll registers from the camera. None charges cycles;
// the bodies' runs count them.
#pragma once

#include <cstdint>

#include "game/wram.h"
#include "runtime/body_kit.h"

namespace boot_share {

// SEP #$20 ; LDA $051A ; STA $2100 ; REP #$20 (14 cycles, 10 bytes).
inline void show_brightness(kit::Body& b) {
  b.sep(0x20);
  b.lda(b.abs(wram::Screen_Brightness));
  b.sta(b.abs(0x2100));
  b.rep(0x20);
}

// With an 8-bit accumulator: LDA var ; STA reg ; LDA var+1 ; STA reg, a word
// to a write-twice register (16 cycles, 12 bytes).
inline void copy_word(kit::Body& b, uint16_t var, uint16_t reg) {
  b.lda(b.abs(var));
  b.sta(b.abs(reg));
  b.lda(b.abs(static_cast<uint16_t>(var + 1)));
  b.sta(b.abs(reg));
}

// With an 8-bit accumulator: Camera_X to BG1's horizontal and Camera_Y to
// its vertical scroll (32 cycles, 24 bytes).
inline void copy_camera_to_bg1(kit::Body& b) {
  copy_word(b, wram::Camera_X, 0x210D);
  copy_word(b, wram::Camera_Y, 0x210E);
}

// SEP #$20 ; STA reg ; XBA ; STA reg: A's low byte, then its high byte, to a
// write-twice register (14 cycles, 9 bytes).
inline void both_bytes(kit::Body& b, uint16_t reg) {
  b.sep(0x20);
  b.sta(b.abs(reg));
  b.xba();
  b.sta(b.abs(reg));
}

}  // namespace boot_share
