// Eight of the level vertical-blank parts: start the frame's DMA and HDMA,
// drain the sprite-graphics queue, stream the uncovered tilemap column and
// row, drain the palette queue, do the level's own uploads, end the forced
// blank and write the scroll registers from the camera.
//
// The common beginning (entry run, then one run per call):
//   LDA $1B03 ; STA $420B                    both $420B and $420C
//   [JSR $8C08]                              $80:8C6C only
//   JSL $81:8CB0 ; JSL $81:883F ; JSL $81:8A6F ; JSR $A2CD
// The register blocks below are derived from the routines' steps and their
// lengths (the routines' RTS addresses agree with them except $80:8FFE, which
// is four bytes longer than its reconstruction); their runs are therefore
// unpinned (game/unpinned_seq.h).
#include "game/s04_boot/scroll_pieces.h"
#include "game/s04_boot/unpinned_runs.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

using Stream = UnpinnedStream;

using boot_share::both_bytes;

// SEP #$20 ; LDA $051A ; STA $2100 ; REP #$20 (14 cycles, 10 bytes)
inline void brightness(Stream& s) {
  s.run(14, 10);
  boot_share::show_brightness(s.b);
}

// SEP #$20 ; LDA $088B ; STA $210D ; LDA $088C ; STA $210D
// LDA $0895 ; STA $210E ; LDA $0896 ; STA $210E (35 cycles, 26 bytes)
// `sep`: whether the block begins with its own SEP #$20.
inline void bg1_copy(Stream& s, bool sep = true) {
  s.run(sep ? 35 : 32, sep ? 26 : 24);
  if (sep) s.b.sep(0x20);
  boot_share::copy_camera_to_bg1(s.b);
}

// [REP #$20] ; LDA $088B ; LSR A ; (both bytes to reg): X / 2.
inline void half_camera_x(Stream& s, uint16_t reg, bool rep = true) {
  s.run(rep ? 24 : 21, rep ? 15 : 13);
  if (rep) s.b.rep(0x20);
  s.b.lda(s.b.abs(Camera_X));
  s.b.lsr_a();
  both_bytes(s.b, reg);
}

// The head of most register blocks: the brightness, BG1 from the camera and
// X / 2 to `reg`.
inline void brightness_bg1_half_x(Stream& s, uint16_t reg) {
  brightness(s);
  bg1_copy(s);
  half_camera_x(s, reg);
}

// REP #$20 ; LDA $0895 ; LSR A x shifts ; (both bytes to $2110).
inline void camera_y_shifted(Stream& s, int shifts) {
  s.run(22 + 2 * shifts, 14 + shifts);
  s.b.rep(0x20);
  s.b.lda(s.b.abs(Camera_Y));
  for (int i = 0; i < shifts; ++i) s.b.lsr_a();
  both_bytes(s.b, 0x2110);
}

// REP #$20 ; LDA $0895 ; LSR A ; LSR A ; LSR A ; CMP #$001F ; BMI + ;
// LDA #$001F ; + (both bytes to $2110): min(Y / 8, 31).
inline void camera_y_clamped(Stream& s) {
  s.run(19, 13);
  s.b.rep(0x20);
  s.b.lda(s.b.abs(Camera_Y));
  s.b.lsr_a();
  s.b.lsr_a();
  s.b.lsr_a();
  s.b.cmp_imm(0x001F);
  if (s.b.mi()) {
    s.b.branch_taken();
    s.skip(3);
  } else {
    s.run(3, 3);
    s.b.lda_imm(0x001F);
  }
  s.run(14, 9);
  both_bytes(s.b, 0x2110);
}

// REP #$20 ; LDA #value ; (both bytes to reg) (20 cycles, 14 bytes).
inline void constant(Stream& s, uint16_t reg, uint16_t value) {
  s.run(20, 14);
  s.b.rep(0x20);
  s.b.lda_imm(value);
  both_bytes(s.b, reg);
}

// LDA var ; STA reg ; LDA var+1 ; STA reg with an 8-bit accumulator (16, 12).
inline void copy_word(Stream& s, uint16_t var, uint16_t reg) {
  s.run(16, 12);
  boot_share::copy_word(s.b, var, reg);
}

// $2112 := bytes $1DF7, $1DF8 ; $2109 := byte $1DF9 (24 cycles, 18 bytes).
inline void bg3_from_effect_state(Stream& s) {
  copy_word(s, 0x1DF7, 0x2112);
  s.run(8, 6);
  s.b.lda(s.b.abs(0x1DF9));
  s.b.sta(s.b.abs(0x2109));
}

