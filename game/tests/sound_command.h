// The sound command handshake `APU_SubmitCommand` ($8A:B1AA, JSL) as its
// callers see it, for the tests that stand in for it (it waits on the sound
// processor's echo, which their machines do not give). X (16 bits) is the
// command word; A is not an input. It forms the next token as (token AND
// $FE) XOR $81 (bit 7 flipped, bit 0 set) from the byte in
// `Sound_CommandToken` (DP $00), stores it there (and to port 0) and leaves
// it in the low half of A: its 8-bit loads keep the high half. P (flags and
// widths), X, Y and the data bank come back as they went in.
//
// The stand-in keeps the same, but it neither waits on nor writes the
// ports: the callers' tests read none of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/body_kit.h"
#include "testsupport/axy_call.h"
#include "testsupport/declared_changes.h"
#include "testsupport/game_fixture.h"

namespace qel_test {

constexpr uint32_t kSoundCommandEntry = 0x8AB1AA;
// The handshake's tag in the stubs' log; X at the call is the command word,
// for a sound effect the channel x 256 OR the effect number.
constexpr uint16_t kTagSoundCommand = 0xB1AA;

// The next token from the last one.
constexpr uint8_t next_sound_command_token(uint8_t token) { return static_cast<uint8_t>((token & 0xFE) ^ 0x81); }

// What the handshake gives, as assembler for any register widths (for the
// end of a stub's code): the new token in DP $00 and in A's low half, the
// rest as it came.
inline const std::string kSoundCommandWork = " PHP; SEP #$20; LDA $00; AND #$FE; EOR #$81; STA $00; PLP";

// The handshake as a stub that logs `logs` after its tag (the tag, then A,
// X and Y unless given).
inline Stub sound_command_stub(std::vector<Logged> logs = kLogAXY) {
  return Stub{.at = kSoundCommandEntry, .logs = std::move(logs), .work = kSoundCommandWork};
}

// The same without a log, for a test that needs every callee native: its
// code at the entry (for the interpreter) and the body of that code (for
// both flag modes the handshake has bodies for, m = 0 and m = 1 with x = 0).
inline std::string sound_command_stand_in_source() {
  return "org $8A:B1AA\n" + kSoundCommandWork + "\n RTL\n";
}
inline uint32_t SoundCommandStandIn(CpuState* st) {
  BODY("SoundCommandStandIn", kSoundCommandEntry);
  RUN(kSoundCommandEntry, 26);
  b.php(); b.sep(0x20);
  b.lda(b.dp(0x00)); b.and_imm(0xFE); b.eor_imm(0x81); b.sta(b.dp(0x00));
  b.plp();
  return b.rtl(kSoundCommandEntry + 12);  // the RTL after the 12 bytes above
}

// The token byte the handshake rewrites, for the results of a run that
// reaches it.
inline Cells sound_command_token_cells() { return dp_cells(0x00, 1); }

}  // namespace qel_test
