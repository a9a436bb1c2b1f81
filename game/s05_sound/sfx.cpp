// Sound-effect starts: four channel roles, each with a near and a far entry,
// the channel chosen by Level_Type (5 against every other value), and one
// common tail that sends channel x 256 + effect at once. The pieces follow
// one another in the image and continue into each other:
//
//   $BF:FAF6  JSR $FAFA ; RTL
//   $BF:FAFA  STA $F5 ; LDA $32 ; CMP #$0005 ; BEQ $FB34      (falls into $FB03)
//   $BF:FB03  LDA #$0400 ; JMP $FB19
//   $BF:FB09  JSR $FB0D ; RTL
//   $BF:FB0D  STA $F5 ; LDA $32 ; CMP #$0005 ; BEQ $FB03      (falls into $FB16)
//   $BF:FB16  LDA #$0500                                      (falls into $FB19)
//   $BF:FB19  PHP ; REP #$30 ; PHX ; ORA $F5 ; TAX ; JSL $8A:B1AA ; PLX ; PLP ; RTS
//   $BF:FB27  JSR $FB2B ; RTL
//   $BF:FB2B  STA $F5 ; LDA $32 ; CMP #$0005 ; BEQ $FB16      (falls into $FB34)
//   $BF:FB34  LDA #$0600 ; JMP $FB19
//   $BF:FB3A  JSR $FB3E ; RTL
//   $BF:FB3E  STA $F5 ; LDA #$0700 ; JMP $FB19
#include "game/near_calls.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

// A near entry: keep the effect, then the channel piece by Level_Type.
#define QEL_SFX_ENTRY(name, self, if_five, otherwise) \
  uint32_t name##_M0X0(CpuState* st) {                 \
    BODY(#name "_M0X0", self);                         \
    RUN(self, 13);                                     \
    b.sta(b.dp(Sound_EffectNumber));                   \
    b.lda(b.dp(Level_Type));                           \
    b.cmp_imm(0x0005);                                 \
    if (b.eq()) {                                      \
      b.branch_taken();                                \
      TAIL(if_five);                                   \
    }                                                  \
    TAIL(otherwise);                                   \
  }

QEL_SFX_ENTRY(Sound_QueueSFX, 0xBFFB0D, 0xBFFB03, 0xBFFB16)
QEL_SFX_ENTRY(CODE_BFFAFA, 0xBFFAFA, 0xBFFB34, 0xBFFB03)
QEL_SFX_ENTRY(CODE_BFFB2B, 0xBFFB2B, 0xBFFB16, 0xBFFB34)
#undef QEL_SFX_ENTRY

uint32_t CODE_BFFB3E_M0X0(CpuState* st) {
  BODY("CODE_BFFB3E_M0X0", 0xBFFB3E);
  RUN(0xBFFB3E, 10);
  b.sta(b.dp(Sound_EffectNumber));
  b.lda_imm(0x0700);
  TAIL(0xBFFB19);
}

namespace {

// A channel piece: LDA #channel x 256, then into the common tail $FB19 (by
// JMP, or falling through from $FB16, whose run is the load alone).
inline uint32_t channel_piece(CpuState* st, const char* name, uint32_t self, uint32_t cycles, uint16_t channel) {
  BODY(name, self);
  RUN(self, cycles);
  b.lda_imm(channel);
  TAIL(0xBFFB19);
}

}  // namespace

uint32_t CODE_BFFB03_M0X0(CpuState* st) { return channel_piece(st, "CODE_BFFB03_M0X0", 0xBFFB03, 6, 0x0400); }
uint32_t CODE_BFFB16_M0X0(CpuState* st) { return channel_piece(st, "CODE_BFFB16_M0X0", 0xBFFB16, 3, 0x0500); }
uint32_t CODE_BFFB34_M0X0(CpuState* st) { return channel_piece(st, "CODE_BFFB34_M0X0", 0xBFFB34, 6, 0x0600); }

// The common tail: X survives although it carries the command word.
uint32_t CODE_BFFB19_M0X0(CpuState* st) {
  BODY("CODE_BFFB19_M0X0", 0xBFFB19);
  RUN(0xBFFB19, 24);
  b.php();
  b.rep(0x30);
  b.phx();
  b.ora(b.dp(Sound_EffectNumber));
  b.tax();
  CALL_JSL(0xBFFB20, 0x8AB1AA);
  RUN(0xBFFB24, 15);
  b.plx();
  b.plp();
  return b.rts(0xBFFB26);
}

uint32_t Sound_QueueSFX_Far_M0X0(CpuState* st) {
  return near_calls_then_rtl<0xBFFB09, 0xFB0D>(st, "Sound_QueueSFX_Far_M0X0");
}
uint32_t Sound_QueueSFX_Alt_Far_M0X0(CpuState* st) {
  return near_calls_then_rtl<0xBFFAF6, 0xFAFA>(st, "Sound_QueueSFX_Alt_Far_M0X0");
}
uint32_t Sound_QueueSFX_Alt2_Far_M0X0(CpuState* st) {
  return near_calls_then_rtl<0xBFFB27, 0xFB2B>(st, "Sound_QueueSFX_Alt2_Far_M0X0");
}
uint32_t CODE_BFFB3A_M0X0(CpuState* st) {
  return near_calls_then_rtl<0xBFFB3A, 0xFB3E>(st, "CODE_BFFB3A_M0X0");
}
