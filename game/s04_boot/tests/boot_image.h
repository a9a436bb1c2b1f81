// A synthetic image for the reset path: the guest code of the boot chain and
// the five bank-$00 boot routines at their addresses (HiROM: bank $00 and bank
// $80 show the same bytes), small stubs in place of the routines of other
// subsystems, and the data the path uploads. Stubs mark that they ran in
// work RAM at $2020-$2027 and note the song numbers passed at $2010/$2014.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/bodies.h"
#include "testsupport/diff_harness.h"

namespace boot_test {

// Must equal the db byte just ahead of $A8B4. The fill DMA uses mode byte $09 (fixed source,
// register pair $2118/$2119) and a count of 0, which the hardware takes as 65536, so this one byte
// covers all of video RAM.
constexpr uint8_t kVramFill = 0x3C;  // the byte at $80:A8B2
// The power-on fill starts the same DMA twice. Each run sends 65536 bytes, the count is back at 0
// afterwards and the $2181 address keeps counting up, so the second run fills bank $7F.
constexpr uint8_t kWramFill = 0xA5;  // the byte at $80:A911
constexpr uint32_t kMode7Picture = 0xEE964B;
constexpr uint16_t kMode7PictureBytes = 0x3400;
constexpr uint32_t kMode7Map = 0xE9C50A;
// Neither this nor the row count may be 0: $C0B4 decrements before it tests, so a 0 would loop
// 65536 times.
constexpr uint8_t kMapBytesPerRow = 5;
constexpr uint8_t kMapRows = 3;

// Marks written by the stubs (bank $7E, outside what the path clears).
constexpr uint16_t kSongRequested = 0x2010;  // A of the last $B9:9023 call
// The path passes $000A here on both branches. The song number above depends on $0525, which after
// a run from $80:8000 still holds the power-on fill $A5A5, so that run requests $000A and not
// $001B.
constexpr uint16_t kSetSent = 0x2014;        // A of the last $8A:B1C6 call
constexpr uint16_t kMarks = 0x2020;          // $B0E8, $B12E, $91FA, $90E7 when those ran

// The boot path itself, bank $80 addresses.
inline const char* boot_chain_source() {
  // Both the order of steps and the exact layout matter. The work-RAM fill overwrites the stack
  // page, so that step resets S and leaves by JMP $8020, not RTS. The $C1E4 clears come before the
  // uploads because several of those land inside the cleared words $7000-$7FFF. $C1E4 takes its
  // fill byte from $C1F1, the low operand byte of its own LDA #$0800, so moving that instruction
  // changes what is written.
  return R"(
    org $80:8000
    SEI; CLC; XCE
    REP #$20; LDA #$0000; TCD
    SEP #$20; PHA; PLB
    LDA #$01; STA $420D
    LDA #$01; STA $4200
    REP #$30; LDA #$01FF; TCS
    JMP $A8D8
    $80:8020 JSR $A8B4
    STZ $24; STZ $20; STZ $26
    LDA #$FF00; STA $22
    LDA #$FFFF; STA $0521
    LDA #$1234; STA $34; STA $36
    $80:803B JSL $8A:B0E8
    $80:803F JSL $8A:B12E
    $80:8043 JSL $B8:91FA
    $80:8047 PHK; PLB; STZ $44
    SEP #$20; LDA #$01; STA $4200; STZ $420C; LDA #$80; STA $2100; REP #$20
    STZ $3E
    $80:805E JSL $B9:90E7
    $80:8062 LDA #$AA55; STA $38; LDA #$3765; STA $3A
    JMP $BA2C
    assert $80:806F

    org $80:A8AD
    JSL $B8:819F
    $80:A8B1 RTS
    db $3C, $C3
    $80:A8B4 STZ $2116; LDA #$A8B2; STA $4302; STA $4308; STZ $4305; LDA #$1809; STA $4300
    SEP #$20; LDA #$80; STA $4304; LDA #$01; STA $420B; REP #$20
    $80:A8D7 RTS
    $80:A8D8 JSR $A8AD
    $80:A8DB REP #$20; LDA #$A911; STA $4302; LDA #$0080; STA $4304; STZ $4305; STZ $2181
    SEP #$20; STZ $2183; LDA #$80; STA $4301; LDA #$08; STA $4300
    LDA #$01; STA $420B; LDA #$01; STA $420B
    REP #$20; LDA #$01FF; TCS; JMP $8020
    $80:A911 db $A5
    $80:A912 REP #$20; LDA #$A911; STA $4302; LDA #$0080; STA $4304; STZ $4305; STZ $2181
    SEP #$20; LDA #$01; STA $2183; LDA #$80; STA $4301; LDA #$08; STA $4300; LDA #$01; STA $420B
    REP #$20
    $80:A93E RTS

    org $80:BA2C
    STZ $44; LDA #$002C; STA $3C
    $80:BA33 JSR $A912
    $80:BA36 JSR $A8AD
    $80:BA39 JSR $A8B4
    $80:BA3C JSL $B8:8261
    $80:BA40 STZ $28
    $80:BA42 JSL $B8:8133
    $80:BA46 LDA $0525; BNE $BA60
    $80:BA4B LDA #$3200; STA $16; LDA #$3300; STA $18; STZ $1A; LDA #$001B
    $80:BA5A JSL $B9:9023
    $80:BA5E BRA $BA67
    $80:BA60 LDA #$000A
    $80:BA63 JSL $B9:9023
    $80:BA67 LDA #$000A
    $80:BA6A JSL $8A:B1C6
    $80:BA6E SEP #$20; LDA #$01; STA $4200; LDA #$8F; STA $2100; STZ $2101; STZ $2133
    REP #$30
    LDA #$0003; STA $2105; LDA #$0102; STA $212C; LDA #$0202; STA $2130
    LDA #$0364; STA $210B; LDA #$787C; STA $2107; LDA #$0070; STA $2109
    STZ $2116; LDX #$4000
    $80:BAAC STZ $2118; DEX; BNE $BAAC
    $80:BAB2 STZ $2116; SEP #$20; LDX #$0000
    $80:BABA LDA $EE:964B,X; STA $2119; NOP; NOP; NOP; NOP; NOP; NOP; NOP; INX; CPX #$3400; BNE $BABA
    $80:BACE REP #$20; LDA #$038B; STA $4C; LDA #$C50A; LDX #$00E9
    $80:BADB JSR $C0B4
    $80:BADE LDA #$0100; STA $E3; STA $E1
    SEP #$20; LDA #$05; STA $211F; LDA #$01; STA $211F; LDA #$D7; STA $2120; STZ $2120
    LDA #$80; STA $211A; REP #$20
    LDA #$7400
    $80:BB03 JSR $C1E4
    $80:BB06 LDA #$7000; JSR $C1E4
    $80:BB0C LDA #$7800; JSR $C1E4
    $80:BB12 LDA #$7C00; JSR $C1E4
    $80:BB18 LDA #$7054; STA $2116; LDX #$00ED; LDA #$2398; LDY #$05AC; JSL $B9:99AD
    $80:BB2B LDA #$74A0; STA $2116; LDX #$00E6; LDA #$BEE4; LDY #$0340; JSL $B9:99AD
    $80:BB3E LDA #$76BA; STA $2116; LDX #$00D2; LDA #$0000; LDY #$00C8; JSL $B9:99AD
    $80:BB51 LDA #$78E0; STA $2116; LDX #$00ED; LDA #$2944; LDY #$0380; JSL $B9:99AD
    $80:BB64 LDA #$7CE0; STA $2116; LDX #$00E1; LDA #$93CB; LDY #$0380; JSL $B9:99AD
    $80:BB77 LDA #$4000; STA $2116; LDX #$00E1; LDA #$974B; LDY #$2400; JSL $B9:99AD
    $80:BB8A LDA #$6000; STA $2116; LDX #$00ED; LDA #$2CC4; LDY #$1000; JSL $B9:99AD
    $80:BB9D LDA #$000F; STA $051A; LDA #$0000; LDX #$01FE
    $80:BBA9 STA $7F:0000,X; DEX; DEX; BPL $BBA9
    $80:BBB1 LDX #$001C
    $80:BBB4 STZ $4C,X; DEX; DEX; BPL $BBB4
    $80:BBBA LDA #$007F; STA $0687; LDA #$0003; STA $0688; LDA #$0018; STA $0689
    LDA #$0003; STA $068A; STA $068B; LDA #$0003; STA $068C; STZ $068D
    LDA #$007F; STA $0697; LDA #$0002; STA $0698; LDA #$0018; STA $0699
    LDA #$0002; STA $069A; STA $069B; LDA #$0002; STA $069C; STZ $069D
    LDA #$007F; STA $06A7; LDA #$0001; STA $06A8; LDA #$0018; STA $06A9
    LDA #$0001; STA $06AA; STA $06AB; LDA #$0001; STA $06AC; STZ $06AD
    SEP #$20
    LDX #$0500; STX $4320; LDX #$0687; STX $4322; STZ $4324; STZ $4327
    LDX #$3100; STX $4330; LDX #$0697; STX $4332; STZ $4334; STZ $4337
    LDX #$2D00; STX $4340; LDX #$06A7; STX $4342; STZ $4344; STZ $4347
    LDA $4211; LDA #$80; STA $2103; LDA #$01; STA $420D
    REP #$20; INC $1DFD; LDA #$0001; STA $32; LDA #$BC7B; JMP $C1C9
    assert $80:BC7B

    org $80:C0B4
    STA $4E; STX $50; STZ $53; SEP #$20; STZ $2115; REP #$20; LDY #$0000; LDA [$4E],Y; STA $52; INY; INY
    $80:C0CA LDA $4C; STA $2116; LDA $52; AND #$00FF; TAX
    $80:C0D5 SEP #$20; LDA [$4E],Y; STA $2118; REP #$20; INY; DEX; BNE $C0D5
    $80:C0E2 LDA $4C; CLC; ADC #$0080; STA $4C; DEC $53; BNE $C0CA
    $80:C0EE SEP #$20; LDA #$80; STA $2115; REP #$20
    $80:C0F7 RTS

    org $80:C1C9
    STA $1C; SEP #$20; LDA $4210
    $80:C1D0 LDA $4210; AND #$80; BNE $C1D0
    $80:C1D7 LDA #$B1; STA $4200; STZ $4016; REP #$20
    $80:C1E1 WAI
    $80:C1E2 BRA $C1E1
    $80:C1E4 STA $2116; LDA #$C1F1; STA $4302; STA $4308
    $80:C1F0 LDA #$0800; STA $4305; LDA #$1809; STA $4300
    SEP #$20; STZ $4304; LDA #$01; STA $420B; REP #$20
    $80:C208 RTS
  )";
}