// REP #$20 ; LDA $088B ; LSR A ; CLC ; ADC $088B ; (both bytes to $2111):
// X + X / 2 (31 cycles, 19 bytes).
inline void camera_x_three_halves(Stream& s) {
  s.run(31, 19);
  s.b.rep(0x20);
  s.b.lda(s.b.abs(Camera_X));
  s.b.lsr_a();
  s.b.clc();
  s.b.adc(s.b.abs(Camera_X));
  both_bytes(s.b, 0x2111);
}

// REP #$20 ; RTS (9 cycles).
inline uint32_t finish(Stream& s, uint32_t rts_at) {
  s.run(9, 3);
  s.b.rep(0x20);
  return s.b.rts(rts_at);
}

}  // namespace

// The start of every part, as a macro because its calls may unwind the body:
// the entry run (with the JSR $8C08 of $80:8C6C) and the four calls.
#define QEL_VBLANK_START(self, with_8c08)                         \
  RUN(self, (with_8c08) ? 16 : 18);                               \
  b.lda(b.abs(Level_DmaStart));                                   \
  b.sta(b.abs(0x420B));                                           \
  uint32_t at_ = (self) + 6;                                      \
  if (with_8c08) {                                                \
    CALL_JSR(at_, 0x8C08);                                        \
    at_ += 3;                                                     \
    RUN_UNPINNED(at_, 8);                                         \
  }                                                               \
  CALL_JSL(at_, 0x818CB0);                                        \
  RUN_UNPINNED(at_ + 4, 8);                                       \
  CALL_JSL(at_ + 4, 0x81883F);                                    \
  RUN_UNPINNED(at_ + 8, 8);                                       \
  CALL_JSL(at_ + 8, 0x818A6F);                                    \
  RUN_UNPINNED(at_ + 12, 6);                                      \
  CALL_JSR(at_ + 12, 0xA2CD);                                     \
  Stream s{b, at_ + 15}

// JSR abs on the stream (6 cycles, 3 bytes); a non-zero result unwinds.
#define STREAM_JSR(target)          \
  do {                              \
    s.run(6, 3);                    \
    CALL_JSR(s.pc - 3, target);     \
  } while (0)

// $80:8C6C: BG2 X/2, Y/4; BG3 vertical and map from the effect state.
uint32_t CODE_808C6C_M0X0(CpuState* st) {
  BODY("CODE_808C6C_M0X0", 0x808C6C);
  QEL_VBLANK_START(0x808C6C, true);
  brightness_bg1_half_x(s, 0x210F);
  camera_y_shifted(s, 2);
  bg3_from_effect_state(s);
  return finish(s, 0x808CDB);
}

// $80:8CDC: the fade upload, then BG2 X/2, min(Y/8, 31).
uint32_t CODE_808CDC_M0X0(CpuState* st) {
  BODY("CODE_808CDC_M0X0", 0x808CDC);
  QEL_VBLANK_START(0x808CDC, false);
  STREAM_JSR(0x89A0);
  brightness_bg1_half_x(s, 0x210F);
  camera_y_clamped(s);
  return finish(s, 0x808D42);
}

// $80:8D43: the HDMA words and colour block of $80:8C08, then BG2 X/2, Y/8
// and BG3 as $80:8C6C.
uint32_t CODE_808D43_M0X0(CpuState* st) {
  BODY("CODE_808D43_M0X0", 0x808D43);
  QEL_VBLANK_START(0x808D43, false);
  STREAM_JSR(0x8C08);
  brightness_bg1_half_x(s, 0x210F);
  camera_y_shifted(s, 3);
  bg3_from_effect_state(s);
  return finish(s, 0x808DB3);
}

// $80:8DB4: HDMA tables of channels 5 and 6 from the effect state; BG2 X/2
// and $FFFF; BG3 X + X/2 and the camera's Y.
uint32_t CODE_808DB4_M0X0(CpuState* st) {
  BODY("CODE_808DB4_M0X0", 0x808DB4);
  QEL_VBLANK_START(0x808DB4, false);
  s.run(20, 12);  // LDA $1DF5 ; STA $4352 ; LDA $1DF7 ; STA $4362
  b.lda(b.abs(0x1DF5));
  b.sta(b.abs(0x4352));
  b.lda(b.abs(0x1DF7));
  b.sta(b.abs(0x4362));
  brightness_bg1_half_x(s, 0x210F);
  constant(s, 0x2110, 0xFFFF);
  camera_x_three_halves(s);
  copy_word(s, Camera_Y, 0x2112);
  return finish(s, 0x808E37);
}

