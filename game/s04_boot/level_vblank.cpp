// The level vertical-blank upload parts of bank $80 ($80:905C-$80:9712) and the
// BG2 moving-layer subroutine ($80:9278). Every part starts the frame's DMA and
// HDMA channels, empties the upload queues the previous frame's logic filled,
// makes its own transfers, restores the brightness and writes the scroll
// registers for the coming frame.
//
// Runs start only at addresses the routines are known by: the entry, the
// return point of every call, the start of the register block and the steps
// named below. Inside a register block the paths of the short tests (clamps,
// negations) are charged where they run, without a deadline test of their own.
// What the register blocks assume beyond what is known is listed in
// stream_assumptions.h.
#include <cstdint>

#include "game/bodies.h"
#include "game/s04_boot/scroll_pieces.h"
#include "game/s04_boot/steps.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

namespace {

using boot_share::copy_word;
using boot_share::jsl;
using boot_share::jsr;
using boot_share::show_brightness;
using kit::Body;

// The services of the queued uploads.
constexpr uint32_t kSpriteGraphicsQueue = 0x818CB0;  // Q
constexpr uint32_t kColumn1 = 0x81883F;              // C1
constexpr uint32_t kColumn2 = 0x8188A8;              // C2
constexpr uint32_t kRow1 = 0x818A6F;                 // R1
constexpr uint32_t kRow2 = 0x818AE9;                 // R2
constexpr uint16_t kPaletteQueue = 0xA2CD;           // PQ
constexpr uint16_t kColourBlock = 0xB749;            // CB
constexpr uint16_t kWaterGradient = 0xB206;          // WG
constexpr uint16_t kFixedColour = 0xB38B;            // FC
constexpr uint16_t kFixedColour2 = 0xB375;           // F2
constexpr uint32_t kUploadToVram = 0xB999AD;         // VU
constexpr uint16_t kMovingLayer = 0x9278;            // MB

// Step 1 and the sprite-graphics queue: LDA $1B03; STA $420B (one 16-bit
// store to $420B/$420C); JSL Q at entry + 6. One run of 18 cycles.
#define VBLANK_START(entry)            \
  RUN(entry, 18);                      \
  b.lda(b.abs(wram::DMA_EnableMasks)); \
  b.sta(b.abs(0x420B));                \
  CALL_JSL((entry) + 6, kSpriteGraphicsQueue)

// The register block's pieces. None charges cycles but for the path of a
// test; the runs count them (cycles with 16-bit registers on entry).

// The brightness, then BG1 copied from Camera_X and Camera_Y (52 cycles).
void brightness_and_bg1(Body& b) {
  show_brightness(b);
  b.sep(0x20);
  boot_share::copy_camera_to_bg1(b);
  b.rep(0x20);
}

// SEP #$20; STA reg; XBA; STA reg; REP #$20: A's low byte, then its high
// byte (17 cycles).
void write_both(Body& b, uint16_t reg) {
  boot_share::both_bytes(b, reg);
  b.rep(0x20);
}

// SEP #$20; STA reg; STZ reg; REP #$20: A's low byte, then 0 (14 cycles).
void write_low_zero(Body& b, uint16_t reg) {
  b.sep(0x20);
  b.sta(b.abs(reg));
  b.stz(b.abs(reg));
  b.rep(0x20);
}

// LDA $088B; LSR A: Camera_X / 2 (7 cycles).
void load_half_x(Body& b) {
  b.lda(b.abs(wram::Camera_X));
  b.lsr_a();
}

// LDA $0895; LSR A: Camera_Y / 2 (7 cycles).
void load_half_y(Body& b) {
  b.lda(b.abs(wram::Camera_Y));
  b.lsr_a();
}

// LDA $0889; ASL A; LDA $088B; ROL A: 2 x Camera_X with the half-pixel bit
// (bit 7 of the fraction byte) shifted in (14 cycles).
void load_twice_x_h(Body& b) {
  b.lda(b.abs(static_cast<uint16_t>(wram::Camera_XFraction - 1)));
  b.asl_a();
  b.lda(b.abs(wram::Camera_X));
  b.rol_a();
}

// LDA $0895; LSR A x3; CMP #$001F; BMI +3; LDA #$001F: min(Camera_Y / 8, 31),
// 31 whenever the value minus 31 has bit 15 clear. The run counts 16 cycles,
// up to the branch not taken; the rest is charged here.
void load_y8_max31(Body& b) {
  b.lda(b.abs(wram::Camera_Y));
  b.lsr_a();
  b.lsr_a();
  b.lsr_a();
  b.cmp_imm(0x001F);
  if (b.mi()) {
    b.branch_taken();
    return;
  }
  b.extra_cycles(3);
  b.lda_imm(0x001F);
}

// BG1 copy/copy; BG2 X/2 both bytes; BG2 or BG3 vertical min(Y/8, 31) both
// bytes (CODE_80905C with BG2, CODE_809326 with BG3). 115 cycles with RTS.
void block_half_x_y8(Body& b, uint16_t horizontal, uint16_t vertical) {
  brightness_and_bg1(b);
  load_half_x(b);
  write_both(b, horizontal);
  load_y8_max31(b);
  write_both(b, vertical);
}

// BG1 copy/copy; BG2 X/2 both bytes, Y/2 low byte then 0 (CODE_809137 and
// CODE_809196). 103 cycles with RTS.
void block_half_x_half_y(Body& b) {
  brightness_and_bg1(b);
  load_half_x(b);
  write_both(b, 0x210F);
  load_half_y(b);
  write_low_zero(b, 0x2110);
}

// BG2 copy/copy, BG1 horizontal 2X+h, BG3 X/2 and min(Y/8, 31), BG1 vertical
// copy last (CODE_8091F5 and CODE_809446). 162 cycles with RTS.
void block_wide_bg1(Body& b) {
  show_brightness(b);
  b.sep(0x20);
  copy_word(b, wram::Camera_X, 0x210F);
  copy_word(b, wram::Camera_Y, 0x2110);
  b.rep(0x20);
  load_twice_x_h(b);
  write_both(b, 0x210D);
  load_half_x(b);
  write_both(b, 0x2111);
  load_y8_max31(b);
  boot_share::both_bytes(b, 0x2112);
  copy_word(b, wram::Camera_Y, 0x210E);
  b.rep(0x20);
}

// BG1 copy/copy; BG2 horizontal X/2 and BG3 horizontal X/4 (low byte, 0);
// then the BG2 vertical value in A (low byte, 0) and $2112 = 0 twice
// (CODE_8094CC and CODE_809543).
void block_low_bytes_head(Body& b) {
  brightness_and_bg1(b);
  load_half_x(b);
  write_low_zero(b, 0x210F);
  b.lda(b.abs(wram::Camera_X));
  b.lsr_a();
  b.lsr_a();
  write_low_zero(b, 0x2111);
}
void block_low_bytes_tail(Body& b) {
  b.sep(0x20);
  b.sta(b.abs(0x2110));
  b.stz(b.abs(0x2110));
  b.stz(b.abs(0x2112));
  b.stz(b.abs(0x2112));
  b.rep(0x20);
}

}  // namespace

