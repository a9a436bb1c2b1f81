// The game's NMI entry, reached long from the NMI vector routine with the
// interrupted code's flags (hence one identical body per flag mode):
//
//   $80:A96C  REP #$30 ; PHA ; PHX ; PHY ; SEP #$20 ; LDA $4210
//             LDA #$8F ; STA $2100 ; REP #$20
//   $80:A97D  the rest of the handler (no body: the interpreter runs it)
//
// The three pushes are 16-bit whatever the entry mode, so the stack always
// holds six bytes more when $80:A97D starts, and the screen is forced blank.
#include "runtime/body_kit.h"

namespace {

inline uint32_t nmi_entry(CpuState* st, const char* name) {
  BODY(name, 0x80A96C);
  RUN(0x80A96C, 31);
  b.rep(0x30);
  b.pha();
  b.phx();
  b.phy();
  b.sep(0x20);
  b.lda(b.abs(0x4210));  // acknowledges the NMI
  b.lda_imm(0x8F);
  b.sta(b.abs(0x2100));
  b.rep(0x20);
  TAIL(0x80A97D);  // no body: interpreted with this entry's return context
}

}  // namespace

uint32_t bank_80_A96C_M0X0(CpuState* st) { return nmi_entry(st, "bank_80_A96C_M0X0"); }
uint32_t bank_80_A96C_M0X1(CpuState* st) { return nmi_entry(st, "bank_80_A96C_M0X1"); }
uint32_t bank_80_A96C_M1X0(CpuState* st) { return nmi_entry(st, "bank_80_A96C_M1X0"); }
uint32_t bank_80_A96C_M1X1(CpuState* st) { return nmi_entry(st, "bank_80_A96C_M1X1"); }
