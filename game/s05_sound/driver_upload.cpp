// Booting the sound CPU and uploading its driver: the boot program's
// transfer of a 40-byte receiver program, then the receiver protocol (one
// byte per token on port 0) for the driver and one further block; the block
// mover and its header-reading entry serve every later upload too.
#include "game/s04_boot/unpinned_runs.h"
#include "game/s05_sound/port_wait.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

// $8A:B0E8, stage 1 (entered with a 16-bit accumulator, the only mode with
// a body). Inside the scheduler (or at the deadline) the routine is left to
// the interpreter from its entry. Otherwise:
//   PHP ; SEP #$10 ; LDA #$BBAA ; w1: CMP $2140 ; BNE w1
//   LDA #$04B8 ; STA $2142 ; LDA #$01CC ; STA $2140 ; SEP #$20
//   w2: CMP $2140 ; BNE w2 ; LDX #$00
//   byte: LDA $8A:A342,X ; STA $2141 ; STX $2140 ; w3: CPX $2140 ; BNE w3
//   INX ; CPX #$28 ; BNE byte
//   STZ $2141 ; INX ; STX $2140 ; w4: CPX $2140 ; BNE w4
//   STX $00 ; REP #$20 ; PLP ; RTL
uint32_t CODE_8AB0E8_M0X0(CpuState* st) {
  BODY("CODE_8AB0E8_M0X0", 0x8AB0E8);
  if (interp_bridge_in_lle_scheduler()) return b.leave(interp_bridge_lle_yield_unwind(st, 0x8AB0E8));
  RUN(0x8AB0E8, 9);
  b.php();
  b.sep(0x10);
  b.lda_imm(0xBBAA);
  // The boot program is ready: $AA on port 0, $BB on port 1.
  sound_share::wait_for_echo(b, 0x8AB0EE, 0x2140, 7);
  RUN_UNPINNED(0x8AB0F3, 19);
  b.lda_imm(0x04B8);
  b.sta(b.abs(0x2142));  // destination
  b.lda_imm(0x01CC);
  b.sta(b.abs(0x2140));  // port 1 = 1: data follows; port 0 = $CC: start
  b.sep(0x20);
  sound_share::wait_for_echo(b, 0x8AB101, 0x2140);
  RUN_UNPINNED(0x8AB106, 2);
  b.ldx_imm(0x00);
  for (;;) {
    LOOP_HEAD();
    RUN_UNPINNED(0x8AB108, 13);
    b.lda(b.lngx(0x8AA342));
    b.sta(b.abs(0x2141));
    b.stx(b.abs(0x2140));
    sound_share::wait_for_echo(b, 0x8AB112, 0x2140, 6, true);
    RUN_UNPINNED(0x8AB117, 6);
    b.inx();
    b.cpx_imm(0x28);
    if (b.eq()) break;
    b.branch_taken();
  }
  RUN_UNPINNED(0x8AB11C, 10);
  b.stz(b.abs(0x2141));  // port 1 = 0: execute at the destination
  b.inx();
  b.stx(b.abs(0x2140));  // port 0 = $29, the last index plus 2
  sound_share::wait_for_echo(b, 0x8AB123, 0x2140, 6, true);
  RUN_UNPINNED(0x8AB128, 16);
  b.stx(b.dp(Sound_CommandToken));
  b.rep(0x20);
  b.plp();
  return b.rtl(0x8AB12D);
}

// $8A:B12E, stage 2: the 3,454-byte driver from $8A:A36A to $04E0 (the mover
// skips a header, hence $A366), then the block at $C9:2D95:
//   PHP ; SEP #$20 ; REP #$10 ; LDX #$A366 ; STX $4C ; LDA #$8A ; STA $4E
//   LDX #$0D7E ; STX $4F ; LDA #$E0 ; XBA ; LDA #$04 ; JSR $B4FF
//   LDX #$2D95 ; STX $4C ; LDA #$C9 ; STA $4E ; JSR $B4E6
//   REP #$20 ; PLP ; RTL
uint32_t CODE_8AB12E_M0X0(CpuState* st) {
  BODY("CODE_8AB12E_M0X0", 0x8AB12E);
  RUN(0x8AB12E, 41);
  b.php();
  b.sep(0x20);
  b.rep(0x10);
  b.ldx_imm(0xA366);
  b.stx(b.dp(Sound_MoverSource));
  b.lda_imm(0x8A);
  b.sta(b.dp(Sound_MoverSource + 2));
  b.ldx_imm(0x0D7E);
  b.stx(b.dp(Sound_MoverCount));
  b.lda_imm(0xE0);
  b.xba();
  b.lda_imm(0x04);
  CALL_JSR(0x8AB146, 0xB4FF);
  RUN(0x8AB149, 18);
  b.ldx_imm(0x2D95);
  b.stx(b.dp(Sound_MoverSource));
  b.lda_imm(0xC9);
  b.sta(b.dp(Sound_MoverSource + 2));
  CALL_JSR(0x8AB152, 0xB4E6);
  RUN(0x8AB155, 13);
  b.rep(0x20);
  b.plp();
  return b.rtl(0x8AB158);
}