// Q C1 R1 PQ CB; BG1 copy/copy, BG2 X/2 / min(Y/8, 31).
uint32_t CODE_80905C_M0X0(CpuState* st) {
  BODY("CODE_80905C_M0X0", 0x80905C);
  VBLANK_START(0x80905C);
  RUN_STEPS(jsl(0x809066, kColumn1), jsl(0x80906A, kRow1), jsr(0x80906E, kPaletteQueue), jsr(0x809071, kColourBlock));
  RUN(0x809074, 115);
  block_half_x_y8(b, 0x210F, 0x2110);
  return b.rts(0x8090C2);
}

// Q C2 R2 C1 R1 PQ; Camera_X to BG1 and BG2 horizontal, Camera_Y copied to
// BG1 and BG2 vertical, BG3 X/2 / Y/2.
uint32_t CODE_8090C3_M0X0(CpuState* st) {
  BODY("CODE_8090C3_M0X0", 0x8090C3);
  VBLANK_START(0x8090C3);
  RUN_STEPS(jsl(0x8090CD, kColumn2), jsl(0x8090D1, kRow2), jsl(0x8090D5, kColumn1), jsl(0x8090D9, kRow1),
            jsr(0x8090DD, kPaletteQueue));
  RUN(0x8090E0, 136);
  show_brightness(b);
  b.lda(b.abs(wram::Camera_X));
  b.sep(0x20);
  b.sta(b.abs(0x210D));
  b.xba();
  b.sta(b.abs(0x210D));
  b.xba();
  b.sta(b.abs(0x210F));
  b.xba();
  b.sta(b.abs(0x210F));
  copy_word(b, wram::Camera_Y, 0x210E);
  copy_word(b, wram::Camera_Y, 0x2110);
  b.rep(0x20);
  load_half_x(b);
  write_both(b, 0x2111);
  load_half_y(b);
  write_both(b, 0x2112);
  return b.rts(0x809136);
}

