// Small routines that the screen loaders, the mode switch and the boot
// initialisation share: screen and interrupts off, the sprite-table DMA
// set-up, video-RAM clears, actor-slot resets, the first sound upload and
// the work-RAM reset.
#include "game/near_calls.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

// $80:C955  PHK ; PLB ; SEP #$20 ; STZ $420C ; LDA #$01 ; STA $4200
//           STZ $2101 ; STZ $2133 ; LDA #$8F ; STA $2100 ; REP #$30 ; RTS
uint32_t CODE_80C955_M0X0(CpuState* st) {
  BODY("CODE_80C955_M0X0", 0x80C955);
  RUN(0x80C955, 43);
  b.phk();
  b.plb();
  b.sep(0x20);
  b.stz(b.abs(0x420C));
  b.lda_imm(0x01);  // NMI and timers off, automatic joypad read on
  b.sta(b.abs(0x4200));
  b.stz(b.abs(0x2101));
  b.stz(b.abs(0x2133));
  b.lda_imm(0x8F);
  b.sta(b.abs(0x2100));
  b.rep(0x30);
  return b.rts(0x80C96E);
}

namespace {

// The sprite-table upload set-up (two identical copies in the image):
//   LDA #$0400 ; STA $4300 ; LDA #$0200 ; STA $4302 ; STA $4308
//   LDA #$0220 ; STA $4305 ; SEP #$20 ; STZ $4304 ; REP #$20 ; RTS
inline uint32_t sprite_table_setup(CpuState* st, const char* name, uint32_t self) {
  BODY(name, self);
  RUN(self, 45);
  b.lda_imm(0x0400);
  b.sta(b.abs(0x4300));
  b.lda_imm(0x0200);
  b.sta(b.abs(0x4302));
  b.sta(b.abs(0x4308));
  b.lda_imm(0x0220);
  b.sta(b.abs(0x4305));
  b.sep(0x20);
  b.stz(b.abs(0x4304));
  b.rep(0x20);
  return b.rts(self + 0x1C);
}

// Clears `bytes` bytes of video RAM from the word address in A with the
// fixed source $00:C1F1 (a zero operand byte of CODE_80C1E4 itself):
//   STA $2116 ; LDA #$C1F1 ; STA $4302 ; STA $4308 ; LDA #bytes ; STA $4305
//   LDA #$1809 ; STA $4300 ; SEP #$20 ; STZ $4304 ; LDA #$01 ; STA $420B
//   REP #$20 ; RTS
inline uint32_t vram_clear(CpuState* st, const char* name, uint32_t self, uint16_t bytes) {
  BODY(name, self);
  RUN(self, 56);
  b.sta(b.abs(0x2116));
  b.lda_imm(0xC1F1);
  b.sta(b.abs(0x4302));
  b.sta(b.abs(0x4308));
  b.lda_imm(bytes);
  b.sta(b.abs(0x4305));
  b.lda_imm(0x1809);
  b.sta(b.abs(0x4300));
  b.sep(0x20);
  b.stz(b.abs(0x4304));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));
  b.rep(0x20);
  return b.rts(self + 0x24);
}

}  // namespace

uint32_t CODE_80A93F_M0X0(CpuState* st) { return sprite_table_setup(st, "CODE_80A93F_M0X0", 0x80A93F); }
uint32_t CODE_80CC94_M0X0(CpuState* st) { return sprite_table_setup(st, "CODE_80CC94_M0X0", 0x80CC94); }

// $C1E4 exists in bank $00 too, for the reset body while it runs there.
uint32_t bank_00_C1E4_M0X0(CpuState* st) { return vram_clear(st, "bank_00_C1E4_M0X0", 0x00C1E4, 0x0800); }
uint32_t CODE_80C1E4_M0X0(CpuState* st) { return vram_clear(st, "CODE_80C1E4_M0X0", 0x80C1E4, 0x0800); }
uint32_t CODE_80E910_M0X0(CpuState* st) { return vram_clear(st, "CODE_80E910_M0X0", 0x80E910, 0x00C0); }

