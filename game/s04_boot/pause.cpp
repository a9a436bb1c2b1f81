// The pause and exit check of a paused level frame, and the routine that
// clears five state words on the way out of a level.
#include <cstdint>

#include "game/bodies.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

// Entered by the pause stubs' jump, so its RTS ends the level frame. Once per
// paused frame: the frame counter and the pause delay go down; while the delay
// has not run out a Start press only restarts it at 16; once it has, Start
// ends the pause (and beats Select), and Select leaves the level for the world
// map when the level allows it.
uint32_t CODE_809AFF_M0X0(CpuState* st) {
  BODY("CODE_809AFF_M0X0", 0x809AFF);
  RUN(0x809AFF, 17);
  b.dec(b.dp(0x28));
  b.dec(b.abs(wram::Pause_Countdown));
  if (b.mi()) {
    b.branch_taken();
    goto ready;
  }
  // Still settling.
  RUN(0x809B06, 10);
  b.lda(b.abs(wram::Pad_NewPressed));
  b.and_imm(wram::kButtonStart);
  if (b.eq()) {
    b.branch_taken();
    goto settle_done;
  }
  RUN(0x809B0E, 8);
  b.lda_imm(0x0010);
  b.sta(b.abs(wram::Pause_Countdown));
settle_done:
  RUN(0x809B14, 6);
  return b.rts(0x809B14);

ready:
  RUN(0x809B15, 18);
  b.lda_imm(0xFFFF);
  b.sta(b.abs(wram::Pause_Countdown));
  b.lda(b.abs(wram::Pad_NewPressed));
  b.and_imm(wram::kButtonStart | wram::kButtonSelect);
  if (b.ne()) {
    b.branch_taken();
  } else {
    RUN(0x809B23, 6);
    return b.rts(0x809B23);
  }
  RUN(0x809B24, 5);
  b.and_imm(wram::kButtonStart);
  if (b.ne()) {
    b.branch_taken();
    goto start;
  }

  // Select: the exit refusals.
  RUN(0x809B29, 9);
  b.lda(b.dp(0x3E));
  b.cmp_imm(0x0068);
  if (b.eq()) {
    b.branch_taken();
    goto refused;
  }
  RUN(0x809B30, 5);
  b.cmp_imm(0x00E0);
  if (b.cs()) {
    b.branch_taken();
    goto refused;
  }
  RUN(0x809B35, 10);
  b.lda(b.abs(wram::Level_Mode));
  b.and_imm(0x0400);
  if (b.ne()) {
    b.branch_taken();
    goto refused;
  }
  RUN(0x809B3D, 10);
  b.lda(b.abs(wram::Level_FlowNumber));
  b.cmp_imm(0x00EA);
  if (b.ne()) {
    b.branch_taken();
  } else {
    RUN(0x809B45, 3);
    b.lda_imm(0x0001);
  }
  RUN(0x809B48, 12);
  b.tax();
  // One more cycle when $0583 + X lies in another page.
  if (((wram::Level_ProgressFlags + st->x) ^ wram::Level_ProgressFlags) & 0xFF00) b.extra_cycles(1);
  b.lda(b.absx(wram::Level_ProgressFlags));
  b.and_imm(0x0001);
  if (b.eq()) {
    b.branch_taken();
    goto refused;
  }

  // Leaving the level for the world map.
  RUN(0x809B51, 26);
  b.stz(b.abs(wram::LevelExit_Word0516));
  b.stz(b.abs(wram::LevelExit_Word0518));
  b.stz(b.abs(wram::Buddy_Slot1));
  b.stz(b.abs(wram::Buddy_Slot2));
  CALL_JSR(0x809B5D, 0x9B8C);
  RUN(0x809B60, 35);
  b.lda_imm(0xFFBF);
  b.and_(b.abs(wram::Level_StateFlags));
  b.sta(b.abs(wram::Level_StateFlags));
  b.lda(b.abs(wram::Level_FlowNumber));
  b.sta(b.dp(0x40));
  b.sta(b.dp(0x3E));
  b.stz(b.abs(wram::Level_PersistLevel));
  TAIL(0x80E1F8);  // JML $80:E1F8

refused:
  RUN(0x809B77, 6);
  return b.rts(0x809B77);

start:
  RUN(0x809B78, 29);
  b.stz(b.abs(wram::Pause_Word1E3D));
  b.lda_imm(0xFFBF);
  b.and_(b.abs(wram::Level_StateFlags));
  b.sta(b.abs(wram::Level_StateFlags));
  b.lda_imm(0x002D);
  CALL_JSL(0x809B87, 0xBFFB27);
  RUN(0x809B8B, 6);
  return b.rts(0x809B8B);
}

// Clears $0559, $055B, $055D, $055F and $0561.
uint32_t CODE_809B8C_M0X0(CpuState* st) {
  BODY("CODE_809B8C_M0X0", 0x809B8C);
  RUN(0x809B8C, 31);
  for (uint16_t i = 0; i < 5; ++i) b.stz(b.abs(static_cast<uint16_t>(wram::PauseExit_Words + 2 * i)));
  return b.rts(0x809B9B);
}
