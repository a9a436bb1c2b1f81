// The level frame-logic parts: one frame of a level's game logic, each a fixed
// sequence of steps (joypads and pause test, placed objects, actors, camera,
// tilemap streaming, sprite buffer, raster tables, palette effects, fades)
// ending in a jump whose return goes back to the caller of the level frame.
// Next to them lie the pause stubs that lead a paused frame to the pause and
// exit check, an empty routine and the band-scroll routine.
#include <cstdint>

#include "game/bodies.h"
#include "game/s04_boot/steps.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

namespace {

using boot_share::jsl;
using boot_share::jsr;
using boot_share::pause_test;

// Callees of the steps (bank $80 near calls by 16-bit address, far calls by 24-bit).
constexpr uint16_t kJoypadRead = 0xA257;       // P
constexpr uint32_t kObjectScanner = 0xBDF8A2;  // O
constexpr uint32_t kActorLoop = 0xBF8000;      // A
constexpr uint16_t kCamera = 0x9BEC;           // K
constexpr uint16_t kCamera2 = 0xC263;          // K2
constexpr uint16_t kCamera3 = 0xC47B;          // K3
constexpr uint32_t kStreaming = 0x818B60;      // T
constexpr uint32_t kStreaming2 = 0x818B6B;     // T2
constexpr uint32_t kStreaming3 = 0x818CE7;     // T3
constexpr uint32_t kLayerTable = 0x819370;     // L
constexpr uint16_t kHud = 0xA150;              // H
constexpr uint16_t kLateDraw = 0xA7BE;         // S
constexpr uint32_t kSpriteLayer = 0xB8B503;    // B
constexpr uint16_t kHideRest = 0xA203;         // E
constexpr uint32_t kFades = 0x818F0E;          // F
constexpr uint32_t kPalette = 0x80AFBA;        // V
constexpr uint32_t kLineTable = 0x80B788;      // W1
constexpr uint32_t kPauseCheck = 0x809AFF;

// P O A from `base`: joypad read, pause test (to `stub`), scanner, actor
// loop. The next step lies at base + 13.
#define LOGIC_PROLOGUE(base, stub) \
  jsr(base, kJoypadRead), pause_test((base) + 3, stub), jsl((base) + 5, kObjectScanner), jsl((base) + 9, kActorLoop)

// L only when bit 2 of $1E15 is set: the test run at `run` (LDA $1E15;
// AND #$0004; BEQ, 10 cycles), the call at run + 8.
#define STEP_LAYER_TABLE_IF_ASKED(run)  \
  do {                                  \
    RUN(run, 10);                       \
    b.lda(b.abs(wram::Level_Mode));     \
    b.and_imm(0x0004);                  \
    if (b.eq()) {                       \
      b.branch_taken();                 \
    } else {                            \
      STEP_JSL((run) + 8, kLayerTable); \
    }                                   \
  } while (0)

// P O A K T, L when asked, H S B E, then JMP $AFBA (CODE_8098CC; the same
// stream lies 48 bytes further on as CODE_8098FC).
template <uint32_t B>
uint32_t layer_member(CpuState* st, const char* name) {
  BODY(name, B);
  RUN_STEPS(LOGIC_PROLOGUE(B, 0x8098C9), jsr(B + 13, kCamera), jsl(B + 16, kStreaming));
  STEP_LAYER_TABLE_IF_ASKED(B + 20);
  RUN_STEPS(jsr(B + 32, kHud), jsr(B + 35, kLateDraw), jsl(B + 38, kSpriteLayer), jsr(B + 42, kHideRest));
  STEP_JMP(B + 45, 3, kPalette);
}

// P O A K T H S B E, then JMP $AFBA (CODE_809993; the same stream lies at
// CODE_8099B7 and CODE_8099DB).
template <uint32_t B>
uint32_t plain_member(CpuState* st, const char* name) {
  BODY(name, B);
  RUN_STEPS(LOGIC_PROLOGUE(B, 0x809990), jsr(B + 13, kCamera), jsl(B + 16, kStreaming), jsr(B + 20, kHud),
            jsr(B + 23, kLateDraw), jsl(B + 26, kSpriteLayer), jsr(B + 30, kHideRest));
  STEP_JMP(B + 33, 3, kPalette);
}

// A pause stub: JMP $9AFF.
uint32_t pause_stub(CpuState* st, const char* name, uint32_t address) {
  BODY(name, address);
  STEP_JMP(address, 3, kPauseCheck);
}

}  // namespace