// The routines of other subsystems that the path calls, as small stubs.
inline const char* boot_stub_source() {
  // The register stub must leave $2115 at $80, since the word-wide fills and uploads rely on the
  // VRAM address moving on after $2119. The work-RAM stub skips $0100-$0686, which holds the stack
  // with its own return address and $0525, read soon after. $99AD takes the source offset in A,
  // the bank in X and the byte count in Y; the caller has already set $2116.
  return R"(
    org $B8:819F                 // register initialisation
    SEP #$20; LDA #$8F; STA $2100; LDA #$80; STA $2115; STA $211A; STZ $4200; STZ $420C; REP #$20; RTL
    org $8A:B0E8
    LDA #$B0E8; STA $7E:2020; RTL
    org $8A:B12E
    LDA #$B12E; STA $7E:2022; RTL
    org $B8:91FA
    LDA #$91FA; STA $7E:2024; RTL
    org $B9:90E7
    LDA #$90E7; STA $7E:2026; RTL
    org $B8:8261                 // work-RAM reset: DP $4A-$FF and $0687-$1FFF
    SEP #$20; LDX #$004A
    z1: STZ $00,X; INX; CPX #$0100; BNE z1
    LDX #$0687
    z2: STZ $0000,X; INX; CPX #$2000; BNE z2
    REP #$20; RTL
    org $B8:8133                 // mode-7 words and effect words
    STZ $1DF5; STZ $1DF7; STZ $1DF9; STZ $1DFB; STZ $1DFD; STZ $E1; STZ $E3; STZ $E5; RTL
    org $B9:9023
    STA $7E:2010; RTL
    org $8A:B1C6
    STA $7E:2014; RTL
    org $B9:99AD                 // DMA_UploadToVRAM_Far
    STA $4302; STY $4305; LDA #$1801; STA $4300; SEP #$20; TXA; STA $4304; LDA #$01; STA $420B; REP #$30; RTL
  )";
}

