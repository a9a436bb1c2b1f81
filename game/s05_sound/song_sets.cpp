// Song and sample-set transfers: sample lists packed into audio RAM with a
// directory entry each and the 255-byte sample map, and a song's block
// followed by the jump that starts the driver at $05E0.
#include "game/s05_sound/port_wait.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

// The list walker's state: the next directory entry's and the next sample's
// audio-RAM addresses and the next sample number (DP $04, $06, $10), and the
// copy kept after the common list (DP $16, $18, $1A).
constexpr uint8_t kWalkState[3] = {0x04, 0x06, 0x10};
constexpr uint8_t kSavedWalkState[3] = {Sound_WalkerSaved, Sound_WalkerSaved + 2, Sound_WalkerSaved + 4};

// STA $12 ; LDA #$008A ; STA $14: the walker's list is at A in bank $8A.
void set_list(kit::Body& b) {
  b.sta(b.dp(0x12));
  b.lda_imm(0x008A);
  b.sta(b.dp(0x14));
}

// LDA from ; STA to, for the three words.
void copy_walk_state(kit::Body& b, const uint8_t (&from)[3], const uint8_t (&to)[3]) {
  for (int i = 0; i < 3; ++i) {
    b.lda(b.dp(from[i]));
    b.sta(b.dp(to[i]));
  }
}

}  // namespace

// $8A:B1C6 (A = song number):
//   PHP ; REP #$30 ; STA $4C ; ASL A ; CLC ; ADC $4C ; TAX
//   LDA $8A:B159,X ; STA $4C ; LDA $8A:B15B,X ; AND #$00FF ; STA $4E
//   JSR $B4E6 ; SEP #$20 ; LDA $00 ; w: CMP $2140 ; BNE w
//   LDX #$05E0 ; STX $2142 ; LDA $00 ; AND #$80 ; EOR #$80 ; STA $00
//   STA $2140 ; LDA #$FF ; w2: CMP $2141 ; BNE w2 ; PLP ; RTL
// The jump token has bit 0 clear; the driver answers $FF on port 1.
uint32_t CODE_8AB1C6_M0X0(CpuState* st) {
  BODY("CODE_8AB1C6_M0X0", 0x8AB1C6);
  RUN(0x8AB1C6, 49);
  b.php();
  b.rep(0x30);
  b.sta(b.dp(Sound_MoverSource));
  b.asl_a();
  b.clc();
  b.adc(b.dp(Sound_MoverSource));
  b.tax();
  b.lda(b.lngx(0x8AB159));
  b.sta(b.dp(Sound_MoverSource));
  b.lda(b.lngx(0x8AB15B));
  b.and_imm(0x00FF);
  b.sta(b.dp(Sound_MoverSource + 2));  // the bank; $4F is 0 until the header
  CALL_JSR(0x8AB1DF, 0xB4E6);
  RUN_UNPINNED(0x8AB1E2, 6);
  b.sep(0x20);
  b.lda(b.dp(Sound_CommandToken));
  sound_share::wait_for_echo(b, 0x8AB1E6, 0x2140);
  RUN_UNPINNED(0x8AB1EB, 24);
  b.ldx_imm(0x05E0);
  b.stx(b.abs(0x2142));
  b.lda(b.dp(Sound_CommandToken));
  b.and_imm(0x80);
  b.eor_imm(0x80);
  b.sta(b.dp(Sound_CommandToken));
  b.sta(b.abs(0x2140));
  b.lda_imm(0xFF);
  sound_share::wait_for_echo(b, 0x8AB1FE, 0x2141);
  RUN_UNPINNED(0x8AB203, 10);
  b.plp();
  return b.rtl(0x8AB204);
}

// $8A:B3F1, the common list from a fresh walk, the state kept in DP $16-$1A:
//   REP #$30 ; LDA #$B245 ; STA $12 ; LDA #$008A ; STA $14 ; JSR $B424
//   LDA $04 ; STA $16 ; LDA $06 ; STA $18 ; LDA $10 ; STA $1A ; REP #$30 ; RTL
uint32_t CODE_8AB3F1_M0X0(CpuState* st) {
  BODY("CODE_8AB3F1_M0X0", 0x8AB3F1);
  RUN(0x8AB3F1, 23);
  b.rep(0x30);
  b.lda_imm(0xB245);
  set_list(b);
  CALL_JSR(0x8AB3FD, 0xB424);
  RUN_UNPINNED(0x8AB400, 33);
  copy_walk_state(b, kWalkState, kSavedWalkState);
  b.rep(0x30);
  return b.rtl(0x8AB40E);
}

// $8A:B40F, a song's list after the common samples (A = song number):
//   REP #$30 ; ASL A ; TAX ; LDA $8A:B20D,X ; STA $12 ; LDA #$008A ; STA $14
//   JSR $B437 ; REP #$30 ; RTL
uint32_t CODE_8AB40F_M0X0(CpuState* st) {
  BODY("CODE_8AB40F_M0X0", 0x8AB40F);
  RUN(0x8AB40F, 30);
  b.rep(0x30);
  b.asl_a();
  b.tax();
  b.lda(b.lngx(0x8AB20D));
  set_list(b);
  CALL_JSR(0x8AB41E, 0xB437);
  RUN_UNPINNED(0x8AB421, 9);
  b.rep(0x30);
  return b.rtl(0x8AB423);
}

// $8A:B424, a fresh walk:
//   REP #$30 ; LDA #$3200 ; STA $04 ; LDA #$3300 ; STA $06 ; STZ $10
//   LDY #$0000 ; BRA $B44A
uint32_t CODE_8AB424_M0X0(CpuState* st) {
  BODY("CODE_8AB424_M0X0", 0x8AB424);
  RUN(0x8AB424, 27);
  b.rep(0x30);
  b.lda_imm(0x3200);
  b.sta(b.dp(0x04));
  b.lda_imm(0x3300);
  b.sta(b.dp(0x06));
  b.stz(b.dp(0x10));
  b.ldy_imm(0x0000);
  TAIL(0x8AB44A);
}