// $80:8E38: $7F:1C28 from the frame parity; BG2 X/2 and min(Y, $011F)/8;
// BG3 X + X/2 and min(Y, $011F) with the camera's high byte; then the
// fixed-colour ramp, the colour-math set-up and the flash:
//   SEP #$20 ; LDA $2A ; AND #$01 ; ASL A ; INC A ; STA $7F:1C28
//   LDA $051A ; STA $2100 ; REP #$20
//   (BG1, BG2 horizontal)
//   REP #$20 ; LDA $0895 ; CMP #$011F ; BMI + ; LDA #$011F ; + STA $4C
//   LSR A ; LSR A ; LSR A ; (both bytes to $2110)
//   (BG3 horizontal) ; LDA $4C ; STA $2112 ; LDA $0896 ; STA $2112
//   REP #$20 ; LDA $1E15 ; AND #$0008 ; BEQ +
//   LDA $088C ; AND #$000F ; BIT #$0008 ; BEQ ++ ; EOR #$000F ; ++ LSR A
//   CLC ; ADC #$00E0 ; SEP #$20 ; STA $2132 ; REP #$20
//   + LDA $1E15 ; AND #$0004 ; BEQ done
//   LDA #$1304 ; STA $212C ; LDA #$A422 ; STA $2130
//   LDA $1E1D ; BEQ done ; SEP #$20 ; STZ $2121 ; DEC A ; STA $1E1D ; ASL A
//   TAX ; LDA $8F20,X ; STA $2122 ; LDA $8F21,X ; STA $2122 ; REP #$20
//   STZ $212C ; STZ $2130
//   done: RTS
uint32_t CODE_808E38_M0X0(CpuState* st) {
  BODY("CODE_808E38_M0X0", 0x808E38);
  QEL_VBLANK_START(0x808E38, false);
  s.run(17, 12);
  b.sep(0x20);
  b.lda(b.dp(0x2A));
  b.and_imm(0x01);
  b.asl_a();
  b.inc_a();
  b.sta(b.lng(0x7F1C28));
  s.run(11, 8);
  b.lda(b.abs(Screen_Brightness));
  b.sta(b.abs(0x2100));
  b.rep(0x20);
  bg1_copy(s);
  half_camera_x(s, 0x210F);

  s.run(13, 10);
  b.rep(0x20);
  b.lda(b.abs(Camera_Y));
  b.cmp_imm(0x011F);
  if (b.mi()) {
    b.branch_taken();
    s.skip(3);
  } else {
    s.run(3, 3);
    b.lda_imm(0x011F);
  }
  s.run(24, 14);
  b.sta(b.dp(0x4C));
  b.lsr_a();
  b.lsr_a();
  b.lsr_a();
  both_bytes(s.b, 0x2110);
  camera_x_three_halves(s);
  s.run(15, 11);
  b.lda(b.dp(0x4C));
  b.sta(b.abs(0x2112));
  b.lda(b.abs(Camera_Y + 1));
  b.sta(b.abs(0x2112));

  // The fixed-colour ramp along camera X.
  s.run(13, 10);
  b.rep(0x20);
  b.lda(b.abs(Level_EffectFlags));
  b.and_imm(0x0008);
  if (b.eq()) {
    b.branch_taken();
    s.skip(26);
  } else {
    s.run(13, 11);
    b.lda(b.abs(Camera_X + 1));
    b.and_imm(0x000F);
    b.bit_imm(0x0008);
    if (b.eq()) {
      b.branch_taken();
      s.skip(3);
    } else {
      s.run(3, 3);
      b.eor_imm(0x000F);
    }
    s.run(17, 12);
    b.lsr_a();
    b.clc();
    b.adc_imm(0x00E0);
    b.sep(0x20);
    b.sta(b.abs(0x2132));
    b.rep(0x20);
  }

  // Colour math for the flash, and the flash itself.
  s.run(10, 8);
  b.lda(b.abs(Level_EffectFlags));
  b.and_imm(0x0004);
  if (b.eq()) {
    b.branch_taken();
    goto done;
  }
  s.run(16, 12);
  b.lda_imm(0x1304);
  b.sta(b.abs(0x212C));
  b.lda_imm(0xA422);
  b.sta(b.abs(0x2130));
  s.run(7, 5);
  b.lda(b.abs(Level_FlashCountdown));
  if (b.eq()) {
    b.branch_taken();
    goto done;
  }
  s.run(46, 31);
  b.sep(0x20);
  b.stz(b.abs(0x2121));
  b.dec_a();
  b.sta(b.abs(Level_FlashCountdown));
  b.asl_a();
  b.tax();
  b.lda(b.absx(0x8F20));
  b.sta(b.abs(0x2122));
  b.lda(b.absx(0x8F21));
  b.sta(b.abs(0x2122));
  b.rep(0x20);
  b.stz(b.abs(0x212C));
  b.stz(b.abs(0x2130));
done:
  RUN_UNPINNED(0x808F1F, 6);
  return b.rts(0x808F1F);
}