// Q C1 R1 PQ WG CB; BG1 copy/copy, BG2 X/2 / Y/2.
uint32_t CODE_809137_M0X0(CpuState* st) {
  BODY("CODE_809137_M0X0", 0x809137);
  VBLANK_START(0x809137);
  RUN_STEPS(jsl(0x809141, kColumn1), jsl(0x809145, kRow1), jsr(0x809149, kPaletteQueue), jsr(0x80914C, kWaterGradient),
            jsr(0x80914F, kColourBlock));
  RUN(0x809152, 103);
  block_half_x_half_y(b);
  return b.rts(0x809195);
}

// Q C1 R1 PQ FC CB; as CODE_809137.
uint32_t CODE_809196_M0X0(CpuState* st) {
  BODY("CODE_809196_M0X0", 0x809196);
  VBLANK_START(0x809196);
  RUN_STEPS(jsl(0x8091A0, kColumn1), jsl(0x8091A4, kRow1), jsr(0x8091A8, kPaletteQueue), jsr(0x8091AB, kFixedColour),
            jsr(0x8091AE, kColourBlock));
  RUN(0x8091B1, 103);
  block_half_x_half_y(b);
  return b.rts(0x8091F4);
}

// Q C1 R1 PQ; the wide-BG1 block.
uint32_t CODE_8091F5_M0X0(CpuState* st) {
  BODY("CODE_8091F5_M0X0", 0x8091F5);
  VBLANK_START(0x8091F5);
  RUN_STEPS(jsl(0x8091FF, kColumn1), jsl(0x809203, kRow1), jsr(0x809207, kPaletteQueue));
  RUN(0x80920A, 162);
  block_wide_bg1(b);
  return b.rts(0x809277);
}

// Q C1 R1 PQ MB, then every fourth frame (counter = 0 mod 4) one of eight
// 192-byte frames from $D3:0000 to VRAM word $3160; BG1 copy/copy, BG3 X/2 /
// min(Y/8, 31).
uint32_t CODE_809326_M0X0(CpuState* st) {
  BODY("CODE_809326_M0X0", 0x809326);
  VBLANK_START(0x809326);
  RUN_STEPS(jsl(0x809330, kColumn1), jsl(0x809334, kRow1), jsr(0x809338, kPaletteQueue), jsr(0x80933B, kMovingLayer));
  RUN(0x80933E, 9);
  b.lda(b.dp(0x28));
  b.bit_imm(0x0003);
  if (b.ne()) {
    b.branch_taken();
    goto registers;
  }
  RUN(0x809345, 50);
  b.asl_a();
  b.asl_a();
  b.asl_a();
  b.asl_a();
  b.and_imm(0x01C0);
  b.sta(b.dp(0x4C));
  b.asl_a();
  b.clc();
  b.adc(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x0000);  // the frames' base address in bank $D3
  b.ldx_imm(0x00D3);
  b.ldy_imm(0x3160);
  b.sty(b.abs(0x2116));
  b.ldy_imm(0x00C0);
  CALL_JSL(0x809362, kUploadToVram);
registers:
  RUN(0x809366, 115);
  block_half_x_y8(b, 0x2111, 0x2112);
  return b.rts(0x8093B4);
}

