// The helpers that put the console's memories into a known state at power-on
// and during the boot initialisation, all on DMA channel 0, and the byte
// rectangle writer for the low bytes of video RAM.
//
// Each exists twice in the image with the same bytes: at $00:xxxx, called by
// the reset body while it still runs in bank $00, and at $80:xxxx, called by
// the code of bank $80. Each is written once, as a body template over the
// program bank K; only the run addresses (and with them the clock rate)
// differ between the two.
#include <cstdint>

#include "game/bodies.h"
#include "game/s04_boot/steps.h"
#include "runtime/body_kit.h"

namespace boot_share {

void wram_fill_setup(kit::Body& b, bool bank_7f) {
  b.rep(0x20);
  b.lda_imm(0xA911);
  b.sta(b.abs(0x4302));
  b.lda_imm(0x0080);
  b.sta(b.abs(0x4304));  // bank $80, and the size's low byte (0 next)
  b.stz(b.abs(0x4305));
  b.stz(b.abs(0x2181));
  b.sep(0x20);
  if (bank_7f) {
    b.lda_imm(0x01);
    b.sta(b.abs(0x2183));
  } else {
    b.stz(b.abs(0x2183));
  }
  b.lda_imm(0x80);
  b.sta(b.abs(0x4301));
  b.lda_imm(0x08);
  b.sta(b.abs(0x4300));
}

}  // namespace boot_share

namespace {

// $xx:A8AD  JSL $B8:819F (register initialisation) ; RTS
template <uint32_t K>
uint32_t register_init(CpuState* st, const char* name) {
  BODY(name, K | 0xA8AD);
  RUN(K | 0xA8AD, 8);
  CALL_JSL(K | 0xA8AD, 0xB8819F);
  RUN(K | 0xA8B1, 6);
  return b.rts(K | 0xA8B1);
}

// $xx:A8B4  all of video RAM gets the byte at $80:A8B2 in both halves:
//   STZ $2116 ; LDA #$A8B2 ; STA $4302 ; STA $4308 ; STZ $4305 ; LDA #$1809
//   STA $4300 ; SEP #$20 ; LDA #$80 ; STA $4304 ; LDA #$01 ; STA $420B
//   REP #$20 ; RTS
template <uint32_t K>
uint32_t vram_fill(CpuState* st, const char* name) {
  BODY(name, K | 0xA8B4);
  RUN(K | 0xA8B4, 55);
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
  return b.rts(K | 0xA8D7);
}

// $xx:A912  work-RAM bank $7F gets the byte at $80:A911:
//   REP #$20 ; LDA #$A911 ; STA $4302 ; LDA #$0080 ; STA $4304 ; STZ $4305
//   STZ $2181 ; SEP #$20 ; LDA #$01 ; STA $2183 ; LDA #$80 ; STA $4301
//   LDA #$08 ; STA $4300 ; LDA #$01 ; STA $420B ; REP #$20 ; RTS
template <uint32_t K>
uint32_t bank_7f_fill(CpuState* st, const char* name) {
  BODY(name, K | 0xA912);
  RUN(K | 0xA912, 65);
  boot_share::wram_fill_setup(b, true);
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
  return b.rts(K | 0xA93E);
}

// $xx:C0B4  a rectangle of bytes into the low bytes of video RAM: A = source
// offset, X = source bank, DP $4C = first word address; the data is a width
// byte, a height byte and the rows; rows land 128 words apart. As in the
// guest, a width or height of 0 makes its loop run 65,536 times.
//   STA $4E ; STX $50 ; STZ $53 ; SEP #$20 ; STZ $2115 ; REP #$20
//   LDY #$0000 ; LDA [$4E],Y ; STA $52 ; INY ; INY
//   row:  LDA $4C ; STA $2116 ; LDA $52 ; AND #$00FF ; TAX
//   byte: SEP #$20 ; LDA [$4E],Y ; STA $2118 ; REP #$20 ; INY ; DEX ; BNE byte
//         LDA $4C ; CLC ; ADC #$0080 ; STA $4C ; DEC $53 ; BNE row
//         SEP #$20 ; LDA #$80 ; STA $2115 ; REP #$20 ; RTS
template <uint32_t K>
uint32_t byte_rectangle(CpuState* st, const char* name) {
  BODY(name, K | 0xC0B4);
  RUN(K | 0xC0B4, 40);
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
  RUN(K | 0xC0CA, 18);
  b.lda(b.dp(0x4C));
  b.sta(b.abs(0x2116));
  b.lda(b.dp(0x52));
  b.and_imm(0x00FF);
  b.tax();
byte:
  LOOP_HEAD();
  RUN(K | 0xC0D5, 22);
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
  RUN(K | 0xC0E2, 22);
  b.lda(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x0080);
  b.sta(b.dp(0x4C));
  b.dec(b.dp(0x53));
  if (b.ne()) {
    b.branch_taken();
    goto row;
  }
  RUN(K | 0xC0EE, 18);
  b.sep(0x20);
  b.lda_imm(0x80);
  b.sta(b.abs(0x2115));
  b.rep(0x20);
  return b.rts(K | 0xC0F7);
}

}  // namespace

uint32_t bank_00_A8AD_M0X0(CpuState* st) { return register_init<0x000000>(st, "bank_00_A8AD_M0X0"); }
uint32_t CODE_80A8AD_M0X0(CpuState* st) { return register_init<0x800000>(st, "CODE_80A8AD_M0X0"); }

uint32_t bank_00_A8B4_M0X0(CpuState* st) { return vram_fill<0x000000>(st, "bank_00_A8B4_M0X0"); }
uint32_t CODE_80A8B4_M0X0(CpuState* st) { return vram_fill<0x800000>(st, "CODE_80A8B4_M0X0"); }

uint32_t bank_00_A912_M0X0(CpuState* st) { return bank_7f_fill<0x000000>(st, "bank_00_A912_M0X0"); }
uint32_t CODE_80A912_M0X0(CpuState* st) { return bank_7f_fill<0x800000>(st, "CODE_80A912_M0X0"); }

uint32_t bank_00_C0B4_M0X0(CpuState* st) { return byte_rectangle<0x000000>(st, "bank_00_C0B4_M0X0"); }
uint32_t CODE_80C0B4_M0X0(CpuState* st) { return byte_rectangle<0x800000>(st, "CODE_80C0B4_M0X0"); }
