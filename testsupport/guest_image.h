// The synthetic guest program that the desktop program's tests and benchmarks
// run: a 4 MiB image with a few instructions at the game's reset and NMI entries.
#pragma once

#include <string>

#include "tools/asm816/asm816.h"
#include "testsupport/rom_image.h"

namespace program_test {

// The reset code of the small guests: native mode, 8-bit registers, then
// `reset_tail` (a guest's own set-up), a blank screen, the NMI enabled and a
// wait; `nmi` is the handler at the game's NMI entry.
inline std::string small_guest(const std::string& reset_tail, const std::string& nmi) {
  return R"(
  org $00:8000
    SEI
    CLC
    XCE
    SEP #$30)" + reset_tail + R"(
    LDA #$80
    STA $2100
    LDA #$81
    STA $4200
  idle:
    WAI
    BRA idle
  org $00:A968)" + nmi;
}

// The end of the green guests' NMI handlers (8-bit accumulator): the backdrop
// colour set to pure green, the screen turned on, and the return.
inline const std::string kGreenPictureNmiTail = R"(
    STZ $2121
    LDA #$E0
    STA $2122
    LDA #$03
    STA $2122
    LDA #$0F
    STA $2100
    RTI
)";

// A tiny guest: the NMI handler counts frames at $7E:0010, sets the backdrop
// colour to pure green and turns the screen on.
inline const std::string kGreenGuest = small_guest("", R"(
    LDA $4210
    INC $10)" + kGreenPictureNmiTail);

// A guest whose reset code goes off the rails: a DMA of 16 bytes from
// $80:1000 to the VRAM port, which the runtime stops as off-rails execution.
// Built for the LoROM map.
constexpr const char* kOffRailsDmaGuest = R"(org $00:8000
          SEI; CLC; XCE; SEP #$30
          LDA #$01; STA $4300; LDA #$18; STA $4301
          LDA #$00; STA $4302; LDA #$10; STA $4303; LDA #$80; STA $4304
          LDA #$10; STA $4305; STZ $4306
          LDA #$01; STA $420B
          idle: WAI; BRA idle)";

// A guest that never ends its first frame: after the reset it counts X up
// for ever, until the interpreter's step cap stops it.
constexpr const char* kSpinGuest = R"(org $00:8000
          SEI; CLC; XCE; REP #$30
          spin: INX; BRA spin)";

inline qel_test::RomImage guest_image(const std::string& source, qel_test::RomMap map = qel_test::RomMap::HiRom) {
  qel_test::RomImage rom(4u << 20, map);
  qel_test::assemble(source).place(rom);
  return rom;
}

// A guest for an image with battery save RAM that adds one to its first
// byte in every frame (a game that saves all the time) and shows a green
// backdrop.
inline const std::string kSavingEveryFrameGuest = small_guest("", R"(
    LDA $4210
    INC $10
    LDA $306000
    INC A
    STA $306000
    LDA #$0F
    STA $2100
    RTI
)");

// A guest's image with 8 KiB of battery save RAM, for a game that saves.
inline qel_test::RomImage battery_saved_image(const std::string& source) {
  qel_test::RomImage rom = guest_image(source);
  rom.set_sram_size_code(3);
  return rom;
}

// A one-layer text screen: the reset code uploads a font of 96 4-bit
// characters (VRAM word $0000), a 32 x 32 tilemap of text lines (word $2000)
// and a palette by DMA from bank $C1, hides all 128 sprites below the picture,
// and shows BG1 alone in mode 1; the NMI handler counts frames at $7E:0010 and
// turns the screen on.
constexpr const char* kTextGuest = R"(
  org $00:8000
    SEI
    CLC
    XCE
    REP #$10
    SEP #$20
    LDA #$80
    STA $2100
    STA $2115
    LDX #$0000
    STX $2116
    LDA #$01
    STA $4300
    LDA #$18
    STA $4301
    LDX #$0000
    STX $4302
    LDA #$C1
    STA $4304
    LDX #$0C00
    STX $4305
    LDA #$01
    STA $420B
    LDX #$2000
    STX $2116
    LDX #$2000
    STX $4302
    LDX #$0800
    STX $4305
    LDA #$01
    STA $420B
    STZ $2121
    STZ $4300
    LDA #$22
    STA $4301
    LDX #$3000
    STX $4302
    LDX #$0020
    STX $4305
    LDA #$01
    STA $420B
    STZ $2102
    STZ $2103
    LDA #$04
    STA $4301
    LDX #$4000
    STX $4302
    LDX #$0220
    STX $4305
    LDA #$01
    STA $420B
    LDA #$01
    STA $2105
    LDA #$20
    STA $2107
    STZ $210B
    LDA #$01
    STA $212C
    LDA #$81
    STA $4200
  idle:
    WAI
    BRA idle
  org $00:A968
    LDA $4210
    INC $10
    LDA #$0F
    STA $2100
    RTI
)";

// The text screen's font: row `row` (0-7) of character c (plane 0 only, bit
// 7 the left pixel); character 0 is blank, every other one has a pattern of
// its own.
inline uint8_t text_glyph_row(uint32_t c, uint32_t row) {
  return c == 0 ? 0 : static_cast<uint8_t>((c * 37u + row * 91u) ^ (c >> 1) ^ (row << 5));
}

// The text screen's tilemap word at tile row and column (0-31): text on
// every other row from row 1 to 25, with gaps between words.
inline uint16_t text_tile(uint32_t row, uint32_t col) {
  if (row % 2 == 1 && row < 27 && col >= 2 && col < 30 && (col * 7 + row) % 6 != 0) {
    return static_cast<uint16_t>(1 + (row * 32 + col) % 95);
  }
  return 0;
}

constexpr uint16_t kTextBackdrop = 0x2108;  // grey
constexpr uint16_t kTextColour = 0x7FFF;    // white

// The text screen's image: kTextGuest with its font, tilemap, palette and
// sprite table in bank $C1.
inline qel_test::RomImage text_screen_image(const char* source = kTextGuest) {
  qel_test::RomImage rom = guest_image(source);
  for (uint32_t c = 0; c < 96; ++c) {
    for (uint32_t row = 0; row < 8; ++row) rom.put8(0xC10000 + c * 32 + row * 2, text_glyph_row(c, row));
  }
  for (uint32_t row = 0; row < 32; ++row) {
    for (uint32_t col = 0; col < 32; ++col) rom.put16(0xC12000 + (row * 32 + col) * 2, text_tile(row, col));
  }
  rom.put16(0xC13000, kTextBackdrop);
  rom.put16(0xC13002, kTextColour);
  for (uint32_t i = 0; i < 0x220; ++i) rom.put8(0xC14000 + i, 0xF0);  // every sprite at y 240
  rom.update_checksum();
  return rom;
}

// The text screen as the picture of the game's entrance 22 (the reset code
// stores 22 in the entrance word, WRAM $003E, before it enables the NMI): a
// scene that the HD replacement covers.
inline std::string entrance22_text_guest() {
  std::string source = kTextGuest;
  const std::string before = "    LDA #$81\n    STA $4200\n  idle:";
  source.insert(source.find(before), "    LDA #$16\n    STA $3E\n    STZ $3F\n");
  return source;
}

}  // namespace program_test