// Bytes step by 7 and repeat after 256, and the address term gives each block its own start. The
// picture at $EE:964B begins with $64 + 1 = $65, then $6C, $73, so data taken from another block
// shows up.
inline uint8_t pattern_byte(uint32_t address, uint32_t i) { return static_cast<uint8_t>(i * 7 + (address >> 4) + 1); }

// Uploaded data: the mode-7 picture and map and the seven upload sources.
struct Upload {
  uint16_t destination;
  uint32_t source;
  // Counts bytes, while destination counts words: $05AC bytes from $7054 end at word $7329.
  uint16_t bytes;
};
// The rows repeat the $2116, X:A and Y values of the calls at $BB18-$BB8A and must change with
// them. Some sources touch end to end ($ED:2398 + $05AC = $ED:2944), so a longer count would run
// into the next block's bytes.
inline const std::vector<Upload>& boot_uploads() {
  static const std::vector<Upload> kUploads = {
      {0x7054, 0xED2398, 0x05AC}, {0x74A0, 0xE6BEE4, 0x0340}, {0x76BA, 0xD20000, 0x00C8}, {0x78E0, 0xED2944, 0x0380},
      {0x7CE0, 0xE193CB, 0x0380}, {0x4000, 0xE1974B, 0x2400}, {0x6000, 0xED2CC4, 0x1000},
  };
  return kUploads;
}

