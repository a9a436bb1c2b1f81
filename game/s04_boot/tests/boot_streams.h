// The guest instruction streams of the subsystem-4 routines, as the bodies
// implement them, for the tests that run them in the interpreter and for
// the tests of their callers.
#pragma once

#include <cstdint>

// Pieces of guest code that stand at two places in the image.
// The work-RAM fill set-up ($A8DB and $A912), with its port-bank store.
#define QEL_WRAM_FILL_SETUP(bank_store)                                              \
  "REP #$20; LDA #$A911; STA $4302; LDA #$0080; STA $4304; STZ $4305; STZ $2181\n" \
  "SEP #$20; " bank_store "; LDA #$80; STA $4301; LDA #$08; STA $4300\n"
// The VRAM clears of `bytes` (four hex digits) from the word address in A.
#define QEL_VRAM_CLEAR(bytes)                                                   \
  "STA $2116; LDA #$C1F1; STA $4302; STA $4308; LDA #$" bytes "; STA $4305\n" \
  "LDA #$1809; STA $4300; SEP #$20; STZ $4304; LDA #$01; STA $420B; REP #$20; RTS\n"
// The sprite-table upload set-up ($A93F and $CC94).
#define QEL_SPRITE_TABLE_SETUP                                                          \
  "LDA #$0400; STA $4300; LDA #$0200; STA $4302; STA $4308; LDA #$0220; STA $4305\n" \
  "SEP #$20; STZ $4304; REP #$20; RTS\n"

namespace boot_streams {

// $80:8000-$80:806E: steps 1 to 7 of the boot chain (Reset_Entry, then from
// $8020 and the restart entry $8047), each run's first address written out.
inline constexpr const char* kBootChain = R"(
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
)";

// $80:C1C9-$80:C1E3: the mode install, up to its wait for an interrupt.
inline constexpr const char* kModeInstall = R"(
    org $80:C1C9
    STA $1C; SEP #$20; LDA $4210
    $80:C1D0 LDA $4210; AND #$80; BNE $C1D0
    $80:C1D7 LDA #$B1; STA $4200; STZ $4016; REP #$20
    $80:C1E1 WAI
    $80:C1E2 BRA $C1E1
    assert $80:C1E4
)";

// The fill bytes that kBootClears holds at $80:A8B2 and $80:A911.
constexpr uint8_t kVramFillByte = 0x5A;
constexpr uint8_t kWramFillByte = 0x6B;

// $80:A8AD-$80:A93E: register initialisation call, VRAM fill, power-on
// fill, bank-$7F fill, with the fill bytes at $80:A8B2 and $80:A911.
inline constexpr const char* kBootClears = R"(
    org $80:A8AD
    JSL $B8:819F
    RTS
    db $5A, $C3         // the VRAM fill byte at $80:A8B2
    $80:A8B4 STZ $2116
    LDA #$A8B2
    STA $4302
    STA $4308
    STZ $4305
    LDA #$1809
    STA $4300
    SEP #$20
    LDA #$80
    STA $4304
    LDA #$01
    STA $420B
    REP #$20
    RTS
    $80:A8D8 JSR $A8AD
)" QEL_WRAM_FILL_SETUP("STZ $2183") R"(
    LDA #$01
    STA $420B
    LDA #$01
    STA $420B
    REP #$20
    LDA #$01FF
    TCS
    JMP $8020
    db $6B              // the work-RAM fill byte at $80:A911
    assert $80:A912
)" QEL_WRAM_FILL_SETUP("LDA #$01; STA $2183") R"(
    LDA #$01
    STA $420B
    REP #$20
    RTS
    assert $80:A93F

)";

