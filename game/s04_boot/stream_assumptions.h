// Routines of this share whose guest instruction stream is not known byte for
// byte, with what is known and what the bodies assume. Kept in one place so
// that the assumptions can be checked against the player's image and
// corrected.
//
// Where a stream is not known instruction by instruction, a body tests the
// frame deadline (and so may yield and be resumed) only at addresses that are
// known: its entry, the return point of every call whose site is known, and
// the starts of the steps named below. Paths between them are charged the
// cycles of the assumed instructions without a deadline test of their own. A
// wrong assumption therefore costs cycles or register contents, never a
// resume at an address that is not an instruction.
#pragma once

#include <cstdint>

namespace boot_share {

struct StreamAssumption {
  const char* routine;
  uint32_t address;
  const char* known;    // what the routine is known by
  const char* assumed;  // what the body takes in addition
};

inline constexpr StreamAssumption kStreamAssumptions[] = {
    {"I_RESET / Reset_Entry", 0x808000, "step 1: 47 cycles, JMP $A8D8 as its last instruction, $8020 next",
     "SEI CLC XCE; REP #$20; LDA #$0000; TCD; SEP #$20; PHA; PLB; LDA #$01; STA $420D; LDA #$01; STA $4200; "
     "REP #$30; LDA #$01FF; TCS; JMP $A8D8 (47 cycles, 32 bytes)"},
    {"I_RESET / CODE_80BA2C", 0x80BABA, "mode-7 copy pass: 30 cycles from $BABA to $BACE (20 bytes)",
     "LDA $EE:964B,X; STA $2119; INX; CPX #$3400; BNE make 16 cycles and 13 bytes; the other 14 cycles and 7 "
     "bytes are taken as instructions without effect"},
    {"I_RESET / CODE_80BA2C", 0x80BADE, "step 13: 54 cycles up to JSR $C1E4 at $BB03",
     "the second write of $2120 is STZ $2120"},
    {"I_RESET / CODE_80BA2C", 0x80BBBA, "step 17: 265 cycles, LDA #$BC7B; JMP $C1C9 ending at $BC7A",
     "per line table LDA/STA at +0, +1, +2, +3, STA +4, LDA/STA +5, STZ +6 (five loads); per channel "
     "LDX/STX $43n0, LDX/STX $43n2, STZ $43n4, STZ $43n7; LDA $4211; INC $1DFD"},
    {"CODE_80905C ... CODE_8096C4", 0x80905C,
     "entries, call sites, register-block starts and returns of the thirteen upload parts",
     "register blocks as SEP/REP-bracketed 8-bit copies and LDA..; SEP; STA; XBA (or STZ); STA; REP per value, "
     "min(Y/8, 31) as CMP #$001F; BMI; LDA #$001F, laid out to end at the known returns"},
    {"CODE_809326", 0x809345, "tile animation from $9345 to the JSL at $9362",
     "CLC; ADC #$0000 (the frames' base address) after the offset, filling the four bytes the named steps leave"},
    {"CODE_8093B5", 0x8093CA, "register block from $93CA, RTS at $9445",
     "$4302 written by LDA #$0000; STA $4302; the BG3 words in the 8-bit stretch of the channel set-up"},
    {"CODE_809604", 0x809611, "register block from $9611, RTS at $96C3",
     "the clamped Camera_Y is reloaded (LDA $0895) before the shake is added; the wave table read as $8BA8,X"},
    {"CODE_8096C4", 0x8096D1, "two-colour test at $96D1, register block at $96EE",
     "the colours by a loop over X = 10 to 13 (LDA $7F:36B5,X; STA $2122); $FF twice by two LDA #$FF; STA $210E"},
    {"CODE_809278", 0x8092BD,
     "steps at $9278, $9282 and $92A6, JSL at $92A2, $92BD, returns at $92FC, $9306, "
     "$931B and $9325",
     "h is written at $92BD, where both clamp paths meet; the band test is XBA; CMP #$8000; BCC, then "
     "CMP #$FF20 / #$FF80 for negative and CMP #$0080 for positive values, the cases in the order of the returns"},
};

}  // namespace boot_share
