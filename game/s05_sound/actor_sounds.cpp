// Effects chosen by the game: the contact step (effect 8 for the first seven
// contacts, then an extra life each time), the defeat sound by actor type,
// a pair of effects, and the deferred effect of Sound_PendingEffect.
#include "game/near_calls.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

// $BF:FA68  JSR $FA6C ; RTL
uint32_t CODE_BFFA68_M0X0(CpuState* st) { return near_calls_then_rtl<0xBFFA68, 0xFA6C>(st, "CODE_BFFA68_M0X0"); }

// $BF:FA6C  LDA $1E17 ; CMP #$0007 ; BPL life
//           INC $1E17 ; LDA #$0008 ; JSR $FB2B ; RTS
//   life:   JSL $B6:A84B ; LDX $82 ; RTS
uint32_t CODE_BFFA6C_M0X0(CpuState* st) {
  BODY("CODE_BFFA6C_M0X0", 0xBFFA6C);
  RUN(0xBFFA6C, 10);
  b.lda(b.abs(Sound_ContactCounter));
  b.cmp_imm(0x0007);
  if (b.pl()) {
    b.branch_taken();
    RUN_UNPINNED(0xBFFA7E, 8);
    CALL_JSL(0xBFFA7E, 0xB6A84B);
    RUN_UNPINNED(0xBFFA82, 10);
    b.ldx(b.dp(Sprite_CurrentSlot));  // the extra life does not keep X
    return b.rts(0xBFFA84);
  }
  RUN_UNPINNED(0xBFFA74, 17);
  b.inc(b.abs(Sound_ContactCounter));
  b.lda_imm(0x0008);
  CALL_JSR(0xBFFA7A, 0xFB2B);
  RUN_UNPINNED(0xBFFA7D, 6);
  return b.rts(0xBFFA7D);
}

// $BF:FA85  LDY $82 ; LDA $0D45,Y ; CMP #type ; BEQ t0 ... (eight types) ; RTL
//   tn: LDA #effect ; JMP play ... ; play: JSR $FB0D ; RTL
uint32_t CODE_BFFA85_M0X0(CpuState* st) {
  struct Defeat {
    uint16_t type, effect;
  };
  static constexpr Defeat kDefeats[8] = {{0x05, 0x49}, {0x4D, 0x43}, {0x46, 0x53}, {0x1A, 0x42},
                                         {0x68, 0x28}, {0x29, 0x1D}, {0x19, 0x0F}, {0x50, 0x48}};
  BODY("CODE_BFFA85_M0X0", 0xBFFA85);
  RUN(0xBFFA85, 9);
  b.ldy(b.dp(Sprite_CurrentSlot));
  b.lda(b.absy(Sprite_Type));
  for (int i = 0; i < 8; ++i) {
    RUN_UNPINNED(0xBFFA8A + 5 * i, 5);
    b.cmp_imm(kDefeats[i].type);
    if (b.eq()) {
      b.branch_taken();
      RUN_UNPINNED(0xBFFAB3 + 6 * i, 6);
      b.lda_imm(kDefeats[i].effect);
      RUN_UNPINNED(0xBFFAE3, 6);
      CALL_JSR(0xBFFAE3, 0xFB0D);
      RUN_UNPINNED(0xBFFAE6, 6);
      return b.rtl(0xBFFAE6);
    }
  }
  RUN_UNPINNED(0xBFFAB2, 6);
  return b.rtl(0xBFFAB2);
}

// $BF:FAE7  LDA #$000A ; JSL $BF:FB09 ; LDA #$000B ; JSL $BF:FB27 ; RTL
uint32_t CODE_BFFAE7_M0X0(CpuState* st) {
  BODY("CODE_BFFAE7_M0X0", 0xBFFAE7);
  RUN(0xBFFAE7, 11);
  b.lda_imm(0x000A);
  CALL_JSL(0xBFFAEA, 0xBFFB09);
  RUN(0xBFFAEE, 11);
  b.lda_imm(0x000B);
  CALL_JSL(0xBFFAF1, 0xBFFB27);
  RUN(0xBFFAF5, 6);
  return b.rtl(0xBFFAF5);
}

// $BF:FD09  LDA $28 ; AND #$0007 ; BNE done ; LDA $FC ; AND #$00FF
//           JSL $BF:FB27 ; STZ $FC ; done: RTL
uint32_t CODE_BFFD09_M0X0(CpuState* st) {
  BODY("CODE_BFFD09_M0X0", 0xBFFD09);
  RUN(0xBFFD09, 9);
  b.lda(b.dp(FrameCounter));
  b.and_imm(0x0007);
  if (b.eq()) {
    RUN_UNPINNED(0xBFFD10, 15);
    b.lda(b.dp(Sound_PendingEffect));
    b.and_imm(0x00FF);  // bit 15 is not looked at: $8000 plays effect 0
    CALL_JSL(0xBFFD15, 0xBFFB27);
    RUN_UNPINNED(0xBFFD19, 4);
    b.stz(b.dp(Sound_PendingEffect));
  } else {
    b.branch_taken();
  }
  RUN_UNPINNED(0xBFFD1B, 6);
  return b.rtl(0xBFFD1B);
}