// $80:C0B4: the byte rectangle into the low bytes of VRAM.
inline constexpr const char* kRectangle = R"(
    org $80:C0B4
    STA $4E
    STX $50
    STZ $53
    SEP #$20
    STZ $2115
    REP #$20
    LDY #$0000
    LDA [$4E],Y
    STA $52
    INY
    INY
    $80:C0CA LDA $4C
    STA $2116
    LDA $52
    AND #$00FF
    TAX
    $80:C0D5 SEP #$20
    LDA [$4E],Y
    STA $2118
    REP #$20
    INY
    DEX
    BNE $C0D5
    LDA $4C
    CLC
    ADC #$0080
    STA $4C
    DEC $53
    BNE $C0CA
    $80:C0EE SEP #$20
    LDA #$80
    STA $2115
    REP #$20
    RTS
    assert $80:C0F8

)";

// $80:C1E4 and $80:E910: the VRAM clears. The low operand byte of $C1E4's
// LDA #$0800, at $C1F1, is the fill source of both.
inline constexpr const char* kVramClears =
    "org $80:C1E4\n" QEL_VRAM_CLEAR("0800") "org $80:E910\n" QEL_VRAM_CLEAR("00C0");

// Screen off, sprite-table set-ups, slot resets and the first sound upload.
inline constexpr const char* kScreenHelpers = R"(

    org $80:C955
    PHK
    PLB
    SEP #$20
    STZ $420C
    LDA #$01
    STA $4200
    STZ $2101
    STZ $2133
    LDA #$8F
    STA $2100
    REP #$30
    RTS
    assert $80:C96F

    org $80:A93F
)" QEL_SPRITE_TABLE_SETUP R"(

    org $80:CC94
)" QEL_SPRITE_TABLE_SETUP R"(

    org $80:A1E6
    LDX #$0000
    $80:A1E9 STZ $0D45,X
    INX
    INX
    CPX #$0034
    BNE $A1E9
    RTS
    $80:A1F4 LDX #$0000
    TXA
    STA $0AB1,X
    INX
    INX
    CPX #$0034
    BNE $A1F7
    RTS

    org $80:C239
    LDA $0525
    BNE $C245
    INC $0525
    JSL $8A:B3F1
    $80:C245 RTL

)";

// $B8:8261-$B8:8287: the work-RAM reset.
inline constexpr const char* kWorkRamReset = R"(
    org $B8:8261
    JSR $8268
    JSR $8278
    RTL
    $B8:8268 LDX #$0100
    SEP #$20
    $B8:826D DEX
    STZ $00,X
    CPX #$004A
    BNE $826D
    REP #$20
    RTS
    $B8:8278 LDX #$2000
    SEP #$20
    DEX
    STZ $00,X
    CPX #$0687
    BNE $827D
    REP #$20
    RTS
)";

// A stand-in for the register initialisation $B8:819F: the values the
// helpers rely on.
inline constexpr const char* kRegisterInitStandIn = R"(
    org $B8:819F        // the register initialisation, as far as these rely on it
    SEP #$20
    LDA #$80
    STA $2115
    LDA #$8F
    STA $2100
    STZ $4200
    REP #$20
    RTL

)";