uint32_t CODE_809728_M0X0(CpuState* st) {
  BODY("CODE_809728_M0X0", 0x809728);
  RUN_STEPS(LOGIC_PROLOGUE(0x809728, 0x809753), jsr(0x809735, kCamera), jsl(0x809738, kStreaming), jsr(0x80973C, kHud),
            jsr(0x80973F, kLateDraw), jsl(0x809742, kSpriteLayer), jsr(0x809746, kHideRest), jsr(0x809749, kPalette),
            jsl(0x80974C, kFades));
  STEP_JMP(0x809750, 3, 0x809ACD);
}

uint32_t CODE_809756_M0X0(CpuState* st) {
  BODY("CODE_809756_M0X0", 0x809756);
  RUN_STEPS(LOGIC_PROLOGUE(0x809756, 0x809753), jsr(0x809763, kCamera), jsl(0x809766, kStreaming));
  STEP_LAYER_TABLE_IF_ASKED(0x80976A);
  RUN_STEPS(jsr(0x809776, kHud), jsr(0x809779, kLateDraw), jsl(0x80977C, kSpriteLayer), jsr(0x809780, kHideRest),
            jsr(0x809783, kPalette));
  STEP_JMP(0x809786, 3, kLineTable);
}

// P O A K2 T3, a spawn from template $8CCD while $1E23 is zero, H B E, the
// parallax tables and this level type's object tables, then V.
uint32_t CODE_80978C_M0X0(CpuState* st) {
  BODY("CODE_80978C_M0X0", 0x80978C);
  RUN_STEPS(LOGIC_PROLOGUE(0x80978C, 0x809789), jsr(0x809799, kCamera2), jsl(0x80979C, kStreaming3));
  RUN(0x8097A0, 7);
  b.lda(b.abs(wram::Level_SpawnGate));
  if (b.ne()) {
    b.branch_taken();
  } else {
    RUN(0x8097A5, 11);
    b.ldy_imm(0x8CCD);
    CALL_JSL(0x8097A8, 0xB5801C);
  }
  RUN_STEPS(jsr(0x8097AC, kHud), jsl(0x8097AF, kSpriteLayer), jsr(0x8097B3, kHideRest), jsl(0x8097B6, 0x819489),
            jsl(0x8097BA, 0xB8852C));
  STEP_JMP(0x8097BE, 3, kPalette);
}

uint32_t CODE_8097C1_M0X0(CpuState* st) {
  BODY("CODE_8097C1_M0X0", 0x8097C1);
  RUN_STEPS(LOGIC_PROLOGUE(0x8097C1, 0x809789), jsr(0x8097CE, kCamera), jsl(0x8097D1, kStreaming), jsr(0x8097D5, kHud),
            jsr(0x8097D8, kLateDraw), jsl(0x8097DB, kSpriteLayer), jsr(0x8097DF, kHideRest), jsl(0x8097E2, kFades),
            jsr(0x8097E6, kPalette));
  STEP_JMP(0x8097E9, 3, 0x809ACD);
}

uint32_t CODE_8097EC_M0X0(CpuState* st) {
  BODY("CODE_8097EC_M0X0", 0x8097EC);
  RUN_STEPS(LOGIC_PROLOGUE(0x8097EC, 0x809813), jsr(0x8097F9, kCamera), jsl(0x8097FC, kStreaming), jsr(0x809800, kHud),
            jsr(0x809803, kLateDraw), jsl(0x809806, kSpriteLayer), jsr(0x80980A, kHideRest), jsr(0x80980D, kPalette));
  STEP_JMP(0x809810, 3, kLineTable);
}

