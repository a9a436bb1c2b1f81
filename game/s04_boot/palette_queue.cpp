// The palette upload queue: a ring of 16 four-byte requests (source offset,
// source bank, first CGRAM colour) whose oldest request goes to CGRAM by DMA
// in vertical blank, one per call, 15 colours each.
//
//   $80:A2CD  STZ $1E43 ; LDA $1ACF ; CMP $1AD1 ; BEQ done
//             ASL A ; ASL A ; TAX
//             LDA $1ACF ; INC A ; AND #$000F ; STA $1ACF ; INC $1E43
//             LDA #$2200 ; STA $4300 ; LDA #$001E ; STA $4305
//             LDA $1A8F,X ; STA $4302 ; LDA $1A91,X
//             SEP #$20 ; STA $4304 ; XBA ; STA $2121 ; LDA #$01 ; STA $420B
//             LDA $2137 ; LDA $213F ; LDA $213D ; XBA ; LDA $213D ; XBA
//             REP #$20 ; AND #$01FF ; CMP #$00E0 ; BCC done ; CMP #$00F8
//   done:     RTS
//
// The line number read at the end never changes what was sent.
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

uint32_t CODE_80A2CD_M0X0(CpuState* st) {
  BODY("CODE_80A2CD_M0X0", 0x80A2CD);
  RUN(0x80A2CD, 17);
  b.stz(b.abs(Palette_SentCount));
  b.lda(b.abs(Palette_QueueRead));
  b.cmp(b.abs(Palette_QueueWrite));
  if (b.eq()) {
    b.branch_taken();
    goto done;
  }
  RUN_UNPINNED(0x80A2D8, 113);
  b.asl_a();
  b.asl_a();
  b.tax();
  b.lda(b.abs(Palette_QueueRead));
  b.inc_a();
  b.and_imm(0x000F);
  b.sta(b.abs(Palette_QueueRead));
  b.inc(b.abs(Palette_SentCount));
  b.lda_imm(0x2200);
  b.sta(b.abs(0x4300));
  b.lda_imm(0x001E);
  b.sta(b.abs(0x4305));
  b.lda(b.absx(Palette_UploadQueue));
  b.sta(b.abs(0x4302));
  b.lda(b.absx(Palette_UploadQueue + 2));
  b.sep(0x20);
  b.sta(b.abs(0x4304));
  b.xba();
  b.sta(b.abs(0x2121));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.lda(b.abs(0x2137));
  b.lda(b.abs(0x213F));
  b.lda(b.abs(0x213D));
  b.xba();
  b.lda(b.abs(0x213D));
  b.xba();
  b.rep(0x20);
  b.and_imm(0x01FF);
  b.cmp_imm(0x00E0);
  if (b.cc()) {
    b.branch_taken();
    goto done;
  }
  RUN_UNPINNED(0x80A323, 3);
  b.cmp_imm(0x00F8);
done:
  RUN_UNPINNED(0x80A326, 6);
  return b.rts(0x80A326);
}