// Q C1 R1 PQ; HDMA channel 5's table, the 16 colours of $7F:0000 to CGRAM
// 0-15, BG3 from the effect words, then the brightness, BG1 and BG2.
uint32_t CODE_8093B5_M0X0(CpuState* st) {
  BODY("CODE_8093B5_M0X0", 0x8093B5);
  VBLANK_START(0x8093B5);
  RUN_STEPS(jsl(0x8093BF, kColumn1), jsl(0x8093C3, kRow1), jsr(0x8093C7, kPaletteQueue));
  RUN(0x8093CA, 179);
  b.lda(b.abs(wram::Screen_EffectTable5));
  b.sta(b.abs(0x4352));
  b.lda_imm(0x0000);
  b.sta(b.abs(0x4302));
  b.lda_imm(0x0020);
  b.sta(b.abs(0x4305));
  b.lda_imm(0x2200);
  b.sta(b.abs(0x4300));
  b.sep(0x20);
  b.lda_imm(0x7F);
  b.sta(b.abs(0x4304));
  b.stz(b.abs(0x2121));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.lda(b.abs(wram::Screen_EffectBg3X));
  b.sta(b.abs(0x2111));
  b.stz(b.abs(0x2111));
  b.lda(b.abs(wram::Screen_EffectBg3Y));
  b.sta(b.abs(0x2112));
  b.stz(b.abs(0x2112));
  b.rep(0x20);
  show_brightness(b);
  b.sep(0x20);
  copy_word(b, wram::Camera_X, 0x210D);
  b.lda(b.abs(wram::Camera_Y));
  b.sta(b.abs(0x210E));
  b.stz(b.abs(0x210E));
  b.rep(0x20);
  load_half_x(b);
  write_both(b, 0x210F);
  load_half_y(b);
  write_low_zero(b, 0x2110);
  return b.rts(0x809445);
}

// Q C1 R1 PQ F2; the wide-BG1 block.
uint32_t CODE_809446_M0X0(CpuState* st) {
  BODY("CODE_809446_M0X0", 0x809446);
  VBLANK_START(0x809446);
  RUN_STEPS(jsl(0x809450, kColumn1), jsl(0x809454, kRow1), jsr(0x809458, kPaletteQueue), jsr(0x80945B, kFixedColour2));
  RUN(0x80945E, 162);
  block_wide_bg1(b);
  return b.rts(0x8094CB);
}

// Q C1 R1 PQ; low-byte scrolls with BG2 vertical min(Y/8, 31).
uint32_t CODE_8094CC_M0X0(CpuState* st) {
  BODY("CODE_8094CC_M0X0", 0x8094CC);
  VBLANK_START(0x8094CC);
  RUN_STEPS(jsl(0x8094D6, kColumn1), jsl(0x8094DA, kRow1), jsr(0x8094DE, kPaletteQueue));
  RUN(0x8094E1, 140);
  block_low_bytes_head(b);
  load_y8_max31(b);
  block_low_bytes_tail(b);
  return b.rts(0x809542);
}

// Q C1 R1 PQ; low-byte scrolls with BG2 vertical (Camera_Y - $0180) / 8, the
// difference wrapping below $0180.
uint32_t CODE_809543_M0X0(CpuState* st) {
  BODY("CODE_809543_M0X0", 0x809543);
  VBLANK_START(0x809543);
  RUN_STEPS(jsl(0x80954D, kColumn1), jsl(0x809551, kRow1), jsr(0x809555, kPaletteQueue));
  RUN(0x809558, 140);
  block_low_bytes_head(b);
  b.lda(b.abs(wram::Camera_Y));
  b.sec();
  b.sbc_imm(0x0180);
  b.lsr_a();
  b.lsr_a();
  b.lsr_a();
  block_low_bytes_tail(b);
  return b.rts(0x8095B5);
}

// Q C1 R1 PQ; BG1 copy/copy, then the two value words of the line table at
// $0687: $0688 = X/2, $068B = 2X+h.
uint32_t CODE_8095B6_M0X0(CpuState* st) {
  BODY("CODE_8095B6_M0X0", 0x8095B6);
  VBLANK_START(0x8095B6);
  RUN_STEPS(jsl(0x8095C0, kColumn1), jsl(0x8095C4, kRow1), jsr(0x8095C8, kPaletteQueue));
  RUN(0x8095CB, 89);
  brightness_and_bg1(b);
  load_half_x(b);
  b.sta(b.abs(0x0688));
  load_twice_x_h(b);
  b.sta(b.abs(0x068B));
  return b.rts(0x809603);
}

