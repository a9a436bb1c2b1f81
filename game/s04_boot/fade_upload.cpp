// The fade level's extra vertical-blank work ($80:89A0, called by $80:8CDC):
// HDMA channel 2's table start, a pending palette block, the animated BG3
// graphics of the effect states, the two state changes that need video
// memory (2 to 1, 4 to 3), the BG3 map, HDMA and the BG3 wave.
//
// All transfers use DMA channel 1 (XFER: STA $4312 ; STA $4318 ; LDA #count
// ; STA $4315 ; LDA #mode ; STA $4310 ; SEP #$20 ; LDA #bank ; STA $4314 ;
// LDA #$02 ; STA $420B ; REP #$20, 44 cycles, 32 bytes, source in A):
//
//   LDA $28 ; LSR A ; AND #$001F ; STA $4C ; LDA #$001F ; SEC ; SBC $4C
//   STA $4C ; ASL A ; CLC ; ADC $4C ; CLC ; ADC #$1C28 ; STA $4322
//   LDA $1E01 ; BPL s3 ; STZ $4312 ; STA $4318 ; LDA #$0100 ; STA $4315
//   LDA #$2200 ; STA $4310 ; SEP #$20 ; LDA #$7F ; STA $4314 ; STZ $2121
//   LDA #$02 ; STA $420B ; REP #$20 ; STZ $1E01
//   s3: LDA $1DF1 ; CMP #$0002 ; BCC s4 ; LDA #$5E00 ; STA $2116
//   LDA $28 ; LSR A ; BCC s3b ; LDA $28 ; AND #$000E ; TAX ; LDA $8BE8,X
//   XFER($0200, $1801, $DE)
//   s3b: LDA $1DF1 ; CMP #$0002 ; BNE s4 ; LDA $1DF3 ; CMP #$0001 ; BNE s4
//   LDA #$0001 ; STA $1DF1 ; LDA #$5E00 ; STA $2116 ; LDA #$EE74
//   XFER($0200, $1809, $DE)
//   s4: LDA $1DF1 ; CMP #$0004 ; BCS + ; JMP s5 ; + LDA $28 ; AND #$0007 ; ASL A ; TAX
//   LDA #$5F00 ; STA $2116 ; LDA $8BE8,X ; XFER($0200, $1801, $DE)
//   LDA $1DF1 ; CMP #$0004 ; BNE s5 ; LDA $1DF3 ; CMP #$0003 ; BNE s5
//   LDA $1DF5 ; CMP #$0020 ; BEQ s5 ; LDA #$0003 ; STA $1DF1 ; LDA #$5F00
//   STA $2116 ; LDA #$EE74 ; XFER($0200, $1809, $DE) ; LDA #$6000 ; STA $2116
//   LDA #$0680 ; STA $4312 ; STA $4318 ; LDA #$0400 ; STA $4315 ; LDA #$1801
//   STA $4310 ; SEP #$20 ; LDA #$DF ; STA $4314 ; STZ $2111 ; STZ $2111
//   REP #$20 ; LDA #$0002 ; STA $420B
//   s5: LDA #$0078 ; STA $2109 ; LDA $1DF1 ; CMP #$0005 ; BEQ + ; JMP done
//   + SEP #$20 ; LDA #$04 ; STA $420C ; REP #$20 ; LDA #$007C ; STA $2109
//   LDA #$6000 ; STA $2116 ; LDA $28 ; LSR A ; BCC done
//   LDA $28 ; AND #$000E ; TAX ; LDA $8BF8,X ; XFER($0400, $1801, $DE)
//   LDA $28 ; AND #$007F ; BIT #$0040 ; BEQ + ; EOR #$007F ; + TAX
//   LDA $8BA8,X ; LSR A ; STA $4C ; LDA $28 ; BIT #$0080 ; BEQ ++
//   LDA $4C ; EOR #$FFFF ; STA $4C ; ++ SEP #$20 ; LDA $4C ; CLC ; ADC $28
//   STA $2111 ; STZ $2111 ; LDA $28 ; AND #$01 ; EOR #$01 ; STA $2112
//   STZ $2112 ; REP #$20
//   done: RTS
//
// The routine's RTS is at $80:8BA7 (the tables follow it); the
// reconstruction is three bytes shorter, so its runs are unpinned.
#include "game/s04_boot/unpinned_runs.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

constexpr uint16_t kState = 0x1DF1, kRequest = 0x1DF3, kCounter = 0x1DF5;