// $80:8F28: BG2 X/2 and 4, then the player's left bound at $B080:
//   REP #$20 ; LDA $05EB ; LSR A ; BCC done ; JSL $80:9B9C
//   LDA #$B080 ; CMP $0B19,Y ; BCC done ; STA $0B19,Y ; LDA #$8000 ; STA $0DB9,Y
//   done: RTS
uint32_t CODE_808F28_M0X0(CpuState* st) {
  BODY("CODE_808F28_M0X0", 0x808F28);
  QEL_VBLANK_START(0x808F28, false);
  brightness_bg1_half_x(s, 0x210F);
  constant(s, 0x2110, 0x0004);
  s.run(12, 8);
  b.rep(0x20);
  b.lda(b.abs(Player_LeftBoundOn));
  b.lsr_a();
  if (b.cc()) {
    b.branch_taken();
    goto done;
  }
  s.run(8, 4);
  CALL_JSL(s.pc - 4, 0x809B9C);
  s.run(10, 8);
  b.lda_imm(0xB080);
  b.cmp(b.absy(Sprite_XPos));
  if (b.cc()) {
    b.branch_taken();
    goto done;
  }
  s.run(17, 9);
  b.sta(b.absy(Sprite_XPos));
  b.lda_imm(0x8000);
  b.sta(b.absy(Sprite_XSub));
done:
  RUN_UNPINNED(0x808F9B, 6);
  return b.rts(0x808F9B);
}

// $80:8F9C: two colour and raster routines, then BG2 horizontal, BG1,
// min(Y/8, 31), and only then the brightness:
//   JSR $B749 ; JSR $B1BA ; LDA $088B ; LSR A ; (both bytes to $210F)
//   (BG1 without SEP) ; (min(Y/8, 31) to $2110) ; LDA $051A ; STA $2100
//   REP #$20 ; RTS
uint32_t CODE_808F9C_M0X0(CpuState* st) {
  BODY("CODE_808F9C_M0X0", 0x808F9C);
  QEL_VBLANK_START(0x808F9C, false);
  STREAM_JSR(0xB749);
  STREAM_JSR(0xB1BA);
  half_camera_x(s, 0x210F, false);
  bg1_copy(s, false);
  camera_y_clamped(s);
  s.run(8, 6);
  b.lda(b.abs(Screen_Brightness));
  b.sta(b.abs(0x2100));
  return finish(s, 0x808FFD);
}

// $80:8FFE: a colour block and the HDMA channel 1 table, then BG1, BG3
// horizontal X/2, and the camera's Y as two word stores to $2112 (so $2113
// gets the high byte and then $0897):
//   (BG1) ; (X / 2 to $2111) ; REP #$20 ; LDA $0895 ; STA $2112
//   LDA $0896 ; STA $2112 ; RTS
uint32_t CODE_808FFE_M0X0(CpuState* st) {
  BODY("CODE_808FFE_M0X0", 0x808FFE);
  QEL_VBLANK_START(0x808FFE, false);
  STREAM_JSR(0xB490);
  brightness_bg1_half_x(s, 0x2111);
  s.run(23, 14);
  b.rep(0x20);
  b.lda(b.abs(Camera_Y));
  b.sta(b.abs(0x2112));
  b.lda(b.abs(Camera_Y + 1));
  b.sta(b.abs(0x2112));
  RUN_UNPINNED(0x80905B, 6);
  return b.rts(0x80905B);
}
