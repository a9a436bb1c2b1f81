// The reset path: from the console's reset address to the first screen's wait
// for its first vertical-blank interrupt.
//
// The same guest code exists twice. I_RESET_M1X1 runs all of it in bank $00 as
// one body (the console starts there after a reset). In bank $80 the game
// reaches the same bytes as separate routines: Reset_Entry, CODE_80A8D8,
// CODE_808020, CODE_808047 (also the game's restart entry), the boot
// initialisation CODE_80BA2C and the mode install CODE_80C1C9, each ending by
// jumping or falling into the next. The stretches are written once, as
// templates over the program bank: only the run addresses, the call targets
// and the clock rate depend on the bank. Where the instructions inside a run
// are inferred from its cycles and length, stream_assumptions.h says so.
#include <cstdint>

#include "game/bodies.h"
#include "game/s04_boot/steps.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

using boot_share::kGoOn;

// Step 1 ($8000): interrupts off, native mode, direct page 0, data bank 0,
// fast ROM and auto-joypad on, stack at $01FF. Ends with JMP $A8D8.
template <uint32_t K>
uint64_t boot_step1(kit::Body& b) {
  RUN(K | 0x8000, 47);
  b.sei();
  b.clc();
  b.xce();
  b.rep(0x20);
  b.lda_imm(0x0000);
  b.tcd();
  b.sep(0x20);
  b.pha();
  b.plb();
  b.lda_imm(0x01);
  b.sta(b.abs(0x420D));
  b.lda_imm(0x01);
  b.sta(b.abs(0x4200));
  b.rep(0x30);
  b.lda_imm(0x01FF);
  b.tcs();
  return kGoOn;
}

// Steps 2 and 3 ($A8D8): register initialisation, then all 128 KiB of work RAM
// filled with the byte at $80:A911 by two DMA starts through the work-RAM
// port, the stack pointer set again. Ends with JMP $8020.
template <uint32_t K>
uint64_t boot_steps2_3(kit::Body& b) {
  RUN(K | 0xA8D8, 6);
  CALL_JSR(K | 0xA8D8, 0xA8AD);
  RUN(K | 0xA8DB, 71);
  boot_share::wram_fill_setup(b, false);
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));  // $7E:0000-$7E:FFFF
  b.lda_imm(0x01);
  b.sta(b.abs(0x420B));  // $7F:0000-$7F:FFFF: the port address goes on
  b.rep(0x20);
  b.lda_imm(0x01FF);
  b.tcs();
  return kGoOn;
}

// Steps 4 and 5 ($8020): video memory cleared, boot words set, the sound
// processor booted and its driver sent, the save-RAM signature checked.
// Falls into $8047.
template <uint32_t K>
uint64_t boot_steps4_5(kit::Body& b) {
  RUN(K | 0x8020, 6);
  CALL_JSR(K | 0x8020, 0xA8B4);
  RUN(K | 0x8023, 46);
  b.stz(b.dp(0x24));
  b.stz(b.dp(0x20));
  b.stz(b.dp(0x26));
  b.lda_imm(0xFF00);
  b.sta(b.dp(0x22));
  b.lda_imm(0xFFFF);
  b.sta(b.abs(Song_Current));
  b.lda_imm(0x1234);
  b.sta(b.dp(0x34));
  b.sta(b.dp(0x36));
  CALL_JSL(K | 0x803B, 0x8AB0E8);
  RUN(K | 0x803F, 8);
  CALL_JSL(K | 0x803F, 0x8AB12E);
  RUN(K | 0x8043, 8);
  CALL_JSL(K | 0x8043, 0xB891FA);
  return kGoOn;
}

// Steps 6 and 7 ($8047, the restart entry): data bank = program bank, NMI
// off, HDMA off, forced blank, level 0, pending sound commands sent.
// Ends with JMP $BA2C.
template <uint32_t K>
uint64_t boot_steps6_7(kit::Body& b) {
  RUN(K | 0x8047, 45);
  b.phk();
  b.plb();
  b.stz(b.dp(0x44));
  b.sep(0x20);
  b.lda_imm(0x01);
  b.sta(b.abs(0x4200));
  b.stz(b.abs(0x420C));
  b.lda_imm(0x80);
  b.sta(b.abs(0x2100));
  b.rep(0x20);
  b.stz(b.dp(0x3E));
  CALL_JSL(K | 0x805E, 0xB990E7);
  RUN(K | 0x8062, 17);
  b.lda_imm(0xAA55);
  b.sta(b.dp(0x38));
  b.lda_imm(0x3765);
  b.sta(b.dp(0x3A));
  return kGoOn;
}