// XFER with the source in A: 44 cycles, 32 bytes.
inline void transfer(UnpinnedStream& s, uint16_t count, uint16_t mode, uint8_t bank) {
  s.run(44, 32);
  kit::Body& b = s.b;
  b.sta(b.abs(0x4312));
  b.sta(b.abs(0x4318));
  b.lda_imm(count);
  b.sta(b.abs(0x4315));
  b.lda_imm(mode);
  b.sta(b.abs(0x4310));
  b.sep(0x20);
  b.lda_imm(bank);
  b.sta(b.abs(0x4314));
  b.lda_imm(0x02);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
}

// LDA $1DF1 ; CMP #value ; Bxx (10 cycles, 8 bytes); the flags are left.
inline void compare_state(UnpinnedStream& s, uint16_t cell, uint16_t value) {
  s.run(10, 8);
  s.b.lda(s.b.abs(cell));
  s.b.cmp_imm(value);
}

// LDA $28 ; AND #mask ; TAX ; LDA table,X (14 cycles, 9 bytes): a frame of
// the animation by the frame counter.
inline void frame_source(UnpinnedStream& s, uint16_t mask, uint16_t table) {
  s.run(14, 9);
  s.b.lda(s.b.dp(FrameCounter));
  s.b.and_imm(mask);
  s.b.tax();
  s.b.lda(s.b.absx(table));
}

}  // namespace