// $80:BA2C: the boot initialisation, ending with JMP $C1C9.
inline constexpr const char* kBootInit = R"(
    org $80:BA2C
    STZ $44
    LDA #$002C
    STA $3C
    assert $80:BA33
    JSR $A912
    JSR $A8AD
    JSR $A8B4
    JSL $B8:8261
    STZ $28
    assert $80:BA42
    JSL $B8:8133
    LDA $0525
    BNE $BA60
    LDA #$3200
    STA $16
    LDA #$3300
    STA $18
    STZ $1A
    LDA #$001B
    assert $80:BA5A
    JSL $B9:9023
    BRA $BA67
    $80:BA60 LDA #$000A
    JSL $B9:9023
    $80:BA67 LDA #$000A
    JSL $8A:B1C6
    $80:BA6E SEP #$20
    LDA #$01
    STA $4200
    LDA #$8F
    STA $2100
    STZ $2101
    STZ $2133
    REP #$30
    LDA #$0003
    STA $2105
    LDA #$0102
    STA $212C
    LDA #$0202
    STA $2130
    LDA #$0364
    STA $210B
    LDA #$787C
    STA $2107
    LDA #$0070
    STA $2109
    STZ $2116
    LDX #$4000
    $80:BAAC STZ $2118
    DEX
    BNE $BAAC
    STZ $2116
    SEP #$20
    LDX #$0000
    $80:BABA LDA $EE:964B,X
    STA $2119
    NOP
    NOP
    NOP
    NOP
    NOP
    NOP
    NOP
    INX
    CPX #$3400
    BNE $BABA
    $80:BACE REP #$20
    LDA #$038B
    STA $4C
    LDA #$C50A
    LDX #$00E9
    JSR $C0B4
    $80:BADE LDA #$0100
    STA $E3
    STA $E1
    SEP #$20
    LDA #$05
    STA $211F
    LDA #$01
    STA $211F
    LDA #$D7
    STA $2120
    STZ $2120
    LDA #$80
    STA $211A
    REP #$20
    LDA #$7400
    $80:BB03 JSR $C1E4
    LDA #$7000
    JSR $C1E4
    LDA #$7800
    JSR $C1E4
    LDA #$7C00
    JSR $C1E4
    $80:BB18 LDA #$7054
    STA $2116
    LDX #$00ED
    LDA #$2398
    LDY #$05AC
    JSL $B9:99AD
    LDA #$74A0
    STA $2116
    LDX #$00E6
    LDA #$BEE4
    LDY #$0340
    JSL $B9:99AD
    LDA #$76BA
    STA $2116
    LDX #$00D2
    LDA #$0000
    LDY #$00C8
    JSL $B9:99AD
    LDA #$78E0
    STA $2116
    LDX #$00ED
    LDA #$2944
    LDY #$0380
    JSL $B9:99AD
    LDA #$7CE0
    STA $2116
    LDX #$00E1
    LDA #$93CB
    LDY #$0380
    JSL $B9:99AD
    LDA #$4000
    STA $2116
    LDX #$00E1
    LDA #$974B
    LDY #$2400
    JSL $B9:99AD
    LDA #$6000
    STA $2116
    LDX #$00ED
    LDA #$2CC4
    LDY #$1000
    $80:BB99 JSL $B9:99AD
    $80:BB9D LDA #$000F
    STA $051A
    LDA #$0000
    LDX #$01FE
    $80:BBA9 STA $7F:0000,X
    DEX
    DEX
    BPL $BBA9
    LDX #$001C
    $80:BBB4 STZ $4C,X
    DEX
    DEX
    BPL $BBB4
    $80:BBBA LDA #$007F
    STA $0687
    LDA #$0003
    STA $0688
    LDA #$0018
    STA $0689
    LDA #$0003
    STA $068A
    STA $068B
    LDA #$0003
    STA $068C
    STZ $068D
    LDA #$007F
    STA $0697
    LDA #$0002
    STA $0698
    LDA #$0018
    STA $0699
    LDA #$0002
    STA $069A
    STA $069B
    LDA #$0002
    STA $069C
    STZ $069D
    LDA #$007F
    STA $06A7
    LDA #$0001
    STA $06A8
    LDA #$0018
    STA $06A9
    LDA #$0001
    STA $06AA
    STA $06AB
    LDA #$0001
    STA $06AC
    STZ $06AD
    SEP #$20
    LDX #$0500
    STX $4320
    LDX #$0687
    STX $4322
    STZ $4324
    STZ $4327
    LDX #$3100
    STX $4330
    LDX #$0697
    STX $4332
    STZ $4334
    STZ $4337
    LDX #$2D00
    STX $4340
    LDX #$06A7
    STX $4342
    STZ $4344
    STZ $4347
    LDA $4211
    LDA #$80
    STA $2103
    LDA #$01
    STA $420D
    REP #$20
    INC $1DFD
    LDA #$0001
    STA $32
    LDA #$BC7B
    JMP $C1C9
    assert $80:BC7B
)";

}  // namespace boot_streams
