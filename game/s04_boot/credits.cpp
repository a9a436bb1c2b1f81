// The logic parts of the two level types on which the end credits play.
#include <cstdint>

#include "game/bodies.h"
#include "game/s04_boot/steps.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using boot_share::jsl;
using boot_share::jsr;
using boot_share::pause_test;

// The camera moves only horizontally (its vertical words are put back after
// the scanner, the actor loop and the camera ran), the vertical shake is
// damped, one actor is drawn at a fixed place, and a mirrored per-line table
// is built in bank $7F.
uint32_t CODE_809A02_M0X0(CpuState* st) {
  BODY("CODE_809A02_M0X0", 0x809A02);
  RUN_STEPS(jsr(0x809A02, 0xA257), pause_test(0x809A05, 0x8099FF));
  RUN(0x809A07, 26);
  b.lda(b.abs(wram::Camera_Y));
  b.pha();
  b.lda(b.abs(wram::Camera_Y2));
  b.pha();
  CALL_JSL(0x809A0F, 0xBDF8A2);
  RUN_STEPS(jsl(0x809A13, 0xBF8000), jsr(0x809A17, 0x9BEC));
  RUN(0x809A1A, 27);
  b.pla();
  b.sta(b.abs(wram::Camera_Y2));
  b.pla();
  b.sta(b.abs(wram::Camera_Y));
  b.lda(b.abs(wram::ScreenShake_Y));
  if (b.eq()) {
    b.branch_taken();
  } else {
    // Nine arithmetic shifts right: CMP #$8000 copies the sign into carry.
    RUN(0x809A27, 50);
    for (int i = 0; i < 9; ++i) {
      b.cmp_imm(0x8000);
      b.ror_a();
    }
    b.sta(b.abs(wram::ScreenShake_Y));
  }
  RUN_STEPS(jsr(0x809A4E, 0xA150), jsl(0x809A51, 0x81D311));
  RUN(0x809A55, 6);
  b.ldy(b.dp(0xDD));
  if (b.eq()) {
    b.branch_taken();
  } else {
    RUN(0x809A59, 14);
    b.ldx_imm(0x10A0);
    b.lda_imm(0x0E10);
    CALL_JSL(0x809A5F, 0xBBA772);
  }
  RUN_STEPS(jsl(0x809A63, 0xB8B503), jsr(0x809A67, 0xA203));

  // The table: W(0) = Camera_X / 4, D = NOT(Camera_X + Camera_X / 16);
  // W(k+1) = swap(swap(W(k)) + D); W(k) to $7F:0201 + 3k and $7F:03E1 - 3k.
  RUN(0x809A6A, 54);
  b.pea(0x807F);
  b.plb();
  b.lda(b.lng(wram::Camera_X));
  b.lsr_a();
  b.lsr_a();
  b.sta(b.dp(0x6C));
  b.lsr_a();
  b.lsr_a();
  b.clc();
  b.adc(b.lng(wram::Camera_X));
  b.eor_imm(0xFFFF);
  b.sta(b.dp(0x4C));
  b.lda(b.dp(0x6C));
  b.ldx_imm(0x0001);
  b.ldy_imm(0x01E1);
  b.clc();
table:
  LOOP_HEAD();
  RUN(0x809A8B, 41);  // each 16-bit indexed store counted at 6 cycles, as the data sheet counts it
  b.sta(b.absx(0x0200));
  b.sta(b.absy(0x0200));
  b.xba();
  b.clc();
  b.adc(b.dp(0x4C));
  b.xba();
  b.inx();
  b.inx();
  b.inx();
  b.dey();
  b.dey();
  b.dey();
  b.cpx_imm(0x00C1);
  if (b.ne()) {
    b.branch_taken();
    goto table;
  }
  RUN(0x809AA1, 7);
  b.plb();
  TAIL(0x80AFBA);
}

// On level $5E the joypads are not read and the level cannot be paused; the
// end-credits controller's entry 4 runs in place of the tilemap streaming.
uint32_t CODE_809AA8_M0X0(CpuState* st) {
  BODY("CODE_809AA8_M0X0", 0x809AA8);
  RUN(0x809AA8, 9);
  b.lda(b.dp(0x3E));
  b.cmp_imm(0x005E);
  if (b.eq()) {
    b.branch_taken();
  } else {
    RUN_STEPS(jsr(0x809AAF, 0xA257), pause_test(0x809AB2, 0x809AA5));
  }
  RUN_STEPS(jsl(0x809AB4, 0xBDF8A2), jsl(0x809AB8, 0xBF8000), jsr(0x809ABC, 0x9BEC), jsr(0x809ABF, 0xA150),
            jsl(0x809AC2, 0x81D30C), jsr(0x809AC6, 0xA203));
  STEP_JMP(0x809AC9, 3, 0x80AFBA);
}