// The pause stub of two minecart members: forgets the alternate channel's
// last effect ($7F:3769 = 0), starts effect 0 on it, then the pause check.
uint32_t CODE_809813_M0X0(CpuState* st) {
  BODY("CODE_809813_M0X0", 0x809813);
  RUN(0x809813, 17);
  b.lda_imm(0x0000);
  b.sta(b.lng(wram::Minecart_LastEffect));
  CALL_JSL(0x80981A, 0xBFFAF6);
  STEP_JMP(0x80981E, 3, kPauseCheck);
}

uint32_t CODE_809821_M0X0(CpuState* st) {
  BODY("CODE_809821_M0X0", 0x809821);
  RUN_STEPS(LOGIC_PROLOGUE(0x809821, 0x809813), jsr(0x80982E, kCamera), jsl(0x809831, kStreaming2), jsr(0x809835, kHud),
            jsl(0x809838, kSpriteLayer), jsr(0x80983C, kHideRest));
  STEP_JMP(0x80983F, 3, kPalette);
}

uint32_t CODE_809842_M0X0(CpuState* st) {
  BODY("CODE_809842_M0X0", 0x809842);
  RUN_STEPS(LOGIC_PROLOGUE(0x809842, 0x809869), jsr(0x80984F, kCamera), jsl(0x809852, kStreaming), jsr(0x809856, kHud),
            jsl(0x809859, kSpriteLayer), jsr(0x80985D, kHideRest), jsr(0x809860, kPalette), jsr(0x809863, kLineTable));
  STEP_JMP(0x809866, 3, 0x80B891);
}

uint32_t CODE_80986C_M0X0(CpuState* st) {
  BODY("CODE_80986C_M0X0", 0x80986C);
  RUN_STEPS(LOGIC_PROLOGUE(0x80986C, 0x809869), jsr(0x809879, kCamera), jsl(0x80987C, kStreaming),
            jsl(0x809880, kLayerTable), jsr(0x809884, kHud), jsr(0x809887, kLateDraw), jsl(0x80988A, kSpriteLayer),
            jsr(0x80988E, kHideRest), jsr(0x809891, kPalette));
  STEP_JMP(0x809894, 3, 0x80B4CA);
}

// ... with the deferred sound effect when bit 15 of DP $FC is set.
uint32_t CODE_809897_M0X0(CpuState* st) {
  BODY("CODE_809897_M0X0", 0x809897);
  RUN_STEPS(LOGIC_PROLOGUE(0x809897, 0x809869), jsr(0x8098A4, kCamera), jsl(0x8098A7, kStreaming), jsr(0x8098AB, kHud),
            jsr(0x8098AE, kLateDraw), jsl(0x8098B1, kSpriteLayer), jsr(0x8098B5, kHideRest));
  RUN(0x8098B8, 6);
  b.lda(b.dp(0xFC));
  if (b.pl()) {
    b.branch_taken();
  } else {
    STEP_JSL(0x8098BC, 0xBFFD09);
  }
  RUN_STEPS(jsr(0x8098C0, kPalette), jsr(0x8098C3, kLineTable));
  STEP_JMP(0x8098C6, 3, 0x80B891);
}

uint32_t CODE_8098CC_M0X0(CpuState* st) { return layer_member<0x8098CC>(st, "CODE_8098CC_M0X0"); }
uint32_t CODE_8098FC_M0X0(CpuState* st) { return layer_member<0x8098FC>(st, "CODE_8098FC_M0X0"); }

// P O A, K when bit 5 of $1E15 is set else K3, T3 H S B E, this level type's
// per-line table, then V.
uint32_t CODE_80992F_M0X0(CpuState* st) {
  BODY("CODE_80992F_M0X0", 0x80992F);
  RUN_STEPS(LOGIC_PROLOGUE(0x80992F, 0x80992C));
  RUN(0x80993C, 10);
  b.lda(b.abs(wram::Level_Mode));
  b.and_imm(0x0020);
  if (b.eq()) {
    b.branch_taken();
    STEP_JSR(0x809949, kCamera3);
  } else {
    STEP_JSR(0x809944, kCamera);
    RUN(0x809947, 3);  // BRA $994C
  }
  RUN_STEPS(jsl(0x80994C, kStreaming3), jsr(0x809950, kHud), jsr(0x809953, kLateDraw), jsl(0x809956, kSpriteLayer),
            jsr(0x80995A, kHideRest), jsl(0x80995D, 0x81CDED));
  STEP_JMP(0x809961, 3, kPalette);
}