// $8A:B437, a walk from the state kept after the common list:
//   REP #$30 ; LDA $16 ; STA $04 ; LDA $18 ; STA $06 ; LDA $1A ; STA $10
//   LDY #$0000 ; BRA $B44A
uint32_t CODE_8AB437_M0X0(CpuState* st) {
  BODY("CODE_8AB437_M0X0", 0x8AB437);
  RUN(0x8AB437, 33);
  b.rep(0x30);
  copy_walk_state(b, kSavedWalkState, kWalkState);
  b.ldy_imm(0x0000);
  TAIL(0x8AB44A);
}

// $8A:B44A, the list walker:
//   next: LDA [$12],Y ; CMP #$FFFF ; BEQ end
//   PHY ; TAX ; SEP #$20 ; LDA $10 ; STA $7E:7000,X ; REP #$20 ; INC $10
//   TXA ; STA $4C ; ASL A ; CLC ; ADC $4C ; TAX ; LDA $89:FF00,X ; STA $4C
//   LDA $89:FF02,X ; AND #$00FF ; STA $4E ; LDY #$0000 ; LDA [$4C],Y ; STA $0C
//   INY ; INY ; LDA [$4C],Y ; STA $0E ; STA $4F ; LDA $06 ; XBA ; JSR $B4FF
//   LDA $06 ; STA $08 ; CLC ; ADC $0C ; STA $0A ; LDA #$0004 ; STA $4C
//   STZ $4E ; LDA #$0004 ; STA $4F ; LDA $04 ; XBA ; JSR $B4FF
//   LDA $04 ; CLC ; ADC #$0004 ; STA $04 ; LDA $06 ; CLC ; ADC $0E ; STA $06
//   PLY ; INY ; INY ; BRA next
//   end: LDA #$6FFC ; STA $4C ; LDA #$007E ; STA $4E ; LDA #$00FF ; STA $4F
//   LDA #$E004 ; JSR $B4FF ; REP #$20 ; RTS
// The directory entry goes out from DP $08-$0B through bank $00 address
// $0008, so the walker needs the direct page at 0.
uint32_t CODE_8AB44A_M0X0(CpuState* st) {
  BODY("CODE_8AB44A_M0X0", 0x8AB44A);
  for (;;) {
    LOOP_HEAD();
    RUN(0x8AB44A, 12);
    b.lda(b.indly(0x12));
    b.cmp_imm(0xFFFF);
    if (b.eq()) {
      b.branch_taken();
      break;
    }
    RUN_UNPINNED(0x8AB451, 112);
    b.phy();
    b.tax();
    b.sep(0x20);
    b.lda(b.dp(0x10));
    b.sta(b.lngx(Sound_SampleMap));  // the sample's slot in the map
    b.rep(0x20);
    b.inc(b.dp(0x10));
    b.txa();
    b.sta(b.dp(Sound_MoverSource));
    b.asl_a();
    b.clc();
    b.adc(b.dp(Sound_MoverSource));
    b.tax();
    b.lda(b.lngx(0x89FF00));
    b.sta(b.dp(Sound_MoverSource));
    b.lda(b.lngx(0x89FF02));
    b.and_imm(0x00FF);
    b.sta(b.dp(Sound_MoverSource + 2));
    b.ldy_imm(0x0000);
    b.lda(b.indly(Sound_MoverSource));
    b.sta(b.dp(0x0C));  // loop offset
    b.iny();
    b.iny();
    b.lda(b.indly(Sound_MoverSource));
    b.sta(b.dp(0x0E));  // length
    b.sta(b.dp(Sound_MoverCount));
    b.lda(b.dp(0x06));
    b.xba();
    CALL_JSR(0x8AB488, 0xB4FF);  // the sample data
    RUN_UNPINNED(0x8AB48B, 49);
    b.lda(b.dp(0x06));
    b.sta(b.dp(0x08));
    b.clc();
    b.adc(b.dp(0x0C));
    b.sta(b.dp(0x0A));
    b.lda_imm(0x0004);
    b.sta(b.dp(Sound_MoverSource));
    b.stz(b.dp(Sound_MoverSource + 2));
    b.lda_imm(0x0004);
    b.sta(b.dp(Sound_MoverCount));
    b.lda(b.dp(0x04));
    b.xba();
    CALL_JSR(0x8AB4A3, 0xB4FF);  // its directory entry, from DP $08-$0B
    RUN_UNPINNED(0x8AB4A6, 39);
    b.lda(b.dp(0x04));
    b.clc();
    b.adc_imm(0x0004);
    b.sta(b.dp(0x04));
    b.lda(b.dp(0x06));
    b.clc();
    b.adc(b.dp(0x0E));
    b.sta(b.dp(0x06));
    b.ply();
    b.iny();
    b.iny();
  }
  RUN_UNPINNED(0x8AB4BA, 30);
  b.lda_imm(0x6FFC);
  b.sta(b.dp(Sound_MoverSource));
  b.lda_imm(0x007E);
  b.sta(b.dp(Sound_MoverSource + 2));
  b.lda_imm(0x00FF);
  b.sta(b.dp(Sound_MoverCount));
  b.lda_imm(0xE004);
  CALL_JSR(0x8AB4CC, 0xB4FF);  // the sample map $7E:7000-$70FE to $04E0
  RUN_UNPINNED(0x8AB4CF, 9);
  b.rep(0x20);
  return b.rts(0x8AB4D1);
}
