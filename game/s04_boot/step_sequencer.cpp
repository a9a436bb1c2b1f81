// The game-mode step sequencer: a list of stage routines in the ROM image,
// the current stage's offset in Game_StepRoutine, its index in
// Game_StepIndex; and the switch that turns the interrupts off before a
// level loads.
//
//   $80:81C1  JSR $81D1 ; RTL              advance, for far callers
//   $80:81C5  JSR $81C9 ; RTL              start, for far callers
//   $80:81C9  STA $050A ; STZ $050C ; BRA $81D4     start the list in A
//   $80:81D1  INC $050C                             advance (falls into the load)
//   $80:81D4  LDA $050C ; ASL A ; CLC ; ADC $050A ; TAX
//             LDA $00,X ; STA $0508 ; RTS           load the stage (bank $00)
//   $80:81E3  the step list (data)
//   $80:81F5  SEP #$20 ; STZ $420C ; STZ $4200 ; REP #$20 ; RTS
#include "game/near_calls.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

uint32_t CODE_8081C1_M0X0(CpuState* st) { return near_calls_then_rtl<0x8081C1, 0x81D1>(st, "CODE_8081C1_M0X0"); }

uint32_t CODE_8081C5_M0X0(CpuState* st) { return near_calls_then_rtl<0x8081C5, 0x81C9>(st, "CODE_8081C5_M0X0"); }

uint32_t CODE_8081C9_M0X0(CpuState* st) {
  BODY("CODE_8081C9_M0X0", 0x8081C9);
  RUN(0x8081C9, 13);
  b.sta(b.abs(Game_StepList));
  b.stz(b.abs(Game_StepIndex));
  TAIL(0x8081D4);  // BRA $81D4: the load returns for this routine
}

uint32_t CODE_8081D1_M0X0(CpuState* st) {
  BODY("CODE_8081D1_M0X0", 0x8081D1);
  RUN(0x8081D1, 8);
  b.inc(b.abs(Game_StepIndex));
  TAIL(0x8081D4);
}

uint32_t CODE_8081D4_M0X0(CpuState* st) {
  BODY("CODE_8081D4_M0X0", 0x8081D4);
  RUN(0x8081D4, 32);
  b.lda(b.abs(Game_StepIndex));
  b.asl_a();
  b.clc();
  b.adc(b.abs(Game_StepList));
  b.tax();
  b.lda(b.dpx(0x00));  // bank $00: the list is read through the bank-$00 view of the ROM
  b.sta(b.abs(Game_StepRoutine));
  return b.rts(0x8081E2);
}

uint32_t CODE_8081F5_M0X0(CpuState* st) {
  BODY("CODE_8081F5_M0X0", 0x8081F5);
  RUN(0x8081F5, 20);
  b.sep(0x20);
  b.stz(b.abs(0x420C));
  b.stz(b.abs(0x4200));
  b.rep(0x20);
  return b.rts(0x8081FF);
}
