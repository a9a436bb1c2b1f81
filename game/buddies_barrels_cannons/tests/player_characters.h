// The two player characters as the buddy and keg tests put them in a level:
// the lead (slot 2) at (0x0300, 0x0080) with the player class bit, the
// second character (slot 4) far off to the left.
#pragma once

#include <cstdint>

#include "game/wram.h"
#include "testsupport/wram_machine.h"

namespace bbc_players {

constexpr uint16_t kLead = 0x02, kSecond = 0x04;

inline void put_player_characters(qel_test::WramMachine& m) {
  m.set_field(wram::Sprite_Type, kLead, 1);
  m.set_field(wram::Sprite_XPos, kLead, 0x0300);
  m.set_field(wram::Sprite_YPos, kLead, 0x0080);
  m.set_field(wram::Sprite_OamAttr, kLead, 0x3400);
  m.set_field(wram::Sprite_Var11A1, kLead, 0x0001);
  m.set_field(wram::Sprite_Type, kSecond, 2);
  m.set_field(wram::Sprite_XPos, kSecond, 0x0100);
  m.set_field(wram::Sprite_OamAttr, kSecond, 0x3600);
}

}  // namespace bbc_players