namespace {

// $8A:B4FF, the block mover (A: destination with its bytes exchanged; DP
// $4C-$4E: source less 4; DP $4F-$50: count):
//   PHP ; SEP #$20 ; XBA ; TAX ; LDA $4C ; CLC ; ADC #$04 ; STA $4C
//   LDA $4D ; ADC #$00 ; STA $4D ; LDY #$0000
//   byte: LDA $00 ; w: CMP $2140 ; BNE w
//   LDA [$4C],Y ; STA $2141 ; STX $2142 ; LDA $00 ; ORA #$01 ; EOR #$80
//   STA $00 ; STA $2140 ; INX ; INY ; CPY $4F ; BNE byte
//   PLP ; RTS
// The echo of the last token is left to the next transfer or command.
inline uint32_t block_mover(CpuState* st, const char* name) {
  BODY(name, 0x8AB4FF);
  RUN(0x8AB4FF, 32);
  b.php();
  b.sep(0x20);
  b.xba();
  b.tax();  // X = destination (16 bits whatever m is)
  b.lda(b.dp(Sound_MoverSource));
  b.clc();
  b.adc_imm(0x04);
  b.sta(b.dp(Sound_MoverSource));
  b.lda(b.dp(Sound_MoverSource + 1));
  b.adc_imm(0x00);  // the carry goes into $4D only
  b.sta(b.dp(Sound_MoverSource + 1));
  b.ldy_imm(0x0000);
  for (;;) {
    LOOP_HEAD();
    RUN_UNPINNED(0x8AB514, 3);
    b.lda(b.dp(Sound_CommandToken));
    sound_share::wait_for_echo(b, 0x8AB516, 0x2140);
    RUN_UNPINNED(0x8AB51B, 39);
    b.lda(b.indly(Sound_MoverSource));
    b.sta(b.abs(0x2141));
    b.stx(b.abs(0x2142));  // the byte's audio-RAM address
    b.lda(b.dp(Sound_CommandToken));
    b.ora_imm(0x01);
    b.eor_imm(0x80);
    b.sta(b.dp(Sound_CommandToken));
    b.sta(b.abs(0x2140));
    b.inx();
    b.iny();
    b.cpy(b.dp(Sound_MoverCount));
    if (b.eq()) break;
    b.branch_taken();
  }
  RUN_UNPINNED(0x8AB534, 10);
  b.plp();
  return b.rts(0x8AB535);
}

// $8A:B4E6, the mover's entry for a block with a 4-byte header (count,
// destination):
//   PHP ; SEP #$20 ; REP #$10 ; LDY #$0000 ; LDA [$4C],Y ; STA $4F ; INY
//   LDA [$4C],Y ; STA $50 ; INY ; LDA [$4C],Y ; XBA ; INY ; LDA [$4C],Y
//   PLP                                     (then the mover)
inline uint32_t header_entry(CpuState* st, const char* name) {
  BODY(name, 0x8AB4E6);
  RUN(0x8AB4E6, 55);
  b.php();
  b.sep(0x20);
  b.rep(0x10);
  b.ldy_imm(0x0000);
  b.lda(b.indly(Sound_MoverSource));
  b.sta(b.dp(Sound_MoverCount));
  b.iny();
  b.lda(b.indly(Sound_MoverSource));
  b.sta(b.dp(Sound_MoverCount + 1));
  b.iny();
  b.lda(b.indly(Sound_MoverSource));
  b.xba();
  b.iny();
  b.lda(b.indly(Sound_MoverSource));
  b.plp();
  TAIL(0x8AB4FF);
}

}  // namespace

uint32_t CODE_8AB4FF_M0X0(CpuState* st) { return block_mover(st, "CODE_8AB4FF_M0X0"); }
uint32_t CODE_8AB4FF_M1X0(CpuState* st) { return block_mover(st, "CODE_8AB4FF_M1X0"); }
uint32_t CODE_8AB4E6_M0X0(CpuState* st) { return header_entry(st, "CODE_8AB4E6_M0X0"); }
uint32_t CODE_8AB4E6_M1X0(CpuState* st) { return header_entry(st, "CODE_8AB4E6_M1X0"); }