namespace {

// X = 0, 2, ... 50 over one slot array: `store` is the loop's store (with
// the cycles of the loop pass, 16 or 18), then INX ; INX ; CPX #$0034 ; BNE.
// A known loop address is a yield point: a non-zero result is the body's.
template <class Store>
inline uint32_t each_full_slot(kit::Body& b, uint32_t loop, uint32_t cycles, bool pinned, Store store) {
  for (;;) {
    LOOP_HEAD();
    if (!pinned) {
      b.charge(loop, cycles);
    } else if (const uint32_t r = b.run(loop, cycles)) {
      return r;
    }
    store();
    b.inx();
    b.inx();
    b.cpx_imm(0x0034);
    if (b.eq()) break;
    b.branch_taken();
  }
  return 0;
}

}  // namespace

// $80:A1E6  LDX #$0000 ; loop: STZ $0D45,X ; INX ; INX ; CPX #$0034 ; BNE loop ; RTS
uint32_t CODE_80A1E6_M0X0(CpuState* st) {
  BODY("CODE_80A1E6_M0X0", 0x80A1E6);
  RUN(0x80A1E6, 3);
  b.ldx_imm(0x0000);
  if (const uint32_t r = each_full_slot(b, 0x80A1E9, 16, true, [&b] { b.stz(b.absx(Sprite_Type)); })) return r;
  RUN(0x80A1F3, 6);
  return b.rts(0x80A1F3);
}

// $80:A1F4  LDX #$0000 ; loop: TXA ; STA $0AB1,X ; INX ; INX ; CPX #$0034 ; BNE loop ; RTS
uint32_t CODE_80A1F4_M0X0(CpuState* st) {
  BODY("CODE_80A1F4_M0X0", 0x80A1F4);
  RUN(0x80A1F4, 3);
  b.ldx_imm(0x0000);
  each_full_slot(b, 0x80A1F7, 18, false, [&b] {
    b.txa();
    b.sta(b.absx(Sprite_DrawOrder));
  });  // never yields: its loop address is derived
  RUN_UNPINNED(0x80A202, 6);
  return b.rts(0x80A202);
}

// $80:C239  LDA $0525 ; BNE done ; INC $0525 ; JSL $8A:B3F1 ; done: RTL
uint32_t CODE_80C239_M0X0(CpuState* st) {
  BODY("CODE_80C239_M0X0", 0x80C239);
  RUN(0x80C239, 7);
  b.lda(b.abs(Sound_SetSent));
  if (b.ne()) {
    b.branch_taken();
    goto done;
  }
  RUN_UNPINNED(0x80C23E, 16);
  b.inc(b.abs(Sound_SetSent));
  CALL_JSL(0x80C241, 0x8AB3F1);
done:
  RUN_UNPINNED(0x80C245, 6);
  return b.rtl(0x80C245);
}

// $B8:8261  JSR $8268 ; JSR $8278 ; RTL
uint32_t CODE_B88261_M0X0(CpuState* st) {
  return near_calls_then_rtl<0xB88261, 0x8268, 0x8278>(st, "CODE_B88261_M0X0");
}

namespace {

// Clears the bytes below `from` down to `limit` at direct page + X, the
// highest first:
//   LDX #from ; SEP #$20 ; loop: DEX ; STZ $00,X ; CPX #limit ; BNE loop
//   REP #$20 ; RTS
inline uint32_t clear_down(CpuState* st, const char* name, uint32_t self, uint16_t from, uint16_t limit) {
  BODY(name, self);
  RUN(self, 6);
  b.ldx_imm(from);
  b.sep(0x20);
loop:
  LOOP_HEAD();
  RUN(self + 5, 11);
  b.dex();
  b.stz(b.dpx(0x00));
  b.cpx_imm(limit);
  if (b.ne()) {
    b.branch_taken();
    goto loop;
  }
  RUN(self + 13, 9);
  b.rep(0x20);
  return b.rts(self + 15);
}

}  // namespace

uint32_t CODE_B88268_M0X0(CpuState* st) { return clear_down(st, "CODE_B88268_M0X0", 0xB88268, 0x0100, 0x004A); }
uint32_t CODE_B88278_M0X0(CpuState* st) { return clear_down(st, "CODE_B88278_M0X0", 0xB88278, 0x2000, 0x0687); }