// One upload of step 15 through DMA_UploadToVRAM_Far (25 cycles):
//   LDA #word ; STA $2116 ; LDX #bank ; LDA #source ; LDY #bytes ; JSL $B9:99AD
struct VramUpload {
  uint16_t word_address;
  uint8_t bank;
  uint16_t source, bytes;
};
constexpr VramUpload kUploads[7] = {
    {0x7054, 0xED, 0x2398, 0x05AC}, {0x74A0, 0xE6, 0xBEE4, 0x0340}, {0x76BA, 0xD2, 0x0000, 0x00C8},
    {0x78E0, 0xED, 0x2944, 0x0380}, {0x7CE0, 0xE1, 0x93CB, 0x0380}, {0x4000, 0xE1, 0x974B, 0x2400},
    {0x6000, 0xED, 0x2CC4, 0x1000},
};

// One HDMA line table of step 17, seven overlapping word stores at `at` (50 cycles):
//   LDA #$007F ; STA at ; LDA #v ; STA at+1 ; LDA #$0018 ; STA at+2
//   LDA #v ; STA at+3 ; STA at+4 ; LDA #v ; STA at+5 ; STZ at+6
// giving the bytes $7F v $18 v v v $00 $00: (127, v), (24, v), (v, v), end.
void line_table(kit::Body& b, uint16_t at, uint16_t v) {
  b.lda_imm(0x007F);
  b.sta(b.abs(at));
  b.lda_imm(v);
  b.sta(b.abs(static_cast<uint16_t>(at + 1)));
  b.lda_imm(0x0018);
  b.sta(b.abs(static_cast<uint16_t>(at + 2)));
  b.lda_imm(v);
  b.sta(b.abs(static_cast<uint16_t>(at + 3)));
  b.sta(b.abs(static_cast<uint16_t>(at + 4)));
  b.lda_imm(v);
  b.sta(b.abs(static_cast<uint16_t>(at + 5)));
  b.stz(b.abs(static_cast<uint16_t>(at + 6)));
}

// One HDMA channel of step 17 (8-bit accumulator, 24 cycles):
//   LDX #control ; STX $43n0 ; LDX #table ; STX $43n2 ; STZ $43n4 ; STZ $43n7
void hdma_channel(kit::Body& b, uint16_t base, uint16_t control, uint16_t table) {
  b.ldx_imm(control);
  b.stx(b.abs(base));
  b.ldx_imm(table);
  b.stx(b.abs(static_cast<uint16_t>(base + 2)));
  b.stz(b.abs(static_cast<uint16_t>(base + 4)));
  b.stz(b.abs(static_cast<uint16_t>(base + 7)));
}

