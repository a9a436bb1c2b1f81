// The boot's data and the NMI's continuation. The NMI entry ends at
// $80:A97D in code of the player's image that no listing gives; the road's
// version saves the data bank, runs the current mode's frame routine (the
// bank-$80 address in Game_NmiVector, DP $1C) with the data bank $80 and
// returns from the interrupt with the registers the entry saved.
#include "testsupport/lockstep/road.h"

namespace qel_lockstep {

void place_boot_data(Cartridge& cart) {
  // The first screen's byte map: one row of one byte (a map of 0 bytes per
  // row or 0 rows would run its loops 65,536 times).
  cart.put(0xE9C50A, {0x01, 0x01, 0x00}, "first screen's byte map");
  cart.place(R"(org $80:A97D
                PHB; PHK; PLB
                LDX #$0000; JSR ($001C,X)
                REP #$30; PLB; PLY; PLX; PLA
                RTI)",
             "NMI continuation");
  cart.place("org $80:BC7B\nRTS", "first screen's frame");
}

std::vector<uint8_t> road_cartridge(Program program) {
  Cartridge cart(program);
  place_sound_data(cart);
  place_boot_data(cart);
  return cart.bytes();
}

}  // namespace qel_lockstep
