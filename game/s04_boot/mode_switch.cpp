// The game-mode switch and the NMI-vector installs around the game's second
// wait loop ($80:80F7).
#include <cstdint>

#include "game/bodies.h"
#include "game/s04_boot/steps.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

// The mode switch: blank the screen, send the music data once, start the step
// list $81E3, prepare the sprite-table DMA, keep the screen blank and install
// $80AB as the NMI routine (continues in CODE_808110, which does not return).
uint32_t CODE_80806F_M0X0(CpuState* st) {
  BODY("CODE_80806F_M0X0", 0x80806F);
  RUN(0x80806F, 34);
  b.sep(0x20);
  b.lda_imm(0x01);
  b.sta(b.abs(0x4200));
  b.stz(b.abs(0x420C));
  b.lda_imm(0x8F);
  b.sta(b.abs(0x2100));
  b.stz(b.abs(0x2133));
  b.rep(0x30);
  CALL_JSL(0x808083, 0x80C239);
  RUN(0x808087, 27);
  b.stz(b.abs(wram::ModeSwitch_Word1A6D));
  b.stz(b.abs(wram::ModeSwitch_Runs));
  b.lda_imm(0x0000);
  b.sta(b.abs(wram::Debug_Mode));
  b.lda_imm(0x81E3);
  CALL_JSR(0x808096, 0x81C9);
  RUN(0x808099, 6);
  CALL_JSR(0x808099, 0xA93F);
  RUN(0x80809C, 19);
  b.lda_imm(0x8080);
  b.sta(b.abs(wram::Screen_Brightness));
  b.stz(b.abs(0x2102));
  b.lda_imm(0x80AB);
  TAIL(0x808110);
}

// Vector install with NMI re-enable: Game_NmiVector = A, both interrupt flags
// acknowledged, the NMI flag read until clear, $4200 = $81, then the wait
// with an 8-bit accumulator.
uint32_t CODE_808110_M0X0(CpuState* st) {
  BODY("CODE_808110_M0X0", 0x808110);
  RUN(0x808110, 15);
  b.sta(b.dp(0x1C));
  b.sep(0x20);
  b.lda(b.abs(0x4211));
  b.lda(b.abs(0x4210));
  if (const uint32_t r = boot_share::wait_nmi_flag_clear(b, 0x80811A)) return r;
  RUN(0x808121, 13);
  b.lda_imm(0x81);
  b.sta(b.abs(0x4200));
  b.stz(b.abs(0x4016));
  TAIL(0x8080F7);  // BRA $80F7
}

// Installs $80AB and falls into the wait.
uint32_t CODE_8080F2_M0X0(CpuState* st) {
  BODY("CODE_8080F2_M0X0", 0x8080F2);
  RUN(0x8080F2, 7);
  b.lda_imm(0x80AB);
  b.sta(b.dp(0x1C));
  TAIL(0x8080F7);
}

namespace {

// WAI at $80F7; the branch back to it is at $80F8, where a yield resumes.
uint32_t wait_for_nmi(CpuState* st, const char* name) {
  BODY(name, 0x8080F7);
  RUN(0x8080F7, 3);
  WAI(0x8080F8);
  return b.leave(0);
}

}  // namespace

uint32_t CODE_8080F7_M0X0(CpuState* st) { return wait_for_nmi(st, "CODE_8080F7_M0X0"); }
uint32_t CODE_8080F7_M1X0(CpuState* st) { return wait_for_nmi(st, "CODE_8080F7_M1X0"); }

// Counts its runs in the high byte of $1A6B, shows the brightness, then
// installs $80AB and waits.
uint32_t CODE_8080FA_M0X0(CpuState* st) {
  BODY("CODE_8080FA_M0X0", 0x8080FA);
  RUN(0x8080FA, 32);
  b.lda_imm(0x0100);
  b.clc();
  b.adc(b.abs(wram::ModeSwitch_Runs));
  b.sta(b.abs(wram::ModeSwitch_Runs));
  b.sep(0x20);
  b.lda(b.abs(wram::Screen_Brightness));
  b.sta(b.abs(0x2100));
  b.rep(0x20);
  TAIL(0x8080F2);  // BRA $80F2
}