// Steps 8 to 17 ($BA2C, the boot initialisation): the memories cleared and
// filled again, the first music, the first screen's graphics (a mode-7
// picture, four cleared maps, seven blocks), HDMA channels 2-4 prepared
// without being enabled, the first screen's work variables. Ends with
// LDA #$BC7B; JMP $C1C9 (the jump is the caller's).
template <uint32_t K>
uint64_t boot_init(kit::Body& b) {
  // Step 8.
  RUN(K | 0xBA2C, 17);
  b.stz(b.dp(PlayerSelector));
  b.lda_imm(0x002C);
  b.sta(b.dp(0x3C));
  CALL_JSR(K | 0xBA33, 0xA912);  // fill work-RAM bank $7F
  RUN(K | 0xBA36, 6);
  CALL_JSR(K | 0xBA36, 0xA8AD);  // register initialisation
  RUN(K | 0xBA39, 6);
  CALL_JSR(K | 0xBA39, 0xA8B4);  // fill all of video RAM
  RUN(K | 0xBA3C, 8);
  CALL_JSL(K | 0xBA3C, 0xB88261);  // work-RAM reset
  RUN(K | 0xBA40, 12);
  b.stz(b.dp(FrameCounter));
  CALL_JSL(K | 0xBA42, 0xB88133);

  // Step 9, the first music: song $1B with a fresh sample walk while $0525
  // is 0, else song $0A; then set $0A.
  RUN(K | 0xBA46, 7);
  b.lda(b.abs(Sound_SetSent));
  if (b.ne()) {
    b.branch_taken();
    RUN(K | 0xBA60, 11);
    b.lda_imm(0x000A);
    CALL_JSL(K | 0xBA63, 0xB99023);
  } else {
    RUN(K | 0xBA4B, 29);
    b.lda_imm(0x3200);
    b.sta(b.dp(0x16));
    b.lda_imm(0x3300);
    b.sta(b.dp(0x18));
    b.stz(b.dp(0x1A));
    b.lda_imm(0x001B);
    CALL_JSL(K | 0xBA5A, 0xB99023);
    RUN(K | 0xBA5E, 3);  // BRA $BA67
  }
  RUN(K | 0xBA67, 11);
  b.lda_imm(0x000A);
  CALL_JSL(K | 0xBA6A, 0x8AB1C6);

  // Step 10: registers, then words $0000-$3FFF of video RAM zeroed.
  RUN(K | 0xBA6E, 82);
  b.sep(0x20);
  b.lda_imm(0x01);
  b.sta(b.abs(0x4200));
  b.lda_imm(0x8F);
  b.sta(b.abs(0x2100));
  b.stz(b.abs(0x2101));
  b.stz(b.abs(0x2133));
  b.rep(0x30);
  b.lda_imm(0x0003);
  b.sta(b.abs(0x2105));
  b.lda_imm(0x0102);
  b.sta(b.abs(0x212C));
  b.lda_imm(0x0202);
  b.sta(b.abs(0x2130));
  b.lda_imm(0x0364);
  b.sta(b.abs(0x210B));
  b.lda_imm(0x787C);
  b.sta(b.abs(0x2107));
  b.lda_imm(0x0070);
  b.sta(b.abs(0x2109));
  b.stz(b.abs(0x2116));
  b.ldx_imm(0x4000);
clear:
  LOOP_HEAD();
  RUN(K | 0xBAAC, 9);
  b.stz(b.abs(0x2118));
  b.dex();
  if (b.ne()) {
    b.branch_taken();
    goto clear;
  }

  // Step 11: the mode-7 picture into the high bytes of words $0000-$33FF.
  RUN(K | 0xBAB2, 11);
  b.stz(b.abs(0x2116));
  b.sep(0x20);
  b.ldx_imm(0x0000);
picture:
  LOOP_HEAD();
  RUN(K | 0xBABA, 30);  // the pass holds 14 more cycles (7 bytes) of code with no visible effect
  b.lda(b.lngx(0xEE964B));
  b.sta(b.abs(0x2119));
  b.inx();
  b.cpx_imm(0x3400);
  if (b.ne()) {
    b.branch_taken();
    goto picture;
  }

  // Steps 12 to 14: the mode-7 map, the mode-7 centre and settings, four
  // cleared maps.
  RUN(K | 0xBACE, 22);
  b.rep(0x20);
  b.lda_imm(0x038B);
  b.sta(b.dp(0x4C));
  b.lda_imm(0xC50A);
  b.ldx_imm(0x00E9);
  CALL_JSR(K | 0xBADB, 0xC0B4);
  RUN(K | 0xBADE, 54);
  b.lda_imm(0x0100);
  b.sta(b.dp(0xE3));
  b.sta(b.dp(0xE1));
  b.sep(0x20);
  b.lda_imm(0x05);
  b.sta(b.abs(0x211F));
  b.lda_imm(0x01);
  b.sta(b.abs(0x211F));
  b.lda_imm(0xD7);
  b.sta(b.abs(0x2120));
  b.stz(b.abs(0x2120));
  b.lda_imm(0x80);
  b.sta(b.abs(0x211A));
  b.rep(0x20);
  b.lda_imm(0x7400);
  CALL_JSR(K | 0xBB03, 0xC1E4);
  RUN(K | 0xBB06, 9);
  b.lda_imm(0x7000);
  CALL_JSR(K | 0xBB09, 0xC1E4);
  RUN(K | 0xBB0C, 9);
  b.lda_imm(0x7800);
  CALL_JSR(K | 0xBB0F, 0xC1E4);
  RUN(K | 0xBB12, 9);
  b.lda_imm(0x7C00);
  CALL_JSR(K | 0xBB15, 0xC1E4);

  // Step 15: seven graphics and map blocks.
  for (int i = 0; i < 7; ++i) {
    const VramUpload& u = kUploads[i];
    const uint32_t at = K | (0xBB18 + 0x13 * static_cast<uint32_t>(i));
    RUN(at, 25);
    b.lda_imm(u.word_address);
    b.sta(b.abs(0x2116));
    b.ldx_imm(u.bank);
    b.lda_imm(u.source);
    b.ldy_imm(u.bytes);
    CALL_JSL(at + 0x0F, 0xB999AD);
  }

  // Step 16: the work variables of the first screen.
  RUN(K | 0xBB9D, 14);
  b.lda_imm(0x000F);
  b.sta(b.abs(Screen_Brightness));
  b.lda_imm(0x0000);
  b.ldx_imm(0x01FE);
bank7f:
  LOOP_HEAD();
  RUN(K | 0xBBA9, 12);
  b.sta(b.lngx(0x7F0000));
  b.dex();
  b.dex();
  if (b.pl()) {
    b.branch_taken();
    goto bank7f;
  }
  RUN(K | 0xBBB1, 3);
  b.ldx_imm(0x001C);
direct:
  LOOP_HEAD();
  RUN(K | 0xBBB4, 11);
  b.stz(b.dpx(0x4C));
  b.dex();
  b.dex();
  if (b.pl()) {
    b.branch_taken();
    goto direct;
  }

  // Step 17: HDMA tables and channels 2-4 (not enabled), then the first mode.
  RUN(K | 0xBBBA, 265);
  line_table(b, 0x0687, 0x0003);
  line_table(b, 0x0697, 0x0002);
  line_table(b, 0x06A7, 0x0001);
  b.sep(0x20);
  hdma_channel(b, 0x4320, 0x0500, 0x0687);  // one register, $2105
  hdma_channel(b, 0x4330, 0x3100, 0x0697);  // $2131
  hdma_channel(b, 0x4340, 0x2D00, 0x06A7);  // $212D
  b.lda(b.abs(0x4211));
  b.lda_imm(0x80);
  b.sta(b.abs(0x2103));
  b.lda_imm(0x01);
  b.sta(b.abs(0x420D));
  b.rep(0x20);
  b.inc(b.abs(BootCounter));
  b.lda_imm(0x0001);
  b.sta(b.dp(Level_Type));
  b.lda_imm(0xBC7B);
  return kGoOn;
}