inline void place_boot_image(qel_test::DiffHarness& h) {
  h.place(boot_chain_source());
  h.place(boot_stub_source());
  qel_test::RomImage& rom = h.rom();
  for (uint32_t i = 0; i < kMode7PictureBytes; ++i) rom.put8(kMode7Picture + i, pattern_byte(kMode7Picture, i));
  rom.put8(kMode7Map, kMapBytesPerRow);
  rom.put8(kMode7Map + 1, kMapRows);
  // The values $40-$4E, row by row. The path starts at VRAM word $038B and adds $80 per row, so
  // $40-$44 go to $038B, $45-$49 to $040B and $4A-$4E to $048B, low bytes only.
  for (uint32_t i = 0; i < kMapBytesPerRow * kMapRows; ++i) rom.put8(kMode7Map + 2 + i, static_cast<uint8_t>(0x40 + i));
  for (const Upload& u : boot_uploads()) {
    for (uint32_t i = 0; i < u.bytes; ++i) rom.put8(u.source + i, pattern_byte(u.source, i));
  }
}

// Lists the bodies of the reset path in the harness.
inline void add_bank00_bodies(qel_test::DiffHarness& h) {
  // The reset entry starts with 8-bit A and index registers, as reset_state sets them, so its body
  // goes in the last slot and the others stay null.
  h.add_routine(0x008000, nullptr, nullptr, nullptr, I_RESET_M1X1);
  h.add_routine(0x00A8AD, bank_00_A8AD_M0X0);
  h.add_routine(0x00A8B4, bank_00_A8B4_M0X0);
  h.add_routine(0x00A912, bank_00_A912_M0X0);
  h.add_routine(0x00C0B4, bank_00_C0B4_M0X0);
  h.add_routine(0x00C1E4, bank_00_C1E4_M0X0);
}
// These pieces are joined by jumps, not calls: $8000 to $A8D8, $8020, on into $8047, then $BA2C
// and $C1C9, which ends in a wait loop. The bank-$00 list holds the routines reached by JSR, which
// return.
inline void add_bank80_bodies(qel_test::DiffHarness& h) {
  h.add_routine(0x808000, Reset_Entry_M0X0);
  h.add_routine(0x808020, CODE_808020_M0X0);
  h.add_routine(0x808047, CODE_808047_M0X0);
  h.add_routine(0x80A8D8, CODE_80A8D8_M0X0);
  h.add_routine(0x80BA2C, CODE_80BA2C_M0X0);
  h.add_routine(0x80C1C9, CODE_80C1C9_M0X0);
}

// The start state of a console after reset: emulation mode, 8-bit
// registers, interrupts disabled, stack $01FF, everything else 0.
inline void reset_state(CpuState& c) {
  c.a = c.x = c.y = c.d = 0;
  c.db = 0;
  c.s = 0x01FF;
  // Emulation mode forces the m and x flags to 1, so the three belong together. The guest code
  // leaves the mode with CLC; XCE and widens its registers with REP afterwards.
  c.flag_e = 1;
  c.flag_m = 1;
  c.flag_x = 1;
  c.flag_i = 1;
  c.flag_n = c.flag_v = c.flag_z = c.flag_c = c.flag_d = 0;
  cpu_mirrors_to_p(&c);
}

}  // namespace boot_test
