// Names of work-RAM cells for the kit's failure messages. The kit itself
// knows no names: a test program that has a map of them (the game's tests
// have game/wram.h) hands over a namer once, and each message then names the
// cell an address lies in.
#pragma once

#include <cstdint>
#include <string>

namespace qel_test {

// The name of the cell a work-RAM offset (bank $7E at 0, $7F at $10000) lies
// in, such as "CamLimit_FlagZone+1", or "" for none.
using WramNamer = std::string (*)(uint32_t offset);
void set_wram_namer(WramNamer namer);

// "$7E:1E13 CamLimit_FlagZone+1", or the address alone where the namer has
// no name (or there is no namer).
std::string wram_label(uint32_t offset);

}  // namespace qel_test
