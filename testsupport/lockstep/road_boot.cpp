// The boot's data and the NMI's continuation. The NMI entry ends at
// $80:A97D in code of the player's image that no listing gives; the road's
// version saves the data bank, runs the current mode's frame routine (the
// bank-$80 address in Game_NmiVector, DP $1C) with the data bank $80 and
// returns from the interrupt with the registers the entry saved.
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

void place_boot_data(Cartridge& cart, const std::string& screen_start) {
  // The first screen's byte map: one row of one byte (a map of 0 bytes per
  // row or 0 rows would run its loops 65,536 times).
  cart.put(0xE9C50A, {0x01, 0x01, 0x00}, "first screen's byte map");
  cart.place(R"(org $80:A97D
                PHB; PHK; PLB
                LDX #$0000; JSR ($001C,X)
                REP #$30; PLB; PLY; PLX; PLA
                RTI)",
             "NMI continuation");
  // The first screen's frame: after 16 frames, the level start through the
  // mode switch, as the world map leaves for a level; or the road's code
  // that sets up the start of another screen and enters it.
  if (screen_start.empty()) {
    cart.place(R"(org $80:BC7B
                  INC $28; LDA $28; CMP #$0010; BCC first_wait
                  LDA #$0001; STA $40; STA $3E; STZ $0527
                  JMP $806F
                  first_wait: RTS)",
               "first screen's frame");
  } else {
    cart.place(R"(org $80:BC7B
                  INC $28; LDA $28; CMP #$0010; BCC first_wait
                  JML $CF:0000
                  first_wait: RTS)",
               "first screen's frame");
    cart.place("org $CF:0000\n" + screen_start, "screen start");
  }
  // The sequencer mode's NMI routine: the current step.
  cart.place(R"(org $80:80AB
                LDX #$0000; JSR ($0508,X)
                RTS)",
             "sequencer's NMI routine");
  // The step list: restart, level start, then the level's frame.
  cart.place(R"(org $80:81E3
                dw $822E, $827B, $BCA0)",
             "step list");
  // The level's frame step: the sprite-table upload prepared on DMA channel
  // 0 (the VBlank part starts it), then the level's frame routines.
  cart.place(R"(org $80:BCA0
                JSR $A93F
                JMP $9713)",
             "level frame step");
  // Level_FrameTable: every level's vertical-blank part and logic part
  // (the theme levels but the road's own get theirs with their starts).
  for (uint16_t level = 0; level < 230; ++level)
    if (level == kRoadLevel || level >= kThemeLevels)
      cart.put(0x80C5BD + 4u * level, {0xCC, 0x94, 0x56, 0x97}, "level frame table");
  // The WRAM clear list of the register reset: empty (a start with bit 15 set ends it).
  cart.put16(0xBCB7A0, 0xFFFF, "WRAM clear list");
}

std::vector<uint8_t> road_cartridge(Program program, const std::string& screen_start) {
  Cartridge cart(program);
  place_sound_data(cart);
  place_boot_data(cart, screen_start);
  place_level_data(cart);
  place_world_map_data(cart);
  place_screen_data(cart);
  place_level_starts(cart);
  place_end_credits_data(cart);
  place_animation_data(cart);
  place_play_data(cart);
  place_minigame_data(cart);
  place_jump_tables(cart);
  return cart.bytes();
}

std::shared_ptr<const std::vector<uint8_t>> road_image(Program program, const std::string& screen_start) {
  return std::make_shared<const std::vector<uint8_t>>(road_cartridge(program, screen_start));
}

}  // namespace qel_lockstep
