// The guest instruction streams of the sound routines as the bodies
// implement them, for the tests that run them in the interpreter.
#pragma once

namespace sound_streams {

// $8A:B0E8-$8A:B12D, stage 1.
inline constexpr const char* kBootTransfer = R"(
    org $8A:B0E8
    PHP
    SEP #$10
    LDA #$BBAA
    w1: CMP $2140
    BNE w1
    LDA #$04B8
    STA $2142
    LDA #$01CC
    STA $2140
    SEP #$20
    w2: CMP $2140
    BNE w2
    LDX #$00
    byte: LDA $8A:A342,X
    STA $2141
    STX $2140
    w3: CPX $2140
    BNE w3
    INX
    CPX #$28
    BNE byte
    STZ $2141
    INX
    STX $2140
    w4: CPX $2140
    BNE w4
    STX $00
    REP #$20
    PLP
    RTL
    assert $8A:B12E
)";

// $8A:B12E-$8A:B158, stage 2.
inline constexpr const char* kDriverTransfer = R"(
    org $8A:B12E
    PHP
    SEP #$20
    REP #$10
    LDX #$A366
    STX $4C
    LDA #$8A
    STA $4E
    LDX #$0D7E
    STX $4F
    LDA #$E0
    XBA
    LDA #$04
    JSR $B4FF
    LDX #$2D95
    STX $4C
    LDA #$C9
    STA $4E
    JSR $B4E6
    REP #$20
    PLP
    RTL
    assert $8A:B159
)";

// $8A:B1AA-$8A:B1C5, the command handshake.
inline constexpr const char* kCommand = R"(
    org $8A:B1AA
    PHP
    SEP #$20
    REP #$10
    LDA $00
    cw: CMP $2140
    BNE cw
    STX $2141
    LDA $00
    AND #$FE
    EOR #$81
    STA $00
    STA $2140
    PLP
    RTL
    assert $8A:B1C6
)";

// $8A:B1C6, a song block and the driver start.
inline constexpr const char* kSongBlock = R"(
    org $8A:B1C6
    PHP
    REP #$30
    STA $4C
    ASL A
    CLC
    ADC $4C
    TAX
    LDA $8A:B159,X
    STA $4C
    LDA $8A:B15B,X
    AND #$00FF
    STA $4E
    JSR $B4E6
    SEP #$20
    LDA $00
    sw: CMP $2140
    BNE sw
    LDX #$05E0
    STX $2142
    LDA $00
    AND #$80
    EOR #$80
    STA $00
    STA $2140
    LDA #$FF
    sw2: CMP $2141
    BNE sw2
    PLP
    RTL
)";

// $8A:B3F1-$8A:B4D1, the sample-list walks.
inline constexpr const char* kSampleLists = R"(
    org $8A:B3F1
    REP #$30
    LDA #$B245
    STA $12
    LDA #$008A
    STA $14
    JSR $B424
    LDA $04
    STA $16
    LDA $06
    STA $18
    LDA $10
    STA $1A
    REP #$30
    RTL
    $8A:B40F REP #$30
    ASL A
    TAX
    LDA $8A:B20D,X
    STA $12
    LDA #$008A
    STA $14
    JSR $B437
    REP #$30
    RTL
    $8A:B424 REP #$30
    LDA #$3200
    STA $04
    LDA #$3300
    STA $06
    STZ $10
    LDY #$0000
    BRA next
    $8A:B437 REP #$30
    LDA $16
    STA $04
    LDA $18
    STA $06
    LDA $1A
    STA $10
    LDY #$0000
    BRA next
    $8A:B44A next: LDA [$12],Y
    CMP #$FFFF
    BEQ end
    PHY
    TAX
    SEP #$20
    LDA $10
    STA $7E:7000,X
    REP #$20
    INC $10
    TXA
    STA $4C
    ASL A
    CLC
    ADC $4C
    TAX
    LDA $89:FF00,X
    STA $4C
    LDA $89:FF02,X
    AND #$00FF
    STA $4E
    LDY #$0000
    LDA [$4C],Y
    STA $0C
    INY
    INY
    LDA [$4C],Y
    STA $0E
    STA $4F
    LDA $06
    XBA
    JSR $B4FF
    LDA $06
    STA $08
    CLC
    ADC $0C
    STA $0A
    LDA #$0004
    STA $4C
    STZ $4E
    LDA #$0004
    STA $4F
    LDA $04
    XBA
    JSR $B4FF
    LDA $04
    CLC
    ADC #$0004
    STA $04
    LDA $06
    CLC
    ADC $0E
    STA $06
    PLY
    INY
    INY
    BRA next
    end: LDA #$6FFC
    STA $4C
    LDA #$007E
    STA $4E
    LDA #$00FF
    STA $4F
    LDA #$E004
    JSR $B4FF
    REP #$20
    RTS
)";

