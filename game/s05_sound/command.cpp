// The command handshake: one 16-bit command word per call on ports 1 and 2,
// announced by the next token on port 0 once the driver has echoed the last.
#include "game/s05_sound/port_wait.h"
#include "game/wram.h"
#include "runtime/body_kit.h"

using namespace wram;

namespace {

// $8A:B1AA (X = the command word):
//   PHP ; SEP #$20 ; REP #$10 ; LDA $00 ; w: CMP $2140 ; BNE w
//   STX $2141 ; LDA $00 ; AND #$FE ; EOR #$81 ; STA $00 ; STA $2140
//   PLP ; RTL
// The new word is not waited for: the next call's wait covers it.
inline uint32_t submit_command(CpuState* st, const char* name) {
  BODY(name, 0x8AB1AA);
  RUN(0x8AB1AA, 12);
  b.php();
  b.sep(0x20);
  b.rep(0x10);
  b.lda(b.dp(Sound_CommandToken));
  sound_share::wait_for_echo(b, 0x8AB1B1, 0x2140);
  RUN_UNPINNED(0x8AB1B6, 29);
  b.stx(b.abs(0x2141));  // port 2 (high byte) reaches the sound CPU first
  b.lda(b.dp(Sound_CommandToken));
  b.and_imm(0xFE);
  b.eor_imm(0x81);  // bit 0 set, bit 7 inverted
  b.sta(b.dp(Sound_CommandToken));
  b.sta(b.abs(0x2140));
  b.plp();
  return b.rtl(0x8AB1C5);
}

}  // namespace

uint32_t APU_SubmitCommand_M0X0(CpuState* st) { return submit_command(st, "APU_SubmitCommand_M0X0"); }
uint32_t APU_SubmitCommand_M1X0(CpuState* st) { return submit_command(st, "APU_SubmitCommand_M1X0"); }