uint32_t Fade_VBlankUploadBG3AndPalette_M0X0(CpuState* st) {
  BODY("Fade_VBlankUploadBG3AndPalette_M0X0", 0x8089A0);
  RUN(0x8089A0, 51);
  UnpinnedStream s{b, 0x8089A0 + 32};
  // HDMA channel 2 starts 3a bytes into its table, a = 31 - (frame / 2 mod 32).
  b.lda(b.dp(FrameCounter));
  b.lsr_a();
  b.and_imm(0x001F);
  b.sta(b.dp(0x4C));
  b.lda_imm(0x001F);
  b.sec();
  b.sbc(b.dp(0x4C));
  b.sta(b.dp(0x4C));
  b.asl_a();
  b.clc();
  b.adc(b.dp(0x4C));
  b.clc();
  b.adc_imm(0x1C28);
  b.sta(b.abs(0x4322));
  b.lda(b.abs(Screen_PalettePending));
  if (b.pl()) {
    b.branch_taken();
    s.skip(38);
  } else {
    // The palette block: $7F:0000-$00FF to colours 0-127.
    s.run(53, 38);
    b.stz(b.abs(0x4312));
    b.sta(b.abs(0x4318));
    b.lda_imm(0x0100);
    b.sta(b.abs(0x4315));
    b.lda_imm(0x2200);
    b.sta(b.abs(0x4310));
    b.sep(0x20);
    b.lda_imm(0x7F);
    b.sta(b.abs(0x4314));
    b.stz(b.abs(0x2121));
    b.lda_imm(0x02);
    b.sta(b.abs(0x420B));
    b.rep(0x20);
    b.stz(b.abs(Screen_PalettePending));
  }

  // States 2 and up: odd frames stream a frame to $5E00; 2 steps down to 1.
  compare_state(s, kState, 0x0002);
  if (b.cc()) {
    b.branch_taken();
    s.skip(11 + 41 + 16 + 47);
  } else {
    s.run(16, 11);
    b.lda_imm(0x5E00);
    b.sta(b.abs(0x2116));
    b.lda(b.dp(FrameCounter));
    b.lsr_a();
    if (b.cc()) {
      b.branch_taken();
      s.skip(41);
    } else {
      frame_source(s, 0x000E, 0x8BE8);
      transfer(s, 0x0200, 0x1801, 0xDE);
    }
    compare_state(s, kState, 0x0002);
    if (b.ne()) {
      b.branch_taken();
      s.skip(8 + 47);
    } else {
      compare_state(s, kRequest, 0x0001);
      if (b.ne()) {
        b.branch_taken();
        s.skip(47);
      } else {
        s.run(19, 15);
        b.lda_imm(0x0001);
        b.sta(b.abs(kState));
        b.lda_imm(0x5E00);
        b.sta(b.abs(0x2116));
        b.lda_imm(0xEE74);
        transfer(s, 0x0200, 0x1809, 0xDE);
      }
    }
  }

  // States 4 and up: every frame streams a frame to $5F00; 4 steps down to 3
  // unless the counter is $0020.
  compare_state(s, kState, 0x0004);  // ... BCS + ; JMP s5 ; +
  if (b.cc()) {
    s.run(3, 3);
    s.skip(48 + 24 + 47 + 50);
  } else {
    b.branch_taken();
    s.skip(3);
    s.run(24, 16);
    b.lda(b.dp(FrameCounter));
    b.and_imm(0x0007);
    b.asl_a();
    b.tax();
    b.lda_imm(0x5F00);
    b.sta(b.abs(0x2116));
    b.lda(b.absx(0x8BE8));
    transfer(s, 0x0200, 0x1801, 0xDE);
    bool step_down = false;
    compare_state(s, kState, 0x0004);
    if (b.ne()) {
      b.branch_taken();
      s.skip(16);
    } else {
      compare_state(s, kRequest, 0x0003);
      if (b.ne()) {
        b.branch_taken();
        s.skip(8);
      } else {
        compare_state(s, kCounter, 0x0020);
        if (b.eq()) {
          b.branch_taken();
        } else {
          step_down = true;
        }
      }
    }
    if (!step_down) {
      s.skip(47 + 50);
    } else {
      s.run(19, 15);
      b.lda_imm(0x0003);
      b.sta(b.abs(kState));
      b.lda_imm(0x5F00);
      b.sta(b.abs(0x2116));
      b.lda_imm(0xEE74);
      transfer(s, 0x0200, 0x1809, 0xDE);
      s.run(65, 50);
      b.lda_imm(0x6000);
      b.sta(b.abs(0x2116));
      b.lda_imm(0x0680);
      b.sta(b.abs(0x4312));
      b.sta(b.abs(0x4318));
      b.lda_imm(0x0400);
      b.sta(b.abs(0x4315));
      b.lda_imm(0x1801);
      b.sta(b.abs(0x4310));
      b.sep(0x20);
      b.lda_imm(0xDF);
      b.sta(b.abs(0x4314));
      b.stz(b.abs(0x2111));
      b.stz(b.abs(0x2111));
      b.rep(0x20);
      b.lda_imm(0x0002);
      b.sta(b.abs(0x420B));  // starts the transfer and turns every HDMA channel off
    }
  }

  // The BG3 map, then state 5: HDMA channel 2 alone, the other map, and on
  // odd frames a frame to $6000 and the wave.
  s.run(18, 14);  // ... CMP #$0005 ; BEQ + ; JMP done ; +
  b.lda_imm(0x0078);
  b.sta(b.abs(0x2109));
  b.lda(b.abs(kState));
  b.cmp_imm(0x0005);
  if (b.ne()) {
    s.run(3, 3);
    goto done;
  }
  b.branch_taken();
  s.skip(3);
  s.run(36, 26);
  b.sep(0x20);
  b.lda_imm(0x04);
  b.sta(b.abs(0x420C));
  b.rep(0x20);
  b.lda_imm(0x007C);
  b.sta(b.abs(0x2109));
  b.lda_imm(0x6000);
  b.sta(b.abs(0x2116));
  b.lda(b.dp(FrameCounter));
  b.lsr_a();
  if (b.cc()) {
    b.branch_taken();
    goto done;
  }
  frame_source(s, 0x000E, 0x8BF8);
  transfer(s, 0x0400, 0x1801, 0xDE);
  s.run(12, 10);
  b.lda(b.dp(FrameCounter));
  b.and_imm(0x007F);
  b.bit_imm(0x0040);
  if (b.eq()) {
    b.branch_taken();
    s.skip(3);
  } else {
    s.run(3, 3);
    b.eor_imm(0x007F);
  }
  s.run(22, 14);
  b.tax();
  b.lda(b.absx(0x8BA8));
  b.lsr_a();
  b.sta(b.dp(0x4C));
  b.lda(b.dp(FrameCounter));
  b.bit_imm(0x0080);
  if (b.eq()) {
    b.branch_taken();
    s.skip(7);
  } else {
    s.run(11, 7);
    b.lda(b.dp(0x4C));
    b.eor_imm(0xFFFF);
    b.sta(b.dp(0x4C));
  }
  s.run(37, 27);
  b.sep(0x20);
  b.lda(b.dp(0x4C));
  b.clc();
  b.adc(b.dp(FrameCounter));
  b.sta(b.abs(0x2111));
  b.stz(b.abs(0x2111));
  b.lda(b.dp(FrameCounter));
  b.and_imm(0x01);
  b.eor_imm(0x01);
  b.sta(b.abs(0x2112));
  b.stz(b.abs(0x2112));
  b.rep(0x20);
done:
  RUN_UNPINNED(0x808BA7, 6);
  return b.rts(0x808BA7);
}
