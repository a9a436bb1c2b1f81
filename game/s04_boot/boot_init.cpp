// The boot initialisation at $80:BA2C: the last step of the reset path. It
// clears and fills the memories, starts the first music, loads the first
// screen's graphics (a mode-7 picture, four cleared maps, seven blocks),
// prepares HDMA channels 2-4 without enabling them and installs the first
// game mode through $80:C1C9 with A = $BC7B.
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

// One upload through DMA_UploadToVRAM_Far (25 cycles):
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

// One HDMA line table of seven overlapping word stores at `at` (50 cycles):
//   LDA #$007F ; STA at ; LDA #v ; STA at+1 ; LDA #$0018 ; STA at+2
//   LDA #v ; STA at+3 ; STA at+4 ; LDA #v ; STA at+5 ; STZ at+6
// giving the bytes $7F v $18 v v v $00 $00: (127, v), (24, v), (v, v), end.
inline void line_table(kit::Body& b, uint16_t at, uint16_t v) {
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

// One HDMA channel (8-bit accumulator, 24 cycles):
//   LDX #control ; STX $43n0 ; LDX #table ; STX $43n2 ; STZ $43n4 ; STZ $43n7
inline void hdma_channel(kit::Body& b, uint16_t base, uint16_t control, uint16_t table) {
  b.ldx_imm(control);
  b.stx(b.abs(base));
  b.ldx_imm(table);
  b.stx(b.abs(static_cast<uint16_t>(base + 2)));
  b.stz(b.abs(static_cast<uint16_t>(base + 4)));
  b.stz(b.abs(static_cast<uint16_t>(base + 7)));
}

}  // namespace

uint32_t CODE_80BA2C_M0X0(CpuState* st) {
  BODY("CODE_80BA2C_M0X0", 0x80BA2C);
  RUN(0x80BA2C, 17);
  b.stz(b.dp(PlayerSelector));
  b.lda_imm(0x002C);
  b.sta(b.dp(0x3C));
  CALL_JSR(0x80BA33, 0xA912);  // fill work-RAM bank $7F
  RUN(0x80BA36, 6);
  CALL_JSR(0x80BA36, 0xA8AD);  // register initialisation
  RUN(0x80BA39, 6);
  CALL_JSR(0x80BA39, 0xA8B4);  // fill all of video RAM
  RUN(0x80BA3C, 8);
  CALL_JSL(0x80BA3C, 0xB88261);  // work-RAM reset
  RUN(0x80BA40, 12);
  b.stz(b.dp(FrameCounter));
  CALL_JSL(0x80BA42, 0xB88133);

  // The first music: song $1B with a fresh sample walk while $0525 is 0,
  // else song $0A; then set $0A.
  RUN(0x80BA46, 7);
  b.lda(b.abs(Sound_SetSent));
  if (b.ne()) {
    b.branch_taken();
    RUN(0x80BA60, 11);
    b.lda_imm(0x000A);
    CALL_JSL(0x80BA63, 0xB99023);
  } else {
    RUN(0x80BA4B, 29);
    b.lda_imm(0x3200);
    b.sta(b.dp(0x16));
    b.lda_imm(0x3300);
    b.sta(b.dp(0x18));
    b.stz(b.dp(0x1A));
    b.lda_imm(0x001B);
    CALL_JSL(0x80BA5A, 0xB99023);
    RUN(0x80BA5E, 3);  // BRA $BA67
  }
  RUN(0x80BA67, 11);
  b.lda_imm(0x000A);
  CALL_JSL(0x80BA6A, 0x8AB1C6);

  // Registers, then words $0000-$3FFF of video RAM zeroed.
  RUN(0x80BA6E, 82);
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
  RUN(0x80BAAC, 9);
  b.stz(b.abs(0x2118));
  b.dex();
  if (b.ne()) {
    b.branch_taken();
    goto clear;
  }

  // The mode-7 picture into the high bytes of words $0000-$33FF.
  RUN(0x80BAB2, 11);
  b.stz(b.abs(0x2116));
  b.sep(0x20);
  b.ldx_imm(0x0000);
picture:
  LOOP_HEAD();
  RUN(0x80BABA, 30);  // the pass holds 14 more cycles (7 bytes) of code with no visible effect
  b.lda(b.lngx(0xEE964B));
  b.sta(b.abs(0x2119));
  b.inx();
  b.cpx_imm(0x3400);
  if (b.ne()) {
    b.branch_taken();
    goto picture;
  }

  // The mode-7 map, the mode-7 centre and settings, four cleared maps.
  RUN(0x80BACE, 22);
  b.rep(0x20);
  b.lda_imm(0x038B);
  b.sta(b.dp(0x4C));
  b.lda_imm(0xC50A);
  b.ldx_imm(0x00E9);
  CALL_JSR(0x80BADB, 0xC0B4);
  RUN(0x80BADE, 54);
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
  CALL_JSR(0x80BB03, 0xC1E4);
  RUN(0x80BB06, 9);
  b.lda_imm(0x7000);
  CALL_JSR(0x80BB09, 0xC1E4);
  RUN(0x80BB0C, 9);
  b.lda_imm(0x7800);
  CALL_JSR(0x80BB0F, 0xC1E4);
  RUN(0x80BB12, 9);
  b.lda_imm(0x7C00);
  CALL_JSR(0x80BB15, 0xC1E4);

  // Seven graphics and map blocks.
  for (int i = 0; i < 7; ++i) {
    const VramUpload& u = kUploads[i];
    const uint32_t at = 0x80BB18 + 0x13 * static_cast<uint32_t>(i);
    RUN(at, 25);
    b.lda_imm(u.word_address);
    b.sta(b.abs(0x2116));
    b.ldx_imm(u.bank);
    b.lda_imm(u.source);
    b.ldy_imm(u.bytes);
    CALL_JSL(at + 0x0F, 0xB999AD);
  }

  // Work variables of the first screen.
  RUN(0x80BB9D, 14);
  b.lda_imm(0x000F);
  b.sta(b.abs(Screen_Brightness));
  b.lda_imm(0x0000);
  b.ldx_imm(0x01FE);
bank7f:
  LOOP_HEAD();
  RUN(0x80BBA9, 12);
  b.sta(b.lngx(0x7F0000));
  b.dex();
  b.dex();
  if (b.pl()) {
    b.branch_taken();
    goto bank7f;
  }
  RUN(0x80BBB1, 3);
  b.ldx_imm(0x001C);
direct:
  LOOP_HEAD();
  RUN(0x80BBB4, 11);
  b.stz(b.dpx(0x4C));
  b.dex();
  b.dex();
  if (b.pl()) {
    b.branch_taken();
    goto direct;
  }

  // HDMA tables and channels 2-4 (not enabled), then the first mode.
  RUN(0x80BBBA, 265);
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
  TAIL(0x80C1C9);
}