// ... with the actor suspend step before H and the resume step after it.
uint32_t CODE_809964_M0X0(CpuState* st) {
  BODY("CODE_809964_M0X0", 0x809964);
  RUN_STEPS(LOGIC_PROLOGUE(0x809964, 0x80992C), jsr(0x809971, kCamera), jsl(0x809974, kStreaming),
            jsl(0x809978, 0xBF845A), jsr(0x80997C, kHud), jsl(0x80997F, 0xB882D9), jsr(0x809983, kLateDraw),
            jsl(0x809986, kSpriteLayer), jsr(0x80998A, kHideRest));
  STEP_JMP(0x80998D, 3, kPalette);
}

uint32_t CODE_809993_M0X0(CpuState* st) { return plain_member<0x809993>(st, "CODE_809993_M0X0"); }
uint32_t CODE_8099B7_M0X0(CpuState* st) { return plain_member<0x8099B7>(st, "CODE_8099B7_M0X0"); }
uint32_t CODE_8099DB_M0X0(CpuState* st) { return plain_member<0x8099DB>(st, "CODE_8099DB_M0X0"); }

uint32_t CODE_809753_M0X0(CpuState* st) { return pause_stub(st, "CODE_809753_M0X0", 0x809753); }
uint32_t CODE_809789_M0X0(CpuState* st) { return pause_stub(st, "CODE_809789_M0X0", 0x809789); }
uint32_t CODE_809869_M0X0(CpuState* st) { return pause_stub(st, "CODE_809869_M0X0", 0x809869); }
uint32_t CODE_8098C9_M0X0(CpuState* st) { return pause_stub(st, "CODE_8098C9_M0X0", 0x8098C9); }
uint32_t CODE_80992C_M0X0(CpuState* st) { return pause_stub(st, "CODE_80992C_M0X0", 0x80992C); }
uint32_t CODE_809990_M0X0(CpuState* st) { return pause_stub(st, "CODE_809990_M0X0", 0x809990); }

// A routine that is only RTS.
uint32_t CODE_809ACC_M0X0(CpuState* st) {
  BODY("CODE_809ACC_M0X0", 0x809ACC);
  RUN(0x809ACC, 6);
  return b.rts(0x809ACC);
}

// The band-scroll bytes $0698, $069B, $069E, $06A1: the high bytes of A(k),
// A(0) = the word at $088A shifted right 3, A(k+1) = A(k) + 16 x Camera_X.
// Nothing is written while bit 0 of $1DF1 is set.
uint32_t CODE_809ACD_M0X0(CpuState* st) {
  BODY("CODE_809ACD_M0X0", 0x809ACD);
  RUN(0x809ACD, 9);
  b.lda(b.abs(wram::Screen_EffectState));
  b.lsr_a();
  if (b.cc()) {
    b.branch_taken();
  } else {
    RUN(0x809AD3, 6);
    return b.rts(0x809AD3);
  }
  RUN(0x809AD4, 39);
  b.stz(b.abs(wram::BandScroll_Bytes));
  b.lda(b.abs(wram::Camera_X));
  b.asl_a();
  b.asl_a();
  b.asl_a();
  b.asl_a();
  b.sta(b.dp(0x4C));
  b.lda(b.abs(wram::Camera_XFraction));
  b.lsr_a();
  b.lsr_a();
  b.lsr_a();
  b.ldy_imm(0x0004);
  b.ldx_imm(0x0000);
band:
  LOOP_HEAD();
  RUN(0x809AEC, 33);  // the indexed store counted at 5 cycles, as the data sheet counts it
  b.sep(0x20);
  b.xba();
  b.sta(b.absx(wram::BandScroll_Bytes));
  b.xba();
  b.rep(0x20);
  b.clc();
  b.adc(b.dp(0x4C));
  b.inx();
  b.inx();
  b.inx();
  b.dey();
  if (b.ne()) {
    b.branch_taken();
    goto band;
  }
  RUN(0x809AFE, 6);
  return b.rts(0x809AFE);
}
