// The interrupt entries of bank $00 and the five bank-$00 routines that the
// reset path calls while it still runs in bank $00.
#include <cstdint>

#include "game/bodies.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

namespace {

// NMI entry ($00:A968): JML $80:A96C. The continuation runs in the mode the
// interrupted code had, with the program bank $80.
uint32_t nmi_entry(CpuState* st, const char* name) {
  BODY(name, 0x00A968);
  RUN(0x00A968, 4);
  TAIL(0x80A96C);
}

// IRQ entry ($00:A990): SEI; RTI. P comes from the stack (m and x included),
// then the return address (with the program bank in native mode) is dropped.
uint32_t irq_entry(CpuState* st, const char* name) {
  BODY(name, 0x00A990);
  RUN(0x00A990, 9);
  b.sei();
  return b.rti();
}

}  // namespace

uint32_t I_NMI_M0X0(CpuState* st) { return nmi_entry(st, "I_NMI_M0X0"); }
uint32_t I_NMI_M0X1(CpuState* st) { return nmi_entry(st, "I_NMI_M0X1"); }
uint32_t I_NMI_M1X0(CpuState* st) { return nmi_entry(st, "I_NMI_M1X0"); }
uint32_t I_NMI_M1X1(CpuState* st) { return nmi_entry(st, "I_NMI_M1X1"); }

uint32_t I_IRQ_M0X0(CpuState* st) { return irq_entry(st, "I_IRQ_M0X0"); }
uint32_t I_IRQ_M0X1(CpuState* st) { return irq_entry(st, "I_IRQ_M0X1"); }
uint32_t I_IRQ_M1X0(CpuState* st) { return irq_entry(st, "I_IRQ_M1X0"); }
uint32_t I_IRQ_M1X1(CpuState* st) { return irq_entry(st, "I_IRQ_M1X1"); }

// $00:A8AD: the picture and CPU register initialisation, by a long call.
uint32_t bank_00_A8AD_M0X0(CpuState* st) {
  BODY("bank_00_A8AD_M0X0", 0x00A8AD);
  RUN(0x00A8AD, 8);
  CALL_JSL(0x00A8AD, 0xB8819F);
  RUN(0x00A8B1, 6);
  return b.rts(0x00A8B1);
}

// $00:A8B4: all 64 KiB of video memory filled with the byte at $80:A8B2 by a
// fixed-source DMA to $2118/$2119.
uint32_t bank_00_A8B4_M0X0(CpuState* st) {
  BODY("bank_00_A8B4_M0X0", 0x00A8B4);
  RUN(0x00A8B4, 55);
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
  return b.rts(0x00A8D7);
}

// $00:A912: work-RAM bank $7F filled with the byte at $80:A911.
uint32_t bank_00_A912_M0X0(CpuState* st) {
  BODY("bank_00_A912_M0X0", 0x00A912);
  RUN(0x00A912, 65);
  b.rep(0x20);
  b.lda_imm(0xA911);
  b.sta(b.abs(0x4302));
  b.lda_imm(0x0080);
  b.sta(b.abs(0x4304));
  b.stz(b.abs(0x4305));
  b.stz(b.abs(0x2181));
  b.sep(0x20);
  b.lda_imm(0x01);
  b.sta(b.abs(0x2183));
  b.lda_imm(0x80);
  b.sta(b.abs(0x4301));
  b.lda_imm(0x08);
  b.sta(b.abs(0x4300));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
  return b.rts(0x00A93E);
}

// $00:C0B4: a byte map (bytes per row, rows, then the rows) into the low bytes
// of video memory, rows 128 words apart from the word in DP $4C. A = source
// address, X low byte = source bank. As in the guest, a header of 0 bytes per
// row or 0 rows makes a loop run 65,536 times.
uint32_t bank_00_C0B4_M0X0(CpuState* st) {
  BODY("bank_00_C0B4_M0X0", 0x00C0B4);
  RUN(0x00C0B4, 40);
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
  RUN(0x00C0CA, 18);
  b.lda(b.dp(0x4C));
  b.sta(b.abs(0x2116));
  b.lda(b.dp(0x52));
  b.and_imm(0x00FF);
  b.tax();
byte:
  LOOP_HEAD();
  RUN(0x00C0D5, 22);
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
  RUN(0x00C0E2, 22);
  b.lda(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x0080);
  b.sta(b.dp(0x4C));
  b.dec(b.dp(0x53));
  if (b.ne()) {
    b.branch_taken();
    goto row;
  }
  RUN(0x00C0EE, 18);
  b.sep(0x20);
  b.lda_imm(0x80);
  b.sta(b.abs(0x2115));
  b.rep(0x20);
  return b.rts(0x00C0F7);
}

// $00:C1E4: 1,024 video-memory words from the word address in A filled with
// the byte at $00:C1F1 (the low operand byte of the routine's own LDA #$0800).
uint32_t bank_00_C1E4_M0X0(CpuState* st) {
  BODY("bank_00_C1E4_M0X0", 0x00C1E4);
  RUN(0x00C1E4, 56);
  b.sta(b.abs(0x2116));
  b.lda_imm(0xC1F1);
  b.sta(b.abs(0x4302));
  b.sta(b.abs(0x4308));
  b.lda_imm(0x0800);
  b.sta(b.abs(0x4305));
  b.lda_imm(0x1809);
  b.sta(b.abs(0x4300));
  b.sep(0x20);
  b.stz(b.abs(0x4304));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
  return b.rts(0x00C208);
}