// Q PQ; BG1 copy/copy, then the wave: the first line count of $7F:0400, the
// BG3 vertical scroll, Camera_Y from the wave plus the shake (0 to 31), the
// line-table word $0688 and the BG3 horizontal scroll.
uint32_t CODE_809604_M0X0(CpuState* st) {
  BODY("CODE_809604_M0X0", 0x809604);
  VBLANK_START(0x809604);
  RUN_STEPS(jsr(0x80960E, kPaletteQueue));
  RUN(0x809611, 231);
  brightness_and_bg1(b);
  // $7F:0400 = ((counter >> 2) AND 7) + $5C.
  b.lda(b.lng(wram::Frame_Counter));
  b.lsr_a();
  b.lsr_a();
  b.and_imm(0x0007);
  b.clc();
  b.adc_imm(0x005C);
  b.sta(b.lng(wram::LineTable_7F0400));
  // t = (counter >> 1) AND $7F, folded at $40.
  b.lda(b.lng(wram::Frame_Counter));
  b.lsr_a();
  b.and_imm(0x007F);
  b.bit_imm(0x0040);
  if (b.eq()) {
    b.branch_taken();
  } else {
    b.extra_cycles(3);
    b.eor_imm(0x007F);
  }
  // DP $4C = wave(t) / 8, negated when bit 8 of the counter is set.
  b.tax();
  b.lda(b.absx(0x8BA8));
  b.lsr_a();
  b.lsr_a();
  b.lsr_a();
  b.sta(b.dp(0x4C));
  b.lda(b.lng(wram::Frame_Counter));
  b.and_imm(0x0100);
  if (b.eq()) {
    b.branch_taken();
  } else {
    b.extra_cycles(13);
    b.lda(b.dp(0x4C));
    b.eor_imm(0xFFFF);
    b.inc_a();
    b.sta(b.dp(0x4C));
  }
  // v = DP $4C + $10 to the BG3 vertical scroll; Camera_Y = (v >> 1) + the
  // bit shifted out + $0F.
  b.lda(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x0010);
  write_low_zero(b, 0x2112);
  b.lsr_a();
  b.adc_imm(0x000F);
  b.sta(b.abs(wram::Camera_Y));
  // Plus the vertical shake, kept within 0 to 31; the shake is used up.
  b.lda(b.abs(wram::Camera_Y));
  b.clc();
  b.adc(b.abs(wram::ScreenShake_Y));
  if (b.pl()) {
    b.branch_taken();
    b.extra_cycles(5);
    b.cmp_imm(0x001F);
    if (b.mi()) {
      b.branch_taken();
    } else {
      b.extra_cycles(3);
      b.lda_imm(0x001F);
    }
  } else {
    b.extra_cycles(6);
    b.lda_imm(0x0000);
  }
  b.sta(b.abs(wram::Camera_Y));
  b.stz(b.abs(wram::ScreenShake_Y));
  // $0688 = X/2; BG3 horizontal = 2X+h + $80.
  load_half_x(b);
  b.sta(b.abs(0x0688));
  load_twice_x_h(b);
  b.clc();
  b.adc_imm(0x0080);
  write_both(b, 0x2111);
  return b.rts(0x8096C3);
}

// Q PQ; when $7F:36BD is not 0, its low byte to $2121 and the four bytes
// $7F:36BF-$7F:36C2 to $2122 (two colours); BG1 horizontal copy, BG1
// vertical $FF twice.
uint32_t CODE_8096C4_M0X0(CpuState* st) {
  BODY("CODE_8096C4_M0X0", 0x8096C4);
  VBLANK_START(0x8096C4);
  RUN_STEPS(jsr(0x8096CE, kPaletteQueue));
  RUN(0x8096D1, 8);
  b.lda(b.lng(wram::TwoColour_Index));
  if (b.eq()) {
    b.branch_taken();
  } else {
    b.extra_cycles(10);
    b.sep(0x20);
    b.sta(b.abs(0x2121));
    b.ldx_imm(0x000A);
    for (;;) {
      LOOP_HEAD();
      b.extra_cycles(16);
      b.lda(b.lngx(wram::TwoColour_Base));
      b.sta(b.abs(0x2122));
      b.inx();
      b.cpx_imm(0x000E);
      if (!b.ne()) break;
      b.branch_taken();
    }
    b.extra_cycles(3);
    b.rep(0x20);
  }
  RUN(0x8096EE, 54);
  show_brightness(b);
  b.sep(0x20);
  copy_word(b, wram::Camera_X, 0x210D);
  b.lda_imm(0xFF);
  b.sta(b.abs(0x210E));
  b.lda_imm(0xFF);
  b.sta(b.abs(0x210E));
  b.rep(0x20);
  return b.rts(0x809712);
}

