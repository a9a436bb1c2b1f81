// Routines of the step sequencer, NMI entry, joypads, screen helpers, palette
// queue, boot initialisation, level vertical-blank parts, fade upload and
// sound driver interface whose instruction layout is reconstructed from
// their described steps rather than known. Their bodies test the frame
// deadline only where an address is known (the entry, and the runs listed as
// known below) and charge every other run with RUN_UNPINNED, so that they
// never yield to an address that might not begin an instruction; the return
// addresses their calls push are the reconstruction's. When the image's
// layout is known, correct these bodies and drop their rows.
#pragma once

#include <cstdint>

struct UnpinnedRoutine {
  uint32_t address;
  const char* name;
  const char* note;
};

inline constexpr UnpinnedRoutine kUnpinnedSeq[] = {
    {0x80A1F4, "CODE_80A1F4", "loop at $A1F7 and RTS at $A202 derived"},
    {0x80C239, "CODE_80C239", "runs $C23E, $C245 and the JSL site $C241 derived"},
    {0x80C0F8, "CODE_80C0F8", "layout of both pad checks derived (39 bytes each)"},
    {0x80C157, "CODE_80C157", "runs after the entry and the JSR site $C186 derived"},
    {0x80A257, "CODE_80A257", "runs after the entry and the JSR site $A282 derived"},
    {0x80A2CD, "CODE_80A2CD", "runs after $A2D8 derived; the branch after the line compares is a choice"},
    {0x80BA2C, "CODE_80BA2C", "runs known; 14 cycles (7 bytes) of each mode-7 copy pass taken as effect-free"},
    {0x808C6C, "CODE_808C6C", "runs after the entry derived (length agrees with the RTS at $8CDB)"},
    {0x808CDC, "CODE_808CDC", "runs after the entry derived (length agrees with the RTS at $8D42)"},
    {0x808D43, "CODE_808D43", "runs after the entry derived (length agrees with the RTS at $8DB3)"},
    {0x808DB4, "CODE_808DB4", "runs after the entry derived (length agrees with the RTS at $8E37)"},
    {0x808E38, "CODE_808E38", "runs after the entry derived (length agrees with the RTS at $8F1F)"},
    {0x808F28, "CODE_808F28", "runs after the entry derived (length agrees with the RTS at $8F9B)"},
    {0x808F9C, "CODE_808F9C", "runs after the entry derived (length agrees with the RTS at $8FFD)"},
    {0x808FFE, "CODE_808FFE", "runs after the entry derived; the image's routine is 4 bytes longer (RTS at $905B)"},
    {0x8089A0, "Fade_VBlankUploadBG3AndPalette", "runs after the entry derived; the image's routine is 3 bytes longer"},
    {0x8AB0E8, "CODE_8AB0E8", "one of several 70-byte layouts of the steps; runs after the entry unpinned (used only outside the scheduler)"},
    {0x8AB4FF, "CODE_8AB4FF", "byte loop ($B514, $B516, $B51B) derived: uploads do not yield between bytes"},
    {0x8AB1AA, "APU_SubmitCommand", "wait loop at $B1B1 or $B1AF (both fit the length); runs after it unpinned"},
    {0x8AB1C6, "CODE_8AB1C6", "runs after the JSR at $B1DF derived"},
    {0x8AB3F1, "CODE_8AB3F1", "REP #$30 before the RTL assumed from the length; run $B400 unpinned"},
    {0x8AB40F, "CODE_8AB40F", "REP #$30 before the RTL assumed from the length; run $B421 unpinned"},
    {0x8AB44A, "CODE_8AB44A", "loop body and the JSR sites $B488, $B4A3, $B4CC derived"},
    {0xBFFA6C, "CODE_BFFA6C", "BPL to the extra life (BMI fits the length as well); runs after the entry unpinned"},
    {0xBFFA85, "CODE_BFFA85", "compare chain with BEQ and JMP to $FAE3 (a BNE chain fits as well)"},
    {0xBFFD09, "CODE_BFFD09", "runs after the entry derived"},
    {0xBFFB03, "CODE_BFFB03", "JMP $FB19 taken for the 3-byte transfer (BRL would cost one cycle more)"},
    {0xBFFB34, "CODE_BFFB34", "JMP $FB19 taken for the 3-byte transfer (BRL would cost one cycle more)"},
    {0xBFFB3E, "CODE_BFFB3E", "JMP $FB19 taken; the routine's end is not given"},
};
