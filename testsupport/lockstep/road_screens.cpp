// The screens outside a level: the game-select menu with its save files and
// the play-mode choice that leads to a new game on the world map, and the
// data those screens read, in the formats the design states.
#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/rtl.h"
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

namespace {


// A menu's presses by its own frame counter (DP $28, 0 when the screen
// loads; its fade-in ends near $B0), once it runs (its routine is the NMI
// vector) at full brightness.
struct Press {
  uint16_t at;
  uint32_t pads;
};
uint32_t menu_pads(const uint8_t* wram, uint16_t vector, std::initializer_list<Press> presses) {
  if (wram_word(wram, 0x1C) != vector || wram_word(wram, 0x051A) != 0x000F) return 0;
  const uint16_t counter = wram_word(wram, 0x28);
  for (const Press& p : presses)
    if (counter == p.at) return p.pads;
  return 0;
}

// A valid save-file block in save RAM (block n at 8 + 278 n): the play
// mode, the level, progress flags for the levels up to it and the low byte
// of $0579, with its marker and check words.
void write_save_block(uint32_t n, uint8_t play_mode, uint8_t level, uint16_t minutes) {
  uint8_t* b = g_sram + 8 + 278 * n;
  std::fill(b, b + 278, 0);
  auto put16 = [b](uint32_t offset, uint16_t v) {
    b[offset] = static_cast<uint8_t>(v);
    b[offset + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(4, 0x4455);
  put16(6, 0x4E4F);
  b[8] = play_mode;
  put16(11, static_cast<uint16_t>(minutes * 60));
  b[13] = level;
  b[14] = level;
  for (uint8_t i = 1; i <= level; ++i) b[16 + i] = 0x01;
  b[277] = 0x01;
  uint16_t x = 0, sum = 0;
  for (uint32_t offset = 4; offset <= 276; offset += 2) {
    const uint16_t w = static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
    x ^= w;
    sum = static_cast<uint16_t>(sum + w);
  }
  put16(0, x);
  put16(2, sum);
}

}  // namespace

void place_screen_data(Cartridge& cart) {
  // The save files' blocks: six of 278 bytes after the save RAM's 8-byte
  // signature (a 16-bit address, then the bank byte, per block).
  std::vector<uint8_t> blocks;
  for (uint32_t n = 0; n < 6; ++n) {
    const uint32_t block = 0xB06008 + 278 * n;
    blocks.insert(blocks.end(), {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                                 static_cast<uint8_t>(block >> 16)});
  }
  cart.put(0xB8944B, blocks, "save file block table");
  // The frames of the three screens whose loaders have bodies but whose
  // frames no listing gives (the game-over screen's and two others'): the
  // brightness, the pads and the fade step; after 64 frames each goes on to
  // the next of them, and the last to the game-select menu.
  const std::pair<uint16_t, uint16_t> frames[] = {{0xDEF9, 0xF277}, {0xF2EB, 0xF351}, {0xF3D6, 0xF70E}};
  for (const auto& [frame, next] : frames) {
    char source[512];
    std::snprintf(source, sizeof source,
                  "org $80:%04X\n"
                  "SEP #$20; LDA $051A; STA $2100; REP #$20\n"
                  "JSR $C157; JSR $AF77\n"
                  "INC $28; LDA $28; CMP #$0040; BCC stay\n"
                  "JSR $%04X\n"
                  "stay: RTS\n",
                  frame, next);
    cart.place(source, "interpreted screen's frame");
  }
}

std::vector<Road> screen_stretches(Program program, const Road& boot) {
  std::vector<Road> roads;

  // The game-select menu from the first screen, the cursor on file 0: down
  // over the files to the erase switch, erase mode on, up to file 2 and
  // erase it, then choose it: an empty file leads to the play-mode choice,
  // where the second mode is chosen and a new game begins on the map.
  Road select = boot;
  select.name = "game-select";
  select.image = road_image(program,
                                "STZ $0581; STZ $057D; STZ $056B; STZ $42; STZ $44\n"
                                "LDA #$0001; STA $056F\n"
                                "JSL $80:F70E\n");
  select.pads = [](uint32_t, const uint8_t* wram) -> uint32_t {
    if (wram_word(wram, 0x1C) == 0xF894)
      return menu_pads(wram, 0xF894,
                       {{0xD0, kPadDown}, {0xD8, kPadDown}, {0xE0, kPadDown}, {0xE8, kPadB}, {0xF0, kPadUp},
                        {0xF8, kPadB}, {0x108, kPadB}});
    if (wram_word(wram, 0x1C) == 0xE094)
      return menu_pads(wram, 0xE094, {{0x50, kPadDown}, {0x58, kPadUp}, {0x60, kPadDown}, {0x68, kPadB}, {0xD0, kPadDown}, {0xD8, kPadUp},
                        {0xE0, kPadDown}, {0xE8, kPadB}});
    return 0;
  };
  roads.push_back(select);

  // Files 0 and 1 in use (file 0 played to location 2, file 1 to 3): their
  // summaries drawn, file 1 chosen and loaded, and the map shown where it
  // was left.
  Road load = select;
  load.name = "game-select-load";
  load.prepare = [] {
    write_save_block(0, 0, 0x02, 75);
    write_save_block(2, 0, 0x03, 12);
  };
  load.pads = [](uint32_t, const uint8_t* wram) -> uint32_t {
    return menu_pads(wram, 0xF894, {{0xD0, kPadDown}, {0xE0, kPadB}});
  };
  roads.push_back(load);

  // The game-over screen and the two other screens with interpreted
  // frames, one after the other, on into the game-select menu.
  Road loaders = boot;
  loaders.name = "screen-loaders";
  loaders.image = road_image(program, "STZ $3E; STZ $057D; STZ $056B\nJSL $80:DE7B\n");
  loaders.pads = nullptr;
  roads.push_back(loaders);

  // The intro screen's scene from its start (song 9 already playing, as its
  // callers start it), and from save states taken in it where the boom box
  // drops in and the lead's intro sprite appears (frames 776 and 816), and
  // where it fades out into the picture screen (bit 0 of $0569).
  Road intro = boot;
  intro.name = "intro";
  intro.image = road_image(program,
                               "STZ $056B; STZ $057D; LDA #$0001; STA $0569\n"
                               "LDA #$0009; JSL $B9:9036\n"
                               "JSL $80:C9B4\n");
  intro.pads = nullptr;
  roads.push_back(intro);
  for (const uint32_t from : {560u, 1120u}) {
    Road later = intro;
    later.name = "intro-" + std::to_string(from);
    const std::vector<uint8_t> state = state_after(intro, from);
    later.prepare = [state] { load_start_state(state); };
    roads.push_back(later);
  }
  // The picture screen the scene fades into, from a state taken in it,
  // left for the game-select menu with a press of B.
  Road picture = intro;
  picture.name = "picture";
  const std::vector<uint8_t> picture_state = state_after(intro, 1700);
  picture.prepare = [picture_state] { load_start_state(picture_state); };
  picture.pads = [](uint32_t frame, const uint8_t*) -> uint32_t { return frame == 420 ? static_cast<uint32_t>(kPadB) : 0u; };
  roads.push_back(picture);
  return roads;
}

}  // namespace qel_lockstep