// The BG2 moving layer of CODE_809326: tile animation on frames whose counter
// is 3 modulo 4, BG2 scroll from the camera and the layer position in DP
// $DD/$DF, and the band table at $0687 (HDMA channel 1 to $212C) that shows
// BG2 only in the lines the vertical value selects.
uint32_t CODE_809278_M0X0(CpuState* st) {
  BODY("CODE_809278_M0X0", 0x809278);
  RUN(0x809278, 12);
  b.lda(b.dp(0x28));
  b.eor_imm(0xFFFF);
  b.bit_imm(0x0003);
  if (b.ne()) {
    b.branch_taken();
    goto horizontal;
  }
  // Frame k = 3 - ((counter >> 2) AND 3) of four $380-byte frames from $F9:5B5E.
  RUN(0x809282, 54);
  b.and_imm(0x000C);
  b.xba();
  b.sta(b.dp(0x4C));
  b.lsr_a();
  b.lsr_a();
  b.lsr_a();
  b.eor_imm(0xFFFF);
  b.inc_a();
  b.clc();
  b.adc(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x5B5E);
  b.ldx_imm(0x00F9);
  b.ldy_imm(0x7000);
  b.sty(b.abs(0x2116));
  b.ldy_imm(0x0380);
  CALL_JSL(0x8092A2, kUploadToVram);
horizontal:
  // h = Camera_X + $80 - DP $DD; $00C0 <= h < $FF40 (unsigned) becomes $0100.
  RUN(0x8092A6, 21);
  b.lda(b.abs(wram::Camera_X));
  b.clc();
  b.adc_imm(0x0080);
  b.sec();
  b.sbc(b.dp(0xDD));
  b.cmp_imm(0x00C0);
  if (b.cc()) {
    b.branch_taken();
  } else {
    b.extra_cycles(5);
    b.cmp_imm(0xFF40);
    if (b.cs()) {
      b.branch_taken();
    } else {
      b.extra_cycles(3);
      b.lda_imm(0x0100);
    }
  }
  // h to $210F; w = DP $DF - $01C0 + Camera_Y to $2110; the band table by w.
  RUN(0x8092BD, 58);
  write_both(b, 0x210F);
  b.lda(b.dp(0xDF));
  b.sec();
  b.sbc_imm(0x01C0);
  b.clc();
  b.adc(b.abs(wram::Camera_Y));
  write_both(b, 0x2110);
  b.xba();
  b.cmp_imm(0x8000);
  uint16_t first, second;
  uint32_t rts_at;
  if (b.cc()) {
    // 0 <= w: below 128, $17 for 112 lines then $15; else $15 everywhere.
    b.branch_taken();
    b.extra_cycles(5);
    b.cmp_imm(0x0080);
    if (b.cs()) {
      b.branch_taken();
      goto whole_15;
    }
    first = 0x1770, second = 0x1501, rts_at = 0x80931B;
  } else {
    // w < 0: below -224 $15 everywhere; below -128 $15 for 112 lines then
    // $17; else $17 everywhere.
    b.extra_cycles(5);
    b.cmp_imm(0xFF20);
    if (b.cc()) {
      b.branch_taken();
      goto whole_15;
    }
    b.extra_cycles(5);
    b.cmp_imm(0xFF80);
    if (b.cs()) {
      b.branch_taken();
      b.extra_cycles(19);
      b.lda_imm(0x1701);
      b.sta(b.abs(wram::LineTable_0687));
      b.stz(b.abs(static_cast<uint16_t>(wram::LineTable_0687 + 2)));
      return b.rts(0x809325);
    }
    first = 0x1570, second = 0x1701, rts_at = 0x8092FC;
  }
  b.extra_cycles(27);
  b.lda_imm(first);
  b.sta(b.abs(wram::LineTable_0687));
  b.lda_imm(second);
  b.sta(b.abs(static_cast<uint16_t>(wram::LineTable_0687 + 2)));
  b.stz(b.abs(static_cast<uint16_t>(wram::LineTable_0687 + 4)));
  return b.rts(rts_at);
whole_15:
  b.extra_cycles(19);
  b.lda_imm(0x1501);
  b.sta(b.abs(wram::LineTable_0687));
  b.stz(b.abs(static_cast<uint16_t>(wram::LineTable_0687 + 2)));
  return b.rts(0x809306);
}
