// The helpers that put the console's memories into a known state at power-on
// and during the boot initialisation, all on DMA channel 0, and the byte
// rectangle writer for the low bytes of video RAM.
#include "runtime/body_kit.h"

namespace {

// The work-RAM fill set-up both fills share: channel 0 from the fixed byte
// at $80:A911, 65,536 bytes, port address $xx:0000, then (8-bit) the bank
// byte of the port address by `set_bank`, target $2180, mode $08:
//   REP #$20 ; LDA #$A911 ; STA $4302 ; LDA #$0080 ; STA $4304 ; STZ $4305
//   STZ $2181 ; SEP #$20 ; (bank) ; LDA #$80 ; STA $4301 ; LDA #$08 ; STA $4300
template <class SetBank>
inline void wram_fill_setup(kit::Body& b, SetBank set_bank) {
  b.rep(0x20);
  b.lda_imm(0xA911);
  b.sta(b.abs(0x4302));
  b.lda_imm(0x0080);
  b.sta(b.abs(0x4304));  // bank $80, and the size's low byte (0 next)
  b.stz(b.abs(0x4305));
  b.stz(b.abs(0x2181));
  b.sep(0x20);
  set_bank();
  b.lda_imm(0x80);
  b.sta(b.abs(0x4301));
  b.lda_imm(0x08);
  b.sta(b.abs(0x4300));
}

}  // namespace

// $80:A8AD  JSL $B8:819F (register initialisation) ; RTS
uint32_t CODE_80A8AD_M0X0(CpuState* st) {
  BODY("CODE_80A8AD_M0X0", 0x80A8AD);
  RUN(0x80A8AD, 8);
  CALL_JSL(0x80A8AD, 0xB8819F);
  RUN(0x80A8B1, 6);
  return b.rts(0x80A8B1);
}

// $80:A8B4  all of video RAM gets the byte at $80:A8B2 in both halves:
//   STZ $2116 ; LDA #$A8B2 ; STA $4302 ; STA $4308 ; STZ $4305 ; LDA #$1809
//   STA $4300 ; SEP #$20 ; LDA #$80 ; STA $4304 ; LDA #$01 ; STA $420B
//   REP #$20 ; RTS
uint32_t CODE_80A8B4_M0X0(CpuState* st) {
  BODY("CODE_80A8B4_M0X0", 0x80A8B4);
  RUN(0x80A8B4, 55);
  b.stz(b.abs(0x2116));
  b.lda_imm(0xA8B2);
  b.sta(b.abs(0x4302));
  b.sta(b.abs(0x4308));
  b.stz(b.abs(0x4305));
  b.lda_imm(0x1809);
  b.sta(b.abs(0x4300));
  b.sep(0x20);
  b.lda_imm(0x80);
  b.sta(b.abs(0x4304));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
  return b.rts(0x80A8D7);
}

// $80:A8D8  power-on fill of all work RAM with the byte at $80:A911, then the
// boot chain at $80:8020 with the stack back at $01FF:
//   JSR $A8AD
//   REP #$20 ; LDA #$A911 ; STA $4302 ; LDA #$0080 ; STA $4304 ; STZ $4305
//   STZ $2181 ; SEP #$20 ; STZ $2183 ; LDA #$80 ; STA $4301 ; LDA #$08
//   STA $4300 ; LDA #$01 ; STA $420B ; LDA #$01 ; STA $420B ; REP #$20
//   LDA #$01FF ; TCS ; JMP $8020
uint32_t CODE_80A8D8_M0X0(CpuState* st) {
  BODY("CODE_80A8D8_M0X0", 0x80A8D8);
  RUN(0x80A8D8, 6);
  CALL_JSR(0x80A8D8, 0xA8AD);
  RUN(0x80A8DB, 71);
  wram_fill_setup(b, [&b] { b.stz(b.abs(0x2183)); });
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));  // $7E:0000-$7E:FFFF
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));  // $7F:0000-$7F:FFFF: the port address goes on
  b.rep(0x20);
  b.lda_imm(0x01FF);
  b.tcs();
  TAIL(0x808020);
}

// $80:A912  work-RAM bank $7F gets the byte at $80:A911:
//   REP #$20 ; LDA #$A911 ; STA $4302 ; LDA #$0080 ; STA $4304 ; STZ $4305
//   STZ $2181 ; SEP #$20 ; LDA #$01 ; STA $2183 ; LDA #$80 ; STA $4301
//   LDA #$08 ; STA $4300 ; LDA #$01 ; STA $420B ; REP #$20 ; RTS
uint32_t CODE_80A912_M0X0(CpuState* st) {
  BODY("CODE_80A912_M0X0", 0x80A912);
  RUN(0x80A912, 65);
  wram_fill_setup(b, [&b] {
    b.lda_imm(0x01);
    b.sta(b.abs(0x2183));
  });
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
  return b.rts(0x80A93E);
}

// $80:C0B4  a rectangle of bytes into the low bytes of video RAM: A = source
// offset, X = source bank, DP $4C = first word address; the data is a width
// byte, a height byte and the rows; rows land 128 words apart.
//   STA $4E ; STX $50 ; STZ $53 ; SEP #$20 ; STZ $2115 ; REP #$20
//   LDY #$0000 ; LDA [$4E],Y ; STA $52 ; INY ; INY
//   row:  LDA $4C ; STA $2116 ; LDA $52 ; AND #$00FF ; TAX
//   byte: SEP #$20 ; LDA [$4E],Y ; STA $2118 ; REP #$20 ; INY ; DEX ; BNE byte
//         LDA $4C ; CLC ; ADC #$0080 ; STA $4C ; DEC $53 ; BNE row
//         SEP #$20 ; LDA #$80 ; STA $2115 ; REP #$20 ; RTS
uint32_t CODE_80C0B4_M0X0(CpuState* st) {
  BODY("CODE_80C0B4_M0X0", 0x80C0B4);
  RUN(0x80C0B4, 40);
  b.sta(b.dp(0x4E));
  b.stx(b.dp(0x50));
  b.stz(b.dp(0x53));
  b.sep(0x20);
  b.stz(b.abs(0x2115));
  b.rep(0x20);
  b.ldy_imm(0x0000);
  b.lda(b.indly(0x4E));
  b.sta(b.dp(0x52));
  b.iny();
  b.iny();
row:
  LOOP_HEAD();
  RUN(0x80C0CA, 18);
  b.lda(b.dp(0x4C));
  b.sta(b.abs(0x2116));
  b.lda(b.dp(0x52));
  b.and_imm(0x00FF);
  b.tax();
byte:
  LOOP_HEAD();
  RUN(0x80C0D5, 22);
  b.sep(0x20);
  b.lda(b.indly(0x4E));
  b.sta(b.abs(0x2118));
  b.rep(0x20);
  b.iny();
  b.dex();
  if (b.ne()) {
    b.branch_taken();
    goto byte;
  }
  RUN(0x80C0E2, 22);
  b.lda(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x0080);
  b.sta(b.dp(0x4C));
  b.dec(b.dp(0x53));
  if (b.ne()) {
    b.branch_taken();
    goto row;
  }
  RUN(0x80C0EE, 18);
  b.sep(0x20);
  b.lda_imm(0x80);
  b.sta(b.abs(0x2115));
  b.rep(0x20);
  return b.rts(0x80C0F7);
}