// Step 18 ($C1C9, the mode install): A becomes the NMI vector, the pending NMI
// flag is acknowledged, NMI, both timer IRQs and auto-joypad go on, and the
// processor waits with a 16-bit accumulator (WAI at $C1E1). Under the
// scheduler the wait yields with the resume address $C1E2 (a branch back to
// the WAI); outside it the body returns 0.
template <uint32_t K>
uint32_t boot_step18(kit::Body& b, CpuState* st) {
  RUN(K | 0xC1C9, 11);
  b.sta(b.dp(0x1C));
  b.sep(0x20);
  b.lda(b.abs(0x4210));
  if (const uint32_t r = boot_share::wait_nmi_flag_clear(b, K | 0xC1D0)) return r;
  RUN(K | 0xC1D7, 16);
  b.lda_imm(0xB1);
  b.sta(b.abs(0x4200));
  b.stz(b.abs(0x4016));
  b.rep(0x20);
  WAI(K | 0xC1E2);
  return b.leave(0);
}

}  // namespace

uint32_t I_RESET_M1X1(CpuState* st) {
  BODY("I_RESET_M1X1", 0x008000);
  GO_ON(boot_step1<0x000000>(b));
  GO_ON(boot_steps2_3<0x000000>(b));
  GO_ON(boot_steps4_5<0x000000>(b));
  GO_ON(boot_steps6_7<0x000000>(b));
  GO_ON(boot_init<0x000000>(b));
  return boot_step18<0x000000>(b, st);
}

namespace {

// A bank-$80 routine of the path: one stretch, then the jump or fall into
// the routine that runs the next one.
template <uint64_t (*Stretch)(kit::Body&)>
uint32_t chain_link(CpuState* st, const char* name, uint32_t self, uint32_t next) {
  BODY(name, self);
  GO_ON(Stretch(b));
  TAIL(next);
}

}  // namespace

uint32_t Reset_Entry_M0X0(CpuState* st) {
  return chain_link<boot_step1<0x800000>>(st, "Reset_Entry_M0X0", 0x808000, 0x80A8D8);
}
uint32_t CODE_80A8D8_M0X0(CpuState* st) {
  return chain_link<boot_steps2_3<0x800000>>(st, "CODE_80A8D8_M0X0", 0x80A8D8, 0x808020);
}
uint32_t CODE_808020_M0X0(CpuState* st) {
  return chain_link<boot_steps4_5<0x800000>>(st, "CODE_808020_M0X0", 0x808020, 0x808047);
}
uint32_t CODE_808047_M0X0(CpuState* st) {
  return chain_link<boot_steps6_7<0x800000>>(st, "CODE_808047_M0X0", 0x808047, 0x80BA2C);
}
uint32_t CODE_80BA2C_M0X0(CpuState* st) {
  return chain_link<boot_init<0x800000>>(st, "CODE_80BA2C_M0X0", 0x80BA2C, 0x80C1C9);
}

uint32_t CODE_80C1C9_M0X0(CpuState* st) {
  BODY("CODE_80C1C9_M0X0", 0x80C1C9);
  return boot_step18<0x800000>(b, st);
}