// $8A:B4E6-$8A:B535, the header entry and the block mover.
inline constexpr const char* kMover = R"(
    org $8A:B4E6
    PHP
    SEP #$20
    REP #$10
    LDY #$0000
    LDA [$4C],Y
    STA $4F
    INY
    LDA [$4C],Y
    STA $50
    INY
    LDA [$4C],Y
    XBA
    INY
    LDA [$4C],Y
    PLP
    assert $8A:B4FF
    PHP
    SEP #$20
    XBA
    TAX
    LDA $4C
    CLC
    ADC #$04
    STA $4C
    LDA $4D
    ADC #$00
    STA $4D
    LDY #$0000
    mb: LDA $00
    mw: CMP $2140
    BNE mw
    LDA [$4C],Y
    STA $2141
    STX $2142
    LDA $00
    ORA #$01
    EOR #$80
    STA $00
    STA $2140
    INX
    INY
    CPY $4F
    BNE mb
    PLP
    RTS
)";

// $BF:FA68-$BF:FB44 and $BF:FD09: the effect starts and the effects chosen
// by the game.
inline constexpr const char* kEffects = R"(
    org $BF:FA68
    JSR $FA6C
    RTL
    LDA $1E17
    CMP #$0007
    BPL life
    INC $1E17
    LDA #$0008
    JSR $FB2B
    RTS
    life: JSL $B6:A84B
    LDX $82
    RTS
    assert $BF:FA85
    LDY $82
    LDA $0D45,Y
    CMP #$0005
    BEQ d0
    CMP #$004D
    BEQ d1
    CMP #$0046
    BEQ d2
    CMP #$001A
    BEQ d3
    CMP #$0068
    BEQ d4
    CMP #$0029
    BEQ d5
    CMP #$0019
    BEQ d6
    CMP #$0050
    BEQ d7
    RTL
    d0: LDA #$0049
    JMP play
    d1: LDA #$0043
    JMP play
    d2: LDA #$0053
    JMP play
    d3: LDA #$0042
    JMP play
    d4: LDA #$0028
    JMP play
    d5: LDA #$001D
    JMP play
    d6: LDA #$000F
    JMP play
    d7: LDA #$0048
    JMP play
    play: JSR $FB0D
    RTL
    assert $BF:FAE7
    LDA #$000A
    JSL $BF:FB09
    LDA #$000B
    JSL $BF:FB27
    RTL
    assert $BF:FAF6
    JSR $FAFA
    RTL
    STA $F5
    LDA $32
    CMP #$0005
    BEQ $FB34
    assert $BF:FB03
    LDA #$0400
    JMP $FB19
    assert $BF:FB09
    JSR $FB0D
    RTL
    STA $F5
    LDA $32
    CMP #$0005
    BEQ $FB03
    assert $BF:FB16
    LDA #$0500
    assert $BF:FB19
    PHP
    REP #$30
    PHX
    ORA $F5
    TAX
    JSL $8A:B1AA
    PLX
    PLP
    RTS
    assert $BF:FB27
    JSR $FB2B
    RTL
    STA $F5
    LDA $32
    CMP #$0005
    BEQ $FB16
    assert $BF:FB34
    LDA #$0600
    JMP $FB19
    assert $BF:FB3A
    JSR $FB3E
    RTL
    STA $F5
    LDA #$0700
    JMP $FB19

    org $BF:FD09
    LDA $28
    AND #$0007
    BNE fd_done
    LDA $FC
    AND #$00FF
    JSL $BF:FB27
    STZ $FC
    fd_done: RTL
)";

}  // namespace sound_streams
